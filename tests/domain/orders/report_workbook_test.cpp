// The report workbook read back with the project's reader: labels, fill,
// frozen pane, filter, widths, pictures, text kept as text, and a failed
// write that leaves the earlier file alone.
#include "core/fileutil.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/report_workbook.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>

using namespace moravel;
using namespace moravel::domain::orders;
namespace fs = std::filesystem;

namespace {

fs::path write_report_png(const fs::path& path, int width, int height) {
    // cv::Mat takes rows before columns, so height comes first here although the helper takes
    // width first.
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 120, 200));
    cv::imwrite(path.string(), image);
    return path;
}

// A PNG header that declares a picture far past the pixel cap, without its pixels.
fs::path write_huge_png_header(const fs::path& path) {
    const unsigned char bytes[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 8, 2, 0, 0, 0, 0, 0, 0, 0};
    // Binary mode keeps the bytes as given; text mode on Windows would put a CR before each LF.
    // The temporary stream closes at the end of the statement, so the file is complete when its
    // path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return path;
}

}  // namespace

TEST(ReportWorkbook, ReadsBackAsTheReportShowsIt) {
    test::TempDir dir;
    const fs::path wide = write_report_png(dir.path() / "wide.png", 440, 220);
    const fs::path small = write_report_png(dir.path() / "small.png", 30, 60);
    const fs::path huge = write_huge_png_header(dir.path() / "huge.png");
    fs::create_directories(dir.path() / "broken");
    // The file exists and has a picture's extension, so it is found by its path and fails only
    // when it is decoded.
    write_text_file(dir.path() / "broken" / "bad.png", "not a picture");

    // These four records land on sheet rows 2 to 5, below the header. Their pictures are, in
    // order, one too wide, one broken, one declared too large and one small enough to keep its
    // size.
    std::vector<Record> rows = {
        normalize_report_record(Record{{"po_number", "=HYPERLINK(\"http://x\",\"y\")"},
                                       {"ship_to_full", "Name\nStore: 12\r\nMark For: X"},
                                       {"order_date", "2026-03-05"},
                                       {"image", wide.string()},
                                       {"vendor_name", std::string(70, 'v')}}),
        normalize_report_record(Record{{"po_number", "@sum"},
                                       {"ship_to_full", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"},
                                       {"image", (dir.path() / "broken" / "bad.png").string()}}),
        normalize_report_record(Record{{"po_number", "+1"}, {"image", huge.string()}}),
        normalize_report_record(Record{{"po_number", "-"}, {"image", small.string()}}),
    };
    const std::vector<std::string> fields = {"po_number", "ship_to_full", "order_date", "image", "vendor_name"};
    const std::vector<std::string> headers = {"PO Number", "Ship To Details", "Order Date", "Image", "Vendor"};
    // The "out" folder does not exist yet, so the write has to create it.
    const fs::path target = dir.path() / "out" / "po_report.xlsx";
    // The image values are already paths, so looking one up means checking that the file exists.
    // The broken and the oversized picture pass this step and must be turned away later.
    auto resolver = [](std::string_view value) -> std::optional<fs::path> {
        if (fs::exists(fs::path(std::string(value)))) return fs::path(std::string(value));
        return std::nullopt;
    };
    write_report_workbook(target, rows, fields, headers, "PO Report", resolver);

    // Checks the file on disk rather than the workbook in memory, so the writing is covered too.
    const docs::Workbook book = docs::read_xlsx(target);
    ASSERT_EQ(book.sheets.size(), 1u);
    const docs::Sheet& sheet = book.sheets[0];
    EXPECT_EQ(sheet.name, "PO Report");
    for (int col = 1; col <= 5; ++col) {
        const docs::Cell* cell = sheet.find(1, col);
        ASSERT_NE(cell, nullptr);
        // Sheet columns count from 1, the header list from 0.
        EXPECT_EQ(cell->text(), headers[static_cast<std::size_t>(col - 1)]);
        EXPECT_TRUE(cell->style().font.bold);
        EXPECT_EQ(cell->style().fill.pattern, "solid");
        EXPECT_EQ(cell->style().fill.fg_color, "D9EAF7");
    }
    EXPECT_EQ(sheet.frozen_rows, 1);
    EXPECT_EQ(sheet.frozen_cols, 0);
    ASSERT_TRUE(sheet.auto_filter.has_value());
    // The filter spans the header and the four records, over all five columns.
    EXPECT_EQ(*sheet.auto_filter, (docs::CellRange{1, 1, 5, 5}));

    // Text that looks like a formula stays text.
    for (int row : {2, 3, 4}) {
        const docs::Cell* cell = sheet.find(row, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_FALSE(cell->is_formula()) << row;
    }
    EXPECT_EQ(sheet.find(2, 1)->text(), "=HYPERLINK(\"http://x\",\"y\")");
    EXPECT_EQ(sheet.find(2, 2)->text(), "Name | Store: 12  | Mark For: X");  // CR a blank, LF " | "
    // The day loses its leading zero: 2026-03-05 becomes 5-Mar-2026.
    EXPECT_EQ(sheet.find(2, 3)->text(), "5-Mar-2026");
    EXPECT_EQ(sheet.find(2, 3)->style().alignment.vertical, "top");
    EXPECT_TRUE(sheet.find(2, 3)->style().alignment.wrap_text);

    // Pictures: the wide one shrunk into 110 px, the small one kept; a
    // broken or oversized picture leaves the cell's text.
    ASSERT_EQ(sheet.images.size(), 2u);
    EXPECT_EQ(sheet.images[0].anchor, (docs::CellRef{2, 4}));
    EXPECT_EQ(sheet.images[0].width, 110);
    EXPECT_EQ(sheet.images[0].height, 55);
    EXPECT_EQ(sheet.images[1].anchor, (docs::CellRef{5, 4}));
    EXPECT_EQ(sheet.images[1].height, 60);
    // The row grows with its picture: 0.78 * 55 = 42.9 here and 0.78 * 60 = 46.8 for row 5.
    EXPECT_NEAR(sheet.row_height(2), 0.78 * 55, 0.5);
    EXPECT_NEAR(sheet.row_height(5), 0.78 * 60, 0.5);
    // Without a picture the path stays readable in the cell, so the reader of the report can see
    // which file was meant.
    EXPECT_EQ(sheet.find(3, 4)->text(), (dir.path() / "broken" / "bad.png").string());
    EXPECT_EQ(sheet.find(4, 4)->text(), huge.string());

    // Widths: characters, not bytes; at most 60; a picture column at least what its pictures need.
    EXPECT_NEAR(sheet.column_width(5), 60.0, 0.01);
    // The 33 is those 31 characters plus 2. They are counted in the normalized text, with its " |
    // " separators.
    EXPECT_NEAR(sheet.column_width(2), 33.0, 0.01);  // 31 characters, the longest of the column
    // Two of the ten letters take three bytes each in UTF-8: 8 + 2 * 3 = 14.
    EXPECT_EQ(text_width_chars("Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"), 10u);  // 14 bytes
    for (int col = 1; col <= 5; ++col) EXPECT_LE(sheet.column_width(col), 60.0 + 1e-9) << col;
    EXPECT_GE(sheet.column_width(4), 110.0 / 7.0 - 0.01);
}

TEST(ReportWorkbook, AFailedWriteKeepsTheEarlierFile) {
    test::TempDir dir;
    const fs::path target = dir.path() / "report.xlsx";
    write_report_workbook(target, {Record{{"po_number", "1"}}}, {"po_number"}, {"PO Number"}, "PO Report");
    // The content is taken before the failing write and compared after it, so a target that was
    // emptied or half written would show.
    const std::optional<std::string> before = read_file(target);
    // A sheet name the format forbids fails the write.
    EXPECT_ANY_THROW(write_report_workbook(target, {Record{{"po_number", "2"}}}, {"po_number"}, {"PO Number"},
                                           "PO/Report:*"));
    EXPECT_EQ(read_file(target), before);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "report.xlsx");  // no temporary file left behind
    EXPECT_EQ(report_file_name("po_report", "202603051230"), "po_report_202603051230.xlsx");
    // The slash, colon and asterisk are dropped and the dots stay, so the name can no longer lead
    // to another folder.
    EXPECT_EQ(report_file_name("../a:b*c", "202603051230"), "..abc_202603051230.xlsx");
}

TEST(ReportWorkbook, EachPictureFileDecodedOnceAndFollowsChanges) {
    test::TempDir dir;
    // Taller than wide, so here the height sets the scale: 440 shrinks to 110 and 220 to 55.
    const fs::path shared = write_report_png(dir.path() / "shared.png", 220, 440);
    const fs::path other = write_report_png(dir.path() / "other.png", 50, 20);
    std::vector<Record> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(Record{{"po_number", std::to_string(i)}, {"image", i == 3 ? other.string() : shared.string()}});
    // The sixth record names a file that does not exist. It must keep its text and must not shift
    // the pictures of the others.
    rows.push_back(Record{{"po_number", "5"}, {"image", (dir.path() / "gone.png").string()}});
    int resolved = 0;
    auto resolver = [&resolved](std::string_view value) -> std::optional<fs::path> {
        ++resolved;
        if (fs::exists(fs::path(std::string(value)))) return fs::path(std::string(value));
        return std::nullopt;
    };
    const std::vector<std::string> fields = {"po_number", "image"};
    const std::vector<std::string> headers = {"PO Number", "Image"};
    docs::Workbook book = build_report_workbook(rows, fields, headers, "PO Report", resolver);
    // Six rows hold three different values: the shared file, the other one and the missing one. A
    // look-up that finds nothing is not repeated either.
    EXPECT_EQ(resolved, 3);  // one look-up per distinct value
    const auto& images = book.sheets.at(0).images;
    ASSERT_EQ(images.size(), 5u);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Record 0 is on sheet row 2, hence the offset. Record 3 holds the other picture, which at
        // 50 x 20 is small enough to keep its size.
        EXPECT_EQ(images[i].anchor, (docs::CellRef{static_cast<int>(i) + 2, 2}));
        EXPECT_EQ(images[i].width, i == 3 ? 50 : 55) << i;
        EXPECT_EQ(images[i].height, i == 3 ? 20 : 110) << i;
    }
    // The first and the fifth record name the same file, so their picture bytes must be equal.
    EXPECT_EQ(images[0].data, images[4].data);
    EXPECT_EQ(book.sheets[0].find(7, 2)->text(), (dir.path() / "gone.png").string());

    // The pictures of several files, decoded together, are those of one file at a time.
    const auto together = scaled_report_pictures({shared, dir.path() / "gone.png", other});
    // The result has one slot per path, in the order given. A file that cannot be read leaves its
    // slot empty instead of being dropped, so an index still leads to the right picture.
    ASSERT_EQ(together.size(), 3u);
    EXPECT_FALSE(together[1].has_value());
    for (std::size_t i : {0u, 2u}) {
        const auto alone = scaled_report_picture(i == 0 ? shared : other);
        // Both must hold a picture before the comparison below dereferences them.
        ASSERT_TRUE(together[i] && alone);
        EXPECT_EQ(together[i]->png, alone->png);
    }

    // A file rewritten since the last export shows its new picture.
    write_report_png(shared, 30, 60);
    // The rewrite may fall into the same tick of the file clock as the first write. Moving the
    // time two seconds ahead makes sure that it differs, so the file cannot pass for unchanged by
    // its time.
    fs::last_write_time(shared, fs::last_write_time(shared) + std::chrono::seconds(2));
    // Rows, fields and resolver are the same as before, so a different picture can come only from
    // the rewritten file.
    book = build_report_workbook(rows, fields, headers, "PO Report", resolver);
    ASSERT_EQ(book.sheets.at(0).images.size(), 5u);
    EXPECT_EQ(book.sheets[0].images[0].width, 30);
    EXPECT_EQ(book.sheets[0].images[0].height, 60);
}
