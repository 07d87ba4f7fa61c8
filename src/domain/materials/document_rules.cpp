/*
 * Bundles the material rules into a table of callbacks that the store calls, so the store can
 * normalise rows, label fields and build numbers through domain functions. The table is built on
 * first use and shared by later callers. Beside it stand the choice of the latest order versions
 * and the starting warehouses, which the table also hands out.
 */
#include "domain/materials/document_rules.h"

#include "domain/materials/records.h"
#include "domain/orders/versions.h"

namespace moravel::domain::materials {

const store::MaterialDocumentRules& material_document_rules() {
    static const store::MaterialDocumentRules rules = [] {
        store::MaterialDocumentRules r;
        r.normalize = [](store::MaterialTable table, const Json& value) {
            // The cast carries the number over unchanged, so store::MaterialTable and MaterialKind
            // must give the same value to the same kind of row; reordering just one of them would
            // apply another kind's rules.
            return normalize_material_row(static_cast<MaterialKind>(table), value);
        };
        r.label = [](std::string_view key) { return material_field_label(key); };
        r.qty_e4 = [](store::MaterialTable table, const Record& row) {
            return material_row_qty_e4(static_cast<MaterialKind>(table), row);
        };
        r.marker_of_note = [](std::string_view note) { return auto_material_marker_of_note(note); };
        r.number_at = [](std::string_view prefix, std::int64_t n) { return material_number_at(prefix, n); };
        // Today's token is read on each call, not when the table is built, so a long-running
        // process follows the date.
        r.receipt_prefix = [](std::string_view date) { return material_receipt_prefix(date, material_today_token()); };
        r.default_warehouses = [] { return default_warehouse_rows(); };
        return r;
    }();
    return rules;
}

std::vector<std::int64_t> latest_order_version_ids(const std::vector<Record>& approved_headers) {
    std::vector<std::int64_t> ids;
    // Only the headers passed in compete, so the caller must filter for approval first.
    for (const auto& row : orders::extract_latest_purchase_order_versions(approved_headers))
        ids.push_back(orders::row_order_id(row));
    return ids;
}

std::vector<Record> default_warehouse_rows() {
    // Going through normalize_material_row gives these rows the same form as rows normalised
    // through the table.
    return {normalize_material_row(MaterialKind::Warehouse,
                                   Json{{"warehouse_code", "MAIN"}, {"warehouse_name", "Main Warehouse"}, {"status", "active"}}),
            normalize_material_row(MaterialKind::Warehouse, Json{{"warehouse_code", "RM"},
                                                                 {"warehouse_name", "Raw Material Warehouse"},
                                                                 {"status", "active"}})};
}

}  // namespace moravel::domain::materials
