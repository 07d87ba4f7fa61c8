/*
 * Runs the sign-in window: the choice between local and online data, the credentials, and the
 * dialogs for registering, resetting or renewing a password and making the first administrator.
 * Slow work goes to env_.runner with copies, and its callbacks update the widgets. A sign-in goes
 * from try_login() through a worker to finish_login_attempt(), which on success sets result_ and
 * the session token and accepts the dialog. try_login(), the connection test and the register and
 * forgot-password dialogs first call apply_server_choice(), which brings server_settings_ in line
 * with the window.
 */
#include "gui/shell/login_dialog.h"
#include "gui/shell/startup.h"

#include "core/debug_log.h"
#include "core/identity.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/version.h"
#include "gui/theme.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "net/server_settings.h"
#include "store/accounts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace moravel::gui {

namespace {

const char* STATUS_STYLE = "color: #8a4b1f;";

std::string ss(const QString& text) { return text.toStdString(); }

QLabel* heading(const QString& text, int points, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(QFont("Segoe UI", points, QFont::Bold));
    return label;
}

// `wrap` caps the width in pixels, so a long message makes the line taller instead of widening the
// window.
QLabel* status_line(QWidget* parent, int wrap) {
    auto* label = new QLabel(parent);
    label->setObjectName("statusLine");
    label->setStyleSheet(STATUS_STYLE);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    return label;
}

QLineEdit* masked_field(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// A label and its field, with the spacing of the sub-dialogs.
void add_field(QVBoxLayout* column, const QString& label, QWidget* field) {
    // The label takes the field's parent, so the field must already have been made with its dialog
    // as parent.
    column->addSpacing(6);
    column->addWidget(new QLabel(label, field->parentWidget()));
    column->addWidget(field);
    column->addSpacing(10);
}

// The registration rules of a new account: the text key of the first one
// broken, or nothing.
const char* new_account_problem(const std::string& email, const std::string& password, const std::string& confirm) {
    // The order decides which message a form with several problems shows. The e-mail is expected
    // trimmed. The length counts UTF-8 bytes, not letters: eight letters with one "ä" among them
    // count as nine.
    if (email.empty()) return "login_missing_email";
    if (!is_valid_email(email)) return "login_invalid_email";
    if (password.size() < 8) return "register_password_short";
    if (password != confirm) return "register_password_mismatch";
    return nullptr;
}

// The common head of the sub-dialogs: title, margins and heading.
QVBoxLayout* start_sub_dialog(QDialog& dialog, const char* name, const QString& title) {
    dialog.setObjectName(name);
    dialog.setWindowTitle(title);
    // The column's own spacing is set to 0 below, so the gaps between rows are those the helpers
    // and callers add.
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    column->addWidget(heading(title, 14, &dialog));
    return column;
}

// A muted notice above a dialog's fields, set apart from the first label.
void add_notice(QVBoxLayout* column, const QString& text, QWidget* parent, int wrap) {
    auto* label = new QLabel(text, parent);
    set_named_style(label, "Muted");
    // The muted colour only: a dialog's own background, not the content area's, shows behind it.
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    column->addWidget(label);
    column->addSpacing(8);
}

}  // namespace

std::string normalized_server_address(std::string_view typed) {
    std::string text = trim(typed);
    if (text.empty()) return {};
    if (text.find("://") == std::string::npos) text = "http://" + text;
    while (!text.empty() && text.back() == '/') text.pop_back();
    const std::string lower = to_lower_ascii(text);
    const std::size_t scheme = lower.rfind("http://", 0) == 0 ? 7 : (lower.rfind("https://", 0) == 0 ? 8 : 0);
    if (!scheme) return {};
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20; })) return {};
    // The host ends at a port, path, query or fragment. With none of them find_first_of() gives
    // npos, and the oversized count simply takes the rest. An address that goes straight from the
    // scheme to ":8000" has an empty host and is refused.
    const std::string host = text.substr(scheme, text.find_first_of(":/?#", scheme) - scheme);
    if (host.empty()) return {};
    return text;
}

// Works on a copy and touches only the data mode and the three addresses. When nothing needs to
// change the result equals `settings`, which apply_server_choice() uses to skip the write.
Record settings_for_server_choice(const Record& settings, bool online, const std::string& base_url) {
    Record chosen = settings;
    const Record& defaults = net::default_server_settings();
    if (!online) {
        if (is_local_data_mode(settings)) return chosen;  // already local: its addresses stay as they are
        chosen["data_mode"] = "local";
        for (const char* key : {"api_base_url", "shared_files_base_url", "update_manifest_url"}) chosen[key] = defaults[key];
        return chosen;
    }
    // Trailing slashes go, so that the old base plus a suffix can be compared with the stored
    // addresses as plain text.
    std::string old_base = record_trimmed(settings, "api_base_url");
    while (!old_base.empty() && old_base.back() == '/') old_base.pop_back();
    chosen["data_mode"] = "online";
    chosen["api_base_url"] = base_url;
    // An address that was the old server's, or the default one, moves with the server.
    auto follow = [&](const char* key, const std::string& suffix) {
        // If the old base was A and the new one is B, a shared files address "A/shared" becomes
        // "B/shared". An address the user pointed at some third server matches none of the tests
        // and stays.
        const std::string current = record_trimmed(settings, key);
        if (current.empty() || current == old_base + suffix || current == record_trimmed(defaults, key))
            chosen[key] = base_url + suffix;
    };
    follow("shared_files_base_url", "/shared");
    follow("update_manifest_url", "/manifests/desktop.json");
    return chosen;
}

bool is_local_data_mode(const Record& server_settings) {
    // A missing or blank mode means local, so empty settings count as local too;
    // finish_login_attempt() relies on this for attempts that ended before their settings were
    // filled in.
    std::string mode = to_lower_ascii(trim(record_text(server_settings, "data_mode")));
    return mode.empty() || mode == "local";
}

bool is_account_in_use_error(const std::exception& failure) {
    // Status 409 alone is not enough, since it marks conflicts in general; the detail must also
    // speak of an account already signed in. An exception of another type gives a null pointer
    // here and answers false.
    const auto* answer = dynamic_cast<const net::ApiStatusError*>(&failure);
    return answer && answer->status() == 409 &&
           to_lower_ascii(answer->detail()).find("already signed in") != std::string::npos;
}

// Returns either a text key beginning with "login_" or the trimmed message itself; callers test
// that prefix to decide whether to translate. A message naming both a failed connection and a
// time-out counts as a time-out, because that test comes first.
std::string format_login_connection_error(std::string_view message) {
    std::string text = trim(message);
    std::string lower = to_lower_ascii(text);
    auto has = [&](const char* part) { return lower.find(part) != std::string::npos; };
    if (has("timed out") || has("timeout")) return "login_server_timeout";
    if (has("connection failed") || has("connection refused") || has("unreachable")) return "login_server_unreachable";
    if (text.empty()) return "login_server_unreachable";
    return text;
}

// Reads the user list from the store, so this file calls it from the runner's workers. A store
// that cannot be read throws, which is not the same answer as false.
bool store_has_admin(const std::filesystem::path& db_path) {
    for (const auto& user : store::list_users(db_path))
        if (normalize_role(record_text(user, "role")) == "admin") return true;
    return false;
}

LoginDialog::LoginDialog(SignInEnvironment env, LanguageTexts texts, std::string language, std::string reset_token,
                         QWidget* parent)
    : QDialog(parent), env_(std::move(env)) {
    // The first start's dialog looks like the one after a log out.
    use_program_font();
    setFont(QApplication::font());  // made before the font was set: it takes it now
    // A caller may share its runner; without one the dialog makes its own. It has to exist before
    // build() and the password read below, as both may lead to work on it.
    if (!env_.runner) env_.runner = std::make_shared<BackgroundRunner>(2);
    // An unknown language falls back to English. Looked up before the next line moves the texts
    // away.
    if (!texts.count(language)) language = "en";
    texts_ = TextCatalog(std::move(texts), language);
    // The file gives the addresses at once; the passwords come from the secret
    // service on the runner, which may be slow or ask for its own password.
    auth_ = net::load_auth_file_memory(env_.auth_settings_path);
    // The file is written back in its normalised form.
    server_settings_ = net::load_server_settings(env_.server_settings_path);
    // If the write fails, for example in a read-only folder, the settings just loaded stay in
    // force and the dialog opens all the same.
    try {
        server_settings_ = net::save_server_settings(env_.server_settings_path, server_settings_);
    } catch (...) {
    }
    // The local server for the stored data mode: started (without waiting)
    // in local mode; outside it, a server this client started is stopped.
    if (env_.local_server) {
        try {
            if (is_local_data_mode(server_settings_)) {
                // Started only when no server answers for the port's ownership yet. A failure is
                // passed over here because try_login() looks at the owner again and reports the
                // problem then.
                if (env_.local_server->owner() == data::LocalServerOwner::None)
                    env_.local_server->ensure_local_server_running();
            } else {
                env_.local_server->stop_stale_local_server_processes();
            }
        } catch (...) {
        }
    }
    pending_reset_token_ = trim(reset_token);
    // Must come after the settings and the remembered accounts are loaded, since it fills the
    // widgets from them, and before the password read, whose callback uses those widgets.
    build();
    read_remembered_passwords();
    if (!pending_reset_token_.empty()) {
        // Waits for the event loop, so the modal reset dialog does not open inside the
        // constructor. Being tied to this dialog, the timer does not fire once the dialog is
        // deleted.
        QTimer::singleShot(150, this, [this] {
            std::string token;
            token.swap(pending_reset_token_);  // opens once
            if (!token.empty()) open_reset_token_dialog(token);
        });
    }
}

// A focused e-mail box that hides with the window reports its text as chosen;
// by then this part of the window is gone.
LoginDialog::~LoginDialog() {
    if (email_) email_->disconnect(this);
}

QString LoginDialog::t(std::string_view key, const TextValues& values) const { return qs(texts_.t(key, values)); }

// Makes the widgets and fills them first, then connects the signals, so that setting the stored
// values does not run the handlers. The size is fitted last, when the whole content is known.
void LoginDialog::build() {
    setWindowTitle(qs(format_versioned_app_title(texts_.t("login_title"))));
    setObjectName("loginDialog");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(0);

    column->addWidget(heading(t("login_title"), 18, this));
    auto* welcome = new QLabel(t("login_welcome"), this);
    welcome->setWordWrap(true);
    welcome->setMaximumWidth(390);
    column->addSpacing(6);
    column->addWidget(welcome);
    column->addSpacing(18);
    column->addWidget(build_server_choice());

    column->addWidget(new QLabel(t("login_email"), this));
    email_ = new QComboBox(this);
    email_->setEditable(true);
    email_->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& address : auth_.login_history) email_->addItem(qs(address));
    // Adding the history selects its first address; clearing the selection lets the next line show
    // the last used e-mail instead, or an empty box.
    email_->setCurrentIndex(-1);
    email_->setEditText(qs(trim(auth_.email)));
    column->addSpacing(6);
    column->addWidget(email_);
    column->addSpacing(12);

    column->addWidget(new QLabel(t("login_password"), this));
    auto* password_row = new QHBoxLayout();
    password_row->setSpacing(8);
    password_ = masked_field(this);
    show_password_ = new QCheckBox(t("login_show_password"), this);
    password_row->addWidget(password_, 1);
    password_row->addWidget(show_password_);
    column->addSpacing(6);
    column->addLayout(password_row);
    column->addSpacing(8);

    remember_ = new QCheckBox(t("login_remember_password"), this);
    column->addWidget(remember_);
    column->addSpacing(10);
    refresh_ = new QCheckBox(t("login_refresh_server_data"), this);
    column->addWidget(refresh_);
    column->addSpacing(10);

    status_ = status_line(this, 390);
    status_->setText(t("login_welcome"));
    column->addWidget(status_);
    column->addSpacing(12);
    column->addWidget(build_unreachable_offer());

    login_button_ = new QPushButton(t("login_button"), this);
    // Auto-default is off on this window's buttons so that a focused one leaves Return to
    // keyPressEvent(), which signs in.
    login_button_->setAutoDefault(false);
    column->addWidget(login_button_);
    column->addSpacing(12);
    auto* links = new QHBoxLayout();
    links->setSpacing(12);
    forgot_button_ = new QPushButton(t("login_forgot_password"), this);
    register_button_ = new QPushButton(t("login_register"), this);
    for (QPushButton* button : {forgot_button_, register_button_}) {
        button->setAutoDefault(false);
        links->addWidget(button, 1);
    }
    column->addLayout(links);
    column->addStretch(1);

    std::string email = trim(auth_.email);
    if (const std::string* remembered = email.empty() ? nullptr : auth_.password_for(email)) {
        password_->setText(qs(*remembered));
        remember_->setChecked(true);
    }

    connect(show_password_, &QCheckBox::toggled, this, [this](bool shown) {
        password_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    // activated() comes from a choice by the user and not from setEditText() or setCurrentIndex(),
    // so filling the box from code leaves the password field alone.
    connect(email_, qOverload<int>(&QComboBox::activated), this, &LoginDialog::on_email_selected);
    connect(login_button_, &QPushButton::clicked, this, [this] { try_login(false); });
    connect(forgot_button_, &QPushButton::clicked, this, &LoginDialog::open_forgot_password_dialog);
    connect(register_button_, &QPushButton::clicked, this, &LoginDialog::open_register_dialog);

    // One radio button is enough to watch, because the two exclude each other. Connected only now:
    // setting the stored mode in build_server_choice() would otherwise run the handler before
    // status_ and offer_row_ exist.
    connect(local_mode_, &QRadioButton::toggled, this, &LoginDialog::on_data_mode_toggled);
    connect(test_button_, &QPushButton::clicked, this, &LoginDialog::test_server_connection);
    // Goes through the radio button, so on_data_mode_toggled() does the rest: it hides the offer,
    // saves the choice and starts the local server.
    connect(use_local_button_, &QPushButton::clicked, this, [this] { local_mode_->setChecked(true); });

    fit_to_content();
    gui::fit_window(this, size());
    email_->setFocus();
}

QWidget* LoginDialog::build_server_choice() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* modes = new QHBoxLayout();
    modes->setSpacing(14);
    modes->addWidget(new QLabel(t("online_setup_data_mode") + QLatin1Char(':'), section));
    // Both radio buttons share `section` as parent, which is what makes Qt uncheck one when the
    // other is checked.
    local_mode_ = new QRadioButton(t("online_setup_mode_local"), section);
    local_mode_->setObjectName("localMode");
    online_mode_ = new QRadioButton(t("online_setup_mode_online"), section);
    online_mode_->setObjectName("onlineMode");
    modes->addWidget(local_mode_);
    modes->addWidget(online_mode_);
    modes->addStretch(1);
    column->addLayout(modes);
    column->addSpacing(10);

    server_row_ = new QWidget(section);
    auto* server = new QVBoxLayout(server_row_);
    server->setContentsMargins(0, 0, 0, 0);
    server->setSpacing(0);
    server->addWidget(new QLabel(t("login_server_address"), server_row_));
    server->addSpacing(6);
    auto* address_row = new QHBoxLayout();
    address_row->setSpacing(8);
    server_address_ = new QLineEdit(server_row_);
    server_address_->setObjectName("serverAddress");
    server_address_->setPlaceholderText(t("login_server_address_hint"));
    test_button_ = new QPushButton(t("online_setup_test_button"), server_row_);
    test_button_->setObjectName("testConnection");
    test_button_->setAutoDefault(false);
    address_row->addWidget(server_address_, 1);
    address_row->addWidget(test_button_);
    server->addLayout(address_row);
    server->addSpacing(12);
    column->addWidget(server_row_);

    const bool local = is_local_data_mode(server_settings_);
    (local ? local_mode_ : online_mode_)->setChecked(true);
    // Local mode's address is this computer's own server: nothing to show for online.
    if (!local) server_address_->setText(qs(record_trimmed(server_settings_, "api_base_url")));
    server_row_->setVisible(!local);
    return section;
}

QWidget* LoginDialog::build_unreachable_offer() {
    offer_row_ = new QWidget(this);
    offer_row_->setObjectName("unreachableOffer");
    auto* column = new QVBoxLayout(offer_row_);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(8);
    auto* text = new QLabel(t("login_server_offer"), offer_row_);
    set_named_style(text, "Muted");
    text->setStyleSheet(QStringLiteral("background: transparent;"));
    text->setWordWrap(true);
    text->setMaximumWidth(390);
    text->setMinimumHeight(text->heightForWidth(390));  // all its lines, whatever the window's first measure
    column->addWidget(text);
    use_local_button_ = new QPushButton(t("login_use_local_mode"), offer_row_);
    use_local_button_->setObjectName("useLocalMode");
    use_local_button_->setAutoDefault(false);
    auto* row = new QHBoxLayout();
    row->addWidget(use_local_button_);
    row->addStretch(1);
    column->addLayout(row);
    // Stays hidden until offer_unreachable_choices() shows it after an online server could not be
    // reached or a connection test failed.
    offer_row_->setVisible(false);
    return offer_row_;
}

void LoginDialog::fit_to_content() {
    // As tall as its content, no blank room below the buttons.
    setMinimumSize(520, 0);
    // The last call pinned the window with setFixedSize(). Both limits have to be released before
    // measuring, or the window could neither grow for the offer nor shrink without it.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The inner rows first, so that the window's layout measures them as they are now.
    for (QWidget* part : {server_row_->parentWidget(), offer_row_})
        if (QLayout* inner = part->layout()) inner->activate();
    QLayout* column = layout();
    // Drops the measurements cached before a row was shown or hidden; the new size would otherwise
    // be worked out from the old content.
    column->invalidate();
    column->activate();
    const int width = std::max(520, sizeHint().width());
    // Wrapped lines (the status and the offer) take the height they need at this width.
    // (The size hint guesses the wrapping narrower, and leaves blank room below the buttons.)
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : sizeHint().height();
    setFixedSize(width, height);
    gui::keep_window_inside(this);
}

void LoginDialog::offer_unreachable_choices(bool shown) {
    // No change means no new fit and no move of the focus, so hiding an offer that is not shown
    // costs nothing.
    if (offer_row_->isVisible() == shown) return;
    offer_row_->setVisible(shown);
    fit_to_content();
    if (shown) {
        // The address is selected as a whole, so that typing replaces it at once.
        server_address_->setFocus();
        server_address_->selectAll();
    }
}

void LoginDialog::on_data_mode_toggled() {
    // The watched signal belongs to the local button, but by the time it arrives the online button
    // has changed as well, so either one can be read.
    const bool online = online_mode_->isChecked();
    server_row_->setVisible(online);
    offer_row_->setVisible(false);
    fit_to_content();
    set_status(t("login_welcome"));
    // Going online saves nothing yet, because the address may still be missing or half typed.
    // apply_server_choice() saves it when a request needs it.
    if (online) {
        server_address_->setFocus();
        return;
    }
    // Local mode needs nothing typed: it is kept at once, and the local
    // server starts while the user types.
    if (!apply_server_choice()) return;
    if (env_.local_server) {
        // The worker holds the control through a shared pointer of its own, so it does not depend
        // on the dialog. A failed start only goes to the log; a sign-in tries again and tells the
        // user.
        env_.runner->run(
            [control = env_.local_server] {
                try {
                    if (control->owner() == data::LocalServerOwner::None) control->ensure_local_server_running();
                } catch (const std::exception& error) {
                    append_debug_log("startup_debug.log", std::string("local server not started: ") + error.what());
                }
            },
            BackgroundRunner::AtClose::BreakOff);
    }
    check_store_has_admin([this](bool has_admin) {
        // The store is read in the background, and the user may have gone back to online
        // meanwhile; the mode is therefore looked at once more before a dialog opens.
        if (!has_admin && local_mode_->isChecked()) open_first_admin_dialog();
    });
}

// On true, server_settings_ matches what the window shows and is saved. On false, the reason is
// already in the status line, so callers just return.
bool LoginDialog::apply_server_choice() {
    const bool online = online_mode_->isChecked();
    std::string base;
    if (online) {
        const std::string typed = trim(ss(server_address_->text()));
        // The typed text is tested first, so an empty box and an unusable address get different
        // messages.
        if (typed.empty() || (base = normalized_server_address(typed)).empty()) {
            set_status(t(typed.empty() ? "login_server_address_missing" : "login_server_address_invalid"));
            server_address_->setFocus();
            return false;
        }
        // Shows the address in the form that is saved and used, with its scheme and without
        // trailing slashes.
        server_address_->setText(qs(base));
    }
    const Record chosen = settings_for_server_choice(server_settings_, online, base);
    if (chosen == server_settings_) return true;
    try {
        // A failed write throws before the assignment, so the member keeps the settings that are
        // really on disk.
        server_settings_ = net::save_server_settings(env_.server_settings_path, chosen);
    } catch (const std::exception& error) {
        set_status(qs(error.what()));
        return false;
    }
    return true;
}

void LoginDialog::test_server_connection() {
    // A test and a sign-in would both write the status line, so a test does not start while either
    // is running.
    if (test_running_ || login_running_) return;
    if (!apply_server_choice()) return;
    test_running_ = true;
    test_button_->setEnabled(false);
    offer_unreachable_choices(false);
    set_status(t("online_setup_testing"));
    // The worker gets a copy, because another choice may replace server_settings_ while the test
    // is under way.
    env_.runner->run(
        this, [settings = server_settings_] { return net::test_server_connection(settings); },
        [this](const Record& result) {
            test_running_ = false;
            test_button_->setEnabled(true);
            // An answer without "ok" counts as a failed test.
            if (record_flag(result, "ok", false)) {
                return set_status(t("login_server_test_ok", {{"url", record_trimmed(server_settings_, "api_base_url")}}));
            }
            const std::string wording = format_login_connection_error(record_text(result, "message"));
            set_status(wording.rfind("login_", 0) == 0 ? t(wording) : qs(wording));
            offer_unreachable_choices(true);
        });
}

void LoginDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events come again when a hidden window returns; only the first one places the window
    // and asks for the first administrator.
    if (first_admin_checked_) return;
    first_admin_checked_ = true;
    // Centred on the screen it shows on, which may not be the one it was made on.
    gui::fit_window(this, size());
    // A new local store has no account until its first administrator is made.
    if (is_local_data_mode(server_settings_)) {
        check_store_has_admin([this](bool has_admin) {
            if (!has_admin) open_first_admin_dialog();
        });
    }
}

// `done` runs only when the store could be read. An error goes to the status line instead, so that
// an unreadable store is not mistaken for one without an administrator.
void LoginDialog::check_store_has_admin(std::function<void(bool)> done) {
    struct Answer {
        bool has_admin = false;
        std::string error;
    };
    env_.runner->run(
        this,
        [db = env_.db_path] {
            Answer answer;
            try {
                answer.has_admin = store_has_admin(db);
            } catch (const std::exception& error) {
                answer.error = error.what();
            }
            return answer;
        },
        [this, done = std::move(done)](const Answer& answer) {
            if (!answer.error.empty()) return set_status(qs(answer.error));
            done(answer.has_admin);
        });
}

void LoginDialog::read_remembered_passwords() {
    env_.runner->run(
        this,
        [path = env_.auth_settings_path, service = env_.secret_service] {
            try {
                // Reads the stored passwords again, this time with the secret service, which the
                // constructor left out so that the window could open without waiting.
                return net::load_auth_memory(path, service);
            } catch (const std::exception& error) {
                append_debug_log("startup_debug.log", std::string("remembered passwords not read: ") + error.what());
                return net::AuthMemory{};
            }
        },
        [this](const net::AuthMemory& memory) {
            passwords_read_ = true;
            for (const auto& entry : memory.remembered_accounts) {
                // Entries the dialog already holds win over those just read, and an address
                // forgotten since the read began is not brought back.
                bool forgotten = std::find(forgotten_.begin(), forgotten_.end(), entry.first) != forgotten_.end();
                if (!forgotten && !auth_.password_for(entry.first)) auth_.remembered_accounts.push_back(entry);
            }
            // Shown only where the user has typed no password meanwhile.
            if (login_running_ || !password_->text().isEmpty()) return;
            // Looked up by the e-mail now in the box, which may differ from the one shown when the
            // read began.
            if (const std::string* remembered = auth_.password_for(trim(ss(email_->currentText())))) {
                password_->setText(qs(*remembered));
                remember_->setChecked(true);
            }
        });
}

// Removing the entry is not enough while the background read may still deliver it, so the address
// is also noted; both the read's callback and the save after a sign-in respect the note.
void LoginDialog::forget_remembered(const std::string& address) {
    auth_.forget(address);
    forgotten_.push_back(address);
}

void LoginDialog::keyPressEvent(QKeyEvent* event) {
    // Return anywhere in the window signs in (a running sign-in ignores it).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        try_login(false);
        // Leaves without the base class, where QDialog would look for a default button to press.
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoginDialog::set_status(const QString& text) { status_->setText(text); }

void LoginDialog::on_email_selected(int index) {
    std::string address = trim(ss(email_->itemText(index)));
    // An address without a remembered password empties the field, so the password of the account
    // shown before is not sent along with the new address.
    if (const std::string* remembered = auth_.password_for(address)) {
        password_->setText(qs(*remembered));
        remember_->setChecked(true);
    } else {
        password_->clear();
        remember_->setChecked(false);
    }
}

QString LoginDialog::foreign_server_text() const {
    int port = env_.local_server ? env_.local_server->config().port : data::LOCAL_SERVER_PORT;
    return t("login_local_server_foreign", {{"port", port}});
}

// The checks run from cheap to costly, and each one that fails leaves its message and an idle
// dialog. login_running_ is set only after the last of them and holds off a second attempt until
// finish_login_attempt(). `force_takeover` is true only after the user has agreed to end the
// account's other session.
void LoginDialog::try_login(bool force_takeover) {
    if (login_running_) return;
    std::string email = trim(ss(email_->currentText()));
    std::string password = ss(password_->text());
    if (email.empty()) return set_status(t("login_missing_email"));
    if (!is_valid_email(email)) return set_status(t("login_invalid_email"));
    if (password.empty()) return set_status(t("login_missing_password"));
    // Has to come before `local` is read, as it may change the data mode in server_settings_.
    if (!apply_server_choice()) return;
    offer_unreachable_choices(false);
    bool local = is_local_data_mode(server_settings_);

    login_running_ = true;
    set_status(t("login_signing_in"));
    login_button_->setEnabled(false);

    Record settings = server_settings_;
    // Null in online mode, so the worker skips the whole local server part there.
    std::shared_ptr<data::LocalServerControl> local_server = local ? env_.local_server : nullptr;
    // The worker gets copies; its outcome is dropped when the dialog is gone.
    env_.runner->run(
        this,
        [settings, local, db = env_.db_path, local_server, email, password, force_takeover]() mutable {
            LoginOutcome outcome;
            // The credentials travel with the outcome, so a takeover can repeat exactly this
            // attempt even if the fields were edited meanwhile.
            outcome.email = email;
            outcome.password = password;
            outcome.force_takeover = force_takeover;
            try {
                // A new local store has no account until its first administrator is made.
                if (local && !store_has_admin(db)) {
                    // Not an error: finish_login_attempt() turns this flag into the first
                    // administrator's dialog, and no server is asked.
                    outcome.needs_first_admin = true;
                    return outcome;
                }
                if (local_server) {
                    // The password goes only to the server over our own store.
                    const auto& config = local_server->config();
                    // With no owner the server is started, given up to ten seconds to become
                    // ready, and its owner asked for again, since another program may have taken
                    // the port by then. Past the two tests that follow, the password may be sent.
                    auto owner = local_server->owner();
                    if (owner == data::LocalServerOwner::None) {
                        // A start that failed, or a server that ended, is told at once.
                        if (local_server->ensure_local_server_running())
                            local_server->wait_for_local_server_ready(10.0);
                        owner = local_server->owner();
                    }
                    if (owner == data::LocalServerOwner::Foreign) {
                        outcome.foreign_server = true;
                        // The throw only leads to the handler below; the flag set before it
                        // chooses the message the user sees.
                        throw AppError("foreign local server");
                    }
                    if (owner == data::LocalServerOwner::None) {
                        outcome.local_server_not_started = true;
                        throw AppError("Connection failed: the local server did not start.");
                    }
                    // Changes the worker's copy alone. The stored settings keep their address,
                    // while this attempt goes to the host and port the local server was configured
                    // with.
                    settings["api_base_url"] = "http://" + config.host + ":" + std::to_string(config.port);
                }
                // Filled only now, so an attempt that ended earlier carries empty settings, which
                // read as local mode and bring up no offer to go local. The new-password dialog
                // later uses these settings too.
                outcome.settings = settings;
                // No user without an exception means the server answered and refused the
                // credentials; a failed connection throws instead.
                outcome.user = net::authenticate_user(settings, email, password, force_takeover);
                outcome.ok = true;
            } catch (const std::exception& error) {
                outcome.error = error.what();
                outcome.account_in_use = is_account_in_use_error(error);
            }
            return outcome;
        },
        [this](const LoginOutcome& outcome) { finish_login_attempt(outcome); });
    // Meanwhile, on the runner's other worker, the session's start reads what it needs from this computer.
    // (Not when the session is to read everything afresh: the cache would refuse it.)
    if (env_.session_paths && !refresh_->isChecked())
        read_ahead_ = SessionReadAhead::start(*env_.runner, *env_.session_paths, email);
}

void LoginDialog::finish_login_attempt(const LoginOutcome& outcome) {
    // Kept only when this sign-in succeeds.
    std::shared_ptr<SessionReadAhead> read_ahead = std::move(read_ahead_);
    // Reset before anything else, because the takeover branch calls try_login() again, which
    // returns at once while this is set.
    login_running_ = false;
    login_button_->setEnabled(true);
    if (outcome.needs_first_admin) {
        set_status(QString());
        open_first_admin_dialog();
        return;
    }
    if (!outcome.ok) {
        if (outcome.foreign_server) return set_status(foreign_server_text());
        if (outcome.local_server_not_started && env_.local_server)
            return set_status(
                t("login_local_server_not_started", {{"log", env_.local_server->config().log_file.string()}}));
        // Asked once per attempt: an outcome that was already forced and still finds the account
        // in use falls through to the plain message.
        if (outcome.account_in_use && !outcome.force_takeover) {
            auto answer = QMessageBox::question(this, t("login_title"), t("login_force_takeover_confirm"),
                                                QMessageBox::Yes | QMessageBox::No);
            if (answer == QMessageBox::Yes) {
                // try_login() takes its input from the widgets, so the refused attempt's e-mail
                // and password go back there first.
                email_->setEditText(qs(outcome.email));
                password_->setText(qs(outcome.password));
                try_login(true);
                return;
            }
        }
        // Either a text key or the server's own words; the next line tells them apart by the
        // "login_" prefix.
        std::string text = outcome.account_in_use ? "login_account_in_use" : format_login_connection_error(outcome.error);
        set_status(text.rfind("login_", 0) == 0 ? t(text) : qs(text));
        // No dead end: the address can be corrected, or the work done on this computer.
        if (!is_local_data_mode(outcome.settings) &&
            (text == "login_server_unreachable" || text == "login_server_timeout"))
            offer_unreachable_choices(true);
        return;
    }
    if (!outcome.user) return set_status(t("login_invalid_credentials"));
    // A user record without this field reads as 0, so no change is demanded.
    if (parse_active_flag(outcome.user->value("must_change_password", Json(0)), false)) {
        // The server answers nothing else to this session until the password is the owner's own.
        net::set_session_token(record_trimmed(*outcome.user, "session_token"));
        std::optional<std::string> chosen = open_new_password_dialog(outcome);
        if (!chosen) {
            // The token was set for the password change alone; giving up the dialog leaves no
            // session behind.
            net::clear_session_token();
            password_->clear();
            return set_status(t("login_new_password_needed"));
        }
        // The save below reads the password from this field, so it remembers the new one and not
        // the one just replaced.
        password_->setText(qs(*chosen));
    }
    // The secret store may be slow or ask for its own password: the sign-in
    // does not wait for it, and a refusal only means nothing is remembered.
    // Before the remembered passwords were read, the save reads them itself:
    // it keeps every remembered account it does not change.
    env_.runner->run(
        [path = env_.auth_settings_path, current = auth_, read = passwords_read_, forgotten = forgotten_,
         email = trim(ss(email_->currentText())), password = ss(password_->text()),
         remember = remember_->isChecked(), service = env_.secret_service]() mutable {
            try {
                if (!read) {
                    current.remembered_accounts = net::load_auth_memory(path, service).remembered_accounts;
                    // The freshly read list still holds the accounts forgotten in this window, so
                    // they are taken out again before it is written.
                    for (const auto& address : forgotten) current.forget(address);
                }
                net::persist_auth_settings(path, current, email, password, remember, service);
            } catch (const std::exception& error) {
                append_debug_log("startup_debug.log", std::string("sign-in settings not saved: ") + error.what());
            }
        },
        BackgroundRunner::AtClose::Finish);
    refresh_server_data_ = refresh_->isChecked();
    read_ahead_ = std::move(read_ahead);
    result_ = outcome.user;
    // Result, read-ahead and token have to be in place before accept(), since the caller carries
    // on as soon as the dialog closes.
    net::set_session_token(record_trimmed(*result_, "session_token"));
    accept();
}

// The size is the content's hint plus 20 pixels, but at least the minimum: a hint of 400 by 510
// with a minimum of 460 by 520 gives 460 by 530. What fit_window() really placed is then fixed, in
// case the wanted size had to be changed.
void LoginDialog::place_sub_dialog(QDialog* dialog, int min_width, int min_height) {
    dialog->setWindowIcon(windowIcon());
    dialog->adjustSize();
    QSize wanted = dialog->sizeHint();
    int width = std::max(min_width, wanted.width() + 20);
    int height = std::max(min_height, wanted.height() + 20);
    const QRect placed = gui::fit_window(dialog, QSize(width, height));
    dialog->setFixedSize(placed.size());
}

namespace {

// Runs a sub-dialog's server request on a worker while the dialog stays open
// with its button disabled; `done` gets the failure text, or nothing on
// success, and runs only while the dialog still exists.
void request_in_background(BackgroundRunner& runner, QDialog& dialog, QPushButton* button,
                           std::function<void()> request,
                           std::function<void(const std::optional<std::string>& failure)> done) {
    // Stays disabled until the answer is in, so a second click cannot send the request twice.
    button->setEnabled(false);
    QPointer<QPushButton> button_guard(button);
    runner.run(
        &dialog,
        [request = std::move(request)] {
            std::optional<std::string> failure;
            try {
                request();
            } catch (const std::exception& error) {
                failure = error.what();
            }
            return failure;
        },
        [button_guard, done = std::move(done)](const std::optional<std::string>& failure) {
            // Enabled before `done` runs, so after a failure the user can correct the form and try
            // again.
            if (button_guard) button_guard->setEnabled(true);
            done(failure);
        });
}

}  // namespace

// Returns the password the server has accepted, or nothing when the dialog was closed without one.
// The handlers refer to locals of this method, which works because exec() returns only when the
// dialog is finished and the request's callback is tied to the dialog.
std::optional<std::string> LoginDialog::open_new_password_dialog(const LoginOutcome& outcome) {
    QDialog dialog(this);
    auto* column = start_sub_dialog(dialog, "newPasswordDialog", t("login_new_password_title"));
    add_notice(column, t("login_new_password_notice"), &dialog, 380);
    add_notice(column, t("login_email") + ": " + qs(outcome.email), &dialog, 380);
    auto* password = masked_field(&dialog);
    password->setObjectName("new_password");
    auto* confirm = masked_field(&dialog);
    confirm->setObjectName("confirm_password");
    add_field(column, t("login_new_password"), password);
    add_field(column, t("register_confirm_password"), confirm);
    auto* status = status_line(&dialog, 380);
    status->setObjectName("new_password_status");
    column->addWidget(status);
    auto* button = new QPushButton(t("login_new_password_button"), &dialog);
    button->setObjectName("save_new_password");
    button->setDefault(true);
    column->addWidget(button);
    column->addStretch(1);
    std::optional<std::string> chosen;
    connect(button, &QPushButton::clicked, &dialog, [&] {
        std::string secret = ss(password->text());
        if (secret.size() < 8) return status->setText(t("register_password_short"));
        if (secret != ss(confirm->text())) return status->setText(t("register_password_mismatch"));
        // Compared with the password just used to sign in, so that the forced change really is a
        // change.
        if (secret == outcome.password) return status->setText(t("login_new_password_same"));
        // Uses the settings of the attempt, not server_settings_: in local mode they hold the
        // address the worker settled on. The request depends on the session token that
        // finish_login_attempt() set before opening this dialog.
        request_in_background(
            *env_.runner, dialog, button,
            [settings = outcome.settings, email = outcome.email, secret] {
                net::update_user_password(settings, email, secret);
            },
            [&dialog, &chosen, status, secret](const std::optional<std::string>& failure) {
                if (failure) return status->setText(qs(*failure));
                // Set only after the server took the password, so a failed request followed by
                // closing the dialog still returns nothing.
                chosen = secret;
                dialog.accept();
            });
    });
    place_sub_dialog(&dialog, 460, 320);
    dialog.exec();
    return chosen;
}

void LoginDialog::open_register_dialog() {
    if (!apply_server_choice()) return;  // the account is made on the chosen server
    QDialog dialog(this);
    auto* column = start_sub_dialog(dialog, "registerDialog", t("register_title"));
    add_notice(column, t("register_pending_notice"), &dialog, 360);
    auto* name = new QLineEdit(&dialog);
    auto* email = new QLineEdit(&dialog);
    auto* password = masked_field(&dialog);
    auto* confirm = masked_field(&dialog);
    add_field(column, t("register_display_name"), name);
    add_field(column, t("login_email"), email);
    add_field(column, t("login_password"), password);
    add_field(column, t("register_confirm_password"), confirm);
    auto* status = status_line(&dialog, 360);
    column->addWidget(status);
    auto* button = new QPushButton(t("register_button"), &dialog);
    button->setDefault(true);
    column->addWidget(button);
    column->addStretch(1);
    connect(button, &QPushButton::clicked, &dialog, [&] {
        std::string address = trim(ss(email->text()));
        std::string secret = ss(password->text());
        // Checked before anything is sent; the first broken rule shows in the dialog and the form
        // stays as filled in.
        if (const char* problem = new_account_problem(address, secret, ss(confirm->text())))
            return status->setText(t(problem));
        request_in_background(
            *env_.runner, dialog, button,
            [settings = server_settings_, address, secret, display = trim(ss(name->text()))] {
                net::register_user(settings, address, secret, display, "user");
            },
            [this, &dialog, status, address](const std::optional<std::string>& failure) {
                if (failure) return status->setText(qs(*failure));
                // The window behind moves to the new account. Its password field is emptied, as it
                // may still hold another account's password, and the new one has to be typed.
                email_->setEditText(qs(address));
                password_->clear();
                remember_->setChecked(false);
                set_status(t("register_success"));
                dialog.accept();
            });
    });
    place_sub_dialog(&dialog, 460, 520);
    dialog.exec();
}

void LoginDialog::open_forgot_password_dialog() {
    // The reset has to be asked of the server now chosen in the window, not of the one saved
    // before.
    if (!apply_server_choice()) return;
    QDialog dialog(this);
    auto* column = start_sub_dialog(dialog, "forgotPasswordDialog", t("forgot_password_title"));
    column->addSpacing(14);
    auto* email = new QLineEdit(qs(trim(ss(email_->currentText()))), &dialog);
    add_field(column, t("login_email"), email);
    auto* status = status_line(&dialog, 360);
    column->addWidget(status);
    auto* button = new QPushButton(t("forgot_password_button"), &dialog);
    button->setDefault(true);
    column->addWidget(button);
    column->addStretch(1);
    connect(button, &QPushButton::clicked, &dialog, [&] {
        std::string address = trim(ss(email->text()));
        if (address.empty()) return status->setText(t("login_missing_email"));
        if (!is_valid_email(address)) return status->setText(t("login_invalid_email"));
        // The server mails the link itself and answers alike for every address.
        auto expires = format_utc_time(std::chrono::system_clock::now() + std::chrono::minutes(15));
        // The expiry was worked out at this click, so a repeated request gets a full quarter of an
        // hour again: sent at 10:00 it names 10:15, sent at 10:10 it names 10:25.
        request_in_background(
            *env_.runner, dialog, button,
            [settings = server_settings_, address, expires] {
                net::create_password_reset_token(settings, address, expires);
            },
            [this, &dialog, status, address](const std::optional<std::string>& failure) {
                if (failure) {
                    // This one answer has a text of its own; other failures go through the usual
                    // connection wording.
                    if (failure->find("Mail server is not configured") != std::string::npos)
                        return status->setText(t("forgot_password_mail_missing"));
                    std::string wording = format_login_connection_error(*failure);
                    return status->setText(wording.rfind("login_", 0) == 0 ? t(wording) : qs(wording));
                }
                email_->setEditText(qs(address));
                password_->clear();
                remember_->setChecked(false);
                // The remembered password is about to be replaced, so it is dropped now, and a
                // background read still under way cannot bring it back.
                forget_remembered(address);
                set_status(t("forgot_password_success"));
                dialog.accept();
            });
    });
    place_sub_dialog(&dialog, 430, 250);
    dialog.exec();
}

void LoginDialog::open_reset_token_dialog(const std::string& raw_token) {
    std::string token = trim(raw_token);
    std::optional<Record> row;
    try {
        // Runs on the calling thread, and the window waits for it: the dialog needs the e-mail
        // address that belongs to the token. An exception means the question failed, an empty row
        // that the server does not know the token.
        row = net::get_password_reset_token(server_settings_, token);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, t("forgot_password_title"), qs(error.what()));
        return;
    }
    if (!row) {
        QMessageBox::critical(this, t("forgot_password_title"), "Reset token is invalid.");
        return;
    }
    std::string address = record_trimmed(*row, "email");
    QDialog dialog(this);
    auto* column = start_sub_dialog(dialog, "resetTokenDialog", t("forgot_password_title"));
    add_notice(column, t("login_email") + ": " + qs(address), &dialog, 380);
    auto* password = masked_field(&dialog);
    auto* confirm = masked_field(&dialog);
    add_field(column, "New Password", password);
    add_field(column, "Confirm Password", confirm);
    auto* status = status_line(&dialog, 380);
    column->addWidget(status);
    auto* button = new QPushButton("Update Password", &dialog);
    button->setDefault(true);
    column->addWidget(button);
    column->addStretch(1);
    connect(button, &QPushButton::clicked, &dialog, [&] {
        std::string secret = ss(password->text());
        if (secret.size() < 8) return status->setText("Password must be at least 8 characters.");
        if (secret != ss(confirm->text())) return status->setText(t("register_password_mismatch"));
        // The token identifies the account to the server; the address is used only for display and
        // to fill in the sign-in window afterwards.
        request_in_background(
            *env_.runner, dialog, button,
            [settings = server_settings_, token, secret] { net::update_password_with_token(settings, token, secret); },
            [this, &dialog, status, address](const std::optional<std::string>& failure) {
                if (failure) return status->setText(qs(*failure));
                email_->setEditText(qs(address));
                // Changing the password signs nobody in, so the field is emptied for the new
                // password to be typed.
                password_->clear();
                set_status("Password updated successfully. Please log in with your new password.");
                dialog.accept();
            });
    });
    place_sub_dialog(&dialog, 460, 320);
    dialog.exec();
}

// Returns true only when this dialog made the account. It signs nobody in: the address moves to
// the sign-in window and the password has to be typed there.
bool LoginDialog::open_first_admin_dialog() {
    QDialog dialog(this);
    auto* column = start_sub_dialog(dialog, "firstAdminDialog", t("first_admin_title"));
    column->addSpacing(6);
    add_notice(column, t("first_admin_notice"), &dialog, 380);
    auto* email = new QLineEdit(qs(trim(ss(email_->currentText()))), &dialog);
    email->setObjectName("email");
    auto* name = new QLineEdit(&dialog);
    name->setObjectName("displayName");
    auto* password = masked_field(&dialog);
    password->setObjectName("password");
    auto* confirm = masked_field(&dialog);
    confirm->setObjectName("confirm");
    add_field(column, t("login_email"), email);
    add_field(column, t("register_display_name"), name);
    add_field(column, t("login_password"), password);
    add_field(column, t("register_confirm_password"), confirm);
    auto* status = status_line(&dialog, 380);
    column->addWidget(status);
    auto* button = new QPushButton(t("first_admin_button"), &dialog);
    button->setObjectName("create");
    button->setDefault(true);
    column->addWidget(button);
    column->addStretch(1);
    connect(button, &QPushButton::clicked, &dialog, [&] {
        std::string address = trim(ss(email->text()));
        std::string secret = ss(password->text());
        if (const char* problem = new_account_problem(address, secret, ss(confirm->text())))
            return status->setText(t(problem));
        std::string display = trim(ss(name->text()));
        // On the local store itself, in one transaction, never over HTTP; the
        // password hash and the write run on the runner.
        button->setEnabled(false);
        struct Created {
            bool created = false;
            std::string error;
        };
        // Run directly instead of through request_in_background(), because there are three endings
        // to tell apart: an error, an administrator who already exists, and an account made. A
        // blank name becomes "System Admin".
        env_.runner->run(
            &dialog,
            [db = env_.db_path, address, secret, display = display.empty() ? std::string("System Admin") : display] {
                Created outcome;
                try {
                    // An empty result is not an exception; it reaches the user as the message that
                    // an administrator exists.
                    outcome.created = store::create_first_admin_user(db, address, secret, display).has_value();
                } catch (const std::exception& error) {
                    outcome.error = error.what();
                }
                return outcome;
            },
            [this, &dialog, button, status, address](const Created& outcome) {
                // Enabled again for every ending, so that the form can be corrected and sent once
                // more.
                button->setEnabled(true);
                if (!outcome.error.empty()) return status->setText(qs(outcome.error));
                if (!outcome.created) return status->setText(t("first_admin_exists"));
                email_->setEditText(qs(address));
                password_->clear();
                remember_->setChecked(false);
                set_status(t("first_admin_created"));
                dialog.accept();
            },
            BackgroundRunner::AtClose::Finish);
    });
    // A minimum height of 0 leaves the height to the content.
    place_sub_dialog(&dialog, 460, 0);
    bool created = dialog.exec() == QDialog::Accepted;
    if (!created) {
        // The store is asked again after a cancel, because an administrator may exist by now, for
        // example when the dialog had just reported one. The reminder shows only while there is
        // none.
        check_store_has_admin([this](bool has_admin) {
            if (!has_admin) set_status(t("first_admin_missing"));
        });
    }
    return created;
}

}  // namespace moravel::gui
