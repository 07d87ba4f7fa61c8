#include "domain/costing/collection_registry.h"
#include "core/api_paths.h"
#include "server/routes.h"
#include "server/rule_transactions.h"

namespace moravel::server {

void register_costing_registry_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    // One entry at a time against the entry as the dialog saw it: two users
    // adding collections at once both keep theirs.
    router.post(net::COLLECTION_REGISTRY_CHANGE_PATH, net::COLLECTION_REGISTRY_CHANGE_PATH, Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.costing.collection_list");
                    const Json& changes = required_list(request.body, "changes");
                    return Json{{"items", change_collection_registry_in_store(db, changes)}};
                });
}

}  // namespace moravel::server
