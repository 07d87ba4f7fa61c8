// The fast PNG writer gives files that decode to exactly the pixels given.
#include "docs/image/png_encode.h"

#include "core/errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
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
