// The requirement figures of the BOM page and the automatic orders through a
// real moravel-server, on SQLite and (with MORAVEL_TEST_PG_URL or
// ORLAN_ERP_DATABASE_URL) PostgreSQL, against bare floors in the same run:
//   the figures of 20,000 BOM items (half approved, 6,000 materials) over
//   2,000 tech packs of five versions of 40 lines, 5,000 orders in two
//   versions, 50,000 material order lines, 200,000 receipts and 100,000
//   issues: the order demand and the sums read through the server and the
//   calculation, vs bare SELECTs of the same demand and sums and a bare loop
//   computing the nine figures over prebuilt hash maps (target <= 3);
//   500 automatic orders vs one bare transaction inserting them (target <= 3).
#include "core/ids.h"
#include "core/record.h"
#include "data/context.h"
#include "data/materials/source.h"
#include "domain/bom/requirements.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// The sizes depend on each other. ITEMS / STYLES is 10, and bench_library counts on that when it
// spreads a style's lines over its items: with another quotient some items would get no
// consumption, or lines would name items that do not exist.
constexpr int ITEMS = 20000, MATERIALS = 6000, STYLES = 2000, ORDERS = 5000, ORDER_LINES = 50000;
constexpr int MATERIAL_ORDERS = 50000, RECEIPTS = 200000, ISSUES = 100000, AUTO_ORDERS = 500, ROUNDS = 3;

// Wraps at STYLES, so any running number gives an existing style: 2003 becomes "S3".
std::string style_of(int n) { return "S" + std::to_string(n % STYLES); }

// Item i takes its style from i % 2000 and its material from i % 6000, so it2, it6002, it12002 and
// it18002 share material M2 and style S2. MATERIALS is even, so every item of a material has the
// same parity and with it the same status: a material is approved or draft as a whole.
std::vector<Record> bench_items() {
    std::vector<Record> items;
    items.reserve(ITEMS);
    for (int i = 0; i < ITEMS; ++i)
        items.push_back(Record{{"item_id", "it" + std::to_string(i)},   {"style_code", style_of(i)},
                               {"item_code", "C" + std::to_string(i % MATERIALS)}, {"item_name", "Fabric"},
                               {"item_type", "Fabric"},  {"supplier_item_code", "M" + std::to_string(i % MATERIALS)},
                               {"color", "Black"},       {"uom", "M"}, {"purchase_uom", "M"}, {"waste_percent", "3"},
                               {"status", i % 2 == 0 ? "approved" : "draft"}});
    return items;
}

// The five versions of a tech pack carry the same 40 lines, so a figure comes out the same
// whichever version it is read from.
std::vector<Record> bench_library() {
    std::vector<Record> library;
    for (int s = 0; s < STYLES; ++s) {
        Json versions = Json::array();
        for (const char* type : {"costing", "sample", "booking", "production", "settlement"}) {
            Json lines = Json::array();
            // Steps of STYLES from s stay inside the style: style 3 names it3, it2003 and so on up
            // to it18003. Each of the ten is named by four lines, which makes 4 * 0.5 = 2.0 per
            // garment.
            for (int l = 0; l < 40; ++l)
                lines.push_back({{"line_id", std::to_string(l)}, {"bom_item_id", "it" + std::to_string(s + STYLES * (l % 10))},
                                 {"consumption", "0.5"}});
            versions.push_back({{"version_type", type}, {"lines", lines}});
        }
        library.push_back(Record{{"style_code", style_of(s)}, {"consumption_versions", versions}});
    }
    return library;
}

// Only inserts, so the tables must exist before the call. The rows go in by one transaction, which
// leaves either the whole data set or nothing.
void fill_store(const fs::path& db) {
    store::with_transaction(db, [&](store::Connection& conn) {
        std::vector<store::Params> orders, lines, pos, receipts, issues;
        int line = 0;
        for (int o = 0; o < ORDERS; ++o)
            for (int v = 0; v < 2; ++v) {
                // Ids are given by hand, running from 1 to 10000, so that the order lines below
                // can refer to them without reading anything back. Both versions of an order share
                // a po_number and differ in po_date, the later one being 02/02/2026.
                int id = o * 2 + v + 1;
                orders.push_back({id, "PO" + std::to_string(o), v ? "02/02/2026" : "01/02/2026", "approved", "{}",
                                  "po" + std::to_string(id) + ".pdf"});
                // Five lines per version (50000 / 5000 / 2). The counter runs on across versions
                // and orders, and 7 shares no factor with 2000, so the lines reach every style 25
                // times. The later versions hold only counters ending in 5 to 9, so just half of
                // the styles have demand there, 25 * 100 = 2500 units each; S2 is one of them.
                for (int k = 0; k < ORDER_LINES / ORDERS / 2; ++k, ++line)
                    lines.push_back({id, style_of(line * 7), "M", "100"});
            }
        conn.executemany("INSERT INTO purchase_orders (id, po_number, po_date, status, raw_json, source_pdf) "
                         "VALUES (?, ?, ?, ?, ?, ?)", orders);
        conn.executemany("INSERT INTO purchase_order_items (purchase_order_id, mfg_style, size_desc, total_units) "
                         "VALUES (?, ?, ?, ?)", lines);
        // 13 shares no factor with ITEMS, so every 20000 consecutive n visit each item once in
        // scattered order. An item thus gets two or three material orders, ten receipts and five
        // issues. The inserts below repeat the same expression for style and code, which must stay
        // in step with bench_items.
        auto doc = [](int n) { return "it" + std::to_string((n * 13) % ITEMS); };
        for (int n = 0; n < MATERIAL_ORDERS; ++n)
            pos.push_back({new_hex_id(), doc(n), style_of((n * 13) % ITEMS), "C" + std::to_string(((n * 13) % ITEMS) % MATERIALS), "M", 500000, "{}"});
        conn.executemany("INSERT INTO material_purchase_orders (record_id, item_id, style_code, item_code, purchase_uom, "
                         "ordered_qty_e4, record_json) VALUES (?, ?, ?, ?, ?, ?, ?)", pos);
        // Quantities are in ten-thousandths, so 20000 is 2 units. The ten receipts of one item lie
        // 20000 apart in n and share n % 4, so they are all approved or all draft.
        for (int n = 0; n < RECEIPTS; ++n)
            receipts.push_back({new_hex_id(), doc(n), style_of((n * 13) % ITEMS), "C" + std::to_string(((n * 13) % ITEMS) % MATERIALS), "M",
                                n % 4 ? "approved" : "draft", 20000, "{}"});
        conn.executemany("INSERT INTO material_receipts (receipt_id, item_id, style_code, item_code, uom, status, "
                         "received_qty_e4, record_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", receipts);
        for (int n = 0; n < ISSUES; ++n)
            issues.push_back({new_hex_id(), doc(n), style_of((n * 13) % ITEMS), "C" + std::to_string(((n * 13) % ITEMS) % MATERIALS), "M", 10000, "{}"});
        conn.executemany("INSERT INTO material_issues (issue_id, item_id, style_code, item_code, uom, issued_qty_e4, "
                         "record_json) VALUES (?, ?, ?, ?, ?, ?, ?)", issues);
    });
    // PostgreSQL's serial keeps counting from where the rows end.
    if (store::using_postgres())
        store::with_transaction(db, [](store::Connection& conn) {
            // The next id drawn from the sequence is then 10001; without this it would collide
            // with the ids inserted by hand.
            conn.execute("SELECT setval(pg_get_serial_sequence('purchase_orders', 'id'), (SELECT MAX(id) FROM purchase_orders))");
        });
}

// The floor: the same demand and sums by bare SELECTs, then the nine figures
// over hash maps made of them.
std::size_t bare_figures(const fs::path& db, const std::vector<Record>& items, const std::vector<Record>& library) {
    std::unordered_map<std::string, double> demand;
    std::unordered_map<std::string, std::array<double, 3>> sums;
    store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
        // The fixed date picks the later version of each order, so the superseded one is not
        // counted twice. It must match the date written by fill_store.
        for (const auto& row : conn.execute("SELECT i.mfg_style, i.total_units FROM purchase_order_items i JOIN "
                                            "purchase_orders po ON po.id = i.purchase_order_id WHERE po.status = 'approved' "
                                            "AND po.po_date = '02/02/2026'").fetchall())
            demand[json_text(row[0])] += json_number(row[1]).value_or(0);
        // The same sums: per item id, style, item code and unit.
        const char* queries[] = {
            "SELECT item_id, SUM(ordered_qty_e4), style_code, item_code, purchase_uom FROM material_purchase_orders "
            "GROUP BY item_id, style_code, item_code, purchase_uom",
            "SELECT item_id, SUM(received_qty_e4), style_code, item_code, uom FROM material_receipts "
            "WHERE status = 'approved' GROUP BY item_id, style_code, item_code, uom",
            "SELECT item_id, SUM(issued_qty_e4), style_code, item_code, uom FROM material_issues "
            "GROUP BY item_id, style_code, item_code, uom"};
        // The position of a query decides the slot: 0 ordered, 1 received, 2 issued. The groups of
        // one item are added up again under its id, and the division turns ten-thousandths into
        // units.
        for (std::size_t at = 0; at < 3; ++at)
            for (const auto& row : conn.execute(queries[at]).fetchall())
                sums[json_text(row[0])][at] += json_number(row[1]).value_or(0) / 1e4;
    });
    // Adds a fixed 0.5 per line instead of parsing the line's text, so it has to follow the
    // consumption in bench_library. Each item ends at 2.0.
    std::unordered_map<std::string, double> consumption;  // item id -> per garment, booking
    for (const auto& record : library)
        for (const auto& version : record["consumption_versions"])
            if (version["version_type"] == "booking")
                for (const auto& line : version["lines"]) consumption[json_text(line["bom_item_id"])] += 0.5;
    struct Group {
        double required[3] = {0, 0, 0}, ordered = 0, received = 0, issued = 0;
    };
    // Figures belong to a material, not to an item: the first loop adds up the approved items of
    // each material, the second gives every item its material's totals.
    std::unordered_map<std::string, Group> groups;
    for (const auto& item : items) {
        if (item["status"] != "approved") continue;
        Group& group = groups[json_text(item["supplier_item_code"])];
        // 1.03 is the waste_percent of 3 from bench_items. For it2 this is 2500 * 2.0 * 1.03 =
        // 5150. A style without demand reads as 0, because operator[] creates a zero entry.
        double need = demand[json_text(item["style_code"])] * consumption[json_text(item["item_id"])] * 1.03;
        for (double& value : group.required) value += need;
        auto& s = sums[json_text(item["item_id"])];
        group.ordered += s[0];
        group.received += s[1];
        group.issued += s[2];
    }
    std::size_t written = 0;
    std::vector<std::array<std::string, 9>> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        // A draft item finds no group from the first loop, gets an empty one and shows zeros.
        const Group& g = groups[json_text(item["supplier_item_code"])];
        // Shortage is the need less the stock and less what is still to arrive, never below 0.
        // Material M2 in the first round: four items need 20600, ordered 500, received 80, issued
        // 20, so on hand is 60, 420 is outstanding and the shortage is 20120.
        double on_hand = g.received - g.issued, shortage = std::max(0.0, g.required[1] - on_hand - std::max(0.0, g.ordered - g.received));
        out.push_back({"-", std::to_string(g.required[0]), std::to_string(g.required[1]), std::to_string(g.required[2]),
                       std::to_string(g.ordered), std::to_string(g.received), std::to_string(g.issued),
                       std::to_string(on_hand), std::to_string(shortage)});
        ++written;
    }
    return written;
}

// The round and n make every marker distinct, so no round repeats a key of an earlier one. Ids,
// styles and codes agree with bench_items as long as AUTO_ORDERS stays within STYLES.
std::vector<domain::materials::AutoMaterialCandidate> candidates(int round) {
    std::vector<domain::materials::AutoMaterialCandidate> list;
    for (int n = 0; n < AUTO_ORDERS; ++n) {
        domain::materials::AutoMaterialCandidate c;
        c.marker = "AUTO-BOM-SHARED-FABRIC|R" + std::to_string(round) + "-" + std::to_string(n) + "|BLACK|||length|M";
        c.style_code = style_of(n);
        c.item_id = "it" + std::to_string(n);
        c.item_code = "C" + std::to_string(n);
        c.item_name = "Fabric";
        c.po_summary = "PO1, PO2";
        c.quantity = "80.5";
        c.uom = "M";
        list.push_back(std::move(c));
    }
    return list;
}

// Building the candidates and dumping the records is part of the measured time; only the inserts
// run inside the transaction.
void bare_auto_orders(const fs::path& db, int round) {
    std::vector<store::Params> rows;
    for (const auto& c : candidates(round)) {
        Record order = domain::materials::build_auto_material_po(c, "BARE-" + std::to_string(round) + c.item_id, "2026-03-05");
        // 805000 is the candidate's quantity of 80.5 in ten-thousandths. The BARE prefix keeps
        // these keys apart from those pushed through the server in the same round, which use the
        // same markers.
        rows.push_back({json_text(order["record_id"]), json_text(order["mpo_number"]), c.item_id, c.style_code, c.item_code,
                        c.uom, 805000, "BARE" + c.marker, order.dump(), "2026-03-05 10:00:00"});
    }
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.executemany("INSERT INTO material_purchase_orders (record_id, mpo_number, item_id, style_code, item_code, "
                         "purchase_uom, ordered_qty_e4, auto_material_key, record_json, revised_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows);
    });
}

struct Ratios {
    double figures = 0, orders = 0;
};

Ratios run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    net::set_session_token(bench::seed_session(options.db_path));
    fill_store(options.db_path);
    data::DataContext ctx(options.db_path, Record{{"data_mode", "online"},
                                                  {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                                                  {"request_timeout_seconds", 300}});
    const std::vector<Record> items = bench_items();
    const std::vector<Record> library = bench_library();

    // The best of the rounds is kept, which drops cold starts and outside noise; 1e18 loses to any
    // real time.
    double figures = 1e18, bare = 1e18, orders = 1e18, bare_orders = 1e18;
    std::size_t shown = 0, bare_shown = 0;
    // Both figures timings come before the inserts of their round, so they read the same rows,
    // although material_purchase_orders grows from round to round.
    for (int round = 0; round < ROUNDS; ++round) {
        figures = std::min(figures, bench::time_ms([&] {
            domain::bom::RequirementInputs inputs;
            inputs.demand = data::materials::load_material_order_demand_from_source(ctx);
            inputs.sums = data::materials::load_material_sums_from_source(ctx).rows;
            // Building the index counts towards the time, as the floor builds its own map too. The
            // inputs hold only a pointer to it, so it must live until the calculation is done.
            const domain::bom::RequirementConsumptionIndex index(library);
            inputs.consumption = &index;
            shown = domain::bom::compute_bom_requirement_rows(items, inputs).size();
        }));
        bare = std::min(bare, bench::time_ms([&] { bare_shown = bare_figures(options.db_path, items, library); }));
        orders = std::min(orders, bench::time_ms([&] {
            // A short answer is reported but does not stop the run or change the exit code.
            if (data::materials::push_auto_material_orders_to_source(ctx, candidates(round)).size() != AUTO_ORDERS)
                std::printf("  (the server made fewer orders than asked)\n");
        }));
        bare_orders = std::min(bare_orders, bench::time_ms([&] { bare_auto_orders(options.db_path, round); }));
    }
    {
        // Where the time of one figures call goes.
        Json demand;
        std::vector<domain::bom::MaterialSumRow> sums;
        double t_demand = bench::time_ms([&] { demand = data::materials::load_material_order_demand_from_source(ctx); });
        double t_sums = bench::time_ms([&] { sums = data::materials::load_material_sums_from_source(ctx).rows; });
        // Held by pointer so that it can be built inside the timed lambda and still be there for
        // the calculation.
        std::unique_ptr<domain::bom::RequirementConsumptionIndex> index;
        double t_index = bench::time_ms([&] { index = std::make_unique<domain::bom::RequirementConsumptionIndex>(library); });
        domain::bom::RequirementInputs inputs;
        inputs.demand = demand;
        inputs.sums = sums;
        inputs.consumption = index.get();
        double t_compute = bench::time_ms([&] { domain::bom::compute_bom_requirement_rows(items, inputs); });
        // Each part is timed once, after all rounds and their added orders, so the parts need not
        // sum to the best time printed below.
        std::printf("  of which demand %.1f ms, sums %.1f ms (%zu rows), consumption index %.1f ms, calculation %.1f ms\n",
                    t_demand, t_sums, sums.size(), t_index, t_compute);
    }
    std::printf("  figures of %zu items through the server %.1f ms, bare SELECTs and loop over %zu items %.1f ms: "
                "ratio %.2f (target <= 3.00)\n", shown, figures, bare_shown, bare, figures / bare);
    std::printf("  %d automatic orders through the server %.1f ms, one bare inserting transaction %.1f ms: ratio %.2f "
                "(target <= 3.00)\n", AUTO_ORDERS, orders, bare_orders, orders / bare_orders);
    net::clear_session_token();
    server.stop();
    return {figures / bare, orders / bare_orders};
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    // Declared in main so that whatever it comes to own lasts until every backend has run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_materials_");
    // The process id keeps runs at the same time out of each other's directories.
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_materials_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("material_requirements on %s:\n", backend.c_str());
        Ratios ratios = run_backend(dir / backend);
        // run_backend has already run by this point, so a missed target on one backend does not
        // skip the next; it only turns the exit code to 1.
        good = good && ratios.figures <= 3.0 && ratios.orders <= 3.0;
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
