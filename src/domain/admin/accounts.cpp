/*
 * Holds the rules for user accounts kept as JSON records: reading role, approval and active flag,
 * deciding what a manager may change, listing accounts and preparing new ones. Records are first
 * reduced to normalized values, which the label, filter and sort functions then share. For a list,
 * cleaned filters and a sort choice go to a ListIndex whose reader calls back into those functions
 * row by row. A new account is normalized first, then checked, and its input is then turned into
 * an employee record. The functions keep no state between calls apart from constant option tables.
 */
#include "domain/admin/accounts.h"

#include "core/identity.h"
#include "core/json_truth.h"
#include "core/display.h"
#include "core/text.h"
#include "domain/hr/records.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace moravel::domain {

namespace {

std::string lower_trimmed(std::string_view text) { return to_lower_ascii(trim(text)); }

// Lookups and the reduced catalog of account_label_texts both build the key here, so a role label
// is found in either.
std::string role_text_key(std::string_view role) { return "permission_role_" + normalize_role(role); }

// A blank status is labelled as pending here, whereas account_approval reads a blank stored status
// as approved. Pass the result of account_approval when labelling a record.
std::string approval_key(std::string_view status) {
    std::string clean = lower_trimmed(status);
    return clean.empty() ? "pending" : clean;
}

}  // namespace

// Ranks rise with authority, so they can be compared and sorted: admin 2, moderate 1, everything
// else 0.
int role_rank(std::string_view role) {
    std::string clean = normalize_role(role);
    return clean == "admin" ? 2 : clean == "moderate" ? 1 : 0;
}

// ---- labels ----------------------------------------------------------------------

std::string permission_role_label(const TextCatalog& texts, std::string_view role) {
    return texts.t(role_text_key(role));
}

std::string approval_status_label(const TextCatalog& texts, std::string_view status) {
    return texts.t("approval_" + approval_key(status));
}

std::string account_active_label(const TextCatalog& texts, bool active) {
    return texts.t(active ? "account_active_yes" : "account_active_no");
}

// Labels are turned back by producing each role's label and comparing, so the catalog must be in
// the language the label was made with. Unrecognized text falls back to "user", which grants no
// higher role by accident.
std::string permission_role_from_label(const TextCatalog& texts, std::string_view label) {
    std::string wanted = trim(label);
    for (auto role : ACCOUNT_ROLES)
        if (permission_role_label(texts, role) == wanted) return std::string(role);
    return "user";
}

// Works like permission_role_from_label; unrecognized text becomes "pending", never "approved".
std::string approval_status_from_label(const TextCatalog& texts, std::string_view label) {
    std::string wanted = trim(label);
    for (auto status : APPROVAL_STATUSES)
        if (approval_status_label(texts, status) == wanted) return std::string(status);
    return "pending";
}

// Any text other than the exact "yes" label, including an empty one, reads as inactive.
bool account_active_from_label(const TextCatalog& texts, std::string_view label) {
    return trim(label) == account_active_label(texts, true);
}

// ---- an account's state ----------------------------------------------------------

std::string account_role(const Record& user) { return normalize_role(record_text(user, "role")); }

// A record without a status counts as approved. Other values pass through lower-cased, even ones
// outside APPROVAL_STATUSES, so callers must cope with unknown statuses.
std::string account_approval(const Record& user) {
    std::string status = lower_trimmed(record_text(user, "approval_status"));
    return status.empty() ? "approved" : status;
}

// A missing flag means inactive, unlike a missing approval status, which means approved.
bool account_is_active(const Record& user) {
    return user.is_object() && user.contains("is_active") && json_truth(user["is_active"]);
}

std::string account_email(const Record& user) { return normalize_email(record_text(user, "email")); }

AccountState account_state(const Record& user) {
    return AccountState{account_role(user), account_approval(user), account_is_active(user)};
}

Record account_state_record(const AccountState& state) {
    return Record{{"role", state.role}, {"approval_status", state.approval}, {"is_active", state.active}};
}

// Strict counterpart of account_state: nothing is defaulted. An unknown or missing role or status,
// or an is_active that is not a JSON boolean, yields no state at all, so that a malformed record
// is not mistaken for a real choice.
std::optional<AccountState> account_state_from_record(const Record& record) {
    if (!record.is_object()) return std::nullopt;
    std::string role = lower_trimmed(record_text(record, "role"));
    std::string approval = lower_trimmed(record_text(record, "approval_status"));
    if (std::find(ACCOUNT_ROLES.begin(), ACCOUNT_ROLES.end(), role) == ACCOUNT_ROLES.end()) return std::nullopt;
    if (std::find(APPROVAL_STATUSES.begin(), APPROVAL_STATUSES.end(), approval) == APPROVAL_STATUSES.end())
        return std::nullopt;
    const Json& active = record.value("is_active", Json());
    if (!active.is_boolean()) return std::nullopt;
    return AccountState{role, approval, active.get<bool>()};
}

// Works out the state to store from the one chosen in a row. The steps build on each other: role
// first, then the active flag from an approval change, then the rule for managers other than
// admin. Example for a "moderate" manager: current {user, pending, false} and chosen {admin,
// approved, false} give {user, approved, true}.
AccountState account_row_targets(const AccountState& current, const AccountState& chosen,
                                 std::string_view manager_key, bool own_account) {
    // Nobody changes their own role, approval or active flag, so a manager cannot lock themselves
    // out.
    if (own_account) return current;
    AccountState target = chosen;
    if (manager_key != "admin") target.role = current.role;
    // A changed approval overrides the chosen flag: approved to rejected switches the account off
    // even if active was left ticked. With approval unchanged, the chosen flag stands.
    if (target.approval != current.approval) target.active = target.approval == "approved";
    // Only admin can keep an approved account inactive; for other managers approved implies
    // active.
    if (manager_key != "admin" && target.approval == "approved") target.active = true;
    return target;
}

// ---- which accounts a panel manages ----------------------------------------------

bool manages_account(std::string_view manager_key, const Record& user) {
    // Admin manages every account, moderate only those whose normalized role is "user", and an
    // unknown manager key none.
    if (manager_key == "admin") return true;
    if (manager_key == "moderate") return account_role(user) == "user";
    return false;
}

// Returns copies in the input order; entries that are not JSON objects are dropped, even for
// admin.
std::vector<Record> manageable_accounts(const std::vector<Record>& users, std::string_view manager_key) {
    std::vector<Record> out;
    for (const Record& user : users)
        if (user.is_object() && manages_account(manager_key, user)) out.push_back(user);
    return out;
}

// ---- filters and sort of the grid ------------------------------------------------

const ListOptions& ACCOUNT_FILTER_FIELD_OPTIONS() {
    static const ListOptions options = {{ALL_FIELDS_KEY, "samples_filter_all_option"},
                                        {"email", "account_column_email"},
                                        {"display_name", "account_column_display_name"},
                                        {"role", "account_column_role"},
                                        {"approval_status", "account_column_approval"},
                                        {"is_active", "account_column_active"},
                                        {"created_at", "create_time_column"},
                                        {"updated_at", "revised_time_column"}};
    return options;
}

const ListOptions& ACCOUNT_SORT_KEY_OPTIONS() {
    // Skips the first filter option, "all fields", which cannot be sorted by. That entry must
    // therefore stay first in ACCOUNT_FILTER_FIELD_OPTIONS.
    static const ListOptions options(ACCOUNT_FILTER_FIELD_OPTIONS().begin() + 1, ACCOUNT_FILTER_FIELD_OPTIONS().end());
    return options;
}

const ListOptions& SORT_ORDER_OPTIONS() {
    static const ListOptions options = {{"asc", "ascending"}, {"desc", "descending"}};
    return options;
}

const std::set<std::string, std::less<>>& ACCOUNT_DATE_FILTER_FIELDS() {
    static const std::set<std::string, std::less<>> fields = {"created_at", "updated_at"};
    return fields;
}

const std::vector<std::string>& ACCOUNT_ALL_FILTER_FIELDS() {
    static const std::vector<std::string> fields = {"email",     "display_name", "role",      "approval_status",
                                                    "is_active", "created_at",   "updated_at"};
    return fields;
}

// Role, approval and active flag are returned as labels in the catalog's language, so a filter
// matches the wording and not the stored code. Other fields come back raw, and a missing one as
// JSON null.
Json account_filter_field_value(const TextCatalog& texts, const Record& user, std::string_view field) {
    if (field == "role") return permission_role_label(texts, account_role(user));
    if (field == "approval_status") return approval_status_label(texts, account_approval(user));
    if (field == "is_active") return account_active_label(texts, account_is_active(user));
    if (!user.is_object()) return Json();
    auto it = user.find(std::string(field));
    return it == user.end() ? Json() : *it;
}

bool account_row_matches_filter(const TextCatalog& texts, const Record& user, const ListFilter& filter) {
    return filter_matches_row(user, filter, ACCOUNT_DATE_FILTER_FIELDS(), ACCOUNT_ALL_FILTER_FIELDS(),
                              [&texts](const Record& row, std::string_view field) {
                                  return account_filter_field_value(texts, row, field);
                              });
}

// Trims each filter and drops those with neither a query nor a date bound, since they restrict
// nothing. A blank field means all fields: {field " ", query " bob "} becomes {ALL_FIELDS_KEY,
// "bob"}.
std::vector<ListFilter> filters_in_force(const std::vector<ListFilter>& filters) {
    std::vector<ListFilter> out;
    for (ListFilter filter : filters) {
        filter.field = trim(filter.field);
        if (filter.field.empty()) filter.field = std::string(ALL_FIELDS_KEY);
        filter.query = trim(filter.query);
        filter.from = trim(filter.from);
        filter.to = trim(filter.to);
        if (!filter.query.empty() || !filter.from.empty() || !filter.to.empty()) out.push_back(std::move(filter));
    }
    return out;
}

// A given field yields the same kind of key for every row, text or number, so rows stay
// comparable.
SortKey account_sort_value(const Record& user, std::string_view field) {
    if (field == "created_at" || field == "updated_at") {
        // As text that sorts as the time does; an unreadable time is the empty text, before every other.
        auto when = parse_datetime_text(user.is_object() ? user.value(std::string(field), Json()) : Json());
        if (!when) return std::string();
        char text[40];
        // Zero padding makes text order equal time order: 5 March 2024, 07:08:09 becomes
        // "02024-03-05 07:08:09.000000". Without it, month 10 would sort before month 9.
        std::snprintf(text, sizeof text, "%05d-%02d-%02d %02d:%02d:%02d.%06d", when->year, when->month, when->day,
                      when->hour, when->minute, when->second, when->microsecond);
        return std::string(text);
    }
    if (field == "is_active") return account_is_active(user) ? 1.0 : 0.0;
    if (field == "role") return double(role_rank(record_text(user, "role")));
    if (field == "approval_status") {
        std::string status = account_approval(user);
        // Ascending order puts pending accounts first; 99 places unknown statuses after the known
        // ones.
        return status == "pending" ? 0.0 : status == "approved" ? 1.0 : status == "rejected" ? 2.0 : 99.0;
    }
    return lower_trimmed(record_text(user, std::string(field)));
}

// Builds a small catalog with just the role, approval and active labels in the current language.
// The keys match those the label functions look up, so it can stand in for the full catalog in
// account_list_index_reader.
TextCatalog account_label_texts(const TextCatalog& texts) {
    TextMap labels;
    for (auto role : ACCOUNT_ROLES) labels[role_text_key(role)] = permission_role_label(texts, role);
    for (auto status : APPROVAL_STATUSES) labels["approval_" + std::string(status)] = approval_status_label(texts, status);
    for (const char* key : {"account_active_yes", "account_active_no"}) labels[key] = texts.t(key);
    return TextCatalog({{texts.current_language(), std::move(labels)}}, texts.current_language());
}

// The callbacks hold shared pointers, so catalog and users live as long as the reader does. Row
// numbers index the users vector directly and are not range-checked, so the index must be reset to
// that vector's size.
ListIndexReader account_list_index_reader(std::shared_ptr<const TextCatalog> texts,
                                          std::shared_ptr<const std::vector<Record>> users) {
    ListIndexReader reader;
    reader.id = [users](std::size_t row) { return account_email((*users)[row]); };
    reader.value = [texts, users](std::size_t row, std::string_view field) {
        return account_filter_field_value(*texts, (*users)[row], field);
    };
    reader.sort_key = [users](std::size_t row, std::string_view key) { return account_sort_value((*users)[row], key); };
    reader.search_fields = ACCOUNT_ALL_FILTER_FIELDS();
    reader.date_fields = ACCOUNT_DATE_FILTER_FIELDS();
    return reader;
}

std::vector<std::size_t> account_rows(const TextCatalog& texts, const std::vector<Record>& users,
                                      const std::vector<ListFilter>& filters, std::string_view sort_key,
                                      std::string_view sort_order) {
    // Read in place: the reader lives only as long as this call.
    ListIndex index(account_list_index_reader(std::shared_ptr<const TextCatalog>(std::shared_ptr<void>(), &texts),
                                              std::shared_ptr<const std::vector<Record>>(std::shared_ptr<void>(), &users)));
    // The row count has to be set before filters and sort are applied, and the shown rows are read
    // only after that. The result holds positions in users, not copies of records.
    index.reset(users.size());
    index.apply(filters_in_force(filters), {std::string(sort_key), std::string(sort_order)});
    std::vector<std::size_t> rows;
    rows.reserve(index.shown_count());
    for (std::size_t at = 0; at < index.shown_count(); ++at) rows.push_back(index.shown_row(at));
    return rows;
}

// ---- a new account ---------------------------------------------------------------

NewAccountInput normalize_new_account_input(const NewAccountInput& input, std::string_view manager_key) {
    NewAccountInput out;
    std::string id = trim(input.employee_id);
    // A blank id stays empty and skips the HR normalization, so new_account_problem can report it.
    out.employee_id = id.empty() ? std::string() : hr::normalize_hr_employee_id(Json(id));
    out.email = lower_trimmed(input.email);
    out.display_name = trim(input.display_name);
    out.full_name = trim(input.full_name);
    // Only admin may pick a role; whatever another manager submits becomes "user".
    out.role = manager_key == "admin" ? normalize_role(lower_trimmed(input.role)) : "user";
    return out;
}

// Expects normalized input, as a whitespace-only id would pass the empty test. Returns the text
// key of the first problem, the id being checked before the email.
std::optional<std::string> new_account_problem(const NewAccountInput& input) {
    if (input.employee_id.empty()) return "hr_employee_id_required";
    if (!is_valid_email(input.email)) return "login_invalid_email";
    return std::nullopt;
}

std::string new_account_display_name(const NewAccountInput& input) {
    if (!input.display_name.empty()) return input.display_name;
    if (!input.full_name.empty()) return input.full_name;
    return input.email.substr(0, input.email.find('@'));
}

// Starts from the default payload so that fields not set here keep their HR defaults.
Record new_account_employee(const NewAccountInput& input, std::string_view now) {
    Record employee = hr::default_hr_employee_payload();
    employee["employee_id"] = input.employee_id;
    employee["user_email"] = input.email;
    // Each name stands in for the other when one is blank; if both are, both stay empty here, with
    // no fallback to the email.
    employee["full_name"] = input.full_name.empty() ? input.display_name : input.full_name;
    employee["display_name"] = input.display_name.empty() ? input.full_name : input.display_name;
    employee["email"] = input.email;
    employee["is_active"] = true;
    employee["created_at"] = std::string(now);
    employee["updated_at"] = std::string(now);
    // The store writes it as given.
    return hr::normalize_hr_employee(employee);
}

}  // namespace moravel::domain
