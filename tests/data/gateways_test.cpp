/*
 * Exercises the data gateways against a working server, a refused one and no server address, and
 * checks where each answer comes from. The fixture supplies the context and the store path, and
 * its use_… calls switch the source for the calls after them, so their order matters. Direct
 * store:: calls seed or read the file without passing through a gateway. Account reads answer with
 * nothing when the server can't be reached, while permission calls throw. The last test builds its
 * own context and checks only the choice between local mode and server.
 */
#include "data/gateways.h"

#include "data/bom/source.h"
#include "data/hr_source.h"
#include "data/order_gateways.h"
#include "data/setting_source.h"
#include "data/shared_lists.h"
#include "data/tech_pack_source.h"
#include "data_fixture.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

using namespace moravel;
using namespace moravel::data;

class AccountGateways : public test::DataServerTest {};

TEST_P(AccountGateways, AccountsComeOnlyFromTheServer) {
    auto users = fetch_users_from_source(ctx());
    ASSERT_FALSE(users.empty());
    bool found = false;
    for (const auto& user : users) found = found || user.value("email", "") == "editor@x.com";
    EXPECT_TRUE(found);
    // The address is padded on purpose: the lookup must match it without its outer spaces.
    auto user = fetch_user_by_email_from_source(ctx(), " editor@x.com ");
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->contains("password_hash"));
    EXPECT_FALSE(fetch_user_by_email_from_source(ctx(), "nobody@x.com"));

    // An unreachable server gives an empty answer here, not an exception, so callers can't tell it
    // from an unknown account.
    use_refused_server();
    EXPECT_TRUE(fetch_users_from_source(ctx()).empty());
    EXPECT_FALSE(fetch_user_by_email_from_source(ctx(), "editor@x.com"));
    use_no_server();
    EXPECT_TRUE(fetch_users_from_source(ctx()).empty());
    EXPECT_FALSE(fetch_user_by_email_from_source(ctx(), "editor@x.com"));
}

TEST_P(AccountGateways, PermissionReadsAndWritesReportAFailingServer) {
    // Starting from the stored settings means the save sends a full document with one override
    // added.
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["someone@x.com"] = Record{{"modules", Record{{"hr", false}}}};
    Json saved = save_permission_settings_to_source(ctx(), settings);
    EXPECT_TRUE(saved["user_overrides"].contains("someone@x.com"));
    EXPECT_TRUE(fetch_permission_settings_from_source(ctx())["user_overrides"].contains("someone@x.com"));

    // While the server fails the store file is not read: the failure is the answer.
    use_refused_server();
    try {
        fetch_permission_settings_from_source(ctx());
        FAIL() << "a failed server read must be reported";
    } catch (const std::exception& error) {
        // rfind with position 0 can match only at the start, so 0 means the text begins with this
        // prefix.
        EXPECT_EQ(std::string(error.what()).rfind("Connection failed: ", 0), 0u) << error.what();
    }
    try {
        save_permission_settings_to_source(ctx(), settings);
        FAIL() << "a failed server write must be reported";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Connection failed: ", 0), 0u) << error.what();
    }

    use_local_server();
    // A save replaces the overrides instead of merging them: an entry left out of the document is
    // gone from the answer.
    settings["user_overrides"].erase("someone@x.com");
    EXPECT_FALSE(save_permission_settings_to_source(ctx(), settings)["user_overrides"].contains("someone@x.com"));
}

TEST_P(AccountGateways, ServerRefusalsReachTheCallerUnchanged) {
    // A standard user may not change permissions: the server's 403 is reported as it is.
    net::set_session_token(seed_session("plain@x.com", "user"));
    try {
        // The settings are sent back unaltered, so the refusal comes from the session's role and
        // not from their content.
        save_permission_settings_to_source(ctx(), store::load_permission_settings_from_db(db_path_));
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).rfind("HTTP 403: ", 0), 0u) << error.what();
    }
}

// Without a server address no record is read from the store file or written
// into it: every call refuses with the message for the user.
TEST_P(AccountGateways, WithoutAServerRecordsAreRefusedNotTakenFromTheFile) {
    // Stored directly, so a gateway that fell back to the file would have a value to return.
    store::set_app_setting(db_path_, "probe", Json("stored"));
    use_no_server();
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"setting read", [&] { read_app_setting_from_source(ctx(), "probe", Json()); }},
        {"setting write", [&] { write_app_setting_to_source(ctx(), "probe", Json("mine")); }},
        {"permissions", [&] { fetch_permission_settings_from_source(ctx()); }},
        {"permission save", [&] { save_permission_settings_to_source(ctx(), Json::object()); }},
        {"orders", [&] { fetch_order_records_from_source(ctx()); }},
        {"tech packs", [&] { load_tech_pack_library_from_source(ctx()); }},
        {"BOM items", [&] { bom::load_bom_items_from_source(ctx()); }},
        {"employees", [&] { load_hr_employees_from_source(ctx()); }},
        {"shared lists", [&] { load_shared_list_state_from_source(ctx()); }},
    };
    // ADD_FAILURE lets the loop go on to the remaining calls, and the name tells which one
    // answered. An exception that is not an AppError escapes the loop and fails the test.
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " answered without a server";
        } catch (const AppError& error) {
            EXPECT_STREQ(error.what(), NO_RECORD_SERVER_MESSAGE) << name;
        }
    }
    // The "setting write" call tried to store "mine"; the old value shows that nothing reached the
    // file.
    EXPECT_EQ(store::get_app_setting(db_path_, "probe", Json()), "stored");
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
    // The address set above remains, yet the local selection wins over it.
    ctx.set_data_mode_selection("local");
    EXPECT_TRUE(ctx.is_local_data_mode());
    EXPECT_TRUE(local_store_only(ctx));
}
