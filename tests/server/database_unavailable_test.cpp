// A PostgreSQL connection that is lost (a restart of the database) answers
// 503 with Retry-After and a text without the database's address; the write
// after the database is back goes through.
#include "server_fixture.h"

#include "store/app_settings.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <string>

using namespace moravel;
using moravel::test::ServerTest;

namespace database_unavailable_test {

// A statement on the test cluster's own database, beside the server's.
std::string run_on_cluster(const std::string& sql) {
    const char* url = std::getenv("MORAVEL_TEST_PG_URL");
    PGconn* conn = PQconnectdb(url ? url : "");
    std::string failure;
    if (PQstatus(conn) != CONNECTION_OK) {
        failure = PQerrorMessage(conn);
    } else {
        PGresult* res = PQexec(conn, sql.c_str());
        if (PQresultStatus(res) != PGRES_COMMAND_OK && PQresultStatus(res) != PGRES_TUPLES_OK)
            failure = PQresultErrorMessage(res);
        PQclear(res);
    }
    PQfinish(conn);
    return failure;
}

// The database name and the port of a postgresql:// URL.
std::string database_of(const std::string& url) { return url.substr(url.rfind('/') + 1); }
std::string port_of(const std::string& url) {
    std::size_t colon = url.rfind(':');
    std::size_t slash = url.find('/', colon);
    return url.substr(colon + 1, slash - colon - 1);
}

}  // namespace database_unavailable_test

using namespace database_unavailable_test;

class LostDatabase : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!postgres()) GTEST_SKIP() << "a lost connection is PostgreSQL's";
        name_ = database_of(pg_->url());
    }
    void TearDown() override {
        if (postgres() && !name_.empty()) bring_back();
        ServerTest::TearDown();
    }

    // As during a restart: every connection of the database ends and no new one is taken.
    void cut() {
        ASSERT_EQ(run_on_cluster("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS false"), "");
        ASSERT_EQ(run_on_cluster("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
                                 "' AND pid <> pg_backend_pid()"),
                  "");
    }
    void bring_back() { EXPECT_EQ(run_on_cluster("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS true"), ""); }

    std::string name_;
};

TEST_P(LostDatabase, AWriteOnALostConnectionIsToldToTryAgainWithoutTheDatabasesAddress) {
    make_account("user@x.com", "admin", "secret-pass");
    std::string token = seed_session("boss@x.com", "admin");
    const std::string port = port_of(std::getenv("MORAVEL_TEST_PG_URL"));
    struct Case {
        const char* name;
        const char* path;
        Json body;
        bool signed_in;
    } cases[] = {
        {"a setting", "/api/app-setting", {{"key", "note"}, {"value", "kept"}}, true},
        {"a sample record", "/api/samples/record", {{"item", {{"record_id", "S1"}, {"style", "AB1"}}}}, true},
        {"a sign-in", "/api/auth/login",
         {{"email", "user@x.com"}, {"password", "secret-pass"}, {"device_id", "dev-u"}, {"client_type", "desktop"}},
         false},
    };
    for (const auto& c : cases) {
        // The server has read and written through its kept connections before the cut.
        ASSERT_EQ(post(c.path, c.body, c.signed_in ? token : "")->status, 200) << c.name;
        cut();
        auto lost = post(c.path, c.body, c.signed_in ? token : "");
        ASSERT_TRUE(lost) << c.name;
        EXPECT_EQ(lost->status, 503) << c.name << ": " << lost->body;
        EXPECT_FALSE(lost->get_header_value("Retry-After").empty()) << c.name;
        EXPECT_EQ(Json::parse(lost->body, nullptr, false).value("detail", ""),
                  "The database cannot be reached just now. Please try again in a moment.")
            << c.name;
        EXPECT_EQ(lost->body.find("127.0.0.1"), std::string::npos) << c.name << ": " << lost->body;
        EXPECT_EQ(lost->body.find(port), std::string::npos) << c.name << ": " << lost->body;
        bring_back();
        auto again = post(c.path, c.body, c.signed_in ? token : "");
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->status, 200) << c.name << ": " << again->body;
    }
    EXPECT_EQ(store::get_app_setting(db_path_, "note", ""), "kept");
}

MORAVEL_STORE_TEST_SUITE(LostDatabase);
