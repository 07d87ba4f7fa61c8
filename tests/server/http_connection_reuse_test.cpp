// The HTTP client keeps its connections open between requests; a kept
// connection that turns out closed costs a GET a new connection and never
// sends a change twice where the server may have applied it; forgetting the
// kept connections closes them at once.
#include "server_fixture.h"

#include "net/http_client.h"

#include "support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// The sockets of this process connected to `port`.
std::vector<int> sockets_to(int port) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            found.push_back(fd);
    }
    return found;
}

class HttpConnectionReuse : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Each test counts its own connections from none kept.
        net::forget_kept_connections();
    }
    void TearDown() override {
        net::forget_kept_connections();
        ServerTest::TearDown();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    net::HttpResponse get(const std::string& path, const std::string& token = "") const {
        net::HttpRequest request;
        request.url = url(path);
        if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
        return net::open_url(request, 10);
    }
    net::HttpResponse post_json(const std::string& path, const Json& body, const std::string& token) const {
        net::HttpRequest request;
        request.url = url(path);
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
        request.body = body.dump();
        return net::open_url(request, 10);
    }
    // A new server over the same database on the same port, as after a restart.
    void restart_server() {
        server_->stop();
        auto options = server_options();
        options.port = port_;
        server_ = std::make_unique<server::MoravelServer>(options);
        ASSERT_EQ(server_->start_background(), port_);
    }
};

TEST_P(HttpConnectionReuse, RequestsOneAfterAnotherShareOneConnection) {
    std::string admin = seed_session("boss@x.com", "admin");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(get("/health").status, 200);
        EXPECT_EQ(post_json("/api/app-setting", {{"key", "server_settings"}, {"value", {{"n", i}}}}, admin).status, 200);
        auto read = get("/api/app-setting?key=server_settings", admin);
        EXPECT_NE(read.body.find("\"n\":" + std::to_string(i)), std::string::npos) << read.body;
    }
    EXPECT_EQ(server_->connections_accepted(), 1u);
}

TEST_P(HttpConnectionReuse, ThreadsShareNoMoreConnectionsThanRunAtOnce) {
    std::string admin = seed_session("boss@x.com", "admin");
    constexpr int THREADS = 4;
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                std::string key = "bom_item_consumption:t" + std::to_string(t);
                if (post_json("/api/app-setting", {{"key", key}, {"value", {{"i", i}}}}, admin).status == 200 &&
                    get("/api/app-setting?key=" + key, admin).body.find("\"i\":" + std::to_string(i)) !=
                        std::string::npos)
                    ++answered;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), THREADS * 15);
    EXPECT_LE(server_->connections_accepted(), static_cast<std::uint64_t>(THREADS));
    // Threads that ended leave their connections to the next requests.
    std::thread([&] { EXPECT_EQ(get("/health").status, 200); }).join();
    EXPECT_LE(server_->connections_accepted(), static_cast<std::uint64_t>(THREADS));
}

TEST_P(HttpConnectionReuse, AKeptConnectionAnswersWithoutWaiting) {
    // An answer's body held back until the client acknowledges its head costs
    // some 40 ms a request on a kept connection: 25 requests would take a second.
    get("/health");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) get("/health");
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 0.7);
    EXPECT_EQ(server_->connections_accepted(), 1u);
}

TEST_P(HttpConnectionReuse, AServerRestartedBetweenTwoRequestsIsReachedAgain) {
    std::string admin = seed_session("boss@x.com", "admin");
    struct Case {
        const char* first;  // the first request after the restart
    } cases[] = {{"GET"}, {"POST"}};
    int value = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(get("/health").status, 200);
        ASSERT_EQ(post_json("/api/app-setting", {{"key", "server_settings"}, {"value", ++value}}, admin).status, 200);
        ASSERT_EQ(sockets_to(port_).size(), 1u);  // kept to the server that now goes
        // The stop closes the idle connection rather than waiting out its idle time (5 s).
        auto stopping = std::chrono::steady_clock::now();
        restart_server();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count(), 2.5);
        if (std::string(c.first) == "GET") {
            auto read = get("/api/app-setting?key=server_settings", admin);
            EXPECT_EQ(read.status, 200);
            EXPECT_NE(read.body.find("\"value\":" + std::to_string(value)), std::string::npos) << read.body;
            EXPECT_EQ(post_json("/api/app-setting", {{"key", "server_settings"}, {"value", ++value}}, admin).status,
                      200);
        } else {
            EXPECT_EQ(post_json("/api/app-setting", {{"key", "server_settings"}, {"value", ++value}}, admin).status,
                      200);
            EXPECT_EQ(get("/api/app-setting?key=server_settings", admin).status, 200);
        }
        // The new server was reached on one new connection, kept for the second request.
        EXPECT_EQ(server_->connections_accepted(), 1u);
        auto stored = get("/api/app-setting?key=server_settings", admin).body;
        EXPECT_NE(stored.find("\"value\":" + std::to_string(value)), std::string::npos) << stored;
    }
}

TEST_P(HttpConnectionReuse, ForgettingClosesTheKeptConnectionsAtOnce) {
    ASSERT_EQ(get("/health").status, 200);
    ASSERT_EQ(sockets_to(port_).size(), 1u);
    net::forget_kept_connections();
    EXPECT_TRUE(sockets_to(port_).empty());
    EXPECT_EQ(get("/health").status, 200);
    EXPECT_EQ(server_->connections_accepted(), 2u);
    // One in use when the forgetting comes is closed when its request ends.
    net::HttpRequest slow;
    slow.url = url("/health");
    std::atomic<bool> forgotten{false};
    slow.on_progress = [&](std::uint64_t, std::uint64_t) {
        if (!forgotten.exchange(true)) net::forget_kept_connections();
        return true;
    };
    EXPECT_EQ(net::open_url(slow, 10).status, 200);
    EXPECT_TRUE(forgotten.load());
    EXPECT_TRUE(sockets_to(port_).empty());
}

TEST_P(HttpConnectionReuse, AKeptConnectionIsNotHandedToProgramsStartedMeanwhile) {
    ASSERT_EQ(get("/health").status, 200);
    auto kept = sockets_to(port_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(::fcntl(kept.front(), F_GETFD) & FD_CLOEXEC);
}

MORAVEL_STORE_TEST_SUITE(HttpConnectionReuse);

// A peer that answers every request on a new connection. On a kept one, a
// path may close the connection unanswered: "/drop-head" once the head is in
// (as a server does that closed an idle connection just as the request came),
// "/drop-body" after reading the whole request (as a server that applied it
// and went away before answering), "/drop-unasked" the same without ever
// letting the body come (as a server that ignores "Expect").
class DroppingPeer {
public:
    struct Seen {
        std::string path;
        std::string body;
        bool asked_first = false;  // "Expect: 100-continue"
        int connection = 0;
        bool answered = false;
    };

    DroppingPeer() {
        listener_ = test::listening_loopback_socket(16, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~DroppingPeer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() const { return connections_.load(); }
    std::vector<Seen> seen(const std::string& path) {
        std::lock_guard lock(mutex_);
        std::vector<Seen> found;
        for (const auto& s : seen_)
            if (s.path == path) found.push_back(s);
        return found;
    }

private:
    void serve() {
        std::vector<std::thread> served;
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            int sock = ::accept(listener_, nullptr, nullptr);
            if (sock < 0) continue;
            int number = ++connections_;
            served.emplace_back([this, sock, number] { serve_connection(sock, number); });
        }
        for (auto& thread : served) thread.join();
    }
    void serve_connection(int sock, int number) {
        std::string data;
        for (int request = 1;; ++request) {
            std::size_t head_end;
            while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
                if (!receive(sock, data)) return finish(sock);
            const std::string head = data.substr(0, head_end);
            data.erase(0, head_end + 4);
            Seen seen;
            seen.connection = number;
            std::size_t first_space = head.find(' ');
            seen.path = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
            seen.asked_first = head.find("Expect: 100-continue") != std::string::npos;
            std::size_t length = 0;
            if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
            const bool kept = request > 1;
            if (kept && seen.path == "/drop-head") {
                record(seen);
                return finish(sock);
            }
            const bool ignores_expect = kept && seen.path == "/drop-unasked";
            if (seen.asked_first && !ignores_expect) send_text(sock, "HTTP/1.1 100 Continue\r\n\r\n");
            while (data.size() < length)
                if (!receive(sock, data)) return finish(sock);
            seen.body = data.substr(0, length);
            data.erase(0, length);
            if (kept && (seen.path == "/drop-body" || ignores_expect)) {
                record(seen);
                return finish(sock);
            }
            seen.answered = true;
            record(seen);
            send_text(sock, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok");
        }
    }
    void record(const Seen& seen) {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
    }
    static void send_text(int sock, const std::string& text) { ::send(sock, text.data(), text.size(), MSG_NOSIGNAL); }
    static void finish(int sock) { ::close(sock); }
    // Bytes of the connection; false once it closed or the peer stops.
    bool receive(int sock, std::string& data) {
        char buffer[65536];
        while (!stopping_) {
            pollfd ready{sock, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

class KeptConnectionDrops : public ::testing::Test {
protected:
    void SetUp() override { net::forget_kept_connections(); }
    void TearDown() override { net::forget_kept_connections(); }
    net::HttpResponse send(const std::string& method, const std::string& path, std::optional<std::string> body) {
        net::HttpRequest request;
        request.url = peer_->url(path);
        request.method = method;
        request.body = std::move(body);
        return net::open_url(request, 5);
    }
    // A request that leaves a kept connection to the peer.
    void keep_a_connection() { ASSERT_EQ(send("GET", "/first", std::nullopt).body, "ok"); }

    std::unique_ptr<DroppingPeer> peer_ = std::make_unique<DroppingPeer>();
};

TEST_F(KeptConnectionDrops, AGetGoesAgainOnANewConnection) {
    keep_a_connection();
    EXPECT_EQ(send("GET", "/drop-head", std::nullopt).body, "ok");
    auto seen = peer_->seen("/drop-head");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].answered);
    EXPECT_TRUE(seen[1].answered);
    EXPECT_EQ(peer_->connections(), 2);
}

TEST_F(KeptConnectionDrops, AChangeClosedBeforeItsBodyWentIsSentOnceOnANewConnection) {
    // Large and small bodies alike: the body waits for the server's leave.
    for (std::size_t size : {std::size_t{9}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        keep_a_connection();
        const int before = peer_->connections();
        std::string body(size, 'q');
        EXPECT_EQ(send("POST", "/drop-head", body).body, "ok");
        auto seen = peer_->seen("/drop-head");
        ASSERT_EQ(seen.size(), 2u);
        // The kept connection carried the head only, asking first.
        EXPECT_TRUE(seen[0].asked_first);
        EXPECT_TRUE(seen[0].body.empty());
        EXPECT_FALSE(seen[0].answered);
        // The whole body went once, on a new connection.
        EXPECT_TRUE(seen[1].answered);
        EXPECT_EQ(seen[1].body, body);
        EXPECT_EQ(peer_->connections(), before + 1);
        net::forget_kept_connections();
        peer_ = std::make_unique<DroppingPeer>();
    }
}

TEST_F(KeptConnectionDrops, AChangeTheServerReadWholeIsNeverSentAgain) {
    keep_a_connection();
    try {
        send("POST", "/drop-body", std::string(R"({"qty":1})"));
        ADD_FAILURE() << "a change answered on a closed connection";
    } catch (const net::ExchangeError& e) {
        EXPECT_STREQ(e.what(), "Empty reply from server");
    }
    auto seen = peer_->seen("/drop-body");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"qty":1})");
    EXPECT_EQ(peer_->connections(), 1);
    // The same for other changes with a body.
    for (const char* method : {"PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        keep_a_connection();
        EXPECT_THROW(send(method, "/drop-body", std::string("{}")), net::ExchangeError);
    }
    EXPECT_EQ(peer_->seen("/drop-body").size(), 4u);
    // A server that never lets the body come gets it after a while, once.
    keep_a_connection();
    EXPECT_THROW(send("POST", "/drop-unasked", std::string("{}")), net::ExchangeError);
    auto unasked = peer_->seen("/drop-unasked");
    ASSERT_EQ(unasked.size(), 1u);
    EXPECT_EQ(unasked[0].body, "{}");
}

TEST_F(KeptConnectionDrops, AChangeWithoutABodyTakesANewConnection) {
    // Its head is the whole request: a closed connection may have delivered it.
    for (const char* method : {"POST", "DELETE"}) {
        SCOPED_TRACE(method);
        keep_a_connection();
        const int before = peer_->connections();
        EXPECT_EQ(send(method, "/drop-body", std::nullopt).body, "ok");
        EXPECT_EQ(peer_->connections(), before + 1);
    }
    EXPECT_EQ(peer_->seen("/drop-body").size(), 2u);
}

}  // namespace
