// A repeated account create, end to end over HTTP: answered as the first
// answer was (the account, never a password) only while the caller, the
// account's role and its password are unchanged and the request is recent;
// otherwise refused with nothing changed.
#include "server_fixture.h"

#include "data/admin/account_source.h"
#include "data/data_fixture.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "domain/hr/records.h"
#include "store/hr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

using namespace moravel;
using moravel::test::ServerTest;

class AccountCreateReplay : public ServerTest {
protected:
    // Parses without throwing, so a body that is no JSON shows up in the checks and not as an
    // exception out of the helper.
    static Json reply(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

    // Returns the whole answer, as some checks need a refused sign-in. The device id follows from
    // the e-mail, and the takeover is asked for so that a session still open does not stand in the
    // way.
    httplib::Result login(const std::string& email, const std::string& password) {
        return post("/api/auth/login", Json{{"email", email}, {"password", password}, {"device_id", "dev-" + email},
                                            {"device_name", "PC"}, {"client_type", "desktop"}, {"force_takeover", true}});
    }
    std::string session_of(const std::string& email, const std::string& password) {
        auto res = login(email, password);
        EXPECT_EQ(res->status, 200) << email << ": " << res->body;
        return reply(res).value("session_token", "");
    }
    // A manager's session, signed in once: a new sign-in ends the one before.
    std::string manager(const std::string& email) {
        auto& token = managers_[email];
        if (token.empty()) token = session_of(email, "secret-pass");
        return token;
    }
    // Session tokens by e-mail, kept for the whole test; they last across the cases because the
    // clean-up never deletes the managers.
    std::map<std::string, std::string> managers_;
    static Json create_body(const std::string& request_id, const std::string& email, const std::string& role) {
        return Json{{"request_id", request_id}, {"email", email}, {"employee_id", "R1"},
                    {"display_name", ""},       {"full_name", "New Hand"}, {"role", role}};
    }
    // Every account row (password hashes included), employee and session, and the request's own record.
    Json stored_state() {
        // One read transaction, so the accounts, the sessions and the request's record belong to
        // the same moment. The rows are ordered by e-mail to make two readings comparable.
        return store::with_transaction(db_path_, store::Access::Read, [](store::Connection& conn) {
            Json state = Json::object();
            for (const char* table : {"users", "user_sessions"}) {
                Json rows = Json::array();
                for (const auto& row : conn.execute(std::string("SELECT * FROM ") + table + " ORDER BY email").fetchall())
                    rows.push_back(row.to_record());
                state[table] = rows;
            }
            state["request"] = store::get_app_setting(conn, "server.account_create:" + std::string(REQUEST_ID), Json());
            return state;
        });
    }

    static constexpr const char* REQUEST_ID = "req-replayed-create-01";
    static constexpr const char* NEW_EMAIL = "hand@x.com";
};

// What happened between the first create and its repeat, and what the repeat gets.
struct ReplayCase {
    const char* name;
    const char* creator;  // "mod" or "boss"
    // The role in both request bodies, which need not be the role the account gets: a moderator
    // who asks for "admin" creates a "user".
    const char* asked_role;
    // Steps between; may change the password its owner knows.
    std::function<void(std::string& owner_password)> between;
    const char* repeater;
    const char* repeated_email;
    int status;
};

TEST_P(AccountCreateReplay, ARepeatAnswersTheFirstAnswerOnlyWhileNothingItSaidChanged) {
    make_account("boss@x.com", "admin");
    make_account("boss2@x.com", "admin");
    make_account("mod@x.com", "moderate");
    make_account("mod2@x.com", "moderate");

    // Each case changes one thing between the two requests, or nothing. The role, the password and
    // the time are changed by a step in between; another caller or another e-mail is set in the
    // repeat itself. Only the first case, with nothing changed, is answered with 200.
    const std::vector<ReplayCase> cases = {
        {"a quick repeat with nothing changed", "mod", "user", {}, "mod", NEW_EMAIL, 200},
        {"a moderator's repeat after an administrator raised the account", "mod", "admin",
         [this](std::string&) {
             auto raised = post("/api/users/role", {{"email", NEW_EMAIL}, {"role", "admin"}}, manager("boss@x.com"));
             ASSERT_EQ(raised->status, 200) << raised->body;
         },
         "mod", NEW_EMAIL, 409},
        {"a repeat after the owner chose his own password", "boss", "moderate",
         [this](std::string& owner_password) {
             std::string token = session_of(NEW_EMAIL, owner_password);
             auto chosen = post("/api/users/password", {{"email", NEW_EMAIL}, {"password", "owners-own-pass"}}, token);
             ASSERT_EQ(chosen->status, 200) << chosen->body;
             owner_password = "owners-own-pass";
         },
         "boss", NEW_EMAIL, 409},
        {"a repeat after an administrator's reset", "mod", "user",
         [this](std::string& owner_password) {
             auto reset = post("/api/users/password", {{"email", NEW_EMAIL}}, manager("boss@x.com"));
             ASSERT_EQ(reset->status, 200) << reset->body;
             // The reset makes a new password, so the one from the first answer no longer opens
             // the account; the check at the end of the case needs the new one.
             owner_password = reply(reset)["password"];
         },
         "mod", NEW_EMAIL, 409},
        {"the same request from another moderator", "mod", "user", {}, "mod2", NEW_EMAIL, 409},
        {"a repeat after the window", "boss", "user",
         [this](std::string&) {
             const std::string key = "server.account_create:" + std::string(REQUEST_ID);
             Json earlier = store::get_app_setting(db_path_, key, Json());
             ASSERT_TRUE(earlier.is_object());
             // Moves the stored time back by eleven minutes, in seconds since the epoch, instead
             // of waiting for the window to pass. The rest of the record stays as the server wrote
             // it, so age alone is the reason for the refusal.
             earlier["at"] = std::chrono::duration_cast<std::chrono::seconds>(
                                 (std::chrono::system_clock::now() - std::chrono::minutes(11)).time_since_epoch())
                                 .count();
             store::set_app_setting(db_path_, key, earlier);
         },
         "boss", NEW_EMAIL, 409},
        {"the same request id for another e-mail", "boss", "user", {}, "boss", "other.hand@x.com", 409},
    };
    const std::map<std::string, std::string> emails = {
        {"mod", "mod@x.com"}, {"mod2", "mod2@x.com"}, {"boss", "boss@x.com"}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same request id and e-mail, so the account, the employee and the
        // remembered request must all go. A record left from the case before would make the first
        // create of this one a repeat.
        store::delete_users(db_path_, {NEW_EMAIL, "other.hand@x.com"});
        store::with_transaction(db_path_, [](store::Connection& conn) {
            conn.execute("DELETE FROM hr_employees");
            conn.execute("DELETE FROM app_settings WHERE setting_key LIKE 'server.%'");
        });
        auto first = post("/api/users/create", create_body(REQUEST_ID, NEW_EMAIL, c.asked_role), manager(emails.at(c.creator)));
        ASSERT_EQ(first->status, 200) << first->body;
        std::string owner_password = reply(first)["password"];
        if (std::string(c.creator) == "mod") EXPECT_EQ(reply(first)["user"]["role"], "user");
        // An empty function must not be called; cases without a step go straight to the repeat.
        if (c.between) c.between(owner_password);
        // A failed ASSERT inside a step leaves only that lambda, so the test has to look for it
        // here and stop before it judges a repeat whose preparation did not happen.
        if (HasFatalFailure()) return;

        // The repeater signs in before the state is read. For the second moderator this is a first
        // sign-in, and its new session would otherwise look like a change made by the repeat.
        std::string repeater = manager(emails.at(c.repeater));
        Json before = stored_state();
        auto repeat = post("/api/users/create", create_body(REQUEST_ID, c.repeated_email, c.asked_role), repeater);
        ASSERT_TRUE(repeat);
        EXPECT_EQ(repeat->status, c.status) << repeat->body;
        Json answer = reply(repeat);
        // Never a new password, and nothing stored changes, whether answered or refused.
        EXPECT_FALSE(answer.contains("password")) << repeat->body;
        // Must come before the sign-ins below, which may change the stored sessions themselves.
        EXPECT_EQ(stored_state(), before);
        if (c.status == 200) {
            EXPECT_EQ(answer["user"]["email"], NEW_EMAIL);
            EXPECT_EQ(answer["user"]["id"], reply(first)["user"]["id"]);
            EXPECT_EQ(answer["employee"]["employee_id"], reply(first)["employee"]["employee_id"]);
            EXPECT_FALSE(answer["user"].contains("password_hash"));
        } else {
            // The refusals share one text, so the answer does not tell which of the conditions
            // failed.
            EXPECT_EQ(answer.value("detail", ""), "This request was already carried out.");
        }
        // Whoever sent the repeat cannot sign in with what it answered; the owner's own password still works.
        EXPECT_NE(login(NEW_EMAIL, json_text(answer.value("password", Json())))->status, 200);
        EXPECT_EQ(login(NEW_EMAIL, owner_password)->status, 200);
        EXPECT_FALSE(store::get_user_by_email(db_path_, "other.hand@x.com"));
        // One employee, the one from the first create: a repeat must not add a second, also when
        // it names another e-mail.
        EXPECT_EQ(store::list_hr_employees(db_path_, hr::hr_record_rules()).size(), 1u);
    }
}

MORAVEL_STORE_TEST_SUITE(AccountCreateReplay);

// The client's dialog sends its request id again when the first answer did
// not come: it gets the account, and no password to show.
class AccountCreateReplayClient : public moravel::test::DataServerTest {};

// Calls the client's own function twice with one request id, so the account passes through client
// and server both times. An empty password in the second result is how the caller learns that
// there is none to show.
TEST_P(AccountCreateReplayClient, TheDialogsSecondSaveGetsTheAccountWithoutAPassword) {
    const domain::NewAccountInput input{"C7", "client.hand@x.com", "", "Client Hand", "user"};
    auto first = data::admin::create_account_with_employee(ctx(), "req-client-replay-0001", input);
    EXPECT_GE(first.password.size(), 16u);
    auto second = data::admin::create_account_with_employee(ctx(), "req-client-replay-0001", input);
    EXPECT_TRUE(second.password.empty());
    EXPECT_EQ(second.user["id"], first.user["id"]);
    EXPECT_EQ(second.employee["employee_id"], first.employee["employee_id"]);
    // The password from the first answer still signs in, which shows that the repeat did not
    // quietly set a new one.
    EXPECT_TRUE(store::authenticate_user(db_path_, "client.hand@x.com", first.password));
}

MORAVEL_STORE_TEST_SUITE(AccountCreateReplayClient);
