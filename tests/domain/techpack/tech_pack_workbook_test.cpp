// The tech-pack workbook, written to a real file and read back.
#include "domain/techpack/tech_pack_workbook.h"

#include "docs/xlsx/xlsx_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;

namespace {

// One style whose odd values each serve a check below: texts that look like formulas, blank names,
// and entries that are no objects (the 3 among the items, the 5 in the constructions, the "x" in
// the POM data), which must be passed over.
Record style_row() {
    // Three size headers against four values in A1 and two in A2, so both a surplus and a shortage
    // occur. The grading model is a lower-case "m" while the header is "M".
    Json model_a{{"model_name", "A"},
                 {"grading_model", "m"},
                 {"size_headers", {"S", "M", "L"}},
                 {"table_rows",
                  Json::array({Json{{"code", "A1"}, {"description", "chest  width"}, {"tol_minus", "1/4"},
                                    {"tol_plus", "1/4"}, {"size_values", {"10", "11", "12", "13"}},
                                    {"ps_values", {" ", "", ""}}},
                               Json{{"code", "A2"}, {"description", "HIP"}, {"tol_minus", "1"}, {"tol_plus", "1"},
                                    {"size_values", {"20", "21"}}, {"ps_values", Json::array()}}})}};
    // A table without size headers, grading model or P/S values, for the fallback names and
    // colours.
    Json model_b{{"model_name", "B"}, {"grading_model", ""}, {"size_headers", Json::array()},
                 {"table_rows", Json::array({Json{{"code", "B1"}, {"description", "SEAT"}, {"tol_minus", "1"},
                                                  {"tol_plus", "1"}, {"size_values", {"1", "2"}},
                                                  {"ps_values", Json::array()}}})}};
    return Record{{"style_code", "AB12"},
                  {"style_name", "=1+1"},
                  {"season", "SS25"},
                  {"overview_notes", "@SUM(A1)"},
                  {"source_files", {"/tmp/a.pdf", "/tmp/b.pdf"}},
                  {"preview_images", Json::array()},
                  {"bom_data", Json::array({Json{{"section", " "}, {"colorways", {"NAVY", " ", "RED"}},
                                                 {"items", Json::array({Json{{"component", "Shell"}}, 3})}}})},
                  {"construction_data", Json::array({5, Json{{"code", "C1"}}, Json{{"sort", "9"}, {"code", "C2"}}})},
                  {"design_intent_data", Json::array()},
                  {"attachments_data", Json::array()},
                  {"stitching_data", Json::array()},
                  {"pom_data", Json::array({model_a, "x", model_b})}};
}

// A missing cell reads like an empty one. Where the difference matters, the checks call find()
// themselves.
std::string text(const docs::Sheet& sheet, int row, int col) {
    const docs::Cell* cell = sheet.find(row, col);
    return cell ? cell->text() : std::string();
}

}  // namespace

TEST(TechPackWorkbook, NineSheetsReadBackWithTheirLookAndTextsAsText) {
    test::TempDir dir;
    TechPackWorkbookInputs inputs;
    inputs.row = style_row();
    inputs.pom_translations = Record{{"CHEST WIDTH", Record{{"vi", "Rong nguc"}}}};
    // The folder "out" does not exist yet, so the writer has to create it. The style code has
    // characters that do not belong in a file name.
    auto path = dir / "out" / tech_pack_detail_file_name("AB/12: x", std::chrono::system_clock::now());
    write_tech_pack_detail_workbook(inputs, path);
    // Only the start is compared, because the rest of the name depends on the time passed in.
    EXPECT_EQ(path.filename().string().rfind("AB12x_detail_", 0), 0u);
    // Nothing but the workbook is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), std::filesystem::directory_iterator()), 1);

    docs::Workbook book = docs::read_xlsx(path);
    std::vector<std::string> names;
    for (const auto& sheet : book.sheets) names.push_back(sheet.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Overview", "BOM", "Constructions", "Instructions", "Stitching", "POM",
                                                "Samples", "Events", "More"}));

    const docs::Sheet& overview = *book.sheet("Overview");
    EXPECT_EQ(text(overview, 1, 1), "Summary");
    EXPECT_EQ(text(overview, 3, 2), "=1+1");
    // The text must come back as the text it was, not as a formula that a spreadsheet would
    // calculate to 2.
    EXPECT_FALSE(overview.find(3, 2)->is_formula());
    EXPECT_EQ(overview.frozen_rows, 1);
    EXPECT_EQ(text(overview, 4, 2), "SS25");
    // A row the input has nothing for shows a dash.
    EXPECT_EQ(text(overview, 5, 2), "-");

    const docs::Sheet& bom = *book.sheet("BOM");
    // The blank section name falls back to "Section".
    EXPECT_EQ(text(bom, 2, 1), "Section");
    EXPECT_EQ(text(bom, 2, 3), "Shell");
    // The blank colorway between the two is dropped and leaves no empty place in the joined text.
    EXPECT_EQ(text(bom, 2, 13), "NAVY | RED");
    // Header and one item: the 3 in the item list makes no row.
    EXPECT_EQ(bom.last_row(), 2);
    EXPECT_EQ(bom.find(1, 1)->style().fill.fg_color, "D9D9D9");

    const docs::Sheet& constructions = *book.sheet("Constructions");
    // C1 has no sort of its own and is numbered 1, so the skipped 5 before it does not use up a
    // number. C2 below keeps its own 9.
    EXPECT_EQ(text(constructions, 2, 1), "1");
    EXPECT_EQ(text(constructions, 3, 1), "9");

    const docs::Sheet& instructions = *book.sheet("Instructions");
    EXPECT_EQ(text(instructions, 1, 1), "Design Intents");
    // With no design intents the next block's title already comes in row 3.
    EXPECT_EQ(text(instructions, 3, 1), "Instructions Notes");

    const docs::Sheet& pom = *book.sheet("POM");
    EXPECT_EQ(text(pom, 1, 1), "Style No: AB12");
    // First table: header in row 4, the P/S line of A1 (blank values still count), A1, A2.
    EXPECT_EQ(text(pom, 4, 8), "S");
    EXPECT_EQ(pom.find(4, 8)->style().fill.fg_color, "99358C");
    EXPECT_EQ(pom.find(4, 8)->style().font.color, "FFFFFF");
    // Sizes start in column 8, and "m" finds the second header "M" regardless of case, hence
    // column 9.
    EXPECT_EQ(pom.find(4, 9)->style().fill.fg_color, "92D050");  // the grading model's size
    EXPECT_EQ(pom.find(4, 9)->style().font.color, "000000");
    EXPECT_EQ(text(pom, 5, 2), "P/S");
    EXPECT_EQ(pom.find(5, 3)->style().fill.fg_color, "E6C6E9");
    EXPECT_EQ(pom.find(5, 9)->style().fill.fg_color, "92D050");
    EXPECT_EQ(text(pom, 6, 3), "A1");
    // "chest  width" finds the key "CHEST WIDTH", so runs of blanks and case do not matter in the
    // lookup.
    EXPECT_EQ(text(pom, 6, 5), "Rong nguc");
    EXPECT_EQ(text(pom, 6, 10), "12");
    EXPECT_EQ(pom.find(6, 11), nullptr);  // the fourth value has no header
    EXPECT_EQ(pom.find(6, 9)->style().fill.fg_color, "92D050");
    // Apart from the grading column, the size cells of a data row have no fill.
    EXPECT_EQ(pom.find(6, 8)->style().fill.pattern, "");
    // A2 follows A1 directly in row 7, because its empty P/S list gets no line of its own.
    EXPECT_EQ(text(pom, 7, 8), "20");
    EXPECT_EQ(text(pom, 7, 10), "");
    // A2 has only two values, but the cell under the third header still exists and has its border,
    // so the grid has no gaps.
    EXPECT_EQ(pom.find(7, 10)->style().border.bottom.style, "thin");
    EXPECT_EQ(pom.find(7, 1)->style().border.left.color, "000000");
    EXPECT_EQ(pom.find(6, 4)->style().alignment.vertical, "top");
    EXPECT_TRUE(pom.find(6, 4)->style().alignment.wrap_text);
    // Second table two empty rows later; without headers its columns are "Size n".
    EXPECT_EQ(text(pom, 10, 8), "Size 1");
    EXPECT_EQ(text(pom, 10, 9), "Size 2");
    // Without a grading model the second size keeps the ordinary header colour.
    EXPECT_EQ(pom.find(10, 9)->style().fill.fg_color, "99358C");
    EXPECT_EQ(text(pom, 11, 3), "B1");
    // Column c is at index c - 1. The columns are shared by both tables, so there is one width for
    // each.
    const double widths[] = {6, 6, 12, 42, 34, 8, 8, 10, 10, 10};
    for (int c = 1; c <= 10; ++c) EXPECT_DOUBLE_EQ(pom.column_width(c), widths[c - 1]) << c;

    const docs::Sheet& samples = *book.sheet("Samples");
    // A style without samples gets a notice under the header instead of an empty sheet.
    EXPECT_EQ(text(samples, 2, 1), "No linked sample records were found for this style.");
    EXPECT_EQ(samples.find(1, 1)->style().fill.fg_color, "D9E2F3");
    EXPECT_DOUBLE_EQ(samples.column_width(1), 32);

    const docs::Sheet& more = *book.sheet("More");
    EXPECT_EQ(text(more, 3, 2), "@SUM(A1)");
    EXPECT_FALSE(more.find(3, 2)->is_formula());
}

TEST(TechPackWorkbook, HelpersFollowTheirRules) {
    Records rows = {Record{{"style_code", " ab12 "}}, Record{{"style_code", "AB12"}, {"n", 2}}};
    // Outer blanks are ignored but case counts: "AB12 " passes over the first row and finds the
    // second, while "ab12" finds the first.
    EXPECT_EQ((*get_tech_pack_row_by_style_code(rows, "AB12 "))["n"], 2);
    EXPECT_EQ((*get_tech_pack_row_by_style_code(rows, "ab12"))["style_code"], " ab12 ");
    EXPECT_FALSE(get_tech_pack_row_by_style_code(rows, " "));
    // A dash is not removed here, unlike in prepare_tech_pack_import, where "ab-12" becomes AB12.
    EXPECT_FALSE(get_tech_pack_row_by_style_code(rows, "AB-12"));

    // A run of characters that Excel forbids becomes one underscore: "/\" and "*?" each give one.
    EXPECT_EQ(sanitize_excel_sheet_title(" a/\\b*?c "), "a_b_c");
    EXPECT_EQ(sanitize_excel_sheet_title(" :: "), "_");
    // A blank title falls back to "Sheet", since a sheet needs a name.
    EXPECT_EQ(sanitize_excel_sheet_title("  "), "Sheet");
    // Excel allows at most 31 characters in a sheet name.
    EXPECT_EQ(sanitize_excel_sheet_title(std::string(40, 'x')).size(), 31u);

    auto now = std::chrono::system_clock::now();
    // Nothing usable is left of "-", so "tech_pack" stands in for the code.
    EXPECT_EQ(tech_pack_detail_file_name("-", now).rfind("tech_pack_detail_", 0), 0u);
    // Dots and slash are dropped, so the code adds no folder to the name.
    EXPECT_EQ(tech_pack_detail_file_name("../x", now).rfind("x_detail_", 0), 0u);

    docs::Sheet sheet;
    sheet.set_text(1, 1, "short");
    sheet.set_text(2, 1, "a much longer first line\nx");
    sheet.set_text(1, 2, std::string(100, 'y'));
    sheet.set_text(1, 4, "");
    autosize_worksheet_columns(sheet);
    // The text is measured by line: "a much longer first line" has 24 characters, and 2 more make
    // 26. Counting across the line break would give 28.
    EXPECT_DOUBLE_EQ(sheet.column_width(1), 26);
    // The 100 characters are capped at 48.
    EXPECT_DOUBLE_EQ(sheet.column_width(2), 48);
    // Column 3 has no cell at all and column 4 only an empty one; both get the minimum of 12.
    EXPECT_DOUBLE_EQ(sheet.column_width(3), 12);
    EXPECT_DOUBLE_EQ(sheet.column_width(4), 12);
}
