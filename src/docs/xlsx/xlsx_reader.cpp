/*
 * Reads an .xlsx package and builds a Workbook from it. read_xlsx makes a Reader, whose read()
 * finds the main part, loads the theme, then styles and shared strings, adds the sheets, fills
 * them, and takes the defined names last. Parts point to each other through relationship ids,
 * which are resolved to names inside the zip. XML passes through load(), which refuses a part
 * whose tree would cost too much, while keep() charges stored data to a budget. Theme colours,
 * palette, cell styles and strings are tables addressed by position, so they must be complete
 * before anything that looks into them.
 */
#include "docs/xlsx/xlsx_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/number_text.h"
#include "core/text.h"
#include "core/utf8.h"
#include "docs/xlsx/formula.h"

namespace fs = std::filesystem;

namespace moravel::docs {

namespace {

// ---- XML helpers --------------------------------------------------------------

const char* local_name(const pugi::xml_node& node) {
    const char* name = node.name();
    // Cutting at the last colon makes x:row and row compare equal. The result points into the
    // node's own name, so it must not outlive the document.
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// Gives the first matching element, or a null node when there is none. A null node in pugixml has
// no children and no attributes, so calls can be nested without checks: child(child(ss, "colors"),
// "indexedColors") is null if either level is absent.
pugi::xml_node child(const pugi::xml_node& node, const char* name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && std::strcmp(local_name(c), name) == 0) return c;
    }
    return {};
}

// Visits direct children only, in document order. fn has no way to end the walk: a return inside a
// callback moves on to the next element, and only an exception, such as the one from damaged(),
// stops it.
template <typename Fn>
void each_child(const pugi::xml_node& node, const char* name, Fn fn) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && std::strcmp(local_name(c), name) == 0) fn(c);
    }
}

// An attribute by its local name (prefixes differ between writers).
pugi::xml_attribute attr(const pugi::xml_node& node, const char* name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char* n = a.name();
        const char* colon = std::strrchr(n, ':');
        if (std::strcmp(colon ? colon + 1 : n, name) == 0) return a;
    }
    return {};
}

// The fallback covers a missing attribute only. An attribute that is present with other text than
// the three accepted words counts as false, even where the fallback is true.
bool flag(const pugi::xml_node& node, const char* name, bool fallback) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return fallback;
    const std::string v = a.value();
    return v == "1" || v == "true" || v == "on";
}

// An element like <b/> or <b val="0"/>.
bool on_off(const pugi::xml_node& parent, const char* name) {
    const pugi::xml_node n = child(parent, name);
    if (!n) return false;
    // A bare <b/> means on, hence the fallback of true here, while a missing element has already
    // returned false.
    return flag(n, "val", true);
}

// The r:id-style relationship attribute of a node.
std::string rel_id(const pugi::xml_node& node, const char* name = "id") {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char* n = a.name();
        const char* colon = std::strrchr(n, ':');
        // The colon is required: an element may also carry a plain id of its own, which is no
        // relationship and must not be taken for one.
        if (colon && std::strcmp(colon + 1, name) == 0) return a.value();
    }
    return {};
}

// All text of the <t> elements below a node, skipping phonetic runs. Walks
// without recursion: a hostile file may nest elements very deeply.
void gather_text(const pugi::xml_node& root, std::string& out) {
    // Text is appended to out, which is not cleared first. A null root has no first child, so
    // nothing is added.
    pugi::xml_node node = root.first_child();
    while (node && node != root) {
        bool descend = false;
        if (node.type() == pugi::node_element) {
            const char* n = local_name(node);
            if (std::strcmp(n, "t") == 0) {
                out += node.text().get();
            } else if (std::strcmp(n, "rPh") != 0 && std::strcmp(n, "phoneticPr") != 0) {
                // Leaving descend false skips the whole subtree, so <t> elements inside phonetic
                // parts are never reached.
                descend = static_cast<bool>(node.first_child());
            }
        }
        if (descend) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        // The climb ends at root when no ancestor below it has a further sibling. Without the test
        // against root the walk would go on into the siblings of the element that was asked for.
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

// Decodes the _xHHHH_ escapes that the format uses for control characters.
std::string unescape_text(std::string text) {
    if (text.find("_x") == std::string::npos) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape takes seven characters, so the one at i + 6 must exist. In a_x000D_b the match
        // starts at index 1, the digits stand at 3 to 6 and the closing underscore at 7, and the
        // result is a, a carriage return, b.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
            std::all_of(text.begin() + static_cast<long>(i) + 2, text.begin() + static_cast<long>(i) + 6,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            append_utf8(out, static_cast<char32_t>(std::strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16)));
            // Together with the loop's own step this passes the whole escape, so a decoded
            // character never starts another one: _x005F_x000D_ becomes the plain text _x000D_.
            i += 6;
            continue;
        }
        out += text[i];
    }
    return out;
}

double number_attr(const pugi::xml_node& node, const char* name, double fallback) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return fallback;
    // The fallback serves both a missing attribute and one that does not parse as a number.
    return parse_leading_decimal(a.value()).value_or(fallback);
}

int int_attr(const pugi::xml_node& node, const char* name, int fallback) {
    // Goes through double, so a fraction is cut off toward zero: 12.75 becomes 12.
    return static_cast<int>(number_attr(node, name, fallback));
}

// ---- package paths ------------------------------------------------------------

std::string folder_of(const std::string& part) {
    const auto slash = part.rfind('/');
    // The slash stays on the folder, so names can be appended directly: xl/workbook.xml gives xl/,
    // and a part at the top of the package gives an empty string.
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Turns a relationship target into the name used inside the zip, without a leading slash. Base
// xl/worksheets/ with ../drawings/drawing1.xml gives xl/drawings/drawing1.xml; a target that
// starts with a slash ignores the base.
std::string resolve_target(const std::string& base_folder, std::string target) {
    if (!target.empty() && target.front() == '/') return target.substr(1);
    std::vector<std::string> parts;
    for (const auto& piece : split(base_folder + target, '/')) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // A step up from the top of the package is dropped, so the result cannot climb out of
            // it.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    return join(parts, "/");
}

std::string rels_path(const std::string& part) {
    // For xl/workbook.xml this gives xl/_rels/workbook.xml.rels.
    return folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
}

// One entry of a .rels part, stored under its Id. The external flag decides how target must be
// read, so check it before looking the target up in the zip.
struct Relationship {
    std::string type;
    std::string target;  // resolved part name, or the address of an external target
    bool external = false;
};

// ---- colours ------------------------------------------------------------------

const char* const DEFAULT_PALETTE[] = {
    "000000", "FFFFFF", "FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF",
    "000000", "FFFFFF", "FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF",
    "800000", "008000", "000080", "808000", "800080", "008080", "C0C0C0", "808080",
    "9999FF", "993366", "FFFFCC", "CCFFFF", "660066", "FF8080", "0066CC", "CCCCFF",
    "000080", "FF00FF", "FFFF00", "00FFFF", "800080", "800000", "008080", "0000FF",
    "00CCFF", "CCFFFF", "CCFFCC", "FFFF99", "99CCFF", "FF99CC", "CC99FF", "FFCC99",
    "3366FF", "33CCCC", "99CC00", "FFCC00", "FF9900", "FF6600", "666699", "969696",
    "003366", "339966", "003300", "333300", "993300", "993366", "333399", "333333"};

std::string apply_tint(const std::string& rgb, double tint) {
    // An empty string stands for "no colour" and passes through here unchanged, so callers need
    // not test for it before tinting.
    if (rgb.size() != 6 || tint == 0) return rgb;
    const unsigned long v = std::strtoul(rgb.c_str(), nullptr, 16);
    double r = ((v >> 16) & 0xFF) / 255.0, g = ((v >> 8) & 0xFF) / 255.0, b = (v & 0xFF) / 255.0;
    // A tint changes lightness only, so the colour goes to hue, saturation and lightness and back.
    // All three work in the range 0 to 1.
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double h = 0, s = 0, l = (mx + mn) / 2;
    // For greys the largest and smallest channels are equal; dividing by their difference would be
    // a division by zero, so hue and saturation stay 0.
    if (mx != mn) {
        const double d = mx - mn;
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        // The hue is first counted in sixths of the circle: red starts at 0, green at 2, blue at
        // 4. Adding 6 when green is below blue keeps it from going negative.
        if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g) h = (b - r) / d + 2;
        else h = (r - g) / d + 4;
        h /= 6;
    }
    // A negative tint scales lightness toward black, a positive one moves it toward white. Black
    // with 0.5 goes from 0 to 0.5 and ends as 808080; white with -0.5 goes from 1 to 0.5 and ends
    // the same.
    l = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
    // Gives one channel from its place on the hue circle, where p is the lowest channel value and
    // q the highest. The two corrections wrap t into 0 to 1, since the callers shift the hue by a
    // third either way.
    auto hue = [](double p, double q, double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0 / 6) return p + (q - p) * 6 * t;
        if (t < 0.5) return q;
        if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    if (s == 0) {
        r = g = b = l;
    } else {
        // Blue 0000FF with tint 0.5 has saturation 1 and lightness 0.75, so q is 1 and p is 0.5.
        // Red and green take p, blue takes q, and the result is 8080FF.
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        r = hue(p, q, h + 1.0 / 3);
        g = hue(p, q, h);
        b = hue(p, q, h - 1.0 / 3);
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", static_cast<int>(std::lround(r * 255)),
                  static_cast<int>(std::lround(g * 255)), static_cast<int>(std::lround(b * 255)));
    return buf;
}

// ---- the reader -----------------------------------------------------------------

// Memory is judged in bytes, not cells, so that any workbook within the zip
// limits reads in well under 512 MB: one part's parsed tree at a time, and
// the cells, texts and pictures the model keeps.
constexpr std::uint64_t MAX_PART_TREE_BYTES = 160ull << 20;
// With 8-byte pointers this is 128 bytes for each tag and 40 for each attribute. load() uses both
// to estimate a tree before it exists.
constexpr std::uint64_t TREE_NODE_BYTES = 2 * 8 * sizeof(void*);  // an element and its text
constexpr std::uint64_t TREE_ATTRIBUTE_BYTES = 5 * sizeof(void*);

// One entry of the shared string table, also used for the text of inline strings. text is the
// whole string; when runs is filled, its pieces joined in order give the same text.
struct SharedString {
    std::string text;
    std::vector<RichRun> runs;  // only when the text carries fonts of its own
};

// Holds the state of a single read. The lookup tables fill up as parts are loaded, and book_ is
// the result under construction; read() drives the order and the other methods add to these
// members.
class Reader {
public:
    Reader(const fs::path& path, const XlsxReadOptions& options)
        : zip_(path, options.limits), options_(options), label_(path.filename().string()) {}

    Workbook read() {
        const std::string main = main_part();
        pugi::xml_document doc;
        load(main, doc);
        const pugi::xml_node wb = child(doc, "workbook");
        if (!wb) damaged(main);
        const auto rels = relationships(main);

        // The date system is set before the sheets are read, because read_cell needs it to turn
        // ISO dates into serial numbers.
        if (const pugi::xml_node pr = child(wb, "workbookPr")) book_.date1904 = flag(pr, "date1904", false);
        if (const pugi::xml_node views = child(wb, "bookViews")) {
            if (const pugi::xml_node view = child(views, "workbookView")) book_.active_sheet = int_attr(view, "activeTab", 0);
        }
        // The theme gets a loop of its own because rels is ordered by Id, not by need. Styles
        // resolve their theme colours while they load, so a styles part with a lower Id would
        // otherwise see the built-in theme.
        for (const auto& [id, rel] : rels) {
            if (ends_with(rel.type, "/theme")) read_theme(rel.target);
        }
        for (const auto& [id, rel] : rels) {
            if (ends_with(rel.type, "/styles")) read_styles(rel.target);
            if (ends_with(rel.type, "/sharedStrings")) {
                // A workbook that names its strings but lacks them would read
                // as empty cells.
                if (!zip_.has(rel.target)) damaged(rel.target);
                read_shared_strings(rel.target);
            }
        }
        // Without styles there is still one default entry, which read_cell relies on when it takes
        // xf_styles_.front() for an index out of range.
        if (xf_styles_.empty()) xf_styles_.push_back(style_cache_.add(CellStyle{}));

        std::vector<std::pair<std::string, std::string>> sheet_parts;  // name, part
        if (const pugi::xml_node sheets = child(wb, "sheets")) {
            each_child(sheets, "sheet", [&](const pugi::xml_node& s) {
                keep(sizeof(Sheet));
                // A sheet is added even if its part turns out to be missing, so positions keep
                // matching the file. activeTab and localSheetId both count sheets by position.
                Sheet& sheet = book_.add_sheet(unescape_text(s.attribute("name").value()));
                const std::string state = s.attribute("state").value();
                sheet.hidden = state == "hidden" || state == "veryHidden";
                // An unknown relationship id leaves the part name empty, and the sheet then stays
                // in the workbook without cells.
                const auto it = rels.find(rel_id(s));
                sheet_parts.emplace_back(sheet.name, it == rels.end() ? std::string() : it->second.target);
            });
        }
        // Reading starts once the list of sheets is complete, so no reference to a sheet is held
        // while the list still grows.
        for (std::size_t i = 0; i < sheet_parts.size(); ++i) {
            // Chart sheets and dialog sheets carry no cells: they stay empty.
            if (!sheet_parts[i].second.empty() && zip_.has(sheet_parts[i].second)) {
                read_sheet(book_.sheets[i], sheet_parts[i].second);
            }
        }
        // Print areas and titles are written onto sheets, so the sheets must already be in the
        // book.
        if (const pugi::xml_node names = child(wb, "definedNames")) {
            each_child(names, "definedName", [&](const pugi::xml_node& n) { read_defined_name(n); });
        }
        // A negative or too large tab number falls back to the first sheet. With no sheets at all
        // the value is 0 as well, so callers still have to check for an empty list.
        if (book_.active_sheet < 0 || book_.active_sheet >= static_cast<int>(book_.sheets.size())) book_.active_sheet = 0;
        // The result is moved out of the Reader, so read() is meant to be called once for each
        // Reader.
        return std::move(book_);
    }

private:
    static bool ends_with(const std::string& text, const char* tail) {
        // Relationship types are long URIs whose front part differs between the transitional and
        // strict forms of the format, so only the tail is compared.
        const std::size_t n = std::strlen(tail);
        return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
    }

    [[noreturn]] void too_large() const {
        throw WorkbookError("The workbook " + label_ + " is too large to read.");
    }

    // Counts what the model keeps; past the budget the workbook is refused.
    void keep(std::uint64_t bytes) { budget_.spend(bytes); }
    // Strings of up to 15 characters are counted as free, since common standard libraries keep
    // them inside the string object itself, which is charged with its owner. Longer ones cost
    // their length and the terminator.
    static std::uint64_t text_bytes(const std::string& text) { return text.size() > 15 ? text.size() + 1 : 0; }

    [[noreturn]] void damaged(const std::string& part) const {
        throw WorkbookError("The workbook " + label_ + " is damaged: its part " + part + " cannot be read.");
    }

    void load(const std::string& part, pugi::xml_document& doc) {
        std::string data = zip_.read(part);
        // Document type declarations are where external entities hide; a
        // workbook never needs one, wherever it stands in the part.
        if (data.find("<!DOCTYPE") != std::string::npos || data.find("<!ENTITY") != std::string::npos) {
            throw WorkbookError("The workbook " + label_ + " is not safe to read: its part " + part +
                                " declares a document type.");
        }
        // The parsed tree costs far more than the text (a node for every tag,
        // a record for every attribute): judge it before building it.
        std::uint64_t tags = 0, attributes = 0;
        for (const char c : data) {
            // Closing tags and equal signs within text are counted too, so the estimate leans
            // high. That is the price of one cheap pass over the bytes.
            tags += c == '<';
            attributes += c == '=';
        }
        // The size counts twice because data and the copy that load_buffer makes are alive
        // together. With 8-byte pointers, a million tags and a million attributes come to
        // 168,000,000 bytes, over the limit of 167,772,160 before the text itself is added.
        if (2 * data.size() + tags * TREE_NODE_BYTES + attributes * TREE_ATTRIBUTE_BYTES > MAX_PART_TREE_BYTES) too_large();
        // A run of blanks alone in an element (" " between two rich-text
        // runs) is text, not layout.
        const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_doctype;
        // load_buffer works on its own copy, so doc stays valid after data is gone at the end of
        // this method.
        const pugi::xml_parse_result ok = doc.load_buffer(data.data(), data.size(), options);
        if (!ok) damaged(part);
    }

    std::string main_part() {
        // The package's root relationships name the main part, which may have another name than
        // the usual one. The fixed path further down is tried only if this gives no part that
        // exists.
        if (zip_.has("_rels/.rels")) {
            pugi::xml_document doc;
            load("_rels/.rels", doc);
            for (pugi::xml_node r : child(doc, "Relationships").children()) {
                const std::string type = r.attribute("Type").value();
                if (ends_with(type, "/officeDocument")) {
                    const std::string target = resolve_target("", r.attribute("Target").value());
                    if (zip_.has(target)) return target;
                }
            }
        }
        if (zip_.has("xl/workbook.xml")) return "xl/workbook.xml";
        throw WorkbookError("The workbook " + label_ +
                            " cannot be opened: it is not an Excel workbook (.xlsx, .xlsm) or it is damaged.");
    }

    std::map<std::string, Relationship> relationships(const std::string& part) {
        std::map<std::string, Relationship> out;
        const std::string path = rels_path(part);
        // A part without relationships has no .rels file, which is normal: the empty map makes
        // later lookups miss.
        if (!zip_.has(path)) return out;
        pugi::xml_document doc;
        load(path, doc);
        for (pugi::xml_node r : child(doc, "Relationships").children()) {
            if (std::strcmp(local_name(r), "Relationship") != 0) continue;
            Relationship rel;
            rel.type = r.attribute("Type").value();
            rel.external = std::string(r.attribute("TargetMode").value()) == "External";
            // An external target is an address, not a path in the package, and must stay exactly
            // as written; resolving it would drop its empty and dotted segments.
            rel.target = rel.external ? std::string(r.attribute("Target").value())
                                      : resolve_target(folder_of(part), r.attribute("Target").value());
            // If an Id occurs twice, the later entry replaces the earlier one.
            out[r.attribute("Id").value()] = rel;
        }
        return out;
    }

    // -- theme and colours --

    void read_theme(const std::string& part) {
        // Without a theme part the built-in colours in theme_ stay in use.
        if (!zip_.has(part)) return;
        pugi::xml_document doc;
        load(part, doc);
        const pugi::xml_node scheme = child(child(child(doc, "theme"), "themeElements"), "clrScheme");
        if (!scheme) return;
        std::vector<std::string> colours;
        for (pugi::xml_node c = scheme.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            std::string rgb;
            if (const pugi::xml_node srgb = child(c, "srgbClr")) rgb = srgb.attribute("val").value();
            if (const pugi::xml_node sys = child(c, "sysClr")) rgb = sys.attribute("lastClr").value();
            // An entry is pushed even when no colour was found, since the position is the index
            // that cells use. Skipping one would shift the colours after it.
            colours.push_back(to_upper_ascii(rgb));
        }
        // The scheme lists dark 1, light 1, dark 2, light 2; colour indexes
        // count light before dark.
        if (colours.size() >= 4) {
            std::swap(colours[0], colours[1]);
            std::swap(colours[2], colours[3]);
        }
        theme_ = colours;
    }

    // Resolves a colour element to six upper-case hex digits, or to an empty string when it gives
    // no usable colour. The first attribute present among rgb, theme and indexed decides; if its
    // value is unusable, the others are not tried.
    std::string colour(const pugi::xml_node& node) const {
        if (!node) return {};
        std::string rgb;
        if (const pugi::xml_attribute a = node.attribute("rgb")) {
            rgb = to_upper_ascii(a.value());
            // Eight digits carry alpha in front, which is dropped: FF4472C4 becomes 4472C4.
            if (rgb.size() == 8) rgb = rgb.substr(2);
            if (rgb.size() != 6) rgb.clear();
        } else if (const pugi::xml_attribute t = node.attribute("theme")) {
            const int index = t.as_int(-1);
            // An index outside the table leaves rgb empty instead of failing the read.
            if (index >= 0 && index < static_cast<int>(theme_.size())) rgb = theme_[static_cast<std::size_t>(index)];
        } else if (const pugi::xml_attribute ix = node.attribute("indexed")) {
            const int index = ix.as_int(-1);
            if (index >= 0 && index < static_cast<int>(palette_.size())) rgb = palette_[static_cast<std::size_t>(index)];
        }
        return apply_tint(rgb, number_attr(node, "tint", 0.0));
    }

    // -- styles --

    Font read_font(const pugi::xml_node& f) const {
        Font font;
        if (const pugi::xml_node n = child(f, "name")) font.name = n.attribute("val").value();
        // Rich text runs name their font rFont, while the fonts in the styles part use name.
        // Handling both lets one method serve both places.
        if (const pugi::xml_node n = child(f, "rFont")) font.name = n.attribute("val").value();
        if (const pugi::xml_node n = child(f, "sz")) font.size = number_attr(n, "val", 11.0);
        font.bold = on_off(f, "b");
        font.italic = on_off(f, "i");
        font.strike = on_off(f, "strike");
        if (const pugi::xml_node u = child(f, "u")) {
            const std::string v = u.attribute("val").value();
            // An underline element without a value means a single line, and none is stored as an
            // empty string, so empty always reads as not underlined.
            font.underline = v.empty() ? "single" : (v == "none" ? "" : v);
        }
        if (const pugi::xml_node v = child(f, "vertAlign")) {
            const std::string value = v.attribute("val").value();
            font.vert_align = value == "baseline" ? "" : value;
        }
        const pugi::xml_node c = child(f, "color");
        // The theme's own text colour without a tint is the automatic colour.
        const bool automatic = flag(c, "auto", false) ||
                               (std::string(c.attribute("theme").value()) == "1" && number_attr(c, "tint", 0.0) == 0.0);
        if (!automatic) font.color = colour(c);
        return font;
    }

    // Builds the style list that a cell's s attribute points into. The palette comes first because
    // fonts, fills and borders resolve their colours as they are read; the xf entries come last
    // because they combine the finished tables.
    void read_styles(const std::string& part) {
        if (!zip_.has(part)) return;
        pugi::xml_document doc;
        load(part, doc);
        const pugi::xml_node ss = child(doc, "styleSheet");
        if (const pugi::xml_node custom = child(child(ss, "colors"), "indexedColors")) {
            std::vector<std::string> palette;
            each_child(custom, "rgbColor", [&](const pugi::xml_node& c) {
                std::string rgb = to_upper_ascii(c.attribute("rgb").value());
                // Entries keep their order, and the custom palette replaces the default as a
                // whole: with 10 colours given, index 12 no longer has one.
                palette.push_back(rgb.size() == 8 ? rgb.substr(2) : rgb);
            });
            if (!palette.empty()) palette_ = palette;
        }
        std::unordered_map<int, std::string> formats;
        each_child(child(ss, "numFmts"), "numFmt", [&](const pugi::xml_node& n) {
            formats[n.attribute("numFmtId").as_int()] = n.attribute("formatCode").value();
        });
        std::vector<Font> fonts;
        each_child(child(ss, "fonts"), "font", [&](const pugi::xml_node& f) { fonts.push_back(read_font(f)); });
        std::vector<Fill> fills;
        each_child(child(ss, "fills"), "fill", [&](const pugi::xml_node& f) {
            Fill fill;
            if (const pugi::xml_node p = child(f, "patternFill")) {
                fill.pattern = p.attribute("patternType").value();
                if (fill.pattern == "none") fill.pattern.clear();
                // The attribute itself is tested as well, because an explicit none has just been
                // cleared to empty and must stay without a fill even if colours are listed.
                if (fill.pattern.empty() && (child(p, "fgColor") || child(p, "bgColor")) && !p.attribute("patternType")) {
                    fill.pattern = "solid";  // a colour without a pattern is drawn solid
                }
                if (!fill.pattern.empty()) {
                    fill.fg_color = colour(child(p, "fgColor"));
                    fill.bg_color = colour(child(p, "bgColor"));
                }
            }
            // Pushed even when empty, such as for a fill that is not a pattern, so that fillId
            // still points at the right entry.
            fills.push_back(fill);
        });
        std::vector<Border> borders;
        each_child(child(ss, "borders"), "border", [&](const pugi::xml_node& b) {
            Border border;
            auto side = [&](const char* name, const char* alt, BorderSide& out) {
                pugi::xml_node n = child(b, name);
                // Some files name the sides start and end instead of left and right; the second
                // name is tried only when the first is missing.
                if (!n && alt) n = child(b, alt);
                if (!n) return;
                out.style = n.attribute("style").value();
                if (out.style == "none") out.style.clear();
                // A colour without a line style would draw nothing, so it is not kept.
                if (!out.style.empty()) out.color = colour(child(n, "color"));
            };
            side("left", "start", border.left);
            side("right", "end", border.right);
            side("top", nullptr, border.top);
            side("bottom", nullptr, border.bottom);
            side("diagonal", nullptr, border.diagonal);
            border.diagonal_up = flag(b, "diagonalUp", false);
            border.diagonal_down = flag(b, "diagonalDown", false);
            borders.push_back(border);
        });
        each_child(child(ss, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
            CellStyle style;
            // A negative id turns into a huge unsigned number here, so the single upper-bound test
            // below rejects it too. The style then keeps its default font, fill or border.
            const auto font_id = static_cast<std::size_t>(int_attr(xf, "fontId", 0));
            const auto fill_id = static_cast<std::size_t>(int_attr(xf, "fillId", 0));
            const auto border_id = static_cast<std::size_t>(int_attr(xf, "borderId", 0));
            if (font_id < fonts.size()) style.font = fonts[font_id];
            if (fill_id < fills.size()) style.fill = fills[fill_id];
            if (border_id < borders.size()) style.border = borders[border_id];
            const int fmt = int_attr(xf, "numFmtId", 0);
            const auto custom = formats.find(fmt);
            // Formats defined in the file win over the built-in ones with the same number.
            style.number_format = custom != formats.end() ? custom->second : builtin_number_format(fmt);
            if (const pugi::xml_node a = child(xf, "alignment")) {
                style.alignment.horizontal = a.attribute("horizontal").value();
                if (style.alignment.horizontal == "general") style.alignment.horizontal.clear();
                style.alignment.vertical = a.attribute("vertical").value();
                style.alignment.wrap_text = flag(a, "wrapText", false);
                style.alignment.shrink_to_fit = flag(a, "shrinkToFit", false);
                style.alignment.rotation = int_attr(a, "textRotation", 0);
                style.alignment.indent = int_attr(a, "indent", 0);
            }
            if (const pugi::xml_node p = child(xf, "protection")) {
                // Locked is the default even when the protection element is present without saying
                // so.
                style.protection.locked = flag(p, "locked", true);
                style.protection.hidden = flag(p, "hidden", false);
            }
            // The position in xf_styles_ is the file's style number and the value is the style
            // cache's own id. One entry is pushed for each xf to keep that mapping, whatever the
            // cache returns.
            xf_styles_.push_back(style_cache_.add(style));
        });
    }

    // -- strings --

    SharedString read_string_item(const pugi::xml_node& si) const {
        // Only <t> and <r> directly below the item are used, so phonetic runs beside them add
        // nothing. A null node, as from an inline string without its element, gives an empty
        // result.
        SharedString out;
        bool any_font = false;
        for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            const char* n = local_name(c);
            if (std::strcmp(n, "t") == 0) {
                const std::string t = unescape_text(c.text().get());
                out.text += t;
                // Plain text is stored as a run too, because a later run may bring a font and the
                // list must then cover the whole string.
                out.runs.push_back({t, std::nullopt});
            } else if (std::strcmp(n, "r") == 0) {
                std::string t;
                gather_text(c, t);
                t = unescape_text(t);
                out.text += t;
                RichRun run{t, std::nullopt};
                if (const pugi::xml_node pr = child(c, "rPr")) {
                    run.font = read_font(pr);
                    any_font = true;
                }
                out.runs.push_back(run);
            }
        }
        // Runs matter only if at least one has a font. Plain "Hello " followed by bold "world"
        // keeps two runs, the first without a font; the same two pieces without fonts become just
        // the text.
        if (!any_font) out.runs.clear();
        return out;
    }

    void read_shared_strings(const std::string& part) {
        pugi::xml_document doc;
        load(part, doc);
        has_strings_ = true;
        each_child(child(doc, "sst"), "si", [&](const pugi::xml_node& si) {
            strings_.push_back(read_string_item(si));
            // Charged after each entry, so an oversized table stops partway through and not after
            // it has been built in full.
            keep(sizeof(SharedString) + text_bytes(strings_.back().text) +
                 strings_.back().runs.size() * (sizeof(RichRun) + sizeof(Font)));
        });
    }

    // -- sheets --

    void read_cell(Sheet& sheet, const pugi::xml_node& c, int row, int col,
                   std::unordered_map<std::string, std::pair<std::string, CellRef>>& shared, const std::string& part) {
        // A cell may hold f and v together: v is then the stored result of the formula, so both
        // the formula and its last value reach the model.
        const pugi::xml_node v = child(c, "v");
        const pugi::xml_node f = child(c, "f");
        const pugi::xml_node is = child(c, "is");
        const auto xf = static_cast<std::size_t>(int_attr(c, "s", 0));
        // An empty cell in the default style says nothing: files padded with
        // millions of them must not fill the model.
        if (!v && !f && !is && xf == 0) return;
        Cell& cell = sheet.cell(row, col);
        keep(ReadBudget::CELL_BYTES);
        // A style number past the list falls back to the first style. The list is never empty at
        // this point, as read() makes sure of it.
        style_cache_.assign(cell, xf < xf_styles_.size() ? xf_styles_[xf] : xf_styles_.front());
        const std::string type = c.attribute("t").value();
        const std::string raw = v ? v.text().get() : "";
        if (f) {
            std::string text = f.text().get();
            const std::string ftype = f.attribute("t").value();
            if (ftype == "shared") {
                const std::string si = f.attribute("si").value();
                if (!text.empty()) {
                    // The cell that carries the text is the master of its group and is remembered
                    // with its position. Cells of the group that come later name only the si
                    // number, so the master has to be read before them.
                    shared[si] = {text, CellRef{row, col}};
                } else if (const auto it = shared.find(si); it != shared.end()) {
                    // A master in B2 and a follower in B5 give a shift of 3 rows and 0 columns.
                    text = shift_formula(it->second.first, row - it->second.second.row, col - it->second.second.col);
                }
            }
            cell.formula = text;
            keep(text_bytes(text));
        }
        if (type == "s") {
            if (v) {
                // An index that is not a number or past the strings is damage,
                // not an empty cell.
                char* end = nullptr;
                const std::string index_text = trim(raw);
                const unsigned long long index = std::strtoull(index_text.c_str(), &end, 10);
                // strtoull alone is too lenient: empty text leaves end on the terminator like a
                // full match would, and a minus sign is accepted and wraps around. Both therefore
                // need their own test.
                if (!has_strings_ || index_text.empty() || *end != '\0' || index_text.front() == '-' ||
                    index >= strings_.size()) {
                    damaged(part);
                }
                const SharedString& s = strings_[static_cast<std::size_t>(index)];
                cell.value = s.text;
                cell.rich = s.runs;
                // The text was already charged when the table was read, but the cell holds its own
                // value, so it counts again for each cell that uses the string.
                keep(text_bytes(s.text) + s.runs.size() * (sizeof(RichRun) + sizeof(Font)));
                for (const RichRun& run : s.runs) keep(text_bytes(run.text));
            }
        } else if (type == "inlineStr") {
            // Inline strings have the same structure as shared ones, so the same method reads
            // them; nothing is added to strings_.
            const SharedString s = read_string_item(is);
            keep(text_bytes(s.text) + s.runs.size() * (sizeof(RichRun) + sizeof(Font)));
            cell.value = s.text;
            cell.rich = s.runs;
        } else if (type == "str") {
            // This type carries the text result of a formula directly in v. An empty one leaves
            // the value unset.
            if (!raw.empty()) cell.value = unescape_text(raw);
            keep(text_bytes(raw));
        } else if (type == "b") {
            if (!raw.empty()) cell.value = raw == "1" || raw == "true";
        } else if (type == "e") {
            cell.value = CellError{raw};
        } else if (type == "d") {
            DateTime dt;
            // Three matched fields are enough, so a date without a time is accepted: 2024-03-15
            // matches 3 and 2024-03-15T08:30 matches 5. sscanf writes only the fields it matched,
            // and the others keep their initial values.
            if (std::sscanf(raw.c_str(), "%d-%d-%dT%d:%d:%d", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                            &dt.second) >= 3) {
                cell.value = datetime_to_serial(dt, book_.date1904);
            }
        } else if (!raw.empty()) {
            // Everything else is treated as a number, including a missing type. Text that does not
            // parse leaves the cell without a value.
            if (auto n = parse_leading_decimal(raw)) cell.value = *n;
        }
    }

    void read_sheet(Sheet& sheet, const std::string& part) {
        pugi::xml_document doc;
        load(part, doc);
        const pugi::xml_node ws = child(doc, "worksheet");
        if (!ws) {
            // Chart sheets, dialog sheets and macro sheets carry no cells.
            const pugi::xml_node root = doc.document_element();
            // The root's name is enough to tell, as in chartsheet or dialogsheet. Any other root
            // means the part is not what the workbook said it was.
            if (root && std::string(local_name(root)).find("sheet") != std::string::npos) return;
            damaged(part);
        }
        // Relationship ids are local to a part, so the sheet needs its own map; the workbook's ids
        // mean something else here.
        const auto rels = relationships(part);

        if (const pugi::xml_node pr = child(ws, "sheetPr")) {
            sheet.tab_color = colour(child(pr, "tabColor"));
            if (const pugi::xml_node fit = child(pr, "pageSetUpPr")) sheet.page_setup.fit_to_page = flag(fit, "fitToPage", false);
        }
        if (const pugi::xml_node view = child(child(ws, "sheetViews"), "sheetView")) {
            sheet.show_gridlines = flag(view, "showGridLines", true);
            sheet.zoom = int_attr(view, "zoomScale", 100);
            sheet.right_to_left = flag(view, "rightToLeft", false);
            if (const pugi::xml_node pane = child(view, "pane")) {
                const std::string state = pane.attribute("state").value();
                // A pane that is merely split gives xSplit and ySplit as distances, not as counts
                // of columns and rows, so only frozen panes are taken.
                if (state == "frozen" || state == "frozenSplit") {
                    sheet.frozen_cols = int_attr(pane, "xSplit", 0);
                    sheet.frozen_rows = int_attr(pane, "ySplit", 0);
                }
            }
        }
        if (const pugi::xml_node fmt = child(ws, "sheetFormatPr")) {
            sheet.default_row_height = number_attr(fmt, "defaultRowHeight", 15.0);
            // An explicit width wins; otherwise it comes from the base width, so with neither
            // given the result is 8 + 0.43 = 8.43.
            sheet.default_column_width = number_attr(fmt, "defaultColWidth", number_attr(fmt, "baseColWidth", 8.0) + 0.43);
        }
        each_child(child(ws, "cols"), "col", [&](const pugi::xml_node& c) {
            const int first = std::max(1, int_attr(c, "min", 1));
            const int last = std::min(16384, int_attr(c, "max", first));
            ColumnInfo info;
            // Width is set only when the file gives one, so a column that is merely hidden or
            // grouped does not look as if it had a width of its own.
            if (c.attribute("width")) info.width = number_attr(c, "width", 8.43);
            info.hidden = flag(c, "hidden", false);
            info.best_fit = flag(c, "bestFit", false);
            info.outline_level = int_attr(c, "outlineLevel", 0);
            info.collapsed = flag(c, "collapsed", false);
            // A run to the last column styles the rest of the sheet; keep the
            // columns that can matter.
            for (int col = first; col <= last && col <= first + 1024; ++col) sheet.columns[col] = info;
        });

        // Lives as long as one sheet, because the si numbers of shared formulas start afresh in
        // the next.
        std::unordered_map<std::string, std::pair<std::string, CellRef>> shared;
        int row_number = 0;
        each_child(child(ws, "sheetData"), "row", [&](const pugi::xml_node& r) {
            // Rows may leave out their number and then follow the one before: after row 7 an
            // unnumbered row is 8.
            row_number = int_attr(r, "r", row_number + 1);
            if (row_number < 1 || row_number > 1048576) damaged(part);
            RowInfo info;
            if (r.attribute("ht")) info.height = number_attr(r, "ht", 15.0);
            info.hidden = flag(r, "hidden", false);
            info.outline_level = int_attr(r, "outlineLevel", 0);
            info.collapsed = flag(r, "collapsed", false);
            // Rows with nothing but defaults are not stored, so a sheet that lists a great many
            // plain rows costs the model nothing for them.
            if (info != RowInfo{}) {
                keep(sizeof(RowInfo) + 48);
                sheet.row_info[row_number] = info;
            }
            int col_number = 0;
            each_child(r, "c", [&](const pugi::xml_node& c) {
                if (const pugi::xml_attribute ref = c.attribute("r")) {
                    const auto parsed = parse_cell_ref(ref.value());
                    if (!parsed) damaged(part);
                    // Only the column is taken from the reference; the row comes from the
                    // enclosing row element. Cells without a reference continue from the last
                    // column seen.
                    col_number = parsed->col;
                } else {
                    ++col_number;
                }
                if (col_number < 1 || col_number > 16384) damaged(part);
                read_cell(sheet, c, row_number, col_number, shared, part);
            });
        });

        sheet.protected_sheet = flag(child(ws, "sheetProtection"), "sheet", false);
        if (const pugi::xml_node f = child(ws, "autoFilter")) sheet.auto_filter = parse_range(f.attribute("ref").value());
        each_child(child(ws, "mergeCells"), "mergeCell", [&](const pugi::xml_node& m) {
            // A range that does not parse is left out and the rest of the sheet still loads,
            // unlike a bad cell reference, which ends the read.
            if (const auto range = parse_range(m.attribute("ref").value())) sheet.merges.push_back(*range);
        });
        each_child(child(ws, "dataValidations"), "dataValidation", [&](const pugi::xml_node& d) {
            DataValidation v;
            v.type = d.attribute("type").value();
            if (v.type.empty()) v.type = "any";
            if (d.attribute("operator")) v.op = d.attribute("operator").value();
            v.formula1 = child(d, "formula1").text().get();
            v.formula2 = child(d, "formula2").text().get();
            v.allow_blank = flag(d, "allowBlank", false);
            v.show_dropdown = !flag(d, "showDropDown", false);  // the file stores "hide the arrow"
            v.show_input = flag(d, "showInputMessage", false);
            v.show_error = flag(d, "showErrorMessage", false);
            if (d.attribute("errorStyle")) v.error_style = d.attribute("errorStyle").value();
            v.prompt_title = d.attribute("promptTitle").value();
            v.prompt = d.attribute("prompt").value();
            v.error_title = d.attribute("errorTitle").value();
            v.error = d.attribute("error").value();
            // One rule may cover several areas, separated by blanks: A1:A5 C1 gives two ranges.
            for (const auto& piece : split(d.attribute("sqref").value(), ' ')) {
                if (const auto range = parse_range(piece)) v.ranges.push_back(*range);
            }
            // A rule left without a usable range would apply to nothing, so it is dropped.
            if (!v.ranges.empty()) sheet.validations.push_back(v);
        });
        each_child(child(ws, "hyperlinks"), "hyperlink", [&](const pugi::xml_node& h) {
            const auto range = parse_range(h.attribute("ref").value());
            if (!range) return;
            std::string target;
            if (const auto it = rels.find(rel_id(h)); it != rels.end()) target = it->second.target;
            const std::string location = h.attribute("location").value();
            // A link within the workbook has only a location and gets the prefix: Sheet2!A1
            // becomes internal:Sheet2!A1. With an outside target the location follows a hash, as
            // in book.xlsx#Sheet2!A1.
            if (target.empty() && !location.empty()) target = "internal:" + location;
            else if (!location.empty()) target += "#" + location;
            if (target.empty()) return;
            keep(ReadBudget::CELL_BYTES + text_bytes(target));
            // A link over a range is attached to its top-left cell only.
            sheet.cell(range->first_row, range->first_col).hyperlink = target;
        });
        PageSetup& ps = sheet.page_setup;
        if (const pugi::xml_node po = child(ws, "printOptions")) {
            ps.print_gridlines = flag(po, "gridLines", false);
            ps.print_headings = flag(po, "headings", false);
            ps.center_horizontally = flag(po, "horizontalCentered", false);
            ps.center_vertically = flag(po, "verticalCentered", false);
        }
        if (const pugi::xml_node m = child(ws, "pageMargins")) {
            // The current value serves as the fallback, so a margin missing from the file keeps
            // the model's default.
            ps.margin_left = number_attr(m, "left", ps.margin_left);
            ps.margin_right = number_attr(m, "right", ps.margin_right);
            ps.margin_top = number_attr(m, "top", ps.margin_top);
            ps.margin_bottom = number_attr(m, "bottom", ps.margin_bottom);
            ps.margin_header = number_attr(m, "header", ps.margin_header);
            ps.margin_footer = number_attr(m, "footer", ps.margin_footer);
        }
        if (const pugi::xml_node p = child(ws, "pageSetup")) {
            const std::string orientation = p.attribute("orientation").value();
            if (orientation == "portrait" || orientation == "landscape") ps.orientation = orientation;
            ps.paper_size = int_attr(p, "paperSize", 0);
            ps.scale = int_attr(p, "scale", 100);
            ps.fit_to_width = int_attr(p, "fitToWidth", 1);
            ps.fit_to_height = int_attr(p, "fitToHeight", 1);
            // The number counts only when its flag is set; without the flag first_page_number is
            // left untouched.
            if (flag(p, "useFirstPageNumber", false)) ps.first_page_number = int_attr(p, "firstPageNumber", 0);
        }
        if (const pugi::xml_node hf = child(ws, "headerFooter")) {
            ps.header = child(hf, "oddHeader").text().get();
            ps.footer = child(hf, "oddFooter").text().get();
        }
        for (const auto& [id, rel] : rels) {
            if (ends_with(rel.type, "/comments") && zip_.has(rel.target)) read_comments(sheet, rel.target);
        }
        // Pictures come last because their size may depend on the column widths and row heights
        // read above. With images switched off the drawing part is not opened at all.
        if (options_.images) {
            if (const pugi::xml_node d = child(ws, "drawing")) {
                const auto it = rels.find(rel_id(d));
                if (it != rels.end() && zip_.has(it->second.target)) read_drawing(sheet, it->second.target);
            }
        }
    }

    void read_comments(Sheet& sheet, const std::string& part) {
        pugi::xml_document doc;
        load(part, doc);
        each_child(child(child(doc, "comments"), "commentList"), "comment", [&](const pugi::xml_node& c) {
            const auto ref = parse_cell_ref(c.attribute("ref").value());
            if (!ref) return;
            std::string text;
            // gather_text joins the runs of a formatted comment into plain text, so their fonts
            // are not kept.
            gather_text(child(c, "text"), text);
            keep(ReadBudget::CELL_BYTES + text_bytes(text));
            sheet.cell(ref->row, ref->col).comment = unescape_text(text);
        });
    }

    // One inch is 914400 EMU and 96 pixels, which makes 9525 EMU a pixel: 952500 gives 100.
    static int pixels(long long emu) { return static_cast<int>(std::llround(static_cast<double>(emu) / 9525.0)); }

    static long long emu_attr(const pugi::xml_node& node, const char* name) {
        // A missing attribute reads as empty text, for which strtoll gives 0.
        return std::strtoll(node.attribute(name).value(), nullptr, 10);
    }

    static long long emu_text(const pugi::xml_node& node) { return std::strtoll(node.text().get(), nullptr, 10); }

    // Column and row edges in pixels, for anchors that give only their two corners.
    static double column_pixels(const Sheet& sheet, int col) {
        // Converts a width in characters to whole pixels, with 7 for a character and 5 of padding.
        // The width 8.43 gives 59.01 + 5.5 = 64.51, so 64 pixels.
        return std::floor(sheet.column_width(col) * 7.0 + 5.0 + 0.5);
    }

    void read_drawing(Sheet& sheet, const std::string& part) {
        pugi::xml_document doc;
        load(part, doc);
        const auto rels = relationships(part);
        const pugi::xml_node root = child(doc, "wsDr");
        for (pugi::xml_node anchor = root.first_child(); anchor; anchor = anchor.next_sibling()) {
            const std::string kind = local_name(anchor);
            if (kind != "twoCellAnchor" && kind != "oneCellAnchor" && kind != "absoluteAnchor") continue;
            const pugi::xml_node pic = child(anchor, "pic");
            if (!pic) continue;  // charts and shapes are not carried
            Image image;
            if (const pugi::xml_node from = child(anchor, "from")) {
                // The file counts columns and rows from 0, the model from 1.
                image.anchor.col = static_cast<int>(emu_text(child(from, "col"))) + 1;
                image.anchor.row = static_cast<int>(emu_text(child(from, "row"))) + 1;
                image.x_offset = pixels(emu_text(child(from, "colOff")));
                image.y_offset = pixels(emu_text(child(from, "rowOff")));
            }
            const pugi::xml_node xfrm_ext = child(child(child(pic, "spPr"), "xfrm"), "ext");
            // The size comes from the first source that has one: the anchor's own extent, then the
            // picture's extent if it is positive, and last the distance between the two corners.
            if (const pugi::xml_node ext = child(anchor, "ext")) {
                image.width = pixels(emu_attr(ext, "cx"));
                image.height = pixels(emu_attr(ext, "cy"));
            } else if (xfrm_ext && emu_attr(xfrm_ext, "cx") > 0) {
                image.width = pixels(emu_attr(xfrm_ext, "cx"));
                image.height = pixels(emu_attr(xfrm_ext, "cy"));
            } else if (const pugi::xml_node to = child(anchor, "to")) {
                const int to_col = static_cast<int>(emu_text(child(to, "col"))) + 1;
                const int to_row = static_cast<int>(emu_text(child(to, "row"))) + 1;
                // Starts with the difference of the two offsets, then adds each column from the
                // first up to but not including the last. From column 2 at 10 pixels to column 4
                // at 20, with columns of 64, gives 10 + 64 + 64 = 138.
                double w = pixels(emu_text(child(to, "colOff"))) - image.x_offset;
                // The cap of 1000 columns bounds the loop when the far corner is absurdly distant;
                // the rows below have a cap of 10000 for the same reason.
                for (int c = image.anchor.col; c < to_col && c < image.anchor.col + 1000; ++c) w += column_pixels(sheet, c);
                double h = pixels(emu_text(child(to, "rowOff"))) - image.y_offset;
                for (int r = image.anchor.row; r < to_row && r < image.anchor.row + 10000; ++r) {
                    // Row heights are in points, 72 to the inch, so the default of 15 becomes 20
                    // pixels.
                    h += std::floor(sheet.row_height(r) * 96.0 / 72.0 + 0.5);
                }
                // Corners that coincide or are swapped would give zero or a negative size, so at
                // least one pixel is kept.
                image.width = std::max(1, static_cast<int>(w));
                image.height = std::max(1, static_cast<int>(h));
            }
            image.description = attr(child(child(pic, "nvPicPr"), "cNvPr"), "descr").value();
            const pugi::xml_node blip = child(child(pic, "blipFill"), "blip");
            const auto it = rels.find(rel_id(blip, "embed"));
            // Pictures that are only linked from outside, or whose data is not in the package, are
            // skipped. Nothing has been added to the sheet yet, so leaving here needs no cleanup.
            if (it == rels.end() || it->second.external || !zip_.has(it->second.target)) continue;
            image.data = zip_.read(it->second.target);
            keep(image.data.size());
            std::string ext = to_lower_ascii(fs::path(it->second.target).extension().string());
            // Removes the dot, so .PNG ends as png and .JPG as jpeg.
            if (!ext.empty()) ext.erase(ext.begin());
            image.extension = ext == "jpg" ? "jpeg" : ext;
            sheet.images.push_back(std::move(image));
        }
    }

    void read_defined_name(const pugi::xml_node& n) {
        DefinedName name;
        name.name = n.attribute("name").value();
        name.formula = n.text().get();
        // A name that belongs to one sheet carries that sheet's position, counted from 0; -1 marks
        // a name for the whole workbook.
        name.sheet = n.attribute("localSheetId") ? n.attribute("localSheetId").as_int(-1) : -1;
        Sheet* sheet = name.sheet >= 0 && name.sheet < static_cast<int>(book_.sheets.size())
                           ? &book_.sheets[static_cast<std::size_t>(name.sheet)]
                           : nullptr;
        auto area_of = [](const std::string& formula) {
            // Reduces a reference to its first area without the sheet name:
            // Sheet1!$A$1:$D$20,Sheet1!$F$1:$G$5 becomes $A$1:$D$20. The last exclamation mark is
            // used because a quoted sheet name may contain one itself.
            std::string first = formula.substr(0, formula.find(','));
            const auto bang = first.rfind('!');
            if (bang != std::string::npos) first = first.substr(bang + 1);
            return parse_range(first);
        };
        if (name.name == "_xlnm.Print_Area") {
            // Without a valid sheet there is nowhere to put the area, and the name is dropped, not
            // listed among the defined names.
            if (sheet) sheet->print_area = area_of(name.formula);
            return;
        }
        if (name.name == "_xlnm.Print_Titles") {
            for (const auto& piece : split(name.formula, ',')) {
                const auto range = area_of(piece);
                // Titles may list columns and rows together, as in Sheet1!$A:$B,Sheet1!$1:$3. Only
                // a range over the full width, columns 1 to 16384, is taken as title rows, so
                // $A:$B is passed over.
                if (sheet && range && range->first_col == 1 && range->last_col == 16384) {
                    sheet->print_title_rows = std::make_pair(range->first_row, range->last_row);
                }
            }
            return;
        }
        if (name.name.rfind("_xlnm.", 0) == 0) return;  // filters and the like belong to their sheets
        book_.defined_names.push_back(name);
    }

    ZipArchive zip_;
    XlsxReadOptions options_;
    std::string label_;
    Workbook book_;
    StyleCache style_cache_;
    // Maps the style number in a cell's s attribute to the id that style_cache_ gave out.
    std::vector<std::size_t> xf_styles_;
    std::vector<SharedString> strings_;
    // Tells a workbook with no string table from one whose table was read, for the check in
    // read_cell.
    bool has_strings_ = false;
    // Initialised from label_, so it must stay declared after it: members are set up in the order
    // of declaration.
    ReadBudget budget_{label_};
    // Already in index order, light before dark, so read_theme's swap is not applied to it. Index
    // 1 is black, the text colour that read_font treats as automatic.
    std::vector<std::string> theme_ = {"FFFFFF", "000000", "E7E6E6", "44546A", "4472C4", "ED7D31",
                                       "A5A5A5", "FFC000", "5B9BD5", "70AD47", "0563C1", "954F72"};
    // A copy of the 64 default entries, indexes 0 to 63, which read_styles may replace. Higher
    // indexes have no entry here and give no colour.
    std::vector<std::string> palette_{std::begin(DEFAULT_PALETTE), std::end(DEFAULT_PALETTE)};
};

}  // namespace

Workbook read_xlsx(const fs::path& path, const XlsxReadOptions& options) {
    Reader reader(path, options);
    return reader.read();
}

}  // namespace moravel::docs
