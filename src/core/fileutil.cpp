/*
 * Reads and writes whole files, with write failures thrown as AppError. Atomic and plain writes
 * share one stream writer; the atomic one aims it at a temporary path that then replaces the
 * target. Private writes first make the missing folders, then, outside Windows, use a raw
 * descriptor so the mode is set before any content goes in.
 */
#include "core/fileutil.h"

#include "core/errors.h"
#include "core/temp_file.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace moravel {

namespace {
void write_all(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw AppError("Cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Forces buffered bytes out now, since a failure in the destructor would go unnoticed.
    out.flush();
    if (!out) throw AppError("Cannot write " + path.string());
}
}  // namespace

void atomic_write_file(const fs::path& path, std::string_view content) {
    replace_file_via_temp(path, [content](const fs::path& temp) { write_all(temp, content); });
}

void write_text_file(const fs::path& path, std::string_view content) {
    std::error_code ec;
    // An error here is dropped because opening the file then fails and throws.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    write_all(path, content);
}

void create_private_directories(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> missing;
    for (fs::path at = dir; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        // A root is its own parent, so the climb would never end without this.
        if (at == at.parent_path()) break;
    }
    // Collected deepest first, so created in reverse: for a/b/c with only a present, a/b comes
    // before a/b/c.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) && ec) throw AppError("Cannot create folder " + it->string() + ": " + ec.message());
        fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
}

void write_private_file(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) create_private_directories(path.parent_path());
#ifdef _WIN32
    write_all(path, content);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw AppError("Cannot write " + path.string());
    // The mode given to open applies only to a new file; this narrows an existing one before
    // content is written.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) throw AppError("Cannot write " + path.string());
#endif
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file sets the fail bit on buffer, not bad on in, so it gives an empty string rather
    // than nullopt.
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

}  // namespace moravel
