#include <gtest/gtest.h>

#include "docs/xls/xls_reader.h"
#include "support/biff8_writer.h"
#include "support/temp_dir.h"

using namespace moravel::docs;
using moravel::test::TempDir;
using moravel::test::XlsCell;
using moravel::test::write_biff8_xls;

TEST(XlsReader, ReadsSheetsTextsNumbersAndDates) {
    TempDir dir;
    write_biff8_xls(dir / "old.xls",
                    {{"FDS", {XlsCell{1, 1, std::string("Mill Article #")}, XlsCell{1, 3, std::string("AB 123/X")},
                              XlsCell{2, 1, std::string("Date")}, XlsCell{2, 2, 45355.0, true},
                              XlsCell{3, 2, 12.5}, XlsCell{4, 4, std::string("Ünïcode vải")}}},
                     {"Other", {XlsCell{1, 1, 7.0}}}});
    const Workbook wb = read_xls(dir / "old.xls");
    ASSERT_EQ(wb.sheets.size(), 2u);
    EXPECT_FALSE(wb.date1904);
    const Sheet& s = wb.sheets[0];
    EXPECT_EQ(s.name, "FDS");
    EXPECT_EQ(s.find(1, 1)->text(), "Mill Article #");
    EXPECT_EQ(s.find(1, 2), nullptr);
    EXPECT_EQ(s.find(1, 3)->text(), "AB 123/X");
    ASSERT_TRUE(s.find(2, 2)->is_date());
    EXPECT_EQ(s.find(2, 2)->number(), 45355.0);
    EXPECT_FALSE(s.find(3, 2)->is_date());
    EXPECT_EQ(s.find(3, 2)->number(), 12.5);
    EXPECT_EQ(s.find(4, 4)->text(), "Ünïcode vải");
    EXPECT_EQ(wb.sheets[1].find(1, 1)->number(), 7.0);
}

TEST(XlsReader, KeepsThe1904DateSystem) {
    TempDir dir;
    write_biff8_xls(dir / "mac.xls", {{"S", {XlsCell{1, 1, 43893.0, true}}}}, true);
    const Workbook wb = read_xls(dir / "mac.xls");
    EXPECT_TRUE(wb.date1904);
    const Cell* c = wb.sheets[0].find(1, 1);
    ASSERT_TRUE(c && c->is_date());
    EXPECT_EQ(c->number(), 43893.0);
    EXPECT_EQ(date_text(*serial_to_datetime(*c->number(), true)), "2024-03-04");
}

TEST(XlsReader, BadFilesGiveClearMessages) {
    TempDir dir;
    moravel::test::write_file(dir / "fake.xls", "PK\x03\x04 not a compound file");
    try {
        read_xls(dir / "fake.xls");
        FAIL() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_STREQ(e.what(),
                     "The workbook fake.xls cannot be opened: it is not an Excel 97-2003 workbook (.xls) or it is damaged.");
    }
    EXPECT_THROW(read_xls(dir / "missing.xls"), WorkbookError);
}
