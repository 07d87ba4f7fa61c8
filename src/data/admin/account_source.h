#pragma once
// The account operations of the role pages against the data source. Each call
// blocks (run it on the app's runner) and fails with the server's text; the
// accounts live on the server, so without one they are refused.
#include "core/record.h"
#include "data/context.h"
#include "domain/admin/accounts.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::admin {

// The accounts the signed-in user manages; a failed read fails (the caller says why).
std::vector<Record> read_managed_accounts(const data::DataContext& ctx);
std::optional<Record> read_account(const data::DataContext& ctx, std::string_view email);

// One grid row change: the changed fields with the values the row showed
// ({"field", "base", "value", "label"}); returns the stored account. A stale
// base fails with the 409 body, read by net::edit_conflicts_of.
Record save_account_row(const data::DataContext& ctx, std::string_view email, const Json& changes);

// A new account with its employee. `request_id` is made once when the dialog
// opens, so that a retry creates nothing twice.
struct CreatedAccount {
    Record user;
    Record employee;
    std::string password;  // shown once, never kept
};
CreatedAccount create_account_with_employee(const data::DataContext& ctx, std::string_view request_id,
                                            const domain::NewAccountInput& input);

// A new random password for the account, shown once.
std::string reset_account_password(const data::DataContext& ctx, std::string_view email);
// Deletes the accounts with their overrides; their employees stay, unlinked.
void delete_accounts(const data::DataContext& ctx, const std::vector<std::string>& emails);

// The permission settings the signed-in user may read.
Json read_permission_settings(const data::DataContext& ctx);
// One account's switches and role: `switches` is a list of {"key", "base",
// "value", "label"}, `role` {"base", "value", "label"} or null. Returns
// {"user", "switches", "has_override", "override"}.
Json save_account_switches(const data::DataContext& ctx, std::string_view email, const Json& role,
                           const Json& switches);
// Puts the account back to its role's defaults. `shown_override` is the
// override the editor showed ({switch: value}, empty for none): one changed
// since fails with the 409 body naming the switches. Returns as above.
Json reset_account_switches(const data::DataContext& ctx, std::string_view email, const Json& shown_override);

}  // namespace moravel::data::admin
