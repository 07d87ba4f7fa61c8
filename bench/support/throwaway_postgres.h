#pragma once
// A throwaway database on the PostgreSQL server of MORAVEL_TEST_PG_URL,
// created for one bench run and dropped after it.
#include <memory>
#include <string>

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

}  // namespace moravel::bench
