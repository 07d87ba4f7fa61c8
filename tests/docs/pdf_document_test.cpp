/*
 * Checks the PDF reader by building small documents, saving them to a temporary directory and
 * comparing what PdfDocument reads back with what was drawn. Positions are given in points from
 * the top left corner, so expected boxes follow directly from the drawing calls. The cases go from
 * characters through words, tables and images to rendering, metadata, errors and threads. The last
 * two work on the text and layout types alone, without a PDF file.
 */
#include "docs/pdf/pdf_document.h"

#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

using namespace moravel::docs::pdf;
using moravel::test::PdfBuilder;
using moravel::test::PdfPixels;
using moravel::test::PdfRgb;
using moravel::test::PdfRuling;
using moravel::test::PdfTableCell;
using moravel::test::PdfTableLayout;
using moravel::test::TempDir;

namespace {

// The file lies inside dir, so the TempDir has to outlive every use of the path. A second document
// in the same directory needs a name of its own.
std::filesystem::path save(const TempDir& dir, const PdfBuilder& pdf, const std::string& name = "doc.pdf") {
    auto path = dir / name;
    pdf.save(path);
    return path;
}

// Leaves the boxes out, so that word splits and word order can be compared as plain lists of
// strings.
std::vector<std::string> texts(const std::vector<PdfWord>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

}  // namespace

TEST(PdfDocument, PagesSizesAndText) {
    TempDir dir;
    PdfBuilder pdf;
    // The two pages swap width and height, which shows that each box comes from its own page.
    pdf.add_page(612, 792).text(72, 100, "Hello World").text(72, 120, "Second line", 12);
    pdf.add_page(792, 612).text(40, 40, "Landscape");
    PdfDocument doc(save(dir, pdf));
    ASSERT_EQ(doc.page_count(), 2);
    EXPECT_DOUBLE_EQ(doc.page_box(0).width(), 612);
    EXPECT_DOUBLE_EQ(doc.page_box(0).height(), 792);
    EXPECT_DOUBLE_EQ(doc.page_box(1).width(), 792);
    // Lines are joined by one newline, with none after the last.
    EXPECT_EQ(doc.page_text(0), "Hello World\nSecond line");
    EXPECT_EQ(doc.page_text(1), "Landscape");
}

TEST(PdfDocument, GlyphBoxesFollowTheDocumentedConvention) {
    TempDir dir;
    PdfBuilder pdf;
    // "H" stays on the baseline and "y" reaches below it, yet all boxes must be equally high: the
    // height comes from the font size, not from the drawn shape.
    pdf.add_page().text(72, 100, "Hxy", 20);
    PdfDocument doc(save(dir, pdf));
    const auto& chars = doc.chars(0);
    ASSERT_EQ(chars.size(), 3u);
    // One font size high, resting on the font's descender below the baseline.
    for (const auto& c : chars) {
        EXPECT_NEAR(c.bottom - c.top, 20, 1e-3);
        EXPECT_GE(c.bottom, 100);
        EXPECT_LE(c.bottom, 110);
        EXPECT_NEAR(c.size, 20, 1e-3);
    }
    EXPECT_NEAR(chars[0].x0, 72, 1e-3);
    EXPECT_NEAR(chars[1].x0, chars[0].x1, 1e-3);  // the pen moves by the advance width
    // The advance of "H" is 722 thousandths of the font size, so 20 * 0.722 = 14.44 points.
    EXPECT_NEAR(chars[0].x1 - chars[0].x0, 20 * 0.722, 0.2);  // Helvetica "H"
}

// Pages of a few up to tens of thousands of characters: each one kept once, in
// drawing order, with its own text and place, however often the list grew.
TEST(PdfDocument, EveryCharacterOfAPageIsKeptInDrawingOrder) {
    for (int lines : {1, 7, 60, 700}) {
        TempDir dir;
        PdfBuilder pdf;
        auto& page = pdf.add_page(612, 792);
        // The line has 47 characters, blanks included, so the four sizes run from 47 up to 700 *
        // 47 = 32900 characters.
        const std::string line = "AB1 cd2 EF3 gh4 IJ5 kl6 MN7 op8 QR9 st0 UV- wx+";
        // Lines lie one point apart at font size 2, so neighbouring lines overlap. The last of 700
        // has its baseline at 739, still on the 792-point page.
        for (int k = 0; k < lines; ++k) page.text(36, 40 + k * 1.0, line, 2);
        PdfDocument doc(save(dir, pdf));
        const auto& chars = doc.chars(0);
        ASSERT_EQ(chars.size(), line.size() * lines) << lines << " lines";
        for (int k = 0; k < lines; ++k) {
            for (std::size_t i = 0; i < line.size(); ++i) {
                // Drawing order makes the index computable: character i of line k is at k * 47 +
                // i.
                const PdfChar& c = chars[k * line.size() + i];
                ASSERT_EQ(c.text, std::string(1, line[i])) << "line " << k << " character " << i;
                // Blanks are kept as characters of their own and only flagged, otherwise the count
                // and every later index would shift.
                EXPECT_EQ(c.blank, line[i] == ' ');
                EXPECT_NEAR(c.size, 2, 1e-3);
                EXPECT_NEAR(c.bottom - c.top, 2, 1e-3);
                EXPECT_GE(c.bottom, 40 + k * 1.0);
                // The first character starts at the drawn x, and each later one where the one
                // before it ended.
                if (i == 0) EXPECT_NEAR(c.x0, 36, 1e-3);
                else EXPECT_NEAR(c.x0, chars[k * line.size() + i - 1].x1, 1e-3);
            }
        }
    }
}

TEST(PdfDocument, WordsGroupedWithTolerance) {
    TempDir dir;
    PdfBuilder pdf;
    // Drawn out of order: the right word first, then a word 1.5 points lower on the left.
    pdf.add_page().text(200, 100, "Right").text(72, 101.5, "Left").text(72, 140, "Apart");
    // At 10 points "Tight" is about 22.23 points wide and "Gap" starts 23 points after its
    // beginning, which leaves a gap of about 0.77. A horizontal tolerance of 2 bridges that, a
    // tolerance of 0 does not.
    pdf.raw("BT /F1 10 Tf 100 632 Td (Tight) Tj 23 0 Td (Gap) Tj ET");  // "Gap" starts right after "Tight"
    PdfDocument doc(save(dir, pdf));

    // The baselines at 100 and 101.5 differ by 1.5, within the vertical tolerance of 2, so both
    // words share a line and are ordered by x.
    auto reading = doc.words(0, 2, 2, WordOrder::Reading);
    EXPECT_EQ(texts(reading), (std::vector<std::string>{"Left", "Right", "Apart", "TightGap"}));
    // Content order keeps the order of drawing, so "Right" stays first; grouping characters into
    // words is the same in both orders.
    auto content = doc.words(0, 2, 2, WordOrder::Content);
    EXPECT_EQ(texts(content), (std::vector<std::string>{"Right", "Left", "Apart", "TightGap"}));
    // A tighter tolerance splits the two runs apart.
    auto tight = doc.words(0, 0.0, 2, WordOrder::Reading);
    EXPECT_EQ(tight[3].text, "Tight");

    const PdfWord& left = reading[0];
    EXPECT_NEAR(left.x0, 72, 1e-3);
    EXPECT_GT(left.x1, left.x0);
    EXPECT_NEAR(left.bottom - left.top, 10, 1e-3);
    // Sharing a line does not align the words: each keeps its own top.
    EXPECT_NEAR(reading[1].top - left.top, -1.5, 1e-3);
}

TEST(PdfDocument, BlanksEndWords) {
    TempDir dir;
    PdfBuilder pdf;
    // The two blanks after the colon must neither produce an empty word nor show up as two blanks
    // in the page text.
    pdf.add_page().text(50, 50, "ORDER NUMBER:  0012 3456");
    PdfDocument doc(save(dir, pdf));
    EXPECT_EQ(texts(doc.words(0, 2, 2)), (std::vector<std::string>{"ORDER", "NUMBER:", "0012", "3456"}));
    EXPECT_EQ(doc.page_text(0), "ORDER NUMBER: 0012 3456");
}

// The name becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores.
struct RulingCase {
    const char* name;
    PdfRuling ruling;
};

// Runs one table layout through each way of drawing its borders; the expected cells do not depend
// on the parameter.
class PdfTables : public ::testing::TestWithParam<RulingCase> {};

TEST_P(PdfTables, CellsFromRulingLines) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page();
    PdfTableLayout layout;
    layout.ruling = GetParam().ruling;
    // These are edges, not cells: four xs and four tops enclose three columns and three rows, and
    // row 1 reaches from 130 to 170.
    layout.xs = {50, 150, 250, 350};
    layout.tops = {100, 130, 170, 200};
    // Each entry gives row, column and text, then the rows and columns it spans. The title covers
    // columns 0 and 1 of row 0, and "Tall" covers rows 1 and 2 of column 2.
    layout.cells = {
        {0, 0, "Title spanning", 1, 2}, {0, 2, "C"},
        {1, 0, "Two\nlines"},           {1, 1, ""},     {1, 2, "Tall", 2, 1},
        {2, 0, "x"},                    {2, 1, "y"},
    };
    pdf.table(layout);
    // Lies 100 points below the last edge and must not end up in any cell.
    pdf.text(50, 300, "Outside the table");
    PdfDocument doc(save(dir, pdf));
    const auto& tables = doc.tables(0);
    ASSERT_EQ(tables.size(), 1u);
    const auto& rows = tables[0].rows;
    ASSERT_EQ(rows.size(), 3u);
    using C = PdfCell;
    // A place covered by a spanning cell is nullopt, while a cell that exists but holds no text is
    // "". Row 0 has the first kind at column 1, row 1 the second.
    EXPECT_EQ(rows[0], (PdfTableRow{C("Title spanning"), std::nullopt, C("C")}));
    EXPECT_EQ(rows[1], (PdfTableRow{C("Two\nlines"), C(""), C("Tall")}));
    EXPECT_EQ(rows[2], (PdfTableRow{C("x"), C("y"), std::nullopt}));
    EXPECT_NEAR(tables[0].box.x0, 50, 0.5);
    EXPECT_NEAR(tables[0].box.bottom, 200, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rulings, PdfTables,
                         ::testing::Values(RulingCase{"rectangles", PdfRuling::Rectangles},
                                           RulingCase{"lines", PdfRuling::Lines},
                                           RulingCase{"thin_fills", PdfRuling::ThinFills}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PdfDocument, TablesInPageOrderAndNearlyMeetingLinesJoin) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page();
    // Lower table first in the content, upper table drawn with gaps of 2 points at the corners.
    PdfTableLayout lower;
    // Two columns and two rows between 400 and 440, well apart from the other table, so the two
    // are not taken for one.
    lower.xs = {50, 150, 250};
    lower.tops = {400, 420, 440};
    lower.cells = {{0, 0, "L1"}, {0, 1, "L2"}, {1, 0, "L3"}, {1, 1, "L4"}};
    pdf.table(lower);
    // The horizontal lines run from 52 to 248 and the vertical ones from 102 to 138, while the
    // corners would be at 50, 250, 100 and 140. Each end stops 2 points short and has to be joined
    // before cells can close.
    for (double y : {100.0, 120.0, 140.0}) pdf.line(52, y, 248, y);
    for (double x : {50.0, 150.0, 250.0}) pdf.line(x, 102, x, 138);
    // The fourth cell gets no text, so it must be read as "" and not be missing from its row.
    pdf.text(55, 112, "U1").text(155, 112, "U2").text(55, 132, "U3");
    // A white page background and a lone frame make no table.
    pdf.fill_rect(0, 0, 612, 792, PdfRgb{1, 1, 1});
    pdf.stroke_rect(300, 600, 100, 50);
    PdfDocument doc(save(dir, pdf));
    const auto& tables = doc.tables(0);
    ASSERT_EQ(tables.size(), 2u);
    // The upper table comes first although it was drawn second: the order follows the place on the
    // page.
    EXPECT_EQ(tables[0].rows[0][0], PdfCell("U1"));
    EXPECT_EQ(tables[0].rows[1][1], PdfCell(""));
    EXPECT_EQ(tables[1].rows[1][1], PdfCell("L4"));
}

TEST(PdfDocument, ShadedCellsGiveTheirEdges) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page();
    // No line is drawn here. The four fills meet at x = 150 and y = 120, and those shared edges
    // alone have to give a grid of two by two.
    pdf.fill_rect(50, 100, 100, 20, PdfRgb{0.8, 0.8, 0.8}).fill_rect(150, 100, 100, 20, PdfRgb{0.8, 0.8, 0.8});
    pdf.fill_rect(50, 120, 100, 20, PdfRgb{0.9, 0.9, 0.9}).fill_rect(150, 120, 100, 20, PdfRgb{0.9, 0.9, 0.9});
    // Baseline 112 lies in the upper row, from 100 to 120, and 132 in the lower one, so the two
    // texts fill opposite corners.
    pdf.text(55, 112, "A").text(155, 132, "D");
    PdfDocument doc(save(dir, pdf));
    const auto& tables = doc.tables(0);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows, (std::vector<PdfTableRow>{{PdfCell("A"), PdfCell("")}, {PdfCell(""), PdfCell("D")}}));
}

TEST(PdfDocument, ImagePlacementsInDrawingOrder) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page(612, 792);
    // Placed size and pixel size are independent: 4 by 3 pixels are stretched over 100 by 80
    // points, so the box ends at 400 and 130.
    pdf.image(300, 50, 100, 80, PdfPixels::solid(4, 3, PdfRgb{1, 0, 0}));
    // The box has to include the placement of the form around the image: 36.5 + 99.7 = 136.2 and
    // 120.9 + 79.1 = 200.
    pdf.image(36.5, 120.9, 99.7, 79.1, PdfPixels::solid(2, 2, PdfRgb{0, 0, 1}), true);
    PdfDocument doc(save(dir, pdf));
    const auto& images = doc.images(0);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NEAR(images[0].box.x0, 300, 1e-3);
    EXPECT_NEAR(images[0].box.top, 50, 1e-3);
    EXPECT_NEAR(images[0].box.x1, 400, 1e-3);
    EXPECT_NEAR(images[0].box.bottom, 130, 1e-3);
    EXPECT_EQ(images[0].pixel_width, 4);
    EXPECT_EQ(images[0].pixel_height, 3);
    EXPECT_NEAR(images[1].box.x0, 36.5, 1e-3);  // drawn from inside a form XObject
    EXPECT_NEAR(images[1].box.top, 120.9, 1e-3);
    EXPECT_NEAR(images[1].box.x1, 136.2, 1e-3);
    EXPECT_NEAR(images[1].box.bottom, 200.0, 1e-3);
}

TEST(PdfDocument, RendersPagesAndAreas) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page(144, 72).fill_rect(72, 0, 72, 72, PdfRgb{1, 0, 0});
    PdfDocument doc(save(dir, pdf));
    // At 72 dots per inch one point is one pixel, so the image has the page's own measures.
    RgbImage page = doc.render_page(0, 72);
    ASSERT_EQ(page.width, 144);
    ASSERT_EQ(page.height, 72);
    ASSERT_EQ(page.pixels.size(), 144u * 72u * 3u);
    auto pixel = [](const RgbImage& img, int x, int y) {
        // Pixels are packed as three bytes each, row after row from the top without padding. Pixel
        // (100, 10) of a 144-pixel row starts at (10 * 144 + 100) * 3 = 4620.
        const unsigned char* p = img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(page, 10, 10), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(pixel(page, 100, 10), (std::vector<int>{255, 0, 0}));

    // The area is 72 by 36 points, and 144 dots per inch doubles that to 144 by 72 pixels. Its
    // origin is the corner of the area, so pixel (5, 5) already lies in the red half. The box
    // further down starts at x = 100 and is cut at the page edge, 144, which leaves 44 pixels.
    RgbImage area = doc.render_area(0, PdfBox{72, 0, 144, 36}, 144);
    EXPECT_EQ(area.width, 144);
    EXPECT_EQ(area.height, 72);
    EXPECT_EQ(pixel(area, 5, 5), (std::vector<int>{255, 0, 0}));
    // Clipped to the page.
    EXPECT_EQ(doc.render_area(0, PdfBox{100, 0, 500, 500}, 72).width, 44);
}

TEST(PdfDocument, RendersPageAfterPageIntoOneBuffer) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page(144, 72).fill_rect(72, 0, 72, 72, PdfRgb{1, 0, 0});
    pdf.add_page(144, 72).fill_rect(0, 36, 36, 36, PdfRgb{0, 0, 1});
    // Smaller than the others and blank: 72 * 36 * 3 = 7776 bytes where page 0 needs 31104. It
    // shows whether the buffer shrinks without giving up its memory.
    pdf.add_page(72, 36);
    PdfDocument doc(save(dir, pdf));
    RgbImage buffer;
    doc.render_page_into(0, 72, buffer);
    // Taken after the largest page was drawn, since only from then on does every page fit. Drawing
    // a smaller page first would let the address change later.
    const unsigned char* first = buffer.pixels.data();
    // Every page drawn on white again: nothing of the page before stays.
    for (int page : {1, 2, 0}) {
        doc.render_page_into(page, 72, buffer);
        // A fresh image of the same page is the reference, so leftovers of an earlier page show up
        // as a difference.
        const RgbImage fresh = doc.render_page(page, 72);
        EXPECT_EQ(buffer.width, fresh.width) << page;
        EXPECT_EQ(buffer.height, fresh.height) << page;
        EXPECT_EQ(buffer.pixels, fresh.pixels) << page;
        EXPECT_EQ(buffer.pixels.data(), first) << page;  // no new memory for pages that fit
    }
    // A page that cannot be drawn leaves the buffer empty.
    EXPECT_THROW(doc.render_area_into(0, PdfBox{0, 0, 144, 72}, 0, buffer), PdfError);
    // The resolution of 0 makes the drawing fail. Size and pixels are cleared together, so a
    // caller who catches the error cannot mistake the previous page for the result.
    EXPECT_EQ(buffer.width, 0);
    EXPECT_EQ(buffer.height, 0);
    EXPECT_TRUE(buffer.pixels.empty());
}

TEST(PdfDocument, MetadataIsTheRawInfoText) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page().info("CreationDate", "D:20240305091502+07'00'").info("Title", "Order");
    PdfDocument doc(save(dir, pdf));
    // The date is handed out as written, with its prefix and time zone; turning it into a time is
    // left to the caller.
    EXPECT_EQ(doc.creation_date(), "D:20240305091502+07'00'");
    EXPECT_EQ(doc.metadata("Title"), "Order");
    // A missing entry gives an empty text, not an error.
    EXPECT_EQ(doc.metadata("Author"), "");
}

TEST(PdfDocument, LibraryErrorsBecomeClearMessages) {
    TempDir dir;
    // Opening and reading both happen inside the try, and the needle then tells which of them
    // failed. The message must also contain the bare file name. FAIL only leaves the lambda, so
    // the cases after it still run.
    auto expect_open_error = [](const std::filesystem::path& path, const std::string& needle) {
        try {
            PdfDocument doc(path);
            (void)doc.page_count();
            for (int i = 0; i < doc.page_count(); ++i) (void)doc.page_text(i);
            FAIL() << "no error for " << path;
        } catch (const PdfError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(path.filename().string()), std::string::npos) << what;
            EXPECT_NE(what.find(needle), std::string::npos) << what;
        }
    };
    // The needles end at the colon because the reason after it may vary; only the part before it
    // is fixed.
    expect_open_error(dir / "missing.pdf", "Cannot open PDF file missing.pdf: ");
    moravel::test::write_file(dir / "text.pdf", "this is not a PDF at all");
    expect_open_error(dir / "text.pdf", "Cannot open PDF file text.pdf: ");
    moravel::test::write_file(dir / "empty.pdf", "");
    expect_open_error(dir / "empty.pdf", "Cannot open PDF file empty.pdf: ");

    PdfBuilder pdf;
    pdf.add_page().text(10, 10, "x");
    PdfDocument doc(save(dir, pdf));
    // Page numbers start at 0, so 1 is already past the end of a document with one page.
    EXPECT_THROW((void)doc.page_text(1), PdfError);
    // After close the count is an error as well, not the number known from before.
    doc.close();
    EXPECT_THROW((void)doc.page_count(), PdfError);
}

TEST(PdfDocument, DocumentsOnSeparateThreads) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_page().text(10, 20, "Thread text");
    auto path = save(dir, pdf);
    // Sized before the threads start, so that no thread makes the vector grow. Each thread writes
    // only to its own slot and needs no lock.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Opens a new document in every round, so that opening and closing overlap between
            // threads as well as reading.
            for (int k = 0; k < 20; ++k) results[static_cast<size_t>(i)] = PdfDocument(path).page_text(0);
        });
    // The threads refer to results and path, so all must have ended before the texts are compared
    // or the locals go away.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "Thread text");
}

// Texts of every length a character can hold in place and beyond it: each
// kept whole through appends, copies, moves and a list that grows.
TEST(PdfCharText, KeepsEveryLengthThroughCopiesAndMoves) {
    for (std::size_t length : {0u, 1u, 4u, 13u, 14u, 15u, 16u, 40u, 300u}) {
        std::string expected;
        for (std::size_t i = 0; i < length; ++i) expected += static_cast<char>('a' + i % 26);
        PdfCharText text;
        // Appending three characters at a time makes the text grow through the shorter lengths on
        // its way. substr cuts the last piece, so 13 arrives as 3, 3, 3, 3 and 1.
        for (std::size_t i = 0; i < length; i += 3) text.append(std::string_view(expected).substr(i, 3));
        ASSERT_EQ(text, expected) << length;
        EXPECT_EQ(text.size(), length);

        PdfCharText copy(text);
        PdfCharText assigned("x");
        assigned = text;
        // Assigning a text to itself must not release or empty it before it is copied.
        assigned = assigned;
        std::vector<PdfCharText> list;
        for (int k = 0; k < 50; ++k) list.push_back(text);  // moved each time the list grows
        PdfCharText moved(std::move(copy));
        EXPECT_EQ(moved, expected);
        EXPECT_EQ(assigned, expected);
        // A text that was moved from is empty. The type promises this itself, and the test relies
        // on it.
        EXPECT_EQ(copy, "");
        for (const auto& kept : list) ASSERT_EQ(kept, expected);
        // Replaces a text of any of the lengths, including long ones, by a short one through move
        // assignment.
        moved = PdfCharText("tail");
        EXPECT_EQ(moved, "tail");
        // Changing the original must not reach the copies in the list, so they cannot share its
        // storage.
        text.append("+");
        EXPECT_EQ(text, expected + "+");
        EXPECT_EQ(list.back(), expected);
    }
}

// The characters of a page come in whatever order its content draws them:
// line after line, bottom up, each line right to left, in a few pieces, or in
// no order at all. Lines read the same: tops clustered, then each line by x0,
// characters at the same place keeping their drawing order.
TEST(PdfLayout, LinesReadTheSameWhateverOrderTheCharactersCame) {
    // Gives 2400 characters per pass. PER_LINE has to stay 60 for the case of three pieces, which
    // draws columns in runs of 20.
    constexpr int LINES = 40, PER_LINE = 60;
    struct Place {
        int line, column;
    };
    // Holds a function instead of a finished list, so the places are built anew for each line gap.
    struct OrderCase {
        const char* name;
        std::function<std::vector<Place>()> places;
    };
    // Both flags only change the order in which places are listed; the set of places stays the
    // same.
    auto grid = [](bool lines_up, bool columns_back) {
        std::vector<Place> out;
        for (int l = 0; l < LINES; ++l)
            for (int c = 0; c < PER_LINE; ++c)
                out.push_back({lines_up ? LINES - 1 - l : l, columns_back ? PER_LINE - 1 - c : c});
        return out;
    };
    const std::vector<OrderCase> cases = {
        {"top down", [&] { return grid(false, false); }},
        {"bottom up", [&] { return grid(true, false); }},
        {"lines right to left", [&] { return grid(false, true); }},
        {"bottom up, right to left", [&] { return grid(true, true); }},
        {"three pieces", [&] {  // each line drawn as three runs: an odd count left over when merging
             std::vector<Place> out;
             // Piece 0 draws columns 0 to 19 of all lines, piece 1 columns 20 to 39 and piece 2
             // columns 40 to 59, so every line comes back twice after others were drawn.
             for (int piece = 0; piece < 3; ++piece)
                 for (int l = 0; l < LINES; ++l)
                     for (int c = piece * 20; c < piece * 20 + 20; ++c) out.push_back({l, c});
             return out;
         }},
        {"twice over", [&] {  // every place drawn twice, the second pass a layer on the first
             // Both passes share every top and x0, so only a sort that keeps equal elements in
             // order gives the expected text.
             std::vector<Place> out = grid(false, false), again = grid(false, false);
             out.insert(out.end(), again.begin(), again.end());
             return out;
         }},
        {"no order", [&] {
             std::vector<Place> out = grid(false, false);
             // The fixed seed makes a failing order come back on the next run.
             std::mt19937 random(7);
             std::shuffle(out.begin(), out.end(), random);
             return out;
         }},
    };
    for (const auto& order : cases) {
        for (double line_gap : {10.0, 0.5}) {  // apart, or so close that all make one line
            std::vector<PdfChar> chars;
            for (const Place& p : order.places()) {
                // The reference holds only until the next emplace_back, which may move the
                // characters, so each one is filled in completely within its round.
                PdfChar& c = chars.emplace_back();
                c.x0 = static_cast<float>(10 + p.column * 5);
                c.x1 = c.x0 + 4;
                c.top = static_cast<float>(20 + p.line * line_gap);
                c.bottom = c.top + 8;
                c.size = 8;
                // The text is the character's drawing number. This makes each one unique, so even
                // two characters at the same place show which came first; the comma keeps 1 and 2
                // apart from 12.
                c.text = PdfCharText(std::to_string(chars.size() - 1) + ",");
            }
            // The order by hand: a stable sort by top, lines cut where tops jump, each sorted by x0.
            std::vector<const PdfChar*> sorted;
            // Pointers into chars are valid from here on because nothing is added to it any more.
            for (const auto& c : chars) sorted.push_back(&c);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const PdfChar* a, const PdfChar* b) { return a->top < b->top; });
            std::vector<std::string> expected;
            std::vector<const PdfChar*> line;
            // Sorts the collected line by x0, joins its texts and clears it for the next. The sort
            // must be stable, or characters at the same x0 would lose the order they came in.
            auto close_line = [&] {
                std::stable_sort(line.begin(), line.end(),
                                 [](const PdfChar* a, const PdfChar* b) { return a->x0 < b->x0; });
                std::string text;
                for (const PdfChar* c : line) text += c->text.view();
                expected.push_back(text);
                line.clear();
            };
            for (const PdfChar* c : sorted) {
                // Compares with the character before it and not with the first of the line, which
                // is what lets close lines chain. The check for an empty line protects back() at
                // the very start.
                if (!line.empty() && double{c->top} - line.back()->top > 3) close_line();
                line.push_back(c);
            }
            // No jump follows the last line, so it has to be closed by hand.
            close_line();

            std::vector<std::string> lines;
            // Tolerances so wide that each line is one word, its text the characters in order.
            for (const auto& words : group_lines(chars, 1e9, 3)) {
                ASSERT_EQ(words.size(), 1u);
                lines.push_back(words[0].text);
            }
            EXPECT_EQ(lines, expected) << order.name << ", lines " << line_gap << " apart";
        }
    }
}
