// moravel-server: the central server of online mode and the local server of
// local mode, over the SQLite file or PostgreSQL (ORLAN_ERP_DATABASE_URL).
#include "core/heap_reuse.h"
#include "core/paths.h"
#include "server/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

const char* USAGE =
    "Usage: moravel-server [--host HOST] [--port PORT] [--db PATH]\n"
    "\n"
    "Serves the Moravel ERP API over HTTP.\n"
    "  --host HOST   address to listen on (default 127.0.0.1)\n"
    "  --port PORT   port to listen on (default 8000; 0 picks a free port)\n"
    "  --db PATH     SQLite database file (default: the local store's moravel.sqlite3\n"
    "                under ORLAN_ERP_LOCAL_ROOT). When ORLAN_ERP_DATABASE_URL or\n"
    "                DATABASE_URL is set, that PostgreSQL database is used instead.\n"
    "  --public-url URL  the address clients reach this server at, for the\n"
    "                addresses of shared files (default http://HOST:PORT)\n"
    "  --max-connections-per-peer N  open connections one address may hold\n"
    "                (default 32; 0 for none, behind a proxy that limits clients)\n"
    "  --behind-proxy  clients come through a proxy that appends their address\n"
    "                to X-Forwarded-For (nginx); sign-in delays go by that address\n"
    "  --tech-pack-readers N  tech-pack PDFs this process reads at once (default 2;\n"
    "                0 leaves the import jobs to other processes)\n"
    "  --tech-pack-read-seconds N  time one tech-pack read may take (default 120)\n"
    "  --tech-pack-read-memory-mb N  memory one tech-pack read may use (default 1024)\n"
    "  --updates-dir DIR  serve the signed update manifest (/manifests/NAME.json)\n"
    "                and packages (/updates/NAME) from DIR (default: none)\n"
    "  --parent-pid PID  end when process PID, which started this one, ends\n"
    "                (the client of local mode passes its own)\n"
    "  --help        show this text\n";

moravel::server::MoravelServer* g_server = nullptr;

void on_signal(int) {
    if (g_server) g_server->stop();
}

// Stops the server once the process that started it is gone: this process is
// then another's child. A parent-death signal would instead follow the thread
// that started it, which may be a short-lived worker of the client.
class ParentWatch {
public:
    ParentWatch(moravel::server::MoravelServer& server, pid_t parent) {
        if (parent <= 0) return;
        thread_ = std::thread([this, &server, parent] {
            while (!done_) {
                // Stopped again until the loop has ended: a stop before the
                // loop runs would be lost.
                if (::getppid() != parent) server.stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~ParentWatch() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    moravel::keep_freed_heap_for_reuse();
    // The child that reads one tech-pack PDF for an import job.
    if (argc > 1 && std::strcmp(argv[1], "--read-tech-pack") == 0)
        return moravel::server::run_tech_pack_reader_child(argc, argv);
    const auto& paths = moravel::runtime_paths();
    moravel::server::ServerOptions options;
    options.db_path = paths.db_path;
    options.shared_dir = paths.shared_dir;
    // The explorer reaches the shared folder only: the data, settings and debug
    // folders (the database with every password hash) lie outside it.
    options.folders_root = paths.shared_dir;
    pid_t parent_pid = 0;
    // The store's start-up backfill takes document codes from the stored records
    // only: the server never opens files at paths that users stored.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n" << USAGE;
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        } else if (arg == "--host") {
            options.host = value("--host");
        } else if (arg == "--port") {
            try {
                options.port = std::stoi(value("--port"));
            } catch (...) {
                std::cerr << "--port needs a number\n";
                return 2;
            }
        } else if (arg == "--db") {
            options.db_path = value("--db");
        } else if (arg == "--behind-proxy") {
            options.behind_proxy = true;
        } else if (arg == "--updates-dir") {
            options.updates_dir = value("--updates-dir");
        } else if (arg == "--public-url") {
            options.public_url = value("--public-url");
        } else if (arg == "--tech-pack-readers" || arg == "--tech-pack-read-seconds" ||
                   arg == "--tech-pack-read-memory-mb") {
            int number = 0;
            try {
                number = std::stoi(value(arg.c_str()));
            } catch (...) {
                std::cerr << arg << " needs a number\n";
                return 2;
            }
            auto& jobs = options.tech_pack_jobs;
            (arg == "--tech-pack-readers" ? jobs.readers
             : arg == "--tech-pack-read-seconds" ? jobs.read_seconds : jobs.read_memory_mb) = std::max(0, number);
        } else if (arg == "--parent-pid") {
            try {
                parent_pid = static_cast<pid_t>(std::stol(value("--parent-pid")));
            } catch (...) {
                std::cerr << "--parent-pid needs a number\n";
                return 2;
            }
            // Its client is gone already: nobody would stop this server.
            if (::getppid() != parent_pid) {
                std::cerr << "moravel-server: the process that started it has ended\n";
                return 1;
            }
        } else if (arg == "--max-connections-per-peer") {
            try {
                options.max_connections_per_peer = std::stoi(value("--max-connections-per-peer"));
            } catch (...) {
                std::cerr << "--max-connections-per-peer needs a number\n";
                return 2;
            }
        } else {
            std::cerr << "Unknown argument: " << arg << "\n" << USAGE;
            return 2;
        }
    }
    // Everything the server writes (store, settings, outbox, shared files) is its own alone.
    ::umask(077);
    try {
        moravel::ensure_runtime_storage(paths);
        moravel::server::MoravelServer server(options);
        int port = server.bind();
        g_server = &server;
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::cerr << "moravel-server listening on http://" << options.host << ":" << port << "\n";
        ParentWatch watch(server, parent_pid);
        server.listen();
        g_server = nullptr;
    } catch (const std::exception& error) {
        std::cerr << "moravel-server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
