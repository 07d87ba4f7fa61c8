#pragma once
// BOM items, samples and human resources records.
#include "net/operations_common.h"

#include <string_view>

namespace moravel::net {

RecordList fetch_bom_items(const ServerSettings& settings);
Record save_bom_item(const ServerSettings& settings, const Record& row);
Record delete_bom_item(const ServerSettings& settings, std::string_view item_id);
RecordList fetch_sample_records(const ServerSettings& settings);
RecordList save_sample_records(const ServerSettings& settings, const RecordList& rows);
Record save_sample_record(const ServerSettings& settings, const Record& row);
Record delete_sample_record(const ServerSettings& settings, std::string_view record_id);
RecordList fetch_hr_employees(const ServerSettings& settings);
RecordList save_hr_employees(const ServerSettings& settings, const RecordList& rows);
Record save_hr_employee(const ServerSettings& settings, const Record& row);
RecordList fetch_hr_attendance_records(const ServerSettings& settings);
RecordList save_hr_attendance_records(const ServerSettings& settings, const RecordList& rows);
Record save_hr_attendance_record(const ServerSettings& settings, const Record& row);
Record hr_attendance_check_in(const ServerSettings& settings, const Record& employee, std::string_view actor_email);
Record hr_attendance_check_out(const ServerSettings& settings, const Record& employee, std::string_view actor_email);

}  // namespace moravel::net
