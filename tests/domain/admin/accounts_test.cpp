/*
 * Checks the account administration rules on records built in memory, with no store behind them.
 * Small builders make text catalogues and user rows, and the tests pass these through label
 * mapping, row decisions, filtering, sorting and new-account input. The grid functions return row
 * positions rather than records, so a helper turns positions back into e-mails before comparing.
 * Most rule tests are tables of named cases, where a failure prints the case that broke.
 */
#include "domain/admin/accounts.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain;

namespace {

// Both languages are loaded whichever one is selected, so a test changes language through the
// argument alone.
TextCatalog account_texts(const std::string& language = "en") {
    return TextCatalog({{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, language);
}

// Builds a user row with is_active as the number 1 or 0 rather than a boolean. An empty `created`
// leaves the created_at key out altogether, so those rows also exercise a missing time.
Record account(const std::string& email, const std::string& name, const std::string& role, const std::string& approval,
               int active, const std::string& created = "") {
    Record user = {{"email", email}, {"display_name", name}, {"role", role}, {"approval_status", approval},
                   {"is_active", active}};
    if (!created.empty()) user["created_at"] = created;
    return user;
}

// `rows` holds indices into `users`, in display order. Keeping that order lets one comparison
// check both which rows were chosen and how they were sorted.
std::vector<std::string> emails_at(const std::vector<Record>& users, const std::vector<std::size_t>& rows) {
    std::vector<std::string> out;
    for (std::size_t i : rows) out.push_back(users[i]["email"]);
    return out;
}

}  // namespace

TEST(AccountLabels, MapBothWaysWithTheirDefaultsInEitherLanguage) {
    for (std::string language : {"en", "vi"}) {
        TextCatalog texts = account_texts(language);
        // The padding around the label proves that surrounding spaces are ignored when a role is
        // read back.
        for (auto role : ACCOUNT_ROLES)
            EXPECT_EQ(permission_role_from_label(texts, " " + permission_role_label(texts, role) + " "), role);
        for (auto status : APPROVAL_STATUSES)
            EXPECT_EQ(approval_status_from_label(texts, approval_status_label(texts, status)), status);
        EXPECT_TRUE(account_active_from_label(texts, account_active_label(texts, true)));
        EXPECT_FALSE(account_active_from_label(texts, account_active_label(texts, false)));
        // Text that matches no label falls back to the lowest standing: a standard user, pending,
        // inactive. A mistyped cell therefore cannot grant anything.
        EXPECT_EQ(permission_role_from_label(texts, "Owner"), "user");
        EXPECT_EQ(approval_status_from_label(texts, "Maybe"), "pending");
        EXPECT_FALSE(account_active_from_label(texts, "Perhaps"));
    }
    TextCatalog en = account_texts();
    // The other direction has the same defaults. A padded and capitalised status is still
    // recognised, so stored values need not be in exact form to get their label.
    EXPECT_EQ(permission_role_label(en, "boss"), "User");
    EXPECT_EQ(approval_status_label(en, ""), "Pending");
    EXPECT_EQ(approval_status_label(en, " Approved "), "Approved");
}

TEST(AccountRowTargets, FollowThePanelOwnRowAndApprovalRules) {
    // `current` is the stored state and `chosen` is what the row's controls hold. `manager` is the
    // role of the person editing, and `own` marks that person's own row.
    struct Case {
        const char* name;
        AccountState current;
        AccountState chosen;
        const char* manager;
        bool own;
        AccountState expected;
    };
    // A changed status decides the active flag: approved to rejected with active still ticked ends
    // inactive. With an unchanged status an administrator's tick counts, so rejected to rejected
    // with active ticked ends active. A moderator's tick does not count: on an approved account
    // the choice {approved, false} stays active, while the same choice by an administrator
    // deactivates it.
    const std::vector<Case> cases = {
        {"admin changes role", {"user", "approved", true}, {"moderate", "approved", true}, "admin", false,
         {"moderate", "approved", true}},
        {"moderator never sets a role", {"user", "approved", true}, {"admin", "approved", true}, "moderate", false,
         {"user", "approved", true}},
        {"approving a pending account activates it", {"user", "pending", false}, {"user", "approved", false},
         "moderate", false, {"user", "approved", true}},
        {"an approved account on the moderator's panel stays active", {"user", "approved", true},
         {"user", "approved", false}, "moderate", false, {"user", "approved", true}},
        {"rejecting deactivates", {"user", "approved", true}, {"user", "rejected", true}, "admin", false,
         {"user", "rejected", false}},
        {"setting pending deactivates", {"user", "approved", true}, {"user", "pending", true}, "admin", false,
         {"user", "pending", false}},
        {"a rejected account may be activated by an administrator", {"user", "rejected", false},
         {"user", "rejected", true}, "admin", false, {"user", "rejected", true}},
        {"an administrator deactivates an approved account", {"user", "approved", true}, {"user", "approved", false},
         "admin", false, {"user", "approved", false}},
        {"the own row never changes", {"admin", "approved", true}, {"user", "rejected", false}, "admin", true,
         {"admin", "approved", true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(account_row_targets(c.current, c.chosen, c.manager, c.own), c.expected) << c.name;
}

TEST(AccountState, ReadsMissingApprovalAsApprovedAndRefusesUnknownValues) {
    // There is no approval_status key here, which reads as approved, and the unknown role "Boss"
    // reads as user. Reading an account is lenient in this way, unlike account_state_from_record
    // below.
    AccountState state = account_state(Record{{"email", "a@x.com"}, {"role", "Boss"}, {"is_active", true}});
    EXPECT_EQ(state, (AccountState{"user", "approved", true}));
    EXPECT_FALSE(account_is_active(Record{{"is_active", 0}}));
    // A state written by account_state_record must be readable again. The strict reader gives an
    // empty result instead of a default, so an unknown role, an unknown status or a text in place
    // of the active flag is refused as a whole.
    EXPECT_TRUE(account_state_from_record(account_state_record(state)));
    EXPECT_FALSE(account_state_from_record(Record{{"role", "owner"}, {"approval_status", "approved"}, {"is_active", true}}));
    EXPECT_FALSE(account_state_from_record(Record{{"role", "user"}, {"approval_status", "maybe"}, {"is_active", true}}));
    EXPECT_FALSE(account_state_from_record(Record{{"role", "user"}, {"approval_status", "pending"}, {"is_active", "yes"}}));
}

TEST(ManageableAccounts, ModeratorsGetStandardUsersOnly) {
    // The last account has an empty role, which counts as a standard user and so stays within a
    // moderator's reach.
    std::vector<Record> users = {account("boss@x.com", "Boss", "admin", "approved", 1),
                                 account("mod@x.com", "Mod", "moderate", "approved", 1),
                                 account("u@x.com", "U", "user", "pending", 0),
                                 account("odd@x.com", "Odd", "", "approved", 1)};
    EXPECT_EQ(manageable_accounts(users, "admin").size(), 4u);
    auto moderated = manageable_accounts(users, "moderate");
    // Stops here on a wrong size, because the next lines index both elements.
    ASSERT_EQ(moderated.size(), 2u);
    EXPECT_EQ(moderated[0]["email"], "u@x.com");
    EXPECT_EQ(moderated[1]["email"], "odd@x.com");
    // A standard user manages nobody, so the list is empty rather than an error.
    EXPECT_TRUE(manageable_accounts(users, "user").empty());
}

TEST(AccountGrid, FiltersMatchLabelsAndDatesAndOnlyFiltersInForceCount) {
    TextCatalog texts = account_texts();
    // The third account is rejected but has "approved" in its e-mail, which separates a search
    // over all columns from a search of the status alone.
    std::vector<Record> users = {
        account("a@x.com", "Ann", "user", "approved", 1, "2024-03-05 10:00:00"),
        account("b@x.com", "Bob", "user", "pending", 0, "2024-04-01 09:00:00"),
        account("approved.fan@x.com", "Cy", "user", "rejected", 0, ""),
    };
    struct Case {
        const char* name;
        std::vector<ListFilter> filters;
        std::vector<std::string> expected;
    };
    // A filter holds a column key, a text, and a from and to date. Dates are read day first:
    // 1/4/2024 to 30/4/2024 keeps the row of 2024-04-01 and drops the one of 2024-03-05. Blank
    // text or missing dates leave a filter out of force, so it neither hides rows nor matches
    // nothing. Filters in force are combined with "and": role "user" fits all three rows, and
    // "pend" then leaves Bob alone.
    const std::vector<Case> cases = {
        {"yes in Active", {{"is_active", "yes", "", ""}}, {"a@x.com"}},
        {"approved in All also finds the e-mail", {{"__all__", "approved", "", ""}}, {"a@x.com", "approved.fan@x.com"}},
        {"create time range", {{"created_at", "", "1/4/2024", "30/4/2024"}}, {"b@x.com"}},
        {"create time without dates is not in force", {{"created_at", "", "", ""}},
         {"a@x.com", "approved.fan@x.com", "b@x.com"}},
        {"an empty extra row is ignored", {{"email", "b@", "", ""}, {"__all__", "  ", "", ""}}, {"b@x.com"}},
        {"every filter must match", {{"role", "user", "", ""}, {"approval_status", "pend", "", ""}}, {"b@x.com"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emails_at(users, account_rows(texts, users, c.filters, "email", "asc")), c.expected) << c.name;
}

TEST(AccountGrid, SortsStablyInBothOrdersWithUnreadableTimesFirst) {
    TextCatalog texts = account_texts();
    // All display names are equal and two times cannot be read, one missing and one garbage, so
    // ties arise in each sort below.
    std::vector<Record> users = {
        account("m1@x.com", "Same", "moderate", "approved", 1, "2024-03-05 10:00:00"),
        account("u1@x.com", "Same", "user", "approved", 1, ""),
        account("a1@x.com", "Same", "admin", "approved", 1, "2023-01-01 08:00:00"),
        account("u2@x.com", "Same", "user", "approved", 1, "garbage"),
    };
    // Roles sort by rank, not by the alphabet: descending gives admin, moderate, user. The two
    // users tie and keep their input order, u1 before u2.
    EXPECT_EQ(emails_at(users, account_rows(texts, users, {}, "role", "desc")),
              (std::vector<std::string>{"a1@x.com", "m1@x.com", "u1@x.com", "u2@x.com"}));
    // Unreadable times count as earlier than any real one, so they lead in ascending order.
    EXPECT_EQ(emails_at(users, account_rows(texts, users, {}, "created_at", "asc")),
              (std::vector<std::string>{"u1@x.com", "u2@x.com", "a1@x.com", "m1@x.com"}));
    // In descending order they come last, yet u1 still precedes u2. Reversing the ascending result
    // would swap them, so ties have to be kept in both directions.
    EXPECT_EQ(emails_at(users, account_rows(texts, users, {}, "created_at", "desc")),
              (std::vector<std::string>{"m1@x.com", "a1@x.com", "u1@x.com", "u2@x.com"}));
    // With all names equal, either order must return the rows exactly as they came in.
    for (const char* order : {"asc", "desc"})
        EXPECT_EQ(emails_at(users, account_rows(texts, users, {}, "display_name", order)),
                  (std::vector<std::string>{"m1@x.com", "u1@x.com", "a1@x.com", "u2@x.com"}))
            << order;
}

TEST(NewAccount, InputIsNormalisedCheckedAndBringsItsEmployee) {
    // The ID "ab 12" becomes AB012: the space goes, letters turn upper case and the number is
    // padded to three digits. The e-mail is trimmed and put in lower case.
    NewAccountInput typed{"ab 12", "  New.Person@X.com ", " ", "  Nguyen Van A ", "admin"};
    NewAccountInput clean = normalize_new_account_input(typed, "admin");
    EXPECT_EQ(clean.employee_id, "AB012");
    EXPECT_EQ(clean.email, "new.person@x.com");
    EXPECT_EQ(clean.role, "admin");
    // The creator's role limits the new account's role: the same typed "admin" holds for an
    // administrator and drops to user for a moderator.
    EXPECT_EQ(normalize_new_account_input(typed, "moderate").role, "user");
    EXPECT_FALSE(new_account_problem(clean));
    EXPECT_EQ(new_account_display_name(clean), "Nguyen Van A");

    struct Case {
        NewAccountInput input;
        std::optional<std::string> problem;
    };
    // Problems are text keys, and std::nullopt means the input is accepted. The e-mail cases cover
    // an inner space, a doubled @ and a domain without a dot.
    const std::vector<Case> cases = {
        {{"", "a@x.com", "", "", "user"}, "hr_employee_id_required"},
        {{"E1", "a x@x.com", "", "", "user"}, "login_invalid_email"},
        {{"E1", "a@@x.com", "", "", "user"}, "login_invalid_email"},
        {{"E1", "a@x", "", "", "user"}, "login_invalid_email"},
        {{"E1", "a@x.com", "", "", "user"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(new_account_problem(normalize_new_account_input(c.input, "admin")), c.problem) << c.input.email;

    // With no name typed, the display name falls back to the part of the e-mail before the @.
    NewAccountInput bare = normalize_new_account_input({"e 7", "solo@x.com", "", "", ""}, "admin");
    EXPECT_EQ(new_account_display_name(bare), "solo");
    // The employee record is derived from the normalised input, with the address under both
    // user_email and email. The shift and the active flag are defaults that nobody typed.
    Record employee = new_account_employee(clean, "2026-12-15 10:00:00");
    EXPECT_EQ(employee["employee_id"], "AB012");
    EXPECT_EQ(employee["user_email"], "new.person@x.com");
    EXPECT_EQ(employee["email"], "new.person@x.com");
    EXPECT_EQ(employee["full_name"], "Nguyen Van A");
    EXPECT_EQ(employee["display_name"], "Nguyen Van A");
    EXPECT_EQ(employee["shift_name"], "Office");
    EXPECT_EQ(employee["is_active"], true);
    EXPECT_EQ(employee["created_at"], "2026-12-15 10:00:00");
}
