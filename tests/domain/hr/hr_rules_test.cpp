/*
 * Checks the rules behind the HR screens: searching, choosing the employee to show, making records
 * by hand, refusing bad form input, summing up a month and exporting rows. Most tests build their
 * records through the normalisers first, then change single fields to reach the case they need.
 * The metrics step has to run before the calendar summary, because the calendar reads the stored
 * worked minutes and does not work them out again.
 */
#include "domain/hr/rules.h"

#include <gtest/gtest.h>

using namespace moravel;

namespace {

// Goes through the normaliser, so ids come out in stored form ("nv 7" becomes "NV007") and fields
// not given here hold their defaults.
Record hr_employee_of(const char* id, const char* name, const char* email = "") {
    Record employee = hr::normalize_hr_employee(Record{{"employee_id", id}, {"full_name", name}, {"user_email", email}});
    return employee;
}

TEST(HrRules, SearchLooksInTheStoredTexts) {
    Record day{{"work_date", "2024-03-05"}, {"employee_id", "NV007"}, {"employee_name", "Lan"},
               {"department", "Sewing"}, {"status", "Present"}};
    std::string haystack = hr::attendance_haystack(day);
    struct Case {
        const char* query;
        bool matches;
    } cases[] = {{"", true}, {"  2024-03 ", true}, {"mar", false}, {"SEWING", true}, {"nv007", true}, {"absent", false}};
    for (const auto& c : cases)
        EXPECT_EQ(hr::haystack_matches(haystack, hr::search_query(c.query)), c.matches) << c.query;
    Record employee = hr_employee_of("nv 7", "Tran Thi Lan", "lan@x.com");
    EXPECT_TRUE(hr::haystack_matches(hr::employee_haystack(employee), "lan@x"));
    EXPECT_EQ(hr::employee_label(employee), "NV007 - Tran Thi Lan");
    // Without a name the label is the id alone, with no dash left hanging.
    EXPECT_EQ(hr::employee_label(hr_employee_of("x9", "")), "X009");
}

// The first of selector, selection and account email that is filled in decides. An unknown
// selector, NV009, gives no employee and does not fall back to the selected NV002, so nobody is
// shown another person's data by mistake. The email is compared trimmed and without regard to
// case.
TEST(HrRules, TargetEmployeeSelectorThenSelectionThenOwnAccount) {
    std::vector<Record> employees = {hr_employee_of("NV001", "An", "an@x.com"), hr_employee_of("NV002", "Binh"),
                                     hr_employee_of("NV003", "Chi")};
    struct Case {
        const char* selector;
        const char* selected;
        const char* email;
        const char* expected;  // "" for none
    } cases[] = {{"NV003", "NV002", "an@x.com", "NV003"}, {"", "NV002", "an@x.com", "NV002"},
                 {"", "", " AN@X.COM ", "NV001"},        {"", "", "other@x.com", ""},
                 {"NV009", "NV002", "an@x.com", ""}};
    for (const auto& c : cases) {
        auto target = hr::target_employee(employees, c.selector, c.selected, c.email);
        EXPECT_EQ(target ? target->value("employee_id", "") : std::string(), c.expected) << c.selector << c.selected;
    }
}

TEST(HrRules, ManualAndFullShiftRecords) {
    Record employee = hr_employee_of("nv7", "Lan", "lan@x.com");
    // Set after normalising, so the one-digit hour reaches manual_attendance as written. The
    // check-in expected below shows it padded to 07:30:00.
    employee["shift_start"] = "7:30";
    employee["shift_end"] = "16:30";
    // With the full-shift flag off the record has no times and is Absent. With it on, the times
    // are taken from the employee's own shift and joined to the work date.
    Record day = hr::manual_attendance(employee, "2024-03-05", false, "boss@x.com", "2024-03-05 09:00:00");
    EXPECT_EQ(day["employee_id"], "NV007");
    EXPECT_EQ(day["status"], "Absent");
    EXPECT_EQ(day["check_in_at"], "");
    EXPECT_EQ(day["manual_adjusted"], true);
    EXPECT_EQ(day["attendance_id"].get<std::string>().size(), 32u);
    Record full = hr::manual_attendance(employee, "2024-03-05", true, "boss@x.com", "2024-03-05 09:00:00", "planned");
    EXPECT_EQ(full["check_in_at"], "2024-03-05 07:30:00");
    EXPECT_EQ(full["check_out_at"], "2024-03-05 16:30:00");
    EXPECT_EQ(full["break_out_at"], "2024-03-05 12:00:00");
    EXPECT_EQ(full["status"], "Present");
    EXPECT_EQ(full["note"], "planned");
    EXPECT_TRUE(hr::is_hr_full_shift_day(full));
    // One moved punch is enough to end the full-shift state, even though the check-out and the
    // break still fit the shift.
    full["check_in_at"] = "2024-03-05 07:41:00";
    EXPECT_FALSE(hr::is_hr_full_shift_day(full));
}

TEST(HrRules, FieldEditsCarryOnlyChangesWithTheirBases) {
    Record before = hr_employee_of("NV007", "Lan");
    Record after = before;
    after["phone"] = "0901";
    after["is_active"] = false;
    // Only the listed fields are compared, and the edits follow the order of that list: phone,
    // then is_active. The unchanged full_name and department produce no edit.
    RecordEdits edits = hr::field_edits(before, after, {"full_name", "phone", "is_active", "department"});
    ASSERT_EQ(edits.cells.size(), 2u);
    EXPECT_EQ(edits.cells[0].path, Json::array({"phone"}));
    // The base is the value before the edit, here the empty text the normaliser gave the missing
    // phone.
    EXPECT_EQ(edits.cells[0].base, "");
    EXPECT_EQ(edits.cells[0].value, "0901");
    EXPECT_EQ(edits.cells[1].base, true);
    EXPECT_EQ(edits.cells[0].label, "Phone");
}

TEST(HrRules, EmployeeFormRefusalsNameTheirField) {
    std::vector<Record> employees = {hr_employee_of("NV007", "Lan"), hr_employee_of("NV008", "Mai")};
    // The base form is valid on its own, so a refusal can come only from the fields a case lays
    // over it.
    auto form = [](Record fields) {
        Record base{{"employee_id", "NV009"}, {"grace_minutes", "5"}, {"shift_start", "08:00"}, {"join_date", ""}};
        base.update(fields);
        return base;
    };
    struct Case {
        Record fields;
        // The id the employee had before editing, or empty for a new one. It lets an employee keep
        // an id that is already in the list.
        std::string original;
        const char* field;  // "" when accepted
        const char* kind;
    } cases[] = {
        {{{"employee_id", "  "}}, "", "employee_id", "required"},
        {{{"employee_id", "nv 8"}}, "", "employee_id", "exists"},
        {{{"employee_id", "nv 7"}}, "NV007", "", ""},
        {{{"employee_id", "nv8"}}, "NV007", "employee_id", "exists"},
        {{{"grace_minutes", "5.5"}}, "", "grace_minutes", "number"},
        {{{"grace_minutes", ""}}, "", "", ""},
        {{{"grace_minutes", "-3"}}, "", "grace_minutes", "grace"},
        {{{"grace_minutes", "241"}}, "", "grace_minutes", "grace"},
        {{{"grace_minutes", "240"}}, "", "", ""},
        {{{"join_date", "31-02-2024"}}, "", "join_date", "date"},
        {{{"join_date", "2024-02-30"}}, "", "join_date", "date"},
        {{{"join_date", "2024-02-29"}}, "", "", ""},
        {{{"shift_start", "25:00"}}, "", "shift_start", "time"},
        {{{"shift_start", "8:05"}}, "", "", ""},
    };
    for (const auto& c : cases) {
        auto problem = hr::employee_form_problem(form(c.fields), employees, c.original);
        EXPECT_EQ(problem ? problem->field : std::string(), c.field) << c.fields.dump();
        // An accepted form returns no problem, so kind may be read only when there is one.
        if (problem) EXPECT_EQ(problem->kind, c.kind) << c.fields.dump();
    }
}

TEST(HrRules, AttendanceRefusalsAndStoredTimes) {
    // The case's fields are added after normalising, so the check sees them exactly as typed.
    auto record = [](Record fields) {
        Record base = hr::normalize_hr_attendance_record(
            Record{{"attendance_id", "a"}, {"employee_id", "NV007"}, {"work_date", "2024-03-05"}});
        base.update(fields);
        return base;
    };
    struct Case {
        Record fields;
        const char* field;
        const char* kind;
    } cases[] = {
        {{{"work_date", ""}}, "work_date", "required"},
        {{{"work_date", "31-02-2024"}}, "work_date", "date"},
        {{{"check_in_at", "25:00"}}, "check_in_at", "time"},
        {{{"check_in_at", "8:00"}, {"check_out_at", "7:59"}}, "check_out_at", "order"},
        {{{"break_out_at", "12:00"}, {"break_in_at", "11:00"}}, "break_in_at", "order"},
        {{{"check_in_at", "2024-03-05 08:00"}, {"check_out_at", "2024-03-05T17:00:00"}}, "", ""},
        {{{"shift_start", "8:61"}}, "shift_start", "time"},
    };
    for (const auto& c : cases) {
        auto problem = hr::hr_attendance_field_problem(record(c.fields));
        EXPECT_EQ(problem ? problem->field : std::string(), c.field) << c.fields.dump();
        if (problem) EXPECT_EQ(problem->kind, c.kind);
    }
    Record times = record({{"check_in_at", "8:00"}, {"check_out_at", "2024-03-05 17:00"}});
    // Changes the record in place: "8:00" gains the work date, a leading zero and seconds, while a
    // value that already has its date only gains the seconds.
    hr::complete_hr_attendance_times(times);
    EXPECT_EQ(times["check_in_at"], "2024-03-05 08:00:00");
    EXPECT_EQ(times["check_out_at"], "2024-03-05 17:00:00");
    // The third member names the field compared against, so the message can mention both labels.
    EXPECT_EQ(hr::hr_field_problem_text({"check_out_at", "order", "check_in_at"}),
              "Check Out Time must not be before Check In Time.");
}

TEST(HrRules, CalendarReadsTheStoredWorkedMinutes) {
    struct Case {
        // The bands meet without gaps: 480 and more is full, 471 to 479 neutral, 241 to 470
        // short_yellow, and 240 or less short_red. The values on both sides of each limit are
        // tested.
        long long minutes;
        const char* color;
    } bands[] = {{480, "full"},  {540, "full"},          {479, "neutral"},      {471, "neutral"},
                 {470, "short_yellow"}, {241, "short_yellow"}, {240, "short_red"}, {0, "short_red"}};
    for (const auto& c : bands) EXPECT_EQ(hr::day_color_key(c.minutes), c.color) << c.minutes;

    // 08:00 to 16:30 spans the shift break: 7.5 hours stored, half a day, and the calendar agrees.
    Record day = hr::normalize_hr_attendance_record(Record{{"attendance_id", "a"}, {"employee_id", "NV007"},
                                                              {"work_date", "2024-03-05"},
                                                              {"check_in_at", "2024-03-05 08:00:00"},
                                                              {"check_out_at", "2024-03-05 16:30:00"}});
    // Stores the worked minutes the summary needs: 510 between the punches less the 60-minute
    // break gives 450.
    hr::apply_hr_attendance_metrics(day);
    EXPECT_EQ(day["working_day"], 0.5);
    // Each copy breaks one condition of the summary: a date in another month, another employee, or
    // a date not written year first. Only the original day may remain.
    Record other = day;
    other["attendance_id"] = "b";
    other["work_date"] = "2024-04-01";
    Record elsewhere = day;
    elsewhere["employee_id"] = "NV008";
    Record odd = day;
    odd["work_date"] = "05-03-2024";
    auto month = hr::summarize_month({day, other, elsewhere, odd}, "NV007", 2024, 3);
    ASSERT_EQ(month.size(), 1u);
    EXPECT_EQ(month.at("2024-03-05").worked_minutes, 450);
    EXPECT_EQ(month.at("2024-03-05").color_key, "short_yellow");
}

TEST(HrRules, PeriodsAndWeeks) {
    // The default period runs from the first day of the previous month to the last day of the
    // current one. From January it reaches back into December of the year before.
    EXPECT_EQ(hr::default_attendance_period("2024-03-15"), std::make_pair(std::string("2024-02-01"), std::string("2024-03-31")));
    EXPECT_EQ(hr::default_attendance_period("2025-01-02"), std::make_pair(std::string("2024-12-01"), std::string("2025-01-31")));
    EXPECT_EQ(hr::month_period(2024, 2).second, "2024-02-29");
    // Weeks start on Monday and 0 marks a place outside the month. With the 1st on a Sunday, the
    // first week holds one day, four full weeks reach the 29th, and the 30th needs a sixth.
    auto weeks = hr::month_weeks(2024, 9);  // 1 September 2024 is a Sunday
    ASSERT_EQ(weeks.size(), 6u);
    EXPECT_EQ(weeks[0], (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(weeks[5], (std::vector<int>{30, 0, 0, 0, 0, 0, 0}));
}

TEST(HrRules, ExportRowsAsShown) {
    Record day = hr::normalize_hr_attendance_record(Record{{"attendance_id", "a"}, {"employee_id", "NV007"},
                                                              {"work_date", "2024-03-05"}, {"worked_minutes", 480},
                                                              {"working_day", 0.5}, {"late_minutes", 0}});
    auto rows = hr::export_rows({day});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 11u);
    EXPECT_EQ(rows[0][1], "NV007");
    // Cells are text. The half day must read "0.5", without trailing zeros.
    EXPECT_EQ(rows[0][6], "480");
    EXPECT_EQ(rows[0][7], "0.5");
    EXPECT_EQ(rows[0][8], "-");
    // The name is built from the digits of the given time down to the minute, so the 33 seconds
    // are left out. Two exports within the same minute get the same name.
    EXPECT_EQ(hr::export_file_name("2024-03-05 09:07:33"), "hr_attendance_202403050907.xlsx");
}

}  // namespace
