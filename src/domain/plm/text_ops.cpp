/*
 * Cleans and takes apart the texts that a PLM download works with: style lists, page HTML, preview
 * links, file names and folders. Page text is entity-decoded before links are looked for, and an
 * artwork link is then split into its address list and its file name. For a download path, the
 * base folder is made first, then the style folder under it, then the cleaned file name is added,
 * with containment checks on the style folder and on the final path. Folder failures are thrown as
 * AppError, while a link that does not fit gives an empty record or is passed over.
 */
#include "domain/plm/text_ops.h"

#include "core/errors.h"
#include "core/fileutil.h"
#include "core/pattern.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/utf8.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_set>

namespace moravel::plm {

namespace fs = std::filesystem;

namespace {

bool safe_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Gives -1 for a character that is no hex digit; both the percent decoder and the entity decoder
// rely on that to refuse bad input.
int entity_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string url_unquote(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the "%". A cut or malformed one, such as "%2" at
        // the end or "%zz", is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = entity_hex_digit(text[i + 1]), lo = entity_hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Without the marker the whole text comes back, not an empty one.
std::string after_last(std::string_view text, std::string_view marker) {
    const std::size_t at = text.rfind(marker);
    return at == std::string_view::npos ? std::string(text) : std::string(text.substr(at + marker.size()));
}

std::string url_path(std::string_view url) {
    // With neither "?" nor "#" the position is npos, and substr then takes the whole address.
    const std::size_t cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

// Compares without regard to case and without the query or fragment, so "a/X.JPG?v=1" ends with
// ".jpg".
bool path_ends_with_any(std::string_view url, std::initializer_list<const char*> endings) {
    const std::string path = to_lower_ascii(url_path(url));
    for (const char* ending : endings) {
        const std::string_view e(ending);
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

std::string last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The stem and the suffix (with its dot) of a file name; a leading dot is not an extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // The byte at the cut is the first one dropped. While it is a UTF-8 continuation byte the cut
    // would split a character, so it moves back: "abcé" has 5 bytes, and a limit of 4 gives "abc".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace

// Commas and line breaks both separate codes. Blank entries are dropped, and repeats are dropped
// by exact text, so "A1, B2" followed by a line "A1" gives A1 and B2 in that order.
std::vector<std::string> parse_style_list(std::string_view text) {
    std::string lines = replace_all(std::string(text), ",", "\n");
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& line : split(lines, '\n')) {
        std::string code = trim(line);
        if (code.empty() || !seen.insert(code).second) continue;
        out.push_back(std::move(code));
    }
    return out;
}

// XPath 1.0 has no escape for a quote inside a literal, so the value is wrapped in the kind of
// quote it lacks. With both kinds present it is split at the single quotes and rebuilt: a'b"c
// becomes concat('a', "'", 'b"c').
std::string xpath_literal(std::string_view value) {
    if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
    if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
    std::vector<std::string> pieces;
    for (const std::string& piece : split(value, '\'')) pieces.push_back("'" + piece + "'");
    return "concat(" + join(pieces, ", \"'\", ") + ")";
}

// Each run of other characters becomes one "-", and hyphens at both ends are cut, so "A/B  12"
// gives "A-B-12". The bytes of a non-ASCII character are such characters too. The result is never
// empty and holds no path separator.
std::string safe_name(std::string_view value) {
    const std::string text = trim(value);
    std::string out;
    bool in_run = false;
    for (char c : text) {
        if (safe_name_char(c)) {
            out.push_back(c);
            in_run = false;
        } else if (!in_run) {
            out.push_back('-');
            in_run = true;
        }
    }
    const std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return "checkpoint";
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
    // A name of dots alone would mean the current or the parent folder when used as a path part,
    // so it is replaced too.
    if (out.find_first_not_of('.') == std::string::npos) return "checkpoint";
    return out;
}

std::string build_timestamp() { return format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S"); }

// Decodes in a single pass: what an entity gives is not read again, so "&amp;lt;" becomes "&lt;"
// and not "<". An unknown or malformed entity stays as written.
std::string decode_html_entities(std::string_view text) {
    static const std::pair<const char*, const char*> named[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t semi = text.find(';', i + 1);
        // An entity's name or number may have at most 11 characters. This keeps a bare "&" from
        // pairing with a distant ";".
        if (semi == std::string_view::npos || semi - i > 12) {
            out.push_back('&');
            continue;
        }
        const std::string_view body = text.substr(i + 1, semi - i - 1);
        bool done = false;
        if (body.size() > 1 && body[0] == '#') {
            char32_t code = 0;
            bool ok = true;
            const bool hex = body[1] == 'x' || body[1] == 'X';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            ok = !digits.empty();
            for (char c : digits) {
                const int v = hex ? entity_hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
                // The range is tested before each multiplication, so the value cannot overflow 32
                // bits however many digits follow.
                if (v < 0 || code > 0x10FFFF) {
                    ok = false;
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
            }
            // Zero, surrogates and values above 0x10FFFF are refused, since no text character may
            // come from them.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                append_utf8(out, code);
                done = true;
            }
        } else {
            for (const auto& [name, value] : named)
                if (body == name) {
                    out += value;
                    done = true;
                    break;
                }
        }
        // Moving to the semicolon skips the decoded entity. Otherwise only the "&" is copied, and
        // the loop goes on with the character after it.
        if (done) i = semi;
        else out.push_back('&');
    }
    return out;
}

// Entities are decoded over the whole page first, so the patterns see plain quotes and ampersands.
// The tag pattern needs the id as the first attribute; href and onclick are then searched for in
// the rest of the tag, in either order.
std::vector<PlmPatternLink> extract_pattern_links_from_html(std::string_view html) {
    std::vector<PlmPatternLink> out;
    const std::string text = decode_html_entities(html);
    if (text.empty()) return out;
    static const Pattern tag(R"re(<a\s+id="(anchor_img_icon_[^"]*)"([^>]*)>)re", Pattern::IgnoreCase);
    static const Pattern href(R"re(\bhref="([^"]+#filename=[^"]+)")re", Pattern::IgnoreCase);
    static const Pattern onclick(R"re(\bonclick="([^"]*)")re", Pattern::IgnoreCase);
    std::unordered_set<std::string> seen;
    try {
        for (const PatternMatch& m : tag.find_all(text)) {
            const std::string rest = m.str(2);
            PatternMatch h;
            // An anchor whose href carries no "#filename=" part names no file and is passed over.
            if (!href.search(rest, &h)) continue;
            PatternMatch o;
            PlmPatternLink link;
            link.id = m.str(1);
            link.href = h.str(1);
            link.onclick = onclick.search(rest, &o) ? o.str(1) : std::string();
            const std::string key = link.href.empty() ? link.onclick : link.href;
            if (!seen.insert(key).second) continue;
            link.filename = trim(after_last(link.href, "#filename="));
            link.title = link.filename;
            out.push_back(std::move(link));
        }
    } catch (const PatternLimitError&) {
    }
    return out;
}

Record pattern_link_record(const PlmPatternLink& link) {
    Record r = Record::object();
    r["id"] = link.id;
    r["href"] = link.href;
    r["onclick"] = link.onclick;
    r["filename"] = link.filename;
    r["title"] = link.title;
    return r;
}

Record parse_plm_artwork_preview_href(const Json& value) {
    const std::string text = decode_html_entities(trim(value.is_null() ? std::string() : json_text(value)));
    const std::string marker = "plm.do?preview=";
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return Record::object();
    std::string rest = text.substr(at + marker.size());
    std::string fragment;
    const std::size_t name_at = rest.find("#filename=");
    if (name_at != std::string::npos) {
        // The 10 is the length of "#filename=". The name is taken off before the split at commas,
        // so a comma in it does not break the address list.
        fragment = rest.substr(name_at + 10);
        rest = rest.substr(0, name_at);
    }
    std::vector<std::string> urls;
    for (const std::string& part : split(rest, ',')) {
        std::string url = trim(part);
        if (!url.empty()) urls.push_back(std::move(url));
    }
    std::string master, preview;
    for (const std::string& url : urls)
        if (path_ends_with_any(url, {".ai", ".eps", ".psd", ".pdf"})) {
            master = url;
            break;
        }
    // Entries after the first are preferred: "x.jpg,y.jpg" gives y.jpg. The second loop lets the
    // first entry serve when no later one is a JPEG.
    for (std::size_t i = 1; i < urls.size() && preview.empty(); ++i)
        if (path_ends_with_any(urls[i], {".jpg", ".jpeg"})) preview = urls[i];
    for (std::size_t i = 0; i < urls.size() && preview.empty(); ++i)
        if (path_ends_with_any(urls[i], {".jpg", ".jpeg"})) preview = urls[i];
    if (preview.empty()) return Record::object();
    std::string source = url_unquote(trim(fragment));
    // Trimmed again because decoding can bring out blanks that were written as "%20".
    source = trim(source);
    if (source.empty()) source = last_component(url_path(preview));
    const std::string base = last_component(source);
    Record r = Record::object();
    r["url"] = preview;
    r["file_name"] = split_extension(base).first + ".jpg";
    r["source_name"] = source;
    r["original_url"] = master;
    return r;
}

// Compares resolved paths part by part, so "/a/bc" does not count as inside "/a/b", as it would in
// a plain text comparison. A folder is not inside itself. Existing symbolic links are followed
// before the comparison.
bool path_lies_inside(const fs::path& path, const fs::path& parent) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    const fs::path base = fs::weakly_canonical(fs::absolute(parent, ec), ec);
    if (ec) return false;
    std::vector<fs::path> a, b;
    // A trailing slash adds an empty last part, which would upset the count and the comparison.
    for (const fs::path& part : p)
        if (!part.empty()) a.push_back(part);
    for (const fs::path& part : base)
        if (!part.empty()) b.push_back(part);
    if (a.size() <= b.size()) return false;
    return std::equal(b.begin(), b.end(), a.begin());
    return false;
}

std::string safe_download_file_name(std::string_view name, std::string_view fallback) {
    const std::string fallback_name = fallback.empty() ? std::string("download.bin") : std::string(fallback);
    std::string last = last_component(name);
    const auto usable = [](const std::string& n) {
        if (n.empty() || n == "." || n == ".." || n.front() == '.') return false;
        for (char c : n) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f || c == '\\') return false;
        }
        return true;
    };
    // Only the part after the last "/" is judged. A name that is empty, starts with a dot, or
    // holds a control character or a backslash gives way to the fallback, which must pass the same
    // test before the fixed name is used.
    if (!usable(last)) last = last_component(fallback_name);
    if (!usable(last)) last = "download.bin";
    // The limit counts bytes, not characters. The suffix is kept and the stem shortened, so a
    // 300-byte stem with ".pdf" is cut to 251 bytes. A suffix over 32 bytes is dropped, which
    // leaves room for the stem.
    if (last.size() > 255) {
        auto [stem, suffix] = split_extension(last);
        if (suffix.size() > 32) suffix.clear();
        last = cut_utf8(stem, 255 - suffix.size()) + suffix;
    }
    return last;
}

fs::path resolve_download_dir(std::string_view folder, const fs::path& default_dir) {
    const std::string text = trim(folder);
    const fs::path dir = text.empty() ? default_dir : fs::path(text);
    std::error_code ec;
    // A folder that exists already is not an error here, so repeated calls for the same folder
    // work.
    fs::create_directories(dir, ec);
    if (ec) throw AppError("Khong tao duoc thu muc tai ve " + dir.string() + ": " + ec.message());
    return dir;
}

fs::path resolve_style_download_dir(std::string_view folder, std::string_view style_code, const fs::path& default_dir) {
    const fs::path base = resolve_download_dir(folder, default_dir);
    const fs::path dir = base / safe_name(style_code);
    // The cleaned name is a single path part, but a symbolic link of that name could lead
    // elsewhere. The check therefore comes before anything is created under it.
    if (!path_lies_inside(dir, base)) throw AppError("Thu muc style nam ngoai thu muc tai ve: " + dir.string());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw AppError("Khong tao duoc thu muc style " + dir.string() + ": " + ec.message());
    return dir;
}

fs::path build_style_download_path(std::string_view folder, std::string_view style_code, std::string_view file_name,
                                   bool unique, const fs::path& default_dir) {
    const fs::path dir = resolve_style_download_dir(folder, style_code, default_dir);
    const std::string name = safe_download_file_name(file_name);
    fs::path path = dir / name;
    if (unique) {
        const auto [stem, suffix] = split_extension(name);
        std::error_code ec;
        // Numbers start at 2: "a.pdf", then "a_2.pdf", "a_3.pdf". The status is read without
        // following links, so a link whose target is gone still counts as taken. The loop only
        // finds a free name and creates no file.
        for (int counter = 2; fs::exists(fs::symlink_status(path, ec)); ++counter)
            path = dir / (stem + "_" + std::to_string(counter) + suffix);
    }
    // Checked after the numbering, on the path that is really returned; an existing link under
    // that name is resolved here, also when no unique name was asked for.
    if (!path_lies_inside(path, dir)) throw AppError("Duong dan tep nam ngoai thu muc style: " + path.string());
    return path;
}

}  // namespace moravel::plm
