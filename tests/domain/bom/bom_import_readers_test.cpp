// The readers of bulk fabric workbooks and bulk trims balance sheets over
// workbooks made in code, their text rules as tables, the folder's files and
// the cell text cap.
#include "docs/xlsx/xlsx_writer.h"
#include "domain/bom/bulk_fabric.h"
#include "data/bom/bulk_import_runs.h"
#include "domain/bom/bulk_trims.h"
#include "domain/bom/fds_import.h"
#include "data/bom/fds_import.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"
#include "domain/bom/origins.h"
#include "domain/bom/record.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;
using moravel::test::put_row;

namespace {

namespace fs = std::filesystem;

// fabric_row fills these thirteen columns in the same order. A heading added or moved here needs
// the same change there, or values land under the wrong name.
const std::vector<docs::CellValue> FABRIC_HEADINGS = {
    "Style #", "Fabric", "Type of fabric", "Fabric Code", "Fabrication", "Color", "Color / Pantone",
    "CW (inch)", "CW (cm)", "Weight (GSM)", "Loss", "Cons", "Fabric Qty (kg)"};

// A bulk fabric row: style, fabric, type, code, fabrication, colour, pantone, inch, cm, weight, loss, cons, kg.
std::vector<docs::CellValue> fabric_row(std::string style, std::string fabric, std::string code, std::string colour,
                                        docs::CellValue cm = {}, docs::CellValue loss = 1.05) {
    // The width is 58 inches, and without a `cm` value it is the one the reader has. The loss of
    // 1.05 is a factor and reads as 5 percent.
    return {std::move(style), std::move(fabric), "Main", std::move(code), "100% Cotton", std::move(colour),
            "19-4052 TCX", 58.0, std::move(cm), 180.0, std::move(loss), 1.25, 320.5};
}

// Finds a row by its row number in the sheet, not by its place in the list. The pointer leads into
// `rows` and is null when the row was dropped, which some tests check for.
const Record* row_at(const std::vector<Record>& rows, const std::string& number) {
    for (const auto& row : rows)
        if (record_text(row, "source_row_number") == number) return &row;
    return nullptr;
}

TEST(BulkFabricText, RulesAsTables) {
    struct Case {
        const char* in;
        const char* number;
        const char* loss;
    };
    // Above 1 a loss is taken as a factor, less 1 and times 100: 1.035 gives 3.5 and 3 gives 200.
    // Values of 1 or less stay as they are, and so does text without a number. Grouping commas,
    // units and trailing zeros go first, so "1,234.50 m" becomes 1234.5 and then 123350.
    for (const Case& c : std::vector<Case>{{"150.50", "150.5", "14950"},
                                          {"150.0", "150", "14900"},
                                          {"1.05", "1.05", "5"},
                                          {"1.035", "1.035", "3.5"},
                                          {"0.05", "0.05", "0.05"},
                                          {"1", "1", "1"},
                                          {"3", "3", "200"},
                                          {"1,234.50 m", "1234.5", "123350"},
                                          {"abc", "abc", "abc"},
                                          {"", "", ""}}) {
        EXPECT_EQ(bulk_fabric_number_text(c.in), c.number) << c.in;
        EXPECT_EQ(bulk_fabric_loss_percent_text(c.in), c.loss) << c.in;
    }
    // Heading keys are lower case, with each run of spaces and marks turned into one space, so
    // headings that differ just in punctuation compare equal.
    EXPECT_EQ(bulk_fabric_header_key("  Color / Pantone "), "color pantone");
    EXPECT_EQ(bulk_fabric_header_key("CW (cm)"), "cw cm");
    // Runs of spaces and tabs shrink to one space, but a line break inside the cell survives as a
    // single newline.
    EXPECT_EQ(bulk_fabric_clean_text("  a \t  b\r\nc  "), "a b\nc");
    // Commas, semicolons and slashes part the codes; dashes and spaces inside a code are removed.
    // "ab-1" and "AB1" are therefore one style, kept at its first place.
    EXPECT_EQ(bulk_fabric_style_tokens("ab-1, cd 2; AB1 / ef3"), (std::vector<std::string>{"AB1", "CD2", "EF3"}));
    EXPECT_EQ(bulk_fabric_style_tokens(" , ; "), std::vector<std::string>{});
    // Joining splits the entries again, drops repeats and sorts, so the text does not depend on
    // the order of the rows.
    EXPECT_EQ(bulk_fabric_join_style_codes({"ZZ9, AB1", "ab1"}), "AB1, ZZ9");
    EXPECT_EQ(bulk_fabric_code_token(" navy / blue! "), "NAVY-BLUE");
}

TEST(BulkFabricReader, HeaderStrikeWidthsAndGroups) {
    docs::Workbook book;
    docs::Sheet& sheet = book.add_sheet("Fabric");
    // A title and a blank row stand before the headings, so the reader has to search for the
    // heading row.
    put_row(sheet, 1, {"Bulk fabric list"});
    put_row(sheet, 3, FABRIC_HEADINGS);
    put_row(sheet, 4, fabric_row("ab-12", "Jersey", "F-100", "Navy", 147.0));
    put_row(sheet, 5, fabric_row("CD34", "JERSEY", "f-100", "NAVY", 147.0));
    put_row(sheet, 6, fabric_row("EF56", "Rib", "F-200", "Red"));
    sheet.cell(6, 6).mutable_style().font.strike = true;  // the colour struck: the row goes
    put_row(sheet, 7, fabric_row("EF56", "Rib", "F-200", "Red"));
    sheet.cell(7, 2).mutable_style().font.strike = true;  // a struck fabric name keeps the row
    put_row(sheet, 8, {"GH78"});                          // no fabric and no code: passed over
    put_row(sheet, 9, fabric_row("GH78", "", "F-300", "Blue"));  // a code without a name makes no item
    docs::Sheet& other = book.add_sheet("Notes");
    // The fifth and sixth headings look usual, but "Colour" is not a spelling the reader takes.
    put_row(other, 1, {"Style", "Fabric", "Type of fabric", "Fabric code", "Fabrication", "Colour", "Color pantone"});
    put_row(other, 2, fabric_row("ZZ1", "Twill", "T-1", "Black"));

    auto rows = read_bulk_fabric_rows(book, true);
    ASSERT_EQ(rows.size(), 4u);  // rows 4, 5, 7, 9; the sheet with "Colour" has no header row
    const Record* first = row_at(rows, "4");
    ASSERT_TRUE(first);
    // The sheet says "ab-12"; the style is stored in the cleaned form, which lets rows written
    // differently meet under one code.
    EXPECT_EQ(record_text(*first, "style_code"), "AB12");
    EXPECT_EQ(record_text(*first, "width_value"), "147");
    EXPECT_EQ(record_text(*first, "width_unit"), "CM");  // centimetres win over inches
    EXPECT_EQ(record_text(*first, "gsm_unit"), "GSM");
    EXPECT_EQ(record_text(*first, "waste_percent"), "5");
    EXPECT_EQ(record_text(*first, "fabric_weight_uom"), "KG");
    // Row 7 has no centimetre value, so the 58 inches are used.
    const Record* inch = row_at(rows, "7");
    ASSERT_TRUE(inch);
    EXPECT_EQ(record_text(*inch, "width_unit"), "INCH");
    EXPECT_FALSE(row_at(rows, "6"));

    // The .xls reading never drops a row for a strike mark.
    EXPECT_EQ(read_bulk_fabric_rows(book, false).size(), 5u);

    // Four rows give two items: rows 4 and 5 are merged, row 7 stands alone and row 9 has no
    // fabric name.
    auto items = build_bulk_fabric_items(rows, "/in/fabric.xlsx", "2024-01-01 00:00:00");
    ASSERT_EQ(items.size(), 2u);  // one per material; letter case aside rows 4 and 5 are one
    const Record& jersey = items[0];
    // The merged item carries the styles of both rows, cleaned and in sorted order.
    EXPECT_EQ(record_text(jersey, "style_code"), "AB12, CD34");
    EXPECT_EQ(record_text(jersey, "item_name"), "Jersey");  // the first row as written
    EXPECT_EQ(record_text(jersey, "article_ref"), "F-100");
    EXPECT_EQ(record_text(jersey, "item_code"), "F-100");
    EXPECT_EQ(record_text(jersey, "status"), "approved");
    EXPECT_EQ(record_text(jersey, "bom_version"), "BULK");
    EXPECT_EQ(record_text(jersey, "spec_summary"), "Main | 100% Cotton | 147 CM | 180 GSM");
    Record payload = load_bom_source_payload(record_text(jersey, "source_payload_json"));
    // The merge loses no source data: both sheet rows are kept in the payload of the one item.
    EXPECT_EQ(payload["rows"].size(), 2u);
    EXPECT_EQ(payload["material_signature"].size(), 11u);
    EXPECT_EQ(record_text(items[1], "spec_summary"), "Main | 100% Cotton | 58 INCH | 180 GSM");
}

TEST(BulkFabricReader, AFileOfEachKindAndTheFolderRules) {
    test::TempDir dir;
    docs::Workbook book;
    docs::Sheet& sheet = book.add_sheet("Fabric");
    put_row(sheet, 1, FABRIC_HEADINGS);
    put_row(sheet, 2, fabric_row("AB12", "Jersey", "F-100", "Navy"));
    // Column 7 is the pantone column, so a strike there drops the row just as one on the colour
    // name does.
    sheet.cell(2, 7).mutable_style().font.strike = true;
    put_row(sheet, 3, fabric_row("AB12", "Rib", "F-200", "Navy"));
    // The book is written out and read back, so this also covers the strike mark surviving in the
    // file, unlike the test above that reads the book in memory.
    docs::write_xlsx(book, dir.path() / "b.xlsx");
    BomImportNotes notes;
    auto rows = parse_bulk_fabric_workbook(dir.path() / "b.xlsx", &notes);
    ASSERT_EQ(rows.size(), 1u);  // the struck colour code read back from the file
    EXPECT_EQ(record_text(rows[0], "item_code"), "F-200");
    EXPECT_THROW(
        {
            try {
                parse_bulk_fabric_workbook(dir.path() / "missing.xlsx");
            } catch (const std::exception& e) {
                // The text is checked in the inner handler, and the exception is thrown on so that
                // EXPECT_THROW still sees it.
                EXPECT_EQ(std::string(e.what()), "Bulk Fabric file not found: " + (dir.path() / "missing.xlsx").string());
                throw;
            }
        },
        std::exception);
    // The file exists, so it gets past the missing-file check and is refused for its type. The
    // message repeats the extension as written, in capitals.
    std::ofstream(dir.path() / "c.CSV") << "x";
    try {
        parse_bulk_fabric_workbook(dir.path() / "c.CSV");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported Bulk Fabric file type: .CSV");
    }
    // Folders: mixed formats refused, lock files and FIFOs passed over.
    fs::create_directories(dir.path() / "mixed");
    std::ofstream(dir.path() / "mixed" / "a.xls") << "x";
    std::ofstream(dir.path() / "mixed" / "b.xlsx") << "x";
    // The second part of the result is the message for the user. Both files hold junk, so the
    // refusal rests on the names and not on the contents.
    EXPECT_EQ(bulk_fabric_folder_files(dir.path() / "mixed").second,
              "The selected folder contains mixed Excel formats. Keep only one format (.xls, .xlsx, or .xlsm) in the "
              "folder before importing.");
    fs::create_directories(dir.path() / "locks" / "sub");
    std::ofstream(dir.path() / "locks" / "~$a.xlsx") << "x";
    // Files in subfolders are not looked for, so this one does not keep the folder from counting
    // as empty.
    std::ofstream(dir.path() / "locks" / "sub" / "deep.xlsx") << "x";
    // Opening a FIFO for reading waits until something writes to it, so an import that tried it
    // would hang. It has to be skipped by file type, although its name ends in .xlsx.
    ASSERT_EQ(mkfifo((dir.path() / "locks" / "pipe.xlsx").c_str(), 0600), 0);
    EXPECT_EQ(bulk_fabric_folder_files(dir.path() / "locks").second, "No Excel Bulk Fabric file found in the selected folder.");
    std::ofstream(dir.path() / "locks" / "B.xlsx") << "x";
    std::ofstream(dir.path() / "locks" / "a.XLSX") << "x";
    std::ofstream(dir.path() / "locks" / "c.xlsm") << "x";
    // The lock file, the FIFO and the subfolder are still there, so three files means they were
    // passed over here too. Extensions match whatever their case.
    auto files = bom_import_folder_files(dir.path() / "locks", {".xlsx", ".xlsm"});
    ASSERT_EQ(files.size(), 3u);
    // Names sort with case ignored; by byte value "B.xlsx" would come before "a.XLSX".
    EXPECT_EQ(files[0].filename(), "a.XLSX");
    EXPECT_EQ(files[1].filename(), "B.xlsx");
    EXPECT_EQ(files[2].filename(), "c.xlsm");
}

TEST(BulkFabricCodes, TheFabricCodeThenTheColourThenADigest) {
    Record item = default_bom_item_payload();
    item["article_ref"] = "f-100";
    item["color"] = "Navy Blue";
    // The candidates go from the plainest code to the most specific, so a caller can take the next
    // one when a code is already in use.
    auto codes = bulk_fabric_item_code_candidates(item);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], "F-100");
    EXPECT_EQ(codes[1], "F-100-NAVY-BLUE");
    // The last candidate is the second one with a dash and six more characters.
    ASSERT_EQ(codes[2].size(), std::string("F-100-NAVY-BLUE-").size() + 6);
    EXPECT_TRUE(codes[2].starts_with("F-100-NAVY-BLUE-"));
}

TEST(BulkTrimsText, RulesAsTables) {
    struct Loss {
        const char* in;
        const char* out;
    };
    // Trims read a loss more narrowly than fabrics: 1.125 is a factor and gives 12.5, but 2, 3 and
    // 5 are already percentages and stay, where the fabric rule turns 3 into 200. A comma is
    // dropped and not read as a decimal point, so "1,05" becomes 105.
    for (const Loss& c : std::vector<Loss>{{"1.03", "3"}, {"1.125", "12.5"}, {"5", "5"}, {"2", "2"}, {"3", "3"},
                                          {"3%", "3%"}, {"1,05", "105"}, {"", ""}})
        EXPECT_EQ(bulk_trims_loss_percent_text(c.in), c.out) << c.in;
    // Zero and false count as blank cells, which is what lets an entered 0 give way to another
    // column.
    EXPECT_EQ(bulk_trims_clean_text(docs::CellValue(0.0)), "");
    EXPECT_EQ(bulk_trims_clean_text(docs::CellValue(false)), "");
    // A line break inside a cell becomes " / ", where the fabric reader would keep the newline.
    EXPECT_EQ(bulk_trims_clean_text(docs::CellValue(std::string(" a\nb "))), "a / b");
    EXPECT_EQ(bulk_trims_number_text("1,250.500 pcs"), "1250.5");
    EXPECT_EQ(bulk_trims_number_text("n/a"), "n/a");
    EXPECT_EQ(bulk_trims_uom_text("meters"), "M");
    EXPECT_EQ(bulk_trims_uom_text("Pcs"), "EA");
    // A unit without a known short form is kept in capitals and not dropped.
    EXPECT_EQ(bulk_trims_uom_text("cone"), "CONE");
    using VU = std::pair<std::string, std::string>;
    // Number and unit may stand together or apart, and the unit goes through the same short forms.
    // A bare number leaves the unit empty.
    EXPECT_EQ(bulk_trims_measurement_value_unit("5000 m"), (VU{"5000", "M"}));
    EXPECT_EQ(bulk_trims_measurement_value_unit("3000yds"), (VU{"3000", "YDS"}));
    EXPECT_EQ(bulk_trims_measurement_value_unit("4000"), (VU{"4000", ""}));
    EXPECT_EQ(bulk_trims_measurement_value_unit(""), (VU{"", ""}));
    EXPECT_EQ(bulk_trims_type_section("Main label woven"), (VU{"Label", "Main Label"}));
    EXPECT_EQ(bulk_trims_type_section("hang tag"), (VU{"Packaging", "Hangtag"}));
    EXPECT_EQ(bulk_trims_type_section("Elastic hanger loop"), (VU{"Trims", "Elastic"}));  // the first rule wins
    // An item that fits no rule still gets a section and a type, so no trim is left without a
    // group.
    EXPECT_EQ(bulk_trims_type_section("Button"), (VU{"Trims", "Bulk Trims"}));
    EXPECT_EQ(bulk_trims_code_token("  a--b c!  "), "A-B-C");
    // A single part of a code is cut at 28 characters.
    EXPECT_EQ(bulk_trims_code_token(std::string(40, 'X')).size(), 28u);
    // The letters must be followed by digits alone, and by at least one. Such a value in the style
    // column is a reference, not a style.
    EXPECT_TRUE(bulk_trims_style_is_reference_code("brl123"));
    EXPECT_FALSE(bulk_trims_style_is_reference_code("BRL"));
    EXPECT_FALSE(bulk_trims_style_is_reference_code("BRL12A"));
    // Row numbers come in order of first sight, and E12 counts once. "$E$9" adds nothing, as a
    // reference with dollar signs is not taken up, while the sheet name before G7 is ignored.
    EXPECT_EQ(bulk_trims_referenced_rows({"=E12", "=SUM(F3:F4)+E12", "=$E$9", "=Sheet1!G7"}),
              (std::vector<int>{12, 3, 4, 7}));
}

// A balance sheet: summary rows, the table heading on row 6, trims below.
docs::Workbook balance_sheet_book() {
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("SS24");
    put_row(s, 1, {"The Balance Sheet"});
    // In this block the second column holds a style and the fifth its colour. Rows without a
    // colour of their own and formulas pointing here are resolved through it.
    put_row(s, 3, {{}, "AB12", {}, {}, "NAVY"});
    put_row(s, 4, {{}, "CD34", {}, {}, "RED"});
    put_row(s, 6, {"No", "Item", "Style", "Description", "Unit", "Trim color", "Size", "Order Q'ty", "Cons (buyer)",
                   "Cons (fty)", "Loss", "Need Q'ty", "Actual in put", "BLC"});
    // The figures agree: 1000 pieces at 4 each with the 1.03 factor need 4120, and 4200 less 4120
    // leaves the 80 in the last column.
    put_row(s, 7, {1.0, "Button", "AB12", "4 hole 18L", "pcs", {}, "18L", 1000.0, 4.0, 0.0, 1.03, 4120.0, 4200.0, 80.0});
    put_row(s, 8, {2.0, {}, {}, "4 hole 24L", {}, "Black", "24L", 1000.0, 2.0, 2.1, 1.03});  // item, style, unit filled down
    put_row(s, 9, {{}, "Item", "Style", "Description", "Unit"});                            // a repeated heading
    // Headings repeated at a page break must not become an item, nor end the table.
    put_row(s, 10, {3.0, "Hangtag", "AB12", "Brand tag", "pcs", {}, {}, 1000.0, 1.0});
    put_row(s, 11, {4.0, "Main label", "BRL001", "Woven", "pcs", "White"});
    // The style cell holds a BRL code, which is not a style, so the row has to get its style from
    // the summary row this formula names.
    s.set_formula(11, 5, "E4&\"\"", std::string("pcs"));  // points at summary row 4: style CD34
    put_row(s, 12, {5.0, "Sewing thread", "AB12", "Poly 40/2", "cone", "Navy", "5000 m", {}, {}, 0.2});
    put_row(s, 13, {6.0, "Shell fabric", "AB12", "Jersey", "m"});  // fabric rows are the other import's
    put_row(s, 14, {7.0, "Button", "AB12", "4 hole 18L", "pcs", {}, "18L"});  // a repeat of row 7's pair
    put_row(s, 15, {8.0, "Zipper", {}, "Nylon", "pcs", {}, "20cm"});
    // "Zipper" spans rows 15 to 16; row 16 holds its own description only.
    s.merges.push_back({15, 2, 16, 2});
    put_row(s, 16, {9.0, {}, {}, "Metal", {}, {}, "20cm"});
    docs::Sheet& other = book.add_sheet("Other");
    // This sheet has a proper heading row but not the balance sheet title, so its Button for ZZ9
    // must not appear.
    put_row(other, 1, {"Notes"});
    put_row(other, 2, {"No", "Item", "Style", "Description", "Unit"});
    put_row(other, 3, {1.0, "Button", "ZZ9", "x", "pcs"});
    // There is no style column here, and the title is in capitals. The style has to come from the
    // sheet name, cleaned from gh-78 to GH78.
    docs::Sheet& titled = book.add_sheet("gh-78");
    put_row(titled, 1, {"THE BALANCE SHEET"});
    put_row(titled, 2, {"Item", "Description", "Unit"});
    put_row(titled, 3, {"Snap", "Brass", "set"});
    return book;
}

TEST(BulkTrimsReader, FillDownMergesReferencesColoursThreadsAndDuplicates) {
    auto rows = read_bulk_trims_rows(balance_sheet_book());
    std::map<std::string, Record> by_row;
    // Row numbers repeat from sheet to sheet, so the map takes rows of the one sheet; otherwise
    // row 3 of another could stand in for a dropped row.
    for (const auto& row : rows)
        if (record_text(row, "source_sheet") == "SS24") by_row[record_text(row, "source_row_number")] = row;
    // Seven rows from SS24 and one from gh-78. On a failure the rows read are printed in full.
    ASSERT_EQ(rows.size(), 8u) << Json(rows).dump(1);
    // Row 9 is a repeated heading, row 13 is fabric and row 14 gives the same style and code as
    // row 7, which came first and is kept.
    ASSERT_EQ(by_row.size(), 7u);  // rows 7, 8, 10, 11, 12, 15, 16
    const Record& button = by_row["7"];
    // The code joins style, item, description, colour and size, each in its cleaned form, so the
    // colour found in the summary block is part of it.
    EXPECT_EQ(record_text(button, "item_code"), "AB12-BUTTON-4-HOLE-18L-NAVY-18L");
    EXPECT_EQ(record_text(button, "color"), "NAVY");  // no colour of its own: the summary block's
    EXPECT_EQ(record_text(button, "qty_per_garment"), "4");  // the factory cons reads 0: the buyer's
    EXPECT_EQ(record_text(button, "waste_percent"), "3");
    EXPECT_EQ(record_text(button, "uom"), "EA");
    EXPECT_EQ(record_text(button, "include_reason"), "direct-style");
    EXPECT_EQ(record_text(button, "actual_in_house"), "80");
    const Record& filled = by_row["8"];
    EXPECT_EQ(record_text(filled, "item_name"), "Button");
    EXPECT_EQ(record_text(filled, "style_code"), "AB12");
    EXPECT_EQ(record_text(filled, "color"), "Black");
    // The factory figure of 2.1 wins over the buyer's 2; the buyer's figure is used when the
    // factory cell is blank or 0, as in row 7.
    EXPECT_EQ(record_text(filled, "qty_per_garment"), "2.1");
    EXPECT_EQ(record_text(by_row["10"], "color"), "");  // a hangtag has no colour of its own
    const Record& label = by_row["11"];
    // The formula on row 11 points at E4, and the style on row 4 is CD34. The BRL code is not lost
    // but moves to the source reference.
    EXPECT_EQ(record_text(label, "style_code"), "CD34");
    EXPECT_EQ(record_text(label, "include_reason"), "summary-reference");
    EXPECT_EQ(record_text(label, "source_ref"), "BRL001");
    EXPECT_EQ(record_text(label, "item_code"), "CD34-MAIN-LABEL-BRL001-WOVEN-WHITE-24L");  // the size filled down
    // The two lists count from 0, so index 4 is column E. One keeps the formula and the other the
    // value it showed, so a later reader can tell where the style came from.
    EXPECT_EQ(label["raw_values"][4], "=E4&\"\"");
    EXPECT_EQ(label["display_values"][4], "pcs");
    const Record& thread = by_row["12"];
    EXPECT_EQ(record_text(thread, "section"), "Thread");
    // For thread, "5000 m" in the size column is a length and not a size, so the number and unit
    // are split off and the size reads ALL.
    EXPECT_EQ(record_text(thread, "length_value"), "5000");
    EXPECT_EQ(record_text(thread, "length_unit"), "M");
    EXPECT_EQ(record_text(thread, "trim_size_um"), "ALL");
    EXPECT_EQ(record_text(by_row["16"], "item_name"), "Zipper");  // the merged cell over its rows
    EXPECT_EQ(record_text(by_row["16"], "style_code"), "AB12");   // the style filled down
    // Sheets are read in workbook order, so the single row of the last sheet is at the end.
    const Record& titled = rows.back();
    EXPECT_EQ(record_text(titled, "style_code"), "GH78");  // no style at all: the sheet title
    EXPECT_EQ(record_text(titled, "include_reason"), "sheet-title");

    auto items = build_bulk_trims_items(rows, "/in/trims.xlsx");
    // Each trims row makes one item, as repeats were already dropped while reading; fabric rows,
    // in contrast, are merged at this step.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(record_text(items[0], "status"), "checking");
    EXPECT_EQ(record_text(items[0], "bom_version"), "BULK-TRIMS");
    EXPECT_EQ(record_text(items[0], "spec_summary"), "4 hole 18L | NAVY | 18L | Cons 4 EA");
    // No time was passed in, so the item carries an empty one and not the current time.
    EXPECT_EQ(record_text(items[0], "created_at"), "");
}

TEST(BulkTrimsReader, ALongItemCodeTakesItsShortForm) {
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("X");
    put_row(s, 1, {"THE BALANCE SHEET"});
    put_row(s, 2, {"Item", "Style", "Description", "Unit", "Color", "Size"});
    // Long text in each part but the style pushes the joined code past the limit and forces the
    // short form.
    put_row(s, 3, {"Printed woven label with care content", "AB12", std::string(60, 'D'), "pcs",
                   "Navy blue heather melange", "XS-S-M-L-XL-XXL"});
    auto rows = read_bulk_trims_rows(book);
    ASSERT_EQ(rows.size(), 1u);
    std::string code = record_text(rows[0], "item_code");
    EXPECT_LE(code.size(), 96u);
    // Each part cut to its room, the description left out, and a digest of the long code.
    const std::string head = "AB12-PRINTED-WOVEN-LABEL--NAVY-BLUE-HEATHE-XS-S-M-L-X-";
    EXPECT_TRUE(code.starts_with(head)) << code;
    // The head has 54 characters, so the code comes to 62, well inside the limit of 96. The eight
    // from the digest tell apart items whose cut parts are the same.
    EXPECT_EQ(code.size(), head.size() + 8);
}

TEST(BomImportCells, TextPastTheCapIsCutWithANote) {
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("S");
    put_row(s, 1, {"THE BALANCE SHEET"});
    put_row(s, 2, {"Item", "Style", "Description", "Unit"});
    std::string long_text;
    // Two-byte characters show what the cap counts: the text is 80,000 bytes long but 40,000
    // characters.
    for (int i = 0; i < 40000; ++i) long_text += "\xC3\xA9";  // two bytes a character
    put_row(s, 3, {"Button", "AB12", long_text, "pcs"});
    BomImportNotes notes;
    auto rows = read_bulk_trims_rows(book, &notes);
    ASSERT_EQ(rows.size(), 1u);
    // 32,767 characters are kept, which here is 65,534 bytes. A cap in bytes would keep about half
    // as many and could split a character.
    EXPECT_EQ(record_text(rows[0], "description").size(), 32767u * 2);
    ASSERT_EQ(notes.lines.size(), 1u);
    EXPECT_EQ(notes.lines[0], "sheet S cell C3: text cut to 32,767 characters");
}

TEST(BomImportCells, AFarCellAndTwentyThousandMergesEndInBoundedTime) {
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("S");
    put_row(s, 1, {"THE BALANCE SHEET"});
    put_row(s, 2, {"Item", "Style", "Description", "Unit"});
    for (int r = 0; r < 20000; ++r) {
        int row = 3 + r;
        // The descriptions repeat after 5000 rows, so each of D0 to D4999 occurs four times under
        // the same style.
        put_row(s, row, {"Button", "AB12", "D" + std::to_string(r % 5000), "pcs"});
        // Each row has its own range over columns 5 to 30, beside the four columns in use, so the
        // ranges add work without changing a value.
        s.merges.push_back({row, 5, row, 30});
    }
    // The last cell an .xlsx sheet can have. Walking the whole rectangle up to it would mean over
    // 17 thousand million cells, so the reader must go by the cells in use.
    s.cell(1048576, 16384).value = std::string("far");
    // A steady clock is used because a change of the system time must not alter the measured span.
    auto started = std::chrono::steady_clock::now();
    auto rows = read_bulk_trims_rows(book);
    auto spent = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(rows.size(), 5000u);  // repeats of one style and code kept once
    // A scan of every range per cell would take hours here; the index takes seconds even on a busy machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(spent).count(), 60);
}

TEST(BomMergeIndex, AnswersAsTheScanDoes) {
    docs::Sheet s;
    s.name = "S";
    for (int r = 1; r <= 30; ++r)
        for (int c = 1; c <= 12; ++c) s.cell(r, c).value = 1.0;
    // The ranges cover a block, a single row, a single column and one lone cell, and the last runs
    // to row 40, beyond the filled rows.
    s.merges = {{2, 2, 4, 3}, {1, 5, 1, 9}, {10, 1, 20, 1}, {6, 6, 6, 6}, {25, 10, 40, 12}};
    docs::MergeIndex index(s);
    // The sheet's own plain lookup is the measure, asked for each filled cell, so cells just
    // outside a range are compared as well as those inside.
    for (int r = 1; r <= 30; ++r)
        for (int c = 1; c <= 12; ++c) EXPECT_EQ(index.at(r, c), s.merge_at(r, c)) << r << "," << c;
}

TEST(FdsItems, IdsSummariesAndNotes) {
    Json fds = {{"article", "ab-100"}, {"fds_date", "2024-03-01"}, {"commodity", "Knit"}, {"description", "Jersey"},
                {"content", "/"}, {"construction", "Single"}, {"finish", "V\u00e1i \"d\u1ec7t\""}, {"gsm_value", "180"}, {"gsm_unit", "GSM"},
                {"width_value", ""}, {"width_unit", ""}, {"surcharge_note", "USD 0.3/M"},
                {"variants", Json::array({Json{{"item_code", ""}, {"color", "X"}},
                                          Json{{"print_type", "Solid"}, {"item_code", "ab-100-navy-solid"},
                                               {"color", "Navy"}, {"price", "3.2"}, {"currency", "USD"},
                                               {"purchase_uom", "M"}}})}};
    // Of the two variants the first has no item code and is skipped, so one item comes back.
    auto items = build_bom_items_from_fds_data(fds, "", "FDS", "", "2024-01-01 00:00:00");
    ASSERT_EQ(items.size(), 1u);
    const Record& item = items[0];
    // The id follows from the code in capitals, so importing the same sheet again meets the same
    // item and does not make a second one.
    EXPECT_EQ(record_text(item, "item_id"), stable_fds_bom_item_id("fds", "AB-100-NAVY-SOLID"));
    EXPECT_EQ(record_text(item, "item_code"), "AB-100-NAVY-SOLID");
    EXPECT_EQ(record_text(item, "source_item_index"), "1");  // the skipped variant still counts
    EXPECT_EQ(record_text(item, "source_section"), "FDS");
    EXPECT_EQ(record_text(item, "style_code"), "");
    // Description, print type and colour make up the name.
    EXPECT_EQ(record_text(item, "item_name"), "Jersey Solid Navy");
    // Empty parts are left out along with their separators: the content given as "/" and the
    // missing width leave no trace.
    EXPECT_EQ(record_text(item, "spec_summary"), "Knit | Jersey | Single | 180 GSM | Color: Navy | Solid");
    EXPECT_EQ(record_text(item, "purchase_note"), "SURCHARGE FOR UNDER MOQ/MCQ: USD 0.3/M");
    // The payload holds the whole record and this variant, non-ASCII text as it is.
    EXPECT_EQ(record_text(item, "source_payload_json"),
              dump_bom_source_payload(Json{{"fds", fds}, {"variant", fds["variants"][1]}}));
    EXPECT_NE(record_text(item, "source_payload_json").find("V\u00e1i \\\"d\u1ec7t\\\""), std::string::npos);
    // Article in capitals and date, parted by a control character that does not occur in normal
    // text. The literal is written in two pieces because a hex escape takes in all hex digits
    // after it, and would swallow those of 2024.
    EXPECT_EQ(fds_sheet_key(fds), "AB-100\x1f" "2024-03-01");
    // Without a date there is no key, so such sheets cannot be matched to one another by article
    // alone.
    EXPECT_EQ(fds_sheet_key(Json{{"article", "A"}, {"fds_date", ""}}), "");
    // The surcharge goes on a line of its own below the user's note. When its text is already
    // somewhere in the note nothing is added, so repeated imports do not pile it up.
    EXPECT_EQ(merge_fds_purchase_note("Old note", "USD 0.3/M"), "Old note\nSURCHARGE FOR UNDER MOQ/MCQ: USD 0.3/M");
    EXPECT_EQ(merge_fds_purchase_note("has USD 0.3/M", "USD 0.3/M"), "has USD 0.3/M");
}

}  // namespace
