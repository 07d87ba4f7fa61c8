/*
 * Checks how the download tool's form is saved and loaded, with the settings in a JSON file and
 * the password in the secret service. Most tests write the file or save a form, load it again and
 * then search the whole test folder for the password. Tests that must read a password back use the
 * fixture that skips without a secret service, while the others run anywhere.
 */
#include "domain/admin/download_tech_pack_settings.h"

#include "core/shared_tables.h"
#include "domain/admin/admin_fixture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Returns the keys in the record's own order, so the caller can check the order of the settings as
// well as their names.
std::vector<std::string> keys_of(const Record& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
}

class DownloadToolSettings : public test::AdminSecretsTest {
protected:
    std::filesystem::path file() const { return paths_.download_tech_pack_settings_path; }
};

TEST_F(DownloadToolSettings, TheFormRoundTripsThroughTheFileAndThePasswordThroughTheSecretService) {
    // `headless`, `tech_pack` and `comment` are left untouched, so the reload below also shows
    // that their defaults survive: false, true and false.
    DownloadTechPackForm form;
    form.user = "  nguyễn@plm.example ";
    form.password = "Plm-Secret-7";
    form.show_password = true;
    form.download_folder = "  /srv/tải về ";
    form.pattern_zip = true;
    form.artwork = true;
    form.styles_text = "\n AB123\nCD456 \n";
    auto saved = persist_download_tech_pack_settings(file(), form, secret_service_);
    EXPECT_TRUE(saved.password_remembered);

    const std::string text = test::read_file_text(file());
    // Searching with both quotes matters: "show_password" is a legitimate key and does not contain
    // the quoted form.
    EXPECT_EQ(text.find("\"password\""), std::string::npos);
    EXPECT_THAT(files_containing("Plm-Secret-7"), IsEmpty());
    // The line break with two spaces shows indented JSON, and the name must appear as plain UTF-8,
    // trimmed and not escaped.
    EXPECT_NE(text.find("\n  \"user\": \"nguyễn@plm.example\""), std::string::npos) << text;
    Record loaded = load_download_tech_pack_settings(file(), secret_service_);
    EXPECT_THAT(keys_of(loaded), ElementsAre("user", "show_password", "download_folder", "headless", "tech_pack",
                                             "pattern_zip", "comment", "artwork", "styles_text"));
    EXPECT_EQ(loaded, saved.settings);

    auto again = load_download_tech_pack_settings_into_form(file(), secret_service_);
    EXPECT_EQ(again.user, "nguyễn@plm.example");
    EXPECT_EQ(again.password, "Plm-Secret-7");
    EXPECT_TRUE(again.show_password);
    EXPECT_EQ(again.download_folder, "/srv/tải về");
    EXPECT_FALSE(again.headless);
    EXPECT_TRUE(again.tech_pack);
    EXPECT_TRUE(again.pattern_zip);
    EXPECT_FALSE(again.comment);
    EXPECT_TRUE(again.artwork);
    EXPECT_EQ(again.styles_text, "AB123\nCD456");

    // an emptied password is forgotten
    form.password = "";
    persist_download_tech_pack_settings(file(), form, secret_service_);
    EXPECT_EQ(load_download_tech_pack_settings_into_form(file(), secret_service_).password, "");
}

TEST_F(DownloadToolSettings, AnOlderFilesPasswordMovesIntoTheSecretServiceOnce) {
    test::write_file(file(), R"({"user": "old", "password": "Legacy-Plm-1", "headless": true})");
    // Loading has a side effect here: it moves the password to the secret service and rewrites the
    // file without it. The other keys stay as they were and no defaults are added.
    Record loaded = load_download_tech_pack_settings(file(), secret_service_);
    EXPECT_EQ(loaded, Record::parse(R"({"user": "old", "headless": true})"));
    EXPECT_EQ(platform::lookup_secret(secret_service_, PLM_PASSWORD_ACCOUNT), "Legacy-Plm-1");
    EXPECT_THAT(files_containing("Legacy-Plm-1"), IsEmpty());
    EXPECT_EQ(Record::parse(test::read_file_text(file())), loaded);

    auto form = download_tech_pack_form(loaded, secret_service_);
    EXPECT_EQ(form.password, "Legacy-Plm-1");
    EXPECT_TRUE(form.headless);
}

TEST(DownloadToolSettingsFile, MissingKeysAndUnreadableFilesGiveTheDefaults) {
    test::TempDir dir;
    const auto file = dir / "download_tech_pack_settings.json";
    const std::string service = "test-none";
    EXPECT_EQ(load_download_tech_pack_settings(file, service), Record::object());
    // Broken JSON, valid JSON that is not an object, and an empty file all load as an empty
    // record.
    for (const char* content : {"not json", "[1, 2]", ""}) {
        test::write_file(file, content);
        EXPECT_EQ(load_download_tech_pack_settings(file, service), Record::object()) << content;
    }
    for (const char* content : {"{}", R"({"download_folder": "   ", "tech_pack": null})"}) {
        auto form = download_tech_pack_form(Record::parse(content), service);
        EXPECT_EQ(form.user, "");
        EXPECT_EQ(form.download_folder, DEFAULT_DOWNLOAD_TECH_PACK_FOLDER) << content;
        EXPECT_FALSE(form.show_password);
        EXPECT_FALSE(form.headless);
        // A missing key and a null differ: without the key `tech_pack` is on by default, while
        // null reads as off. A download folder of blanks counts as missing.
        EXPECT_EQ(form.tech_pack, std::string(content) == "{}") << content;
        EXPECT_FALSE(form.pattern_zip || form.comment || form.artwork);
    }
}

// With or without a secret service: the password never reaches a file.
class DownloadToolPasswordAnywhere : public test::AdminSettingsTest {};

TEST_F(DownloadToolPasswordAnywhere, NoPasswordLandsInAFile) {
    const auto file = paths_.download_tech_pack_settings_path;
    test::write_file(file, R"({"user": "old", "password": "Clear-Old-Pw4"})");
    // Called for its effect on the file, so the result is not used.
    load_download_tech_pack_settings(file, secret_service_);
    DownloadTechPackForm form;
    form.password = "Clear-New-Pw5";
    persist_download_tech_pack_settings(file, form, secret_service_);
    EXPECT_THAT(files_containing("Clear-Old-Pw4"), IsEmpty());
    EXPECT_THAT(files_containing("Clear-New-Pw5"), IsEmpty());
    // This fixture does not clear the secret service in a TearDown, so the test removes its own
    // entries.
    for (const auto& account : platform::secret_accounts(secret_service_)) platform::delete_secret(secret_service_, account);
}

}  // namespace
