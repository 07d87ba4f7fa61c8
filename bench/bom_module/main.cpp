// The BOM page's rules and its generation against bare floors in the same run:
//   generation from tech packs for 1,000 styles (30 items each, six colourways
//   on MATERIAL) through the page and the real server vs a loop building the
//   same records and inserting them in one transaction, with the longest
//   event-loop stall meanwhile, on SQLite and (with MORAVEL_TEST_PG_URL or
//   ORLAN_ERP_DATABASE_URL) PostgreSQL;
//   the consumption rule for the styles one item save touches vs the full run,
//   over a library of 5,000 tech packs (the rule's work; both write the same records);
//   the "All" filter and the sort over 20,000 rows vs a loop over precomputed
//   lower-case texts and std::stable_sort;
//   the page's whole load of 5,000 and of 20,000 items from the real server vs
//   the bare read of the same rows plus one parse of the list's JSON text, with
//   the growth from 5,000 to 20,000, the heap the window with its loaded page
//   holds against the list's JSON, and the longest event-loop stall.
#include "core/fileutil.h"
#include "core/heap_reuse.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/style_code.h"
#include "domain/bom/consumption_rule.h"
#include "data/bom/consumption_rule.h"
#include "domain/bom/generation.h"
#include "data/bom/generation.h"
#include "domain/bom/list_view.h"
#include "domain/bom/record.h"
#include "gui/bom/bom_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/background_runner.h"
#include "net/operations_bom.h"
#include "net/operations_records.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/tech_packs.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;

namespace {

using bench::time_ms;

std::string style_of(int s) { return "ST" + std::to_string(10000 + s); }

Record item(int s, int n, const char* status) {
    std::string style = style_of(s);
    return *normalize_bom_item_payload(Json{{"item_id", style + "-I" + std::to_string(n)},
                                            {"item_code", style + "-TRM-" + std::to_string(100 + n)},
                                            {"item_name", "Trim " + std::to_string(n % 7)},
                                            {"style_code", style},
                                            {"bom_version", "TP"},
                                            {"item_type", n % 3 ? "Trims" : "Fabric"},
                                            {"section", n % 3 ? "TRIM" : "MATERIAL"},
                                            {"description", "Description of item " + std::to_string(n)},
                                            {"composition", "100% cotton"},
                                            {"qty_per_garment", "2"},
                                            {"uom", "EA"},
                                            {"status", status},
                                            {"created_at", "2025-01-" + std::to_string(10 + n % 18) + " 08:00:00"}});
}

std::string gen_style(int s) { return "GS" + std::to_string(10000 + s); }

// A tech pack of 30 BOM items: six fabrics on MATERIAL with six colourways, 24 trims.
Record generation_tech_pack(int s) {
    Json colours = Json::array(), colorways = Json::array();
    for (int c = 0; c < 6; ++c) {
        std::string way = "CW" + std::to_string(c + 1);
        colorways.push_back(way);
        colours.push_back(Json{{"colorway", way}, {"color_name", "Colour " + std::to_string(c + 1)}});
    }
    Json fabrics = Json::array(), trims = Json::array();
    for (int n = 0; n < 6; ++n)
        fabrics.push_back(Json{{"component", "Shell fabric " + std::to_string(n)},
                               {"article_ref", "ART-" + std::to_string(100 + n)},
                               {"description", "Cotton twill PANTONE 19-4052 TCX"},
                               {"composition", "100% cotton"},
                               {"qty_um", "1.2 M"},
                               {"supplier", "Mill " + std::to_string(n)}});
    for (int n = 0; n < 24; ++n)
        trims.push_back(Json{{"component", "Trim " + std::to_string(n)}, {"description", "Button 4 hole"},
                             {"qty_um", std::to_string(1 + n % 4) + " EA"}, {"supplier", "Trim Co."}});
    return Record{{"style_code", gen_style(s)},
                  {"overview_data", {{"season", "FA"}, {"brand", "Brand"}, {"colors", colours}}},
                  {"bom_data", Json::array({Json{{"section", "MATERIAL"}, {"colorways", colorways}, {"items", fabrics}},
                                            Json{{"section", "TRIM"}, {"colorways", Json::array()}, {"items", trims}}})},
                  {"created_at", "2025-01-10 09:00:00"}};
}

// The floor: the same records built and inserted plainly in one transaction.
std::size_t bare_generation(const std::filesystem::path& db, const std::vector<Record>& rows) {
    std::string now = bom_now_text();
    std::vector<Record> records;
    for (const auto& row : rows)
        for (auto& record : build_bom_items_from_tech_pack_row(row, {}, now)) records.push_back(std::move(record));
    std::vector<std::string> columns;
    for (const char* key : BOM_ITEM_FIELDS)
        if (std::string_view(key) != "bom_version" && std::string_view(key) != "bom_name" &&
            std::string_view(key) != "season" && std::string_view(key) != "collection")
            columns.emplace_back(key);
    std::string names, marks;
    for (const auto& column : columns) {
        names += (names.empty() ? "" : ", ") + column;
        marks += marks.empty() ? "?" : ", ?";
    }
    std::string bom_id = new_hex_id();
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?)",
                     {bom_id, "BARE" + bom_id.substr(0, 8), "BARE"});
        for (const auto& record : records) {
            store::Params params;
            for (const auto& column : columns) {
                std::string text = record_text(record, column);
                // Both times are stamps: PostgreSQL takes no empty text for one.
                if ((column == "created_at" || column == "updated_at") && text.empty()) text = now;
                params.push_back(column == "bom_id" ? Json(bom_id)
                                 : column == "item_id" ? Json(new_hex_id())
                                                       : Json(std::move(text)));
            }
            conn.execute("INSERT INTO bom_items (" + names + ") VALUES (" + marks + ")", params);
        }
    });
    return records.size();
}

// Sleeps in the event loop between checks: a busy loop here would take a core from the workers it waits on.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer check;
    check.start(5);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Generates for every style through the page, with the event loop's longest stall meanwhile.
struct GenerationRun {
    double page_ms = 0;
    double rule_ms = 0;  // the consumption run after it, on the runner
    qint64 longest = 0;
    double longest_cpu_ms = 0;  // the user-interface thread's own time in its longest turn
    std::size_t stall_rows = 0;
    bool stall_running = false;
    std::size_t shown = 0;
};
GenerationRun run_generation(MoravelApp& app, gui::BomModule& bom, int styles_count) {
    GenerationRun run;
    bom.show_message = [](const QString&, const QString&, bool) {};
    std::vector<std::string> styles;
    for (int s = 0; s < styles_count; ++s) styles.push_back(gen_style(s));
    QElapsedTimer since;
    QTimer ticker;
    ticker.setInterval(10);
    // Where the longest stall fell: the rows shown when it ended, and whether the generation still ran.
    // On a loaded machine a turn's wall time holds the waits for a core too: its own time says what it did.
    auto thread_ms = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    };
    double cpu_at = thread_ms();
    auto note = [&](qint64 gap) {
        const double cpu_now = thread_ms();
        run.longest_cpu_ms = std::max(run.longest_cpu_ms, cpu_now - cpu_at);
        cpu_at = cpu_now;
        if (gap <= run.longest) return;
        run.longest = gap;
        run.stall_rows = bom.page()->row_count();
        run.stall_running = bom.generation_running();
    };
    QObject::connect(&ticker, &QTimer::timeout, [&] { note(since.restart()); });
    since.start();
    ticker.start();
    run.page_ms = bench::time_ms([&] {
        bom.start_generation(styles);
        wait_for([&] { return !bom.generation_running(); }, 3600000);
    });
    // The window stays responsive until the consumption run ends too.
    run.rule_ms = bench::time_ms([&] {
        wait_for([&] { return !bom.consumption_starting() && app.runner().job_count() == 0; }, 600000);
    });
    note(since.restart());
    ticker.stop();
    run.shown = bom.page()->row_count();
    return run;
}

// Generation through the page against the real server, then the bare floor.
void bench_generation(const std::string& backend) {
    constexpr int STYLES = 1000;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("bench_bom_module_" + std::to_string(::getpid())) / backend;
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    std::vector<Record> packs;
    for (int s = 0; s < STYLES; ++s) packs.push_back(generation_tech_pack(s));
    for (const auto& pack : packs) store::save_tech_pack_record(options.db_path, pack);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);

    std::optional<GenerationRun> run;
    {
        gui::BomModule* bom = nullptr;
        AppStart start;
        start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                              {"session_token", token}};
        start.modules = {[](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
                             return std::make_unique<gui::TechPackModule>(app);
                         },
                         [&](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
                             auto made = std::make_unique<gui::BomModule>(app);
                             bom = made.get();
                             return made;
                         }};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        QString last_status;
        QObject::connect(app.get(), &MoravelApp::status_changed, [&](const QString& text) { last_status = text; });
        app->main_window()->resize(1240, 760);
        app->main_window()->show();
        // A load ends loaded or failed, and a failed one never becomes loaded: both end the wait.
        auto loaded = [&](const char* key) {
            wait_for([&] {
                return !app->module_data_loading(key) && (app->module_data_loaded(key) || app->module_data_failed(key));
            }, 600000);
            if (app->module_data_loaded(key)) return true;
            std::printf("  %s did not load: %s\n", key, last_status.toStdString().c_str());
            return false;
        };
        app->switch_module("tech_pack");
        if (loaded("tech_pack")) {
            app->switch_module("bom");
            if (loaded("bom")) run = run_generation(*app, *bom, STYLES);
        }
        app.reset();
    }
    std::size_t built = 0;
    double bare_ms = run ? bench::time_ms([&] { built = bare_generation(options.db_path, packs); }) : 0;
    server.stop();
    if (run)
        std::printf("generation on %s, %d styles: page %.0f ms (%zu rows shown), bare build and insert of %zu records %.0f ms "
                    "(%.2fx, target <= 3); longest stall %lld ms (target <= 100, at %zu rows %s; the longest turn's own CPU "
                    "time %.0f ms); the consumption run after it %.0f ms\n",
                    backend.c_str(), STYLES, run->page_ms, run->shown, built, bare_ms, run->page_ms / bare_ms,
                    static_cast<long long>(run->longest), run->stall_rows,
                    run->stall_running ? "while generating" : "after the generation", run->longest_cpu_ms, run->rule_ms);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

using bench::bench_wants;

// ---- the page's load at a factory's scale

// The process's resident memory in MB, which holds what its heap keeps freed for reuse too.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The heap's blocks in use, in MB, over every arena: what the process holds,
// whatever its heap kept of earlier loads.
double heap_in_use_mb() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// A trims item as the bulk import stores it, with its source row.
Record page_item(int style, int n) {
    const std::string code = "PG" + std::to_string(10000 + style);
    Json payload = {{"source_file", "/data/trims/balance.xlsx"}, {"source_row_number", n},
                    {"raw_values", Json::array({"Label", code, "Main label woven", "PCS", "Black"})}};
    return Record{{"item_id", new_hex_id()},
                  {"style_code", code},
                  {"bom_version", "BULK-TRIMS"},
                  {"bom_name", "Bench BOM"},
                  {"item_code", code + "-TRM-" + std::to_string(n)},
                  {"item_name", "Main label " + std::to_string(n % 50)},
                  {"item_type", "Label"},
                  {"section", "LABELS"},
                  {"color", "Black"},
                  {"description", "Woven main label, satin finish " + std::to_string(n)},
                  {"uom", "PCS"},
                  {"qty_per_garment", "1.0"},
                  {"default_supplier", "Label Co."},
                  {"standard_price", "0.12"},
                  {"currency", "USD"},
                  {"status", n % 3 ? "checking" : "approved"},
                  {"source_section", "Bulk Trims"},
                  {"source_payload_json", payload.dump()}};
}

// The floor: the rows read plainly from the store, and the list's JSON text parsed once.
double bare_list_read_ms(const std::filesystem::path& db, const std::string& list_text) {
    return time_ms([&] {
        std::size_t read = store::with_transaction(db, store::Access::Read, [](store::Connection& conn) {
            return conn.execute("SELECT i.*, h.bom_version, h.bom_name, h.season, h.collection FROM bom_items i "
                                "LEFT JOIN bom_headers h ON h.bom_id = i.bom_id")
                .fetchall()
                .size();
        });
        Json parsed = Json::parse(list_text);
        if (parsed.size() != read) std::printf("  (the bare read found %zu rows, the list %zu)\n", read, parsed.size());
    });
}

struct PageLoad {
    double ms = 0, floor_ms = 0;
    std::size_t shown = 0;
    qint64 longest = 0;
    double empty_mb = 0, loaded_mb = 0, empty_live_mb = 0, loaded_live_mb = 0, list_mb = 0;
};

// One user opening the BOM page: the window is made with the page as its only
// one, which loads at once, so the time runs from the window's making to its
// rows shown, and the memory is read against the heap before the window.
PageLoad run_page_load(const std::string& token, std::size_t expected) {
    PageLoad load;
    gui::BomModule* bom = nullptr;
    AppStart start;
    start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                          {"session_token", token}};
    start.modules = {[&](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
        auto made = std::make_unique<gui::BomModule>(app);
        bom = made.get();
        return made;
    }};
    load.empty_mb = resident_mb();
    load.empty_live_mb = heap_in_use_mb();
    QElapsedTimer since;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { load.longest = std::max(load.longest, since.restart()); });
    std::unique_ptr<MoravelApp> app;
    load.ms = time_ms([&] {
        app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->resize(1240, 760);
        app->main_window()->show();
        since.start();
        ticker.start();
        app->switch_module("bom");
        wait_for([&] {
            return !app->module_data_loading("bom") &&
                   (app->module_data_failed("bom") || (app->module_data_loaded("bom") && bom && bom->page() &&
                                                       bom->page()->row_count() >= expected));
        }, 600000);
    });
    load.longest = std::max(load.longest, since.restart());
    ticker.stop();
    load.shown = bom && bom->page() ? bom->page()->row_count() : 0;
    // The rows the load let go are freed on the runner: let it end before the memory is read.
    wait_for([&] { return app->runner().job_count() == 0; }, 60000);
    load.loaded_mb = resident_mb();
    load.loaded_live_mb = heap_in_use_mb();
    app.reset();
    return load;
}

// The page's load of 5,000 and then of 20,000 items through the real server.
void bench_page_load(const std::string& backend) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("bench_bom_module_" + std::to_string(::getpid())) / (backend + "_page");
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);
    const Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                             {"request_timeout_seconds", 600}};
    std::vector<PageLoad> loads;
    int stored = 0;
    for (int count : {5000, 20000}) {
        for (; stored < count; stored += 500) {
            net::RecordList batch;
            for (int n = 0; n < 500; ++n) batch.push_back(page_item((stored + n) / 40, stored + n));
            net::upsert_bom_items(settings, "bulk_trims", batch);
        }
        Json list = Json::array();
        for (auto& item : net::fetch_bom_items(settings)) list.push_back(std::move(item));
        const std::string list_text = list.dump();
        // The time is the best of three windows; the memory the first's, before any other window's heap was kept.
        PageLoad best;
        for (int round = 0; round < 3; ++round) {
            PageLoad load = run_page_load(token, static_cast<std::size_t>(count));
            std::printf("  window %d: %.0f ms\n", round + 1, load.ms);
            if (round == 0) best = load;
            best.ms = std::min(best.ms, load.ms);
            best.longest = std::max(best.longest, load.longest);
        }
        best.floor_ms = 1e300;
        for (int round = 0; round < 3; ++round)
            best.floor_ms = std::min(best.floor_ms, bare_list_read_ms(options.db_path, list_text));
        best.list_mb = static_cast<double>(list_text.size()) / (1024.0 * 1024.0);
        std::printf("page load on %s, %d items: %.0f ms (%zu rows shown), bare read + parse %.0f ms (%.2fx, target <= 3); "
                    "longest stall %lld ms (target <= 100); heap in use above the program before its window %.0f MB "
                    "(resident %.0f MB more) for %.1f MB of list JSON (%.1fx, target <= 4)\n",
                    backend.c_str(), count, best.ms, best.shown, best.floor_ms, best.ms / best.floor_ms,
                    static_cast<long long>(best.longest), best.loaded_live_mb - best.empty_live_mb,
                    best.loaded_mb - best.empty_mb, best.list_mb, (best.loaded_live_mb - best.empty_live_mb) / best.list_mb);
        loads.push_back(best);
    }
    std::printf("page load on %s, 5,000 -> 20,000 items: time grows %.2f times (target <= 4.4)\n", backend.c_str(),
                loads[1].ms / loads[0].ms);
    net::forget_kept_connections();
    server.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    keep_freed_heap_for_reuse();
    QApplication qt(argc, argv);
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_bom_module_");
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        if (bench_wants("page")) bench_page_load(backend);
        if (bench_wants("generation")) bench_generation(backend);
    }
    bench::use_bench_backend("sqlite", pg_url);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("bench_bom_module_" + std::to_string(::getpid())),
                                ignored);

    if (!bench_wants("rule")) return 0;
    // ---- the consumption rule and the filter
    constexpr int STYLES = 5000, ITEMS = 30;
    std::vector<Record> items;
    std::vector<Record> library;
    for (int s = 0; s < STYLES; ++s) {
        Json lines = Json::array();
        for (int n = 0; n < ITEMS; ++n) {
            items.push_back(item(s, n, n % 2 ? "approved" : "draft"));
            if (n % 2) lines.push_back(Json{{"line_id", style_of(s) + "-L" + std::to_string(n)},
                                            {"bom_item_id", style_of(s) + "-I" + std::to_string(n)},
                                            {"uom", "EA"}, {"consumption", "2"}});
        }
        library.push_back(Record{{"style_code", style_of(s)},
                                 {"consumption_versions", Json::array({Json{{"version_type", "booking"}, {"lines", lines}}})}});
    }
    ConsumptionLinkIndex links(library);
    // As the run builds its index: the whole list, or what the touched styles read.
    auto rule_over = [&](const std::set<std::string>* only) {
        std::optional<BomRuleReach> reach;
        if (only) {
            reach.emplace(*only);
            for (const auto& record : library) reach->add_record(record);
        }
        BomApprovalIndex index = reach ? BomApprovalIndex(items, *reach) : BomApprovalIndex(items);
        std::optional<BomApprovalIndex> whole;
        int changed = 0;
        for (const auto& record : library) {
            std::string style = normalize_style_identifier(record.value("style_code", Json()));
            if (only && !only->contains(style)) continue;
            if (!index.covers(record) && !whole) whole.emplace(items);
            changed += apply_bom_consumption_rule(record, index.covers(record) ? index : *whole, false).change_count > 0;
        }
        return changed;
    };
    double full = 1e300, partial = 1e300;
    for (int round = 0; round < 3; ++round) {
        full = std::min(full, time_ms([&] { rule_over(nullptr); }));
        partial = std::min(partial, time_ms([&] {
            Record saved = items[17];
            saved["status"] = "approved";
            auto styles = links.styles_touched_by({saved});
            rule_over(&styles);
        }));
    }
    std::printf("consumption rule, 5,000 tech packs: full %.1f ms, after one save %.1f ms (%.2f %%, target <= 5 %%)\n",
                full, partial, 100.0 * partial / full);

    // ---- filter and sort over 20,000 rows
    std::vector<Record> rows(items.begin(), items.begin() + 20000);
    ListIndex index(bom_list_index_reader(rows));
    index.reset(rows.size());
    const std::vector<ListFilter> filters = {ListFilter{"__all__", "item 1", "", ""}};
    const ListSort sort{"item_name", "asc"};
    index.apply(filters, sort);  // the texts and keys are read once per row
    std::vector<std::string> texts;
    std::vector<std::string> keys;
    for (const auto& row : rows) {
        std::string text;
        for (const auto& field : BOM_SEARCH_FIELDS()) text += bom_cell_text(row, field) + " ";
        texts.push_back(to_lower_text(text));
        keys.push_back(to_lower_text(record_text(row, "item_name")));
    }
    double page = 1e300, bare = 1e300;
    for (int round = 0; round < 5; ++round) {
        page = std::min(page, time_ms([&] { index.apply(filters, sort); }));
        bare = std::min(bare, time_ms([&] {
            std::vector<std::size_t> shown;
            for (std::size_t i = 0; i < texts.size(); ++i)
                if (texts[i].find("item 1") != std::string::npos) shown.push_back(i);
            std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        }));
    }
    std::printf("All filter and sort, 20,000 rows: page %.1f ms, bare %.1f ms (%.2fx, target <= 3, each < 50 ms)\n", page,
                bare, page / bare);
    return 0;
}
