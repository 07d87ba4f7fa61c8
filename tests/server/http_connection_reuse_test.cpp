// The HTTP client keeps its connection open between requests, and a kept
// connection that turns out closed costs a GET one repeat and never sends a
// request that changes something twice.
#include "server_fixture.h"

#include "net/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

class HttpConnectionReuse : public ServerTest {
protected:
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
    // Runs `fn` on a thread of its own, which starts without kept connections.
    template <class Fn>
    static void on_new_thread(Fn&& fn) {
        std::thread thread(std::forward<Fn>(fn));
        thread.join();
    }
};

TEST_P(HttpConnectionReuse, OneThreadsRequestsShareOneConnection) {
    std::string admin = seed_session("boss@x.com", "admin");
    on_new_thread([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(get("/health").status, 200);
            EXPECT_EQ(post_json("/api/app-setting", {{"key", "server_settings"}, {"value", {{"n", i}}}}, admin).status,
                      200);
            auto read = get("/api/app-setting?key=server_settings", admin);
            EXPECT_NE(read.body.find("\"n\":" + std::to_string(i)), std::string::npos) << read.body;
        }
    });
    EXPECT_EQ(server_->connections_accepted(), 1u);
}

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

TEST_P(HttpConnectionReuse, AKeptConnectionIsNotHandedToProgramsStartedMeanwhile) {
    on_new_thread([&] {
        ASSERT_EQ(get("/health").status, 200);
        auto kept = sockets_to(port_);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(::fcntl(kept.front(), F_GETFD) & FD_CLOEXEC);
    });
}

TEST_P(HttpConnectionReuse, AKeptConnectionAnswersWithoutWaiting) {
    // An answer's body held back until the client acknowledges its head costs
    // some 40 ms a request on a kept connection: 25 requests would take a second.
    on_new_thread([&] {
        get("/health");
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 25; ++i) get("/health");
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 0.7);
    });
    EXPECT_EQ(server_->connections_accepted(), 1u);
}

TEST_P(HttpConnectionReuse, ThreadsKeepConnectionsOfTheirOwn) {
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
}

TEST_P(HttpConnectionReuse, AServerRestartedBetweenRequestsIsReachedAgain) {
    std::string admin = seed_session("boss@x.com", "admin");
    // One thread throughout, so it holds the connection to the first server.
    std::thread client;
    std::mutex step_mutex;
    std::condition_variable stepped;
    int step = 0;
    auto wait_for = [&](int wanted) {
        std::unique_lock lock(step_mutex);
        stepped.wait(lock, [&] { return step >= wanted; });
    };
    auto advance = [&] {
        {
            std::lock_guard lock(step_mutex);
            ++step;
        }
        stepped.notify_all();
    };
    std::vector<std::string> failures;
    int first = 0, second_get = 0, second_post = 0;
    client = std::thread([&] {
        try {
            first = get("/health").status;
            first = post_json("/api/app-setting", {{"key", "server_settings"}, {"value", 1}}, admin).status;
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
        advance();     // step 1: the server may go
        wait_for(2);   // step 2: another server listens on the port
        try {
            second_post = post_json("/api/app-setting", {{"key", "server_settings"}, {"value", 2}}, admin).status;
            second_get = get("/api/app-setting?key=server_settings", admin).status;
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
    });
    wait_for(1);
    EXPECT_EQ(server_->connections_accepted(), 1u);
    server_->stop();
    auto options = server_options();
    options.port = port_;
    server_ = std::make_unique<server::MoravelServer>(options);
    ASSERT_EQ(server_->start_background(), port_);
    advance();
    client.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(first, 200);
    EXPECT_EQ(second_post, 200);
    EXPECT_EQ(second_get, 200);
    EXPECT_EQ(server_->connections_accepted(), 1u);
}

MORAVEL_STORE_TEST_SUITE(HttpConnectionReuse);

// A peer that answers the first request on each connection and keeps it open,
// then reads the second whole and closes the connection without a reply: as
// a server does that goes away between two requests.
class DroppingPeer {
public:
    DroppingPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~DroppingPeer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Requests that reached the peer, by path.
    int seen(const std::string& path) {
        std::lock_guard lock(mutex_);
        return seen_[path];
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            int sock = ::accept(listener_, nullptr, nullptr);
            if (sock < 0) continue;
            ++connections_;
            connections_served_.emplace_back([this, sock] { serve_connection(sock); });
        }
        for (auto& thread : connections_served_) thread.join();
    }
    void serve_connection(int sock) {
        for (int request = 1; request <= 2; ++request) {
            std::string path;
            if (!read_request(sock, path)) break;
            {
                std::lock_guard lock(mutex_);
                ++seen_[path];
            }
            if (request == 2) break;
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
            if (::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(sock);
    }
    // Bytes of the connection, false once it closed or the peer stops.
    bool receive(int sock, std::string& data) {
        char buffer[4096];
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
    // The head and a body of its Content-Length; the path into `path`.
    bool read_request(int sock, std::string& path) {
        std::string data;
        std::size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
            if (!receive(sock, data)) return false;
        std::size_t first_space = data.find(' ');
        path = data.substr(first_space + 1, data.find(' ', first_space + 1) - first_space - 1);
        std::size_t length = 0;
        if (auto at = data.find("Content-Length: "); at != std::string::npos && at < head_end)
            length = std::stoul(data.substr(at + 16));
        while (data.size() < head_end + 4 + length)
            if (!receive(sock, data)) return false;
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::map<std::string, int> seen_;
    std::vector<std::thread> connections_served_;  // the accepting thread's own
    std::thread thread_;
};

TEST(ConnectionDrops, AGetGoesAgainOnANewConnectionAndAChangeIsNeverSentTwice) {
    DroppingPeer peer;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    auto request = [&](const std::string& method, const std::string& path, std::optional<std::string> body) {
        net::HttpRequest r;
        r.url = base + path;
        r.method = method;
        r.body = std::move(body);
        return r;
    };
    std::thread client([&] {
        // The first request opens a connection the peer keeps.
        EXPECT_EQ(net::open_url(request("GET", "/first", std::nullopt), 5).body, "ok");
        // The kept connection closes unanswered: the GET goes again, once, on a new one.
        EXPECT_EQ(net::open_url(request("GET", "/again", std::nullopt), 5).body, "ok");
        EXPECT_EQ(peer.seen("/again"), 2);
        EXPECT_EQ(peer.connections(), 2);
        // The same for a change: it reached the peer, which may have acted on it.
        try {
            net::open_url(request("POST", "/change", std::string(R"({"qty":1})")), 5);
            ADD_FAILURE() << "a change answered on a closed connection";
        } catch (const net::ExchangeError& e) {
            EXPECT_STREQ(e.what(), "Server returned nothing (no headers, no data)");
        }
        EXPECT_EQ(peer.seen("/change"), 1);
        // A change without a body to guard it takes a new connection at once.
        EXPECT_EQ(net::open_url(request("GET", "/keep", std::nullopt), 5).body, "ok");
        const int before = peer.connections();
        EXPECT_EQ(net::open_url(request("POST", "/bare", std::nullopt), 5).body, "ok");
        EXPECT_EQ(peer.seen("/bare"), 1);
        EXPECT_EQ(peer.connections(), before + 1);
    });
    client.join();
}

}  // namespace
