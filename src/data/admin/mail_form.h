#pragma once
// The settings page's mail form: the local store's app setting "mail_settings"
// (stored without the SMTP password, which lives in the secret service only)
// and the test message.
#include "core/permission_checks.h"
#include "core/text_catalog.h"
#include "mail/mail.h"
#include "platform/secrets.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::data::admin {

inline constexpr std::string_view MAIL_SETTINGS_SETTING_KEY = "mail_settings";
inline constexpr std::string_view SAVE_MAIL_SETTINGS_ACTION = "action.setting.save_mail_settings";
inline constexpr std::string_view SEND_TEST_EMAIL_ACTION = "action.setting.send_test_email";
// The sender of local delivery when the form names none.
inline constexpr const char* LOCAL_MAIL_PLACEHOLDER_SENDER = "moravel-erp@localhost.localdomain";

struct MailSettingsForm {
    std::string delivery_mode = "smtp";
    std::string smtp_host;
    std::string smtp_port;
    std::string smtp_username;
    std::string smtp_password;
    bool smtp_use_tls = true;
    std::string mail_from;
    std::string reset_link_base_url;
    std::string local_outbox_dir;
    std::string test_recipient;  // not stored
};

// The stored record, normalised, with the password from the secret service.
// An older record that holds the password in clear is read once: the
// password moves into the secret service and the record is rewritten without it.
net::MailSettings load_mail_settings_from_db(const std::filesystem::path& db_path,
                                             std::string_view secret_service = platform::SMTP_SECRET_SERVICE);
// The form filled from a record (the port as text); the test recipient is kept.
MailSettingsForm load_mail_settings_into_form(const net::MailSettings& record, std::string test_recipient = {});
// The SMTP host, port, user and password fields are off in local delivery mode.
bool mail_smtp_fields_enabled(const MailSettingsForm& form);
// The normalised record of the form, password as typed.
net::MailSettings build_mail_settings_payload(const MailSettingsForm& form);

struct MailSave {
    net::MailSettings record;  // the stored record with its password (in memory only)
    MailSettingsForm form;     // the form filled again
    std::string status;        // for the status bar
    bool saved = false;
    // The secret service took the password; where none answers it is not remembered.
    bool password_remembered = false;
};
MailSave save_mail_settings(const std::filesystem::path& db_path, const MailSettingsForm& form,
                            const PermissionChecks& checks, const TextCatalog& texts,
                            std::string_view secret_service = platform::SMTP_SECRET_SERVICE);

struct TestEmailResult {
    std::string status;  // for the status bar
    bool sent = false;
    std::optional<MailSave> save;  // the save made first when the user may save
    std::optional<std::string> outbox_file;
};
// Sends the test message to the form's recipient, on the calling thread.
TestEmailResult send_test_email(const std::filesystem::path& db_path, const MailSettingsForm& form,
                                const PermissionChecks& checks, const TextCatalog& texts,
                                std::string_view secret_service = platform::SMTP_SECRET_SERVICE,
                                const net::MailTransportOptions& transport = {});

}  // namespace moravel::data::admin
