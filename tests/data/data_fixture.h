#pragma once
// Data-source tests: a real moravel-server on loopback over the test's store
// (SQLite and PostgreSQL), a DataContext pointing at it, and a tiny peer for
// answers the real server never gives.
#include "data/context.h"
#include "data/local_server.h"
#include "server/server_fixture.h"
#include "support/loopback.h"

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moravel::test {

Record server_settings_for(const std::string& base_url, const std::string& mode = "online");

class DataServerTest : public ServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The client's context: the local store is the test's store, the server the real one.
    data::DataContext& ctx() { return *ctx_; }
    // Points the context at an unreachable server, or at none (records then refuse).
    void use_refused_server(const std::string& mode = "online");
    void use_no_server();
    // Local mode: the test's real server stands for the local server over the same store.
    void use_local_server() { use_server(base_url(), "local"); }
    // The client's session from now on: a user of this name and role, signed in.
    void sign_in(const std::string& email, const std::string& display_name, const std::string& role = "admin");
    void use_server(const std::string& base_url, const std::string& mode = "online");

    std::unique_ptr<data::DataContext> ctx_;
    std::string token_;
};

// An HTTP peer on loopback: handlers per "METHOD path"; anything else is 404.
class TinyPeer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    TinyPeer();
    ~TinyPeer();
    void on(const std::string& method, const std::string& path, Handler handler);
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> bodies(const std::string& method, const std::string& path) const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::vector<std::string>> bodies_;
};

// An older local server of local mode on a free loopback port: it lists the
// paths a current one lists but answers 404 to every call. The first restart
// the client asks for ends it, so that the current moravel-server, started
// through the start script over `db_path`, takes its port.
class OldLocalServer {
public:
    OldLocalServer(const std::filesystem::path& db_path, const std::filesystem::path& log_file);
    ~OldLocalServer();
    // The client's context in local mode, with this server as its local server.
    data::DataContext& ctx() { return *ctx_; }
    // The status texts the local-server control showed: key and suffix.
    std::vector<std::string> statuses() const;

private:
    void stop_old();

    httplib::Server old_;
    std::thread loop_;
    std::mutex stop_mutex_;
    ScopedEnv bin_;
    std::shared_ptr<data::LocalServerControl> control_;
    std::unique_ptr<data::DataContext> ctx_;
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
};

}  // namespace moravel::test
