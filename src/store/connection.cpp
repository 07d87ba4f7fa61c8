/*
 * Chooses the database at each call and holds the connection steps that both kinds share. The
 * environment is read anew each time: a non-blank connection text leads to PostgreSQL, otherwise
 * the SQLite file at the given path is used. ReadAhead builds on that choice, sending its query
 * early where it can and falling back to an ordinary read transaction.
 */
#include "store/connection_parts.h"

#include "core/text.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace moravel::store {

// ---------------------------------------------------------------- parameters

// PostgreSQL ends a text parameter at its first NUL, so what a check saw and
// what was stored could differ; neither database takes a text holding one.
void connection_detail::refuse_nul_in_text(const Params& params) {
    for (const auto& value : params)
        if (value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos)
            throw AppError("Text values must not contain NUL characters.");
}

// ---------------------------------------------------------------- facts

bool Connection::knows(std::string_view fact) const {
    return std::find(known_.begin(), known_.end(), fact) != known_.end();
}

void Connection::keep_learned_facts() {
    // A fact learned twice is kept once, since knows already sees the one just added.
    for (auto& fact : learned_)
        if (!knows(fact)) known_.push_back(std::move(fact));
    learned_.clear();
}

// ---------------------------------------------------------------- environment

std::string postgres_connection_text() {
    const char* primary = std::getenv("ORLAN_ERP_DATABASE_URL");
    // A variable holding only blanks counts as unset, so DATABASE_URL is tried next.
    if (primary && !trim(primary).empty()) return trim(primary);
    const char* secondary = std::getenv("DATABASE_URL");
    return secondary ? trim(secondary) : std::string();
}

bool using_postgres() { return !postgres_connection_text().empty(); }

std::string get_database_mode() { return using_postgres() ? "postgresql" : "sqlite"; }

std::unique_ptr<Connection> connect(const fs::path& db_path, Access access) {
    std::string url = postgres_connection_text();
    if (!url.empty()) return connection_detail::open_postgres(url, access);
    return connection_detail::open_sqlite(db_path, access);
}

bool is_database_ready(const fs::path& db_path) {
    if (!using_postgres()) {
        std::error_code ec;
        // The error_code form makes a failing lookup answer false instead of throwing.
        return fs::exists(db_path, ec);
    }
    try {
        auto conn = connect(db_path, Access::Read);
        // A database that answers but has no users table is not ready either.
        bool ready = conn->table_exists("users");
        conn->close();
        return ready;
    } catch (...) {
        return false;
    }
}

ReadAhead::ReadAhead(fs::path db_path, std::string sql, Params params)
    : db_path_(std::move(db_path)), sql_(std::move(sql)), params_(std::move(params)) {
    std::string url = postgres_connection_text();
    if (!url.empty()) sent_ = connection_detail::send_postgres_read(url, sql_, params_);
}

ReadAhead::~ReadAhead() = default;

std::vector<CompatRow> ReadAhead::rows() {
    // Moving sent_ out lets the early result be used once; a further call would run the query
    // again.
    if (auto sent = std::move(sent_))
        if (auto rows = sent->receive()) return std::move(*rows);
    // Not sent, or lost on the way: read now, with the read's own failure.
    return with_transaction(db_path_, Access::Read,
                            [&](Connection& conn) { return conn.execute(sql_, params_).fetchall(); });
}

void lock_keys(Connection& conn, std::string_view table, std::vector<std::string> keys) {
    // unique drops only neighbours, so the sort must come first: {"b", "", "a", "b"} becomes {"a",
    // "b"}.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    keys.erase(std::remove(keys.begin(), keys.end(), std::string()), keys.end());
    if (!conn.is_postgres() || keys.size() < 2) {
        for (const auto& key : keys) conn.lock_key(table, key);
        return;
    }
    // Hundreds of locks in one round trip each few hundred: taken one after
    // another in key order, as lock_key takes each.
    constexpr std::size_t KEYS_PER_STATEMENT = 500;
    for (std::size_t at = 0; at < keys.size(); at += KEYS_PER_STATEMENT) {
        const std::size_t count = std::min(KEYS_PER_STATEMENT, keys.size() - at);
        // The inner ORDER BY fixes the order in which the locks are taken, and COUNT folds them
        // into one result row. Keys whose hashes collide share a lock, which costs waiting but
        // loses no protection.
        std::string sql = "SELECT COUNT(pg_advisory_xact_lock(hashtext(?), hashtext(s.k))) FROM (SELECT t.n, t.k FROM (VALUES ";
        // The table fills the first placeholder, so it must precede the keys. 1200 keys go out as
        // 500, 500 and 200.
        Params params{std::string(table)};
        params.reserve(count + 1);
        for (std::size_t i = 0; i < count; ++i) {
            sql += (i ? ", (" : "(") + std::to_string(i) + ", CAST(? AS TEXT))";
            params.push_back(keys[at + i]);
        }
        sql += ") AS t(n, k) ORDER BY t.n) AS s";
        conn.execute(sql, params);
    }
}

}  // namespace moravel::store
