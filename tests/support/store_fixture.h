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

// A PostgreSQL database created for one test and dropped after it.
class PostgresDatabase {
public:
    explicit PostgresDatabase(const std::string& server_url);
    ~PostgresDatabase();
    const std::string& url() const { return url_; }

private:
    std::string server_url_;
    std::string name_;
    std::string url_;
};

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
};

}  // namespace moravel::test

#define MORAVEL_STORE_TEST_SUITE(Suite)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Db, Suite,                                                                       \
                             ::testing::Values(::moravel::test::Backend::Sqlite,                              \
                                               ::moravel::test::Backend::Postgres),                           \
                             ::moravel::test::backend_name)
