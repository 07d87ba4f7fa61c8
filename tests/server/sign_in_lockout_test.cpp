// Wrong passwords hold up the account they were tried on from the address
// they came from; another account at that address, and the account from
// another address, sign in; only failures from many addresses hold the
// account everywhere.
#include "server_fixture.h"

#include "store/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;

// Each case plays a list of refused sign-ins through the real login route, then one with the right
// password, and judges only the status of that last one.
class SignInLockout : public ServerTest {
protected:
    // Behind a proxy, as a deployment is, so that each request names its address.
    void SetUp() override {
        // The fixture may skip or fail while it starts the server; the check on the next line then
        // ends the set-up, since there would be nothing to restart with the proxy option.
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        restart_server_with([](server::ServerOptions& options) { options.behind_proxy = true; });
    }

    // Posts one sign-in as it would arrive through a proxy. The header holds two hops: a fixed one
    // first, then the address under test. Were the fixed hop taken as the source, A, B and C would
    // count as one address and the case that signs in from B would answer 429.
    httplib::Result sign_in_from(const std::string& address, const std::string& email, const std::string& password) {
        Json body{{"email", email},         {"password", password},          {"device_id", "dev-" + address},
                  {"device_name", "PC"},    {"client_type", "desktop"},      {"force_takeover", true}};
        return client().Post("/api/auth/login", {{"X-Forwarded-For", "203.0.113.9, " + address}}, body.dump(),
                             "application/json");
    }
};

struct SignInTry {
    std::string address;
    std::string email;
    std::string password;
};

struct LockoutCase {
    const char* name;
    std::vector<SignInTry> before;  // wrong passwords, each refused
    SignInTry last;                 // the right password
    int status;
};

// Gives addresses × emails × each tries, grouped by address and then by email. One address, one
// email and 6 give six tries, with passwords "wrong-0" to "wrong-5".
std::vector<SignInTry> wrong_tries(const std::vector<std::string>& addresses, const std::vector<std::string>& emails,
                                   int each) {
    std::vector<SignInTry> tries;
    for (const auto& address : addresses)
        for (const auto& email : emails)
            for (int i = 0; i < each; ++i) tries.push_back({address, email, "wrong-" + std::to_string(i)});
    return tries;
}

TEST_P(SignInLockout, FailuresHoldUpThePairTheyCameFromAndAnAccountOnlyWhenManyAddressesFail) {
    make_account("x@x.com", "user");
    make_account("y@x.com", "user");
    const std::string A = "198.51.100.1", B = "198.51.100.2", C = "198.51.100.3";
    std::vector<std::string> many_addresses, many_accounts;
    // Six addresses, none of them C, so a 429 for C can only come from what the others did to the
    // account.
    for (int i = 10; i < 16; ++i) many_addresses.push_back("192.0.2." + std::to_string(i));
    for (int i = 0; i < 10; ++i) many_accounts.push_back("nobody" + std::to_string(i) + "@x.com");
    // Eleven failures from A in all, but just the last is on X. The case before it shows that the
    // ten alone do not stop Y at A.
    std::vector<SignInTry> spray_then_x = wrong_tries({A}, many_accounts, 1);
    spray_then_x.push_back({A, "x@x.com", "wrong"});

    const std::vector<LockoutCase> cases = {
        {"a flood from A on X leaves Y signing in from A", wrong_tries({A}, {"x@x.com"}, 6), {A, "y@x.com", "secret-pass"}, 200},
        {"a flood from A on X leaves X signing in from B", wrong_tries({A}, {"x@x.com"}, 6), {B, "x@x.com", "secret-pass"}, 200},
        {"many addresses failing on X hold X everywhere", wrong_tries(many_addresses, {"x@x.com"}, 1),
         {C, "x@x.com", "secret-pass"}, 429},
        {"a few failures from A on X hold X at A", wrong_tries({A}, {"x@x.com"}, 3), {A, "x@x.com", "secret-pass"}, 429},
        {"A failing on many accounts leaves Y signing in from A", wrong_tries({A}, many_accounts, 1),
         {A, "y@x.com", "secret-pass"}, 200},
        {"after A failed on many accounts one failure on X holds X at A", spray_then_x, {A, "x@x.com", "secret-pass"},
         429},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Failure counts live in the store under this key prefix and the cases share accounts and
        // addresses. Without the clean-up, the six failures of the first case would still weigh on
        // X in the later ones.
        store::with_transaction(db_path_, [](store::Connection& conn) {
            conn.execute("DELETE FROM app_settings WHERE setting_key LIKE 'server.sign_in_failures:%'");
        });
        for (const auto& wrong : c.before) {
            auto res = sign_in_from(wrong.address, wrong.email, wrong.password);
            ASSERT_TRUE(res);
            // Either refusal will do: three failures already hold the pair, so a flood of six can
            // turn from 401 to 429 before it ends.
            EXPECT_TRUE(res->status == 401 || res->status == 429) << res->status << " " << res->body;
        }
        auto res = sign_in_from(c.last.address, c.last.email, c.last.password);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        // The number of seconds depends on timing, so the text is checked only before and after
        // it.
        if (c.status == 429) {
            std::string detail = Json::parse(res->body, nullptr, false).value("detail", "");
            EXPECT_EQ(detail.rfind("Too many failed sign-ins. Try again in ", 0), 0u) << detail;
            EXPECT_EQ(detail.substr(detail.size() - std::string(" seconds.").size()), " seconds.") << detail;
        }
    }
}

MORAVEL_STORE_TEST_SUITE(SignInLockout);
