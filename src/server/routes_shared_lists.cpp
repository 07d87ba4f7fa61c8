// The shared people lists: read by every signed-in account, changed by those
// who manage them, one transaction per save.
#include "core/api_paths.h"
#include "server/routes.h"
#include "store/shared_lists.h"

namespace moravel::server {

void register_shared_list_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    router.get(net::SHARED_LISTS_PATH, net::SHARED_LISTS_PATH, Guard::SessionWithStatement,
               [db](ApiRequest&) { return store::read_shared_lists(db); });
    // Operations that carry what the dialog saw: two people changing different
    // groups both keep their work; the same group gives the second a 409 naming it.
    router.post(net::SHARED_LISTS_CHANGE_PATH, net::SHARED_LISTS_CHANGE_PATH, Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.manage_shared_lists");
                    return store::change_shared_lists(db, required_list(request.body, "changes"));
                });
}

}  // namespace moravel::server
