#include "gui/widgets/background_runner.h"

#include "core/debug_log.h"
#include "core/stop_flag.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moravel::gui {

struct BackgroundRunner::State {
    struct Job {
        std::function<void()> fn;
        AtClose at_close = AtClose::Drop;
    };
    std::size_t max_threads = 1;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t running = 0;
    std::atomic<bool> stopping{false};
    bool open = true;  // results are handed back (guarded by `mutex`)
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

}  // namespace

BackgroundRunner::BackgroundRunner(std::size_t max_threads) : state_(std::make_shared<State>()) {
    state_->max_threads = std::max<std::size_t>(1, max_threads);
}

BackgroundRunner::~BackgroundRunner() { drain(); }

std::size_t BackgroundRunner::default_thread_count() {
    return static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 4, 8));
}

bool BackgroundRunner::submit(std::function<void()> job, AtClose at_close) {
    std::shared_ptr<State> state = state_;
    std::lock_guard lock(state->mutex);
    if (state->stopping) return false;
    state->queue.push_back({std::move(job), at_close});
    if (state->idle == 0 && state->threads.size() < state->max_threads) {
        state->threads.emplace_back([state] {
            std::unique_lock worker_lock(state->mutex);
            for (;;) {
                ++state->idle;
                state->wake.wait(worker_lock, [&] { return state->stopping || !state->queue.empty(); });
                --state->idle;
                if (state->queue.empty()) return;  // stopping, nothing left to run
                State::Job next = std::move(state->queue.front());
                state->queue.pop_front();
                ++state->running;
                worker_lock.unlock();
                {
                    // Only a job that writes nothing may have its reads broken off: a job
                    // deciding a write on a read must never see a read fail for the close.
                    StopFlagScope scope(next.at_close == AtClose::BreakOff ? &state->stopping : nullptr);
                    run_job(next.fn);
                }
                next.fn = nullptr;  // captures are released off the lock
                worker_lock.lock();
                --state->running;
            }
        });
    } else {
        state->wake.notify_one();
    }
    return true;
}

void BackgroundRunner::run(std::function<void()> work, AtClose at_close) { submit(std::move(work), at_close); }

void BackgroundRunner::post(const std::shared_ptr<State>& state, const QPointer<QObject>& receiver,
                            std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [state, receiver, fn = std::move(fn)] {
            {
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
    if (!submit(wrapped, AtClose::Finish)) {
        // Drained: the step gets a thread of its own, joined here.
        std::thread own(wrapped);
        if (!finished->load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        own.join();
        return;
    }
    if (!finished->load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

const std::atomic<bool>& BackgroundRunner::stopping() const { return state_->stopping; }

void BackgroundRunner::drain() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
        state_->stopping = true;
        std::erase_if(state_->queue, [](const State::Job& job) { return job.at_close != AtClose::Finish; });
        threads.swap(state_->threads);
    }
    state_->wake.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
}

std::size_t BackgroundRunner::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads.size();
}

BackgroundRunner& standalone_runner() {
    static BackgroundRunner runner(2);
    return runner;
}

std::size_t BackgroundRunner::job_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size() + state_->running;
}

}  // namespace moravel::gui
