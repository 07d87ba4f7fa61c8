/*
 * Runs a self-renewing chain: schedule sets a timer, send makes one request on a worker, and
 * finish takes the outcome and sets the next timer. The next wait starts only once an outcome is
 * in, so a slow server stretches the interval instead of piling up requests. A missing email or
 * token, or a closing app, ends the chain until schedule is called again.
 */
#include "gui/shell/session_heartbeat_service.h"

#include "core/text.h"
#include "gui/shell/moravel_app.h"
#include "net/server_api.h"
#include "net/server_operations.h"

#include <QMessageBox>

namespace moravel::gui {

void SessionHeartbeatService::schedule() {
    if (app_.app_closing()) return;
    if (record_trimmed(app_.current_user(), "email").empty() || app_.current_session_token().empty()) return;
    after_id_ = app_.schedule_root_after(interval_ms, [this] { send(); });
}

void SessionHeartbeatService::send() {
    after_id_.reset();
    std::string email = record_trimmed(app_.current_user(), "email");
    std::string token = app_.current_session_token();
    // Checked again because the user may have signed out, or the app begun to close, while the
    // timer waited.
    if (app_.app_closing() || email.empty() || token.empty()) return;
    Record settings = app_.data().server_settings();
    // The worker makes the request only; its result comes back while the app is open.
    app_.runner().run([post = app_.runner().poster(&app_), this, settings, email, token] {
        bool ok = true;
        bool taken_over = false;
        std::string error;
        try {
            net::heartbeat_user_session(settings, email, token);
        } catch (const std::exception& failure) {
            ok = false;
            taken_over = is_takeover_error(failure);
            error = failure.what();
        }
        post([this, ok, taken_over, error] { finish(ok, taken_over, error); });
    });
}

void SessionHeartbeatService::finish(bool ok, bool taken_over, const std::string& error) {
    if (app_.app_closing()) return;
    if (!ok) {
        if (taken_over) {
            QString text = app_.t("login_session_ended");
            app_.set_status(text);
            QMessageBox::warning(app_.main_window(), app_.t("app_title"), text);
            app_.set_logout_requested(true);
            // The close is queued, so finish returns before on_app_close runs; this path skips
            // schedule, which stops the chain.
            app_.schedule_root_after(100, [this] { app_.on_app_close(); });
            return;
        }
        app_.set_status(error.empty() ? QStringLiteral("Session heartbeat failed.") : QString::fromStdString(error));
    }
    schedule();
}

// Status 409 alone is not enough: the detail, lower-cased, must hold one of the four phrases. A
// 409 with "Session has expired" counts; a 500 with the same text does not, and finish then just
// tries again later.
bool SessionHeartbeatService::is_takeover_error(const std::exception& failure) {
    const auto* answer = dynamic_cast<const net::ApiStatusError*>(&failure);
    if (!answer || answer->status() != 409) return false;
    std::string text = to_lower_ascii(answer->detail());
    for (const char* cause : {"another device", "session not found", "session has ended", "session has expired"})
        if (text.find(cause) != std::string::npos) return true;
    return false;
}

}  // namespace moravel::gui
