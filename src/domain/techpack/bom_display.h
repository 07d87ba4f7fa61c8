#pragma once
// How a tech-pack BOM item is shown and copied elsewhere: five display values
// per item, the two lines of each colourway cell, item and section thumbnails
// and the always-present artwork section. Read-only over the record; the
// user's overrides on the item are applied last.
#include "core/record.h"

#include <filesystem>
#include <functional>
#include <forward_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::techpack {

// A field as text: missing or null is "", anything else its text, trimmed.
std::string bom_text(const Json& map, std::string_view key);
// The same text without a copy: a view into the map's string, or into
// `storage` when the value is no string. Valid while both live unchanged.
std::string_view bom_text_view(const Json& map, std::string_view key, std::string& storage);
// The same for views kept beyond the next call: texts of values that are no
// strings are kept in `kept` (a list, so they stay in place).
std::string_view bom_text_view(const Json& map, std::string_view key, std::forward_list<std::string>& kept);

// Upper-case colourway name -> colour entry (later entries replace earlier ones).
std::map<std::string, Record> get_tech_pack_color_lookup(const Record& record);
using ColorTokenSet = std::set<std::string, std::less<>>;
ColorTokenSet build_tech_pack_bom_color_token_set(const Record& record);

std::string strip_tech_pack_bom_color_noise(std::string_view text, const ColorTokenSet& tokens);
// (repeated prefix, rest): "NAVY NAVY MAIN LABEL" gives ("NAVY", "MAIN LABEL").
std::pair<std::string, std::string> split_tech_pack_bom_repeated_prefix(std::string_view text);
std::string dedupe_repeated_tokens(std::string_view text);
std::vector<std::string> build_tech_pack_artwork_colorways(const Json& item, int count);

std::string get_tech_pack_bom_item_override(const Json& item, std::string_view field, std::string_view fallback = "");
// Exactly the keys component, description, comments, article, composition.
Record get_tech_pack_bom_display_values(std::string_view section, const Json& item, const ColorTokenSet& tokens);
// The same five values as plain texts.
struct BomDisplayTexts {
    std::string component, description, comments, article, composition;
};
BomDisplayTexts tech_pack_bom_display_texts(std::string_view section, const Json& item, const ColorTokenSet& tokens);

bool tech_pack_bom_item_has_colorway_data(const Json& item);
std::string get_tech_pack_bom_color_secondary_line(const Json& item, int position);
std::string get_tech_pack_bom_color_primary_line(std::string_view section, const Json& item,
                                                 std::string_view color_name, int position);
std::string get_tech_pack_bom_color_override(const Json& item, std::string_view colorway, std::string_view line,
                                             std::string_view fallback = "");

// "TRIM PACK" -> "TRIM_PACK": the section's part of preview file names.
std::string tech_pack_bom_section_key(std::string_view section_name);

// Whether a stored thumbnail reference gives an image (a local file, or a URL
// the caller can fetch); the resolvers never decide that themselves.
using ImageResolves = std::function<bool(const std::string& reference)>;
struct ThumbnailLookup {
    std::filesystem::path previews_dir;  // may be missing
    ImageResolves resolves;              // empty: an existing local file
};
std::string resolve_tech_pack_bom_thumbnail_path(const Record& record, const Json& section,
                                                 const ThumbnailLookup& lookup);
std::string resolve_tech_pack_bom_item_thumbnail_path(const Record& record, const Json& section, const Json& item,
                                                      int item_position, const ThumbnailLookup& lookup);

// The map sections of the list, plus an empty "ARTWORK" section when none is named so.
std::vector<Record> tech_pack_bom_sections_with_artwork(const Json& bom_data);
// The artwork image behind a click on the image column of the tree part; "" otherwise.
std::string tech_pack_bom_artwork_image_for_click(std::string_view row_id, std::string_view region,
                                                  std::string_view column,
                                                  const std::map<std::string, std::string, std::less<>>& images);

}  // namespace moravel::domain::techpack
