// The Warehouse page's stock through a real moravel-server, on SQLite and
// (with MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, over 20
// warehouses, 200,000 receipts and 100,000 issues of 5,000 styles and 20,000
// items, against bare floors in the same run:
//   the whole inventory read by the client vs a bare route answering the
//   same GROUP BY of the integer sums, parsed once per row;
//   one issue saved and its (warehouse, style, item) read again vs one bare
//   signed-in request, one bare insert and one bare GROUP BY of that triple;
//   8 clients storing 10,000 receipts and issues of 0.1 and 12.3456: every
//   inventory row equals the integer sum made here.
#include "core/ids.h"
#include "core/timeutil.h"
#include "data/context.h"
#include "data/materials/source.h"
#include "data/materials/warehouse_stores.h"
#include "domain/materials/records.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using domain::materials::MaterialKind;

namespace {

// Spread over 60,000 triples, this gives each triple 3 or 4 receipts and 1 or 2 issues, so every
// triple has rows in both tables.
constexpr int RECEIPTS = 200000;
constexpr int ISSUES = 100000;
constexpr int KEYS = 60000;  // (warehouse, style, item) triples the documents spread over
// Each timing below keeps the fastest of its rounds.
constexpr int ROUNDS = 3;

using bench::time_ms;

// For k below KEYS the triples are all distinct: k / 3 narrows k to three neighbours, and k % 5000
// tells those apart. Key 7001 is W01, ST2001, IT02333. As 20 divides 5000, a style always falls in
// the same warehouse.
std::array<std::string, 3> key_of(int k) {
    char warehouse[8], style[16], item[16];
    std::snprintf(warehouse, sizeof warehouse, "W%02d", k % 20);
    std::snprintf(style, sizeof style, "ST%04d", k % 5000);
    std::snprintf(item, sizeof item, "IT%05d", (k / 3) % 20000);
    return {warehouse, style, item};
}

// Writes straight into the tables with SQL, past the server, so the tables must exist already.
// Each transaction carries one INSERT of up to 500 rows, which spares a statement and a commit per
// document.
void seed(const fs::path& db) {
    auto batch = [&](const char* table, int count, bool receipt) {
        for (int start = 0; start < count; start += 500) {
            store::with_transaction(db, [&](store::Connection& conn) {
                // The two column lists differ, but their placeholders come in the same order: id,
                // style, item, warehouse, quantity, JSON. That is what lets one parameter loop
                // serve both; a changed column must keep that order or split the loop.
                std::string sql = receipt ? "INSERT INTO material_receipts (receipt_id, receipt_number, po_record_id, "
                                            "mpo_number, item_id, style_code, item_code, uom, status, warehouse_code, "
                                            "received_qty_e4, record_json, revised_at) VALUES "
                                          : "INSERT INTO material_issues (issue_id, issue_number, item_id, style_code, "
                                            "item_code, uom, warehouse_code, issued_qty_e4, record_json, revised_at) "
                                            "VALUES ";
                store::Params params;
                for (int i = start; i < std::min(count, start + 500); ++i) {
                    // The index wraps at KEYS, so document 60,000 lands on the triple of document
                    // 0 and the sums have more than one row to add.
                    auto key = key_of(i % KEYS);
                    std::string id = new_hex_id();
                    // Quantities are integers in ten-thousandths: i % 7 == 0 gives 10000, which is
                    // 1, and i % 7 == 6 gives 17404, which is 1.7404. The text made from the same
                    // integer goes into the JSON, so column and record agree.
                    std::int64_t e4 = 10000 + (i % 7) * 1234;
                    std::string qty = domain::materials::material_e4_text(e4);
                    Record record = receipt ? Record{{"receipt_id", id}, {"warehouse_code", key[0]}, {"style_code", key[1]},
                                                     {"item_code", key[2]}, {"item_name", "Material"}, {"received_qty", qty},
                                                     {"uom", "M"}, {"status", "approved"}}
                                            : Record{{"issue_id", id}, {"warehouse_code", key[0]}, {"style_code", key[1]},
                                                     {"item_code", key[2]}, {"item_name", "Material"}, {"issued_qty", qty},
                                                     {"uom", "M"}};
                    // Every row but the first of a batch starts with a comma, which joins them
                    // into one VALUES list.
                    sql += i > start ? (receipt ? ", (?, '', '', '', '', ?, ?, 'M', 'approved', ?, ?, ?, '')"
                                                : ", (?, '', '', ?, ?, 'M', ?, ?, ?, '')")
                                     : (receipt ? "(?, '', '', '', '', ?, ?, 'M', 'approved', ?, ?, ?, '')"
                                                : "(?, '', '', ?, ?, 'M', ?, ?, ?, '')");
                    // Six values per row, so a full batch binds 3,000 parameters.
                    for (const Json& value : {Json(id), Json(key[1]), Json(key[2]), Json(key[0]), Json(e4), Json(record.dump())})
                        params.push_back(value);
                }
                conn.execute(sql, params);
            });
        }
        (void)table;
    };
    batch("material_receipts", RECEIPTS, true);
    batch("material_issues", ISSUES, false);
}

// The floor's GROUP BY: the same integer sums, answered as rows of texts.
Json bare_sums(const fs::path& db, const std::string& where, const store::Params& params) {
    // Receipts and issues come back as separate rows, both with positive sums; nothing is netted
    // here. `where` is empty or starts with " AND", and `params` is bound to both statements, so
    // the condition has to fit both tables.
    Json rows = Json::array();
    store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
        // "WHERE 1 = 1" gives the issues a clause that `where` can be appended to, just as the
        // status test does for receipts. The cast matters on PostgreSQL, where SUM over a BIGINT
        // column yields NUMERIC.
        for (const char* sql : {"SELECT warehouse_code, style_code, item_code, uom, CAST(SUM(received_qty_e4) AS BIGINT) "
                                "FROM material_receipts WHERE status = 'approved'",
                                "SELECT warehouse_code, style_code, item_code, uom, CAST(SUM(issued_qty_e4) AS BIGINT) "
                                "FROM material_issues WHERE 1 = 1"})
            conn.each_row_text(std::string(sql) + where + " GROUP BY 1, 2, 3, 4", params, [&](const store::RowTexts& row) {
                Json cells = Json::array();
                // A NULL cell becomes an empty string, so each row keeps its five cells in place.
                for (const auto& cell : row) cells.push_back(cell ? std::string(*cell) : std::string());
                rows.push_back(std::move(cells));
            });
    });
    return rows;
}

// What main judges for one backend: the two ratios against their targets, and whether the
// concurrent saves added up exactly.
struct Ratios {
    double inventory = 0, save = 0;
    bool exact = false;
};

// Starts a server of its own for the backend, fills it, runs the timings and then the concurrent
// saves. The saves come last because they add rows to the tables that the timings read.
Ratios run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    net::set_session_token(token);
    const Record settings = bench::bench_online_settings(port);
    data::DataContext ctx(dir / "client.sqlite3", settings);
    data::materials::load_warehouse_counts_from_source(ctx);  // the tables made and moved in
    // Seeding has to follow the first request above, which creates the tables it inserts into.
    seed(options.db_path);

    httplib::Server bare;
    const fs::path db = options.db_path;
    // The handlers run on the bare server's threads and hold their own copy of the path.
    bare.Get("/sums", [db](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"rows", bare_sums(db, "", {})}}.dump(), "application/json");
    });
    // Insert and read are two transactions, so the sum includes the issue just stored.
    bare.Post("/issue", [db](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body);
        store::with_transaction(db, [&](store::Connection& conn) {
            // The 10000 is the quantity "1" of the posted issue in ten-thousandths.
            conn.execute("INSERT INTO material_issues (issue_id, issue_number, item_id, style_code, item_code, uom, "
                         "warehouse_code, issued_qty_e4, record_json, revised_at) VALUES (?, '', '', ?, ?, 'M', ?, ?, ?, '')",
                         {new_hex_id(), body["style_code"], body["item_code"], body["warehouse_code"], 10000, body.dump()});
        });
        Json rows = bare_sums(db, " AND warehouse_code = ? AND style_code = ? AND item_code = ?",
                              {body["warehouse_code"], body["style_code"], body["item_code"]});
        res.set_content(Json{{"rows", rows}}.dump(), "application/json");
    });
    // Binding comes before the thread starts, so the port is known and the client can be built at
    // once. listen_after_bind blocks until stop(), hence the thread.
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client bare_client("127.0.0.1", bare_port);
    // The long read timeout leaves room for the GROUP BY over all 300,000 documents, during which
    // the route sends nothing.
    bare_client.set_read_timeout(600, 0);

    Ratios ratios;
    // Starting values no round can reach, so the first round replaces them.
    double inventory_ms = 1e18, bare_ms = 1e18;
    std::size_t rows = 0, bare_rows = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        inventory_ms = std::min(inventory_ms, time_ms([&] { rows = data::materials::load_material_inventory_from_source(ctx).size(); }));
        bare_ms = std::min(bare_ms, time_ms([&] {
                               auto res = bare_client.Get("/sums");
                               Json parsed = Json::parse(res->body);
                               // The receipt row and the issue row of a triple and unit meet in
                               // one entry, so the seeded data gives 60,000 entries from 120,000
                               // rows. Only the number of entries is used afterwards; the parsing
                               // and merging are there for their cost.
                               std::map<std::array<std::string, 4>, std::int64_t> merged;
                               for (const auto& row : parsed["rows"])
                                   merged[{row[0].get<std::string>(), row[1].get<std::string>(), row[2].get<std::string>(),
                                           row[3].get<std::string>()}] += std::stoll(row[4].get<std::string>());
                               bare_rows = merged.size();
                           }));
    }
    ratios.inventory = inventory_ms / bare_ms;
    std::printf("  inventory of %zu rows through the server %.1f ms, bare GROUP BY route (%zu rows) %.1f ms: ratio %.2f "
                "(target <= 2.5)\n",
                rows, inventory_ms, bare_rows, bare_ms, ratios.inventory);

    double save_ms = 1e18, bare_save_ms = 1e18;
    for (int round = 0; round < ROUNDS; ++round) {
        // A different triple each round, 0, 17 and 34; the second is W17, ST0017, IT00005.
        auto key = key_of(round * 17);
        Record issue{{"warehouse_code", key[0]}, {"style_code", key[1]}, {"item_code", key[2]}, {"item_name", "Material"},
                     {"issued_qty", "1"}, {"uom", "M"}};
        save_ms = std::min(save_ms, time_ms([&] {
                               Record stored = data::materials::create_material_document_in_source(ctx, MaterialKind::Issue, issue);
                               // The filter limits the read to the triple just written, matching
                               // the three conditions in the bare route.
                               data::materials::load_material_inventory_from_source(ctx, {{key[0], key[1], key[2]}});
                           }));
        bare_save_ms = std::min(bare_save_ms, time_ms([&] {
                                    data::materials::load_warehouse_counts_from_source(ctx);  // one signed-in request
                                    bare_client.Post("/issue", issue.dump(), "application/json");
                                }));
    }
    ratios.save = save_ms / bare_save_ms;
    std::printf("  one issue saved and its stock read again %.1f ms, a signed-in request, a bare insert and a bare "
                "GROUP BY of its triple %.1f ms: ratio %.2f (target <= 2)\n",
                save_ms, bare_save_ms, ratios.save);

    // A receipt the server numbers, beside 200,000 stored ones: told, no floor.
    double numbered_ms = 1e18;
    for (int round = 0; round < ROUNDS; ++round) {
        // No receipt number is given, which leaves the numbering to the server.
        Record receipt{{"warehouse_code", "W00"}, {"style_code", "ST0000"}, {"item_code", "IT00000"},
                       {"item_name", "Material"}, {"received_qty", "1"}, {"uom", "M"}, {"receipt_date", "2026-03-05"}};
        numbered_ms = std::min(numbered_ms, time_ms([&] {
                                   data::materials::create_material_document_in_source(ctx, MaterialKind::Receipt, receipt);
                               }));
    }
    std::printf("  one receipt numbered by the server among %d: %.1f ms\n", RECEIPTS, numbered_ms);

    // 8 clients, 10,000 documents of awkward decimals on 10 triples of a warehouse of their own.
    const char* quantities[] = {"0.1", "12.3456", "0.0001", "7.5"};
    std::map<std::string, std::int64_t> expected;  // inventory id -> on hand e4
    std::vector<std::thread> clients;
    // Each thread writes only to its own map, so no lock is needed. The vector has its full size
    // before the first thread starts and is not resized, and the maps are merged only after the
    // joins.
    std::vector<std::map<std::string, std::int64_t>> each(8);
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            net::set_session_token(token);
            // Every client has its own local database file; what they share is the server.
            data::DataContext own(dir / ("client" + std::to_string(c) + ".sqlite3"), settings);
            for (int n = 0; n < 1250; ++n) {
                // Two receipts, then one issue: of a client's 1,250 documents 834 are receipts and
                // 416 issues.
                const bool receipt = n % 3 != 2;
                const std::string qty = quantities[n % 4];
                // All clients use the same ten styles, so their saves meet on the same inventory
                // rows.
                const std::string style = "EX" + std::to_string(n % 10);
                // Numbered here: a number the server gives reads every stored one (timed above).
                Record doc{{receipt ? "receipt_id" : "issue_id", new_hex_id()},
                           {receipt ? "receipt_number" : "issue_number",
                            receipt ? "EX-" + std::to_string(c) + "-" + std::to_string(n) : std::string()},
                           {"warehouse_code", "EXACT"}, {"style_code", style}, {"item_code", "F1"}, {"item_name", "Fabric"},
                           {"uom", "M"}};
                doc[receipt ? "received_qty" : "issued_qty"] = qty;
                // Only approved receipts enter the bare sums above, and the seeded ones carry the
                // same status.
                if (receipt) doc["status"] = "approved";
                // A store busy with another client's save asks to try again; the id keeps it one document.
                for (int attempt = 0;; ++attempt) {
                    try {
                        data::materials::create_material_document_in_source(
                            own, receipt ? MaterialKind::Receipt : MaterialKind::Issue, doc);
                        break;
                    } catch (const std::exception& error) {
                        // Only a 503 is tried again, after 20 ms. Attempts count from 0 and the
                        // last pause follows attempt 50, so a document gets at most 52 tries over
                        // about a second of pauses. Any other error leaves the thread, which ends
                        // the whole process.
                        if (!net::has_api_status(error, 503) || attempt > 50) throw;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
                // Counted only once the save has succeeded. The sum stays in integers, so 0.1 is
                // exactly 1000 and adding it thousands of times brings no rounding. For n = 1, a
                // receipt of 12.3456 adds 123456 to "EXACT|EX1|F1|M"; for n = 2, an issue of
                // 0.0001 takes 1 from "EXACT|EX2|F1|M".
                const std::int64_t e4 = *domain::materials::material_quantity_e4(qty);
                each[std::size_t(c)]["EXACT|" + style + "|F1|M"] += receipt ? e4 : -e4;
            }
        });
    for (auto& client : clients) client.join();
    for (const auto& sums : each)
        for (const auto& [id, e4] : sums) expected[id] += e4;
    std::size_t matched = 0;
    // The read returns the seeded stock as well; rows whose id is not expected are skipped.
    for (const auto& row : data::materials::load_material_inventory_from_source(ctx)) {
        auto it = expected.find(json_text(row["inventory_id"]));
        if (it == expected.end()) continue;
        // Both sides are compared as text, the expected one written by the formatter that also
        // wrote the seeded quantities.
        if (json_text(row["on_hand_qty"]) == domain::materials::material_e4_text(it->second)) ++matched;
        else
            std::printf("  %s: on hand %s, the integer sum %s\n", it->first.c_str(), json_text(row["on_hand_qty"]).c_str(),
                        domain::materials::material_e4_text(it->second).c_str());
    }
    // A row missing from the inventory fails the check too, since `matched` then stays below the
    // ten expected.
    ratios.exact = matched == expected.size();
    std::printf("  8 clients, 10,000 documents: %zu of %zu inventory rows equal the integer sums\n", matched,
                expected.size());

    // stop() makes listen_after_bind return, and the join must follow: destroying a std::thread
    // that is still joinable terminates the program.
    bare.stop();
    bare_loop.join();
    net::clear_session_token();
    server.stop();
    return ratios;
}

}  // namespace

int main() {
    // Line buffering shows each result as it is ready, even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DATABASE_URL");
    // Declared here so that a throwaway PostgreSQL it may hold lives until every backend has run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_warehouse_");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_warehouse_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        // Each backend gets its own directory, so the client's local files from one run are not
        // met by the next.
        fs::create_directories(dir / backend);
        std::printf("warehouse_page on %s:\n", backend.c_str());
        Ratios ratios = run_backend(dir / backend);
        // The run is made before this line, so a backend that misses a target does not keep the
        // following ones from being measured.
        good = good && ratios.inventory <= 2.5 && ratios.save <= 2 && ratios.exact;
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
