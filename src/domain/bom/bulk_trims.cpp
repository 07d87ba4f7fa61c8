/*
 * Turns balance sheet worksheets into flat trims rows and those rows into BOM items. A sheet
 * qualifies by its title in A1; then its header row is located, the style and colour lines above
 * it are collected by row number, and the lines below are read top to bottom, with blanks in some
 * columns filled from earlier lines. A line takes its style from its own cell, from a cell
 * reference to a line above the header, or from the sheet name, in that order. The item code built
 * from these texts drops duplicates and feeds the item id hash, so the text rules also shape
 * identities.
 */
#include "domain/bom/bulk_trims.h"

#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/bom/record.h"

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace moravel::domain::bom {

namespace {

// A sheet whose header stands below this row is skipped with a log entry.
constexpr int TRIMS_HEADER_ROWS = 40;
// Cells past this column are not read, so they reach neither the field lookup nor the stored raw
// and display arrays.
constexpr int TRIMS_COLUMNS = 30;

bool trims_digit(char c) { return c >= '0' && c <= '9'; }
bool trims_letter(char c) { return c >= 'A' && c <= 'Z'; }


// The whole text is "-12" or "12.5".
bool trims_plain_number(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-') ++at;
    // Remembering where the digits begin lets the check below reject an empty text and a lone "-".
    std::size_t digits = at;
    while (at < text.size() && trims_digit(text[at])) ++at;
    if (at == digits) return false;
    // A point needs digits on both sides: ".5" has already failed above and "12." fails here. A
    // trailing character, as in "5%", leaves at short of the end, so the text is not a plain
    // number.
    if (at < text.size() && text[at] == '.') {
        std::size_t fraction = ++at;
        while (at < text.size() && trims_digit(text[at])) ++at;
        if (at == fraction) return false;
    }
    return at == text.size();
}

// One keyword found inside the item name is enough to select the type and section. Keywords must
// be upper case, because the lookup upper-cases the item name and compares them as they stand.
struct TypeRule {
    std::vector<const char*> keywords;
    const char* item_type;
    const char* section;
};

// Order is part of the rule, since the first match wins: "ELASTIC THREAD" becomes Elastic because
// that entry stands before Thread. Section names are compared as exact strings elsewhere: "Thread"
// switches on length parsing, and others decide whether a blank colour stays blank. Rename them in
// both places.
const std::vector<TypeRule>& type_rules() {
    static const std::vector<TypeRule> rules = {
        {{"ELASTIC"}, "Trims", "Elastic"},
        {{"PRICE TICKET", "PRICE STICKER", "PRICE STIKER"}, "Packaging", "Price Sticker"},
        {{"HANGTAG", "HANG TAG"}, "Packaging", "Hangtag"},
        {{"HANGER"}, "Packaging", "Hanger"},
        {{"HEAT TRANSFER LABEL"}, "Label", "Heat Transfer Label"},
        {{"MAIN LABEL"}, "Label", "Main Label"},
        {{"CARE LABEL"}, "Label", "Care Label"},
        {{"CARTON BARCODE STICKER"}, "Packaging", "Carton Barcode Sticker"},
        {{"MOBILON TAPE"}, "Trims", "Mobilon Tape"},
        {{"LOGO NECK TAPE"}, "Trims", "Logo Neck Tape"},
        {{"THREAD"}, "Trims", "Thread"},
        {{"ZIPPER"}, "Trims", "Zipper"},
        {{"INTERLINING"}, "Trims", "Interlining"},
    };
    return rules;
}

// An empty part is dropped along with its separator, so "A", "" and "B" joined with "-" give "A-B"
// and not "A--B".
std::string joined_parts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// One sheet's three readings of a cell, merged ranges read at their top-left cell.
class TrimsSheetReader {
public:
    // Keeps a reference to the sheet and the notes pointer, so both must outlive the reader. The
    // merge index belongs to one sheet, hence a new reader for each.
    TrimsSheetReader(const docs::Sheet& sheet, BomImportNotes* notes) : sheet_(sheet), merges_(sheet), notes_(notes) {}

    // Lines covered by a vertically merged cell each read its value this way. Callers must handle
    // a null result; the two readings below turn it into empty text.
    const docs::Cell* at(int row, int col) const {
        if (const docs::CellRange* range = merges_.at(row, col)) return sheet_.find(range->first_row, range->first_col);
        return sheet_.find(row, col);
    }
    // A formula comes back as text such as "=E5" even when it has a saved result. The row reader
    // needs this form to see which summary line a trims line points at.
    std::string formula_cell(int row, int col) const {
        const docs::Cell* cell = at(row, col);
        if (!cell) return {};
        if (cell->is_formula()) return capped("=" + cell->formula, row, col);
        return capped(bulk_trims_clean_text(cell->value), row, col);
    }
    // Prefers the saved result, so a cell holding "=E5" shows the style or colour it evaluated to.
    // Headings and field values are taken from this reading.
    std::string display_cell(int row, int col) const {
        const docs::Cell* cell = at(row, col);
        if (!cell) return {};
        // A formula without a saved result shows its formula.
        if (cell->is_formula() && cell->is_empty()) return capped("=" + cell->formula, row, col);
        return capped(bulk_trims_clean_text(cell->value), row, col);
    }

private:
    // The position passed on is the one asked for, not the top-left cell of a merged range.
    std::string capped(std::string text, int row, int col) const {
        return cap_bom_import_cell_text(std::move(text), sheet_.name, row, col, notes_);
    }
    const docs::Sheet& sheet_;
    docs::MergeIndex merges_;
    BomImportNotes* notes_;
};

struct TrimsColumns {
    std::map<std::string, int> at;  // key -> column (1-based)
    // Real columns start at 1, so 0 can stand for a heading the sheet lacks. The field lookup
    // turns it into empty text.
    int find(const char* key) const {
        auto it = at.find(key);
        return it == at.end() ? 0 : it->second;
    }
};

bool contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// Expects headings already cleaned by bulk_trims_header_text. A row is the header only if it has
// ITEM and UNIT as whole cells and DESCRIPTION somewhere within a cell; the other columns are
// optional. Otherwise nullopt sends the caller on to the next row.
std::optional<TrimsColumns> trims_header_columns(const std::vector<std::string>& headers) {
    bool item = false, description = false, unit = false;
    for (const auto& h : headers) {
        item = item || h == "ITEM";
        description = description || contains(h, "DESCRIPTION");
        unit = unit || h == "UNIT";
    }
    if (!item || !description || !unit) return std::nullopt;
    using Test = bool (*)(const std::string&);
    // Quantity tests look for a bare "Q" because "Order Q'ty" is cleaned to "ORDER Q TY", which
    // does not contain "QTY". The tests are independent of each other, so one column can serve two
    // keys if its heading satisfies both.
    const std::pair<const char*, Test> tests[] = {
        {"item", [](const std::string& h) { return h == "ITEM"; }},
        {"style", [](const std::string& h) { return contains(h, "STYLE"); }},
        {"description", [](const std::string& h) { return contains(h, "DESCRIPTION"); }},
        {"unit", [](const std::string& h) { return h == "UNIT"; }},
        {"trim_color", [](const std::string& h) { return contains(h, "TRIM COLOR") || h == "COLOR"; }},
        {"trim_size", [](const std::string& h) { return h.starts_with("SIZE"); }},
        {"order_qty", [](const std::string& h) { return contains(h, "ORDER") && contains(h, "Q"); }},
        {"cons_buyer", [](const std::string& h) { return contains(h, "CONS") && contains(h, "BUYER"); }},
        {"cons_fty", [](const std::string& h) { return contains(h, "CONS") && contains(h, "FTY"); }},
        {"loss", [](const std::string& h) { return contains(h, "LOSS"); }},
        {"need_qty", [](const std::string& h) { return contains(h, "NEED") && contains(h, "Q"); }},
        {"placed_order_qty",
         [](const std::string& h) { return contains(h, "ACTUAL") && (contains(h, "IN PUT") || contains(h, "INPUT")); }},
        {"balance_qty", [](const std::string& h) { return h.starts_with("BLC"); }},
    };
    TrimsColumns columns;
    // The leftmost matching column wins for a key; the break keeps a later one from replacing it.
    for (const auto& [key, test] : tests)
        for (std::size_t c = 0; c < headers.size(); ++c)
            if (test(headers[c])) {
                // Headings are indexed from 0 and sheet columns from 1, so headers[3] is column 4.
                columns.at[key] = static_cast<int>(c) + 1;
                break;
            }
    return columns;
}

}  // namespace

// Tries the kinds of value in turn; one that matches none leaves the text empty. An error cell
// gives its code, so a failed formula stays visible in the row instead of looking blank.
std::string bulk_trims_clean_text(const docs::CellValue& value) {
    std::string text;
    if (const double* n = std::get_if<double>(&value)) {
        if (*n == 0) return {};
        text = docs::number_text(*n);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
    } else if (const bool* b = std::get_if<bool>(&value)) {
        if (!*b) return {};
        text = "True";
    } else if (const auto* e = std::get_if<docs::CellError>(&value)) {
        text = e->code;
    }
    return trim(replace_all(text, "\n", " / "));
}

// Upper-cases the heading and turns each run of characters other than A-Z, digits and '#' into one
// space: "Trim-Color (1)" gives "TRIM COLOR 1". This lets the header tests ignore punctuation and
// line breaks.
std::string bulk_trims_header_text(std::string_view text) {
    std::string upper = to_upper_text(text);
    std::string out;
    bool gap = false;
    for (char c : upper) {
        if (trims_letter(c) || trims_digit(c) || c == '#') {
            // The space is written just before the next kept character, so none appears at the
            // start or the end.
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

// Makes one piece of an item code: "Main Label (woven)" gives "MAIN-LABEL-WOVEN". The cut to the
// limit comes last, so texts that agree up to that point share a token. Item ids are hashed from
// these codes, so a change here gives the same trims new ids.
std::string bulk_trims_code_token(std::string_view text, std::size_t limit) {
    std::string upper = to_upper_text(text);
    std::string token;
    for (char c : upper) {
        if (trims_letter(c) || trims_digit(c)) token += c;
        else if (!token.empty() && token.back() != '-') token += '-';
    }
    while (!token.empty() && token.back() == '-') token.pop_back();
    if (token.size() > limit) token.resize(limit);
    return token;
}

// Formats the first number found once commas are removed, so "1,250 pcs" is read as 1250. Text
// without a number, such as "as needed", is passed through instead of being lost.
std::string bulk_trims_number_text(std::string_view text) {
    std::string plain = replace_all(std::string(text), ",", "");
    if (trim(plain).empty()) return {};
    auto [start, length] = first_decimal_run(plain);
    if (length == 0) return plain;
    auto number = parse_decimal(plain.substr(start, length));
    return number ? format_metric_text(*number) : plain;
}

std::string bulk_trims_loss_percent_text(std::string_view text) {
    std::string plain = trim(replace_all(std::string(text), ",", ""));
    if (plain.empty()) return {};
    // Unlike the consumption text, the whole text must be a number here; "5%" or "approx 3" is
    // returned unchanged.
    auto number = trims_plain_number(plain) ? parse_decimal(plain) : std::nullopt;
    if (!number) return plain;
    // A number above 0 and below 2 is read as a multiplier: 1.25 becomes (1.25 - 1) * 100 = 25.
    // From 2 upwards it is taken as a percentage already, so 5 stays 5; zero and negative numbers
    // also stay as they are.
    double value = *number > 0 && *number < 2 ? (*number - 1) * 100 : *number;
    return format_metric_text(value);
}

// Folds the listed spellings into "M" and "EA". Another unit is just upper-cased, and a blank one
// stays blank.
std::string bulk_trims_uom_text(std::string_view text) {
    std::string unit = to_upper_text(trim(text));
    if (unit == "METER" || unit == "METERS") return "M";
    if (unit == "PCS" || unit == "PC" || unit == "PIECE" || unit == "PIECES") return "EA";
    return unit;
}

std::pair<std::string, std::string> bulk_trims_measurement_value_unit(std::string_view text) {
    std::string value = trim(text);
    if (value.empty()) return {};
    std::vector<std::string> words = split_words(value);
    // With two or more words the last is taken as the unit, whatever it holds: "5000 m" gives
    // "5000" and "M".
    if (words.size() >= 2) {
        std::string unit = to_upper_text(words.back());
        words.pop_back();
        return {join(words, " "), unit};
    }
    const std::string& word = words.empty() ? value : words.front();
    std::size_t at = 0;
    if (at < word.size() && word[at] == '-') ++at;
    std::size_t digits = at;
    while (at < word.size() && trims_digit(word[at])) ++at;
    // The fraction is taken only if a digit follows the point. For "12.cm" at stays on the point,
    // the rest is not all letters, and the word comes back whole with no unit.
    if (at > digits && at < word.size() && word[at] == '.') {
        std::size_t fraction = at + 1, end = fraction;
        while (end < word.size() && trims_digit(word[end])) ++end;
        if (end > fraction) at = end;
    }
    // Splits a number with the unit attached, "12.5cm" into "12.5" and "CM". Both a leading number
    // and a purely alphabetic rest are required, so "20x30" stays in one piece.
    if (at > digits && at < word.size()) {
        std::string rest = word.substr(at);
        bool letters = std::all_of(rest.begin(), rest.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
        if (letters) return {word.substr(0, at), to_upper_text(rest)};
    }
    return {word, ""};
}

// Substring search over the rules in their order. A name that matches none still gets a pair, so
// the caller has no failure to handle.
std::pair<std::string, std::string> bulk_trims_type_section(std::string_view item_name) {
    std::string upper = to_upper_text(trim(item_name));
    for (const auto& rule : type_rules())
        for (const char* keyword : rule.keywords)
            if (upper.find(keyword) != std::string::npos) return {rule.item_type, rule.section};
    return {"Trims", "Bulk Trims"};
}

// In these sections a blank colour cell means no colour, so the row reader clears a colour carried
// down from an earlier line.
bool bulk_trims_section_is_colorless_when_blank(std::string_view section) {
    for (const char* name : {"Hangtag", "Care Label", "Main Label", "Price Sticker", "Carton Barcode Sticker"})
        if (section == name) return true;
    return false;
}

// Matches inside longer names too, such as "SHELL FABRIC". The row reader leaves these lines out
// of its result.
bool bulk_trims_item_is_fabric(std::string_view item_name) {
    return to_upper_text(item_name).find("FABRIC") != std::string::npos;
}

// "BRL123" is a reference code, while "BRL12A" is not. A match tells the row reader that the cell
// does not name a style, so it goes on to look for one through cell references.
bool bulk_trims_style_is_reference_code(std::string_view style_text) {
    std::string upper = to_upper_text(trim(style_text));
    std::string_view prefix = BULK_TRIMS_REFERENCE_PREFIX;
    // The size check is needed because all_of is true for an empty range; without it the bare
    // prefix would count as a code.
    if (!upper.starts_with(prefix) || upper.size() == prefix.size()) return false;
    return std::all_of(upper.begin() + static_cast<std::ptrdiff_t>(prefix.size()), upper.end(), trims_digit);
}

// Pulls row numbers out of cell references in formula text, in order of first appearance and
// without repeats. "=E12*F3+E12" gives 12 and 3. A range contributes its two end rows, not the
// rows between them.
std::vector<int> bulk_trims_referenced_rows(const std::vector<std::string>& raw_values) {
    std::vector<int> rows;
    std::set<int> seen;
    for (const auto& value : raw_values) {
        std::string upper = to_upper_text(value);
        std::size_t at = 0;
        while (at < upper.size()) {
            // Counting the underscore as part of a word keeps a name such as "E12_OLD" whole, so
            // it is not taken for cell E12.
            bool word_char = trims_letter(upper[at]) || trims_digit(upper[at]) || upper[at] == '_';
            if (!word_char) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < upper.size() && (trims_letter(upper[end]) || trims_digit(upper[end]) || upper[end] == '_'))
                ++end;
            std::size_t letters = at;
            while (letters < end && trims_letter(upper[letters])) ++letters;
            std::size_t count = letters - at;
            bool digits_only = letters < end && std::all_of(upper.begin() + static_cast<std::ptrdiff_t>(letters),
                                                            upper.begin() + static_cast<std::ptrdiff_t>(end), trims_digit);
            // A reference is one to three letters followed by nothing but digits; a plain factor
            // such as "2" has no letters and is passed over. The limit of seven digits also keeps
            // the number within int, so stoi cannot overflow.
            if (count >= 1 && count <= 3 && digits_only && end - letters <= 7) {
                int row = std::stoi(upper.substr(letters, end - letters));
                if (row > 0 && seen.insert(row).second) rows.push_back(row);
            }
            at = end;
        }
    }
    return rows;
}

std::vector<Record> read_bulk_trims_rows(const docs::Workbook& book, BomImportNotes* notes) {
    std::vector<Record> result;
    // Declared outside the sheet loop, so a trim repeated on a later sheet counts as a duplicate
    // as well.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& sheet : book.sheets) {
        TrimsSheetReader reader(sheet, notes);
        // The title must match as a whole apart from case; other worksheets in the workbook are
        // passed over without a log entry.
        if (to_upper_text(reader.formula_cell(1, 1)) != "THE BALANCE SHEET") continue;
        const auto& stored = sheet.rows();
        int last_col = std::min(TRIMS_COLUMNS, sheet.last_column());
        // The header row: among the stored rows 1 to 40.
        int header_row = 0;
        TrimsColumns columns;
        // The loop stops at the first row that passes as a header, so a repeated header further
        // down does not move the start of the table.
        for (auto it = stored.begin(); it != stored.end() && it->first <= TRIMS_HEADER_ROWS; ++it) {
            std::vector<std::string> headers;
            for (int c = 1; c <= last_col; ++c) headers.push_back(bulk_trims_header_text(reader.display_cell(it->first, c)));
            if (auto found = trims_header_columns(headers)) {
                header_row = it->first;
                columns = *found;
                break;
            }
        }
        if (header_row == 0) {
            append_bom_debug_log("bulk-trims skip sheet=" + sheet.name + " missing balance-sheet header");
            continue;
        }
        // Summary rows above the header: style -> colour, by row.
        std::map<int, std::pair<std::string, std::string>> summary;
        // Keyed by row number because formulas in the table refer to these lines by row. The style
        // is read from column 2 and the colour from column 5; a line without a style, or with the
        // heading word itself, is left out.
        for (auto it = stored.begin(); it != stored.end() && it->first < header_row; ++it) {
            std::string style = normalize_style_identifier(Json(reader.display_cell(it->first, 2)));
            if (!style.empty() && style != "STYLE") summary[it->first] = {style, reader.display_cell(it->first, 5)};
        }
        std::string sheet_style = normalize_style_identifier(Json(sheet.name));
        const char* FILLED[] = {"item", "style", "description", "unit", "trim_color", "trim_size"};
        // Holds the last non-empty value of the fill-down columns. It starts empty for each sheet,
        // so nothing carries over from the sheet before.
        std::map<std::string, std::string> memory;
        for (auto it = stored.upper_bound(header_row); it != stored.end(); ++it) {
            int row = it->first;
            std::vector<std::string> raw, display;
            bool any = false;
            for (int c = 1; c <= last_col; ++c) {
                raw.push_back(reader.formula_cell(row, c));
                display.push_back(reader.display_cell(row, c));
                any = any || !raw.back().empty() || !display.back().empty();
            }
            // A blank line leaves the memory alone, so filling down continues across gaps in the
            // table.
            if (!any) continue;
            auto field = [&](const char* key) -> std::string {
                int c = columns.find(key);
                return c >= 1 && c <= last_col ? display[static_cast<std::size_t>(c - 1)] : std::string();
            };
            std::map<std::string, std::string> values;
            for (const char* key : FILLED) values[key] = field(key);
            // A header repeated inside the table must be skipped before the fill-down, or its
            // headings would be remembered as values for the lines below.
            if (bulk_trims_header_text(values["item"]) == "ITEM") continue;
            // Has to be noted before the fill-down, after which a line's own colour and an
            // inherited one look the same.
            bool owns_colour = !values["trim_color"].empty();
            for (const char* key : FILLED) {
                if (!values[key].empty()) memory[key] = values[key];
                else values[key] = memory[key];
            }
            const std::string& item = values["item"];
            // Tested after the fill-down on purpose of order: a fabric line yields no row, but its
            // cells are remembered, so a blank item cell below it counts as fabric too.
            if (item.empty() || bulk_trims_item_is_fabric(item)) continue;
            std::string style, reason;
            const std::string& style_text = values["style"];
            if (!style_text.empty() && !bulk_trims_style_is_reference_code(style_text)) {
                style = normalize_style_identifier(Json(style_text));
                if (!style.empty()) reason = "direct-style";
            }
            if (style.empty()) {
                std::vector<std::string> refs;
                // Indexes 4 to 6 are columns 5 to 7. The raw texts are used because only they
                // still show the reference, such as "=E5".
                for (std::size_t c = 4; c < 7 && c < raw.size(); ++c) refs.push_back(raw[c]);
                // The first reference that hits a summary line decides the style. With "=E5", row
                // 5 is looked up in summary; references to other rows are ignored.
                for (int ref : bulk_trims_referenced_rows(refs))
                    if (auto found = summary.find(ref); found != summary.end()) {
                        style = found->second.first;
                        reason = "summary-reference";
                        break;
                    }
            }
            if (style.empty() && !sheet_style.empty()) {
                style = sheet_style;
                reason = "sheet-title";
            }
            if (style.empty()) {
                append_bom_debug_log("bulk-trims skip sheet=" + sheet.name + " row=" + std::to_string(row) +
                                     " missing style");
                continue;
            }
            auto [item_type, section] = bulk_trims_type_section(item);
            std::string colour = values["trim_color"];
            // A colour is kept if the line has its own, or if it was inherited and the style did
            // not come from the style column. Otherwise the summary is asked: with a direct style,
            // an inherited "RED" gives way to "NAVY" if the first coloured summary line of that
            // style says "NAVY". Without such a line the inherited value remains.
            if (bulk_trims_section_is_colorless_when_blank(section) && !owns_colour) {
                colour.clear();
            } else if (!(!colour.empty() && (owns_colour || reason != "direct-style"))) {
                for (const auto& [summary_row, entry] : summary)
                    if (entry.first == style && !entry.second.empty()) {
                        colour = entry.second;
                        break;
                    }
            }
            std::string trim_size = values["trim_size"];
            std::string length_value, length_unit;
            // For thread the size column holds a length, so "5000" becomes 5000 with unit "M" and
            // the row's size is set to "ALL" below. The original size text still goes into the
            // item code.
            if (section == "Thread") {
                std::tie(length_value, length_unit) = bulk_trims_measurement_value_unit(trim_size);
                if (!length_value.empty() && length_unit.empty()) length_unit = "M";
            }
            // Kept only when the style was found through a reference, so that the reference text
            // can tell codes apart and show up on the item.
            std::string source_ref = reason == "summary-reference" ? style_text : std::string();
            std::string code = joined_parts({style, bulk_trims_code_token(item), bulk_trims_code_token(source_ref),
                                             bulk_trims_code_token(values["description"]), bulk_trims_code_token(colour),
                                             bulk_trims_code_token(values["trim_size"])},
                                            "-");
            // Long codes are rebuilt from shorter tokens without the description. The digest is
            // taken from the full code, so two rows that differ just in the description still get
            // different short codes.
            if (code.size() > 96) {
                std::string digest = to_upper_ascii(sha1_hex(code).substr(0, 8));
                code = joined_parts({style, bulk_trims_code_token(item, 20), bulk_trims_code_token(source_ref, 12),
                                     bulk_trims_code_token(colour, 16), bulk_trims_code_token(values["trim_size"], 10),
                                     digest},
                                    "-");
            }
            // The first row wins. Quantities, unit and loss are not part of the code, so a later
            // line that differs in those alone is dropped and logged, not added up.
            if (!seen.insert({style, code}).second) {
                append_bom_debug_log("bulk-trims skip duplicate style=" + style + " item_code=" + code);
                continue;
            }
            // The factory consumption takes precedence; the buyer's figure is used when that cell
            // is blank.
            std::string cons = field("cons_fty");
            if (cons.empty()) cons = field("cons_buyer");
            Json raw_json = Json::array(), display_json = Json::array();
            for (const auto& text : raw) raw_json.push_back(text);
            for (const auto& text : display) display_json.push_back(text);
            Record line = Record::object();
            line["source_sheet"] = sheet.name;
            line["source_row_number"] = std::to_string(row);
            line["style_code"] = style;
            line["source_ref"] = source_ref;
            line["item_code"] = code;
            line["item_name"] = item;
            line["item_type"] = item_type;
            line["section"] = section;
            line["description"] = values["description"];
            line["color"] = colour;
            line["trim_size_um"] = section == "Thread" ? std::string("ALL") : trim_size;
            line["length_value"] = length_value;
            line["length_unit"] = length_unit;
            line["uom"] = bulk_trims_uom_text(values["unit"]);
            line["qty_per_garment"] = bulk_trims_number_text(cons);
            line["waste_percent"] = bulk_trims_loss_percent_text(field("loss"));
            line["order_qty"] = field("order_qty");
            line["need_qty"] = field("need_qty");
            line["placed_order_qty"] = field("placed_order_qty");
            line["actual_in_house"] = field("balance_qty");
            line["include_reason"] = reason;
            line["raw_values"] = std::move(raw_json);
            line["display_values"] = std::move(display_json);
            result.push_back(std::move(line));
        }
    }
    return result;
}

// Checks the path before opening it, so a missing file and an unsupported type each give their own
// message.
std::vector<Record> parse_bulk_trims_workbook(const fs::path& path, BomImportNotes* notes) {
    std::error_code ec;
    // With the error_code overload a failing file system check returns false instead of throwing,
    // and is reported as a missing file.
    if (!fs::exists(path, ec)) throw AppError("Bulk Trims file not found: " + path.string());
    std::string lower = to_lower_ascii(bom_import_suffix(path));
    if (lower != ".xlsx" && lower != ".xlsm") throw AppError("Bulk Trims import currently supports .xlsx and .xlsm files.");
    docs::XlsxReadOptions options;
    options.images = false;
    return read_bulk_trims_rows(docs::read_xlsx(path, options), notes);
}

// An empty object means the row gave no item, and build_bulk_trims_items filters on exactly that.
Record build_bulk_trims_item(const Record& row, const std::string& source_file) {
    std::string style = normalize_style_identifier(row.value("style_code", Json()));
    std::string code = record_trimmed(row, "item_code"), name = record_trimmed(row, "item_name");
    if (style.empty() || code.empty() || name.empty()) return Record::object();
    Record item = default_bom_item_payload();
    std::string unit = to_upper_text(record_trimmed(row, "uom"));
    std::string cons = record_trimmed(row, "qty_per_garment");
    std::string type = record_trimmed(row, "item_type"), section = record_trimmed(row, "section");
    // Depends on the style and item code alone, so reading the same trim again gives the same id,
    // even with changed quantities. The first 32 of the 40 hex digits are kept.
    item["item_id"] = sha1_hex("BULK-TRIMS|" + style + "|" + code).substr(0, 32);
    item["style_code"] = style;
    item["source_style_code"] = style;
    item["bom_version"] = BULK_TRIMS_BOM_VERSION;
    item["bom_name"] = BULK_TRIMS_BOM_NAME;
    for (const char* key : {"item_code", "item_name", "description", "color", "qty_per_garment", "trim_size_um",
                            "length_value", "waste_percent"})
        item[key] = record_trimmed(row, key);
    item["item_type"] = type.empty() ? "Trims" : type;
    item["section"] = section.empty() ? "Bulk Trims" : section;
    item["article_ref"] = record_trimmed(row, "source_ref");
    // Gives a line like "Woven | NAVY | 20MM | Cons 1.5 EA", with blank parts left out. The trim
    // removes the space left behind when there is no unit.
    item["spec_summary"] =
        joined_parts({record_trimmed(row, "description"), record_trimmed(row, "color"), record_trimmed(row, "trim_size_um"),
                      cons.empty() ? std::string() : trim("Cons " + cons + " " + unit)},
                     " | ");
    item["uom"] = unit;
    item["purchase_uom"] = unit;
    item["length_unit"] = to_upper_text(record_trimmed(row, "length_unit"));
    item["status"] = "checking";
    item["source_section"] = "Bulk Trims";
    item["source_section_index"] = record_trimmed(row, "source_sheet");
    item["source_item_index"] = record_trimmed(row, "source_row_number");
    Json payload = Json::object();
    payload["source_file"] = source_file;
    // A key the row lacks is stored as an empty string, so the payload has the same keys for each
    // item.
    for (const char* key : {"source_sheet", "source_row_number", "include_reason", "source_ref", "length_value",
                            "length_unit", "raw_values", "display_values", "order_qty", "need_qty", "placed_order_qty",
                            "actual_in_house"})
        payload[key] = row.value(key, Json(""));
    item["source_payload_json"] = dump_bom_source_payload(payload);
    item["created_at"] = "";
    return item;
}

std::vector<Record> build_bulk_trims_items(const std::vector<Record>& rows, const std::string& source_file) {
    std::vector<Record> items;
    for (const auto& row : rows)
        if (Record item = build_bulk_trims_item(row, source_file); !item.empty()) items.push_back(std::move(item));
    return items;
}

}  // namespace moravel::domain::bom
