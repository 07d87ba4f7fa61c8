/*
 * Checks that parse_fds_workbook finds labelled values on a fabric data sheet and turns them into
 * one JSON record with its variants. FULL_SHEET is the shared input: write_fds_xlsx and
 * write_fds_xls store the same rows in two file formats, and expected_record gives the one result
 * that both must produce. The tests in between use small sheets with just the labels they look at.
 * The last two return to FULL_SHEET, once with formula cells and once with a stray cell and very
 * long texts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "docs/xlsx/xlsx_writer.h"
#include "readers/fds_parser.h"
#include "support/biff8_writer.h"
#include "support/child_run.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

using moravel::Json;
using moravel::docs::CellValue;
using moravel::docs::Sheet;
using moravel::docs::Workbook;
using moravel::readers::FDSParseError;
using moravel::readers::parse_fds_workbook;
using moravel::test::put_row;
using moravel::test::TempDir;
using moravel::test::XlsCell;

namespace {

// Makes the literal a std::string, the alternative that the writers below look for with get_if.
CellValue s(const char* text) { return std::string(text); }
CellValue n(double value) { return value; }
// Holds neither a number nor a text, so write_fds_xls skips it, yet it keeps the later values in
// their columns.
const CellValue none{};

// The data sheet as rows of cells; a date cell is marked by a number with `dates`.
using Rows = std::vector<std::vector<CellValue>>;

// Values stand right of their labels but not always next to them: the article and the solid price
// are in column 3, behind an empty cell. "PRINT USD" and "Sample Order Lead time" have no value.
// 45355 and 45000 are the date serials of 2024-03-04 and 2023-03-15, so the result shows which
// date row was used.
const Rows FULL_SHEET = {
    {s("FABRIC DATA SHEET")},
    {s("Mill Article #"), none, s("AB 123/X")},
    {s("Delivery Date"), n(45355)},
    {s("Date"), n(45000)},
    {s("Commodity (Knit / Woven / Yarn)"), s("Knit")},
    {s("Fabric Description"), s(" Jersey  single\nknit ")},
    {s("Content"), s("100% Cotton")},
    {s("Construction / Weave"), s("Plain")},
    {s("Fabric Weight and Unit of Measure"), s("180 GSM")},
    {s("Bulk Cuttable Width"), s("58/60''")},
    {s("Total Lead time Breakdown in Days (excluding testing, approval, transit)"), n(45)},
    {s("MINIMUM ORDER QTY"), s("500 MTS")},
    {s("MINIMUM COLOR QTY"), s("300 yds")},
    {s("SURCHARGE FOR UNDER MOQ/MCQ"), s("10%  surcharge")},
    {s("Sample Yardage availability"), s("NVY-Navy, 001: White; Red")},
    {s("DIGITAL PRINT USD"), s("USD 5.10/YD")},
    {s("SOLID USD"), none, s("USD 3.25/YD")},
    {s("PRINT USD")},
    {s("Sample Order Lead time")},
};

void write_fds_xlsx(const std::filesystem::path& path, const Rows& rows, const std::string& sheet_name = "FDS",
                    bool dates = true) {
    Workbook wb;
    // Puts another sheet in front with the article "FIRST", so a reader that takes the first sheet
    // instead of the one named FDS is caught.
    if (sheet_name != "FDS") put_row(wb.add_sheet(sheet_name), 1, {s("Mill Article #"), s("FIRST")});
    Sheet& sheet = wb.add_sheet("FDS");
    for (std::size_t r = 0; r < rows.size(); ++r) put_row(sheet, static_cast<int>(r) + 1, rows[r]);
    if (dates) {
        for (auto& [row, cells] : sheet.rows()) {
            for (auto& [col, cell] : cells) {
                // In .xlsx a date is a number with a date format, so the format is what makes
                // 45355 a date. The limit of 40000 leaves small values such as the lead time of 45
                // as plain numbers.
                if (col > 1 && cell.number() && *cell.number() > 40000) cell.mutable_style().number_format = "m/d/yyyy";
            }
        }
    }
    write_xlsx(wb, path);
}

// `formulas`: the values right of the labels are formula cells with these saved results.
void write_fds_xls(const std::filesystem::path& path, const Rows& rows, bool formulas = false) {
    moravel::test::XlsSheet sheet{"FDS", {}};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const CellValue& v = rows[r][c];
            // The 0.0 and false are only starting values: the branches below set the real ones,
            // and an empty cell never gets into the file.
            XlsCell cell{static_cast<int>(r) + 1, static_cast<int>(c) + 1, 0.0, false};
            if (const double* d = std::get_if<double>(&v)) {
                cell.value = *d;
                cell.date = *d > 40000;
            } else if (const auto* t = std::get_if<std::string>(&v)) {
                cell.value = *t;
            } else {
                continue;
            }
            // Column 1 stays plain text, since it holds the labels; only the values become
            // formulas.
            cell.formula = formulas && c > 0;
            sheet.cells.push_back(cell);
        }
    }
    // Cover comes first, so FDS must be found by its name here.
    moravel::test::write_biff8_xls(path, {moravel::test::XlsSheet{"Cover", {XlsCell{1, 1, std::string("x")}}}, sheet});
}

// The order of the assignments is part of the expectation, because one test compares the dumped
// text. file_path and file_name are set empty to hold their place at the front; the tests fill
// them in later without moving them.
Json expected_record() {
    Json v = Json::array();
    const char* prints[][2] = {{"Solid", "SOLID"}, {"Print", "PRINT"}, {"Digital Print", "DIGITAL"}};
    // "PRINT USD" has no value on the sheet, and the print variants are expected to carry the 5.10
    // of the "DIGITAL PRINT USD" row.
    const char* prices[] = {"3.25", "5.10", "5.10"};
    // The third entry is the colour's part of the item code: its code if it has one, otherwise its
    // name in capitals, so Red gives "AB-123-X-RED-SOLID". Colours change fastest and print types
    // slowest, which makes 3 x 3 = 9 variants.
    const char* colours[][3] = {{"Navy", "NVY", "NVY"}, {"White", "001", "001"}, {"Red", "", "RED"}};
    for (int p = 0; p < 3; ++p) {
        for (const auto& c : colours) {
            Json variant = Json::object();
            variant["print_type"] = prints[p][0];
            variant["print_code"] = prints[p][1];
            // The blank and the slash of "AB 123/X" become hyphens in the item code, while the
            // article field keeps them.
            variant["item_code"] = std::string("AB-123-X-") + c[2] + "-" + prints[p][1];
            variant["color"] = c[0];
            variant["color_code"] = c[1];
            variant["price"] = prices[p];
            variant["currency"] = "USD";
            // The minimum order is in metres, so YARD cannot have come from there; the price and
            // the minimum per colour are both in yards.
            variant["purchase_uom"] = "YARD";
            v.push_back(variant);
        }
    }
    Json r = Json::object();
    r["file_path"] = "";
    r["file_name"] = "";
    r["fds_date"] = "2024-03-04";  // the Delivery Date cell comes first
    r["article"] = "AB 123/X";
    r["commodity"] = "Knit";
    r["section"] = "Knit";
    r["description"] = "Jersey single knit";
    r["content"] = "100% Cotton";
    r["construction"] = "Plain";
    r["gsm_value"] = "180";
    r["gsm_unit"] = "GSM";
    // From the range "58/60''" the first number is kept, and the two quote marks are read as
    // inches.
    r["width_value"] = "58";
    r["width_unit"] = "INCH";
    r["sample_lead_time"] = "";
    r["sample_lead_time_unit"] = "";
    r["lead_time"] = "45";
    r["lead_time_unit"] = "DAY";
    r["moq"] = "500";
    // Units are brought to one spelling: "MTS" gives M and "yds" gives YARD.
    r["moq_unit"] = "M";
    r["mcq"] = "300";
    r["mcq_unit"] = "YARD";
    r["surcharge_note"] = "10% surcharge";
    r["variants"] = v;
    return r;
}

// Gives the message of the exception as text; the type is checked apart with EXPECT_THROW.
std::string error_of(const std::filesystem::path& path) {
    try {
        parse_fds_workbook(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(FdsReader, ReadsTheWholeRecordFromEachFileKind) {
    TempDir dir;
    write_fds_xlsx(dir / "mill.xlsx", FULL_SHEET);
    // The capital letters check that the extension is recognised in either case; the content is
    // the same as in mill.xlsx.
    write_fds_xlsx(dir / "macro.XLSM", FULL_SHEET);
    write_fds_xls(dir / "legacy.xls", FULL_SHEET);
    for (const char* name : {"mill.xlsx", "macro.XLSM", "legacy.xls"}) {
        SCOPED_TRACE(name);
        Json expected = expected_record();
        expected["file_path"] = (dir / name).string();
        expected["file_name"] = name;
        const Json got = parse_fds_workbook(dir / name);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.dump(), expected.dump());  // key order too
    }
}

TEST(FdsReader, ValuesBesideBelowAndByLabel) {
    struct Case {
        const char* what;
        Rows rows;
        const char* key;
        std::string expected;
    };
    // Each case looks at one field. "03/04/2024" is read month first, but 13 cannot be a month, so
    // "13/04/2024" is read day first; a text that is no date is passed on. "150.00" gives "150"
    // and "58.50" gives "58.5". A comma ends a quantity, so "1,000 M" gives "1" and no unit. The
    // article may stand below its label; the surcharge is taken from the right only.
    const std::vector<Case> cases = {
        {"article below its label", {{s("Mill Article")}, {s("ZX-9")}}, "article", "ZX-9"},
        {"text date month first", {{s("Mill Article"), s("A1")}, {s("Date"), s("03/04/2024")}}, "fds_date", "2024-03-04"},
        {"text date day first", {{s("Mill Article"), s("A1")}, {s("Date"), s("13/04/2024")}}, "fds_date", "2024-04-13"},
        {"text date with hyphens", {{s("Mill Article"), s("A1")}, {s("Date"), s("13-04-2024")}}, "fds_date", "2024-04-13"},
        {"date that reads as none", {{s("Mill Article"), s("A1")}, {s("Date"), s("Q3 2024")}}, "fds_date", "Q3 2024"},
        {"width in centimetres", {{s("Mill Article"), s("A1")}, {s("Bulk Cuttable Width"), s("150.00CM")}}, "width_value", "150"},
        {"unit of centimetres", {{s("Mill Article"), s("A1")}, {s("Bulk Cuttable Width"), s("150.00CM")}}, "width_unit", "CM"},
        {"half a unit", {{s("Mill Article"), s("A1")}, {s("Fabric Weight and Unit of Measure"), s("58.50 oz")}}, "gsm_value", "58.5"},
        {"comma ends the number", {{s("Mill Article"), s("A1")}, {s("MINIMUM ORDER QTY"), s("1,000 M")}}, "moq", "1"},
        {"comma leaves no unit", {{s("Mill Article"), s("A1")}, {s("MINIMUM ORDER QTY"), s("1,000 M")}}, "moq_unit", ""},
        {"weeks stay weeks", {{s("Mill Article"), s("A1")}, {s("Sample Order Lead time"), s("8 WEEKS")}}, "sample_lead_time_unit", "WEEKS"},
        {"days become day", {{s("Mill Article"), s("A1")}, {s("Sample Order Lead time"), s("45 DAYS")}}, "sample_lead_time_unit", "DAY"},
        {"second lead time label", {{s("Mill Article"), s("A1")}, {s("Total Lead time Breakdown in Days"), n(60)}}, "lead_time", "60"},
        {"surcharge right only", {{s("Mill Article"), s("A1")}, {s("SURCHARGE FOR UNDER MOQ MCQ")}, {s("below")}}, "surcharge_note", ""},
        {"no commodity", {{s("Mill Article"), s("A1")}}, "section", "Fabric"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_fds_xlsx(dir / "case.xlsx", c.rows);
        EXPECT_EQ(parse_fds_workbook(dir / "case.xlsx")[c.key], c.expected);
    }
}

TEST(FdsReader, PricesAndColours) {
    TempDir dir;
    // A price treats the comma differently from a quantity: "1,234.50" becomes "1234.50", last
    // zero included. The colours split at the slash, and the hyphen in "Light-Blue" counts as the
    // mark between code and name.
    write_fds_xlsx(dir / "p.xlsx", {{s("Mill Article"), s("AB 123/X")},
                                    {s("SOLID USD"), s("EUR 1,234.50")},
                                    {s("PRINT USD"), s("CAD 2")},
                                    {s("Sample Yardage availability"), s("Navy Blue / Light-Blue")}});
    const Json r = parse_fds_workbook(dir / "p.xlsx");
    // Two colours for each of three print types: 0 and 1 are solid, 2 and 3 print, 4 and 5
    // digital.
    ASSERT_EQ(r["variants"].size(), 6u);
    const Json& solid = r["variants"][0];
    EXPECT_EQ(solid["price"], "1234.50");
    EXPECT_EQ(solid["currency"], "EUR");
    // The price names no unit and the sheet has no minimum quantities, so the unit stays empty.
    // The second workbook below has no price, and its M comes from the minimum per colour.
    EXPECT_EQ(solid["purchase_uom"], "");
    EXPECT_EQ(solid["item_code"], "AB-123-X-NAVY-BLUE-SOLID");
    EXPECT_EQ(r["variants"][1]["color"], "Blue");
    EXPECT_EQ(r["variants"][1]["color_code"], "Light");
    EXPECT_EQ(r["variants"][2]["currency"], "CAD");
    // An empty price still makes the variants of its print type.
    EXPECT_EQ(r["variants"][4]["print_code"], "DIGITAL");
    EXPECT_EQ(r["variants"][4]["price"], "");
    EXPECT_EQ(r["variants"][4]["currency"], "");

    // No colours: one empty colour per print type.
    write_fds_xlsx(dir / "q.xlsx", {{s("Mill Article"), s("Q-1")}, {s("MINIMUM COLOR QTY"), s("200 M")}});
    const Json q = parse_fds_workbook(dir / "q.xlsx");
    ASSERT_EQ(q["variants"].size(), 3u);
    // An empty colour adds no part to the code, so there is no doubled hyphen.
    EXPECT_EQ(q["variants"][0]["item_code"], "Q-1-SOLID");
    EXPECT_EQ(q["variants"][0]["purchase_uom"], "M");
}

TEST(FdsReader, SheetChoiceAndDates) {
    TempDir dir;
    // No sheet named exactly FDS: the first sheet is read.
    Workbook wb;
    // The name is compared with its case, so "fds" does not count as FDS and is read only for
    // being first.
    put_row(wb.add_sheet("fds"), 1, {s("Mill Article #"), s("LOWER")});
    put_row(wb.add_sheet("Other"), 1, {s("Mill Article #"), s("OTHER")});
    write_xlsx(wb, dir / "first.xlsx");
    EXPECT_EQ(parse_fds_workbook(dir / "first.xlsx")["article"], "LOWER");
    // Cover stands first with the article "FIRST", so NAMED shows that the name goes before the
    // position.
    write_fds_xlsx(dir / "named.xlsx", {{s("Mill Article #"), s("NAMED")}}, "Cover");
    EXPECT_EQ(parse_fds_workbook(dir / "named.xlsx")["article"], "NAMED");

    // Without a date on the sheet, the file's own date.
    write_fds_xlsx(dir / "nodate.xlsx", {{s("Mill Article #"), s("N1")}});
    // The file was written a moment ago, so its date is today's, taken in local time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    EXPECT_EQ(parse_fds_workbook(dir / "nodate.xlsx")["fds_date"], today);

    // A 1904 legacy workbook keeps its own date system.
    moravel::test::write_biff8_xls(dir / "mac.xls", {{"FDS", {XlsCell{1, 1, std::string("Mill Article")},
                                                              XlsCell{1, 2, std::string("M1")},
                                                              XlsCell{2, 1, std::string("Date")},
                                                              XlsCell{2, 2, 43893.0, true}}}},
                                   true);
    EXPECT_EQ(parse_fds_workbook(dir / "mac.xls")["fds_date"], "2024-03-04");
}

TEST(FdsReader, Failures) {
    TempDir dir;
    EXPECT_EQ(error_of(dir / "gone.xlsx"), "FDS file not found: " + (dir / "gone.xlsx").string());
    moravel::test::write_file(dir / "sheet.csv", "Mill Article,1\n");
    EXPECT_EQ(error_of(dir / "sheet.csv"), "Unsupported FDS file type: .csv");
    Workbook empty;
    // A sheet without cells has its own message, apart from a sheet with cells but no article.
    empty.add_sheet("FDS");
    write_xlsx(empty, dir / "empty.xlsx");
    EXPECT_EQ(error_of(dir / "empty.xlsx"), "FDS workbook is empty.");
    write_fds_xlsx(dir / "noarticle.xlsx", {{s("Content"), s("Cotton")}});
    EXPECT_EQ(error_of(dir / "noarticle.xlsx"), "Could not detect Mill Article # from FDS.");
    EXPECT_THROW(parse_fds_workbook(dir / "noarticle.xlsx"), FDSParseError);
    // The name has a supported extension, so the failure comes from opening the content and is a
    // WorkbookError.
    moravel::test::write_file(dir / "broken.xlsx", "not a workbook");
    EXPECT_THROW(parse_fds_workbook(dir / "broken.xlsx"), moravel::docs::WorkbookError);
}

// Legacy data sheets whose values are formulas read their saved results.
TEST(FdsReader, LegacyFormulaCellsGiveTheirSavedResults) {
    TempDir dir;
    // The final true turns the values into formula cells. Only the path and the name differ from
    // the shared expectation, so dates, numbers and texts must all come from the saved results.
    write_fds_xls(dir / "formulas.xls", FULL_SHEET, true);
    Json expected = expected_record();
    expected["file_path"] = (dir / "formulas.xls").string();
    expected["file_name"] = "formulas.xls";
    EXPECT_EQ(parse_fds_workbook(dir / "formulas.xls"), expected);
}

// A stray cell at the last place of the sheet and a megabyte of text in one
// cell: the record reads, in bounded memory and time.
TEST(FdsReader, StrayCellsAndLongTextsStayBounded) {
    TempDir dir;
    Rows rows = FULL_SHEET;
    const std::string long_line(1 << 20, '7');
    // The indexes count from zero, so rows[2] is "Delivery Date". This text cannot be read as a
    // date and comes back as it is, which is why the outcome ends in 777 and not in the date of
    // the next row.
    rows[2][1] = long_line;                                                        // the date
    // The long run of letters counts as a fourth colour, so 4 x 3 = 12 variants are expected.
    rows[14][1] = "NVY-Navy, 001: White; Red," + std::string(1 << 20, 'a') + "-";  // the colours
    rows[9][1] = std::string(1 << 20, 'x') + " 58/60''";                            // the width
    // Written by hand: a spreadsheet program would refuse texts this long.
    std::string xml = "<sheetData>";
    // The texts go into the XML unescaped, which works because these rows hold no ampersand or
    // angle bracket. Empty cells write nothing; the cell references keep the later ones in their
    // columns.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        xml += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string ref = moravel::docs::cell_ref_text(static_cast<int>(r) + 1, static_cast<int>(c) + 1);
            if (const double* d = std::get_if<double>(&rows[r][c])) {
                xml += "<c r=\"" + ref + "\"><v>" + std::to_string(*d) + "</v></c>";
            } else if (const auto* t = std::get_if<std::string>(&rows[r][c])) {
                xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + *t + "</t></is></c>";
            }
        }
        xml += "</row>";
    }
    // The last cell an .xlsx sheet can have. A reader that filled the area up to it would hold
    // over 17 billion cells.
    xml += "<row r=\"1048576\"><c r=\"XFD1048576\" t=\"inlineStr\"><is><t>stray</t></is></c></row></sheetData>";
    moravel::test::OoxmlPackage pkg;
    pkg.add_sheet("FDS", xml);
    pkg.write(dir / "stray.xlsx");
    const auto run = moravel::test::run_in_child(
        [&] {
            // The child gives back one string, so the fields are joined with bars, and the date is
            // cut to three characters to keep a million digits out of the comparison.
            const Json got = parse_fds_workbook(dir / "stray.xlsx");
            return got["article"].get<std::string>() + "|" + got["width_value"].get<std::string>() + got["width_unit"].get<std::string>() + "|" +
                   std::to_string(got["variants"].size()) + "|" + got["fds_date"].get<std::string>().substr(0, 3);
        },
        2048);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.outcome, "AB 123/X|58INCH|12|777");
    EXPECT_LT(run.peak_megabytes, 512);
}
