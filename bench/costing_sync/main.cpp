// A BOM item's price and consumption pushed into 1,000 costing forms of 500
// styles and 200 tech packs through the real moravel-server (the syncs' line
// updates: one line-field update for the forms, one consumption-line merge per
// tech pack), against bare cpp-httplib routes that do one single-row update per
// touched form and tech pack, with the same commits. Target: at most 2.
// SQLite in a temporary folder; PostgreSQL too when MORAVEL_TEST_PG_URL is set
// (a throwaway database on that server) or ORLAN_ERP_DATABASE_URL (used as it is).
#include "core/ids.h"
#include "bench_server.h"
#include "core/paths.h"
#include "core/timeutil.h"
#include "data/context.h"
#include "data/costing/costing_sync.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/tech_packs.h"
#include "throwaway_postgres.h"

#include <httplib.h>
#include <unistd.h>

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

// Two forms per style (options "1" and "2") make the 1,000 forms, so expected form counts are
// written as 2 * STYLES.
constexpr int STYLES = 500;
constexpr int TECH_PACKS = 200;
// Timed rounds. Round 0 runs before them as a warm-up, so ROUNDS + 1 pushes happen on each side.
constexpr int ROUNDS = 6;
const char* const ITEM_CODE = "KNIT-01";

// The offset keeps the codes at one width: 0 gives SYB100000 and 499 gives SYB100499. Tech packs
// use the same numbering from 0, so their 200 styles are the first 200 of the 500.
std::string style_of(int i) { return "SYB" + std::to_string(100000 + i); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Json lines_with_item(const char* prefix) {
    Json lines = Json::array();
    for (int n = 0; n < 8; ++n) {
        const std::string digit(1, static_cast<char>('0' + n));
        lines.push_back(Record{{"item_code", n == 0 ? std::string(ITEM_CODE) : "M" + digit},
                               {"name", "Material " + digit}, {"type", "Fabric"}, {"color", "Black"},
                               {"consumption", "1.25"}, {"uom", "M"}, {"loss_percent", "3"}, {"price", "2.5"},
                               {"currency", "USD"}, {"line_id", prefix + digit}});
    }
    return lines;
}

// The item sits in both lists, with line ids m0 and a0. The bare route changes material_lines
// alone, and run_real expects one changed line per form, not two.
Record form_of(int style, const char* option) {
    Record form = domain::costing::empty_stored_costing_form(style_of(style), option);
    form["material_lines"] = lines_with_item("m");
    form["actual_lines"] = lines_with_item("a");
    return domain::costing::normalize_stored_costing_form_record(form);
}

// Five versions of eight lines, 40 lines in a pack. The pushes name version_type "costing", so one
// line of the 40 is to change and the rest is the cost of handling a whole record.
Record tech_pack_of(int style) {
    Json versions = Json::array();
    for (const char* type : {"costing", "sample", "booking", "production", "settlement"}) {
        Json lines = Json::array();
        for (int n = 0; n < 8; ++n) {
            const std::string digit(1, static_cast<char>('0' + n));
            lines.push_back(Json{{"line_id", std::string(type) + digit}, {"costing_id", style_of(style) + "-" + digit},
                                 {"bom_item_id", n == 0 ? "knit" : "m" + digit},
                                 {"bom_item_code", n == 0 ? std::string(ITEM_CODE) : "M" + digit},
                                 {"bom_item_name", "Material " + digit}, {"consumption", "1.25"}, {"uom", "M"},
                                 {"usage_scope", "All"}});
        }
        versions.push_back(Json{{"version_id", type}, {"version_type", type}, {"version_name", type}, {"lines", lines}});
    }
    return Record{{"style_code", style_of(style)}, {"consumption_versions", versions}};
}

// Fills the database for both sides and returns the plain session token for the client; the table
// gets its digest. It creates just the two bench_bare tables, so users, user_sessions and
// costing_forms must exist by the time it inserts, which is why sync_ratio starts the server
// first.
std::string seed(const fs::path& db) {
    std::string token = new_url_token(32);
    // Two hours leaves room for all rounds, so the session does not expire in the middle of a
    // measurement.
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::hours(2), "%Y-%m-%d %H:%M:%S");
    std::vector<store::Params> forms, bare_forms;
    for (int i = 0; i < STYLES; ++i)
        for (const char* option : {"1", "2"}) {
            Record form = form_of(i, option);
            // The same record goes to the real and the bare table, so both sides parse and write
            // JSON of the same size.
            forms.push_back({form["style_code"], form["option"], "draft", dump_json(form)});
            bare_forms.push_back({form["style_code"], form["option"], dump_json(form)});
        }
    Json packs = Json::array();
    std::vector<store::Params> bare_packs;
    for (int i = 0; i < TECH_PACKS; ++i) {
        packs.push_back(tech_pack_of(i));
        bare_packs.push_back({style_of(i), dump_json(tech_pack_of(i))});
    }
    // This takes the database path and not a connection, so it stays outside the transaction
    // opened below.
    store::save_tech_pack_records(db, packs);
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@sync.test", "x", "admin", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@sync.test", "dev", store::session_token_digest(token), expires});
        conn.executemany("INSERT INTO costing_forms (style_code, form_option, status, record_json) VALUES (?, ?, ?, ?)",
                         forms);
        // The CREATE statements pass through the store's schema translation when the connection is
        // PostgreSQL; SQLite gets them unchanged.
        for (std::string sql :
             {std::string("CREATE TABLE IF NOT EXISTS bench_bare_forms (style_code TEXT NOT NULL, form_option TEXT NOT "
                          "NULL, record_json TEXT NOT NULL, updated_at TEXT, PRIMARY KEY (style_code, form_option))"),
              std::string("CREATE TABLE IF NOT EXISTS bench_bare_packs (style_code TEXT PRIMARY KEY, record_json TEXT "
                          "NOT NULL, updated_at TEXT)")})
            conn.execute(conn.is_postgres() ? store::translate_schema_statement(sql) : sql);
        conn.executemany("INSERT INTO bench_bare_forms (style_code, form_option, record_json) VALUES (?, ?, ?)",
                         bare_forms);
        conn.executemany("INSERT INTO bench_bare_packs (style_code, record_json) VALUES (?, ?)", bare_packs);
    });
    return token;
}

// Sets `fields` on the lines of `code` in the lists of one record.
void set_lines(Json& lines, const std::string& code, const Json& fields, const char* code_key) {
    // A line without the code key compares as an empty string and so does not match a real item
    // code. The is_object test has to come first, because value() throws on anything but an
    // object. Every matching line is changed, and a field that is missing is added.
    for (auto& line : lines)
        if (line.is_object() && line.value(code_key, Json("")) == code)
            for (const auto& [key, value] : fields.items()) line[key] = value;
}

// The floor: single-row updates with the same commits as the real routes.
class BareServer {
public:
    // Registers both routes, then binds and starts listening. The handlers capture this and use
    // db_, so the object must stay in place while the server thread runs.
    explicit BareServer(fs::path db) : db_(std::move(db)) {
        // Every touched form: read, change its lines, one update; one commit.
        server_.Post("/bare/forms", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            // Copies are taken out of the body as strings; a missing or non-string item_code or
            // list makes the conversion throw before the database is touched.
            std::string code = body["item_code"], list = body["list"];
            int changed = 0;
            // The transaction wraps the loop over all styles, so a push into 1,000 forms costs
            // 1,000 updates but one commit. Moving it inside the loop would add 499 commits and
            // make the baseline slower than the work it stands for.
            store::with_transaction(db_, store::Access::WriteRecords, [&](store::Connection& conn) {
                for (const auto& style : body["styles"]) {
                    // fetchall() takes both options of the style into memory before the updates
                    // start on the same table.
                    for (const auto& row : conn.execute("SELECT form_option, record_json FROM bench_bare_forms WHERE "
                                                        "style_code = ?",
                                                        {style})
                                               .fetchall()) {
                        Json form = Json::parse(row["record_json"].get<std::string>());
                        set_lines(form[list], code, body["fields"], "item_code");
                        conn.execute("UPDATE bench_bare_forms SET record_json = ?, updated_at = CURRENT_TIMESTAMP "
                                     "WHERE style_code = ? AND form_option = ?",
                                     {dump_json(form), style, row["form_option"]});
                        // Counts forms. That equals the number of changed lines here because the
                        // item appears once in each list.
                        ++changed;
                    }
                }
            });
            res.set_content(Json{{"changed_lines", changed}}.dump(), "application/json");
        });
        // One tech pack: read, change its lines, one update; one commit.
        server_.Post("/bare/pack", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            std::string style = body["style_code"], code = body["item_code"];
            Json record;
            // One transaction per request, so 200 tech packs mean 200 commits.
            store::with_record_transaction(db_, "bench_bare_packs", style, [&](store::Connection& conn) {
                // The row is dereferenced without a test: the route expects a style that seed()
                // has stored, which holds for style_of(0) to style_of(199).
                auto row = conn.execute("SELECT record_json FROM bench_bare_packs WHERE style_code = ?", {style}).fetchone();
                record = Json::parse((*row)["record_json"].get<std::string>());
                // With version_type "costing", one of the five versions passes the test and one of
                // its eight lines gets the new consumption.
                for (auto& version : record["consumption_versions"])
                    if (version["version_type"] == body["version_type"])
                        set_lines(version["lines"], code, Json{{"consumption", body["consumption"]}}, "bom_item_code");
                conn.execute("UPDATE bench_bare_packs SET record_json = ?, updated_at = CURRENT_TIMESTAMP WHERE "
                             "style_code = ?",
                             {dump_json(record), style});
            });
            // Sends the whole record back, so the client also receives and parses a full tech pack
            // per request.
            res.set_content(Json{{"item", record}}.dump(), "application/json");
        });
        // Binding happens before the thread starts, so the port is known when the constructor
        // returns. listen_after_bind() blocks until stop(), hence the thread of its own, and the
        // wait below keeps the first request from counting start-up time.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // stop() makes listen_after_bind() return, so join() can finish. Both must come before the
    // members go: destroying a thread that is still joinable ends the process.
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

// Runs one backend and returns real time divided by bare time. The order matters: the server
// starts, seed() fills its database, the session token is set, and only then are the bare server
// and the data context made on the same database. Both sides then do a warm-up round and the timed
// rounds in turn.
double sync_ratio(const fs::path& run_dir) {
    server::ServerOptions options = bench::bench_server_options(run_dir, run_dir / "data" / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    auto step = Clock::now();
    // The token is set for the client code as a whole and cleared at the end, so the next backend
    // starts with its own.
    net::set_session_token(seed(options.db_path));
    std::fprintf(stderr, "  seeded %d forms and %d tech packs in %.1f s\n", 2 * STYLES, TECH_PACKS, seconds_since(step));
    BareServer bare(options.db_path);
    data::DataContext ctx(options.db_path, bench::bench_online_settings(port));
    net::ServerSettings bare_settings = bench::bench_online_settings(bare.port());

    std::string styles_text;
    Json styles = Json::array();
    for (int i = 0; i < STYLES; ++i) {
        // The item names its styles as one text, "SYB100000, SYB100001, ...", while the bare route
        // gets the same 500 as a JSON array.
        styles_text += (i ? ", " : "") + style_of(i);
        styles.push_back(style_of(i));
    }
    Record item{{"item_id", "knit"}, {"item_code", ITEM_CODE}, {"item_name", "Knit"}, {"style_code", styles_text},
                {"currency", "USD"}};
    // The worker's copies, as a push starts with them.
    std::vector<Record> library;
    // Dereferences the result, so every one of these tech packs must have been saved by seed().
    for (int i = 0; i < TECH_PACKS; ++i) library.push_back(*store::get_tech_pack_record(options.db_path, style_of(i)));

    double price_seconds = 0, tech_pack_seconds = 0, bare_pack_seconds = 0;
    // One real push: prices, then tech packs, then form consumption. Values depend on the round so
    // that each push changes what the one before wrote: the price goes from the seeded 2.5 to 3 in
    // round 0 and 9 in round 6, the consumption from 1.25 to 2.5 and then 8.5.
    auto run_real = [&](int round) {
        data::costing::CostingSyncContext sync(ctx);
        sync.bom_items = {item};
        sync.tech_pack_library = library;
        Record priced = item;
        priced["standard_price"] = std::to_string(3 + round);
        auto start = Clock::now();
        int lines = data::costing::sync_costing_form_prices_from_bom_item(sync, priced);
        price_seconds += seconds_since(start);
        Json rows = Json::array();
        // Rows cover all 500 styles though 200 have a tech pack, which is why the expected counts
        // below are 200 packs and 1,000 forms.
        for (int i = 0; i < STYLES; ++i)
            rows.push_back(Json{{"style_code", style_of(i)}, {"version_type", "costing"},
                                {"consumption", std::to_string(2 + round) + ".5"}});
        start = Clock::now();
        int packs = data::costing::sync_tech_pack_consumption_from_bom_item(sync, priced, rows);
        tech_pack_seconds += seconds_since(start);
        // The form consumption call has no timer of its own; its share is worked out from the
        // totals when the results are printed.
        Record counts{{"tech_pack", packs},
                      {"costing", data::costing::sync_costing_form_consumption_from_bom_item(sync, priced, rows)}};
        // Keeps the context's copy of the library, so the next round starts from what this push
        // left there and not from the seeded records.
        library = sync.tech_pack_library;
        // A push that changed too little would look fast, so wrong counts are reported beside the
        // timings. The run goes on and the ratio is still returned.
        if (lines != 2 * STYLES || counts["tech_pack"] != TECH_PACKS || counts["costing"] != 2 * STYLES)
            std::fprintf(stderr, "  unexpected counts: prices %d, %s\n", lines, counts.dump().c_str());
    };
    // The same three steps in the same order and with the same values as run_real: one request for
    // prices, 200 for tech packs and one for consumption, 202 in all.
    auto run_bare = [&](int round) {
        net::request_json(bare_settings, "POST", "/bare/forms",
                          Json{{"item_code", ITEM_CODE}, {"list", "material_lines"}, {"styles", styles},
                               {"fields", Json{{"price", std::to_string(3 + round)}}}});
        auto start = Clock::now();
        for (int i = 0; i < TECH_PACKS; ++i)
            net::request_json(bare_settings, "POST", "/bare/pack",
                              Json{{"style_code", style_of(i)}, {"item_code", ITEM_CODE}, {"version_type", "costing"},
                                   {"consumption", std::to_string(2 + round) + ".5"}});
        bare_pack_seconds += seconds_since(start);
        net::request_json(bare_settings, "POST", "/bare/forms",
                          Json{{"item_code", ITEM_CODE}, {"list", "material_lines"}, {"styles", styles},
                               {"fields", Json{{"consumption", std::to_string(2 + round) + ".5"}}}});
    };
    // Warm-up for both sides. It stays out of real_seconds and bare_seconds but does add to the
    // per-step sums, which are therefore divided by ROUNDS + 1, or 7, when printed.
    run_real(0);
    run_bare(0);
    double real_seconds = 0, bare_seconds = 0;
    // Real and bare alternate within a round, so a slow spell on the machine tends to reach both
    // sides of the ratio.
    for (int round = 1; round <= ROUNDS; ++round) {
        auto start = Clock::now();
        run_real(round);
        real_seconds += seconds_since(start);
        start = Clock::now();
        run_bare(round);
        bare_seconds += seconds_since(start);
    }
    std::printf("  one push (price into %d forms, consumption into %d tech packs and %d forms): moravel-server "
                "%.1f ms, bare updates %.1f ms\n",
                2 * STYLES, TECH_PACKS, 2 * STYLES, real_seconds * 1000 / ROUNDS, bare_seconds * 1000 / ROUNDS);
    // The last figure is what remains of a mean push after prices and tech packs. It takes a mean
    // over 7 rounds from a mean over 6, so read it as an estimate.
    std::printf("  of a push: prices %.1f ms, tech packs %.1f ms, form consumption %.1f ms\n",
                price_seconds * 1000 / (ROUNDS + 1), tech_pack_seconds * 1000 / (ROUNDS + 1),
                (real_seconds * 1000 / ROUNDS) - (price_seconds + tech_pack_seconds) * 1000 / (ROUNDS + 1));
    // The two form updates of a bare push share what the tech packs leave, hence the division by
    // 2.
    std::printf("  of a bare push: tech packs %.1f ms, each form update %.1f ms\n", bare_pack_seconds * 1000 / (ROUNDS + 1),
                (bare_seconds * 1000 / ROUNDS - bare_pack_seconds * 1000 / (ROUNDS + 1)) / 2);
    server.stop();
    net::clear_session_token();
    // Both sums cover the same six rounds, so their quotient equals the ratio of the mean times.
    return real_seconds / bare_seconds;
}

}  // namespace

int main() {
    // Drops a DATABASE_URL inherited from the shell before the backend is chosen below.
    unsetenv("DATABASE_URL");
    // Declared outside the loop so that a throwaway database held here lasts until every backend
    // has run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg);
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_costing_sync_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        std::printf("%s\n", backend.c_str());
        double ratio = sync_ratio(dir / backend);
        std::printf("  ratio sync push / bare updates: %.2f (target <= 2)\n", ratio);
        // One ratio above 2.0 makes the exit code 1, and exactly 2.0 passes. The remaining
        // backends are still measured, since sync_ratio() has run before this test.
        good = good && ratio <= 2.0;
    }
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up leaves the exit code to the ratios.
    fs::remove_all(dir, ec);
    return good ? 0 : 1;
}
