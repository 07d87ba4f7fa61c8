/*
 * Keeps list rows and module entries in a SQLite file through small RAII wrappers for connection,
 * statement and transaction. A save replaces one module's rows in one store together with that
 * store's validity row, inside a single transaction; a load compares the validity row with the
 * current source before it reads any data. A payload load first tries the entry read ahead, and
 * falls back to the file. Background jobs go through the task lane and capture the cache object,
 * so its destructor waits for them. Mutexes guard the coalescing queue and the read-ahead slot,
 * while SQLite's locks and the busy timeout arbitrate access to the file.
 */
#include "data/main_ui_cache.h"

#include "core/ids.h"
#include "core/json_truth.h"
#include "core/text.h"
#include "core/timeutil.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

namespace moravel::data {

namespace {

// Each store of a module has its own validity row, so a write of one store
// never makes the other store's older data look current.
constexpr const char* RECORD_STORE = "records";
constexpr const char* PAYLOAD_STORE = "payloads";

// Both the initialiser and the save methods run these statements, so each one has to stay harmless
// when its table or index already exists. The composite primary keys are what INSERT OR REPLACE
// relies on to overwrite a row instead of adding a second one.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS module_cache_meta ("
    " module_key TEXT NOT NULL, store_kind TEXT NOT NULL, session_id TEXT NOT NULL,"
    " source_signature TEXT NOT NULL, source_context_json TEXT NOT NULL, saved_at TEXT NOT NULL,"
    " PRIMARY KEY (module_key, store_kind))",
    "CREATE TABLE IF NOT EXISTS module_cache_records ("
    " module_key TEXT NOT NULL, record_key TEXT NOT NULL, sort_key TEXT, updated_at TEXT,"
    " payload_json TEXT NOT NULL, PRIMARY KEY (module_key, record_key))",
    "CREATE TABLE IF NOT EXISTS module_cache_payloads ("
    " module_key TEXT NOT NULL, payload_key TEXT NOT NULL, payload_json TEXT NOT NULL,"
    " PRIMARY KEY (module_key, payload_key))",
    "CREATE INDEX IF NOT EXISTS idx_module_cache_records_sort ON module_cache_records (module_key, sort_key)",
    "CREATE INDEX IF NOT EXISTS idx_module_cache_records_updated ON module_cache_records (module_key, updated_at)",
};

// Carries SQLite's message out of the wrappers below. The public load and save methods catch it as
// std::exception and turn it into a miss or an abandoned write.
struct CacheError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Db {
public:
    // A read-only open does not create a missing file, which is why the loaders test for it first.
    // SQLite can hand back a handle even when opening fails, so the message is copied out before
    // that handle is closed.
    Db(const std::filesystem::path& file, bool write) {
        int flags = write ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
        if (sqlite3_open_v2(file.string().c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open";
            sqlite3_close(db_);
            db_ = nullptr;
            throw CacheError(message);
        }
        // Another connection may hold the file's lock; SQLite retries for up to 5000 ms before a
        // statement fails as busy.
        sqlite3_busy_timeout(db_, 5000);
        if (write) {
            // With a write-ahead log, loaders can go on reading the last committed state while a
            // save is in progress.
            exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=NORMAL");
        }
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return db_; }

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "statement failed";
            sqlite3_free(error);
            throw CacheError(message);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement borrowed from a Db. Declare it after the Db so that it is finalized first:
// sqlite3_close refuses to close a connection that still has unfinalized statements.
class Statement {
public:
    Statement(const Db& db, const char* sql) : db_(db.get()) {
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw CacheError(sqlite3_errmsg(db_));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, unlike column(), which counts from 0. SQLITE_TRANSIENT makes SQLite
    // copy the text, so a temporary such as the result of compact_json may be passed. Returning
    // the statement allows bind calls to be chained.
    Statement& bind(int index, std::string_view text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True means a row is ready for column(), false means the statement has finished; any other
    // result throws.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw CacheError(sqlite3_errmsg(db_));
    }
    // For statements whose rows are not wanted. Reset and cleared bindings let one prepared INSERT
    // serve a whole loop of rows.
    void run() {
        step();
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // SQL NULL becomes an empty string. The text is copied because SQLite's pointer lasts only
    // until the next step or reset, and the byte count keeps embedded zero bytes.
    std::string column(int index) const {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// One transaction that rolls back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the delete and inserts.
    explicit Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
    // Calls sqlite3_exec directly because Db::exec throws, which a destructor must not do while an
    // exception is already unwinding.
    ~Transaction() {
        if (!done_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        db_.exec("COMMIT");
        // Set only after COMMIT succeeded; if exec throws, the destructor still rolls back.
        done_ = true;
    }

private:
    Db& db_;
    bool done_ = false;
};

// Removes trailing slashes so that spelling variants of one address count as the same source:
// "host/api//" and "host/api" both give "host/api", and "/" gives an empty string.
std::string trimmed_url(const Record& settings, const char* key) {
    std::string url = record_trimmed(settings, key);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// JSON with sorted keys and the separators ", " and ": " (a flat map of texts).
std::string sorted_context_json(const Record& context, bool ensure_ascii) {
    std::vector<std::string> keys;
    for (auto it = context.begin(); it != context.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    std::string out = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        // The replace handler substitutes invalid UTF-8; the library's default handler would throw
        // instead.
        out += Json(keys[i]).dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
        out += ": ";
        out += context[keys[i]].dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
    }
    return out + "}";
}

std::string compact_json(const Json& value) { return dump_json(value, false); }

// Key order is priority order. A missing key and one whose text trims to nothing are both passed
// over: with record_id "  " and item_id " A7 " the result is "A7". Nothing usable gives an empty
// string.
std::string cache_first_nonblank(const Record& row, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!row.contains(key)) continue;
        std::string text = trim(json_text(row[key]));
        if (!text.empty()) return text;
    }
    return {};
}

// The local calendar day, for example "20240305" for 5 March 2024, so two starts on one day share
// an id.
std::string boot_session_id() { return format_local_time(std::chrono::system_clock::now(), "%Y%m%d"); }

// Replaces the single validity row of this module and store. Callers run it inside the transaction
// that also swaps the data, so a signature is not committed without the rows it vouches for.
void write_meta(Db& db, std::string_view module_key, const char* store_kind, const std::string& session_id,
                const std::string& signature, const std::string& context_json, const std::string& saved_at) {
    Statement(db,
              "INSERT OR REPLACE INTO module_cache_meta (module_key, store_kind, session_id, source_signature,"
              " source_context_json, saved_at) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, module_key)
        .bind(2, store_kind)
        .bind(3, session_id)
        .bind(4, signature)
        .bind(5, context_json)
        .bind(6, saved_at)
        .run();
}

}  // namespace

// Gate for the payload store: a key not listed here makes payload loads miss and payload saves
// return without writing. The record store does not consult it. The static list is built once, on
// first use, and handed out by reference.
const std::vector<std::string>& main_ui_cacheable_modules() {
    static const std::vector<std::string> modules = {"hr",         "bom",     "costing",    "history",   "samples",
                                                     "tech_pack",  "warehouse", "production", "purchasing",
                                                     "purchase_order"};
    return modules;
}

bool is_main_ui_cacheable_module(std::string_view module_key) {
    const auto& modules = main_ui_cacheable_modules();
    return std::find(modules.begin(), modules.end(), module_key) != modules.end();
}

// The caller passes a 1-based position, so the third row of a list without any usable id gets "3".
// Keys are not checked for duplicates here; within one save, the later of two rows with the same
// key replaces the earlier.
std::string local_cache_record_key(const Record& row, std::size_t position) {
    if (row.is_object()) {
        std::string key = cache_first_nonblank(row, {"record_id", "item_id", "style_code", "po_number", "id"});
        if (!key.empty()) return key;
    }
    return std::to_string(position);
}

// The context is kept by reference and must outlive this object. The email is trimmed and
// lower-cased because it takes part in the source comparison, so "Ann@X" and "ann@x" share a
// cache. The session id is fixed here and does not change if the day rolls over.
MainUiCache::MainUiCache(const DataContext& ctx, std::filesystem::path data_dir, std::string account_email,
                         TaskLane writes)
    : ctx_(ctx),
      dir_(std::move(data_dir) / MAIN_UI_CACHE_DIR_NAME),
      db_file_(dir_ / MAIN_UI_CACHE_FILE_NAME),
      account_email_(to_lower_ascii(trim(account_email))),
      session_id_(boot_session_id()),
      writes_(std::move(writes)) {}

// Queued jobs use this object's members, so they must finish before any member is destroyed.
MainUiCache::~MainUiCache() { wait_for_writers(); }

// Not a precondition for saving: the save methods create the folder and tables themselves.
void MainUiCache::init_main_ui_local_cache_db() {
    try {
        std::filesystem::create_directories(dir_);
        Db db(db_file_, true);
        for (const char* sql : SCHEMA) db.exec(sql);
    } catch (const std::exception&) {
        // reads miss and writes fail quietly from now on
    }
}

// Reads the settings afresh on each call, so a changed mode or address invalidates stored data
// from the next load on. Settings that are not an object count as empty.
Record MainUiCache::get_main_ui_cache_source_context() const {
    Record settings = ctx_.server_settings();
    if (!settings.is_object()) settings = Record::object();
    return Record{{"data_mode", record_trimmed(settings, "data_mode")},
                  {"api_base_url", trimmed_url(settings, "api_base_url")},
                  {"shared_files_base_url", trimmed_url(settings, "shared_files_base_url")},
                  {"user_email", account_email_}};
}

std::string MainUiCache::get_main_ui_cache_source_signature() const {
    return sha256_hex(sorted_context_json(get_main_ui_cache_source_context(), true));
}

// The handle must point to a Db; it is passed as void* because that type exists only in this
// source file. No validity row means the store was not saved for this module. The stored session
// id is not compared, so an entry from an earlier day stays valid while its source matches.
bool MainUiCache::entry_valid(void* handle, std::string_view module_key, const char* store_kind) const {
    auto& db = *static_cast<Db*>(handle);
    Statement query(db,
                    "SELECT source_signature, source_context_json FROM module_cache_meta"
                    " WHERE module_key = ? AND store_kind = ?");
    query.bind(1, module_key).bind(2, store_kind);
    if (!query.step()) return false;
    if (query.column(0) != get_main_ui_cache_source_signature()) return false;
    // Parsing without exceptions gives a discarded value for malformed text, which counts as
    // invalid data.
    Json stored = Json::parse(query.column(1), nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return false;
    Record current = get_main_ui_cache_source_context();
    // Equal sizes plus a match for every current key amount to full equality; without the size
    // test, an extra stored key would go unnoticed.
    if (stored.size() != current.size()) return false;
    for (auto it = current.begin(); it != current.end(); ++it)
        if (!stored.contains(it.key()) || stored[it.key()] != it.value()) return false;
    return true;
}

// An empty list and no value mean different things: a valid store without rows returns an empty
// list, while a stale source, a missing file or an error returns none.
std::optional<RecordList> MainUiCache::load_main_ui_local_cache_records(std::string_view module_key) const {
    std::string key = trim(module_key);
    if (key.empty() || refresh_server_data_) return std::nullopt;
    try {
        if (!std::filesystem::exists(db_file_)) return std::nullopt;
        Db db(db_file_, false);
        if (!entry_valid(&db, key, RECORD_STORE)) return std::nullopt;
        // The sort key is compared as text, descending, so "2024-05-02" comes before "2024-05-01";
        // the record key settles ties.
        Statement query(db,
                        "SELECT payload_json FROM module_cache_records WHERE module_key = ?"
                        " ORDER BY sort_key DESC, record_key ASC");
        query.bind(1, key);
        RecordList rows;
        while (query.step()) {
            Json row = Json::parse(query.column(0), nullptr, false);
            // A damaged row is left out, and the rest of the list still loads.
            if (!row.is_discarded() && row.is_object()) rows.push_back(std::move(row));
        }
        return rows;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Replaces the module's whole list: rows absent from the new one disappear. Saving an empty list
// is a real save, after which a load finds a valid but empty store. Rows are serialised before the
// database is opened, which keeps the write lock short.
void MainUiCache::save_main_ui_local_cache_records(std::string_view module_key, const RecordList& rows) const {
    std::string key = trim(module_key);
    if (key.empty()) return;
    struct Row {
        std::string record_key, sort_key, updated_at, payload;
    };
    std::vector<Row> prepared;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Record& row = rows[i];
        if (!row.is_object()) continue;
        // Counts places in the incoming list, including skipped non-objects: in {object, number,
        // object} the last row has position "3". It serves as sort key when none of the three
        // fields has text.
        std::string position = std::to_string(i + 1);
        std::string sort_key = cache_first_nonblank(row, {"created_at", "updated_at", "request_number"});
        std::string updated_at = record_text(row, "updated_at");
        if (updated_at.empty()) updated_at = record_text(row, "created_at");
        prepared.push_back({local_cache_record_key(row, i + 1), sort_key.empty() ? position : sort_key, updated_at,
                            compact_json(row)});
    }
    try {
        std::filesystem::create_directories(dir_);
        Db db(db_file_, true);
        for (const char* sql : SCHEMA) db.exec(sql);
        Transaction tx(db);
        write_meta(db, key, RECORD_STORE, session_id_, get_main_ui_cache_source_signature(),
                   sorted_context_json(get_main_ui_cache_source_context(), false), now_local_iso());
        // The delete and the inserts share the transaction with the validity row, so a failure on
        // any row brings back the earlier list and its signature together.
        Statement(db, "DELETE FROM module_cache_records WHERE module_key = ?").bind(1, key).run();
        Statement insert(db,
                         "INSERT OR REPLACE INTO module_cache_records (module_key, record_key, sort_key, updated_at,"
                         " payload_json) VALUES (?, ?, ?, ?, ?)");
        for (const auto& row : prepared)
            insert.bind(1, key).bind(2, row.record_key).bind(3, row.sort_key).bind(4, row.updated_at).bind(5, row.payload).run();
        tx.commit();
    } catch (const std::exception&) {
        // the module keeps its earlier records
    }
}

void MainUiCache::save_main_ui_local_cache_records_async(std::string_view module_key, const RecordList& rows) {
    // The key is copied into a string because the view may refer to text that is gone when the job
    // runs.
    writes_.post([this, key = std::string(module_key), copy = rows] { save_main_ui_local_cache_records(key, copy); });
}

std::optional<Record> MainUiCache::load_main_ui_session_cache(std::string_view module_key) const {
    std::string key = trim(module_key);
    if (!is_main_ui_cacheable_module(key) || refresh_server_data_) return std::nullopt;
    // The outer optional says whether a read-ahead result was usable. If it was, the inner value
    // is the answer even when it is none, so a miss found ahead does not cause a second look at
    // the file.
    if (auto ahead = take_read_ahead(key)) return std::move(*ahead);
    try {
        if (!std::filesystem::exists(db_file_)) return std::nullopt;
        Db db(db_file_, false);
        if (!entry_valid(&db, key, PAYLOAD_STORE)) return std::nullopt;
        Statement query(db, "SELECT payload_key, payload_json FROM module_cache_payloads WHERE module_key = ?");
        query.bind(1, key);
        Record payload = Record::object();
        while (query.step()) {
            std::string name = query.column(0);
            // Matches the write path, which removes the same key from the "bom" payload.
            if (key == "bom" && name == "tech_pack_library") continue;
            std::string text = query.column(1);
            // Empty text loads as a null value under its key, whereas text that does not parse
            // leaves the key out.
            if (text.empty()) {
                payload[name] = nullptr;
                continue;
            }
            Json value = Json::parse(text, nullptr, false);
            if (!value.is_discarded()) payload[name] = std::move(value);
        }
        return payload;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Records the file, key and source next to the result so that take_read_ahead in the receiving
// cache object can tell whether the entry applies there.
MainUiCacheReadAhead MainUiCache::read_ahead(std::string_view module_key) const {
    MainUiCacheReadAhead read;
    read.file = db_file_;
    read.module_key = trim(module_key);
    read.source_context = get_main_ui_cache_source_context();
    read.payload = load_main_ui_session_cache(read.module_key);
    return read;
}

// There is one slot, so keeping a second entry discards the first, even for another module.
void MainUiCache::keep_read_ahead(std::string module_key, std::future<MainUiCacheReadAhead> pending) {
    std::lock_guard lock(read_ahead_mutex_);
    read_ahead_key_ = trim(module_key);
    read_ahead_ = std::move(pending);
}

void MainUiCache::drop_read_ahead() {
    // Declared before the lock so that it is destroyed after the unlock: destroying a future can
    // block, as with one from std::async, and must not hold up other users of the slot.
    std::future<MainUiCacheReadAhead> dropped;
    std::lock_guard lock(read_ahead_mutex_);
    dropped = std::move(read_ahead_);
    read_ahead_key_.clear();
}

// No outer value tells the caller to read the file: the slot is empty or for another module, the
// source differs, or the read failed.
std::optional<std::optional<Record>> MainUiCache::take_read_ahead(const std::string& module_key) const {
    std::future<MainUiCacheReadAhead> pending;
    {
        std::lock_guard lock(read_ahead_mutex_);
        if (module_key != read_ahead_key_ || !read_ahead_.valid()) return std::nullopt;
        // The future leaves the slot under the lock but is waited for outside it, so a write of
        // the module is not blocked by a slow read ahead. Emptying the slot also makes the entry
        // usable just once.
        pending = std::move(read_ahead_);
        read_ahead_key_.clear();
    }
    try {
        MainUiCacheReadAhead read = pending.get();
        // Another file, account, mode or address (settings changed since) reads the file.
        if (read.file != db_file_ || read.module_key != module_key ||
            read.source_context != get_main_ui_cache_source_context())
            return std::nullopt;
        return std::optional<std::optional<Record>>(std::move(read.payload));
    } catch (...) {
        // The read ahead never ran (its runner closed first): the file is read now.
        return std::nullopt;
    }
}

// Produces the same shape as the snapshot builder, so both kinds of entry can go through
// write_main_ui_session_cache_payload.
Record MainUiCache::make_cache_entry(std::string_view module_key, const Record& payload) const {
    return Record{{"module_key", trim(module_key)},
                  {"session_id", session_id_},
                  {"source_context", get_main_ui_cache_source_context()},
                  {"source_signature", get_main_ui_cache_source_signature()},
                  {"saved_at", now_local_iso()},
                  {"payload", payload}};
}

void MainUiCache::save_main_ui_session_cache(std::string_view module_key, const Record& payload) const {
    std::string key = trim(module_key);
    if (!is_main_ui_cacheable_module(key) || !payload.is_object()) return;
    write_main_ui_session_cache_payload(key, make_cache_entry(key, payload));
}

// The maker runs wherever the writer job runs, possibly on another thread, so what it captures
// must stay valid until then. If "bom", "hr" and "bom" again are requested before the writer gets
// to them, the map holds two makers and the second "bom" maker is the one used.
void MainUiCache::save_main_ui_session_cache_coalesced(std::string_view module_key,
                                                        std::function<Record()> make_payload) {
    std::string key = trim(module_key);
    if (!is_main_ui_cacheable_module(key) || !make_payload) return;
    {
        std::lock_guard lock(coalesced_mutex_);
        coalesced_[key] = std::move(make_payload);
        // The flag and the map change under one mutex. A request either reaches a writer that has
        // yet to find the map empty, or sees the flag cleared and starts a new writer; none is
        // left stranded.
        if (coalesced_writer_) return;
        coalesced_writer_ = true;
    }
    // Off the lock: without a lane (or after the runner's drain) the writer runs here.
    writes_.post([this] {
        for (;;) {
            std::string module;
            std::function<Record()> make;
            {
                std::lock_guard guard(coalesced_mutex_);
                if (coalesced_.empty()) {
                    coalesced_writer_ = false;
                    return;
                }
                auto first = coalesced_.begin();
                module = first->first;
                // Moved out and removed before it runs, so the payload is made without the lock. A
                // request for the same module that arrives meanwhile becomes a fresh map entry and
                // is written in a later round.
                make = std::move(first->second);
                coalesced_.erase(first);
            }
            try {
                save_main_ui_session_cache(module, make());
            } catch (...) {
                // A failed write keeps the earlier entry.
            }
        }
    });
}

// Stores the source context and signature carried by the entry, not the current ones. If the
// settings change between building a snapshot and writing it, the entry then fails entry_valid
// under the new settings instead of passing as their data. A missing payload or context is written
// as an empty object.
void MainUiCache::write_main_ui_session_cache_payload(std::string_view module_key, const Record& entry) const {
    std::string key = trim(module_key);
    if (!is_main_ui_cacheable_module(key) || !entry.is_object()) return;
    Record payload = entry.contains("payload") && entry["payload"].is_object() ? entry["payload"] : Record::object();
    if (key == "bom") payload.erase("tech_pack_library");
    Record context = entry.contains("source_context") && entry["source_context"].is_object()
                         ? entry["source_context"]
                         : Record::object();
    std::string saved_at = record_text(entry, "saved_at");
    {
        // What was read ahead is older than this entry.
        std::lock_guard lock(read_ahead_mutex_);
        if (key == read_ahead_key_) {
            read_ahead_ = {};
            read_ahead_key_.clear();
        }
    }
    try {
        std::filesystem::create_directories(dir_);
        Db db(db_file_, true);
        for (const char* sql : SCHEMA) db.exec(sql);
        Transaction tx(db);
        write_meta(db, key, PAYLOAD_STORE, record_text(entry, "session_id"), record_text(entry, "source_signature"),
                   sorted_context_json(context, false), saved_at.empty() ? now_local_iso() : saved_at);
        // Clears the whole module first, so payload keys absent from the new entry do not survive
        // from the old one.
        Statement(db, "DELETE FROM module_cache_payloads WHERE module_key = ?").bind(1, key).run();
        Statement insert(db,
                         "INSERT OR REPLACE INTO module_cache_payloads (module_key, payload_key, payload_json)"
                         " VALUES (?, ?, ?)");
        for (auto it = payload.begin(); it != payload.end(); ++it)
            insert.bind(1, key).bind(2, it.key()).bind(3, compact_json(it.value())).run();
        tx.commit();
    } catch (const std::exception&) {
        // the module keeps its earlier entry
    }
}

// Tests the optional before it is dereferenced; a miss and an entry without the key both give
// false.
bool MainUiCache::load_samples_hide_done_styles() const {
    auto entry = load_main_ui_session_cache("samples");
    return entry && entry->contains("samples_hide_done_styles") && json_truth((*entry)["samples_hide_done_styles"]);
}

// Replaces the entire "samples" payload with this one value. The sample rows are unaffected
// because they sit in the record store.
void MainUiCache::save_samples_ui_state(bool hide_done_styles) const {
    save_main_ui_session_cache("samples", Record{{"samples_hide_done_styles", hide_done_styles}});
}

namespace {

Json list_json(const RecordList& rows) {
    // Starting from an explicit array makes an empty list serialise as [] and not as null.
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

}  // namespace

// Context and signature are taken once and shared by the entries. A module without data gets no
// entry at all, so flushing leaves what the file already holds for it; an empty list in memory
// does not wipe the cache.
std::map<std::string, Record> MainUiCache::build_main_ui_session_cache_snapshot(const MainUiModuleData& data) const {
    std::map<std::string, Record> snapshot;
    Record context = get_main_ui_cache_source_context();
    std::string signature = get_main_ui_cache_source_signature();
    auto add = [&](const char* module_key, Record payload) {
        snapshot[module_key] = Record{{"module_key", module_key},    {"session_id", session_id_},
                                      {"source_context", context},   {"source_signature", signature},
                                      {"saved_at", now_local_iso()}, {"payload", std::move(payload)}};
    };
    if (!data.order_versions.empty() || !data.all_orders.empty())
        add("purchase_order", Record{{"order_versions", list_json(data.order_versions)},
                                     {"all_order_versions", list_json(data.order_versions)},
                                     {"all_orders", list_json(data.all_orders)}});
    if (!data.costing_data.empty() || !data.costing_items.empty())
        add("costing", Record{{"costing_data", list_json(data.costing_data)},
                              {"costing_items", list_json(data.costing_items)},
                              {"refresh_tech_pack", false}});
    if (!data.tech_pack_library.empty() || !data.tech_pack_rows.empty()) {
        // Sorted in a copy, since the input is const; the stored order then does not depend on the
        // order in which styles were hidden.
        std::vector<std::string> hidden = data.tech_pack_hidden_styles;
        std::sort(hidden.begin(), hidden.end());
        add("tech_pack", Record{{"costing_data", list_json(data.costing_data)},
                                {"costing_items", list_json(data.costing_items)},
                                {"tech_pack_library", list_json(data.tech_pack_library)},
                                {"tech_pack_hidden_styles", hidden},
                                {"tech_pack_rows", list_json(data.tech_pack_rows)}});
    }
    if (!data.bom_items.empty())
        add("bom", Record{{"bom_items", list_json(data.bom_source_items)},
                          {"bom_items_enriched", list_json(data.bom_items)}});
    if (!data.history_rows.empty()) add("history", Record{{"history_rows", list_json(data.history_rows)}});
    // Only production rows trigger this entry; a loaded tech pack library alone does not.
    if (!data.production_rows.empty())
        add("production", Record{{"tech_pack_library", list_json(data.tech_pack_library)},
                                 {"production_rows", list_json(data.production_rows)}});
    // Tests whether the option is set, not its value, so a stored choice of false is written too.
    if (data.samples_hide_done_styles)
        add("samples", Record{{"samples_hide_done_styles", *data.samples_hide_done_styles}});
    if (!data.hr_employee_rows.empty() || !data.hr_attendance_rows.empty())
        add("hr", Record{{"hr_employee_rows", list_json(data.hr_employee_rows)},
                         {"hr_attendance_rows", list_json(data.hr_attendance_rows)}});
    return snapshot;
}

void MainUiCache::flush_main_ui_session_cache_snapshot(const std::map<std::string, Record>& snapshot) const {
    // Each entry has its own transaction and swallows its own failure, so one module that cannot
    // be written does not stop the next.
    for (const auto& [module_key, entry] : snapshot) write_main_ui_session_cache_payload(module_key, entry);
}

void MainUiCache::flush_main_ui_session_cache(const MainUiModuleData& data, bool async_write) {
    auto snapshot = build_main_ui_session_cache_snapshot(data);
    RecordList samples;
    for (const auto& row : data.sample_rows)
        if (row.is_object()) samples.push_back(row);
    // An empty list is not saved, so sample rows cached earlier stay in place.
    if (!samples.empty()) {
        if (async_write)
            save_main_ui_local_cache_records_async("samples", samples);
        else
            save_main_ui_local_cache_records("samples", samples);
    }
    if (snapshot.empty()) return;
    if (!async_write) {
        flush_main_ui_session_cache_snapshot(snapshot);
        return;
    }
    bool expected = false;
    // The exchange claims the writer role atomically. When a snapshot job is still pending, this
    // snapshot is dropped and not queued, though the sample rows above have already been handed
    // over.
    if (!writer_running_.compare_exchange_strong(expected, true)) return;
    writes_.post([this, snapshot = std::move(snapshot)] {
        flush_main_ui_session_cache_snapshot(snapshot);
        // Cleared last, so the next snapshot can be posted once these writes are done.
        writer_running_ = false;
    });
}

// Closing takes precedence over a running load, and in both cases take_data is not called. Without
// a take_data function the data is empty and nothing is written, yet the turn still counts as
// Flushed. Flushed means handed to the writer lane, not necessarily on disk.
MainUiCache::AutosaveTurn MainUiCache::run_main_ui_session_cache_autosave(
    bool closing, bool module_load_running, const std::function<MainUiModuleData()>& take_data) {
    if (closing) return AutosaveTurn::Stopped;
    if (module_load_running) return AutosaveTurn::Skipped;
    flush_main_ui_session_cache(take_data ? take_data() : MainUiModuleData{}, true);
    return AutosaveTurn::Flushed;
}

void MainUiCache::wait_for_writers() { writes_.wait(); }

}  // namespace moravel::data
