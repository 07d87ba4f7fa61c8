#include "domain/bom/module_load.h"

#include "domain/common/entity_history.h"
#include "domain/bom/record.h"

#include <chrono>

namespace moravel::domain::bom {

namespace {

}  // namespace

std::vector<Record> enrich_bom_requirement_rows(std::vector<Record> rows) {
    for (auto& row : rows)
        for (const char* key : BOM_REQUIREMENT_FIELDS) row[key] = "";
    return rows;
}

std::vector<Record> sanitize_bom_requirement_rows(std::vector<Record> rows) {
    for (auto& row : rows) {
        if (normalize_workflow_status(row.value("status", Json()), "draft") == "approved") continue;
        std::string unit = record_trimmed(row, "purchase_uom");
        if (unit.empty()) unit = record_trimmed(row, "uom");
        for (const char* key : BOM_REQUIREMENT_FIELDS) row[key] = format_metric_with_uom(0.0, unit);
        row["po_summary"] = "-";
    }
    return rows;
}

int auto_generate_material_po_from_booking_shortage(const std::vector<Record>&) { return 0; }

}  // namespace moravel::domain::bom
