#pragma once
// A throwaway database on the PostgreSQL server of MORAVEL_TEST_PG_URL,
// created for one bench run and dropped after it, and the set-up pieces the
// benches share.
#include "core/record.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace moravel::bench {

class ThrowawayPostgres {
public:
    // Exits with status 2 when the server cannot be reached.
    explicit ThrowawayPostgres(std::string server, const std::string& prefix = "moravel_bench_");
    ~ThrowawayPostgres();
    ThrowawayPostgres(const ThrowawayPostgres&) = delete;
    ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;
    const std::string& url() const { return url_; }

private:
    void exec(const std::string& sql);
    std::string server_, name_, url_;
};

// The PostgreSQL database a bench runs against: ORLAN_ERP_DATABASE_URL when
// set, else a throwaway one on MORAVEL_TEST_PG_URL (held by `throwaway`), else
// none (an empty URL).
std::string bench_postgres_url(std::unique_ptr<ThrowawayPostgres>& throwaway,
                               const std::string& prefix = "moravel_bench_");

// The backends a bench runs on: "sqlite", then "postgresql" when `pg_url` names a database.
std::vector<std::string> bench_backends(const std::string& pg_url);
// Points the store at `backend`: its SQLite files, or the database `pg_url`.
void use_bench_backend(const std::string& backend, const std::string& pg_url);
// Runs `run` on each backend, in its own folder below one throwaway folder
// named after the bench, with the client's runtime paths and store made there
// first and a throwaway PostgreSQL when none is named; removes the folder.
void run_on_bench_backends(const std::string& name,
                           const std::function<void(const std::filesystem::path& dir, const std::string& backend)>& run);
// Client settings that talk to a server on this machine's `port`.
Record bench_online_settings(int port);

}  // namespace moravel::bench
