/*
 * Posts the caller's list changes unaltered and hands back the whole reply.
 */
#include "net/operations_bom_item_lists.h"

namespace moravel::net {

Record save_bom_item_list_changes(const ServerSettings& settings, const Json& body) {
    return operation_detail::post(settings, "/api/bom/item/lists", body);
}

}  // namespace moravel::net
