// The production orders built from the purchase orders through a real
// moravel-server on loopback, on SQLite and (with MORAVEL_TEST_PG_URL or
// ORLAN_ERP_DATABASE_URL) PostgreSQL: 5,000 purchase orders of four styles
// (20,000 orders, 12 line items each) and 4,000 stored overlays. Each figure
// against a floor measured in the same run:
//   the load (orders, tech packs, overlays and editors read, the orders built)
//     vs a bare route answering the same order rows and overlays from one
//     SELECT each, one parse of each raw_json and a loop filling the 46 fields
//     of each order by plain copies, the client parsing its answer (target <= 3);
//   saving one order of a style-season of 40 orders (its factory, shared with
//     the other 39) vs one bare transaction updating the same rows, the 40
//     overlays and one more (target <= 2);
//   on SQLite, the Production page's applier of 20,000 orders: the event
//     loop's longest turn meanwhile (target <= 100 ms).
// Times are the best of a few rounds: the machine may be loaded.
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "data/orders/order_store.h"
#include "data/production/order_store.h"
#include "domain/production/build.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"
#include "gui/production/production_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/purchase_order_signature.h"
#include "store/purchase_orders.h"
#include "bench_helpers.h"
#include "bench_production.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
namespace dprod = moravel::domain::production;

namespace {

// Sizes that depend on each other: ORDERS must stay a multiple of STYLE_GROUPS, because
// run_backend insists on exactly 40 orders of one style (5,000 / 125). The rows expected
// everywhere are ORDERS * STYLES_PER_ORDER = 20,000, made from 5,000 * 4 * 12 = 240,000 line
// items.
constexpr int ORDERS = 5000;
constexpr int STYLES_PER_ORDER = 4;
constexpr int ITEMS_PER_STYLE = 12;
constexpr int STYLE_GROUPS = 125;  // each style is on ORDERS / STYLE_GROUPS = 40 orders
// At most ORDERS * STYLES_PER_ORDER, or the seed would write overlays for purchase orders that do
// not exist.
constexpr int OVERLAYS = 4000;
constexpr int LOAD_ROUNDS = 3;
constexpr int SAVE_ROUNDS = 20;

// Starts true and can only fall to false; main turns it into the exit code.
bool g_all_held = true;

void verdict(const std::string& what, double figure, double target, const char* unit = "x") {
    // The call stands left of && on purpose of order: with g_all_held first, one missed target
    // would short-circuit the later verdicts and they would not be evaluated.
    g_all_held = bench::verdict(what, figure, target, unit) && g_all_held;
}

// Being noreturn, it lets callers use a result right after the check that guards it.
[[noreturn]] void fail(const std::string& why) { bench::fail_bench("production_build", why); }

// Orders with the same remainder by STYLE_GROUPS share a block of four consecutive numbers: order
// 1 with k = 0 gives 1000 + 1 * 4 + 0 = PB1004, and so does order 126. k must stay below
// STYLES_PER_ORDER, or it runs into the next group's block.
std::string style_of(int order, int k) { return "PB" + std::to_string(1000 + (order % STYLE_GROUPS) * STYLES_PER_ORDER + k); }

// The purchase orders with their lines and the summaries a save would have written, and the overlays.
void seed(const fs::path& db) {
    // Needs the tables that init_db creates, so it runs after it and before the server starts.
    store::with_transaction(db, [](store::Connection& conn) {
        std::vector<std::pair<int, Record>> versions;
        static const char* sizes[] = {"XS", "S", "M", "L", "XL", "2XL"};
        for (int o = 1; o <= ORDERS; ++o) {
            // 4 styles of 12 items make 48 items of 100 units: 4,800 units at $4.50 are 21,600.00,
            // the totals written in the record below. Change them together.
            Json items = Json::array();
            for (int k = 0; k < STYLES_PER_ORDER; ++k)
                for (int l = 0; l < ITEMS_PER_STYLE; ++l) {
                    const std::string style = style_of(o, k);
                    // With sizes[l % 6], the 12 items of a style are two colours in six sizes
                    // without a repeat; a larger ITEMS_PER_STYLE would repeat sizes in NAVY.
                    const std::string color = l < 6 ? "BLACK" : "NAVY";
                    // The last two digits of the sku hold k * 12 + l, at most 3 * 12 + 11 = 47, so
                    // the numbers of two orders cannot meet: order 1 ends at 147 and order 2
                    // starts at 200. The 12 here is ITEMS_PER_STYLE written out.
                    items.push_back({{"sku", std::to_string(o * 100 + k * 12 + l)}, {"mfg_style", style},
                                     {"mfg_color", color}, {"size_desc", sizes[l % 6]},
                                     {"description", "Crew neck tee"}, {"cost_unit", "$4.50"}, {"pack_qty", "2"},
                                     {"total_packs", "50"}, {"total_units", "100"}});
                }
            // The day is at most 28, so the date exists in whichever month it falls: order 13 gets
            // month 1 + 1 = 2 and day 14, which is 2/14/2025, and ships on 2/14/2026.
            Record record = {{"po_number", "PO" + std::to_string(100000 + o)},
                             {"po_date", std::to_string(1 + o % 12) + "/" + std::to_string(1 + o % 28) + "/2025"},
                             {"po_time", "10:00"},
                             {"ship_date", std::to_string(1 + o % 12) + "/" + std::to_string(1 + o % 28) + "/2026"},
                             {"cancel_date", "12/31/2026"},
                             {"simple_domestic_pt", "RazudoViruvizaRE-" + std::to_string(o)},
                             {"vendor_name", "Moravel Garments Co., Ltd."},
                             {"total_cost", "21,600.00"},
                             {"total_qty", "4,800"},
                             {"source_pdf", "/data/orders/PO" + std::to_string(o) + ".pdf"},
                             {"items", items}};
            // The number stored with the record is the purchase order id that the overlays' record
            // ids are built from.
            versions.emplace_back(o, std::move(record));
        }
        bench::insert_purchase_order_versions(conn, versions);
        // The overlays of the first 1,000 orders' four styles.
        std::vector<Record> overlays;
        for (int n = 0; n < OVERLAYS; ++n) {
            // Four overlays in a row go to one order, one for each of its styles: n = 5 gives
            // order 2 and k = 1, so the record id is po-2-PB1009.
            const int o = 1 + n / STYLES_PER_ORDER;
            const std::string style = style_of(o, n % STYLES_PER_ORDER);
            Record overlay = {{"record_id", "po-" + std::to_string(o) + "-" + style},
                              {"production_order", "PROD-PO" + std::to_string(100000 + o) + "-" + style},
                              {"style", style},
                              {"ship_qty", "95"},
                              {"notes", "Seeded overlay"},
                              {"updated_at", "2026-01-02 08:00:00"}};
            overlays.push_back(std::move(overlay));
        }
        bench::insert_production_overlays(conn, overlays);
        // A table of the bench's own, so that the bare save's extra row is no production overlay.
        conn.execute("CREATE TABLE IF NOT EXISTS bare_overlays (record_id TEXT PRIMARY KEY, record_json TEXT NOT NULL)");
        for (int n = 0; n < 41; ++n)
            conn.execute("INSERT INTO bare_overlays (record_id, record_json) VALUES (?, ?)",
                         {"bare-" + std::to_string(n), std::string("{}")});
    });
}

// The floor: one SELECT of the orders and one of the overlays, one parse of each raw_json and
// the 46 fields of each style's order filled by plain copies.
void serve_bare(httplib::Server& bare, const fs::path& db) {
    // The handlers run later on the server's worker threads, so each keeps its own copy of the
    // path.
    bare.Get("/orders", [db](const httplib::Request&, httplib::Response& res) {
        Json items = Json::array();
        // Both SELECTs run in one read transaction. The overlays come first because each order's
        // overlay is merged while its row is being made.
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            std::map<std::string, Json> overlays;
            for (const auto& row : conn.execute("SELECT record_id, record_json FROM production_order_overlays").fetchall())
                overlays[row[0].get<std::string>()] = Json::parse(row[1].get<std::string>());
            // The code below takes the columns by position (4 is raw_json, 7 is status), so a
            // change to this list must be carried through to the row[...] indexes.
            for (const auto& row : conn.execute("SELECT id, po_number, po_date, po_time, raw_json, created_at, "
                                                "updated_at, status FROM purchase_orders ORDER BY id DESC")
                                       .fetchall()) {
                const Json order = Json::parse(row[4].get<std::string>());
                // emplace keeps the first item seen of a style and ignores the rest, so 48 items
                // become 4 entries and order_qty is that one item's 100, not a sum. The pointers
                // lead into `order`, which outlives the map.
                std::map<std::string, const Json*> styles;
                for (const auto& item : order["items"]) styles.emplace(item["mfg_style"].get<std::string>(), &item);
                for (const auto& [style, item] : styles) {
                    Json out = Json::object();
                    // Every field is present even when nothing fills it, so the answer carries the
                    // full width of a row.
                    for (const auto& field : dprod::PRODUCTION_ORDER_FIELDS()) out[field] = "";
                    // Must have the same form as the record ids the seed writes, or the overlay
                    // lookup below finds nothing.
                    const std::string id = "po-" + json_text(row[0]) + "-" + style;
                    out["record_id"] = id;
                    out["source_type"] = "purchase_order";
                    out["source_order_id"] = json_text(row[0]);
                    out["style"] = style;
                    out["po_number"] = json_text(row[1]);
                    out["po_date"] = json_text(row[2]);
                    out["po_time"] = json_text(row[3]);
                    out["ship_date"] = order.value("ship_date", "");
                    out["cancel_date"] = order.value("cancel_date", "");
                    out["color"] = (*item)["mfg_color"];
                    out["order_qty"] = (*item)["total_units"];
                    out["created_at"] = json_text(row[5]);
                    out["updated_at"] = json_text(row[6]);
                    out["status"] = json_text(row[7]);
                    // Laid on last, so an overlay's value wins over the purchase order's; for a
                    // seeded one, updated_at becomes 2026-01-02 08:00:00.
                    if (auto it = overlays.find(id); it != overlays.end())
                        for (const auto& [key, value] : it->second.items()) out[key] = value;
                    items.push_back(std::move(out));
                }
            }
        });
        res.set_content(Json{{"items", items}}.dump(), "application/json");
    });
    bare.Post("/save", [db](const httplib::Request& req, httplib::Response& res) {
        // The rows of the style-season's 40 orders and one more: the same rows the save writes.
        const Json body = Json::parse(req.body);
        // All 41 updates share one transaction, so the floor pays for a single commit.
        store::with_transaction(db, [&](store::Connection& conn) {
            // An UPDATE changes nothing where the id has no row. The seed gives an overlay to only
            // 8 of the 40 orders of the style (1, 126 and so on to 876), so this request belongs
            // after the measured save of the same round.
            for (const auto& id : body["ids"])
                conn.execute("UPDATE production_order_overlays SET revised_at = ? WHERE record_id = ?",
                             {body["stamp"], id});
            conn.execute("UPDATE bare_overlays SET record_json = ? WHERE record_id = ?", {body.dump(), "bare-0"});
        });
        res.set_content(Json{{"item", body}}.dump(), "application/json");
    });
    // Has to be set before the server listens. httplib takes ownership of the pool, so nothing
    // here deletes it.
    bare.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // Without this, small answers could be held back by Nagle's algorithm and the floor would look
    // slower than it is.
    bare.set_tcp_nodelay(true);
}

using bench::wait_for;

// The Production page's load of every order, and the longest turn of the event loop while a forced one lands.
void bench_applier(const std::string& token) {
    // Still null when it is handed to bench_module; it is first used after the page has loaded.
    gui::ProductionModule* production = nullptr;
    auto app = bench::start_bench_app(token, {bench::bench_module(production)});
    app->switch_module("production");
    // Both conditions are needed: a page that holds data but is loading again would mix that load
    // into the turns measured below.
    if (!wait_for([&] { return app->module_data_loaded("production") && !app->module_data_loading("production"); }))
        fail("the Production page did not load");
    const std::size_t rows = production->page()->row_count();
    if (rows != std::size_t(ORDERS * STYLES_PER_ORDER)) fail("the page shows " + std::to_string(rows) + " orders");
    // Takes the largest of the rounds, unlike the times, which take the smallest: one long turn in
    // any round counts.
    qint64 longest = 0;
    for (int round = 0; round < 3; ++round) {
        // The callback writes to this local, so the round must not end before it has run; the wait
        // below sees to that, or ends the bench.
        bool done = false;
        production->refresh_production_module([&] { done = true; });
        test::StallWatch watch("the applier", 1 << 30);
        if (!wait_for([&] { return done; })) fail("the forced load did not land");
        // The condition is never true, so this runs for its full 200 ms and its result means
        // nothing; the watch is still measuring meanwhile.
        wait_for([] { return false; }, 200);  // the redraw and the thumbnails after it
        longest = std::max<qint64>(longest, watch.longest_ms());
    }
    verdict("applier of 20,000 orders: longest turn of the event loop", double(longest), 100, " ms");
    // The app ends here, while the server it talks to still runs; the caller stops that server
    // after this returns.
    app.reset();
}

void run_backend(const fs::path& dir, const std::string& backend) {
    const server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    fs::create_directories(dir);
    // The order matters: the tables, then the rows, then a server that opens a filled database.
    // The session is seeded after that, and its token is set before the first request.
    store::init_db(options.db_path);
    seed(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    net::set_session_token(token);
    Record settings = bench::bench_online_settings(port);
    // As long as the bare client's read timeout, so neither side is cut off earlier than the
    // other.
    settings["request_timeout_seconds"] = 300;
    settings["device_id"] = bench::SEEDED_DEVICE_ID;
    settings["auto_check_updates"] = false;
    // Written before the context is made, because the context takes its settings from this file.
    write_text_file(runtime_paths().server_settings_path, settings.dump());
    data::DataContext ctx(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));

    httplib::Server bare;
    serve_bare(bare, options.db_path);
    // Binding here, before the thread starts, gives the client its port at once.
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    // Must be joined before it goes out of scope, since destroying a joinable std::thread
    // terminates the program; stop() at the end lets the loop return.
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client bare_client("127.0.0.1", bare_port);
    bare_client.set_read_timeout(300, 0);

    std::printf("production_build on %s: %d purchase orders of %d styles (%d orders, %d line items each), %d overlays\n",
                backend.c_str(), ORDERS, STYLES_PER_ORDER, ORDERS * STYLES_PER_ORDER, ITEMS_PER_STYLE, OVERLAYS);
    // Larger than any real time, so the first round replaces it.
    double load_ms = 1e18, bare_ms = 1e18;
    data::RecordStore::Rows built;
    for (int round = 0; round < LOAD_ROUNDS; ++round) {
        std::size_t bare_rows = 0;
        // Floor and load are timed in turns within a round, so a busy spell of the machine is
        // likelier to touch both. Parsing the answer is inside the timer.
        bare_ms = std::min(bare_ms, bench::time_ms([&] {
            auto res = bare_client.Get("/orders");
            if (!res || res->status != 200) fail("the bare route failed");
            bare_rows = Json::parse(res->body)["items"].size();
        }));
        // `built` outlives the loop: the last round's rows supply the orders for the save below.
        load_ms = std::min(load_ms, bench::time_ms([&] { built = data::production::ProductionOrderStore::build_rows(ctx, {}); }));
        // Both sides must give 20,000 rows; a ratio between different amounts of work would mean
        // nothing.
        if (built.size() != std::size_t(ORDERS * STYLES_PER_ORDER) || bare_rows != built.size())
            fail("built " + std::to_string(built.size()) + " orders, the bare route " + std::to_string(bare_rows));
    }
    std::printf("  load %.0f ms, bare route %.0f ms\n", load_ms, bare_ms);
    {
        // Where the load's time goes.
        std::vector<Record> source;
        // These parts are timed once, not as the best of several rounds, so they need not add up
        // to the load time above.
        const double orders_ms = bench::time_ms([&] {
            data::orders::OrderListReader reader(ctx, {});
            source = data::orders::read_order_lists(ctx, reader).display_rows;
        });
        std::vector<Record> overlays;
        const double overlays_ms =
            bench::time_ms([&] { overlays = data::production::load_production_overlays_from_source(ctx); });
        const double build_ms =
            bench::time_ms([&] { dprod::build_production_rows(source, overlays, {}, {}); });
        std::printf("  of the load: order rows %.0f ms, overlays %.0f ms, the build %.0f ms\n", orders_ms, overlays_ms,
                    build_ms);
    }
    verdict("the load vs the bare route", load_ms / bare_ms, 3);

    // One style-season of 40 orders; the factory is shared with the 39 others.
    const std::string style = style_of(1, 0);
    // For PB1004 these are the orders 1, 126, 251 and so on to 4876.
    std::vector<Record> group;
    for (const auto& row : built)
        if (record_text(row, "style") == style) group.push_back(row);
    if (group.size() != 40) fail("the style " + style + " has " + std::to_string(group.size()) + " orders");
    const std::vector<Record> siblings(group.begin() + 1, group.end());
    // The value the edit names as the one before it. It has to follow what is stored, so it moves
    // to the new name after each round, while the rows in `group` stay as they were loaded.
    std::string factory = record_text(group.front(), "factory");
    double save_ms = 1e18, bare_save_ms = 1e18;
    for (int round = 0; round < SAVE_ROUNDS; ++round) {
        RecordEdits edits;
        // A new name in each round, so no round saves a value that is already there.
        const std::string next = "Factory " + std::to_string(round);
        edits.cells.push_back(CellEdit{Json::array({"factory"}), factory, next, "Factory"});
        data::production::ProductionOrderSaved saved;
        save_ms = std::min(save_ms, bench::time_ms([&] {
            saved = data::production::save_production_order_to_source(ctx, group.front(), edits, siblings);
        }));
        // Checked outside the timer: the overlay must hold the new factory and at least 39
        // siblings must have been reached, or the time is of an incomplete save.
        if (record_text(saved.overlay, "factory") != next || saved.sibling_count() < siblings.size())
            fail("the save stored " + saved.overlay.dump() + " with " + std::to_string(saved.sibling_count()) + " siblings");
        factory = next;
        Json ids = Json::array();
        for (const auto& row : group) ids.push_back(record_text(row, "record_id"));
        // The day stays one digit, as the text before it ends in 0: round 8 gives 09 and round 9
        // starts again at 01.
        const Json body = {{"ids", ids}, {"stamp", "2026-02-0" + std::to_string(1 + round % 9) + " 08:00:00"}};
        bare_save_ms = std::min(bare_save_ms, bench::time_ms([&] {
            auto res = bare_client.Post("/save", body.dump(), "application/json");
            if (!res || res->status != 200) fail("the bare save failed");
        }));
    }
    // What any write request costs before its work: the session and the right checked, nothing written.
    double empty_ms = 1e18;
    for (int round = 0; round < SAVE_ROUNDS; ++round)
        empty_ms = std::min(empty_ms, bench::time_ms([&] { data::production::delete_production_orders_from_source(ctx, {}); }));
    std::printf("  save %.1f ms, bare transaction %.1f ms, a write request that writes nothing %.1f ms\n", save_ms,
                bare_save_ms, empty_ms);
    verdict("saving one order of a style-season of 40 vs 41 rows bare", save_ms / bare_save_ms, 2);

    // Runs last, after the figures above are taken, because it starts a whole app against the same
    // server.
    if (backend == "sqlite") bench_applier(token);
    // The client's kept connections go first, then each server is stopped; the bare loop can be
    // joined only once stop() has been called.
    net::forget_kept_connections();
    bare.stop();
    bare_loop.join();
    server.stop();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform while QApplication is constructed, so this comes first. A value
    // already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Line buffering shows each figure as it is printed, even when the output goes to a file or a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::run_on_bench_backends("production_build", run_backend);
    std::printf("production_build: %s\n", g_all_held ? "every target holds" : "some targets do not hold");
    // A missed target gives exit code 1 after all backends have run, so a script can tell without
    // reading the text.
    return g_all_held ? 0 : 1;
}
