/*
 * Runs init_db on fresh, damaged, incomplete and older stores and checks what each start writes,
 * fills in or leaves alone. The InitDb cases share a fixture that sets the account variables and
 * runtime paths; a case writes any settings files it needs, calls init() and reads the store back
 * through the store's functions or plain SQL. Cases about later starts change rows, files or the
 * schema between calls of init(), since stored state must win over files and variables. Where the
 * databases differ, postgres() picks the catalog query or skips the case. The last test stands
 * outside the fixture and builds an old SQLite layout by hand.
 */
#include "core/permissions.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/migrations.h"
#include "store/permissions_store.h"
#include "store/schema.h"
#include "support/held_lock.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <future>

#include <map>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;

namespace {

// Every row of every table, as text, to compare two states of a store.
std::map<std::string, std::vector<std::string>> snapshot(const fs::path& db_path) {
    // Keyed by table name, so two snapshots compare with a plain ==. The tables come from the
    // schema's list, so take a snapshot only after a start has made them.
    std::map<std::string, std::vector<std::string>> tables;
    with_transaction(db_path, Access::Read, [&](Connection& conn) {
        for (const auto& table : schema_tables()) {
            // The lookup alone creates the entry, so an empty table is present with no rows and is
            // not mistaken for one that was left out.
            auto& rows = tables[table.name];
            for (const auto& row : conn.execute("SELECT * FROM " + table.name).fetchall())
                rows.push_back(dump_json(row.to_record()));
            // A SELECT without ORDER BY promises no order; sorting the row texts keeps a mere
            // change of order from looking like a change of content.
            std::sort(rows.begin(), rows.end());
        }
    });
    return tables;
}

// Reads the first column of the first row. The row is dereferenced unchecked, so the statement
// must always return one, as a plain COUNT(*) does even over an empty table. A value that is no
// number gives -1, which matches none of the expected counts.
std::int64_t count_rows(const fs::path& db_path, const std::string& sql, const Params& params = {}) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        return static_cast<std::int64_t>(json_number((*conn.execute(sql, params).fetchone())[0]).value_or(-1));
    });
}

}  // namespace

// Puts every case at the moment before the first start: accounts and paths are configured, but
// init() has not run. A case can therefore still write files or make tables that the first start
// will find.
class InitDb : public test::StoreTest {
protected:
    void SetUp() override {
        test::StoreTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before going on with a store that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        set_env(ADMIN_EMAIL_ENV, " Admin@Example.com ");
        set_env(ADMIN_PASSWORD_ENV, "admin-pw");
        set_env(MODERATOR_EMAIL_ENV, "mod@example.com");
        // An address without a password makes no account. The fresh store therefore has two users,
        // and the test of repeated starts sets this password later to get a third.
        set_env(MODERATOR_PASSWORD_ENV, nullptr);
        set_env(USER_EMAIL_ENV, "user@example.com");
        set_env(USER_PASSWORD_ENV, "user-pw");
        paths_ = make_runtime_paths(dir_ / "program", dir_ / "local");
        options_.paths = paths_;
    }

    // env_ owns each ScopedEnv so that the value outlasts this call. A second call for the same
    // name, as for the moderator's password, puts a new value in force for the next init().
    void set_env(const char* name, const char* value) { env_.push_back(std::make_unique<test::ScopedEnv>(name, value)); }
    // Files and variables are read at the time of the call, so whatever a case changed just before
    // it counts for this start.
    void init() { init_db(db_path_, options_); }

    RuntimePaths paths_;
    InitDbOptions options_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_P(InitDb, AFreshStoreGetsEveryTableTheRoleRowsTheConfiguredAccountsAndOlderSettings) {
    test::write_file(paths_.server_settings_path, R"({"data_mode": "online", "name": "Xưởng"})");
    // A file holding JSON null is valid but carries no templates. The start must store nothing for
    // it, which the "unset" fallback below shows.
    test::write_file(paths_.report_config_path, "null");
    init();
    with_transaction(db_path_, Access::Read, [&](Connection& conn) {
        for (const auto& table : schema_tables()) EXPECT_TRUE(conn.table_exists(table.name)) << table.name;
        EXPECT_EQ(get_app_setting(conn, "server_settings"), Json::parse(R"({"data_mode": "online", "name": "Xưởng"})"));
        auto row = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {"server_settings"}).fetchone();
        EXPECT_NE(row->text("value_json").find("Xưởng"), std::string::npos);
        EXPECT_EQ(get_app_setting(conn, "report_templates", "unset"), "unset");
    });
    // The totals are fixed numbers, so an index added to or removed from the schema must change
    // them too. The loop below names the index that is missing, which a total can't do.
    std::string index_sql = postgres()
        ? "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'public' AND indexname LIKE 'idx_%'"
        : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'";
    // PostgreSQL adds the audit rows' keyword index (trigrams) to the schema's.
    EXPECT_EQ(count_rows(db_path_, index_sql), postgres() ? 41 : 40);
    // Every index the schema declares, but the material documents' (made with
    // their tables on first use): one declared and never made leaves its
    // readers scanning the whole table.
    for (const auto& statement : schema_indexes()) {
        // Cuts the index name out of the statement. In "CREATE INDEX IF NOT EXISTS idx_a ON t" the
        // name starts 14 characters after the marker's start and ends at the next space, giving
        // "idx_a". Every declared statement must hold the marker, since the result of find is not
        // checked.
        const std::string marker = "IF NOT EXISTS ";
        const std::size_t start = statement.find(marker) + marker.size();
        const std::string name = statement.substr(start, statement.find(' ', start) - start);
        // rfind with position 0 can match only at the very start, so this is a prefix test and
        // does not skip a name that holds the text further on.
        if (name.rfind("idx_material_", 0) == 0) continue;
        EXPECT_EQ(count_rows(db_path_,
                             postgres() ? "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'public' AND indexname = ?"
                                        : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?",
                             {name}),
                  1)
            << name;
    }

    // No permission file was written, so what loads must equal the built-in settings: one row for
    // each of admin, moderate and user, and no overrides.
    EXPECT_EQ(load_permission_settings_from_db(db_path_), normalize_permission_settings());
    EXPECT_EQ(count_rows(db_path_, "SELECT COUNT(*) FROM permission_role_defaults"), 3);
    EXPECT_EQ(count_rows(db_path_, "SELECT COUNT(*) FROM permission_user_overrides"), 0);

    auto users = list_users(db_path_);
    ASSERT_EQ(users.size(), 2u);  // the moderator has no configured password
    EXPECT_EQ(users[0]["email"], "admin@example.com");
    EXPECT_EQ(users[0]["role"], "admin");
    EXPECT_EQ(users[0]["display_name"], "System Admin");
    EXPECT_EQ(users[1]["email"], "user@example.com");
    EXPECT_EQ(users[1]["display_name"], "Standard User");
    // The configured user counts as approved by the admin's address from the first start, so it
    // can sign in below without anyone approving it.
    EXPECT_EQ(users[1]["approved_by"], "admin@example.com");
    EXPECT_EQ(users[1]["is_active"], 1);
    EXPECT_FALSE(users[1]["approved_at"].get<std::string>().empty());
    EXPECT_TRUE(authenticate_user(db_path_, "admin@example.com", "admin-pw"));
    EXPECT_TRUE(authenticate_user(db_path_, "user@example.com", "user-pw"));
    // The configured password lives only as its hash.
    EXPECT_EQ(count_rows(db_path_, "SELECT COUNT(*) FROM users WHERE password_hash LIKE ?", {"%admin-pw%"}), 0);
}

// Stored values win over configuration: the password, the setting and the file all change after
// the first start, and the later starts may add only the missing moderator account.
TEST_P(InitDb, RunningAgainChangesNothingAndKeepsChangedPasswords) {
    test::write_file(paths_.permissions_settings_path,
                     R"({"role_defaults": {}, "user_overrides": {" Ann@X.com ": {"role_hint": "Moderate"}}})");
    init();
    update_user_password(db_path_, "admin@example.com", "changed-pw");
    set_app_setting(db_path_, "server_settings", Json{{"data_mode", "local"}});
    // Taken after the password and the setting were changed, so the comparison protects those
    // edits and not the state the first start left.
    auto before = snapshot(db_path_);
    test::write_file(paths_.server_settings_path, R"({"data_mode": "online"})");
    set_env(MODERATOR_PASSWORD_ENV, "mod-pw");  // a newly configured account is still added...
    init();
    init();
    auto after = snapshot(db_path_);
    EXPECT_EQ(after["users"].size(), before["users"].size() + 1);
    // The added moderator row would make the whole maps differ, so users is checked by its row
    // count and then emptied on both sides. The sign-in checks below cover the admin's row.
    after["users"] = before["users"] = {};
    EXPECT_EQ(after, before);  // ...and nothing else moves
    EXPECT_TRUE(authenticate_user(db_path_, "admin@example.com", "changed-pw"));
    EXPECT_FALSE(authenticate_user(db_path_, "admin@example.com", "admin-pw"));
    // The settings file says "online" by now; "local" shows that a stored setting is not replaced
    // from the file.
    EXPECT_EQ(get_app_setting(db_path_, "server_settings"), Json({{"data_mode", "local"}}));
}

TEST_P(InitDb, OlderPermissionFileIsTakenOverOnlyIntoEmptyTables) {
    // The older shape has the roles at the top level, without the role_defaults and user_overrides
    // keys. The start has to load them as role defaults, with an empty list of overrides.
    test::write_file(paths_.permissions_settings_path,
                     R"({"user": {"modules": {"setting": true}}, "moderate": {"actions": {"action.qa.delete": false}}})");
    init();
    Json settings = load_permission_settings_from_db(db_path_);
    EXPECT_TRUE(settings["role_defaults"]["user"]["modules"]["setting"].get<bool>());
    EXPECT_FALSE(settings["role_defaults"]["moderate"]["actions"]["action.qa.delete"].get<bool>());
    EXPECT_TRUE(settings["user_overrides"].empty());

    // Deleted rows do not come back from the file at the next run; the missing
    // role gets its built-in defaults.
    with_transaction(db_path_, [](Connection& conn) { conn.execute("DELETE FROM permission_role_defaults"); });
    init();
    EXPECT_EQ(load_permission_settings_from_db(db_path_), normalize_permission_settings());
}

// The store is only partly made here: an admin row that can't be parsed and one override, but no
// user or moderate row. Stored permission rows, even incomplete ones, must keep the file from
// being taken over.
TEST_P(InitDb, StoredOverridesWithoutTheUserRoleRowGetThatRowAndKeepTheOverrides) {
    test::write_file(paths_.permissions_settings_path, R"({"user": {"modules": {"setting": true}}})");
    with_transaction(db_path_, [](Connection& conn) {
        // Just these three tables exist before the start, so init() has to make the rest of the
        // schema around rows that are already there.
        create_table(conn, "app_settings");
        create_table(conn, "permission_role_defaults");
        create_table(conn, "permission_user_overrides");
        // "{broken" is not valid JSON. Loading must fall back to the built-in admin block, while
        // the row keeps its text, as the last check of this test reads it.
        conn.execute("INSERT INTO permission_role_defaults (role, modules_json, actions_json) VALUES (?, ?, ?)",
                     {"admin", "{broken", "{}"});
        conn.execute("INSERT INTO permission_user_overrides (email, role_hint, modules_json, actions_json) "
                     "VALUES (?, ?, ?, ?)",
                     {"ann@x.com", "moderate", R"({"qa": false})", "{}"});
    });
    init();
    Json settings = load_permission_settings_from_db(db_path_);
    EXPECT_FALSE(settings["role_defaults"]["user"]["modules"]["setting"].get<bool>());  // the file was ignored
    EXPECT_FALSE(settings["user_overrides"]["ann@x.com"]["modules"]["qa"].get<bool>());
    EXPECT_EQ(settings["role_defaults"]["admin"], default_role_block("admin"));
    // The one stored row plus the two the start adds, user and moderate, make three; a second
    // admin row would give four.
    EXPECT_EQ(count_rows(db_path_, "SELECT COUNT(*) FROM permission_role_defaults"), 3);
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        // The existing row stays as it was.
        EXPECT_EQ(conn.execute("SELECT modules_json FROM permission_role_defaults WHERE role = ?", {"admin"})
                      .fetchone()->text("modules_json"),
                  "{broken");
    });
}

TEST_P(InitDb, ABrokenReportTemplateFileIsTakenOverOnceItIsValid) {
    test::write_file(paths_.report_config_path, "{not json");
    init();
    // The unreadable file neither stops the start nor leaves a value behind. Had the start stored
    // an empty value, the valid file below would find the setting taken.
    EXPECT_EQ(get_app_setting(db_path_, "report_templates", "unset"), "unset");
    test::write_file(paths_.report_config_path, R"({"templates": ["A"]})");
    init();
    EXPECT_EQ(get_app_setting(db_path_, "report_templates"), Json::parse(R"({"templates": ["A"]})"));
    // A further change of the file comes too late: once "A" is stored, the setting belongs to the
    // store and "B" is ignored.
    test::write_file(paths_.report_config_path, R"({"templates": ["B"]})");
    init();
    EXPECT_EQ(get_app_setting(db_path_, "report_templates"), Json::parse(R"({"templates": ["A"]})"));
}

TEST_P(InitDb, ColumnHelpersReadLowerCaseNamesAndAddOnlyMissingColumns) {
    init();
    with_transaction(db_path_, [](Connection& conn) {
        // The name is given with blanks and capitals, and the column names come back in lower
        // case, so callers can test for a column without minding how it was written.
        auto columns = get_table_columns(conn, " USERS ");
        EXPECT_TRUE(columns.count("approval_status"));
        EXPECT_TRUE(columns.count("must_change_password"));
        EXPECT_EQ(columns.size(), 12u);
        // An empty table name yields an empty set, not an error.
        EXPECT_TRUE(get_table_columns(conn, "").empty());
        // This names a column that exists, apart from blanks and capitals. The count stays at 12;
        // a helper that compared the raw text would try to add it a second time.
        ensure_table_column(conn, "users", " Approval_Status ", "TEXT");
        EXPECT_EQ(get_table_columns(conn, "users").size(), 12u);
        // Table and column names can't be bound as parameters and end up in the statement's text,
        // so anything that is more than a single name must be refused with an error.
        EXPECT_THROW(ensure_table_column(conn, "users; DROP TABLE users", "x", "TEXT"), DatabaseError);
        EXPECT_THROW(ensure_table_column(conn, "users", "x TEXT, y", "TEXT"), DatabaseError);
    });
}

TEST_P(InitDb, RealNumberColumnsOfAnOlderPostgresStoreAreWidened) {
    if (!postgres()) GTEST_SKIP() << "SQLite's real numbers are 8-byte floats already";
    init();
    with_transaction(db_path_, [](Connection& conn) {
        // REAL is a 4-byte float in PostgreSQL, so this puts back the narrower column of an older
        // store for the next start to find.
        conn.execute("ALTER TABLE costing_ws_rows ALTER COLUMN est_cbm TYPE REAL");
    });
    init();
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        auto row = conn.execute("SELECT data_type FROM information_schema.columns WHERE table_schema = current_schema() "
                                "AND table_name = 'costing_ws_rows' AND column_name = 'est_cbm'")
                       .fetchone();
        // The row is dereferenced next, so a missing column has to end the lambda here. An ASSERT
        // leaves only the lambda, not the test around it.
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(json_text((*row)[0]), "double precision");
        // Looks beyond the one narrowed column: no column of the current schema may still be of
        // the 4-byte type.
        EXPECT_FALSE(conn.execute("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
                                  "AND data_type = 'real'")
                         .fetchone()
                         .has_value());
    });
}

TEST_P(InitDb, StepsOverStoredRowsRunOnceAndAreRecordedByVersion) {
    init();
    // Every step the options are ready for (the HR settings step waits for the
    // HR rules: HrRows.TheOlderSettingsStepWaitsForAStartThatHasTheRules).
    std::set<std::string> every;
    // A step without a ready function is always due. One whose ready function says no is neither
    // run nor recorded, so that it can still run at a later start.
    for (const auto& step : store_migrations())
        if (!step.ready || step.ready(options_)) every.insert(std::string(step.version));
    // Exactly one step is held back with these options. A new step with a condition they don't
    // meet changes this count, and the one at the end of the next test.
    EXPECT_EQ(every.size(), store_migrations().size() - 1);
    auto applied = [&] {
        return with_transaction(db_path_, Access::Read, [](Connection& conn) { return applied_store_migrations(conn); });
    };
    EXPECT_EQ(applied(), every);
    auto recorded = [&] {
        return with_transaction(db_path_, Access::Read, [](Connection& conn) {
            std::vector<std::string> rows;
            // The time is part of the compared text, so a step recorded anew at a later time shows
            // up even though the set of versions is the same.
            for (const auto& row : conn.execute("SELECT version, applied_at FROM schema_migrations ORDER BY version").fetchall())
                rows.push_back(row.text("version") + " " + row.text("applied_at"));
            return rows;
        });
    };
    auto first = recorded();
    EXPECT_EQ(first.size(), every.size());
    // Values only an older program left blank: the steps that fill them ran
    // on this store already, so a later start leaves them (and the store) be.
    with_transaction(db_path_, [](Connection& conn) {
        // The JSON names D1 while its column is blank, and duplicate_signature is left null, so a
        // filling step that ran again would have something to write.
        conn.execute("INSERT INTO purchase_orders (po_number, simple_domestic_pt, source_pdf, raw_json, status) "
                     "VALUES ('P1', '', 'a.pdf', ?, '')",
                     {R"({"po_number": "P1", "simple_domestic_pt": "D1", "items": []})"});
    });
    init();
    init();
    auto row = with_transaction(db_path_, Access::Read, [](Connection& conn) {
        return *conn.execute("SELECT status, simple_domestic_pt, duplicate_signature FROM purchase_orders").fetchone();
    });
    EXPECT_EQ(row.text("status"), "");
    EXPECT_EQ(row.text("simple_domestic_pt"), "");
    EXPECT_TRUE(row["duplicate_signature"].is_null());
    EXPECT_EQ(recorded(), first);
}

TEST_P(InitDb, ANewStepIsOneEntryOfTheListAndAFailedStepRecordsNothing) {
    init();
    std::vector<std::string> ran;
    // A copy of the list: the steps added below exist for this test only, while store_migrations()
    // stays as it is for the count at the end.
    std::vector<StoreMigration> steps = store_migrations();
    steps.push_back({"9001_test_step", [&](Connection&, const InitDbOptions&) { ran.push_back("9001"); }});
    // Captures steps by reference, so the entries added and replaced later are seen by the same
    // lambda. Each call runs in one transaction, which an exception leaves without a commit.
    auto run = [&] { with_transaction(db_path_, [&](Connection& conn) { run_store_migrations(conn, options_, steps); }); };
    run();
    // The second run finds 9001 recorded and passes over it, so ran holds it once.
    run();
    EXPECT_EQ(ran, std::vector<std::string>{"9001"});
    // Writes first and throws afterwards, so that there is a change to roll back. Neither the new
    // display name nor the step's version may remain.
    steps.push_back({"9002_failing_step", [&](Connection& conn, const InitDbOptions&) {
                         conn.execute("UPDATE users SET display_name = 'changed'");
                         throw AppError("step failed");
                     }});
    EXPECT_THROW(run(), AppError);
    EXPECT_EQ(count_rows(db_path_, "SELECT COUNT(*) FROM users WHERE display_name = 'changed'"), 0);
    EXPECT_EQ(count_rows(db_path_, "SELECT COUNT(*) FROM schema_migrations WHERE version = '9002_failing_step'"), 0);
    // The version stays the same and only its work is replaced. As the failure recorded nothing,
    // the next run takes 9002 up again, while 9001 is not repeated.
    steps.back().run = [&](Connection&, const InitDbOptions&) { ran.push_back("9002"); };
    run();
    EXPECT_EQ(ran, (std::vector<std::string>{"9001", "9002"}));
    // The 2 stands for 9001 and 9002. With a list of 10 steps the table would hold 10 - 1 + 2 = 11
    // rows.
    EXPECT_EQ(count_rows(db_path_, "SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(store_migrations().size() - 1 + 2));  // all but the HR settings step
}

// What a later start puts back when it is gone: each case removes one piece of
// the schema from a store made before.
TEST_P(InitDb, ALaterStartPutsBackAMissingTableIndexOrColumn) {
    struct Case {
        const char* remove;
        const char* check;  // a statement that fails while the piece is missing
    };
    // The cases run in this order on one store, and each must be repaired before the next begins:
    // the last one drops a column of the table that the case before it removed and the start made
    // again.
    const Case cases[] = {
        {"DROP TABLE qa_defect_codes", "SELECT COUNT(*) FROM qa_defect_codes"},
        {"DROP INDEX idx_bom_items_supplier",
         "SELECT COUNT(*) FROM bom_items INDEXED BY idx_bom_items_supplier"},
        {"ALTER TABLE costing_ws_rows DROP COLUMN hanger_type", "SELECT COUNT(hanger_type) FROM costing_ws_rows"},
        {"ALTER TABLE bom_items DROP COLUMN mcq_unit", "SELECT COUNT(mcq_unit) FROM bom_items"},
        {"ALTER TABLE purchase_orders DROP COLUMN is_active", "SELECT COUNT(is_active) FROM purchase_orders"},
        {"DROP TABLE tech_pack_import_jobs", "SELECT COUNT(*) FROM tech_pack_import_jobs"},
        {"ALTER TABLE tech_pack_import_jobs DROP COLUMN outcome", "SELECT COUNT(outcome) FROM tech_pack_import_jobs"},
    };
    init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remove);
        std::string check = c.check;
        // INDEXED BY is SQLite's own syntax, where naming a missing index is an error. PostgreSQL
        // asks its catalog instead; HAVING drops the result row when the count is not 1, so a
        // missing index shows as no row.
        if (postgres() && check.find("INDEXED BY") != std::string::npos)
            check = "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'idx_bom_items_supplier' HAVING COUNT(*) = 1";
        with_transaction(db_path_, [&](Connection& conn) { conn.execute(c.remove); });
        // Proves that the removal took effect, or the check after the start would mean nothing.
        // Any exception will do, because a missing table or column fails in the database while a
        // missing PostgreSQL index ends in the AppError.
        EXPECT_ANY_THROW(with_transaction(db_path_, Access::Read, [&](Connection& conn) {
            if (!conn.execute(check).fetchone()) throw AppError("missing");
        }));
        init();
        EXPECT_NO_THROW(with_transaction(db_path_, Access::Read, [&](Connection& conn) {
            if (!conn.execute(check).fetchone()) throw AppError("missing");
        }));
    }
}

// A start over a store that has its whole schema reads the catalog and sends
// no statement to the tables themselves: a transaction that holds them
// locked (a long rebuild, a backup's lock) does not hold the start up.
TEST_P(InitDb, AStartOverACompleteStoreWaitsForNoLockOnItsTables) {
    if (!postgres()) GTEST_SKIP() << "SQLite has one writer per file";
    // The schema has to be complete before the lock is taken; a start with something left to add
    // would have to alter the tables and wait.
    init();
    // ACCESS EXCLUSIVE conflicts with every other table lock, even that of a plain SELECT, so the
    // start can finish beside it only if it doesn't touch these four tables at all.
    EXPECT_TRUE(test::finishes_beside_held_lock(
        "LOCK TABLE bom_headers, bom_items, costing_ws_rows, purchase_orders IN ACCESS EXCLUSIVE MODE",
        [&] { init(); }))
        << "the start waited for the locked tables";
}

// TEST_P cases run only when their suite is instantiated. The plain TEST below takes no parameter
// and sets up its own store.
MORAVEL_STORE_TEST_SUITE(InitDb);

// The layout of stores made before approvals, record time stamps and
// workflow columns existed.
TEST(InitDbOlderStore, MigratesAnOlderSqliteStoreWithoutLosingRows) {
    test::TempDir dir;
    // With both variables unset the store is the SQLite file given by the path, whatever database
    // the surrounding environment names.
    test::ScopedEnv a("ORLAN_ERP_DATABASE_URL", nullptr), b("DATABASE_URL", nullptr);
    // The configured password differs from the stored one, so the sign-in check with "old-pw" at
    // the end can tell a kept account from an overwritten one.
    test::ScopedEnv c(ADMIN_EMAIL_ENV, "old-admin@example.com"), d(ADMIN_PASSWORD_ENV, "new-pw");
    // Without these addresses the start adds no accounts, and the two old users stay the only
    // rows.
    test::ScopedEnv e(USER_EMAIL_ENV, nullptr), f(MODERATOR_EMAIL_ENV, nullptr);
    fs::path db = dir / "data" / "moravel.sqlite3";
    std::string old_hash = hash_password("old-pw");
    with_transaction(db, [&](Connection& conn) {
        conn.execute("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL UNIQUE, "
                     "password_hash TEXT NOT NULL, display_name TEXT, role TEXT NOT NULL DEFAULT 'user', "
                     "is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                     "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)");
        conn.execute("INSERT INTO users (email, password_hash, role) VALUES (?, ?, 'admin'), (?, ?, 'user')",
                     {"old-admin@example.com", old_hash, "old-user@example.com", old_hash});
        conn.execute("CREATE TABLE purchase_orders (id INTEGER PRIMARY KEY AUTOINCREMENT, po_number TEXT NOT NULL, "
                     "simple_domestic_pt TEXT, source_pdf TEXT, raw_json TEXT NOT NULL, created_at TEXT)");
        // Two cases for filling updated_at: P1 has a creation time to copy, P2 has none and must
        // get the current time.
        conn.execute("INSERT INTO purchase_orders (po_number, simple_domestic_pt, source_pdf, raw_json, created_at) "
                     "VALUES ('P1', 'S', 'a.pdf', '{}', '2020-01-02 03:04:05'), ('P2', 'S', 'b.pdf', '{}', NULL)");
        conn.execute("CREATE TABLE costing_ws_imports (id INTEGER PRIMARY KEY AUTOINCREMENT, collection TEXT, "
                     "season TEXT, source_workbook TEXT NOT NULL, source_sheet TEXT, raw_json TEXT NOT NULL, "
                     "created_at TEXT DEFAULT CURRENT_TIMESTAMP)");
        conn.execute("INSERT INTO costing_ws_imports (source_workbook, raw_json) VALUES ('w.xlsx', '{}')");
        conn.execute("CREATE TABLE costing_ws_rows (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "costing_ws_import_id INTEGER NOT NULL REFERENCES costing_ws_imports(id) ON DELETE CASCADE, "
                     "style_code TEXT, total_units INTEGER, created_at TEXT DEFAULT CURRENT_TIMESTAMP)");
        // Import id 1 is the row just inserted, the first of a new AUTOINCREMENT table.
        conn.execute("INSERT INTO costing_ws_rows (costing_ws_import_id, style_code, total_units) VALUES (1, 'ST1', 12)");
        conn.execute("CREATE TABLE tech_pack_records (style_code TEXT PRIMARY KEY, record_json TEXT NOT NULL, "
                     "updated_at TEXT)");
        // Here the known time is updated_at and the missing column is created_at. ST2 holds an
        // empty text, not NULL, and must be treated as having no time.
        conn.execute("INSERT INTO tech_pack_records VALUES ('ST1', '{}', '2021-05-06 07:08:09'), ('ST2', '{}', '')");
        conn.execute("CREATE TABLE app_settings (setting_key TEXT PRIMARY KEY, value_json TEXT NOT NULL, updated_at TEXT)");
        // Sample records once lived as a list inside a setting; the start has to turn this one
        // into a row of sample_records.
        conn.execute("INSERT INTO app_settings (setting_key, value_json) VALUES ('sample_tracking_records', ?)",
                     {R"([{"record_id": "R1", "style": "ab-1"}])"});
    });
    InitDbOptions options;
    options.paths = make_runtime_paths(dir / "program", dir / "local");
    init_db(db, options);

    with_transaction(db, Access::Read, [](Connection& conn) {
        for (const auto& table : schema_tables()) EXPECT_TRUE(conn.table_exists(table.name)) << table.name;
        auto users = conn.execute("SELECT email, approval_status, is_active FROM users ORDER BY id").fetchall();
        ASSERT_EQ(users.size(), 2u);
        // Accounts from before approvals existed must come out approved, or their owners could no
        // longer sign in.
        for (const auto& row : users) EXPECT_EQ(row.text("approval_status"), "approved");
        auto orders = conn.execute("SELECT po_number, created_at, updated_at, status, is_active FROM purchase_orders "
                                   "ORDER BY id").fetchall();
        ASSERT_EQ(orders.size(), 2u);
        EXPECT_EQ(orders[0].text("updated_at"), "2020-01-02 03:04:05");
        EXPECT_EQ(orders[1].text("updated_at").size(), 19u);  // the current time stamp
        EXPECT_EQ(orders[0].text("status"), "draft");
        EXPECT_EQ(orders[0]["is_active"], 1);
        // The query names columns that the old table lacked, so it fails outright if one was not
        // added; the old unit count of 12 must come through unchanged.
        auto ws = conn.execute("SELECT style_code, total_units, status, is_active, po_number, item_retail, updated_at "
                               "FROM costing_ws_rows").fetchall();
        ASSERT_EQ(ws.size(), 1u);
        EXPECT_EQ(ws[0]["total_units"], 12);
        EXPECT_EQ(ws[0].text("status"), "draft");
        EXPECT_FALSE(ws[0].text("updated_at").empty());
        auto packs = conn.execute("SELECT style_code, created_at FROM tech_pack_records ORDER BY style_code").fetchall();
        ASSERT_EQ(packs.size(), 2u);
        EXPECT_EQ(packs[0].text("created_at"), "2021-05-06 07:08:09");
        EXPECT_EQ(packs[1].text("created_at").size(), 19u);
        // The old table had 5 columns, so the start added 14. A new column in the schema changes
        // this number.
        EXPECT_EQ(conn.table_columns("costing_ws_rows").size(), 19u);
        EXPECT_EQ(conn.execute("SELECT record_id FROM sample_records").fetchall().size(), 1u);
    });
    // The existing account of the configured e-mail is left as it was.
    EXPECT_TRUE(authenticate_user(db, "old-admin@example.com", "old-pw"));
    EXPECT_TRUE(authenticate_user(db, "old-user@example.com", "old-pw"));
    // Unlike the comparison in the repeated-start test, this one includes users. It also shows
    // that the times filled in by the first start are not stamped again by the second.
    auto before = snapshot(db);
    init_db(db, options);
    EXPECT_EQ(snapshot(db), before);
}
