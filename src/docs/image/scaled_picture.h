#pragma once
// A picture file shrunk into a box and encoded as PNG, for embedding in a
// workbook or drawing on a page.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace moravel::docs {

// Pictures larger than this are refused before they are decoded.
inline constexpr std::int64_t SCALED_PICTURE_MAX_PIXELS = 40'000'000;

struct ScaledPicture {
    std::string png;
    int width = 0;
    int height = 0;
};

// The picture shrunk (never enlarged) into max_width x max_height with a
// Lanczos filter, as a PNG. None when the file is unreadable, is no picture,
// or declares more than SCALED_PICTURE_MAX_PIXELS.
std::optional<ScaledPicture> scaled_report_picture(const std::filesystem::path& file, int max_width, int max_height);

}  // namespace moravel::docs
