// The picture signature and the score of the search by image, and the ranking
// of scored rows.
#include "domain/techpack/image_search.h"
#include "domain/techpack/image_signature.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

using namespace moravel::domain::techpack;

namespace {

// A dark T-shirt-like shape on white, in red-green-blue order.
cv::Mat shirt(int width, int height, cv::Scalar colour = {30, 60, 150}, int shift = 0) {
    // cv::Mat takes rows before columns, so height comes first here, while the points below are x
    // before y.
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    const int w = width, h = height;
    // The corners are tenths of the picture size in whole numbers. At 600 by 800 the shape spans x
    // 60 to 540 and y 80 to 720. The shift moves x only: at 900 by 1200 with shift 40 the shape
    // spans 130 to 850 and still lies inside the picture, so nothing of it is cut off.
    std::vector<cv::Point> outline = {{w * 3 / 10 + shift, h / 10},  {w * 7 / 10 + shift, h / 10},
                                      {w * 9 / 10 + shift, h * 3 / 10}, {w * 8 / 10 + shift, h * 4 / 10},
                                      {w * 7 / 10 + shift, h * 3 / 10}, {w * 7 / 10 + shift, h * 9 / 10},
                                      {w * 3 / 10 + shift, h * 9 / 10}, {w * 3 / 10 + shift, h * 3 / 10},
                                      {w * 2 / 10 + shift, h * 4 / 10}, {w / 10 + shift, h * 3 / 10}};
    cv::fillPoly(image, std::vector<std::vector<cv::Point>>{outline}, colour, cv::LINE_AA);
    return image;
}

cv::Mat filled(int width, int height, int grey) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(grey, grey, grey));
}

// Works on the signature's canvas, not on the source picture. The colours go to one channel first
// because countNonZero accepts single-channel matrices only; the comparison then marks whatever is
// darker than pure white, so a light grey of 240 counts too.
int non_white_pixels(const TechPackImageSignature& signature) {
    cv::Mat grey;
    cv::cvtColor(signature.rgb, grey, cv::COLOR_RGB2GRAY);
    return cv::countNonZero(grey < 255);
}

double score(const cv::Mat& a, const cv::Mat& b) {
    const auto source = build_tech_pack_image_signature(a);
    const auto target = build_tech_pack_image_signature(b);
    EXPECT_TRUE(source && target);
    return calculate_tech_pack_image_similarity(*source, *target);
}

// Sets only the style code and the similarity and leaves the rest of the row at its defaults, so
// the selection cases below differ in nothing else.
ImageSearchResult scored(std::string style, double similarity) {
    ImageSearchResult result;
    result.row.style_code = std::move(style);
    result.similarity = similarity;
    return result;
}

// Keeps the order and the exact spelling, spaces and case included, so the tie case can tell "
// ab11 " from a trimmed code.
std::vector<std::string> styles_of(const std::vector<ImageSearchResult>& results) {
    std::vector<std::string> styles;
    for (const auto& result : results) styles.push_back(result.row.style_code);
    return styles;
}

}  // namespace

TEST(ImageSignature, EdgeCases) {
    // The filler of 240 is on the light side of the limit. The two pictures differ only in the
    // pixel at row 3, column 5, which puts 237 and 236 on either side of it.
    cv::Mat light = filled(40, 20, 240);
    light.at<cv::Vec3b>(3, 5) = {237, 237, 237};
    cv::Mat one_dark = filled(40, 20, 240);
    one_dark.at<cv::Vec3b>(3, 5) = {236, 236, 236};
    const cv::Mat small_block = filled(20, 10, 0);

    struct Case {
        const char* name;
        cv::Mat image;
        int non_white;        // canvas pixels that are not white
        cv::Rect mask_box;    // of the signature's mask
    };
    // The boxes follow from centring on a 64 by 64 canvas: a 40 by 20 picture starts at (64-40)/2
    // = 12 and (64-20)/2 = 22, a 20 by 10 one at 22 and 27, and a single pixel at 63/2 = 31,
    // rounded down.
    const std::vector<Case> cases = {
        // Nothing darker than 237: the picture is used whole, centred at its size.
        {"all at 237 or lighter", light, 40 * 20, cv::Rect(12, 22, 40, 20)},
        // One pixel at 236 is the content: the crop keeps that pixel alone.
        {"one pixel at 236", one_dark, 1, cv::Rect(31, 31, 1, 1)},
        // Smaller than the canvas: centred at its own size, never enlarged.
        {"small block", small_block, 20 * 10, cv::Rect(22, 27, 20, 10)},
        {"all white", filled(300, 200, 255), 0, cv::Rect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signature = build_tech_pack_image_signature(c.image);
        ASSERT_TRUE(signature);
        EXPECT_EQ(non_white_pixels(*signature), c.non_white);
        // A mask without pixels is turned into an empty Rect by hand, so the all-white case does
        // not rest on what boundingRect returns for it.
        const cv::Rect box = cv::countNonZero(signature->mask) ? cv::boundingRect(signature->mask) : cv::Rect();
        EXPECT_EQ(box, c.mask_box);
    }

    // A large picture is reduced to fit: 600x800 becomes 48x64, centred.
    const auto large = build_tech_pack_image_signature(filled(600, 800, 20));
    ASSERT_TRUE(large);
    EXPECT_EQ(cv::boundingRect(large->mask), cv::Rect(8, 0, 48, 64));
    // The aspect is width over height; the ratio and the density are shares of the canvas's 4096
    // pixels. For a solid 48 by 64 block each comes to 0.75.
    EXPECT_DOUBLE_EQ(large->bbox_aspect, 48.0 / 64.0);
    EXPECT_DOUBLE_EQ(large->bbox_ratio, 48.0 * 64.0 / 4096.0);
    EXPECT_DOUBLE_EQ(large->mask_density, 48.0 * 64.0 / 4096.0);
    // A canvas row has 48 of its 64 columns covered, hence 0.75. The left margin is columns 0 to
    // 7, so the first vertical entry is 0, while entry 8 falls where the columns are covered from
    // top to bottom.
    EXPECT_DOUBLE_EQ(large->horizontal_profile[0], 48.0 / 64.0);
    EXPECT_DOUBLE_EQ(large->vertical_profile[0], 0.0);
    EXPECT_DOUBLE_EQ(large->vertical_profile[8], 1.0);

    EXPECT_FALSE(build_tech_pack_image_signature(cv::Mat()));
    // Three channels but floating-point depth: like the empty matrix, it yields no signature
    // instead of an error.
    EXPECT_FALSE(build_tech_pack_image_signature(cv::Mat(10, 10, CV_32FC3, cv::Scalar(0, 0, 0))));
}

TEST(ImageSignature, StretchEdgeAndFrame) {
    // Two grey levels stretch to 0 and 255; the edge map keeps the outer frame's grey.
    cv::Mat picture = filled(64, 64, 100);
    // The picture is canvas-sized and both greys are darker than 237, so nothing is cropped or
    // scaled and the coordinates below are those of the picture. The square covers rows and
    // columns 16 to 47.
    cv::rectangle(picture, cv::Rect(16, 16, 32, 32), cv::Scalar(200, 200, 200), cv::FILLED);
    const auto signature = build_tech_pack_image_signature(picture);
    ASSERT_TRUE(signature);
    double low = 0, high = 0;
    cv::minMaxLoc(signature->gray, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    // Flat areas give 0; the light square's rim is bright, one pixel wider after the maximum.
    EXPECT_EQ(signature->edge.at<uchar>(8, 8), 0);
    // at() takes the row first. Row 16 is the square's first light row, row 15 gets its value from
    // that neighbour, and row 14 is out of reach, which pins the widening to one pixel.
    EXPECT_EQ(signature->edge.at<uchar>(16, 30), 255);
    EXPECT_EQ(signature->edge.at<uchar>(15, 30), 255);  // widened by the maximum
    EXPECT_EQ(signature->edge.at<uchar>(14, 30), 0);
    EXPECT_EQ(signature->edge.at<uchar>(32, 32), 0);     // flat light inside

    // A single grey level stays as it is.
    const auto flat = build_tech_pack_image_signature(filled(64, 64, 120));
    ASSERT_TRUE(flat);
    // With one level the lowest and highest grey are equal and there is no range to stretch, so
    // 120 must come through instead of becoming 0 or 255.
    EXPECT_EQ(flat->gray.at<uchar>(10, 10), 120);
    EXPECT_EQ(flat->edge.at<uchar>(0, 0), 120);   // frame
    EXPECT_EQ(flat->edge.at<uchar>(1, 1), 120);   // maximum reaches the frame
    EXPECT_EQ(flat->edge.at<uchar>(10, 10), 0);
}

TEST(ImageSimilarity, Scores) {
    const cv::Mat reference = shirt(600, 800);
    struct Case {
        const char* name;
        cv::Mat target;
        double low, high;
    };
    // Only the identical picture has an exact score; the others get a range because resizing and
    // smoothed outlines shift the value a little. The floor of 55 for another colour is also the
    // lowest score that counts as strong in SelectionRules, and the ceiling of 99 demands that
    // colour costs something.
    const std::vector<Case> cases = {
        {"identical", reference.clone(), 100.0, 100.0},
        // The crop removes the margin: the same shape larger, shifted, scores high.
        {"same shape at another size", shirt(900, 1200, {30, 60, 150}, 40), 80.0, 100.0},
        {"same shape in another colour", shirt(600, 800, {170, 30, 30}), 55.0, 99.0},
        {"a wide block", filled(800, 200, 40), 0.0, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double value = score(reference, c.target);
        EXPECT_GE(value, c.low);
        EXPECT_LE(value, c.high);
        // Rounding a second time must change nothing, which shows that the score is already given
        // to one decimal.
        EXPECT_EQ(value, round_to_one_decimal(value));
    }
    // Empty masks on both sides: no overlap, 35 of 100.
    EXPECT_EQ(score(filled(300, 200, 255), filled(300, 200, 255)), 35.0);

    // A signature without pixels scores 0.
    const auto full = build_tech_pack_image_signature(reference);
    ASSERT_TRUE(full);
    // Copying the signature copies matrix headers that share their pixels with the original. The
    // test therefore assigns new matrices and does not write into the old ones, which would alter
    // the full signature as well.
    TechPackImageSignature hollow = *full;
    hollow.edge = cv::Mat();
    EXPECT_EQ(calculate_tech_pack_image_similarity(*full, hollow), 0.0);
    hollow = *full;
    // This mask is 32 by 32 against the 64 by 64 canvas, and the damaged signature is now the
    // first argument, so both sides of the comparison are covered.
    hollow.mask = cv::Mat::zeros(32, 32, CV_8U);
    EXPECT_EQ(calculate_tech_pack_image_similarity(hollow, *full), 0.0);
}

TEST(ImageSimilarity, RoundsTheExactValueHalvesToEven) {
    struct Case {
        double value, expected;
    };
    // 2.25 and 2.75 are exact in binary, so they are true halves and go to the even digit, 2.2 and
    // 2.8. 0.35 is stored slightly below its decimal value and gives 0.3, 2.35 slightly above and
    // gives 2.4. Multiplying by ten first would turn 0.35 into exactly 3.5 and lose that
    // difference.
    for (const Case c : std::vector<Case>{{2.25, 2.2}, {2.75, 2.8}, {0.35, 0.3}, {2.35, 2.4}, {54.94, 54.9},
                                          {54.95, 55.0}, {99.99, 100.0}, {0.04, 0.0}}) {
        EXPECT_EQ(round_to_one_decimal(c.value), c.expected) << c.value;
    }
}

TEST(ImageSearchResults, SelectionRules) {
    struct Case {
        const char* name;
        std::vector<ImageSearchResult> scored;
        std::size_t count;
        std::vector<std::string> first;  // leading styles in order
    };
    std::vector<ImageSearchResult> thirty_strong;
    // S100 to S129 score 60 to 89 and are added weakest first, so the selection has to reorder
    // them as well as cut them to 25.
    for (int i = 0; i < 30; ++i) thirty_strong.push_back(scored("S" + std::to_string(100 + i), 60.0 + i));
    // 55.0 is in and 54.9 is out. Once a strong row exists, the weaker ones are dropped and not
    // used to fill up the list.
    std::vector<ImageSearchResult> three_strong = {scored("A", 54.9), scored("B", 55.0), scored("C", 80.0),
                                                   scored("D", 54.9), scored("E", 70.5)};
    std::vector<ImageSearchResult> weak;
    // W10 to W23 score 10 to 23, so fourteen rows compete for ten places; the zero and the
    // negative row may not take one.
    for (int i = 0; i < 14; ++i) weak.push_back(scored("W" + std::to_string(10 + i), 10.0 + i));
    weak.push_back(scored("ZERO", 0.0));
    weak.push_back(scored("NEG", -1.0));
    std::vector<ImageSearchResult> few_weak = {scored("X", 0.0), scored("Y", 12.0)};
    // Codes compare as text, so "ab9" stands above "ab11" because 9 is greater than 1. " ab11 "
    // stands above "ab10" only if its outer spaces are ignored, yet they stay in the result. "zz"
    // has the highest code but the lower score and comes last.
    std::vector<ImageSearchResult> ties = {scored("ab10", 60.0), scored("AB9", 60.0), scored(" ab11 ", 60.0),
                                           scored("zz", 59.9)};

    const std::vector<Case> cases = {
        {"30 strong: the best 25", thirty_strong, 25, {"S129", "S128", "S127"}},
        {"3 strong: only those", three_strong, 3, {"C", "E", "B"}},
        {"no strong: the best 10 above 0", weak, 10, {"W23", "W22"}},
        {"fewer than 10 above 0", few_weak, 1, {"Y"}},
        {"ties by style code descending, case ignored", ties, 4, {"AB9", " ab11 ", "ab10", "zz"}},
        {"nothing", {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = select_image_search_results(c.scored);
        // The size must stop the test when it is wrong, because the loop below indexes as far as
        // the expected leading styles go.
        ASSERT_EQ(results.size(), c.count);
        const auto styles = styles_of(results);
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(styles[i], c.first[i]);
        for (const auto& result : results) EXPECT_GT(result.similarity, 0.0);
    }
}
