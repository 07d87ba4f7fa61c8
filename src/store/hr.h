#pragma once
// Employees and their daily attendance.
#include "core/record.h"
#include "store/connection.h"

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
std::vector<Record> save_hr_employees(const std::filesystem::path& db_path, const Json& rows,
                                      const RemovalCheck& removal_check = {});
std::optional<Record> save_hr_employee(const std::filesystem::path& db_path, const Json& row);

// Asked inside a save's transaction for every attendance record the save
// would create or change (not for one it leaves as stored), with the stored
// record (null when new); throwing refuses the save, which rolls back.
using AttendanceWriteCheck = std::function<void(Connection& conn, const Record* stored, const Record& incoming)>;

std::vector<Record> list_hr_attendance_records(const std::filesystem::path& db_path);
// With a write check, a listed record whose content equals the stored one is
// kept as stored.
std::vector<Record> save_hr_attendance_records(const std::filesystem::path& db_path, const Json& rows,
                                               const RemovalCheck& removal_check = {},
                                               const AttendanceWriteCheck& write_check = {});
std::optional<Record> save_hr_attendance_record(const std::filesystem::path& db_path, const Json& row,
                                                const AttendanceWriteCheck& write_check = {});

Record hr_attendance_check_in(const std::filesystem::path& db_path, const Json& employee_row,
                              std::string_view actor_email = {});
Record hr_attendance_check_out(const std::filesystem::path& db_path, const Json& employee_row,
                               std::string_view actor_email = {});

}  // namespace moravel::store
