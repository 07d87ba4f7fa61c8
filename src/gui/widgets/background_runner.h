#pragma once
// The one place slow work leaves the user-interface thread: the client's
// TaskRunner (a bounded pool and named serial lanes), with results handed back.
// A job's result comes back to the user-interface thread only while its
// receiver (a QObject) still exists and the runner is open; the owner drains
// the runner when it closes, so no thread outlives it.
//
//   runner.run(this, [ctx = app.data().snapshot()] { return read(*ctx); },
//              [this](Result result) { show(result); });
//
// A job uses only what it holds by value (copies, a DataContext snapshot) and
// catches its own failures: its result carries them. Long jobs look at
// stopping() between their steps and end early once the close has begun.
#include "core/task_runner.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace moravel::gui {

class BackgroundRunner {
public:
    // What happens to a job still queued (not started) when the runner drains.
    using AtClose = TaskRunner::AtClose;

    explicit BackgroundRunner(std::size_t max_threads = default_thread_count());
    ~BackgroundRunner();  // drains
    BackgroundRunner(const BackgroundRunner&) = delete;
    BackgroundRunner& operator=(const BackgroundRunner&) = delete;

    static std::size_t default_thread_count();

    // Runs `work` on a worker; `done(result)` (or `done()` for void work) then
    // runs on the user-interface thread while `receiver` lives and the runner
    // is open. Ignored once the runner drains.
    template <class Work, class Done>
    void run(QObject* receiver, Work work, Done done, AtClose at_close = AtClose::Drop) {
        submit(nullptr, landed_job(receiver, std::move(work), std::move(done)), at_close);
    }

    // The same after every job given to `lane` before it, one at a time: work
    // that must stay in order (cache writes, the image sync, column settings).
    template <class Work, class Done>
    void run_in_lane(const std::string& lane, QObject* receiver, Work work, Done done,
                     AtClose at_close = AtClose::Drop) {
        submit(&lane, landed_job(receiver, std::move(work), std::move(done)), at_close);
    }
    void run_in_lane(const std::string& lane, std::function<void()> work, AtClose at_close = AtClose::Drop);
    // A lane to hand to the layers below the widgets.
    TaskLane lane(std::string name) { return TaskLane(tasks(), std::move(name)); }

    // The pool itself, for the layers below the widgets (a report's pictures
    // decoded on free workers, an image search's covers).
    TaskRunner& tasks();

private:
    template <class Work, class Done>
    std::function<void()> landed_job(QObject* receiver, Work work, Done done) {
        QPointer<QObject> guard(receiver);
        auto job = std::make_shared<Work>(std::move(work));
        auto landed = std::make_shared<Done>(std::move(done));
        return [state = state_, guard, job, landed] {
            using Result = std::invoke_result_t<Work&>;
            if constexpr (std::is_void_v<Result>) {
                (*job)();
                post(state, guard, [landed] { (*landed)(); });
            } else {
                auto result = std::make_shared<Result>((*job)());
                post(state, guard, [landed, result] { (*landed)(std::move(*result)); });
            }
        };
    }

public:
    // Work whose end nobody waits for (a logout, a cache write).
    void run(std::function<void()> work, AtClose at_close = AtClose::Drop);

    // From a job: runs `fn` on the user-interface thread while `receiver`
    // (captured on that thread) lives and the runner is open. For progress.
    std::function<void(std::function<void()>)> poster(QObject* receiver) const;

    // Runs `work` on a worker and returns its result (or rethrows its
    // failure) while this thread keeps handling events other than user input:
    // for steps that must finish before the caller goes on (a modal save, the
    // permission read of a starting session, the sign-out after the drain).
    // Once drained, the step runs on a thread of its own, joined before return.
    template <class Work>
    auto run_and_wait(Work work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        struct Outcome {
            std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
            std::exception_ptr error;
            bool finished = false;
        };
        auto outcome = std::make_shared<Outcome>();
        auto job = std::make_shared<Work>(std::move(work));
        wait_for([outcome, job] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*job)();
                } else {
                    outcome->value.emplace((*job)());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            outcome->finished = true;
        });
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
    }

    // Set when the drain begins; long jobs end before their next step.
    const std::atomic<bool>& stopping() const;
    bool draining() const { return stopping().load(); }

    // No new work; queued reads dropped, queued writes run; every running job
    // is waited for; results not yet handed back are dropped. Idempotent.
    void drain();

    // Worker threads alive, and jobs queued or running (for tests and the close).
    std::size_t thread_count() const;
    std::size_t job_count() const;

private:
    struct State;
    // False when the runner drains: the job was not taken.
    bool submit(const std::string* lane, std::function<void()> job, AtClose at_close);
    // Blocks the caller's thread in a local event loop until `job` ran (on a worker).
    void wait_for(std::function<void()> job);
    static void post(const std::shared_ptr<State>& state, const QPointer<QObject>& receiver,
                     std::function<void()> fn);

    std::shared_ptr<State> state_;
};

// The runner of windows shown without a signed-in session (the widget gallery,
// a tab built on its own); drained when the program ends.
BackgroundRunner& standalone_runner();

}  // namespace moravel::gui
