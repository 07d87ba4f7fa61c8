// The record stores through a real moravel-server on loopback (SQLite, or PostgreSQL
// when MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL names one), with
// 20,000 BOM items and 10,000 purchase-order versions, each figure against a
// floor measured in the same run:
//   a save in the BOM item window until the BOM page and a second list page
//     viewing the BOM item store both show it, vs the bare save request of the
//     same kind (the item's changed cells, one POST) — target <= 1.3 — and the
//     event loop's longest stall meanwhile (target <= 50 ms);
//   the BomItemStore's and the PurchaseOrderStore's own load (their `read`)
//     vs the bare paged read of the same rows with its JSON parse — target <= 1.5;
//   the heap bytes allocated (malloc's in-use bytes, every arena) by the store
//     and two list pages viewing it vs the store and one page — target <= 1.1.
// The items go in through the server, which writes an editor's history row for
// each; both stores' reads look up every row's latest editor among them. When
// the BOM page's load runs past its time-out with them, the run says so, clears
// the history rows and measures the loads again before the window and the pages.
// The machine may be loaded: times are the best of a few rounds, and the stall
// leaves out the time the thread waited for a CPU (the GUI tests' stall watch).
// The heap is set as the programs set it (keep_freed_heap_for_reuse).
#include "core/fileutil.h"
#include "core/heap_reuse.h"
#include "core/paths.h"
#include "data/bom/item_store.h"
#include "data/context.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/orders/order_store.h"
#include "domain/bom/edits.h"
#include "domain/bom/list_view.h"
#include "gui/bom/bom_item_window.h"
#include "gui/bom/bom_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/list_page.h"
#include "net/operations_bom.h"
#include "net/operations_orders.h"
#include "net/operations_records.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/purchase_order_signature.h"
#include "store/purchase_orders.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

constexpr int BOM_ITEMS = 20000;
constexpr int ITEM_BATCH = 500;
constexpr int VERSIONS = 10000;
constexpr int LINES_PER_VERSION = 6;
constexpr int SAVE_ROUNDS = 5;
constexpr int LOAD_ROUNDS = 3;

bool g_all_held = true;

void verdict(const char* what, double figure, double target, const char* unit = "x") {
    const bool holds = figure <= target;
    g_all_held = g_all_held && holds;
    std::printf("  %-58s %8.2f%s  (target <= %.2f%s)  %s\n", what, figure, unit, target, unit,
                holds ? "holds" : "DOES NOT HOLD");
}

double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall and process CPU time (client and server threads) of one call, each kept at its least.
struct Timing {
    double wall = 1e18, cpu = 1e18;
    template <class Fn>
    void take(Fn&& fn) {
        const double cpu_at = process_cpu_ms();
        wall = std::min(wall, bench::time_ms(fn));
        cpu = std::min(cpu, process_cpu_ms() - cpu_at);
    }
};

std::size_t allocated_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Sleeps in the event loop between checks (a 2 ms tick wakes it): a busy loop would take a core from
// the workers and the server it waits on.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 120000) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(2);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

void fail(const std::string& why) {
    std::fprintf(stderr, "record_stores: %s\n", why.c_str());
    std::exit(2);
}

std::string item_id_of(int n) { return "RS-ITEM-" + std::to_string(100000 + n); }

Record seeded_item(int n) {
    const std::string style = "RS" + std::to_string(1000 + n / 100);
    return Record{{"item_id", item_id_of(n)},
                  {"style_code", style},
                  {"bom_version", "TP"},
                  {"bom_name", "Bench BOM"},
                  {"item_code", style + "-TRM-" + std::to_string(n % 100)},
                  {"item_name", "Main label " + std::to_string(n)},
                  {"item_type", n % 3 ? "Trims" : "Fabric"},
                  {"section", n % 3 ? "TRIM" : "MATERIAL"},
                  {"color", "Black"},
                  {"description", "Woven main label, satin finish"},
                  {"uom", "PCS"},
                  {"qty_per_garment", "1.0"},
                  {"default_supplier", "Label Co."},
                  {"standard_price", "0.12"},
                  {"currency", "USD"},
                  {"status", n % 2 ? "approved" : "checking"}};
}

// The order versions with their lines and the summaries a save would have written.
void seed_versions(const fs::path& db) {
    store::with_transaction(db, [](store::Connection& conn) {
        std::vector<std::pair<int, Record>> versions;
        for (int o = 1; o <= VERSIONS; ++o) {
            Json items = Json::array();
            for (int l = 0; l < LINES_PER_VERSION; ++l) {
                const std::string style = "ST" + std::to_string(o % 500) + (l % 3 ? "A" : "B");
                static const char* sizes[] = {"S", "M", "L", "XL", "M", "L"};
                items.push_back({{"sku", std::to_string(o * 10 + l)}, {"mfg_style", style}, {"mfg_color", "BLACK"},
                                 {"size_desc", sizes[l]}, {"description", "Crew neck tee"}, {"cost_unit", "$4.50"},
                                 {"pack_qty", "2"}, {"total_units", "200"}});
            }
            Record record = {{"po_number", "PO" + std::to_string(100000 + o % 7500)},
                             {"po_date", std::to_string(1 + o % 12) + "/" + std::to_string(1 + o % 28) + "/2025"},
                             {"po_time", "10:00"},
                             {"simple_domestic_pt", "RazudoViruvizaRE-" + std::to_string(o)},
                             {"vendor_name", "Moravel Garments Co., Ltd."},
                             {"total_cost", "12,345.60"},
                             {"total_qty", "1,200"},
                             {"source_pdf", "/data/orders/PO" + std::to_string(o) + ".pdf"},
                             {"items", items}};
            versions.emplace_back(o, std::move(record));
        }
        bench::insert_purchase_order_versions(conn, versions);
    });
}

// A store whose load and notes run in place, on the caller's thread: its load is its read alone,
// with a pool of the app runner's size for the reads it sends side by side, as the app gives it.
data::StoreRuntime in_place(const std::shared_ptr<data::DataContext>& ctx) {
    static TaskRunner pool(gui::BackgroundRunner::default_thread_count());
    return data::StoreRuntime{[](data::RecordStore::Job job) { job(); }, [](data::RecordStore::Job job) { job(); }, ctx,
                              &pool};
}

// ---- the stores' loads against the bare paged reads

void bench_loads(const std::shared_ptr<data::DataContext>& ctx, const char* history) {
    const net::ServerSettings settings = ctx->server_settings();
    Timing bom_store, bom_bare, po_store, po_bare, latest;
    std::size_t latest_count = 0;
    std::size_t bom_rows = 0, bom_read = 0, po_rows = 0, po_read = 0;
    const bool boms = bench::wants_part("bom_load"), orders = bench::wants_part("order_load");
    for (int round = 0; round < LOAD_ROUNDS; ++round) {
        if (boms) {
            bom_bare.take([&] { bom_read = net::fetch_bom_items(settings).size(); });
            bom_store.take([&] {
                data::bom::BomItemStore store(in_place(ctx));
                store.load();
                bom_rows = store.snapshot()->rows.size();
            });
            // The BOM store's read looks up each row's latest editor in this index.
            latest.take([&] { latest_count = data::load_entity_latest_editors_from_source(*ctx, "bom").size(); });
        }
        if (orders) {
            po_bare.take([&] { po_read = net::fetch_all_orders(settings, data::ORDER_FETCH_LIMIT).size(); });
            po_store.take([&] {
                data::orders::PurchaseOrderStore store(in_place(ctx));
                store.load();
                po_rows = store.snapshot()->rows.size();
            });
        }
    }
    if (boms && (bom_rows != BOM_ITEMS || bom_read != BOM_ITEMS))
        fail("the BOM item store holds " + std::to_string(bom_rows) + " rows, the read " + std::to_string(bom_read));
    if (orders && (po_read != VERSIONS || po_rows < VERSIONS))
        fail("the order store holds " + std::to_string(po_rows) + " rows, the read " + std::to_string(po_read));
    std::printf("store loads, %s (best of %d; wall, and CPU of every thread: client and server):\n", history, LOAD_ROUNDS);
    if (boms) {
    std::printf("  BomItemStore load of %zu items: %.0f ms (CPU %.0f); bare paged read + JSON parse %.0f ms (CPU %.0f)\n",
                bom_rows, bom_store.wall, bom_store.cpu, bom_bare.wall, bom_bare.cpu);
    verdict("BomItemStore load / bare paged read, wall", bom_store.wall / bom_bare.wall, 1.5);
    verdict("BomItemStore load / bare paged read, CPU", bom_store.cpu / bom_bare.cpu, 1.5);
    std::printf("  of which the BOM read's latest editors (load_entity_latest_editors_from_source, %zu entries): %.0f ms "
                "(CPU %.0f)\n",
                latest_count, latest.wall, latest.cpu);
    }
    if (!orders) return;
    std::printf("  PurchaseOrderStore load of %zu versions (%zu rows): %.0f ms (CPU %.0f); bare paged read + JSON parse "
                "%.0f ms (CPU %.0f)\n",
                po_read, po_rows, po_store.wall, po_store.cpu, po_bare.wall, po_bare.cpu);
    verdict("PurchaseOrderStore load / bare paged read, wall", po_store.wall / po_bare.wall, 1.5);
    verdict("PurchaseOrderStore load / bare paged read, CPU", po_store.cpu / po_bare.cpu, 1.5);
}

gui::ListPageOptions bom_list_options() {
    gui::ListPageOptions options;
    options.table_key = "record_stores_bench";
    // The BOM page's own columns, as another module's list of BOM items would show them.
    for (const auto& column : domain::bom::BOM_COLUMNS())
        if (column.key != "select_flag")
            options.columns.push_back({std::string(column.key), std::string(column.text_key), column.width});
    options.id_of = [](const Record& row) { return record_text(row, "item_id"); };
    return options;
}

std::string shown_name(const gui::ListPage& page, const std::string& id) {
    const Record* row = page.row(id);
    return row ? record_text(*row, "item_name") : std::string();
}

// ---- a save in the item window until both lists show it, against the bare save request

void bench_save(MoravelApp& app, gui::BomModule& bom, const net::ServerSettings& settings) {
    auto& store = app.records<data::bom::BomItemStore>();
    gui::ListPage second(app.widget_host(), nullptr, bom_list_options());
    second.resize(1000, 600);
    second.show();
    second.view_store(store);
    if (!wait_for([&] { return second.row_count() == BOM_ITEMS && bom.page()->row_count() == BOM_ITEMS; }))
        fail("the pages show " + std::to_string(second.row_count()) + " and " + std::to_string(bom.page()->row_count()) +
             " rows");
    auto idle = [&] {
        QElapsedTimer quiet;
        quiet.start();
        wait_for([&] {
            if (app.runner().job_count() > 0) quiet.restart();
            return quiet.elapsed() > 300;
        });
    };
    idle();
    std::vector<double> window_ms, bare_ms, store_ms;
    qint64 longest = 0, longest_wall = 0;
    double longest_cpu = 0, longest_waited = 0;
    std::string longest_report;
    for (int round = -1; round < SAVE_ROUNDS; ++round) {  // the first round unmeasured: Qt's one-time set-up
        const std::string id = item_id_of(7 + 101 * (round + 1));
        const Record* held = store.snapshot()->find(id);
        if (!held) fail("no row " + id + " in the store");
        QPointer<gui::BomItemWindow> window = gui::open_bom_item_detail_window(app, *held, false, false);
        window->show_warning = [](const QString& title, const QString& text) {
            std::fprintf(stderr, "record_stores: %s: %s\n", title.toStdString().c_str(), text.toStdString().c_str());
        };
        if (!wait_for([&] { return window && window->isVisible() && window->lists_loaded() && window->suppliers_loaded(); }))
            fail("the item window did not open");
        idle();
        const std::string renamed = "Renamed in window " + std::to_string(round + 2);
        window->field("item_name")->setText(QString::fromStdString(renamed));
        double took = 0;
        double noted = -1;  // when the store's change note for the item came, from the click
        QElapsedTimer since_click;
        auto note = store.subscribe([&](const data::RecordChange& change, const data::Snapshot&) {
            if (noted < 0 && std::find(change.changed.begin(), change.changed.end(), id) != change.changed.end())
                noted = since_click.nsecsElapsed() / 1e6;
        });
        {
            test::StallWatch watch("the save", 1 << 30);
            took = bench::time_ms([&] {
                since_click.start();
                window->save_button()->click();
                if (!wait_for([&] { return shown_name(*bom.page(), id) == renamed && shown_name(second, id) == renamed; }))
                    fail("the save did not reach both pages");
            });
            if (round >= 0 && watch.longest_ms() > longest) {
                longest = watch.longest_ms();
                longest_wall = watch.longest_wall_ms();
                longest_cpu = watch.longest_cpu_ms();
                longest_waited = watch.longest_waited_ms();
                longest_report = watch.longest_report();
            }
        }
        wait_for([&] { return window.isNull(); });
        idle();
        // The bare request: the same kind of change (one cell, its base) to another item, one POST.
        const std::string other = item_id_of(11 + 101 * (round + 1));
        const Record* loaded = store.snapshot()->find(other);
        if (!loaded) fail("no row " + other + " in the store");
        Record edited = *loaded;
        edited["item_name"] = "Renamed bare " + std::to_string(round + 2);
        const Json cells = domain::bom::bom_item_cells(*loaded, edited)["cells"];
        const double bare = bench::time_ms([&] { net::save_bom_item_edits(settings, other, cells); });
        note.reset();
        if (round >= 0) {
            window_ms.push_back(took);
            bare_ms.push_back(bare);
            store_ms.push_back(noted);
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double window_best = *std::min_element(window_ms.begin(), window_ms.end());
    const double bare_best = *std::min_element(bare_ms.begin(), bare_ms.end());
    std::printf("save in the BOM item window until the BOM page and a second page show it (%d rounds):\n", SAVE_ROUNDS);
    std::printf("  window save to both lists: best %.1f ms, median %.1f ms; bare save request: best %.1f ms, median %.1f ms\n",
                window_best, median(window_ms), bare_best, median(bare_ms));
    std::printf("  of which the save until the store's change note: best %.1f ms, median %.1f ms (the window's steps and "
                "requests); the rest is the note until both lists show the row\n",
                *std::min_element(store_ms.begin(), store_ms.end()), median(store_ms));
    verdict("window save to both lists / bare save request, best", window_best / bare_best, 1.3);
    verdict("window save to both lists / bare save request, median", median(window_ms) / median(bare_ms), 1.3);
    std::printf("  longest turn of the event loop meanwhile: %lld ms without its wait for a CPU (%lld ms wall, "
                "%.0f ms CPU, %.0f ms waiting for a CPU)\n",
                static_cast<long long>(longest), static_cast<long long>(longest_wall), longest_cpu, longest_waited);
    verdict("longest event-loop stall", static_cast<double>(longest), 50, " ms");
    if (longest > 50) std::printf("  the longest turn:%s\n", longest_report.c_str());
}

// ---- two pages viewing one store against one

void bench_memory(MoravelApp& app, const std::shared_ptr<data::DataContext>& ctx) {
    malloc_trim(0);
    const std::size_t before = allocated_bytes();
    auto store = std::make_unique<data::bom::BomItemStore>(in_place(ctx));
    store->load();
    const std::size_t loaded = allocated_bytes();
    auto page_on = [&] {
        auto page = std::make_unique<gui::ListPage>(app.widget_host(), nullptr, bom_list_options());
        page->resize(1000, 600);
        page->show();
        page->view_store(*store);
        wait_for([&] { return page->row_count() == BOM_ITEMS; });
        for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
        return page;
    };
    auto one = page_on();
    const std::size_t with_one = allocated_bytes();
    auto two = page_on();
    const std::size_t with_two = allocated_bytes();
    const double mb = 1024.0 * 1024.0;
    std::printf("memory, heap bytes in use (malloc's in-use bytes of every arena):\n");
    std::printf("  the store of %zu items %.1f MB; one page viewing it +%.1f MB; a second page +%.1f MB\n",
                store->snapshot()->rows.size(), (loaded - before) / mb, (double(with_one) - double(loaded)) / mb,
                (double(with_two) - double(with_one)) / mb);
    verdict("store + two pages / store + one page", (double(with_two) - double(before)) / (double(with_one) - double(before)),
            1.1);
    two.reset();
    one.reset();
    store.reset();
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_heap_for_reuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it is measured
    unsetenv("DATABASE_URL");
    // PostgreSQL when one is named (ORLAN_ERP_DATABASE_URL, or a throwaway database on
    // MORAVEL_TEST_PG_URL), else SQLite.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_record_stores_");
    const std::string backend = pg_url.empty() ? "SQLite" : "PostgreSQL";
    bench::use_bench_backend(pg_url.empty() ? "sqlite" : "postgresql", pg_url);
    const fs::path dir = fs::temp_directory_path() / ("bench_record_stores_" + std::to_string(::getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    store::init_db(runtime_paths().db_path);
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    seed_versions(options.db_path);
    auto server = std::make_unique<server::MoravelServer>(options);
    const int port = server->start_background();
    const std::string token = bench::seed_session(options.db_path);
    net::set_session_token(token);
    const Record settings{{"data_mode", "online"},
                          {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                          {"device_id", bench::SEEDED_DEVICE_ID},
                          {"auto_check_updates", false},
                          {"request_timeout_seconds", 300}};
    write_text_file(runtime_paths().server_settings_path, settings.dump());
    // The items go in through the server, as imports store them.
    for (int at = 0; at < BOM_ITEMS; at += ITEM_BATCH) {
        net::RecordList batch;
        for (int n = at; n < at + ITEM_BATCH; ++n) batch.push_back(seeded_item(n));
        net::upsert_bom_items(settings, "bulk_trims", batch);
    }
    auto ctx = std::make_shared<data::DataContext>(runtime_paths().db_path, settings);
    std::printf("record_stores: %d BOM items, %d order versions of %d lines, a real moravel-server on %s\n", BOM_ITEMS,
                VERSIONS, LINES_PER_VERSION, backend.c_str());

    bench_loads(ctx, "an editor's history row per item, as the server writes them");
    // MORAVEL_BENCH_PARTS: "bom_load", "order_load", "save", "memory".
    if (bench::wants_part("save") || bench::wants_part("memory")) {
        gui::BomModule* bom = nullptr;
        AppStart start;
        start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                              {"session_token", token}};
        start.modules = {[&](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
            auto made = std::make_unique<gui::BomModule>(app);
            bom = made.get();
            return made;
        }};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        QString last_status;
        QObject::connect(app.get(), &MoravelApp::status_changed, [&](const QString& text) { last_status = text; });
        app->main_window()->resize(1240, 760);
        app->main_window()->show();
        // A load ends loaded or failed (its time-out included).
        auto load_page = [&] {
            app->switch_module("bom");
            double took = bench::time_ms([&] {
                wait_for([&] { return !app->module_data_loading("bom") &&
                                      (app->module_data_loaded("bom") || app->module_data_failed("bom")); }, 600000);
            });
            std::printf("BOM page load: %s after %.0f ms%s%s\n", app->module_data_loaded("bom") ? "loaded" : "FAILED", took,
                        app->module_data_loaded("bom") ? "" : ": ", app->module_data_loaded("bom") ? "" : last_status.toStdString().c_str());
            return app->module_data_loaded("bom");
        };
        if (!load_page()) {
            // The figures below need the page: without the history rows its load is shorter.
            std::printf("  the history rows are cleared to measure the rest\n");
            g_all_held = false;
            store::with_transaction(options.db_path, [](store::Connection& conn) { conn.execute("DELETE FROM entity_history"); });
            bench_loads(ctx, "without history rows");
            app->ensure_module_data_loaded("bom", true);
            if (!load_page()) fail("the BOM page did not load without history rows either");
        }
        if (bench::wants_part("save")) bench_save(*app, *bom, ctx->server_settings());
        if (bench::wants_part("memory")) bench_memory(*app, ctx);
        app.reset();
    }
    server.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::printf("record_stores: %s\n", g_all_held ? "every target holds" : "some targets do not hold");
    return g_all_held ? 0 : 1;
}
