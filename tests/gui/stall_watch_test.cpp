// The stall watch itself: a long turn is measured, named by the event that
// ran it, and told apart as work on the CPU or time the thread did not run.
#include "gui/gui_app.h"
#include "gui/stall_watch.h"

#include <QEvent>
#include <QObject>

#include <chrono>
#include <ctime>
#include <thread>

using namespace moravel;

namespace {

double watched_thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Spins on the CPU or sleeps for 150 ms when sent its event.
class SlowReceiver : public QObject {
public:
    bool spin = true;

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        if (spin) {
            const double start = watched_thread_cpu_ms();
            while (watched_thread_cpu_ms() - start < 150) {
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return true;
    }
};

}  // namespace

TEST(StallWatch, NamesTheEventOfTheLongestTurnAndTellsWorkFromSleep) {
    test::gui_app();
    SlowReceiver slow;
    slow.setObjectName(QStringLiteral("slow_receiver"));
    struct Case {
        bool spin;
        bool on_cpu;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        slow.spin = c.spin;
        test::StallWatch watch(c.spin ? "a spin" : "a sleep", 10000);
        QTest::qWait(30);
        QCoreApplication::postEvent(&slow, new QEvent(QEvent::User));
        QTest::qWait(60);
        // Work and sleep count; only a wait for a CPU is left out.
        EXPECT_GE(watch.longest_ms(), 140) << c.spin;
        EXPECT_GE(watch.longest_wall_ms(), watch.longest_ms());
        if (c.on_cpu)
            EXPECT_GE(watch.longest_cpu_ms(), 140);
        else
            EXPECT_LT(watch.longest_cpu_ms(), 50);
        EXPECT_LE(watch.longest_waited_ms(), double(watch.longest_wall_ms()));
        const std::string report = watch.longest_report();
        EXPECT_NE(report.find("User to QObject \"slow_receiver\""), std::string::npos) << report;
    }
}
