#pragma once
// The entity stores of one session, one of each type, made on first use and
// shared by every module, page and window. An entity store is a RecordStore
// of its own type, made from what every store needs: the way to run its load
// on the app's runner and back onto the user-interface thread, and the data
// context through which it reads the server.
#include "core/task_runner.h"
#include "data/context.h"
#include "data/record_store.h"

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace moravel::data {

struct StoreRuntime {
    std::function<void(RecordStore::Job)> run;   // a job on the app's runner
    std::function<void(RecordStore::Job)> post;  // a call back on the user-interface thread
    std::shared_ptr<DataContext> data;           // the session's context; workers read it too
    // The runner's pool, for a load whose reads are sent side by side (none: one after another).
    TaskRunner* pool = nullptr;

    // A store's Loading with these hooks and its own reads.
    RecordStore::Loading loading(std::function<RecordStore::Rows()> read,
                                 std::function<std::optional<RecordStore::Rows>()> cached = {},
                                 std::string id_field = "id") const {
        return RecordStore::Loading{run, post, std::move(read), std::move(cached), std::move(id_field)};
    }
};

class RecordStores {
public:
    explicit RecordStores(StoreRuntime runtime) : runtime_(std::move(runtime)) {}
    RecordStores(const RecordStores&) = delete;
    RecordStores& operator=(const RecordStores&) = delete;

    // The store of type T (constructible from a StoreRuntime), made on the first call.
    template <class T>
    T& get() {
        std::shared_ptr<void>& slot = stores_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>(runtime_);
        return *static_cast<T*>(slot.get());
    }
    // The store of type T if something asked for it already.
    template <class T>
    T* find() const {
        const auto it = stores_.find(std::type_index(typeid(T)));
        return it == stores_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    const StoreRuntime& runtime() const { return runtime_; }

private:
    StoreRuntime runtime_;
    std::map<std::type_index, std::shared_ptr<void>> stores_;
};

}  // namespace moravel::data
