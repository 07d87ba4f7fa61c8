/*
 * Turns a fabric workbook into material items. The file suffix picks a reader, a sheet's header
 * row is matched to column keys, and the rows below it become records of cleaned text. Rows with
 * equal material signatures are gathered into a group, and a group becomes one item whose id is a
 * digest of that signature. The text helpers feed the signature, so a change in them can split or
 * merge materials and move item ids. Grouping must come before building, because the builder reads
 * the style_codes and source_rows lists that grouping adds.
 */
#include "domain/bom/bulk_fabric.h"

#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/xls/xls_reader.h"
#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/bom/record.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace fs = std::filesystem;

namespace moravel::domain::bom {

namespace {

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }


// Only a text with a decimal point is cut, so "100" keeps its zeros while "12.50" gives "12.5" and
// "12.00" gives "12".
std::string without_trailing_zeros(std::string text) {
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string fabric_upper(const Record& row, const char* key) { return to_upper_text(record_trimmed(row, key)); }

// One column to look for. The needles are compared with the output of bulk_fabric_header_key, so
// they must be lower case with single spaces. With `equal` the whole header has to match,
// otherwise a needle may stand anywhere in it; a row lacking a `required` column is not a header
// row.
struct HeaderTest {
    const char* key;
    std::vector<const char*> needles;
    bool equal;
    bool required;
};

// Both colour tests ask for the whole header, because "color pantone" also contains "color" and
// would otherwise be taken for the colour column. A "cw cm" header meets both width tests; the row
// reader settles that by trying the cm column first.
const std::vector<HeaderTest>& header_tests() {
    static const std::vector<HeaderTest> tests = {
        {"style", {"style"}, false, false},
        {"item_name", {"fabric"}, false, true},
        {"section", {"type of fabric"}, false, true},
        {"item_code", {"fabric code"}, false, true},
        {"composition", {"fabrication"}, false, true},
        {"color", {"color"}, true, true},
        {"color_code", {"color pantone"}, true, true},
        {"width_inch", {"cw"}, false, false},
        {"width_cm", {"cw cm"}, false, false},
        {"weight", {"weight gsm", "weight"}, false, false},
        {"loss", {"loss"}, false, false},
        {"consumption", {"cons", "consumption"}, false, false},
        {"fabric_weight", {"fabric qty kg", "fabric quantity kg", "fabric qty"}, false, false},
    };
    return tests;
}

std::string metric_of_number_in(const std::string& text) {
    return format_metric_text(safe_float_value(text));
}

}  // namespace

// Line breaks are brought to \n and kept, since style lists are split at them later. Runs of
// spaces and tabs shrink to one space.
std::string bulk_fabric_clean_text(std::string_view text) {
    std::string value = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");
    value = trim(value);
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        // A blank is held back until the next character arrives, so a run of them writes one
        // space.
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return trim(out);
}

// Keeps ASCII letters and digits and turns any run of other characters into one space, so
// "Weight\n(GSM)" and "WEIGHT - GSM" both become "weight gsm". Gaps at either end write nothing.
std::string bulk_fabric_header_key(std::string_view text) {
    std::string lower = to_lower_text(text);
    std::string out;
    bool gap = false;
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || is_digit_char(c)) {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

// Commas are dropped before the number is looked for, so "1,250.50" gives "1250.5". A cell without
// a number comes back as its trimmed text, commas included, so callers can't assume the result
// parses.
std::string bulk_fabric_number_text(std::string_view text) {
    std::string cell = trim(text);
    if (cell.empty()) return {};
    std::string plain = replace_all(cell, ",", "");
    auto [start, length] = first_decimal_run(plain);
    if (length == 0) return cell;
    return without_trailing_zeros(plain.substr(start, length));
}

std::string bulk_fabric_loss_percent_text(std::string_view text) {
    std::string number = bulk_fabric_number_text(text);
    if (number.empty()) return {};
    auto value = parse_decimal(number);
    if (!value) return number;
    // A value above 1 is read as a factor: 1.05 becomes (1.05 - 1) * 100, which prints as "5"
    // after rounding to six decimals. A value of 1 or less stays as it is, so 0.05 gives "0.05".
    double result = *value > 1 ? (*value - 1) * 100 : *value;
    if (std::fabs(result) < 0.0000001) result = 0;
    std::string fixed = without_trailing_zeros(fixed_decimal_text(result, 6));
    // A small negative result such as -0.0000002 gets past the check above but rounds to
    // "-0.000000", which the zero cut leaves as "-0".
    return fixed == "-0" ? "0" : fixed;
}

// Splits at commas, semicolons, slashes and line breaks, but not at spaces. Codes are compared
// after normalizing, so two spellings of one code count once, and they keep the order in which
// they first appear.
std::vector<std::string> bulk_fabric_style_tokens(std::string_view text) {
    std::string value = trim(text);
    if (value.empty()) return {};
    std::vector<std::string> tokens;
    std::set<std::string> seen;
    std::string piece;
    auto flush = [&] {
        std::string code = normalize_style_identifier(Json(piece));
        piece.clear();
        if (!code.empty() && seen.insert(code).second) tokens.push_back(code);
    };
    for (char c : value) {
        if (c == ',' || c == ';' || c == '/' || c == '\n' || c == '\r') flush();
        else piece += c;
    }
    // The last piece has no separator after it, so it needs its own flush.
    flush();
    // When no piece normalizes to a code, the undivided text gets one try; the list is empty if
    // that yields nothing either.
    if (tokens.empty())
        if (std::string whole = normalize_style_identifier(Json(value)); !whole.empty()) tokens.push_back(whole);
    return tokens;
}

// The set sorts by characters, not by number: a code ending in 10 comes before the same code
// ending in 2. The result doesn't depend on the order of the values.
std::string bulk_fabric_join_style_codes(const std::vector<std::string>& values) {
    std::set<std::string> codes;
    for (const auto& value : values)
        for (auto& token : bulk_fabric_style_tokens(value)) codes.insert(std::move(token));
    return join(std::vector<std::string>(codes.begin(), codes.end()), ", ");
}

std::string bulk_fabric_cell_text(const docs::Cell& cell, bool date1904) {
    std::string text;
    // Rich runs are used only when the value itself is a string; numbers, dates and other values
    // go through cell_value_text, which needs the workbook's date base.
    if (!cell.rich.empty() && std::holds_alternative<std::string>(cell.value)) {
        for (const auto& run : cell.rich) text += run.text;
    } else {
        text = docs::cell_value_text(cell, date1904);
    }
    return bulk_fabric_clean_text(text);
}

// One struck run is enough to mark the whole cell. A run may have no font of its own, hence the
// check before its strike flag is read.
bool bulk_fabric_cell_is_struck(const docs::Cell& cell) {
    if (cell.has_style() && cell.style().font.strike) return true;
    return std::any_of(cell.rich.begin(), cell.rich.end(),
                       [](const docs::RichRun& run) { return run.font && run.font->strike; });
}

std::pair<int, std::map<std::string, int>> find_bulk_fabric_header_row(
    const std::vector<std::vector<BulkFabricCell>>& rows) {
    // The first row holding all required columns wins, and a row with only some of them is passed
    // over. Columns are returned counting from 0, while stored cells count from 1.
    for (std::size_t r = 0; r < rows.size() && r < 12; ++r) {
        std::vector<std::string> keys;
        for (const auto& cell : rows[r]) keys.push_back(bulk_fabric_header_key(cell.text));
        std::map<std::string, int> columns;
        bool complete = true;
        for (const auto& test : header_tests()) {
            int found = -1;
            // Cells are the outer loop, so the leftmost cell matching any needle is taken,
            // whatever the order of the needles. One cell may serve several keys.
            for (std::size_t c = 0; c < keys.size() && found < 0; ++c) {
                if (keys[c].empty()) continue;
                for (const char* needle : test.needles)
                    if (test.equal ? keys[c] == needle : keys[c].find(needle) != std::string::npos) {
                        found = static_cast<int>(c);
                        break;
                    }
            }
            if (found >= 0) columns[test.key] = found;
            else if (test.required) complete = false;
        }
        if (complete) return {static_cast<int>(r), columns};
    }
    return {-1, {}};
}

namespace {

// The cells of one stored row from column 1 to its last cell.
std::vector<BulkFabricCell> fabric_row_cells(const std::map<int, docs::Cell>& cells, const docs::Sheet& sheet,
                                             int row, bool date1904, bool strike, BomImportNotes* notes) {
    std::vector<BulkFabricCell> out;
    // An empty map has no last cell, so rbegin() below must not be reached with one.
    if (cells.empty()) return out;
    int last = cells.rbegin()->first;
    // A row of one far cell (XFD) does not make thousands of empty ones worth reading:
    // only columns up to the last stored one, filled where cells are.
    out.resize(static_cast<std::size_t>(last));
    for (const auto& [col, cell] : cells) {
        BulkFabricCell& read = out[static_cast<std::size_t>(col - 1)];
        read.text = cap_bom_import_cell_text(bulk_fabric_cell_text(cell, date1904), sheet.name, row, col, notes);
        read.struck = strike && bulk_fabric_cell_is_struck(cell);
    }
    return out;
}

}  // namespace

// Sheets are handled on their own, each with its own header search, and one without a header row
// is logged and skipped without stopping the others. A row is kept when it has a fabric name or a
// fabric code; grouping later asks for both.
std::vector<Record> read_bulk_fabric_rows(const docs::Workbook& book, bool strike, BomImportNotes* notes) {
    std::vector<Record> result;
    for (const auto& sheet : book.sheets) {
        const auto& stored = sheet.rows();
        // The first twelve rows, by their numbers, for the header search.
        std::vector<std::vector<BulkFabricCell>> head;
        // Rows that aren't stored still push an empty entry, so the index in `head` stays one less
        // than the sheet's row number. The header row below relies on that: index 2 is row 3.
        for (int row = 1; row <= 12; ++row) {
            auto it = stored.find(row);
            head.push_back(it == stored.end() ? std::vector<BulkFabricCell>{}
                                              : fabric_row_cells(it->second, sheet, row, book.date1904, strike, notes));
        }
        auto [header_index, columns] = find_bulk_fabric_header_row(head);
        if (header_index < 0) {
            append_bom_debug_log("bulk-fabric skip sheet=" + sheet.name + " missing headers");
            continue;
        }
        int header_row = header_index + 1;
        // Starts at the first stored row after the header, so gaps between rows cost nothing.
        for (auto it = stored.upper_bound(header_row); it != stored.end(); ++it) {
            int row = it->first;
            // Only the found columns are read, whatever the width of the row.
            auto cell_of = [&](const char* key) -> BulkFabricCell {
                auto column = columns.find(key);
                if (column == columns.end()) return {};
                auto found = it->second.find(column->second + 1);
                if (found == it->second.end()) return {};
                BulkFabricCell read;
                read.text = cap_bom_import_cell_text(bulk_fabric_cell_text(found->second, book.date1904), sheet.name,
                                                     row, column->second + 1, notes);
                read.struck = strike && bulk_fabric_cell_is_struck(found->second);
                return read;
            };
            // The colour cells are read first because a strike in either one drops the whole row.
            // Strikes in other columns don't count.
            BulkFabricCell colour = cell_of("color"), colour_code = cell_of("color_code");
            if (colour.struck || colour_code.struck) {
                append_bom_debug_log("bulk-fabric skip struck color sheet=" + sheet.name +
                                     " row=" + std::to_string(row));
                continue;
            }
            std::string fabric = cell_of("item_name").text, code = cell_of("item_code").text;
            if (fabric.empty() && code.empty()) continue;
            std::string cm = cell_of("width_cm").text, inch = cell_of("width_inch").text;
            std::string weight = cell_of("weight").text, fabric_weight = cell_of("fabric_weight").text;
            Record line = Record::object();
            line["source_sheet"] = sheet.name;
            line["source_row_number"] = std::to_string(row);
            line["style_code"] = normalize_style_identifier(Json(cell_of("style").text));
            line["item_name"] = fabric;
            line["section"] = cell_of("section").text;
            line["item_code"] = code;
            line["composition"] = cell_of("composition").text;
            line["color"] = colour.text;
            line["color_code"] = colour_code.text;
            // The cm width wins when both are filled, and the unit follows the column chosen, not
            // anything written in the cell.
            if (!cm.empty()) {
                line["width_value"] = bulk_fabric_number_text(cm);
                line["width_unit"] = "CM";
            } else if (!inch.empty()) {
                line["width_value"] = bulk_fabric_number_text(inch);
                line["width_unit"] = "INCH";
            } else {
                line["width_value"] = "";
                line["width_unit"] = "";
            }
            line["gsm_value"] = bulk_fabric_number_text(weight);
            // The unit depends on the raw cell text, so a weight such as "TBC" keeps its text and
            // still gets the unit.
            line["gsm_unit"] = weight.empty() ? "" : "GSM";
            line["waste_percent"] = bulk_fabric_loss_percent_text(cell_of("loss").text);
            line["consumption"] = bulk_fabric_number_text(cell_of("consumption").text);
            line["fabric_weight"] = bulk_fabric_number_text(fabric_weight);
            line["fabric_weight_uom"] = fabric_weight.empty() ? "" : "KG";
            result.push_back(std::move(line));
        }
    }
    return result;
}

std::vector<Record> parse_bulk_fabric_workbook(const fs::path& path, BomImportNotes* notes) {
    std::error_code ec;
    // With the error code given, exists() doesn't throw; a path that can't be checked is reported
    // as not found.
    if (!fs::exists(path, ec)) throw AppError("Bulk Fabric file not found: " + path.string());
    std::string suffix = bom_import_suffix(path);
    std::string lower = to_lower_ascii(suffix);
    // Strike marks are ignored for this format, so rows with a struck colour are kept here but
    // dropped from an .xlsx.
    if (lower == ".xls") return read_bulk_fabric_rows(docs::read_xls(path), false, notes);
    if (lower == ".xlsx" || lower == ".xlsm") {
        docs::XlsxReadOptions options;
        options.images = false;
        return read_bulk_fabric_rows(docs::read_xlsx(path, options), true, notes);
    }
    throw AppError("Unsupported Bulk Fabric file type: " + suffix);
}

// The order is fixed: grouping reads places 0 and 1 as code and name, and the item id is digested
// from the whole list, so adding, moving or renaming a key changes the ids. Upper case lets "Navy"
// and "NAVY" meet. Style, consumption and fabric weight are left out, so styles can share a
// material.
std::vector<std::string> bulk_fabric_material_signature(const Record& row) {
    std::vector<std::string> signature;
    for (const char* key : {"item_code", "item_name", "section", "composition", "color", "color_code", "width_value",
                            "width_unit", "gsm_value", "gsm_unit", "waste_percent"})
        signature.push_back(fabric_upper(row, key));
    return signature;
}

// Two rows of one material, the first for style S1 and the second for "S2/S1", give one group with
// style_codes S1, S2 and both rows in source_rows, provided normalizing leaves those codes as they
// are. The other fields keep the first row's spelling.
std::vector<Record> bulk_fabric_group_source_rows(const std::vector<Record>& rows) {
    std::vector<Record> groups;
    std::map<std::string, std::size_t> by_signature;
    for (const auto& row : rows) {
        auto signature = bulk_fabric_material_signature(row);
        if (signature[0].empty() || signature[1].empty()) continue;
        // The separator is a control character, so fields containing "|" or spaces can't run
        // together into the key of another material.
        std::string key = join(signature, "\x1f");
        // The map holds the place the group is about to take; it becomes valid with the push_back
        // below.
        auto [it, fresh] = by_signature.emplace(key, groups.size());
        if (fresh) {
            Record group = row;
            group["style_codes"] = Json::array();
            group["source_rows"] = Json::array();
            groups.push_back(std::move(group));
        }
        // Taken after the push_back, which may move the vector's elements.
        Record& group = groups[it->second];
        for (const auto& token : bulk_fabric_style_tokens(record_text(row, "style_code"))) {
            bool known = false;
            for (const auto& code : group["style_codes"]) known = known || json_text(code) == token;
            if (!known) group["style_codes"].push_back(token);
        }
        group["source_rows"].push_back(row);
    }
    return groups;
}

// Fields come from the group's first row. Nothing is checked here: a group without style_codes or
// source_rows gives an item with empty lists.
Record build_bulk_fabric_item(const Record& group, const std::string& source_file, const std::string& now) {
    auto signature = bulk_fabric_material_signature(group);
    Record item = default_bom_item_payload();
    std::vector<std::string> styles;
    for (const auto& code : group.value("style_codes", Json::array())) styles.push_back(json_text(code));
    std::string style_list = bulk_fabric_join_style_codes(styles);
    std::string width = record_trimmed(group, "width_value"), weight = record_trimmed(group, "gsm_value");
    std::vector<std::string> summary;
    // Empty parts are left out, so the summary has no stray " | " between its texts.
    for (std::string part :
         {record_trimmed(group, "section"), record_trimmed(group, "composition"),
          width.empty() ? std::string() : trim(metric_of_number_in(width) + " " + fabric_upper(group, "width_unit")),
          weight.empty() ? std::string() : trim(metric_of_number_in(weight) + " " + fabric_upper(group, "gsm_unit"))})
        if (!part.empty()) summary.push_back(part);
    // The first 32 of the digest's 40 hex digits. Neither styles nor file name go into it, so the
    // same material in another workbook gets the same id.
    item["item_id"] = sha1_hex("BULK-MATERIAL|" + join(signature, "|")).substr(0, 32);
    item["bom_id"] = "";
    item["style_code"] = style_list;
    item["source_style_code"] = style_list;
    item["bom_version"] = BULK_FABRIC_BOM_VERSION;
    item["bom_name"] = BULK_FABRIC_BOM_NAME;
    // The code is stored in upper case, while article_ref below keeps the case of the sheet.
    item["item_code"] = fabric_upper(group, "item_code");
    for (const char* key : {"item_name", "section", "color", "color_code", "composition", "width_value", "width_unit",
                            "gsm_value", "gsm_unit", "waste_percent"})
        item[key] = record_trimmed(group, key);
    item["item_type"] = "Fabric";
    item["article_ref"] = record_trimmed(group, "item_code");
    item["spec_summary"] = join(summary, " | ");
    item["uom"] = "M";
    item["purchase_uom"] = "M";
    item["status"] = "approved";
    item["source_section"] = "Bulk Fabric";
    item["source_section_index"] = record_trimmed(group, "source_sheet");
    item["source_item_index"] = record_trimmed(group, "source_row_number");
    // The source rows travel inside the item, where bulk_fabric_saved_row_source_rows reads them
    // back under "rows"; the two must agree on that key.
    Json payload = {{"source_file", source_file},
                    {"material_signature", signature},
                    {"rows", group.value("source_rows", Json::array())}};
    item["source_payload_json"] = dump_bom_source_payload(payload);
    item["created_at"] = now;
    return item;
}

// Items follow the order of their groups, and all share the one `now`.
std::vector<Record> build_bulk_fabric_items(const std::vector<Record>& rows, const std::string& source_file,
                                            const std::string& now) {
    std::vector<Record> items;
    for (const auto& group : bulk_fabric_group_source_rows(rows)) items.push_back(build_bulk_fabric_item(group, source_file, now));
    return items;
}

}  // namespace moravel::domain::bom
