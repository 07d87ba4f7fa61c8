// The stall watch counts what the user-interface thread does in a turn, work
// or waiting, and leaves out only the time the machine ran other threads.
#include "gui/gui_app.h"
#include "gui/stall_watch.h"

#include <QCoreApplication>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace moravel::test {
namespace {

void turn_then_let_the_watch_tick(const std::function<void()>& turn) {
    QCoreApplication::processEvents();
    turn();
    QCoreApplication::processEvents();
}

TEST(StallWatchCounts, WorkAndWaitingOnTheThreadButNotTheMachinesOtherThreads) {
    struct Case {
        const char* what;
        std::function<void()> turn;
        qint64 at_least_ms, at_most_ms;
    };
    gui_app();
    const std::vector<Case> cases = {
        // 150 ms of the thread's own processor time, however loaded the machine is.
        {"a busy turn", [] {
             auto spent_ms = [] {
                 timespec now{};
                 clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                 return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
             };
             const double from = spent_ms();
             while (spent_ms() - from < 150) {
             }
         }, 140, 100000},
        {"a blocking wait", [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }, 140, 100000},
        {"short turns", [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, 0, 90},
    };
    for (const Case& c : cases) {
        StallWatch watch(c.what, 100000);
        turn_then_let_the_watch_tick(c.turn);
        EXPECT_GE(watch.longest_ms(), c.at_least_ms) << c.what;
        EXPECT_LE(watch.longest_ms(), c.at_most_ms) << c.what;
    }
}

}  // namespace
}  // namespace moravel::test
