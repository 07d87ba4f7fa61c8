// The server's connection threads: every connection of a burst gets a thread
// of its own while some threads sit idle, so a new connection never queues
// behind one that holds its thread waiting for its next request.
#include "server/connection_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
