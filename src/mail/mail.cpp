/*
 * Turns loosely typed settings and one message into a delivery. send_email normalizes the
 * settings, checks both addresses, builds the MIME text, then writes it to the outbox folder or
 * hands it to send_smtp. It takes the SMTP password from the settings it is given and does not
 * look it up, so a caller that needs a log-in must first put load_smtp_password's result into
 * them. The storage helpers work the other way and take the password out of the record. Refused
 * settings and failed exchanges end in AppError.
 */
#include "mail/mail.h"

#include "core/errors.h"
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "mail/curl_setup.h"
#include "platform/secrets.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace moravel::net {

namespace fs = std::filesystem;

// The keys set here also act as the filter in normalize_mail_settings: a payload key that is
// absent here is dropped, so a new setting has to be added here to get through.
MailSettings default_mail_settings() {
    MailSettings s = Record::object();
    s["delivery_mode"] = "smtp";
    s["smtp_host"] = "";
    s["smtp_port"] = DEFAULT_SMTP_PORT;
    s["smtp_username"] = "";
    s["smtp_password"] = "";
    s["smtp_use_tls"] = true;
    s["mail_from"] = "";
    s["reset_link_base_url"] = "";
    s["local_outbox_dir"] = runtime_paths().mail_outbox_dir.string();
    return s;
}

namespace {

// Takes a port from a boolean, number or text; 0, unreadable text and values beyond 65535 either
// way give the default. "2525" gives 2525, while "25x" gives 587 because parsing stops before the
// end of the text. Negative values down to -65535 pass through and are refused later by send_smtp.
int normalize_port(const Json& value) {
    long long port = 0;
    if (value.is_boolean()) port = value.get<bool>() ? 1 : 0;
    else if (value.is_number_integer()) port = value.get<long long>();
    else if (value.is_number_float() && std::isfinite(value.get<double>())) port = static_cast<long long>(value.get<double>());
    else if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        char* end = nullptr;
        // A number too long for long long comes back as its largest or smallest value, which the
        // range check below turns into the default port.
        long long parsed = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
        if (!text.empty() && end && *end == '\0') port = parsed;
    }
    if (port == 0 || port < -65535 || port > 65535) return DEFAULT_SMTP_PORT;
    return static_cast<int>(port);
}

// Blank text is false here and is not passed on; other text is judged by parse_active_flag. An
// array or object counts as true when it has elements.
bool truth(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_null()) return false;
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        return !text.empty() && parse_active_flag(value, true);
    }
    return !value.empty();
}

}  // namespace

MailSettings normalize_mail_settings(const Json& payload) {
    MailSettings s = default_mail_settings();
    // Read before the payload is laid over the defaults, since a blank outbox in the payload would
    // otherwise leave nothing to fall back to.
    std::string default_outbox = s["local_outbox_dir"].get<std::string>();
    if (payload.is_object())
        for (const auto& [key, value] : payload.items())
            if (s.contains(key)) s[key] = value;
    s["smtp_port"] = normalize_port(s["smtp_port"]);
    std::string mode = to_lower_ascii(trim(json_text(s["delivery_mode"])));
    // Case and outer blanks do not matter, so " Local " gives "local"; an unknown mode becomes
    // "smtp".
    s["delivery_mode"] = (mode == "local" || mode == "smtp") ? mode : "smtp";
    s["smtp_use_tls"] = truth(s["smtp_use_tls"]);
    std::string outbox = trim(json_text(s["local_outbox_dir"]));
    s["local_outbox_dir"] = outbox.empty() ? default_outbox : outbox;
    return s;
}

std::string load_smtp_password(std::string_view service) {
    return platform::lookup_secret(service, SMTP_PASSWORD_ACCOUNT).value_or("");
}

bool save_smtp_password(std::string_view password, std::string_view service) {
    if (password.empty()) return platform::delete_secret(service, SMTP_PASSWORD_ACCOUNT);
    return platform::store_secret(service, SMTP_PASSWORD_ACCOUNT, password);
}

MailSettings mail_settings_for_storage(const Json& settings) {
    // Works on a copy, so the caller's record keeps its password for the running session. Anything
    // but an object gives an empty record.
    MailSettings s = settings.is_object() ? Record(settings) : Record::object();
    s.erase("smtp_password");
    return s;
}

bool move_legacy_smtp_password(Record& stored, std::string_view service) {
    if (!stored.is_object() || !stored.contains("smtp_password")) return false;
    // An empty value must not reach save_smtp_password, where it means deletion and would remove
    // an entry the secret service already holds.
    std::string legacy = json_text(stored["smtp_password"]);
    // Where no secret service answers the password is not remembered.
    if (!legacy.empty()) save_smtp_password(legacy, service);
    // The key goes even when its value was empty, and that alone counts as a change the caller has
    // to write back.
    stored.erase("smtp_password");
    return true;
}

namespace {

bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative, so the range test needs the
        // unsigned value.
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

// One mailbox: no control characters, blanks or characters that would start
// another address or header.
void check_address(std::string_view address) {
    // Bytes from 0x80 up pass, so an address in UTF-8 is accepted.
    bool bad = std::any_of(address.begin(), address.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x21 || u == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '\\';
    });
    if (bad) {
        std::string shown;
        // Control characters such as line breaks are shown as blanks, which keeps the error text
        // on one line.
        for (char c : address) shown.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
        throw AppError("Invalid e-mail address: " + shown);
    }
}

// RFC 2047 encoded words of at most 45 bytes each, cut between characters.
std::string encode_header_words(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // 45 bytes make 60 base64 characters; with the 12 of the wrapper a word has 72, under RFC
        // 2047's limit of 75. The loop below steps back from a UTF-8 continuation byte: a two-byte
        // character at offsets 44 and 45 moves the end from 45 to 44. It stops one byte past the
        // start, so malformed text still advances.
        std::size_t end = std::min(text.size(), i + 45);
        while (end < text.size() && end > i + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // A line break followed by a blank continues the header field; readers drop the white
        // space between neighbouring encoded words, so the pieces join without a gap.
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?" + base64_encode(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

// A header value on one logical line: line breaks become blanks, and text that
// is not plain ASCII (or too long for one line) is encoded.
std::string header_value(std::string_view raw) {
    std::string text(raw);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    // The 900 leaves room for the field name within the 998 characters a mail line may have. Line
    // breaks are already blanks here, so they alone do not cause encoding, but a tab does.
    if (is_printable_ascii(text) && text.size() <= 900) return text;
    return encode_header_words(text);
}

// Gives each kind of line end the same form: a lone CR, a lone LF and a CRLF pair each become one
// CRLF.
std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // Skips the LF of a pair, which would otherwise add a second line break.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A text part: 7bit when every line is short ASCII, else base64.
std::string text_part(std::string_view subtype, std::string_view body) {
    std::string lines = crlf_lines(body);
    bool seven_bit = true;
    // Counts the characters since the last LF, the CR included. A line of 997 characters before
    // its CRLF reaches 998 and stays 7bit; one more makes 999 and turns the whole part to base64.
    // A zero byte does the same.
    std::size_t run = 0;
    for (char c : lines) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == 0) seven_bit = false;
        run = (c == '\n') ? 0 : run + 1;
        if (run > 998) seven_bit = false;
    }
    std::string part = "Content-Type: text/" + std::string(subtype) + "; charset=\"utf-8\"\r\n";
    if (seven_bit) {
        part += "Content-Transfer-Encoding: 7bit\r\n\r\n" + lines;
        // The part has to end in a line break, because build_mail_message puts the next boundary
        // straight after it and a boundary counts only at the start of a line.
        if (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0) part += "\r\n";
        return part;
    }
    part += "Content-Transfer-Encoding: base64\r\n\r\n";
    std::string encoded = base64_encode(std::string(body));
    // MIME allows at most 76 characters on a base64 line.
    for (std::size_t i = 0; i < encoded.size(); i += 76) part += encoded.substr(i, 76) + "\r\n";
    return part;
}

}  // namespace

std::string build_mail_message(std::string_view from, std::string_view to, std::string_view subject,
                               std::string_view body_text, std::string_view body_html) {
    // The head has no blank line at its end: the Content-Type line that follows, from text_part or
    // the multipart branch, still belongs to the headers, and the blank line comes after it.
    std::string head = "From: " + header_value(from) + "\r\n" + "To: " + header_value(to) + "\r\n" +
                       "Subject: " + header_value(subject) + "\r\n" + "MIME-Version: 1.0\r\n";
    if (trim(body_html).empty()) return head + text_part("plain", body_text);
    std::string plain = text_part("plain", body_text);
    std::string html = text_part("html", body_html);
    std::string boundary;
    // A boundary that also occurred inside a part would end that part early, so a new one is drawn
    // until neither finished part contains it.
    do {
        boundary = "===============" + new_hex_id() + "==";
    } while (plain.find(boundary) != std::string::npos || html.find(boundary) != std::string::npos);
    // The plain text goes first because readers of multipart/alternative show the last form they
    // can handle, here the HTML. The closing boundary carries two extra dashes.
    return head + "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n" + "--" + boundary +
           "\r\n" + plain + "--" + boundary + "\r\n" + html + "--" + boundary + "--\r\n";
}

// Each run of characters outside letters, digits, dot, underscore and dash becomes one underscore,
// so "a+@b.org" gives "a_b.org" and no path separator from the recipient gets into the name.
// `hex8` goes in unchanged and keeps apart messages written to one recipient within the same
// second.
std::string outbox_file_name(std::string_view recipient, std::chrono::system_clock::time_point when,
                             std::string_view hex8) {
    std::string safe;
    bool in_run = false;
    for (char c : trim(recipient)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (keep) {
            safe.push_back(c);
            in_run = false;
        } else if (!in_run) {
            safe.push_back('_');
            in_run = true;
        }
    }
    // Only a blank recipient gets here empty, as any other character leaves at least an
    // underscore.
    if (safe.empty()) safe = "recipient";
    return format_local_time(when, "%Y%m%d_%H%M%S") + "_" + safe + "_" + std::string(hex8) + ".eml";
}

namespace {

// Read position in a message that is borrowed, not copied: the string must stay alive and
// unchanged until the transfer ends.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// Hands libcurl the next piece of the message. With 10 bytes left and room for 4, the calls return
// 4, 4, 2 and then 0, which tells libcurl that the upload is complete.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, up->data->size() - up->offset);
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}

void send_smtp(const std::string& host, int port, const std::string& user, const std::string& password, bool use_tls,
               const std::string& sender, const std::string& recipient, const std::string& message,
               const MailTransportOptions& options) {
    // The host is pasted into a URL, so characters that could end the host part or begin a user
    // name, path or query are refused.
    bool bad_host = std::any_of(host.begin(), host.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\';
    });
    if (bad_host) throw AppError("Invalid SMTP host: " + host);
    if (port < 1) throw AppError("Invalid SMTP port: " + std::to_string(port));
    // A bare IPv6 address needs brackets, or its colons would be read as the port separator: "::1"
    // becomes "[::1]", while one already in brackets stays.
    std::string host_part = (host.find(':') != std::string::npos && host.front() != '[') ? "[" + host + "]" : host;
    std::string url = "smtp://" + host_part + ":" + std::to_string(port);

    curl_global_setup();
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw AppError("Could not start the SMTP exchange.");
    CURL* curl = handle.get();
    // Starts empty because libcurl may fail without writing a text; the check after the transfer
    // then falls back to the general text for the code.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its timeouts, which do not go well with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(SMTP_TIMEOUT_SECONDS));
    // There is no limit on the whole exchange: it fails when less than one byte per second moves
    // for the timeout's length, so a large message on a slow line can still finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(SMTP_TIMEOUT_SECONDS));
    // CURLUSESSL_ALL makes the exchange fail when the server does not offer STARTTLS; the "try"
    // level would go on in clear.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, use_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    else if (auto bundle = default_ca_bundle()) curl_easy_setopt(curl, CURLOPT_CAINFO, bundle->c_str());
    if (!user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    std::string envelope_from = "<" + sender + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, envelope_from.c_str());
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + recipient + ">").c_str());
    // libcurl does not copy the recipient list, so the guard has to hold it until the transfer is
    // over; it also frees it when an error is thrown.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt_guard(rcpt, curl_slist_free_all);
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    Upload upload{&message};
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_message);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Telling the size beforehand lets libcurl announce it to a server that supports the SIZE
    // extension.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) throw AppError(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
}

}  // namespace

std::optional<std::string> send_email(const Json& settings_in, std::string_view to_email, std::string_view subject,
                                      std::string_view body_text, std::string_view body_html,
                                      const MailTransportOptions& options) {
    MailSettings settings = normalize_mail_settings(settings_in);
    std::string host = trim(json_text(settings["smtp_host"]));
    std::string user = trim(json_text(settings["smtp_username"]));
    std::string password = trim(json_text(settings["smtp_password"]));
    std::string sender = trim(json_text(settings["mail_from"]));
    // The log-in name stands in for a missing sender, so it then has to pass check_address as
    // well.
    if (sender.empty()) sender = user;
    if (sender.empty()) throw AppError("Mail From address is empty.");
    std::string recipient = trim(to_email);
    // Both addresses are checked before either delivery mode is chosen, since they go into the
    // headers and, over SMTP, between the angle brackets of the envelope.
    check_address(sender);
    check_address(recipient);
    std::string message = build_mail_message(sender, recipient, subject, body_text, body_html);

    // Returns before the host and TLS checks, so local delivery works without SMTP settings.
    if (settings["delivery_mode"] == "local") {
        // A message may carry a reset link: the outbox is the owner's alone.
        fs::path outbox = json_text(settings["local_outbox_dir"]);
        create_private_directories(outbox);
        std::string hex8 = replace_all(new_uuid(), "-", "").substr(0, 8);
        fs::path target = outbox / outbox_file_name(recipient, std::chrono::system_clock::now(), hex8);
        write_private_file(target, message);
        return target.string();
    }

    if (host.empty()) throw AppError("SMTP host is empty.");
    // Normalizing has already made this a boolean and the port an integer, so the typed reads here
    // and below find the type they ask for.
    bool use_tls = settings["smtp_use_tls"].get<bool>();
    if (!user.empty() && !use_tls)
        throw AppError("SMTP log-in needs TLS: turn on TLS so the password is not sent in clear.");
    send_smtp(host, settings["smtp_port"].get<int>(), user, password, use_tls, sender, recipient, message, options);
    return std::nullopt;
}

}  // namespace moravel::net
