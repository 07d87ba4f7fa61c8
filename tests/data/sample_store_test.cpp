// The sample store over a real moravel-server (SQLite and PostgreSQL) and over
// small peers that fail: the records as the server stores them, and a failed
// read that is a failed load (only a server without the route serves its
// older list setting).
#include "data/samples/sample_store.h"
#include "data_fixture.h"
#include "store/app_settings.h"
#include "store/samples.h"

#include <gtest/gtest.h>

#include <deque>

using namespace moravel;

namespace {

// Holds a store's jobs and posts in two queues, so nothing the store asks for runs before the test
// calls settle(). That lets a test put several reads in flight at once. The callbacks made by
// runtime() capture this object, so it has to outlive each store built on it and stay where it is.
struct SampleHeldRuntime {
    std::deque<data::RecordStore::Job> jobs, posts;
    data::StoreRuntime runtime(std::shared_ptr<data::DataContext> data) {
        return {[this](data::RecordStore::Job job) { jobs.push_back(std::move(job)); },
                [this](data::RecordStore::Job job) { posts.push_back(std::move(job)); }, std::move(data)};
    }
    // Runs until both queues are empty. All waiting jobs go first, then a single post, then the
    // jobs again, because a post may queue further work.
    void settle() {
        while (!jobs.empty() || !posts.empty()) {
            while (!jobs.empty()) {
                // Taken off the queue before the call, so a job that throws or queues more work is
                // not left at the front to run twice.
                auto job = std::move(jobs.front());
                jobs.pop_front();
                job();
            }
            if (!posts.empty()) {
                auto post = std::move(posts.front());
                posts.pop_front();
                post();
            }
        }
    }
};

// The ids come in snapshot order, so a test that does not care about order sorts them itself.
std::vector<std::string> sample_store_ids(const data::RecordStore& store) {
    std::vector<std::string> ids;
    for (const auto& row : store.snapshot()->rows) ids.push_back(record_text(*row, "record_id"));
    return ids;
}

}  // namespace

class SampleStoreTest : public test::DataServerTest {
protected:
    // Pairs the fixture's own store file with another server address. A read that wrongly fell
    // back to the file would then show records the peer never served.
    std::shared_ptr<data::DataContext> context_at(const std::string& url) {
        return std::make_shared<data::DataContext>(db_path_, test::server_settings_for(url));
    }
};

TEST_P(SampleStoreTest, LoadsTheServersRecordsAsStored) {
    store::save_sample_record(db_path_, Record{{"record_id", "S1"}, {"style", "ab-1"}, {"sample_quality", "Reject"}});
    store::save_sample_record(db_path_, Record{{"record_id", "S2"}, {"style", "CD2"}});
    // A map an older client wrote does not undo what the server stores.
    store::set_app_setting(db_path_, "sample_record_overrides", Json{{"S1", {{"sample_quality", "Approved"}}}});
    // Online, and in local mode through the local server over the same store.
    for (const char* mode : {"online", "local"}) {
        SCOPED_TRACE(mode);
        SampleHeldRuntime held;
        // A new store for each mode, so that load_count() starts from nothing both times.
        data::samples::SampleStore samples(
            held.runtime(std::make_shared<data::DataContext>(db_path_, test::server_settings_for(base_url(), mode))));
        int answers = 0;
        // Both reads are queued before anything has run. The second joins the load the first one
        // asked for: one load, two answers.
        samples.read([&](const data::Snapshot&) { ++answers; });
        samples.read([&](const data::Snapshot&) { ++answers; });
        held.settle();
        EXPECT_EQ(samples.load_count(), 1u);
        EXPECT_EQ(answers, 2);
        ASSERT_TRUE(samples.loaded()) << samples.load_error();
        auto ids = sample_store_ids(samples);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"S1", "S2"}));
        // With the old override map applied this would read "Approved".
        EXPECT_EQ(samples.snapshot()->find("S1")->value("sample_quality", ""), "Reject");
        // Saved as "ab-1" and asked for as "AB-1": letter case does not decide the match, and S2
        // of style CD2 stays out.
        auto of_style = data::samples::SampleStore::rows_of_style(samples.snapshot(), "AB-1");
        ASSERT_EQ(of_style.size(), 1u);
        EXPECT_EQ(record_text(*of_style[0], "record_id"), "S1");
    }
}

TEST_P(SampleStoreTest, AFailedReadIsAFailedLoadUnlessTheServerLacksTheRoute) {
    test::TinyPeer peer;
    // A 500 means the route exists but failed, so the older setting must not be asked in its
    // place.
    peer.on("GET", "/api/samples/records", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    peer.on("GET", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"value", Json::array({Record{{"record_id", "OLD"}}})}}.dump(), "application/json");
    });
    store::save_sample_record(db_path_, Record{{"record_id", "LOCAL"}});
    SampleHeldRuntime held;
    data::samples::SampleStore samples(held.runtime(context_at(peer.base_url())));
    // HELD is in memory, LOCAL in the store file and OLD in the setting, so the id that comes back
    // tells which source was used.
    samples.replace({Record{{"record_id", "HELD"}}});
    samples.load();
    held.settle();
    // Neither the setting nor this computer's store stands in for the list.
    EXPECT_EQ(sample_store_ids(samples), std::vector<std::string>{"HELD"});
    EXPECT_FALSE(samples.load_error().empty());

    // The same route now answers 404, which marks a server that lacks it. Only then is the OLD row
    // from the setting taken, and the earlier error is cleared.
    peer.on("GET", "/api/samples/records", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    samples.load();
    held.settle();
    EXPECT_TRUE(samples.load_error().empty()) << samples.load_error();
    EXPECT_EQ(sample_store_ids(samples), std::vector<std::string>{"OLD"});

    // A store that has never held rows, pointed at a port where nobody listens: it stays unloaded
    // and keeps the connection error.
    data::samples::SampleStore offline(
        held.runtime(context_at("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()))));
    offline.load();
    held.settle();
    EXPECT_FALSE(offline.loaded());
    EXPECT_NE(offline.load_error().find("Connection failed"), std::string::npos) << offline.load_error();
}

MORAVEL_STORE_TEST_SUITE(SampleStoreTest);
