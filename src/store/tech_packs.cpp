/*
 * Stores one JSON document per style code, and a separate set of hidden style codes, in two SQL
 * tables. Incoming records pass through key_record, which normalises the style code, before
 * upsert_params turns them into a row; reads go through read_row, where the table's columns
 * overrule the document's own key and stamps. The older settings must be moved by
 * ensure_tech_pack_storage_migrated before the tables are used, because its first two steps fill
 * only an empty table. Functions taking a path open their own transaction or statements, while
 * those taking a Connection leave the commit to the caller. The saves differ in how they treat a
 * stored record: replace it, compare its stamp first, merge a patch, apply edits or fill its gaps.
 */
#include "store/tech_packs.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/record_rows.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <set>
#include <unordered_set>

namespace moravel::store {

namespace {

// read_row takes record_json by its position, 1, so it must stay second in this column list.
constexpr const char* SELECT_RECORDS =
    "SELECT style_code, record_json, created_at, updated_at FROM tech_pack_records";

// The conflict branch does not set created_at, so a record keeps its first creation time however
// often it is saved. The text ends inside DO UPDATE SET, which lets callers append a WHERE or a
// RETURNING clause.
constexpr const char* UPSERT_RECORD =
    "INSERT INTO tech_pack_records (style_code, record_json, created_at, updated_at) "
    "VALUES (?, ?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP) "
    "ON CONFLICT(style_code) DO UPDATE SET record_json = excluded.record_json, updated_at = CURRENT_TIMESTAMP";

// SQLite's CURRENT_TIMESTAMP counts whole seconds: two saves within one second
// would leave the same stamp, and a save that checks the stamp it read would
// pass over the other. Its writes take milliseconds and always move the stamp on.
constexpr const char* UPSERT_RECORD_SQLITE =
    "INSERT INTO tech_pack_records (style_code, record_json, created_at, updated_at) "
    "VALUES (?, ?, COALESCE(?, CURRENT_TIMESTAMP), strftime('%Y-%m-%d %H:%M:%f', 'now')) "
    "ON CONFLICT(style_code) DO UPDATE SET record_json = excluded.record_json, updated_at = "
    "CASE WHEN excluded.updated_at > COALESCE(tech_pack_records.updated_at, '') THEN excluded.updated_at "
    "ELSE COALESCE(strftime('%Y-%m-%d %H:%M:%f', tech_pack_records.updated_at, '+0.001 seconds'), "
    "excluded.updated_at) END";

// The SQLite form compares stamps as text. With a stored 10:00:00.250 and a write in the same
// millisecond, the new stamp is not greater, so the stored one plus 0.001 seconds is taken,
// 10:00:00.251. If the stored stamp cannot be read as a time, strftime gives NULL and the new
// stamp is used.
const char* upsert_statement(const Connection& conn) {
    return conn.is_postgres() ? UPSERT_RECORD : UPSERT_RECORD_SQLITE;
}

// Hiding a style that is already hidden changes nothing, not even its updated_at, so callers need
// not check first.
constexpr const char* INSERT_HIDDEN =
    "INSERT INTO tech_pack_hidden_styles (style_code, updated_at) VALUES (?, CURRENT_TIMESTAMP) "
    "ON CONFLICT(style_code) DO NOTHING";

// The row's column wins, else the document's own value, else "".
void set_from_column(Record& doc, const CompatRow& row, const char* key) {
    // The key is set even when both sources are empty, so a record that was read has "style_code",
    // "created_at" and "updated_at" as strings.
    std::string value = column_text(row, key);
    if (value.empty()) value = record_trimmed(doc, key);
    doc[key] = std::move(value);
}

// A stored row as a record; nullopt for a readable document that is not a map
// (left out of the list), an unreadable one counts as an empty map.
std::optional<Record> read_row(const CompatRow& row, bool skip_non_map) {
    // Parsing is told not to throw: broken text gives a discarded value, the same one used here
    // for a column that is not a string, so both end as an empty map below.
    const Json& text = row[1];
    Record doc = text.is_string() ? Json::parse(text.get_ref<const std::string&>(), nullptr, false)
                                  : Json(Json::value_t::discarded);
    if (doc.is_discarded()) doc = Record::object();
    else if (!doc.is_object()) {
        if (skip_non_map) return std::nullopt;
        doc = Record::object();
    }
    // The document's text still holds the stamps it was saved with, which are older than the
    // row's. Without these three steps a reader would get a stale updated_at, and
    // save_tech_pack_record_as_read would see a conflict that is none.
    set_from_column(doc, row, "style_code");
    set_from_column(doc, row, "created_at");
    set_from_column(doc, row, "updated_at");
    return doc;
}

// A map with a usable style code, copied with that code set; nullopt otherwise.
// The record keyed in place: its style code normalised, its signatures
// paired; false (the record untouched) without a style code.
bool key_record(Record& record) {
    if (!record.is_object()) return false;
    auto it = record.find("style_code");
    std::string code = it == record.end() ? std::string() : normalize_style_identifier(*it);
    if (code.empty()) return false;
    // After this the code in the document, the row's key and the key of the by_code maps are the
    // same text. The checks above come before the first write, which keeps a refused record
    // unchanged.
    record["style_code"] = code;
    // Signatures are stored with their files, whatever form a writer sent.
    if (auto it = record.find("source_file_signatures"); it != record.end() && it->is_array())
        *it = paired_source_file_signatures(record);
    return true;
}

std::optional<Record> keyed_record(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    // The copy is needed because key_record writes the code and the paired signatures into the
    // record it is given.
    Record copy = value;
    if (!key_record(copy)) return std::nullopt;
    return copy;
}

Params upsert_params(Connection& conn, const Record& record) {
    // The record must have been keyed: reading "style_code" from a const record requires that the
    // key exists. The third value matters only for a new row, where a null lets the statement take
    // the current time.
    return {record["style_code"], dump_json(record), creation_time_param(conn, record_text(record, "created_at"))};
}

void upsert_record(Connection& conn, const Record& record) {
    conn.execute(upsert_statement(conn), upsert_params(conn, record));
}

// The record as written, its key and stamps from the row the write returned.
Record stamped_record(Record stored, const CompatRow& row) {
    set_from_column(stored, row, "style_code");
    set_from_column(stored, row, "created_at");
    set_from_column(stored, row, "updated_at");
    return stored;
}

// Writes a keyed record and answers it as stored, its stamps from the same
// statement; `commit` ends the transaction with it. The stored text is the
// record's own, so the answer is the record itself, not its text read back.
// Taken by value: a caller that hands its record over saves a copy.
Record write_record(Connection& conn, Record record, bool commit) {
    // RETURNING hands back the stamps the database chose, so no second read is needed that could
    // meet another user's later write.
    std::string sql = std::string(upsert_statement(conn)) + " RETURNING style_code, created_at, updated_at";
    // The parameters must be built before the record is moved into the answer below.
    Params params = upsert_params(conn, record);
    auto row = (commit ? conn.execute_and_commit(sql, params) : conn.execute(sql, params)).fetchone();
    if (!row) throw DatabaseError("The tech-pack record was not stored.");
    return stamped_record(std::move(record), *row);
}

// The transaction's last write, committed with it.
std::optional<Record> write_last_record(Connection& conn, const Json& record) {
    // Keyed again although callers have set the code, because a merge may have brought in
    // signatures that are not paired yet.
    auto keyed = keyed_record(record);
    if (!keyed) return std::nullopt;
    return write_record(conn, *keyed, true);
}

// Once the storage was seen moved, it stays moved: remembered per connection.
constexpr const char* STORAGE_MOVED_FACT = "tech_pack_storage_moved";

// The cheap test that read paths hand to read_after_migration beside the migration itself. It
// names the same four marks that ensure_tech_pack_storage_migrated writes, so a new migration step
// needs its key in both places.
bool storage_ready(Connection& conn) {
    if (conn.knows(STORAGE_MOVED_FACT)) return true;
    bool ready = has_app_settings(conn, {TECH_PACK_LIBRARY_MOVED_KEY, TECH_PACK_HIDDEN_STYLES_MOVED_KEY,
                                         TECH_PACK_SOURCE_SIGNATURES_PAIRED_KEY, TECH_PACK_RECORD_OVERRIDES_FOLDED_KEY});
    // Only a positive answer is remembered; a store that is not ready is asked again next time.
    if (ready) conn.learn(STORAGE_MOVED_FACT);
    return ready;
}

bool table_is_empty(Connection& conn, const char* table) {
    // The table name goes into the SQL text as it is, so it must be a literal of this code, as at
    // both callers. One row is enough to decide.
    return !conn.execute(std::string("SELECT 1 FROM ") + table + " LIMIT 1").fetchone();
}

// Rows whose document is readable but not a map are left out, so the list can be shorter than the
// table.
std::vector<Record> read_all(Connection& conn) {
    std::vector<Record> records;
    auto rows = conn.execute(std::string(SELECT_RECORDS) + " ORDER BY style_code").fetchall();
    records.reserve(rows.size());
    for (const auto& row : rows)
        if (auto record = read_row(row, true)) records.push_back(std::move(*record));
    return records;
}

std::optional<Record> read_one(Connection& conn, const std::string& code) {
    auto row = conn.execute(std::string(SELECT_RECORDS) + " WHERE style_code = ?", {code}).fetchone();
    if (!row) return std::nullopt;
    // Unlike the list, a single read answers a non-map document as an empty map with its key and
    // stamps. The caller thereby learns that the row exists, which the stamp check and fill_record
    // rely on.
    return read_row(*row, false);
}

std::vector<std::string> read_hidden(Connection& conn) {
    std::vector<std::string> codes;
    for (const auto& row : conn.execute("SELECT style_code FROM tech_pack_hidden_styles ORDER BY style_code").fetchall()) {
        std::string code = column_text(row, "style_code");
        if (!code.empty()) codes.push_back(std::move(code));
    }
    return codes;
}

const Json& require_list(const Json& value, const char* message) {
    if (!value.is_array()) throw AppError(message);
    return value;
}

std::set<std::string> style_codes(const Json& values) {
    // The set drops duplicates after normalising, so two spellings of one style count once; items
    // without a usable code are passed over.
    std::set<std::string> codes;
    for (const auto& item : values)
        if (std::string code = normalize_style_identifier(item); !code.empty()) codes.insert(code);
    return codes;
}

// The stored record of `code` (an unreadable or non-map one counts as empty), with its code.
Record stored_or_empty(Connection& conn, const std::string& code) {
    Record base = Record::object();
    if (auto row = conn.execute(std::string(SELECT_RECORDS) + " WHERE style_code = ?", {code}).fetchone())
        if (auto stored = read_row(*row, true)) base = std::move(*stored);
    // read_row sets three keys in whatever it returns, so an empty base means that there was no
    // row or that its document was not a map.
    if (base.empty()) base["style_code"] = code;
    return base;
}

// The keyed records of a list by style code; a later record of a code replaces an earlier one.
std::map<std::string, Record> keyed_records_by_code(const Json& records) {
    // Only a value that is not a list throws. Items in it without a usable style code are skipped
    // silently, and the map's order makes callers write by ascending code.
    require_list(records, "Tech-pack records must be given as a list.");
    std::map<std::string, Record> by_code;
    for (const auto& item : records) {
        if (auto record = keyed_record(item)) {
            std::string code = (*record)["style_code"].get<std::string>();
            by_code[code] = std::move(*record);
        }
    }
    return by_code;
}

}  // namespace

Json merge_nested_patch(const Json& base, const Json& changes) {
    // This also ends the recursion. A key missing from the base arrives as null, so its change is
    // taken whole. For example, {"a":{"x":1,"y":2}} patched with {"a":{"x":5},"b":null} gives
    // {"a":{"x":5,"y":2},"b":null}: a null is stored and does not remove the key.
    if (!base.is_object() || !changes.is_object()) return changes;
    Json merged = base;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        auto found = base.find(it.key());
        merged[it.key()] = merge_nested_patch(found == base.end() ? Json() : *found, it.value());
    }
    return merged;
}

namespace {

// Keeps the order of first appearance, which pairing by position depends on. [" a ", "a", "",
// null, "b"] gives "a" and "b".
std::vector<std::string> distinct_texts(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (!item.is_string() && !item.is_number()) continue;
        std::string text = trim(json_text(item));
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    return out;
}

// Records whose signatures are a list of digests: their pairs written in place.
void pair_stored_source_signatures(Connection& conn) {
    auto rows = conn.execute("SELECT style_code, record_json FROM tech_pack_records").fetchall();
    for (const auto& row : rows) {
        if (!row[1].is_string()) continue;
        Json doc = Json::parse(row[1].get_ref<const std::string&>(), nullptr, false);
        if (!doc.is_object()) continue;
        auto list = doc.find("source_file_signatures");
        if (list == doc.end() || !list->is_array()) continue;
        // Lists that already hold only pairs are skipped, and so is an empty list, for which
        // all_of is true. A list mixing pairs and digests goes on to be paired.
        if (std::all_of(list->begin(), list->end(), [](const Json& item) { return item.is_object(); })) continue;
        *list = paired_source_file_signatures(doc);
        // Only the document is rewritten: the statement does not set updated_at, so this
        // conversion does not by itself make a client's earlier read look outdated.
        conn.execute("UPDATE tech_pack_records SET record_json = ? WHERE style_code = ?", {dump_json(doc), row[0]});
    }
}

}  // namespace

Json paired_source_file_signatures(const Json& record) {
    // Runs on each keyed save, so its own output must come back unchanged: pairs whose file is
    // still listed pass through, and plain digests are handled only when some are left.
    Json pairs = Json::array();
    if (!record.is_object()) return pairs;
    auto list = record.find("source_file_signatures");
    if (list == record.end() || !list->is_array()) return pairs;
    auto add = [&](std::string file, std::string signature) {
        if (signature.empty()) return;
        for (auto& pair : pairs) {
            // A named file has one entry, and a new signature for it replaces the old one. Entries
            // without a file are the same only when their signatures are equal, so several unnamed
            // digests can stand side by side.
            const bool same_file = !file.empty() && pair["source_file"] == file;
            if (same_file || (pair["source_file"] == file && pair["signature"] == signature)) {
                pair["signature"] = signature;  // a later import of the same file replaced it
                return;
            }
        }
        pairs.push_back(Json{{"source_file", std::move(file)}, {"signature", std::move(signature)}});
    };
    const std::vector<std::string> files = distinct_texts(record.value("source_files", Json()));
    // Plain digests are set aside until all pairs are read, because whether they may be matched by
    // position depends on no pair having been found.
    Json digests = Json::array();
    for (const auto& item : *list) {
        if (!item.is_object()) {
            digests.push_back(item);
            continue;
        }
        // A pair without a file name is not tested against the file list, so it stays whichever
        // files are removed.
        std::string file = trim(json_text(item.value("source_file", Json())));
        // A signature leaves with its file.
        if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) continue;
        add(std::move(file), trim(json_text(item.value("signature", Json()))));
    }
    const std::vector<std::string> older = distinct_texts(digests);
    if (older.empty()) return pairs;
    // The sizes are compared after blanks and duplicates are dropped. Files ["a.pdf","b.pdf"] with
    // digests ["d1","d2"] give a.pdf with d1 and b.pdf with d2. With digests ["d1","d1"] only one
    // is left against two files, so d1 is kept with an empty file.
    const bool by_position = pairs.empty() && files.size() == older.size();
    for (std::size_t i = 0; i < older.size(); ++i) add(by_position ? files[i] : std::string(), older[i]);
    return pairs;
}

std::vector<std::string> source_file_signature_digests(const Json& record) {
    std::vector<std::string> out;
    for (const auto& pair : paired_source_file_signatures(record)) {
        std::string signature = pair["signature"].get<std::string>();
        // Two files may carry the same digest, so the pairs can repeat one even though each file
        // appears once.
        if (std::find(out.begin(), out.end(), signature) == out.end()) out.push_back(std::move(signature));
    }
    return out;
}

namespace {
// Every client laid the map's entry of a style over that style's record as it
// read it (nested maps key by key), so the records take what users saw: the
// entry merged over the stored record, a style without one made from it. An
// entry never changes the style it is keyed by.
void fold_record_overrides(Connection& conn) {
    Json map = get_app_setting(conn, TECH_PACK_RECORD_OVERRIDES_SETTING, Json::object());
    // Collected by normalised code first, so each style is merged and written once even if several
    // keys of the map mean the same style.
    std::map<std::string, Json> entries;
    if (map.is_object())
        for (const auto& [key, entry] : map.items())
            if (std::string code = normalize_style_identifier(key); !code.empty() && entry.is_object())
                entries[code] = entry;  // of two keys that read alike, the later wins, as clients had it
    for (const auto& [code, entry] : entries) {
        Json merged = merge_nested_patch(stored_or_empty(conn, code), entry);
        // Set after the merge because the entry may hold a "style_code" of its own, which would
        // otherwise send the result to another row.
        merged["style_code"] = code;
        if (auto keyed = keyed_record(merged)) upsert_record(conn, *keyed);
    }
    // Removed only after all entries are merged, since the setting is their only source here.
    conn.execute("DELETE FROM app_settings WHERE setting_key = ?", {TECH_PACK_RECORD_OVERRIDES_SETTING});
}
}  // namespace

// Each step has its own mark, so a store that has done some of the steps runs only the rest. The
// order matters: the library must move before the overrides are folded, because the fold inserts
// rows, and a table that is no longer empty would make the library step skip the older list.
void ensure_tech_pack_storage_migrated(Connection& conn) {
    if (conn.knows(STORAGE_MOVED_FACT)) return;
    if (get_app_setting(conn, TECH_PACK_LIBRARY_MOVED_KEY).is_null()) {
        // Rows already in the table win over the older setting, which is then not read at all. The
        // mark is set either way, so the question is settled once.
        if (table_is_empty(conn, "tech_pack_records")) {
            Json legacy = get_app_setting(conn, "tech_pack_library", Json::array());
            std::map<std::string, Record> records;
            if (legacy.is_array())
                for (const auto& item : legacy)
                    if (auto record = keyed_record(item)) records[(*record)["style_code"].get<std::string>()] = *record;
            // The null creation time makes the column take the time of the move, and read_row
            // prefers the column to a created_at inside the document.
            for (const auto& [code, record] : records)
                conn.execute(upsert_statement(conn), {code, dump_json(record), nullptr});
        }
        set_app_setting(conn, TECH_PACK_LIBRARY_MOVED_KEY, now_local_text());
    }
    if (get_app_setting(conn, TECH_PACK_HIDDEN_STYLES_MOVED_KEY).is_null()) {
        // The same rule as for the records: hidden styles already in the table keep the older list
        // out.
        if (table_is_empty(conn, "tech_pack_hidden_styles")) {
            Json legacy = get_app_setting(conn, "tech_pack_hidden_styles", Json::array());
            std::set<std::string> codes;
            if (legacy.is_array())
                for (const auto& item : legacy)
                    if (std::string code = normalize_style_identifier(item); !code.empty()) codes.insert(code);
            for (const auto& code : codes) conn.execute(INSERT_HIDDEN, {code});
        }
        set_app_setting(conn, TECH_PACK_HIDDEN_STYLES_MOVED_KEY, now_local_text());
    }
    if (get_app_setting(conn, TECH_PACK_RECORD_OVERRIDES_FOLDED_KEY).is_null()) {
        fold_record_overrides(conn);
        set_app_setting(conn, TECH_PACK_RECORD_OVERRIDES_FOLDED_KEY, now_local_text());
    }
    // Comes last so that it covers rows that were in the table before. Records written by the
    // steps above were paired when they were keyed.
    if (get_app_setting(conn, TECH_PACK_SOURCE_SIGNATURES_PAIRED_KEY).is_null()) {
        pair_stored_source_signatures(conn);
        set_app_setting(conn, TECH_PACK_SOURCE_SIGNATURES_PAIRED_KEY, now_local_text());
    }
    // Remembered only when all steps have finished; an exception in one of them leaves the
    // connection to try again.
    conn.learn(STORAGE_MOVED_FACT);
}

std::vector<Record> list_tech_pack_records(const std::filesystem::path& db_path) {
    return read_after_migration(db_path, storage_ready, ensure_tech_pack_storage_migrated, read_all);
}

namespace {
RecordPage read_tech_pack_page(Connection& conn, const Json& after, std::size_t byte_cap, std::size_t max_rows) {
    RowPageQuery query;
    query.table = "tech_pack_records";
    // The same order as in SELECT_RECORDS, since read_row finds the document by position.
    query.columns = "style_code, record_json, created_at, updated_at";
    query.key = "style_code";
    query.sized_columns = {"record_json"};
    RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
    RecordPage page;
    for (const auto& row : rows.rows)
        if (auto record = read_row(row, true)) page.items.push_back(std::move(*record));
    // The next page's start comes from the rows read, not from the records kept. A page that drops
    // non-map rows may hold fewer records than rows, or none, and still have a page after it, so
    // callers must go by next_after and not by the item count.
    page.next_after = std::move(rows.next_after);
    return page;
}

// Replaces the stored list inside the caller's transaction.
void replace_tech_pack_records(Connection& conn, const std::map<std::string, Record>& by_code,
                               const RemovalCheck& removal_check) {
    // Must come before the replacement. Run later, the migration would fold old overrides over the
    // list just saved; run first, the rows it moves are stored rows like others and fall under the
    // removal below.
    ensure_tech_pack_storage_migrated(conn);
    std::unordered_set<std::string> keep;
    for (const auto& entry : by_code) keep.insert(entry.first);
    delete_rows_not_in(conn, "tech_pack_records", "style_code", keep, removal_check);
    // Each given record is written even when nothing in it changed, which moves its updated_at on.
    for (const auto& entry : by_code) upsert_record(conn, entry.second);
}
}  // namespace

RecordPage list_tech_pack_records_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                       std::size_t max_rows) {
    return read_after_migration(db_path, storage_ready, ensure_tech_pack_storage_migrated,
                                [&](Connection& conn) { return read_tech_pack_page(conn, after, byte_cap, max_rows); });
}

std::optional<Record> get_tech_pack_record(Connection& conn, const Json& style) {
    std::string code = normalize_style_identifier(style);
    // An unusable style is answered before the database is touched, so it does not trigger the
    // migration either.
    if (code.empty()) return std::nullopt;
    ensure_tech_pack_storage_migrated(conn);
    return read_one(conn, code);
}

std::optional<Record> get_tech_pack_record(const std::filesystem::path& db_path, const Json& style) {
    std::string code = normalize_style_identifier(style);
    if (code.empty()) return std::nullopt;
    return read_after_migration(db_path, storage_ready, ensure_tech_pack_storage_migrated,
                                [&](Connection& conn) { return read_one(conn, code); });
}

std::vector<Record> save_tech_pack_records(const std::filesystem::path& db_path, const Json& records,
                                           const RemovalCheck& removal_check) {
    // The list is checked and keyed before the transaction opens, so a wrong argument fails
    // without holding one.
    std::map<std::string, Record> by_code = keyed_records_by_code(records);
    return with_transaction(db_path, [&](Connection& conn) {
        replace_tech_pack_records(conn, by_code, removal_check);
        // Read inside the transaction, so the answer includes this save and the stamps it set.
        return read_all(conn);
    });
}

RecordPage save_tech_pack_records_first_page(const std::filesystem::path& db_path, const Json& records,
                                             const RemovalCheck& removal_check, std::size_t byte_cap,
                                             std::size_t max_rows) {
    std::map<std::string, Record> by_code = keyed_records_by_code(records);
    return with_transaction(db_path, [&](Connection& conn) {
        replace_tech_pack_records(conn, by_code, removal_check);
        return read_tech_pack_page(conn, Json(), byte_cap, max_rows);
    });
}

std::optional<Record> save_tech_pack_record(Connection& conn, const Json& record) {
    auto keyed = keyed_record(record);
    if (!keyed) return std::nullopt;
    ensure_tech_pack_storage_migrated(conn);
    // The write does not commit; the record is stored for good only when the caller ends its
    // transaction.
    return write_record(conn, std::move(*keyed), false);
}

std::optional<Record> save_tech_pack_record(Connection& conn, Record&& record) {
    // Keyed in place, before anything is moved, which is what leaves the caller's record intact on
    // a refusal.
    if (!key_record(record)) return std::nullopt;
    ensure_tech_pack_storage_migrated(conn);
    return write_record(conn, std::move(record), false);
}

std::optional<Record> save_tech_pack_record(const std::filesystem::path& db_path, const Json& record) {
    auto keyed = keyed_record(record);
    if (!keyed) return std::nullopt;
    return with_record_statements(db_path, "tech_pack_records", (*keyed)["style_code"].get<std::string>(),
                                  [&](Connection& conn) -> std::optional<Record> {
                                      ensure_tech_pack_storage_migrated(conn);
                                      // The write is the last statement and carries the commit
                                      // with it. The keyed record is copied, not moved, so the
                                      // callback leaves it whole.
                                      return write_record(conn, *keyed, true);
                                  });
}

std::optional<Record> save_tech_pack_record_as_read(const std::filesystem::path& db_path, const Json& record) {
    auto keyed = keyed_record(record);
    if (!keyed) return std::nullopt;
    const std::string code = (*keyed)["style_code"].get<std::string>();
    const std::string seen = record_trimmed(*keyed, "updated_at");
    // The usual save, of a record nobody saved since it was read, is one
    // statement that writes only while the stored stamp is the one read, sent
    // with its transaction's start and end. When it writes nothing, the save
    // below decides as it always did.
    std::optional<Record> written = with_record_statements(
        db_path, "tech_pack_records", code, [&](Connection& conn) -> std::optional<Record> {
            ensure_tech_pack_storage_migrated(conn);
            const bool postgres = conn.is_postgres();
            // A null stamp never equals a stored one in SQL, so an existing row is left alone
            // while a new record is still inserted. On Postgres a text that is not an ISO
            // timestamp becomes null too, because the CAST would otherwise fail the statement.
            Json stamp = seen.empty() || (postgres && !is_iso_timestamp_text(seen)) ? Json() : Json(seen);
            Params params = upsert_params(conn, *keyed);
            params.push_back(std::move(stamp));
            const std::string sql = std::string(upsert_statement(conn)) +
                                    (postgres ? " WHERE tech_pack_records.updated_at = CAST(? AS TIMESTAMPTZ)"
                                              : " WHERE tech_pack_records.updated_at = ?") +
                                    " RETURNING style_code, created_at, updated_at";
            auto row = conn.execute_and_commit(sql, params).fetchone();
            // No row means that the style exists and its stamp did not match, or could not be
            // compared. A new style is inserted whatever stamp it carries, since the WHERE applies
            // only to the conflict branch.
            if (!row) return std::nullopt;
            return stamped_record(*keyed, *row);
        });
    if (written) return written;
    return with_record_statements(db_path, "tech_pack_records", code, [&](Connection& conn) -> std::optional<Record> {
        ensure_tech_pack_storage_migrated(conn);
        // Reading the row again tells a real conflict from a stamp the statement could not
        // compare. If both texts are equal, for example both empty, the save goes through; if the
        // row has gone meanwhile, the record is added as new.
        if (auto stored = read_one(conn, code)) {
            const std::string now = record_trimmed(*stored, "updated_at");
            if (seen != now)
                throw RecordEditConflict(
                    {EditConflict{Json::array({"updated_at"}), "Last saved", seen.empty() ? Json() : Json(seen),
                                  Json(now), Json()}},
                    *stored, "Style " + code + " was saved by another user since it was read. Nothing was saved.");
        }
        return write_record(conn, *keyed, true);
    });
}

namespace {
// Zero and false are values, not gaps, so a fill does not overwrite them. A string of blanks
// counts as empty.
bool empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return trim(value.get_ref<const std::string&>()).empty();
    return (value.is_array() || value.is_object()) && value.empty();
}

Json filled_value(const Json& stored, const Json& incoming) {
    // When both sides are empty the stored form stays, so swapping null for "" does not cause a
    // write. For example, stored {"a":"","b":{"x":1},"c":0} filled with
    // {"a":"n","b":{"x":2,"y":3},"c":5} gives {"a":"n","b":{"x":1,"y":3},"c":0}.
    if (empty_value(stored)) return empty_value(incoming) ? stored : incoming;
    // Lists are not filled item by item: a stored list with entries stays whole.
    if (!stored.is_object() || !incoming.is_object()) return stored;
    Json out = stored;
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        auto found = out.find(it.key());
        if (found == out.end()) out[it.key()] = it.value();
        else *found = filled_value(*found, it.value());
    }
    return out;
}

// Inside the caller's transaction, which holds the record's lock.
Record fill_record(Connection& conn, const Record& keyed) {
    auto stored = read_one(conn, keyed["style_code"].get<std::string>());
    if (!stored) return write_record(conn, keyed, false);
    Json merged = filled_value(*stored, keyed);
    // A fill that adds nothing writes nothing, so updated_at stays and other users' open edits do
    // not run into a conflict.
    if (merged == *stored) return *stored;
    return write_record(conn, merged, false);
}
}  // namespace

namespace {
void fill_tech_pack_list(Connection& conn, const std::map<std::string, Record>& by_code) {
    std::vector<std::string> codes;
    for (const auto& entry : by_code) codes.push_back(entry.first);
    // All codes are locked before the first record is read, because fill_record reads and then
    // writes, and a save in between would be overwritten by the merge.
    lock_keys(conn, "tech_pack_records", codes);
    ensure_tech_pack_storage_migrated(conn);
    for (const auto& entry : by_code) fill_record(conn, entry.second);
}
}  // namespace

std::vector<Record> fill_tech_pack_records(const std::filesystem::path& db_path, const Json& records) {
    std::map<std::string, Record> by_code = keyed_records_by_code(records);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        fill_tech_pack_list(conn, by_code);
        // Answers the whole stored collection, not only the records given.
        return read_all(conn);
    });
}

RecordPage fill_tech_pack_records_first_page(const std::filesystem::path& db_path, const Json& records,
                                             std::size_t byte_cap, std::size_t max_rows) {
    std::map<std::string, Record> by_code = keyed_records_by_code(records);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        fill_tech_pack_list(conn, by_code);
        return read_tech_pack_page(conn, Json(), byte_cap, max_rows);
    });
}

std::optional<Record> fill_tech_pack_record(const std::filesystem::path& db_path, const Json& record) {
    auto keyed = keyed_record(record);
    if (!keyed) return std::nullopt;
    return with_record_transaction(db_path, "tech_pack_records", (*keyed)["style_code"].get<std::string>(),
                                   [&](Connection& conn) -> std::optional<Record> {
                                       ensure_tech_pack_storage_migrated(conn);
                                       // fill_record may end without a write, so it cannot carry
                                       // the commit in its last statement as the saves do; the
                                       // surrounding transaction ends it.
                                       return fill_record(conn, *keyed);
                                   });
}

std::optional<Record> save_tech_pack_record_patch(const std::filesystem::path& db_path, const Json& style,
                                                  const Json& changes) {
    std::string code = normalize_style_identifier(style);
    if (code.empty() || !changes.is_object()) return std::nullopt;
    // Read, merge and write in one transaction so a concurrent save is not lost.
    return with_record_statements(db_path, "tech_pack_records", code, [&](Connection& conn) {
        ensure_tech_pack_storage_migrated(conn);
        Json merged = merge_nested_patch(stored_or_empty(conn, code), changes);
        // The patch may contain a "style_code", but it cannot move the record to another style.
        merged["style_code"] = code;
        return write_last_record(conn, merged);
    });
}

std::optional<Record> save_tech_pack_record_edits(const std::filesystem::path& db_path, const Json& style,
                                                  const RecordEdits& edits) {
    std::string code = normalize_style_identifier(style);
    if (code.empty()) return std::nullopt;
    if (!edits.changes.is_object()) throw AppError("changes is required.");
    return with_record_statements(db_path, "tech_pack_records", code, [&](Connection& conn) {
        ensure_tech_pack_storage_migrated(conn);
        // Kept as it was before the merge, because a conflict must show the record that is stored
        // and not the half-edited one.
        const Record stored = stored_or_empty(conn, code);
        Json merged = merge_nested_patch(stored, edits.changes);
        merged["style_code"] = code;
        AppliedRecordEdits applied;
        try {
            // The cell edits work on the merged record, so their bases are compared with values
            // that `changes` may already have replaced.
            applied = apply_record_cell_edits(merged, edits);
        } catch (const std::invalid_argument& error) {
            throw AppError(error.what());
        }
        // Thrown before any write of the record, so one conflicting edit holds back the others and
        // the merged changes too.
        if (!applied.conflicts.empty()) throw RecordEditConflict(std::move(applied.conflicts), stored);
        // Set a second time because the cell edits ran after the first.
        applied.record["style_code"] = code;
        return write_last_record(conn, applied.record);
    });
}

std::vector<std::string> list_tech_pack_hidden_styles(Connection& conn) {
    ensure_tech_pack_storage_migrated(conn);
    return read_hidden(conn);
}

std::vector<std::string> list_tech_pack_hidden_styles(const std::filesystem::path& db_path) {
    return read_after_migration(db_path, storage_ready, ensure_tech_pack_storage_migrated, read_hidden);
}

std::vector<std::string> save_tech_pack_hidden_styles(const std::filesystem::path& db_path, const Json& styles) {
    require_list(styles, "Hidden styles must be given as a list.");
    std::set<std::string> codes = style_codes(styles);
    with_transaction(db_path, [&](Connection& conn) {
        // Must run before the table is emptied: otherwise saving an empty list would leave an
        // empty table, and a later migration would fill it again from the older setting.
        ensure_tech_pack_storage_migrated(conn);
        conn.execute("DELETE FROM tech_pack_hidden_styles");
        for (const auto& code : codes) conn.execute(INSERT_HIDDEN, {code});
    });
    // The answer comes from the set just written, sorted and without duplicates, not from a new
    // read.
    return {codes.begin(), codes.end()};
}

std::vector<std::string> change_tech_pack_hidden_styles(const std::filesystem::path& db_path, const Json& hide,
                                                        const Json& show) {
    std::set<std::string> hidden = style_codes(require_list(hide, "Styles to hide must be given as a list."));
    std::set<std::string> shown = style_codes(require_list(show, "Styles to show must be given as a list."));
    // Compared after normalising, so two spellings of one style in the two lists are caught as
    // well. It also means that the lock keys below hold no code twice.
    for (const auto& code : hidden)
        if (shown.count(code)) throw AppError("Style " + code + " cannot be hidden and shown at once.");
    std::vector<std::string> keys(hidden.begin(), hidden.end());
    keys.insert(keys.end(), shown.begin(), shown.end());
    // Only the given rows are written: other users' hidden styles stay as they are.
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        // Needed before the inserts: a row added first would make the table non-empty, and the
        // older hidden list would then not be moved.
        ensure_tech_pack_storage_migrated(conn);
        lock_keys(conn, "tech_pack_hidden_styles", keys);
        for (const auto& code : hidden) conn.execute(INSERT_HIDDEN, {code});
        for (const auto& code : shown) conn.execute("DELETE FROM tech_pack_hidden_styles WHERE style_code = ?", {code});
        // Read after both changes in the same transaction, so the answer holds them together with
        // the styles other users have hidden.
        return read_hidden(conn);
    });
}

}  // namespace moravel::store
