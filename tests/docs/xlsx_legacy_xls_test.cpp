/*
 * Legacy .xls workbooks are written by a small BIFF8 writer into a temporary folder and read back
 * with read_xls, so each expected value is known from the cells put in. The first tests check what
 * a sound file gives: texts, numbers, dates in both date systems, saved formula results and
 * strings too long for one record. The others check that files which are missing, of another
 * format or damaged end in a WorkbookError. Random damage comes from a generator with a fixed
 * start, so a failing round can be repeated.
 */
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
    // A cell that was never written has no entry, even between two filled ones.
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
    // The last argument selects the 1904 date system, whose serials are 1462 lower: 43893 + 1462 =
    // 45355, the same 2024-03-04 as in the test above.
    write_biff8_xls(dir / "mac.xls", {{"S", {XlsCell{1, 1, 43893.0, true}}}}, true);
    const Workbook wb = read_xls(dir / "mac.xls");
    EXPECT_TRUE(wb.date1904);
    const Cell* c = wb.sheets[0].find(1, 1);
    ASSERT_TRUE(c && c->is_date());
    // The reader leaves the serial as stored, so whoever turns it into a date must pass on the
    // workbook's date system, as the next line does.
    EXPECT_EQ(c->number(), 43893.0);
    EXPECT_EQ(date_text(*serial_to_datetime(*c->number(), true)), "2024-03-04");
}

TEST(XlsReader, BadFilesGiveClearMessages) {
    TempDir dir;
    // The text begins with the ZIP signature, as an .xlsx renamed to .xls would.
    moravel::test::write_file(dir / "fake.xls", "PK\x03\x04 not a compound file");
    try {
        read_xls(dir / "fake.xls");
        // Reached only when nothing was thrown; FAIL records the failure and leaves the test.
        FAIL() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_STREQ(e.what(),
                     "The workbook fake.xls cannot be opened: it is not an Excel 97-2003 workbook (.xls) or it is damaged.");
    }
    EXPECT_THROW(read_xls(dir / "missing.xls"), WorkbookError);
}

TEST(XlsReader, FormulaCellsGiveTheirSavedResults) {
    TempDir dir;
    XlsCell total{2, 2, 1234.5};
    total.formula = true;
    XlsCell label{2, 3, std::string("Tổng cộng")};
    label.formula = true;
    // Here `true` is the value itself and makes a boolean cell; only as a fourth item, as in
    // `when`, does it mark a date.
    XlsCell yes{2, 4, true};
    yes.formula = true;
    XlsCell no{2, 5, false};
    no.formula = true;
    XlsCell when{2, 6, 45355.0, true};
    when.formula = true;
    XlsCell plain_truth{3, 1, true};
    write_biff8_xls(dir / "formulas.xls", {{"FDS", {XlsCell{1, 1, std::string("Total")}, total, label, yes, no, when, plain_truth}}});
    const Workbook wb = read_xls(dir / "formulas.xls");
    const Sheet& s = wb.sheets[0];
    EXPECT_EQ(s.find(2, 2)->number(), 1234.5);
    EXPECT_EQ(s.find(2, 3)->text(), "Tổng cộng");
    EXPECT_EQ(s.find(2, 4)->value, CellValue(true));
    EXPECT_EQ(s.find(2, 5)->value, CellValue(false));
    ASSERT_TRUE(s.find(2, 6)->is_date());
    EXPECT_EQ(s.find(2, 6)->number(), 45355.0);
    EXPECT_EQ(s.find(3, 1)->value, CellValue(true));
}

TEST(XlsReader, LongStringTablesRunIntoContinueRecords) {
    TempDir dir;
    std::string wide;
    // Mixing in a letter outside Latin-1 forces two bytes a character, so 5000 characters take
    // 10000 bytes. The 9000 narrow ones take one byte each. Both exceed the 8224 data bytes of a
    // BIFF8 record and must be joined from pieces, in either width.
    for (int i = 0; i < 5000; ++i) wide += (i % 2) ? "ả" : "b";
    const std::string narrow(9000, 'n');
    std::vector<XlsCell> cells;
    for (int r = 1; r <= 400; ++r) cells.push_back(XlsCell{r, 1, "item " + std::to_string(r) + " vải"});
    cells.push_back(XlsCell{401, 1, wide});
    cells.push_back(XlsCell{402, 1, narrow});
    // A short text behind the long ones shows that the reader finds its place again after the
    // joins.
    cells.push_back(XlsCell{403, 1, std::string("after")});
    write_biff8_xls(dir / "long.xls", {{"S", cells}});
    // The sheet is copied because the workbook is a temporary that is gone after this statement; a
    // reference would dangle.
    const Sheet s = read_xls(dir / "long.xls").sheets[0];
    EXPECT_EQ(s.find(1, 1)->text(), "item 1 vải");
    EXPECT_EQ(s.find(400, 1)->text(), "item 400 vải");
    EXPECT_EQ(s.find(401, 1)->text(), wide);
    EXPECT_EQ(s.find(402, 1)->text(), narrow);
    EXPECT_EQ(s.find(403, 1)->text(), "after");
}

// Cut short or with bytes changed, a legacy workbook reads or gives the
// damaged-file message: it never takes the process down.
TEST(XlsReader, DamagedFilesGiveTheMessageNeverACrash) {
    TempDir dir;
    XlsCell f{2, 2, std::string("text result")};
    f.formula = true;
    write_biff8_xls(dir / "good.xls", {{"FDS", {XlsCell{1, 1, std::string("Mill Article #")}, XlsCell{1, 2, 12.0}, f}},
                                       {"Two", {XlsCell{3, 3, 45355.0, true}}}});
    const std::string good = moravel::test::read_file_text(dir / "good.xls");
    const std::string message =
        "The workbook bad.xls cannot be opened: it is not an Excel 97-2003 workbook (.xls) or it is damaged.";
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string bad = good;
        // The first 200 rounds cut the file to 0 up to size - 1 bytes; the other 1300 overwrite 1
        // to 8 bytes at random places, so those files keep their length.
        if (round < 200) {
            bad.resize(next() % good.size());
        } else {
            const int flips = 1 + static_cast<int>(next() % 8);
            for (int k = 0; k < flips; ++k) bad[next() % bad.size()] = static_cast<char>(next() >> 16);
        }
        moravel::test::write_file(dir / "bad.xls", bad);
        // Reading without an exception is accepted too, since a changed byte may lie where it does
        // no harm.
        try {
            read_xls(dir / "bad.xls");
        } catch (const WorkbookError& e) {
            ++refused;
            const std::string what = e.what();
            EXPECT_TRUE(what == message || what == "The workbook bad.xls is too large to read." ||
                        what == "The workbook bad.xls is protected by a password.")
                << what;
        }
    }
    // More than the 200 cut files: even if each of those was refused, at least one file with
    // changed bytes must have been refused as well.
    EXPECT_GT(refused, 200);
}
