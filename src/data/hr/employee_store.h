#pragma once
// The HR employees of the session, shared by the HR page, the administration
// pages and every window that lists people. The HR page's loader hands it the
// rows it read; a store read before any page loaded it reads the same list
// through the server on the runner, the cache's answer first where the HR
// page lends its cache entry.
#include "data/context.h"
#include "data/record_stores.h"

#include <functional>
#include <memory>
#include <optional>

namespace moravel::data::hr {

class EmployeeStore : public RecordStore {
public:
    using CachedRead = std::function<std::optional<Rows>()>;

    explicit EmployeeStore(const StoreRuntime& runtime);

    // Every employee as the HR page lists them (by name), on a worker; throws with a text for the user.
    static Rows read_rows(const DataContext& ctx);

    // The cache's employees, read on the worker before the server's (none: no cache answer).
    void use_cached_read(CachedRead cached);

    struct Hooks;

private:
    EmployeeStore(const StoreRuntime& runtime, std::shared_ptr<Hooks> hooks);
    std::shared_ptr<Hooks> hooks_;
};

}  // namespace moravel::data::hr
