#pragma once

#include "core/record.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel {

// The places of the keys of one key order: a record whose keys come in
// another order, or only some of them, has each field found by one look-up
// instead of a walk through its keys per key asked. The keys must outlive it.
class KeyPlaces {
public:
    explicit KeyPlaces(const std::vector<std::string_view>& keys) : size_(keys.size()) {
        at_.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) at_.emplace(keys[i], i);
    }

    // Per key of the order, the record's value of it, or null when it has none.
    void place(const Json::object_t& fields, std::vector<const Json*>& slots) const {
        slots.assign(size_, nullptr);
        for (const auto& [key, value] : fields)
            if (auto it = at_.find(key); it != at_.end() && !slots[it->second]) slots[it->second] = &value;
    }

private:
    std::unordered_map<std::string_view, std::size_t> at_;
    std::size_t size_ = 0;
};

}  // namespace moravel
