// Costing forms stored one by one. Two ratios:
// 1. Saving one form among 10,000 stored through the real moravel-server
//    (the client's edits, the server's merge, rights and approval rule) against
//    a bare cpp-httplib route that upserts the same JSON row with the same
//    kind of commit. Target: at most 2.
// 2. The costing list's per-style questions (a style's forms in option order)
//    for 5,000 styles from the form cache, against a hash-map look-up of
//    prebuilt vectors. Target: at most 3.
// SQLite in a temporary folder; PostgreSQL too when MORAVEL_TEST_PG_URL is set
// (a throwaway database on that server) or ORLAN_ERP_DATABASE_URL (used as it is).
#include "core/ids.h"
#include "core/paths.h"
#include "core/timeutil.h"
#include "data/context.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "net/operations_costing_forms.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "throwaway_postgres.h"

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

// Must be even: forms are made in pairs, options 1 and 2 of each style, so 10,000 forms are 5,000
// styles.
constexpr int STORED_FORMS = 10000;
// Must divide by three, because the timed part runs three rounds of SAVES / 3 while the averages
// divide by SAVES.
constexpr int SAVES = 300;
constexpr int STYLES = 5000;

std::string style_of(int i) { return "CFB" + std::to_string(100000 + i); }

// One normalised form, copied for every style and option.
Record template_form() {
    Record form = domain::costing::empty_stored_costing_form("CFB", "1");
    form["season"] = "FALL";
    form["season_year"] = "26";
    form["qty"] = "1200";
    Json lines = Json::array();
    // The timed saves change line n % 8, so there must be at least eight lines. The digit is a
    // single character, which limits the count to ten.
    for (int n = 0; n < 8; ++n) {
        const std::string digit(1, static_cast<char>('0' + n));
        lines.push_back(Record{{"item_code", "M" + digit}, {"name", "Material " + digit},
                               {"type", "Fabric"}, {"color", "Black"}, {"consumption", "1.25"}, {"uom", "M"},
                               {"loss_percent", "3"}, {"price", "2.5"}, {"currency", "USD"},
                               {"line_id", "m" + digit}});
    }
    form["material_lines"] = lines;
    // The same eight lines go in twice, which gives each record sixteen lines to normalise,
    // compare and store.
    form["actual_lines"] = lines;
    // Normalised before it is stored, so that a later comparison with a normalised edit is not
    // filled with differences that normalising itself makes.
    return domain::costing::normalize_stored_costing_form_record(form);
}

// The template is built once, on the first call, and copied afterwards. Each caller gets its own
// record and may change it freely.
Record form_of(int i, const char* option) {
    static const Record shape = template_form();
    Record form = shape;
    form["style_code"] = style_of(i);
    form["option"] = option;
    form["option_name"] = std::string("Option ") + option;
    return form;
}

// The steady clock never jumps when the system time is adjusted.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this process (client, servers and SQLite; not PostgreSQL's own).
double process_cpu_seconds() {
    // Counts all threads together, so both in-process servers are included with the client. It can
    // therefore grow faster than wall time.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Stores an approved admin, a session and all forms, and creates the table for the bare route. The
// users, user_sessions and costing_forms tables must exist by then. It returns the plain token for
// the client, while the database gets only its digest.
std::string seed(const fs::path& db) {
    std::string token = new_url_token(32);
    // The session has to outlast the whole run for this backend, as nothing here renews it.
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::hours(2), "%Y-%m-%d %H:%M:%S");
    std::vector<store::Params> rows;
    for (int i = 0; i < STORED_FORMS; ++i) {
        // Halving gives the style and the remainder the option: i = 5 becomes style 2, option 2.
        // No pair occurs twice.
        Record form = form_of(i / 2, i % 2 ? "2" : "1");
        rows.push_back({form["style_code"], form["option"], "draft", dump_json(form)});
    }
    // One transaction for everything, so the 10,000 inserts share a single commit.
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@forms.test", "x", "admin", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@forms.test", "dev", store::session_token_digest(token), expires});
        conn.executemany("INSERT INTO costing_forms (style_code, form_option, status, record_json) VALUES (?, ?, ?, ?)",
                         rows);
        // The primary key is what the route's ON CONFLICT clause matches on; without it the upsert
        // would be rejected.
        std::string bare = "CREATE TABLE IF NOT EXISTS bench_bare_forms (style_code TEXT NOT NULL, form_option TEXT "
                           "NOT NULL, record_json TEXT NOT NULL, updated_at TEXT, PRIMARY KEY (style_code, form_option))";
        conn.execute(conn.is_postgres() ? store::translate_schema_statement(bare) : bare);
    });
    return token;
}

// The floor: one route that upserts the posted form as one JSON row.
class BareServer {
public:
    // The route and the thread both capture this, so the object has to stay where it was
    // constructed.
    explicit BareServer(fs::path db) : db_(std::move(db)) {
        server_.Post("/bare", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            const Json& form = body["form"];
            std::string style = form["style_code"], option = form["option"];
            store::with_record_transaction(db_, "bench_bare_forms", style, [&](store::Connection& conn) {
                // The first post of a style and option inserts the row, and later ones replace its
                // JSON.
                conn.execute("INSERT INTO bench_bare_forms (style_code, form_option, record_json, updated_at) "
                             "VALUES (?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(style_code, form_option) DO UPDATE SET "
                             "record_json = excluded.record_json, updated_at = CURRENT_TIMESTAMP",
                             {style, option, dump_json(form)});
            });
            // Sends the form back under item, which the client loop takes as the row for its next
            // save.
            res.set_content(Json{{"item", form}}.dump(), "application/json");
        });
        // As the real server, which answers on kept connections without merging writes.
        server_.set_tcp_nodelay(true);
        // Binding happens before the thread starts, so the port is known by the time the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Listening blocks, hence a thread of its own. The constructor then waits until the server
        // runs, so no request can come too early.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // stop() makes the listening call return, and only then can join() finish. Destroying a thread
    // that is still joinable would end the program.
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

// Ratio of one backend's form save to the floor.
double save_ratio(const fs::path& run_dir) {
    server::ServerOptions options;
    // Port 0 lets the system choose a free one; start_background() returns the real number.
    options.port = 0;
    options.db_path = run_dir / "data" / "moravel.sqlite3";
    options.shared_dir = run_dir / "shared";
    options.folders_root = run_dir / "root";
    options.log_requests = false;
    options.paths = make_runtime_paths(run_dir / "program", run_dir / "root");
    server::MoravelServer server(options);
    // Started before seed(), which inserts into tables that it does not create itself.
    int port = server.start_background();
    auto step = Clock::now();
    // The token stays set for all client calls, those to the bare route included, until it is
    // cleared at the end.
    net::set_session_token(seed(options.db_path));
    std::fprintf(stderr, "  seeded %d forms in %.1f s\n", STORED_FORMS, seconds_since(step));
    BareServer bare(options.db_path);

    data::DataContext ctx(options.db_path, bench::bench_online_settings(port));
    // The client's cache holds what was stored, as after its first read.
    domain::costing::CostingFormCache cache;
    domain::costing::Records stored;
    // Uses the same formula as seed(), so the cache and the database begin with equal forms.
    for (int i = 0; i < STORED_FORMS; ++i) stored.push_back(form_of(i / 2, i % 2 ? "2" : "1"));
    cache.replace(std::move(stored));
    // Style 2,500 of 5,000, so the form lies in the middle of the stored rows. All saves go to
    // this one form.
    const int target = STORED_FORMS / 4;
    Record form = form_of(target, "1");
    auto run_server = [&](int count) {
        for (int n = 0; n < count; ++n) {
            Record edited = form;
            edited["qty"] = std::to_string(1000 + n);
            edited["material_lines"][n % 8]["price"] = std::to_string(2 + n % 5);
            form = data::costing::save_costing_form_record_to_source(ctx, cache, edited, form);
        }
    };
    net::ServerSettings bare_settings = bench::bench_online_settings(bare.port());
    // Makes the same changes but posts the whole form. It works on a copy, so form still matches
    // what the real server last returned.
    auto run_bare = [&](int count) {
        Record row = form;
        for (int n = 0; n < count; ++n) {
            row["qty"] = std::to_string(1000 + n);
            row["material_lines"][n % 8]["price"] = std::to_string(2 + n % 5);
            row = net::request_json(bare_settings, "POST", "/bare", Json{{"form", row}})["item"];
        }
    };
    step = Clock::now();
    // Twenty uncounted saves on each side keep first-use costs, such as opening connections, out
    // of the measured rounds.
    run_server(20);
    std::fprintf(stderr, "  20 saves in %.1f s\n", seconds_since(step));
    run_bare(20);
    double server_seconds = 0, bare_seconds = 0, server_cpu = 0, bare_cpu = 0;
    // The two sides take turns, so a slow spell of the machine is likely to touch both and not
    // just one.
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        double cpu = process_cpu_seconds();
        run_server(SAVES / 3);
        server_seconds += seconds_since(start);
        server_cpu += process_cpu_seconds() - cpu;
        start = Clock::now();
        cpu = process_cpu_seconds();
        run_bare(SAVES / 3);
        bare_seconds += seconds_since(start);
        bare_cpu += process_cpu_seconds() - cpu;
    }
    std::printf("  %d saves among %d stored forms: moravel-server %.2f ms each, bare upsert %.2f ms each\n", SAVES,
                STORED_FORMS, server_seconds * 1000 / SAVES, bare_seconds * 1000 / SAVES);
    std::printf("  processor time of this process: moravel-server %.2f ms each, bare upsert %.2f ms each (%.2f)\n",
                server_cpu * 1000 / SAVES, bare_cpu * 1000 / SAVES, server_cpu / bare_cpu);
    // Where a save's time goes: the client's own work (normalising the edited
    // form and the edits against the cached form it was opened from), and the
    // store's transaction without HTTP.
    auto start = Clock::now();
    // Normalises and compares without sending anything; form stays unchanged, so each pass starts
    // from the same base.
    for (int n = 0; n < SAVES; ++n) {
        Record edited = form;
        edited["qty"] = std::to_string(5000 + n);
        Record mine = domain::costing::normalize_stored_costing_form_record(edited);
        Json edits = domain::costing::costing_form_edits(form, mine);
        (void)edits;
    }
    const double client_ms = seconds_since(start) * 1000 / SAVES;
    start = Clock::now();
    // Repeats the client's steps to get real edits and then calls the store directly. The saved
    // form becomes the next base, as in the saves over HTTP.
    for (int n = 0; n < SAVES; ++n) {
        Record edited = form;
        edited["qty"] = std::to_string(9000 + n);
        Json edits = domain::costing::costing_form_edits(form, domain::costing::normalize_stored_costing_form_record(edited));
        auto saved = store::save_costing_form_edits(options.db_path, form["style_code"], form["option"], edits,
                                                    domain::costing::costing_form_record_shape());
        form = domain::costing::normalize_stored_costing_form_record(saved.form);
    }
    // Takes off the client work measured above, since this loop contains it too: 5 ms a pass less
    // 2 ms leaves 3 ms.
    const double store_ms = seconds_since(start) * 1000 / SAVES - client_ms;
    // The rest is a remainder of averages from separate loops, not a measurement of its own: 6 ms
    // a save less 2 and 3 leaves 1 ms.
    std::printf("  of a save: client work %.2f ms, store transaction %.2f ms, the rest (HTTP, rights, reply) %.2f ms\n",
                client_ms, store_ms, server_seconds * 1000 / SAVES - client_ms - store_ms);
    server.stop();
    net::clear_session_token();
    // Wall time, so waiting for the database counts here, unlike in the processor figures.
    return server_seconds / bare_seconds;
}

// Compares look-ups in memory. Forms go in with option 2 before option 1, so the stored order is
// not the order the answer needs.
double question_ratio() {
    domain::costing::Records forms;
    for (int i = 0; i < STYLES; ++i)
        for (const char* option : {"2", "1"}) forms.push_back(form_of(i, option));
    domain::costing::CostingFormCache cache;
    cache.replace(forms);
    std::unordered_map<std::string, domain::costing::Records> prebuilt;
    // Swaps each pair into option order: for i = 3, forms[7] is option 1 and forms[6] is option 2.
    for (int i = 0; i < STYLES; ++i) prebuilt[style_of(i)] = {forms[2 * i + 1], forms[2 * i]};
    // The file and port are placeholders, as the answers are meant to come from the filled cache.
    data::DataContext ctx(fs::temp_directory_path() / "unused.sqlite3", bench::bench_online_settings(1));
    // Both loops add to this count and it is printed, so their work cannot be dropped as unused.
    // With two forms found per style each side adds 50,000.
    std::size_t seen = 0;
    auto start = Clock::now();
    for (int round = 0; round < 5; ++round)
        for (int i = 0; i < STYLES; ++i)
            seen += data::costing::get_costing_form_records_for_style(ctx, cache, style_of(i)).size();
    double cache_seconds = seconds_since(start);
    start = Clock::now();
    for (int round = 0; round < 5; ++round)
        for (int i = 0; i < STYLES; ++i) {
            auto it = prebuilt.find(style_of(i));
            // Copies the vector on purpose, so that the floor also pays for handing out records.
            domain::costing::Records copy = it == prebuilt.end() ? domain::costing::Records{} : it->second;
            seen += copy.size();
        }
    double map_seconds = seconds_since(start);
    std::printf("  %d styles x 5 rounds: form cache %.3f s, prebuilt map %.3f s (%zu forms)\n", STYLES, cache_seconds,
                map_seconds, seen);
    return cache_seconds / map_seconds;
}

}  // namespace

int main() {
    // Removes an inherited database address before the backends are chosen.
    unsetenv("DATABASE_URL");
    // Held in main so that the throwaway database outlives every run that uses its address.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg);
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_costing_forms_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        // Must come before save_ratio(), which opens its stores on whichever backend is selected.
        bench::use_bench_backend(backend, pg_url);
        std::printf("%s\n", backend.c_str());
        double ratio = save_ratio(dir / backend);
        std::printf("  ratio form save / bare upsert: %.2f (target <= 2)\n", ratio);
        // One miss makes the result false for good, but the remaining backends still run and
        // report.
        good = good && ratio <= 2.0;
    }
    std::printf("per-style questions\n");
    double ratio = question_ratio();
    std::printf("  ratio form cache / prebuilt map: %.2f (target <= 3)\n", ratio);
    good = good && ratio <= 3.0;
    std::error_code ec;
    // With an error code a failed clean-up does not throw, and the result stands.
    fs::remove_all(dir, ec);
    // The exact ratios decide, not the rounded ones: 2.004 prints as 2.00 and still gives exit
    // code 1.
    return good ? 0 : 1;
}
