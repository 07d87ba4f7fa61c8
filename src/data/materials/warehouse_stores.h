#pragma once
// The warehouse's records of the session, each kind in a store of its own
// keyed by its identity: goods receipts, material issues, warehouses and the
// inventory rows the server adds up. The Warehouse page's load hands them
// the rows it read; every save and delete hands over the server's answer,
// so every open list shows it at once. Beside them, the reads and writes of
// the warehouse's documents one by one through the server.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "data/record_stores.h"
#include "domain/materials/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::materials {

class GoodsReceiptStore : public RecordStore {
public:
    explicit GoodsReceiptStore(const StoreRuntime& runtime);
};

class MaterialIssueStore : public RecordStore {
public:
    explicit MaterialIssueStore(const StoreRuntime& runtime);
};

// Never empty once loaded: the server gives an empty list MAIN and RM.
class WarehouseStore : public RecordStore {
public:
    explicit WarehouseStore(const StoreRuntime& runtime);
};

// Rows {inventory_id, warehouse_code, style_code, item_code, uom, ordered_qty,
// received_qty, issued_qty, on_hand_qty} by inventory_id.
class InventoryStore : public RecordStore {
public:
    explicit InventoryStore(const StoreRuntime& runtime);
};

// ---- the server's reads and writes, on a worker; each throws with a text for the user

// One document by identity; none when another user deleted it.
std::optional<Record> load_material_document_by_id(const DataContext& ctx, domain::materials::MaterialKind kind,
                                                   const std::string& id);
// A new document, or the edits of a stored one; `accept_received`: the
// approved received quantity of its order line the user said yes over ("": none).
Record create_material_document_accepting(const DataContext& ctx, domain::materials::MaterialKind kind,
                                          const Record& record, const std::string& accept_received);
Record edit_material_document_accepting(const DataContext& ctx, domain::materials::MaterialKind kind,
                                        const std::string& id, const RecordEdits& edits,
                                        const std::string& accept_received);

// The inventory rows, all or those of one (warehouse, style, item code).
struct InventoryKey {
    std::string warehouse_code, style_code, item_code;
};
std::vector<Record> load_material_inventory_from_source(const DataContext& ctx,
                                                        const std::optional<InventoryKey>& only = std::nullopt);

// The receipts of one order line, newest first.
std::vector<Record> load_receipt_history_from_source(const DataContext& ctx, const std::string& po_record_id);

struct WarehouseCounts {
    std::int64_t warehouses = 0, receipts = 0, issues = 0;
};
WarehouseCounts load_warehouse_counts_from_source(const DataContext& ctx);
// How many receipts and issues name the warehouse code.
std::int64_t count_warehouse_documents_in_source(const DataContext& ctx, const std::string& warehouse_code);

// The figures of an over-receipt the server asked about ({"ordered", "received",
// "this", "uom"}), from the failure of a save; none for any other failure.
std::optional<Record> over_receipt_of(const std::exception& error);

}  // namespace moravel::data::materials
