#pragma once
// What an employee and an attendance record hold: normalisation, the field
// rules with their labels and problem texts, the attendance metrics, and the
// rules the store's HR transactions run (hr_record_rules).
#include "core/record.h"
#include "store/hr.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::hr {

inline constexpr std::array<const char*, 19> HR_EMPLOYEE_KEYS = {
    "employee_id", "user_email", "full_name", "display_name", "department", "position", "phone",
    "email", "join_date", "shift_name", "shift_start", "shift_end", "break_time_out", "break_time_in",
    "grace_minutes", "is_active", "note", "created_at", "updated_at"};

inline constexpr std::array<const char*, 28> HR_ATTENDANCE_KEYS = {
    "attendance_id", "employee_id", "user_email", "employee_name", "department", "position", "work_date",
    "check_in_at", "check_out_at", "shift_name", "shift_start", "shift_end", "break_time_out",
    "break_time_in", "break_out_at", "break_in_at", "grace_minutes", "late_minutes", "early_leave_minutes",
    "worked_minutes", "working_day", "status", "note", "manual_adjusted", "created_by", "updated_by",
    "created_at", "updated_at"};

// Upper case without blanks, the final number padded to three digits
// ("emp 7" -> "EMP007"); "001" is appended when the id ends in no digit.
std::string normalize_hr_employee_id(const Json& value);

Record default_hr_employee_payload();
Record default_hr_attendance_record_payload();

// One record. A minute count, grace or working day that is not a number
// fails with an AppError naming the field.
Record normalize_hr_employee(const Json& value);
Record normalize_hr_attendance_record(const Json& value);

// Lists: items that are not maps, without an id or with a repeated id are
// dropped. Employees sorted by name then id; attendance newest day first.
std::vector<Record> normalize_hr_employee_rows(const Json& payload);
std::vector<Record> normalize_hr_attendance_rows(const Json& payload);
// Employees in the order lists show them (name, then id), each id once.
std::vector<Record> sort_hr_employees(std::vector<Record> employees);
// Attendance in the order lists show it (newest day first), each id once.
std::vector<Record> sort_hr_attendance_records(std::vector<Record> records);

// The times an attendance record's metrics come from, in seconds on one
// scale; nothing where a time is missing or unreadable.
struct HrAttendanceTimes {
    std::optional<long long> shift_start, shift_end, break_start, break_end;
    std::optional<long long> check_in, check_out, break_out, break_in;
};

// The one rule of the metrics: late, early-leave and worked minutes, working
// day and status from the times. The server and the client read the times in
// different forms, and both come here.
void apply_hr_attendance_times(Record& record, const HrAttendanceTimes& times);

// The metrics from the record's times in the forms the store keeps
// ("YYYY-MM-DD HH:MM:SS", shift times "H:MM").
void apply_hr_attendance_metrics(Record& record);

// What is wrong with one field of a record about to be stored: its key and
// the kind ("date", "time", "order" for a time before `other`, "grace").
struct HrFieldProblem {
    std::string field;
    std::string kind;
    std::string other{};
};
// The English label of a field ("Work Date") and the text of a problem
// ("Work Date must be a date such as 2024-02-28.").
std::string hr_field_label(std::string_view field);
std::string hr_field_problem_text(const HrFieldProblem& problem);
// Dates "YYYY-MM-DD" (a real day), shift times "H:MM", grace 0 to 240.
std::optional<HrFieldProblem> hr_employee_field_problem(const Record& employee);
// Work date required; check and break times "H:MM" on the work date or a
// date-time; check-out not before check-in, break-in not before break-out.
std::optional<HrFieldProblem> hr_attendance_field_problem(const Record& record);
// The record's check and break times in the stored form "YYYY-MM-DD HH:MM:SS"
// (a time alone is placed on the work date); call after the problem check.
void complete_hr_attendance_times(Record& record);

// The one day of an employee's full shift: the day's check and break times
// are the planned ones.
bool is_hr_full_shift_day(const Record& record);
// The record of a planned full shift on its work date: check-in, check-out and
// the break at the record's shift times, status "Present".
void set_hr_full_shift_times(Record& record);

// A record about to be stored: normalised, with an employee code, and its
// fields checked (AppError with the problem's text); attendance also with
// its times in the stored form and its metrics.
Record checked_hr_employee(const Json& row);
Record checked_hr_attendance(const Json& row);

// The rules above as the store's HR transactions take them.
const store::HrRecordRules& hr_record_rules();

}  // namespace moravel::hr
