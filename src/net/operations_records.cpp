/*
 * Reads and writes BOM items, sample records and employee and attendance records through the
 * server's API. The BOM list is paged here rather than by the shared helper, so that items can be
 * moved out and given spare room, and is then sorted locally. Sample lists come through the shared
 * paging helpers and are sorted by three fields, while the human resources lists keep the order
 * they arrive in. Writes post their ids trimmed and return either the item unpacked from the reply
 * or the whole reply.
 */
#include "net/operations_records.h"

#include "core/text.h"

#include <algorithm>

namespace moravel::net {

using namespace operation_detail;

namespace {

// The text of a field of a list item; the server writes every item with its
// keys in one order, so the field is first looked for where it stood last.
const std::string& bom_field_at(const Record& item, const char* key, std::size_t& hint) {
    // The function returns a reference, so the empty text for a missing or non-text field must
    // outlive the call. Any other result points into `item` and holds only while that item is
    // neither moved nor changed.
    static const std::string none;
    if (!item.is_object()) return none;
    const auto& fields = item.get_ref<const Record::object_t&>();
    auto text_of = [](const Json& value) -> const std::string& { return value.is_string() ? value.get_ref<const std::string&>() : none; };
    // The key at the hinted place is compared before it is used, so a stale hint costs a scan but
    // never gives a wrong field. If "updated_at" stood at position 7 in one item, the next item
    // with the same layout is answered by a single comparison. The size check covers items with
    // fewer fields.
    if (hint < fields.size() && (fields.begin() + static_cast<std::ptrdiff_t>(hint))->first == key)
        return text_of((fields.begin() + static_cast<std::ptrdiff_t>(hint))->second);
    for (std::size_t at = 0; at < fields.size(); ++at)
        if ((fields.begin() + static_cast<std::ptrdiff_t>(at))->first == key) {
            // The hint moves only when the field is found; an item lacking it leaves the hint as
            // it was for the next one.
            hint = at;
            return text_of((fields.begin() + static_cast<std::ptrdiff_t>(at))->second);
        }
    return none;
}

// Most recently updated first, then most recently created, then by item code:
// the store's listing order.
void sort_bom_items(RecordList& items) {
    // The pointers refer to texts inside `items`, so the items must stay where they are until the
    // sort is done. Sorting these small keys also avoids shifting whole records about.
    struct Key {
        const std::string* updated;
        const std::string* created;
        const std::string* code;
        std::size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    // Each field has its own hint, as the three stand at different places in an item.
    std::size_t updated_hint = 0, created_hint = 0, code_hint = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        keys.push_back({&bom_field_at(items[i], "updated_at", updated_hint),
                        &bom_field_at(items[i], "created_at", created_hint),
                        &bom_field_at(items[i], "item_code", code_hint), i});
    // The stamps are compared as text, which follows time only while they share one format:
    // "2024-05-02" comes before "2024-05-01". An item without a stamp compares as empty and goes
    // after those that have one, whereas an empty item code goes first. Items equal in all three
    // keep the order they arrived in.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (int c = a.updated->compare(*b.updated)) return c > 0;
        if (int c = a.created->compare(*b.created)) return c > 0;
        return *a.code < *b.code;
    });
    RecordList sorted;
    sorted.reserve(items.size());
    // From here on the text pointers may dangle, so only `at` is read. Each index occurs once in
    // the keys, so no item is moved twice.
    for (const Key& key : keys) sorted.push_back(std::move(items[key.at]));
    items = std::move(sorted);
}

}  // namespace

RecordList fetch_bom_items(const ServerSettings& settings, std::size_t row_room) {
    // Items are moved out of each page's reply, not copied.
    RecordList items;
    std::string cursor;
    while (true) {
        const std::string path =
            cursor.empty() ? std::string("/api/bom/items") : with_query("/api/bom/items", {{"cursor", cursor}});
        // With no room asked for, the plain request does; otherwise the reply is read with space
        // for the keys the caller will add.
        Record reply = row_room ? get_rows_page(settings, path, row_room) : get(settings, path);
        // Set once the page yields an object. A page without one ends the loop even if it names a
        // further cursor.
        bool progressed = false;
        if (auto list = reply.find("items"); list != reply.end() && list->is_array())
            for (auto& item : *list)
                if (item.is_object()) {
                    items.push_back(std::move(item));
                    progressed = true;
                }
        std::string next;
        if (auto it = reply.find("next_cursor"); it != reply.end() && !it->is_null()) next = json_text(*it);
        // A cursor that does not move on would never end.
        if (next.empty() || !progressed || next == cursor) break;
        cursor = std::move(next);
    }
    // Sorted once over all pages, because the order has to hold across page borders.
    sort_bom_items(items);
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
    // The later fields settle ties in the earlier ones; save_sample_records sorts by the same
    // three, so both lists reach the caller in the same order.
    sort_rows_by_fields(records, {"created_at", "request_number", "record_id"});
    return records;
}

RecordList save_sample_records(const ServerSettings& settings, const RecordList& rows) {
    Record first = post(settings, "/api/samples/records", body({{"items", rows_json(rows)}}));
    // The reply to the save serves as the first page of the record list, and the pages after it
    // are read from the same path. The result is therefore the list as the server pages it, not
    // just the rows passed in.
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
    // Only the "cells" part of the edits is sent; entries have no place in this body, nor in the
    // attendance edit below.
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
    // Blank filters are left out of the query, and text of spaces alone counts as blank. A `from`
    // of "2024-03-01" with an empty `to` sends just "from", which leaves the range open at its
    // end.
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
    // The employee id and the note are trimmed, but both date lists go out exactly as given, so
    // the caller must pass them in their final form.
    return post(settings, "/api/hr/attendance/full-shift",
                body({{"employee_id", trim(employee_id)}, {"dates", dates}, {"replace_dates", replace_dates},
                      {"note", trim(note)}}));
}

Record hr_attendance_check_in(const ServerSettings& settings, std::string_view employee_id) {
    // The body carries the employee id and no time, so the caller cannot choose the moment through
    // this call; the check-out below works alike.
    return reply_item(post(settings, "/api/hr/attendance/check-in", body({{"employee_id", trim(employee_id)}})));
}

Record hr_attendance_check_out(const ServerSettings& settings, std::string_view employee_id) {
    return reply_item(post(settings, "/api/hr/attendance/check-out", body({{"employee_id", trim(employee_id)}})));
}

}  // namespace moravel::net
