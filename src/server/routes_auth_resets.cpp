// Password resets: reset links by mail, tokens, and the link's pages.
#include "core/identity.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "mail/mail.h"
#include "server/routes.h"
#include "server/routes_auth_internal.h"
#include "server/server_mail.h"
#include "store/accounts.h"

#include <httplib.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

namespace moravel::server::auth_routes {

namespace {

// Lets a user who forgot a password set a new one through a mailed link carrying a token. A public
// request only puts the address in a queue; a background worker later creates the token, builds
// the link and mails it, while an administrator gets the token straight in the answer. The link's
// page posts the token and the new password back, and the JSON route takes the same pair from
// other clients. Both end in the same store call, which is where a token is finally accepted or
// refused.
std::string html_page(const std::string& title, const std::string& body) {
    // Title and body go in as they are, so callers pass finished markup and must check any request
    // text before putting it there.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:sans-serif;max-width:420px;margin:60px auto;color:#1f2937}"
           "input{display:block;width:100%;margin:6px 0 14px;padding:8px}button{padding:8px 18px}</style></head><body><h2>" +
           title + "</h2>" + body + "</body></html>";
}

const char* const RESET_REPLY = "If the address belongs to an active account, a reset link was sent to it.";

// Mail settings as the server may use them: its own outbox, and the password
// only for the host an administrator set.
net::MailSettings reset_mail_settings(const std::filesystem::path& db) { return server_mail_settings(db); }

// Reset links are made and mailed on one worker of their own, so the answer
// to the request is the same, and as fast, for every address, whether the
// account exists and whether the mail goes out. A full queue drops requests.
class ResetMailer {
public:
    explicit ResetMailer(std::filesystem::path db) : db_(std::move(db)), worker_([this](std::stop_token stop) { run(stop); }) {}
    // The stop request ends the wait in run(), and the join follows when worker_ is destroyed. A
    // mail being sent is finished first; addresses still queued are dropped.
    ~ResetMailer() {
        worker_.request_stop();
        wake_.notify_all();
    }
    void request(const std::string& email) {
        {
            std::lock_guard lock(mutex_);
            // With 64 addresses waiting, the next is dropped without a word to the caller. The one
            // being mailed has already left the queue and does not count.
            if (pending_.size() >= MAX_PENDING) return;
            pending_.push_back(email);
        }
        // Notified after the lock is released, so the woken worker does not run straight into a
        // held mutex.
        wake_.notify_one();
    }

private:
    static constexpr std::size_t MAX_PENDING = 64;

    void run(std::stop_token stop) {
        while (true) {
            std::string email;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, stop, [&] { return !pending_.empty(); });
                // The wait also returns on a stop request, possibly with an empty queue, so this
                // test must come before front().
                if (stop.stop_requested()) return;
                email = pending_.front();
                pending_.pop_front();
            }
            // The lock is released by now, so a slow mail server does not hold up request(). An
            // exception leaving the thread function would end the whole process, hence the catch
            // around each mail.
            try {
                send(email);
            } catch (const std::exception&) {
                // Nothing tells the requester; the administrator sees the mail log.
            }
        }
    }

    void send(const std::string& email) {
        net::MailSettings settings = reset_mail_settings(db_);
        std::string base = trim(record_text(settings, "reset_link_base_url"));
        // The mail text below names the same 15 minutes; change both together.
        auto expires = format_utc_time(std::chrono::system_clock::now() + std::chrono::minutes(15));
        std::string token;
        try {
            token = store::create_password_reset_token(db_, email, expires);
        } catch (const store::AccountError&) {
            return;  // unknown or not approved
        }
        // A base that already has a query gets the token as a further parameter: "/reset" becomes
        // "/reset?token=abc", "/reset?lang=en" becomes "/reset?lang=en&token=abc".
        std::string link = base + (base.find('?') == std::string::npos ? "?" : "&") + "token=" + token;
        net::send_email(settings, email, "Brantel ERP App password reset",
                        "A new password was requested for your account.\n\nOpen this link to set it:\n" + link +
                            "\n\nThe link is valid for 15 minutes. If you did not ask for it, ignore this message.\n");
    }

    std::filesystem::path db_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> pending_;
    // Must stay the last member: the thread starts in the constructor and uses the queue, mutex
    // and condition at once, so they have to exist before it. Being destroyed first, it is joined
    // while they are still there.
    std::jthread worker_;
};

// Whether reset links can be mailed at all; the same for every address.
bool reset_mail_configured(const std::filesystem::path& db) {
    net::MailSettings settings = reset_mail_settings(db);
    bool smtp = to_lower_ascii(trim(record_text(settings, "delivery_mode"))) == "smtp";
    // The link base is needed in every mode, the host only for smtp: " SMTP " with a blank host
    // counts as not configured, another mode with a blank host does not fail on it.
    return !trim(record_text(settings, "reset_link_base_url")).empty() &&
           !(smtp && trim(record_text(settings, "smtp_host")).empty());
}

}  // namespace

void register_reset_routes(ApiRouter& router, httplib::Server& http, const AuthRouteContext& context) {
    const auto db = context.options.db_path;
    const bool behind_proxy = context.options.behind_proxy;
    // Shared because the route's handler outlives this function; the worker runs until the last
    // copy of that handler is gone.
    auto mailer = std::make_shared<ResetMailer>(db);
    auto hashes = context.hashes;
    auto rates = context.rates;
    router.post("/api/auth/password-reset-token", "/api/auth/password-reset-token", Guard::Public,
                [db, mailer, behind_proxy, rates](ApiRequest& request) {
        const Json& body = request.body;
        std::string email = to_lower_ascii(trim(field(body, "email")));
        std::string token = bearer_token(request.http);
        auto actor = token.empty() ? std::nullopt : resolve_session(db, token);
        // A missing or unresolved session, or another role, is no error here: the request goes on
        // as a public one. The administrator's branch returns before the mail check, so it works
        // without a mail server.
        if (actor && normalize_role(record_text(*actor, "role")) == "admin") {
            std::string reset = account_call(
                [&] { return store::create_password_reset_token(db, email, trim(field(body, "expires_at"))); });
            return Json{{"ok", true}, {"token", reset}};
        }
        if (email.empty()) throw HttpError(400, "Email is required.");
        if (!reset_mail_configured(db)) throw HttpError(503, "Mail server is not configured yet.");
        // Counted only after the two checks above, which do not depend on whether the account
        // exists.
        rates->count("reset", client_address(request, behind_proxy));
        mailer->request(email);
        return Json{{"ok", true}, {"sent", true}, {"detail", RESET_REPLY}};
    });

    router.get("/api/auth/password-reset-token", "/api/auth/password-reset-token", Guard::Public, [db](ApiRequest& request) {
        auto row = store::get_password_reset_token(db, request.query("token"));
        if (!row) throw HttpError(404, "Reset token is invalid.");
        row->erase("token");
        return Json{{"token_row", *row}};
    });

    router.post("/api/auth/password-reset", "/api/auth/password-reset", Guard::Public,
                [db, behind_proxy, hashes, rates](ApiRequest& request) {
        // Counts under the same "reset" name as the mail request, by client address.
        rates->count("reset", client_address(request, behind_proxy));
        hashes->run([&] {
            return account_call([&] {
                store::update_user_password_with_token(db, field(request.body, "token"), field(request.body, "password"));
                return 0;
            });
        });
        return Json{{"ok", true}};
    });

    // ---------------------------------------------------------------- pages of the reset link

    router.document("/auth/reset-password", "GET");
    router.document("/auth/open-in-app", "GET");
    http.Get("/auth/reset-password", [](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.has_param("token") ? trim(req.get_param_value("token")) : "";
        // Only the token's form is checked here, not whether it is stored or expired; that is
        // settled when the form is posted. The token is pasted unescaped into the markup below, so
        // this test has to come first.
        if (!is_token_text(token)) {
            res.status = 400;
            res.set_content(html_page("Reset Password", "<p>Reset token is invalid.</p>"), "text/html; charset=utf-8");
            return;
        }
        res.set_content(html_page("Reset Password",
                                  "<form method=\"post\" action=\"/auth/reset-password\">"
                                  "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">"
                                  "<label>New Password<input type=\"password\" name=\"password\" minlength=\"8\" required></label>"
                                  "<label>Confirm Password<input type=\"password\" name=\"confirm\" minlength=\"8\" required></label>"
                                  "<button type=\"submit\">Update Password</button></form>"
                                  "<p><a href=\"/auth/open-in-app?token=" + token + "\">Open in the app instead</a></p>"),
                        "text/html; charset=utf-8");
    });
    router.post_page("/auth/reset-password", [db, hashes](const std::multimap<std::string, std::string>& form,
                                                          httplib::Response& res) {
        auto value = [&](const char* name) {
            auto it = form.find(name);
            // A missing field reads as empty, so a form without both passwords passes the
            // comparison and is stopped by the length check.
            return it == form.end() ? std::string() : it->second;
        };
        std::string token = trim(value("token"));
        std::string password = value("password");
        std::string confirm = value("confirm");
        std::string message;
        if (password != confirm) message = "Password confirmation does not match.";
        else if (password.size() < 8) message = "Password must be at least 8 characters.";
        else {
            try {
                // Without account_call, unlike the JSON route, so that the AccountError itself
                // reaches the catch below and its text is shown on the page. The returned 0 is a
                // filler nobody reads.
                hashes->run([&] {
                    store::update_user_password_with_token(db, token, password);
                    return 0;
                });
                message = "Password updated successfully. Please log in with your new password.";
            } catch (const store::AccountError& error) {
                res.status = 400;
                message = error.what();
            }
        }
        res.set_content(html_page("Reset Password", "<p>" + message + "</p>"), "text/html; charset=utf-8");
    });
    http.Get("/auth/open-in-app", [](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.has_param("token") ? trim(req.get_param_value("token")) : "";
        if (!is_token_text(token)) {
            res.status = 400;
            res.set_content(html_page("Reset Password", "<p>Reset token is invalid.</p>"), "text/html; charset=utf-8");
            return;
        }
        std::string link = "vesko://reset-password?token=" + token;
        // The script tries the app at once; the link stays for browsers that do not follow it.
        res.set_content(html_page("Reset Password", "<p><a href=\"" + link + "\">Open Brantel ERP App</a></p>"
                                                    "<script>location.href=\"" + link + "\";</script>"),
                        "text/html; charset=utf-8");
    });
}

}  // namespace moravel::server::auth_routes
