/*
 * Loads the warehouse-side record stores and carries single reads and writes of their documents to
 * the server. The stores for receipts, issues and warehouses share one loader that varies by kind,
 * while inventory has its own because its rows arrive as bare lists that must be joined with
 * column names. Saves may carry an accepted received quantity: a save can fail with over-receipt
 * figures, which over_receipt_of takes out of the exception, and the caller can then send the save
 * again with that quantity.
 */
#include "data/materials/warehouse_stores.h"

#include "core/text.h"
#include "data/materials/source.h"
#include "net/operations_common.h"
#include "net/server_api.h"

namespace moravel::data::materials {

namespace warehouse_store_detail {

using namespace net::operation_detail;
using domain::materials::MaterialKind;

// A value without a case falls through to the receipts path.
std::string kind_path(MaterialKind kind) {
    switch (kind) {
    case MaterialKind::PurchaseOrder: return "/api/materials/purchase-orders";
    case MaterialKind::Receipt: return "/api/materials/receipts";
    case MaterialKind::Issue: return "/api/materials/issues";
    case MaterialKind::Warehouse: return "/api/materials/warehouses";
    }
    return "/api/materials/receipts";
}

RecordStore::Loading documents_loading(const StoreRuntime& runtime, MaterialKind kind) {
    // The lambda captures the data handle and the kind by value, so it does not depend on
    // `runtime` still existing when it runs. The snapshot is taken inside it, so a later load
    // works with the context of that moment.
    return runtime.loading(
        [data = runtime.data, kind] { return load_material_documents_from_source(*data->snapshot(), kind); }, {},
        domain::materials::material_kind_info(kind).id_key);
}

// The rows of a reply that sends them as lists in the order of its "columns".
std::vector<Record> column_rows(const Record& reply) {
    std::vector<Record> rows;
    const Json columns = reply.value("columns", Json::array());
    auto list = reply.find("rows");
    // Missing or malformed "rows" give an empty result rather than an error.
    if (list == reply.end() || !list->is_array()) return rows;
    rows.reserve(list->size());
    for (const auto& cells : *list) {
        // A row whose length differs from the column list is left out, since its cells could land
        // under the wrong names.
        if (!cells.is_array() || cells.size() != columns.size()) continue;
        Record row = Record::object();
        for (std::size_t at = 0; at < columns.size(); ++at) row[json_text(columns[at])] = cells[at];
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int64_t whole(const Record& reply, const char* key) {
    // A missing, null or unreadable value becomes 0, and a fraction is cut toward zero: 3.7 gives
    // 3.
    return static_cast<std::int64_t>(json_number(reply.value(key, Json())).value_or(0));
}

}  // namespace warehouse_store_detail

using namespace warehouse_store_detail;

GoodsReceiptStore::GoodsReceiptStore(const StoreRuntime& runtime)
    : RecordStore(documents_loading(runtime, MaterialKind::Receipt)) {}

MaterialIssueStore::MaterialIssueStore(const StoreRuntime& runtime)
    : RecordStore(documents_loading(runtime, MaterialKind::Issue)) {}

WarehouseStore::WarehouseStore(const StoreRuntime& runtime)
    : RecordStore(documents_loading(runtime, MaterialKind::Warehouse)) {}

InventoryStore::InventoryStore(const StoreRuntime& runtime)
    : RecordStore(runtime.loading([data = runtime.data] { return load_material_inventory_from_source(*data->snapshot()); },
                                  {}, "inventory_id")) {}

std::optional<Record> load_material_document_by_id(const DataContext& ctx, MaterialKind kind, const std::string& id) {
    const char* id_key = domain::materials::material_kind_info(kind).id_key;
    try {
        return net::reply_item(get(ctx.record_server(), with_query(kind_path(kind) + "/one", {{id_key, trim(id)}})));
    } catch (const std::exception& error) {
        // Just a 404 means that the document is gone. Other failures are rethrown unchanged, so a
        // lost connection is not mistaken for a deletion.
        if (net::has_api_status(error, 404)) return std::nullopt;
        throw;
    }
}

Record create_material_document_accepting(const DataContext& ctx, MaterialKind kind, const Record& record,
                                          const std::string& accept_received) {
    Json payload = body({{"item", record}});
    // A blank quantity leaves the field out altogether, so the server sees a save without any
    // acceptance; " 120 " is sent as "120".
    if (!trim(accept_received).empty()) payload["accept_received"] = trim(accept_received);
    return net::reply_item(post(ctx.record_server(), kind_path(kind) + "/create", payload));
}

Record edit_material_document_accepting(const DataContext& ctx, MaterialKind kind, const std::string& id,
                                        const RecordEdits& edits, const std::string& accept_received) {
    const char* id_key = domain::materials::material_kind_info(kind).id_key;
    // The body names the document by its kind's id key and holds the edited cells, not the whole
    // record.
    Json payload = body({{id_key, trim(id)}, {"cells", record_cell_edits_json(edits)["cells"]}});
    if (!trim(accept_received).empty()) payload["accept_received"] = trim(accept_received);
    return net::reply_item(post(ctx.record_server(), kind_path(kind) + "/edit", payload));
}

std::vector<Record> load_material_inventory_from_source(const DataContext& ctx, const std::optional<InventoryKey>& only) {
    net::FormFields fields;
    // A given key sends all three fields even when one is blank, so `fields` is empty just when no
    // key was given, and then the full list is requested.
    if (only)
        fields = {{"warehouse_code", only->warehouse_code}, {"style_code", only->style_code},
                  {"item_code", only->item_code}};
    const std::string path = "/api/materials/inventory";
    return column_rows(get(ctx.record_server(), fields.empty() ? path : with_query(path, fields)));
}

std::vector<Record> load_receipt_history_from_source(const DataContext& ctx, const std::string& po_record_id) {
    return net::reply_items(
        get(ctx.record_server(), with_query("/api/materials/receipts/history", {{"po_record_id", trim(po_record_id)}})));
}

WarehouseCounts load_warehouse_counts_from_source(const DataContext& ctx) {
    Record reply = get(ctx.record_server(), "/api/materials/counts");
    // The values are placed by position and must follow the member order of WarehouseCounts.
    return {whole(reply, "warehouses"), whole(reply, "receipts"), whole(reply, "issues")};
}

std::int64_t count_warehouse_documents_in_source(const DataContext& ctx, const std::string& warehouse_code) {
    Record reply = get(ctx.record_server(),
                       with_query("/api/materials/warehouses/uses", {{"warehouse_code", trim(warehouse_code)}}));
    return whole(reply, "documents");
}

std::optional<Record> over_receipt_of(const std::exception& error) {
    Json stored = net::edit_conflict_stored_record(error);
    // Three things must hold: a stored record in the error, an "over_receipt" member, and that
    // member being an object. An ordinary edit conflict fails the second test and gives none.
    if (!stored.is_object() || !stored.contains("over_receipt") || !stored["over_receipt"].is_object()) return std::nullopt;
    return stored["over_receipt"];
}

}  // namespace moravel::data::materials
