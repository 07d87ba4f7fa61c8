/*
 * Starts programs with posix_spawn, either left running with their output in a log or waited for
 * with both outputs captured, and probes process ids, TCP ports and the steady clock. A started
 * program leads a process group whose id is its own pid, so the stopping code signals -pid for the
 * group and pid for the leader. run_process goes from pipes to spawn, then polls and drains until
 * both outputs close, and reaps last. process_is_running reaps an ended child as a side effect, so
 * a pid it reported as gone must not be signalled again.
 */
#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace moravel::platform {

std::optional<int> start_hidden_process(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                                        const std::filesystem::path& log_file) {
    // With no arguments args[0] would be the closing null, leaving nothing to spawn.
    if (argv.empty()) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string log = log_file.empty() ? std::string("/dev/null") : log_file.string();
    // File actions run in the child in the order added, so standard output is opened before
    // standard error is duplicated from it. O_APPEND keeps what earlier runs wrote.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Added after the log is opened, so a relative log path is still resolved against this
    // process's folder.
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so stopping it reaches its children too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which the kill(-pid, ...) in
    // terminate_process_tree relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up in PATH when its name has no slash. The error comes back as the return
    // value.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    return static_cast<int>(pid);
}

// Asks waitpid first, because an ended child stays a zombie that kill(pid, 0) would still report
// as present.
bool process_is_running(int pid) {
    if (pid <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return false;                 // our child, now reaped
    if (done == 0) return true;                    // our child, still running
    // Signal 0 only tests that the process exists; EPERM means it does, under another user.
    return kill(pid, 0) == 0 || errno == EPERM;    // not our child
}

void terminate_process_tree(int pid, std::chrono::milliseconds grace) {
    // A pid of 0 would signal the caller's own group, and -1 would signal every process it may
    // reach.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_is_running(pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    // Waits up to 40 * 25 ms, about one second, for the killed process to go; the check also reaps
    // it when it is a child.
    for (int i = 0; i < 40 && process_is_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

bool tcp_port_accepts(const std::string& host, int port, std::chrono::milliseconds timeout) {
    // Non-blocking, so that poll below bounds the wait instead of the system's own connect
    // time-out.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        close(fd);
        return false;
    }
    bool ok = false;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
            // A failed connection makes the socket writable too, so SO_ERROR decides whether it
            // opened.
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            ok = error == 0;
        }
    }
    close(fd);
    return ok;
}

// Counts from the steady clock's own starting point, so only the difference between two readings
// has a meaning.
std::uint64_t tick_count_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace moravel::platform

namespace moravel::platform {

namespace {

// Owns one descriptor and closes it once; -1 means closed, which the loop in run_process reads as
// "this output has ended". Do not copy it: both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Drops each inherited entry that `extra` redefines, then appends the new ones. The '=' check
// keeps longer names apart: setting OMP_THREAD_LIMIT replaces "OMP_THREAD_LIMIT=4" but leaves
// "OMP_THREAD_LIMIT_X=4".
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : extra)
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
                replaced = true;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

}  // namespace

ProcessResult run_process(const ProcessRun& run) {
    ProcessResult result;
    if (run.argv.empty()) {
        result.error = "no program given";
        return result;
    }
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec, so a program started by another thread meanwhile holds no
    // end of these pipes and cannot keep them open past this program's end.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // Wrapped at once, so the early returns below close the ends already made.
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates do not inherit close-on-exec, so the program keeps descriptors 1 and 2 while
    // the original pipe ends close when it starts.
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const auto& arg : run.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = merged_environment(run.environment);
    std::vector<char*> envp;
    // These pointers lead into `env`, which must stay unchanged until the spawn returns.
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // Without a PATH search, unlike start_hidden_process: argv[0] must be a path to the file.
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While this process held a write end, reading would never report the end of the output.
    out_write.reset();
    err_write.reset();
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    result.started = true;

    // Every wake-up of this thread costs CPU time of its own, so while the
    // program runs the thread waits for its end (a pidfd) and looks at the
    // outputs only when it wakes anyway (at least once a second): their pipes
    // are enlarged to hold what a program such as the OCR writes, and a
    // program found to have filled half of one is a stream, whose outputs are
    // watched from then on.
    Fd end_watch{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
    int capacity = 1 << 20;
    for (int fd : {out_read.fd, err_read.fd}) {
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // may be refused: then smaller
        // The smaller pipe sets the threshold; the floor of 4096 also covers a failed query, which
        // gives -1.
        capacity = std::min(capacity, std::max(4096, fcntl(fd, F_GETPIPE_SZ)));
        // The drain loop must stop at an empty pipe instead of blocking past the deadline.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    bool ended = false, looked = false;
    bool watch_outputs = end_watch.fd < 0;  // without a pidfd, the outputs alone tell

    const auto deadline = std::chrono::steady_clock::now() + run.time_limit;
    char buffer[65536];
    while (out_read.fd >= 0 || err_read.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        // Nothing wakes the poll when the flag turns, so a run with a flag waits at most 100 ms at
        // a time.
        if (run.cancel && run.cancel->load()) {
            result.timed_out = result.cancelled = true;
            break;
        }
        // After the program's end its outputs are polled directly, since a child of its own may
        // still hold them open.
        const bool outputs = ended || watch_outputs;
        // The first look comes soon, so that a stream waits on a full pipe only briefly.
        const long long wait_ms = std::min<long long>(left.count(), run.cancel ? 100 : looked ? 1000 : 250);
        looked = true;
        pollfd fds[3];
        int count = 0;
        if (outputs && out_read.fd >= 0) fds[count++] = {out_read.fd, POLLIN, 0};
        if (outputs && err_read.fd >= 0) fds[count++] = {err_read.fd, POLLIN, 0};
        if (!ended && end_watch.fd >= 0) fds[count++] = {end_watch.fd, POLLIN, 0};
        int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(wait_ms));
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.error = std::strerror(errno);
            result.timed_out = true;  // cannot watch it any more: stop it
            break;
        }
        // An ended process leaves its pidfd readable for good, so `ended` also takes it out of
        // later polls, which would otherwise return at once.
        for (int i = 0; i < count; ++i)
            if (fds[i].fd == end_watch.fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) ended = true;
        // Whatever woke the thread, what the outputs hold is taken now.
        for (Fd* source : {&out_read, &err_read}) {
            std::string& sink = source == &out_read ? result.out : result.err;
            std::size_t taken = 0;
            // Reads until the pipe is empty (EAGAIN) or finished (0 or a real error, which closes
            // it); an interrupted read is repeated.
            while (source->fd >= 0) {
                ssize_t n = ::read(source->fd, buffer, sizeof buffer);
                if (n > 0) {
                    sink.append(buffer, static_cast<size_t>(n));
                    taken += static_cast<std::size_t>(n);
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    source->reset();
                } else if (errno != EINTR) {
                    break;
                }
            }
            // With full 1 MiB pipes, 524288 bytes from one output in a single look switch the
            // watching on, and it stays on.
            if (taken >= static_cast<std::size_t>(capacity) / 2) watch_outputs = true;
        }
    }
    int status = 0;
    // Cancelling and a failed poll also set timed_out, so they end here too. What was captured so
    // far is returned, and exit_code stays -1.
    if (result.timed_out) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    // Both outputs closed; the program ends now or soon. Still bounded by the limit.
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return result;
        }
        if (end_watch.fd >= 0) {
            pollfd end{end_watch.fd, POLLIN, 0};
            // Rounded up, so a remainder below one millisecond does not become a zero wait that
            // spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            poll(&end, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A program ended by a signal keeps exit_code at -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace moravel::platform
