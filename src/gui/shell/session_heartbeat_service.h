#pragma once
// Keeps the signed-in session alive: a heartbeat request on the runner every
// few minutes; a session ended or taken over elsewhere closes the app.
#include "gui/shell/app_after.h"

#include <exception>
#include <optional>
#include <string>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class SessionHeartbeatService {
public:
    static constexpr int INTERVAL_MS = 180000;

    explicit SessionHeartbeatService(MoravelApp& app) : app_(app) {}
    SessionHeartbeatService(const SessionHeartbeatService&) = delete;
    SessionHeartbeatService& operator=(const SessionHeartbeatService&) = delete;

    void schedule();
    void send();
    void finish(bool ok, bool taken_over, const std::string& error);
    // The server's 409 saying this session was ended or taken over.
    static bool is_takeover_error(const std::exception& failure);
    std::optional<AfterId> after_id() const { return after_id_; }
    void forget_scheduled() { after_id_.reset(); }

    // Tests shorten it.
    int interval_ms = INTERVAL_MS;

private:
    MoravelApp& app_;
    std::optional<AfterId> after_id_;
};

}  // namespace moravel::gui
