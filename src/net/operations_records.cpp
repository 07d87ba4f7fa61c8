#include "net/operations_records.h"

#include "core/text.h"

namespace moravel::net {

using namespace operation_detail;

RecordList fetch_bom_items(const ServerSettings& settings) {
    RecordList items = get_all_pages(settings, "/api/bom/items");
    sort_rows_by_fields(items, {"updated_at", "created_at", "+item_code"});
    return items;
}

Record save_bom_item(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/bom/item", body({{"item", object_or_empty(row)}})));
}

Record delete_bom_item(const ServerSettings& settings, std::string_view item_id) {
    return post(settings, "/api/bom/item/delete", body({{"item_id", trim(item_id)}}));
}

RecordList fetch_sample_records(const ServerSettings& settings) {
    RecordList records = get_all_pages(settings, "/api/samples/records");
    sort_rows_by_fields(records, {"created_at", "request_number", "record_id"});
    return records;
}

RecordList save_sample_records(const ServerSettings& settings, const RecordList& rows) {
    Record first = post(settings, "/api/samples/records", body({{"items", rows_json(rows)}}));
    RecordList records = with_following_pages(settings, "/api/samples/records", first);
    sort_rows_by_fields(records, {"created_at", "request_number", "record_id"});
    return records;
}

Record save_sample_record(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/samples/record", body({{"item", object_or_empty(row)}})));
}

Record delete_sample_record(const ServerSettings& settings, std::string_view record_id) {
    return post(settings, "/api/samples/record/delete", body({{"record_id", trim(record_id)}}));
}

RecordList fetch_hr_employees(const ServerSettings& settings) { return get_all_pages(settings, "/api/hr/employees"); }

Record create_hr_employee(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/hr/employee/create", body({{"item", object_or_empty(row)}})));
}

Record edit_hr_employee(const ServerSettings& settings, std::string_view employee_id, const RecordEdits& edits) {
    return reply_item(post(settings, "/api/hr/employee/edit",
                           body({{"employee_id", trim(employee_id)}, {"cells", record_cell_edits_json(edits)["cells"]}})));
}

Record rename_hr_employee(const ServerSettings& settings, std::string_view employee_id, std::string_view new_employee_id) {
    return reply_item(post(settings, "/api/hr/employee/rename",
                           body({{"employee_id", trim(employee_id)}, {"new_employee_id", trim(new_employee_id)}})));
}

Record delete_hr_employee(const ServerSettings& settings, std::string_view employee_id) {
    return post(settings, "/api/hr/employee/delete", body({{"employee_id", trim(employee_id)}}));
}

RecordList fetch_hr_account_choices(const ServerSettings& settings) {
    return reply_items(get(settings, "/api/hr/account-choices"));
}

RecordList fetch_hr_attendance_records(const ServerSettings& settings, std::string_view from, std::string_view to,
                                       std::string_view employee_id) {
    FormFields fields;
    if (!trim(from).empty()) fields.emplace_back("from", trim(from));
    if (!trim(to).empty()) fields.emplace_back("to", trim(to));
    if (!trim(employee_id).empty()) fields.emplace_back("employee_id", trim(employee_id));
    return get_all_pages(settings, "/api/hr/attendance-records", std::move(fields));
}

Record create_hr_attendance_record(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/hr/attendance/create", body({{"item", object_or_empty(row)}})));
}

Record edit_hr_attendance_record(const ServerSettings& settings, std::string_view attendance_id, const RecordEdits& edits) {
    return reply_item(post(settings, "/api/hr/attendance/edit",
                           body({{"attendance_id", trim(attendance_id)}, {"cells", record_cell_edits_json(edits)["cells"]}})));
}

Record delete_hr_attendance_record(const ServerSettings& settings, std::string_view attendance_id) {
    return post(settings, "/api/hr/attendance/delete", body({{"attendance_id", trim(attendance_id)}}));
}

Record set_hr_full_shift_days(const ServerSettings& settings, std::string_view employee_id,
                              const std::vector<std::string>& dates, const std::vector<std::string>& replace_dates,
                              std::string_view note) {
    return post(settings, "/api/hr/attendance/full-shift",
                body({{"employee_id", trim(employee_id)}, {"dates", dates}, {"replace_dates", replace_dates},
                      {"note", trim(note)}}));
}

Record hr_attendance_check_in(const ServerSettings& settings, std::string_view employee_id) {
    return reply_item(post(settings, "/api/hr/attendance/check-in", body({{"employee_id", trim(employee_id)}})));
}

Record hr_attendance_check_out(const ServerSettings& settings, std::string_view employee_id) {
    return reply_item(post(settings, "/api/hr/attendance/check-out", body({{"employee_id", trim(employee_id)}})));
}

}  // namespace moravel::net
