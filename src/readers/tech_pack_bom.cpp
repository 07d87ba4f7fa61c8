/*
 * Turns one bill-of-materials page of a tech pack into a record with its section name, colorways,
 * items and image paths, and writes the page's images as PNG files. parse_bom_page drives the
 * rest: it takes the section name from the text, cuts the images into memory, splits the text into
 * item blocks and picks a block parser by section. Image files are placed last, because a name
 * built from an item needs that item's parsed fields. RawImage carries an image between those
 * steps, and TempGuard cleans up if an exception cuts them short.
 */
#include "readers/tech_pack_bom.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/pdf/pdf_document.h"
#include "readers/tech_pack_images.h"
#include "readers/tech_pack_text.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;
using moravel::docs::pdf::PdfBox;
using moravel::docs::pdf::PdfWord;

namespace moravel::readers {

using namespace tech_pack;

namespace {

constexpr std::string_view BOM_LABEL = "Model Name BOM";
constexpr std::string_view COMPONENT_LABEL = "Component:";

// The order matters: both block parsers fill these keys by index, so a change here must be matched
// in the values array of parse_lined_item and in the label pairs of parse_general_bom_item.
const char* const ITEM_FIELDS[] = {"component", "article_ref", "description", "composition", "position",
                                   "qty_um",    "supplier",    "trim_size_um", "comments"};

// The characters a section name may hold. Anything else, such as a hyphen, makes the scan fail, so
// "TRIMS-A Colorways" gives no name.
bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&' || c == '/' ||
           c == ' ';
}

// Starts with the nine keys set to "", so a block that lacks some labels still yields a complete
// item.
Record empty_item() {
    Record item = Record::object();
    for (const char* field : ITEM_FIELDS) item[field] = "";
    return item;
}

// Scans a name from `start`; on success sets `name`, else returns the position where it failed.
std::size_t scan_section_name(std::string_view text, std::size_t start, std::string* name) {
    if (start >= text.size() || !name_char(text[start])) return start;
    std::size_t i = start + 1;
    while (i < text.size()) {
        // A run of blanks may end the name or lie inside it. "Colorways" in any letter case right
        // after the run ends it, so "HANG TAGS Colorways" gives "HANG TAGS".
        if (is_blank(text[i])) {
            std::size_t run = i;
            while (run < text.size() && is_blank(text[run])) ++run;
            if (equals_ci_at(text, run, "Colorways")) {
                *name = collapse_whitespace(text.substr(start, i - start));
                return std::string_view::npos;
            }
            // Inside a name just plain spaces are accepted; another kind of blank is allowed only
            // directly before "Colorways". The position returned is that of the offending blank.
            for (std::size_t k = i; k < run; ++k)
                if (text[k] != ' ') return k;
            i = run;
        } else if (name_char(text[i])) {
            ++i;
        } else {
            return i;
        }
    }
    // Running out of text without meeting "Colorways" is a failure too, reported as the end of the
    // text.
    return i;
}

// Joins wrapped lines with one space and ignores empty ones, so a field gets no leading or doubled
// separator.
void append_to(std::string& field, std::string_view line) {
    if (line.empty()) return;
    if (!field.empty()) field += ' ';
    field += line;
}

std::string after_label(std::string_view line, std::string_view label) {
    std::size_t at = line.find(label);
    return at == std::string_view::npos ? std::string() : trim(line.substr(at + label.size()));
}

// "Label: a Other: b" with `line` beginning with `label`: a goes to `first`,
// b to `second`; without `other`, the rest of the line goes to `first`.
void split_pair(std::string_view line, std::string_view label, std::string_view other, std::string& first,
                std::string& second) {
    // The label is cut off by length without a check, so the caller must have tested that the line
    // begins with it.
    std::string_view rest = line.substr(label.size());
    std::size_t at = rest.find(other);
    if (at == std::string_view::npos) {
        first = trim(rest);
        return;
    }
    first = trim(rest.substr(0, at));
    second = trim(rest.substr(at + other.size()));
}

enum class BlockKind { Label, Artwork };

// Reads a block line by line with one cursor, i, that only moves forward through the labels in
// their fixed order. Each loop takes continuation lines until the next expected label. If that
// label is missing, the loop runs to the end of the block and the later fields stay empty.
Record parse_lined_item(std::string_view block, BlockKind kind) {
    Record item = empty_item();
    std::vector<std::string> lines = text_lines(block);
    if (lines.empty()) return item;
    std::string component, article, description, composition, position, qty, supplier, trim_size, comments;
    std::size_t i = 0;
    const std::size_t n = lines.size();
    // Tests the bound first, so it is simply false once the cursor has passed the last line.
    auto begins = [&](std::string_view label) { return i < n && std::string_view(lines[i]).starts_with(label); };

    std::vector<std::string> article_parts;
    if (std::size_t at = lines[0].find("Article #:"); at != std::string::npos) {
        component = trim(std::string_view(lines[0]).substr(0, at));
        // 10 is the length of "Article #:".
        if (std::string first = trim(std::string_view(lines[0]).substr(at + 10)); !first.empty())
            article_parts.push_back(first);
    } else {
        component = lines[0];
    }
    // Lines before "Description:" belong to the article, even when the first line had no "Article
    // #:" label. Without a "Description:" line, the whole remainder of the block ends up there.
    for (i = 1; i < n && !begins("Description:"); ++i) article_parts.push_back(lines[i]);
    article = join(article_parts, " ");

    if (begins("Description:")) {
        split_pair(lines[i], "Description:", "Composition:", description, composition);
        for (++i; i < n && !begins("Position:"); ++i) {
            const std::string& line = lines[i];
            // In artwork blocks a wrapped description leaves "ARTWORK" or "PRODUCTION" on a line
            // of its own. These words go back to the description, while other continuation lines
            // go to the composition.
            if (kind == BlockKind::Artwork && (line == "ARTWORK" || line == "PRODUCTION")) {
                append_to(description, line);
            } else if (kind == BlockKind::Artwork && line.starts_with("PRODUCTION ")) {
                // Both columns share this line: "PRODUCTION 100% COTTON" adds "PRODUCTION" to the
                // description and "100% COTTON" to the composition. 11 is the length of the word
                // and its space.
                append_to(description, "PRODUCTION");
                append_to(composition, trim(std::string_view(line).substr(11)));
            } else {
                append_to(composition, line);
            }
        }
    }
    if (begins("Position:")) {
        split_pair(lines[i], "Position:", "Qty/UM:", position, qty);
        // A continuation line extends the position, except in an artwork block whose position is
        // still empty, where it extends the quantity.
        for (++i; i < n && !begins("Supplier:"); ++i)
            append_to(kind == BlockKind::Artwork && position.empty() ? qty : position, lines[i]);
    }
    if (begins("Supplier:")) {
        split_pair(lines[i], "Supplier:", "Trim Size/UM:", supplier, trim_size);
        for (++i; i < n && !begins("Comments:"); ++i) {
            // A wrapped line goes to the trim size for artwork, when a trim size has already
            // begun, or when there is no supplier to continue. Otherwise it is the rest of a long
            // supplier name.
            if (kind == BlockKind::Artwork || !trim_size.empty() || supplier.empty())
                append_to(trim_size, lines[i]);
            else
                append_to(supplier, lines[i]);
        }
    }
    if (begins("Comments:")) {
        std::vector<std::string> parts;
        if (std::string first = after_label(lines[i], "Comments:"); !first.empty()) parts.push_back(first);
        for (++i; i < n; ++i) parts.push_back(lines[i]);
        comments = join(parts, " ");
    }
    std::string values[] = {component, article, description, composition, position, qty, supplier, trim_size, comments};
    for (std::size_t k = 0; k < 9; ++k) item[ITEM_FIELDS[k]] = trim(values[k]);
    return item;
}

// Drops the fraction, so 12.9 gives "12" and -0.5 gives "0". The clamp keeps the cast within the
// range of long long, where a larger value would be undefined behaviour.
std::string whole_points(double value) {
    if (!std::isfinite(value)) return "0";
    value = std::clamp(std::trunc(value), -1e12, 1e12);
    return std::to_string(static_cast<long long>(value));
}

std::string image_prefix(const std::string& style_code, const std::string& token, int page_number) {
    return style_code + "_bom_" + token + "_page_" + std::to_string(page_number);
}

// One cut image on its way to a file. The PNG bytes stay in memory until the final name is known.
struct RawImage {
    std::string png;
    fs::path temp;  // written when the image is first placed
    fs::path path;  // the raw name
    double top = 0;
    bool placed = false;
};

// A temporary file not yet placed is removed when the page ends early.
struct TempGuard {
    // A reference, so the guard must be declared after the vector it watches and thus be destroyed
    // before it.
    std::vector<RawImage>& raws;
    ~TempGuard() {
        // The error_code form of remove is used because a throw from a destructor during unwinding
        // would end the program.
        std::error_code ec;
        for (auto& raw : raws)
            if (!raw.placed && !raw.temp.empty()) fs::remove(raw.temp, ec);
    }
};

// False with nothing changed when the file system refuses `target`. A file
// there that already holds the image is kept.
bool place_raw(RawImage& raw, const fs::path& target) {
    if (holds_png(target, raw.png)) {
        std::error_code ec;
        if (!raw.temp.empty()) fs::remove(raw.temp, ec);
        raw.placed = true;
        return true;
    }
    // The temporary file is made in the target's folder and remembered in raw.temp, so a second
    // try under another name reuses it instead of writing the bytes again.
    if (raw.temp.empty()) raw.temp = write_temp_png(target.parent_path(), raw.png);
    raw.placed = place_image_file(raw.temp, target);
    return raw.placed;
}

// For the raw name, after which there is no other name to fall back on.
void place_or_fail(RawImage& raw, const fs::path& target) {
    if (!place_raw(raw, target))
        throw AppError("Cannot write the image file " + target.filename().string() + " into " +
                       target.parent_path().string() + ".");
}

}  // namespace

// Tries each label in turn until one is followed by a name and "Colorways"; returns "" when none
// is. The label must be followed by a blank, so "Model Name BOMS" does not count.
std::string bom_section_name(std::string_view text) {
    std::size_t failed_at = 0;
    for (std::size_t at = 0; (at = find_ci(text, BOM_LABEL, at)) != std::string_view::npos; ++at) {
        std::size_t after = at + BOM_LABEL.size();
        if (after >= text.size() || !is_blank(text[after])) continue;
        std::size_t start = after;
        while (start < text.size() && is_blank(text[start])) ++start;
        // A name scanned from an earlier label failed at `failed_at`; one starting before it fails there too.
        if (start < failed_at) continue;
        std::string name;
        std::size_t stop = scan_section_name(text, start, &name);
        if (stop == std::string_view::npos) return name;
        // Remembering where the scan stopped spares rescanning the same stretch when labels repeat
        // within it.
        failed_at = stop;
    }
    return {};
}

// The token becomes part of file names, so it must not be empty.
std::string bom_section_token(std::string_view section) {
    std::string token = upper_token(section);
    return token.empty() ? "SECTION" : token;
}

// A block runs from behind one "Component:" to the next, or to the end of the text. Text before
// the first label is dropped, as are blank blocks, and a label glued to a preceding word character
// is not a start.
std::vector<std::string> split_bom_item_blocks(std::string_view text) {
    std::vector<std::size_t> labels;
    for (std::size_t at = text.find(COMPONENT_LABEL); at != std::string_view::npos;
         at = text.find(COMPONENT_LABEL, at + 1))
        if (at == 0 || !is_word_char(text[at - 1])) labels.push_back(at);
    std::vector<std::string> blocks;
    for (std::size_t k = 0; k < labels.size(); ++k) {
        std::size_t start = labels[k] + COMPONENT_LABEL.size();
        while (start < text.size() && is_blank(text[start])) ++start;
        std::size_t stop = k + 1 < labels.size() ? labels[k + 1] : text.size();
        std::string_view block = text.substr(std::min(start, stop), stop - std::min(start, stop));
        if (!collapse_whitespace(block).empty()) blocks.emplace_back(block);
    }
    return blocks;
}

// Flattens the block to one line and takes each field from between its own label and the next, so
// line breaks carry no meaning here, unlike in parse_lined_item.
Record parse_general_bom_item(std::string_view block) {
    std::string line = collapse_whitespace(block);
    Record item = Record::object();
    item["component"] = extract_field(line, FieldRule{"", false, {"Article #:"}});
    const std::pair<std::string_view, std::string_view> between[] = {
        {"Article #:", "Description:"}, {"Description:", "Composition:"}, {"Composition:", "Position:"},
        {"Position:", "Qty/UM:"},       {"Qty/UM:", "Supplier:"},         {"Supplier:", "Trim Size/UM:"},
        {"Trim Size/UM:", "Comments:"}};
    // k + 1 skips "component", which has no label of its own in the block: the first pair fills
    // "article_ref" and the seventh "trim_size_um".
    for (std::size_t k = 0; k < 7; ++k)
        item[ITEM_FIELDS[k + 1]] =
            extract_field(line, FieldRule{between[k].first, false, {between[k].second}, false, false, true});
    item["comments"] = extract_field(line, FieldRule{"Comments:", false, {}, false, false, true});
    return item;
}

Record parse_label_bom_item(std::string_view block) { return parse_lined_item(block, BlockKind::Label); }
Record parse_artwork_bom_item(std::string_view block) { return parse_lined_item(block, BlockKind::Artwork); }

std::vector<double> find_bom_item_anchor_tops(const std::vector<PdfWord>& words) {
    std::vector<double> tops;
    for (const auto& word : words)
        if (collapse_whitespace(word.text) == COMPONENT_LABEL) tops.push_back(word.top);
    // The words may come in an order other than down the page, and match_bom_image_to_item_index
    // needs ascending tops.
    std::sort(tops.begin(), tops.end());
    return tops;
}

// Returns an item number from 1, or 0 without anchors. The borders lie halfway between
// neighbouring anchors: with anchors at 100, 200 and 300, a top of 140 gives 1, 150 gives 2 and
// 260 gives 3. Images above the first anchor go to item 1.
std::size_t match_bom_image_to_item_index(double top, const std::vector<double>& anchors) {
    if (anchors.empty()) return 0;
    for (std::size_t k = 0; k + 1 < anchors.size(); ++k)
        if (top < (anchors[k] + anchors[k + 1]) / 2) return k + 1;
    return anchors.size();
}

// Builds the readable end of an item's image name from its non-empty fields, at most 80
// characters, or "item_3" for a third item that offers none.
std::string slugify_preview_fragment(const Record& item, std::size_t item_index) {
    std::string joined;
    for (const char* field : {"component", "article_ref", "description"}) {
        std::string part = upper_token(item.value(field, std::string()));
        if (part.empty()) continue;
        if (!joined.empty()) joined += '_';
        joined += part;
    }
    // upper_token leaves no runs of "_", so only the cut can leave one at the end.
    joined = joined.substr(0, 80);
    while (!joined.empty() && joined.back() == '_') joined.pop_back();
    return joined.empty() ? "item_" + std::to_string(item_index) : joined;
}

// Position and size keep the names of different placements apart. Width is truncated after
// subtracting: x0 of 10.7 and x1 of 60.2 give "_x10" and "_w49", not 50.
std::string bom_raw_image_name(const std::string& style_code, const std::string& token, int page_number,
                               std::size_t image_index, const PdfBox& box) {
    return image_prefix(style_code, token, page_number) + "_raw_image_" + std::to_string(image_index) + "_x" +
           whole_points(box.x0) + "_y" + whole_points(box.top) + "_w" + whole_points(box.x1 - box.x0) + "_h" +
           whole_points(box.bottom - box.top) + ".png";
}

// Returns nullopt, with no file written, when the page has no section name. Without preview_dir
// the text is still parsed, but no images are handled, the section's thumbnail_path is "" and the
// items have no such key.
std::optional<Record> parse_bom_page(const docs::pdf::PdfDocument& pdf, int page_index, std::string_view compact,
                                     const std::vector<std::string>& known_colorways, const std::string& style_code,
                                     const std::optional<fs::path>& preview_dir, PageRender* first_picture) {
    const std::string section = bom_section_name(compact);
    if (section.empty()) return std::nullopt;
    const int page_number = page_index + 1;
    const std::string token = bom_section_token(section);
    const std::string prefix = image_prefix(style_code, token, page_number);

    std::string thumbnail;
    std::vector<RawImage> raws;
    TempGuard guard{raws};
    // The conditional yields a temporary vector, which the const reference keeps alive to the end
    // of the function.
    const auto& images = preview_dir ? pdf.images(page_index) : std::vector<docs::pdf::PdfImagePlacement>{};
    if (preview_dir && !images.empty()) {
        check_image_count(pdf, page_index);
        ensure_image_folder(*preview_dir);
        fs::path section_path = *preview_dir / (prefix + "_section_preview.png");
        raws.reserve(images.size());
        docs::pdf::RgbImage rendered;  // one buffer for the page's renderings
        for (std::size_t k = 0; k < images.size(); ++k) {
            // The first image is the section's picture and raw image 1 alike: cut once.
            render_page_area(pdf, page_index, images[k].box, rendered);
            std::string picture = encode_png(trim_white_space(rendered, 4));
            if (k == 0) {
                // The section picture must be written here, before the bytes are moved into the
                // RawImage below.
                write_png(section_path, picture);
                thumbnail = section_path.string();
                if (first_picture) *first_picture = PageRender{page_index, images[k].box, rendered};
            }
            RawImage raw;
            raw.path = *preview_dir / bom_raw_image_name(style_code, token, page_number, k + 1, images[k].box);
            raw.top = images[k].box.top;
            check_image_name(raw.path);
            raw.png = std::move(picture);
            raws.push_back(std::move(raw));
        }
    }

    // Upper case makes "Labels" and "LABELS" alike. The whole name must match, so a section such
    // as "LABELS & TAGS" goes to the general parser.
    const std::string kind = to_upper_text(section);
    Json items = Json::array();
    for (const auto& block : split_bom_item_blocks(compact)) {
        if (kind == "LABELS")
            items.push_back(parse_label_bom_item(block));
        else if (kind == "ARTWORK")
            items.push_back(parse_artwork_bom_item(block));
        else
            items.push_back(parse_general_bom_item(block));
    }

    if (!raws.empty() && !items.empty()) {
        std::vector<std::size_t> owner(raws.size(), 0);  // item from 1, 0 for none
        // With equal counts, images and items are paired in sequence, without looking at
        // positions.
        if (raws.size() == items.size()) {
            for (std::size_t k = 0; k < raws.size(); ++k) owner[k] = k + 1;
        } else {
            auto anchors = find_bom_item_anchor_tops(pdf.words(page_index, 3, 3, docs::pdf::WordOrder::Content));
            std::vector<bool> taken(items.size() + 1, false);
            for (std::size_t k = 0; k < raws.size(); ++k) {
                std::size_t index = match_bom_image_to_item_index(raws[k].top, anchors);
                // An item takes one image, the first that matches it. Later matches, and images
                // whose number has no item, keep owner 0 and get their raw names below.
                if (index == 0 || index > items.size() || taken[index]) continue;
                taken[index] = true;
                owner[k] = index;
            }
        }
        for (std::size_t k = 0; k < raws.size(); ++k) {
            if (owner[k] == 0) continue;
            Json& item = items[owner[k] - 1];
            fs::path target = *preview_dir / (prefix + "_item_" + std::to_string(owner[k]) + "_" +
                                              slugify_preview_fragment(item, owner[k]) + ".png");
            if (place_raw(raws[k], target)) {
                item["thumbnail_path"] = target.string();
                // The raw file is moved, not copied: an older one of that name goes too.
                std::error_code ec;
                fs::remove(raws[k].path, ec);
            } else {
                // The item name was refused, so the image goes under its raw name, and the item
                // points there. If that fails as well, the page ends with an AppError.
                place_or_fail(raws[k], raws[k].path);
                item["thumbnail_path"] = raws[k].path.string();
            }
        }
    }
    // Places the images that no item took. After this loop none is left unplaced, so TempGuard has
    // nothing to remove.
    for (auto& raw : raws)
        if (!raw.placed) place_or_fail(raw, raw.path);

    Record result = Record::object();
    result["section"] = section;
    // Passed through as the caller gave them; the page's own text is not searched for colorways.
    result["colorways"] = known_colorways;
    result["items"] = std::move(items);
    result["thumbnail_path"] = thumbnail;
    return result;
}

}  // namespace moravel::readers
