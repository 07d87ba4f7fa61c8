// Production orders built from purchase-order style rows: identities, sizes,
// colours, quantities, seasons, parents and the overlays laid over them.
#include "domain/production/build.h"
#include "domain/production/record.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

// The items are stored as text inside raw_json, as on a real row, and the code under test must
// parse them. The total of 77 matches no sum of the items in these tests, so seeing it in a result
// proves the fallback was used.
Json po_row(long long id, const char* style, Json items, Json extra = Json::object()) {
    Json row = {{"id", id}, {"po_base_order_id", id}, {"po_display_row_id", std::to_string(id) + "::" + style},
                {"po_number", "PO" + std::to_string(id)}, {"style", style}, {"season", "Fall-26"},
                {"ship_date", "2026-09-10"}, {"status", "approved"}, {"total_qty", "77"},
                {"raw_json", dump_json(Json{{"items", std::move(items)}})}};
    // Comes last, so that a case can replace any default, including the whole raw_json.
    row.update(extra);
    return row;
}

Json item(const char* style, const char* color, const char* size, const char* pack, const char* units) {
    return Json{{"mfg_style", style}, {"mfg_color", color}, {"size_desc", size}, {"pack_qty", pack}, {"total_units", units}};
}

}  // namespace

TEST(ProductionBuild, OneOrderPerStyleRow) {
    // For A1 the lines are out of size order and XXL has to become 2XL: sorted, S, M, L, 2XL carry
    // packs 1, 2, 2, 1. The units are 100 + 50 + 0, and the empty text adds nothing, which makes
    // 150.
    Json items = Json::array({item("A1", "Navy", "M", "2", "100"), item("A1", "navy", "S", "1", "50"),
                              item("A1", "Red", "L", "2", "0"), item("A1", "Red", "XXL", "1", ""),
                              item("B2", "Black", "S", "3", "30")});
    std::vector<Json> rows = {po_row(7, "A1", items), po_row(7, "B2", items), po_row(7, "C3", items)};
    auto orders = build_production_rows(rows, {}, {}, {});
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0]["record_id"], "po-7-A1");
    EXPECT_EQ(orders[0]["production_order"], "PROD-PO7-A1");
    EXPECT_EQ(orders[0]["source_item_key"], "7::A1");
    EXPECT_EQ(orders[0]["size_range"], "S-M-L-2XL");
    EXPECT_EQ(orders[0]["size_scale"], "1-2-2-1");
    EXPECT_EQ(orders[0]["color"], "Navy, Red");  // the first spelling stays
    EXPECT_EQ(orders[0]["order_qty"], "150");
    // The planned date lies 40 days before the ship date of 10 September.
    EXPECT_EQ(orders[0]["ex_fty_date_plan"], "2026-08-01");
    EXPECT_EQ(orders[1]["order_qty"], "30");
    // A style no line item names takes every item of the order.
    EXPECT_EQ(orders[2]["color"], "Navy, Red, Black");
    // All items count here, B2's included: 100 + 50 + 30.
    EXPECT_EQ(orders[2]["order_qty"], "180");
}

TEST(ProductionBuild, EdgeRows) {
    struct Case {
        Json row;
        const char* key;
        const char* expected;
    } cases[] = {
        // No item with units: the row's own total.
        {po_row(1, "A1", Json::array({item("A1", "Navy", "M", "2", "")})), "order_qty", "77"},
        // No sizes: the row's own range and scale.
        {po_row(1, "A1", Json::array({item("A1", "Navy", "", "2", "5")}), {{"size_range", "S-M"}, {"size_scale", "1-1"}}),
         "size_scale", "1-1"},
        // A size without pack quantity shows "-".
        {po_row(1, "A1", Json::array({item("A1", "Navy", "M", "", "5")})), "size_scale", "-"},
        // Line items under `line_items` only when `items` is something else.
        {po_row(1, "A1", Json::array(), {{"raw_json", R"({"items": 5, "line_items": [{"mfg_style": "A1", "mfg_color": "Teal"}]})"}}),
         "color", "Teal"},
        {po_row(1, "A1", Json::array(), {{"raw_json", R"({"line_items": [{"mfg_style": "A1", "mfg_color": "Teal"}]})"}}),
         "color", ""},
        // An order without a style is named by its base order, not its place.
        {po_row(9, "", Json::array()), "record_id", "po-9"},
        {po_row(9, "", Json::array()), "production_order", "PROD-PO9"},
        {po_row(1, "A1", Json::array(), {{"status", ""}}), "status", "draft"},
    };
    for (const auto& c : cases) {
        // The 4 is the row's place in the list. The orders without a style expect 9, the base
        // order id, in their names, so a 4 there would mean the place was used.
        Record order = build_production_row_from_po(c.row, 4, {}, {});
        EXPECT_EQ(order[c.key], c.expected) << c.row.dump();
    }
}

TEST(ProductionBuild, SeasonsAndParents) {
    // Answers for A1 only and gives an empty text otherwise.
    auto season_of = [](const std::string& style) { return style == "A1" ? std::string("Spring-27") : std::string(); };
    struct Case {
        const char* season;
        const char* expected;
    } seasons[] = {{"N/A", "Spring-27"}, {"n/a", "Spring-27"}, {"--", "Spring-27"}, {"N/a", "N/a"}, {"Fall-26", "Fall-26"}};
    // "N/A", "n/a" and "--" count as no season and are replaced by the style's own. The match is
    // exact: the mixed "N/a" is kept as it stands, like a real season.
    for (const auto& c : seasons) {
        Record order = build_production_row_from_po(po_row(1, "A1", Json::array(), {{"season", c.season}}), 1, {}, season_of);
        EXPECT_EQ(order["season"], c.expected) << c.season;
    }
    // "b-2" is B2 in another spelling, so a style that names itself as lead is a lead, just like
    // one marked LEAD. "a 1" points to another style and becomes A1. A parent_summary goes ahead
    // of the overview data, as D4 shows, and of two records for one style the first one counts.
    Json lead = {{"style_code", "A1"}, {"overview_data", {{"lead_style_no", "LEAD"}}}};
    Json self = {{"style_code", "B2"}, {"overview_data", {{"lead_style_no", "b-2"}}}};
    Json baby = {{"style_code", "C3"}, {"overview_data", {{"lead_style_no", "a 1"}}}};
    Json summary = {{"style_code", "D4"}, {"parent_summary", "Family A"}, {"overview_data", {{"lead_style_no", "Lead"}}}};
    Json later = {{"style_code", "A1"}, {"parent_summary", "ignored"}};
    auto parents = production_parent_lookup({&lead, &self, &baby, &summary, &later});
    EXPECT_EQ(parents.at("A1"), "Lead");
    EXPECT_EQ(parents.at("B2"), "Lead");
    EXPECT_EQ(parents.at("C3"), "A1");
    EXPECT_EQ(parents.at("D4"), "Family A");
    EXPECT_EQ(build_production_row_from_po(po_row(1, "C3", Json::array()), 1, parents, {})["parent"], "A1");
}

TEST(ProductionBuild, OverlaysAndSharedValues) {
    std::vector<Json> rows = {po_row(1, "A1", Json::array()), po_row(2, "A1", Json::array()), po_row(3, "B2", Json::array())};
    // Both overlays belong to style A1 and to one season, as "fall-26" and "Fall-26" differ only
    // in case. The factory is shared across such orders, and the later updated_at wins, so order 1
    // shows "New" although its own overlay says "Old".
    std::vector<Record> overlays = {
        Record{{"record_id", "po-1-A1"}, {"style", "A1"}, {"season", "fall-26"}, {"factory", "Old"}, {"ship_qty", "5"},
               {"updated_at", "2026-01-01 00:00:00"}},
        Record{{"record_id", "po-2-A1"}, {"style", "A1"}, {"season", "Fall-26"}, {"factory", "New"},
               {"updated_at", "2026-02-01 00:00:00"}},
    };
    auto orders = build_production_rows(rows, overlays, {}, {});
    EXPECT_EQ(orders[0]["factory"], "New");
    EXPECT_EQ(orders[1]["factory"], "New");
    // The shipped quantity is not replaced by the newer overlay, which has none: the order keeps
    // the value of its own.
    EXPECT_EQ(orders[0]["ship_qty"], "5");
    EXPECT_EQ(orders[0]["status"], "approved");  // the purchase order's
    // B2 has no overlay and a different style, so A1's factory must not reach it.
    EXPECT_EQ(orders[2]["factory"], "");
    // Built again without its overlay: the purchase order's values only.
    auto again = build_production_rows(rows, {overlays[1]}, {}, {});
    EXPECT_EQ(again[0]["ship_qty"], "0");
}
