#pragma once
// The BOM module's load, run on a worker over copies: the tech-pack library
// (memory, else the cache entry, else the data source), the items from the data
// source, normalised, with their requirement figures and latest editors, and
// the cache entry's payload. It changes no application state; the UI thread
// swaps the rows in and applies the filter.
#include "core/record.h"
#include "domain/bom/requirements.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::domain::bom {

struct BomLoadResult {
    bool cache_hit = false;
    std::vector<Record> tech_pack_library;  // empty: the in-memory library stays
    std::vector<Record> source_items;       // as the data source gave them
    std::vector<Record> items;              // what the list shows
    int material_orders_created = 0;
    Record cache_payload = Record::object();  // {bom_items, bom_items_enriched}; empty on a cache hit
    std::string status_text;
    // Why the requirement figures are blank ("" when they were computed).
    std::string figures_unavailable;
};

// "Requirement figures unavailable: {reason}".
std::string requirement_figures_unavailable_text(std::string_view reason);

// The nine requirement figures over the demand, the document sums and the consumption.
std::vector<Record> enrich_bom_requirement_rows(std::vector<Record> rows, const RequirementInputs& inputs);
// Items that are not approved get zero figures in their unit and po_summary "-".
std::vector<Record> sanitize_bom_requirement_rows(std::vector<Record> rows);
// Draft material orders for booking shortages, one per shared material: the
// candidates go to `store`, which gives the number of orders it created.
int auto_generate_material_po_from_booking_shortage(
    const std::vector<Record>& enriched,
    const std::function<int(const std::vector<materials::AutoMaterialCandidate>&)>& store);


}  // namespace moravel::domain::bom
