// Resource limits of moravel-server against clients that try to exhaust it:
// slow clients from many addresses, oversized bodies, floods before sign-in.
#include "server_fixture.h"

#include "core/fileutil.h"
#include "core/paths.h"
#include "support/loopback.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/samples.h"
#include "store/tech_pack_jobs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace limits_test {

using moravel::test::connect_from;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Room for a few thousand sockets on both ends in one process.
void raise_open_file_limit() {
    rlimit limit{};
    // An unprivileged process may raise its soft limit as far as the hard one, so only the soft
    // value changes here. A failure is not reported: with too low a hard limit the shortage shows
    // up later as connects that fail.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One send call that does not wait. A full socket buffer, a closed peer and a partly accepted text
// all give false, so false does not mean that nothing was sent. MSG_NOSIGNAL keeps a write to a
// closed connection from ending the test process with SIGPIPE.
bool send_all(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(text.size());
}

// True when the peer closed the connection (or it failed) without waiting.
bool closed_now(int fd) {
    char buffer[512];
    // Reads on past waiting data, because the end of the stream is seen only after the bytes
    // before it. What is read here is dropped, so a caller that wants the answer must read it
    // first, as the declared-length test does with answer_within.
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Milliseconds until the server closes the connection, or -1 when it has not within `wait`.
long long closed_after(int fd, milliseconds wait) {
    auto start = Clock::now();
    pollfd p{fd, POLLIN, 0};
    while (Clock::now() - start < wait) {
        // A close makes the socket readable too, so closed_now has to tell it from plain data;
        // data is drained and the wait goes on. The 50 ms slices let the loop look at the clock
        // again while nothing arrives.
        if (::poll(&p, 1, 50) > 0 && closed_now(fd))
            return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    }
    return -1;
}

// Whole answer (status line and what follows) read until the server closes or `wait` ends.
std::string answer_within(int fd, milliseconds wait) {
    std::string answer;
    auto start = Clock::now();
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (Clock::now() - start < wait) {
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        // Stops as soon as the head has ended and an error's "detail" key is in sight, so a server
        // that answers but keeps the connection open does not cost the full wait. An answer
        // without that key is read until the close or until `wait` ends.
        if (answer.find("\r\n\r\n") != std::string::npos && answer.find("\"detail\"") != std::string::npos) break;
    }
    return answer;
}

// Slow clients from `addresses` loopback addresses, `per_address` each: half
// send their head a line at a time, half a body a few bytes at a time; a
// connection the server cuts is opened again. They stop when stopped.
class SlowClients {
public:
    SlowClients(int port, int addresses, int per_address) : port_(port) {
        for (int a = 0; a < addresses; ++a)
            for (int c = 0; c < per_address; ++c)
                clients_.push_back(Client{"127.0." + std::to_string(1 + a / 200) + "." + std::to_string(10 + a % 200),
                                          c % 2 == 0, -1});
    }
    // stop() may have run already; a second call finds no thread to join and no client to close.
    ~SlowClients() { stop(); }

    void start() {
        // Every client connects first, then they trickle.
        for (auto& client : clients_) open(client);
        // From here until stop() has joined it, only this thread touches clients_, which is why
        // the vector needs no lock. The two counters are read from the test's thread meanwhile and
        // are atomic for that reason.
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                for (auto& client : clients_) {
                    // closed_now comes first and throws away whatever the server answered before
                    // it cut the connection. The trickle is one byte a round inside the JSON body,
                    // or one complete eight-byte header line, so that neither request is ever
                    // finished by it.
                    if (client.fd >= 0 && (closed_now(client.fd) || !send_all(client.fd, client.body ? "a" : "X-S: 1\r\n"))) {
                        ::close(client.fd);
                        // Marks the client as having no connection, so that it is opened again
                        // below and stop() does not close the same descriptor twice.
                        client.fd = -1;
                        ++reopened_;
                    }
                    // Also tries again for clients whose connect failed in start() or in an
                    // earlier round, not just for those cut a moment ago.
                    if (client.fd < 0) open(client);
                }
                // The stop request is looked at only between rounds, so stop() can take a little
                // over a second to return.
                std::this_thread::sleep_for(milliseconds(1000));
            }
        });
    }
    void stop() {
        if (thread_.joinable()) {
            // The thread must be gone before the sockets are closed and the vector is cleared: it
            // could otherwise open a client again behind this loop or walk a vector that is being
            // emptied.
            thread_.request_stop();
            thread_.join();
        }
        for (auto& client : clients_)
            if (client.fd >= 0) ::close(client.fd);
        clients_.clear();
    }
    // Counts successful connects since the start, reopened ones included. It does not fall when a
    // connection is cut, so it may exceed the number of clients and says nothing about how many
    // are open now.
    int connected() const { return connected_; }
    int reopened() const { return reopened_; }

private:
    struct Client {
        std::string source;
        // True for a client that completes its head and trickles the body, false for one whose
        // head never ends.
        bool body;
        // -1 while the client has no connection.
        int fd;
    };
    void open(Client& client) {
        client.fd = connect_from(client.source, port_);
        // The client stays at -1 and the next round tries it again; a failed connect is not
        // counted in connected_.
        if (client.fd < 0) return;
        ++connected_;
        // The body client declares 60000 bytes and sends one, so the server is left waiting for
        // 59999 more. The head client leaves out the blank line that would end its head. The
        // result of the send is not looked at, since a broken connection is noticed in the next
        // round.
        if (client.body)
            send_all(client.fd, "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: 60000\r\n\r\n{");
        else
            send_all(client.fd, "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n");
    }

    int port_;
    std::vector<Client> clients_;
    std::atomic<int> connected_{0};
    std::atomic<int> reopened_{0};
    // Declared last, so it would be destroyed first, before the clients and counters its thread
    // uses.
    std::jthread thread_;
};

// /health through a fresh connection each time, for `duration`; the slowest answer in ms (-1: one failed).
long long slowest_health(int port, std::chrono::seconds duration, int& probes) {
    long long slowest = 0;
    auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        httplib::Client cli("127.0.0.1", port);
        // A probe that hangs gives up after these timeouts and counts as failed, so an
        // unresponsive server cannot hold the measurement for long.
        cli.set_connection_timeout(2, 0);
        cli.set_read_timeout(2, 0);
        // The client connects on its first request, so the measured time includes the server
        // accepting the connection, which is where a crowd of slow clients would be felt.
        auto start = Clock::now();
        auto res = cli.Get("/health");
        long long took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        // Counted before the check, so the failing probe is included. The caller sets the starting
        // value; nothing is reset here.
        ++probes;
        if (!res || res->status != 200) return -1;
        slowest = std::max(slowest, took);
        // The pause caps the number of probes: 8 s allow at most about 40. The callers ask for at
        // least 10, which also fails the test when the probes become so slow that few of them fit.
        std::this_thread::sleep_for(milliseconds(200));
    }
    return slowest;
}

struct RawAnswer {
    // Stays 0 when there was no connection or no HTTP/1.1 status line, so a comparison with a real
    // status fails on its own.
    int status = 0;
    Json body;
};

// A JSON post from a chosen loopback address, on a connection of its own.
RawAnswer post_from(const std::string& source, int port, const std::string& path, const Json& body) {
    RawAnswer answer;
    int fd = connect_from(source, port);
    if (fd < 0) return answer;
    std::string text = body.dump();
    // "Connection: close" is what ends the read loop below: the reply is taken to be whole when
    // the server closes. On a connection kept open, each call would sit out the receive timeout.
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    // Limits a single recv to 10 s, not the whole reply; when it runs out, recv returns -1 and
    // what has arrived so far is parsed.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (reply.rfind("HTTP/1.1 ", 0) != 0) return answer;
    // "HTTP/1.1 " is nine characters long, so the number starts at offset 9; atoi stops at the
    // space after it. "HTTP/1.1 429 Too Many" gives 429.
    answer.status = std::atoi(reply.c_str() + 9);
    auto head_end = reply.find("\r\n\r\n");
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value, and
    // the test goes on to report the status it got.
    if (head_end != std::string::npos) answer.body = Json::parse(reply.substr(head_end + 4), nullptr, false);
    return answer;
}

// The device id is the same for each login made here. The heartbeat test relies on that: it names
// "dev-l" as the first session's device and replaces it for the takeover.
Json login_request(const std::string& email, const std::string& password) {
    return Json{{"email", email}, {"password", password}, {"device_id", "dev-l"}, {"client_type", "desktop"}};
}

}  // namespace limits_test

using namespace limits_test;

class Limits : public ServerTest {};

TEST_P(Limits, HealthAnswersUnderManySlowClientsFromManyAddresses) {
    raise_open_file_limit();
    // 64 addresses with 32 connections each, 2048 in all, of which 1024 hold an unfinished head
    // and 1024 an unfinished body.
    SlowClients slow(port_, 64, 32);
    slow.start();
    // Health is measured under the attack as it holds, once its opening burst is in.
    std::this_thread::sleep_for(milliseconds(2000));
    int probes = 0;
    long long slowest = slowest_health(port_, std::chrono::seconds(8), probes);
    int connected = slow.connected();
    // Stopped before the checks, so the health request at the end meets the server without the
    // slow clients.
    slow.stop();
    EXPECT_GE(connected, 64 * 32);
    EXPECT_GE(probes, 10);
    EXPECT_GE(slowest, 0) << "a health check failed";
    // The bound is on the single slowest probe, not on an average, so one stall of a second is
    // enough to fail.
    EXPECT_LT(slowest, 1000);
    // The server is whole afterwards.
    EXPECT_EQ(client().Get("/health")->status, 200);
}

TEST_P(Limits, ADeclaredLengthBeyondTheRoutesLimitIsRefusedUnread) {
    std::string token = seed_session("a@x.com", "user");
    // The lengths cover a plain huge number, one that does not fit in 64 bits (2^64 has 20 digits,
    // this has 23) and one byte more than 1 MiB (1048576 + 1). The unknown path expects 413 as
    // well, so the length has to be judged before a missing route is reported.
    struct Case {
        const char* path;
        const char* length;
        bool signed_in;
    } cases[] = {
        {"/api/auth/login", "1000000000000", false},
        {"/api/auth/login", "99999999999999999999999", false},
        {"/api/app-setting", "1048577", true},
        {"/nowhere", "1000000000000", false},
        // A shared-file chunk has a smaller limit of its own than the server's.
        {"/api/shared/upload-chunk", "600000", true},
    };
    for (const auto& c : cases) {
        int fd = connect_from("127.0.0.1", port_);
        ASSERT_GE(fd, 0);
        // One byte of the declared body follows the head. A server that waited for the rest before
        // answering would get nothing more and run into the time check below.
        std::string head = std::string("POST ") + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                           (c.signed_in ? "Authorization: Bearer " + token + "\r\n" : std::string()) +
                           "Content-Length: " + c.length + "\r\n\r\n{";
        ASSERT_TRUE(send_all(fd, head));
        auto start = Clock::now();
        std::string answer = answer_within(fd, milliseconds(3000));
        // The read may last 3 s but must end within 1 s, so a late answer is still captured and
        // shown in the messages while the test fails on its time.
        EXPECT_LT(Clock::now() - start, milliseconds(1000)) << c.path;
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << c.path << " " << c.length << ": " << answer;
        EXPECT_NE(answer.find("Request body is too large."), std::string::npos) << answer;
        // answer_within may already have met the end of the stream. That does no harm: recv
        // reports a closed connection again on the next call, and closed_after then returns at
        // once with about 0.
        EXPECT_GE(closed_after(fd, milliseconds(1000)), 0) << "the connection stays open for the body: " << c.path;
        ::close(fd);
    }
}

TEST_P(Limits, ABodyBelowTheMinimumRateIsCut) {
    // A few bytes every half second, far below the minimum rate: the
    // connection goes once the head's time (3 s in the tests) has passed.
    int fd = connect_from("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: 100000\r\n\r\n{"));
    auto start = Clock::now();
    bool cut = false;
    while (Clock::now() - start < std::chrono::seconds(8)) {
        // Eight spaces every 500 ms make 16 bytes a second; at that pace the 100000 declared bytes
        // would take over 6000 s. Either a close seen by the read or a failed send counts as the
        // cut.
        if (closed_now(fd) || !send_all(fd, "        ")) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(milliseconds(500));
    }
    auto took = Clock::now() - start;
    ::close(fd);
    EXPECT_TRUE(cut) << "a body of 16 bytes a second kept its connection for 8 s";
    // A lower bound as well: a server that dropped the connection at once would pass the check
    // above without having measured any rate. It lies under the 3 s head time to leave some slack.
    EXPECT_GE(took, std::chrono::seconds(2));
    // A body that keeps the rate is read whole.
    std::string sent(200000, ' ');
    // Spaces after a JSON value are valid, so these 200000 bytes make the body long without
    // changing its meaning. The 401 shows that it was read to the end and parsed, and that just
    // the sign-in failed.
    auto res = client().Post("/api/auth/login", "{\"email\":\"x@x.com\",\"password\":\"p\"}" + sent, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
}

TEST_P(Limits, RegistrationAnswersAlikeForKnownAndNewAddresses) {
    make_account("known@x.com", "user", "first-pass");
    auto known = post_from("127.0.0.1", port_, "/api/auth/register",
                           {{"email", "known@x.com"}, {"password", "other-pass"}, {"display_name", "Kim"}});
    auto fresh = post_from("127.0.0.1", port_, "/api/auth/register",
                           {{"email", "fresh@x.com"}, {"password", "other-pass"}, {"display_name", "Kim"}});
    ASSERT_EQ(known.status, 200) << known.body.dump();
    ASSERT_EQ(fresh.status, 200) << fresh.body.dump();
    // The reply repeats what the request said and calls the account pending, for the existing
    // address too. Comparing the whole body makes any additional or differing field fail, since it
    // would tell a caller whether the address has an account.
    Json expected = Json{{"ok", true},
                         {"user", {{"email", "known@x.com"}, {"display_name", "Kim"}, {"role", "user"},
                                   {"is_active", 0}, {"approval_status", "pending"}}}};
    EXPECT_EQ(known.body, expected);
    expected["user"]["email"] = "fresh@x.com";
    EXPECT_EQ(fresh.body, expected);
    // The known account keeps its password; the new one waits for approval.
    EXPECT_EQ(post("/api/auth/login", login_request("known@x.com", "first-pass"))->status, 200);
    auto stored = store::get_user_by_email(db_path_, "fresh@x.com");
    ASSERT_TRUE(stored);
    EXPECT_EQ(record_text(*stored, "approval_status"), "pending");
}

TEST_P(Limits, HeartbeatAnswersAlikeForUnknownAndTakenOverSessions) {
    make_account("a@x.com", "user");
    auto first = post("/api/auth/login", login_request("a@x.com", "secret-pass"));
    ASSERT_EQ(first->status, 200);
    // Kept from before the takeover, which ends this session; both heartbeats below send this same
    // token.
    std::string old_token = Json::parse(first->body).value("session_token", "");
    Json takeover = login_request("a@x.com", "secret-pass");
    takeover["device_id"] = "dev-other";
    takeover["force_takeover"] = true;
    ASSERT_EQ(post("/api/auth/login", takeover)->status, 200);
    auto taken = post("/api/auth/session/heartbeat", {{"email", "a@x.com"}, {"device_id", "dev-l"}, {"session_token", old_token}});
    auto unknown = post("/api/auth/session/heartbeat",
                        {{"email", "nobody@x.com"}, {"device_id", "dev-l"}, {"session_token", old_token}});
    EXPECT_EQ(taken->status, 409);
    EXPECT_EQ(unknown->status, taken->status);
    // Status and text must both match, or the answer would reveal that one address has an account
    // and the other has none.
    EXPECT_EQ(unknown->body, taken->body);
    EXPECT_EQ(Json::parse(taken->body)["detail"], "This account is signed in on another device.");
}

TEST_P(Limits, RegistrationsAndResetsAreRatedPerAddressAndInAll) {
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(post_from("127.0.0.1", port_, "/api/auth/register",
                            {{"email", "r" + std::to_string(i) + "@x.com"}, {"password", "secret-pass"}})
                      .status,
                  200);
    auto refused = post_from("127.0.0.1", port_, "/api/auth/register", {{"email", "r10@x.com"}, {"password", "secret-pass"}});
    EXPECT_EQ(refused.status, 429);
    // Only the beginning is compared, because the waiting time after it depends on when the test
    // runs.
    EXPECT_EQ(refused.body.value("detail", "").rfind("Too many requests. Please try again in ", 0), 0u) << refused.body;
    // The refusal has to come before anything is stored.
    EXPECT_FALSE(store::get_user_by_email(db_path_, "r10@x.com"));
    // Another address has a budget of its own; token uses count as resets.
    EXPECT_EQ(post_from("127.0.0.2", port_, "/api/auth/register", {{"email", "r11@x.com"}, {"password", "secret-pass"}}).status,
              200);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(post_from("127.0.0.3", port_, "/api/auth/password-reset",
                            {{"token", "not-a-token-" + std::to_string(i)}, {"password", "new-pass-1"}})
                      .status,
                  404);
    EXPECT_EQ(post_from("127.0.0.3", port_, "/api/auth/password-reset", {{"token", "t"}, {"password", "new-pass-1"}}).status,
              429);

    // A count over all addresses, shared by every process on the database.
    auto options = server_options();
    options.account_requests_in_all = 3;
    server::MoravelServer second(options);
    int port = second.start_background();
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i)
        statuses.push_back(post_from("127.0.1." + std::to_string(i + 1), port, "/api/auth/register",
                                     {{"email", "g" + std::to_string(i) + "@x.com"}, {"password", "secret-pass"}})
                               .status);
    second.stop();
    // 11 registrations counted already: every one is over the count of 3.
    EXPECT_EQ(statuses, std::vector<int>(5, 429));
}

TEST_P(Limits, PasswordHashesBeforeSignInRunInABoundedPool) {
    auto options = server_options();
    // One hash running and one waiting leave two places for 24 clients. Whoever finds both taken
    // is to be told that the server is busy.
    options.password_hash_threads = 1;
    options.password_hash_waiting = 1;
    // Zero switches these two limits off. Their refusals are 429 as well but carry another text,
    // which the check of the busy answers would reject.
    options.account_requests_per_address = 0;
    options.account_requests_in_all = 0;
    server::MoravelServer bounded(options);
    int port = bounded.start_background();
    std::string token = seed_session("boss@x.com", "admin");
    constexpr int CLIENTS = 24;
    // Sized before the threads start. Each thread writes only its own element and the vector never
    // grows, so no lock is needed until the joins make the results readable here.
    std::vector<RawAnswer> answers(CLIENTS);
    std::vector<std::thread> flood;
    std::atomic<bool> flooding{true};
    for (int i = 0; i < CLIENTS; ++i)
        flood.emplace_back([&, i] {
            // Odd numbers sign in with unknown accounts and even ones register new accounts, so
            // both kinds of request compete for the same pool.
            std::string source = "127.0.2." + std::to_string(i + 1);
            answers[static_cast<std::size_t>(i)] =
                i % 2 ? post_from(source, port, "/api/auth/login", login_request("f" + std::to_string(i) + "@x.com", "pw"))
                      : post_from(source, port, "/api/auth/register",
                                  {{"email", "f" + std::to_string(i) + "@x.com"}, {"password", "secret-pass"}});
        });
    // Signed-in work goes on meanwhile.
    long long slowest = 0;
    // Already signed in by its token, this client needs no password hash, so a full pool must not
    // slow it down.
    httplib::Client cli("127.0.0.1", port);
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        auto res = cli.Get("/api/users", auth(token));
        slowest = std::max<long long>(slowest, std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    for (auto& thread : flood) thread.join();
    flooding = false;
    bounded.stop();
    int busy = 0;
    for (const auto& answer : answers) {
        if (answer.status == 429) {
            EXPECT_EQ(answer.body.value("detail", ""), "The server is busy. Please try again in a moment.");
            ++busy;
        } else {
            // What got a place in the pool ends normally: 200 for a registration, 401 for a login
            // to an account that does not exist.
            EXPECT_TRUE(answer.status == 200 || answer.status == 401) << answer.status << " " << answer.body.dump();
        }
    }
    // Without one refusal the pool was never full and the test would have shown nothing about its
    // bound.
    EXPECT_GT(busy, 0);
    EXPECT_LT(slowest, 1000);
}

TEST_P(Limits, AWriterThatCannotGetItsLockIsToldToTryAgain) {
    std::string token = seed_session("a@x.com", "admin");
    Json items = Json::array({Json{{"record_id", "S1"}, {"style", "AB1"}}});
    // Another writer holds the whole store for longer than a writer waits.
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        store::with_transaction(db_path_, store::Access::Write, [&](store::Connection& conn) {
            conn.execute("DELETE FROM app_settings WHERE setting_key = ?", {"nothing"});
            // Set only after the write statement has run, so the request below cannot reach the
            // store before the lock is held.
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(6500));
        });
    });
    while (!holding) std::this_thread::sleep_for(milliseconds(10));
    auto busy = post("/api/samples/records", {{"items", items}}, token);
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the whole process.
    holder.join();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503) << busy->body;
    EXPECT_NE(Json::parse(busy->body).value("detail", "").find("try again"), std::string::npos) << busy->body;
    EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
    // The refused save must leave nothing behind, or the same save repeated below would not prove
    // much.
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    // Once the lock is free the same save goes through.
    EXPECT_EQ(post("/api/samples/records", {{"items", items}}, token)->status, 200);
}

TEST_P(Limits, WholeListSavesAndRecordsAreBounded) {
    std::string token = seed_session("a@x.com", "admin");
    Json many = Json::array();
    // One record more than the 10000 allowed, each of them tiny, so the number of records is what
    // refuses the save.
    for (int i = 0; i < 10001; ++i) many.push_back(Json{{"record_id", "S" + std::to_string(i)}});
    auto slow_reader = client();
    slow_reader.set_read_timeout(120, 0);  // a long list takes seconds to parse in a debug build
    auto batch = slow_reader.Post("/api/samples/records", auth(token), Json{{"items", many}}.dump(), "application/json");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->status, 413);
    EXPECT_EQ(Json::parse(batch->body)["detail"], "A save may hold at most 10000 records.");
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());

    // A record beyond the cap is refused in every save form; the server's body
    // limit is raised so that the record's own cap is what refuses it.
    auto options = server_options();
    // 32 MiB leaves room for the 9 MiB record and its JSON around it; with a smaller limit the
    // answer would still be 413 but with the wrong text.
    options.max_body_bytes = 32 * 1024 * 1024;
    server::MoravelServer large(options);
    int port = large.start_background();
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(120, 0);
    cli.set_write_timeout(120, 0);
    Json big = {{"record_id", "BIG"}, {"remark", std::string(9 * 1024 * 1024, 'x')}};
    struct Case {
        const char* path;
        Json body;
    } cases[] = {
        {"/api/samples/record", Json{{"item", big}}},
        {"/api/samples/records", Json{{"items", Json::array({big})}}},
        {"/api/tech-pack/record", Json{{"item", {{"style_code", "AB1"}, {"notes", big["remark"]}}}}},
    };
    for (const auto& c : cases) {
        auto res = cli.Post(c.path, auth(token), c.body.dump(), "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 413) << c.path;
        EXPECT_EQ(Json::parse(res->body).value("detail", "").rfind("A record may hold at most 8 MB.", 0), 0u) << res->body;
    }
    large.stop();
    // One check after all three forms: none of them may have kept the record or a part of it.
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    EXPECT_EQ(post("/api/samples/record", {{"item", {{"record_id", "SMALL"}}}}, token)->status, 200);
}

namespace limits_test {
httplib::Result upload_chunk(httplib::Client& cli, const httplib::Headers& headers, const std::string& id, int index,
                             int total, const std::string& content) {
    // Only the last part has a file name and a content type; the others are plain form fields.
    // Chunk numbers start at 0, so an upload of two chunks sends 0 and 1.
    httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},
                                             {"bucket", "b", "", ""},
                                             {"filename", "a.png", "", ""},
                                             {"chunk_index", std::to_string(index), "", ""},
                                             {"total_chunks", std::to_string(total), "", ""},
                                             {"file", content, "a.part", "application/octet-stream"}};
    return cli.Post("/api/shared/upload-chunk", headers, items);
}
}  // namespace limits_test

TEST_P(Limits, SharedUploadsKeepAQuotaPerUserAndAFreeSpaceFloor) {
    auto options = server_options();
    options.shared_quota_bytes = 400000;
    server::MoravelServer quota(options);
    int port = quota.start_background();
    httplib::Client cli("127.0.0.1", port);
    std::string alice = seed_session("alice@x.com", "user");
    std::string bob = seed_session("bob@x.com", "user");
    // 131072 bytes is 128 KiB, the size that an upload under way is charged for each of its
    // chunks.
    const std::string full(131072, 'x');
    // A call that got no answer (a loaded machine) fails the test instead of crashing it.
    auto status_of = [](const httplib::Result& res) { return res ? res->status : -1; };
    auto complete = [&](const std::string& token, const std::string& id) {
        return cli.Post("/api/shared/upload-complete", auth(token), Json{{"upload_id", id}}.dump(), "application/json");
    };
    // Two chunks (up to 256 KiB held while under way), kept as 131,080 bytes.
    ASSERT_EQ(status_of(upload_chunk(cli, auth(alice), std::string(32, 'a'), 0, 2, full)), 200);
    ASSERT_EQ(status_of(upload_chunk(cli, auth(alice), std::string(32, 'a'), 1, 2, "12345678")), 200);
    ASSERT_EQ(status_of(complete(alice, std::string(32, 'a'))), 200);
    // Another two-chunk upload fits (131,080 + 262,144); a third file no longer does.
    ASSERT_EQ(status_of(upload_chunk(cli, auth(alice), std::string(32, 'b'), 0, 2, full)), 200);
    // Kept and reserved bytes come to 131080 + 262144 = 393224, which leaves 6776 of 400000. The
    // five bytes of "small" would fit, but one chunk is charged as 131072, and that goes over the
    // quota.
    auto over = upload_chunk(cli, auth(alice), std::string(32, 'c'), 0, 1, "small");
    ASSERT_TRUE(over) << httplib::to_string(over.error());
    EXPECT_EQ(over->status, 507);
    EXPECT_EQ(Json::parse(over->body)["detail"], "Your shared files have reached their storage quota.");
    // Another user has a quota of their own, and cannot finish or add to alice's upload.
    EXPECT_EQ(status_of(upload_chunk(cli, auth(bob), std::string(32, 'c'), 0, 1, "small")), 200);
    // The upload id alone is not enough: a chunk for somebody else's upload answers 409, and
    // finishing it answers 404.
    EXPECT_EQ(status_of(upload_chunk(cli, auth(bob), std::string(32, 'b'), 1, 2, "x")), 409);
    EXPECT_EQ(status_of(complete(bob, std::string(32, 'b'))), 404);
    quota.stop();

    // A disk that would fall below the free-space floor takes nothing more.
    options.shared_quota_bytes = 0;
    // 2^62 bytes is four exbibytes, more than the test machine's disk can have free, so even a
    // five-byte file falls under the floor.
    options.shared_min_free_bytes = std::uintmax_t{1} << 62;
    server::MoravelServer full_disk(options);
    port = full_disk.start_background();
    httplib::Client disk("127.0.0.1", port);
    auto refused = upload_chunk(disk, auth(bob), std::string(32, 'd'), 0, 1, "small");
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 507);
    EXPECT_EQ(Json::parse(refused->body)["detail"], "The server is short of storage space. Please try again later.");
    full_disk.stop();

    // A failure to store names no path of the server's.
    fs::remove_all(dir_.path() / "shared" / ".uploads");
    // A plain file stands where the upload directory belongs, so nothing can be created under that
    // path. This fails even for a test run as root, which missing permissions would not.
    write_text_file(dir_.path() / "shared" / ".uploads", "in the way");
    auto fixture_client = client();
    auto failed = upload_chunk(fixture_client, auth(bob), std::string(32, 'e'), 0, 1, "small");
    ASSERT_TRUE(failed) << httplib::to_string(failed.error());
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body.find(dir_.path().string()), std::string::npos) << failed->body;
    EXPECT_EQ(failed->body.find("/tmp"), std::string::npos) << failed->body;
    EXPECT_EQ(Json::parse(failed->body)["detail"], "Cannot store the uploaded file.");
}

MORAVEL_STORE_TEST_SUITE(Limits);

// The central deployment from deploy/ (nginx in front of two servers on one
// PostgreSQL database) under the same slow clients.
class CentralSlowClients : public ::testing::Test {
protected:
    // For arguments of a shell command. The text must not contain a single quote itself, as that
    // would end the quoting.
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    std::string script() const { return quoted(std::string(MORAVEL_SOURCE_DIR) + "/deploy/start-central.sh"); }

    void SetUp() override {
        const char* server = std::getenv("MORAVEL_TEST_PG_URL");
        if (!server || !*server) {
            // A run that is meant to have PostgreSQL must not pass by skipping, hence the failure.
            // After a skip or a failure here gtest still calls TearDown, which then finds started_
            // false and no database.
            if (std::getenv("MORAVEL_REQUIRE_PG")) FAIL() << "MORAVEL_TEST_PG_URL is not set but PostgreSQL is required";
            GTEST_SKIP() << "MORAVEL_TEST_PG_URL is not set";
        }
        // The fixed path is tried first because /usr/sbin is often missing from an ordinary user's
        // PATH.
        if (!fs::exists("/usr/sbin/nginx") && std::system("command -v nginx >/dev/null 2>&1") != 0) {
            if (std::getenv("CI")) FAIL() << "nginx is not installed";
            GTEST_SKIP() << "nginx is not installed";
        }
        pg_ = std::make_unique<test::PostgresDatabase>(server);
        run_dir_ = dir_.path() / "central";
        port_ = test::closed_loopback_port();
        std::string command = script() + " start --db-url " + quoted(pg_->url()) + " --run-dir " +
                              quoted(run_dir_.string()) + " --port " + std::to_string(port_) + " --server-bin " +
                              quoted(std::string(MORAVEL_BINARY_DIR) + "/bin/moravel-server") + " > " +
                              quoted((dir_.path() / "start.log").string()) + " 2>&1";
        // Set before the command runs: a start that fails halfway may leave some processes behind,
        // and TearDown must stop those too.
        started_ = true;
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir_.path() / "start.log").value_or("");
    }

    void TearDown() override {
        if (HasFailure())
            for (const char* log : {"server-1.log", "server-2.log", "nginx-error.log"})
                std::cerr << "---- " << log << "\n" << read_file(run_dir_ / log).value_or("").substr(0, 4000) << "\n";
        // The servers are stopped while their run directory and database still exist; the database
        // is released only after that.
        if (started_) std::system((script() + " stop --run-dir " + quoted(run_dir_.string())).c_str());
        pg_.reset();
    }

    test::TempDir dir_;
    std::unique_ptr<test::PostgresDatabase> pg_;
    fs::path run_dir_;
    int port_ = 0;
    bool started_ = false;
};

TEST_F(CentralSlowClients, HealthAnswersThroughNginxUnderManySlowClientsFromManyAddresses) {
    limits_test::raise_open_file_limit();
    limits_test::SlowClients slow(port_, 64, 32);
    slow.start();
    // Health is measured under the attack as it holds, once its opening burst is in.
    std::this_thread::sleep_for(milliseconds(2000));
    int probes = 0;
    long long slowest = limits_test::slowest_health(port_, std::chrono::seconds(8), probes);
    int connected = slow.connected();
    slow.stop();
    EXPECT_GE(connected, 64 * 32);
    EXPECT_GE(probes, 10);
    EXPECT_GE(slowest, 0) << "a health check failed";
    EXPECT_LT(slowest, 1000);
    // With -f curl exits with an error for an HTTP status of 400 or more, so zero means that nginx
    // and a server behind it answered.
    EXPECT_EQ(std::system(("curl -fsS -o /dev/null http://127.0.0.1:" + std::to_string(port_) + "/health").c_str()), 0);
    // nginx writes this line when a worker has used up its connections. It has to be looked for in
    // the log because the probes might still have got through.
    EXPECT_EQ(read_file(run_dir_ / "nginx-error.log").value_or("").find("worker_connections are not enough"),
              std::string::npos);
}

// Bodies past the bounds of a request body's JSON (keys in one object, values,
// depth), sent before sign-in through nginx by sixteen clients at once.
class CentralBodyBounds : public CentralSlowClients {};

TEST_F(CentralBodyBounds, ManyKeyBodiesAreAnsweredAtOnceAndHealthStaysUnderASecond) {
    std::string keys = "{";
    // Builds {"k0":0,"k1":1,...} with 100,000 different keys; the first entry goes without a
    // comma.
    for (int i = 0; i < 100000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    keys += "}";
    std::string values = R"({"email":"a@x.com","password":"x","values":[0)";
    // The array already holds one 0, so 999,999 more make a million values in only about 2 MB of
    // text.
    for (int i = 1; i < 1000000; ++i) values += ",0";
    values += "]}";
    const std::string deep = R"({"email":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    const std::string* bodies[] = {&keys, &values, &deep};
    constexpr int SENDERS = 16;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0}, unexpected{0};
    std::atomic<long long> slowest_answer{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < SENDERS; ++t) {
        senders.emplace_back([&, t] {
            // Starting at its own number, each sender begins with a different body and then takes
            // them in turn: sender 1 sends values, deep, keys, values. So the three kinds are
            // under way together.
            for (int n = t; !stop; ++n) {
                httplib::Client cli("127.0.0.1", port_);
                cli.set_read_timeout(30, 0);
                auto start = Clock::now();
                auto res = cli.Post("/api/auth/login", *bodies[n % 3], "application/json");
                long long took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
                // A request without an answer counts as unexpected too; 413 and 400 are the only
                // refusals accepted.
                if (!res || (res->status != 413 && res->status != 400)) ++unexpected;
                slowest_answer = std::max(slowest_answer.load(), took);
                ++sent;
            }
        });
    }
    std::this_thread::sleep_for(milliseconds(300));
    int probes = 0;
    long long slowest = limits_test::slowest_health(port_, std::chrono::seconds(5), probes);
    stop = true;
    // A sender looks at `stop` only between requests, so this waits for the answers still under
    // way, and the totals below are final.
    for (auto& sender : senders) sender.join();
    EXPECT_GE(sent.load(), SENDERS * 2);
    EXPECT_EQ(unexpected.load(), 0);
    // Unbounded, one body of 100,000 keys took 20 s through nginx.
    EXPECT_LT(slowest_answer.load(), 5000);
    EXPECT_GE(probes, 10);
    EXPECT_GE(slowest, 0) << "a health check failed";
    EXPECT_LT(slowest, 1000);
    std::cout << "[ BODIES   ] " << sent.load() << " bodies, slowest answer " << slowest_answer.load()
              << " ms, slowest health " << slowest << " ms\n";
}

class ImportQueue : public moravel::test::StoreTest {};

TEST_P(ImportQueue, OwnersTakeTurns) {
    store::ensure_tech_pack_import_jobs_table(db_path_);
    auto queue = [&](const std::string& owner, int n, std::int64_t at) {
        store::TechPackImportJob job;
        // The job id is the owner's letter and the number, such as "a3", which keeps the expected
        // order readable.
        job.job_id = owner + std::to_string(n);
        job.owner_email = owner + "@x.com";
        job.filename = job.job_id + ".pdf";
        job.queued_at = at;
        store::queue_tech_pack_import_job(db_path_, job);
    };
    // Owner a's files have times 100 to 111, all earlier than b's at 200 and c's at 201. By time
    // alone, b and c would come thirteenth and fourteenth.
    for (int i = 0; i < 12; ++i) queue("a", i, 100 + i);
    queue("b", 0, 200);
    queue("c", 0, 201);
    std::vector<std::string> order;
    for (int i = 0; i < 6; ++i) {
        auto job = store::claim_tech_pack_import_job(db_path_, "w", 1000 + i, 1000 + i + 60);
        ASSERT_TRUE(job);
        order.push_back(job->job_id);
    }
    // One owner's twelve files hold neither of the others.
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "b0", "c0", "a1", "a2", "a3"}));
}

MORAVEL_STORE_TEST_SUITE(ImportQueue);
