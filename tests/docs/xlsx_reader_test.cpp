/*
 * Checks how .xlsx packages are turned into a Workbook, and how the reader fails on bad ones. The
 * tests assemble a package from raw XML parts in a temporary folder, write it, read it back with
 * read_xlsx and compare the resulting model. Expected values depend on links between parts: a
 * cell's s attribute picks a style, its shared string number picks a text, and a drawing reaches
 * its picture through a relationship. Two tests work on date serials and number formats alone,
 * without a package. The damaged or unusual packages are made by copying a good one with a part
 * replaced, or by lowering the read limits.
 */
#include <gtest/gtest.h>

#include "docs/xlsx/xlsx_reader.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

using namespace moravel::docs;
using moravel::test::OoxmlPackage;
using moravel::test::TempDir;

namespace {

// Cells refer to the cellXfs entries by position, counted from 0, so new entries belong at the
// end. Entry 3 combines the second font, third fill and second border with custom format 165.
// Entries 1 and 4 use built-in date formats that have no text in this part, and entry 2 uses a
// custom date format.
const char* STYLES = R"(<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
 <numFmts count="2"><numFmt numFmtId="164" formatCode="dd/mm/yyyy;@"/><numFmt numFmtId="165" formatCode="[Red]0.00;&quot;day&quot;"/></numFmts>
 <fonts count="3">
  <font><sz val="11"/><color theme="1"/><name val="Calibri"/></font>
  <font><b/><sz val="14"/><color theme="4" tint="-0.249977111117893"/><name val="Arial"/></font>
  <font><i val="0"/><u/><sz val="9"/><color indexed="10"/><name val="Tahoma"/></font>
 </fonts>
 <fills count="3">
  <fill><patternFill patternType="none"/></fill>
  <fill><patternFill patternType="gray125"/></fill>
  <fill><patternFill patternType="solid"><fgColor theme="0" tint="-0.499984740745262"/><bgColor indexed="64"/></patternFill></fill>
 </fills>
 <borders count="2">
  <border><left/><right/><top/><bottom/><diagonal/></border>
  <border><left style="thin"><color rgb="FF808080"/></left><right style="medium"><color auto="1"/></right><top/><bottom style="hair"><color indexed="8"/></bottom><diagonal/></border>
 </borders>
 <cellXfs count="6">
  <xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>
  <xf numFmtId="14" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>
  <xf numFmtId="164" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>
  <xf numFmtId="165" fontId="1" fillId="2" borderId="1"><alignment horizontal="center" vertical="center" wrapText="1"/><protection locked="0"/></xf>
  <xf numFmtId="22" fontId="2" fillId="0" borderId="0"/>
  <xf numFmtId="4" fontId="0" fillId="0" borderId="0"/>
 </cellXfs>
</styleSheet>)";

// Theme colour numbers do not follow the order of the elements here: 0 means lt1 and 1 means dk1.
// The fill with theme 0 must therefore start from white. Starting from black, darkening would
// leave it black instead of giving 808080. Number 4 is accent1.
const char* THEME = R"(<?xml version="1.0" encoding="UTF-8"?>
<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office Theme"><a:themeElements>
<a:clrScheme name="Office">
<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>
<a:dk2><a:srgbClr val="1F497D"/></a:dk2><a:lt2><a:srgbClr val="EEECE1"/></a:lt2>
<a:accent1><a:srgbClr val="4F81BD"/></a:accent1><a:accent2><a:srgbClr val="C0504D"/></a:accent2>
<a:accent3><a:srgbClr val="9BBB59"/></a:accent3><a:accent4><a:srgbClr val="8064A2"/></a:accent4>
<a:accent5><a:srgbClr val="4BACC6"/></a:accent5><a:accent6><a:srgbClr val="F79646"/></a:accent6>
<a:hlink><a:srgbClr val="0000FF"/></a:hlink><a:folHlink><a:srgbClr val="800080"/></a:folHlink>
</a:clrScheme></a:themeElements></a:theme>)";

}  // namespace

// One package covers many cell features at once, so the expectations below are tied to exact
// positions in the XML. Changing a cell, a style number or the order of the shared strings affects
// several of them.
TEST(XlsxReader, ReadsStringsFormulasDatesStylesAndHiddenRows) {
    TempDir dir;
    OoxmlPackage pkg;
    pkg.set_styles(STYLES);
    pkg.add_part("xl/theme/theme1.xml", THEME, "application/vnd.openxmlformats-officedocument.theme+xml");
    // Cells point to these strings by position, from 0 to 3. The third consists of two runs
    // followed by a phonetic hint, which must not end up in the text. The fourth holds the escape
    // _x000D_, which stands for a carriage return.
    pkg.set_shared_strings({"<t>Manf Style #</t>", "<t xml:space=\"preserve\"> padded </t>",
                            "<r><rPr><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><rFont val=\"Calibri\"/></rPr><t>Red</t></r>"
                            "<r><t xml:space=\"preserve\"> rest</t></r><rPh sb=\"0\" eb=\"1\"><t>ignored</t></rPh>",
                            "<t>Line_x000D_break</t>"});
    // A4 holds the text of shared formula 0, while A5 and the second cell of row 6 only refer to
    // it. The cells of row 6 carry no address, so the reader has to count them from column A. The
    // column entry from 2 to 3 must reach both columns.
    pkg.add_sheet("Data",
                  R"(<sheetPr><tabColor rgb="FF00B050"/></sheetPr>
<sheetViews><sheetView workbookViewId="0" zoomScale="90"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>
<sheetFormatPr defaultRowHeight="15"/>
<cols><col min="2" max="3" width="20.7109375" customWidth="1"/><col min="5" max="5" width="9" hidden="1"/></cols>
<sheetData>
<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="inlineStr"><is><t>inline</t></is></c><c r="E1" t="s"><v>3</v></c></row>
<row r="2" ht="30" customHeight="1"><c r="A2" s="1"><v>45355</v></c><c r="B2" s="2"><v>45356.5</v></c><c r="C2" s="3"><v>12</v></c><c r="D2" s="4"><v>45355.75</v></c><c r="E2" s="5"><v>1234.5</v></c></row>
<row r="3" hidden="1"><c r="A3"><f>SUM(A1:A2)</f><v>90710</v></c><c r="B3" t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c r="C3" t="b"><v>1</v></c><c r="D3" t="e"><f>1/0</f><v>#DIV/0!</v></c></row>
<row r="4"><c r="A4"><f t="shared" ref="A4:A6" si="0">B4*$C$1+C4</f><v>1</v></c></row>
<row r="5"><c r="A5"><f t="shared" si="0"/><v>2</v></c></row>
<row r="6"><c><v>7</v></c><c><f t="shared" si="0"/><v>3</v></c></row>
</sheetData>
<mergeCells count="1"><mergeCell ref="B8:D9"/></mergeCells>
<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:dataValidations count="1"><x14:dataValidation type="list"><x14:formula1><xm:f xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">Lists!$A$1:$A$3</xm:f></x14:formula1><xm:sqref xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">F1:F9</xm:sqref></x14:dataValidation></x14:dataValidations></ext></extLst>)");
    pkg.write(dir / "in.xlsx");

    const Workbook wb = read_xlsx(dir / "in.xlsx");
    ASSERT_EQ(wb.sheets.size(), 1u);
    const Sheet& s = wb.sheets[0];
    EXPECT_EQ(s.find("A1")->text(), "Manf Style #");
    EXPECT_EQ(s.find("B1")->text(), " padded ");
    EXPECT_EQ(s.find("C1")->text(), "Red rest");
    ASSERT_EQ(s.find("C1")->rich.size(), 2u);
    EXPECT_TRUE(s.find("C1")->rich[0].font->bold);
    // The file stores alpha before the colour, FFFF0000, and the model keeps the last six digits.
    EXPECT_EQ(s.find("C1")->rich[0].font->color, "FF0000");
    // A run without properties of its own keeps an empty font rather than a copy of the cell's.
    EXPECT_FALSE(s.find("C1")->rich[1].font.has_value());
    EXPECT_EQ(s.find("D1")->text(), "inline");
    EXPECT_EQ(s.find("E1")->text(), "Line\rbreak");

    // Dates by built-in and custom formats; other numbers are not dates.
    EXPECT_TRUE(s.find("A2")->is_date());
    EXPECT_EQ(date_text(*serial_to_datetime(*s.find("A2")->number())), "2024-03-04");
    EXPECT_TRUE(s.find("B2")->is_date());
    // The fraction of a serial is the time of day, so 45356.5 is noon.
    EXPECT_EQ(serial_to_datetime(*s.find("B2")->number())->hour, 12);
    // The format of C2 has a d in [Red] and the quoted word day, and neither may make it a date.
    EXPECT_FALSE(s.find("C2")->is_date());
    EXPECT_TRUE(s.find("D2")->is_date());
    EXPECT_FALSE(s.find("E2")->is_date());
    EXPECT_EQ(s.find("E2")->style().number_format, "#,##0.00");

    // Formulas keep their text and their saved results.
    EXPECT_EQ(s.find("A3")->formula, "SUM(A1:A2)");
    // The number comes from the saved v element. It is not worked out from A1:A2, where A1 holds
    // text.
    EXPECT_EQ(s.find("A3")->number(), 90710.0);
    EXPECT_EQ(s.find("B3")->text(), "ab");
    EXPECT_EQ(std::get<bool>(s.find("C3")->value), true);
    EXPECT_EQ(std::get<CellError>(s.find("D3")->value).code, "#DIV/0!");
    EXPECT_EQ(s.find("A5")->formula, "B5*$C$1+C5");
    // B6 lies two rows below and one column right of A4, so B4 becomes C6 and C4 becomes D6, while
    // $C$1 stays.
    EXPECT_EQ(s.find("B6")->formula, "C6*$C$1+D6");
    EXPECT_EQ(s.find("A6")->number(), 7.0);

    // Styles with theme, tint and palette colours resolved.
    const CellStyle& st = s.find("C2")->style();
    EXPECT_EQ(st.font.name, "Arial");
    EXPECT_TRUE(st.font.bold);
    // The tint scales the lightness of the colour, not each channel. Taking three quarters of each
    // channel of 4F81BD would give 3B618E instead.
    EXPECT_EQ(st.font.color, "376092");  // accent 1 darkened by a quarter
    EXPECT_EQ(st.fill.pattern, "solid");
    EXPECT_EQ(st.fill.fg_color, "808080");  // white darkened by half
    // Indexed colour 64 stands for a system colour, so no fixed value is reported.
    EXPECT_EQ(st.fill.bg_color, "");
    EXPECT_EQ(st.border.left.style, "thin");
    EXPECT_EQ(st.border.left.color, "808080");
    EXPECT_EQ(st.border.right.style, "medium");
    EXPECT_EQ(st.border.bottom.color, "000000");
    EXPECT_EQ(st.alignment.horizontal, "center");
    EXPECT_TRUE(st.alignment.wrap_text);
    EXPECT_FALSE(st.protection.locked);
    EXPECT_EQ(s.find("D2")->style().font.color, "FF0000");
    // A u element without a value means a single underline.
    EXPECT_EQ(s.find("D2")->style().font.underline, "single");
    // The font of A1 uses theme colour 1, the normal text colour, which is reported as empty and
    // not as 000000.
    EXPECT_EQ(s.find("A1")->style().font.color, "");
    EXPECT_EQ(s.tab_color, "00B050");

    EXPECT_TRUE(s.row_hidden(3));
    EXPECT_FALSE(s.row_hidden(2));
    EXPECT_DOUBLE_EQ(s.row_height(2), 30.0);
    EXPECT_DOUBLE_EQ(s.column_width(3), 20.7109375);
    EXPECT_TRUE(s.columns.at(5).hidden);
    EXPECT_EQ(s.frozen_rows, 1);
    EXPECT_EQ(s.zoom, 90);
    ASSERT_EQ(s.merges.size(), 1u);
    EXPECT_EQ(s.merges[0], (CellRange{8, 2, 9, 4}));
    EXPECT_TRUE(s.validations.empty());  // extension rules are not carried
    // Only rows of the sheet data count here; the merge in rows 8 and 9 does not raise the last
    // row.
    EXPECT_EQ(s.last_row(), 6);
}

// In the 1904 system serial 0 is the first of January 1904, and a day's serial is 1462 lower than
// in the 1900 system. 2024-03-04 is thus 43893 here and 45355 there.
TEST(XlsxReader, Reads1904DatesAndPrintAreas) {
    TempDir dir;
    OoxmlPackage pkg;
    pkg.set_workbook_pr("<workbookPr date1904=\"1\"/>");
    pkg.set_styles(STYLES);
    pkg.add_sheet("S", R"(<sheetData><row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1" s="1"><v>43893</v></c></row></sheetData>)");
    pkg.add_sheet("T", R"(<sheetData/>)", "", "hidden");
    // The three names take different ways. The print area moves into its sheet, chosen by
    // localSheetId, the hidden filter name is dropped, and only Sizes stays in the list of defined
    // names.
    pkg.set_workbook_extra(R"(<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">'S'!$A$1:$I$42</definedName><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">S!$A$1:$B$1</definedName><definedName name="Sizes">T!$A$1:$A$4</definedName></definedNames>)");
    pkg.write(dir / "d.xlsx");
    const Workbook wb = read_xlsx(dir / "d.xlsx");
    EXPECT_TRUE(wb.date1904);
    EXPECT_EQ(date_text(*serial_to_datetime(*wb.sheets[0].find("A1")->number(), true)), "1904-01-01");
    EXPECT_EQ(date_text(*serial_to_datetime(*wb.sheets[0].find("B1")->number(), true)), "2024-03-04");
    EXPECT_EQ(wb.sheets[0].print_area, (CellRange{1, 1, 42, 9}));
    EXPECT_TRUE(wb.sheets[1].hidden);
    ASSERT_EQ(wb.defined_names.size(), 1u);
    EXPECT_EQ(wb.defined_names[0].name, "Sizes");
}

TEST(XlsxReader, DateSerialsOfThe1900System) {
    struct Case {
        double serial;
        const char* date;
    };
    // The 1900 system counts a 29 February 1900 that never existed as serial 60. That is why 59
    // and 61 are neighbouring days here. 2958465 is the last day with a four-digit year.
    for (const Case& c : {Case{1, "1900-01-01"}, Case{59, "1900-02-28"}, Case{61, "1900-03-01"},
                          Case{45355, "2024-03-04"}, Case{2958465, "9999-12-31"}}) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(date_text(*serial_to_datetime(c.serial)), c.date);
        if (c.serial != 59) EXPECT_DOUBLE_EQ(datetime_to_serial(*serial_to_datetime(c.serial)), c.serial);
    }
    // Serials before the start or after the year 9999 give no value, so callers have to test the
    // result before using it.
    EXPECT_FALSE(serial_to_datetime(-1).has_value());
    EXPECT_FALSE(serial_to_datetime(3e6).has_value());
}

TEST(XlsxReader, DateFormatsAreRecognised) {
    // Elapsed hours in brackets, a locale prefix and a trailing text section must not hide the
    // date letters.
    for (const char* f : {"mm-dd-yy", "d/m/yyyy", "yyyy-mm-dd hh:mm", "[h]:mm:ss", "[$-409]d-mmm-yy;@", "m/d/yyyy"}) {
        EXPECT_TRUE(is_date_format(f)) << f;
    }
    // Letters inside a colour name or quoted text are not date codes: [Red] contains a d, and
    // "days" contains d, y and s.
    for (const char* f : {"General", "0.00", "#,##0", "\"$\"#,##0.00", "[Red]0.00", "0.00E+00", "@", "0.0\"days\"",
                          "_(* #,##0_)"}) {
        EXPECT_FALSE(is_date_format(f)) << f;
    }
}

// Drawings count rows and columns from 0 and measure in EMU, 9525 to a pixel at 96 dpi. Column 1
// and row 0 become CellRef{1, 2}, the offsets 19050 and 28575 become 2 and 3 pixels, and 952500 by
// 762000 becomes 100 by 80. The second picture gives no size of its own, only the cells where it
// starts and ends. Both pictures share one media part.
TEST(XlsxReader, PicturesComeWithTheirAnchors) {
    TempDir dir;
    OoxmlPackage pkg;
    const std::string png = moravel::test::make_png(10, 8);
    pkg.add_sheet("P", "<sheetData/><drawing r:id=\"rId1\"/>",
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" Target=\"../drawings/drawing1.xml\"/>");
    pkg.add_part("xl/drawings/drawing1.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>19050</xdr:colOff><xdr:row>0</xdr:row><xdr:rowOff>28575</xdr:rowOff></xdr:from><xdr:ext cx="952500" cy="762000"/>
<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="Picture 1" descr="logo"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill><xdr:spPr/></xdr:pic><xdr:clientData/></xdr:oneCellAnchor>
<xdr:twoCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>6</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>
<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="3" name="Picture 2"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill><xdr:spPr/></xdr:pic><xdr:clientData/></xdr:twoCellAnchor>
</xdr:wsDr>)");
    pkg.add_part("xl/drawings/_rels/drawing1.xml.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"../media/image1.png\"/></Relationships>");
    pkg.add_part("xl/media/image1.png", png);
    pkg.write(dir / "p.xlsx");
    const Workbook wb = read_xlsx(dir / "p.xlsx");
    const auto& images = wb.sheets[0].images;
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].anchor, (CellRef{1, 2}));
    EXPECT_EQ(images[0].x_offset, 2);
    EXPECT_EQ(images[0].y_offset, 3);
    EXPECT_EQ(images[0].width, 100);
    EXPECT_EQ(images[0].height, 80);
    EXPECT_EQ(images[0].description, "logo");
    EXPECT_EQ(images[0].data, png);
    // Two default columns (64 px each) by two default rows (20 px each).
    EXPECT_EQ(images[1].width, 128);
    EXPECT_EQ(images[1].height, 40);
    // With the second option false, the same file is read without its pictures.
    EXPECT_TRUE(read_xlsx(dir / "p.xlsx", XlsxReadOptions{{}, false}).sheets[0].images.empty());
}

TEST(XlsxReader, BadFilesGiveClearMessages) {
    TempDir dir;
    // Returns the text of the WorkbookError, or "no error" when the read succeeds, so that an
    // unexpected success shows up as a plain mismatch. An exception of another type is not caught
    // and fails the test.
    auto message_of = [](const std::filesystem::path& path, XlsxReadOptions options = {}) {
        try {
            read_xlsx(path, options);
        } catch (const WorkbookError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A missing file is reported with its full path, whereas the messages about a file's content
    // give only its name.
    EXPECT_EQ(message_of(dir / "missing.xlsx"), "Workbook not found: " + (dir / "missing.xlsx").string());

    moravel::test::write_file(dir / "text.xlsx", "this is not a zip");
    EXPECT_EQ(message_of(dir / "text.xlsx"),
              "The workbook text.xlsx cannot be opened: it is not an Excel workbook (.xlsx, .xlsm) or it is damaged.");

    // A sound zip archive without workbook parts gets the same message as a file that is no
    // archive.
    moravel::test::write_zip(dir / "empty.xlsx", {{"readme.txt", "hello"}});
    EXPECT_EQ(message_of(dir / "empty.xlsx"),
              "The workbook empty.xlsx cannot be opened: it is not an Excel workbook (.xlsx, .xlsm) or it is damaged.");

    OoxmlPackage broken;
    broken.add_sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>");  // cut short
    broken.write(dir / "broken.xlsx");
    EXPECT_EQ(message_of(dir / "broken.xlsx"),
              "The workbook broken.xlsx is damaged: its part xl/worksheets/sheet1.xml cannot be read.");

    OoxmlPackage entity2;
    entity2.add_sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>");
    entity2.set_shared_strings({"<t>x</t>"});
    entity2.write(dir / "entity2.xlsx");
    {
        // The strings part declares an external entity.
        ZipArchive zip(dir / "entity2.xlsx");
        std::vector<std::pair<std::string, std::string>> parts;
        // The package is copied part by part with only the strings part swapped, so the new
        // document type is the sole reason for the refusal.
        for (const auto& name : zip.names()) {
            parts.emplace_back(name, name == "xl/sharedStrings.xml"
                                         ? "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                           "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>&x;</t></si></sst>"
                                         : zip.read(name));
        }
        moravel::test::write_zip(dir / "entity3.xlsx", parts);
    }
    // The declaration itself is enough for the refusal, and the message names the part that holds
    // it.
    EXPECT_EQ(message_of(dir / "entity3.xlsx"),
              "The workbook entity3.xlsx is not safe to read: its part xl/sharedStrings.xml declares a document type.");

    // A part that unpacks far beyond its packed size.
    OoxmlPackage bomb;
    // Three megabytes of spaces pack to less than 100000 bytes, which the next check confirms. The
    // size of the file on disk thus gives no hint, and the limit has to apply to the unpacked
    // part.
    bomb.add_sheet("S", "<sheetData>" + std::string(3 << 20, ' ') + "</sheetData>");
    bomb.write(dir / "bomb.xlsx");
    EXPECT_LT(std::filesystem::file_size(dir / "bomb.xlsx"), 100000u);
    XlsxReadOptions small;
    small.limits.max_entry_size = 1 << 20;
    EXPECT_EQ(message_of(dir / "bomb.xlsx", small),
              "The workbook bomb.xlsx is too large to read: its part xl/worksheets/sheet1.xml unpacks to more than 1 MB.");
    XlsxReadOptions few;
    // This limit concerns the number of parts. The package has five, as the message says, so a
    // limit of three stops it although the default size limits are back in force.
    few.limits.max_entries = 3;
    EXPECT_EQ(message_of(dir / "bomb.xlsx", few), "The workbook bomb.xlsx has too many parts (5) to be read safely.");
}

TEST(XlsxReader, ChartSheetsStayEmpty) {
    TempDir dir;
    OoxmlPackage pkg;
    pkg.add_sheet("Chart", "<sheetData/>");
    pkg.add_sheet("Data", "<sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c></row></sheetData>");
    pkg.write(dir / "plain.xlsx");
    ZipArchive zip(dir / "plain.xlsx");
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& name : zip.names()) {
        // The first worksheet keeps its part name but gets a chartsheet root. It must still take
        // its place in the list, empty, so that Data remains the second sheet.
        parts.emplace_back(name, name == "xl/worksheets/sheet1.xml"
                                     ? "<chartsheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetViews/></chartsheet>"
                                     : zip.read(name));
    }
    moravel::test::write_zip(dir / "charts.xlsx", parts);
    const Workbook wb = read_xlsx(dir / "charts.xlsx");
    ASSERT_EQ(wb.sheets.size(), 2u);
    EXPECT_EQ(wb.sheets[0].last_row(), 0);
    EXPECT_EQ(wb.sheets[1].find(1, 1)->number(), 3.0);
}

TEST(XlsxReader, DeeplyNestedTextDoesNotExhaustTheStack) {
    TempDir dir;
    OoxmlPackage pkg;
    // A reader that calls itself for each nested element would need 300000 stack frames here. The
    // tags add up to about 2.1 MB, 7 characters per level, which has to stay within the default
    // read limits.
    const int depth = 300000;
    std::string run = "<r>";
    for (int i = 0; i < depth; ++i) run += "<x>";
    run += "<t>deep</t>";
    for (int i = 0; i < depth; ++i) run += "</x>";
    run += "</r>";
    pkg.set_shared_strings({run});
    pkg.add_sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>");
    pkg.write(dir / "deep.xlsx");
    // The text is found however deep it lies inside the run.
    EXPECT_EQ(read_xlsx(dir / "deep.xlsx").sheets[0].find(1, 1)->text(), "deep");
}
