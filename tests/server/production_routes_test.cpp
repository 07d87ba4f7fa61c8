// Two users of the production orders against the real server: saves of
// sibling orders both hold, the same field twice gives the second user the
// conflict naming it, a delete of an overlay changed meanwhile is refused,
// the factory list is seeded once, and each route checks its own right.
#include "server_fixture.h"

#include "domain/production/overlays.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/production.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

Json production_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

Json production_cell(const char* key, Json base, Json value) {
    return Json{{"path", Json::array({key})}, {"base", std::move(base)}, {"value", std::move(value)}};
}

// An order as the list built it from its purchase order.
Json built_order(const std::string& po, const std::string& style) {
    return Json{{"record_id", "po-" + po + "-" + style}, {"source_type", "purchase_order"}, {"source_order_id", po},
                {"production_order", "PROD-PO" + po + "-" + style}, {"style", style}, {"season", "Fall 26"},
                {"po_number", "PO" + po}, {"status", "approved"}, {"ex_fty_date_plan", "2026-08-01"}};
}

}  // namespace

class ProductionRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
    }
    template <class A, class B>
    std::pair<httplib::Result, httplib::Result> at_once(A a, B b) {
        auto first = std::async(std::launch::async, a);
        auto second = std::async(std::launch::async, b);
        return {first.get(), second.get()};
    }
    httplib::Result save(const Json& order, Json cells, const std::string& token, Json siblings = Json::array()) {
        return post("/api/production/order/save",
                    {{"record_id", order["record_id"]}, {"order", order}, {"cells", std::move(cells)},
                     {"siblings", std::move(siblings)}},
                    token);
    }
    std::map<std::string, Json> overlays() {
        std::map<std::string, Json> out;
        auto res = client().Get("/api/production/overlays", auth(a_));
        EXPECT_EQ(res->status, 200) << res->body;
        const Json body = production_body(res);
        for (const auto& item : body["items"]) out[json_text(item["record_id"])] = item;
        return out;
    }

    std::string a_, b_;
};

TEST_P(ProductionRoutes, SiblingSavesBothHoldAndTheSameFieldConflicts) {
    Json one = built_order("1", "A1"), two = built_order("2", "A1"), other = built_order("3", "B7");
    // A sets the factory of order 1 while B writes the notes of order 2, a sibling.
    auto [factory, notes] = at_once(
        [&] { return save(one, {production_cell("factory", "", "Orlan VN")}, a_, Json::array({two, other})); },
        [&] { return save(two, {production_cell("notes", "", "rush")}, b_, Json::array({one})); });
    ASSERT_EQ(factory->status, 200) << factory->body;
    ASSERT_EQ(notes->status, 200) << notes->body;
    auto stored = overlays();
    ASSERT_EQ(stored.size(), 2u);  // the other style got nothing
    EXPECT_EQ(stored["po-1-A1"]["factory"], "Orlan VN");
    EXPECT_EQ(stored["po-2-A1"]["factory"], "Orlan VN");
    EXPECT_EQ(stored["po-2-A1"]["notes"], "rush");
    // Only what users set is stored: nothing the purchase order gives.
    for (const auto& [id, overlay] : stored) {
        EXPECT_FALSE(overlay.contains("status")) << overlay.dump();
        EXPECT_FALSE(overlay.contains("ex_fty_date_plan")) << overlay.dump();
    }

    // Both change the ship quantity of order 1: the second is refused, naming the field.
    auto [first, second] = at_once([&] { return save(one, {production_cell("ship_qty", "", "100")}, a_); },
                                   [&] { return save(one, {production_cell("ship_qty", "", "200")}, b_); });
    EXPECT_EQ(first->status + second->status, 200 + 409) << first->body << second->body;
    Json refused = production_body(first->status == 409 ? first : second);
    ASSERT_EQ(refused["conflicts"].size(), 1u);
    EXPECT_EQ(refused["conflicts"][0]["label"], "Ship Qty");
    EXPECT_NE(json_text(refused["detail"]).find("Ship Qty"), std::string::npos) << refused.dump();
    std::string kept = json_text(overlays()["po-1-A1"]["ship_qty"]);
    EXPECT_TRUE(kept == "100" || kept == "200") << kept;

    // A field the list does not save by cells is refused as a request.
    EXPECT_EQ(save(one, {production_cell("style", "A1", "ZZ")}, a_)->status, 400);
}

TEST_P(ProductionRoutes, ASharedValueReachesOnlyTheOrdersWithoutItAndTheAnswerNamesJustWhatChanged) {
    Json one = built_order("1", "A1"), two = built_order("2", "A1"), three = built_order("3", "A1");
    ASSERT_EQ(save(three, {production_cell("factory", "", "Orlan VN")}, a_)->status, 200);
    const Json before = overlays()["po-3-A1"];
    auto res = save(one, {production_cell("factory", "", "Orlan VN")}, a_, Json::array({two, three}));
    ASSERT_EQ(res->status, 200) << res->body;
    const Json body = production_body(res);
    // Order 3 holds the factory already: it is neither written nor answered.
    ASSERT_EQ(body["siblings"].size(), 1u) << res->body;
    const Json& sibling = body["siblings"][0];
    EXPECT_EQ(sibling["record_id"], "po-2-A1");
    EXPECT_EQ(sibling["factory"], "Orlan VN");
    EXPECT_EQ(sibling["updated_at"], body["item"]["updated_at"]);
    // Of the sibling only the shared values and the stamp travel back.
    EXPECT_EQ(sibling.size(), 3u) << sibling.dump();
    auto stored = overlays();
    EXPECT_EQ(stored["po-2-A1"]["factory"], "Orlan VN");
    EXPECT_EQ(stored["po-2-A1"]["style"], "A1");
    EXPECT_EQ(stored["po-3-A1"], before);
}

// A client that asks is told the other orders once: their ids, the values
// they took and the stamp. Each written overlay is stored as compacting it
// gives, whether it was stored so before or not.
TEST_P(ProductionRoutes, AskedForChangesTheAnswerNamesTheOtherOrdersOnceWithTheValuesTheyTook) {
    Json one = built_order("1", "A1"), two = built_order("2", "A1"), three = built_order("3", "A1"),
         four = built_order("4", "A1"), five = built_order("5", "A1");
    const auto& rules = domain::production::production_overlay_rules();
    ASSERT_EQ(save(three, {production_cell("factory", "", "Orlan VN")}, a_)->status, 200);
    ASSERT_EQ(save(two, {production_cell("notes", "", "rush"), production_cell("mr_pic", "", "Lan")}, a_)->status, 200);
    // Order 5 stored by hand in another form: a padded value, keys out of order.
    store::with_transaction(server_options().db_path, [&](store::Connection& conn) {
        conn.execute("INSERT INTO production_order_overlays (record_id, style_season, record_json, revised_at) "
                     "VALUES (?, ?, ?, ?)",
                     {"po-5-A1", rules.style_season(five),
                      R"({"notes":" hand ","record_id":"po-5-A1","style":"A1","season":"Fall 26","updated_at":"2026-01-01 08:00:00"})",
                      "2026-01-01 08:00:00"});
    });
    auto changes = [&](const Json& order, Json cells) {
        return post("/api/production/order/save",
                    {{"record_id", order["record_id"]}, {"order", order}, {"cells", std::move(cells)},
                     {"siblings", Json::array({two, three, four, five})}, {"siblings_answer", "changes"}},
                    a_);
    };
    struct Step {
        const char* base;
        const char* value;
        std::set<std::string> answered;
    } steps[] = {
        // Order 3 holds the factory already; order 4 has no overlay yet.
        {"", "Orlan VN", {"po-2-A1", "po-4-A1", "po-5-A1"}},
        {"Orlan VN", "Orlan BD", {"po-2-A1", "po-3-A1", "po-4-A1", "po-5-A1"}},
        // Emptied: the other orders lose it, and order 4 keeps its overlay.
        {"Orlan BD", "", {"po-2-A1", "po-3-A1", "po-4-A1", "po-5-A1"}},
    };
    for (const auto& step : steps) {
        auto res = changes(one, {production_cell("factory", step.base, step.value)});
        ASSERT_EQ(res->status, 200) << res->body;
        const Json body = production_body(res);
        EXPECT_FALSE(body.contains("siblings")) << res->body;
        const Json& answer = body["sibling_changes"];
        std::set<std::string> ids;
        for (const auto& id : answer["ids"]) ids.insert(json_text(id));
        EXPECT_EQ(ids, step.answered) << step.value;
        EXPECT_EQ(answer["values"], Json({{"factory", step.value}})) << res->body;
        EXPECT_EQ(answer["updated_at"], body["item"]["updated_at"]);
        auto stored = overlays();
        for (const auto& id : step.answered) {
            const Json& overlay = stored[id];
            EXPECT_EQ(overlay.dump(), domain::production::compact_production_overlay(overlay).dump()) << id;
            EXPECT_EQ(json_text(overlay.value("factory", Json(""))), step.value) << id;
            EXPECT_EQ(overlay["updated_at"], answer["updated_at"]) << id;
            EXPECT_EQ(overlay["style"], "A1") << id;
        }
        EXPECT_EQ(stored["po-2-A1"]["notes"], "rush");
        EXPECT_EQ(stored["po-2-A1"]["mr_pic"], "Lan");
        EXPECT_EQ(stored["po-5-A1"]["notes"], "hand");
        EXPECT_EQ(stored["po-4-A1"]["production_order"], "PROD-PO4-A1");
    }
    // The stored style and season still finds every order of the key.
    auto res = changes(one, {production_cell("mr_pic", "", "Minh")});
    ASSERT_EQ(res->status, 200) << res->body;
    const Json last = production_body(res);
    std::set<std::string> ids;
    for (const auto& id : last["sibling_changes"]["ids"]) ids.insert(json_text(id));
    EXPECT_EQ(ids, (std::set<std::string>{"po-2-A1", "po-3-A1", "po-4-A1", "po-5-A1"}));
    EXPECT_EQ(overlays()["po-2-A1"]["mr_pic"], "Minh");
}

// The other orders sent as a table (the values they share once, the others
// row by row) reach the same orders as the same orders sent as a list, and
// an order without an overlay gets one with its whole identity.
TEST_P(ProductionRoutes, SiblingsSentAsATableReachTheSameOrdersAsTheListAndKeepTheirIdentity) {
    auto table_of = [](const std::vector<Json>& orders) {
        const std::vector<std::string> keys = {"record_id", "source_order_id", "production_order", "po_number"};
        Json rows = Json::array();
        for (const auto& order : orders) {
            Json row = Json::array();
            for (const auto& key : keys) row.push_back(order.value(key, Json("")));
            rows.push_back(row);
        }
        return Json{{"same", {{"source_type", "purchase_order"}, {"style", orders[0]["style"]}, {"season", "Fall 26"}}},
                    {"keys", keys},
                    {"rows", rows}};
    };
    // Each style: order 1 saved, 2 with an overlay already, 3 without one.
    // T2: the table with the answer of whole sibling rows.
    struct Form {
        const char* style;
        bool table;
        bool changes;
    } forms[] = {{"L1", false, true}, {"T1", true, true}, {"T2", true, false}};
    std::map<std::string, Json> answers;
    for (const auto& form : forms) {
        Json one = built_order("1", form.style), two = built_order("2", form.style), three = built_order("3", form.style);
        ASSERT_EQ(save(two, {production_cell("notes", "", "rush")}, a_)->status, 200);
        Json body{{"record_id", one["record_id"]}, {"order", one}, {"cells", {production_cell("factory", "", "Orlan VN")}}};
        if (form.changes) body["siblings_answer"] = "changes";
        if (form.table) body["sibling_table"] = table_of({two, three});
        else body["siblings"] = Json::array({two, three});
        auto res = post("/api/production/order/save", body, a_);
        ASSERT_EQ(res->status, 200) << res->body;
        answers[form.style] = production_body(res);
        // The answer says the table was read: an older server's says nothing.
        EXPECT_EQ(answers[form.style].contains("siblings_read"), form.table) << res->body;
    }
    auto stored = overlays();
    for (const char* po : {"1", "2", "3"}) {
        Json listed = stored["po-" + std::string(po) + "-L1"], tabled = stored["po-" + std::string(po) + "-T1"];
        ASSERT_TRUE(listed.is_object() && tabled.is_object()) << po;
        for (auto* overlay : {&listed, &tabled}) {
            for (const char* key : {"record_id", "style", "production_order", "updated_at"}) overlay->erase(key);
        }
        EXPECT_EQ(listed, tabled) << po;
        EXPECT_EQ(stored["po-" + std::string(po) + "-T1"]["factory"], "Orlan VN") << po;
    }
    EXPECT_EQ(stored["po-3-T1"]["production_order"], "PROD-PO3-T1");
    EXPECT_EQ(stored["po-3-T1"]["source_type"], "purchase_order");
    EXPECT_EQ(stored["po-3-T1"]["season"], "Fall 26");
    EXPECT_EQ(stored["po-2-T1"]["notes"], "rush");
    EXPECT_EQ(answers["T1"]["sibling_changes"]["ids"], Json::array({"po-2-T1", "po-3-T1"}));

    // A table that is not one is refused, and nothing is stored.
    Json four = built_order("4", "T1");
    for (Json bad : {Json::array(), Json{{"keys", {"record_id"}}, {"rows", {Json::array({"a", "b"})}}},
                     Json{{"keys", {7}}, {"rows", {Json::array({"a"})}}}}) {
        auto res = post("/api/production/order/save",
                        {{"record_id", four["record_id"]}, {"order", four},
                         {"cells", {production_cell("factory", "", "Orlan BD")}}, {"sibling_table", bad}},
                        a_);
        EXPECT_EQ(res->status, 400) << bad.dump() << res->body;
    }
    EXPECT_EQ(overlays().count("po-4-T1"), 0u);
}

TEST_P(ProductionRoutes, ADeleteOfAnOverlayChangedMeanwhileIsRefusedAndNamed) {
    Json one = built_order("1", "A1"), two = built_order("2", "C3");
    ASSERT_EQ(save(one, {production_cell("notes", "", "first")}, a_)->status, 200);
    ASSERT_EQ(save(two, {production_cell("notes", "", "keep")}, a_)->status, 200);
    auto loaded = overlays();
    std::string seen = json_text(loaded["po-1-A1"]["updated_at"]);
    // B changes order 1 now, within the same second.
    ASSERT_EQ(save(one, {production_cell("notes", "first", "second")}, b_)->status, 200);

    auto refused = post("/api/production/orders/delete",
                        {{"items", {{{"record_id", "po-1-A1"}, {"updated_at", seen}},
                                    {{"record_id", "po-2-C3"}, {"updated_at", loaded["po-2-C3"]["updated_at"]}}}}},
                        a_);
    ASSERT_EQ(refused->status, 409) << refused->body;
    EXPECT_NE(json_text(production_body(refused)["detail"]).find("PROD-PO1-A1"), std::string::npos) << refused->body;
    EXPECT_EQ(overlays().size(), 2u);  // nothing deleted

    auto now = overlays();
    auto deleted = post("/api/production/orders/delete",
                        {{"items", {{{"record_id", "po-1-A1"}, {"updated_at", now["po-1-A1"]["updated_at"]}},
                                    {{"record_id", "po-9-X"}, {"updated_at", "2026-01-01 00:00:00"}}}}},
                        a_);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    EXPECT_EQ(production_body(deleted)["deleted"], Json::array({"po-1-A1"}));
    EXPECT_EQ(overlays().count("po-1-A1"), 0u);

    // A row whose revised-time column is blank (written before the column was
    // kept) is judged by its record's own time.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        conn.execute("UPDATE production_order_overlays SET revised_at = '' WHERE record_id = ?", {std::string("po-2-C3")});
    });
    const Json kept = now["po-2-C3"]["updated_at"];
    for (const auto& [sent, status] : std::vector<std::pair<Json, int>>{{Json("2020-01-01 00:00:00"), 409}, {kept, 200}}) {
        auto answer = post("/api/production/orders/delete", {{"items", {{{"record_id", "po-2-C3"}, {"updated_at", sent}}}}}, a_);
        ASSERT_EQ(answer->status, status) << answer->body;
    }
    EXPECT_TRUE(overlays().empty());
}

// More orders than one statement takes: exactly the ticked ones go, and one
// changed meanwhile among them keeps them all and is named.
TEST_P(ProductionRoutes, ADeleteOfManyOrdersRemovesExactlyTheTicked) {
    std::vector<store::ProductionOverlayImport> seeded;
    for (int n = 0; n < 700; ++n) {
        Json order = built_order(std::to_string(n), "S" + std::to_string(n % 7));
        seeded.push_back({json_text(order["record_id"]), order, Json{{"notes", "n" + std::to_string(n)}}});
    }
    store::import_production_overlays(server_options().db_path, domain::production::production_overlay_rules(), seeded,
                                      "2026-01-02 08:00:00");
    auto loaded = overlays();
    ASSERT_EQ(loaded.size(), 700u);
    // Every order but each third, and one never stored.
    Json items = Json::array();
    std::set<std::string> expected;
    for (int n = 0; n < 700; ++n) {
        if (n % 3 == 1) continue;
        const std::string id = json_text(built_order(std::to_string(n), "S" + std::to_string(n % 7))["record_id"]);
        expected.insert(id);
        items.push_back({{"record_id", id}, {"updated_at", loaded[id]["updated_at"]}});
    }
    items.push_back({{"record_id", "po-x-none"}, {"updated_at", "2026-01-01 00:00:00"}});
    // B changes one of the ticked orders late in the list.
    const Json late = built_order("650", "S6");
    ASSERT_TRUE(expected.count(json_text(late["record_id"])));
    ASSERT_EQ(save(late, {production_cell("notes", "n650", "changed")}, b_)->status, 200);

    auto refused = post("/api/production/orders/delete", {{"items", items}}, a_);
    ASSERT_EQ(refused->status, 409) << refused->body;
    EXPECT_NE(json_text(production_body(refused)["detail"]).find("PROD-PO650-S6"), std::string::npos) << refused->body;
    EXPECT_EQ(overlays().size(), 700u);  // nothing deleted

    for (auto& item : items)
        if (item["record_id"] == late["record_id"]) item["updated_at"] = overlays()[json_text(late["record_id"])]["updated_at"];
    auto deleted = post("/api/production/orders/delete", {{"items", items}}, a_);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    std::set<std::string> gone;
    const Json answer = production_body(deleted);
    for (const auto& id : answer["deleted"]) gone.insert(json_text(id));
    EXPECT_EQ(gone, expected);
    const auto left = overlays();
    EXPECT_EQ(left.size(), 700u - expected.size());
    for (const auto& [id, overlay] : left) EXPECT_FALSE(expected.count(id)) << id;
}

TEST_P(ProductionRoutes, TwoFirstReadersOfAnEmptyFactoryStoreSeeTheSameThree) {
    auto [one, two] = at_once([&] { return client().Get("/api/production/factories", auth(a_)); },
                              [&] { return client().Get("/api/production/factories", auth(b_)); });
    ASSERT_EQ(one->status, 200) << one->body;
    ASSERT_EQ(two->status, 200) << two->body;
    Json first = production_body(one)["items"], second = production_body(two)["items"];
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(first[i]["factory_id"], second[i]["factory_id"]);
    EXPECT_EQ(first[0]["factory_code"], "ORL-VN01");
    EXPECT_EQ(store::get_app_setting(db_path_, "production_factory_records").size(), 3u);

    // Changes by entry: A's phone and B's city on one factory both hold.
    Json loaded = first[0];
    Json phone = loaded, city = loaded;
    phone["phone"] = "111";
    city["city"] = "Da Nang";
    auto [p, c] = at_once(
        [&] { return post("/api/production/factories/changes", {{"op", "save"}, {"factory", phone}, {"base", loaded}}, a_); },
        [&] { return post("/api/production/factories/changes", {{"op", "save"}, {"factory", city}, {"base", loaded}}, b_); });
    ASSERT_EQ(p->status, 200) << p->body;
    ASSERT_EQ(c->status, 200) << c->body;
    Json after = production_body(client().Get("/api/production/factories", auth(a_)))["items"][0];
    EXPECT_EQ(after["phone"], "111");
    EXPECT_EQ(after["city"], "Da Nang");
}

TEST_P(ProductionRoutes, EachRouteChecksItsOwnRight) {
    Json one = built_order("1", "A1");
    ASSERT_EQ(save(one, {production_cell("notes", "", "x")}, a_)->status, 200);
    std::string updated = json_text(overlays()["po-1-A1"]["updated_at"]);
    // A plain user saves but may not delete.
    std::string plain = seed_session("plain@x.com", "user");
    EXPECT_EQ(save(one, {production_cell("notes", "x", "y")}, plain)->status, 200);
    auto refused = post("/api/production/orders/delete", {{"items", {{{"record_id", "po-1-A1"}, {"updated_at", updated}}}}},
                        plain);
    EXPECT_EQ(refused->status, 403) << refused->body;
    EXPECT_EQ(overlays().count("po-1-A1"), 1u);

    struct Case {
        const char* action;
        const char* path;
        Json body;
    } cases[] = {
        {"action.production.edit", "/api/production/order/save",
         {{"record_id", "po-5-A1"}, {"order", built_order("5", "A1")}, {"cells", {production_cell("notes", "", "n")}}}},
        {"action.production.delete", "/api/production/orders/delete", {{"items", {{{"record_id", "po-8-Z"}}}}}},
        {"action.production.factory_list", "/api/production/factories/changes",
         {{"op", "save"}, {"factory", {{"factory_code", "NEW-1"}, {"factory_name", "New"}}}, {"base", nullptr}}},
    };
    for (const auto& c : cases) {
        std::string none = user_with(std::string("u") + std::to_string(&c - cases) + "@x.com", {});
        EXPECT_EQ(post(c.path, c.body, none)->status, 403) << c.path;
        std::string holder = user_with(std::string("h") + std::to_string(&c - cases) + "@x.com", {c.action});
        auto passed = post(c.path, c.body, holder);
        EXPECT_EQ(passed->status, 200) << c.action << " " << passed->body;
    }
}

TEST_P(ProductionRoutes, TheOlderWholeListMovesInOnceAndIsNoLongerWritten) {
    store::set_app_setting(db_path_, "production_order_records",
                           Json::array({Json{{"record_id", "po-1-A1"}, {"style", "A1"}, {"season", "Fall 26"},
                                             {"factory", "Old"}, {"updated_at", "2025-01-01 00:00:00"}},
                                        Json{{"factory", "no id"}}}));
    auto stored = overlays();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored["po-1-A1"]["factory"], "Old");
    // The base as the list shows it holds: the moved overlay changes by cells.
    ASSERT_EQ(save(built_order("1", "A1"), {production_cell("factory", "Old", "New")}, a_)->status, 200);
    EXPECT_EQ(overlays()["po-1-A1"]["factory"], "New");
    auto whole = post("/api/app-setting", {{"key", "production_order_records"}, {"value", Json::array()}}, a_);
    EXPECT_EQ(whole->status, 410) << whole->body;
    EXPECT_EQ(overlays().size(), 1u);
}

MORAVEL_STORE_TEST_SUITE(ProductionRoutes);
