// A production order's material rows through a real moravel-server on
// loopback, on SQLite and (with MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL)
// PostgreSQL, with 2,000 tech packs and 20,000 BOM items stored. Each figure
// against a floor measured in the same run:
//   one order's rows (60 lines, 8 colours, 7 sizes) from request to rows vs
//     the same three reads made bare (style record, named items, order
//     detail, each parsed) and a bare loop computing the same quantities
//     (target <= 2);
//   the write-back of two edited rows with both follow-up syncs vs one bare
//     consumption-line request, one bare form save and one bare
//     consumption-row save (target <= 2);
//   the packing-list template's sheet copied 400 times (layout, cells,
//     styles, merges) vs 400 plain copies of the sheet (target <= 1.5).
// Times are the best of a few rounds: the machine may be loaded.
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/task_runner.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/production/materials_source.h"
#include "data/production/order_store.h"
#include "data/costing/costing_sync.h"
#include "data/tech_pack_merge_source.h"
#include "data/bom/color_library.h"
#include "data/bom/item_list_store.h"
#include "domain/techpack/consumption.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/materials_rules.h"
#include "domain/production/sheet_layout.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "bench_helpers.h"
#include "bench_production_rows.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using Records = std::vector<Record>;
namespace dp = moravel::domain::production;

namespace {

// Styles 0 to 1999. Style 1 is the measured order's and the others are bulk around it, so this has
// to stay above 2: seed() spreads the bulk items over TECH_PACKS - 2 styles.
constexpr int TECH_PACKS = 2000;
constexpr int ITEMS = 20000;
// Has to exceed COLORS + SIZES (15): the write-back edits row 15, after the rows that stand for
// colours (0 to 7) and sizes (8 to 14).
constexpr int LINES = 60;
constexpr int COLORS = 8;
constexpr int SIZES = 7;
constexpr int ROUNDS = 7;
constexpr int COPIES = 400;
const char* const SIZE_CODES[SIZES] = {"XS", "S", "M", "L", "XL", "2XL", "3XL"};

// Starts true and can only fall to false, so one missed target on one backend decides the exit
// code of the whole run.
bool g_all_held = true;

void verdict(const std::string& what, double figure, double target) {
    // The helper stands on the left of && on purpose: with g_all_held first, a target missed
    // earlier would short-circuit the later calls and their verdicts would not be reported.
    g_all_held = bench::verdict(what, figure, target) && g_all_held;
}

// Declared noreturn, so callers go on as if their check had passed, with no return of their own.
[[noreturn]] void fail(const std::string& why) { bench::fail_bench("production_materials", why); }

// Zero-padded to four digits: 1 gives PM0001 and 1999 gives PM1999.
std::string style_of(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "PM%04d", n);
    return buffer;
}
std::string code_of(int style, int line) { return style_of(style) + "-M" + std::to_string(line); }
// One letter per colour, so c has to stay within 0 to 25; 0 gives COLOR A and 7 gives COLOR H.
std::string color_of(int c) { return "COLOR " + std::string(1, static_cast<char>('A' + c)); }

// Fills the database in one transaction. The rows are gathered in memory first and sent with
// executemany, table by table. It has to run before the server and the floor read anything.
void seed(const fs::path& db) {
    std::vector<std::string> colors;
    for (int c = 0; c < COLORS; ++c) colors.push_back(color_of(c));
    store::with_transaction(db, [&](store::Connection& conn) {
        std::vector<store::Params> packs, headers, items;
        for (int s = 0; s < TECH_PACKS; ++s) {
            const int lines = s == 1 ? LINES : 10;
            Json production = Json::array(), costing = Json::array();
            for (int l = 0; l < lines; ++l) {
                const Json line = bench::production_consumption_line(style_of(s), l, COLORS, SIZES, colors);
                production.push_back(line);
                costing.push_back(line);
                // The costing line is a copy of the production line except for its line_id, so
                // both versions name the same BOM item codes while an edit by line_id can tell
                // them apart.
                costing.back()["line_id"] = style_of(s) + "-C" + std::to_string(l);
            }
            // Costing comes first and production second. The floor's /line handler reaches the
            // production version by index 1, so this order has to stay.
            Json record{{"style_code", style_of(s)},
                        {"style_name", "Style " + std::to_string(s)},
                        {"consumption_versions",
                         Json::array({Json{{"version_type", "costing"}, {"lines", costing}},
                                      Json{{"version_type", "production"}, {"lines", production}}})}};
            packs.push_back({style_of(s), dump_json(record)});
            headers.push_back({"H" + style_of(s), style_of(s), "V1"});
        }
        for (int i = 0; i < ITEMS; ++i) {
            const int s = i < LINES ? 1 : 2 + (i - LINES) / 10 % (TECH_PACKS - 2);
            const int l = i < LINES ? i : (i - LINES) % 10;
            // Only style 1's items carry the plain code, such as PM0001-M0. Bulk items get their
            // number appended, such as PM0002-M0-60, so a lookup of the order's codes finds
            // exactly its 60 items among 20,000.
            const std::string code = i < LINES ? code_of(s, l) : code_of(s, l) + "-" + std::to_string(i);
            items.push_back({"I" + std::to_string(i), "H" + style_of(s), style_of(s), code, "Material " + std::to_string(l),
                             "Trims", l < COLORS ? color_of(l) : std::string(), l < COLORS + SIZES && l >= COLORS ? "M" : ""});
        }
        conn.executemany("INSERT INTO tech_pack_records (style_code, record_json) VALUES (?, ?)", packs);
        conn.executemany("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?)", headers);
        conn.executemany("INSERT INTO bom_items (item_id, bom_id, style_code, item_code, item_name, item_type, color, "
                         "trim_size_um) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         items);
        // One item per colour and size, 56 in all, with units that differ in each cell: colour 0,
        // size 0 has 50 and colour 7, size 6 has 50 + 70 + 6 = 126. A colour's sum and a size's
        // sum therefore differ, COLOR A being 371 and XS 680.
        Json po_items = Json::array();
        for (int c = 0; c < COLORS; ++c)
            for (int z = 0; z < SIZES; ++z)
                po_items.push_back({{"mfg_style", style_of(1)}, {"mfg_color", color_of(c)}, {"size_desc", SIZE_CODES[z]},
                                    {"pack_qty", "1"}, {"total_units", std::to_string(50 + c * 10 + z)}});
        // The number 1 is what the rest of the run relies on: the floor's /detail selects id 1 and
        // the order record names source_order_id 1.
        bench::insert_purchase_order_versions(
            conn, {{1, Record{{"po_number", "PO1"}, {"ship_date", "9/1/2026"}, {"items", po_items}}}});
    });
}

// The floor's three reads, each one SELECT answered as the stored text.
void serve_bare(httplib::Server& bare, const fs::path& db) {
    // Each handler captures the path by value, since it runs later on one of the server's worker
    // threads.
    bare.Get("/style", [db](const httplib::Request& req, httplib::Response& res) {
        std::string text;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            auto rows = conn.execute("SELECT record_json FROM tech_pack_records WHERE style_code = ?",
                                     {req.get_param_value("code")})
                            .fetchall();
            if (!rows.empty()) text = rows[0][0].get<std::string>();
        });
        // The stored text is pasted into the envelope without parsing it here, so the only JSON
        // parse in this read is the client's.
        res.set_content("{\"item\":" + text + "}", "application/json");
    });
    bare.Post("/items", [db](const httplib::Request& req, httplib::Response& res) {
        res.set_content(bench::bare_bom_items_by_codes(db, req.body), "application/json");
    });
    bare.Get("/detail", [db](const httplib::Request&, httplib::Response& res) {
        std::string text;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            text = conn.execute("SELECT raw_json FROM purchase_orders WHERE id = 1").fetchall()[0][0].get<std::string>();
        });
        res.set_content("{\"item\":" + text + "}", "application/json");
    });
    // The write-back's floor: each one read and one write of its row.
    bare.Post("/line", [db](const httplib::Request& req, httplib::Response& res) {
        store::with_transaction(db, [&](store::Connection& conn) {
            Json record = Json::parse(
                conn.execute("SELECT record_json FROM tech_pack_records WHERE style_code = ?", {style_of(1)}).fetchall()[0][0]
                    .get<std::string>());
            record["consumption_versions"][1]["lines"][0]["consumption"] = Json::parse(req.body)["value"];
            conn.execute("UPDATE tech_pack_records SET record_json = ? WHERE style_code = ?", {dump_json(record), style_of(1)});
        });
        res.set_content("{}", "application/json");
    });
    bare.Post("/form", [db](const httplib::Request& req, httplib::Response& res) {
        store::with_transaction(db, [&](store::Connection& conn) {
            // An UPDATE only, so the row has to exist already; run_backend inserts 'form' and
            // 'row' before the floor starts. Without them this would change nothing and still
            // answer 200.
            conn.execute("UPDATE bare_rows SET body = ? WHERE id = 'form'", {req.body});
        });
        res.set_content("{}", "application/json");
    });
    bare.Post("/row", [db](const httplib::Request& req, httplib::Response& res) {
        store::with_transaction(db, [&](store::Connection& conn) {
            conn.execute("UPDATE bare_rows SET body = ? WHERE id = 'row'", {req.body});
        });
        res.set_content("{}", "application/json");
    });
    // The server takes ownership of the pool it gets from this function. It has to be set before
    // listening starts, as the queue is created then.
    bare.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // Without this, small answers could be held back to be joined with later ones, and the floor
    // would measure that wait instead of the work.
    bare.set_tcp_nodelay(true);
}

// The same quantities as the rows: per line and colour or size, base x consumption x (1 + waste).
double bare_quantities(const Json& style, const Json& detail) {
    // Each item's units are added once under its colour and once under its size, so both maps sum
    // to the same order total, 4,928 with the seeded data.
    std::map<std::string, double> by_color, by_size;
    for (const auto& item : detail["item"]["items"]) {
        const double units = std::stod(item["total_units"].get<std::string>());
        by_color[item["mfg_color"].get<std::string>()] += units;
        by_size[item["size_desc"].get<std::string>()] += units;
    }
    double total = 0;
    for (const auto& version : style["item"]["consumption_versions"]) {
        // The costing version holds copies of the same lines and would double the total.
        if (version["version_type"] != "production") continue;
        for (const auto& line : version["lines"]) {
            // Waste is a percentage on top: a consumption of 1.5 with 4 percent waste gives 1.5 x
            // 1.04 = 1.56 per unit, and for a base of 371 units 578.76.
            const double per = std::stod(line["consumption"].get<std::string>()) *
                               (1 + std::stod(line["waste_percent"].get<std::string>()) / 100);
            const std::string scope = line["usage_scope"];
            // Whatever is not "By Color" is summed over the sizes. As both maps hold the same
            // units, the choice changes the number of multiplications but not a line's total,
            // apart from rounding.
            const auto& bases = scope == "By Color" ? by_color : by_size;
            for (const auto& [label, base] : bases) total += base * per;
        }
    }
    // The caller checks that this is above zero, which also keeps the loop's result in use so that
    // the work can't be optimised away.
    return total;
}

// Runs both database measurements on one backend. The order matters: directory, schema and seed
// come before the server, and the server and its session before the client context that talks to
// it.
void run_backend(const fs::path& dir, const std::string& backend) {
    const server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    fs::create_directories(dir);
    store::init_db(options.db_path);
    seed(options.db_path);
    // A plain table for the floor's form and row saves, so they cost one UPDATE each and leave the
    // program's own tables alone.
    store::with_transaction(options.db_path, [](store::Connection& conn) {
        conn.execute("CREATE TABLE IF NOT EXISTS bare_rows (id TEXT PRIMARY KEY, body TEXT)");
        conn.execute("INSERT INTO bare_rows (id, body) VALUES ('form', ''), ('row', '')");
    });
    server::MoravelServer server(options);
    const int port = server.start_background();
    // Comes before the context below, which is built from the runtime paths and the server
    // settings found there.
    bench::use_bench_server(port, bench::seed_session(options.db_path));
    data::DataContext ctx(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));
    const TextCatalog texts(LanguageTexts{{"en", builtin_texts("en")}}, "en");

    httplib::Server bare;
    serve_bare(bare, options.db_path);
    // Binding happens on this thread, so the port is known and connections can queue before the
    // loop thread begins to accept them.
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client bare_client("127.0.0.1", bare_port);
    bare_client.set_read_timeout(300, 0);
    // As the program's client: one kept connection, each request sent at once.
    bare_client.set_keep_alive(true);
    bare_client.set_tcp_nodelay(true);

    std::printf("production_materials on %s: %d tech packs, %d BOM items; one order of %d lines, %d colours, %d sizes\n",
                backend.c_str(), TECH_PACKS, ITEMS, LINES, COLORS, SIZES);
    std::string colors;
    for (int c = 0; c < COLORS; ++c) colors += (c ? ", " : "") + color_of(c);
    const Record order{{"record_id", "po-1-" + style_of(1)}, {"source_order_id", "1"}, {"po_number", "PO1"},
                       {"style", style_of(1)}, {"color", colors}, {"ship_qty", "4000"}, {"order_qty", "4000"}};
    // An empty snapshot already marked as loaded, shared by each read of the order below.
    auto po_rows = std::make_shared<data::RecordSnapshot>();
    po_rows->loaded = true;

    // The program reads from a job of its runner, whose free workers it may use: a pool of the runner's least size.
    TaskRunner pool(4);
    // Larger than any real time, so the first round replaces it and std::min keeps the best one
    // after that.
    double rows_ms = 1e18, bare_ms = 1e18;
    dp::Records rows;
    for (int round = 0; round < ROUNDS; ++round) {
        // The program's side and the floor take turns within a round, so a spell of load on the
        // machine tends to hit both and not just one side of the ratio.
        rows_ms = std::min(rows_ms, bench::time_ms([&] {
            rows = data::production::build_production_material_rows_from_source(ctx, order, po_rows, &pool);
        }));
        double total = 0;
        bare_ms = std::min(bare_ms, bench::time_ms([&] {
            auto style = bare_client.Get("/style?code=" + style_of(1));
            Json codes = Json::array();
            const Json style_json = Json::parse(style->body);
            // Codes are taken from both versions, so 120 are sent and each item is named twice;
            // the check below still expects 60 items back.
            for (const auto& version : style_json["item"]["consumption_versions"])
                for (const auto& line : version["lines"]) codes.push_back(line["bom_item_code"]);
            auto items = bare_client.Post("/items", Json{{"codes", codes}}.dump(), "application/json");
            const Json items_json = Json::parse(items->body);
            auto detail = bare_client.Get("/detail");
            // The three requests run one after another on the one kept connection, and parsing and
            // the loop are inside the timed part, as the program's rows include that work too.
            total = bare_quantities(style_json, Json::parse(detail->body));
            if (items_json["items"].size() != std::size_t(LINES)) fail("the bare read found " + items->body.substr(0, 80));
        }));
        if (rows.size() != std::size_t(LINES) || total <= 0) fail("built " + std::to_string(rows.size()) + " rows");
    }
    // Guards against timing rows that came out hollow: row 0 must list several colours, one per
    // line, and row 8, the first after the colour rows, must have base quantities by size.
    if (rows[0]["color_size"].get<std::string>().find('\n') == std::string::npos ||
        rows[COLORS]["size_base_qty_values"].get<std::string>().empty())
        fail("the rows have no colour or size lines: " + dump_json(rows[0]));
    std::printf("  one order's rows %.1f ms, three bare reads and the loop %.1f ms\n", rows_ms, bare_ms);
    {
        // Where the rows' time goes.
        std::optional<Record> record;
        // These figures are taken once, not as the best of several rounds, and are only printed;
        // the verdict uses rows_ms and bare_ms alone. The record loaded here is used again for
        // versions_ms.
        const double style_ms = bench::time_ms([&] { record = data::production::load_production_style_tech_pack(ctx, style_of(1)); });
        std::vector<std::string> codes;
        for (int l = 0; l < LINES; ++l) codes.push_back(code_of(1, l));
        const double items_ms = bench::time_ms([&] { data::production::load_bom_items_by_codes(ctx, codes); });
        const double detail_ms = bench::time_ms([&] { data::production::get_production_po_detail_line_items(ctx, order, po_rows); });
        data::production::ProductionMaterialRead read;
        // The combined read may use the pool's workers, so it can take less than the sum of the
        // single reads above.
        const double inputs_ms =
            bench::time_ms([&] { read = data::production::load_production_material_inputs(ctx, order, po_rows, &pool); });
        const double build_ms = bench::time_ms([&] { dp::build_production_material_rows(read.inputs); });
        Records items = data::production::load_bom_items_by_codes(ctx, codes);
        const double versions_ms = bench::time_ms([&] { domain::techpack::get_tech_pack_consumption_versions(*record, items); });
        // One store serves all eight lookups, so whatever it keeps between calls counts in this
        // figure.
        const double subcodes_ms = bench::time_ms([&] {
            data::bom::BomItemListStore lists;
            for (int l = 0; l < COLORS; ++l) lists.load_color_sub_codes_for_item(ctx, items[static_cast<std::size_t>(l)]);
        });
        const double library_ms = bench::time_ms([&] { data::bom::BomCodeLibraries(ctx).load_bom_color_code_library(); });
        std::printf("  versions completed %.1f ms, colour sub-codes %.1f ms, colour library %.1f ms\n", versions_ms,
                    subcodes_ms, library_ms);
        std::printf("  of the rows: style %.1f ms, items %.1f ms, detail %.1f ms, all inputs %.1f ms, the build %.1f ms\n",
                    style_ms, items_ms, detail_ms, inputs_ms, build_ms);
    }
    verdict("one order's rows vs three bare reads and a loop", rows_ms / bare_ms, 2);

    double save_ms = 1e18, bare_save_ms = 1e18;
    // More rounds for a profiler: PM_PROF_ROUNDS.
    const char* prof = std::getenv("PM_PROF_ROUNDS");
    // The variable can raise the number of rounds but not lower it: 50 gives 50, while 3 or text
    // that is no number gives 7.
    for (int round = 0; round < (prof ? std::max(ROUNDS, std::atoi(prof)) : ROUNDS); ++round) {
        // Read afresh and untimed in each round, because the round before changed the stored lines
        // and the save is given the rows as they were built along with the edited ones.
        auto read = data::production::load_production_material_inputs(ctx, order, po_rows);
        auto built = dp::build_production_material_rows(read.inputs);
        auto edited = built;
        // Differs from the round before, 1.30, then 1.31 and so on, so that each save has a real
        // change to write. Even round 70, 1.100, differs from round 69's 1.99.
        const std::string value = "1." + std::to_string(30 + round);
        edited[0]["consumption"] = value;
        // Row 15 is the first past the colour and size rows, so the two edits fall on rows whose
        // BOM items were seeded differently.
        edited[COLORS + SIZES]["consumption"] = value;
        data::production::ProductionMaterialSave saved;
        save_ms = std::min(save_ms, bench::time_ms([&] {
            saved = data::production::save_production_material_edits(ctx, Json(style_of(1)), built, edited,
                                                                    read.tech_pack, texts);
        }));
        // A save that skipped a line or whose follow-up sync failed would look fast, so its time
        // counts for nothing unless both edits went in without an error.
        if (saved.changed != 2 || !saved.follow_up_error.empty())
            fail("the write-back changed " + std::to_string(saved.changed) + " lines: " + saved.follow_up_error);
        bare_save_ms = std::min(bare_save_ms, bench::time_ms([&] {
            for (const char* path : {"/line", "/form", "/row"}) {
                // Only /line reads the value; /form and /row store the body as it is. The result
                // is tested before its status, since it is empty when the connection fails.
                auto res = bare_client.Post(path, Json{{"value", value}}.dump(), "application/json");
                if (!res || res->status != 200) fail(std::string("the bare ") + path + " failed");
            }
        }));
    }
    std::printf("  write-back of two rows with both syncs %.1f ms, three bare saves %.1f ms\n", save_ms, bare_save_ms);
    {
        // Where the write-back's time goes: its one request, the items read, the completions, each sync.
        auto read = data::production::load_production_material_inputs(ctx, order, po_rows);
        // Index 3 is the production version in the completed list, unlike index 1 in the stored
        // record. The request below names "production" with this line_id, so the two have to
        // agree.
        const Json line_id = read.inputs.versions[3]["lines"][0]["line_id"];
        const std::string before = read.inputs.versions[3]["lines"][0]["consumption"];
        Record stored;
        const double request_ms = bench::time_ms([&] {
            // The change carries the new value in fields and the value just read in base, for a
            // single line; the rounds above saved two.
            stored = data::save_tech_pack_consumption_changes_to_source(
                ctx, Json(style_of(1)),
                Json::array({Json{{"version_type", "production"}, {"op", "change"}, {"line_id", line_id},
                                  {"fields", {{"consumption", "1.99"}}}, {"base", {{"consumption", before}}}}}));
        });
        std::vector<std::string> codes;
        for (int l = 0; l < LINES; ++l) codes.push_back(code_of(1, l));
        Records items;
        const double items_ms = bench::time_ms([&] { items = data::production::load_bom_items_by_codes(ctx, codes); });
        Records after, loaded;
        // The syncs compare two states, so both are completed with the same items: the record as
        // the save returned it and the one read before the save.
        const double complete_ms = bench::time_ms([&] {
            after = domain::techpack::get_tech_pack_consumption_versions(stored, items);
            loaded = domain::techpack::get_tech_pack_consumption_versions(read.tech_pack, items);
        });
        Json a = Json::array(), l = Json::array();
        for (const auto& v : after) a.push_back(v);
        for (const auto& v : loaded) l.push_back(v);
        data::costing::CostingSyncContext sync(ctx);
        // The items read above are handed over and marked as read, as their time already has its
        // own figure.
        sync.bom_items = items;
        sync.bom_items_read = true;
        const double form_ms = bench::time_ms(
            [&] { data::costing::sync_costing_form_materials_from_consumption(sync, Json(style_of(1)), a, l); });
        // Uses the same sync context as the form sync before it, so anything that one left there
        // is already paid for.
        const double bom_ms =
            bench::time_ms([&] { data::costing::sync_bom_consumption_from_tech_pack(sync, Json(style_of(1)), a, l); });
        std::printf("  of the write-back: the request %.1f ms, items %.1f ms, two completions %.1f ms, form sync %.1f ms, "
                    "BOM rows sync %.1f ms\n",
                    request_ms, items_ms, complete_ms, form_ms, bom_ms);
    }
    verdict("write-back of two rows with both syncs vs three bare saves", save_ms / bare_save_ms, 2);

    // Client connections are dropped while both servers still run, and the next backend starts a
    // server of its own.
    net::forget_kept_connections();
    bare.stop();
    // stop() makes listen_after_bind return, so the join can end. The thread has to be joined
    // before it goes out of scope, or its destructor would terminate the program.
    bare_loop.join();
    server.stop();
}

void bench_sheet_copies() {
    const docs::Workbook source = dp::build_builtin_packing_list_template();
    // A reference into source, which therefore has to outlive the loop.
    const docs::Sheet& sheet = source.sheets.front();
    double copy_ms = 1e18, plain_ms = 1e18;
    for (int round = 0; round < ROUNDS; ++round) {
        // A new workbook for each round, so the sheet names Sheet 0 to Sheet 399 start over and no
        // earlier copies add to the time.
        docs::Workbook target;
        copy_ms = std::min(copy_ms, bench::time_ms([&] {
            for (int n = 0; n < COPIES; ++n)
                dp::copy_production_template_sheet_layout(sheet, target.add_sheet("Sheet " + std::to_string(n)));
        }));
        std::vector<docs::Sheet> plain;
        // Room is reserved outside the timed part, so the floor is the cost of the copies alone,
        // without moving sheets as the vector grows.
        plain.reserve(COPIES);
        plain_ms = std::min(plain_ms, bench::time_ms([&] {
            for (int n = 0; n < COPIES; ++n) plain.push_back(sheet);
        }));
        // Checks the count and the last copy's merges, so that a copy that dropped them could not
        // pass as a fast one.
        if (target.sheets.size() != std::size_t(COPIES) || target.sheets.back().merges != sheet.merges)
            fail("the copies lost the template's merges");
    }
    std::printf("  %d template sheet copies %.2f ms, %d plain copies %.2f ms\n", COPIES, copy_ms, COPIES, plain_ms);
    verdict("template sheet copies vs plain copies", copy_ms / plain_ms, 1.5);
}

}  // namespace

int main() {
    // Line buffering makes each figure appear when it is printed, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::run_on_bench_backends("production_materials", run_backend);
    // Needs no database or server, so it runs once, after the backends.
    bench_sheet_copies();
    std::printf("production_materials: %s\n", g_all_held ? "every target holds" : "some targets do not hold");
    // A missed target gives exit code 1, so a script can tell it from a run where all held.
    return g_all_held ? 0 : 1;
}
