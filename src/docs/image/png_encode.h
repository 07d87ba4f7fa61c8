#pragma once
// PNG files of rendered pages and the pictures cut from them. They are
// written often and read once (by the OCR program, or shown), so speed counts
// more than size: zlib's fastest level, matching runs only (pages are mostly
// white), and no filter search: a row equal to the row above is Up-filtered
// and coded as a run without zlib, every other row is Sub-filtered.
#include <cstddef>
#include <filesystem>
#include <string>

namespace moravel::docs {

// PNG bytes of 8-bit pixels, `channels` 3 (RGB) or 1 (grey), rows `stride`
// bytes apart. std::invalid_argument for another channel count or an empty image.
std::string encode_png_fast(const unsigned char* pixels, int width, int height, int channels, std::size_t stride);

// The same written to `path`; AppError naming the file when it cannot be written.
void write_png_fast(const std::filesystem::path& path, const unsigned char* pixels, int width, int height,
                    int channels, std::size_t stride);

}  // namespace moravel::docs
