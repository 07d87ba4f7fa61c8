// BOM items through a real moravel-server, on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, against bare
// floors in the same run:
//   listing 20,000 items vs a bare SELECT of them with one JSON parse per row;
//   upserting 5,000 items in batches of 500 vs one bare transaction inserting them;
// and the store's own floor of that upsert: the same ten transactions writing
// the same items as upserts with their audit rows, in process, by plain
// statements (no HTTP, no JSON), against the same bare transaction.
#include "core/ids.h"
#include "core/paths.h"
#include "core/timeutil.h"
#include "net/operations_bom.h"
#include "domain/bom/generation.h"
#include "net/server_operations.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "store/init_db.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

constexpr int LISTED = 20000;
constexpr int UPSERTED = 5000;
constexpr int BATCH = 500;
constexpr int ROUNDS = 3;

// Wall and CPU time (every thread of the process: the server's and the
// store's with the caller's) of one call, each kept at its least over rounds.
struct Timing {
    double wall = 1e18, cpu = 1e18;
};

double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Fn>
void time_into(Timing& timing, Fn&& fn) {
    double cpu = process_cpu_ms();
    timing.wall = std::min(timing.wall, bench::time_ms(fn));
    timing.cpu = std::min(timing.cpu, process_cpu_ms() - cpu);
}

Record bench_item(const std::string& style, const std::string& version, int n) {
    Json payload = {{"source_file", "/data/trims/balance.xlsx"}, {"source_row_number", n},
                    {"raw_values", Json::array({"Label", style, "Main label woven", "PCS", "Black"})}};
    return Record{{"item_id", new_hex_id()},
                  {"style_code", style},
                  {"bom_version", version},
                  {"bom_name", "Bench BOM"},
                  {"item_code", style + "-TRM-" + std::to_string(n)},
                  {"item_name", "Main label " + std::to_string(n)},
                  {"item_type", "Label"},
                  {"section", "LABELS"},
                  {"color", "Black"},
                  {"description", "Woven main label, satin finish"},
                  {"uom", "PCS"},
                  {"qty_per_garment", "1.0"},
                  {"default_supplier", "Label Co."},
                  {"standard_price", "0.12"},
                  {"currency", "USD"},
                  {"status", "checking"},
                  {"source_section", "Bulk Trims"},
                  {"source_payload_json", payload.dump()}};
}

const char* ITEM_COLUMNS[] = {"item_id", "bom_id", "style_code", "item_code", "item_name", "item_type", "section",
                              "color", "description", "uom", "qty_per_garment", "default_supplier",
                              "standard_price", "currency", "status", "source_section", "source_payload_json"};

// One transaction inserting the rows plainly into one header of their own.
void bare_insert(const fs::path& db, const std::vector<Record>& items) {
    std::string names, marks;
    for (const char* column : ITEM_COLUMNS) {
        names += std::string(names.empty() ? "" : ", ") + column;
        marks += marks.empty() ? "?" : ", ?";
    }
    std::string bom_id = new_hex_id();
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?)",
                     {bom_id, "BARE" + bom_id.substr(0, 8), "BARE"});
        for (const auto& item : items) {
            store::Params params;
            for (const char* column : ITEM_COLUMNS)
                params.push_back(std::string(column) == "bom_id" ? Json(bom_id) : item.value(column, Json("")));
            conn.execute("INSERT INTO bom_items (" + names + ") VALUES (" + marks + ")", params);
        }
    });
}

// Each item's row and audit row as plain statement parameters, made before
// the floor is timed: the audit rows are those the server writes for new items.
struct FloorRows {
    std::vector<store::Params> items, audits;
};

FloorRows floor_rows(const std::vector<Record>& items) {
    std::vector<store::BomUpsertOutcome> outcomes;
    for (const auto& item : items) {
        store::BomUpsertOutcome outcome;
        outcome.result = "stored";
        outcome.item = store::normalize_bom_item_row(item).value();
        outcomes.push_back(std::move(outcome));
    }
    FloorRows rows;
    for (const auto& outcome : outcomes) {
        store::Params params;
        for (const char* column : ITEM_COLUMNS)
            if (std::string(column) != "bom_id") params.push_back(outcome.item.value(column, Json("")));
        rows.items.push_back(std::move(params));
    }
    Record actor{{"email", "bench@x.com"}, {"display_name", "Bench"}};
    for (const auto& audit : domain::bom::bom_batch_audit_rows(outcomes, actor)) {
        store::Params params;
        for (const char* key : {"history_id", "scope", "entity_key", "entity_label", "action", "user_email",
                                "user_display_name", "changed_at", "summary"})
            params.push_back(audit.at(key));
        params.push_back(audit.at("details").dump());
        params.push_back(1);
        rows.audits.push_back(std::move(params));
    }
    return rows;
}

// The upsert's own floor: per batch one transaction that finds or makes the
// header, writes the items as upserts on their ids and appends their audit
// rows, each in statements of 100 rows (one round trip each on PostgreSQL);
// every commit durable as the store makes it.
void store_floor(const fs::path& db, const std::string& style, const FloorRows& rows) {
    constexpr std::size_t ROWS_PER_STATEMENT = 100;
    std::string names, marks, updates;
    for (const char* column : ITEM_COLUMNS) {
        names += std::string(names.empty() ? "" : ", ") + column;
        marks += marks.empty() ? "(?" : ", ?";
        if (std::string(column) != "item_id")
            updates += std::string(updates.empty() ? "" : ", ") + column + " = excluded." + column;
    }
    marks += ", CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";
    const std::string audit_marks = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The statement for `count` rows of items, or of audit rows.
    auto upsert = [&](std::size_t count) {
        std::string sql = "INSERT INTO bom_items (" + names + ", created_at, updated_at) VALUES ";
        for (std::size_t i = 0; i < count; ++i) sql += (i ? ", " : "") + marks;
        return sql + " ON CONFLICT(item_id) DO UPDATE SET " + updates + ", updated_at = CURRENT_TIMESTAMP";
    };
    auto audit = [&](std::size_t count) {
        std::string sql = "INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, "
                          "user_email, user_display_name, changed_at, summary, details_json, listed) VALUES ";
        for (std::size_t i = 0; i < count; ++i) sql += (i ? ", " : "") + audit_marks;
        return sql;
    };
    for (std::size_t at = 0; at < rows.items.size(); at += BATCH) {
        const std::size_t end = std::min(at + BATCH, rows.items.size());
        store::with_transaction(db, store::Access::WriteRecords, [&](store::Connection& conn) {
            auto header = conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?) "
                                       "ON CONFLICT(style_code, bom_version) DO UPDATE SET updated_at = "
                                       "CURRENT_TIMESTAMP RETURNING bom_id",
                                       {new_hex_id(), style, "TP"})
                              .fetchone();
            Json bom_id = (*header)["bom_id"];
            for (std::size_t from = at; from < end; from += ROWS_PER_STATEMENT) {
                const std::size_t to = std::min(from + ROWS_PER_STATEMENT, end);
                store::Params items, audits;
                for (std::size_t n = from; n < to; ++n) {
                    items.push_back(rows.items[n].front());
                    items.push_back(bom_id);
                    items.insert(items.end(), rows.items[n].begin() + 1, rows.items[n].end());
                    audits.insert(audits.end(), rows.audits[n].begin(), rows.audits[n].end());
                }
                conn.execute(upsert(to - from), items);
                conn.execute(audit(to - from), audits);
            }
        });
    }
}

// The floor of any listing that hands back items: the rows selected, one JSON parse each.
std::size_t bare_list(const fs::path& db) {
    return store::with_transaction(db, store::Access::Read, [](store::Connection& conn) {
        std::vector<Json> parsed;
        for (const auto& row : conn.execute("SELECT i.*, h.bom_version, h.bom_name, h.season, h.collection FROM "
                                            "bom_items i LEFT JOIN bom_headers h ON h.bom_id = i.bom_id")
                                   .fetchall())
            parsed.push_back(Json::parse(json_text(row["source_payload_json"]), nullptr, false));
        return parsed.size();
    });
}

using bench::seed_session;

struct Ratios {
    double list = 0, upsert = 0;
};

Ratios run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    net::set_session_token(seed_session(options.db_path));
    Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)}, {"request_timeout_seconds", 300}};

    // The listed items: 40 styles of 500 trims each, stored through the server.
    for (int style = 0; style < LISTED / BATCH; ++style) {
        net::RecordList batch;
        for (int n = 0; n < BATCH; ++n) batch.push_back(bench_item("LIST" + std::to_string(style), "BULK-TRIMS", n));
        net::upsert_bom_items(settings, "bulk_trims", batch);
    }

    Timing list, bare_list_time, upsert, bare_upsert, floor;
    std::size_t listed = 0, bare_listed = 0;
    // Listing first, while the store holds the listed items only.
    for (int round = 0; round < ROUNDS; ++round) {
        time_into(list, [&] { listed = net::fetch_bom_items(settings).size(); });
        time_into(bare_list_time, [&] { bare_listed = bare_list(options.db_path); });
    }
    for (int round = 0; round < ROUNDS; ++round) {
        // New items each round, so that every upsert stores them all.
        // Made into batches before the clock starts, as an import holds its batches.
        std::vector<net::RecordList> batches(UPSERTED / BATCH);
        std::string style = "UP" + std::to_string(round);
        for (int n = 0; n < UPSERTED; ++n) batches[static_cast<std::size_t>(n / BATCH)].push_back(bench_item(style, "TP", n));
        time_into(upsert, [&] {
            for (const auto& batch : batches) net::upsert_bom_items(settings, "tech_pack", batch);
        });
        std::vector<Record> plain;
        for (int n = 0; n < UPSERTED; ++n) plain.push_back(bench_item("BARE", "BARE", n));
        time_into(bare_upsert, [&] { bare_insert(options.db_path, plain); });
        std::string floor_style = "FLOOR" + std::to_string(round);
        std::vector<Record> floor_items;
        for (int n = 0; n < UPSERTED; ++n) floor_items.push_back(bench_item(floor_style, "TP", n));
        FloorRows rows = floor_rows(floor_items);
        time_into(floor, [&] { store_floor(options.db_path, floor_style, rows); });
    }
    std::printf("  list %zu items through the server %.1f ms (CPU %.1f), bare SELECT + JSON parse of %zu rows %.1f ms "
                "(CPU %.1f): ratio %.2f (target <= 2.50)\n",
                listed, list.wall, list.cpu, bare_listed, bare_list_time.wall, bare_list_time.cpu,
                list.wall / bare_list_time.wall);
    std::printf("  upsert %d items in batches of %d %.1f ms (CPU %.1f), one bare inserting transaction %.1f ms "
                "(CPU %.1f): ratio %.2f (target <= 2.00)\n",
                UPSERTED, BATCH, upsert.wall, upsert.cpu, bare_upsert.wall, bare_upsert.cpu,
                upsert.wall / bare_upsert.wall);
    std::printf("  store floor, the same %d transactions storing the items as upserts with their audit rows in "
                "process (no HTTP, no JSON), %.1f ms (CPU %.1f): ratio %.2f to the bare insert; upsert to store "
                "floor %.2f\n",
                UPSERTED / BATCH, floor.wall, floor.cpu, floor.wall / bare_upsert.wall, upsert.wall / floor.wall);
    Ratios ratios;
    ratios.list = list.wall / bare_list_time.wall;
    ratios.upsert = upsert.wall / bare_upsert.wall;
    net::clear_session_token();
    server.stop();
    return ratios;
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_bom_");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_bom_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("bom_store on %s:\n", backend.c_str());
        Ratios ratios = run_backend(dir / backend);
        good = good && ratios.list <= 2.5 && ratios.upsert <= 2.0;
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
