#pragma once
// The fields of a sample request that carry structure inside text (sewers,
// the material checklist, the parallel item-row lines, baby styles, request
// numbers), their quantity and unit rules, the deadline and "done" tests and
// the people-in-charge summary. Plain functions: none raises on bad input.
#include "core/display.h"
#include "core/record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::samples {

using Records = std::vector<Record>;

inline constexpr std::array<const char*, 8> SAMPLE_PRODUCT_STATUS_OPTIONS = {
    "pattern", "cutting", "sewing", "done", "holding", "printing", "welding", "smocking"};
inline constexpr std::array<const char*, 3> SAMPLE_QUALITY_OPTIONS = {"", "Approved", "Reject"};
inline constexpr std::array<const char*, 2> SAMPLE_QUANTITY_UNITS = {"pcs", "set"};
inline constexpr const char* DEFAULT_SAMPLE_QUANTITY_UNIT = "pcs";

struct ChecklistRow {
    const char* key;
    const char* label;
};
// The material checklist, then the cover-page options: 19 keys in their order.
inline constexpr std::array<ChecklistRow, 11> SAMPLE_MATERIAL_CHECKLIST_ROWS = {{
    {"fabric_shell", "Fabric (shell)"},
    {"fabric_lining_mesh", "Fabric (Lining/mesh)"},
    {"fabric_contrast_lens", "Fabric (contrast/Lens)"},
    {"button_snaps", "Button/snaps"},
    {"label", "Label"},
    {"logo", "Logo"},
    {"thread", "Thread"},
    {"tape", "Tape"},
    {"drawstring", "Drawstring"},
    {"elastic_band", "Elastic band"},
    {"other_items", "Other items"},
}};
inline constexpr std::array<ChecklistRow, 8> SAMPLE_COVER_OPTION_ROWS = {{
    {"sample_reference", "Sample reference"},
    {"print", "PRINT"},
    {"emb", "EMB"},
    {"bling_stone", "BLING STONE"},
    {"wash", "WASH"},
    {"cutting_1_way", "Cutting way - 1 way"},
    {"cutting_2_ways", "Cutting way - 2 ways"},
    {"cutting_4_ways", "Cutting way - 4 ways"},
}};
// Both groups in one list, in order.
std::vector<ChecklistRow> sample_checklist_rows();

struct SewerAssignment {
    std::string sewer;
    std::string quantity;
    bool operator==(const SewerAssignment&) const = default;
};

struct SampleItemRow {
    std::string style;
    std::string color;
    std::string size;
    std::string quantity;
    std::string unit = DEFAULT_SAMPLE_QUANTITY_UNIT;
    bool operator==(const SampleItemRow&) const = default;
};

// Sewers from the stored value (JSON text, list or map); only when that gives
// none, from the `sewer_pic` lines ("name: qty", "name = qty" or a name).
std::vector<SewerAssignment> normalize_sample_sewer_assignments(const Json& value, std::string_view sewer_pic = {});
// Compact JSON of {"sewer","quantity"} entries; "" when no entry has a sewer.
std::string serialize_sample_sewer_assignments(const std::vector<SewerAssignment>& assignments);
std::string format_sample_sewer_pic(const std::vector<SewerAssignment>& assignments);
std::string sample_sewer_option_name(std::string_view text);
// Appends the names of `value` not yet in `names` (compared with case folding).
void append_unique_sample_pic_option(std::vector<std::string>& names, const Json& value, bool is_sewer_value);
// The names `value` offers as people in charge: its text trimmed, or the name
// of each line of a sewer value; empty ones left out.
std::vector<std::string> sample_pic_option_names(const Json& value, bool is_sewer_value);

// The full 19-key map {key: {"checked": bool, "comment": text}}, in order.
Record normalize_sample_material_checklist(const Json& value);
std::string serialize_sample_material_checklist(const Json& checklist);
std::string format_sample_material_checklist_value(const Json& entry);

std::vector<std::string> split_sample_multiline_field(const Json& value);
std::vector<std::string> split_sample_multiline_field_preserve_blanks(const Json& value);

// At least one row; line n of every item field belongs to row n.
std::vector<SampleItemRow> build_sample_item_rows_from_record(const Record& record, std::string_view default_style = {});

double parse_sample_quantity_number(std::string_view text);
std::string calculate_sample_quantity_total(const std::vector<std::string>& quantities);
std::string normalize_sample_quantity_unit(std::string_view unit, std::string_view default_unit = DEFAULT_SAMPLE_QUANTITY_UNIT);
// (quantity without its unit word, unit)
std::pair<std::string, std::string> parse_sample_quantity_and_unit(std::string_view text,
                                                                   std::string_view default_unit = DEFAULT_SAMPLE_QUANTITY_UNIT);
std::string format_sample_quantity_display(const Json& quantity);
std::string format_sample_quantity_total(double total);

std::vector<std::string> parse_sample_baby_styles(const Json& value);
std::string format_sample_baby_styles(const std::vector<std::string>& styles);

std::optional<CalendarDate> parse_sample_deadline_date(std::string_view text);
CalendarDate local_today();
bool is_sample_product_done(const Record& record);
bool is_sample_overdue(const Record& record, const CalendarDate& today);
inline bool is_sample_overdue(const Record& record) { return is_sample_overdue(record, local_today()); }

// "MR: ...", "Pattern: ...", "Sewer: ...", "IE: ..." lines, one per person
// (one per line of the role's field); a role without anyone gives its label
// and the colon alone.
std::string format_sample_pic_summary(const Json& record);

std::string format_sample_request_number(std::string_view prefix, long long sequence);
// The next free number of the date's month among the given records' numbers.
std::string make_sample_request_number(const CalendarDate& date, const Records& records);
// The same over rows held elsewhere (a store's snapshot), read in place.
std::string make_sample_request_number(const CalendarDate& date, const std::vector<const Record*>& records);
std::string sample_request_month_key(std::string_view request_number);

}  // namespace moravel::domain::samples
