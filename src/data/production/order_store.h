#pragma once
// The production orders of the session. They are not stored: each load builds
// them from the purchase-order rows and the tech-pack records (the snapshots
// of their stores, taken on the user-interface thread and read on the worker,
// or read through the server when a store holds none) and lays the overlays
// the server keeps over them. Online the server's answer is the answer: a
// failed overlay read fails the load, and the rows held stay.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "data/record_stores.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::production {

// ---- through the server API ----------------------------------------------------------
// Every stored overlay; throws with the server's text.
std::vector<Record> load_production_overlays_from_source(const DataContext& ctx);
// Orders of the style and season the save gave the same values with one stamp.
struct ProductionSiblingChange {
    std::vector<std::string> ids;
    Record values = Record::object();  // the shared values they took, by key
    std::string updated_at;
};
struct ProductionOrderSaved {
    Record overlay;  // the order's overlay as stored
    // The other orders of its style and season the save wrote: one change for
    // all of them, or one each as an older server answers (every shared value).
    std::vector<ProductionSiblingChange> sibling_changes;
    std::size_t sibling_count() const;
};
// What the server takes of another order of the style and season: its record
// id and identity (style and season among it), without the rest of the row.
Record production_sibling_identity(const Json& row);
// The loaded orders of an order's style and season a save names, whole rows
// or their identities, read where they stand.
using ProductionSiblingRows = std::vector<const Record*>;
// One order's changed fields as cells with their bases; `order` as the list
// loaded it, `siblings` the loaded orders of its style and season (whole rows
// or their identities). A conflict
// throws the server's 409 (net::edit_conflicts_of reads its fields).
ProductionOrderSaved save_production_order_to_source(const DataContext& ctx, const Record& order,
                                                     const RecordEdits& edits, const std::vector<Record>& siblings);
// How a save travels beyond its cells.
struct ProductionOrderSending {
    // The siblings one identity each, as an older server reads them (else a
    // table: the identity values they share once, the others row by row).
    bool siblings_as_list = false;
    // The text the order's copy of its material rows holds once the save
    // stored what it sends ("" none): a server that stored just that answers
    // without it, and the answer read takes this text.
    std::string materials_copy;
};
ProductionOrderSaved save_production_order_rows_to_source(const DataContext& ctx, const Record& order,
                                                          const RecordEdits& edits, const ProductionSiblingRows& siblings,
                                                          const ProductionOrderSending& sending = {});
// The body of that save, which a material edit of the style may also carry.
Json production_order_save_body(const Record& order, const RecordEdits& edits, const ProductionSiblingRows& siblings,
                                 const ProductionOrderSending& sending = {});
// Whether an answer to a body with the siblings as a table comes from a
// server that read them: an older one stores the order alone, and the save
// goes again with them as a list (its cells then hold already).
bool production_order_answer_read_siblings(const Record& reply, const ProductionSiblingRows& siblings);
// Whether a save was refused for a cell that changes one entry of a field,
// which an older server does not take (the same save goes with whole fields).
bool production_order_refused_entry_cells(const std::exception& error);
// The server's answer to it; a refusal it carries is thrown as the net layer
// throws a refused request (ApiStatusError, conflicts named).
ProductionOrderSaved production_order_saved_of(Record reply, const std::string& materials_copy = {});
// Deletes the overlays of these orders as loaded (record id and revised time);
// the record ids removed.
std::vector<std::string> delete_production_orders_from_source(const DataContext& ctx, const std::vector<Record>& orders);
std::vector<Record> load_production_factories_from_source(const DataContext& ctx);
// One change of the factory list ({"op": "save"|"delete", ...}); the server's answer.
Record change_production_factory_in_source(const DataContext& ctx, const Json& change);
// The names the detail window offers: the active factories', read on the runner.
std::vector<std::string> get_active_production_factory_names(const DataContext& ctx);

// ---- the purchase-order detail of an order (on the runner) ---------------------------
// The order's purchase order: the stored version of its `source_order_id`,
// else the row of that id or PO number among `orders` (the purchase-order
// store's rows), else the order itself without line items. A failed read
// of the data source is passed over.
struct ProductionPoDetail {
    Record header;
    Json items = Json::array();
};
ProductionPoDetail load_production_po_detail_from_source(const DataContext& ctx, const Record& order,
                                                         const Snapshot& orders);
// The line items of the order's style, and the units of one pack of it ("0" for none).
std::vector<Record> get_production_po_detail_line_items(const DataContext& ctx, const Record& order,
                                                        const Snapshot& orders);
std::string production_unit_per_pack(const DataContext& ctx, const Record& order, const Snapshot& orders);

// ---- the store -----------------------------------------------------------------------
struct ProductionBuildInput {
    Snapshot orders;      // the purchase-order store's rows (none or empty: read through the server)
    Snapshot tech_packs;  // the tech-pack store's records (none or empty: read through the server)
};

// What one build made: the orders, and the picture of each style (upper-case
// letters and digits) from the tech-pack records it built with.
struct ProductionBuilt {
    RecordStore::Rows rows;
    std::map<std::string, std::string> style_pictures;
};

class ProductionOrderStore : public RecordStore {
public:
    explicit ProductionOrderStore(const StoreRuntime& runtime);
    // The orders built on a worker from the input and the server's overlays,
    // each with its latest editor (a failed read of the editors leaves them empty).
    static Rows build_rows(const DataContext& ctx, const ProductionBuildInput& input);
    static ProductionBuilt build(const DataContext& ctx, const ProductionBuildInput& input);
};

// One line of production_debug.log.
void append_production_debug_log(std::string_view message);

}  // namespace moravel::data::production
