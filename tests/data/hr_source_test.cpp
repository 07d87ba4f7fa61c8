/*
 * Checks how attendance times turn into minutes, day shares and a status, and then takes employees
 * and their attendance through a whole life: create, edit, rename, check in and out, delete. The
 * same steps run first through the server and then on the local store, and each step builds on the
 * records left by the one before. The last test refuses the server and reads the store directly to
 * show that failed calls left nothing there. Employee codes are normalized on the way in, so later
 * steps use the padded form.
 */
#include "data/hr_source.h"

#include "data_fixture.h"
#include "core/paths.h"
#include "net/server_api.h"
#include "domain/hr/records.h"
#include "store/hr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

using namespace moravel;
using namespace moravel::data;

namespace {

// A day from 08:00 to 17:00 with a break from 12:00 to 13:00; fields in extra replace these or are
// added.
Record day(Record extra) {
    Record row{{"attendance_id", "a1"},   {"employee_id", "E1"},       {"work_date", "2025-03-03"},
               {"shift_start", "08:00"},  {"shift_end", "17:00"},      {"break_time_out", "12:00"},
               {"break_time_in", "13:00"}};
    for (const auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(HrRecords, AttendanceMetrics) {
    struct Case {
        Record extra;
        int late, early, worked;
        double working_day;
        std::string status;
    };
    // In the first case 08:07:59 is 7 whole minutes late, and the 522 full minutes until 16:50
    // less the 60 of the planned break give 462, half a day. The second has a recorded break of 30
    // minutes, so 492 count and make a full day. Arriving at 12:30, inside the break, deducts
    // nothing: 270 minutes. An unreadable check-in counts as absent, and a check-out before the
    // check-in gives 0 worked minutes, not a negative number.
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
        // The fallback of -1 matches no expected value, so a field that is not a number fails
        // instead of passing as 0.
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
    // Values count in seconds, so 30 seconds more add 30. A bare time such as "8:05" needs the day
    // given beside it.
    EXPECT_EQ(at("2025-03-03T08:05:30"), *at("2025-03-03 08:05") + 30);
    EXPECT_EQ(at("8:05", "2025-03-03"), at("2025-03-03 08:05"));
    EXPECT_EQ(at("2025-03-03T08:05"), std::nullopt);  // "T" only with seconds
    EXPECT_EQ(at("8:05"), std::nullopt);
    // A line of over a million characters must be turned down as a plain non-match, without an
    // exception or a crash.
    const std::string long_line = "2025-03-03 08:05" + std::string(1 << 20, '0');
    EXPECT_EQ(parse_hr_datetime_value(Json(long_line), "2025-03-03"), std::nullopt);
    EXPECT_EQ(parse_hr_datetime_value(Json(std::string(1 << 20, '1') + ":05"), "2025-03-03"), std::nullopt);
}

class HrSource : public test::DataServerTest {};

// Every call on both roads: through the real server, and on the local store alone.
TEST_P(HrSource, EmployeesAndAttendanceOneRecordAtATime) {
    for (bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "local store");
        if (!server) use_local_server();
        // A prefix for each pass keeps the codes apart: "S 7" is stored as "S007" and "L 7" as
        // "L007".
        const std::string p = server ? "S" : "L";
        Record lan = create_hr_employee_in_source(ctx(), Record{{"employee_id", p + " 7"}, {"full_name", "Lan Secret"},
                                                                {"user_email", "lan.secret@x.com"}, {"phone", "1"}});
        const std::string id = lan["employee_id"];
        EXPECT_EQ(id, p + "007");
        try {
            // "S7" is written differently but becomes the same code "S007", so it counts as taken.
            create_hr_employee_in_source(ctx(), Record{{"employee_id", p + "7"}});
            ADD_FAILURE() << "a taken code was stored";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("This Employee ID already exists."), std::string::npos) << error.what();
        }
        RecordEdits phone;
        // A cell edit carries its path, the value the editor started from, the new value and a
        // label for messages.
        phone.cells.push_back({Json::array({"phone"}), "1", "2", "Phone"});
        EXPECT_EQ(edit_hr_employee_in_source(ctx(), id, phone)["phone"], "2");
        RecordEdits stale;
        // The base is still "1" although "2" is now stored, so the edit is refused and the
        // conflict names the stored value.
        stale.cells.push_back({Json::array({"phone"}), "1", "3", "Phone"});
        try {
            edit_hr_employee_in_source(ctx(), id, stale);
            ADD_FAILURE() << "a stale base was stored";
        } catch (const std::exception& error) {
            auto conflicts = net::edit_conflicts_of(error);
            ASSERT_TRUE(conflicts) << error.what();
            ASSERT_EQ(conflicts->size(), 1u);
            EXPECT_EQ((*conflicts)[0].label, "Phone");
            EXPECT_EQ((*conflicts)[0].stored, "2");
        }
        Record day = create_hr_attendance_in_source(ctx(), Record{{"employee_id", id}, {"work_date", "2024-03-05"},
                                                                  {"check_in_at", "8:00"}, {"check_out_at", "17:00"}});
        // From 8:00 to 17:00 is 540 minutes, less a 60 minute break that the record itself does
        // not give.
        EXPECT_EQ(day["worked_minutes"], 480);
        Record renamed = rename_hr_employee_in_source(ctx(), id, p + "8");
        EXPECT_EQ(renamed["employee_id"], p + "008");
        // Searching by the new code finds the day created under the old one, so a rename carries
        // the attendance along.
        auto period = load_hr_attendance_period_from_source(ctx(), "2024-03-01", "2024-03-31", p + "008");
        ASSERT_EQ(period.size(), 1u);
        EXPECT_TRUE(load_hr_attendance_period_from_source(ctx(), "2024-04-01", "2024-04-30").empty());

        // March 5 already has a record and is kept as it is; only March 6 is written.
        auto quick = set_hr_full_shift_days_in_source(ctx(), p + "008", {"2024-03-05", "2024-03-06"}, {}, "planned",
                                                      "boss@x.com");
        EXPECT_EQ(quick.saved.size(), 1u);
        ASSERT_EQ(quick.kept.size(), 1u);
        EXPECT_EQ(quick.kept[0]["work_date"], "2024-03-05");

        Record in = hr_attendance_check_in_to_source(ctx(), p + "008", "boss@x.com");
        EXPECT_EQ(in["status"], "Checked in");
        EXPECT_THROW(hr_attendance_check_in_to_source(ctx(), p + "008", "boss@x.com"), std::exception);
        EXPECT_EQ(hr_attendance_check_out_to_source(ctx(), p + "008", "boss@x.com")["status"], "Present");

        delete_hr_attendance_from_source(ctx(), day["attendance_id"]);
        // The March 6 day remains. Today's check-in lies outside this period.
        EXPECT_EQ(load_hr_attendance_period_from_source(ctx(), "2024-03-01", "2024-03-31", p + "008").size(), 1u);
        delete_hr_employee_from_source(ctx(), p + "008");
        // The list must be empty again, which also gives the next pass a fresh start.
        EXPECT_TRUE(load_hr_employees_from_source(ctx()).empty());
        EXPECT_FALSE(load_hr_account_choices(ctx()).empty());
        for (const auto& choice : load_hr_account_choices(ctx())) EXPECT_EQ(choice.size(), 2u) << choice.dump();
    }
    // The log names codes and counts, never a person or an address.
    std::string log = read_text_file(runtime_paths().debug_dir / "hr_debug.log");
    // Finding this entry first proves that the log was written, so the two absence checks below
    // mean something.
    EXPECT_NE(log.find("employee-create"), std::string::npos);
    EXPECT_EQ(log.find("Lan Secret"), std::string::npos);
    EXPECT_EQ(log.find("lan.secret"), std::string::npos);
}

TEST_P(HrSource, AServerFailureIsTheCallersAndWritesNothingElsewhere) {
    use_refused_server();
    EXPECT_THROW(load_hr_employees_from_source(ctx()), std::exception);
    EXPECT_THROW(create_hr_employee_in_source(ctx(), Record{{"employee_id", "E1"}}), std::exception);
    EXPECT_THROW(hr_attendance_check_in_to_source(ctx(), "E1", "a@x.com"), std::exception);
    // Read from the store file itself, since a gateway call would only report the refused server
    // again.
    EXPECT_TRUE(store::list_hr_employees(db_path_, hr::hr_record_rules()).empty());
    EXPECT_TRUE(store::list_hr_attendance_records(db_path_, hr::hr_record_rules()).empty());
}

MORAVEL_STORE_TEST_SUITE(HrSource);
