// The route of a BOM item's own colour sub-code and consumption lists: changes
// by entry, each with the row the client loaded, stored in one transaction.
#include "domain/bom/item_lists.h"
#include "server/routes.h"
#include "server/rule_transactions.h"

#include <stdexcept>

namespace moravel::server {

void register_bom_item_list_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    router.post("/api/bom/item/lists", "/api/bom/item/lists", Guard::SessionWithStatement, [db](ApiRequest& request) {
        // The lists are part of the item: any right that saves an item saves them.
        require_action(request, db, {"action.bom.new", "action.bom.copy", "action.bom.edit"});
        domain::bom::BomItemListChanges changes;
        try {
            changes = domain::bom::bom_item_list_changes_from_json(request.body);
            if (changes.item_id.empty()) throw HttpError(400, "Item id is required.");
            return domain::bom::bom_item_lists_stored_json(store_bom_item_list_changes(db, changes));
        } catch (const std::invalid_argument& error) {
            throw HttpError(400, error.what());
        }
    });
}

}  // namespace moravel::server
