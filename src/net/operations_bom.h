#pragma once
// BOM item calls beyond the list, save and delete: field edits that merge with
// other users' edits, and batches of one origin.
#include "net/operations_common.h"

#include <span>
#include <string_view>

namespace moravel::net {

// POST /api/bom/item/edits with {"item_id", "cells"}; the stored item. A 409
// with conflicts leaves as ApiStatusError naming them (edit_conflicts_of).
Record save_bom_item_edits(const ServerSettings& settings, std::string_view item_id, const Json& cells);
// One item's save with the steps that follow it on the server, in its
// transaction: `cells` an array sends the field edits of `item_id` (as
// save_bom_item_edits), else `item` goes whole (POST /api/bom/item); `lists`
// (null: none) the entry changes of the item's own lists, and the saved
// price goes into the costing forms. The whole reply: {"item", "history",
// "lists" (sent lists), "costing_prices" ({"changed_lines", "changes"} or
// {"error"})}; a server without these steps answers the item alone.
Record save_bom_item_with_steps(const ServerSettings& settings, std::string_view item_id, const Json& cells,
                                const Record& item, const Json& lists);
// POST /api/bom/items/upsert with {"origin", "items", "options"}; each reply entry
// {"result": "stored"|"unchanged"|"refused"|"duplicate", "item", "detail"} in the items' order.
RecordList upsert_bom_items(const ServerSettings& settings, std::string_view origin, const RecordList& items,
                            const Json& options = Json::object());
// The same call in its three steps, so that a caller can write one batch's
// request and read another's replies while a third is on the server: the
// request's text, the exchange (the answer as read), and the replies rebuilt
// from the answer and the items sent.
std::string bom_items_upsert_request(std::string_view origin, std::span<const Record> items,
                                     const Json& options = Json::object());
Record send_bom_items_upsert(const ServerSettings& settings, std::string request);
RecordList bom_items_upsert_replies(Record reply, std::span<const Record> items);

// POST /api/bom/code-libraries/changes with {"colors", "sizes"} changes by
// entry; the reply {"color_library", "size_library"} holds both as stored. A
// code changed meanwhile leaves as ApiStatusError 409 naming the colours.
Record save_bom_code_library_changes(const ServerSettings& settings, const Json& changes);
// POST /api/bom/code-libraries/learn: the server learns from its approved
// orders; the counts and both libraries as stored.
Record learn_bom_code_libraries(const ServerSettings& settings);

// POST /api/bom/suppliers/changes with one change of the supplier list
// ({"op": "save"|"delete", ...}); the reply {"suppliers", "supplier", "deleted"}
// as stored. A field changed meanwhile leaves as ApiStatusError 409.
Record save_supplier_change(const ServerSettings& settings, const Json& change);

}  // namespace moravel::net
