// The costing form workbook: the clean template and a form filled into it,
// read back with read_xlsx; the shared template fetched, cached and offered
// through the real moravel-server on SQLite and PostgreSQL.
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_assets.h"
#include "data/costing/form_assets.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_workbook.h"
#include "data/costing/form_workbook.h"
#include "store/app_settings.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

#include <gtest/gtest.h>

#include <thread>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

namespace fs = std::filesystem;
using docs::Sheet;

// A formula gives an empty string just as a missing cell does, so a text that was wrongly written
// as a formula fails the comparison.
std::string text_at(const Sheet& sheet, const char* ref) {
    const docs::Cell* cell = sheet.find(ref);
    return cell && !cell->is_formula() ? cell->text() : std::string();
}
// The reader keeps the formula without its equals sign, which is put back here. A plain value
// gives an empty string, so an expected formula cannot be met by a text that looks like one.
std::string formula_at(const Sheet& sheet, const std::string& ref) {
    const docs::Cell* cell = sheet.find(ref);
    return cell && cell->is_formula() ? "=" + cell->formula : std::string();
}
// A missing cell and a cell without a number both give nullopt, which lets a table of cases state
// "no number" as an expected value.
std::optional<double> number_at(const Sheet& sheet, const char* ref) {
    const docs::Cell* cell = sheet.find(ref);
    return cell ? cell->number() : std::nullopt;
}
// A cell that exists only to carry a style counts as empty. A formula counts as content even where
// the cell holds no value.
bool empty_at(const Sheet& sheet, const std::string& ref) {
    const docs::Cell* cell = sheet.find(ref);
    return !cell || (cell->is_empty() && !cell->is_formula());
}
// A missing cell gives an empty string, which differs from the General of a cell that exists
// without a special format.
std::string format_at(const Sheet& sheet, const std::string& ref) {
    const docs::Cell* cell = sheet.find(ref);
    return cell ? cell->style().number_format : std::string();
}

// The numbers are passed as text, so the tests also cover how the workbook reads them. The fixed
// item code IC shows up where a line has no name.
Json material(const char* type, const char* name, const char* cons, const char* loss, const char* price) {
    return Json{{"type", type}, {"name", name}, {"item_code", "IC"}, {"consumption", cons}, {"loss_percent", loss},
                {"price", price}};
}
Json charge(const char* name, const char* costing, const char* actual, const char* unit, const char* note = "") {
    return Json{{"name", name}, {"costing_value", costing}, {"actual_value", actual}, {"unit", unit}, {"note", note}};
}

// Runs a form through the whole path to a file: build the clean template, fill it, write it and
// read it back. The checks thus see what was saved and not what the builder held in memory. Each
// test has its own temporary folder.
class FormWorkbook : public ::testing::Test {
protected:
    // The form filled into the clean template, written and read back.
    Sheet filled(const Record& form, const CostingPhotoResolver& photo = {}) {
        // A second call in the same test writes to the same two paths again. The sheet is returned
        // by value, so one from an earlier call stays usable after its file is replaced.
        fs::path clean = build_clean_costing_form_template(dir_ / "assets" / "clean.xlsx");
        fs::path out = build_costing_form_file(form, clean, dir_ / "out" / "form.xlsx", photo);
        docs::Workbook wb = docs::read_xlsx(out);
        return wb.sheets.at(0);
    }
    test::TempDir dir_;
};

TEST_F(FormWorkbook, TheCleanTemplateHasItsSizesMergesLabelsAndStyles) {
    // The folders a and b do not exist yet, so the builder has to create them.
    fs::path path = build_clean_costing_form_template(dir_ / "a" / "b" / COSTING_FORM_TEMPLATE_FILENAME);
    docs::Workbook wb = docs::read_xlsx(path);
    ASSERT_EQ(wb.sheets.size(), 1u);
    const Sheet& sheet = wb.sheets[0];
    EXPECT_EQ(sheet.name, "Costing Form");
    const double widths[] = {20.625, 9.625, 9.625, 9.625, 13.0, 0.875, 20.625, 9.625, 9.625, 9.625, 13.0, 0.875, 41.25, 4.625};
    // Columns count from 1 and the array from 0, so column 6, F, is checked against widths[5], the
    // narrow gap of 0.875.
    for (int col = 1; col <= 14; ++col) EXPECT_NEAR(sheet.column_width(col), widths[col - 1], 0.06) << col;
    const std::pair<int, double> heights[] = {{1, 12.95}, {2, 15.95}, {15, 20.1}, {16, 6.0}, {17, 36.0}, {20, 4.5},
                                              {29, 4.5},  {40, 6.0},  {46, 6.0},  {51, 5.1}, {54, 15.95}};
    for (auto [row, height] : heights) EXPECT_NEAR(sheet.row_height(row), height, 0.01) << row;
    std::vector<std::string> merges;
    for (const auto& merge : sheet.merges) merges.push_back(docs::range_text(merge));
    // The vectors are compared in order, so a merge that is added at another place in the list
    // fails here too.
    EXPECT_EQ(merges, (std::vector<std::string>{"A1:E1", "G1:K1", "M2:M19", "C4:E7", "C8:E8", "B11:E14", "J4:K4",
                                                "J5:K5", "J6:K6", "J7:K7", "J8:K8", "J9:K9", "J10:K10", "J11:K11",
                                                "J12:K12", "J13:K13", "G14:K14", "B17:E17", "B18:E18", "H17:K17",
                                                "H18:K18", "A15:E15", "G15:K15"}));
    struct Label {
        const char* ref;
        const char* text;
        bool bold;
    };
    const Label labels[] = {{"A1", "COSTING", false},      {"G1", "ACTUAL", false},   {"M2", "PHOTO", true},
                            {"G2", "STYLE NO:", true},     {"I2", "SEASON:", true},   {"K2", "SEASON YEAR:", true},
                            {"A3", "Q'TY:", true},         {"I3", "ConfirmDate:", true}, {"J4", "Remark", true},
                            {"A7", "Included 20%", false}, {"A9", "Buyer target (calculated)", false},
                            {"A15", "COSTING", true},      {"G19", "Width", false},   {"I19", "Weight", false},
                            {"K21", "Cost", false},        {"A30", "Trim", false},    {"G50", "Total", false},
                            {"G44", "Transfer", false},    {"A49", "LA warehouse", false}, {"M47", "EXIM", false},
                            {"J53", "DDP", false}};
    for (const auto& label : labels) {
        EXPECT_EQ(text_at(sheet, label.ref), label.text) << label.ref;
        EXPECT_EQ(sheet.find(label.ref)->style().font.bold, label.bold) << label.ref;
    }
    // N54 is in the last checked column and row and has no label, so it shows that the basic style
    // reaches the far corner of the form.
    const docs::CellStyle& plain = sheet.find("N54")->style();
    EXPECT_EQ(plain.border.left.style, "thin");
    EXPECT_EQ(plain.border.bottom.color, "808080");
    EXPECT_EQ(plain.alignment.horizontal, "left");
    EXPECT_EQ(plain.alignment.vertical, "center");
    EXPECT_TRUE(plain.alignment.wrap_text);
    EXPECT_EQ(sheet.find("C1")->style().alignment.horizontal, "center");
    EXPECT_EQ(sheet.find("M2")->style().alignment.horizontal, "left");
    // The grey fill belongs to the heading row 21; the first line row below it must have none.
    EXPECT_EQ(sheet.find("B21")->style().fill.fg_color, "D9D9D9");
    EXPECT_EQ(sheet.find("B22")->style().fill.pattern, "");
    // Formats are set in the clean template already, before there are any values. The spacer row
    // 20 keeps General.
    EXPECT_EQ(format_at(sheet, "E22"), "$#,##0.00");
    EXPECT_EQ(format_at(sheet, "M40"), "$#,##0.00");
    EXPECT_EQ(format_at(sheet, "I33"), "0.00%");
    EXPECT_EQ(format_at(sheet, "E20"), "General");
}

TEST_F(FormWorkbook, HeaderCellsTakeTheFormAndTextsStayText) {
    // Several values begin with an equals sign, an at sign or a minus, which a spreadsheet would
    // take for a formula if they were typed in. They have to arrive as the same text. The style
    // code and quantity also need tidying, by trimming and by dropping the thousands comma.
    Record form{{"style_code", " DKL100 "}, {"season", "SPRING"},     {"season_year", "26"},
                {"qty", "1,200"},          {"offer_date", "2026-01-02"}, {"confirm_date", "=cmd|' /C calc'!A0"},
                {"buyer_confirm", "12.5"}, {"buyer_target", ""},      {"approved_by", "@SUM(1)"},
                {"approved_date", "-1"},   {"material_lines", Json::array({material("Trims", "=1+1", "1", "", "")})}};
    Sheet sheet = filled(form);
    struct Case {
        const char* ref;
        const char* text;
    };
    // Style and year are written to both halves of the header. The offer date remains the text
    // from the form and is not turned into a date number.
    const Case texts[] = {{"B2", "DKL100"}, {"H2", "DKL100"},        {"C2", "SEASON:"}, {"J2", "SPRING"},
                          {"E2", "SEASON YEAR:"}, {"F2", "26"},       {"L2", "26"},      {"D3", "2026-01-02"},
                          {"J3", "=cmd|' /C calc'!A0"}, {"A12", "@SUM(1)"}, {"A14", "-1"}, {"A31", "=1+1"}};
    for (const auto& c : texts) {
        EXPECT_EQ(text_at(sheet, c.ref), c.text) << c.ref;
        EXPECT_FALSE(sheet.find(c.ref)->is_formula()) << c.ref;
    }
    // The text "1,200" becomes the number 1200 on both sides, so formulas can use it.
    EXPECT_EQ(number_at(sheet, "B3"), 1200.0);
    EXPECT_EQ(number_at(sheet, "H3"), 1200.0);
    EXPECT_EQ(number_at(sheet, "B8"), 12.5);
    // A blank amount leaves the cell empty; a zero would read as a target that was really set.
    EXPECT_TRUE(empty_at(sheet, "B9"));
    EXPECT_TRUE(empty_at(sheet, "C4"));
    // Without a quantity both cells stay empty.
    Sheet none = filled(Record{{"style_code", "X"}});
    EXPECT_TRUE(empty_at(none, "B3"));
    EXPECT_TRUE(empty_at(none, "H3"));
}

TEST_F(FormWorkbook, MaterialLinesFillSixFabricAndEightTrimRowsPerSide) {
    Json materials = Json::array();
    // The type is matched without regard to case or outer spaces. Seven lines meet the six fabric
    // rows, 22 to 27.
    for (int i = 1; i <= 7; ++i) materials.push_back(material(" FABRIC ", ("F" + std::to_string(i)).c_str(), "1.5", "5", "2"));
    materials.push_back(material("Label", "", "2", "0.05", "0.3"));
    materials.push_back(material("", "Thread", "", "", ""));
    Json actual = Json::array({material("fabric", "AF", "1", "5%", "3")});
    Sheet sheet = filled(Record{{"style_code", "S"}, {"material_lines", materials}, {"actual_lines", actual}});
    // Row 22 holds F1 and row 27 holds F6, hence the offset of 21.
    for (int row = 22; row <= 27; ++row) {
        const std::string r = std::to_string(row);
        EXPECT_EQ(text_at(sheet, ("A" + r).c_str()), "F" + std::to_string(row - 21));
        // Consumption times one plus loss times price. Row 22 has 1.5, 0.05 and 2, which makes 1.5
        // * 1.05 * 2 = 3.15.
        EXPECT_EQ(formula_at(sheet, "E" + r), "=B" + r + "*(1+C" + r + ")*D" + r);
        EXPECT_EQ(format_at(sheet, "E" + r), "$#,##0.00");
    }
    // The seventh fabric line is left out; the total sums the six.
    EXPECT_EQ(text_at(sheet, "A28"), "Total");
    EXPECT_EQ(formula_at(sheet, "E28"), "=SUM(E22:E27)");
    struct Case {
        const char* ref;
        std::optional<double> number;
        const char* format;
    };
    // The loss was given as 5, 0.05 and 5%, and each of them must become 0.05, or the cost formula
    // would be wrong by a factor of up to 100. The blank loss in C32 gives no number but keeps the
    // percent format.
    const Case cells[] = {{"C22", 0.05, "0.00%"},  {"C31", 0.05, "0.00%"}, {"D31", 0.3, "$#,##0.00"},
                          {"I22", 0.05, "0.00%"},  {"B22", 1.5, nullptr},  {"C32", std::nullopt, "0.00%"}};
    for (const auto& c : cells) {
        EXPECT_EQ(number_at(sheet, c.ref), c.number) << c.ref;
        // A null format means that the case checks only the number.
        if (c.format) EXPECT_EQ(format_at(sheet, c.ref), c.format) << c.ref;
    }
    // A line without a name shows its item code; an empty type counts as a trim.
    EXPECT_EQ(text_at(sheet, "A31"), "IC");
    EXPECT_EQ(text_at(sheet, "A32"), "Thread");
    EXPECT_TRUE(empty_at(sheet, "B32"));
    EXPECT_TRUE(empty_at(sheet, "A33"));
    // Unused rows lose their formula as well, so they show no zero cost.
    EXPECT_TRUE(empty_at(sheet, "E33"));
    // The actual side fills its own columns from G on, independent of the costing side: one line
    // here against six there.
    EXPECT_EQ(text_at(sheet, "G22"), "AF");
    EXPECT_TRUE(empty_at(sheet, "G23"));
    // The total covers the whole trim block on the actual side too, although no actual trim was
    // given.
    EXPECT_EQ(formula_at(sheet, "K39"), "=SUM(K31:K38)");
}

TEST_F(FormWorkbook, LabourAndLogisticsRowsAreInsertedOnceAndTheSummaryFollows) {
    // The two line counts go in; the other fields are the rows where the totals and the summary
    // must then stand.
    struct Case {
        int labour, logistics;
        int total_labour, first_logistics, total_logistics, fob, ddp;
    };
    // The template has four labour rows from 41 and three logistics rows. The labour total is at
    // 41 plus the larger of 4 and the line count, logistics starts two rows later, and its total
    // follows after at least three rows. FOB and DDP come two and three rows below that. Six
    // labour and three logistics lines give 47, 49, 52, 54 and 55.
    const Case cases[] = {{0, 0, 45, 47, 50, 52, 53}, {4, 3, 45, 47, 50, 52, 53}, {6, 3, 47, 49, 52, 54, 55},
                          {4, 5, 45, 47, 52, 54, 55}, {143, 143, 184, 186, 329, 331, 332}};
    for (const auto& c : cases) {
        Json labour = Json::array(), logistics = Json::array();
        // The first line is a percentage and the others are amounts, so both kinds of unit are
        // covered. The lower-case usd is checked as USD further down.
        for (int i = 0; i < c.labour; ++i) labour.push_back(charge(("L" + std::to_string(i)).c_str(), "1", "2", i == 0 ? "%" : "usd"));
        for (int i = 0; i < c.logistics; ++i) logistics.push_back(charge(("G" + std::to_string(i)).c_str(), "10", "", "%"));
        Sheet sheet = filled(Record{{"style_code", "S"}, {"labour_lines", labour}, {"logistics_lines", logistics}});
        // The row numbers as text, for building the expected references.
        const std::string T = std::to_string(c.total_labour), L = std::to_string(c.first_logistics),
                          U = std::to_string(c.total_logistics), P = std::to_string(c.fob), D = std::to_string(c.ddp);
        SCOPED_TRACE(std::to_string(c.labour) + " labour, " + std::to_string(c.logistics) + " logistics");
        EXPECT_EQ(text_at(sheet, ("A" + T).c_str()), "Total");
        // The sum has to grow with the inserted rows: with six labour lines it runs from E41 to
        // E46. A range left at the template's size would miss the last two.
        EXPECT_EQ(formula_at(sheet, "E" + T), "=SUM(E41:E" + std::to_string(c.total_labour - 1) + ")");
        EXPECT_EQ(formula_at(sheet, "K" + U), "=SUM(K" + L + ":K" + std::to_string(c.total_logistics - 1) + ")");
        EXPECT_EQ(text_at(sheet, ("D" + P).c_str()), "FOB");
        EXPECT_EQ(text_at(sheet, ("J" + D).c_str()), "DDP");
        // FOB adds the fabric, trim and labour totals. Rows 28 and 39 lie above the inserted rows
        // and stay fixed; only the labour total moves.
        EXPECT_EQ(formula_at(sheet, "E" + P), "=E28+E39+E" + T);
        EXPECT_EQ(formula_at(sheet, "K" + D), "=(K" + P + "+K" + U + ")*1.025");
        // The header does not move, but its formulas point at the DDP row, which does. Every
        // insertion must therefore be carried into references from above as well.
        EXPECT_EQ(formula_at(sheet, "B4"), "=E" + D + "*1.05");
        EXPECT_EQ(formula_at(sheet, "B7"), "=E" + D + "*1.2");
        EXPECT_EQ(format_at(sheet, "B5"), "$#,##0.00");
        // The margin of the confirmed price over DDP: a price of 12.5 against a DDP of 10 gives
        // 0.25.
        EXPECT_EQ(formula_at(sheet, "C8"), "=(B8/E" + D + ")-1");
        // The balance, actual minus costing, goes on to the row below DDP, so that row must be
        // found after the insertions.
        EXPECT_EQ(formula_at(sheet, "M" + std::to_string(c.ddp + 1)),
                  "=K" + std::to_string(c.ddp + 1) + "-E" + std::to_string(c.ddp + 1));
        EXPECT_EQ(formula_at(sheet, "M30"), "=K30-E30");
        EXPECT_EQ(text_at(sheet, "M21"), "Balance");
        // The template's spacer rows moved once with the rows below the labour block.
        EXPECT_NEAR(sheet.row_height(c.first_logistics - 1), 6.0, 0.01);
        // With six labour lines the two spacers move from 46 and 51 to 48 and 53. Shifting the
        // heights once more for the same insertion would put them two rows too low.
        EXPECT_NEAR(sheet.row_height(c.total_logistics + 1), 5.1, 0.01);
        if (c.labour > 0) {
            // A labour percentage is taken from the trim total in row 39, and any other unit is
            // used as an amount. One percent of a trim total of 20 adds 0.2. The actual side does
            // the same with its own columns.
            EXPECT_EQ(formula_at(sheet, "E41"), "=IF(C41=\"%\",E39*B41/100,B41)");
            EXPECT_EQ(formula_at(sheet, "K41"), "=IF(I41=\"%\",K39*H41/100,H41)");
            EXPECT_EQ(text_at(sheet, "C41"), "%");
        }
        // A logistics percentage is taken from FOB, whose row depends on both blocks. Without
        // lines the rows carry no formula, so there is nothing to check.
        if (c.logistics > 0)
            EXPECT_EQ(formula_at(sheet, "E" + L), "=IF(C" + L + "=\"%\",E" + P + "*B" + L + "/100,B" + L + ")");
        // Only more than four lines need inserted rows; up to four fit the template.
        if (c.labour > 4) {
            // Inserted rows look like the last template row of the block.
            const std::string last = std::to_string(c.total_labour - 1);
            EXPECT_NEAR(sheet.row_height(c.total_labour - 1), 15.95, 0.01);
            EXPECT_EQ(sheet.find("N" + last)->style().border.left.style, "thin");
            EXPECT_EQ(text_at(sheet, ("C" + last).c_str()), "USD");
        }
    }
}

TEST_F(FormWorkbook, TwoLogisticsLinesEmptyTheThirdRowOfTheTemplate) {
    // Two lines leave one of the three logistics rows unused. The second has a note and no actual
    // value.
    Sheet sheet = filled(Record{{"style_code", "S"},
                                {"logistics_lines", Json::array({charge("Duty Rate", "10", "8", "%"), charge("Exim", "0.2", "", "USD", "air")})}});
    EXPECT_EQ(text_at(sheet, "A47"), "Duty Rate");
    EXPECT_EQ(number_at(sheet, "B47"), 10.0);
    EXPECT_EQ(number_at(sheet, "H47"), 8.0);
    // Nothing was inserted, so FOB is still in row 52.
    EXPECT_EQ(formula_at(sheet, "E47"), "=IF(C47=\"%\",E52*B47/100,B47)");
    EXPECT_EQ(text_at(sheet, "D48"), "air");
    // A blank actual value stays empty and is not written as zero.
    EXPECT_TRUE(empty_at(sheet, "H48"));
    // The clean template has LA warehouse in this cell. A row without a line must lose that label
    // on both sides, or the form would list a charge that it does not have.
    EXPECT_TRUE(empty_at(sheet, "A49"));
    EXPECT_TRUE(empty_at(sheet, "E49"));
    EXPECT_TRUE(empty_at(sheet, "G49"));
    // Without labour lines the labour rows are empty too.
    EXPECT_TRUE(empty_at(sheet, "A41"));
    EXPECT_TRUE(empty_at(sheet, "E44"));
}

TEST_F(FormWorkbook, ThePhotoSitsAtM2WithItsFixedSizeAndABadOneLeavesPhoto) {
    const fs::path good = dir_ / "photo.png";
    // The picture is twice as wide as high, so the upright size expected below cannot come from
    // the picture itself.
    write_text_file(good, test::make_png(120, 60));
    const fs::path bad = dir_ / "bad.png";
    write_text_file(bad, "not a picture");
    // Maps the path in the form to a file. The path bad leads to a file that exists but is no
    // picture; an unknown path gives nullopt.
    auto resolver = [&](std::string_view path) -> std::optional<fs::path> {
        if (path == "good") return good;
        if (path == "bad") return bad;
        return std::nullopt;
    };
    Sheet with_photo = filled(Record{{"style_code", "S"}, {"image_path", "good"}}, resolver);
    ASSERT_EQ(with_photo.images.size(), 1u);
    // The reference takes the row first, so {2, 13} is column M, row 2.
    EXPECT_EQ(with_photo.images[0].anchor, (docs::CellRef{2, 13}));
    EXPECT_EQ(with_photo.images[0].width, 294);
    EXPECT_EQ(with_photo.images[0].height, 400);
    // Both failures must end the same way: the workbook is still written and the label stays where
    // the photo would be.
    for (const char* path : {"bad", "missing"}) {
        Sheet without = filled(Record{{"style_code", "S"}, {"image_path", path}}, resolver);
        EXPECT_TRUE(without.images.empty()) << path;
        EXPECT_EQ(text_at(without, "M2"), "PHOTO") << path;
    }
}

TEST(FormWorkbookNames, ProposedNamesAndCacheNamesKeepOnlyPlainCharacters) {
    struct Case {
        const char* style;
        const char* name;
    };
    // Slashes and other special characters are dropped while dots stay, so "../../etc/x" becomes
    // "....etcx" and can no longer lead to another folder. A style that is empty or just ".." is
    // replaced by the word costing.
    const Case cases[] = {{"DKL100", "DKL100_costing_form.xlsx"}, {"", "costing_costing_form.xlsx"},
                          {"../../etc/x", "....etcx_costing_form.xlsx"}, {"..", "costing_costing_form.xlsx"},
                          {"A/B:C*?", "ABC_costing_form.xlsx"}};
    for (const auto& c : cases) EXPECT_EQ(costing_form_file_name(Record{{"style_code", c.style}}), c.name) << c.style;
    // The name is the hash of the trimmed address with its query, so another query gives another
    // cache file. The extension is read from the path in front of the query.
    EXPECT_EQ(costing_template_cache_name(" https://h/a/T.xlsm?x=1 "), sha1_hex("https://h/a/T.xlsm?x=1") + ".xlsm");
    // Without an extension in the address the file is named .xlsx.
    EXPECT_EQ(costing_template_cache_name("https://h/a/tpl"), sha1_hex("https://h/a/tpl") + ".xlsx");
    // An extension with a character such as the dollar sign is not taken over. The address is
    // hashed as spelled, without resolving the dots in its path.
    EXPECT_EQ(costing_template_cache_name("https://h/a/x./../y.x$y"), sha1_hex("https://h/a/x./../y.x$y") + ".xlsx");
    // Spaces, the percent sign and the UTF-8 bytes of é are encoded, while the characters that
    // divide the address into parts stay. The lone percent sign becomes %25.
    EXPECT_EQ(encode_costing_template_url("https://h:8/a b/é%.xlsx?q=a b&r=1#f g"),
              "https://h:8/a%20b/%C3%A9%25.xlsx?q=a%20b&r=1#f%20g");
    // An ftp address is refused with an empty string.
    EXPECT_EQ(encode_costing_template_url("ftp://h/a"), "");
}

// Tests how clients agree on one template through a stored address. Each client caches files in
// its own folder, so the setting in the store is what they have in common.
class FormTemplateThroughServer : public test::DataServerTest {
protected:
    // The client's name is part of the path, so one client cannot find a template that another has
    // downloaded.
    fs::path assets(const char* client) { return runtime_paths().data_dir / client / "costing_form_assets"; }
    // Reads the setting straight from the store, so the check does not depend on the client code
    // under test.
    Json stored_assets() { return store::get_app_setting(db_path_, COSTING_FORM_ASSETS_KEY); }
};

TEST_P(FormTemplateThroughServer, TwoClientsExportingFirstAtOnceStoreOneAddressAndBothUseIt) {
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    fs::path first, second;
    // Both start with nothing stored and no cached file, so each may try to be the one that
    // provides the template.
    std::thread a([&] { first = ensure_costing_form_template_asset(ctx(), assets("one")); });
    std::thread b([&] { second = ensure_costing_form_template_asset(other, assets("two")); });
    a.join();
    b.join();
    const std::string url = stored_assets().value("template_url", "");
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix: the stored address must be on the server itself.
    ASSERT_EQ(url.rfind(base_url() + "/shared/costing-form-assets/", 0), 0u) << url;
    // From now on both use the stored file, through their caches.
    const fs::path one = ensure_costing_form_template_asset(ctx(), assets("one"));
    const fs::path two = ensure_costing_form_template_asset(other, assets("two"));
    // The cache name is derived from the address, so the same file name in both folders means that
    // both clients used the stored one.
    EXPECT_EQ(one.filename(), costing_template_cache_name(url));
    EXPECT_EQ(two.filename(), costing_template_cache_name(url));
    // Using the template again must not store a new address.
    EXPECT_EQ(stored_assets().value("template_url", ""), url);
    // The loser of the race used the stored file already.
    EXPECT_TRUE(first.filename() == one.filename() || second.filename() == two.filename());
    EXPECT_EQ(docs::read_xlsx(one).sheets.at(0).name, "Costing Form");
}

TEST_P(FormTemplateThroughServer, BrokenOrForeignAddressesFallBackToTheCleanTemplateAndStayStored) {
    test::TinyPeer peer;
    test::TempDir scratch;
    const fs::path good_book = scratch / "good.xlsx";
    build_clean_costing_form_template(good_book);
    const std::string bytes = read_file(good_book).value();
    peer.on("GET", "/good.xlsx", [&](const httplib::Request& req, httplib::Response& res) {
        // Another host never sees the session.
        if (req.has_header("Authorization")) return void(res.status = 403);
        res.set_content(bytes, "application/octet-stream");
    });
    // The answer is a normal success with half the bytes. A workbook is a zip file with its
    // directory at the end, so the damage shows only when the content is checked, not in the
    // status.
    peer.on("GET", "/cut.xlsx", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes.substr(0, bytes.size() / 2), "application/octet-stream");
    });
    const fs::path dir = assets("one");
    struct Case {
        std::string address;
        bool resolves;
    };
    // Written before the cases run, because a local path has to name a file that exists.
    write_text_file(dir / "inside.xlsx", bytes);
    // An address resolves here when it gives a whole workbook or names a file inside the client's
    // folder. Paths that lead out of the folder, file addresses and an empty address give nothing.
    const Case cases[] = {{peer.base_url() + "/good.xlsx", true},  {peer.base_url() + "/cut.xlsx", false},
                          {peer.base_url() + "/missing.xlsx", false}, {(dir / "inside.xlsx").string(), true},
                          {(dir / ".." / "inside.xlsx").string(), false}, {"/etc/passwd", false},
                          {"file:///etc/passwd", false}, {"", false}};
    for (const auto& c : cases) {
        auto resolved = resolve_costing_form_template_asset(ctx(), c.address, dir);
        EXPECT_EQ(resolved.has_value(), c.resolves) << c.address;
    }
    // A cut download leaves no cache file and no partial file.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Only the file written by the test and the one good download may remain. A leftover from
        // cut.xlsx could be taken for a valid cached copy next time.
        EXPECT_TRUE(name == "inside.xlsx" || name == costing_template_cache_name(peer.base_url() + "/good.xlsx")) << name;
    }
    // The cached copy is used without asking again.
    const std::size_t asked = peer.bodies("GET", "/good.xlsx").size();
    EXPECT_TRUE(resolve_costing_form_template_asset(ctx(), peer.base_url() + "/good.xlsx", dir));
    EXPECT_EQ(peer.bodies("GET", "/good.xlsx").size(), asked);

    // A stored address that does not resolve gives the clean template and stays stored.
    for (const std::string& address : {peer.base_url() + "/cut.xlsx", std::string("/etc/hosts")}) {
        // Set directly in the store, as if the shared address had gone bad after it was saved.
        store::set_app_setting(db_path_, COSTING_FORM_ASSETS_KEY, Json{{"template_url", address}});
        fs::path used = ensure_costing_form_template_asset(ctx(), dir);
        EXPECT_EQ(used, dir / COSTING_FORM_TEMPLATE_FILENAME) << address;
        // The fallback is for this export only. Replacing the address would take the shared
        // template from the other clients because one of them could not load it.
        EXPECT_EQ(stored_assets()["template_url"], address);
    }
}

TEST_P(FormTemplateThroughServer, AFailedServerReadStoresNothing) {
    // A client that cannot reach the server does not know whether an address is stored. It must
    // not treat this as "none stored" and offer its own template.
    use_refused_server();
    fs::path used = ensure_costing_form_template_asset(ctx(), assets("one"));
    EXPECT_EQ(used, assets("one") / COSTING_FORM_TEMPLATE_FILENAME);
    // The export can still go on, with a clean template built in the client's own folder.
    EXPECT_TRUE(fs::is_regular_file(used));
    // Read directly from the store, since the client's server refuses connections here.
    EXPECT_TRUE(store::get_app_setting(db_path_, COSTING_FORM_ASSETS_KEY).is_null());
}

// Runs the template tests on the stores in the same way as the form tests.
MORAVEL_STORE_TEST_SUITE(FormTemplateThroughServer);

}  // namespace
}  // namespace moravel::domain::costing
