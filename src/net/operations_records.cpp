#include "net/operations_records.h"

#include "core/text.h"

namespace moravel::net {

using namespace operation_detail;

RecordList fetch_bom_items(const ServerSettings& settings) { return reply_items(get(settings, "/api/bom/items")); }

Record save_bom_item(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/bom/item", body({{"item", object_or_empty(row)}})));
}

Record delete_bom_item(const ServerSettings& settings, std::string_view item_id) {
    return post(settings, "/api/bom/item/delete", body({{"item_id", trim(item_id)}}));
}

RecordList fetch_sample_records(const ServerSettings& settings) {
    return reply_items(get(settings, "/api/samples/records"));
}

RecordList save_sample_records(const ServerSettings& settings, const RecordList& rows) {
    return reply_items(post(settings, "/api/samples/records", body({{"items", rows_json(rows)}})));
}

Record save_sample_record(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/samples/record", body({{"item", object_or_empty(row)}})));
}

Record delete_sample_record(const ServerSettings& settings, std::string_view record_id) {
    return post(settings, "/api/samples/record/delete", body({{"record_id", trim(record_id)}}));
}

RecordList fetch_hr_employees(const ServerSettings& settings) { return reply_items(get(settings, "/api/hr/employees")); }

RecordList save_hr_employees(const ServerSettings& settings, const RecordList& rows) {
    return reply_items(post(settings, "/api/hr/employees", body({{"items", rows_json(rows)}})));
}

Record save_hr_employee(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/hr/employee", body({{"item", object_or_empty(row)}})));
}

RecordList fetch_hr_attendance_records(const ServerSettings& settings) {
    return reply_items(get(settings, "/api/hr/attendance-records"));
}

RecordList save_hr_attendance_records(const ServerSettings& settings, const RecordList& rows) {
    return reply_items(post(settings, "/api/hr/attendance-records", body({{"items", rows_json(rows)}})));
}

Record save_hr_attendance_record(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/hr/attendance-record", body({{"item", object_or_empty(row)}})));
}

Record hr_attendance_check_in(const ServerSettings& settings, const Record& employee, std::string_view actor_email) {
    return reply_item(post(settings, "/api/hr/attendance/check-in",
                           body({{"employee", object_or_empty(employee)}, {"actor_email", trim(actor_email)}})));
}

Record hr_attendance_check_out(const ServerSettings& settings, const Record& employee, std::string_view actor_email) {
    return reply_item(post(settings, "/api/hr/attendance/check-out",
                           body({{"employee", object_or_empty(employee)}, {"actor_email", trim(actor_email)}})));
}

}  // namespace moravel::net
