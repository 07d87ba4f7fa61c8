#pragma once
// The application object: one per signed-in user. It builds the session in a
// fixed order (settings, permissions, theme, the main window), owns the main
// window and the local server control, schedules work onto the user-interface
// thread, keeps the session alive and runs the orderly close.
#include "core/permission_checks.h"
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/local_server.h"
#include "gui/shell/module_registry.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QTimer;
class QWidget;

namespace moravel::gui {
class DesktopThemeService;
class StartupSplash;
}  // namespace moravel::gui

namespace moravel {

class MainWindow;

// A callback id of schedule_root_after.
using AfterId = std::uint64_t;

// What the sign-in loop hands to a new application object.
struct AppStart {
    Record current_user;                       // the signed-in user with its session token
    std::function<void(int)> progress;         // receives the construction marks 8..100
    QPointer<gui::StartupSplash> splash;       // becomes the loading window
    bool refresh_server_data_on_startup = false;
    // The one local server control of this client; the close stops what it started.
    std::shared_ptr<data::LocalServerControl> local_server;
    // The feature modules, in their attaching order.
    std::vector<gui::ShellModuleFactory> modules = gui::shell_module_factories();
};

class MoravelApp : public QObject {
    Q_OBJECT
public:
    static constexpr int HEARTBEAT_INTERVAL_MS = 180000;
    static constexpr int GRAB_WATCHDOG_INTERVAL_MS = 1500;

    explicit MoravelApp(AppStart start, QObject* parent = nullptr);
    ~MoravelApp() override;

    // ---- texts, user, permissions, data
    QString t(std::string_view key, const TextValues& values = {}) const;
    TextCatalog& texts() { return texts_; }
    const Record& current_user() const { return current_user_; }
    const std::string& current_user_role() const { return current_user_role_; }
    const PermissionChecks& permissions() const { return permissions_; }
    const PermissionSettings& permission_settings() const { return permission_settings_; }
    data::DataContext& data() { return *data_; }
    gui::DesktopThemeService& theme() { return *theme_; }
    MainWindow* main_window() const { return window_.data(); }
    gui::ModuleRegistry& modules() { return modules_; }
    // Shows a permitted module's page; any other key changes nothing.
    void switch_module(const std::string& key);
    Json& ui_state() { return ui_state_; }
    bool refresh_server_data_on_startup() const { return refresh_server_data_on_startup_; }

    // ---- scheduling
    // Runs `fn` on the user-interface thread after `ms`; callable from any
    // thread. Dropped (nothing returned, or never run) once the main window is
    // gone or the close has begun. One QTimer per call, owned by the main window.
    std::optional<AfterId> schedule_root_after(int ms, std::function<void()> fn);
    // Cancels a pending callback; an id that already ran is skipped.
    void cancel_after(AfterId id);
    std::size_t pending_after_count() const;

    // ---- dialogs
    // Sizes a dialog to its content (at least the minimum) and places it
    // centred, a third from the top of the screen.
    void center_dialog(QWidget* dialog, int min_width = 0, int min_height = 0, int padding = 20);
    // A small window that closes itself after max(500, timeout_ms); returns at once.
    void show_auto_close_info(const QString& title, const QString& message, int timeout_ms = 3000,
                              QWidget* parent = nullptr);

    // ---- status, session and close
    void set_status(const QString& text);
    std::string current_session_token() const;
    bool logout_requested() const { return logout_requested_; }
    void set_logout_requested(bool value) { logout_requested_ = value; }
    bool app_closing() const { return app_closing_; }
    // The header's Log out: back to the sign-in dialog.
    void request_logout();
    // The orderly close: ends the session, saves, cancels timers, stops the
    // local server this client started and destroys the window in every case.
    void on_app_close();
    // Steps of the close that other parts add (UI state save, cache write...);
    // each runs inside the close, in order, a failure skipping the rest.
    std::vector<std::function<void()>> close_steps;

    // ---- session heartbeat (public for tests)
    void schedule_user_session_heartbeat();
    void send_user_session_heartbeat();
    void finish_user_session_heartbeat(bool ok, bool taken_over, const std::string& error);
    // The server's 409 saying this session was ended or taken over.
    static bool is_session_takeover_error(const std::exception& failure);
    std::optional<AfterId> heartbeat_after_id() const { return heartbeat_after_id_; }

    // ---- loading window and grab watchdog
    void report_startup_progress(int mark);
    void hide_main_ui_loading_overlay();
    void finalize_main_ui_loading_overlay_when_ready();
    void release_stale_grab();

    // Heartbeat interval; tests shorten it.
    int heartbeat_interval_ms = HEARTBEAT_INTERVAL_MS;

    // ---- post-start tasks (once, when the loading window closes)
    static constexpr int LATENCY_MONITORS_START_DELAY_MS = 2500;
    void schedule_post_startup_background_tasks();

    // ---- header latency read-outs
    static constexpr int APP_LATENCY_INTERVAL_MS = 1000;
    static constexpr int SERVER_LATENCY_FIRST_DELAY_MS = 1800;
    static constexpr int SERVER_LATENCY_INTERVAL_MS = 15000;
    // "offline", "--" without a value, else the whole milliseconds (never below 0) and " ms".
    static QString format_latency_value(std::optional<double> latency_ms, bool offline = false);
    void schedule_latency_monitors();
    // Shows how late this tick ran and arms the next one.
    void measure_app_latency_tick();
    // Replaces a probe already scheduled; a negative delay means the periodic interval.
    void schedule_server_latency_probe(int delay_ms = -1);
    // One health check on a worker; the next probe follows its result when `schedule_next`.
    void measure_server_latency_async(bool schedule_next = true);
    const QString& header_app_latency() const { return header_app_latency_; }
    const QString& header_server_latency() const { return header_server_latency_; }
    std::optional<AfterId> server_latency_after_id() const { return server_latency_after_id_; }
    // Monitor intervals; tests shorten them.
    int app_latency_interval_ms = APP_LATENCY_INTERVAL_MS;
    int server_latency_first_delay_ms = SERVER_LATENCY_FIRST_DELAY_MS;
    int server_latency_interval_ms = SERVER_LATENCY_INTERVAL_MS;

    // ---- notifications and the update button
    // Accounts waiting for approval that the signed-in user may approve,
    // read on a worker; `apply` runs on the UI thread while the app lives.
    void load_pending_notifications(std::function<void(const std::vector<Record>&)> apply);
    void refresh_notifications();
    void open_notifications_dialog();
    void show_notifications_dialog(const std::vector<Record>& rows);
    void set_update_app_button_state(const Record& manifest_result);
    const Record& update_app_manifest_result() const { return update_app_manifest_result_; }

signals:
    void status_changed(const QString& text);
    // Each Server read-out as it is shown.
    void server_latency_shown(const QString& text);

private:
    // Construction steps, in order.
    void construct();
    void prepare_window();
    void load_settings_and_permissions();
    void build_style();
    void build_window();
    void finish_construction();

    void release_current_user_session();
    void wait_for_responsive_ui(int check, int on_time, qint64 due_ms);
    void schedule_stale_grab_watchdog();

    // Shared with callbacks posted from workers, which may outlive this object.
    struct AfterState {
        std::mutex mutex;
        std::set<AfterId> pending;
        std::atomic<AfterId> next{1};
        std::atomic<bool> alive{true};
    };
    std::shared_ptr<AfterState> after_;
    std::map<AfterId, QPointer<QTimer>> after_timers_;  // UI thread only
    // From a worker: runs `fn` on the user-interface thread through
    // schedule_root_after, only while the application object lives.
    static void hand_back(const std::shared_ptr<AfterState>& state, MoravelApp* app, std::function<void()> fn);

    Record current_user_;
    std::string current_user_role_ = "user";
    std::function<void(int)> progress_;
    QPointer<gui::StartupSplash> splash_;
    bool refresh_server_data_on_startup_ = false;
    bool logout_requested_ = false;
    bool app_closing_ = false;
    bool startup_preload_running_ = true;

    Json ui_state_ = Json::object();
    TextCatalog texts_;
    Record server_settings_;
    PermissionSettings permission_settings_ = Json::object();
    PermissionChecks permissions_;
    std::shared_ptr<data::LocalServerControl> local_server_;
    std::unique_ptr<data::DataContext> data_;
    std::unique_ptr<gui::DesktopThemeService> theme_;
    std::vector<gui::ShellModuleFactory> module_factories_;
    gui::ModuleRegistry modules_;
    QPointer<MainWindow> window_;
    QString status_text_;

    std::optional<AfterId> heartbeat_after_id_;
    std::optional<AfterId> loading_finalize_after_id_;
    std::optional<AfterId> grab_watchdog_after_id_;

    void show_server_latency(const QString& text, bool schedule_next);
    void stop_latency_monitors();
    bool post_startup_background_tasks_scheduled_ = false;
    QPointer<QTimer> app_latency_timer_;
    qint64 app_latency_expected_at_ = 0;  // steady-clock ms; 0 before the first due time
    std::optional<AfterId> server_latency_after_id_;
    QString header_app_latency_ = QStringLiteral("--");
    QString header_server_latency_ = QStringLiteral("--");
    Record update_app_manifest_result_ = Record::object();
};

}  // namespace moravel
