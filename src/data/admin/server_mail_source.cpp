/*
 * Exchanges the mail form with the server's mail route. Loading and saving both pass the reply
 * through server_mail_of, so the page is filled from the server's answer and not from what was
 * typed.
 */
#include "data/admin/server_mail_source.h"

#include "core/text.h"
#include "net/operations_common.h"

namespace moravel::data::admin {

namespace {

ServerMailSettings server_mail_of(const Record& reply) {
    ServerMailSettings out;
    // A reply without a settings object is read as an empty one, and the normaliser supplies the
    // values.
    auto settings = reply.find("settings");
    out.form = load_mail_settings_into_form(net::normalize_mail_settings(
        settings != reply.end() && settings->is_object() ? *settings : Json::object()));
    // Cleared whatever the reply or the normaliser put there.
    out.form.smtp_password.clear();
    // Only a JSON true counts, so a missing flag leaves the page not editable.
    auto flag = [&](const char* key) {
        auto it = reply.find(key);
        return it != reply.end() && it->is_boolean() && it->get<bool>();
    };
    out.password_stored = flag("smtp_password_stored");
    out.editable = flag("editable");
    return out;
}

}  // namespace

ServerMailSettings fetch_server_mail_settings(const data::DataContext& ctx) {
    return server_mail_of(net::operation_detail::get(ctx.server_settings(), "/api/mail-settings"));
}

ServerMailSettings save_server_mail_settings(const data::DataContext& ctx, const MailSettingsForm& form) {
    net::MailSettings record = build_mail_settings_payload(form);
    // The password travels beside the record; the outbox folder is not sent.
    record.erase("smtp_password");
    record.erase("local_outbox_dir");
    Json body{{"settings", record}, {"smtp_password", form.smtp_password}};
    return server_mail_of(net::operation_detail::post(ctx.server_settings(), "/api/mail-settings", body));
}

std::string send_server_test_email(const data::DataContext& ctx, const std::string& recipient) {
    Record reply = net::operation_detail::post(ctx.server_settings(), "/api/mail-settings/test",
                                               Json{{"to", trim(recipient)}});
    return record_text(reply, "outbox_file");
}

}  // namespace moravel::data::admin
