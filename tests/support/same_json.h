#pragma once
// A stricter equality for the JSON readers' tests than Json's own ==.
#include "core/record.h"

#include <cstddef>

namespace moravel::test {

// Equal values of equal kinds (an unsigned 1 is not a float 1.0), keys in the same order.
inline bool same_json_tree(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        auto x = a.begin();
        auto y = b.begin();
        for (; x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !same_json_tree(x.value(), y.value())) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json_tree(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace moravel::test
