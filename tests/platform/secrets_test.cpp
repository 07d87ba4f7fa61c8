/*
 * Checks storing, replacing, listing and deleting secrets against a live secret service. Each test
 * gets a fixture with a random service name, so entries of other runs do not mix in. The fixture
 * probes the service first, and afterwards deletes what is left under its name.
 */
#include "platform/secrets.h"

#include "core/ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace moravel;
using namespace moravel::platform;

namespace {

// The test runner starts a real secret service (gnome-keyring in its own D-Bus
// session); outside it the tests are skipped.
class SecretsTest : public ::testing::Test {
protected:
    // A failed probe is a failure when MORAVEL_KEYRING_DIR is set and a skip otherwise, so a
    // service that is down under the runner does not pass as a skip.
    void SetUp() override {
        if (!store_secret(service, "probe", "x")) {
            if (std::getenv("MORAVEL_KEYRING_DIR")) FAIL() << "the secret service does not answer";
            GTEST_SKIP() << "no secret service";
        }
        delete_secret(service, "probe");
    }
    void TearDown() override {
        for (const auto& account : secret_accounts(service)) delete_secret(service, account);
    }
    std::string service = "test-" + new_hex_id();
};

TEST_F(SecretsTest, StoreLookupReplaceDelete) {
    EXPECT_FALSE(lookup_secret(service, "a@b.c"));
    ASSERT_TRUE(store_secret(service, "a@b.c", "pässwörd 1"));
    EXPECT_EQ(lookup_secret(service, "a@b.c"), "pässwörd 1");
    ASSERT_TRUE(store_secret(service, "a@b.c", "second"));
    EXPECT_EQ(lookup_secret(service, "a@b.c"), "second");
    EXPECT_FALSE(lookup_secret(service, "other@b.c"));
    EXPECT_FALSE(lookup_secret("another-" + service, "a@b.c"));
    EXPECT_TRUE(delete_secret(service, "a@b.c"));
    EXPECT_FALSE(lookup_secret(service, "a@b.c"));
    EXPECT_TRUE(delete_secret(service, "a@b.c"));  // nothing there: still answered
}

TEST_F(SecretsTest, AccountsOfOneService) {
    store_secret(service, "b@x.y", "1");
    store_secret(service, "a@x.y", "2");
    // TearDown clears just the fixture's own service, so the test deletes this entry itself.
    store_secret("another-" + service, "c@x.y", "3");
    EXPECT_THAT(secret_accounts(service), ::testing::ElementsAre("a@x.y", "b@x.y"));
    delete_secret("another-" + service, "c@x.y");
}

}  // namespace
