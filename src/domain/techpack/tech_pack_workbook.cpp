/*
 * Turns one tech-pack row, its linked samples and the caller's field lists into an Excel workbook
 * of nine sheets. `build_tech_pack_detail_workbook` adds the sheets in tab order and passes each
 * to its own export function. These write from row 1 downwards and set the column widths last.
 * `write_key_value_rows` returns the next free row, which is how several blocks are stacked on one
 * sheet. Lookup, sheet title and file name helpers complete the export.
 */
#include "domain/techpack/tech_pack_workbook.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/techpack/pom_rows.h"
#include "store/tech_pack_merge.h"

#include <algorithm>

namespace moravel::domain::techpack {

namespace {

using docs::Cell;
using docs::Sheet;

// Fills of the POM sheet: purple for header cells, light purple for P/S rows, and green for the
// base size column in both as well as in the value rows.
constexpr const char* POM_PURPLE = "99358C";
constexpr const char* POM_LIGHT_PURPLE = "E6C6E9";
constexpr const char* POM_GREEN = "92D050";

// A missing key, a blank value and a `map` that is no map all give "", so exporters can read
// optional fields without checks.
std::string field(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() ? std::string() : trim(json_text(*it));
}

// Skips entries that are no maps, so the running numbers in the exporters count only rows that are
// really written.
Records map_entries(const Json& row, const char* key) {
    Records out;
    if (!row.is_object() || !row.contains(key) || !row[key].is_array()) return out;
    for (const auto& entry : row[key])
        if (entry.is_object()) out.push_back(entry);
    return out;
}

// Drops blank entries, which suits joined lists. Where the position of a value matters, `texts_of`
// is used instead.
std::vector<std::string> text_list(const Json& row, const char* key) {
    std::vector<std::string> out;
    if (!row.is_object() || !row.contains(key) || !row[key].is_array()) return out;
    for (const auto& entry : row[key]) {
        std::string text = trim(json_text(entry));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

std::size_t code_points(std::string_view text) {
    // In UTF-8 the bytes after a character's first one start with the bits 10. Leaving them out
    // counts characters, so a two-byte letter counts as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Rows and columns count from 1. Returning the cell lets a caller style it in the same expression.
Cell& put(Sheet& sheet, int row, int col, const std::string& text) {
    sheet.set_text(row, col, text);
    return sheet.cell(row, col);
}

// A size of 0 leaves the font size as it is.
void bold(Cell& cell, double size = 0) {
    auto& style = cell.mutable_style();
    style.font.bold = true;
    if (size > 0) style.font.size = size;
}

void fill(Cell& cell, const char* colour) {
    auto& style = cell.mutable_style();
    style.fill.pattern = "solid";
    style.fill.fg_color = colour;
}

void top_wrapped(Cell& cell) {
    auto& style = cell.mutable_style();
    style.alignment.vertical = "top";
    style.alignment.wrap_text = true;
}

void thin_border(Cell& cell) {
    auto& border = cell.mutable_style().border;
    for (auto* side : {&border.left, &border.right, &border.top, &border.bottom}) {
        side->style = "thin";
        side->color = "000000";
    }
}

void header_row(Sheet& sheet, int row, const std::vector<std::string>& titles) {
    for (std::size_t i = 0; i < titles.size(); ++i)
        style_tech_pack_export_header_cell(put(sheet, row, static_cast<int>(i) + 1, titles[i]));
}

void table_rows(Sheet& sheet, int start_row, const std::vector<std::vector<std::string>>& rows) {
    int r = start_row;
    for (const auto& values : rows) {
        for (std::size_t c = 0; c < values.size(); ++c) put(sheet, r, static_cast<int>(c) + 1, values[c]);
        ++r;
    }
}

// Callers raise the number for each entry, including those with a value of their own, so a third
// entry without `sort` shows 3 whatever the first two hold.
std::string numbered(const Record& entry, const char* key, std::size_t number) {
    std::string value = field(entry, key);
    return value.empty() ? std::to_string(number) : value;
}

BomItemTexts default_bom_texts(const Json& item) {
    // Filled by position, so the order here has to follow that of `BomItemTexts`.
    return {field(item, "component"),   field(item, "article_ref"), field(item, "description"),
            field(item, "composition"), field(item, "comments"),    field(item, "position"),
            field(item, "qty_um"),      field(item, "type"),        field(item, "supplier"),
            field(item, "trim_size_um")};
}

std::vector<std::string> padded(std::vector<std::string> values, std::size_t count) {
    // Cuts as well as fills: for a count of 3, two values gain an empty one and five lose the last
    // two. The POM sheet can then index by size column without leaving the range.
    values.resize(count);
    return values;
}

std::vector<std::string> texts_of(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    // Blank values stay in the list, so that the n-th value still belongs to the n-th size header.
    for (const auto& value : list) out.push_back(trim(json_text(value)));
    return out;
}

}  // namespace

std::optional<Record> get_tech_pack_row_by_style_code(const Records& tech_pack_rows, const Json& style_code) {
    // The code is only trimmed, not normalised, so the lookup is an exact match that minds upper
    // and lower case.
    const std::string code = trim(json_text(style_code));
    if (code.empty()) return std::nullopt;
    for (const auto& row : tech_pack_rows)
        if (row.is_object() && trim(json_text(row.value("style_code", Json()))) == code) return row;
    return std::nullopt;
}

const TechPackListRow* get_tech_pack_row_by_style_code(const TechPackRows& tech_pack_rows, const Json& style_code) {
    const std::string code = trim(json_text(style_code));
    if (code.empty()) return nullptr;
    // The result points into `tech_pack_rows` and is valid only as long as that container lives
    // and is not rearranged.
    for (const auto& row : tech_pack_rows)
        if (trim(json_text(row.fields.value("style_code", Json()))) == code) return &row;
    return nullptr;
}

std::string sanitize_excel_sheet_title(std::string_view title) {
    std::string out;
    bool in_run = false;
    for (char c : trim(title)) {
        if (std::string_view("\\/*?:[]").find(c) != std::string_view::npos) {
            if (!in_run) out += '_';
            in_run = true;
        } else {
            out += c;
            in_run = false;
        }
    }
    if (out.empty()) out = "Sheet";
    // Cut to 31 characters, never inside a character.
    std::size_t count = 0, at = 0;
    // Only first bytes of characters are counted, so the loop stops at the start of the 32nd one,
    // and `at` is then the byte length of the first 31.
    for (; at < out.size(); ++at) {
        if ((static_cast<unsigned char>(out[at]) & 0xC0) != 0x80 && ++count > 31) break;
    }
    return out.substr(0, at);
}

void style_tech_pack_export_header_cell(Cell& cell) {
    auto& style = cell.mutable_style();
    style.font.bold = true;
    style.fill.pattern = "solid";
    style.fill.fg_color = "D9D9D9";
    style.alignment.horizontal = "center";
    style.alignment.vertical = "center";
    style.alignment.wrap_text = true;
}

void autosize_worksheet_columns(Sheet& sheet, int minimum_width, int maximum_width) {
    std::map<int, std::size_t> longest;
    int last_col = sheet.last_column();
    for (const auto& [row, cells] : sheet.rows()) {
        for (const auto& [col, cell] : cells) {
            std::size_t width = 0;
            // Lines are measured one by one, because a wrapped cell needs only the width of its
            // longest line: lines of 2 and 6 characters count as 6.
            for (const auto& line : split(docs::cell_value_text(cell, false), '\n'))
                width = std::max(width, code_points(line));
            longest[col] = std::max(longest[col], width);
        }
    }
    for (int col = 1; col <= last_col; ++col) {
        // Two characters of padding. A column without cells gets 0 from the map and so ends at 2,
        // unless the minimum is larger.
        int width = static_cast<int>(longest[col]) + 2;
        // std::clamp requires that its lower bound does not exceed the upper one. The inner max
        // ensures this when a caller passes a maximum below the minimum.
        sheet.columns[col].width = std::clamp(width, minimum_width, std::max(minimum_width, maximum_width));
    }
}

// Returns the first free row: a title and three pairs written from row 1 fill rows 1 to 4 and give
// 5.
int write_key_value_rows(Sheet& sheet, int start_row, const LabelValues& rows, const std::optional<std::string>& title) {
    int r = start_row;
    if (title) bold(put(sheet, r++, 1, *title), 12);
    for (const auto& [label, value] : rows) {
        bold(put(sheet, r, 1, label));
        top_wrapped(put(sheet, r, 2, display_value(value)));
        ++r;
    }
    return r;
}

void export_tech_pack_detail_overview_sheet(Sheet& sheet, const TechPackWorkbookInputs& inputs) {
    const Record& row = inputs.row;
    sheet.name = sanitize_excel_sheet_title("Overview");
    sheet.frozen_rows = 1;
    static const std::pair<const char*, const char*> SUMMARY[] = {
        {"Style Code", "style_code"},         {"Style Name", "style_name"},     {"Season", "season"},
        {"Collection", "collection"},         {"Factory", "factory"},           {"Sample Stage", "sample_stage"},
        {"Production Status", "production_status"}, {"Quality Status", "quality_status"},
        {"Last Updated", "last_updated"}};
    LabelValues summary;
    for (const auto& [label, key] : SUMMARY) summary.emplace_back(label, row.value(key, Json()));
    int r = write_key_value_rows(sheet, 1, summary, "Summary");
    // Passing `r + 1` leaves one blank row between blocks. The summary's title and nine pairs fill
    // rows 1 to 10, so this block starts in row 12.
    r = write_key_value_rows(sheet, r + 1, inputs.product_fields, "Product");
    r = write_key_value_rows(sheet, r + 1, inputs.owner_fields, "Ownership");
    r = write_key_value_rows(sheet, r + 1, inputs.hierarchy_fields, "Hierarchy");
    r += 1;
    for (const auto& [label, key] : {std::pair{"Source Files", "source_files"}, std::pair{"Preview Images", "preview_images"}}) {
        bold(put(sheet, r, 1, label));
        // All entries share one cell, one to a line, and the column width follows the longest of
        // them.
        top_wrapped(put(sheet, r, 2, join(text_list(row, key), "\n")));
        r += 2;
    }
    autosize_worksheet_columns(sheet);
}

void export_tech_pack_detail_bom_sheet(Sheet& sheet, const TechPackWorkbookInputs& inputs) {
    sheet.name = sanitize_excel_sheet_title("BOM");
    header_row(sheet, 1, {"Section", "Item #", "Component", "Article", "Description", "Composition", "Position", "Qty",
                          "Type", "Supplier", "Trim Size", "Comments", "Colorways"});
    // The values pushed below must keep the order of the titles above, as nothing else links the
    // two.
    std::vector<std::vector<std::string>> rows;
    for (const auto& section : map_entries(inputs.row, "bom_data")) {
        std::string name = field(section, "section");
        if (name.empty()) name = "Section";
        // Colorways belong to the section and are repeated on each of its item rows. A section
        // without items leaves no row, so its colorways do not appear.
        std::string colorways = join(text_list(section, "colorways"), " | ");
        // Item numbers start again at 1 in each section.
        std::size_t number = 0;
        for (const auto& item : map_entries(section, "items")) {
            // The caller's function, when set, decides the texts and receives the section name
            // with its fallback applied. Otherwise the item's own fields are used.
            BomItemTexts texts = inputs.bom_item_texts ? inputs.bom_item_texts(name, item) : default_bom_texts(item);
            rows.push_back({name, std::to_string(++number), texts.component, texts.article, texts.description,
                            texts.composition, texts.position, texts.qty, texts.type, texts.supplier, texts.trim_size,
                            texts.comments, colorways});
        }
    }
    table_rows(sheet, 2, rows);
    autosize_worksheet_columns(sheet);
}

void export_tech_pack_detail_constructions_sheet(Sheet& sheet, const Record& row) {
    sheet.name = sanitize_excel_sheet_title("Constructions");
    header_row(sheet, 1, {"Sort", "Code", "Type", "Construction Element", "Style Specific Placement",
                          "Construction Details", "Construction Details 2", "Comments", "Ref. Image"});
    std::vector<std::vector<std::string>> rows;
    std::size_t number = 0;
    // Each row lists its values in the order of the header titles above, starting with the entry's
    // own sort value or its running number.
    for (const auto& entry : map_entries(row, "construction_data"))
        rows.push_back({numbered(entry, "sort", ++number), field(entry, "code"), field(entry, "type"),
                        field(entry, "construction_element"), field(entry, "style_specific_placement"),
                        field(entry, "details"), field(entry, "details_2"), field(entry, "comments"),
                        field(entry, "ref_image")});
    table_rows(sheet, 2, rows);
    autosize_worksheet_columns(sheet);
}

void export_tech_pack_detail_instructions_sheet(Sheet& sheet, const Record& row) {
    sheet.name = sanitize_excel_sheet_title("Instructions");
    LabelValues intents;
    std::size_t number = 0;
    for (const auto& entry : map_entries(row, "design_intent_data"))
        intents.emplace_back("Design Intent " + std::to_string(++number), field(entry, "details"));
    // The title is written even without any intents. The next block then starts in row 3, with row
    // 2 blank.
    int r = write_key_value_rows(sheet, 1, intents, "Design Intents") + 1;
    Records attachments = map_entries(row, "attachments_data");
    // Without attachments the whole block is left out, its title included, and the notes move up
    // to this row.
    if (!attachments.empty()) {
        bold(put(sheet, r++, 1, "Attachments"), 12);
        header_row(sheet, r++, {"Page", "Title"});
        for (const auto& attachment : attachments) {
            put(sheet, r, 1, field(attachment, "page_number"));
            put(sheet, r, 2, field(attachment, "title"));
            ++r;
        }
        ++r;
    }
    write_key_value_rows(sheet, r, {{"Instructions Notes", row.value("instructions_notes", Json())}});
    autosize_worksheet_columns(sheet);
}

void export_tech_pack_detail_stitching_sheet(Sheet& sheet, const Record& row) {
    sheet.name = sanitize_excel_sheet_title("Stitching");
    header_row(sheet, 1, {"Sort", "Standard Code", "Standards", "Standard Name", "Description", "Comment", "Ref. Image"});
    std::vector<std::vector<std::string>> rows;
    std::size_t number = 0;
    // Numbered like the constructions, and again tied to the header titles only by the order of
    // the values.
    for (const auto& entry : map_entries(row, "stitching_data"))
        rows.push_back({numbered(entry, "sort", ++number), field(entry, "standard_code"), field(entry, "standards"),
                        field(entry, "standard_name"), field(entry, "description"), field(entry, "comment"),
                        field(entry, "ref_image")});
    table_rows(sheet, 2, rows);
    autosize_worksheet_columns(sheet);
}

void export_tech_pack_detail_pom_sheet(Sheet& sheet, const Record& row, const Record& translations) {
    sheet.name = sanitize_excel_sheet_title("POM");
    bold(put(sheet, 1, 1, "Style No: " + field(row, "style_code")));
    bold(put(sheet, 2, 1, "Style Name: " + field(row, "style_name")));
    // The style lines take rows 1 and 2, and row 3 stays blank above the first model.
    int r = 4;
    int last_col = 7;
    for (Record model : map_entries(row, "pom_data")) {
        std::vector<std::string> headers = pom_model_size_headers(model);
        const PomRows rows = extract_tech_pack_pom_rows(model);
        // Rows without any headers get "Size 1", "Size 2" and so on, up to the longest row.
        // Without these names the count would be 0 and `padded` would cut every size value.
        if (headers.empty() && !rows.empty()) {
            std::size_t widest = 0;
            for (const auto& pom : rows) widest = std::max(widest, pom["size_values"].size());
            for (std::size_t n = 1; n <= widest; ++n) headers.push_back("Size " + std::to_string(n));
        }
        const std::size_t count = headers.size();
        // The base size is the first header equal to the grading model, ignoring case. With no
        // grading model or no match, `base` stays empty and no column turns green.
        std::string grading = to_upper_text(field(model, "grading_model"));
        std::optional<std::size_t> base;
        for (std::size_t k = 0; k < count && !grading.empty(); ++k)
            if (to_upper_text(headers[k]) == grading) {
                base = k;
                break;
            }
        // Seven fixed columns come before the sizes, so size k, counted from 0, sits in column 8 +
        // k. Four sizes give a width of 11, and a base at k = 2 marks column 10.
        const int width = 7 + static_cast<int>(count);
        last_col = std::max(last_col, width);
        const int first_row = r;
        std::vector<std::string> titles = {"QA", "P/S", "POM Code", "Description", "Translate", "Tol (-)", "Tol (+)"};
        titles.insert(titles.end(), headers.begin(), headers.end());
        for (int c = 1; c <= width; ++c) {
            Cell& cell = put(sheet, r, c, titles[static_cast<std::size_t>(c - 1)]);
            bool is_base = base && c == 8 + static_cast<int>(*base);
            fill(cell, is_base ? POM_GREEN : POM_PURPLE);
            bold(cell);
            cell.mutable_style().font.color = is_base ? "000000" : "FFFFFF";
        }
        ++r;
        for (const auto& pom : rows) {
            // P/S values get a row of their own directly above the measurement they belong to, and
            // only when there are some.
            if (!pom["ps_values"].empty()) {
                std::vector<std::string> ps = padded(texts_of(pom["ps_values"]), count);
                for (int c = 1; c <= width; ++c) {
                    std::string text = c == 2 ? "P/S" : c >= 8 ? ps[static_cast<std::size_t>(c - 8)] : "";
                    Cell& cell = put(sheet, r, c, text);
                    if (c == 2) bold(cell);
                    fill(cell, base && c == 8 + static_cast<int>(*base) ? POM_GREEN : POM_LIGHT_PURPLE);
                }
                ++r;
            }
            std::vector<std::string> sizes = padded(texts_of(pom["size_values"]), count);
            // `translations` is keyed by the normalised description, so whoever fills that map has
            // to use the same function.
            std::string key = store::normalize_tech_pack_pom_translation_key(pom["description"]);
            std::string vi;
            // The key is checked first because reading a missing key from a constant JSON map is
            // undefined. A description without a translation leaves its cell blank.
            if (!key.empty() && translations.is_object() && translations.contains(key))
                vi = field(translations[key], "vi");
            std::vector<std::string> values = {"", "", field(pom, "code"), field(pom, "description"), vi,
                                               field(pom, "tol_minus"), field(pom, "tol_plus")};
            values.insert(values.end(), sizes.begin(), sizes.end());
            for (int c = 1; c <= width; ++c) {
                Cell& cell = put(sheet, r, c, values[static_cast<std::size_t>(c - 1)]);
                if (base && c == 8 + static_cast<int>(*base)) fill(cell, POM_GREEN);
            }
            ++r;
        }
        // Drawn once the model is complete, when `first_row` up to `r - 1` spans its header and
        // all its rows, P/S rows included.
        for (int tr = first_row; tr < r; ++tr)
            for (int c = 1; c <= width; ++c) thin_border(sheet.cell(tr, c));
        // `r` is already the next free row, so this leaves two blank rows before the next model.
        r += 2;
    }
    // Sets only the vertical alignment and wrapping, so the fonts, fills and borders given above
    // remain.
    for (auto& [row_number, cells] : sheet.rows())
        for (auto& [col, cell] : cells) top_wrapped(cell);
    // Fixed widths, because autosizing would stretch the narrow first column to fit the style name
    // line written there.
    const double widths[] = {6, 6, 12, 42, 34, 8, 8};
    for (int c = 1; c <= 7; ++c) sheet.columns[c].width = widths[c - 1];
    // `last_col` holds the width of the widest model, so the size columns of every model are
    // covered.
    for (int c = 8; c <= std::max(last_col, sheet.last_column()); ++c) sheet.columns[c].width = 10;
}

void export_tech_pack_detail_samples_sheet(Sheet& sheet, const Records& samples) {
    sheet.name = sanitize_excel_sheet_title("Samples");
    const std::vector<std::string> titles = {"Create Time", "Request #",   "MR P.I.C", "Pattern P.I.C",
                                             "Sewer P.I.C", "IE P.I.C",    "Sample type", "Color",
                                             "Size",        "Quantity",    "Finishing Date", "Buyer Comment Date"};
    // Runs parallel to `titles`: both hold twelve entries, and a column added to one needs its
    // partner at the same place in the other.
    static const char* KEYS[] = {"created_at", "request_number", "mr_pic", "pattern_pic", "sewer_pic", "ie_pic",
                                 "sample_type", "color", "size", "quantity", "finishing_date", "buyer_comment_date"};
    for (std::size_t c = 0; c < titles.size(); ++c) {
        Cell& cell = put(sheet, 1, static_cast<int>(c) + 1, titles[c]);
        bold(cell);
        fill(cell, "D9E2F3");
    }
    int r = 2;
    for (const auto& sample : samples) {
        if (!sample.is_object()) continue;
        for (std::size_t c = 0; c < std::size(KEYS); ++c)
            put(sheet, r, static_cast<int>(c) + 1, display_value(sample.value(KEYS[c], Json())));
        ++r;
    }
    // The row still being 2 means that nothing was written, either because the list was empty or
    // because none of its entries was a map.
    if (r == 2) put(sheet, 2, 1, "No linked sample records were found for this style.");
    for (auto& [row_number, cells] : sheet.rows())
        for (auto& [col, cell] : cells) top_wrapped(cell);
    // Widths stay between 12 and 32. The notice for a style without samples is longer than that
    // and relies on the wrapping set above.
    autosize_worksheet_columns(sheet, 12, 32);
}

void export_tech_pack_detail_events_sheet(Sheet& sheet, const Record& row) {
    sheet.name = sanitize_excel_sheet_title("Events");
    write_key_value_rows(sheet, 1, {{"Event Notes", row.value("events_notes", Json())},
                                    {"Last Updated", row.value("last_updated", Json())}});
    autosize_worksheet_columns(sheet);
}

void export_tech_pack_detail_more_sheet(Sheet& sheet, const Record& row) {
    sheet.name = sanitize_excel_sheet_title("More");
    write_key_value_rows(sheet, 1, {{"Production Status", row.value("production_status", Json())},
                                    {"Quality Status", row.value("quality_status", Json())},
                                    {"Overview Notes", row.value("overview_notes", Json())}});
    autosize_worksheet_columns(sheet);
}

docs::Workbook build_tech_pack_detail_workbook(const TechPackWorkbookInputs& inputs) {
    docs::Workbook book;
    const Record& row = inputs.row.is_object() ? inputs.row : Record::object();
    // Each sheet is filled before the next one is added, so no reference from add_sheet() is used
    // after a later call.
    export_tech_pack_detail_overview_sheet(book.add_sheet("Overview"), inputs);
    export_tech_pack_detail_bom_sheet(book.add_sheet("BOM"), inputs);
    export_tech_pack_detail_constructions_sheet(book.add_sheet("Constructions"), row);
    export_tech_pack_detail_instructions_sheet(book.add_sheet("Instructions"), row);
    export_tech_pack_detail_stitching_sheet(book.add_sheet("Stitching"), row);
    export_tech_pack_detail_pom_sheet(book.add_sheet("POM"), row, inputs.pom_translations);
    export_tech_pack_detail_samples_sheet(book.add_sheet("Samples"), inputs.linked_samples);
    export_tech_pack_detail_events_sheet(book.add_sheet("Events"), row);
    export_tech_pack_detail_more_sheet(book.add_sheet("More"), row);
    return book;
}

void write_tech_pack_detail_workbook(const TechPackWorkbookInputs& inputs, const std::filesystem::path& path) {
    docs::write_xlsx(build_tech_pack_detail_workbook(inputs), path);
}

std::string tech_pack_detail_file_name(const Json& style_code, std::chrono::system_clock::time_point now) {
    std::string safe;
    bool has_alnum = false;
    for (char c : trim(json_text(style_code))) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Keeps only ASCII letters, digits, "-" and "_", which drops path separators and spaces:
        // "AB 12/3" becomes "AB123".
        if (alnum || c == '-' || c == '_') safe += c;
        has_alnum = has_alnum || alnum;
    }
    // A code such as "--" has no letter or digit and would make a meaningless name, so the fixed
    // one replaces it.
    if (!has_alnum) safe = "tech_pack";
    // The time stops at the minute, so two exports of one style within the same minute get the
    // same name.
    return safe + "_detail_" + format_local_time(now, "%Y%m%d%H%M") + ".xlsx";
}

}  // namespace moravel::domain::techpack
