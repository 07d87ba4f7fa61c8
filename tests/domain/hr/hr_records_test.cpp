// What an employee and an attendance record hold: the codes, the
// normalisers, the shown order of lists and the attendance metrics.
#include "domain/hr/records.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace moravel::hr {
namespace {

// Blanks go, letters become upper case, and the digits at the end are padded to at least three, so
// "E-05" becomes "E-005" while "A1234" stays. An id that does not end in a digit gets 001 added,
// which is why "x1y" becomes "X1Y001". Null or blank input gives an empty id, not "001".
TEST(HrEmployeeId, UpperCaseWithoutBlanksAndAPaddedFinalNumber) {
    struct Case {
        Json value;
        const char* expected;
    } cases[] = {{"emp 7", "EMP007"}, {"E-05", "E-005"}, {"A1234", "A1234"}, {"12", "012"}, {"ab", "AB001"},
                 {"x1y", "X1Y001"},   {"   ", ""},       {nullptr, ""},      {7, "007"},   {" e 001 ", "E001"},
                 // A no-break space pasted from a sheet, an ideographic space from an input method.
                 {"emp\u00a07", "EMP007"}, {"\u3000e\u3000 5\u00a0", "E005"}};
    for (const auto& c : cases) EXPECT_EQ(normalize_hr_employee_id(c.value), c.expected) << c.value.dump();
}

TEST(HrEmployee, NormaliserRules) {
    Record employee = normalize_hr_employee({{"employee_id", "e1"},
                                             {"nick_name", "Bee"},
                                             {"phone", nullptr},
                                             {"shift_name", "   "},
                                             {"user_email", " A@X.COM "},
                                             {"grace_minutes", "10"},
                                             {"is_active", "false"},
                                             {"other", 1}});
    // The result has a fixed set of fields, whatever came in: missing ones are added and the
    // unknown "other" is dropped.
    EXPECT_EQ(employee.size(), 19u);
    EXPECT_EQ(employee["employee_id"], "E001");
    // The nick name fills in only because no display name was given. Further down, "D" wins over
    // "N".
    EXPECT_EQ(employee["display_name"], "Bee");
    EXPECT_EQ(employee["phone"], "");
    // A field given as blank stays blank, while an absent one takes its default, which is "Office"
    // further down.
    EXPECT_EQ(employee["shift_name"], "");
    EXPECT_EQ(employee["shift_start"], "08:00");
    EXPECT_EQ(employee["user_email"], "a@x.com");
    EXPECT_EQ(employee["grace_minutes"], 10);
    EXPECT_EQ(employee["is_active"], false);
    Record defaults = normalize_hr_employee({{"grace_minutes", ""}, {"display_name", "D"}, {"nick_name", "N"}});
    EXPECT_EQ(defaults["shift_name"], "Office");
    // An empty text means 0 minutes, but a missing field means the default of 5, so the two must
    // not be treated alike.
    EXPECT_EQ(defaults["grace_minutes"], 0);
    EXPECT_EQ(defaults["display_name"], "D");
    EXPECT_EQ(defaults["is_active"], true);
    EXPECT_EQ(normalize_hr_employee(Json::object())["grace_minutes"], 5);
    // A fractional number is cut, not rounded. Text that is no number is refused, as are numbers
    // too large for a signed 64-bit integer, such as 1e300 and the highest unsigned value.
    EXPECT_EQ(normalize_hr_employee({{"grace_minutes", 7.9}})["grace_minutes"], 7);
    EXPECT_THROW(normalize_hr_employee({{"grace_minutes", "ten"}}), AppError);
    EXPECT_THROW(normalize_hr_employee({{"grace_minutes", 1e300}}), AppError);
    EXPECT_THROW(normalize_hr_employee({{"grace_minutes", 18446744073709551615ull}}), AppError);
    EXPECT_THROW(normalize_hr_attendance_record({{"working_day", "half"}}), AppError);
    EXPECT_THROW(normalize_hr_attendance_record({{"late_minutes", "1.5"}}), AppError);
}

TEST(HrEmployee, ListsDropRepeatsAndSort) {
    // "E1" and "e 001" both normalise to E001, so the second is a repeat and the first, Zed,
    // stays. The blank id and the bare 3 give no row.
    auto employees = normalize_hr_employee_rows(Json::array(
        {{{"employee_id", "E1"}, {"full_name", "Zed"}}, {{"employee_id", "e 001"}, {"full_name", "Copy"}},
         {{"employee_id", " "}, {"full_name", "Nobody"}}, {{"employee_id", "b2"}, {"full_name", "amy"}}, 3}));
    ASSERT_EQ(employees.size(), 2u);
    EXPECT_EQ(employees[0]["employee_id"], "B002");
    EXPECT_EQ(employees[1]["full_name"], "Zed");
    // Newest work date comes first. The second "a" is dropped before its later date can count,
    // otherwise "a" would lead the list. The row without an attendance_id is left out.
    auto days = normalize_hr_attendance_rows(Json::array({{{"attendance_id", "a"}, {"work_date", "2025-01-01"}},
                                                          {{"attendance_id", "b"}, {"work_date", "2025-01-03"}},
                                                          {{"attendance_id", "a"}, {"work_date", "2025-01-09"}},
                                                          {{"work_date", "2025-01-09"}}}));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0]["attendance_id"], "b");
    // Input that is not an array gives an empty list and no error.
    EXPECT_TRUE(normalize_hr_attendance_rows("x").empty());
}

// An empty time means that punch was not made. The late, early and worked values are whole
// minutes.
struct MetricsCase {
    const char* in;
    const char* out;
    const char* break_out;
    const char* break_in;
    long long late, early, worked;
    double day;
    const char* status;
};

TEST(HrAttendance, Metrics) {
    // Worked time is the span less the break, cut to whole minutes. 08:00 to 17:00 is 540 less 60,
    // so 480 and a full day, while starting 30 seconds later gives 479 and half a day. Recorded
    // break punches replace the hour: 12:10 to 12:40 takes off 30 and leaves 510. A start at 13:30
    // loses no break, so 210 minutes remain, too few for half a day.
    MetricsCase cases[] = {
        {"08:00:59", "", "", "", 0, 0, 0, 0.0, "Checked in"},
        {"08:01:00", "", "", "", 1, 0, 0, 0.0, "Checked in"},
        {"08:00:00", "17:00:00", "", "", 0, 0, 480, 1.0, "Present"},
        {"08:00:30", "17:00:00", "", "", 0, 0, 479, 0.5, "Present"},
        {"13:30:00", "17:00:00", "", "", 330, 0, 210, 0.0, "Present"},
        {"08:00:00", "17:00:00", "12:10:00", "12:40:00", 0, 0, 510, 1.0, "Present"},
        {"08:00:00", "16:30:00", "", "", 0, 30, 450, 0.5, "Present"},
        {"08:00:00", "18:00:00", "", "", 0, 0, 540, 1.0, "Present"},
        {"", "17:00:00", "", "", 0, 0, 0, 0.0, "Absent"},
    };
    for (const auto& c : cases) {
        Record record = normalize_hr_attendance_record({{"attendance_id", "x"}, {"work_date", "2025-03-04"}});
        // Keeps an absent time fully empty. Without the check it would become a date with no time.
        auto at = [](const char* time) { return *time ? std::string("2025-03-04 ") + time : std::string(); };
        record["check_in_at"] = at(c.in);
        record["check_out_at"] = at(c.out);
        record["break_out_at"] = at(c.break_out);
        record["break_in_at"] = at(c.break_in);
        apply_hr_attendance_metrics(record);
        EXPECT_EQ(record["late_minutes"], c.late) << c.in << "-" << c.out;
        EXPECT_EQ(record["early_leave_minutes"], c.early) << c.in << "-" << c.out;
        EXPECT_EQ(record["worked_minutes"], c.worked) << c.in << "-" << c.out;
        EXPECT_EQ(record["working_day"], c.day) << c.in << "-" << c.out;
        EXPECT_EQ(record["status"], c.status) << c.in << "-" << c.out;
    }
    // Without a work date and with an unreadable shift start no lateness is worked out, so it
    // stays 0. The check-in still replaces the "Leave" status.
    Record no_date = normalize_hr_attendance_record(
        {{"check_in_at", "2025-03-04T09:00:00"}, {"status", "Leave"}, {"shift_start", "5 pm"}});
    apply_hr_attendance_metrics(no_date);
    EXPECT_EQ(no_date["late_minutes"], 0);
    EXPECT_EQ(no_date["status"], "Checked in");
    // With no punches at all, a status entered by hand survives, trimmed.
    Record kept = normalize_hr_attendance_record({{"status", " Leave "}});
    apply_hr_attendance_metrics(kept);
    EXPECT_EQ(kept["status"], "Leave");
}

}  // namespace
}  // namespace moravel::hr
