/*
 * Checks how server settings are built, loaded, saved and used to reach the server. The storage
 * tests share one path: they write JSON text there, load it back and compare the record with the
 * defaults, so they pin which stored values survive and which are replaced. Two table-driven tests
 * cover the pure helpers that build the health URL and compare versions. The last tests run the
 * connection check against a local peer and examine both the returned record and the request that
 * the peer received.
 */
#include "api_peer.h"
#include "net_test_env.h"

#include "core/fileutil.h"
#include "net/server_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::net;
using moravel::test::ApiPeer;
using moravel::test::PeerReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class ServerSettingsTest : public moravel::test::NetTest {
protected:
    // The base class is constructed before this initializer runs, so dir is ready to use here.
    std::filesystem::path file = dir / "settings" / "server_settings.json";
};

TEST_F(ServerSettingsTest, DefaultsPerPlatform) {
    Record local = make_default_server_settings(false);
    std::vector<std::string> keys;
    for (const auto& item : local.items()) keys.push_back(item.key());
    // ElementsAre also checks the order, which is not alphabetical, so the record has to keep
    // insertion order. A new default key must be added here at its exact position.
    EXPECT_THAT(keys, ::testing::ElementsAre("data_mode", "api_base_url", "shared_files_base_url", "healthcheck_path",
                                             "update_manifest_url", "device_name", "device_id", "auto_check_updates",
                                             "request_timeout_seconds"));
    EXPECT_EQ(local["data_mode"], "local");
    EXPECT_EQ(local["api_base_url"], "http://127.0.0.1:8000");
    EXPECT_EQ(local["shared_files_base_url"], "http://127.0.0.1:8000/shared");
    EXPECT_EQ(local["update_manifest_url"], "http://127.0.0.1:8000/manifests/desktop.json");
    EXPECT_EQ(local["request_timeout_seconds"], 8);
    Record mac = make_default_server_settings(true);
    EXPECT_EQ(mac["data_mode"], "online");
    EXPECT_THAT(mac["api_base_url"].get<std::string>(), StartsWith("https://"));
    // Derived from the record's own base URL, so the test need not repeat the host.
    EXPECT_EQ(mac["shared_files_base_url"], mac["api_base_url"].get<std::string>() + "/shared");
    EXPECT_EQ(default_server_settings()["data_mode"], "local");
}

TEST_F(ServerSettingsTest, MissingOrBrokenFileGivesDefaultsWithADeviceId) {
    // Covers empty text, malformed JSON and two valid JSON values that are not objects. All must
    // end in the same defaults instead of an exception.
    for (const char* content : {"", "not json", "[1,2]", "null"}) {
        if (*content || std::string(content).empty()) write_text_file(file, content);
        Record s = load_server_settings(file);
        EXPECT_EQ(s["data_mode"], "local") << content;
        EXPECT_EQ(s["device_name"], "desktop-client");
        // Checks only length and alphabet: 36 characters, each a lowercase hex digit or a hyphen.
        EXPECT_THAT(s["device_id"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f-]{36}"));
    }
    // Without a saved id every load makes a new one; saving keeps it.
    std::filesystem::remove(file);
    EXPECT_NE(load_server_settings(file)["device_id"], load_server_settings(file)["device_id"]);
    // An empty record is enough to make a generated id permanent, because saving writes the full
    // settings and not just the values passed in.
    Record saved = save_server_settings(file, Record::object());
    EXPECT_EQ(load_server_settings(file)["device_id"], saved["device_id"]);
}

TEST_F(ServerSettingsTest, LoadingKeepsGoodValuesAndRefusesBadOnes) {
    // Mixes usable values with an unknown mode, a blank URL, a null and an unknown key, to show
    // that each key is judged on its own: one bad value does not discard the rest.
    write_text_file(file, R"({"data_mode":"remote","api_base_url":"http://10.1.2.3:9000","extra":1,
        "shared_files_base_url":"  ","update_manifest_url":null,"device_id":" id-1 ","device_name":"Kho",
        "request_timeout_seconds":"12","auto_check_updates":false,"healthcheck_path":"status"})");
    Record s = load_server_settings(file);
    EXPECT_EQ(s["data_mode"], "local");
    EXPECT_EQ(s["api_base_url"], "http://10.1.2.3:9000");
    EXPECT_EQ(s["shared_files_base_url"], "http://127.0.0.1:8000/shared");
    EXPECT_EQ(s["update_manifest_url"], "http://127.0.0.1:8000/manifests/desktop.json");
    EXPECT_EQ(s["device_id"], " id-1 ");  // stored as given
    // The number given as text is neither converted nor refused, so code that reads the timeout
    // has to accept a string too.
    EXPECT_EQ(s["request_timeout_seconds"], "12");
    EXPECT_EQ(s["auto_check_updates"], false);
    EXPECT_FALSE(s.contains("extra"));
    // Nine is the number of default keys: unknown keys are dropped and missing ones filled in.
    EXPECT_EQ(s.size(), 9u);
    write_text_file(file, R"({"data_mode":" online "})");
    // Surrounding spaces do not make a mode invalid, yet they are kept, so a plain comparison with
    // "online" would fail on a loaded record.
    EXPECT_EQ(load_server_settings(file)["data_mode"], " online ");
}

TEST_F(ServerSettingsTest, SaveMergesKnownKeysAndRoundTrips) {
    write_text_file(file, R"({"api_base_url":"http://srv:1","extra":"x"})");
    // The result combines three sources: the URL from the file, the mode and name from this
    // argument, and defaults for the rest. Keys outside the defaults are dropped from both file
    // and argument.
    Record written = save_server_settings(file, {{"data_mode", "online"}, {"device_name", "Máy 1"}, {"junk", 2}});
    EXPECT_EQ(written["api_base_url"], "http://srv:1");
    EXPECT_EQ(written["data_mode"], "online");
    std::string text = read_file(file).value();
    EXPECT_THAT(text, HasSubstr("\n  \"data_mode\": \"online\""));
    EXPECT_THAT(text, HasSubstr("Máy 1"));
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("junk"), std::string::npos);
    // Equality includes device_id, which neither the file nor the argument supplied, so the id
    // generated during the save must have reached the disk.
    EXPECT_EQ(load_server_settings(file), written);
    // The file was written 0644 by an older version: saving leaves it the owner's alone.
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A value that loading refuses is written all the same, then replaced.
    Record blank = save_server_settings(file, {{"api_base_url", ""}});
    EXPECT_EQ(blank["api_base_url"], "");
    EXPECT_EQ(load_server_settings(file)["api_base_url"], "http://127.0.0.1:8000");
}

TEST_F(ServerSettingsTest, HealthUrl) {
    struct Case {
        Json base, path;
        std::string url;
    } cases[] = {
        {"http://127.0.0.1:8000", nullptr, "http://127.0.0.1:8000/health"},
        {"http://127.0.0.1:8000/", "health", "http://127.0.0.1:8000/health"},
        {"http://127.0.0.1:8000//", "//health", "http://127.0.0.1:8000/health"},
        {"https://h/erp", "/health", "https://h/erp/health"},
        {"https://h/erp", "", "https://h/erp/health"},
        {"https://h/erp", "https://other/ping", "https://other/ping"},
        {"  ", "/health", ""},
    };
    for (const auto& c : cases) {
        Record s = {{"api_base_url", c.base}};
        // A null path in the table stands for a record without the key.
        if (!c.path.is_null()) s["healthcheck_path"] = c.path;
        EXPECT_EQ(build_healthcheck_url(s), c.url) << c.base << " " << c.path;
    }
}

TEST_F(ServerSettingsTest, VersionComparison) {
    // Fields compare as numbers: 87 beats 9 although "0.3.87" sorts before "0.3.9" as text.
    // Missing fields count as zero, so "1.0" equals "1.0.0". The 23-digit fields exceed 64 bits
    // and must still leave the decision to the last field.
    struct Case {
        const char *left, *right;
        int result;
    } cases[] = {{"0.3.87", "0.3.9", 1}, {"1.0", "1.0.0", 0}, {"1.2", "1.10-beta", -1}, {"", "0", 0},
                 {" 2.0 ", "1.99.99", 1}, {"v1.2", "1.2", 0}, {"1.0.0", "1.0.1", -1},
                 {"99999999999999999999999.1", "99999999999999999999999.0", 1}};
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.left, c.right), c.result) << c.left << " " << c.right;
}

TEST_F(ServerSettingsTest, HealthCheckResults) {
    ApiPeer peer;
    Record s = peer.settings();
    // Set so that the missing Authorization header below means something: the check must not send
    // the token even when a session has one.
    net::set_session_token("secret-token");
    peer.reply_json("GET", "/health", {{"status", "ok"}, {"db", "sqlite"}});
    Record ok = test_server_connection(s);
    EXPECT_EQ(ok["ok"], true);
    EXPECT_EQ(ok["url"], peer.base_url() + "/health");
    EXPECT_EQ(ok["message"], "Connected successfully. Health payload keys: db, status");
    EXPECT_EQ(ok["payload"]["status"], "ok");
    auto req = peer.last();
    EXPECT_EQ(req.header("User-Agent"), "BrantelERPApp/desktop");
    EXPECT_FALSE(req.has_header("Authorization"));
    EXPECT_FALSE(req.has_header("Accept"));

    peer.reply_json("GET", "/health", Json::object());
    EXPECT_EQ(test_server_connection(s)["message"], "Connected successfully. Health payload keys: (empty)");
    // Status 200 alone is not success; the body must also be a JSON object.
    peer.reply("GET", "/health", PeerReply{200, "[]"});
    EXPECT_EQ(test_server_connection(s)["message"], "Connection failed: Response JSON must be an object.");
    // The body is a valid object here, so the failure can come only from the status.
    peer.reply("GET", "/health", PeerReply{404, "{}"});
    Record missing = test_server_connection(s);
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["message"], "HTTP error 404: Not Found");
    EXPECT_EQ(missing["url"], peer.base_url() + "/health");

    Record refused = {{"api_base_url", "http://127.0.0.1:" + std::to_string(moravel::test::closed_loopback_port())}};
    EXPECT_EQ(test_server_connection(refused)["message"], "Connection failed: Connection refused");
    std::size_t before = peer.count();
    Record empty = test_server_connection({{"api_base_url", ""}});
    // Comparing the whole record also proves that no payload key is present when nothing was
    // requested.
    EXPECT_EQ(empty, (Record{{"ok", false}, {"url", ""}, {"message", "API Base URL is empty."}}));
    EXPECT_EQ(peer.count(), before);
}

TEST_F(ServerSettingsTest, FetchTimeoutFollowsTheRecord) {
    ApiPeer peer;
    // The answer is held back for 2500 ms. With -5 raised to one second the check gives up well
    // before the 2400 ms limit below; with the default of 8 seconds it would wait and succeed.
    peer.reply("GET", "/health", PeerReply{200, "{}", "application/json", 2500});
    Record s = peer.settings();
    s["request_timeout_seconds"] = -5;  // at least one second
    auto start = std::chrono::steady_clock::now();
    Record r = test_server_connection(s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    EXPECT_EQ(r["ok"], false);
    EXPECT_THAT(r["message"].get<std::string>(), HasSubstr("timed out"));
}

}  // namespace
