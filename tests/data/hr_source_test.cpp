#include "data/hr_source.h"

#include "data_fixture.h"
#include "store/app_settings.h"
#include "store/hr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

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

TEST(HrRecords, DateTimesOfTheirFormsAndMegabyteLines) {
    const auto at = [](const char* text, const std::string& day = "") { return parse_hr_datetime_value(Json(text), day); };
    ASSERT_TRUE(at("2025-03-03 08:05"));
    EXPECT_EQ(at("2025-03-03T08:05:30"), *at("2025-03-03 08:05") + 30);
    EXPECT_EQ(at("8:05", "2025-03-03"), at("2025-03-03 08:05"));
    EXPECT_EQ(at("2025-03-03T08:05"), std::nullopt);  // "T" only with seconds
    EXPECT_EQ(at("8:05"), std::nullopt);
    const std::string long_line = "2025-03-03 08:05" + std::string(1 << 20, '0');
    EXPECT_EQ(parse_hr_datetime_value(Json(long_line), "2025-03-03"), std::nullopt);
    EXPECT_EQ(parse_hr_datetime_value(Json(std::string(1 << 20, '1') + ":05"), "2025-03-03"), std::nullopt);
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

namespace {

// A server's app settings kept in memory; anything else answers 404 unless a test adds it.
struct SettingsPeer {
    test::TinyPeer peer;
    std::mutex mutex;
    std::map<std::string, Json> values;

    SettingsPeer() {
        peer.on("POST", "/api/app-setting", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            std::lock_guard lock(mutex);
            values[body["key"].get<std::string>()] = body["value"];
            res.set_content(Json{{"value", body["value"]}}.dump(), "application/json");
        });
        peer.on("GET", "/api/app-setting", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            auto it = values.find(req.get_param_value("key"));
            res.set_content((it == values.end() ? Json::object() : Json{{"value", it->second}}).dump(),
                            "application/json");
        });
    }
    Json get(const std::string& key) {
        std::lock_guard lock(mutex);
        return values.count(key) ? values[key] : Json(nullptr);
    }
    // A list endpoint kept in memory: GET gives it, POST replaces it.
    void serve_list(const std::string& path, Json& rows) {
        peer.on("GET", path, [this, &rows](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.set_content(Json{{"items", rows}}.dump(), "application/json");
        });
        peer.on("POST", path, [this, &rows](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            rows = Json::parse(req.body)["items"];
            res.set_content(Json{{"items", rows}}.dump(), "application/json");
        });
    }
};

}  // namespace

TEST_P(HrSource, ServerWithoutEndpointsUsesItsSettings) {
    SettingsPeer server;
    use_server(server.peer.base_url());
    store::save_hr_employee(db_path_, Record{{"employee_id", "LOCAL1"}, {"full_name", "Local"}});
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e1"}, {"full_name", "Lan"}});
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e2"}, {"full_name", "Mai"}});
    Json employees = server.get("hr_employees");
    ASSERT_TRUE(employees.is_array());
    EXPECT_EQ(employees.size(), 2u);  // the local store's row never goes to the server
    auto loaded = load_hr_employees_from_source(ctx());
    EXPECT_EQ(ids_of(loaded.rows), (std::vector<std::string>{"E001", "E002"}));

    // Check-in: the local store makes today's record, the server's setting takes the whole list.
    Record in = hr_attendance_check_in_to_source(ctx(), loaded.rows[0], "editor@x.com");
    EXPECT_EQ(in["status"], "Checked in");
    Json attendance = server.get("hr_attendance_records");
    ASSERT_TRUE(attendance.is_array());
    ASSERT_EQ(attendance.size(), 1u);
    EXPECT_EQ(attendance[0]["attendance_id"], in["attendance_id"]);
    auto records = load_hr_attendance_records_from_source(ctx());
    EXPECT_FALSE(records.local_fallback);
    ASSERT_EQ(records.rows.size(), 1u);
    EXPECT_EQ(records.rows[0]["employee_id"], "E001");
    Record out = hr_attendance_check_out_to_source(ctx(), loaded.rows[0], "editor@x.com");
    EXPECT_EQ(out["status"], "Present");
    EXPECT_EQ(server.get("hr_attendance_records").size(), 1u);
}

// Against a server without the HR endpoints every single save reads a whole
// setting and writes it back; two saves of one client take turns, so neither
// loses the other's row even when both read before either writes.
TEST_P(HrSource, FallbackSavesOfOneClientNeverLoseEachOthersRow) {
    SettingsPeer server;
    server.peer.on("GET", "/api/app-setting", [&server](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard lock(server.mutex);
        auto it = server.values.find(req.get_param_value("key"));
        res.set_content((it == server.values.end() ? Json::object() : Json{{"value", it->second}}).dump(),
                        "application/json");
    });
    use_server(server.peer.base_url());
    auto both = [](const std::function<void()>& first, const std::function<void()>& second) {
        std::thread other([&] { EXPECT_NO_THROW(first()); });
        EXPECT_NO_THROW(second());
        other.join();
    };
    both([&] { save_hr_attendance_record_to_source(ctx(), day({{"attendance_id", "a2"}, {"employee_id", "E2"}})); },
         [&] { save_hr_attendance_record_to_source(ctx(), day({})); });
    EXPECT_EQ(server.get("hr_attendance_records").size(), 2u);
    both([&] { save_hr_employee_to_source(ctx(), Record{{"employee_id", "e1"}, {"full_name", "Lan"}}); },
         [&] { save_hr_employee_to_source(ctx(), Record{{"employee_id", "e2"}, {"full_name", "Mai"}}); });
    EXPECT_EQ(server.get("hr_employees").size(), 2u);
}

TEST_P(HrSource, OneEmployeeAgainstAFailingOrForgetfulServer) {
    SettingsPeer server;
    Json employees = Json::array({Record{{"employee_id", "E001"}, {"full_name", "Lan"}}});
    server.serve_list("/api/hr/employees", employees);
    server.peer.on("POST", "/api/hr/employee", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(R"({"detail":"duplicate key"})", "application/json");
    });
    use_server(server.peer.base_url());

    // A 5xx reaches the caller and writes no whole list, with or without an account.
    for (const char* email : {"A@x.com", ""})
        EXPECT_THROW(save_hr_employee_to_source(
                         ctx(), Record{{"employee_id", "e2"}, {"full_name", "Mai"}, {"user_email", email}}),
                     std::exception);
    EXPECT_TRUE(server.peer.bodies("POST", "/api/hr/employees").empty());
    EXPECT_TRUE(server.peer.bodies("POST", "/api/app-setting").empty());

    // A server that drops the display name: the setting keeps the employee with it.
    server.peer.on("POST", "/api/hr/employee", [](const httplib::Request& req, httplib::Response& res) {
        Json item = Json::parse(req.body)["item"];
        item.erase("display_name");
        res.set_content(Json{{"item", item}}.dump(), "application/json");
    });
    Record named = save_hr_employee_to_source(
        ctx(), Record{{"employee_id", "e1"}, {"full_name", "Lan"}, {"display_name", "Lanny"}});
    EXPECT_EQ(named["display_name"], "Lanny");
    bool found = false;
    for (const auto& row : server.get("hr_employees"))
        if (row["employee_id"] == "E001") found = row["display_name"] == "Lanny";
    EXPECT_TRUE(found);
}

TEST_P(HrSource, AttendanceOfAnEmptyServerComesFromTheLocalStoreAndCanBeSaved) {
    SettingsPeer server;
    Json records = Json::array();
    server.serve_list("/api/hr/attendance-records", records);
    use_server(server.peer.base_url());
    store::save_hr_attendance_record(db_path_, day({{"check_in_at", "08:00"}}));
    auto read = load_hr_attendance_records_from_source(ctx());
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_FALSE(read.local_fallback);
    EXPECT_EQ(save_hr_attendance_records_to_source(ctx(), read).size(), 1u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["attendance_id"], "a1");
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

TEST_P(HrSource, AnEmployeeDeletedInLocalModeDoesNotComeBackFromTheOlderSetting) {
    use_refused_server("local");
    // An older version kept the employee list in an app setting; local loads merge it in.
    store::set_app_setting(db_path_, "hr_employees",
                           Json::array({Record{{"employee_id", "E009"}, {"full_name", "Old"}}}));
    save_hr_employee_to_source(ctx(), Record{{"employee_id", "e1"}, {"full_name", "Lan"}});
    auto loaded = load_hr_employees_from_source(ctx()).rows;
    ASSERT_EQ(ids_of(loaded), (std::vector<std::string>{"E001", "E009"}));

    loaded.erase(loaded.begin() + 1);
    save_hr_employees_to_source(ctx(), HrListRead{loaded, false});
    EXPECT_EQ(ids_of(load_hr_employees_from_source(ctx()).rows), (std::vector<std::string>{"E001"}));
}

MORAVEL_STORE_TEST_SUITE(HrSource);
