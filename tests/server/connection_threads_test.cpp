// The server's connection threads: every connection of a burst gets a thread
// of its own while some threads sit idle, so a new connection never queues
// behind one that holds its thread waiting for its next request.
#include "server/connection_threads.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

using moravel::server::ConnectionThreads;
using namespace std::chrono_literals;

namespace {

// Jobs that each hold their thread until all of a round have started (as a
// kept connection holds its thread), or give up after a while.
class Round {
public:
    explicit Round(int jobs) : jobs_(jobs) {}
    void job() {
        std::unique_lock lock(mutex_);
        ++started_;
        all_.notify_all();
        if (!all_.wait_for(lock, 2s, [&] { return started_ == jobs_; })) ++gave_up_;
        ++ended_;
        all_.notify_all();
    }
    // Waits for every job to end; the number that gave up waiting for the others.
    int gave_up() {
        std::unique_lock lock(mutex_);
        all_.wait_for(lock, 10s, [&] { return ended_ == jobs_; });
        return ended_ == jobs_ ? gave_up_ : jobs_;
    }

private:
    const int jobs_;
    std::mutex mutex_;
    std::condition_variable all_;
    int started_ = 0, ended_ = 0, gave_up_ = 0;
};

}  // namespace

TEST(ConnectionThreads, EveryJobOfABurstStartsAtOnceWhileOtherThreadsStayIdle) {
    ConnectionThreads threads(64);
    // Bursts of several sizes, each after the threads of the last went idle.
    for (int jobs : {1, 2, 3, 4, 6, 8, 12, 16, 24}) {
        Round round(jobs);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < jobs; ++i) threads.enqueue([&round] { round.job(); });
        EXPECT_EQ(round.gave_up(), 0) << jobs << " jobs";
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << jobs << " jobs";
        std::this_thread::sleep_for(20ms);  // their threads wait for work again
    }
}

class KeptConnectionRoutes : public moravel::test::ServerTest {};

// Clients that keep their connections open, several starting at once after
// the last ones closed theirs: each is answered at once, none after another
// connection's wait for its next request ran out.
TEST_P(KeptConnectionRoutes, ABurstOfNewConnectionsIsAnsweredAtOnceBesideKeptOnes) {
    for (int clients : {2, 3, 4, 6, 8, 3, 5}) {
        std::vector<std::unique_ptr<httplib::Client>> kept;
        for (int i = 0; i < clients; ++i) {
            kept.push_back(std::make_unique<httplib::Client>(client()));
            kept.back()->set_keep_alive(true);
        }
        std::vector<std::thread> callers;
        std::vector<double> seconds(static_cast<std::size_t>(clients), 0.0);
        std::vector<int> statuses(static_cast<std::size_t>(clients), 0);
        for (int i = 0; i < clients; ++i)
            callers.emplace_back([&, i] {
                const auto start = std::chrono::steady_clock::now();
                auto res = kept[static_cast<std::size_t>(i)]->Get("/health");
                seconds[static_cast<std::size_t>(i)] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                statuses[static_cast<std::size_t>(i)] = res ? res->status : 0;
            });
        for (auto& caller : callers) caller.join();
        for (int i = 0; i < clients; ++i) {
            EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 200) << clients << " clients";
            EXPECT_LT(seconds[static_cast<std::size_t>(i)], 2.5) << clients << " clients, client " << i;
        }
        kept.clear();  // their connections close; their threads wait for work again
        std::this_thread::sleep_for(50ms);
    }
}

MORAVEL_STORE_TEST_SUITE(KeptConnectionRoutes);
