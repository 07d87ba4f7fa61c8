// The liquidation worksheet's save against the real server: every order of a
// window in one transaction, the derived figures computed on the server, a
// colleague's other fields kept, a conflict naming the order and field with
// nothing stored, and the right to edit production orders required.
#include "domain/production/detail_save.h"
#include "domain/production/liquidation_rules.h"
#include "domain/production/overlays.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

Json liq_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

Json liq_cell(const char* key, Json base, Json value) {
    return Json{{"path", Json::array({key})}, {"base", std::move(base)}, {"value", std::move(value)}};
}

Json liq_order(const std::string& po, const std::string& style, const std::string& qty) {
    return Json{{"record_id", "po-" + po + "-" + style}, {"source_type", "purchase_order"}, {"source_order_id", po},
                {"production_order", "PROD-PO" + po + "-" + style}, {"style", style}, {"season", "Fall 26"},
                {"po_number", "PO" + po}, {"status", "approved"}, {"order_qty", qty}, {"ship_qty", qty},
                {"unit_per_carton", "50"}};
}

Json liq_item(const Json& order, Json cells) {
    return Json{{"record_id", order["record_id"]}, {"order", order}, {"cells", std::move(cells)}};
}

}  // namespace

class LiquidationRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
    }
    httplib::Result save(Json items, const std::string& token) {
        return post("/api/production/liquidation/save", {{"items", std::move(items)}, {"siblings", Json::array()}}, token);
    }
    std::map<std::string, Json> overlays() {
        std::map<std::string, Json> out;
        auto res = client().Get("/api/production/overlays", auth(a_));
        EXPECT_EQ(res->status, 200) << res->body;
        const Json body = liq_body(res);
        for (const auto& item : body["items"]) out[json_text(item["record_id"])] = item;
        return out;
    }
    std::string a_, b_;
};

TEST_P(LiquidationRoutes, AShipQuantityOverTheOrderGivesOverShortAndCartonsFromTheServer) {
    Json one = liq_order("1", "ABC123", "1000"), two = liq_order("2", "ABC123", "300");
    auto res = save(Json::array({liq_item(one, {liq_cell("ship_qty", "1000", "1200")}),
                                 liq_item(two, {liq_cell("actual_cut_qty", nullptr, "310"),
                                                liq_cell("mr_pic", nullptr, "Lan")})}),
                    a_);
    ASSERT_EQ(res->status, 200) << res->body;
    Json body = liq_body(res);
    ASSERT_EQ(body["items"].size(), 2u);
    // The answer is the stored overlays with their stamps, the cartons derived here.
    const Json& overlay = body["items"][0];
    EXPECT_EQ(overlay["record_id"], "po-1-ABC123");
    EXPECT_EQ(overlay["ship_qty"], "1200");
    EXPECT_EQ(overlay["carton_qty"], "24");
    EXPECT_EQ(overlay["odd_carton_qty"], "0");
    EXPECT_FALSE(json_text(overlay["updated_at"]).empty());
    EXPECT_EQ(body["items"][1]["actual_cut_qty"], "310");
    // Laid over the order the client holds, it gives over and short shipment.
    const Record order = domain::production::production_order_after_save(one, overlay, {});
    EXPECT_EQ(order["ship_qty"], "1200");
    EXPECT_EQ(order["over_short_ship_qty"], "200");
    EXPECT_EQ(order["over_short_ship_percent"], "20%");
    EXPECT_EQ(order["carton_qty"], "24");
    auto stored = overlays();
    EXPECT_EQ(stored["po-1-ABC123"]["ship_qty"], "1200");
    EXPECT_EQ(stored["po-1-ABC123"]["carton_qty"], "24");
    EXPECT_EQ(stored["po-2-ABC123"]["mr_pic"], "Lan");

    // The first order's shared value reaches the second, whose own change in the same save follows it.
    Json three = liq_order("3", "ABC123", "200"), four = liq_order("4", "ABC123", "200");
    auto again = save(Json::array({liq_item(three, {liq_cell("factory", nullptr, "Orlan VN")}),
                                   liq_item(four, {liq_cell("actual_cut_qty", nullptr, "190")})}),
                      a_);
    ASSERT_EQ(again->status, 200) << again->body;
    stored = overlays();
    EXPECT_EQ(stored["po-4-ABC123"]["factory"], "Orlan VN");
    EXPECT_EQ(stored["po-4-ABC123"]["actual_cut_qty"], "190");
    EXPECT_EQ(stored["po-1-ABC123"]["factory"], "Orlan VN");
    EXPECT_EQ(stored["po-1-ABC123"]["ship_qty"], "1200");
}

// The orders are sent small and come back as overlays: an order saved before
// another order of the save sets the factory is answered with that factory.
TEST_P(LiquidationRoutes, EachOrderIsAnsweredAsStoredAtTheEndOfTheSaveAndNeverWhole) {
    Json one = liq_order("1", "ABC123", "1000"), two = liq_order("2", "ABC123", "300");
    Json small = Json::object();
    for (const char* key : {"record_id", "source_type", "source_order_id", "production_order", "style", "season",
                            "po_number", "ship_qty", "unit_per_carton"})
        small[key] = one[key];
    auto res = save(Json::array({liq_item(small, {liq_cell("ship_qty", "1000", "1150")}),
                                 liq_item(two, {liq_cell("factory", nullptr, "Orlan VN")})}),
                    a_);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json body = liq_body(res);
    ASSERT_EQ(body["items"].size(), 2u);
    EXPECT_EQ(body["items"][0]["record_id"], "po-1-ABC123");
    EXPECT_EQ(body["items"][0]["factory"], "Orlan VN");
    EXPECT_EQ(body["items"][0]["ship_qty"], "1150");
    EXPECT_EQ(body["items"][0]["carton_qty"], "23");
    EXPECT_EQ(body["items"][0]["production_order"], "PROD-PO1-ABC123");
    EXPECT_EQ(body["items"][1]["factory"], "Orlan VN");
    // The window's own orders are not repeated as siblings; no whole order comes back.
    EXPECT_TRUE(body["siblings"].empty()) << body["siblings"].dump();
    for (const auto& item : body["items"]) EXPECT_FALSE(item.contains("order_qty")) << item.dump();
    auto stored = overlays();
    EXPECT_EQ(stored["po-1-ABC123"], body["items"][0]);
    EXPECT_EQ(stored["po-2-ABC123"], body["items"][1]);
}

TEST_P(LiquidationRoutes, AColleaguesNotesStayAndTheSameShipQuantityTwiceNamesTheOrder) {
    Json one = liq_order("1", "ABC123", "1000"), two = liq_order("2", "ABC123", "300");
    // B writes the notes in the detail window; A's liquidation save of the ship quantity keeps them.
    auto notes = post("/api/production/order/save",
                      {{"record_id", one["record_id"]}, {"order", one}, {"cells", {liq_cell("notes", nullptr, "rush")}},
                       {"siblings", Json::array()}},
                      b_);
    ASSERT_EQ(notes->status, 200) << notes->body;
    ASSERT_EQ(save(Json::array({liq_item(one, {liq_cell("ship_qty", "1000", "1100")})}), a_)->status, 200);
    auto stored = overlays();
    EXPECT_EQ(stored["po-1-ABC123"]["notes"], "rush");
    EXPECT_EQ(stored["po-1-ABC123"]["ship_qty"], "1100");

    // B, still on the values it opened with, changes order 2 and the same ship quantity.
    auto refused = save(Json::array({liq_item(two, {liq_cell("actual_cut_qty", nullptr, "290")}),
                                     liq_item(one, {liq_cell("ship_qty", "1000", "900")})}),
                        b_);
    ASSERT_EQ(refused->status, 409) << refused->body;
    Json body = liq_body(refused);
    ASSERT_EQ(body["conflicts"].size(), 1u);
    const std::string label = json_text(body["conflicts"][0]["label"]);
    EXPECT_NE(label.find("PROD-PO1-ABC123"), std::string::npos) << label;
    EXPECT_NE(label.find("Ship Qty"), std::string::npos) << label;
    // Nothing of that save is stored, also not the order that had no conflict.
    stored = overlays();
    EXPECT_EQ(stored["po-1-ABC123"]["ship_qty"], "1100");
    EXPECT_EQ(stored.count("po-2-ABC123"), 0u);
}

TEST_P(LiquidationRoutes, TheSaveNeedsTheEditRightAndChangesOnlyItsFields) {
    Json one = liq_order("1", "ABC123", "1000");
    const Json items = Json::array({liq_item(one, {liq_cell("ship_qty", "1000", "1200")})});
    std::string none = user_with("viewer@x.com", {"action.production.export_report"});
    EXPECT_EQ(save(items, none)->status, 403);
    EXPECT_TRUE(overlays().empty());
    std::string editor = user_with("editor@x.com", {"action.production.edit"});
    EXPECT_EQ(save(items, editor)->status, 200);
    // Order quantity and notes are not the worksheet's to store.
    for (const char* key : {"order_qty", "notes"})
        EXPECT_EQ(save(Json::array({liq_item(one, {liq_cell(key, nullptr, "5")})}), a_)->status, 400) << key;
}

// The orders' overlays are written together at the end of the save: what an
// earlier order's shared value gave a later one is there when the later one
// is read again (its stored style and season differ from the window's), and
// more orders than one statement writes are all stored.
TEST_P(LiquidationRoutes, EveryOrderOfALargeSaveIsStoredWithTheSharedValuesEarlierOrdersGaveIt) {
    Json moved = liq_order("7", "ABC123", "500");
    ASSERT_EQ(save(Json::array({liq_item(moved, {liq_cell("ship_qty", "500", "520")})}), a_)->status, 200);
    // The window still holds the order under another season.
    Json held = moved;
    held["season"] = "Spring 27";
    auto res = save(Json::array({liq_item(liq_order("8", "ABC123", "300"), {liq_cell("factory", nullptr, "Orlan VN")}),
                                 liq_item(held, {liq_cell("actual_cut_qty", nullptr, "505")})}),
                    a_);
    ASSERT_EQ(res->status, 200) << res->body;
    auto stored = overlays();
    EXPECT_EQ(stored["po-7-ABC123"]["factory"], "Orlan VN");
    EXPECT_EQ(stored["po-7-ABC123"]["ship_qty"], "520");
    EXPECT_EQ(stored["po-7-ABC123"]["actual_cut_qty"], "505");
    EXPECT_EQ(stored["po-7-ABC123"]["season"], "Fall 26");
    EXPECT_EQ(liq_body(res)["items"][1], stored["po-7-ABC123"]);

    constexpr int MANY = 620;
    Json items = Json::array();
    for (int n = 0; n < MANY; ++n)
        items.push_back(liq_item(liq_order(std::to_string(100 + n), "MANY1", "100"),
                                 {liq_cell("ship_qty", "100", std::to_string(200 + n))}));
    auto many = save(items, a_);
    ASSERT_EQ(many->status, 200) << many->body.substr(0, 300);
    stored = overlays();
    int found = 0;
    for (int n = 0; n < MANY; ++n) {
        const Json& overlay = stored["po-" + std::to_string(100 + n) + "-MANY1"];
        found += overlay.value("ship_qty", Json("")) == std::to_string(200 + n);
    }
    EXPECT_EQ(found, MANY);
}

// A client that asks for the short answer gets each order's overlay without
// its identity and without the fields stored as it sent them; with those put
// back it is the overlay as stored, a colleague's field and the derived
// figures included, and the order the list shows is the same as from the
// whole overlay.
TEST_P(LiquidationRoutes, TheShortAnswerWithWhatWasSentIsTheStoredOverlay) {
    Json one = liq_order("1", "ABC123", "1000"), two = liq_order("2", "ABC123", "300");
    Json three = liq_order("3", "ABC123", "200"), four = liq_order("4", "XYZ9", "400"), five = liq_order("5", "XYZ9", "400");
    ASSERT_EQ(post("/api/production/order/save",
                   {{"record_id", one["record_id"]}, {"order", one}, {"cells", {liq_cell("notes", nullptr, "rush")}},
                    {"siblings", Json::array()}},
                   b_)->status, 200);
    ASSERT_EQ(save(Json::array({liq_item(three, {liq_cell("actual_cut_qty", nullptr, "100")})}), a_)->status, 200);
    struct Case {
        const char* what;
        std::vector<Json> items;
        std::vector<std::vector<const char*>> left_out;  // per item, beside the identity
        std::vector<std::vector<const char*>> kept;
    };
    const std::vector<Case> cases = {
        {"a ship quantity beside a colleague's notes",
         {liq_item(one, {liq_cell("ship_qty", "1000", "1200")})}, {{"ship_qty"}}, {{"notes", "carton_qty", "updated_at"}}},
        {"two fields, one typed with spaces",
         {liq_item(two, {liq_cell("actual_cut_qty", nullptr, "310"), liq_cell("mr_pic", nullptr, " Lan ")})},
         {{"actual_cut_qty", "mr_pic"}}, {{"updated_at"}}},
        {"a field emptied", {liq_item(three, {liq_cell("actual_cut_qty", "100", "")})}, {{"actual_cut_qty"}}, {{"updated_at"}}},
        {"a shared value a later order of the save takes",
         {liq_item(four, {liq_cell("factory", nullptr, "Orlan VN")}), liq_item(five, {liq_cell("mr_pic", nullptr, "Minh")})},
         {{"factory"}, {"mr_pic"}}, {{"updated_at"}, {"factory", "updated_at"}}},
    };
    auto by_key = [](const Json& overlay) {
        std::map<std::string, Json> fields;
        for (const auto& [key, value] : overlay.items()) fields.emplace(key, value);
        return fields;
    };
    for (const auto& c : cases) {
        auto res = post("/api/production/liquidation/save",
                        {{"items", c.items}, {"siblings", Json::array()}, {"reply", "changes"}}, a_);
        ASSERT_EQ(res->status, 200) << c.what << ": " << res->body;
        const Json body = liq_body(res);
        EXPECT_EQ(body["reply"], "changes") << c.what;
        ASSERT_EQ(body["items"].size(), c.items.size()) << c.what;
        auto stored = overlays();
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const Json& sent = c.items[i];
            Json answer = body["items"][i];
            for (const auto& key : domain::production::PRODUCTION_OVERLAY_IDENTITY_KEYS())
                EXPECT_FALSE(answer.contains(key)) << c.what << ": " << key;
            for (const char* key : c.left_out[i]) EXPECT_FALSE(answer.contains(key)) << c.what << ": " << key;
            for (const char* key : c.kept[i]) EXPECT_TRUE(answer.contains(key)) << c.what << ": " << key;
            const RecordEdits edits = record_cell_edits_from_json(Json::object(), Json{{"cells", sent["cells"]}});
            const Json& whole = stored[json_text(sent["record_id"])];
            // The order the list shows is the same from either answer.
            Json filled = answer;
            domain::production::production_liquidation_fill_sent(filled, edits);
            EXPECT_EQ(domain::production::production_liquidation_order_after_save(sent["order"], filled, edits),
                      domain::production::production_liquidation_order_after_save(sent["order"], whole, edits))
                << c.what;
            for (const auto& key : domain::production::PRODUCTION_OVERLAY_IDENTITY_KEYS())
                if (whole.contains(key)) filled[key] = whole[key];
            EXPECT_EQ(by_key(filled), by_key(whole)) << c.what << ": " << filled.dump() << " vs " << whole.dump();
        }
    }
    // Without the ask the answer is the whole overlay, as older clients read it.
    auto whole = save(Json::array({liq_item(two, {liq_cell("actual_cut_qty", "310", "320")})}), a_);
    ASSERT_EQ(whole->status, 200) << whole->body;
    EXPECT_FALSE(liq_body(whole).contains("reply"));
    EXPECT_EQ(liq_body(whole)["items"][0], overlays()["po-2-ABC123"]);
}

// The lines of several purchase orders in one read are each order's lines as
// its own detail lists them; an order nobody stored is left out, one without
// lines answers none, and an id that is no number is refused.
TEST_P(LiquidationRoutes, ManyOrdersLinesInOneReadAreEachOrdersDetailLines) {
    auto import = [&](const std::string& po, Json items) {
        auto res = post("/api/orders/import",
                        {{"order", {{"po_number", po}, {"po_date", "01/02/2026"}, {"source_pdf", "/in/" + po + ".pdf"},
                                    {"items", std::move(items)}}}},
                        a_);
        EXPECT_EQ(res->status, 200) << res->body;
        return liq_body(res)["order_id"].get<std::int64_t>();
    };
    const std::int64_t one = import("PO1", {{{"sku", "1"}, {"mfg_style", "ABC123"}, {"mfg_color", "RED"}, {"total_units", "600"}},
                                            {{"sku", "2"}, {"mfg_style", "ABC123"}, {"mfg_color", "BLUE"}, {"total_units", "400"}}});
    const std::int64_t two = import("PO2", {{{"sku", "3"}, {"mfg_style", "ABC123"}, {"mfg_color", "RED"}, {"total_units", "300"}}});
    const std::int64_t none = import("PO3", Json::array());
    auto res = post("/api/production/orders/lines", {{"ids", {one, std::to_string(two), none, 999999, one}}}, b_);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json lines = liq_body(res)["items"];
    EXPECT_EQ(lines.size(), 3u) << lines.dump();
    EXPECT_FALSE(lines.contains("999999"));
    for (std::int64_t id : {one, two, none}) {
        auto detail = client().Get("/api/orders/" + std::to_string(id), auth(b_));
        ASSERT_EQ(detail->status, 200) << detail->body;
        EXPECT_EQ(lines[std::to_string(id)], liq_body(detail)["items"]) << id;
    }
    EXPECT_EQ(lines[std::to_string(one)].size(), 2u);
    EXPECT_EQ(post("/api/production/orders/lines", {{"ids", {"PO1"}}}, b_)->status, 400);
    EXPECT_EQ(post("/api/production/orders/lines", {{"ids", {one}}})->status, 401);
}

MORAVEL_STORE_TEST_SUITE(LiquidationRoutes);
