// Employees and attendance, one record per request: each write is one
// transaction of the store, running the HR rules of src/domain/hr, and checks
// the command's own right.
#include "core/record_edits.h"
#include "core/text.h"
#include "domain/hr/records.h"
#include "server/routes.h"
#include "store/accounts.h"
#include "store/hr.h"

#include <algorithm>

namespace moravel::server {

namespace {

// Reads of the HR page.
void require_hr_module(const ApiRequest& request, const std::filesystem::path& db) {
    // Both page reads, employees and attendance records, pass through this one right; the writes
    // below and the account choices name action rights of their own instead.
    require_action(request, db, "module.hr");
}

// A key the body lacks comes back from value() as a null Json, so absent and present fields take
// the same path through json_text and trim.
std::string body_text(const Json& body, const char* name) { return trim(json_text(body.value(name, Json()))); }

// Trims before it tests, so a field of spaces is refused like a missing one, and " E12 " goes on
// as "E12". The caller's message becomes the 400 reply.
std::string required_text(const Json& body, const char* name, const char* message) {
    std::string text = body_text(body, name);
    if (text.empty()) throw HttpError(400, message);
    return text;
}

// Blank and repeated values stay in the list as they came, only trimmed; whatever is done about
// them happens further on. The limit counts each list by itself: 400 entries pass, 401 are
// answered with 413.
std::vector<std::string> body_texts(const Json& body, const char* name) {
    std::vector<std::string> texts;
    for (const auto& value : body_list(body, name)) texts.push_back(trim(json_text(value)));
    if (texts.size() > 400) throw HttpError(413, "One save may hold at most 400 days.");
    return texts;
}

// The conversion reports a malformed edit as std::invalid_argument, which is turned into a 400
// here, before any route reaches the store with it. "changes" falls back to an empty object when
// the body has none.
RecordEdits body_cells(const Json& body) {
    try {
        return record_cell_edits_from_json(body.value("changes", Json::object()), Json{{"cells", body_list(body, "cells")}});
    } catch (const std::invalid_argument& error) {
        throw HttpError(400, error.what());
    }
}

// A cell matches when its path is an array of exactly one element equal to key: ["is_active"]
// does, ["is_active", "x"] does not. The array and size tests come first so that path[0] is read
// only where it exists.
bool only_cells_of(const RecordEdits& edits, std::string_view key) {
    return std::all_of(edits.cells.begin(), edits.cells.end(), [&](const CellEdit& cell) {
        return cell.path.is_array() && cell.path.size() == 1 && cell.path[0] == key;
    });
}

// The store's own refusals with the status a client tells apart.
template <class Fn>
Json answered(Fn&& fn) {
    // The store call has to run inside this try, which is why routes hand over a lambda and not a
    // finished result. A record that exists already becomes 409, a missing one 404; other
    // exceptions pass through unchanged.
    try {
        return fn();
    } catch (const store::HrRecordExists& error) {
        throw HttpError(409, error.what());
    } catch (const store::HrRecordMissing& error) {
        throw HttpError(404, error.what());
    }
}

// A check-in or check-out for an employee who is not the caller's own needs
// the right to edit attendance.
store::HrEmployeeCheck own_employee_or_editor(const ApiRequest& request, const std::filesystem::path& db) {
    // Someone who may edit attendance gets an empty check, with no employee to compare. For
    // everybody else the comparison is returned as a function, because the employee record is not
    // known yet when the route calls this.
    if (allows_action(request, db, {"action.hr.attendance.edit"})) return {};
    // The email is copied into the function, so the check does not depend on the request object
    // when it runs.
    return [email = request.user_email()](const Record& employee) {
        // Only the employee's side is trimmed and lowered, so the match relies on user_email()
        // giving the address in lower case already.
        std::string linked = to_lower_ascii(trim(json_text(employee.value("user_email", Json()))));
        // The empty test must stay: without it a session with no email would equal an employee
        // record with no linked account, and could check in for that employee.
        if (email.empty() || linked != email)
            throw HttpError(403, "You can check in and out only for your own employee record.");
    };
}

}  // namespace

void register_hr_routes(ApiRouter& router, const ServerOptions& options) {
    // Copied into each handler by value, since the handlers run long after this function has
    // returned.
    const auto db = options.db_path;
    register_shared_list_routes(router, options);

    router.get("/api/hr/employees", "/api/hr/employees", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_hr_module(request, db);
        return page_reply(store::list_hr_employees_page(db, hr::hr_record_rules(), page_cursor_text(request), LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    router.post("/api/hr/employee/create", "/api/hr/employee/create", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.employee.new");
                    // The right is checked before the body is looked at, so a caller without it
                    // gets the refusal and not a remark about the item.
                    const Json& item = body_object(request.body, "item");
                    return answered([&] { return Json{{"item", store::create_hr_employee(db, hr::hr_record_rules(), item)}}; });
                });
    router.post("/api/hr/employee/edit", "/api/hr/employee/edit", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    // Unlike the other writes, the body is read before the right is checked,
                    // because the cells decide which rights are asked for. A body that cannot be
                    // read is therefore answered with 400 first.
                    std::string id = required_text(request.body, "employee_id", "Employee ID is required.");
                    RecordEdits edits = body_cells(request.body);
                    // The active switch alone changes only the flag.
                    if (only_cells_of(edits, "is_active"))
                        require_action(request, db, {"action.hr.employee.edit", "action.hr.employee.toggle_active"});
                    else
                        require_action(request, db, "action.hr.employee.edit");
                    return answered([&] { return Json{{"item", store::edit_hr_employee(db, hr::hr_record_rules(), id, edits)}}; });
                });
    router.post("/api/hr/employee/rename", "/api/hr/employee/rename", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.employee.edit");
                    std::string id = required_text(request.body, "employee_id", "Employee ID is required.");
                    // The old and the new id are both required and both trimmed, so a rename
                    // cannot leave an employee with a blank id.
                    std::string new_id = required_text(request.body, "new_employee_id", "Employee ID is required.");
                    return answered([&] { return Json{{"item", store::rename_hr_employee(db, hr::hr_record_rules(), id, new_id)}}; });
                });
    router.post("/api/hr/employee/delete", "/api/hr/employee/delete", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.employee.delete");
                    std::string id = required_text(request.body, "employee_id", "Employee ID is required.");
                    // Replies with the number the store reports as deleted, not with a record.
                    return Json{{"ok", true}, {"deleted_count", store::delete_hr_employee(db, hr::hr_record_rules(), id)}};
                });
    router.get("/api/hr/account-choices", "/api/hr/account-choices", Guard::SessionWithStatement,
               [db](ApiRequest& request) {
                   require_action(request, db, {"action.hr.employee.new", "action.hr.employee.edit"});
                   // Made as an array from the start, so that with no accounts the reply holds an
                   // empty list and not null.
                   Json items = Json::array();
                   for (const auto& user : store::list_users(db)) {
                       std::string email = trim(json_text(user.value("email", Json())));
                       // The email is what ties an employee to an account in
                       // own_employee_or_editor, so an account without one would be a choice that
                       // links to nothing.
                       if (email.empty()) continue;
                       // Copies two fields only; the rest of the account record stays out of the
                       // reply.
                       items.push_back({{"email", email},
                                        {"display_name", trim(json_text(user.value("display_name", Json())))}});
                   }
                   return Json{{"items", items}};
               });

    router.get("/api/hr/attendance-records", "/api/hr/attendance-records", Guard::SessionWithStatement,
               [db](ApiRequest& request) {
                   require_hr_module(request, db);
                   // The period and the employee go to the store just as the query gave them,
                   // untrimmed and unchecked here.
                   return page_reply(store::list_hr_attendance_period_page(
                       db, hr::hr_record_rules(), request.query("from"), request.query("to"), request.query("employee_id"),
                       page_cursor_text(request), LIST_PAGE_BYTES, LIST_PAGE_ROWS));
               });
    router.post("/api/hr/attendance/create", "/api/hr/attendance/create", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.attendance.new");
                    Record item = body_object(request.body, "item");
                    // Both stamps are set after the body is copied, so a created_by or updated_by
                    // sent by the client is overwritten with the session's account.
                    item["created_by"] = request.user_email();
                    item["updated_by"] = request.user_email();
                    return answered([&] { return Json{{"item", store::create_hr_attendance_record(db, hr::hr_record_rules(), item)}}; });
                });
    router.post("/api/hr/attendance/edit", "/api/hr/attendance/edit", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.attendance.edit");
                    std::string id = required_text(request.body, "attendance_id", "Attendance id is required.");
                    RecordEdits edits = body_cells(request.body);
                    // Assigns the whole of edits.changes, so anything body_cells put there from
                    // the request is dropped and only the client's cells remain. It has to come
                    // after body_cells. Every edit by this route marks the record as manually
                    // adjusted.
                    edits.changes = Json{{"updated_by", request.user_email()}, {"manual_adjusted", true}};
                    return answered([&] { return Json{{"item", store::edit_hr_attendance_record(db, hr::hr_record_rules(), id, edits)}}; });
                });
    router.post("/api/hr/attendance/delete", "/api/hr/attendance/delete", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.attendance.delete");
                    std::string id = required_text(request.body, "attendance_id", "Attendance id is required.");
                    return Json{{"ok", true}, {"deleted_count", store::delete_hr_attendance_record(db, id)}};
                });
    router.post("/api/hr/attendance/full-shift", "/api/hr/attendance/full-shift", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.hr.attendance.quick");
                    std::string id = required_text(request.body, "employee_id", "Employee ID is required.");
                    // The two lists are limited separately, so one request may carry 400 dates and
                    // 400 replace_dates.
                    auto dates = body_texts(request.body, "dates");
                    auto replace = body_texts(request.body, "replace_dates");
                    // Read with body_text and not required_text: the note may be left out.
                    std::string note = body_text(request.body, "note");
                    return answered([&] {
                        auto outcome = store::set_hr_full_shift_days(db, hr::hr_record_rules(), id, dates, replace, request.user_email(), note);
                        // The reply keeps the store's two lists apart, saved records under "items"
                        // and the others under "kept", so the client need not work out the
                        // difference from the dates it sent.
                        return Json{{"items", items_json(outcome.saved)}, {"kept", items_json(outcome.kept)}};
                    });
                });
    // Registers two routes from one body. check_in is captured by value, as the loop variable is
    // gone when a request arrives; it picks the path, the right and the store call together.
    for (bool check_in : {true, false}) {
        std::string path = check_in ? "/api/hr/attendance/check-in" : "/api/hr/attendance/check-out";
        router.post(path, path, Guard::SessionWithStatement, [db, check_in](ApiRequest& request) {
            require_action(request, db, check_in ? "action.hr.attendance.check_in" : "action.hr.attendance.check_out");
            // The employee is named by code; the shift and name come from the store.
            std::string id = required_text(request.body, "employee_id", "employee_id is required.");
            // Built here from the caller's rights but handed on to the store call, where the
            // employee's record is at hand; this route knows only the id. Its 403 is an HttpError,
            // which answered lets through.
            auto allowed = own_employee_or_editor(request, db);
            return answered([&] {
                Record item = check_in ? store::hr_attendance_check_in_by_id(db, hr::hr_record_rules(), id, request.user_email(), allowed)
                                       : store::hr_attendance_check_out_by_id(db, hr::hr_record_rules(), id, request.user_email(), allowed);
                return Json{{"item", item}};
            });
        });
    }
}

}  // namespace moravel::server
