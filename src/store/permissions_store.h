#pragma once
// The permission settings in the local store: one row per role, one per override.
#include "core/permissions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::store {

class Connection;

// The settings read from the two tables, normalised. Broken JSON in a row
// reads as an empty map, so that block falls back to the built-in defaults.
PermissionSettings load_permission_settings_from_db(const std::filesystem::path& db_path);
// Replaces the content of both tables with the normalised payload; returns it.
PermissionSettings save_permission_settings_to_db(const std::filesystem::path& db_path, const Json& payload);

// Inside an open connection.
PermissionSettings load_permission_settings_from_db(Connection& conn);
// Inserts or updates one row per role and per override of the normalised settings.
void upsert_permission_rows(Connection& conn, const PermissionSettings& settings);
// The settings as far as one account reads them: the defaults of its role and
// its override (the other roles hold their built-in defaults), normalised.
PermissionSettings load_account_permission_settings(Connection& conn, std::string_view role, std::string_view email);
// The same settings from the rows already read; nothing for a row not stored.
struct StoredPermissionRow {
    std::string modules_json;
    std::string actions_json;
    std::string role_hint;  // overrides only
};
// Kept per content of the rows (every permission save reads them), shared.
std::shared_ptr<const PermissionSettings> account_permission_settings_of(
    std::string_view role, std::string_view email, const std::optional<StoredPermissionRow>& role_row,
    const std::optional<StoredPermissionRow>& override_row);
// One account's override, normalised as the settings keep it; nothing removes
// it. `and_commit`: the transaction's last statement, committed with it.
void write_user_override(Connection& conn, std::string_view email, const std::optional<UserPermissionOverride>& entry,
                         bool and_commit = false);
// Inserts the built-in defaults of one role unless it has a row.
void insert_role_default_row(Connection& conn, std::string_view role);

}  // namespace moravel::store
