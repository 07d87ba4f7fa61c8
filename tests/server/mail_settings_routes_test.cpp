// The server's mail settings: the administrator's alone, the SMTP password
// write-only and kept out of the stored record, test messages in the server's
// own outbox and limited in number.
#include "server_fixture.h"

#include "net/smtp_peer.h"
#include "server/server_mail.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/init_db.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace moravel;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace {

// Parsing runs with exceptions off, so a body that is not JSON comes back as a discarded value
// instead of throwing here. The result is dereferenced unchecked, so a response must have arrived.
Json mail_reply(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

// Binary mode keeps the bytes as they are on disk, which lets a test compare a whole file with a
// password. A file that cannot be opened reads as an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder that does not exist gives an empty list, so a test can ask about an outbox that was
// never created. Subfolders are walked, but only regular files are counted.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

class MailSettingsRoutes : public ServerTest {
protected:
    // The entry's account name is built from the store id, which is read from the database, so
    // this runs before the fixture's own teardown.
    void TearDown() override {
        // The server's password entry belongs to this test's store alone.
        platform::delete_secret(server::SERVER_SMTP_SECRET_SERVICE, "store:" + store::read_store_id(db_path_));
        ServerTest::TearDown();
    }
    // Reads the row with plain SQL, because server_mail_settings adds the password to what it
    // returns and would hide whether the record itself holds it. Without a row the text is empty.
    std::string stored_row_text() {
        return store::with_transaction(db_path_, store::Access::Read, [](store::Connection& conn) {
            auto row = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {"mail_settings"}).fetchone();
            return row ? json_text(row->text("value_json")) : std::string();
        });
    }
};

}  // namespace

TEST_P(MailSettingsRoutes, PasswordIsWriteOnlyAndKeptOutOfTheStoredRecord) {
    std::string admin = seed_session("boss@x.com", "admin");
    const std::string password = "Pw-9f3!quiet horse";
    // The form carries its own smtp_password, different from the one sent beside it, and gives the
    // port as a string. The checks below expect the nested password to vanish and the port to come
    // back as the number 2525.
    Json form = {{"delivery_mode", "smtp"},      {"smtp_host", "mail.factory.test"},
                 {"smtp_port", "2525"},          {"smtp_username", "erp"},
                 {"mail_from", "erp@factory.test"}, {"reset_link_base_url", "https://erp.factory.test/reset"},
                 {"local_outbox_dir", (dir_.path() / "shared").string()}, {"smtp_password", "in-the-form"}};
    auto saved = post("/api/mail-settings", {{"settings", form}, {"smtp_password", password}}, admin);
    ASSERT_EQ(saved->status, 200) << saved->body;
    Json reply = mail_reply(saved);
    EXPECT_TRUE(reply["smtp_password_stored"].get<bool>());
    EXPECT_EQ(reply["settings"]["smtp_port"], 2525);
    // No reply, stored record or outbox named by a client carries or uses it.
    EXPECT_EQ(saved->body.find(password), std::string::npos);
    EXPECT_EQ(saved->body.find("in-the-form"), std::string::npos);
    EXPECT_EQ(stored_row_text().find(password), std::string::npos);
    // Looks for the key itself, so even an empty or masked password field in the record would
    // fail.
    EXPECT_EQ(stored_row_text().find("smtp_password"), std::string::npos);
    EXPECT_EQ(reply["settings"]["local_outbox_dir"], server::server_mail_outbox(db_path_).string());
    auto read = client().Get("/api/mail-settings", auth(admin));
    ASSERT_EQ(read->status, 200);
    EXPECT_EQ(read->body.find(password), std::string::npos);
    EXPECT_TRUE(mail_reply(read)["editable"].get<bool>());
    // The general settings route serves the same key, so it is a second way the password could get
    // out.
    auto generic = client().Get("/api/app-setting?key=mail_settings", auth(admin));
    EXPECT_EQ(generic->body.find(password), std::string::npos);
    // The server mails with it.
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_password"], password);

    // Empty keeps it; typed replaces it.
    form["smtp_host"] = "mail2.factory.test";
    // The form still holds "in-the-form" here. An empty password beside it must keep the saved one
    // and not fall back to the nested value.
    ASSERT_EQ(post("/api/mail-settings", {{"settings", form}, {"smtp_password", ""}}, admin)->status, 200);
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_password"], password);
    ASSERT_EQ(post("/api/mail-settings", {{"settings", form}, {"smtp_password", "second"}}, admin)->status, 200);
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_password"], "second");
    // The new host was sent along with the password changes, so this shows that the other settings
    // are saved too.
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_host"], "mail2.factory.test");
}

TEST_P(MailSettingsRoutes, OnlyTheAdministratorChangesOrReadsThem) {
    std::string admin = seed_session("boss@x.com", "admin");
    std::string moderator = seed_session("mod@x.com", "moderate");
    std::string user = seed_session("u@x.com", "user");
    Json form = {{"delivery_mode", "local"}, {"mail_from", "erp@factory.test"}};
    // The administrator saves "local" first, so that a refused save of "smtp" below can be told
    // from one that got through.
    ASSERT_EQ(post("/api/mail-settings", {{"settings", form}}, admin)->status, 200);
    struct Case {
        const char* name;
        std::string token;
        // Expected status for saving, reading and sending a test, in that order. An empty token
        // stands for a request without a session.
        int save, read, test;
    } cases[] = {
        {"moderator", moderator, 403, 403, 403},
        {"user without the settings page", user, 403, 403, 403},
        {"no session", "", 401, 401, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json theirs = {{"delivery_mode", "smtp"}, {"smtp_host", "mail.attacker.test"}};
        EXPECT_EQ(post("/api/mail-settings", {{"settings", theirs}, {"smtp_password", "x"}}, c.token)->status, c.save);
        auto read = c.token.empty() ? client().Get("/api/mail-settings") : client().Get("/api/mail-settings", auth(c.token));
        EXPECT_EQ(read->status, c.read);
        if (read->status == 200) EXPECT_FALSE(mail_reply(read)["editable"].get<bool>());
        EXPECT_EQ(post("/api/mail-settings/test", {{"to", "a@x.com"}}, c.token)->status, c.test);
    }
    // Checked once after all the cases: a refusal must also leave the settings unchanged and, on
    // the next line, no test message in the outbox.
    EXPECT_EQ(server::server_mail_settings(db_path_)["delivery_mode"], "local");
    EXPECT_TRUE(files_in(server::server_mail_outbox(db_path_)).empty());
}

TEST_P(MailSettingsRoutes, TestMessageLandsInTheServersOwnOutboxAndIsLimited) {
    std::string admin = seed_session("boss@x.com", "admin");
    const fs::path shared = dir_.path() / "shared";
    // A client names the shared folder, which is served without sign-in: ignored.
    Json form = {{"delivery_mode", "local"}, {"mail_from", ""}, {"local_outbox_dir", shared.string()}};
    ASSERT_EQ(post("/api/mail-settings", {{"settings", form}}, admin)->status, 200);
    // The same form goes through the general settings route as well, since either route could
    // store the folder the client names.
    ASSERT_EQ(post("/api/app-setting", {{"key", "mail_settings"}, {"value", form}}, admin)->status, 200);
    // A malformed address is turned away with 400 before it uses up one of the limited test
    // messages, as the count at the end shows.
    EXPECT_EQ(post("/api/mail-settings/test", {{"to", "not an address"}}, admin)->status, 400);
    auto sent = post("/api/mail-settings/test", {{"to", "qc@factory.test"}}, admin);
    ASSERT_EQ(sent->status, 502) << sent->body;  // local delivery still needs a sender
    EXPECT_NE(sent->body.find("Mail From address is empty."), std::string::npos);

    form["mail_from"] = "erp@factory.test";
    ASSERT_EQ(post("/api/mail-settings", {{"settings", form}}, admin)->status, 200);
    ASSERT_EQ(post("/api/app-setting", {{"key", "mail_settings"}, {"value", form}}, admin)->status, 200);
    sent = post("/api/mail-settings/test", {{"to", "qc@factory.test"}}, admin);
    ASSERT_EQ(sent->status, 200) << sent->body;
    fs::path written = mail_reply(sent)["outbox_file"].get<std::string>();
    // The parent must equal the outbox exactly, so a file in a subfolder of it would fail too.
    EXPECT_EQ(written.parent_path(), server::server_mail_outbox(db_path_));
    EXPECT_NE(file_text(written).find("This is a test email from Brantel ERP App."), std::string::npos);
    EXPECT_TRUE(files_in(shared).empty());
    // Five in ten minutes, counted in the database: the sixth waits.
    for (int i = 0; i < server::TEST_MAILS_PER_WINDOW - 2; ++i)
        EXPECT_EQ(post("/api/mail-settings/test", {{"to", "qc@factory.test"}}, admin)->status, 200);
    // With a limit of five, the 502 above takes one place, the first delivered message another and
    // the loop three more, so this request is the sixth. The 400 is not counted.
    EXPECT_EQ(post("/api/mail-settings/test", {{"to", "qc@factory.test"}}, admin)->status, 429);
    // The failed attempt took a place but wrote no file, so a limit of five leaves four messages.
    EXPECT_EQ(files_in(server::server_mail_outbox(db_path_)).size(), std::size_t(server::TEST_MAILS_PER_WINDOW - 1));
}

TEST_P(MailSettingsRoutes, ResetLinkGoesOutWithTheSavedSettings) {
    std::string admin = seed_session("boss@x.com", "admin");
    make_account("a@x.com", "user");
    test::SmtpPeer peer;
    // The peer has to exist before the form is built, because its port goes into the settings.
    Json form = {{"delivery_mode", "smtp"}, {"smtp_host", "127.0.0.1"}, {"smtp_port", peer.port()},
                 {"smtp_use_tls", false},   {"mail_from", "erp@factory.test"},
                 {"reset_link_base_url", "https://erp.factory.test/reset"}};
    ASSERT_EQ(post("/api/mail-settings", {{"settings", form}}, admin)->status, 200);
    // Sent without a session, as by someone who cannot sign in. The 200 alone does not prove that
    // a mail went out, so the test goes on to look at what the peer received.
    ASSERT_EQ(post("/api/auth/password-reset-token", {{"email", "a@x.com"}})->status, 200);
    peer.wait();
    EXPECT_NE(peer.data().find("https://erp.factory.test/reset?token="), std::string::npos);
    EXPECT_NE(peer.data().find("erp@factory.test"), std::string::npos);
}

TEST_P(MailSettingsRoutes, OlderClientsPasswordInTheSettingIsKeptApart) {
    std::string admin = seed_session("boss@x.com", "admin");
    Json value = {{"delivery_mode", "smtp"}, {"smtp_host", "mail.factory.test"}, {"smtp_password", "legacy-pw"}};
    ASSERT_EQ(post("/api/app-setting", {{"key", "mail_settings"}, {"value", value}}, admin)->status, 200);
    EXPECT_EQ(stored_row_text().find("legacy-pw"), std::string::npos);
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_password"], "legacy-pw");
    // A record written past the server with a clear password loses it on the next read.
    store::set_app_setting(db_path_, "mail_settings", Json{{"smtp_host", "mail.factory.test"}, {"smtp_password", "older"}});
    // This read has to come before the row is checked, because the read is what takes the password
    // out of the record. It also shows that a password found in the record replaces "legacy-pw",
    // which was kept earlier.
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_password"], "older");
    EXPECT_EQ(stored_row_text().find("older"), std::string::npos);
}

// A server whose secret service does not answer keeps the password in a file
// beside its database that only its own account may read.
TEST_P(MailSettingsRoutes, WithoutASecretServiceThePasswordIsAFileOnlyTheServerReads) {
    std::string admin = seed_session("boss@x.com", "admin");
    const fs::path log = dir_.path() / "no-keyring-server.log";
    const int port = test::closed_loopback_port();
    // Declared outside the block so that it outlives the changed environment. The child gets the
    // missing bus at its start, while the keyring lookup further down, made by this process, runs
    // after the block has ended.
    std::optional<int> pid;
    {
        // The real program with a session bus that is not there.
        test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str());
        pid = platform::start_hidden_process({std::string(MORAVEL_BINARY_DIR) + "/bin/moravel-server", "--port",
                                              std::to_string(port), "--db", db_path_.string()},
                                             dir_.path(), log);
    }
    ASSERT_TRUE(pid);
    // The destructor also runs when a failed ASSERT leaves the test early, so the started server
    // does not outlive the test.
    struct Stop {
        int pid;
        ~Stop() { platform::terminate_process_tree(pid); }
    } stop{*pid};
    // This variable shares its name with the namespace. The server:: calls below still compile,
    // because lookup before :: ignores variables.
    httplib::Client server("127.0.0.1", port);
    server.set_read_timeout(30, 0);
    bool up = false;
    // Up to 300 tries with pauses of 100 ms give the server about 30 seconds to start. Until it
    // listens the result is empty, so it is tested before its status is read.
    for (int wait = 0; wait < 300 && !up; ++wait) {
        auto res = server.Get("/health");
        up = res && res->status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << file_text(log);
    // Posts to the started process and not to the fixture's server. The result is empty if no
    // answer came, so the first use checks it before reading the status.
    auto save = [&](const std::string& password) {
        Json form = {{"delivery_mode", "smtp"}, {"smtp_host", "mail.factory.test"}, {"smtp_port", "2525"},
                     {"mail_from", "erp@factory.test"}};
        return server.Post("/api/mail-settings", auth(admin),
                           Json{{"settings", form}, {"smtp_password", password}}.dump(), "application/json");
    };
    const fs::path file = server::server_smtp_password_file(db_path_);
    const std::string account = "store:" + store::read_store_id(db_path_);
    // Compares all nine permission bits with exactly 0600, so 0640 fails, and so does 0400.
    auto only_owner = [&] {
        return (fs::status(file).permissions() & fs::perms::all) == (fs::perms::owner_read | fs::perms::owner_write);
    };

    const std::string password = "Pw-file-7d2 quiet river";
    auto saved = save(password);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_TRUE(mail_reply(saved)["smtp_password_stored"].get<bool>());
    EXPECT_EQ(saved->body.find(password), std::string::npos);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(only_owner());
    // The file must hold the password and nothing else, not even a line break at the end.
    EXPECT_EQ(file_text(file), password);
    // Neither the keyring, the stored record nor the server's log holds it.
    EXPECT_FALSE(platform::lookup_secret(server::SERVER_SMTP_SECRET_SERVICE, account));
    EXPECT_EQ(stored_row_text().find(password), std::string::npos);
    // The server mails with it (this process reads the same file).
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_password"], password);

    // Empty keeps it; typed replaces it, still readable by the owner alone; no
    // temporary file is left beside it.
    ASSERT_EQ(save("")->status, 200);
    EXPECT_EQ(file_text(file), password);
    auto replaced = save("second-pw");
    ASSERT_EQ(replaced->status, 200);
    EXPECT_EQ(file_text(file), "second-pw");
    // Checked again because replacing a file can give it new permissions.
    EXPECT_TRUE(only_owner());
    auto read = server.Get("/api/mail-settings", auth(admin));
    ASSERT_EQ(read->status, 200);
    EXPECT_TRUE(mail_reply(read)["smtp_password_stored"].get<bool>());
    EXPECT_EQ(read->body.find("second-pw"), std::string::npos);
    // rfind with position 0 tests for a prefix. The added dot lets the password file itself pass,
    // while the same name followed by ".tmp" would fail.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().rfind(file.filename().string() + ".", 0) == 0) << entry.path();
    // Read after both saves, so that the log covers the first and the second password.
    const std::string log_text = file_text(log);
    EXPECT_EQ(log_text.find(password), std::string::npos);
    EXPECT_EQ(log_text.find("second-pw"), std::string::npos);
}

// TEST_P bodies run only once their suite is instantiated, so the name given here must match the
// fixture class.
MORAVEL_STORE_TEST_SUITE(MailSettingsRoutes);
