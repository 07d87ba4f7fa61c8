// The shipment schedule import and the factory list against the real server:
// an import merges only the fields it sets into the matched orders, so what
// another user stored meanwhile stays and a second import does not double the
// batches; two users adding one factory code give the second the exists
// message; a delete of ticked factories goes all or none.
#include "server_fixture.h"

#include "domain/production/record.h"
#include "domain/production/schedule_import.h"
#include "store/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// Gives a null value when the request got no answer and, with exceptions turned off, a discarded
// one when the body is not JSON, so a bad reply does not throw in the parse itself.
Json lists_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// Builds an order whose order_qty is blank, so the schedule's quantity can be taken for it. For po
// "1" and style "A1" the id is "po-1-A1", the key under which the tests find its overlay.
Json listed_order(const std::string& po, const std::string& style) {
    return Json{{"record_id", "po-" + po + "-" + style}, {"production_order", "PROD-PO" + po + "-" + style},
                {"style", style}, {"season", "Fall 26"}, {"po_number", "PO" + po}, {"order_qty", ""}};
}

// The batches travel as JSON text inside changes, while order_qty stands beside changes because it
// is offered to the order and not set as an overlay field. The colour quantity is fixed at 150
// whatever the batches add up to, so a test with another total shows that ship_qty comes from the
// batches.
Json schedule_item(const Json& order, const std::string& factory, const Json& batches) {
    return Json{{"record_id", order["record_id"]},
                {"order", order},
                {"changes",
                 {{"factory", factory},
                  {"mr_pic", "Lan"},
                  {"ex_factory_schedule_json", domain::production::dump_production_ex_factory_schedule(
                                                   std::vector<Json>(batches.begin(), batches.end()))},
                  {"color_quantity_json", "{\"red\":{\"ship_qty\":\"150\"}}"}}},
                {"order_qty", "300"}};
}

}  // namespace

// Both sessions are admins, so a refusal between them comes from the data and not from their
// rights. Tests of missing rights make their own user.
class ProductionListRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before sessions are seeded on a server that may not be up.
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
    }
    // Runs both calls on their own threads and waits for both. The launch policy is named because
    // the default may defer a call until get(), which would run them one after the other. The pair
    // follows the argument order, not which call finished first.
    template <class A, class B>
    std::pair<httplib::Result, httplib::Result> at_once(A a, B b) {
        auto first = std::async(std::launch::async, a);
        auto second = std::async(std::launch::async, b);
        return {first.get(), second.get()};
    }
    // Reads the stored overlays afresh, keyed by record id. Looking up a missing id with [] adds a
    // null entry to the returned map, so check its size before any lookup.
    std::map<std::string, Json> overlays() {
        std::map<std::string, Json> out;
        auto res = client().Get("/api/production/overlays", auth(a_));
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
        const Json body = lists_body(res);
        for (const auto& item : body["items"])
            out[json_text(item["record_id"])] = item;
        return out;
    }
    // Each call reads the list again, so a value kept from an earlier call can serve as a stale
    // base. Tests rely on the list's order, with ORL-VN01 first.
    Json factories() { return lists_body(client().Get("/api/production/factories", auth(a_)))["items"]; }
    // Saves with a null base and no factory_id, which makes it an addition. The code goes out
    // exactly as typed, capitals and spaces included.
    httplib::Result add_factory(const std::string& code, const std::string& token) {
        return post("/api/production/factories/changes",
                    {{"op", "save"}, {"factory", {{"factory_code", code}, {"factory_name", "Orlan " + code}}},
                     {"base", nullptr}},
                    token);
    }

    std::string a_, b_;
};

TEST_P(ProductionListRoutes, AnImportKeepsWhatAnotherUserStoredAndDoesNotDoubleBatches) {
    Json matched = listed_order("1", "A1"), unmatched = listed_order("2", "B2");
    // Saves one cell as B with a blank base, meaning that B saw no value there. It fits only a
    // field that nothing has been stored in yet.
    auto note = [&](const Json& order, const char* key, const char* value) {
        return post("/api/production/order/save",
                    {{"record_id", order["record_id"]}, {"order", order},
                     {"cells", {{{"path", {key}}, {"base", ""}, {"value", value}}}}},
                    b_);
    };
    // The two batches share a colour and differ in date; 100 + 50 gives the 150 expected as
    // ship_qty.
    Json batches = Json::array({{{"color", "Red"}, {"ship_qty", "100"}, {"ex_fty_date_plan", "2026-09-15"}},
                                {{"color", "Red"}, {"ship_qty", "50"}, {"ex_fty_date_plan", "2026-09-20"}}});
    // A imports while B writes the notes of the matched order and the status of the unmatched one.
    auto [imported, notes] = at_once(
        [&] { return post("/api/production/orders/import-schedule", {{"items", {schedule_item(matched, "F1", batches)}}}, a_); },
        [&] { return note(matched, "notes", "rush"); });
    // Either request may reach the store first, and both must succeed: they touch different fields
    // of one overlay, so neither is a conflict.
    ASSERT_EQ(imported->status, 200) << imported->body;
    ASSERT_EQ(notes->status, 200) << notes->body;
    // Sent once both calls above have returned. It gives the store a second overlay that no import
    // names, so a factory found on it later would mean the import had spread.
    ASSERT_EQ(note(unmatched, "status", "shipped")->status, 200);
    Json reply = lists_body(imported)["items"];
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0]["ship_qty"], "150");  // the batches' total, derived by the server
    EXPECT_EQ(reply[0]["order_qty"], "300");  // the order had none

    // Once more: the batches are the schedule's, not twice them.
    auto again = post("/api/production/orders/import-schedule", {{"items", {schedule_item(matched, "F2", batches)}}}, a_);
    ASSERT_EQ(again->status, 200) << again->body;
    auto stored = overlays();
    // Counted before the lookups below, which could add entries of their own.
    ASSERT_EQ(stored.size(), 2u);
    const Json& one = stored["po-1-A1"];
    EXPECT_EQ(one["notes"], "rush");
    EXPECT_EQ(one["factory"], "F2");
    EXPECT_EQ(one["mr_pic"], "Lan");
    EXPECT_EQ(one["ship_qty"], "150");
    // The schedule is stored as text and parsed here. Two imports of two batches must leave 2;
    // adding instead of replacing would leave 4.
    EXPECT_EQ(Json::parse(json_text(one["ex_factory_schedule_json"])).size(), 2u);
    EXPECT_EQ(one["style"], "A1");  // identity from the order
    // The import's reply carried order_qty 300, but the quantity does not become part of the
    // stored overlay.
    EXPECT_FALSE(one.contains("order_qty"));
    EXPECT_EQ(stored["po-2-B2"]["status"], "shipped");
    EXPECT_FALSE(stored["po-2-B2"].contains("factory"));

    // A field an import may not set, and a user without the edit right: nothing stored.
    Json bad = schedule_item(matched, "F9", batches);
    // One field outside the permitted ones refuses the request, although its other changes are
    // valid.
    bad["changes"]["style"] = "ZZ";
    EXPECT_EQ(post("/api/production/orders/import-schedule", {{"items", {bad}}}, a_)->status, 400);
    std::string none = user_with("none@x.com", {});
    EXPECT_EQ(post("/api/production/orders/import-schedule", {{"items", {schedule_item(matched, "F9", batches)}}}, none)
                  ->status,
              403);
    // Both refused imports sent F9, so finding F2 shows that neither got as far as the store.
    EXPECT_EQ(overlays()["po-1-A1"]["factory"], "F2");
}

TEST_P(ProductionListRoutes, AnUnsentReplyLeavesOutWhatTheRequestHeldAndGivesTheStoredOverlayBackWithIt) {
    Json first = listed_order("3", "C3"), second = listed_order("4", "D4");
    // With 120 here and a blank on the first order, the same schedule quantity of 300 is answered
    // for the first and left out for the second.
    second["order_qty"] = "120";  // the order has its own: the schedule's is not taken
    Json batches = Json::array({{{"color", "Red"}, {"ship_qty", "70"}}, {{"color", "Red"}, {"ship_qty", "80"}}});
    ASSERT_EQ(post("/api/production/order/save",
                   {{"record_id", first["record_id"]}, {"order", first},
                    {"cells", {{{"path", {"notes"}}, {"base", ""}, {"value", "rush"}}}}},
                   b_)
                  ->status,
              200);
    const Json items = Json::array({schedule_item(first, "F1", batches), schedule_item(second, "F2", batches)});
    auto res = post("/api/production/orders/import-schedule", {{"items", items}, {"reply", "unsent"}}, a_);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json reply = lists_body(res)["items"];
    ASSERT_EQ(reply.size(), 2u);
    auto stored = overlays();
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const Json& item = reply[i];
        const std::string id = json_text(items[i]["record_id"]);
        EXPECT_EQ(item["record_id"], id);
        // The first four names were sent in changes and the rest in the order, so the client can
        // fill them in from its own request.
        for (const char* sent : {"factory", "mr_pic", "ex_factory_schedule_json", "color_quantity_json", "style",
                                 "po_number", "production_order", "season"})
            EXPECT_FALSE(item.contains(sent)) << id << " " << sent;
        EXPECT_EQ(item["ship_qty"], "150") << id;  // derived: not sent
        EXPECT_EQ(item["updated_at"], stored[id]["updated_at"]) << id;
        // With what was sent, the answer is the overlay as stored.
        Json whole = domain::production::production_import_overlay_with_sent(item, items[i]["changes"]);
        whole.erase("order_qty");
        // Walks the stored fields, so whatever the short answer dropped without its being in
        // changes shows up as a difference. The four identity fields are passed over because they
        // come from the order, which is not merged in here.
        for (const auto& [key, value] : stored[id].items())
            if (key != "style" && key != "po_number" && key != "production_order" && key != "season")
                EXPECT_EQ(json_text(whole.value(key, Json())), json_text(value)) << id << " " << key;
    }
    EXPECT_EQ(reply[0]["notes"], "rush");  // another user's field comes back
    EXPECT_EQ(reply[0]["order_qty"], "300");
    EXPECT_FALSE(reply[1].contains("order_qty"));
    // Without the word the answer is whole, as older clients read it.
    auto whole = post("/api/production/orders/import-schedule", {{"items", items}}, a_);
    ASSERT_EQ(whole->status, 200) << whole->body;
    EXPECT_EQ(lists_body(whole)["items"][0]["factory"], "F1");
    EXPECT_FALSE(json_text(lists_body(whole)["items"][1]["ex_factory_schedule_json"]).empty());
}

// An import of more orders than one statement writes: each order written once,
// the answer in the order sent, another user's fields kept on either side of
// each statement's edge, and a second import replacing the batches, not adding.
TEST_P(ProductionListRoutes, AnImportOfManyOrdersWritesEachOnceAcrossItsStatements) {
    // 1100 orders reach past both 500 and 1000, and the noted positions include the neighbours 499
    // and 500 as well as 999 and 1000.
    constexpr int ORDERS = 1100;
    std::vector<Json> orders;
    for (int n = 0; n < ORDERS; ++n) orders.push_back(listed_order(std::to_string(100 + n), "S" + std::to_string(n)));
    const std::vector<int> noted = {0, 499, 500, 501, 999, 1000, 1099};
    for (int n : noted)
        ASSERT_EQ(post("/api/production/order/save",
                       {{"record_id", orders[n]["record_id"]}, {"order", orders[n]},
                        {"cells", {{{"path", {"notes"}}, {"base", ""}, {"value", "note " + std::to_string(n)}}}}},
                       b_)
                      ->status,
                  200);
    // 40 + 60 gives 100, unlike the fixed colour quantity of 150, so the total checked below can
    // only be the batches'.
    Json batches = Json::array({{{"color", "Red"}, {"ship_qty", "40"}}, {{"color", "Red"}, {"ship_qty", "60"}}});
    // The first pass meets only the seven noted overlays and has to create the others; the second
    // finds all 1100 and must replace their batches.
    for (const char* factory : {"F1", "F2"}) {
        Json items = Json::array();
        for (const auto& order : orders) items.push_back(schedule_item(order, factory, batches));
        auto res = post("/api/production/orders/import-schedule", {{"items", items}, {"reply", "unsent"}}, a_);
        ASSERT_EQ(res->status, 200) << res->body.substr(0, 300);
        const Json reply = lists_body(res)["items"];
        ASSERT_EQ(reply.size(), std::size_t(ORDERS));
        for (int n = 0; n < ORDERS; ++n) {
            // Stops at the first order out of place, since every later comparison would then be
            // against the wrong order.
            ASSERT_EQ(reply[n]["record_id"], orders[n]["record_id"]) << n;
            EXPECT_EQ(reply[n]["ship_qty"], "100") << n;
            const bool has_note = std::find(noted.begin(), noted.end(), n) != noted.end();
            EXPECT_EQ(json_text(reply[n].value("notes", Json())), has_note ? "note " + std::to_string(n) : "") << n;
        }
    }
    auto stored = overlays();
    // The exact count rules out a lost order as well as one stored under a second id.
    ASSERT_EQ(stored.size(), std::size_t(ORDERS));
    for (int n = 0; n < ORDERS; ++n) {
        const Json& one = stored[json_text(orders[n]["record_id"])];
        EXPECT_EQ(one["factory"], "F2") << n;
        EXPECT_EQ(one["style"], "S" + std::to_string(n)) << n;
        EXPECT_EQ(Json::parse(json_text(one["ex_factory_schedule_json"])).size(), 2u) << n;
        const bool has_note = std::find(noted.begin(), noted.end(), n) != noted.end();
        EXPECT_EQ(json_text(one.value("notes", Json())), has_note ? "note " + std::to_string(n) : "") << n;
    }
}

// Whatever shape an order's stored overlay has (escapes, non-ASCII text,
// numbers, blanks, keys it does not keep, a key twice), an import keeps its
// other fields as they read and writes only its own.
TEST_P(ProductionListRoutes, AnImportKeepsStoredFieldsOfEveryTextShapeAsTheyRead) {
    // Expected values are compared as text, so a stored number 120 reads "120". In the row with
    // old batches, ship_qty must become 150 from the new ones, not stay at the 9 stored. The last
    // check of this test picks a row by position, so add new rows at the end.
    struct Case {
        const char* stored;  // the overlay's stored text
        std::map<std::string, std::string> expected;  // fields after the import ("": none)
    } cases[] = {
        {R"({"record_id":"x","notes":"Line one\nsaid \"rush\" \\ a\/b\ttab\r\f\b","status":"draft"})",
         {{"notes", "Line one\nsaid \"rush\" \\ a/b\ttab\r\f\b"}, {"status", "draft"}}},
        {R"({"notes":"caf\u00e9 \u0111\u00fang \ud83d\ude00"})", {{"notes", "caf\xc3\xa9 \xc4\x91\xc3\xbang \xf0\x9f\x98\x80"}}},
        {"{\"notes\":\"Ghi ch\xc3\xba h\xc3\xa0ng g\xe1\xba\xa5p\"}", {{"notes", "Ghi ch\xc3\xba h\xc3\xa0ng g\xe1\xba\xa5p"}}},
        {R"({"actual_cut_qty":120,"cbm":1.5,"notes":"n"})", {{"actual_cut_qty", "120"}, {"notes", "n"}}},
        {" { \"notes\" : \"  padded  \" ,\n \"foo\" : \"dropped\", \"status\":\"   \" } ",
         {{"notes", "padded"}, {"foo", ""}, {"status", ""}}},
        {R"({"notes":"first","status":"s","notes":"second"})", {{"notes", "second"}, {"status", "s"}}},
        {R"({"factory":"Old \"F\"","mr_pic":"Old","ex_factory_schedule_json":"[{\"batch_no\":\"1\",\"ship_qty\":\"9\"}]","notes":"kept"})",
         {{"factory", "F1"}, {"mr_pic", "Lan"}, {"ship_qty", "150"}, {"notes", "kept"}}},
        {R"({"notes":"later","updated_at":"2099-01-01 00:00:00"})", {{"notes", "later"}}},
        {"{}", {{"notes", ""}, {"factory", "F1"}}},
    };
    Json batches = Json::array({{{"color", "Red"}, {"ship_qty", "100"}}, {{"color", "Red"}, {"ship_qty", "50"}}});
    Json items = Json::array();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Json order = listed_order(std::to_string(700 + i), "T" + std::to_string(i));
        // The text goes straight into the table because a Json object could not carry a repeated
        // key or the odd spacing through a request.
        store::with_transaction(server_options().db_path, [&](store::Connection& conn) {
            conn.execute("INSERT INTO production_order_overlays (record_id, style_season, record_json, revised_at) "
                         "VALUES (?, '', ?, '')",
                         {order["record_id"], cases[i].stored});
        });
        items.push_back(schedule_item(order, "F1", batches));
    }
    // Only the first round meets the handwritten texts; the second reads what the first import
    // wrote, so the fields must also survive a rewrite. Merging the sent changes into a whole
    // answer must alter nothing.
    for (const char* reply : {"unsent", "whole"}) {
        auto res = post("/api/production/orders/import-schedule", {{"items", items}, {"reply", reply}}, a_);
        ASSERT_EQ(res->status, 200) << res->body;
        const Json answered = lists_body(res)["items"];
        ASSERT_EQ(answered.size(), std::size(cases));
        auto stored = overlays();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const std::string id = json_text(items[i]["record_id"]);
            const Json& one = stored[id];
            Json whole = domain::production::production_import_overlay_with_sent(answered[i], items[i]["changes"]);
            for (const auto& [key, value] : cases[i].expected) {
                EXPECT_EQ(json_text(one.value(key, Json())), value) << reply << " " << i << " " << key;
                EXPECT_EQ(json_text(whole.value(key, Json())), value) << reply << " " << i << " " << key;
            }
            EXPECT_EQ(one["style"], "T" + std::to_string(i)) << i;
            EXPECT_EQ(whole["updated_at"], one["updated_at"]) << i;
        }
        // Row 7 was stored with a stamp far in the future. The new stamp must still be later, so a
        // change never appears older than what it replaced. Stamps in this form sort as text in
        // time order.
        EXPECT_GT(json_text(stored[json_text(items[7]["record_id"])]["updated_at"]), "2099-01-01 00:00:00");
    }
}

TEST_P(ProductionListRoutes, OneFactoryCodeAddedTwiceAtOnceIsRefusedToTheSecond) {
    ASSERT_EQ(factories().size(), 3u);
    // The codes differ in capitals and a trailing space, yet count as the same code.
    auto [one, two] = at_once([&] { return add_factory("ORL-VN04", a_); }, [&] { return add_factory("orl-vn04 ", b_); });
    // Either user may win, so the sum is checked: one 200 and one 409, in whichever order.
    EXPECT_EQ(one->status + two->status, 200 + 409) << one->body << two->body;
    const auto& refused = one->status == 409 ? one : two;
    // The message repeats the loser's code with its capitals kept and the outer space gone, so the
    // expected text depends on who lost.
    const std::string typed = one->status == 409 ? "ORL-VN04" : "orl-vn04";
    EXPECT_EQ(lists_body(refused)["detail"],
              "Factory Code '" + typed + "' already exists. Please use a different code.");
    EXPECT_EQ(factories().size(), 4u);
    // An edit of a factory keeping its own code is no duplicate; taking another's is.
    Json first = factories()[0];
    Json renamed = first;
    renamed["factory_name"] = "Renamed";
    EXPECT_EQ(post("/api/production/factories/changes", {{"op", "save"}, {"factory", renamed}, {"base", first}}, a_)->status,
              200);
    // Read again because the rename changed the stored factory. With the old base, the 409 below
    // could come from stale values instead of the duplicate code.
    Json taken = factories()[0];
    Json clash = taken;
    clash["factory_code"] = "orl-cn02";
    auto refused_edit = post("/api/production/factories/changes", {{"op", "save"}, {"factory", clash}, {"base", taken}}, a_);
    EXPECT_EQ(refused_edit->status, 409) << refused_edit->body;
    EXPECT_EQ(factories()[0]["factory_code"], "ORL-VN01");
}

TEST_P(ProductionListRoutes, TickedFactoriesAreDeletedAllOrNone) {
    Json loaded = factories();
    ASSERT_EQ(loaded.size(), 3u);
    // B edits the second factory after A loaded the list.
    Json edited = loaded[1];
    edited["phone"] = "999";
    ASSERT_EQ(post("/api/production/factories/changes", {{"op", "save"}, {"factory", edited}, {"base", loaded[1]}}, b_)->status,
              200);
    Json items = Json::array();
    // Every base is from A's first load, so only the second factory's is out of date. That one
    // must hold back the deletion of the other two.
    for (const auto& factory : loaded) items.push_back({{"factory_id", factory["factory_id"]}, {"base", factory}});
    auto refused = post("/api/production/factories/delete", {{"items", items}}, a_);
    EXPECT_EQ(refused->status, 409) << refused->body;
    EXPECT_EQ(factories().size(), 3u);  // nothing deleted

    // A fresh read takes in B's phone number, so the same deletion now passes for the first two.
    Json now = factories();
    Json two = Json::array({{{"factory_id", now[0]["factory_id"]}, {"base", now[0]}},
                            {{"factory_id", now[1]["factory_id"]}, {"base", now[1]}}});
    auto deleted = post("/api/production/factories/delete", {{"items", two}}, a_);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    EXPECT_EQ(lists_body(deleted)["deleted"].size(), 2u);
    ASSERT_EQ(factories().size(), 1u);
    EXPECT_EQ(factories()[0]["factory_code"], "ORL-BD03");
    std::string none = user_with("none@x.com", {});
    // Both factories are already gone, yet the answer is 403: the missing right decides it, not
    // the state of the items.
    EXPECT_EQ(post("/api/production/factories/delete", {{"items", two}}, none)->status, 403);
}

MORAVEL_STORE_TEST_SUITE(ProductionListRoutes);
