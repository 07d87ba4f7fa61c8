/*
 * Checks once at start-up whether a newer release is offered and, at the user's request, downloads
 * it and starts the updater. The start-up check runs its request on the runner and brings the
 * answer back through a poster and a timer, and the loading overlay is let go only after that. The
 * answer is kept as the manifest result, which colours the header button and is what the update
 * later reads. The update therefore depends on a result having been set before; without one it
 * just tells the user that there is nothing to install.
 */
#include "gui/shell/app_update_service.h"

#include "core/paths.h"
#include "core/version.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "net/server_settings.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <chrono>
#include <filesystem>

namespace moravel::gui {

namespace {

// A flag counts only when it is a real JSON true: a missing key, null, 1 or the text "true" all
// read as false, so a malformed manifest result cannot offer an update.
bool update_flag(const Record& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void AppUpdateService::run_startup_check() {
    // Set before any work starts, so a second call does nothing, even while the first check is
    // still running.
    if (startup_check_started_) return;
    startup_check_started_ = true;
    const Record settings = app_.data().server_settings();
    const auto auto_check = settings.find("auto_check_updates");
    // Automatic checks are on unless the setting is a boolean false; a missing value or one of
    // another type leaves them on.
    const bool checks = auto_check == settings.end() || !auto_check->is_boolean() || auto_check->get<bool>();
    std::string mode = record_trimmed(settings, "data_mode");
    if (mode.empty()) mode = "local";
    // Without a check nothing else would finish the loading overlay on this path, so it is done
    // here. An empty data mode was turned into "local" above and ends here too.
    if (!checks || mode == "local") return app_.finalize_main_ui_loading_overlay_when_ready();

    const QString checking = app_.t("online_setup_checking_updates");
    app_.update_main_ui_loading_overlay_progress(98, checking);
    // The same verified check as Check Updates: an unsigned, foreign, plain-HTTP
    // or older manifest must not light the header button either.
    app_.runner().run([post = app_.runner().poster(&app_), this, settings, key = public_key] {
        const auto started = std::chrono::steady_clock::now();
        const Record result =
            data::check_signed_update_manifest(settings, APP_VERSION, APP_RELEASE_CHANNEL, key);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The answer is applied no sooner than 800 ms after the check began, so the progress text
        // can be read. A check of 300 ms waits 500 ms more; one of 2000 ms gives -1200, which is
        // raised to 0.
        const int delay = std::max<int>(0, 800 - static_cast<int>(took.count()));
        post([this, result, delay] {
            app_.schedule_root_after(delay, [this, result] {
                set_button_state(result);
                const auto flag = [&](const char* name) { return update_flag(result, name); };
                if (flag("ok") && flag("update_available")) {
                    // The status text holds the version line first, then the download address and
                    // the notes where they are filled, one per line. Without a remote version the
                    // running one is named.
                    std::string version = record_trimmed(result, "remote_version");
                    QStringList lines{app_.t("online_setup_update_available",
                                        {{"version", version.empty() ? std::string(APP_VERSION) : version}})};
                    for (const char* key : {"download_url", "notes"}) {
                        std::string value = record_trimmed(result, key);
                        if (!value.empty()) lines << QString::fromStdString(value);
                    }
                    app_.set_status(lines.join(QLatin1Char('\n')));
                } else if (!flag("ok")) {
                    // A failed check shows its own message, or a general one when it brought none.
                    // A check that succeeds without finding an update leaves the status line as it
                    // was.
                    std::string message = record_trimmed(result, "message");
                    app_.set_status(message.empty() ? app_.t("online_setup_update_failed") : QString::fromStdString(message));
                }
                app_.finalize_main_ui_loading_overlay_when_ready();
            });
        });
    });
}

void AppUpdateService::set_button_state(const Record& manifest_result) {
    // Stored before the button is looked up, so the update can use the result even when there is
    // no main window yet. Anything but an object becomes an empty one, which reads as no update.
    manifest_result_ = manifest_result.is_object() ? manifest_result : Record::object();
    QPushButton* button = app_.main_window() ? app_.main_window()->update_app_button() : nullptr;
    if (!button) return;
    const bool alert = update_flag(manifest_result_, "ok") && update_flag(manifest_result_, "update_available");
    button->setText(app_.t(alert ? "update_app_button_alert" : "update_app_button"));
    set_named_style(button, alert ? QStringLiteral("UpdateAlert") : QString());
}

// Goes through its conditions in order, each with its own message: an update is known, it has a
// download address, this is a packaged install, the user agrees and the updater script exists.
// Nothing is downloaded or changed before all of them hold.
void AppUpdateService::start_update() {
    const Record& result = manifest_result_;
    const QString title = app_.t("update_app_confirm_title");
    if (!update_flag(result, "ok") || !update_flag(result, "update_available")) {
        QMessageBox::information(app_.main_window(), title, app_.t("update_app_no_update"));
        return;
    }
    if (record_trimmed(result, "download_url").empty()) {
        QMessageBox::warning(app_.main_window(), title, app_.t("update_app_missing_url"));
        return;
    }
    const std::filesystem::path program_dir = QCoreApplication::applicationDirPath().toStdString();
    if (!data::is_packaged_install(program_dir)) {
        QMessageBox::information(app_.main_window(), title, app_.t("update_app_packaged_only"));
        return;
    }
    std::string version = record_trimmed(result, "remote_version");
    if (version.empty()) version = APP_VERSION;
    if (QMessageBox::question(app_.main_window(), title, app_.t("update_app_confirm_message", {{"version", version}})) !=
        QMessageBox::Yes)
        return;
    const std::filesystem::path script = data::update_script_path(program_dir);
    if (!std::filesystem::is_regular_file(script)) {
        QMessageBox::warning(app_.main_window(), title, QStringLiteral("Updater script not found:\n") + QString::fromStdString(script.string()));
        return;
    }
    // Downloaded and checked on the runner into a private folder; the checked
    // package's own folder holds the updater that runs.
    QPushButton* button = app_.main_window() ? app_.main_window()->update_app_button() : nullptr;
    // Disabled while the package is prepared, so a second click cannot start a parallel download;
    // the answer enables it again, whether preparing succeeded or not.
    if (button) button->setEnabled(false);
    app_.set_status(app_.t("update_app_downloading"));
    const data::ManifestVerdict verdict = data::verdict_of_update_result(result);
    const auto& paths = runtime_paths();
    const std::filesystem::path program_file = QCoreApplication::applicationFilePath().toStdString();
    // Read here, before the work is handed over, so the worker gets plain copies and does not
    // touch the application's data.
    const int timeout = net::settings_timeout_seconds(app_.data().server_settings());
    app_.runner().run(
        &app_,
        [verdict, paths, program_dir, program_file, timeout]() -> std::pair<data::UpdateInstaller, std::string> {
            // An exception must not leave the worker, so its text travels back as the second half
            // of the pair; the answer shows that text and stops there.
            try {
                std::filesystem::path package = data::download_update_package(verdict, paths.data_dir / "updates", timeout);
                return {data::prepare_update_installer(package, verdict.manifest, program_dir, program_file,
                                                         static_cast<long>(QCoreApplication::applicationPid()),
                                                         paths.debug_dir / "app_update.log"),
                        std::string()};
            } catch (const std::exception& error) {
                return {data::UpdateInstaller{}, error.what()};
            }
        },
        [this, title, button](std::pair<data::UpdateInstaller, std::string> prepared) {
            if (button) button->setEnabled(true);
            if (!prepared.second.empty()) {
                QMessageBox::critical(app_.main_window(), title, QString::fromStdString(prepared.second));
                return;
            }
            // The script comes first because bash takes its first argument as the file to run and
            // passes the rest on to it.
            QStringList arguments{QString::fromStdString(prepared.first.script.string())};
            for (const auto& argument : prepared.first.arguments) arguments << QString::fromStdString(argument);
            // Started detached, so the updater goes on running after this application has closed.
            if (!QProcess::startDetached(QStringLiteral("bash"), arguments)) {
                QMessageBox::critical(app_.main_window(), title, QStringLiteral("Cannot start the updater."));
                return;
            }
            app_.set_status(app_.t("update_app_starting"));
            app_.set_logout_requested(false);
            // The close waits 300 ms after the status text is set; if the timer cannot be
            // scheduled, the application closes at once, as the updater is already running.
            if (!app_.schedule_root_after(300, [this] { app_.on_app_close(); })) app_.on_app_close();
        });
}

}  // namespace moravel::gui
