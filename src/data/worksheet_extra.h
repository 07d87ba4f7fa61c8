#pragma once
// The thirteen worksheet fields that a server's costing list may drop, kept
// per worksheet row in the app setting "costing_ws_extra_fields" and filled
// back into the rows listed by a server.
#include "core/record.h"
#include "data/context.h"

#include <array>
#include <string>
#include <vector>

namespace moravel::data {

inline constexpr std::array<const char*, 13> COSTING_WS_EXTRA_FIELD_KEYS = {
    "mj_class",  "sub_class",   "color_code",      "product_type", "ticket_type", "packing_type", "allocation_multiple",
    "min_qty",   "max_qty",     "hanger_supplier", "hanger_type",  "item_retail", "po_number"};

// Workbook (slashes as "\", lower case) | sheet (lower case) | row number ("" for 0).
std::string costing_ws_extra_field_key(const Json& item);
Record costing_ws_extra_fields_from_item(const Json& item);
Record build_costing_ws_extra_fields_map(const Json& imports);

struct ExtraFieldsRead {
    Record fields = Record::object();
    // The server could not be read (or holds no map): `fields` is empty and no merge is written.
    bool server_read_failed = false;
};

ExtraFieldsRead load_costing_ws_extra_fields_from_source(const DataContext& ctx);
// A failed write raises; nothing is kept elsewhere.
Record save_costing_ws_extra_fields_to_source(const DataContext& ctx, const Json& fields);
void remember_costing_ws_extra_fields(const DataContext& ctx, const Json& worksheet_import);
Json enrich_costing_ws_imports_with_extra_fields(const DataContext& ctx, const Json& imports);

}  // namespace moravel::data
