// The production order detail window through a real moravel-server on SQLite
// and (with MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL,
// offscreen. Each figure against a floor measured in the same run:
//   opening an order of 40 line items in 8 colours, 12 batches and 60
//     material rows until every tab is filled and shown vs the same reads made
//     bare (purchase order, style record, named items, factories, each parsed)
//     and a bare QTabWidget of eight pages with QTableViews over
//     QStandardItemModels of the same texts (target <= 3); with the server
//     answering each request after 2 s, the event loop's longest turn while
//     the window fills (target <= 100 ms);
//   saving three fields, two colours' ship quantities and one material edit
//     with both follow-up syncs vs one bare overlay patch, one bare
//     consumption-line request and the two bare sync saves (target <= 2);
//   a factory change reaching 300 orders of a style and season, until the
//     session's list holds it on all of them, vs one bare transaction
//     updating those 300 overlays (target <= 2).
// Times are the best of a few rounds: the machine may be loaded.
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "data/context.h"
#include "data/orders/order_store.h"
#include "data/production/materials_source.h"
#include "data/production/order_store.h"
#include "domain/production/materials_rules.h"
#include "core/text_catalog.h"
#include "core/record_edits.h"
#include "domain/production/record.h"
#include "gui/production/production_detail_window.h"
#include "gui/production/production_materials_tab.h"
#include "gui/stall_watch.h"
#include "gui/widgets/record_table_model.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "bench_helpers.h"
#include "bench_production.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
namespace dprod = moravel::domain::production;

namespace {

// At most 26, because color_of counts on from the letter A.
constexpr int COLORS = 8;
constexpr int SIZES = 5;  // 8 colours x 5 sizes: 40 line items
constexpr int BATCHES = 12;
constexpr int LINES = 60;
// Purchase orders 3 to 302. The verdict's text below says 300 in words, so it changes with this.
constexpr int SIBLINGS = 300;
// At most 9 while the factory part writes its stamp's day as a 0 followed by 1 + round.
constexpr int ROUNDS = 5;
// Has to grow with SIZES: an array with fewer texts than SIZES would be filled up with null
// pointers.
const char* const SIZE_CODES[SIZES] = {"XS", "S", "M", "L", "XL"};
// The style of purchase orders 1 and 2, with the tech pack and the materials; SHARED_STYLE is that
// of the 300 orders a factory change has to reach.
const std::string STYLE = "PD0001";
const std::string SHARED_STYLE = "PD0002";

// One missed target makes it false for the rest of the run, and main returns 1.
bool g_all_held = true;

void verdict(const std::string& what, double figure, double target, const char* unit = "x") {
    // bench::verdict is called before g_all_held is looked at, so a target is still judged after
    // an earlier one was missed.
    g_all_held = bench::verdict(what, figure, target, unit) && g_all_held;
}

// Does not return, so the code after a failed check needs no branch of its own.
[[noreturn]] void fail(const std::string& why) { bench::fail_bench("production_detail", why); }

// 0 gives COLOR A and 7 gives COLOR H. The save below asks for the same colours in lower case, as
// "color a" and "color b".
std::string color_of(int c) { return "COLOR " + std::string(1, static_cast<char>('A' + c)); }
std::vector<std::string> color_names() {
    std::vector<std::string> names;
    for (int c = 0; c < COLORS; ++c) names.push_back(color_of(c));
    return names;
}
// Purchase order 3 of PD0002 gives po-3-PD0002. The seed, the bare routes and the lookups in the
// list all go through this form.
std::string record_id_of(int po, const std::string& style) { return "po-" + std::to_string(po) + "-" + style; }

// Purchase order 1 (the order opened, its overlay with 12 batches) and 2
// (the one saved) of the style in 8 colours; 3 to 302 of another style, all
// of one season, each with its overlay; the style's tech pack of 60
// production lines and their BOM items.
void seed(const fs::path& db) {
    // Everything goes in through one transaction, and later steps read what earlier ones wrote:
    // the bare overlays are copied from the real ones.
    store::with_transaction(db, [](store::Connection& conn) {
        Json items = Json::array();
        // The quantities 40 + c * 5 + z run from 40 to 79 without a repeat, so no two items look
        // alike: colour 7 in size 4 has sku 1074 and 79 units. z must stay below 10 for the skus
        // and below 5 for the quantities to remain distinct.
        for (int c = 0; c < COLORS; ++c)
            for (int z = 0; z < SIZES; ++z)
                items.push_back({{"sku", std::to_string(1000 + c * 10 + z)}, {"mfg_style", STYLE}, {"mfg_color", color_of(c)},
                                 {"size_desc", SIZE_CODES[z]}, {"description", "Crew neck tee, garment dyed"},
                                 {"upc", "0123456" + std::to_string(10000 + c * 10 + z)}, {"cost_unit", "$4.50"},
                                 {"pack_qty", "1"}, {"total_packs", "50"}, {"total_units", std::to_string(40 + c * 5 + z)}});
        std::vector<std::pair<int, Record>> versions;
        // Both orders take a copy of the same 40 items, so the order that is opened and the one
        // that is saved are equally large.
        for (int po = 1; po <= 2; ++po)
            versions.emplace_back(po, Record{{"po_number", "PD-PO" + std::to_string(po)}, {"po_date", "1/5/2026"},
                                             {"ship_date", "9/1/2026"}, {"cancel_date", "9/30/2026"},
                                             {"vendor_name", "Moravel Garments Co., Ltd."}, {"items", items}});
        // One line item each: these orders are here for their number, as their windows but for the
        // first are not opened.
        for (int n = 0; n < SIBLINGS; ++n)
            versions.emplace_back(
                3 + n, Record{{"po_number", "PD-PS" + std::to_string(3 + n)}, {"po_date", "1/5/2026"}, {"ship_date", "9/1/2026"},
                              {"items", Json::array({Json{{"mfg_style", SHARED_STYLE}, {"mfg_color", "BLACK"},
                                                          {"size_desc", "M"}, {"pack_qty", "1"}, {"total_units", "120"}}})}});
        bench::insert_purchase_order_versions(conn, versions);

        std::vector<Record> overlays;
        Json batches = Json::array();
        // The days run from 10 to 21, two digits throughout. With 12 batches and 8 colours,
        // batches 9 to 12 start again at COLOR A.
        for (int b = 0; b < BATCHES; ++b)
            batches.push_back({{"batch_no", std::to_string(b + 1)}, {"ex_fty_date_plan", "2026-08-" + std::to_string(10 + b)},
                               {"ship_qty", "100"}, {"carton_qty", "5"}, {"odd_carton_qty", "0"}, {"cbm", "0.5"},
                               {"net_weight", "40"}, {"gross_weight", "45"}, {"color", color_of(b % COLORS)}});
        // The batches are stored as JSON text inside one field of the overlay, not as a nested
        // array. Purchase order 2 gets no overlay here.
        overlays.push_back({{"record_id", record_id_of(1, STYLE)}, {"style", STYLE}, {"factory", "Orlan Apparel Vietnam"},
                            {"ex_factory_schedule_json", dump_json(batches)}, {"updated_at", "2026-01-02 08:00:00"}});
        for (int n = 0; n < SIBLINGS; ++n)
            overlays.push_back({{"record_id", record_id_of(3 + n, SHARED_STYLE)}, {"style", SHARED_STYLE},
                                {"notes", "Seeded overlay"}, {"updated_at", "2026-01-02 08:00:00"}});
        bench::insert_production_overlays(conn, overlays);
        conn.execute("CREATE TABLE bare_overlays (record_id TEXT PRIMARY KEY, record_json TEXT NOT NULL, revised_at TEXT)");
        // Copied after the insert above; before it the table would stay empty, and the bare
        // routes, which read the first row without a check, would have nothing to read.
        conn.execute("INSERT INTO bare_overlays SELECT record_id, record_json, revised_at FROM production_order_overlays");
        conn.execute("CREATE TABLE bare_rows (id TEXT PRIMARY KEY, body TEXT)");
        // The two rows must exist beforehand, since the /form and /row routes only UPDATE.
        conn.execute("INSERT INTO bare_rows (id, body) VALUES ('form', ''), ('row', '')");

        Json production = Json::array();
        const std::vector<std::string> colors = color_names();
        for (int l = 0; l < LINES; ++l) production.push_back(bench::production_consumption_line(STYLE, l, COLORS, SIZES, colors));
        // The bare routes and bare_open_ms reach into this shape by position, as
        // consumption_versions[0] and its lines, so the production version has to stay first.
        Json record{{"style_code", STYLE}, {"style_name", "Detail style"},
                    {"consumption_versions", Json::array({Json{{"version_type", "production"}, {"lines", production}}})}};
        conn.execute("INSERT INTO tech_pack_records (style_code, record_json) VALUES (?, ?)", {STYLE, dump_json(record)});
        conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?)", {"H" + STYLE, STYLE, "V1"});
        // Items 0 to 7 carry one colour each, items 8 to 12 the size M, and the other 47 neither.
        // Item 3 is for COLOR D, item 9 for size M, and item 20 has both columns empty.
        std::vector<store::Params> bom;
        for (int l = 0; l < LINES; ++l)
            bom.push_back({"I" + std::to_string(l), "H" + STYLE, STYLE, STYLE + "-M" + std::to_string(l),
                           "Material " + std::to_string(l), "Trims", l < COLORS ? color_of(l) : std::string(),
                           l >= COLORS && l < COLORS + SIZES ? "M" : ""});
        conn.executemany("INSERT INTO bom_items (item_id, bom_id, style_code, item_code, item_name, item_type, color, "
                         "trim_size_um) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         bom);
    });
}

// The floors' routes: each one statement or one read and one write of its row.
void serve_bare(httplib::Server& bare, const fs::path& db) {
    // Gives the first column of the first row, or an empty text when there is no row. It holds the
    // path by value, and the handlers hold a copy of it, so they do not depend on this function's
    // locals.
    auto text_of = [db](const std::string& sql, const store::Params& params) {
        std::string text;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            auto rows = conn.execute(sql, params).fetchall();
            if (!rows.empty()) text = json_text(rows[0][0]);
        });
        return text;
    };
    bare.Get("/detail", [text_of](const httplib::Request&, httplib::Response& res) {
        // The stored text is already JSON and is put into the answer unparsed, which keeps the
        // floor low. It needs the row to exist, as an empty text would not make valid JSON; the
        // seed writes it.
        res.set_content("{\"item\":" + text_of("SELECT raw_json FROM purchase_orders WHERE id = 1", {}) + "}",
                        "application/json");
    });
    bare.Get("/style", [text_of](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"item\":" + text_of("SELECT record_json FROM tech_pack_records WHERE style_code = ?", {STYLE}) + "}",
                        "application/json");
    });
    bare.Post("/items", [db](const httplib::Request& req, httplib::Response& res) {
        res.set_content(bench::bare_bom_items_by_codes(db, req.body), "application/json");
    });
    bare.Get("/factories", [text_of](const httplib::Request&, httplib::Response& res) {
        std::string text = text_of("SELECT value_json FROM app_settings WHERE setting_key = ?", {"production_factory_records"});
        // No stored setting counts as an empty list, so the answer stays valid JSON.
        res.set_content("{\"items\":" + (text.empty() ? std::string("[]") : text) + "}", "application/json");
    });
    bare.Post("/overlay", [db](const httplib::Request& req, httplib::Response& res) {
        // Reading, merging and writing share one transaction, so no other write can come between
        // the overlay read and the one stored.
        store::with_transaction(db, [&](store::Connection& conn) {
            Json overlay = Json::parse(json_text(
                conn.execute("SELECT record_json FROM bare_overlays WHERE record_id = ?", {record_id_of(3, SHARED_STYLE)})
                    .fetchall()[0][0]));
            // Replaces only the keys named in the request: mr_pic is set while the seeded notes
            // stay.
            overlay.update(Json::parse(req.body));
            conn.execute("UPDATE bare_overlays SET record_json = ? WHERE record_id = ?",
                         {dump_json(overlay), record_id_of(3, SHARED_STYLE)});
        });
        res.set_content("{}", "application/json");
    });
    bare.Post("/line", [db](const httplib::Request& req, httplib::Response& res) {
        store::with_transaction(db, [&](store::Connection& conn) {
            Json record = Json::parse(json_text(
                conn.execute("SELECT record_json FROM tech_pack_records WHERE style_code = ?", {STYLE}).fetchall()[0][0]));
            // Writes to the same tech pack the app reads, but to the waste of the second line, not
            // to the consumption the measured save edits.
            record["consumption_versions"][0]["lines"][1]["waste_percent"] = Json::parse(req.body)["value"];
            conn.execute("UPDATE tech_pack_records SET record_json = ? WHERE style_code = ?", {dump_json(record), STYLE});
        });
        res.set_content("{}", "application/json");
    });
    // The path's name is also the id of the row it updates. The handler keeps it as its own
    // string.
    for (const char* kind : {"form", "row"})
        bare.Post(std::string("/") + kind, [db, id = std::string(kind)](const httplib::Request& req, httplib::Response& res) {
            store::with_transaction(db, [&](store::Connection& conn) {
                conn.execute("UPDATE bare_rows SET body = ? WHERE id = ?", {req.body, id});
            });
            res.set_content("{}", "application/json");
        });
    bare.Post("/siblings", [db](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body);
        // One commit for all 300 overlays, yet each is read, parsed, changed and written by
        // itself, as its other fields must be kept.
        store::with_transaction(db, [&](store::Connection& conn) {
            for (const auto& id : body["ids"]) {
                Json overlay = Json::parse(json_text(
                    conn.execute("SELECT record_json FROM bare_overlays WHERE record_id = ?", {id}).fetchall()[0][0]));
                overlay["factory"] = body["factory"];
                overlay["updated_at"] = body["stamp"];
                conn.execute("UPDATE bare_overlays SET record_json = ?, revised_at = ? WHERE record_id = ?",
                             {dump_json(overlay), body["stamp"], id});
            }
        });
        res.set_content("{}", "application/json");
    });
    // Both settings have to be made before listening starts. The server owns the pool it gets
    // here.
    bare.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // Sends small answers at once, so that waiting for more data does not add to the floor.
    bare.set_tcp_nodelay(true);
}


// The texts of the window's tables and fields, for the bare tabs.
struct WindowTexts {
    // The index is the position of the tab: 2 holds the batches and 6 the materials, and the
    // others start with their fields. A page is a list of rows, which may differ in length.
    std::vector<std::vector<QString>> pages[8];
};

// Reads the texts from the open window, so it has to run before the window closes. It is called
// outside both timers, so collecting the texts counts for neither side.
WindowTexts texts_of(gui::ProductionDetailWindow* window) {
    WindowTexts texts;
    auto fields = [&](int page, const std::vector<std::string>& keys) {
        for (const auto& key : keys) {
            QString value;
            // A key may belong to a line edit or to a choice. If it is neither, the row is still
            // added with an empty value, so the bare page keeps its number of rows.
            if (QLineEdit* entry = window->field(key)) value = entry->text();
            else if (QComboBox* box = window->choice(key)) value = box->currentText();
            texts.pages[page].push_back({QString::fromStdString(key), value});
        }
    };
    fields(0, dprod::PRODUCTION_DETAIL_OVERVIEW_FIELDS());
    fields(1, dprod::PRODUCTION_DETAIL_PO_FIELDS());
    fields(3, {"actual_cut_qty"});
    fields(4, dprod::PRODUCTION_DETAIL_PACKING_FIELDS());
    fields(5, {"final_inspection_date"});
    fields(7, dprod::PRODUCTION_DETAIL_HISTORY_FIELDS());
    // Takes the display text of each cell; a value that does not convert to text becomes an empty
    // cell.
    auto table = [&](int page, QAbstractItemModel* model) {
        for (int r = 0; r < model->rowCount(); ++r) {
            std::vector<QString> row;
            for (int c = 0; c < model->columnCount(); ++c) row.push_back(model->data(model->index(r, c)).toString());
            texts.pages[page].push_back(std::move(row));
        }
    };
    // The colours' tables go below the purchase order fields on page 1, so their rows can be wider
    // than the two cells of a field row.
    for (int t = 0; t < window->color_tabs()->count(); ++t)
        for (auto* view : window->color_tabs()->widget(t)->findChildren<QAbstractItemView*>()) table(1, view->model());
    table(2, window->batches());
    table(6, window->materials()->model());
    return texts;
}

// The floor of the opening: the reads bare, then eight tabs of plain tables.
double bare_open_ms(httplib::Client& bare, const WindowTexts& texts) {
    // The requests go out one after another, and the tabs are built, shown and destroyed inside
    // the timer, since `tabs` is a local of this block.
    return bench::time_ms([&] {
        const Json detail = Json::parse(bare.Get("/detail")->body);
        const Json style = Json::parse(bare.Get("/style")->body);
        // The codes come from the style's answer, so the request for the items cannot go out
        // before that answer is parsed.
        Json codes = Json::array();
        for (const auto& line : style["item"]["consumption_versions"][0]["lines"]) codes.push_back(line["bom_item_code"]);
        const Json items = Json::parse(bare.Post("/items", Json{{"codes", codes}}.dump(), "application/json")->body);
        const Json factories = Json::parse(bare.Get("/factories")->body);
        // 40 line items and 60 materials are the full seed; with fewer the floor would be too low
        // and the ratio too high.
        if (detail["item"]["items"].size() != std::size_t(COLORS * SIZES) || items["items"].size() != std::size_t(LINES))
            fail("the bare reads found " + std::to_string(detail["item"]["items"].size()) + " line items, " +
                 std::to_string(items["items"].size()) + " of " + std::to_string(codes.size()) + " items");
        QTabWidget tabs;
        for (const auto& page : texts.pages) {
            auto* view = new QTableView;
            // Only the first row is measured. Where a later row is wider, setItem enlarges the
            // model. An empty page gets one column.
            const int columns = page.empty() ? 1 : int(page.front().size());
            // The view owns the model, the model its items, and the tab widget the view, so the
            // end of `tabs` frees them all.
            auto* model = new QStandardItemModel(int(page.size()), columns, view);
            for (int r = 0; r < int(page.size()); ++r)
                for (int c = 0; c < int(page[std::size_t(r)].size()); ++c)
                    model->setItem(r, c, new QStandardItem(page[std::size_t(r)][std::size_t(c)]));
            view->setModel(model);
            tabs.addTab(view, QStringLiteral("Page"));
        }
        tabs.resize(1240, 760);
        tabs.show();
        // A page that is not current is not painted, so each is brought to the front and its
        // events are handled, as the measured window's tabs are.
        for (int t = 0; t < tabs.count(); ++t) {
            tabs.setCurrentIndex(t);
            QApplication::processEvents();
        }
    });
}

bool filled(gui::ProductionDetailWindow* window) {
    // Colours, factories and materials are asked for separately, and the window counts as filled
    // only when all three are there and no material load is still running.
    return window->colors_loaded() && window->factories_loaded() && window->materials()->loaded() &&
           !window->materials()->loading();
}

const Record* row_of(MoravelApp& app, const std::string& id) {
    // Null when the list has no such order. The pointer leads into the store's rows, so a caller
    // that needs the record after the list changes takes a copy.
    return app.records<data::production::ProductionOrderStore>().snapshot()->find(id);
}

void run_backend(const fs::path& dir, const std::string& backend) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    fs::create_directories(dir);
    // Tables, rows, server, session, in this order: the server starts on a filled database, and
    // the token has to exist before the settings are pointed at the server.
    store::init_db(options.db_path);
    seed(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);
    data::DataContext ctx(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));
    data::production::load_production_factories_from_source(ctx);  // the demo factories, once

    httplib::Server bare;
    serve_bare(bare, options.db_path);
    // The port is fixed here, before the loop's thread starts, so the client can be made right
    // away.
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    // Has to be joined before this function returns; the stop() at the end is what lets the loop
    // finish.
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client bare_client("127.0.0.1", bare_port);
    bare_client.set_read_timeout(300, 0);

    std::printf("production_detail on %s: an order of %d line items in %d colours, %d batches, %d material rows; "
                "%d orders of one style and season\n",
                backend.c_str(), COLORS * SIZES, COLORS, BATCHES, LINES, SIBLINGS);
    // Built once from the server and copied into the list of both apps below, so the rows are the
    // same and building them is part of no figure.
    const data::RecordStore::Rows built = data::production::ProductionOrderStore::build_rows(ctx, {});
    {
        auto app = bench::start_bench_app(token);
        auto& orders = app->records<data::orders::PurchaseOrderStore>();
        orders.load();
        // Waits until the rows are there and no load is running, so this load does not run into
        // the first measured opening.
        if (!bench::wait_for([&] { return orders.loaded() && !orders.loading(); })) fail("the purchase orders did not load");
        auto& production = app->records<data::production::ProductionOrderStore>();
        production.replace(built);
        const Record* opened = row_of(*app, record_id_of(1, STYLE));
        if (!opened) fail("no order " + record_id_of(1, STYLE) + " among " + std::to_string(built.size()));
        // A copy, because the window is opened from it again in each round, whatever has happened
        // to the list by then.
        const Record order = *opened;

        // Opening, every tab filled and shown; one round unmeasured on each side.
        double open_ms = 1e18, floor_ms = 1e18;
        // Round -1 is the unmeasured one, so five counted rounds open the window six times. When
        // the part is not wanted the loop does not run, the times stay at 1e18, and the same test
        // further down skips the verdict.
        for (int round = -1; bench::wants_part("open") && round < ROUNDS; ++round) {
            gui::ProductionDetailWindow* window = nullptr;
            const double took = bench::time_ms([&] {
                // The time runs from the call that opens the window, through all of its loads, to
                // the last tab brought to the front.
                window = gui::open_production_order_detail_window(*app, order);
                if (!bench::wait_for([&] { return filled(window); }, 120000)) fail("the window did not fill");
                for (int t = 0; t < window->tabs()->count(); ++t) {
                    window->tabs()->setCurrentIndex(t);
                    QApplication::processEvents();
                }
            });
            // 12 batches, 8 colours and 60 material rows are expected; a window that filled with
            // less would give a time that is too good.
            if (window->batches()->rowCount() != BATCHES || window->color_tabs()->count() != COLORS ||
                window->materials()->model()->rowCount() != LINES)
                fail("the window shows " + std::to_string(window->batches()->rowCount()) + " batches, " +
                     std::to_string(window->color_tabs()->count()) + " colours, " +
                     std::to_string(window->materials()->model()->rowCount()) + " material rows");
            // Taken before the close, as the texts are read from the window's own widgets.
            const WindowTexts texts = texts_of(window);
            window->close();
            // Handles the events the close has left behind before the floor's timer starts.
            QApplication::processEvents();
            const double floor = bare_open_ms(bare_client, texts);
            // After both sides have run, so that the unmeasured round warms up the floor as well
            // as the window.
            if (round < 0) continue;
            open_ms = std::min(open_ms, took);
            floor_ms = std::min(floor_ms, floor);
        }
        if (bench::wants_part("open")) {
            std::printf("  opening with every tab filled %.1f ms, bare reads and tabs %.1f ms\n", open_ms, floor_ms);
            verdict("opening an order, every tab filled, vs bare reads and tabs", open_ms / floor_ms, 3);
        }

        // A save of three fields, two colours and one material row with both syncs.
        double save_ms = 1e18, bare_save_ms = 1e18;
        const std::string saved_id = record_id_of(2, STYLE);
        for (int round = 0; bench::wants_part("save") && round < ROUNDS; ++round) {
            // Opened anew from the list's current row, so each round edits what the round before
            // has stored.
            gui::ProductionDetailWindow* window = gui::open_production_order_detail_window(*app, *row_of(*app, saved_id));
            // Turns a warning into a failed run with its text, since nobody is there to answer a
            // dialog.
            window->show_warning = [](const QString&, const QString& text) { fail("the save warned: " + text.toStdString()); };
            if (!bench::wait_for([&] { return filled(window); }, 120000)) fail("the window to save did not fill");
            // Takes the first batch out until none is left; the rows below move up, so the index
            // stays 0.
            while (window->batches()->rowCount() > 0) {
                window->select_batch(0);
                window->remove_batch();
            }
            const QString n = QString::number(round);
            // The values carry the round's number, so they differ from those stored the round
            // before: round 2 writes Lan 2, 902 cut, and 202 and 212 for the two colours.
            window->field("mr_pic")->setText(QStringLiteral("Lan ") + n);
            window->field("actual_cut_qty")->setText(QString::number(900 + round));
            QComboBox* status = window->choice("status");
            // Moves on to the next choice and from the last back to the first, so the status
            // changes as long as there are at least two.
            status->setCurrentIndex((status->currentIndex() + 1) % status->count());
            window->color_field("color a", "ship_qty")->setText(QString::number(200 + round));
            window->color_field("color b", "ship_qty")->setText(QString::number(210 + round));
            // Null if the cell cannot be edited. The text set here becomes part of the edit only
            // through commit_cell, so that has to succeed before the save.
            QLineEdit* cell = window->materials()->edit_cell(0, "consumption");
            if (!cell) fail("the material row does not edit");
            cell->setText(QStringLiteral("1.3") + n);
            if (!window->materials()->commit_cell()) fail("the consumption was refused");
            // The window may be deleted once its save has succeeded. The QPointer then becomes
            // null, and the wait below takes that as done instead of touching a dead window.
            QPointer<gui::ProductionDetailWindow> held(window);
            // Only the save and its landing are timed; opening the window and filling in the
            // values are not.
            save_ms = std::min(save_ms, bench::time_ms([&] {
                window->save();
                if (!bench::wait_for([&] { return !held || !held->saving(); }, 120000)) fail("the save did not land");
            }));
            // A window still showing after its save has ended means the save did not go through;
            // the app's status text says why.
            if (held && held->isVisible()) fail("the window stayed open after its save: " + app->status_text().toStdString());
            const Record* stored = row_of(*app, saved_id);
            // Also asks the session's list for the new value, so a save that closes the window
            // without reaching the list does not count.
            if (!stored || record_text(*stored, "mr_pic") != "Lan " + std::to_string(round))
                fail("the list does not show the save");
            bare_save_ms = std::min(bare_save_ms, bench::time_ms([&] {
                // The same body serves all four: /overlay merges it, /line takes its value, and
                // /form and /row store it whole. They run in sequence, as one total.
                for (const char* path : {"/overlay", "/line", "/form", "/row"}) {
                    auto res = bare_client.Post(path, Json{{"value", "1.3" + std::to_string(round)}, {"mr_pic", "x"}}.dump(),
                                                "application/json");
                    if (!res || res->status != 200) fail(std::string("the bare ") + path + " failed");
                }
            }));
        }
        if (bench::wants_part("save")) {
            std::printf("  save with a material edit and both syncs %.1f ms, four bare requests %.1f ms\n", save_ms,
                        bare_save_ms);
            // Where the save's time goes: the write-back with its syncs, and the order's patch.
            auto orders_rows = app->records<data::orders::PurchaseOrderStore>().snapshot();
            const Record saved_order = *row_of(*app, saved_id);
            // The parts are timed once each, directly against the data layer without a window, so
            // they need not add up to the best save above.
            auto read = data::production::load_production_material_inputs(ctx, saved_order, orders_rows);
            auto rows = dprod::build_production_material_rows(read.inputs);
            // The write-back gets the rows before and after, which here differ in a single cell.
            // 1.77 is not among the values 1.30 to 1.34 saved by the rounds, so it is a real
            // change.
            auto edited = rows;
            edited[0]["consumption"] = "1.77";
            const TextCatalog texts(LanguageTexts{{"en", builtin_texts("en")}}, "en");
            data::production::ProductionMaterialSave written;
            const double back_ms = bench::time_ms([&] {
                written = data::production::save_production_material_edits(ctx, Json(STYLE), rows, edited, read.tech_pack, texts);
            });
            RecordEdits cells;
            // The edit names the value before it as well as the new one, so the old one is read
            // from the row as the list holds it now.
            cells.cells.push_back(CellEdit{Json::array({"mr_pic"}), Json(record_text(saved_order, "mr_pic")), "Minh", "MR P.I.C"});
            const double patch_ms = bench::time_ms([&] { data::production::save_production_order_to_source(ctx, saved_order, cells, {}); });
            const double empty_ms = bench::time_ms([&] { data::production::delete_production_orders_from_source(ctx, {}); });
            std::printf("  of the save: the write-back with its syncs %.1f ms (%d lines, %zu forms, error '%s'), "
                        "the order's patch %.1f ms, a request that writes nothing %.1f ms\n",
                        back_ms, written.changed, written.changed_forms.size(), written.follow_up_error.c_str(), patch_ms,
                        empty_ms);
            verdict("saving fields, colours and a material row vs four bare requests", save_ms / bare_save_ms, 2);
        }

        // A factory change reaching the other 299 orders of the style and season.
        double factory_ms = 1e18, bare_factory_ms = 1e18;
        const std::string first = record_id_of(3, SHARED_STYLE);
        Json ids = Json::array();
        // 300 ids, po-3-PD0002 to po-302-PD0002, with the edited order itself among them; the
        // check below expects the factory on that one too.
        for (int n = 0; n < SIBLINGS; ++n) ids.push_back(record_id_of(3 + n, SHARED_STYLE));
        for (int round = 0; bench::wants_part("factory") && round < ROUNDS; ++round) {
            // The two names take turns, starting with Shenzhen. With the same name twice, all_show
            // would hold before the save had done anything.
            const std::string factory = round % 2 ? "Orlan Apparel Dhaka" : "Orlan Garment Shenzhen";
            gui::ProductionDetailWindow* window = gui::open_production_order_detail_window(*app, *row_of(*app, first));
            window->show_warning = [](const QString&, const QString& text) { fail("the save warned: " + text.toStdString()); };
            if (!bench::wait_for([&] { return filled(window); }, 120000)) fail("the window to save did not fill");
            QComboBox* box = window->choice("factory");
            // A factory that is not offered gives index -1, which clears the choice, so the
            // comparison below fails and names it.
            box->setCurrentIndex(box->findText(QString::fromStdString(factory)));
            if (box->currentText().toStdString() != factory) fail("no factory " + factory + " offered");
            // Stops at the first order without the new factory, so polling is cheap until the
            // change begins to show. An order missing from the list counts as not yet changed.
            auto all_show = [&] {
                for (const auto& id : ids)
                    if (const Record* row = row_of(*app, json_text(id)); !row || record_text(*row, "factory") != factory)
                        return false;
                return true;
            };
            // Ends when the list shows the factory on all 300 orders, not when the request is
            // answered, so updating the rows in memory is included.
            factory_ms = std::min(factory_ms, bench::time_ms([&] {
                window->save();
                if (!bench::wait_for(all_show, 120000)) fail("the list does not show the factory on every order");
            }));
            const Json body{{"ids", ids}, {"factory", factory}, {"stamp", "2026-02-0" + std::to_string(1 + round) + " 08:00:00"}};
            bare_factory_ms = std::min(bare_factory_ms, bench::time_ms([&] {
                auto res = bare_client.Post("/siblings", body.dump(), "application/json");
                if (!res || res->status != 200) fail("the bare transaction failed");
            }));
            // Lets the save's remaining background jobs end before the next round, so they do not
            // run into its time.
            bench::wait_for([&] { return app->runner().job_count() == 0; }, 20000);
        }
        if (bench::wants_part("factory")) {
            std::printf("  factory change reaching %d orders %.1f ms, one bare transaction %.1f ms\n", SIBLINGS, factory_ms,
                        bare_factory_ms);
            // Where its time goes: the request alone, and the list's rows made and taken.
            std::vector<Record> siblings;
            // The 299 others as full records, since the request takes the edited order and its
            // siblings separately.
            for (const auto& id : ids)
                if (json_text(id) != first) siblings.push_back(*row_of(*app, json_text(id)));
            const Record order = *row_of(*app, first);
            RecordEdits cells;
            // Neither of the two names the rounds take turns with, so this request too has
            // something to change on the orders.
            cells.cells.push_back(CellEdit{Json::array({"factory"}), Json(record_text(order, "factory")), "Orlan Apparel Vietnam", "Factory"});
            data::production::ProductionOrderSaved saved;
            const double request_ms = bench::time_ms([&] { saved = data::production::save_production_order_to_source(ctx, order, cells, siblings); });
            std::vector<Record> changed;
            // Makes the new rows from what the save answered, without asking the server again. Ids
            // the list does not hold are passed over.
            const double rows_ms = bench::time_ms([&] {
                for (const auto& change : saved.sibling_changes)
                    for (const auto& id : change.ids)
                        if (const Record* row = row_of(*app, id))
                            changed.push_back(dprod::production_sibling_taking(*row, change.values, change.updated_at));
            });
            // The rows are moved into the store, so `changed` must not be used after this.
            const double upsert_ms = bench::time_ms([&] { app->records<data::production::ProductionOrderStore>().upsert(std::move(changed)); });
            std::printf("  of the factory change: the request %.1f ms, the rows made %.1f ms, taken %.1f ms\n", request_ms,
                        rows_ms, upsert_ms);
            verdict("a factory change reaching 300 orders vs one bare transaction", factory_ms / bare_factory_ms, 2);
        }
        // Ends this app before the next part starts one of its own against other settings.
        app.reset();
    }

    // The server answering each request after 2 s: the window fills without stalling the event loop.
    if (bench::wants_part("late")) {
        httplib::Server late;
        // Stands in front of the real server's port. The settings are pointed at it before the app
        // is made, so the window's requests go through the delay.
        bench::serve_late(late, port);
        const int late_port = late.bind_to_any_port("127.0.0.1");
        std::thread late_loop([&] { late.listen_after_bind(); });
        bench::use_bench_server(late_port, token);
        auto app = bench::start_bench_app(token);
        // The rows built earlier are put in directly, so the order is there without a load through
        // the slow server.
        app->records<data::production::ProductionOrderStore>().replace(built);
        const Record order = *row_of(*app, record_id_of(1, STYLE));
        // Runs its full 300 ms, as the condition is never true, to let the app's start settle
        // before the watch begins.
        bench::wait_for([] { return false; }, 300);
        qint64 stall = 0;
        double filled_ms = 0;
        {
            // Lives only in this block, so that its reading covers the opening, the tabs and the
            // close and not the shutdown below.
            test::StallWatch watch("the window over a late server", 1 << 30);
            filled_ms = bench::time_ms([&] {
                gui::ProductionDetailWindow* window = gui::open_production_order_detail_window(*app, order);
                if (!bench::wait_for([&] { return filled(window); }, 120000)) fail("the window did not fill over the late server");
                for (int t = 0; t < window->tabs()->count(); ++t) {
                    window->tabs()->setCurrentIndex(t);
                    QApplication::processEvents();
                }
                window->close();
            });
            stall = watch.longest_ms();
        }
        std::printf("  over a server answering after 2 s: filled after %.0f ms\n", filled_ms);
        verdict("longest event-loop turn while the window fills", double(stall), 100, " ms");
        // Taken down from the client's side: the app, then its kept connections, then the server,
        // whose thread can be joined only after stop(). The settings then go back to the real
        // server.
        app.reset();
        net::forget_kept_connections();
        late.stop();
        late_loop.join();
        bench::use_bench_server(port, token);
    }
    // Kept connections are dropped before the servers stop, and the bare loop is joined before
    // `bare` and its client go out of scope.
    net::forget_kept_connections();
    bare.stop();
    bare_loop.join();
    server.stop();
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which chooses its platform when constructed; a platform set
    // by the caller is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Writes out each line as it ends, so a long run shows its figures as they come even through a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::run_on_bench_backends("production_detail", run_backend);
    std::printf("production_detail: %s\n", g_all_held ? "every target holds" : "some targets do not hold");
    // 1 when any verdict on any backend missed its target, so the result can be read from the exit
    // code alone.
    return g_all_held ? 0 : 1;
}
