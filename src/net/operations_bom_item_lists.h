#pragma once
// The per-item colour sub-code and consumption lists of a BOM item, changed
// by entry on the server in one transaction.
#include "net/operations_common.h"

namespace moravel::net {

// POST /api/bom/item/lists with {"item_id", "item_code", "colors", "consumption"}
// (each a list of entry changes); the reply holds both lists as stored. A 409
// leaves as ApiStatusError naming the rows in question.
Record save_bom_item_list_changes(const ServerSettings& settings, const Json& body);

}  // namespace moravel::net
