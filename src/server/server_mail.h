#pragma once
// The mail settings the server sends with (reset links, test messages): the
// record in the app setting "mail_settings" without its password, the SMTP
// password kept apart (the server's secret service, else a file only the
// server's account can read beside the database) and the server's own outbox.
#include "core/record.h"
#include "mail/mail.h"
#include "server/api.h"
#include "server/server.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace moravel::server {

// Secret-service name of the server's SMTP password; the account is the store's id.
inline constexpr const char* SERVER_SMTP_SECRET_SERVICE = "moravel-server-smtp";
// Test messages the server sends in TEST_MAIL_WINDOW_MINUTES, in all.
inline constexpr int TEST_MAILS_PER_WINDOW = 5;
inline constexpr int TEST_MAIL_WINDOW_MINUTES = 10;

// The outbox of local delivery: "mail_outbox" beside the database. A folder
// named in the stored record is never used (it could be the shared folder,
// which is served without sign-in).
std::filesystem::path server_mail_outbox(const std::filesystem::path& db_path);
// The file that keeps the password where no secret service answers.
std::filesystem::path server_smtp_password_file(const std::filesystem::path& db_path);

std::string load_server_smtp_password(const std::filesystem::path& db_path);
// Stores the password; an empty one keeps the stored one. AppError when neither
// the secret service nor the file takes it.
void save_server_smtp_password(const std::filesystem::path& db_path, std::string_view password);

// The stored record completed with the defaults, the server's outbox and,
// for the host an administrator set, the password. A password that an older
// server left in the record moves out of it first.
net::MailSettings server_mail_settings(const std::filesystem::path& db_path);

// Takes `smtp_password` out of a record bound for the app setting
// "mail_settings" and stores it apart (an empty one keeps the stored one).
void keep_smtp_password_apart(const std::filesystem::path& db_path, Json& record);

// GET/POST /api/mail-settings and POST /api/mail-settings/test.
void register_mail_routes(ApiRouter& router, const ServerOptions& options);

}  // namespace moravel::server
