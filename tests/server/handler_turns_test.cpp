// How many requests the server runs at once, on a real server over a real database.
#include "server_fixture.h"

#include "store/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace moravel::test {
namespace {

// The first test checks how the options and the kind of database turn into a number of handlers.
// The second shows the effect on PostgreSQL: it holds one lock, lets 30 requests run into it and
// asks the database how many are waiting.
TEST(HandlersAtOnce, TheOptionsNumberElseOneForEachDatabase) {
    struct Case {
        int worker_threads;
        bool postgres;
        int expected;
    };
    // Zero and negative numbers take the database's default, 16 or 48. A 1 is raised to 2, while 8
    // and 100 stand as given, below or above the default.
    for (const Case& c : {Case{0, false, 16}, Case{0, true, 48}, Case{-3, true, 48}, Case{1, false, 2},
                          Case{8, true, 8}, Case{100, false, 100}}) {
        server::ServerOptions options;
        options.worker_threads = c.worker_threads;
        EXPECT_EQ(server::handlers_at_once(options, c.postgres), c.expected)
            << c.worker_threads << (c.postgres ? " on PostgreSQL" : " on SQLite");
    }
}

class HandlerTurns : public ServerTest {};

// Requests held by a lock in the database all reach it, well past the 16
// turns SQLite keeps; each answers once the lock goes.
TEST_P(HandlerTurns, ManyRequestsWaitInTheDatabaseAtOnceAndAllAnswer) {
    if (!postgres()) GTEST_SKIP() << "SQLite writers take turns in the server";
    const std::string admin = seed_session("admin@turns.test", "admin");
    constexpr int REQUESTS = 30;
    std::vector<std::future<int>> saves;
    long most_waiting = 0;
    store::with_transaction(db_path_, store::Access::WriteRecords, [&](store::Connection& conn) {
        // The requests below save this same key, so they queue behind the lock until this
        // transaction ends.
        conn.lock_key("app_settings", "turns_key");
        conn.execute("SELECT 1");
        for (int i = 0; i < REQUESTS; ++i)
            saves.push_back(std::async(std::launch::async, [&, i] {
                auto res = post("/api/app-setting", Json{{"key", "turns_key"}, {"value", i}}, admin);
                return res ? res->status : -1;
            }));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (most_waiting < REQUESTS && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // A second transaction does the counting, since the first must stay open to hold the
            // lock.
            auto row = store::with_transaction(db_path_, store::Access::Read, [](store::Connection& reader) {
                return reader.execute("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted")
                    .fetchone();
            });
            if (!row) continue;
            const Json& count = (*row)[0];
            most_waiting = std::max(most_waiting, count.is_string() ? std::stol(count.get<std::string>()) : count.get<long>());
        }
    });
    // Waiting for the replies inside the transaction would never end, because they need its lock.
    for (auto& save : saves) EXPECT_EQ(save.get(), 200);
    EXPECT_EQ(most_waiting, REQUESTS);
}

MORAVEL_STORE_TEST_SUITE(HandlerTurns);

}  // namespace
}  // namespace moravel::test
