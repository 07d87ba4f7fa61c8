/*
 * Checks how the mail settings form becomes a record, how that record is stored, and how a test
 * message is sent. The form's text is first normalised into a JSON record; a save then splits it,
 * with the password going to the secret service and the rest into the app settings, and a load
 * joins the two again. Sending a test message checks the permission and the recipient, saves the
 * form and then delivers, so a refusal at either check must leave the store and the outbox
 * untouched.
 */
#include "data/admin/mail_form.h"

#include "core/fileutil.h"
#include "core/permissions.h"
#include "domain/admin/admin_fixture.h"
#include "domain/admin/permission_denied.h"
#include "store/app_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain;
using namespace moravel::data::admin;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

TextCatalog english() { return TextCatalog({{"en", builtin_texts("en")}}); }

TEST(MailForm, TheFormBuildsANormalisedRecord) {
    struct Case {
        const char* port;
        int expected;
    };
    // Text that is not a number falls back to 587, while a number below 1 is raised to 1: "0" and
    // "-4" both parse and give 1. Outer blanks are trimmed first, so " 25 " is 25.
    for (const auto& c : {Case{"", 587}, Case{"abc", 587}, Case{" 25 ", 25}, Case{"0", 1}, Case{"-4", 1}}) {
        MailSettingsForm form;
        form.smtp_port = c.port;
        EXPECT_EQ(build_mail_settings_payload(form)["smtp_port"], c.expected) << c.port;
    }
    MailSettingsForm form;
    // The mode is trimmed and lower-cased, and the host is trimmed. The password must stay exactly
    // as typed, since blanks can be part of it.
    form.delivery_mode = " LOCAL ";
    form.smtp_host = " smtp.example ";
    form.smtp_password = " typed as is ";
    // A directory of blanks counts as not given and takes the default one.
    form.local_outbox_dir = "  ";
    auto local = build_mail_settings_payload(form);
    EXPECT_EQ(local["delivery_mode"], "local");
    EXPECT_EQ(local["smtp_host"], "smtp.example");
    EXPECT_EQ(local["smtp_password"], " typed as is ");
    EXPECT_EQ(local["mail_from"], LOCAL_MAIL_PLACEHOLDER_SENDER);
    EXPECT_EQ(local["local_outbox_dir"], net::default_mail_settings()["local_outbox_dir"]);
    EXPECT_FALSE(mail_smtp_fields_enabled(form));

    // An empty mode means SMTP. The rest of the form stays the same, so the differences below come
    // from the mode alone.
    form.delivery_mode = "";
    auto smtp = build_mail_settings_payload(form);
    EXPECT_EQ(smtp["delivery_mode"], "smtp");
    EXPECT_EQ(smtp["mail_from"], "");  // only local delivery gets the placeholder sender
    EXPECT_TRUE(mail_smtp_fields_enabled(form));
}

// Runs the store tests as an admin with English texts, so that saves are permitted and status
// lines can be compared word for word. These tests also look passwords up in the secret service
// after a save or a load.
class MailSettingsStore : public test::AdminSecretsTest {
protected:
    PermissionChecks admin_{normalize_permission_settings(), "admin", "admin@example.com"};
    TextCatalog texts_ = english();
};

TEST_F(MailSettingsStore, TheRecordIsStoredWithoutThePasswordWhichTheSecretServiceKeeps) {
    MailSettingsForm form;
    form.smtp_host = "smtp.example";
    form.smtp_port = "2525";
    form.smtp_username = "mailer";
    form.smtp_password = "Smtp-Secret-8";
    form.test_recipient = "qa@example.com";
    auto saved = save_mail_settings(db_path_, form, admin_, texts_, secret_service_);
    EXPECT_TRUE(saved.saved && saved.password_remembered);
    EXPECT_EQ(saved.status, "Mail server settings saved.");
    // The returned record still carries the password for the caller; the stored one, read below,
    // must not.
    EXPECT_EQ(saved.record["smtp_password"], "Smtp-Secret-8");
    EXPECT_EQ(saved.form.smtp_port, "2525");
    // The recipient comes back with the form, so a save does not clear what the user typed for the
    // test message.
    EXPECT_EQ(saved.form.test_recipient, "qa@example.com");

    Json stored = store::get_app_setting(db_path_, "mail_settings");
    EXPECT_FALSE(stored.contains("smtp_password"));
    // The port is text in the form but a number in the store.
    EXPECT_EQ(stored["smtp_port"], 2525);
    EXPECT_EQ(platform::lookup_secret(secret_service_, net::SMTP_PASSWORD_ACCOUNT), "Smtp-Secret-8");
    // Loading puts the password from the secret service back into the record, so callers need not
    // know that it is kept apart.
    auto loaded = load_mail_settings_from_db(db_path_, secret_service_);
    EXPECT_EQ(loaded["smtp_password"], "Smtp-Secret-8");
    EXPECT_EQ(load_mail_settings_into_form(loaded).smtp_username, "mailer");
}

TEST_F(MailSettingsStore, AnOlderRecordsPasswordMovesIntoTheSecretServiceOnce) {
    store::set_app_setting(db_path_, "mail_settings",
                           Json::parse(R"({"smtp_host": "old.example", "smtp_password": "Legacy-Smtp-2"})"));
    // The load itself does the move: it returns the old password, stores it as a secret and
    // rewrites the setting without it.
    auto loaded = load_mail_settings_from_db(db_path_, secret_service_);
    EXPECT_EQ(loaded["smtp_password"], "Legacy-Smtp-2");
    EXPECT_EQ(loaded["smtp_host"], "old.example");
    // Comparing the whole object shows that the password is the one key removed and that no
    // defaults were written into the old record.
    EXPECT_EQ(store::get_app_setting(db_path_, "mail_settings"), Json::parse(R"({"smtp_host": "old.example"})"));
    EXPECT_EQ(platform::lookup_secret(secret_service_, net::SMTP_PASSWORD_ACCOUNT), "Legacy-Smtp-2");
}

TEST_F(MailSettingsStore, TheTestMessageInLocalModeSavesFirstAndWritesTheOutboxFile) {
    MailSettingsForm form;
    form.delivery_mode = "local";
    form.local_outbox_dir = (dir_ / "outbox").string();
    form.smtp_password = "Outbox-Pw-6";
    form.test_recipient = " tester+1@example.com ";
    auto result = send_test_email(db_path_, form, admin_, texts_, secret_service_);
    // ASSERT is used here and below because the later lines dereference the outbox file.
    ASSERT_TRUE(result.sent) << result.status;
    ASSERT_TRUE(result.outbox_file && result.save);
    EXPECT_EQ(result.status, "Test email was saved to the local outbox. " + *result.outbox_file);
    // Finding the setting in the store shows that sending saved the form first, with the
    // placeholder sender already filled in.
    EXPECT_EQ(store::get_app_setting(db_path_, "mail_settings")["mail_from"], LOCAL_MAIL_PLACEHOLDER_SENDER);
    // An unreadable file becomes an empty text, which fails the checks below instead of
    // dereferencing an empty optional.
    std::string message = read_file(*result.outbox_file).value_or("");
    EXPECT_THAT(message, HasSubstr("This is a test email from Brantel ERP App."));
    EXPECT_THAT(message, HasSubstr("To: tester+1@example.com"));
    EXPECT_THAT(files_containing("Outbox-Pw-6"), IsEmpty());
}

// None of these tests expects to read a password back from the secret service, so their checks
// hold whether or not one is available.
class MailFormChecks : public test::AdminSettingsTest {
protected:
    TextCatalog texts_ = english();
};

TEST_F(MailFormChecks, RefusedActionsAndBadRecipientsChangeNothing) {
    PermissionChecks user(normalize_permission_settings(), "user", "user@example.com");
    PermissionChecks admin(normalize_permission_settings(), "admin", "admin@example.com");
    MailSettingsForm form;
    form.delivery_mode = "local";
    form.local_outbox_dir = (dir_ / "outbox").string();
    form.test_recipient = "qa@example.com";

    // The form asks for local delivery while the record that comes back says smtp, so the refused
    // form has not leaked into the result.
    auto denied = save_mail_settings(db_path_, form, user, texts_, secret_service_);
    EXPECT_FALSE(denied.saved);
    EXPECT_THAT(denied.status, HasSubstr("You do not have permission to use "));
    EXPECT_EQ(denied.record["delivery_mode"], "smtp");  // the stored (default) record
    EXPECT_TRUE(store::get_app_setting(db_path_, "mail_settings").is_null());

    // The recipient is valid at this point, so the refusal can only come from the permission.
    auto refused = send_test_email(db_path_, form, user, texts_, secret_service_);
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(refused.status, deny_permission_action(texts_, SEND_TEST_EMAIL_ACTION).message);

    // The recipient is checked before the save, hence the empty save result. Having an "@" is not
    // enough: "a@b" is refused too.
    for (const char* recipient : {"", "   ", "not-an-address", "a@b"}) {
        form.test_recipient = recipient;
        auto bad = send_test_email(db_path_, form, admin, texts_, secret_service_);
        EXPECT_FALSE(bad.sent || bad.save) << recipient;
        EXPECT_EQ(bad.status, "Please enter a valid email address.") << recipient;
    }
    // The loop used local delivery as an admin, so a message that got through would have created
    // this directory.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "outbox"));
    EXPECT_TRUE(store::get_app_setting(db_path_, "mail_settings").is_null());

    // a sending failure is shown as it is
    form.delivery_mode = "smtp";
    // An empty host makes sending fail without a mail server. The sender is filled in below so
    // that it is not the missing value.
    form.smtp_host = "";
    form.test_recipient = "qa@example.com";
    form.mail_from = "erp@example.com";
    auto failed = send_test_email(db_path_, form, admin, texts_, secret_service_);
    EXPECT_FALSE(failed.sent);
    EXPECT_EQ(failed.status, "SMTP host is empty.");
}

// With or without a secret service: no password reaches the store file or the
// outbox, and an older record loses its clear password.
TEST_F(MailFormChecks, NoPasswordLandsInAFile) {
    PermissionChecks admin(normalize_permission_settings(), "admin", "admin@example.com");
    store::set_app_setting(db_path_, "mail_settings", Json::parse(R"({"smtp_password": "Clear-Smtp-Old3"})"));
    // Called for its side effect: the clear password leaves the setting, which had no other key
    // and so becomes an empty object.
    load_mail_settings_from_db(db_path_, secret_service_);
    EXPECT_EQ(store::get_app_setting(db_path_, "mail_settings"), Json::object());
    MailSettingsForm form;
    form.delivery_mode = "local";
    form.local_outbox_dir = (dir_ / "outbox").string();
    form.smtp_password = "Clear-Smtp-New4";
    form.test_recipient = "qa@example.com";
    save_mail_settings(db_path_, form, admin, texts_, secret_service_);
    EXPECT_TRUE(send_test_email(db_path_, form, admin, texts_, secret_service_).sent);
    EXPECT_FALSE(store::get_app_setting(db_path_, "mail_settings").contains("smtp_password"));
    EXPECT_THAT(files_containing("Clear-Smtp-New4"), IsEmpty());
    // Removes the accounts left by the load and the saves so that they do not outlast the test.
    // The checks above are EXPECTs, which do not end the test, so a failed one still leads here.
    for (const auto& account : platform::secret_accounts(secret_service_)) platform::delete_secret(secret_service_, account);
}

}  // namespace
