#pragma once
// Runs a piece of work in a child process, to see its peak memory and to
// survive it if it crashes.
#include <functional>
#include <string>

namespace moravel::test {

struct ChildRun {
    bool finished = false;     // false: the child died (a crash or a limit)
    std::string outcome;       // what the work returned, or "error: <message>"
    long peak_megabytes = -1;  // the child's peak resident memory
};

// `address_limit_mb` caps the child's address space so that a regression
// fails quickly instead of straining the machine (0: no cap).
ChildRun run_in_child(const std::function<std::string()>& work, long address_limit_mb = 0);

}  // namespace moravel::test
