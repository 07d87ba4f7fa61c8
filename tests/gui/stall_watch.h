#pragma once
// Fails the running test when the user-interface thread stops handling events
// for longer than a person notices (100 ms) while the watch is alive: a 10 ms
// timer notes the gaps between its ticks. Put one around what a user does (a
// click and the wait for its result); the test's own set-up stays outside.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace moravel::test {

class StallWatch {
public:
    static constexpr int LIMIT_MS = 100;

    explicit StallWatch(std::string what, int limit_ms = LIMIT_MS) : what_(std::move(what)), limit_ms_(limit_ms) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        since_.start();
        timer_.start();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    ~StallWatch() {
        tick();
        timer_.stop();
        EXPECT_LE(longest_ms_, limit_ms_) << what_ << ": the event loop stalled for " << longest_ms_ << " ms";
    }

    qint64 longest_ms() const { return longest_ms_; }

private:
    void tick() {
        longest_ms_ = std::max(longest_ms_, since_.restart());
    }

    std::string what_;
    qint64 limit_ms_;
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ms_ = 0;
};

}  // namespace moravel::test
