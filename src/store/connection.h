#pragma once
// The local store's connection: an SQLite file, or PostgreSQL through a thin
// compatibility layer so every statement is written once in the SQLite dialect.
#include "core/errors.h"
#include "core/record.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

using Params = std::vector<Json>;

// A failure of the database, with the database's own message.
class DatabaseError : public AppError {
public:
    using AppError::AppError;
};

// The connection to the database was lost or could not be made (a restart, a
// cut network): the request may go through once the database answers again.
// The message is the database client's own and names its address.
class DatabaseUnavailable : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// One result row: answers by column name and by position.
class CompatRow {
public:
    CompatRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<Json> values);
    const Json& operator[](std::size_t index) const;
    const Json& operator[](std::string_view name) const;  // null for an unknown column
    const Json* find(std::string_view name) const;
    std::string text(std::string_view name) const;      // json_text of the value
    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& names() const { return *names_; }
    const std::vector<Json>& values() const { return values_; }
    // Hands the values over, leaving the row empty (for building records without copies).
    std::vector<Json> take_values() { return std::move(values_); }
    Record to_record() const;

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Json> values_;
};

// The result of one statement; rows are read at execution.
class Cursor {
public:
    std::optional<std::int64_t> lastrowid;
    std::int64_t rowcount = 0;

    std::optional<CompatRow> fetchone();
    std::vector<CompatRow> fetchall();

    void push(CompatRow row) { rows_.push_back(std::move(row)); }

private:
    std::deque<CompatRow> rows_;
};

// The columns of one result row as texts where the database holds them, for
// readers that write rows straight out: no value is built per column. Null
// for SQL NULL; the views last until the visit returns.
using RowTexts = std::vector<std::optional<std::string_view>>;
using RowTextVisit = std::function<void(const RowTexts& columns)>;

enum class Access {
    Read,   // a shared snapshot; never waits for writers (SQLite in WAL mode)
    Write,  // takes the write lock of the whole database up front, waiting up to 5 s for it
    // Writes records it locks one by one with lock_key: on PostgreSQL writers of
    // different records run together and wait only for whole-database writers.
    // On SQLite (one writer per file) the same as Write.
    WriteRecords,
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual Cursor execute(std::string_view sql, const Params& params = {}) = 0;
    virtual void executemany(std::string_view sql, const std::vector<Params>& rows) = 0;
    // Runs a query and hands each row's texts to `visit`, in order. A value
    // that is not text reads as json_text of what execute gives for it.
    virtual void each_row_text(std::string_view sql, const Params& params, const RowTextVisit& visit);
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual void close() = 0;
    virtual bool is_postgres() const = 0;
    // Column names of a table, in order; empty when the table does not exist.
    virtual std::vector<std::string> table_columns(std::string_view table) = 0;
    virtual bool table_exists(std::string_view table) = 0;
    // Holds the write lock of one record (table and key) until the transaction
    // ends, so writers of other records go on. SQLite has one writer per file
    // anyway, so there it holds nothing more.
    virtual void lock_key(std::string_view /*table*/, std::string_view /*key*/) {}
    // As lock_key, for a caller whose next step is a statement of the same
    // transaction: on PostgreSQL the lock goes out with that statement, in one
    // round trip, and is held before it runs. Nothing between the two is guarded.
    virtual void lock_key_with_next(std::string_view table, std::string_view key) { lock_key(table, key); }
    // Runs the transaction's last statement and commits it: on PostgreSQL in
    // the same round trip. Nothing else runs in this transaction afterwards; on
    // failure the transaction is left to roll back.
    virtual Cursor execute_and_commit(std::string_view sql, const Params& params = {}) {
        Cursor cursor = execute(sql, params);
        commit();
        return cursor;
    }

    // Facts about the database that stay true once they hold (a finished
    // migration, say), kept with the physical connection while it is kept for
    // reuse, so later calls skip the statements that check them. A fact learned
    // counts from the commit of the transaction that learned it.
    bool knows(std::string_view fact) const;
    void learn(std::string_view fact) { learned_.emplace_back(fact); }

protected:
    void keep_learned_facts();
    void forget_learned_facts() { learned_.clear(); }
    std::vector<std::string> known_;

private:
    std::vector<std::string> learned_;
};

class SqliteConnection;
class PostgresCompatConnection;

// A statement that checks in the database that what a request was let do on
// what it knew still holds (its session, say). On PostgreSQL it goes out ahead
// of the first statement the thread sends while the scope lives, in the same
// round trip and transaction, and fails by an error; on SQLite it is the first
// statement of the thread's first transaction and fails by an error or by
// answering no row. When it fails, nothing of that transaction takes effect,
// and every later statement of the thread throws CheckFailed until the scope ends.
struct PrecedingCheck {
    std::string sql;
    Params params;
};

class CheckFailed : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

class PrecedingCheckScope {
public:
    enum class State { Pending, Passed, Failed };
    explicit PrecedingCheckScope(PrecedingCheck check);
    ~PrecedingCheckScope();
    PrecedingCheckScope(const PrecedingCheckScope&) = delete;
    PrecedingCheckScope& operator=(const PrecedingCheckScope&) = delete;

    State state() const { return state_; }
    // Runs the check on its own when no statement took it along; throws
    // CheckFailed when it failed, now or before.
    void confirm(const std::filesystem::path& db_path);

private:
    friend class PostgresCompatConnection;
    friend class SqliteConnection;
    // The thread's check still waiting for its first statement, if any.
    static PrecedingCheckScope* pending();
    static bool failed();
    // Runs the check as a statement of `conn`; CheckFailed when it does not hold.
    void run_on(Connection& conn);
    PrecedingCheck check_;
    std::string postgres_sql_;  // the check as PostgreSQL takes it
    State state_ = State::Pending;
    PrecedingCheckScope* outer_ = nullptr;
};

// The PostgreSQL connection text: ORLAN_ERP_DATABASE_URL when set and not
// empty, else DATABASE_URL, trimmed. Read at every call.
std::string postgres_connection_text();
bool using_postgres();
std::string get_database_mode();  // "postgresql" or "sqlite"

// Opens a connection with a transaction begun. SQLite: creates the parent
// folder and the file, foreign keys on, 5 s lock wait.
std::unique_ptr<Connection> connect(const std::filesystem::path& db_path, Access access = Access::Write);

bool is_database_ready(const std::filesystem::path& db_path);

namespace connection_detail {
class SentRead;
}

// A read sent before its rows are wanted: on PostgreSQL the statement goes out
// at once and the database runs it while the caller goes on (a request's body
// arriving, say); on SQLite, in the process, it runs when the rows are asked for.
class ReadAhead {
public:
    ReadAhead(std::filesystem::path db_path, std::string sql, Params params);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // The rows, as one read transaction would give them; once.
    std::vector<CompatRow> rows();

private:
    std::filesystem::path db_path_;
    std::string sql_;
    Params params_;
    std::unique_ptr<connection_detail::SentRead> sent_;
};

// Runs `fn(conn)` as one transaction: commit when it returns, roll back when it
// throws (the failure passes on), close in both cases.
template <class Fn>
auto with_transaction(const std::filesystem::path& db_path, Access access, Fn&& fn) -> decltype(fn(std::declval<Connection&>())) {
    auto conn = connect(db_path, access);
    try {
        if constexpr (std::is_void_v<decltype(fn(*conn))>) {
            fn(*conn);
            conn->commit();
            conn->close();
        } else {
            auto result = fn(*conn);
            conn->commit();
            conn->close();
            return result;
        }
    } catch (...) {
        try {
            conn->rollback();
            conn->close();
        } catch (...) {
        }
        throw;
    }
}

template <class Fn>
auto with_transaction(const std::filesystem::path& db_path, Fn&& fn) {
    return with_transaction(db_path, Access::Write, std::forward<Fn>(fn));
}

// One transaction that writes the record `key` of `table` only (a read-merge-write
// of it included): it holds that record's lock, so writers of other records go on.
template <class Fn>
auto with_record_transaction(const std::filesystem::path& db_path, std::string_view table, std::string_view key,
                             Fn&& fn) {
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key(table, key);
        return fn(conn);
    });
}

// As with_record_transaction, for `fn` whose first step is a statement (no
// clock read, file or other wait before it): the record's lock goes out with
// that statement.
template <class Fn>
auto with_record_statements(const std::filesystem::path& db_path, std::string_view table, std::string_view key,
                            Fn&& fn) {
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key_with_next(table, key);
        return fn(conn);
    });
}

// Asked by a whole-list save inside its transaction, after the stored keys were
// read and before any row goes, with the keys the save would remove (never
// called when it removes none); throwing refuses the save, which rolls back.
using RemovalCheck = std::function<void(const std::vector<std::string>& removed_keys)>;

// Locks several records of one table, in key order, so that two writers
// locking overlapping sets cannot wait for each other. Empty keys are skipped.
void lock_keys(Connection& conn, std::string_view table, std::vector<std::string> keys);

// Statement translation for PostgreSQL (exposed for tests).
inline constexpr const char* POSTGRES_SERIAL_ID_TABLES[] = {
    "users", "purchase_orders", "purchase_order_items", "costing_imports",
    "costing_variants", "costing_ws_imports", "costing_ws_rows"};
std::string translate_statement(std::string_view sql, bool allow_returning);
std::string translate_schema_statement(std::string_view sql);
// "2026-01-02 03:04:05.5+05" -> "2026-01-02 03:04:05.5+05:00"
std::string normalize_postgres_timestamp(std::string_view text);

}  // namespace moravel::store
