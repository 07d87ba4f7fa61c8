/*
 * Passes account and permission calls on to the server operations. The two account reads ask
 * use_server_ensured first and answer with an empty result when no server is in use or the call
 * throws net::ServerFailure. The two permission calls catch nothing, so their failures reach the
 * caller.
 */
#include "data/gateways.h"

#include "net/server_api.h"
#include "net/server_operations.h"
#include "store/accounts.h"

namespace moravel::data {

bool is_http_error(const std::exception& error, int code) { return net::has_api_status(error, code); }

bool use_server_ensured(const DataContext& ctx) {
    if (!ctx.should_use_server_data_source()) return false;
    ctx.ensure_local_server_running();
    return true;
}

// Not the opposite of use_server_ensured: in local mode with a server in use, both return true.
bool local_store_only(const DataContext& ctx) {
    return ctx.is_local_data_mode() || !ctx.should_use_server_data_source();
}

// ---- Accounts and permissions ----

std::optional<Record> fetch_user_by_email_from_source(const DataContext& ctx, std::string_view email) {
    if (!use_server_ensured(ctx)) return std::nullopt;
    try {
        return net::fetch_user_by_email(ctx.server_settings(), email);
    } catch (const net::ServerFailure&) {
        // Other exception types still pass through to the caller.
        return std::nullopt;
    }
}

RecordList fetch_users_from_source(const DataContext& ctx) {
    if (!use_server_ensured(ctx)) return {};
    try {
        return store::sort_user_records(net::fetch_users(ctx.server_settings()));
    } catch (const net::ServerFailure&) {
        return {};
    }
}

PermissionSettings fetch_permission_settings_from_source(const DataContext& ctx) {
    return net::fetch_permission_settings(ctx.record_server());
}

PermissionSettings save_permission_settings_to_source(const DataContext& ctx, const Json& settings) {
    return net::save_permission_settings(ctx.record_server(), settings);
}

}  // namespace moravel::data
