/*
 * Turns calls on material documents into server requests and works out the requirement figures of
 * BOM rows. The document functions share a base path per kind and differ in the suffix and body
 * they send. For the figures, demand and sums are read first, and a failure of either is kept as
 * text rather than thrown. The rows are then enriched from them, shortages may go out as automatic
 * orders, and when some were made the sums are read again and the rows counted a second time.
 * Failures in those ordering steps are logged, and the figures already counted are returned.
 */
#include "data/materials/source.h"

#include "core/text.h"
#include "domain/bom/module_load.h"
#include "domain/bom/record.h"
#include "domain/bom/requirements.h"
#include "net/operations_common.h"

namespace moravel::data::materials {

namespace material_source_detail {

using namespace net::operation_detail;

// The switch has no default, so a compiler can warn about a kind without a case; the return after
// it is reached just by such a value.
std::string documents_path(MaterialKind kind) {
    switch (kind) {
    case MaterialKind::PurchaseOrder: return "/api/materials/purchase-orders";
    case MaterialKind::Receipt: return "/api/materials/receipts";
    case MaterialKind::Issue: return "/api/materials/issues";
    case MaterialKind::Warehouse: return "/api/materials/warehouses";
    }
    return "/api/materials/purchase-orders";
}

const char* id_key_of(MaterialKind kind) { return domain::materials::material_kind_info(kind).id_key; }

}  // namespace material_source_detail

using namespace material_source_detail;

std::vector<Record> load_material_documents_from_source(const DataContext& ctx, MaterialKind kind) {
    return get_all_pages(ctx.record_server(), documents_path(kind));
}

Record create_material_document_in_source(const DataContext& ctx, MaterialKind kind, const Record& record) {
    return net::reply_item(post(ctx.record_server(), documents_path(kind) + "/create", body({{"item", record}})));
}

Record edit_material_document_in_source(const DataContext& ctx, MaterialKind kind, const std::string& id,
                                        const RecordEdits& edits) {
    // Just the "cells" member of the edits' JSON goes into the body, beside the trimmed id under
    // the key name that belongs to the kind.
    return net::reply_item(post(ctx.record_server(), documents_path(kind) + "/edit",
                                body({{id_key_of(kind), trim(id)}, {"cells", record_cell_edits_json(edits)["cells"]}})));
}

bool delete_material_document_from_source(const DataContext& ctx, MaterialKind kind, const std::string& id,
                                          const std::string& updated_at) {
    Record reply = post(ctx.record_server(), documents_path(kind) + "/delete",
                        body({{id_key_of(kind), trim(id)}, {"updated_at", trim(updated_at)}}));
    // A reply without "deleted" counts as false, the same as a document that was gone already.
    return reply.value("deleted", false);
}

domain::materials::MaterialPoReceived load_material_po_received_from_source(const DataContext& ctx,
                                                                          const std::optional<std::string>& line) {
    const std::string path = "/api/materials/purchase-orders/received";
    Record reply = get(ctx.record_server(), line ? with_query(path, {{"po_record_id", trim(*line)}}) : path);
    domain::materials::MaterialPoReceived received;
    // The rows come as lists: [po_record_id, received_e4, approved_receipts].
    for (const auto& row : reply.value("rows", Json::array())) {
        // A row that is no list or has fewer than three cells is skipped, and cells after the
        // third are ignored. [" 17 ", 25000, 2] gives received_e4["17"] = 25000 and
        // approved_receipts["17"] = 2.
        if (!row.is_array() || row.size() < 3) continue;
        const std::string id = trim(json_text(row[0]));
        if (id.empty()) continue;
        // Whole numbers as sent: a double would round a large sum.
        auto whole = [](const Json& cell) -> std::int64_t {
            // A double is exact for whole numbers up to 2^53, so 9007199254740993 would come back
            // as 9007199254740992. Cells that are not integers go through json_number, lose any
            // fraction, and count as 0 when they cannot be read.
            if (cell.is_number_integer()) return cell.get<std::int64_t>();
            return static_cast<std::int64_t>(json_number(cell).value_or(0));
        };
        // Both maps are filled under the same id; a second row for an id overwrites the first
        // rather than adding to it.
        received.received_e4[id] = whole(row[1]);
        received.approved_receipts[id] = static_cast<int>(whole(row[2]));
    }
    return received;
}

MaterialSums load_material_sums_from_source(const DataContext& ctx) {
    Record reply = get(ctx.record_server(), "/api/materials/sums");
    MaterialSums sums;
    // The rows come as lists in the order of the reply's columns.
    Json items = Json::array();
    const Json columns = reply.value("columns", Json::array());
    for (const auto& row : reply.value("rows", Json::array())) {
        // Cells are matched to names by position, so a row of another length is dropped whole.
        // Columns ["a", "b"] with [1, 2] become {"a": 1, "b": 2}, while [1] gives no item.
        if (!row.is_array() || row.size() != columns.size()) continue;
        Json item = Json::object();
        for (std::size_t at = 0; at < columns.size(); ++at) item[json_text(columns[at])] = row[at];
        items.push_back(std::move(item));
    }
    sums.rows = domain::bom::material_sum_rows_from_json(items);
    // A missing flag reads as false, which keeps the figure computation from sending orders.
    sums.may_order = reply.value("may_order", false);
    return sums;
}

Json load_material_order_demand_from_source(const DataContext& ctx) {
    Json demand = get(ctx.record_server(), "/api/materials/order-demand").value("demand", Json::object());
    // value() falls back just for a missing key; a "demand" sent as null or as a list comes
    // through it and is replaced by an empty object here.
    return demand.is_object() ? demand : Json::object();
}

std::vector<Record> push_auto_material_orders_to_source(
    const DataContext& ctx, const std::vector<domain::materials::AutoMaterialCandidate>& candidates) {
    // With no candidates there is no request at all.
    if (candidates.empty()) return {};
    Json list = Json::array();
    for (const auto& candidate : candidates) list.push_back(domain::materials::auto_material_candidate_json(candidate));
    return net::reply_items(post(ctx.record_server(), "/api/materials/auto-orders", body({{"candidates", list}})));
}

RequirementReads read_bom_requirement_inputs(const DataContext& ctx) {
    RequirementReads reads;
    // One try covers both reads, so when the sums fail the demand may already be filled. Whoever
    // takes the result has to look at `unavailable` before using either.
    try {
        reads.demand = load_material_order_demand_from_source(ctx);
        reads.sums = load_material_sums_from_source(ctx);
    } catch (const std::exception& error) {
        reads.unavailable = error.what();
        // An empty `unavailable` means success, so an error without a text needs words of its own.
        if (reads.unavailable.empty()) reads.unavailable = "unknown error";
    }
    return reads;
}

// Reads demand and sums on the calling thread, then counts; a caller that already holds them uses
// the other overload.
BomRequirementFigures compute_bom_requirement_figures(const DataContext& ctx, std::vector<Record> rows,
                                                      const std::vector<Record>& tech_pack_library, bool auto_orders) {
    return compute_bom_requirement_figures(ctx, std::move(rows), tech_pack_library, read_bom_requirement_inputs(ctx),
                                           auto_orders);
}

BomRequirementFigures compute_bom_requirement_figures(const DataContext& ctx, std::vector<Record> rows,
                                                      const std::vector<Record>& tech_pack_library,
                                                      RequirementReads reads, bool auto_orders) {
    namespace dbom = domain::bom;
    BomRequirementFigures figures;
    dbom::RequirementInputs inputs;
    MaterialSums sums = std::move(reads.sums);
    inputs.demand = std::move(reads.demand);
    if (!reads.unavailable.empty()) {
        // No figures and no orders: an empty demand or empty sums would read as a shortage.
        figures.unavailable = reads.unavailable;
        dbom::append_bom_debug_log("requirement figures unavailable error=" + reads.unavailable);
        figures.rows = dbom::sanitize_bom_requirement_rows(std::move(rows));
        // Rows whose status is "approved", whatever its ASCII case or outer spaces, get empty
        // figures, so that old values cannot pass for current ones. Other rows stay as the
        // sanitizing step returned them.
        for (auto& row : figures.rows)
            if (to_lower_ascii(record_trimmed(row, "status")) == "approved")
                for (const char* key : dbom::BOM_REQUIREMENT_FIELDS) row[key] = "";
        return figures;
    }
    const dbom::RequirementConsumptionIndex consumption(tech_pack_library);
    // The inputs hold a plain pointer to this local index, so it has to outlive both enrich calls
    // below.
    inputs.consumption = &consumption;
    inputs.sums = std::move(sums.rows);
    // The caller's wish and the server's permission are both needed; with either one false the
    // work ends after the first count.
    const bool may_order = auto_orders && sums.may_order;
    figures.rows = dbom::enrich_bom_requirement_rows(std::move(rows), inputs);
    if (!may_order) return figures;
    try {
        // The callback sends the candidates and reports how many orders came back. If something
        // throws, this assignment does not happen and orders_created stays 0.
        figures.orders_created = dbom::auto_generate_material_po_from_booking_shortage(
            figures.rows, [&](const std::vector<domain::materials::AutoMaterialCandidate>& candidates) {
                auto created = push_auto_material_orders_to_source(ctx, candidates);
                for (const auto& order : created)
                    dbom::append_bom_debug_log("auto-material-po created style=" + record_trimmed(order, "style_code") +
                                               " item_code=" + record_trimmed(order, "item_code") +
                                               " shortage=" + record_trimmed(order, "ordered_qty") +
                                               " uom=" + record_trimmed(order, "purchase_uom"));
                return static_cast<int>(created.size());
            });
    } catch (const std::exception& error) {
        dbom::append_bom_debug_log(std::string("auto-material-po failed error=") + error.what());
        return figures;
    }
    if (figures.orders_created > 0) {
        // The new orders count as ordered from now on.
        try {
            // The sums alone are replaced; demand and consumption are used again as they are. A
            // failed read throws before the rows are moved, so the first figures remain.
            inputs.sums = load_material_sums_from_source(ctx).rows;
            // The count reads only the items' own fields and writes every figure
            // again: counted over its own rows it gives what it gives over the
            // items, without a copy of every row kept for the rare new order.
            figures.rows = dbom::enrich_bom_requirement_rows(std::move(figures.rows), inputs);
        } catch (const std::exception& error) {
            dbom::append_bom_debug_log(std::string("requirement sums re-read failed error=") + error.what());
        }
    }
    return figures;
}

}  // namespace moravel::data::materials
