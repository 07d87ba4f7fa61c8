// The colour and size code libraries' learning from approved orders, run by a
// real moravel-server on SQLite and (with MORAVEL_TEST_PG_URL or
// ORLAN_ERP_DATABASE_URL) PostgreSQL, against a bare floor in the same run:
//   learning over 20,000 approved order versions vs a loop that selects their
//   raw_json, parses each once and collects colours, codes and sizes.
#include "core/ids.h"
#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "net/operations_bom.h"
#include "net/server_operations.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// Twenty thousand orders of six lines give 120,000 lines over 900 colour names, 90 codes and 6
// sizes, so learning mostly meets values it has already seen.
constexpr int ORDERS = 20000;
// order_json uses the line number as an index into SIZES, so this must not exceed the six entries
// there.
constexpr int LINES = 6;
constexpr int ROUNDS = 3;

using bench::time_ms;

const char* SIZES[] = {"XS", "S", "M", "L", "XL", "2X"};

std::string order_json(int n) {
    Json lines = Json::array();
    for (int line = 0; line < LINES; ++line)
        lines.push_back(Json{{"mfg_style", "ST" + std::to_string(n % 700)},
                             {"mfg_color", "Colour " + std::to_string((n * 7 + line) % 900)},
                             {"color_code", std::to_string((n + line) % 90)},
                             {"size_desc", SIZES[line]},
                             {"upc", "0001" + std::to_string(n * 10 + line)},
                             {"description", "Knit top, long sleeve"}});
    return Json{{"po_number", "PO" + std::to_string(n)}, {"status", "approved"}, {"size_range", "XS-2X"}, {"items", lines}}
        .dump();
}

// All orders go in under one transaction. The status column is what bare_collect filters on; the
// status inside raw_json repeats it.
void store_orders(const fs::path& db) {
    store::with_transaction(db, [&](store::Connection& conn) {
        for (int n = 0; n < ORDERS; ++n)
            conn.execute("INSERT INTO purchase_orders (po_number, status, raw_json) VALUES (?, ?, ?)",
                         {"PO" + std::to_string(n), "approved", order_json(n)});
    });
}

// Without this the second and third rounds would find every colour known, and the minimum taken in
// run_backend would be the time of a run that learns nothing.
void forget_libraries(const fs::path& db) {
    store::with_transaction(db, [](store::Connection& conn) {
        conn.execute("DELETE FROM app_settings WHERE setting_key IN ('color_code_library', 'size_code_library')");
    });
}

// The floor: every approved row's raw_json parsed once, colours, codes and sizes collected.
std::size_t bare_collect(const fs::path& db) {
    return store::with_transaction(db, store::Access::Read, [](store::Connection& conn) {
        std::map<std::string, std::string> colors;
        std::set<std::string> sizes;
        for (const auto& row : conn.execute("SELECT raw_json FROM purchase_orders WHERE status = 'approved'").fetchall()) {
            // With exceptions turned off, malformed text gives a discarded value that is not an
            // object, so the next line skips that row instead of ending the count.
            Json raw = Json::parse(json_text(row[0]), nullptr, false);
            if (!raw.is_object()) continue;
            for (const auto& line : raw.value("items", Json::array())) {
                colors.emplace(to_upper_text(json_text(line.value("mfg_color", Json()))),
                               json_text(line.value("color_code", Json())));
                sizes.insert(json_text(line.value("size_desc", Json())));
            }
        }
        // The generated orders give 900 colours and 6 sizes, so 906 is the expected count.
        return colors.size() + sizes.size();
    });
}

using bench::seed_session;

// Returns the learning time divided by the bare time; main compares it with 2. The session must be
// seeded and its token set before the first call to the server.
double run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    net::set_session_token(seed_session(options.db_path));
    Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)}, {"request_timeout_seconds", 300}};
    store_orders(options.db_path);

    // Larger than any real measurement, so the first round replaces both.
    double learn_ms = 1e18, bare_ms = 1e18;
    Record reply;
    std::size_t bare_found = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // An empty library each round: every colour and size is new.
        forget_libraries(options.db_path);
        // reply is overwritten each round, so the counts printed below are those of the last
        // round, while the times are the best of all three.
        learn_ms = std::min(learn_ms, time_ms([&] { reply = net::learn_bom_code_libraries(settings); }));
        bare_ms = std::min(bare_ms, time_ms([&] { bare_found = bare_collect(options.db_path); }));
    }
    std::printf("  learning over %d approved orders through the server %.1f ms (%d colors, %d codes, %d sizes), "
                "bare parse and collect %.1f ms (%zu found): ratio %.2f (target <= 2.00)\n",
                ORDERS, learn_ms, reply.value("added_colors", 0), reply.value("updated_color_codes", 0),
                reply.value("added_sizes", 0), bare_ms, bare_found, learn_ms / bare_ms);
    net::clear_session_token();
    server.stop();
    return learn_ms / bare_ms;
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    // Declared outside the loop so that whatever it comes to own lasts until both backends have
    // run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_codes_");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_codes_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("bom_color_library on %s:\n", backend.c_str());
        // run_backend stands to the left of && so that a backend still runs after an earlier one
        // has missed the target.
        good = run_backend(dir / backend) <= 2.0 && good;
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
