/*
 * Keeps permission settings in two tables, one row per role and one per email, with the module and
 * action maps stored as JSON text. A full load gathers both tables into one document and
 * normalises it. The load for a single account fetches just the rows it needs and goes through a
 * process-wide cache keyed by the texts of those rows. Functions that take a connection work
 * inside the caller's transaction, while those that take a path open their own.
 */
#include "store/permissions_store.h"

#include "core/identity.h"
#include "core/text.h"
#include "store/connection.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace moravel::store {

namespace {

Json decode_map(const CompatRow& row, std::string_view column) {
    return parse_record_json(row.text(column));
}

// Expects a normalised block that holds both maps, as nothing is filled in here. A row already
// stored for the role is overwritten in place.
void upsert_role_row(Connection& conn, const std::string& role, const PermissionBlock& block) {
    conn.execute(
        "INSERT INTO permission_role_defaults (role, modules_json, actions_json, updated_at) "
        "VALUES (?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(role) DO UPDATE SET modules_json = excluded.modules_json, "
        "actions_json = excluded.actions_json, updated_at = CURRENT_TIMESTAMP",
        {role, dump_json(block["modules"]), dump_json(block["actions"])});
}

// With `and_commit` the same statement also ends the caller's transaction, which PostgreSQL can do
// in one round trip, so nothing more may be meant to join that transaction afterwards.
void upsert_override_row(Connection& conn, const std::string& email, const UserPermissionOverride& entry,
                         bool and_commit = false) {
    constexpr const char* UPSERT =
        "INSERT INTO permission_user_overrides (email, role_hint, modules_json, actions_json, updated_at) "
        "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(email) DO UPDATE SET role_hint = excluded.role_hint, "
        "modules_json = excluded.modules_json, actions_json = excluded.actions_json, updated_at = CURRENT_TIMESTAMP";
    Params params = {email, entry["role_hint"], dump_json(entry["modules"]), dump_json(entry["actions"])};
    if (and_commit) conn.execute_and_commit(UPSERT, params);
    else conn.execute(UPSERT, params);
}

}  // namespace

PermissionSettings load_permission_settings_from_db(Connection& conn) {
    Json document = {{"role_defaults", Json::object()}, {"user_overrides", Json::object()}};
    for (const auto& row : conn.execute("SELECT role, modules_json, actions_json FROM permission_role_defaults")
                               .fetchall()) {
        // Rows whose role differs just in case or outer spaces land on one key, and the one read
        // later replaces the earlier.
        document["role_defaults"][to_lower_ascii(trim(row.text("role")))] = {
            {"modules", decode_map(row, "modules_json")}, {"actions", decode_map(row, "actions_json")}};
    }
    for (const auto& row :
         conn.execute("SELECT email, role_hint, modules_json, actions_json FROM permission_user_overrides")
             .fetchall()) {
        // A blank hint reads as "user", while " Admin " reads as "admin".
        std::string hint = to_lower_ascii(trim(row.text("role_hint")));
        document["user_overrides"][normalize_email(row.text("email"))] = {
            {"role_hint", hint.empty() ? "user" : hint},
            {"modules", decode_map(row, "modules_json")},
            {"actions", decode_map(row, "actions_json")}};
    }
    return normalize_permission_settings(document);
}

// Adds and updates but deletes nothing: a row absent from `settings` stays, which is why a full
// save empties the tables first. Keys are written as they stand, so they must already be
// normalised.
void upsert_permission_rows(Connection& conn, const PermissionSettings& settings) {
    for (const auto& [role, block] : settings["role_defaults"].items()) upsert_role_row(conn, role, block);
    for (const auto& [email, entry] : settings["user_overrides"].items()) upsert_override_row(conn, email, entry);
}

namespace {

PermissionSettings read_account_permission_settings(const std::string& clean_role, const std::string& key,
                                                    const std::optional<StoredPermissionRow>& role_row,
                                                    const std::optional<StoredPermissionRow>& override_row) {
    // Stays null when the role has no row, and is then handed on beside the built-in block.
    Json stored_role;
    if (role_row)
        stored_role = {{"modules", parse_record_json(role_row->modules_json)},
                       {"actions", parse_record_json(role_row->actions_json)}};
    PermissionSettings settings = {{"role_defaults", Json::object()}, {"user_overrides", Json::object()}};
    // Each known role gets an entry, but the stored row is applied just to the account's own role.
    // If `clean_role` matches none of them, the row has no effect.
    for (auto name : PERMISSION_ROLES)
        settings["role_defaults"][std::string(name)] =
            name == clean_role ? complete_permission_block(stored_role, default_role_block(name)) : default_role_block(name);
    if (!key.empty() && override_row) {
        std::string hint = to_lower_ascii(trim(override_row->role_hint));
        Json stored_override = {{"modules", parse_record_json(override_row->modules_json)},
                                {"actions", parse_record_json(override_row->actions_json)},
                                {"role_hint", hint.empty() ? "user" : hint}};
        // Wrapped as a document with one override so that it passes through the same function
        // `write_user_override` uses before storing.
        settings["user_overrides"][key] = get_user_override(Json{{"user_overrides", {{key, stored_override}}}}, key);
    }
    return settings;
}

// Settings read before, by the texts they were read from (the whole key).
class ReadAccountSettings {
public:
    // An entry can't go stale: an edited row gives another text and so another entry, and no
    // writer has to clear anything.
    std::shared_ptr<const PermissionSettings> of(const std::string& clean_role, const std::string& key,
                                                 const std::optional<StoredPermissionRow>& role_row,
                                                 const std::optional<StoredPermissionRow>& override_row) {
        // The NUL after each part keeps neighbours from running together: "ab" then "c" differs
        // from "a" then "bc".
        std::string text = clean_role + '\0' + key + '\0';
        // A missing row and an empty one read apart.
        for (const auto* row : {&role_row, &override_row}) {
            // A missing row adds the single byte 1; a row with three empty texts adds the byte 2
            // and three NULs.
            if (!*row) {
                text += "\x01";
                continue;
            }
            text += "\x02" + (*row)->modules_json + '\0' + (*row)->actions_json + '\0' + (*row)->role_hint + '\0';
        }
        {
            // Held for the lookup alone, so parsing JSON doesn't make other threads wait. Two
            // threads that miss the same text may both build it; `emplace` keeps the first and the
            // second returns its own equal copy.
            std::lock_guard lock(mutex_);
            if (auto it = read_.find(text); it != read_.end()) return it->second;
        }
        auto settings = std::make_shared<const PermissionSettings>(
            read_account_permission_settings(clean_role, key, role_row, override_row));
        std::lock_guard lock(mutex_);
        // With 1024 entries held, the next insertion empties the map and starts again with one.
        // Settings already handed out live on through their shared pointers.
        if (read_.size() >= MAX_ENTRIES) read_.clear();
        read_.emplace(std::move(text), settings);
        return settings;
    }

private:
    static constexpr std::size_t MAX_ENTRIES = 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const PermissionSettings>> read_;
};

}  // namespace

// Role and email are normalised before the lookup, so different spellings of one account share an
// entry.
std::shared_ptr<const PermissionSettings> account_permission_settings_of(
    std::string_view role, std::string_view email, const std::optional<StoredPermissionRow>& role_row,
    const std::optional<StoredPermissionRow>& override_row) {
    static auto* read = new ReadAccountSettings;  // never destroyed: request threads may outlive exit
    return read->of(normalize_role(role), normalize_email(email), role_row, override_row);
}

// Returns a copy, so a caller may change it without touching the cached settings.
PermissionSettings load_account_permission_settings(Connection& conn, std::string_view role, std::string_view email) {
    const std::string clean_role = normalize_role(role);
    const std::string key = normalize_email(email);
    // Both rows in one statement: this is read on every permission save.
    std::optional<StoredPermissionRow> role_row, override_row;
    // `kind` tells the two rows apart, as either may be missing. The email is trimmed and
    // lower-cased in SQL so that a row stored in another spelling is still found.
    for (const auto& row :
         conn.execute("SELECT 'role' AS kind, '' AS role_hint, modules_json, actions_json FROM permission_role_defaults "
                      "WHERE role = ? UNION ALL "
                      "SELECT 'override' AS kind, role_hint, modules_json, actions_json FROM permission_user_overrides "
                      "WHERE LOWER(TRIM(email)) = ?",
                      {clean_role, key})
             .fetchall()) {
        StoredPermissionRow stored{row.text("modules_json"), row.text("actions_json"), row.text("role_hint")};
        if (row.text("kind") == "role") role_row = std::move(stored);
        else override_row = std::move(stored);
    }
    return *account_permission_settings_of(clean_role, key, role_row, override_row);
}

// An email that normalises to nothing returns before any statement, so nothing is written or
// committed here.
void write_user_override(Connection& conn, std::string_view email, const std::optional<UserPermissionOverride>& entry,
                         bool and_commit) {
    std::string key = normalize_email(email);
    if (key.empty()) return;
    if (!entry) {
        constexpr const char* REMOVE = "DELETE FROM permission_user_overrides WHERE email = ?";
        if (and_commit) conn.execute_and_commit(REMOVE, {key});
        else conn.execute(REMOVE, {key});
        return;
    }
    upsert_override_row(conn, key, get_user_override(Json{{"user_overrides", {{key, *entry}}}}, key), and_commit);
}

// A stored row wins over the defaults, so repeating the call doesn't undo edits. The role is
// written as given, without normalising.
void insert_role_default_row(Connection& conn, std::string_view role) {
    const PermissionBlock& block = default_role_block(role);
    conn.execute(
        "INSERT INTO permission_role_defaults (role, modules_json, actions_json, updated_at) "
        "VALUES (?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(role) DO NOTHING",
        {std::string(role), dump_json(block["modules"]), dump_json(block["actions"])});
}

PermissionSettings load_permission_settings_from_db(const std::filesystem::path& db_path) {
    return with_transaction(db_path, Access::Read,
                            [](Connection& conn) { return load_permission_settings_from_db(conn); });
}

PermissionSettings save_permission_settings_to_db(const std::filesystem::path& db_path, const Json& payload) {
    // Done before the transaction opens, so a payload that throws here leaves both tables
    // untouched.
    PermissionSettings settings = normalize_permission_settings(payload);
    with_transaction(db_path, [&](Connection& conn) {
        // Both deletes share the transaction with the inserts: roles and emails dropped from the
        // payload disappear, and the emptied tables are not committed on their own.
        conn.execute("DELETE FROM permission_role_defaults");
        conn.execute("DELETE FROM permission_user_overrides");
        upsert_permission_rows(conn, settings);
    });
    return settings;
}

}  // namespace moravel::store
