/*
 * Turns sign-in, account and permission actions into JSON requests to the server and unpacks the
 * replies into records. Payloads are built with body() and go out through post or get with the
 * caller's settings; nothing is kept here between calls. A single email or token is trimmed before
 * sending, while a password goes out exactly as given. Lookups turn one expected status into an
 * empty result and let other failures reach the caller. The session_token that authenticate_user
 * puts in its record is the value the heartbeat and logout requests carry.
 */
#include "net/operations_auth.h"

#include "core/text.h"
#include "core/url.h"

namespace moravel::net {

using namespace operation_detail;

std::optional<Record> authenticate_user(const ServerSettings& settings, std::string_view email,
                                        std::string_view password, bool force_takeover) {
    // The password is copied untrimmed because a space at either end is part of it: " abc" and
    // "abc" must stay different passwords.
    Json payload = body({{"email", trim(email)},
                         {"password", std::string(password)},
                         {"device_id", record_trimmed(settings, "device_id")},
                         {"device_name", record_trimmed(settings, "device_name")},
                         {"client_type", "desktop"},
                         {"force_takeover", force_takeover}});
    Record reply;
    try {
        reply = post(settings, "/api/auth/login", payload, at_least(settings, 30));
    } catch (const ApiStatusError& e) {
        // Only 401 becomes an empty result. Other statuses, such as 403 or 500, are thrown on, so
        // the caller can tell refused credentials from a failing server.
        if (e.status() == 401) return std::nullopt;
        throw;
    }
    auto user = reply.find("user");
    if (user == reply.end() || !user->is_object()) return std::nullopt;
    // A copy, because the session fields are added to it while the reply is still read below.
    Record signed_in = *user;
    auto session = reply.find("session");
    // The token comes from the session object when there is one, otherwise from the top level of
    // the reply. For example, a user with email "a" and a session holding token "t1" gives a
    // record with email "a", that session under _session, and session_token "t1". Either branch
    // replaces a session_token the user object already had.
    if (session != reply.end() && session->is_object()) {
        signed_in["_session"] = *session;
        signed_in["session_token"] = record_trimmed(*session, "session_token");
    } else {
        signed_in["session_token"] = record_trimmed(reply, "session_token");
    }
    return signed_in;
}

namespace {
// Heartbeat and logout share this payload, so both name a session by the same three fields. The
// device_id is read from the settings on each call, as at sign-in; if the settings change in
// between, the request names another device.
Json session_body(const ServerSettings& settings, std::string_view email, std::string_view session_token) {
    return body({{"email", trim(email)},
                 {"device_id", record_trimmed(settings, "device_id")},
                 {"session_token", trim(session_token)}});
}
}  // namespace

// No status is caught here: a 401 that means an empty result in authenticate_user reaches the
// caller as an exception.
Record heartbeat_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token) {
    return post(settings, "/api/auth/session/heartbeat", session_body(settings, email, session_token));
}

Record logout_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token) {
    return post(settings, "/api/auth/logout", session_body(settings, email, session_token));
}

Record register_user(const ServerSettings& settings, std::string_view email, std::string_view password,
                     std::string_view display_name, std::string_view role) {
    // " Admin " is sent as "admin", and a role of only blanks as "user", so the request never
    // carries an empty role.
    std::string chosen_role = lower_trimmed(role);
    if (chosen_role.empty()) chosen_role = "user";
    return post(settings, "/api/auth/register",
                body({{"email", trim(email)},
                      {"password", std::string(password)},
                      {"display_name", trim(display_name)},
                      {"role", chosen_role}}));
}

Record create_password_reset_token(const ServerSettings& settings, std::string_view email,
                                   std::string_view expires_at) {
    return post(settings, "/api/auth/password-reset-token",
                body({{"email", trim(email)}, {"expires_at", trim(expires_at)}}));
}

std::optional<Record> get_password_reset_token(const ServerSettings& settings, std::string_view token) {
    Record reply;
    try {
        reply = get(settings, with_query("/api/auth/password-reset-token", {{"token", trim(token)}}));
    } catch (const ApiStatusError& e) {
        // A 404 means no such token and gives an empty result, as does a reply without a token_row
        // object; other statuses are thrown on.
        if (e.status() == 404) return std::nullopt;
        throw;
    }
    auto row = reply.find("token_row");
    if (row == reply.end() || !row->is_object()) return std::nullopt;
    return Record(*row);
}

// The account is identified by the token alone; no email is sent.
Record update_password_with_token(const ServerSettings& settings, std::string_view token, std::string_view password) {
    return post(settings, "/api/auth/password-reset",
                body({{"token", trim(token)}, {"password", std::string(password)}}));
}

RecordList fetch_users(const ServerSettings& settings) { return get_all_pages(settings, "/api/users"); }

std::optional<Record> fetch_user_by_email(const ServerSettings& settings, std::string_view email) {
    Record reply;
    try {
        reply = get(settings, with_query("/api/user", {{"email", trim(email)}}));
    } catch (const ApiStatusError& e) {
        // Here too 404 is an answer, not a failure: no user has this email.
        if (e.status() == 404) return std::nullopt;
        throw;
    }
    auto user = reply.find("user");
    if (user == reply.end() || !user->is_object()) return std::nullopt;
    return Record(*user);
}

Record update_user_role(const ServerSettings& settings, std::string_view email, std::string_view role) {
    // A blank role is sent as "user", so it does not mean "leave the role as it is".
    std::string chosen = lower_trimmed(role);
    if (chosen.empty()) chosen = "user";
    return post(settings, "/api/users/role", body({{"email", trim(email)}, {"role", chosen}}));
}

Record update_user_active_status(const ServerSettings& settings, std::string_view email, bool is_active) {
    return post(settings, "/api/users/active", body({{"email", trim(email)}, {"is_active", is_active}}));
}

Record update_user_approval_status(const ServerSettings& settings, std::string_view email,
                                   std::string_view approval_status, std::string_view approved_by) {
    // A blank status is sent as "pending", so calling with one asks for that state instead of
    // keeping the current one. An omitted approved_by is still sent, as empty text.
    std::string status = lower_trimmed(approval_status);
    if (status.empty()) status = "pending";
    return post(settings, "/api/users/approval",
                body({{"email", trim(email)}, {"approval_status", status}, {"approved_by", trim(approved_by)}}));
}

Record update_user_password(const ServerSettings& settings, std::string_view email, std::string_view password) {
    return post(settings, "/api/users/password", body({{"email", trim(email)}, {"password", std::string(password)}}));
}

// The addresses are passed on as given, without the trimming the single-email calls do.
Record delete_users(const ServerSettings& settings, const Json& emails) {
    return post(settings, "/api/users/delete", body({{"emails", emails}}));
}

Record fetch_permission_settings(const ServerSettings& settings) {
    Record reply = get(settings, "/api/permissions");
    auto it = reply.find("permissions");
    return it == reply.end() ? Record::object() : object_or_empty(*it);
}

Record save_permission_settings(const ServerSettings& settings, const Json& permissions) {
    Record reply = post(settings, "/api/permissions", body({{"permissions", permissions}}));
    // The result is what the server reports after saving, not the value sent. A reply without
    // permissions gives an empty object, which does not signal a failed save; a failed request
    // throws instead.
    auto it = reply.find("permissions");
    return it == reply.end() ? Record::object() : object_or_empty(*it);
}

}  // namespace moravel::net
