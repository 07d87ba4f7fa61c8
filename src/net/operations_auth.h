/*
 * Declares the calls for signing in, keeping a session alive, and managing accounts, passwords and
 * permissions. A sign-in comes first: its record supplies the session_token that the heartbeat and
 * logout calls take. Each call receives its settings, so the header holds no state of its own.
 */
#pragma once
// Sign-in, sessions, accounts and permissions on the central server.
#include "net/operations_common.h"

#include <optional>
#include <string>
#include <string_view>

namespace moravel::net {

// The signed-in user: the reply's `user` with `_session` (when the reply has a
// session object) and `session_token`; nothing on "HTTP 401" or when the reply
// has no user object.
std::optional<Record> authenticate_user(const ServerSettings& settings, std::string_view email,
                                        std::string_view password, bool force_takeover = false);
// Pass the same settings as at sign-in, since the device_id sent with the token is taken from
// them.
Record heartbeat_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token);
Record logout_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token);
// An empty role, the default, registers the account as "user".
Record register_user(const ServerSettings& settings, std::string_view email, std::string_view password,
                     std::string_view display_name = "", std::string_view role = "");
Record create_password_reset_token(const ServerSettings& settings, std::string_view email,
                                   std::string_view expires_at);
// Empty when the server answers 404 or sends no token_row object.
std::optional<Record> get_password_reset_token(const ServerSettings& settings, std::string_view token);
Record update_password_with_token(const ServerSettings& settings, std::string_view token, std::string_view password);
RecordList fetch_users(const ServerSettings& settings);
// Empty when the server answers 404 or sends no user object; other errors are thrown.
std::optional<Record> fetch_user_by_email(const ServerSettings& settings, std::string_view email);
Record update_user_role(const ServerSettings& settings, std::string_view email, std::string_view role);
Record update_user_active_status(const ServerSettings& settings, std::string_view email, bool is_active);
// An empty approval_status is sent as "pending".
Record update_user_approval_status(const ServerSettings& settings, std::string_view email,
                                   std::string_view approval_status, std::string_view approved_by = "");
Record update_user_password(const ServerSettings& settings, std::string_view email, std::string_view password);
Record delete_users(const ServerSettings& settings, const Json& emails);
// An empty object when the reply has no permissions.
Record fetch_permission_settings(const ServerSettings& settings);
Record save_permission_settings(const ServerSettings& settings, const Json& permissions);

}  // namespace moravel::net
