// Warm start of the client against a moravel-server already serving on a free
// loopback port, the store and the account's cache filled earlier in the run:
//   - process start to the sign-in dialog painted, plus the dialog's sign-in
//     call (stored values, no typing) to the main window painted with the
//     20,000 cached rows of a module under "purchase_order";
//   - process start to the loading window closed;
//   - the median of 200 switches between two loaded modules.
// Floors of the same run: a child with a bare QApplication showing an empty
// QMainWindow (process start to first paint), and a bare QStackedWidget switch
// with the same state-file write. Prints figures, ratios and the load average;
// fails when a run marks no figure or its start to rows takes more than three
// times the bare window.
#include "core/fileutil.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "core/paths.h"
#include "data/context.h"
#include "data/main_ui_cache.h"
#include "gui/shell/login_dialog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_module.h"
#include "gui/shell/splash.h"
#include "gui/shell/ui_state.h"
#include "gui/widgets/data_table.h"
#include "net/server_settings.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/init_db.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QMainWindow>
#include <QPaintEvent>
#include <QProcess>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

constexpr int ROWS = 20000;
constexpr int SWITCHES = 200;
constexpr const char* EMAIL = "bench@example.com";
constexpr const char* PASSWORD = "bench-pass-2024";

double now_ms() {
    // The steady clock is the system's monotonic clock: the same in parent and child.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void mark(const char* name) { std::printf("mark %s %.3f\n", name, now_ms()), std::fflush(stdout); }

// Runs `fn` once, when `widget` paints for the first time after arming.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* widget, std::function<bool()> ready, std::function<void()> fn)
        : widget_(widget), ready_(std::move(ready)), fn_(std::move(fn)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint && fn_ && (!ready_ || ready_())) {
            auto fn = std::move(fn_);
            fn_ = nullptr;
            QMetaObject::invokeMethod(this, [fn] { fn(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<bool()> ready_;
    std::function<void()> fn_;
};

// The bench's list module: its rows come from the cache entry, in place.
class BenchListModule : public gui::ShellModule {
public:
    BenchListModule(std::string key, gui::LoadThread thread) : key_(std::move(key)), thread_(thread) {}
    std::string_view key() const override { return key_; }
    void build_page(QWidget* content) override {
        auto* column = new QVBoxLayout(content);
        gui::DataTableOptions options;
        options.columns = {{"po", "PO"}, {"style", "Style"}, {"vendor", "Vendor"}, {"qty", "Qty"}};
        table = new gui::DataTable(content, options);
        column->addWidget(table);
    }
    void translate() override {}
    std::optional<gui::LoaderTraits> loader() const override {
        gui::LoaderTraits traits;
        traits.thread = thread_;
        return traits;
    }
    void apply_module_data(const Record& payload) override {
        std::vector<gui::DataTableRow> rows;
        if (payload.contains("rows") && payload["rows"].is_array()) {
            rows.reserve(payload["rows"].size());
            int i = 0;
            for (const Json& row : payload["rows"]) {
                gui::DataTableRow out;
                out.iid = QString::number(i++);
                for (const char* field : {"po_number", "style_code", "vendor", "qty"})
                    out.values.push_back(QString::fromStdString(record_text(row, field)));
                rows.push_back(std::move(out));
            }
        }
        table->table_model()->set_rows(std::move(rows));
    }
    gui::DataTable* table = nullptr;

private:
    std::string key_;
    gui::LoadThread thread_;
};

Record cached_rows(int count) {
    Json rows = Json::array();
    const char* vendors[] = {"Sunrise Garment", "Minh Long Textile", "Blue Harbor", "Atlas Knit", "Delta Apparel"};
    for (int i = 0; i < count; ++i) {
        rows.push_back(Record{{"po_number", "PO-" + std::to_string(100000 + i)},
                              {"style_code", "ST" + std::to_string(i % 900)},
                              {"vendor", vendors[i % 5]},
                              {"qty", std::to_string((i * 37) % 5000)}});
    }
    return Record{{"rows", rows}};
}

RuntimePaths bench_paths(const fs::path& dir) {
    RuntimePaths paths = make_runtime_paths(dir / "program", dir / "root");
    init_runtime_paths(paths);
    return paths;
}

// ---- children

int run_floor(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1520, 900);
    FirstPaint painted(&window, nullptr, [] {
        mark("floor_painted");
        QCoreApplication::quit();
    });
    window.show();
    return app.exec();
}

int run_client(int argc, char** argv, const fs::path& dir) {
    QApplication app(argc, argv);
    const RuntimePaths paths = bench_paths(dir);
    gui::SignInEnvironment env;
    env.db_path = paths.db_path;
    env.server_settings_path = paths.server_settings_path;
    env.auth_settings_path = paths.auth_settings_path;
    // As the program: one runner for the sign-in loop, and the session's reads made during the sign-in.
    env.runner = std::make_shared<gui::BackgroundRunner>(2);
    env.session_paths = paths;

    // Sign-in: the dialog painted, then its sign-in call with the stored values.
    std::optional<Record> user;
    std::shared_ptr<gui::SessionReadAhead> read_ahead;
    {
        gui::LoginDialog dialog(env, load_language_texts(), "en", "");
        FirstPaint painted(&dialog, nullptr, [&] {
            mark("dialog_painted");
            if (auto* email = dialog.findChild<QComboBox*>()) email->setCurrentText(QString::fromLatin1(EMAIL));
            for (QLineEdit* field : dialog.findChildren<QLineEdit*>())
                if (field->echoMode() == QLineEdit::Password) field->setText(QString::fromLatin1(PASSWORD));
            mark("sign_in_start");
            dialog.try_login();
        });
        dialog.exec();
        user = dialog.result_user();
        read_ahead = dialog.read_ahead();
    }
    if (!user) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    mark("signed_in");

    auto* splash = new gui::StartupSplash("en");
    splash->show();
    AppStart start;
    start.current_user = *user;
    start.splash = splash;
    start.read_ahead = std::move(read_ahead);
    QPointer<gui::StartupSplash> guard(splash);
    start.progress = [guard](int value) {
        if (guard) guard->update_progress(std::clamp(value * 48 / 100, 4, 48));
    };
    BenchListModule* orders = nullptr;
    start.modules = {[&](MoravelApp&) {
                         auto module = std::make_unique<BenchListModule>("purchase_order", gui::LoadThread::UiThread);
                         orders = module.get();
                         return module;
                     },
                     [](MoravelApp&) { return std::make_unique<BenchListModule>("costing", gui::LoadThread::Worker); }};
    auto client = std::make_unique<MoravelApp>(std::move(start));
    MainWindow* window = client->main_window();
    FirstPaint rows_painted(
        orders->table->viewport(), [&] { return orders->table->table_model()->size() == ROWS; },
        [] { mark("main_painted"); });
    QObject::connect(client.get(), &MoravelApp::loading_window_closed, client.get(), [&] {
        mark("loading_closed");
        // MORAVEL_SHOTS_DIR names a folder for a picture of the screen, for looking at it on a real display.
        if (const QByteArray shots = qgetenv("MORAVEL_SHOTS_DIR"); !shots.isEmpty()) {
            QTimer::singleShot(300, [shots] {
                QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(shots) + "/main_rows.png");
            });
        }
        // Switches between the two loaded modules, each to its painted page.
        QTimer::singleShot(qEnvironmentVariableIsEmpty("MORAVEL_SHOTS_DIR") ? 50 : 800, client.get(), [&] {
            std::vector<double> times;
            for (int i = 0; i < SWITCHES; ++i) {
                const double began = now_ms();
                window->switch_module(i % 2 ? "purchase_order" : "costing");
                window->repaint();
                times.push_back(now_ms() - began);
            }
            std::printf("switch_median %.3f\n", bench::median_of(times));

            // Floor: a bare stacked widget switch with the same state-file write.
            QStackedWidget stack;
            stack.addWidget(new QWidget());
            stack.addWidget(new QWidget());
            stack.resize(1520, 900);
            stack.show();
            QCoreApplication::processEvents();
            Json state = client->ui_state();
            std::vector<double> floor;
            for (int i = 0; i < SWITCHES; ++i) {
                const double began = now_ms();
                stack.setCurrentIndex(i % 2);
                state["current_module"] = i % 2 ? "purchase_order" : "costing";
                gui::write_ui_state_payload(paths.ui_state_path, state);
                stack.repaint();
                floor.push_back(now_ms() - began);
            }
            std::printf("switch_floor_median %.3f\n", bench::median_of(floor));
            std::fflush(stdout);
            client->on_app_close();
            QCoreApplication::quit();
        });
    });
    window->show();
    return app.exec();
}

// ---- parent

std::map<std::string, double> run_child(const QString& program, const QStringList& args, double& started) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    started = now_ms();
    child.start(program, args);
    child.waitForFinished(60000);
    std::map<std::string, double> marks;
    std::istringstream out(child.readAllStandardOutput().toStdString());
    std::string kind, name;
    double value = 0;
    std::string line;
    while (std::getline(out, line)) {
        std::istringstream parts(line);
        parts >> kind;
        if (kind == "mark" && parts >> name >> value) marks[name] = value - started;
        else if (parts >> value) marks[kind] = value;
    }
    if (child.exitCode() != 0) std::cerr << child.readAllStandardError().toStdString();
    return marks;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--floor") return run_floor(argc, argv);
    if (mode == "--client" && argc > 2) return run_client(argc, argv, argv[2]);

    QCoreApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("moravel_bench_startup_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const RuntimePaths paths = bench_paths(dir);
    ensure_runtime_storage(paths);
    store::init_db(paths.db_path, {});
    store::register_user(paths.db_path, EMAIL, PASSWORD, "Bench Admin", "admin");
    store::update_user_approval_status(paths.db_path, EMAIL, "approved", EMAIL);

    server::ServerOptions options = bench::bench_server_options(dir, paths.db_path);
    options.paths = paths;
    server::MoravelServer server(options);
    const int port = server.start_background();

    Record settings = net::load_server_settings(paths.server_settings_path);
    settings["data_mode"] = "online";
    settings["api_base_url"] = "http://127.0.0.1:" + std::to_string(port);
    // As the client derives it from the server's address: the cache entry below
    // is only the client's when every part of its source is the same.
    settings["shared_files_base_url"] = "http://127.0.0.1:" + std::to_string(port) + "/shared";
    settings["auto_check_updates"] = false;
    net::save_server_settings(paths.server_settings_path, settings);
    Json state = Json::object();
    state["current_module"] = "purchase_order";
    gui::write_ui_state_payload(paths.ui_state_path, state);

    {
        data::DataContext ctx(paths.db_path, net::load_server_settings(paths.server_settings_path));
        data::MainUiCache cache(ctx, paths.data_dir, EMAIL);
        cache.init_main_ui_local_cache_db();
        cache.save_main_ui_session_cache("purchase_order", cached_rows(ROWS));
        cache.save_main_ui_session_cache("costing", cached_rows(200));
    }

    const QString self = QCoreApplication::applicationFilePath();
    const QStringList client_args{"--client", QString::fromStdString(dir.string())};
    double started = 0;
    run_child(self, client_args, started);  // warms the files and the caches of the system
    std::vector<double> floors, signed_in_to_main, dialog, to_main, to_closed, switches, switch_floors;
    // A figure the child never marked is a run that measured nothing: it fails.
    bool measured = true, within = true;
    for (int round = 0; round < 3; ++round) {
        floors.push_back(run_child(self, {"--floor"}, started)["floor_painted"]);
        auto marks = run_child(self, client_args, started);
        for (const char* name : {"dialog_painted", "sign_in_start", "main_painted", "loading_closed"})
            if (!marks.count(name)) {
                std::printf("run %d: no mark %s\n", round + 1, name);
                measured = false;
            }
        const double run_to_main = marks["dialog_painted"] + marks["main_painted"] - marks["sign_in_start"];
        std::printf("run %d: start to rows %.1f ms, bare window %.1f ms, ratio %.2f (target <= 3)\n", round + 1,
                    run_to_main, floors.back(), floors.back() > 0 ? run_to_main / floors.back() : 0.0);
        within = within && floors.back() > 0 && run_to_main <= 3 * floors.back();
        dialog.push_back(marks["dialog_painted"]);
        // The sign-in call counts from its start; the dialog's own time before it is the first figure.
        signed_in_to_main.push_back(marks["main_painted"] - marks["sign_in_start"]);
        to_main.push_back(marks["dialog_painted"] + marks["main_painted"] - marks["sign_in_start"]);
        to_closed.push_back(marks["loading_closed"]);
        switches.push_back(marks["switch_median"]);
        switch_floors.push_back(marks["switch_floor_median"]);
    }
    server.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);

    const double floor = bench::median_of(floors);
    auto line = [&](const char* what, double ms, double target, double base) {
        std::printf("%-58s %8.1f ms  target < %6.0f ms  %s  ratio to floor %.2f\n", what, ms, target,
                    ms < target ? "met" : "MISSED", base > 0 ? ms / base : 0.0);
    };
    std::printf("floor: bare QMainWindow, process start to first paint: %.1f ms\n", floor);
    std::printf("sign-in dialog painted: %.1f ms; sign-in call to main window painted: %.1f ms\n", bench::median_of(dialog),
                bench::median_of(signed_in_to_main));
    line("start to dialog painted + sign-in to rows painted", bench::median_of(to_main), 1000, floor);
    line("start to loading window closed", bench::median_of(to_closed), 1500, floor);
    std::printf("%-58s %8.2f ms  target < %6.0f ms  %s  ratio to floor %.2f (floor %.2f ms)\n",
                "module switch, median of 200", bench::median_of(switches), 20.0, bench::median_of(switches) < 20 ? "met" : "MISSED",
                bench::median_of(switch_floors) > 0 ? bench::median_of(switches) / bench::median_of(switch_floors) : 0.0, bench::median_of(switch_floors));
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (!measured) std::printf("FAILED: a run measured nothing\n");
    else if (!within) std::printf("FAILED: a run's start to rows took more than 3 times the bare window\n");
    return measured && within ? 0 : 1;
}
