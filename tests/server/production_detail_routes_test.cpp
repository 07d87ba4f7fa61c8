// What the detail window's save leaves on the server: cartons follow one
// user's ship quantity and another's units per carton, batches make the
// totals, a conflict on the colours names them and carries the stored
// overlay, and a colleague's field stays.
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

Json detail_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

Json detail_cell(const char* key, Json base, Json value, const char* label = "") {
    return Json{{"path", Json::array({key})}, {"base", std::move(base)}, {"value", std::move(value)}, {"label", label}};
}

Json detail_order(const std::string& po, const std::string& style) {
    return Json{{"record_id", "po-" + po + "-" + style}, {"source_type", "purchase_order"}, {"source_order_id", po},
                {"production_order", "PROD-PO" + po + "-" + style}, {"style", style}, {"season", "Fall 26"},
                {"po_number", "PO" + po}, {"ship_qty", "100"}, {"unit_per_carton", "12"}};
}

}  // namespace

class ProductionDetailRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
    }
    httplib::Result save(const Json& order, Json cells, const std::string& token) {
        return post("/api/production/order/save",
                    {{"record_id", order["record_id"]}, {"order", order}, {"cells", std::move(cells)},
                     {"siblings", Json::array()}},
                    token);
    }
    Json overlay(const std::string& id) {
        auto res = client().Get("/api/production/overlays", auth(a_));
        EXPECT_EQ(res->status, 200) << res->body;
        const Json body = detail_body(res);
        for (const auto& item : body["items"])
            if (json_text(item["record_id"]) == id) return item;
        return Json::object();
    }
    std::string a_, b_;
};

TEST_P(ProductionDetailRoutes, CartonsFollowTheMergedValuesOfTwoUsers) {
    const Json order = detail_order("1", "A1");
    // A sets the ship quantity, B (who loaded the same order) the units per carton.
    ASSERT_EQ(save(order, {detail_cell("ship_qty", "100", "130")}, a_)->status, 200);
    auto reply = save(order, {detail_cell("unit_per_carton", "12", "10")}, b_);
    ASSERT_EQ(reply->status, 200) << reply->body;
    Json stored = detail_body(reply)["item"];
    EXPECT_EQ(stored["ship_qty"], "130");
    EXPECT_EQ(stored["unit_per_carton"], "10");
    EXPECT_EQ(stored["carton_qty"], "13");
    EXPECT_FALSE(stored.contains("odd_carton_dimension")) << stored.dump();

    // Batches make the totals, whatever the colours said.
    auto batched = save(order,
                        {detail_cell("ex_factory_schedule_json", nullptr,
                                     R"([{"batch_no":"1","ship_qty":"1250","actual_ex_fty":"2026-03-05"}])",
                                     "Ex-factory Batches")},
                        a_);
    ASSERT_EQ(batched->status, 200) << batched->body;
    EXPECT_EQ(overlay("po-1-A1")["ship_qty"], "1250");
}

TEST_P(ProductionDetailRoutes, TheSameColourTwiceConflictsNamingItAndCarriesTheStoredOverlay) {
    const Json order = detail_order("2", "B2");
    ASSERT_EQ(save(order, {detail_cell("notes", nullptr, "from B")}, b_)->status, 200);
    ASSERT_EQ(save(order, {detail_cell("color_quantity_json", nullptr, R"({"navy":{"ship_qty":"630"}})",
                                       "Ship Qty (Navy)")},
                   a_)
                  ->status,
              200);
    auto refused = save(order, {detail_cell("color_quantity_json", nullptr, R"({"navy":{"ship_qty":"570"}})",
                                            "Ship Qty (Navy)"),
                                detail_cell("factory", nullptr, "Orlan SZ")},
                        b_);
    ASSERT_EQ(refused->status, 409) << refused->body;
    Json body = detail_body(refused);
    ASSERT_EQ(body["conflicts"].size(), 1u);
    EXPECT_EQ(body["conflicts"][0]["label"], "Ship Qty (Navy)");
    EXPECT_EQ(body["item"]["notes"], "from B");
    EXPECT_EQ(body["item"]["color_quantity_json"], R"({"navy":{"ship_qty":"630"}})");
    // Nothing of the refused save is stored; B's notes stay beside A's colours.
    Json stored = overlay("po-2-B2");
    EXPECT_FALSE(stored.contains("factory")) << stored.dump();
    EXPECT_EQ(stored["notes"], "from B");
    // A field the server labels keeps the server's label.
    ASSERT_EQ(save(order, {detail_cell("factory", nullptr, "Orlan VN")}, a_)->status, 200);
    auto named = save(order, {detail_cell("factory", "Other", "x", "whatever")}, b_);
    ASSERT_EQ(named->status, 409);
    EXPECT_EQ(detail_body(named)["conflicts"][0]["label"], "Factory");
}

MORAVEL_STORE_TEST_SUITE(ProductionDetailRoutes);
