#pragma once
// What of collection registry reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/collection_registry.h"

#include <filesystem>
#include <string>

namespace moravel::data::costing {

// The registry changes through the server's route (its failures raised).
Json change_collection_registry_in_source(const data::DataContext& ctx, const Json& changes);

}  // namespace moravel::data::costing
