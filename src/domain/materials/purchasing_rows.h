#pragma once
// The Purchasing page's rules over material order lines: the text its
// search looks through, the order it lists them in, the cells it shows and
// the quantity received on each line, summed from the approved receipts of
// the line's record id.
#include "core/record.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::materials {

// The fields the page's search looks through, in the order they are joined.
const std::vector<std::string>& material_po_search_fields();
// Their display texts joined by blanks, lower-cased (an empty field reads "-").
std::string material_po_search_text(const Record& line);
// The page's order, compared descending: the order date, then the MPO number, lower-cased.
std::vector<std::string> material_po_order_key(const Record& line);

// A status as a material order line takes it: "approved" (trimmed, any case) only.
bool is_material_po_approved(const Json& status);

// What the approved receipts of each line come to, by the line's record id.
struct MaterialPoReceived {
    std::map<std::string, std::int64_t> received_e4;  // ten-thousandths received per line
    std::map<std::string, int> approved_receipts;     // approved receipts per line
};
// Over receipt rows as stored: a receipt counts only while approved, and only
// for the line whose record id it names; an unreadable quantity counts 0.
MaterialPoReceived material_po_received(const std::vector<Record>& receipts);
// The received quantity of a line as the page shows it ("0" when none).
std::string material_po_received_text(const MaterialPoReceived& received, std::string_view record_id);

// The text of a cell of the page's table: the field's display value, the
// received column from the receipts.
std::string material_po_cell_text(const Record& line, std::string_view column, const MaterialPoReceived& received);

}  // namespace moravel::domain::materials
