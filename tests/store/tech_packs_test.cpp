/*
 * Checks how tech pack records and hidden styles are saved, patched, listed and read back, and how
 * data in older forms is taken over. Style codes are normalised on the way in, so "ab-1", " ab 1 "
 * and "AB1" name one record. Older settings move into the tables once, and older signature lists
 * are paired with their files once, so those tests plant the old data before their first read.
 * Rows that the save functions would not write are inserted with plain SQL. Two tests need no
 * store and check the patch merge and the signature pairing alone.
 */
#include "store/tech_packs.h"

#include "store/app_settings.h"
#include "store/schema.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::store;

namespace {

class TechPackStore : public test::SchemaStoreTest {
protected:
    // Keeps the order of the listing, so comparisons with it check the sorting by code too.
    std::vector<std::string> codes() {
        std::vector<std::string> out;
        for (const auto& record : list_tech_pack_records(db_path_)) out.push_back(record["style_code"]);
        return out;
    }

    // Goes around the save functions, so the code is not normalised and the text need not be valid
    // JSON.
    void put_raw(const std::string& code, const std::string& json) {
        with_transaction(db_path_, [&](Connection& conn) {
            conn.execute("INSERT INTO tech_pack_records (style_code, record_json) VALUES (?, ?)", {code, json});
        });
    }
};

TEST(TechPackPatch, MapsMergeKeyByKeyListsAndScalarsReplace) {
    Json base = {{"style_code", "A1"},
                 {"overview_data", {{"season", "SS"}, {"brand", "X"}, {"nested", {{"a", 1}, {"b", 2}}}}},
                 {"bom_data", {1, 2, 3}},
                 {"factory", "F1"}};
    // Covers each kind of value: nested maps merge at every depth (a stays 1, b goes from 2 to 3),
    // the list [1, 2, 3] becomes [9] as a whole, and an unknown key is added.
    Json patch = {{"overview_data", {{"season", "FW"}, {"nested", {{"b", 3}}}}},
                  {"bom_data", {9}},
                  {"factory", nullptr},
                  {"new_key", {{"x", 1}}}};
    Json merged = merge_nested_patch(base, patch);
    EXPECT_EQ(merged["overview_data"],
              Json({{"season", "FW"}, {"brand", "X"}, {"nested", {{"a", 1}, {"b", 3}}}}));
    EXPECT_EQ(merged["bom_data"], Json({9}));
    // A null in a patch is stored as null; it does not remove the key.
    EXPECT_TRUE(merged["factory"].is_null());
    EXPECT_EQ(merged["new_key"], Json({{"x", 1}}));
    // A patch that is not a map replaces the whole base.
    EXPECT_EQ(merge_nested_patch(base, Json::array()), Json::array());
}

TEST_P(TechPackStore, WholeCollectionSaveReplacesTheStoredListAndTheLaterDuplicateWins) {
    save_tech_pack_records(db_path_, Json::array({{{"style_code", "zz-9"}}}));
    // Of five entries two remain: "junk" is no map, "--" has no usable code, and "ab-1" and "AB1"
    // are the same style, where the later v 2 wins. ZZ9 from the first save is gone, because the
    // call replaces the collection.
    auto stored = save_tech_pack_records(
        db_path_, Json::array({{{"style_code", "ab-1"}, {"v", 1}}, "junk", {{"style_code", "--"}},
                               {{"style_code", "AB1"}, {"v", 2}}, {{"style_code", "cd 2"}, {"v", 3}}}));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["style_code"], "AB1");
    EXPECT_EQ(stored[0]["v"], 2);
    EXPECT_EQ(stored[1]["style_code"], "CD2");
    EXPECT_FALSE(stored[0]["created_at"].get<std::string>().empty());
    EXPECT_EQ(codes(), (std::vector<std::string>{"AB1", "CD2"}));
    EXPECT_TRUE(save_tech_pack_records(db_path_, Json::array({"only", "invalid"})).empty());
}

TEST_P(TechPackStore, AValueThatIsNotAListLeavesTheCollectionAlone) {
    save_tech_pack_records(db_path_, Json::array({{{"style_code", "A1"}}}));
    // A single record passed without its list must throw; read as an empty collection it would
    // wipe the stored one.
    EXPECT_THROW(save_tech_pack_records(db_path_, Json{{"style_code", "B2"}}), AppError);
    EXPECT_EQ(codes(), std::vector<std::string>{"A1"});
}

TEST_P(TechPackStore, CreationTimeIsSetOnceAndTheRowTimesWinOnReading) {
    // A given creation time is kept for a new record, while the given updated_at is ignored in
    // favour of the row's own time.
    auto first = save_tech_pack_record(
        db_path_, {{"style_code", "ab-1"}, {"created_at", "2020-01-02 03:04:05"}, {"updated_at", "bogus"}});
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["style_code"], "AB1");
    // The first 19 characters are the date and time to the second; whatever a database appends
    // after them is not compared.
    EXPECT_EQ((*first)["created_at"].get<std::string>().substr(0, 19), "2020-01-02 03:04:05");
    EXPECT_NE((*first)["updated_at"], "bogus");
    auto second = save_tech_pack_record(db_path_, {{"style_code", "AB1"}, {"created_at", "2024-05-06 07:08:09"}});
    ASSERT_TRUE(second);
    // The second save brings a different created_at, yet the first one stays.
    EXPECT_EQ((*second)["created_at"], (*first)["created_at"]);
    auto got = get_tech_pack_record(db_path_, " ab 1 ");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *second);
    EXPECT_FALSE(get_tech_pack_record(db_path_, "--"));
    EXPECT_FALSE(get_tech_pack_record(db_path_, "NOPE"));
}

TEST_P(TechPackStore, ACreationTimeThatIsNoTimeStillSaves) {
    auto saved = save_tech_pack_record(db_path_, {{"style_code", "T1"}, {"created_at", "last spring"}});
    ASSERT_TRUE(saved);
    // PostgreSQL ends up with a real time, recognised by a year starting with 20, while SQLite
    // keeps the text as given. The save must succeed on both.
    if (postgres()) EXPECT_EQ((*saved)["created_at"].get<std::string>().substr(0, 2), "20");
    else EXPECT_EQ((*saved)["created_at"], "last spring");
}

TEST_P(TechPackStore, RecordsWithoutAUsableStyleCodeAreRefused) {
    // Unlike a collection of the wrong type, a single record or patch that cannot be used gives an
    // empty result and throws nothing. " - " counts as no code, since nothing is left of it after
    // normalising.
    EXPECT_FALSE(save_tech_pack_record(db_path_, Json::array()));
    EXPECT_FALSE(save_tech_pack_record(db_path_, {{"style_code", " - "}}));
    EXPECT_FALSE(save_tech_pack_record(db_path_, {{"name", "x"}}));
    EXPECT_FALSE(save_tech_pack_record_patch(db_path_, "A1", "not a map"));
    EXPECT_FALSE(save_tech_pack_record_patch(db_path_, "", {{"x", 1}}));
    EXPECT_TRUE(codes().empty());
}

TEST_P(TechPackStore, PatchMergesIntoTheStoredRecordOrCreatesOne) {
    save_tech_pack_record(db_path_, {{"style_code", "A1"},
                                     {"overview_data", {{"season", "SS"}, {"brand", "B"}}},
                                     {"bom_data", {{{"section", "Fabric"}}, {{"section", "Trim"}}}}});
    auto patched = save_tech_pack_record_patch(
        db_path_, "a-1", {{"overview_data", {{"season", "FW"}}}, {"bom_data", {{{"section", "Label"}}}}});
    ASSERT_TRUE(patched);
    EXPECT_EQ((*patched)["overview_data"], Json({{"season", "FW"}, {"brand", "B"}}));
    // Lists are not merged by position or section: Fabric and Trim both give way to Label.
    EXPECT_EQ((*patched)["bom_data"], Json::array({{{"section", "Label"}}}));

    auto created = save_tech_pack_record_patch(db_path_, "new 9", {{"factory", "F"}});
    ASSERT_TRUE(created);
    // The patch holds no style_code, so the new record takes it from the argument, normalised from
    // "new 9".
    EXPECT_EQ((*created)["style_code"], "NEW9");
    EXPECT_EQ((*created)["factory"], "F");
}

TEST_P(TechPackStore, UnreadableDocumentsComeBackAsTheirColumnsAndNonMapsLeaveTheList) {
    put_raw("BROKEN", "{not json");
    put_raw("LIST", "[1, 2]");
    put_raw("GOOD", R"({"style_code": "old", "factory": "F"})");
    auto records = list_tech_pack_records(db_path_);
    // BROKEN cannot be parsed and is listed with its columns alone, so the style stays visible.
    // LIST parses, but to an array, and is left out.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["style_code"], "BROKEN");
    EXPECT_EQ(records[0].size(), 3u);  // style_code, created_at, updated_at
    // The row's key wins over the "old" code inside the document.
    EXPECT_EQ(records[1]["style_code"], "GOOD");
    EXPECT_EQ(records[1]["factory"], "F");
    // Asked for by code, the array document still gives a record, although the listing passes over
    // it.
    auto list_doc = get_tech_pack_record(db_path_, "LIST");
    ASSERT_TRUE(list_doc);
    EXPECT_EQ((*list_doc)["style_code"], "LIST");
    // A patch of the non-map document starts from the style code alone.
    auto patched = save_tech_pack_record_patch(db_path_, "LIST", {{"factory", "G"}});
    ASSERT_TRUE(patched);
    EXPECT_EQ((*patched)["factory"], "G");
}

TEST_P(TechPackStore, HiddenStylesAreNormalisedSortedAndReplaced) {
    // Five entries give two codes: "ab1" and "AB1" fall together, and the blank and the null are
    // dropped.
    EXPECT_EQ(save_tech_pack_hidden_styles(db_path_, Json::array({"zz 1", "ab1", "AB1", "", nullptr})),
              (std::vector<std::string>{"AB1", "ZZ1"}));
    EXPECT_EQ(list_tech_pack_hidden_styles(db_path_), (std::vector<std::string>{"AB1", "ZZ1"}));
    save_tech_pack_hidden_styles(db_path_, Json::array({"c3"}));
    EXPECT_EQ(list_tech_pack_hidden_styles(db_path_), std::vector<std::string>{"C3"});
    // A bare string is refused even though it would be a valid code inside a list.
    EXPECT_THROW(save_tech_pack_hidden_styles(db_path_, "c3"), AppError);
}

TEST_P(TechPackStore, OlderSettingsMoveOnceAndDeletedRecordsStayDeleted) {
    // Both settings are written before the first read, which is what moves them. The four library
    // entries give one record: the two spellings of AB1 collapse to v 2, and 7 and the blank code
    // are dropped.
    set_app_setting(db_path_, "tech_pack_library",
                    Json::array({{{"style_code", "ab-1"}, {"v", 1}}, {{"style_code", "AB1"}, {"v", 2}}, 7,
                                 {{"style_code", ""}}}));
    set_app_setting(db_path_, "tech_pack_hidden_styles", Json::array({"x 1", "X1", "y2"}));
    auto records = list_tech_pack_records(db_path_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["v"], 2);
    EXPECT_EQ(list_tech_pack_hidden_styles(db_path_), (std::vector<std::string>{"X1", "Y2"}));

    // Emptying both lists must last. If the move depended only on empty tables, the next read
    // would bring AB1 and the hidden styles back from the old settings.
    save_tech_pack_records(db_path_, Json::array());
    save_tech_pack_hidden_styles(db_path_, Json::array());
    EXPECT_TRUE(list_tech_pack_records(db_path_).empty());
    EXPECT_TRUE(list_tech_pack_hidden_styles(db_path_).empty());
    EXPECT_FALSE(get_tech_pack_record(db_path_, "AB1"));
    // The older settings themselves are left where they were.
    EXPECT_EQ(get_app_setting(db_path_, "tech_pack_library").size(), 4u);
}

TEST_P(TechPackStore, AStoreThatAlreadyHoldsRecordsTakesNothingFromOlderSettings) {
    // One existing row is enough to keep OLD out. Its document is empty, so the code KEEP comes
    // from the column.
    put_raw("KEEP", "{}");
    set_app_setting(db_path_, "tech_pack_library", Json::array({{{"style_code", "OLD"}}}));
    set_app_setting(db_path_, "tech_pack_hidden_styles", "not a list");
    EXPECT_EQ(codes(), std::vector<std::string>{"KEEP"});
    EXPECT_TRUE(list_tech_pack_hidden_styles(db_path_).empty());
}

TEST_P(TechPackStore, ABrokenOlderSettingCountsAsEmpty) {
    with_transaction(db_path_, [](Connection& conn) {
        // Written with SQL because the text is cut-off JSON, which a Json value passed to
        // set_app_setting could not hold.
        conn.execute("INSERT INTO app_settings (setting_key, value_json) VALUES (?, ?)", {"tech_pack_library", "[{"});
    });
    EXPECT_TRUE(list_tech_pack_records(db_path_).empty());
}

TEST_P(TechPackStore, OperationsWorkInsideACallersTransactionAndRollBackWithIt) {
    EXPECT_THROW(with_transaction(db_path_,
                                  [](Connection& conn) {
                                      // The overloads taking a Connection work in the caller's
                                      // transaction, so the record can be read before the commit
                                      // and disappears when the exception leaves the callback.
                                      auto saved = save_tech_pack_record(conn, {{"style_code", "p-1"}});
                                      // A failed ASSERT returns from the lambda before the throw,
                                      // so EXPECT_THROW would then fail as well.
                                      ASSERT_TRUE(saved);
                                      EXPECT_TRUE(get_tech_pack_record(conn, "P1"));
                                      throw AppError("abort");
                                  }),
                 AppError);
    EXPECT_TRUE(codes().empty());
    // The same save without the throw is kept, which shows that the rollback emptied the table
    // above.
    with_transaction(db_path_, [](Connection& conn) { save_tech_pack_record(conn, {{"style_code", "p-1"}}); });
    EXPECT_EQ(codes(), std::vector<std::string>{"P1"});
}

TEST_P(TechPackStore, OlderSignatureListsArePairedWithTheirFilesOnce) {
    // As many signatures as files: each belongs to the file at its place.
    put_raw("EVEN", R"({"source_files": ["a.pdf", " b.pdf"], "source_file_signatures": ["sa", "sb "]})");
    // More signatures than files (a file imported twice): which is whose is unknown.
    put_raw("MORE", R"({"source_files": ["a.pdf", "b.pdf"], "source_file_signatures": ["a1", "a2", "b1"]})");
    // Entries already in pairs come through unchanged.
    put_raw("PAIRS", R"({"source_files": ["c.pdf"], "source_file_signatures": [{"source_file": "c.pdf", "signature": "sc"}]})");
    auto signatures = [&](const char* code) { return (*get_tech_pack_record(db_path_, code))["source_file_signatures"]; };
    // Two signatures for two files pair by position, and the spaces around "b.pdf" and "sb" are
    // trimmed.
    EXPECT_EQ(signatures("EVEN"), Json::parse(R"([{"source_file": "a.pdf", "signature": "sa"},
                                                  {"source_file": "b.pdf", "signature": "sb"}])"));
    // Three signatures for two files cannot be matched, so each is kept with an empty source_file
    // instead of a guessed one.
    EXPECT_EQ(signatures("MORE"), Json::parse(R"([{"source_file": "", "signature": "a1"},
                                                  {"source_file": "", "signature": "a2"},
                                                  {"source_file": "", "signature": "b1"}])"));
    EXPECT_EQ(signatures("PAIRS"), Json::parse(R"([{"source_file": "c.pdf", "signature": "sc"}])"));
    // The setting marks the pairing as done, which is how it runs only once.
    EXPECT_FALSE(get_app_setting(db_path_, TECH_PACK_SOURCE_SIGNATURES_PAIRED_KEY).is_null());
    // Digests come back in order whether or not their file is known, so unmatched signatures still
    // count.
    EXPECT_EQ(source_file_signature_digests(*get_tech_pack_record(db_path_, "MORE")),
              (std::vector<std::string>{"a1", "a2", "b1"}));
}

TEST(TechPackSignatures, ASignatureLeavesWithItsFileAndAFileKeepsItsLatest) {
    const Json record = Json::parse(R"({"source_files": ["a.pdf", "b.pdf"], "source_file_signatures": [
        {"source_file": "a.pdf", "signature": "a1"}, {"source_file": "gone.pdf", "signature": "g1"},
        {"source_file": " a.pdf ", "signature": "a2"}, {"source_file": "b.pdf", "signature": " "},
        {"signature": "x1"}, {"source_file": "", "signature": "x1"}, "loose"]})");
    // From seven entries three remain. a2 replaces a1 because " a.pdf " trims to the same file;
    // gone.pdf is not in source_files; the blank signature of b.pdf is dropped. The two x1 entries
    // without a file become one, and the bare string "loose" gets an empty file.
    EXPECT_EQ(paired_source_file_signatures(record), Json::parse(R"([{"source_file": "a.pdf", "signature": "a2"},
                                                                     {"source_file": "", "signature": "x1"},
                                                                     {"source_file": "", "signature": "loose"}])"));
    // A missing list and a value that is not a list both give an empty array, not an error.
    EXPECT_EQ(paired_source_file_signatures(Json::object()), Json::array());
    EXPECT_EQ(paired_source_file_signatures(Json::parse(R"({"source_file_signatures": "a1"})")), Json::array());
}

TEST_P(TechPackStore, NonAsciiTextIsStoredAsItIs) {
    save_tech_pack_record(db_path_, {{"style_code", "V1"}, {"style_name", "Áo sơ mi"}});
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        // Reads the raw column, because parsing would turn escaped characters back into the same
        // text and hide the difference.
        auto row = conn.execute("SELECT record_json FROM tech_pack_records WHERE style_code = ?", {"V1"}).fetchone();
        EXPECT_NE((*row)[0].get<std::string>().find("Áo sơ mi"), std::string::npos);
    });
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(TechPackStore);
