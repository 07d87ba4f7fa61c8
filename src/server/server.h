#pragma once
// moravel-server: the HTTP service over the store, for the central server of
// online mode and the local server of local mode alike. It keeps no state that
// the database (or the shared-file folder) does not hold.
#include "core/paths.h"
#include "core/record.h"
#include "server/tech_pack_jobs.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace moravel::server {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8000;                       // 0 picks a free port
    std::filesystem::path db_path;         // SQLite file (ignored when a PostgreSQL URL is set)
    std::filesystem::path shared_dir;      // shared-file store, served under /shared/
    std::filesystem::path folders_root;    // root of the administrator's folder explorer
    std::filesystem::path updates_dir;     // update manifest and packages; none: no updates offered
    std::size_t max_body_bytes = 64u * 1024u * 1024u;
    int worker_threads = 0;                // handlers running at once; 0: as handlers_at_once gives
    int max_connections = 256;             // open connections in all; more wait to be accepted
    int max_connections_per_peer = 32;     // 0: no limit (behind a proxy that limits clients)
    int request_header_seconds = 15;       // from connection (or last answer) to a complete request head
    int request_body_seconds = 120;        // a whole request body
    // Connections still reading a request (head or body) in all; kept below
    // max_connections so that readers never hold every connection thread.
    // Past it, the longest reader of the peer holding the most is cut.
    int max_reading_connections = 192;
    // A body must keep up this rate once the head's time has passed.
    int min_body_bytes_per_second = 4096;
    // Password hashes before sign-in (login, registration, reset) computed at
    // once, and requests that may wait for a turn; past both, 429. 0: half the
    // processors, at least 2.
    int password_hash_threads = 0;
    int password_hash_waiting = 4;
    // Registrations and reset requests before sign-in, per ten minutes: from one
    // address, and in all.
    int account_requests_per_address = 10;
    int account_requests_in_all = 200;
    // Shared uploads: bytes one user may keep (files and uploads under way; 0:
    // no quota), and the free space the shared folder's disk always keeps.
    std::uintmax_t shared_quota_bytes = 4ull * 1024 * 1024 * 1024;
    std::uintmax_t shared_min_free_bytes = 512ull * 1024 * 1024;
    // The address of this server as clients reach it ("http://host:port"), for
    // the addresses of shared files; the bound address when empty.
    std::string public_url;
    // Behind a proxy (nginx): the client's address is the last one the proxy
    // added to X-Forwarded-For, not the connection's peer.
    bool behind_proxy = false;
    bool log_requests = true;
    // Where older settings files are taken over from; the process-wide paths when unset.
    std::optional<RuntimePaths> paths;
    // The purchase-order reader's document-code search, for the store's backfill.
    std::function<std::string(const std::string&)> extract_document_code;
    // Tech-pack PDFs read on the server: readers per process, their limits and leases.
    TechPackJobOptions tech_pack_jobs;
};

// Handlers running at once: the options' own number, else 16 on SQLite, whose
// writers take turns anyway, and 48 on PostgreSQL, where each handler holds a
// connection of its own and commits while the others do: fewer turns there
// left requests asleep waiting for one while the database had room.
int handlers_at_once(const ServerOptions& options, bool postgres);

class MoravelServer {
public:
    explicit MoravelServer(ServerOptions options);
    ~MoravelServer();
    MoravelServer(const MoravelServer&) = delete;
    MoravelServer& operator=(const MoravelServer&) = delete;

    // Prepares the store and binds the port; returns the bound port. Throws AppError.
    int bind();
    // Serves until stop(); blocks.
    void listen();
    // bind() + listen() on a thread of its own; returns the port.
    int start_background();
    void stop();
    // Connections taken from the listening socket since the start.
    std::uint64_t connections_accepted() const;

    const ServerOptions& options() const { return options_; }
    Json openapi() const;

private:
    struct Impl;
    ServerOptions options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moravel::server
