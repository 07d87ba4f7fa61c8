/*
 * Checks how the online setup form becomes a server settings record and where a save puts it. A
 * save builds the record from the form and the running record, then writes it to the settings file
 * and to the app settings. The running record in the DataContext follows only if the new record is
 * usable and its mode may change now. The tests therefore look at "saved" and "applied"
 * separately, and compare the file, the store, the returned form and the running record.
 */
#include "data/admin/online_setup.h"

#include "core/permissions.h"
#include "domain/admin/admin_fixture.h"
#include "store/app_settings.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data::admin;

namespace {

TextCatalog english() { return TextCatalog({{"en", builtin_texts("en")}}); }

TEST(OnlineSetupRecord, TheFormBuildsTheRecordByTheFieldRules) {
    Record running = net::default_server_settings();
    // A recognisable id, so that the fallback for a blank device id can be told from a default.
    running["device_id"] = "running-id";
    struct Case {
        const char* timeout;
        int expected;
    };
    // Only a whole number counts: "3.5" falls back to 8 just as "abc" does. Numbers below 1 are
    // raised to 1, so "-5" gives 1 and not the default.
    for (const auto& c : {Case{"", 8}, Case{"abc", 8}, Case{"0", 1}, Case{" 12 ", 12}, Case{"-5", 1}, Case{"3.5", 8}}) {
        ServerSettingsForm form;
        form.request_timeout = c.timeout;
        EXPECT_EQ(build_server_settings_payload(form, running)["request_timeout_seconds"], c.expected) << c.timeout;
    }

    ServerSettingsForm form;
    // The mode is trimmed but its case matters: " online " is online, while "Online" further down
    // is local.
    form.data_mode = " online ";
    form.api_base_url = " https://erp.example/api ";
    form.healthcheck_path = "  ";
    form.device_name = "  ";
    // A blank id takes the running one, so saving a form without an id does not turn this device
    // into another.
    form.device_id = " ";
    form.auto_check_updates = false;
    Record online = build_server_settings_payload(form, running);
    EXPECT_EQ(online["data_mode"], "online");
    EXPECT_EQ(online["api_base_url"], "https://erp.example/api");
    EXPECT_EQ(online["healthcheck_path"], "/health");
    EXPECT_EQ(online["device_id"], "running-id");
    // The host name can be empty, so the expected value follows the same fallback instead of
    // assuming a name.
    const std::string host = local_host_name();
    EXPECT_EQ(online["device_name"], host.empty() ? "desktop-client" : host);
    EXPECT_EQ(online["auto_check_updates"], false);

    // no mode field, or any mode but "online", is local, with the platform's URLs
    for (std::optional<std::string> mode : {std::optional<std::string>(), std::optional<std::string>("Online"),
                                            std::optional<std::string>("local")}) {
        form.data_mode = mode;
        Record local = build_server_settings_payload(form, running);
        EXPECT_EQ(local["data_mode"], "local");
        for (const char* key : {"api_base_url", "shared_files_base_url", "update_manifest_url"})
            EXPECT_EQ(local[key], net::default_server_settings()[key]) << key;
    }
}

TEST(OnlineSetupRecord, OnlineNeedsAFullHttpUrl) {
    // The scheme is matched without regard to case, and a port, a path or a trailing slash is
    // accepted.
    for (const char* url : {"http://127.0.0.1:8000", "https://erp.example/api/", "HTTPS://Erp.Example"})
        EXPECT_TRUE(is_usable_base_url(url)) << url;
    for (const char* url : {"", "   ", "http", "http://", "erp.example", "ftp://erp.example", "https://erp example.com",
                            "htp:/x", "https:///path"})
        EXPECT_FALSE(is_usable_base_url(url)) << url;
    // The result is the text key of the problem, and an empty key means usable. Local mode passes
    // even with an empty URL, because the URL is checked for online mode only.
    EXPECT_EQ(unusable_server_settings_key({{"data_mode", "local"}, {"api_base_url", ""}}), "");
    EXPECT_EQ(unusable_server_settings_key({{"data_mode", "online"}, {"api_base_url", " "}}), "online_setup_url_empty");
    EXPECT_EQ(unusable_server_settings_key({{"data_mode", "online"}, {"api_base_url", "http:/"}}),
              "online_setup_url_invalid");
}

// Starts each test with a running online record and no settings file, so a file found later was
// written by the save under test.
class OnlineSetupSaving : public test::AdminSettingsTest {
protected:
    void SetUp() override {
        // An override replaces the base SetUp, so it is called here, before the store path is
        // used.
        test::AdminSettingsTest::SetUp();
        Record start = net::default_server_settings();
        start["data_mode"] = "online";
        start["api_base_url"] = "http://first.example:8000";
        start["device_id"] = "device-1";
        ctx_ = std::make_unique<data::DataContext>(db_path_, start);
    }
    // Leaves out the last argument, whose default lets a change of mode reach the running record
    // at once. The mode click test passes false there instead.
    OnlineSetupSave save(const ServerSettingsForm& form) {
        return persist_server_settings(*ctx_, paths_.server_settings_path, db_path_, form, admin_, texts_);
    }
    // Parses the file anew on each call, so a check sees what the latest save wrote.
    Record file() const { return Record::parse(test::read_file_text(paths_.server_settings_path)); }

    std::unique_ptr<data::DataContext> ctx_;
    PermissionChecks admin_{normalize_permission_settings(), "admin", "admin@example.com"};
    TextCatalog texts_ = english();
};

TEST_F(OnlineSetupSaving, TheFileFollowsEveryChangeButTheRunningRecordOnlyAUsableOne) {
    ServerSettingsForm form = load_server_settings_into_form(ctx_->server_settings());
    EXPECT_EQ(form.api_base_url, "http://first.example:8000");

    form.api_base_url = "http://second.example:9000";
    form.request_timeout = "";
    auto result = save(form);
    EXPECT_TRUE(result.saved && result.applied);
    EXPECT_EQ(ctx_->server_settings()["api_base_url"], "http://second.example:9000");
    EXPECT_EQ(result.form.request_timeout, "8");  // a cleared time-out shows 8 again at once
    EXPECT_EQ(file()["request_timeout_seconds"], 8);
    // Both copies must be equal as a whole, not just in the changed fields.
    EXPECT_EQ(store::get_app_setting(db_path_, "server_settings"), file());
    EXPECT_EQ(file()["device_id"], "device-1");

    // the user empties the URL to retype it: the file follows, the running record stays
    for (const char* typed : {"", "h", "http:/", "http://"}) {
        form.api_base_url = typed;
        result = save(form);
        EXPECT_TRUE(result.saved) << typed;
        // An unfinished URL is saved but not applied, so the running client keeps a server it can
        // reach by URL while the user is typing.
        EXPECT_FALSE(result.applied) << typed;
        EXPECT_EQ(file()["api_base_url"], typed);
        EXPECT_EQ(result.form.api_base_url, typed);
        // The result's record is the running one, whereas its form holds the typed text. Mixing
        // them up would overwrite the field while the user is typing.
        EXPECT_EQ(result.record["api_base_url"], "http://second.example:9000") << typed;
        EXPECT_EQ(ctx_->server_settings()["api_base_url"], "http://second.example:9000") << typed;
        EXPECT_TRUE(ctx_->should_use_server_data_source());
        // The first character tells the two messages apart: only the empty text starts with the
        // terminator.
        EXPECT_EQ(result.status, texts_.t(*typed ? "online_setup_url_invalid" : "online_setup_url_empty")) << typed;
    }
    // One usable URL is enough to bring the running record back in step, with nothing left over
    // from the unusable ones.
    form.api_base_url = "http://third.example";
    result = save(form);
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(result.status, "Online setup settings saved.");
    EXPECT_EQ(ctx_->server_settings()["api_base_url"], "http://third.example");
}

TEST_F(OnlineSetupSaving, LocalModeReplacesTheUrlsInTheFileTheStoreTheFormAndTheRunningRecord) {
    ServerSettingsForm form = load_server_settings_into_form(ctx_->server_settings());
    form.data_mode = "local";
    // This URL would block an online save. In local mode the default replaces it before the
    // usability check, so the record is applied.
    form.api_base_url = "";
    form.shared_files_base_url = "http://far.example/shared";
    auto result = save(form);
    ASSERT_TRUE(result.applied);
    const Record& defaults = net::default_server_settings();
    for (const char* key : {"api_base_url", "shared_files_base_url", "update_manifest_url"}) {
        EXPECT_EQ(file()[key], defaults[key]) << key;
        EXPECT_EQ(store::get_app_setting(db_path_, "server_settings")[key], defaults[key]) << key;
        EXPECT_EQ(ctx_->server_settings()[key], defaults[key]) << key;
    }
    // The form must show the replaced URLs too; otherwise the next save would start from texts
    // that are no longer stored.
    EXPECT_EQ(result.form.api_base_url, defaults["api_base_url"]);
    EXPECT_EQ(result.form.shared_files_base_url, defaults["shared_files_base_url"]);
    EXPECT_EQ(*result.form.data_mode, "local");
    EXPECT_TRUE(ctx_->is_local_data_mode());
}

TEST_F(OnlineSetupSaving, AModeClickIsStoredForTheNextSignInAndTheRunningRecordStays) {
    ServerSettingsForm form = load_server_settings_into_form(ctx_->server_settings());
    form.data_mode = "local";
    // The false holds a change of mode back: the file gets "local", but the session goes on with
    // its online record and server.
    auto result = persist_server_settings(*ctx_, paths_.server_settings_path, db_path_, form, admin_, texts_, false);
    EXPECT_TRUE(result.saved);
    EXPECT_FALSE(result.applied);
    // Pending means that the saved mode differs from the running one.
    EXPECT_TRUE(data_mode_pending(*ctx_, result));
    EXPECT_EQ(result.status, texts_.t("online_setup_mode_next_sign_in"));
    EXPECT_EQ(file()["data_mode"], "local");
    EXPECT_EQ(ctx_->server_settings()["data_mode"], "online");
    EXPECT_EQ(ctx_->server_settings()["api_base_url"], "http://first.example:8000");
    EXPECT_TRUE(ctx_->should_use_server_data_source());

    // Back to the running mode: changes apply at once again.
    form = result.form;
    form.data_mode = "online";
    form.api_base_url = "http://second.example:9000";
    // The argument is still false, but the form's mode equals the running one again, so nothing is
    // held back and the new URL takes effect.
    result = persist_server_settings(*ctx_, paths_.server_settings_path, db_path_, form, admin_, texts_, false);
    EXPECT_TRUE(result.applied);
    EXPECT_FALSE(data_mode_pending(*ctx_, result));
    EXPECT_EQ(ctx_->server_settings()["api_base_url"], "http://second.example:9000");
}

TEST_F(OnlineSetupSaving, WithoutThePermissionNothingIsWritten) {
    PermissionChecks user(normalize_permission_settings(), "user", "user@example.com");
    ServerSettingsForm form = load_server_settings_into_form(ctx_->server_settings());
    form.api_base_url = "http://elsewhere.example";
    auto denied = persist_server_settings(*ctx_, paths_.server_settings_path, db_path_, form, user, texts_);
    EXPECT_FALSE(denied.saved);
    EXPECT_EQ(denied.status, "You do not have permission to use " +
                                 texts_.t("permission_action_setting_save") + ".");
    EXPECT_EQ(denied.record["api_base_url"], "http://first.example:8000");
    // Set-up writes no file, so its absence shows that the refusal came before any writing.
    EXPECT_FALSE(std::filesystem::exists(paths_.server_settings_path));

    // The change handler refuses in the same way but with an empty status, so an edit without the
    // permission shows no message.
    auto quiet = on_server_settings_changed(*ctx_, paths_.server_settings_path, db_path_, form, user, texts_);
    EXPECT_FALSE(quiet.saved);
    EXPECT_EQ(quiet.status, "");
    EXPECT_FALSE(std::filesystem::exists(paths_.server_settings_path));
    // The same form succeeds for an admin, so only the permission stood in the way above.
    EXPECT_TRUE(on_server_settings_changed(*ctx_, paths_.server_settings_path, db_path_, form, admin_, texts_).applied);
}

}  // namespace
