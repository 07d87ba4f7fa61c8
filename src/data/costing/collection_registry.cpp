/*
 * Makes sure the local server runs in local mode, sends the registry changes to the server and
 * returns its answer normalised, as the other registry reads are.
 */
#include "data/costing/collection_registry.h"

#include "core/errors.h"
#include "core/json_truth.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "data/collections.h"
#include "net/operations_costing_registry.h"

#include <optional>
#include <vector>

namespace moravel::data::costing {

Json change_collection_registry_in_source(const data::DataContext& ctx, const Json& changes) {
    ctx.ensure_local_server_running();
    return data::normalize_collection_registry(net::change_collection_registry(ctx.server_settings(), changes));
}

}  // namespace moravel::data::costing
