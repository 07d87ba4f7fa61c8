// The liquidation of one style's 20 production orders (60 production lines,
// 8 colours, a settlement version) through a real moravel-server on loopback,
// offscreen, on SQLite and (with MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL)
// PostgreSQL. Each figure against a floor measured in the same run:
//   the payload of the 20 orders vs the same reads made bare once (style
//     record, named items, each order's detail) and a bare loop building the
//     same row models (target <= 3);
//   the window of 21 tabs made and painted vs a bare QTabWidget of 21
//     QTableViews over QStandardItemModels of the same texts (target <= 3),
//     and no event-loop stall over 100 ms through open, edit, save and export;
//   the export vs read_xlsx of the template, a bare loop copying the sheet and
//     setting the same cells, formulas and inserted rows, and write_xlsx
//     (target <= 2);
//   the save of 20 changed orders vs one bare transaction writing the same 20
//     overlay patches (target <= 2).
// Times are the best of a few rounds: the machine may be loaded.
#include "core/paths.h"
#include "core/text.h"
#include "data/context.h"
#include "data/production/liquidation_source.h"
#include "data/production/order_store.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/liquidation_rules.h"
#include "domain/production/overlays.h"
#include "gui/production/liquidation_window.h"
#include "gui/production/production_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/list_page.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/production.h"
#include "store/tech_packs.h"
#include "bench_app.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
namespace dprod = moravel::domain::production;

namespace {

// Purchase orders get the ids 1 to ORDERS, which the bare /detail route is asked for. The payload,
// the window and the export are each expected to have ORDERS + 1 sheets. A few printed texts say
// 20 outright and do not follow this constant.
constexpr int ORDERS = 20;
// Must stay above 8: the bare export grows the template's block of eight rows by LINES - 8.
constexpr int LINES = 60;
// The first COLORS lines carry one colour each and the rest apply to all, so LINES may not be
// smaller. color_of turns the index into a letter, here A to H.
constexpr int COLORS = 8;
constexpr int ROUNDS = 5;
// A save takes a few milliseconds: more rounds find its floor on a loaded machine.
constexpr int SAVE_ROUNDS = 15;
// The one style that ties the seeded tech pack, the BOM, the order items and the bare routes'
// queries together.
const char* const STYLE = "LQ0001";

// Only ever lowered, by verdict(), and not reset between backends: one missed target on either
// decides the exit code.
bool g_all_held = true;

// bench::verdict stands on the left of && on purpose. The other way round, the first miss would
// short-circuit the later calls and their figures would go unreported.
void verdict(const std::string& what, double figure, double target, const char* unit = "x") {
    g_all_held = bench::verdict(what, figure, target, unit) && g_all_held;
}

// For a run whose work is not what was meant to be timed, such as a wrong row count: its ratio
// would mean nothing. Being noreturn, it lets callers go on without a return of their own.
[[noreturn]] void fail(const std::string& why) { bench::fail_bench("liquidation", why); }

// CPU time of the calling thread alone, so waits and other processes' load do not count. Used for
// the window, whose widgets are built and painted on the thread that asks. One second and
// 500,000,000 ns give 1500 ms.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// color_of(0) is "COLOR A".
std::string color_of(int c) { return "COLOR " + std::string(1, char('A' + c)); }
std::string code_of(int line) { return std::string(STYLE) + "-M" + std::to_string(line); }

// Writes everything in one transaction: the tech pack with its two consumption versions, the BOM,
// the orders and the floor's own table. The texts must match across them, since the lines, BOM
// items and order items share style, item codes and colours.
void seed(const fs::path& db) {
    store::with_transaction(db, [](store::Connection& conn) {
        Json production = Json::array(), settlement = Json::array();
        std::vector<store::Params> items;
        for (int l = 0; l < LINES; ++l) {
            Json line{{"line_id", "L" + std::to_string(l)}, {"bom_item_code", code_of(l)},
                      {"bom_item_name", (l < 4 ? "Fabric " : "Trim ") + std::to_string(l)},
                      {"usage_scope", l < COLORS ? "By Color" : "All"}, {"consumption", "1.25"}, {"uom", "M"},
                      {"waste_percent", "3"}};
            if (l < COLORS) line["color"] = color_of(l);
            // The comma joins two assignments under the one if, so both fields belong to the four
            // fabric lines alone.
            if (l < 4) line["fabric_weight"] = "180", line["fabric_weight_uom"] = "KG";
            production.push_back(line);
            // production already holds its own copy with 1.25, so this changes the settlement line
            // only. The two versions differ in nothing but consumption.
            line["consumption"] = "1.2";
            settlement.push_back(line);
            // Values in the column order of the INSERT below. H1 is the bom_id of the header row,
            // and a line for all colours gets an empty text, not null.
            items.push_back({"I" + std::to_string(l), "H1", STYLE, code_of(l), "Material " + std::to_string(l), "Trims",
                             l < COLORS ? color_of(l) : std::string()});
        }
        store::save_tech_pack_record(
            conn, Record{{"style_code", STYLE},
                         {"consumption_versions", Json::array({Json{{"version_type", "production"}, {"lines", production}},
                                                               Json{{"version_type", "settlement"}, {"lines", settlement}}})}});
        conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES ('H1', ?, 'V1')", {STYLE});
        conn.executemany("INSERT INTO bom_items (item_id, bom_id, style_code, item_code, item_name, item_type, color) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?)",
                         items);
        std::vector<std::pair<int, Record>> versions;
        for (int o = 1; o <= ORDERS; ++o) {
            // Each order has one item per colour with 100, 105 and so on up to 135 units, 940
            // together. That sum is the base quantity the bare loop works out again.
            Json lines = Json::array();
            for (int c = 0; c < COLORS; ++c)
                lines.push_back({{"mfg_style", STYLE}, {"mfg_color", color_of(c)}, {"size_desc", "M"}, {"pack_qty", "1"},
                                 {"description", "Tee"}, {"total_units", std::to_string(100 + c * 5)}});
            versions.emplace_back(o, Record{{"po_number", "PO" + std::to_string(7000 + o)}, {"po_date", "1/5/2026"},
                                            {"ship_date", "9/1/2026"}, {"total_qty", "1,000"}, {"items", lines}});
        }
        bench::insert_purchase_order_versions(conn, versions);
        // The floor's table as the overlays' own: the same columns and index.
        conn.execute("CREATE TABLE bare_overlays (record_id TEXT PRIMARY KEY, style_season TEXT NOT NULL DEFAULT '', "
                     "record_json TEXT NOT NULL, revised_at TEXT NOT NULL DEFAULT '', created_at TEXT)");
        conn.execute("CREATE INDEX idx_bare_overlays_style_season ON bare_overlays(style_season)");
    });
}

// The floor's writes: each patch as one row of the overlays' layout.
void write_bare_patches(store::Connection& conn, const Json& patches) {
    // Opens no transaction, so the caller decides what is committed together; the /save route and
    // the in-process floor both wrap it in one. Every patch needs a record_id. A repeated id
    // updates its row, so after the first round these writes are updates.
    for (const auto& patch : patches)
        conn.execute("INSERT INTO bare_overlays (record_id, style_season, record_json, revised_at) VALUES (?, ?, ?, ?) "
                     "ON CONFLICT(record_id) DO UPDATE SET style_season = excluded.style_season, "
                     "record_json = excluded.record_json, revised_at = excluded.revised_at",
                     {patch["record_id"], std::string(STYLE) + "|", dump_json(patch), patch.value("updated_at", Json(""))});
}

// The floor's reads: each one SELECT answered as the stored text.
void serve_bare(httplib::Server& bare, const fs::path& db) {
    // The stored text is set between braces without being parsed, so it must already be valid
    // JSON. The first row is taken unchecked: the style has to be seeded before this route is
    // asked.
    bare.Get("/style", [db](const httplib::Request&, httplib::Response& res) {
        std::string text;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            text = conn.execute("SELECT record_json FROM tech_pack_records WHERE style_code = ?", {STYLE})
                       .fetchall()[0][0]
                       .get<std::string>();
        });
        res.set_content("{\"item\":" + text + "}", "application/json");
    });
    bare.Get("/items", [db](const httplib::Request&, httplib::Response& res) {
        Json items = Json::array();
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            for (const auto& row : conn.execute("SELECT * FROM bom_items WHERE style_code = ?", {STYLE}).fetchall()) {
                Json item = Json::object();
                // Keys are made from the column position, c0, c1 and so on, since SELECT * is read
                // here without its column names. The floor needs the values' weight in the answer,
                // not their names.
                for (std::size_t i = 0; i < row.size(); ++i) item["c" + std::to_string(i)] = row[i];
                items.push_back(std::move(item));
            }
        });
        res.set_content(Json{{"items", items}}.dump(), "application/json");
    });
    // The pattern lets digits only through to std::stoi. An id outside the seeded 1 to ORDERS
    // would find no row, and the first row is taken without a check.
    bare.Get(R"(/detail/(\d+))", [db](const httplib::Request& req, httplib::Response& res) {
        std::string text;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            text = conn.execute("SELECT raw_json FROM purchase_orders WHERE id = ?", {std::stoi(req.matches[1].str())})
                       .fetchall()[0][0]
                       .get<std::string>();
        });
        res.set_content("{\"item\":" + text + "}", "application/json");
    });
    // The save's floor: one transaction writing each order's patch as the store lays out a row.
    bare.Post("/save", [db](const httplib::Request& req, httplib::Response& res) {
        const Json patches = Json::parse(req.body)["items"];
        store::with_transaction(db, [&](store::Connection& conn) { write_bare_patches(conn, patches); });
        res.set_content("{}", "application/json");
    });
    // The server calls this when it starts listening and then owns the pool, so it must be set
    // before listen_after_bind. Eight workers answer requests.
    bare.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // Turns off the delay that gathers small packets, so short answers leave at once and the floor
    // is not slowed by waiting.
    bare.set_tcp_nodelay(true);
}

// The same row models as the payload: per order and line, the 23 texts.
std::size_t bare_row_models(const Json& style, const std::vector<Json>& details) {
    // Counts the models so the caller can check for 20 x 60 = 1,200. The models are kept in a
    // vector until the end, as the payload keeps its own.
    std::size_t made = 0;
    std::vector<std::map<std::string, std::string>> models;
    for (const auto& detail : details) {
        double base = 0;
        for (const auto& item : detail["item"]["items"]) base += std::stod(item["total_units"].get<std::string>());
        // Index 0 is the production version, which the seed puts first.
        for (const auto& line : style["item"]["consumption_versions"][0]["lines"]) {
            std::map<std::string, std::string> model;
            // Every column's letter gets an entry, blank at first, so each map is as large as a
            // real row model even though only five are filled.
            for (const auto& column : dprod::PRODUCTION_LIQUIDATION_UI_COLUMNS()) model[column.letter] = "";
            const double consumption = std::stod(line["consumption"].get<std::string>());
            model["A"] = STYLE;
            model["B"] = line["bom_item_name"];
            model["F"] = dprod::production_format_number(consumption);
            // 1.03 is the seeded waste of 3 percent. With 940 units and a consumption of 1.25 this
            // is 940 * 1.25 * 1.03 = 1210.25.
            model["K"] = dprod::production_format_number(base * consumption * 1.03);
            model["E"] = dprod::production_format_number(base);
            models.push_back(std::move(model));
            ++made;
        }
    }
    return made;
}

// Runs the event loop until done() holds or the time is up, ten minutes by default. Must be called
// on the GUI thread. The result is asked for once more at the end, so a condition met just at the
// deadline still counts.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 600000) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    // WaitForMoreEvents sleeps until something arrives. Without this tick an idle loop could sleep
    // on and check neither done() nor the deadline.
    tick.start(2);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Runs one backend from an empty directory to shutdown. The parts build on each other: the window
// shows the payload made before it, the stall part changes the stored orders, and the export and
// save parts go on from those changed orders.
void run_backend(const std::string& backend) {
    const fs::path dir = fs::temp_directory_path() / ("bench_liquidation_" + std::to_string(::getpid())) / backend;
    // Set before the first runtime_paths() call below, so the app's files land under this run's
    // directory.
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    // Schema first, then the rows, then the server, which so starts on a filled database.
    store::init_db(options.db_path);
    seed(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);
    data::DataContext ctx(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));
    httplib::Server bare;
    serve_bare(bare, options.db_path);
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so the client below already knows where to
    // connect.
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client bare_client("127.0.0.1", bare_port);
    // As the app's client: one kept connection, each write sent at once.
    bare_client.set_keep_alive(true);
    bare_client.set_tcp_nodelay(true);
    std::printf("liquidation on %s: %d orders of one style, %d lines, %d colours, a settlement version\n",
                backend.c_str(), ORDERS, LINES, COLORS);
    {
        auto app = bench::start_one_module_app<gui::ProductionModule>(token);
        // Owned by the app, like the store and the commands reached through it: none of them may
        // be used after app.reset().
        gui::ProductionModule* production = app->module<gui::ProductionModule>();
        app->switch_module("production");
        // Both conditions are needed: a page may count as loaded while another load is still
        // running, and its rows could then change under the measurement.
        if (!wait_for([&] { return app->module_data_loaded("production") && !app->module_data_loading("production"); }))
            fail("the Production page did not load");
        std::vector<Record> orders;
        // Copies the records, so a later snapshot of the store does not change the orders being
        // measured. Empty row slots are skipped.
        for (const auto& row : production->store().snapshot()->rows)
            if (row) orders.push_back(*row);
        if (orders.size() != std::size_t(ORDERS)) fail("the page holds " + std::to_string(orders.size()) + " orders");
        // The same null snapshot goes to every load of the inputs below, so all timed reads start
        // alike.
        const data::Snapshot po_rows = nullptr;

        // The payload: one style's inputs read once, every order's rows built.
        double payload_ms = 1e18, bare_payload_ms = 1e18;
        // Outlives the loop, as the last round's payload is what the windows below are made from.
        dprod::LiquidationPayload payload;
        for (int round = 0; round < ROUNDS; ++round) {
            payload_ms = std::min(payload_ms, bench::time_ms([&] {
                auto inputs = data::production::load_production_liquidation_inputs(ctx, orders, po_rows);
                auto context = dprod::production_liquidation_context(inputs.tech_pack, inputs.shared.versions,
                                                                     inputs.shared.style_po_colors, inputs.shared.bom_items);
                payload = dprod::build_production_liquidation_payload(orders, inputs, context);
            }));
            std::size_t made = 0;
            bare_payload_ms = std::min(bare_payload_ms, bench::time_ms([&] {
                // The floor makes 22 requests one after another on its kept connection: the style,
                // the items and 20 details. Parsing is part of its time.
                const Json style = Json::parse(bare_client.Get("/style")->body);
                const Json items = Json::parse(bare_client.Get("/items")->body);
                std::vector<Json> details;
                for (int o = 1; o <= ORDERS; ++o) details.push_back(Json::parse(bare_client.Get("/detail/" + std::to_string(o))->body));
                // The zero term uses the parsed items without changing the count, which must stay
                // at 1,200 for the check below.
                made = bare_row_models(style, details) + items.size() * 0;
            }));
            if (made != std::size_t(ORDERS * LINES)) fail("the bare loop made " + std::to_string(made));
        }
        // The size is tested first, so payload[1], the first order's sheet, is read only when it
        // exists. The message guards the same access again.
        if (payload.size() != std::size_t(ORDERS + 1) || payload[1].row_models.size() != std::size_t(LINES))
            fail("the payload has " + std::to_string(payload.size()) + " sheets, " +
                 std::to_string(payload.size() > 1 ? payload[1].row_models.size() : 0) + " rows");
        std::printf("  payload of %d orders %.1f ms, bare reads and loop %.1f ms\n", ORDERS, payload_ms, bare_payload_ms);
        {
            // A single pass split into its steps, to show where the payload's time goes. These
            // figures are printed only and held to no target. The results live outside the lambdas
            // because each step feeds the next.
            dprod::LiquidationStyleInputs inputs;
            const double read_ms = bench::time_ms([&] { inputs = data::production::load_production_liquidation_inputs(ctx, orders, po_rows); });
            dprod::LiquidationContext context;
            const double context_ms = bench::time_ms([&] {
                context = dprod::production_liquidation_context(inputs.tech_pack, inputs.shared.versions,
                                                                inputs.shared.style_po_colors, inputs.shared.bom_items);
            });
            const double build_ms = bench::time_ms([&] { dprod::build_production_liquidation_payload(orders, inputs, context); });
            std::printf("  of the payload: reads %.1f ms, context %.1f ms, build %.1f ms\n", read_ms, context_ms, build_ms);
            // One entry per order, in the order of orders: the row models below pair rows[o] with
            // orders[o].
            std::vector<dprod::Records> rows;
            const double material_ms = bench::time_ms([&] {
                for (const auto& order : orders) rows.push_back(dprod::production_liquidation_material_rows(order, inputs, &context));
            });
            const double summary_ms = bench::time_ms([&] { dprod::production_liquidation_summary_row(orders, rows); });
            const double models_ms = bench::time_ms([&] {
                for (std::size_t o = 0; o < rows.size(); ++o)
                    for (const auto& row : rows[o]) dprod::production_liquidation_row_model(orders[o], row, 7);
            });
            std::printf("  of the build: material rows %.1f ms, summary %.1f ms, row models %.1f ms\n", material_ms, summary_ms, models_ms);
        }
        verdict("the payload vs bare reads and a loop", payload_ms / bare_payload_ms, 3);

        // The window: made, shown and painted, against a bare tab set of the same texts.
        gui::LiquidationCommands& commands = *production->liquidation();
        double window_ms = 1e18, bare_window_ms = 1e18;
        for (int round = 0; round < ROUNDS; ++round) {
            const double start_cpu = thread_cpu_ms();
            auto* window = new gui::LiquidationWindow(*app, commands, payload, orders, nullptr);
            window->resize(1320, 780);
            window->show();
            // A tab's sheet is painted only while it is the current one, and repaint() paints at
            // once instead of leaving it to the event loop. Together they bring all 21 tabs inside
            // the timing.
            for (int tab = 0; tab < window->tabs()->count(); ++tab) {
                window->tabs()->setCurrentIndex(tab);
                window->repaint();
            }
            // Taken before hide and delete, so closing the window is not part of the figure.
            window_ms = std::min(window_ms, thread_cpu_ms() - start_cpu);
            window->hide();
            delete window;
            const double bare_cpu = thread_cpu_ms();
            {
                QTabWidget tabs;
                tabs.resize(1320, 780);
                for (const auto& sheet : payload) {
                    auto* view = new QTableView;
                    // The view is the model's parent and the tab widget takes over the view, so
                    // everything made here is freed with tabs at the end of the block.
                    auto* model = new QStandardItemModel(int(sheet.row_models.size()), 23, view);
                    for (int r = 0; r < int(sheet.row_models.size()); ++r) {
                        int c = 0;
                        // One text per UI column, in the list's order, taken from the same payload
                        // and through the same display function as the app's texts. The model
                        // takes over each item.
                        for (const auto& column : dprod::PRODUCTION_LIQUIDATION_UI_COLUMNS())
                            model->setItem(r, c++, new QStandardItem(QString::fromStdString(dprod::production_liquidation_ui_display_value(
                                                       sheet.row_models[std::size_t(r)], column.letter))));
                    }
                    view->setModel(model);
                    tabs.addTab(view, QString::fromStdString(sheet.title));
                }
                tabs.show();
                for (int tab = 0; tab < tabs.count(); ++tab) {
                    tabs.setCurrentIndex(tab);
                    tabs.repaint();
                }
            }
            bare_window_ms = std::min(bare_window_ms, thread_cpu_ms() - bare_cpu);
        }
        std::printf("  window of %d tabs %.0f ms of the window's thread, bare tab set %.0f ms\n", ORDERS + 1, window_ms,
                    bare_window_ms);
        verdict("the window vs a bare tab set of tables", window_ms / bare_window_ms, 3);

        // No stall through open, edit, save and export as a user does them.
        production->page()->clear_ticks();
        for (const auto& order : orders) production->page()->set_ticked(record_text(order, "record_id"), true);
        // The three callbacks answer in place of dialogs, which would wait for a person. They must
        // be set before the menu actions run. The save path is captured by value, as the callback
        // stays with commands after this function's local is gone.
        commands.show_message = [](const QString&, const QString&, gui::LiquidationMessage) {};
        commands.confirm_close = [](const QString&) { return true; };
        const fs::path file = dir / "out.xlsx";
        commands.choose_save_file = [file](const QString&, const QString&) { return QString::fromStdString(file.string()); };
        qint64 stall = 0;
        {
            test::StallWatch watch("open, edit, save and export", 1 << 30);
            QMenu* menu = production->button("liquidation")->menu();
            // Menu actions are taken by position: 1 opens the window, 0 further down starts the
            // export. Reordering the menu would make this trigger the wrong command.
            menu->actions().at(1)->trigger();
            // The end of opening alone is not success, so the window must exist as well before it
            // is used.
            if (!wait_for([&] { return !commands.opening(); }) || !commands.window()) fail("the window did not open");
            gui::LiquidationWindow* window = commands.window();
            window->edit_button()->click();
            // Starts at 1, since the sheet at 0 is not one order's and the ship quantity is edited
            // per order.
            for (std::size_t tab = 1; tab < window->sheets().size(); ++tab) {
                QLineEdit* ship = window->built_sheet(int(tab)).header.at("ship_qty");
                ship->setText(QStringLiteral("1200"));
                // setText() does not emit textEdited, which Qt keeps for the user's own typing.
                // Emitting it by hand makes the window take the text as an edit.
                emit ship->textEdited(ship->text());
                QApplication::processEvents();  // a user edits one tab at a time
            }
            window->save_button()->click();
            // The export is started only after the save has landed, so the two steps follow each
            // other as they would for a user.
            if (!wait_for([&] { return !window->saving(); })) fail("the save did not land");
            menu->actions().at(0)->trigger();
            if (!wait_for([&] { return !commands.exporting(); }) || !fs::exists(file)) fail("the export did not land");
            // Read before close(), so a stall while closing is not counted.
            stall = watch.longest_ms();
            window->close();
        }
        std::printf("  longest event-loop stall through open, edit, save and export %lld ms\n", static_cast<long long>(stall));
        verdict("longest event-loop stall through open, edit, save and export", double(stall), 100, " ms");
        // The save has changed the stored orders, and the edits built further down state the old
        // value beside the new one, so the records are taken afresh from the store.
        orders.clear();
        for (const auto& row : production->store().snapshot()->rows)
            if (row) orders.push_back(*row);

        // The export: the style read once, the template, every sheet, the file.
        const TextCatalog texts(LanguageTexts{{"en", builtin_texts("en")}}, "en");
        const fs::path templates = dir / "templates";
        // Made before the timing, so neither side pays for creating the template. The bare export
        // reads this file, and the app's loader is given its directory.
        const fs::path template_file = dprod::ensure_builtin_production_template(dprod::ProductionTemplateKind::liquidation, templates);
        double export_ms = 1e18, bare_export_ms = 1e18;
        for (int round = 0; round < ROUNDS; ++round) {
            int sheets = 0;
            export_ms = std::min(export_ms, bench::time_ms([&] {
                auto inputs = data::production::load_production_liquidation_inputs(ctx, orders, po_rows);
                auto found = data::production::load_production_liquidation_template(ctx, runtime_paths().data_dir, templates, texts);
                auto made = dprod::build_production_liquidation_workbook(found.sheet, orders, inputs);
                docs::write_xlsx(made.workbook, dir / "export.xlsx");
                sheets = made.sheets;
            }));
            if (sheets != ORDERS + 1) fail("the export made " + std::to_string(sheets) + " sheets");
            bare_export_ms = std::min(bare_export_ms, bench::time_ms([&] {
                docs::Workbook tmpl = docs::read_xlsx(template_file);
                docs::Workbook out;
                // Up to and including ORDERS, which makes the same 21 sheets as the real export.
                for (int s = 0; s <= ORDERS; ++s) {
                    docs::Sheet& sheet = out.add_sheet("S" + std::to_string(s));
                    sheet = tmpl.sheets.front();
                    // The assignment above copies the whole template sheet, its name included, so
                    // the name has to be set again afterwards.
                    sheet.name = "S" + std::to_string(s);
                    // The template's block is rows 7 to 14. Inserting 60 - 8 = 52 rows at 15
                    // extends it to row 66, the last row the fill loop below reaches.
                    sheet.insert_rows(15, LINES - 8);
                    // The inserted rows as the block's last row: its cells' styles.
                    for (int r = 15; r < 15 + LINES - 8; ++r)
                        for (int c = 1; c <= 28; ++c)
                            if (const docs::Cell* last = sheet.find(14, c)) sheet.cell(r, c) = *last;
                    for (int r = 7; r < 7 + LINES; ++r) {
                        const std::string n = std::to_string(r);
                        // Ten plain values and eight formulas per row stand in for the real
                        // contents: row 7, column 1 gets 8, and column 12 gets "K7/F7/1.03". Only
                        // the amount of work counts here, not the results.
                        for (int c : {1, 2, 4, 5, 6, 7, 10, 11, 13, 15}) sheet.cell(r, c).value = double(r + c);
                        for (int c : {12, 14, 16, 17, 19, 22, 23, 24}) sheet.set_formula(r, c, "K" + n + "/F" + n + "/1.03");
                    }
                }
                docs::write_xlsx(out, dir / "bare.xlsx");
            }));
        }
        std::printf("  export of %d sheets %.1f ms, bare copy, fill and write %.1f ms\n", ORDERS + 1, export_ms, bare_export_ms);
        {
            // One more pass in separate steps, printed to show where the export's time goes and
            // not judged. It writes over the same export.xlsx.
            dprod::LiquidationStyleInputs inputs;
            const double read_ms = bench::time_ms([&] { inputs = data::production::load_production_liquidation_inputs(ctx, orders, po_rows); });
            data::production::LiquidationTemplate found;
            const double template_ms = bench::time_ms(
                [&] { found = data::production::load_production_liquidation_template(ctx, runtime_paths().data_dir, templates, texts); });
            dprod::LiquidationWorkbook made;
            const double build_ms = bench::time_ms([&] { made = dprod::build_production_liquidation_workbook(found.sheet, orders, inputs); });
            const double write_ms = bench::time_ms([&] { docs::write_xlsx(made.workbook, dir / "export.xlsx"); });
            std::printf("  of the export: reads %.1f ms, template %.1f ms, sheets %.1f ms, write %.1f ms\n", read_ms,
                        template_ms, build_ms, write_ms);
        }
        verdict("the export vs a bare copy, fill and write", export_ms / bare_export_ms, 2);

        // The save of every order against one bare transaction of the same patches.
        double save_ms = 1e18, bare_save_ms = 1e18;
        // When set, replaces the number of save rounds, for example to keep the save running long
        // enough for a profiler. It needs a positive number: atoi reads other text as 0, and then
        // no round runs.
        const char* PROF = std::getenv("LIQ_PROF_ROUNDS");
        for (int round = 0; round < (PROF ? std::atoi(PROF) : SAVE_ROUNDS); ++round) {
            std::vector<data::production::LiquidationOrderSave> parts;
            // A new value each round, 1300, 1301 and so on, all different from the 1200 typed in
            // the window, so every save really changes the orders.
            const std::string value = std::to_string(1300 + round);
            for (const auto& order : orders) {
                RecordEdits edits;
                edits.cells.push_back(CellEdit{Json::array({"ship_qty"}), Json(record_text(order, "ship_qty")), Json(value), "Ship Qty"});
                // A quantity the order does not have yet is given as null for the old value, not
                // as an empty text.
                edits.cells.push_back(CellEdit{Json::array({"actual_cut_qty"}),
                                               record_text(order, "actual_cut_qty").empty() ? Json() : Json(record_text(order, "actual_cut_qty")),
                                               Json(value), "Actual Cut Qty"});
                parts.push_back({order, std::move(edits)});
            }
            data::production::LiquidationSaved saved;
            // parts is moved into the call and is empty of use afterwards, which is why every
            // round builds it again, outside the timing.
            save_ms = std::min(save_ms, bench::time_ms([&] { saved = data::production::save_production_liquidation(ctx, std::move(parts), {}); }));
            if (saved.orders.size() != std::size_t(ORDERS)) fail("the save stored " + std::to_string(saved.orders.size()));
            // The next round's old values come from these records. Keeping the earlier ones would
            // state values the store no longer holds.
            orders = saved.orders;
            Json patches = Json::array();
            // Built from the orders just saved and before the clock starts, so the floor writes
            // the same content and pays for no compacting.
            for (const auto& order : orders) patches.push_back(dprod::compact_production_overlay(order));
            bare_save_ms = std::min(bare_save_ms, bench::time_ms([&] {
                auto res = bare_client.Post("/save", Json{{"items", patches}}.dump(), "application/json");
                if (!res || res->status != 200) fail("the bare save failed");
            }));
        }
        {
            // The request without a change: what the route costs before any write.
            std::vector<data::production::LiquidationOrderSave> empty;
            for (const auto& order : orders) {
                RecordEdits none;
                // The old and the new value are the same text, so there is an edit to check but
                // nothing to change.
                none.cells.push_back(CellEdit{Json::array({"ship_qty"}), Json(record_text(order, "ship_qty")),
                                              Json(record_text(order, "ship_qty")), "Ship Qty"});
                empty.push_back({order, std::move(none)});
            }
            double same_ms = 1e18;
            for (int round = 0; round < ROUNDS; ++round)
                same_ms = std::min(same_ms, bench::time_ms([&] { data::production::save_production_liquidation(ctx, empty, {}); }));
            // The store's transaction alone, in this process.
            std::vector<store::ProductionOverlaySave> saves;
            // The same unchanged edits as above, handed straight to the store without the client,
            // HTTP or the route. As they change nothing, each round can use them again.
            for (const auto& part : empty) {
                store::ProductionOverlaySave one;
                one.record_id = record_text(part.order, "record_id");
                one.order = dprod::production_liquidation_save_order(part.order);
                one.edits = part.edits;
                one.now = "2026-12-01 10:00:00";
                saves.push_back(std::move(one));
            }
            double store_ms = 1e18;
            for (int round = 0; round < ROUNDS; ++round)
                store_ms = std::min(store_ms, bench::time_ms([&] {
                    store::save_production_overlays(options.db_path, dprod::production_overlay_rules(), saves);
                }));
            // The floor's transaction alone, in this process.
            Json patches = Json::array();
            for (const auto& order : orders) patches.push_back(dprod::compact_production_overlay(order));
            double bare_store_ms = 1e18;
            for (int round = 0; round < ROUNDS; ++round)
                bare_store_ms = std::min(bare_store_ms, bench::time_ms([&] {
                    // The same writes as the /save route, less HTTP and parsing, to set beside the
                    // store's own transaction.
                    store::with_transaction(options.db_path, [&](store::Connection& conn) { write_bare_patches(conn, patches); });
                }));
            // A request that writes nothing: the server's session and right checks.
            double factories_ms = 1e18;
            for (int round = 0; round < ROUNDS; ++round)
                factories_ms = std::min(factories_ms, bench::time_ms([&] { data::production::load_production_factories_from_source(ctx); }));
            std::printf("  of the save: 20 orders unchanged %.1f ms, the store's transaction alone %.1f ms "
                        "(the floor's %.1f ms), the factory list's read %.1f ms\n",
                        same_ms, store_ms, bare_store_ms, factories_ms);
        }
        std::printf("  save of %d orders %.1f ms, one bare transaction %.1f ms\n", ORDERS, save_ms, bare_save_ms);
        verdict("the save of 20 orders vs one bare transaction", save_ms / bare_save_ms, 2);
        // The app goes while its server still runs, so nothing it does on closing meets a dead
        // port. The module, commands and page pointers end here.
        app.reset();
    }
    // Kept connections lead to this backend's server. They are dropped before it stops, since the
    // next backend starts a server of its own.
    net::forget_kept_connections();
    bare.stop();
    bare_loop.join();
    server.stop();
    // With an error code remove_all does not throw, so a file that cannot be deleted does not end
    // the run.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform on construction. A platform set from
    // outside is kept, so the windows can be watched on a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Line buffering makes each result appear as soon as it is printed, even when the output goes
    // to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DATABASE_URL");
    // Owned by main, so a throwaway server, if one is made, lasts until the last backend is done.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_liquidation_");
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        run_backend(backend);
    }
    std::printf("liquidation: %s\n", g_all_held ? "every target holds" : "some targets do not hold");
    return g_all_held ? 0 : 1;
}
