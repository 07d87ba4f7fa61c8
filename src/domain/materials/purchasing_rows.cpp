/*
 * Prepares material order lines for a page: search text, sort key, cell texts and received
 * quantities. material_po_received runs first over the receipts, and its totals are then passed to
 * the text functions, so a list of lines needs just one pass over the receipts. Both sides trim
 * the record id, which is what makes the lookup meet the stored key.
 */
#include "domain/materials/purchasing_rows.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/materials/records.h"

namespace moravel::domain::materials {

const std::vector<std::string>& material_po_search_fields() {
    static const std::vector<std::string> fields = {"mpo_number", "supplier_name", "style_code", "item_code",
                                                    "item_name",  "linked_po_numbers", "status"};
    return fields;
}

std::string material_po_search_text(const Record& line) {
    std::string text;
    for (const auto& field : material_po_search_fields()) {
        if (!text.empty()) text += ' ';
        text += display_value(line.value(field, Json()));
    }
    return to_lower_text(text);
}

// Vectors compare element by element, so the MPO number matters only between lines with equal
// dates.
std::vector<std::string> material_po_order_key(const Record& line) {
    return {to_lower_text(record_trimmed(line, "order_date")), to_lower_text(record_trimmed(line, "mpo_number"))};
}

bool is_material_po_approved(const Json& status) { return to_lower_text(trim(json_text(status))) == "approved"; }

MaterialPoReceived material_po_received(const std::vector<Record>& receipts) {
    MaterialPoReceived out;
    for (const auto& receipt : receipts) {
        if (!is_material_po_approved(receipt.value("status", Json()))) continue;
        const std::string line = record_trimmed(receipt, "po_record_id");
        if (line.empty()) continue;
        const auto e4 = material_quantity_e4(record_trimmed(receipt, "received_qty"));
        // An unreadable quantity adds 0, yet the receipt is still counted below: approved receipts
        // of "12.5" and an unreadable text give 125000 and a count of 2.
        out.received_e4[line] += e4 ? *e4 : 0;
        ++out.approved_receipts[line];
    }
    return out;
}

std::string material_po_received_text(const MaterialPoReceived& received, std::string_view record_id) {
    auto it = received.received_e4.find(trim(record_id));
    return material_e4_text(it == received.received_e4.end() ? 0 : it->second);
}

std::string material_po_cell_text(const Record& line, std::string_view column, const MaterialPoReceived& received) {
    // The received column is always worked out from the receipts, even if the line has a field of
    // that name.
    if (column == "received_qty") return material_po_received_text(received, record_trimmed(line, "record_id"));
    return display_value(line.value(std::string(column), Json()));
}

}  // namespace moravel::domain::materials
