#pragma once
// The application object: one per signed-in user. It builds the session in a
// fixed order (settings, permissions, theme, the main window), owns the main
// window and the local server control, schedules work onto the user-interface
// thread, keeps the session alive and runs the orderly close.
#include "core/permission_checks.h"
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/app_update.h"
#include "data/context.h"
#include "data/local_server.h"
#include "gui/shell/module_registry.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/widget_host.h"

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
#include <utility>
#include <vector>

class QTimer;
class QWidget;

namespace moravel::gui {
class DesktopThemeService;
class StartupSplash;
}  // namespace moravel::gui

namespace moravel::data {
class ImageSync;
class MainUiCache;
class RecordStores;
}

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
    // The feature modules, in their attaching order (the program's list; none: the shell alone).
    std::vector<gui::ShellModuleFactory> modules;
    // The descriptors of sidebar keys without a module (their placeholder pages).
    std::vector<gui::ModuleDescriptor> placeholders;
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
    // The attached module of class T (`app.module<TechPackModule>()`), or none.
    template <class T>
    T* module() const {
        return modules_.get<T>();
    }
    // What the shared widgets of every module and window use: main window, texts, account.
    gui::WidgetHost& widget_host() { return widget_host_; }
    // The session's entity store of type T (`app.records<data::BomItemStore>()`),
    // shared by every module, page and window; made on first use.
    template <class T>
    T& records();
    data::RecordStores& record_stores() { return *record_stores_; }
    // Every slow step of the session runs here; the close drains it.
    gui::BackgroundRunner& runner() { return *runner_; }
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
    // Each page has its own status text: a text set while a module's load
    // starts or applies is that module's, any other the shown page's. The bar
    // shows the shown page's text.
    void set_status(const QString& text);
    // Shows the page's last text in the bar: else its own status line, else "Ready.".
    void show_module_status(const std::string& key);
    // While it lives, set_status texts belong to the module `key`.
    class StatusOwner {
    public:
        StatusOwner(MoravelApp& app, std::string key) : app_(app), previous_(std::exchange(app.status_owner_, std::move(key))) {}
        ~StatusOwner() { app_.status_owner_ = std::move(previous_); }
        StatusOwner(const StatusOwner&) = delete;
        StatusOwner& operator=(const StatusOwner&) = delete;

    private:
        MoravelApp& app_;
        std::string previous_;
    };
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

    // ---- module data loading (user-interface thread only)
    // A completion callback runs once, when the load was applied, failed or
    // timed out; a request with nothing to do schedules it with delay 0.
    using LoadCallback = std::function<void()>;
    // Loads a module's data once per session; `force` reads the data source
    // again. A key without a loader (a page without data) completes at once.
    void ensure_module_data_loaded(const std::string& key, bool force = false, LoadCallback on_complete = {});
    // The same with the module's own request options and the silent flag.
    void load_module_data(const std::string& key, const gui::LoadRequest& request, LoadCallback on_complete = {});
    // The generic worker load for a module's extra loads (a search refresh...):
    // `loader` runs on a worker and must use only what it holds by value;
    // `applier` gets the payload on this thread. True when a new load started.
    bool start_module_data_refresh_async(const std::string& key, const QString& status_text,
                                         std::function<Record()> loader, std::function<void(const Record&)> applier,
                                         bool silent = false, bool force = false, LoadCallback on_complete = {},
                                         std::optional<int> timeout_ms = gui::MODULE_LOAD_TIMEOUT_MS);
    void handle_module_data_refresh_timeout(const std::string& key, std::uint64_t expected_token);
    void finish_module_data_refresh_async(const Record& payload, const std::function<void(const Record&)>& applier);
    bool module_data_loaded(const std::string& key) const { return module_data_loaded_.count(key) > 0; }
    bool module_data_loading(const std::string& key) const { return module_data_loading_.count(key) > 0; }
    bool module_data_failed(const std::string& key) const { return module_data_failed_.count(key) > 0; }
    bool any_module_load_running() const { return !module_data_loading_.empty(); }
    std::uint64_t module_load_token(const std::string& key) const;
    // Typed results of module reads, taken by their appliers.
    gui::LoadResults& load_results() { return *load_results_; }
    // The signed-in account's main-UI cache.
    data::MainUiCache& main_ui_cache() { return *main_ui_cache_; }
    // Called by every module list redraw while the preload runs: how many rows
    // get a thumbnail (none: no limit), and how many did.
    std::optional<int> get_startup_thumbnail_render_limit(const std::string& key) const;
    void note_startup_thumbnail_render_state(const std::string& key, int total_rows, int rendered_rows);
    void refresh_module_thumbnails_if_limited(const std::string& key);
    // Whether the module's descriptor asks for the start-up thumbnail limit.
    bool has_startup_thumbnail_limit(const std::string& key) const;
    // Fills a blank module list at once from memory or the cache.
    void hydrate_cached_module_view_if_blank(const std::string& key);
    // Runs `fn` at the event loop's next idle moment (see schedule_root_after).
    std::optional<AfterId> schedule_root_after_idle(std::function<void()> fn);

    // ---- start-up preload
    static constexpr int STARTUP_THUMBNAIL_LIMIT = 10;
    void preload_initial_module_data();
    void finish_initial_module_preload_if_stale();
    void start_background_module_preload();
    void run_background_module_preload_step();
    // The permitted preloadable modules: the current one first, then sidebar order.
    std::vector<std::string> startup_preload_module_keys() const;
    bool startup_preload_is_complete() const;
    bool finish_startup_preload_if_complete();
    bool startup_preload_running() const { return startup_preload_running_; }
    // Preload intervals; tests shorten them.
    int preload_initial_delay_ms = 80;
    int preload_background_delay_ms = 120;
    int preload_step_delay_ms = 220;
    int preload_busy_delay_ms = 1500;
    int preload_stale_check_ms = 6000;
    int cache_autosave_interval_ms = 300000;

    // ---- loading window and grab watchdog
    void report_startup_progress(int mark);
    // The preload's percentage (48..98, 100 when every module is handled) and message.
    std::pair<int, QString> get_startup_preload_progress() const;
    void update_main_ui_loading_overlay_progress(std::optional<int> percentage = std::nullopt,
                                                 std::optional<QString> message = std::nullopt);
    void show_main_ui_loading_overlay();
    gui::StartupSplash* loading_window() const;
    void hide_main_ui_loading_overlay();
    void finalize_main_ui_loading_overlay_when_ready();
    void run_startup_update_manifest_check_before_ready();
    void release_stale_grab();

    // ---- manual refresh (Refresh button and F5)
    void refresh_current_module();
    bool manual_refresh_in_progress() const { return manual_refresh_in_progress_; }

    // ---- cache autosave
    void schedule_main_ui_session_cache_autosave();
    // Writes every module's cache snapshot unless a load runs; false when skipped.
    bool run_main_ui_session_cache_autosave_turn(bool closing);

    // Heartbeat interval; tests shorten it.
    int heartbeat_interval_ms = HEARTBEAT_INTERVAL_MS;

    // ---- post-start tasks (once, when the loading window closes)
    static constexpr int LOCAL_SERVER_CHECK_DELAY_MS = 1500;
    static constexpr int LATENCY_MONITORS_START_DELAY_MS = 2500;
    static constexpr int IMAGE_SYNC_FIRST_TICK_DELAY_MS = 60000;
    void schedule_post_startup_background_tasks();
    // The background image sync, made at its first use.
    data::ImageSync& image_sync();
    // The lists the image sync walks, set by the modules that own them.
    std::function<std::vector<Record>()> image_sync_tech_pack_library;
    std::function<std::vector<Record>()> image_sync_sample_rows;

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
    // The key the start-up update check accepts manifests from; tests put their own.
    std::string update_public_key = domain::APP_UPDATE_PUBLIC_KEY_PEM;
    // The header's Update App: tells the user when no update is known.
    void start_app_update();
    const Record& update_app_manifest_result() const { return update_app_manifest_result_; }

signals:
    void status_changed(const QString& text);
    // The start-up preload has ended (every preloaded module loaded or failed).
    void startup_preload_finished();
    // The loading window has closed.
    void loading_window_closed();
    // Each Server read-out as it is shown.
    void server_latency_shown(const QString& text);
    // A module's loaded data was applied (other modules' lists that show some of it follow).
    void module_data_applied(const QString& key);

private:
    // Construction steps, in order.
    void construct();
    void prepare_window();
    void load_settings_and_permissions();
    void build_style();
    void build_window();
    void finish_construction();

    void release_current_user_session();
    void initial_preload_step();
    void initial_preload_finish();
    void finish_manual_refresh(const Json& selection, bool filtered);
    struct LoadPlan;
    bool start_module_load(const std::string& key, const std::shared_ptr<LoadPlan>& plan, LoadCallback on_complete);
    void load_module_on_ui_thread(const std::string& key, gui::ShellModule& module, const gui::LoaderTraits& traits,
                                  const gui::LoadRequest& request, LoadCallback on_complete);
    void run_waiting_callbacks(std::vector<LoadCallback> callbacks);
    // Runs `apply`; marks the module loaded, or failed with the failure in the status bar.
    void apply_and_mark(const std::string& key, const std::function<void()>& apply);
    void schedule_callback(LoadCallback on_complete);
    static bool is_main_ui_cacheable_module_key(const std::string& key);
    std::optional<Record> read_unforced(const std::string& key, gui::UnforcedRead what) const;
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

    Record current_user_;
    std::string current_user_role_ = "user";
    std::function<void(int)> progress_;
    QPointer<gui::StartupSplash> splash_;
    bool refresh_server_data_on_startup_ = false;
    bool logout_requested_ = false;
    bool app_closing_ = false;
    bool startup_preload_running_ = true;
    bool startup_update_manifest_check_started_ = false;
    bool manual_refresh_in_progress_ = false;

    std::set<std::string> module_data_loaded_;
    std::set<std::string> module_data_loading_;
    std::set<std::string> module_data_failed_;
    std::map<std::string, std::uint64_t> module_load_tokens_;
    std::map<std::string, std::vector<LoadCallback>> module_load_callbacks_;
    std::map<std::string, qint64> module_load_started_at_;
    std::set<std::string> startup_limited_thumbnail_modules_;
    std::optional<AfterId> startup_preload_after_id_;
    std::optional<AfterId> cache_autosave_after_id_;
    // The current module's unforced read made for its first hydration, kept
    // for its initial load so the start reads that entry once.
    std::map<std::string, std::optional<Record>> startup_unforced_reads_;
    std::shared_ptr<data::MainUiCache> main_ui_cache_;
    std::shared_ptr<gui::LoadResults> load_results_ = std::make_shared<gui::LoadResults>();
    std::unique_ptr<data::ImageSync> image_sync_;

    Json ui_state_ = Json::object();
    TextCatalog texts_;
    Record server_settings_;
    PermissionSettings permission_settings_ = Json::object();
    PermissionChecks permissions_;
    std::shared_ptr<data::LocalServerControl> local_server_;
    // Shared with the workers of module loads and with the cache, which may outlive this object.
    std::shared_ptr<data::DataContext> data_;
    std::unique_ptr<data::RecordStores> record_stores_;
    std::unique_ptr<gui::DesktopThemeService> theme_;
    std::vector<gui::ShellModuleFactory> module_factories_;
    std::vector<gui::ModuleDescriptor> placeholder_descriptors_;
    gui::ModuleRegistry modules_;
    QPointer<MainWindow> window_;
    gui::WidgetHost widget_host_;
    QString status_text_;
    std::string status_owner_;
    std::map<std::string, QString> module_status_;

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
    // Last: it drains before the rest of the object goes.
    std::unique_ptr<gui::BackgroundRunner> runner_ = std::make_unique<gui::BackgroundRunner>();
};

}  // namespace moravel

#include "data/record_stores.h"

template <class T>
T& moravel::MoravelApp::records() {
    return record_stores_->get<T>();
}
