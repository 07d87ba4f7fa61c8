#pragma once
// Employees and attendance through the server (the local server in local
// mode): one record per call, each change
// with the values it started from, and the HR debug log.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"

#include <optional>
#include <string>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

// One line of hr_debug.log: the event and its fields. Callers give codes,
// flags, counts and failure texts only, never names or e-mail addresses.
void append_hr_debug_log(const std::string& event, const Record& fields);

Record default_hr_employee_record();
Record default_hr_attendance_record();
RecordList normalize_hr_employee_records(const Json& payload);
// Seconds of a local date-time on a common scale, or nothing. A bare time
// ("8:05", "08:05:30") is read on `work_date` when one is given.
std::optional<long long> parse_hr_datetime_value(const Json& value, const std::string& work_date = "");
std::optional<long long> build_hr_shift_datetime(const std::string& work_date, const std::string& shift_time);
// The metrics rule (hr::apply_hr_attendance_times) on a copy, with
// the times read in the forms above and the usual shift for a missing shift key.
Record calculate_hr_attendance_metrics(const Json& row);
RecordList normalize_hr_attendance_records(const Json& payload);

RecordList load_hr_employees_from_source(const DataContext& ctx);
// Fails with "This Employee ID already exists." for a taken code.
Record create_hr_employee_in_source(const DataContext& ctx, const Json& row);
// A refused merge fails with the conflicting fields (net::edit_conflicts_of).
Record edit_hr_employee_in_source(const DataContext& ctx, const std::string& employee_id, const RecordEdits& edits);
Record rename_hr_employee_in_source(const DataContext& ctx, const std::string& employee_id,
                                    const std::string& new_employee_id);
void delete_hr_employee_from_source(const DataContext& ctx, const std::string& employee_id);
// The accounts an employee may be linked to: "email" and "display_name".
RecordList load_hr_account_choices(const DataContext& ctx);

// Work dates from `from` to `to`, both included (empty: open), of one
// employee when one is named; newest first, with metrics.
RecordList load_hr_attendance_period_from_source(const DataContext& ctx, const std::string& from,
                                                 const std::string& to, const std::string& employee_id = {});
Record create_hr_attendance_in_source(const DataContext& ctx, const Json& row);
Record edit_hr_attendance_in_source(const DataContext& ctx, const std::string& attendance_id, const RecordEdits& edits);
void delete_hr_attendance_from_source(const DataContext& ctx, const std::string& attendance_id);

struct HrFullShiftResult {
    RecordList saved;
    RecordList kept;  // days with check times of their own, left as they were
};
HrFullShiftResult set_hr_full_shift_days_in_source(const DataContext& ctx, const std::string& employee_id,
                                                   const std::vector<std::string>& dates,
                                                   const std::vector<std::string>& replace_dates,
                                                   const std::string& note, const std::string& actor_email);

// Today's record of the employee after the check-in or check-out. The server
// acts for the signed-in account (`actor_email` is no longer sent).
Record hr_attendance_check_in_to_source(const DataContext& ctx, const std::string& employee_id,
                                        const std::string& actor_email);
Record hr_attendance_check_out_to_source(const DataContext& ctx, const std::string& employee_id,
                                         const std::string& actor_email);

}  // namespace moravel::data
