/*
 * Fills a record store with supplier rows, by its loader or by replace_rows, and records each time
 * in a shared flag whether they came from the server.
 */
#include "data/suppliers/supplier_store.h"

#include "data/bom/suppliers.h"

#include <utility>

namespace moravel::data::suppliers {

SupplierStore::SupplierStore(const StoreRuntime& runtime)
    : SupplierStore(runtime, std::make_shared<std::atomic<bool>>(false)) {}

// The base is built before the member, so the loader takes its copy of from_server before the
// pointer is moved into from_server_.
SupplierStore::SupplierStore(const StoreRuntime& runtime, std::shared_ptr<std::atomic<bool>> from_server)
    : RecordStore(runtime.loading(
          [data = runtime.data, from_server] {
              domain::bom::SupplierRows read = read_rows(*data->snapshot());
              from_server->store(read.from_server);
              return std::move(read.rows);
          },
          {}, "supplier_id")),
      from_server_(std::move(from_server)) {}

domain::bom::SupplierRows SupplierStore::read_rows(const DataContext& ctx) {
    return data::bom::load_supplier_rows_from_source(ctx);
}

void SupplierStore::replace_rows(domain::bom::SupplierRows rows) {
    from_server_->store(rows.from_server);
    replace(std::move(rows.rows));
}

}  // namespace moravel::data::suppliers
