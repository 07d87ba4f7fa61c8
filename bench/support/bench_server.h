#pragma once
// The options of a bench's own moravel-server: a free port, quiet, and every
// folder inside the run's folder.
#include "bench_helpers.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/record.h"
#include "net/http_client.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/init_db.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace moravel::bench {

inline server::ServerOptions bench_server_options(const std::filesystem::path& dir,
                                                  const std::filesystem::path& db_path) {
    server::ServerOptions options;
    options.port = 0;
    options.db_path = db_path;
    options.shared_dir = dir / "shared";
    options.folders_root = dir / "root";
    options.log_requests = false;
    options.paths = make_runtime_paths(dir / "program", dir / "root");
    return options;
}

// This process's client as a signed-in online user of the bench server on
// `port`: the runtime settings file names it (requests may take ten minutes,
// as a loaded machine needs), its own store exists, and requests carry `token`.
inline void use_bench_server(int port, const std::string& token) {
    write_text_file(runtime_paths().server_settings_path,
                    Record{{"data_mode", "online"},
                           {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                           {"device_id", SEEDED_DEVICE_ID},
                           {"auto_check_updates", false},
                           {"request_timeout_seconds", 600}}
                        .dump());
    store::init_db(runtime_paths().db_path);
    net::set_session_token(token);
}

// The machine's own store behind a moravel-server on a free loopback port, as
// local mode has it (the client reaches records only through a server): the
// runtime folder's settings file names it, and the client's session is the
// seeded administrator's. The server ends with the object.
class RuntimeStoreServer {
public:
    RuntimeStoreServer() {
        const std::filesystem::path db = runtime_paths().db_path;
        store::init_db(db);
        server_ = std::make_unique<server::MoravelServer>(bench_server_options(runtime_paths().data_dir / "bench_server", db));
        const int port = server_->start_background();
        net::set_session_token(seed_session(db));
        write_text_file(runtime_paths().server_settings_path,
                        Record{{"data_mode", "online"},
                               {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                               {"device_id", SEEDED_DEVICE_ID},
                               {"auto_check_updates", false}}
                            .dump());
    }
    ~RuntimeStoreServer() {
        net::forget_kept_connections();
        server_->stop();
    }
    RuntimeStoreServer(const RuntimeStoreServer&) = delete;
    RuntimeStoreServer& operator=(const RuntimeStoreServer&) = delete;

private:
    std::unique_ptr<server::MoravelServer> server_;
};

// `late` answers every GET and POST with the answer of the server on `port`,
// each after 2 s: a server slow to answer, for stall figures.
inline void serve_late(httplib::Server& late, int port) {
    auto forward = [port](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(120, 0);
        httplib::Headers headers;
        for (const auto& [key, value] : req.headers)
            if (key != "Host" && key != "Content-Length" && key != "Accept-Encoding" && key != "Connection")
                headers.emplace(key, value);
        auto answer = req.method == "GET" ? client.Get(req.target, headers)
                                          : client.Post(req.target, headers, req.body, req.get_header_value("Content-Type"));
        if (!answer) {
            res.status = 502;
            return;
        }
        res.status = answer->status;
        res.set_content(answer->body, answer->get_header_value("Content-Type"));
    };
    late.Get(".*", forward);
    late.Post(".*", forward);
    late.new_task_queue = [] { return new httplib::ThreadPool(16); };
}

}  // namespace moravel::bench
