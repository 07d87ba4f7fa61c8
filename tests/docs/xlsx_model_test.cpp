/*
 * Checks the in-memory workbook model without touching a file. Addresses are parsed into 1-based
 * row and column numbers, and formulas are rewritten as text when cells move. The insertion tests
 * build a sheet, insert rows or columns once, then look at cells, formulas, sizes and merges
 * together, because that one call has to keep them in step. The remaining tests cover refused
 * writes and the conversion between values and text.
 */
#include <gtest/gtest.h>

#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/formula.h"
#include "docs/xlsx/workbook.h"

using namespace moravel::docs;

// A CellRange lists first row, first column, last row and last column, and a CellRef puts the row
// first. Corners are sorted, so C4:A1 gives {1, 1, 4, 3}. A range without row numbers or without
// column letters is filled out to the sheet's limits, 1048576 rows and 16384 columns.
TEST(WorkbookModel, CellAddressesAndRanges) {
    EXPECT_EQ(column_index("A"), 1);
    EXPECT_EQ(column_index("ab"), 28);
    EXPECT_EQ(column_index("XFD"), 16384);
    EXPECT_EQ(column_name(28), "AB");
    EXPECT_EQ(parse_cell_ref("$B$7"), (CellRef{7, 2}));
    EXPECT_FALSE(parse_cell_ref("7B").has_value());
    EXPECT_EQ(parse_range("C4:A1"), (CellRange{1, 1, 4, 3}));
    EXPECT_EQ(parse_range("B:C"), (CellRange{1, 2, 1048576, 3}));
    EXPECT_EQ(parse_range("$2:$3"), (CellRange{2, 1, 3, 16384}));
    EXPECT_EQ(range_text(CellRange{22, 1, 27, 5}), "A22:E27");
}

TEST(WorkbookModel, FormulaReferencesMove) {
    struct Case {
        const char* formula;
        int rows, cols;
        const char* expected;
    };
    // Only the relative parts move: $C$1 stays put, and $B2 moves down but not right. Quoted text
    // and function names such as LOG10 must not be taken for cells. A reference pushed above row 1
    // becomes #REF!.
    for (const Case& c : {Case{"B4*$C$1+C4", 1, 0, "B5*$C$1+C5"},
                          Case{"SUM(E22:E27)", 0, 6, "SUM(K22:K27)"},
                          Case{"IF(C41=\"%\",E39*B41/100,B41)", 2, 0, "IF(C43=\"%\",E41*B43/100,B43)"},
                          Case{"'Other sheet'!A1+Sheet2!$B2", 1, 1, "'Other sheet'!B2+Sheet2!$B3"},
                          Case{"LOG10(A1)+\"A1\"", 1, 0, "LOG10(A2)+\"A1\""},
                          Case{"A1-1", -1, 0, "#REF!-1"}}) {
        EXPECT_EQ(shift_formula(c.formula, c.rows, c.cols), c.expected) << c.formula;
    }
}

TEST(WorkbookModel, InsertedRowsMoveEverythingBelow) {
    Sheet s;
    s.name = "Costing Form";
    s.set_text(44, 1, "Transfer");
    s.set_text(45, 1, "Total");
    s.set_formula(45, 5, "=SUM(E41:E44)");
    s.set_formula(53, 5, "=(E52+E50)*1.025");
    s.set_formula(4, 2, "=E53*1.05");
    s.set_formula(5, 2, "=Other!E53+'Costing Form'!E53");
    s.set_formula(6, 2, "SUM(E40:E50)");
    s.row_info[45].height = 20;
    s.merges = {CellRange{17, 2, 17, 5}, CellRange{40, 1, 50, 1}, CellRange{47, 7, 47, 11}};
    s.images.push_back(Image{"", "png", CellRef{50, 13}, 0, 0, 10, 10, ""});
    s.print_area = CellRange{1, 1, 54, 14};

    // Row 45 and everything below it moves down by two. The formula from E53 is therefore found in
    // E55, with its E52 and E50 turned into E54 and E52.
    s.insert_rows(45, 2);
    EXPECT_EQ(s.find(44, 1)->text(), "Transfer");
    EXPECT_EQ(s.find(45, 1), nullptr);
    EXPECT_EQ(s.find(47, 1)->text(), "Total");
    EXPECT_EQ(s.find(47, 5)->formula, "SUM(E41:E44)");  // a range that ends above stays
    EXPECT_EQ(s.find(6, 2)->formula, "SUM(E40:E52)");   // a range spanning the new rows grows
    EXPECT_EQ(s.find(55, 5)->formula, "(E54+E52)*1.025");
    EXPECT_EQ(s.find(4, 2)->formula, "E55*1.05");
    // References that name the sheet itself move like bare ones, while the same address on another
    // sheet stays. This is why the sheet needs its name before the insertion.
    EXPECT_EQ(s.find(5, 2)->formula, "Other!E53+'Costing Form'!E55");
    EXPECT_DOUBLE_EQ(s.row_height(47), 20.0);
    EXPECT_DOUBLE_EQ(s.row_height(45), 15.0);
    EXPECT_EQ(s.merges[0], (CellRange{17, 2, 17, 5}));
    EXPECT_EQ(s.merges[1], (CellRange{40, 1, 52, 1}));
    EXPECT_EQ(s.merges[2], (CellRange{49, 7, 49, 11}));
    EXPECT_EQ(s.images[0].anchor, (CellRef{52, 13}));
    EXPECT_EQ(s.print_area, (CellRange{1, 1, 56, 14}));
}

TEST(WorkbookModel, InsertedColumnsMoveEverythingRight) {
    Sheet s;
    s.name = "PL";
    s.set_text(4, 12, "L");
    s.set_text(4, 13, "M");
    s.set_formula(8, 15, "SUM(J8:M8)");
    s.columns[13].width = 11;
    s.merges = {CellRange{1, 13, 1, 16}};
    // Column M becomes O, so the sum that ended in M8 now ends in O8, and its own cell moves from
    // column 15 to 17.
    s.insert_columns(13, 2);
    EXPECT_EQ(s.find(4, 12)->text(), "L");
    EXPECT_EQ(s.find(4, 15)->text(), "M");
    EXPECT_EQ(s.find(8, 17)->formula, "SUM(J8:O8)");
    EXPECT_DOUBLE_EQ(s.column_width(15), 11.0);
    EXPECT_EQ(s.merges[0], (CellRange{1, 15, 1, 18}));
}

TEST(WorkbookModel, CoveredCellsOfMergesTakeNoValue) {
    Sheet s;
    s.name = "Costing Form";
    s.merges = {CellRange{4, 3, 7, 5}};
    s.set_text(4, 3, "anchor is fine");
    try {
        s.set_number(5, 4, 1.0);
        FAIL() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_STREQ(e.what(), "Cell D5 of sheet 'Costing Form' lies inside the merged range C4:E7 and cannot take a value.");
    }
    EXPECT_THROW(s.set_formula(7, 5, "=1"), WorkbookError);
    // The refused writes must not leave an empty cell behind.
    EXPECT_EQ(s.find(5, 4), nullptr);
}

TEST(WorkbookModel, CellTexts) {
    EXPECT_EQ(number_text(12.0), "12");
    EXPECT_EQ(number_text(0.1), "0.1");
    EXPECT_EQ(number_text(19.99), "19.99");
    EXPECT_EQ(number_text(-0.0), "0");
    EXPECT_EQ(parse_number_text(" 12.5 "), 12.5);
    EXPECT_FALSE(parse_number_text("TBD").has_value());
    // General number parsers such as strtod accept hexadecimal and infinity, so both need refusing
    // explicitly.
    EXPECT_FALSE(parse_number_text("0x10").has_value());
    EXPECT_FALSE(parse_number_text("inf").has_value());
    Cell date;
    date.value = 45355.5;
    date.mutable_style().number_format = "m/d/yyyy";
    EXPECT_EQ(cell_value_text(date, false), "2024-03-04 12:00:00");
}
