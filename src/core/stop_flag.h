#pragma once
// The stop flag of the work this thread runs for. A read that nobody will
// wait for once the program closes sets it for its thread; exchanges that
// only read look at it and break off, so the close does not wait on them.
#include <atomic>

namespace moravel {

// Null when the thread's work runs to its end.
const std::atomic<bool>* thread_stop_flag();

// Sets the thread's flag for its life, then puts back the one before.
class StopFlagScope {
public:
    explicit StopFlagScope(const std::atomic<bool>* flag);
    ~StopFlagScope();
    StopFlagScope(const StopFlagScope&) = delete;
    StopFlagScope& operator=(const StopFlagScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

}  // namespace moravel
