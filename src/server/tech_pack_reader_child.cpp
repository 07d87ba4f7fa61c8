// The reading half of an import job, in a process of its own: a damaged or
// hostile PDF that crashes the reader, loops or eats memory takes only this
// process down, never the server. The process stays for the next file, so
// its start (loading the program and its libraries) is paid once, not per file.
#include "core/record.h"
#include "docs/pdf/pdf_error.h"
#include "domain/techpack/tech_pack_merge.h"
#include "readers/tech_pack_parser.h"
#include "server/tech_pack_jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

namespace moravel::server {

namespace {

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_reply(int fd, const Json& reply) {
    // Texts of a damaged file may hold bytes that are not UTF-8: replaced, never a failure.
    return write_all(fd, reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

// One request line, without its end; false at the end of the input.
bool read_line(int fd, std::string& buffer, std::string& line) {
    while (true) {
        if (auto end = buffer.find('\n'); end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

int run_tech_pack_reader_child(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: moravel-server --read-tech-pack MEMORY_MB [SERVER_PID]\n";
        return 2;
    }
    // Ends with the server even when the server is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 3 && ::getppid() != static_cast<pid_t>(std::strtol(argv[3], nullptr, 10))) return 1;
    long memory_mb = std::strtol(argv[2], nullptr, 10);
    if (memory_mb > 0) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memory_mb) * 1024 * 1024;
        setrlimit(RLIMIT_AS, &limit);
    }
    // Sockets of the server's connections that the start handed down stay
    // with the server: a client must see its connection close when the server closes it.
    ::close_range(3, ~0U, 0);
    // The requests and replies keep the channel to themselves: what a library
    // prints goes to the error output instead.
    const int requests = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (requests < 0 || replies < 0) return 1;
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);

    std::string buffer, line;
    while (read_line(requests, buffer, line)) {
        Json request = Json::parse(line, nullptr, false);
        if (!request.is_object()) return 2;
        const std::string pdf = request.value("pdf", "");
        const std::string previews = request.value("previews", "");
        try {
            Record record = readers::parse_tech_pack_pdf(pdf, std::filesystem::path(previews));
            if (!write_reply(replies, Json{{"record", std::move(record)}})) return 1;
        } catch (const std::bad_alloc&) {
            // What is left of the heap is not worth trusting with the next file.
            write_reply(replies, Json{{"error_kind", "memory"}});
            return 3;
        } catch (const docs::pdf::PdfError& error) {
            Json reply{{"error", error.what()}};
            if (error.unreadable()) reply["error_kind"] = std::string(domain::techpack::TECH_PACK_UNREADABLE_PDF_OUTCOME);
            if (!write_reply(replies, reply)) return 1;
        } catch (const readers::TechPackNoPagesError& error) {
            if (!write_reply(replies, Json{{"error", error.what()},
                                           {"error_kind", std::string(domain::techpack::TECH_PACK_UNREADABLE_PDF_OUTCOME)}}))
                return 1;
        } catch (const std::exception& error) {
            if (!write_reply(replies, Json{{"error", error.what()}})) return 1;
        }
    }
    return 0;
}

}  // namespace moravel::server
