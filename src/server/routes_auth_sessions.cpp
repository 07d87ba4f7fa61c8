// Sign-in and device sessions.
#include "core/identity.h"
#include "core/json_truth.h"
#include "core/text.h"
#include "server/routes.h"
#include "server/routes_auth_internal.h"
#include "store/accounts.h"

namespace moravel::server::auth_routes {

void register_sign_in_routes(ApiRouter& router, const AuthRouteContext& context) {
    const auto db = context.options.db_path;
    const bool behind_proxy = context.options.behind_proxy;
    auto hashes = context.hashes;
    router.post("/api/auth/login", "/api/auth/login", Guard::Public, [db, behind_proxy, hashes](ApiRequest& request) {
        const Json& body = request.body;
        // Repeated wrong passwords for an account from one address wait longer
        // each time; others at that address, and the account from elsewhere, do not.
        const store::SignInAttempt attempt{client_address(request, behind_proxy), normalize_email(field(body, "email"))};
        if (int wait = store::sign_in_wait_seconds(db, attempt); wait > 0)
            throw HttpError(429, "Too many failed sign-ins. Try again in " + std::to_string(wait) + " seconds.");
        auto user =
            hashes->run([&] { return store::authenticate_user(db, field(body, "email"), field(body, "password")); });
        if (!user) {
            store::record_sign_in_failure(db, attempt);
            throw HttpError(401, "Email or password is incorrect.");
        }
        store::clear_sign_in_failures(db, attempt);
        auto session = account_call([&] {
            return store::start_user_session(db, field(body, "email"), field(body, "device_id"),
                                             field(body, "device_name"), field(body, "client_type"),
                                             parse_active_flag(body.value("force_takeover", Json(false)), false));
        });
        return Json{{"user", *user},
                    {"session", session},
                    {"session_token", session["session_token"]},
                    {"must_change_password", json_truth(user->value("must_change_password", Json(0)))}};
    });

    router.post("/api/auth/session/heartbeat", "/api/auth/session/heartbeat", Guard::Public, [db](ApiRequest& request) {
        const Json& body = request.body;
        try {
            return store::heartbeat_user_session(db, field(body, "email"), field(body, "device_id"),
                                                 field(body, "session_token"));
        } catch (const store::AccountError& error) {
            // A session that was never there answers as one taken over, so the
            // answer does not tell which addresses have a running session.
            if (std::string(error.what()) == "Session not found.")
                throw HttpError(409, "This account is signed in on another device.");
            rethrow_account_error(error);
        }
    });

    router.post("/api/auth/logout", "/api/auth/logout", Guard::Public, [db](ApiRequest& request) {
        const Json& body = request.body;
        std::string token = trim(field(body, "session_token"));
        // Ending a session needs its token, so nobody ends another's session by e-mail alone.
        if (!token.empty()) store::end_user_session(db, field(body, "email"), field(body, "device_id"), token);
        return Json{{"ok", true}};
    });
}

}  // namespace moravel::server::auth_routes
