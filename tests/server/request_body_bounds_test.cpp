// Request bodies are read within bounds of keys per object, values and depth,
// checked while they are read: a body past them is answered at once, before
// sign-in too, and the largest batch the client sends is read and stored.
#include "server_fixture.h"

#include "store/app_settings.h"
#include "store/bom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;

namespace request_body_bounds_test {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// {"k0":0,"k1":1,…}
std::string many_keys(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

std::string many_values(int count) {
    std::string text = R"({"email":"a@x.com","password":"x","values":[)";
    for (int i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]}";
}

std::string deep(int depth) {
    return R"({"email":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
}

// Probes /health until stopped; the slowest answer in ms, or -1 when one failed.
class HealthProbe {
public:
    explicit HealthProbe(int port)
        : thread_([this, port] {
              while (!stop_) {
                  httplib::Client cli("127.0.0.1", port);
                  cli.set_read_timeout(5, 0);
                  auto start = Clock::now();
                  auto res = cli.Get("/health");
                  long long took = ms_since(start);
                  if (!res || res->status != 200) failed_ = true;
                  std::lock_guard lock(mutex_);
                  times_.push_back(took);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~HealthProbe() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The probes' times in order (after finish()); none when one failed.
    std::vector<long long> sorted_times() const {
        if (failed_) return {};
        std::vector<long long> times = times_;
        std::sort(times.begin(), times.end());
        return times;
    }

private:
    std::atomic<bool> stop_{false}, failed_{false};
    std::mutex mutex_;
    std::vector<long long> times_;
    std::thread thread_;
};

}  // namespace request_body_bounds_test

using namespace request_body_bounds_test;

class RequestBodyBounds : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The deployed bound on a body's length (nginx's and the server's
        // default), so that these bodies reach the reading of their JSON.
        restart_server_with([](server::ServerOptions& options) { options.max_body_bytes = 64u * 1024u * 1024u; });
    }
};

TEST_P(RequestBodyBounds, BodiesBeyondTheBoundsAreAnsweredAtOnceWhileHealthAnswers) {
    std::string token = seed_session("a@x.com", "admin");
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        bool signed_in;
        int status;
        const char* detail;
    } cases[] = {
        {"100k keys before sign-in", "/api/auth/login", many_keys(100000), false, 413,
         "Request body holds more than 1024 keys in one object."},
        {"300k keys in a setting", "/api/app-setting", R"({"key":"wide","value":)" + many_keys(300000) + "}", true,
         413, "Request body holds more than 1024 keys in one object."},
        {"1M small values", "/api/auth/login", many_values(1000000), false, 413,
         "Request body holds more than 500000 values."},
        {"depth 10k", "/api/auth/login", deep(10000), false, 400, "Request body is nested too deeply."},
    };
    HealthProbe health(port_);
    for (const auto& c : cases) {
        // The best of three, so that one stall of a shared machine does not
        // decide; unbounded, the first of these took 12 s.
        long long fastest = -1;
        for (int round = 0; round < 3; ++round) {
            auto cli = client();
            auto start = Clock::now();
            auto res = c.signed_in ? cli.Post(c.path, auth(token), c.body, "application/json")
                                   : cli.Post(c.path, c.body, "application/json");
            long long took = ms_since(start);
            ASSERT_TRUE(res) << c.name;
            EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body.substr(0, 200);
            EXPECT_EQ(Json::parse(res->body, nullptr, false).value("detail", ""), c.detail) << c.name;
            if (fastest < 0 || took < fastest) fastest = took;
        }
        // About 60 ms on a quiet machine; a loaded one running the suite's
        // other shards beside it took up to 400 ms. Unbounded: seconds.
        EXPECT_LT(fastest, 1000) << c.name;
    }
    health.finish();
    // A body parsed without bounds held every handler for seconds; a shared
    // machine may still stall one probe now and then, so the typical probe
    // answers under 50 ms and none waits for a parse.
    auto times = health.sorted_times();
    ASSERT_GE(times.size(), 3u) << "a health check failed";
    EXPECT_LT(times[times.size() / 2], 50);
    EXPECT_LT(times.back(), 250);
    EXPECT_EQ(store::get_app_setting(db_path_, "wide", "absent"), "absent");
}

// A batch upsert of 5,000 BOM items of all their fields, as the bulk imports
// send it: read within the bounds and stored whole.
TEST_P(RequestBodyBounds, AFiveThousandItemBomBatchIsReadAndStoredWhole) {
    std::string token = seed_session("boss@x.com", "admin");
    constexpr int ITEMS = 5000;
    Json items = Json::array();
    for (int i = 0; i < ITEMS; ++i) {
        Json item = Json::object();
        for (const char* key : store::BOM_ITEM_KEYS) item[key] = "";
        item["item_type"] = "Trims";
        item["status"] = "draft";
        item["bom_version"] = "TP";
        item["style_code"] = "ST" + std::to_string(1000 + i % 50);
        item["item_code"] = "TP-" + std::to_string(i);
        item["item_name"] = "Button " + std::to_string(i);
        item["description"] = "Four-hole button, size " + std::to_string(14 + i % 5) + "L";
        items.push_back(std::move(item));
    }
    const std::string body = Json{{"origin", "tech_pack"}, {"items", std::move(items)}}.dump();
    auto cli = client();
    cli.set_read_timeout(120, 0);
    auto start = Clock::now();
    auto res = cli.Post("/api/bom/items/upsert", auth(token), body, "application/json");
    long long took = ms_since(start);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body.substr(0, 300);
    Json reply = Json::parse(res->body);
    ASSERT_EQ(reply["items"].size(), static_cast<std::size_t>(ITEMS));
    for (const auto& row : reply["items"]) ASSERT_EQ(row["result"], "stored") << row.dump();
    EXPECT_EQ(store::list_bom_items(db_path_).size(), static_cast<std::size_t>(ITEMS));
    std::cout << "[ BODY     ] " << body.size() << " bytes, 5,000 items stored in " << took << " ms\n";
    EXPECT_LT(took, 60000);
}

// A repeated key keeps its first place and takes its last value, as before.
TEST_P(RequestBodyBounds, ARepeatedKeyTakesItsLastValueInItsFirstPlace) {
    std::string token = seed_session("a@x.com", "admin");
    std::string inner = "{";
    for (int i = 0; i < 40; ++i) inner += "\"f" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    inner += R"("f3":"again","f0":"last"})";
    auto res = client().Post("/api/app-setting", auth(token),
                             R"({"key":"first","value":)" + inner + R"(,"key":"twice"})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(store::get_app_setting(db_path_, "first", "absent"), "absent");
    Json stored = store::get_app_setting(db_path_, "twice", Json());
    ASSERT_TRUE(stored.is_object()) << stored.dump();
    EXPECT_EQ(stored.size(), 40u);
    EXPECT_EQ(stored.begin().key(), "f0");
    EXPECT_EQ(stored["f0"], "last");
    EXPECT_EQ(std::next(stored.begin(), 3).key(), "f3");
    EXPECT_EQ(stored["f3"], "again");
}

MORAVEL_STORE_TEST_SUITE(RequestBodyBounds);
