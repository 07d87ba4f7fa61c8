#include "server/server.h"

#include "core/errors.h"
#include "core/timeutil.h"
#include "server/api.h"
#include "server/routes.h"
#include "store/connection.h"
#include "store/init_db.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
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

// Open connections, by peer, each with the time by which its request head must
// be complete. A watchdog shuts down the socket of a connection past it, so
// slow clients cannot hold connections; and a peer holds at most so many.
class ConnectionGuard {
public:
    ConnectionGuard(int per_peer, int header_seconds) : per_peer_(per_peer), header_(std::chrono::seconds(header_seconds)) {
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
        int& count = per_peer_count_[host];
        if (per_peer_ > 0 && count >= per_peer_) {
            if (count == 0) per_peer_count_.erase(host);
            return false;
        }
        ++count;
        key = std::string(host) + ":" + port;
        // The watchdog shuts the connection down through a descriptor of its own,
        // which cannot be reused for another connection while the entry lives.
        connections_[key] = Entry{::dup(sock), host, Clock::now() + header_, false};
        return true;
    }

    void close(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(key);
        if (it == connections_.end()) return;
        if (it->second.fd >= 0) ::close(it->second.fd);
        if (--per_peer_count_[it->second.peer] <= 0) per_peer_count_.erase(it->second.peer);
        connections_.erase(it);
    }

    // The head is in: the handler and the body have bounds of their own.
    void head_complete(const httplib::Request& req) { set_deadline(req, Clock::time_point::max()); }
    // Answered: the next request on the connection gets a fresh time.
    void answered(const httplib::Request& req) { set_deadline(req, Clock::now() + header_); }

private:
    struct Entry {
        int fd;
        std::string peer;
        Clock::time_point deadline;
        bool cut;
    };

    void set_deadline(const httplib::Request& req, Clock::time_point when) {
        std::string key = req.remote_addr + ":" + std::to_string(req.remote_port);
        std::lock_guard lock(mutex_);
        auto it = connections_.find(key);
        if (it != connections_.end()) it->second.deadline = when;
    }

    void watch(std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard lock(mutex_);
            auto now = Clock::now();
            for (auto& [key, entry] : connections_) {
                if (entry.cut || entry.deadline > now || entry.fd < 0) continue;
                ::shutdown(entry.fd, SHUT_RDWR);
                entry.cut = true;
            }
        }
    }

    const int per_peer_;
    const std::chrono::seconds header_;
    std::mutex mutex_;
    std::map<std::string, Entry> connections_;
    std::map<std::string, int> per_peer_count_;
    std::jthread watchdog_;
};

// Runs each connection on a thread of its own up to a ceiling (then they
// queue): a slow connection holds a cheap thread, not one of a few workers.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t max_threads) : max_threads_(max_threads) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        if (idle_ == 0 && threads_.size() < max_threads_) threads_.emplace_back([this] { work(); });
        else ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    void work() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                --idle_;
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// cpp-httplib listens with a backlog of 5: when many clients connect at once the
// queue overflows and their connections are reset. The bound socket gets a longer one.
class ListeningServer : public httplib::Server {
public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
    std::unique_ptr<ConnectionGuard> guard;

private:
    bool process_and_close_socket(socket_t sock) override {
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

MoravelServer::MoravelServer(ServerOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    auto& http = impl_->http;
    const auto connections = static_cast<std::size_t>(std::max(4, options_.max_connections));
    http.new_task_queue = [connections] { return new ConnectionThreads(connections); };
    http.guard = std::make_unique<ConnectionGuard>(options_.max_connections_per_peer,
                                                   std::max(1, options_.request_header_seconds));
    http.set_pre_routing_handler([&http](const httplib::Request& req, httplib::Response&) {
        http.guard->head_complete(req);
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
        http.guard->answered(req);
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
    limits.concurrent_handlers = std::max(2, options_.worker_threads);
    impl_->router = std::make_unique<ApiRouter>(
        http, [db_path](const std::string& token) { return resolve_signed_in_account(db_path, token); }, limits);
    ApiRouter& router = *impl_->router;
    router.set_session_recall({[db_path](const std::string& token) { return recall_signed_in_account(db_path, token); },
                               [](const std::string& token) { forget_recalled_session(token); }});

    router.get("/health", "/health", Guard::Public, [this](ApiRequest&) {
        // The store id lets a client tell its own local server from another one on the port.
        return Json{{"status", "ok"}, {"database", store::get_database_mode()}, {"store_id", impl_->store_id}};
    });
    router.get("/openapi.json", "/openapi.json", Guard::Public, [this](ApiRequest&) { return openapi(); });
    register_app_setting_routes(router, options_);
    register_shared_file_routes(router, http, options_);
    register_folder_routes(router, options_);
    register_auth_routes(router, http, options_);
    register_tech_pack_routes(router, options_);
    register_tech_pack_merge_routes(router, options_);
    register_history_routes(router, options_);
    register_record_routes(router, options_);
    register_order_routes(router, options_);
    impl_->tech_pack_jobs = std::make_unique<TechPackJobRunner>(options_);
    register_tech_pack_job_routes(router, options_, *impl_->tech_pack_jobs);
    router.bound_unrouted_bodies();
}

MoravelServer::~MoravelServer() { stop(); }

Json MoravelServer::openapi() const { return impl_->router->openapi(); }

int MoravelServer::bind() {
    store::InitDbOptions init;
    init.extract_document_code = options_.extract_document_code;
    init.paths = options_.paths;
    store::init_db(options_.db_path, init);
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

void MoravelServer::stop() {
    if (impl_->http.is_running()) impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace moravel::server
