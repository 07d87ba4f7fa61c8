#pragma once
// Pixels of picture files (PNG, JPEG, GIF, BMP, TIFF) through the PDF
// library's image decoders, which the program has loaded anyway: an image
// codec library of its own would pull dozens of libraries into every start.
#include <optional>
#include <string_view>
#include <vector>

namespace moravel::docs {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 3 (RGB) or 1 (grey), 8 bits each
    std::vector<unsigned char> pixels;  // rows of width * channels bytes, top first
};

// The picture as RGB, or as grey when `grey`; transparency is dropped. None
// when the bytes are no picture the decoders read. The caller bounds the
// declared size first (docs::picture_size).
std::optional<DecodedPicture> decode_picture(std::string_view bytes, bool grey);

}  // namespace moravel::docs
