#pragma once
// What of collection registry reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/collection_registry.h"

#include <filesystem>
#include <string>

namespace moravel::data::costing {

// The same where the registry is kept: the server's route when a server is in
// use (its failures raised), else the local store.
Json change_collection_registry_in_source(const data::DataContext& ctx, const Json& changes);

}  // namespace moravel::data::costing
