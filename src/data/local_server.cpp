#include "data/local_server.h"

#include "core/debug_log.h"
#include "core/record.h"
#include "net/http_client.h"
#include "platform/process.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace moravel::data {

bool local_server_port_open(const std::string& host, int port) {
    return platform::tcp_port_accepts(host, port, std::chrono::milliseconds(500));
}

namespace {

// The JSON of a GET on the local port within 1.5 s; discarded (null) on any failure.
Json fetch_local_json(const std::string& host, int port, const char* path) {
    try {
        net::HttpRequest request;
        request.url = "http://" + host + ":" + std::to_string(port) + path;
        request.headers = {{"User-Agent", net::USER_AGENT}};
        return Json::parse(net::open_url(request, 1.5).body, nullptr, false);
    } catch (...) {
        return Json();
    }
}

}  // namespace

bool probe_local_server(const std::string& host, int port) {
    if (!local_server_port_open(host, port)) return false;
    Json description = fetch_local_json(host, port, "/openapi.json");
    if (!description.is_object() || !description.contains("paths") || !description["paths"].is_object()) return false;
    for (const char* path : LOCAL_SERVER_REQUIRED_PATHS)
        if (!description["paths"].contains(path)) return false;
    return true;
}

fs::path find_local_server_program(const fs::path& client_dir) {
    // A variable that is set wins, also when it names nothing: the failed
    // start then names that path instead of quietly running another program.
    if (const char* named = std::getenv(LOCAL_SERVER_PROGRAM_ENV); named && *named) return fs::path(named);
#ifdef _WIN32
    fs::path beside = client_dir / "moravel-server.exe";
#else
    fs::path beside = client_dir / "moravel-server";
#endif
    std::error_code ec;
    if (!client_dir.empty() && fs::is_regular_file(beside, ec)) return beside;
    return {};
}

LocalServerOwner local_server_owner(const std::string& host, int port, const std::string& store_id) {
    if (!local_server_port_open(host, port)) return LocalServerOwner::None;
    if (!probe_local_server(host, port)) return LocalServerOwner::Foreign;
    if (store_id.empty()) return LocalServerOwner::Ours;
    Json health = fetch_local_json(host, port, "/health");
    if (health.is_object() && json_text(health.value("store_id", Json())) == store_id) return LocalServerOwner::Ours;
    return LocalServerOwner::Foreign;
}

LocalServerControl::LocalServerControl(LocalServerConfig config) : config_(std::move(config)) {}

void LocalServerControl::status(const char* key, const std::string& suffix) const {
    if (config_.set_status) config_.set_status(key, suffix);
}

bool LocalServerControl::is_local_server_running() const {
    return local_server_owner(config_.host, config_.port, config_.store_id) == LocalServerOwner::Ours;
}

LocalServerOwner LocalServerControl::owner() const {
    return local_server_owner(config_.host, config_.port, config_.store_id);
}

void LocalServerControl::stop_existing_local_server() {
    std::optional<int> pid;
    {
        std::lock_guard lock(mutex_);
        pid = started_pid_;
    }
    // Whatever else listens on the port is not ours to stop.
    if (pid && platform::process_is_running(*pid)) {
        net::forget_kept_connections();
        platform::terminate_process_tree(*pid);
    }
}

void LocalServerControl::stop_stale_local_server_processes() { stop_existing_local_server(); }

bool LocalServerControl::ensure_locked() {
    if (is_local_server_running()) {
        status("online_setup_local_server_running");
        return true;
    }
    if (started_pid_ && platform::process_is_running(*started_pid_)) {
        // A server still starting on a busy machine is given its time: stopping
        // it at every check would restart it for ever.
        if (std::chrono::steady_clock::now() - started_at_ < std::chrono::seconds(20)) {
            status("online_setup_local_server_starting");
            return true;
        }
        platform::terminate_process_tree(*started_pid_);
        for (int i = 0; i < 20 && local_server_port_open(config_.host, config_.port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Something else holds the port: a second server could not listen there.
    if (local_server_port_open(config_.host, config_.port)) {
        status("online_setup_local_server_failed");
        return false;
    }
    // Whatever cannot be started is written to the server's log, which the
    // sign-in names.
    auto fail = [this](const std::string& why) {
        if (!config_.log_file.empty()) append_log_line(config_.log_file, "The local server was not started: " + why);
        start_failed_ = true;
        status("online_setup_local_server_failed");
        return false;
    };
    std::error_code ec;
    std::vector<std::string> argv;
    fs::path working_dir;
    if (!config_.program.empty()) {
        if (!fs::is_regular_file(config_.program, ec))
            return fail(config_.program.string() + " is not a program file (" + LOCAL_SERVER_PROGRAM_ENV + ").");
        argv = {config_.program.string(), "--host", config_.host, "--port", std::to_string(config_.port)};
        working_dir = config_.program.parent_path();
    } else if (!config_.script.empty() && fs::is_regular_file(config_.script, ec)) {
        argv = {config_.script.string(), "--port", std::to_string(config_.port)};
        working_dir = config_.script.parent_path();
    } else {
        return fail(std::string("moravel-server was not found beside the program; set ") + LOCAL_SERVER_PROGRAM_ENV +
                    " to its path.");
    }
    if (!config_.db_path.empty()) {
        argv.push_back("--db");
        argv.push_back(config_.db_path.string());
    }
    // The server ends when this client does, however the client ends.
    argv.push_back("--parent-pid");
    argv.push_back(std::to_string(::getpid()));
    // A connection kept to the server that held the port would reach no one,
    // and while it is open the new server may not be able to listen there.
    net::forget_kept_connections();
    auto pid = platform::start_hidden_process(argv, working_dir, config_.log_file);
    if (!pid) return fail(argv.front() + " could not be run.");
    started_pid_ = pid;
    started_at_ = std::chrono::steady_clock::now();
    started_ = true;
    start_failed_ = false;
    status("online_setup_local_server_starting");
    if (config_.schedule)
        config_.schedule(1800, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->refresh_local_server_status();
        });
    return true;
}

bool LocalServerControl::ensure_local_server_running() {
    std::lock_guard lock(mutex_);
    return ensure_locked();
}

void LocalServerControl::ensure_local_server_for_mode() {
    if (config_.is_local_mode && config_.is_local_mode()) ensure_local_server_running();
    else stop_stale_local_server_processes();
}

void LocalServerControl::use_lane(TaskLane lane) {
    std::lock_guard lock(lane_mutex_);
    lane_ = std::move(lane);
}

bool LocalServerControl::post_check(std::function<void(LocalServerControl&)> check) {
    std::shared_ptr<LocalServerControl> self = weak_from_this().lock();
    std::lock_guard lock(lane_mutex_);
    if (!self || !lane_) return false;
    // A check queued at the close is dropped: the next start checks again.
    lane_.post([self, check = std::move(check)] { check(*self); }, TaskRunner::AtClose::Drop);
    return true;
}

void LocalServerControl::ensure_local_server_for_mode_async() {
    if (!post_check([](LocalServerControl& self) { self.ensure_local_server_for_mode(); }))
        ensure_local_server_for_mode();
}

bool LocalServerControl::wait_for_local_server_ready(double timeout_seconds) const {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                       std::chrono::duration<double>(std::max(1.0, timeout_seconds)));
    while (clock::now() < deadline) {
        if (is_local_server_running()) return true;
        if (start_failed()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
    }
    return is_local_server_running();
}

bool LocalServerControl::restart_local_server(const std::string& reason) {
    // Closed by this side before the old server goes, so it ends at once and
    // leaves its port free.
    net::forget_kept_connections();
    if (!reason.empty()) status("online_setup_local_server_starting", "(" + reason + ")");
    {
        std::lock_guard lock(mutex_);
        if (started_pid_ && platform::process_is_running(*started_pid_)) platform::terminate_process_tree(*started_pid_);
        if (!ensure_locked()) return false;
    }
    return wait_for_local_server_ready();
}

void LocalServerControl::refresh_local_server_status() {
    post_check([](LocalServerControl& control) {
        bool running = control.is_local_server_running();
        // The status is shown on the interface thread, which may outlive this control.
        auto show = [weak = control.weak_from_this(), running] {
            auto self = weak.lock();
            if (!self) return;
            if (running) self->status("online_setup_local_server_running");
            else if (self->config_.is_local_mode && self->config_.is_local_mode())
                self->status("online_setup_local_server_failed");
        };
        if (control.config_.schedule) control.config_.schedule(0, show);
        else show();
    });
}

void LocalServerControl::stop_started_local_server() {
    std::optional<int> pid;
    {
        std::lock_guard lock(mutex_);
        if (!started_) return;
        pid = started_pid_;
    }
    if (!pid) return;
    net::forget_kept_connections();
    platform::terminate_process_tree(*pid);
}

std::optional<int> LocalServerControl::started_pid() const {
    std::lock_guard lock(mutex_);
    return started_pid_;
}

bool LocalServerControl::started_local_server() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool LocalServerControl::start_failed() const {
    std::lock_guard lock(mutex_);
    return start_failed_ || (started_pid_ && !platform::process_is_running(*started_pid_));
}

}  // namespace moravel::data
