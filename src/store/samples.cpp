/*
 * Keeps each sample as a row of sample_records, the whole record as JSON beside columns for its
 * id, style code, request number and times. Rows are read through read_row, which normalises them
 * to the known keys. Work on the table first makes sure the older settings collection has been
 * moved in. Saving a list or a record, and deleting by id alone, write no audit rows. Create,
 * edit, delete by id and time, and import lock the ids they touch, and add audit rows in the
 * transaction of their writes; what they write gets its update time from next_sample_stamp.
 */
#include "store/samples.h"

#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/change_summary.h"
#include "store/app_settings.h"
#include "store/entity_history.h"
#include "store/record_rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace moravel::store {

namespace {

// read_row takes record_json by its position, 3, and the other columns by name, so the JSON has to
// stay fourth.
constexpr const char* SELECT_RECORDS =
    "SELECT record_id, style_code, request_number, record_json, created_at, updated_at FROM sample_records";

// An existing row keeps its created_at, which the update part does not name; the time passed in
// counts for new rows only.
constexpr const char* UPSERT_RECORD =
    "INSERT INTO sample_records (record_id, style_code, request_number, record_json, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP) "
    "ON CONFLICT(record_id) DO UPDATE SET style_code = excluded.style_code, "
    "request_number = excluded.request_number, record_json = excluded.record_json, "
    "updated_at = CURRENT_TIMESTAMP";

// The older collection carries its own update times.
constexpr const char* UPSERT_LEGACY_RECORD =
    "INSERT INTO sample_records (record_id, style_code, request_number, record_json, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), COALESCE(?, CURRENT_TIMESTAMP)) "
    "ON CONFLICT(record_id) DO UPDATE SET style_code = excluded.style_code, "
    "request_number = excluded.request_number, record_json = excluded.record_json, "
    "updated_at = excluded.updated_at";

bool is_json_text_key(std::string_view key) { return key == "sewer_assignments" || key == "material_checklist"; }

// The columns win over the same fields inside the JSON, and an empty column falls back to the
// JSON's value. Normalising on every read means a change to those rules also shows on rows stored
// earlier.
Record read_row(const CompatRow& row) {
    const Json& text = row[3];
    Record doc = parse_record_json(text.is_string() ? std::string_view(text.get_ref<const std::string&>()) : "");
    for (const char* key : {"record_id", "style_code", "request_number", "created_at", "updated_at"}) {
        std::string value = column_text(row, key);
        if (value.empty()) value = record_trimmed(doc, key);
        doc[key] = std::move(value);
    }
    // Done before normalising, so an empty style takes the code as stored; normalize_sample_record
    // would fill in the normalised code instead.
    if (record_trimmed(doc, "style").empty()) doc["style"] = doc["style_code"];
    return normalize_sample_record(doc);
}

std::vector<Record> read_all(Connection& conn) {
    std::vector<Record> records;
    auto rows =
        conn.execute(std::string(SELECT_RECORDS) + " ORDER BY created_at DESC, request_number DESC, record_id DESC")
            .fetchall();
    records.reserve(rows.size());
    for (const auto& row : rows) records.push_back(read_row(row));
    return records;
}

void upsert_record(Connection& conn, const Record& record) {
    conn.execute(UPSERT_RECORD, {record["record_id"], record["style_code"], record["request_number"],
                                 dump_json(record), creation_time_param(conn, record_text(record, "created_at"))});
}

bool storage_ready(Connection& conn) { return has_app_settings(conn, {SAMPLE_RECORDS_MOVED_KEY}); }

}  // namespace

Record default_sample_record_payload() {
    // Built once: a map in key order finds a key by walking it, so building
    // the 39 keys afresh for every record read costs more than the read.
    static const Record payload = [] {
        Record record = Record::object();
        for (const char* key : SAMPLE_RECORD_KEYS) record[key] = "";
        return record;
    }();
    return payload;
}

namespace {
// The position of each key in the record, so that a record is filled by one
// walk over the given keys instead of a search per key.
std::size_t sample_key_slot(std::string_view key) {
    // The slots are right only while default_sample_record_payload adds the keys in this same
    // order and the list holds no key twice. An unknown key gives the number of keys, one past the
    // last slot.
    static const std::unordered_map<std::string_view, std::size_t> slots = [] {
        std::unordered_map<std::string_view, std::size_t> out;
        for (std::size_t at = 0; at < SAMPLE_RECORD_KEYS.size(); ++at) out.emplace(SAMPLE_RECORD_KEYS[at], at);
        return out;
    }();
    auto it = slots.find(key);
    return it == slots.end() ? SAMPLE_RECORD_KEYS.size() : it->second;
}
}  // namespace

// Starts from the empty record, lays the given values over it and then works out the fields that
// depend on others. Unknown keys are dropped, and a value that is not an object gives an empty
// record with a new id.
Record normalize_sample_record(const Json& value) {
    Record record = default_sample_record_payload();
    if (value.is_object()) {
        auto& slots = record.get_ref<Json::object_t&>();
        for (const auto& [key, given] : value.get_ref<const Json::object_t&>()) {
            const std::size_t at = sample_key_slot(key);
            if (at >= slots.size()) continue;
            Json& slot = (slots.begin() + static_cast<std::ptrdiff_t>(at))->second;
            // Only a list or object is turned into JSON text. What is already text takes the other
            // branch, so normalising a stored record again does not quote it twice.
            if (is_json_text_key(key) && (given.is_array() || given.is_object())) slot = dump_json(given);
            else slot = trim(truthy_text(given));
        }
    }
    // Without an id, each call gives a different one, so code that needs the id before storing
    // must normalise once and keep the result, as save_sample_record does.
    if (record["record_id"].get_ref<const std::string&>().empty()) record["record_id"] = new_hex_id();
    // The code comes from style_code, or from style when that gives none. With only a style given,
    // style keeps its text and style_code gets the normalised form.
    std::string code = normalize_style_identifier(record["style_code"]);
    if (code.empty()) code = normalize_style_identifier(record["style"]);
    record["style_code"] = code;
    if (record["style"].get_ref<const std::string&>().empty()) record["style"] = code;
    // A finishing date decides the product status whatever was given; without one the given status
    // stays.
    if (!record["finishing_date"].get_ref<const std::string&>().empty()) record["product_status"] = "done";
    return record;
}

std::vector<Record> normalize_sample_record_rows(const Json& value) {
    std::vector<Record> records;
    if (!value.is_array()) return records;
    for (const auto& item : value)
        if (item.is_object()) records.push_back(normalize_sample_record(item));
    return records;
}

// The marker setting ends every later call at the first line. The older list is copied only into
// an empty table, so it does not overwrite rows already stored, and its setting is left in place.
// This writes, so callers need a write transaction.
void ensure_sample_records_storage_migrated(Connection& conn) {
    if (!get_app_setting(conn, SAMPLE_RECORDS_MOVED_KEY).is_null()) return;
    if (!conn.execute("SELECT 1 FROM sample_records LIMIT 1").fetchone()) {
        for (const auto& record : normalize_sample_record_rows(get_app_setting(conn, "sample_tracking_records")))
            conn.execute(UPSERT_LEGACY_RECORD,
                         {record["record_id"], record["style_code"], record["request_number"], dump_json(record),
                          creation_time_param(conn, record_text(record, "created_at")),
                          creation_time_param(conn, record_text(record, "updated_at"))});
    }
    // Set even when nothing was copied. Without it, the older list would be copied again once the
    // table was empty, bringing deleted samples back.
    set_app_setting(conn, SAMPLE_RECORDS_MOVED_KEY, now_local_text());
}

// Fills fields of stored samples from a setting that maps record ids to field values, and gives
// the number of samples changed. An override goes only into an empty field, ids with no row are
// skipped, and the setting itself is not removed.
int fold_sample_record_overrides(Connection& conn) {
    Json map = get_app_setting(conn, "sample_record_overrides");
    if (!map.is_object() || map.empty()) return 0;
    ensure_sample_records_storage_migrated(conn);
    int changed = 0;
    for (const auto& [key, fields] : map.items()) {
        std::string id = trim(key);
        if (id.empty() || !fields.is_object()) continue;
        auto row = conn.execute(std::string(SELECT_RECORDS) + " WHERE record_id = ?", {id}).fetchone();
        if (!row) continue;
        Record record = read_row(*row);
        bool any = false;
        for (const auto& [field, value] : fields.items()) {
            if (field == "record_id" || !record.contains(field)) continue;
            std::string text = trim(truthy_text(value));
            if (text.empty() || !trim(record_text(record, field)).empty()) continue;
            record[field] = text;
            any = true;
        }
        if (!any) continue;
        // Fields that depend on the filled ones are worked out again: a finishing date folded in
        // also sets product_status to done.
        record = normalize_sample_record(record);
        // Only the JSON is written. updated_at keeps its time, and where a column such as
        // request_number is empty, read_row takes the filled value from the JSON.
        conn.execute("UPDATE sample_records SET record_json = ? WHERE record_id = ?", {dump_json(record), id});
        ++changed;
    }
    return changed;
}

std::vector<Record> list_sample_records(const std::filesystem::path& db_path) {
    return read_after_migration(db_path, storage_ready, ensure_sample_records_storage_migrated, read_all);
}

namespace {
// Pages run by record_id, unlike the newest-first order of read_all, because the paging key has to
// be unique and unchanged by edits. Only the bytes of record_json count towards the cap.
RecordPage read_sample_page(Connection& conn, const Json& after, std::size_t byte_cap, std::size_t max_rows) {
    RowPageQuery query;
    query.table = "sample_records";
    query.columns = "record_id, style_code, request_number, record_json, created_at, updated_at";
    query.key = "record_id";
    query.sized_columns = {"record_json"};
    RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
    RecordPage page;
    for (const auto& row : rows.rows) page.items.push_back(read_row(row));
    page.next_after = std::move(rows.next_after);
    return page;
}

// Replaces the stored list inside the caller's transaction.
void replace_sample_records(Connection& conn, const Json& records, const RemovalCheck& removal_check) {
    // Entries sharing an id collapse into the last one.
    std::map<std::string, Record> by_id;
    for (auto& record : normalize_sample_record_rows(records)) {
        std::string id = record["record_id"].get<std::string>();
        by_id[id] = std::move(record);
    }
    // Must come before the delete. Otherwise saving an empty list could leave an empty table
    // without the marker, and the next read would copy the older list back in.
    ensure_sample_records_storage_migrated(conn);
    std::unordered_set<std::string> keep;
    for (const auto& entry : by_id) keep.insert(entry.first);
    // The removal check is asked before any sample of the new list is written, so a refusal leaves
    // the stored samples as they were. An empty list puts every row up for removal.
    delete_rows_not_in(conn, "sample_records", "record_id", keep, removal_check);
    for (const auto& entry : by_id) upsert_record(conn, entry.second);
}
}  // namespace

RecordPage list_sample_records_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                    std::size_t max_rows) {
    return read_after_migration(db_path, storage_ready, ensure_sample_records_storage_migrated,
                                [&](Connection& conn) { return read_sample_page(conn, after, byte_cap, max_rows); });
}

// Samples missing from the list are deleted. The answer is read in the same transaction, so it
// shows the rows as this save left them.
std::vector<Record> save_sample_records(const std::filesystem::path& db_path, const Json& records,
                                        const RemovalCheck& removal_check) {
    if (!records.is_array()) throw AppError("Sample records must be given as a list.");
    return with_transaction(db_path, [&](Connection& conn) {
        replace_sample_records(conn, records, removal_check);
        return read_all(conn);
    });
}

RecordPage save_sample_records_first_page(const std::filesystem::path& db_path, const Json& records,
                                          const RemovalCheck& removal_check, std::size_t byte_cap, std::size_t max_rows) {
    if (!records.is_array()) throw AppError("Sample records must be given as a list.");
    return with_transaction(db_path, [&](Connection& conn) {
        replace_sample_records(conn, records, removal_check);
        return read_sample_page(conn, Json(), byte_cap, max_rows);
    });
}

// Stores the record whole under its id. It is normalised before the transaction because the id,
// which may be new, names the record to lock. The answer is read back and so carries the
// database's times; a value that is not an object gives nothing.
std::optional<Record> save_sample_record(const std::filesystem::path& db_path, const Json& record) {
    if (!record.is_object()) return std::nullopt;
    Record normalized = normalize_sample_record(record);
    return with_record_transaction(db_path, "sample_records", normalized["record_id"].get<std::string>(),
                                   [&](Connection& conn) -> std::optional<Record> {
        ensure_sample_records_storage_migrated(conn);
        upsert_record(conn, normalized);
        auto row = conn.execute(std::string(SELECT_RECORDS) + " WHERE record_id = ?", {normalized["record_id"]}).fetchone();
        if (!row) return std::nullopt;
        return read_row(*row);
    });
}

// Gives the number of rows removed, 0 for a blank or unknown id. The older list is moved in first,
// so that a sample still waiting there can be deleted too.
int delete_sample_record(const std::filesystem::path& db_path, std::string_view record_id) {
    std::string id = trim(record_id);
    if (id.empty()) return 0;
    return with_transaction(db_path, [&](Connection& conn) {
        ensure_sample_records_storage_migrated(conn);
        return static_cast<int>(conn.execute("DELETE FROM sample_records WHERE record_id = ?", {id}).rowcount);
    });
}

// ---- one sample at a time

namespace {

// Unlike UPSERT_RECORD, this takes the update time from the caller as the sixth value. Both write
// paths pass one from next_sample_stamp, which the time check of a later delete relies on.
constexpr const char* WRITE_RECORD =
    "INSERT INTO sample_records (record_id, style_code, request_number, record_json, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), ?) "
    "ON CONFLICT(record_id) DO UPDATE SET style_code = excluded.style_code, "
    "request_number = excluded.request_number, record_json = excluded.record_json, updated_at = excluded.updated_at";

std::optional<Record> stored_sample(Connection& conn, const std::string& id) {
    auto row = conn.execute(std::string(SELECT_RECORDS) + " WHERE record_id = ?", {id}).fetchone();
    if (!row) return std::nullopt;
    return read_row(*row);
}

// A stamp with milliseconds that moves past the stored one, so that a
// delete told the time it saw finds any write since.
std::string next_sample_stamp(const std::string& stored) {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
    std::string stamp = format_utc_time(now) + fraction;
    // Stamps are compared as text. If the clock has not passed the stored one, a digit is
    // appended: after a stored fraction of .250, a write at .120 of the same second gets .2501,
    // which sorts behind it.
    if (stamp <= stored) stamp = stored + "1";
    return stamp;
}

// stored_stamp is the update time of the row being replaced, empty for a new one. The same stamp
// goes into the JSON and the column, and the result is the row read back, not the record passed
// in.
Record write_sample(Connection& conn, Record record, const std::string& stored_stamp) {
    const std::string id = record["record_id"].get<std::string>();
    const std::string stamp = next_sample_stamp(stored_stamp);
    record["updated_at"] = stamp;
    conn.execute(WRITE_RECORD, {record["record_id"], record["style_code"], record["request_number"], dump_json(record),
                                creation_time_param(conn, record_text(record, "created_at")), stamp});
    auto stored = stored_sample(conn, id);
    if (!stored) throw AppError("The sample could not be stored.");
    return *stored;
}

// The label is the request number, or the style code when there is none, and it ends the summary:
// number R-7 gives "Created sample R-7". A user without a display name is shown by email.
Record sample_audit_row(const Record& record, const char* action, const std::string& summary,
                        std::vector<std::string> details, const SampleActor& actor) {
    Json lines = Json::array();
    for (auto& line : details) lines.push_back(std::move(line));
    std::string number = record_trimmed(record, "request_number");
    std::string label = number.empty() ? record_trimmed(record, "style_code") : number;
    return Record{{"history_id", new_hex_id()},
                  {"scope", "samples"},
                  {"entity_key", record_trimmed(record, "record_id")},
                  {"entity_label", label},
                  {"action", action},
                  {"user_email", actor.email},
                  {"user_display_name", actor.display_name.empty() ? actor.email : actor.display_name},
                  {"changed_at", now_local_text()},
                  {"summary", summary + " " + label},
                  {"details", std::move(lines)}};
}

// The same row as texts, for the import's hundreds at once (scope, user and time set by the caller).
EntityHistoryTexts sample_audit_texts(const Record& record, const char* action, const std::string& summary,
                                      std::vector<std::string> details) {
    EntityHistoryTexts audit;
    std::string number = record_trimmed(record, "request_number");
    audit.entity_label = number.empty() ? record_trimmed(record, "style_code") : std::move(number);
    audit.entity_key = record_trimmed(record, "record_id");
    audit.action = action;
    audit.summary = summary + " " + audit.entity_label;
    audit.details = std::move(details);
    return audit;
}

// The update time is never a changed line (describe_changed_fields skips it),
// so the records are compared as they are, without copies.
std::vector<std::string> sample_changed_lines(const Record& before, const Record& after) {
    return describe_changed_fields(before, after).lines;
}

}  // namespace

// The caller chooses the id, and a create repeated under a stored id gives the stored sample with
// no write and no audit row. The id is locked before that look-up, so that two equal requests do
// not both go on to create.
Record create_sample_record(const std::filesystem::path& db_path, const SampleWriteRules& rules, const Json& record,
                            bool number_proposed, const SampleActor& actor) {
    Record wanted = rules.complete(record);
    const std::string id = trim(record_text(record, "record_id"));
    if (id.empty()) throw AppError("Record id is required.");
    wanted["record_id"] = id;
    prepare_entity_history(db_path);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_sample_records_storage_migrated(conn);
        conn.lock_key_with_next("sample_records", id);
        if (auto stored = stored_sample(conn, id)) return *stored;
        const std::string number = record_trimmed(wanted, "request_number");
        // The first six characters name the group of numbers to lock and search: 202405-017 gives
        // the key 202405 and the pattern 202405%. A shorter number is used whole.
        const std::string month = number.size() >= 6 ? number.substr(0, 6) : number;
        // Only a number marked as proposed may be exchanged for a free one; any other is stored as
        // the completed record has it.
        if (number_proposed && !month.empty()) {
            // Two users creating at once get two numbers: the month's numbers are taken one create at a time.
            conn.lock_key_with_next("sample_request_numbers", month);
            std::vector<std::string> taken;
            for (const auto& row : conn.execute("SELECT request_number FROM sample_records WHERE request_number LIKE ?",
                                                {month + "%"})
                                       .fetchall())
                taken.push_back(column_text(row, "request_number"));
            wanted["request_number"] = rules.free_number(number, taken);
        }
        Record saved = write_sample(conn, wanted, "");
        append_entity_history_rows(conn, std::vector<Record>{sample_audit_row(
                                             saved, "create", "Created sample", sample_changed_lines(Record::object(), saved), actor)});
        return saved;
    });
}

// Works on the stored record, read under the id's lock. A conflict throws before the sample is
// written; otherwise the edits are merged, the rules complete the record, and the changed lines
// decide whether there is anything to store.
Record edit_sample_record(const std::filesystem::path& db_path, const SampleWriteRules& rules,
                          const std::string& record_id, const RecordEdits& edits, const SampleActor& actor) {
    const std::string id = trim(record_id);
    if (id.empty()) throw AppError("Record id is required.");
    prepare_entity_history(db_path);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_sample_records_storage_migrated(conn);
        conn.lock_key_with_next("sample_records", id);
        auto stored = stored_sample(conn, id);
        if (!stored) throw SampleRecordMissing("This sample was deleted by another user. Nothing was saved.");
        AppliedRecordEdits applied = apply_record_cell_edits(*stored, edits);
        // The 409 carries the stored record, so the editor reloads without another read.
        if (!applied.conflicts.empty()) throw RecordEditConflict(applied.conflicts, *stored);
        Record merged = std::move(applied.record);
        for (const auto& [key, value] : edits.changes.items()) merged[key] = value;
        merged = rules.complete(merged);
        // Put back after the edits and the rules, so that neither can move the sample to another
        // id or change its creation time.
        merged["record_id"] = id;
        merged["created_at"] = (*stored)["created_at"];
        const std::vector<std::string> lines = sample_changed_lines(*stored, merged);
        // An edit that changes nothing writes no row and no audit entry. updated_at keeps its
        // value, so a delete holding that time still matches.
        if (lines.empty()) return *stored;
        Record saved = write_sample(conn, merged, record_text(*stored, "updated_at"));
        append_entity_history_rows(conn, std::vector<Record>{sample_audit_row(saved, "update", "Saved sample", lines, actor)});
        return saved;
    });
}

// Deletes a sample only if its update time is still the one the caller saw. In the answer, deleted
// holds the ids removed or already gone, and changed holds the full records of those written
// since, which stay stored. A changed sample does not hold back the others.
SampleDeletion delete_sample_records(const std::filesystem::path& db_path,
                                     const std::vector<std::pair<std::string, std::string>>& ids_and_times,
                                     const SampleActor& actor) {
    // Ids are trimmed and made distinct; one given twice keeps its last time.
    std::map<std::string, std::string> seen;
    for (const auto& [id, time] : ids_and_times)
        if (!trim(id).empty()) seen[trim(id)] = trim(time);
    SampleDeletion deletion;
    if (seen.empty()) return deletion;
    prepare_entity_history(db_path);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_sample_records_storage_migrated(conn);
        std::vector<std::string> ids;
        ids.reserve(seen.size());
        for (const auto& entry : seen) ids.push_back(entry.first);
        lock_keys(conn, "sample_records", ids);
        // A sample's update time and what its audit row names it by (its request number, else its style).
        struct Found {
            std::string updated_at, label;
        };
        // The rows are read and deleted in batches; a changed one is read whole to be named.
        std::vector<EntityHistoryTexts> audits;
        // Bounds the placeholders of one statement: 2500 ids run as batches of 1000, 1000 and 500.
        constexpr std::size_t BATCH = 1000;
        for (std::size_t from = 0; from < ids.size(); from += BATCH) {
            const std::size_t to = std::min(ids.size(), from + BATCH);
            std::string marks;
            Params params;
            params.reserve(to - from);
            for (std::size_t at = from; at < to; ++at) {
                marks += marks.empty() ? "?" : ", ?";
                params.push_back(ids[at]);
            }
            std::unordered_map<std::string, Found> found;
            found.reserve(to - from);
            // Visited as texts: no value is built per column of a thousand rows.
            conn.each_row_text("SELECT record_id, request_number, style_code, updated_at FROM sample_records "
                               "WHERE record_id IN (" + marks + ")",
                               params, [&](const RowTexts& row) {
                                   auto text = [&](std::size_t at) { return row[at] ? trim(*row[at]) : std::string(); };
                                   std::string number = text(1);
                                   found[text(0)] = {text(3), number.empty() ? text(2) : std::move(number)};
                               });
            std::string delete_marks;
            Params deleting;
            for (std::size_t at = from; at < to; ++at) {
                const std::string& id = ids[at];
                auto it = found.find(id);
                // A sample already gone counts as deleted but gets no audit row, since this call
                // removed nothing.
                if (it == found.end()) {
                    deletion.deleted.push_back(id);
                    continue;
                }
                // The texts must be equal, so any difference counts as a change, whether the
                // stored time is earlier or later. An empty time from the caller matches only a
                // row whose column is empty.
                if (it->second.updated_at != seen[id]) {
                    if (auto stored = stored_sample(conn, id)) deletion.changed.push_back(*stored);
                    continue;
                }
                delete_marks += delete_marks.empty() ? "?" : ", ?";
                deleting.push_back(id);
                deletion.deleted.push_back(id);
                EntityHistoryTexts audit;
                audit.entity_key = id;
                audit.entity_label = it->second.label;
                audit.summary = "Deleted sample " + it->second.label;
                audits.push_back(std::move(audit));
            }
            // When every id of the batch was gone or changed there are no placeholders, and
            // PostgreSQL does not accept an empty IN list.
            if (!deleting.empty())
                conn.execute("DELETE FROM sample_records WHERE record_id IN (" + delete_marks + ")", deleting);
        }
        // Written together, under one time.
        const std::string now = now_local_text();
        for (auto& audit : audits) {
            audit.scope = "samples";
            audit.action = "delete";
            audit.user_email = actor.email;
            audit.user_display_name = actor.display_name.empty() ? actor.email : actor.display_name;
            audit.changed_at = now;
        }
        if (!audits.empty()) append_entity_history_texts(conn, audits);
        return deletion;
    });
}

// Each row ends as created, changed or unchanged, with one entry per row in the same order. Rows
// meet stored samples by request number first and by record id second. Locks are taken and records
// read before the main loop, which works in memory on known and collects the writes and audit rows
// to be stored together afterwards.
std::vector<SampleImportedRow> import_sample_records(const std::filesystem::path& db_path, const SampleImportRules& rules,
                                                     const std::vector<Record>& rows, const SampleActor& actor) {
    std::vector<std::string> numbers;
    // Every row is checked before the transaction opens, so one bad row refuses the whole import
    // with nothing stored. numbers must stay parallel to rows, as the main loop uses one index for
    // both.
    for (const auto& row : rows) {
        std::string number = record_trimmed(row, "request_number");
        if (number.empty()) throw AppError("Each imported row needs a request number.");
        if (record_trimmed(row, "record_id").empty()) throw AppError("Record id is required.");
        numbers.push_back(std::move(number));
    }
    std::vector<SampleImportedRow> out;
    if (rows.empty()) return out;
    prepare_entity_history(db_path);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_sample_records_storage_migrated(conn);
        // Two imports of one request at once: the second finds the first's record.
        lock_keys(conn, "sample_report_requests", numbers);
        std::vector<std::string> distinct = numbers;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::string marks;
        Params params;
        for (const auto& number : distinct) {
            marks += marks.empty() ? "?" : ", ?";
            params.push_back(number);
        }
        std::vector<std::string> ids;
        std::map<std::string, std::vector<std::string>> ids_by_number;  // in creation order
        // This order decides the pairing below. The id settles equal creation times, so that the
        // same rows imported again meet the same samples.
        for (const auto& row : conn.execute("SELECT record_id, request_number FROM sample_records WHERE request_number IN (" +
                                                marks + ") ORDER BY created_at, record_id",
                                            params)
                                   .fetchall()) {
            ids.push_back(column_text(row, "record_id"));
            ids_by_number[column_text(row, "request_number")].push_back(ids.back());
        }
        // The rows' own ids are locked and read as well: a row may find its sample by id under
        // another request number, or be about to create one there.
        for (const auto& row : rows) ids.push_back(record_trimmed(row, "record_id"));
        lock_keys(conn, "sample_records", ids);
        // Every record the rows may meet, read once.
        auto read_by_ids = [&](const std::vector<std::string>& wanted) {
            // Read in groups of 400, so 900 ids take three queries. An id with no row is absent
            // from the map.
            std::map<std::string, Record> found;
            constexpr std::size_t CHUNK = 400;
            for (std::size_t from = 0; from < wanted.size(); from += CHUNK) {
                std::string in;
                Params keys;
                for (std::size_t at = from; at < std::min(wanted.size(), from + CHUNK); ++at) {
                    in += in.empty() ? "?" : ", ?";
                    keys.push_back(wanted[at]);
                }
                for (const auto& row : conn.execute(std::string(SELECT_RECORDS) + " WHERE record_id IN (" + in + ")", keys)
                                           .fetchall()) {
                    Record record = read_row(row);
                    const std::string id = record_text(record, "record_id");
                    found[id] = std::move(record);
                }
            }
            return found;
        };
        // Read after the locks, so that another writer taking the same locks cannot change these
        // records before the import writes them.
        std::map<std::string, Record> known = read_by_ids(ids);
        std::map<std::string, std::size_t> seen;
        std::vector<EntityHistoryTexts> audits;
        std::vector<std::string> written;
        std::vector<Params> writes;  // one prepared statement for all of them
        for (std::size_t at = 0; at < rows.size(); ++at) {
            const Record& row = rows[at];
            // Counts the earlier rows with this number. With samples A and B stored under it, the
            // first row meets A, the second B, and a third is looked up by its own id.
            const std::size_t k = seen[numbers[at]]++;
            const auto& paired = ids_by_number[numbers[at]];
            // Points into known, a std::map, whose elements stay in place when others are added.
            // Writing the merged record back into known can overwrite the record pointed to, so it
            // must not be read as the old state after that.
            const Record* stored = nullptr;
            if (k < paired.size())
                if (auto it = known.find(paired[k]); it != known.end()) stored = &it->second;
            // Reached when the number has no sample left to pair, or when the paired one was gone
            // by the time the records were read.
            if (!stored)
                if (auto it = known.find(record_trimmed(row, "record_id")); it != known.end()) stored = &it->second;
            if (stored) {
                // No merged record, or one without changed lines, means unchanged: no write, no
                // new stamp and no audit row.
                std::optional<Record> changed = rules.merge(*stored, row);
                std::vector<std::string> lines =
                    changed ? sample_changed_lines(*stored, *changed) : std::vector<std::string>();
                if (lines.empty()) {
                    out.push_back({"unchanged", *stored});
                    continue;
                }
                Record merged = std::move(*changed);
                merged["record_id"] = (*stored)["record_id"];
                merged["created_at"] = (*stored)["created_at"];
                const std::string stamp = next_sample_stamp(record_text(*stored, "updated_at"));
                merged["updated_at"] = stamp;
                writes.push_back({merged["record_id"], merged["style_code"], merged["request_number"], dump_json(merged),
                                  creation_time_param(conn, record_text(merged, "created_at")), stamp});
                audits.push_back(sample_audit_texts(merged, "update", "Imported sample", std::move(lines)));
                written.push_back(record_text(merged, "record_id"));
                known[written.back()] = merged;  // a later row of the same id meets it as written
                out.push_back({"changed", std::move(merged)});
                continue;
            }
            // ids_by_number is not extended with new samples, so two new rows of one number with
            // different ids become two samples. A second row with the same id finds the first
            // through known and is merged into it.
            Record wanted = rules.complete(row);
            wanted["record_id"] = record_trimmed(row, "record_id");
            const std::string stamp = next_sample_stamp("");
            wanted["updated_at"] = stamp;
            writes.push_back({wanted["record_id"], wanted["style_code"], wanted["request_number"], dump_json(wanted),
                              creation_time_param(conn, record_text(wanted, "created_at")), stamp});
            audits.push_back(
                sample_audit_texts(wanted, "create", "Imported sample", sample_changed_lines(Record::object(), wanted)));
            written.push_back(record_text(wanted, "record_id"));
            known[written.back()] = wanted;
            out.push_back({"created", std::move(wanted)});
        }
        // The writes keep the order of the rows, so when an id is written twice the later values
        // stay.
        if (!writes.empty()) conn.executemany(WRITE_RECORD, writes);
        // What was written, as stored: the document is the one just written,
        // only the times read back in the store's own text.
        if (!written.empty()) {
            std::map<std::string, std::pair<std::string, std::string>> times;  // id -> (created_at, updated_at)
            constexpr std::size_t CHUNK = 400;
            for (std::size_t from = 0; from < written.size(); from += CHUNK) {
                std::string in;
                Params keys;
                for (std::size_t at = from; at < std::min(written.size(), from + CHUNK); ++at) {
                    in += in.empty() ? "?" : ", ?";
                    keys.push_back(written[at]);
                }
                for (const auto& row : conn.execute("SELECT record_id, created_at, updated_at FROM sample_records "
                                                    "WHERE record_id IN (" + in + ")",
                                                    keys)
                                           .fetchall())
                    times[column_text(row, "record_id")] = {column_text(row, "created_at"), column_text(row, "updated_at")};
            }
            for (auto& row : out) {
                if (row.status == "unchanged") continue;
                auto it = times.find(record_text(row.item, "record_id"));
                if (it == times.end()) continue;
                Record& item = row.item;
                // The database may have filled in the creation time or put the times in its own
                // form, so the columns are preferred. An empty one falls back to the record's
                // text, as in read_row.
                item["created_at"] = it->second.first.empty() ? record_trimmed(item, "created_at") : it->second.first;
                item["updated_at"] = it->second.second.empty() ? record_trimmed(item, "updated_at") : it->second.second;
            }
            // A record written twice in the batch answers as last written for both rows.
            std::map<std::string, std::size_t> last;
            // After this pass, last holds the highest index that wrote each id. If rows 0 and 3
            // wrote the same sample, row 0 answers with row 3's record but keeps its own status.
            for (std::size_t at = 0; at < out.size(); ++at)
                if (out[at].status != "unchanged") last[record_text(out[at].item, "record_id")] = at;
            for (std::size_t at = 0; at < out.size(); ++at)
                if (out[at].status != "unchanged")
                    if (const std::size_t final_at = last[record_text(out[at].item, "record_id")]; final_at != at)
                        out[at].item = out[final_at].item;
        }
        // Written together, under one time.
        const std::string now = now_local_text();
        for (auto& audit : audits) {
            audit.scope = "samples";
            audit.user_email = actor.email;
            audit.user_display_name = actor.display_name.empty() ? actor.email : actor.display_name;
            audit.changed_at = now;
        }
        if (!audits.empty()) append_entity_history_texts(conn, audits);
        // out belongs to the enclosing function and is captured by reference, so a plain return
        // would copy the whole answer; std::move avoids that.
        return std::move(out);
    });
}

}  // namespace moravel::store
