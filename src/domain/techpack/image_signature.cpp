/*
 * Reduces a picture to a small fixed set of features and scores two such sets against each other.
 * Building is a chain in which each step feeds the next: to RGB, crop to the content, shrink,
 * centre on a white canvas, then grey, edges and mask, and from these the averages, profiles and
 * bounding box. Scoring turns the differences into one weighted penalty, scales the result by how
 * far the silhouettes overlap, and cuts it again for large single differences. No state is kept
 * between calls; a picture that cannot be used gives an empty optional, and signatures that do not
 * match in layout score 0.0.
 */
#include "domain/techpack/image_signature.h"

#include "core/number_text.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace moravel::domain::techpack {

namespace {

constexpr int N = IMAGE_SIGNATURE_SIZE;
constexpr double PIXELS = static_cast<double>(N) * N;

// An empty result means the picture is refused. A three-channel picture is not copied: the result
// shares the caller's pixels, so later steps may read it but must not write to it.
cv::Mat as_rgb(const cv::Mat& image) {
    if (image.empty() || image.depth() != CV_8U) return {};
    cv::Mat rgb;
    switch (image.channels()) {
        case 3: rgb = image; break;
        case 4: cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB); break;
        case 1: cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB); break;
        default: return {};
    }
    return rgb;
}

// Fits the picture within N x N keeping its proportions; never enlarges.
cv::Mat fit_within_canvas(const cv::Mat& picture) {
    const int width = picture.cols, height = picture.rows;
    // A small picture keeps its size and shares its pixels with the input: 20x10 stays 20x10 on
    // the canvas.
    if (width <= N && height <= N) return picture;
    // The tighter side decides: 640x320 gives min(0.1, 0.2) = 0.1 and so 64x32. For a very thin
    // picture such as 6400x10 the height rounds to 0, and the clamp lifts it to 1 so that the
    // resize has a valid size.
    const double scale = std::min(static_cast<double>(N) / width, static_cast<double>(N) / height);
    const int fitted_width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, N);
    const int fitted_height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, N);
    cv::Mat source = picture;
    // Lanczos reads only eight source pixels a side: on a large reduction it
    // would skip thin lines, so an area reduction to twice the size goes first.
    if (width >= 4 * fitted_width || height >= 4 * fitted_height) {
        cv::resize(picture, source, cv::Size(2 * fitted_width, 2 * fitted_height), 0, 0, cv::INTER_AREA);
    }
    cv::Mat fitted;
    cv::resize(source, fitted, cv::Size(fitted_width, fitted_height), 0, 0, cv::INTER_LANCZOS4);
    return fitted;
}

// The darkest grey becomes 0 and the lightest 255, truncated to whole numbers.
cv::Mat stretch_contrast(const cv::Mat& grey) {
    double low = 0, high = 0;
    cv::minMaxLoc(grey, &low, &high);
    // A single-toned picture would divide by a span of 0 below, so it is returned unstretched, as
    // a copy of its own.
    if (high <= low) return grey.clone();
    const int lo = static_cast<int>(low), span = static_cast<int>(high) - lo;
    cv::Mat table(1, 256, CV_8U);
    for (int value = 0; value < 256; ++value) {
        // With a darkest grey of 55 and a lightest of 255 the span is 200, and 155 becomes 100 *
        // 255 / 200 = 127. The clamp matters for table entries outside the picture's own range,
        // which would not fit a byte.
        table.at<uchar>(value) = static_cast<uchar>(std::clamp((value - lo) * 255 / span, 0, 255));
    }
    cv::Mat stretched;
    cv::LUT(grey, table, stretched);
    return stretched;
}

cv::Mat edge_map(const cv::Mat& gray) {
    // The weights add up to 0, so flat areas give 0. The 8-bit output cuts negative sums to 0: a
    // pixel of 200 among neighbours of 190 gives 80, while 190 among 200 gives 0.
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 8, -1, -1, -1, -1);
    cv::Mat filtered;
    cv::filter2D(gray, filtered, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // The outer frame has no full neighbourhood: it keeps its grey values.
    gray.row(0).copyTo(filtered.row(0));
    // The fixed index N - 1 means the input must be exactly N x N.
    gray.row(N - 1).copyTo(filtered.row(N - 1));
    gray.col(0).copyTo(filtered.col(0));
    gray.col(N - 1).copyTo(filtered.col(N - 1));
    cv::Mat widened;
    // The default border of a dilation never wins a maximum: only pixels inside count.
    cv::dilate(filtered, widened, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    return widened;
}

double l1_difference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_L1); }

// Compares only presence, size and type, not the pixel values. The norms and the dot product in
// the scoring need layers that agree in these.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return !a.empty() && !b.empty() && a.size() == b.size() && a.type() == b.type();
}

}  // namespace

std::optional<TechPackImageSignature> build_tech_pack_image_signature(const cv::Mat& image) {
    try {
        const cv::Mat rgb = as_rgb(image);
        if (rgb.empty()) return std::nullopt;

        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        const cv::Mat content = grey < IMAGE_CONTENT_GREY_LIMIT;
        // When nothing is darker than the background limit there is no box to crop to, and the
        // whole picture is used.
        const cv::Mat cropped = cv::countNonZero(content) > 0 ? rgb(cv::boundingRect(content)) : rgb;

        const cv::Mat fitted = fit_within_canvas(cropped);
        TechPackImageSignature signature;
        signature.rgb = cv::Mat(N, N, CV_8UC3, cv::Scalar(255, 255, 255));
        // The canvas region is a view, so the copy lands in signature.rgb itself. A 64x32 picture
        // starts at row 16; with an odd remainder the extra white line falls at the bottom or
        // right.
        fitted.copyTo(signature.rgb(cv::Rect((N - fitted.cols) / 2, (N - fitted.rows) / 2, fitted.cols, fitted.rows)));

        cv::Mat canvas_grey;
        cv::cvtColor(signature.rgb, canvas_grey, cv::COLOR_RGB2GRAY);
        signature.gray = stretch_contrast(canvas_grey);
        signature.edge = edge_map(signature.gray);
        // An OpenCV comparison yields 255 for true; dividing makes it 1, so that sums and dot
        // products over the mask count pixels.
        signature.mask = (signature.gray < IMAGE_MASK_GREY_LIMIT) / 255;

        const cv::Scalar means = cv::mean(signature.rgb);
        signature.mean_rgb = {means[0], means[1], means[2]};
        signature.mean_gray = cv::mean(signature.gray)[0];
        signature.mean_edge = cv::mean(signature.edge)[0];
        const int mask_pixels = cv::countNonZero(signature.mask);
        signature.mask_density = mask_pixels / PIXELS;

        cv::Mat row_counts, column_counts;
        // Dimension 1 collapses each row to one number, giving N x 1, and dimension 0 each column,
        // giving 1 x N. The reads below depend on these shapes and on the int type.
        cv::reduce(signature.mask, row_counts, 1, cv::REDUCE_SUM, CV_32S);
        cv::reduce(signature.mask, column_counts, 0, cv::REDUCE_SUM, CV_32S);
        for (int i = 0; i < N; ++i) {
            signature.horizontal_profile[i] = row_counts.at<int>(i, 0) / static_cast<double>(N);
            signature.vertical_profile[i] = column_counts.at<int>(0, i) / static_cast<double>(N);
        }

        // Without silhouette pixels the box ratio and aspect stay 0. A 32x32 box gives 1024 / 4096
        // = 0.25 and an aspect of 1.
        if (mask_pixels > 0) {
            const cv::Rect box = cv::boundingRect(signature.mask);
            const int width = std::max(1, box.width), height = std::max(1, box.height);
            signature.bbox_ratio = width * height / PIXELS;
            signature.bbox_aspect = static_cast<double>(width) / height;
        }
        return signature;
    } catch (const cv::Exception&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

double calculate_tech_pack_image_similarity(const TechPackImageSignature& source,
                                            const TechPackImageSignature& target) {
    if (!same_pixels(source.rgb, target.rgb) || !same_pixels(source.gray, target.gray) ||
        !same_pixels(source.edge, target.edge) || !same_pixels(source.mask, target.mask)) {
        return 0.0;
    }
    const double pixels = static_cast<double>(source.gray.total());
    const double rgb_difference = l1_difference(source.rgb, target.rgb) / (pixels * 3);
    const double gray_difference = l1_difference(source.gray, target.gray) / pixels;
    const double edge_difference = l1_difference(source.edge, target.edge) / pixels;
    const double mask_difference = l1_difference(source.mask, target.mask) / pixels;

    // Masks hold 0 or 1: their dot product counts the pixels in both.
    const double both = source.mask.dot(target.mask);
    // Pixels in both masks were counted twice, so they are taken off once. Two empty masks would
    // divide 0 by 0; their overlap is set to 0, so even two identical blank pictures score only
    // 35.
    const double either = cv::countNonZero(source.mask) + cv::countNonZero(target.mask) - both;
    const double overlap = either > 0 ? both / either : 0.0;

    double mean_rgb_difference = 0;
    for (int channel = 0; channel < 3; ++channel) {
        mean_rgb_difference += std::abs(source.mean_rgb[channel] - target.mean_rgb[channel]);
    }
    mean_rgb_difference /= 3;
    const double mean_gray_difference = std::abs(source.mean_gray - target.mean_gray);
    const double mean_edge_difference = std::abs(source.mean_edge - target.mean_edge);
    const double density_difference = std::abs(source.mask_density - target.mask_density);
    const double bbox_ratio_difference = std::abs(source.bbox_ratio - target.bbox_ratio);
    const double bbox_aspect_difference = std::abs(source.bbox_aspect - target.bbox_aspect);
    double horizontal_difference = 0, vertical_difference = 0;
    for (int i = 0; i < N; ++i) {
        horizontal_difference += std::abs(source.horizontal_profile[i] - target.horizontal_profile[i]);
        vertical_difference += std::abs(source.vertical_profile[i] - target.vertical_profile[i]);
    }
    horizontal_difference /= N;
    vertical_difference /= N;

    // Shares between 0 and 1 are multiplied up (by 255, 80 or 70) to weigh in beside differences
    // on the 0 to 255 scale. A mask difference of 0.1 adds 0.1 * 70 * 0.22 = 1.54, about 0.6
    // points of the score.
    const double weighted = rgb_difference * 0.08 + gray_difference * 0.07 + edge_difference * 0.2 +
                            mask_difference * 70 * 0.22 + mean_rgb_difference * 0.04 +
                            mean_gray_difference * 0.02 + mean_edge_difference * 0.02 +
                            density_difference * 255 * 0.1 + bbox_ratio_difference * 255 * 0.08 +
                            bbox_aspect_difference * 80 * 0.07 + horizontal_difference * 255 * 0.05 +
                            vertical_difference * 255 * 0.05;

    double score = std::max(0.0, 100.0 - weighted / 255.0 * 100.0);
    // An overlap of 0.5 leaves 67.5 percent of the score. The cuts that follow multiply with each
    // other, all four leaving about 24 percent, and a difference exactly at a threshold is not
    // cut.
    score *= 0.35 + 0.65 * overlap;
    if (edge_difference > 32) score *= 0.72;
    if (mask_difference > 0.18) score *= 0.62;
    if (density_difference > 0.12) score *= 0.78;
    if (bbox_aspect_difference > 0.55) score *= 0.7;
    return round_to_one_decimal(std::clamp(score, 0.0, 100.0));
}

double round_to_one_decimal(double value) {
    // NaN and infinity have no decimal text to round, so they become 0. An exact half goes to the
    // even digit: 0.25 gives 0.2 and 0.75 gives 0.8.
    if (!std::isfinite(value)) return 0.0;
    // printf rounds the exact binary value, ties to even, as the score's rule asks.
    return parse_decimal(fixed_decimal_text(value, 1)).value_or(0.0);
}

}  // namespace moravel::domain::techpack
