// Production orders read through the real server: the overlays one user saved
// lie over the orders another builds from the purchase-order and tech-pack
// rows, the factories offered are the active ones, and a server that cannot
// be reached fails the build with its text.
#include "data_fixture.h"

#include "core/errors.h"
#include "data/production/order_store.h"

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
    ASSERT_EQ(saved.siblings.size(), 1u);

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

MORAVEL_STORE_TEST_SUITE(ProductionSource);
