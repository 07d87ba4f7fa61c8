// The inspection and defect-library tables with the quality rules the server
// hands the store: the older settings moved in once, a damaged value kept,
// bookings numbered in their transaction and numbers never given twice.
#include "domain/quality/store_rules.h"

#include "store/app_settings.h"
#include "store/entity_history.h"
#include "store/qa_inspections.h"
#include "store/schema_store_test.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::store;

namespace {

// The store functions are handed the real quality rules, so the tests cover storage together with
// the numbering and the sampling plans those rules work out.
class QaStore : public test::SchemaStoreTest {
protected:
    // Held by reference, so the rules object must outlive the fixture.
    const QaRecordRules& rules_ = quality::qa_record_rules();
    QaActor actor_{"qa@x.com", "Quinn", false};

    // Runs the move in one transaction and returns a report for each setting it could not move.
    // The list is also empty when there was nothing to move.
    std::vector<std::string> move() {
        return with_transaction(db_path_, [&](Connection& conn) { return move_qa_settings_into_tables(conn, rules_); });
    }
    // Builds a booking with one line of 600 pieces for each production id, which serves as the
    // order number too. Style group, factory code and booking date are fixed, so such bookings
    // compete for the same number, ABC123-F01-20260305.
    Json booking(const char* id, const char* type, std::initializer_list<const char*> production_ids) {
        Json lines = Json::array();
        for (const char* p : production_ids)
            lines.push_back({{"production_record_id", p}, {"style", "ABC123"}, {"inspection_qty", "600"}, {"po_number", p}});
        return Json{{"inspection_id", id},          {"inspection_type", type}, {"style_group", "ABC123"},
                    {"factory_code", "F01"},        {"booking_date", "2026-03-05"},
                    {"inspection_date", "2026-03-06"}, {"production_orders", lines}};
    }
};

TEST_P(QaStore, OlderSettingsMoveOnceAndReadBackAsTheRulesSay) {
    // The first entry has no id but has a report. The second has an older plan version and repeats
    // the first one's number. The third is no record at all and is left out without a report.
    Json stored = Json::array({
        {{"report_number", "ABC123-F01-20260305"}, {"status", "Completed"}, {"inspection_report", {{"defects", Json::array()}}},
         {"production_orders", {{{"production_record_id", "P1"}, {"inspection_qty", "10"}}}}},
        {{"inspection_id", "old-plan"}, {"minor_aql", "2.5"}, {"aql_plan_version", "ansi-z14-2008-v1"},
         {"report_number", "ABC123-F01-20260305"},
         {"production_orders",
          {{{"production_record_id", "P2"}, {"inspection_qty", "1,000"}}, {{"production_record_id", "P3"}, {"inspection_qty", 200}}}}},
        "not a record",
    });
    set_app_setting(db_path_, "qa_inspection_records", stored);
    set_app_setting(db_path_, "qa_defect_codes",
                    Json::array({{{"defect_code", "DEF-001"}, {"defect_name", "Fabric hole"}},
                                 {{"defect_code", "DEF-002"}, {"defect_name", "Crooked pocket"}}}));
    EXPECT_TRUE(move().empty());

    auto rows = list_qa_inspections(db_path_);
    ASSERT_EQ(rows.size(), 2u);
    // The order of the listed rows is not relied on; the known id tells the two apart.
    const Record* without_id = rows[0]["inspection_id"] == "old-plan" ? &rows[1] : &rows[0];
    const Record* older = rows[0]["inspection_id"] == "old-plan" ? &rows[0] : &rows[1];
    // The id given at the move is the record's for good.
    std::string id = (*without_id)["inspection_id"];
    EXPECT_EQ(id.size(), 32u);
    auto found = find_qa_inspection(db_path_, id);
    ASSERT_TRUE(found);
    // Finding one inspection returns its report, while the list leaves the report out.
    EXPECT_EQ((*found)["inspection_report"], (Json{{"defects", Json::array()}}));
    EXPECT_FALSE(without_id->contains("inspection_report"));
    // The older plan is worked out again from its lines; its repeated number takes the next free one.
    EXPECT_EQ((*older)["code_letter"], "G");
    EXPECT_EQ((*older)["sample_size"], "32");
    // The lines hold 1,000 + 200 = 1,200 pieces, which is letter G with 32 pieces at General I.
    // The record's own AQL of 2.5 is kept, so the acceptance number is 2, where 4.0 would give 3.
    EXPECT_EQ((*older)["accept"], "2");
    EXPECT_EQ((*older)["aql_plan_version"], "ansi-z14-2008-v2");
    EXPECT_EQ((*without_id)["report_number"], "ABC123-F01-20260305");
    EXPECT_EQ((*older)["report_number"], "ABC123-F01-20260305-02");
    // The DEF- library reads as the built-in codes and its own addition.
    auto library = load_qa_defect_codes(db_path_, rules_);
    // The 71 built-in codes plus one. "Fabric hole" under DEF-001 is not added again, while
    // "Crooked pocket" goes to the end with an empty category.
    ASSERT_EQ(library.size(), 72u);
    EXPECT_EQ(library.back()["defect_code"], "DEF-002");
    EXPECT_EQ(library.back()["category"], "");

    // The moved settings are removed, and that is what makes the second move below find nothing
    // and leave the two rows as they are.
    EXPECT_TRUE(get_app_setting(db_path_, "qa_inspection_records").is_null());
    EXPECT_TRUE(get_app_setting(db_path_, "qa_defect_codes").is_null());
    EXPECT_TRUE(move().empty());
    EXPECT_EQ(list_qa_inspections(db_path_).size(), 2u);
}

TEST_P(QaStore, ADamagedValueIsReportedAndKept) {
    struct Case {
        const char* key;
        // The raw text of the setting: valid JSON of the wrong kind, text that cannot be parsed,
        // and a plain string where a list is expected.
        const char* text;
    } cases[] = {{"qa_inspection_records", R"({"a": 1})"}, {"qa_inspection_records", "{broken"},
                 {"qa_defect_codes", R"("text")"}};
    for (const auto& c : cases) {
        with_transaction(db_path_, [&](Connection& conn) {
            // The damaged value of the case before is still there, because the move keeps it, so
            // it has to be cleared first. The new one is written with SQL since "{broken" cannot
            // be built as a Json value.
            conn.execute("DELETE FROM app_settings");
            conn.execute("INSERT INTO app_settings (setting_key, value_json) VALUES (?, ?)", {std::string(c.key), c.text});
        });
        auto reports = move();
        ASSERT_EQ(reports.size(), 1u) << c.text;
        EXPECT_NE(reports[0].find(c.key), std::string::npos);
        EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE setting_key = ?", {std::string(c.key)}), 1) << c.text;
        EXPECT_EQ(count("SELECT COUNT(*) FROM qa_inspections"), 0);
    }
    // The damaged library setting of the last case is still stored, and reading the library then
    // gives the built-in codes alone.
    EXPECT_EQ(load_qa_defect_codes(db_path_, rules_).size(), 71u);
}

TEST_P(QaStore, NumbersOfDeletedInspectionsStayTakenAndARepeatedCreateStoresOne) {
    Record first = create_qa_inspection(db_path_, rules_, booking("I1", "Final", {"P1"}), actor_);
    EXPECT_EQ(first["report_number"], "ABC123-F01-20260305");
    EXPECT_EQ(first["created_by"], "Quinn");
    EXPECT_EQ(first["sample_size"], "32");  // 600 pieces, General I, AQL 4.0
    // The same id with another type and another order returns the stored inspection unchanged, so
    // a create that is sent twice does no harm.
    Record again = create_qa_inspection(db_path_, rules_, booking("I1", "Inline", {"P9"}), actor_);
    EXPECT_EQ(again, first);
    EXPECT_EQ(list_qa_inspections(db_path_).size(), 1u);
    // A new id does not help when a Final inspection for P1 already exists: the booking is
    // refused.
    EXPECT_THROW(create_qa_inspection(db_path_, rules_, booking("I2", "Final", {"P1"}), actor_), QaInspectionRefused);

    ASSERT_TRUE(delete_qa_inspection(db_path_, rules_, "I1", actor_));
    // Deleting I1 makes P1 free to be booked again but does not free its report number, so the new
    // booking gets the suffix -02.
    Record next = create_qa_inspection(db_path_, rules_, booking("I3", "Final", {"P1"}), actor_);
    EXPECT_EQ(next["report_number"], "ABC123-F01-20260305-02");
    // Without a server the same store functions write the audit rows.
    auto history = list_entity_history_rows(db_path_, std::nullopt, 10);
    // Two creates and a delete give at least three rows, newest first, so index 1 is the delete.
    // The size is asserted because those rows are indexed below.
    ASSERT_GE(history.size(), 3u);
    EXPECT_EQ(history[0]["scope"], "qa");
    EXPECT_EQ(history[1]["action"], "delete");
    // The details hold the deleted record as JSON text. The search depends on its compact form,
    // without a blank after the colon.
    EXPECT_NE(history[1]["details"][0].get<std::string>().find("\"inspection_id\":\"I1\""), std::string::npos);
}

MORAVEL_STORE_TEST_SUITE(QaStore);

}  // namespace
