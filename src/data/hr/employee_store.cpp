/*
 * Builds the employee store from two reads, one of the server through the current data snapshot
 * and one of an optional cache callback that can be set later.
 */
#include "data/hr/employee_store.h"

#include "data/hr_source.h"

#include <mutex>
#include <utility>

namespace moravel::data::hr {

// Set on the user-interface thread, read by the store's load on a worker.
struct EmployeeStore::Hooks {
    std::mutex mutex;
    CachedRead cached;

    std::optional<Rows> read_cached() {
        CachedRead read;
        {
            std::lock_guard lock(mutex);
            // Copied under the lock and called after it, so a slow cache read doesn't hold up
            // use_cached_read.
            read = cached;
        }
        return read ? read() : std::nullopt;
    }
};

EmployeeStore::EmployeeStore(const StoreRuntime& runtime) : EmployeeStore(runtime, std::make_shared<Hooks>()) {}

// The loader captures the shared hooks instead of `this`, so they live as long as either holder.
EmployeeStore::EmployeeStore(const StoreRuntime& runtime, std::shared_ptr<Hooks> hooks)
    : RecordStore(runtime.loading([data = runtime.data] { return read_rows(*data->snapshot()); },
                                  [hooks] { return hooks->read_cached(); }, "employee_id")),
      hooks_(std::move(hooks)) {}

RecordStore::Rows EmployeeStore::read_rows(const DataContext& ctx) { return load_hr_employees_from_source(ctx); }

void EmployeeStore::use_cached_read(CachedRead cached) {
    std::lock_guard lock(hooks_->mutex);
    hooks_->cached = std::move(cached);
}

}  // namespace moravel::data::hr
