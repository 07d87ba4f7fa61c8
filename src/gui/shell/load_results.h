#pragma once
// Where a module load's typed result waits between the worker's read and the
// applier on the user-interface thread, without a trip through JSON: the read
// parks the value and returns {"load_result": n}; the applier takes it out by
// the payload's module key. A result the application dropped (stale token,
// time-out) goes when a newer one of its module is taken.
#include "core/record.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>

namespace moravel::gui {

class LoadResults {
public:
    template <typename T>
    Record park(const std::string& module_key, T value) {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = ++last_;
        parked_[module_key].emplace(id, Parked{std::make_shared<T>(std::move(value)), std::type_index(typeid(T))});
        return Record{{"load_result", id}};
    }

    // The value parked for the payload's load, once; none when it is gone or of another type.
    template <typename T>
    std::optional<T> take(const Record& payload) {
        if (!payload.is_object()) return std::nullopt;
        auto key = payload.find("module_key");
        auto slot = payload.find("load_result");
        if (key == payload.end() || !key->is_string() || slot == payload.end() || !slot->is_number_unsigned())
            return std::nullopt;
        const auto id = slot->get<std::uint64_t>();
        std::lock_guard lock(mutex_);
        auto module = parked_.find(key->get<std::string>());
        if (module == parked_.end()) return std::nullopt;
        auto it = module->second.find(id);
        if (it == module->second.end()) return std::nullopt;
        std::optional<T> value;
        if (it->second.type == std::type_index(typeid(T))) value.emplace(std::move(*static_cast<T*>(it->second.value.get())));
        module->second.erase(module->second.begin(), std::next(it));
        return value;
    }

private:
    struct Parked {
        std::shared_ptr<void> value;
        std::type_index type;
    };
    std::mutex mutex_;
    std::uint64_t last_ = 0;
    std::map<std::string, std::map<std::uint64_t, Parked>> parked_;
};

}  // namespace moravel::gui
