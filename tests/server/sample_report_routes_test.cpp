// The sample report's import and the sample room's attendance against the
// real server (SQLite and PostgreSQL): rows paired by request number on the
// server, only the report's fields merged, equal rows not written, a retry
// and two importers at once creating one record; the month's attendance
// saved entry by entry under the report's right, one entry changed by two a
// 409 naming it.
#include "server_fixture.h"

#include "domain/samples/report_import.h"
#include "store/app_settings.h"
#include "store/entity_history.h"
#include "store/samples.h"

#include <gtest/gtest.h>

#include <thread>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// Parses without exceptions: a missing response gives null and invalid JSON a discarded value.
// Neither is an object, so calling value() on the result throws instead of returning its default.
Json reply_of(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// A row as the client reads it from the report.
Json report_row(const std::string& id, const std::string& number, const std::string& deadline) {
    // The list under the carried key names the fields the row speaks for; record_id and created_at
    // are left out of it. The assignment's quantity is blank on purpose, so that a re-import can
    // be checked against a quantity typed in later.
    return Json{{"record_id", id},
                {"created_at", "2026-08-01 09:00:00"},
                {"request_number", number},
                {"style", "AB12"},
                {"style_code", "AB12"},
                {"description", "Dress"},
                {"sewer_pic", "Lan"},
                {"sewer_assignments", R"([{"sewer":"Lan","quantity":""}])"},
                {"deadline", deadline},
                {"color", "Red"},
                {"size", "M"},
                {"quantity", "2"},
                {"total_quantity", "2"},
                {"sample_item_styles", "AB12"},
                {domain::samples::SAMPLE_REPORT_CARRIED_KEY,
                 Json::array({"request_number", "style", "style_code", "description", "sewer_pic", "sewer_assignments",
                              "deadline", "color", "size", "quantity", "total_quantity", "sample_item_styles"})}};
}

}  // namespace

// The helpers write through the routes but read records and history straight from the store, so a
// check does not depend on what a reply claims was saved.
class SampleReportRoutes : public ServerTest {
protected:
    httplib::Result import(const Json& rows, const std::string& token) {
        return post("/api/samples/records/import", {{"rows", rows}}, token);
    }
    // One status per reply item, in reply order. An item without a status still adds an empty
    // string, so a comparison with the expected list fails instead of losing a row.
    std::vector<std::string> statuses(const httplib::Result& res) {
        std::vector<std::string> out;
        for (const auto& item : reply_of(res).value("items", Json::array())) out.push_back(item.value("status", ""));
        return out;
    }
    // Counts the samples scope alone, so history rows of other scopes cannot shift the numbers
    // compared before and after an import.
    std::size_t audit_rows() {
        std::size_t count = 0;
        for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 10000))
            if (row.value("scope", "") == "samples") ++count;
        return count;
    }
    // Returns a copy, or an empty object when the id is not stored. Reading a field of a const
    // copy with [] needs that field to exist.
    Record stored(const std::string& id) {
        for (const auto& record : store::list_sample_records(db_path_))
            if (record.value("record_id", "") == id) return record;
        return Record::object();
    }
    // The month is fixed at August 2026, which is why the tests read the setting whose key ends in
    // 202608.
    httplib::Result attendance(const std::string& token, const Json& entries) {
        return post("/api/samples/attendance", {{"year", 2026}, {"month", 8}, {"entries", entries}}, token);
    }
    // base is the value the writer loaded and value the one it wants stored. A base that differs
    // from what is stored by then makes the save a conflict.
    static Json entry(const std::string& worker, const std::string& week, const std::string& field,
                      const std::string& base, const std::string& value) {
        return {{"worker", worker}, {"week", week}, {"field", field}, {"base", base}, {"value", value}};
    }
};

// The steps build on each other: two records are created, A is edited by hand, and three more
// imports follow. The expected audit count runs 2, 3, 3, so a step added in between changes the
// later numbers.
TEST_P(SampleReportRoutes, ReImportMergesTheReportsFieldsAndWritesNothingUnchanged) {
    const std::string importer = user_with("imp@x.com", {"action.samples.import_report"});
    auto first = import(Json::array({report_row("A", "202608001", "2026-08-20"), report_row("B", "202608002", "")}), importer);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(statuses(first), (std::vector<std::string>{"created", "created"}));
    EXPECT_EQ(audit_rows(), 2u);

    // The editor adds a remark, a checklist and a sewer quantity.
    Record a = stored("A");
    // The remark and the checklist are not among the carried fields, so the import must leave them
    // alone. The sewer assignments are carried, which makes the typed quantity the harder case.
    a["remark"] = "typed";
    a["material_checklist"] = R"({"label":{"checked":true,"comment":""}})";
    a["sewer_assignments"] = R"([{"sewer":"Lan","quantity":"2"}])";
    // This save goes straight to the store and adds no samples history row: the count of 3 below
    // is the two creations plus the one changed import.
    ASSERT_TRUE(store::save_sample_record(db_path_, a));

    // A re-import under new ids with the deadline moved: paired by number, only the deadline follows.
    auto again = import(Json::array({report_row("A2", "202608001", "2026-08-25"), report_row("B2", "202608002", "")}),
                        importer);
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(statuses(again), (std::vector<std::string>{"changed", "unchanged"}));
    const Record merged = stored("A");
    EXPECT_EQ(merged["deadline"], "2026-08-25");
    EXPECT_EQ(merged["remark"], "typed");
    EXPECT_NE(merged["material_checklist"].get<std::string>().find("label"), std::string::npos);
    // The report carries plain "Lan" and a blank quantity. The typed quantity 2 survives the merge
    // and shows up in the sewer text, giving "Lan: 2".
    EXPECT_EQ(merged["sewer_pic"], "Lan: 2");
    // Ids A2 and B2 must not appear as records of their own, since their numbers were already
    // stored.
    EXPECT_EQ(store::list_sample_records(db_path_).size(), 2u);
    EXPECT_EQ(audit_rows(), 3u);
    // The reply holds the stored record's id, not the A2 that was sent.
    EXPECT_EQ(reply_of(again)["items"][0]["item"]["record_id"], "A");
    // The change's audit row names the sample, the importer and the changed field.
    const Record audit = store::list_entity_history_rows(db_path_, std::nullopt, 1).at(0);
    EXPECT_EQ(audit["entity_key"], "A");
    EXPECT_EQ(audit["entity_label"], "202608001");
    EXPECT_EQ(audit["action"], "update");
    EXPECT_EQ(audit["summary"], "Imported sample 202608001");
    EXPECT_EQ(audit["user_email"], "imp@x.com");
    EXPECT_FALSE(audit["changed_at"].get<std::string>().empty());
    // Fatal, because the next line indexes the first detail.
    ASSERT_FALSE(audit["details"].empty()) << audit.dump();
    EXPECT_EQ(audit["details"][0], "deadline: 2026-08-20 -> 2026-08-25") << audit.dump();

    // Once more unchanged: nothing stored, no audit row.
    auto same = import(Json::array({report_row("A3", "202608001", "2026-08-25")}), importer);
    EXPECT_EQ(statuses(same), (std::vector<std::string>{"unchanged"}));
    EXPECT_EQ(audit_rows(), 3u);
    // The timestamp is compared as well, since a rewrite with equal fields could otherwise go
    // unnoticed.
    EXPECT_EQ(stored("A")["updated_at"], merged["updated_at"]);

    // A number stored twice and imported once updates the first in creation order and keeps the second.
    Json twin = report_row("C", "202608001", "2026-09-01");
    // A was created on 2026-08-01, so one day later puts C second in creation order. Without this
    // line both would carry the same time.
    twin["created_at"] = "2026-08-02 09:00:00";
    ASSERT_TRUE(store::save_sample_record(db_path_, twin));
    auto pair = import(Json::array({report_row("A4", "202608001", "2026-08-30")}), importer);
    EXPECT_EQ(reply_of(pair)["items"][0]["item"]["record_id"], "A");
    EXPECT_EQ(stored("C")["deadline"], "2026-09-01");
}

// Three imports are refused for different reasons, and the store must still be empty after each
// kind: a missing right, too many rows, and a row without a number.
TEST_P(SampleReportRoutes, TheImportNeedsItsRightAndABoundedBatch) {
    // Neither the right to edit samples nor the module itself includes the import.
    const std::string editor = user_with("ed@x.com", {"action.samples.edit", "module.samples"});
    auto refused = import(Json::array({report_row("A", "202608001", "")}), editor);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    const std::string importer = user_with("imp@x.com", {"action.samples.import_report"});
    Json many = Json::array();
    for (int i = 0; i < 501; ++i) many.push_back(report_row("R" + std::to_string(i), "202608001", ""));
    EXPECT_EQ(import(many, importer)->status, 413);
    // Rows are paired by request number, so a row with a blank one is refused rather than stored
    // unpaired.
    Json no_number = report_row("X", "", "");
    EXPECT_EQ(import(Json::array({no_number}), importer)->status, 400);
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
}

TEST_P(SampleReportRoutes, ARetryAndTwoImportersAtOnceCreateOneRecord) {
    const std::string admin = seed_session("boss@x.com", "admin");
    ASSERT_EQ(import(Json::array({report_row("A", "202608005", "")}), admin)->status, 200);
    // The same id and number again, as a client resends after losing the reply: it is answered 200
    // and adds no record.
    ASSERT_EQ(import(Json::array({report_row("A", "202608005", "")}), admin)->status, 200);
    EXPECT_EQ(store::list_sample_records(db_path_).size(), 1u);

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread has its own client, so the requests can overlap. The replies are not
            // checked; the stored rows decide. The index is captured by value because the loop
            // moves on while the threads run.
            httplib::Client c("127.0.0.1", port_);
            c.Post("/api/samples/records/import", auth(admin),
                   Json{{"rows", Json::array({report_row("N" + std::to_string(i), "202608009", "")})}}.dump(),
                   "application/json");
        });
    for (auto& t : threads) t.join();
    // The four rows came under ids N0 to N3, so only pairing by number can bring them down to one
    // record.
    std::size_t nines = 0;
    for (const auto& record : store::list_sample_records(db_path_))
        if (record.value("request_number", "") == "202608009") ++nines;
    EXPECT_EQ(nines, 1u);
}

TEST_P(SampleReportRoutes, AttendanceIsSavedEntryByEntryUnderTheReportsRight) {
    const std::string a = user_with("a@x.com", {"action.samples.export_report"});
    const std::string b = user_with("b@x.com", {"action.samples.export_report"});
    // Nothing is stored for the month yet, so the empty base matches.
    auto first = attendance(a, Json::array({entry("Worker 1", "2", "working_day", "", "5")}));
    ASSERT_EQ(first->status, 200) << first->body;
    auto second = attendance(b, Json::array({entry("Worker 2", "2", "working_day", "", "4,5")}));
    ASSERT_EQ(second->status, 200) << second->body;
    // A saves again what it loaded for Worker 2 untouched: only its changed entry goes, B's stays.
    auto third = attendance(a, Json::array({entry("Worker 1", "3", "leave", "", "1")}));
    ASSERT_EQ(third->status, 200) << third->body;
    const Json month = store::get_app_setting(db_path_, "sample_room_performance_attendance_202608");
    EXPECT_EQ(month["rows"]["Worker 1"]["2"]["working_day"], "5");
    EXPECT_EQ(month["rows"]["Worker 1"]["3"]["leave"], "1");
    // The decimal comma is kept as typed; the value is stored as text.
    EXPECT_EQ(month["rows"]["Worker 2"]["2"]["working_day"], "4,5");
    EXPECT_EQ(month["year"], 2026);

    // Both changed the same entry from what they loaded: the second is told which.
    auto late = attendance(b, Json::array({entry("Worker 1", "2", "working_day", "", "3")}));
    ASSERT_EQ(late->status, 409) << late->body;
    // The conflict names worker, week and field in readable form: worker "Worker 1", week "2" and
    // working_day become "Worker 1 W2 Working".
    EXPECT_NE(late->body.find("Worker 1 W2 Working"), std::string::npos) << late->body;
    // The whole month is compared, so the refused save may not have changed any other entry
    // either.
    EXPECT_EQ(store::get_app_setting(db_path_, "sample_room_performance_attendance_202608"), month);

    auto read = client().Get("/api/samples/attendance?year=2026&month=8", auth(b));
    ASSERT_EQ(read->status, 200) << read->body;
    EXPECT_EQ(reply_of(read)["value"], month);

    // An editor without the report's right writes no month, by this route or the setting's.
    const std::string editor = user_with("ed@x.com", {"action.samples.edit"});
    EXPECT_EQ(attendance(editor, Json::array({entry("Worker 1", "1", "leave", "", "2")}))->status, 403);
    // The general setting route must guard this key too, or it would be a way around the 403
    // above. September is used so that August's rows stay out of it.
    EXPECT_EQ(post("/api/app-setting", {{"key", "sample_room_performance_attendance_202609"}, {"value", Json::object()}},
                   editor)
                  ->status,
              403);
    // The reporter may.
    EXPECT_EQ(post("/api/app-setting", {{"key", "sample_room_performance_attendance_202609"}, {"value", Json::object()}}, a)
                  ->status,
              200);
    // Week 9 is out of range for a month. The month 13 below comes with no entries, so the month
    // is checked by itself.
    EXPECT_EQ(attendance(a, Json::array({entry("Worker 1", "9", "leave", "", "2")}))->status, 400);
    EXPECT_EQ(post("/api/samples/attendance", {{"year", 2026}, {"month", 13}, {"entries", Json::array()}}, a)->status, 400);
}

MORAVEL_STORE_TEST_SUITE(SampleReportRoutes);
