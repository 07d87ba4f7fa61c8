#pragma once
// Employees and their daily attendance: the rows of the two tables. What a
// record holds and which values it accepts are the HR rules of the caller
// (src/domain/hr), handed in as functions; the store reads and writes rows.
#include "core/errors.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

// The day a write changes and who changes it: a check-in, a check-out or a
// planned full shift.
struct HrDayChange {
    std::string date;   // "YYYY-MM-DD"
    std::string actor;  // the e-mail, lower case
    std::string now;    // local time "YYYY-MM-DD HH:MM:SS"
    std::string note{};
    bool replace = false;  // a full shift may replace the day's own check times
};

// The HR record rules that the store's transactions run.
struct HrRecordRules {
    // An employee code in its stored form.
    std::function<std::string(const Json& value)> employee_id;
    // A stored document as a record; AppError for one that cannot be read.
    std::function<Record(const Json& document)> employee;
    std::function<Record(const Json& document)> attendance;
    // A list in the order it is shown, each id once.
    std::function<std::vector<Record>(std::vector<Record>)> sort_employees;
    std::function<std::vector<Record>(std::vector<Record>)> sort_attendance;
    // A record about to be stored, normalised and checked (AppError with the
    // text for the user); attendance with its stored times and metrics.
    std::function<Record(const Json& row)> checked_employee;
    std::function<Record(const Json& row)> checked_attendance;
    // A date of a full-shift command as a work date; AppError when it is not one.
    std::function<std::string(const std::string& text)> work_date;
    // The day's record of the employee after the change, given the stored one
    // (none when the day has no record). A full shift gives nothing for a day
    // it leaves as it is.
    std::function<std::optional<Record>(const Record& employee, const std::optional<Record>& stored,
                                        const HrDayChange& change)>
        full_shift_day;
    std::function<Record(const Record& employee, const std::optional<Record>& stored, const HrDayChange& change)>
        checked_in;
    std::function<Record(const Record& employee, const std::optional<Record>& stored, const HrDayChange& change)>
        checked_out;
    // A row of the older settings as a record to store; nothing for one that
    // cannot be read.
    std::function<std::optional<Record>(const Json& row)> settings_employee;
    std::function<std::optional<Record>(const Json& row)> settings_attendance;
};

std::vector<Record> list_hr_employees(const std::filesystem::path& db_path, const HrRecordRules& rules);
// One page of the employees by employee id, after the id `after` (null: the
// first page); see read_row_page for the bounds.
RecordPage list_hr_employees_page(const std::filesystem::path& db_path, const HrRecordRules& rules, const Json& after,
                                  std::size_t byte_cap, std::size_t max_rows);
std::vector<Record> list_hr_attendance_records(const std::filesystem::path& db_path, const HrRecordRules& rules);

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

Record create_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules, const Json& row);
// Cells of one employee's fields (path [key]) with their bases; a conflict
// throws RecordEditConflict, a missing employee HrRecordMissing. The code
// changes only through rename_hr_employee.
Record edit_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                        const std::string& employee_id, const RecordEdits& edits);
// The employee's attendance records follow the new code.
Record rename_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                          const std::string& employee_id, const std::string& new_employee_id);
// The attendance records stay. Returns the number of rows deleted.
int delete_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                       const std::string& employee_id);
std::optional<Record> find_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                       const std::string& employee_id);

// A new record (a new id when it has none); HrRecordExists for a taken day.
Record create_hr_attendance_record(const std::filesystem::path& db_path, const HrRecordRules& rules, const Json& row);
Record edit_hr_attendance_record(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                 const std::string& attendance_id, const RecordEdits& edits);
int delete_hr_attendance_record(const std::filesystem::path& db_path, const std::string& attendance_id);

// The attendance of one period (work dates from `from` to `to`, both
// included; an empty bound is open), of one employee when one is named.
std::vector<Record> list_hr_attendance_period(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                              const std::string& from, const std::string& to,
                                              const std::string& employee_id = {});
// One page of that period's records by attendance id, after `after`.
RecordPage list_hr_attendance_period_page(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                          const std::string& from, const std::string& to,
                                          const std::string& employee_id, const Json& after, std::size_t byte_cap,
                                          std::size_t max_rows);

struct HrFullShiftOutcome {
    std::vector<Record> saved;
    // Days whose stored check times are not the planned shift, left as they
    // are because they were not among the days to replace.
    std::vector<Record> kept;
};
// Gives one employee a full shift on each date, in one transaction. A day
// that already has other check times is replaced only when it is among
// `replace_dates`.
HrFullShiftOutcome set_hr_full_shift_days(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                          const std::string& employee_id, const std::vector<std::string>& dates,
                                          const std::vector<std::string>& replace_dates, std::string_view actor_email,
                                          const std::string& note);

// Check-in and check-out of a stored employee; `allowed` is asked with the
// employee inside the transaction and throws to refuse.
using HrEmployeeCheck = std::function<void(const Record& employee)>;
Record hr_attendance_check_in_by_id(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                    const std::string& employee_id, std::string_view actor_email,
                                    const HrEmployeeCheck& allowed = {});
Record hr_attendance_check_out_by_id(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                     const std::string& employee_id, std::string_view actor_email,
                                     const HrEmployeeCheck& allowed = {});

// Moves the older settings "hr_employees" and "hr_attendance_records" into
// the tables (a stored row wins) and removes them.
void move_hr_settings_into_tables(Connection& conn, const HrRecordRules& rules);

}  // namespace moravel::store
