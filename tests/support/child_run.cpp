/*
 * Forks, runs the work in the child and gets the result back through a pipe as the peak in
 * megabytes, a newline and the outcome. A child that dies early leaves finished false.
 */
#include "support/child_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace moravel::test {

ChildRun run_in_child(const std::function<std::string()>& work, long address_limit_mb) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        if (address_limit_mb > 0) {
            const rlim_t bytes = static_cast<rlim_t>(address_limit_mb) << 20;
            rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::string outcome;
        try {
            outcome = work();
        } catch (const std::exception& e) {
            outcome = std::string("error: ") + e.what();
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in kilobytes.
        const std::string text = std::to_string(usage.ru_maxrss / 1024) + "\n" + outcome;
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(fds[1], text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        // Skips exit handlers and the flushing of stdio buffers inherited from the parent.
        _exit(0);
    }
    // Without this the read below would never see the end of the pipe.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after draining the pipe, since a long outcome would otherwise block the child.
    waitpid(pid, &status, 0);
    ChildRun run;
    // The first newline separates, so the outcome may contain more.
    const auto newline = text.find('\n');
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && newline != std::string::npos;
    if (run.finished) {
        run.peak_megabytes = std::stol(text.substr(0, newline));
        run.outcome = text.substr(newline + 1);
    }
    return run;
}

}  // namespace moravel::test
