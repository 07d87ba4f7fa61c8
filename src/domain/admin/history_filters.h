#pragma once
// The History page's filters as the server reads them: scope, user and
// keyword as plain text, and a range of change dates, checked before asking.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain {

inline constexpr int HISTORY_PAGE_ROWS = 200;
// The scopes the system records, in the chooser's order after "All Modules".
inline constexpr std::string_view HISTORY_SCOPES[] = {"purchase_order", "costing", "bom", "tech_pack", "samples"};

struct HistoryFilters {
    std::string scope;  // "" for every module
    std::string user;
    std::string keyword;
    std::string from;   // a date in any form the system reads; "" open
    std::string to;
};

struct HistoryFilterCheck {
    bool ok = true;
    std::string message_key;  // history_date_invalid or history_date_order
    std::string message;      // its English text
    std::string from_day;     // "YYYY-MM-DD" or ""
    std::string to_day;
};
// A bound that is no date, or From after To, is refused with its message.
HistoryFilterCheck check_history_filters(const HistoryFilters& filters);

// "YYYY-MM-DD" of a date text; nullopt when it is no date.
std::optional<std::string> history_day(std::string_view text);

// The query of GET /api/entity-history for the filters (days as checked) and a cursor.
std::vector<std::pair<std::string, std::string>> history_query_fields(const HistoryFilters& filters,
                                                                     const HistoryFilterCheck& check,
                                                                     const std::string& cursor, int limit);

}  // namespace moravel::domain
