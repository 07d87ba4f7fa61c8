// The sign-in dialog and the session of the application object against a real
// moravel-server on loopback.
#include "gui/gui_app.h"
#include "server/server_fixture.h"
#include "gui/shell/shell_test_support.h"
#include "gui/shell/slow_secret_service.h"
#include "gui/stall_watch.h"

#include "core/paths.h"
#include "core/text_catalog.h"
#include "core/timeutil.h"
#include "data/main_ui_cache.h"
#include "gui/shell/login_dialog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/program.h"
#include "gui/shell/startup.h"
#include "gui/shell/ui_state.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "net/server_settings.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "gui/shell/session_heartbeat_service.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

using test::listening_socket;
using test::when_modal;

// The ordinary account of the suite. SetUp() inserts it approved, with the role "user", and the
// tests sign in, reset and take over this same account, so both values must match what is inserted
// there.
const char* const EMAIL = "anna@example.com";
const char* const PASSWORD = "correct horse 1";

// Finds a port where a connection is refused: listening_socket() opens a socket and reports its
// port through the reference, and closing the socket at once leaves the number without a listener.
// Tests of a server that is down use it, in contrast to an open socket that never replies.
int closed_port() {
    int port = 0;
    close(listening_socket(port));
    return port;
}

// Meant for when_modal() callbacks. The assertion returns from this helper alone, so a modal of
// another kind is recorded as a failure and stays unpressed instead of crashing on a null pointer.
void press(QWidget* box, QMessageBox::StandardButton which) {
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr);
    message->button(which)->click();
}

// Runs a real server from ServerTest and puts around it what a sign-in dialog needs: folders in
// the temporary directory, a settings file pointing at the server, two accounts and a shared
// background runner. The tests drive the dialog from the same thread, starting a login and then
// waiting while events are handled. Modal dialogs are answered through callbacks registered before
// the step that opens them.
class SignIn : public test::ServerTest {
protected:
    void SetUp() override {
        test::gui_app();
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp() returns from that function only, so it has
        // to be asked for here; otherwise the lines below would use a store and port that may not
        // exist.
        if (IsSkipped() || HasFatalFailure()) return;
        prepare_paths();
        // Both accounts go in directly through the store, already approved, so no test has to
        // register or approve anyone first. FirstAdmin leaves this step out to get a store without
        // an administrator.
        store::with_transaction(db_path_, [](store::Connection& conn) {
            store::insert_approved_account(conn, "admin@example.com", "admin password", "Admin", "admin",
                                           "admin@example.com");
            store::insert_approved_account(conn, EMAIL, PASSWORD, "Anna Tran", "user", "admin@example.com");
        });
        use_server(port_, "online");
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->deleteLater();
        QCoreApplication::processEvents();
        // The session token is read through a free function and so outlives the dialog and the
        // test that produced it. Without this, the next test would start signed in.
        net::clear_session_token();
        ServerTest::TearDown();
    }

    // The runtime folders of the test, over the server's store.
    void prepare_paths() {
        paths_ = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
        // The server of the fixture already has its store, so the path made from the root folder
        // is replaced by that one before init_runtime_paths() and ensure_runtime_storage() receive
        // the paths. Dialog and server then work on the same database.
        paths_.db_path = db_path_;
        init_runtime_paths(paths_);
        ensure_runtime_storage(paths_);
    }

    // Rewrites the settings file on disk, starting from what is there so that other keys stay. A
    // dialog is given the path of this file, so a test calls this before it builds the dialog that
    // should meet the new port or mode.
    void use_server(int port, const std::string& mode) {
        Record settings = net::load_server_settings(paths_.server_settings_path);
        settings["api_base_url"] = "http://127.0.0.1:" + std::to_string(port);
        settings["data_mode"] = mode;
        // A fixed id that differs from the one in sign_in_elsewhere(); the server tells the two
        // sign-ins apart by it, and the take-over tests depend on that.
        settings["device_id"] = "device-here";
        net::save_server_settings(paths_.server_settings_path, settings);
    }

    // Collects what a dialog is given from outside. Without a control the local server stays null,
    // which suits the online tests. The session paths are left unset here; the test of the reads
    // made during sign-in sets them itself.
    gui::SignInEnvironment env(std::shared_ptr<data::LocalServerControl> local = nullptr) {
        gui::SignInEnvironment e;
        e.db_path = db_path_;
        e.server_settings_path = paths_.server_settings_path;
        e.auth_settings_path = paths_.auth_settings_path;
        // The same name is given to SlowSecretService in the keyring test. If the two differ, the
        // dialog looks for its passwords under another service than the one the test fills.
        e.secret_service = "moravel-test-sign-in";
        e.local_server = std::move(local);
        e.runner = runner_;
        return e;
    }

    // Builds an English dialog and shows it without exec(), so the call returns and the test goes
    // on driving it. The caller owns the dialog and may destroy it in the middle of a test. A
    // non-empty token makes the dialog open its password reset by itself.
    std::unique_ptr<gui::LoginDialog> dialog(std::string token = {},
                                             std::shared_ptr<data::LocalServerControl> local = nullptr) {
        auto d = std::make_unique<gui::LoginDialog>(env(std::move(local)), load_language_texts(paths_.language_dir),
                                                    "en", token);
        d->show();
        return d;
    }

    // The e-mail box is an editable combo box, so the address is set as edit text and need not be
    // among its entries.
    void fill(gui::LoginDialog& d, const std::string& email, const std::string& password) {
        d.email_box()->setEditText(QString::fromStdString(email));
        d.password_field()->setText(QString::fromStdString(password));
    }

    // Signs in and waits for the outcome.
    void sign_in(gui::LoginDialog& d, int timeout_ms = 8000) {
        d.try_login();
        // The wait ends on any outcome, success or failure, so callers check result_user() and the
        // status afterwards. A timeout ends this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(test::wait_until([&] { return !d.login_running(); }, timeout_ms));
    }

    // Expected messages come from the same text files the dialog loads, so rewording a message
    // does not break a test, while showing the wrong message does.
    std::string en(std::string_view key) { return lookup_text(load_language_texts(paths_.language_dir), "en", key); }
    std::string status(const gui::LoginDialog& d) { return d.status_label()->text().toStdString(); }

    // Another device signs the account in.
    Record sign_in_elsewhere(bool take_over) {
        Record settings = net::load_server_settings(paths_.server_settings_path);
        // Changed in this copy of the settings and not saved, so the dialog under test keeps its
        // own device id in the file.
        settings["device_id"] = "device-elsewhere";
        auto user = net::authenticate_user(settings, EMAIL, PASSWORD, take_over);
        EXPECT_TRUE(user.has_value());
        // An empty record stands in after a failed sign-in, so the failure is reported by the
        // expectation above and not by an exception from an empty optional.
        return user.value_or(Record::object());
    }

    RuntimePaths paths_;
    // As the program's: it outlives the dialogs, so closing one waits for nothing.
    std::shared_ptr<gui::BackgroundRunner> runner_ = std::make_shared<gui::BackgroundRunner>(2);
};

TEST_P(SignIn, FailuresReadAsTheUserUnderstandsThem) {
    auto d = dialog();
    fill(*d, EMAIL, "wrong password");
    sign_in(*d);
    EXPECT_EQ(status(*d), en("login_invalid_credentials"));
    EXPECT_FALSE(d->result_user());
    // A refused sign-in has to give the button back, or the user could not try again in the same
    // dialog.
    EXPECT_TRUE(d->login_button()->isEnabled());

    // The settings file changes before the second dialog is built, and that dialog then meets a
    // port without a listener. A refused connection must read differently from the rejected
    // password above.
    use_server(closed_port(), "online");
    auto refused = dialog();
    fill(*refused, EMAIL, PASSWORD);
    sign_in(*refused);
    EXPECT_EQ(status(*refused), en("login_server_unreachable"));

    // Missing or malformed input sends nothing.
    fill(*refused, "", PASSWORD);
    // No wait is needed here: the input is checked inside try_login(), so the status is set and
    // login_running() is still false when the call returns. "not-an-address" below takes the same
    // early way out with its own message.
    refused->try_login();
    EXPECT_FALSE(refused->login_running());
    EXPECT_EQ(status(*refused), en("login_missing_email"));
    fill(*refused, "not-an-address", PASSWORD);
    refused->try_login();
    EXPECT_EQ(status(*refused), en("login_invalid_email"));
}

TEST_P(SignIn, ServerThatNeverAnswersTimesOut) {
    int port = 0;
    int fd = listening_socket(port);  // accepts connections, answers nothing
    use_server(port, "online");
    auto d = dialog();
    fill(*d, EMAIL, PASSWORD);
    // The limit must be longer than the client's own timeout, because the test wants the dialog's
    // timeout message and not a wait that gave up first.
    sign_in(*d, 45000);
    // Closed after the outcome is in. Closing it earlier would break the waiting connection and
    // give another error than a timeout.
    close(fd);
    EXPECT_EQ(status(*d), en("login_server_timeout"));
}

TEST_P(SignIn, SuccessKeepsTheSessionAndNoPasswordInFiles) {
    auto d = dialog();
    fill(*d, EMAIL, PASSWORD);
    // The choice made in the dialog has to come back through refresh_server_data() once the dialog
    // is accepted.
    d->refresh_box()->setChecked(true);
    sign_in(*d);
    ASSERT_TRUE(d->result_user()) << status(*d);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(d->refresh_server_data());
    std::string token = record_trimmed(*d->result_user(), "session_token");
    EXPECT_FALSE(token.empty());
    // The token reaches later code by two ways, the user record and the net layer, and both must
    // name the same session.
    EXPECT_EQ(net::session_token(), token);
    // Walks everything under the test's directory, settings and logs included, so a password
    // written to a new file is found without naming that file here. Database files are left out:
    // the first condition skips those ending in .sqlite3, the second those with "sqlite3"
    // elsewhere in their path, such as a "-wal" file beside the store.
    for (const auto& file : fs::recursive_directory_iterator(dir_.path())) {
        if (!file.is_regular_file() || file.path().extension() == ".sqlite3") continue;
        if (file.path().string().find("sqlite3") != std::string::npos) continue;
        EXPECT_EQ(test::read_file_text(file.path()).find(PASSWORD), std::string::npos) << file.path();
    }
}

// A password an administrator gave is replaced by the owner's own before the
// window opens; closing that dialog leaves the user signed out.
TEST_P(SignIn, AGivenPasswordIsReplacedBeforeTheWindowOpens) {
    const std::string given = "given by admin 1";
    // The last argument marks the password as one that must be replaced. The store shows this as
    // must_change_password, which is 1 until the owner has saved a new password and 0 afterwards.
    store::update_user_password(db_path_, EMAIL, given, {}, true);
    {
        // The inner scope destroys the first dialog before the second is built, so the second
        // attempt starts from a fresh dialog with the given password still in force.
        auto d = dialog();
        fill(*d, EMAIL, given);
        bool closed = false;
        // Registered before sign_in(), because the new-password dialog opens while that call is
        // waiting and something has to answer it from inside the event loop.
        when_modal([&](QWidget* modal) {
            EXPECT_EQ(modal->objectName(), "newPasswordDialog");
            modal->close();
            closed = true;
        });
        sign_in(*d);
        EXPECT_TRUE(closed);
        EXPECT_FALSE(d->result_user());
        EXPECT_NE(d->result(), QDialog::Accepted);
        EXPECT_EQ(status(*d), en("login_new_password_needed"));
        // The given password itself was right, so this shows that giving up at the second step
        // leaves no session behind in the program.
        EXPECT_TRUE(net::session_token().empty());
        EXPECT_EQ(store::get_user_by_email(db_path_, EMAIL).value()["must_change_password"], 1);
    }

    auto d = dialog();
    fill(*d, EMAIL, given);
    std::string refused_same;
    when_modal([&](QWidget* modal) {
        ASSERT_EQ(modal->objectName(), "newPasswordDialog");
        auto* password = modal->findChild<QLineEdit*>("new_password");
        auto* confirm = modal->findChild<QLineEdit*>("confirm_password");
        ASSERT_TRUE(password && confirm);
        // First the given password is offered again. It is refused and the dialog stays open, so
        // the message can be read and a different password entered in the same callback. The
        // message is kept in a variable because the dialog is gone when it is compared.
        password->setText(QString::fromStdString(given));
        confirm->setText(QString::fromStdString(given));
        modal->findChild<QPushButton*>("save_new_password")->click();
        refused_same = modal->findChild<QLabel*>("new_password_status")->text().toStdString();
        password->setText("my very own 22");
        confirm->setText("my very own 22");
        modal->findChild<QPushButton*>("save_new_password")->click();
    });
    // More time than usual, since this wait covers the sign-in and the saving of the new password
    // as well.
    sign_in(*d, 15000);
    EXPECT_EQ(refused_same, en("login_new_password_same"));
    ASSERT_TRUE(d->result_user()) << status(*d);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // The field now holds the new password and not the one typed at first, so the dialog's values
    // agree with what the store accepts.
    EXPECT_EQ(d->password_field()->text(), "my very own 22");
    EXPECT_TRUE(store::authenticate_user(db_path_, EMAIL, "my very own 22"));
    EXPECT_EQ(store::get_user_by_email(db_path_, EMAIL).value()["must_change_password"], 0);
    // The session of this sign-in goes on to the rest.
    EXPECT_EQ(net::session_token(), record_trimmed(*d->result_user(), "session_token"));
    Record settings = net::load_server_settings(paths_.server_settings_path);
    // A request to the server proves the session is still accepted after the password change;
    // comparing tokens alone would not show that.
    EXPECT_NO_THROW(net::fetch_tech_pack_records(settings));
}

TEST_P(SignIn, TakeOverAskedAndAnsweredNoThenYes) {
    // The other device signs in first, without taking over, so the account is already in use when
    // the dialog tries.
    Record elsewhere = sign_in_elsewhere(false);
    auto d = dialog();
    fill(*d, EMAIL, PASSWORD);
    // Answering No ends the attempt with a message of its own, and the other device keeps its
    // session for the second half of the test.
    when_modal([](QWidget* box) { press(box, QMessageBox::No); });
    sign_in(*d);
    EXPECT_EQ(status(*d), en("login_account_in_use"));
    EXPECT_FALSE(d->result_user());

    // Yes signs in again with the values of the first attempt, even when the fields changed meanwhile.
    when_modal([&](QWidget* box) {
        // Changes the field while the question is open. A second request that read the field again
        // would send "typed meanwhile" and be refused.
        d->password_field()->setText("typed meanwhile");
        press(box, QMessageBox::Yes);
    });
    d->try_login();
    // Waits for the user and not for login_running() to end, because answering Yes starts a second
    // request after the first one has finished.
    ASSERT_TRUE(test::wait_until([&] { return bool(d->result_user()); }, 10000)) << status(*d);
    EXPECT_EQ(d->password_field()->text().toStdString(), PASSWORD);
    // The other device's session is over.
    Record settings = net::load_server_settings(paths_.server_settings_path);
    settings["device_id"] = "device-elsewhere";
    // The heartbeat uses the other device's id and its old token. The server must refuse it, which
    // shows that the take-over ended that session on the server and not just in the dialog.
    EXPECT_THROW(net::heartbeat_user_session(settings, EMAIL, record_text(elsewhere, "session_token")), AppError);
}

TEST_P(SignIn, ReturnPressedTwiceSendsOneRequest) {
    // A counting relay in front of the real server.
    std::atomic<int> logins{0};
    httplib::Server relay;
    // Passes a login on to the real server and hands back its status and body, or 502 when no
    // reply came. The relay has this one route, so the sign-in of this test must get through
    // without any other.
    relay.Post("/api/auth/login", [&](const httplib::Request& req, httplib::Response& res) {
        // Runs on a thread of the relay while the test reads the count from its own, hence the
        // atomic counter.
        ++logins;
        // Holds the reply back so that the second Return surely falls into the time when the first
        // request is still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto reply = client().Post("/api/auth/login", req.body, "application/json");
        res.status = reply ? reply->status : 502;
        res.set_content(reply ? reply->body : "{}", "application/json");
    });
    // Binding comes before the thread starts, so the port is known here and can be written to the
    // settings.
    int relay_port = relay.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { relay.listen_after_bind(); });
    // Stops the relay and joins its thread on every way out, a failed ASSERT included; destroying
    // a std::thread that is still joinable would end the whole program. It is declared after the
    // server and the thread, so it is destroyed before them.
    struct Stop {
        httplib::Server& server;
        std::thread& thread;
        ~Stop() {
            server.stop();
            if (thread.joinable()) thread.join();
        }
    } stop{relay, serving};
    ASSERT_TRUE(test::wait_until([&] { return relay.is_running(); }));
    use_server(relay_port, "online");

    auto d = dialog();
    fill(*d, EMAIL, PASSWORD);
    d->activateWindow();
    // One Return in each field, with no waiting between them. The first starts the login, and the
    // second finds it running and must not start another, so the relay counts 1.
    QTest::keyClick(d->email_box(), Qt::Key_Return);
    QTest::keyClick(d->password_field(), Qt::Key_Return);
    EXPECT_TRUE(d->login_running());
    EXPECT_FALSE(d->login_button()->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return bool(d->result_user()); }, 10000)) << status(*d);
    EXPECT_EQ(logins.load(), 1);
}

// The remembered passwords wait in a keyring that answers late (a locked one
// asking for its own password, a slow bus): the dialog opens and works at once.
TEST_P(SignIn, AKeyringThatAnswersLateNeverHoldsTheDialog) {
    const std::string other = "other@example.com";
    // Names both accounts as remembered, while their passwords are found in the keyring below. The
    // file is written once ahead of the loop, so a later case sees it as the earlier ones left it;
    // the keyring is filled anew for each case.
    test::write_file(paths_.auth_settings_path,
                     Json{{"email", EMAIL},
                          {"login_history", {EMAIL, other}},
                          {"remembered_accounts", {{EMAIL, ""}, {other, ""}}}}
                         .dump());
    const std::map<std::string, std::string> remembered = {{EMAIL, PASSWORD}, {other, "other secret"}};
    constexpr int LATE_MS = 1500;
    struct Case {
        const char* what;
        const char* typed;     // typed into the password field before the answer; null for nothing
        bool sign_in_at_once;  // signs in before the answer, not remembering this account
    } cases[] = {
        {"nothing typed: the remembered password shows when it comes", nullptr, false},
        {"a password typed meanwhile stays", "typed meanwhile", false},
        {"a sign-in before the answer keeps the other remembered accounts", PASSWORD, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Started before the keyring and the dialog, so the time it shows covers the building of
        // both. Below half the delay, 750 of 1500 ms, the dialog cannot have waited for the
        // answer.
        QElapsedTimer since;
        since.start();
        test::SlowSecretService keyring("moravel-test-sign-in", remembered, LATE_MS);
        ASSERT_TRUE(keyring.running());
        auto d = dialog();
        EXPECT_LT(since.elapsed(), LATE_MS / 2) << "the dialog waited for the keyring";
        // Watches for stalls of the window from here to the end of the case, which covers the wait
        // for the late answer too.
        test::StallWatch watch(c.what);
        QCoreApplication::processEvents();
        EXPECT_EQ(d->email_box()->currentText().toStdString(), EMAIL);
        EXPECT_TRUE(d->password_field()->text().isEmpty());
        EXPECT_TRUE(d->login_button()->isEnabled());
        if (c.typed) d->password_field()->setText(c.typed);
        if (c.sign_in_at_once) {
            // Unchecked, so this sign-in must make the program forget the account. That touches
            // the keyring while its first answer is still due, and the other account must come
            // through it unharmed.
            d->remember_box()->setChecked(false);
            sign_in(*d);
            // The sign-in reads the keyring before it forgets this account, so it may end with the late
            // answer; the window never stalls meanwhile (the watch).
            ASSERT_TRUE(d->result_user()) << status(*d);
            // The entries may be read once no background job is left; before that the account
            // could still be waiting to be removed.
            ASSERT_TRUE(test::wait_until([&] { return runner_->job_count() == 0; }, 15000));
            // This account is no longer remembered; the other one still is.
            auto kept = keyring.entries();
            EXPECT_FALSE(kept.count(EMAIL));
            EXPECT_EQ(kept[other], "other secret");
            continue;
        }
        if (!c.typed) {
            ASSERT_TRUE(test::wait_until([&] { return !d->password_field()->text().isEmpty(); }, 15000));
            EXPECT_GE(since.elapsed(), LATE_MS / 2);  // it came with the keyring's late answer
            EXPECT_EQ(d->password_field()->text().toStdString(), PASSWORD);
            EXPECT_TRUE(d->remember_box()->isChecked());
        } else {
            ASSERT_TRUE(test::wait_until([&] { return runner_->job_count() == 0; }, 15000));
            // The jobs are done, but their results may still be queued for this thread. Handling
            // them first gives a late answer its chance to overwrite the typed text, which is what
            // the next check would notice.
            QCoreApplication::processEvents();
            EXPECT_EQ(d->password_field()->text().toStdString(), c.typed);
        }
        // Proves the keyring was really asked; otherwise the typed text would have stayed for the
        // wrong reason.
        EXPECT_GT(keyring.answered(), 0);
    }
}

TEST_P(SignIn, ClosingDuringSignInReturnsAtOnce) {
    int port = 0;
    // The socket listens and never replies, so the login is certain to be still running when the
    // dialog is closed.
    int fd = listening_socket(port);
    use_server(port, "online");
    auto d = dialog();
    fill(*d, EMAIL, PASSWORD);
    d->try_login();
    ASSERT_TRUE(d->login_running());
    // The clock covers both rejecting and destroying the dialog, since a wait for the worker could
    // sit in either. The runner belongs to the fixture and lives on, so the dialog does not have
    // to join it.
    auto started = std::chrono::steady_clock::now();
    d->reject();
    d.reset();  // nothing waits for the worker; its late outcome is dropped
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    QCoreApplication::processEvents();
    // Kept open until now so that the request was pending during the whole close.
    close(fd);
}

TEST_P(SignIn, ResetTokenOpensItsDialogAndSetsThePassword) {
    auto expires = format_utc_time(std::chrono::system_clock::now() + std::chrono::minutes(15));
    // Made directly in the store, so the test has a valid token without sending or reading a mail.
    // It is good for fifteen minutes, far longer than the test runs.
    std::string token = store::create_password_reset_token(db_path_, EMAIL, expires);
    bool saw_dialog = false;
    // Registered before the dialog is built, because a dialog with a token opens the reset by
    // itself. The callback fills both password fields alike and then presses the dialog's buttons.
    when_modal([&](QWidget* modal) {
        saw_dialog = modal->objectName() == "resetTokenDialog";
        auto fields = modal->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        fields[0]->setText("brand new secret");
        fields[1]->setText("brand new secret");
        for (auto* button : modal->findChildren<QPushButton*>()) button->click();
    });
    auto d = dialog(token);
    // Both conditions are needed: the first shows that the reset dialog appeared, the second that
    // it has closed again, after which the status line may be read.
    ASSERT_TRUE(test::wait_until([&] { return saw_dialog && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(status(*d), "Password updated successfully. Please log in with your new password.");
    // The address comes from the token's account; nobody typed it. The user has only the new
    // password left to enter.
    EXPECT_EQ(d->email_box()->currentText().toStdString(), EMAIL);
    EXPECT_TRUE(store::authenticate_user(db_path_, EMAIL, "brand new secret"));

    // A token the server does not know shows the error box and no dialog.
    std::string shown;
    // The text is kept only if the modal is a message box, so a reset dialog opening for the
    // unknown token leaves it empty and the wait below fails.
    when_modal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text().toStdString();
        modal->close();
    });
    auto other = dialog("unknown-token-0123456789");
    ASSERT_TRUE(test::wait_until([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, "Reset token is invalid.");
}

TEST_P(SignIn, ForgottenPasswordAnswersAlikeForAnyAddress) {
    // Mail to the outbox folder, so the request really sends.
    store::set_app_setting(db_path_, "mail_settings",
                           Json{{"delivery_mode", "local"},
                                {"reset_link_base_url", "http://127.0.0.1/auth/reset-password"},
                                {"local_outbox_dir", (dir_.path() / "outbox").string()},
                                {"mail_from", "erp@example.com"}});
    std::vector<std::string> answers;
    // One address has an account and the other has none. The dialog must answer both with the same
    // words, so its reply does not tell who is registered.
    for (const char* address : {EMAIL, "nobody@example.com"}) {
        auto d = dialog();
        fill(*d, address, "");
        when_modal([](QWidget* modal) {
            for (auto* button : modal->findChildren<QPushButton*>()) button->click();
        });
        d->forgot_button()->click();
        // Read as soon as click() returns, so the request and the modal it opens have to be
        // finished within the click.
        answers.push_back(status(*d));
    }
    EXPECT_EQ(answers[0], en("forgot_password_success"));
    EXPECT_EQ(answers[1], answers[0]);
}

TEST_P(SignIn, LocalPortCountsOnlyWithOurStoreId) {
    // A moravel-server over somebody else's store on the local server's port.
    server::ServerOptions options;
    // Port 0 lets the system choose a free one; start_background() returns the number that was
    // taken.
    options.port = 0;
    options.db_path = dir_.path() / "foreign" / "moravel.sqlite3";
    options.shared_dir = dir_.path() / "foreign" / "shared";
    options.folders_root = dir_.path() / "foreign";
    options.log_requests = false;
    options.paths = make_runtime_paths(dir_.path() / "program", dir_.path() / "foreign");
    fs::create_directories(options.db_path.parent_path());
    server::MoravelServer foreign(options);
    int foreign_port = foreign.start_background();

    // Builds a control that expects our store id, whatever port it is pointed at. The port is thus
    // the one thing that differs between the two checks of owner() below.
    auto control_for = [&](int port) {
        data::LocalServerConfig config;
        config.port = port;
        config.db_path = db_path_;
        config.store_id = store::read_store_id(db_path_);
        config.is_local_mode = [] { return true; };
        return std::make_shared<data::LocalServerControl>(config);
    };
    std::string store_id = store::read_store_id(db_path_);
    ASSERT_FALSE(store_id.empty());
    store::init_db(db_path_);  // made once: a later run keeps it
    EXPECT_EQ(store::read_store_id(db_path_), store_id);
    EXPECT_NE(store::read_store_id(options.db_path), store_id);
    // Both ports have a running moravel-server, so an answering port is not enough: the store id
    // decides, and the same program over another store counts as foreign.
    EXPECT_EQ(control_for(port_)->owner(), data::LocalServerOwner::Ours);
    EXPECT_EQ(control_for(foreign_port)->owner(), data::LocalServerOwner::Foreign);

    use_server(foreign_port, "local");
    auto d = dialog({}, control_for(foreign_port));
    fill(*d, EMAIL, PASSWORD);
    sign_in(*d);
    EXPECT_FALSE(d->result_user());
    // The message names the port, so the expected text is built with the same value filled in.
    EXPECT_EQ(status(*d), lookup_text(load_language_texts(paths_.language_dir), "en", "login_local_server_foreign",
                                      {{"port", foreign_port}}));
    EXPECT_FALSE(control_for(foreign_port)->started_local_server());
    // No sign-in reached it.
    EXPECT_FALSE(store::with_transaction(options.db_path, [](store::Connection& conn) {
        // The foreign store is asked directly. A row in its sessions would mean the account's
        // password had been sent to a server that is not ours.
        return conn.execute("SELECT 1 FROM user_sessions").fetchone().has_value();
    }));
    foreign.stop();

    // Our own server on that port signs in.
    use_server(port_, "local");
    auto ours = dialog({}, control_for(port_));
    fill(*ours, EMAIL, PASSWORD);
    sign_in(*ours);
    EXPECT_TRUE(ours->result_user()) << status(*ours);
}

TEST_P(SignIn, ALocalServerThatCannotStartIsToldAtOnceWithItsLog) {
    const int port = closed_port();
    use_server(port, "local");
    data::LocalServerConfig config;
    config.port = port;
    config.db_path = db_path_;
    config.store_id = store::read_store_id(db_path_);
    // A path inside a folder that does not exist, so starting the server fails at the first step.
    config.program = dir_.path() / "nowhere" / "moravel-server";
    config.log_file = paths_.debug_dir / "local_server.log";
    config.is_local_mode = [] { return true; };
    auto d = dialog({}, std::make_shared<data::LocalServerControl>(config));
    fill(*d, EMAIL, PASSWORD);
    auto start = std::chrono::steady_clock::now();
    sign_in(*d, 4000);
    // The failure to start has to end the sign-in by itself. A dialog that went on waiting for the
    // port to answer would go past the three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(d->result_user());
    EXPECT_EQ(status(*d), lookup_text(load_language_texts(paths_.language_dir), "en", "login_local_server_not_started",
                                      {{"log", config.log_file.string()}}));
    // The message sends the user to this log, so the log must say which program could not be
    // started.
    EXPECT_NE(test::read_file_text(config.log_file).find(config.program.string()), std::string::npos);
}

TEST_P(SignIn, HeartbeatTakeOverReturnsToSignIn) {
    auto d = dialog();
    fill(*d, EMAIL, PASSWORD);
    sign_in(*d);
    ASSERT_TRUE(d->result_user()) << status(*d);
    AppStart start;
    start.current_user = *d->result_user();
    // The sign-in dialog goes before the application object is made, as its user record has
    // already been copied into the start data.
    d.reset();
    MoravelApp app(start);
    // A QPointer turns null when the window is destroyed, so the test can wait for the end of the
    // window without touching a deleted object.
    QPointer<MainWindow> window = app.main_window();
    ASSERT_TRUE(window);
    // A value here means a heartbeat is scheduled; the application arms the first one itself when
    // it starts with a user.
    EXPECT_TRUE(app.heartbeat().after_id().has_value());
    EXPECT_NE(window->user_label()->text().toStdString().find("Anna Tran"), std::string::npos);

    // A heartbeat that goes through keeps the session and arms the next one.
    app.heartbeat().send();
    ASSERT_TRUE(test::wait_until([&] { return app.heartbeat().after_id().has_value(); }));

    // This time the other device does take over, so the session in the window is over on the
    // server and the next heartbeat is the first to learn of it.
    sign_in_elsewhere(true);
    std::string warned;
    when_modal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) warned = box->text().toStdString();
        modal->close();
    });
    app.heartbeat().send();
    // The window closes after the warning has been answered, so when it is gone the text has been
    // recorded and the state of the application can be checked.
    ASSERT_TRUE(test::wait_until([&] { return !window; }, 10000));
    EXPECT_EQ(warned, en("login_session_ended"));
    EXPECT_TRUE(app.logout_requested());
    EXPECT_TRUE(app.app_closing());
    EXPECT_TRUE(net::session_token().empty());
    // Work handed back after the window is gone is dropped.
    EXPECT_FALSE(app.schedule_root_after(0, [] {}).has_value());
}

TEST_P(SignIn, LogOutEndsTheSessionOnTheServer) {
    auto d = dialog();
    fill(*d, EMAIL, PASSWORD);
    sign_in(*d);
    ASSERT_TRUE(d->result_user());
    AppStart start;
    start.current_user = *d->result_user();
    std::string token = record_trimmed(*d->result_user(), "session_token");
    d.reset();
    MoravelApp app(start);
    QPointer<MainWindow> window = app.main_window();
    bool ran = false;
    // Scheduling must work from a worker thread too. The thread is joined before the wait, so the
    // callback has to run although the thread that asked for it has ended.
    std::thread([&] { app.schedule_root_after(10, [&] { ran = true; }); }).join();
    ASSERT_TRUE(test::wait_until([&] { return ran; }));
    // Far beyond the length of the test, so it is still pending at logout. The count of 0 below
    // shows that closing cancels waiting work instead of letting it run later against a window
    // that is gone.
    app.schedule_root_after(60000, [] {});
    window->logout_button()->click();
    EXPECT_TRUE(app.logout_requested());
    EXPECT_EQ(app.pending_after_count(), 0u);
    ASSERT_TRUE(test::wait_until([&] { return !window; }));
    Record settings = net::load_server_settings(paths_.server_settings_path);
    // The old token is refused, so logging out reached the server and did not merely forget the
    // token here.
    EXPECT_THROW(net::heartbeat_user_session(settings, EMAIL, token), AppError);

    // Closing the window runs the same close, but leads out of the program.
    MoravelApp closing(start);
    // The same start data serves again although its session has ended; this part checks how the
    // window closes and needs no valid session.
    QPointer<MainWindow> closed = closing.main_window();
    closed->show();
    closed->close();
    ASSERT_TRUE(test::wait_until([&] { return !closed; }));
    EXPECT_TRUE(closing.app_closing());
    EXPECT_FALSE(closing.logout_requested());
}

// A new machine starts in local mode; the user chooses online, types the
// server's address without its scheme, tests it, signs in, and the next
// start shows the same choice.
TEST_P(SignIn, ChoosingOnlineTestingTheAddressAndSigningInIsKeptForTheNextStart) {
    // Without the file the defaults apply, as on a first start.
    fs::remove(paths_.server_settings_path);
    auto d = dialog();
    EXPECT_TRUE(d->local_mode_button()->isChecked());
    EXPECT_FALSE(d->server_address_field()->isVisible());
    d->online_mode_button()->click();
    EXPECT_TRUE(d->server_address_field()->isVisible());
    EXPECT_TRUE(d->test_connection_button()->isVisible());

    // Nothing typed, then the address as people write it.
    d->test_connection_button()->click();
    EXPECT_EQ(status(*d), en("login_server_address_missing"));
    const std::string address = "http://127.0.0.1:" + std::to_string(port_);
    d->server_address_field()->setText(QString::fromStdString("127.0.0.1:" + std::to_string(port_) + "/"));
    d->test_connection_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !d->test_running(); }, 10000));
    EXPECT_EQ(status(*d), lookup_text(load_language_texts(paths_.language_dir), "en", "login_server_test_ok",
                                      {{"url", address}}));
    EXPECT_EQ(d->server_address_field()->text().toStdString(), address);
    // The offer of local mode belongs to a server that cannot be reached, so a test that succeeds
    // must not bring it up.
    EXPECT_FALSE(d->use_local_mode_button()->isVisible());

    fill(*d, EMAIL, PASSWORD);
    sign_in(*d);
    ASSERT_TRUE(d->result_user()) << status(*d);
    Record kept = net::load_server_settings(paths_.server_settings_path);
    EXPECT_EQ(record_text(kept, "data_mode"), "online");
    EXPECT_EQ(record_text(kept, "api_base_url"), address);
    // The address of the shared files is not typed anywhere; it follows from the server's address
    // when the choice is saved.
    EXPECT_EQ(record_text(kept, "shared_files_base_url"), address + "/shared");

    // A new dialog over the same settings file stands for the next start of the program.
    auto next = dialog();
    EXPECT_TRUE(next->online_mode_button()->isChecked());
    EXPECT_EQ(next->server_address_field()->text().toStdString(), address);
}

// Sign-in to a server that does not answer offers local mode or a corrected
// address; the corrected one signs in, and local mode is kept when chosen.
TEST_P(SignIn, AnUnreachableServerOffersLocalModeOrACorrectedAddress) {
    use_server(closed_port(), "online");
    auto d = dialog();
    EXPECT_TRUE(d->online_mode_button()->isChecked());
    EXPECT_FALSE(d->use_local_mode_button()->isVisible());
    fill(*d, EMAIL, PASSWORD);
    sign_in(*d);
    EXPECT_EQ(status(*d), en("login_server_unreachable"));
    EXPECT_TRUE(d->use_local_mode_button()->isVisible());
    // The window grew to show the offer whole.
    QPushButton* offer = d->use_local_mode_button();
    // The button's corner is mapped to the dialog's coordinates, and its whole rectangle must lie
    // inside. isVisible() alone would also be true for a button cut off at the edge.
    EXPECT_TRUE(d->rect().contains(QRect(offer->mapTo(d.get(), QPoint(0, 0)), offer->size())));

    // For looking at it: MORAVEL_SHOTS_DIR names a folder for the window's pictures in both languages.
    if (const QByteArray shots = qgetenv("MORAVEL_SHOTS_DIR"); !shots.isEmpty()) {
        d->grab().save(QString::fromUtf8(shots) + "/signin_unreachable_en.png");
        // A second dialog in Vietnamese goes through the same failure, so the pictures show the
        // longer or shorter texts in the same layout.
        gui::LoginDialog vi(env(), load_language_texts(paths_.language_dir), "vi", {});
        vi.show();
        fill(vi, EMAIL, PASSWORD);
        sign_in(vi);
        vi.grab().save(QString::fromUtf8(shots) + "/signin_unreachable_vi.png");
        vi.local_mode_button()->click();
        vi.grab().save(QString::fromUtf8(shots) + "/signin_local_vi.png");
        // The Vietnamese dialog was switched to local mode just before, so the settings are put
        // back to online; the rest of the test then runs the same with pictures or without.
        use_server(closed_port(), "online");
    }
    // A corrected address signs in.
    d->server_address_field()->setText(QString::fromStdString("http://127.0.0.1:" + std::to_string(port_)));
    sign_in(*d);
    ASSERT_TRUE(d->result_user()) << status(*d);
    // Ends the signed-in state in the program, so the last part begins like a fresh attempt.
    net::clear_session_token();

    // Or the work stays on this computer: local mode, kept at once.
    use_server(closed_port(), "online");
    auto again = dialog();
    fill(*again, EMAIL, PASSWORD);
    sign_in(*again);
    ASSERT_TRUE(again->use_local_mode_button()->isVisible());
    again->use_local_mode_button()->click();
    EXPECT_TRUE(again->local_mode_button()->isChecked());
    EXPECT_FALSE(again->use_local_mode_button()->isVisible());
    EXPECT_FALSE(again->server_address_field()->isVisible());
    // Read from the file without another sign-in, which shows that the button saves the choice by
    // itself.
    EXPECT_EQ(record_text(net::load_server_settings(paths_.server_settings_path), "data_mode"), "local");
}

// With the session's paths, the sign-in reads the texts and the shown page's
// cache entry of the account signing in while its request is in flight; only a
// sign-in that succeeds keeps them.
TEST_P(SignIn, WhatTheSessionReadsMeanwhileIsKeptOnlyBySuccess) {
    auto entry = [](const std::string& name) { return Record{{"hr_employee_rows", Json::array({name})}}; };
    {
        // A first sign-in writes the settings as the chosen server makes them; the cache's source is theirs.
        auto first = dialog();
        fill(*first, EMAIL, PASSWORD);
        sign_in(*first);
        ASSERT_TRUE(first->result_user()) << status(*first);
        net::clear_session_token();
    }
    // Built from the settings as the first sign-in left them. The cache depends on its source, so
    // an entry saved with other settings would not be the one the dialog looks for.
    const data::DataContext ctx(db_path_, net::load_server_settings(paths_.server_settings_path));
    // Makes a new cache object at each call, so what one of them holds in memory cannot hide what
    // the file contains.
    auto cache = [&] { return std::make_unique<data::MainUiCache>(ctx, paths_.data_dir, EMAIL); };
    cache()->save_main_ui_session_cache("hr", entry("before the sign-in"));
    // The page recorded here decides which cache entry is read ahead. The language is set apart
    // from the dialog's "en", so finding "vi" later shows that it came from this file.
    gui::write_ui_state_payload(paths_.ui_state_path, Record{{"current_module", "hr"}, {"language", "vi"}});

    struct Case {
        const char* name;
        bool session_paths;
        const char* password;
        bool signed_in, kept;
    };
    // Each of the first two cases lacks one condition, the right password or the session paths,
    // and must keep nothing. The success comes last, as it goes on to overwrite the cache entry
    // the cases share.
    for (const Case& c : {Case{"a refused password", true, "wrong password", false, false},
                          Case{"no session paths", false, PASSWORD, true, false},
                          Case{"a success", true, PASSWORD, true, true}}) {
        SCOPED_TRACE(c.name);
        gui::SignInEnvironment e = env();
        if (c.session_paths) e.session_paths = paths_;
        gui::LoginDialog d(e, load_language_texts(paths_.language_dir), "en", "");
        d.show();
        fill(d, EMAIL, c.password);
        sign_in(d);
        EXPECT_EQ(d.result_user().has_value(), c.signed_in) << status(d);
        ASSERT_EQ(d.read_ahead() != nullptr, c.kept);
        // Each case begins signed out, whatever the one before it did.
        net::clear_session_token();
        if (!c.kept) continue;
        // The reads are done (they may end after a quick sign-in).
        ASSERT_TRUE(test::wait_until([&] { return runner_->job_count() == 0; }, 15000));
        auto texts = d.read_ahead()->take_texts();
        ASSERT_TRUE(texts);
        EXPECT_EQ(texts->first, load_language_texts(paths_.language_dir));
        EXPECT_EQ(texts->second, "vi");
        EXPECT_FALSE(d.read_ahead()->take_texts());  // handed over once
        // The entry as it was during the sign-in, not as the file holds it now.
        cache()->save_main_ui_session_cache("hr", entry("after the sign-in"));
        auto session = cache();
        // Gives the entry read during the sign-in to the session's cache object, although the file
        // holds a newer one by now.
        d.read_ahead()->hand_entry_to(*session);
        auto read = session->load_main_ui_session_cache("hr");
        ASSERT_TRUE(read);
        EXPECT_EQ((*read)["hr_employee_rows"][0], "before the sign-in");
        // The handed entry serves one load. The second load of the same page returns what the file
        // holds, so the early copy cannot hide later changes for the rest of the session.
        EXPECT_EQ((*session->load_main_ui_session_cache("hr"))["hr_employee_rows"][0], "after the sign-in");
    }
}

TEST(ServerChoice, TypedAddressesAndTheAddressesThatFollowTheServer) {
    struct Case {
        const char* typed;
        const char* base;
    };
    const Case cases[] = {
        {"192.168.1.20:8000", "http://192.168.1.20:8000"},
        {"  https://erp.example.com/ ", "https://erp.example.com"},
        {"HTTP://Server:8000", "HTTP://Server:8000"},
        {"ftp://server", ""},
        {"http://", ""},
        {"http://bad host", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::normalized_server_address(c.typed), c.base) << c.typed;

    Record old = net::make_default_server_settings(false);
    old["data_mode"] = "online";
    old["api_base_url"] = "http://old:8000";
    old["shared_files_base_url"] = "http://old:8000/shared";
    old["update_manifest_url"] = "https://updates.example.com/desktop.json";  // set apart from the server
    Record online = gui::settings_for_server_choice(old, true, "http://new:8000");
    EXPECT_EQ(record_text(online, "api_base_url"), "http://new:8000");
    // The old value was the old server's address plus "/shared", so it moves along with the
    // server. The update address pointed elsewhere and is left as it was.
    EXPECT_EQ(record_text(online, "shared_files_base_url"), "http://new:8000/shared");
    EXPECT_EQ(record_text(online, "update_manifest_url"), "https://updates.example.com/desktop.json");
    // Going back to local mode needs no address: the one typed for the online server is dropped
    // and the default takes its place.
    Record local = gui::settings_for_server_choice(online, false, "");
    EXPECT_EQ(record_text(local, "data_mode"), "local");
    EXPECT_EQ(record_text(local, "api_base_url"), record_text(net::default_server_settings(), "api_base_url"));
}

INSTANTIATE_TEST_SUITE_P(Db, SignIn, ::testing::Values(test::Backend::Sqlite), test::backend_name);

// The same tools as SignIn, over a store that has no accounts yet.
class FirstAdmin : public SignIn {
protected:
    void SetUp() override {
        test::gui_app();
        // Calls ServerTest::SetUp() and passes over the one of SignIn, which would insert an
        // administrator and so prevent the dialog this test is about. The other steps of that
        // function are repeated here for the same reason.
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        prepare_paths();
        use_server(port_, "local");
    }
};

TEST_P(FirstAdmin, NewLocalStoreAsksForTheFirstAdministrator) {
    ASSERT_FALSE(gui::store_has_admin(db_path_));
    std::vector<std::string> statuses;
    // Answers the dialog in one go: first a password that is too short, then two that differ, then
    // a matching pair. The first two attempts leave it open, so each message is read before the
    // next click replaces it.
    when_modal([&](QWidget* modal) {
        ASSERT_EQ(modal->objectName(), "firstAdminDialog");
        auto field = [&](const char* name) { return modal->findChild<QLineEdit*>(name); };
        auto* create = modal->findChild<QPushButton*>("create");
        field("email")->setText("boss@example.com");
        field("displayName")->setText("Boss");
        field("password")->setText("short");
        field("confirm")->setText("short");
        create->click();
        statuses.push_back(modal->findChild<QLabel*>("statusLine")->text().toStdString());
        field("password")->setText("long enough 1");
        field("confirm")->setText("long enough 2");
        create->click();
        statuses.push_back(modal->findChild<QLabel*>("statusLine")->text().toStdString());
        field("confirm")->setText("long enough 1");
        create->click();
    });
    // The configuration is filled in by a lambda called on the spot. Port and store id are those
    // of the running server, so the control finds our own server there and need not start one.
    auto control = std::make_shared<data::LocalServerControl>([&] {
        data::LocalServerConfig config;
        config.port = port_;
        config.db_path = db_path_;
        config.store_id = store::read_store_id(db_path_);
        return config;
    }());
    auto d = dialog({}, control);
    // The account appears in the store before the dialog has closed, so the test waits for both
    // before it reads the collected messages and the status line.
    ASSERT_TRUE(test::wait_until([&] { return gui::store_has_admin(db_path_); }));
    ASSERT_TRUE(test::wait_until([&] { return !QApplication::activeModalWidget(); }));
    EXPECT_EQ(statuses, (std::vector<std::string>{en("register_password_short"), en("register_password_mismatch")}));
    EXPECT_EQ(status(*d), en("first_admin_created"));
    auto admin = store::get_user_by_email(db_path_, "boss@example.com");
    ASSERT_TRUE(admin);
    EXPECT_EQ(record_text(*admin, "role"), "admin");
    EXPECT_EQ(record_text(*admin, "display_name"), "Boss");

    // The administrator then signs in through the server like everyone.
    fill(*d, "boss@example.com", "long enough 1");
    // The account was made in the store, and this goes through the server, so it also shows that
    // the new administrator is approved and may sign in at once.
    sign_in(*d);
    EXPECT_TRUE(d->result_user()) << status(*d);
}

// Parameterised tests belong to the suite they are named after, so deriving from SignIn brings
// none of its tests along, and this suite needs its own instantiation to run.
INSTANTIATE_TEST_SUITE_P(Db, FirstAdmin, ::testing::Values(test::Backend::Sqlite), test::backend_name);

TEST(ResetTokenArgument, CommandLineForms) {
    struct Case {
        std::vector<std::string> args;
        std::string token;
    };
    // The first usable token wins. A link with an empty or missing value is passed over, so a
    // later "--reset-token=later" counts, whereas an empty "--reset-token=" ends the search even
    // with a good link after it. The scheme must be in lower case, the host need not be. Values
    // are decoded and then trimmed: "%20a+b" becomes " a b" and then "a b".
    const Case cases[] = {
        {{"moravel"}, ""},
        {{"moravel", "--reset-token=  abc  "}, "abc"},
        {{"moravel", "--reset-token=", "vesko://reset-password?token=xyz"}, ""},
        {{"moravel", "vesko://reset-password/?token=xyz"}, "xyz"},
        {{"moravel", "vesko:///reset-password?token=xyz"}, "xyz"},
        {{"moravel", "vesko://RESET-PASSWORD?token=xyz"}, "xyz"},
        {{"moravel", "vesko://reset-password?token=%20a+b"}, "a b"},
        {{"moravel", "VESKO://reset-password?token=xyz"}, ""},
        {{"moravel", "vesko://reset-password?token=", "--reset-token=later"}, "later"},
        {{"moravel", "vesko://reset-password?token&token=second"}, "second"},
        {{"moravel", "   ", "vesko://other?token=xyz", "--reset-token=t"}, "t"},
    };
    for (const auto& c : cases) EXPECT_EQ(gui::extract_reset_token_from_args(c.args), c.token) << c.args.back();
}

TEST(VeskoLinks, DesktopEntryHandlesTheScheme) {
    test::TempDir dir;
    // A list that already has another program for the scheme, between lines that have nothing to
    // do with it.
    test::write_file(dir.path() / "mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n"
                                                   "x-scheme-handler/vesko=old.desktop\n[Added Associations]\n");
    gui::register_vesko_protocol("/opt/my apps/moravel", dir.path());
    std::string entry = test::read_file_text(dir.path() / gui::VESKO_DESKTOP_FILE);
    // The path contains a space, so it must be quoted in the Exec line, or the desktop would take
    // "/opt/my" for the program. The %u passes the opened link on as an argument.
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/moravel\" %u\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/vesko;\n"), std::string::npos);
    std::string list = test::read_file_text(dir.path() / "mimeapps.list");
    // Compared as a whole: the handler is replaced in its place, not added a second time, and the
    // user's other associations stay untouched.
    EXPECT_EQ(list, "[Default Applications]\ntext/html=firefox.desktop\n"
                    "x-scheme-handler/vesko=moravel-vesko.desktop\n[Added Associations]\n");
}

}  // namespace

namespace {

// The body of the death test below, run in a child process; it does not return to its caller.
void run_with_broken_handler() {
    test::TempDir dir;
    init_runtime_paths(make_runtime_paths(dir.path() / "program", dir.path() / "root"));
    // Set before the application object exists, because Qt chooses its platform plugin while that
    // is constructed. With "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    // Qt keeps referring to argc and argv for as long as the application lives, so they are local
    // variables declared ahead of it and not temporaries.
    char name[] = "moravel";
    char* argv[] = {name, nullptr};
    gui::MoravelApplication application(argc, argv);
    // Thrown from a timer, so the exception starts inside the event loop, as one from a real event
    // handler would, and not before exec().
    QTimer::singleShot(0, [] { throw std::runtime_error("broken handler"); });
    application.exec();
    // Reached only when exec() returns normally. The code 0 then differs from the expected 1, so
    // an exception that was swallowed fails the test.
    std::exit(0);
}

TEST(FailureHook, ExceptionLeavingAnEventHandlerEndsTheProgramWithFailure) {
    // In this style the child process starts the test program afresh instead of continuing from a
    // bare fork, which matters because servers and runners of other tests may have left threads in
    // this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both the exit code and the error output are checked. The middle of the pattern allows line
    // breaks, so the heading and the exception's own text may stand on different lines.
    EXPECT_EXIT(run_with_broken_handler(), ::testing::ExitedWithCode(1), "unhandled exception(.|\n)*broken handler");
}

}  // namespace
