#include "core/task_runner.h"

#include "core/debug_log.h"
#include "core/heap_reuse.h"
#include "core/stop_flag.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace moravel {

struct TaskRunner::State {
    struct Job {
        std::function<void()> fn;
        AtClose at_close = AtClose::Drop;
    };
    // An entry of the pool's queue: a job, or a lane's turn (its next job).
    struct Entry {
        Job job;
        std::string lane;
    };
    struct Lane {
        std::deque<Job> jobs;
        bool queued = false;  // its turn is in the queue or running
        bool running = false;
    };
    std::size_t max_threads = 1;
    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable lane_idle;
    std::deque<Entry> queue;
    std::map<std::string, Lane> lanes;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t running = 0;
    // Each worker's state, for asking the idle ones to merge their heaps;
    // `merging` counts those asked that have not yet (job_count() counts them).
    struct Worker {
        bool idle = false;
        bool owes_merge = false;
    };
    std::vector<Worker*> workers;
    std::size_t merging = 0;
    std::atomic<bool> stopping{false};
};

namespace {

void run_job(std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& failure) {
        append_debug_log("startup_debug.log", std::string("background job failed: ") + failure.what());
    } catch (...) {
        append_debug_log("startup_debug.log", "background job failed");
    }
}

// A job that ran this long may have freed much of what other workers made.
constexpr auto LONG_JOB = std::chrono::milliseconds(2);

void work_loop(const std::shared_ptr<TaskRunner::State>& state) {
    pthread_setname_np(pthread_self(), TaskRunner::THREAD_NAME);
    std::unique_lock lock(state->mutex);
    TaskRunner::State::Worker self;
    state->workers.push_back(&self);
    for (;;) {
        ++state->idle;
        self.idle = true;
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty() || self.owes_merge; });
        self.idle = false;
        --state->idle;
        if (self.owes_merge) {
            // A block goes back to the heap of the thread that made it and waits
            // there unmerged until that thread's next large allocation: a list of
            // 20,000 rows freed on one worker cost the next request on the worker
            // that had read it tens of milliseconds. Merged here, while idle.
            lock.unlock();
            merge_freed_heap();
            lock.lock();
            self.owes_merge = false;
            --state->merging;
            continue;
        }
        if (state->queue.empty()) {  // stopping, nothing left to run
            std::erase(state->workers, &self);
            return;
        }
        TaskRunner::State::Entry next = std::move(state->queue.front());
        state->queue.pop_front();
        TaskRunner::State::Lane* lane = nullptr;
        if (!next.lane.empty()) {
            lane = &state->lanes[next.lane];
            if (lane->jobs.empty()) {  // emptied by the drain
                lane->queued = false;
                state->lane_idle.notify_all();
                continue;
            }
            next.job = std::move(lane->jobs.front());
            lane->jobs.pop_front();
            lane->running = true;
        }
        ++state->running;
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        {
            // Only a job that writes nothing may have its reads broken off: a job
            // deciding a write on a read must never see a read fail for the close.
            StopFlagScope scope(next.job.at_close == TaskRunner::AtClose::BreakOff ? &state->stopping : nullptr);
            run_job(next.job.fn);
        }
        next.job.fn = nullptr;  // captures are released off the lock
        // What the job freed is merged here, before the next job: else the next
        // larger allocation on this thread (a request's buffer) pays for it.
        merge_freed_heap();
        const bool long_job = std::chrono::steady_clock::now() - started >= LONG_JOB;
        lock.lock();
        --state->running;
        if (long_job) {
            std::size_t asked = 0;
            for (TaskRunner::State::Worker* worker : state->workers)
                if (worker->idle && !worker->owes_merge) {
                    worker->owes_merge = true;
                    ++asked;
                }
            state->merging += asked;
            if (asked) state->wake.notify_all();
        }
        if (lane) {
            lane->running = false;
            // The lane's next job waits behind what was queued meanwhile.
            if (!lane->jobs.empty()) {
                state->queue.push_back({{}, next.lane});
            } else {
                lane->queued = false;
                state->lane_idle.notify_all();
            }
        }
    }
}

bool submit_to(const std::shared_ptr<TaskRunner::State>& state, const std::string* lane, std::function<void()> job,
               TaskRunner::AtClose at_close) {
    using State = TaskRunner::State;
    std::lock_guard lock(state->mutex);
    if (state->stopping) return false;
    if (lane) {
        State::Lane& queue = state->lanes[*lane];
        queue.jobs.push_back({std::move(job), at_close});
        if (queue.queued) return true;  // its turn comes
        queue.queued = true;
        state->queue.push_back({{}, *lane});
    } else {
        state->queue.push_back({{std::move(job), at_close}, {}});
    }
    // A worker woken for an earlier job counts as idle until it takes it: a
    // job is given a new worker when the waiting jobs outnumber the idle ones,
    // not only when none is idle (else jobs given at once wait for each other).
    if (state->queue.size() > state->idle && state->threads.size() < state->max_threads)
        state->threads.emplace_back([state] { work_loop(state); });
    else
        state->wake.notify_one();
    return true;
}

void wait_lane(const std::shared_ptr<TaskRunner::State>& state, const std::string& lane) {
    std::unique_lock lock(state->mutex);
    state->lane_idle.wait(lock, [&] {
        auto found = state->lanes.find(lane);
        return found == state->lanes.end() || (!found->second.queued && !found->second.running);
    });
}

}  // namespace

TaskRunner::TaskRunner(std::size_t max_threads) : state_(std::make_shared<State>()) {
    state_->max_threads = std::max<std::size_t>(1, max_threads);
}

TaskRunner::~TaskRunner() { drain(); }

bool TaskRunner::submit(const std::string* lane, std::function<void()> job, AtClose at_close) {
    return submit_to(state_, lane, std::move(job), at_close);
}

bool TaskRunner::run(std::function<void()> work, AtClose at_close) { return submit(nullptr, std::move(work), at_close); }

bool TaskRunner::run_in_lane(const std::string& lane, std::function<void()> work, AtClose at_close) {
    return submit(&lane, std::move(work), at_close);
}

void TaskRunner::for_each_index(std::size_t count, const std::function<void(std::size_t)>& job) {
    struct Share {
        std::size_t count = 0;
        const std::function<void(std::size_t)>* job = nullptr;
        std::atomic<std::size_t> next{0};
        std::size_t done = 0;
        std::exception_ptr failure;
        std::mutex mutex;
        std::condition_variable all_done;
    };
    auto share = std::make_shared<Share>();
    share->count = count;
    share->job = &job;
    // A helper that starts after every index was taken touches nothing of the caller's.
    auto take = [share] {
        for (std::size_t i = share->next++; i < share->count; i = share->next++) {
            std::exception_ptr failure;
            try {
                (*share->job)(i);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(share->mutex);
            if (failure && !share->failure) share->failure = failure;
            if (++share->done == share->count) share->all_done.notify_all();
        }
    };
    const std::size_t helpers = std::min(count, max_threads()) - (count > 0 ? 1 : 0);
    for (std::size_t n = 0; n < helpers; ++n) run(take);
    take();
    std::unique_lock lock(share->mutex);
    share->all_done.wait(lock, [&] { return share->done == share->count; });
    if (share->failure) std::rethrow_exception(share->failure);
}

const std::atomic<bool>& TaskRunner::stopping() const { return state_->stopping; }

void TaskRunner::drain() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        std::erase_if(state_->queue, [](const State::Entry& entry) {
            return entry.lane.empty() && entry.job.at_close != AtClose::Finish;
        });
        for (auto& [name, lane] : state_->lanes)
            std::erase_if(lane.jobs, [](const State::Job& job) { return job.at_close != AtClose::Finish; });
        threads.swap(state_->threads);
    }
    state_->wake.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
    std::lock_guard lock(state_->mutex);
    // Turns left without a worker (none was ever started) are gone with the jobs.
    state_->queue.clear();
    for (auto& [name, lane] : state_->lanes) {
        lane.jobs.clear();
        lane.queued = false;
    }
    state_->lane_idle.notify_all();
}

std::size_t TaskRunner::max_threads() const { return state_->max_threads; }

std::size_t TaskRunner::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads.size();
}

std::size_t TaskRunner::job_count() const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = state_->running + state_->merging;
    for (const State::Entry& entry : state_->queue)
        if (entry.lane.empty()) ++count;
    for (const auto& [name, lane] : state_->lanes) count += lane.jobs.size();
    return count;
}

std::size_t TaskRunner::lane_job_count(const std::string& lane) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->lanes.find(lane);
    if (found == state_->lanes.end()) return 0;
    return found->second.jobs.size() + (found->second.running ? 1 : 0);
}

void TaskRunner::wait_for_lane(const std::string& lane) const { wait_lane(state_, lane); }

TaskLane::TaskLane(TaskRunner& runner, std::string name) : runner_(runner.state_), name_(std::move(name)) {}

void TaskLane::post(std::function<void()> work, TaskRunner::AtClose at_close) const {
    if (runner_ && submit_to(runner_, &name_, work, at_close)) return;
    // No runner, or one that has drained: a write is not lost, a read is.
    if (!runner_ || at_close == TaskRunner::AtClose::Finish) {
        try {
            work();
        } catch (...) {
            // The work reports its own failures.
        }
    }
}

void TaskLane::wait() const {
    if (runner_) wait_lane(runner_, name_);
}

}  // namespace moravel
