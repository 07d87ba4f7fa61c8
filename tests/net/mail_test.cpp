/*
 * Exercises outgoing mail from the settings to the finished message, in both delivery modes. Local
 * mode writes the message to an outbox folder and returns its path, while SMTP mode talks to a
 * scripted peer on loopback and returns no path. The SMTP cases wait for the peer to finish before
 * they read the commands, log-in data and message it recorded. Failures are compared by their
 * error text, often along with a check that no file was written or no log-in was sent. The last
 * case covers keeping the SMTP password in the secret service.
 */
#include "api_peer.h"
#include "core/pattern.h"
#include "net_test_env.h"
#include "smtp_peer.h"
#include "tls_cert.h"

#include "core/fileutil.h"
#include "mail/mail.h"
#include "platform/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace moravel;
using namespace moravel::net;
using moravel::test::SmtpPeer;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

class MailTest : public moravel::test::NetTest {
protected:
    // The outbox folder is named but not created, so a test can tell from its existence whether a
    // send got as far as writing.
    Record local_settings() {
        return {{"delivery_mode", "local"}, {"mail_from", "erp@factory.vn"}, {"local_outbox_dir", (dir / "out").string()}};
    }
    // Holds no user name or password; the cases that log in add them.
    Record smtp_settings(int port, bool tls) {
        return {{"delivery_mode", "smtp"}, {"smtp_host", tls ? "localhost" : "127.0.0.1"}, {"smtp_port", port},
                {"smtp_use_tls", tls},     {"mail_from", "erp@factory.vn"}};
    }
};

TEST_F(MailTest, NormalizingTheSettings) {
    // No settings at all still give the full set of nine keys, each with its default.
    Record d = normalize_mail_settings(nullptr);
    EXPECT_EQ(d["delivery_mode"], "smtp");
    EXPECT_EQ(d["smtp_port"], 587);
    EXPECT_EQ(d["smtp_use_tls"], true);
    EXPECT_EQ(d["local_outbox_dir"], runtime_paths().mail_outbox_dir.string());
    EXPECT_EQ(d.size(), 9u);
    struct Case {
        Json port;
        int expected;
    } ports[] = {{"25", 25}, {25, 25}, {0, 587}, {"", 587}, {"abc", 587}, {"25.5", 587}, {465.0, 465}};
    for (const auto& c : ports) EXPECT_EQ(normalize_mail_settings({{"smtp_port", c.port}})["smtp_port"], c.expected);
    struct Mode {
        const char *in, *out;
    } modes[] = {{"LOCAL ", "local"}, {"smtp", "smtp"}, {"", "smtp"}, {"sendmail", "smtp"}};
    for (const auto& c : modes) EXPECT_EQ(normalize_mail_settings({{"delivery_mode", c.in}})["delivery_mode"], c.out);
    // A blank folder falls back to the default and an unknown key is dropped, but the sender keeps
    // its blanks at this stage.
    Record r = normalize_mail_settings({{"smtp_use_tls", 0}, {"local_outbox_dir", "  "}, {"other", 1}, {"mail_from", " x "}});
    EXPECT_EQ(r["smtp_use_tls"], false);
    EXPECT_EQ(r["local_outbox_dir"], runtime_paths().mail_outbox_dir.string());
    EXPECT_EQ(r["mail_from"], " x ");
    EXPECT_FALSE(r.contains("other"));
    // Text is read by its meaning; a plain test for non-empty text would turn "false" into true.
    EXPECT_EQ(normalize_mail_settings({{"smtp_use_tls", "false"}})["smtp_use_tls"], false);
    EXPECT_EQ(normalize_mail_settings({{"smtp_use_tls", "yes"}})["smtp_use_tls"], true);
}

TEST_F(MailTest, SenderIsRequiredInBothModes) {
    Record s = local_settings();
    s["mail_from"] = " ";
    EXPECT_EQ(failure_text([&] { send_email(s, "a@b.c", "Hi", "Body"); }), "Mail From address is empty.");
    // The sender is checked before the outbox folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // The sender field is still blank here, so the user name takes its place.
    s["smtp_username"] = " user@b.c ";
    EXPECT_TRUE(send_email(s, "a@b.c", "Hi", "Body"));  // the user name is the sender
    // With no delivery mode given, this and the next call go down the SMTP path.
    EXPECT_EQ(failure_text([&] { send_email(Record{{"smtp_host", "mail"}}, "a@b.c", "Hi", "Body"); }),
              "Mail From address is empty.");
    EXPECT_EQ(failure_text([&] { send_email(Record{{"mail_from", "x@y.z"}}, "a@b.c", "Hi", "Body"); }),
              "SMTP host is empty.");
}

TEST_F(MailTest, OutboxFileNamesAndContent) {
    auto path = send_email(local_settings(), " a.b+c@d.vn ", "Đặt lại mật khẩu", "Xin chào\nLink: http://x");
    ASSERT_TRUE(path);
    std::filesystem::path file(*path);
    EXPECT_EQ(file.parent_path(), dir / "out");
    // The name is date, time, recipient and eight random hex digits. The recipient is trimmed and
    // its "+" and "@" become "_", while dots stay.
    EXPECT_THAT(file.filename().string(), MatchesRegex("[0-9]{8}_[0-9]{6}_a\\.b_c_d\\.vn_[0-9a-f]{8}\\.eml"));
    std::string eml = read_file(file).value();
    // A header may carry only ASCII, so the Vietnamese subject is sent as an encoded word.
    EXPECT_THAT(eml, StartsWith("From: erp@factory.vn\r\nTo: a.b+c@d.vn\r\nSubject: =?utf-8?b?"));
    // The body is not ASCII either and goes out as base64; the plain ASCII bodies in the next test
    // stay 7bit.
    EXPECT_THAT(eml, HasSubstr("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n"));
    EXPECT_EQ(eml.find("Date:"), std::string::npos);

    // The message may hold a reset link: only the owner reads the file and its new folder.
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(dir / "out").permissions(), std::filesystem::perms::owner_all);

    auto second = send_email(local_settings(), " a.b+c@d.vn ", "x", "y");
    EXPECT_NE(*second, *path);  // same second, another random part
    // Local mode accepts a blank recipient and puts the word "recipient" in the file name.
    auto nobody = send_email(local_settings(), "  ", "x", "y");
    EXPECT_THAT(std::filesystem::path(*nobody).filename().string(), MatchesRegex("[0-9_]{15}_recipient_[0-9a-f]{8}\\.eml"));
    // Skipping 15 characters passes the date, an underscore and the time (8 + 1 + 6). Of the three
    // underscores left, the outer two are separators, so "%%%" has shrunk to a single one.
    EXPECT_EQ(outbox_file_name("%%%", std::chrono::system_clock::now(), "abcdef01").substr(15), "___abcdef01.eml");
}

TEST_F(MailTest, HtmlMakesAnAlternativeMessage) {
    std::string eml = build_mail_message("a@b.c", "d@e.f", "Reset", "Plain text", "<p>Hello</p>");
    moravel::PatternMatch m;
    // The boundary is read out of the message itself, so the check below does not depend on how it
    // is made.
    ASSERT_TRUE(moravel::Pattern("boundary=\"([^\"]+)\"").search(eml, &m));
    std::string b = m.str(1);
    EXPECT_THAT(eml, HasSubstr("Content-Type: multipart/alternative; boundary=\"" + b + "\"\r\n\r\n--" + b +
                               "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                               "Plain text\r\n--" + b + "\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
                               "Content-Transfer-Encoding: 7bit\r\n\r\n<p>Hello</p>\r\n--" + b + "--\r\n"));
    // HTML that is only white space counts as none, so the message stays a single plain part.
    EXPECT_EQ(build_mail_message("a@b.c", "d@e.f", "S", "T", " \n ").find("multipart"), std::string::npos);
}

TEST_F(MailTest, OutsideValuesCannotAddHeaders) {
    // In the subject, the line break turns into two blanks, so the rest stays harmless text on the
    // same header line.
    std::string eml = build_mail_message("a@b.c", "d@e.f", "Hi\r\nBcc: spy@evil.example", "Body", "");
    EXPECT_EQ(eml.find("\r\nBcc:"), std::string::npos);
    EXPECT_THAT(eml, HasSubstr("Subject: Hi  Bcc: spy@evil.example\r\n"));
    // Addresses are treated more strictly than the subject: one with a line break is refused, not
    // cleaned, and this happens before anything is written.
    Record s = local_settings();
    EXPECT_THAT(failure_text([&] { send_email(s, "d@e.f\r\nBcc: spy@evil.example", "x", "y"); }),
                StartsWith("Invalid e-mail address: "));
    s["mail_from"] = "a@b.c>\r\nX-Evil: 1";
    EXPECT_THAT(failure_text([&] { send_email(s, "d@e.f", "x", "y"); }), StartsWith("Invalid e-mail address: "));
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(MailTest, PlainSmtpWithoutLogIn) {
    SmtpPeer peer;
    // The result is empty because only local mode has a file path to return.
    EXPECT_FALSE(send_email(smtp_settings(peer.port(), false), " d@e.f ", "Test", "Line 1\n.hidden dot\nLine 3"));
    peer.wait();
    auto cmds = peer.commands();
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_THAT(cmds[0], StartsWith("EHLO"));
    EXPECT_EQ(cmds[1], "MAIL FROM:<erp@factory.vn>");
    EXPECT_EQ(cmds[2], "RCPT TO:<d@e.f>");
    EXPECT_EQ(cmds[3], "DATA");
    EXPECT_EQ(cmds.back(), "QUIT");
    for (const auto& c : cmds) {
        EXPECT_THAT(c, ::testing::Not(StartsWith("STARTTLS")));
        EXPECT_THAT(c, ::testing::Not(StartsWith("AUTH")));
    }
    // SMTP ends a message with a lone dot, so a line that starts with a dot is sent with a second
    // one. The text must still arrive with just one. Comparing with a freshly built message works
    // because a plain message has no date or random part.
    EXPECT_EQ(peer.data(), build_mail_message("erp@factory.vn", "d@e.f", "Test", "Line 1\n.hidden dot\nLine 3", ""));
}

TEST_F(MailTest, StartTlsThenLogIn) {
    auto tls = moravel::test::make_self_signed_cert(dir.path());
    SmtpPeer peer(tls);
    Record s = smtp_settings(peer.port(), true);
    s["smtp_username"] = " mailer ";
    s["smtp_password"] = "S3cret!";
    // Hands the self-signed certificate to the client as one to accept; without it the connection
    // fails, as the next test shows.
    MailTransportOptions options{tls.cert};
    EXPECT_FALSE(send_email(s, "d@e.f", "Test", "Body", "", options));
    peer.wait();
    EXPECT_TRUE(peer.tls_started());
    auto cmds = peer.commands();
    // Gives the position of the first command with this prefix, or the size of the list if there
    // is none.
    auto at = [&](const std::string& prefix) {
        return std::find_if(cmds.begin(), cmds.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }) -
               cmds.begin();
    };
    EXPECT_LT(at("STARTTLS"), at("AUTH"));
    // The client has to greet again after STARTTLS, because what the server said before encryption
    // no longer counts.
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](const auto& c) { return c.rfind("EHLO", 0) == 0; }), 2);
    // The log-in data is a zero byte, the trimmed user name, another zero byte and the password: 1
    // + 6 + 1 + 7 = 15. The length is given because a plain literal would end at its first zero
    // byte.
    EXPECT_EQ(peer.auth_credentials(), std::string("\0mailer\0S3cret!", 15));
    EXPECT_THAT(peer.data(), HasSubstr("Body"));
}

TEST_F(MailTest, UntrustedCertificateStopsBeforeLogIn) {
    auto tls = moravel::test::make_self_signed_cert(dir.path());
    SmtpPeer peer(tls);
    Record s = smtp_settings(peer.port(), true);
    s["smtp_username"] = "mailer";
    s["smtp_password"] = "S3cret!";
    // Same set-up as above but without the certificate option, so the handshake fails before the
    // password could be sent.
    EXPECT_THAT(failure_text([&] { send_email(s, "d@e.f", "Test", "Body"); }), HasSubstr("certificate"));
    peer.wait();
    EXPECT_EQ(peer.auth_credentials(), "");
    for (const auto& c : peer.commands()) EXPECT_THAT(c, ::testing::Not(StartsWith("AUTH")));
}

TEST_F(MailTest, LogInWithoutTlsIsRefusedBeforeConnecting) {
    SmtpPeer peer(std::nullopt, 300);
    Record s = smtp_settings(peer.port(), false);
    s["smtp_username"] = "mailer";
    s["smtp_password"] = "S3cret!";
    EXPECT_THAT(failure_text([&] { send_email(s, "d@e.f", "Test", "Body"); }), HasSubstr("TLS"));
    peer.wait();
    // The refusal comes from the client's own check of the settings, so the peer does not even see
    // a connection.
    EXPECT_FALSE(peer.connected());
}

TEST_F(MailTest, UnreachableServerReportsItsError) {
    Record s = smtp_settings(moravel::test::closed_loopback_port(), false);
    EXPECT_THAT(failure_text([&] { send_email(s, "d@e.f", "Test", "Body"); }), HasSubstr("connect"));
}

TEST_F(MailTest, SmtpPasswordIsASecret) {
    Record stored = {{"smtp_host", "mail"}, {"smtp_password", "Plain-Old"}};
    // Works on the settings meant for the file and leaves the passed record alone; its password is
    // still there for the move below.
    EXPECT_FALSE(mail_settings_for_storage(stored).contains("smtp_password"));
    if (!platform::store_secret("test-probe", "probe", "x")) {
        if (std::getenv("MORAVEL_KEYRING_DIR")) FAIL() << "the secret service does not answer";
        GTEST_SKIP() << "no secret service";
    }
    platform::delete_secret("test-probe", "probe");
    // Returns true when a password was moved and takes it out of the passed record, so the second
    // call finds nothing and returns false.
    EXPECT_TRUE(move_legacy_smtp_password(stored));
    EXPECT_FALSE(stored.contains("smtp_password"));
    EXPECT_EQ(load_smtp_password(), "Plain-Old");
    EXPECT_FALSE(move_legacy_smtp_password(stored));
    EXPECT_TRUE(save_smtp_password("Newer"));
    EXPECT_EQ(load_smtp_password(), "Newer");
    // Saving an empty password succeeds and clears the earlier one.
    EXPECT_TRUE(save_smtp_password(""));
    EXPECT_EQ(load_smtp_password(), "");
}

}  // namespace
