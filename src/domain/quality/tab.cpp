/*
 * Turns inspection records into the texts, filter decisions and sort keys of the inspection list
 * and its export. QA_COLUMNS fixes the order of fields, and both the row cells and the export walk
 * it without the tick column, so their cells line up. Field values are read through qa_cell_text,
 * which makes a missing field an empty text. The records themselves are never changed here.
 */
#include "domain/quality/tab.h"

#include "core/display.h"
#include "core/text.h"
#include "domain/quality/records.h"

#include <algorithm>

namespace moravel::quality {

// A key doubles as the name of the record field to read, so renaming one empties its column unless
// the records change too. Adding an entry extends the list rows and the export together.
const std::vector<QaColumn>& QA_COLUMNS() {
    static const std::vector<QaColumn> columns = {
        {"select_flag", "Export", 60, true},
        {"report_number", "Report Number", 245, false},
        {"status", "Status", 105, true},
        {"inspection_type", "Inspection Type", 105, true},
        {"booking_date", "Booking Date", 105, true},
        {"inspection_date", "Inspection Date", 105, true},
        {"factory_code", "Factory Code", 105, false},
        {"factory_name", "Factory Name", 180, false},
        {"buyer", "Buyer", 110, false},
        {"style_summary", "Style Summary", 130, false},
        {"season", "Season", 110, false},
        {"po_summary", "Po Summary", 150, false},
        {"total_qty", "Total Qty", 105, true},
        {"inspection_level", "Inspection Level", 105, false},
        {"aql_value", "Aql Value", 105, false},
        {"code_letter", "Code Letter", 105, false},
        {"sample_size", "Sample Size", 105, true},
        {"accept", "Accept", 105, false},
        {"reject", "Reject", 105, false},
        {"result", "Result", 105, true},
        {"created_by", "Created By", 105, false},
        {"updated_at", "Updated At", 130, false},
    };
    return columns;
}

// For example, "buyer" gives "qa_buyer".
std::string qa_text_key(std::string_view field) { return "qa_" + std::string(field); }

// Makes a readable label from the field name alone: "po_summary" becomes "Po Summary".
std::string qa_field_label_fallback(std::string_view field) {
    std::string out;
    bool start = true;
    for (char c : field) {
        if (c == '_') {
            out += ' ';
            start = true;
            continue;
        }
        // Only the letters a to z are raised, so digits and the bytes of non-ASCII characters pass
        // through unchanged.
        out += start && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        start = false;
    }
    return out;
}

std::string qa_cell_text(const Json& record, std::string_view field) {
    if (!record.is_object()) return {};
    auto it = record.find(std::string(field));
    if (it == record.end() || it->is_null()) return {};
    return json_text(*it);
}

// The views point into the static column table, so they stay valid after the call.
std::vector<std::string_view> qa_export_keys() {
    std::vector<std::string_view> keys;
    for (const auto& column : QA_COLUMNS())
        if (column.key != QA_TICK_COLUMN_KEY) keys.push_back(column.key);
    return keys;
}

std::vector<std::vector<std::string>> qa_export_rows(const std::vector<Record>& records) {
    // The keys are gathered once for the whole export rather than once per record as
    // qa_export_cells does.
    const std::vector<std::string_view> keys = qa_export_keys();
    std::vector<std::vector<std::string>> rows;
    rows.reserve(records.size());
    for (const Record& record : records) {
        std::vector<std::string>& cells = rows.emplace_back();
        cells.reserve(keys.size());
        for (std::string_view key : keys) cells.push_back(qa_cell_text(record, key));
    }
    return rows;
}

std::vector<std::string> qa_export_cells(const Json& record) {
    const std::vector<std::string_view> keys = qa_export_keys();
    std::vector<std::string> cells;
    cells.reserve(keys.size());
    for (std::string_view key : keys) cells.push_back(qa_cell_text(record, key));
    return cells;
}

// The time text goes in as it stands, so it must already be fit for a file name.
std::string qa_export_file_name(std::string_view local_time_compact) {
    return "qa_inspections_" + std::string(local_time_compact) + ".xlsx";
}

std::vector<std::string> qa_row_cells(const Json& record) {
    std::vector<std::string> cells;
    for (const auto& column : QA_COLUMNS())
        if (column.key != QA_TICK_COLUMN_KEY) cells.push_back(qa_cell_text(record, column.key));
    return cells;
}

std::string qa_search_text(const Json& record) {
    std::string joined;
    for (std::string_view field : QA_FILTER_FIELDS) {
        // This entry is the choice to search everywhere, not a field of the record.
        if (field == ALL_FIELDS_KEY) continue;
        joined += qa_cell_text(record, field);
        joined += '\x1f';  // no value runs into the next
    }
    return fold_case(joined);
}

// Date fields are filtered by the range alone and ignore the query; other fields do the reverse.
// With nothing entered for the chosen kind, every record matches.
bool qa_row_matches(const Json& record, const ListFilter& filter) {
    std::string field = trim(filter.field);
    if (field.empty()) field = std::string(ALL_FIELDS_KEY);
    const std::string from = trim(filter.from), to = trim(filter.to);
    if (std::find(QA_DATE_FIELDS.begin(), QA_DATE_FIELDS.end(), field) != QA_DATE_FIELDS.end()) {
        if (from.empty() && to.empty()) return true;
        const std::string stored = trim(qa_cell_text(record, field));
        // Once either bound is set, a record without a date drops out.
        if (stored.empty()) return false;
        return is_within_date_range(Json(stored), from, to);
    }
    const std::string value = fold_case(trim(filter.query));
    if (value.empty()) return true;
    // The separators in the joined text keep "bc" from matching a record whose neighbouring fields
    // are "ab" and "cd".
    if (field == ALL_FIELDS_KEY) return qa_search_text(record).find(value) != std::string::npos;
    return fold_case(qa_cell_text(record, field)).find(value) != std::string::npos;
}

// The kind of sort key depends on the column alone, so values within one column stay comparable.
// Numeric columns put 9 before 10, which text order would reverse.
SortKey qa_sort_value(std::string_view key, std::string_view text) {
    if (std::find(QA_NUMBER_SORT_KEYS.begin(), QA_NUMBER_SORT_KEYS.end(), key) != QA_NUMBER_SORT_KEYS.end())
        return _number(Json(std::string(text)));
    // A time that cannot be parsed sorts as the earliest one.
    if (key == "updated_at") return parse_datetime_text(text).value_or(LocalDateTime::earliest());
    return fold_case(text);
}

}  // namespace moravel::quality
