// Whole line sheets read with the real OCR program.
#include "readers/costing_parser.h"
#include "readers/costing_parser_fixture.h"
#include "support/failure.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>
#include "docs/pdf/pdf_document.h"

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::readers;
using namespace moravel::test;

namespace {

// PDF lengths are in points, 72 to the inch, and this turns them into pixels at 170 to the inch. A
// Letter page of 11 x 8.5 inches lying on its side becomes 1870 x 1445 pixels, the size of the
// hand-made pages further down.
constexpr double PX = 170.0 / 72.0;

// The rows differ where it matters for recognition and naming: SVL is the one men's row, so its
// items end in "- Men", and RLL is switched off and has an empty gender.
Json registry_rows() {
    return Json::parse(R"([
        {"prefix": "BRL", "collection": "BRISAS", "gender": "lady", "active": true},
        {"prefix": "CBL", "collection": "CORAL BAY", "gender": "lady", "active": true},
        {"prefix": "DKL", "collection": "DINK UP", "gender": "lady", "active": true},
        {"prefix": "SVL", "collection": "SILVER BAIT", "gender": "men", "active": true},
        {"prefix": "RLL", "collection": "REEL LEGEND", "gender": "", "active": false}
    ])");
}

LineSheetFixture three_page_sheet() {
    // The cover keeps the fixture's own texts, so product pages start at number 2. BRL1234 stands
    // once on the first product page and twice on the second, which makes image names collide
    // within a page as well as across pages.
    LineSheetFixture f;
    f.pages = {
        {{"SVL2045", {"KNIT POLO SHIRT", "NAVY STRIPE"}, {0.1, 0.2, 0.55}},
         {"BRL1234", {"LINEN BUTTON SHIRT"}, {0.7, 0.2, 0.2}},
         {"CBL5012", {"SWIM SHORT"}, {0.1, 0.5, 0.3}, 40}},
        {{"DKL3301", {"TENNIS SKIRT", "WHITE"}, {0.5, 0.3, 0.1}},
         {"BRL1234", {"LINEN BUTTON SHIRT"}, {0.3, 0.3, 0.6}},
         {"BRL1234", {"LINEN BUTTON SHIRT"}, {0.6, 0.5, 0.1}}},
    };
    return f;
}

// The drawn photo of a slot, in page pixels.
cv::Rect photo_rect(int slot) {
    // Each value is cut down to a whole pixel separately, so an edge can be a pixel or so off the
    // rendered one. Checks against this rectangle need some slack.
    return cv::Rect(static_cast<int>(photo_left(slot) * PX), static_cast<int>(PHOTO_TOP * PX),
                    static_cast<int>(PHOTO_WIDTH * PX), static_cast<int>(PHOTO_HEIGHT * PX));
}

}  // namespace

// Repeated neighbouring words dropped: a label read by the PDF text and by OCR
// at slightly different boxes gives each word twice.
std::string without_repeats(const std::string& text) {
    std::string out;
    std::string last;
    std::string word;
    // Ends the current word at a separator. A line break also clears the remembered word, so a
    // word may start a line after ending the one before: "KNIT KNIT POLO\nPOLO" becomes "KNIT
    // POLO\nPOLO". Empty words from doubled spaces leave the memory as it is, so a repeat across
    // two spaces is still dropped.
    auto flush = [&](char sep) {
        if (!word.empty() && word != last) {
            if (!out.empty() && out.back() != '\n') out += ' ';
            out += word;
        }
        if (!word.empty()) last = word;
        word.clear();
        if (sep == '\n') {
            out += '\n';
            last.clear();
        }
    };
    for (char c : text) {
        if (c == ' ' || c == '\n')
            flush(c);
        else
            word += c;
    }
    // The text need not end in a separator, so the last word is still pending here. A space writes
    // it out without adding a line break.
    flush(' ');
    return out;
}

TEST(CostingLineSheet, ThreePageSheetReadsIntoTheImportRecord) {
    TempDir dir;
    const fs::path pdf = dir / "spring_linesheet.pdf";
    build_line_sheet(three_page_sheet()).save(pdf);
    const fs::path cache = dir / "costing_cache";
    const fs::path out = cache / "spring_linesheet";
    fs::create_directories(out);
    // The stale image must be there before the parse, because the check below that it is gone
    // would otherwise prove nothing. It carries a page number and style that this sheet does not
    // have.
    write_file(out / "page_9_OLD0001.png", "from an earlier parse");

    const Record record = parse_costing_linesheet_with_registry(pdf, out, registry_rows(), cache);

    EXPECT_EQ(record["collection"], "Dink Up");
    EXPECT_EQ(record["season"], "MAR/APR/MAY 2026");
    EXPECT_EQ(record["source_pdf"], pdf.string());
    EXPECT_FALSE(fs::exists(out / "page_9_OLD0001.png"));
    EXPECT_TRUE(fs::exists(out / "pages" / "page_2.png"));
    EXPECT_TRUE(fs::exists(out / "pages" / "page_3.png"));
    EXPECT_FALSE(fs::exists(out / "pages" / "page_1.png"));

    // The slot is the product's place in the fixture's page list, not its place in the result.
    // SVL2045 is drawn first on page 2, slot 0, but comes third after sorting by style.
    struct Expected {
        std::string style, file, description, collection, gender;
        int page, slot;
    };
    // Sorted by page, then style; the two BRL1234 of page 3 keep their page order.
    const std::vector<Expected> expected = {
        {"BRL1234", "page_2_BRL1234.png", "LINEN BUTTON SHIRT", "BRISAS - Lady", "lady", 2, 1},
        {"CBL5012", "page_2_CBL5012.png", "SWIM SHORT", "CORAL BAY - Lady", "lady", 2, 2},
        {"SVL2045", "page_2_SVL2045.png", "KNIT POLO SHIRT\nNAVY STRIPE", "SILVER BAIT - Men", "men", 2, 0},
        {"BRL1234", "page_3_BRL1234.png", "LINEN BUTTON SHIRT", "BRISAS - Lady", "lady", 3, 1},
        {"BRL1234", "page_3_BRL1234_2.png", "LINEN BUTTON SHIRT", "BRISAS - Lady", "lady", 3, 2},
        {"DKL3301", "page_3_DKL3301.png", "TENNIS SKIRT\nWHITE", "DINK UP - Lady", "lady", 3, 0},
    };
    const Json& items = record["items"];
    // The loop indexes both lists with the same counter, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(items.size(), expected.size()) << items.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const Json& item = items[i];
        SCOPED_TRACE(e.file);
        std::vector<std::string> keys;
        // The keys are compared as a sequence, so their order in the record is checked along with
        // their names.
        for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"style_code", "description", "image_path", "page_image_path",
                                                  "page_number", "crop_meta", "collection", "collection_name",
                                                  "gender", "season"}));
        EXPECT_EQ(item["style_code"], e.style);
        // Comparing without repeats first separates two kinds of failure: if this passes and the
        // exact comparison after it fails, the words are right and some are merely doubled.
        EXPECT_EQ(without_repeats(item["description"].get<std::string>()), e.description);
        // The PDF text and its OCR reading of one label give each word once.
        EXPECT_EQ(item["description"], e.description);
        EXPECT_EQ(item["image_path"], (out / e.file).string());
        EXPECT_EQ(item["page_image_path"], (out / "pages" / ("page_" + std::to_string(e.page) + ".png")).string());
        EXPECT_EQ(item["page_number"], e.page);
        EXPECT_EQ(item["collection"], e.collection);
        EXPECT_EQ(item["collection_name"], e.collection);
        EXPECT_EQ(item["gender"], e.gender);
        EXPECT_EQ(item["season"], "MAR/APR/MAY 2026");

        // The crop lies inside the drawn photo (a little margin for the mask's growth)
        // and covers most of it; the label under it stays out.
        const auto& source = item["crop_meta"]["source_box"];
        const auto& crop = item["crop_meta"]["crop_box"];
        // The source box is in page pixels, while the crop box is measured from the source box's
        // top left corner. Both hold left, top, right, bottom, so the corner is a sum and the size
        // a difference.
        const cv::Rect placed(source[0].get<int>() + crop[0].get<int>(), source[1].get<int>() + crop[1].get<int>(),
                              crop[2].get<int>() - crop[0].get<int>(), crop[3].get<int>() - crop[1].get<int>());
        const cv::Rect photo = photo_rect(e.slot);
        const cv::Rect allowed(photo.x - 16, photo.y - 16, photo.width + 32, photo.height + 32);
        // An intersection equal to the crop itself means that the crop lies wholly inside the
        // allowed area.
        EXPECT_EQ((placed & allowed), placed) << item["crop_meta"].dump();
        EXPECT_GT((placed & photo).area(), photo.area() * 0.85) << item["crop_meta"].dump();
        // Takes the label's first baseline as 12 points under the photo and goes up one letter
        // size to reach the top of its text, then converts to pixels.
        const int label_top = static_cast<int>((PHOTO_TOP + PHOTO_HEIGHT + 12 - LABEL_SIZE) * PX);
        EXPECT_LT(placed.y + placed.height, label_top);
        // The saved image must have the crop box's exact size, so the box can be used to map its
        // pixels back to the page without scaling.
        const cv::Mat saved = cv::imread((out / e.file).string());
        EXPECT_EQ(saved.cols, placed.width);
        EXPECT_EQ(saved.rows, placed.height);
    }
}

TEST(CostingLineSheet, TwoParsesOnTwoThreadsKeepTheirOwnStyles) {
    TempDir dir;
    LineSheetFixture f;
    f.cover_header = {"Silver Bait", "JUN/JUL/AUG"};
    f.cover_footer = {};
    f.pages = {{{"SVL2045", {"KNIT POLO SHIRT"}}, {"CBL5012", {"SWIM SHORT"}}}};
    const fs::path pdf = dir / "parallel.pdf";
    build_line_sheet(f).save(pdf);
    // The CBL row has no "active" key and is still expected to count as active, while SVL is
    // switched off. The built-in defaults give the opposite result for the same two labels, so a
    // registry leaking from one thread to the other changes the style lists.
    const Json only_cbl = Json::parse(R"([{"prefix": "CBL", "collection": "CORAL BAY", "gender": "lady"},
                                          {"prefix": "SVL", "collection": "SILVER BAIT", "active": false}])");
    Record with_cbl, with_defaults;
    std::string failure_a, failure_b;
    // An exception that leaves a thread's function ends the whole process, so each parse turns its
    // failure into a string. The strings are checked only after both joins, since returning early
    // with a running thread would also end the process.
    std::thread a([&] { failure_a = failure_of([&] { with_cbl = parse_costing_linesheet_with_registry(pdf, dir / "a", only_cbl, dir.path()); }); });
    std::thread b([&] { failure_b = failure_of([&] { with_defaults = parse_costing_linesheet_with_registry(pdf, dir / "b", Json(), dir.path()); }); });
    a.join();
    b.join();
    ASSERT_EQ(failure_a, "");
    ASSERT_EQ(failure_b, "");
    auto styles = [](const Record& r) {
        std::vector<std::string> out;
        for (const auto& item : r["items"]) out.push_back(item["style_code"]);
        return out;
    };
    EXPECT_EQ(styles(with_cbl), (std::vector<std::string>{"CBL5012"}));
    EXPECT_EQ(styles(with_defaults), (std::vector<std::string>{"SVL2045"}));
    EXPECT_EQ(with_cbl["collection"], "Silver Bait");
    EXPECT_EQ(with_cbl["season"], "JUN/JUL/AUG");
    EXPECT_EQ(with_cbl["items"][0]["collection"], "CORAL BAY - Lady");
    EXPECT_EQ(with_defaults["items"][0]["collection"], "Silver Bait");
    // A recognition outside any parse still uses the defaults.
    EXPECT_FALSE(normalize_style_token("CBL5012"));
}

TEST(CostingLineSheet, OnePageSheetHasTheCoverOnly) {
    TempDir dir;
    LineSheetFixture f;
    // Both cover texts hold misread words, and the parser is expected to mend them: "SAT" to
    // "Bait" and "Aprit" to "APRIL". The space before the slash belongs to the expected season.
    f.cover_header = {"SILVER SAT", "Aprit/May 2026"};
    f.cover_footer = {};
    const fs::path pdf = dir / "cover_only.pdf";
    build_line_sheet(f).save(pdf);
    const Record record = parse_costing_linesheet(pdf, dir / "out");
    EXPECT_EQ(record["collection"], "Silver Bait");
    EXPECT_EQ(record["season"], "APRIL /MAY 2026");
    EXPECT_EQ(record["items"], Json::array());
}

TEST(CostingLineSheet, DirectCropOfABoxIsUsedOnlyWhenLargeEnough) {
    TempDir dir;
    struct Case {
        int width, height;
        bool direct;
    };
    // The limits are tested side by side: 219 x 300 covers more area than 220 x 250, 65700 against
    // 55000 pixels, yet is refused for being one pixel narrower. 300 x 180 is wide enough but too
    // low.
    for (const Case& c : {Case{220, 250, true}, Case{219, 300, false}, Case{300, 180, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        cv::Mat page(1000, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
        page(cv::Rect(100, 100, c.width, c.height)).setTo(cv::Scalar(40, 60, 160));
        // The box grown by 14 px on every side is exactly the drawn block.
        const CandidateBox box{114, 114, 100 + c.width - 14, 100 + c.height - 14, c.width - 28, c.height - 28, 1};
        // The order here is left, right, top, bottom and the middle, unlike the box's left, top,
        // right, bottom. All are whole numbers, so a mix-up would still compile.
        const CropPlace place{box.x0, box.x1, box.y0, box.y1, (box.x0 + box.x1) / 2};
        auto [path, meta] = save_product_crop(page, {}, place, "BRL1234", 2, dir / "out", box);
        EXPECT_EQ(path, (dir / "out" / "page_2_BRL1234.png").string());
        EXPECT_TRUE(fs::exists(path));
        // The source box tells which way the crop was made. A direct crop uses the grown box as
        // its source: for 220 x 250 the box from 114, 114 to 306, 336 grows to 100, 100 to 320,
        // 350.
        const bool direct = meta.source_box == PixelBox({100, 100, 100 + c.width, 100 + c.height});
        EXPECT_EQ(direct, c.direct);
        if (c.direct) EXPECT_EQ(meta.crop_box, PixelBox({0, 0, c.width, c.height}));
    }
}

TEST(CostingLineSheet, LabelWithoutPhotoBoxIsCutFromTheRegionAroundIt) {
    TempDir dir;
    cv::Mat page(1445, 1870, CV_8UC3, cv::Scalar(255, 255, 255));
    page(cv::Rect(600, 300, 320, 420)).setTo(cv::Scalar(160, 40, 40));
    // The point given to putText is the left end of the baseline, so a baseline at 780 fits the
    // word box below, which runs from 757 to 781.
    cv::putText(page, "BRL1234", cv::Point(610, 780), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0, 0, 0), 2);
    cv::putText(page, "KNIT POLO", cv::Point(610, 830), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0, 0, 0), 2);
    const fs::path image = dir / "page_2.png";
    write_png(image, page);
    const std::vector<OcrWord> words = {{"BRL1234", 610, 757, 150, 24, 95.0}, {"KNIT", 610, 807, 80, 24, 95.0},
                                        {"POLO", 700, 807, 80, 24, 95.0}};
    LineSheetContext ctx;
    ctx.ocr = ensure_tesseract();
    const LineSheetPage sheet_page{page, image, 2, dir / "out"};
    const auto products = extract_products_from_style_hits(ctx, sheet_page, words, words);
    ASSERT_EQ(products.size(), 1u);
    const Record& product = products[0];
    EXPECT_EQ(product["style_code"], "BRL1234");
    EXPECT_EQ(product["description"], "KNIT POLO");
    EXPECT_EQ(product["page_image_path"], image.string());
    // Alone in its row: 520 px either side (widened by 40, then 760 px around the label),
    // from at least 620 px above the label down to 820 px below its bottom edge.
    EXPECT_EQ(product["crop_meta"]["source_box"], Json::array({230, 137, 990, 1445}));
    const auto& crop = product["crop_meta"]["crop_box"];
    const cv::Rect placed(230 + crop[0].get<int>(), 137 + crop[1].get<int>(), crop[2].get<int>() - crop[0].get<int>(),
                          crop[3].get<int>() - crop[1].get<int>());
    // The crop may reach 40 px past the photo at the left, top and right and 30 px below it,
    // ending at 750, before the label starts at 757.
    EXPECT_EQ(placed & cv::Rect(560, 260, 400, 490), placed) << crop.dump();
    EXPECT_LT(placed.y + placed.height, 757);
}

TEST(CostingLineSheet, ASmallPhotoWhoseDirectCropFailsIsNotCutBlank) {
    TempDir dir;
    // A 200 x 110 photo with its label under it: too small for the direct crop.
    cv::Mat page(1445, 1870, CV_8UC3, cv::Scalar(255, 255, 255));
    // Growing this photo by 14 px on every side gives 228 x 138, wide enough for a direct crop but
    // too low.
    const cv::Rect photo(800, 400, 200, 110);
    page(photo).setTo(cv::Scalar(40, 60, 160));
    cv::putText(page, "BRL1234", cv::Point(800, 550), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0, 0, 0), 2);
    const fs::path image = dir / "page_2.png";
    write_png(image, page);
    const std::vector<ScaledPdfWord> pdf_words = {{"BRL1234", 800, 527, 150, 24, std::nullopt}};
    LineSheetContext ctx;
    ctx.ocr = ensure_tesseract();
    const auto products = extract_products_from_page(ctx, {page, image, 2, dir / "out"}, &pdf_words);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0]["style_code"], "BRL1234");
    const cv::Mat saved = cv::imread(products[0]["image_path"].get<std::string>());
    // imread returns an empty image instead of throwing when it cannot read a file, and the grey
    // conversion below would throw on that.
    ASSERT_FALSE(saved.empty());
    cv::Mat grey;
    cv::cvtColor(saved, grey, cv::COLOR_BGR2GRAY);
    // The photo's colour turns into a grey of about 88 and the paper is 255, so counting pixels
    // under 244 finds the photo. More than 11000 of its 22000 pixels must be there, which a blank
    // crop cannot reach.
    EXPECT_GT(cv::countNonZero(grey < 244), photo.area() / 2) << products[0]["crop_meta"].dump();
    // The crop holds the whole photo.
    const auto& source = products[0]["crop_meta"]["source_box"];
    const auto& crop = products[0]["crop_meta"]["crop_box"];
    const cv::Rect placed(source[0].get<int>() + crop[0].get<int>(), source[1].get<int>() + crop[1].get<int>(),
                          crop[2].get<int>() - crop[0].get<int>(), crop[3].get<int>() - crop[1].get<int>());
    // The test runs the other way round from a containment check on the crop: here the photo must
    // lie wholly inside the crop.
    EXPECT_EQ(placed & photo, photo) << products[0]["crop_meta"].dump();
    EXPECT_EQ(saved.cols, placed.width);
    EXPECT_EQ(saved.rows, placed.height);
}

TEST(CostingLineSheet, ALabelReadByThePdfTextAndByOcrGivesEachWordOnce) {
    TempDir dir;
    // A label whose lines the PDF text and the OCR program both read, a few
    // pixels apart; the description word tops lie at 654 px in the PDF text.
    constexpr double LABEL_BASELINE = 273.2;
    PdfBuilder pdf;
    pdf.add_page(SHEET_WIDTH, SHEET_HEIGHT);
    pdf.image(60, 40, PHOTO_WIDTH, PHOTO_HEIGHT, photo_pixels(340, 460, {0.2, 0.4, 0.3}));
    pdf.text(70, LABEL_BASELINE, "SVL2045", LABEL_SIZE);
    pdf.text(70, LABEL_BASELINE + LABEL_LEADING, "RIPSTOP FISHING SHIRT", LABEL_SIZE - 1);
    pdf.text(70, LABEL_BASELINE + 2 * LABEL_LEADING, "HEATHER NAVY", LABEL_SIZE - 1);
    const fs::path file = dir / "label.pdf";
    pdf.save(file);

    docs::pdf::PdfDocument doc(file);
    const fs::path image = dir / "page_2.png";
    // Rendering comes first because the later steps depend on it: the PDF words are scaled to the
    // size of the rendered image, and the OCR program reads the file written here. Both word lists
    // then share one pixel grid and can be compared.
    const RenderedPage rendered = render_page_image(doc, 0, image);
    const auto pdf_words = extract_scaled_pdf_words(doc, 0, rendered.image.cols, rendered.image.rows);
    LineSheetContext ctx;
    ctx.ocr = ensure_tesseract();
    const auto ocr_words = run_tesseract_tsv(ctx.ocr, image, "11");
    // Both read the label, with boxes a few pixels apart.
    auto top_of = [](const std::vector<OcrWord>& words, const std::string& text) {
        for (const auto& w : words)
            if (w.text == text) return w.top;
        return -1;
    };
    EXPECT_EQ(top_of(pdf_words, "RIPSTOP"), 654);
    EXPECT_NEAR(top_of(ocr_words, "RIPSTOP"), 654, 4);

    const LineSheetPage page{rendered.image, image, 2, dir / "out"};
    const auto products = extract_products_from_page(ctx, page, &pdf_words);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0]["style_code"], "SVL2045");
    // The exact text is compared without dropping repeats first, so a word kept from both readings
    // fails here, and so does a lost line break.
    EXPECT_EQ(products[0]["description"], "RIPSTOP FISHING SHIRT\nHEATHER NAVY");
}
