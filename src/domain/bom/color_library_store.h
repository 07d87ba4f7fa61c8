#pragma once
// The code libraries in a store: changes by entry and the learning from
// approved orders, each applied in one transaction under the libraries' locks.
// The server's routes run these; so does a client without a server.
#include "domain/bom/color_library.h"

#include <filesystem>

namespace moravel::domain::bom {

// {"color_library": {"items": [...]}, "size_library": {"items": [...]}}
Json bom_code_libraries_json(const BomCodeLibraryState& state);
BomCodeLibraryState bom_code_libraries_from_json(const Json& reply);

// Throws RecordEditConflict (nothing stored) for a code changed meanwhile.
BomCodeLibraryState store_bom_code_library_changes(const std::filesystem::path& db_path, const Json& changes);

struct BomCodeLibraryLearnt {
    BomCodeLibraryLearning counts;
    BomCodeLibraryState state;
};
// Reads the approved orders of the store and merges what they hold.
BomCodeLibraryLearnt learn_bom_code_libraries_in_store(const std::filesystem::path& db_path);

}  // namespace moravel::domain::bom
