/*
 * Checks how sample records are saved, loaded and deleted over HTTP, against the fixture's servers
 * and small in-memory peers that lack routes, drop fields or fail. A single save goes to the
 * single-record route; if an online server lacks it, the whole list is read and posted back, while
 * local mode throws. Twelve tracked fields are also kept in an override map stored as an app
 * setting, which fills in what a server's reply to a save left out but does not change what a load
 * shows. Peer handlers run on server threads, so the peers guard their data with a mutex.
 */
#include "data/sample_source.h"
#include "data/samples/sample_store.h"

#include "core/task_runner.h"

#include "data/entity_history.h"
#include "data_fixture.h"
#include "store/app_settings.h"
#include "store/samples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace moravel;
using namespace moravel::data;

namespace {

// Fields in extra are laid over the defaults, so a case can add a field or replace one. The
// request number is made from the id, which lets a test search for REQ-d later.
Record sample(const std::string& id, Record extra = {}) {
    Record row{{"record_id", id}, {"request_number", "REQ-" + id}, {"style", "ab-1"}};
    for (const auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

// A server that keeps its whole sample list in memory and has no single-record
// endpoint; reads may be slowed to make two clients' saves overlap.
struct SampleListPeer {
    test::TinyPeer peer;
    std::mutex mutex;
    Json rows;

    // The handlers capture this, so the peer must stay where it was built; the mutex member
    // already rules out copying it.
    explicit SampleListPeer(Json initial, std::chrono::milliseconds read_delay = {}) : rows(std::move(initial)) {
        peer.on("GET", "/api/samples/records", [this, read_delay](const httplib::Request&, httplib::Response& res) {
            // The sleep comes before the lock. Two clients can then wait in their reads at the
            // same time, and a slow read does not hold up a post.
            std::this_thread::sleep_for(read_delay);
            std::lock_guard lock(mutex);
            res.set_content(Json{{"items", rows}}.dump(), "application/json");
        });
        peer.on("POST", "/api/samples/records", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // A post replaces the whole list, so a client that posts from an outdated read wipes
            // out what was saved in between.
            rows = Json::parse(req.body)["items"];
            res.set_content(Json{{"items", rows}}.dump(), "application/json");
        });
    }
};

// A sample store that drops two tracked fields, as an older server does.
struct ForgetfulPeer {
    test::TinyPeer peer;
    std::mutex mutex;
    Json rows = Json::array();
    // Null stands for a setting that was never stored; the read then answers an empty object with
    // no value key.
    Json overrides = nullptr;

    ForgetfulPeer() {
        peer.on("POST", "/api/samples/record", [this](const httplib::Request& req, httplib::Response& res) {
            Json item = Json::parse(req.body)["item"];
            // The fields are removed before the item is stored and before it is answered, so
            // neither the reply nor a later read can give them back.
            item.erase("sample_quality");
            item.erase("sewer_assignments");
            std::lock_guard lock(mutex);
            rows.push_back(item);
            res.set_content(Json{{"item", item}}.dump(), "application/json");
        });
        peer.on("GET", "/api/samples/records", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.set_content(Json{{"items", rows}}.dump(), "application/json");
        });
        peer.on("GET", "/api/app-setting", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.set_content((overrides.is_null() ? Json::object() : Json{{"value", overrides}}).dump(), "application/json");
        });
        peer.on("POST", "/api/app-setting", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            std::lock_guard lock(mutex);
            // The key in the request is not looked at: whatever setting is posted becomes this one
            // value, and reads return it for any key.
            overrides = body["value"];
            res.set_content(Json{{"value", overrides}}.dump(), "application/json");
        });
    }
};

}  // namespace

class SampleSource : public test::DataServerTest {};

TEST_P(SampleSource, SavesAndLoadsThroughTheServerWithAuditRows) {
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"display_name", "Ed"}});
    RecordList rows;
    SampleSourceHooks hooks;
    hooks.history = &history;
    // The hook's list stays empty throughout the test, so r1 is not among the known rows, and the
    // history records a create.
    hooks.sample_rows = [&] { return rows; };
    Record saved = save_sample_record_to_source(ctx(), sample("r1", Record{{"sample_quality", "ok"}}), hooks);
    EXPECT_EQ(saved["record_id"], "r1");
    EXPECT_EQ(saved["sample_quality"], "ok");
    auto overrides = load_sample_record_overrides_from_source(ctx());
    EXPECT_EQ(overrides["r1"]["sample_quality"], "ok");
    // Only sample_quality was given, yet the entry has twelve fields: an override holds the full
    // set, with the missing ones as empty text.
    EXPECT_EQ(overrides["r1"].size(), 12u);
    EXPECT_NE(history.history_rows().dump().find("\"create\""), std::string::npos);

    ASSERT_EQ(samples::SampleStore::read_records(ctx()).size(), 1u);
    // The id is trimmed before the delete, so this removes r1 and counts 1. An id of spaces alone
    // counts 0 and does not throw.
    EXPECT_EQ(delete_sample_record_from_source(ctx(), " r1 "), 1);
    EXPECT_EQ(delete_sample_record_from_source(ctx(), "  "), 0);
}

TEST_P(SampleSource, TrackedFieldsOfASaveComeBackFromTheOverridesAndLoadsShowTheStoredRecords) {
    ForgetfulPeer forgetful;
    use_server(forgetful.peer.base_url());
    // The reply has lost both fields, so the values checked below can only have been put back on
    // the client's side.
    Record saved = save_sample_record_to_source(
        ctx(), sample("r1", Record{{"sample_quality", "Good"}, {"sewer_assignments", "Lan"}}));
    EXPECT_EQ(saved["sample_quality"], "Good");
    EXPECT_EQ(saved["sewer_assignments"], "Lan");
    // A value stored since (by another user) is what a load shows: the map is
    // no longer laid over the server's records.
    {
        std::lock_guard lock(forgetful.mutex);
        forgetful.rows[0]["sample_quality"] = "Reject";
    }
    auto loaded = samples::SampleStore::read_records(ctx());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]["sample_quality"], "Reject");

    // This is a copy, so it can show that the deferred save left the map alone. The saved record
    // must still carry Bad, because filling in the result does not depend on storing the map.
    Json before = forgetful.overrides;
    SampleSaveOptions deferred;
    deferred.persist_overrides = false;
    Record later = save_sample_record_to_source(ctx(), sample("r2", Record{{"sample_quality", "Bad"}}), {}, deferred);
    EXPECT_EQ(later["sample_quality"], "Bad");
    EXPECT_EQ(forgetful.overrides, before);
}

TEST_P(SampleSource, ServerWithoutSingleEndpointGetsTheWholeListOnline) {
    SampleListPeer server(Json::array({sample("a"), sample("b")}));
    test::TinyPeer& peer = server.peer;
    Json& rows = server.rows;
    use_server(peer.base_url());
    SampleSaveOptions options;
    // This peer has no setting route, so storing the override map is switched off to leave only
    // the list in play.
    options.persist_overrides = false;
    save_sample_record_to_source(ctx(), sample("c", Record{{"remark", "new"}}), {}, options);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2]["record_id"], "c");
    // Rewriting the list is a way out for saves only; a delete without its route throws.
    EXPECT_THROW(delete_sample_record_from_source(ctx(), "a"), std::exception);

    // Local mode: a local server without the routes stores nothing, and the store file is not written.
    use_server(peer.base_url(), "local");
    peer.on("GET", "/api/samples/records", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    EXPECT_THROW(save_sample_record_to_source(ctx(), sample("d")), std::exception);
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    try {
        delete_sample_record_from_source(ctx(), "d");
        // FAIL returns from the test instead of throwing, so the handler below cannot mistake it
        // for the delete's error.
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Could not restart the local server for Samples delete.");
    }
}

// Two single saves of one client against a server without the single-record
// endpoint each rewrite the whole list: they take turns, so both records stay.
TEST_P(SampleSource, WholeListFallbackSavesOfOneClientTakeTurns) {
    // The delay makes both reads overlap unless the saves take turns. Without turns each could
    // read only a and post two records, and the later post would drop the other's, leaving 2 rows
    // instead of 3.
    SampleListPeer server(Json::array({sample("a")}), std::chrono::milliseconds(300));
    use_server(server.peer.base_url());
    SampleSaveOptions options;
    options.persist_overrides = false;
    // The check catches an exception inside the thread; one that escaped the thread function would
    // end the whole test program.
    std::thread other([&] { EXPECT_NO_THROW(save_sample_record_to_source(ctx(), sample("b"), {}, options)); });
    EXPECT_NO_THROW(save_sample_record_to_source(ctx(), sample("c"), {}, options));
    other.join();
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.rows.size(), 3u);
}

TEST_P(SampleSource, ServerErrorsNeverWriteTheWholeList) {
    test::TinyPeer peer;
    // A 500 means the route is there but failed, unlike the 404 of a missing route. Falling back
    // to the whole list here could overwrite good data.
    for (const char* path : {"/api/samples/records", "/api/samples/record"})
        peer.on("POST", path, [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    peer.on("GET", "/api/samples/records", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    peer.on("GET", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) { res.status = 502; });
    use_server(peer.base_url());
    // The store file gets a record on purpose, so a load that wrongly fell back to it would return
    // something instead of throwing.
    store::save_sample_record(db_path_, sample("local"));

    // The read fails and says so; the store file's record is not taken instead.
    EXPECT_THROW(samples::SampleStore::read_records(ctx()), std::exception);
    EXPECT_THROW(save_sample_records_to_source(ctx(), SampleRecordsRead{{sample("local")}, true}), std::exception);
    EXPECT_THROW(save_sample_records_to_source(ctx(), SampleRecordsRead{{sample("x")}, false}), std::exception);
    EXPECT_THROW(save_sample_record_to_source(ctx(), sample("x")), std::exception);
    // No setting was posted at all, neither the list nor the override map, so the failed saves
    // left nothing half done.
    EXPECT_TRUE(peer.bodies("POST", "/api/app-setting").empty());

    use_refused_server();
    EXPECT_THROW(samples::SampleStore::read_records(ctx()), std::exception);
}

TEST_P(SampleSource, ListSettingOfAServerWithoutEndpointsAndAnUnreadableOverrideMap) {
    test::TinyPeer peer;
    std::mutex mutex;
    // Settings are kept by key here, because the record list and the override map are two separate
    // settings and both are checked.
    std::map<std::string, Json> settings;
    peer.on("GET", "/api/app-setting", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        auto it = settings.find(req.get_param_value("key"));
        res.set_content((it == settings.end() ? Json::object() : Json{{"value", it->second}}).dump(),
                        "application/json");
    });
    peer.on("POST", "/api/app-setting", [&](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body);
        std::lock_guard lock(mutex);
        settings[body["key"].get<std::string>()] = body["value"];
        res.set_content(Json{{"value", body["value"]}}.dump(), "application/json");
    });
    use_server(peer.base_url());

    // No list endpoint: the list goes to its setting and the override map is rebuilt from it.
    EXPECT_TRUE(samples::SampleStore::read_records(ctx()).empty());
    auto stored = save_sample_records_to_source(
        ctx(), SampleRecordsRead{{sample("a", Record{{"sewer_pic", "Lan"}}), sample("b")}, false});
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(settings["sample_tracking_records"].size(), 2u);
    EXPECT_EQ(settings["sample_record_overrides"]["a"]["sewer_pic"], "Lan");
    EXPECT_EQ(samples::SampleStore::read_records(ctx()).size(), 2u);

    // The single save succeeds although the override map cannot be read, and the map stays.
    peer.on("POST", "/api/samples/record", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(Json{{"item", Json::parse(req.body)["item"]}}.dump(), "application/json");
    });
    // From here the map cannot be read. Writing it anyway would start from nothing and leave only
    // c, losing the entry for a, so the save has to leave the map as it is.
    peer.on("GET", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    Json overrides_before = settings["sample_record_overrides"];
    Record saved = save_sample_record_to_source(ctx(), sample("c", Record{{"sewer_pic", "Mai"}}));
    EXPECT_EQ(saved["sewer_pic"], "Mai");
    EXPECT_EQ(settings["sample_record_overrides"], overrides_before);

    // Local mode without the single endpoint: nothing stored, in the store file or elsewhere.
    use_server(peer.base_url(), "local");
    // The test relies on this handler taking over from the echoing one above; otherwise the save
    // would succeed.
    peer.on("POST", "/api/samples/record", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"display_name", "Ed"}});
    SampleSourceHooks hooks;
    hooks.history = &history;
    EXPECT_THROW(save_sample_record_to_source(ctx(), sample("d"), hooks), std::exception);
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    // The request number of d would appear in the history if the failed save had been recorded, so
    // an audit row must wait until the server has stored the record.
    EXPECT_EQ(history.history_rows().dump().find("REQ-d"), std::string::npos);
    EXPECT_EQ(settings["sample_record_overrides"], overrides_before);
}

TEST_P(SampleSource, OneOverrideIsPersistedOnAWorker) {
    TaskRunner runner(2);
    // The call does not wait for the write, so the loop below asks again every 25 ms, up to 200
    // times or about 5 seconds, and stops as soon as r9 appears.
    persist_sample_record_override_async(TaskLane(runner, CACHE_WRITES_LANE), ctx(),
                                         sample("r9", Record{{"sewer_pic", " Hoa "}}));
    Record map = Record::object();
    for (int i = 0; i < 200 && !map.contains("r9"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        map = load_sample_record_overrides_from_source(ctx());
    }
    ASSERT_TRUE(map.contains("r9"));
    EXPECT_EQ(map["r9"]["sewer_pic"], "Hoa");
    EXPECT_EQ(map["r9"].size(), 12u);
}

TEST_P(SampleSource, LocalServerWithoutDeleteEndpointIsRestartedAndTheDeleteSentAgain) {
    store::save_sample_record(db_path_, sample("d1"));
    int deleted = 0;
    // The old server lives only inside the block below, so what the checks need is kept out here
    // and the store file is read after the server is gone.
    std::vector<std::string> statuses;
    {
        test::OldLocalServer old(db_path_, dir_.path() / "local_server.log");
        deleted = delete_sample_record_from_source(old.ctx(), "d1");
        statuses = old.statuses();
    }
    EXPECT_EQ(deleted, 1);
    // The size is asserted first because the next line reads the second status, which would be out
    // of range if no restart had been announced.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[1], "online_setup_local_server_starting (Samples delete API update)");
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
}

TEST_P(SampleSource, LocalModeThroughTheLocalServer) {
    use_local_server();
    auto stored = save_sample_records_to_source(ctx(), SampleRecordsRead{{sample("a"), sample("b")}, false});
    EXPECT_EQ(stored.size(), 2u);
    // Saving a again updates its row instead of adding one, so the count below is still 2.
    EXPECT_EQ(save_sample_record_to_source(ctx(), sample("a", Record{{"remark", "r"}}))["remark"], "r");
    EXPECT_EQ(samples::SampleStore::read_records(ctx()).size(), 2u);
    EXPECT_EQ(delete_sample_record_from_source(ctx(), "b"), 1);
    // Without a server the overrides read nothing, and the records refuse.
    use_no_server();
    // The two reads differ without a server: missing overrides count as an empty map, while the
    // records throw, so a missing server is not taken for an empty list.
    EXPECT_TRUE(load_sample_record_overrides_from_source(ctx()).empty());
    EXPECT_THROW(samples::SampleStore::read_records(ctx()), moravel::AppError);
}

MORAVEL_STORE_TEST_SUITE(SampleSource);

TEST(SampleOverrides, BuildAndApplyKeepTheTwelveFields) {
    // The text entry is skipped because it is not a record. The two entries for a share one key
    // and the later one wins, so the result is Y and not the trimmed X.
    Record built = build_sample_record_overrides_payload(
        Json::array({sample("a", Record{{"sewer_pic", " X "}}), sample("a", Record{{"sewer_pic", "Y"}}), "bad"}));
    EXPECT_EQ(built.size(), 1u);
    EXPECT_EQ(built["a"]["sewer_pic"], "Y");
    EXPECT_EQ(built["a"].size(), 12u);
    // The blank key and the number under b are dropped. Under c the unknown field goes and all
    // twelve tracked fields are filled with empty text.
    EXPECT_EQ(normalize_sample_record_overrides(Record{{" ", Record{}}, {"b", 1}, {"c", Record{{"extra", 1}}}}),
              (Record{{"c", Record{{"bom_item_id", ""}, {"bom_item_name", ""}, {"bom_composition", ""},
                                   {"material_checklist", ""}, {"sample_suggestion", ""}, {"sample_item_styles", ""},
                                   {"quantity_unit", ""}, {"total_quantity", ""}, {"sewer_pic", ""},
                                   {"sewer_assignments", ""}, {"product_status", ""}, {"sample_quality", ""}}}}));
}
