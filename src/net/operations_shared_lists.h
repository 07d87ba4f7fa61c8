#pragma once
// The shared people lists on the server: read whole, changed by operations.
#include "core/api_paths.h"
#include "net/operations_common.h"

namespace moravel::net {

// The stored state (see store/shared_lists.h).
Json fetch_shared_lists(const ServerSettings& settings);
// Sends the operations; returns the stored state of the groups they named. A
// 409 names the groups another user changed (edit_conflicts_of).
Json change_shared_lists(const ServerSettings& settings, const Json& ops);

}  // namespace moravel::net
