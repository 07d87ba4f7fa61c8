#pragma once
// Accounts as the role pages show and change them: labels of roles, approvals
// and active states, which accounts a panel manages, the grid's filters and
// sort, what a row change stores and what a new account brings. Plain
// functions over account records (UserRecord maps); the server applies the
// same row rules inside its transaction.
#include "core/list_helpers.h"
#include "core/list_index.h"
#include "core/record.h"
#include "core/text_catalog.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain {

inline constexpr std::array<std::string_view, 3> ACCOUNT_ROLES = {"admin", "moderate", "user"};
inline constexpr std::array<std::string_view, 3> APPROVAL_STATUSES = {"pending", "approved", "rejected"};

// user 0, moderate 1, admin 2 (any other role is a user).
int role_rank(std::string_view role);

// ---- labels ----------------------------------------------------------------------

std::string permission_role_label(const TextCatalog& texts, std::string_view role);
// Trimmed, lower case; an empty status reads as pending.
std::string approval_status_label(const TextCatalog& texts, std::string_view status);
std::string account_active_label(const TextCatalog& texts, bool active);
// The first role whose label equals the trimmed label, else "user".
std::string permission_role_from_label(const TextCatalog& texts, std::string_view label);
// The first status whose label equals the trimmed label, else "pending".
std::string approval_status_from_label(const TextCatalog& texts, std::string_view label);
bool account_active_from_label(const TextCatalog& texts, std::string_view label);

// ---- an account's state ----------------------------------------------------------

// The stored role, normalised.
std::string account_role(const Record& user);
// Trimmed, lower case; "approved" when the account has no status (as sign-in reads it).
std::string account_approval(const Record& user);
// 1 or true.
bool account_is_active(const Record& user);
// The trimmed lower-case e-mail.
std::string account_email(const Record& user);

// The three values a grid row changes.
struct AccountState {
    std::string role = "user";
    std::string approval = "approved";
    bool active = true;
    bool operator==(const AccountState&) const = default;
};
AccountState account_state(const Record& user);
// {"role", "approval_status", "is_active"}: the form the row change's cells name.
Record account_state_record(const AccountState& state);
std::optional<AccountState> account_state_from_record(const Record& record);

// What a row change stores, from the values chosen in the row: a moderator
// never sets a role, and an approved account on the moderator's panel stays
// active; nobody changes their own row; approving activates, setting pending
// or rejected deactivates. `manager_key` is "admin" or "moderate".
AccountState account_row_targets(const AccountState& current, const AccountState& chosen,
                                 std::string_view manager_key, bool own_account);

// ---- which accounts a panel manages ----------------------------------------------

// "admin": every account; "moderate": standard users only; any other key: none.
std::vector<Record> manageable_accounts(const std::vector<Record>& users, std::string_view manager_key);
bool manages_account(std::string_view manager_key, const Record& user);

// ---- filters and sort of the grid ------------------------------------------------

const ListOptions& ACCOUNT_FILTER_FIELD_OPTIONS();
const ListOptions& ACCOUNT_SORT_KEY_OPTIONS();
const ListOptions& SORT_ORDER_OPTIONS();
const std::set<std::string, std::less<>>& ACCOUNT_DATE_FILTER_FIELDS();
const std::vector<std::string>& ACCOUNT_ALL_FILTER_FIELDS();

// The value of one field for filtering: the labels of role, approval and
// active in the current language, the account's own text for the others.
Json account_filter_field_value(const TextCatalog& texts, const Record& user, std::string_view field);
bool account_row_matches_filter(const TextCatalog& texts, const Record& user, const ListFilter& filter);
// Only filters with a query or a date are in force.
std::vector<ListFilter> filters_in_force(const std::vector<ListFilter>& filters);

// The sort key of one field: ranks for role and approval, 0/1 for active,
// times for the dates (unreadable first), trimmed lower-case text otherwise.
SortKey account_sort_value(const Record& user, std::string_view field);

// The labels of roles, approvals and active states alone, in the language of
// `texts`: what a worker needs to read the grid's texts, without the catalogue.
TextCatalog account_label_texts(const TextCatalog& texts);

// The reader of the grid's list index over accounts: ids are the e-mails,
// values the filter values in the language of `texts`, keys the sort values.
// It holds what it reads, so that it may run on a worker.
ListIndexReader account_list_index_reader(std::shared_ptr<const TextCatalog> texts,
                                          std::shared_ptr<const std::vector<Record>> users);

// Positions into `users` of the accounts that match every filter in force,
// sorted stably by the key (reversed for "desc", equal values in list order).
std::vector<std::size_t> account_rows(const TextCatalog& texts, const std::vector<Record>& users,
                                      const std::vector<ListFilter>& filters, std::string_view sort_key,
                                      std::string_view sort_order);

// ---- a new account ---------------------------------------------------------------

struct NewAccountInput {
    std::string employee_id;
    std::string email;
    std::string display_name;
    std::string full_name;
    std::string role = "user";
};
// The id normalised, the e-mail trimmed and lower case, names trimmed, the
// role normalised ("user" on the moderator's panel).
NewAccountInput normalize_new_account_input(const NewAccountInput& input, std::string_view manager_key);
// The text key of the first check that fails, or nothing.
std::optional<std::string> new_account_problem(const NewAccountInput& input);
// The display name, else the full name, else the part of the e-mail before "@".
std::string new_account_display_name(const NewAccountInput& input);
// The employee record the account brings, linked by its e-mail, created `now`.
Record new_account_employee(const NewAccountInput& input, std::string_view now);

}  // namespace moravel::domain
