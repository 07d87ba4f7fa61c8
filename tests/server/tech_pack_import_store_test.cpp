// The server's tech-pack import transaction: one style's record merged from
// a read file while other writers save the same record.
#include "server/rule_transactions.h"
#include "store/init_db.h"
#include "store/tech_pack_merge.h"
#include "store/tech_packs.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace moravel;
using moravel::test::StoreTest;

namespace {

// Builds a prepared import as if a PDF had been read. The signature and the path are separate
// arguments, so a test can give the same file another name or the same style another file. Padded
// and blank values are there on purpose: the name must come out trimmed.
Record imported_read_record(const std::string& style, const std::string& signature, const std::string& path) {
    Record read = {{"style_code", style},
                   {"style_name", "  New name "},
                   {"season", ""},
                   {"factory", ""},
                   {"preview_images", Json::array({" a.png ", ""})},
                   {"source_files", Json::array({path})},
                   {"overview_data", {{"season", "Spring 2025"}}},
                   {"bom_data", Json::array()},
                   {"pom_data", Json::array({{{"model_name", "Tee"}}})}};
    return *domain::techpack::prepare_tech_pack_import(read, signature, "", "2026-01-02 03:04:05");
}

}  // namespace

class TechPackStoreMerge : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // If the fixture skipped or failed there may be no database to set up.
        if (IsSkipped() || HasFatalFailure()) return;
        store::init_db(db_path_);
    }
};

TEST_P(TechPackStoreMerge, ImportsMergeOneRecordAlongsideConcurrentPatchesOfIt) {
    // Both styles start hidden; importing MV1 must bring back MV1 and leave MV2 hidden.
    store::save_tech_pack_hidden_styles(db_path_, Json::array({"MV1", "MV2"}));
    auto first = server::import_tech_pack_into_store(db_path_, imported_read_record("MV1", "s1", "a.pdf"));
    EXPECT_EQ(first.status, "imported");
    EXPECT_EQ(first.record["style_name"], "New name");
    EXPECT_EQ(store::list_tech_pack_hidden_styles(db_path_), std::vector<std::string>{"MV2"});
    // The signature decides, not the path: s1 is already on the record, so b.pdf adds nothing and
    // is not among the files counted below.
    EXPECT_EQ(server::import_tech_pack_into_store(db_path_, imported_read_record("MV1", "s1", "b.pdf")).status, "duplicate");

    // Detail saves (patches of other fields) and imports of other files of the
    // same style, all at once: each keeps its change.
    std::vector<std::thread> writers;
    // Twelve threads write one record: six imports with signatures of their own and six patches
    // with tab keys of their own. The index is captured by value because the loop moves on while
    // the threads run.
    for (int i = 0; i < 6; ++i) {
        writers.emplace_back([&, i] {
            server::import_tech_pack_into_store(db_path_, imported_read_record("MV1", "sig" + std::to_string(i), std::to_string(i) + ".pdf"));
        });
        writers.emplace_back([&, i] {
            // All patches write under the same field. A patch that replaced the field instead of
            // merging into it would leave fewer than six tabs.
            store::save_tech_pack_record_patch(db_path_, "MV1",
                                               Json{{"detail_tab_overrides", {{"tab" + std::to_string(i), "text"}}}});
        });
    }
    // Every writer must have ended before the record is read, and destroying a thread that was not
    // joined would end the process.
    for (auto& writer : writers) writer.join();
    auto record = store::get_tech_pack_record(db_path_, "MV1");
    ASSERT_TRUE(record);
    // Seven is s1 from the first import plus sig0 to sig5. A smaller number means one import
    // overwrote another.
    EXPECT_EQ((*record)["source_file_signatures"].size(), 7u) << record->dump();
    EXPECT_EQ((*record)["source_files"].size(), 7u);
    EXPECT_EQ((*record)["detail_tab_overrides"].size(), 6u) << record->dump();
}

// A save answers the record as a later read gives it: every kind of value,
// the stamps of the row, a second save of the same style, and the lines a
// batch of consumption changes stored.
TEST_P(TechPackStoreMerge, SavesAnswerTheRecordAsReadBack) {
    // One field for each kind of value that could change on its way through the store: accented
    // text, a fraction, a negative number, an integer beyond 32 bits, null and nested lists.
    Record record = {{"style_code", " mv7 "},
                     {"style_name", "Áo sơ mi"},
                     {"weight", 1.25},
                     {"count", 3},
                     {"below", -2},
                     {"big", 12345678901234LL},
                     {"flag", true},
                     {"none", nullptr},
                     {"nested", {{"b", Json::array({1, "x", Json::object()})}, {"a", "z"}}},
                     {"consumption_versions", Json::array()}};
    // The first round creates the row and the second updates it, under another style name.
    for (int round = 0; round < 2; ++round) {
        auto saved = store::save_tech_pack_record(db_path_, record);
        ASSERT_TRUE(saved);
        auto read = store::get_tech_pack_record(db_path_, "MV7");
        ASSERT_TRUE(read);
        EXPECT_EQ(*saved, *read) << "round " << round;
        // Checked apart, since the two records would also be equal if both stamps were blank.
        EXPECT_FALSE((*saved)["updated_at"].get<std::string>().empty());
        record["style_name"] = "Second";
    }
    // The record was saved with no consumption versions, so this line is added under a type it
    // does not hold yet.
    Json changes = Json::array({{{"op", "add"},
                                 {"version_type", "production"},
                                 {"line", {{"line_id", "l1"}, {"item_code", "F1"}, {"consumption", "1.5"}}}}});
    auto outcomes = store::merge_tech_pack_consumption_lines_batch(
        db_path_, Json::array({{{"style_code", "MV7"}, {"changes", changes}}}));
    // One entry went in for one style, so one outcome is due; its conflict text is empty when the
    // changes were stored.
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].conflict.empty()) << outcomes[0].conflict;
    auto read = store::get_tech_pack_record(db_path_, "MV7");
    ASSERT_TRUE(read);
    EXPECT_EQ(outcomes[0].stored, *read);
}

MORAVEL_STORE_TEST_SUITE(TechPackStoreMerge);
