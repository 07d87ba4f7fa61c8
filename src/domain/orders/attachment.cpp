/*
 * Works out a display name for an order's attached file and decides how that file may be opened.
 * Both start from the trimmed source text and its scheme. The resolver then goes through web
 * addresses, file URLs, server addresses, existing local paths and at last server-relative paths,
 * and the first case that fits decides. Whatever fits none of them is refused, so the order of the
 * tests is part of the rule.
 */
#include "domain/orders/attachment.h"

#include "core/ids.h"
#include "core/openable_file.h"
#include "core/text.h"

#include <algorithm>
#include <set>

namespace moravel::domain::orders {

namespace fs = std::filesystem;

namespace {

std::string attachment_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2) return {};  // "C:\..." is a drive, not a scheme
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        // A character outside this set before the colon means the text is no URL, so "po/a:b.pdf"
        // has no scheme.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
    }
    return to_lower_ascii(text.substr(0, colon));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text, bool plus_is_blank) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text and be valid; otherwise the "%" is kept as an
        // ordinary character, so "50%" stays "50%" and "a%20b" becomes "a b".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (plus_is_blank && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The `path` query field of an ".../api/files?path=..." address; empty when it is none.
std::string server_files_path(std::string_view url) {
    const auto query_at = url.find('?');
    const std::string_view base = url.substr(0, query_at);
    if (query_at == std::string_view::npos || !(base.ends_with("/api/files") || base == "api/files")) return {};
    // The query is split before decoding, so an encoded "&" inside the path does not end it.
    for (const std::string& field : split(url.substr(query_at + 1), '&')) {
        if (field.rfind("path=", 0) == 0) return percent_decode(std::string_view(field).substr(5), true);
    }
    return {};
}

std::string url_path_of(std::string_view url) {
    // Without a colon, find gives npos and adding 1 wraps to 0, so the whole text is kept.
    std::string_view rest = url.substr(url.find(':') + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    const auto end = rest.find_first_of("?#");
    return percent_decode(rest.substr(0, end), false);
}

}  // namespace

std::string po_attachment_source_path(const Record& detail) {
    if (!detail.is_object()) return {};
    auto header = detail.find("header");
    if (header == detail.end() || !header->is_object()) return {};
    return trim(record_text(*header, "source_pdf"));
}

std::string po_attachment_display_name(std::string_view source_file) {
    const std::string text = trim(source_file);
    if (text.empty()) return "-";
    const std::string scheme = attachment_scheme(text);
    std::string path = scheme == "file" || scheme == "http" || scheme == "https" ? url_path_of(text) : text;
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.empty() ? text : last;
}

AttachmentTarget resolve_po_attachment_target(std::string_view source_file, const AttachmentPlaces& places) {
    const std::string text = trim(source_file);
    if (text.empty()) return {AttachmentKind::Empty, {}};
    const std::string scheme = attachment_scheme(text);
    if (scheme == "http" || scheme == "https") {
        // The server's own file address is fetched with the session, never opened with a token.
        if (std::string path = server_files_path(text); !path.empty()) return {AttachmentKind::ServerFile, path};
        return {AttachmentKind::WebLink, text};
    }
    if (scheme == "file") {
        const fs::path local = url_path_of(text);
        if (is_openable_local_file(local, places.own_folders)) return {AttachmentKind::LocalFile, local.string()};
        return {AttachmentKind::Refused, text};
    }
    // Any scheme not handled above ends here, before the text could be tried as a path.
    if (!scheme.empty()) return {AttachmentKind::Refused, text};
    if (std::string path = server_files_path(text); !path.empty()) return {AttachmentKind::ServerFile, path};

    std::error_code error;
    // The error_code form reports a failed lookup as false instead of throwing. A path that exists
    // locally is settled inside this block and is never passed on to the server.
    if (fs::exists(fs::path(text), error)) {
        if (is_openable_local_file(text, places.own_folders)) return {AttachmentKind::LocalFile, text};
        return {AttachmentKind::Refused, text};
    }
    std::string relative = text;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    relative.erase(0, relative.find_first_not_of('/'));
    if (places.server_in_use && !trim(places.api_base_url).empty()) {
        // Only a path under "shared/" is sent in its cleaned form: "\shared\po\a.pdf" becomes
        // "shared/po/a.pdf". Other text goes to the server as typed.
        return {AttachmentKind::ServerFile, relative.rfind("shared/", 0) == 0 ? relative : text};
    }
    return {AttachmentKind::Refused, text};
}

}  // namespace moravel::domain::orders
