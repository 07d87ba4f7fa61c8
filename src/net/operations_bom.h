#pragma once
// BOM item calls beyond the list, save and delete: field edits that merge with
// other users' edits, and batches of one origin.
#include "net/operations_common.h"

#include <string_view>

namespace moravel::net {

// The server refused an edit because the stored record changed: the reply's
// body ({"detail", "conflicts": [...]}) travels with the failure.
class ApiConflictError : public ApiStatusError {
public:
    ApiConflictError(std::string detail, Json body) : ApiStatusError(409, std::move(detail)), body_(std::move(body)) {}
    const Json& body() const { return body_; }

private:
    Json body_;
};

// POST /api/bom/item/edits with {"item_id", "cells"}; the stored item. A 409
// with conflicts leaves as ApiConflictError.
Record save_bom_item_edits(const ServerSettings& settings, std::string_view item_id, const Json& cells);
// POST /api/bom/items/upsert with {"origin", "items"}; each reply entry
// {"result": "stored"|"unchanged"|"refused", "item", "detail"} in the items' order.
RecordList upsert_bom_items(const ServerSettings& settings, std::string_view origin, const RecordList& items);

}  // namespace moravel::net
