#include "store/connection_parts.h"

#include "core/text.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace fs = std::filesystem;

namespace moravel::store {

// ---------------------------------------------------------------- SQLite

namespace {
bool is_insert(std::string_view sql) { return connection_detail::starts_with_insert_into(sql, nullptr); }

bool is_dml(std::string_view sql) {
    std::string head = to_upper_ascii(trim(sql.substr(0, 16)));
    return head.rfind("INSERT", 0) == 0 || head.rfind("UPDATE", 0) == 0 || head.rfind("DELETE", 0) == 0 ||
           head.rfind("REPLACE", 0) == 0;
}
}  // namespace

namespace {

// Statements a connection prepared, kept with it for its next use of the same
// text. When full, the one unused longest makes room: statements of many
// shapes (IN lists of each length) must not keep a batch's own out.
struct StatementCache {
    static constexpr std::size_t MAX_STATEMENTS = 128;
    struct Kept {
        sqlite3_stmt* stmt;
        std::uint64_t used;
    };
    std::unordered_map<std::string, Kept> statements;
    std::uint64_t uses = 0;
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() {
        for (auto& entry : statements) sqlite3_finalize(entry.second.stmt);
    }
    // Room for one more: false when every kept statement is running.
    bool make_room() {
        if (statements.size() < MAX_STATEMENTS) return true;
        auto oldest = statements.end();
        for (auto it = statements.begin(); it != statements.end(); ++it)
            if (!sqlite3_stmt_busy(it->second.stmt) && (oldest == statements.end() || it->second.used < oldest->second.used))
                oldest = it;
        if (oldest == statements.end()) return false;
        sqlite3_finalize(oldest->second.stmt);
        statements.erase(oldest);
        return true;
    }
};

// Commits only append to the WAL. Copying it back into the database file (a
// checkpoint, with its own disk syncs) runs on a thread of its own once the
// WAL holds CHECKPOINT_PAGES, so that no request waits for it; a WAL that
// copy cannot keep down (readers holding its frames) is copied by the
// committing writer from WAL_BOUND_PAGES on, as SQLite itself would.
constexpr int CHECKPOINT_PAGES = 1000;
constexpr int WAL_BOUND_PAGES = 8000;

class Checkpointer {
public:
    Checkpointer() = default;
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;
    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void request(const std::string& path) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        wanted_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this, path] { run(path); });
        wake_.notify_one();
    }

private:
    void run(const std::string& path) {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return wanted_ || stopping_; });
            if (stopping_) return;
            wanted_ = false;
            lock.unlock();
            checkpoint(path);
            lock.lock();
        }
    }

    // A connection of its own for each copy: the file may have been replaced since.
    static void checkpoint(const std::string& path) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            // A first read finds the WAL; passive: it neither waits for nor holds up anyone.
            sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false, stopping_ = false;
    std::thread thread_;
};

// What this process shares per database file: the writers' queue, the idle
// connections kept for reuse and the WAL's copier.
struct FileShare {
    std::string path;
    // Writers of the file queue here before BEGIN IMMEDIATE. SQLite's busy wait
    // sleeps in growing steps, so many writers of one process (the server's request
    // threads) waiting there spend most of their time asleep; a mutex hands over at
    // once. Other processes still meet the busy wait.
    std::timed_mutex writers;
    // Opening a connection parses the whole schema, and closing the last one of a
    // file checkpoints and removes the WAL with several disk syncs: finished
    // connections wait here for the next call instead.
    struct Idle {
        sqlite3* db;
        std::tuple<dev_t, ino_t, long long, long long> identity;
        std::unique_ptr<StatementCache> statements;
        std::vector<std::string> facts;
    };
    std::mutex idle_mutex;
    std::vector<Idle> idle;
    Checkpointer checkpointer;
};

// Called by SQLite after each commit with the pages the WAL holds.
int wal_committed(void* share, sqlite3* db, const char* name, int pages) {
    if (pages >= WAL_BOUND_PAGES) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (pages >= CHECKPOINT_PAGES) static_cast<FileShare*>(share)->checkpointer.request(static_cast<FileShare*>(share)->path);
    return SQLITE_OK;
}
constexpr std::size_t MAX_IDLE_PER_FILE = 16;

FileShare& file_share(const fs::path& path) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<FileShare>> shares;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::string key = (ec ? path : absolute).lexically_normal().string();
    std::lock_guard lock(guard);
    auto& share = shares[key];
    if (!share) {
        share = std::make_unique<FileShare>();
        share->path = key;
    }
    return *share;
}

// Device, inode and birth time: a file removed and made again may get the old inode.
using FileIdentity = std::tuple<dev_t, ino_t, long long, long long>;

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
    return FileIdentity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, info.stx_btime.tv_sec,
                        info.stx_btime.tv_nsec};
}

// Waits up to about 5 s for a lock that another connection holds. SQLite's own
// busy timeout sleeps in steps growing to 100 ms, which leaves a busy server's
// requests asleep long after the lock was freed; this one looks again every millisecond.
int short_busy_wait(void*, int attempts) {
    constexpr int LIMIT = 5000;
    if (attempts >= LIMIT) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(attempts < 20 ? 50 : 1000));
    return 1;
}

}  // namespace

class SqliteConnection final : public Connection {
public:
    SqliteConnection(const fs::path& path, Access access) : share_(file_share(path)) {
        // Memory statistics take one process-wide mutex on every allocation, which the
        // server's request threads would queue on; nothing reads them.
        static std::once_flag memstatus_off;
        std::call_once(memstatus_off, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
        if (access != Access::Read) {
            write_gate_ = std::unique_lock(share_.writers, std::defer_lock);
            if (!write_gate_.try_lock_for(std::chrono::seconds(5))) throw DatabaseError("database is locked");
        }
        bool reused = take_idle(path);
        try {
            if (!reused) open(path);
            // Through the C call, which (unlike the PRAGMA) leaves the kept
            // statements prepared when the flag is on already.
            if (sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr) != SQLITE_OK) fail();
            // WAL lets readers go on while one writer works; the client and the
            // local server share this file.
            if (!reused) exec_plain("PRAGMA journal_mode = WAL");
            // A statement that may fail halfway (an upsert whose update moves a
            // row to another parent) keeps the pages it changes for its own
            // undo; spilt to a temporary file on disk, that copy cost a batch
            // of items several times its writing. The WAL alone makes commits durable.
            if (!reused) exec_plain("PRAGMA temp_store = MEMORY");
            exec_plain(access != Access::Read ? "BEGIN IMMEDIATE" : "BEGIN");
        } catch (...) {
            statements_.reset();
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
        in_transaction_ = true;
        // A request's check of what it knew goes first: when it fails, the
        // transaction ends before anything of the request ran in it.
        if (PrecedingCheckScope* check = PrecedingCheckScope::pending()) {
            try {
                check->run_on(*this);
            } catch (...) {
                close_quietly();
                throw;
            }
        }
    }

    ~SqliteConnection() override { close_quietly(); }

    Cursor execute(std::string_view sql, const Params& params) override {
        Cursor cursor;
        run(sql, params, &cursor);
        return cursor;
    }

    void each_row_text(std::string_view sql, const Params& params, const RowTextVisit& visit) override {
        run(sql, params, nullptr, &visit);
    }

    void executemany(std::string_view sql, const std::vector<Params>& rows) override {
        for (const auto& params : rows) run(sql, params, nullptr);
    }

    void commit() override {
        if (db_ && in_transaction_) {
            exec_plain("COMMIT");
            in_transaction_ = false;
            keep_learned_facts();
            release_gate();
        }
    }

    void rollback() override {
        forget_learned_facts();
        if (db_ && in_transaction_) {
            in_transaction_ = false;
            exec_plain("ROLLBACK");
            release_gate();
        }
    }

    void close() override {
        if (!db_) return;
        sqlite3* db = db_;
        db_ = nullptr;
        try {
            if (in_transaction_) {
                in_transaction_ = false;
                forget_learned_facts();
                exec_on(db, "ROLLBACK");
            }
        } catch (...) {
            statements_.reset();
            sqlite3_close_v2(db);
            release_gate();
            throw;
        }
        give_idle(db);
        release_gate();
    }

    bool is_postgres() const override { return false; }

    bool table_exists(std::string_view table) override {
        Cursor c = execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)});
        return c.fetchone().has_value();
    }

    std::vector<std::string> table_columns(std::string_view table) override {
        std::vector<std::string> columns;
        sqlite3_stmt* stmt = nullptr;
        // Table names come only from the store's own lists, never from input.
        std::string sql = "SELECT name FROM pragma_table_info(?) ORDER BY cid";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail();
        sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return columns;
    }

private:
    [[noreturn]] void fail() { throw DatabaseError(sqlite3_errmsg(db_)); }

    void exec_plain(const char* sql) { exec_on(db_, sql); }

    static void exec_on(sqlite3* db, const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : sqlite3_errmsg(db);
            sqlite3_free(error);
            throw DatabaseError(message);
        }
    }

    void open(const fs::path& path) {
        std::error_code ec;
        // The store holds accounts and sessions: a new file and the folders made
        // for it are the owner's alone, and SQLite gives its journal files the
        // database file's mode.
        if (path.has_parent_path() && !fs::exists(path.parent_path(), ec)) {
            fs::create_directories(path.parent_path(), ec);
            fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        }
        if (!fs::exists(path, ec)) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
        int rc = sqlite3_open_v2(path.string().c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw DatabaseError(message);
        }
        sqlite3_busy_handler(db_, short_busy_wait, nullptr);
        sqlite3_wal_hook(db_, wal_committed, &share_);
        identity_ = file_identity(path);
    }

    // An idle connection of the same file (not one replaced or removed since).
    bool take_idle(const fs::path& path) {
        auto identity = file_identity(path);
        std::vector<FileShare::Idle> stale;
        {
            std::lock_guard lock(share_.idle_mutex);
            while (!share_.idle.empty() && !db_) {
                FileShare::Idle idle = std::move(share_.idle.back());
                share_.idle.pop_back();
                if (identity && idle.identity == *identity) {
                    db_ = idle.db;
                    identity_ = identity;
                    statements_ = std::move(idle.statements);
                    known_ = std::move(idle.facts);
                } else {
                    stale.push_back(std::move(idle));
                }
            }
        }
        for (auto& idle : stale) {
            idle.statements.reset();
            sqlite3_close_v2(idle.db);
        }
        return db_ != nullptr;
    }

    // Keeps a cleanly finished connection for the next call, or closes it.
    void give_idle(sqlite3* db) {
        bool clean = identity_ && sqlite3_get_autocommit(db);
        for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); clean && stmt; stmt = sqlite3_next_stmt(db, stmt))
            clean = !sqlite3_stmt_busy(stmt);
        if (clean) {
            std::lock_guard lock(share_.idle_mutex);
            if (share_.idle.size() < MAX_IDLE_PER_FILE) {
                share_.idle.push_back({db, *identity_, std::move(statements_), std::move(known_)});
                return;
            }
        }
        statements_.reset();
        sqlite3_close_v2(db);
    }

    void bind(sqlite3_stmt* stmt, const Params& params) {
        connection_detail::refuse_nul_in_text(params);
        int expected = sqlite3_bind_parameter_count(stmt);
        if (expected != static_cast<int>(params.size()))
            throw DatabaseError("Incorrect number of bindings supplied. The current statement uses " +
                                std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                                " supplied.");
        for (int i = 0; i < expected; ++i) {
            const Json& value = params[static_cast<std::size_t>(i)];
            int rc = SQLITE_OK;
            if (value.is_null()) {
                rc = sqlite3_bind_null(stmt, i + 1);
            } else if (value.is_boolean()) {
                rc = sqlite3_bind_int64(stmt, i + 1, value.get<bool>() ? 1 : 0);
            } else if (value.is_number_integer()) {
                rc = sqlite3_bind_int64(stmt, i + 1, value.get<std::int64_t>());
            } else if (value.is_number()) {
                rc = sqlite3_bind_double(stmt, i + 1, value.get<double>());
            } else if (value.is_string()) {
                // Not copied: the parameters outlive the statement's run, which
                // clears its bindings before it returns (a batch binds megabytes).
                const auto& text = value.get_ref<const std::string&>();
                rc = sqlite3_bind_text(stmt, i + 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            } else {
                std::string text = dump_json(value);
                rc = sqlite3_bind_text(stmt, i + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) fail();
        }
    }

    // The connection's prepared statement of `sql` (kept for its next use), or a new one.
    sqlite3_stmt* prepare(std::string_view sql, bool& kept) {
        if (!statements_) statements_ = std::make_unique<StatementCache>();
        std::string key(sql);
        if (auto it = statements_->statements.find(key); it != statements_->statements.end()) {
            kept = true;
            it->second.used = ++statements_->uses;
            return it->second.stmt;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               &tail) != SQLITE_OK)
            fail();
        kept = trim(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail))).empty() &&
               statements_->make_room();
        if (kept) statements_->statements.emplace(std::move(key), StatementCache::Kept{stmt, ++statements_->uses});
        return stmt;
    }

    void run(std::string_view sql, const Params& params, Cursor* cursor, const RowTextVisit* visit = nullptr) {
        if (PrecedingCheckScope::failed()) throw CheckFailed("What the request was let do on has changed.");
        bool kept = false;
        sqlite3_stmt* stmt = prepare(sql, kept);
        struct Finalizer {
            sqlite3_stmt* s;
            bool kept;
            ~Finalizer() {
                if (!kept) {
                    sqlite3_finalize(s);
                    return;
                }
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } finalizer{stmt, kept};
        bind(stmt, params);
        std::shared_ptr<std::vector<std::string>> names;
        int columns = 0;
        RowTexts texts;
        std::vector<std::string> held;  // numbers, as execute's values would read
        while (true) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail();
            if (visit) {
                const auto count = static_cast<std::size_t>(sqlite3_column_count(stmt));
                texts.assign(count, std::nullopt);
                held.resize(count);
                {
                    // The row is read under the connection's lock, taken once: each column
                    // call would take it three times (type, text, size) on a page's every cell.
                    struct Held {
                        sqlite3_mutex* lock;
                        ~Held() { sqlite3_mutex_leave(lock); }
                    } row_lock{sqlite3_db_mutex(db_)};
                    sqlite3_mutex_enter(row_lock.lock);
                    for (int i = 0; i < static_cast<int>(count); ++i) {
                        const auto at = static_cast<std::size_t>(i);
                        sqlite3_value* value = sqlite3_column_value(stmt, i);
                        switch (sqlite3_value_type(value)) {
                            case SQLITE_NULL: break;
                            case SQLITE_INTEGER: {
                                char digits[24];
                                const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(value)).ptr;
                                held[at].assign(digits, end);
                                texts[at] = std::string_view(held[at]);
                                break;
                            }
                            case SQLITE_FLOAT:
                                held[at] = json_text(Json(sqlite3_value_double(value)));
                                texts[at] = std::string_view(held[at]);
                                break;
                            default: {
                                const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
                                texts[at] = std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
                            }
                        }
                    }
                }
                (*visit)(texts);
                continue;
            }
            if (!cursor) continue;
            // Named after the first step: a kept statement is prepared again there when the schema changed.
            if (!names) {
                columns = sqlite3_column_count(stmt);
                names = std::make_shared<std::vector<std::string>>();
                for (int i = 0; i < columns; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
            }
            std::vector<Json> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(stmt, i)) {
                    case SQLITE_INTEGER: values.emplace_back(sqlite3_column_int64(stmt, i)); break;
                    case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(stmt, i)); break;
                    case SQLITE_NULL: values.emplace_back(nullptr); break;
                    default: {
                        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                        values.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
                    }
                }
            }
            cursor->push(CompatRow(names, std::move(values)));
        }
        if (cursor) {
            if (is_dml(sql)) cursor->rowcount = sqlite3_changes(db_);
            else cursor->rowcount = -1;
            if (is_insert(sql) && sqlite3_changes(db_) > 0) cursor->lastrowid = sqlite3_last_insert_rowid(db_);
        }
    }

    void close_quietly() {
        try {
            close();
        } catch (...) {
        }
    }

    void release_gate() {
        if (write_gate_.owns_lock()) write_gate_.unlock();
    }

    FileShare& share_;
    sqlite3* db_ = nullptr;
    std::optional<FileIdentity> identity_;
    std::unique_ptr<StatementCache> statements_;
    bool in_transaction_ = false;
    std::unique_lock<std::timed_mutex> write_gate_;
};

std::unique_ptr<Connection> connection_detail::open_sqlite(const fs::path& db_path, Access access) {
    return std::make_unique<SqliteConnection>(db_path, access);
}

}  // namespace moravel::store
