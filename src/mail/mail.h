#pragma once
// Mail delivery: one message through an SMTP server (STARTTLS, log-in) or
// written as an .eml file into the outbox folder.
#include "core/record.h"
#include "platform/secrets.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::net {

// delivery_mode, smtp_host, smtp_port, smtp_username, smtp_password,
// smtp_use_tls, mail_from, reset_link_base_url, local_outbox_dir.
using MailSettings = Record;

inline constexpr int DEFAULT_SMTP_PORT = 587;
inline constexpr int SMTP_TIMEOUT_SECONDS = 20;
// Secret-service account of the SMTP password (service SMTP_SECRET_SERVICE).
inline constexpr const char* SMTP_PASSWORD_ACCOUNT = "smtp_password";

// DEFAULT_MAIL_SETTINGS, the outbox being the runtime paths' mail outbox.
MailSettings default_mail_settings();
// A complete record from a map or anything else. Never throws.
MailSettings normalize_mail_settings(const Json& payload);

// The SMTP password lives in the secret service and joins the record only in
// memory. "" when none is stored or no secret service answers.
std::string load_smtp_password(std::string_view service = platform::SMTP_SECRET_SERVICE);
// Stores the password (an empty one removes the entry); false when no secret
// service took it.
bool save_smtp_password(std::string_view password,
                        std::string_view service = platform::SMTP_SECRET_SERVICE);
// The record as it may be stored: without `smtp_password`.
MailSettings mail_settings_for_storage(const Json& settings);
// An older stored record may hold the password in clear: moves it into the
// secret service and removes it from `stored`. True when `stored` changed
// (the caller writes it back).
bool move_legacy_smtp_password(Record& stored, std::string_view service = platform::SMTP_SECRET_SERVICE);

struct MailTransportOptions {
    // A CA file to trust instead of the system bundle (tests with their own CA).
    std::filesystem::path ca_file;
};

// Sends one message. Local mode returns the written file's path; SMTP mode
// returns nothing. Throws AppError with the failure's text: "Mail From address
// is empty.", "SMTP host is empty.", an SMTP log-in refused without TLS, an
// address that cannot be a single mailbox, or the exchange's own error.
std::optional<std::string> send_email(const Json& settings, std::string_view to_email, std::string_view subject,
                                      std::string_view body_text, std::string_view body_html = "",
                                      const MailTransportOptions& options = {});

// The message in its Internet form (CRLF line ends): From, To, Subject and the
// MIME headers, then the plain text, or multipart/alternative with the HTML
// second when `body_html` is not blank. Header values are encoded so that no
// value can add a header or a part.
std::string build_mail_message(std::string_view from, std::string_view to, std::string_view subject,
                               std::string_view body_text, std::string_view body_html);

// "%Y%m%d_%H%M%S_{safe recipient}_{8 hex}.eml".
std::string outbox_file_name(std::string_view recipient, std::chrono::system_clock::time_point when,
                             std::string_view hex8);

}  // namespace moravel::net
