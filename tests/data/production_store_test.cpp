// Production orders read through the real server: the overlays one user saved
// lie over the orders another builds from the purchase-order and tech-pack
// rows, the factories offered are the active ones, and a server that cannot
// be reached fails the build with its text.
#include "data_fixture.h"

#include "core/errors.h"
#include "data/production/order_store.h"
#include "store/purchase_orders.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::DataServerTest;

namespace {

data::Snapshot production_snapshot(std::vector<Record> rows) {
    auto snapshot = std::make_shared<data::RecordSnapshot>();
    for (auto& row : rows) snapshot->rows.push_back(std::make_shared<const Record>(std::move(row)));
    snapshot->loaded = true;
    return snapshot;
}

Record production_po_row(int id, const char* style) {
    return Record{{"id", id}, {"po_base_order_id", id}, {"po_display_row_id", std::to_string(id) + "::" + style},
                  {"po_number", "PO" + std::to_string(id)}, {"style", style}, {"season", "Fall-26"},
                  {"ship_date", "2026-09-10"}, {"total_qty", "10"}};
}

}  // namespace

class ProductionSource : public DataServerTest {};

TEST_P(ProductionSource, OverlaysOfOneUserLieOverTheOrdersAnotherBuilds) {
    sign_in("a@x.com", "Anna");
    data::production::ProductionBuildInput input{
        production_snapshot({production_po_row(1, "A1"), production_po_row(2, "A1"), production_po_row(3, "B2")}),
        production_snapshot({Record{{"style_code", "A1"}, {"overview_data", {{"lead_style_no", "Lead"}}}}})};
    auto built = data::production::ProductionOrderStore::build_rows(ctx(), input);
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(built[0]["parent"], "Lead");
    EXPECT_EQ(built[0]["factory"], "");

    RecordEdits edits;
    edits.cells.push_back(CellEdit{Json::array({"factory"}), "", "Orlan VN"});
    auto saved = data::production::save_production_order_to_source(ctx(), built[0], edits, {built[1]});
    EXPECT_EQ(saved.overlay["factory"], "Orlan VN");
    ASSERT_EQ(saved.sibling_count(), 1u);

    auto again = data::production::ProductionOrderStore::build_rows(ctx(), input);
    EXPECT_EQ(again[0]["factory"], "Orlan VN");
    EXPECT_EQ(again[1]["factory"], "Orlan VN");
    EXPECT_EQ(again[2]["factory"], "");

    auto deleted = data::production::delete_production_orders_from_source(ctx(), {again[0]});
    EXPECT_EQ(deleted, std::vector<std::string>{"po-1-A1"});
    EXPECT_EQ(data::production::get_active_production_factory_names(ctx()),
              (std::vector<std::string>{"Orlan Apparel Dhaka", "Orlan Apparel Vietnam", "Orlan Garment Shenzhen"}));

    use_refused_server();
    try {
        data::production::ProductionOrderStore::build_rows(ctx(), input);
        FAIL() << "built without the server";
    } catch (const AppError& error) {
        EXPECT_NE(std::string(error.what()).find("Connection failed"), std::string::npos) << error.what();
    }
}

// The order travels with its identity and the values the server derives
// from, not its copy of the material rows (the cells carry the change): one
// row sent merges into the stored copy as before.
TEST_P(ProductionSource, AnOrderSavesWithoutSendingItsMaterialCopyAndItsRowMergesIntoTheStoredOne) {
    sign_in("a@x.com", "Anna");
    data::production::ProductionBuildInput input{
        production_snapshot({production_po_row(1, "A1")}), production_snapshot({Record{{"style_code", "A1"}}})};
    auto built = data::production::ProductionOrderStore::build_rows(ctx(), input);
    ASSERT_EQ(built.size(), 1u);
    auto row = [](const char* id, const char* consumption) {
        return Json{{"line_id", id}, {"item_code", std::string("IT-") + id}, {"consumption", consumption}};
    };
    const std::string first = dump_json(Json::array({row("P1", "1"), row("P2", "2")}));
    RecordEdits whole;
    whole.cells.push_back(CellEdit{Json::array({"materials_json"}), Json(), first, "Materials"});
    ASSERT_EQ(data::production::save_production_order_to_source(ctx(), built[0], whole, {}).overlay["materials_json"], first);

    Record order = built[0];
    order["materials_json"] = first;
    order["ship_qty"] = "10";
    RecordEdits one;
    one.cells.push_back(CellEdit{Json::array({"materials_json", Json{{"id", "P2"}}}), row("P2", "2"), row("P2", "2.5"),
                                 "Materials"});
    one.cells.push_back(CellEdit{Json::array({"notes"}), Json(), "rush", "Notes"});
    const Json body = data::production::production_order_save_body(order, one, {});
    EXPECT_FALSE(body["order"].contains("materials_json")) << body["order"].dump();
    for (const char* key : {"record_id", "style", "season", "production_order", "po_number", "ship_qty"})
        EXPECT_EQ(body["order"].value(key, Json()), order.value(key, Json())) << key;

    auto saved = data::production::save_production_order_to_source(ctx(), order, one, {});
    EXPECT_EQ(saved.overlay["materials_json"], dump_json(Json::array({row("P1", "1"), row("P2", "2.5")})));
    EXPECT_EQ(saved.overlay["notes"], "rush");
}

// The purchase-order detail of an order: the stored version of its source id,
// else the held row of its PO number, else none; a server that cannot be
// reached passes to the held rows.
TEST_P(ProductionSource, DetailLineItemsOfTheOrdersStyleFromTheStoredOrderElseTheHeldRows) {
    sign_in("a@x.com", "Anna");
    Record stored = {{"po_number", "PO-77"},
                     {"items", Json::array({Json{{"mfg_style", "A-1"}, {"pack_qty", "2"}, {"size_desc", "S"}},
                                            Json{{"mfg_style", "A1"}, {"pack_qty", "4"}, {"size_desc", "M"}},
                                            Json{{"mfg_style", "B2"}, {"pack_qty", "6"}, {"size_desc", "M"}}})}};
    const std::int64_t id = store::save_purchase_order(db_path_, stored);
    Record held = production_po_row(900, "C3");
    held["po_number"] = "PO-HELD";
    held["raw_json"] = dump_json(Json{{"items", Json::array({Json{{"mfg_style", "C3"}, {"pack_qty", "5"}}})}});
    const data::Snapshot orders = production_snapshot({held});

    struct Case {
        const char* source_order_id;
        const char* po_number;
        const char* style;
        std::size_t items;
        const char* per_pack;
    };
    const std::string stored_id = std::to_string(id);
    const Case cases[] = {
        {stored_id.c_str(), "PO-77", "A1", 2, "6"},  // the stored version's lines of the style
        {stored_id.c_str(), "PO-77", "ZZ9", 3, "12"},  // none of the style: all of them
        {"999999", "PO-HELD", "C3", 1, "5"},          // no such version: the held row of the PO number
        {"not-digits", "PO-NONE", "C3", 0, "0"},      // nothing anywhere
    };
    for (const Case& c : cases) {
        const Record order = {{"source_order_id", c.source_order_id}, {"po_number", c.po_number}, {"style", c.style}};
        EXPECT_EQ(data::production::get_production_po_detail_line_items(ctx(), order, orders).size(), c.items)
            << c.source_order_id << " " << c.style;
        EXPECT_EQ(data::production::production_unit_per_pack(ctx(), order, orders), c.per_pack)
            << c.source_order_id << " " << c.style;
    }
    use_refused_server();
    const Record order = {{"source_order_id", "900"}, {"po_number", "PO-HELD"}, {"style", "C3"}};
    EXPECT_EQ(data::production::production_unit_per_pack(ctx(), order, orders), "5");
}

MORAVEL_STORE_TEST_SUITE(ProductionSource);
