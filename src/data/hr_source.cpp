#include "data/hr_source.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/pattern.h"
#include "core/text.h"
#include "data/gateways.h"
#include "data/setting_source.h"
#include "net/server_operations.h"
#include "store/app_settings.h"
#include "store/hr.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace moravel::data {

namespace {

constexpr const char* EMPLOYEES_KEY = "hr_employees";
constexpr const char* ATTENDANCE_KEY = "hr_attendance_records";

Json to_json_list(const RecordList& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

Json count_or_not_list(const Json& value) { return value.is_array() ? Json(value.size()) : Json("not-list"); }

Json first_ids(const RecordList& rows) {
    Json ids = Json::array();
    for (const auto& row : rows) {
        if (ids.size() >= 20) break;
        ids.push_back(row.value("employee_id", Json("")));
    }
    return ids;
}

Record base_fields(const DataContext& ctx) {
    return Record{{"data_mode", record_trimmed(ctx.server_settings(), "data_mode")},
                  {"is_local", ctx.is_local_data_mode()},
                  {"use_server", ctx.should_use_server_data_source()}};
}

Record failure(const std::exception& error) { return Record{{"message", error.what()}, {"traceback", ""}}; }

std::string matching_email(const Json& row) {
    std::string email = record_trimmed(row, "user_email");
    if (email.empty()) email = record_trimmed(row, "email");
    return to_lower_ascii(email);
}

std::string id_of(const Json& row) { return store::normalize_hr_employee_id(row.value("employee_id", Json(""))); }

Json server_setting(const DataContext& ctx, const char* key) {
    auto value = net::fetch_app_setting(ctx.server_settings(), key, Json::array());
    return value ? *value : Json::array();
}

std::optional<Record> row_of(const RecordList& rows, const std::string& id) {
    for (const auto& row : rows)
        if (id_of(row) == id) return row;
    return std::nullopt;
}

// The employee list from the very store that a following whole-list save writes
// to; its failure ends the save.
RecordList employees_for_rewrite(const DataContext& ctx) {
    if (local_store_only(ctx)) return load_hr_employees_from_source(ctx).rows;
    try {
        return normalize_hr_employee_records(to_json_list(net::fetch_hr_employees(ctx.server_settings())));
    } catch (const std::exception& error) {
        if (!is_http_error(error, 404)) throw;
        return normalize_hr_employee_records(server_setting(ctx, EMPLOYEES_KEY));
    }
}

RecordList attendance_for_rewrite(const DataContext& ctx) {
    if (!ctx.should_use_server_data_source())
        return normalize_hr_attendance_records(to_json_list(store::list_hr_attendance_records(ctx.db_path())));
    try {
        return normalize_hr_attendance_records(to_json_list(net::fetch_hr_attendance_records(ctx.server_settings())));
    } catch (const std::exception& error) {
        if (!is_http_error(error, 404)) throw;
        return normalize_hr_attendance_records(server_setting(ctx, ATTENDANCE_KEY));
    }
}

// Another employee linked to the saved row's account keeps its record and loses the link.
void unlink_others(RecordList& rows, const Record& saved) {
    std::string link = to_lower_ascii(record_trimmed(saved, "user_email"));
    if (link.empty()) return;
    std::string id = id_of(saved);
    for (auto& row : rows)
        if (id_of(row) != id && to_lower_ascii(record_trimmed(row, "user_email")) == link) row["user_email"] = "";
}

// The saved row replaces the first row of its id (or old id), further rows of
// those ids are dropped; rows that share only the e-mail are unlinked, not deleted.
Record replace_matching_rows(const DataContext& ctx, const Record& saved, const std::string& original_id,
                             const std::string& reason) {
    auto lock = lock_app_setting_key(EMPLOYEES_KEY);
    RecordList rows = employees_for_rewrite(ctx);
    std::string id = id_of(saved);
    std::string email = matching_email(saved);
    RecordList out;
    Json removed = Json::array();
    bool placed = false;
    for (const auto& row : rows) {
        std::string row_id = id_of(row);
        bool same_id = row_id == id || (!original_id.empty() && row_id == original_id);
        bool same_email = !email.empty() && matching_email(row) == email;
        if (same_id) {
            removed.push_back(row_id);
            if (!placed) out.push_back(saved);
            placed = true;
        } else if (same_email) {
            removed.push_back(row_id);
            Record unlinked = row;
            unlinked["user_email"] = "";
            out.push_back(unlinked);
        } else {
            out.push_back(row);
        }
    }
    if (!placed) out.push_back(saved);
    append_hr_debug_log("save_hr_employee_to_source-replace-matching",
                        Record{{"reason", reason}, {"employee_id", id}, {"original_employee_id", original_id},
                               {"user_email", email}, {"removed_ids", removed}, {"merged_count", out.size()}});
    RecordList stored = save_hr_employees_to_source(ctx, HrListRead{out, false});
    Record result = row_of(stored, id).value_or(saved);
    append_hr_debug_log("save_hr_employee_to_source-replace-result",
                        Record{{"employee_id", id}, {"display_name", result.value("display_name", Json(""))},
                               {"saved_count", stored.size()}});
    return result;
}

Record check_in_or_out(const DataContext& ctx, const Json& employee, const std::string& actor_email, bool check_in) {
    std::string actor = trim(actor_email);
    auto local = [&] {
        return check_in ? store::hr_attendance_check_in(ctx.db_path(), employee, actor)
                        : store::hr_attendance_check_out(ctx.db_path(), employee, actor);
    };
    auto normalized = [](const Record& record) {
        RecordList rows = normalize_hr_attendance_records(Json::array({record}));
        return rows.empty() ? record : rows.front();
    };
    if (!use_server_ensured(ctx)) return normalized(local());
    try {
        Record reply = check_in ? net::hr_attendance_check_in(ctx.server_settings(), employee, actor)
                                : net::hr_attendance_check_out(ctx.server_settings(), employee, actor);
        return normalized(reply);
    } catch (const std::exception& error) {
        if (!is_http_error(error, 404)) throw;
    }
    auto lock = lock_app_setting_key(ATTENDANCE_KEY);
    RecordList rows = attendance_for_rewrite(ctx);
    Record record = normalized(local());
    std::string id = record_trimmed(record, "attendance_id");
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Record& r) { return record_trimmed(r, "attendance_id") == id; }),
               rows.end());
    rows.push_back(record);
    save_hr_attendance_records_to_source(ctx, HrListRead{rows, false});
    return record;
}

}  // namespace

void append_hr_debug_log(const std::string& event, const Record& fields) {
    std::string body;
    try {
        body = fields.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        body = "{}";
    }
    append_debug_log("hr_debug.log", event + " " + body);
}

Record default_hr_employee_record() { return store::default_hr_employee_payload(); }
Record default_hr_attendance_record() { return store::default_hr_attendance_record_payload(); }

RecordList normalize_hr_employee_records(const Json& payload) { return store::normalize_hr_employee_rows(payload); }

RecordList merge_hr_employee_record_sources(const std::vector<Json>& sources) {
    std::vector<std::string> order;
    std::map<std::string, Record> merged;
    for (const auto& source : sources) {
        for (const auto& row : normalize_hr_employee_records(source)) {
            std::string id = trim(json_text(row.value("employee_id", Json(""))));
            if (id.empty()) continue;
            auto it = merged.find(id);
            if (it == merged.end()) {
                merged.emplace(id, row);
                order.push_back(id);
                continue;
            }
            Record copy = it->second;
            for (const auto& [key, value] : row.items()) {
                bool blank = value.is_null() || (value.is_string() && trim(value.get<std::string>()).empty());
                if (!blank || !copy.contains(key)) copy[key] = value;
            }
            it->second = std::move(copy);
        }
    }
    Json list = Json::array();
    for (const auto& id : order) list.push_back(merged[id]);
    return normalize_hr_employee_records(list);
}

namespace {

std::optional<long long> seconds_of(int y, int mo, int d, int h, int mi, int s) {
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    time_t t = timegm(&tm);
    if (tm.tm_mday != d || tm.tm_mon != mo - 1) return std::nullopt;  // 31 April and the like
    return static_cast<long long>(t);
}

std::optional<long long> parse_full(const std::string& text) {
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
    if (auto full = parse_full(text)) return full;
    std::string day = trim(work_date);
    if (day.empty()) return std::nullopt;
    static const Pattern time_form("[0-9]{1,2}:[0-9]{1,2}(:[0-9]{1,2})?");
    if (!time_form.full_match(text)) return std::nullopt;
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
    Record r = row.is_object() ? row : Record::object();
    std::string day = record_trimmed(r, "work_date");
    auto shift = [&](const char* key, const char* fallback) {
        return build_hr_shift_datetime(day, r.contains(key) ? json_text(r[key]) : fallback);
    };
    auto at = [&](const char* key) { return parse_hr_datetime_value(r.value(key, Json("")), day); };
    store::apply_hr_attendance_times(r, {shift("shift_start", "08:00"), shift("shift_end", "17:00"),
                                         shift("break_time_out", "12:00"), shift("break_time_in", "13:00"),
                                         at("check_in_at"), at("check_out_at"), at("break_out_at"),
                                         at("break_in_at")});
    return r;
}

RecordList normalize_hr_attendance_records(const Json& payload) {
    RecordList rows = store::normalize_hr_attendance_rows(payload);
    for (auto& row : rows) row = calculate_hr_attendance_metrics(row);
    return rows;
}

HrListRead load_hr_employees_from_source(const DataContext& ctx) {
    Record start = base_fields(ctx);
    append_hr_debug_log("load_hr_employees_from_source-start", start);
    if (ctx.is_local_data_mode()) {
        Json setting = store::get_app_setting(ctx.db_path(), EMPLOYEES_KEY, Json::array());
        auto table = store::list_hr_employees(ctx.db_path());
        RecordList merged = merge_hr_employee_record_sources({setting.is_array() ? setting : Json::array(),
                                                              to_json_list(table)});
        append_hr_debug_log("load_hr_employees_from_source-local",
                            Record{{"fallback_count", count_or_not_list(setting)}, {"db_count", table.size()},
                                   {"merged_count", merged.size()}, {"ids", first_ids(merged)}});
        return {merged, false};
    }
    if (ctx.should_use_server_data_source()) {
        try {
            RecordList server_rows = net::fetch_hr_employees(ctx.server_settings());
            Json setting = Json::array();
            try {
                setting = server_setting(ctx, EMPLOYEES_KEY);
            } catch (const net::ServerFailure&) {
            }
            auto table = store::list_hr_employees(ctx.db_path());
            RecordList merged = merge_hr_employee_record_sources(
                {setting.is_array() ? setting : Json::array(), to_json_list(table), to_json_list(server_rows)});
            append_hr_debug_log("load_hr_employees_from_source-server",
                                Record{{"payload_count", server_rows.size()},
                                       {"fallback_count", count_or_not_list(setting)},
                                       {"local_count", table.size()},
                                       {"merged_count", merged.size()}});
            return {merged, false};
        } catch (const net::ServerFailure& error) {
            append_hr_debug_log("load_hr_employees_from_source-server-exception", failure(error));
            if (is_http_error(error, 404)) {
                try {
                    RecordList rows = normalize_hr_employee_records(server_setting(ctx, EMPLOYEES_KEY));
                    append_hr_debug_log("load_hr_employees_from_source-app-setting-fallback",
                                        Record{{"count", rows.size()}});
                    return {rows, false};
                } catch (const net::ServerFailure&) {
                }
            }
        }
    }
    RecordList rows = normalize_hr_employee_records(to_json_list(store::list_hr_employees(ctx.db_path())));
    append_hr_debug_log("load_hr_employees_from_source-db-fallback", Record{{"count", rows.size()}});
    return {rows, ctx.should_use_server_data_source()};
}

RecordList save_hr_employees_to_source(const DataContext& ctx, const HrListRead& input) {
    RecordList rows = normalize_hr_employee_records(to_json_list(input.rows));
    Record start = base_fields(ctx);
    start["input_count"] = input.rows.size();
    start["normalized_count"] = rows.size();
    start["ids"] = first_ids(rows);
    append_hr_debug_log("save_hr_employees_to_source-start", start);
    if (ctx.is_local_data_mode() || !ctx.should_use_server_data_source()) {
        RecordList stored = normalize_hr_employee_records(to_json_list(store::save_hr_employees(ctx.db_path(), to_json_list(rows))));
        // A local load merges an older version's `hr_employees` setting into the
        // table's rows; keep that copy in step, or an employee deleted here comes back.
        if (ctx.is_local_data_mode()) {
            Json setting = store::get_app_setting(ctx.db_path(), EMPLOYEES_KEY, Json::array());
            if (!setting.is_array() || !setting.empty())
                store::set_app_setting(ctx.db_path(), EMPLOYEES_KEY, to_json_list(stored));
        }
        append_hr_debug_log(ctx.is_local_data_mode() ? "save_hr_employees_to_source-local-success"
                                                     : "save_hr_employees_to_source-db-success",
                            Record{{"saved_count", stored.size()}});
        return stored;
    }
    if (input.local_fallback)
        throw AppError("The employee list holds rows of the local store; reload it from the server before saving.");
    RecordList result;
    try {
        result = normalize_hr_employee_records(to_json_list(net::save_hr_employees(ctx.server_settings(), rows)));
    } catch (const std::exception& error) {
        append_hr_debug_log("save_hr_employees_to_source-server-exception", failure(error));
        if (!is_http_error(error, 404)) throw;
        Json reply = net::save_app_setting(ctx.server_settings(), EMPLOYEES_KEY, to_json_list(rows));
        result = normalize_hr_employee_records(reply.is_array() ? reply : to_json_list(rows));
    }
    try {
        Json reply = net::save_app_setting(ctx.server_settings(), EMPLOYEES_KEY, to_json_list(result));
        result = merge_hr_employee_record_sources({reply.is_array() ? reply : Json::array(), to_json_list(result)});
    } catch (const std::exception& error) {
        append_hr_debug_log("save_hr_employees_to_source-app-setting-sync-exception", failure(error));
    }
    append_hr_debug_log("save_hr_employees_to_source-server-success", Record{{"saved_count", result.size()}});
    return result;
}

Record save_hr_employee_to_source(const DataContext& ctx, const Json& row) {
    Record input = row.is_object() ? row : Record::object();
    std::string original_id = store::normalize_hr_employee_id(input.value("original_employee_id", Json("")));
    if (trim(json_text(input.value("original_employee_id", Json("")))).empty()) original_id.clear();
    Record start = base_fields(ctx);
    start["raw_employee_id"] = input.value("employee_id", Json(""));
    start["original_employee_id"] = original_id;
    Json display_name = input.value("display_name", Json(""));
    start["raw_display_name"] = json_text(display_name).empty() ? input.value("nick_name", Json("")) : display_name;
    append_hr_debug_log("save_hr_employee_to_source-start", start);

    RecordList normalized_rows = normalize_hr_employee_records(Json::array({input}));
    Record saved = normalized_rows.empty() ? input : normalized_rows.front();
    saved.erase("original_employee_id");
    std::string id = id_of(saved);
    saved["employee_id"] = id;
    append_hr_debug_log("save_hr_employee_to_source-normalized",
                        Record{{"normalized_count", normalized_rows.size()}, {"employee_id", id},
                               {"display_name", saved.value("display_name", Json(""))},
                               {"user_email", saved.value("user_email", Json(""))}});
    auto result_fields = [&](const Record& r, std::size_t count) {
        return Record{{"employee_id", id}, {"display_name", r.value("display_name", Json(""))}, {"saved_count", count}};
    };

    if (!original_id.empty() && original_id != id)
        return replace_matching_rows(ctx, saved, original_id, "employee_id_changed");

    if (ctx.is_local_data_mode()) {
        auto lock = lock_app_setting_key(EMPLOYEES_KEY);
        RecordList list = load_hr_employees_from_source(ctx).rows;
        RecordList merged = merge_hr_employee_record_sources({to_json_list(list), Json::array({saved})});
        unlink_others(merged, saved);
        append_hr_debug_log("save_hr_employee_to_source-local-merged",
                            Record{{"employee_id", id}, {"merged_count", merged.size()}});
        RecordList stored = save_hr_employees_to_source(ctx, HrListRead{merged, false});
        Record result = row_of(stored, id).value_or(saved);
        append_hr_debug_log("save_hr_employee_to_source-local-result", result_fields(result, stored.size()));
        return result;
    }
    if (ctx.should_use_server_data_source()) {
        try {
            Record reply = net::save_hr_employee(ctx.server_settings(), saved);
            RecordList replies = normalize_hr_employee_records(Json::array({reply.empty() ? saved : reply}));
            Record result = replies.empty() ? saved : replies.front();
            std::string sent_name = record_trimmed(saved, "display_name");
            if (!sent_name.empty() && record_trimmed(result, "display_name") != sent_name) {
                append_hr_debug_log("save_hr_employee_to_source-server-dropped-display-name",
                                    Record{{"employee_id", id}, {"sent_display_name", sent_name},
                                           {"returned_display_name", record_trimmed(result, "display_name")}});
                auto lock = lock_app_setting_key(EMPLOYEES_KEY);
                RecordList list = employees_for_rewrite(ctx);
                RecordList merged = merge_hr_employee_record_sources({to_json_list(list), Json::array({saved})});
                Json reply_setting = net::save_app_setting(ctx.server_settings(), EMPLOYEES_KEY, to_json_list(merged));
                RecordList stored = normalize_hr_employee_records(reply_setting.is_array() ? reply_setting : to_json_list(merged));
                result = row_of(stored, id).value_or(saved);
                append_hr_debug_log("save_hr_employee_to_source-app-setting-display-name-fallback-result",
                                    Record{{"employee_id", id}, {"display_name", result.value("display_name", Json(""))},
                                           {"fallback_count", stored.size()}});
            }
            append_hr_debug_log("save_hr_employee_to_source-server-result",
                                Record{{"employee_id", id}, {"display_name", result.value("display_name", Json(""))}});
            return result;
        } catch (const std::exception& error) {
            append_hr_debug_log("save_hr_employee_to_source-server-exception", failure(error));
            // Only a server without the endpoint gets the whole list; a 5xx writes nothing.
            if (!is_http_error(error, 404)) throw;
        }
        auto lock = lock_app_setting_key(EMPLOYEES_KEY);
        RecordList list = employees_for_rewrite(ctx);
        auto it = std::find_if(list.begin(), list.end(), [&](const Record& r) { return id_of(r) == id; });
        if (it != list.end()) *it = saved;
        else list.push_back(saved);
        unlink_others(list, saved);
        RecordList stored = save_hr_employees_to_source(ctx, HrListRead{list, false});
        Record result = row_of(stored, id).value_or(saved);
        append_hr_debug_log("save_hr_employee_to_source-server-fallback-result", result_fields(result, stored.size()));
        return result;
    }
    auto stored = store::save_hr_employee(ctx.db_path(), saved);
    RecordList rows = stored ? normalize_hr_employee_records(Json::array({*stored})) : RecordList{};
    Record result = rows.empty() ? saved : rows.front();
    append_hr_debug_log("save_hr_employee_to_source-db-result",
                        Record{{"employee_id", id}, {"display_name", result.value("display_name", Json(""))}});
    return result;
}

HrListRead load_hr_attendance_records_from_source(const DataContext& ctx) {
    if (use_server_ensured(ctx)) {
        try {
            RecordList rows =
                normalize_hr_attendance_records(to_json_list(net::fetch_hr_attendance_records(ctx.server_settings())));
            if (!rows.empty()) return {rows, false};
            Json setting = Json::array();
            try {
                setting = server_setting(ctx, ATTENDANCE_KEY);
            } catch (const net::ServerFailure&) {
            }
            RecordList from_setting = normalize_hr_attendance_records(setting);
            if (!from_setting.empty()) return {from_setting, false};
            // The server holds none, so the local records lose nothing of its when saved there.
            return {normalize_hr_attendance_records(to_json_list(store::list_hr_attendance_records(ctx.db_path()))),
                    false};
        } catch (const net::ServerFailure& error) {
            if (is_http_error(error, 404)) {
                try {
                    return {normalize_hr_attendance_records(server_setting(ctx, ATTENDANCE_KEY)), false};
                } catch (const net::ServerFailure&) {
                }
            }
        }
        return {normalize_hr_attendance_records(to_json_list(store::list_hr_attendance_records(ctx.db_path()))), true};
    }
    return {normalize_hr_attendance_records(to_json_list(store::list_hr_attendance_records(ctx.db_path()))), false};
}

namespace {

// Attendance loads by its own rule (an empty server list falls back to the
// setting, then the local store); it saves as every list does.
const ListSource& attendance_source() {
    static const ListSource source{
        ATTENDANCE_KEY,
        normalize_hr_attendance_records,
        net::fetch_hr_attendance_records,
        net::save_hr_attendance_records,
        [](const std::filesystem::path& db) { return to_json_list(store::list_hr_attendance_records(db)); },
        [](const std::filesystem::path& db, const Json& rows) {
            return to_json_list(store::save_hr_attendance_records(db, rows));
        },
        "The attendance list holds rows of the local store; reload it from the server before saving.",
        false,
        0,
    };
    return source;
}

}  // namespace

RecordList save_hr_attendance_records_to_source(const DataContext& ctx, const HrListRead& input) {
    return save_list_to_source(ctx, attendance_source(), input);
}

Record save_hr_attendance_record_to_source(const DataContext& ctx, const Json& row) {
    RecordList normalized = normalize_hr_attendance_records(Json::array({row}));
    Record record = normalized.empty() ? Record(row.is_object() ? row : Record::object()) : normalized.front();
    auto normalize_one = [&](const Record& r) {
        RecordList rows = normalize_hr_attendance_records(Json::array({r}));
        return rows.empty() ? record : rows.front();
    };
    if (!use_server_ensured(ctx)) {
        auto stored = store::save_hr_attendance_record(ctx.db_path(), record);
        return stored ? normalize_one(*stored) : record;
    }
    try {
        Record reply = net::save_hr_attendance_record(ctx.server_settings(), record);
        return reply.empty() ? record : normalize_one(reply);
    } catch (const std::exception& error) {
        if (!is_http_error(error, 404)) throw;
    }
    auto lock = lock_app_setting_key(ATTENDANCE_KEY);
    RecordList rows = attendance_for_rewrite(ctx);
    std::string id = record_trimmed(record, "attendance_id");
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Record& r) { return record_trimmed(r, "attendance_id") == id; });
    if (it != rows.end()) *it = record;
    else rows.push_back(record);
    RecordList stored = save_hr_attendance_records_to_source(ctx, HrListRead{rows, false});
    for (const auto& r : stored)
        if (record_trimmed(r, "attendance_id") == id) return r;
    return record;
}

Record hr_attendance_check_in_to_source(const DataContext& ctx, const Json& employee, const std::string& actor_email) {
    return check_in_or_out(ctx, employee, actor_email, true);
}

Record hr_attendance_check_out_to_source(const DataContext& ctx, const Json& employee, const std::string& actor_email) {
    return check_in_or_out(ctx, employee, actor_email, false);
}

}  // namespace moravel::data
