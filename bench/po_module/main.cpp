// The purchase-order module through a real moravel-server, on SQLite and (when
// MORAVEL_TEST_PG_URL names a server) on a throwaway PostgreSQL database. Each
// figure is process CPU time (client and server threads together) against a
// floor measured in the same run, with the heap set as the programs set it
// (keep_freed_heap_for_reuse):
//   import of 500 generated order PDFs (10% copies) against bare
//     parse_purchase_order + save_purchase_order of the same files;
//   reload of 20,000 versions (paged fetch, enrichment, latest versions,
//     display rows and their sort keys, the rows handed to the order store,
//     then the list's index over the store's rows applied) against
//     a bare SELECT of the rows and one parse of each raw_json;
//   filter (all fields, one field, a date range) through the list's index as
//     the page keeps it, which sorts what it keeps,
//     against a bare LIKE on an in-memory SQLite copy followed by std::stable_sort
//     of the matches on a precomputed key; sort of all rows against
//     std::stable_sort on a precomputed key.
#include "core/heap_reuse.h"
#include "core/list_index.h"
#include "core/paths.h"
#include "data/context.h"
#include "data/order_gateways.h"
#include "domain/orders/import_run.h"
#include "data/orders/import_run.h"
#include "data/orders/order_store.h"
#include "domain/orders/list_state.h"
#include "net/server_api.h"
#include "readers/po_parser.h"
#include "readers/po_parser_fixture.h"
#include "server/server.h"
#include "support/store_fixture.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/purchase_order_signature.h"
#include "store/purchase_orders.h"
#include "bench_helpers.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::domain::orders;
using namespace moravel::data::orders;

namespace {

constexpr int IMPORT_FILES = 500;
constexpr int VERSIONS = 20000;
constexpr int LINES_PER_VERSION = 6;

double process_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double timed(const std::function<void()>& fn) {
    double start = process_seconds();
    fn();
    return process_seconds() - start;
}

// Best of a few turns, baseline and candidate alternating.
std::pair<double, double> best_pair(int runs, const std::function<void()>& baseline,
                                    const std::function<void()>& candidate) {
    double best_base = 1e9, best_cand = 1e9;
    for (int i = 0; i < runs; ++i) {
        best_base = std::min(best_base, timed(baseline));
        best_cand = std::min(best_cand, timed(candidate));
    }
    return {best_base, best_cand};
}

void report(const char* what, double candidate, double floor, const char* floor_name, double target) {
    std::printf("  %-34s %8.3f s  %-26s %8.3f s  ratio %5.2f  (target <= %.1f)\n", what, candidate, floor_name, floor,
                candidate / floor, target);
}

// A running server over its own store, with a signed-in session.
struct BenchServer {
    fs::path dir;
    std::unique_ptr<server::MoravelServer> server;
    std::unique_ptr<data::DataContext> ctx;

    explicit BenchServer(const fs::path& folder) : dir(folder) {
        server::ServerOptions options;
        options.port = 0;
        options.db_path = dir / "data" / "moravel.sqlite3";
        options.shared_dir = dir / "shared";
        options.folders_root = dir / "root";
        options.log_requests = false;
        options.paths = make_runtime_paths(dir / "program", dir / "root");
        server = std::make_unique<server::MoravelServer>(options);
        int port = server->start_background();
        store::with_transaction(db(), [&](store::Connection& conn) {
            store::insert_approved_account(conn, "bench@x.com", "bench password", "Bench", "admin", "bench@x.com");
        });
        // The store's own session start: the server keeps only the token's digest.
        auto session = store::start_user_session(db(), "bench@x.com", "dev", "bench", "desktop", false, 240);
        net::set_session_token(record_text(session, "session_token"));
        ctx = std::make_unique<data::DataContext>(
            db(), Record{{"data_mode", "online"},
                         {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                         {"shared_files_base_url", ""},
                         {"request_timeout_seconds", 120}});
    }
    ~BenchServer() { server->stop(); }
    fs::path db() const { return dir / "data" / "moravel.sqlite3"; }
    void clear_orders() {
        store::with_transaction(db(), [](store::Connection& conn) {
            conn.execute("DELETE FROM purchase_order_items");
            conn.execute("DELETE FROM purchase_orders");
        });
    }
};

std::vector<fs::path> make_order_pdfs(const fs::path& folder) {
    std::vector<fs::path> paths;
    const int distinct = IMPORT_FILES - IMPORT_FILES / 10;
    for (int i = 0; i < IMPORT_FILES; ++i) {
        int n = i < distinct ? i : i - distinct;  // the last tenth: copies under other names
        test::PoFixture fixture;
        fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + std::to_string(4500000000LL + n);
        fixture.page_one_lines = {"RazudoViruvizaRE-PO-" + std::to_string(n)};
        fixture.page_three_items[0].sku = std::to_string(100000000 + n);
        fs::path path = folder / ("po-" + std::to_string(i) + ".pdf");
        test::build_purchase_order(fixture).save(path);
        paths.push_back(path);
    }
    return paths;
}

void bulk_versions(const fs::path& db) {
    store::with_transaction(db, [](store::Connection& conn) {
        std::vector<std::pair<int, Record>> versions;
        for (int o = 1; o <= VERSIONS; ++o) {
            Json items = Json::array();
            for (int l = 0; l < LINES_PER_VERSION; ++l) {
                std::string style = "ST" + std::to_string(o % 500) + (l % 3 ? "A" : "B");
                static const char* sizes[] = {"S", "M", "L", "XL", "M", "L"};
                items.push_back({{"sku", std::to_string(o * 10 + l)}, {"mfg_style", style}, {"mfg_color", "BLACK"},
                                 {"size_desc", sizes[l]}, {"description", "Crew neck tee"}, {"cost_unit", "$4.50"},
                                 {"pack_qty", "2"}, {"total_units", "200"}});
            }
            Record record = {{"po_number", "PO" + std::to_string(100000 + o % 15000)},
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

// The searched texts of the list rows in an in-memory SQLite table.
struct MemoryTable {
    sqlite3* db = nullptr;
    explicit MemoryTable(const std::vector<std::string>& texts) {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE shown (id INTEGER, text TEXT); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO shown VALUES (?, ?)", -1, &insert, nullptr);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
            sqlite3_bind_text(insert, 2, texts[i].c_str(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~MemoryTable() { sqlite3_close(db); }
};

std::vector<std::int64_t> bare_like(const MemoryTable& table, const std::string& pattern) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(table.db, "SELECT id FROM shown WHERE text LIKE ?", -1, &select, nullptr);
    sqlite3_bind_text(select, 1, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    std::vector<std::int64_t> ids;
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    return ids;
}

EnrichLookups plain_lookups() {
    return {[](const std::string&) { return std::string("Buyer"); }, [](std::int64_t) { return std::string("-"); }};
}

void run_backend(const fs::path& dir, const std::vector<fs::path>& pdfs) {
    std::printf("%s:\n", store::get_database_mode().c_str());
    BenchServer bench(dir / "server");
    TextCatalog texts(LanguageTexts{{"en", builtin_texts("en")}}, "en");

    // ---- import
    double floor = timed([&] {
        // The floor stores into the server's own database kind, without a server.
        for (const auto& path : pdfs) {
            Record record = readers::parse_purchase_order(path.string());
            store::save_purchase_order(bench.db(), record);
        }
    });
    bench.clear_orders();
    ImportResult result;
    double import = timed([&] { result = run_purchase_order_import(pdfs, import_steps(*bench.ctx), texts); });
    if (result.success != IMPORT_FILES - IMPORT_FILES / 10 || !result.failed_lines.empty()) {
        std::fprintf(stderr, "import stored %d, skipped %zu, failed %zu\n", result.success, result.skipped_lines.size(),
                     result.failed_lines.size());
        std::exit(1);
    }
    report("import 500 PDFs (10% copies)", import, floor, "parse + save_purchase_order", 1.5);

    // ---- reload
    bench.clear_orders();
    bulk_versions(bench.db());
    OrderListState state;
    TaskRunner frees(1);
    state.free_on(TaskLane(frees, LIST_FREE_LANE));
    // The store as the client has it, its jobs and notes run in place.
    data::orders::PurchaseOrderStore store(data::StoreRuntime{
        [](data::RecordStore::Job job) { job(); }, [](data::RecordStore::Job job) { job(); },
        std::shared_ptr<data::DataContext>(bench.ctx.get(), [](data::DataContext*) {})});
    data::Snapshot shown = store.snapshot();
    // The list page's reading of the store's rows.
    ListIndexReader reader;
    reader.id = [&shown](std::size_t row) { return po_tree_item_display_id(*shown->rows[row]); };
    reader.value = [&shown](std::size_t row, std::string_view field) { return po_filter_field_value(*shown->rows[row], field); };
    reader.sort_key = [&shown](std::size_t row, std::string_view key) { return po_sort_value(*shown->rows[row], key); };
    reader.tick_id = [&shown](std::size_t row) { return std::to_string(po_base_order_id(*shown->rows[row])); };
    data::orders::OrderNumberDigits digits;
    reader.match = [&shown, &digits](std::size_t row, const ListFilter& filter) {
        return digits.match(*shown->rows[row], filter);
    };
    reader.search_fields = PO_SEARCH_FIELDS;
    reader.date_fields = {PO_DATE_FILTER_FIELDS.begin(), PO_DATE_FILTER_FIELDS.end()};
    ListIndex index(std::move(reader));
    std::vector<ListFilter> in_force;
    ListSort sort = PO_DEFAULT_SORT;
    auto [select_floor, reload] = best_pair(
        3,
        [&] {
            auto rows = store::with_transaction(bench.db(), store::Access::Read, [](store::Connection& conn) {
                return conn.execute("SELECT * FROM purchase_orders ORDER BY created_at DESC, id DESC").fetchall();
            });
            std::size_t parsed = 0;
            for (const auto& row : rows)
                if (Record::parse(json_text(row["raw_json"]), nullptr, false).is_object()) ++parsed;
            if (parsed != VERSIONS) std::exit(1);
        },
        [&] {
            auto rows = data::fetch_order_records_from_source(*bench.ctx);
            if (rows.size() != VERSIONS) std::exit(1);
            OrderLists lists = build_order_lists(std::move(rows), plain_lookups(), [](const std::string&) { return "SS25"; });
            OrderSortKeys keys = make_order_sort_keys(lists.display_rows, sort.key);
            state.set_lists(OrderLists{std::move(lists.versions), {}, {}});
            store.replace(data::orders::order_store_rows(std::move(lists)));
            shown = store.snapshot();
            digits.clear();
            index.reset(shown->rows.size());
            index.set_sort_keys(keys.sort_key, std::move(keys.keys));
            index.apply(in_force, sort);
            state.free_replaced();
        });
    report("reload 20,000 versions", reload, select_floor, "SELECT + parse raw_json", 3.0);

    // ---- filter and sort
    std::vector<std::string> all_texts;
    for (const auto& row : shown->rows) all_texts.push_back(po_all_fields_text(*row));
    MemoryTable memory(all_texts);
    struct Filter {
        const char* what;
        std::string field, query, from, to;
        std::string like;  // the same search as a LIKE pattern over the joined text
    } filters[] = {
        {"filter all fields \"st42a\"", "__all__", "st42a", "", "", "%st42a%"},
        {"filter one field (vendor)", "vendor_name", "garments", "", "", "%garments%"},
        {"filter date range (po_date)", "po_date", "", "01/03/2025", "31/05/2025", "%/2025%"},
    };
    for (const auto& f : filters) {
        auto [like_floor, filtered] = best_pair(
            5,
            [&] {
                // The matches, then sorted as the list is by default, on a key made before.
                auto ids = bare_like(memory, f.like);
                std::stable_sort(ids.begin(), ids.end(),
                                 [&](std::int64_t a, std::int64_t b) { return all_texts[b] < all_texts[a]; });
            },
            [&] {
                in_force = {ListFilter{f.field, f.query, f.from, f.to}};
                index.apply(in_force, sort);
            });
        std::printf("  %-34s %8.1f ms (%zu rows)  LIKE + stable_sort %8.1f ms  ratio %5.2f  (target <= 2.0, < 150 ms)\n", f.what,
                    filtered * 1000, index.shown_count(), like_floor * 1000, filtered / like_floor);
    }
    in_force.clear();
    for (const char* key : {"po_number", "po_date", "total_cost", "vendor"}) {
        auto [sort_floor, sorted] = best_pair(
            5,
            [&] {
                std::vector<std::pair<std::string, std::size_t>> keyed;
                keyed.reserve(shown->rows.size());
                for (std::size_t i = 0; i < shown->rows.size(); ++i) keyed.emplace_back(all_texts[i], i);
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            },
            [&] {
                sort = {key, "desc"};
                index.apply(in_force, sort);
            });
        std::printf("  sort by %-26s %8.1f ms              stable_sort %8.1f ms  ratio %5.2f  (target <= 2.0, < 150 ms)\n",
                    key, sorted * 1000, sort_floor * 1000, sorted / sort_floor);
    }
}

}  // namespace

int main() {
    keep_freed_heap_for_reuse();
    unsetenv("DATABASE_URL");
    unsetenv("ORLAN_ERP_DATABASE_URL");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_po_module_" + std::to_string(::getpid()));
    fs::create_directories(dir / "pdfs");
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    std::printf("po_module: %d order PDFs to import, %d versions of %d lines to reload, filter and sort\n",
                IMPORT_FILES, VERSIONS, LINES_PER_VERSION);
    auto pdfs = make_order_pdfs(dir / "pdfs");
    run_backend(dir / "sqlite", pdfs);
    const char* pg_server = std::getenv("MORAVEL_TEST_PG_URL");
    if (pg_server && *pg_server) {
        test::PostgresDatabase pg(pg_server);
        setenv("ORLAN_ERP_DATABASE_URL", pg.url().c_str(), 1);
        run_backend(dir / "postgres", pdfs);
        unsetenv("ORLAN_ERP_DATABASE_URL");
    }
    if (!std::getenv("MORAVEL_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
}
