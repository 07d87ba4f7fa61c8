// The header's live parts: the App and Server latency read-outs, the bell of
// accounts waiting for approval with its dialog, and the Update App button.
#include "core/identity.h"
#include "core/text.h"
#include "data/gateways.h"
#include "data/image_sync.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "net/server_settings.h"
#include "core/paths.h"
#include "core/version.h"
#include "data/app_update.h"
#include <QCoreApplication>
#include <QProcess>
#include <filesystem>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <thread>

namespace moravel {

namespace {

// Reads the steady clock, which does not follow changes of the system time. Only the difference
// between two readings means anything; the value is not a date.
qint64 steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True only for a key that is present and holds the boolean true. A missing key, a null, the
// number 1 or the string "true" all count as false, and the type check before get keeps a wrong
// type from throwing.
bool json_true(const Record& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// ---------------------------------------------------------------- post-start tasks

void MoravelApp::schedule_post_startup_background_tasks() {
    // The flag is set before anything is scheduled, so a second call adds no second set of timers.
    // The three delays all count from this call, not from one another, and nothing is scheduled
    // once the app is closing.
    if (app_closing_ || post_startup_background_tasks_scheduled_) return;
    post_startup_background_tasks_scheduled_ = true;
    schedule_root_after(LOCAL_SERVER_CHECK_DELAY_MS, [this] {
        // The pointer is tested when the timer fires, not when it is set, so a control that is
        // gone or was never made by then is skipped.
        if (local_server_) local_server_->ensure_local_server_for_mode_async();
    });
    schedule_root_after(LATENCY_MONITORS_START_DELAY_MS, [this] { schedule_latency_monitors(); });
    schedule_root_after(IMAGE_SYNC_FIRST_TICK_DELAY_MS, [this] { image_sync().run_background_image_sync_tick(); });
}

// Builds the sync on the first call and returns the same object afterwards. The hooks hold `this`
// and ask the app for its state at each call, so the sync must not use them after the app object
// is gone.
data::ImageSync& MoravelApp::image_sync() {
    if (!image_sync_) {
        data::ImageSyncHooks hooks;
        hooks.server_in_use = [this] { return data_ && data_->should_use_server_data_source(); };
        hooks.schedule_after = [this](int ms, std::function<void()> fn) { schedule_root_after(ms, std::move(fn)); };
        hooks.status_text = [this] { return status_text_.toStdString(); };
        hooks.set_status = [this](const std::string& text) { set_status(QString::fromStdString(text)); };
        // A plain string taken once, while the sync is built; status_text above is a function and
        // gives the text of the moment.
        hooks.ready_text = t("ready").toStdString();
        hooks.closing = [this] { return app_closing_; };
        // Its runs follow one another; one queued at the close is dropped and made again at the next start.
        hooks.start_worker = [this](std::function<void()> fn) { runner().run_in_lane(IMAGE_SYNC_LANE, std::move(fn)); };
        // The record lists and their saves come from the tech-pack and samples modules.
        hooks.tech_pack_library = image_sync_tech_pack_library;
        hooks.sample_rows = image_sync_sample_rows;
        image_sync_ = std::make_unique<data::ImageSync>(std::move(hooks));
    }
    return *image_sync_;
}

// ---------------------------------------------------------------- latency read-outs

QString MoravelApp::format_latency_value(std::optional<double> latency_ms, bool offline) {
    // Offline wins over a measured value. A missing, infinite or NaN latency gives "--", which
    // also keeps llround below from getting a value it cannot convert.
    if (offline) return QStringLiteral("offline");
    if (!latency_ms || !std::isfinite(*latency_ms)) return QStringLiteral("--");
    // Rounded to the nearest whole millisecond and never below zero: 12.6 gives "13 ms" and -3.2
    // gives "0 ms". A timer that fires slightly early would otherwise show a negative latency.
    return QString::number(std::max<long long>(0, std::llround(*latency_ms))) + QStringLiteral(" ms");
}

// Starts both read-outs. A repeated call reuses the timer and restarts it with a new due time, and
// the server probe replaces the one still waiting, so neither read-out runs twice.
void MoravelApp::schedule_latency_monitors() {
    if (app_closing_ || !window_) return;
    if (!app_latency_timer_) {
        // A precise timer: a coarse one may fire early or late by a few per cent of its second.
        app_latency_timer_ = new QTimer(window_.data());
        // Single shot, because measure_app_latency_tick sets a new due time and starts the timer
        // again itself.
        app_latency_timer_->setSingleShot(true);
        app_latency_timer_->setTimerType(Qt::PreciseTimer);
        connect(app_latency_timer_.data(), &QTimer::timeout, this, &MoravelApp::measure_app_latency_tick);
    }
    // The due time is noted together with the start of the timer; the tick takes its lateness from
    // this value, so the two must use the same interval.
    app_latency_expected_at_ = steady_ms() + app_latency_interval_ms;
    app_latency_timer_->start(app_latency_interval_ms);
    schedule_server_latency_probe(server_latency_first_delay_ms);
}

// Measures how late the event loop delivers a timer. A tick due at 5000 that runs at 5040 shows
// "40 ms": something kept the user-interface thread busy for that long.
void MoravelApp::measure_app_latency_tick() {
    if (app_closing_ || !window_) return;
    const qint64 now = steady_ms();
    // A due time of zero means none was set, and the tick then counts as on time.
    const double late = app_latency_expected_at_ > 0 ? double(now - app_latency_expected_at_) : 0.0;
    header_app_latency_ = format_latency_value(late);
    if (QLabel* value = window_->app_latency_value_label()) value->setText(header_app_latency_);
    // The next due time counts from now, not from the missed one, so a delay is shown once and not
    // carried on. With an interval of 1000, a tick that ran at 5040 instead of 5000 is next due at
    // 6040.
    app_latency_expected_at_ = now + app_latency_interval_ms;
    if (app_latency_timer_) app_latency_timer_->start(app_latency_interval_ms);
}

// Keeps at most one probe waiting: the earlier one is cancelled before a new one is set, and also
// when the app is closing and no new one follows. A negative delay stands for the normal interval;
// zero is used as given.
void MoravelApp::schedule_server_latency_probe(int delay_ms) {
    if (server_latency_after_id_) cancel_after(*server_latency_after_id_);
    server_latency_after_id_.reset();
    if (app_closing_) return;
    const int delay = delay_ms < 0 ? server_latency_interval_ms : delay_ms;
    server_latency_after_id_ = schedule_root_after(delay, [this] { measure_server_latency_async(true); });
}

void MoravelApp::measure_server_latency_async(bool schedule_next) {
    // When the timer calls this, its id is spent. Clearing it keeps the next scheduling from
    // cancelling an id that has already fired.
    server_latency_after_id_.reset();
    if (app_closing_ || !data_) return;
    // The worker gets copies only: it may outlive this object.
    const Record settings = data_->server_settings();
    const bool local_mode = data_->is_local_data_mode();
    std::shared_ptr<data::LocalServerControl> local = data_->local_server();
    // The poster is made here, before the task is handed over. Labels and members are changed only
    // in the posted function, not on the worker.
    runner_->run([post = runner_->poster(this), this, settings, local_mode, local, schedule_next] {
        QString text;
        try {
            const auto started = std::chrono::steady_clock::now();
            // The local server's check, and a start it needs, count as part of the answer time.
            if (local_mode && local) local->ensure_local_server_running();
            const Record result = net::test_server_connection(settings);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
            // An answer without a true "ok" shows as offline, however fast it came.
            text = json_true(result, "ok") ? format_latency_value(took.count()) : format_latency_value(std::nullopt, true);
        } catch (...) {
            // Every exception ends as "offline" and not as a lost task, so the post below still
            // runs and the chain of probes goes on.
            text = format_latency_value(std::nullopt, true);
        }
        post([this, text, schedule_next] { show_server_latency(text, schedule_next); });
    });
}

// Last step of a probe: keeps the text, shows it, emits the signal and sets the next probe. When
// the app is closing or the window is gone it returns before that, which ends the chain.
void MoravelApp::show_server_latency(const QString& text, bool schedule_next) {
    if (app_closing_ || !window_) return;
    header_server_latency_ = text;
    if (QLabel* value = window_->server_latency_value_label()) value->setText(text);
    emit server_latency_shown(text);
    // The next probe follows this result, so a slow check never piles probes up.
    if (schedule_next) schedule_server_latency_probe(server_latency_interval_ms);
}

// Stops what is waiting. A probe already on the worker is not called back; its result still
// reaches show_server_latency, where app_closing_ keeps it from setting another.
void MoravelApp::stop_latency_monitors() {
    if (app_latency_timer_) app_latency_timer_->stop();
    if (server_latency_after_id_) cancel_after(*server_latency_after_id_);
    server_latency_after_id_.reset();
}

// ---------------------------------------------------------------- notifications

namespace {

// Accounts waiting for approval that a user of `role` may approve.
std::vector<Record> pending_notification_rows(const data::DataContext& ctx, const std::string& role) {
    std::vector<Record> rows;
    for (const Record& account : data::fetch_users_from_source(ctx)) {
        if (!account.is_object()) continue;
        // Trimmed and in lower case before comparing, so " Pending " counts too. Entries that are
        // not objects were skipped above, before their fields are read.
        if (to_lower_ascii(record_trimmed(account, "approval_status")) != "pending") continue;
        const std::string account_role = to_lower_ascii(record_trimmed(account, "role"));
        // A moderator approves plain users only; an account without a role is one.
        if (role == "moderate" && !account_role.empty() && account_role != "user") continue;
        rows.push_back(account);
    }
    return rows;
}

}  // namespace

void MoravelApp::load_pending_notifications(std::function<void(const std::vector<Record>&)> apply) {
    const std::string role = to_lower_ascii(trim(record_text(current_user_, "role")));
    // For other roles, or without data, `apply` is called at once with an empty list, before this
    // method returns. Otherwise it runs later with the worker's result, so callers must cope with
    // both orders.
    if ((role != "admin" && role != "moderate") || !data_) return apply({});
    // The account list is read on a worker over its own context of copies.
    runner_->run(
        this,
        [ctx = data_->snapshot(), role] {
            std::vector<Record> rows;
            try {
                rows = pending_notification_rows(*ctx, role);
            } catch (const std::exception&) {
                // Nothing readable counts as nothing pending.
            }
            return rows;
        },
        [apply = std::move(apply)](std::vector<Record> rows) { apply(rows); });
}

void MoravelApp::refresh_notifications() {
    load_pending_notifications([this](const std::vector<Record>& rows) {
        // The window is tested here because the list may arrive after it has gone. An empty list
        // still sets the text, to a count of 0.
        if (window_ && window_->notification_button()) {
            window_->notification_button()->setText(QStringLiteral("\U0001F514 ") + QString::number(rows.size()));
        }
    });
}

void MoravelApp::open_notifications_dialog() {
    if (!window_ || app_closing_) return;
    // The dialog opens when the list has arrived, not at the click; show_notifications_dialog
    // therefore tests window and closing state again.
    load_pending_notifications([this](const std::vector<Record>& rows) { show_notifications_dialog(rows); });
}

void MoravelApp::show_notifications_dialog(const std::vector<Record>& rows) {
    if (!window_ || app_closing_) return;
    // Lives on the stack: exec below returns only when the dialog is closed, and the widgets
    // parented to it are destroyed with it.
    QDialog dialog(window_.data());
    dialog.setObjectName("notificationsDialog");
    dialog.setModal(true);
    dialog.setWindowTitle(t("notifications_title"));
    // The muted caption carries the content colour; the dialog shares it.
    gui::set_named_style(&dialog, QStringLiteral("Content"));
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* heading = new QLabel(t("notifications_title"), &dialog);
    heading->setObjectName("notificationsHeading");
    QFont heading_font(QStringLiteral("Segoe UI"), 14);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    column->addWidget(heading);
    auto* caption = new QLabel(t("notifications_pending_accounts"), &dialog);
    caption->setObjectName("notificationsCaption");
    gui::set_named_style(caption, QStringLiteral("Muted"));
    column->addWidget(caption);

    QStringList lines;
    for (const Record& row : rows) {
        std::string email = record_trimmed(row, "email");
        std::string name = record_trimmed(row, "display_name");
        // Without a display name the email stands in for it and appears twice; a name without an
        // email gives "- Name (-)".
        if (name.empty()) name = email;
        lines << QString::fromStdString("- " + name + " (" + (email.empty() ? std::string("-") : email) + ")");
    }
    auto* box = new QPlainTextEdit(&dialog);
    box->setObjectName("notificationsText");
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setPlainText(rows.empty() ? t("notifications_empty") : lines.join(QLatin1Char('\n')));
    box->setReadOnly(true);
    // 54 characters by 10 lines.
    const QFontMetrics metrics(box->font());
    const int frame = 2 * box->frameWidth() + 2 * int(box->document()->documentMargin());
    // The scroll bar's width is added so that it does not take room from the 54 characters when it
    // shows.
    box->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('0')) * 54 + frame + box->verticalScrollBar()->sizeHint().width(),
                      metrics.lineSpacing() * 10 + frame);
    column->addWidget(box);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* close = new QPushButton(t("close"), &dialog);
    close->setObjectName("close");
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(close);
    column->addLayout(row);

    center_dialog(&dialog, 420, 280);
    // Fixed only after center_dialog, so that the size reached there is the one that is kept.
    dialog.setFixedSize(dialog.size());
    dialog.exec();
}

// ---------------------------------------------------------------- update button

void MoravelApp::set_update_app_button_state(const Record& manifest_result) {
    // Kept even when there is no button, since start_app_update decides from it. Anything but an
    // object becomes an empty one, in which both flags read as false.
    update_app_manifest_result_ = manifest_result.is_object() ? manifest_result : Record::object();
    QPushButton* button = window_ ? window_->update_app_button() : nullptr;
    if (!button) return;
    const bool alert = json_true(update_app_manifest_result_, "ok") && json_true(update_app_manifest_result_, "update_available");
    button->setText(t(alert ? "update_app_button_alert" : "update_app_button"));
    gui::set_named_style(button, alert ? QStringLiteral("UpdateAlert") : QString());
}

// Runs the cheap checks first, then asks the user, then downloads on the worker. The app closes
// only after the updater process has started; any earlier failure shows a message and leaves the
// app running.
void MoravelApp::start_app_update() {
    const Record& result = update_app_manifest_result_;
    const QString title = t("update_app_confirm_title");
    if (!json_true(result, "ok") || !json_true(result, "update_available")) {
        QMessageBox::information(window_, title, t("update_app_no_update"));
        return;
    }
    if (record_trimmed(result, "download_url").empty()) {
        QMessageBox::warning(window_, title, t("update_app_missing_url"));
        return;
    }
    const std::filesystem::path program_dir = QCoreApplication::applicationDirPath().toStdString();
    if (!domain::is_packaged_install(program_dir)) {
        QMessageBox::information(window_, title, t("update_app_packaged_only"));
        return;
    }
    std::string version = record_trimmed(result, "remote_version");
    if (version.empty()) version = APP_VERSION;
    if (QMessageBox::question(window_, title, t("update_app_confirm_message", {{"version", version}})) !=
        QMessageBox::Yes)
        return;
    const std::filesystem::path script = domain::update_script_path(program_dir);
    if (!std::filesystem::is_regular_file(script)) {
        QMessageBox::warning(window_, title, QStringLiteral("Updater script not found:\n") + QString::fromStdString(script.string()));
        return;
    }
    // Downloaded and checked on the runner into a private folder; the checked
    // package's own folder holds the updater that runs.
    QPushButton* button = window_ ? window_->update_app_button() : nullptr;
    // Blocks a second click during the download. The result function enables the button again
    // before it looks at the outcome, so a failure leaves it usable.
    if (button) button->setEnabled(false);
    set_status(t("update_app_downloading"));
    const domain::ManifestVerdict verdict = domain::verdict_of_update_result(result);
    const auto& paths = runtime_paths();
    const std::filesystem::path program_file = QCoreApplication::applicationFilePath().toStdString();
    const int timeout = net::settings_timeout_seconds(data_ ? data_->server_settings() : server_settings_);
    runner_->run(
        this,
        [verdict, paths, program_dir, program_file, timeout]() -> std::pair<domain::UpdateInstaller, std::string> {
            try {
                std::filesystem::path package = domain::download_update_package(verdict, paths.data_dir / "updates", timeout);
                return {domain::prepare_update_installer(package, verdict.manifest, program_dir, program_file,
                                                         static_cast<long>(QCoreApplication::applicationPid()),
                                                         paths.debug_dir / "app_update.log"),
                        std::string()};
            } catch (const std::exception& error) {
                return {domain::UpdateInstaller{}, error.what()};
            }
        },
        [this, title, button](std::pair<domain::UpdateInstaller, std::string> prepared) {
            if (button) button->setEnabled(true);
            if (!prepared.second.empty()) {
                QMessageBox::critical(window_, title, QString::fromStdString(prepared.second));
                return;
            }
            // The script comes first, then its arguments, each as its own list element, so paths
            // with spaces need no quoting.
            QStringList arguments{QString::fromStdString(prepared.first.script.string())};
            for (const auto& argument : prepared.first.arguments) arguments << QString::fromStdString(argument);
            // A detached process lives on after this one exits. If it cannot be started, the app
            // stays open.
            if (!QProcess::startDetached(QStringLiteral("bash"), arguments)) {
                QMessageBox::critical(window_, title, QStringLiteral("Cannot start the updater."));
                return;
            }
            set_status(t("update_app_starting"));
            logout_requested_ = false;
            // The short delay lets the event loop draw the status text first. If no timer could be
            // set, the app closes at once, since the updater is already running.
            if (!schedule_root_after(300, [this] { on_app_close(); })) on_app_close();
        });
}

}  // namespace moravel
