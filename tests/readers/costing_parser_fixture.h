#pragma once
// A costing line sheet of the buyer's form, built as a real PDF: a cover that
// only OCR can read (a text page rendered and drawn back as an image), then
// pages of product photos (pixel shapes) with Helvetica labels under them.
#include "support/pdf_builder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace moravel::test {

struct LineSheetProduct {
    std::string style;                      // the label's first line
    std::vector<std::string> description;   // the lines under it
    PdfRgb colour{0.15, 0.35, 0.7};
    // Photo bottom to the label's baseline; a far label is only found from the page's words.
    double label_gap = 12;
};

struct LineSheetFixture {
    std::vector<std::string> cover_header = {"Dink Up", "MAR/APR/MAY 2026"};
    std::vector<std::string> cover_footer = {"FY27 Q3 JUL/AUG"};
    // One list of products per page after the cover, three to a row.
    std::vector<std::vector<LineSheetProduct>> pages;
};

// Page geometry in points (a landscape letter page).
constexpr double SHEET_WIDTH = 792, SHEET_HEIGHT = 612;
constexpr double PHOTO_TOP = 90, PHOTO_WIDTH = 170, PHOTO_HEIGHT = 230;
constexpr double LABEL_SIZE = 10, LABEL_LEADING = 10;
double photo_left(int slot);           // slot 0, 1, 2 from the left

// A garment-like shape of `colour` on white, with a darker stripe pattern.
PdfPixels photo_pixels(int width, int height, PdfRgb colour);
// The lines rendered as a page image (Helvetica, large), to be drawn back as a picture.
PdfPixels rendered_cover(const std::vector<std::string>& header, const std::vector<std::string>& footer);

PdfBuilder build_line_sheet(const LineSheetFixture& fixture);

}  // namespace moravel::test
