#pragma once
// The suppliers of the session, shared by the supplier list window and every
// window that offers suppliers. A window that reads the list hands it over
// (replace); a save or a delete hands over what the server answered. A store
// read before any window loaded it reads the same list on the runner.
#include "data/context.h"
#include "data/record_stores.h"
#include "domain/bom/suppliers.h"

#include <atomic>
#include <memory>
#include <string>

namespace moravel::data::suppliers {

class SupplierStore : public RecordStore {
public:
    explicit SupplierStore(const StoreRuntime& runtime);

    // The supplier list as the data source gives it, on a worker; throws with a text for the user.
    static domain::bom::SupplierRows read_rows(const DataContext& ctx);

    // A list read elsewhere: its rows replace every row.
    void replace_rows(domain::bom::SupplierRows rows);
    // Whether the rows came from the server's list: an edit is merged there against the row as held.
    bool from_server() const { return from_server_->load(); }

private:
    SupplierStore(const StoreRuntime& runtime, std::shared_ptr<std::atomic<bool>> from_server);
    std::shared_ptr<std::atomic<bool>> from_server_;
};

}  // namespace moravel::data::suppliers
