/*
 * Maps C++ calls onto HTTP endpoints of the server's JSON API. The usual path is that text
 * arguments are trimmed, packed into a query by with_query or a JSON object by body, and sent
 * through get or post; the reply is then reduced to its items, its item or another named field, or
 * handed back whole. No state is kept between calls, since the settings passed in carry what a
 * request needs. Files take other routes: a download is written to disk, an upload goes as one
 * multipart form, and a tech pack import goes in chunks followed by a completing request. Several
 * lookups turn a 404 into an empty result, while other status errors reach the caller as
 * exceptions.
 */
#include "net/server_operations.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "core/text.h"
#include "net/url.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace moravel::net {

namespace fs = std::filesystem;

namespace {

// Guards both directions: a malformed field in a reply and a non-object record from a caller
// become {}, so code that looks up keys afterwards has an object to work on.
Record object_or_empty(const Json& value) { return value.is_object() ? Record(value) : Record::object(); }

// Fields are assigned in order, so if a key were listed twice the later value would win. Values
// are copied out of the initializer list, whose elements are const.
Json body(std::initializer_list<std::pair<const char*, Json>> fields) {
    Json b = Json::object();
    for (const auto& [key, value] : fields) b[key] = value;
    return b;
}

// Rows go in unchanged and in order, without the object check that object_or_empty makes for
// single records. An empty list yields [] rather than null.
Json rows_json(const RecordList& rows) {
    Json items = Json::array();
    for (const auto& row : rows) items.push_back(row);
    return items;
}

// Used for roles and statuses, so that " Admin " and "admin" are sent as the same word. Callers
// test the result for empty and put in their own default.
std::string lower_trimmed(std::string_view text) { return to_lower_ascii(trim(text)); }

// Adds the question mark unconditionally, so callers pass at least one field, and the path must
// not already hold a query. For example "/api/orders" with limit 50 becomes
// "/api/orders?limit=50".
std::string with_query(std::string_view path, const FormFields& fields) {
    return std::string(path) + "?" + form_encode(fields);
}

// Sets a floor for slow operations without cutting a longer configured timeout: with a floor of
// 30, a setting of 10 gives 30 and a setting of 60 gives 60.
int at_least(const ServerSettings& settings, int seconds) { return std::max(seconds, api_timeout_seconds(settings)); }

Record get(const ServerSettings& settings, std::string_view path) { return request_json(settings, "GET", path); }
// Calls that leave timeout out hand 0 to request_json; calls that need a longer wait pass a value
// from at_least.
Record post(const ServerSettings& settings, std::string_view path, const Json& payload, int timeout = 0) {
    return request_json(settings, "POST", path, payload, timeout);
}

}  // namespace

// A missing items field, one that is not an array, and an empty array all give an empty list, so a
// caller can't tell them apart. Elements that are not objects are skipped, so the result may be
// shorter than the array sent.
RecordList reply_items(const Record& reply) {
    RecordList items;
    auto it = reply.find("items");
    if (it == reply.end() || !it->is_array()) return items;
    for (const auto& element : *it)
        if (element.is_object()) items.push_back(element);
    return items;
}

// Works like reply_items but for plain values: an element is turned into text and trimmed, and
// blank ones are dropped. Order and duplicates are kept, so [" A1 ", "", "A1"] gives two entries,
// both "A1".
std::vector<std::string> reply_style_codes(const Record& reply) {
    std::vector<std::string> codes;
    auto it = reply.find("items");
    if (it == reply.end() || !it->is_array()) return codes;
    for (const auto& element : *it) {
        std::string code = trim(json_text(element));
        if (!code.empty()) codes.push_back(code);
    }
    return codes;
}

// Gives {} when the server names no item, so callers of the single-record saves must check for an
// empty record rather than expect an exception.
Record reply_item(const Record& reply) {
    auto it = reply.find("item");
    return it == reply.end() ? Record::object() : object_or_empty(*it);
}

// ---- Authentication, accounts and permissions ----

std::optional<Record> authenticate_user(const ServerSettings& settings, std::string_view email,
                                        std::string_view password, bool force_takeover) {
    // The password is sent exactly as typed, because leading or trailing spaces may belong to it;
    // the email and device fields are trimmed.
    Json payload = body({{"email", trim(email)},
                         {"password", std::string(password)},
                         {"device_id", record_trimmed(settings, "device_id")},
                         {"device_name", record_trimmed(settings, "device_name")},
                         {"client_type", "desktop"},
                         {"force_takeover", force_takeover}});
    Record reply;
    try {
        reply = post(settings, "/api/auth/login", payload, at_least(settings, 30));
    } catch (const ApiStatusError& e) {
        // A 401 means the credentials were refused, which is an ordinary outcome and gives
        // nullopt. Other statuses are rethrown so that a server failure isn't mistaken for a wrong
        // password.
        if (e.status() == 401) return std::nullopt;
        throw;
    }
    auto user = reply.find("user");
    // A successful reply without a user object also counts as not signed in, so a returned record
    // is built from a real user object.
    if (user == reply.end() || !user->is_object()) return std::nullopt;
    // Works on a copy of the user, so the session fields added below sit beside the account fields
    // in one record.
    Record signed_in = *user;
    auto session = reply.find("session");
    // The token may arrive inside a session object or at the top level of the reply. Both cases
    // end in session_token on the user record, so callers read one place; _session is present only
    // in the first case.
    if (session != reply.end() && session->is_object()) {
        signed_in["_session"] = *session;
        signed_in["session_token"] = record_trimmed(*session, "session_token");
    } else {
        signed_in["session_token"] = record_trimmed(reply, "session_token");
    }
    return signed_in;
}

namespace {
// Heartbeat and logout share this body, so both identify a session by the same three values. The
// device_id must still be the one used at login, as it is read afresh from the settings.
Json session_body(const ServerSettings& settings, std::string_view email, std::string_view session_token) {
    return body({{"email", trim(email)},
                 {"device_id", record_trimmed(settings, "device_id")},
                 {"session_token", trim(session_token)}});
}
}  // namespace

Record heartbeat_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token) {
    return post(settings, "/api/auth/session/heartbeat", session_body(settings, email, session_token));
}

Record logout_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token) {
    return post(settings, "/api/auth/logout", session_body(settings, email, session_token));
}

Record register_user(const ServerSettings& settings, std::string_view email, std::string_view password,
                     std::string_view display_name, std::string_view role) {
    // A blank role is replaced by "user" instead of being sent empty; " ADMIN " goes out as
    // "admin". Whether the role is a known one is not checked here.
    std::string chosen_role = lower_trimmed(role);
    if (chosen_role.empty()) chosen_role = "user";
    return post(settings, "/api/auth/register",
                body({{"email", trim(email)},
                      {"password", std::string(password)},
                      {"display_name", trim(display_name)},
                      {"role", chosen_role}}));
}

Record create_password_reset_token(const ServerSettings& settings, std::string_view email,
                                   std::string_view expires_at) {
    return post(settings, "/api/auth/password-reset-token",
                body({{"email", trim(email)}, {"expires_at", trim(expires_at)}}));
}

// Gives nullopt both for a 404 and for a reply whose token_row is missing or not an object. Other
// status errors propagate, so an empty result does not stand for a server failure.
std::optional<Record> get_password_reset_token(const ServerSettings& settings, std::string_view token) {
    Record reply;
    try {
        reply = get(settings, with_query("/api/auth/password-reset-token", {{"token", trim(token)}}));
    } catch (const ApiStatusError& e) {
        if (e.status() == 404) return std::nullopt;
        throw;
    }
    auto row = reply.find("token_row");
    if (row == reply.end() || !row->is_object()) return std::nullopt;
    return Record(*row);
}

// The token is trimmed, which forgives spaces picked up when it is pasted, but the password is
// passed on untouched, as it is in authenticate_user and register_user.
Record update_password_with_token(const ServerSettings& settings, std::string_view token, std::string_view password) {
    return post(settings, "/api/auth/password-reset",
                body({{"token", trim(token)}, {"password", std::string(password)}}));
}

RecordList fetch_users(const ServerSettings& settings) { return reply_items(get(settings, "/api/users")); }

// Follows the same pattern as get_password_reset_token: a 404 or an unusable user field means no
// such user, and other status errors are rethrown.
std::optional<Record> fetch_user_by_email(const ServerSettings& settings, std::string_view email) {
    Record reply;
    try {
        reply = get(settings, with_query("/api/user", {{"email", trim(email)}}));
    } catch (const ApiStatusError& e) {
        if (e.status() == 404) return std::nullopt;
        throw;
    }
    auto user = reply.find("user");
    if (user == reply.end() || !user->is_object()) return std::nullopt;
    return Record(*user);
}

// A blank role does not mean "leave unchanged": it is sent as "user", so calling this with an
// empty string requests that role for the account.
Record update_user_role(const ServerSettings& settings, std::string_view email, std::string_view role) {
    std::string chosen = lower_trimmed(role);
    if (chosen.empty()) chosen = "user";
    return post(settings, "/api/users/role", body({{"email", trim(email)}, {"role", chosen}}));
}

Record update_user_active_status(const ServerSettings& settings, std::string_view email, bool is_active) {
    return post(settings, "/api/users/active", body({{"email", trim(email)}, {"is_active", is_active}}));
}

// A blank status is sent as "pending", so an empty argument asks for the account to go back to
// waiting. The approver's email is sent even when it is blank.
Record update_user_approval_status(const ServerSettings& settings, std::string_view email,
                                   std::string_view approval_status, std::string_view approved_by) {
    std::string status = lower_trimmed(approval_status);
    if (status.empty()) status = "pending";
    return post(settings, "/api/users/approval",
                body({{"email", trim(email)}, {"approval_status", status}, {"approved_by", trim(approved_by)}}));
}

Record update_user_password(const ServerSettings& settings, std::string_view email, std::string_view password) {
    return post(settings, "/api/users/password", body({{"email", trim(email)}, {"password", std::string(password)}}));
}

// The list is forwarded as given, with no trimming or check that it is an array, so the caller
// must supply it in the form the server expects.
Record delete_users(const ServerSettings& settings, const Json& emails) {
    return post(settings, "/api/users/delete", body({{"emails", emails}}));
}

// An absent or non-object permissions field gives {}, so an empty result can mean either no
// permissions or an unexpected reply.
Record fetch_permission_settings(const ServerSettings& settings) {
    Record reply = get(settings, "/api/permissions");
    auto it = reply.find("permissions");
    return it == reply.end() ? Record::object() : object_or_empty(*it);
}

// Returns the permissions echoed by the server, not the argument, so a caller that keeps the
// result follows what the server reports.
Record save_permission_settings(const ServerSettings& settings, const Json& permissions) {
    Record reply = post(settings, "/api/permissions", body({{"permissions", permissions}}));
    auto it = reply.find("permissions");
    return it == reply.end() ? Record::object() : object_or_empty(*it);
}

// ---- Server folders ----

Record fetch_folder_contents(const ServerSettings& settings, std::string_view email, std::string_view path) {
    return get(settings, with_query("/api/folder/contents", {{"email", trim(email)}, {"path", trim(path)}}));
}

fs::path download_server_file(const ServerSettings& settings, std::string_view path, const fs::path& destination,
                              std::string_view email) {
    FormFields query = {{"path", trim(path)}};
    // Leaves the email parameter out entirely when it is blank, instead of sending an empty one.
    if (!trim(email).empty()) query.emplace_back("email", trim(email));
    std::string api_path = with_query("/api/files", query);
    // The whole transfer runs inside the wrapper, which receives the same path and query that the
    // request uses. The lambda captures by reference, which requires it to run before this
    // function returns.
    return with_api_errors(api_path, [&] {
        HttpRequest request;
        request.url = build_api_url(settings, api_path);
        request.headers = api_headers("*/*");
        // A bare file name has no parent path, and there is then no directory to create; without
        // the test create_directories would be called with an empty path.
        if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
        // The body goes to a hidden file beside the target, renamed over it
        // when complete, so a failure leaves the destination as it was.
        fs::path partial = destination.parent_path() /
                           ("." + destination.filename().string() + "." + new_hex_id().substr(0, 8) + ".part");
        // For "out/a.pdf" the name looks like "out/.a.pdf.1a2b3c4d.part". The fresh id part keeps
        // two downloads of one target from sharing a partial file, and staying in the same
        // directory keeps the rename from crossing file systems.
        request.body_file = partial;
        try {
            // The rename must come after this call returns, since an exception here is what keeps
            // an incomplete body from reaching the destination.
            open_url(request, at_least(settings, 20));
            fs::rename(partial, destination);
        } catch (...) {
            // The error_code overload keeps a failed removal from throwing, so the caller sees the
            // exception that stopped the download and not one from the cleanup.
            std::error_code ec;
            fs::remove(partial, ec);
            throw;
        }
        return destination;
    });
}

// Sent as a multipart form without a file part, unlike the JSON deletes elsewhere, and given at
// least 20 seconds.
Record delete_server_path(const ServerSettings& settings, std::string_view email, std::string_view path) {
    return post_multipart(settings, "/api/files/delete", {{"email", trim(email)}, {"path", trim(path)}}, std::nullopt,
                          at_least(settings, 20));
}

Record create_server_folder(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                            std::string_view folder_name, bool overwrite) {
    return post(settings, "/api/folders/create",
                body({{"email", trim(email)},
                      {"target_dir", trim(target_dir)},
                      {"folder_name", trim(folder_name)},
                      {"overwrite", overwrite}}));
}

Record upload_server_file(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                          const fs::path& source_path, bool overwrite, std::string_view relative_path) {
    fs::path source = require_regular_file(source_path);
    // The file is read whole before anything is sent, so memory use grows with its size. The check
    // below covers a file that passed require_regular_file but could not be read.
    auto bytes = read_file(source);
    if (!bytes) throw AppError("File not found: " + source.string());
    std::string name = source.filename().string();
    // Form fields are text, so the flag is spelled out as "true" or "false" rather than sent as a
    // JSON boolean.
    FormFields fields = {{"email", trim(email)},
                         {"target_dir", trim(target_dir)},
                         {"overwrite", overwrite ? "true" : "false"},
                         {"relative_path", trim(relative_path)}};
    // The bytes are moved into the file part to avoid a second copy of the content, so bytes must
    // not be used after this call. The name supplies both the part's filename and its content
    // type.
    return post_multipart(settings, "/api/files/upload", fields,
                          FilePart{"file", name, guess_content_type(name), std::move(*bytes)}, at_least(settings, 60));
}

// ---- App settings and tech packs ----

std::optional<Json> fetch_app_setting(const ServerSettings& settings, std::string_view setting_key,
                                      const std::optional<Json>& fallback) {
    Record reply;
    try {
        reply = get(settings, with_query("/api/app-setting", {{"key", trim(setting_key)}}));
    } catch (const ApiStatusError& e) {
        // A setting the server doesn't know gives the caller's fallback, which may itself be
        // nullopt. Other status errors are rethrown, so a fallback isn't mistaken for a stored
        // value during an outage.
        if (e.status() == 404) return fallback;
        throw;
    }
    auto it = reply.find("value");
    if (it == reply.end()) return fallback;
    // A value that is present but null is returned as JSON null and does not trigger the fallback;
    // callers must handle null separately from nullopt.
    return Json(*it);
}

Json save_app_setting(const ServerSettings& settings, std::string_view setting_key, const Json& value) {
    Record reply = post(settings, "/api/app-setting", body({{"key", trim(setting_key)}, {"value", value}}));
    auto it = reply.find("value");
    // Prefers the value the server echoes, which may differ from the one sent, and falls back to
    // the argument when the reply has none.
    return it == reply.end() ? value : Json(*it);
}

RecordList fetch_tech_pack_records(const ServerSettings& settings) {
    return reply_items(get(settings, "/api/tech-pack/records"));
}

// Posts the rows in one request and returns the server's list from the reply. The result can be
// empty after a successful save if the reply has no items.
RecordList save_tech_pack_records(const ServerSettings& settings, const RecordList& rows) {
    return reply_items(post(settings, "/api/tech-pack/records", body({{"items", rows_json(rows)}})));
}

Record save_tech_pack_record(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/tech-pack/record", body({{"item", object_or_empty(row)}})));
}

// Sends just the changed fields under the style code, whereas save_tech_pack_record sends a whole
// record. A non-object changes value goes out as {}.
Record save_tech_pack_record_patch(const ServerSettings& settings, std::string_view style_code, const Record& changes) {
    return reply_item(post(settings, RECORD_PATCH_PATH,
                           body({{"style_code", trim(style_code)}, {"changes", object_or_empty(changes)}})));
}

std::vector<std::string> fetch_tech_pack_hidden_styles(const ServerSettings& settings) {
    return reply_style_codes(get(settings, "/api/tech-pack/hidden-styles"));
}

// The codes are sent as given; trimming and the removal of blanks happen only on the list that
// comes back.
std::vector<std::string> save_tech_pack_hidden_styles(const ServerSettings& settings,
                                                      const std::vector<std::string>& style_codes) {
    return reply_style_codes(post(settings, "/api/tech-pack/hidden-styles", body({{"items", Json(style_codes)}})));
}

Record import_tech_pack_source_file(const ServerSettings& settings, const fs::path& file_path,
                                    std::string_view target_style_code) {
    // Chunks must all be sent before the completing request, which ties them together by upload_id
    // and total_chunks. If sending throws, that request is never made.
    ChunkedUpload upload = send_file_chunks(settings, file_path, "/api/tech-pack/import-source-chunk", std::nullopt);
    return post(settings, "/api/tech-pack/import-source-complete",
                body({{"upload_id", upload.upload_id},
                      {"filename", upload.filename},
                      {"total_chunks", upload.total_chunks},
                      {"target_style_code", trim(target_style_code)}}),
                at_least(settings, 180));
}

// Ids are trimmed and blank ones dropped, so {" a ", "", "b"} is joined as "a,b" before encoding.
// If none remain, the query is left out and the request is unfiltered, so an empty list is not a
// way to ask for no jobs.
RecordList fetch_tech_pack_import_jobs(const ServerSettings& settings, const std::vector<std::string>& job_ids) {
    std::vector<std::string> ids;
    for (const auto& id : job_ids)
        if (std::string t = trim(id); !t.empty()) ids.push_back(t);
    std::string path = "/api/tech-pack/import-jobs";
    if (!ids.empty()) path = with_query(path, {{"job_ids", join(ids, ",")}});
    return reply_items(get(settings, path));
}

// ---- BOM items, samples and human resources ----

RecordList fetch_bom_items(const ServerSettings& settings) { return reply_items(get(settings, "/api/bom/items")); }

// A non-object row is sent as {}, and the result is the item from the server's reply, or {} if
// there is none.
Record save_bom_item(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/bom/item", body({{"item", object_or_empty(row)}})));
}

Record delete_bom_item(const ServerSettings& settings, std::string_view item_id) {
    return post(settings, "/api/bom/item/delete", body({{"item_id", trim(item_id)}}));
}

RecordList fetch_sample_records(const ServerSettings& settings) {
    return reply_items(get(settings, "/api/samples/records"));
}

// The whole list goes in one request; save_sample_record is the counterpart for a single row and
// sends item instead of items.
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

// As with the other list saves, the returned rows come from the reply, so callers should take them
// over instead of keeping their own copy.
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

// Sends the employee record along with who performed the action, since the two may be different
// people. The attendance item in the reply is returned, or {} if it is missing.
Record hr_attendance_check_in(const ServerSettings& settings, const Record& employee, std::string_view actor_email) {
    return reply_item(post(settings, "/api/hr/attendance/check-in",
                           body({{"employee", object_or_empty(employee)}, {"actor_email", trim(actor_email)}})));
}

Record hr_attendance_check_out(const ServerSettings& settings, const Record& employee, std::string_view actor_email) {
    return reply_item(post(settings, "/api/hr/attendance/check-out",
                           body({{"employee", object_or_empty(employee)}, {"actor_email", trim(actor_email)}})));
}

// ---- Purchase orders and costing ----

RecordList fetch_orders(const ServerSettings& settings, long long limit) {
    // Limits outside 1 to 5000 are pulled to the nearest end instead of being rejected: 0 becomes
    // 1 and 9000 becomes 5000. This call drops any next_cursor, so use fetch_order_page to go on
    // past the first page.
    long long bounded = std::clamp<long long>(limit, 1, 5000);
    return reply_items(get(settings, with_query("/api/orders", {{"limit", std::to_string(bounded)}})));
}

// Fetches one page. A blank cursor is left out of the query, which asks for the first page;
// otherwise pass the next_cursor of the page before.
OrderPage fetch_order_page(const ServerSettings& settings, long long limit, std::string_view cursor) {
    long long bounded = std::clamp<long long>(limit, 1, 5000);
    std::vector<std::pair<std::string, std::string>> query = {{"limit", std::to_string(bounded)}};
    if (!trim(cursor).empty()) query.emplace_back("cursor", trim(cursor));
    Record reply = get(settings, with_query("/api/orders", query));
    OrderPage page;
    page.items = reply_items(reply);
    // A missing or null next_cursor leaves the field untouched, and fetch_all_orders takes an
    // empty one as the last page. The cursor may be a number or a string, because it is turned
    // into text.
    if (auto it = reply.find("next_cursor"); it != reply.end() && !it->is_null()) page.next_cursor = trim(json_text(*it));
    return page;
}

// Walks the pages by feeding next_cursor back into fetch_order_page. With 120 orders and a page
// size of 50, it collects 50, 50 and 20 rows and stops when no cursor follows. An exception on a
// later page discards the rows gathered so far, so a caller never gets a partial list.
RecordList fetch_all_orders(const ServerSettings& settings, long long page_size) {
    RecordList rows;
    std::string cursor;
    for (;;) {
        OrderPage page = fetch_order_page(settings, page_size, cursor);
        // Has to be read before the rows are moved out, so that the stop test does not depend on
        // the state of the page afterwards. An empty page ends the walk even if it carries a
        // cursor.
        bool progressed = !page.items.empty();
        for (auto& row : page.items) rows.push_back(std::move(row));
        // A cursor that does not move on would never end.
        if (page.next_cursor.empty() || !progressed || page.next_cursor == cursor) break;
        cursor = std::move(page.next_cursor);
    }
    return rows;
}

Record update_purchase_order(const ServerSettings& settings, long long order_id, const Record& purchase_order) {
    return post(settings, "/api/orders/" + std::to_string(order_id) + "/update", body({{"order", purchase_order}}));
}

// Returns the whole reply without unwrapping a field. A 404 gives nullopt, and other status errors
// are rethrown.
std::optional<Record> fetch_order_detail(const ServerSettings& settings, long long order_id) {
    try {
        return get(settings, "/api/orders/" + std::to_string(order_id));
    } catch (const ApiStatusError& e) {
        if (e.status() == 404) return std::nullopt;
        throw;
    }
}

Record import_purchase_order(const ServerSettings& settings, const Record& purchase_order) {
    return post(settings, "/api/orders/import", body({{"order", purchase_order}}));
}

Record update_purchase_order_source_file(const ServerSettings& settings, long long order_id,
                                         std::string_view source_pdf) {
    return post(settings, "/api/orders/" + std::to_string(order_id) + "/source-file",
                body({{"source_pdf", trim(source_pdf)}}));
}

Record delete_purchase_order(const ServerSettings& settings, long long order_id) {
    // Goes to request_json directly because there are no fields to send; the order is identified
    // by the path alone.
    return request_json(settings, "POST", "/api/orders/" + std::to_string(order_id) + "/delete");
}

RecordList fetch_costing_imports(const ServerSettings& settings) {
    return reply_items(get(settings, "/api/costing/imports"));
}

Record import_costing(const ServerSettings& settings, const Json& costing_payload) {
    return post(settings, "/api/costing/imports", body({{"costing", costing_payload}}));
}

Record import_costing_worksheet(const ServerSettings& settings, const Json& costing_payload) {
    Record reply = post(settings, "/api/costing/ws-imports", body({{"costing", costing_payload}}));
    // Callers can rely on inserted_rows being present. When the server leaves it out, the number
    // of items sent stands in for it: three items give 3, and a payload without an items array
    // gives 0. A count from the server is left as it is.
    if (!reply.contains("inserted_rows")) {
        std::size_t sent = 0;
        if (costing_payload.is_object())
            if (auto it = costing_payload.find("items"); it != costing_payload.end() && it->is_array()) sent = it->size();
        reply["inserted_rows"] = sent;
    }
    return reply;
}

namespace {
// Accepts the forms a row number may take in loose JSON. Null and blank text give 0, true gives 1,
// and fractions are cut toward zero, so 12.9 becomes 12.
long long whole_row_number(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number()) return static_cast<long long>(std::trunc(value.get<double>()));
    std::string text = trim(json_text(value));
    if (text.empty()) return 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Text must be a whole number to its last character: " 7 " gives 7 after trimming, while
    // "12.5" stops at the point and is refused.
    if (!end || *end != '\0') throw AppError("Invalid row number: " + text);
    return parsed;
}
}  // namespace

// Workbook and sheet names are sent untrimmed, since they serve to find the row and spaces may be
// part of them. The row number is normalised first, so bad text throws before any request is made.
Record update_costing_worksheet_row(const ServerSettings& settings, std::string_view source_workbook,
                                    std::string_view source_sheet, const Json& source_row_number,
                                    const Record& updates) {
    return post(settings, "/api/costing/ws-rows/update",
                body({{"source_workbook", std::string(source_workbook)},
                      {"source_sheet", std::string(source_sheet)},
                      {"source_row_number", whole_row_number(source_row_number)},
                      {"updates", object_or_empty(updates)}}));
}

// Accepts keys as objects, passed on unchanged, or as arrays read by position as collection,
// season and style code. Other elements are dropped, and a style_keys value that is not an array
// results in an empty list being posted.
Record delete_costing_styles(const ServerSettings& settings, const Json& style_keys) {
    Json keys = Json::array();
    if (style_keys.is_array()) {
        for (const auto& key : style_keys) {
            if (key.is_object()) {
                keys.push_back(key);
            } else if (key.is_array()) {
                // A short array is filled with empty text, so ["C1", "S1"] gives an empty
                // style_code instead of reading past the end. Entries after the third are ignored.
                auto part = [&](std::size_t i) { return i < key.size() ? json_text(key[i]) : std::string(); };
                keys.push_back(body({{"collection", part(0)}, {"season", part(1)}, {"style_code", part(2)}}));
            }
        }
    }
    return post(settings, "/api/costing/styles/delete", body({{"style_keys", keys}}));
}

// Judges by the last extension alone, ignoring case, and never looks at the content: "Plan.PDF"
// gives application/pdf. An unknown or absent extension gives the generic binary type, so the
// result is never empty.
std::string guess_content_type(std::string_view filename) {
    // Extensions here must be lower case and include the dot, because the lookup compares them
    // with a lowered extension for exact equality.
    static const std::pair<const char*, const char*> types[] = {
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".webp", "image/webp"},
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".zip", "application/zip"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".dxf", "image/vnd.dxf"},
        {".eml", "message/rfc822"},
    };
    std::string ext = to_lower_ascii(fs::path(std::string(filename)).extension().string());
    for (const auto& [suffix, type] : types)
        if (ext == suffix) return type;
    return "application/octet-stream";
}

}  // namespace moravel::net
