/*
 * Starts a real server over each test's own database and gives the tests the means to talk to it.
 * StoreTest prepares the store first, then the server starts over it and its port goes into port_,
 * which clients read when they are made. Accounts, sessions and permissions are written straight
 * to the database the server reads, so a test can act as a user without signing in. Teardown runs
 * in the opposite order: the server stops before the store's teardown.
 */
#include "server_fixture.h"

#include "core/ids.h"
#include "core/permissions.h"
#include "core/paths.h"
#include "core/timeutil.h"
#include "net/server_api.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/permissions_store.h"

#include <chrono>

namespace moravel::test {

void ServerTest::SetUp() {
    // The server's start migrates the store: it may as well start migrated.
    migrated_store_ = true;
    StoreTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's own SetUp, so without this
    // check a server would start over a store that was never made ready.
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<server::MoravelServer>(server_options());
    port_ = server_->start_background();
}

server::ServerOptions ServerTest::server_options() const {
    server::ServerOptions options;
    // Port 0 lets the system pick a free port, so the real one is known only from what
    // start_background returns.
    options.port = 0;
    options.db_path = db_path_;
    options.shared_dir = dir_.path() / "shared";
    options.folders_root = dir_.path() / "root";
    // 1 MiB: the tests of body limits send sizes chosen around this number.
    options.max_body_bytes = 1024 * 1024;
    options.log_requests = false;
    // Short, so the tests of slow clients need not wait long.
    options.request_header_seconds = 3;
    options.paths = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
    return options;
}

void ServerTest::TearDown() {
    // server_ is still null when SetUp returned early.
    if (server_) server_->stop();
    server_.reset();
    StoreTest::TearDown();
}

// Options are built afresh each time, so changes from an earlier restart don't carry over. The
// port may differ afterwards: clients made before the call still point to the old one.
void ServerTest::restart_server_with(const std::function<void(server::ServerOptions&)>& change) {
    server_->stop();
    server::ServerOptions options = server_options();
    if (change) change(options);
    server_ = std::make_unique<server::MoravelServer>(options);
    port_ = server_->start_background();
}

httplib::Client ServerTest::client() const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(10, 0);
    return cli;
}

void ServerTest::make_account(const std::string& email, const std::string& role, const std::string& password) {
    store::register_user(db_path_, email, password, "", role);
    store::update_user_approval_status(db_path_, email, "approved", "seed@x.com");
}

httplib::Result ServerTest::post(const std::string& path, const Json& body, const std::string& token) {
    auto cli = client();
    return token.empty() ? cli.Post(path, body.dump(), "application/json")
                         : cli.Post(path, auth(token), body.dump(), "application/json");
}

// Only the token's digest is stored, the plain token goes back to the caller. The account has no
// usable known password; tests that sign in use make_account.
std::string ServerTest::seed_session(const std::string& email, const std::string& role) {
    std::string token = new_url_token(32);
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::minutes(30), "%Y-%m-%d %H:%M:%S");
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {email, "x", role, "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {email, "dev", store::session_token_digest(token), expires});
    });
    return token;
}

std::string ServerTest::user_with(const std::string& email, std::initializer_list<const char*> actions) {
    std::string token = seed_session(email, "user");
    Json allowed = Json::object();
    // Every known action is set to false first, so the override states each one and none is left
    // out.
    for (auto key : ACTION_KEYS) allowed[std::string(key)] = false;
    for (const char* action : actions) allowed[action] = true;
    // Loaded, extended and saved whole, so overrides of users added earlier in the test stay.
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"][email] = Json{{"role_hint", "user"}, {"actions", allowed}};
    store::save_permission_settings_to_db(db_path_, settings);
    return token;
}

void OnlineClientTest::SetUp() {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "root"));
    // Needs port_, so the server must be running by now. A later restart doesn't update this
    // address.
    settings_ = Record{{"data_mode", "online"},
                       {"api_base_url", "http://127.0.0.1:" + std::to_string(port_)},
                       {"request_timeout_seconds", 10}};
}

void OnlineClientTest::TearDown() {
    net::clear_session_token();
    ServerTest::TearDown();
}

}  // namespace moravel::test
