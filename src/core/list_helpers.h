#pragma once
// What every list screen shares without a window: choosers that show labels
// but keep internal keys, the sort keys of cells, dates typed into filters,
// the inclusive date-range test, heading clicks and the extra filter rows' test.
#include "core/display.h"
#include "core/record.h"

#include <compare>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace moravel {

// One choice of a chooser: the internal key and the text key of its label.
struct ListOption {
    std::string_view key;
    std::string_view text_key;
};
using ListOptions = std::vector<ListOption>;
// The shown label of an option (normally the text of its text key).
using OptionLabel = std::function<std::string(const ListOption&)>;

inline constexpr std::string_view ALL_FIELDS_KEY = "__all__";

// The label of the option with this key, or the key itself when the list has none.
std::string translate_option(const ListOptions& options, std::string_view key, const OptionLabel& label);
// The key of the first option whose label equals `label`; nothing when none does.
std::optional<std::string> option_key_for_label(const ListOptions& options, std::string_view label,
                                                const OptionLabel& option_label);

// ---- sort keys -------------------------------------------------------------------

// A whole number of any length, made of the digits of a text.
struct DigitNumber {
    std::string digits;  // without leading zeros; empty for 0
    std::strong_ordering operator<=>(const DigitNumber& other) const;
    bool operator==(const DigitNumber&) const = default;
};
DigitNumber digits_number(std::string_view text);

// The sort key of one cell; the keys of one column are always of one kind.
using SortKey = std::variant<DigitNumber, double, LocalDateTime, std::vector<std::string>, std::string,
                             std::pair<std::string, DigitNumber>>;

// Cells of the purchase-order, tech-pack, BOM, samples and production lists.
SortKey parse_sort_value(std::string_view key, std::string_view value);
// Cells of the costing list: styles by their letters, then by their number.
SortKey parse_costing_sort_value(std::string_view key, std::string_view value);

// The first amount of a text ("$1,234.50", "USD 12"), 0.0 when none.
double first_amount(std::string_view text);

// ---- dates of filters ------------------------------------------------------------

// A date typed into a filter: slash dates read day first (03/05/2024 is 3 May).
std::optional<CalendarDate> parse_date_filter_value(std::string_view value);
// The earliest date of a cell listing several ("5-Mar-2024, 1-Feb-2024 +2"),
// each read as the list shows it (a slash date month first).
std::optional<CalendarDate> parse_nearest_date_sort_value(std::string_view value);
inline std::optional<LocalDateTime> parse_record_created_at(const Json& value) { return parse_datetime_text(value); }
// Calendar dates only, both bounds inclusive; a bound given but unreadable
// fails, and an unreadable record value passes only without bounds.
bool is_within_date_range(const Json& created_at, std::string_view from_text, std::string_view to_text);

// ---- heading clicks --------------------------------------------------------------

struct ListSort {
    std::string key;
    std::string order;  // "asc" or "desc"
    bool operator==(const ListSort&) const = default;
};
// A click on a column heading: the same column flips the order, another one
// becomes the key in ascending order.
ListSort sort_after_heading_click(const ListSort& current, std::string_view column);

// A click on the tick heading: unticks the visible rows when all of them are
// ticked, else ticks them all; rows the filters hide keep their ticks.
template <typename Key>
void toggle_visible_ticks(std::set<Key>& ticked, const std::vector<Key>& visible) {
    if (visible.empty()) return;
    bool all = true;
    for (const auto& key : visible)
        if (!ticked.contains(key)) {
            all = false;
            break;
        }
    for (const auto& key : visible) {
        if (all)
            ticked.erase(key);
        else
            ticked.insert(key);
    }
}

// ---- extra filter rows -----------------------------------------------------------

// One filter in force: a field ("__all__" for every field), a query and dates.
struct ListFilter {
    std::string field = std::string(ALL_FIELDS_KEY);
    std::string query;
    std::string from;
    std::string to;
};
// A record's value of a field (by default its own entry under that key).
using FieldValueGetter = std::function<Json(const Record&, std::string_view)>;

// A date field with a from or to date tests the range; otherwise the query is
// looked for, without regard to case, in the display values ("-" for missing).
bool filter_matches_row(const Record& row, const ListFilter& filter, const std::set<std::string, std::less<>>& date_fields,
                        const std::vector<std::string>& all_fields, const FieldValueGetter& value_of = {},
                        std::string_view missing = MISSING_DISPLAY_VALUE);

// Which entries of a filter row take input for the chosen field: a date field
// takes only dates unless it also takes a text (a range field).
struct FilterInputState {
    bool query_enabled = true;
    bool dates_enabled = false;
    bool operator==(const FilterInputState&) const = default;
};
FilterInputState filter_input_state(std::string_view field, const std::set<std::string, std::less<>>& date_fields,
                                    const std::set<std::string, std::less<>>& range_fields = {});

}  // namespace moravel
