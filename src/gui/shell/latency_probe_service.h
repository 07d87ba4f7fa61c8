#pragma once
// The header's latency read-outs: App (how late a one-second tick runs) and
// Server (one health check at a time on the runner, the next after its result).
#include "gui/shell/app_after.h"

#include <QPointer>
#include <QString>

#include <optional>

class QTimer;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class LatencyProbeService {
public:
    static constexpr int APP_INTERVAL_MS = 1000;
    static constexpr int SERVER_FIRST_DELAY_MS = 1800;
    static constexpr int SERVER_INTERVAL_MS = 15000;

    explicit LatencyProbeService(MoravelApp& app) : app_(app) {}
    LatencyProbeService(const LatencyProbeService&) = delete;
    LatencyProbeService& operator=(const LatencyProbeService&) = delete;

    // "offline", "--" without a value, else the whole milliseconds (never below 0) and " ms".
    static QString format_value(std::optional<double> latency_ms, bool offline = false);
    void start();
    void stop();
    // Shows how late this tick ran and arms the next one.
    void measure_app_tick();
    // Replaces a probe already scheduled; a negative delay means the periodic interval.
    void schedule_server_probe(int delay_ms = -1);
    // One health check on the runner; the next probe follows its result when `schedule_next`.
    void measure_server_async(bool schedule_next = true);

    const QString& app_latency() const { return app_latency_; }
    const QString& server_latency() const { return server_latency_; }
    std::optional<AfterId> server_probe_after_id() const { return server_after_id_; }

    // Intervals; tests shorten them.
    int app_interval_ms = APP_INTERVAL_MS;
    int server_first_delay_ms = SERVER_FIRST_DELAY_MS;
    int server_interval_ms = SERVER_INTERVAL_MS;

private:
    void show_server(const QString& text, bool schedule_next);

    MoravelApp& app_;
    QPointer<QTimer> app_timer_;
    qint64 app_expected_at_ = 0;  // steady-clock ms; 0 before the first due time
    std::optional<AfterId> server_after_id_;
    QString app_latency_ = QStringLiteral("--");
    QString server_latency_ = QStringLiteral("--");
};

}  // namespace moravel::gui
