/*
 * Fills an Excel costing form from a form record, with the costing side in columns A to E and the
 * actual side in G to K, and can also build an empty template in the same layout.
 * build_costing_form_file reads a template, passes it to fill_costing_form_workbook and writes the
 * result to the target. Entered figures go in as values, while costs, totals, FOB, DDP and balance
 * go in as formulas that refer to those cells. The template builder and the fill share fixed row
 * numbers, so a layout change must be made in both. The remaining functions derive an encoded
 * template URL, a cache file name and an output file name.
 */
#include "domain/costing/form_workbook.h"

#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"
#include "domain/costing/form_assets.h"
#include "domain/costing/form_record.h"
#include "domain/orders/report_workbook.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace moravel::domain::costing {

namespace fs = std::filesystem;
using docs::CellStyle;
using docs::Sheet;

namespace {

// Extent of the clean template before extra rows go in. Row 54 is one below the DDP row 53, which
// is also where the balance column ends when no labour or logistics rows are added.
constexpr int FORM_LAST_ROW = 54;
constexpr int FORM_LAST_COL = 14;  // N

// Takes one upper-case letter and counts from 1: 'A' gives 1, 'N' gives 14. Two-letter columns are
// out of reach here and in row_ref.
int col_of(char letter) { return letter - 'A' + 1; }

std::string form_text(const Json& record, const char* key) { return trim(json_text(record.value(key, Json()))); }

std::string row_ref(char col, int row) { return std::string(1, col) + std::to_string(row); }

bool is_http_address(std::string_view text) {
    std::string lower = to_lower_ascii(trim(std::string(text)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Percent-encodes every byte except letters, digits and `keep`.
std::string percent_encoded(std::string_view text, std::string_view keep) {
    std::string out;
    // The unsigned type matters twice: std::isalnum must not get a negative value, and "%02X" must
    // print a byte above 7F as two digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two hex digits and the closing zero: a space becomes
            // "%20".
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

struct UrlParts {
    std::string head;  // scheme://host
    std::string path;
    std::string query;     // without "?"
    std::string fragment;  // without "#"
    bool has_query = false;
    bool has_fragment = false;
};

// Gives nothing for text that is not an http or https address. The parts are slices of the trimmed
// text and are not encoded yet.
std::optional<UrlParts> split_template_url(std::string_view address) {
    std::string text = trim(std::string(address));
    if (!is_http_address(text)) return std::nullopt;
    const std::size_t scheme_end = text.find("://");
    std::size_t host_end = text.find_first_of("/?#", scheme_end + 3);
    UrlParts parts;
    parts.head = text.substr(0, host_end);
    if (host_end == std::string::npos) return parts;
    std::string rest = text.substr(host_end);
    // The fragment is cut off before the query is looked for, because a "?" after the "#" belongs
    // to the fragment: "/a#b?c" has the fragment "b?c" and no query.
    std::size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        parts.fragment = rest.substr(hash + 1);
        parts.has_fragment = true;
        rest.resize(hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string::npos) {
        parts.query = rest.substr(question + 1);
        parts.has_query = true;
        rest.resize(question);
    }
    parts.path = rest;
    return parts;
}

// ---- the clean template

void set_bold_text(Sheet& sheet, const char* ref, const char* text) {
    docs::Cell& cell = sheet.cell(ref);
    cell.value = std::string(text);
    cell.mutable_style().font.bold = true;
}

void set_label(Sheet& sheet, const char* ref, const char* text) { sheet.cell(ref).value = std::string(text); }

// ---- filling

double form_number(const Json& value) { return _costing_safe_float(value); }

// A number cell, or an empty one when the text is empty.
void put_number_or_empty(Sheet& sheet, int row, int col, const Json& value) {
    // The formula goes first, so a template formula can't stay behind in a cell that should hold a
    // plain number. Empty text leaves the cell blank instead of showing 0.
    docs::Cell& cell = sheet.cell(row, col);
    cell.formula.clear();
    if (trim(json_text(value)).empty()) cell.value = std::monostate{};
    else sheet.set_number(row, col, form_number(value));
}

// Empty text blanks the cell, formatted runs included, but leaves its style alone. This is how old
// template text disappears when the form has no value for it.
void put_text(Sheet& sheet, int row, int col, const std::string& text) {
    if (text.empty()) {
        docs::Cell& cell = sheet.cell(row, col);
        cell.formula.clear();
        cell.rich.clear();
        cell.value = std::monostate{};
        return;
    }
    sheet.set_text(row, col, text);
    sheet.cell(row, col).formula.clear();
}

// The cell's own style is copied only when its format changes: cells of one
// template row share one style.
void set_number_format(docs::Cell& cell, const char* format) {
    if (cell.style().number_format != format) cell.mutable_style().number_format = format;
}

// Without a `format` the cell keeps the number format it already has; the totals, FOB and DDP rely
// on this and take theirs from the template.
void put_formula(Sheet& sheet, int row, int col, const std::string& formula, const char* format = nullptr) {
    sheet.set_formula(row, col, formula);
    if (format) set_number_format(sheet.cell(row, col), format);
}

void clear_block(Sheet& sheet, int first_row, int last_row, int first_col, int last_col) {
    for (int row = first_row; row <= last_row; ++row)
        for (int col = first_col; col <= last_col; ++col) {
            // Looks the cell up first because sheet.cell creates a missing one; clearing should
            // not add cells to the sheet. Styles stay, so the emptied rows keep their borders.
            if (!sheet.find(row, col)) continue;
            docs::Cell& cell = sheet.cell(row, col);
            cell.value = std::monostate{};
            cell.formula.clear();
            cell.rich.clear();
        }
}

// Gives an empty list when the key is missing or is not an array. Entries that are not objects are
// dropped here, so the row counts worked out from this list match the rows written later and leave
// no gaps.
std::vector<Json> lines_of(const Record& form, const char* key) {
    std::vector<Json> out;
    auto it = form.find(key);
    if (it == form.end() || !it->is_array()) return out;
    for (const Json& line : *it)
        if (line.is_object()) out.push_back(line);
    return out;
}

// Writes a five-column block: name, consumption, loss, price and cost. The whole block is cleared
// first, so rows past the last line end up empty even if the template had sample data there. At
// most `rows` lines are written, because the block's total sits right below it.
void write_lines(Sheet& sheet, const std::vector<Json>& lines, int first_row, int rows, char first_col) {
    const int c0 = col_of(first_col);
    clear_block(sheet, first_row, first_row + rows - 1, c0, c0 + 4);
    for (int i = 0; i < rows && i < static_cast<int>(lines.size()); ++i) {
        const Json& line = lines[static_cast<std::size_t>(i)];
        const int row = first_row + i;
        std::string name = form_text(line, "name");
        // A line without a name is shown by its item code.
        if (name.empty()) name = form_text(line, "item_code");
        put_text(sheet, row, c0, name);
        put_number_or_empty(sheet, row, c0 + 1, line.value("consumption", Json()));
        docs::Cell& loss = sheet.cell(row, c0 + 2);
        loss.formula.clear();
        // The loss goes through the percent routine, not the plain number one, because the cost
        // formula adds it to 1 and so works with a fraction.
        if (form_text(line, "loss_percent").empty()) loss.value = std::monostate{};
        else sheet.set_number(row, c0 + 2, _costing_percent_float(line.value("loss_percent", Json())));
        set_number_format(sheet.cell(row, c0 + 2), COSTING_PERCENT_FORMAT);
        put_number_or_empty(sheet, row, c0 + 3, line.value("price", Json()));
        set_number_format(sheet.cell(row, c0 + 3), COSTING_MONEY_FORMAT);
        const char a = static_cast<char>(first_col + 1), b = static_cast<char>(first_col + 2),
                   c = static_cast<char>(first_col + 3);
        // The cost is worked out by the sheet, not copied from the line's own cost field. In row
        // 22 of the costing side the formula is "=B22*(1+C22)*D22": consumption 2, loss 0.05 and
        // price 10 give 21.
        put_formula(sheet, row, c0 + 4,
                    "=" + row_ref(a, row) + "*(1+" + row_ref(b, row) + ")*" + row_ref(c, row), COSTING_MONEY_FORMAT);
    }
}

// Writes a block of name, value, unit, note and cost. `value_key` picks the costing or the actual
// figure of the same line, so both sides list the same names in the same rows. `base_ref` is the
// cell that a percentage is taken of.
void write_charge_lines(Sheet& sheet, const std::vector<Json>& lines, int first_row, int rows, char first_col,
                        const char* value_key, const std::string& base_ref) {
    const int c0 = col_of(first_col);
    clear_block(sheet, first_row, first_row + rows - 1, c0, c0 + 4);
    const char value_col = static_cast<char>(first_col + 1), unit_col = static_cast<char>(first_col + 2);
    for (int i = 0; i < rows && i < static_cast<int>(lines.size()); ++i) {
        const Json& line = lines[static_cast<std::size_t>(i)];
        const int row = first_row + i;
        put_text(sheet, row, c0, form_text(line, "name"));
        put_number_or_empty(sheet, row, c0 + 1, line.value(value_key, Json()));
        // Upper case gives the unit column one spelling, such as "USD" for "usd".
        put_text(sheet, row, c0 + 2, to_upper_ascii(form_text(line, "unit")));
        put_text(sheet, row, c0 + 3, form_text(line, "note"));
        const std::string value = row_ref(value_col, row);
        // Only the unit "%" uses the base; with any other unit the cost is the value itself. A
        // value of 5 with "%" and a base of 20 gives 1, while 5 with "USD" gives 5.
        put_formula(sheet, row, c0 + 4,
                    "=IF(" + row_ref(unit_col, row) + "=\"%\"," + base_ref + "*" + value + "/100," + value + ")");
    }
}

// Inserts `count` rows before `row`, each styled as the row above the insertion.
void insert_styled_rows(Sheet& sheet, int row, int count) {
    if (count <= 0) return;
    sheet.insert_rows(row, count);
    // The model row lies above the insertion point, so its number is still right after the insert.
    const int model = row - 1;
    std::optional<double> height;
    if (auto it = sheet.row_info.find(model); it != sheet.row_info.end()) height = it->second.height;
    // One empty cell per column carrying the model row's style; the new cells
    // are copies of it and share that style.
    std::vector<std::pair<int, docs::Cell>> blanks;
    for (int col = 1; col <= FORM_LAST_COL; ++col)
        if (const docs::Cell* source = sheet.find(model, col); source && source->has_style()) {
            // Only the style should be carried over, so text, formula, link and comment are
            // stripped from the copy. Otherwise each new row would repeat the content of the row
            // above it.
            docs::Cell blank = *source;
            blank.value = std::monostate{};
            blank.formula.clear();
            blank.rich.clear();
            blank.hyperlink.clear();
            blank.comment.clear();
            blanks.emplace_back(col, std::move(blank));
        }
    for (int r = row; r < row + count; ++r) {
        if (height) sheet.row_info[r].height = height;
        for (const auto& [col, blank] : blanks) sheet.cell(r, col) = blank;
    }
}

}  // namespace

fs::path costing_form_asset_dir() { return runtime_paths().data_dir / "costing_form_assets"; }

// Builds the empty form in memory. The labels and row numbers must agree with
// fill_costing_form_workbook, which finds its cells by position and never searches for a label.
docs::Workbook build_clean_costing_form_template_workbook() {
    docs::Workbook wb;
    Sheet& sheet = wb.add_sheet(COSTING_FORM_SHEET_TITLE);
    const std::array<double, 14> widths = {20.625, 9.625, 9.625, 9.625, 13.0, 0.875, 20.625,
                                           9.625,  9.625, 9.625, 13.0,  0.875, 41.25, 4.625};
    for (int col = 1; col <= FORM_LAST_COL; ++col) sheet.columns[col].width = widths[static_cast<std::size_t>(col - 1)];
    for (int row = 1; row <= FORM_LAST_ROW; ++row) sheet.row_info[row].height = 15.95;
    for (auto [row, height] : std::initializer_list<std::pair<int, double>>{
             {1, 12.95}, {15, 20.1}, {16, 6.0}, {17, 36.0}, {20, 4.5}, {29, 4.5}, {40, 6.0}, {46, 6.0}, {51, 5.1}})
        sheet.row_info[row].height = height;
    // Excel shows only the top-left cell of a merged range, so the fill addresses C4, C8 and M2
    // for the ranges that begin there.
    for (const char* range : {"A1:E1",   "G1:K1",   "M2:M19",  "C4:E7",   "C8:E8",   "B11:E14", "J4:K4",   "J5:K5",
                              "J6:K6",   "J7:K7",   "J8:K8",   "J9:K9",   "J10:K10", "J11:K11", "J12:K12", "J13:K13",
                              "G14:K14", "B17:E17", "B18:E18", "H17:K17", "H18:K18", "A15:E15", "G15:K15"})
        sheet.merges.push_back(*docs::parse_range(range));

    set_label(sheet, "A1", "COSTING");
    set_label(sheet, "G1", "ACTUAL");
    set_bold_text(sheet, "M2", "PHOTO");
    for (const char* ref : {"A2", "G2"}) set_bold_text(sheet, ref, "STYLE NO:");
    for (const char* ref : {"C2", "I2"}) set_bold_text(sheet, ref, "SEASON:");
    for (const char* ref : {"E2", "K2"}) set_bold_text(sheet, ref, "SEASON YEAR:");
    for (const char* ref : {"A3", "G3"}) set_bold_text(sheet, ref, "Q'TY:");
    set_bold_text(sheet, "C3", "Offer Date:");
    set_bold_text(sheet, "I3", "ConfirmDate:");
    set_bold_text(sheet, "J4", "Remark");
    set_label(sheet, "A4", "Included 5%");
    set_label(sheet, "A5", "Included 10%");
    set_label(sheet, "A6", "Included 15%");
    set_label(sheet, "A7", "Included 20%");
    set_label(sheet, "A8", "Buyer confirm");
    set_label(sheet, "A9", "Buyer target (calculated)");
    set_label(sheet, "A11", "Approved by:");
    set_label(sheet, "A13", "Approved date:");
    set_label(sheet, "A15", "COSTING");
    set_label(sheet, "G15", "ACTUAL");
    // Both halves carry the same labels, six columns apart. `at` counts from the first column of
    // the half: at(2, 19) is C19 on the costing side and I19 on the actual side.
    for (char side : {'A', 'G'}) {
        auto at = [side](int offset, int row) { return std::string(1, static_cast<char>(side + offset)) + std::to_string(row); };
        set_label(sheet, at(0, 17).c_str(), "Fabric");
        set_label(sheet, at(0, 18).c_str(), "Supplier");
        set_label(sheet, at(0, 19).c_str(), "Width");
        set_label(sheet, at(2, 19).c_str(), "Weight");
        const char* fabric_heads[] = {"Fabric", "Cons", "Lost %", "Price", "Cost"};
        const char* trim_heads[] = {"Trim", "Cons", "Lost %", "Price", "Cost"};
        for (int i = 0; i < 5; ++i) {
            set_label(sheet, at(i, 21).c_str(), fabric_heads[i]);
            set_label(sheet, at(i, 30).c_str(), trim_heads[i]);
        }
        // The total rows directly follow their blocks: fabric 22 to 27, trims 31 to 38, labour 41
        // to 44, logistics 47 to 49. The four labour and three logistics rows are the counts the
        // fill subtracts before it adds rows.
        for (int row : {28, 39, 45, 50}) set_label(sheet, at(0, row).c_str(), "Total");
        const char* labour[] = {"Sewing Labor", "Printing", "Washing", "Transfer"};
        for (int i = 0; i < 4; ++i) set_label(sheet, at(0, 41 + i).c_str(), labour[i]);
        const char* logistics[] = {"Duty Rate", "Exim", "LA warehouse"};
        for (int i = 0; i < 3; ++i) set_label(sheet, at(0, 47 + i).c_str(), logistics[i]);
        set_label(sheet, at(3, 52).c_str(), "FOB");
        set_label(sheet, at(3, 53).c_str(), "DDP");
    }
    set_label(sheet, "M21", "Balance");
    set_label(sheet, "M30", "Trim");
    set_label(sheet, "M41", "Labor cost");
    set_label(sheet, "M47", "EXIM");

    // Styles last, over every cell of the form; bold labels stay bold.
    docs::BorderSide thin{"thin", "808080"};
    docs::Font bold_font;
    bold_font.bold = true;
    for (int row = 1; row <= FORM_LAST_ROW; ++row)
        for (int col = 1; col <= FORM_LAST_COL; ++col) {
            // Every cell in the grid gets a style, even a blank one. insert_styled_rows copies
            // only cells that have a style, so added rows get their borders from this pass.
            CellStyle& style = sheet.cell(row, col).mutable_style();
            style.border.left = style.border.right = style.border.top = style.border.bottom = thin;
            style.alignment.horizontal = (row == 1 || row == 15) ? "center" : "left";
            style.alignment.vertical = "center";
            style.alignment.wrap_text = true;
            if (row == 21 || row == 30) style.fill = docs::Fill{"solid", "D9D9D9", ""};
            if (row == 15) style.font = bold_font;
            // Covers the cost, balance and loss columns from the fabric heading down. Total, FOB
            // and DDP formulas are written without a format of their own and show as money because
            // of this.
            if (row >= 21) {
                if (col == col_of('E') || col == col_of('K') || col == col_of('M')) style.number_format = COSTING_MONEY_FORMAT;
                if (col == col_of('C') || col == col_of('I')) style.number_format = COSTING_PERCENT_FORMAT;
            }
        }
    return wb;
}

fs::path build_clean_costing_form_template(const fs::path& target) {
    docs::write_xlsx(build_clean_costing_form_template_workbook(), target);
    return target;
}

// Gives an empty string for anything but an http or https address. Scheme and host are passed
// through as they are; "=", "&" and "?" stay readable only in the query and the fragment, where
// they separate values.
std::string encode_costing_template_url(std::string_view address) {
    auto parts = split_template_url(address);
    if (!parts) return {};
    std::string out = parts->head + percent_encoded(parts->path, "_.-~/:@");
    if (parts->has_query) out += "?" + percent_encoded(parts->query, "_.-~/:@=&?");
    if (parts->has_fragment) out += "#" + percent_encoded(parts->fragment, "_.-~/:@=&?");
    return out;
}

std::string costing_template_cache_name(std::string_view address, std::string_view fallback) {
    const std::string text = trim(std::string(address));
    std::string ext;
    if (auto parts = split_template_url(text)) {
        const std::string last = parts->path.substr(parts->path.find_last_of('/') == std::string::npos
                                                        ? 0
                                                        : parts->path.find_last_of('/') + 1);
        const std::size_t dot = last.find_last_of('.');
        // A name that ends in a dot has no extension and gets the fallback.
        if (dot != std::string::npos && dot + 1 < last.size()) ext = last.substr(dot);
    }
    // The extension becomes part of a file name: only plain characters.
    bool plain = !ext.empty() && ext.size() <= 10;
    // Skips the leading dot, which would fail the test. The empty case needs its own start,
    // because substr(1) on an empty string throws.
    for (char c : ext.substr(ext.empty() ? 0 : 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) plain = false;
    return sha1_hex(text) + (plain ? ext : std::string(fallback));
}

// Expects a workbook in the template's original layout and changes it in place. Run it once per
// loaded template: a second run would insert the extra rows again and add a second picture.
void fill_costing_form_workbook(docs::Workbook& workbook, const Record& form, const CostingPhotoResolver& photo) {
    if (workbook.sheets.empty()) throw docs::WorkbookError("The costing form template has no sheet.");
    // An active sheet index outside the list falls back to the first sheet.
    const int active = workbook.active_sheet >= 0 && workbook.active_sheet < static_cast<int>(workbook.sheets.size())
                           ? workbook.active_sheet
                           : 0;
    Sheet& sheet = workbook.sheets[static_cast<std::size_t>(active)];

    // 1. Header.
    const std::string style = form_text(form, "style_code");
    for (char col : {'B', 'H'}) put_text(sheet, 2, col_of(col), style);
    for (char col : {'C', 'I'}) put_text(sheet, 2, col_of(col), "SEASON:");
    for (char col : {'D', 'J'}) put_text(sheet, 2, col_of(col), form_text(form, "season"));
    for (char col : {'E', 'K'}) put_text(sheet, 2, col_of(col), "SEASON YEAR:");
    for (char col : {'F', 'L'}) put_text(sheet, 2, col_of(col), form_text(form, "season_year"));
    for (char col : {'B', 'H'}) put_number_or_empty(sheet, 3, col_of(col), form.value("qty", Json()));
    put_text(sheet, 3, col_of('D'), form_text(form, "offer_date"));
    put_text(sheet, 3, col_of('J'), form_text(form, "confirm_date"));
    put_number_or_empty(sheet, 8, col_of('B'), form.value("buyer_confirm", Json()));
    put_number_or_empty(sheet, 9, col_of('B'), form.value("buyer_target", Json()));
    put_text(sheet, 12, col_of('A'), form_text(form, "approved_by"));
    put_text(sheet, 14, col_of('A'), form_text(form, "approved_date"));
    put_text(sheet, 4, col_of('C'), "");

    // 2. Photo at M2, fixed size; a picture that cannot be placed leaves "PHOTO".
    const std::string image = form_text(form, "image_path");
    // With no image path or no resolver, M2 is left as the template has it; the word "PHOTO" is
    // written only after a picture was asked for and could not be made.
    if (!image.empty() && photo) {
        std::optional<orders::ScaledPicture> picture;
        if (auto file = photo(image))
            picture = orders::scaled_report_picture(*file, COSTING_PHOTO_WIDTH, COSTING_PHOTO_HEIGHT);
        if (picture) {
            docs::Image placed;
            placed.data = std::move(picture->png);
            placed.extension = "png";
            placed.anchor = {2, col_of('M')};
            placed.width = COSTING_PHOTO_WIDTH;
            placed.height = COSTING_PHOTO_HEIGHT;
            placed.description = "PHOTO";
            sheet.images.push_back(std::move(placed));
        } else {
            put_text(sheet, 2, col_of('M'), "PHOTO");
        }
    }

    // 3. Material blocks, 4. their totals.
    std::vector<Json> fabric, trims, actual_fabric, actual_trims;
    // The type is compared without regard to case. Whatever is not "fabric", including an empty
    // type, goes to the trim block, so no line is lost in the split.
    for (const Json& line : lines_of(form, "material_lines"))
        (to_lower_ascii(form_text(line, "type")) == "fabric" ? fabric : trims).push_back(line);
    for (const Json& line : lines_of(form, "actual_lines"))
        (to_lower_ascii(form_text(line, "type")) == "fabric" ? actual_fabric : actual_trims).push_back(line);
    write_lines(sheet, fabric, 22, 6, 'A');
    write_lines(sheet, trims, 31, 8, 'A');
    write_lines(sheet, actual_fabric, 22, 6, 'G');
    write_lines(sheet, actual_trims, 31, 8, 'G');
    put_formula(sheet, 28, col_of('E'), "=SUM(E22:E27)");
    put_formula(sheet, 28, col_of('K'), "=SUM(K22:K27)");
    put_formula(sheet, 39, col_of('E'), "=SUM(E31:E38)");
    put_formula(sheet, 39, col_of('K'), "=SUM(K31:K38)");

    // 5. Labour: extra rows go in before the total, all at once.
    const std::vector<Json> labour = lines_of(form, "labour_lines");
    // The template has room for four labour lines, so six lines give x = 2. With fewer than four
    // nothing is inserted, and the spare rows are cleared later.
    const int x = std::max(0, static_cast<int>(labour.size()) - 4);
    insert_styled_rows(sheet, 45, x);
    // T is the labour total row and L the first logistics row, both moved down by the rows just
    // added. With x = 2 they are 47 and 49.
    const int T = 45 + x;
    const int L = 47 + x;
    // 6. Logistics, likewise.
    const std::vector<Json> logistics = lines_of(form, "logistics_lines");
    const int y = std::max(0, static_cast<int>(logistics.size()) - 3);
    // Must follow the labour insert, because L already counts those rows. The new rows go in after
    // the third logistics row, just before the total.
    insert_styled_rows(sheet, L + 3, y);
    // U is the logistics total, P the FOB row and D the DDP row. Without extra rows they are 50,
    // 52 and 53; with six labour and five logistics lines they are 54, 56 and 57. The formulas
    // below use these numbers, so both inserts have to be finished first.
    const int U = L + 3 + y;
    const int P = U + 2;
    const int D = P + 1;
    const std::string t = std::to_string(T), u = std::to_string(U), p = std::to_string(P), d = std::to_string(D),
                      l = std::to_string(L);

    // A labour percentage is taken of the trim total in row 39, which lies above both inserts and
    // never moves. FOB could not be the base here, since it includes the labour total and the
    // formulas would refer to each other in a circle.
    write_charge_lines(sheet, labour, 41, T - 41, 'A', "costing_value", "E39");
    write_charge_lines(sheet, labour, 41, T - 41, 'G', "actual_value", "K39");
    put_text(sheet, T, col_of('A'), "Total");
    put_formula(sheet, T, col_of('E'), "=SUM(E41:E" + std::to_string(T - 1) + ")");
    put_text(sheet, T, col_of('G'), "Total");
    put_formula(sheet, T, col_of('K'), "=SUM(K41:K" + std::to_string(T - 1) + ")");

    // A logistics percentage is taken of FOB. That makes no circle, because logistics enter only
    // the DDP.
    write_charge_lines(sheet, logistics, L, U - L, 'A', "costing_value", "E" + p);
    write_charge_lines(sheet, logistics, L, U - L, 'G', "actual_value", "K" + p);
    put_text(sheet, U, col_of('A'), "Total");
    put_formula(sheet, U, col_of('E'), "=SUM(E" + l + ":E" + std::to_string(U - 1) + ")");
    put_text(sheet, U, col_of('G'), "Total");
    put_formula(sheet, U, col_of('K'), "=SUM(K" + l + ":K" + std::to_string(U - 1) + ")");

    // 7. Summary.
    for (char col : {'D', 'J'}) {
        put_text(sheet, P, col_of(col), "FOB");
        put_text(sheet, D, col_of(col), "DDP");
    }
    put_formula(sheet, P, col_of('E'), "=E28+E39+E" + t);
    put_formula(sheet, P, col_of('K'), "=K28+K39+K" + t);
    // DDP is FOB plus the logistics total, times 1.025: 10 and 2 give 12.3.
    put_formula(sheet, D, col_of('E'), "=(E" + p + "+E" + u + ")*1.025");
    put_formula(sheet, D, col_of('K'), "=(K" + p + "+K" + u + ")*1.025");
    const char* rates[] = {"1.05", "1.1", "1.15", "1.2"};
    // Rows 4 to 7 show the costing DDP raised by 5, 10, 15 and 20 percent, in the order of the
    // labels in column A.
    for (int i = 0; i < 4; ++i) put_formula(sheet, 4 + i, col_of('B'), "=E" + d + "*" + rates[i], COSTING_MONEY_FORMAT);
    // Shows how far the buyer's confirmed price lies above the costing DDP, as a fraction: 11.5
    // against 10 gives 0.15.
    put_formula(sheet, 8, col_of('C'), "=(B8/E" + d + ")-1");

    // 8. Balance column, actual minus costing.
    for (int row = 22; row <= D + 1; ++row) {
        const std::string r = std::to_string(row);
        put_formula(sheet, row, col_of('M'), "=K" + r + "-E" + r, COSTING_MONEY_FORMAT);
    }
}

// The template is changed only in memory, so it can be used again as long as `target` is a
// different path. Nothing is caught here: a failed read or fill throws before the target is
// written.
fs::path build_costing_form_file(const Record& form, const fs::path& template_path, const fs::path& target,
                                 const CostingPhotoResolver& photo) {
    docs::Workbook workbook = docs::read_xlsx(template_path);
    fill_costing_form_workbook(workbook, form, photo);
    docs::write_xlsx(workbook, target);
    return target;
}

// Drops every character that is not a letter, digit, space, dash, underscore or dot, so "AB/12"
// gives "AB12_costing_form.xlsx". Style codes that differ only in dropped characters therefore
// share one file name.
std::string costing_form_file_name(const Record& form) {
    std::string style = form_text(form, "style_code");
    std::string safe;
    for (char c : style) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == '.') safe.push_back(c);
    }
    safe = trim(safe);
    // Dots alone would climb out of the chosen folder.
    if (safe.empty() || safe.find_first_not_of('.') == std::string::npos) safe = "costing";
    return safe + "_costing_form.xlsx";
}

}  // namespace moravel::domain::costing
