/*
 * Checks how sign-in settings are kept on disk and how remembered passwords are split off into the
 * platform's secret service. The file holds the addresses, the history and the flags, while a
 * password is found by looking up its address in the secret service. Most cases sign in through
 * the fixture, passing on the memory that the previous call returned, then reload from disk to
 * compare. Tests that need a working secret service ask for it first, and the last one starts this
 * same program again with no service to reach.
 */
#include "net_test_env.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "net/auth_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace moravel;
using namespace moravel::net;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Gives each test its own settings file and its own service name. A store and delete of a probe
// entry in the set-up tells whether the secret service works here, and the tear-down removes
// whatever the test left there.
class AuthSettingsTest : public moravel::test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        secrets_up = platform::store_secret(service, "probe", "x");
        platform::delete_secret(service, "probe");
    }
    void TearDown() override {
        // Secrets live outside the test's folder and outlast the process, so they have to be
        // deleted one by one.
        for (const auto& account : platform::secret_accounts(service)) platform::delete_secret(service, account);
        NetTest::TearDown();
    }
    void require_secrets() {
        if (secrets_up) return;
        // Where MORAVEL_KEYRING_DIR is set a service is expected, so its absence counts as a
        // failure; elsewhere it counts as a skip.
        if (std::getenv("MORAVEL_KEYRING_DIR")) FAIL() << "the secret service does not answer";
        GTEST_SKIP() << "no secret service";
    }
    AuthMemory sign_in(const AuthMemory& m, const std::string& email, const std::string& pw, bool remember) {
        return persist_auth_settings(file, m, email, pw, remember, service);
    }
    std::string file_text() { return read_file(file).value_or(""); }

    // The folder comes from the base fixture, which is built before this member is set.
    std::filesystem::path file = dir / "settings" / "auth_settings.json";
    // The random part keeps entries of different tests and parallel runs apart.
    std::string service = "test-sign-in-" + new_hex_id();
    bool secrets_up = false;
};

TEST_F(AuthSettingsTest, UnreadableFilesLoadAsEmpty) {
    // Nothing has been written yet, so this is the case of a missing file.
    EXPECT_EQ(load_auth_settings(file), Record::object());
    // The list and the number are valid JSON, but anything other than an object loads as empty
    // too.
    for (const char* content : {"", "[\"a\"]", "{broken", "42"}) {
        write_text_file(file, content);
        EXPECT_EQ(load_auth_settings(file), Record::object()) << content;
        AuthMemory m = load_auth_memory(file, service);
        EXPECT_TRUE(m.email.empty() && m.login_history.empty() && m.remembered_accounts.empty());
    }
}

TEST_F(AuthSettingsTest, SaveWritesIndentedUtf8AndRoundTrips) {
    Record payload = {{"email", "ân@b.c"}, {"remember_password", false}, {"login_history", {"ân@b.c"}}};
    EXPECT_EQ(save_auth_settings(file, payload), payload);
    EXPECT_THAT(file_text(), HasSubstr("{\n  \"email\": \"ân@b.c\""));
    EXPECT_EQ(load_auth_settings(file), payload);
    // A payload that is not an object is saved, and returned, as an empty one.
    EXPECT_EQ(save_auth_settings(file, Json::array()), Record::object());
    EXPECT_EQ(file_text(), "{}");
}

TEST_F(AuthSettingsTest, LoadingTrimsAndDropsWrongTypes) {
    // Of four history entries two survive: the first is trimmed, while the blank one and the
    // number are dropped.
    write_text_file(file, R"({"email":" a@b.c ","login_history":[" a@b.c ","",3,"d@e.f"],
                             "remembered_accounts":{" ":"","x@y.z":""}})");
    AuthMemory m = load_auth_memory(file, service);
    EXPECT_EQ(m.email, "a@b.c");
    EXPECT_THAT(m.login_history, ElementsAre("a@b.c", "d@e.f"));
    EXPECT_TRUE(m.remembered_accounts.empty());  // nothing stored for x@y.z
    // Here the containers themselves have the wrong type: text in place of the list, and a list in
    // place of the object.
    write_text_file(file, R"({"login_history":"a@b.c","remembered_accounts":["x"]})");
    m = load_auth_memory(file, service);
    EXPECT_TRUE(m.login_history.empty());
}

TEST_F(AuthSettingsTest, HistoryIsMostRecentFirstAndAtMostTwelve) {
    AuthMemory m;
    // Thirteen sign-ins against a limit of twelve push out the oldest, u1, so the list runs from
    // u13 down to u2.
    for (int i = 1; i <= 13; ++i) m = sign_in(m, "u" + std::to_string(i) + "@b.c", "pw", false);
    ASSERT_EQ(m.login_history.size(), 12u);
    EXPECT_EQ(m.login_history.front(), "u13@b.c");
    EXPECT_EQ(m.login_history.back(), "u2@b.c");
    // The address is trimmed before it is compared, so u5 moves to the front instead of being
    // added a second time.
    m = sign_in(m, " u5@b.c ", "pw", false);
    EXPECT_EQ(m.login_history.front(), "u5@b.c");
    EXPECT_EQ(std::count(m.login_history.begin(), m.login_history.end(), "u5@b.c"), 1);
    AuthMemory loaded = load_auth_memory(file, service);
    EXPECT_EQ(loaded.login_history, m.login_history);
    EXPECT_EQ(loaded.email, "u5@b.c");
    Record raw = load_auth_settings(file);
    std::vector<std::string> keys;
    for (const auto& item : raw.items()) keys.push_back(item.key());
    // The order counts here as well as the names: ElementsAre compares position by position.
    EXPECT_THAT(keys, ElementsAre("email", "remember_password", "login_history", "remembered_accounts"));
}

TEST_F(AuthSettingsTest, RememberedPasswordsLiveInTheSecretService) {
    require_secrets();
    AuthMemory m;
    m = sign_in(m, "a@b.c", "Secret-A1", true);
    m = sign_in(m, "b@b.c", "Secret-B2", true);
    EXPECT_EQ(platform::lookup_secret(service, "a@b.c"), "Secret-A1");
    EXPECT_THAT(file_text(), ::testing::Not(HasSubstr("Secret-")));
    // The file keeps each remembered address with an empty value, which marks whose password to
    // look up in the service.
    EXPECT_EQ(load_auth_settings(file)["remembered_accounts"], (Json{{"a@b.c", ""}, {"b@b.c", ""}}));

    // Loading afresh shows that the passwords come back from the service and not from the memory
    // built above.
    AuthMemory loaded = load_auth_memory(file, service);
    ASSERT_NE(loaded.password_for("a@b.c"), nullptr);
    EXPECT_EQ(*loaded.password_for("a@b.c"), "Secret-A1");
    EXPECT_EQ(*loaded.password_for("b@b.c"), "Secret-B2");

    // Unticked: that address is forgotten, the other stays.
    m = sign_in(loaded, "a@b.c", "Secret-A1", false);
    EXPECT_FALSE(platform::lookup_secret(service, "a@b.c"));
    EXPECT_EQ(platform::lookup_secret(service, "b@b.c"), "Secret-B2");
    EXPECT_EQ(m.password_for("a@b.c"), nullptr);

    // Dropped from the dialog's memory (a reset request): removed at the next save.
    m.forget("b@b.c");
    m = sign_in(m, "c@b.c", "Secret-C3", true);
    // The save drops entries that the memory no longer lists. The first address went with the
    // unticked sign-in and the second was forgotten, so only the new one is left.
    EXPECT_THAT(platform::secret_accounts(service), ElementsAre("c@b.c"));
    EXPECT_THAT(file_text(), ::testing::Not(HasSubstr("Secret-")));
}

TEST_F(AuthSettingsTest, PlainTextPasswordOfAnOlderFileMovesOut) {
    require_secrets();
    write_text_file(file, R"({"email":"old@b.c","remember_password":true,"login_history":["old@b.c"],
                             "remembered_accounts":{"old@b.c":"Legacy-Pw9","x@b.c":""}})");
    // Loading alone does the move: it stores the password in the service and rewrites the file
    // with an empty value, without waiting for a sign-in.
    AuthMemory m = load_auth_memory(file, service);
    ASSERT_NE(m.password_for("old@b.c"), nullptr);
    EXPECT_EQ(*m.password_for("old@b.c"), "Legacy-Pw9");
    EXPECT_EQ(platform::lookup_secret(service, "old@b.c"), "Legacy-Pw9");
    EXPECT_THAT(file_text(), ::testing::Not(HasSubstr("Legacy-Pw9")));
    EXPECT_EQ(load_auth_settings(file)["remembered_accounts"]["old@b.c"], "");

    // The next sign-in unticked removes it everywhere.
    sign_in(m, "old@b.c", "Legacy-Pw9", false);
    EXPECT_FALSE(platform::lookup_secret(service, "old@b.c"));
    EXPECT_THAT(file_text(), ::testing::Not(HasSubstr("Legacy-Pw9")));
}

// Without a secret service nothing is remembered and no password reaches the
// file. Runs in a child process whose D-Bus address leads nowhere, since
// libsecret keeps its connection for the life of a process.
TEST_F(AuthSettingsTest, WithoutSecretServiceNothingIsRemembered) {
    // The first run takes this branch, starts the same program for this one test and judges it by
    // its exit status. The variable sends the child past the branch to the real checks and keeps
    // it from starting another child.
    if (!std::getenv("MORAVEL_NO_SECRET_CHILD")) {
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=AuthSettingsTest.WithoutSecretServiceNothingIsRemembered";
        std::vector<std::string> env_text = {"MORAVEL_NO_SECRET_CHILD=1",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/moravel-bus"};
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // The inherited bus address is left out, so the child sees only the dead one set
            // above.
            if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env_text.push_back(entry);
        }
        std::vector<char*> env;
        // These pointers lead into the strings of env_text, so that vector must not change until
        // the spawn is done. The closing null pointer marks the end of the list for posix_spawn.
        for (auto& entry : env_text) env.push_back(entry.data());
        env.push_back(nullptr);
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // Failed checks in the child make its exit status nonzero, and a crash is not a normal
        // exit; both show up here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return;
    }
    // Makes sure the child really has no service, since the checks below would mean nothing
    // otherwise.
    ASSERT_FALSE(platform::store_secret(service, "a@b.c", "x"));
    AuthMemory m = sign_in(AuthMemory{}, "a@b.c", "Unkept-Pw1", true);
    EXPECT_EQ(m.password_for("a@b.c"), nullptr);
    EXPECT_EQ(load_auth_settings(file)["remembered_accounts"], Json::object());
    EXPECT_THAT(file_text(), ::testing::Not(HasSubstr("Unkept-Pw1")));

    // An old password that cannot be moved is still taken out of the file, and so it is forgotten.
    write_text_file(file, R"({"remembered_accounts":{"old@b.c":"Legacy-Pw9"}})");
    AuthMemory legacy = load_auth_memory(file, service);
    EXPECT_EQ(legacy.password_for("old@b.c"), nullptr);
    EXPECT_THAT(file_text(), ::testing::Not(HasSubstr("Legacy-Pw9")));
}

}  // namespace
