// App settings read through the data source from the real server: keys the
// server holds no value for are known from its list of stored keys, not asked
// for one by one.
#include "data/setting_source.h"

#include "data_fixture.h"
#include "net/server_api.h"
#include "net/operations_settings.h"
#include "store/app_settings.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace moravel;
using namespace moravel::data;

namespace {

// A peer in front of the real server that passes every settings call on and
// counts them.
class SettingsRelay {
public:
    explicit SettingsRelay(int server_port) : port_(server_port) {
        for (const char* path : {"/api/app-setting", "/api/app-setting-keys"}) {
            peer_.on("GET", path, [this](const httplib::Request& req, httplib::Response& res) { pass(req, res); });
            peer_.on("POST", path, [this](const httplib::Request& req, httplib::Response& res) { pass(req, res); });
        }
    }
    std::string base_url() const { return peer_.base_url(); }
    std::size_t count(const char* method, const char* path) const { return peer_.bodies(method, path).size(); }

private:
    void pass(const httplib::Request& req, httplib::Response& res) {
        httplib::Client client("127.0.0.1", port_);
        httplib::Headers headers;
        for (const auto& [name, value] : req.headers)
            if (name == "Authorization" || name == "X-Session-Token") headers.emplace(name, value);
        std::string target = req.path;
        if (!req.params.empty()) target = httplib::append_query_params(req.path, req.params);
        auto answer = req.method == "GET" ? client.Get(target, headers)
                                          : client.Post(target, headers, req.body, "application/json");
        if (!answer) {
            res.status = 502;
            return;
        }
        res.status = answer->status;
        res.set_content(answer->body, "application/json");
    }

    int port_;
    test::TinyPeer peer_;
};

}  // namespace

class SettingSource : public test::DataServerTest {};

TEST_P(SettingSource, UnsetKeysAreKnownFromTheStoredKeysWithoutARequestEach) {
    SettingsRelay relay(port_);
    use_server(relay.base_url());
    ASSERT_EQ(write_app_setting_to_source(ctx(), "stored_key", Json{{"a", 1}}), (Json{{"a", 1}}));
    const std::vector<std::string> unset = {"entity_latest_users", "entity_history", "tech_pack_record_overrides",
                                            "collection_registry", "shared_lists"};
    // Two loads in a row, as two presses of F5.
    for (int load = 0; load < 2; ++load) {
        for (const auto& key : unset) EXPECT_EQ(read_app_setting_from_source(ctx(), key, Json::object()), Json::object());
        EXPECT_EQ(read_app_setting_from_source(ctx(), "stored_key", Json()), (Json{{"a", 1}}));
        EXPECT_EQ(read_app_setting_with_fallback(ctx(), "shared_list_group_meta", Json::array()).value, Json::array());
        std::this_thread::sleep_for(std::chrono::milliseconds(net::STORED_SETTING_KEYS_FRESH_MS + 100));
    }
    EXPECT_EQ(relay.count("GET", "/api/app-setting"), 2u);  // the stored key, once per load
    EXPECT_EQ(relay.count("GET", "/api/app-setting-keys"), 2u);
}

TEST_P(SettingSource, AKeyStoredElsewhereIsReadOnceTheListIsReadAgain) {
    SettingsRelay relay(port_);
    use_server(relay.base_url());
    EXPECT_EQ(read_app_setting_from_source(ctx(), "entity_latest_users", Json::object()), Json::object());
    // Another client stores it on the server.
    net::save_app_setting(test::server_settings_for(base_url()), "entity_latest_users", Json{{"k", "v"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(net::STORED_SETTING_KEYS_FRESH_MS + 100));
    EXPECT_EQ(read_app_setting_from_source(ctx(), "entity_latest_users", Json::object()), (Json{{"k", "v"}}));

    // A read before a write, under the key's lock, always asks the server.
    const std::size_t asked = relay.count("GET", "/api/app-setting");
    {
        auto lock = lock_app_setting_key("hr_employees");
        EXPECT_EQ(read_app_setting_from_source(ctx(), "hr_employees", Json::array()), Json::array());
    }
    EXPECT_EQ(relay.count("GET", "/api/app-setting"), asked + 1);
    // A key this client writes is read from the server at once.
    write_app_setting_to_source(ctx(), "collection_registry", Json::array({"x"}));
    EXPECT_EQ(read_app_setting_from_source(ctx(), "collection_registry", Json::array()), Json::array({"x"}));
}

TEST_P(SettingSource, AServerWithoutTheListIsAskedForEachKey) {
    test::TinyPeer older;  // answers 404 to everything: every key unset
    use_server(older.base_url());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_app_setting_from_source(ctx(), "shared_lists", Json::array()), Json::array());
    EXPECT_EQ(older.bodies("GET", "/api/app-setting").size(), 3u);
    EXPECT_EQ(older.bodies("GET", "/api/app-setting-keys").size(), 1u);
}

TEST_P(SettingSource, TheListOfStoredKeysLeavesOutTheServersOwnAndNeedsASession) {
    store::set_app_setting(db_path_, "server.mail_host_set_by_admin", Json("mail.example.com"));
    net::save_app_setting(test::server_settings_for(base_url()), "visible", Json(1));
    auto keys = net::fetch_app_setting_keys(test::server_settings_for(base_url()));
    ASSERT_TRUE(keys);
    EXPECT_NE(std::find(keys->begin(), keys->end(), "visible"), keys->end());
    for (const auto& key : *keys) EXPECT_NE(key.rfind("server.", 0), 0u) << key;
    net::clear_session_token();
    EXPECT_THROW(net::fetch_app_setting_keys(test::server_settings_for(base_url())), AppError);
    net::set_session_token(token_);
}

MORAVEL_STORE_TEST_SUITE(SettingSource);
