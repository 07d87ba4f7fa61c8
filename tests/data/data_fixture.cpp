/*
 * Brings up a client context against a server for the data tests and supplies small HTTP peers
 * with answers of the test's choice. DataServerTest seeds a session, hands its token to the net
 * layer and builds the context; its use_ methods then repoint that same context. TinyPeer and
 * OldLocalServer listen on a thread of their own, wait until it runs, and join it before their
 * members go.
 */
#include "data_fixture.h"

#include "core/paths.h"
#include "net/http_client.h"
#include "net/server_api.h"
#include "store/connection.h"

#include <chrono>

namespace moravel::test {

Record server_settings_for(const std::string& base_url, const std::string& mode) {
    return Record{{"data_mode", mode},
                  {"api_base_url", base_url},
                  {"shared_files_base_url", ""},
                  {"request_timeout_seconds", 5}};
}

void DataServerTest::SetUp() {
    ServerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "root"));
    token_ = seed_session("editor@x.com", "admin");
    net::set_session_token(token_);
    ctx_ = std::make_unique<data::DataContext>(db_path_, server_settings_for(base_url()));
}

void DataServerTest::TearDown() {
    // The token lives in the net layer, not in the fixture, and would reach the next test.
    net::clear_session_token();
    ctx_.reset();
    ServerTest::TearDown();
}

void DataServerTest::use_refused_server(const std::string& mode) {
    // Repoints the existing context instead of making a new one, so objects that already hold a
    // reference to it see the change.
    ctx_->set_server_settings(
        server_settings_for("http://127.0.0.1:" + std::to_string(closed_loopback_port()), mode));
}

void DataServerTest::use_no_server() { ctx_->set_server_settings(server_settings_for("", "online")); }

void DataServerTest::sign_in(const std::string& email, const std::string& display_name, const std::string& role) {
    net::set_session_token(seed_session(email, role));
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        conn.execute("UPDATE users SET display_name = ? WHERE email = ?", {display_name, email});
    });
}

void DataServerTest::use_server(const std::string& url, const std::string& mode) {
    ctx_->set_server_settings(server_settings_for(url, mode));
}

TinyPeer::TinyPeer() {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            std::string key = req.method + " " + req.path;
            bodies_[key].push_back(req.body);
            auto it = handlers_.find(key);
            // The handler is copied under the lock and run outside it, so a slow one does not hold
            // up other requests and it may call on() or bodies() itself.
            if (it != handlers_.end()) handler = it->second;
        }
        if (handler) {
            handler(req, res);
        } else {
            res.status = 404;
            res.set_content(R"({"detail":"Not Found"})", "application/json");
        }
    };
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so it is known from here on. The wait below
    // matters for a quick end too: stop() does nothing on a server not yet running, and the join
    // would hang.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TinyPeer::~TinyPeer() {
    // The client's kept connections would hold the stop until their idle time ends.
    net::forget_kept_connections();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void TinyPeer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method + " " + path] = std::move(handler);
}

std::vector<std::string> TinyPeer::bodies(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(method + " " + path);
    return it == bodies_.end() ? std::vector<std::string>{} : it->second;
}

OldLocalServer::OldLocalServer(const std::filesystem::path& db_path, const std::filesystem::path& log_file)
    : bin_("MORAVEL_SERVER_BIN", (std::filesystem::path(MORAVEL_BINARY_DIR) / "bin" / "moravel-server").c_str()) {
    old_.Get("/openapi.json", [](const httplib::Request&, httplib::Response& res) {
        Json paths = Json::object();
        for (const char* path : data::LOCAL_SERVER_REQUIRED_PATHS) paths[path] = Json::object();
        res.set_content(Json{{"paths", paths}}.dump(), "application/json");
    });
    int port = closed_loopback_port();
    old_.bind_to_port("127.0.0.1", port);
    loop_ = std::thread([this] { old_.listen_after_bind(); });
    while (!old_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    data::LocalServerConfig config;
    config.port = port;
    config.script = std::filesystem::path(MORAVEL_SOURCE_DIR) / "scripts" / "run_local_server.sh";
    config.db_path = db_path;
    config.log_file = log_file;
    // The inner block ends the lock before stop_old(), which waits for a thread, so statuses() is
    // not held up. The old server must be gone on return, since the new one takes its port.
    config.set_status = [this](const std::string& key, const std::string& suffix) {
        {
            std::lock_guard lock(mutex_);
            statuses_.push_back(suffix.empty() ? key : key + " " + suffix);
        }
        if (!suffix.empty()) stop_old();  // a restart begins
    };
    config.is_local_mode = [] { return true; };
    control_ = std::make_shared<data::LocalServerControl>(config);
    ctx_ = std::make_unique<data::DataContext>(
        db_path, server_settings_for("http://127.0.0.1:" + std::to_string(port), "local"), control_);
}

OldLocalServer::~OldLocalServer() {
    control_->stop_started_local_server();
    stop_old();
}

void OldLocalServer::stop_old() {
    std::lock_guard lock(stop_mutex_);
    // The status callback and the destructor both come here; after the first join later calls
    // return at once. A handler of old_ must not call this, as the join would wait for itself.
    if (!loop_.joinable()) return;
    net::forget_kept_connections();
    old_.stop();
    loop_.join();
}

std::vector<std::string> OldLocalServer::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

}  // namespace moravel::test
