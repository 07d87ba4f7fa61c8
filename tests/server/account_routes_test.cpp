/*
 * Runs the account and permission routes over HTTP against a real store and checks both the reply
 * and what the database holds afterwards. A test makes accounts in the store, signs in to get
 * session tokens, posts JSON bodies built by the small helpers, then reads the rows back through
 * the store and not through the API. Edits carry the value the editor showed (base) beside the
 * wanted one, and much of the checking is about what happens when that base no longer matches.
 * Refusals are checked by comparing a snapshot of accounts, employees and permissions taken before
 * the call with one taken after it. Accounts have to exist before their sign-in, and a snapshot
 * belongs directly before the call it guards.
 */
#include "server_fixture.h"

#include "core/permissions.h"
#include "store/accounts.h"
#include "domain/hr/records.h"
#include "store/hr.h"
#include "store/permissions_store.h"
#include "store/samples.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// Parsing runs with exceptions off, so a body that is not JSON gives a discarded value and not a
// throw. The result is dereferenced unchecked: a request that got no response must be caught
// before this is called.
Json reply_of(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

// The device id is derived from the e-mail, so two accounts sign in from different devices while
// repeated sign-ins of one account come from the same one.
Json sign_in_body(const std::string& email, const std::string& password) {
    return Json{{"email", email}, {"password", password}, {"device_id", "dev-" + email}, {"device_name", "PC"},
                {"client_type", "desktop"}, {"force_takeover", true}};
}

// One edited field of a grid row: base is what the grid showed, value is what the user wants.
// cell("role", "user", "moderate") asks for moderate on the understanding that the row still says
// user. The label equals the field name, which lets a test look for that name in a conflict's
// message.
Json cell(const std::string& field, const Json& base, const Json& value) {
    return Json{{"field", field}, {"base", base}, {"value", value}, {"label", field}};
}

// Cells passed together travel in one request, so a test can check that they are stored or refused
// as one change.
Json row_change(const std::string& email, std::initializer_list<Json> cells) {
    return Json{{"email", email}, {"changes", Json(cells)}};
}

// The same base and value pair as a grid cell, but addressed by a switch key and limited to
// booleans. The label repeats the key so that conflict replies can be matched against it.
Json switch_change(const std::string& key, bool base, bool value) {
    return Json{{"key", key}, {"base", base}, {"value", value}, {"label", key}};
}

}  // namespace

class AccountRoutes : public ServerTest {
protected:
    // Uses EXPECT because a GoogleTest ASSERT cannot return from a function with a result. After a
    // refused sign-in a JSON object without a token yields an empty string, and the test goes on
    // to fail at the first call that needs the session.
    std::string sign_in(const std::string& email, const std::string& password = "secret-pass") {
        auto res = post("/api/auth/login", sign_in_body(email, password));
        EXPECT_EQ(res->status, 200) << res->body;
        return reply_of(res).value("session_token", "");
    }
    // Reads the row from the database, so a check does not depend on what a reply claims. A
    // missing account gives an empty record: the field checks then fail instead of dereferencing
    // nothing.
    Record stored(const std::string& email) {
        auto user = store::get_user_by_email(db_path_, email);
        return user ? *user : Record();
    }
    // Works out the rights in force from the stored settings and the stored role. The role is read
    // anew on each call, so after a role change the result rests on the new role's defaults
    // without the caller passing it.
    Json switches_of(const std::string& email) {
        Record user = stored(email);
        return get_effective_permission_map(store::load_permission_settings_from_db(db_path_),
                                            record_text(user, "role"), email);
    }
    // The state of every account and employee and the permission document.
    Json everything() {
        Json users = Json::array();
        for (auto& user : store::list_users(db_path_)) {
            // The timestamp is left out, so a write that only moved it does not count as a change
            // when two snapshots are compared.
            user.erase("updated_at");
            users.push_back(user);
        }
        // Employees are part of the snapshot because creating an account also writes an employee;
        // a refusal that left one behind would otherwise go unseen.
        Json employees = Json::array();
        for (auto& employee : store::list_hr_employees(db_path_, hr::hr_record_rules())) employees.push_back(employee);
        return Json{{"users", users},
                    {"employees", employees},
                    {"permissions", store::load_permission_settings_from_db(db_path_)}};
    }
    // The switches the account's stored override holds ("module.<key>" and
    // action keys), null when it has none.
    Json held_of(const std::string& email) {
        // Reads the table itself, since the effective map cannot tell a held switch from one that
        // merely follows the role's defaults.
        return store::with_transaction(db_path_, store::Access::Read, [&](store::Connection& conn) {
            auto row = conn.execute("SELECT modules_json, actions_json FROM permission_user_overrides WHERE email = ?",
                                    {email})
                           .fetchone();
            // Null means no row at all, which is distinct from an empty object for a row that
            // holds no switch. Tests rely on the difference to tell a dropped override from an
            // emptied one.
            if (!row) return Json();
            Json held = Json::object();
            const Json modules = Json::parse(row->text("modules_json")), actions = Json::parse(row->text("actions_json"));
            // Modules are stored without a prefix, so {"hr": false} comes back as "module.hr":
            // false. Action keys are stored in full and are copied as they are.
            for (const auto& [key, value] : modules.items()) held["module." + key] = value;
            for (const auto& [key, value] : actions.items()) held[key] = value;
            return held;
        });
    }
    // Stores exactly these switches as the account's override (none for null).
    void put_override(const std::string& email, const std::string& role, const Json& held) {
        // Delete and insert share one transaction and the old row goes first, so switches of an
        // earlier override cannot survive into the new one.
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            conn.execute("DELETE FROM permission_user_overrides WHERE email = ?", {email});
            // Null stops after the delete, which leaves the account without an override. An empty
            // object goes on and stores a row that holds nothing.
            if (held.is_null()) return;
            Json modules = Json::object(), actions = Json::object();
            for (const auto& [key, value] : held.items()) {
                // The inverse of held_of: "module." is seven characters long, so "module.hr" is
                // stored under modules as "hr". A key without that prefix goes to actions
                // unchanged.
                if (key.rfind("module.", 0) == 0) modules[key.substr(7)] = value;
                else actions[key] = value;
            }
            conn.execute("INSERT INTO permission_user_overrides (email, role_hint, modules_json, actions_json) "
                         "VALUES (?, ?, ?, ?)",
                         {email, role, modules.dump(), actions.dump()});
        });
    }
    // The display name is left empty on purpose and the full name is built from the employee id,
    // so "ab 12" gives "Full ab 12". The creation test expects that text to turn up as the display
    // name.
    Json create_body(const std::string& request_id, const std::string& email, const std::string& employee_id,
                     const std::string& role) {
        return Json{{"request_id", request_id}, {"email", email}, {"employee_id", employee_id},
                    {"display_name", ""}, {"full_name", "Full " + employee_id}, {"role", role}};
    }
};

// Three sessions, one per role, ask for the same list. What differs is only the token, so the
// differing answers come from the caller's role.
TEST_P(AccountRoutes, TheListHoldsOnlyTheAccountsTheCallerManages) {
    std::string admin = seed_session("boss@x.com", "admin");
    std::string moderator = seed_session("mod@x.com", "moderate");
    std::string user = seed_session("worker@x.com", "user");
    // Collects the e-mails into a set, so the checks do not depend on the order in which the route
    // lists the accounts.
    auto emails = [&](const std::string& token) {
        std::set<std::string> out;
        Json reply = reply_of(client().Get("/api/users", auth(token)));
        for (const auto& item : reply["items"]) out.insert(item["email"]);
        return out;
    };
    EXPECT_EQ(emails(admin), (std::set<std::string>{"boss@x.com", "mod@x.com", "worker@x.com"}));
    // The moderator's list leaves out the administrator and also the moderator's own account,
    // whereas the administrator's list includes the administrator.
    EXPECT_EQ(emails(moderator), (std::set<std::string>{"worker@x.com"}));
    EXPECT_EQ(client().Get("/api/users", auth(user))->status, 403);
}

TEST_P(AccountRoutes, ARowChangeStoresItsFieldsTogetherWithTheRowRules) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    // Registered through the store and not with make_account, because this account has to start
    // out pending: the first change below sends pending as its base.
    store::register_user(db_path_, "new@x.com", "secret-pass", "New", "user");
    make_account("worker@x.com", "user");
    std::string admin = sign_in("boss@x.com");
    std::string moderator = sign_in("mod@x.com");

    // A moderator approving a pending account makes it approved and active.
    auto approved = post("/api/users/update", row_change("new@x.com", {cell("approval_status", "pending", "approved")}),
                         moderator);
    ASSERT_EQ(approved->status, 200) << approved->body;
    EXPECT_EQ(record_text(stored("new@x.com"), "approval_status"), "approved");
    // The request named only approval_status. That is_active and approved_by changed as well is
    // the row rule under test.
    EXPECT_EQ(stored("new@x.com")["is_active"], 1);
    EXPECT_EQ(record_text(stored("new@x.com"), "approved_by"), "mod@x.com");
    // On the moderator's panel an approved account stays active.
    EXPECT_EQ(post("/api/users/update", row_change("new@x.com", {cell("is_active", true, false)}), moderator)->status,
              200);
    // The deactivation was answered with 200, yet the row is still active. The status alone would
    // not show this, so the stored value is read.
    EXPECT_EQ(stored("new@x.com")["is_active"], 1);

    // An administrator rejecting an active account leaves it rejected and inactive;
    // activating it afterwards keeps it rejected.
    EXPECT_EQ(post("/api/users/update", row_change("worker@x.com", {cell("approval_status", "approved", "rejected")}),
                   admin)->status,
              200);
    EXPECT_EQ(record_text(stored("worker@x.com"), "approval_status"), "rejected");
    EXPECT_EQ(stored("worker@x.com")["is_active"], 0);
    // The base is false because the rejection just before switched the account off. Sending true
    // here would describe a row that is no longer stored.
    EXPECT_EQ(post("/api/users/update", row_change("worker@x.com", {cell("is_active", false, true)}), admin)->status, 200);
    EXPECT_EQ(stored("worker@x.com")["is_active"], 1);
    EXPECT_EQ(record_text(stored("worker@x.com"), "approval_status"), "rejected");

    // A role and an approval in one call.
    auto both = post("/api/users/update",
                     row_change("new@x.com", {cell("role", "user", "moderate"), cell("approval_status", "approved", "pending")}),
                     admin);
    ASSERT_EQ(both->status, 200) << both->body;
    EXPECT_EQ(reply_of(both)["user"]["role"], "moderate");
    EXPECT_EQ(reply_of(both)["user"]["approval_status"], "pending");
    // Neither cell of the request touched is_active, but going back to pending switches the
    // account off, the counterpart of approval switching it on.
    EXPECT_EQ(reply_of(both)["user"]["is_active"], 0);
}

// The reply is the row as the change left it; an account that stops signing
// in loses its session, one that keeps signing in keeps it.
TEST_P(AccountRoutes, ARowChangeAnswersWithTheStoredRowAndEndsTheSessionsItMust) {
    // The cases below share one database and build on each other: the worker is made a moderator,
    // then deactivated, then activated. Reordering them would break the bases they send.
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    store::register_user(db_path_, "new@x.com", "secret-pass", "New", "user");
    std::string admin = sign_in("boss@x.com");
    std::string worker = sign_in("worker@x.com");
    // The stored row without its password hash is what the reply should equal. Comparing whole
    // records also catches a reply built before the change, or one that lost a field.
    auto as_stored = [&](const std::string& email) {
        Record user = stored(email);
        user.erase("password_hash");
        return user;
    };
    struct Case {
        const char* name;
        std::string email;
        Json cells;
        // Whether the worker's token, taken before the loop, should still work after this case.
        // Activating again expects false, because the session ended by the deactivation does not
        // come back with the account.
        bool worker_signed_in;
    } cases[] = {
        {"approving a pending account", "new@x.com", Json::array({cell("approval_status", "pending", "approved")}), true},
        {"a role among standard ones", "worker@x.com", Json::array({cell("role", "user", "moderate")}), true},
        {"deactivating", "worker@x.com", Json::array({cell("is_active", true, false)}), false},
        {"activating again", "worker@x.com", Json::array({cell("is_active", false, true)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post("/api/users/update", Json{{"email", c.email}, {"changes", c.cells}}, admin);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(reply_of(res)["user"], as_stored(c.email));
        // Only a 401 counts as signed out. Both sides are booleans, so a session that wrongly
        // survives fails the check just as one that wrongly ends does.
        EXPECT_EQ(client().Get("/api/permissions", auth(worker))->status == 401, !c.worker_signed_in);
    }
    // Checked after the loop because the later cases touch only the worker, so the approval made
    // in the first case has to be still there.
    EXPECT_EQ(record_text(stored("new@x.com"), "approved_by"), "boss@x.com");
    EXPECT_FALSE(record_text(stored("new@x.com"), "approved_at").empty());
}

TEST_P(AccountRoutes, TwoManagersChangingOneRowKeepBothChangesOrNameTheConflict) {
    make_account("ann@x.com", "admin");
    make_account("bob@x.com", "admin");
    make_account("worker@x.com", "user");
    std::string ann = sign_in("ann@x.com");
    std::string bob = sign_in("bob@x.com");
    // Both grids showed user, approved, active.
    EXPECT_EQ(post("/api/users/update", row_change("worker@x.com", {cell("is_active", true, false)}), ann)->status, 200);
    // Bob's grid is out of date, since Ann has switched the account off, but his base for the role
    // still matches the store. Bases are compared field by field, so an unrelated change does not
    // block him.
    EXPECT_EQ(post("/api/users/update", row_change("worker@x.com", {cell("role", "user", "moderate")}), bob)->status, 200);
    EXPECT_EQ(record_text(stored("worker@x.com"), "role"), "moderate");
    EXPECT_EQ(stored("worker@x.com")["is_active"], 0);

    // Bob's grid still shows the role user; Ann made it moderate meanwhile.
    EXPECT_EQ(post("/api/users/update", row_change("worker@x.com", {cell("role", "moderate", "admin")}), ann)->status, 200);
    // Taken after Ann's change, so it contains her admin role. The comparison at the end shows
    // that Bob's refused call did not undo it.
    Json before = everything();
    // Bob sends moderate as the base, the value he stored himself, while the row now says admin.
    // His wanted value, user, equals neither, so the server cannot treat the change as already
    // done and must answer with a conflict.
    auto stale = post("/api/users/update", row_change("worker@x.com", {cell("role", "moderate", "user")}), bob);
    ASSERT_EQ(stale->status, 409) << stale->body;
    Json reply = reply_of(stale);
    ASSERT_EQ(reply["conflicts"].size(), 1u);
    // The path is an array even for a single field. Beside it the conflict carries the stored
    // value and the base Bob sent, and item holds the current row, so an editor can refresh
    // without asking again.
    EXPECT_EQ(reply["conflicts"][0]["path"], Json::array({"role"}));
    EXPECT_EQ(reply["conflicts"][0]["stored"], "admin");
    EXPECT_EQ(reply["conflicts"][0]["base"], "moderate");
    EXPECT_EQ(reply["item"]["role"], "admin");
    EXPECT_NE(reply["detail"].get<std::string>().find("role"), std::string::npos);
    EXPECT_EQ(everything(), before);
}

TEST_P(AccountRoutes, RefusedChangesStoreNothing) {
    make_account("boss@x.com", "admin");
    make_account("other@x.com", "admin");
    make_account("mod@x.com", "moderate");
    make_account("mod2@x.com", "moderate");
    make_account("worker@x.com", "user");
    // An employee tied to an e-mail that has no account. It is needed for the case where the
    // e-mail is free among the accounts but already taken among the employees.
    store::create_hr_employee(db_path_, hr::hr_record_rules(), Json{{"employee_id", "E001"}, {"user_email", "linked@x.com"}, {"full_name", "L"}});
    std::string admin = sign_in("boss@x.com");
    std::string moderator = sign_in("mod@x.com");
    std::string user = sign_in("worker@x.com");
    // One refused request: who sends what to which path, and the status expected. The name labels
    // the failure message.
    struct Case {
        const char* name;
        std::string path;
        Json body;
        std::string token;
        int status;
    };
    // Bases match the accounts as made above, so a 403 is about rights and not about a stale
    // value. Because nothing may be stored, the cases all start from the same state. The employee
    // id "e 1" is taken because ids are normalized before the comparison: it becomes E001, the
    // employee made above.
    const std::vector<Case> cases = {
        {"moderator sets a role", "/api/users/update", row_change("worker@x.com", {cell("role", "user", "moderate")}),
         moderator, 403},
        {"moderator sets a role the old way", "/api/users/role", {{"email", "worker@x.com"}, {"role", "moderate"}},
         moderator, 403},
        {"moderator touches a moderator", "/api/users/update",
         row_change("mod2@x.com", {cell("is_active", true, false)}), moderator, 403},
        {"moderator resets a moderator", "/api/users/password", {{"email", "mod2@x.com"}}, moderator, 403},
        {"administrator demotes themselves", "/api/users/update",
         row_change("boss@x.com", {cell("role", "admin", "user")}), admin, 403},
        {"administrator rejects themselves", "/api/users/approval",
         {{"email", "boss@x.com"}, {"approval_status", "rejected"}, {"approved_by", "boss@x.com"}}, admin, 403},
        {"administrator deactivates themselves", "/api/users/active", {{"email", "boss@x.com"}, {"is_active", false}},
         admin, 403},
        {"administrator demotes themselves the old way", "/api/users/role", {{"email", "boss@x.com"}, {"role", "user"}},
         admin, 403},
        {"a plain user changes a row", "/api/users/update", row_change("worker@x.com", {cell("is_active", true, false)}),
         user, 403},
        {"a plain user creates an account", "/api/users/create", create_body("req-plain-user-0001", "n@x.com", "E9", "user"),
         user, 403},
        {"an unknown field", "/api/users/update", row_change("worker@x.com", {cell("password_hash", "", "x")}), admin, 400},
        {"an unknown role", "/api/users/update", row_change("worker@x.com", {cell("role", "user", "owner")}), admin, 400},
        {"a taken e-mail", "/api/users/create", create_body("req-taken-email-0001", "worker@x.com", "E7", "user"), admin,
         409},
        {"a taken employee id", "/api/users/create", create_body("req-taken-code-00001", "n@x.com", "e 1", "user"), admin,
         409},
        {"an employee linked to the e-mail", "/api/users/create",
         create_body("req-taken-link-00001", "linked@x.com", "E5", "user"), admin, 409},
        {"no request id", "/api/users/create", create_body("", "n@x.com", "E6", "user"), admin, 400},
        {"moderator changes a moderator's switches", "/api/permissions/account",
         {{"email", "mod2@x.com"}, {"switches", {switch_change("action.bom.new", true, false)}}}, moderator, 403},
        {"moderator sets a role in the editor", "/api/permissions/account",
         {{"email", "worker@x.com"}, {"role", {{"base", "user"}, {"value", "moderate"}}}}, moderator, 403},
        {"administrator changes their own role in the editor", "/api/permissions/account",
         {{"email", "boss@x.com"}, {"role", {{"base", "admin"}, {"value", "user"}}}}, admin, 403},
        {"an unknown switch", "/api/permissions/account",
         {{"email", "worker@x.com"}, {"switches", {switch_change("action.nothing", false, true)}}}, admin, 400},
    };
    for (const auto& c : cases) {
        // A snapshot per case and not one for the whole loop, so a case that does store something
        // fails alone and does not make the following ones fail too.
        Json before = everything();
        auto res = post(c.path, c.body, c.token);
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        EXPECT_EQ(everything(), before) << c.name;
    }
    // These two repeat refused creations to check the wording shown to the user. They carry
    // request ids of their own, which makes them new requests and not retries of the ones in the
    // table.
    auto taken = post("/api/users/create", create_body("req-taken-email-0002", "worker@x.com", "E7", "user"), admin);
    EXPECT_EQ(reply_of(taken)["detail"], "This email already has an account.");
    // This time the id is given in its stored form, E001, where the table used "e 1". Both have to
    // run into the same employee.
    auto code = post("/api/users/create", create_body("req-taken-code-00002", "n@x.com", "E001", "user"), admin);
    EXPECT_EQ(reply_of(code)["detail"], "This Employee ID already exists.");
}

TEST_P(AccountRoutes, ANewAccountComesWithItsEmployeeAndARandomPasswordOnce) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    std::string admin = sign_in("boss@x.com");
    std::string moderator = sign_in("mod@x.com");

    // The e-mail has outer spaces and capitals and the employee id is loosely written, so the
    // checks below show the normalizing: the e-mail is trimmed and put in lower case, and "ab 12"
    // becomes "AB012".
    auto created = post("/api/users/create", create_body("req-new-moderator-01", " New.Mod@X.com ", "ab 12", "moderate"), admin);
    ASSERT_EQ(created->status, 200) << created->body;
    Json reply = reply_of(created);
    EXPECT_EQ(reply["user"]["email"], "new.mod@x.com");
    EXPECT_EQ(reply["user"]["role"], "moderate");
    // The request left the display name empty, so it is filled from the full name.
    EXPECT_EQ(reply["user"]["display_name"], "Full ab 12");
    EXPECT_EQ(reply["user"]["approved_by"], "boss@x.com");
    EXPECT_FALSE(reply["user"].contains("password_hash"));
    EXPECT_EQ(reply["employee"]["employee_id"], "AB012");
    EXPECT_EQ(reply["employee"]["user_email"], "new.mod@x.com");
    // This reply is the only place the password can be read from; the retry below no longer
    // carries it. The test has to keep it for the later sign-ins.
    std::string password = reply["password"];
    EXPECT_GE(password.size(), 16u);
    // The password is kept only as its hash.
    EXPECT_EQ(stored("new.mod@x.com").dump().find(password), std::string::npos);
    // The returned token is not needed. The call is made for the check inside it, which proves
    // that the password handed out really opens the account.
    sign_in("new.mod@x.com", password);

    // A retry of the same request creates nothing twice and sets no new password.
    auto retry = post("/api/users/create", create_body("req-new-moderator-01", "new.mod@x.com", "ab 12", "moderate"), admin);
    ASSERT_EQ(retry->status, 200) << retry->body;
    EXPECT_FALSE(reply_of(retry).contains("password"));
    EXPECT_EQ(reply_of(retry)["user"]["email"], "new.mod@x.com");
    EXPECT_EQ(store::list_hr_employees(db_path_, hr::hr_record_rules()).size(), 1u);
    // The first password still works, so the retry did not quietly replace it with one that nobody
    // was told.
    sign_in("new.mod@x.com", password);

    // A moderator creates standard users only, whatever role is asked.
    auto by_moderator = post("/api/users/create", create_body("req-by-moderator-001", "u@x.com", "U1", "admin"), moderator);
    ASSERT_EQ(by_moderator->status, 200) << by_moderator->body;
    EXPECT_EQ(reply_of(by_moderator)["user"]["role"], "user");
}

TEST_P(AccountRoutes, AResetGivesARandomPasswordAndADeleteUnlinksTheEmployee) {
    make_account("boss@x.com", "admin");
    std::string admin = sign_in("boss@x.com");
    auto created = post("/api/users/create", create_body("req-reset-delete-001", "u@x.com", "U1", "user"), admin);
    ASSERT_EQ(created->status, 200) << created->body;
    std::string first = reply_of(created)["password"];
    // Gives the account an override, so that the delete at the end has one to remove. Without it
    // the last check of this test would pass on an empty table.
    EXPECT_EQ(post("/api/permissions/account",
                   {{"email", "u@x.com"}, {"switches", {switch_change("action.bom.delete", false, true)}}}, admin)
                  ->status,
              200);

    // No password is sent, which asks the server to make one up. The old one must stop working:
    // the sign-in with it below expects 401.
    auto reset = post("/api/users/password", {{"email", "u@x.com"}}, admin);
    ASSERT_EQ(reset->status, 200) << reset->body;
    std::string fresh = reply_of(reset)["password"];
    EXPECT_GE(fresh.size(), 16u);
    EXPECT_EQ(post("/api/auth/login", sign_in_body("u@x.com", first))->status, 401);
    sign_in("u@x.com", fresh);

    auto deleted = post("/api/users/delete", {{"emails", {"u@x.com"}}}, admin);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    EXPECT_FALSE(store::get_user_by_email(db_path_, "u@x.com"));
    auto employees = store::list_hr_employees(db_path_, hr::hr_record_rules());
    // Deleting the account keeps the person: the employee made with it stays, under the normalized
    // id U001, and only its link to the e-mail is emptied.
    ASSERT_EQ(employees.size(), 1u);
    EXPECT_EQ(employees[0]["employee_id"], "U001");
    EXPECT_EQ(employees[0]["user_email"], "");
    // An override left behind would apply again to a later account with the same e-mail, so it has
    // to go together with the account.
    EXPECT_TRUE(store::load_permission_settings_from_db(db_path_)["user_overrides"].empty());
}

// A password given by someone else (a new account, a reset) is its owner's to
// replace at the next sign-in: until then the session reaches nothing else.
TEST_P(AccountRoutes, AGivenPasswordMustBeReplacedBeforeAnythingElse) {
    make_account("boss@x.com", "admin");
    make_account("other@x.com", "user");
    std::string admin = sign_in("boss@x.com");
    auto created = post("/api/users/create", create_body("req-must-change-0001", "new@x.com", "N1", "moderate"), admin);
    ASSERT_EQ(created->status, 200) << created->body;
    EXPECT_EQ(reply_of(created)["user"]["must_change_password"], 1);
    std::string given = reply_of(created)["password"];

    // Posts the sign-in itself instead of using the helper, because the flags in the reply are
    // checked and the helper returns only the token.
    auto login = post("/api/auth/login", sign_in_body("new@x.com", given));
    ASSERT_EQ(login->status, 200) << login->body;
    EXPECT_EQ(reply_of(login)["must_change_password"], true);
    EXPECT_EQ(reply_of(login)["user"]["must_change_password"], 1);
    std::string token = reply_of(login)["session_token"];

    // The requests are kept as functions and sent later in the loop, so reads and writes fit in
    // one table. They capture the token by reference and must therefore run while it is in scope.
    struct Refused {
        const char* name;
        std::function<httplib::Result()> call;
    };
    const std::vector<Refused> refused = {
        {"a list", [&] { return client().Get("/api/tech-pack/records", auth(token)); }},
        {"the accounts", [&] { return client().Get("/api/users", auth(token)); }},
        {"a setting", [&] { return post("/api/app-setting", {{"key", "ui_theme"}, {"value", "dark"}}, token); }},
        {"another's password", [&] { return post("/api/users/password", {{"email", "other@x.com"}}, token); }},
        {"a record", [&] { return post("/api/samples/record", {{"item", {{"style_code", "AB1"}}}}, token); }},
    };
    for (const auto& c : refused) {
        auto res = c.call();
        // An httplib result may hold no response. The check comes before the first dereference,
        // and ASSERT ends the test there.
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 403) << c.name << ": " << res->body;
        EXPECT_EQ(reply_of(res)["detail"], "Please choose a new password first.") << c.name;
    }
    // The status alone does not prove that nothing ran. No sample was stored, and the other
    // account does not carry the flag that a reset would have set.
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    EXPECT_NE(stored("other@x.com")["must_change_password"], 1);
    // The account itself still reads.
    auto own = client().Get("/api/user?email=new%40x.com", auth(token));
    ASSERT_EQ(own->status, 200) << own->body;

    // Its own new password opens the same session to the rest.
    auto chosen = post("/api/users/password", {{"email", "new@x.com"}, {"password", "my-own-pass-1"}}, token);
    ASSERT_EQ(chosen->status, 200) << chosen->body;
    EXPECT_EQ(reply_of(chosen)["user"]["must_change_password"], 0);
    // The same token that was refused above now gets through, without a new sign-in. The
    // restriction follows the account's current state and is not fixed into the session.
    EXPECT_EQ(client().Get("/api/tech-pack/records", auth(token))->status, 200);
    auto again = post("/api/auth/login", sign_in_body("new@x.com", "my-own-pass-1"));
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(reply_of(again)["must_change_password"], false);

    // A reset by the administrator gives a password to replace again.
    auto reset = post("/api/users/password", {{"email", "new@x.com"}}, admin);
    ASSERT_EQ(reset->status, 200) << reset->body;
    EXPECT_EQ(reply_of(reset)["user"]["must_change_password"], 1);
    // A new sign-in with the generated password is needed, and its session is locked again
    // although the user had chosen a password before.
    auto after_reset = post("/api/auth/login", sign_in_body("new@x.com", reply_of(reset)["password"].get<std::string>()));
    ASSERT_EQ(after_reset->status, 200) << after_reset->body;
    EXPECT_EQ(reply_of(after_reset)["must_change_password"], true);
    std::string reset_token = reply_of(after_reset)["session_token"];
    EXPECT_EQ(client().Get("/api/tech-pack/records", auth(reset_token))->status, 403);
    // The administrator changing their own password is not asked again.
    ASSERT_EQ(post("/api/users/password", {{"email", "boss@x.com"}, {"password", "boss-new-pass"}}, admin)->status, 200);
    // The flag depends on who set the password: an administrator who changes their own is treated
    // as its owner.
    EXPECT_EQ(stored("boss@x.com")["must_change_password"], 0);
    EXPECT_EQ(client().Get("/api/users", auth(admin))->status, 200);
}

TEST_P(AccountRoutes, TheEditorSavesOnlyTheChangedSwitchesOfOneAccount) {
    make_account("ann@x.com", "admin");
    make_account("bob@x.com", "admin");
    make_account("worker@x.com", "user");
    std::string ann = sign_in("ann@x.com");
    std::string bob = sign_in("bob@x.com");
    // The map in force before anything is changed. The two checks below pin down the bases sent
    // later; if the user defaults changed, the test would stop here and not fail further down with
    // a confusing conflict.
    Json shown = switches_of("worker@x.com");
    ASSERT_FALSE(shown["action.bom.delete"].get<bool>());
    ASSERT_TRUE(shown["action.bom.new"].get<bool>());

    // Two administrators, two different switches of one account: both stay.
    auto first = post("/api/permissions/account",
                      {{"email", "worker@x.com"}, {"switches", {switch_change("action.bom.delete", false, true)}}}, ann);
    ASSERT_EQ(first->status, 200) << first->body;
    // Bob does not mention the switch Ann has just set. His base for the other one is still right,
    // so his save must go through and leave hers in place.
    auto second = post("/api/permissions/account",
                       {{"email", "worker@x.com"}, {"switches", {switch_change("action.bom.new", true, false)}}}, bob);
    ASSERT_EQ(second->status, 200) << second->body;
    Json now = switches_of("worker@x.com");
    EXPECT_TRUE(now["action.bom.delete"].get<bool>());
    EXPECT_FALSE(now["action.bom.new"].get<bool>());
    // The reply carries the whole map in force, Ann's switch included, so Bob's editor learns of
    // her change from his own save.
    EXPECT_EQ(reply_of(second)["switches"], now);

    // The same switch: the one whose editor showed the older value gets the conflict, and nothing is stored.
    EXPECT_EQ(post("/api/permissions/account",
                   {{"email", "worker@x.com"}, {"switches", {switch_change("module.hr", true, false)}}}, ann)
                  ->status,
              200);
    Json before = everything();
    // One call with a good switch and a stale one. Only module.hr is named as a conflict, but
    // action.qa.edit must not be stored either: a save is taken whole or not at all, which the
    // snapshot comparison below proves.
    auto clash = post("/api/permissions/account",
                      {{"email", "worker@x.com"}, {"switches", {switch_change("action.qa.edit", true, false),
                                                                 switch_change("module.hr", true, false)}}},
                      bob);
    ASSERT_EQ(clash->status, 409) << clash->body;
    Json reply = reply_of(clash);
    ASSERT_EQ(reply["conflicts"].size(), 1u);
    EXPECT_EQ(reply["conflicts"][0]["label"], "module.hr");
    EXPECT_EQ(reply["conflicts"][0]["stored"], false);
    EXPECT_NE(reply["detail"].get<std::string>().find("module.hr"), std::string::npos);
    EXPECT_EQ(everything(), before);

    // Back to the role's defaults, from the override as stored.
    auto reset = post("/api/permissions/account",
                      {{"email", "worker@x.com"}, {"use_role_defaults", true}, {"override_base", held_of("worker@x.com")}},
                      ann);
    ASSERT_EQ(reset->status, 200) << reset->body;
    EXPECT_FALSE(reply_of(reset)["has_override"].get<bool>());
    EXPECT_EQ(switches_of("worker@x.com"), get_role_default_map(store::load_permission_settings_from_db(db_path_), "user"));
}

TEST_P(AccountRoutes, AnOverrideHoldsOnlyWhatDiffersAndAWholeStoredOneIsReadAndRewrittenSo) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    // The stored user defaults differ from the built-in ones in two switches.
    Json settings = store::load_permission_settings_from_db(db_path_);
    // These two values are the opposite of what the built-in user block holds. The difference
    // shows whether a right came from the override, from the stored defaults or from the built-in
    // ones.
    settings["role_defaults"]["user"]["modules"]["qa"] = false;
    settings["role_defaults"]["user"]["actions"]["action.samples.delete"] = true;
    store::save_permission_settings_to_db(db_path_, settings);
    // An override stored whole, as older versions wrote it: the built-in user
    // block with BOM delete on.
    Json whole = default_role_block("user");
    whole["actions"]["action.bom.delete"] = true;
    // Written straight into the table, because a save through the route would store only the
    // differences, and the test needs the full block to be there.
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        conn.execute("INSERT INTO permission_user_overrides (email, role_hint, modules_json, actions_json) "
                     "VALUES (?, ?, ?, ?)",
                     {"worker@x.com", "user", whole["modules"].dump(), whole["actions"].dump()});
    });
    // Flattens the block into the form the rights are compared in: modules get the "module."
    // prefix, action keys stay as they are.
    Json expected = Json::object();
    for (const auto& [key, value] : whole["modules"].items()) expected["module." + key] = value;
    for (const auto& [key, value] : whole["actions"].items()) expected[key] = value;
    // The worker's rights as a client would find them: a new sign-in, the permission document sent
    // to that account, and the map worked out from that document.
    auto own_rights = [&] {
        std::string token = sign_in("worker@x.com");
        Json reply = reply_of(client().Get("/api/permissions", auth(token)));
        return get_account_permissions(reply["permissions"], "user", "worker@x.com");
    };
    // The raw row with modules and actions apart, or null when there is none. It shows exactly
    // what is held, which the effective map hides.
    auto stored_row = [&] {
        return store::with_transaction(db_path_, store::Access::Read, [](store::Connection& conn) {
            auto row = conn.execute("SELECT role_hint, modules_json, actions_json FROM permission_user_overrides "
                                    "WHERE email = ?",
                                    {"worker@x.com"})
                           .fetchone();
            if (!row) return Json();
            return Json{{"role_hint", row->text("role_hint")},
                        {"modules", Json::parse(row->text("modules_json"))},
                        {"actions", Json::parse(row->text("actions_json"))}};
        });
    };
    // Read right: every switch as stored, whatever the stored defaults say.
    EXPECT_EQ(own_rights(), expected);
    // The stored default for qa is false by now, so true can only come from the override: a held
    // switch wins over the default.
    EXPECT_TRUE(own_rights()["module.qa"].get<bool>());

    // The next save writes it back holding only the switches that differ from the role's defaults.
    std::string boss = sign_in("boss@x.com");
    auto saved = post("/api/permissions/account",
                      {{"email", "worker@x.com"}, {"switches", {switch_change("module.hr", true, false)}}}, boss);
    ASSERT_EQ(saved->status, 200) << saved->body;
    // Only the switch that was sent may change. The rest of the map has to be the same as before
    // the save, even though the row behind it is rewritten.
    expected["module.hr"] = false;
    EXPECT_EQ(reply_of(saved)["switches"], expected);
    EXPECT_TRUE(reply_of(saved)["has_override"].get<bool>());
    // Four switches are left, each the opposite of the stored default: qa true against false, hr
    // false against true, BOM delete true against false, samples delete false against true.
    // Everything else equalled the defaults and was dropped.
    EXPECT_EQ(stored_row(), (Json{{"role_hint", "user"},
                                  {"modules", {{"qa", true}, {"hr", false}}},
                                  {"actions", {{"action.bom.delete", true}, {"action.samples.delete", false}}}}));
    EXPECT_EQ(own_rights(), expected);

    // A later change of the role's defaults reaches the switches the override does not hold.
    settings = store::load_permission_settings_from_db(db_path_);
    // The override no longer holds this switch, so the worker follows the new default. Before the
    // save above, the whole block would have kept it at its old value.
    settings["role_defaults"]["user"]["actions"]["action.qa.edit"] = false;
    // The override holds hr as false, so the rights do not move here, but the held value now
    // equals the default. That is why the last save need not mention hr and still ends with
    // nothing left to hold.
    settings["role_defaults"]["user"]["modules"]["hr"] = false;
    store::save_permission_settings_to_db(db_path_, settings);
    expected["action.qa.edit"] = false;
    EXPECT_EQ(own_rights(), expected);

    // Switches put back to the role's values leave nothing to hold: no override.
    auto back = post("/api/permissions/account",
                     {{"email", "worker@x.com"},
                      {"switches", {switch_change("module.qa", true, false), switch_change("action.bom.delete", true, false),
                                    switch_change("action.samples.delete", false, true)}}},
                     boss);
    ASSERT_EQ(back->status, 200) << back->body;
    EXPECT_FALSE(reply_of(back)["has_override"].get<bool>());
    // Not an empty row but no row: once no switch differs, the override itself is removed.
    EXPECT_TRUE(stored_row().is_null());
    EXPECT_EQ(own_rights(), get_role_default_map(store::load_permission_settings_from_db(db_path_), "user"));
}

TEST_P(AccountRoutes, ARoleChangeKeepsTheShownSwitchesOfAWholeOverride) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    Json whole = default_role_block("user");
    // One switch away from the built-in block, so the map to be kept is not simply the user role's
    // defaults.
    whole["modules"]["history"] = false;
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        conn.execute("INSERT INTO permission_user_overrides (email, role_hint, modules_json, actions_json) "
                     "VALUES (?, ?, ?, ?)",
                     {"worker@x.com", "user", whole["modules"].dump(), whole["actions"].dump()});
    });
    // Read before the role changes. It is the yardstick for everything after: the rights in force
    // must be the same under the new role.
    Json shown = switches_of("worker@x.com");
    std::string boss = sign_in("boss@x.com");
    // The role changes and the list of switches is empty, so the user asked for no change of
    // rights. The server has to work out by itself what to hold so that the moderator's defaults
    // do not show through.
    auto saved = post("/api/permissions/account",
                      {{"email", "worker@x.com"}, {"role", {{"base", "user"}, {"value", "moderate"}}},
                       {"switches", Json::array()}},
                      boss);
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(stored("worker@x.com")["role"], "moderate");
    EXPECT_EQ(switches_of("worker@x.com"), shown);
    EXPECT_EQ(reply_of(saved)["switches"], shown);
    // Held against the moderator's defaults: only what differs from them.
    Json held = store::load_permission_settings_from_db(db_path_)["user_overrides"]["worker@x.com"];
    EXPECT_EQ(held["role_hint"], "moderate");
    Json moderate = get_role_default_map(store::load_permission_settings_from_db(db_path_), "moderate");
    std::size_t differing = 0;
    // Counts the switches where the kept map and the moderator's defaults disagree; a comparison
    // adds one when it is true. A key missing from the defaults would read as null and count as
    // differing.
    for (const auto& [key, value] : shown.items()) differing += value != moderate[key];
    EXPECT_EQ(held["modules"].size() + held["actions"].size(), differing);
    // Guards the check above: if the two roles had equal switches, zero would match zero and the
    // test would prove nothing.
    EXPECT_GT(differing, 0u);
}

TEST_P(AccountRoutes, AModeratorWithoutBomLeavesTheUsersBomSwitchesAlone) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    make_account("worker@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    Json mod = {{"role_hint", "moderate"}, {"modules", {{"bom", false}}}, {"actions", Json::object()}};
    // Picks the BOM actions by prefix from the full key list, so an action added to BOM later is
    // switched off here as well and the moderator really holds none of them.
    for (auto key : ACTION_KEYS)
        if (std::string(key).rfind("action.bom.", 0) == 0) mod["actions"][std::string(key)] = false;
    settings["user_overrides"]["mod@x.com"] = mod;
    // The worker holds a BOM right that the moderator lacks. It is the one at risk when the
    // moderator saves something else.
    settings["user_overrides"]["worker@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.bom.delete", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    std::string moderator = sign_in("mod@x.com");

    // Only a samples switch is sent. The save rewrites the worker's override, and the BOM switch
    // in it must survive although the caller could not set it.
    auto saved = post("/api/permissions/account",
                      {{"email", "worker@x.com"}, {"switches", {switch_change("action.samples.delete", false, true)}}},
                      moderator);
    ASSERT_EQ(saved->status, 200) << saved->body;
    Json now = switches_of("worker@x.com");
    EXPECT_TRUE(now["action.samples.delete"].get<bool>());
    EXPECT_TRUE(now["action.bom.delete"].get<bool>());
    EXPECT_TRUE(now["module.bom"].get<bool>());
    // The base is right, so the refusal cannot be a conflict: the moderator may not change a
    // switch they do not hold, not even to turn it off.
    EXPECT_EQ(post("/api/permissions/account",
                   {{"email", "worker@x.com"}, {"switches", {switch_change("action.bom.delete", true, false)}}}, moderator)
                  ->status,
              403);
}

// "Use role defaults" carries the override its editor showed: a switch another
// manager set, changed or dropped since is a conflict and nothing is stored. A
// moderator's reset may change only switches he holds; those he lacks that
// already hold the role's value stay as they are.
TEST_P(AccountRoutes, UseRoleDefaultsUndoesOnlyTheShownOverrideAndWhatTheCallerHolds) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    make_account("worker@x.com", "user");
    // The moderator holds nothing of BOM.
    Json mod_held = {{"module.bom", false}};
    for (auto key : ACTION_KEYS)
        if (std::string(key).rfind("action.bom.", 0) == 0) mod_held[std::string(key)] = false;
    put_override("mod@x.com", "moderate", mod_held);
    std::string admin = sign_in("boss@x.com");
    std::string moderator = sign_in("mod@x.com");
    // The role's values are the target of a reset. The checks below make sure that the overrides
    // in the table really differ from them; a switch already at its default would not show whether
    // the reset worked.
    const Json defaults = get_role_default_map(store::load_permission_settings_from_db(db_path_), "user");
    ASSERT_FALSE(defaults["action.bom.delete"].get<bool>());
    ASSERT_FALSE(defaults["action.samples.delete"].get<bool>());
    ASSERT_TRUE(defaults["action.bom.new"].get<bool>());
    ASSERT_TRUE(defaults["action.qa.edit"].get<bool>());
    ASSERT_TRUE(defaults["module.hr"].get<bool>());
    // An override stored whole by older versions: every switch, BOM's at the role's values.
    Json whole = defaults;
    whole["action.samples.delete"] = true;
    // What a moderator without BOM must leave behind when resetting a whole override: the BOM
    // switches, which already stand at the role's values here, and nothing else.
    Json bom_of_whole = Json::object();
    for (const auto& [key, value] : whole.items())
        if (key == "module.bom" || key.rfind("action.bom.", 0) == 0) bom_of_whole[key] = value;
    const Json none;  // no override

    // One reset: the override stored before, the body sent, and the outcome. Conflicts are looked
    // at only for a 409, and after only for a 200, so the other cases leave them empty.
    struct Case {
        const char* name;
        std::string token;
        Json stored;  // the override before
        Json body;    // sent besides the e-mail
        int status;
        std::set<std::string> conflicts;  // named switches of a 409
        Json after;                        // the override after a 200
    };
    // The usual body of a reset, with the override the editor showed. Cases about a missing or
    // wrong base write their body out or pass an odd value.
    auto reset = [](const Json& base) { return Json{{"use_role_defaults", true}, {"override_base", base}}; };
    // This override mixes a BOM switch with a samples switch, while the next one has no BOM switch
    // at all. The same moderator is refused on the first and allowed on the second.
    const Json bom = {{"action.bom.delete", true}, {"action.samples.delete", true}};
    const Json own = {{"action.samples.delete", true}, {"module.hr", false}};
    // Stored and shown overrides are compared key by key in both directions. With BOM delete and
    // qa.edit stored but only BOM delete shown, qa.edit is the conflict; with bom.new shown but no
    // longer stored, bom.new is. Keys that agree are not named.
    const std::vector<Case> cases = {
        {"an administrator, the override as shown", admin, bom, reset(bom), 200, {}, none},
        {"an administrator, none stored and none shown", admin, none, reset(Json::object()), 200, {}, none},
        {"an administrator, a whole override as shown", admin, whole, reset(whole), 200, {}, none},
        {"another set a switch since", admin, {{"action.bom.delete", true}, {"action.qa.edit", false}},
         reset({{"action.bom.delete", true}}), 409, {"action.qa.edit"}, none},
        {"another dropped a shown switch", admin, {{"action.bom.delete", true}},
         reset({{"action.bom.delete", true}, {"action.bom.new", false}}), 409, {"action.bom.new"}, none},
        {"another changed a shown switch", admin, {{"action.bom.delete", false}}, reset({{"action.bom.delete", true}}),
         409, {"action.bom.delete"}, none},
        {"another reset it already", admin, none, reset({{"action.bom.delete", true}}), 409, {"action.bom.delete"}, none},
        {"no override shown", admin, bom, {{"use_role_defaults", true}}, 400, {}, none},
        {"a shown switch that is no truth value", admin, bom, reset({{"action.bom.delete", "yes"}}), 400, {}, none},
        {"switches besides", admin, bom,
         {{"use_role_defaults", true}, {"override_base", bom}, {"switches", {switch_change("module.hr", true, false)}}},
         400, {}, none},
        {"a moderator, a BOM switch he lacks would change", moderator, bom, reset(bom), 403, {}, none},
        {"a moderator, only switches he holds", moderator, own, reset(own), 200, {}, none},
        {"a moderator, a whole override: BOM's switches stay", moderator, whole, reset(whole), 200, {}, bom_of_whole},
        {"a moderator, another set a switch since", moderator, {{"action.samples.delete", true}, {"action.qa.edit", false}},
         reset({{"action.samples.delete", true}}), 409, {"action.qa.edit"}, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the worker's override anew for each case, so the cases do not depend on their order
        // or on what an earlier reset left.
        put_override("worker@x.com", "user", c.stored);
        // Taken after the override is put in place, so the comparison covers only what the request
        // did.
        Json before = everything();
        Json body = c.body;
        body["email"] = "worker@x.com";
        auto res = post("/api/permissions/account", body, c.token);
        // ASSERT stops the whole test here, because the checks below read the reply in the form
        // this status promises.
        ASSERT_EQ(res->status, c.status) << res->body;
        Json reply = reply_of(res);
        if (c.status != 200) {
            EXPECT_EQ(everything(), before);
            if (c.status == 409) {
                std::set<std::string> named;
                // The first element of the path is the switch key. Collected in a set, the names
                // are compared without regard to their order in the reply.
                for (const auto& conflict : reply["conflicts"]) named.insert(conflict["path"][0].get<std::string>());
                EXPECT_EQ(named, c.conflicts);
                for (const auto& key : c.conflicts) EXPECT_NE(reply["detail"].get<std::string>().find(key), std::string::npos);
                // Named as the switch save names them: the switch now, and the role's value the reset would give.
                for (const auto& conflict : reply["conflicts"]) {
                    std::string key = conflict["path"][0];
                    // Nothing was stored, so the rights worked out now are those the server
                    // compared against, and they must equal what the conflict reports as stored.
                    EXPECT_EQ(conflict["stored"], switches_of("worker@x.com")[key]) << key;
                    EXPECT_EQ(conflict["mine"], defaults[key]) << key;
                }
            }
            continue;
        }
        // Tells a removed override from one that stays. In the moderator's case with a whole
        // override the BOM switches remain held, so has_override is true although the rights
        // already equal the defaults.
        EXPECT_EQ(held_of("worker@x.com"), c.after);
        EXPECT_EQ(reply["has_override"], !c.after.is_null());
        EXPECT_EQ(reply["switches"], switches_of("worker@x.com"));
        // The rights follow from the role's defaults with the held switches laid over them.
        // Building the map here by hand checks the effective map against something other than the
        // server's own answer.
        Json expected = defaults;
        if (c.after.is_object())
            for (const auto& [key, value] : c.after.items()) expected[key] = value;
        EXPECT_EQ(switches_of("worker@x.com"), expected);
    }
}

TEST_P(AccountRoutes, APlainUserReadsOnlyTheirOwnRights) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    make_account("worker@x.com", "user");
    make_account("other@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    // All three get an override, so an entry missing from a reply was left out by the route and
    // was not absent from the store. The first letter is enough to pick the moderator's role hint.
    for (const char* email : {"mod@x.com", "worker@x.com", "other@x.com"})
        settings["user_overrides"][email] = {{"role_hint", email[0] == 'm' ? "moderate" : "user"},
                                             {"actions", {{"action.bom.delete", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    // Returns only whose overrides the caller was sent. The entries themselves are not compared.
    auto overrides = [&](const std::string& token) {
        std::set<std::string> out;
        Json reply = reply_of(client().Get("/api/permissions", auth(token)));
        for (const auto& [email, entry] : reply["permissions"]["user_overrides"].items()) out.insert(email);
        return out;
    };
    EXPECT_EQ(overrides(sign_in("worker@x.com")), (std::set<std::string>{"worker@x.com"}));
    // The moderator receives the overrides of both users and also their own, unlike the account
    // list, which leaves out the moderator's own row.
    EXPECT_EQ(overrides(sign_in("mod@x.com")), (std::set<std::string>{"mod@x.com", "worker@x.com", "other@x.com"}));
    EXPECT_EQ(overrides(sign_in("boss@x.com")).size(), 3u);
}

// GoogleTest runs TEST_P tests only for a suite that is instantiated. The macro takes the
// fixture's name, so it has to follow when the class is renamed.
MORAVEL_STORE_TEST_SUITE(AccountRoutes);
