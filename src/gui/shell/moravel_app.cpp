/*
 * Runs one signed-in session of the desktop program, from the hidden window to the sign-out. The
 * constructor sets up the services and then construct() builds store, texts, settings, style and
 * modules in an order where each step uses the earlier ones, reporting progress on the way.
 * Delayed work goes through schedule_root_after(), whose shared state lets callbacks be cancelled
 * and turns them into no-ops once the application is gone. The loading window stays until the
 * event loop answers on time, and hiding it starts the background services. on_app_close() undoes
 * it all: timers first, then running jobs, the session and the local server.
 */
#include "gui/shell/moravel_app.h"

#include "core/identity.h"
#include "core/paths.h"
#include "core/text.h"
#include "data/gateways.h"
#include "data/main_ui_cache.h"
#include "gui/shell/app_update_service.h"
#include "gui/shell/cache_autosave_service.h"
#include "gui/shell/image_sync_service.h"
#include "gui/shell/latency_probe_service.h"
#include "gui/shell/main_window.h"
#include "gui/shell/module_load_service.h"
#include "gui/shell/notification_service.h"
#include "gui/shell/session_heartbeat_service.h"
#include "gui/shell/session_read_ahead.h"
#include "gui/shell/startup_preload_service.h"
#include "gui/shell/splash.h"
#include "gui/shell/startup.h"
#include "gui/theme.h"
#include "gui/widgets/window_fit.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "net/server_settings.h"
#include "readers/po_parser.h"
#include "store/init_db.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <thread>

namespace moravel {

namespace {

// A steady clock, since wait_for_responsive_ui() measures lateness with it and a change of the
// system time must not count as a delay.
qint64 monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The services receive *this while the window, the texts and the data context do not exist yet;
// those come in construct().
MoravelApp::MoravelApp(AppStart start, QObject* parent) : QObject(parent), after_(std::make_shared<AfterState>()) {
    // 1. Arguments and the user.
    current_user_ = start.current_user.is_object() ? start.current_user : Record::object();
    current_user_role_ = normalize_role(record_text(current_user_, "role"));
    progress_ = std::move(start.progress);
    splash_ = start.splash;
    refresh_server_data_on_startup_ = start.refresh_server_data_on_startup;
    local_server_ = std::move(start.local_server);
    // The control is shared with the caller and outlives this object, so the destructor takes the
    // lane away again.
    if (local_server_) local_server_->use_lane(runner_->lane(LOCAL_SERVER_LANE));
    module_factories_ = std::move(start.modules);
    placeholder_descriptors_ = std::move(start.placeholders);
    read_ahead_ = std::move(start.read_ahead);
    widget_host_.translate = [this](std::string_view key) { return t(key); };
    widget_host_.user_email = record_text(current_user_, "email");
    widget_host_.runner = runner_.get();
    loads_ = std::make_unique<gui::ModuleLoadService>(*this);
    preload_ = std::make_unique<gui::StartupPreloadService>(*this);
    notifications_ = std::make_unique<gui::NotificationService>(*this);
    updates_ = std::make_unique<gui::AppUpdateService>(*this);
    heartbeat_ = std::make_unique<gui::SessionHeartbeatService>(*this);
    latency_ = std::make_unique<gui::LatencyProbeService>(*this);
    cache_autosave_ = std::make_unique<gui::CacheAutosaveService>(*this);
    image_sync_ = std::make_unique<gui::ImageSyncService>(*this);
    gui::append_startup_debug_log("app init start");
    // C++ does not run the destructor of an object whose constructor throws, so the handler stops
    // the callbacks, drains the runner and deletes the window itself before passing the failure
    // on.
    try {
        construct();
    } catch (...) {
        // No object, no window: the sign-in loop shows the failure and asks again.
        after_->alive = false;
        runner_->drain();
        if (window_) delete window_.data();
        throw;
    }
}

// The order matters: the store must exist before the theme service opens its path, the texts
// before the first t(), the permissions and style before the modules and pages are built, and the
// modules before the preload starts.
void MoravelApp::construct() {
    // 2-3. The window, hidden, with its size.
    prepare_window();
    report_startup_progress(8);

    // 5-6. The local store and the texts.
    const RuntimePaths& paths = runtime_paths();
    store::InitDbOptions init;
    init.extract_document_code = [](const std::string& pdf) { return readers::extract_simple_domestic_pt(pdf); };
    store::init_db(paths.db_path, init);
    // The stored theme is read on a worker while the settings load.
    theme_ = std::make_unique<gui::DesktopThemeService>(paths.db_path);
    theme_->begin_loading(runner_->tasks());
    // Texts read ahead of time are used if there are any; otherwise they are loaded here, on this
    // thread.
    std::optional<gui::SessionReadAhead::Texts> read = read_ahead_ ? read_ahead_->take_texts() : std::nullopt;
    texts_ = read ? TextCatalog(std::move(read->first), std::move(read->second))
                  : TextCatalog(load_language_texts(), load_startup_language_code());
    status_text_ = t("ready");

    // 8. Settings and permissions.
    load_settings_and_permissions();
    report_startup_progress(30);

    // 15. Widget styles.
    build_style();
    report_startup_progress(48);

    // 17-21. The window's layout and texts.
    build_window();
    report_startup_progress(66);
    window_->update_translations();
    report_startup_progress(78);
    gui::append_startup_debug_log("preload_initial_module_data start");
    preload_->start();
    gui::append_startup_debug_log("preload_initial_module_data finish");
    report_startup_progress(88);

    // 24. Close handler and timers.
    finish_construction();
    // status_text_ has held the "ready" text since the texts were loaded, but only now is there a
    // laid-out window to show it and a current page to file it under.
    set_status(status_text_);
    report_startup_progress(100);
}

MoravelApp::~MoravelApp() {
    // Cleared before the drain, so that a timer or a queued request which comes up from here on
    // finds the flag down and leaves this object alone.
    after_->alive = false;
    runner_->drain();
    // The control outlives this app and its runner.
    if (local_server_) local_server_->use_lane({});
    if (window_) delete window_.data();
}

void MoravelApp::prepare_window() {
    window_ = new MainWindow(*this);
    widget_host_.main_window = window_.data();
    // Closing must not delete the window: this class does that itself, in the destructor, after a
    // failed construction or through deleteLater() on close.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->resize(1520, 900);
    window_->setMinimumSize(1240, 760);
    window_->apply_prebuild_ui_state();
    // A smaller screen, or a geometry remembered on a larger one: the window
    // comes down to the screen's free area with its frame, header and buttons on it.
    gui::keep_window_inside(window_);
    window_->hide();
}

// Fills data_, the record stores, the cache and the permissions, in that order, as each needs the
// one before. Only a ServerFailure is absorbed; another exception ends the construction.
void MoravelApp::load_settings_and_permissions() {
    const RuntimePaths& paths = runtime_paths();
    server_settings_ = net::load_server_settings(paths.server_settings_path);
    data_ = std::make_shared<data::DataContext>(paths.db_path, server_settings_, local_server_);
    record_stores_ = std::make_unique<data::RecordStores>(data::StoreRuntime{
        [runner = runner_.get()](data::RecordStore::Job job) {
            // The job captures the bare runner pointer, so the runner has to outlive the stores
            // that hold this function.
            runner->run(std::move(job), gui::BackgroundRunner::AtClose::BreakOff);
        },
        runner_->poster(this), data_, &runner_->tasks()});
    // The cache reads the running settings for its source signature, from workers too:
    // it keeps the context alive as long as it lives itself.
    std::shared_ptr<data::DataContext> ctx = data_;
    main_ui_cache_ = std::shared_ptr<data::MainUiCache>(
        new data::MainUiCache(*ctx, paths.data_dir, record_trimmed(current_user_, "email"),
                              runner_->lane(CACHE_WRITES_LANE)),
        [ctx](data::MainUiCache* cache) { delete cache; });
    main_ui_cache_->set_refresh_server_data_on_startup(refresh_server_data_on_startup_);
    main_ui_cache_->init_main_ui_local_cache_db();
    if (read_ahead_) read_ahead_->hand_entry_to(*main_ui_cache_);
    // The texts were taken in construct() and the entry has just been handed over, so nothing is
    // left to fetch from it.
    read_ahead_.reset();
    // A request in online mode: the loading window keeps painting meanwhile.
    try {
        permission_settings_ = runner_->run_and_wait(
            [ctx = data_->snapshot()] { return data::fetch_permission_settings_from_source(*ctx); });
    } catch (const net::ServerFailure& error) {
        // An unreachable server: the roles' own rights stand until the next start (the server
        // checks every request itself); the pages' loads tell the user it cannot be reached.
        gui::append_startup_debug_log(std::string("permissions read failed: ") + error.what());
        permission_settings_ = normalize_permission_settings();
    }
    permissions_ = PermissionChecks(permission_settings_, current_user_role_, record_trimmed(current_user_, "email"));
}

void MoravelApp::build_style() {
    // The service needs its window before the theme is applied, and the style is in place before
    // build_ui() creates the widgets.
    theme_->main_window = window_.data();
    theme_->load_desktop_theme();
    theme_->apply_desktop_theme();
    gui::append_startup_debug_log("progress 48");
}

void MoravelApp::build_window() {
    // Modules come first because build_ui() lays out the window for them.
    modules_.create(*this, module_factories_, placeholder_descriptors_);
    window_->build_ui();
    if (QPushButton* update = window_->update_app_button())
        connect(update, &QPushButton::clicked, this, [this] { updates_->start_update(); });
}

void MoravelApp::switch_module(const std::string& key) {
    if (window_) window_->switch_module(key);
}

void MoravelApp::finish_construction() {
    // Needs the built widgets, unlike the part of the UI state that prepare_window() applies.
    window_->apply_postbuild_ui_state();
    heartbeat_->schedule();
    cache_autosave_->schedule();
    schedule_stale_grab_watchdog();
}

QString MoravelApp::t(std::string_view key, const TextValues& values) const {
    return QString::fromStdString(texts_.t(key, values));
}

// Progress is only for display, so a failing callback is swallowed and cannot stop the start.
void MoravelApp::report_startup_progress(int mark) {
    gui::append_startup_debug_log("progress " + std::to_string(mark));
    if (!progress_) return;
    try {
        progress_(mark);
    } catch (...) {
    }
}

// ---------------------------------------------------------------- scheduling

std::optional<AfterId> MoravelApp::schedule_root_after(int ms, std::function<void()> fn) {
    // Callable from any thread. The id enters `pending` at once, so it can be cancelled even
    // before its timer exists; whoever removes the id from the set decides whether the callback
    // runs. Returns nothing if the application is ending or, on the user-interface thread, if
    // there is no window.
    std::shared_ptr<AfterState> state = after_;
    if (!state->alive) return std::nullopt;
    AfterId id = state->next.fetch_add(1);
    {
        std::lock_guard lock(state->mutex);
        state->pending.insert(id);
    }
    // The timer is made on the user-interface thread, whichever thread asks.
    auto arm = [this, state, id, ms, fn = std::move(fn)]() mutable {
        // The window may have gone between the request and this point. The id is dropped too, so
        // that pending_after_count() does not count a callback that can no longer run.
        if (!state->alive || !window_) {
            std::lock_guard lock(state->mutex);
            state->pending.erase(id);
            return;
        }
        auto* timer = new QTimer(window_.data());
        timer->setSingleShot(true);
        after_timers_[id] = timer;
        QObject::connect(timer, &QTimer::timeout, timer, [this, state, id, timer, fn = std::move(fn)] {
            // Deletion is deferred to the event loop, so the timer and the callback stored in its
            // connection survive until this handler returns.
            timer->deleteLater();
            {
                std::lock_guard lock(state->mutex);
                // The set is the authority, not the timer: a timer that fires after its id was
                // removed does nothing.
                if (!state->pending.erase(id)) return;  // cancelled
            }
            after_timers_.erase(id);
            if (!state->alive || !window_) return;
            // A failing callback is logged here, as an exception must not travel through Qt's
            // event loop.
            try {
                fn();
            } catch (const std::exception& error) {
                gui::append_startup_debug_log(std::string("scheduled callback failed: ") + error.what());
            }
        });
        // A negative delay counts as 0, which fires on the next pass of the event loop.
        timer->start(std::max(0, ms));
    };
    if (QThread::currentThread() == qApp->thread()) {
        if (!window_) {
            std::lock_guard lock(state->mutex);
            state->pending.erase(id);
            return std::nullopt;
        }
        arm();
    } else {
        // The request is queued to the application object, not to this one. The shared state is
        // still there if this object is gone by then, so `alive` is checked before arm() touches
        // `this`.
        QMetaObject::invokeMethod(
            qApp, [state, arm = std::move(arm)]() mutable { if (state->alive) arm(); }, Qt::QueuedConnection);
    }
    return id;
}

// Belongs on the user-interface thread, because after_timers_ is not covered by the mutex. An id
// that has already fired or is unknown does no harm.
void MoravelApp::cancel_after(AfterId id) {
    {
        std::lock_guard lock(after_->mutex);
        after_->pending.erase(id);
    }
    auto found = after_timers_.find(id);
    if (found != after_timers_.end()) {
        if (found->second) found->second->deleteLater();
        after_timers_.erase(found);
    }
}

// Counts callbacks that have been neither run nor cancelled, including those whose timer is still
// to be made.
std::size_t MoravelApp::pending_after_count() const {
    std::lock_guard lock(after_->mutex);
    return after_->pending.size();
}

// ---------------------------------------------------------------- dialogs

void MoravelApp::center_dialog(QWidget* dialog, int min_width, int min_height, int padding) {
    if (!dialog) return;
    if (window_) dialog->setWindowIcon(window_->windowIcon());
    // The layout settles first, so that the size hint fits the content. The larger value wins: a
    // hint of 300 with padding 40 gives 340, and a minimum of 360 raises that to 360.
    dialog->adjustSize();
    QSize wanted = dialog->sizeHint();
    // Inside the screen's free area, over its parent; content taller than the
    // screen scrolls and the button row stays in view.
    gui::fit_window(dialog, QSize(std::max(min_width, wanted.width() + padding),
                                  std::max(min_height, wanted.height() + padding)));
}

// Returns at once; the box is not modal and deletes itself on closing, by the button or by the
// timer, so the caller keeps no pointer to it.
void MoravelApp::show_auto_close_info(const QString& title, const QString& message, int timeout_ms, QWidget* parent) {
    QWidget* owner = parent ? parent : window_.data();
    auto* box = new QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowTitle(title);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(18, 18, 18, 18);
    auto* text = new QLabel(message, box);
    text->setWordWrap(true);
    text->setMaximumWidth(460);
    column->addWidget(text);
    column->addSpacing(16);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* ok = new QPushButton("OK", box);
    row->addWidget(ok);
    column->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, box, &QDialog::close);
    try {
        center_dialog(box, 360, 140);
    } catch (...) {
        // Without the centring the box still gets the size of its content, which the next line
        // then fixes.
        box->adjustSize();
    }
    box->setFixedSize(box->size());
    box->show();
    QPointer<QDialog> guard(box);
    // Shown for at least half a second, even with a timeout of 0. The box is the timer's context,
    // so closing it earlier drops the timer as well.
    QTimer::singleShot(std::max(500, timeout_ms), box, [guard] {
        if (guard) guard->close();
    });
}

// ---------------------------------------------------------------- status and session

void MoravelApp::set_status(const QString& text) {
    // The text is filed under status_owner_, or under the visible page if no owner is set. Before
    // there is a window the page name is empty, and so is the key.
    const std::string shown = window_ ? window_->current_module() : std::string();
    const std::string& owner = status_owner_.empty() ? shown : status_owner_;
    module_status_[owner] = text;
    // Another page's text waits for that page.
    if (owner != shown) return;
    status_text_ = text;
    if (window_) window_->set_status(text);
    emit status_changed(text);
}

// Picks the text for a page that comes into view: the last one filed by set_status(), else the
// module's own status line, else "ready". The choice is not filed, so a module's line is asked for
// anew next time.
void MoravelApp::show_module_status(const std::string& key) {
    QString text;
    if (auto it = module_status_.find(key); it != module_status_.end()) {
        text = it->second;
    } else if (gui::ShellModule* module = modules_.find(key); module && module->status_line()) {
        text = *module->status_line();
    } else {
        text = t("ready");
    }
    status_text_ = text;
    if (window_) window_->set_status(text);
    emit status_changed(text);
}

// A token at the top level of the user record wins over the one nested in "_session"; the result
// is empty if neither is there.
std::string MoravelApp::current_session_token() const {
    std::string token = record_trimmed(current_user_, "session_token");
    if (!token.empty()) return token;
    auto session = current_user_.find("_session");
    if (session != current_user_.end() && session->is_object()) return record_trimmed(*session, "session_token");
    return {};
}

void MoravelApp::release_current_user_session() {
    std::string email = record_trimmed(current_user_, "email");
    std::string token = current_session_token();
    // Without an address or a token there is no session that could be named to the server.
    if (email.empty() || token.empty()) return;
    // Off the user-interface thread, which keeps handling events meanwhile; after
    // the drain, so that no write of the session is cut off by it.
    runner_->run_and_wait([settings = data_ ? data_->server_settings() : server_settings_, email, token] {
        try {
            net::logout_user_session(settings, email, token);
        } catch (...) {}
    });
}

void MoravelApp::request_logout() {
    // Set before closing, so the steps that run during the close can already tell a sign-out from
    // a plain exit.
    logout_requested_ = true;
    on_app_close();
}

void MoravelApp::on_app_close() {
    // The close can be asked for again while its steps run; the flag makes it happen once. It also
    // keeps the overlay call below from scheduling the background tasks and the watchdog from
    // renewing itself.
    if (app_closing_) return;
    app_closing_ = true;
    try {
        hide_main_ui_loading_overlay();
        set_status(t("ready"));
        for (auto& step : close_steps) step();
        cache_autosave_->run_turn(true);
        latency_->stop();
        image_sync_->shutdown();
        // Every pending callback, then the named ones.
        std::set<AfterId> pending;
        {
            std::lock_guard lock(after_->mutex);
            // Swapped out under the lock and cancelled outside it, because cancel_after() takes
            // the same mutex. From the swap on, a timer that still fires finds its id missing and
            // does nothing.
            pending.swap(after_->pending);
        }
        for (AfterId id : pending) cancel_after(id);
        // These ids were cancelled in the loop above; forgetting them keeps later code from taking
        // them for scheduled callbacks.
        heartbeat_->forget_scheduled();
        loading_finalize_after_id_.reset();
        grab_watchdog_after_id_.reset();
        preload_->forget_scheduled();
        cache_autosave_->forget_scheduled();
    } catch (const std::exception& error) {
        gui::append_startup_debug_log(std::string("close step failed: ") + error.what());
    } catch (...) {
        gui::append_startup_debug_log("close step failed");
    }
    // Running jobs end (reads and walks at their next step); writes finish
    // while the session and the local server they use are still there.
    runner_->drain();
    // The server needs the token for the sign-out and may be the local one, so the token is
    // cleared and the local server stopped only afterwards.
    release_current_user_session();
    net::clear_session_token();
    try {
        if (local_server_) local_server_->stop_started_local_server();
    } catch (const std::exception& error) {
        gui::append_startup_debug_log(std::string("close step failed: ") + error.what());
    }
    after_->alive = false;
    // Deferred, so that a handler of the window that led here can return before the window is
    // deleted.
    if (window_) window_->deleteLater();
}

// ---------------------------------------------------------------- loading window

void MoravelApp::update_main_ui_loading_overlay_progress(std::optional<int> percentage, std::optional<QString> message) {
    if (!splash_) return;
    // Whatever the caller leaves out comes from the preload's current state. The percentage is
    // held within 0 to 100, so 130 shows as 100.
    if (!percentage || !message) {
        auto [value, text] = preload_->progress();
        if (!percentage) percentage = value;
        if (!message) message = text;
    }
    splash_->show_progress(std::clamp(*percentage, 0, 100), *message);
}

gui::StartupSplash* MoravelApp::loading_window() const { return splash_.data(); }

void MoravelApp::show_main_ui_loading_overlay() {
    // After the preload there is nothing left to wait for, and during a close the window must not
    // come back.
    if (app_closing_ || !preload_->running()) return;
    if (!splash_) {
        // The splash is gone (closed by the user): the application shows its own window.
        auto* own = new gui::StartupSplash(texts_.current_language(), window_.data());
        own->set_texts(t("main_ui_loading_title"), t("main_ui_loading_message"));
        splash_ = own;
    }
    gui::center_window(splash_.data(), gui::LOADING_POPUP_WIDTH, gui::LOADING_POPUP_HEIGHT);
    splash_->show();
    splash_->raise();
    update_main_ui_loading_overlay_progress();
}

void MoravelApp::schedule_post_startup_background_tasks() {
    // Each hiding of the loading window leads here, so the flag keeps the tasks from being
    // scheduled twice.
    if (app_closing_ || post_startup_background_tasks_scheduled_) return;
    post_startup_background_tasks_scheduled_ = true;
    schedule_root_after(LOCAL_SERVER_CHECK_DELAY_MS, [this] {
        if (local_server_) local_server_->ensure_local_server_for_mode_async();
    });
    schedule_root_after(LATENCY_MONITORS_START_DELAY_MS, [this] { latency_->start(); });
    image_sync_->schedule_first_tick();
}


// Can be called again without a loading window: the signal goes out only if there was one, while
// the grabs are released in either case.
void MoravelApp::hide_main_ui_loading_overlay() {
    if (loading_finalize_after_id_) cancel_after(*loading_finalize_after_id_);
    loading_finalize_after_id_.reset();
    const bool had_window = !splash_.isNull();
    if (splash_) {
        splash_->show_progress(100, t("main_ui_loading_phase_done"));
        splash_->close();
    }
    splash_.clear();
    if (had_window) emit loading_window_closed();
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    if (QWidget* grabber = QWidget::keyboardGrabber()) grabber->releaseKeyboard();
    if (window_ && window_->isVisible()) window_->activateWindow();
    schedule_post_startup_background_tasks();
}

void MoravelApp::finalize_main_ui_loading_overlay_when_ready() {
    // An id means that the waiting has already begun; a second chain would close the window on its
    // own count.
    if (loading_finalize_after_id_) return;
    if (splash_) splash_->show_progress(100, t("main_ui_loading_phase_done"));
    qint64 due = monotonic_ms() + 220;
    loading_finalize_after_id_ = schedule_root_after(220, [this, due] { wait_for_responsive_ui(0, 0, due); });
}

// Each check compares its own arrival with the time it was due, which shows whether the event loop
// is busy. Up to 180 ms late counts as on time, and a later one sets the count back to 0. Three in
// a row end the wait, at the earliest after 220 + 160 + 160 = 540 ms. Check number 44 ends it in
// any case, so a busy program cannot keep the loading window up for good.
void MoravelApp::wait_for_responsive_ui(int check, int on_time, qint64 due_ms) {
    loading_finalize_after_id_.reset();
    if (app_closing_) {
        hide_main_ui_loading_overlay();
        return;
    }
    qint64 late = std::max<qint64>(0, monotonic_ms() - due_ms);
    on_time = late <= 180 ? on_time + 1 : 0;
    if (on_time < 3 && check < 44) {
        qint64 next_due = monotonic_ms() + 160;
        loading_finalize_after_id_ =
            schedule_root_after(160, [this, check, on_time, next_due] { wait_for_responsive_ui(check + 1, on_time, next_due); });
        return;
    }
    hide_main_ui_loading_overlay();
}

// ---------------------------------------------------------------- grab watchdog

void MoravelApp::schedule_stale_grab_watchdog() {
    if (app_closing_) return;
    release_stale_grab();
    grab_watchdog_after_id_ = schedule_root_after(GRAB_WATCHDOG_INTERVAL_MS, [this] { schedule_stale_grab_watchdog(); });
}

void MoravelApp::release_stale_grab() {
    // A grab held by a hidden window (or by the loading window after the
    // preload) would leave the main window deaf to input.
    bool released = false;
    // A visible holder keeps its grab, so open menus and drags are not disturbed; the loading
    // window is the exception once the preload has ended.
    auto stale = [this](QWidget* holder) {
        return !holder->isVisible() || (splash_ && holder == splash_.data() && !preload_->running());
    };
    if (QWidget* holder = QWidget::mouseGrabber(); holder && stale(holder)) {
        holder->releaseMouse();
        released = true;
    }
    if (QWidget* holder = QWidget::keyboardGrabber(); holder && stale(holder)) {
        holder->releaseKeyboard();
        released = true;
    }
    if (released) {
        gui::append_startup_debug_log("released stale grab");
        // The main window gives up its own grabs as well, so that no widget of the program is left
        // as the only receiver of input.
        if (window_) {
            window_->releaseMouse();
            window_->releaseKeyboard();
        }
    }
}

// ---------------------------------------------------------------- the services' calls that modules make

void MoravelApp::ensure_module_data_loaded(const std::string& key, bool force, LoadCallback on_complete) {
    // This and the forwards below hold no state. They skip a null check because the constructor
    // creates the services before any module exists.
    loads_->ensure_loaded(key, force, std::move(on_complete));
}
void MoravelApp::load_module_data(const std::string& key, const gui::LoadRequest& request, LoadCallback on_complete) {
    loads_->load(key, request, std::move(on_complete));
}
bool MoravelApp::module_data_loaded(const std::string& key) const { return loads_->loaded(key); }
bool MoravelApp::module_data_loading(const std::string& key) const { return loads_->loading(key); }
bool MoravelApp::module_data_failed(const std::string& key) const { return loads_->failed(key); }
bool MoravelApp::startup_preload_running() const { return preload_->running(); }
std::optional<int> MoravelApp::get_startup_thumbnail_render_limit(const std::string& key) const {
    return loads_->thumbnail_render_limit(key);
}
void MoravelApp::note_startup_thumbnail_render_state(const std::string& key, int total_rows, int rendered_rows) {
    loads_->note_thumbnail_render_state(key, total_rows, rendered_rows);
}
void MoravelApp::refresh_notifications() { notifications_->refresh(); }
void MoravelApp::set_update_app_button_state(const Record& manifest_result) { updates_->set_button_state(manifest_result); }
void MoravelApp::refresh_current_module() { loads_->refresh_current_module(); }
void MoravelApp::open_notifications_dialog() { notifications_->open_dialog(); }
// The reference belongs to the update service, so copy the record if it has to outlast this
// object.
const Record& MoravelApp::update_app_manifest_result() const { return updates_->manifest_result(); }
void MoravelApp::hydrate_cached_module_view_if_blank(const std::string& key) { loads_->hydrate_if_blank(key); }
void MoravelApp::refresh_module_thumbnails_if_limited(const std::string& key) {
    loads_->refresh_thumbnails_if_limited(key);
}

}  // namespace moravel
