/*
 * Checks the date range of a history search and turns the filters into query fields. Both bounds
 * are reduced to day texts first, and the query builder then takes its days from that check
 * instead of from the raw filters, so the check has to run before it.
 */
#include "domain/admin/history_filters.h"

#include "core/display.h"
#include "core/text.h"

#include <cstdio>

namespace moravel::domain {

std::optional<std::string> history_day(std::string_view text) {
    auto parsed = parse_datetime_text(trim(text));
    if (!parsed) return std::nullopt;
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", int(parsed->year), int(parsed->month), int(parsed->day));
    return std::string(out);
}

HistoryFilterCheck check_history_filters(const HistoryFilters& filters) {
    HistoryFilterCheck check;
    auto refuse = [&](const char* key, const char* text) {
        check.ok = false;
        check.message_key = key;
        check.message = text;
        return check;
    };
    for (auto [text, day] : {std::pair{&filters.from, &check.from_day}, std::pair{&filters.to, &check.to_day}}) {
        // A blank bound leaves its day empty, which keeps that side of the range open.
        if (trim(*text).empty()) continue;
        auto read = history_day(*text);
        if (!read) return refuse("history_date_invalid", "From and To must be dates.");
        *day = *read;
    }
    // Zero-padded year-month-day texts sort as dates, so comparing strings is enough: "2024-03-05"
    // against "2024-03-01" is refused, while equal days pass as a one-day range.
    if (!check.from_day.empty() && !check.to_day.empty() && check.from_day > check.to_day)
        return refuse("history_date_order", "From must not be after To.");
    return check;
}

std::vector<std::pair<std::string, std::string>> history_query_fields(const HistoryFilters& filters,
                                                                     const HistoryFilterCheck& check,
                                                                     const std::string& cursor, int limit) {
    std::vector<std::pair<std::string, std::string>> fields{{"limit", std::to_string(limit)}};
    auto add = [&](const char* name, const std::string& value) {
        // Blank values are left out of the query; only limit is sent regardless.
        if (!trim(value).empty()) fields.emplace_back(name, trim(value));
    };
    add("scope", filters.scope);
    add("user", filters.user);
    add("keyword", filters.keyword);
    add("from", check.from_day);
    add("to", check.to_day);
    add("cursor", cursor);
    return fields;
}

}  // namespace moravel::domain
