#pragma once
// Starting and stopping helper processes, and small operating-system probes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::platform {

// Starts `argv` without a console, in its own process group, with `working_dir`
// as working folder and its output appended to `log_file` (when given).
// Returns the process id, or nothing when it could not be started.
std::optional<int> start_hidden_process(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                                        const std::filesystem::path& log_file = {});

// True while the process runs (a child that ended is reaped).
bool process_is_running(int pid);

// Ends the process and its children: a polite signal, then a forced one after `grace`.
void terminate_process_tree(int pid, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// Whether a TCP connection to host:port opens within the time-out.
bool tcp_port_accepts(const std::string& host, int port, std::chrono::milliseconds timeout);

// One run of a program that the caller waits for.
struct ProcessRun {
    std::vector<std::string> argv;  // argv[0] is the program file; no shell reads these
    // Variables set (or replaced) on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
    // When set and it turns true, the program is stopped as at the time limit.
    const std::atomic<bool>* cancel = nullptr;
};

struct ProcessResult {
    bool started = false;      // false: `error` says why it could not start
    bool timed_out = false;    // killed at the time limit
    bool cancelled = false;    // killed because `cancel` turned true
    int exit_code = -1;        // -1 when it did not end on its own
    std::string out;           // everything it wrote on standard output
    std::string err;           // and on its error output
    std::string error;
};

// Starts the program (standard input from /dev/null), captures both outputs
// and waits for it. At the time limit its process group is killed and reaped.
ProcessResult run_process(const ProcessRun& run);

// Milliseconds of a steady clock (the tick count).
std::uint64_t tick_count_ms();

}  // namespace moravel::platform
