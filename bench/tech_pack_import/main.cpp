// Prints the time to take 100 generated tech packs through the server road
// (the library's upload run, one file after another, the queued job read in
// a child process, the merge into each style's record) as a ratio to the
// bare reader (parse_tech_pack_pdf) on the same files, one after another, in
// the same run, on SQLite and (with MORAVEL_TEST_PG_URL or
// ORLAN_ERP_DATABASE_URL) PostgreSQL. The server reads two files at once
// (target: <= 1.5).
#include "core/fileutil.h"
#include "bench_server.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/techpack/import_run.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "readers/tech_pack_fixture.h"
#include "readers/tech_pack_parser.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "throwaway_postgres.h"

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

// Starts true and is only ever combined with "and", so one backend that falls short keeps it false
// for the rest of the run. It becomes the exit code of main.
bool g_all_held = true;

// Measures both roads for one backend in its own folder: first the bare reader, then a server
// started here with a user, a session and the client calls against it. The server starts after the
// bare timing, so the two do not compete for the processor.
void run_backend(const fs::path& dir, const std::string& backend, const std::vector<fs::path>& files) {
    fs::create_directories(dir);
    // The bare reader, one file after another, previews written as on the server.
    auto bare_start = Clock::now();
    // The parsed results are dropped, as only the time counts.
    for (const auto& file : files) readers::parse_tech_pack_pdf(file.string(), dir / "bare-previews");
    double bare = seconds_since(bare_start);

    server::ServerOptions options = bench::bench_server_options(dir, dir / "server.sqlite3");
    options.tech_pack_jobs.readers = 2;
    options.tech_pack_jobs.poll_milliseconds = 100;
    // The tables must exist before the server opens the store and before the user is inserted
    // below.
    store::init_db(options.db_path);
    server::MoravelServer server(options);
    int port = server.start_background();
    // The client keeps the token itself, while the store receives only its digest, so both must
    // come from this one value.
    std::string token = new_url_token(32);
    // Writes an approved user and an open session straight into the store, so the bench needs no
    // sign-in step. One transaction makes sure that neither row exists without the other.
    store::with_transaction(options.db_path, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@x.com", "x", "user", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@x.com", "dev", store::session_token_digest(token), "2999-01-01 00:00:00"});
    });
    net::set_session_token(token);
    // The port is known only once the server has started, so the settings are put together after
    // that.
    Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)}, {"request_timeout_seconds", 60}};
    const data::DataContext ctx(runtime_paths().db_path, settings);
    const TextCatalog texts;

    // The library's import: its upload run, then one request polling all its jobs.
    auto start = Clock::now();
    const domain::techpack::TechPackUploadRun run =
        data::techpack::run_tech_pack_server_upload(ctx, files, texts);
    const std::vector<std::string>& ids = run.queued_job_ids;
    // The server can already work on early jobs while later files are still being sent. This time
    // is therefore a part of the full road below and not something to add to it.
    double uploaded = seconds_since(start);
    // Each poll asks for all jobs again and reports finished ones repeatedly. Sets count every job
    // id once.
    std::set<std::string> done, failed;
    // Failed jobs count as settled too, or a single bad file would hold the loop until the limit.
    // The 600 seconds run from the start of the uploads.
    while (done.size() + failed.size() < ids.size() && seconds_since(start) < 600) {
        for (const auto& job : net::fetch_tech_pack_import_jobs(settings, ids)) {
            std::string status = record_text(job, "status");
            if (status == "done") done.insert(record_text(job, "job_id"));
            else if (status == "error") failed.insert(record_text(job, "job_id"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Taken before the records are fetched, so the check on the result is not part of the measured
    // road.
    double server_road = seconds_since(start);
    std::size_t records = net::fetch_tech_pack_records(settings).size();
    // Kept connections belong to this server, so they are dropped before it stops and the next
    // backend starts with new ones.
    net::forget_kept_connections();
    server.stop();

    std::printf("tech_pack_import on %s: %zu generated tech packs, %zu queued, %zu upload failures, %zu done, "
                "%zu failed, %zu records\n",
                backend.c_str(), files.size(), ids.size(), run.failures.size(), done.size(), failed.size(), records);
    std::printf("  bare parse_tech_pack_pdf      %8.2f s\n", bare);
    std::printf("  uploads (client)              %8.2f s\n", uploaded);
    std::printf("  upload + job + merge, all done %7.2f s (two reads at once)\n", server_road);
    std::printf("  ratio                         %8.2f (target <= 1.50)\n", server_road / bare);
    // With 100 files this demands 100 queued jobs, 100 done and 100 records, with no failure on
    // either side. The record count also catches two files that ended up in one style.
    const bool whole = run.failures.empty() && failed.empty() && ids.size() == files.size() &&
                       done.size() == files.size() && records == files.size();
    if (!whole) std::printf("  FAILED: not every file became a record\n");
    g_all_held = whole && g_all_held;
}

}  // namespace

int main() {
    // The random part of the name gives each run a folder of its own.
    const fs::path work = fs::temp_directory_path() / ("moravel-bench-tech-pack-import-" + new_hex_id().substr(0, 8));
    fs::create_directories(work / "files");
    const int count = 100;
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        test::TechPackFixture fixture = test::standard_tech_pack();
        std::string style = "MV-" + std::to_string(40000 + i);
        // Each file gets its own style number, from MV-40000 to MV-40099. With a shared number the
        // files would merge and the record count would fall short.
        fixture.pages[0].texts[0].text = "Style No: " + style;
        files.push_back(work / "files" / (style + ".pdf"));
        test::build_tech_pack(fixture).save(files.back());
    }
    // The files are made once and passed to each backend, so the figures compare the same input.
    bench::run_on_bench_backends("tech_pack_import",
                                 [&](const fs::path& dir, const std::string& backend) { run_backend(dir, backend, files); });
    fs::remove_all(work);
    // Only the completeness check decides the exit code; a ratio above the target is printed but
    // does not fail the run.
    return g_all_held ? 0 : 1;
}
