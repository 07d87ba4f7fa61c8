// Cell saves of a large tech pack through the real moravel-server: 30 BOM
// sections of 40 items, 20 changed comments per save. Ratio: the save whose
// cells name their entries by id against the same save addressed by position
// (entries without ids), measured in the same run. Target: at most 1.3.
// SQLite in a temporary folder; PostgreSQL too when MORAVEL_TEST_PG_URL is set
// (a throwaway database on that server) or ORLAN_ERP_DATABASE_URL (used as it is).
#include "core/ids.h"
#include "bench_server.h"
#include "core/paths.h"
#include "core/record_edits.h"
#include "core/timeutil.h"
#include "net/operations_tech_packs.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/tech_packs.h"
#include "throwaway_postgres.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int SECTIONS = 30;
constexpr int ITEMS = 40;
constexpr int CELLS = 20;
constexpr int SAVES = 60;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The tech pack; `with_ids` gives every section and item its id.
Record tech_pack(const std::string& style, bool with_ids) {
    Json sections = Json::array();
    for (int s = 0; s < SECTIONS; ++s) {
        Json items = Json::array();
        for (int i = 0; i < ITEMS; ++i) {
            Record item{{"item_name", "Item " + std::to_string(i)}, {"material", "Cotton jersey 180 gsm"},
                        {"color", "Navy"}, {"qty", "1.25"}, {"uom", "m"}, {"supplier", "Mill " + std::to_string(i % 7)},
                        {"comments", "c0"}};
            if (with_ids) item["id"] = "S" + std::to_string(s) + "-I" + std::to_string(i);
            items.push_back(std::move(item));
        }
        Record section{{"section_name", "Section " + std::to_string(s)}, {"items", std::move(items)}};
        if (with_ids) section["id"] = "S" + std::to_string(s);
        sections.push_back(std::move(section));
    }
    return Record{{"style_code", style}, {"style_name", "Bench style"}, {"bom_data", std::move(sections)}};
}

// The cells of save `n`: the comments of CELLS items spread over the sections,
// from the value of save n-1 to that of save n.
RecordEdits comment_cells(int n, bool by_id) {
    RecordEdits edits;
    for (int c = 0; c < CELLS; ++c) {
        int s = (c * 7) % SECTIONS;
        int i = (c * 13) % ITEMS;
        Json path = by_id ? Json::array({"bom_data", Json{{"id", "S" + std::to_string(s)}}, "items",
                                         Json{{"id", "S" + std::to_string(s) + "-I" + std::to_string(i)}}, "comments"})
                          : Json::array({"bom_data", s, "items", i, "comments"});
        edits.cells.push_back(CellEdit{std::move(path), "c" + std::to_string(n), "c" + std::to_string(n + 1), "Comments"});
    }
    return edits;
}

std::string seed_session(const fs::path& db) {
    std::string token = new_url_token(32);
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::hours(2), "%Y-%m-%d %H:%M:%S");
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@edits.test", "x", "admin", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@edits.test", "dev", store::session_token_digest(token), expires});
    });
    return token;
}

double save_ratio(const fs::path& run_dir) {
    server::ServerOptions options = bench::bench_server_options(run_dir, run_dir / "data" / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    net::set_session_token(seed_session(options.db_path));
    store::save_tech_pack_record(options.db_path, tech_pack("BENCHID", true));
    store::save_tech_pack_record(options.db_path, tech_pack("BENCHPOS", false));
    net::ServerSettings settings = bench::bench_online_settings(port);

    int by_id_n = 0, by_position_n = 0;
    auto run = [&](bool by_id, int count) {
        int& n = by_id ? by_id_n : by_position_n;
        for (int k = 0; k < count; ++k, ++n)
            net::save_tech_pack_record_edits(settings, by_id ? "BENCHID" : "BENCHPOS", comment_cells(n, by_id));
    };
    run(true, 5);
    run(false, 5);
    double by_id = 0, by_position = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        run(true, SAVES / 3);
        by_id += seconds_since(start);
        start = Clock::now();
        run(false, SAVES / 3);
        by_position += seconds_since(start);
    }
    std::printf("  %d saves of %d cells in %d x %d items: by id %.2f ms, by position %.2f ms each\n", SAVES, CELLS,
                SECTIONS, ITEMS, by_id * 1000 / SAVES, by_position * 1000 / SAVES);
    server.stop();
    net::clear_session_token();
    return by_id / by_position;
}

}  // namespace

int main() {
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg);
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_record_edits_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        std::printf("%s\n", backend.c_str());
        double ratio = save_ratio(dir / backend);
        std::printf("  ratio by id / by position: %.2f (target <= 1.3)\n", ratio);
        good = good && ratio <= 1.3;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return good ? 0 : 1;
}
