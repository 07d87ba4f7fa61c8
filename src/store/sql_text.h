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

// The value under `key` as it is; null when the map lacks it or is no map.
inline Json field_value(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? Json(nullptr) : *it;
}

}  // namespace moravel::store
