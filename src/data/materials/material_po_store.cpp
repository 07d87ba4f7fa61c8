/*
 * Builds a record store whose loader takes a data snapshot when it runs and reads the
 * purchase-order documents through it, keyed by "record_id".
 */
#include "data/materials/material_po_store.h"

#include "data/materials/source.h"

namespace moravel::data::materials {

MaterialPoStore::MaterialPoStore(const StoreRuntime& runtime)
    : RecordStore(runtime.loading([data = runtime.data] { return read_rows(*data->snapshot()); }, {}, "record_id")) {}

RecordStore::Rows MaterialPoStore::read_rows(const DataContext& ctx) {
    return load_material_documents_from_source(ctx, MaterialKind::PurchaseOrder);
}

}  // namespace moravel::data::materials
