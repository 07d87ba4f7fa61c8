#pragma once
// The application object: one per signed-in user. It builds the session in a
// fixed order (settings, permissions, theme, the main window), owns the main
// window, the loading window and the local server control, schedules work onto
// the user-interface thread and runs the orderly close. The rest is the
// session's services' (gui/shell/*_service.h): module loads and the preload,
// notifications, app updates, heartbeat, latency probes, cache autosave and
// the image sync.
#include "core/permission_checks.h"
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/local_server.h"
#include "gui/shell/app_after.h"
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
class AppUpdateService;
class CacheAutosaveService;
class DesktopThemeService;
class ImageSyncService;
class LatencyProbeService;
class ModuleLoadService;
class NotificationService;
class SessionHeartbeatService;
class SessionReadAhead;
class StartupPreloadService;
class StartupSplash;
}  // namespace moravel::gui

namespace moravel::data {
class MainUiCache;
class RecordStores;
}

namespace moravel {

class MainWindow;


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
    // What was read for the session while the sign-in request was in flight (none: read here).
    std::shared_ptr<gui::SessionReadAhead> read_ahead;
};

class MoravelApp : public QObject {
    Q_OBJECT
public:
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
    // Sizes a dialog to its content (at least the minimum, at most the
    // screen's free area) and places it over its parent, inside the screen;
    // content taller than the screen scrolls above the dialog's button row.
    void center_dialog(QWidget* dialog, int min_width = 0, int min_height = 0, int padding = 20);
    // A small window that closes itself after max(500, timeout_ms); returns at once.
    void show_auto_close_info(const QString& title, const QString& message, int timeout_ms = 3000,
                              QWidget* parent = nullptr);

    // ---- status, session and close
    // Each page has its own status text: a text set while a module's load
    // starts or applies is that module's, any other the shown page's. The bar
    // shows the shown page's text.
    void set_status(const QString& text);
    const QString& status_text() const { return status_text_; }
    // Shows the page's last text in the bar: else its own status line, else "Ready.".
    void show_module_status(const std::string& key);
    // The page's last status text (empty when none was set for it).
    QString module_status(const std::string& key) const {
        auto found = module_status_.find(key);
        return found == module_status_.end() ? QString() : found->second;
    }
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

    // ---- the session's services
    gui::ModuleLoadService& loads() { return *loads_; }
    gui::StartupPreloadService& preload() { return *preload_; }
    gui::NotificationService& notifications() { return *notifications_; }
    gui::AppUpdateService& updates() { return *updates_; }
    gui::SessionHeartbeatService& heartbeat() { return *heartbeat_; }
    gui::LatencyProbeService& latency() { return *latency_; }
    gui::CacheAutosaveService& cache_autosave() { return *cache_autosave_; }
    gui::ImageSyncService& image_sync() { return *image_sync_; }

    // Typed results of module reads, taken by their appliers.
    gui::LoadResults& load_results() { return *load_results_; }
    const std::shared_ptr<gui::LoadResults>& shared_load_results() const { return load_results_; }
    // The signed-in account's main-UI cache.
    data::MainUiCache& main_ui_cache() { return *main_ui_cache_; }
    const std::shared_ptr<data::MainUiCache>& shared_main_ui_cache() const { return main_ui_cache_; }

    // ---- what modules call, kept here for their many call sites (see the services)
    using LoadCallback = std::function<void()>;
    void ensure_module_data_loaded(const std::string& key, bool force = false, LoadCallback on_complete = {});
    void load_module_data(const std::string& key, const gui::LoadRequest& request, LoadCallback on_complete = {});
    bool module_data_loaded(const std::string& key) const;
    bool module_data_loading(const std::string& key) const;
    bool module_data_failed(const std::string& key) const;
    bool startup_preload_running() const;
    std::optional<int> get_startup_thumbnail_render_limit(const std::string& key) const;
    void note_startup_thumbnail_render_state(const std::string& key, int total_rows, int rendered_rows);
    void refresh_notifications();
    void set_update_app_button_state(const Record& manifest_result);
    // The main window's header and page switch.
    void refresh_current_module();
    void open_notifications_dialog();
    const Record& update_app_manifest_result() const;
    void hydrate_cached_module_view_if_blank(const std::string& key);
    void refresh_module_thumbnails_if_limited(const std::string& key);

    // ---- loading window and grab watchdog
    void report_startup_progress(int mark);
    void update_main_ui_loading_overlay_progress(std::optional<int> percentage = std::nullopt,
                                                 std::optional<QString> message = std::nullopt);
    void show_main_ui_loading_overlay();
    gui::StartupSplash* loading_window() const;
    void hide_main_ui_loading_overlay();
    void finalize_main_ui_loading_overlay_when_ready();
    void release_stale_grab();

    // ---- post-start tasks (once, when the loading window closes)
    static constexpr int LOCAL_SERVER_CHECK_DELAY_MS = 1500;
    static constexpr int LATENCY_MONITORS_START_DELAY_MS = 2500;
    void schedule_post_startup_background_tasks();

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
    std::shared_ptr<data::MainUiCache> main_ui_cache_;
    std::shared_ptr<gui::LoadResults> load_results_ = std::make_shared<gui::LoadResults>();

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
    std::shared_ptr<gui::SessionReadAhead> read_ahead_;  // until the construction takes it
    gui::ModuleRegistry modules_;
    QPointer<MainWindow> window_;
    gui::WidgetHost widget_host_;
    QString status_text_;
    std::string status_owner_;
    std::map<std::string, QString> module_status_;

    std::optional<AfterId> loading_finalize_after_id_;
    std::optional<AfterId> grab_watchdog_after_id_;
    bool post_startup_background_tasks_scheduled_ = false;

    // The session's services; they reach the app through its public calls.
    std::unique_ptr<gui::ModuleLoadService> loads_;
    std::unique_ptr<gui::StartupPreloadService> preload_;
    std::unique_ptr<gui::NotificationService> notifications_;
    std::unique_ptr<gui::AppUpdateService> updates_;
    std::unique_ptr<gui::SessionHeartbeatService> heartbeat_;
    std::unique_ptr<gui::LatencyProbeService> latency_;
    std::unique_ptr<gui::CacheAutosaveService> cache_autosave_;
    std::unique_ptr<gui::ImageSyncService> image_sync_;
    // Last: it drains before the rest of the object goes.
    std::unique_ptr<gui::BackgroundRunner> runner_ = std::make_unique<gui::BackgroundRunner>();
};

}  // namespace moravel

#include "data/record_stores.h"

template <class T>
T& moravel::MoravelApp::records() {
    return record_stores_->get<T>();
}
