/*
 * Tests the control that finds, starts and stops a server process on this machine, mostly with the
 * real server program. A test adjusts config_, builds a control from it, calls ensure to find or
 * start a server, and waits until it answers. Stopping applies only to a process that the same
 * control started, so a test that starts a server ends it through that control. Status keys come
 * back through a callback into a list that the tests compare.
 */
#include "data/local_server.h"
#include "net/http_client.h"
#include "platform/process.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// Gives each test its own port, folder, database and log. config_ is a member so that a test can
// change the script or the program before it calls control().
class LocalServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Nobody listens on this port yet, so a server found there later is one that the test put
        // there.
        port_ = test::closed_loopback_port();
        data::LocalServerConfig config;
        config.port = port_;
        config.script = fs::path(MORAVEL_SOURCE_DIR) / "scripts" / "run_local_server.sh";
        config.db_path = tmp_ / "data" / "moravel.sqlite3";
        config.log_file = tmp_ / "local_server.log";
        config.set_status = [this](const std::string& key, const std::string& suffix) {
            // The lock lets the callback come from a thread other than the test's. Key and suffix
            // are joined by a space, as in "online_setup_local_server_starting (refreshing local
            // API endpoints)".
            std::lock_guard lock(mutex_);
            statuses_.push_back(suffix.empty() ? key : key + " " + suffix);
        };
        config.is_local_mode = [] { return true; };
        config_ = config;
    }

    // Each call gives a new control that has started nothing yet, so two of them can play two
    // clients.
    std::shared_ptr<data::LocalServerControl> control() { return std::make_shared<data::LocalServerControl>(config_); }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

    // Must stay above root_, which uses its path: members are initialised in the order of their
    // declaration.
    test::TempDir tmp_;
    test::ScopedEnv root_{"ORLAN_ERP_LOCAL_ROOT", (tmp_.path() / "root").c_str()};
    test::ScopedEnv bin_{"MORAVEL_SERVER_BIN", (fs::path(MORAVEL_BINARY_DIR) / "bin" / "moravel-server").c_str()};
    // Unset for the test, so that a database named in the outer environment does not reach the
    // started server.
    test::ScopedEnv pg_{"ORLAN_ERP_DATABASE_URL", nullptr};
    int port_ = 0;
    data::LocalServerConfig config_;
    std::mutex mutex_;
    std::vector<std::string> statuses_;
};

}  // namespace

TEST_F(LocalServer, EnsureStartsTheServerAndShutdownEndsOnlyThatProcess) {
    auto ctl = control();
    EXPECT_FALSE(ctl->is_local_server_running());
    ASSERT_TRUE(ctl->ensure_local_server_running());
    EXPECT_EQ(statuses().back(), "online_setup_local_server_starting");
    ASSERT_TRUE(ctl->wait_for_local_server_ready(10.0)) << test::read_file_text(config_.log_file);
    EXPECT_TRUE(fs::exists(config_.db_path));  // the server works on the client's database file
    // The pid is optional and is dereferenced on the next line, so the test must stop here if
    // there is none.
    ASSERT_TRUE(ctl->started_pid());
    int pid = *ctl->started_pid();
    // A second ensure finds it running and starts nothing.
    EXPECT_TRUE(ctl->ensure_local_server_running());
    EXPECT_EQ(*ctl->started_pid(), pid);
    EXPECT_EQ(statuses().back(), "online_setup_local_server_running");
    ctl->stop_started_local_server();
    // Checked directly after the stop, without a wait, so the stop must not return before the
    // process has ended and the port is free.
    EXPECT_FALSE(platform::process_is_running(pid));
    EXPECT_FALSE(data::local_server_port_open("127.0.0.1", port_));
}

// An open port is not enough to count as our server. The listener answers, but its list of paths
// lacks one that the control needs, and since this control did not start it, it must survive both
// the restart and the stop.
TEST_F(LocalServer, AForeignListenerIsNotAServerAndIsNeverStopped) {
    httplib::Server foreign;
    foreign.Get("/openapi.json", [](const httplib::Request&, httplib::Response& res) {
        // An older server without the record-patch path.
        res.set_content(R"({"paths":{"/auth/open-in-app":{},"/auth/reset-password":{}}})", "application/json");
    });
    // Binds before the thread starts, so the port is already taken when the control looks at it.
    // The loop after it waits until requests are answered.
    ASSERT_TRUE(foreign.bind_to_port("127.0.0.1", port_));
    std::thread loop([&] { foreign.listen_after_bind(); });
    while (!foreign.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    auto ctl = control();
    EXPECT_TRUE(data::local_server_port_open("127.0.0.1", port_));
    EXPECT_FALSE(ctl->is_local_server_running());
    // Ours cannot take the port, so the restart reports failure...
    EXPECT_FALSE(ctl->restart_local_server("refreshing local API endpoints"));
    EXPECT_EQ(statuses().front(), "online_setup_local_server_starting (refreshing local API endpoints)");
    ctl->stop_started_local_server();
    // ...and the foreign program still answers.
    EXPECT_TRUE(data::local_server_port_open("127.0.0.1", port_));
    // httplib's listen call returns only when its workers are done, and a worker stays with an
    // open kept-alive connection until it times out. Dropping the connections first keeps join()
    // short.
    net::forget_kept_connections();
    foreign.stop();
    loop.join();
}

TEST_F(LocalServer, MissingScriptStartsNothing) {
    // MORAVEL_SERVER_BIN still names a server, but this test sets no program in the config, so the
    // missing script alone makes ensure fail.
    config_.script = tmp_ / "scripts" / "absent.sh";
    auto ctl = control();
    EXPECT_FALSE(ctl->ensure_local_server_running());
    EXPECT_EQ(statuses().back(), "online_setup_local_server_failed");
    EXPECT_FALSE(ctl->started_local_server());
}

TEST_F(LocalServer, AServerFoundRunningIsLeftRunningAtShutdown) {
    auto first = control();
    ASSERT_TRUE(first->ensure_local_server_running());
    ASSERT_TRUE(first->wait_for_local_server_ready(10.0));
    auto second = control();  // another client on the same machine
    EXPECT_TRUE(second->ensure_local_server_running());
    // The second control reports success because a server runs, but it does not own the process.
    // Its stop therefore does nothing, and the first control has to end the server.
    EXPECT_FALSE(second->started_local_server());
    second->stop_started_local_server();
    EXPECT_TRUE(second->is_local_server_running());
    first->stop_started_local_server();
}

TEST_F(LocalServer, WaitWithAShortTimeOutStillWaitsOneSecond) {
    auto ctl = control();
    auto start = std::chrono::steady_clock::now();
    // The 0.1 seconds are raised to one full second. No start was tried, so there is no failed
    // start that could end the wait early.
    EXPECT_FALSE(ctl->wait_for_local_server_ready(0.1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(LocalServer, TheServerIsFoundBesideTheClientOrThroughTheVariable) {
    fs::path client = tmp_ / "install" / "bin";
    fs::path empty = tmp_ / "elsewhere";
    fs::create_directories(client);
    fs::create_directories(empty);
    test::write_file(client / "moravel-server", "#!/bin/sh\n");
    const std::string named = (tmp_ / "named" / "moravel-server").string();
    // The variable wins over the client's folder, and an empty value counts as unset. The named
    // file is never created, so its path is returned without a look at the disk. With neither
    // source the result is an empty path.
    struct Case {
        const char* variable;  // nullptr: unset
        fs::path client_dir;
        fs::path found;
    } cases[] = {
        {nullptr, client, client / "moravel-server"},
        {nullptr, empty, {}},
        {"", client, client / "moravel-server"},
        {named.c_str(), client, named},
        {named.c_str(), empty, named},
    };
    for (const auto& c : cases) {
        // Covers the fixture's own value for one pass of the loop.
        test::ScopedEnv variable{"MORAVEL_SERVER_BIN", c.variable};
        EXPECT_EQ(data::find_local_server_program(c.client_dir), c.found)
            << (c.variable ? c.variable : "(unset)") << " " << c.client_dir;
    }
}

TEST_F(LocalServer, AClientInAnotherFolderStartsTheServerWithoutTheScript) {
    fs::path client = tmp_ / "install" / "bin";
    fs::create_directories(client);
    fs::create_symlink(fs::path(MORAVEL_BINARY_DIR) / "bin" / "moravel-server", client / "moravel-server");
    test::ScopedEnv unset{"MORAVEL_SERVER_BIN", nullptr};
    // With the variable unset and the script absent, only the program found beside the client can
    // start the server.
    config_.script = tmp_ / "scripts" / "absent.sh";
    config_.program = data::find_local_server_program(client);
    ASSERT_EQ(config_.program, client / "moravel-server");
    auto ctl = control();
    ASSERT_TRUE(ctl->ensure_local_server_running());
    EXPECT_TRUE(ctl->wait_for_local_server_ready(20.0)) << test::read_file_text(config_.log_file);
    EXPECT_TRUE(fs::exists(config_.db_path));
    ctl->stop_started_local_server();
    EXPECT_FALSE(data::local_server_port_open("127.0.0.1", port_));
}

TEST_F(LocalServer, AServerThatCannotStartIsToldAtOnceAndItsLogSaysWhy) {
    fs::path quitting = tmp_ / "quitting" / "moravel-server";
    fs::create_directories(quitting.parent_path());
    test::write_file(quitting, "#!/bin/sh\necho 'cannot open the store' >&2\nexit 3\n");
    // Without the right to execute, this script could not be spawned, and the second case would
    // turn into the first.
    fs::permissions(quitting, fs::perms::owner_all);
    // The two cases fail at different points. A missing program makes ensure return false, whereas
    // one that quits is spawned, so ensure returns true and only the wait notices the end.
    struct Case {
        fs::path program;
        bool spawned;       // the program runs, and then ends at once
        std::string logged;  // a part of the log's last words
    } cases[] = {
        {tmp_ / "nowhere" / "moravel-server", false, (tmp_ / "nowhere" / "moravel-server").string()},
        {quitting, true, "cannot open the store"},
    };
    for (const auto& c : cases) {
        // Removes the log of the case before, so that the text found below comes from this start.
        fs::remove(config_.log_file);
        config_.program = c.program;
        auto ctl = control();
        EXPECT_EQ(ctl->ensure_local_server_running(), c.spawned) << c.program;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ctl->wait_for_local_server_ready(10.0));
        // The wait was allowed 10 seconds but must return in under 3, because a failed start
        // leaves nothing to wait for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.program;
        EXPECT_TRUE(ctl->start_failed());
        EXPECT_NE(test::read_file_text(config_.log_file).find(c.logged), std::string::npos)
            << test::read_file_text(config_.log_file);
    }
}

TEST_F(LocalServer, TheServerEndsWithTheClientThatStartedIt) {
    config_.program = fs::path(MORAVEL_BINARY_DIR) / "bin" / "moravel-server";
    // Carries the server's pid from the child to the test, as the two share no memory after the
    // fork.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child plays the client: it starts the server and is then ended by a
    // signal, without a chance to stop what it started.
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        close(fds[0]);
        auto ctl = control();
        int pid = -1;
        if (ctl->ensure_local_server_running() && ctl->wait_for_local_server_ready(20.0)) pid = *ctl->started_pid();
        // Sends -1 if the server did not come up, which fails the check in the parent. The child
        // leaves through _exit, so no destructors run in it and the temporary folder stays for the
        // parent.
        if (write(fds[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(1);
        // Sleeps for at most 600 times 100 ms, one minute, so the child ends by itself if the
        // signal never comes.
        for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        _exit(0);
    }
    // The parent must close its own writing end, or read() would block for ever if the child died
    // without writing.
    close(fds[1]);
    int server_pid = -1;
    ssize_t got = read(fds[0], &server_pid, sizeof server_pid);
    close(fds[0]);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof server_pid));
    ASSERT_GT(server_pid, 0) << test::read_file_text(config_.log_file);
    EXPECT_TRUE(data::local_server_port_open("127.0.0.1", port_));
    kill(client, SIGTERM);
    int status = 0;
    waitpid(client, &status, 0);
    // Confirms that the signal ended the child and that it did not leave through one of its own
    // exits.
    EXPECT_TRUE(WIFSIGNALED(status));
    bool freed = false;
    // The server ends on its own after its client, so the port gets up to 50 times 100 ms, five
    // seconds, to become free.
    for (int i = 0; i < 50 && !freed; ++i) {
        freed = !data::local_server_port_open("127.0.0.1", port_);
        if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(freed) << "the server still holds the port after its client ended";
    // Cleans up after a failure, so that no server is left behind on the port.
    if (!freed) kill(server_pid, SIGKILL);
}
