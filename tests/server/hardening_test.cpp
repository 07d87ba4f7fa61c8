// Attacks a hostile user tried against moravel-server on loopback: each is refused.
#include "server_fixture.h"

#include "core/permissions.h"
#include "server/api.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/permissions_store.h"
#include "store/samples.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace moravel;
using moravel::test::connect_from;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace {
// Each test sends requests to a running server and compares the replies with what the store then
// holds, so a refusal counts only if nothing was changed. Tokens come either from seed_session or
// from sign_in, which goes through the login route where the session itself is being tested.
// Settings are sometimes written directly with store:: calls, to set up a state that the routes
// would refuse or that would take too long to reach. The slow-client and connection-share tests
// use raw sockets, as they need unfinished requests and chosen peer addresses.
Json body_of(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

Json login_body(const std::string& email, const std::string& password, const std::string& device) {
    return Json{{"email", email}, {"password", password}, {"device_id", device}, {"client_type", "desktop"}};
}

// MSG_NOSIGNAL makes a send on a closed connection return an error, where SIGPIPE would end the
// test program. The result is ignored because the server is expected to close some of these
// connections.
void send_text(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// True when the server closed the connection within `wait`.
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
    // Splits the wait into seconds and microseconds: 6000 ms gives 6 and 0, 200 ms gives 0 and
    // 200000. The timeout applies to each recv, so arriving data starts the wait anew.
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[4096];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means that the peer closed in order. Of the errors only a reset counts as closed; a
        // timeout means that the connection is still open. Any data received is dropped and the
        // loop reads on.
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}
}  // namespace

class Hardening : public ServerTest {
protected:
    // Goes through the login route. A refused login is recorded as a failure but doesn't stop the
    // test, which then continues with whatever token the reply gave.
    std::string sign_in(const std::string& email, const std::string& device = "dev-a",
                        const std::string& password = "secret-pass") {
        auto res = post("/api/auth/login", login_body(email, password, device));
        EXPECT_EQ(res->status, 200) << res->body;
        return body_of(res).value("session_token", "");
    }
    // A read every signed-in account may make: its own account (the tests sign in as a@x.com).
    int status_with(const std::string& token, const std::string& path = "/api/user?email=a@x.com") {
        return client().Get(path, auth(token))->status;
    }
};

// ---------------------------------------------------------------- rights

TEST_P(Hardening, MailSettingsAndTheirPasswordAreTheAdministratorsAlone) {
    std::string moderator = seed_session("mod@x.com", "moderate");
    std::string admin = seed_session("boss@x.com", "admin");
    Json own = {{"delivery_mode", "smtp"}, {"smtp_host", "mail.factory"}, {"smtp_password", "s3cret"},
                {"reset_link_base_url", "https://erp.factory/reset"}};
    // Besides the settings, the saved host ends up under server.mail_host_set_by_admin, which the
    // last check of this test reads.
    ASSERT_EQ(post("/api/app-setting", {{"key", "mail_settings"}, {"value", own}}, admin)->status, 200);
    // The moderator holds the mail-settings action by default, and is still refused.
    Json theirs = {{"delivery_mode", "smtp"}, {"smtp_host", "mail.attacker"}, {"reset_link_base_url", "https://attacker/r"}};
    EXPECT_EQ(post("/api/app-setting", {{"key", "mail_settings"}, {"value", theirs}}, moderator)->status, 403);
    // This key is closed on the route even to an administrator, so the note of the approved host
    // can't be changed apart from the mail settings.
    EXPECT_EQ(post("/api/app-setting", {{"key", "server.mail_host_set_by_admin"}, {"value", "mail.attacker"}}, admin)
                  ->status,
              403);
    EXPECT_EQ(store::get_app_setting(db_path_, "mail_settings")["smtp_host"], "mail.factory");
    auto read = client().Get("/api/app-setting?key=mail_settings", auth(admin));
    ASSERT_EQ(read->status, 200);
    // The whole reply is searched and not one field, so the password may not turn up under another
    // name either.
    EXPECT_EQ(read->body.find("s3cret"), std::string::npos);
    EXPECT_EQ(client().Get("/api/app-setting?key=mail_settings", auth(moderator))->status, 403);
    // A host written past the server (an older store) gets no password.
    store::set_app_setting(db_path_, "mail_settings", Json{{"smtp_host", "mail.attacker"}, {"smtp_password", "s3cret"}});
    // Writing mail_settings directly in the store leaves the noted host as it was. The two now
    // differ, which is how a host that didn't come through the route can be told apart.
    EXPECT_EQ(store::get_app_setting(db_path_, "server.mail_host_set_by_admin"), "mail.factory");
}

TEST_P(Hardening, WritesNeedTheActionThatGuardsThemInTheClient) {
    std::string user = seed_session("u@x.com", "user");
    std::string boss = seed_session("boss@x.com", "admin");
    // Two stored samples give the empty list in the first case something to drop. They are saved
    // by the administrator, and both must still be there after the refusals.
    Json two = Json::array({{{"record_id", "S1"}, {"style", "A"}}, {{"record_id", "S2"}, {"style", "B"}}});
    ASSERT_EQ(post("/api/samples/records", {{"items", two}}, boss)->status, 200);
    // The table keeps two kinds of refusal apart: an empty list is a valid request to remove every
    // row and needs a right, so it gets 403, while a body without items is malformed and gets 400.
    struct Case {
        const char* name;
        const char* path;
        Json body;
        int status;
    } cases[] = {
        {"empty list drops samples", "/api/samples/records", {{"items", Json::array()}}, 403},
        {"missing items", "/api/samples/records", Json::object(), 400},
        {"missing tech-pack items", "/api/tech-pack/records", Json::object(), 400},
        {"approved BOM item", "/api/bom/item",
         {{"item", {{"bom_version", "V1"}, {"item_code", "F1"}, {"item_name", "Fabric"}, {"style_code", "A"},
                    {"status", "approved"}}}},
         403},
        {"employee without the HR right", "/api/hr/employee/create", {{"item", {{"employee_id", "E1"}}}}, 403},
        {"hidden styles without the tech-pack right", "/api/tech-pack/hidden-styles", {{"items", Json::array()}}, 403},
        {"online setup setting", "/api/app-setting", {{"key", "server_settings"}, {"value", Json::object()}}, 403},
        {"shared lists setting", "/api/app-setting", {{"key", "shared_lists"}, {"value", Json::object()}}, 403},
    };
    for (const auto& c : cases) {
        auto res = post(c.path, c.body, user);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    }
    EXPECT_EQ(store::list_sample_records(db_path_).size(), 2u);
    // Saving the list without dropping a row needs no delete right.
    Json edited = two;
    // Both rows are still in the list and only a remark is added, so the same route that refused
    // the empty list now accepts the user.
    edited[0]["remark"] = "checked";
    EXPECT_EQ(post("/api/samples/records", {{"items", edited}}, user)->status, 200);
    // A draft BOM item is the user's to save.
    EXPECT_EQ(post("/api/bom/item", {{"item", {{"bom_version", "V1"}, {"item_code", "F1"}, {"item_name", "Fabric"},
                                               {"style_code", "A"}, {"status", "draft"}}}},
                   user)
                  ->status,
              200);
}

// What counts is the right a user ends up with, not the text of the override. With a role default
// of false, erasing an override of false leaves false, which is no change and is allowed. With a
// role default of true, erasing the same override turns false into true, and a moderator without
// that right is refused.
TEST_P(Hardening, ModeratorsChangeOnlyRightsTheyHoldInBothDirections) {
    std::string admin = seed_session("boss@x.com", "admin");
    std::string moderator = seed_session("mod@x.com", "moderate");
    seed_session("u@x.com", "user");
    // The administrator denies the moderator the BOM delete and the user BOM approval by override.
    Json settings = store::load_permission_settings_from_db(db_path_);
    Json mod_override = {{"role_hint", "moderate"}, {"actions", {{"action.bom.delete", false}}}};
    // The second right, action.samples.new, is one the moderator holds. It is granted here so that
    // the last step can take it away.
    Json user_override = {{"role_hint", "user"}, {"actions", {{"action.bom.delete", false}, {"action.samples.new", true}}}};
    settings["user_overrides"]["mod@x.com"] = mod_override;
    settings["user_overrides"]["u@x.com"] = user_override;
    store::save_permission_settings_to_db(db_path_, settings);
    Json stored = store::load_permission_settings_from_db(db_path_);

    // Removing the user's override changes nothing the user may do (the role
    // default denies the delete too), so it is allowed ...
    Json removed = stored;
    removed["user_overrides"].erase("u@x.com");
    EXPECT_EQ(post("/api/permissions", {{"permissions", removed}}, moderator)->status, 200);
    // The accepted request changed the store, so the saved state is put back before the next case.
    store::save_permission_settings_to_db(db_path_, stored);
    // ... but changing a right the moderator does not hold is refused, either way.
    Json grant = stored;
    grant["user_overrides"]["u@x.com"]["actions"]["action.bom.delete"] = true;
    EXPECT_EQ(post("/api/permissions", {{"permissions", grant}}, moderator)->status, 403);
    // A user whose stored default for delete is allowed, denied by override: the
    // moderator may not give it back by deleting the override.
    Json defaults = stored;
    defaults["role_defaults"]["user"]["actions"]["action.bom.delete"] = true;
    store::save_permission_settings_to_db(db_path_, defaults);
    // Read back after the default was changed, so the next two requests differ from the stored
    // settings only in the one right under test.
    Json now = store::load_permission_settings_from_db(db_path_);
    Json revert = now;
    revert["user_overrides"].erase("u@x.com");
    auto res = post("/api/permissions", {{"permissions", revert}}, moderator);
    EXPECT_EQ(res->status, 403) << res->body;
    EXPECT_TRUE(store::load_permission_settings_from_db(db_path_)["user_overrides"].contains("u@x.com"));
    // Taking away a right the moderator holds is theirs to do.
    Json take = now;
    // Starts from the same settings as the refused request, which changed nothing. Only
    // action.samples.new goes from true to false; the BOM delete stays as stored.
    take["user_overrides"]["u@x.com"]["actions"]["action.samples.new"] = false;
    EXPECT_EQ(post("/api/permissions", {{"permissions", take}}, moderator)->status, 200);
    (void)admin;
}

// ---------------------------------------------------------------- sessions

TEST_P(Hardening, SessionTokensAreStoredOnlyAsDigests) {
    make_account("a@x.com", "user");
    std::string token = sign_in("a@x.com");
    ASSERT_EQ(token.size(), 43u);
    auto row = store::with_transaction(db_path_, store::Access::Read, [](store::Connection& conn) {
        return conn.execute("SELECT session_token FROM user_sessions WHERE email = ?", {"a@x.com"}).fetchone();
    });
    ASSERT_TRUE(row);
    // The first check rules out the plain token in the row, the second shows that the row holds
    // exactly the digest that session_token_digest computes from it.
    EXPECT_NE(row->text("session_token"), token);
    EXPECT_EQ(row->text("session_token"), store::session_token_digest(token));
    // 404 and not 401: the server accepted the plain token although only its digest is stored, and
    // merely found no setting named x.
    EXPECT_EQ(status_with(token, "/api/app-setting?key=x"), 404);
    if (!store::using_postgres()) {
        // Also not in the write-ahead log.
        for (const char* suffix : {"", "-wal"}) {
            auto text = std::filesystem::path(db_path_.string() + suffix);
            // Opened in binary mode so that the bytes are searched unchanged. If there is no -wal
            // file at the time, the content is empty and the check passes.
            std::ifstream in(text, std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(content.find(token), std::string::npos) << suffix;
        }
    }
}

TEST_P(Hardening, StoreFilesAndFoldersAreTheOwnersAlone) {
    if (store::using_postgres()) GTEST_SKIP() << "the file modes are SQLite's";
    // Neither folder exists yet, so the store has to create them together with the file. That
    // makes the modes checked below the store's own doing.
    fs::path fresh = dir_.path() / "private" / "store" / "moravel.sqlite3";
    store::with_transaction(fresh, [](store::Connection& conn) {
        conn.execute("CREATE TABLE t (x TEXT)");
        conn.execute("INSERT INTO t VALUES ('x')");
    });
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // The mask keeps the permission bits alone. 0600 lets the owner read and write the file, and
    // 0700 lets the owner alone enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fresh.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string wal = fresh.string() + "-wal";
    // SQLite normally removes the write-ahead log when the last connection closes, so it is
    // checked only if present. The mask 0077 picks out the bits for group and others, which must
    // all be off.
    if (::stat(wal.c_str(), &info) == 0) EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_P(Hardening, PasswordChangesAndResetsEndOtherSessionsAndReactivationRevivesNone) {
    make_account("a@x.com", "user");
    make_account("boss@x.com", "admin");
    std::string admin = sign_in("boss@x.com", "boss-pc");

    // An administrator's change of the password ends the account's session.
    std::string token = sign_in("a@x.com");
    // Shows that the token worked beforehand, so the 401 after the change can only come from the
    // change.
    ASSERT_EQ(status_with(token), 200);
    ASSERT_EQ(post("/api/users/password", {{"email", "a@x.com"}, {"password", "new-pass-1"}}, admin)->status, 200);
    EXPECT_EQ(status_with(token), 401);

    // Changing one's own password keeps one's own session.
    token = sign_in("a@x.com", "dev-a", "new-pass-1");
    // The route and the account are the same as before, but now the request carries the account's
    // own token, and that session stays.
    ASSERT_EQ(post("/api/users/password", {{"email", "a@x.com"}, {"password", "new-pass-2"}}, token)->status, 200);
    EXPECT_EQ(status_with(token), 200);

    // A reset through a token ends it.
    std::string reset = store::create_password_reset_token(db_path_, "a@x.com", "2100-01-01T00:00:00Z");
    // Sent without a session, since the reset token alone stands for the account. It ends even the
    // session that had survived the owner's own change.
    auto reset_reply = post("/api/auth/password-reset", {{"token", reset}, {"password", "new-pass-3"}});
    ASSERT_EQ(reset_reply->status, 200) << reset_reply->body;
    EXPECT_EQ(status_with(token), 401);

    // Deactivated and activated again: the old token stays dead.
    token = sign_in("a@x.com", "dev-a", "new-pass-3");
    // Both requests come before the check on purpose. While the account is inactive a 401 would
    // prove little; after reactivation it shows that the session was really ended and not just
    // suspended.
    ASSERT_EQ(post("/api/users/active", {{"email", "a@x.com"}, {"is_active", false}}, admin)->status, 200);
    ASSERT_EQ(post("/api/users/active", {{"email", "a@x.com"}, {"is_active", true}}, admin)->status, 200);
    EXPECT_EQ(status_with(token), 401);
    // The previous token is dead, so a fresh one is needed to test the same rule for approval
    // taken away and given back.
    token = sign_in("a@x.com", "dev-a", "new-pass-3");
    ASSERT_EQ(post("/api/users/approval", {{"email", "a@x.com"}, {"approval_status", "pending"}}, admin)->status, 200);
    ASSERT_EQ(post("/api/users/approval", {{"email", "a@x.com"}, {"approval_status", "approved"}}, admin)->status, 200);
    EXPECT_EQ(status_with(token), 401);
}

TEST_P(Hardening, AccountsAreNotLookedUpBeforeSignIn) {
    make_account("a@x.com", "user");
    make_account("b@x.com", "user");
    EXPECT_EQ(client().Get("/api/user?email=a@x.com")->status, 401);
    std::string token = sign_in("a@x.com");
    EXPECT_EQ(status_with(token, "/api/user?email=a@x.com"), 200);
    EXPECT_EQ(status_with(token, "/api/user?email=b@x.com"), 403);
}

TEST_P(Hardening, ResetRequestsAnswerAlikeForEveryAddressEvenWhenMailFails) {
    make_account("a@x.com", "user");
    std::string admin = seed_session("boss@x.com", "admin");
    // A mail host nobody answers on: sending fails for the real account only.
    Json mail = {{"delivery_mode", "smtp"}, {"smtp_host", "127.0.0.1"}, {"smtp_port", 9},
                 {"mail_from", "erp@x.com"}, {"reset_link_base_url", "https://erp.x/reset"}};
    ASSERT_EQ(post("/api/app-setting", {{"key", "mail_settings"}, {"value", mail}}, admin)->status, 200);
    std::vector<std::pair<int, std::string>> replies;
    std::vector<double> seconds;
    for (const char* email : {"a@x.com", "nobody@x.com", "a@x.com", "pending@x.com"}) {
        auto start = std::chrono::steady_clock::now();
        auto res = post("/api/auth/password-reset-token", {{"email", email}, {"expires_at", ""}});
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(res);
        replies.emplace_back(res->status, res->body);
    }
    // The first reply is the measure for the others, in status and in body. Their time is bounded
    // too, because a reply that waited for the mail to fail would tell a real address from an
    // unknown one.
    for (std::size_t i = 1; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i], replies[0]) << i;
        EXPECT_LT(seconds[i], 0.5) << i;
    }
    EXPECT_EQ(replies[0].first, 200);
    EXPECT_EQ(body_of(client().Post("/api/auth/password-reset-token", R"({"email":"a@x.com"})", "application/json"))
                  .value("token", ""),
              "");
}

TEST_P(Hardening, RepeatedWrongPasswordsWaitLongerWithoutALockOut) {
    make_account("a@x.com", "user");
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i) statuses.push_back(post("/api/auth/login", login_body("a@x.com", "wrong", "d"))->status);
    EXPECT_EQ(statuses[0], 401);
    EXPECT_EQ(statuses[2], 401);
    // The fourth failure asks for a wait; how long depends on how fast the hashes ran.
    std::vector<int> waits;
    // The wait belongs to a pair of peer address and account, the same pair that appears in the
    // key written further down.
    const store::SignInAttempt from_here{"127.0.0.1", "a@x.com"};
    // Five more failures go straight into the store, which avoids the cost of password hashes and
    // the waits the route would impose.
    for (int failures = 5; failures <= 9; ++failures) {
        store::record_sign_in_failure(db_path_, from_here);
        waits.push_back(store::sign_in_wait_seconds(db_path_, from_here));
    }
    // Equal neighbours are allowed because the delay has an upper bound: the last value must lie
    // above 15 and not exceed 30 seconds.
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GE(waits[i], waits[i - 1]) << i;
    EXPECT_GT(waits.back(), 15);
    EXPECT_LE(waits.back(), 30);
    // Even the right password waits, from this peer, for this address ...
    auto waiting = post("/api/auth/login", login_body("a@x.com", "secret-pass", "d"));
    EXPECT_EQ(waiting->status, 429);
    EXPECT_NE(body_of(waiting).value("detail", "").find("Try again in"), std::string::npos);
    // ... but only for a while: once the delay has passed the owner signs in and the count starts over.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        auto past = std::chrono::duration_cast<std::chrono::seconds>(
                        (std::chrono::system_clock::now() - std::chrono::seconds(31)).time_since_epoch())
                        .count();
        store::set_app_setting(conn, "server.sign_in_failures:pair:127.0.0.1|a@x.com",
                               Json{{"failures", 9}, {"last_failure_at", past}});
    });
    EXPECT_EQ(post("/api/auth/login", login_body("a@x.com", "secret-pass", "d"))->status, 200);
    // Without a reset by the successful sign-in, nine failures would still be on record; a wait of
    // 0 shows that the count was cleared.
    EXPECT_EQ(store::sign_in_wait_seconds(db_path_, from_here), 0);
}

// ---------------------------------------------------------------- requests

TEST_P(Hardening, JsonRoutesNeedAJsonBody) {
    auto cli = client();
    // The text is valid JSON with every content type tried, so the 415 is about the type alone. A
    // web page can post these types to another site without the browser asking that site first,
    // which isn't so for application/json.
    std::string form = R"({"email":"csrf@x.com","password":"secret-pass"})";
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded"}) {
        auto res = cli.Post("/api/auth/register", form, type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 415) << type;
    }
    httplib::MultipartFormDataItems parts = {{"email", "csrf@x.com", "", ""}, {"password", "secret-pass", "", ""}};
    EXPECT_EQ(cli.Post("/api/auth/register", parts)->status, 400);
    EXPECT_FALSE(store::get_user_by_email(db_path_, "csrf@x.com"));
    // The same body registers the account once the type is right, and a charset parameter after
    // the type doesn't get in the way.
    EXPECT_EQ(cli.Post("/api/auth/register", form, "application/json; charset=utf-8")->status, 200);
}

TEST_P(Hardening, ChunkedBodiesAreBoundedLikeSizedOnes) {
    std::string token = seed_session("a@x.com", "user");
    const std::string big(2 * 1024 * 1024, 'x');  // the fixture allows 1 MiB
    struct Case {
        const char* path;
        bool signed_in;
    } cases[] = {{"/api/auth/login", false}, {"/api/app-setting", true}, {"/nowhere", false}};
    for (const auto& c : cases) {
        // A sized body announces its length in the header and can be refused at once. A chunked
        // one has no length, so the server has to count while reading.
        for (bool chunked : {true, false}) {
            auto cli = client();
            httplib::Headers headers = c.signed_in ? auth(token) : httplib::Headers{};
            std::string prefix = R"({"key":"big","value":")";
            std::size_t sent = 0;
            // The text is complete, valid JSON, so nothing but its size is there to refuse.
            std::string whole = prefix + big + "\"}";
            // httplib sends a provider given without a length as a chunked body. Each call writes
            // up to 65536 bytes from where the last one stopped, and done() marks the end once
            // everything is sent.
            auto provider = [&](size_t, httplib::DataSink& sink) {
                if (sent >= whole.size()) {
                    sink.done();
                    return true;
                }
                std::size_t n = std::min<std::size_t>(65536, whole.size() - sent);
                bool ok = sink.write(whole.data() + sent, n);
                sent += n;
                return ok;
            };
            auto res = chunked ? cli.Post(c.path, headers, provider, "application/json")
                               : cli.Post(c.path, headers, whole, "application/json");
            // The server may close before the client has sent everything, which leaves no
            // response, so the status is checked only if there is one.
            if (res) EXPECT_EQ(res->status, 413) << c.path << (chunked ? " chunked" : " sized");
        }
    }
    // "absent" is the fallback given in this call, so getting it back means that neither upload
    // reached the store.
    EXPECT_EQ(store::get_app_setting(db_path_, "big", "absent"), "absent");
    EXPECT_EQ(client().Get("/health")->status, 200);
}

TEST_P(Hardening, SlowClientsAreCutOffAndHealthKeepsAnswering) {
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        int fd = connect_from("127.0.0." + std::to_string(2 + i), port_);
        ASSERT_GE(fd, 0);
        // The blank line that ends a request head is missing, so the server keeps waiting for more
        // headers.
        send_text(fd, "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n");
        slow.push_back(fd);
    }
    auto cli = client();
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto health = cli.Get("/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // One more header line every 300 ms or so keeps the connections busy. A limit on idle time
        // alone would not end them; the bound has to cover the whole head.
        for (int fd : slow) send_text(fd, "X-Slow: 1\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A head not complete within the bound (3 s in the tests) ends the connection.
    for (int fd : slow) {
        EXPECT_TRUE(closed_by_server(fd, std::chrono::milliseconds(6000)));
        ::close(fd);
    }
}

TEST_P(Hardening, OnePeerHoldsOnlyItsShareOfConnections) {
    std::vector<int> held;
    for (int i = 0; i < 32; ++i) held.push_back(connect_from("127.0.0.99", port_));
    // Gives the server time to accept the 32 connections, so that the next one is really the 33rd
    // from this address. Other peers must still be served, which the health request shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int extra = connect_from("127.0.0.99", port_);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closed_by_server(extra, std::chrono::milliseconds(1000)));
    ::close(extra);
    EXPECT_EQ(client().Get("/health")->status, 200);
    for (int fd : held) ::close(fd);
}

TEST_P(Hardening, SharedFileChunksAreBoundedJoinedAndServedSafely) {
    std::string token = seed_session("a@x.com", "user");
    auto cli = client();
    auto chunk = [&](const std::string& id, int index, int total, const std::string& content) {
        httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},          {"bucket", "b", "", ""},
                                                 {"filename", "a.html", "", ""},     {"chunk_index", std::to_string(index), "", ""},
                                                 {"total_chunks", std::to_string(total), "", ""},
                                                 {"file", content, "a.part", "application/octet-stream"}};
        return cli.Post("/api/shared/upload-chunk", auth(token), items);
    };
    // One byte more than a chunk may hold gives 413. A chunk that isn't the last must be full, so
    // "short" as the first of two gives 400. In the third request the chunk itself is fine, but
    // 100000 of them would make 13107200000 bytes, which is refused at the very first.
    EXPECT_EQ(chunk(std::string(32, 'a'), 0, 1, std::string(131073, 'x'))->status, 413);
    EXPECT_EQ(chunk(std::string(32, 'a'), 0, 2, "short")->status, 400);
    EXPECT_EQ(chunk(std::string(32, 'a'), 0, 100000, std::string(131072, 'x'))->status, 413);

    // An upload abandoned more than a day ago goes when the next upload starts.
    fs::path old_upload = dir_.path() / "shared" / ".uploads" / std::string(32, 'e');
    fs::create_directories(old_upload);
    std::ofstream(old_upload / "0.part") << "old";
    // The time is set after 0.part is written, because creating a file in the folder would make
    // the folder recent again. 25 hours lie just past the one-day limit.
    fs::last_write_time(old_upload, fs::file_time_type::clock::now() - std::chrono::hours(25));

    std::string id(32, 'd');
    ASSERT_EQ(chunk(id, 0, 2, std::string(131072, '<'))->status, 200);
    ASSERT_EQ(chunk(id, 1, 2, "<script>")->status, 200);
    EXPECT_FALSE(fs::exists(old_upload));
    httplib::Headers forged = auth(token);
    // The URL in the reply must be built from the server's own address and not from this header,
    // or links would lead wherever the sender of the request chose.
    forged.emplace("Host", "evil.example");
    auto done = cli.Post("/api/shared/upload-complete", forged, Json{{"upload_id", id}}.dump(), "application/json");
    ASSERT_EQ(done->status, 200) << done->body;
    std::string url = body_of(done)["url"];
    EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(port_) + "/shared/b/", 0), 0u) << url;
    // One full chunk of 131072 bytes and the 8 characters of <script> make 131080.
    EXPECT_EQ(body_of(done)["size"], 131072 + 8);
    auto served = cli.Get(body_of(done)["path"].get<std::string>());
    ASSERT_EQ(served->status, 200);
    EXPECT_EQ(served->body.size(), 131072u + 8u);
    // The stored file is named a.html and contains markup. nosniff tells a browser to keep to the
    // declared type and not to guess one from the content.
    EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST(ServerLog, PathsAreEscapedSoTheyCannotForgeALine) {
    // The line feed becomes %0A and the carriage return %0D, so the text after them stays on the
    // same log line, and spaces become %20, so a path can't look like several fields. Brackets and
    // slashes stay as they are.
    EXPECT_EQ(server::escaped_for_log("/a b\n[x] GET /api 200\r"), "/a%20b%0A[x]%20GET%20/api%20200%0D");
    // Bytes outside ASCII are escaped singly, so a two-byte character gives %C3%A1. The backslash
    // becomes %5C.
    EXPECT_EQ(server::escaped_for_log("/shared/\xc3\xa1\\x"), "/shared/%C3%A1%5Cx");
}

MORAVEL_STORE_TEST_SUITE(Hardening);
