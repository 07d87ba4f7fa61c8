#pragma once
// The mail settings page reads and saves the server's mail settings, the ones
// the server mails reset links with, in both data modes; the server decides
// who may change them. The SMTP password only travels towards the server.
#include "core/record.h"
#include "data/context.h"
#include "data/admin/mail_form.h"

#include <string>

namespace moravel::data::admin {

struct ServerMailSettings {
    MailSettingsForm form;  // the password field empty: it is never read back
    bool password_stored = false;
    bool editable = false;  // the server lets this account change them
};

// GET /api/mail-settings. Blocks; failures reach the caller with their text.
ServerMailSettings fetch_server_mail_settings(const data::DataContext& ctx);
// POST /api/mail-settings: the form's record; a typed password replaces the
// stored one, an empty one keeps it. Returns the stored settings.
ServerMailSettings save_server_mail_settings(const data::DataContext& ctx, const MailSettingsForm& form);
// POST /api/mail-settings/test: the server sends with its stored settings.
// Returns the file the server wrote in local delivery mode, else "".
std::string send_server_test_email(const data::DataContext& ctx, const std::string& recipient);

}  // namespace moravel::data::admin
