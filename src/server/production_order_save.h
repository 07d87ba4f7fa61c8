#pragma once
// One production order's save as a request carries it: its own route, or
// with a material edit of its style in the same request and transaction.
#include "core/record.h"
#include "store/production.h"

namespace moravel::server {

// The save a body names: record id, the order as loaded, its cells and the
// loaded orders of its style and season (moved out of the body). 400 when
// it names no order.
store::ProductionOverlaySave production_order_save_of(Json& body);
// What the client is told of a stored save: the overlay, and the other orders
// once with the shared values ("siblings_answer": "changes") or each alone.
Json production_order_save_answer(store::ProductionOverlaySaved saved, const Json& body);

}  // namespace moravel::server
