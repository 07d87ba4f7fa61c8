// Swatch colours, distinct previews, the preview refresh from a real source
// PDF, and the inferred program name and gender.
#include "domain/techpack/preview_assets.h"

#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <vector>

using namespace moravel;
using namespace moravel::domain::techpack;
using moravel::test::PdfBuilder;
using moravel::test::PdfPixels;
using moravel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Writes a 64 by 64 picture of one flat grey and returns its path as text, the form the preview
// lists use. The optional dark block covers a large part of the area, so a striped picture differs
// clearly from a plain one when the two are compared.
std::string picture(const TempDir& dir, const std::string& name, int grey, bool stripe = false) {
    cv::Mat image(64, 64, CV_8UC3, cv::Scalar(grey, grey, grey));
    if (stripe) cv::rectangle(image, {8, 8}, {40, 56}, cv::Scalar(20, 20, 20), cv::FILLED);
    const fs::path path = dir / name;
    cv::imwrite(path.string(), image);
    return path.string();
}

// Pages with an image each where `with_image` says so; the style code comes from the file name.
fs::path tech_pack_pdf(const fs::path& path, const std::vector<bool>& with_image) {
    PdfBuilder pdf;
    // Each image gets its own red share so that no two pages count as the same picture: 40, then
    // 130, then 220 out of 255. A fourth image would reach 310 and leave the 0 to 1 colour range,
    // so keep to three per file.
    int shade = 40;
    for (bool image : with_image) {
        pdf.add_page();
        pdf.text(36, 40, "Tech pack page");
        if (image) {
            pdf.image(100, 100, 200, 200, PdfPixels::solid(20, 20, {shade / 255.0, 0.3, 0.6}));
            shade += 90;
        }
    }
    pdf.save(path);
    return path;
}

}  // namespace

TEST(TechPackPreviewAssets, SwatchColourTakesTheFirstMatchingWord) {
    struct Case {
        const char* name;
        const char* colorway;
        const char* colour;
    };
    // Name and colorway are searched together, and the order of the colour rules decides, not the
    // place of a word in the text. In the first case NAVY and BLUE both stand before RED, yet red
    // wins. Case is ignored, and CREAM gives the same colour as no text at all.
    const Case cases[] = {
        {"NAVY", "BLUE RED", "#b11f2a"},  // red is tested before blue
        {"tango red", "", "#b11f2a"},
        {"OFF WHITE", "", "#eef2ff"},
        {"", "jet black", "#1f1f1f"},
        {"NAVY", "BLUE", "#2c5fb8"},
        {"EVERGREEN", "", "#4c8b4a"},  // inside a longer word
        {"CREAM", "", "#f2f2f2"},
        {"", "", "#f2f2f2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tech_pack_preview_swatch_color(c.name, c.colorway), c.colour) << c.name << " / " << c.colorway;
}

TEST(TechPackPreviewAssets, DistinctPreviewsGoNewestFirstAndDropNearDuplicates) {
    TempDir dir;
    const std::string first = picture(dir, "a.png", 200, true);
    const std::string second = picture(dir, "b.png", 90);
    const std::string third = picture(dir, "c.png", 90);  // the same picture as the second
    // The input runs oldest to newest and the result runs the other way. Of the equal pair the
    // later file stays, so second gives way to third, while the grey of 200 and the dark block
    // keep first apart.
    EXPECT_EQ(get_unique_tech_pack_preview_images({first, second, third}), (std::vector<std::string>{third, first}));

    // A missing file is dropped, a file that is no picture stays, blanks are trimmed.
    const fs::path text_file = dir / "notes.png";
    test::write_file(text_file, "not a picture");
    // Four references go in and two come out: the padded path is returned trimmed, and the missing
    // file and the empty text vanish. The text file cannot be compared as a picture, so it is kept
    // and, being last in the input, comes first.
    EXPECT_EQ(get_unique_tech_pack_preview_images({"  " + first + " ", (dir / "gone.png").string(), "",
                                                   text_file.string()}),
              (std::vector<std::string>{text_file.string(), first}));

    // A slightly different picture (mean difference of one grey value or more) is kept.
    const std::string lighter = picture(dir, "d.png", 92);
    // Flat greys of 90 and 92 have a mean difference of 2, above the limit, so both stay.
    EXPECT_EQ(get_unique_tech_pack_preview_images({second, lighter}).size(), 2u);

    // The caller's resolver decides what a reference names.
    const TechPackFileResolver resolver = [&](std::string_view reference) -> std::optional<fs::path> {
        if (reference == "https://files/a") return fs::path(first);
        return std::nullopt;
    };
    // The file behind second exists, yet it is dropped because the resolver answers nothing for
    // it: a given resolver replaces the plain path lookup. The result holds the reference as it
    // was passed in, not the path it resolved to.
    EXPECT_EQ(get_unique_tech_pack_preview_images({"https://files/a", second}, resolver),
              (std::vector<std::string>{"https://files/a"}));
}

TEST(TechPackPreviewAssets, SourcePdfIsTheFirstExistingPdfOfTheRow) {
    TempDir dir;
    const fs::path upper = tech_pack_pdf(dir / "ABL1234.PDF", {true});
    const fs::path sheet = dir / "ABL1234.xlsx";
    test::write_file(sheet, "x");
    // The list puts everything that must be skipped ahead of the match: a blank, a PDF that does
    // not exist and an existing file of another type. The match itself has an upper-case extension
    // and blanks around it.
    Record row = {{"style_code", "ABL1234"},
                  {"source_files", Json::array({"", (dir / "missing.pdf").string(), sheet.string(),
                                                " " + upper.string() + " "})}};
    EXPECT_EQ(resolve_tech_pack_source_pdf_path(row), upper);

    row["source_files"] = Json::array({sheet.string(), (dir / "missing.pdf").string()});
    EXPECT_FALSE(resolve_tech_pack_source_pdf_path(row));
    // A row without the key behaves like one whose list has no usable PDF.
    row.erase("source_files");
    EXPECT_FALSE(resolve_tech_pack_source_pdf_path(row));
}

TEST(TechPackPreviewAssets, RefreshReadsTheSourcePdfOrKeepsTheRowsOwnPreviews) {
    TempDir dir;
    const fs::path previews = dir / "previews";
    // Both old pictures have the same grey, so reducing the row's own previews leaves just the
    // newer one, old_b. The fallback check at the end relies on this.
    const std::string old_a = picture(dir, "old_a.png", 60);
    const std::string old_b = picture(dir, "old_b.png", 60);
    const Json own = Json::array({old_a, old_b});

    // A source PDF with images on pages 1 and 3 (and 4, which is past the first three).
    Record row = {{"style_code", "ABL1234"},
                  {"source_files", Json::array({tech_pack_pdf(dir / "ABL1234.PDF", {true, false, true, true}).string()})},
                  {"preview_images", own},
                  {"image_path", old_a}};
    const auto read = refresh_tech_pack_preview_assets(row, {}, previews);
    ASSERT_EQ(read.size(), 2u);
    // The number in the file name is the page in the PDF, not a running count: page 2 has no
    // image, so the names go from 1 to 3. The later page comes first, as in the distinct list.
    EXPECT_EQ(read[0], (previews / "ABL1234_preview_3.png").string());
    EXPECT_EQ(read[1], (previews / "ABL1234_preview_1.png").string());
    // The row is changed in place along with the returned list, and its main image becomes the
    // first preview.
    EXPECT_EQ(row["preview_images"], Json(read));
    EXPECT_EQ(row["image_path"], read.front());

    // No image on the first three pages: an empty list and the row left alone.
    Record blank = {{"style_code", "ABL1234"},
                    {"source_files", Json::array({tech_pack_pdf(dir / "ABL1235.pdf", {false, false, false, true}).string()})},
                    {"preview_images", own},
                    {"image_path", old_a}};
    const Record blank_before = blank;
    // A PDF that can be read settles the matter even when it yields nothing: the old previews are
    // not returned in its place. The image on page 4 lies outside the pages looked at.
    EXPECT_TRUE(refresh_tech_pack_preview_assets(blank, {}, previews).empty());
    EXPECT_EQ(blank, blank_before);

    // No PDF, or one the reader refuses: the row's own distinct previews, row unchanged.
    const fs::path broken = dir / "broken.pdf";
    // The file exists and starts like a PDF, so it passes as the source and fails only when it is
    // opened.
    test::write_file(broken, "%PDF-1.4 not really");
    for (const Json& sources : {Json::array({(dir / "none.pdf").string()}), Json::array({broken.string()})}) {
        Record other = {{"style_code", "ABL1234"}, {"source_files", sources}, {"preview_images", own}};
        const Record before = other;
        EXPECT_EQ(refresh_tech_pack_preview_assets(other, {}, previews), (std::vector<std::string>{old_b}));
        // The reduced list is returned but not written back, so the row still holds both old
        // pictures.
        EXPECT_EQ(other, before);
    }
}

TEST(TechPackPreviewAssets, ProgramNameAndGenderFallBackInOrder) {
    const Json costing = {{"collection", " Costing Coll "}};
    struct ProgramCase {
        Record row;
        Json overview;
        const char* expected;
    };
    // The cases step down the order of sources: program name of the overview, collection of the
    // costing item, collection of the row, brand of the overview, then the style code. The first
    // four use a CBL code too, which shows that it comes last. Blank or null values pass on to the
    // next source, and a null overview is accepted.
    const ProgramCase programs[] = {
        {{{"style_code", "CBL100"}, {"collection", "Row"}}, {{"program_name", " Prog "}}, "Prog"},
        {{{"style_code", "CBL100"}, {"collection", "Row"}, {"costing_item", costing}}, Json::object(), "Costing Coll"},
        {{{"style_code", "CBL100"}, {"collection", " Row "}, {"costing_item", nullptr}}, Json::object(), "Row"},
        {{{"style_code", "CBL100"}, {"collection", ""}}, {{"brand", "Brand"}}, "Brand"},
        {{{"style_code", " cbl100"}}, Json::object(), "CORAL BAY"},
        {{{"style_code", "ABL100"}}, nullptr, ""},
    };
    for (const auto& c : programs) EXPECT_EQ(infer_tech_pack_program_name(c.row, c.overview), c.expected) << c.row.dump();

    struct GenderCase {
        const char* code;
        Json overview;
        const char* expected;
    };
    // A stated gender beats the code: ABL1234 alone gives LADIES, but with " Girls " it gives
    // Girls. Otherwise the third letter decides, whatever its case. Division serves where the code
    // is too short or its third letter, as in ABX1, is not a known one.
    const GenderCase genders[] = {
        {"ABL1234", Json::object(), "LADIES"},
        {"abm1", Json::object(), "MENS"},
        {" ABB1", Json::object(), "BOYS"},
        {"ABL1234", {{"gender", " Girls "}}, "Girls"},
        {"AB", {{"division", " Kids "}}, "Kids"},
        {"ABX1", {{"division", "Kids"}}, "Kids"},
        {"ABX1", Json::object(), ""},
    };
    for (const auto& c : genders)
        EXPECT_EQ(infer_tech_pack_gender(Record{{"style_code", c.code}}, c.overview), c.expected) << c.code;
}
