#pragma once
// A tech pack of the buyer's PLM export, built as a real PDF. Every page is a
// list of Helvetica text lines at exact points and images drawn into known
// boxes, so a test can change one line or one box and read it back.
#include "support/pdf_builder.h"

#include <string>
#include <vector>

namespace moravel::test {

struct TechPackText {
    double x = 36, baseline = 0;
    std::string text;
    double size = 8;
};

struct TechPackImage {
    double x = 0, top = 0, width = 0, height = 0;
    PdfPixels pixels;
};

struct TechPackPage {
    std::vector<TechPackText> texts;
    std::vector<TechPackImage> images;
    // Lines from `baseline` on, one every 12 points, at `x`.
    TechPackPage& lines(double x, double baseline, const std::vector<std::string>& texts);
};

struct TechPackFixture {
    std::vector<TechPackPage> pages;
    bool footers = true;  // the PLM export's footer lines on every page
};

// Ten pages: 1 overview (one image), 2 design intent, 3 BOM "Fabrics & Trims"
// (two items, two images), 4 BOM "Labels" (three items, two images), 5 BOM
// "Artwork" (one item, two images), 6 construction, 7 standards, 8-10 POM.
TechPackFixture standard_tech_pack();
TechPackPage fabrics_bom_page(const std::string& section = "Fabrics & Trims");
TechPackPage pom_page(const std::string& grading_model, const std::string& sizes);

PdfBuilder build_tech_pack(const TechPackFixture& fixture);

}  // namespace moravel::test
