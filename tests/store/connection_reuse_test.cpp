// Finished SQLite connections are kept for the next call of the same file;
// what one call left behind must not reach the next.
#include "store/connection.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;
using moravel::test::ScopedEnv;
using moravel::test::TempDir;

namespace {
long long count_rows(const fs::path& db) {
    return with_transaction(db, Access::Read, [](Connection& conn) {
        return static_cast<long long>(json_number((*conn.execute("SELECT COUNT(*) FROM t").fetchone())[0]).value_or(-1));
    });
}

// `check` holds while t has no row above 50; `write(x)` stores x in t. While
// it holds all goes as without it; once a row of 99 is there, every
// transaction of the thread is stopped before it writes, and so is whatever
// the thread does next in the scope.
void expect_check_stops_the_threads_transactions(const fs::path& db, const PrecedingCheck& check,
                                                 const std::function<void(int)>& write) {
    {
        PrecedingCheckScope scope(check);
        write(1);
        EXPECT_EQ(scope.state(), PrecedingCheckScope::State::Passed);
        write(2);  // the check went with the first statement only
        EXPECT_NO_THROW(scope.confirm(db));
    }
    with_transaction(db, [](Connection& conn) { conn.execute("INSERT INTO t (x) VALUES (99)"); });
    for (auto access : {Access::Read, Access::Write, Access::WriteRecords}) {
        PrecedingCheckScope scope(check);
        EXPECT_THROW(with_transaction(db, access,
                                      [&](Connection& conn) {
                                          conn.execute("INSERT INTO t (x) VALUES (3)");
                                          conn.execute("INSERT INTO t (x) VALUES (4)");
                                      }),
                     CheckFailed);
        EXPECT_EQ(scope.state(), PrecedingCheckScope::State::Failed);
        // Whatever the caller does next on this thread is stopped as well.
        EXPECT_THROW(write(5), CheckFailed);
        EXPECT_THROW(scope.confirm(db), CheckFailed);
    }
    {
        // No statement took it along: confirming sends it on its own.
        PrecedingCheckScope scope(check);
        EXPECT_THROW(scope.confirm(db), CheckFailed);
    }
    EXPECT_EQ(count_rows(db), 3);
    write(6);  // the scope is gone: nothing is checked
    EXPECT_EQ(count_rows(db), 4);
}
}  // namespace

class ConnectionReuse : public ::testing::Test {
protected:
    ScopedEnv primary_{"ORLAN_ERP_DATABASE_URL", nullptr};
    ScopedEnv secondary_{"DATABASE_URL", nullptr};
    TempDir dir_;
    fs::path db_ = dir_.path() / "data" / "store.sqlite3";
};

TEST_F(ConnectionReuse, AFileReplacedAtTheSamePathIsReadAfresh) {
    with_transaction(db_, [](Connection& conn) {
        conn.execute("CREATE TABLE t (x INTEGER)");
        conn.execute("INSERT INTO t (x) VALUES (1), (2)");
    });
    EXPECT_EQ(count_rows(db_), 2);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix);
    with_transaction(db_, [](Connection& conn) {
        conn.execute("CREATE TABLE t (x INTEGER)");
        conn.execute("INSERT INTO t (x) VALUES (7)");
    });
    EXPECT_EQ(count_rows(db_), 1);
}

TEST_F(ConnectionReuse, ForeignKeysAreOnForEveryCall) {
    auto conn = connect(db_);
    conn->commit();
    conn->execute("PRAGMA foreign_keys = OFF");
    conn->close();
    for (auto access : {Access::Read, Access::Write}) {
        with_transaction(db_, access, [](Connection& next) {
            EXPECT_EQ(json_number((*next.execute("PRAGMA foreign_keys").fetchone())[0]).value_or(-1), 1);
        });
    }
}

// A statement's undo pages (an upsert of many rows under a foreign key keeps
// them) stay in memory on a new connection and on a kept one alike: a
// temporary file for them cost a batch several times its own writing.
TEST_F(ConnectionReuse, StatementUndoStaysInMemoryForEveryCall) {
    for (int call = 0; call < 3; ++call)
        with_transaction(db_, Access::Read, [](Connection& conn) {
            EXPECT_EQ(json_number((*conn.execute("PRAGMA temp_store").fetchone())[0]).value_or(-1), 2);
        });
}

TEST_F(ConnectionReuse, AFailedCallLeavesNothingForTheNext) {
    with_transaction(db_, [](Connection& conn) { conn.execute("CREATE TABLE t (x INTEGER)"); });
    EXPECT_THROW(with_transaction(db_, [](Connection& conn) {
                     conn.execute("INSERT INTO t (x) VALUES (1)");
                     throw AppError("stop");
                 }),
                 AppError);
    EXPECT_EQ(count_rows(db_), 0);
}

// A kept connection keeps the statements it used last: statements of many
// shapes make room by dropping the one unused longest, never one still running.
TEST_F(ConnectionReuse, StatementsOfManyShapesLeaveTheRunningOneAlone) {
    with_transaction(db_, [](Connection& conn) {
        conn.execute("CREATE TABLE t (x INTEGER)");
        for (int i = 0; i < 50; ++i) conn.execute("INSERT INTO t (x) VALUES (?)", {i});
    });
    std::vector<long long> seen;
    with_transaction(db_, Access::Read, [&](Connection& conn) {
        // Each row visited runs several hundred other statements on the same connection.
        conn.each_row_text("SELECT x FROM t ORDER BY x", {}, [&](const RowTexts& row) {
            long long x = std::stoll(std::string(*row[0]));
            for (int shape = 0; shape < 300; ++shape) {
                std::string sql = "SELECT " + std::to_string(shape) + " + ?";
                auto got = conn.execute(sql, {x}).fetchone();
                ASSERT_TRUE(got);
                ASSERT_EQ(json_number((*got)[0]).value_or(-1), shape + x);
            }
            seen.push_back(x);
        });
    });
    ASSERT_EQ(seen.size(), 50u);
    for (long long i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(count_rows(db_), 50);
}

// Commits append to the WAL; its copy into the database file runs on its own
// once the WAL is large, with no write left to start it.
TEST_F(ConnectionReuse, TheWalIsCopiedIntoTheFileWithoutAWriterWaiting) {
    with_transaction(db_, [](Connection& conn) { conn.execute("CREATE TABLE t (x INTEGER, pad TEXT)"); });
    const std::string pad(3000, 'p');
    // About 5 MB in 20 commits: past the copy's mark several times over.
    for (int batch = 0; batch < 20; ++batch)
        with_transaction(db_, [&](Connection& conn) {
            for (int i = 0; i < 80; ++i) conn.execute("INSERT INTO t (x, pad) VALUES (?, ?)", {batch * 80 + i, pad});
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::file_size(db_) < 4'000'000u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(fs::file_size(db_), 4'000'000u);
    EXPECT_EQ(count_rows(db_), 1600);
}

TEST_F(ConnectionReuse, ManyThreadsWriteOneFileWithoutLosingARow) {
    with_transaction(db_, [](Connection& conn) { conn.execute("CREATE TABLE t (x INTEGER)"); });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                try {
                    with_transaction(db_, [&](Connection& conn) {
                        long long before = json_number((*conn.execute("SELECT COUNT(*) FROM t").fetchone())[0]).value_or(0);
                        conn.execute("INSERT INTO t (x) VALUES (?)", {before + 1});
                    });
                    (void)count_rows(db_);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
            (void)t;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count_rows(db_), 300);
    // Each write saw every earlier one: the values run 1..300 without a repeat.
    auto distinct = with_transaction(db_, Access::Read, [](Connection& conn) {
        return json_number((*conn.execute("SELECT COUNT(DISTINCT x) FROM t").fetchone())[0]).value_or(0);
    });
    EXPECT_EQ(distinct, 300);
}

// PostgreSQL connections are kept for the next call of the same database too.
class PostgresConnectionReuse : public test::StoreTest {
protected:
    void SetUp() override {
        test::StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        with_transaction(db_path_, [](Connection& conn) { conn.execute("CREATE TABLE t (x INTEGER)"); });
    }

    // A writer that wrote x into t and holds the lock of record "k" until `release`; returned once it holds it.
    std::thread hold_record_lock(int x, std::future<void> release) {
        std::promise<void> locked;
        std::future<void> holding = locked.get_future();
        std::thread holder([this, x, locked = std::move(locked), release = std::move(release)]() mutable {
            with_record_transaction(db_path_, "t", "k", [&](Connection& conn) {
                conn.execute("INSERT INTO t (x) VALUES (?)", {x});
                locked.set_value();
                release.wait();
            });
        });
        holding.wait();
        return holder;
    }

    // Two calls at once leave two connections kept.
    void use_two_connections() {
        with_transaction(db_path_, Access::Read, [&](Connection&) {
            with_transaction(db_path_, Access::Read, [](Connection& conn) { conn.execute("SELECT 1"); });
        });
    }
};

TEST_P(PostgresConnectionReuse, AConnectionTheServerEndedIsReplaced) {
    use_two_connections();
    with_transaction(db_path_, Access::Read, [](Connection& conn) {
        conn.execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                     "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(use_two_connections());
        with_transaction(db_path_, [&](Connection& conn) { conn.execute("INSERT INTO t (x) VALUES (?)", {i}); });
    }
    EXPECT_EQ(count_rows(db_path_), 3);
}

TEST_P(PostgresConnectionReuse, AFailedCallLeavesNothingForTheNext) {
    EXPECT_THROW(with_transaction(db_path_,
                                  [](Connection& conn) {
                                      conn.execute("INSERT INTO t (x) VALUES (1)");
                                      conn.execute("INSERT INTO missing_table (x) VALUES (1)");
                                  }),
                 DatabaseError);
    EXPECT_THROW(with_transaction(db_path_,
                                  [](Connection& conn) {
                                      conn.execute("INSERT INTO t (x) VALUES (2)");
                                      throw std::runtime_error("stop");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(count_rows(db_path_), 0);
    with_transaction(db_path_, [](Connection& conn) { conn.execute("INSERT INTO t (x) VALUES (3)"); });
    EXPECT_EQ(count_rows(db_path_), 1);
}

// Kept connections run their statements prepared: a table changed under them,
// by this process or another one, is read as it now is.
TEST_P(PostgresConnectionReuse, StatementsReadTheirTableAsItIsAfterItChanged) {
    with_transaction(db_path_, [](Connection& conn) { conn.execute("INSERT INTO t (x) VALUES (7)"); });
    const char* select = "SELECT x FROM t WHERE x IS NOT NULL";
    auto read_twice = [&] {
        // Two connections at once, so that both have the statement.
        return with_transaction(db_path_, Access::Read, [&](Connection& outer) {
            Json inner = with_transaction(db_path_, Access::Read,
                                          [&](Connection& conn) { return (*conn.execute(select).fetchone())[0]; });
            return Json::array({(*outer.execute(select).fetchone())[0], inner});
        });
    };
    for (int i = 0; i < 6; ++i) ASSERT_EQ(read_twice(), Json::array({7, 7}));

    with_transaction(db_path_, [](Connection& conn) { conn.execute("ALTER TABLE t ALTER COLUMN x TYPE TEXT"); });
    EXPECT_EQ(read_twice(), Json::array({"7", "7"}));
    EXPECT_EQ(read_twice(), Json::array({"7", "7"}));

    // Another server process on the same database changes the table back.
    PGconn* other = PQconnectdb(postgres_connection_text().c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
    PGresult* altered = PQexec(other, "ALTER TABLE t ALTER COLUMN x TYPE BIGINT USING x::bigint");
    EXPECT_EQ(PQresultStatus(altered), PGRES_COMMAND_OK) << PQresultErrorMessage(altered);
    PQclear(altered);
    PQfinish(other);
    EXPECT_EQ(read_twice(), Json::array({7, 7}));
    // A writer whose first statement meets the change starts again and loses nothing.
    with_record_transaction(db_path_, "t", "k", [&](Connection& conn) {
        std::int64_t x = (*conn.execute(select).fetchone())[0].get<std::int64_t>();
        conn.execute_and_commit("INSERT INTO t (x) VALUES (?)", {x + 1});
    });
    EXPECT_EQ(count_rows(db_path_), 2);
}

// A record lock sent with the statement after it is held before that statement
// runs: the writer waits for the holder and then sees its row.
TEST_P(PostgresConnectionReuse, ALockSentWithTheNextStatementIsHeldBeforeItRuns) {
    std::promise<void> release;
    std::thread holder = hold_record_lock(100, release.get_future());
    auto writer = std::async(std::launch::async, [&] {
        with_record_statements(db_path_, "t", "k", [](Connection& conn) {
            conn.execute_and_commit("INSERT INTO t (x) SELECT COUNT(*) FROM t");
        });
    });
    bool waited = writer.wait_for(std::chrono::milliseconds(400)) == std::future_status::timeout;
    release.set_value();
    holder.join();
    writer.get();
    EXPECT_TRUE(waited);
    auto counted = with_transaction(db_path_, Access::Read, [](Connection& conn) {
        return json_number((*conn.execute("SELECT x FROM t WHERE x < 100").fetchone())[0]).value_or(-1);
    });
    EXPECT_EQ(counted, 1);
}

// A writer waits for a lock 5 s at the most, then gives up and leaves nothing.
TEST_P(PostgresConnectionReuse, AWriterWaitsForALockFiveSecondsAtTheMost) {
    std::promise<void> release;
    std::thread holder = hold_record_lock(1, release.get_future());
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(with_record_statements(db_path_, "t", "k",
                                        [](Connection& conn) { conn.execute_and_commit("INSERT INTO t (x) VALUES (2)"); }),
                 DatabaseError);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    release.set_value();
    holder.join();
    EXPECT_GT(waited, 4.5);
    EXPECT_LT(waited, 9.0);
    EXPECT_EQ(count_rows(db_path_), 1);
}

// A check sent ahead of the thread's next statement: when it fails, nothing of
// that round trip nor after it takes effect; when it holds, all goes as without it.
TEST_P(PostgresConnectionReuse, ACheckAheadOfTheStatementStopsItWhenItFails) {
    // Holds while t has no row above 50.
    const PrecedingCheck check{"SELECT CAST(CASE WHEN count(x) = 0 THEN '1' ELSE 'changed' END AS INTEGER) "
                               "FROM t WHERE x > ?",
                               {50}};
    expect_check_stops_the_threads_transactions(db_path_, check, [&](int x) {
        with_record_statements(db_path_, "t", "k", [&](Connection& conn) {
            conn.execute_and_commit("INSERT INTO t (x) VALUES (?)", {x});
        });
    });
}

INSTANTIATE_TEST_SUITE_P(Db, PostgresConnectionReuse, ::testing::Values(test::Backend::Postgres),
                         test::backend_name);

// What a kept connection remembers of its database, and a transaction whose
// last statement goes out with its commit, on both databases.
class KeptConnection : public test::StoreTest {
protected:
    void SetUp() override {
        test::StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        with_transaction(db_path_, [](Connection& conn) {
            conn.execute("CREATE TABLE t (x INTEGER)");
            conn.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
            conn.execute("CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
        });
    }
    bool known(const char* fact) {
        return with_transaction(db_path_, Access::Read, [&](Connection& conn) { return conn.knows(fact); });
    }
};

TEST_P(KeptConnection, AFactCountsOnceItsTransactionCommitted) {
    EXPECT_THROW(with_transaction(db_path_,
                                  [](Connection& conn) {
                                      conn.learn("rolled back");
                                      conn.execute("INSERT INTO t (x) VALUES (1)");
                                      throw AppError("stop");
                                  }),
                 AppError);
    EXPECT_FALSE(known("rolled back"));
    with_transaction(db_path_, [](Connection& conn) {
        conn.learn("committed");
        EXPECT_FALSE(conn.knows("committed"));
    });
    with_transaction(db_path_, Access::Read, [](Connection& conn) { conn.learn("read"); });
    EXPECT_TRUE(known("committed"));
    EXPECT_TRUE(known("read"));
}

TEST_P(KeptConnection, TheLastStatementCommitsTheTransactionOrNothingIsKept) {
    with_record_transaction(db_path_, "t", "k", [](Connection& conn) {
        conn.execute("INSERT INTO t (x) VALUES (1)");
        auto row = conn.execute_and_commit("INSERT INTO t (x) VALUES (2) RETURNING x").fetchone();
        ASSERT_TRUE(row);
        EXPECT_EQ(json_number((*row)[0]).value_or(0), 2);
    });
    EXPECT_EQ(count_rows(db_path_), 2);
    // A failing statement, and a commit that fails (a deferred check), both
    // reach the caller and keep nothing of the transaction.
    EXPECT_THROW(with_record_transaction(db_path_, "t", "k",
                                         [](Connection& conn) {
                                             conn.execute("INSERT INTO t (x) VALUES (3)");
                                             conn.execute_and_commit("INSERT INTO missing_table (x) VALUES (1)");
                                         }),
                 DatabaseError);
    EXPECT_THROW(with_record_transaction(db_path_, "t", "k",
                                         [](Connection& conn) {
                                             conn.execute("INSERT INTO t (x) VALUES (4)");
                                             conn.execute_and_commit("INSERT INTO child (parent_id) VALUES (9)");
                                         }),
                 DatabaseError);
    EXPECT_EQ(count_rows(db_path_), 2);
    with_transaction(db_path_, Access::WriteRecords, [](Connection& conn) {
        conn.execute_and_commit("INSERT INTO t (x) VALUES (5)");
    });
    EXPECT_EQ(count_rows(db_path_), 3);
}

// A read sent before its rows are wanted gives the rows a read then gives, or
// the read's own failure; one never asked leaves nothing behind for the next call.
TEST_P(KeptConnection, AReadSentAheadGivesItsRowsOrItsFailureWhenAsked) {
    with_transaction(db_path_, [](Connection& conn) { conn.executemany("INSERT INTO t (x) VALUES (?)", {{1}, {2}, {3}}); });
    const std::string sql = "SELECT x FROM t WHERE x >= ? ORDER BY x";
    for (int round = 0; round < 3; ++round) {  // sent unprepared, then prepared on a kept connection
        ReadAhead ahead(db_path_, sql, {2});
        EXPECT_EQ(count_rows(db_path_), 3);  // other calls go on meanwhile
        auto rows = ahead.rows();
        ASSERT_EQ(rows.size(), 2u) << round;
        EXPECT_EQ(json_number(rows[0][0]).value_or(0), 2);
        EXPECT_EQ(json_number(rows[1]["x"]).value_or(0), 3);
    }
    { ReadAhead never_asked(db_path_, sql, {1}); }
    ReadAhead failing(db_path_, "SELECT x FROM missing_table", {});
    EXPECT_THROW(failing.rows(), DatabaseError);
    with_transaction(db_path_, [](Connection& conn) { conn.execute("INSERT INTO t (x) VALUES (4)"); });
    EXPECT_EQ(count_rows(db_path_), 4);
    EXPECT_EQ(ReadAhead(db_path_, sql, {4}).rows().size(), 1u);
}

// A check of what a request knew runs before anything of the thread's first
// transaction (on SQLite as its first statement): when it fails, nothing of
// that transaction stays and every later statement of the thread is refused.
TEST_P(KeptConnection, ACheckThatFailsStopsTheThreadsTransactionsBeforeTheyWrite) {
    // Holds while t has no row above 50: PostgreSQL learns a failure by its
    // error, SQLite also by the answer of no row.
    const PrecedingCheck check =
        using_postgres()
            ? PrecedingCheck{"SELECT CAST(CASE WHEN count(x) = 0 THEN '1' ELSE 'changed' END AS INTEGER) FROM t WHERE x > ?", {50}}
            : PrecedingCheck{"SELECT count(x) FROM t WHERE x > ? HAVING count(x) = 0", {50}};
    expect_check_stops_the_threads_transactions(db_path_, check, [&](int x) {
        with_transaction(db_path_, [&](Connection& conn) { conn.execute("INSERT INTO t (x) VALUES (?)", {x}); });
    });
}

MORAVEL_STORE_TEST_SUITE(KeptConnection);
