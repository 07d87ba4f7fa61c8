/*
 * Measures two delays and shows them in the main window: how late a repeating timer fires, and how
 * long a server check takes on the runner. start() arms both. measure_app_tick() re-arms its own
 * timer, while the server round goes from schedule_server_probe() through measure_server_async()
 * to show_server() and back to scheduling. Both rounds end by themselves once the application is
 * closing or the window is gone.
 */
#include "gui/shell/latency_probe_service.h"

#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "net/server_operations.h"

#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace moravel::gui {

namespace {

qint64 latency_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Only a boolean true counts: a missing field or a number 1 reads as a failed check.
bool latency_ok(const Record& record) {
    auto it = record.find("ok");
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

QString LatencyProbeService::format_value(std::optional<double> latency_ms, bool offline) {
    if (offline) return QStringLiteral("offline");
    if (!latency_ms || !std::isfinite(*latency_ms)) return QStringLiteral("--");
    // Rounded, and held at 0 because a tick may come early: 12.5 shows as "13 ms", -3 as "0 ms".
    return QString::number(std::max<long long>(0, std::llround(*latency_ms))) + QStringLiteral(" ms");
}

void LatencyProbeService::start() {
    MainWindow* window = app_.main_window();
    if (app_.app_closing() || !window) return;
    // The window owns the timer, so this pointer turns null with it and a later start() makes a
    // new one. A second start() with the same window reuses the timer.
    if (!app_timer_) {
        // A precise timer: a coarse one may fire early or late by a few per cent of its second.
        app_timer_ = new QTimer(window);
        app_timer_->setSingleShot(true);
        app_timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(app_timer_.data(), &QTimer::timeout, &app_, [this] { measure_app_tick(); });
    }
    app_expected_at_ = latency_now_ms() + app_interval_ms;
    app_timer_->start(app_interval_ms);
    schedule_server_probe(server_first_delay_ms);
}

void LatencyProbeService::measure_app_tick() {
    MainWindow* window = app_.main_window();
    if (app_.app_closing() || !window) return;
    const qint64 now = latency_now_ms();
    const double late = app_expected_at_ > 0 ? double(now - app_expected_at_) : 0.0;
    app_latency_ = format_value(late);
    if (QLabel* value = window->app_latency_value_label()) value->setText(app_latency_);
    // Counted from now, not from the missed due time, so lateness does not add up: a tick due at
    // 5000 that runs at 5040 shows "40 ms", and the next is due at 6040.
    app_expected_at_ = now + app_interval_ms;
    if (app_timer_) app_timer_->start(app_interval_ms);
}

void LatencyProbeService::schedule_server_probe(int delay_ms) {
    // Cancelled before the closing check, so a call during the close still leaves no probe
    // waiting.
    if (server_after_id_) app_.cancel_after(*server_after_id_);
    server_after_id_.reset();
    if (app_.app_closing()) return;
    const int delay = delay_ms < 0 ? server_interval_ms : delay_ms;
    server_after_id_ = app_.schedule_root_after(delay, [this] { measure_server_async(true); });
}

void LatencyProbeService::measure_server_async(bool schedule_next) {
    server_after_id_.reset();
    if (app_.app_closing()) return;
    // The worker gets copies only: it may outlive the app.
    const Record settings = app_.data().server_settings();
    const bool local_mode = app_.data().is_local_data_mode();
    std::shared_ptr<data::LocalServerControl> local = app_.data().local_server();
    // The worker uses its copies alone; `this` is only handed on to the posted call.
    app_.runner().run([post = app_.runner().poster(&app_), this, settings, local_mode, local, schedule_next] {
        QString text;
        try {
            const auto started = std::chrono::steady_clock::now();
            // The local server's check, and a start it needs, count as part of the answer time.
            if (local_mode && local) local->ensure_local_server_running();
            const Record result = net::test_server_connection(settings);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
            text = latency_ok(result) ? format_value(took.count()) : format_value(std::nullopt, true);
        } catch (...) {
            // Whatever was thrown shows as "offline", and the result is still posted, so the round
            // goes on.
            text = format_value(std::nullopt, true);
        }
        post([this, text, schedule_next] { show_server(text, schedule_next); });
    });
}

void LatencyProbeService::show_server(const QString& text, bool schedule_next) {
    MainWindow* window = app_.main_window();
    if (app_.app_closing() || !window) return;
    server_latency_ = text;
    if (QLabel* value = window->server_latency_value_label()) value->setText(text);
    emit app_.server_latency_shown(text);
    // The next probe follows this result, so a slow check never piles probes up.
    if (schedule_next) schedule_server_probe(server_interval_ms);
}

void LatencyProbeService::stop() {
    if (app_timer_) app_timer_->stop();
    if (server_after_id_) app_.cancel_after(*server_after_id_);
    server_after_id_.reset();
}

}  // namespace moravel::gui
