/*
 * Keeps one flag pointer per thread; each scope remembers the pointer it replaced, so nested
 * scopes unwind in reverse order.
 */
#include "core/stop_flag.h"

namespace moravel {

namespace {
thread_local const std::atomic<bool>* current_flag = nullptr;
}

const std::atomic<bool>* thread_stop_flag() { return current_flag; }

StopFlagScope::StopFlagScope(const std::atomic<bool>* flag) : previous_(current_flag) { current_flag = flag; }

StopFlagScope::~StopFlagScope() { current_flag = previous_; }

}  // namespace moravel
