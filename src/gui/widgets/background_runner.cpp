/*
 * Runs jobs on worker threads and hands their results back to the application thread. Work enters
 * through submit(), either plain or in a named lane, and goes to the TaskRunner held in a shared
 * State. A job gives back its result through a function from poster(), which queues it on the
 * application's event loop. After drain() such results are dropped, while wait_for() still
 * completes because its wake-up takes a separate path.
 */
#include "gui/widgets/background_runner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <thread>

namespace moravel::gui {

// Held by shared_ptr, so posters and queued results that outlive the runner still find the mutex
// and the flag.
struct BackgroundRunner::State {
    explicit State(std::size_t max_threads) : tasks(max_threads) {}
    TaskRunner tasks;
    std::mutex mutex;
    bool open = true;  // results are handed back (guarded by `mutex`)
};

BackgroundRunner::BackgroundRunner(std::size_t max_threads) : state_(std::make_shared<State>(max_threads)) {}

BackgroundRunner::~BackgroundRunner() { drain(); }

std::size_t BackgroundRunner::default_thread_count() {
    // An ideal count of 2 gives 4 threads, and 16 gives 8.
    return static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 4, 8));
}

TaskRunner& BackgroundRunner::tasks() { return state_->tasks; }

bool BackgroundRunner::submit(const std::string* lane, std::function<void()> job, AtClose at_close) {
    return lane ? state_->tasks.run_in_lane(*lane, std::move(job), at_close)
                : state_->tasks.run(std::move(job), at_close);
}

void BackgroundRunner::run(std::function<void()> work, AtClose at_close) { submit(nullptr, std::move(work), at_close); }

void BackgroundRunner::run_in_lane(const std::string& lane, std::function<void()> work, AtClose at_close) {
    submit(&lane, std::move(work), at_close);
}

void BackgroundRunner::post(const std::shared_ptr<State>& state, const QPointer<QObject>& receiver,
                            std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [state, receiver, fn = std::move(fn)] {
            {
                // Checked on delivery, so a result queued before the drain is dropped too. The
                // lock ends before fn() runs, which lets fn() call drain() without deadlock.
                std::lock_guard lock(state->mutex);
                if (!state->open) return;
            }
            if (receiver) fn();
        },
        Qt::QueuedConnection);
}

std::function<void(std::function<void()>)> BackgroundRunner::poster(QObject* receiver) const {
    QPointer<QObject> guard(receiver);
    return [state = state_, guard](std::function<void()> fn) { post(state, guard, std::move(fn)); };
}

void BackgroundRunner::wait_for(std::function<void()> job) {
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The wake-up does not go through post(): it must arrive after a drain too.
    auto wrapped = [job, finished, guard]() mutable {
        job();
        finished->store(true);
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [guard] {
                    if (guard) guard->quit();
                },
                Qt::QueuedConnection);
        }
    };
    // Passed as a copy, because a refused job is still needed for the thread below.
    if (!submit(nullptr, wrapped, AtClose::Finish)) {
        // Drained: the step gets a thread of its own, joined here, so that
        // events are still handled while it runs.
        std::thread own(wrapped);
        if (!finished->load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        own.join();
        return;
    }
    // A quit queued before exec() is handled once the loop runs; one arriving after the return
    // finds the guard null.
    if (!finished->load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

const std::atomic<bool>& BackgroundRunner::stopping() const { return state_->tasks.stopping(); }

void BackgroundRunner::drain() {
    {
        // Closed before the tasks drain, so results from jobs that finish meanwhile are not
        // delivered.
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    state_->tasks.drain();
}

std::size_t BackgroundRunner::thread_count() const { return state_->tasks.thread_count(); }

std::size_t BackgroundRunner::job_count() const { return state_->tasks.job_count(); }

BackgroundRunner& standalone_runner() {
    static BackgroundRunner runner(2);
    return runner;
}

}  // namespace moravel::gui
