/*
 * Keeps the server's mail settings in an app setting and the SMTP password outside it, and serves
 * admin routes to read, change and test them. Saving writes the password first, then the record
 * together with the host the administrator chose. Whoever needs to send calls
 * server_mail_settings, which rebuilds the full settings and adds the password only while the
 * record's host still equals that chosen host. Replies are built from the same function with the
 * password removed. Test messages pass a limit whose send times are also kept in an app setting.
 */
#include "server/server_mail.h"

#include "core/errors.h"
#include "core/identity.h"
#include "core/ids.h"
#include "core/text.h"
#include "platform/secrets.h"
#include "server/routes.h"
#include "store/app_settings.h"
#include "store/init_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace moravel::server {

namespace {

std::string smtp_secret_account(const std::filesystem::path& db_path) {
    // Load and save must arrive at the same account name, so both come here. A store without an id
    // falls back to its path, which ties the secret to where the database lies.
    std::string id = store::read_store_id(db_path);
    return "store:" + (id.empty() ? db_path.string() : id);
}

// Written to a fresh file that only this account may read, then renamed over the old one.
void write_private_file(const std::filesystem::path& path, std::string_view content) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path temp = path;
    temp += "." + new_hex_id().substr(0, 8) + ".tmp";
    // O_EXCL makes the open fail if the name exists, so an existing file is never reused. The
    // temporary file lies in the target's own folder, which keeps the later rename within one file
    // system.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw AppError("The SMTP password could not be stored.");
    // The umask can take bits away from the mode given to open; this sets exactly 0600 before any
    // content is written.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done` until all the content
    // is out.
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // The call stands before `&& ok` so that it runs even after a failed write; likewise close
    // below, which would otherwise leak the descriptor. Syncing before the rename keeps a crash
    // from leaving the final name on unwritten content.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        std::filesystem::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        std::filesystem::remove(temp, ec);
        throw AppError("The SMTP password could not be stored.");
    }
}

const char* const SERVER_MAIL_KEY = "mail_settings";
const char* const TEST_MAIL_TIMES_KEY = "server.mail_test_times";

}  // namespace

std::filesystem::path server_mail_outbox(const std::filesystem::path& db_path) {
    return db_path.parent_path() / "mail_outbox";
}

std::filesystem::path server_smtp_password_file(const std::filesystem::path& db_path) {
    std::filesystem::path file = db_path;
    // += appends to the file name without a separator: /data/app.db becomes
    // /data/app.db.smtp-password.
    file += ".smtp-password";
    return file;
}

std::string load_server_smtp_password(const std::filesystem::path& db_path) {
    // The secret service is asked first and the file only when it has no entry. With neither, the
    // result is an empty string, not an error.
    if (auto secret = platform::lookup_secret(SERVER_SMTP_SECRET_SERVICE, smtp_secret_account(db_path)))
        return *secret;
    std::ifstream in(server_smtp_password_file(db_path), std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void save_server_smtp_password(const std::filesystem::path& db_path, std::string_view password) {
    if (password.empty()) return;
    std::error_code ec;
    if (platform::store_secret(SERVER_SMTP_SECRET_SERVICE, smtp_secret_account(db_path), password)) {
        // Once the secret service holds the password, a file left by an earlier fallback would be
        // a second, outdated copy.
        std::filesystem::remove(server_smtp_password_file(db_path), ec);
        return;
    }
    write_private_file(server_smtp_password_file(db_path), password);
}

void keep_smtp_password_apart(const std::filesystem::path& db_path, Json& record) {
    if (!record.is_object()) return;
    auto it = record.find("smtp_password");
    if (it == record.end()) return;
    // A value that is not a string counts as empty: it still leaves the record, and the stored
    // password stays as it was.
    std::string password = it->is_string() ? it->get<std::string>() : std::string();
    record.erase(it);
    save_server_smtp_password(db_path, password);
}

net::MailSettings server_mail_settings(const std::filesystem::path& db_path) {
    Json stored = store::get_app_setting(db_path, SERVER_MAIL_KEY, Json::object());
    net::MailSettings settings = net::normalize_mail_settings(stored);
    settings["local_outbox_dir"] = server_mail_outbox(db_path).string();
    // The password goes only to the host an administrator set.
    std::string host = to_lower_ascii(trim(record_text(settings, "smtp_host")));
    std::string admin_host =
        to_lower_ascii(trim(json_text(store::get_app_setting(db_path, MAIL_HOST_SET_BY_ADMIN_KEY, Json("")))));
    // Both sides are trimmed and lower-cased, so " SMTP.Example.com" matches "smtp.example.com".
    // The empty check matters because the administrator's host defaults to empty too, and two
    // empty values would otherwise match.
    const bool admin_set = !host.empty() && host == admin_host;
    if (stored.is_object() && stored.contains("smtp_password")) {
        // An older server kept it in the record: kept apart from now on when
        // an administrator set this host, else dropped.
        if (!admin_set) stored.erase("smtp_password");
        // The password is stored before the record is rewritten without it. If storing throws, the
        // record in the database still holds it and the next call tries again.
        keep_smtp_password_apart(db_path, stored);
        store::set_app_setting(db_path, SERVER_MAIL_KEY, stored);
    }
    settings["smtp_password"] = admin_set ? load_server_smtp_password(db_path) : std::string();
    return settings;
}

namespace {

// What a reader of the settings sees: no password, the server's outbox.
Json mail_settings_reply(const std::filesystem::path& db_path, bool editable) {
    net::MailSettings settings = server_mail_settings(db_path);
    // Asked separately because the settings carry an empty password when the host is not the
    // administrator's, even though one is stored.
    bool stored = !load_server_smtp_password(db_path).empty();
    settings.erase("smtp_password");
    return Json{{"settings", settings}, {"smtp_password_stored", stored}, {"editable", editable}};
}

// Counts this test message against the window; 429 when the window is full.
void take_test_mail_turn(const std::filesystem::path& db_path) {
    const auto now = std::chrono::system_clock::now();
    const auto since = now - std::chrono::minutes(TEST_MAIL_WINDOW_MINUTES);
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // Reading, counting and writing share one transaction. With the clock at 10000 seconds the
    // window starts at 9400: a time of 9400 is dropped and 9401 is kept. Five kept times refuse
    // the sixth message, and the throw comes before the write, so a refused attempt is not
    // counted.
    store::with_transaction(db_path, [&](store::Connection& conn) {
        Json times = store::get_app_setting(conn, TEST_MAIL_TIMES_KEY, Json::array());
        Json kept = Json::array();
        if (times.is_array())
            for (const auto& t : times)
                if (t.is_number_integer() && t.get<std::int64_t>() > seconds(since)) kept.push_back(t);
        if (static_cast<int>(kept.size()) >= TEST_MAILS_PER_WINDOW)
            throw HttpError(429, "Too many test messages. Try again in a few minutes.");
        kept.push_back(seconds(now));
        store::set_app_setting(conn, TEST_MAIL_TIMES_KEY, kept);
    });
}

}  // namespace

void register_mail_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    // The host, its account and the reset-link address are the administrator's to see.
    router.get("/api/mail-settings", "/api/mail-settings", Guard::Session, [db](ApiRequest& request) {
        require_role(request, "admin");
        return mail_settings_reply(db, true);
    });
    // The administrator's alone: whoever sets them receives every reset link.
    router.post("/api/mail-settings", "/api/mail-settings", Guard::Session, [db](ApiRequest& request) {
        require_role(request, "admin");
        // A missing "settings" becomes null and fails the object check below. The conditional
        // yields a temporary, which the const reference keeps alive to the end of the handler.
        const Json& given = request.body.contains("settings") ? request.body["settings"] : Json();
        if (!given.is_object()) throw HttpError(400, "settings must be an object.");
        net::MailSettings record = net::mail_settings_for_storage(net::normalize_mail_settings(given));
        record.erase("local_outbox_dir");
        std::string password;
        if (auto it = request.body.find("smtp_password"); it != request.body.end() && it->is_string())
            password = it->get<std::string>();
        // An absent password arrives here empty and keeps the stored one. A failure throws before
        // the transaction, so the old record and host stay in force.
        save_server_smtp_password(db, password);
        std::string host = to_lower_ascii(trim(record_text(record, "smtp_host")));
        // Record and host change together, since server_mail_settings compares them: a new record
        // beside the old host would be sent without its password.
        store::with_transaction(db, [&](store::Connection& conn) {
            store::set_app_setting(conn, SERVER_MAIL_KEY, record);
            store::set_app_setting(conn, MAIL_HOST_SET_BY_ADMIN_KEY, Json(host));
        });
        return mail_settings_reply(db, true);
    });
    router.post("/api/mail-settings/test", "/api/mail-settings/test", Guard::Session, [db](ApiRequest& request) {
        require_role(request, "admin");
        std::string to = trim(json_text(request.body.value("to", Json())));
        if (!is_valid_email(to)) throw HttpError(400, "Please enter a valid email address.");
        // Taken after the address check and before sending: a mistyped address costs no turn, a
        // failed delivery does.
        take_test_mail_turn(db);
        net::MailSettings settings = server_mail_settings(db);
        std::optional<std::string> file;
        try {
            file = net::send_email(settings, to, "Brantel ERP App SMTP test", "This is a test email from Brantel ERP App.");
        } catch (const std::exception& failure) {
            // Only the delivery itself is inside the try, so a failure to load the settings is not
            // reported as a 502.
            throw HttpError(502, failure.what());
        }
        Json reply{{"sent", true}, {"delivery_mode", record_text(settings, "delivery_mode")}};
        if (file) reply["outbox_file"] = *file;
        return reply;
    });
}

}  // namespace moravel::server
