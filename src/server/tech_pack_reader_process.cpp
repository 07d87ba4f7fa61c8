/*
 * Runs one child reader on a socket pair and trades one JSON line each way with it per file.
 * read() checks that a waiting child is still usable, spawns one when there is none, sends the
 * request and polls for the answer until the deadline or a cancel. Failed exchanges end the child,
 * so a late or half-read answer cannot be taken for that of the next file. spawn() sets pid_ and
 * channel_ together, and end() resets both.
 */
#include "server/tech_pack_reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace moravel::server {

TechPackReaderProcess::TechPackReaderProcess(std::filesystem::path program, int memory_mb)
    : program_(std::move(program)), memory_mb_(std::max(0, memory_mb)) {}

TechPackReaderProcess::~TechPackReaderProcess() { end(); }

bool TechPackReaderProcess::spawn(std::string& error) {
    // pair[0] stays here as channel_; pair[1] becomes both input and output of the child.
    int pair[2];
    // Close-on-exec, so a process another thread starts meanwhile holds no end of it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 lose the close-on-exec flag, so the child keeps descriptors 0
    // and 1 while the original pair[1] closes when the program starts.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so a kill reaches whatever it started; signals as a new program has them.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored in a started program, so SIGPIPE is put back to its default
    // here.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The last argument is this server's pid: the child compares it with its parent and exits when
    // the server is already gone.
    std::vector<std::string> argv = {program_.string(), "--read-tech-pack", std::to_string(memory_mb_),
                                     std::to_string(::getpid())};
    std::vector<char*> args;
    // These pointers lead into the strings of argv, which must stay unchanged until posix_spawn
    // returns.
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pair[1]);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        ::close(pair[0]);
        error = std::strerror(rc);
        return false;
    }
    pid_ = pid;
    channel_ = pair[0];
    return true;
}

void TechPackReaderProcess::start() {
    std::string ignored;
    if (pid_ <= 0) spawn(ignored);
}

void TechPackReaderProcess::end() {
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Waiting collects the killed child, so it does not stay behind as a zombie; a signal that
    // interrupts the wait only repeats it.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Whether the waiting process is still there and has said nothing unasked.
bool TechPackReaderProcess::still_running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != 0) return false;
    pollfd p{channel_, POLLIN, 0};
    // With a zero timeout, poll returns 0 only when there is neither unread output nor a hang-up;
    // both make the child unfit for another request.
    return ::poll(&p, 1, 0) == 0;
}

TechPackReaderProcess::Result TechPackReaderProcess::read(const std::filesystem::path& pdf,
                                                          const std::filesystem::path& previews,
                                                          std::chrono::milliseconds time_limit,
                                                          const std::atomic<bool>& cancel) {
    Result result;
    // Taken before spawn(), so the start of a new child counts against the time limit.
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // A process that ended while it waited (killed from outside) is no fault
    // of this file: a new one reads it. One that ends after this start is.
    if (pid_ > 0 && !still_running()) end();
    if (pid_ <= 0 && !spawn(result.error)) {
        result.outcome = Outcome::NotStarted;
        return result;
    }
    std::string request = Json{{"pdf", pdf.string()}, {"previews", previews.string()}}.dump(
                              -1, ' ', false, Json::error_handler_t::replace) +
                          "\n";
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a write to a child that is gone into an error here; a SIGPIPE could
        // end the whole server.
        ssize_t n = ::send(channel_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            end();
            result.outcome = Outcome::Stopped;
            return result;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string buffer;
    char chunk[65536];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || cancel.load()) {
            end();
            result.outcome = cancel.load() ? Outcome::Cancelled : Outcome::TimedOut;
            return result;
        }
        pollfd p{channel_, POLLIN, 0};
        // Waits 100 ms at most, so a cancel is noticed soon: with 5000 ms left it waits 100, with
        // 40 left it waits 40.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        ssize_t n = ready > 0 ? ::recv(channel_, chunk, sizeof chunk, 0) : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            end();
            result.outcome = Outcome::Stopped;
            return result;
        }
        std::size_t before = buffer.size();
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Only the new bytes are searched, as earlier chunks held no line end.
        if (buffer.find('\n', before) == std::string::npos) continue;
        // One request, one line: anything past it means the process lost the thread.
        std::size_t end_of_line = buffer.find('\n');
        result.reply = Json::parse(buffer.substr(0, end_of_line), nullptr, false);
        if (end_of_line + 1 != buffer.size() || !result.reply.is_object()) {
            end();
            result.outcome = Outcome::Stopped;
            return result;
        }
        result.outcome = Outcome::Reply;
        return result;
    }
}

}  // namespace moravel::server
