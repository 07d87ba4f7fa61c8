// Listing stored purchase-order versions from an SQLite file through the
// store's list functions, against a bare SELECT of the same rows in the same
// run, at 5,000, 20,000 and 80,000 versions: the ratio (target <= 2) and the
// CPU cost per version, which stays flat when the listing grows linearly. The
// heap is set as the server sets it (keep_freed_heap_for_reuse).
#include "core/heap_reuse.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/purchase_orders.h"
#include "store/schema.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;

namespace {

constexpr int LINES_PER_ORDER = 6;
constexpr int SIZES[] = {5000, 20000, 80000};

// CPU time of this thread: the other programs on a busy machine do not count.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Versions up to `total` after the `from` stored, with their lines and the
// summaries that saving them would have written.
void fill(const fs::path& db, int from, int total) {
    with_transaction(db, [&](Connection& conn) {
        if (from == 0) create_schema(conn);
        std::vector<Params> orders;
        std::vector<Params> lines;
        for (int o = from + 1; o <= total; ++o) {
            Record record = {{"po_number", "PO" + std::to_string(100000 + o)},
                             {"simple_domestic_pt", "D" + std::to_string(o % 7)},
                             {"vendor_name", "Moravel Garments Co., Ltd."},
                             {"total_cost", "12,345.60"},
                             {"total_qty", "1,200"},
                             {"source_pdf", "/data/orders/PO" + std::to_string(o) + ".pdf"}};
            Json items = Json::array();
            for (int l = 0; l < LINES_PER_ORDER; ++l) {
                std::string style = "ST" + std::to_string(o % 500) + (l % 3 ? "A" : "B");
                items.push_back({{"sku", std::to_string(o * 10 + l)}, {"mfg_style", style}, {"mfg_color", "BLACK"},
                                 {"size_desc", "M"}, {"description", "Crew neck tee"}, {"total_units", "200"}});
                lines.push_back({o, style, "BLACK", "M", "Crew neck tee", "200"});
            }
            record["items"] = items;
            orders.push_back({o, record["po_number"], record["simple_domestic_pt"], record["vendor_name"],
                              record["total_cost"], record["total_qty"], record["source_pdf"], dump_json(record, true)});
        }
        conn.executemany("INSERT INTO purchase_orders (id, po_number, simple_domestic_pt, vendor_name, total_cost, "
                         "total_qty, source_pdf, raw_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         orders);
        conn.executemany("INSERT INTO purchase_order_items (purchase_order_id, mfg_style, mfg_color, size_desc, "
                         "description, total_units) VALUES (?, ?, ?, ?, ?, ?)",
                         lines);
        fill_purchase_order_style_summaries(conn);
    });
}

int g_orders = 0;

void check(std::size_t rows) {
    if (rows != static_cast<std::size_t>(g_orders)) {
        std::fprintf(stderr, "expected %d rows, got %zu\n", g_orders, rows);
        std::exit(1);
    }
}

// Best CPU times of the baseline and the candidate, run in turns so that both
// meet the same cache and load conditions.
std::pair<double, double> best_pair(int runs, const std::function<std::size_t()>& baseline,
                                    const std::function<std::size_t()>& candidate) {
    double best_base = 1e9, best_cand = 1e9;
    check(baseline());  // warm-up
    check(candidate());
    for (int i = 0; i < runs; ++i) {
        double start = thread_seconds();
        check(baseline());
        best_base = std::min(best_base, thread_seconds() - start);
        start = thread_seconds();
        check(candidate());
        best_cand = std::min(best_cand, thread_seconds() - start);
    }
    return {best_base, best_cand};
}

// The same rows read through a bare SELECT on the same kind of connection.
std::size_t bare_select(const fs::path& db, const std::string& columns) {
    return with_transaction(db, Access::Read, [&](Connection& conn) {
        return conn.execute("SELECT " + columns + " FROM purchase_orders ORDER BY created_at DESC, id DESC")
            .fetchall()
            .size();
    });
}

}  // namespace

int main() {
    keep_freed_heap_for_reuse();
    unsetenv("ORLAN_ERP_DATABASE_URL");
    unsetenv("DATABASE_URL");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_po_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path db = dir / "moravel.sqlite3";

    const std::string short_columns =
        "id, po_number, po_date, po_time, simple_domestic_pt, vendor_name, order_date, total_cost, total_qty, "
        "status, is_active, source_pdf, created_at, updated_at";
    std::printf("po_store_listing: %d lines per version, best CPU time of the runs, cost per version in microseconds\n",
                LINES_PER_ORDER);
    int stored = 0;
    for (int size : SIZES) {
        fill(db, stored, size);
        stored = g_orders = size;
        const int runs = size > 20000 ? 5 : 15;
        auto [bare_short, listed_short] =
            best_pair(runs, [&] { return bare_select(db, short_columns); }, [&] { return list_orders(db).size(); });
        auto [bare_all, listed_all] =
            best_pair(runs, [&] { return bare_select(db, "*"); }, [&] { return list_order_records(db).size(); });
        auto per = [&](double seconds) { return seconds * 1e6 / size; };
        std::printf("%6d versions:\n", size);
        std::printf("  list_orders         %.3f s (%.2f us/version)  bare SELECT %.3f s (%.2f us/version)  ratio %.2f\n",
                    listed_short, per(listed_short), bare_short, per(bare_short), listed_short / bare_short);
        std::printf("  list_order_records  %.3f s (%.2f us/version)  bare SELECT %.3f s (%.2f us/version)  ratio %.2f\n",
                    listed_all, per(listed_all), bare_all, per(bare_all), listed_all / bare_all);
    }
    if (!std::getenv("MORAVEL_BENCH_KEEP")) fs::remove_all(dir); else std::printf("kept %s\n", db.c_str());
    return 0;
}
