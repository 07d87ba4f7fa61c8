// The sample request cover page: the built-in template, every cell the fill
// writes, the request dates, items and totals (twelve items included), the
// checklist values, brand and gender, the stage, merges and fills, pictures
// that cannot be read, record text that looks like a formula, and the
// template and logo addresses resolved through a loopback server.
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "data/samples/cover_assets.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_workbook.h"
#include "domain/samples/cover_page.h"
#include "store/app_settings.h"
#include "support/temp_dir.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace moravel::domain::samples {
namespace {

namespace fs = std::filesystem;
using docs::Sheet;

// Returns an empty string for a cell that does not exist, so an expected "" passes both for a
// missing cell and for a blank one. Tests that need the cell to be there check the pointer from
// find instead.
std::string cell_text(const Sheet& sheet, const char* ref) {
    const docs::Cell* cell = sheet.find(ref);
    return cell ? cell->text() : std::string();
}

// The item fields are parallel lists split by newlines: line k of styles, colours, sizes,
// quantities and units makes item k. The quantities 2, "3 pcs" and 1.5 add up to the 6.5 expected
// in F9. The checklist is a string of dumped JSON, not a nested object, and its entries cover
// ticked with a comment, ticked without one, and a comment without a tick.
Record cover_sample() {
    return Record{{"request_number", "SR-202608-001"},
                  {"created_at", "2026-08-05 14:07:09"},
                  {"deadline", "2026-08-20T00:00:00+07:00"},
                  {"style", "DKL100"},
                  {"style_code", "DKL100"},
                  {"description", "Ladies top"},
                  {"season", "SS27"},
                  {"bom_item_name", "Cotton jersey"},
                  {"bom_composition", "100% cotton"},
                  {"mr_pic", "Hoa"},
                  {"pattern_pic", "Lan"},
                  {"sewer_pic", "Mai: 3"},
                  {"ie_pic", "Tuan"},
                  {"sample_item_styles", "DKL100\nDKL100\nDKL101"},
                  {"color", "Red\nBlue\nBlack"},
                  {"size", "M\nL\nS"},
                  {"quantity", "2\n3 pcs\n1.5"},
                  {"quantity_unit", "pcs\npcs\npcs"},
                  {"remark", "Đường may lộ"},
                  {"sample_suggestion", "Check the neck"},
                  {"material_checklist",
                   Json{{"fabric_shell", {{"checked", true}, {"comment", "2 colours"}}},
                        {"label", {{"checked", true}, {"comment", ""}}},
                        {"thread", {{"checked", false}, {"comment", "Navy"}}},
                        {"print", {{"checked", true}, {"comment", "front"}}},
                        {"cutting_2_ways", {{"checked", true}, {"comment", "bias"}}},
                        {"sample_reference", {{"checked", true}, {"comment", "old style"}}}}
                       .dump()}};
}

// Fills a fresh template in memory, with no file written or read. The fill's result, which names
// unreadable pictures, is dropped here, so picture tests call the fill themselves.
docs::Workbook filled(const Record& sample, const SampleCoverValues& values = {}) {
    docs::Workbook book = build_sample_cover_template_workbook();
    fill_sample_cover_workbook(book, sample, record_trimmed(sample, "style_code"), values);
    return book;
}

// The expected widths fit width * 7 + 5 and the heights fit points * 4 / 3. A width of 10.5 gives
// 78.5 and must become 78, where rounding halves up would give 79. A width of 0.5 gives 8.5 and is
// raised to the minimum of 12.
TEST(SampleCoverPage, PixelConversionsRoundHalvesToEvenAndKeepTwelve) {
    struct Case {
        std::optional<double> value;
        int column, row;
    };
    // An absent size and a size of 0.0 both mean the default, 64 by 20 pixels, so zero must not
    // fall through to the minimum of 12.
    const Case cases[] = {{std::nullopt, 64, 20}, {0.0, 64, 20}, {1.0, 12, 12}, {10.5, 78, 14}, {22.0, 159, 29},
                          {0.5, 12, 12}, {36.0, 257, 48}};
    for (const auto& c : cases) {
        EXPECT_EQ(sample_cover_page_column_width_pixels(c.value), c.column) << c.value.value_or(-1);
        EXPECT_EQ(sample_cover_page_row_height_pixels(c.value), c.row) << c.value.value_or(-1);
    }
}

TEST(SampleCoverPage, TheBuiltInTemplateHasTheFormAndLeavesTheItemBlockUnmerged) {
    test::TempDir dir;
    const fs::path path = write_sample_cover_template(dir / "t" / SAMPLE_COVER_TEMPLATE_FILENAME);
    const docs::Workbook book = docs::read_xlsx(path);
    const Sheet& sheet = book.sheets.at(0);
    EXPECT_GE(sheet.last_row(), SAMPLE_COVER_LAST_FORM_ROW);
    EXPECT_TRUE(sheet.columns.count(10));
    // Rows 9 to 20 in columns B to E must stay separate cells, because each item writes its own
    // style, colour, size and quantity there. Row 20 carries the material heading with up to
    // eleven items and an item row with twelve or more.
    for (int row = 9; row <= 20; ++row)
        for (int col = 2; col <= 5; ++col) EXPECT_EQ(sheet.merge_at(row, col), nullptr) << row << "," << col;
    EXPECT_EQ(cell_text(sheet, "C1"), "SAMPLE REQUEST");
    EXPECT_EQ(cell_text(sheet, "B3"), "REQUEST DATE");
    EXPECT_EQ(cell_text(sheet, "B21"), "Fabric (shell)");
    EXPECT_EQ(cell_text(sheet, "B31"), "Other items");
}

TEST(SampleCoverPage, EveryCellTheFillWritesHoldsItsValueAfterAWriteAndRead) {
    test::TempDir dir;
    const fs::path tpl = write_sample_cover_template(dir / SAMPLE_COVER_TEMPLATE_FILENAME);
    // The fourth value is a season to fall back on. The sample has its own season, so H4 must show
    // "SS27" and not this text. The two empty values are the style picture and the logo.
    SampleCoverValues values{"Summer Line", "Lady", "Proto", "SS27 fallback", std::nullopt, std::nullopt};
    build_sample_cover_page_file(cover_sample(), "DKL100", values, tpl, dir / "out" / "cover.xlsx");
    const docs::Workbook book = docs::read_xlsx(dir / "out" / "cover.xlsx");
    const Sheet& sheet = book.sheets.at(0);
    // The deadline loses its offset without a shift in time, and "3 pcs" is written as 3. For the
    // checklist, a tick with a comment gives "V - 2 colours", a tick alone gives "V", and a
    // comment without a tick stands alone, as "Navy" does in D27. B12 is the first row after the
    // three items and must stay empty.
    const std::pair<const char*, const char*> cells[] = {
        {"B4", "8/5/2026\n2:07:09 PM"}, {"C4", "2026-08-20 00:00:00"}, {"D4", "Summer Line"}, {"F4", "DKL100"},
        {"G4", "Ladies top"},           {"H4", "SS27"},                {"I4", "Lady"},        {"B7", "Proto"},
        {"C7", "Cotton jersey"},        {"D7", "100% cotton"},         {"F7", "Hoa"},         {"G7", "Lan"},
        {"H7", "Mai: 3"},               {"I7", "Tuan"},                {"B9", "DKL100"},      {"C9", "Red"},
        {"D9", "M"},                    {"E9", "2"},                   {"E10", "3"},          {"B11", "DKL101"},
        {"E11", "1.5"},                 {"F9", "6.5"},                 {"B12", ""},           {"B20", "MATERIAL (NPL)"},
        {"D21", "V - 2 colours"},       {"D22", ""},                   {"D25", "V"},          {"D27", "Navy"},
        {"B36", "V - front"},           {"C36", ""},                   {"D38", "bias"},       {"F33", "old style"},
        {"B40", "Đường may lộ"},        {"B42", "Check the neck"},     {"B21", "Fabric (shell)"}};
    for (const auto& [ref, text] : cells) EXPECT_EQ(cell_text(sheet, ref), text) << ref;
    EXPECT_TRUE(sheet.columns.at(10).hidden);
    ASSERT_TRUE(sheet.print_area);
    // The area ends at column I, so the hidden column J is left out of the print as well.
    EXPECT_EQ(docs::range_text(*sheet.print_area), "A1:I42");
    // These are lower bounds, not exact heights, so a row may grow for longer text without
    // breaking the test.
    EXPECT_GE(sheet.row_height(1), 44.0);
    EXPECT_GE(sheet.row_height(2), 24.0);
    EXPECT_GE(sheet.row_height(4), 36.0);
}

// The time is shown as written, and an offset such as +07:00 is dropped without converting:
// 14:07:09 becomes 2:07:09 PM. Hour 0 shows as 12 AM and hour 12 as 12 PM, missing seconds become
// 00, and a date alone gets no second line. Outer spaces are trimmed, but trailing words make the
// whole text come back unchanged.
TEST(SampleCoverPage, RequestDatesReadThreeFormsAndLeaveOthersAsTheyStand) {
    const std::pair<const char*, const char*> cases[] = {
        {"2026-08-05T14:07:09+07:00", "8/5/2026\n2:07:09 PM"},
        {"2026-08-05 00:05", "8/5/2026\n12:05:00 AM"},
        {"2026-08-05 12:00:00", "8/5/2026\n12:00:00 PM"},
        {"2026-08-05", "8/5/2026"},
        {" 2026-12-31 23:59:59 ", "12/31/2026\n11:59:59 PM"},
        {"05/08/2026", "05/08/2026"},
        {"2026-08-05 14:07:09 extra", "2026-08-05 14:07:09 extra"},
        {"", ""}};
    for (const auto& [given, shown] : cases) EXPECT_EQ(format_sample_cover_request_date(given), shown) << given;
}

TEST(SampleCoverPage, ItemsAndTotals) {
    struct Case {
        Record sample;
        std::vector<SampleCoverItem> items;
        std::string total;
    };
    // A style alone still gives one item. Baby styles add items after it and lose their dash, so
    // "AB1-K" becomes "AB1K". In the last case "ab-2\n" names a style for the first line only, so
    // the second falls back to AB1. Equal colours are not joined, and 2 and "3 pcs" total 5.
    // Quantities without a number stay as text and leave the total empty.
    const Case cases[] = {
        {Record{{"style_code", "AB1"}}, {{"AB1", "", "", ""}}, ""},
        {Record{{"style_code", "AB1"}, {"baby_styles", "AB1-K\nAB1-T"}},
         {{"AB1", "", "", ""}, {"AB1K", "", "", ""}, {"AB1T", "", "", ""}},
         ""},
        {Record{{"style_code", "AB1"}, {"color", "Red\nBlue"}, {"quantity", "two\nmany"}},
         {{"AB1", "Red", "", "two"}, {"AB1", "Blue", "", "many"}},
         ""},
        {Record{{"style_code", "AB1"}, {"sample_item_styles", "ab-2\n"}, {"color", "Red\nRed"}, {"quantity", "2\n3 pcs"}},
         {{"AB2", "Red", "", "2"}, {"AB1", "Red", "", "3"}},
         "5"},
    };
    for (const auto& c : cases) {
        auto [items, total] = build_sample_cover_page_items(c.sample, record_trimmed(c.sample, "style_code"));
        EXPECT_EQ(items, c.items) << c.sample.dump();
        EXPECT_EQ(total, c.total) << c.sample.dump();
    }
    // Without any number the total cell stays empty.
    const docs::Workbook book = filled(Record{{"style_code", "AB1"}, {"quantity", "n/a"}});
    EXPECT_EQ(cell_text(book.sheets[0], "F9"), "");
    EXPECT_EQ(cell_text(book.sheets[0], "B9"), "AB1");
}

// The block from row 9 to row 19 holds eleven items. Ten and eleven move nothing; twelve insert
// one row, so the heading goes from row 20 to 21 and the remark from row 40 to 41; fourteen insert
// three.
TEST(SampleCoverPage, TenToTwelveItemsKeepTheMaterialBlockAndLaterAddressesMove) {
    for (int count : {10, 11, 12, 14}) {
        std::string colors, quantities;
        for (int i = 1; i <= count; ++i) {
            colors += (i > 1 ? "\n" : "") + std::string("C") + std::to_string(i);
            quantities += (i > 1 ? "\n" : "") + std::string("1");
        }
        Record sample{{"style_code", "AB1"}, {"color", colors}, {"quantity", quantities}, {"remark", "late"},
                      {"material_checklist", Json{{"fabric_shell", {{"checked", true}, {"comment", ""}}}}.dump()}};
        const docs::Workbook book = filled(sample);
        const Sheet& sheet = book.sheets[0];
        // Rows added below the item block. Every address from row 20 down is checked with this
        // offset, while the total stays in F9 because it lies above the insertion point.
        const int extra = std::max(0, count - 11);
        for (int i = 1; i <= count; ++i)
            EXPECT_EQ(sheet.find(8 + i, 3) ? sheet.find(8 + i, 3)->text() : "", "C" + std::to_string(i)) << count;
        // Each item has quantity 1, so the total equals the item count, which also shows that
        // items in the inserted rows are summed.
        EXPECT_EQ(cell_text(sheet, "F9"), std::to_string(count));
        EXPECT_EQ(sheet.find(20 + extra, 2)->text(), "MATERIAL (NPL)") << count;
        EXPECT_EQ(sheet.find(21 + extra, 2)->text(), "Fabric (shell)") << count;
        EXPECT_EQ(sheet.find(21 + extra, 4)->text(), "V") << count;
        EXPECT_EQ(sheet.find(40 + extra, 2)->text(), "late") << count;
        // The template leaves row 20 unmerged in columns B to E, so this merge has to come from
        // the fill, and it has to land on the heading's shifted row rather than on an item row.
        ASSERT_NE(sheet.merge_at(20 + extra, 3), nullptr) << count;
        // The inserted item rows are bordered like the block.
        EXPECT_EQ(sheet.find(19 + extra, 2)->style().border.bottom.style, "thin") << count;
    }
}

TEST(SampleCoverPage, ChecklistValuesAndTickFills) {
    const docs::Workbook book = filled(cover_sample());
    const Sheet& sheet = book.sheets[0];
    // Gives the colour only for a solid fill. A missing cell, no fill and any other pattern all
    // read as "", so the expectations for C37 and F37 mean that no solid colour is there.
    auto fill = [&](const char* ref) {
        const docs::Cell* cell = sheet.find(ref);
        return cell && cell->style().fill.pattern == "solid" ? cell->style().fill.fg_color : std::string();
    };
    EXPECT_EQ(fill("D37"), "FFF200");  // two ways, ticked
    EXPECT_EQ(fill("C37"), "");
    EXPECT_EQ(fill("F37"), "");
    EXPECT_EQ(fill("D33"), "FFF200");
    // Headings and the total cell keep fixed colours that do not depend on the ticks.
    const std::pair<const char*, const char*> fills[] = {{"A1", "FFF2CC"}, {"B3", "9DC3E6"}, {"I3", "9DC3E6"},
                                                         {"B6", "9DC3E6"}, {"F6", "F8CBAD"}, {"B8", "9DC3E6"},
                                                         {"F8", "FFF200"}, {"F9", "E2F0D9"}};
    for (const auto& [ref, color] : fills) EXPECT_EQ(fill(ref), color) << ref;
    // Unticked: no fill, also where the template had one.
    Record plain = cover_sample();
    // An empty string in place of the checklist JSON counts as nothing ticked and must not make
    // the fill fail.
    plain["material_checklist"] = "";
    docs::Workbook again = build_sample_cover_template_workbook();
    // Paints the tick cell red before the fill. The fill has to clear it, since a template with
    // its own colour there would otherwise show an unticked entry as ticked.
    again.sheets[0].cell("D37").mutable_style().fill = docs::Fill{"solid", "FF0000", ""};
    fill_sample_cover_workbook(again, plain, "DKL100", {});
    EXPECT_EQ(again.sheets[0].find("D37")->style().fill.pattern, "");
    EXPECT_EQ(again.sheets[0].find("D21")->text(), "");
}

TEST(SampleCoverPage, BrandAndGenderFromTheRegistryActiveOrNot) {
    // The first and last rows share a prefix in different case. The earlier, inactive one must win
    // for "dkl-100", so neither the active flag nor letter case decides the match.
    const Json registry = Json::array({Json{{"active", false}, {"collection", "SUMMER LINE 2"}, {"prefix", "dkl"}, {"gender", "lady"}},
                                       Json{{"active", true}, {"collection", "MEN'S"}, {"prefix", "MNS"}, {"gender", "men"}},
                                       Json{{"active", true}, {"collection", "kids"}, {"prefix", "KID"}, {"gender", "girls"}},
                                       Json{{"active", true}, {"collection", "Other"}, {"prefix", "DKL"}, {"gender", "men"}}});
    struct Case {
        const char* style;
        const char* brand;
        const char* gender;
    };
    // Names are put in title case, and a letter after an apostrophe counts as the start of a word,
    // hence "Men'S". An unknown or empty style gives two empty strings, not an error.
    const Case cases[] = {{"dkl-100", "Summer Line 2", "Lady"}, {"MNS1", "Men'S", "Men"}, {"KID9", "Kids", "Girls"},
                          {"ZZZ1", "", ""}, {"", "", ""}};
    for (const auto& c : cases) {
        auto [brand, gender] = sample_cover_collection_info(registry, c.style);
        EXPECT_EQ(brand, c.brand) << c.style;
        EXPECT_EQ(gender, c.gender) << c.style;
    }
}

// The search goes from the row's own sample_stage, trimmed, to the stage inside overview_data,
// then to the sample_type there, and last to the sample's own type. A blank value counts as
// missing, which is why the overview case reaches "SMS".
TEST(SampleCoverPage, StageFromTheTechPackRowElseTheSampleType) {
    const Record sample{{"sample_type", "Fit"}};
    const Record staged{{"sample_stage", " PP "}, {"overview_data", {{"sample_stage", "Proto"}}}};
    const Record overview{{"overview_data", {{"sample_stage", ""}, {"sample_type", "SMS"}}}};
    const Record bare{{"style_code", "A"}};
    // Without a tech pack row the stage is empty, even though the sample has the type "Fit". The
    // fallback to the sample's type needs a row that holds no stage.
    EXPECT_EQ(sample_cover_stage(nullptr, sample), "");
    EXPECT_EQ(sample_cover_stage(&staged, sample), "PP");
    EXPECT_EQ(sample_cover_stage(&overview, sample), "SMS");
    EXPECT_EQ(sample_cover_stage(&bare, sample), "Fit");
}

// Goes through a written file, because the text could turn into a formula on writing or on reading
// back. Both a leading "=" and a leading "+" are tried, since spreadsheet programs can take either
// as the start of a formula.
TEST(SampleCoverPage, RecordTextThatLooksLikeAFormulaStaysText) {
    Record sample = cover_sample();
    sample["remark"] = "=1+1";
    sample["description"] = "+SUM(A1)";
    test::TempDir dir;
    const fs::path tpl = write_sample_cover_template(dir / "t.xlsx");
    build_sample_cover_page_file(sample, "DKL100", {}, tpl, dir / "c.xlsx");
    const docs::Workbook book = docs::read_xlsx(dir / "c.xlsx");
    for (const char* ref : {"B40", "G4"}) {
        const docs::Cell* cell = book.sheets[0].find(ref);
        ASSERT_NE(cell, nullptr);
        EXPECT_FALSE(cell->is_formula()) << ref;
    }
    EXPECT_EQ(cell_text(book.sheets[0], "B40"), "=1+1");
}

TEST(SampleCoverPage, PicturesAreCentredAndAnUnreadableOneLeavesItsPlaceEmpty) {
    test::TempDir dir;
    // At 4000 by 3000 pixels the photo is far larger than its place, so the size checks below
    // prove that it was scaled down. cv::Mat takes rows first, then columns.
    cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(40, 120, 200));
    ASSERT_TRUE(cv::imwrite((dir / "photo.jpg").string(), photo));
    cv::Mat logo(50, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    ASSERT_TRUE(cv::imwrite((dir / "logo.png").string(), logo));
    write_text_file(dir / "broken.png", "not a picture");

    docs::Workbook book = build_sample_cover_template_workbook();
    // A logo region merged over H1:I2 is centred there and its value cleared.
    Sheet& sheet = book.sheets[0];
    // Removes the merges that start in row 1 first, so that the new H1:I2 region cannot overlap
    // one from the template.
    sheet.merges.erase(std::remove_if(sheet.merges.begin(), sheet.merges.end(),
                                      [](const docs::CellRange& r) { return r.first_row == 1; }),
                       sheet.merges.end());
    sheet.merges.push_back(*docs::parse_range("H1:I2"));
    // An old value in the logo region, which must be gone once the picture takes its place.
    sheet.cell("H1").value = std::string("old");
    SampleCoverValues values;
    values.style_image = dir / "photo.jpg";
    values.logo = dir / "logo.png";
    auto result = fill_sample_cover_workbook(book, cover_sample(), "DKL100", values);
    EXPECT_TRUE(result.unreadable_pictures.empty());
    ASSERT_EQ(sheet.images.size(), 2u);
    const docs::Image& style = sheet.images[0];
    EXPECT_EQ(style.anchor, (docs::CellRef{1, 2}));
    // The style picture's place is column B across rows 1 and 2. Its size is worked out with the
    // same pixel functions the first test pins, so the limits follow the template's sizes. At
    // least 6 pixels stay free in each direction, and half of the free width is the left offset.
    const int b_px = sample_cover_page_column_width_pixels(sheet.columns[2].width);
    const int rows_px = sample_cover_page_row_height_pixels(sheet.row_info[1].height) +
                        sample_cover_page_row_height_pixels(sheet.row_info[2].height);
    EXPECT_LE(style.width, b_px - 6);
    EXPECT_LE(style.height, rows_px - 6);
    EXPECT_EQ(style.x_offset, (b_px - style.width) / 2);
    // The style picture is added before the logo, so index 1 is the logo. Its anchor, row 1 and
    // column 8, is H1, the first cell of the merged region.
    const docs::Image& mark = sheet.images[1];
    EXPECT_EQ(mark.anchor, (docs::CellRef{1, 8}));
    EXPECT_EQ(cell_text(sheet, "H1"), "");

    docs::Workbook broken = build_sample_cover_template_workbook();
    SampleCoverValues bad;
    bad.style_image = dir / "broken.png";
    // An unreadable picture is reported by file name without its folder, and the fill goes on: no
    // image is added, but the items are still written.
    result = fill_sample_cover_workbook(broken, cover_sample(), "DKL100", bad);
    EXPECT_EQ(result.unreadable_pictures, std::vector<std::string>{"broken.png"});
    EXPECT_TRUE(broken.sheets[0].images.empty());
    EXPECT_EQ(cell_text(broken.sheets[0], "B9"), "DKL100");
}

TEST(SampleCoverPage, AssetsOverlayTheDefaultsAndTheLogoFallsBackToTheDefaultBuyer) {
    // A stored value that is not an object is ignored as a whole and the defaults stand.
    EXPECT_EQ(overlay_sample_cover_page_assets(Json("x")), default_sample_cover_page_assets());
    // Keys the defaults may not know, such as "extra", are kept. For the logo an empty address
    // counts as none, so Acme gets the default buyer's, as does a request without a buyer. Beta's
    // own address is used after trimming.
    const Record assets = overlay_sample_cover_page_assets(
        Json{{"template_url", "https://h/t.xlsx"}, {"extra", 1},
             {"logo_by_buyer", {{"Duvidu", "https://h/d.png"}, {"Acme", ""}, {"Beta", " /b.png "}}}});
    EXPECT_EQ(assets["template_url"], "https://h/t.xlsx");
    EXPECT_EQ(assets["extra"], 1);
    EXPECT_EQ(sample_cover_logo_reference(assets, "Acme"), "https://h/d.png");
    EXPECT_EQ(sample_cover_logo_reference(assets, "Beta"), "/b.png");
    EXPECT_EQ(sample_cover_logo_reference(assets, ""), "https://h/d.png");
    EXPECT_EQ(sample_cover_logo_reference(default_sample_cover_page_assets(), "Acme"), "");
}

// The request number is trimmed, and when it is empty the third argument takes its place. Slashes,
// backslashes, colons, "*" and "?" are removed, not replaced, while dots stay, so "../x" becomes
// "..x" and cannot name another folder.
TEST(SampleCoverPage, PrintFileNamesKeepOnlySafeCharacters) {
    EXPECT_EQ(sample_cover_print_file_name("DKL100", " SR-1 ", "20260805140709"), "SAMPLE_REQUEST_DKL100_SR-1.pdf");
    EXPECT_EQ(sample_cover_print_file_name("DKL100", "", "20260805140709"), "SAMPLE_REQUEST_DKL100_20260805140709.pdf");
    EXPECT_EQ(sample_cover_print_file_name("DKL100", "../x", "1"), "SAMPLE_REQUEST_DKL100_..x.pdf");
    EXPECT_EQ(sample_cover_print_file_name("A/B", "a\\b:c*?", "1"), "SAMPLE_REQUEST_AB_abc.pdf");
}

TEST(SampleCoverPage, TheSnapshotTakesTheDialogsFieldsOverTheSource) {
    SampleEditorValues values;
    values.request_number = " SR-9 ";
    values.style_text = "dkl100";
    // The first item has no style and takes the dialog's, the second holds nothing but a unit and
    // is dropped, and the third brings its own style. The parallel lists therefore have two lines
    // each, and 2 and 1 total 3.
    values.items = {{"", "Red", "M", "2 pcs", "pcs"}, {"", "", "", "", "pcs"}, {"DKL101", "Blue", "L", "1", "set"}};
    values.sewers = {{"Mai", "3", ""}, {"", "", ""}};
    values.checklist = normalize_sample_material_checklist(Json(""));
    values.remark = "r";
    const Record source{{"created_at", "2026-01-02 03:04:05"}, {"baby_styles", "X"}, {"request_number", "old"}};
    const std::vector<SampleStyleOption> options = {{"DKL100", "Top", "DKL100 - Top", "img.png", "d"}};
    // The request number comes from the dialog over the source's "old", while the creation time
    // and the baby styles are carried over from the source. The style is matched to its option
    // without regard to case, and that option's picture wins over "dialog.png".
    auto [record, code] = build_sample_cover_snapshot(values, source, options, "dialog.png", "2026-09-09 09:09:09");
    EXPECT_EQ(code, "DKL100");
    EXPECT_EQ(record["request_number"], "SR-9");
    EXPECT_EQ(record["created_at"], "2026-01-02 03:04:05");
    EXPECT_EQ(record["baby_styles"], "X");
    EXPECT_EQ(record["image"], "img.png");
    EXPECT_EQ(record["sample_item_styles"], "DKL100\nDKL101");
    EXPECT_EQ(record["quantity"], "2\n1");
    EXPECT_EQ(record["quantity_unit"], "pcs\nset");
    EXPECT_EQ(record["total_quantity"], "3");
    EXPECT_EQ(record["sewer_pic"], "Mai: 3");
    // With no style text the returned code is empty. With an empty source the time passed in last
    // becomes the creation time.
    values.style_text.clear();
    EXPECT_EQ(build_sample_cover_snapshot(values, Record::object(), options, "", "now").second, "");
    EXPECT_EQ(build_sample_cover_snapshot(values, Record::object(), options, "", "now").first["created_at"], "now");
}

// ---- the assets through a loopback server

class SampleCoverAssetsThroughServer : public test::DataServerTest {
protected:
    // The folder that holds downloaded assets. The tests pass it to each resolve call, and it also
    // bounds which local paths those calls accept.
    fs::path assets_dir() { return runtime_paths().data_dir / "sample_cover_page_assets"; }
};

TEST_P(SampleCoverAssetsThroughServer, TemplateAddressDownloadedOnceCutTransferLeavesNothingLocalPathsOnlyInside) {
    test::TempDir scratch;
    const fs::path book = write_sample_cover_template(scratch / "tpl.xlsx");
    const std::string bytes = read_file(book).value();
    test::TinyPeer peer;
    peer.on("GET", "/cover.xlsx", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "application/octet-stream");
    });
    peer.on("GET", "/cut.xlsx", [&](const httplib::Request&, httplib::Response& res) {
        // The reply is a complete HTTP response whose body is half a workbook, so the transfer
        // itself succeeds and the content has to be checked before it is kept.
        res.set_content(bytes.substr(0, bytes.size() / 2), "application/octet-stream");
    });
    const fs::path dir = assets_dir();
    auto template_of = [&](const std::string& address) {
        return data::samples::resolve_sample_cover_template(ctx(), Record{{"template_url", address}}, dir);
    };
    // An empty address is not a failure. It returns no path, whereas an address that cannot be
    // resolved throws.
    EXPECT_FALSE(template_of(""));  // the built-in template
    const auto first = template_of(peer.base_url() + "/cover.xlsx");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename(), domain::costing::costing_template_cache_name(peer.base_url() + "/cover.xlsx"));
    const auto second = template_of(peer.base_url() + "/cover.xlsx");
    // The request count stays at one after two calls, so the second was answered from the cached
    // file.
    EXPECT_EQ(peer.bodies("GET", "/cover.xlsx").size(), 1u);
    EXPECT_EQ(*second, *first);

    // Four ways to fail: half a workbook, an address the peer has no handler for, a valid workbook
    // outside the asset folder, and a system file. The third shows that a local path is refused
    // for where it lies, not for what it holds.
    for (const std::string& address : {peer.base_url() + "/cut.xlsx", peer.base_url() + "/gone.xlsx",
                                       book.string(), std::string("/etc/passwd")}) {
        try {
            template_of(address);
            ADD_FAILURE() << address << " resolved";
        } catch (const std::exception& error) {
            // rfind with position 0 returns 0 exactly when the message starts with the given text.
            // The length check then asks for something after it, so the message also says what
            // went wrong.
            EXPECT_EQ(std::string(error.what()).rfind(SAMPLE_COVER_NO_TEMPLATE, 0), 0u) << error.what();
            EXPECT_GT(std::string(error.what()).size(), std::string(SAMPLE_COVER_NO_TEMPLATE).size()) << address;
        }
    }
    // The cut transfer left no cache file and no partial file.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), first->filename()) << entry.path();
    // A copy inside the asset folder counts.
    fs::copy_file(book, dir / "own.xlsx");
    // The same workbook that was refused in the scratch folder is accepted here and used in place,
    // with its own path returned.
    EXPECT_EQ(template_of((dir / "own.xlsx").string()), dir / "own.xlsx");

    // Logos: a picture downloaded once; a page that is no picture is not kept.
    cv::Mat logo(20, 60, CV_8UC3, cv::Scalar(0, 0, 255));
    std::vector<uchar> png;
    // The bytes must form a real PNG, because a download that is no picture is not kept.
    cv::imencode(".png", logo, png);
    peer.on("GET", "/logo", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    peer.on("GET", "/page.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html></html>", "text/html");
    });
    const auto mark = data::samples::resolve_sample_cover_logo(ctx(), peer.base_url() + "/logo", dir);
    ASSERT_TRUE(mark);
    // The address ends in "/logo" without an extension, yet the stored file must have one.
    EXPECT_EQ(mark->extension(), ".png");
    EXPECT_TRUE(data::samples::resolve_sample_cover_logo(ctx(), peer.base_url() + "/logo", dir));
    EXPECT_EQ(peer.bodies("GET", "/logo").size(), 1u);
    // The address ends in .png but the body is HTML, so the name alone must not be enough. A logo
    // that cannot be used gives an empty result, unlike a template, which throws.
    EXPECT_FALSE(data::samples::resolve_sample_cover_logo(ctx(), peer.base_url() + "/page.png", dir));
    EXPECT_FALSE(data::samples::resolve_sample_cover_logo(ctx(), (scratch / "tpl.xlsx").string(), dir));
    EXPECT_FALSE(fs::exists(dir / domain::costing::costing_template_cache_name(peer.base_url() + "/page.png", ".png")));
}

TEST_P(SampleCoverAssetsThroughServer, StoredAssetsAreReadOverTheDefaults) {
    // Written straight to the database, so the load below has to fetch it through the server. The
    // from_server flag tells a real read from a fallback to the defaults.
    store::set_app_setting(db_path_, SAMPLE_COVER_ASSETS_SETTING,
                           Json{{"template_url", "https://example.invalid/t.xlsx"}, {"logo_by_buyer", {{"Acme", "a.png"}}}});
    const auto assets = data::samples::load_sample_cover_page_assets_from_source(ctx());
    EXPECT_TRUE(assets.from_server);
    EXPECT_EQ(assets.value["template_url"], "https://example.invalid/t.xlsx");
    EXPECT_EQ(assets.value["logo_by_buyer"]["Acme"], "a.png");
}

TEST_P(SampleCoverAssetsThroughServer, TwoClientsWithTheFallbackLogoAtOnceStoreOneAddressAndKeepTheTemplate) {
    test::TempDir scratch;
    cv::Mat logo(20, 60, CV_8UC3, cv::Scalar(0, 0, 255));
    ASSERT_TRUE(cv::imwrite((scratch / "mark.png").string(), logo));
    // Another user's template address, saved before the builds: kept.
    store::set_app_setting(db_path_, SAMPLE_COVER_ASSETS_SETTING, Json{{"template_url", "https://example.invalid/t.xlsx"}});
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    // Read before any logo is claimed, so this copy has no logo addresses. The calls further down
    // use it on purpose after the stored setting has changed.
    const auto assets = data::samples::load_sample_cover_page_assets_from_source(ctx());
    ASSERT_TRUE(assets.from_server);
    // Two claims of different addresses at once: the first stored stays.
    Record first, second;
    // Each thread has its own context and its own result record, and both are joined before the
    // results are read, so the threads meet only at the server.
    std::thread a([&] { first = data::samples::claim_sample_cover_logo_in_source(ctx(), "Acme", "https://h/one.png"); });
    std::thread b([&] { second = data::samples::claim_sample_cover_logo_in_source(other, "Acme", "https://h/two.png"); });
    a.join();
    b.join();
    const Json stored = store::get_app_setting(db_path_, SAMPLE_COVER_ASSETS_SETTING);
    // Either claim may be stored first, so the test compares with the stored address instead of
    // naming a winner. The client that lost must get the winner's address back, not its own.
    EXPECT_EQ(first["logo_by_buyer"]["Acme"], stored["logo_by_buyer"]["Acme"]);
    EXPECT_EQ(second["logo_by_buyer"]["Acme"], stored["logo_by_buyer"]["Acme"]);
    EXPECT_EQ(stored["template_url"], "https://example.invalid/t.xlsx");
    // A local path is no address that other clients could load, so it cannot be claimed.
    EXPECT_THROW(data::samples::claim_sample_cover_logo_in_source(ctx(), "Acme", "/etc/passwd"), std::exception);

    // The fallback file: uploaded once, its address claimed for the buyer (the default buyer without one).
    data::samples::set_sample_cover_fallback_logo(scratch / "mark.png");
    // Both calls get the same stale assets and an empty buyer, so the address is claimed for the
    // default buyer. The second client must end up with the same file as the first.
    const auto used = data::samples::resolve_sample_cover_fallback_logo(ctx(), assets, "", assets_dir());
    const auto again = data::samples::resolve_sample_cover_fallback_logo(other, assets, "", assets_dir());
    // The fallback logo is set outside any context and would last beyond this test, so it is
    // cleared before the assertions that could end the test early.
    data::samples::set_sample_cover_fallback_logo({});
    ASSERT_TRUE(used);
    ASSERT_TRUE(again);
    const std::string address = store::get_app_setting(db_path_, SAMPLE_COVER_ASSETS_SETTING)["logo_by_buyer"].value("Duvidu", "");
    EXPECT_EQ(address.rfind(base_url() + "/shared/sample-cover-assets/", 0), 0u) << address;
    EXPECT_EQ(*used, *again);
    // A failed server read only uses the file.
    auto offline = assets;
    // When the assets did not come from the server, the buyer may already have a logo that was not
    // seen. The local file is then returned as it is, and no address is stored for Beta.
    offline.from_server = false;
    data::samples::set_sample_cover_fallback_logo(scratch / "mark.png");
    EXPECT_EQ(data::samples::resolve_sample_cover_fallback_logo(ctx(), offline, "Beta", assets_dir()), scratch / "mark.png");
    data::samples::set_sample_cover_fallback_logo({});
    EXPECT_FALSE(store::get_app_setting(db_path_, SAMPLE_COVER_ASSETS_SETTING)["logo_by_buyer"].contains("Beta"));
}

MORAVEL_STORE_TEST_SUITE(SampleCoverAssetsThroughServer);

}  // namespace
}  // namespace moravel::domain::samples
