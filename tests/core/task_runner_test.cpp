#include "core/task_runner.h"

#include "core/fileutil.h"
#include "core/text.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;

namespace {

// Names of this process's threads called as the runner names its own.
std::size_t runner_threads_in_process() {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (trim(read_file(it->path() / "comm").value_or("")) == TaskRunner::THREAD_NAME) ++count;
    return count;
}

bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A job that holds its worker until released.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> entered{0};
    std::function<void()> hold() {
        return [this] {
            ++entered;
            while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
};

}  // namespace

TEST(TaskRunner, ALaneRunsItsJobsInOrderOneAtATimeBesideThePool) {
    TaskRunner runner(6);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0}, most_inside{0};
    std::atomic<int> pool_done{0};
    for (int n = 0; n < 200; ++n) {
        runner.run_in_lane("writes", [&, n] {
            const int now = ++inside;
            most_inside = std::max(most_inside.load(), now);
            {
                std::lock_guard lock(mutex);
                order.push_back(n);
            }
            --inside;
        });
        runner.run([&] { ++pool_done; });
    }
    runner.wait_for_lane("writes");
    ASSERT_TRUE(wait_for([&] { return pool_done == 200; }));
    std::vector<int> expected(200);
    for (int n = 0; n < 200; ++n) expected[n] = n;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most_inside, 1);
    EXPECT_EQ(runner.lane_job_count("writes"), 0u);
    EXPECT_LE(runner.thread_count(), 6u);
}

TEST(TaskRunner, TwoLanesDoNotWaitForEachOther) {
    TaskRunner runner(3);
    Gate gate;
    runner.run_in_lane("a", gate.hold());
    ASSERT_TRUE(wait_for([&] { return gate.entered == 1; }));
    std::atomic<bool> other_ran{false};
    runner.run_in_lane("b", [&] { other_ran = true; });
    EXPECT_TRUE(wait_for([&] { return other_ran.load(); }));
    EXPECT_EQ(runner.lane_job_count("a"), 1u);
    gate.open = true;
}

TEST(TaskRunner, TheDrainRunsQueuedWritesInTheirLaneOrderDropsQueuedReadsAndLeavesNoThread) {
    const std::size_t before = runner_threads_in_process();
    std::mutex mutex;
    std::vector<std::string> ran;
    auto note = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            ran.push_back(what);
        };
    };
    {
        TaskRunner runner(2);
        Gate gate;
        // Both workers held: everything after waits in the queues when the drain comes.
        runner.run(gate.hold());
        runner.run_in_lane("cache", gate.hold());
        ASSERT_TRUE(wait_for([&] { return gate.entered == 2; }));
        EXPECT_EQ(runner_threads_in_process(), before + 2);
        struct Case {
            const char* lane;  // empty: the pool
            const char* name;
            TaskRunner::AtClose at_close;
        };
        const std::vector<Case> cases = {
            {"cache", "cache write 1", TaskRunner::AtClose::Finish},
            {"cache", "cache read", TaskRunner::AtClose::Drop},
            {"cache", "cache write 2", TaskRunner::AtClose::Finish},
            {"images", "image sync", TaskRunner::AtClose::Drop},
            {"", "pool write", TaskRunner::AtClose::Finish},
            {"", "pool read", TaskRunner::AtClose::Drop},
            {"", "pool load", TaskRunner::AtClose::BreakOff},
        };
        for (const Case& c : cases) {
            if (*c.lane) runner.run_in_lane(c.lane, note(c.name), c.at_close);
            else runner.run(note(c.name), c.at_close);
        }
        EXPECT_EQ(runner.job_count(), 2u + cases.size());
        std::thread release([&] {
            wait_for([&] { return runner.stopping().load(); });
            gate.open = true;
        });
        runner.drain();
        release.join();
        EXPECT_EQ(runner.thread_count(), 0u);
        EXPECT_EQ(runner.job_count(), 0u);
        EXPECT_FALSE(runner.run(note("after"), TaskRunner::AtClose::Finish));
        EXPECT_FALSE(runner.run_in_lane("cache", note("after"), TaskRunner::AtClose::Finish));
    }
    std::vector<std::string> cache_writes;
    for (const std::string& what : ran)
        if (what.starts_with("cache")) cache_writes.push_back(what);
    EXPECT_EQ(cache_writes, (std::vector<std::string>{"cache write 1", "cache write 2"}));
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "pool write"), 1);
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(runner_threads_in_process(), before);
}

TEST(TaskRunner, APoolNeverHoldsMoreThreadsThanItsBound) {
    TaskRunner runner(3);
    Gate gate;
    for (int n = 0; n < 10; ++n) runner.run(gate.hold());
    ASSERT_TRUE(wait_for([&] { return gate.entered == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gate.entered, 3);
    EXPECT_EQ(runner.thread_count(), 3u);
    EXPECT_EQ(runner.job_count(), 10u);
    gate.open = true;
    EXPECT_TRUE(wait_for([&] { return runner.job_count() == 0; }));
    EXPECT_EQ(runner.thread_count(), 3u);  // kept for the next jobs
}

// Jobs given at once start at once while the bound allows, whatever number
// of workers sat idle before: a worker woken for one job is not free for the next.
TEST(TaskRunner, JobsGivenAtOnceStartTogetherUpToTheBound) {
    struct Case {
        std::size_t bound, idle_before, given;
    };
    const std::vector<Case> cases = {{4, 2, 3}, {4, 1, 4}, {4, 3, 6}, {8, 0, 3}, {3, 3, 3}, {6, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bound " + std::to_string(c.bound) + ", idle " + std::to_string(c.idle_before) + ", given " +
                     std::to_string(c.given));
        TaskRunner runner(c.bound);
        {
            // The idle workers: each made while the ones before are held, then all let go.
            Gate warm;
            for (std::size_t n = 0; n < c.idle_before; ++n) {
                runner.run(warm.hold());
                ASSERT_TRUE(wait_for([&] { return warm.entered == int(n + 1); }));
            }
            warm.open = true;
            ASSERT_TRUE(wait_for([&] { return runner.job_count() == 0; }));
        }
        ASSERT_EQ(runner.thread_count(), c.idle_before);
        Gate gate;
        for (std::size_t n = 0; n < c.given; ++n) runner.run(gate.hold());
        const int together = int(std::min(c.given, c.bound));
        EXPECT_TRUE(wait_for([&] { return gate.entered == together; }, 3000)) << gate.entered << " started";
        EXPECT_EQ(runner.thread_count(), std::max(c.idle_before, std::size_t(together)));
        gate.open = true;
        EXPECT_TRUE(wait_for([&] { return runner.job_count() == 0; }));
    }
}

TEST(TaskRunner, EachIndexRunsOnceEvenFromAJobOfABusyPool) {
    TaskRunner runner(2);
    Gate gate;
    runner.run(gate.hold());
    ASSERT_TRUE(wait_for([&] { return gate.entered == 1; }));
    // The one free worker runs a job that shares its work out: no helper is free,
    // so the job does every index itself rather than wait.
    std::vector<std::atomic<int>> seen(500);
    std::atomic<bool> finished{false};
    runner.run([&] {
        runner.for_each_index(seen.size(), [&](std::size_t i) { ++seen[i]; });
        finished = true;
    });
    EXPECT_TRUE(wait_for([&] { return finished.load(); }));
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
    gate.open = true;
    // A failing index is raised to the caller after every index ran.
    std::atomic<int> calls{0};
    EXPECT_THROW(runner.for_each_index(50,
                                       [&](std::size_t i) {
                                           ++calls;
                                           if (i == 7) throw std::runtime_error("unreadable picture");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(calls, 50);
}

TEST(TaskRunner, ALaneAfterItsRunnerDrainedRunsWritesHereAndDropsReads) {
    TaskLane lane;
    std::thread::id ran_on;
    {
        TaskRunner runner(1);
        lane = TaskLane(runner, CACHE_WRITES_LANE);
        std::atomic<bool> done{false};
        lane.post([&] { done = true; });
        lane.wait();
        EXPECT_TRUE(done);
    }
    // The runner is gone; the lane holds its drained state.
    lane.post([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    bool read_ran = false;
    lane.post([&] { read_ran = true; }, TaskRunner::AtClose::Drop);
    EXPECT_FALSE(read_ran);
    lane.wait();
    // Without a runner the work runs here too.
    bool inline_ran = false;
    TaskLane().post([&] { inline_ran = true; }, TaskRunner::AtClose::Drop);
    EXPECT_TRUE(inline_ran);
}

#if defined(__GLIBC__)
// Small blocks freed on one worker wait unmerged in the heap of the worker
// that made them, until that worker's next large allocation (inside whatever
// job it runs next). Once a long job ends, that worker merges them while idle,
// and the runner counts the merge among its jobs until it is done.
TEST(TaskRunner, SmallBlocksFreedOnOneWorkerAreMergedByTheIdleWorkerThatMadeThem) {
    constexpr std::size_t BLOCKS = 200000;
    TaskRunner runner(2);
    std::vector<void*> blocks;
    std::atomic<bool> made{false}, freeing{false}, freed{false};
    runner.run([&] {
        blocks.reserve(BLOCKS);
        for (std::size_t i = 0; i < BLOCKS; ++i) blocks.push_back(std::malloc(40));
        made = true;
        // Held until the other job started: it runs on the other worker.
        while (!freeing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    runner.run([&] {
        freeing = true;
        while (!made) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The worker that made the blocks is idle by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (void* block : blocks) std::free(block);
        freed = true;
    });
    // The runner counts a merge as work until it is done.
    ASSERT_TRUE(wait_for([&] { return freed && runner.job_count() == 0; }));
    const std::size_t unmerged = mallinfo2().fsmblks;
    EXPECT_LT(unmerged, BLOCKS * 48 / 10) << "bytes of small blocks freed and not merged";
}
#endif
