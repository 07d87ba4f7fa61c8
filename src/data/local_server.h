#pragma once
// Control of the local server process of local mode: the probe, start,
// restart and stop. Only a process this client started is ever stopped.
#include "core/task_runner.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <chrono>
#include <optional>
#include <string>

namespace moravel::data {

inline constexpr const char* LOCAL_SERVER_HOST = "127.0.0.1";
inline constexpr int LOCAL_SERVER_PORT = 8000;
// Paths a current local server lists in its interface description.
inline constexpr const char* LOCAL_SERVER_REQUIRED_PATHS[] = {"/auth/open-in-app", "/auth/reset-password",
                                                              "/api/tech-pack/record-patch"};

struct LocalServerConfig {
    std::string host = LOCAL_SERVER_HOST;
    int port = LOCAL_SERVER_PORT;
    // moravel-server itself, started directly; when empty, the start script.
    std::filesystem::path program;
    std::filesystem::path script;    // the start script
    std::filesystem::path db_path;   // the client's database file, which the server shares
    std::filesystem::path log_file;  // where the server's output goes
    // Shows a status text of the settings page: the text key, and an extra
    // text appended after a blank (the restart reason in brackets) or "".
    std::function<void(const std::string& key, const std::string& suffix)> set_status;
    // Runs a callback on the user-interface thread after a delay (in ms).
    std::function<void(int, std::function<void()>)> schedule;
    std::function<bool()> is_local_mode;
    // The client's own store id: when set, only a server reporting it at
    // /health counts as the local server.
    std::string store_id;
};

// Who answers on the local server's port: nobody, the server over our own
// store, or anything else (another program, or a server over another store).
enum class LocalServerOwner { None, Ours, Foreign };
// The port test, the probe, and /health's store_id compared with `store_id`.
LocalServerOwner local_server_owner(const std::string& host, int port, const std::string& store_id);

// The probe: the port accepts a connection within 0.5 s and /openapi.json,
// read within 1.5 s, lists every required path.
bool probe_local_server(const std::string& host, int port);
// The simpler test of start-up and the sign-in dialog: the port accepts a connection.
bool local_server_port_open(const std::string& host, int port);

// The environment variable naming the moravel-server program to run.
inline constexpr const char* LOCAL_SERVER_PROGRAM_ENV = "MORAVEL_SERVER_BIN";
// The server program of local mode: MORAVEL_SERVER_BIN when set, else the
// moravel-server beside the client's own program in `client_dir`; empty when
// neither names a program file.
std::filesystem::path find_local_server_program(const std::filesystem::path& client_dir);

// Owned by a shared_ptr (the delayed status check and the lane's jobs hold
// it); its background checks run in order on the lane of the application's
// runner that use_lane() gives, and not at all while it has none.
class LocalServerControl : public std::enable_shared_from_this<LocalServerControl> {
public:
    explicit LocalServerControl(LocalServerConfig config);

    // The port answers with the server over our own store.
    bool is_local_server_running() const;
    LocalServerOwner owner() const;
    const LocalServerConfig& config() const { return config_; }
    // Ends the local server this client started, if it still runs.
    void stop_existing_local_server();
    void stop_stale_local_server_processes();
    // True when the server answers or was started (it may not answer yet).
    bool ensure_local_server_running();
    void ensure_local_server_for_mode();
    void ensure_local_server_for_mode_async();
    // The lane of the background checks; none (the application gone) stops them.
    void use_lane(TaskLane lane);
    // Stops waiting early when the process this control started has ended.
    bool wait_for_local_server_ready(double timeout_seconds = 8.0) const;
    bool restart_local_server(const std::string& reason = "");
    void refresh_local_server_status();
    // At shutdown: ends the process this client started, with its children.
    void stop_started_local_server();

    std::optional<int> started_pid() const;
    bool started_local_server() const;
    // The last start found nothing to run or could not run it, or the process
    // it started has ended: waiting for the server is pointless.
    bool start_failed() const;

private:
    void status(const char* key, const std::string& suffix = "") const;
    bool ensure_locked();

    LocalServerConfig config_;
    mutable std::mutex mutex_;  // serialises ensures, so two threads never start two servers
    std::optional<int> started_pid_;
    std::chrono::steady_clock::time_point started_at_{};
    bool started_ = false;
    bool start_failed_ = false;
    mutable std::mutex lane_mutex_;
    TaskLane lane_;
    // On the lane with this control held; false when there is no lane or owner.
    bool post_check(std::function<void(LocalServerControl&)> check);
};

}  // namespace moravel::data
