// What the detail window's save leaves on the server: cartons follow one
// user's ship quantity and another's units per carton, batches make the
// totals, a conflict on the colours names them and carries the stored
// overlay, and a colleague's field stays.
#include "server_fixture.h"

#include "core/ids.h"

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

// The order's copy of its material rows changed row by row: a colleague's
// other row stays, the same row twice conflicts naming the copy, a row the
// stored copy lacks conflicts, and the stored text is what the whole copy
// would have been.
TEST_P(ProductionDetailRoutes, MaterialRowsSentOneByOneMergeIntoTheStoredCopy) {
    const Json order = detail_order("3", "C3");
    auto row = [](const char* id, const char* consumption) {
        return Json{{"line_id", id}, {"item_code", std::string("IT-") + id}, {"consumption", consumption}};
    };
    auto copy = [](const std::vector<Json>& rows) { return dump_json(Json(rows)); };
    auto entry = [](const char* id, Json base, Json value) {
        return Json{{"path", Json::array({"materials_json", {{"id", id}}})}, {"base", std::move(base)},
                    {"value", std::move(value)}, {"label", "Materials"}};
    };
    const std::string first = copy({row("P1", "1"), row("P2", "2"), row("P3", "3")});
    ASSERT_EQ(save(order, {detail_cell("materials_json", nullptr, first, "Materials")}, a_)->status, 200);
    // A changes P1 and B (who loaded the same copy) P3.
    auto mine = save(order, {entry("P1", row("P1", "1"), row("P1", "1.5"))}, a_);
    ASSERT_EQ(mine->status, 200) << mine->body;
    EXPECT_EQ(detail_body(mine)["item"]["materials_json"], copy({row("P1", "1.5"), row("P2", "2"), row("P3", "3")}));
    ASSERT_EQ(save(order, {entry("P3", row("P3", "3"), row("P3", "4"))}, b_)->status, 200);
    const std::string both = copy({row("P1", "1.5"), row("P2", "2"), row("P3", "4")});
    EXPECT_EQ(overlay("po-3-C3")["materials_json"], both);

    struct Refused {
        const char* name;
        Json cell;
    } refused[] = {
        {"the same row as it was before another's change", entry("P1", row("P1", "1"), row("P1", "1.7"))},
        {"a row the copy lacks", entry("P9", row("P9", "1"), row("P9", "2"))},
    };
    for (const auto& c : refused) {
        auto res = save(order, {c.cell, detail_cell("notes", nullptr, "n")}, b_);
        ASSERT_EQ(res->status, 409) << c.name << res->body;
        Json body = detail_body(res);
        ASSERT_EQ(body["conflicts"].size(), 1u) << c.name;
        EXPECT_EQ(body["conflicts"][0]["label"], "Materials") << c.name;
        EXPECT_EQ(body["item"]["materials_json"], both) << c.name;
    }
    // Nothing of a refused save is stored.
    Json stored = overlay("po-3-C3");
    EXPECT_EQ(stored["materials_json"], both);
    EXPECT_FALSE(stored.contains("notes")) << stored.dump();

    // Told the digest of the copy it means, the server answers without the
    // copy when it stored just that, and with it when another's row is in it.
    auto digested = [&](Json cell, const std::string& meant, const std::string& token) {
        return post("/api/production/order/save",
                    {{"record_id", order["record_id"]}, {"order", order}, {"cells", {std::move(cell)}},
                     {"sent_digests", {{"materials_json", sha256_hex(meant)}}}},
                    token);
    };
    const std::string mine_only = copy({row("P1", "1.5"), row("P2", "5"), row("P3", "4")});
    auto as_meant = digested(entry("P2", row("P2", "2"), row("P2", "5")), mine_only, a_);
    ASSERT_EQ(as_meant->status, 200) << as_meant->body;
    EXPECT_FALSE(detail_body(as_meant)["item"].contains("materials_json")) << as_meant->body;
    EXPECT_EQ(detail_body(as_meant)["as_sent"], Json::array({"materials_json"}));
    EXPECT_EQ(overlay("po-3-C3")["materials_json"], mine_only);
    ASSERT_EQ(save(order, {entry("P3", row("P3", "4"), row("P3", "6"))}, b_)->status, 200);
    const std::string meant = copy({row("P1", "2"), row("P2", "5"), row("P3", "4")});
    auto merged = digested(entry("P1", row("P1", "1.5"), row("P1", "2")), meant, a_);
    ASSERT_EQ(merged->status, 200) << merged->body;
    EXPECT_FALSE(detail_body(merged).contains("as_sent")) << merged->body;
    EXPECT_EQ(detail_body(merged)["item"]["materials_json"], copy({row("P1", "2"), row("P2", "5"), row("P3", "6")}));

    // A row of another field, or a step that is no entry's, is refused as a request.
    for (Json path : {Json::array({"notes", {{"id", "P1"}}}), Json::array({"materials_json", 0}),
                      Json::array({"materials_json", {{"id", "P1"}}, "consumption"})}) {
        auto res = save(order, {Json{{"path", path}, {"base", nullptr}, {"value", "x"}}}, a_);
        EXPECT_EQ(res->status, 400) << path.dump() << res->body;
    }
}

MORAVEL_STORE_TEST_SUITE(ProductionDetailRoutes);
