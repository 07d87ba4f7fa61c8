#pragma once
// BOM items, samples and human resources records.
#include "core/record_edits.h"
#include "net/operations_common.h"

#include <string_view>

namespace moravel::net {

// Every item, page by page; each with room for `row_room` keys its reader adds.
RecordList fetch_bom_items(const ServerSettings& settings, std::size_t row_room = 0);
Record save_bom_item(const ServerSettings& settings, const Record& row);
Record delete_bom_item(const ServerSettings& settings, std::string_view item_id);
RecordList fetch_sample_records(const ServerSettings& settings);
RecordList save_sample_records(const ServerSettings& settings, const RecordList& rows);
Record save_sample_record(const ServerSettings& settings, const Record& row);
Record delete_sample_record(const ServerSettings& settings, std::string_view record_id);
// Human resources, one record per call; a refused merge is an ApiStatusError
// with the conflicting fields.
RecordList fetch_hr_employees(const ServerSettings& settings);
Record create_hr_employee(const ServerSettings& settings, const Record& row);
Record edit_hr_employee(const ServerSettings& settings, std::string_view employee_id, const RecordEdits& edits);
Record rename_hr_employee(const ServerSettings& settings, std::string_view employee_id, std::string_view new_employee_id);
Record delete_hr_employee(const ServerSettings& settings, std::string_view employee_id);
// E-mail and display name of each account.
RecordList fetch_hr_account_choices(const ServerSettings& settings);
// Work dates from `from` to `to` (empty: open), of one employee when named.
RecordList fetch_hr_attendance_records(const ServerSettings& settings, std::string_view from = {},
                                       std::string_view to = {}, std::string_view employee_id = {});
Record create_hr_attendance_record(const ServerSettings& settings, const Record& row);
Record edit_hr_attendance_record(const ServerSettings& settings, std::string_view attendance_id, const RecordEdits& edits);
Record delete_hr_attendance_record(const ServerSettings& settings, std::string_view attendance_id);
// The reply: "items" the stored days, "kept" the days left with their own check times.
Record set_hr_full_shift_days(const ServerSettings& settings, std::string_view employee_id,
                              const std::vector<std::string>& dates, const std::vector<std::string>& replace_dates,
                              std::string_view note);
Record hr_attendance_check_in(const ServerSettings& settings, std::string_view employee_id);
Record hr_attendance_check_out(const ServerSettings& settings, std::string_view employee_id);

}  // namespace moravel::net
