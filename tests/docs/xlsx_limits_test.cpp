// Workbooks from other programs and hostile ones: blank rich-text runs,
// damaged string tables, document types anywhere, and memory bounded by bytes.
#include <gtest/gtest.h>

#include <iostream>

#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "support/child_run.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

using namespace moravel::docs;
using moravel::test::OoxmlPackage;
using moravel::test::run_in_child;
using moravel::test::TempDir;

namespace {

// Gives the reader's message, or "no error" when the file reads, so one string comparison covers
// both outcomes. Exceptions of other types pass through and fail the test.
std::string message_of(const std::filesystem::path& path) {
    try {
        read_xlsx(path);
    } catch (const WorkbookError& e) {
        return e.what();
    }
    return "no error";
}

// The package again with one part replaced (or left out when `content` is empty).
void rewrite_part(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& part,
                  const std::string& content) {
    // Every other part is copied as it is, so references to a part left out stay in the package. A
    // part name the package lacks changes nothing, because only names already there are visited.
    ZipArchive zip(from);
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& name : zip.names()) {
        if (name != part) parts.emplace_back(name, zip.read(name));
        else if (!content.empty()) parts.emplace_back(name, content);
    }
    moravel::test::write_zip(to, parts);
}

// Style 0 is plain and style 1 has a thin left border, so cells with s="1" are styled even when
// empty.
const char* TWO_STYLES = R"(<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
 <fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>
 <fills count="1"><fill><patternFill patternType="none"/></fill></fills>
 <borders count="2"><border/><border><left style="thin"/></border></borders>
 <cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/><xf numFmtId="0" fontId="0" fillId="0" borderId="1"/></cellXfs>
</styleSheet>)";

}  // namespace

TEST(XlsxLimits, BlankRichTextRunsAreKept) {
    TempDir dir;
    OoxmlPackage pkg;
    // The second string has a no-break space and a tab as runs of their own, without xml:space;
    // they must survive as well as the marked blank in the first.
    pkg.set_shared_strings({"<r><t>Manf.</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> </t></r><r><t>Color</t></r>",
                            "<r><t>A</t></r><r><t>\u00a0</t></r><r><t>\t</t></r><r><t>B</t></r>"});
    pkg.add_sheet("S",
                  "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                  "<c r=\"C1\" t=\"inlineStr\"><is><r><t>x</t></r><r><t> </t></r><r><t>y</t></r></is></c></row></sheetData>");
    pkg.write(dir / "rich.xlsx");
    const Workbook wb = read_xlsx(dir / "rich.xlsx");
    const Sheet& s = wb.sheets[0];
    EXPECT_EQ(s.find(1, 1)->text(), "Manf. Color");
    // The blank must stay a run of its own and not be dropped or joined to a neighbour; the check
    // is fatal because rich[1] is used next.
    ASSERT_EQ(s.find(1, 1)->rich.size(), 3u);
    EXPECT_EQ(s.find(1, 1)->rich[1].text, " ");
    EXPECT_EQ(s.find(1, 2)->text(), "A\u00a0\tB");
    EXPECT_EQ(s.find(1, 3)->text(), "x y");
}

// Each case puts one bad index in B1. The table has entries 0 and 1, so "2" is the first past the
// end, and the twenty nines do not fit in 64 bits. In "no-table" the index 0 is well formed, but
// there is nothing for it to point to.
TEST(XlsxLimits, DamagedStringTablesAreDamage) {
    TempDir dir;
    const std::string damaged = "is damaged: its part ";
    struct Case {
        const char* name;
        const char* index;
        bool strings;
    } cases[] = {
        {"past-end", "2", true}, {"letters", "x1", true},  {"negative", "-1", true},
        {"blank", " ", true},    {"huge", "99999999999999999999", true}, {"no-table", "0", false},
    };
    for (const auto& c : cases) {
        OoxmlPackage pkg;
        if (c.strings) pkg.set_shared_strings({"<t>one</t>", "<t>two</t>"});
        pkg.add_sheet("S", std::string("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>") +
                               c.index + "</v></c></row></sheetData>");
        const auto path = dir / (std::string(c.name) + ".xlsx");
        pkg.write(path);
        // The sheet is the part blamed here, since the bad index stands in it; when the table
        // itself is gone, further down, the message names xl/sharedStrings.xml.
        EXPECT_EQ(message_of(path), "The workbook " + path.filename().string() + " " + damaged +
                                        "xl/worksheets/sheet1.xml cannot be read.")
            << c.name;
    }

    // The workbook names its string table, but the part is missing.
    OoxmlPackage pkg;
    pkg.set_shared_strings({"<t>one</t>"});
    pkg.add_sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>");
    pkg.write(dir / "whole.xlsx");
    // Reading the whole file first shows that the refusal below comes from the missing part and
    // nothing else.
    EXPECT_EQ(read_xlsx(dir / "whole.xlsx").sheets[0].find(1, 1)->text(), "one");
    rewrite_part(dir / "whole.xlsx", dir / "nostrings.xlsx", "xl/sharedStrings.xml", "");
    EXPECT_EQ(message_of(dir / "nostrings.xlsx"),
              "The workbook nostrings.xlsx " + damaged + "xl/sharedStrings.xml cannot be read.");
}

TEST(XlsxLimits, DocumentTypesAreRefusedWherever) {
    TempDir dir;
    OoxmlPackage pkg;
    pkg.add_sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>");
    pkg.write(dir / "plain.xlsx");
    // The comment pushes the declaration more than 20000 bytes into the part, so a look at its
    // beginning alone would miss it.
    const std::string padding = "<!--" + std::string(20000, 'x') + "-->";
    // An ENTITY declaration outside a DOCTYPE is not even well-formed XML, yet it must give this
    // same message and not the one for damage.
    for (const char* declaration : {"<!DOCTYPE worksheet>", "<!ENTITY e \"x\">"}) {
        rewrite_part(dir / "plain.xlsx", dir / "late.xlsx", "xl/worksheets/sheet1.xml",
                     "<?xml version=\"1.0\"?>" + padding + declaration +
                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData/></worksheet>");
        EXPECT_EQ(message_of(dir / "late.xlsx"),
                  "The workbook late.xlsx is not safe to read: its part xl/worksheets/sheet1.xml declares a document type.");
    }
}

// Each hostile workbook reads, or is refused as too large, in well under 512 MB.
TEST(XlsxLimits, MemoryIsBoundedByBytes) {
    TempDir dir;
    // The sheet is XML text, and `strings` may be empty, in which case the package gets no string
    // table.
    struct Case {
        std::string name;
        std::string sheet_xml;
        std::vector<std::string> strings;
        std::string expected;  // "1" (A1 read back), "refused" or "either"
    };
    std::string empty_rows, styled_rows;
    // A row of 16384 cells is as wide as an .xlsx sheet can be, and 300 of them make 4915200
    // cells. They carry no references, so their places follow from their order alone.
    const std::string empty_row = "<row>" + [] {
        std::string cells;
        for (int i = 0; i < 16384; ++i) cells += "<c/>";
        return cells;
    }() + "</row>";
    for (int r = 0; r < 300; ++r) empty_rows += empty_row;
    // 200 rows of 2000 cells make 400000 that hold nothing but a style.
    const std::string styled_row = "<row>" + [] {
        std::string cells;
        for (int i = 0; i < 2000; ++i) cells += "<c s=\"1\"/>";
        return cells;
    }() + "</row>";
    for (int r = 0; r < 200; ++r) styled_rows += styled_row;
    std::string copies;
    // Rows 2 to 3000 point 2999 times to one text of 100000 characters. Copied into each cell,
    // that is about 300 million characters from a small file, hence "refused".
    for (int r = 2; r <= 3000; ++r) copies += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
    const std::string first = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    // Each sheet starts with the number 1 in A1, so reading it back proves a real read. "either"
    // leaves open whether the budget holds, but not the memory bound. The stray cell lies at the
    // far corner: a full grid up to it would have 1048576 * 16384, over 17 thousand million,
    // places, so storage must follow the cells present.
    std::vector<Case> cases = {
        // Millions of empty cells in a small file.
        {"empty-cells", "<sheetData>" + first + empty_rows + "</sheetData>", {}, "either"},
        // One stray cell at the very last place of the sheet.
        {"stray-cell", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row></sheetData>",
         {}, "1"},
        // One styled cell on the last row.
        {"styled-last-row", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"A1048576\" s=\"1\"/></row></sheetData>",
         {}, "1"},
        // Styled empty cells: the model keeps them, within its budget.
        {"styled-cells", "<sheetData>" + first + styled_rows + "</sheetData>", {}, "either"},
        // One long text copied into thousands of cells.
        {"long-copies", "<sheetData>" + first + copies + "</sheetData>", {"<t>" + std::string(100000, 'y') + "</t>"},
         "refused"},
    };
    for (const auto& c : cases) {
        OoxmlPackage pkg;
        // Without this table, s="1" in the sheets above would point to no style.
        pkg.set_styles(TWO_STYLES);
        if (!c.strings.empty()) pkg.set_shared_strings(c.strings);
        pkg.add_sheet("S", c.sheet_xml);
        const auto path = dir / (c.name + ".xlsx");
        pkg.write(path);
        // Each read runs apart from the test process, so its peak is measured for itself. The
        // outcome is the text returned by the function, or "error: " and the message when the
        // reader throws.
        const auto run = run_in_child(
            [&] {
                const Workbook wb = read_xlsx(path);
                const Cell* a1 = wb.sheets[0].find(1, 1);
                // A lost A1 gives an empty text, which matches no expected outcome and so fails
                // the case.
                return a1 ? cell_value_text(*a1, false) : std::string();
            },
            2048);
        // A run that did not finish ends the whole test here, and the cases after it are not
        // tried.
        ASSERT_TRUE(run.finished) << c.name;
        // The bound applies to refused files as well: a refusal that comes only after the memory
        // was taken fails too.
        EXPECT_LT(run.peak_megabytes, 512) << c.name;
        const std::string refused = "error: The workbook " + path.filename().string() + " is too large to read.";
        if (c.expected == "either") {
            EXPECT_TRUE(run.outcome == refused || run.outcome == "1") << c.name << ": " << run.outcome;
        } else {
            EXPECT_EQ(run.outcome, c.expected == "refused" ? refused : c.expected) << c.name;
        }
        // Size and peak are printed for passing cases too, so a slow rise towards the bound can be
        // seen; the outcome is cut to 60 characters.
        std::cout << c.name << ": " << std::filesystem::file_size(path) / 1024 << " KB, peak " << run.peak_megabytes
                  << " MB, " << run.outcome.substr(0, 60) << "\n";
    }
}
