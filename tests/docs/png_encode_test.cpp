// The fast PNG writer gives files that decode to exactly the pixels given.
#include "docs/image/png_encode.h"

#include "core/errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace moravel;

namespace {

cv::Mat decoded(const std::string& bytes) {
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    return cv::imdecode(data, cv::IMREAD_UNCHANGED);
}

}  // namespace

TEST(PngEncode, RgbAndGreyPixelsComeBackExactly) {
    // Noise (which does not compress, so the output is near its bound) and
    // a flat area, the width odd; cut from a wider image, so rows lie further
    // apart than their own length.
    cv::Mat wide(157, 301, CV_8UC3);
    cv::randu(wide, cv::Scalar::all(0), cv::Scalar::all(256));
    wide(cv::Rect(20, 30, 120, 60)).setTo(cv::Scalar(255, 255, 255));
    const cv::Mat rgb = wide(cv::Rect(7, 3, 251, 149));
    const cv::Mat back = decoded(docs::encode_png_fast(rgb.data, rgb.cols, rgb.rows, 3, rgb.step[0]));
    ASSERT_EQ(back.type(), CV_8UC3);
    cv::Mat as_rgb;
    cv::cvtColor(back, as_rgb, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(as_rgb, rgb, cv::NORM_INF), 0.0);

    cv::Mat grey(90, 33, CV_8UC1);
    cv::randu(grey, cv::Scalar::all(0), cv::Scalar::all(256));
    test::TempDir dir;
    docs::write_png_fast(dir / "grey.png", grey.data, grey.cols, grey.rows, 1, grey.step[0]);
    const cv::Mat grey_back = cv::imread((dir / "grey.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(grey_back.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(grey_back, grey, cv::NORM_INF), 0.0);

    // One pixel; and what cannot be written.
    const unsigned char one[3] = {1, 2, 3};
    const cv::Mat single = decoded(docs::encode_png_fast(one, 1, 1, 3, 3));
    ASSERT_EQ(single.total(), 1u);
    EXPECT_EQ(single.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));

    EXPECT_THROW(docs::encode_png_fast(one, 1, 1, 4, 4), std::invalid_argument);
    EXPECT_THROW(docs::encode_png_fast(one, 0, 1, 3, 3), std::invalid_argument);
    EXPECT_THROW(docs::write_png_fast(dir / "no such folder" / "x.png", one, 1, 1, 3, 3), AppError);
}

TEST(PngEncode, RunsOfEqualRowsComeBackExactly) {
    // Rows equal to the row above are coded apart from the rest: runs at the
    // start, in the middle and at the end, whole images of one row, and row
    // lengths that leave 0, 1, 2 and 3 bytes after the longest repeats.
    struct Case {
        int width, height, channels;
        std::vector<std::pair<int, int>> noisy;  // row ranges [from, to) of noise; the rest is one colour
    };
    const std::vector<Case> cases = {
        {301, 40, 3, {{0, 1}, {10, 12}, {30, 31}}},
        {301, 40, 3, {{5, 35}}},
        {86, 9, 3, {}},       // 257 bytes after the filter byte: 258 - 1
        {259, 6, 1, {{2, 3}}},  // 258 + 1
        {260, 6, 1, {}},      // 258 + 2
        {261, 6, 1, {{0, 6}}},  // every row differs
        {262, 5, 1, {{4, 5}}},
        {1, 12, 1, {{6, 7}}},
        {2, 12, 3, {}},
        {517, 1, 3, {}},
    };
    cv::RNG rng(11);
    for (const Case& c : cases) {
        cv::Mat image(c.height, c.width, c.channels == 3 ? CV_8UC3 : CV_8UC1, cv::Scalar::all(255));
        image.row(0).setTo(cv::Scalar::all(250));
        for (const auto& [from, to] : c.noisy) {
            cv::Mat rows = image.rowRange(from, to);
            rng.fill(rows, cv::RNG::UNIFORM, 0, 256);
        }
        const std::string png = docs::encode_png_fast(image.data, image.cols, image.rows, c.channels, image.step[0]);
        cv::Mat back = decoded(png);
        ASSERT_FALSE(back.empty()) << c.width << "x" << c.height;
        if (c.channels == 3) cv::cvtColor(back, back, cv::COLOR_BGR2RGB);
        ASSERT_EQ(back.type(), image.type()) << c.width << "x" << c.height;
        EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0) << c.width << "x" << c.height;
    }

    // A white page is a few bytes a row.
    const cv::Mat page(1445, 1870, CV_8UC3, cv::Scalar::all(255));
    EXPECT_LT(docs::encode_png_fast(page.data, page.cols, page.rows, 3, page.step[0]).size(), 1445u * 40u);
}

TEST(PngEncode, TheBytesOfAnImageDoNotDependOnTheImagesBefore) {
    // Each thread keeps its compressor from image to image: an image coded
    // after others gives the bytes it gives on a thread that codes nothing else.
    cv::RNG rng(5);
    cv::Mat mixed(120, 97, CV_8UC3, cv::Scalar::all(255));
    for (int y = 10; y < 120; y += 17) {
        cv::Mat rows = mixed.rowRange(y, y + 3);
        rng.fill(rows, cv::RNG::UNIFORM, 0, 256);
    }
    cv::Mat noise(64, 301, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    auto code = [](const cv::Mat& m) { return docs::encode_png_fast(m.data, m.cols, m.rows, m.channels(), m.step[0]); };

    std::string alone;
    std::thread([&] { alone = code(mixed); }).join();
    const std::string noise_png = code(noise);
    EXPECT_EQ(code(mixed), alone);
    EXPECT_EQ(code(noise), noise_png);
    EXPECT_EQ(code(mixed), alone);
    const cv::Mat back = decoded(alone);
    cv::Mat as_rgb;
    cv::cvtColor(back, as_rgb, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(as_rgb, mixed, cv::NORM_INF), 0.0);
}
