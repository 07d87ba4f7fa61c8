/*
 * Writes timestamped entries to the run's log file, from whichever thread calls. A log call first
 * fetches the path and builds its whole text, then holds log_mutex while write_log_bytes writes
 * it. latest_log_path takes the same mutex, which is not recursive, so the path must be fetched
 * before the lock is taken or the thread would block itself.
 */
#include "domain/plm/run_log.h"

#include "core/errors.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/timeutil.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moravel::plm {

namespace fs = std::filesystem;

namespace {

// A static inside a function is made on first use, so logging works even during the start-up of
// other static objects.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}
fs::path& log_path_override() {
    static fs::path p;
    return p;
}

// One whole write of `bytes`, appended (or replacing the file with `truncate`).
void write_log_bytes(const fs::path& path, const std::string& bytes, bool truncate) {
    create_private_directories(path.parent_path());
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    // The mode given here counts only when the file is created; the fchmod below also applies it
    // to a file that already existed.
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) throw AppError("Khong ghi duoc nhat ky " + path.string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    // write may take less than it was given: if 60 of 100 bytes go out, the next round sends the
    // other 40.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close can change errno, so the cause is saved first.
            const int saved = errno;
            ::close(fd);
            throw AppError("Khong ghi duoc nhat ky " + path.string() + ": " + std::strerror(saved));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string log_entry(std::string_view message) { return "[" + now_local_text() + "] " + std::string(message) + "\n"; }

}  // namespace

fs::path latest_log_path() {
    std::lock_guard lock(log_mutex());
    if (!log_path_override().empty()) return log_path_override();
    return runtime_paths().download_tech_pack_log_path;
}

void set_latest_log_path(const fs::path& path) {
    std::lock_guard lock(log_mutex());
    log_path_override() = path;
}

void download_tech_pack_append_latest_log(std::string_view message) {
    const fs::path path = latest_log_path();
    const std::string bytes = log_entry(message);
    std::lock_guard lock(log_mutex());
    write_log_bytes(path, bytes, false);
}

void download_tech_pack_reset_latest_log() {
    const fs::path path = latest_log_path();
    const std::string bytes = log_entry("Bat dau phien chay moi");
    std::lock_guard lock(log_mutex());
    write_log_bytes(path, bytes, true);
}

void download_tech_pack_emit_status(const StatusCallback& status, std::string_view message) {
    // If the log cannot be written this throws, and the callback is not reached.
    download_tech_pack_append_latest_log(message);
    if (status) status(std::string(message));
}

void download_tech_pack_log_exception(const std::exception& error, std::string_view context) {
    const fs::path path = latest_log_path();
    std::string bytes;
    if (!context.empty()) bytes += log_entry(context);
    bytes += log_entry(std::string("Exception: ") + error.what());
    int demangle_status = 0;
    // The demangled name is allocated with malloc and must be freed; on failure it is null, which
    // free accepts.
    char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &demangle_status);
    std::string trace = std::string(name && demangle_status == 0 ? name : typeid(error).name()) + ": " + error.what();
    std::free(name);
    if (trace.empty() || trace.back() != '\n') trace.push_back('\n');
    bytes += trace;
    std::lock_guard lock(log_mutex());
    write_log_bytes(path, bytes, false);
}

}  // namespace moravel::plm
