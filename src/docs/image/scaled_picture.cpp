/*
 * Turns a picture file into a PNG that fits a given box, refusing unfit input from the cheapest
 * check to the costliest: file size, declared dimensions, then decoding. A refusal or an OpenCV
 * exception ends in an empty result.
 */
#include "docs/image/scaled_picture.h"

#include "docs/image/picture_decode.h"
#include "docs/image/png_encode.h"
#include "docs/xlsx/xlsx_writer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace moravel::docs {

namespace {

constexpr std::uintmax_t MAX_SCALED_PICTURE_FILE_BYTES = 64u << 20;

}  // namespace

std::optional<ScaledPicture> scaled_report_picture(const std::filesystem::path& file, int max_width, int max_height) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > MAX_SCALED_PICTURE_FILE_BYTES) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The declared size is checked before any decoding.
    const PictureSize declared = picture_size(bytes);
    if (declared.width <= 0 || declared.height <= 0) return std::nullopt;
    // The cast makes the product 64 bits wide: 70000 x 70000 would overflow an int.
    if (static_cast<std::int64_t>(declared.width) * declared.height > SCALED_PICTURE_MAX_PIXELS) return std::nullopt;
    auto decoded = decode_picture(bytes, false);
    if (!decoded) return std::nullopt;
    try {
        // The Mat borrows the decoded pixels without copying, so decoded must outlive it, and
        // scaled too when no resize happens.
        cv::Mat image(decoded->height, decoded->width, CV_8UC3, decoded->pixels.data());
        // The 1.0 forbids enlarging: 2000 x 1000 into 500 x 400 gives min(1, 0.25, 0.4) = 0.25, so
        // 500 x 250.
        const double scale = std::min({1.0, static_cast<double>(max_width) / image.cols,
                                        static_cast<double>(max_height) / image.rows});
        // A side may round to 0, as 5000 x 2 at 0.02 does, so each is kept at 1 or more.
        const int width = std::max(1, static_cast<int>(std::lround(image.cols * scale)));
        const int height = std::max(1, static_cast<int>(std::lround(image.rows * scale)));
        cv::Mat scaled;
        if (width != image.cols || height != image.rows) {
            cv::resize(image, scaled, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
        } else {
            scaled = image;
        }
        return ScaledPicture{encode_png_fast(scaled.data, scaled.cols, scaled.rows, 3, scaled.step), width, height};
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}  // namespace moravel::docs
