#pragma once
// Hands a worker read's typed result to its applier without turning it into
// JSON and back: the read parks the value and returns {"stash": n}; the
// applier takes it out. A result the application dropped (stale token, time
// out) is discarded when a newer one is taken.
#include "core/record.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace moravel::gui {

template <typename T>
class LoadStash {
public:
    Record park(T value) {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = ++last_;
        parked_.emplace(id, std::move(value));
        return Record{{"stash", id}};
    }

    std::optional<T> take(const Record& payload) {
        if (!payload.is_object() || !payload.contains("stash") || !payload["stash"].is_number_unsigned())
            return std::nullopt;
        const auto id = payload["stash"].get<std::uint64_t>();
        std::lock_guard lock(mutex_);
        auto it = parked_.find(id);
        if (it == parked_.end()) return std::nullopt;
        std::optional<T> value(std::move(it->second));
        parked_.erase(parked_.begin(), std::next(it));
        return value;
    }

private:
    std::mutex mutex_;
    std::uint64_t last_ = 0;
    std::map<std::uint64_t, T> parked_;
};

}  // namespace moravel::gui
