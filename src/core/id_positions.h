#pragma once
// Each row's place by id, for lists of tens of thousands of rows that lose a
// few hundred at once. An id names a slot and each slot its row, so that rows
// leaving move the others up in one pass over plain numbers: renumbering a
// table of 20,000 ids walked every entry and cost more than the removal.
// Copies share their tables until one of them is written (copied first then),
// so that a list's next state keeps the places of the one before it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace moravel {

class IdPositions {
public:
    // The row of an id; none when no row has it.
    std::optional<std::size_t> find(const std::string& id) const;
    // The same, for an id that has a row (std::out_of_range otherwise).
    std::size_t at(const std::string& id) const;
    // Ids that have a row.
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    void clear();
    void reserve(std::size_t rows);
    // The id's row is `row` from now on (a new id, or one moved); a row has one id.
    void place(const std::string& id, std::size_t row);
    // As place, for an id without a row only; false (nothing changed) when it has one.
    bool add(const std::string& id, std::size_t row);
    // Rows leave (flagged by their number before, each flagged row placed by
    // an id); the others move up and keep their order.
    void remove_rows(const std::vector<char>& gone);

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    using Slots = std::unordered_map<std::string, std::size_t>;
    std::size_t row_of_slot(std::size_t slot) const;
    Slots& own_slots();
    std::vector<std::size_t>& own_rows();
    // The slot `id` now names, a new one at the end when `id` has none.
    void point(const std::string& id, std::size_t row);

    std::shared_ptr<Slots> slots_;                   // id -> slot
    std::shared_ptr<std::vector<std::size_t>> rows_;  // slot -> row (NONE: gone); none: each slot is its row
    std::size_t count_ = 0;
};

}  // namespace moravel
