#pragma once
// Employees and their daily attendance.
#include "core/errors.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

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

// The times an attendance record's metrics come from, in seconds on one
// scale; nothing where a time is missing or unreadable.
struct HrAttendanceTimes {
    std::optional<long long> shift_start, shift_end, break_start, break_end;
    std::optional<long long> check_in, check_out, break_out, break_in;
};

// The one rule of the metrics: late, early-leave and worked minutes, working
// day and status from the times. The store and the client read the times in
// different forms, and both come here.
void apply_hr_attendance_times(Record& record, const HrAttendanceTimes& times);

// The metrics from the record's times in the forms the store keeps
// ("YYYY-MM-DD HH:MM:SS", shift times "H:MM").
void apply_hr_attendance_metrics(Record& record);

std::vector<Record> list_hr_employees(const std::filesystem::path& db_path);
// One page of the employees by employee id, after the id `after` (null: the
// first page); see read_row_page for the bounds.
RecordPage list_hr_employees_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                  std::size_t max_rows);
// Employees in the order lists show them (name, then id), each id once.
std::vector<Record> sort_hr_employees(std::vector<Record> employees);
std::vector<Record> list_hr_attendance_records(const std::filesystem::path& db_path);

// ---------------------------------------------------------------- one entry at a time

// A second employee of one code, or a second attendance record of one
// employee and day: the server answers 409 with the text.
class HrRecordExists : public AppError {
public:
    using AppError::AppError;
};
// The employee or attendance record named by a change is not stored (any more).
class HrRecordMissing : public AppError {
public:
    using AppError::AppError;
};

inline constexpr const char* HR_EMPLOYEE_EXISTS = "This Employee ID already exists.";
inline constexpr const char* HR_ATTENDANCE_EXISTS = "Attendance for this employee and work date already exists.";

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

Record create_hr_employee(const std::filesystem::path& db_path, const Json& row);
// Cells of one employee's fields (path [key]) with their bases; a conflict
// throws RecordEditConflict, a missing employee HrRecordMissing. The code
// changes only through rename_hr_employee.
Record edit_hr_employee(const std::filesystem::path& db_path, const std::string& employee_id, const RecordEdits& edits);
// The employee's attendance records follow the new code.
Record rename_hr_employee(const std::filesystem::path& db_path, const std::string& employee_id,
                          const std::string& new_employee_id);
// The attendance records stay. Returns the number of rows deleted.
int delete_hr_employee(const std::filesystem::path& db_path, const std::string& employee_id);
std::optional<Record> find_hr_employee(const std::filesystem::path& db_path, const std::string& employee_id);

// A new record (a new id when it has none); HrRecordExists for a taken day.
Record create_hr_attendance_record(const std::filesystem::path& db_path, const Json& row);
Record edit_hr_attendance_record(const std::filesystem::path& db_path, const std::string& attendance_id,
                                 const RecordEdits& edits);
int delete_hr_attendance_record(const std::filesystem::path& db_path, const std::string& attendance_id);

// The attendance of one period (work dates from `from` to `to`, both
// included; an empty bound is open), of one employee when one is named.
std::vector<Record> list_hr_attendance_period(const std::filesystem::path& db_path, const std::string& from,
                                              const std::string& to, const std::string& employee_id = {});
// One page of that period's records by attendance id, after `after`.
RecordPage list_hr_attendance_period_page(const std::filesystem::path& db_path, const std::string& from,
                                          const std::string& to, const std::string& employee_id, const Json& after,
                                          std::size_t byte_cap, std::size_t max_rows);
// Attendance in the order lists show it (newest day first), each id once.
std::vector<Record> sort_hr_attendance_records(std::vector<Record> records);

struct HrFullShiftOutcome {
    std::vector<Record> saved;
    // Days whose stored check times are not the planned shift, left as they
    // are because they were not among the days to replace.
    std::vector<Record> kept;
};
// Gives one employee a full shift on each date, in one transaction. A day
// that already has other check times is replaced only when it is among
// `replace_dates`.
HrFullShiftOutcome set_hr_full_shift_days(const std::filesystem::path& db_path, const std::string& employee_id,
                                          const std::vector<std::string>& dates,
                                          const std::vector<std::string>& replace_dates, std::string_view actor_email,
                                          const std::string& note);

// Check-in and check-out of a stored employee; `allowed` is asked with the
// employee inside the transaction and throws to refuse.
using HrEmployeeCheck = std::function<void(const Record& employee)>;
Record hr_attendance_check_in_by_id(const std::filesystem::path& db_path, const std::string& employee_id,
                                    std::string_view actor_email, const HrEmployeeCheck& allowed = {});
Record hr_attendance_check_out_by_id(const std::filesystem::path& db_path, const std::string& employee_id,
                                     std::string_view actor_email, const HrEmployeeCheck& allowed = {});

// Moves the older settings "hr_employees" and "hr_attendance_records" into
// the tables (a stored row wins) and removes them.
void move_hr_settings_into_tables(Connection& conn);

}  // namespace moravel::store
