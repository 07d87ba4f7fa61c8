// A test program that dies of a signal prints where, so that a crash seen
// once under load in a whole-suite run can be read from its log.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

void print_trace_and_die(int signal_number) {
    const char* head = "\n*** fatal signal; stack of the thread that took it:\n";
    (void)!write(STDERR_FILENO, head, std::strlen(head));
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // The default action afterwards, so the runner still sees the signal.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

struct CrashTrace {
    CrashTrace() {
        // An overflowed stack of the main thread still prints from this one.
        static char alternate[1 << 16];
        stack_t stack{};
        stack.ss_sp = alternate;
        stack.ss_size = sizeof alternate;
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_handler = print_trace_and_die;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal_number, &action, nullptr);
    }
} crash_trace;

}  // namespace
