#include "core/text.h"
#include "core/timeutil.h"
#include "server/routes.h"
#include "store/accounts.h"
#include "store/connection.h"

namespace moravel::server {

std::optional<Record> resolve_session(const std::filesystem::path& db_path, const std::string& token) {
    if (trim(token).empty()) return std::nullopt;
    // One statement: the session and its account, read on every request.
    auto row = store::with_transaction(db_path, store::Access::Read, [&](store::Connection& conn) {
        return conn
            .execute("SELECT s.device_id, s.expires_at, s.ended_at, u.id, u.email, u.display_name, u.role, "
                     "u.is_active, u.approval_status FROM user_sessions s JOIN users u ON u.email = s.email "
                     "WHERE s.session_token = ?",
                     {store::session_token_digest(trim(token))})
            .fetchone();
    });
    if (!row) return std::nullopt;
    if (!trim(row->text("ended_at")).empty()) return std::nullopt;
    // Times are written as local "%Y-%m-%d %H:%M:%S" text; compare in that form.
    std::string expires = row->text("expires_at").substr(0, 19);
    if (expires <= now_local_text()) return std::nullopt;
    std::string approval = to_lower_ascii(trim(row->text("approval_status")));
    if (!parse_active_flag((*row)["is_active"], false) || !(approval.empty() || approval == "approved"))
        return std::nullopt;
    Record record = Record::object();
    for (const char* key : {"id", "email", "display_name", "role", "is_active", "approval_status"}) record[key] = (*row)[key];
    record["device_id"] = row->text("device_id");
    return record;
}

}  // namespace moravel::server

#include "core/permissions.h"
#include "store/permissions_store.h"

namespace moravel::server {

void require_action(const ApiRequest& request, const std::filesystem::path& db_path, std::string_view action_key) {
    require_action(request, db_path, {action_key});
}

void require_action(const ApiRequest& request, const std::filesystem::path& db_path,
                    std::initializer_list<std::string_view> any_of) {
    if (request.user_role() == "admin") return;
    Json settings = store::load_permission_settings_from_db(db_path);
    Json allowed = get_account_permissions(settings, request.user_role(), request.user_email());
    for (std::string_view key : any_of)
        if (allowed.value(std::string(key), false)) return;
    throw HttpError(403, "Permission denied.");
}

}  // namespace moravel::server
