#pragma once
// Employees and attendance through the server or the local store, with the
// fallbacks for a server that lacks an endpoint, check-in and check-out, and
// the HR debug log.
#include "core/record.h"
#include "data/context.h"
#include "data/list_source.h"

#include <optional>
#include <string>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

using HrListRead = ListRead;

void append_hr_debug_log(const std::string& event, const Record& fields);

Record default_hr_employee_record();
Record default_hr_attendance_record();
RecordList normalize_hr_employee_records(const Json& payload);
// Later lists win field by field; blank texts never replace a value.
RecordList merge_hr_employee_record_sources(const std::vector<Json>& sources);
// Seconds of a local date-time on a common scale, or nothing. A bare time
// ("8:05", "08:05:30") is read on `work_date` when one is given.
std::optional<long long> parse_hr_datetime_value(const Json& value, const std::string& work_date = "");
std::optional<long long> build_hr_shift_datetime(const std::string& work_date, const std::string& shift_time);
// The store's metrics rule (store::apply_hr_attendance_times) on a copy, with
// the times read in the forms above and the usual shift for a missing shift key.
Record calculate_hr_attendance_metrics(const Json& row);
RecordList normalize_hr_attendance_records(const Json& payload);

HrListRead load_hr_employees_from_source(const DataContext& ctx);
RecordList save_hr_employees_to_source(const DataContext& ctx, const HrListRead& rows);
Record save_hr_employee_to_source(const DataContext& ctx, const Json& row);

HrListRead load_hr_attendance_records_from_source(const DataContext& ctx);
RecordList save_hr_attendance_records_to_source(const DataContext& ctx, const HrListRead& rows);
Record save_hr_attendance_record_to_source(const DataContext& ctx, const Json& row);

Record hr_attendance_check_in_to_source(const DataContext& ctx, const Json& employee, const std::string& actor_email);
Record hr_attendance_check_out_to_source(const DataContext& ctx, const Json& employee, const std::string& actor_email);

}  // namespace moravel::data
