#include "data/hr_source.h"

#include "data_fixture.h"
#include "store/hr.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

namespace {

Record day(Record extra) {
    Record row{{"attendance_id", "a1"},   {"employee_id", "E1"},       {"work_date", "2025-03-03"},
               {"shift_start", "08:00"},  {"shift_end", "17:00"},      {"break_time_out", "12:00"},
               {"break_time_in", "13:00"}};
    for (const auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

std::vector<std::string> ids_of(const RecordList& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["employee_id"]);
    return out;
}

}  // namespace

TEST(HrRecords, AttendanceMetrics) {
    struct Case {
        Record extra;
        int late, early, worked;
        double working_day;
        std::string status;
    };
    std::vector<Case> cases = {
        {{{"check_in_at", "2025-03-03 08:07:59"}, {"check_out_at", "2025-03-03 16:50:00"}}, 7, 10, 462, 0.5, "Present"},
        {{{"check_in_at", "2025-03-03 08:07:59"}, {"check_out_at", "2025-03-03 16:50:00"},
          {"break_out_at", "12:10"}, {"break_in_at", "12:40"}}, 7, 10, 492, 1.0, "Present"},
        {{{"check_in_at", "12:30"}, {"check_out_at", "17:00"}}, 270, 0, 270, 0.5, "Present"},
        {{{"check_in_at", "07:45"}, {"check_out_at", "17:30"}}, 0, 0, 525, 1.0, "Present"},
        {{{"check_in_at", "8:05"}}, 5, 0, 0, 0.0, "Checked in"},
        {{{"check_in_at", "03/03/2025 8:05"}, {"check_out_at", "17:00"}}, 0, 0, 0, 0.0, "Absent"},
        {{{"check_in_at", "10:00"}, {"check_out_at", "09:00"}}, 120, 480, 0, 0.0, "Present"},
        {{{"shift_start", "late"}, {"check_in_at", "09:00"}}, 0, 0, 0, 0.0, "Checked in"},
    };
    for (const auto& c : cases) {
        Record r = calculate_hr_attendance_metrics(day(c.extra));
        EXPECT_EQ(json_number(r["late_minutes"]).value_or(-1), c.late) << c.extra.dump();
        EXPECT_EQ(json_number(r["early_leave_minutes"]).value_or(-1), c.early) << c.extra.dump();
        EXPECT_EQ(json_number(r["worked_minutes"]).value_or(-1), c.worked) << c.extra.dump();
        EXPECT_EQ(json_number(r["working_day"]).value_or(-1), c.working_day) << c.extra.dump();
        EXPECT_EQ(json_text(r["status"]), c.status) << c.extra.dump();
    }
}

TEST(HrRecords, MergeLetsLaterValuesWinButNotBlanks) {
    auto merged = merge_hr_employee_record_sources(
        {Json::array({Record{{"employee_id", "e1"}, {"full_name", "Lan"}, {"phone", "123"}, {"is_active", true}}}),
         Json::array({Record{{"employee_id", "E001"}, {"phone", " "}, {"is_active", false}}})});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0]["phone"], "123");
    EXPECT_FALSE(record_flag(merged[0], "is_active", true));
}

class HrSource : public test::DataServerTest {};

TEST_P(HrSource, EmployeesAndCheckInThroughTheServer) {
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e1"}, {"full_name", "Lan"}, {"user_email", "a@x.com"}});
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e2"}, {"full_name", "Mai"}});
    // A new id for e2, linked to the account that e1 holds: e1 stays, unlinked.
    Record moved = save_hr_employee_to_source(
        ctx(), Record{{"employee_id", "e3"}, {"full_name", "Mai"}, {"user_email", "A@x.com"}, {"original_employee_id", "e2"}});
    EXPECT_EQ(moved["employee_id"], "E003");
    auto loaded = load_hr_employees_from_source(ctx());
    EXPECT_FALSE(loaded.local_fallback);
    EXPECT_EQ(ids_of(loaded.rows), (std::vector<std::string>{"E001", "E003"}));
    for (const auto& row : loaded.rows)
        if (row["employee_id"] == "E001") EXPECT_EQ(row["user_email"], "");

    Record employee = loaded.rows[0];
    Record in = hr_attendance_check_in_to_source(ctx(), employee, "editor@x.com");
    EXPECT_EQ(in["status"], "Checked in");
    EXPECT_THROW(hr_attendance_check_in_to_source(ctx(), employee, "editor@x.com"), std::exception);
    Record out = hr_attendance_check_out_to_source(ctx(), employee, "editor@x.com");
    EXPECT_EQ(out["status"], "Present");
    EXPECT_EQ(load_hr_attendance_records_from_source(ctx()).rows.size(), 1u);
}

TEST_P(HrSource, ServerWithoutEndpointsUsesItsSettings) {
    test::TinyPeer peer;
    Json employees = nullptr;
    std::mutex mutex;
    peer.on("POST", "/api/app-setting", [&](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body);
        std::lock_guard lock(mutex);
        if (body["key"] == "hr_employees") employees = body["value"];
        res.set_content(Json{{"value", body["value"]}}.dump(), "application/json");
    });
    peer.on("GET", "/api/app-setting", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content((employees.is_null() ? Json::object() : Json{{"value", employees}}).dump(), "application/json");
    });
    use_server(peer.base_url());
    store::save_hr_employee(db_path_, Record{{"employee_id", "LOCAL1"}, {"full_name", "Local"}});
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e1"}, {"full_name", "Lan"}});
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e2"}, {"full_name", "Mai"}});
    ASSERT_TRUE(employees.is_array());
    EXPECT_EQ(employees.size(), 2u);  // the local store's row never goes to the server
    auto loaded = load_hr_employees_from_source(ctx());
    EXPECT_EQ(ids_of(loaded.rows), (std::vector<std::string>{"E001", "E002"}));
}

TEST_P(HrSource, ServerErrorsWriteNoWholeList) {
    test::TinyPeer peer;
    for (const char* path : {"/api/hr/employees", "/api/hr/attendance-records", "/api/hr/attendance-record"})
        peer.on("POST", path, [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    peer.on("GET", "/api/hr/employees", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    use_server(peer.base_url());
    store::save_hr_employee(db_path_, Record{{"employee_id", "LOCAL1"}, {"full_name", "Local"}});
    auto read = load_hr_employees_from_source(ctx());
    EXPECT_TRUE(read.local_fallback);
    EXPECT_EQ(ids_of(read.rows), std::vector<std::string>{"LOCAL001"});
    EXPECT_THROW(save_hr_employees_to_source(ctx(), read), std::exception);
    EXPECT_THROW(save_hr_employees_to_source(ctx(), HrListRead{{Record{{"employee_id", "X1"}}}, false}), std::exception);
    EXPECT_THROW(save_hr_attendance_record_to_source(ctx(), day({})), std::exception);
    EXPECT_TRUE(peer.bodies("POST", "/api/app-setting").empty());
}

TEST_P(HrSource, LocalStoreUnlinksInsteadOfDeleting) {
    use_no_server();
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e1"}, {"full_name", "Lan"}, {"user_email", "a@x.com"}});
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e2"}, {"full_name", "Mai"}, {"user_email", "a@x.com"}});
    auto rows = load_hr_employees_from_source(ctx()).rows;
    ASSERT_EQ(ids_of(rows), (std::vector<std::string>{"E001", "E002"}));
    EXPECT_EQ(rows[0]["user_email"], "");
    EXPECT_EQ(rows[1]["user_email"], "a@x.com");
    Record in = hr_attendance_check_in_to_source(ctx(), rows[1], "");
    try {
        hr_attendance_check_in_to_source(ctx(), rows[1], "");
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "This employee has already checked in today.");
    }
}

MORAVEL_STORE_TEST_SUITE(HrSource);
