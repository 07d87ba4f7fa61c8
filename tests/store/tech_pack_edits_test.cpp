/*
 * Checks cell, key and list edits saved onto one stored tech pack, and changes to the list of
 * hidden styles. The fixture seeds style AB12; record tests build a RecordEdits, save it and read
 * the record back. A cell edit carries the value its writer last saw, so a stale one is refused
 * instead of overwriting newer data. Two tests run threads against the same store to show that no
 * writer loses another's change.
 */
#include "store/tech_packs.h"

#include "schema_store_test.h"

#include <gtest/gtest.h>

#include <thread>

using namespace moravel;
using namespace moravel::store;

namespace {

class TechPackEditsStore : public test::SchemaStoreTest {
protected:
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before the store is used.
    void SetUp() override {
        SchemaStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        save_tech_pack_record(db_path_, Json::parse(R"({
            "style_code": "AB12",
            "overview_data": {"season": "SS", "brand": "X"},
            "bom_data": [{"section": "FABRIC", "items": [{"component": "Shell", "qty": 1}, {"component": "Lining", "qty": 2}]}],
            "source_files": ["a.pdf", "b.pdf"],
            "source_file_signatures": ["sig-a", "sig-b"]
        })"));
    }

    // Dereferences without a check, so it needs AB12 to exist.
    Record stored() { return *get_tech_pack_record(db_path_, "AB12"); }

    // `base` is the value the caller believes is stored, `value` the one to write; qty(1, 2, 5)
    // turns the Lining's 2 into 5.
    static CellEdit qty(int item, Json base, Json value) {
        return CellEdit{Json{"bom_data", 0, "items", item, "qty"}, std::move(base), std::move(value)};
    }
};

TEST_P(TechPackEditsStore, ChangesMergeKeyByKeyAndCellsAndEntriesApplyInOneSave) {
    RecordEdits edits;
    edits.changes = {{"overview_data", {{"season", "FW"}}}, {"factory", "F1"}};
    edits.cells = {qty(1, 2, 5)};
    EntryEdit drop;
    drop.kind = EntryEdit::Kind::Remove;
    drop.path = {"source_files"};
    drop.match = "a.pdf";
    // Removing a.pdf from source_files also removes the signature entry whose source_file is
    // a.pdf, so the two lists stay in step. The seed gave bare signatures; they match here because
    // they are held as file and signature pairs.
    drop.also = {{"source_file_signatures", {{"source_file", "a.pdf"}}}};
    edits.entries = {drop};
    auto saved = save_tech_pack_record_edits(db_path_, "ab-12", edits);
    ASSERT_TRUE(saved);
    Record record = stored();
    EXPECT_EQ(record["overview_data"], Json({{"season", "FW"}, {"brand", "X"}}));
    EXPECT_EQ(record["factory"], "F1");
    EXPECT_EQ(record["bom_data"][0]["items"][1]["qty"], 5);
    EXPECT_EQ(record["bom_data"][0]["items"][0]["qty"], 1);
    EXPECT_EQ(record["source_files"], Json({"b.pdf"}));
    EXPECT_EQ(record["source_file_signatures"], Json::array({{{"source_file", "b.pdf"}, {"signature", "sig-b"}}}));
    EXPECT_EQ((*saved)["bom_data"], record["bom_data"]);
    // A code with nothing left after normalising gives an empty result, not an exception.
    EXPECT_FALSE(save_tech_pack_record_edits(db_path_, "--", edits));
}

TEST_P(TechPackEditsStore, AConflictStoresNothingAndNamesTheCells) {
    RecordEdits edits;
    edits.changes = {{"factory", "F2"}};
    // Item 0 holds 1, so its base matches; item 1 holds 2, so base 3 is stale. That one mismatch
    // also holds back the valid cell and the factory change.
    edits.cells = {qty(0, 1, 7), qty(1, 3, 4)};
    try {
        save_tech_pack_record_edits(db_path_, "AB12", edits);
        FAIL() << "a stale base must be refused";
    } catch (const RecordEditConflict& conflict) {
        ASSERT_EQ(conflict.paths().size(), 1u);
        EXPECT_EQ(conflict.paths()[0], Json({"bom_data", 0, "items", 1, "qty"}));
        EXPECT_NE(std::string(conflict.what()).find("bom_data[0].items[1].qty"), std::string::npos);
    }
    Record record = stored();
    EXPECT_FALSE(record.contains("factory"));
    EXPECT_EQ(record["bom_data"][0]["items"][0]["qty"], 1);

    RecordEdits malformed;
    // An empty path points at no cell and is refused as an AppError, not as a conflict.
    malformed.cells = {CellEdit{Json::array(), nullptr, 1}};
    EXPECT_THROW(save_tech_pack_record_edits(db_path_, "AB12", malformed), AppError);
}

TEST_P(TechPackEditsStore, ConcurrentSavesOfDifferentCellsOfOneStyleAllSurvive) {
    constexpr int rounds = 8;
    auto writer = [&](int item, int start) {
        for (int i = 0; i < rounds; ++i) {
            RecordEdits edits;
            // Each base is the value this thread wrote the round before: item 0 goes 1 to 2 up to
            // 8 to 9, item 1 from 2 to 10. A lost write would make the next base stale, and an
            // exception leaving a thread ends the program.
            edits.cells = {qty(item, start + i, start + i + 1)};
            edits.changes = {{"overview_data", {{"writer_" + std::to_string(item), i}}}};
            save_tech_pack_record_edits(db_path_, "AB12", edits);
        }
    };
    std::thread first(writer, 0, 1);
    std::thread second(writer, 1, 2);
    first.join();
    second.join();
    Record record = stored();
    EXPECT_EQ(record["bom_data"][0]["items"][0]["qty"], 1 + rounds);
    EXPECT_EQ(record["bom_data"][0]["items"][1]["qty"], 2 + rounds);
    EXPECT_EQ(record["overview_data"]["writer_0"], rounds - 1);
    EXPECT_EQ(record["overview_data"]["writer_1"], rounds - 1);
    EXPECT_EQ(record["overview_data"]["brand"], "X");
}

TEST_P(TechPackEditsStore, HiddenStylesChangeByCodeAndLeaveTheOthersAlone) {
    save_tech_pack_hidden_styles(db_path_, Json::array({"KEEP1", "SHOW1"}));
    // HIDE1 is added, the blank is skipped, KEEP1 is not doubled, SHOW1 leaves, and showing the
    // unlisted NONE9 changes nothing.
    EXPECT_EQ(change_tech_pack_hidden_styles(db_path_, Json::array({"hide-1", "", "KEEP1"}), Json::array({"show1", "none9"})),
              (std::vector<std::string>{"HIDE1", "KEEP1"}));
    EXPECT_EQ(list_tech_pack_hidden_styles(db_path_), (std::vector<std::string>{"HIDE1", "KEEP1"}));
    // Both spellings normalise to A1, and one code cannot be hidden and shown in the same call.
    EXPECT_THROW(change_tech_pack_hidden_styles(db_path_, Json::array({"A1"}), Json::array({"a-1"})), AppError);
    EXPECT_THROW(change_tech_pack_hidden_styles(db_path_, "A1", Json::array()), AppError);
    EXPECT_EQ(list_tech_pack_hidden_styles(db_path_), (std::vector<std::string>{"HIDE1", "KEEP1"}));

    // Two users hiding at once: neither loses the other's.
    auto hider = [&](const std::string& prefix) {
        for (int i = 0; i < 6; ++i)
            change_tech_pack_hidden_styles(db_path_, Json::array({prefix + std::to_string(i)}), Json::array());
    };
    std::thread first(hider, "P");
    std::thread second(hider, "Q");
    first.join();
    second.join();
    // KEEP1 and HIDE1 from before, plus six codes from each thread: 2 + 6 + 6 = 14.
    EXPECT_EQ(list_tech_pack_hidden_styles(db_path_).size(), 14u);
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(TechPackEditsStore);
