// The Production page through a real moravel-server on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, offscreen, over
// 20,000 orders (5,000 purchase orders of four styles) whose first 2,000 have
// pictures of their own: distinct 3000 by 2000 JPEG files, 200 of them answered
// by a picture server. Each figure against a floor measured in the same run:
//   the page filled and first painted (the user-interface thread's CPU time
//     while a forced load lands, its index made on the worker) vs a bare
//     QTableView over a QStandardItemModel of the same 33 texts per row (target <= 2);
//   the "All" filter and the sort by Ship date vs a loop over precomputed
//     lower-case texts and std::stable_sort (target <= 3, each under 50 ms);
//   scrolling through the 2,000 pictured rows until every thumbnail shows vs a
//     bare loop reading, decoding and scaling the same files (target <= 1.5),
//     with no event-loop stall over 100 ms meanwhile;
//   deleting 200 ticked orders vs one bare transaction deleting 200 such rows
//     (target <= 2).
// Times are the best of a few rounds where a round can repeat: the machine may be loaded.
#include "core/fileutil.h"
#include "core/heap_reuse.h"
#include "core/paths.h"
#include "core/text.h"
#include "domain/production/list_view.h"
#include "domain/production/overlays.h"
#include "data/context.h"
#include "data/production/order_store.h"
#include "data/techpack/tech_pack_store.h"
#include "net/server_api.h"
#include "gui/production/production_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/filter_sort_bar.h"
#include "gui/widgets/list_page.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/tech_packs.h"
#include "bench_helpers.h"
#include "bench_production.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
namespace dprod = moravel::domain::production;

namespace {

constexpr int ORDERS = 5000;
constexpr int STYLES_PER_ORDER = 4;
constexpr int PICTURED = 2000;  // the orders of the first 500 purchase orders
constexpr int SERVED = 200;     // of those, the pictures a server answers
constexpr int DELETED = 200;

bool g_all_held = true;

void verdict(const std::string& what, double figure, double target, const char* unit = "x") {
    g_all_held = bench::verdict(what, figure, target, unit) && g_all_held;
}

[[noreturn]] void fail(const std::string& why) { bench::fail_bench("production_tab", why); }

using bench::cpu_ms;
using bench::thread_cpu_ms;
using bench::wait_for;

// Distinct styles for the pictured orders, then styles shared by 40 orders each.
std::string style_of(int order, int k) {
    const int group = order <= PICTURED / STYLES_PER_ORDER ? order : 1000 + order % 125;
    return "PT" + std::to_string(10000 + group * STYLES_PER_ORDER + k);
}

std::string record_id_of(int order, int k) { return "po-" + std::to_string(order) + "-" + style_of(order, k); }

// One picture's bytes: a 3000 by 2000 JPEG, copied under a name per order.
std::string jpeg_bytes() {
    QImage image(3000, 2000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 3000, 2000);
    gradient.setColorAt(0, QColor("#1f3b70"));
    gradient.setColorAt(1, QColor("#c8a25a"));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 40; ++i) painter.fillRect(60 * i, 40 * i, 300, 200, QColor::fromHsv((i * 37) % 360, 160, 200));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

void seed(const fs::path& db, const fs::path& pictures, const std::string& served) {
    const std::string bytes = jpeg_bytes();
    store::with_transaction(db, [&](store::Connection& conn) {
        std::vector<std::pair<int, Record>> versions;
        static const char* sizes[] = {"S", "M", "L"};
        for (int o = 1; o <= ORDERS; ++o) {
            Json items = Json::array();
            for (int k = 0; k < STYLES_PER_ORDER; ++k)
                for (int l = 0; l < 3; ++l)
                    items.push_back({{"sku", std::to_string(o * 100 + k * 3 + l)}, {"mfg_style", style_of(o, k)},
                                     {"mfg_color", "NAVY"}, {"size_desc", sizes[l]}, {"description", "Crew neck tee"},
                                     {"cost_unit", "$4.50"}, {"pack_qty", "2"}, {"total_packs", "50"},
                                     {"total_units", std::to_string(100 + (o * 7 + k) % 400)}});
            versions.emplace_back(
                o, Record{{"po_number", "PO" + std::to_string(100000 + o)},
                          {"po_date", std::to_string(1 + o % 12) + "/" + std::to_string(1 + o % 28) + "/2025"},
                          {"po_time", "10:00"},
                          {"ship_date", std::to_string(1 + (o * 5) % 12) + "/" + std::to_string(1 + (o * 3) % 28) + "/2026"},
                          {"cancel_date", "12/31/2026"},
                          {"vendor_name", "Moravel Garments Co., Ltd."},
                          {"total_cost", "21,600.00"},
                          {"total_qty", "4,800"},
                          {"items", items}});
        }
        bench::insert_purchase_order_versions(conn, versions);
        // Overlays of the pictured orders and of the next 200, the ones deleted.
        std::vector<Record> overlays;
        for (int n = 0; n < PICTURED + DELETED; ++n) {
            const int o = 1 + n / STYLES_PER_ORDER;
            const int k = n % STYLES_PER_ORDER;
            Record overlay = {{"record_id", record_id_of(o, k)}, {"style", style_of(o, k)},
                              {"updated_at", "2026-01-02 08:00:00"}};
            if (n < PICTURED) {
                // A pictured order's style is its own: the style's tech pack names the picture.
                const std::string name = "o" + std::to_string(n) + ".jpg";
                write_text_file(pictures / name, bytes);
                store::save_tech_pack_record(
                    conn, Record{{"style_code", style_of(o, k)},
                                 {"image_path", n < SERVED ? served + "/" + name : (pictures / name).string()}});
            }
            overlays.push_back(std::move(overlay));
        }
        bench::insert_production_overlays(conn, overlays);
        // The floor's copy of the rows a delete removes.
        conn.execute("CREATE TABLE bare_overlays (record_id TEXT PRIMARY KEY, record_json TEXT NOT NULL, revised_at TEXT)");
        conn.execute("INSERT INTO bare_overlays SELECT record_id, record_json, revised_at FROM production_order_overlays");
    });
}

std::vector<std::string> column_keys() {
    std::vector<std::string> keys;
    for (const auto& column : dprod::PRODUCTION_COLUMNS())
        if (column.key != "select_flag") keys.emplace_back(column.key);
    return keys;
}

// The bare floor of the fill: the same texts in a standard model under a plain table, painted once.
double bare_fill_cpu_ms(const std::vector<const Record*>& rows) {
    const std::vector<std::string> keys = column_keys();
    QTableView view;
    view.resize(1200, 620);
    view.show();
    QApplication::processEvents();
    return cpu_ms([&] {
        auto* model = new QStandardItemModel(int(rows.size()), int(keys.size()) + 1, &view);
        for (int r = 0; r < int(rows.size()); ++r)
            for (int c = 0; c < int(keys.size()); ++c)
                model->setItem(r, c + 1, new QStandardItem(QString::fromStdString(record_text(*rows[std::size_t(r)], keys[std::size_t(c)]))));
        view.setModel(model);
        view.repaint();
    });
}

void run_backend(const std::string& backend) {
    const fs::path dir = fs::temp_directory_path() / ("bench_production_tab_" + std::to_string(::getpid())) / backend;
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    const fs::path pictures = dir / "pictures";
    fs::create_directories(pictures);

    // The picture server: the first SERVED pictures, read from the folder.
    httplib::Server side;
    side.Get(R"(/(o\d+\.jpg))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(read_file(pictures / req.matches[1].str()).value_or(std::string()), "image/jpeg");
    });
    side.new_task_queue = [] { return new httplib::ThreadPool(8); };
    const int side_port = side.bind_to_any_port("127.0.0.1");
    std::thread side_loop([&] { side.listen_after_bind(); });
    const std::string served = "http://127.0.0.1:" + std::to_string(side_port);

    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    seed(options.db_path, pictures, served);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);
    std::printf("production_tab on %s: %d orders, %d with pictures of 3000x2000 (%d served), %d deleted\n",
                backend.c_str(), ORDERS * STYLES_PER_ORDER, PICTURED, SERVED, DELETED);
    {
        gui::ProductionModule* production = nullptr;
        auto app = bench::start_bench_app(token, {bench::bench_module(production)});
        // The app has read the tech packs before, as its start-up does: the builds take them from their store.
        auto& packs = app->records<data::techpack::TechPackStore>();
        packs.load();
        if (!wait_for([&] { return packs.loaded() && !packs.loading(); })) fail("the tech packs did not load");
        app->switch_module("production");
        if (!wait_for([&] { return app->module_data_loaded("production") && !app->module_data_loading("production"); }))
            fail("the Production page did not load");
        gui::ListPage* page = production->page();
        if (page->row_count() != std::size_t(ORDERS * STYLES_PER_ORDER))
            fail("the page shows " + std::to_string(page->row_count()) + " orders");
        production->wait_for_thumbnails(60000);

        if (bench::wants_part("fill")) {
            // The fill and first paint: what the user-interface thread does while a forced load lands.
            double fill_ms = 1e18, bare_ms = 1e18;
            for (int round = 0; round < 3; ++round) {
                bool done = false;
                const double start = thread_cpu_ms();
                production->refresh_production_module([&] { done = true; });
                if (!wait_for([&] { return done; })) fail("the forced load did not land");
                page->table()->repaint();
                fill_ms = std::min(fill_ms, thread_cpu_ms() - start);
                std::vector<const Record*> rows;
                for (std::size_t r = 0; r < page->row_count(); ++r) rows.push_back(&page->row_at(r));
                bare_ms = std::min(bare_ms, bare_fill_cpu_ms(rows));
            }
            std::printf("  fill and first paint %.0f ms of the window's thread, bare %.0f ms\n", fill_ms, bare_ms);
            verdict("20,000 orders filled and painted vs a bare table", fill_ms / bare_ms, 2);

        }
        if (bench::wants_part("filter")) {
            // The "All" filter and the sort by Ship date.
            std::vector<std::string> texts;
            for (std::size_t r = 0; r < page->row_count(); ++r) {
                std::string text;
                for (const auto& field : dprod::PRODUCTION_SEARCH_FIELDS()) text += fold_case(record_text(page->row_at(r), field)) + '\n';
                texts.push_back(std::move(text));
            }
            double filter_ms = 1e18, bare_filter_ms = 1e18;
            for (int round = 0; round < 5; ++round) {
                filter_ms = std::min(filter_ms, bench::time_ms([&] {
                    page->bar()->show_search("po10042");
                    page->refresh();
                }));
                bare_filter_ms = std::min(bare_filter_ms, bench::time_ms([&] {
                    std::vector<std::size_t> shown;
                    for (std::size_t i = 0; i < texts.size(); ++i)
                        if (texts[i].find("po10042") != std::string::npos) shown.push_back(i);
                }));
                page->bar()->show_search("");
                page->refresh();
            }
            std::printf("  the All filter %.1f ms (target < 50), bare %.2f ms\n", filter_ms, bare_filter_ms);
            verdict("the All filter vs a loop over lower-case texts", filter_ms / std::max(bare_filter_ms, 0.05), 3);
            g_all_held = g_all_held && filter_ms < 50;
            std::vector<SortKey> keys;
            for (std::size_t r = 0; r < page->row_count(); ++r) keys.push_back(dprod::production_sort_value(page->row_at(r), "ship_date"));
            double sort_ms = 1e18, bare_sort_ms = 1e18;
            for (int round = 0; round < 4; ++round) {
                sort_ms = std::min(sort_ms, bench::time_ms([&] {
                    page->bar()->set_sort({"ship_date", round % 2 ? "desc" : "asc"});
                    page->refresh();
                }));
                bare_sort_ms = std::min(bare_sort_ms, bench::time_ms([&] {
                    std::vector<std::size_t> shown(keys.size());
                    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
                    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
                }));
            }
            std::printf("  the sort by Ship date %.1f ms (target < 50), bare %.2f ms\n", sort_ms, bare_sort_ms);
            verdict("the sort by Ship date vs std::stable_sort", sort_ms / std::max(bare_sort_ms, 0.05), 3);
            g_all_held = g_all_held && sort_ms < 50;

        }
        if (bench::wants_part("pictures")) {
            // The pictured orders come first by PO number, scrolled through until every thumbnail shows.
            // A fresh app, so that no picture is cached yet.
            app.reset();
            std::error_code ignored;
            fs::remove_all(runtime_paths().data_dir / "cache", ignored);
            app = bench::start_bench_app(token, {bench::bench_module(production)});
            auto& packs_again = app->records<data::techpack::TechPackStore>();
            packs_again.load();
            if (!wait_for([&] { return packs_again.loaded() && !packs_again.loading(); })) fail("the tech packs did not load again");
            app->switch_module("production");
            if (!wait_for([&] { return app->module_data_loaded("production") && !app->module_data_loading("production"); }))
                fail("the Production page did not load again");
            page = production->page();
            page->bar()->set_sort({"po_number", "asc"});
            page->refresh();
            // The table lays its rows out on a later turn: until then its scroll range is empty.
            if (!wait_for([&] { return page->table()->verticalScrollBar()->maximum() > 0; })) fail("the table was not laid out");
            if (production->picture_of(page->shown_row(PICTURED - 1)).empty() || !production->picture_of(page->shown_row(PICTURED)).empty())
                fail("the pictured orders are not the first " + std::to_string(PICTURED));
            double scroll_ms = 0;
            qint64 stall = 0;
            {
                test::StallWatch watch("scrolling through the pictures", 1 << 30);
                scroll_ms = bench::time_ms([&] {
                    // Half a page at a time, so that every pictured row comes into view.
                    QScrollBar* bar = page->table()->verticalScrollBar();
                    const int last = int(std::int64_t(bar->maximum()) * PICTURED / (ORDERS * STYLES_PER_ORDER));
                    const int stride = std::max(1, bar->pageStep() / 2);
                    for (int value = 0;; value = std::min(last, value + stride)) {
                        bar->setValue(value);
                        QElapsedTimer pause;
                        pause.start();
                        while (pause.elapsed() < 5) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
                        if (value == last) break;
                    }
                    production->wait_for_thumbnails(600000);
                });
                stall = watch.longest_ms();
                std::printf("  the longest turn while scrolling %lld ms%s\n", static_cast<long long>(stall),
                            watch.longest_report().c_str());
            }
            // Every pictured row shows its thumbnail (a row is made when read).
            gui::DataTableModel* model = page->table()->table_model();
            int shown_pictures = 0;
            for (int r = 0; r < PICTURED; ++r)
                shown_pictures += !model->data(model->index(r, 0), Qt::DecorationRole).value<QPixmap>().isNull();
            if (shown_pictures != PICTURED)
                fail("the scroll showed " + std::to_string(shown_pictures) + " thumbnails of " + std::to_string(PICTURED));
            const double bare_pictures_ms = bench::time_ms([&] {
                httplib::Client client("127.0.0.1", side_port);
                for (int n = 0; n < PICTURED; ++n) {
                    const std::string name = "o" + std::to_string(n) + ".jpg";
                    QByteArray bytes;
                    if (n < SERVED) {
                        auto res = client.Get("/" + name);
                        if (!res) fail("the picture server did not answer");
                        bytes = QByteArray(res->body.data(), qsizetype(res->body.size()));
                    } else {
                        const std::string file = read_file(pictures / name).value_or(std::string());
                        bytes = QByteArray(file.data(), qsizetype(file.size()));
                    }
                    QImage image = QImage::fromData(bytes);
                    image = image.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    if (image.isNull()) fail("a picture did not decode");
                }
            });
            std::printf("  scrolling until %d thumbnails show %.0f ms, bare decode and scale %.0f ms\n", PICTURED, scroll_ms,
                        bare_pictures_ms);
            verdict("thumbnails of 2,000 pictures vs a bare loop", scroll_ms / bare_pictures_ms, 1.5);
            verdict("longest event-loop stall while scrolling", double(stall), 100, " ms");

        }
        // Delete 200 ticked orders, in rounds: the deleted overlays are stored again between them.
        if (bench::wants_part("delete")) {
            page->bar()->show_search("");
            page->refresh();
            std::vector<std::string> ids;
            std::vector<Record> ticked_overlays, other_overlays;
            for (int n = PICTURED; n < PICTURED + DELETED; ++n) {
                const int o = 1 + n / STYLES_PER_ORDER, k = n % STYLES_PER_ORDER;
                ids.push_back(record_id_of(o, k));
                ticked_overlays.push_back(Record{{"record_id", record_id_of(o, k)}, {"style", style_of(o, k)},
                                                 {"updated_at", "2026-01-02 08:00:00"}});
            }
            // The route alone, for 200 other orders (the first pictured ones, stored as seeded).
            std::vector<Record> others;
            for (int n = 0; n < DELETED; ++n) {
                const int o = 1 + n / STYLES_PER_ORDER, k = n % STYLES_PER_ORDER;
                others.push_back(Record{{"record_id", record_id_of(o, k)}, {"updated_at", "2026-01-02 08:00:00"}});
                other_overlays.push_back(Record{{"record_id", record_id_of(o, k)}, {"style", style_of(o, k)},
                                                {"updated_at", "2026-01-02 08:00:00"}});
            }
            // The floor commits to the same file through the same connections as the
            // server's routes: the same journal and the same disk syncs at each commit.
            store::with_transaction(options.db_path, [&](store::Connection& conn) {
                auto setting = [&](const char* sql) { return conn.execute(sql).fetchone()->values().at(0).dump(); };
                if (conn.is_postgres())
                    std::printf("  fsync %s, synchronous_commit %s (the route's and the floor's)\n", setting("SHOW fsync").c_str(),
                                setting("SHOW synchronous_commit").c_str());
                else
                    std::printf("  journal mode %s, synchronous %s (the route's and the floor's)\n",
                                setting("PRAGMA journal_mode").c_str(), setting("PRAGMA synchronous").c_str());
            });
            production->confirm_delete = [](const QString&) { return true; };
            production->show_message = [](const QString&, const QString& text, bool) {
                std::printf("  message: %s\n", text.toStdString().c_str());
            };
            data::DataContext ctx(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));
            double delete_ms = 1e18, bare_delete_ms = 1e18, route_ms = 1e18;
            std::size_t route_deleted = 0;
            for (int round = 0; round < 3; ++round) {
                if (round > 0) {
                    store::with_transaction(options.db_path, [&](store::Connection& conn) {
                        bench::insert_production_overlays(conn, ticked_overlays);
                        bench::insert_production_overlays(conn, other_overlays);
                        conn.execute("DELETE FROM bare_overlays");
                        conn.execute("INSERT INTO bare_overlays SELECT record_id, record_json, revised_at FROM production_order_overlays");
                    });
                    bool done = false;
                    production->refresh_production_module([&] { done = true; });
                    if (!wait_for([&] { return done; })) fail("the reload after a delete did not land");
                }
                for (const auto& id : ids) page->set_ticked(id, true);
                if (page->ticked_ids().size() != ids.size()) fail("the page did not tick the orders to delete");
                QApplication::processEvents();
                const std::size_t before = page->row_count();
                // The reload's replaced rows are freed on the runner: the floor runs with no such work beside it.
                if (!wait_for([&] { return app->runner().job_count() == 0; })) fail("the runner did not settle");
                // Until the rows left the page: the store tells the page on the next turn of the loop.
                delete_ms = std::min(delete_ms, bench::time_ms([&] {
                    production->delete_selected_production_order();
                    wait_for([&] { return !production->delete_running() && page->row_count() == before - ids.size(); });
                }));
                if (page->row_count() != before - ids.size()) fail("the delete left " + std::to_string(page->row_count()) + " rows");
                bare_delete_ms = std::min(bare_delete_ms, bench::time_ms([&] {
                    store::with_transaction(options.db_path, [&](store::Connection& conn) {
                        for (const auto& id : ids) conn.execute("DELETE FROM bare_overlays WHERE record_id = ?", {id});
                    });
                }));
                route_ms = std::min(route_ms, bench::time_ms([&] {
                    route_deleted = data::production::delete_production_orders_from_source(ctx, others).size();
                }));
            }
            std::printf("  delete of %d ticked orders %.1f ms (the route alone %.1f ms for %zu), bare transaction %.1f ms\n",
                        DELETED, delete_ms, route_ms, route_deleted, bare_delete_ms);
            verdict("deleting 200 ticked orders vs one bare transaction", delete_ms / bare_delete_ms, 2);
        }
        app.reset();
    }
    net::forget_kept_connections();
    server.stop();
    side.stop();
    side_loop.join();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_heap_for_reuse();  // the heap as the programs set it
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_production_tab_");
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        run_backend(backend);
    }
    std::printf("production_tab: %s\n", g_all_held ? "every target holds" : "some targets do not hold");
    return g_all_held ? 0 : 1;
}
