#pragma once
// One background run at a time: a second start while one is under way is
// refused. The run's thread is joined by the next start, by wait() and at
// destruction.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace moravel::domain::orders {

class SingleRun {
public:
    SingleRun() = default;
    SingleRun(const SingleRun&) = delete;
    SingleRun& operator=(const SingleRun&) = delete;
    ~SingleRun() { wait(); }

    // False when a run is under way; else starts `work` on a new thread.
    bool start(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (running_.exchange(true)) return false;
        if (thread_.joinable()) thread_.join();
        thread_ = std::thread([this, work = std::move(work)] {
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag = false; }
            } done{running_};
            work();
        });
        return true;
    }
    bool running() const { return running_; }
    void wait() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace moravel::domain::orders
