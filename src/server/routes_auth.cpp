// The account routes: sign-in and sessions, accounts, roles and permissions,
// and password resets, each group in its own unit; here what they share.
#include "core/identity.h"
#include "core/text.h"
#include "domain/admin/accounts.h"
#include "server/routes.h"
#include "server/routes_auth_internal.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"

#include <httplib.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace moravel::server {

namespace auth_routes {

// `body` must be a JSON object, as value() throws on any other kind; a missing name reaches
// json_text as null.
std::string field(const Json& body, const char* name) { return json_text(body.value(name, Json())); }

// Picks the status from the store's message text, so a message reworded there drops to the default
// 400 unless it is changed here too. The first test matches only the start of the text, so that
// message may go on with details; the others must match in full.
[[noreturn]] void rethrow_account_error(const store::AccountError& error) {
    std::string text = error.what();
    int status = 400;
    if (text.rfind("This account is already signed in", 0) == 0) status = 409;
    else if (text == "Session not found." || text == "This account is signed in on another device." ||
             text == "Session has ended." || text == "Session has expired.")
        status = 409;
    else if (text == "Account not found." || text == "Reset token is invalid.") status = 404;
    else if (text == "This email is already registered.") status = 409;
    throw HttpError(status, text);
}

// Checks the form only, not whether such a token exists: 16 to 128 characters, each an ASCII
// letter, a digit, "_" or "-".
bool is_token_text(const std::string& token) {
    return token.size() >= 16 && token.size() <= 128 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
           });
}

std::string client_address(const ApiRequest& request, bool behind_proxy) {
    std::string peer = request.http.remote_addr;
    if (behind_proxy) {
        std::string forwarded = request.http.get_header_value("X-Forwarded-For");
        // The last entry is the one the nearest proxy appended; those before it may be whatever
        // the request arrived with. "a, b" gives "b", and a header without a comma is taken whole.
        // When nothing is left after trimming, the connection's own address stands.
        std::string last = trim(forwarded.substr(forwarded.rfind(',') == std::string::npos ? 0 : forwarded.rfind(',') + 1));
        if (!last.empty()) peer = last;
    }
    return peer;
}

// At least one may run, or enter() would wait for ever; with no waiting places a caller is refused
// as soon as all turns are taken.
PasswordHashTurns::PasswordHashTurns(int running, int waiting)
    : max_running_(std::max(1, running)), max_waiting_(std::max(0, waiting)) {}

// Each enter() that returns needs one leave(). One that throws has taken no turn and must not be
// matched by a leave().
void PasswordHashTurns::enter() {
    std::unique_lock lock(mutex_);
    if (running_ >= max_running_) {
        if (waiting_ >= max_waiting_) throw HttpError(429, "The server is busy. Please try again in a moment.");
        ++waiting_;
        // The wait gives up the mutex, so leave() can get in. The condition is tested again on
        // waking because a newcomer may have taken the freed turn first.
        freed_.wait(lock, [this] { return running_ < max_running_; });
        --waiting_;
    }
    ++running_;
}

void PasswordHashTurns::leave() {
    {
        // The lock ends with this block, before the notify, so the woken thread does not run
        // straight into a held mutex.
        std::lock_guard lock(mutex_);
        --running_;
    }
    freed_.notify_one();
}

AccountRequestRates::AccountRequestRates(std::filesystem::path db, int per_address, int in_all)
    : db_(std::move(db)), per_address_(per_address), in_all_(in_all) {}

// The address is counted first: count_one throws at the limit, so a request refused there uses up
// nothing of the count for all. A limit of 0 or less turns that count off.
void AccountRequestRates::count(const std::string& kind, const std::string& peer) {
    if (per_address_ > 0 && !peer.empty()) count_one("server.request_rate:" + kind + ":peer:" + peer, per_address_);
    if (in_all_ > 0) count_one("server.request_rate:" + kind + ":all", in_all_);
}

namespace {
constexpr std::int64_t RATE_WINDOW_SECONDS = 600;
}  // namespace

// Counts in fixed windows kept in the database, reading and writing back in one transaction. A
// refused request writes nothing, so repeated tries do not lengthen the wait.
void AccountRequestRates::count_one(const std::string& key, int limit) {
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::int64_t wait = store::with_record_transaction(db_, "app_settings", key, [&](store::Connection& conn) {
        Json stored = store::get_app_setting(conn, key, Json::object());
        std::int64_t start = 0, used = 0;
        if (stored.is_object()) {
            start = static_cast<std::int64_t>(json_number(stored.value("window_start", Json(0))).value_or(0));
            used = static_cast<std::int64_t>(json_number(stored.value("count", Json(0))).value_or(0));
        }
        // With nothing stored the start is 0, so a new window opens now. A start later than now
        // means the clock was set back; keeping it would stretch the wait beyond one window.
        if (now - start >= RATE_WINDOW_SECONDS || now < start) {
            start = now;
            used = 0;
        }
        // With a window begun at 1000 and a full count, a request at 1450 is told to wait 1000 +
        // 600 - 1450 = 150 seconds.
        if (used >= limit) return std::max<std::int64_t>(1, start + RATE_WINDOW_SECONDS - now);
        store::set_app_setting(conn, key, Json{{"window_start", start}, {"count", used + 1}});
        return std::int64_t{0};
    });
    if (wait > 0)
        throw HttpError(429, "Too many requests. Please try again in " + std::to_string(wait) + " seconds.");
}

namespace {

// Administrators who can sign in: active and approved, as a session requires.
int count_active_admins(store::Connection& conn) {
    // Keep these conditions in step with signs_in_as_admin, which judges a single account: a
    // missing or blank approval counts as approved in both.
    auto row = conn.execute("SELECT COUNT(*) FROM users WHERE role = ? AND is_active = 1 AND "
                            "LOWER(TRIM(COALESCE(approval_status, ''))) IN ('', 'approved')",
                            {"admin"})
                   .fetchone();
    return static_cast<int>(json_number((*row)[0]).value_or(0));
}

int password_hash_threads(const ServerOptions& options) {
    // A configured number wins. Otherwise half the hardware threads, held between 2 and 4: 6 give
    // 3, 16 give 4, and an unknown count (0) gives 2.
    if (options.password_hash_threads > 0) return options.password_hash_threads;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 2, 4);
}

}  // namespace

const char* const LAST_ADMIN_TEXT = "The last administrator cannot be removed, deactivated or demoted.";
const char* const OWN_ROW_TEXT = "You cannot change your own role, approval or active state.";

bool signs_in_as_admin(const Record& account) {
    std::string approval = to_lower_ascii(trim(record_text(account, "approval_status")));
    return normalize_role(record_text(account, "role")) == "admin" &&
           parse_active_flag(account["is_active"], false) && (approval.empty() || approval == "approved");
}

// The account of `email` as the acting user may manage it: administrators any
// account, moderators only standard users.
Record managed_account(const ServerOptions& options, const ApiRequest& request, const std::string& email) {
    require_role(request, "moderate");
    auto account = store::get_user_by_email(options.db_path, email);
    if (!account) throw HttpError(404, "Account not found.");
    if (request.user_role() != "admin" && normalize_role(record_text(*account, "role")) != "user")
        throw HttpError(403, "Moderators manage standard user accounts only.");
    // Only this copy loses the hash, so callers can pass the record on without it.
    account->erase("password_hash");
    return *account;
}

// The last administrator who can sign in may not lose the role, be deactivated
// or deleted. Refused at once when plainly so; the check handed to the store is
// counted again inside the change's own transaction, so two administrators
// demoting each other at the same moment cannot both succeed.
store::AccountChangeCheck protect_last_admin(const ServerOptions& options, const Record& account) {
    if (!signs_in_as_admin(account)) return {};
    int admins = store::with_transaction(options.db_path, store::Access::Read,
                                         [](store::Connection& conn) { return count_active_admins(conn); });
    // This count still includes the account itself, so 1 means no other is left.
    if (admins <= 1) throw HttpError(409, LAST_ADMIN_TEXT);
    return [](store::Connection& conn) {
        // Refuses only at 0, so it must run once the change is written: before that, the account
        // would still count itself.
        if (count_active_admins(conn) < 1) throw HttpError(409, LAST_ADMIN_TEXT);
    };
}

// Inside a change's transaction, after the change: an administrator who can
// sign in must remain.
void require_an_admin_left(store::Connection& conn, const Record& before) {
    // `before` is the account as it was ahead of the change; if it could not sign in as
    // administrator, the change cannot have removed one and the count is skipped.
    if (signs_in_as_admin(before) && count_active_admins(conn) < 1) throw HttpError(409, LAST_ADMIN_TEXT);
}

bool account_email_is(const ApiRequest& request, const std::string& email) {
    // Only `email` is normalized here; the session's is compared as it stands.
    return normalize_email(email) == request.user_email();
}

// The panel the acting user works on: "admin" or "moderate".
std::string manager_key_of(const ApiRequest& request) {
    require_role(request, "moderate");
    return request.user_role() == "admin" ? "admin" : "moderate";
}

// The account's row as the acting user may manage it, read in the change's transaction.
void require_managed(const std::string& manager_key, const std::optional<store::UserRecord>& account) {
    if (!account) throw HttpError(404, "Account not found.");
    // Takes the key from manager_key_of, so the decision needs no request inside the transaction.
    if (!domain::manages_account(manager_key, *account))
        throw HttpError(403, "Moderators manage standard user accounts only.");
}

std::string label_or(const Json& cell, const char* fallback) {
    std::string label = trim(json_text(cell.value("label", Json())));
    return label.empty() ? fallback : label;
}

}  // namespace auth_routes

void register_auth_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options) {
    using namespace auth_routes;
    // One context goes to all four groups, so they share the same hashing turns and request
    // limits. The turns are counted in this process's memory, the request counts in the database.
    const AuthRouteContext context{
        options,
        std::make_shared<PasswordHashTurns>(password_hash_threads(options), options.password_hash_waiting),
        std::make_shared<AccountRequestRates>(options.db_path, options.account_requests_per_address,
                                              options.account_requests_in_all)};
    register_sign_in_routes(router, context);
    register_account_routes(router, context);
    register_permission_routes(router, context);
    register_reset_routes(router, http, context);
}

}  // namespace moravel::server
