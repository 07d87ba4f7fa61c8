#include "core/id_positions.h"

#include <algorithm>
#include <stdexcept>

namespace moravel {

std::size_t IdPositions::row_of_slot(std::size_t slot) const {
    if (!rows_) return slot;
    return slot < rows_->size() ? (*rows_)[slot] : NONE;
}

std::optional<std::size_t> IdPositions::find(const std::string& id) const {
    if (!slots_) return std::nullopt;
    const auto it = slots_->find(id);
    if (it == slots_->end()) return std::nullopt;
    const std::size_t row = row_of_slot(it->second);
    if (row == NONE) return std::nullopt;
    return row;
}

std::size_t IdPositions::at(const std::string& id) const {
    if (const auto row = find(id)) return *row;
    throw std::out_of_range("No row has the id " + id + ".");
}

void IdPositions::clear() {
    slots_.reset();
    rows_.reset();
    count_ = 0;
}

void IdPositions::reserve(std::size_t rows) { own_slots().reserve(rows); }

IdPositions::Slots& IdPositions::own_slots() {
    if (!slots_) slots_ = std::make_shared<Slots>();
    else if (slots_.use_count() > 1) slots_ = std::make_shared<Slots>(*slots_);
    return *slots_;
}

std::vector<std::size_t>& IdPositions::own_rows() {
    if (rows_.use_count() > 1) rows_ = std::make_shared<std::vector<std::size_t>>(*rows_);
    return *rows_;
}

void IdPositions::point(const std::string& id, std::size_t row) {
    std::vector<std::size_t>& rows = own_rows();
    const std::size_t slot = rows.size();
    rows.push_back(row);
    const auto [it, added] = own_slots().try_emplace(id, slot);
    if (added) {
        ++count_;
        return;
    }
    if (const std::size_t old = it->second; old < rows.size() && rows[old] != NONE)
        rows[old] = NONE;  // moved: its old slot is free
    else
        ++count_;
    it->second = slot;
}

void IdPositions::place(const std::string& id, std::size_t row) {
    if (rows_) return point(id, row);
    // Each slot is its row: a new id names its row itself.
    const auto [it, added] = own_slots().try_emplace(id, row);
    if (added) {
        ++count_;
        return;
    }
    if (it->second == row) return;
    // An id moved (rare: a list holding an id twice): the slots get rows of their own.
    std::size_t slots = 0;
    for (const auto& [other, slot] : *slots_) slots = std::max(slots, slot + 1);
    rows_ = std::make_shared<std::vector<std::size_t>>(slots);
    for (std::size_t slot = 0; slot < slots; ++slot) (*rows_)[slot] = slot;
    point(id, row);
}

bool IdPositions::add(const std::string& id, std::size_t row) {
    if (find(id)) return false;
    place(id, row);
    return true;
}

void IdPositions::remove_rows(const std::vector<char>& gone) {
    std::vector<std::size_t> moved_to(gone.size(), NONE);
    std::size_t next = 0;
    for (std::size_t row = 0; row < gone.size(); ++row)
        if (!gone[row]) moved_to[row] = next++;
    const std::size_t left = gone.size() - next;
    if (left == 0) return;
    auto rows = std::make_shared<std::vector<std::size_t>>();
    if (rows_) {
        rows->reserve(rows_->size());
        for (std::size_t row : *rows_) rows->push_back(row < moved_to.size() ? moved_to[row] : NONE);
    } else {
        rows = std::make_shared<std::vector<std::size_t>>(std::move(moved_to));
    }
    rows_ = std::move(rows);
    count_ = count_ > left ? count_ - left : 0;
    // Ids of rows gone keep their slots until they outnumber the rest: then
    // the table is made again, each id naming its row.
    // An id that leaves and comes back takes a new slot, so the slot table is
    // counted too.
    if (slots_ && std::max(slots_->size(), rows_->size()) > 2 * count_ + 1024) {
        Slots live;
        live.reserve(count_);
        for (const auto& [id, slot] : *slots_)
            if (const std::size_t row = row_of_slot(slot); row != NONE) live.emplace(id, row);
        slots_ = std::make_shared<Slots>(std::move(live));
        rows_.reset();
    }
}

}  // namespace moravel
