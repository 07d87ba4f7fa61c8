#pragma once
// Pieces of statement text built from the stores' own fixed column lists
// (never from outside input), and record values as statement parameters.
#include "core/record.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

// "a, b, c", each name after `prefix` ("po." gives "po.a, po.b, po.c").
inline std::string column_list(const std::vector<std::string>& names, std::string_view prefix = "") {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += prefix;
        out += name;
    }
    return out;
}

// "?, ?, ?" for `count` parameters.
inline std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
    return out;
}

// A one-row statement "INSERT ... VALUES (...) <rest>" written for `count`
// rows: its value tuple repeated, the rest after the last.
inline std::string rows_statement(std::string_view one, std::size_t count) {
    const std::size_t values_at = one.find(" VALUES (") + 8;
    // The tuple ends at the parenthesis that closes it (it may hold calls).
    std::size_t values_end = values_at;
    for (int depth = 0; values_end < one.size(); ++values_end) {
        if (one[values_end] == '(') ++depth;
        else if (one[values_end] == ')' && --depth == 0) break;
    }
    ++values_end;
    const std::string_view row = one.substr(values_at, values_end - values_at);
    std::string sql;
    sql.reserve(one.size() + (row.size() + 2) * count);
    sql.append(one.substr(0, values_at));
    for (std::size_t i = 0; i < count; ++i) {
        if (i) sql += ", ";
        sql += row;
    }
    sql.append(one.substr(values_end));
    return sql;
}

// The value under `key` as it is; null when the map lacks it or is no map.
inline Json field_value(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? Json(nullptr) : *it;
}

}  // namespace moravel::store
