// Places by id through rows placed, moved and removed, against a plain map
// renumbered at each step.
#include "core/id_positions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace moravel;

namespace {

// One change to the list, held as data so that a case is a plain sequence of steps. The fields a
// kind does not use are ignored, and the defaults let Place and Add be written with three values.
struct PositionsStep {
    enum Kind { Place, Add, Remove } kind;
    std::string id;                   // Place, Add
    std::size_t row = 0;              // Place, Add
    std::vector<std::size_t> rows{};  // Remove: rows leaving, numbered as before
};

// Applies each step both to IdPositions and to a plain map that is renumbered in full, so the two
// can be compared. `rows` also counts rows that no id points to, as when an id moves away from its
// row. `seen` keeps ids that have left, so `check` can ask for them too.
struct HeldPositions {
    IdPositions positions;
    std::map<std::string, std::size_t> expected;  // id -> row
    std::size_t rows = 0;                         // rows of the list
    std::set<std::string> seen;

    void run(const PositionsStep& step) {
        switch (step.kind) {
        case PositionsStep::Place:
            positions.place(step.id, step.row);
            expected[step.id] = step.row;
            rows = std::max(rows, step.row + 1);
            seen.insert(step.id);
            break;
        case PositionsStep::Add: {
            // Taken before the map changes: `add` must return true just for a new id, and an id
            // already present keeps its row.
            const bool had = expected.contains(step.id);
            EXPECT_EQ(positions.add(step.id, step.row), !had) << step.id;
            if (!had) expected[step.id] = step.row;
            rows = std::max(rows, step.row + 1);
            seen.insert(step.id);
            break;
        }
        case PositionsStep::Remove: {
            // One mark per row in the numbering before the removal; `remove_rows` gets the same
            // marks as the map.
            std::vector<char> gone(rows, 0);
            for (std::size_t row : step.rows) gone[row] = 1;
            std::vector<std::size_t> moved_to(rows);
            std::size_t next = 0;
            // A row's new number is the count of kept rows before it. With five rows and 1 and 3
            // leaving, `moved_to` is 0, 1, 1, 2, 2 and `next` ends at 3, the new row count.
            for (std::size_t row = 0; row < rows; ++row) moved_to[row] = next, next += gone[row] ? 0 : 1;
            for (auto it = expected.begin(); it != expected.end();) {
                if (gone[it->second]) {
                    // `erase` returns the following entry, so the iterator is advanced by hand
                    // only when the entry stays.
                    it = expected.erase(it);
                } else {
                    it->second = moved_to[it->second];
                    ++it;
                }
            }
            positions.remove_rows(gone);
            rows = next;
            break;
        }
        }
    }

    // Looks up removed ids as well as present ones, since an id whose row has left must give
    // nothing, not its old place or that of a row that moved up.
    void check() const {
        EXPECT_EQ(positions.size(), expected.size());
        for (const std::string& id : seen) {
            const auto it = expected.find(id);
            EXPECT_EQ(positions.find(id), it == expected.end() ? std::nullopt : std::optional<std::size_t>(it->second))
                << id;
        }
    }
};

// Puts each id at the row of its index, the starting list of the cases.
std::vector<PositionsStep> positions_placed(const std::vector<std::string>& ids) {
    std::vector<PositionsStep> steps;
    for (std::size_t row = 0; row < ids.size(); ++row) steps.push_back({PositionsStep::Place, ids[row], row});
    return steps;
}

// Takes `a` by value, so the joined steps are built in its own copy.
std::vector<PositionsStep> positions_then(std::vector<PositionsStep> a, const std::vector<PositionsStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The comparison runs after each step, so a failure points at the step that caused it. In the case
// that adds "f", removing row 1 leaves a, c, d, e at 0 to 3; "f" and "b" take 4 and 5; removing 0
// and 5 then leaves c, d, e, f at 0 to 3.
TEST(IdPositions, RowsPlacedMovedAndRemovedAreFoundWhereAPlainMapHasThem) {
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    struct Case {
        const char* name;
        std::vector<PositionsStep> steps;
    };
    using S = PositionsStep;
    const std::vector<Case> cases = {
        {"rows placed", positions_placed(five)},
        {"rows leave at once", positions_then(positions_placed(five), {{S::Remove, "", 0, {1, 3}}})},
        {"rows leave twice", positions_then(positions_placed(five), {{S::Remove, "", 0, {0}}, {S::Remove, "", 0, {2}}})},
        {"every row leaves", positions_then(positions_placed(five), {{S::Remove, "", 0, {0, 1, 2, 3, 4}}})},
        {"a row added after a removal, and a removed id again",
         positions_then(positions_placed(five), {{S::Remove, "", 0, {1}}, {S::Place, "f", 4}, {S::Place, "b", 5},
                                                 {S::Remove, "", 0, {0, 5}}})},
        {"ids moved to rows of their own, before and after a removal",
         positions_then(positions_placed(five), {{S::Place, "a", 5}, {S::Remove, "", 0, {2}}, {S::Place, "d", 0},
                                                 {S::Remove, "", 0, {1, 3}}})},
        {"add keeps an id's row; a removed id is added",
         positions_then(positions_placed(five),
                        {{S::Add, "c", 0}, {S::Remove, "", 0, {2}}, {S::Add, "c", 4}, {S::Add, "d", 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPositions held;
        for (const PositionsStep& step : c.steps) {
            held.run(step);
            held.check();
        }
    }
}

// The copy is taken before any removal, so it must go on answering in the old numbering: "d" stays
// at 3 there, although its row leaves the original.
TEST(IdPositions, ACopyKeepsItsPlacesWhileTheOtherChanges) {
    HeldPositions held;
    for (const PositionsStep& step : positions_placed({"a", "b", "c", "d"})) held.run(step);
    const IdPositions before = held.positions;
    held.run({PositionsStep::Remove, "", 0, {0, 2}});
    held.run({PositionsStep::Place, "e", 2});
    held.run({PositionsStep::Remove, "", 0, {1}});
    held.check();
    for (const auto& [id, row] : std::map<std::string, std::size_t>{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}})
        EXPECT_EQ(before.find(id), std::optional<std::size_t>(row)) << id;
    EXPECT_FALSE(before.find("e"));
    EXPECT_EQ(before.size(), 4u);
}

// Each round drops the even rows and adds one id at the end, so the row count goes 5000, 2501,
// 1251, 626, 314. The early ids vanish in bulk while the survivors are renumbered every round.
TEST(IdPositions, ManyRowsLeavingMakeTheTableAgainWithTheSamePlaces) {
    HeldPositions held;
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back("id" + std::to_string(i));
    for (const PositionsStep& step : positions_placed(ids)) held.run(step);
    // Rows leave in rounds until the ids of rows gone outnumber the rest.
    for (int round = 0; round < 4; ++round) {
        PositionsStep remove{PositionsStep::Remove, "", 0, {}};
        for (std::size_t row = 0; row < held.rows; row += 2) remove.rows.push_back(row);
        held.run(remove);
        // `held.rows` is read after the removal has run, so the new id lands directly behind the
        // last kept row.
        held.run({PositionsStep::Place, "new" + std::to_string(round), held.rows});
        held.check();
    }
    // "id0" was at row 0 and left in the first round. For such an id `at` throws, where `find`
    // returns an empty optional.
    EXPECT_THROW((void)held.positions.at("id0"), std::out_of_range);
    EXPECT_EQ(held.positions.at("new3"), held.rows - 1);
}
