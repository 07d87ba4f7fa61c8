/*
 * Builds a settings form in two halves, the online setup kept in a local file and the mail
 * settings kept on the server, and moves values between the widgets and those stores. An online
 * edit goes from online_form() straight to a save, and the stored values come back through
 * fill_online_form(); mail edits wait for a press of save or test. Server calls go to the runner
 * with a number from requests_, and an answer whose number is no longer the newest is dropped.
 * sync_setting_permission_state() decides which fields are enabled and touches both halves, so it
 * needs the whole page built.
 */
#include "gui/admin/setting_module.h"

#include "core/identity.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "data/app_update.h"
#include "domain/admin/permission_denied.h"
#include "data/admin/server_mail_source.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/qt_text.h"
#include "net/server_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

// The online form's entries and the mail form's, by text key.
const char* const ONLINE_ENTRIES[] = {"online_setup_api_base_url",    "online_setup_shared_files_base_url",
                                      "online_setup_healthcheck_path", "online_setup_update_manifest_url",
                                      "online_setup_device_name",      "online_setup_request_timeout"};
// Each key serves as the text key of the label, the object name of the field and its key in
// entries_. The order is the order of the grid cells, except for the test recipient, which
// build_page() places by itself below the rest.
const char* const MAIL_ENTRIES[] = {"mail_settings_host", "mail_settings_port",          "mail_settings_username",
                                    "mail_settings_password", "mail_settings_from",      "mail_settings_reset_base_url",
                                    "mail_settings_local_outbox", "mail_settings_test_recipient"};

// A label above its field, in one cell of a two-column grid.
QWidget* setting_field_cell(QWidget* parent, QLabel* caption, QWidget* field) {
    auto* cell = new QWidget(parent);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(caption);
    column->addWidget(field);
    return cell;
}

QString result_text(const Record& result, const std::string& key) { return qs(record_trimmed(result, key.c_str())); }

// True only for a real boolean true: a missing key, a null or the string "true" all give false, so
// an incomplete answer never counts as a success.
bool result_flag(const Record& result, const char* key) {
    auto it = result.find(key);
    return it != result.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

SettingModule::SettingModule(MoravelApp& app) : update_public_key(data::APP_UPDATE_PUBLIC_KEY_PEM), app_(app) {
    // The question is held as a callable, so it can be replaced, or emptied to leave it out:
    // on_data_mode_changed() tests it before the call. Only Yes counts as consent; closing the box
    // counts as No.
    confirm_sign_out = [this] {
        return QMessageBox::question(app_.main_window(), app_.t("online_setup_data_mode"),
                                     app_.t("online_setup_mode_next_sign_in") + QLatin1Char('\n') +
                                         app_.t("online_setup_sign_out_offer")) == QMessageBox::Yes;
    };
}

// Makes a caption without text and registers it under its key; translate() fills it in. A key used
// twice would leave the earlier label out of labels_ and so without text.
QLabel* SettingModule::label(const std::string& key, QWidget* parent) {
    auto* caption = new QLabel(parent);
    caption->setObjectName(qs(key) + QStringLiteral("_label"));
    set_named_style(caption, QStringLiteral("FieldLabel"));
    labels_[key] = caption;
    return caption;
}

// Registers the button for translate(), for set_busy() and for the enabling by permission. The
// caller connects it and puts it into a layout.
QPushButton* SettingModule::make_button(const std::string& key, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(qs(key));
    buttons_[key] = button;
    return button;
}

// An unknown key gives null here. The code below that writes entries_[key] instead would insert a
// null pointer for such a key and then use it, so it must keep to keys that build_page() has
// registered.
QLineEdit* SettingModule::entry(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

QPushButton* SettingModule::button(const std::string& key) const {
    auto it = buttons_.find(key);
    return it == buttons_.end() ? nullptr : it->second;
}

void SettingModule::build_page(QWidget* content) {
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    page->setObjectName("settingPage");
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 14, 18, 18);
    column->setSpacing(8);

    // Both texts are made with label(), so they follow the language like the field captions.
    // Parent and layout are passed in because the mail heading belongs to mail_section_ and has to
    // be hidden along with it.
    auto section = [&](const std::string& title_key, const std::string& subtitle_key, QWidget* parent,
                       QVBoxLayout* into) {
        QLabel* title = label(title_key, parent);
        set_named_style(title, QStringLiteral("Section"));
        QLabel* subtitle = label(subtitle_key, parent);
        subtitle->setStyleSheet(QStringLiteral("color: #5b6472; font-weight: normal;"));
        subtitle->setWordWrap(true);
        subtitle->setMaximumWidth(980);
        into->addWidget(title);
        into->addWidget(subtitle);
    };

    // ---- Online Setup
    section("online_setup_title", "online_setup_subtitle", page, column);
    auto* online = new QWidget(page);
    auto* grid = new QGridLayout(online);
    grid->setContentsMargins(0, 6, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    auto* modes = new QWidget(online);
    auto* mode_row = new QHBoxLayout(modes);
    mode_row->setContentsMargins(0, 0, 0, 0);
    mode_row->setSpacing(16);
    // The two buttons share the parent `modes`, and Qt makes radio buttons with the same parent
    // exclude each other, so no button group is needed.
    local_ = new QRadioButton(modes);
    local_->setObjectName("online_setup_mode_local");
    online_ = new QRadioButton(modes);
    online_->setObjectName("online_setup_mode_online");
    mode_row->addWidget(local_);
    mode_row->addWidget(online_);
    mode_row->addStretch(1);
    grid->addWidget(setting_field_cell(online, label("online_setup_data_mode", online), modes), 0, 0, 1, 2);
    mode_hint_ = new QLabel(online);
    mode_hint_->setWordWrap(true);
    mode_hint_->setMaximumWidth(980);
    mode_hint_->setStyleSheet(QStringLiteral("color: #5b6472;"));
    grid->addWidget(mode_hint_, 1, 0, 1, 2);
    // Rows 0 and 1 hold the mode and its hint. The six entries then fill two columns from row 2:
    // entry 3 gives 2 + 3 / 2 = 3 and 3 % 2 = 1, the right cell of row 3. They take rows 2 to 4,
    // which is why 3 is added to the row afterwards; a longer list needs a larger step.
    int row = 2;
    for (std::size_t i = 0; i < std::size(ONLINE_ENTRIES); ++i) {
        auto* field = new QLineEdit(online);
        field->setObjectName(ONLINE_ENTRIES[i]);
        entries_[ONLINE_ENTRIES[i]] = field;
        grid->addWidget(setting_field_cell(online, label(ONLINE_ENTRIES[i], online), field), row + int(i / 2),
                        int(i % 2));
        // textEdited comes only from the user's typing, not from setText(), so filling the form
        // doesn't save it again.
        connect(field, &QLineEdit::textEdited, this, [this] { on_server_settings_changed(); });
    }
    row += 3;
    device_id_ = new QLabel(online);
    device_id_->setObjectName("online_setup_device_id_value");
    device_id_->setWordWrap(true);
    device_id_->setMaximumWidth(460);
    device_id_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    runtime_ = new QLabel(online);
    runtime_->setObjectName("online_setup_runtime_value");
    runtime_->setWordWrap(true);
    runtime_->setMaximumWidth(460);
    grid->addWidget(setting_field_cell(online, label("online_setup_device_id", online), device_id_), row, 0);
    grid->addWidget(setting_field_cell(online, label("online_setup_runtime_info", online), runtime_), row, 1);
    auto_check_ = new QCheckBox(online);
    auto_check_->setObjectName("online_setup_auto_check_updates");
    grid->addWidget(auto_check_, row + 1, 0, 1, 2);
    column->addWidget(online);
    // Unlike textEdited, toggled also comes when code changes the box. The filling_ flag is what
    // keeps fill_online_form() from starting a save through it.
    connect(auto_check_, &QCheckBox::toggled, this, [this] { on_server_settings_changed(); });
    // clicked comes only from the user, and only from the button pressed. With toggled, one change
    // of mode would arrive twice, once from each button, and filling the form would raise it too.
    connect(local_, &QRadioButton::clicked, this, [this] { on_data_mode_changed(); });
    connect(online_, &QRadioButton::clicked, this, [this] { on_data_mode_changed(); });

    auto* online_buttons = new QHBoxLayout();
    online_buttons->setSpacing(10);
    connect(make_button("online_setup_save_button", page), &QPushButton::clicked, this, [this] { save_online_setup(); });
    connect(make_button("online_setup_test_button", page), &QPushButton::clicked, this,
            [this] { run_server_healthcheck(); });
    connect(make_button("online_setup_check_updates_button", page), &QPushButton::clicked, this,
            [this] { check_for_app_updates(); });
    for (const char* key : {"online_setup_save_button", "online_setup_test_button", "online_setup_check_updates_button"})
        online_buttons->addWidget(buttons_[key]);
    online_buttons->addStretch(1);
    column->addLayout(online_buttons);
    column->addWidget(label("online_setup_status_label", page));
    status_ = new QLabel(page);
    status_->setObjectName("onlineSetupStatus");
    status_->setWordWrap(true);
    status_->setMaximumWidth(980);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(status_);

    // ---- Mail Server: the administrator's alone (whoever sets it receives
    // every reset link), so others are neither shown nor sent it.
    mail_section_ = new QWidget(page);
    mail_section_->setObjectName("mailSettingsSection");
    auto* mail_column = new QVBoxLayout(mail_section_);
    mail_column->setContentsMargins(0, 0, 0, 0);
    mail_column->setSpacing(8);
    mail_column->addSpacing(18);
    auto* line = new QFrame(mail_section_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    mail_column->addWidget(line);
    mail_column->addSpacing(18);
    section("mail_settings_title", "mail_settings_subtitle", mail_section_, mail_column);
    mail_note_ = new QLabel(mail_section_);
    mail_note_->setObjectName("mailSettingsNote");
    mail_note_->setWordWrap(true);
    mail_note_->setMaximumWidth(980);
    mail_note_->setStyleSheet(QStringLiteral("color: #5b6472;"));
    mail_column->addWidget(mail_note_);
    auto* mail = new QWidget(mail_section_);
    auto* mail_grid = new QGridLayout(mail);
    mail_grid->setContentsMargins(0, 6, 0, 0);
    mail_grid->setHorizontalSpacing(18);
    mail_grid->setVerticalSpacing(10);
    mail_grid->setColumnStretch(0, 1);
    mail_grid->setColumnStretch(1, 1);
    delivery_ = new QComboBox(mail);
    delivery_->setObjectName("mail_settings_delivery_mode");
    // fill_mail_form() selects by position, 0 for smtp and 1 for local, and mail_form() sends the
    // shown text itself, so neither the order nor the words can change alone. They are not
    // translated for the same reason.
    delivery_->addItems({QStringLiteral("smtp"), QStringLiteral("local")});
    delivery_->setMinimumWidth(delivery_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 20);
    mail_grid->addWidget(setting_field_cell(mail, label("mail_settings_delivery_mode", mail), delivery_), 0, 0);
    // Counting starts at 1 because the delivery mode holds cell 0. The port, with index 2, goes to
    // row 1, left; the outbox, with index 7, to row 3, right.
    int index = 1;
    for (const char* key : MAIL_ENTRIES) {
        auto* field = new QLineEdit(mail);
        field->setObjectName(key);
        entries_[key] = field;
        // The recipient has its field registered like the others but takes no cell here and
        // doesn't advance the index.
        if (std::string_view(key) == "mail_settings_test_recipient") continue;
        mail_grid->addWidget(setting_field_cell(mail, label(key, mail), field), index / 2, index % 2);
        ++index;
    }
    entries_["mail_settings_password"]->setEchoMode(QLineEdit::Password);
    entries_["mail_settings_local_outbox"]->setReadOnly(true);
    tls_ = new QCheckBox(mail);
    tls_->setObjectName("mail_settings_use_tls");
    // Seven fields were placed, so index is 8 and the box takes row 4, the recipient row 5. Were
    // the number of fields even, index would be odd and the box would land on the row of the last
    // field.
    mail_grid->addWidget(tls_, index / 2, 0, 1, 2);
    mail_grid->addWidget(setting_field_cell(mail, label("mail_settings_test_recipient", mail),
                                            entries_["mail_settings_test_recipient"]),
                         index / 2 + 1, 0);
    mail_column->addWidget(mail);
    // activated comes only from the user's choice. When code sets the mode, as after a read, the
    // caller has to bring the enabled fields up to date itself.
    connect(delivery_, QOverload<int>::of(&QComboBox::activated), this, [this] { sync_setting_permission_state(); });

    auto* mail_buttons = new QHBoxLayout();
    mail_buttons->setSpacing(10);
    connect(make_button("mail_settings_save_button", mail_section_), &QPushButton::clicked, this, [this] { save_mail_settings(); });
    connect(make_button("mail_settings_send_test_button", mail_section_), &QPushButton::clicked, this,
            [this] { send_test_email(); });
    mail_buttons->addWidget(buttons_["mail_settings_save_button"]);
    mail_buttons->addWidget(buttons_["mail_settings_send_test_button"]);
    mail_buttons->addStretch(1);
    mail_column->addLayout(mail_buttons);
    mail_status_ = new QLabel(mail_section_);
    mail_status_->setObjectName("mailSettingsStatus");
    mail_status_->setWordWrap(true);
    mail_status_->setMaximumWidth(980);
    mail_column->addWidget(mail_status_);
    column->addWidget(mail_section_);
    column->addStretch(1);
    // The section is built for every role and only hidden, because translate() and
    // sync_setting_permission_state() use its widgets without asking whether they exist.
    mail_section_->setVisible(shows_mail_settings());

    // This comes after both halves are built: filling the online form ends in
    // sync_setting_permission_state(), which also reaches the mail fields and buttons.
    load_server_settings_into_form();
    if (shows_mail_settings()) load_mail_settings_from_server();
}

bool SettingModule::shows_mail_settings() const { return app_.current_user_role() == "admin"; }

void SettingModule::translate() {
    for (auto& [key, caption] : labels_) caption->setText(app_.t(key));
    for (auto& [key, button] : buttons_) button->setText(app_.t(key));
    local_->setText(app_.t("online_setup_mode_local"));
    online_->setText(app_.t("online_setup_mode_online"));
    auto_check_->setText(app_.t("online_setup_auto_check_updates"));
    tls_->setText(app_.t("mail_settings_use_tls"));
    // Only a loaded form has its note written again. After a failed read the note holds the error
    // text, which has no key here to translate it from and would otherwise be lost.
    if (mail_loaded_)
        mail_note_->setText(app_.t(mail_editable_ ? "mail_settings_server_outbox" : "mail_settings_read_only"));
    // The password itself is never filled in; the placeholder alone tells whether the server holds
    // one.
    if (entries_.count("mail_settings_password") && mail_loaded_)
        entries_["mail_settings_password"]->setPlaceholderText(
            app_.t(mail_password_stored_ ? "mail_settings_password_stored" : "mail_settings_password_missing"));
    runtime_->setText(QString::fromLatin1(APP_NAME) + QLatin1Char(' ') + QString::fromLatin1(APP_VERSION) +
                      QStringLiteral(" (") + QString::fromLatin1(APP_RELEASE_CHANNEL) + QLatin1Char(')'));
    // The mode hint depends on the chosen mode as well as on the language, so it is set through
    // this call and not with the plain labels.
    apply_data_mode_ui_state();
}

std::optional<QString> SettingModule::status_line() const {
    // An empty text means that this page has nothing of its own to show in the status line.
    if (status_text_.isEmpty()) return std::nullopt;
    return status_text_;
}

// ---------------------------------------------------------------- online setup

void SettingModule::fill_online_form(const data::admin::ServerSettingsForm& form) {
    // While the flag is set, the change handlers return at once. Without it, setting the check box
    // below would save a form that is only partly filled.
    filling_ = true;
    // Only "online" selects the online mode; a missing mode or any other word shows as local.
    const bool local = form.data_mode.value_or("local") != "online";
    local_->setChecked(local);
    online_->setChecked(!local);
    entries_["online_setup_api_base_url"]->setText(qs(form.api_base_url));
    entries_["online_setup_shared_files_base_url"]->setText(qs(form.shared_files_base_url));
    entries_["online_setup_update_manifest_url"]->setText(qs(form.update_manifest_url));
    entries_["online_setup_device_name"]->setText(qs(form.device_name));
    entries_["online_setup_request_timeout"]->setText(qs(form.request_timeout));
    // The id is kept apart from the label, which shows a dash for an empty id. online_form() reads
    // this value, so the dash is never saved as an id.
    device_id_value_ = form.device_id;
    device_id_->setText(qs(form.device_id.empty() ? std::string("-") : form.device_id));
    auto_check_->setChecked(form.auto_check_updates);
    filling_ = false;
}

void SettingModule::load_server_settings_into_form() {
    // The file holds what the next sign-in uses, a data mode chosen since included.
    Record stored = net::load_server_settings(runtime_paths().server_settings_path);
    data::admin::ServerSettingsForm form = data::admin::load_server_settings_into_form(stored);
    fill_online_form(form);
    // fill_online_form() leaves the health path out, since after a save the path stays as the user
    // typed it. On loading, the stored path has to be put in here.
    filling_ = true;
    entries_["online_setup_healthcheck_path"]->setText(qs(form.healthcheck_path));
    filling_ = false;
    apply_data_mode_ui_state();
    set_online_setup_status(app_.t("online_setup_ready"));
}

// Collects the fields as typed, without trimming or checking; the functions that take the form
// work on these raw texts. Reading the entries with at() throws for a key that was not registered,
// where [] isn't possible on a const map.
data::admin::ServerSettingsForm SettingModule::online_form() const {
    data::admin::ServerSettingsForm form;
    form.data_mode = online_->isChecked() ? "online" : "local";
    form.api_base_url = entries_.at("online_setup_api_base_url")->text().toStdString();
    form.shared_files_base_url = entries_.at("online_setup_shared_files_base_url")->text().toStdString();
    form.healthcheck_path = entries_.at("online_setup_healthcheck_path")->text().toStdString();
    form.update_manifest_url = entries_.at("online_setup_update_manifest_url")->text().toStdString();
    form.device_name = entries_.at("online_setup_device_name")->text().toStdString();
    form.device_id = device_id_value_;
    form.request_timeout = entries_.at("online_setup_request_timeout")->text().toStdString();
    form.auto_check_updates = auto_check_->isChecked();
    return form;
}

// The stored settings with the form's values laid over them, so a test or an update check uses
// what is on the screen without saving it. Keys that only the file has keep their stored value;
// for a key in both, the form's value wins.
Record SettingModule::build_server_settings_preview() const {
    Record preview = net::load_server_settings(runtime_paths().server_settings_path);
    net::ServerSettings payload =
        data::admin::build_server_settings_payload(online_form(), app_.data().server_settings());
    for (const auto& [key, value] : payload.items()) preview[key] = value;
    return preview;
}

// Runs on each keystroke in an online field and on each change of the check box. It is the quiet
// way to save: it asks no permission aloud as the save button does, and a change that is both
// stored and applied says nothing.
void SettingModule::on_server_settings_changed() {
    if (filling_) return;
    try {
        auto saved = data::admin::on_server_settings_changed(app_.data(), runtime_paths().server_settings_path,
                                                             app_.data().db_path(), online_form(), app_.permissions(),
                                                             app_.texts(), false);
        if (!saved.saved) return;
        // The stored values show again, the health path as typed.
        fill_online_form(saved.form);
        // Stored but not applied is the one outcome worth a message here, as the running session
        // then doesn't use the new values yet.
        if (!saved.applied && !saved.status.empty()) set_online_setup_status(qs(saved.status));
    } catch (const std::exception& error) {
        set_online_setup_status(qs(error.what()));
    }
}

// Says the refusal in the form's status and the window's when the action is not allowed.
bool SettingModule::allowed_or_said(std::string_view action) {
    if (app_.permissions().is_action_allowed(action)) return true;
    const QString denied = qs(domain::deny_permission_action(app_.texts(), action).message);
    set_online_setup_status(denied);
    app_.set_status(denied);
    return false;
}

void SettingModule::on_data_mode_changed() {
    if (filling_) return;
    if (!allowed_or_said(data::admin::SAVE_ONLINE_SETUP_ACTION)) {
        // The click has already moved the radio button, so after a refusal the form is read from
        // the file again to show the mode that is really stored.
        load_server_settings_into_form();
        return;
    }
    try {
        auto saved = data::admin::persist_server_settings(app_.data(), runtime_paths().server_settings_path,
                                                          app_.data().db_path(), online_form(), app_.permissions(),
                                                          app_.texts(), false);
        // The form shows what was stored, which may differ from what was typed. The hint and the
        // enabled fields follow after it, because they depend on the mode just filled in.
        fill_online_form(saved.form);
        apply_data_mode_ui_state();
        set_online_setup_status(qs(saved.status));
        // The running session keeps its server until the next sign-in.
        if (data::admin::data_mode_pending(app_.data(), saved) && confirm_sign_out && confirm_sign_out())
            app_.request_logout();
    } catch (const std::exception& error) {
        set_online_setup_status(qs(error.what()));
    }
}

void SettingModule::save_online_setup() {
    if (!allowed_or_said(data::admin::SAVE_ONLINE_SETUP_ACTION)) return;
    try {
        auto saved = data::admin::persist_server_settings(app_.data(), runtime_paths().server_settings_path,
                                                          app_.data().db_path(), online_form(), app_.permissions(),
                                                          app_.texts(), false);
        fill_online_form(saved.form);
        apply_data_mode_ui_state();
        // The plain "saved" text is used only when the settings are also in force; otherwise the
        // status from the save tells how things stand.
        const QString text = saved.applied ? app_.t("online_setup_saved") : qs(saved.status);
        set_online_setup_status(text);
        app_.set_status(text);
    } catch (const std::exception& error) {
        set_online_setup_status(qs(error.what()));
    }
}

// The flag lives on the button as a Qt property, and sync_setting_permission_state() combines it
// with the permission. Setting the button's enabled state here directly would be undone by the
// next sync, or would enable a button that the user may not use.
void SettingModule::set_busy(const std::string& button_key, bool busy) {
    if (QPushButton* b = button(button_key)) b->setProperty("busy", busy);
    sync_setting_permission_state();
}

void SettingModule::run_server_healthcheck() {
    const char* key = "online_setup_test_button";
    if (!allowed_or_said("action.setting.test_connection")) return;
    // The settings are collected before the job starts, so the job works on its own copy and
    // touches no widget. Edits made while it runs don't change what is tested.
    const Record preview = build_server_settings_preview();
    const std::uint64_t request = ++requests_[key];
    set_busy(key, true);
    set_online_setup_status(app_.t("online_setup_testing"));
    app_.set_status(app_.t("online_setup_testing"));
    app_.runner().run(
        this, [preview] { return net::test_server_connection(preview); },
        [this, key, request](Record result) {
            // If a second request were started before the first answered, they would hold the
            // numbers 1 and 2; answer 1 no longer equals the counter and is dropped. Only the
            // newest answer ends the busy state, which belongs to the newest request.
            if (request != requests_[key]) return;
            set_busy(key, false);
            QString text = result_text(result, "message");
            const QString url = result_text(result, "url");
            // The address that was tried goes on a line of its own, and only when the result names
            // one.
            if (!url.isEmpty()) text += QLatin1Char('\n') + url;
            set_online_setup_status(text);
            app_.set_status(text);
        });
}

void SettingModule::check_for_app_updates() {
    const char* key = "online_setup_check_updates_button";
    if (!allowed_or_said("action.setting.check_updates")) return;
    const Record preview = build_server_settings_preview();
    // Copied now, like the settings, so the job doesn't read this object's member while it runs.
    const std::string public_key = update_public_key;
    const std::uint64_t request = ++requests_[key];
    set_busy(key, true);
    set_online_setup_status(app_.t("online_setup_checking_updates"));
    app_.set_status(app_.t("online_setup_checking_updates"));
    app_.runner().run(
        this,
        [preview, public_key] {
            return data::check_signed_update_manifest(preview, APP_VERSION, APP_RELEASE_CHANNEL, public_key);
        },
        [this, key, request](Record result) {
            if (request != requests_[key]) return;
            set_busy(key, false);
            // The window's update button gets each current result, the failed ones too, before the
            // text for this page is chosen.
            app_.set_update_app_button_state(result);
            QString text;
            // Three cases: ok with an update, ok without one, and not ok. For an update, the
            // version line is followed by the download address and the notes where they are filled
            // in; with notes alone the status has two lines.
            if (result_flag(result, "ok") && result_flag(result, "update_available")) {
                QStringList lines{app_.t("online_setup_update_available",
                                         {{"version", record_trimmed(result, "remote_version")}})};
                for (const char* field : {"download_url", "notes"})
                    if (!record_trimmed(result, field).empty()) lines << result_text(result, field);
                text = lines.join(QLatin1Char('\n'));
            } else if (result_flag(result, "ok")) {
                text = app_.t("online_setup_up_to_date", {{"version", APP_VERSION}});
            } else {
                text = result_text(result, "message");
                // A failure without a message still gets a general text, so the status never goes
                // blank.
                if (text.isEmpty()) text = app_.t("online_setup_update_failed");
            }
            set_online_setup_status(text);
            app_.set_status(text);
        });
}

void SettingModule::set_online_setup_status(const QString& text) {
    // The text is stored even when the label doesn't exist yet, because status_line() answers from
    // the stored text and not from the label.
    status_text_ = text;
    if (status_) status_->setText(text);
}

void SettingModule::apply_data_mode_ui_state() {
    // Before build_page() there is no hint and nothing to enable, so an early call does nothing.
    if (!mode_hint_) return;
    mode_hint_->setText(app_.t(local_->isChecked() ? "online_setup_local_hint" : "online_setup_online_hint"));
    sync_setting_permission_state();
}

// Works out the enabled state of the fields and buttons afresh from the permissions, the chosen
// mode, the busy flags and the mail flags. Call it after changing one of these; calling it more
// often does no harm, as it keeps no state of its own.
void SettingModule::sync_setting_permission_state() {
    if (!local_) return;
    const PermissionChecks& checks = app_.permissions();
    const bool save = checks.is_action_allowed(data::admin::SAVE_ONLINE_SETUP_ACTION);
    const bool online = online_->isChecked();
    // The three addresses matter only with a server, so local mode disables them even for a user
    // who may save. Their texts stay in place and are still part of online_form().
    for (const char* key : {"online_setup_api_base_url", "online_setup_shared_files_base_url",
                            "online_setup_update_manifest_url"})
        entries_[key]->setEnabled(save && online);
    for (const char* key : {"online_setup_healthcheck_path", "online_setup_device_name", "online_setup_request_timeout"})
        entries_[key]->setEnabled(save);
    local_->setEnabled(save);
    online_->setEnabled(save);
    auto_check_->setEnabled(save);
    // A button that was never busy has no such property yet; Qt then gives an invalid value, which
    // reads as false.
    auto busy = [this](const char* key) { return buttons_[key]->property("busy").toBool(); };
    buttons_["online_setup_save_button"]->setEnabled(save);
    buttons_["online_setup_test_button"]->setEnabled(checks.is_action_allowed("action.setting.test_connection") &&
                                                     !busy("online_setup_test_button"));
    buttons_["online_setup_check_updates_button"]->setEnabled(
        checks.is_action_allowed("action.setting.check_updates") && !busy("online_setup_check_updates_button"));

    // The server decides who changes its mail settings.
    const bool mail = mail_loaded_ && mail_editable_;
    // With local delivery the host, port, user name and password are disabled, while the sender
    // and the reset address stay open, as they are used in both modes. An SMTP form that may be
    // edited has all of these open.
    const bool smtp = trim(to_lower_ascii(delivery_->currentText().toStdString())) != "local";
    for (const char* key : {"mail_settings_host", "mail_settings_port", "mail_settings_username", "mail_settings_password"})
        entries_[key]->setEnabled(mail && smtp);
    for (const char* key : {"mail_settings_from", "mail_settings_reset_base_url"}) entries_[key]->setEnabled(mail);
    // The outbox field is read-only in any case. Enabling it for a form that can't be edited still
    // lets the user select and copy the text.
    entries_["mail_settings_local_outbox"]->setEnabled(mail_loaded_);
    tls_->setEnabled(mail);
    delivery_->setEnabled(mail);
    entries_["mail_settings_test_recipient"]->setEnabled(mail);
    buttons_["mail_settings_save_button"]->setEnabled(mail && !busy("mail_settings_save_button"));
    buttons_["mail_settings_send_test_button"]->setEnabled(mail && !busy("mail_settings_send_test_button"));
}

// ---------------------------------------------------------------- mail

void SettingModule::fill_mail_form(const data::admin::MailSettingsForm& form) {
    // Any mode other than "local" shows as smtp, the first item.
    delivery_->setCurrentIndex(form.delivery_mode == "local" ? 1 : 0);
    entries_["mail_settings_host"]->setText(qs(form.smtp_host));
    entries_["mail_settings_port"]->setText(qs(form.smtp_port));
    entries_["mail_settings_username"]->setText(qs(form.smtp_username));
    // A password typed earlier is wiped each time the server's values are shown, so it doesn't
    // stay in the form after a save.
    entries_["mail_settings_password"]->clear();
    entries_["mail_settings_from"]->setText(qs(form.mail_from));
    entries_["mail_settings_reset_base_url"]->setText(qs(form.reset_link_base_url));
    entries_["mail_settings_local_outbox"]->setText(qs(form.local_outbox_dir));
    tls_->setChecked(form.smtp_use_tls);
}

// Says the text in the mail section and in the window, but leaves status_text_ alone, so
// status_line() goes on giving the online form's last message.
void SettingModule::show_mail_status(const QString& text) {
    if (mail_status_) mail_status_->setText(text);
    app_.set_status(text);
}

void SettingModule::load_mail_settings_from_server() {
    // This key belongs to no button. It only keeps the numbers of the loads apart from those of
    // save and test, so that neither makes the other's answer look old.
    const char* key = "mail_settings_load";
    const std::uint64_t request = ++requests_[key];
    auto ctx = app_.data().snapshot();
    app_.runner().run(
        this,
        [ctx]() -> std::pair<std::optional<data::admin::ServerMailSettings>, std::string> {
            // The error travels as the second part of the pair, and an empty first part marks the
            // failure. The callback can then show the reason in the note.
            try {
                return {data::admin::fetch_server_mail_settings(*ctx), std::string()};
            } catch (const std::exception& error) {
                return {std::nullopt, error.what()};
            }
        },
        [this, key, request](std::pair<std::optional<data::admin::ServerMailSettings>, std::string> read) {
            if (request != requests_[key]) return;
            if (!read.first) {
                // Clearing the flag locks the mail fields and both mail buttons through the sync
                // below, so a form that was never filled can't be saved over the server's
                // settings.
                mail_loaded_ = false;
                mail_note_->setText(qs(read.second));
                sync_setting_permission_state();
                return;
            }
            mail_loaded_ = true;
            // The server's answer decides about editing, and the later checks in save and test use
            // this flag. All three flags are set before the form is filled and the sync runs,
            // since the sync depends on them.
            mail_editable_ = read.first->editable;
            mail_password_stored_ = read.first->password_stored;
            fill_mail_form(read.first->form);
            entries_["mail_settings_password"]->setPlaceholderText(
                app_.t(mail_password_stored_ ? "mail_settings_password_stored" : "mail_settings_password_missing"));
            mail_note_->setText(mail_editable_ ? app_.t("mail_settings_server_outbox")
                                               : app_.t("mail_settings_read_only"));
            sync_setting_permission_state();
        });
}

// Reads the mail fields as typed. The local outbox is left out, as it is only shown and not the
// user's to set.
data::admin::MailSettingsForm SettingModule::mail_form() const {
    data::admin::MailSettingsForm form;
    form.delivery_mode = delivery_->currentText().toStdString();
    form.smtp_host = entries_.at("mail_settings_host")->text().toStdString();
    form.smtp_port = entries_.at("mail_settings_port")->text().toStdString();
    form.smtp_username = entries_.at("mail_settings_username")->text().toStdString();
    form.smtp_password = entries_.at("mail_settings_password")->text().toStdString();
    form.smtp_use_tls = tls_->isChecked();
    form.mail_from = entries_.at("mail_settings_from")->text().toStdString();
    form.reset_link_base_url = entries_.at("mail_settings_reset_base_url")->text().toStdString();
    form.test_recipient = entries_.at("mail_settings_test_recipient")->text().toStdString();
    return form;
}

void SettingModule::save_mail_settings() {
    const char* key = "mail_settings_save_button";
    // The button is disabled in this case too; the check here also covers a call that doesn't come
    // from the button.
    if (!mail_editable_) return show_mail_status(app_.t("mail_settings_read_only"));
    const std::uint64_t request = ++requests_[key];
    set_busy(key, true);
    auto ctx = app_.data().snapshot();
    // The form is copied at the press, so what is typed while the save runs is not part of it.
    const data::admin::MailSettingsForm form = mail_form();
    app_.runner().run(
        this,
        [ctx, form]() -> std::pair<std::optional<data::admin::ServerMailSettings>, std::string> {
            try {
                return {data::admin::save_server_mail_settings(*ctx, form), std::string()};
            } catch (const std::exception& error) {
                return {std::nullopt, error.what()};
            }
        },
        [this, key, request](std::pair<std::optional<data::admin::ServerMailSettings>, std::string> saved) {
            if (request != requests_[key]) return;
            set_busy(key, false);
            // After a failure the form keeps what was typed, the password included, so the user
            // can correct it and press again.
            if (!saved.first) return show_mail_status(qs(saved.second));
            // Whether a password is stored is taken from the server's answer, not from what was
            // typed, and the placeholder below follows it.
            mail_password_stored_ = saved.first->password_stored;
            const std::string recipient = entries_["mail_settings_test_recipient"]->text().toStdString();
            fill_mail_form(saved.first->form);
            entries_["mail_settings_test_recipient"]->setText(qs(recipient));
            entries_["mail_settings_password"]->setPlaceholderText(
                app_.t(mail_password_stored_ ? "mail_settings_password_stored" : "mail_settings_password_missing"));
            show_mail_status(app_.t("mail_settings_saved"));
        });
}

void SettingModule::send_test_email() {
    const char* key = "mail_settings_send_test_button";
    // The recipient is trimmed and checked before a number is taken or a job started, so a
    // mistyped address costs no request and leaves the server's settings as they were.
    const std::string recipient = trim(entries_["mail_settings_test_recipient"]->text().toStdString());
    if (!is_valid_email(recipient)) return show_mail_status(app_.t("login_invalid_email"));
    if (!mail_editable_) return show_mail_status(app_.t("mail_settings_read_only"));
    const std::uint64_t request = ++requests_[key];
    set_busy(key, true);
    auto ctx = app_.data().snapshot();
    const data::admin::MailSettingsForm form = mail_form();
    // The form is saved first: the server sends with what it stores.
    app_.runner().run(
        this,
        [ctx, form, recipient]() -> std::pair<std::string, std::string> {
            try {
                // Both calls share one try block: if the save throws, no mail is sent, and its
                // error is what the user sees. If only the sending fails, the settings stay saved.
                data::admin::save_server_mail_settings(*ctx, form);
                return {data::admin::send_server_test_email(*ctx, recipient), std::string()};
            } catch (const std::exception& error) {
                return {std::string(), error.what()};
            }
        },
        [this, key, request](std::pair<std::string, std::string> sent) {
            if (request != requests_[key]) return;
            set_busy(key, false);
            entries_["mail_settings_password"]->clear();
            if (!sent.second.empty()) return show_mail_status(qs(sent.second));
            mail_password_stored_ = mail_password_stored_ || !mail_form().smtp_password.empty();
            // A text in the first part of the answer selects the message for local delivery and is
            // added to it after a blank; an empty one means the plain success message.
            if (!sent.first.empty())
                return show_mail_status(app_.t("mail_settings_test_success_local") + QLatin1Char(' ') + qs(sent.first));
            show_mail_status(app_.t("mail_settings_test_success"));
        });
}

}  // namespace moravel::gui
