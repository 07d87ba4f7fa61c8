#include "core/serial_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace moravel {

struct SerialWorker::State {
    std::string name;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    bool running = false;
    std::thread thread;  // the last one started; joined before the next and at the end
};

namespace {
void drain(const std::shared_ptr<SerialWorker::State>& state);
}

SerialWorker::SerialWorker(std::string name) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
}

SerialWorker::~SerialWorker() {
    std::thread thread;
    {
        std::unique_lock lock(state_->mutex);
        thread = std::move(state_->thread);
        // A task that destroys its own worker cannot wait for itself.
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return;
        }
        state_->idle.wait(lock, [&] { return !state_->running; });
    }
    if (thread.joinable()) thread.join();
}

void SerialWorker::post(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
    if (state_->running) return;
    state_->running = true;
    // The previous thread has left its loop (it cleared `running` under this
    // lock) and needs the lock no more: joining here is short.
    if (state_->thread.joinable()) state_->thread.join();
    state_->thread = std::thread([state = state_] { drain(state); });
}

bool SerialWorker::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [&] { return !state_->running; });
}

namespace {
void drain(const std::shared_ptr<SerialWorker::State>& state) {
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(state->mutex);
            if (state->queue.empty()) {
                state->running = false;
                state->idle.notify_all();
                return;
            }
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task reports its own failures; one that throws must not stop the queue.
        }
    }
}
}  // namespace

}  // namespace moravel
