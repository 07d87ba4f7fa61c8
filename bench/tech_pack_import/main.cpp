// Prints the time to take 100 generated tech packs through the server road
// (chunked upload by the client's operation, the queued job read in a child
// process, the merge into each style's record) as a ratio to the bare reader
// (parse_tech_pack_pdf) on the same files, one after another, in the same run.
// The server reads two files at once (target: <= 1.5).
#include "core/fileutil.h"
#include "bench_server.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/record.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "readers/tech_pack_fixture.h"
#include "readers/tech_pack_parser.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("moravel-bench-tech-pack-import-" + new_hex_id().substr(0, 8));
    fs::create_directories(work / "files");
    init_runtime_paths(make_runtime_paths(work / "program", work / "client"));
    const int count = 100;
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        test::TechPackFixture fixture = test::standard_tech_pack();
        std::string style = "MV-" + std::to_string(40000 + i);
        fixture.pages[0].texts[0].text = "Style No: " + style;
        files.push_back(work / "files" / (style + ".pdf"));
        test::build_tech_pack(fixture).save(files.back());
    }

    // The bare reader, one file after another, previews written as on the server.
    auto bare_start = Clock::now();
    for (const auto& file : files) readers::parse_tech_pack_pdf(file.string(), work / "bare-previews");
    double bare = seconds_since(bare_start);

    server::ServerOptions options = bench::bench_server_options(work, work / "server.sqlite3");
    options.tech_pack_jobs.readers = 2;
    options.tech_pack_jobs.poll_milliseconds = 100;
    server::MoravelServer server(options);
    int port = server.start_background();
    std::string token = new_url_token(32);
    store::with_transaction(options.db_path, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@x.com", "x", "user", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@x.com", "dev", store::session_token_digest(token), "2999-01-01 00:00:00"});
    });
    net::set_session_token(token);
    Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)}, {"request_timeout_seconds", 60}};

    // The client uploads one file after another, as the library's import does,
    // and polls all its jobs in one request.
    auto start = Clock::now();
    std::vector<std::string> ids;
    for (const auto& file : files) ids.push_back(record_text(net::import_tech_pack_source_file(settings, file, ""), "job_id"));
    double uploaded = seconds_since(start);
    std::set<std::string> done, failed;
    while (done.size() + failed.size() < ids.size() && seconds_since(start) < 600) {
        for (const auto& job : net::fetch_tech_pack_import_jobs(settings, ids)) {
            std::string status = record_text(job, "status");
            if (status == "done") done.insert(record_text(job, "job_id"));
            else if (status == "error") failed.insert(record_text(job, "job_id"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double server_road = seconds_since(start);
    std::size_t records = net::fetch_tech_pack_records(settings).size();
    server.stop();

    std::printf("tech_pack_import: %d generated tech packs, %zu done, %zu failed, %zu records\n", count, done.size(),
                failed.size(), records);
    std::printf("  bare parse_tech_pack_pdf      %8.2f s\n", bare);
    std::printf("  uploads (client)              %8.2f s\n", uploaded);
    std::printf("  upload + job + merge, all done %7.2f s (two reads at once)\n", server_road);
    std::printf("  ratio                         %8.2f (target <= 1.50)\n", server_road / bare);
    fs::remove_all(work);
    return failed.empty() && done.size() == ids.size() ? 0 : 1;
}
