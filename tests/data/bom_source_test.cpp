// BOM items through the data source: the real server, a local server that is
// restarted, a server without the BOM routes, and servers that fail.
#include "data/bom/source.h"

#include "data/entity_history.h"
#include "data_fixture.h"
#include "net/server_api.h"
#include "store/bom.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace moravel;
using namespace moravel::data;
using namespace moravel::data::bom;

namespace {

// Builds a row with the four fields these tests rely on. Entries in extra are applied last, so
// they add fields or replace the defaults; extra must be a JSON object.
Record bom_row(const std::string& code, Json extra = Json::object()) {
    Record row = {{"item_code", code}, {"item_name", "Item " + code}, {"bom_version", "V1"}, {"style_code", "AB1"}};
    for (const auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

void bom_answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// A server without the BOM routes that keeps the whole-list copy in memory.
struct CopyOnlyPeer {
    // Only the app-setting routes are registered. The BOM routes are left out on purpose, which is
    // what sends the client to the whole-list copy.
    test::TinyPeer peer;
    // The server may run the two handlers on different threads, so both take this lock before they
    // touch the copy.
    std::mutex mutex;
    // Starts as an empty array rather than null, so the first read gets a list with no items.
    Json copy = Json::array();
    // The handlers capture this, so the object must stay where it was built and must not be copied
    // or moved.
    CopyOnlyPeer() {
        peer.on("GET", "/api/app-setting", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            bom_answer(res, 200, Json{{"value", copy}});
        });
        peer.on("POST", "/api/app-setting", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // A write replaces the whole value and merges nothing. A client that posts an
            // incomplete list loses the other items.
            copy = Json::parse(req.body)["value"];
            bom_answer(res, 200, Json{{"value", copy}});
        });
    }
};

}  // namespace

class BomSource : public test::DataServerTest {};

TEST(BomSourceErrors, RecoverableFailuresAreToldByTheirKind) {
    // The two answers are separate: 404 alone counts as a missing endpoint, and it is recoverable
    // as well. Status 500 and the gateway errors are recoverable without being missing.
    struct Case {
        std::function<void()> raise;
        bool missing;
        bool recoverable;
    };
    const Case cases[] = {
        {[] { throw net::ApiStatusError(404, "Not Found"); }, true, true},
        {[] { throw net::ApiStatusError(500, "boom"); }, false, true},
        {[] { throw net::ApiStatusError(502, "Bad Gateway"); }, false, true},
        {[] { throw net::ApiStatusError(503, "Service Unavailable"); }, false, true},
        {[] { throw net::ApiStatusError(504, "Gateway Timeout"); }, false, true},
        {[] { throw net::ServerUnreachableError("Connection failed: refused"); }, false, true},
        {[] { throw net::ServerFailure("timed out"); }, false, true},
        {[] { throw net::ApiStatusError(401, "Unauthorized"); }, false, false},
        {[] { throw net::ApiStatusError(400, "Bad Request"); }, false, false},
        {[] { throw net::ApiStatusError(422, "x"); }, false, false},
        // Texts that merely read like a server failure are not one.
        {[] { throw net::ApiStatusError(400, "Gateway Timeout 404 not found"); }, false, false},
        {[] { throw AppError("HTTP 503: Service Unavailable"); }, false, false},
    };
    // Caught by reference to the base class, so both checks have to tell the kind from the
    // object's real type.
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& error) {
            EXPECT_EQ(is_bom_missing_endpoint_error(error), c.missing) << error.what();
            EXPECT_EQ(is_bom_recoverable_source_error(error), c.recoverable) << error.what();
        }
    }
}

TEST_P(BomSource, ASaveReturnsTheStoredItemAndRunsItsStepsWithoutReloading) {
    // The hooks capture these locals by reference, so they are declared before the hooks and
    // outlive them.
    BomItems shown = {bom_row("OLD", {{"item_id", "OLD-ID"}})};
    BomItems consumption_list;
    std::atomic<int> price_calls{0};
    BomSourceHooks hooks;
    hooks.in_memory_items = [&] { return shown; };
    hooks.sync_consumption = [&](const BomItems& items) { consumption_list = items; };
    hooks.sync_costing_prices = [&](const Record&) { return ++price_calls; };
    Record saved = save_bom_item_to_source(ctx(), bom_row("F1", {{"color", "Navy"}}), hooks);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved["color"], "Navy");
    // bom_row sets no bom_id, so a filled one shows that the result is the stored item and not the
    // record passed in.
    EXPECT_FALSE(record_trimmed(saved, "bom_id").empty());
    // The list handed on is the one in memory with the saved item added: one old row and one new
    // make two, with the new one last.
    ASSERT_EQ(consumption_list.size(), 2u);
    EXPECT_EQ(consumption_list[1]["item_id"], saved["item_id"]);
    EXPECT_EQ(price_calls, 1);
    // The consumption deferral skips that step only.
    consumption_list.clear();
    // The second flag defers the consumption step. The list cleared above stays empty while the
    // price step runs again, taking the count from 1 to 2.
    save_bom_item_to_source(ctx(), saved, hooks, BomSaveDeferral{false, true, false});
    EXPECT_TRUE(consumption_list.empty());
    EXPECT_EQ(price_calls, 2);

    // The list call is never made by a save.
    test::TinyPeer peer;
    std::atomic<int> lists{0};
    // The list route counts its calls and answers with an error, so a save that reloaded the list
    // would show in the counter.
    peer.on("GET", "/api/bom/items", [&](const httplib::Request&, httplib::Response& res) {
        ++lists;
        bom_answer(res, 500, Json{{"detail", "boom"}});
    });
    peer.on("POST", "/api/bom/item", [](const httplib::Request& req, httplib::Response& res) {
        Json item = Json::parse(req.body)["item"];
        // The peer adds its own mark to the item. Getting "H" back proves that the save returns
        // the server's answer.
        item["bom_id"] = "H";
        bom_answer(res, 200, Json{{"item", item}});
    });
    use_server(peer.base_url());
    EXPECT_EQ(save_bom_item_to_source(ctx(), bom_row("F2"), hooks)["bom_id"], "H");
    EXPECT_EQ(lists, 0);
}

TEST_P(BomSource, OnlineAFailedLoadOrSaveFailsAndWritesNoCopy) {
    // A row in the client's own store is the bait: a load that fell back to it would return this
    // row instead of throwing.
    store::save_bom_item(db_path_, bom_row("LOCAL"));
    test::TinyPeer peer;
    // Both methods are registered on each path, so the client meets a 503 whichever one it uses.
    for (const char* path : {"/api/bom/items", "/api/bom/item", "/api/bom/item/delete"}) {
        peer.on("GET", path, [](const httplib::Request&, httplib::Response& res) {
            bom_answer(res, 503, Json{{"detail", "Service Unavailable"}});
        });
        peer.on("POST", path, [](const httplib::Request&, httplib::Response& res) {
            bom_answer(res, 503, Json{{"detail", "Service Unavailable"}});
        });
    }
    use_server(peer.base_url());
    EXPECT_THROW(load_bom_items_from_source(ctx()), net::ApiStatusError);
    // Written out instead of EXPECT_THROW because the status of the error is checked too.
    try {
        save_bom_item_to_source(ctx(), bom_row("F1"));
        FAIL() << "a failed save was reported as saved";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 503);
    }
    EXPECT_THROW(delete_bom_item_from_source(ctx(), "x"), net::ApiStatusError);
    // No whole-list copy was posted: a 503 is not taken for a server that lacks the BOM routes.
    EXPECT_TRUE(peer.bodies("POST", "/api/app-setting").empty());

    // Here no server answers at all, which has an error type of its own and no status.
    use_refused_server();
    EXPECT_THROW(save_bom_item_to_source(ctx(), bom_row("F2")), net::ServerUnreachableError);
    EXPECT_THROW(load_bom_items_from_source(ctx()), net::ServerUnreachableError);
    // Nothing reached the client's own store.
    EXPECT_EQ(store::list_bom_items(db_path_).size(), 1u);

    // A refusal that no restart could mend reaches the caller as it is.
    peer.on("GET", "/api/bom/items", [](const httplib::Request&, httplib::Response& res) {
        bom_answer(res, 401, Json{{"detail", "Unauthorized"}});
    });
    use_server(peer.base_url());
    EXPECT_THROW(load_bom_items_from_source(ctx()), net::ApiStatusError);
}

TEST_P(BomSource, AServerWithoutTheBomRoutesKeepsTheWholeListCopy) {
    store::save_bom_item(db_path_, bom_row("LOCAL"));
    CopyOnlyPeer copy;
    use_server(copy.peer.base_url());
    // An empty copy online is an empty list, never the client's own store.
    EXPECT_TRUE(load_bom_items_from_source(ctx()).empty());
    Record first = save_bom_item_to_source(ctx(), bom_row("F1", {{"item_id", "I1"}}));
    EXPECT_EQ(first["item_id"], "I1");
    save_bom_item_to_source(ctx(), bom_row("F2", {{"item_id", "I2"}}));
    // Saving a known item_id again replaces that item in its place, so the list below still has
    // two items, with the red one first.
    save_bom_item_to_source(ctx(), bom_row("F1", {{"item_id", "I1"}, {"color", "Red"}}));
    BomItems items = load_bom_items_from_source(ctx());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["item_id"], "I1");
    EXPECT_EQ(items[0]["color"], "Red");
    EXPECT_TRUE(delete_bom_item_from_source(ctx(), "I1"));
    // The item is already gone: deleting it again is no error and answers false.
    EXPECT_FALSE(delete_bom_item_from_source(ctx(), "I1"));
    EXPECT_EQ(load_bom_items_from_source(ctx()).size(), 1u);
    // A blank id matches nothing and is answered with false, not with an exception.
    EXPECT_FALSE(delete_bom_item_from_source(ctx(), "  "));

    // A failed read of the copy writes nothing.
    copy.peer.on("GET", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) {
        // A refused read must not pass for an empty list. Saving F3 on top of that would post a
        // list of one item and wipe out I2.
        bom_answer(res, 401, Json{{"detail", "Unauthorized"}});
    });
    // The saves and the delete above have already posted, so the count is compared with its value
    // before the failing save, not with zero.
    std::size_t writes = copy.peer.bodies("POST", "/api/app-setting").size();
    EXPECT_THROW(save_bom_item_to_source(ctx(), bom_row("F3")), net::ApiStatusError);
    EXPECT_EQ(copy.peer.bodies("POST", "/api/app-setting").size(), writes);
}

TEST_P(BomSource, DeletesThroughTheServerAndTheLocalServer) {
    Record saved = save_bom_item_to_source(ctx(), bom_row("F1"));
    std::string id = saved["item_id"];
    EXPECT_TRUE(delete_bom_item_from_source(ctx(), id));
    // True only when something was removed, so the second delete of the same id gives false, as
    // does an empty id.
    EXPECT_FALSE(delete_bom_item_from_source(ctx(), id));
    EXPECT_FALSE(delete_bom_item_from_source(ctx(), ""));
    // From here the same calls go to a local server and must give the same results.
    use_local_server();
    Record local = save_bom_item_to_source(ctx(), bom_row("F2"));
    EXPECT_TRUE(delete_bom_item_from_source(ctx(), local["item_id"].get<std::string>()));
    // A record the store refuses is refused by the server, and no audit row is written.
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"name", "Editor"}});
    BomSourceHooks hooks;
    hooks.history = &history;
    // This record has only an item_code and lacks the name, version and style that bom_row fills
    // in.
    EXPECT_THROW(save_bom_item_to_source(ctx(), Record{{"item_code", "X"}}, hooks), net::ApiStatusError);
    // The history is attached through the hooks, so an empty map shows that the refused save never
    // got as far as its audit step.
    EXPECT_TRUE(history.entity_latest_user_map().empty());
}

TEST_P(BomSource, ALocalServerWithoutTheRoutesIsRestartedAndTheSaveSentAgain) {
    Record saved;
    std::vector<std::string> statuses;
    {
        // The block ends the old server before the store is read below. The item and the status
        // texts are copied out because they are needed after it is gone.
        test::OldLocalServer old(db_path_, dir_.path() / "local_server.log");
        saved = save_bom_item_to_source(old.ctx(), bom_row("F1"));
        statuses = old.statuses();
    }
    EXPECT_EQ(saved["item_code"], "F1");
    EXPECT_FALSE(record_trimmed(saved, "bom_id").empty());
    bool restarted = false;
    // The status text is how the test sees the restart, so rewording that message means changing
    // this search as well.
    for (const auto& status : statuses)
        if (status.find("refreshing local BOM API endpoints") != std::string::npos) restarted = true;
    EXPECT_TRUE(restarted);
    // The save was sent twice but must leave one row: the first attempt met a server without the
    // route and stored nothing.
    EXPECT_EQ(store::list_bom_items(db_path_).size(), 1u);
}

// A TEST_P runs only once its suite is instantiated, so without this line the BomSource tests
// would not be run.
MORAVEL_STORE_TEST_SUITE(BomSource);
