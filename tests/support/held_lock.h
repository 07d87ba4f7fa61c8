#pragma once
// A start run while another PostgreSQL session holds tables locked: whether it
// finished without waiting for the lock (within ten seconds) and did not throw.

#include "store/connection.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <future>

namespace moravel::test {

// `lock` is the LOCK TABLE statement of the other session.
inline bool finishes_beside_held_lock(const char* lock, const std::function<void()>& start) {
    PGconn* other = PQconnectdb(store::postgres_connection_text().c_str());
    EXPECT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
    auto run = [&](const char* sql) {
        PGresult* result = PQexec(other, sql);
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
        PQclear(result);
    };
    run("BEGIN");
    run(lock);
    auto started = std::async(std::launch::async, start);
    const bool finished = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    run("COMMIT");
    PQfinish(other);
    EXPECT_NO_THROW(started.get());
    return finished;
}

}  // namespace moravel::test
