// The background runner: results reach the user-interface thread only while
// their receiver lives and the runner is open; the pool stays within its
// bound; a drain drops queued reads, runs queued writes, waits for running
// jobs and leaves no thread.
#include "core/stop_flag.h"
#include "gui/gui_app.h"
#include "gui/widgets/background_runner.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace moravel;
using gui::BackgroundRunner;

namespace {

// Jobs wait here until the test opens it.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
};

}  // namespace

TEST(BackgroundRunner, ResultsLandOnTheUiThreadOnlyWhileTheirReceiverLives) {
    test::gui_app();
    BackgroundRunner runner(2);
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    const auto ui_thread = std::this_thread::get_id();
    std::thread::id worker_thread, landed_thread;
    int kept_result = 0;
    bool gone_landed = false;
    runner.run(
        kept.get(),
        [&] {
            worker_thread = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            landed_thread = std::this_thread::get_id();
            kept_result = value;
        });
    runner.run(gone.get(), [] { return 1; }, [&](int) { gone_landed = true; });
    gone.reset();
    ASSERT_TRUE(test::wait_until([&] { return kept_result == 42; }));
    test::wait_until([] { return false; }, 100);
    EXPECT_FALSE(gone_landed);
    EXPECT_NE(worker_thread, ui_thread);
    EXPECT_EQ(landed_thread, ui_thread);
}

TEST(BackgroundRunner, ThePoolKeepsToItsBound) {
    test::gui_app();
    BackgroundRunner runner(3);
    Latch latch;
    std::atomic<int> running{0}, most{0}, done{0};
    for (int n = 0; n < 10; ++n) {
        runner.run([&] {
            const int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            latch.wait();
            --running;
            ++done;
        });
    }
    test::wait_until([&] { return running == 3; }, 2000);
    EXPECT_EQ(runner.thread_count(), 3u);
    EXPECT_EQ(runner.job_count(), 10u);
    latch.release();
    ASSERT_TRUE(test::wait_until([&] { return done == 10; }));
    EXPECT_EQ(most, 3);
}

TEST(BackgroundRunner, DrainDropsQueuedReadsRunsQueuedWritesAndLeavesNoThread) {
    test::gui_app();
    auto runner = std::make_unique<BackgroundRunner>(1);
    QObject receiver;
    Latch latch;
    std::atomic<bool> saw_stop{false}, read_ran{false}, write_ran{false};
    bool landed = false;
    // The running job is long: it ends at its next step once the drain begins.
    runner->run(
        &receiver,
        [&, stopping = &runner->stopping()] {
            latch.release();
            while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            saw_stop = true;
            return 0;
        },
        [&](int) { landed = true; });
    runner->run([&] { read_ran = true; });
    runner->run([&] { write_ran = true; }, BackgroundRunner::AtClose::Finish);
    latch.wait();
    const auto started = std::chrono::steady_clock::now();
    runner->drain();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_TRUE(saw_stop);
    EXPECT_FALSE(read_ran);
    EXPECT_TRUE(write_ran);
    EXPECT_EQ(runner->thread_count(), 0u);
    EXPECT_EQ(runner->job_count(), 0u);
    // Closed: its result never lands and new work is not taken.
    test::wait_until([] { return false; }, 100);
    EXPECT_FALSE(landed);
    bool late = false;
    runner->run([&] { late = true; });
    EXPECT_EQ(runner->thread_count(), 0u);
    runner.reset();
    EXPECT_FALSE(late);
}

// The HTTP client breaks off a GET under a set thread flag: only a job that
// writes nothing has the runner's flag, so no write is decided on a read the
// close broke off; a queued break-off read is dropped like any read.
TEST(BackgroundRunner, OnlyABreakOffJobsRequestsFollowTheClose) {
    test::gui_app();
    auto runner = std::make_unique<BackgroundRunner>(3);
    Latch started_all;
    std::atomic<int> started{0};
    std::atomic<const std::atomic<bool>*> flag_of[3] = {};
    std::atomic<bool> saw_set{false}, queued_ran{false};
    const BackgroundRunner::AtClose kinds[3] = {BackgroundRunner::AtClose::BreakOff, BackgroundRunner::AtClose::Drop,
                                                BackgroundRunner::AtClose::Finish};
    for (int n = 0; n < 3; ++n)
        runner->run(
            [&, n, stopping = &runner->stopping()] {
                flag_of[n] = thread_stop_flag();
                if (++started == 3) started_all.release();
                while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (n == 0 && thread_stop_flag() && thread_stop_flag()->load()) saw_set = true;
            },
            kinds[n]);
    runner->run([&] { queued_ran = true; }, BackgroundRunner::AtClose::BreakOff);
    started_all.wait();
    EXPECT_EQ(flag_of[0].load(), &runner->stopping());
    EXPECT_EQ(flag_of[1].load(), nullptr);
    EXPECT_EQ(flag_of[2].load(), nullptr);
    runner->drain();
    EXPECT_TRUE(saw_set);
    EXPECT_FALSE(queued_ran);

    // A worker's next job starts without the flag of the break-off job before it.
    BackgroundRunner one(1);
    const std::atomic<bool>* seen = &one.stopping();
    one.run_and_wait([] {});
    one.run([] {}, BackgroundRunner::AtClose::BreakOff);
    one.run_and_wait([&] { seen = thread_stop_flag(); });
    EXPECT_EQ(seen, nullptr);
}

TEST(BackgroundRunner, RunAndWaitGivesTheResultOrTheFailureWhileEventsAreHandled) {
    test::gui_app();
    BackgroundRunner runner(2);
    bool timer_ran = false;
    QObject context;
    QTimer::singleShot(0, &context, [&] { timer_ran = true; });
    const int value = runner.run_and_wait([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(timer_ran);
    EXPECT_THROW(runner.run_and_wait([]() -> int { throw std::runtime_error("no store"); }), std::runtime_error);
    // A drained runner runs the step on a thread of its own, joined before it returns.
    runner.drain();
    std::thread::id step_thread;
    EXPECT_EQ(runner.run_and_wait([&] {
        step_thread = std::this_thread::get_id();
        return 3;
    }), 3);
    EXPECT_NE(step_thread, std::this_thread::get_id());
    EXPECT_EQ(runner.thread_count(), 0u);
}
