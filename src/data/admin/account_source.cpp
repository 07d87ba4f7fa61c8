/*
 * Carries out account and permission operations as requests to the server. Each function gets its
 * settings from account_server, which refuses before anything is sent when no server is in use.
 * Replies come back as stored records, a password or permission JSON, and emails that pick an
 * account for a change are normalized first.
 */
#include "data/admin/account_source.h"

#include "core/errors.h"
#include "core/identity.h"
#include "core/permissions.h"
#include "data/gateways.h"
#include "net/operations_auth.h"
#include "net/operations_common.h"
#include "store/accounts.h"

namespace moravel::data::admin {

namespace {

// The server's settings; accounts are kept by the server alone.
Record account_server(const data::DataContext& ctx) {
    if (!data::use_server_ensured(ctx)) throw AppError("Accounts are managed on the server. Set the API Base URL first.");
    return ctx.server_settings();
}

// Gives a copy of the object under the key, or an empty object when the key is missing or holds
// another type, so callers can look up fields without checking the type again.
Record object_of(const Record& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_object() ? Record(*it) : Record::object();
}

}  // namespace

std::vector<Record> read_managed_accounts(const data::DataContext& ctx) {
    // The server's pages follow the account id.
    return store::sort_user_records(net::fetch_users(account_server(ctx)));
}

std::optional<Record> read_account(const data::DataContext& ctx, std::string_view email) {
    return net::fetch_user_by_email(account_server(ctx), email);
}

Record save_account_row(const data::DataContext& ctx, std::string_view email, const Json& changes) {
    // The changes pass through untouched, since their base values are what the server compares
    // with the stored row.
    Record reply = net::operation_detail::post(account_server(ctx), "/api/users/update",
                                               Json{{"email", normalize_email(email)}, {"changes", changes}});
    return object_of(reply, "user");
}

CreatedAccount create_account_with_employee(const data::DataContext& ctx, std::string_view request_id,
                                            const domain::NewAccountInput& input) {
    Record reply = net::operation_detail::post(account_server(ctx), "/api/users/create",
                                               Json{{"request_id", std::string(request_id)},
                                                    {"employee_id", input.employee_id},
                                                    {"email", input.email},
                                                    {"display_name", input.display_name},
                                                    {"full_name", input.full_name},
                                                    {"role", input.role}});
    // The password exists only in this reply, so the caller has to show it from the returned
    // value.
    return CreatedAccount{object_of(reply, "user"), object_of(reply, "employee"), record_text(reply, "password")};
}

std::string reset_account_password(const data::DataContext& ctx, std::string_view email) {
    Record reply = net::operation_detail::post(account_server(ctx), "/api/users/password",
                                               Json{{"email", normalize_email(email)}});
    std::string password = record_text(reply, "password");
    // An empty password counts as a failure, so the caller never shows a blank one as the new
    // login.
    if (password.empty()) throw AppError("The server gave no new password.");
    return password;
}

void delete_accounts(const data::DataContext& ctx, const std::vector<std::string>& emails) {
    // Starting from an explicit array makes an empty selection go out as [] and not as null.
    Json list = Json::array();
    for (const auto& email : emails) list.push_back(normalize_email(email));
    net::delete_users(account_server(ctx), list);
}

Json read_permission_settings(const data::DataContext& ctx) {
    // The reply is normalized before it is returned, so callers work with the normalized form and
    // not the server's raw one.
    return normalize_permission_settings(net::fetch_permission_settings(account_server(ctx)));
}

Json save_account_switches(const data::DataContext& ctx, std::string_view email, const Json& role,
                           const Json& switches) {
    Json body = {{"email", normalize_email(email)}, {"switches", switches}};
    // The role is sent only when it is an object; with null the request has no "role" field and
    // carries the switches alone.
    if (role.is_object()) body["role"] = role;
    return net::operation_detail::post(account_server(ctx), "/api/permissions/account", body);
}

Json reset_account_switches(const data::DataContext& ctx, std::string_view email, const Json& shown_override) {
    // Uses the same path as save_account_switches, told apart by "use_role_defaults". An override
    // that is not an object is sent as {}, which states that the editor showed none.
    Json body = {{"email", normalize_email(email)},
                 {"use_role_defaults", true},
                 {"override_base", shown_override.is_object() ? shown_override : Json::object()}};
    return net::operation_detail::post(account_server(ctx), "/api/permissions/account", body);
}

}  // namespace moravel::data::admin
