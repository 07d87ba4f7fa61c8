// The HR page's reads and writes through a real moravel-server, on SQLite and
// (with MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, over 500
// employees and 250,000 attendance rows, against bare floors in the same run:
//   the default period (this month and the last) vs a bare route answering
//   the same rows from one SELECT;
//   a search over the loaded rows vs a loop over precomputed lower-case haystacks;
//   quick attendance of 22 days vs a bare route upserting 22 rows in one transaction.
#include "core/ids.h"
#include "core/list_index.h"
#include "core/paths.h"
#include "core/timeutil.h"
#include "domain/hr/records.h"
#include "domain/hr/rules.h"
#include "net/operations_records.h"
#include "net/server_operations.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/hr.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// The sizes the rest leans on: code_of pads to four digits, so the employees run from NV0000 to
// NV0499. The search looks for NV0042 and the quick rounds write to employees 0 to 2 and 100 to
// 102, so fewer than 103 employees would leave codes without a seeded person.
constexpr int EMPLOYEES = 500;
constexpr int DAYS = 500;  // 250,000 rows
// Each figure is the least of this many rounds. The quick part also uses the round number to pick
// its employee and its dates.
constexpr int ROUNDS = 3;

using bench::time_ms;

// Counts in whole 24-hour steps from now and prints the local date. A negative argument goes
// forward: day_text(1) is yesterday, day_text(-1) tomorrow.
std::string day_text(int days_before_today) {
    auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days_before_today);
    return format_local_time(when, "%Y-%m-%d");
}

using bench::seed_session;

// Zero-padded to four digits: code_of(42) is "NV0042". The fixed width keeps one code from being
// part of another, so the search below matches one employee's rows.
std::string code_of(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "NV%04d", n);
    return text;
}

// 500 employees and 500 days of each, written plainly in batches.
void seed(const fs::path& db) {
    store::with_transaction(db, [&](store::Connection& conn) {
        for (int e = 0; e < EMPLOYEES; ++e) {
            // The row goes through the domain's normalizer first, and the id and name columns are
            // taken from its result, so columns and JSON agree.
            Record employee = hr::normalize_hr_employee(
                Record{{"employee_id", code_of(e)}, {"full_name", "Worker " + std::to_string(e)}, {"department", "Sewing"}});
            conn.execute("INSERT INTO hr_employees (employee_id, full_name, employee_json) VALUES (?, ?, ?)",
                         {employee["employee_id"], employee["full_name"], employee.dump()});
        }
    });
    for (int d = 0; d < DAYS; ++d) {
        // One transaction and one INSERT per day. The offset d + 1 makes yesterday the newest
        // seeded day, which leaves today and the days ahead free for the quick attendance writes.
        std::string day = day_text(d + 1);
        store::with_transaction(db, [&](store::Connection& conn) {
            std::string sql =
                "INSERT INTO hr_attendance_records (attendance_id, employee_id, work_date, record_json) VALUES ";
            store::Params params;
            for (int e = 0; e < EMPLOYEES; ++e) {
                Record record = hr::normalize_hr_attendance_record(
                    Record{{"attendance_id", new_hex_id()}, {"employee_id", code_of(e)}, {"work_date", day},
                           {"employee_name", "Worker " + std::to_string(e)}, {"department", "Sewing"},
                           {"check_in_at", day + " 08:00:00"}, {"check_out_at", day + " 17:00:00"}});
                // Has to run before record.dump() below, or the stored JSON would lack what the
                // metrics add.
                hr::apply_hr_attendance_metrics(record);
                // The statement grows by one tuple per employee, the first without a comma. The
                // four push_backs must follow the column order, as 2,000 placeholders are bound by
                // position alone.
                sql += e ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
                params.push_back(record["attendance_id"]);
                params.push_back(record["employee_id"]);
                params.push_back(day);
                params.push_back(record.dump());
            }
            conn.execute(sql, params);
        });
    }
}

// The floors: one SELECT of the period answered as it is, and 22 rows upserted in one transaction.
void start_bare_routes(httplib::Server& bare, const fs::path& db) {
    // Both ends of the period count. The dates are compared as text, which works because
    // YYYY-MM-DD sorts by time. Each record is parsed and the whole list written out again.
    bare.Get("/period", [db](const httplib::Request& req, httplib::Response& res) {
        Json items = Json::array();
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            for (const auto& row : conn.execute("SELECT record_json FROM hr_attendance_records WHERE work_date >= ? AND "
                                                "work_date <= ?",
                                                {req.get_param_value("from"), req.get_param_value("to")})
                                       .fetchall())
                items.push_back(Json::parse(json_text(row[0])));
        });
        res.set_content(Json{{"items", items}}.dump(), "application/json");
    });
    // All dates of the request share one transaction. A day the employee already has keeps its row
    // and gets only a new record_json.
    bare.Post("/days", [db](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body);
        store::with_transaction(db, [&](store::Connection& conn) {
            for (const auto& day : body["dates"]) {
                Record record{{"attendance_id", new_hex_id()}, {"employee_id", body["employee_id"]}, {"work_date", day}};
                conn.execute("INSERT INTO hr_attendance_records (attendance_id, employee_id, work_date, record_json) "
                             "VALUES (?, ?, ?, ?) ON CONFLICT(employee_id, work_date) DO UPDATE SET record_json = "
                             "excluded.record_json",
                             {record["attendance_id"], record["employee_id"], day, record.dump()});
            }
        });
        res.set_content("{}", "application/json");
    });
}

// The three ratios are time over floor, so lower is better. search_ms is kept as well because the
// search must also meet a limit in plain milliseconds.
struct Ratios {
    double period = 0, search = 0, quick = 0, search_ms = 0;
};

// Measures one backend from an empty directory to shutdown and hands the figures to main, which
// judges them. The search part works on the rows the period part loaded last, so that order
// matters.
Ratios run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    net::set_session_token(seed_session(options.db_path));
    Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)}, {"request_timeout_seconds", 300}};
    seed(options.db_path);

    httplib::Server bare;
    start_bare_routes(bare, options.db_path);
    int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client bare_client("127.0.0.1", bare_port);
    // The same 300 seconds as the server client's request timeout in settings, so neither side
    // gives up earlier on a slow machine.
    bare_client.set_read_timeout(300, 0);

    // The first ten characters are the date. The resulting pair goes to the server and to the bare
    // route alike, so both answer the same days.
    auto period = hr::default_attendance_period(now_local_text().substr(0, 10));
    Ratios ratios;
    // Larger than any real time, so the first round replaces it.
    double period_ms = 1e18, bare_period_ms = 1e18;
    std::vector<Record> loaded;
    std::size_t bare_rows = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        period_ms = std::min(period_ms, time_ms([&] {
                                 loaded = net::fetch_hr_attendance_records(settings, period.first, period.second);
                             }));
        bare_period_ms = std::min(bare_period_ms, time_ms([&] {
                                      auto res = bare_client.Get("/period?from=" + period.first + "&to=" + period.second);
                                      // Parsed inside the timed part, so the floor also pays for
                                      // turning the answer into values.
                                      bare_rows = Json::parse(res->body)["items"].size();
                                  }));
    }
    std::printf("  default period, %zu rows through the server %.1f ms, bare route %zu rows %.1f ms: ratio %.2f "
                "(target <= 2)\n",
                loaded.size(), period_ms, bare_rows, bare_period_ms, period_ms / bare_period_ms);
    ratios.period = period_ms / bare_period_ms;

    // The attendance page's index (as the page reads its rows) builds its search
    // texts once per load and scans them per search; the first search pays the build.
    ListIndexReader reader;
    // Reads loaded by reference: the vector must stay alive and unchanged while an index uses this
    // reader. A field the record lacks reads as null.
    reader.value = [&loaded](std::size_t row, std::string_view field) { return loaded[row].value(std::string(field), Json()); };
    reader.search_fields = {"work_date", "employee_id", "employee_name", "department", "status"};
    const ListSort sort{"work_date", "desc"};
    // Upper case with blanks around it, as a user might type it, while the floor looks for plain
    // "nv0042". Both counts are printed side by side, but a difference fails nothing.
    const std::vector<ListFilter> search = {ListFilter{std::string(ALL_FIELDS_KEY), " NV0042 ", "", ""}};
    double first_ms = 1e18, search_ms = 1e18, floor_ms = 1e18;
    std::size_t found = 0, floor_found = 0;
    std::vector<std::string> floor_haystacks;
    // Built outside the timing, so the floor pays for the scan alone.
    for (const auto& row : loaded) floor_haystacks.push_back(hr::attendance_haystack(row));
    for (int round = 0; round < ROUNDS; ++round) {
        // A new index each round, or only round 0 would have a true first search. The unfiltered
        // apply before the timing keeps the load's own work out of first_ms.
        ListIndex index(reader);
        index.reset(loaded.size());
        index.apply({}, sort);  // the load's own draw
        first_ms = std::min(first_ms, time_ms([&] { index.apply(search, sort); }));
        search_ms = std::min(search_ms, time_ms([&] {
                                 index.apply(search, sort);
                                 found = index.shown_count();
                             }));
        floor_ms = std::min(floor_ms, time_ms([&] {
                                // Reset inside the timed body, so the rounds' counts do not add
                                // up.
                                floor_found = 0;
                                for (const auto& haystack : floor_haystacks)
                                    if (haystack.find("nv0042") != std::string::npos) ++floor_found;
                            }));
    }
    std::printf("  search of %zu rows (%zu found) %.1f ms (first after a load %.1f ms), loop over precomputed "
                "haystacks (%zu) %.1f ms: ratio %.2f (target <= 3, under 50 ms)\n",
                loaded.size(), found, search_ms, first_ms, floor_found, floor_ms, search_ms / floor_ms);
    ratios.search = search_ms / floor_ms;
    ratios.search_ms = search_ms;

    double quick_ms = 1e18, bare_quick_ms = 1e18;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::string> dates;
        // Round 0 takes days 1 to 22 ahead, round 1 days 41 to 62, round 2 days 81 to 102: the
        // step of 40 is wider than the 22 days, so no round meets another's dates.
        for (int d = 0; d < 22; ++d) dates.push_back(day_text(-(round * 40 + d + 1)));  // days ahead, new each round
        quick_ms = std::min(quick_ms, time_ms([&] { net::set_hr_full_shift_days(settings, code_of(round), dates, {}, ""); }));
        // Employees 100 and up, while the server's call uses 0 and up, so neither side finds rows
        // the other wrote.
        Json body = {{"employee_id", code_of(100 + round)}, {"dates", dates}};
        bare_quick_ms = std::min(bare_quick_ms, time_ms([&] { bare_client.Post("/days", body.dump(), "application/json"); }));
    }
    std::printf("  quick attendance of 22 days %.1f ms, bare route upserting 22 rows %.1f ms: ratio %.2f (target <= 2)\n",
                quick_ms, bare_quick_ms, quick_ms / bare_quick_ms);
    ratios.quick = quick_ms / bare_quick_ms;

    // stop() makes the listening loop return; only then can join() finish. The thread must be
    // joined before it goes out of scope, as destroying a joinable std::thread ends the program.
    bare.stop();
    bare_loop.join();
    net::clear_session_token();
    server.stop();
    return ratios;
}

}  // namespace

int main() {
    // Dropped before a backend is chosen, so a value inherited from the shell plays no part.
    unsetenv("DATABASE_URL");
    // Owned here, so that a throwaway server, if one is made, outlives every backend's run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_hr_");
    // The process id keeps two runs at once apart, and each backend gets a subdirectory of its
    // own.
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_hr_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("hr_module on %s:\n", backend.c_str());
        Ratios ratios = run_backend(dir / backend);
        // The same limits as in the printed texts; change both together. A miss does not end the
        // loop, so the other backend is still measured, and the result becomes the exit code.
        good = good && ratios.period <= 2 && ratios.search <= 3 && ratios.search_ms < 50 && ratios.quick <= 2;
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
