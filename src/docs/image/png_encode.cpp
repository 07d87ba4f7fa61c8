#include "docs/image/png_encode.h"

#include "core/errors.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace moravel::docs {

namespace {

void put_u32(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

// The chunk whose length field starts at `at`: its length and type are in
// place, `size` data bytes follow; appends the CRC of type and data.
void close_chunk(unsigned char* at, std::uint32_t size) {
    put_u32(at, size);
    const uLong crc = crc32(0L, at + 4, 4 + size);
    put_u32(at + 8 + size, static_cast<std::uint32_t>(crc));
}

// Sub filter of one row: each byte minus the byte one pixel to its left,
// eight bytes at a time (byte-wise subtraction without borrows across bytes),
// since pages are millions of bytes and this runs unoptimised in debug builds.
void sub_filter(const unsigned char* row, unsigned char* out, std::size_t row_bytes, std::size_t channels) {
    std::memcpy(out, row, channels);
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    std::size_t i = channels;
    for (; i + 8 <= row_bytes; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, row + i, 8);
        std::memcpy(&b, row + i - channels, 8);
        const std::uint64_t d = ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high);
        std::memcpy(out + i, &d, 8);
    }
    for (; i < row_bytes; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - channels]);
}

}  // namespace

std::string encode_png_fast(const unsigned char* pixels, int width, int height, int channels, std::size_t stride) {
    if (channels != 1 && channels != 3) throw std::invalid_argument("A PNG is written from grey or RGB pixels.");
    if (width <= 0 || height <= 0 || !pixels) throw std::invalid_argument("An empty image has no PNG.");
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
    const std::size_t filtered_bytes = (row_bytes + 1) * static_cast<std::size_t>(height);

    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        throw std::runtime_error("zlib could not start.");
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};

    // Signature, IHDR (25), the IDAT chunk's length and type, then its data
    // written straight into place; IEND (12) and the CRC after it. The bound
    // holds any compressed size, so the buffer is sized once and never filled.
    constexpr std::size_t head = 8 + 25 + 8;
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(filtered_bytes));
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[head + bound + 4 + 12]);
    unsigned char* bytes = buffer.get();
    std::memcpy(bytes, "\x89PNG\r\n\x1a\n", 8);
    unsigned char* ihdr = bytes + 8;
    std::memcpy(ihdr + 4, "IHDR", 4);
    put_u32(ihdr + 8, static_cast<std::uint32_t>(width));
    put_u32(ihdr + 12, static_cast<std::uint32_t>(height));
    ihdr[16] = 8;                        // bit depth
    ihdr[17] = channels == 3 ? 2 : 0;    // colour type: RGB or grey
    ihdr[18] = ihdr[19] = ihdr[20] = 0;  // deflate, adaptive filtering, no interlace
    close_chunk(ihdr, 13);
    unsigned char* idat = bytes + 8 + 25;
    std::memcpy(idat + 4, "IDAT", 4);

    z.next_out = idat + 8;
    z.avail_out = static_cast<uInt>(bound);
    std::vector<unsigned char> line(row_bytes + 1);
    line[0] = 1;  // Sub
    for (int y = 0; y < height; ++y) {
        sub_filter(pixels + static_cast<std::size_t>(y) * stride, line.data() + 1, row_bytes,
                   static_cast<std::size_t>(channels));
        z.next_in = line.data();
        z.avail_in = static_cast<uInt>(line.size());
        const int status = deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR || z.avail_in != 0 || (y + 1 == height && status != Z_STREAM_END))
            throw std::runtime_error("zlib could not compress the image.");
    }
    const auto size = static_cast<std::uint32_t>(z.total_out);
    close_chunk(idat, size);
    unsigned char* iend = idat + 12 + size;
    std::memcpy(iend + 4, "IEND", 4);
    close_chunk(iend, 0);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(iend + 12 - bytes));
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
