/*
 * Saves and deletes samples on the server and keeps the tracked fields a second time, by record
 * id, in an app setting of overrides. After a save the entered tracked fields are laid over the
 * server's answer, so a field it left out is not lost to the user. A single save uses the record's
 * own endpoint and turns to the whole list on a 404; a list save goes through the shared list
 * source. Changes to the overrides hold the lock of their key from read to write, and a failure
 * there is logged without failing the save.
 */
#include "data/sample_source.h"

#include "core/errors.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "data/gateways.h"
#include "data/setting_source.h"
#include "domain/techpack/tech_pack_record.h"
#include "net/server_operations.h"
#include "store/samples.h"

#include <algorithm>

namespace moravel::data {

namespace {

constexpr const char* LIST_KEY = "sample_tracking_records";
constexpr const char* OVERRIDES_KEY = "sample_record_overrides";
constexpr int SAVE_TIMEOUT = 30;

Json sample_json_list(const RecordList& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

// Gives every tracked key, with empty text for one that is missing, so two results can be compared
// whole and an override states each field.
Record tracked_fields(const Json& record) {
    Record fields = Record::object();
    for (const char* key : SAMPLE_TRACKED_FIELDS)
        fields[key] = record.is_object() ? trim(json_text(record.value(key, Json("")))) : "";
    return fields;
}

// An empty reply, or one that is no object, gives the fallback back as it is, without normalising
// it.
Record normalized_or(const Json& value, const Json& fallback) {
    if (!value.is_object() || value.empty()) return fallback;
    return store::normalize_sample_record(value);
}

bool any_needs_sync(const SampleSourceHooks& hooks, const RecordList& rows) {
    if (!hooks.needs_image_sync) return false;
    return std::any_of(rows.begin(), rows.end(), [&](const Record& r) { return hooks.needs_image_sync(r); });
}

void maybe_request_sync(const SampleSourceHooks& hooks, const SampleSaveOptions& options, const RecordList& rows) {
    // A save that uploads its images itself asks for no sync; otherwise one row that needs it is
    // enough for one request.
    if (options.queue_image_sync && !options.upload_images && hooks.request_image_sync && any_needs_sync(hooks, rows))
        hooks.request_image_sync("samples");
}

void log_line(const std::string& prefix, const Json& body) {
    append_sample_save_debug_log("save_sample_record_to_source:" + prefix + " " + dump_json(body, false));
}

// Lets a failed read through. Its callers that write the map back depend on this: an empty map in
// place of a failure would wipe the overrides of the other records.
Record read_overrides_strictly(const DataContext& ctx) {
    return normalize_sample_record_overrides(
        read_app_setting_from_source(ctx, OVERRIDES_KEY, Json::object(), SAVE_TIMEOUT));
}

void record_history(const SampleSourceHooks& hooks, const SampleSaveOptions& options, const Json& before,
                    const Record& result) {
    if (!options.record_history || !hooks.history) return;
    // A record is named by its request number, or by its style code when that is blank. A null
    // before means no earlier row was found and is recorded as a creation.
    std::string label = record_trimmed(result, "request_number");
    if (label.empty()) label = record_trimmed(result, "style_code");
    hooks.history->record_entity_history("samples", record_trimmed(result, "record_id"), label,
                                         before.is_null() ? "create" : "update", before, result,
                                         "Saved sample " + label);
}

}  // namespace

Record default_sample_record() { return store::default_sample_record_payload(); }

RecordList normalize_sample_records(const Json& value) { return store::normalize_sample_record_rows(value); }

Record normalize_sample_record_overrides(const Json& value) {
    Record map = Record::object();
    if (!value.is_object()) return map;
    for (const auto& [key, entry] : value.items()) {
        // Ids are trimmed, so the keys "7" and " 7" meet in one entry, the one read later winning.
        // Blank ids and entries that are no objects are dropped.
        std::string id = trim(key);
        if (id.empty() || !entry.is_object()) continue;
        map[id] = tracked_fields(entry);
    }
    return map;
}

Record load_sample_record_overrides_from_source(const DataContext& ctx) {
    try {
        return read_overrides_strictly(ctx);
    } catch (const AppError&) {
        // For showing rows only: without overrides they appear as the server gave them. This empty
        // map must not be written back.
        return Record::object();
    }
}

Record save_sample_record_overrides_to_source(const DataContext& ctx, const Json& overrides) {
    Record map = normalize_sample_record_overrides(overrides);
    // The map goes out whole, so a caller that changes one record must start from the stored map,
    // not from that record alone.
    Json reply = write_app_setting_to_source(ctx, OVERRIDES_KEY, map, SAVE_TIMEOUT);
    return reply.is_object() ? normalize_sample_record_overrides(reply) : map;
}

RecordList apply_sample_record_overrides(const DataContext& ctx, const Json& records,
                                         const std::optional<Record>& overrides) {
    RecordList rows = normalize_sample_records(records);
    // Overrides passed in are used without a read of the setting; without them a failed read
    // leaves the rows unchanged.
    Record map = overrides ? normalize_sample_record_overrides(*overrides) : load_sample_record_overrides_from_source(ctx);
    if (map.empty()) return rows;
    for (auto& row : rows) {
        auto it = map.find(record_trimmed(row, "record_id"));
        if (it == map.end()) continue;
        // Empty text counts too: a tracked field the user cleared stays cleared even when the
        // server's row still holds an old value.
        for (const auto& [key, value] : it->items()) row[key] = trim(json_text(value));
    }
    return rows;
}

Record build_sample_record_overrides_payload(const Json& records) {
    Record map = Record::object();
    for (const auto& row : normalize_sample_records(records)) {
        // A row without an id can't be found again and gets no entry; when an id comes twice, the
        // later row wins.
        std::string id = record_trimmed(row, "record_id");
        if (!id.empty()) map[id] = tracked_fields(row);
    }
    return map;
}

void persist_sample_record_override_async(const TaskLane& lane, const DataContext& ctx, const Json& record) {
    Record normalized = store::normalize_sample_record(record);
    // The id is read from the record as given, not from the normalised one; without it nothing is
    // queued.
    std::string id = record_trimmed(record, "record_id");
    if (id.empty()) return;
    Record fields = tracked_fields(normalized);
    std::string request_number = record_trimmed(normalized, "request_number");
    // The job works on its own context: the caller's may be gone before it ends.
    // The lane keeps the writes in order; one queued at the close still runs.
    lane.post([copy = ctx.snapshot(), id, fields, request_number] {
        try {
            // Held over the read, the change and the write, so that another save of the overrides
            // in between does not lose its entry to this one.
            auto lock = lock_app_setting_key(OVERRIDES_KEY);
            Record map = read_overrides_strictly(*copy);
            map[id] = fields;
            save_sample_record_overrides_to_source(*copy, map);
            append_sample_save_debug_log("persist_sample_record_override_async:saved " +
                                         dump_json(Record{{"record_id", id}, {"request_number", request_number}}, false));
        } catch (const std::exception& error) {
            // No caller waits for this job, so a failure ends in the log.
            append_sample_save_debug_log("persist_sample_record_override_async:error " +
                                         dump_json(Record{{"record_id", id}, {"message", error.what()}}, false));
        }
    });
}

namespace {

// The samples' list: a server without the endpoint holds it in its setting.
const ListSource& sample_list_source() {
    static const ListSource source{
        LIST_KEY,
        normalize_sample_records,
        net::fetch_sample_records,
        net::save_sample_records,
        "The sample list was read while the server was unavailable; reload it before saving.",
        true,
        0,
    };
    return source;
}

}  // namespace

RecordList save_sample_records_to_source(const DataContext& ctx, const SampleRecordsRead& records,
                                         const SampleSourceHooks& hooks, const SampleSaveOptions& options) {
    RecordList rows;  // as sent, for the tracked fields kept beside the list
    RecordList result = save_list_to_source(ctx, sample_list_source(), records, [&](RecordList sent) {
        // Images are prepared before the rows are kept, so the overrides built from them match
        // what was sent.
        if (options.upload_images && hooks.prepare_record)
            for (auto& row : sent) row = hooks.prepare_record(row);
        rows = sent;
        return sent;
    });
    // Built from the rows sent, not from the reply, so tracked fields the server dropped are still
    // known.
    Record built = build_sample_record_overrides_payload(sample_json_list(rows));
    try {
        auto lock = lock_app_setting_key(OVERRIDES_KEY);
        save_sample_record_overrides_to_source(ctx, built);
    } catch (const std::exception& error) {
        // The list is stored by now, so a failure of the overrides does not turn the save into an
        // error.
        append_sample_save_debug_log("save_sample_records_to_source:override_save_error " +
                                     dump_json(Record{{"message", error.what()}}, false));
    }
    // Lays the built map over the reply even when storing it failed: the caller sees the fields it
    // sent.
    result = apply_sample_record_overrides(ctx, sample_json_list(result), built);
    maybe_request_sync(hooks, options, result);
    return result;
}

Record save_sample_record_to_source(const DataContext& ctx, const Json& record, const SampleSourceHooks& hooks,
                                    const SampleSaveOptions& options) {
    // An input that is no object becomes an empty record with an empty id.
    Record normalized = record.is_object() ? store::normalize_sample_record(record) : Record::object();
    std::string id = record_trimmed(normalized, "record_id");
    // Looked up before the save, while the hook's rows can still show the old record; it stays
    // null when no row has the id.
    Json before = nullptr;
    if (hooks.sample_rows)
        for (const auto& row : hooks.sample_rows())
            if (record_trimmed(row, "record_id") == id) {
                before = row;
                break;
            }
    log_line("start", Record{{"upload_images", options.upload_images},
                             {"queue_image_sync", options.queue_image_sync},
                             {"input", build_sample_save_debug_snapshot(record)},
                             {"normalized", build_sample_save_debug_snapshot(normalized)}});
    ctx.record_server();
    // The prepared copy goes to the server, while normalized stays as entered and is what the
    // tracked fields are taken from later.
    Record payload = options.upload_images && hooks.prepare_record ? hooks.prepare_record(normalized) : normalized;
    log_line("payload_row", build_sample_save_debug_snapshot(payload));
    Record saved;
    try {
        saved = net::save_sample_record(ctx.server_settings(), payload);
        log_line("api_single_response", build_sample_save_debug_snapshot(saved));
    } catch (const std::exception& error) {
        log_line("api_single_error", Record{{"message", error.what()}});
        // Only a 404 is taken as a server without the single-record endpoint; other failures reach
        // the caller.
        if (!is_http_error(error, 404)) throw;
        // The list is read from the same endpoint it is written back to, one save
        // of this client at a time, so that two saves never drop each other's record.
        auto lock = lock_app_setting_key(LIST_KEY);
        RecordList rows = net::fetch_sample_records(ctx.server_settings());
        std::string target = record_trimmed(payload, "record_id");
        auto it = std::find_if(rows.begin(), rows.end(), [&](const Record& r) {
            // A record without an id matches no row and is appended, so it can't replace another
            // one.
            return !target.empty() && record_trimmed(r, "record_id") == target;
        });
        if (it != rows.end()) *it = payload;
        else rows.push_back(payload);
        RecordList reply = net::save_sample_records(ctx.server_settings(), rows);
        log_line("api_list_404_fallback_response", Record{{"saved_count", reply.size()}, {"target_record_id", target}});
        // The record sent stands as the answer unless the reply holds a row of its id.
        saved = payload;
        for (const auto& row : reply)
            if (record_trimmed(row, "record_id") == target) saved = row;
    }
    Record result = normalized_or(saved, payload);
    log_line("normalized_result", build_sample_save_debug_snapshot(result));
    // Only logs the difference; the entered fields are put back further down.
    if (tracked_fields(normalized) != tracked_fields(result)) {
        log_line("lost_tracked_fields", Record{{"expected", build_sample_save_debug_snapshot(normalized)},
                                               {"received", build_sample_save_debug_snapshot(result)}});
        log_line("api_list_repair_skipped",
                 Record{{"reason", "single-row save succeeded; tracked fields will be preserved through overrides"},
                        {"target_record_id", record_trimmed(result, "record_id")}});
    }
    maybe_request_sync(hooks, options, {result});
    // With the overrides deferred, the entered fields go on the returned record and nothing is
    // written to the setting here; persist_sample_record_override_async can store them afterwards.
    if (!options.persist_overrides) {
        Record entered = tracked_fields(normalized);
        for (const auto& [key, value] : entered.items()) result[key] = value;
        log_line("override_deferred", build_sample_save_debug_snapshot(result));
        log_line("return", build_sample_save_debug_snapshot(result));
        record_history(hooks, options, before, result);
        return result;
    }
    try {
        auto lock = lock_app_setting_key(OVERRIDES_KEY);
        Record map = read_overrides_strictly(ctx);
        std::string key = record_trimmed(result, "record_id");
        // The id in the server's answer comes first, as later reads find the record by it; the id
        // sent serves when the answer has none.
        map[key.empty() ? id : key] = tracked_fields(normalized);
        Record stored = save_sample_record_overrides_to_source(ctx, map);
        result = apply_sample_record_overrides(ctx, Json::array({result}), stored).front();
        log_line("override_applied", build_sample_save_debug_snapshot(result));
    } catch (const std::exception& error) {
        // The record itself is saved already, so the failure is logged and the result goes back
        // without the overrides.
        log_line("override_save_error", Record{{"message", error.what()}});
    }
    log_line("return", build_sample_save_debug_snapshot(result));
    // Comes after the overrides, so the history holds the record as it is returned.
    record_history(hooks, options, before, result);
    return result;
}

int delete_sample_record_from_source(const DataContext& ctx, const std::string& record_id) {
    std::string id = trim(record_id);
    // A blank id deletes nothing and sends no request.
    if (id.empty()) return 0;
    ctx.record_server();
    // A count that is missing, not a number or negative reads as 0, so a reply of -1 gives 0.
    auto count_of = [](const Record& reply) {
        auto it = reply.find("deleted_count");
        if (it == reply.end()) return 0;
        int count = static_cast<int>(json_number(*it).value_or(0));
        return std::max(count, 0);
    };
    try {
        return count_of(net::delete_sample_record(ctx.server_settings(), id));
    } catch (const std::exception& error) {
        // A 404 is taken as a server that lacks the delete endpoint and goes on below; any other
        // failure ends here.
        if (!is_http_error(error, 404)) throw;
    }
    // Only a local server can be restarted from here; with a remote one the user is told to have
    // it updated.
    if (!ctx.is_local_data_mode())
        throw AppError(
            "The connected server does not support deleting individual samples yet. Please update the server before "
            "retrying.");
    bool ready = ctx.local_server() && ctx.local_server()->restart_local_server("Samples delete API update");
    if (!ready) throw AppError("Could not restart the local server for Samples delete.");
    // The second try is the last one: it stands outside the try block, so another 404 reaches the
    // caller.
    return count_of(net::delete_sample_record(ctx.server_settings(), id));
}

}  // namespace moravel::data
