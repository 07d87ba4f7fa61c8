/*
 * Checks the purchase order reader against PDFs built from a fixture, saved in a temporary
 * directory and parsed from disk. Most tests change a few fixture fields and compare the record or
 * the error message, with parameterized suites for the failures, the date sources and the text
 * bands of page 3. A few tests skip the PDF and call the reader's helpers directly with tables or
 * page texts. The expected values also fix which source or match wins when several are present.
 */
#include "readers/po_parser.h"

#include "docs/pdf/pdf_document.h"
#include "readers/po_parser_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

using moravel::Record;
using moravel::docs::pdf::PdfCell;
using moravel::docs::pdf::PdfError;
using moravel::docs::pdf::PdfTable;
using moravel::readers::extract_simple_domestic_pt;
using moravel::readers::extract_summary_totals;
using moravel::readers::parse_item_rows_from_tables;
using moravel::readers::parse_purchase_order;
using moravel::readers::POParseError;
using moravel::test::build_purchase_order;
using moravel::test::PoFixture;
using moravel::test::PoItemRow;
using moravel::test::TempDir;

namespace {

// The file name is a parameter because the reader can take the date and time from it. The PDF is
// written into the caller's directory, so that directory must live until the parse is done.
Record read(const TempDir& dir, const PoFixture& fixture, const std::string& name = "order.pdf") {
    auto path = dir / name;
    build_purchase_order(fixture).save(path);
    return parse_purchase_order(path.string());
}

// Returns the reader's message, or a text that equals none of the expected messages when the parse
// succeeds, so an unexpected success shows up as a plain mismatch. Exceptions of other types pass
// through and fail the test.
std::string failure(const PoFixture& fixture) {
    TempDir dir;
    try {
        read(dir, fixture);
    } catch (const POParseError& e) {
        return e.what();
    }
    return "no failure";
}

// Values are matched to keys by position: the sixth is the UPC, the last the total units. Fewer
// values leave the later keys out, and more than twelve would read past the key array, so callers
// must keep to that limit.
Record item(std::vector<std::string> values) {
    static const char* keys[] = {"sku",     "mfg_style", "mfg_color", "size_desc",   "description", "upc",
                                 "cost_unit", "comp",    "retail",    "pack_qty",    "total_packs", "total_units"};
    Record r;
    for (size_t i = 0; i < values.size(); ++i) r[keys[i]] = values[i];
    return r;
}

}  // namespace

TEST(PurchaseOrderReader, ReadsTheWholeOrderIntoTheRecord) {
    TempDir dir;
    const auto path = (dir / "order.pdf").string();
    build_purchase_order(PoFixture{}).save(path);
    // The expected record follows the fixture's defaults, so a changed default needs a change here
    // too. It also shows the clean-up: "9:05 AM" is kept as "9:05", the two-line colour becomes
    // "NAVY BLUE", and the UPC line is taken out of the description. The second item has no such
    // line, so its UPC is present but empty.
    Record expected = {
        {"po_date", "3/5/2024"},
        {"po_time", "9:05"},
        {"_po_datetime_source", "page_one_table"},
        {"vendor_email", "sales@sunrise-garments.vn"},
        {"buyer_name", "Karen Doe"},
        {"buyer_email", "karen.doe@buyer-stores.com"},
        {"vendor_name", "Sunrise Garments Co"},
        {"vendor_attention", "Lan Nguyen"},
        {"dept_number", "042"},
        {"po_number", "4500012345"},
        {"vendor_address", "12 Tran Phu\nHa Noi, Viet Nam"},
        {"shipping_address", "100 Harbor Road\nLong Beach, CA 90802"},
        {"mailing_address", "PO Box 55\nDallas, TX 75201"},
        {"special_instructions", "Hang all garments"},
        {"order_date", "03/01/2024"},
        {"ship_date", "04/15/2024"},
        {"cancel_date", "05/01/2024"},
        {"duns", "123456789"},
        {"duvidu_code", "DV-7"},
        {"purchase_disc", "2%"},
        {"post_dist", "0"},
        {"co_op", "1%"},
        {"fob_point", "Origin"},
        {"terms", "Net 60"},
        {"as_of", "Ship Date"},
        {"rtv", "0"},
        {"reference_number", "R-55"},
        {"new_store_disc", "0%"},
        {"ship_to_name", "ACME STORES #12"},
        {"ship_to_address", "450 Commerce Way\nAustin, TX 78701"},
        {"mark_for", "DC 7\nReceiving Dock B"},
        {"store_number", "0123"},
        {"freight_allowance", "$0.00"},
        {"total_packs_ordered", "15"},
        {"total_units", "120"},
        {"total_cost", "$1,185.00"},
        {"total_qty", "120"},
        {"items", Record::array({item({"100234567", "MS-2024-01", "NAVY BLUE", "S-XL", "Crew neck tee",
                                       "123456789012", "$12.50", "$24.00", "$29.99", "6", "10", "60"}),
                                 item({"100234568", "MS-2024-02", "RED", "M", "V neck tee", "", "$1,012.00",
                                       "$20.00", "$25.00", "12", "5", "60"})})},
        {"simple_domestic_pt", "RazudoViruvizaRE-PO-77A"},
        {"source_pdf", path},
    };
    Record got = parse_purchase_order(path);
    // Comparing the dumps makes the order of the keys count as well as their values, and the
    // indented form gives a readable difference when they do not match.
    EXPECT_EQ(got.dump(2), expected.dump(2));
    EXPECT_EQ(extract_simple_domestic_pt(path), "RazudoViruvizaRE-PO-77A");
}

// One way to spoil a valid order: change edits a default fixture and message is the full text that
// the reader must then give.
struct FailureCase {
    const char* name;
    std::function<void(PoFixture&)> change;
    const char* message;
};

class PurchaseOrderFailures : public ::testing::TestWithParam<FailureCase> {};

// Each case starts from a fresh default fixture, so its own change is the one thing that can cause
// the failure.
TEST_P(PurchaseOrderFailures, FailWithTheirMessage) {
    PoFixture fixture;
    GetParam().change(fixture);
    EXPECT_EQ(failure(fixture), GetParam().message);
}

// Messages count pages, rows and columns from 1, while the fixture's layout counts rows and
// columns from 0: cutting page 2 to 10 rows gives "dong 11". The first case for tables unrules
// pages 1 and 2 together and expects page 1 to be reported. In the last case page 4 still has an
// item, yet the parse fails, because page 3 must give at least one itself.
INSTANTIATE_TEST_SUITE_P(
    Messages, PurchaseOrderFailures,
    ::testing::Values(
        FailureCase{"two_pages", [](PoFixture& f) { f.pages = 2; },
                    "PDF khong du 3 trang de phan tich theo mau nay."},
        FailureCase{"no_table_page_1", [](PoFixture& f) { f.pages_without_table = {1, 2}; },
                    "Trang 1: khong tim thay bang du lieu cho header PO."},
        FailureCase{"no_table_page_2", [](PoFixture& f) { f.pages_without_table = {2}; },
                    "Trang 2: khong tim thay bang du lieu cho thong tin PO."},
        FailureCase{"no_table_page_3", [](PoFixture& f) { f.pages_without_table = {3}; },
                    "Trang 3: khong tim thay bang du lieu cho line items."},
        FailureCase{"missing_row", [](PoFixture& f) { f.page_two_rows = 10; },
                    "Trang 2: thieu dong 11 trong bang khi doc truong 'Cancel Date'."},
        FailureCase{"missing_column", [](PoFixture& f) { f.page_one_single_column = true; },
                    "Trang 1: thieu cot 2 trong dong 3 khi doc truong 'Buyer block'."},
        FailureCase{"empty_to_block", [](PoFixture& f) { f.to_block = "To:"; },
                    "Trang 1: khong doc duoc thong tin vendor trong khung 'To'."},
        FailureCase{"no_order_number", [](PoFixture& f) { f.numbers = "DEPT. NUMBER: 042\nORDER NUMBER:"; },
                    "Trang 2: khong doc duoc truong 'PO number'."},
        FailureCase{"empty_vendor", [](PoFixture& f) { f.vendor = ""; }, "Trang 2: khong doc duoc thong tin vendor."},
        FailureCase{"missing_item_column", [](PoFixture& f) { f.item_columns = 16; },
                    "Trang 3: thieu cot 17 trong line item cho truong 'Item Total Units'."},
        FailureCase{"no_item_on_page_3", [](PoFixture& f) { f.page_three_items.clear(); },
                    "Trang 3: khong doc duoc bat ky line item nao."}),
    [](const auto& info) { return std::string(info.param.name); });

// The freight text is expected in column 13 of row 2, which a table of twelve columns does not
// have.
TEST(PurchaseOrderReader, FreightCellMissingUsesTheCellMessage) {
    PoFixture f;
    // Twelve columns whose header row maps every item field inside them.
    f.item_columns = 12;
    // The header must name every item field within the twelve columns; otherwise a missing item
    // column could be reported in place of the freight cell.
    f.header = {"SKU", "Mfg Style", "Mfg Color", "Total Packs", "Pack Qty.", "Size Desc.", "Description",
                "Total Units", "Cost/Unit", "Comp", "Retail", ""};
    // Moves the values to match this header: total packs to column 3, pack quantity to 4 and total
    // units to 7. Their usual places, 13, 14 and 16, lie outside the table and are dropped when it
    // is drawn.
    f.page_three_items[0].extra = {{2, "NAVY"}, {3, "10"}, {4, "6"}, {7, "60"}};
    EXPECT_EQ(failure(f), "Trang 3: thieu cot 13 trong dong 2 khi doc truong 'Freight Allowance'.");
}

TEST(PurchaseOrderReader, DamagedFilesGiveThePdfError) {
    TempDir dir;
    moravel::test::write_file(dir / "text.pdf", "plain text, not a document");
    EXPECT_THROW(parse_purchase_order((dir / "text.pdf").string()), PdfError);
    // This text opens like a PDF, but its catalog and trailer name no pages. The expected type
    // here is AppError, not PdfError as for the other files.
    moravel::test::write_file(dir / "broken.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer <<>>\n");
    EXPECT_THROW(parse_purchase_order((dir / "broken.pdf").string()), moravel::AppError);
    // A missing file must give the PDF error through both entry points, not an empty record or a
    // "-" code.
    EXPECT_THROW(parse_purchase_order((dir / "absent.pdf").string()), PdfError);
    EXPECT_THROW(extract_simple_domestic_pt((dir / "absent.pdf").string()), PdfError);
}

// One mix of date sources. file_name is part of the input, since the name itself may carry a date
// and time, and source is the expected value of _po_datetime_source.
struct DateCase {
    const char* name;
    std::function<void(PoFixture&)> change;
    const char* file_name;
    const char* date;
    const char* time;
    const char* source;
};

class PurchaseOrderDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(PurchaseOrderDates, DateAndTimeWithTheirSource) {
    TempDir dir;
    PoFixture fixture;
    // The default fixture has a date in the header cell, which would hide the other sources. Both
    // page 1 texts are cleared before the change runs, so a case has just the sources it sets.
    fixture.datetime_cell = "";
    fixture.page_one_lines = {};
    GetParam().change(fixture);
    Record r = read(dir, fixture, GetParam().file_name);
    EXPECT_EQ(r["po_date"], GetParam().date);
    EXPECT_EQ(r["po_time"], GetParam().time);
    EXPECT_EQ(r["_po_datetime_source"], GetParam().source);
}

// The cases fix the order of the sources: header cell, page text, metadata, file name. In
// "metadata" the file name holds another date and loses; D:20240305091502+07'00' gives 3/5/2024
// and 09:15:02, with the offset not applied. A creation date that stops at the hour is passed over
// for the file name. In "nothing" the order and ship dates of page 2 are still there, but they do
// not count as the PO date, so both values are "-".
INSTANTIATE_TEST_SUITE_P(
    Fallbacks, PurchaseOrderDates,
    ::testing::Values(
        DateCase{"cell_date_and_time", [](PoFixture& f) { f.datetime_cell = "3/5/2024 9:05 AM"; }, "a.pdf",
                 "3/5/2024", "9:05", "page_one_table"},
        DateCase{"cell_date_text_time",
                 [](PoFixture& f) {
                     // The date is found in the cell and the time in the page text, seconds
                     // included; the source still names the table.
                     f.datetime_cell = "PO Date: 3/5/2024";
                     f.page_one_lines = {"PO Time: 14:30:05"};
                 },
                 "a.pdf", "3/5/2024", "14:30:05", "page_one_table"},
        DateCase{"cell_time_only", [](PoFixture& f) { f.datetime_cell = "Printed 9:05"; }, "a.pdf", "-", "9:05",
                 "page_one_table"},
        DateCase{"page_text",
                 [](PoFixture& f) {
                     f.page_one_lines = {"Purchase Order Date:: 12/31/2023"};
                     // The time stands on page 3, so the text search has to reach past page 1.
                     f.page_three_lines = {"Time 7:45"};
                 },
                 "a.pdf", "12/31/2023", "7:45", "page_text"},
        DateCase{"page_text_date_only", [](PoFixture& f) { f.page_one_lines = {"podate 1/2/2024"}; }, "a.pdf",
                 "1/2/2024", "-", "page_text"},
        DateCase{"metadata",
                 [](PoFixture& f) { f.info["CreationDate"] = "D:20240305091502+07'00'"; },
                 "order-DT01012020-010101.pdf", "3/5/2024", "09:15:02", "pdf_metadata"},
        DateCase{"text_date_metadata_time",
                 [](PoFixture& f) {
                     // Date and time come from different places here, and the expected source is
                     // the metadata that gave the time, not the text that gave the date.
                     f.page_one_lines = {"PO Date 1/2/2024"};
                     f.info["CreationDate"] = "D:20240305091502Z";
                 },
                 "a.pdf", "1/2/2024", "09:15:02", "pdf_metadata"},
        DateCase{"metadata_unusable_then_file_name",
                 [](PoFixture& f) { f.info["CreationDate"] = "D:2024030509"; }, "order-dt03052024-091502.PDF",
                 "3/5/2024", "09:15:02", "filename"},
        DateCase{"file_name_without_extension", [](PoFixture&) {}, "order-DT11302024-235959", "11/30/2024",
                 "23:59:59", "filename"},
        DateCase{"nothing", [](PoFixture&) {}, "order.pdf", "-", "-", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PurchaseOrderReader, VendorAttentionOrderNumberLabelsAndCode) {
    TempDir dir;
    PoFixture f;
    // Without an "ATTN:" part the whole first line is expected as the attention. The second line
    // is the name, and with no third line the address is empty.
    f.vendor = "Vendor: 12345\nSunrise Garments Co";
    // The number ends at the space and keeps its leading zeros, so "0012 3456" gives "0012". The
    // department label is gone, which gives an empty value and no error.
    f.numbers = "ORDER NUMBER: 0012 3456";
    // "Duns:" differs from the form's "DUNS:" in case and is not matched, whereas a space before
    // the colon does not stop "FOB Point :" from matching.
    f.middle = "Duns: 123\nFOB Point: Origin\nFOB Point : Destination";
    f.page_one_lines = {};
    f.to_block = "To: Sunrise Garments Co";
    // The first address becomes the buyer's e-mail and is cut out of the block; what is left,
    // comma and second address included, stays in the name.
    f.from_block = "From:\nBuying office\nkaren@buyer.com.vn, karen@other.com";
    Record r = read(dir, f);
    EXPECT_EQ(r["vendor_attention"], "Vendor: 12345");
    EXPECT_EQ(r["vendor_name"], "Sunrise Garments Co");
    EXPECT_EQ(r["vendor_address"], "");
    EXPECT_EQ(r["po_number"], "0012");
    EXPECT_EQ(r["dept_number"], "");
    EXPECT_EQ(r["duns"], "");
    EXPECT_EQ(r["fob_point"], "Destination");  // a later line with the same label wins
    EXPECT_EQ(r["simple_domestic_pt"], "-");
    EXPECT_EQ(r["vendor_email"], "");  // a one-line "To" block has no e-mail line
    EXPECT_EQ(r["buyer_email"], "karen@buyer.com.vn");
    EXPECT_EQ(r["buyer_name"], "Buying office\n, karen@other.com");
}

// The words to draw at the top of page 3 and the four values that must come out of them. An empty
// string means that the field is expected to be present but empty.
struct BandCase {
    const char* name;
    std::vector<PoFixture::Word> words;
    const char* ship_to_name;
    const char* ship_to_address;
    const char* mark_for;
    const char* store;
};

class PurchaseOrderBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(PurchaseOrderBands, WordsOfPageThree) {
    TempDir dir;
    PoFixture f;
    // Replaces the default words completely, so nothing from the usual ship-to or mark-for text
    // can leak into a case.
    f.page_three_words = GetParam().words;
    Record r = read(dir, f);
    EXPECT_EQ(r["ship_to_name"], GetParam().ship_to_name);
    EXPECT_EQ(r["ship_to_address"], GetParam().ship_to_address);
    EXPECT_EQ(r["mark_for"], GetParam().mark_for);
    EXPECT_EQ(r["store_number"], GetParam().store);
}

// Words whose baselines are 4 apart make one line, so "WEST" joins the name; at 4.5 it starts a
// new line and becomes the address. Words too low on the page (88) or outside the two bands (x 230
// and 530) are ignored. A labelled store beats a bare number: "12" loses to "Store: 0123". With
// two bare numbers, "12" then "34", the lower one is taken.
INSTANTIATE_TEST_SUITE_P(
    Bands, PurchaseOrderBands,
    ::testing::Values(
        BandCase{"one_line", {{24, 20, "Ship To: ACME"}}, "ACME", "", "", ""},
        BandCase{"tops_four_apart", {{24, 20, "Ship To: ACME"}, {150, 24, "WEST"}}, "ACME WEST", "", "", ""},
        BandCase{"tops_four_and_a_half_apart",
                 {{24, 20, "Ship To: ACME"}, {150, 24.5, "WEST"}},
                 "ACME",
                 "WEST",
                 "",
                 ""},
        BandCase{"outside_the_bands", {{24, 88, "Ship To: LOW"}, {230, 20, "FAR"}, {530, 20, "Mark For: X"}}, "",
                 "", "", ""},
        BandCase{"store_in_text_wins", {{320, 40, "12"}, {320, 52, "Store: 0123"}}, "", "", "", "0123"},
        BandCase{"store_label_without_digits", {{320, 40, "12"}, {320, 52, "Store: A7"}}, "", "", "", "A7"},
        BandCase{"store_digit_lines", {{320, 40, "12"}, {320, 52, "34"}}, "", "", "", "34"},
        BandCase{"mark_for_lines", {{320, 18, "Mark For:"}, {320, 27, "DC 9"}}, "", "", "DC 9", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PurchaseOrderReader, HeaderRowMovesAColumnOfTheItemTable) {
    TempDir dir;
    PoFixture f;
    // The cost heading moves from column 8 to column 11. The row keeps "$12.50" in column 8 and
    // gets "$11.11" in column 11, so the result tells which column was read.
    f.header[8] = "";
    f.header[11] = "Cost/Unit";
    // Rows that do not have the line-item shape leave the table's reading in place.
    f.page_three_items[0].total_units = "60 ea";
    f.page_three_items[0].extra = {{11, "$11.11"}};
    f.page_four_items.clear();
    Record r = read(dir, f);
    // Stops the test before the items are indexed if the count is wrong.
    ASSERT_EQ(r["items"].size(), 1u);
    EXPECT_EQ(r["items"][0]["cost_unit"], "$11.11");
    EXPECT_EQ(r["items"][0]["total_units"], "60 ea");
    EXPECT_EQ(r["items"][0]["mfg_color"], "NAVY BLUE");
    EXPECT_EQ(r["items"][0]["upc"], "123456789012");
}

namespace {

PdfTable table_of(std::vector<std::vector<std::string>> rows) {
    PdfTable t;
    for (auto& row : rows) {
        t.rows.emplace_back();
        for (auto& cell : row) t.rows.back().push_back(cell == "<none>" ? PdfCell() : PdfCell(cell));
    }
    return t;
}

}  // namespace

TEST(PurchaseOrderReader, LineItemsByTheShapeOfTheirRows) {
    // The first row has the wanted shape once its empty cells are dropped: five texts starting
    // with a number, three currency amounts, then three whole numbers. The other five rows each
    // break that shape in one way, so a single item must remain. That item also shows the
    // clean-up: the line break in the colour becomes a space, and "000123" moves to the UPC with
    // its zeros kept.
    PdfTable table = table_of({
        // 10 kept cells with empty ones between them.
        {"1001", "", "ST-1", "<none>", "BLACK\nWHITE", "M", " Tee  shirt\nUPC:  000123 ", "$1.00", "", "$2.00",
         "$3.00", "1", "", "2", "3"},
        // 9 kept cells.
        {"1002", "ST-2", "RED", "M", "$1.00", "$2.00", "$3.00", "2", "3"},
        // First currency text is the fifth kept cell.
        {"1003", "ST-3", "RED", "M", "$1.00", "$2.00", "$3.00", "x", "1", "2", "3"},
        // Ends in a cell that is not a number.
        {"1004", "ST-4", "RED", "M", "Tee", "$1.00", "$2.00", "$3.00", "1", "2", "3 pcs"},
        // Only two currency texts.
        {"1005", "ST-5", "RED", "M", "Tee", "$1.00", "2.00", "$3.00", "1", "2", "3"},
        // First cell not a number.
        {"SKU", "ST-6", "RED", "M", "Tee", "$1.00", "$2.00", "$3.00", "1", "2", "3"},
    });
    // The tables are passed as pointers, so the table must outlive the call. The null entry checks
    // that a page without a table is skipped.
    auto items = parse_item_rows_from_tables({&table, nullptr});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dump(), item({"1001", "ST-1", "BLACK WHITE", "M", "Tee shirt", "000123", "$1.00", "$2.00",
                                     "$3.00", "1", "2", "3"})
                                   .dump());
}

TEST(PurchaseOrderReader, SummaryTotalsTakeTheLastMatch) {
    // Each string is the text of one page, and the empty one stands for a page without text. The
    // units of the third page, 20, replace the 10 of the first. Two quantities stand on the same
    // line, and the first of them, 7, is expected.
    Record totals = extract_summary_totals({"Total Units: 10\nTotal Cost: $1,234.56", "", "Total Units:20\n"
                                            "Total Cost 99.00 Total Qty. 7 Total Qty 8\nNumber Of Packs Ordered: 3"});
    EXPECT_EQ(totals["total_units"], "20");
    // The page has "99.00" without a currency sign; the result gets one, so that costs look alike.
    EXPECT_EQ(totals["total_cost"], "$99.00");
    EXPECT_EQ(totals["total_qty"], "7");
    EXPECT_EQ(totals["total_packs_ordered"], "3");
    // Neither text counts: the first label is in lower case and the second amount has one decimal
    // in place of two. All four keys are still there, in this order, with empty values.
    Record none = extract_summary_totals({"total units: 5", "Total Cost: $12.5"});
    EXPECT_EQ(none.dump(), R"({"total_packs_ordered":"","total_units":"","total_cost":"","total_qty":""})");
}

TEST(PurchaseOrderReader, TotalsOfLaterPagesReplacePageThrees) {
    TempDir dir;
    PoFixture f;
    // With five pages the closing lines move to page 5, and page 4 has item rows but no totals.
    // The units are then found on pages 3 and 5, the cost on page 3 alone.
    f.pages = 5;
    f.page_three_lines = {"Units: 11", "Total Cost: $5.00"};
    f.closing_lines = {"Units: 55"};
    Record r = read(dir, f);
    EXPECT_EQ(r["total_units"], "55");
    // A total that no later page repeats keeps its page 3 value; the merge must not overwrite it
    // with an empty one.
    EXPECT_EQ(r["total_cost"], "$5.00");
    EXPECT_EQ(r["total_qty"], "");
}

TEST(PurchaseOrderReader, CleanedText) {
    using moravel::readers::clean_text;
    // The bytes C2 A0 are a no-break space in UTF-8. Runs of these, spaces and tabs shrink to one
    // space, and each line loses its outer blanks, but the empty line between "d" and "e" stays.
    // The plain space after the last \xA0 is needed in the literal: a "b" straight after it would
    // be read as another hex digit.
    EXPECT_EQ(clean_text(" a\xC2\xA0\xC2\xA0 b \t c \n  d  \n\n e "), "a b c\nd\n\ne");
    EXPECT_EQ(clean_text(""), "");
    // Line breaks at the ends are removed too, so a text of blanks and breaks comes out empty.
    EXPECT_EQ(clean_text(" \n "), "");
}
