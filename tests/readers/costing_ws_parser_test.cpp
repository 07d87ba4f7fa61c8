/*
 * Checks that parse_costing_worksheet_with_registry turns a costing workbook into the expected
 * JSON rows, sheet choice and error texts. Each test works in its own TempDir and parses from
 * disk, so the path under test runs from the stored file to the finished record. The first tests
 * build their files with the Workbook model and write_xlsx; the later ones write the sheet XML by
 * hand to control how cells are stored. The helpers share one column layout, HEADER, and a row
 * built by data_row is only right under that header.
 */
#include <gtest/gtest.h>

#include "docs/xlsx/xlsx_writer.h"
#include "readers/costing_ws_parser.h"
#include "support/biff8_writer.h"
#include "support/child_run.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

using moravel::Json;
using moravel::docs::CellValue;
using moravel::docs::Sheet;
using moravel::docs::Workbook;
using moravel::docs::WorkbookError;
using moravel::readers::CostingWorksheetParseError;
using moravel::readers::parse_costing_worksheet_with_registry;
using moravel::test::put_row;
using moravel::test::TempDir;

namespace {

// Builds the std::string first, so the cell holds text and the tables below can use plain
// literals.
CellValue s(const char* text) { return std::string(text); }
CellValue n(double value) { return value; }
// An empty cell. In a row list it holds a column's place, so that the values after it stay under
// their own headers.
const CellValue none{};

// The header row used by most cases, in the buyer's own words.
const std::vector<CellValue> HEADER = {
    s("Dept #"), s("MJ Class"), s("Sub Class"), s("Brand"), s("Manf Style #"), s("Description"), s("Fabrication"),
    s("Composition"), s("Manf. Color"), s("Color Code"), s("Product Type"), s("Ticket Type"), s("Total Units"),
    s("Allocation Multiple"), s("Min"), s("Max"), s("Inner"), s("Outer"), s("Size Range"), s("Size Scale"),
    s("Est. CBM"), s("Hanger Supplier"), s("Hanger Type"), s("Item Type for Freight"), s("Item Retail"), s("PO #"),
    s("Season")};

// A data row by field: style, description, colour, units, plus extras.
std::vector<CellValue> data_row(CellValue style, CellValue description, CellValue colour, CellValue units,
                                CellValue brand = {}, CellValue size_range = {}, CellValue season = {}) {
    // Sized from HEADER, so columns that are not set stay empty. The indexes are zero-based places
    // in HEADER: 4 is "Manf Style #", 12 is "Total Units", 26 is "Season". A column put into the
    // middle of HEADER shifts them, and they must change with it.
    std::vector<CellValue> row(HEADER.size());
    row[3] = brand;
    row[4] = style;
    row[5] = description;
    row[8] = colour;
    row[12] = units;
    row[18] = size_range;
    row[26] = season;
    return row;
}

// Adds a sheet with a title in row 1 and HEADER in row 3 by default, so the data starts at row 4.
// The title makes the reader search for its header instead of taking the first row. The reference
// points into the workbook, which must outlive it.
Sheet& order_sheet(Workbook& wb, const std::string& name, int header_row = 3) {
    Sheet& sheet = wb.add_sheet(name);
    put_row(sheet, 1, {s("Costing worksheet")});
    put_row(sheet, header_row, HEADER);
    return sheet;
}

// Catches std::exception so that one helper serves both error types seen here,
// CostingWorksheetParseError and WorkbookError. The type is lost on the way, so tests that care
// about it add an EXPECT_THROW. A parse that succeeds gives "no error", which then shows up in the
// failed comparison.
std::string error_of(const std::filesystem::path& path) {
    try {
        parse_costing_worksheet_with_registry(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

// Row 4 has a value in each column but Brand, and several need cleaning: "dkl-123 a" becomes
// "DKL123A", line breaks and double blanks become single blanks, the numbers 410 and 4501234
// become text, and a season of 0 counts as empty, so "SPRING 25" comes from the file name.
TEST(CostingWorksheetReader, BuildsTheFullRowRecord) {
    TempDir dir;
    Workbook wb;
    Sheet& bfl = order_sheet(wb, "BFL");
    put_row(bfl, 4,
            {s("D12"), s("Knit  Tops"), s("Tees"), none, s("dkl-123 a"), s(" Crew\nneck tee "), s("Jersey"),
             s("100% Cotton"), s("NAVY"), n(410), s("TOP"), s("Hang"), n(120.0), n(6), n(12), n(48), n(6), n(24),
             s("S-XL"), s("1-2-2-1"), n(0.125), s("Mainetti"), s("H1"), s("Apparel"), n(19.99), n(4501234), n(0)});
    // A formula's saved result is what counts.
    bfl.set_formula(5, 13, "=SUM(M4:M4)", 24.0);
    // Starts at column 5, under "Manf Style #", so the row has just a style, a description and the
    // formula's units in column 13. The empty columns lead to the fallbacks checked on the second
    // item.
    put_row(bfl, 5, {s("ABC777"), s("Shorts")}, 5);
    write_xlsx(wb, dir / "ABC WS-Spring 25 costing.xlsx");

    // The style DKL123A begins with the prefix DKL, so its row gets "Dink Up - Lady", the
    // collection and the gender with a capital. The bare string checks that an entry that is not
    // an object is passed over and does not stop the parse.
    const Json registry = Json::parse(R"([{"prefix": "DKL", "collection": "Dink Up", "gender": "lady", "active": true},
                                           "not a row"])");
    const Json result = parse_costing_worksheet_with_registry(dir / "ABC WS-Spring 25 costing.xlsx", registry);
    const std::string path = (dir / "ABC WS-Spring 25 costing.xlsx").string();

    Json expected_row = Json::parse(R"({
        "source_kind": "worksheet", "source_pdf": "", "source_workbook": "", "source_sheet": "BFL",
        "source_row_number": 4, "collection": "Dink Up - Lady", "season": "SPRING 25", "style_code": "DKL123A",
        "mfg_style": "DKL123A", "color_label": "NAVY", "description": "Crew neck tee", "image_path": "",
        "page_image_path": "", "page_number": null, "crop_meta": {}, "dept_number": "D12", "mj_class": "Knit Tops",
        "sub_class": "Tees", "manf_color": "NAVY", "mfg_color": "NAVY", "color_code": "410", "product_type": "TOP",
        "ticket_type": "Hang", "packing_type": "BFL", "fabrication": "Jersey", "total_units": 120,
        "allocation_multiple": 6, "min_qty": 12, "max_qty": 48, "inner_pack": 6, "outer_pack": 24,
        "size_range": "S-XL", "size_scale": "1-2-2-1", "est_cbm": 0.125, "hanger_supplier": "Mainetti",
        "hanger_type": "H1", "item_type_for_freight": "Apparel", "item_retail": 19.99, "po_number": "4501234",
        "brand": "", "composition": "100% Cotton"})");
    // Both fields hold the path of the workbook, source_pdf too. It changes with the temp folder,
    // so it cannot stand in the literal above.
    expected_row["source_pdf"] = path;
    expected_row["source_workbook"] = path;
    ASSERT_EQ(result["items"].size(), 2u);
    EXPECT_EQ(result["items"][0], expected_row);
    EXPECT_EQ(result["items"][0].dump(), expected_row.dump());  // key order too

    // No brand and a prefix outside the registry: the file name gives the collection.
    const Json& second = result["items"][1];
    EXPECT_EQ(second["collection"], "ABC");
    EXPECT_EQ(second["total_units"], 24);
    // With neither colour nor size range, the label falls back to the row number on the sheet.
    EXPECT_EQ(second["color_label"], "Row 5");
    // Missing numbers are null, while a missing text, such as the first row's brand, is an empty
    // string.
    EXPECT_EQ(second["allocation_multiple"], nullptr);
    EXPECT_EQ(second["est_cbm"], nullptr);

    EXPECT_EQ(result["source_kind"], "worksheet");
    // The collection for the whole workbook equals the first item's here, although the second item
    // has ABC.
    EXPECT_EQ(result["collection"], "Dink Up - Lady");
    EXPECT_EQ(result["season"], "SPRING 25");
    EXPECT_EQ(result["source_pdf"], path);
    EXPECT_EQ(result["source_workbook"], path);
    EXPECT_EQ(result["source_sheet"], "BFL");
    ASSERT_EQ(result["sheet_imports"].size(), 1u);
    const Json& one = result["sheet_imports"][0];
    std::vector<std::string> keys;
    // Gathered in iteration order, so the comparison fixes the order of the keys as well as their
    // names.
    for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source_kind", "collection", "season", "source_pdf", "source_workbook",
                                              "source_sheet", "items"}));
    EXPECT_EQ(one["items"], result["items"]);
}

TEST(CostingWorksheetReader, ChoosesTheOrderSheets) {
    struct Case {
        std::vector<std::string> sheets;
        std::string read;  // the joined sheet names, or the error
        // Packing type of the first item; empty marks a case that must fail.
        std::string packing;
    };
    // BFL is read before BLS whatever their order in the workbook, and "Costing Worksheet" is left
    // alone when one of them is there. Case and a trailing blank do not matter for the match: "bls
    // " is found, keeps its blank in source_sheet and gives the packing type "BLS".
    const std::vector<Case> cases = {
        {{"Costing Worksheet", "BLS", "BFL"}, "BFL, BLS", "BFL"},
        {{"bls ", "Costing Worksheet"}, "bls ", "BLS"},
        {{"Notes", "costing worksheet"}, "costing worksheet", "COSTING WORKSHEET"},
        {{"Notes"}, "The workbook has no sheet 'BFL', 'BLS' or 'Costing Worksheet'.", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        Workbook wb;
        for (const auto& name : c.sheets) {
            Sheet& sheet = order_sheet(wb, name);
            // The same single row on each sheet, so the number of items tells how many sheets were
            // read.
            put_row(sheet, 4, data_row(s("XYZ1"), s("Tee"), s("RED"), n(10)));
        }
        write_xlsx(wb, dir / "book.xlsx");
        if (c.packing.empty()) {
            EXPECT_EQ(error_of(dir / "book.xlsx"), c.read);
            continue;
        }
        const Json result = parse_costing_worksheet_with_registry(dir / "book.xlsx");
        EXPECT_EQ(result["source_sheet"], c.read);
        EXPECT_EQ(result["items"][0]["packing_type"], c.packing);
        // Neither the row nor the name book.xlsx has a season, and "-" stands for that.
        EXPECT_EQ(result["season"], "-");
        // With one row per sheet this asks for one import per sheet read: two in the first case,
        // one in the next two.
        EXPECT_EQ(result["sheet_imports"].size(), result["items"].size());
    }
}

TEST(CostingWorksheetReader, FindsTheHeaderRow) {
    TempDir dir;
    {
        Workbook wb;
        Sheet& sheet = wb.add_sheet("BFL");
        // A header as far down as row 121 is not found, so the search has an end. The parse then
        // fails instead of returning no rows.
        put_row(sheet, 121, HEADER);
        put_row(sheet, 122, data_row(s("XYZ1"), s("Tee"), s("RED"), n(10)));
        write_xlsx(wb, dir / "late.xlsx");
        EXPECT_EQ(error_of(dir / "late.xlsx"), "Khong tim thay header hop le trong sheet 'BFL'.");
    }
    {
        Workbook wb;
        Sheet& sheet = wb.add_sheet("BFL");
        // A row with the style and colour columns but no description is passed over.
        put_row(sheet, 2, {s("Manf Style #"), s("Manf. Color"), s("Total Units")});
        // These cells would be read as an order if row 2 passed for the header; the single item
        // expected below shows that they are not.
        put_row(sheet, 3, {s("XYZ9"), s("BLUE"), n(5)});
        // "Manf.  Color" in another case still maps; Inner and Inner Pack: the leftmost wins.
        put_row(sheet, 5, {s("MANF STYLE #"), s("DESCRIPTION"), s("Manf.  COLOR"), s("total units"), s("Inner"),
                           s("Inner Pack")});
        put_row(sheet, 6, {s("XYZ1"), s("Tee"), s("RED"), n(10), n(6), n(12)});
        write_xlsx(wb, dir / "header.xlsx");
        const Json result = parse_costing_worksheet_with_registry(dir / "header.xlsx");
        ASSERT_EQ(result["items"].size(), 1u);
        // The number is the row's place on the sheet, not its distance from the header in row 5.
        EXPECT_EQ(result["items"][0]["source_row_number"], 6);
        EXPECT_EQ(result["items"][0]["manf_color"], "RED");
        EXPECT_EQ(result["items"][0]["inner_pack"], 6);
    }
}

TEST(CostingWorksheetReader, SkipsRowsWithoutStyleOrUnits) {
    TempDir dir;
    Workbook wb;
    Sheet& sheet = order_sheet(wb, "BFL");
    // Rows 4 to 8 each break one rule: zero units, no units, units that are no number, a style of
    // zero, a hidden row. Only rows 9 and 10 are kept.
    put_row(sheet, 4, data_row(s("AAA1"), s("zero units"), s("RED"), n(0)));
    put_row(sheet, 5, data_row(s("AAA2"), s("no units"), s("RED"), none));
    put_row(sheet, 6, data_row(s("AAA3"), s("text units"), s("RED"), s("TBD")));
    put_row(sheet, 7, data_row(n(0), s("style zero"), s("RED"), n(5)));
    put_row(sheet, 8, data_row(s("AAA4"), s("hidden"), s("RED"), n(5)));
    sheet.row_info[8].hidden = true;
    // The text "0" counts as an empty season, just as the number 0 does, so "WINTER 2026" comes
    // from the file name. Without a colour the label is made from the size range; row 10 has
    // neither and gets its row number.
    put_row(sheet, 9, data_row(s("AAA5"), s("kept"), none, n(12.0), none, s("S-XL"), s("0")));
    // Units stored as the text "7" are read as a number, and the row's own season goes before the
    // one in the file name.
    put_row(sheet, 10, data_row(s("AAA6"), s("kept too"), none, s("7"), s("Silver"), none, s("FALL 2025")));
    write_xlsx(wb, dir / "WS-Winter 2026.xlsx");
    const Json result = parse_costing_worksheet_with_registry(dir / "WS-Winter 2026.xlsx");
    ASSERT_EQ(result["items"].size(), 2u);
    const Json& a = result["items"][0];
    EXPECT_EQ(a["style_code"], "AAA5");
    EXPECT_EQ(a["total_units"], 12);
    EXPECT_EQ(a["color_label"], "Size S-XL");
    EXPECT_EQ(a["season"], "WINTER 2026");
    EXPECT_EQ(a["collection"], "-");  // no brand and nothing before the "-" of the file name
    const Json& b = result["items"][1];
    EXPECT_EQ(b["total_units"], 7);
    EXPECT_EQ(b["color_label"], "Row 10");
    EXPECT_EQ(b["season"], "FALL 2025");
    EXPECT_EQ(b["collection"], "Silver");

    // When no row is kept, the parse throws and does not return an empty list. The message names
    // the sheet that was read.
    Workbook empty;
    Sheet& only_header = order_sheet(empty, "BLS");
    put_row(only_header, 4, data_row(s("AAA1"), s("zero"), s("RED"), n(0)));
    write_xlsx(empty, dir / "empty.xlsx");
    EXPECT_EQ(error_of(dir / "empty.xlsx"), "Khong doc duoc dong du lieu nao tu sheet BLS.");
}

// The projection is matched by row number, not by style: its row 4 lies over row 4 of BFL,
// although its header is in row 2 and its style cells are empty. Row 5 is hidden on BFL but has a
// value in the projection, which brings it back into the result.
TEST(CostingWorksheetReader, LaysTheProjectionSheetOverTheRows) {
    TempDir dir;
    Workbook wb;
    Sheet& bfl = order_sheet(wb, "BFL");
    put_row(bfl, 4, data_row(s("PRJ1"), s("Old text"), s("RED"), n(10)));
    put_row(bfl, 5, data_row(s("PRJ2"), s("Hidden but projected"), s("BLUE"), n(20)));
    bfl.row_info[5].hidden = true;
    // Column 26 is "PO #", index 25 of HEADER. The value differs from the projection's "PO-PROJ"
    // to show which one is kept.
    bfl.cell(4, 26).value = s("PO-SHEET");
    Sheet& projection = wb.add_sheet("Apparel Projection & Worksheet");
    put_row(projection, 2, {s("Manf Style #"), s("Description"), s("Manf. Color"), s("Total Units"), s("PO #"),
                            s("Composition")});
    // The description and the composition must win over the sheet's, while 999 and "PO-PROJ" must
    // be ignored. The colour is two blanks, which counts as empty, so RED stays.
    put_row(projection, 4, {none, s("New text"), s("  "), n(999), s("PO-PROJ"), s("Linen")});
    put_row(projection, 5, {none, none, s("GREEN")});
    write_xlsx(wb, dir / "proj.xlsx");

    const Json result = parse_costing_worksheet_with_registry(dir / "proj.xlsx");
    ASSERT_EQ(result["items"].size(), 2u);
    const Json& a = result["items"][0];
    EXPECT_EQ(a["description"], "New text");
    EXPECT_EQ(a["manf_color"], "RED");        // an empty projection value changes nothing
    EXPECT_EQ(a["total_units"], 10);          // units, prices and order numbers stay the sheet's
    EXPECT_EQ(a["po_number"], "PO-SHEET");
    EXPECT_EQ(a["composition"], "Linen");     // a field the projection adds
    const Json& b = result["items"][1];
    EXPECT_EQ(b["source_row_number"], 5);
    EXPECT_EQ(b["manf_color"], "GREEN");

    // Without the projection's header the hidden row stays out.
    Workbook plain;
    Sheet& again = order_sheet(plain, "BFL");
    put_row(again, 4, data_row(s("PRJ1"), s("Text"), s("RED"), n(10)));
    put_row(again, 5, data_row(s("PRJ2"), s("Hidden"), s("BLUE"), n(20)));
    again.row_info[5].hidden = true;
    // These titles do not make a header, so the sheet does not act as a projection and cannot
    // bring back row 5.
    put_row(plain.add_sheet("Apparel Projection & Worksheet"), 1, {s("Style"), s("Note")});
    write_xlsx(plain, dir / "noproj.xlsx");
    EXPECT_EQ(parse_costing_worksheet_with_registry(dir / "noproj.xlsx")["items"].size(), 1u);
}

TEST(CostingWorksheetReader, MissingAndLegacyFiles) {
    TempDir dir;
    // A missing file is the reader's own error and shows the full path, unlike the legacy file
    // below, whose message has the file name alone.
    EXPECT_EQ(error_of(dir / "none.xlsx"), "Khong tim thay file worksheet: " + (dir / "none.xlsx").string());
    EXPECT_THROW(parse_costing_worksheet_with_registry(dir / "none.xlsx"), CostingWorksheetParseError);

    // The file is a legacy workbook with a BFL sheet, so it fails for its format and not for a
    // missing sheet.
    moravel::test::write_biff8_xls(dir / "old.xls", {{"BFL", {moravel::test::XlsCell{1, 1, std::string("x")}}}});
    EXPECT_THROW(parse_costing_worksheet_with_registry(dir / "old.xls"), WorkbookError);
    EXPECT_EQ(error_of(dir / "old.xls"),
              "The workbook old.xls cannot be opened: it is not an Excel workbook (.xlsx, .xlsm) or it is damaged.");
}

namespace {

// Takes the inner XML of an inline string, so a caller can pass several rich-text runs. Nothing is
// escaped: plain texts given to these helpers must hold no ampersand or angle bracket.
std::string text_cell(const std::string& ref, const std::string& inner) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is>" + inner + "</is></c>";
}
std::string plain_text_cell(const std::string& ref, const std::string& text) { return text_cell(ref, "<t>" + text + "</t>"); }
std::string number_cell(const std::string& ref, double value) {
    return "<c r=\"" + ref + "\"><v>" + std::to_string(value) + "</v></c>";
}
// A row of style, description, colour and units in columns A to D.
std::string order_row(int row, const std::string& style, const std::string& colour, double units,
                      const std::string& attributes = {}) {
    // The attributes follow the row number's closing quote directly, so they must begin with a
    // blank, as " hidden="1"" does.
    const std::string r = std::to_string(row);
    return "<row r=\"" + r + "\"" + attributes + ">" + plain_text_cell("A" + r, style) + plain_text_cell("B" + r, "Shirt") +
           plain_text_cell("C" + r, colour) + number_cell("D" + r, units) + "</row>";
}

}  // namespace

// Headers as other spreadsheet programs store them: a rich-text run holding
// one blank, a no-break space between the words.
TEST(CostingWorksheetReader, HeadersWithBlankRunsAndNoBreakSpaces) {
    TempDir dir;
    // Three spellings of "Manf. Color": split over runs with a lone blank in the middle, joined by
    // a no-break space, and set between an ideographic and a no-break space with a double blank
    // inside. Each must map to the same column. The file is written anew on each pass.
    for (const std::string& colour_header :
         {std::string("<r><t>Manf.</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> </t></r><r><t>Color</t></r>"),
          std::string("<t>Manf.\u00a0Color</t>"), std::string("<t>\u3000Manf.  Color\u00a0</t>")}) {
        moravel::test::OoxmlPackage pkg;
        pkg.add_sheet("BFL", "<sheetData><row r=\"1\">" + plain_text_cell("A1", "Manf Style #") +
                                 plain_text_cell("B1", "Description") + text_cell("C1", colour_header) +
                                 plain_text_cell("D1", "Total Units") + "</row>" + order_row(2, "ABC1", "RED", 5) +
                                 "</sheetData>");
        pkg.write(dir / "rich.xlsx");
        const Json result = parse_costing_worksheet_with_registry(dir / "rich.xlsx");
        ASSERT_EQ(result["items"].size(), 1u) << colour_header;
        EXPECT_EQ(result["items"][0]["manf_color"], "RED");
    }
}

// A projection sheet with one styled cell on the last row of the sheet reads
// in bounded memory, and its listed rows end at its last value.
TEST(CostingWorksheetReader, AStyledCellOnTheLastRowStaysBounded) {
    TempDir dir;
    moravel::test::OoxmlPackage pkg;
    // Style 1, the second entry of cellXfs, is a solid fill. The cells that use it below have a
    // look but no value.
    pkg.set_styles(R"(<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
 <fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>
 <fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>
 <borders count="1"><border/></borders>
 <cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/><xf numFmtId="0" fontId="0" fillId="1" borderId="0"/></cellXfs>
</styleSheet>)");
    const std::string header = "<row r=\"1\">" + plain_text_cell("A1", "Manf Style #") + plain_text_cell("B1", "Description") +
                               plain_text_cell("C1", "Manf. Color") + plain_text_cell("D1", "Total Units") + "</row>";
    // Row 2 is visible, rows 3 and 5 are hidden. The projection has an order in row 3 only, so row
    // 3 comes back with the projection's NAVY and row 5 stays out.
    pkg.add_sheet("BFL", "<sheetData>" + header + order_row(2, "ABC1", "RED", 5) +
                             order_row(3, "ABC2", "BLUE", 6, " hidden=\"1\"") +
                             order_row(5, "ABC3", "GREEN", 7, " hidden=\"1\"") + "</sheetData>");
    // Row 1048576 and column XFD are the last of an .xlsx sheet. A reader that filled the whole
    // rectangle would hold over 17 billion cells, and one that took the styled row as the end of
    // the projection would bring back hidden row 5.
    pkg.add_sheet("Apparel Projection & Worksheet",
                  "<sheetData>" + header + order_row(3, "ABC2", "NAVY", 0) +
                      "<row r=\"1048576\"><c r=\"A1048576\" s=\"1\"/><c r=\"XFD1048576\" s=\"1\"/></row></sheetData>");
    pkg.write(dir / "projection.xlsx");
    // The parse runs in a child so that its peak memory can be measured on its own. The child
    // gives back a string, so the colours are joined into one.
    const auto run = moravel::test::run_in_child(
        [&] {
            const Json result = parse_costing_worksheet_with_registry(dir / "projection.xlsx");
            std::string colours;
            for (const auto& item : result["items"]) colours += item["manf_color"].get<std::string>() + " ";
            return colours;
        },
        2048);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.outcome, "RED NAVY ");  // the hidden row below the projection's values stays out
    EXPECT_LT(run.peak_megabytes, 512);
}

// A megabyte of text in a cell ends in bounded time.
TEST(CostingWorksheetReader, LongCellTextsEndInBoundedTime) {
    TempDir dir;
    // Written by hand: a spreadsheet program would refuse texts this long.
    moravel::test::OoxmlPackage pkg;
    const std::string header = "<row r=\"1\">" + plain_text_cell("A1", "Manf Style #") + plain_text_cell("B1", "Description") +
                               plain_text_cell("C1", "Manf. Color") + plain_text_cell("D1", "Total Units") +
                               plain_text_cell("E1", "Brand") + plain_text_cell("F1", "Season") + "</row>";
    // Each long text has at least 1 << 20 = 1,048,576 characters. The blanks inside the colour
    // must shrink to one, giving "RED X"; the description must come back at full length; the run
    // of digits after "SPRING " puts the same load on the season.
    pkg.add_sheet("BFL", "<sheetData>" + header + "<row r=\"2\">" + plain_text_cell("A2", "LONG1") +
                             plain_text_cell("B2", std::string(1 << 20, 'd')) +
                             plain_text_cell("C2", "RED " + std::string(1 << 20, ' ') + "X") + number_cell("D2", 3) +
                             plain_text_cell("E2", std::string(1 << 20, 'b')) +
                             plain_text_cell("F2", "SPRING " + std::string(1 << 20, '2')) + "</row></sheetData>");
    pkg.write(dir / "SPRING 2025 long.xlsx");
    const Json result = parse_costing_worksheet_with_registry(dir / "SPRING 2025 long.xlsx");
    ASSERT_EQ(result["items"].size(), 1u);
    EXPECT_EQ(result["items"][0]["manf_color"], "RED X");
    EXPECT_EQ(result["items"][0]["description"].get<std::string>().size(), 1u << 20);
}
