#pragma once
// Runs a store test once on an SQLite file and once on a fresh PostgreSQL
// database (MORAVEL_TEST_PG_URL). Where MORAVEL_REQUIRE_PG is set (CI), a
// missing PostgreSQL server fails the test instead of skipping it.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace moravel::test {

enum class Backend { Sqlite, Postgres };

std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

// A PostgreSQL database created for one test (a copy of `template_name`) and dropped after it.
class PostgresDatabase {
public:
    explicit PostgresDatabase(const std::string& server_url, const std::string& template_name = "template0");
    ~PostgresDatabase();
    const std::string& url() const { return url_; }

private:
    std::string server_url_;
    std::string name_;
    std::string url_;
};

// A store migrated once (init_db on an empty store) and emptied of the rows
// init_db writes at every run (accounts, permission defaults, settings), made
// once per build of the store library and shared by every test process: the
// next init_db over a copy finds each migration done and writes those rows as
// over an empty store. Tests copy it instead of migrating again.
std::filesystem::path migrated_sqlite_template();
// The name of such a database on the server; nobody connects to it, as
// CREATE DATABASE ... TEMPLATE needs it free.
std::string migrated_postgres_template(const std::string& server_url);

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    void TearDown() override;
    bool postgres() const { return GetParam() == Backend::Postgres; }

    TempDir dir_;
    std::filesystem::path db_path_;
    std::unique_ptr<PostgresDatabase> pg_;
    std::unique_ptr<ScopedEnv> env_primary_;
    std::unique_ptr<ScopedEnv> env_secondary_;
    // Set before SetUp by fixtures whose first step migrates the store anyway
    // (a started server): the store then starts as a copy of the migrated one.
    bool migrated_store_ = false;
};

}  // namespace moravel::test

#define MORAVEL_STORE_TEST_SUITE(Suite)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Db, Suite,                                                                       \
                             ::testing::Values(::moravel::test::Backend::Sqlite,                              \
                                               ::moravel::test::Backend::Postgres),                           \
                             ::moravel::test::backend_name)
