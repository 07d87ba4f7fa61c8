// Prints how long the BOM item window takes to open an item with 300 colour
// rows and 300 consumption rows until its Basic, Spec and Item Consumption
// tabs are built and shown, as a ratio to a bare QTabWidget holding two
// QTreeViews over QStandardItemModels of the same texts, in the same run; then
// the longest stall of the event loop while a server on loopback answers the
// supplier list only after 2 s; then the save: an item opened from the BOM
// page, one field changed, Save pressed, until the page's row shows the change.
#include "core/fileutil.h"
#include "core/paths.h"
#include "domain/bom/item_lists.h"
#include "gui/bom/bom_item_sections.h"
#include "gui/bom/bom_item_window.h"
#include "gui/bom/bom_module.h"
#include "gui/widgets/list_page.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "bench_app.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/init_db.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <ctime>
#include <unistd.h>

using namespace moravel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Enough rounds that one turn a loaded machine takes elsewhere does not decide the ratio.
constexpr int ROUNDS = 10;
// Rows stored in each of the two lists. The opening rounds also compare the loaded row counts with
// it, so storing and checking stay in step.
constexpr int ROWS = 300;

// The clock behind it is steady, so a change of the system's time during a round cannot shorten or
// lengthen a result.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The CPU time of the calling thread: on a loaded machine it moves less than the wall time.
double thread_cpu_seconds() {
    // Only the calling thread's own work counts: called from main, that is the thread that runs
    // the event loop, and time spent in server or worker threads stays out. A reading of 2 s and
    // 500,000,000 ns gives 2.5.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Polls done between short turns of the event loop, so the windows keep working while main waits.
// A condition that already holds returns before any event is processed. A timeout returns just as
// quietly, so a caller that must know the outcome has to look at the state itself afterwards.
void wait_for(const std::function<bool()>& done, int timeout_ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Until the app's runner has had nothing to do for 300 ms.
void wait_for_idle(MoravelApp& app) {
    // A job seen at any check starts the count again: one that appears after 250 ms of quiet costs
    // another full 300 ms. The wait as a whole still ends at the default timeout of wait_for, idle
    // or not.
    QElapsedTimer idle;
    idle.start();
    wait_for([&] {
        if (app.runner().job_count() > 0) idle.restart();
        return idle.elapsed() > 300;
    });
}

// The round makes the id and code unique, so each round opens an item with lists of its own. The
// warm-up round -1 gives "bench-item--1"; the save rounds pass 100 + round and so use 99 to 109,
// clear of the opening rounds.
Record bench_item(int round) {
    return Record{{"item_id", "bench-item-" + std::to_string(round)}, {"item_code", "FAB-" + std::to_string(round)},
                  {"item_name", "Shell fabric"}, {"bom_version", "V1"}, {"style_code", "ST0001"}};
}

// Writes both lists straight into the given database under keys made from the item's id, so
// preparing them costs no request through the server.
void store_lists(const fs::path& db, const std::string& id) {
    Json colours = Json::array(), consumption = Json::array();
    for (int i = 0; i < ROWS; ++i) {
        colours.push_back(Json{{"color", "COLOUR " + std::to_string(i)}, {"color_code", "19-" + std::to_string(4000 + i)}});
        char style[16];
        std::snprintf(style, sizeof style, "ST%04d", i);
        // The costing text runs through seven values: row 0 gets 1.25, row 6 gets 7.25 and row 7
        // is back at 1.25.
        consumption.push_back(Json{{"style_code", style}, {"costing", std::to_string(1 + i % 7) + ".25"},
                                   {"booking", "1.5"}, {"production", "1.75"}});
    }
    store::set_app_setting(db, domain::bom::bom_item_color_sub_codes_key(id), colours);
    store::set_app_setting(db, domain::bom::bom_item_consumption_key(id), consumption);
}

// The bare baseline: two trees over standard models in a tab widget.
double bare_tabs(const std::vector<std::vector<QString>>& colours, const std::vector<std::vector<QString>>& consumption,
                 double& cpu) {
    // Both clocks start before the first widget is made, so building the items and models counts
    // as well as showing them.
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto* tabs = new QTabWidget();
    for (const auto* rows : {&colours, &consumption}) {
        auto* view = new QTreeView();
        // The column count comes from the first row, so neither list may be empty here. The view
        // is the model's parent, the model owns the items appended to it and addTab hands the view
        // to the tab widget, so deleting the tab widget frees the whole tree.
        auto* model = new QStandardItemModel(0, static_cast<int>(rows->front().size()), view);
        for (const auto& row : *rows) {
            QList<QStandardItem*> items;
            for (const QString& text : row) items.append(new QStandardItem(text));
            model->appendRow(items);
        }
        view->setModel(model);
        tabs->addTab(view, QStringLiteral("Tab"));
    }
    tabs->resize(1360, 860);
    tabs->show();
    // Switching to the second tab and back, with the events run after each switch, makes both
    // views actually show, as the window's tabs are made to do in its own measurement.
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    tabs->setCurrentIndex(0);
    QApplication::processEvents();
    // Read before the delete, so taking the widgets down is not part of the floor.
    const double elapsed = seconds_since(start);
    cpu = thread_cpu_seconds() - cpu_start;
    delete tabs;
    return elapsed;
}

}  // namespace

// Runs three measurements in turn, each with its own MoravelApp: opening against the bare tabs,
// saving from the page, and the stall with a slow server. The targets are only printed; a missed
// one does not change the exit code.
int main(int argc, char** argv) {
    // Set before QApplication is made, because Qt picks its platform plugin there. A value already
    // in the environment wins, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // The process id keeps two runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("bench_bom_item_window_" + std::to_string(::getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    store::init_db(runtime_paths().db_path);
    // The item's lists come from a real server, as they do in local mode.
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    auto lists_server = std::make_unique<server::MoravelServer>(options);
    const int lists_port = lists_server->start_background();
    // The session is seeded in the server's own database, and the same token goes to the net layer
    // and to the apps of the first two measurements.
    const std::string token = bench::seed_session(options.db_path);
    write_text_file(runtime_paths().server_settings_path,
                    Json{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:" + std::to_string(lists_port)},
                         {"device_id", bench::SEEDED_DEVICE_ID}, {"auto_check_updates", false}}
                        .dump());
    net::set_session_token(token);

    // Sums in seconds over the measured rounds. The report turns them into a mean in milliseconds:
    // 0.42 s over 10 rounds prints as 42.0 ms.
    double opened = 0, bare = 0, opened_cpu = 0, bare_cpu = 0;
    {
        AppStart start;
        start.current_user = {{"email", "bench@example.com"}, {"display_name", "Bench"}, {"role", "admin"},
                              {"session_token", token}};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->resize(1400, 900);
        app->main_window()->show();
        QApplication::processEvents();
        // The window is measured, not the application's start: its first loads end first.
        wait_for_idle(*app);
        // One round unmeasured on each side: Qt's first window pays its one-time set-up
        // (fonts, style sheet caches), which would fall on the window alone.
        for (int round = -1; round < ROUNDS; ++round) {
            Record item = bench_item(round);
            // Stored before the clocks start, so the writing does not count towards the opening.
            store_lists(options.db_path, record_text(item, "item_id"));
            const auto start_open = Clock::now();
            const double cpu_start = thread_cpu_seconds();
            gui::BomItemWindow* window = gui::open_bom_item_detail_window(*app, item, false, false);
            // The open call hands back the window before its lists need be there; the time runs on
            // until they are.
            wait_for([&] { return window->lists_loaded(); });
            if (window->colors()->rows().size() != ROWS || window->consumption()->rows().size() != ROWS)
                std::printf("bom_item_window: round %d opened without its %d list rows\n", round, ROWS);
            // Tab 0 comes last on purpose: selecting a tab that is already current changes
            // nothing, while coming back to it from tab 3 is a real switch.
            for (int tab : {1, 3, 0}) {
                window->tabs()->setCurrentIndex(tab);
                QApplication::processEvents();
            }
            const double took = seconds_since(start_open);
            const double took_cpu = thread_cpu_seconds() - cpu_start;
            if (round >= 0) {
                opened += took;
                opened_cpu += took_cpu;
            }
            // The baseline's cells are copied from what the window loaded, so both sides show the
            // same texts. The copying falls between the two timed stretches and counts for
            // neither.
            std::vector<std::vector<QString>> colour_cells, consumption_cells;
            for (const auto& row : window->colors()->rows())
                colour_cells.push_back({QString::fromStdString(row.color), QString::fromStdString(row.color_code),
                                        QString::fromStdString(row.sub_code)});
            for (const auto& row : window->consumption()->rows()) {
                std::vector<QString> cells{QString::fromStdString(row.style_code), QString()};
                for (const auto& value : row.values) cells.push_back(QString::fromStdString(value));
                consumption_cells.push_back(std::move(cells));
            }
            double bare_took_cpu = 0;
            const double bare_took = bare_tabs(colour_cells, consumption_cells, bare_took_cpu);
            if (round >= 0) {
                bare += bare_took;
                bare_cpu += bare_took_cpu;
            }
            window->close();
            QApplication::processEvents();
        }
        // The lower bound on the divisor only keeps the ratio from dividing by zero.
        std::printf("bom_item_window: opened to three tabs %.1f ms, bare tabs %.1f ms, ratio %.2f (target <= 3)\n",
                    1000 * opened / ROUNDS, 1000 * bare / ROUNDS, opened / std::max(bare, 1e-9));
        std::printf("bom_item_window: CPU of the user-interface thread: window %.1f ms, bare tabs %.1f ms, ratio %.2f\n",
                    1000 * opened_cpu / ROUNDS, 1000 * bare_cpu / ROUNDS, opened_cpu / std::max(bare_cpu, 1e-9));
        app.reset();
    }

    // The save: the items stored on the server before the app starts, so that
    // the BOM page lists them; each round opens one from the page, changes its
    // name and saves until the page shows the new name.
    double editable = 0, saved = 0, saved_cpu = 0;
    {
        // Filled in round order from -1, so round r finds its id at r + 1: the warm-up at 0 and
        // round 9 at 10.
        std::vector<std::string> ids;
        for (int round = -1; round < ROUNDS; ++round) {
            Record item = bench_item(100 + round);
            store::save_bom_item(options.db_path, item);
            store_lists(options.db_path, record_text(item, "item_id"));
            ids.push_back(record_text(item, "item_id"));
        }
        auto app = bench::start_one_module_app<gui::BomModule>(token, {1400, 900}, "bench@example.com");
        gui::BomModule* bom = app->module<gui::BomModule>();
        app->switch_module("bom");
        wait_for([&] { return app->module_data_loaded("bom") && !app->module_data_loading("bom"); });
        wait_for_idle(*app);
        for (int round = -1; round < ROUNDS; ++round) {
            const std::string& id = ids[static_cast<std::size_t>(round + 1)];
            const Record* row = bom ? bom->page()->row(id) : nullptr;
            if (!row) {
                std::printf("bom_item_window: round %d: the page lists no item %s\n", round, id.c_str());
                continue;
            }
            const auto start_open = Clock::now();
            gui::BomItemWindow* window = gui::open_bom_item_detail_window(*app, *row, false, false);
            wait_for([&] { return window->lists_loaded() && window->save_button()->isEnabled(); });
            const double open_took = seconds_since(start_open);
            // Differs from the stored "Shell fabric" and from every other round's name, so the
            // page cannot seem to show the change before the save has reached it.
            const std::string name = "Shell fabric, round " + std::to_string(round);
            const auto start_save = Clock::now();
            const double cpu_start = thread_cpu_seconds();
            window->field("item_name")->setText(QString::fromStdString(name));
            // Taken before save(), because the window may be destroyed once the save is through.
            // The guard then turns null, where the plain pointer would dangle.
            QPointer<gui::BomItemWindow> guard(window);
            window->save();
            // Done needs both the window gone and the new name in the page's row. The row is
            // looked up again at each check, so no pointer from before the save is read.
            wait_for([&] {
                const Record* shown = bom->page()->row(id);
                return guard.isNull() && shown && record_text(*shown, "item_name") == name;
            });
            const double save_took = seconds_since(start_save);
            const double save_cpu = thread_cpu_seconds() - cpu_start;
            const Record* shown = bom->page()->row(id);
            if (!shown || record_text(*shown, "item_name") != name)
                std::printf("bom_item_window: round %d: the page does not show the saved name\n", round);
            if (round >= 0) {
                editable += open_took;
                saved += save_took;
                saved_cpu += save_cpu;
            }
            // Still set only if the window outlived the wait; it is closed so that it does not
            // stay open into the next round.
            if (guard) guard->close();
            QApplication::processEvents();
        }
        std::printf("bom_item_window: save: opened from the page until Save is enabled %.1f ms, "
                    "edit and Save until the page shows it %.1f ms (CPU of the user-interface thread %.1f ms)\n",
                    1000 * editable / ROUNDS, 1000 * saved / ROUNDS, 1000 * saved_cpu / ROUNDS);
        app.reset();
    }
    lists_server.reset();

    // A server that answers the supplier list after 2 s (and nothing else is set).
    httplib::Server server;
    server.Get("/api/app-setting", [](const httplib::Request& request, httplib::Response& response) {
        // Only this key is slow. Other settings get their 404 at once, so the delay is the
        // supplier list's alone.
        if (request.get_param_value("key") == "supplier_records") {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            Json suppliers = Json::array({Json{{"supplier_code", "S1"}, {"supplier_name", "Alpha Mill"}, {"status", "active"}}});
            response.set_content(Json{{"key", "supplier_records"}, {"value", suppliers}}.dump(), "application/json");
            return;
        }
        response.status = 404;
        response.set_content(R"({"detail": "Setting not found."})", "application/json");
    });
    server.Get("/api/app-setting-keys", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"keys": ["supplier_records"]})", "application/json");
    });
    // Binding apart from listening makes the port known before the thread starts, in time for the
    // settings file. Listening blocks until stop(), hence the thread of its own.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    write_text_file(runtime_paths().server_settings_path,
                    Json{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                         {"auto_check_updates", false}}.dump());
    {
        AppStart start;
        start.current_user = {{"email", "bench@example.com"}, {"display_name", "Bench"}, {"role", "admin"}};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->show();
        QApplication::processEvents();
        QElapsedTimer since;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(10);
        // The gap between two ticks shows how long the loop could not turn. An idle loop gives
        // about 10 ms, the timer's interval, so that is the floor of this figure; a turn of 60 ms
        // shows up as a gap of at least about that length.
        QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
        since.start();
        ticker.start();
        const auto start_open = Clock::now();
        // The opening call runs inside main without returning to the loop, so its whole length
        // falls into one gap and counts as a stall.
        gui::BomItemWindow* window = gui::open_bom_item_detail_window(*app, bench_item(99), false, false);
        wait_for([&] { return window->isVisible(); });
        const double shown = seconds_since(start_open);
        wait_for([&] { return window->suppliers_loaded(); }, 10000);
        const double suppliers = seconds_since(start_open);
        // Adds the stretch since the last tick, which no further tick would report.
        longest = std::max(longest, since.restart());
        ticker.stop();
        std::printf("bom_item_window: shown after %.1f ms, suppliers after %.1f ms, longest stall %lld ms (target <= 100)\n",
                    1000 * shown, 1000 * suppliers, static_cast<long long>(longest));
        window->close();
        app.reset();
    }
    // The app is gone by now. stop() makes the listening call return, and the join must follow it:
    // joining first would wait forever, and destroying a thread that is still joinable ends the
    // program.
    server.stop();
    serving.join();
    // With an error code passed in, a folder that cannot be removed does not throw and spoil a
    // finished run.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
