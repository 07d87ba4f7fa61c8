#pragma once
// The Setting page: "Online Setup" (this computer's server settings, the
// connection test and the update check) above "Mail Server" (the server's
// mail settings, which the server mails reset links with). Tests, checks and
// the server's mail settings travel on the runner; a button stays disabled
// until its result lands, and a late answer to an older request is dropped.
#include "data/admin/mail_form.h"
#include "data/admin/online_setup.h"
#include "gui/shell/shell_module.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class SettingModule : public QObject, public ShellModule {
    Q_OBJECT
public:
    explicit SettingModule(MoravelApp& app);

    std::string_view key() const override { return "setting"; }
    ModuleDescriptor descriptor() const override {
        ModuleDescriptor described;
        described.page = {"Card", 20, true};
        described.build_place = 3;
        return described;
    }
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<QString> status_line() const override;

    // ---- online setup
    void load_server_settings_into_form();
    data::admin::ServerSettingsForm online_form() const;
    Record build_server_settings_preview() const;
    void on_server_settings_changed();
    void on_data_mode_changed();
    void save_online_setup();
    void run_server_healthcheck();
    void check_for_app_updates();
    void set_online_setup_status(const QString& text);
    bool allowed_or_said(std::string_view action);
    void apply_data_mode_ui_state();
    void sync_setting_permission_state();
    // Asked after a click stored another data mode; true signs out. Tests replace it.
    std::function<bool()> confirm_sign_out;
    // The key the update manifest must be signed with.
    std::string update_public_key;

    // ---- mail
    // Only an administrator sees the server's mail settings (the server
    // answers no one else).
    bool shows_mail_settings() const;
    QWidget* mail_section() const { return mail_section_; }
    void load_mail_settings_from_server();
    data::admin::MailSettingsForm mail_form() const;
    void save_mail_settings();
    void send_test_email();

    // ---- parts (tests)
    QLabel* status_label() const { return status_; }
    QLabel* mail_note() const { return mail_note_; }
    QLabel* mail_status_label() const { return mail_status_; }
    QLineEdit* entry(const std::string& key) const;
    QRadioButton* local_radio() const { return local_; }
    QRadioButton* online_radio() const { return online_; }
    QCheckBox* auto_check_box() const { return auto_check_; }
    QCheckBox* tls_box() const { return tls_; }
    QComboBox* delivery_box() const { return delivery_; }
    QPushButton* button(const std::string& key) const;
    bool mail_editable() const { return mail_editable_; }
    bool mail_password_stored() const { return mail_password_stored_; }

private:
    QLabel* label(const std::string& key, QWidget* parent);
    QPushButton* make_button(const std::string& key, QWidget* parent);
    void fill_online_form(const data::admin::ServerSettingsForm& form);
    void fill_mail_form(const data::admin::MailSettingsForm& form);
    void show_mail_status(const QString& text);
    void set_busy(const std::string& button_key, bool busy);

    MoravelApp& app_;
    std::map<std::string, QLabel*> labels_;
    std::map<std::string, QLineEdit*> entries_;
    std::map<std::string, QPushButton*> buttons_;
    QLabel* mode_hint_ = nullptr;
    QLabel* device_id_ = nullptr;
    QLabel* runtime_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* mail_section_ = nullptr;
    QLabel* mail_note_ = nullptr;
    QLabel* mail_status_ = nullptr;
    QRadioButton* local_ = nullptr;
    QRadioButton* online_ = nullptr;
    QCheckBox* auto_check_ = nullptr;
    QCheckBox* tls_ = nullptr;
    QComboBox* delivery_ = nullptr;
    bool filling_ = false;
    bool mail_loaded_ = false;
    bool mail_editable_ = false;
    bool mail_password_stored_ = false;
    std::string device_id_value_;
    // Per button: the number of its newest request; older answers are dropped.
    std::map<std::string, std::uint64_t> requests_;
    QString status_text_;
};

}  // namespace moravel::gui
