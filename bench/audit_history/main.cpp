// The History page's first page with 500,000 audit rows: a scope, a keyword
// and a month, each read through the real moravel-server (the client's call,
// HTTP, rights, filters, JSON) against the bare indexed SELECT with the same
// conditions and LIMIT in the same run. Target: at most 2, under 300 ms.
// SQLite in a temporary folder; PostgreSQL too when MORAVEL_TEST_PG_URL is set
// (a throwaway database on that server) or ORLAN_ERP_DATABASE_URL.
#include "core/ids.h"
#include "core/paths.h"
#include "core/permission_checks.h"
#include "core/permissions.h"
#include "core/timeutil.h"
#include "data/context.h"
#include "data/admin/history_source.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "throwaway_postgres.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROWS = 500000;
// Rounds taken in turn; the median of each side, so that a busy moment of a
// loaded machine does not decide the ratio.
constexpr int ROUNDS = 15;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's CPU time (the server's threads and the client's; not a
// PostgreSQL server's): on a loaded machine it says what the wall time cannot.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string seed(const fs::path& db) {
    // The table and its indexes exist once a first row is in.
    store::append_entity_history_row(db, Record{{"scope", "bom"}, {"entity_key", "first"}});
    static const char* scopes[] = {"purchase_order", "costing", "bom", "tech_pack", "samples"};
    static const char* users[] = {"Lan Tran", "Minh Le", "Hoa Pham", "Tuan Vo", "Mai Do", "Khanh Bui"};
    std::vector<store::Params> rows;
    rows.reserve(20000);
    auto flush = [&] {
        store::with_transaction(db, [&](store::Connection& conn) {
            conn.executemany("INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, "
                             "user_email, user_display_name, changed_at, summary, details_json, listed) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                             rows);
        });
        rows.clear();
    };
    for (int i = 0; i < ROWS; ++i) {
        // Two years of changes, oldest first, as they are appended.
        int day = i * 730 / ROWS;
        int month = day / 30 % 12 + 1, year = 2024 + day / 365, mday = day % 28 + 1;
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:00", year, month, mday, 8 + i % 9, i % 60);
        std::string user = users[i % 6];
        std::string summary = i % 97 == 0 ? "Zipper changed to YKK #5 " + std::to_string(i) : "Price " + std::to_string(i % 1000);
        rows.push_back({new_hex_id(), scopes[i % 5], "K" + std::to_string(i), "Style " + std::to_string(i % 5000), "update",
                        "user" + std::to_string(i % 6) + "@factory.test", user, std::string(when), summary,
                        "[\"Field: a -> b\"]"});
        if (rows.size() == 20000) flush();
    }
    if (!rows.empty()) flush();
    // As the database's own statistics run would after a bulk load, so both
    // sides are planned on what the table holds.
    store::with_transaction(db, [&](store::Connection& conn) {
        if (conn.is_postgres()) conn.execute("ANALYZE entity_history");
    });
    std::string token = new_url_token(32);
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::hours(2), "%Y-%m-%d %H:%M:%S");
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@history.test", "x", "moderate", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@history.test", "dev", store::session_token_digest(token), expires});
    });
    return token;
}

struct Case {
    const char* name;
    domain::HistoryFilters filters;
};

bool run_backend(const fs::path& run_dir) {
    server::ServerOptions options;
    options.port = 0;
    options.db_path = run_dir / "data" / "moravel.sqlite3";
    options.shared_dir = run_dir / "shared";
    options.folders_root = run_dir / "root";
    options.log_requests = false;
    options.paths = make_runtime_paths(run_dir / "program", run_dir / "root");
    server::MoravelServer server(options);
    int port = server.start_background();
    auto seeded = Clock::now();
    net::set_session_token(seed(options.db_path));
    std::printf("  %d rows seeded in %.1f s\n", ROWS, seconds_since(seeded));
    data::DataContext ctx(options.db_path, bench::bench_online_settings(port));
    PermissionChecks checks(normalize_permission_settings(), "moderate", "bench@history.test");
    Case cases[] = {
        {"scope", {"costing", "", "", "", ""}},
        {"keyword", {"", "", "ykk #5", "", ""}},
        {"month", {"", "", "", "2024-07-01", "2024-07-31"}},
    };
    bool good = true;
    for (const auto& c : cases) {
        auto check = domain::check_history_filters(c.filters);
        store::EntityHistoryQuery query;
        query.scope = c.filters.scope;
        query.keyword = c.filters.keyword;
        query.from_day = check.from_day;
        query.to_day = check.to_day;
        query.limit = domain::HISTORY_PAGE_ROWS;
        auto [sql, params] = store::entity_history_query_sql(query);
        auto bare = [&] {
            return store::with_transaction(options.db_path, store::Access::Read, [&](store::Connection& conn) {
                return conn.execute(sql, params).fetchall().size();
            });
        };
        auto routed = [&] { return data::admin::load_history_page(ctx, c.filters, "", checks).rows.size(); };
        std::size_t shown = routed();
        std::size_t floor_rows = bare();
        std::vector<double> route_times, bare_times, route_cpu, bare_cpu;
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = Clock::now();
            double cpu = process_cpu_seconds();
            routed();
            route_times.push_back(seconds_since(start));
            route_cpu.push_back(process_cpu_seconds() - cpu);
            start = Clock::now();
            cpu = process_cpu_seconds();
            bare();
            bare_times.push_back(seconds_since(start));
            bare_cpu.push_back(process_cpu_seconds() - cpu);
        }
        double route_s = median(route_times), bare_s = median(bare_times);
        double ratio = route_s / bare_s;
        std::printf("  %-8s %zu rows (bare %zu): route %.2f ms, bare SELECT %.2f ms (medians of %d), ratio %.2f (target <= 2, under 300 ms)\n",
                    c.name, shown, floor_rows, route_s * 1000, bare_s * 1000, ROUNDS, ratio);
        std::printf("  %-8s process CPU: route %.2f ms, bare SELECT %.2f ms (medians)\n", "", median(route_cpu) * 1000,
                    median(bare_cpu) * 1000);
        good = good && ratio <= 2.0 && route_s < 0.3;
    }
    server.stop();
    net::clear_session_token();
    return good;
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg);
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_audit_history_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        std::printf("%s\n", backend.c_str());
        good = run_backend(dir / backend) && good;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return good ? 0 : 1;
}
