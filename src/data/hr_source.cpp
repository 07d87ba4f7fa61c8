/*
 * Carries employee and attendance records between callers and the server operations, and turns
 * dates and times into seconds for the attendance metrics. Employee and attendance loads normalise
 * the fetched rows and then sort them, while writes run inside hr_logged, which logs the outcome
 * and passes a failure on. Attendance rows coming back also go through
 * calculate_hr_attendance_metrics, so loaded, created and edited rows carry metrics worked out by
 * the same rule. Apart from two compiled patterns, no state is kept between calls.
 */
#include "data/hr_source.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/pattern.h"
#include "core/text.h"
#include "data/gateways.h"
#include "net/server_operations.h"
#include "domain/hr/records.h"
#include "store/hr.h"

#include <algorithm>
#include <ctime>

namespace moravel::data {

namespace {

Json to_json_list(const RecordList& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

Record failure(const std::exception& error) { return Record{{"message", error.what()}}; }

// Wraps the single record in a list so that it follows the same path as loaded rows, metrics
// included. If the normaliser drops it, the record comes back as the server gave it.
Record hr_normalized_attendance(const Record& record) {
    RecordList rows = normalize_hr_attendance_records(Json::array({record}));
    return rows.empty() ? record : rows.front();
}

Record hr_normalized_employee(const Record& record) {
    RecordList rows = normalize_hr_employee_records(Json::array({record}));
    return rows.empty() ? record : rows.front();
}

// Runs a write and logs its end by event name; the failure goes on to the caller.
template <class Fn>
auto hr_logged(const char* event, const Record& fields, Fn&& fn) -> decltype(fn()) {
    // The result is held in a variable while the success line is written, so the callable must
    // return a value; one that returns void would not compile.
    try {
        auto result = fn();
        append_hr_debug_log(std::string(event) + "-success", fields);
        return result;
    } catch (const std::exception& error) {
        Record with_failure = fields;
        // Merged into a copy of the fields; a field already called "message" would be replaced by
        // the failure text.
        with_failure.update(failure(error));
        append_hr_debug_log(std::string(event) + "-failed", with_failure);
        // A bare rethrow keeps the exception's own type, so callers can still tell a refused merge
        // from other failures.
        throw;
    }
}

Record hr_id_field(const std::string& key, const std::string& value) { return Record{{key, trim(value)}}; }

}  // namespace

void append_hr_debug_log(const std::string& event, const Record& fields) {
    std::string body;
    try {
        // Indent -1 keeps the fields on one line, and the replace handler swaps invalid UTF-8 for
        // a substitute character where the default handler would throw.
        body = fields.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        // The event is still logged, with empty fields, when they can't be serialised.
        body = "{}";
    }
    append_debug_log("hr_debug.log", event + " " + body);
}

Record default_hr_employee_record() { return hr::default_hr_employee_payload(); }
Record default_hr_attendance_record() { return hr::default_hr_attendance_record_payload(); }

RecordList normalize_hr_employee_records(const Json& payload) { return hr::normalize_hr_employee_rows(payload); }

namespace {

std::optional<long long> seconds_of(int y, int mo, int d, int h, int mi, int s) {
    // Checked before timegm, which would otherwise carry the excess over: 10:75 would turn into
    // 11:15 instead of being refused.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Read as UTC, so no time zone or daylight-saving jump enters: 08:00 and 17:00 of one day are
    // always 32400 seconds apart. The call also rewrites tm to a real date; 31 April becomes 1
    // May, and the next line notices that the day changed.
    time_t t = timegm(&tm);
    if (tm.tm_mday != d || tm.tm_mon != mo - 1) return std::nullopt;  // 31 April and the like
    return static_cast<long long>(t);
}

std::optional<long long> parse_full(const std::string& text) {
    // Group 4 is the separator, group 7 the seconds with their colon, group 8 their digits. The
    // whole text must match, so "2024-03-05 8:05" passes with 0 seconds, while a trailing "Z" or
    // fraction is refused. The digit limits also keep std::stoi within range.
    static const Pattern form("([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})( |T)([0-9]{1,2}):([0-9]{1,2})(:([0-9]{1,2}))?");
    PatternMatch m;
    if (!form.full_match(text, &m)) return std::nullopt;
    if (m.view(4) == "T" && !m.matched(7)) return std::nullopt;  // "T" only in the form with seconds
    auto number = [&m](std::size_t group) { return std::stoi(m.str(group)); };
    return seconds_of(number(1), number(2), number(3), number(5), number(6), m.matched(8) ? number(8) : 0);
}

}  // namespace

std::optional<long long> parse_hr_datetime_value(const Json& value, const std::string& work_date) {
    std::string text = value.is_null() ? "" : trim(json_text(value));
    if (text.empty()) return std::nullopt;
    // A full date-time wins over work_date, so a check-out after midnight can carry the next day's
    // date.
    if (auto full = parse_full(text)) return full;
    std::string day = trim(work_date);
    if (day.empty()) return std::nullopt;
    static const Pattern time_form("[0-9]{1,2}:[0-9]{1,2}(:[0-9]{1,2})?");
    if (!time_form.full_match(text)) return std::nullopt;
    // "8:05" with work date 2024-03-05 is read as "2024-03-05 8:05". The form check above looks at
    // digits only; a time such as "25:00" passes it and is refused by the range check in
    // seconds_of.
    return parse_full(day + " " + text);
}

std::optional<long long> build_hr_shift_datetime(const std::string& work_date, const std::string& shift_time) {
    std::string day = trim(work_date), time = trim(shift_time);
    if (day.empty() || time.empty()) return std::nullopt;
    std::string text = day + " " + time;
    if (text.find('T') != std::string::npos) return std::nullopt;
    return parse_full(text);
}

Record calculate_hr_attendance_metrics(const Json& row) {
    // A payload that isn't an object becomes an empty record; its work date is then empty, so no
    // shift time can be built.
    Record r = row.is_object() ? row : Record::object();
    std::string day = record_trimmed(r, "work_date");
    auto shift = [&](const char* key, const char* fallback) {
        // The fallback stands in for a missing key only. A shift key that is present but empty
        // stays empty and gives no time.
        return build_hr_shift_datetime(day, r.contains(key) ? json_text(r[key]) : fallback);
    };
    auto at = [&](const char* key) { return parse_hr_datetime_value(r.value(key, Json("")), day); };
    // The times go in by position: the four of the shift (start, end, break out, break in), then
    // the four recorded ones (check in, check out, break out, break in). They share one type, so a
    // swapped pair would compile without complaint.
    hr::apply_hr_attendance_times(r, {shift("shift_start", "08:00"), shift("shift_end", "17:00"),
                                         shift("break_time_out", "12:00"), shift("break_time_in", "13:00"),
                                         at("check_in_at"), at("check_out_at"), at("break_out_at"),
                                         at("break_in_at")});
    return r;
}

RecordList normalize_hr_attendance_records(const Json& payload) {
    RecordList rows = hr::normalize_hr_attendance_rows(payload);
    // Metrics come after normalising because they are worked out from the cleaned fields.
    for (auto& row : rows) row = calculate_hr_attendance_metrics(row);
    return rows;
}

RecordList load_hr_employees_from_source(const DataContext& ctx) {
    // The server's pages follow the employee id; the list shows them by name.
    RecordList rows = hr::sort_hr_employees(
        normalize_hr_employee_records(to_json_list(net::fetch_hr_employees(ctx.record_server()))));
    // Reached only after a successful fetch; unlike the writes, a failed load leaves no line here.
    append_hr_debug_log("load-employees", Record{{"count", rows.size()}, {"use_server", true}});
    return rows;
}

Record create_hr_employee_in_source(const DataContext& ctx, const Json& row) {
    Record input = row.is_object() ? row : Record::object();
    // The normalised id is for the log; the server receives the input as the caller gave it.
    Record fields = hr_id_field("employee_id", hr::normalize_hr_employee_id(input.value("employee_id", Json(""))));
    return hr_logged("employee-create", fields, [&] {
        return hr_normalized_employee(net::create_hr_employee(ctx.record_server(), input));
    });
}

Record edit_hr_employee_in_source(const DataContext& ctx, const std::string& employee_id, const RecordEdits& edits) {
    Record fields = hr_id_field("employee_id", employee_id);
    // Logs how many cells changed, not their contents.
    fields["cells"] = edits.cells.size();
    return hr_logged("employee-edit", fields, [&] {
        return hr_normalized_employee(net::edit_hr_employee(ctx.record_server(), employee_id, edits));
    });
}

Record rename_hr_employee_in_source(const DataContext& ctx, const std::string& employee_id,
                                    const std::string& new_employee_id) {
    Record fields = hr_id_field("employee_id", employee_id);
    // Both ids are logged so that the old and new code can be matched. Trimming applies to the log
    // fields, and the server call gets the ids untouched.
    fields["new_employee_id"] = trim(new_employee_id);
    return hr_logged("employee-rename", fields, [&] {
        return hr_normalized_employee(net::rename_hr_employee(ctx.record_server(), employee_id, new_employee_id));
    });
}

void delete_hr_employee_from_source(const DataContext& ctx, const std::string& employee_id) {
    hr_logged("employee-delete", hr_id_field("employee_id", employee_id), [&] {
        net::delete_hr_employee(ctx.record_server(), employee_id);
        // Gives hr_logged a value to hold; the result is discarded.
        return true;
    });
}

RecordList load_hr_account_choices(const DataContext& ctx) {
    RecordList choices = net::fetch_hr_account_choices(ctx.record_server());
    RecordList out;
    for (const auto& choice : choices) {
        std::string email = record_trimmed(choice, "email");
        // Accounts without an e-mail address are left out of the choices.
        if (email.empty()) continue;
        out.push_back(Record{{"email", email}, {"display_name", record_trimmed(choice, "display_name")}});
    }
    return out;
}

RecordList load_hr_attendance_period_from_source(const DataContext& ctx, const std::string& from,
                                                 const std::string& to, const std::string& employee_id) {
    // The period and employee go to the server as given; filtering is not repeated on the rows
    // that come back.
    RecordList rows = net::fetch_hr_attendance_records(ctx.record_server(), from, to, employee_id);
    // The server's pages follow the record id; the list shows the newest day first.
    RecordList normalized = hr::sort_hr_attendance_records(normalize_hr_attendance_records(to_json_list(rows)));
    append_hr_debug_log("load-attendance", Record{{"from", trim(from)}, {"to", trim(to)},
                                                  {"employee_id", trim(employee_id)}, {"count", normalized.size()}});
    return normalized;
}

Record create_hr_attendance_in_source(const DataContext& ctx, const Json& row) {
    Record input = row.is_object() ? row : Record::object();
    Record fields = hr_id_field("employee_id", record_trimmed(input, "employee_id"));
    // Employee and work date together identify the attempt in the log, since a new record has no
    // attendance id yet.
    fields["work_date"] = record_trimmed(input, "work_date");
    return hr_logged("attendance-create", fields, [&] {
        return hr_normalized_attendance(net::create_hr_attendance_record(ctx.record_server(), input));
    });
}

Record edit_hr_attendance_in_source(const DataContext& ctx, const std::string& attendance_id, const RecordEdits& edits) {
    Record fields = hr_id_field("attendance_id", attendance_id);
    fields["cells"] = edits.cells.size();
    return hr_logged("attendance-edit", fields, [&] {
        return hr_normalized_attendance(net::edit_hr_attendance_record(ctx.record_server(), attendance_id, edits));
    });
}

void delete_hr_attendance_from_source(const DataContext& ctx, const std::string& attendance_id) {
    hr_logged("attendance-delete", hr_id_field("attendance_id", attendance_id), [&] {
        net::delete_hr_attendance_record(ctx.record_server(), attendance_id);
        return true;
    });
}

HrFullShiftResult set_hr_full_shift_days_in_source(const DataContext& ctx, const std::string& employee_id,
                                                   const std::vector<std::string>& dates,
                                                   const std::vector<std::string>& replace_dates,
                                                   const std::string& note, const std::string& /*actor_email*/) {
    Record fields = hr_id_field("employee_id", employee_id);
    // Only the counts of days and replacements are logged; the dates and the note stay out.
    fields["days"] = dates.size();
    fields["replace"] = replace_dates.size();
    return hr_logged("attendance-full-shift", fields, [&] {
        HrFullShiftResult result;
        // The server sets the actor from the session.
        Record reply = net::set_hr_full_shift_days(ctx.record_server(), employee_id, dates, replace_dates, note);
        // A reply without one of these lists gives an empty list instead of throwing. Both go
        // through the attendance normaliser, so kept days carry metrics just like saved ones.
        result.saved = normalize_hr_attendance_records(reply.value("items", Json::array()));
        result.kept = normalize_hr_attendance_records(reply.value("kept", Json::array()));
        return result;
    });
}

namespace {

// The server takes the actor from the session.
Record check_in_or_out(const DataContext& ctx, const std::string& employee_id, bool check_in) {
    // One flag picks both the event name and the server call, so the two must change together.
    return hr_logged(check_in ? "attendance-check-in" : "attendance-check-out", hr_id_field("employee_id", employee_id), [&] {
        Record server = ctx.record_server();
        return hr_normalized_attendance(check_in ? net::hr_attendance_check_in(server, employee_id)
                                                 : net::hr_attendance_check_out(server, employee_id));
    });
}

}  // namespace

Record hr_attendance_check_in_to_source(const DataContext& ctx, const std::string& employee_id,
                                        const std::string& /*actor_email*/) {
    // The e-mail argument is ignored and stays unnamed in the signature; passing a different one
    // has no effect on the record.
    return check_in_or_out(ctx, employee_id, true);
}

Record hr_attendance_check_out_to_source(const DataContext& ctx, const std::string& employee_id,
                                         const std::string& /*actor_email*/) {
    return check_in_or_out(ctx, employee_id, false);
}

}  // namespace moravel::data
