#pragma once
// A real moravel-server on a free loopback port over the test's database.
#include "server/server.h"
#include "support/store_fixture.h"

#include <httplib.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace moravel::test {

class ServerTest : public StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The options of the test's server: another server made with them shares its database.
    server::ServerOptions server_options() const;
    // Stops the test's server and starts another over the same database with
    // the fixture's options as `change` leaves them.
    void restart_server_with(const std::function<void(server::ServerOptions&)>& change = {});
    // Inserts an approved, active account with a running session; returns its token.
    std::string seed_session(const std::string& email, const std::string& role);
    httplib::Headers auth(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }
    httplib::Client client() const;
    // An approved, active account with a known password.
    void make_account(const std::string& email, const std::string& role, const std::string& password = "secret-pass");
    // A running session for a user who may take exactly the given actions, nothing else.
    std::string user_with(const std::string& email, std::initializer_list<const char*> actions);
    // A JSON post, with the session's token when one is given.
    httplib::Result post(const std::string& path, const Json& body, const std::string& token = "");

    std::unique_ptr<server::MoravelServer> server_;
    int port_ = 0;
};

// A ServerTest whose client calls go to the test's server, online, with the
// runtime paths set; the session token is cleared after each test.
class OnlineClientTest : public ServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Record settings_;
};

}  // namespace moravel::test
