// The account grid and account saves with 3,000 accounts. Ratios:
// 1. The grid's filter and sort (labels in the current language, the sort
//    values) against a loop over precomputed lower-case texts and
//    std::stable_sort. Target: at most 3, each under 50 ms.
// 2. One row change and one permission save through the real moravel-server
//    against a bare cpp-httplib route doing one UPDATE with the same commit.
//    Target: at most 2.
// SQLite in a temporary folder; PostgreSQL too when MORAVEL_TEST_PG_URL is set
// (a throwaway database on that server) or ORLAN_ERP_DATABASE_URL (used as it is).
#include "core/ids.h"
#include "core/list_index.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/context.h"
#include "data/admin/account_source.h"
#include "domain/admin/accounts.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "throwaway_postgres.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ACCOUNTS = 3000;
constexpr int SAVES = 300;
// Short rounds of saves taken in turn, so that a busy moment of the machine falls on all three alike.
constexpr int SAVE_ROUNDS = 15;
// The grid and its floor: the best of this many rounds, each timed on its own.
constexpr int ROUNDS = 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string email_of(int i) { return "person" + std::to_string(i) + "@factory.test"; }

Record account_of(int i) {
    static const char* roles[] = {"user", "user", "user", "moderate", "admin"};
    static const char* approvals[] = {"approved", "approved", "pending", "rejected"};
    return Record{{"email", email_of(i)},
                  {"display_name", "Person " + std::to_string(i % 977)},
                  {"role", roles[i % 5]},
                  {"approval_status", approvals[i % 4]},
                  {"is_active", i % 3 ? 1 : 0},
                  {"created_at", "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 08:00:00"}};
}

// Filter "person1" over every field and sort by display name, as the grid does it.
std::pair<double, double> grid_ratio() {
    TextCatalog texts({{"en", builtin_texts("en")}});
    std::vector<Record> users;
    for (int i = 0; i < ACCOUNTS; ++i) users.push_back(account_of(i));
    std::vector<ListFilter> filters = {{std::string(ALL_FIELDS_KEY), "person1", "", ""}};
    // The grid's list index reads each text once per list and language, then filters and sorts over them.
    auto shared_texts = std::make_shared<const TextCatalog>(texts);
    auto shared_users = std::make_shared<const std::vector<Record>>(users);
    ListIndex index(domain::account_list_index_reader(shared_texts, shared_users));
    index.reset(users.size());
    const ListSort sort = {"display_name", "desc"};
    auto start = Clock::now();
    index.make(index.wants(filters, sort));
    double indexing = seconds_since(start);
    // The best of several rounds each, so that a busy machine's pauses do not decide the ratio.
    std::size_t kept = 0;
    double grid = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        start = Clock::now();
        index.apply(filters, sort);
        grid = std::min(grid, seconds_since(start));
        kept = index.shown_count();
    }
    std::printf("  index of %d accounts made in %.2f ms (once per list and language)\n", ACCOUNTS, indexing * 1000);

    // The floor: every text precomputed in lower case, a contains test and a stable sort.
    std::vector<std::string> joined, names;
    for (const Record& user : users) {
        std::string all;
        for (const char* key : {"email", "display_name", "role", "approval_status", "is_active", "created_at"})
            all += to_lower_ascii(record_text(user, key)) + " ";
        joined.push_back(all);
        names.push_back(to_lower_ascii(record_text(user, "display_name")));
    }
    std::size_t floor_kept = 0;
    double floor = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        start = Clock::now();
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < joined.size(); ++i)
            if (joined[i].find("person1") != std::string::npos) rows.push_back(i);
        std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return names[b] < names[a]; });
        floor = std::min(floor, seconds_since(start));
        floor_kept = rows.size();
    }
    std::printf("  grid filter and sort of %d accounts: %.3f ms, floor %.3f ms (%zu / %zu rows, best of %d)\n", ACCOUNTS,
                grid * 1000, floor * 1000, kept, floor_kept, ROUNDS);
    return {grid / floor, grid};
}

std::string seed(const fs::path& db) {
    std::string token = new_url_token(32);
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::hours(2), "%Y-%m-%d %H:%M:%S");
    std::vector<store::Params> rows;
    for (int i = 0; i < ACCOUNTS; ++i) {
        Record user = account_of(i);
        rows.push_back({user["email"], "x", user["display_name"], user["role"], user["is_active"], user["approval_status"]});
    }
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@accounts.test", "x", "admin", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@accounts.test", "dev", store::session_token_digest(token), expires});
        conn.executemany("INSERT INTO users (email, password_hash, display_name, role, is_active, approval_status) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         rows);
    });
    return token;
}

// The floor: one route that sets one column of one account.
class BareServer {
public:
    explicit BareServer(fs::path db) : db_(std::move(db)) {
        server_.Post("/bare", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            std::string email = body["email"];
            store::with_transaction(db_, store::Access::Write, [&](store::Connection& conn) {
                conn.execute("UPDATE users SET display_name = ?, updated_at = CURRENT_TIMESTAMP WHERE email = ?",
                             {body["value"], email});
            });
            res.set_content(Json{{"ok", true}}.dump(), "application/json");
        });
        // As the real server, which answers on kept connections without merging writes.
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~BareServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    fs::path db_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Ratios of a row change and of a permission save to the floor.
std::pair<double, double> save_ratios(const fs::path& run_dir) {
    server::ServerOptions options;
    options.port = 0;
    options.db_path = run_dir / "data" / "moravel.sqlite3";
    options.shared_dir = run_dir / "shared";
    options.folders_root = run_dir / "root";
    options.log_requests = false;
    options.paths = make_runtime_paths(run_dir / "program", run_dir / "root");
    server::MoravelServer server(options);
    int port = server.start_background();
    net::set_session_token(seed(options.db_path));
    BareServer bare(options.db_path);
    data::DataContext ctx(options.db_path, bench::bench_online_settings(port));
    net::ServerSettings bare_settings = bench::bench_online_settings(bare.port());
    const std::string target = email_of(1);  // a standard user, approved and active

    bool active = true;
    auto run_rows = [&](int count) {
        for (int n = 0; n < count; ++n) {
            data::admin::save_account_row(
                ctx, target,
                Json::array({Json{{"field", "is_active"}, {"base", active}, {"value", !active}, {"label", "Active"}}}));
            active = !active;
        }
    };
    bool allowed = false;
    auto run_switches = [&](int count) {
        for (int n = 0; n < count; ++n) {
            data::admin::save_account_switches(
                ctx, target, Json(),
                Json::array({Json{{"key", "action.bom.delete"}, {"base", allowed}, {"value", !allowed}}}));
            allowed = !allowed;
        }
    };
    auto run_bare = [&](int count) {
        for (int n = 0; n < count; ++n)
            net::request_json(bare_settings, "POST", "/bare", Json{{"email", target}, {"value", "Name " + std::to_string(n)}});
    };
    run_rows(10);
    run_switches(10);
    run_bare(10);
    double rows = 0, switches = 0, floor = 0;
    for (int round = 0; round < SAVE_ROUNDS; ++round) {
        auto start = Clock::now();
        run_rows(SAVES / SAVE_ROUNDS);
        rows += seconds_since(start);
        start = Clock::now();
        run_switches(SAVES / SAVE_ROUNDS);
        switches += seconds_since(start);
        start = Clock::now();
        run_bare(SAVES / SAVE_ROUNDS);
        floor += seconds_since(start);
    }
    std::printf("  %d saves among %d accounts: row change %.2f ms, permission save %.2f ms, bare UPDATE %.2f ms each\n",
                SAVES, ACCOUNTS, rows * 1000 / SAVES, switches * 1000 / SAVES, floor * 1000 / SAVES);
    server.stop();
    net::clear_session_token();
    return {rows / floor, switches / floor};
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg);
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_accounts_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bool good = true;
    std::printf("grid\n");
    auto [grid, grid_seconds] = grid_ratio();
    std::printf("  ratio grid / floor: %.2f (target <= 3, under 50 ms)\n", grid);
    good = good && grid <= 3.0 && grid_seconds < 0.05;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        std::printf("%s\n", backend.c_str());
        auto [rows, switches] = save_ratios(dir / backend);
        std::printf("  ratio row change / bare: %.2f, permission save / bare: %.2f (target <= 2)\n", rows, switches);
        good = good && rows <= 2.0 && switches <= 2.0;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return good ? 0 : 1;
}
