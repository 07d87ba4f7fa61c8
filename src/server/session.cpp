#include "core/identity.h"
#include "core/permissions.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "server/routes.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/permissions_store.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace moravel::server {

namespace {

// The session, its account and the account's own permission rows (its role's
// defaults and its override), in one statement: read on every request.
#define MORAVEL_SESSION_FROM                                                                         \
    "FROM user_sessions s JOIN users u ON u.email = s.email "                                      \
    "LEFT JOIN permission_role_defaults r ON lower(trim(r.role)) = "                               \
    "CASE WHEN lower(trim(u.role)) IN ('admin', 'moderate') THEN lower(trim(u.role)) ELSE 'user' END " \
    "LEFT JOIN permission_user_overrides o ON lower(trim(o.email)) = lower(trim(u.email)) "         \
    "WHERE s.session_token = ?"
#define MORAVEL_SESSION_COLUMNS                                                                         \
    "s.device_id, s.expires_at, s.ended_at, u.id, u.email, u.display_name, u.role, u.is_active, "        \
    "u.approval_status, u.must_change_password, r.role AS role_row, r.modules_json AS role_modules, r.actions_json AS role_actions, " \
    "o.email AS override_email, o.role_hint AS override_role_hint, o.modules_json AS override_modules, "   \
    "o.actions_json AS override_actions "
// The version of every row read above: PostgreSQL gives each row version the
// transaction that wrote it (xmin), so a row changed, removed or added since
// reads differently, and nothing long is read for it.
#define MORAVEL_SESSION_VERSIONS "CAST(ROW(s.xmin, u.xmin, r.xmin, o.xmin) AS TEXT)"

constexpr const char* SESSION_QUERY = "SELECT " MORAVEL_SESSION_COLUMNS MORAVEL_SESSION_FROM;
constexpr const char* SESSION_QUERY_WITH_VERSIONS =
    "SELECT " MORAVEL_SESSION_COLUMNS ", " MORAVEL_SESSION_VERSIONS " AS row_versions " MORAVEL_SESSION_FROM;
// Fails (its text is no number) unless the session reads as one row of the
// versions given: a session ended, an account changed, rights changed all fail it.
constexpr const char* SESSION_UNCHANGED =
    "SELECT CAST(CASE WHEN count(1) = 1 AND min(" MORAVEL_SESSION_VERSIONS ") = ? THEN '1' "
    "ELSE 'session changed' END AS INTEGER) AS unchanged " MORAVEL_SESSION_FROM;
#undef MORAVEL_SESSION_FROM
#undef MORAVEL_SESSION_COLUMNS
#undef MORAVEL_SESSION_VERSIONS

// SQLite keeps no row versions: one stamp stands for the sessions', accounts'
// and permission rows' state (store::ensure_session_rows_stamp).
const std::string SESSION_STAMP = std::string("SELECT CAST(stamp AS TEXT) FROM ") + store::SESSION_ROWS_STAMP_TABLE;
const std::string SESSION_STAMP_UNCHANGED =
    std::string("SELECT 1 FROM ") + store::SESSION_ROWS_STAMP_TABLE + " WHERE CAST(stamp AS TEXT) = ?";

// Sessions this process resolved, by database and token digest, as they read
// then. A request that uses one checks in the database, with its first
// statement, that its rows are still the same (SESSION_UNCHANGED; on SQLite
// SESSION_STAMP_UNCHANGED).
class RecalledSessions {
public:
    struct Entry {
        SignedInAccount account;
        std::string expires;  // as resolve compares it
        std::string row_versions;
    };

    std::optional<Entry> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void keep(const std::string& key, Entry entry) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= MAX_ENTRIES) entries_.clear();
        entries_[key] = std::move(entry);
    }
    void forget(const std::string& key) {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
    }

private:
    static constexpr std::size_t MAX_ENTRIES = 4096;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

RecalledSessions& recalled_sessions() {
    static auto* sessions = new RecalledSessions;  // never destroyed: request threads may outlive exit
    return *sessions;
}

std::string recall_key(const std::filesystem::path& db_path, bool postgres, const std::string& token_digest) {
    return (postgres ? "postgres:" + store::postgres_connection_text() : "sqlite:" + db_path.string()) + "\n" +
           token_digest;
}

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The account's part of the permission settings, as the whole settings would
// give it; null when the rows cannot stand for it (then the whole settings are read).
Json parse_own_permission_rows(const std::vector<store::CompatRow>& rows) {
    const store::CompatRow& row = rows.front();
    const std::string email = row.text("email");
    // SQL's lower() folds only ASCII letters the same way as addresses are normalized.
    if (rows.size() != 1 || !is_ascii(email)) return nullptr;
    Json settings = {{"role_defaults", Json::object()}, {"user_overrides", Json::object()}};
    if (!row["role_row"].is_null())
        settings["role_defaults"][normalize_role(row.text("role"))] = {
            {"modules", parse_record_json(row.text("role_modules"))},
            {"actions", parse_record_json(row.text("role_actions"))}};
    if (!row["override_email"].is_null()) {
        if (normalize_email(row.text("override_email")) != normalize_email(email)) return nullptr;
        std::string hint = to_lower_ascii(trim(row.text("override_role_hint")));
        settings["user_overrides"][normalize_email(email)] = {
            {"role_hint", hint.empty() ? "user" : hint},
            {"modules", parse_record_json(row.text("override_modules"))},
            {"actions", parse_record_json(row.text("override_actions"))}};
    }
    return settings;
}

// The same, read once per content of the rows: every request reads them, and
// they change only when rights are saved. The texts are the whole key.
class ParsedPermissionRows {
public:
    std::shared_ptr<const Json> of(const std::vector<store::CompatRow>& rows) {
        if (rows.size() != 1) return holding(parse_own_permission_rows(rows));
        std::string key;
        for (const char* column : {"email", "role", "role_row", "role_modules", "role_actions", "override_email",
                                   "override_role_hint", "override_modules", "override_actions"}) {
            const Json& value = rows.front()[column];
            // Null and text apart, so that a missing row never reads as an empty one.
            key += value.is_null() ? std::string("\x01") : "\x02" + json_text(value);
            key += '\0';
        }
        {
            std::lock_guard lock(mutex_);
            if (auto it = parsed_.find(key); it != parsed_.end()) return it->second;
        }
        auto parsed = holding(parse_own_permission_rows(rows));
        std::lock_guard lock(mutex_);
        if (parsed_.size() >= MAX_ENTRIES) parsed_.clear();
        parsed_.emplace(std::move(key), parsed);
        return parsed;
    }

private:
    static std::shared_ptr<const Json> holding(Json settings) {
        if (!settings.is_object()) return nullptr;
        return std::make_shared<const Json>(std::move(settings));
    }
    static constexpr std::size_t MAX_ENTRIES = 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Json>> parsed_;
};

std::shared_ptr<const Json> own_permission_rows(const std::vector<store::CompatRow>& rows) {
    static auto* parsed = new ParsedPermissionRows;  // never destroyed: request threads may outlive exit
    return parsed->of(rows);
}

}  // namespace

namespace {

// The account of a session's rows as SESSION_QUERY (on PostgreSQL
// SESSION_QUERY_WITH_VERSIONS) reads them; `key` its recall key and `versions`
// what its rows read as (empty when they cannot be checked later: not kept).
std::optional<SignedInAccount> account_of_session_rows(const std::vector<store::CompatRow>& rows,
                                                       const std::string& versions, const std::string& key) {
    auto refuse = [&]() -> std::optional<SignedInAccount> {
        recalled_sessions().forget(key);
        return std::nullopt;
    };
    if (rows.empty()) return refuse();
    const store::CompatRow& row = rows.front();
    if (!trim(row.text("ended_at")).empty()) return refuse();
    // Times are written as local "%Y-%m-%d %H:%M:%S" text; compare in that form.
    std::string expires = row.text("expires_at").substr(0, 19);
    if (expires <= now_local_text()) return refuse();
    std::string approval = to_lower_ascii(trim(row.text("approval_status")));
    if (!parse_active_flag(row["is_active"], false) || !(approval.empty() || approval == "approved"))
        return refuse();
    SignedInAccount account;
    account.user = Record::object();
    for (const char* name : {"id", "email", "display_name", "role", "is_active", "approval_status"})
        account.user[name] = row[name];
    account.user["must_change_password"] = parse_active_flag(row["must_change_password"], false);
    account.user["device_id"] = row.text("device_id");
    const bool keepable = rows.size() == 1 && !versions.empty();
    // Rows of the same versions as a session resolved before hold the same
    // rights: those parsed then serve again.
    std::optional<RecalledSessions::Entry> before;
    if (keepable) before = recalled_sessions().find(key);
    if (before && before->row_versions == versions && before->account.permission_settings)
        account.permission_settings = before->account.permission_settings;
    else
        account.permission_settings = own_permission_rows(rows);
    // Only a session whose rights its own rows give is kept: the check covers those rows.
    if (keepable && account.permission_settings)
        recalled_sessions().keep(key, {account, expires, versions});
    else
        recalled_sessions().forget(key);
    return account;
}

// What a session's rows on PostgreSQL read as, from their own column.
std::string postgres_row_versions(const std::vector<store::CompatRow>& rows) {
    return rows.size() == 1 ? rows.front().text("row_versions") : std::string();
}

}  // namespace

std::optional<SignedInAccount> resolve_signed_in_account(const std::filesystem::path& db_path,
                                                         const std::string& token) {
    if (trim(token).empty()) return std::nullopt;
    const std::string digest = store::session_token_digest(trim(token));
    const bool postgres = store::using_postgres();
    std::string versions;
    auto rows = store::with_transaction(db_path, store::Access::Read, [&](store::Connection& conn) {
        if (postgres) return conn.execute(SESSION_QUERY_WITH_VERSIONS, {digest}).fetchall();
        auto found = conn.execute(SESSION_QUERY, {digest}).fetchall();
        // In the same snapshot as the rows; a store without the stamp keeps nothing.
        try {
            if (auto stamp = conn.execute(SESSION_STAMP).fetchone()) versions = json_text((*stamp)[0]);
        } catch (const store::DatabaseError&) {
        }
        return found;
    });
    if (postgres) versions = postgres_row_versions(rows);
    return account_of_session_rows(rows, versions, recall_key(db_path, postgres, digest));
}

std::function<std::optional<SignedInAccount>()> resolve_signed_in_account_ahead(const std::filesystem::path& db_path,
                                                                                const std::string& token) {
    if (trim(token).empty()) return [] { return std::optional<SignedInAccount>(); };
    const std::string digest = store::session_token_digest(trim(token));
    const bool postgres = store::using_postgres();
    auto read = std::make_shared<store::ReadAhead>(db_path, postgres ? SESSION_QUERY_WITH_VERSIONS : SESSION_QUERY,
                                                   store::Params{digest});
    return [read, postgres, key = recall_key(db_path, postgres, digest)] {
        auto rows = read->rows();
        // SQLite's stamp is not read along: such a session is not kept.
        return account_of_session_rows(rows, postgres ? postgres_row_versions(rows) : std::string(), key);
    };
}

std::optional<RecalledSession> recall_signed_in_account(const std::filesystem::path& db_path,
                                                        const std::string& token) {
    if (trim(token).empty()) return std::nullopt;
    const bool postgres = store::using_postgres();
    const std::string digest = store::session_token_digest(trim(token));
    const std::string key = recall_key(db_path, postgres, digest);
    auto entry = recalled_sessions().find(key);
    if (!entry) return std::nullopt;
    // Time passes without the rows changing: expiry is read here.
    if (entry->expires <= now_local_text()) {
        recalled_sessions().forget(key);
        return std::nullopt;
    }
    store::PrecedingCheck unchanged = postgres ? store::PrecedingCheck{SESSION_UNCHANGED, {entry->row_versions, digest}}
                                               : store::PrecedingCheck{SESSION_STAMP_UNCHANGED, {entry->row_versions}};
    return RecalledSession{std::move(entry->account), std::move(unchanged), db_path};
}

void forget_recalled_session(const std::filesystem::path& db_path, const std::string& token) {
    if (trim(token).empty()) return;
    recalled_sessions().forget(recall_key(db_path, store::using_postgres(), store::session_token_digest(trim(token))));
}

std::optional<Record> resolve_session(const std::filesystem::path& db_path, const std::string& token) {
    auto account = resolve_signed_in_account(db_path, token);
    if (!account) return std::nullopt;
    return std::move(account->user);
}

void require_action(const ApiRequest& request, const std::filesystem::path& db_path, std::string_view action_key) {
    require_action(request, db_path, {action_key});
}

bool allows_action(const ApiRequest& request, const std::filesystem::path& db_path,
                   std::initializer_list<std::string_view> any_of) {
    if (request.user_role() == "admin") return true;
    Json whole;
    if (!request.permission_settings) whole = store::load_permission_settings_from_db(db_path);
    const Json& settings = request.permission_settings ? *request.permission_settings : whole;
    for (std::string_view key : any_of)
        if (account_action_allowed(settings, request.user_role(), request.user_email(), key)) return true;
    return false;
}

void require_action(const ApiRequest& request, const std::filesystem::path& db_path,
                    std::initializer_list<std::string_view> any_of) {
    if (!allows_action(request, db_path, any_of)) throw HttpError(403, "Permission denied.");
}

}  // namespace moravel::server
