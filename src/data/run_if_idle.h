#pragma once
// A step that one caller at a time runs, on the caller's own thread.
#include <atomic>
#include <utility>

namespace moravel::data {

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
