/*
 * Describes a tech pack in memory as pages of positioned text and pictures, then draws it as a
 * PDF. The page builders fill in plain structs, standard_tech_pack() puts them in page order, and
 * build_tech_pack() turns the result into drawing calls. A test can therefore edit the returned
 * fixture before it is drawn. Entries are reached by index, so the order of pages, texts and
 * images is part of what callers rely on.
 */
#include "readers/tech_pack_fixture.h"

namespace moravel::test {

// Appends to what the page already holds and returns the page, so calls can be chained. The step
// comes after the push, so the first string sits on the given baseline: five strings from 100 end
// at 148.
TechPackPage& TechPackPage::lines(double x, double baseline, const std::vector<std::string>& list) {
    for (const auto& text : list) {
        texts.push_back({x, baseline, text});
        baseline += 12;
    }
    return *this;
}

// The two items fill baselines 100 to 148 and 200 to 248, and the picture boxes run from 90 to 150
// and 190 to 250, so each picture stands beside its own item.
TechPackPage fabrics_bom_page(const std::string& section) {
    TechPackPage page;
    page.lines(36, 40, {"Bill of Material", "Model Name BOM " + section, "Colorways C01 C02 C03"});
    page.lines(200, 100,
               {"Component: Body Fabric Article #: F-100", "Description: Jersey 180gsm Composition: 100% Cotton",
                "Position: Body Qty/UM: 1.2 M", "Supplier: Mill Co Trim Size/UM: 60in", "Comments: Main fabric"});
    page.lines(200, 200,
               {"Component: Rib Article #: R-200", "Description: 1x1 rib Composition: Cotton Spandex",
                "Position: Neck Qty/UM: 0.1 M", "Supplier: Mill Co Trim Size/UM: 20in", "Comments:"});
    // Each source pixel covers 4 x 4 points, since 20 x 15 pixels fill an 80 x 60 box. The white
    // frame of 4 leaves a coloured part of 12 x 7 pixels.
    page.images.push_back({500, 90, 80, 60, framed_pixels(20, 15, 4, {0.8, 0.1, 0.1})});
    page.images.push_back({500, 190, 80, 60, framed_pixels(20, 15, 4, {0.1, 0.6, 0.1})});
    return page;
}

// An empty grading model drops the grading method from the line too, which leaves a page with a
// model name alone.
TechPackPage pom_page(const std::string& grading_model, const std::string& sizes) {
    TechPackPage page;
    std::string model = "Model Name Tee Fit";
    if (!grading_model.empty()) model += " Grading Model " + grading_model + " Grading Method/Incremental";
    page.lines(36, 40, {"Points of Measure", model, "Incremental / IN " + sizes, "A Chest width 1/2 20 21 22"});
    return page;
}

TechPackFixture standard_tech_pack() {
    TechPackFixture f;
    TechPackPage overview;
    // The style number must stay the first text of the first page, because tests replace texts[0]
    // to remove or lengthen it. The loose dash and double space after the brand label are there
    // for the reader to tidy.
    overview.lines(36, 40,
                   {"Style No: mv-24017", "Style Name: Classic Crew Tee", "Overview", "Brand: - Moravel  Basics",
                    "Request No 10045 Season Spring 2025 InDC 03/15/2025 Status Approved"});
    // The word bands: tops land between baseline - 8 and baseline - 4.
    overview.texts.push_back({300, 112, "Division Mens"});
    overview.texts.push_back({300, 126, "Department Knit Tops"});
    overview.texts.push_back({300, 140, "Sub Department Tees"});
    overview.texts.push_back({300, 154, "Class Short Sleeve"});
    // The colour table, right of 535, colourways right of 655; 7 points apart.
    overview.texts.push_back({540, 118, "NAVY T CX"});
    overview.texts.push_back({660, 118, "C01"});
    overview.texts.push_back({540, 125, "HEATHER GREY"});
    overview.texts.push_back({660, 125, "C02"});
    // No colourway shares this baseline: the line continues HEATHER GREY from 7 points above.
    overview.texts.push_back({540, 132, "MELANGE"});
    // C03 stands 7 points below MELANGE and 7 above RED T CX, level with neither. The expected
    // record gives it to RED.
    overview.texts.push_back({660, 139, "C03"});
    overview.texts.push_back({540, 146, "RED T CX"});
    overview.lines(36, 180,
                   {"Designer Anna Lee Tech Designer Binh Tran Product Manager Carl Ode Carryover/New New",
                    "Sub-Class Crew Neck", "Treatments", "Treatment Treatment Type Comments",
                    "Enzyme Wash Garment Soft hand", "Size Range", "XS-XXL Regular", "Comments", "Keep the neck flat"});
    overview.images.push_back({600, 300, 120, 90, framed_pixels(24, 18, 4, {0.1, 0.2, 0.7})});
    f.pages.push_back(overview);

    TechPackPage intent;
    intent.lines(36, 40,
                 {"Attachments", "Design Intent", "Design Details Relaxed fit with", "dropped  shoulders",
                  "Construction Details", "Flat seams", "Design Details Garment dyed"});
    f.pages.push_back(intent);

    f.pages.push_back(fabrics_bom_page());

    TechPackPage labels;
    labels.lines(36, 40, {"Bill of Material", "Model Name BOM Labels", "Colorways C01 C02 C03"});
    // The first item wraps its article number, supplier and comments onto unlabelled lines and has
    // no trim size.
    labels.lines(200, 100,
                 {"Component: Main Label Article #: ML-001", "WOVEN-A",
                  "Description: Woven label Composition: Polyester", "Position: Center back neck Qty/UM: 1 EA",
                  "Supplier: Label House", "Vietnam Branch", "Comments: Sew flat", "both ends"});
    labels.lines(200, 200,
                 {"Component: Care Label Article #: CL-2", "Description: Printed care",
                  "Position: Side seam Qty/UM: 1 EA", "Supplier: Label House Trim Size/UM: 3x5 cm", "Comments: None"});
    labels.lines(200, 300,
                 {"Component: Size Label Article #: SZ-3", "Description: Size tab", "Position: Neck Qty/UM: 1 EA",
                  "Supplier: Label House Trim Size/UM: 1x1 cm", "Comments: Per size"});
    labels.images.push_back({500, 110, 80, 60, framed_pixels(20, 15, 4, {0.9, 0.6, 0.1})});
    // This box starts below the Care Label's last baseline at 248 and reaches past the Size
    // Label's first at 300, so it belongs to the third item and the second has no picture.
    labels.images.push_back({500, 262, 80, 60, framed_pixels(20, 15, 4, {0.5, 0.1, 0.6})});
    f.pages.push_back(labels);

    TechPackPage artwork;
    artwork.lines(200, 40, {"Bill of Material", "Model Name BOM Artwork", "Colorways C01 C02 C03"});
    // The composition has no label here: the reader must split "PRODUCTION 100% COTTON" between
    // description and composition, and take "10x4 cm" as the trim size.
    artwork.lines(200, 100,
                  {"Component: Chest Print Article #: AW-7", "Description: Logo print", "ARTWORK",
                   "PRODUCTION 100% COTTON", "Position: Chest Qty/UM: 1 EA", "Supplier: Print Shop", "10x4 cm",
                   "Comments: Water based ink"});
    artwork.images.push_back({400, 100, 80, 60, framed_pixels(20, 15, 4, {0.2, 0.2, 0.2})});
    // The fractions show up in the raw image's file name, which cuts them off instead of rounding:
    // 120.9 becomes y120 and 99.7 becomes w99.
    artwork.images.push_back({36.5, 120.9, 99.7, 79.1, framed_pixels(20, 16, 4, {0.1, 0.5, 0.8})});
    f.pages.push_back(artwork);

    TechPackPage construction;
    construction.lines(36, 40,
                       {"Construction Information", "Code CN-01", "Type Seam", "Construction Details Overlock with",
                        "4 threads", "Comments Press open"});
    f.pages.push_back(construction);

    TechPackPage standards;
    standards.lines(36, 40,
                    {"Standards Information", "Standard Code ST-9", "Standards", "Standard Name Needle gauge",
                     "Description Use 11 needles", "Comment Check daily"});
    f.pages.push_back(standards);

    // The first two pages share a model and grading model and are read as one entry, with M on
    // both. The third has no grading model and stays apart.
    f.pages.push_back(pom_page("TG-1", "XS S M P/S QA"));
    f.pages.push_back(pom_page("TG-1", "M L XL Tol"));
    f.pages.push_back(pom_page("", "4 6 8"));
    return f;
}

PdfBuilder build_tech_pack(const TechPackFixture& fixture) {
    PdfBuilder pdf;
    int number = 0;
    for (const auto& page : fixture.pages) {
        ++number;
        pdf.add_page(792, 612);
        // Images are drawn in list order, which matters because the reader can pair pictures with
        // items by drawing order.
        for (const auto& t : page.texts) pdf.text(t.x, t.baseline, t.text, t.size);
        for (const auto& image : page.images) pdf.image(image.x, image.top, image.width, image.height, image.pixels);
        if (!fixture.footers) continue;
        pdf.text(36, 560, "CONFIDENTIAL - For internal use only", 7);
        // The total follows the fixture, so a pack cut down to three pages reads "1 of 3".
        pdf.text(36, 570, std::to_string(number) + " of " + std::to_string(fixture.pages.size()) +
                              " Date/Time: 03/01/2025 10:00 AM", 7);
        pdf.text(36, 580, "Copyright (C) 2025 Halvern", 7);
        pdf.text(36, 590, "All Rights Reserved", 7);
        pdf.text(36, 600, "Halvern Tech, LLC", 7);
    }
    return pdf;
}

}  // namespace moravel::test
