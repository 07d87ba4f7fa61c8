#pragma once
// The stock of each warehouse: one row per (warehouse, style, item code,
// unit) that has an approved receipt or an issue, with the ordered quantity
// of its (style, item code, unit) and on hand = received - issued, all added
// as whole ten-thousandths and written as exact decimals. Run by the server
// over the sums its database adds.
#include "core/record.h"
#include "store/materials.h"

#include <string>
#include <vector>

namespace moravel::domain::materials {

// The identity of an inventory row: "RM|ABC123|FAB-01|M".
std::string inventory_row_id(const std::string& warehouse_code, const std::string& style_code,
                             const std::string& item_code, const std::string& uom);

// Rows {inventory_id, warehouse_code, style_code, item_code, uom, ordered_qty,
// received_qty, issued_qty, on_hand_qty}, ascending by warehouse, style, item
// code and unit.
std::vector<Record> build_inventory_rows(const store::MaterialStockSums& sums);

}  // namespace moravel::domain::materials
