#include "server/server.h"

#include "core/errors.h"
#include "core/timeutil.h"
#include "server/api.h"
#include "server/routes.h"
#include "store/connection.h"
#include "store/init_db.h"

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <iostream>
#include <mutex>

namespace moravel::server {

namespace {
// cpp-httplib listens with a backlog of 5: when many clients connect at once the
// queue overflows and their connections are reset. The bound socket gets a longer one.
class ListeningServer : public httplib::Server {
public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};
}  // namespace

struct MoravelServer::Impl {
    ListeningServer http;
    std::unique_ptr<ApiRouter> router;
    std::thread thread;
    std::mutex log_mutex;
    std::string store_id;  // read once the store is ready
};

MoravelServer::MoravelServer(ServerOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    auto& http = impl_->http;
    const int threads = std::max(2, options_.worker_threads);
    http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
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
    if (options_.log_requests) {
        // One line per request; the query is left out because it may carry a reset token.
        http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            std::lock_guard lock(impl_->log_mutex);
            std::cerr << "[" << now_local_iso() << "] " << req.method << " " << req.path << " " << res.status
                      << "\n";
        });
    }

    std::filesystem::path db_path = options_.db_path;
    impl_->router = std::make_unique<ApiRouter>(
        http, [db_path](const std::string& token) { return resolve_session(db_path, token); });
    ApiRouter& router = *impl_->router;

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
    register_record_routes(router, options_);
    register_order_routes(router, options_);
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
    return port;
}

void MoravelServer::listen() { impl_->http.listen_after_bind(); }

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
