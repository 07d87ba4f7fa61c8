/*
 * Moves the mail settings between the stored app setting, a record that carries the password, and
 * the text fields of the form. A save runs from form to payload to store to secret service and
 * then loads again, so the caller sees what was stored. The password takes its own way beside the
 * record and is put back after each load. A test message first saves the form when the user may
 * save, and otherwise goes out with the form as typed.
 */
#include "data/admin/mail_form.h"

#include "core/identity.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "domain/admin/permission_denied.h"
#include "store/app_settings.h"

#include <algorithm>
#include <climits>

namespace moravel::data::admin {

// The password is filled in last, after normalising, so it comes from the secret service whatever
// the stored record held.
net::MailSettings load_mail_settings_from_db(const std::filesystem::path& db_path, std::string_view secret_service) {
    Json stored = store::get_app_setting(db_path, MAIL_SETTINGS_SETTING_KEY);
    // The store is written only when a password was moved, so loading an ordinary record stays a
    // read.
    if (net::move_legacy_smtp_password(stored, secret_service))
        store::set_app_setting(db_path, MAIL_SETTINGS_SETTING_KEY, stored);
    net::MailSettings record = net::normalize_mail_settings(stored);
    record["smtp_password"] = net::load_smtp_password(secret_service);
    return record;
}

MailSettingsForm load_mail_settings_into_form(const net::MailSettings& record, std::string test_recipient) {
    MailSettingsForm form;
    form.delivery_mode = record_text(record, "delivery_mode");
    form.smtp_host = record_text(record, "smtp_host");
    form.smtp_port = record_text(record, "smtp_port");
    form.smtp_username = record_text(record, "smtp_username");
    form.smtp_password = record_text(record, "smtp_password");
    // Only a real boolean counts: a missing flag, a null or the text "false" leaves TLS on.
    form.smtp_use_tls = record.contains("smtp_use_tls") && record["smtp_use_tls"].is_boolean()
                            ? record["smtp_use_tls"].get<bool>()
                            : true;
    form.mail_from = record_text(record, "mail_from");
    form.reset_link_base_url = record_text(record, "reset_link_base_url");
    form.local_outbox_dir = record_text(record, "local_outbox_dir");
    form.test_recipient = std::move(test_recipient);
    return form;
}

// Trims and ignores case, so " Local " turns the fields off; an empty mode keeps them on, as the
// payload builder reads it as smtp.
bool mail_smtp_fields_enabled(const MailSettingsForm& form) {
    return to_lower_ascii(trim(form.delivery_mode)) != "local";
}

net::MailSettings build_mail_settings_payload(const MailSettingsForm& form) {
    auto port = parse_whole_number(Json(trim(form.smtp_port)));
    std::string mode = to_lower_ascii(trim(form.delivery_mode));
    if (mode.empty()) mode = "smtp";
    std::string sender = trim(form.mail_from);
    if (mode == "local" && sender.empty()) sender = LOCAL_MAIL_PLACEHOLDER_SENDER;
    Record payload = Record::object();
    payload["delivery_mode"] = mode;
    payload["smtp_host"] = trim(form.smtp_host);
    // Text that is no whole number gives the default port; a parsed 0 is raised to 1.
    payload["smtp_port"] = port ? std::clamp<std::int64_t>(*port, 1, INT_MAX) : net::DEFAULT_SMTP_PORT;
    payload["smtp_username"] = trim(form.smtp_username);
    // The one text field that is not trimmed, since spaces can belong to a password.
    payload["smtp_password"] = form.smtp_password;
    payload["smtp_use_tls"] = form.smtp_use_tls;
    payload["mail_from"] = sender;
    payload["reset_link_base_url"] = trim(form.reset_link_base_url);
    payload["local_outbox_dir"] = trim(form.local_outbox_dir);
    return net::normalize_mail_settings(payload);
}

MailSave save_mail_settings(const std::filesystem::path& db_path, const MailSettingsForm& form,
                            const PermissionChecks& checks, const TextCatalog& texts,
                            std::string_view secret_service) {
    MailSave result;
    // A denied save hands the form back as typed, so the user's input is not lost, next to the
    // record still in the store.
    if (!checks.is_action_allowed(SAVE_MAIL_SETTINGS_ACTION)) {
        result.record = load_mail_settings_from_db(db_path, secret_service);
        result.form = form;
        result.status = domain::deny_permission_action(texts, SAVE_MAIL_SETTINGS_ACTION).message;
        return result;
    }
    net::MailSettings built = build_mail_settings_payload(form);
    // Kept aside because the load further down replaces the record and reads the password from the
    // secret service alone.
    const std::string password = record_text(built, "smtp_password");
    store::set_app_setting(db_path, MAIL_SETTINGS_SETTING_KEY, net::mail_settings_for_storage(built));
    result.password_remembered = net::save_smtp_password(password, secret_service);
    result.saved = true;
    result.record = load_mail_settings_from_db(db_path, secret_service);
    // A password the secret service could not keep still serves this session.
    result.record["smtp_password"] = password;
    // The recipient is not part of the record, so it is carried over from the submitted form.
    result.form = load_mail_settings_into_form(result.record, form.test_recipient);
    result.status = texts.t("mail_settings_saved");
    return result;
}

TestEmailResult send_test_email(const std::filesystem::path& db_path, const MailSettingsForm& form,
                                const PermissionChecks& checks, const TextCatalog& texts,
                                std::string_view secret_service, const net::MailTransportOptions& transport) {
    TestEmailResult result;
    if (!checks.is_action_allowed(SEND_TEST_EMAIL_ACTION)) {
        result.status = domain::deny_permission_action(texts, SEND_TEST_EMAIL_ACTION).message;
        return result;
    }
    const std::string recipient = trim(form.test_recipient);
    // Checked before the save, so a bad recipient leaves the stored settings as they were.
    if (recipient.empty() || !is_valid_email(recipient)) {
        result.status = texts.t("login_invalid_email");
        return result;
    }
    net::MailSettings settings = build_mail_settings_payload(form);
    if (checks.is_action_allowed(SAVE_MAIL_SETTINGS_ACTION)) {
        result.save = save_mail_settings(db_path, form, checks, texts, secret_service);
        // The saved record holds the password as typed, so the test works even if it was not
        // remembered.
        settings = result.save->record;
    }
    try {
        // A failed send becomes the status text, and a save made before it stays in the result;
        // errors of that save itself reach the caller.
        result.outbox_file = net::send_email(settings, recipient, texts.t("mail_settings_test_subject"),
                                             texts.t("mail_settings_test_body"), "", transport);
    } catch (const std::exception& error) {
        result.status = error.what();
        return result;
    }
    result.sent = true;
    result.status = result.outbox_file ? texts.t("mail_settings_test_success_local") + " " + *result.outbox_file
                                       : texts.t("mail_settings_test_success");
    return result;
}

}  // namespace moravel::data::admin
