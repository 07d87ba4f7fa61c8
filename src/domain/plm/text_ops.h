#pragma once
// Small text operations of the download service: the style list, XPath
// literals, safe names, the site's file links, and the per-style file paths.
#include "core/record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::plm {

// Commas and lines separate codes; each trimmed; empties and repeats (case
// counts) dropped; first appearance keeps its place.
std::vector<std::string> parse_style_list(std::string_view text);

// An XPath expression that denotes exactly `value`: the only road by which a
// style code or tab name reaches an XPath query.
std::string xpath_literal(std::string_view value);

// A folder or file name: runs of characters other than ASCII letters, digits,
// ".", "_" and "-" become one "-", hyphens trimmed; empty, or made only of
// dots (which would name a folder or its parent), gives "checkpoint".
std::string safe_name(std::string_view value);

// The local time as "%Y%m%d-%H%M%S".
std::string build_timestamp();

// HTML character references decoded (named ones of markup, and numeric).
std::string decode_html_entities(std::string_view text);

// A pattern file anchor read from page markup.
struct PlmPatternLink {
    std::string id, href, onclick, filename, title;
};
std::vector<PlmPatternLink> extract_pattern_links_from_html(std::string_view html);
Record pattern_link_record(const PlmPatternLink& link);

// An artwork preview link: "url", "file_name", "source_name", "original_url";
// an empty object when the value is not a usable preview link.
Record parse_plm_artwork_preview_href(const Json& value);

// True when `path`, made absolute and normal, lies strictly inside `parent`.
bool path_lies_inside(const std::filesystem::path& path, const std::filesystem::path& parent);

// A file name the site sends, reduced to its last path component and made
// safe to write: "..", ".", empty, a leading dot, control characters, a
// backslash path or a name that stays unusable take `fallback`; over 255
// bytes it is cut at a character boundary with its extension kept.
std::string safe_download_file_name(std::string_view name, std::string_view fallback = "download.bin");

// The base download folder: the trimmed text, else `default_dir`; created.
std::filesystem::path resolve_download_dir(std::string_view folder, const std::filesystem::path& default_dir);
// The style's folder in it (the style's safe name), checked to lie inside it, created.
std::filesystem::path resolve_style_download_dir(std::string_view folder, std::string_view style_code,
                                                 const std::filesystem::path& default_dir);
// The file's path in the style folder; with `unique` an existing name takes
// "{stem}_{n}{suffix}", n from 2. Throws AppError when the path would leave the folder.
std::filesystem::path build_style_download_path(std::string_view folder, std::string_view style_code,
                                                std::string_view file_name, bool unique,
                                                const std::filesystem::path& default_dir);

}  // namespace moravel::plm
