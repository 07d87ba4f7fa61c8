#pragma once
// The picture signature behind the tech-pack search by image: the picture is
// cropped to its content, fitted onto a white 64x64 canvas and reduced to
// colour, grey, edge and silhouette features; two signatures give a score
// from 0 to 100 with one decimal.
#include <opencv2/core.hpp>

#include <array>
#include <optional>

namespace moravel::domain::techpack {

inline constexpr int IMAGE_SIGNATURE_SIZE = 64;
// Grey values from this one up count as background when the content is cropped.
inline constexpr int IMAGE_CONTENT_GREY_LIMIT = 237;
// Stretched grey values below this one form the silhouette mask.
inline constexpr int IMAGE_MASK_GREY_LIMIT = 235;

struct TechPackImageSignature {
    cv::Mat rgb;   // 64x64 CV_8UC3, red, green, blue
    cv::Mat gray;  // 64x64 CV_8UC1, contrast-stretched grey
    cv::Mat edge;  // 64x64 CV_8UC1
    cv::Mat mask;  // 64x64 CV_8UC1, 0 or 1
    std::array<double, 3> mean_rgb{};
    double mean_gray = 0;
    double mean_edge = 0;
    double mask_density = 0;
    std::array<double, IMAGE_SIGNATURE_SIZE> horizontal_profile{};  // per row, top to bottom
    std::array<double, IMAGE_SIGNATURE_SIZE> vertical_profile{};    // per column, left to right
    double bbox_ratio = 0;
    double bbox_aspect = 0;
};

// The signature of an 8-bit picture: three channels in red-green-blue order,
// four (the alpha is dropped) or one (grey). Nothing for an empty picture or
// any other kind.
std::optional<TechPackImageSignature> build_tech_pack_image_signature(const cv::Mat& image);

// The similarity of a source (the reference picture) to a target (a cover),
// from 0.0 to 100.0, rounded to one decimal with halves to even. 0.0 when a
// signature lacks its pixel features or their sizes differ.
double calculate_tech_pack_image_similarity(const TechPackImageSignature& source,
                                            const TechPackImageSignature& target);

// Rounds to one decimal as the value's exact binary form dictates, an exact
// half going to the even neighbour.
double round_to_one_decimal(double value);

}  // namespace moravel::domain::techpack
