// The central deployment from deploy/: two moravel-server processes on one
// PostgreSQL database behind nginx. The desktop client's operations go through
// nginx, and concurrent writes spread over both processes lose nothing.
#include "core/fileutil.h"
#include "core/paths.h"
#include "net/server_operations.h"
#include "store/accounts.h"
#include "support/loopback.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// The fixture brings up the whole deployment with deploy/start-central.sh, and the test then plays
// the desktop client against it. SetUp makes a database, picks a port, runs the script and points
// settings_ at that port, so the net:: calls go through nginx. Accounts are written straight to
// the store, and the sign-in through nginx has to find them. TearDown prints the logs of a failed
// test, stops the processes and only then lets the database go.
bool nginx_installed() {
    return fs::exists("/usr/sbin/nginx") || std::system("command -v nginx >/dev/null 2>&1") == 0;
}

// Single quotes make the shell take spaces and special characters literally. The text itself must
// hold no single quote, since that would end the quoting.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Counts matching lines, not matches, so a line holding the needle twice adds one. A log that
// can't be opened gives 0.
std::size_t count_lines(const fs::path& log, const std::string& needle) {
    std::ifstream in(log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) ++count;
    return count;
}

}  // namespace

class CentralDeployment : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("MORAVEL_TEST_PG_URL");
        // An unset and an empty URL are treated alike. MORAVEL_REQUIRE_PG turns the skip into a
        // failure by merely being set, whatever its value.
        if (!server || !*server) {
            if (std::getenv("MORAVEL_REQUIRE_PG")) FAIL() << "MORAVEL_TEST_PG_URL is not set but PostgreSQL is required";
            GTEST_SKIP() << "MORAVEL_TEST_PG_URL is not set";
        }
        if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed";
        pg_ = std::make_unique<test::PostgresDatabase>(server);
        env_ = std::make_unique<test::ScopedEnv>("ORLAN_ERP_DATABASE_URL", pg_->url().c_str());
        init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "client"));
        run_dir_ = dir_.path() / "central";
        // The port is chosen before the start because the script's --port and the client's base
        // URL must carry the same number.
        port_ = test::closed_loopback_port();
        std::string command = quoted(std::string(MORAVEL_SOURCE_DIR) + "/deploy/start-central.sh") +
                              " start --db-url " + quoted(pg_->url()) + " --run-dir " + quoted(run_dir_.string()) +
                              " --port " + std::to_string(port_) + " --server-bin " +
                              quoted(std::string(MORAVEL_BINARY_DIR) + "/bin/moravel-server") + " > " +
                              quoted((dir_.path() / "start.log").string()) + " 2>&1";
        // Set before the script runs: if the start fails halfway, the assertion leaves SetUp, but
        // TearDown still runs and stops whatever did come up.
        started_ = true;
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir_.path() / "start.log").value_or("");
        settings_ = Record{{"api_base_url", "http://127.0.0.1:" + std::to_string(port_)},
                           {"request_timeout_seconds", 20},
                           {"device_id", "dev-central"},
                           {"device_name", "Central test"}};
        net::clear_session_token();
    }

    void TearDown() override {
        net::clear_session_token();
        if (HasFailure())
            for (const char* log : {"server-1.log", "server-2.log", "nginx-error.log", "nginx-access.log"})
                std::cerr << "---- " << log << "\n" << read_file(run_dir_ / log).value_or("") << "\n";
        // The servers stop before env_ and pg_ are reset, so they aren't left running on a
        // database whose owner is gone. After a skip started_ is still false and the script isn't
        // called.
        if (started_) {
            std::string command = quoted(std::string(MORAVEL_SOURCE_DIR) + "/deploy/start-central.sh") +
                                  " stop --run-dir " + quoted(run_dir_.string());
            std::system(command.c_str());
        }
        env_.reset();
        pg_.reset();
    }

    void make_account(const std::string& email, const std::string& role) {
        store::register_user("", email, "secret-pass", "", role);
        store::update_user_approval_status("", email, "approved", "seed@x.com");
    }

    test::TempDir dir_;
    std::unique_ptr<test::PostgresDatabase> pg_;
    std::unique_ptr<test::ScopedEnv> env_;
    fs::path run_dir_;
    int port_ = 0;
    bool started_ = false;
    Record settings_;
};

TEST_F(CentralDeployment, ClientOperationsAndConcurrentWritesThroughNginx) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");

    // Sign-in, heartbeat and the account list, through nginx.
    auto user = net::authenticate_user(settings_, "boss@x.com", "secret-pass");
    ASSERT_TRUE(user);
    std::string token = record_text(*user, "session_token");
    // fetch_users and the record calls take no token argument, so it has to be set here, before
    // them.
    net::set_session_token(token);
    net::heartbeat_user_session(settings_, "boss@x.com", token);
    EXPECT_GE(net::fetch_users(settings_).size(), 2u);

    // Records and settings.
    net::save_app_setting(settings_, "report_templates", Json{{"a", 1}});
    EXPECT_EQ(net::fetch_app_setting(settings_, "report_templates"), (Json{{"a", 1}}));
    net::save_sample_record(settings_, {{"record_id", "S1"}, {"style", "AB1"}});
    EXPECT_EQ(net::fetch_sample_records(settings_).size(), 1u);
    // The record that the concurrent patches merge into. It is also the 1 in the final count of
    // 81.
    net::save_tech_pack_record(settings_, {{"style_code", "AB1"}, {"fields", Json::object()}});

    // A shared file goes up in chunks (which may reach either process) and
    // comes back by the address nginx serves, not a server's own.
    fs::path local = dir_.path() / "local" / "photo.png";
    fs::create_directories(local.parent_path());
    std::string content(300000, 'p');
    write_text_file(local, content);
    Record uploaded = net::upload_shared_file(settings_, local, "tech-pack-images");
    std::string url = record_text(uploaded, "url");
    // rfind with position 0 tests for a prefix. With port_ in it, an address on a server's own
    // port would fail.
    ASSERT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(port_) + "/shared/", 0), 0u) << url;
    httplib::Client web("127.0.0.1", port_);
    auto served = web.Get(url.substr(url.find("/shared/")));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, content);

    // A body beyond nginx's bound never reaches a server.
    std::string huge(65 * 1024 * 1024, 'x');
    auto refused = web.Post("/api/auth/login", huge, "application/json");
    // nginx may answer and close while the body is still being sent, and the client then has no
    // response to check.
    if (refused) EXPECT_EQ(refused->status, 413);

    // Concurrent read-merge-writes of one record and writes of many, spread
    // over both processes.
    constexpr int THREADS = 8;
    constexpr int WRITES = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int w = 0; w < WRITES; ++w) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(w);
                try {
                    // Each patch carries one key of its own, such as k3_7 with 307 for t = 3 and w
                    // = 7. Were two merges to start from the same old record, the later write
                    // would drop the other's key.
                    net::save_tech_pack_record_patch(settings_, "AB1", {{"fields", {{key, t * 100 + w}}}});
                    net::save_tech_pack_record(settings_, {{"style_code", "N" + std::to_string(t) + "X" + std::to_string(w)}});
                } catch (const std::exception& error) {
                    ++failures;
                    ADD_FAILURE() << error.what();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    auto records = net::fetch_tech_pack_records(settings_);
    EXPECT_EQ(records.size(), 1u + THREADS * WRITES);
    // Stays null if AB1 isn't among the records, so the is_object check below stops the test.
    Json fields;
    for (const auto& record : records)
        if (record_text(record, "style_code") == "AB1") fields = record["fields"];
    ASSERT_TRUE(fields.is_object());
    EXPECT_EQ(fields.size(), static_cast<std::size_t>(THREADS * WRITES));
    for (int t = 0; t < THREADS; ++t)
        for (int w = 0; w < WRITES; ++w)
            EXPECT_EQ(fields.value("k" + std::to_string(t) + "_" + std::to_string(w), Json()), t * 100 + w);

    // Both processes took writes.
    for (const char* log : {"server-1.log", "server-2.log"})
        EXPECT_GT(count_lines(run_dir_ / log, "POST /api/tech-pack/record-patch"), 0u) << log;

    net::logout_user_session(settings_, "boss@x.com", token);
}
