// The reading half of an import job, in a process of its own: a damaged or
// hostile PDF that crashes the reader, loops or eats memory takes only this
// process down, never the server.
#include "core/record.h"
#include "readers/tech_pack_parser.h"
#include "server/tech_pack_jobs.h"

#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>

namespace moravel::server {

namespace {

void write_reply(const Json& reply) {
    // Texts of a damaged file may hold bytes that are not UTF-8: replaced, never a failure.
    std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int run_tech_pack_reader_child(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: moravel-server --read-tech-pack PDF PREVIEW_DIR MEMORY_MB\n";
        return 2;
    }
    const std::string pdf = argv[2];
    const std::filesystem::path previews = argv[3];
    long memory_mb = std::strtol(argv[4], nullptr, 10);
    if (memory_mb > 0) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memory_mb) * 1024 * 1024;
        setrlimit(RLIMIT_AS, &limit);
    }
    try {
        Record record = readers::parse_tech_pack_pdf(pdf, previews);
        write_reply(Json{{"record", std::move(record)}});
        return 0;
    } catch (const std::bad_alloc&) {
        write_reply(Json{{"error_kind", "memory"}});
        return 3;
    } catch (const std::exception& error) {
        write_reply(Json{{"error", error.what()}});
        return 0;
    }
}

}  // namespace moravel::server
