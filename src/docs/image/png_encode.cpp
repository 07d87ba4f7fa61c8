#include "docs/image/png_encode.h"

#include "core/errors.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace moravel::docs {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

// Length, type, data, and the CRC of type and data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(4 + data.size()));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encode_png_fast(const unsigned char* pixels, int width, int height, int channels, std::size_t stride) {
    if (channels != 1 && channels != 3) throw std::invalid_argument("A PNG is written from grey or RGB pixels.");
    if (width <= 0 || height <= 0 || !pixels) throw std::invalid_argument("An empty image has no PNG.");
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;

    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        throw std::runtime_error("zlib could not start.");
    std::string idat(std::max<std::size_t>(4096, row_bytes * height / 4), '\0');
    auto deflate_all = [&](int flush) {
        for (;;) {
            if (z.total_out == idat.size()) idat.resize(idat.size() * 2);
            z.next_out = reinterpret_cast<Bytef*>(idat.data() + z.total_out);
            z.avail_out = static_cast<uInt>(idat.size() - z.total_out);
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) return false;
            if (flush == Z_FINISH ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return true;
        }
    };
    // Sub: each byte minus the byte of the pixel to its left.
    std::vector<unsigned char> line(row_bytes + 1);
    line[0] = 1;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<std::size_t>(y) * stride;
        std::memcpy(line.data() + 1, row, static_cast<std::size_t>(channels));
        for (std::size_t i = channels; i < row_bytes; ++i)
            line[i + 1] = static_cast<unsigned char>(row[i] - row[i - channels]);
        z.next_in = line.data();
        z.avail_in = static_cast<uInt>(line.size());
        if (!deflate_all(y + 1 == height ? Z_FINISH : Z_NO_FLUSH)) {
            deflateEnd(&z);
            throw std::runtime_error("zlib could not compress the image.");
        }
    }
    idat.resize(z.total_out);
    deflateEnd(&z);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header += static_cast<char>(8);                      // bit depth
    header += static_cast<char>(channels == 3 ? 2 : 0);  // colour type: RGB or grey
    header.append(3, '\0');                              // deflate, adaptive filtering, no interlace
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", std::string());
    return out;
}

void write_png_fast(const std::filesystem::path& path, const unsigned char* pixels, int width, int height,
                    int channels, std::size_t stride) {
    const std::string bytes = encode_png_fast(pixels, width, height, channels, stride);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) throw AppError("Cannot write the image " + path.string() + ".");
}

}  // namespace moravel::docs
