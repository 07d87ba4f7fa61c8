/*
 * Turns the month sheets of a workbook into sample records and folds such a record into a stored
 * one. One reader, read_report_sheet_rows, finds the columns by header text, drops rows without a
 * usable number or style code, and yields either short choice rows or full records. The choices
 * give sheet keys and request numbers, and a second pass over the workbook takes a selection made
 * of the same keys. A full record lists the fields the sheet supplied under
 * SAMPLE_REPORT_CARRIED_KEY; sample_report_import_merge copies by that list, so a field set but
 * not listed there never reaches a stored record.
 */
#include "domain/samples/report_import.h"

#include "core/ids.h"
#include "core/number_text.h"
#include "core/pattern.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/samples/editor.h"
#include "domain/samples/records.h"
#include "store/samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace moravel::domain::samples {

namespace {

// Compares exactly against upper-case spellings, so the caller must upper-case first. "SEPT" gives
// 9; a form outside the table, such as "AUGU", gives 0, which sample_report_sheet_prefix treats as
// no month sheet.
int report_month_number(std::string_view name) {
    static const std::pair<const char*, int> NAMES[] = {
        {"JAN", 1},  {"JANUARY", 1},  {"FEB", 2},  {"FEBRUARY", 2}, {"MAR", 3},      {"MARCH", 3},
        {"APR", 4},  {"APRIL", 4},    {"MAY", 5},  {"JUN", 6},      {"JUNE", 6},     {"JUL", 7},
        {"JULY", 7}, {"AUG", 8},      {"AUGUST", 8}, {"SEP", 9},    {"SEPT", 9},     {"SEPTEMBER", 9},
        {"OCT", 10}, {"OCTOBER", 10}, {"NOV", 11}, {"NOVEMBER", 11}, {"DEC", 12},    {"DECEMBER", 12}};
    for (const auto& [text, number] : NAMES)
        if (name == text) return number;
    return 0;
}

// Patterns run through the wrapper's limits: a hostile cell ends as "no match".
bool full_match(const Pattern& pattern, std::string_view text, PatternMatch* match) {
    try {
        return pattern.full_match(text, match);
    } catch (const PatternLimitError&) {
        return false;
    }
}
bool search(const Pattern& pattern, std::string_view text, PatternMatch* match) {
    try {
        return pattern.search(text, match);
    } catch (const PatternLimitError&) {
        return false;
    }
}

// Fills on the left and never cuts: "8" at width 2 becomes "08", and text already wider stays
// whole.
std::string padded(std::string_view digits, int width) {
    std::string text(digits);
    while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
    return text;
}

// Whole values print without a fraction, so a cell holding 12.0 reads "12". The bound of 1e15
// keeps the cast inside the range of long long; NaN and infinities fail the test before the cast
// is reached.
std::string number_cell_text(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
        return buffer;
    }
    return shortest_decimal_text(value);
}

// Reads number() without a check, so callers must have seen is_date() first. A serial that
// converts to no date falls back to its plain number text.
std::string cell_date(const docs::Cell& cell) {
    auto parts = docs::serial_to_datetime(*cell.number());
    return parts ? docs::date_text(*parts) : number_cell_text(*cell.number());
}

// The report's headers: exact ones, then the loose alternatives of two fields.
struct ReportColumns {
    std::map<std::string, int> exact;
    // 0 stands for a column the sheet does not have, here and in the lookups of
    // read_report_sheet_rows.
    int status = 0;
    int fit = 0;
};

std::string loose_header(std::string_view text) { return fold_case(collapse_whitespace(text)); }

ReportColumns report_columns(const docs::Sheet& sheet) {
    ReportColumns columns;
    std::map<std::string, int> loose;
    auto row = sheet.rows().find(1);
    // Only row 1 is searched for headers. Without it every lookup gives 0, and since no row can
    // then be numbered, the sheet yields nothing.
    if (row == sheet.rows().end()) return columns;
    for (const auto& [col, cell] : row->second) {
        const std::string text = sample_report_text(&cell);
        if (text.empty()) continue;
        // A header that occurs twice keeps the column met last, in both maps.
        columns.exact[text] = col;
        loose[loose_header(text)] = col;
    }
    // Takes the lowest column among the names, not the first name in the list: with "Status" in
    // column 9 and "Product Status" in column 4 the result is 4.
    auto first_of = [&](std::initializer_list<const char*> names) {
        int found = 0;
        for (const char* name : names)
            if (auto it = loose.find(loose_header(name)); it != loose.end() && (found == 0 || it->second < found))
                found = it->second;
        return found;
    };
    columns.status = first_of({"Status", "Product Status"});
    columns.fit = first_of({"Fit evals status", "Fit Eval Status", "Fit Evals Status"});
    return columns;
}

std::optional<long long> report_sequence(const docs::Cell* cell) {
    if (!cell || cell->is_empty()) return std::nullopt;
    std::optional<double> number = cell->number();
    if (!number) number = parse_decimal(sample_report_text(cell));
    // Must stand before the cast below: converting a non-finite or too large double to long long
    // is undefined.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > 1e12) return std::nullopt;
    return static_cast<long long>(std::trunc(*number));
}

// Matches a trailing number with its separator, so "Ann = 2", "Ann: 1.5" and "Ann 3" all leave
// "Ann". The separator is optional, so "Ann3" is cut in the same way.
const Pattern& person_suffix() {
    static const Pattern pattern(R"(\s*[=:]?\s*\d+(?:\.\d+)?\s*$)");
    return pattern;
}

}  // namespace

std::optional<std::string> sample_report_sheet_prefix(std::string_view title) {
    static const Pattern pattern("([A-Z]+) ([0-9]{4})");
    const std::string text = to_upper_ascii(collapse_whitespace(title));
    PatternMatch match;
    // The whole title has to match, so "AUG 2026 copy" is not a month sheet although it begins
    // like one.
    if (!full_match(pattern, text, &match)) return std::nullopt;
    const int month = report_month_number(match.view(1));
    if (month == 0) return std::nullopt;
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d", month);
    return match.str(2) + prefix;
}

// Letter case is kept, so "Aug 2026" and "AUG 2026" are different keys. A selection has to use the
// key that collect_sample_report_import_choices returned.
std::string sample_report_sheet_key(std::string_view title) { return trim(collapse_whitespace(title)); }

std::string sample_report_text(const docs::Cell* cell) {
    if (!cell || cell->is_empty()) return {};
    std::string text;
    // Has to come before the test for double: a date cell is backed by a number and would
    // otherwise be read as its bare serial.
    if (cell->is_date()) return cell_date(*cell);
    if (const auto* number = std::get_if<double>(&cell->value)) text = number_cell_text(*number);
    else if (const auto* flag = std::get_if<bool>(&cell->value)) text = *flag ? "True" : "False";
    else if (const auto* error = std::get_if<docs::CellError>(&cell->value)) text = error->code;
    else text = cell->text();
    // Pairs are replaced before single "\r" characters; in the other order "\r\n" would become two
    // line ends.
    text = replace_all(std::move(text), "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');
    text = trim(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Strips what was already copied just before the line end. Blanks after a line end stay,
        // and sample_report_lines trims those when it splits.
        if (c == '\n')
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        out.push_back(c);
    }
    return out;
}

// Blank lines are dropped rather than kept as empty entries, so later positions move up: "S", a
// blank line and "M" give two lines, with "M" at position 1. parse_sample_report_items pairs its
// columns by these positions.
std::vector<std::string> sample_report_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (const auto& line : split(text, '\n')) {
        std::string trimmed = trim(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
    }
    return lines;
}

std::string sample_report_date(const docs::Cell* cell) {
    if (!cell || cell->is_empty()) return {};
    if (cell->is_date()) return cell_date(*cell);
    std::string text = sample_report_text(cell);
    static const Pattern iso(R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}))");
    static const Pattern us(R"(([0-9]{1,2})/([0-9]{1,2})/([0-9]{4}))");
    PatternMatch match;
    // The year-first form is tried before the month-first one, and only the first date found is
    // rewritten. Text around it survives: "by 8/5/2026 noon" becomes "by 2026-08-05 noon".
    if (search(iso, text, &match))
        return text.substr(0, match.position()) + match.str(1) + "-" + padded(match.view(2), 2) + "-" +
               padded(match.view(3), 2) + text.substr(match.end());
    if (search(us, text, &match))
        return text.substr(0, match.position()) + match.str(3) + "-" + padded(match.view(1), 2) + "-" +
               padded(match.view(2), 2) + text.substr(match.end());
    return text;
}

// Tries the forms in order and takes the first that covers the whole line. After "=" or a comma
// the unit is optional; in brackets or after a blank it is required, so "Size 10" stays one value
// while "S 2 pcs" splits into "S" and "2". The value group is lazy but grows until the rest fits:
// "Navy, dark, 3" gives "Navy, dark" and "3".
ReportQuantityLine split_sample_report_quantity_line(std::string_view line) {
    static const std::string NUM = R"(([0-9]+(?:\.[0-9]+)?))";
    static const std::string UNIT = "(?:pcs|pc|pieces|piece)";
    static const Pattern forms[] = {
        Pattern(R"(\s*(.+?)\s*=\s*)" + NUM + R"(\s*)" + UNIT + R"(?\s*)", Pattern::IgnoreCase),
        Pattern(R"(\s*(.+?)\s*,\s*)" + NUM + R"(\s*)" + UNIT + R"(?\s*)", Pattern::IgnoreCase),
        Pattern(R"(\s*(.+?)\s*\(\s*)" + NUM + R"(\s*)" + UNIT + R"(\s*\)\s*)", Pattern::IgnoreCase),
        Pattern(R"(\s*(.+?)\s+)" + NUM + R"(\s*)" + UNIT + R"(\s*)", Pattern::IgnoreCase),
    };
    PatternMatch match;
    for (const auto& form : forms) {
        if (!full_match(form, line, &match)) continue;
        const std::optional<double> number = parse_decimal(match.view(2));
        // A number that matched but does not parse ends the search, and the whole line is returned
        // as a value without a quantity.
        if (!number) break;
        return {trim(match.view(1)), decimal_text(*number, 6)};
    }
    return {trim(line), ""};
}

ReportItemLines parse_sample_report_items(std::string_view color, std::string_view size, std::string_view quantity) {
    std::vector<ReportQuantityLine> colors, sizes;
    for (const auto& line : sample_report_lines(color)) colors.push_back(split_sample_report_quantity_line(line));
    for (const auto& line : sample_report_lines(size)) sizes.push_back(split_sample_report_quantity_line(line));
    std::vector<std::string> parsed;
    // Walks both columns by position. The size line's quantity has precedence and the color line's
    // is used only when that is blank, so a pair of lines counts once.
    for (std::size_t at = 0; at < std::max(colors.size(), sizes.size()); ++at) {
        std::string q = at < sizes.size() ? sizes[at].quantity : std::string();
        if (q.empty() && at < colors.size()) q = colors[at].quantity;
        if (!q.empty()) parsed.push_back(std::move(q));
    }
    std::vector<std::string> quantities = sample_report_lines(quantity);
    // Quantities found inside the color or size lines replace the quantity column only when the
    // counts differ. Sizes "S = 2" and "M = 3" beside a quantity of "5" give two parsed values
    // against one, so the quantities become 2 and 3; with equal counts the column's own lines
    // stay.
    if (!parsed.empty() && parsed.size() != quantities.size()) quantities = parsed;
    const std::size_t rows = std::max<std::size_t>({colors.size(), sizes.size(), quantities.size(), 1});
    auto values = [&](const std::vector<ReportQuantityLine>& lines) {
        std::vector<std::string> out;
        for (const auto& line : lines) out.push_back(line.value);
        // A single value applies to every row: color "Red" with sizes "S" and "M" becomes "Red"
        // twice. A column without lines gets blank ones to keep the rows level, but several lines
        // that fall short of the row count are left as they are.
        if (out.size() == 1) out.assign(rows, out.front());
        else if (out.empty() && (!sizes.empty() || !colors.empty() || !quantities.empty())) out.assign(rows, "");
        return out;
    };
    ReportItemLines items;
    items.rows = rows;
    items.color = join(values(colors), "\n");
    items.size = join(values(sizes), "\n");
    items.quantity = quantities.empty() ? trim(quantity) : join(quantities, "\n");
    items.total = calculate_sample_quantity_total(quantities);
    return items;
}

SampleReportLookups build_sample_report_lookups(
    const std::vector<SampleStyleOption>& styles,
    const std::map<std::string, std::vector<std::string>, std::less<>>& people_by_role) {
    SampleReportLookups lookups;
    for (const auto& option : styles) {
        const std::string code = normalize_style_text(option.style_code);
        // try_emplace keeps the first option when two style codes normalise to the same text.
        if (!code.empty()) lookups.styles.try_emplace(code, option);
    }
    // The order of roles is the precedence: a name listed under both mr_pic and sewer_pic is kept
    // only as mr_pic. The key is normalised exactly as read_report_sheet_rows normalises the names
    // it looks up, and the two must stay alike.
    for (const char* role : {"mr_pic", "pattern_pic", "sewer_pic", "ie_pic"}) {
        auto it = people_by_role.find(role);
        if (it == people_by_role.end()) continue;
        for (const auto& name : it->second) {
            const std::string key = normalize_style_text(name);
            if (!key.empty()) lookups.people.try_emplace(key, ReportPerson{role, name});
        }
    }
    return lookups;
}

namespace {
// The rows of a month sheet as records, or (with `choices`) only what the
// selection lists of each row, without building its record.
std::vector<Record> read_report_sheet_rows(const docs::Sheet& sheet, const std::string& stamp,
                                           const SampleReportLookups& lookups, const std::set<std::string>* selected,
                                           std::vector<SampleReportChoiceRow>* choices) {
    std::vector<Record> rows;
    const std::optional<std::string> prefix = sample_report_sheet_prefix(sheet.name);
    if (!prefix) return rows;
    const ReportColumns columns = report_columns(sheet);
    auto column = [&](const char* header) {
        auto it = columns.exact.find(header);
        return it == columns.exact.end() ? 0 : it->second;
    };
    const int no_col = column("NO."), style_col = column("Style#"), description_col = column("Description"),
              person_col = column("Person in charge"), type_col = column("Type"), color_col = column("Color"),
              size_col = column("Size"), quantity_col = column("Requested Quantity");
    static const std::pair<const char*, const char*> DATES[] = {
        {"Material Date", "material_date"},   {"Sample Complete Deadline", "deadline"},
        {"Cutting date", "cutting_date"},     {"Sewing date", "sewing_date"},
        {"Finishing date", "finishing_date"}, {"Sending Date", "sending_date"}};
    for (const auto& [row_number, cells] : sheet.rows()) {
        if (row_number < 2) continue;
        auto at = [&](int col) -> const docs::Cell* {
            // Column 0 means the header was missing; a null cell then reads as empty text.
            if (col == 0) return nullptr;
            auto it = cells.find(col);
            return it == cells.end() ? nullptr : &it->second;
        };
        auto text = [&](int col) { return sample_report_text(at(col)); };
        const docs::Cell* no_cell = at(no_col);
        const bool no_empty = !no_cell || no_cell->is_empty();
        if (no_empty && text(style_col).empty() && text(description_col).empty() && text(person_col).empty() &&
            text(type_col).empty() && text(color_col).empty())
            continue;
        const std::optional<long long> sequence = report_sequence(no_cell);
        // A row whose number cell is blank or not numeric, such as a note or a caption, is passed
        // over instead of ending the sheet.
        if (!sequence) continue;
        // Only the first non-blank line of the style cell gives the code; further lines are
        // ignored.
        const std::vector<std::string> style_lines = sample_report_lines(text(style_col));
        const std::string code = style_lines.empty() ? std::string() : normalize_style_text(style_lines.front());
        if (code.empty()) continue;
        const std::string number = format_sample_request_number(*prefix, *sequence);
        // Selection is tested on the formatted number, the same text the choices hand out, and
        // before any record or id is made.
        if (selected && !selected->count(number)) continue;
        if (choices) {
            choices->push_back({number, code, text(type_col), text(description_col)});
            continue;
        }

        Record record = store::default_sample_record_payload();
        // Starts the list of fields a merge may overwrite. The defaults put in above are not in
        // it, so they cannot replace stored values.
        Json carried = Json::array({"request_number", "style", "style_code"});
        record["record_id"] = new_uuid();
        record["created_at"] = stamp;
        record["updated_at"] = stamp;
        record["request_number"] = number;
        record["style"] = code;
        record["style_code"] = code;
        const std::string description = text(description_col);
        auto style = lookups.styles.find(code);
        std::string style_name = style != lookups.styles.end() ? trim(style->second.style_name) : std::string();
        // The listed style's name comes first and the sheet's description is the fallback. If both
        // are blank the field is not carried, so a stored name is kept.
        if (style_name.empty()) style_name = description;
        record["style_name"] = style_name;
        if (!style_name.empty()) carried.push_back("style_name");
        if (style != lookups.styles.end() && !trim(style->second.image).empty()) {
            record["image"] = trim(style->second.image);
            carried.push_back("image");
        }
        record["description"] = description;
        // Depends on the column being present, not on the cell being filled: an emptied cell in a
        // present column clears the stored field on a re-import, while a missing column leaves it
        // alone. The dates, type and status fields below follow the same rule.
        if (description_col) carried.push_back("description");
        for (const auto& line : sample_report_lines(text(person_col))) {
            std::string name = line;
            PatternMatch suffix;
            if (search(person_suffix(), name, &suffix)) name = name.substr(0, suffix.position());
            auto person = lookups.people.find(normalize_style_text(name));
            if (person == lookups.people.end()) continue;
            // A role that is already filled is kept, so of two sewers in one cell the upper line's
            // name stays.
            if (!record_trimmed(record, person->second.role).empty()) continue;
            record[person->second.role] = person->second.name;
            carried.push_back(person->second.role);
        }
        const std::string sewer = record_trimmed(record, "sewer_pic");
        // The sheet gives no quantity per sewer, so the assignment is written with a blank one.
        // The merge takes care not to put it over stored assignments of the same sewer.
        if (!sewer.empty()) {
            record["sewer_assignments"] = serialize_sample_sewer_assignments({{sewer, ""}});
            carried.push_back("sewer_assignments");
        }
        for (const auto& [header, key] : DATES) {
            const int col = column(header);
            record[key] = sample_report_date(at(col));
            if (col) carried.push_back(key);
        }
        record["sample_type"] = text(type_col);
        if (type_col) carried.push_back("sample_type");
        const ReportItemLines items = parse_sample_report_items(text(color_col), text(size_col), text(quantity_col));
        std::size_t styles = 0;
        // Counts the filled quantity lines so that the style code is repeated once for each:
        // quantities "2" and "3" give the code on two lines. With no quantity it still appears
        // once.
        for (const auto& q : split(items.quantity, '\n'))
            if (!trim(q).empty()) ++styles;
        record["sample_item_styles"] = join(std::vector<std::string>(std::max<std::size_t>(styles, 1), code), "\n");
        record["color"] = items.color;
        record["size"] = items.size;
        record["quantity"] = items.quantity;
        record["total_quantity"] = items.total;
        // Any one of the three columns carries all five fields, because they are worked out
        // together and their lines belong to each other.
        if (color_col || size_col || quantity_col)
            for (const char* key : {"sample_item_styles", "color", "size", "quantity", "total_quantity"})
                carried.push_back(key);
        record["product_status"] = text(columns.status);
        if (columns.status) carried.push_back("product_status");
        record["fit_evals_status"] = text(columns.fit);
        if (columns.fit) carried.push_back("fit_evals_status");
        record[SAMPLE_REPORT_CARRIED_KEY] = std::move(carried);
        rows.push_back(std::move(record));
    }
    return rows;
}
}  // namespace

std::vector<Record> parse_sample_report_sheet_rows(const docs::Sheet& sheet, const std::string& stamp,
                                                   const SampleReportLookups& lookups,
                                                   const std::set<std::string>* selected) {
    return read_report_sheet_rows(sheet, stamp, lookups, selected, nullptr);
}

// Uses the import's own reader without a selection, so a row is offered under the same conditions
// by which it would later be read.
std::vector<SampleReportChoice> collect_sample_report_import_choices(const docs::Workbook& workbook,
                                                                     const std::string& stamp,
                                                                     const SampleReportLookups& lookups) {
    std::vector<SampleReportChoice> choices;
    for (const auto& sheet : workbook.sheets) {
        SampleReportChoice choice{sample_report_sheet_key(sheet.name), {}};
        read_report_sheet_rows(sheet, stamp, lookups, nullptr, &choice.rows);
        // Drops month sheets without usable rows and sheets whose title is no month alike.
        if (choice.rows.empty()) continue;
        choices.push_back(std::move(choice));
    }
    return choices;
}

docs::Workbook read_sample_report_workbook(const std::filesystem::path& path, const docs::ZipLimits& limits) {
    docs::XlsxReadOptions options;
    options.limits = limits;
    options.images = false;
    return docs::read_xlsx(path, options);
}

std::vector<Record> sample_report_selected_rows(const docs::Workbook& workbook, const std::string& stamp,
                                                const SampleReportLookups& lookups,
                                                const std::map<std::string, std::set<std::string>>& selection) {
    std::vector<Record> rows;
    for (const auto& sheet : workbook.sheets) {
        auto it = selection.find(sample_report_sheet_key(sheet.name));
        // An empty set selects nothing here, whereas a null `selected` further down means every
        // row; skipping the sheet keeps the two cases apart.
        if (it == selection.end() || it->second.empty()) continue;
        for (auto& row : parse_sample_report_sheet_rows(sheet, stamp, lookups, &it->second)) rows.push_back(std::move(row));
    }
    return rows;
}

SampleReportMerge sample_report_import_merge(const Record& stored, const Record& imported) {
    // Begins with the stored record, so whatever the import does not carry keeps its value.
    Record merged = stored;
    const Json carried = imported.value(SAMPLE_REPORT_CARRIED_KEY, Json::array());
    // Folds case and trims, so only a real difference in names or in their order counts as another
    // sewer.
    auto sewer_names = [](const Record& record) {
        std::vector<std::string> names;
        for (const auto& entry : normalize_sample_sewer_assignments(record.value("sewer_assignments", Json("")),
                                                                    record_text(record, "sewer_pic")))
            names.push_back(fold_case(trim(entry.sewer)));
        return names;
    };
    bool sewer_changed = false;
    for (const auto& key : carried) {
        if (!key.is_string()) continue;
        const std::string& name = key.get_ref<const std::string&>();
        // Identity and times never come from the import, and a carried field that the stored
        // record lacks is not added.
        if (name == "record_id" || name == "created_at" || name == "updated_at" || !stored.contains(name)) continue;
        // Handled together with sewer_pic below; copied by itself it would replace stored
        // quantities per sewer with the import's blank one.
        if (name == "sewer_assignments") continue;
        if (name == "sewer_pic") {
            // With "ann" stored and "Ann" imported both sewer fields stay untouched, quantities
            // included. With "Ben" imported the name and the assignments are replaced together, so
            // they cannot disagree.
            sewer_changed = sewer_names(stored) != sewer_names(imported);
            if (!sewer_changed) continue;
            merged["sewer_assignments"] = record_text(imported, "sewer_assignments");
        }
        merged[name] = record_trimmed(imported, name);
    }
    SampleReportMerge out;
    // Comparison starts only after completion, so fields that complete_sample_record alters appear
    // among the changes even if the import did not carry them.
    out.record = complete_sample_record(merged);
    // A stored record is in stored form, its keys in the completed one's order:
    // each is met at the same place, found by a search only when it is not.
    const auto& before = stored.get_ref<const Json::object_t&>();
    auto next = before.begin();
    for (auto& [key, value] : out.record.get_ref<Json::object_t&>()) {
        auto was = next != before.end() && next->first == key ? next : before.find(key);
        if (was != before.end()) next = std::next(was);
        // These three take the stored value, or blank if there is none, and are left out of the
        // changes, so an import that alters nothing gives an empty set.
        if (key == "updated_at" || key == "record_id" || key == "created_at") {
            value = was == before.end() ? Json("") : was->second;
            continue;
        }
        // A missing field counts as blank and both sides are trimmed, so neither an absent key
        // against "" nor outer blanks are reported as a change.
        const std::string stored_text = was == before.end() ? std::string() : trim(json_text(was->second));
        if (stored_text != trim(json_text(value))) out.changes[key] = value;
    }
    return out;
}

Record sample_report_import_changes(const Record& stored, const Record& imported) {
    return sample_report_import_merge(stored, imported).changes;
}

}  // namespace moravel::domain::samples
