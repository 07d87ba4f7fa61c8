// The serial worker runs tasks in order, one at a time, and leaves no thread
// behind: its end waits for what was posted before it.
#include "core/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;

namespace {

int threads_of_this_process() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

}  // namespace

TEST(SerialWorker, TasksRunInOrderAndTheEndWaitsForThemAndItsThread) {
    const int before = threads_of_this_process();
    std::mutex mutex;
    std::vector<int> done;
    {
        SerialWorker worker("serial-test");
        for (int i = 0; i < 4; ++i)
            worker.post([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                std::lock_guard lock(mutex);
                done.push_back(i);
            });
    }
    // Every task ran before the worker was gone, in the order posted.
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(threads_of_this_process(), before);
}

TEST(SerialWorker, WorkPostedAgainAfterAnIdleSpellStartsOneThreadAtATime) {
    const int before = threads_of_this_process();
    std::atomic<int> count = 0;
    {
        SerialWorker worker("serial-test");
        for (int round = 0; round < 5; ++round) {
            worker.post([&] { ++count; });
            ASSERT_TRUE(worker.wait_idle(std::chrono::seconds(5)));
            // The finished thread is joined by the next post or the end, never left running.
            EXPECT_LE(threads_of_this_process(), before + 1);
        }
        worker.post([] { throw std::runtime_error("a task's own failure"); });
        worker.post([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 6);
    EXPECT_EQ(threads_of_this_process(), before);
}
