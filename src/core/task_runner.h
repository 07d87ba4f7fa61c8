#pragma once
// The client's worker threads, all of them: a bounded pool, and named serial
// lanes on that pool for work that must stay in order (cache writes, the image
// sync, column settings). No other thread is started in the client's layers;
// the layers below the widgets get this runner (or a lane of it) from their
// caller. The owner drains it at the close, which leaves no thread behind.
//
// The user-interface side (results posted back to a receiver) is
// gui::BackgroundRunner, which owns one of these.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace moravel {

// The client's lanes, each for work that must run in the order it was given.
inline constexpr const char* CACHE_WRITES_LANE = "cache-writes";        // the main-UI cache, sample overrides
inline constexpr const char* IMAGE_SYNC_LANE = "image-sync";            // one upload run after another
inline constexpr const char* COLUMN_SETTINGS_LANE = "column-settings";  // table column layouts
inline constexpr const char* LOCAL_SERVER_LANE = "local-server";        // the local server's start and checks
inline constexpr const char* LIST_FREE_LANE = "list-free";              // replaced lists freed off the interface thread

class TaskRunner {
public:
    // What happens to a job still queued (not started) when the runner drains.
    enum class AtClose {
        Drop,      // a read: its result would be dropped anyway
        Finish,    // a write: it runs before the drain returns
        BreakOff,  // a read that writes nothing: dropped, and its GET requests break off once the drain begins
    };

    explicit TaskRunner(std::size_t max_threads);
    ~TaskRunner();  // drains
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Runs `work` on the pool. False when the runner has drained: nothing runs.
    bool run(std::function<void()> work, AtClose at_close = AtClose::Drop);
    // Runs `work` after every job given to the same lane before it, one at a
    // time, on the pool's threads. False when the runner has drained.
    bool run_in_lane(const std::string& lane, std::function<void()> work, AtClose at_close = AtClose::Drop);

    // job(i) for every i below `count`, on this thread and on free workers of
    // the pool; returns when each has run. This thread takes its share too, so
    // a job of the pool may call it without waiting for a worker.
    void for_each_index(std::size_t count, const std::function<void(std::size_t)>& job);

    // Set when the drain begins; long jobs end before their next step.
    const std::atomic<bool>& stopping() const;

    // No new work; queued reads dropped, queued writes run (lanes in their
    // order); every running job is waited for. Idempotent.
    void drain();

    std::size_t max_threads() const;
    // Worker threads alive, and jobs queued or running (lanes included).
    std::size_t thread_count() const;
    std::size_t job_count() const;
    // Jobs of one lane queued or running.
    std::size_t lane_job_count(const std::string& lane) const;
    // Blocks until the lane holds no job (after a drain: at once).
    void wait_for_lane(const std::string& lane) const;

    // The name of the runner's threads, as /proc shows it.
    static constexpr const char* THREAD_NAME = "moravel-runner";

    struct State;

private:
    friend class TaskLane;
    bool submit(const std::string* lane, std::function<void()> job, AtClose at_close);
    std::shared_ptr<State> state_;
};

// One lane of a runner, handed to whoever posts work that must stay in order.
// A write posted after the runner drained (the last cache write of the close)
// runs on the caller's thread at once; a read then is dropped. It may outlive
// its runner: it is then a drained one.
class TaskLane {
public:
    TaskLane() = default;
    TaskLane(TaskRunner& runner, std::string name);

    explicit operator bool() const { return runner_ != nullptr; }
    // Without a runner the work runs on the caller's thread.
    void post(std::function<void()> work, TaskRunner::AtClose at_close = TaskRunner::AtClose::Finish) const;
    // Waits for the lane's jobs posted so far.
    void wait() const;
    const std::string& name() const { return name_; }

private:
    std::shared_ptr<TaskRunner::State> runner_;
    std::string name_;
};

}  // namespace moravel
