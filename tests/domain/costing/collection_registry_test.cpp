// The collection registry changed one entry at a time: the rule without a
// window, then two clients through the real moravel-server on SQLite and
// PostgreSQL, and the local store without a server.
#include "core/errors.h"
#include "core/record_edits.h"
#include "data/collections.h"
#include "data/data_fixture.h"
#include "domain/costing/collection_registry.h"
#include "data/costing/collection_registry.h"
#include "net/operations_costing_registry.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

// Builds an entry in its stored form: trimmed name, capital prefix, lower-case gender. The tests
// compare whole entries, so a value left out here stands for "lady" and active, and a difference
// in either flag or gender fails the comparison.
Json entry(const char* collection, const char* prefix, const char* gender = "lady", bool active = true) {
    return Json{{"active", active}, {"collection", collection}, {"prefix", prefix}, {"gender", gender}};
}

// Compares the prefix exactly, so finding "NWV" after adding "nwv" also proves the capitals. The
// pointer points into the given list: copy the entry before reassigning that list, and with a
// temporary list use the pointer only within the same expression.
const Json* find_prefix(const Json& rows, const std::string& prefix) {
    for (const Json& row : rows)
        if (row["prefix"] == prefix) return &row;
    return nullptr;
}

// Given null, the list starts from the built-in entries. The extra entry is appended after
// normalizing and is not normalized itself, so pass it in stored form or the whole-list
// comparisons below fail.
Json with(const Json& rows, const Json& extra) {
    Json all = data::normalize_collection_registry(rows);
    all.push_back(extra);
    return all;
}

TEST(CollectionRegistryChanges, EntryProblemsRefuseMalformedPrefixes) {
    struct Case {
        const char* collection;
        const char* prefix;
        bool ok;
    };
    // Small letters and outer spaces are accepted because the prefix is trimmed and capitalized
    // when stored; a wrong length, a digit, an accented letter or a blank name is refused.
    const Case cases[] = {{"NEW", "abc", true}, {"NEW", "AB", false},  {"NEW", "ABCD", false},
                          {"NEW", "AB1", false}, {"", "ABC", false},    {"  ", "ABC", false},
                          {"NEW", " xyz ", true}, {"NEW", "ÀBC", false}};
    for (const auto& c : cases) {
        // No gender is given here, yet the good cases pass: a missing gender alone is no problem,
        // although the message mentions it.
        std::string problem = collection_registry_entry_problem(Json{{"collection", c.collection}, {"prefix", c.prefix}});
        EXPECT_EQ(problem.empty(), c.ok) << c.collection << "/" << c.prefix;
        if (!c.ok) {
            EXPECT_EQ(problem, "Collection name, gender, and 3-letter prefix are required.");
            // Applying the change must refuse the entry by itself too, so a caller that skips the
            // check still cannot store it.
            EXPECT_THROW(apply_collection_registry_changes(Json::array(), Json::array({collection_registry_add(
                                                               Json{{"collection", c.collection}, {"prefix", c.prefix}})})),
                         AppError);
        }
    }
}

TEST(CollectionRegistryChanges, AddStoresCapitalsAndEditKeepsOrGivesUpItsPrefix) {
    // A null registry stands for one never stored, so the change is applied on top of the built-in
    // entries.
    Json rows = apply_collection_registry_changes(
        nullptr, Json::array({collection_registry_add(Json{{"collection", " New Wave "}, {"prefix", "nwv"}, {"gender", "Men"}})}));
    ASSERT_NE(find_prefix(rows, "NWV"), nullptr);
    EXPECT_EQ(*find_prefix(rows, "NWV"), entry("New Wave", "NWV", "men"));
    // Eleven built-in entries and the new one. Adding a built-in entry changes this number and the
    // 21 in the server test.
    EXPECT_EQ(rows.size(), 12u);

    // Editing with its own prefix is accepted; the active flag stays the stored one.
    Json seen = *find_prefix(rows, "NWV");
    rows = apply_collection_registry_changes(rows, Json::array({collection_registry_set_active(seen, false)}));
    // The base still says active while the stored entry is now inactive, and the edit goes
    // through: the active flag does not count as a clash. The new entry says active as well, but
    // the stored false wins.
    rows = apply_collection_registry_changes(
        rows, Json::array({collection_registry_edit(seen, entry("NEW WAVE 2", "NWV", "unisex"))}));
    EXPECT_EQ(*find_prefix(rows, "NWV"), entry("NEW WAVE 2", "NWV", "unisex", false));

    // Another entry's prefix is a conflict naming that entry; nothing changes.
    Json now = *find_prefix(rows, "NWV");
    try {
        // The base is read again after the rename. With the older one the clash would be about NWV
        // itself and not about BRL, the prefix being taken.
        apply_collection_registry_changes(rows, Json::array({collection_registry_edit(now, entry("NEW WAVE 2", "BRL"))}));
        FAIL() << "an edit took another entry's prefix";
    } catch (const RecordEditConflict& conflict) {
        ASSERT_EQ(conflict.conflicts().size(), 1u);
        EXPECT_EQ(conflict.conflicts()[0].label, "BRISAS (BRL)");
    }

    // A built-in entry's prefix edited: the built-in entry comes back at the end under its old prefix.
    Json built_in = *find_prefix(rows, "CBL");
    rows = apply_collection_registry_changes(rows, Json::array({collection_registry_edit(built_in, entry("CORAL", "CRL"))}));
    ASSERT_NE(find_prefix(rows, "CRL"), nullptr);
    // The built-in entry returns active and under its own name, so moving its prefix adds a row
    // instead of replacing one.
    EXPECT_EQ(rows.back(), entry("CORAL BAY", "CBL"));
}

TEST(CollectionRegistryChanges, ChangesAgainstAStaleOrMissingEntryAreConflictsAndNothingIsApplied) {
    const Json stored = with(nullptr, entry("NEW WAVE", "NWV"));
    // What a client saw before the stored entry was renamed: same prefix, other name.
    const Json seen = entry("OLD NAME", "NWV");
    struct Case {
        const char* name;
        Json change;
        const char* label;
    };
    // The label names the stored entry while the prefix is still held, as OLD NAME gives "NEW WAVE
    // (NWV)"; once the entry is gone, it names the one the client had seen.
    const Case cases[] = {
        {"edit of a changed entry", collection_registry_edit(seen, entry("MINE", "NWV")), "NEW WAVE (NWV)"},
        {"edit of a removed entry", collection_registry_edit(entry("GONE", "GON"), entry("MINE", "GON")), "GONE (GON)"},
        {"add of a prefix another collection took", collection_registry_add(entry("MINE", "NWV")), "NEW WAVE (NWV)"},
        {"tick of a removed entry", collection_registry_set_active(entry("GONE", "GON"), false), "GONE (GON)"},
    };
    for (const auto& c : cases) {
        // A good change before the stale one is not applied either.
        Json changes = Json::array({collection_registry_set_active(entry("BRISAS", "BRL"), false), c.change});
        try {
            apply_collection_registry_changes(stored, changes);
            ADD_FAILURE() << c.name << ": applied";
        } catch (const RecordEditConflict& conflict) {
            // One conflict, not two: the change to BRISAS is fine by itself and is not reported,
            // but the throw means no partly changed list is returned.
            ASSERT_EQ(conflict.conflicts().size(), 1u) << c.name;
            EXPECT_EQ(conflict.conflicts()[0].label, c.label) << c.name;
        }
    }
    // The same entry added twice, or an edit someone already made, loses nothing.
    Json same = apply_collection_registry_changes(stored, Json::array({collection_registry_add(entry("NEW WAVE", "NWV"))}));
    EXPECT_EQ(same, stored);
    // The base is as stale as in the first case above, but the wanted entry equals the stored one,
    // so there is nothing to clash over.
    same = apply_collection_registry_changes(stored, Json::array({collection_registry_edit(seen, entry("NEW WAVE", "NWV"))}));
    EXPECT_EQ(same, stored);
}

class CollectionRegistryThroughServer : public test::DataServerTest {};

TEST_P(CollectionRegistryThroughServer, TwoClientsAddingAtOnceBothKeepTheirEntries) {
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    const char* letters = "ABCDEFGHIJ";
    // Two adds need not overlap in any one round, so several rounds give a lost update more
    // chances to show. The rounds use QAA and QAB up to QEA and QEB.
    for (int round = 0; round < 5; ++round) {
        std::string a = std::string("Q") + letters[round] + "A", b = std::string("Q") + letters[round] + "B";
        std::thread first([&] {
            change_collection_registry_in_source(ctx(), Json::array({collection_registry_add(entry(a.c_str(), a.c_str()))}));
        });
        std::thread second([&] {
            change_collection_registry_in_source(other, Json::array({collection_registry_add(entry(b.c_str(), b.c_str()))}));
        });
        first.join();
        second.join();
    }
    Json rows = data::load_collection_registry_from_source(ctx()).rows;
    // Eleven built-in entries plus two from each of five rounds; a write that overwrote the other
    // client's would leave fewer.
    EXPECT_EQ(rows.size(), 21u);
    EXPECT_NE(find_prefix(rows, "QEA"), nullptr);
    EXPECT_NE(find_prefix(rows, "QEB"), nullptr);
}

TEST_P(CollectionRegistryThroughServer, AStaleEditAnswers409NamingTheEntryAndRightsAreChecked) {
    Json seen = entry("NEW WAVE", "NWV");
    change_collection_registry_in_source(ctx(), Json::array({collection_registry_add(seen)}));
    change_collection_registry_in_source(ctx(), Json::array({collection_registry_edit(seen, entry("NEW WAVE 2", "NWV"))}));
    try {
        // The base is still the first version, though the entry has been renamed since, and MINE
        // differs from both, so this cannot pass as an edit already made.
        change_collection_registry_in_source(ctx(), Json::array({collection_registry_edit(seen, entry("MINE", "NWV"))}));
        FAIL() << "a stale edit was stored";
    } catch (const std::exception& error) {
        // Empty for a failure that carries no conflicts, so an unrelated error fails the next
        // check.
        auto conflicts = net::edit_conflicts_of(error);
        ASSERT_TRUE(conflicts);
        ASSERT_EQ(conflicts->size(), 1u);
        EXPECT_EQ((*conflicts)[0].label, "NEW WAVE 2 (NWV)");
        EXPECT_EQ((*conflicts)[0].mine["collection"], "MINE");
    }
    // Read from the database directly, so the check does not depend on what the server reports.
    EXPECT_EQ((*find_prefix(store::get_app_setting(db_path_, data::COLLECTION_REGISTRY_SETTING), "NWV"))["collection"],
              "NEW WAVE 2");

    std::string clerk = seed_session("clerk@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["clerk@x.com"] =
        Json{{"role_hint", "user"}, {"actions", Json{{"action.costing.collection_list", false}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    // The entry itself is valid, so the 403 comes from the denied action and not from the content.
    auto res = post(net::COLLECTION_REGISTRY_CHANGE_PATH,
                    Json{{"changes", Json::array({collection_registry_add(entry("X", "XXX"))})}}, clerk);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // An add without its entry, sent with the fixture's own session: the refusal is now 400, about
    // the content and not the right.
    res = post(net::COLLECTION_REGISTRY_CHANGE_PATH, Json{{"changes", Json::array({Json{{"op", "add"}}})}}, token_);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(find_prefix(store::get_app_setting(db_path_, data::COLLECTION_REGISTRY_SETTING), "XXX"), nullptr);
}

TEST_P(CollectionRegistryThroughServer, InLocalModeTheLocalServerTakesTheChangeAndWithoutOneNothingIsStored) {
    use_no_server();
    EXPECT_THROW(change_collection_registry_in_source(ctx(), Json::array({collection_registry_add(entry("NONE", "NON"))})),
                 std::exception);
    // The setting may never have been stored here, so an empty list is the fallback to search.
    EXPECT_EQ(find_prefix(store::get_app_setting(db_path_, data::COLLECTION_REGISTRY_SETTING, Json::array()), "NON"),
              nullptr);
    use_server(base_url(), "local");
    Json rows = change_collection_registry_in_source(ctx(), Json::array({collection_registry_add(entry("LOCAL", "LCL"))}));
    EXPECT_NE(find_prefix(rows, "LCL"), nullptr);
    // The returned rows alone would not prove a write, so the store is read as well.
    EXPECT_NE(find_prefix(store::get_app_setting(db_path_, data::COLLECTION_REGISTRY_SETTING), "LCL"), nullptr);
}

MORAVEL_STORE_TEST_SUITE(CollectionRegistryThroughServer);

}  // namespace
}  // namespace moravel::domain::costing
