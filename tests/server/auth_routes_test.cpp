/*
 * Drives the account, session and permission routes over HTTP and compares the answers with what
 * the store holds. Accounts come from make_account and sessions from real sign-ins; the token a
 * sign-in returns is then passed as the last argument of post, or through auth on a GET. Several
 * tests also go to the store directly through db_path_, to prepare a state or to see what a
 * refused request left behind. The two race tests send opposing requests from two threads and put
 * both administrators back before the next round. Where the databases differ, postgres() chooses
 * the expectation.
 */
#include "server_fixture.h"

#include "store/accounts.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>

using namespace moravel;
using moravel::test::ServerTest;

namespace {
// With the last argument false, a body that is not JSON gives a discarded value instead of a parse
// exception. The result is dereferenced unchecked, so it must hold a response.
Json body_of(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

// The device name is derived from the id, so "dev-a" signs in as "dev-a PC", the text a refused
// second device is shown. Without takeover the request leaves an existing session of another
// device in place.
Json login_body(const std::string& email, const std::string& password, const std::string& device, bool takeover = false) {
    return Json{{"email", email}, {"password", password}, {"device_id", device}, {"device_name", device + " PC"},
                {"client_type", "desktop"}, {"force_takeover", takeover}};
}
}  // namespace

class AuthRoutes : public ServerTest {
protected:
    // Works for accounts whose password is "secret-pass". EXPECT does not stop the test on a
    // refused sign-in, but if the answer then has no token, converting the null to a string throws
    // and ends the test there.
    std::string sign_in(const std::string& email, const std::string& device = "dev-a") {
        auto res = post("/api/auth/login", login_body(email, "secret-pass", device));
        EXPECT_EQ(res->status, 200) << res->body;
        return body_of(res)["session_token"];
    }
};

TEST_P(AuthRoutes, SignInTakeOverHeartbeatAndLogout) {
    make_account("a@x.com", "user");
    EXPECT_EQ(post("/api/auth/login", login_body("a@x.com", "wrong", "dev-a"))->status, 401);
    auto first = post("/api/auth/login", login_body(" A@x.com ", "secret-pass", "dev-a"));
    ASSERT_EQ(first->status, 200) << first->body;
    Json reply = body_of(first);
    EXPECT_EQ(reply["user"]["email"], "a@x.com");
    EXPECT_FALSE(reply["user"].contains("password_hash"));
    std::string token_a = reply["session"]["session_token"];
    EXPECT_EQ(token_a.size(), 43u);

    // The password is right, so 409 reports the other device's session and not bad credentials,
    // which give 401. The detail names the device that holds the session.
    auto refused = post("/api/auth/login", login_body("a@x.com", "secret-pass", "dev-b"));
    EXPECT_EQ(refused->status, 409);
    EXPECT_NE(body_of(refused)["detail"].get<std::string>().find("already signed in on dev-a PC"), std::string::npos);
    auto forced = post("/api/auth/login", login_body("a@x.com", "secret-pass", "dev-b", true));
    ASSERT_EQ(forced->status, 200);
    std::string token_b = body_of(forced)["session_token"];

    // No session token is passed as a header argument here: the heartbeat carries the account,
    // device and token in its body. A displaced device gets 409 with a text to show, where an
    // ordinary route answers the same token with 401.
    auto beat_a = post("/api/auth/session/heartbeat", {{"email", "a@x.com"}, {"device_id", "dev-a"}, {"session_token", token_a}});
    EXPECT_EQ(beat_a->status, 409);
    EXPECT_EQ(body_of(beat_a)["detail"], "This account is signed in on another device.");
    // The old token no longer opens anything.
    EXPECT_EQ(client().Get("/api/users", auth(token_a))->status, 401);
    // The same account reads its own record with the new token, which shows that the takeover
    // ended one session and not the account's access.
    EXPECT_EQ(client().Get("/api/user?email=a@x.com", auth(token_b))->status, 200);

    EXPECT_EQ(post("/api/auth/logout", {{"email", "a@x.com"}, {"device_id", "dev-b"}, {"session_token", token_b}})->status, 200);
    // The token worked before the logout, so 401 here means the session itself is gone; a live
    // session that lacks a right is answered with 403 in the tests below.
    EXPECT_EQ(client().Get("/api/users", auth(token_b))->status, 401);
}

TEST_P(AuthRoutes, RegistrationIsAPendingStandardUserUnlessAnAdministratorRegisters) {
    // The role is asked for without a session, so it must be ignored: the reply says "user" and
    // "pending" although "admin" was sent.
    auto self = post("/api/auth/register", {{"email", "new@x.com"}, {"password", "pw123456"}, {"role", "admin"}});
    ASSERT_EQ(self->status, 200) << self->body;
    EXPECT_EQ(body_of(self)["user"]["role"], "user");
    EXPECT_EQ(body_of(self)["user"]["approval_status"], "pending");
    // A known address answers as a new one would, and changes nothing.
    auto again = post("/api/auth/register", {{"email", "new@x.com"}, {"password", "x"}});
    EXPECT_EQ(again->status, 200);
    // Comparing the whole bodies catches any extra field or different text by which a caller could
    // tell a known address from a new one.
    EXPECT_EQ(body_of(again), body_of(self));
    // A pending account cannot sign in.
    EXPECT_EQ(post("/api/auth/login", login_body("new@x.com", "pw123456", "d"))->status, 401);

    make_account("boss@x.com", "admin");
    std::string admin = sign_in("boss@x.com");
    // The same route with an administrator's token honours the role it is sent, so the difference
    // from the first registration lies in the session alone.
    auto by_admin = post("/api/auth/register", {{"email", "mod@x.com"}, {"password", "pw123456"}, {"role", "moderate"}}, admin);
    EXPECT_EQ(body_of(by_admin)["user"]["role"], "moderate");
}

TEST_P(AuthRoutes, ModeratorsManageOnlyStandardUsersAndTheLastAdministratorStays) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    make_account("worker@x.com", "user");
    std::string admin = sign_in("boss@x.com");
    std::string moderator = sign_in("mod@x.com");

    // Two separate limits on a moderator: here the target is an administrator, while in the next
    // request the target is a standard user but the role to be given is too high.
    EXPECT_EQ(post("/api/users/active", {{"email", "boss@x.com"}, {"is_active", false}}, moderator)->status, 403);
    EXPECT_EQ(post("/api/users/role", {{"email", "worker@x.com"}, {"role", "admin"}}, moderator)->status, 403);
    // A moderator may decide on a standard user when approved_by names the moderator's own
    // account; the request after this one changes that name and is refused.
    auto approve = post("/api/users/approval",
                        {{"email", "worker@x.com"}, {"approval_status", "rejected"}, {"approved_by", "mod@x.com"}}, moderator);
    EXPECT_EQ(approve->status, 200) << approve->body;
    // The approver named must be the signed-in account.
    EXPECT_EQ(post("/api/users/approval",
                   {{"email", "worker@x.com"}, {"approval_status", "approved"}, {"approved_by", "boss@x.com"}}, moderator)
                  ->status,
              403);

    // The caller has the right, so the refusal is 409 and not 403: boss is the one administrator
    // left, and neither a demotion nor a delete may bring the count from 1 to 0.
    EXPECT_EQ(post("/api/users/role", {{"email", "boss@x.com"}, {"role", "user"}}, admin)->status, 409);
    EXPECT_EQ(post("/api/users/delete", {{"emails", {"boss@x.com"}}}, admin)->status, 409);
    EXPECT_EQ(post("/api/users/delete", {{"emails", {"mod@x.com", "ghost@x.com"}}}, admin)->status, 200);
    EXPECT_FALSE(store::get_user_by_email(db_path_, "mod@x.com"));
}

TEST_P(AuthRoutes, ResetTokensGoOnlyToAdministrators) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    // Without an administrator's session the token is never in the answer; mail is not set up here.
    auto anonymous = post("/api/auth/password-reset-token", {{"email", "worker@x.com"}, {"expires_at", "2099-01-01 00:00:00"}});
    EXPECT_FALSE(body_of(anonymous).contains("token"));
    // The request is refused as a service that is not available, not as a missing right, because
    // an anonymous reset depends on mail.
    EXPECT_EQ(anonymous->status, 503);
    std::string admin = sign_in("boss@x.com");
    auto issued = post("/api/auth/password-reset-token", {{"email", "worker@x.com"}, {"expires_at", "2099-01-01 00:00:00"}}, admin);
    ASSERT_EQ(issued->status, 200) << issued->body;
    std::string token = body_of(issued)["token"];
    // The lookup is made without a session: holding the token is enough to learn which account it
    // belongs to.
    auto looked_up = client().Get("/api/auth/password-reset-token?token=" + token);
    EXPECT_EQ(body_of(looked_up)["token_row"]["email"], "worker@x.com");
    EXPECT_EQ(post("/api/auth/password-reset", {{"token", token}, {"password", "brand-new-pw"}})->status, 200);
    // A token works once. The second password must not be stored either, which the sign-in with
    // "brand-new-pw" below confirms.
    auto again = post("/api/auth/password-reset", {{"token", token}, {"password", "other-pw-123"}});
    EXPECT_EQ(body_of(again)["detail"], "Reset token was already used.");
    EXPECT_EQ(post("/api/auth/login", login_body("worker@x.com", "brand-new-pw", "d"))->status, 200);
    EXPECT_EQ(client().Get("/auth/reset-password?token=<script>")->status, 400);
}

TEST_P(AuthRoutes, ModeratorsGrantOnlyWhatTheyHold) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    make_account("worker@x.com", "user");
    std::string moderator = sign_in("mod@x.com");
    // The override is written straight to the store, since the test needs the moderator's right
    // gone before the route is asked anything.
    Json settings = store::load_permission_settings_from_db(db_path_);
    // Take one action away from the moderator, then let the moderator try to grant it.
    Json mod_override = {{"role_hint", "moderate"}, {"modules", Json::object()}, {"actions", {{"action.bom.delete", false}}}};
    settings["user_overrides"]["mod@x.com"] = mod_override;
    store::save_permission_settings_to_db(db_path_, settings);
    // Loaded again after the save, so that the attempt starts from the stored settings and differs
    // from them by the worker's override.
    Json attempt = store::load_permission_settings_from_db(db_path_);
    attempt["user_overrides"]["worker@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.bom.delete", true}}}};
    EXPECT_EQ(post("/api/permissions", {{"permissions", attempt}}, moderator)->status, 403);
    // Replaces the refused grant instead of adding to it. The moderator still holds
    // action.bom.edit, so the same kind of change now passes.
    attempt["user_overrides"]["worker@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.bom.edit", true}}}};
    EXPECT_EQ(post("/api/permissions", {{"permissions", attempt}}, moderator)->status, 200);
    // The worker's override was accepted just before and is sent again as it is; the changed
    // default for the whole role is what turns the answer from 200 to 403.
    attempt["role_defaults"]["user"]["modules"]["setting"] = true;
    EXPECT_EQ(post("/api/permissions", {{"permissions", attempt}}, moderator)->status, 403);
}

TEST_P(AuthRoutes, PermissionsThatAreNotAnObjectAreRefusedAndChangeNothing) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    std::string admin = sign_in("boss@x.com");
    Json settings = store::load_permission_settings_from_db(db_path_);
    // Gives the store an override of its own, so that a bad request which reset the settings to
    // defaults would show up in the final comparison.
    settings["user_overrides"]["worker@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.bom.edit", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    Json before = store::load_permission_settings_from_db(db_path_);
    // Three ways to be wrong: the key is missing, it holds a string, or it holds an array. An
    // array is a container too, so a check for "not a plain value" would let it through.
    for (const Json& body : {Json::object(), Json{{"permissions", "all"}}, Json{{"permissions", Json::array()}}}) {
        auto res = post("/api/permissions", body, admin);
        EXPECT_EQ(res->status, 400) << body.dump();
        EXPECT_EQ(body_of(res)["detail"], "permissions must be an object.") << body.dump();
    }
    EXPECT_EQ(store::load_permission_settings_from_db(db_path_), before);
}

TEST_P(AuthRoutes, AnAdministratorWhoCannotSignInDoesNotCountAsAnotherAdministrator) {
    make_account("boss@x.com", "admin");
    // Registered as an administrator and switched active, but never approved: cannot sign in.
    store::register_user(db_path_, "waiting@x.com", "secret-pass", "", "admin");
    // The account now has the administrator role and is active, with approval alone missing.
    // Counting by role would find two administrators and let boss go; counting those who can sign
    // in finds one.
    store::update_user_active_status(db_path_, "waiting@x.com", true);
    std::string admin = sign_in("boss@x.com");
    // The three ways to lose an administrator without deleting the account: demotion, rejection
    // and deactivation. Each has its own route, and all must apply the same count.
    for (const Json& body : {Json{{"email", "boss@x.com"}, {"role", "user"}},
                             Json{{"email", "boss@x.com"}, {"approval_status", "rejected"}},
                             Json{{"email", "boss@x.com"}, {"is_active", false}}}) {
        // The route follows from the key the body carries, so a body with "is_active" falls
        // through to the last one.
        std::string path = body.contains("role")              ? "/api/users/role"
                           : body.contains("approval_status") ? "/api/users/approval"
                                                              : "/api/users/active";
        EXPECT_EQ(post(path, body, admin)->status, 409) << path;
    }
    // Read from the store after the loop, because a 409 alone would not show that nothing had been
    // written before the refusal.
    auto boss = store::get_user_by_email(db_path_, "boss@x.com");
    EXPECT_EQ(record_text(*boss, "role"), "admin");
    EXPECT_EQ(record_text(*boss, "approval_status"), "approved");
    // The account that cannot sign in is not protected as the last one.
    EXPECT_EQ(post("/api/users/role", {{"email", "waiting@x.com"}, {"role", "user"}}, admin)->status, 200);
}

TEST_P(AuthRoutes, TwoAdministratorsDemotingEachOtherAtOnceLeaveOneAdministrator) {
    make_account("ann@x.com", "admin");
    make_account("bob@x.com", "admin");
    std::string ann = sign_in("ann@x.com");
    std::string bob = sign_in("bob@x.com");
    // One round may happen to run the requests one after the other, so the race is repeated. Every
    // round must start with two administrators, which the two updates at the end of the loop
    // restore.
    for (int round = 0; round < 20; ++round) {
        int ann_status = 0, bob_status = 0;
        // Each thread writes its own status variable, and both are read after the joins, so they
        // need no lock.
        std::thread first([&] { ann_status = post("/api/users/role", {{"email", "bob@x.com"}, {"role", "user"}}, ann)->status; });
        std::thread second([&] { bob_status = post("/api/users/role", {{"email", "ann@x.com"}, {"role", "user"}}, bob)->status; });
        first.join();
        second.join();
        int admins = 0;
        for (const auto& user : store::list_users(db_path_)) admins += record_text(user, "role") == "admin";
        // Zero would mean that both demotions passed their count before either was stored; two
        // would mean that neither took effect.
        ASSERT_EQ(admins, 1) << "round " << round;
        // The one that lost the race was refused; a demoted caller may be refused as no longer an administrator.
        EXPECT_TRUE((ann_status == 200) != (bob_status == 200)) << ann_status << " " << bob_status;
        store::update_user_role(db_path_, "ann@x.com", "admin");
        store::update_user_role(db_path_, "bob@x.com", "admin");
    }
}

// The same through the grid's route, one row change each. The refused caller
// gets the last administrator's text when he was still an administrator at his
// session check: he reaches the change, and the count inside its transaction,
// after the other's demotion committed, refuses it. Checked after that commit he
// is a standard user, and the route refuses him first ("Permission denied.").
// Racing, either can happen; rounds that hold the database's write lock until
// both requests wait for it make the first certain where the wait can be seen
// (PostgreSQL's lock table).
TEST_P(AuthRoutes, TwoAdministratorsDemotingEachOtherInTheGridLeaveOneAdministrator) {
    make_account("ann@x.com", "admin");
    make_account("bob@x.com", "admin");
    const std::string ann = sign_in("ann@x.com");
    const std::string bob = sign_in("bob@x.com", "dev-b");
    // Every account as stored, by e-mail.
    auto users = [&] {
        std::map<std::string, Json> out;
        for (auto& user : store::list_users(db_path_)) {
            // The time of the last change moves with role writes, including the restoring one, and
            // would make the snapshots differ for a reason the test does not ask about.
            user.erase("updated_at");
            out[record_text(user, "email")] = user;
        }
        return out;
    };
    // Plain copy of what the test needs from a response, so that it can be handed from the thread
    // to the checks. Status 0 stands for a request that got no response.
    struct Answer {
        int status = 0;
        std::string body;
    };
    auto demote = [&](const std::string& email, const std::string& token) {
        // The grid sends the value it saw along with the new one. The base is "admin" in every
        // round, so both accounts must be administrators again before the next one starts.
        Json change = {{"field", "role"}, {"base", "admin"}, {"value", "user"}, {"label", "Role"}};
        auto res = post("/api/users/update", {{"email", email}, {"changes", {change}}}, token);
        return res ? Answer{res->status, res->body} : Answer{};
    };
    // Requests waiting for the database's write lock (PostgreSQL shows them).
    auto waiting_writers = [&] {
        // Read access matters: this runs while the test itself holds the write lock, and a count
        // that asked for that lock would join the queue it is meant to measure.
        return store::with_transaction(db_path_, store::Access::Read, [](store::Connection& conn) {
            // An advisory lock not yet granted is a writer in the queue. The condition on the
            // database keeps waits in other databases of the same server out of the count.
            auto row = conn.execute("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND "
                                    "database = (SELECT oid FROM pg_database WHERE datname = current_database())").fetchone();
            return static_cast<int>(json_number((*row)[0]).value_or(0));
        });
    };
    // Rounds 0 to 19 race freely, and rounds 20 to 22 run with the write lock held.
    constexpr int RACING = 20, HELD = 3;
    int last_admin_refusals = 0;
    for (int round = 0; round < RACING + HELD; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool held = round >= RACING;
        const auto before = users();
        Answer by_ann, by_bob;
        // Starts both requests and hands the running threads back without joining them, so the
        // caller decides when to wait. The answers are captured by reference and belong to the
        // round, which joins both threads before it reads them.
        auto race = [&] {
            std::thread first([&] { by_ann = demote("bob@x.com", ann); });
            std::thread second([&] { by_bob = demote("ann@x.com", bob); });
            return std::pair{std::move(first), std::move(second)};
        };
        // Declared outside the transaction because the joins must come after it: both requests
        // wait for the lock this thread holds, so joining inside would never end.
        std::pair<std::thread, std::thread> calls;
        if (held) {
            store::with_transaction(db_path_, store::Access::Write, [&](store::Connection&) {
                calls = race();
                // Both have passed their session checks once they wait for the lock.
                if (postgres()) {
                    // The wait has a limit, so a request that never reaches the lock fails the
                    // expectation below instead of hanging the suite.
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
                    while (waiting_writers() < 2 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    EXPECT_EQ(waiting_writers(), 2);
                } else {
                    // There is no lock table to ask here, so the round gives the requests a fixed
                    // second. That does not prove they are waiting, which is why the 403 answer
                    // stays allowed for SQLite.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                }
            });
        } else {
            calls = race();
        }
        calls.first.join();
        calls.second.join();
        // On two booleans != is an exclusive or: both succeeding fails as much as both being
        // refused. ASSERT is needed because the winner and loser chosen below make no sense
        // otherwise.
        ASSERT_TRUE((by_ann.status == 200) != (by_bob.status == 200)) << by_ann.body << " / " << by_bob.body;
        const bool ann_won = by_ann.status == 200;
        const Answer& refused = ann_won ? by_bob : by_ann;
        const std::string demoted = ann_won ? "bob@x.com" : "ann@x.com";
        // Exactly the winner's demotion is stored.
        auto expected = before;
        // One field of one account may differ from the snapshot. Comparing the whole map also
        // shows that the refused request changed no other account.
        expected[demoted]["role"] = "user";
        EXPECT_EQ(users(), expected);
        const std::string detail = Json::parse(refused.body, nullptr, false).value("detail", "");
        if (refused.status == 409) {
            EXPECT_EQ(detail, "The last administrator cannot be removed, deactivated or demoted.");
            ++last_admin_refusals;
        } else {
            // PostgreSQL shows both waiting at the lock; SQLite's held rounds only give them a second to get there.
            EXPECT_FALSE(held && postgres()) << "both were administrators at their checks: " << refused.status << " " << detail;
            EXPECT_EQ(refused.status, 403);
            EXPECT_EQ(detail, "Permission denied.");
        }
        // Restores the one account that was demoted. The tokens from the start of the test are
        // used in every round, so a session must survive its owner's demotion; a 401 would fail
        // the 403 check above.
        store::update_user_role(db_path_, demoted, "admin");
    }
    // Each of the three held rounds must end in the last administrator's refusal. Free rounds may
    // add more by chance, hence at least and not exactly.
    if (postgres()) EXPECT_GE(last_admin_refusals, HELD);
}

TEST_P(AuthRoutes, AResetExpiryPostgreSqlCannotKeepIsRefusedClearlyAndKeepsTheEarlierToken) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    std::string admin = sign_in("boss@x.com");
    auto issued = post("/api/auth/password-reset-token", {{"email", "worker@x.com"}, {"expires_at", "2099-01-01 00:00:00"}}, admin);
    ASSERT_EQ(issued->status, 200) << issued->body;
    // A second token for the same account, asked for while the first is unused. On PostgreSQL the
    // refusal must come without touching the first, which is then redeemed to prove it.
    auto odd = post("/api/auth/password-reset-token", {{"email", "worker@x.com"}, {"expires_at", "next week"}}, admin);
    if (postgres()) {
        EXPECT_EQ(odd->status, 400);
        EXPECT_EQ(body_of(odd)["detail"], "Reset token expiry is not a valid date and time.");
        std::string earlier = body_of(issued)["token"];
        EXPECT_EQ(post("/api/auth/password-reset", {{"token", earlier}, {"password", "brand-new-pw"}})->status, 200);
    } else {
        // SQLite keeps the text as given; such a token counts as expired when used.
        ASSERT_EQ(odd->status, 200) << odd->body;
        auto used = post("/api/auth/password-reset", {{"token", body_of(odd)["token"]}, {"password", "brand-new-pw"}});
        EXPECT_EQ(body_of(used)["detail"], "Reset token has expired.");
    }
}

// TEST_P cases are only patterns until the suite is instantiated, so a new suite in this style
// needs such a line too.
MORAVEL_STORE_TEST_SUITE(AuthRoutes);
