#pragma once
// Background jobs that the owner waits for when it goes away, so a job never
// outlives the object it works for. Finished jobs are dropped as new ones start.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace moravel::data {

class WorkerSet {
public:
    WorkerSet() = default;
    ~WorkerSet() { wait_all(); }
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Runs `job` on a new thread; what it throws is dropped (jobs report
    // their own failures).
    void start(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        std::erase_if(workers_, [](const Worker& worker) { return worker.done->load(); });
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({done, std::jthread([job = std::move(job), done] {
                                try {
                                    job();
                                } catch (...) {
                                }
                                *done = true;
                            })});
    }

    void wait_all() {
        std::vector<Worker> running;
        {
            std::lock_guard lock(mutex_);
            running.swap(workers_);
        }
        running.clear();  // joins each
    }

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

// Runs `fn` on this thread unless another caller is inside it under the same
// flag; true when it ran. The flag is cleared even when `fn` throws.
template <class Fn>
bool run_if_idle(std::atomic<bool>& running, Fn&& fn) {
    bool expected = false;
    if (!running.compare_exchange_strong(expected, true)) return false;
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{running};
    std::forward<Fn>(fn)();
    return true;
}

}  // namespace moravel::data
