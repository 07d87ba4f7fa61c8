#include "data/gateways.h"

#include "data_fixture.h"
#include "net/server_api.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

class AccountGateways : public test::DataServerTest {};

TEST_P(AccountGateways, AccountsComeOnlyFromTheServer) {
    auto users = fetch_users_from_source(ctx());
    ASSERT_FALSE(users.empty());
    bool found = false;
    for (const auto& user : users) found = found || user.value("email", "") == "editor@x.com";
    EXPECT_TRUE(found);
    auto user = fetch_user_by_email_from_source(ctx(), " editor@x.com ");
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->contains("password_hash"));
    EXPECT_FALSE(fetch_user_by_email_from_source(ctx(), "nobody@x.com"));

    use_refused_server();
    EXPECT_TRUE(fetch_users_from_source(ctx()).empty());
    EXPECT_FALSE(fetch_user_by_email_from_source(ctx(), "editor@x.com"));
    use_no_server();
    EXPECT_TRUE(fetch_users_from_source(ctx()).empty());
    EXPECT_FALSE(fetch_user_by_email_from_source(ctx(), "editor@x.com"));
}

TEST_P(AccountGateways, PermissionsReadFallBackAndWritesReport) {
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["someone@x.com"] = Record{{"modules", Record{{"hr", false}}}};
    Json saved = save_permission_settings_to_source(ctx(), settings);
    EXPECT_TRUE(saved["user_overrides"].contains("someone@x.com"));
    EXPECT_TRUE(fetch_permission_settings_from_source(ctx())["user_overrides"].contains("someone@x.com"));

    use_refused_server();
    EXPECT_TRUE(fetch_permission_settings_from_source(ctx())["user_overrides"].contains("someone@x.com"));
    try {
        save_permission_settings_to_source(ctx(), settings);
        FAIL() << "a failed server write must be reported";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Connection failed: ", 0), 0u) << error.what();
    }

    use_no_server();
    settings["user_overrides"].erase("someone@x.com");
    EXPECT_FALSE(save_permission_settings_to_source(ctx(), settings)["user_overrides"].contains("someone@x.com"));
}

TEST_P(AccountGateways, ServerRefusalsReachTheCallerUnchanged) {
    // A standard user may not change permissions: the server's 403 is reported as it is.
    net::set_session_token(seed_session("plain@x.com", "user"));
    try {
        save_permission_settings_to_source(ctx(), store::load_permission_settings_from_db(db_path_));
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).rfind("HTTP 403: ", 0), 0u) << error.what();
    }
}

MORAVEL_STORE_TEST_SUITE(AccountGateways);

TEST(SourceChoice, ModeAndServerTests) {
    test::TempDir dir;
    DataContext ctx(dir / "db.sqlite3", test::server_settings_for("", " local "));
    EXPECT_TRUE(ctx.is_local_data_mode());
    EXPECT_FALSE(ctx.should_use_server_data_source());
    EXPECT_TRUE(local_store_only(ctx));
    ctx.set_server_settings(test::server_settings_for(" http://127.0.0.1:9 ", "online"));
    EXPECT_FALSE(ctx.is_local_data_mode());
    EXPECT_TRUE(use_server_ensured(ctx));
    ctx.set_data_mode_selection("local");
    EXPECT_TRUE(ctx.is_local_data_mode());
    EXPECT_TRUE(local_store_only(ctx));
}
