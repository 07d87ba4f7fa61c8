#pragma once
// The code libraries as the server stores them: the two settings' values in
// and out, changes by entry and the learning from approved orders (the
// server's routes apply them in one transaction under the libraries' locks).
#include "domain/bom/color_library.h"

#include <utility>

namespace moravel::domain::bom {

// {"color_library": {"items": [...]}, "size_library": {"items": [...]}}
Json bom_code_libraries_json(const BomCodeLibraryState& state);
BomCodeLibraryState bom_code_libraries_from_json(const Json& reply);

// The libraries of the two stored setting values.
BomCodeLibraryState bom_code_libraries_of_values(const Json& colors, const Json& sizes);
// The values to store after `before` became `after`: a library that did not
// change keeps its stored value as it was.
std::pair<Json, Json> bom_code_library_values_to_store(const Json& colors, const Json& sizes,
                                                       const BomCodeLibraryState& before,
                                                       const BomCodeLibraryState& after);

struct BomCodeLibraryLearnt {
    BomCodeLibraryLearning counts;
    BomCodeLibraryState state;
};

}  // namespace moravel::domain::bom
