#pragma once
// The sign-in dialog: where the data lives (this computer, or a central
// server with its address and a connection test), e-mail and password, the
// take-over question, and the registration, forgotten-password, reset-token
// and first-administrator dialogs. Sign-in always goes through the server
// API; the sign-in request and the connection test run on a worker.
#include "core/paths.h"
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/local_server.h"
#include "gui/shell/session_read_ahead.h"
#include "gui/widgets/background_runner.h"
#include "net/auth_settings.h"
#include "platform/secrets.h"

#include <exception>
#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace moravel::gui {

// What the dialog works on; the program entry fills it from the runtime paths.
struct SignInEnvironment {
    std::filesystem::path db_path;
    std::filesystem::path server_settings_path;
    std::filesystem::path auth_settings_path;
    std::string secret_service = platform::SIGN_IN_SECRET_SERVICE;
    // The client's one local server control; its store id names our store.
    std::shared_ptr<data::LocalServerControl> local_server;
    // Runs the dialog's requests and store steps; it outlives the dialogs of
    // the sign-in loop, so closing one never waits for a request. None: the
    // dialog makes its own.
    std::shared_ptr<BackgroundRunner> runner;
    // The paths of the session a successful sign-in starts; set, its texts and
    // cache are read while the sign-in request is in flight (see read_ahead()).
    std::optional<RuntimePaths> session_paths;
};

// The data mode of server settings: "local" for an empty or missing mode.
bool is_local_data_mode(const Record& server_settings);

// The server address as a user types it made into a base URL: trimmed,
// "http://" put in front when it names no scheme, trailing "/" dropped; ""
// when it is no http or https address with a host.
std::string normalized_server_address(std::string_view typed);
// The settings with the data mode chosen at sign-in. Online takes `base_url`,
// and the shared-files and update addresses follow it unless they were set
// apart from the old server; local mode takes the default addresses.
Record settings_for_server_choice(const Record& settings, bool online, const std::string& base_url);

// The sign-in failure as the user reads it.
std::string format_login_connection_error(std::string_view message);
// The server refused the sign-in because the account is signed in elsewhere.
bool is_account_in_use_error(const std::exception& failure);

// The store has an account with the administrator role.
bool store_has_admin(const std::filesystem::path& db_path);

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    LoginDialog(SignInEnvironment env, LanguageTexts texts, std::string language, std::string reset_token,
                QWidget* parent = nullptr);
    ~LoginDialog() override;

    const std::optional<Record>& result_user() const { return result_; }
    bool refresh_server_data() const { return refresh_server_data_; }
    // After a successful sign-in with session paths: what was read for the session meanwhile.
    const std::shared_ptr<SessionReadAhead>& read_ahead() const { return read_ahead_; }
    bool login_running() const { return login_running_; }
    const Record& server_settings() const { return server_settings_; }

    void try_login(bool force_takeover = false);
    void open_register_dialog();
    void open_forgot_password_dialog();
    void open_reset_token_dialog(const std::string& token);
    // Tests the chosen server's health address on the runner; the choice is kept.
    void test_server_connection();
    // Local mode, a store without administrator: asks for the first one.
    // True when one was created.
    bool open_first_admin_dialog();

    QString t(std::string_view key, const TextValues& values = {}) const;

    QComboBox* email_box() const { return email_; }
    QLineEdit* password_field() const { return password_; }
    QCheckBox* remember_box() const { return remember_; }
    QCheckBox* refresh_box() const { return refresh_; }
    QCheckBox* show_password_box() const { return show_password_; }
    QLabel* status_label() const { return status_; }
    QPushButton* login_button() const { return login_button_; }
    QPushButton* forgot_button() const { return forgot_button_; }
    QPushButton* register_button() const { return register_button_; }
    QRadioButton* local_mode_button() const { return local_mode_; }
    QRadioButton* online_mode_button() const { return online_mode_; }
    QLineEdit* server_address_field() const { return server_address_; }
    QPushButton* test_connection_button() const { return test_button_; }
    // Offered when the chosen server cannot be reached.
    QPushButton* use_local_mode_button() const { return use_local_button_; }
    bool test_running() const { return test_running_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct LoginOutcome {
        bool ok = false;
        std::optional<Record> user;
        std::string error;
        bool foreign_server = false;
        bool local_server_not_started = false;
        bool account_in_use = false;  // the server's 409: signed in on another device
        std::string email;
        std::string password;
        bool force_takeover = false;
        bool needs_first_admin = false;  // local store without administrator
        Record settings;                 // the settings the sign-in went to
    };

    void build();
    QWidget* build_server_choice();
    QWidget* build_unreachable_offer();
    // Sizes the window to what it shows now and keeps it on the screen.
    void fit_to_content();
    // Shows the server row for online mode; a switch to local mode is kept at once.
    void on_data_mode_toggled();
    // Writes the chosen mode and address into the settings file; false, with
    // the reason in the status line, when online mode has no usable address.
    bool apply_server_choice();
    // After a failure to reach the server: local mode, or the address corrected.
    void offer_unreachable_choices(bool shown);
    void set_status(const QString& text);
    // Checks the local store for an administrator on the runner; `done(has_admin)`
    // runs here, a failure shows in the status line instead.
    void check_store_has_admin(std::function<void(bool)> done);
    void finish_login_attempt(const LoginOutcome& outcome);
    // An account signed in with a password someone else gave it chooses its
    // own here before the window opens; the new password, or nothing when the
    // dialog was closed.
    std::optional<std::string> open_new_password_dialog(const LoginOutcome& outcome);
    // Reads the remembered passwords on the runner; the window is usable meanwhile.
    void read_remembered_passwords();
    void forget_remembered(const std::string& address);
    void on_email_selected(int index);
    void place_sub_dialog(QDialog* dialog, int min_width, int min_height);
    QString foreign_server_text() const;

    SignInEnvironment env_;
    TextCatalog texts_;
    Record server_settings_;
    net::AuthMemory auth_;
    bool passwords_read_ = false;
    std::vector<std::string> forgotten_;  // addresses forgotten before the passwords were read
    std::optional<Record> result_;
    std::shared_ptr<SessionReadAhead> read_ahead_;  // of the sign-in running, then of the one that succeeded
    bool refresh_server_data_ = false;
    std::string pending_reset_token_;
    bool login_running_ = false;
    bool first_admin_checked_ = false;
    bool test_running_ = false;

    QComboBox* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* show_password_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QCheckBox* refresh_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* login_button_ = nullptr;
    QPushButton* forgot_button_ = nullptr;
    QPushButton* register_button_ = nullptr;
    QRadioButton* local_mode_ = nullptr;
    QRadioButton* online_mode_ = nullptr;
    QWidget* server_row_ = nullptr;
    QLineEdit* server_address_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QWidget* offer_row_ = nullptr;
    QPushButton* use_local_button_ = nullptr;
};

}  // namespace moravel::gui
