#pragma once
// The plain truth of a stored value, for flags that are not active flags:
// null, false, zero and empty texts, lists and maps are false; anything else
// (any non-empty text included) is true.
#include "core/record.h"

namespace moravel {

inline bool json_truth(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();
}

}  // namespace moravel
