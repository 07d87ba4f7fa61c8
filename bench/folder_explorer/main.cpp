// The folder explorer through a real moravel-server, on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, against bare
// routes in the same process that do the same work without any check:
//   listing a folder of 5,000 files vs a route listing it with
//   directory_iterator;
//   a 200 MB upload in the shared-file chunks and its download vs a route
//   writing the same chunks to disk and one streaming the file back.
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "net/http_client.h"
#include "net/operations_files.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

constexpr int LISTED_FILES = 5000;
// 200 shifted by 20 bits is 209,715,200 bytes; the shift back by 20 further down gives the number
// of 1 MB blocks.
constexpr std::uintmax_t BIG_BYTES = 200ull << 20;
// The fastest round counts, so more rounds give a steadier minimum.
constexpr int LIST_ROUNDS = 7;
constexpr int TRANSFER_ROUNDS = 2;

using bench::time_ms;

// The bare routes: no session, no path checks, no quota; the same bytes on disk.
class BareFiles {
public:
    // Sets up the three routes on the folder that the real server shares, then listens on a free
    // local port. /file streams what /chunk has written, so an upload must come before a download.
    explicit BareFiles(fs::path root) : root_(std::move(root)) {
        server_.Get("/list", [this](const httplib::Request& req, httplib::Response& res) {
            // The same entries as the server's listing, without its checks.
            Json files = Json::array();
            const std::string folder = req.get_param_value("path");
            for (const auto& entry : fs::directory_iterator(root_ / folder)) {
                const std::string name = entry.path().filename().string();
                // File times use a clock with its own epoch, so they are converted to system time
                // before being formatted.
                auto when = std::chrono::file_clock::to_sys(entry.last_write_time());
                // For file_7.txt in "many" the path becomes /many/file_7.txt. Reading size and
                // time for every entry belongs to the baseline.
                files.push_back({{"name", name},
                                 {"path", "/" + folder + "/" + name},
                                 {"size", static_cast<std::int64_t>(entry.file_size())},
                                 {"modified", format_local_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(when),
                                                                "%Y-%m-%d %H:%M:%S")}});
            }
            res.set_content(Json{{"files", files}}.dump(), "application/json");
        });
        server_.Post("/chunk", [this](const httplib::Request& req, httplib::Response& res) {
            const auto& part = req.get_file_value("file");
            const int index = std::stoi(req.get_file_value("chunk_index").content);
            // Chunk 0 empties the file and later chunks append, so they have to arrive in order
            // and one at a time. It also lets the next round start afresh under the same name.
            std::ofstream out(root_ / "bare.bin", index == 0 ? std::ios::binary | std::ios::trunc
                                                             : std::ios::binary | std::ios::app);
            out.write(part.content.data(), static_cast<std::streamsize>(part.content.size()));
            res.set_content("{}", "application/json");
        });
        server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            const fs::path file = root_ / "bare.bin";
            // The provider runs after this handler has returned; the shared pointer it captures
            // keeps the stream open until then.
            auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
            res.set_content_provider(static_cast<std::size_t>(fs::file_size(file)), "application/octet-stream",
                                     [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Sends at most 64 KB per call. httplib calls again with
                                         // a higher offset until the announced size is reached, so
                                         // the file is never held in memory as a whole.
                                         std::vector<char> buffer(std::min<std::size_t>(length, 64 * 1024));
                                         in->seekg(static_cast<std::streamoff>(offset));
                                         in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                         // gcount() is what was really read, which may be less
                                         // than the buffer at the end of the file. The result of
                                         // write() tells httplib whether to go on.
                                         return sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
                                     });
        });
        // As the real server, which answers on kept connections without merging writes.
        server_.set_tcp_nodelay(true);
        // Bound before the thread starts, so port() and url() are valid as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        loop_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // The loop has to end before server_ and loop_ are destroyed, so stop() comes first and join()
    // waits for it.
    ~BareFiles() {
        server_.stop();
        loop_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

private:
    fs::path root_;
    httplib::Server server_;
    std::thread loop_;
    int port_ = 0;
};

// The same chunks the client sends, posted to the bare route.
void bare_upload(const BareFiles& bare, const fs::path& file) {
    httplib::Client client("127.0.0.1", bare.port());
    // Five minutes, the same limit the real client gets through request_timeout_seconds.
    client.set_write_timeout(300, 0);
    client.set_read_timeout(300, 0);
    std::ifstream in(file, std::ios::binary);
    std::string chunk(net::UPLOAD_CHUNK_BYTES, '\0');
    // Rounds up so that a partial last chunk counts: with chunks of 10 bytes, 25 bytes give (25 +
    // 9) / 10 = 3. An empty file gives 0 and nothing is posted.
    const std::uintmax_t total = (fs::file_size(file) + net::UPLOAD_CHUNK_BYTES - 1) / net::UPLOAD_CHUNK_BYTES;
    for (std::uintmax_t index = 0; index < total; ++index) {
        // The last read may stop short of a full chunk. gcount() then gives the true length, and
        // substr() keeps leftovers of the previous chunk out of the upload.
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        httplib::MultipartFormDataItems items = {
            {"upload_id", "x", "", ""},
            {"chunk_index", std::to_string(index), "", ""},
            {"total_chunks", std::to_string(total), "", ""},
            {"file", chunk.substr(0, static_cast<std::size_t>(in.gcount())), "big.bin.part", "application/octet-stream"}};
        client.Post("/chunk", items);
    }
}

// Server time divided by bare time for each kind of work; 1 means equally fast and higher means
// the server is slower.
struct Ratios {
    double listing = 0, upload = 0, download = 0;
};

// Measures one backend in a folder of its own: start the server, sign in, list, then upload and
// download. The bare routes work on the same shared folder, so both sides meet the same disk and
// the same files.
Ratios run_backend(const fs::path& dir) {
    server::ServerOptions options;
    // Port 0 leaves the choice to the system; the port in use comes from start_background().
    options.port = 0;
    options.db_path = dir / "moravel.sqlite3";
    options.shared_dir = dir / "shared";
    options.folders_root = dir / "shared";
    options.log_requests = false;
    options.paths = make_runtime_paths(dir / "program", dir / "root");
    fs::create_directories(options.shared_dir / "many");
    // Small files whose text is their own number, so the listing time comes from the entries and
    // not from file sizes.
    for (int i = 0; i < LISTED_FILES; ++i)
        std::ofstream(options.shared_dir / "many" / ("file_" + std::to_string(i) + ".txt")) << i;
    server::MoravelServer server(options);
    int port = server.start_background();
    net::set_session_token(bench::seed_session(options.db_path));
    Record settings = bench::bench_online_settings(port);
    settings["request_timeout_seconds"] = 300;
    BareFiles bare(options.shared_dir);
    Ratios ratios;

    // Larger than any real time, so the first round always replaces it.
    double list_ms = 1e18, bare_list_ms = 1e18;
    std::size_t listed = 0, bare_listed = 0;
    for (int round = 0; round < LIST_ROUNDS; ++round) {
        list_ms = std::min(list_ms, time_ms([&] {
                               listed = net::fetch_folder_contents(settings, "bench@x.com", "/many")["files"].size();
                           }));
        // The bare answer is parsed as JSON inside the timer too, since the real call also hands
        // back parsed content.
        bare_list_ms = std::min(bare_list_ms, time_ms([&] {
                                    net::HttpRequest request;
                                    request.url = bare.url("/list?path=many");
                                    bare_listed = Json::parse(net::open_url(request, 300).body)["files"].size();
                                }));
    }
    std::printf("  listing %zu files through the server %.1f ms, bare directory_iterator route (%zu) %.1f ms: ratio %.2f "
                "(target <= 1.5)\n",
                listed, list_ms, bare_listed, bare_list_ms, list_ms / bare_list_ms);
    ratios.listing = list_ms / bare_list_ms;

    const fs::path big = dir / "big.bin";
    {
        // The inner block closes the stream, so all bytes are flushed before the first upload
        // reads the file.
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, '\0');
        // Counts up in steps of 31 modulo 256: 7, 38, 69 and so on. As 31 is odd, all 256 byte
        // values occur before the pattern repeats.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
        for (std::uintmax_t i = 0; i < (BIG_BYTES >> 20); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    double up_ms = 1e18, bare_up_ms = 1e18, down_ms = 1e18, bare_down_ms = 1e18;
    for (int round = 0; round < TRANSFER_ROUNDS; ++round) {
        // The order within a round is fixed: the server's download asks for the /big.bin sent
        // here, and the bare download reads the bare.bin written by the bare upload.
        up_ms = std::min(up_ms, time_ms([&] { net::upload_server_file(settings, "bench@x.com", "/", big, true); }));
        bare_up_ms = std::min(bare_up_ms, time_ms([&] { bare_upload(bare, big); }));
        down_ms = std::min(down_ms, time_ms([&] {
                               net::download_server_file(settings, "/big.bin", dir / "down.bin", "bench@x.com");
                           }));
        bare_down_ms = std::min(bare_down_ms, time_ms([&] {
                                    net::HttpRequest request;
                                    request.url = bare.url("/file");
                                    // Writes the answer to disk, so the bare download ends in a
                                    // file just as the real one does.
                                    request.body_file = dir / "bare_down.bin";
                                    net::open_url(request, 300);
                                }));
    }
    // A short transfer would give a flattering time. down.bin went up and down through the server,
    // bare.bin went up through the bare route. A difference is printed and does not change the
    // ratios.
    if (fs::file_size(dir / "down.bin") != BIG_BYTES || fs::file_size(options.shared_dir / "bare.bin") != BIG_BYTES)
        std::printf("  the transferred files differ in size\n");
    std::printf("  200 MB upload in chunks through the server %.0f ms, bare chunk route %.0f ms: ratio %.2f "
                "(target <= 1.5)\n",
                up_ms, bare_up_ms, up_ms / bare_up_ms);
    std::printf("  200 MB download through the server %.0f ms, bare streaming route %.0f ms: ratio %.2f "
                "(target <= 1.5)\n",
                down_ms, bare_down_ms, down_ms / bare_down_ms);
    ratios.upload = up_ms / bare_up_ms;
    ratios.download = down_ms / bare_down_ms;

    // Cleared so that the next backend signs in with a token from its own database.
    net::clear_session_token();
    server.stop();
    return ratios;
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    // Kept in main so that a throwaway database outlives every run_backend() call.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_explorer_");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_explorer_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("folder_explorer on %s:\n", backend.c_str());
        Ratios ratios = run_backend(dir / backend);
        // All three ratios must be at most 1.5 on every backend. A miss sets the exit code to 1
        // but does not stop the other backends from being measured.
        good = good && ratios.listing <= 1.5 && ratios.upload <= 1.5 && ratios.download <= 1.5;
        // Frees several 200 MB files before the next backend writes its own. The server and the
        // bare routes have ended by now, as both live inside run_backend().
        fs::remove_all(dir / backend);
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
