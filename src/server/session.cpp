#include "core/identity.h"
#include "core/permissions.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "server/routes.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/permissions_store.h"

#include <algorithm>

namespace moravel::server {

namespace {

// The session, its account and the account's own permission rows (its role's
// defaults and its override), in one statement: read on every request.
constexpr const char* SESSION_QUERY =
    "SELECT s.device_id, s.expires_at, s.ended_at, u.id, u.email, u.display_name, u.role, u.is_active, "
    "u.approval_status, r.role AS role_row, r.modules_json AS role_modules, r.actions_json AS role_actions, "
    "o.email AS override_email, o.role_hint AS override_role_hint, o.modules_json AS override_modules, "
    "o.actions_json AS override_actions "
    "FROM user_sessions s JOIN users u ON u.email = s.email "
    "LEFT JOIN permission_role_defaults r ON lower(trim(r.role)) = "
    "CASE WHEN lower(trim(u.role)) IN ('admin', 'moderate') THEN lower(trim(u.role)) ELSE 'user' END "
    "LEFT JOIN permission_user_overrides o ON lower(trim(o.email)) = lower(trim(u.email)) "
    "WHERE s.session_token = ?";

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The account's part of the permission settings, as the whole settings would
// give it; null when the rows cannot stand for it (then the whole settings are read).
Json own_permission_rows(const std::vector<store::CompatRow>& rows) {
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

}  // namespace

std::optional<SignedInAccount> resolve_signed_in_account(const std::filesystem::path& db_path,
                                                         const std::string& token) {
    if (trim(token).empty()) return std::nullopt;
    auto rows = store::with_transaction(db_path, store::Access::Read, [&](store::Connection& conn) {
        return conn.execute(SESSION_QUERY, {store::session_token_digest(trim(token))}).fetchall();
    });
    if (rows.empty()) return std::nullopt;
    const store::CompatRow& row = rows.front();
    if (!trim(row.text("ended_at")).empty()) return std::nullopt;
    // Times are written as local "%Y-%m-%d %H:%M:%S" text; compare in that form.
    std::string expires = row.text("expires_at").substr(0, 19);
    if (expires <= now_local_text()) return std::nullopt;
    std::string approval = to_lower_ascii(trim(row.text("approval_status")));
    if (!parse_active_flag(row["is_active"], false) || !(approval.empty() || approval == "approved"))
        return std::nullopt;
    SignedInAccount account;
    account.user = Record::object();
    for (const char* key : {"id", "email", "display_name", "role", "is_active", "approval_status"})
        account.user[key] = row[key];
    account.user["device_id"] = row.text("device_id");
    account.permission_settings = own_permission_rows(rows);
    return account;
}

std::optional<Record> resolve_session(const std::filesystem::path& db_path, const std::string& token) {
    auto account = resolve_signed_in_account(db_path, token);
    if (!account) return std::nullopt;
    return std::move(account->user);
}

void require_action(const ApiRequest& request, const std::filesystem::path& db_path, std::string_view action_key) {
    require_action(request, db_path, {action_key});
}

void require_action(const ApiRequest& request, const std::filesystem::path& db_path,
                    std::initializer_list<std::string_view> any_of) {
    if (request.user_role() == "admin") return;
    Json allowed = get_account_permissions(request.permission_settings.is_object()
                                               ? request.permission_settings
                                               : store::load_permission_settings_from_db(db_path),
                                           request.user_role(), request.user_email());
    for (std::string_view key : any_of)
        if (allowed.value(std::string(key), false)) return;
    throw HttpError(403, "Permission denied.");
}

}  // namespace moravel::server
