// The header's latency read-outs, the bell of accounts waiting for approval
// and the Update App button, against a real moravel-server on loopback.
#include "gui/gui_app.h"
#include "server/server_fixture.h"
#include "gui/shell/shell_test_support.h"

#include "core/paths.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "net/server_api.h"
#include "net/server_settings.h"
#include "store/accounts.h"
#include "store/init_db.h"
#include "support/temp_dir.h"
#include "support/update_keys.h"
#include "gui/shell/app_update_service.h"
#include "gui/shell/latency_probe_service.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

using test::when_modal;

// Runs the signed-in application against a live server and reads the header through its own
// widgets. SetUp saves settings that point at the loopback server, and start() then creates a
// session and builds the application, so a test that needs other settings must save them before
// calling start(). Results arrive from background work, so the tests poll for them, and some stop
// the server or swap settings midway to see the header follow. The helper here turns "13 ms" into
// 13 and gives -1 for "--" or "offline", so a value of 0 or more means a real reading.
int read_out_ms(const QString& text) {
    if (!text.endsWith(QStringLiteral(" ms"))) return -1;
    return text.chopped(3).toInt();
}

class HeaderStatus : public test::ServerTest {
protected:
    void SetUp() override {
        test::gui_app();
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so it has to be
        // checked here before the port and database path are used.
        if (IsSkipped() || HasFatalFailure()) return;
        paths_ = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
        // The application's paths name the same database file the server uses, in place of the
        // default under the temporary root.
        paths_.db_path = db_path_;
        init_runtime_paths(paths_);
        // Storage is prepared before the settings file inside it is read and written.
        ensure_runtime_storage(paths_);
        Record settings = net::load_server_settings(paths_.server_settings_path);
        settings["api_base_url"] = "http://127.0.0.1:" + std::to_string(port_);
        settings["data_mode"] = "online";
        net::save_server_settings(paths_.server_settings_path, settings);
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->deleteLater();
        QCoreApplication::processEvents();
        // The token is set through a free function and outlives the application, so without this
        // the next test would begin with the old session.
        net::clear_session_token();
        ServerTest::TearDown();
    }

    // A signed-in user of `role` with a running session on the server; `name`
    // tells accounts of one role apart.
    std::unique_ptr<MoravelApp> start(const std::string& role,
                                      std::shared_ptr<data::LocalServerControl> local = nullptr,
                                      const std::string& name = "") {
        const std::string email = role + name + "@example.com";
        std::string token = seed_session(email, role);
        // The token goes to the network layer before the application exists, and into current_user
        // below, so both speak for the same session.
        net::set_session_token(token);
        AppStart start;
        start.current_user = {{"email", email}, {"display_name", "Signed " + role}, {"role", role},
                              {"session_token", token}};
        // No module pages are asked for; these tests need only the header.
        start.modules = {};
        start.local_server = std::move(local);
        return std::make_unique<MoravelApp>(std::move(start));
    }

    // Kept by the fixture so that a test can rewrite the saved server settings before it starts
    // the application.
    RuntimePaths paths_;
};

TEST_P(HeaderStatus, BellCountsTheAccountsEachRoleMayApprove) {
    store::register_user(db_path_, "new.user@example.com", "password 1", "Nina User", "user");
    store::register_user(db_path_, "new.mod@example.com", "password 2", "", "moderate");
    struct Case {
        std::string role;
        std::string bell;
        QString listed;
    };
    // Two accounts wait: a user and a moderator. The admin sees both, the moderator only the user,
    // and a plain user neither. The account registered without a display name is listed with its
    // address in place of the name. The moderator must stay last, because that round stops the
    // server the other rounds need.
    const Case cases[] = {
        {"admin", "\U0001F514 2", "- Nina User (new.user@example.com)\n- new.mod@example.com (new.mod@example.com)"},
        {"user", "\U0001F514 0", "No pending notifications."},
        {"moderate", "\U0001F514 1", "- Nina User (new.user@example.com)"},
    };
    for (const Case& c : cases) {
        auto app = start(c.role);
        MainWindow* window = app->main_window();
        // The count is read on a worker and lands a moment later.
        auto bell = [&] { return window->notification_button()->text().toStdString(); };
        // The result is not checked here; the comparison that follows fails with the actual bell
        // text, which says more than a timed-out wait.
        test::wait_until([&] { return bell() == c.bell; }, 10000);
        EXPECT_EQ(bell(), c.bell) << c.role;
        QString listed;
        QString title;
        // Registered before the click, because the click opens a modal dialog and the handler is
        // what reads and closes it.
        when_modal([&](QWidget* modal) {
            title = modal->windowTitle();
            if (auto* box = modal->findChild<QPlainTextEdit*>("notificationsText")) listed = box->toPlainText();
            EXPECT_GE(modal->width(), 420);
            EXPECT_GE(modal->height(), 280);
            modal->findChild<QPushButton*>("close")->click();
        });
        window->notification_button()->click();
        // A title that is no longer empty shows that the handler ran, so the texts it collected
        // can be compared.
        test::wait_until([&] { return !title.isEmpty(); }, 10000);
        EXPECT_EQ(title, QStringLiteral("Notifications")) << c.role;
        // One line per account, in the server's order.
        QStringList lines = listed.split(QLatin1Char('\n'));
        QStringList wanted = c.listed.split(QLatin1Char('\n'));
        lines.sort();
        wanted.sort();
        EXPECT_EQ(lines.join('|').toStdString(), wanted.join('|').toStdString()) << c.role;

        if (c.role == "moderate") {
            // A server that cannot be reached waits for nobody: the bell shows 0.
            server_->stop();
            // The bell stood at 1 before this, so reaching 0 shows that the failed read replaced
            // the old count.
            app->refresh_notifications();
            test::wait_until([&] { return bell() == "\U0001F514 0"; }, 10000);
            EXPECT_EQ(bell(), "\U0001F514 0");
        }
    }
}

TEST_P(HeaderStatus, UpdateButtonFollowsTheLastCheckThroughLanguageChanges) {
    auto app = start("user");
    MainWindow* window = app->main_window();
    QPushButton* button = window->update_app_button();
    auto style = [&] { return button->property(gui::STYLE_PROPERTY).toString(); };
    EXPECT_EQ(button->text(), QStringLiteral("Update App"));

    // The result of a check is handed in directly, so no manifest or server answer is involved in
    // this test.
    app->set_update_app_button_state({{"ok", true}, {"update_available", true}, {"remote_version", "9.9.9"}});
    EXPECT_EQ(button->text(), QStringLiteral("Update App !"));
    EXPECT_EQ(style(), QStringLiteral("UpdateAlert"));
    // The new language must keep the alert: the label is translated, and the mark and the style
    // both remain.
    window->on_language_changed("vi");
    EXPECT_EQ(button->text(), QStringLiteral("Cap nhat App !"));
    EXPECT_EQ(style(), QStringLiteral("UpdateAlert"));

    // A failed check ends the alert, even when it names an update.
    app->set_update_app_button_state({{"ok", false}, {"update_available", true}});
    EXPECT_EQ(button->text(), QStringLiteral("Cap nhat App"));
    EXPECT_TRUE(style().isEmpty());
    // Switching back must not revive the alert that the failed check ended.
    window->on_language_changed("en");
    EXPECT_EQ(button->text(), QStringLiteral("Update App"));
}

TEST_P(HeaderStatus, StartUpCheckLightsUpdateAppOnlyForASignedNewerManifest) {
    // The test's own key pair; a real server hands out the manifests from its updates folder.
    const test::UpdateKeyPair keys = test::make_update_key_pair();
    // A second, equally valid pair: its signature is well formed but does not match the public key
    // the application is given.
    const test::UpdateKeyPair other = test::make_update_key_pair();
    const fs::path updates = dir_.path() / "updates";
    fs::create_directories(updates);
    // The temporary stream closes at the end of this statement, so the 13 bytes are on disk before
    // the digest below is taken. The size in the manifest is that same 13.
    std::ofstream(updates / "moravel-0.3.88.tar.gz") << "package bytes";
    const data::UpdateManifest newer{"0.3.88", "desktop", "/updates/moravel-0.3.88.tar.gz", 13,
                                       data::file_sha256_hex(updates / "moravel-0.3.88.tar.gz"), "Notes"};
    data::UpdateManifest older = newer;
    // Compared as text, 0.3.9 would come after 0.3.87 and light the button, so this case holds
    // only if the parts are compared as numbers.
    older.version = "0.3.9";  // 9 is less than 87
    // Signed with the right key later on, so the download address is the only thing left to
    // refuse.
    data::UpdateManifest plain_http = newer;
    plain_http.download_url = "http://updates.example.com/moravel-0.3.88.tar.gz";
    struct Case {
        const char* name;
        Record manifest;
        bool lit;
        const char* message;
    };
    const Case cases[] = {
        {"signed-newer", test::signed_update_manifest_json(newer, keys.private_pem), true, "New version available: 0.3.88"},
        {"unsigned", test::update_manifest_json(newer, ""), false, "No update: The update manifest is not signed."},
        {"other-key", test::signed_update_manifest_json(newer, other.private_pem), false,
         "No update: The update manifest's signature is not the maker's."},
        {"older", test::signed_update_manifest_json(older, keys.private_pem), false,
         "Current version 0.3.87 is up to date."},
        {"http-download", test::signed_update_manifest_json(plain_http, keys.private_pem), false,
         "No update: The update download address must use HTTPS."},
    };
    // The case name becomes the file name and later the last part of the manifest URL, so the two
    // must match.
    for (const Case& c : cases) std::ofstream(updates / (std::string(c.name) + ".json")) << c.manifest.dump();
    auto options = server_options();
    options.updates_dir = updates;
    // A second server just for the manifests; sessions and other requests still go to the
    // fixture's own server.
    server::MoravelServer update_server(options);
    const std::string base = "http://127.0.0.1:" + std::to_string(update_server.start_background());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record settings = net::load_server_settings(paths_.server_settings_path);
        settings["update_manifest_url"] = base + "/manifests/" + c.name + ".json";
        settings["auto_check_updates"] = true;
        // Saved before start(), since the check made at start-up reads the manifest address and
        // the automatic-check switch from the settings.
        net::save_server_settings(paths_.server_settings_path, settings);
        auto app = start("user", nullptr, std::string(".") + c.name);
        // Set before the event loop turns: the check starts only once the preload has ended.
        app->updates().public_key = keys.public_pem;
        ASSERT_TRUE(test::wait_until([&] { return !app->update_app_manifest_result().empty(); }, 15000));
        // A reference into the application, so it must not be used after the reset at the end of
        // the round.
        const Record& result = app->update_app_manifest_result();
        EXPECT_EQ(result["message"], c.message);
        QPushButton* button = app->main_window()->update_app_button();
        EXPECT_EQ(button->text().toStdString(), c.lit ? "Update App !" : "Update App");
        if (c.lit) {
            EXPECT_TRUE(app->main_window()->status_text().startsWith(
                QStringLiteral("A newer app version is available: 0.3.88")));
            // What Update App downloads is what the signature covered.
            EXPECT_EQ(result["sha256"], newer.sha256);
            EXPECT_EQ(result["size"], newer.size);
        } else if (!result["ok"].get<bool>()) {
            // Reached only for refused manifests. The older but properly signed one is not a
            // failure, so its status line is not compared.
            EXPECT_EQ(app->main_window()->status_text().toStdString(), c.message);
        }
        // The application is destroyed before the next round rewrites the settings and starts
        // another one.
        app.reset();
        QCoreApplication::processEvents();
    }
    update_server.stop();
}

TEST_P(HeaderStatus, ReadOutsShowLatenessAndAnswerTimeOrOffline) {
    auto app = start("user");
    MainWindow* window = app->main_window();
    // Shortened before the event loop turns, so the first probe already uses them: 100 ms to the
    // first, then 600 ms between a result and the next probe.
    app->latency().server_first_delay_ms = 100;
    app->latency().server_interval_ms = 600;
    // Each read-out is stored with its arrival time, because the checks below measure the gaps
    // between results.
    std::vector<std::pair<Clock::time_point, QString>> shown;
    QObject::connect(app.get(), &MoravelApp::server_latency_shown, app.get(),
                     [&](const QString& text) { shown.emplace_back(Clock::now(), text); });
    EXPECT_EQ(window->app_latency_value_label()->text(), QStringLiteral("--"));
    EXPECT_EQ(window->server_latency_value_label()->text(), QStringLiteral("--"));

    // The monitors start by themselves once the loading window has closed.
    ASSERT_TRUE(test::wait_until([&] { return !shown.empty(); }, 10000));
    EXPECT_GE(read_out_ms(app->latency().server_latency()), 0) << app->latency().server_latency().toStdString();
    EXPECT_EQ(window->server_latency_value_label()->text(), app->latency().server_latency());
    ASSERT_TRUE(test::wait_until([&] { return app->latency().app_latency() != QStringLiteral("--"); }, 5000));

    // A user-interface thread blocked for 2.3 s: the next tick is 1.3 s late.
    const QString before = app->latency().app_latency();
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    ASSERT_TRUE(test::wait_until([&] { return app->latency().app_latency() != before; }, 3000));
    const int late = read_out_ms(window->app_latency_value_label()->text());
    // The reading is the sleep minus what was left of the one-second tick. Starting right after a
    // tick gives 2300 - 1000 = 1300 ms; starting 200 ms into it gives 2300 - 800 = 1500 ms, the
    // upper limit.
    EXPECT_GE(late, 1280);
    EXPECT_LE(late, 1500);

    // The server stopped: "offline", and each next probe 0.6 s after the previous result.
    server_->stop();
    // Picks the arrival times of the "offline" results out of everything shown. It reads the list
    // afresh on each call, so it can serve as a wait condition.
    auto offline_results = [&] {
        std::vector<Clock::time_point> times;
        for (const auto& [when, text] : shown)
            if (text == QStringLiteral("offline")) times.push_back(when);
        return times;
    };
    // Three results are needed to get two gaps.
    ASSERT_TRUE(test::wait_until([&] { return offline_results().size() >= 3; }, 8000));
    EXPECT_EQ(window->server_latency_value_label()->text(), QStringLiteral("offline"));
    // A failed probe must still leave the next one scheduled, or the read-out would stay offline
    // for good.
    EXPECT_TRUE(app->latency().server_probe_after_id().has_value());
    auto times = offline_results();
    for (std::size_t i = 1; i < times.size(); ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
        // The interval is 600 ms; 30 ms less is allowed for timer rounding, and the wide upper
        // limit covers a busy machine.
        EXPECT_GE(gap, 570);
        EXPECT_LE(gap, 1100);
    }
    // The App read-out keeps its one-second readings meanwhile.
    EXPECT_LT(read_out_ms(app->latency().app_latency()), 200);

    // A server that never answers: each check takes its 1 s time-out, and
    // the next probe still waits its full interval after that result.
    int port = 0;
    int fd = test::listening_socket(port);
    Record settings = app->data().server_settings();
    settings["api_base_url"] = "http://127.0.0.1:" + std::to_string(port);
    settings["request_timeout_seconds"] = 1;
    // Changes the running application's settings, not the saved file, so the probes move to the
    // silent port without a restart.
    app->data().set_server_settings(settings);
    // Drops the results from the stopped server, so that only those that arrive from here on are
    // counted.
    shown.clear();
    ASSERT_TRUE(test::wait_until([&] { return offline_results().size() >= 3; }, 10000));
    times = offline_results();
    // The first result may belong to a probe begun under the old settings, so the gap is taken
    // between the second and third. It should be about 1000 ms of time-out plus 600 ms of
    // interval, 1600 in all, with 50 ms of slack.
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[2] - times[1]).count();
    EXPECT_GE(gap, 1550);
    close(fd);
}

TEST_P(HeaderStatus, LocalModeProbeStartsTheStoppedLocalServerAgain) {
    // Both variables stay set for the whole test, since the server is launched later, from inside
    // a probe.
    test::ScopedEnv bin{"MORAVEL_SERVER_BIN", (fs::path(MORAVEL_BINARY_DIR) / "bin" / "moravel-server").c_str()};
    test::ScopedEnv root{"ORLAN_ERP_LOCAL_ROOT", (dir_.path() / "root").c_str()};
    Record settings = net::load_server_settings(paths_.server_settings_path);
    settings["data_mode"] = "local";
    net::save_server_settings(paths_.server_settings_path, settings);
    data::LocalServerConfig config;
    // The same port and database as the fixture's server, so the one started later takes its place
    // at the address already in the settings.
    config.port = port_;
    config.script = fs::path(MORAVEL_SOURCE_DIR) / "scripts" / "run_local_server.sh";
    config.db_path = db_path_;
    config.log_file = dir_.path() / "local_server.log";
    config.store_id = store::read_store_id(db_path_);
    config.is_local_mode = [] { return true; };
    // Shared, because the application uses it for its probes while the test goes on asking it what
    // it has started.
    auto control = std::make_shared<data::LocalServerControl>(config);

    auto app = start("user", control);
    app->latency().server_first_delay_ms = 50;
    app->latency().server_interval_ms = 500;
    std::vector<QString> shown;
    QObject::connect(app.get(), &MoravelApp::server_latency_shown, app.get(),
                     [&](const QString& text) { shown.push_back(text); });
    ASSERT_TRUE(test::wait_until([&] { return !shown.empty(); }, 10000));
    EXPECT_GE(read_out_ms(shown.back()), 0) << shown.back().toStdString();
    // The fixture's server was answering, so the first probe had no reason to start another.
    EXPECT_FALSE(control->started_local_server());

    // The local server goes away: the check starts it, so the read-out returns after "offline".
    server_->stop();
    // Cleared right after the stop, so that the first entry from here on is the result of the
    // first probe to find the server gone.
    shown.clear();
    // A server started while every core is busy (the whole suite at once) takes its time.
    ASSERT_TRUE(test::wait_until([&] { return !shown.empty() && read_out_ms(shown.back()) >= 0; }, 60000))
        << test::read_file_text(config.log_file);
    EXPECT_TRUE(control->started_local_server());
    // The probe that finds the server gone still reports "offline"; a later one shows the time
    // once the new server answers.
    EXPECT_EQ(shown.front(), QStringLiteral("offline"));
    // The server started by the control is not the one the fixture holds, so the test has to stop
    // it itself.
    control->stop_started_local_server();
}

// A missing reading is "--". A half rounds up, so 12.5 gives 13 where cutting off would give 12.
// Negative values are raised to 0, and the offline flag wins even when a value such as 80 is
// given.
TEST(LatencyReadOut, TextOfAReading) {
    EXPECT_EQ(gui::LatencyProbeService::format_value(std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(gui::LatencyProbeService::format_value(12.5), QStringLiteral("13 ms"));
    EXPECT_EQ(gui::LatencyProbeService::format_value(-4.0), QStringLiteral("0 ms"));
    EXPECT_EQ(gui::LatencyProbeService::format_value(80.0, true), QStringLiteral("offline"));
}

// The parameterised tests above run only through this line, and just with the SQLite backend;
// LatencyReadOut needs no backend and stands apart.
INSTANTIATE_TEST_SUITE_P(Db, HeaderStatus, ::testing::Values(test::Backend::Sqlite), test::backend_name);

}  // namespace
