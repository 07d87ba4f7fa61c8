// Report field labels and the purchase-order report rows.
#include "domain/orders/report_rows.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::orders;

namespace {

TextCatalog english() { return TextCatalog(LanguageTexts{{"en", builtin_texts("en")}}, "en"); }

// Rows made with one id and different styles stand for a single order listed once per style. The
// CR LF and the month-first date are there to be normalized by the export.
Record style_row(std::int64_t id, const std::string& style) {
    return Record{{"id", id},          {"po_number", "PO-" + std::to_string(id)}, {"style", style},
                  {"ship_to_name", "ACME"}, {"store_number", "12"},               {"special_instructions", "a\r\nb"},
                  {"po_date", "01/31/2025"}};
}

}  // namespace

TEST(ReportFields, CatalogueAndOneLabelPerKey) {
    // The sizes are pinned, so adding or removing a field means changing them here. The five lists
    // add up to 161 entries but "all" gives 131, since a key held by several lists counts once.
    EXPECT_EQ(PURCHASE_ORDER_REPORT_FIELDS.size(), 46u);
    EXPECT_EQ(COSTING_REPORT_FIELDS.size(), 32u);
    EXPECT_EQ(TECH_PACK_REPORT_FIELDS.size(), 28u);
    EXPECT_EQ(SAMPLES_REPORT_FIELDS.size(), 32u);
    EXPECT_EQ(BOM_REPORT_FIELDS.size(), 23u);
    EXPECT_EQ(report_field_keys("all").size(), 131u);
    struct Case {
        const char* key;
        const char* text_key;
    } cases[] = {
        {"created_at", "report_created_at"},  // the purchase-order list holds it first
        {"dept_number", "dept_number"},
        {"status", "active_status"},          // only the BOM list holds it
        {"is_active", "active_status"},
        {"latest_user_display", "latest_user_column"},
        {"unknown_key", "unknown_key"},
    };
    // A key that no list holds comes back as its own text key instead of failing.
    for (const auto& c : cases) EXPECT_EQ(report_field_text_key(c.key), c.text_key) << c.key;
    EXPECT_EQ(report_field_label("created_at", english()), "Imported At");
    // A single line-item field among the selected ones is enough to make the report read the
    // items.
    EXPECT_TRUE(selected_report_uses_line_items({"po_number", "item_sku"}));
    EXPECT_FALSE(selected_report_uses_line_items({"po_number", "style"}));
}

TEST(ReportRows, HeaderRowsAndLineItemRows) {
    std::vector<Record> ticked = {style_row(1, "AAA1"), style_row(1, "BBB2"), style_row(1, "CCC3")};
    // Without line items the ticked rows are enough, so no reader is passed.
    auto headers = build_purchase_order_export_rows(ticked, false, {});
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0]["ship_to_full"], "ACME | Store: 12");
    // CR becomes a blank and LF becomes " | ", which leaves two blanks before the bar.
    EXPECT_EQ(headers[0]["special_instructions"], "a  | b");
    EXPECT_EQ(headers[0]["po_date"], "31-Jan-2025");

    int reads = 0;
    // Item 1 belongs to AAA1 although its style is in lower case, and item 3 matches it through
    // style_code as it has no mfg_style. Item 2 belongs to BBB2, and no item belongs to CCC3.
    Record detail{{"header", Record::object()},
                  {"items", Json::array({Record{{"sku", "1"}, {"mfg_style", "aaa1"}, {"upc", ""}},
                                         Record{{"sku", "2"}, {"mfg_style", "BBB2"}},
                                         Record{{"sku", "3"}, {"style_code", "AAA1"}}})}};
    auto rows = build_purchase_order_export_rows(ticked, true, [&](std::int64_t id) -> std::optional<Record> {
        ++reads;
        EXPECT_EQ(id, 1);
        return detail;
    });
    EXPECT_EQ(reads, 1);  // one read per order, not per style row
    // Two lines for AAA1, one for BBB2 and the lone header row for CCC3. The rows follow the
    // ticked styles, so item 3 comes before item 2.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["item_sku"], "1");
    // The item's empty UPC is shown as "-".
    EXPECT_EQ(rows[0]["item_upc"], "-");
    EXPECT_EQ(rows[1]["item_sku"], "3");
    EXPECT_EQ(rows[2]["item_sku"], "2");
    EXPECT_FALSE(rows[3].contains("item_sku"));  // a style without lines: the header row alone
    EXPECT_EQ(rows[3]["style"], "CCC3");
}
