#pragma once
// Fails the running test when the user-interface thread stops handling events
// for longer than a person notices (100 ms) while the watch is alive: a 10 ms
// timer notes the gaps between its ticks. Put one around what a user does (a
// click and the wait for its result); the test's own set-up stays outside.
//
// A gap leaves out the time the thread was ready to run but the machine ran
// others (the kernel's run-queue wait): a loaded test machine delays every
// turn, while what is measured is the work, or the waiting, the thread does.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace moravel::test {

class StallWatch {
public:
    static constexpr int LIMIT_MS = 100;

    explicit StallWatch(std::string what, int limit_ms = LIMIT_MS) : what_(std::move(what)), limit_ms_(limit_ms) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        waited_ns_ = run_queue_wait_ns();
        since_.start();
        timer_.start();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    ~StallWatch() {
        tick();
        timer_.stop();
        EXPECT_LE(longest_ms_, limit_ms_) << what_ << ": the event loop stalled for " << longest_ms_ << " ms ("
                                          << longest_wall_ms_ << " ms with the time the machine ran others)";
    }

    qint64 longest_ms() const { return longest_ms_; }

private:
    void tick() {
        const qint64 wall = since_.restart();
        const long long waited = run_queue_wait_ns();
        const qint64 gap = waited >= 0 && waited_ns_ >= 0 ? std::max<qint64>(0, wall - (waited - waited_ns_) / 1000000) : wall;
        waited_ns_ = waited;
        if (gap > longest_ms_) {
            longest_ms_ = gap;
            longest_wall_ms_ = wall;
        }
    }

    // This thread's run-queue wait so far (the second field of its schedstat), or -1 without one.
    static long long run_queue_wait_ns() {
        const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        char text[128];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) return -1;
        text[got] = '\0';
        unsigned long long running = 0, waiting = 0;
        return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? static_cast<long long>(waiting) : -1;
    }

    std::string what_;
    qint64 limit_ms_;
    QTimer timer_;
    QElapsedTimer since_;
    long long waited_ns_ = -1;
    qint64 longest_ms_ = 0;
    qint64 longest_wall_ms_ = 0;
};

}  // namespace moravel::test
