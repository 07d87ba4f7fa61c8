/*
 * Prepares the process once, then alternates between a sign-in dialog and one application object
 * per signed-in user. The loop ends when a dialog gives no user or a session ends without a
 * log-out request; a failed construction leads back to the sign-in. The order of the start
 * matters: the database is initialised before the local server control reads the store id from it,
 * and the server is looked after before the first dialog opens. That one control serves every
 * session of the run, and a weak pointer to it lets the failure and exit paths stop the server
 * too.
 */
#include "gui/shell/program.h"

#include "core/paths.h"
#include "core/text.h"
#include "core/text_catalog.h"
#include "core/version.h"
#include "gui/shell/login_dialog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/splash.h"
#include "gui/shell/startup.h"
#include "net/server_api.h"
#include "net/server_settings.h"
#include "readers/po_parser.h"
#include "store/init_db.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace moravel::gui {

namespace {

// The local server this client started; stopped also when the program fails.
std::weak_ptr<data::LocalServerControl> g_local_server;

[[noreturn]] void end_with_failure(const std::string& report) {
    append_startup_debug_log("unhandled exception\n" + report);
    std::cerr << "unhandled exception\n" << report << std::endl;
    // _Exit below runs neither destructors nor atexit handlers, so the server has to be stopped
    // here. An exception from the stop is swallowed, as the process must still end with the
    // failure status.
    if (auto control = g_local_server.lock()) {
        try {
            control->stop_started_local_server();
        } catch (...) {
        }
    }
    std::_Exit(EXIT_FAILURE);
}

std::shared_ptr<data::LocalServerControl> make_local_server_control(const RuntimePaths& paths,
                                                                    const fs::path& program) {
    data::LocalServerConfig config;
    // The server beside this program (or named by the environment) from any
    // folder; the start script only where neither is found.
    config.program = data::find_local_server_program(program.parent_path());
    config.script = paths.run_local_server_script;
    config.db_path = paths.db_path;
    config.log_file = paths.debug_dir / "local_server.log";
    config.store_id = store::read_store_id(paths.db_path);
    // The settings are loaded anew on each call, so a mode changed during the run is seen without
    // making a new control.
    config.is_local_mode = [path = paths.server_settings_path] {
        return is_local_data_mode(net::load_server_settings(path));
    };
    // Timers of the control (a status re-check) run on the user-interface thread.
    config.schedule = [](int ms, std::function<void()> fn) {
        // A single-shot timer needs a thread with an event loop, and the caller may be a worker.
        // The call is therefore queued to the application's thread, and the delay counts from when
        // that thread takes it up.
        QMetaObject::invokeMethod(
            qApp, [ms, fn = std::move(fn)] { QTimer::singleShot(ms, qApp, fn); }, Qt::QueuedConnection);
    };
    return std::make_shared<data::LocalServerControl>(config);
}

// Shows the construction marks as 4..48 per cent.
int splash_percentage(int mark) { return std::clamp(static_cast<int>(std::lround(mark * 0.48)), 4, 48); }

}  // namespace

MoravelApplication::MoravelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool MoravelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        end_with_failure("in an event handler: " + describe_current_exception());
    }
}

int run_moravel(int argc, char** argv, const std::vector<ShellModuleFactory>& modules,
                const std::vector<ModuleDescriptor>& placeholders) {
    RuntimePaths paths = make_runtime_paths(detect_project_dir(argc > 0 ? argv[0] : "moravel"), default_local_root());
    init_runtime_paths(paths);
    try {
        // A failure is only printed; the start goes on.
        ensure_runtime_storage(paths);
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    }
    install_startup_failure_hook();
    std::error_code ec;
    // With the error code passed in, a failed lookup gives an empty path instead of throwing.
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    append_startup_debug_log("process start platform=linux frozen=False executable=" + program.string() +
                             " cwd=" + fs::current_path(ec).string());

    MoravelApplication application(argc, argv);
    application.setApplicationName(QString::fromUtf8(APP_NAME));
    // Between the dialog, the splash and the main window there are moments with no window open;
    // the default would ask the application to quit at such a moment.
    application.setQuitOnLastWindowClosed(false);

    store::InitDbOptions init;
    init.extract_document_code = [](const std::string& pdf) { return readers::extract_simple_domestic_pt(pdf); };
    store::init_db(paths.db_path, init);
    register_vesko_protocol(program);

    auto local_server = make_local_server_control(paths, program);
    g_local_server = local_server;
    // Also when the display goes away and the toolkit ends the process.
    std::atexit([] {
        // An atexit handler cannot capture anything, so it reaches the control through the global.
        // Once the last owner has let go, lock gives null and nothing is done.
        if (auto control = g_local_server.lock()) control->stop_started_local_server();
    });
    // Failures of the settings read and of the server steps are dropped alike, so that the sign-in
    // dialog still opens.
    try {
        if (is_local_data_mode(net::load_server_settings(paths.server_settings_path))) {
            if (local_server->owner() == data::LocalServerOwner::None) local_server->ensure_local_server_running();
        } else {
            local_server->stop_stale_local_server_processes();
        }
    } catch (...) {
    }

    std::vector<std::string> args(argv, argv + argc);
    std::string reset_token = extract_reset_token_from_args(args);

    SignInEnvironment env;
    env.db_path = paths.db_path;
    env.server_settings_path = paths.server_settings_path;
    env.auth_settings_path = paths.auth_settings_path;
    env.local_server = local_server;
    // Shared by the sign-in dialogs of this run; drained when the run ends.
    env.runner = std::make_shared<BackgroundRunner>(2);
    env.session_paths = paths;

    while (true) {
        // These outlive the dialog, which exists only in the block below and is destroyed before
        // the splash appears.
        std::optional<Record> user;
        bool refresh = false;
        std::shared_ptr<SessionReadAhead> read_ahead;
        {
            LoginDialog dialog(env, load_language_texts(), load_startup_language_code(), reset_token);
            reset_token.clear();  // only the first dialog of a run gets it
            dialog.exec();
            user = dialog.result_user();
            refresh = dialog.refresh_server_data();
            read_ahead = dialog.read_ahead();
        }
        if (!user) break;

        auto* splash = new StartupSplash(load_startup_language_code());
        splash->show();
        splash->update_progress(4);
        AppStart start;
        start.current_user = *user;
        start.splash = splash;
        start.refresh_server_data_on_startup = refresh;
        start.local_server = local_server;
        start.modules = modules;
        start.placeholders = placeholders;
        start.read_ahead = std::move(read_ahead);
        QPointer<StartupSplash> splash_guard(splash);
        // Construction fills the first half of the bar: mark 8 shows 4 (3.84 rounded), mark 50
        // shows 24 and mark 100 shows 48. The guard turns null when the splash is deleted, and
        // later marks are then ignored.
        start.progress = [splash_guard](int mark) {
            if (splash_guard) splash_guard->update_progress(splash_percentage(mark));
        };
        std::unique_ptr<MoravelApp> app;
        try {
            app = std::make_unique<MoravelApp>(std::move(start));
        } catch (const std::exception& error) {
            std::string report = describe_current_exception();
            std::cerr << report << std::endl;
            append_startup_debug_log("startup failed\n" + report);
            if (splash_guard) {
                splash_guard->update_progress(100);
                splash_guard->close();
            }
            // The box shows the end of a long report: of 5000 characters, those from 2000 on. The
            // log has the whole.
            std::string tail = report.size() > 3000 ? report.substr(report.size() - 3000) : report;
            QMessageBox::critical(nullptr, "Startup Error", QString::fromStdString(std::string(error.what()) + "\n\n" + tail));
            continue;
        }
        MainWindow* window = app->main_window();
        QEventLoop loop;
        // The session lasts until the window is destroyed; merely hiding it does not end this
        // loop.
        QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
        window->show();
        window->raise();
        window->activateWindow();
        loop.exec();
        // Read before the reset, which destroys the object holding the flag. The reset also drains
        // that session's runner before another sign-in can start.
        bool again = app->logout_requested();
        app.reset();
        if (!again) break;
    }
    // A server this client started ends with it.
    local_server->stop_started_local_server();
    append_startup_debug_log("process end");
    return 0;
}

}  // namespace moravel::gui
