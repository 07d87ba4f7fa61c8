#include "store/connection_parts.h"

#include "core/number_text.h"
#include "core/text.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace fs = std::filesystem;

namespace moravel::store {

// ---------------------------------------------------------------- PostgreSQL

// PostgreSQL writes floats and numerics with a "." (or as NaN, Infinity, -Infinity).
static double postgres_float(std::string_view text) {
    if (auto number = parse_decimal(text)) return *number;
    if (text == "Infinity") return HUGE_VAL;
    if (text == "-Infinity") return -HUGE_VAL;
    return std::nan("");
}

namespace {
constexpr Oid BOOLOID = 16, INT8OID = 20, INT2OID = 21, INT4OID = 23, OIDOID = 26, FLOAT4OID = 700,
              FLOAT8OID = 701, NUMERICOID = 1700, TIMESTAMPOID = 1114, TIMESTAMPTZOID = 1184, TEXTOID = 25,
              BPCHAROID = 1042, VARCHAROID = 1043;

struct PgResult {
    PGresult* res = nullptr;
    ~PgResult() {
        if (res) PQclear(res);
    }
};

std::string pg_parameter_text(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return dump_json(value);
}
}  // namespace

// Idle PostgreSQL connections kept for the next call of the same database: a new
// one starts a server process (tens of milliseconds on a busy host), which every
// request of the server would pay. Bounded in all, so databases that come and go
// do not pile up sockets.
// Statements a PostgreSQL connection prepared (parsed and planned once, then
// run by name), kept with it for its next use of the same text.
struct PgPrepared {
    static constexpr std::size_t MAX_STATEMENTS = 256;
    std::unordered_map<std::string, std::string> names;  // statement text -> name
    std::uint64_t schema_generation = 0;
    std::uint64_t next = 0;
    bool drop_all = false;  // the names are gone from here; the server still holds them
};

// Counts the schema changes this process made. A prepared statement whose
// result columns change is refused by PostgreSQL, so a connection that
// prepared before the last change drops its statements first.
std::atomic<std::uint64_t>& schema_generation() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

class PgIdlePool {
public:
    struct Kept {
        std::string key;
        PGconn* conn = nullptr;
        std::vector<std::string> facts;  // what the connection learned of its database
        PgPrepared prepared;
    };

    Kept take(const std::string& key) {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->key != key) continue;
            Kept kept = std::move(*it);
            idle_.erase(std::next(it).base());
            return kept;
        }
        return {};
    }

    void give(Kept kept) {
        if (PQstatus(kept.conn) != CONNECTION_OK || PQtransactionStatus(kept.conn) != PQTRANS_IDLE) {
            PQfinish(kept.conn);
            return;
        }
        PGconn* evicted = nullptr;
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(kept));
            if (idle_.size() > MAX_IDLE) {
                evicted = idle_.front().conn;
                idle_.erase(idle_.begin());
            }
        }
        if (evicted) PQfinish(evicted);
    }

private:
    // As many as the server's request handlers use at once (48), its early
    // session checks and its job readers.
    static constexpr std::size_t MAX_IDLE = 64;
    std::mutex mutex_;
    std::vector<Kept> idle_;
};

PgIdlePool& pg_idle_pool() {
    static auto* pool = new PgIdlePool;  // never destroyed: threads may still close at exit
    return *pool;
}

namespace {
// The check of the request this thread serves, while its scope lives.
thread_local PrecedingCheckScope* thread_check = nullptr;
constexpr const char* CHECK_FAILED_TEXT = "What the request was let do on has changed.";
}  // namespace

class PostgresCompatConnection final : public Connection {
    static constexpr const char* LOCK_KEY = "SELECT pg_advisory_xact_lock(hashtext($1), hashtext($2))";

public:
    PostgresCompatConnection(const std::string& connection_text, Access access) : key_(connection_text) {
        auto kept = pg_idle_pool().take(key_);
        conn_ = kept.conn;
        known_ = std::move(kept.facts);
        prepared_ = std::move(kept.prepared);
        // A kept connection that the server ended is replaced at its first round trip.
        reconnect_on_first_failure_ = conn_ != nullptr;
        if (!conn_) open();
        // Every statement of PostgreSQL's default isolation sees what was
        // committed when it began, inside a transaction or not: a reader needs
        // no BEGIN and COMMIT, two round trips of every request.
        if (access == Access::Read) return;
        // A whole-database writer (a whole-list save, a migration) is alone, as
        // under SQLite's BEGIN IMMEDIATE; record writers share the database
        // lock and then lock their record (lock_key), so a read-merge-write
        // (patches, check-ins) never loses a concurrent change of the same
        // record, in this process or another one. A record writer's start goes
        // out with its record lock or first statement, in one round trip; a
        // whole-database writer holds its lock from here on.
        pending_.push_back({"BEGIN", {}});
        in_transaction_ = true;
        if (access == Access::WriteRecords) {
            pending_.push_back({"SELECT pg_advisory_xact_lock_shared(7301120104)", {}});
            return;
        }
        try {
            run("SELECT pg_advisory_xact_lock(7301120104)", {}, nullptr);
        } catch (...) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
    }

    ~PostgresCompatConnection() override {
        try {
            close();
        } catch (...) {
        }
    }

    Cursor execute(std::string_view sql, const Params& params) override { return execute_then(sql, params, nullptr); }

    void each_row_text(std::string_view sql, const Params& params, const RowTextVisit& visit) override {
        run(translate_statement(sql, true), params, nullptr, nullptr, &visit);
    }

    Cursor execute_and_commit(std::string_view sql, const Params& params) override {
        if (!conn_ || !in_transaction_) {
            Cursor cursor = execute(sql, params);
            commit();
            return cursor;
        }
        // The transaction's start, its locks, the statement and COMMIT go out
        // in one round trip; a failure of any leaves the transaction to roll back.
        Cursor cursor = execute_then(sql, params, "COMMIT");
        in_transaction_ = false;
        ended_transaction();
        keep_learned_facts();
        return cursor;
    }

    void executemany(std::string_view sql, const std::vector<Params>& rows) override {
        std::string translated = translate_statement(sql, false);
        for (const auto& params : rows) run(translated, params, nullptr);
    }

    void commit() override {
        if (!conn_) return;
        if (in_transaction_ && check_failed()) throw CheckFailed(CHECK_FAILED_TEXT);
        if (!in_transaction_) {
            keep_learned_facts();  // a reader's statements each saw committed data
            return;
        }
        in_transaction_ = false;
        // Record locks that no statement followed guard nothing: they need not go out.
        pending_.clear();
        // Nothing reached the database: there is nothing to end.
        if (!sent_) {
            keep_learned_facts();
            return;
        }
        exec_plain("COMMIT");
        ended_transaction();
        keep_learned_facts();
    }

    void rollback() override {
        forget_learned_facts();
        if (!conn_ || !in_transaction_) return;
        in_transaction_ = false;
        pending_.clear();
        if (!sent_) return;
        exec_plain("ROLLBACK");
        ended_transaction();
    }

    void close() override {
        if (!conn_) return;
        bool clean = !ahead_;
        if (in_transaction_) {
            try {
                rollback();
            } catch (...) {
                clean = false;
            }
        }
        PGconn* conn = conn_;
        conn_ = nullptr;
        if (clean) pg_idle_pool().give({key_, conn, std::move(known_), std::move(prepared_)});
        else PQfinish(conn);
    }

    bool is_postgres() const override { return true; }

    void lock_key(std::string_view table, std::string_view key) override {
        // Held from here on, whatever the transaction does next.
        run(LOCK_KEY, {std::string(table), std::string(key)}, nullptr);
    }

    void lock_key_with_next(std::string_view table, std::string_view key) override {
        if (!in_transaction_) return lock_key(table, key);
        pending_.push_back({LOCK_KEY, {std::string(table), std::string(key)}});
    }

    bool table_exists(std::string_view table) override {
        Cursor c = execute(
            "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' AND table_name = ?",
            {std::string(table)});
        return c.fetchone().has_value();
    }

    std::vector<std::string> table_columns(std::string_view table) override {
        Cursor c = execute(
            "SELECT column_name FROM information_schema.columns WHERE table_schema = 'public' AND table_name = ? "
            "ORDER BY ordinal_position",
            {std::string(table)});
        std::vector<std::string> columns;
        for (const auto& row : c.fetchall()) columns.push_back(row.text("column_name"));
        return columns;
    }

private:
    struct Statement {
        std::string sql;
        Params params;
    };

    // One statement, followed in the same round trip by `then` when given.
    Cursor execute_then(std::string_view sql, const Params& params, const char* then) {
        std::string translated = translate_statement(sql, true);
        Cursor cursor;
        run(translated, params, &cursor, then);
        std::string_view tail = translated;
        while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.remove_suffix(1);
        if (tail.size() >= 12 && to_upper_ascii(tail.substr(tail.size() - 12)) == "RETURNING ID") {
            // Keep the returned row for fetchone, and its id as lastrowid.
            auto rows = cursor.fetchall();
            if (!rows.empty()) {
                const Json& id = rows.front()[0];
                if (id.is_number_integer()) cursor.lastrowid = id.get<std::int64_t>();
                else if (auto number = json_number(id)) cursor.lastrowid = static_cast<std::int64_t>(*number);
            }
            for (auto& row : rows) cursor.push(std::move(row));
        }
        return cursor;
    }

    // Parameter texts as libpq takes them (null stays null).
    struct ParamTexts {
        explicit ParamTexts(const Params& params) {
            connection_detail::refuse_nul_in_text(params);
            texts.reserve(params.size());
            for (const auto& value : params) texts.push_back(value.is_null() ? std::string() : pg_parameter_text(value));
            for (std::size_t i = 0; i < params.size(); ++i)
                values.push_back(params[i].is_null() ? nullptr : texts[i].c_str());
        }
        const char* const* data() const { return values.empty() ? nullptr : values.data(); }
        int size() const { return static_cast<int>(values.size()); }
        std::vector<std::string> texts;
        std::vector<const char*> values;
    };

    void open() {
        const char* keys[] = {"dbname", "options", "connect_timeout", nullptr};
        // A lock is waited for 5 s at the most, a writer's as under SQLite's busy wait.
        const char* values[] = {key_.c_str(), "-c DateStyle=ISO,YMD -c lock_timeout=5s", "10", nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string message = conn_ ? trim(PQerrorMessage(conn_)) : "out of memory";
            if (conn_) PQfinish(conn_);
            conn_ = nullptr;
            throw DatabaseUnavailable(message);
        }
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }

    // A failure on a connection that is gone is told apart from one the
    // database answered; a shutdown's notice may come before libpq sees the
    // connection end.
    [[noreturn]] void throw_failure(const std::string& message) const {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) throw DatabaseUnavailable(message);
        for (const char* ending : {"terminating connection due to administrator command",
                                   "the database system is shutting down", "server closed the connection unexpectedly"})
            if (message.find(ending) != std::string::npos) throw DatabaseUnavailable(message);
        throw DatabaseError(message);
    }

    void exec_plain(const char* sql) {
        PgResult result{PQexec(conn_, sql)};
        auto status = PQresultStatus(result.res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw_failure(trim(PQresultErrorMessage(result.res)));
    }

    static bool begins_with_any(std::string_view sql, std::initializer_list<std::string_view> verbs) {
        std::string_view text = trim_view(sql);
        return std::any_of(verbs.begin(), verbs.end(), [&](std::string_view verb) { return starts_with_ci(text, verb); });
    }

    // Statements worth preparing: those that read or change rows, with their
    // columns named (a "*" would change its columns with the table). A pattern
    // match is planned at each run: how many rows a pattern finds, and whether
    // a text index serves it, depends on the pattern, and the plan PostgreSQL
    // settles on for any pattern walks the whole table in key order.
    static bool is_preparable(const std::string& sql) {
        return sql.find('*') == std::string::npos &&
               begins_with_any(sql, {"SELECT ", "INSERT ", "UPDATE ", "DELETE ", "WITH "}) &&
               !contains_ci(sql, " LIKE ");
    }

    static bool check_failed() { return thread_check && thread_check->state_ == PrecedingCheckScope::State::Failed; }

    static bool is_schema_change(const std::string& sql) { return begins_with_any(sql, {"CREATE ", "ALTER ", "DROP "}); }

    // Statements other connections prepared while this transaction changed
    // tables saw them as they were: they drop their statements once more.
    void ended_transaction() {
        if (changed_schema_) ++schema_generation();
        changed_schema_ = false;
    }

    struct Outgoing {
        const char* sql;
        const ParamTexts* params;
        std::string name;      // empty: run unnamed
        bool prepare = false;  // prepared in the same round trip, before it runs
    };

    Outgoing outgoing(const std::string& sql, const ParamTexts& params) {
        Outgoing out{sql.c_str(), &params, {}, false};
        if (!is_preparable(sql)) return out;
        if (auto it = prepared_.names.find(sql); it != prepared_.names.end()) {
            out.name = it->second;
        } else if (prepared_.names.size() < PgPrepared::MAX_STATEMENTS) {
            out.name = "moravel_" + std::to_string(++prepared_.next);
            out.prepare = true;
        }
        return out;
    }

    // The waiting statements, `sql` and then `then` (when given), in one round
    // trip; the result of `sql`, or the first failure's text in `failure`.
    PGresult* send(const std::string& sql, const Params& params, const char* then, std::string& failure) {
        // Statements prepared before a schema change of this process go first.
        std::uint64_t generation = schema_generation().load();
        if (prepared_.schema_generation != generation) {
            prepared_.drop_all = prepared_.drop_all || !prepared_.names.empty();
            prepared_.names.clear();
            prepared_.schema_generation = generation;
        }
        const bool drop_all = prepared_.drop_all;
        PrecedingCheckScope* check =
            thread_check && thread_check->state_ == PrecedingCheckScope::State::Pending ? thread_check : nullptr;
        std::vector<ParamTexts> texts;
        texts.reserve(pending_.size() + 3);  // kept in place: the statements point into it
        for (const auto& statement : pending_) texts.emplace_back(statement.params);
        texts.emplace_back(params);
        const Params no_params;
        if (then || drop_all) texts.emplace_back(no_params);
        const ParamTexts& empty = texts.back();
        if (check) texts.emplace_back(check->check_.params);
        std::vector<Outgoing> out;
        out.reserve(texts.size() + 2);
        if (drop_all) out.push_back({"DEALLOCATE ALL", &empty, {}, false});
        // The check runs first in the transaction: when it fails, nothing after it does.
        std::size_t first_pending = 0, check_at = std::string::npos;
        if (check && !pending_.empty() && pending_.front().sql == "BEGIN") {
            out.push_back(outgoing(pending_.front().sql, texts.front()));
            first_pending = 1;
        }
        if (check) {
            check_at = out.size();
            out.push_back(outgoing(check->postgres_sql_, texts.back()));
        }
        for (std::size_t i = first_pending; i < pending_.size(); ++i) out.push_back(outgoing(pending_[i].sql, texts[i]));
        const std::size_t wanted = out.size();
        out.push_back(outgoing(sql, texts[pending_.size()]));
        if (then) out.push_back({then, &empty, {}, false});

        if (out.size() == 1 && !out[0].prepare) {
            const Outgoing& one = out[0];
            PGresult* res = one.name.empty()
                                ? PQexecParams(conn_, one.sql, one.params->size(), nullptr, one.params->data(), nullptr,
                                               nullptr, 0)
                                : PQexecPrepared(conn_, one.name.c_str(), one.params->size(), one.params->data(),
                                                 nullptr, nullptr, 0);
            auto status = PQresultStatus(res);
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return res;
            failure = trim(res ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
            if (failure.empty()) failure = "PostgreSQL did not answer.";
            PQclear(res);
            return nullptr;
        }

        if (!PQenterPipelineMode(conn_)) {
            failure = trim(PQerrorMessage(conn_));
            return nullptr;
        }
        // Each command's result ends with a null; a prepared statement's
        // preparation answers first, on its own.
        std::size_t results = 0, failed_at = std::string::npos;
        bool queued = true, check_passed = false;
        for (std::size_t i = 0; i < out.size() && queued; ++i) {
            const Outgoing& o = out[i];
            if (o.prepare) {
                queued = PQsendPrepare(conn_, o.name.c_str(), o.sql, o.params->size(), nullptr) == 1;
                ++results;
            }
            if (!queued) break;
            queued = o.name.empty() ? PQsendQueryParams(conn_, o.sql, o.params->size(), nullptr, o.params->data(),
                                                        nullptr, nullptr, 0) == 1
                                    : PQsendQueryPrepared(conn_, o.name.c_str(), o.params->size(), o.params->data(),
                                                          nullptr, nullptr, 0) == 1;
            ++results;
        }
        queued = queued && PQpipelineSync(conn_) == 1;
        PGresult* answer = nullptr;
        if (queued) {
            for (std::size_t i = 0; i < out.size() && queued; ++i) {
                for (int step = out[i].prepare ? 0 : 1; step < 2; ++step) {
                    PGresult* res = PQgetResult(conn_);
                    if (!res) {
                        queued = false;
                        break;
                    }
                    auto status = PQresultStatus(res);
                    bool good = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
                    if (!good && failure.empty() && status != PGRES_PIPELINE_ABORTED) {
                        failure = trim(PQresultErrorMessage(res));
                        failed_at = i;
                    }
                    if (step == 1 && i == check_at && good) check_passed = true;
                    if (step == 0 && good) prepared_.names.emplace(out[i].sql, out[i].name);
                    if (step == 1 && i == 0 && drop_all && good) prepared_.drop_all = false;
                    if (step == 1 && i == wanted && failure.empty()) answer = res;
                    else PQclear(res);
                    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
                }
            }
            // The sync's own result.
            if (queued)
                if (PGresult* sync = PQgetResult(conn_)) PQclear(sync);
        }
        if (!queued && failure.empty()) failure = trim(PQerrorMessage(conn_));
        PQexitPipelineMode(conn_);
        if (check && failed_at == check_at) check->state_ = PrecedingCheckScope::State::Failed;
        else if (check && check_passed) check->state_ = PrecedingCheckScope::State::Passed;
        if (!failure.empty() && answer) {
            PQclear(answer);
            answer = nullptr;
        }
        if (failure.empty() && !answer) failure = "PostgreSQL did not answer.";
        return answer;
    }

    void run(const std::string& sql, const Params& params, Cursor* cursor, const char* then = nullptr,
             const RowTextVisit* visit = nullptr) {
        if (check_failed()) throw CheckFailed(CHECK_FAILED_TEXT);
        std::string failure;
        PgResult result{send(sql, params, then, failure)};
        if (!result.res && check_failed()) {
            sent_ = sent_ || in_transaction_;
            pending_.clear();
            throw CheckFailed(failure);
        }
        if (!result.res && reconnect_on_first_failure_ && PQstatus(conn_) != CONNECTION_OK) {
            // The kept connection was ended by the server before anything ran on
            // it: everything once more on a new one.
            reconnect_on_first_failure_ = false;
            PQfinish(conn_);
            conn_ = nullptr;
            known_.clear();  // the database may be another one of the same name
            prepared_ = {};
            open();
            failure.clear();
            result.res = send(sql, params, then, failure);
        }
        reconnect_on_first_failure_ = false;
        if (!result.res && failure.find("cached plan must not change result type") != std::string::npos) {
            // Another process changed a table under this connection's prepared
            // statements: they go, and when nothing of the transaction had run
            // before, it runs once more from its start with new ones.
            prepared_.names.clear();
            prepared_.drop_all = true;
            if (!sent_ && PQstatus(conn_) == CONNECTION_OK) {
                if (PQtransactionStatus(conn_) != PQTRANS_IDLE) exec_plain("ROLLBACK");
                failure.clear();
                result.res = send(sql, params, then, failure);
            }
        }
        sent_ = sent_ || in_transaction_;
        pending_.clear();
        if (is_schema_change(sql)) {
            ++schema_generation();
            changed_schema_ = changed_schema_ || in_transaction_;
        }
        if (!result.res) throw_failure(failure);
        if (visit) return visit_row_texts(result.res, *visit);
        if (cursor) fill_cursor(result.res, *cursor);
    }

    static void fill_cursor(PGresult* res, Cursor& cursor) {
        const char* affected = PQcmdTuples(res);
        cursor.rowcount = (affected && *affected) ? std::atoll(affected) : 0;
        int columns = PQnfields(res);
        if (columns == 0) return;
        auto names = std::make_shared<std::vector<std::string>>();
        std::vector<Oid> types;
        for (int i = 0; i < columns; ++i) {
            names->emplace_back(PQfname(res, i));
            types.push_back(PQftype(res, i));
        }
        int rows = PQntuples(res);
        for (int r = 0; r < rows; ++r) {
            std::vector<Json> row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(res, r, c)) {
                    row.emplace_back(nullptr);
                    continue;
                }
                const char* text = PQgetvalue(res, r, c);
                switch (types[static_cast<std::size_t>(c)]) {
                    case BOOLOID: row.emplace_back(text[0] == 't'); break;
                    case INT2OID:
                    case INT4OID:
                    case INT8OID:
                    case OIDOID: row.emplace_back(static_cast<std::int64_t>(std::atoll(text))); break;
                    case FLOAT4OID:
                    case FLOAT8OID:
                    case NUMERICOID: row.emplace_back(postgres_float(text)); break;
                    case TIMESTAMPTZOID: row.emplace_back(normalize_postgres_timestamp(text)); break;
                    case TIMESTAMPOID:
                    default: row.emplace_back(std::string(text)); break;
                }
            }
            cursor.push(CompatRow(names, std::move(row)));
        }
    }

public:
    // Sends one read and returns without its answer, which receive_ahead
    // takes; false when it could not go as it is (nothing is then in flight).
    bool send_ahead(std::string_view sql, const Params& params) {
        if (!conn_ || in_transaction_ || !pending_.empty() || prepared_.drop_all ||
            prepared_.schema_generation != schema_generation().load())
            return false;
        const std::string translated = translate_statement(sql, false);
        const ParamTexts texts(params);
        Outgoing out = outgoing(translated, texts);
        bool queued = PQenterPipelineMode(conn_) == 1;
        if (queued && out.prepare) queued = PQsendPrepare(conn_, out.name.c_str(), out.sql, texts.size(), nullptr) == 1;
        if (queued)
            queued = out.name.empty() ? PQsendQueryParams(conn_, out.sql, texts.size(), nullptr, texts.data(), nullptr,
                                                          nullptr, 0) == 1
                                      : PQsendQueryPrepared(conn_, out.name.c_str(), texts.size(), texts.data(), nullptr,
                                                            nullptr, 0) == 1;
        // The sync flushes what was queued: the database starts at once.
        queued = queued && PQpipelineSync(conn_) == 1;
        if (!queued) {
            drop_connection();
            return false;
        }
        ahead_ = Ahead{translated, out.name, out.prepare};
        return true;
    }

    // The rows of the read sent ahead; nothing when it failed in any way
    // (the caller then runs it as usual).
    std::optional<Cursor> receive_ahead() {
        if (!ahead_ || !conn_) return std::nullopt;
        const Ahead ahead = *ahead_;
        ahead_.reset();
        bool good = true;
        std::optional<Cursor> cursor;
        for (int step = ahead.prepare ? 0 : 1; step < 2 && good; ++step) {
            PGresult* res = PQgetResult(conn_);
            if (!res) {
                good = false;
                break;
            }
            auto status = PQresultStatus(res);
            good = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            if (good && step == 0) prepared_.names.emplace(ahead.sql, ahead.name);
            if (good && step == 1) {
                cursor.emplace();
                fill_cursor(res, *cursor);
            }
            PQclear(res);
            while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
        }
        // The sync's own result ends the pipeline.
        if (good) {
            PGresult* sync = PQgetResult(conn_);
            good = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
            if (sync) PQclear(sync);
        }
        good = good && PQexitPipelineMode(conn_) == 1;
        if (!good) {
            // A failed prepared statement may have left the names out of step: the connection goes.
            drop_connection();
            return std::nullopt;
        }
        keep_learned_facts();
        return cursor;
    }

private:
    struct Ahead {
        std::string sql;
        std::string name;
        bool prepare = false;
    };
    std::optional<Ahead> ahead_;

    void drop_connection() {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        ahead_.reset();
    }

    // Text columns as libpq holds them; others as execute would read them.
    static void visit_row_texts(PGresult* res, const RowTextVisit& visit) {
        const int columns = PQnfields(res);
        std::vector<bool> plain;
        for (int c = 0; c < columns; ++c) {
            Oid type = PQftype(res, c);
            // A whole number's text is already as the JSON writer would give it.
            plain.push_back(type == TEXTOID || type == VARCHAROID || type == BPCHAROID || type == TIMESTAMPOID ||
                            type == INT2OID || type == INT4OID || type == INT8OID || type == OIDOID);
        }
        RowTexts texts;
        std::vector<std::string> held(static_cast<std::size_t>(columns));
        for (int r = 0, rows = PQntuples(res); r < rows; ++r) {
            texts.assign(static_cast<std::size_t>(columns), std::nullopt);
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(res, r, c)) continue;
                const auto at = static_cast<std::size_t>(c);
                const char* text = PQgetvalue(res, r, c);
                const auto length = static_cast<std::size_t>(PQgetlength(res, r, c));
                if (plain[at]) {
                    texts[at] = std::string_view(text, length);
                    continue;
                }
                Oid type = PQftype(res, c);
                if (type == BOOLOID) held[at] = json_text(Json(text[0] == 't'));
                else if (type == FLOAT4OID || type == FLOAT8OID || type == NUMERICOID)
                    held[at] = json_text(Json(postgres_float(text)));
                else if (type == TIMESTAMPTZOID) held[at] = normalize_postgres_timestamp(text);
                else held[at] = std::string(text, length);
                texts[at] = std::string_view(held[at]);
            }
            visit(texts);
        }
    }

    std::string key_;
    PGconn* conn_ = nullptr;
    bool in_transaction_ = false;
    bool sent_ = false;  // the transaction's BEGIN reached the database
    bool reconnect_on_first_failure_ = false;
    bool changed_schema_ = false;  // this transaction changed tables: others learn it at its end
    PgPrepared prepared_;
    // The start of a record writer's transaction and its record locks, whose
    // results nothing reads: they go out with the next statement.
    std::vector<Statement> pending_;
};

PrecedingCheckScope::PrecedingCheckScope(PrecedingCheck check)
    : check_(std::move(check)), postgres_sql_(translate_statement(check_.sql, false)), outer_(thread_check) {
    thread_check = this;
}

PrecedingCheckScope::~PrecedingCheckScope() { thread_check = outer_; }

PrecedingCheckScope* PrecedingCheckScope::pending() {
    return thread_check && thread_check->state_ == State::Pending ? thread_check : nullptr;
}

bool PrecedingCheckScope::failed() { return thread_check && thread_check->state_ == State::Failed; }

void PrecedingCheckScope::run_on(Connection& conn) {
    bool holds = false;
    std::string failure = CHECK_FAILED_TEXT;
    try {
        holds = conn.execute(check_.sql, check_.params).fetchone().has_value();
    } catch (const DatabaseError& error) {
        failure = error.what();
    }
    state_ = holds ? State::Passed : State::Failed;
    if (!holds) throw CheckFailed(failure);
}

void PrecedingCheckScope::confirm(const fs::path& db_path) {
    if (state_ == State::Failed) throw CheckFailed(CHECK_FAILED_TEXT);
    if (state_ == State::Passed) return;
    // Sent as the statement itself, not ahead of it.
    thread_check = outer_;
    try {
        with_transaction(db_path, Access::Read, [&](Connection& conn) { run_on(conn); });
    } catch (const DatabaseError& error) {
        state_ = State::Failed;
        thread_check = this;
        throw CheckFailed(error.what());
    }
    thread_check = this;
}

std::unique_ptr<Connection> connection_detail::open_postgres(const std::string& connection_text, Access access) {
    return std::make_unique<PostgresCompatConnection>(connection_text, access);
}

namespace {
class PostgresSentRead final : public connection_detail::SentRead {
public:
    explicit PostgresSentRead(std::unique_ptr<PostgresCompatConnection> conn) : conn_(std::move(conn)) {}
    std::optional<std::vector<CompatRow>> receive() override {
        auto cursor = conn_->receive_ahead();
        conn_->close();
        if (!cursor) return std::nullopt;
        return cursor->fetchall();
    }

private:
    std::unique_ptr<PostgresCompatConnection> conn_;
};
}  // namespace

std::unique_ptr<connection_detail::SentRead> connection_detail::send_postgres_read(const std::string& connection_text,
                                                                                   std::string_view sql,
                                                                                   const Params& params) {
    try {
        auto conn = std::make_unique<PostgresCompatConnection>(connection_text, Access::Read);
        if (!conn->send_ahead(sql, params)) return nullptr;
        return std::make_unique<PostgresSentRead>(std::move(conn));
    } catch (const std::exception&) {
        return nullptr;  // run as usual when wanted, with its own failure
    }
}

}  // namespace moravel::store
