#pragma once
// The quality tab's tables and rules without a window: its columns, filter
// and sort choices, the labels of its fields, how a row answers a filter and
// the sort keys of its cells. The stored texts are shown and compared as they
// are (dates as YYYY-MM-DD, summaries one entry per line).
#include "core/list_helpers.h"
#include "core/record.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::quality {

struct QaColumn {
    std::string_view key;
    std::string_view fallback;  // the English heading
    int width;
    bool centred;
};
// The table's 22 columns in order; `select_flag` is the tick column.
const std::vector<QaColumn>& QA_COLUMNS();
inline constexpr std::string_view QA_TICK_COLUMN_KEY = "select_flag";
inline constexpr int QA_IMAGE_COLUMN_WIDTH = 96;

// The filter choices in order: all fields, then ten fields of the record.
inline constexpr std::array<std::string_view, 11> QA_FILTER_FIELDS = {
    ALL_FIELDS_KEY, "report_number", "status",       "inspection_type", "booking_date", "inspection_date",
    "factory_code", "factory_name",  "buyer",        "style_summary",   "po_summary"};
inline constexpr std::array<std::string_view, 3> QA_DATE_FIELDS = {"updated_at", "booking_date", "inspection_date"};
// Quantities that sort by their value: 300 before 1,200.
inline constexpr std::array<std::string_view, 4> QA_NUMBER_SORT_KEYS = {"total_qty", "sample_size", "accept", "reject"};

// "qa_" and the field.
std::string qa_text_key(std::string_view field);
// The field with blanks for underscores and each word capitalised: "po_summary" -> "Po Summary".
std::string qa_field_label_fallback(std::string_view field);

// The record's stored text of a field as the table shows it: "" for a missing or null value.
std::string qa_cell_text(const Json& record, std::string_view field);
// The texts of the columns after the tick column, in order.
std::vector<std::string> qa_row_cells(const Json& record);
// The ten filter fields' stored texts, lower-cased, for the all-fields filter.
std::string qa_search_text(const Json& record);

// Whether the record passes one filter item: a date field against the From
// and To dates (both inclusive; a bound that is not a date lets nothing
// through; with a bound set, a record without a date fails); any other field
// (all fields: any one of the ten) when its stored text contains the value.
bool qa_row_matches(const Json& record, const ListFilter& filter);

// A cell's sort key: the four quantities by their value, the update time as a
// time, every other column by its lower-cased text.
SortKey qa_sort_value(std::string_view key, std::string_view text);

// The export's columns: the table's after the tick column, from
// `report_number` to `updated_at`.
std::vector<std::string_view> qa_export_keys();
// One line per record with its stored texts of those columns, as stored
// (numbers as their text, line feeds kept); a missing key gives "".
std::vector<std::vector<std::string>> qa_export_rows(const std::vector<Record>& records);
// One record's row of the export, as qa_export_rows gives it.
std::vector<std::string> qa_export_cells(const Json& record);
// "qa_inspections_" and the local time as YYYYMMDD_HHMMSS, ".xlsx".
std::string qa_export_file_name(std::string_view local_time_compact);

// {shown}/{total}/{checked} in the status line's English text.
inline constexpr std::string_view QA_STATUS_SUMMARY_FALLBACK = "QA: {shown}/{total} | Checked: {checked}";

}  // namespace moravel::quality
