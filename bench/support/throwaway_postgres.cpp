/*
 * Gives a bench its database backends and runs it on each in turn. The choice travels through the
 * ORLAN_ERP_DATABASE_URL environment variable, which is shared by the whole process, so backends
 * run one after another. A throwaway database lives as long as its ThrowawayPostgres object, which
 * must therefore outlast all use of its URL.
 */
#include "throwaway_postgres.h"

#include "core/ids.h"
#include "core/paths.h"
#include "store/init_db.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace moravel::bench {

ThrowawayPostgres::ThrowawayPostgres(std::string server, const std::string& prefix) : server_(std::move(server)) {
    // The name enters SQL unquoted, where PostgreSQL folds capitals, while the URL keeps them, so
    // the prefix must be a lower-case identifier.
    name_ = prefix + new_hex_id().substr(0, 12);
    exec("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
    std::size_t scheme = server_.find("://");
    std::size_t slash = server_.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::size_t query = server_.find('?');
    std::string base = slash == std::string::npos ? server_.substr(0, query) : server_.substr(0, slash);
    url_ = base + "/" + name_ + (query == std::string::npos ? "" : server_.substr(query));
}

// FORCE ends sessions still connected, which would otherwise block the drop.
ThrowawayPostgres::~ThrowawayPostgres() { exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }

void ThrowawayPostgres::exec(const std::string& sql) {
    // Connects through the server's own URL, because PostgreSQL cannot drop the database a session
    // is connected to.
    PGconn* conn = PQconnectdb(server_.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "PostgreSQL unreachable: %s\n", PQerrorMessage(conn));
        PQfinish(conn);
        std::exit(2);
    }
    PQclear(PQexec(conn, sql.c_str()));
    PQfinish(conn);
}

std::string bench_postgres_url(std::unique_ptr<ThrowawayPostgres>& throwaway, const std::string& prefix) {
    const char* given = std::getenv("ORLAN_ERP_DATABASE_URL");
    const char* server = std::getenv("MORAVEL_TEST_PG_URL");
    // A named database wins and leaves `throwaway` empty, so it is not dropped afterwards.
    if (given && *given) return given;
    if (!server || !*server) return {};
    throwaway = std::make_unique<ThrowawayPostgres>(server, prefix);
    return throwaway->url();
}

std::vector<std::string> bench_backends(const std::string& pg_url) {
    std::vector<std::string> backends = {"sqlite"};
    if (!pg_url.empty()) backends.push_back("postgresql");
    return backends;
}

void use_bench_backend(const std::string& backend, const std::string& pg_url) {
    if (backend == "sqlite") unsetenv("ORLAN_ERP_DATABASE_URL");
    else setenv("ORLAN_ERP_DATABASE_URL", pg_url.c_str(), 1);
}

Record bench_online_settings(int port) {
    return Record{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                  {"shared_files_base_url", ""}, {"request_timeout_seconds", 30}};
}

void run_on_bench_backends(const std::string& name,
                           const std::function<void(const std::filesystem::path& dir, const std::string& backend)>& run) {
    namespace fs = std::filesystem;
    unsetenv("DATABASE_URL");
    std::unique_ptr<ThrowawayPostgres> pg;
    // Must come before the loop, whose first backend, sqlite, unsets the variable this reads.
    const std::string pg_url = bench_postgres_url(pg, "moravel_bench_" + name + "_");
    // The process id keeps runs of the same bench at the same time in separate folders.
    const fs::path dir = fs::temp_directory_path() / ("bench_" + name + "_" + std::to_string(::getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    store::init_db(runtime_paths().db_path);
    for (const auto& backend : bench_backends(pg_url)) {
        use_bench_backend(backend, pg_url);
        run(dir / backend, backend);
    }
    // With an error code, a failed removal does not throw after the runs have finished.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace moravel::bench
