#pragma once
// The collection registry changed one entry at a time on the server.
#include "core/api_paths.h"
#include "net/operations_common.h"

namespace moravel::net {

// Sends the changes (see domain::costing::apply_collection_registry_changes);
// returns the stored registry. A 409 names the entries another user changed.
Json change_collection_registry(const ServerSettings& settings, const Json& changes);

}  // namespace moravel::net
