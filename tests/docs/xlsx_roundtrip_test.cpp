/*
 * Checks that a Workbook survives being written and read back. The central test writes a workbook
 * that uses many features and compares what returns with the original, allowing for the few things
 * the writer may change. A second test compares the first reading with a reading of its own copy,
 * where nothing may differ any more. The others look into the written archive for the parts a
 * model comparison does not cover, and make sure a failed write leaves the old file alone.
 */
#include <gtest/gtest.h>

#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "docs/xlsx/zip_archive.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

using namespace moravel::docs;
using moravel::test::TempDir;

namespace moravel::docs {
// GoogleTest finds these printers by the namespace of the argument, so they have to stay in
// moravel::docs. Without them a failed comparison may show only raw bytes.
void PrintTo(const BorderSide& s, std::ostream* os) { *os << s.style << "/" << s.color; }
void PrintTo(const Font& f, std::ostream* os) {
    *os << f.name << " " << f.size << (f.bold ? " b" : "") << (f.italic ? " i" : "") << " u=" << f.underline
        << " c=" << f.color;
}
void PrintTo(const CellStyle& s, std::ostream* os) {
    PrintTo(s.font, os);
    *os << " fill=" << s.fill.pattern << "/" << s.fill.fg_color << "/" << s.fill.bg_color << " border=";
    PrintTo(s.border.left, os);
    PrintTo(s.border.right, os);
    PrintTo(s.border.top, os);
    PrintTo(s.border.bottom, os);
    *os << " align=" << s.alignment.horizontal << "/" << s.alignment.vertical << "/" << s.alignment.wrap_text
        << " fmt=" << s.number_format << " locked=" << s.protection.locked;
}
// A run without a font prints nothing after the bar, which tells it apart from a run that carries
// the default font.
void PrintTo(const RichRun& r, std::ostream* os) {
    *os << "[" << r.text << "|";
    if (r.font) PrintTo(*r.font, os);
    *os << "]";
}
}  // namespace moravel::docs

namespace {

// Each side of the border has its own line style and colour, so a writer or reader that mixes up
// two sides is caught.
CellStyle bordered_style() {
    CellStyle s;
    s.font.name = "Arial";
    s.font.size = 14;
    s.font.bold = true;
    s.font.italic = true;
    s.font.underline = "single";
    s.font.color = "1F4E79";
    s.fill.pattern = "solid";
    s.fill.fg_color = "D9EAF7";
    s.border.left = {"thin", "808080"};
    s.border.right = {"medium", "000000"};
    s.border.top = {"dotted", "B7B7B7"};
    s.border.bottom = {"double", "FF0000"};
    s.alignment.horizontal = "center";
    s.alignment.vertical = "top";
    s.alignment.wrap_text = true;
    s.alignment.indent = 0;
    s.number_format = "$#,##0.00";
    s.protection.locked = false;
    return s;
}

// Builds the workbook shared by the two general round trip tests. Each feature sits in a row or
// column of its own where possible, so a failure points to its cause. Whatever is added to a cell
// here is compared automatically, while new sheet settings also need a line in the tests.
Workbook full_workbook() {
    Workbook wb;
    Sheet& a = wb.add_sheet("Costing Form");
    a.set_text(1, 1, "COSTING");
    a.cell(1, 1).set_style(bordered_style());
    a.set_text(2, 1, "=SUM(A1:A3)");  // text that looks like a formula stays text
    a.set_number(3, 2, 12.5);
    // The cell holds a plain number, and only the number format makes it a date. Losing the style
    // would therefore also lose the date.
    a.set_number(3, 3, 45292);  // 2024-01-01 as a date
    a.cell(3, 3).mutable_style().number_format = "d/m/yyyy";
    // Formulas may be given with or without the leading equals sign; the model stores them without
    // it. The last argument is the saved result, a number here and a text in the next line.
    a.set_formula(4, 2, "=B3*2", 25.0);
    a.set_formula(4, 3, "IF(B3>1,\"big\",\"small\")", std::string("big"));
    a.cell(5, 1).value = true;
    // This cell has no value and is present for its fill alone, so a writer that skips blank cells
    // would lose it.
    a.cell(6, 4).mutable_style().fill = Fill{"solid", "FFF200", ""};  // styled blank cell
    Cell& rich = a.cell(7, 1);
    // The value has to equal the texts of the runs joined together, because reading a rich cell
    // fills both.
    rich.value = std::string("Bold and plain");
    Font bold;
    bold.bold = true;
    bold.color = "FF0000";
    rich.rich = {RichRun{"Bold", bold}, RichRun{" and plain", std::nullopt}};
    a.cell(8, 1).value = std::string("link");
    // The cell gets no style of its own, which lets the writer apply its link style. The
    // comparison skips the style of linked cells for that reason.
    a.cell(8, 1).hyperlink = "https://example.com/x";
    a.cell(9, 1).value = std::string("noted");
    a.cell(9, 1).comment = "a remark";

    a.merges = {CellRange{1, 1, 1, 5}, CellRange{2, 13, 19, 13}};
    a.columns[1].width = 20.625;
    // Less than one character wide, to cover the narrow end of the width conversion.
    a.columns[6].width = 0.875;
    a.columns[10].hidden = true;
    a.columns[10].width = 12;
    a.row_info[1].height = 12.95;
    a.row_info[16].height = 6.0;
    a.row_info[11].hidden = true;
    a.frozen_rows = 1;
    a.auto_filter = CellRange{1, 1, 9, 4};
    a.print_area = CellRange{1, 1, 54, 14};
    a.page_setup.orientation = "landscape";
    a.page_setup.paper_size = 9;
    a.page_setup.fit_to_page = true;
    a.page_setup.fit_to_width = 1;
    // Zero means as many pages in height as needed, so it must come back as 0 and not be mistaken
    // for a missing setting.
    a.page_setup.fit_to_height = 0;
    a.page_setup.margin_left = 0.5;
    a.show_gridlines = false;
    a.zoom = 85;

    Image image;
    image.data = moravel::test::make_png(30, 20);
    image.extension = "png";
    image.anchor = CellRef{2, 13};
    image.x_offset = 3;
    image.y_offset = 4;
    image.width = 294;
    image.height = 400;
    a.images.push_back(image);

    DataValidation dv;
    dv.type = "list";
    // The inner quotes belong to the formula: they mark a literal list instead of a reference to
    // cells.
    dv.formula1 = "\"Yes,No\"";
    dv.ranges = {CellRange{10, 2, 12, 2}};
    a.validations.push_back(dv);

    // Everything for the first sheet is set before this call, and the reference to it is not used
    // afterwards. Adding a sheet could move the others if they are stored in a vector.
    Sheet& b = wb.add_sheet("Second");
    b.set_text(1, 1, "x");
    b.hidden = true;
    wb.defined_names.push_back({"Rates", "Second!$A$1:$A$3", -1});
    return wb;
}

}  // namespace

TEST(XlsxRoundTrip, KeepsValuesStylesMergesSizesAndImages) {
    TempDir dir;
    const Workbook before = full_workbook();
    write_xlsx(before, dir / "out.xlsx");
    const Workbook after = read_xlsx(dir / "out.xlsx");

    ASSERT_EQ(after.sheets.size(), 2u);
    const Sheet& a = after.sheets[0];
    const Sheet& orig = before.sheets[0];
    EXPECT_EQ(a.name, "Costing Form");
    EXPECT_TRUE(after.sheets[1].hidden);

    // Every cell comes back with its value, formula, runs, link, comment and style.
    for (const auto& [row, cells] : orig.rows()) {
        for (const auto& [col, cell] : cells) {
            SCOPED_TRACE(cell_ref_text(row, col));
            const Cell* got = a.find(row, col);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->value, cell.value);
            EXPECT_EQ(got->formula, cell.formula);
            // The sizes must match before the loop, since it indexes both lists with the same
            // number.
            ASSERT_EQ(got->rich.size(), cell.rich.size());
            for (std::size_t i = 0; i < cell.rich.size(); ++i) {
                EXPECT_EQ(got->rich[i].text, cell.rich[i].text);
                // A run without a font of its own comes back with the default font.
                EXPECT_EQ(got->rich[i].font.value_or(Font{}), cell.rich[i].font.value_or(Font{}));
            }
            EXPECT_EQ(got->hyperlink, cell.hyperlink);
            EXPECT_EQ(got->comment, cell.comment);
            // A link without a style of its own is shown in the link style.
            if (cell.hyperlink.empty()) EXPECT_EQ(got->style(), cell.style());
        }
    }
    // The text in A2 starts with an equals sign, and an empty formula shows that it was not turned
    // into one.
    EXPECT_EQ(a.find(2, 1)->formula, "");
    EXPECT_TRUE(a.find(3, 3)->is_date());
    EXPECT_EQ(a.merges, orig.merges);
    // Column widths may shift slightly when written, so they are compared within 0.15. Row heights
    // have to return exactly.
    EXPECT_NEAR(*a.columns.at(1).width, 20.625, 0.15);
    EXPECT_NEAR(*a.columns.at(6).width, 0.875, 0.15);
    EXPECT_TRUE(a.columns.at(10).hidden);
    EXPECT_DOUBLE_EQ(*a.row_info.at(1).height, 12.95);
    EXPECT_DOUBLE_EQ(*a.row_info.at(16).height, 6.0);
    EXPECT_TRUE(a.row_hidden(11));
    EXPECT_FALSE(a.row_hidden(12));
    EXPECT_EQ(a.frozen_rows, 1);
    EXPECT_EQ(a.frozen_cols, 0);
    EXPECT_EQ(a.auto_filter, orig.auto_filter);
    EXPECT_EQ(a.print_area, orig.print_area);
    EXPECT_EQ(a.page_setup.orientation, "landscape");
    EXPECT_EQ(a.page_setup.paper_size, 9);
    EXPECT_TRUE(a.page_setup.fit_to_page);
    EXPECT_EQ(a.page_setup.fit_to_height, 0);
    EXPECT_DOUBLE_EQ(a.page_setup.margin_left, 0.5);
    // Gridlines and zoom are set to values other than the usual ones, so a setting that was never
    // written cannot pass by default.
    EXPECT_FALSE(a.show_gridlines);
    EXPECT_EQ(a.zoom, 85);

    ASSERT_EQ(a.images.size(), 1u);
    EXPECT_EQ(a.images[0].data, orig.images[0].data);
    EXPECT_EQ(a.images[0].extension, "png");
    EXPECT_EQ(a.images[0].anchor, (CellRef{2, 13}));
    EXPECT_EQ(a.images[0].x_offset, 3);
    EXPECT_EQ(a.images[0].y_offset, 4);
    EXPECT_EQ(a.images[0].width, 294);
    EXPECT_EQ(a.images[0].height, 400);

    ASSERT_EQ(a.validations.size(), 1u);
    EXPECT_EQ(a.validations[0].type, "list");
    EXPECT_EQ(a.validations[0].formula1, "\"Yes,No\"");
    EXPECT_EQ(a.validations[0].ranges, orig.validations[0].ranges);

    ASSERT_EQ(after.defined_names.size(), 1u);
    EXPECT_EQ(after.defined_names[0].name, "Rates");
    EXPECT_EQ(after.defined_names[0].formula, "Second!$A$1:$A$3");
}

TEST(XlsxRoundTrip, ChartIsWrittenBesideItsData) {
    TempDir dir;
    Workbook wb;
    Sheet& s = wb.add_sheet("Tracking performance by month");
    moravel::test::put_row(s, 1, {std::string("Worker"), std::string("Jan"), std::string("Feb")});
    moravel::test::put_row(s, 2, {std::string("An"), 3.0, 5.0});
    Chart chart;
    chart.title = "Tracking performance by monthly";
    chart.style = 13;
    chart.y_axis_title = "Sample quantity";
    chart.x_axis_title = "Month";
    // The references quote the sheet name because it contains spaces. The name comes from A2, the
    // categories from B1:C1 and the values from B2:C2.
    chart.series.push_back({"", "'Tracking performance by month'!$A$2", "'Tracking performance by month'!$B$1:$C$1",
                            "'Tracking performance by month'!$B$2:$C$2", "1F77B4", 2.0, "circle", 6});
    chart.anchor = CellRef{13, 1};
    chart.width = 1134;
    chart.height = 567;
    s.charts.push_back(chart);
    write_xlsx(wb, dir / "chart.xlsx");
    // The chart is checked in the archive itself, by its part name and its XML, and the reader is
    // used only for the cells.
    ZipArchive zip(dir / "chart.xlsx");
    EXPECT_TRUE(zip.has("xl/charts/chart1.xml"));
    const std::string xml = zip.read("xl/charts/chart1.xml");
    // The title ends in "monthly" while the sheet name ends in "month", so a reference to the
    // sheet cannot satisfy this search.
    EXPECT_NE(xml.find("Tracking performance by monthly"), std::string::npos);
    EXPECT_NE(xml.find("1F77B4"), std::string::npos);
    // The data survive beside it.
    const Workbook back = read_xlsx(dir / "chart.xlsx");
    EXPECT_EQ(back.sheets[0].find(2, 3)->number(), 5.0);
}

TEST(XlsxRoundTrip, WriteReplacesTheTargetWhole) {
    TempDir dir;
    moravel::test::write_file(dir / "keep.xlsx", "old content");
    Workbook bad;
    bad.add_sheet("Same");
    bad.add_sheet("Same");  // a name used twice cannot be written
    // The failure must come before the target is touched, which the next check shows by reading
    // back the old content.
    EXPECT_THROW(write_xlsx(bad, dir / "keep.xlsx"), WorkbookError);
    EXPECT_EQ(moravel::test::read_file_text(dir / "keep.xlsx"), "old content");
    // Nothing is left behind in the folder.
    int files = 0;
    // The count includes the old file, so exactly one entry means that no temporary file remains.
    // It has to run before further files are created in this folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);


    // A folder that cannot be made: the message names the file.
    moravel::test::write_file(dir / "afile", "x");
    try {
        Workbook fine;
        fine.add_sheet("S");
        write_xlsx(fine, dir / "afile" / "out.xlsx");
        FAIL() << "no error";
    } catch (const moravel::AppError& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "afile" / "out.xlsx").string()), std::string::npos) << e.what();
    }

    Workbook good;
    good.add_sheet("Sheet1").set_text(1, 1, "new");
    // The same path as in the refused write, now with a valid workbook: the old content is
    // replaced.
    write_xlsx(good, dir / "keep.xlsx");
    EXPECT_EQ(read_xlsx(dir / "keep.xlsx").sheets[0].find(1, 1)->text(), "new");
}

TEST(XlsxRoundTrip, Dates1904AreWrittenAsTheSameDays) {
    TempDir dir;
    Workbook wb;
    wb.date1904 = true;
    Sheet& s = wb.add_sheet("D");
    // The serial is computed for the 1904 system and is 43893. If the file lost its date1904 flag,
    // the same number would be read as 2020-03-03, 1462 days earlier.
    s.set_number(1, 1, datetime_to_serial({2024, 3, 4}, true));
    s.cell(1, 1).mutable_style().number_format = "yyyy-mm-dd";
    write_xlsx(wb, dir / "d.xlsx");
    const Workbook back = read_xlsx(dir / "d.xlsx");
    const Cell* c = back.sheets[0].find(1, 1);
    ASSERT_TRUE(c && c->is_date());
    EXPECT_EQ(date_text(*serial_to_datetime(*c->number(), back.date1904)), "2024-03-04");
}

namespace {

// Compares two sheets exactly, without the tolerance used for column widths above. A failed ASSERT
// leaves only this helper, so the caller still goes on to the next sheet.
void expect_same_sheet(const Sheet& a, const Sheet& b) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.hidden, b.hidden);
    EXPECT_EQ(a.row_info, b.row_info);
    EXPECT_EQ(a.columns, b.columns);
    EXPECT_EQ(a.default_row_height, b.default_row_height);
    EXPECT_EQ(a.merges, b.merges);
    EXPECT_EQ(a.images, b.images);
    EXPECT_EQ(a.validations, b.validations);
    EXPECT_EQ(a.auto_filter, b.auto_filter);
    EXPECT_EQ(a.print_area, b.print_area);
    EXPECT_EQ(a.page_setup, b.page_setup);
    EXPECT_EQ(a.frozen_rows, b.frozen_rows);
    EXPECT_EQ(a.frozen_cols, b.frozen_cols);
    EXPECT_EQ(a.show_gridlines, b.show_gridlines);
    EXPECT_EQ(a.zoom, b.zoom);
    ASSERT_EQ(a.rows().size(), b.rows().size());
    for (const auto& [row, cells] : a.rows()) {
        for (const auto& [col, cell] : cells) {
            SCOPED_TRACE(cell_ref_text(row, col));
            const Cell* other = b.find(row, col);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(cell.value, other->value);
            EXPECT_EQ(cell.formula, other->formula);
            EXPECT_EQ(cell.rich, other->rich);
            EXPECT_EQ(cell.hyperlink, other->hyperlink);
            EXPECT_EQ(cell.comment, other->comment);
            EXPECT_EQ(cell.style(), other->style());
        }
    }
}

}  // namespace

// The first trip may settle some details, such as rounded widths, the default font on plain runs
// and the link style. Comparing the two readings, and not the original, shows that these changes
// happen once and do not add up with each save.
TEST(XlsxRoundTrip, ASecondRoundTripChangesNothing) {
    TempDir dir;
    write_xlsx(full_workbook(), dir / "one.xlsx");
    const Workbook first = read_xlsx(dir / "one.xlsx");
    write_xlsx(first, dir / "two.xlsx");
    const Workbook second = read_xlsx(dir / "two.xlsx");
    ASSERT_EQ(first.sheets.size(), second.sheets.size());
    for (std::size_t i = 0; i < first.sheets.size(); ++i) expect_same_sheet(first.sheets[i], second.sheets[i]);
    EXPECT_EQ(first.defined_names, second.defined_names);
    EXPECT_EQ(first.active_sheet, second.active_sheet);
}

// Formulas are written without the values they give: the workbook asks the
// spreadsheet to work every formula out when it opens the file.
TEST(XlsxRoundTrip, AWrittenWorkbookIsCalculatedWhenOpened) {
    TempDir dir;
    Workbook book;
    Sheet& sheet = book.add_sheet("Sheet1");
    sheet.cell(1, 1).value = 2.0;
    sheet.set_formula(1, 2, "A1*3");
    write_xlsx(book, dir / "calc.xlsx");
    ZipArchive zip(dir / "calc.xlsx");
    const std::string xml = zip.read("xl/workbook.xml");
    const auto calc = xml.find("<calcPr");
    ASSERT_NE(calc, std::string::npos) << xml;
    // Cuts out the calcPr element up to its closing mark, so the attribute is not accepted from
    // elsewhere in the part. The check before it is needed because substr throws when the start is
    // npos.
    const std::string element = xml.substr(calc, xml.find("/>", calc) - calc);
    EXPECT_NE(element.find("fullCalcOnLoad=\"1\""), std::string::npos) << element;
    EXPECT_EQ(read_xlsx(dir / "calc.xlsx").sheets[0].find(1, 2)->formula, "A1*3");
}
