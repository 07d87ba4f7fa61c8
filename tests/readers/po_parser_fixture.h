#pragma once
// A purchase order of the buyer's form, built as a real PDF: page 1 the header
// table, page 2 the information table, page 3 the ship-to bands and the item
// table, later pages more item rows and the totals. Every text is a field that
// a test can change to make the document it needs.
#include "support/pdf_builder.h"

#include <map>
#include <string>
#include <vector>

namespace moravel::test {

struct PoItemRow {
    std::string sku, style, color, size, description, cost, comp, retail, pack_qty, total_packs, total_units;
    std::map<int, std::string> extra = {};  // texts for other columns (from 0), e.g. {11, "$1.00"}
};

struct PoFixture {
    int pages = 4;
    // Pages (from 1) drawn without any ruling lines.
    std::vector<int> pages_without_table;

    // Page 1
    std::string datetime_cell = "PO Date: 3/5/2024 9:05 AM";
    std::string to_block = "To:\nSunrise Garments Co\nLan Nguyen\nsales@sunrise-garments.vn";
    std::string from_block = "From:\nKaren Doe\nkaren.doe@buyer-stores.com";
    bool page_one_datetime_row = true;  // false: row 2 of the table is one empty cell
    bool page_one_single_column = false;

    // Page 2
    std::string shipping = "Shipping Address:\n100 Harbor Road\nLong Beach, CA 90802";
    std::string mailing = "Mailing Address:\nPO Box 55\nDallas, TX 75201";
    std::string numbers = "DEPT. NUMBER: 042\nORDER NUMBER: 4500012345";
    std::string vendor = "Vendor: 12345 ATTN: Lan Nguyen\nSunrise Garments Co\n12 Tran Phu\nHa Noi, Viet Nam";
    std::string special = "Special Instructions:\nHang all garments";
    std::string order_date = "03/01/2024";
    std::string ship_date = "04/15/2024";
    std::string cancel_date = "05/01/2024";
    std::string middle = "DUNS: 123456789\nDuvidu's: DV-7\nPurchase Disc: 2%\nPost Dist%: 0\nCO-OP: 1%\nFOB Point: Origin";
    std::string right = "Terms: Net 60\nAs of: Ship Date\nRTV%: 0\nReference#: R-55\nNew Store Disc: 0%";
    int page_two_rows = 11;  // fewer rows leave later cells missing
    int item_columns = 17;   // fewer columns leave the last ones out of the item tables

    // Page 3: words at the top of the page, (x, baseline, text).
    struct Word {
        double x, baseline;
        std::string text;
    };
    std::vector<Word> page_three_words = {
        {24, 20, "Ship To: ACME STORES #12"},
        {24, 32, "450 Commerce Way"},
        {24, 44, "Austin, TX 78701"},
        {320, 20, "Mark For: DC 7"},
        {320, 29, "Receiving Dock B"},
        {320, 48, "Store: 0123"},
    };
    std::string freight = "$0.00";
    std::vector<std::string> header = {"SKU",       "Mfg Style", "Vnd",    "Mfg Color", "",
                                       "Size Desc.", "Description", "",   "Cost/Unit", "Comp",
                                       "Retail",    "",          "",       "Pack Qty.", "Total Packs",
                                       "",          "Total Units"};
    std::vector<PoItemRow> page_three_items = {
        {"100234567", "MS-2024-01", "NAVY\nBLUE", "S-XL", "Crew neck tee\nUPC: 123456789012", "$12.50", "$24.00",
         "$29.99", "6", "10", "60"},
    };
    std::vector<PoItemRow> page_four_items = {
        {"100234568", "MS-2024-02", "RED", "M", "V neck tee", "$1,012.00", "$20.00", "$25.00", "12", "5", "60"},
    };
    // Item rows of every page from page 5 on.
    std::vector<PoItemRow> later_page_items;
    // Text lines under the last page's table.
    std::vector<std::string> closing_lines = {"Number Of Packs Ordered: 15", "Total Units: 120",
                                              "Total Cost: $1,185.00", "Total Qty: 120"};
    // Extra text lines under page 3's table.
    std::vector<std::string> page_three_lines;
    // Text written at the bottom of page 1 (for codes and date labels).
    std::vector<std::string> page_one_lines = {"RazudoViruvizaRE-PO-77A"};

    std::map<std::string, std::string> info;
};

PdfBuilder build_purchase_order(const PoFixture& fixture);

}  // namespace moravel::test
