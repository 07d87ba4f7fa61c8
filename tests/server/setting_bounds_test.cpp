// App settings within bounds: a value is one record at most (the record cap and
// its text), an account makes a bounded number of per-item keys, a read sends
// the stored text as it is stored, and the mail settings are read by
// administrators alone.
#include "server_fixture.h"

#include "core/paths.h"
#include "net/operations_settings.h"
#include "net/server_api.h"
#include "server/routes.h"
#include "store/app_settings.h"
#include "store/connection.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// The right the SettingBounds tests pass to user_with for each of their accounts, so the refusals
// they expect concern size or count and not a missing BOM right.
constexpr const char* BOM_EDIT_ACTION = "action.bom.edit";

// The tests send raw request text through post_text and then look into the database with
// stored_text and made, past the server's own read route, so an answer and what was really stored
// are checked separately. Each test makes its own accounts, and the keys it saves begin with a
// family name that ends in a colon, such as "bom_item_consumption:".
class SettingBounds : public ServerTest {
protected:
    // The base SetUp may skip or fail, which only returns from that function and not from this
    // one. Without the check the restart would run on a fixture that was never fully set up.
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The body limit the program runs with, not the fixture's small one.
        restart_server_with([](server::ServerOptions& options) { options.max_body_bytes = 64u * 1024u * 1024u; });
    }
    // Takes the body as finished text, so the server gets exactly the bytes a test built. The 60
    // second timeouts leave room for bodies of many megabytes. The result is empty when the
    // transfer failed, so callers that send large bodies test it before using it.
    httplib::Result post_text(const std::string& token, const std::string& body) {
        auto cli = client();
        cli.set_read_timeout(60, 0);
        cli.set_write_timeout(60, 0);
        return cli.Post("/api/app-setting", auth(token), body, "application/json");
    }
    httplib::Result read(const std::string& token, const std::string& key) {
        return client().Get("/api/app-setting?key=" + key, auth(token));
    }
    std::string stored_text(const std::string& key) {
        return store::with_transaction(db_path_, store::Access::Read, [&](store::Connection& conn) {
            auto row = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {key}).fetchone();
            return row ? json_text(row->text("value_json")) : std::string("<none>");
        });
    }
    // The count of keys an account made is itself an app setting, one for each pair of family and
    // account. The family is passed with its closing colon.
    Json made(const std::string& family, const std::string& email) {
        return store::get_app_setting(db_path_, server::per_item_setting_count_key(family, email));
    }
};

// Joins the parts without escaping: the key must hold no quotes or backslashes, and value_text
// must already be JSON.
std::string app_setting_body(const std::string& key, const std::string& value_text) {
    return "{\"key\":\"" + key + "\",\"value\":" + value_text + "}";
}

// The two quotes count as well, so the text is bytes + 2 long: asking for MAX_RECORD_BYTES gives a
// value 2 bytes over the cap, and MAX_RECORD_BYTES - 16 gives one 14 bytes under it.
std::string json_text_of_size(std::size_t bytes) { return "\"" + std::string(bytes, 'x') + "\""; }

}  // namespace

// The 60 MB bodies stay below the 64 MB body limit set in SetUp, so that limit can't be what
// refuses them.
TEST_P(SettingBounds, ValuesBeyondTheRecordCapAreRefusedAndNothingIsStored) {
    const std::string user = user_with("bom@x.com", {BOM_EDIT_ACTION});
    // Compared word for word with the reply's detail, so a change to the server's text has to be
    // made here too.
    const std::string record_text = "A record may hold at most 8 MB. Please remove large pictures or attachments "
                                    "from it and save again.";
    // Two cases share the key "bom_item_consumption:huge". That works only because both are
    // refused and leave no row; a case that stores needs a key of its own.
    struct Case {
        const char* name;
        std::string key;
        std::string value;
        int status;
        bool record_detail;  // the record cap's own text (a body that still arrives whole)
    } cases[] = {
        {"just beyond the cap, per-item key", "bom_item_consumption:huge", json_text_of_size(server::MAX_RECORD_BYTES), 413, true},
        {"just beyond the cap, shared key", "color_code_library", json_text_of_size(server::MAX_RECORD_BYTES), 413, true},
        {"60 MB, refused before it is read", "bom_item_consumption:huge", json_text_of_size(60u * 1024u * 1024u), 413, false},
        {"60 MB under a key of the administrator's", "report_templates", json_text_of_size(60u * 1024u * 1024u), 413, false},
        {"within the cap", "bom_item_consumption:fits", json_text_of_size(server::MAX_RECORD_BYTES - 16), 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post_text(user, app_setting_body(c.key, c.value));
        // A server that refuses a body early must still get its answer to the client, so a broken
        // connection fails here instead of passing as a refusal.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.record_detail) EXPECT_EQ(Json::parse(res->body)["detail"], record_text);
        if (c.status == 200) EXPECT_EQ(stored_text(c.key), c.value);
        else EXPECT_EQ(stored_text(c.key), "<none>");
    }
}

// Works on both sides of the limit: the count is set by hand to one below it, which saves making
// all those keys through the server.
TEST_P(SettingBounds, AnAccountMakesABoundedNumberOfPerItemKeys) {
    const std::string user = user_with("bom@x.com", {BOM_EDIT_ACTION});
    const std::string other = user_with("bom2@x.com", {BOM_EDIT_ACTION});
    auto save = [&](const std::string& token, const std::string& key) {
        return post_text(token, app_setting_body(key, R"([{"version_type":"bulk","consumption":"1.2"}])"))->status;
    };
    // Each family counts the keys the account made; rewriting a key makes none.
    ASSERT_EQ(save(user, "bom_item_consumption:A1"), 200);
    ASSERT_EQ(save(user, "bom_item_consumption:A1"), 200);
    ASSERT_EQ(save(user, "bom_item_color_sub_codes:A1"), 200);
    // Three saves came before: A1 twice in this family and once in the other. The rewrite adds
    // nothing and the families don't mix, so each count is 1.
    EXPECT_EQ(made("bom_item_consumption:", "bom@x.com"), 1);
    EXPECT_EQ(made("bom_item_color_sub_codes:", "bom@x.com"), 1);
    // The server's own counts are never a client's to read or write.
    EXPECT_EQ(read(user, server::per_item_setting_count_key("bom_item_consumption:", "bom@x.com"))->status, 404);

    // An account that made as many as it may: one more is refused, nothing stored.
    store::set_app_setting(db_path_, server::per_item_setting_count_key("bom_item_consumption:", "bom@x.com"),
                           Json(server::MAX_PER_ITEM_SETTING_KEYS - 1));
    // The count goes from the maximum minus 1 to the maximum, so the last permitted key still gets
    // in.
    EXPECT_EQ(save(user, "bom_item_consumption:LAST"), 200);
    auto refused = post_text(user, app_setting_body("bom_item_consumption:ONE_MORE", "[]"));
    EXPECT_EQ(refused->status, 507);
    EXPECT_NE(refused->body.find(std::to_string(server::MAX_PER_ITEM_SETTING_KEYS)), std::string::npos) << refused->body;
    EXPECT_EQ(stored_text("bom_item_consumption:ONE_MORE"), "<none>");
    // The refused save must not have raised the count beyond the maximum.
    EXPECT_EQ(made("bom_item_consumption:", "bom@x.com"), server::MAX_PER_ITEM_SETTING_KEYS);
    // Its own keys it still rewrites, other families and other accounts go on.
    EXPECT_EQ(save(user, "bom_item_consumption:A1"), 200);
    // B2 is a new key, yet it passes because its family has a count of its own, which stood at 1.
    EXPECT_EQ(save(user, "bom_item_color_sub_codes:B2"), 200);
    // The very key refused to the first account: the limit belongs to the account, not to the key.
    EXPECT_EQ(save(other, "bom_item_consumption:ONE_MORE"), 200);
}

// With room for 3 more keys, 8 writers each bring a different new key. If two of them worked from
// the same old count, more than 3 could be stored or the final count would be too low.
TEST_P(SettingBounds, ParallelFirstWritesOfOneAccountCountOneByOne) {
    const std::string user = user_with("bom@x.com", {BOM_EDIT_ACTION});
    store::set_app_setting(db_path_, server::per_item_setting_count_key("bom_item_consumption:", "bom@x.com"),
                           Json(server::MAX_PER_ITEM_SETTING_KEYS - 3));
    std::vector<std::future<int>> writes;
    for (int i = 0; i < 8; ++i)
        writes.push_back(std::async(std::launch::async, [&, i] {
            auto res = post_text(user, app_setting_body("bom_item_consumption:P" + std::to_string(i), "[]"));
            // A failed connection gives -1, which is neither stored nor refused, so the sums of 3
            // and 5 below would not come out.
            return res ? res->status : -1;
        }));
    int stored = 0, refused = 0;
    for (auto& write : writes) {
        // A future gives its value only once, so the status is kept for both comparisons.
        int status = write.get();
        stored += status == 200;
        refused += status == 507;
    }
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(made("bom_item_consumption:", "bom@x.com"), server::MAX_PER_ITEM_SETTING_KEYS);
}

TEST_P(SettingBounds, AReadSendsTheStoredTextAsStoredAndTheClientReadsIt) {
    const std::string user = user_with("bom@x.com", {BOM_EDIT_ACTION});
    // A text no writer of ours formats so: a value parsed and written out
    // again would come back as [1.5,{"b":1,"a":"x"}].
    const std::string stored = R"([1.50, {"b": 1, "a": "x\u00e9"}])";
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        conn.execute("INSERT INTO app_settings (setting_key, value_json) VALUES (?, ?)",
                     {"bom_item_consumption:R1", stored});
    });
    auto res = read(user, "bom_item_consumption:R1");
    ASSERT_EQ(res->status, 200);
    // Compares the body as text: once parsed, 1.50 and 1.5 would be equal and a reformatted value
    // would go unnoticed.
    EXPECT_EQ(res->body, R"({"key":"bom_item_consumption:R1","value":)" + stored + "}");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");

    // Sixteen readers of a 2 MB value get it whole (short texts, within a
    // request body's bound on values).
    std::string big = "[\"0123456789\"";
    while (big.size() + 13 < 2u * 1024u * 1024u) big += ",\"0123456789\"";
    // Each round of the loop adds 13 characters (a comma, two quotes, ten digits) and stops short
    // of 2 MB, so the closing bracket still fits.
    big += "]";
    ASSERT_EQ(post_text(user, app_setting_body("bom_item_consumption:BIG", big))->status, 200);
    std::vector<std::future<std::string>> reads;
    for (int i = 0; i < 16; ++i)
        reads.push_back(std::async(std::launch::async, [&] {
            // Each reader has a client of its own, so the requests can overlap instead of waiting
            // for one connection.
            auto cli = client();
            cli.set_read_timeout(60, 0);
            auto r = cli.Get("/api/app-setting?key=bom_item_consumption:BIG", auth(user));
            return r && r->status == 200 ? r->body : std::string();
        }));
    const std::string expected = R"({"key":"bom_item_consumption:BIG","value":)" + big + "}";
    // Compared inside EXPECT_TRUE, so a failure doesn't print two texts of 2 MB. A failed read
    // gave an empty string and fails here.
    for (auto& r : reads) EXPECT_TRUE(r.get() == expected);

    // The client's read takes the reply as before.
    net::set_session_token(user);
    init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "root"));
    Record settings{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:" + std::to_string(port_)},
                    {"request_timeout_seconds", 30}};
    auto value = net::fetch_app_setting(settings, "bom_item_consumption:R1", Json());
    // Cleared before the assertion, which would leave the test on failure and keep the token set
    // for later tests.
    net::clear_session_token();
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::parse(stored));
}

MORAVEL_STORE_TEST_SUITE(SettingBounds);

// ---------------------------------------------------------------- mail settings

namespace {
// Adds nothing to ServerTest, so these tests have a suite name of their own and run without the
// larger body limit of SettingBounds.
class MailSettingsReaders : public ServerTest {};
}  // namespace

// Asks for the settings by both routes that give them out, the general one by key and the one of
// their own, so neither can be looser than the other.
TEST_P(MailSettingsReaders, OnlyAdministratorsReadTheMailSettings) {
    const std::string admin = seed_session("boss@x.com", "admin");
    Json mail = {{"delivery_mode", "smtp"}, {"smtp_host", "mail.factory.test"}, {"smtp_username", "erp-mailer"},
                 {"reset_link_base_url", "https://erp.factory.test/reset"}};
    ASSERT_EQ(post("/api/app-setting", {{"key", "mail_settings"}, {"value", mail}}, admin)->status, 200);
    struct Case {
        const char* name;
        std::string token;
        int status;
    } cases[] = {
        {"plain user", seed_session("u@x.com", "user"), 403},
        {"user who may open the settings page", user_with("page@x.com", {"module.setting"}), 403},
        {"moderator", seed_session("mod@x.com", "moderate"), 403},
        {"administrator", admin, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* path : {"/api/app-setting?key=mail_settings", "/api/mail-settings"}) {
            SCOPED_TRACE(path);
            auto res = client().Get(path, auth(c.token));
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            if (c.status != 200) {
                // The status alone is not enough: a refusal must not carry the host, the user name
                // or the reset link in its text either.
                EXPECT_EQ(res->body.find("mail.factory.test"), std::string::npos);
                EXPECT_EQ(res->body.find("erp-mailer"), std::string::npos);
                EXPECT_EQ(res->body.find("erp.factory.test/reset"), std::string::npos);
            } else {
                // Also shows that the host is found when it is sent, which gives the searches for
                // the refused accounts their meaning.
                EXPECT_NE(res->body.find("mail.factory.test"), std::string::npos);
            }
        }
        // The list of stored keys names the key, never its value.
        auto keys = client().Get("/api/app-setting-keys", auth(c.token));
        ASSERT_EQ(keys->status, 200);
        EXPECT_EQ(keys->body.find("mail.factory.test"), std::string::npos);
    }
}

MORAVEL_STORE_TEST_SUITE(MailSettingsReaders);
