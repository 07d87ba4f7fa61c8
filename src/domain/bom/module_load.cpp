/*
 * Holds small steps of the BOM load: wording the notice for missing figures, filling or resetting
 * the requirement figures on rows passed by value, and handing shortage candidates to an order
 * store.
 */
#include "domain/bom/module_load.h"

#include "domain/common/entity_history.h"
#include "domain/bom/record.h"

#include <chrono>

namespace moravel::domain::bom {

std::string requirement_figures_unavailable_text(std::string_view reason) {
    return "Requirement figures unavailable: " + std::string(reason);
}

std::vector<Record> enrich_bom_requirement_rows(std::vector<Record> rows, const RequirementInputs& inputs) {
    return compute_bom_requirement_rows(std::move(rows), inputs);
}

std::vector<Record> sanitize_bom_requirement_rows(std::vector<Record> rows) {
    for (auto& row : rows) sanitize_bom_requirement_row_in_place(row);
    return rows;
}

int auto_generate_material_po_from_booking_shortage(
    const std::vector<Record>& enriched,
    const std::function<int(const std::vector<materials::AutoMaterialCandidate>&)>& store) {
    auto candidates = auto_material_candidates(enriched);
    // With no candidates the store is not called; an empty function is caught too, since calling
    // it would throw.
    if (candidates.empty() || !store) return 0;
    return store(candidates);
}

}  // namespace moravel::domain::bom
