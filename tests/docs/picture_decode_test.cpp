// Picture files decode through the PDF library to the pixels OpenCV's own
// codecs read from them.
#include "docs/image/picture_decode.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

using namespace moravel;

namespace {

// A failed encode is recorded but does not end the test; whatever bytes there are still go back,
// as the string decode_picture takes.
std::string encoded_picture(const cv::Mat& image, const char* extension) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// No pixels are copied: the Mat points into the picture, which must outlive it and stay unwritten
// in spite of the const_cast. Rows are taken as packed without padding, so the caller checks the
// buffer's size first.
cv::Mat as_mat(const docs::DecodedPicture& picture) {
    return cv::Mat(picture.height, picture.width, picture.channels == 3 ? CV_8UC3 : CV_8UC1,
                   const_cast<unsigned char*>(picture.pixels.data()));
}

}  // namespace

TEST(PictureDecode, ColourAndGreyAsOpenCvReadsThem) {
    cv::Mat noise(61, 97, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat grey_source(33, 45, CV_8UC1);
    cv::randu(grey_source, cv::Scalar::all(0), cv::Scalar::all(256));
    // Alpha is 255 everywhere, so dropping it and blending over any background give the same
    // colours, and a tolerance of 0 can hold.
    cv::Mat with_alpha(20, 30, CV_8UC4, cv::Scalar(10, 200, 30, 255));
    struct Case {
        const char* what;
        cv::Mat image;
        const char* extension;
        double tolerance;  // JPEG decoders round their own way
    } cases[] = {
        {"colour PNG", noise, ".png", 0},
        {"grey PNG", grey_source, ".png", 0},
        {"opaque PNG with alpha", with_alpha, ".png", 0},
        {"colour JPEG", noise, ".jpg", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = encoded_picture(c.image, c.extension);
        for (bool grey : {false, true}) {
            auto picture = docs::decode_picture(bytes, grey);
            ASSERT_TRUE(picture);
            const std::vector<unsigned char> raw(bytes.begin(), bytes.end());
            cv::Mat expected = cv::imdecode(raw, grey ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
            // OpenCV decodes colour as BGR, decode_picture as RGB.
            if (!grey) cv::cvtColor(expected, expected, cv::COLOR_BGR2RGB);
            ASSERT_EQ(picture->width, expected.cols);
            ASSERT_EQ(picture->height, expected.rows);
            ASSERT_EQ(picture->channels, grey ? 1 : 3);
            // Fatal, because as_mat would read past a shorter buffer; the noise in colour needs 97
            // * 61 * 3 = 17751 bytes.
            ASSERT_EQ(picture->pixels.size(), expected.total() * expected.elemSize());
            // Grey is worked out from colour by each library's own weights and
            // rounding: alike on the whole, not pixel for pixel.
            const cv::Mat got = as_mat(*picture);
            // Grey is held to a mean difference of 2 levels a pixel, so 45 x 33 pixels may differ
            // by 2970 in sum; colour is held by its single worst channel value.
            if (grey) EXPECT_LE(cv::norm(got, expected, cv::NORM_L1) / static_cast<double>(expected.total()), 2.0);
            else EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), c.tolerance);
        }
    }
}

TEST(PictureDecode, WhatIsNoPictureGivesNone) {
    const std::string png = encoded_picture(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), ".png");
    // Half a PNG still starts with a valid signature, so the missing rest has to be noticed.
    for (const std::string& bytes : {std::string(), std::string("not a picture at all"), png.substr(0, png.size() / 2),
                                     std::string("%PDF-1.4\n%%EOF\n")}) {
        EXPECT_FALSE(docs::decode_picture(bytes, false)) << bytes.size();
        EXPECT_FALSE(docs::decode_picture(bytes, true)) << bytes.size();
    }
}
