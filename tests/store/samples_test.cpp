/*
 * Tests sample records first through the normaliser in memory, then through the store functions on
 * a database where the fixture has created the schema. The store tests save or plant rows and read
 * them back through the listing, so order, fields and presence are judged by what a caller gets.
 * They lean on the normaliser's rules, such as the style code made from the style, because saved
 * records come back in that form. The last two plant data in another way: an app setting that
 * holds older records, and a row whose JSON cannot be parsed.
 */
#include "store/samples.h"

#include "store/app_settings.h"
#include "store/schema.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::store;

namespace {

TEST(SampleRecord, NormaliserFillsTheThirtyNineKeys) {
    auto rows = normalize_sample_record_rows(Json::array(
        {{{"style", " ab 12 "}, {"quantity", 5}, {"sewer_assignments", Json::array()}, {"extra", "dropped"}},
         "not a map",
         {{"style_code", "cd-34"}, {"finishing_date", "2025-01-02"}, {"product_status", "sewing"},
          {"material_checklist", {{"fabric", true}, {"tên", "vải"}}}, {"remark", nullptr}, {"color", false},
          {"record_id", "keep-me"}}}));
    // Three entries give two rows, because the plain string is skipped rather than refused.
    ASSERT_EQ(rows.size(), 2u);
    const Record& first = rows[0];
    EXPECT_EQ(first.size(), 39u);
    // With no style_code given, it comes from the style with spaces taken out and letters raised:
    // " ab 12 " gives AB12, while style itself is only trimmed.
    EXPECT_EQ(first["style_code"], "AB12");
    EXPECT_EQ(first["style"], "ab 12");
    EXPECT_EQ(first["quantity"], "5");
    EXPECT_EQ(first["sewer_assignments"], "[]");
    EXPECT_FALSE(first.contains("extra"));
    EXPECT_EQ(first["record_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(first["record_id"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    const Record& second = rows[1];
    EXPECT_EQ(second["style"], "CD34");
    // The finishing date overrules the status sent in, so "sewing" comes out as done.
    EXPECT_EQ(second["product_status"], "done");
    EXPECT_EQ(second["material_checklist"], R"({"fabric":true,"tên":"vải"})");
    // Null and false both become empty text, unlike the number 5 above, which becomes its digits.
    EXPECT_EQ(second["remark"], "");
    EXPECT_EQ(second["color"], "");
    EXPECT_EQ(second["record_id"], "keep-me");
    EXPECT_TRUE(normalize_sample_record_rows(Json{{"a", 1}}).empty());
    Record empty = default_sample_record_payload();
    EXPECT_EQ(empty.size(), 39u);
    // The key "color" would sort before "record_id", so this holds only while a record keeps its
    // own key order.
    EXPECT_EQ(empty.begin().key(), "record_id");
}

class SampleStore : public test::SchemaStoreTest {
protected:
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& record : list_sample_records(db_path_)) out.push_back(record["record_id"]);
        return out;
    }
};

TEST_P(SampleStore, ListIsNewestFirstThenRequestNumberThenId) {
    // b has the latest time. The other three share one, so request number 2 puts c and d before a,
    // and the higher id puts d before c.
    save_sample_records(db_path_, Json::array({
                                      {{"record_id", "a"}, {"created_at", "2024-01-01 08:00:00"}, {"request_number", "1"}},
                                      {{"record_id", "b"}, {"created_at", "2024-03-01 08:00:00"}, {"request_number", "1"}},
                                      {{"record_id", "c"}, {"created_at", "2024-01-01 08:00:00"}, {"request_number", "2"}},
                                      {{"record_id", "d"}, {"created_at", "2024-01-01 08:00:00"}, {"request_number", "2"}},
                                  }));
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "d", "c", "a"}));
}

TEST_P(SampleStore, WholeCollectionSaveReplacesAndTheLaterDuplicateWins) {
    save_sample_records(db_path_, Json::array({{{"record_id", "old"}}}));
    auto stored = save_sample_records(
        db_path_, Json::array({{{"record_id", "x"}, {"style", "s1"}}, 5, {{"record_id", "x"}, {"style", "s2"}}}));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["style_code"], "S2");
    EXPECT_EQ(ids(), std::vector<std::string>{"x"});
    // Text in place of an array throws and must leave the stored x as it was.
    EXPECT_THROW(save_sample_records(db_path_, "x"), AppError);
    EXPECT_EQ(ids(), std::vector<std::string>{"x"});
}

TEST_P(SampleStore, SingleSaveNormalisesAndKeepsTheFirstCreationTime) {
    EXPECT_FALSE(save_sample_record(db_path_, Json::array()));
    auto saved = save_sample_record(db_path_, {{"style", "ab 12"}, {"created_at", "2023-04-05 06:07:08"},
                                               {"request_number", " R-1 "}});
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["style_code"], "AB12");
    EXPECT_EQ((*saved)["request_number"], "R-1");
    EXPECT_EQ((*saved)["created_at"].get<std::string>().substr(0, 19), "2023-04-05 06:07:08");
    Record again = *saved;
    // The copy carries the id given at the first save, so saving it updates that row. The later
    // creation time is ignored, and the finishing date turns the status to done.
    again["created_at"] = "2025-01-01 00:00:00";
    again["finishing_date"] = "2025-02-02";
    auto resaved = save_sample_record(db_path_, again);
    ASSERT_TRUE(resaved);
    EXPECT_EQ((*resaved)["created_at"], (*saved)["created_at"]);
    EXPECT_EQ((*resaved)["product_status"], "done");
    EXPECT_EQ(list_sample_records(db_path_).size(), 1u);
}

TEST_P(SampleStore, DeleteCountsTheRowsItRemoved) {
    save_sample_record(db_path_, {{"record_id", "r1"}});
    EXPECT_EQ(delete_sample_record(db_path_, "   "), 0);
    EXPECT_EQ(delete_sample_record(db_path_, " r1 "), 1);
    EXPECT_EQ(delete_sample_record(db_path_, "r1"), 0);
}

TEST_P(SampleStore, OlderRecordsMoveOnceWithTheirTimesAndDeletedOnesStayDeleted) {
    // The schema exists before this setting is written, so the listing below has to bring these
    // records in. The two s1 entries become one, with the first one's creation time and the second
    // one's style and update time.
    set_app_setting(db_path_, "sample_tracking_records",
                    Json::array({{{"record_id", "s1"}, {"style", "A"}, {"created_at", "2022-01-01 00:00:00"}},
                                 {{"record_id", "s2"}, {"style", "B"}},
                                 {{"record_id", "s1"}, {"style", "C"}, {"created_at", "2023-01-01 00:00:00"},
                                  {"updated_at", "2023-06-01 00:00:00"}}}));
    auto records = list_sample_records(db_path_);
    ASSERT_EQ(records.size(), 2u);
    // s2 has no creation time here, so s1 is found by its id and not by its place in the list.
    const Record& moved = records[0]["record_id"] == "s1" ? records[0] : records[1];
    EXPECT_EQ(moved["style_code"], "C");
    EXPECT_EQ(moved["created_at"].get<std::string>().substr(0, 10), "2022-01-01");
    EXPECT_EQ(moved["updated_at"].get<std::string>().substr(0, 10), "2023-06-01");

    // If a later listing read the old setting again, s1 and s2 would reappear after this empty
    // save.
    save_sample_records(db_path_, Json::array());
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(delete_sample_record(db_path_, "s1"), 0);
    EXPECT_TRUE(ids().empty());
}

TEST_P(SampleStore, UnreadableDocumentsComeBackFromTheirColumns) {
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("INSERT INTO sample_records (record_id, style_code, request_number, record_json) VALUES (?, ?, ?, ?)",
                     {"bad", "XY1", "R9", "{oops"});
    });
    auto records = list_sample_records(db_path_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["record_id"], "bad");
    EXPECT_EQ(records[0]["style"], "XY1");
    EXPECT_EQ(records[0]["request_number"], "R9");
    EXPECT_EQ(records[0].size(), 39u);
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(SampleStore);
