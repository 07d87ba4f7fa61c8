#pragma once
// Runs tasks one at a time, in the order they were posted, on a background
// thread of its own. The thread exists only while there is work; the
// destructor waits for the tasks posted before it and joins the thread, so no
// thread outlives its owner.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace moravel {

class SerialWorker {
public:
    explicit SerialWorker(std::string name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> task);
    // Waits until every task posted so far has run; false on time-out.
    bool wait_idle(std::chrono::milliseconds timeout) const;

    struct State;  // shared with the draining thread

private:
    std::shared_ptr<State> state_;
};

}  // namespace moravel
