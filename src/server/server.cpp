#include "server/server.h"
#include "server/connection_threads.h"

#include "core/errors.h"
#include "core/timeutil.h"
#include "domain/bom/suppliers.h"
#include "domain/hr/records.h"
#include "domain/quality/store_rules.h"
#include "server/api.h"
#include "server/routes.h"
#include "server/server_mail.h"
#include "server/server_updates.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/init_db.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <mutex>

#include <pthread.h>
#include <stop_token>
#include <thread>
#include <vector>

namespace moravel::server {

namespace {

class ListeningServer;

}  // namespace
}  // namespace moravel::server

// The library's own connection loop (reading requests, keep-alive, closing).
// It is private to httplib::Server; the guard below runs around it.
bool httplib_process_and_close_socket(httplib::Server* server, int sock) __asm__(
    "_ZN7httplib6Server24process_and_close_socketEi");

namespace moravel::server {

namespace {

using Clock = std::chrono::steady_clock;

// Open connections, by peer, each with the time by which what it is reading
// must be in. A watchdog shuts down the socket of a connection past it, so slow
// clients cannot hold connections; a peer holds at most so many; and the
// connections still reading a request are capped in all, below the threads
// that serve connections, so requests that were read always find a thread.
class ConnectionGuard {
public:
    struct Limits {
        int per_peer = 32;
        int header_seconds = 15;
        int max_reading = 192;
        int min_body_rate = 4096;  // bytes per second, after the head's time
    };

    explicit ConnectionGuard(Limits limits) : limits_(limits), header_(std::chrono::seconds(limits.header_seconds)) {
        watchdog_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    }
    ~ConnectionGuard() {
        watchdog_.request_stop();
        watchdog_.join();
    }

    // False when the peer holds its share of connections already.
    bool open(int sock, std::string& key) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
        // The numeric forms httplib gives the request (remote_addr, remote_port);
        // IPv4 written directly, which costs less than the general look-up.
        char host[NI_MAXHOST] = {0}, port[NI_MAXSERV] = {0};
        if (addr.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
            if (!inet_ntop(AF_INET, &in->sin_addr, host, sizeof host)) return false;
            std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(ntohs(in->sin_port)));
        } else if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                               NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            return false;
        }
        std::lock_guard lock(mutex_);
        Peer& peer = peers_[host];
        if (limits_.per_peer > 0 && peer.open >= limits_.per_peer) {
            if (peer.open == 0) peers_.erase(host);
            return false;
        }
        // At the cap, a peer that holds as many readers as any other waits its
        // turn; any other peer's connection takes the place of the busiest one's.
        while (limits_.max_reading > 0 && reading_ >= limits_.max_reading) {
            auto busiest = busiest_reader();
            if (busiest == peers_.end() || peer.reading() >= busiest->second.reading()) {
                if (peer.open == 0) peers_.erase(host);
                return false;
            }
            cut_longest_reader(busiest->second);
        }
        ++peer.open;
        key = std::string(host) + ":" + port;
        // The watchdog shuts the connection down through a descriptor of its own,
        // which cannot be reused for another connection while the entry lives.
        auto now = Clock::now();
        Entry& entry = connections_[key];
        entry = Entry{::dup(sock), key, host, now + header_, now, {}, false, false, false, true};
        start_reading(entry);
        return true;
    }

    void close(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(key);
        if (it == connections_.end()) return;
        stop_reading(it->second);
        if (it->second.fd >= 0) ::close(it->second.fd);
        auto peer = peers_.find(it->second.peer);
        if (peer != peers_.end() && --peer->second.open <= 0) peers_.erase(peer);
        connections_.erase(it);
    }

    // The head is in. A request without a body is read; one with a body has
    // the head's time again, and then as long as its bytes keep the minimum rate.
    void head_complete(const httplib::Request& req) {
        // httplib reads no body of a GET or HEAD, whatever its head declares.
        bool body = req.method != "GET" && req.method != "HEAD" &&
                    (req.has_header("Transfer-Encoding") ||
                     (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"));
        with_entry(req, [&](Entry& entry) {
            entry.waiting = false;
            if (!body) {
                stop_reading(entry);
                entry.deadline = Clock::time_point::max();
                return;
            }
            entry.since = Clock::now();
            entry.deadline = entry.since + header_;
        });
    }
    // So much of the body is in, or (done) all of it: the handler has bounds of its own.
    void body_progress(const httplib::Request& req, std::size_t received, bool done) {
        with_entry(req, [&](Entry& entry) {
            if (done) {
                stop_reading(entry);
                entry.deadline = Clock::time_point::max();
            } else if (limits_.min_body_rate > 0) {
                entry.deadline = entry.since + header_ +
                                 std::chrono::milliseconds(received * 1000 / static_cast<std::size_t>(limits_.min_body_rate));
            }
        });
    }
    // Answered: the connection waits for its next request, with a fresh time.
    // An answer that closes it (a refused body the client may still be
    // sending) ends the connection's sending side, and what the client still
    // sends is read and dropped for a moment, so that the client, which may
    // write its whole body before it reads, gets the answer rather than a reset.
    void answered(const httplib::Request& req, const httplib::Response& res) {
        bool closing = res.get_header_value("Connection") == "close";
        int linger_fd = -1;
        Clock::time_point until;
        with_entry(req, [&](Entry& entry) {
            entry.since = Clock::now();
            start_reading(entry);
            if (closing) {
                // Still a reader: a flood of refused bodies gives way like slow ones.
                entry.closing = true;
                entry.deadline = entry.since + LINGER;
                if (entry.fd >= 0) ::shutdown(entry.fd, SHUT_WR);
                linger_fd = entry.fd;
                until = entry.deadline;
                return;
            }
            entry.deadline = entry.since + header_;
            entry.waiting = true;
        });
        // The descriptor lives until close(), which runs on this thread after the answer.
        if (linger_fd >= 0) drain(linger_fd, until);
    }

    // At a stop: the connections waiting for their next request are closed
    // rather than waited for until their clients' idle time runs out. A client
    // whose request was just coming sees its connection closed unanswered.
    void cut_waiting() {
        std::lock_guard lock(mutex_);
        for (auto& [key, entry] : connections_)
            if (entry.waiting && !entry.cut && entry.fd >= 0) cut(entry);
    }

private:
    struct Entry {
        int fd;
        std::string key;
        std::string peer;
        Clock::time_point deadline;
        Clock::time_point since;   // start of what it is reading now
        Clock::time_point listed;  // its place among its peer's readers
        bool cut;
        bool reading;
        bool closing;  // its last answer closes it
        bool waiting;  // for the head of its next request
    };
    struct Peer {
        int open = 0;
        // Its connections still reading, the longest first.
        std::set<std::pair<Clock::time_point, std::string>> readers;
        int reading() const { return static_cast<int>(readers.size()); }
    };

    void start_reading(Entry& entry) {
        if (entry.reading || entry.cut) return;
        entry.reading = true;
        entry.listed = entry.since;
        ++reading_;
        peers_[entry.peer].readers.emplace(entry.listed, entry.key);
    }
    void stop_reading(Entry& entry) {
        if (!entry.reading) return;
        entry.reading = false;
        --reading_;
        auto peer = peers_.find(entry.peer);
        if (peer != peers_.end()) peer->second.readers.erase({entry.listed, entry.key});
    }
    static constexpr auto LINGER = std::chrono::seconds(2);

    // Reads and drops what arrives until the peer closes, the connection is cut, or `until`.
    static void drain(int fd, Clock::time_point until) {
        char buffer[16384];
        while (Clock::now() < until) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
        }
    }

    void cut(Entry& entry) {
        stop_reading(entry);
        if (entry.fd >= 0) ::shutdown(entry.fd, SHUT_RDWR);
        entry.cut = true;
    }

    std::map<std::string, Peer>::iterator busiest_reader() {
        auto busiest = peers_.end();
        for (auto it = peers_.begin(); it != peers_.end(); ++it)
            if (it->second.reading() > 0 && (busiest == peers_.end() || it->second.reading() > busiest->second.reading()))
                busiest = it;
        return busiest;
    }

    // Makes room for a new connection: the peer's connection reading longest goes.
    void cut_longest_reader(Peer& peer) {
        auto longest = connections_.find(peer.readers.begin()->second);
        if (longest != connections_.end()) cut(longest->second);
        else peer.readers.erase(peer.readers.begin());  // never so; but the loop must end
    }

    template <class Fn>
    void with_entry(const httplib::Request& req, Fn&& fn) {
        std::string key = req.remote_addr + ":" + std::to_string(req.remote_port);
        std::lock_guard lock(mutex_);
        auto it = connections_.find(key);
        if (it != connections_.end() && !it->second.cut && !it->second.closing) fn(it->second);
    }

    void watch(std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard lock(mutex_);
            auto now = Clock::now();
            for (auto& [key, entry] : connections_) {
                if (entry.cut || entry.deadline > now || entry.fd < 0) continue;
                cut(entry);
            }
        }
    }

    const Limits limits_;
    const std::chrono::seconds header_;
    std::mutex mutex_;
    std::map<std::string, Entry> connections_;
    std::map<std::string, Peer> peers_;
    int reading_ = 0;
    std::jthread watchdog_;
};

// cpp-httplib listens with a backlog of 5: when many clients connect at once the
// queue overflows and their connections are reset. The bound socket gets a longer one.
class ListeningServer : public httplib::Server {
public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
    std::unique_ptr<ConnectionGuard> guard;
    std::atomic<std::uint64_t> accepted{0};

private:
    bool process_and_close_socket(socket_t sock) override {
        accepted.fetch_add(1, std::memory_order_relaxed);
        // An answer goes out as head and body in two writes: on a kept
        // connection, waiting to merge them would hold the body until the
        // client's delayed acknowledgement (some 40 ms).
        int no_delay = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        std::string key;
        if (!guard->open(sock, key)) {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
            return true;
        }
        bool result = httplib_process_and_close_socket(this, sock);
        guard->close(key);
        return result;
    }
};

}  // namespace

struct MoravelServer::Impl {
    ListeningServer http;
    std::unique_ptr<ApiRouter> router;
    std::thread thread;
    std::mutex log_mutex;
    std::string store_id;  // read once the store is ready
    std::unique_ptr<TechPackJobRunner> tech_pack_jobs;
};

int handlers_at_once(const ServerOptions& options, bool postgres) {
    if (options.worker_threads > 0) return std::max(2, options.worker_threads);
    return postgres ? 48 : 16;
}

MoravelServer::MoravelServer(ServerOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    auto& http = impl_->http;
    const auto connections = static_cast<std::size_t>(std::max(4, options_.max_connections));
    http.new_task_queue = [connections] { return new ConnectionThreads(connections); };
    ConnectionGuard::Limits guard_limits;
    guard_limits.per_peer = options_.max_connections_per_peer;
    guard_limits.header_seconds = std::max(1, options_.request_header_seconds);
    // Readers stay below the connection threads, leaving room for requests that were read.
    guard_limits.max_reading = std::clamp(options_.max_reading_connections, 1, static_cast<int>(connections) - 2);
    guard_limits.min_body_rate = std::max(0, options_.min_body_bytes_per_second);
    http.guard = std::make_unique<ConnectionGuard>(guard_limits);
    http.set_pre_routing_handler([&http](const httplib::Request& req, httplib::Response& res) {
        http.guard->head_complete(req);
        // Also covers the handlers outside the API router (shared files, reset page).
        if (request_head_holds_nul(req)) {
            send_error(res, 400, NUL_REFUSED);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_payload_max_length(options_.max_body_bytes);
    // SO_REUSEADDR only: with SO_REUSEPORT a second server could share a port
    // another process already serves, and requests would be split between them.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
    });
    http.set_keep_alive_max_count(100);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(30, 0);

    // Statuses that httplib answers itself (unknown path, body too large) get the JSON error form.
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        std::string detail = res.status == 413   ? "Request body is too large."
                             : res.status == 404 ? "Not Found"
                             : res.status == 400 ? "Bad Request"
                                                 : "Request failed";
        send_error(res, res.status, detail);
    });
    http.set_logger([this, &http](const httplib::Request& req, const httplib::Response& res) {
        http.guard->answered(req, res);
        if (!options_.log_requests) return;
        // One line per request; the query is left out because it may carry a
        // reset token, and the path is escaped so it cannot forge a line.
        std::lock_guard lock(impl_->log_mutex);
        std::cerr << "[" << now_local_iso() << "] " << escaped_for_log(req.method) << " " << escaped_for_log(req.path)
                  << " " << res.status << "\n";
    });

    std::filesystem::path db_path = options_.db_path;
    BodyLimits limits;
    limits.default_max_bytes = options_.max_body_bytes;
    limits.read_seconds = std::max(1, options_.request_body_seconds);
    limits.concurrent_handlers = handlers_at_once(options_, store::using_postgres());
    limits.progress = [&http](const httplib::Request& req, std::size_t received, bool done) {
        http.guard->body_progress(req, received, done);
    };
    impl_->router = std::make_unique<ApiRouter>(
        http, [db_path](const std::string& token) { return resolve_signed_in_account(db_path, token); }, limits);
    ApiRouter& router = *impl_->router;
    router.set_session_recall({[db_path](const std::string& token) { return recall_signed_in_account(db_path, token); },
                               [db_path](const std::string& token) { forget_recalled_session(db_path, token); },
                               [db_path](const std::string& token) { return resolve_signed_in_account_ahead(db_path, token); }});

    router.get("/health", "/health", Guard::Public, [this](ApiRequest&) {
        // The store id lets a client tell its own local server from another one on the port.
        return Json{{"status", "ok"}, {"database", store::get_database_mode()}, {"store_id", impl_->store_id}};
    });
    router.get("/openapi.json", "/openapi.json", Guard::Public, [this](ApiRequest&) { return openapi(); });
    register_app_setting_routes(router, options_);
    register_mail_routes(router, options_);
    register_update_routes(router, http, options_);
    register_shared_file_routes(router, http, options_);
    register_folder_routes(router, options_);
    register_auth_routes(router, http, options_);
    register_tech_pack_routes(router, options_);
    register_tech_pack_merge_routes(router, options_);
    register_history_routes(router, options_);
    register_record_routes(router, options_);
    register_order_routes(router, options_);
    register_costing_form_routes(router, options_);
    register_costing_registry_routes(router, options_);
    register_costing_asset_routes(router, options_);
    impl_->tech_pack_jobs = std::make_unique<TechPackJobRunner>(options_);
    register_tech_pack_job_routes(router, options_, *impl_->tech_pack_jobs);
    router.bound_unrouted_bodies();
}

MoravelServer::~MoravelServer() { stop(); }

Json MoravelServer::openapi() const { return impl_->router->openapi(); }

int MoravelServer::bind() {
    store::InitDbOptions init;
    init.extract_document_code = options_.extract_document_code;
    init.hr_rules = hr::hr_record_rules();
    init.qa_rules = quality::qa_record_rules();
    init.paths = options_.paths;
    store::init_db(options_.db_path, init);
    // Local-mode users kept their suppliers in the table before the list moved to the setting.
    store::move_suppliers_into_setting(options_.db_path, domain::bom::SUPPLIER_RECORDS_SETTING);
    impl_->store_id = store::read_store_id(options_.db_path);
    std::error_code ec;
    if (!options_.shared_dir.empty()) std::filesystem::create_directories(options_.shared_dir, ec);
    if (!options_.folders_root.empty()) std::filesystem::create_directories(options_.folders_root, ec);
    int port = options_.port;
    if (port == 0) {
        port = impl_->http.bind_to_any_port(options_.host);
        if (port < 0) throw AppError("Cannot bind " + options_.host);
    } else if (!impl_->http.bind_to_port(options_.host, port)) {
        throw AppError("Cannot listen on " + options_.host + ":" + std::to_string(port) +
                       " (is another server running there?)");
    }
    impl_->http.widen_backlog();
    options_.port = port;
    impl_->tech_pack_jobs->start();
    return port;
}

void MoravelServer::listen() {
    impl_->http.listen_after_bind();
    // Here rather than in stop(), which a signal handler may call.
    impl_->tech_pack_jobs->stop();
}

int MoravelServer::start_background() {
    int port = bind();
    impl_->thread = std::thread([this] { listen(); });
    // Wait until the loop accepts connections.
    for (int i = 0; i < 500 && !impl_->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return port;
}

std::uint64_t MoravelServer::connections_accepted() const {
    return impl_->http.accepted.load(std::memory_order_relaxed);
}

void MoravelServer::stop() {
    if (impl_->http.is_running()) {
        impl_->http.stop();
        impl_->http.guard->cut_waiting();
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace moravel::server
