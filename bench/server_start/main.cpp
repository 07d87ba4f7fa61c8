// Start of the real moravel-server program to its first answer at /health: the
// first start on an empty store (which the server makes), the start after it,
// and starts over 5,000, 20,000 and 80,000 stored orders of six lines each; on
// SQLite and (when MORAVEL_TEST_PG_URL names a server) on a throwaway
// PostgreSQL database. Wall time, best and median of five starts per size; the
// target is under 0.5 s for the empty store's two starts and every size's
// median. The exit status is 1 when one misses it.
#include "platform/process.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "support/loopback.h"
#include "support/store_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// Times a server program from launch to its first 200 at /health and fails when a judged figure
// reaches the target. main chooses the program and sets the environment, then calls run_backend
// for SQLite and, if a server is named, for PostgreSQL. run_backend takes two starts on the empty
// store, then alternates fill_to with groups of timed starts. The order matters: the first start
// makes the tables that fill_to inserts into, and each one_start ends its server before the next
// begins.
constexpr int LINES_PER_ORDER = 6;
constexpr int STARTS = 5;

// Orders up to `total`, added to what the store holds.
void fill_to(const fs::path& db, int from, int total) {
    store::with_transaction(db, [&](store::Connection& conn) {
        std::vector<store::Params> orders, lines;
        // Ids run from `from` + 1 to `total`, so `from` must be the count already stored or ids
        // would repeat. Going from 5,000 to 20,000 adds orders 5001 to 20000.
        for (int o = from + 1; o <= total; ++o) {
            Json items = Json::array();
            for (int l = 0; l < LINES_PER_ORDER; ++l) {
                std::string style = "ST" + std::to_string(o % 500) + (l % 3 ? "A" : "B");
                items.push_back({{"sku", std::to_string(o * 10 + l)}, {"mfg_style", style}, {"size_desc", "M"},
                                 {"total_units", "200"}});
                lines.push_back({o, style, "BLACK", "M", "Crew neck tee", "200"});
            }
            Record record = {{"po_number", "PO" + std::to_string(100000 + o)},
                             {"po_date", "06/10/2024"},
                             {"simple_domestic_pt", o % 10 ? "D" + std::to_string(o) : std::string()},
                             {"vendor_name", "Moravel Garments Co., Ltd."},
                             {"source_pdf", "/data/orders/PO" + std::to_string(o) + ".pdf"},
                             {"items", items}};
            // raw_json holds the whole record with its six items, so each line is stored there as
            // well as in its own row.
            orders.push_back({o, record["po_number"], record["po_date"], record["simple_domestic_pt"],
                              record["vendor_name"], record["source_pdf"], dump_json(record, true)});
        }
        conn.executemany("INSERT INTO purchase_orders (id, po_number, po_date, simple_domestic_pt, vendor_name, "
                         "source_pdf, raw_json) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         orders);
        conn.executemany("INSERT INTO purchase_order_items (purchase_order_id, mfg_style, mfg_color, size_desc, "
                         "description, total_units) VALUES (?, ?, ?, ?, ?, ?)",
                         lines);
    });
}

bool health_answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buf[64] = {};
            ssize_t n = read(fd, buf, sizeof buf - 1);
            // The status prefix is 12 characters long, so shorter replies fail. A read error gives
            // -1 and stops at the first test, before the cast could turn it into a huge length.
            ok = n > 12 && std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 200", 0) == 0;
        }
    }
    close(fd);
    return ok;
}

// Seconds from the program's start to its first 200 at /health.
double one_start(const fs::path& program, const fs::path& db, const fs::path& log) {
    // The port is picked before the clock starts, so the search for it is not part of the figure.
    const int port = test::closed_loopback_port();
    auto start = std::chrono::steady_clock::now();
    auto pid = platform::start_hidden_process(
        {program.string(), "--port", std::to_string(port), "--db", db.string()},
        db.parent_path(), log);
    if (!pid) {
        std::fprintf(stderr, "could not start %s\n", program.c_str());
        std::exit(1);
    }
    double seconds = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (health_answers(port)) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        // The pause keeps the polling from taking much processor time from the starting server,
        // and adds about 2 ms at most to the measured time.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The server is ended before the result is checked, so a start that never answered leaves no
    // process behind. The exit below skips the cleanup in main, which keeps the log that the
    // message names.
    platform::terminate_process_tree(*pid);
    if (seconds < 0) {
        std::fprintf(stderr, "no answer at /health; see %s\n", log.c_str());
        std::exit(1);
    }
    return seconds;
}

constexpr double TARGET_SECONDS = 0.5;

// False when a start took the target or longer.
bool run_backend(const char* name, const fs::path& program, const fs::path& dir) {
    std::printf("%s:\n", name);
    fs::create_directories(dir);
    const fs::path db = dir / "moravel.sqlite3";
    // The server makes the store at its first start.
    const double first = one_start(program, db, dir / "server.log");
    const double second = one_start(program, db, dir / "server.log");
    std::printf("  empty store: first start %.3f s, second start %.3f s  (target < 0.5 s)\n", first, second);
    bool good = first < TARGET_SECONDS && second < TARGET_SECONDS;
    int stored = 0;
    // Sizes must ascend because fill_to only adds: the three passes insert 5,000, 15,000 and
    // 60,000 orders.
    for (int total : {5000, 20000, 80000}) {
        fill_to(db, stored, total);
        stored = total;
        std::vector<double> times;
        for (int i = 0; i < STARTS; ++i) times.push_back(one_start(program, db, dir / "server.log"));
        // Sorting puts the best first and the worst last, with the median of five at index 2. Only
        // the median is judged, so up to two slow starts do not fail a size.
        std::sort(times.begin(), times.end());
        std::printf("  %6d orders: start to /health best %.3f s, median %.3f s, worst %.3f s  (target < 0.5 s)\n",
                    total, times.front(), times[times.size() / 2], times.back());
        good = good && times[times.size() / 2] < TARGET_SECONDS;
    }
    return good;
}

}  // namespace

int main(int, char** argv) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv[0]);
    const char* named = std::getenv("MORAVEL_SERVER_BIN");
    const fs::path program = named && *named ? fs::path(named) : self.parent_path() / "moravel-server";
    // Both addresses are cleared before the first run, so one inherited from the shell cannot
    // redirect the SQLite figures.
    unsetenv("DATABASE_URL");
    unsetenv("ORLAN_ERP_DATABASE_URL");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_server_start_" + std::to_string(::getpid()));
    setenv("ORLAN_ERP_LOCAL_ROOT", (dir / "root").c_str(), 1);
    std::printf("server_start: %s, orders of %d lines, %d starts per size\n", program.c_str(), LINES_PER_ORDER, STARTS);
    bool good = run_backend("sqlite", program, dir / "sqlite");
    const char* pg_server = std::getenv("MORAVEL_TEST_PG_URL");
    if (pg_server && *pg_server) {
        test::PostgresDatabase pg(pg_server);
        setenv("ORLAN_ERP_DATABASE_URL", pg.url().c_str(), 1);
        // run_backend stands left of && so that PostgreSQL is still measured after SQLite has
        // missed the target.
        good = run_backend("postgresql", program, dir / "postgres") && good;
        unsetenv("ORLAN_ERP_DATABASE_URL");
    }
    // Setting this variable to anything, even an empty value, keeps the directory with its stores
    // and logs.
    if (!std::getenv("MORAVEL_BENCH_KEEP")) fs::remove_all(dir);
    std::printf("%s\n", good ? "every start under 0.5 s" : "FAILED: a start took 0.5 s or longer");
    return good ? 0 : 1;
}
