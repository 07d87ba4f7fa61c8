/*
 * Checks how loosely typed record values are read as flags, states, text and numbers, and how a
 * record gains room for keys. The flag tests run tables of values and print the failing one, so
 * that its row can be found. Null and unreadable input show where a reader's fallback applies. The
 * last test compares addresses as well as values, since a copied list would still compare equal.
 */
#include "core/json_truth.h"
#include "core/record.h"
#include "core/record_room.h"

#include <gtest/gtest.h>

using moravel::Json;

// In the rows with a readable value the fallback is the opposite of the expected result, so a
// reader that merely returned the fallback would fail. Case and outer blanks do not count; empty
// text, null and unknown words such as "maybe" give the fallback.
TEST(ActiveFlag, ReadsBooleansNumbersAndWords) {
    struct Case {
        Json value;
        bool fallback;
        bool expected;
    } cases[] = {
        {true, false, true},        {false, true, false},     {0, true, false},         {0.0, true, false},
        {2, false, true},           {"Active", false, true},  {" No ", true, false},    {"inactive", true, false},
        {"  YES", false, true},     {"1", false, true},       {"0", true, false},       {"", true, true},
        {"", false, false},         {"maybe", false, false},  {"maybe", true, true},    {nullptr, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moravel::parse_active_flag(c.value, c.fallback), c.expected) << c.value.dump() << " default " << c.fallback;
}

// The three rules agree on booleans and numbers and part on texts and containers.
TEST(StoredTruth, EachRuleReadsTheValuesOfItsWriters) {
    struct Case {
        Json value;
        // The two results differ in four rows: blank text, "no", " 0 " and "Inactive" are true to
        // json_truth but false to loose_flag.
        bool plain, loose;
    } cases[] = {
        {nullptr, false, false}, {true, true, true},     {false, false, false}, {0, false, false},
        {0.5, true, true},       {"", false, false},     {"  ", true, false},   {"no", true, false},
        {" 0 ", true, false},    {"Inactive", true, false}, {"x", true, true},  {"Yes", true, true},
        {Json::array(), false, false}, {Json::array({0}), true, true}, {Json::object(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moravel::json_truth(c.value), c.plain) << c.value.dump();
        EXPECT_EQ(moravel::loose_flag(c.value), c.loose) << c.value.dump();
    }
}

TEST(WorkflowStatus, NormalisesToTheThreeStates) {
    EXPECT_EQ(moravel::normalize_workflow_status(" Approved "), "approved");
    EXPECT_EQ(moravel::normalize_workflow_status("CHECKING"), "checking");
    EXPECT_EQ(moravel::normalize_workflow_status("shipped", "checking"), "checking");
    EXPECT_EQ(moravel::normalize_workflow_status("shipped", " Approved"), "approved");
    // The fallback passes through the same check: " Approved" is tidied and accepted above, while
    // "closed" is no known state and ends as draft.
    EXPECT_EQ(moravel::normalize_workflow_status("shipped", "closed"), "draft");
    EXPECT_EQ(moravel::normalize_workflow_status(nullptr, ""), "draft");
}

TEST(RecordReaders, TextAndNumbers) {
    moravel::Record r = {{"a", " x "}, {"n", 5}, {"d", 1.5}, {"s", "1,250.5"}, {"b", true}, {"z", nullptr}};
    EXPECT_EQ(moravel::record_text(r, "a"), " x ");
    EXPECT_EQ(moravel::record_trimmed(r, "a"), "x");
    EXPECT_EQ(moravel::record_text(r, "n"), "5");
    EXPECT_EQ(moravel::record_text(r, "z", "-"), "-");
    EXPECT_EQ(moravel::record_text(r, "missing", "-"), "-");
    EXPECT_DOUBLE_EQ(moravel::record_number(r, "s"), 1250.5);
    EXPECT_DOUBLE_EQ(moravel::record_number(r, "a", -1), -1);
    EXPECT_DOUBLE_EQ(moravel::record_number(r, "d"), 1.5);
    EXPECT_TRUE(moravel::record_flag(r, "b", false));
}

TEST(RecordReaders, BrokenJsonGivesAnEmptyObject) {
    EXPECT_TRUE(moravel::parse_record_json("{broken").empty());
    // Valid JSON whose top level is not an object is treated like broken text.
    EXPECT_TRUE(moravel::parse_record_json("[1,2]").empty());
    EXPECT_EQ(moravel::parse_record_json(R"({"k":"v"})")["k"], "v");
}

// Room for more keys moves the values held, never copies them: a large list
// keeps its elements where they are while the record grows into that room.
TEST(RecordRoom, KeysAddedIntoTheRoomLeaveTheHeldValuesInPlace) {
    for (std::size_t held : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(held);
        moravel::Record record = moravel::Record::object();
        for (std::size_t i = 0; i < held; ++i) record["list_" + std::to_string(i)] = Json::array({i, "row", Json::object()});
        const moravel::Record before = record;
        std::vector<const Json*> places;
        // The address taken is that of an element inside the list, not of the list itself: growth
        // may move the list, but a moved list keeps its elements' storage, while a copied one gets
        // new storage.
        for (std::size_t i = 0; i < held; ++i) places.push_back(&record["list_" + std::to_string(i)][0]);
        moravel::reserve_record_keys(record, 8);
        for (int i = 0; i < 8; ++i) record["added_" + std::to_string(i)] = i;
        for (std::size_t i = 0; i < held; ++i) EXPECT_EQ(&record["list_" + std::to_string(i)][0], places[i]) << i;
        // The same keys in the same order, the held values unchanged.
        ASSERT_EQ(record.size(), held + 8);
        // One iterator serves both loops: with three held keys it passes list_0 to list_2, then
        // starts the second loop at added_0. The size check above keeps it within the record.
        auto it = record.begin();
        for (auto old = before.begin(); old != before.end(); ++old, ++it) {
            EXPECT_EQ(it.key(), old.key());
            EXPECT_EQ(it.value(), old.value());
        }
        for (int i = 0; it != record.end(); ++it, ++i) EXPECT_EQ(it.key(), "added_" + std::to_string(i));
    }
    Json list = Json::array({1, 2});
    // An array has no keys to make room for, so the call must leave it as it was.
    moravel::reserve_record_keys(list, 4);
    EXPECT_EQ(list, Json::array({1, 2}));
}
