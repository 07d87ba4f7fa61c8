// Sample saves through a real moravel-server, on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, among 20,000
// stored samples, against bare routes in the same run:
//   an edit of three fields with their bases (merge, derived fields, audit
//   row, one transaction) vs a route applying the same cells and one audit
//   row in one transaction (target <= 3);
//   deleting 500 ticked samples in one request, each with its update time,
//   vs a route deleting those ids in one transaction (target <= 2);
//   opening the editor of a sample of 40 item rows and 8 sewers among 3,000
//   style options, offscreen, until its lists landed and it painted, vs the
//   same read made bare plus a bare QTabWidget of two QTableViews over
//   QStandardItemModels of the same texts (target <= 3); the editor's first
//   frame (the window's thread until it shows) within 200 ms;
//   the same opening over a server whose every answer comes after 2 s: no
//   event-loop turn over 100 ms until its lists landed.
#include "core/api_paths.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "data/context.h"
#include "data/samples/sample_store.h"
#include "data/shared_lists.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/samples/sample_commands.h"
#include "gui/samples/sample_editor.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/record_table_model.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "store/record_rows.h"
#include "store/samples.h"
#include "store/tech_packs.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"
#include "bench_production.h"
#include "bench_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// The sample ids are split between the measurements: edits use S0 to S599 (twice EDITS), deletes
// use S5000 to S9999 (five rounds of twice DELETED). When raising a count, keep the ranges apart
// and below STORED, or a request will meet a sample that is missing or already changed.
constexpr int STORED = 20000;
constexpr int EDITS = 300;
constexpr int DELETED = 500;
constexpr int STYLE_OPTIONS = 3000;
constexpr int ITEM_ROWS = 40;
constexpr int SEWERS = 8;

using bench::time_ms;

// Shared by all measurements and backends. It is only ever lowered, so one missed target makes the
// exit code 1 while the remaining measurements still run and print.
bool good = true;

void ratio_line(const char* what, double real_ms, double bare_ms, double target) {
    double ratio = real_ms / bare_ms;
    std::printf("  %s: server %.1f ms, bare %.1f ms, ratio %.2f (target <= %.0f)\n", what, real_ms, bare_ms, ratio, target);
    good = good && ratio <= target;
}

// Builds the sample from n alone, so reruns store the same data. For n = 13 the number is
// 202602014 (13 % 12 + 1 = 2, 13 % 900 + 1 = 14) and the style ST13. Numbers repeat every 900
// samples; record_id is the unique key. The last three fields stay empty because three_cells sends
// an empty base for each of them.
Record sample(int n) {
    char number[16];
    std::snprintf(number, sizeof number, "2026%02d%03d", n % 12 + 1, n % 900 + 1);
    return store::normalize_sample_record(Record{{"record_id", "S" + std::to_string(n)},
                                                 {"request_number", number},
                                                 {"style_code", "ST" + std::to_string(n % 3000)},
                                                 {"sample_item_styles", "ST" + std::to_string(n % 3000)},
                                                 {"color", "NAVY\nWHITE"},
                                                 {"size", "M\nL"},
                                                 {"quantity", "2\n1"},
                                                 {"quantity_unit", "pcs\npcs"},
                                                 {"sewer_assignments", "[{\"sewer\":\"Lan\",\"quantity\":\"3\"}]"},
                                                 {"description", "Woven shirt, first sample"},
                                                 {"remark", ""},
                                                 {"deadline", ""},
                                                 {"fit_evals_status", ""}});
}

// Writes the sample rows straight into the table in one transaction instead of saving them one by
// one through the store, which keeps the setup of 20,000 rows short. The storage migration comes
// first because the insert relies on its table and columns.
void seed(const fs::path& db) {
    store::with_transaction(db, [&](store::Connection& conn) {
        store::ensure_sample_records_storage_migrated(conn);
        std::vector<store::Params> rows;
        for (int i = 0; i < STORED; ++i) {
            Record record = sample(i);
            // The order must match the column list of the INSERT below. The id, style and number
            // are stored twice, as columns and inside the JSON, and both come from the same
            // normalized record.
            rows.push_back({record["record_id"], record["style_code"], record["request_number"], dump_json(record),
                            std::string("2026-01-01 00:00:00"), std::string("2026-01-01 00:00:00")});
        }
        conn.executemany("INSERT INTO sample_records (record_id, style_code, request_number, record_json, created_at, "
                         "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                         rows);
        // The style options: a tech pack per style the samples name.
        for (int i = 0; i < STYLE_OPTIONS; ++i)
            store::save_tech_pack_record(conn, Record{{"style_code", "ST" + std::to_string(i)},
                                                      {"style_name", "Woven shirt " + std::to_string(i)},
                                                      {"season", "SS26"}});
    });
}

// The sample the editor opens: 40 item rows and 8 sewers.
Record big_sample() {
    // Starts from index 20000, one past the seeded samples, then takes an id of its own so that
    // the editor runs can find it by name.
    Record big = sample(STORED);
    big["record_id"] = "BIG";
    std::string styles, colors, sizes, quantities, units, sewers = "[";
    for (int i = 0; i < ITEM_ROWS; ++i) {
        // No newline after the last row: a trailing one would add an empty 41st line to a field,
        // and editor_open expects exactly ITEM_ROWS rows.
        const std::string end = i + 1 < ITEM_ROWS ? "\n" : "";
        styles += "ST" + std::to_string(i % 7) + end;
        colors += "Colour " + std::to_string(i) + end;
        sizes += std::string(i % 2 ? "M" : "L") + end;
        quantities += std::to_string(i % 5 + 1) + end;
        units += "pcs" + end;
    }
    // The JSON array is put together by hand: the opening bracket is already in sewers, a comma
    // precedes every entry but the first, and the closing bracket is added when the field is set.
    for (int i = 0; i < SEWERS; ++i)
        sewers += std::string(i ? "," : "") + R"({"sewer":"Sewer )" + std::to_string(i) + R"(","quantity":"2"})";
    big["sample_item_styles"] = styles;
    big["color"] = colors;
    big["size"] = sizes;
    big["quantity"] = quantities;
    big["quantity_unit"] = units;
    big["sewer_assignments"] = sewers + "]";
    // Normalized again because the fields were replaced after sample() had done it.
    return store::normalize_sample_record(big);
}

// The floor of the editor's opening: the read the editor makes (the shared
// lists) through a plain client, and a bare QTabWidget of two QTableViews over
// standard models holding the same texts, shown and painted.
double bare_editor_ms(int port, const std::string& token, const Record& big) {
    // The clock runs from before the connection is made until the widgets are painted, so it spans
    // the same stages as the editor's opening time: read, build, show, paint.
    QElapsedTimer wall;
    wall.start();
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get(net::SHARED_LISTS_PATH, httplib::Headers{{"Authorization", "Bearer " + token}});
    // Stops the bench instead of timing a failed read, which would return quickly and make the
    // floor look faster than it is.
    if (!res || res->status != 200) bench::fail_bench("sample_editor", "the bare read of the shared lists failed");
    const Json lists = Json::parse(res->body);
    if (!lists.is_object()) bench::fail_bench("sample_editor", "the shared lists are not an object");
    auto lines = [&](const char* key) { return split(record_text(big, key), '\n'); };
    const std::vector<std::vector<std::string>> items = {lines("sample_item_styles"), lines("color"), lines("size"),
                                                         lines("quantity"), lines("quantity_unit")};
    const Json sewers = Json::parse(record_text(big, "sewer_assignments"));
    QTabWidget tabs;
    tabs.resize(1100, 700);
    // Ownership follows the widget tree: each model is a child of its view, each model owns its
    // items, and addTab hands the views to tabs. Destroying the local tabs at the end frees them
    // all.
    auto* item_view = new QTableView;
    auto* item_model = new QStandardItemModel(ITEM_ROWS, int(items.size()), item_view);
    // The second bound on r covers a field with fewer lines than ITEM_ROWS; its remaining cells
    // stay without an item.
    for (int c = 0; c < int(items.size()); ++c)
        for (int r = 0; r < ITEM_ROWS && r < int(items[std::size_t(c)].size()); ++r)
            item_model->setItem(r, c, new QStandardItem(QString::fromStdString(items[std::size_t(c)][std::size_t(r)])));
    item_view->setModel(item_model);
    auto* sewer_view = new QTableView;
    auto* sewer_model = new QStandardItemModel(int(sewers.size()), 2, sewer_view);
    for (int r = 0; r < int(sewers.size()); ++r) {
        sewer_model->setItem(r, 0, new QStandardItem(QString::fromStdString(json_text(sewers[std::size_t(r)]["sewer"]))));
        sewer_model->setItem(r, 1, new QStandardItem(QString::fromStdString(json_text(sewers[std::size_t(r)]["quantity"]))));
    }
    sewer_view->setModel(sewer_model);
    tabs.addTab(item_view, QStringLiteral("Materials"));
    tabs.addTab(sewer_view, QStringLiteral("Processes"));
    tabs.show();
    // repaint draws at once instead of queueing a paint, and processEvents then handles what
    // showing the window posted, so the painting falls inside the measured time.
    tabs.repaint();
    QApplication::processEvents();
    return double(wall.nsecsElapsed()) / 1e6;
}

// Opens the editor of the big sample from the Samples page, in rounds: the
// wall time until its lists landed and it painted, best of the rounds, against
// the bare floor in the same rounds; the window's thread's work until it shows.
void editor_open(const fs::path& dir, int port, const std::string& token) {
    // The runtime paths have to be set before the app starts. editor_open_late does not set them
    // itself and so relies on this function having run first.
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    bench::use_bench_server(port, token);
    const Record big = big_sample();
    gui::SamplesModule* samples = nullptr;
    {
        auto app = bench::start_bench_app(token, {bench::bench_module(samples)});
        auto& packs = app->records<data::techpack::TechPackStore>();
        packs.load();
        // Waits for a load that is both complete and no longer running, so that no leftover
        // background work falls into the rounds below.
        if (!bench::wait_for([&] { return packs.loaded() && !packs.loading(); }))
            bench::fail_bench("sample_editor", "the tech packs did not load");
        app->switch_module("samples");
        if (!bench::wait_for([&] { return app->module_data_loaded("samples") && !app->module_data_loading("samples"); }))
            bench::fail_bench("sample_editor", "the Samples page did not load");
        // Held for all rounds: row points into this snapshot and is handed to open_editor each
        // time.
        const data::Snapshot rows = samples->store().snapshot();
        const Record* row = rows->find("BIG");
        if (!row) bench::fail_bench("sample_editor", "the big sample is not in the list");
        // Each figure keeps its own minimum over the three rounds, so the printed numbers may come
        // from different rounds and need not add up.
        double open_ms = 1e18, bare_ms = 1e18, first_frame_ms = 1e18, built_ms = 1e18, landed_ms = 1e18, paint_ms = 1e18;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer wall;
            wall.start();
            // CPU time of this thread, not wall time: first_frame_ms counts the work done inside
            // open_editor and leaves out waiting, while built_ms takes the same call by the wall
            // clock.
            const double cpu_from = bench::thread_cpu_ms();
            QPointer<gui::SampleEditor> editor = samples->commands()->open_editor(domain::samples::SampleEditorMode::edit, *row);
            first_frame_ms = std::min(first_frame_ms, bench::thread_cpu_ms() - cpu_from);
            built_ms = std::min(built_ms, double(wall.nsecsElapsed()) / 1e6);
            if (!editor) bench::fail_bench("sample_editor", "the editor did not open");
            // The QPointer turns null if the editor is destroyed while events run, so the check of
            // editor comes first and a lost editor ends in a failed wait, not in a dangling
            // access.
            if (!bench::wait_for([&] { return editor && editor->lists_ready(); }))
                bench::fail_bench("sample_editor", "the editor's lists did not land");
            landed_ms = std::min(landed_ms, double(wall.nsecsElapsed()) / 1e6);
            // The paint is timed on its own, but the wall clock keeps running, so open_ms below
            // includes building, landing and painting.
            paint_ms = std::min(paint_ms, time_ms([&] {
                editor->repaint();
                QApplication::processEvents();
            }));
            open_ms = std::min(open_ms, double(wall.nsecsElapsed()) / 1e6);
            // Checked after the times are taken, so it costs nothing in them. It keeps an editor
            // that opened quickly with missing rows from counting as a good result.
            if (editor->item_model()->rowCount() != ITEM_ROWS || editor->sewer_model()->rowCount() != SEWERS)
                bench::fail_bench("sample_editor", "the editor shows the wrong rows");
            // If closing already destroyed the editor, data() is null and the delete does nothing.
            // Events are then drained so that leftovers of the editor do not slow the bare floor
            // timed next.
            editor->close();
            delete editor.data();
            QApplication::processEvents();
            bare_ms = std::min(bare_ms, bare_editor_ms(port, token, big));
        }
        std::printf("  the editor of %d rows and %d sewers: its first frame after %.0f ms of the window's thread (target < 200)\n",
                    ITEM_ROWS, SEWERS, first_frame_ms);
        {
            // Where the opening's time goes: the editor's read and option lists
            // made alone, over the same store rows, and its own steps.
            const double read_ms = time_ms([&] { data::load_shared_lists_from_source(*app->data().snapshot()); });
            const data::Snapshot tech_packs = packs.snapshot();
            // These lists hold plain pointers into the two snapshots, so tech_packs and rows must
            // stay alive while they are used.
            domain::samples::RecordRefs pack_rows, sample_rows;
            for (const auto& one : tech_packs->rows) pack_rows.push_back(one.get());
            for (const auto& one : rows->rows) sample_rows.push_back(one.get());
            const double styles_ms = time_ms([&] {
                domain::samples::sample_style_option_rows(domain::samples::RecordRefs{}, pack_rows);
                domain::samples::sample_color_options_list(pack_rows, domain::samples::RecordRefs{});
            });
            const double people_ms = time_ms([&] { domain::samples::sample_row_options(sample_rows); });
            std::printf("  of the opening: the tabs built and shown %.1f ms, its lists landed at %.1f ms, the paint "
                        "%.1f ms; alone: the shared lists' read %.1f ms, the style options %.1f ms, the people, "
                        "colours and types of %zu samples %.1f ms\n",
                        built_ms, landed_ms, paint_ms, read_ms, styles_ms, sample_rows.size(), people_ms);
        }
        // A strict bound, unlike ratio_line, where a ratio equal to its target still passes.
        good = good && first_frame_ms < 200;
        ratio_line("opening the editor with its lists vs a bare read and QTabWidget", open_ms, bare_ms, 3);
    }
    // Called after the block has ended and the app is out of scope, so the next measurement starts
    // without connections kept from this one.
    net::forget_kept_connections();
}


// Opens the big sample's editor over the late server: the event loop keeps
// turning until its lists landed.
void editor_open_late(int port, const std::string& token) {
    // Puts the late server in front of the one on port and points the client at it. The socket is
    // bound before the loop thread starts, so the port is known by the time use_bench_server needs
    // it.
    httplib::Server late;
    bench::serve_late(late, port);
    const int late_port = late.bind_to_any_port("127.0.0.1");
    std::thread late_loop([&] { late.listen_after_bind(); });
    bench::use_bench_server(late_port, token);
    {
        gui::SamplesModule* samples = nullptr;
        auto app = bench::start_bench_app(token, {bench::bench_module(samples)});
        auto& packs = app->records<data::techpack::TechPackStore>();
        packs.load();
        // The waits get 120 s here because each answer is held back, and loads that need several
        // requests one after another add up their delays.
        if (!bench::wait_for([&] { return packs.loaded() && !packs.loading(); }, 120000))
            bench::fail_bench("sample_editor", "the tech packs did not load over the late server");
        app->switch_module("samples");
        if (!bench::wait_for([&] { return app->module_data_loaded("samples") && !app->module_data_loading("samples"); },
                             120000))
            bench::fail_bench("sample_editor", "the Samples page did not load over the late server");
        const data::Snapshot rows = samples->store().snapshot();
        const Record* row = rows->find("BIG");
        if (!row) bench::fail_bench("sample_editor", "the big sample is not in the list");
        qint64 stall = 0;
        double landed_ms = 0;
        {
            test::StallWatch watch("opening the editor over a late server", 1 << 30);
            // The watch covers the opening, the wait for the lists, and the closing and deleting
            // of the editor, so a long turn in any of these counts towards the 100 ms limit.
            landed_ms = time_ms([&] {
                QPointer<gui::SampleEditor> editor =
                    samples->commands()->open_editor(domain::samples::SampleEditorMode::edit, *row);
                if (!editor || !bench::wait_for([&] { return editor && editor->lists_ready(); }, 120000))
                    bench::fail_bench("sample_editor", "the editor's lists did not land over the late server");
                editor->close();
                delete editor.data();
                QApplication::processEvents();
            });
            // Read while watch still exists; stall is declared outside the block to carry the
            // result past it.
            stall = watch.longest_ms();
        }
        std::printf("  over a server answering after 2 s: the editor's lists landed after %.0f ms, longest event-loop "
                    "turn %lld ms (target <= 100)\n",
                    landed_ms, static_cast<long long>(stall));
        good = good && stall <= 100;
    }
    // Undone in this order: drop the kept connections, stop the late server so that its listen
    // call returns, join the thread, then point the client back at the normal server. Destroying
    // late_loop without the join would end the program.
    net::forget_kept_connections();
    late.stop();
    late_loop.join();
    bench::use_bench_server(port, token);
}

// Each base is empty, matching what sample() stored, so the edits apply to an unchanged value. The
// round goes into the new value: round 7 writes remark7, deadline7 and fit_evals_status7.
Json three_cells(int round) {
    Json cells = Json::array();
    for (const char* field : {"remark", "deadline", "fit_evals_status"})
        cells.push_back({{"path", Json::array({field})}, {"base", ""}, {"value", std::string(field) + std::to_string(round)},
                         {"label", field}});
    return cells;
}

// The order matters: the server is started and the session and history storage prepared, then
// samples are stored, and only then do requests run. The edits come before the deletes, and the
// editor comes last because it needs BIG and the tech packs but none of the deleted samples.
void run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    store::prepare_entity_history(options.db_path);
    seed(options.db_path);
    store::save_sample_record(options.db_path, big_sample());
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    // The floors: no session check, the same cells and one audit row in one transaction; one DELETE.
    httplib::Server bare;
    const fs::path db = options.db_path;
    bare.Post("/edit", [db](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body);
        RecordEdits edits = record_cell_edits_from_json(Json::object(), Json{{"cells", body["cells"]}});
        const std::string id = body["record_id"];
        // Declared outside the transaction so that the answer is sent only after the commit, as
        // part of the time the client measures.
        Json stored;
        store::with_transaction(db, [&](store::Connection& conn) {
            // Reads column 0 of the row directly, so the id must exist. The loop below sends S300
            // to S599, all of them seeded.
            auto row = conn.execute("SELECT record_json FROM sample_records WHERE record_id = ?", {id}).fetchone();
            stored = apply_record_cell_edits_or_throw(Json::parse((*row)[0].get<std::string>()), edits);
            conn.execute("UPDATE sample_records SET record_json = ? WHERE record_id = ?", {dump_json(stored), id});
            store::append_entity_history_rows(conn, std::vector<Record>{{{"history_id", new_hex_id()},
                                                                         {"scope", "bare"},
                                                                         {"entity_key", id},
                                                                         {"action", "update"},
                                                                         {"summary", "edited"}}});
        });
        res.set_content(Json{{"item", stored}}.dump(), "application/json");
    });
    bare.Post("/delete", [db](const httplib::Request& req, httplib::Response& res) {
        Json ids = Json::parse(req.body)["ids"];
        store::with_transaction(db, [&](store::Connection& conn) {
            // One statement per id but a single commit, so the floor for a request is 500 deletes
            // and one transaction.
            for (const auto& id : ids) conn.execute("DELETE FROM sample_records WHERE record_id = ?", {id});
        });
        res.set_content("{\"ok\":true}", "application/json");
    });
    // Turns off the batching of small packets, which could otherwise delay the short answers and
    // inflate the floor.
    bare.set_tcp_nodelay(true);
    int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client real_client("127.0.0.1", port), bare_client("127.0.0.1", bare_port);
    // A long read timeout lets a slow request be measured to its end instead of being cut off as a
    // failure.
    for (auto* client : {&real_client, &bare_client}) client->set_read_timeout(300, 0);

    // In turns, so that both meet the same load; each edit on a sample of its own.
    int stored = 0;
    double edit_ms = 0, bare_edit_ms = 0;
    for (int i = 0; i < EDITS; ++i) {
        Json body = {{"record_id", "S" + std::to_string(i)}, {"cells", three_cells(i)}};
        // Both sides add up their time over all 300 requests, unlike the deletes, where the best
        // round counts. For i = 7 the server edits S7 and the floor S307.
        edit_ms += time_ms([&] {
            auto res = real_client.Post("/api/samples/record/edits", auth, body.dump(), "application/json");
            // A failed connection gives an empty result and adds 0, so stored ends below EDITS and
            // the check after the loop fails the bench.
            stored += res && res->status == 200;
        });
        Json bare_body = {{"record_id", "S" + std::to_string(EDITS + i)}, {"cells", three_cells(i)}};
        bare_edit_ms += time_ms([&] { bare_client.Post("/edit", bare_body.dump(), "application/json"); });
    }
    if (stored != EDITS) {
        std::fprintf(stderr, "%d of %d edits stored\n", stored, EDITS);
        good = false;
    }
    ratio_line("editing three fields, 300 samples one request each", edit_ms, bare_edit_ms, 3);

    // The update times as a list shows them (the database's own text of the stamp).
    std::map<std::string, std::string> stamps;
    // Read once, after the edits. Nothing changes S5000 and above between this point and their
    // deletion, so the stamps sent with the deletes still match the stored rows.
    store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
        for (const auto& row : conn.execute("SELECT record_id, updated_at FROM sample_records").fetchall())
            stamps[store::column_text(row, "record_id")] = store::column_text(row, "updated_at");
    });
    // Five rounds of 500, each on samples of its own; the best of each side counts.
    double delete_ms = 1e18, bare_delete_ms = 1e18;
    for (int round = 0; round < 5; ++round) {
        Json items = Json::array(), ids = Json::array();
        for (int i = 0; i < DELETED; ++i) {
            // Each round takes 1000 fresh ids, the first half for the server and the second for
            // the floor. In round 2 with i = 7 the server deletes S7007 and the floor S7507.
            const std::string id = "S" + std::to_string(5000 + round * 2 * DELETED + i);
            items.push_back({{"record_id", id}, {"updated_at", stamps[id]}});
            ids.push_back("S" + std::to_string(5000 + round * 2 * DELETED + DELETED + i));
        }
        // Reset in each round, so a request that fails counts as 0 deleted and is reported below.
        std::size_t deleted = 0;
        delete_ms = std::min(delete_ms, time_ms([&] {
            auto res = real_client.Post("/api/samples/records/delete", auth, Json{{"items", items}}.dump(), "application/json");
            if (res && res->status == 200) deleted = Json::parse(res->body)["deleted"].size();
            else std::fprintf(stderr, "delete answered %d: %s\n", res ? res->status : 0, res ? res->body.substr(0, 300).c_str() : "");
        }));
        bare_delete_ms = std::min(
            bare_delete_ms, time_ms([&] { bare_client.Post("/delete", Json{{"ids", ids}}.dump(), "application/json"); }));
        if (deleted != DELETED) {
            std::fprintf(stderr, "%zu of %d deleted\n", deleted, DELETED);
            good = false;
        }
    }
    ratio_line("deleting 500 ticked samples in one request", delete_ms, bare_delete_ms, 2);

    // If all deletes went through, 5,000 samples are gone by now, so the Samples page lists 15,000
    // of the seeded ones plus BIG.
    editor_open(dir / "client", port, token);
    editor_open_late(port, token);

    bare.stop();
    bare_loop.join();
    server.stop();
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps a platform chosen in the environment, so the windows can be watched on a real display.
    // It has to run before QApplication reads the variable.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Line buffering makes each result appear as it is printed, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DATABASE_URL");
    // Declared outside the loop because the database behind pg_url has to last until the last
    // backend has run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_samples_");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_samples_" + std::to_string(::getpid()));
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        // Each backend gets a directory of its own, so the client files and the SQLite database of
        // one run are not met by the next.
        fs::create_directories(dir / backend);
        std::printf("sample_editor on %s:\n", backend.c_str());
        run_backend(dir / backend);
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
