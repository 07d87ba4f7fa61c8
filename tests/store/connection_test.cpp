/*
 * Checks how SQL in SQLite's form is rewritten for PostgreSQL, how the environment picks the
 * database, and how a connection behaves on the database under test. The StatementTranslation
 * cases compare texts and open no database. The Store cases work on db_path_ through
 * with_transaction, after SetUp has created the schema, and several write in one transaction and
 * read in a later one so that only committed data counts. Where the databases differ, a case asks
 * postgres().
 */
#include "core/json_truth.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/sql_text.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;

// The question mark inside the quoted literal is text, not a parameter, so it stays and is not
// counted: x gets $1 and y gets $2.
TEST(StatementTranslation, ParametersAndIfnull) {
    EXPECT_EQ(translate_statement("SELECT IFNULL(a, '?') FROM t WHERE x = ? AND y = ?", false),
              "SELECT COALESCE(a, '?') FROM t WHERE x = $1 AND y = $2");
}

// With true, RETURNING id is added to the inserts into users and Purchase_Orders, whatever the
// case and spacing, but not to app_settings, to an insert that already has it, or to an UPDATE.
// The trailing semicolon and blanks are cut, so that the clause can follow the statement.
TEST(StatementTranslation, ReturningIdRules) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"INSERT INTO users (email) VALUES (?)", "INSERT INTO users (email) VALUES ($1) RETURNING id"},
        {"  insert   into Purchase_Orders (po_number) VALUES (?) ;  ",
         "  insert   into Purchase_Orders (po_number) VALUES ($1) RETURNING id"},
        {"INSERT INTO app_settings (setting_key) VALUES (?)", "INSERT INTO app_settings (setting_key) VALUES ($1)"},
        {"INSERT INTO users (email) VALUES (?) RETURNING id", "INSERT INTO users (email) VALUES ($1) RETURNING id"},
        {"UPDATE users SET email = ?", "UPDATE users SET email = $1"},
    };
    for (const auto& c : cases) EXPECT_EQ(translate_statement(c.sql, true), c.expected) << c.sql;
}

TEST(StatementTranslation, AKeptTranslationAnswersOnlyForItsOwnForm) {
    const char* sql = "INSERT INTO users (email) VALUES (?)";
    // Both forms of one text are asked for in turn, so a kept result that ignored the flag would
    // fail on the first round's second call.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(translate_statement(sql, false), "INSERT INTO users (email) VALUES ($1)");
        EXPECT_EQ(translate_statement(sql, true), "INSERT INTO users (email) VALUES ($1) RETURNING id");
    }
    // Past the kept number, texts are still translated each as their own.
    for (int n = 0; n < 3000; ++n) {
        const std::string text = "SELECT " + std::to_string(n) + " WHERE a = ? AND b = ?";
        ASSERT_EQ(translate_statement(text, n % 2 == 0), "SELECT " + std::to_string(n) + " WHERE a = $1 AND b = $2");
    }
}

// Question marks are not numbered yet: two columns and 3 rows give six of them. What follows the
// tuple, such as ON CONFLICT, appears once after the last copy.
TEST(StatementTranslation, ARowsStatementRepeatsTheWholeValueTuple) {
    struct Case {
        const char* one;
        std::size_t rows;
        const char* expected;
    } cases[] = {
        {"INSERT INTO t (a, b) VALUES (?, ?)", 1, "INSERT INTO t (a, b) VALUES (?, ?)"},
        {"INSERT INTO t (a, b) VALUES (?, ?) ON CONFLICT(a) DO UPDATE SET b = excluded.b", 3,
         "INSERT INTO t (a, b) VALUES (?, ?), (?, ?), (?, ?) ON CONFLICT(a) DO UPDATE SET b = excluded.b"},
        // A tuple holding calls ends at the parenthesis that closes it.
        {"INSERT INTO t (a, c, u) VALUES (?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP) ON CONFLICT(a) DO NOTHING", 2,
         "INSERT INTO t (a, c, u) VALUES (?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP), "
         "(?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP) ON CONFLICT(a) DO NOTHING"},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_statement(c.one, c.rows), c.expected) << c.one;
}

// The column name matters as well as the type: created_at and expires_at turn from TEXT to
// TIMESTAMPTZ, while ended_at stays TEXT, so the ending _at alone does not decide.
TEST(StatementTranslation, SchemaTypes) {
    EXPECT_EQ(translate_schema_statement("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT "
                                         "DEFAULT CURRENT_TIMESTAMP, expires_at TEXT NOT NULL, ended_at TEXT)"),
              "CREATE TABLE t (id BIGSERIAL PRIMARY KEY, created_at TIMESTAMPTZ DEFAULT CURRENT_TIMESTAMP, "
              "expires_at TIMESTAMPTZ NOT NULL, ended_at TEXT)");
}

TEST(StatementTranslation, MegabyteStatementsEndInBoundedTime) {
    // 1u << 20 is 1,048,576, so the columns pass a megabyte. No clock is read: work growing with
    // the square of the length would show as a test that hardly ends.
    std::string columns;
    while (columns.size() < (1u << 20)) columns += "x REAL, REALLY TEXT, used_at TEXT, ";
    const std::string out = translate_schema_statement("CREATE TABLE t (" + columns + "id INTEGER)");
    // REAL is replaced only as a whole word; the column name REALLY begins with the same letters
    // and must survive.
    EXPECT_EQ(out.find(" REAL,"), std::string::npos);
    EXPECT_NE(out.find("x DOUBLE PRECISION, REALLY TEXT, used_at TIMESTAMPTZ, "), std::string::npos);
    const std::string insert = "INSERT INTO " + std::string(1 << 20, 'a') + " (x) VALUES (?)";
    EXPECT_EQ(translate_statement(insert, true), "INSERT INTO " + std::string(1 << 20, 'a') + " (x) VALUES ($1)");
}

// An offset of hours only gains its minutes, +00 becoming +00:00. An offset that has minutes, a
// fraction of a second and a text without an offset come through unchanged.
TEST(StatementTranslation, PostgresTimestampsGetFullOffsets) {
    EXPECT_EQ(normalize_postgres_timestamp("2026-01-02 03:04:05+00"), "2026-01-02 03:04:05+00:00");
    EXPECT_EQ(normalize_postgres_timestamp("2026-01-02 03:04:05.25-05:30"), "2026-01-02 03:04:05.25-05:30");
    EXPECT_EQ(normalize_postgres_timestamp("2026-01-02 03:04:05"), "2026-01-02 03:04:05");
}

// A variable of blanks counts as unset, so the mode starts as sqlite. Each setenv must show in the
// next call, so no earlier choice may be kept. With both variables filled, the one set last here
// wins over DATABASE_URL.
TEST(DatabaseMode, EnvironmentChoosesTheDatabaseAtEveryCall) {
    test::ScopedEnv a("ORLAN_ERP_DATABASE_URL", "   ");
    test::ScopedEnv b("DATABASE_URL", nullptr);
    EXPECT_FALSE(using_postgres());
    EXPECT_EQ(get_database_mode(), "sqlite");
    setenv("DATABASE_URL", " postgresql://second ", 1);
    EXPECT_EQ(postgres_connection_text(), "postgresql://second");
    setenv("ORLAN_ERP_DATABASE_URL", "postgresql://first", 1);
    EXPECT_EQ(postgres_connection_text(), "postgresql://first");
    EXPECT_EQ(get_database_mode(), "postgresql");
}

TEST(SqliteConnect, CreatesTheFolderAndFileOnFirstUse) {
    test::TempDir tmp;
    test::ScopedEnv a("ORLAN_ERP_DATABASE_URL", nullptr);
    test::ScopedEnv b("DATABASE_URL", nullptr);
    fs::path db = tmp / "nested" / "data" / "moravel.sqlite3";
    EXPECT_FALSE(is_database_ready(db));
    // One transaction creates both folders and the file. The single table t, without the full
    // schema, is enough for is_database_ready to turn true.
    with_transaction(db, [](Connection& conn) { conn.execute("CREATE TABLE t (x TEXT)"); });
    EXPECT_TRUE(fs::exists(db));
    EXPECT_TRUE(is_database_ready(db));
}

// Runs each case on a database whose schema a transaction of its own has already created, so the
// case's transactions find the tables in place.
class Store : public test::StoreTest {
protected:
    void SetUp() override {
        test::StoreTest::SetUp();
        // GoogleTest's skip and fatal failure only return from the base SetUp, so control comes
        // back here. Without this line a skipped or failed setup would still go on to open the
        // database.
        if (IsSkipped() || HasFatalFailure()) return;
        with_transaction(db_path_, [](Connection& conn) { create_schema(conn); });
    }
};

TEST_P(Store, SchemaHasItsTablesAndIsReady) {
    EXPECT_TRUE(is_database_ready(db_path_));
    with_transaction(db_path_, [](Connection& conn) {
        for (const auto& table : schema_tables()) EXPECT_TRUE(conn.table_exists(table.name)) << table.name;
        // These counts are exact: adding a table, an index or a column to the schema means
        // changing the number here too.
        EXPECT_EQ(schema_tables().size(), 38u);  // six of them the material documents and their numbers, one the import queue
        EXPECT_EQ(schema_indexes().size(), 40u);  // five of them the stock, order-line and number reads, one the sample request numbers, two the import queue
        EXPECT_EQ(conn.table_columns("purchase_orders").size(), 46u);
        EXPECT_EQ(conn.table_columns("purchase_order_items").size(), 14u);
        EXPECT_EQ(conn.table_columns("costing_ws_rows").size(), 37u);
        EXPECT_EQ(conn.table_columns("bom_items").size(), 54u);
        create_schema(conn);  // idempotent
    });
}

TEST_P(Store, InsertReportsTheNewIdOnSerialTablesAndRowsAnswerByNameAndPosition) {
    with_transaction(db_path_, [&](Connection& conn) {
        Cursor first = conn.execute("INSERT INTO users (email, password_hash) VALUES (?, ?);  ", {"a@x.com", "h"});
        ASSERT_TRUE(first.lastrowid.has_value());
        Cursor second = conn.execute("INSERT INTO users (email, password_hash) VALUES (?, ?)", {"b@x.com", "h"});
        ASSERT_TRUE(second.lastrowid.has_value());
        EXPECT_GT(*second.lastrowid, *first.lastrowid);
        // On PostgreSQL the id comes from the added RETURNING id, and that row can still be
        // fetched although lastrowid has been filled. The app_settings insert gets no such clause,
        // so its lastrowid is empty.
        if (postgres()) {
            auto returned = second.fetchone();
            ASSERT_TRUE(returned);
            EXPECT_EQ((*returned)[0], *second.lastrowid);
            Cursor setting = conn.execute("INSERT INTO app_settings (setting_key, value_json) VALUES (?, ?)", {"k", "1"});
            EXPECT_FALSE(setting.lastrowid.has_value());
        }
        // Ordering by id puts the second insert at all[1], and email is the second column
        // selected, hence position 1. The inserts set neither is_active nor created_at, so the
        // values read here are column defaults.
        Cursor rows = conn.execute("SELECT id, email, is_active, created_at FROM users ORDER BY id");
        auto all = rows.fetchall();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1]["email"], "b@x.com");
        EXPECT_EQ(all[1][1], "b@x.com");
        EXPECT_EQ(all[1]["is_active"], 1);
        EXPECT_TRUE(all[1]["created_at"].is_string());
        EXPECT_EQ(all[0].to_record()["email"], "a@x.com");
    });
}

TEST_P(Store, CascadeDeletesChildren) {
    with_transaction(db_path_, [](Connection& conn) {
        auto po = conn.execute("INSERT INTO purchase_orders (po_number, raw_json) VALUES (?, ?)", {"P1", "{}"});
        conn.executemany("INSERT INTO purchase_order_items (purchase_order_id, sku) VALUES (?, ?)",
                         {{*po.lastrowid, "A"}, {*po.lastrowid, "B"}});
        conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?)", {"b1", "S1", "1"});
        conn.execute("INSERT INTO bom_items (item_id, bom_id, style_code, item_code, item_name, item_type) "
                     "VALUES (?, ?, ?, ?, ?, ?)",
                     {"i1", "b1", "S1", "F1", "Fabric", "fabric"});
    });
    // Only the parents are deleted by statement, so the children can go only through the foreign
    // keys. SQLite by default does not enforce those until a connection turns them on, so the
    // counts of 0 depend on that too.
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("DELETE FROM purchase_orders WHERE po_number = ?", {"P1"});
        conn.execute("DELETE FROM bom_headers WHERE bom_id = ?", {"b1"});
    });
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        EXPECT_EQ(conn.execute("SELECT COUNT(*) FROM purchase_order_items").fetchone()->operator[](0), 0);
        EXPECT_EQ(conn.execute("SELECT COUNT(*) FROM bom_items").fetchone()->operator[](0), 0);
    });
}

TEST_P(Store, TwoEmployeesWithoutAccountEmailBothFitTheUniqueIndex) {
    // nullptr is stored as NULL, and a unique index treats NULLs as different from each other; two
    // empty strings would collide.
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("INSERT INTO hr_employees (employee_id, user_email, employee_json) VALUES (?, ?, ?)",
                     {"E001", nullptr, "{}"});
        conn.execute("INSERT INTO hr_employees (employee_id, user_email, employee_json) VALUES (?, ?, ?)",
                     {"E002", nullptr, "{}"});
    });
    EXPECT_THROW(with_transaction(db_path_,
                                  [](Connection& conn) {
                                      conn.execute("INSERT INTO hr_employees (employee_id, user_email, employee_json) "
                                                   "VALUES (?, ?, ?), (?, ?, ?)",
                                                   {"E003", "a@x.com", "{}", "E004", "a@x.com", "{}"});
                                  }),
                 DatabaseError);
}

TEST_P(Store, AFailedStatementRollsBackTheWholeOperationWithTheDatabaseMessage) {
    try {
        with_transaction(db_path_, [](Connection& conn) {
            // The setting is written through conn, so it belongs to the same transaction as the
            // two inserts and must vanish with the first user when the second fails.
            set_app_setting(conn, "kept", "no");
            conn.execute("INSERT INTO users (email, password_hash) VALUES (?, ?)", {"dup@x.com", "h"});
            conn.execute("INSERT INTO users (email, password_hash) VALUES (?, ?)", {"dup@x.com", "h"});
        });
        FAIL() << "the duplicate insert must fail";
    } catch (const DatabaseError& error) {
        std::string message = error.what();
        EXPECT_TRUE(message.find("UNIQUE") != std::string::npos || message.find("unique") != std::string::npos)
            << message;
    }
    EXPECT_EQ(get_app_setting(db_path_, "kept", "absent"), "absent");
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        EXPECT_EQ(conn.execute("SELECT COUNT(*) FROM users").fetchone()->operator[](0), 0);
    });
}

TEST_P(Store, AppSettingsRoundTripWithTrimmedKeysNullAndBrokenValues) {
    Json value = {{"mode", "local"}, {"names", {"Nguyễn", "Trần"}}};
    EXPECT_EQ(set_app_setting(db_path_, "  server_settings ", value), value);
    EXPECT_EQ(get_app_setting(db_path_, "server_settings"), value);
    EXPECT_EQ(get_app_setting(db_path_, " server_settings  "), value);
    set_app_setting(db_path_, "server_settings", 5);
    EXPECT_EQ(get_app_setting(db_path_, "server_settings"), 5);
    EXPECT_EQ(get_app_setting(db_path_, "missing", "fallback"), "fallback");
    // A stored null is a value of its own: the fallback is for a missing key, as above, or for
    // text that does not parse, as below.
    set_app_setting(db_path_, "nothing", nullptr);
    EXPECT_TRUE(get_app_setting(db_path_, "nothing", "fallback").is_null());
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("INSERT INTO app_settings (setting_key, value_json) VALUES (?, ?)", {"broken", "{not json"});
        // Non-ASCII stays unescaped in the stored text.
        auto row = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {"server_settings"});
        (void)row;
    });
    EXPECT_EQ(get_app_setting(db_path_, "broken", "fallback"), "fallback");
    set_app_setting(db_path_, "names", Json::array({"Nguyễn"}));
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        auto row = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {"names"}).fetchone();
        EXPECT_EQ((*row)[0], "[\"Nguyễn\"]");
    });
}

TEST_P(Store, AValueWithoutJsonFormWritesNothing) {
    // The bytes ff and fe occur in no valid UTF-8, so the string has no JSON text. Getting the
    // fallback afterwards shows that no row was left.
    EXPECT_THROW(set_app_setting(db_path_, "bad", std::string("\xff\xfe")), AppError);
    EXPECT_EQ(get_app_setting(db_path_, "bad", "absent"), "absent");
}

TEST_P(Store, TimestampsReadBackAsText) {
    set_app_setting(db_path_, "k", 1);
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        auto row = conn.execute("SELECT updated_at FROM app_settings").fetchone();
        std::string stamp = (*row)[0].get<std::string>();
        // In a stamp such as 2026-01-02 03:04:05 the date fills positions 0 to 9, position 10 is
        // the blank, and the whole is 19 characters; a fraction or an offset makes it longer.
        EXPECT_EQ(stamp[10], ' ') << stamp;
        EXPECT_GE(stamp.size(), 19u);
    });
}

// Rows read as texts in place say what execute's values say, null for null;
// column types other than text read as their values' text.
TEST_P(Store, RowTextsReadAsExecuteReadsTheValues) {
    // Both halves select from app_settings, so the single setting stored below makes each give one
    // row, 2 in all. The columns cover padded text, NULL, whole and fractional numbers and a
    // timestamp, and ORDER BY 1 fixes the order for both reads.
    const char* sql =
        "SELECT ' é pad ' AS t, NULL AS n, 42 AS i, 1.5 AS f, updated_at AS c FROM app_settings "
        "UNION ALL SELECT 'b', 'x', -7, 0.25, NULL FROM app_settings ORDER BY 1";
    set_app_setting(db_path_, "k", 1);
    with_transaction(db_path_, Access::Read, [&](Connection& conn) {
        auto rows = conn.execute(sql).fetchall();
        ASSERT_EQ(rows.size(), 2u);
        std::size_t visited = 0;
        conn.each_row_text(sql, {}, [&](const RowTexts& texts) {
            ASSERT_LT(visited, rows.size());
            const auto& values = rows[visited++].values();
            ASSERT_EQ(texts.size(), values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                EXPECT_EQ(texts[i].has_value(), !values[i].is_null()) << i;
                if (texts[i]) EXPECT_EQ(std::string(*texts[i]), json_text(values[i])) << i;
            }
        });
        EXPECT_EQ(visited, 2u);
        conn.each_row_text("SELECT setting_key FROM app_settings WHERE setting_key = ?", {"none"},
                           [&](const RowTexts&) { ADD_FAILURE() << "no row expected"; });
    });
}

// Several keys locked at once are each held as lock_key holds one, until the
// transaction ends; a key not named stays free.
TEST_P(Store, LockedKeysAreEachHeldUntilTheTransactionEnds) {
    std::vector<std::string> keys;
    // 7919 and 1000 share no factor, so the 700 keys are all different and come in scattered
    // order: K0, K919, K838.
    for (int n = 0; n < 700; ++n) keys.push_back("K" + std::to_string(n * 7919 % 1000));
    keys.push_back("");
    // Tells whether another transaction holds the key. It needs a session other than the holder's,
    // as PostgreSQL grants a session a lock it already has. The try form answers false at once
    // instead of waiting, and a lock it does get ends with this short transaction. Call it only on
    // PostgreSQL, whose functions it uses.
    auto taken = [&](const std::string& key) {
        return with_transaction(db_path_, Access::Read, [&](Connection& other) {
            auto row = other.execute("SELECT pg_try_advisory_xact_lock(hashtext(?), hashtext(?))", {"bom_items", key})
                           .fetchone();
            return !json_truth((*row)[0]);
        });
    };
    with_transaction(db_path_, Access::WriteRecords, [&](Connection& conn) {
        lock_keys(conn, "bom_items", keys);
        if (!postgres()) return;  // one writer per file: nothing more to hold
        for (std::size_t at : {0u, 1u, 350u, 699u}) EXPECT_TRUE(taken(keys[at])) << keys[at];
        EXPECT_FALSE(taken("not named"));
    });
    if (postgres()) EXPECT_FALSE(taken(keys[1]));
}

MORAVEL_STORE_TEST_SUITE(Store);
