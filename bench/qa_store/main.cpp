// Inspections through a real moravel-server, on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, against bare
// routes in the same run:
//   listing 10,000 inspections whose reports hold 30 defects each vs a route
//   answering the same summary rows from one SELECT (target <= 2);
//   1,000 bookings, one request each, vs a route inserting one row with all
//   its fields and one audit row per request (target <= 2);
//   20 clients booking one base 10 times each at once: 200 distinct numbers,
//   the base then -02, -03 ... in commit order, vs the bare route under the
//   same load (target <= 3).
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// The listing checks compare the rows received with this count, so it also fixes how many rows
// seed_listing has to write.
constexpr int LISTED = 10000;
constexpr int DEFECTS = 30;
constexpr int BOOKINGS = 1000;
// CLIENTS times PER_CLIENT is the length of the run of numbers expected for one base: 20 x 10 =
// 200.
constexpr int CLIENTS = 20;
constexpr int PER_CLIENT = 10;

using bench::time_ms;

// Only the id, the style and the order identifiers vary. Factory and booking date stay fixed, so
// two bookings of one style share the base of their report number, such as ONE1-F01-20260305, and
// n keeps their production orders apart.
Json booking(const std::string& id, const std::string& style, int n) {
    return Json{{"inspection_id", id},
                {"inspection_type", "Inline"},
                {"style_group", style},
                {"factory_code", "F01"},
                {"factory_name", "Factory One"},
                {"buyer", "Buyer"},
                {"booking_date", "2026-03-05"},
                {"inspection_date", "2026-03-06"},
                {"inspection_level", "General II"},
                {"aql_value", "2.5"},
                {"production_orders",
                 {{{"production_record_id", "P" + std::to_string(n)}, {"production_order", "MO" + std::to_string(n)},
                   {"po_number", "PO" + std::to_string(n)}, {"style", style}, {"color", "BLACK"},
                   {"season", "FA26"}, {"order_qty", "1,200"}, {"inspection_qty", "1,200"}}}}};
}

// Stored inspections with reports, written plainly.
void seed_listing(const fs::path& db) {
    // The rows and the two bare tables are written in one transaction, before any timed request.
    store::with_transaction(db, [&](store::Connection& conn) {
        Json defects = Json::array();
        // With 30 defects the codes run three times through WMS-010 to WMS-019. Every third
        // defect, from d = 0 on, is Major, which makes 10 Major and 20 Minor.
        for (int d = 0; d < DEFECTS; ++d)
            defects.push_back({{"defect_code", "WMS-0" + std::to_string(10 + d % 10)}, {"defect_name", "Open seam"},
                               {"severity", d % 3 ? "Minor" : "Major"}, {"qty", d % 4 + 1},
                               {"note", "Seen at the side seam of the left panel"}});
        // The report is serialized once and the same text is stored with each inspection. It has
        // its own column, apart from record_json, so the bare listing never reads it.
        std::string report = dump_json(Json{{"defects", defects}, {"inspector", "Quinn"}});
        std::vector<store::Params> rows;
        for (int i = 0; i < LISTED; ++i) {
            // The 10,000 rows spread over 400 styles, 25 inspections each. The ST prefix keeps
            // them clear of the BK and ONE1 styles booked later, whose numbering must start from
            // an unused base.
            Json record = booking(new_hex_id(), "ST" + std::to_string(i % 400), i);
            // The suffix grows with i over all styles, so no two numbers match: i = 0 gives
            // ST0-F01-20260305-100 and i = 401 gives ST1-F01-20260305-501.
            record["report_number"] = "ST" + std::to_string(i % 400) + "-F01-20260305-" + std::to_string(100 + i);
            record["status"] = "In Progress";
            record["total_qty"] = "1,200";
            record["code_letter"] = "J";
            record["sample_size"] = "80";
            record["aql_plan_version"] = "ansi-z14-2008-v2";
            // Id, number and status are stored twice, as columns and inside record_json. The
            // values must keep the order of the placeholders in the INSERT below.
            rows.push_back({record["inspection_id"], record["report_number"], record["status"], dump_json(record), report});
        }
        conn.executemany("INSERT INTO qa_inspections (inspection_id, report_number, status, record_json, report_json) "
                         "VALUES (?, ?, ?, ?, ?)",
                         rows);
        // The floor's tables are made here so that its timed requests pay for inserts alone.
        conn.execute("CREATE TABLE IF NOT EXISTS bare_bookings (booking_id TEXT PRIMARY KEY, report_number TEXT, "
                     "style_group TEXT, factory_code TEXT, booking_date TEXT, record_json TEXT NOT NULL)");
        conn.execute("CREATE TABLE IF NOT EXISTS bare_audit (id TEXT PRIMARY KEY, entity_key TEXT, details TEXT)");
    });
}

// Shared by all phases and backends: a missed target or a failed check turns it false, nothing
// sets it back, and main turns it into the exit status.
bool good = true;

void ratio_line(const char* what, double real_ms, double bare_ms, double target) {
    // For example, 30 ms against 12 ms gives 2.5, which misses a target of 2.
    double ratio = real_ms / bare_ms;
    std::printf("  %s: server %.1f ms, bare %.1f ms, ratio %.2f (target <= %.0f)\n", what, real_ms, bare_ms, ratio, target);
    good = good && ratio <= target;
}

void run_backend(const fs::path& dir) {
    server::ServerOptions options;
    // Port 0 leaves the choice to the system; the port in use comes back from start_background.
    options.port = 0;
    options.db_path = dir / "moravel.sqlite3";
    options.shared_dir = dir / "shared";
    options.folders_root = dir / "root";
    options.log_requests = false;
    options.paths = make_runtime_paths(dir / "program", dir / "root");
    server::MoravelServer server(options);
    int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    store::prepare_entity_history(options.db_path);
    // The INSERT in seed_listing expects qa_inspections to exist already, so this cannot move
    // ahead of the steps that set up the database.
    seed_listing(options.db_path);
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    // The floors: no session check, one statement or one insert pair per request.
    httplib::Server bare;
    const fs::path db = options.db_path;
    bare.Get("/list", [db](const httplib::Request&, httplib::Response& res) {
        // The stored JSON texts are joined as they are, without parsing, so this route costs
        // little beyond the SELECT. An empty table still gives a valid answer with an empty items
        // array.
        std::string out = "{\"items\":[";
        bool first = true;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            for (const auto& row : conn.execute("SELECT record_json FROM qa_inspections ORDER BY inspection_id").fetchall()) {
                if (!first) out += ',';
                first = false;
                out += row[0].get<std::string>();
            }
        });
        // The null cursor makes read_all stop after one request, so the same reader serves both
        // servers.
        out += "],\"next_cursor\":null}";
        res.set_content(out, "application/json");
    });
    bare.Post("/book", [db](const httplib::Request& req, httplib::Response& res) {
        Json item = Json::parse(req.body)["item"];
        // The id also fills the report_number column: the floor writes a row of the same shape
        // without working out a number.
        std::string id = item["inspection_id"];
        // Both inserts share one transaction, so a request pays for one commit and not two.
        store::with_transaction(db, [&](store::Connection& conn) {
            conn.execute("INSERT INTO bare_bookings (booking_id, report_number, style_group, factory_code, booking_date, "
                         "record_json) VALUES (?, ?, ?, ?, ?, ?)",
                         {id, id, item["style_group"], item["factory_code"], item["booking_date"], dump_json(item)});
            conn.execute("INSERT INTO bare_audit (id, entity_key, details) VALUES (?, ?, ?)", {new_hex_id(), id, "created"});
        });
        res.set_content(Json{{"item", item}}.dump(), "application/json");
    });
    // The server takes ownership of the pool. Its 16 threads are fewer than the 20 clients of the
    // last phase, so some requests there wait for a thread.
    bare.new_task_queue = [] { return new httplib::ThreadPool(16); };
    bare.set_tcp_nodelay(true);
    // Binding apart from listening makes the port known before the thread starts.
    int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_loop([&] { bare.listen_after_bind(); });

    // Follows next_cursor until it is null and counts the rows. Parsing the answers is part of the
    // time on both sides.
    auto read_all = [&](httplib::Client& client, const std::string& path, const httplib::Headers& headers) {
        std::size_t rows = 0;
        std::string cursor;
        for (;;) {
            std::string url = cursor.empty() ? path : path + "?cursor=" + cursor;
            auto res = client.Get(url, headers);
            // A partial listing would give a meaningless time, so a failed page ends the whole
            // run.
            if (!res || res->status != 200) {
                std::fprintf(stderr, "list failed\n");
                std::exit(1);
            }
            Json body = Json::parse(res->body);
            rows += body["items"].size();
            if (body["next_cursor"].is_null()) break;
            cursor = body["next_cursor"].get<std::string>();
        }
        return rows;
    };
    httplib::Client real_client("127.0.0.1", port), bare_client("127.0.0.1", bare_port);
    for (auto* client : {&real_client, &bare_client}) client->set_read_timeout(300, 0);
    double list_ms = 1e18, bare_list_ms = 1e18;
    // The best of five rounds counts, with the two servers taking turns, so that a cold cache or a
    // passing load on the machine does not decide the ratio.
    for (int round = 0; round < 5; ++round) {
        std::size_t listed = 0, bare_listed = 0;
        list_ms = std::min(list_ms, time_ms([&] { listed = read_all(real_client, "/api/qa/inspections", auth); }));
        bare_list_ms = std::min(bare_list_ms, time_ms([&] { bare_listed = read_all(bare_client, "/list", {}); }));
        // This check needs exactly the seeded rows, so the listing has to run before the bookings
        // add more.
        if (listed != LISTED || bare_listed != LISTED) {
            std::fprintf(stderr, "listed %zu and %zu\n", listed, bare_listed);
            std::exit(1);
        }
    }
    ratio_line("listing 10,000 inspections with 30 defects each", list_ms, bare_list_ms, 2);

    // In turns, one request of each at a time, so that both meet the same load.
    int made = 0;
    double book_ms = 0, bare_book_ms = 0;
    for (int i = 0; i < BOOKINGS; ++i) {
        // Fifty styles take 20 bookings each, so most requests meet a base already in use and need
        // a suffix. The record is built outside the timed part.
        Json body = {{"item", booking(new_hex_id(), "BK" + std::to_string(i % 50), 100000 + i)}};
        book_ms += time_ms([&] {
            auto res = real_client.Post("/api/qa/inspection/create", auth, body.dump(), "application/json");
            made += res && res->status == 200;
        });
        Json bare_body = {{"item", booking(new_hex_id(), "BK" + std::to_string(i % 50), 100000 + i)}};
        bare_book_ms += time_ms([&] { bare_client.Post("/book", bare_body.dump(), "application/json"); });
    }
    // Unlike a failed listing, a refused booking only marks the run as failed, and the crowd phase
    // still follows.
    if (made != BOOKINGS) {
        std::fprintf(stderr, "%d of %d bookings stored\n", made, BOOKINGS);
        good = false;
    }
    ratio_line("1,000 bookings one request each", book_ms, bare_book_ms, 2);

    // Twenty clients, one base.
    auto crowd = [&](int to_port, const std::string& path, const httplib::Headers& headers,
                     std::vector<std::string>* numbers) {
        std::mutex lock;
        std::vector<std::thread> clients;
        // Atomic because the threads raise it without holding the mutex, which guards the list of
        // numbers alone.
        std::atomic<int> failed{0};
        // The client index is captured by value because the loop changes it. The other captures
        // are references, which stay valid because all threads are joined before crowd returns.
        for (int c = 0; c < CLIENTS; ++c)
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", to_port);
                client.set_read_timeout(300, 0);
                for (int i = 0; i < PER_CLIENT; ++i) {
                    // One style for everyone forces one base, while the order numbers stay
                    // distinct: client 3 at its booking 4 uses 900034.
                    Json body = {{"item", booking(new_hex_id(), "ONE1", 900000 + c * PER_CLIENT + i)}};
                    auto res = client.Post(path, headers, body.dump(), "application/json");
                    if (!res || res->status != 200) {
                        ++failed;
                        continue;
                    }
                    std::lock_guard<std::mutex> guard(lock);
                    // The bare route assigns no numbers, so its caller passes nullptr and the
                    // answer is not parsed.
                    if (numbers) numbers->push_back(Json::parse(res->body)["item"]["report_number"]);
                }
            });
        for (auto& client : clients) client.join();
        return failed.load();
    };
    std::vector<std::string> numbers;
    int failed = 0;
    double crowd_ms = time_ms([&] { failed = crowd(port, "/api/qa/inspection/create", auth, &numbers); });
    double bare_crowd_ms = time_ms([&] { crowd(bare_port, "/book", {}, nullptr); });
    std::set<std::string> distinct(numbers.begin(), numbers.end());
    // Numbers in the order the server answered: each the next one of the base.
    std::set<std::string> expected = {"ONE1-F01-20260305"};
    // Numbers below 10 get a leading zero: 2 gives -02, 10 gives -10, and the last is -200.
    for (int n = 2; n <= CLIENTS * PER_CLIENT; ++n)
        expected.insert("ONE1-F01-20260305-" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    std::printf("  %d clients x %d bookings of one base: %zu distinct numbers, %d refused, %s\n", CLIENTS, PER_CLIENT,
                distinct.size(), failed, distinct == expected ? "the base then -02 ... -200" : "NOT the expected run");
    // Comparing sets ignores the order of arrival but catches gaps and repeats: one number given
    // twice leaves 199 distinct ones, which cannot equal the expected 200.
    good = good && failed == 0 && distinct == expected;
    ratio_line("20 clients booking one base at once", crowd_ms, bare_crowd_ms, 3);

    // Stopping ends listen_after_bind, which lets the join return; the thread uses bare by
    // reference and must be finished before bare is destroyed.
    bare.stop();
    bare_loop.join();
    server.stop();
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    // Declared outside the loop so that whatever bench_postgres_url puts here lives until the last
    // backend has run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_qa_");
    // The process id keeps two runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_qa_" + std::to_string(::getpid()));
    for (const auto& backend : bench::bench_backends(pg_url)) {
        // The backend has to be chosen before run_backend starts a server or opens the store.
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("qa_store on %s:\n", backend.c_str());
        run_backend(dir / backend);
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
