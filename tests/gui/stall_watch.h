#pragma once
// Fails the running test when the user-interface thread stops handling events
// for longer than a person notices (100 ms) while the watch is alive: a 10 ms
// timer notes the gaps between its ticks. Put one around what a user does (a
// click and the wait for its result); the test's own set-up stays outside.
// A turn's length leaves out the time the thread was ready to run but the
// machine ran others (the kernel's run-queue wait): a loaded test machine
// delays every turn, while what is measured is the work, or the waiting, the
// thread does. A failure names what the longest turn handled, the longest
// first: each event with the time until the next one began (its own work,
// unless events ran inside it), and the thread's CPU time and its wait for a
// CPU over the turn.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace moravel::test {

class StallWatch {
public:
    static constexpr int LIMIT_MS = 100;

    explicit StallWatch(std::string what, int limit_ms = LIMIT_MS) : what_(std::move(what)), limit_ms_(limit_ms) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        QCoreApplication::instance()->installEventFilter(&events_);
        since_.start();
        cpu_since_ = thread_cpu_ms();
        waited_since_ = thread_waited_ms();
        timer_.start();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    ~StallWatch() {
        tick();
        timer_.stop();
        QCoreApplication::instance()->removeEventFilter(&events_);
        EXPECT_LE(longest_ms_, limit_ms_) << what_ << ": the event loop stalled for " << longest_ms_ << " ms"
                                          << longest_report();
    }

    // The longest turn without its wait for a CPU, and the same turn in wall time.
    qint64 longest_ms() const { return longest_ms_; }
    qint64 longest_wall_ms() const { return longest_wall_ms_; }
    // The thread's CPU time over the longest turn, and its time waiting for a CPU.
    double longest_cpu_ms() const { return longest_cpu_ms_; }
    double longest_waited_ms() const { return longest_waited_ms_; }
    // The most CPU time any one turn took: a turn long in wall time but short in
    // CPU time was put aside by a loaded machine.
    double most_cpu_ms() const { return most_cpu_ms_; }
    // The turns longer than a person notices (LIMIT_MS), counted as longest_ms().
    int turns_over_limit() const { return turns_over_limit_; }
    // What the longest turn handled, as a failure shows it.
    std::string longest_report() const {
        std::vector<Handled> handled = longest_turn_;
        std::sort(handled.begin(), handled.end(), [](const Handled& a, const Handled& b) { return a.ms > b.ms; });
        std::string text = " (" + std::to_string(longest_wall_ms_) + " ms in wall time, " +
                           std::to_string(static_cast<int>(longest_cpu_ms_)) + " ms of CPU time, " +
                           std::to_string(static_cast<int>(longest_waited_ms_)) + " ms waiting for a CPU); it handled " +
                           std::to_string(handled.size()) + " event(s)";
        for (std::size_t i = 0; i < handled.size() && i < 8; ++i)
            text += "\n  " + std::to_string(handled[i].ms) + " ms " + handled[i].what;
        return text;
    }

private:
    struct Handled {
        std::string what;
        qint64 ms = 0;
    };

    // Notes each event the thread handles, and when it began.
    class Events : public QObject {
    public:
        explicit Events(StallWatch& watch) : watch_(watch) {}
        bool eventFilter(QObject* receiver, QEvent* event) override {
            watch_.began(receiver, event);
            return false;
        }

    private:
        StallWatch& watch_;
    };

    static double thread_cpu_ms() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    }

    // The time the thread was ready to run but had no CPU (Linux only; 0 elsewhere).
    static double thread_waited_ms() {
        std::ifstream stat("/proc/thread-self/schedstat");
        double on_cpu = 0, waiting = 0;
        return stat >> on_cpu >> waiting ? waiting / 1e6 : 0.0;
    }

    void began(QObject* receiver, QEvent* event) {
        const qint64 now = since_.elapsed();
        close_last(now);
        if (turn_.size() >= 20000) return;
        const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
        std::string what = type ? type : std::to_string(int(event->type()));
        what += std::string(" to ") + receiver->metaObject()->className();
        if (const QString name = receiver->objectName(); !name.isEmpty()) what += " \"" + name.toStdString() + "\"";
        turn_.push_back({std::move(what), now});  // its start until closed
        open_ = true;
    }

    void close_last(qint64 now) {
        if (open_) turn_.back().ms = now - turn_.back().ms;
        open_ = false;
    }

    void tick() {
        const qint64 gap = since_.elapsed();
        close_last(gap);
        const double cpu = thread_cpu_ms();
        const double waited = thread_waited_ms();
        most_cpu_ms_ = std::max(most_cpu_ms_, cpu - cpu_since_);
        const qint64 counted = std::max<qint64>(0, gap - static_cast<qint64>(waited - waited_since_));
        if (counted > LIMIT_MS) ++turns_over_limit_;
        if (counted > longest_ms_) {
            longest_ms_ = counted;
            longest_wall_ms_ = gap;
            longest_cpu_ms_ = cpu - cpu_since_;
            longest_waited_ms_ = waited - waited_since_;
            longest_turn_ = std::move(turn_);
        }
        turn_.clear();
        since_.restart();
        cpu_since_ = cpu;
        waited_since_ = waited;
    }

    std::string what_;
    qint64 limit_ms_;
    QTimer timer_;
    QElapsedTimer since_;
    double cpu_since_ = 0;
    double waited_since_ = 0;
    qint64 longest_ms_ = 0;
    qint64 longest_wall_ms_ = 0;
    double longest_cpu_ms_ = 0;
    double longest_waited_ms_ = 0;
    double most_cpu_ms_ = 0;
    int turns_over_limit_ = 0;
    Events events_{*this};
    std::vector<Handled> turn_;
    bool open_ = false;
    std::vector<Handled> longest_turn_;
};

}  // namespace moravel::test
