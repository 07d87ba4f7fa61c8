#pragma once
// What the account route groups share: the helpers of more than one group
// and the turns and counts they use together. Inside moravel-server only.
#include "server/routes.h"
#include "store/accounts.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace moravel::server::auth_routes {

std::string field(const Json& body, const char* name);

// Account errors are the user's texts; map them to the codes the client reads.
[[noreturn]] void rethrow_account_error(const store::AccountError& error);

template <class Fn>
auto account_call(Fn&& fn) {
    try {
        return fn();
    } catch (const store::AccountError& error) {
        rethrow_account_error(error);
    }
}

// A request id or reset token as the client makes them.
bool is_token_text(const std::string& token);
// Where the request came from: the peer, or behind a proxy the address it forwarded.
std::string client_address(const ApiRequest& request, bool behind_proxy);

// Turns for the password hashes computed before sign-in: a flood of them
// cannot take every processor (or handler) from signed-in work; a request that
// finds every turn taken and the queue full is refused at once.
class PasswordHashTurns {
public:
    PasswordHashTurns(int running, int waiting);

    template <class Fn>
    auto run(Fn&& fn) {
        enter();
        struct Leave {
            PasswordHashTurns* turns;
            ~Leave() { turns->leave(); }
        } leave{this};
        return fn();
    }

private:
    void enter();
    void leave();

    const int max_running_;
    const int max_waiting_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int running_ = 0;
    int waiting_ = 0;
};

// Requests of one kind before sign-in (registrations, reset requests), counted
// per address and in all over a fixed window, in the database so that every
// server process counts alike. Over either count, 429 with the wait.
class AccountRequestRates {
public:
    AccountRequestRates(std::filesystem::path db, int per_address, int in_all);
    void count(const std::string& kind, const std::string& peer);

private:
    void count_one(const std::string& key, int limit);

    std::filesystem::path db_;
    const int per_address_;
    const int in_all_;
};

// What the groups are given: the options and the turns and counts they share.
struct AuthRouteContext {
    const ServerOptions& options;
    std::shared_ptr<PasswordHashTurns> hashes;
    std::shared_ptr<AccountRequestRates> rates;
};

extern const char* const LAST_ADMIN_TEXT;
extern const char* const OWN_ROW_TEXT;

// An administrator who can sign in: active and approved, as a session requires.
bool signs_in_as_admin(const Record& account);
// The account of `email` as the acting user may manage it: administrators any
// account, moderators only standard users.
Record managed_account(const ServerOptions& options, const ApiRequest& request, const std::string& email);
// The last administrator who can sign in may not lose the role, be deactivated
// or deleted: refused at once when plainly so, and the check returned is
// counted again inside the change's own transaction.
store::AccountChangeCheck protect_last_admin(const ServerOptions& options, const Record& account);
// Inside a change's transaction, after the change: an administrator who can
// sign in must remain.
void require_an_admin_left(store::Connection& conn, const Record& before);
bool account_email_is(const ApiRequest& request, const std::string& email);
// The panel the acting user works on: "admin" or "moderate".
std::string manager_key_of(const ApiRequest& request);
// The account's row as the acting user may manage it, read in the change's transaction.
void require_managed(const std::string& manager_key, const std::optional<store::UserRecord>& account);
std::string label_or(const Json& cell, const char* fallback);

// The route groups.
void register_sign_in_routes(ApiRouter& router, const AuthRouteContext& context);
void register_account_routes(ApiRouter& router, const AuthRouteContext& context);
void register_permission_routes(ApiRouter& router, const AuthRouteContext& context);
void register_reset_routes(ApiRouter& router, httplib::Server& http, const AuthRouteContext& context);

}  // namespace moravel::server::auth_routes
