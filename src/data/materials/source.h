#pragma once
// Reads and writes of the material documents through the server, one
// document at a time, and the requirement figures of a BOM load: the order
// demand and the document sums read from the server, the calculation over the
// loaded items, and the automatic orders of shared materials sent to the
// server, which stores one per material.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "domain/bom/requirements.h"
#include "domain/materials/purchasing_rows.h"
#include "domain/materials/records.h"

#include <optional>

#include <string>
#include <vector>

namespace moravel::data::materials {

using domain::materials::MaterialKind;

// Every stored document of the kind; throws with the server's text.
std::vector<Record> load_material_documents_from_source(const DataContext& ctx, MaterialKind kind);
// A new document under the id its form made; a retry gives the stored one.
Record create_material_document_in_source(const DataContext& ctx, MaterialKind kind, const Record& record);
// The changed fields as cells with their bases; a conflict throws the server's 409.
Record edit_material_document_in_source(const DataContext& ctx, MaterialKind kind, const std::string& id,
                                        const RecordEdits& edits);
// False when the document was gone already; a change meanwhile throws the 409.
bool delete_material_document_from_source(const DataContext& ctx, MaterialKind kind, const std::string& id,
                                          const std::string& updated_at);

// What the approved receipts of each order line come to, summed by the
// server; only the line `line` names when it names one (absent from the
// answer: nothing received).
domain::materials::MaterialPoReceived load_material_po_received_from_source(
    const DataContext& ctx, const std::optional<std::string>& line = std::nullopt);

struct MaterialSums {
    std::vector<domain::bom::MaterialSumRow> rows;
    bool may_order = false;  // the caller may have automatic orders made
};
MaterialSums load_material_sums_from_source(const DataContext& ctx);
Json load_material_order_demand_from_source(const DataContext& ctx);
// The orders the server made of the candidates (none for materials it holds one for).
std::vector<Record> push_auto_material_orders_to_source(const DataContext& ctx,
                                                        const std::vector<domain::materials::AutoMaterialCandidate>& candidates);

struct BomRequirementFigures {
    std::vector<Record> rows;    // the rows with their figures (blank when unavailable)
    int orders_created = 0;
    std::string unavailable;     // the reason the figures are blank, "" when computed
};
// The order demand and the document sums the figures are counted from, read
// together (a load reads them beside the items); `unavailable` holds the
// failure of either read, which leaves the figures blank.
struct RequirementReads {
    Json demand = Json::object();
    MaterialSums sums;
    std::string unavailable;
};
RequirementReads read_bom_requirement_inputs(const DataContext& ctx);

// The figures of the loaded items over the tech-pack library; a failed read of
// demand or sums leaves them blank and makes no order. `auto_orders`: the
// shortages are sent for automatic orders (a BOM load; not a recount after a
// document save).
BomRequirementFigures compute_bom_requirement_figures(const DataContext& ctx, std::vector<Record> rows,
                                                      const std::vector<Record>& tech_pack_library,
                                                      bool auto_orders = true);
// The same over demand and sums read before.
BomRequirementFigures compute_bom_requirement_figures(const DataContext& ctx, std::vector<Record> rows,
                                                      const std::vector<Record>& tech_pack_library,
                                                      RequirementReads reads, bool auto_orders = true);

}  // namespace moravel::data::materials
