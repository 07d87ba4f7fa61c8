// The employee and attendance tables with the HR rules the server hands the
// store: one record per write, its checks and metrics inside the transaction,
// the locks of a code and of a day, and the older settings moved in.
#include "domain/hr/records.h"

#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/hr.h"
#include "store/schema.h"
#include "store/schema_store_test.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::store;

namespace {

// Runs the employee and attendance store functions against the database at db_path_. Every call is
// handed the same HR rules, and the tests mix typed-in spellings of a code with the stored one on
// purpose, since the calls must bring both to one form.
class HrStore : public test::SchemaStoreTest {
protected:
    const HrRecordRules& rules_ = hr::hr_record_rules();
    // The codes come back in the order of the list, so comparing this vector checks the order as
    // well as the content.
    std::vector<std::string> employee_ids() {
        std::vector<std::string> out;
        for (const auto& e : list_hr_employees(db_path_, rules_)) out.push_back(e["employee_id"]);
        return out;
    }
};

TEST_P(HrStore, EmployeesWithoutAnAccountShareTheNullEmailAndAnAccountLinksOne) {
    // A code is stored in upper case, without blanks and with its number padded to three digits,
    // so "E1" is kept as "E001".
    Record ann = create_hr_employee(db_path_, rules_, {{"employee_id", "E1"}, {"full_name", "Ann"}});
    EXPECT_EQ(ann["full_name"], "Ann");
    EXPECT_FALSE(ann["created_at"].get<std::string>().empty());
    // "e 001" and the earlier "E1" both become "E001", so this is a duplicate even though the two
    // texts differ.
    EXPECT_THROW(create_hr_employee(db_path_, rules_, {{"employee_id", "e 001"}, {"full_name", "Dup"}}), HrRecordExists);
    create_hr_employee(db_path_, rules_, {{"employee_id", "E2"}, {"full_name", "Bob"}});
    // Neither Ann nor Bob has an email, and both rows are there: a missing email must not count as
    // a shared one. The refused "Dup" has left no row.
    EXPECT_EQ(employee_ids(), (std::vector<std::string>{"E001", "E002"}));

    // The account moves to the employee who takes it; the other keeps its record.
    create_hr_employee(db_path_, rules_, {{"employee_id", "A1"}, {"user_email", "u@x.com"}});
    create_hr_employee(db_path_, rules_, {{"employee_id", "C1"}});
    Record b = create_hr_employee(db_path_, rules_, {{"employee_id", "B1"}, {"user_email", "U@X.com"}});
    EXPECT_EQ(b["user_email"], "u@x.com");
    // The two fallbacks keep the cases apart: a missing employee or a missing key would give "?",
    // so "" proves that A001 still exists with an empty email.
    EXPECT_EQ(find_hr_employee(db_path_, rules_, "A001").value_or(Record::object()).value("user_email", "?"), "");
    // E001, E002, A001, B001 and C001: taking over an account removes nobody.
    EXPECT_EQ(employee_ids().size(), 5u);
}

TEST_P(HrStore, BrokenStoredDocumentsListFromTheirColumns) {
    // Plain SQL goes past the create functions and their checks, which is the way to get documents
    // into the tables that they would not write.
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("INSERT INTO hr_employees (employee_id, user_email, full_name, employee_json) VALUES (?, ?, ?, ?)",
                     {"e5", "M@X.COM", "Mai", "{broken"});
        // This document parses, but its grace is text. Only that field falls back, to 5 minutes;
        // the rest of the row stays usable.
        conn.execute("INSERT INTO hr_employees (employee_id, full_name, employee_json) VALUES (?, ?, ?)",
                     {"E6", "Bad grace", R"({"grace_minutes": "lots", "department": "Cut"})"});
        // "[]" is valid JSON but not an object, so the day is built from its columns and, with no
        // check times, reads as Absent.
        conn.execute("INSERT INTO hr_attendance_records (attendance_id, employee_id, work_date, record_json) "
                     "VALUES (?, ?, ?, ?)",
                     {"att", "E5", "2025-01-02", "[]"});
    });
    auto employees = list_hr_employees(db_path_, rules_);
    // ASSERT rather than EXPECT, because the lines below index the vector and must not run when it
    // is shorter.
    ASSERT_EQ(employees.size(), 2u);
    // "Bad grace" sorts before "Mai", so E005 is second although it was inserted first.
    EXPECT_EQ(employees[1]["employee_id"], "E005");
    EXPECT_EQ(employees[1]["user_email"], "m@x.com");
    EXPECT_EQ(employees[1]["shift_start"], "08:00");
    EXPECT_EQ(employees[0]["full_name"], "Bad grace");
    EXPECT_EQ(employees[0]["grace_minutes"], 5);
    auto days = list_hr_attendance_records(db_path_, rules_);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0]["work_date"], "2025-01-02");
    EXPECT_EQ(days[0]["status"], "Absent");
}

TEST_P(HrStore, AttendanceSavesRecomputeTheirMetrics) {
    // The given worked_minutes of 5 must be ignored. From 08:00 to 17:00 is 540 minutes, and 60
    // are taken off, which leaves 480.
    Record saved = create_hr_attendance_record(
        db_path_, rules_, {{"attendance_id", "a1"}, {"employee_id", "e1"}, {"work_date", "2025-03-04"},
                   {"check_in_at", "2025-03-04 08:00:00"}, {"check_out_at", "2025-03-04 17:00:00"}, {"worked_minutes", 5}});
    EXPECT_EQ(saved["worked_minutes"], 480);
    EXPECT_EQ(saved["status"], "Present");
    create_hr_attendance_record(db_path_, rules_, {{"attendance_id", "a2"}, {"employee_id", "e2"}, {"work_date", "2025-03-04"}});
    auto days = list_hr_attendance_records(db_path_, rules_);
    ASSERT_EQ(days.size(), 2u);
    // Same day: the higher employee id comes first.
    EXPECT_EQ(days[0]["attendance_id"], "a2");
    // Read back from the table, so the computed value was stored and not just returned to the
    // caller.
    EXPECT_EQ(days[1]["worked_minutes"], 480);
}

TEST_P(HrStore, CheckInAndOutOncePerDayWithTheirMessages) {
    create_hr_employee(db_path_, rules_, {{"employee_id", "e 7"}, {"full_name", "Lan"}, {"user_email", "Lan@X.com"}});
    // Passes only if the call throws an AppError with exactly this text. Any other type of
    // exception is not caught here and fails the whole test.
    auto expect_message = [](auto&& call, const char* message) {
        try {
            call();
            ADD_FAILURE() << "expected: " << message;
        } catch (const AppError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    };
    // An empty code and a blank one are refused alike, before any employee is looked up.
    expect_message([&] { hr_attendance_check_in_by_id(db_path_, rules_, "", ""); }, "employee_id is required.");
    expect_message([&] { hr_attendance_check_out_by_id(db_path_, rules_, " ", ""); }, "employee_id is required.");
    // E007 exists but has no record for today, so a check-out does not create one.
    expect_message([&] { hr_attendance_check_out_by_id(db_path_, rules_, "E007", ""); }, "This employee has not checked in today.");

    // The last argument is the person acting, trimmed and lowered into created_by. The record's
    // user_email and employee_name come from the stored employee instead.
    Record in = hr_attendance_check_in_by_id(db_path_, rules_, "e7", " Boss@X.com ");
    EXPECT_EQ(in["employee_id"], "E007");
    EXPECT_EQ(in["user_email"], "lan@x.com");
    EXPECT_EQ(in["employee_name"], "Lan");
    EXPECT_EQ(in["status"], "Checked in");
    EXPECT_EQ(in["created_by"], "boss@x.com");
    // The first ten characters of the local time are the date, so a check-in belongs to the local
    // day.
    EXPECT_EQ(in["work_date"], now_local_text().substr(0, 10));
    expect_message([&] { hr_attendance_check_in_by_id(db_path_, rules_, "E007", ""); }, "This employee has already checked in today.");

    // Check-out completes the record that check-in made: same id, status from "Checked in" to
    // "Present". The creator stays as it was and only updated_by takes the new actor.
    Record out = hr_attendance_check_out_by_id(db_path_, rules_, "E007", "other@x.com");
    EXPECT_EQ(out["attendance_id"], in["attendance_id"]);
    EXPECT_EQ(out["status"], "Present");
    EXPECT_EQ(out["created_by"], "boss@x.com");
    EXPECT_EQ(out["updated_by"], "other@x.com");
    expect_message([&] { hr_attendance_check_out_by_id(db_path_, rules_, "E007", ""); }, "This employee has already checked out today.");
    // One record after two accepted and several refused calls, so no refusal wrote a row.
    EXPECT_EQ(list_hr_attendance_records(db_path_, rules_).size(), 1u);
}

TEST_P(HrStore, ADayEnteredByHandTakesTheCheckIn) {
    std::string today = now_local_text().substr(0, 10);
    create_hr_employee(db_path_, rules_, {{"employee_id", "E1"}});
    // This day has a record but no check-in time. The check-in must fill that record, keeping its
    // id and note, because a second record for the same employee and day is not allowed.
    create_hr_attendance_record(db_path_, rules_, {{"attendance_id", "hand"}, {"employee_id", "E1"}, {"work_date", today},
                                           {"note", "late bus"}});
    Record in = hr_attendance_check_in_by_id(db_path_, rules_, "E1", "");
    EXPECT_EQ(in["attendance_id"], "hand");
    EXPECT_EQ(in["note"], "late bus");
    EXPECT_EQ(in["status"], "Checked in");
}

// ---------------------------------------------------------------- one record at a time

template <class Call>
std::string refusal_of(Call&& call) {
    // Returns the message of whatever standard exception the call throws. Tests compare it with
    // the expected text, so a wrong message and a missing refusal both show up as a difference.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    // Reached only when the call went through; the empty text then fails the comparison with any
    // expected message.
    return "";
}

TEST_P(HrStore, EmployeesAreCreatedOnceEditedByFieldAndRenamedWithTheirAttendance) {
    Record lan = create_hr_employee(db_path_, rules_, {{"employee_id", " nv 7 "}, {"full_name", "Lan"}, {"phone", "1"}});
    EXPECT_EQ(lan["employee_id"], "NV007");
    // "NV7" is the same code as " nv 7 ", and a second create must refuse instead of overwriting;
    // Lan's name is checked below for that reason.
    EXPECT_EQ(refusal_of([&] { create_hr_employee(db_path_, rules_, {{"employee_id", "NV7"}, {"full_name", "Other"}}); }),
              HR_EMPLOYEE_EXISTS);
    EXPECT_THROW(create_hr_employee(db_path_, rules_, {{"employee_id", "NV7"}}), HrRecordExists);
    EXPECT_EQ(list_hr_employees(db_path_, rules_)[0]["full_name"], "Lan");

    // Two editors of different fields both keep their change; a stale base of one field is a conflict.
    RecordEdits phone;
    // A cell holds the path of the field, the value the editor started from, the value wanted and
    // the label. The edit compares the second with what is stored before it writes the third.
    phone.cells.push_back({Json::array({"phone"}), "1", "2", "Phone"});
    RecordEdits department;
    department.cells.push_back({Json::array({"department"}), "", "Cut", "Department"});
    edit_hr_employee(db_path_, rules_, "NV007", phone);
    // This edit was prepared without knowing of the phone change. It still goes through, because
    // only the base of its own field is compared, and the new phone must survive it.
    Record both = edit_hr_employee(db_path_, rules_, "nv7", department);
    EXPECT_EQ(both["phone"], "2");
    EXPECT_EQ(both["department"], "Cut");
    RecordEdits stale;
    // The base says "1", but the phone is "2" by now and "3" is wanted, so writing it would
    // silently undo the other editor's change.
    stale.cells.push_back({Json::array({"phone"}), "1", "3", "Phone"});
    try {
        edit_hr_employee(db_path_, rules_, "NV007", stale);
        ADD_FAILURE() << "a stale base went through";
    } catch (const RecordEditConflict& conflict) {
        // The exception carries both the conflicting cells and the whole stored record, so a
        // caller can show the current values without another read.
        ASSERT_EQ(conflict.conflicts().size(), 1u);
        EXPECT_EQ(conflict.conflicts()[0].stored, "2");
        EXPECT_EQ(conflict.stored()["phone"], "2");
    }
    RecordEdits code;
    // The code cannot be changed as an ordinary field, since the attendance records refer to it;
    // rename_hr_employee moves both together.
    code.cells.push_back({Json::array({"employee_id"}), "NV007", "NV008", "Employee ID"});
    EXPECT_THROW(edit_hr_employee(db_path_, rules_, "NV007", code), AppError);
    RecordEdits bad_grace;
    // The base 5 is the default grace and matches the stored value, so the refusal comes from the
    // range of 0 to 240 and not from a conflict.
    bad_grace.cells.push_back({Json::array({"grace_minutes"}), 5, 500, "Grace Minutes"});
    EXPECT_EQ(refusal_of([&] { edit_hr_employee(db_path_, rules_, "NV007", bad_grace); }), "Grace Minutes must be from 0 to 240.");
    EXPECT_THROW(edit_hr_employee(db_path_, rules_, "NV099", phone), HrRecordMissing);

    // Gives the rename below an attendance record to carry along.
    create_hr_attendance_record(db_path_, rules_, {{"employee_id", "NV007"}, {"work_date", "2024-03-05"}});
    create_hr_employee(db_path_, rules_, {{"employee_id", "NV9"}});
    // "nv 9" becomes NV009, which is taken. A rename onto an existing code is refused, so two
    // employees are never merged.
    EXPECT_THROW(rename_hr_employee(db_path_, rules_, "NV007", "nv 9"), HrRecordExists);
    // The employee keeps its other fields, its attendance now names NV008, and the old code finds
    // nothing.
    Record renamed = rename_hr_employee(db_path_, rules_, "NV007", "nv 8");
    EXPECT_EQ(renamed["employee_id"], "NV008");
    EXPECT_EQ(renamed["phone"], "2");
    auto days = list_hr_attendance_records(db_path_, rules_);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0]["employee_id"], "NV008");
    EXPECT_FALSE(find_hr_employee(db_path_, rules_, "NV007"));

    EXPECT_EQ(delete_hr_employee(db_path_, rules_, "NV008"), 1);
    // Deleting a code that is gone returns 0 and does not throw, unlike an edit of a missing
    // record.
    EXPECT_EQ(delete_hr_employee(db_path_, rules_, "NV008"), 0);
    EXPECT_EQ(list_hr_attendance_records(db_path_, rules_).size(), 1u);  // the attendance stays
}

TEST_P(HrStore, AttendanceIsOneRecordPerEmployeeAndDayWithCheckedFields) {
    // Without an attendance_id a 32-character one is made. A time alone is joined to the work
    // date, so "8:00" becomes "2024-03-05 08:00:00".
    Record day = create_hr_attendance_record(db_path_, rules_, {{"employee_id", "NV007"}, {"work_date", "2024-03-05"},
                                                        {"check_in_at", "8:00"}, {"check_out_at", "16:30"}});
    EXPECT_EQ(day["attendance_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(day["check_in_at"], "2024-03-05 08:00:00");
    // From 8:00 to 16:30 is 510 minutes, less 60 is 450. That counts as half a working day, while
    // the 480 reached further down counts as a whole one.
    EXPECT_EQ(day["worked_minutes"], 450);
    EXPECT_EQ(day["working_day"], 0.5);
    // The new row has no id of its own to clash with; it is refused because employee and work date
    // together must be unique, and "nv7" is NV007.
    EXPECT_EQ(refusal_of([&] { create_hr_attendance_record(db_path_, rules_, {{"employee_id", "nv7"}, {"work_date", "2024-03-05"}}); }),
              HR_ATTENDANCE_EXISTS);
    // Each row has one thing wrong and uses a free day or an impossible one, so the message can
    // only come from the field it names.
    struct Case {
        Record row;
        const char* message;
    } refusals[] = {
        {{{"employee_id", "NV007"}, {"work_date", "31-02-2024"}}, "Work Date must be a date such as 2024-02-28."},
        {{{"employee_id", "NV007"}, {"work_date", "2024-03-06"}, {"check_in_at", "25:00"}},
         "Check In Time must be a time such as 8:00 or a date and time."},
        {{{"employee_id", "NV007"}, {"work_date", "2024-03-06"}, {"shift_start", "25:00"}},
         "Shift Start must be a time such as 8:00 or a date and time."},
        {{{"employee_id", "NV007"}, {"work_date", "2024-03-06"}, {"check_in_at", "9:00"}, {"check_out_at", "8:00"}},
         "Check Out Time must not be before Check In Time."},
        {{{"employee_id", ""}, {"work_date", "2024-03-06"}}, "Employee ID is required."},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(refusal_of([&] { create_hr_attendance_record(db_path_, rules_, c.row); }), c.message) << c.row.dump();
    // Still only the first day, so a refused create leaves nothing behind.
    EXPECT_EQ(list_hr_attendance_records(db_path_, rules_).size(), 1u);

    const std::string id = day["attendance_id"];
    RecordEdits leave;
    // Moving the check-out by half an hour must bring the metrics along: 450 minutes become 480
    // and the half day a whole one.
    leave.cells.push_back({Json::array({"check_out_at"}), "2024-03-05 16:30:00", "2024-03-05 17:00:00", "Check Out Time"});
    Record edited = edit_hr_attendance_record(db_path_, rules_, id, leave);
    EXPECT_EQ(edited["worked_minutes"], 480);
    EXPECT_EQ(edited["working_day"], 1.0);
    // The base of 16:30 is out of date by now, but the wanted 17:00 is already stored, so
    // repeating a save is harmless.
    EXPECT_EQ(edit_hr_attendance_record(db_path_, rules_, id, leave)["worked_minutes"], 480);  // the same value again: no conflict
    RecordEdits stale;
    // Here the base is out of date and the wanted 17:30 differs from the stored 17:00, which makes
    // it a real conflict.
    stale.cells.push_back({Json::array({"check_out_at"}), "2024-03-05 16:30:00", "2024-03-05 17:30:00", "Check Out Time"});
    EXPECT_THROW(edit_hr_attendance_record(db_path_, rules_, id, stale), RecordEditConflict);
    Record other = create_hr_attendance_record(db_path_, rules_, {{"employee_id", "NV007"}, {"work_date", "2024-03-06"}});
    RecordEdits move;
    // The base is right, but NV007 already has a record on 2024-03-05. The rule of one record per
    // employee and day holds for edits too.
    move.cells.push_back({Json::array({"work_date"}), "2024-03-06", "2024-03-05", "Work Date"});
    EXPECT_THROW(edit_hr_attendance_record(db_path_, rules_, other["attendance_id"], move), HrRecordExists);
    EXPECT_EQ(delete_hr_attendance_record(db_path_, other["attendance_id"]), 1);
    EXPECT_THROW(edit_hr_attendance_record(db_path_, rules_, other["attendance_id"], move), HrRecordMissing);

    auto period = list_hr_attendance_period(db_path_, rules_, "2024-03-01", "2024-03-31");
    ASSERT_EQ(period.size(), 1u);
    EXPECT_TRUE(list_hr_attendance_period(db_path_, rules_, "2024-04-01", "2024-04-30").empty());
    // Empty bounds leave the period open, so only the employee filter decides. The filter accepts
    // a code as typed: "nv 7" finds NV007.
    EXPECT_TRUE(list_hr_attendance_period(db_path_, rules_, "", "", "NV008").empty());
    EXPECT_EQ(list_hr_attendance_period(db_path_, rules_, "", "", "nv 7").size(), 1u);
}

TEST_P(HrStore, FullShiftDaysKeepDaysWithTheirOwnCheckTimesUnlessConfirmed) {
    create_hr_employee(db_path_, rules_, {{"employee_id", "NV007"}, {"full_name", "Lan"}, {"shift_start", "7:30"}});
    // A day with a record but without check times may be filled; its id must survive.
    Record absent = create_hr_attendance_record(
        db_path_, rules_, {{"employee_id", "NV007"}, {"work_date", "2024-03-04"}, {"status", "Absent"},
                   {"created_at", "2024-03-01 07:00:00"}});
    // A day with its own check times, which the run may replace only when the date is confirmed.
    Record real = create_hr_attendance_record(db_path_, rules_, {{"employee_id", "NV007"}, {"work_date", "2024-03-05"},
                                                         {"check_in_at", "7:41"}, {"check_out_at", "17:02"}});
    // The second list holds the confirmed dates and is empty here, so 2024-03-05 is returned in
    // kept. The other two are saved in date order although they were given out of order.
    auto outcome = set_hr_full_shift_days(db_path_, rules_, "nv7", {"2024-03-06", "2024-03-04", "2024-03-05"}, {},
                                          "boss@x.com", "planned");
    ASSERT_EQ(outcome.saved.size(), 2u);
    ASSERT_EQ(outcome.kept.size(), 1u);
    EXPECT_EQ(outcome.kept[0]["work_date"], "2024-03-05");
    EXPECT_EQ(outcome.saved[0]["work_date"], "2024-03-04");
    EXPECT_EQ(outcome.saved[0]["attendance_id"], absent["attendance_id"]);
    EXPECT_EQ(outcome.saved[0]["status"], "Present");
    // The time is the employee's own shift start of 7:30, not the default 08:00.
    EXPECT_EQ(outcome.saved[0]["check_in_at"], "2024-03-04 07:30:00");
    EXPECT_EQ(outcome.saved[1]["employee_name"], "Lan");
    // The same date as both bounds finds that day, so a period includes its first and last day.
    // The stored check-in shows that the kept day was not touched.
    auto stored = list_hr_attendance_period(db_path_, rules_, "2024-03-05", "2024-03-05");
    EXPECT_EQ(stored[0]["check_in_at"], "2024-03-05 07:41:00");
    // A second run over planned days changes nothing that was real, and asks nothing.
    auto again = set_hr_full_shift_days(db_path_, rules_, "NV007", {"2024-03-04"}, {}, "boss@x.com", "planned");
    EXPECT_TRUE(again.kept.empty());
    // With its date in the second list the real day is overwritten in place: same id, 07:41
    // replaced by 07:30.
    auto confirmed = set_hr_full_shift_days(db_path_, rules_, "NV007", {"2024-03-05"}, {"2024-03-05"}, "boss@x.com", "planned");
    ASSERT_EQ(confirmed.saved.size(), 1u);
    EXPECT_EQ(confirmed.saved[0]["attendance_id"], real["attendance_id"]);
    EXPECT_EQ(confirmed.saved[0]["check_in_at"], "2024-03-05 07:30:00");
    EXPECT_THROW(set_hr_full_shift_days(db_path_, rules_, "NV099", {"2024-03-05"}, {}, "", ""), HrRecordMissing);
    EXPECT_EQ(refusal_of([&] { set_hr_full_shift_days(db_path_, rules_, "NV007", {"2024-02-30"}, {}, "", ""); }),
              "Work Date must be a date such as 2024-02-28.");
}

TEST_P(HrStore, CheckInByCodeTakesTheStoredShiftAndAsksTheCheck) {
    // 23:59 differs from the default of 08:00, so finding it on the attendance record proves that
    // it was copied from the employee.
    create_hr_employee(db_path_, rules_, {{"employee_id", "NV007"}, {"full_name", "Lan"}, {"shift_start", "23:59"},
                                  {"user_email", "lan@x.com"}});
    EXPECT_THROW(hr_attendance_check_in_by_id(db_path_, rules_, "NV099", "boss@x.com"), HrRecordMissing);
    // The optional callback can veto the check-in. Its exception reaches the caller unchanged, and
    // the list below must be empty, so a veto leaves no record.
    EXPECT_EQ(refusal_of([&] {
                  hr_attendance_check_in_by_id(db_path_, rules_, "NV007", "boss@x.com",
                                               [](const Record&) { throw AppError("refused"); });
              }),
              "refused");
    EXPECT_TRUE(list_hr_attendance_records(db_path_, rules_).empty());
    std::string seen;
    // The callback gets the stored employee, found through "nv 7", so it can judge by the account
    // linked to that employee.
    Record in = hr_attendance_check_in_by_id(db_path_, rules_, "nv 7", "Boss@X.com",
                                             [&](const Record& employee) { seen = employee["user_email"]; });
    EXPECT_EQ(seen, "lan@x.com");
    EXPECT_EQ(in["shift_start"], "23:59");
    EXPECT_EQ(in["employee_name"], "Lan");
    EXPECT_EQ(in["updated_by"], "boss@x.com");
    EXPECT_EQ(refusal_of([&] { hr_attendance_check_in_by_id(db_path_, rules_, "NV007", ""); }),
              "This employee has already checked in today.");
    Record out = hr_attendance_check_out_by_id(db_path_, rules_, "NV007", "");
    EXPECT_EQ(out["status"], "Present");
}

TEST_P(HrStore, OlderSettingsMoveIntoTheTablesOnce) {
    // The tables already hold an employee and a day that the settings describe differently; what
    // is in the tables must win.
    create_hr_employee(db_path_, rules_, {{"employee_id", "NV001"}, {"full_name", "Stored"}, {"user_email", "a@x.com"}});
    create_hr_attendance_record(db_path_, rules_, {{"attendance_id", "kept"}, {"employee_id", "NV001"}, {"work_date", "2024-03-05"}});
    with_transaction(db_path_, [](Connection& conn) {
        // Three cases: a code already in the table is skipped, a new one is added even with an
        // unusable grace and an email someone else holds, and an entry that is no record is passed
        // over.
        set_app_setting(conn, "hr_employees",
                        Json::array({{{"employee_id", "NV001"}, {"full_name", "Setting copy"}},
                                     {{"employee_id", "nv 2"}, {"full_name", "Only here"}, {"user_email", "a@x.com"},
                                      {"grace_minutes", "lots"}},
                                     "not a record"}));
        // "other" has a new id but the employee and day of "kept", so it is dropped. "new" is
        // added, and its unusable worked_minutes is computed again as 480.
        set_app_setting(conn, "hr_attendance_records",
                        Json::array({{{"attendance_id", "other"}, {"employee_id", "NV001"}, {"work_date", "2024-03-05"}},
                                     {{"attendance_id", "new"}, {"employee_id", "NV002"}, {"work_date", "2024-03-05"},
                                      {"check_in_at", "2024-03-05 08:00:00"}, {"check_out_at", "2024-03-05 17:00:00"},
                                      {"worked_minutes", "many"}}}));
        // The lambda captures nothing, so the rules are fetched here instead of through rules_.
        // The move runs on the same connection, in the transaction that wrote the settings.
        move_hr_settings_into_tables(conn, hr::hr_record_rules());
    });
    auto employees = list_hr_employees(db_path_, rules_);
    ASSERT_EQ(employees.size(), 2u);
    EXPECT_EQ(employees[0]["full_name"], "Only here");
    EXPECT_EQ(employees[0]["user_email"], "");  // the account stays with the stored employee
    EXPECT_EQ(employees[1]["full_name"], "Stored");
    auto days = list_hr_attendance_records(db_path_, rules_);
    ASSERT_EQ(days.size(), 2u);
    // Both days have the same date, so NV002 comes before NV001.
    EXPECT_EQ(days[0]["attendance_id"], "new");
    EXPECT_EQ(days[0]["worked_minutes"], 480);
    EXPECT_EQ(days[1]["attendance_id"], "kept");
    // The settings are gone after the move, so a later run has nothing left to bring in.
    EXPECT_TRUE(get_app_setting(db_path_, "hr_employees").is_null());
    EXPECT_TRUE(get_app_setting(db_path_, "hr_attendance_records").is_null());
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(HrStore);
