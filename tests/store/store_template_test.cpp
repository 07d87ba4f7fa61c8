// Server tests start from a copy of one migrated store instead of migrating
// their own: a server's init_db over the copy must leave what it leaves over
// an empty store.
#include "core/paths.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/migrations.h"
#include "store/schema.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;

namespace {

// Every table's columns and rows as text; what differs by the clock or by
// chance (times, salted hashes, the store's random id) reads as a placeholder.
std::map<std::string, std::vector<std::string>> template_snapshot(const fs::path& db_path) {
    static const std::regex time(R"(\d{4}-\d\d-\d\d[ T]\d\d:\d\d(:\d\d)?(\.\d+)?)");
    std::map<std::string, std::vector<std::string>> tables;
    std::vector<std::string> names{STORE_MIGRATIONS_TABLE};
    for (const auto& table : schema_tables()) names.push_back(table.name);
    with_transaction(db_path, Access::Read, [&](Connection& conn) {
        for (const auto& name : names) {
            auto& rows = tables[name];
            std::string columns;
            for (const auto& column : conn.table_columns(name)) columns += column + ",";
            rows.push_back("columns: " + columns);
            for (const auto& row : conn.execute("SELECT * FROM " + name).fetchall()) {
                Record record = row.to_record();
                for (auto& [key, value] : record.items()) {
                    if (value.is_string()) value = std::regex_replace(value.get<std::string>(), time, "<time>");
                    if (key == "password_hash") value = "<hash>";
                }
                if (record.contains("setting_key") && record["setting_key"] == STORE_ID_SETTING_KEY)
                    record["value_json"] = "<id>";
                rows.push_back(dump_json(record));
            }
            std::sort(rows.begin() + 1, rows.end());
        }
    });
    return tables;
}

class StoreTemplate : public test::StoreTest {};

TEST_P(StoreTemplate, AServerStartOverTheMigratedCopyLeavesWhatItLeavesOverAnEmptyStore) {
    // Initial accounts and an older settings file, so that what init_db writes
    // at each run shows in both.
    test::ScopedEnv admin(ADMIN_EMAIL_ENV, "admin@example.com"), password(ADMIN_PASSWORD_ENV, "admin-pw");
    InitDbOptions options;
    options.paths = make_runtime_paths(dir_ / "program", dir_ / "local");
    test::write_file(options.paths->server_settings_path, R"({"data_mode":"online"})");

    init_db(db_path_, options);
    auto from_empty = template_snapshot(db_path_);
    const std::string first_id = read_store_id(db_path_);

    const fs::path copy_path = dir_ / "copy" / "moravel.sqlite3";
    std::unique_ptr<test::PostgresDatabase> copy_db;
    std::unique_ptr<test::ScopedEnv> copy_url;
    if (postgres()) {
        const std::string server = std::getenv("MORAVEL_TEST_PG_URL");
        copy_db = std::make_unique<test::PostgresDatabase>(server, test::migrated_postgres_template(server));
        copy_url = std::make_unique<test::ScopedEnv>("ORLAN_ERP_DATABASE_URL", copy_db->url().c_str());
    } else {
        fs::create_directories(copy_path.parent_path());
        fs::copy_file(test::migrated_sqlite_template(), copy_path);
    }
    init_db(copy_path, options);
    auto from_copy = template_snapshot(copy_path);

    for (const auto& [table, rows] : from_empty) EXPECT_EQ(from_copy[table], rows) << table;
    EXPECT_GT(from_empty["users"].size(), 1u);
    EXPECT_NE(read_store_id(copy_path), first_id);
}

MORAVEL_STORE_TEST_SUITE(StoreTemplate);

}  // namespace
