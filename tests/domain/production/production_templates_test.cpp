// The built-in production templates hold every cell, sheet and merged range
// their fills write, and survive a round trip through the file; a template
// sheet's layout copies into another workbook.
#include "domain/production/builtin_templates.h"
#include "domain/production/sheet_layout.h"

#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace moravel;
using namespace moravel::domain::production;
namespace fs = std::filesystem;

namespace {

// A cell a fill writes must not lie hidden under a merged range.
void expect_writable(const docs::Sheet& sheet, const std::vector<std::string>& refs, const std::string& what) {
    // ASSERT_TRUE returns from this helper only: after a reference that does not parse, the
    // remaining ones stay unchecked and the calling test goes on.
    for (const auto& ref : refs) {
        auto at = docs::parse_cell_ref(ref);
        ASSERT_TRUE(at) << ref;
        // The top-left cell of a merged range holds its value, so it passes. With B14:C14 merged,
        // B14 is writable and C14 fails.
        const docs::CellRange* merged = sheet.merge_at(at->row, at->col);
        EXPECT_TRUE(!merged || (merged->first_row == at->row && merged->first_col == at->col))
            << what << ": " << ref << " lies under " << docs::range_text(*merged);
    }
}

// Both ends are inclusive and columns count from 1: row 14 with columns 10 to 13 gives J14, K14,
// L14 and M14. A last column before the first gives an empty list.
std::vector<std::string> row_refs(int row, int first_col, int last_col) {
    std::vector<std::string> refs;
    for (int col = first_col; col <= last_col; ++col) refs.push_back(docs::cell_ref_text(row, col));
    return refs;
}

// Only an equal range counts; a larger merge that covers the wanted one does not. The text passed
// in must be a range that parses.
bool has_merge(const docs::Sheet& sheet, std::string_view range) {
    auto wanted = docs::parse_range(range);
    for (const auto& merged : sheet.merges)
        if (merged == *wanted) return true;
    return false;
}

class ProductionTemplates : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps tests that run side by side out of each other's folder. The seed
        // can be the same in two runs, so the path can come back.
        dir_ = fs::temp_directory_path() /
               ("prodmat_templates_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A template left by an interrupted run would be kept and read instead of a fresh one, so
        // the folder goes first. A missing folder is no error here.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The template as a client reads it back from the folder.
    docs::Workbook written(ProductionTemplateKind kind) {
        // SetUp leaves no folder behind, so this call has to create it, write the template and
        // return its path. The tests thus see what the file holds, not the workbook in memory.
        return docs::read_xlsx(ensure_builtin_production_template(kind, dir_));
    }
    fs::path dir_;
};

}  // namespace

TEST_F(ProductionTemplates, PackingListHoldsTheRowsAndColumnsItsFillWrites) {
    docs::Workbook wb = written(ProductionTemplateKind::packing_list);
    // front() on an empty vector is undefined, so the test has to stop here rather than go on.
    ASSERT_FALSE(wb.sheets.empty());
    const docs::Sheet& sheet = wb.sheets.front();
    std::vector<std::string> refs{"R2", "J4", "K4", "L4", "C8", "O8", "Q8", "J13", "K13", "L13",
                                  "M18", "M19", "M20", "M21", "J23", "J24", "M24", "N24"};
    // Columns 1 to 18 are A to R, each cell of the three rows.
    for (int row : {5, 6, 7})
        for (const auto& ref : row_refs(row, 1, 18)) refs.push_back(ref);
    for (int row = 14; row <= 17; ++row)
        for (const auto& ref : row_refs(row, 10, 13)) refs.push_back(ref);
    expect_writable(sheet, refs, "packing list");
    // Column L is there to be copied into inserted size columns.
    EXPECT_TRUE(sheet.find("L4"));
    // Number formats must come through the file too: with this one 0.125 shows as 12.50%.
    EXPECT_EQ(sheet.find("L17")->style().number_format, "0.00%");
    EXPECT_EQ(sheet.find("M21")->style().number_format, "0.00%");
}

TEST_F(ProductionTemplates, CartonStickerHasAStoreSheetWithBothBlocks) {
    docs::Workbook wb = written(ProductionTemplateKind::carton_sticker);
    ASSERT_EQ(wb.sheets.size(), 1u);
    const docs::Sheet& sheet = wb.sheets.front();
    EXPECT_EQ(sheet.name, "STORE 1");
    std::vector<std::string> refs{"A3", "E5", "A6", "A9", "E11", "A12"};
    // The second block repeats the first six rows lower: A3 and A9, E5 and E11, A6 and A12, rows 4
    // and 5 against 10 and 11.
    for (int row : {4, 5, 10, 11})
        for (const auto& ref : row_refs(row, 1, 4)) refs.push_back(ref);
    expect_writable(sheet, refs, "carton sticker");
    ASSERT_TRUE(sheet.find("A9"));
    // The formula text has no leading equals sign. The lower block takes this cell from the upper
    // one.
    EXPECT_EQ(sheet.find("A9")->formula, "A3");
}

TEST_F(ProductionTemplates, LiquidationHasItsHeaderRowBlockAndFooter) {
    docs::Workbook wb = written(ProductionTemplateKind::liquidation);
    ASSERT_FALSE(wb.sheets.empty());
    const docs::Sheet& sheet = wb.sheets.front();
    std::vector<std::string> refs{"E4", "G4", "O4", "U4"};
    for (int row = PRODUCTION_LIQUIDATION_FIRST_ROW; row <= PRODUCTION_LIQUIDATION_LAST_ROW; ++row) {
        // For row 14 the two merges are B14:C14 and T14:U14.
        EXPECT_TRUE(has_merge(sheet, "B" + std::to_string(row) + ":C" + std::to_string(row))) << row;
        EXPECT_TRUE(has_merge(sheet, "T" + std::to_string(row) + ":U" + std::to_string(row))) << row;
        // C and U are left out because the merges above hide them, and expect_writable would fail
        // on both.
        for (const char* col : {"A", "B", "D", "E", "F", "G", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
                                "V", "W", "X", "Y", "Z", "AA", "AB"})
            refs.push_back(col + std::to_string(row));
    }
    expect_writable(sheet, refs, "liquidation");
    // The row after the block is no material row: the block ends at row 14.
    EXPECT_FALSE(has_merge(sheet, "B15:C15"));
    std::vector<std::string> labels;
    // Rows without a cell in column A give a null pointer and are passed over, so gaps between the
    // labels do no harm.
    for (int row = 1; row <= sheet.last_row(); ++row)
        if (const docs::Cell* cell = sheet.find(row, 1)) labels.push_back(cell->text());
    // Only the label of each pair is compared, and it may stand in any row of column A.
    for (const auto& [label, text] : PRODUCTION_LIQUIDATION_DEFAULT_FOOTER_FIELDS())
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
}

TEST_F(ProductionTemplates, AnExistingFileIsKept) {
    fs::create_directories(dir_);
    // The name must be the one the template is stored under; under another name the built-in file
    // would be written beside this one.
    const fs::path own = dir_ / production_template_info(ProductionTemplateKind::packing_list).file_name;
    docs::Workbook mine;
    mine.add_sheet("Mine").set_text(1, 1, "factory's own");
    docs::write_xlsx(mine, own);
    docs::Workbook read = docs::read_xlsx(ensure_builtin_production_template(ProductionTemplateKind::packing_list, dir_));
    EXPECT_EQ(read.sheets.front().name, "Mine");
}

TEST_F(ProductionTemplates, SheetLayoutCopiesCellsStylesMergesAndSizes) {
    docs::Workbook source = build_builtin_liquidation_template();
    docs::Sheet& from = source.sheets.front();
    // The width at column 60, the print area and the page header are set so that the test can show
    // they stay behind.
    from.columns[60].width = 99;  // beyond the last used column: skipped
    from.print_area = docs::CellRange{1, 1, 5, 5};
    from.page_setup.header = "&LHeader";
    docs::Workbook target;
    docs::Sheet& to = target.add_sheet("Copy");
    copy_production_template_sheet_layout(from, to);
    EXPECT_EQ(to.merges, from.merges);
    EXPECT_EQ(to.row_info, from.row_info);
    EXPECT_EQ(to.frozen_rows, from.frozen_rows);
    // Page setup is copied in part: the orientation goes over, the header set above does not.
    EXPECT_EQ(to.page_setup.orientation, "landscape");
    EXPECT_EQ(to.page_setup.header, "");
    EXPECT_FALSE(to.print_area);
    // count() looks without inserting; the subscript used on the next line would create a missing
    // column.
    EXPECT_FALSE(to.columns.count(60));
    EXPECT_EQ(to.columns[2].width, from.columns[2].width);
    ASSERT_TRUE(to.find("B6"));
    EXPECT_EQ(to.find("B6")->text(), "Item");
    EXPECT_TRUE(to.find("B6")->style().font.bold);
    // The three sections are for positive, negative and zero values: -1234 shows as -1,234 and
    // zero as 0.
    EXPECT_EQ(to.find("P7")->style().number_format, "#,##0;-#,##0;0");
    EXPECT_EQ(to.last_row(), from.last_row());
}
