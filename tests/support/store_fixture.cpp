#include "support/store_fixture.h"

#include "core/ids.h"
#include "store/schema.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <stdexcept>

namespace moravel::test {

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

namespace {
void admin_exec(const std::string& server_url, const std::string& sql) {
    PGconn* conn = PQconnectdb(server_url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("PostgreSQL test server unreachable: " + message);
    }
    PGresult* res = PQexec(conn, sql.c_str());
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    std::string message = PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(message);
}

// Replaces the database name of a postgresql:// URL.
std::string with_database(const std::string& url, const std::string& name) {
    std::size_t scheme = url.find("://");
    std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::size_t query = url.find('?');
    std::string base = slash == std::string::npos ? url.substr(0, query) : url.substr(0, slash);
    std::string rest = query == std::string::npos ? "" : url.substr(query);
    return base + "/" + name + rest;
}
}  // namespace

PostgresDatabase::PostgresDatabase(const std::string& server_url) : server_url_(server_url) {
    name_ = "moravel_t_" + new_hex_id().substr(0, 16);
    admin_exec(server_url_, "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
    url_ = with_database(server_url_, name_);
}

PostgresDatabase::~PostgresDatabase() {
    try {
        admin_exec(server_url_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
    }
}

void StoreTest::SetUp() {
    db_path_ = dir_.path() / "data" / "moravel.sqlite3";
    env_secondary_ = std::make_unique<ScopedEnv>("DATABASE_URL", nullptr);
    if (GetParam() == Backend::Sqlite) {
        env_primary_ = std::make_unique<ScopedEnv>("ORLAN_ERP_DATABASE_URL", nullptr);
        return;
    }
    const char* server = std::getenv("MORAVEL_TEST_PG_URL");
    if (!server || !*server) {
        if (std::getenv("MORAVEL_REQUIRE_PG")) FAIL() << "MORAVEL_TEST_PG_URL is not set but PostgreSQL is required";
        GTEST_SKIP() << "MORAVEL_TEST_PG_URL is not set";
    }
    pg_ = std::make_unique<PostgresDatabase>(server);
    env_primary_ = std::make_unique<ScopedEnv>("ORLAN_ERP_DATABASE_URL", pg_->url().c_str());
}

void StoreTest::TearDown() {
    env_primary_.reset();
    env_secondary_.reset();
    pg_.reset();
}

}  // namespace moravel::test
