// The shared people lists through a real moravel-server, on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, against bare
// floors in the same run:
//   one member change among 12 groups of 2,000 members vs a bare route
//   inserting one row with the same commit;
//   refilling the dialog's available list of 3,000 employees per keystroke vs
//   a loop over precomputed labels.
#include "core/ids.h"
#include "core/paths.h"
#include "core/shared_tables.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/admin/shared_lists_editor.h"
#include "net/operations_shared_lists.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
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

// Compares two shared-list operations with minimal versions of the same work and turns each pair
// into a ratio. For each backend, run_backend starts a real server in this process, seeds the
// lists, and times member additions through the client call against a bare HTTP route on the same
// store. It then times the list filter purely in memory, without the server. main applies the
// limits to the returned Ratios, and one miss on one backend fails the run.
constexpr int MEMBERS = 2000;
constexpr int EMPLOYEES = 3000;
constexpr int ROUNDS = 15;

using bench::time_ms;

using bench::seed_session;

// The twelve fixed groups with 2,000 members each, written plainly.
void seed(const fs::path& db) {
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("DELETE FROM shared_list_members");
        for (const auto& group : SHARED_LIST_GROUPS) {
            // Each statement carries 200 rows, so a group takes ten statements of 800 parameters.
            // MEMBERS must stay a multiple of 200: with 2,100 the last batch would still write 200
            // rows and end at 2,200.
            for (int start = 0; start < MEMBERS; start += 200) {
                std::string sql = "INSERT INTO shared_list_members (group_key, member_key, member, position) VALUES ";
                store::Params params;
                for (int i = start; i < start + 200; ++i) {
                    std::string name = "Person " + std::to_string(i);
                    sql += i > start ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
                    params.insert(params.end(), {std::string(group.key), to_lower_ascii(name), name, i});
                }
                conn.execute(sql, params);
            }
        }
        conn.execute("CREATE TABLE IF NOT EXISTS bare_members (group_key TEXT NOT NULL, member_key TEXT NOT NULL, "
                     "member TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY (group_key, member_key))");
    });
}

// change and refill are multiples of their floors, while refill_ms is plain milliseconds, because
// main limits the refill both ways.
struct Ratios {
    double change = 0, refill = 0, refill_ms = 0;
};

Ratios run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    std::string token = seed_session(options.db_path);
    net::set_session_token(token);
    Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)}, {"request_timeout_seconds", 300}};
    seed(options.db_path);

    // The floor: the same session check is left out; one row inserted with one commit.
    httplib::Server bare;
    // The path is captured by value, as the handler runs on the bare server's own threads. Each
    // request opens its own transaction, so each timed insert pays for one commit.
    bare.Post("/member", [db = options.db_path](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body);
        store::with_transaction(db, [&](store::Connection& conn) {
            conn.execute("INSERT INTO bare_members (group_key, member_key, member, position) VALUES (?, ?, ?, ?)",
                         {body["group"], to_lower_ascii(json_text(body["member"])), body["member"], 5000});
        });
        res.set_content("{}", "application/json");
    });
    // As the real server, which answers on kept connections without merging writes.
    bare.set_tcp_nodelay(true);
    // Binding comes before the thread starts, so the port is already known when the client is
    // made.
    int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_loop([&] { bare.listen_after_bind(); });
    httplib::Client bare_client("127.0.0.1", bare_port);
    bare_client.set_read_timeout(300, 0);

    Ratios ratios;
    double change_ms = 1e18, bare_ms = 1e18;
    for (int round = 0; round < ROUNDS; ++round) {
        // Each round needs a new name: group and lower-cased member form the primary key of
        // bare_members, so a repeat would be refused. "New 0" to "New 14" also never meet the
        // seeded "Person" names.
        std::string name = "New " + std::to_string(round);
        Json ops = Json::array({{{"op", "add"}, {"group", "sewer"}, {"member", name}}});
        // Both sides are timed in the same round, so a busy spell on the machine tends to touch
        // both. The minimum over the rounds then drops the disturbed ones.
        change_ms = std::min(change_ms, time_ms([&] { net::change_shared_lists(settings, ops); }));
        Json body = {{"group", "sewer"}, {"member", name}};
        bare_ms = std::min(bare_ms, time_ms([&] { bare_client.Post("/member", body.dump(), "application/json"); }));
    }
    std::printf("  one member added among 12 groups of %d through the server %.2f ms, bare one-row insert %.2f ms: "
                "ratio %.2f (target <= 2)\n",
                MEMBERS, change_ms, bare_ms, change_ms / bare_ms);
    ratios.change = change_ms / bare_ms;

    // The available list per keystroke of a search.
    std::vector<Record> employees;
    for (int i = 0; i < EMPLOYEES; ++i)
        employees.push_back({{"employee_id", "NV" + std::to_string(i)},
                             {"full_name", "Worker " + std::to_string(i)},
                             {"department", i % 3 ? "Sewing" : "Cutting"},
                             {"position", i % 5 ? "Sewer" : "Lead"}});
    auto choices = domain::load_employee_options(employees);
    Json members = Json::array();
    // Members are named "Person" and employees "Worker", so no employee's full name equals a
    // member's.
    for (int i = 0; i < MEMBERS; ++i) members.push_back("Person " + std::to_string(i));
    // Made when the group or its members change, as the dialog does, not per keystroke.
    const auto folded = domain::folded_member_set(members);
    // The filter below yields pointers, so choices and candidates must stay alive and unchanged
    // until the last round.
    const auto candidates = domain::group_candidates(choices, "sewer", folded);
    std::vector<std::string> labels;
    for (const auto& choice : choices) labels.push_back(to_lower_ascii(choice.label));
    // The queries are lower case because the floor searches lower-cased labels by plain find. The
    // last one narrows the list: 1,111 of the 3,000 full names begin with "Worker 1".
    const std::vector<std::string> keystrokes = {"w", "wo", "wor", "work", "worke", "worker", "worker ", "worker 1"};
    double refill_ms = 0, floor_ms = 0;
    std::size_t shown = 0, floor_shown = 0;
    for (const auto& query : keystrokes) {
        double best = 1e18, best_floor = 1e18;
        for (int round = 0; round < 5; ++round) {
            best = std::min(best, time_ms([&] {
                                auto available = domain::filter_candidates(candidates, query);
                                std::vector<std::string> lines;
                                lines.reserve(available.size());
                                for (const auto* choice : available) lines.push_back(choice->label);
                                // The count is carried out of the timed block for the printout,
                                // and ends as that of the last query.
                                shown = lines.size();
                            }));
            best_floor = std::min(best_floor, time_ms([&] {
                                      std::vector<std::string> lines;
                                      for (const auto& label : labels)
                                          if (label.find(query) != std::string::npos) lines.push_back(label);
                                      floor_shown = lines.size();
                                  }));
        }
        // Each query keeps its best of five rounds, and the slowest query then stands for the
        // whole. The two maxima are taken separately, so they may come from different queries.
        refill_ms = std::max(refill_ms, best);
        floor_ms = std::max(floor_ms, best_floor);
    }
    std::printf("  available list of %d employees per keystroke (last %zu shown) %.2f ms at most, loop over "
                "precomputed labels (%zu) %.2f ms: ratio %.2f (target <= 3, under 50 ms)\n",
                EMPLOYEES, shown, refill_ms, floor_shown, floor_ms, refill_ms / floor_ms);
    ratios.refill = refill_ms / floor_ms;
    ratios.refill_ms = refill_ms;

    // stop makes the listening call return, which lets join finish. The thread must be joined
    // before it goes out of scope, or the program would terminate.
    bare.stop();
    bare_loop.join();
    net::clear_session_token();
    server.stop();
    return ratios;
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_lists_");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_lists_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        // The backend is selected before run_backend, which builds its server and opens the store.
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("shared_lists on %s:\n", backend.c_str());
        // The call stands on its own line, before the && below, so every backend is measured even
        // after an earlier miss.
        Ratios ratios = run_backend(dir / backend);
        good = good && ratios.change <= 2 && ratios.refill <= 3 && ratios.refill_ms < 50;
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
