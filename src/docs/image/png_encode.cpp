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

// Deflate bits, least significant first, appended to `out`.
class DeflateBits {
public:
    explicit DeflateBits(std::string& out) : out_(out) {}
    void put(std::uint32_t value, int count) {
        bits_ |= static_cast<std::uint64_t>(value) << count_;
        count_ += count;
        while (count_ >= 8) {
            out_.push_back(static_cast<char>(bits_ & 0xFF));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // A Huffman code goes out from its most significant bit.
    void put_code(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        put(reversed, length);
    }
    // A symbol of the fixed literal/length code.
    void put_symbol(int symbol) {
        if (symbol < 144) put_code(0x30 + symbol, 8);
        else if (symbol < 256) put_code(0x190 + symbol - 144, 9);
        else if (symbol < 280) put_code(symbol - 256, 7);
        else put_code(0xC0 + symbol - 280, 8);
    }
    // A copy of the byte before, `length` (3..258) times.
    void put_repeat(int length) {
        static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int i = length == 258 ? 28 : 27;
        while (base[i] > length) --i;
        put_symbol(257 + i);
        if (extra[i]) put(static_cast<std::uint32_t>(length - base[i]), extra[i]);
        put_code(0, 5);  // distance 1
    }
    // An empty stored block: the stream continues on a byte boundary.
    void align(bool last) {
        put(last ? 1 : 0, 1);
        put(0, 2);
        if (count_ > 0) put(0, 8 - count_);
        put(0x0000, 16);
        put(0xFFFF, 16);
    }

private:
    std::string& out_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

// One deflate state per thread, kept from image to image: making one takes
// about 256 KB, and freeing it let the allocator hand the top of the heap back
// to the system, so that every picture paid for fresh pages again. A reset
// state compresses exactly as a new one.
class ThreadDeflater {
public:
    ~ThreadDeflater() {
        if (ready_) deflateEnd(&z_);
    }
    z_stream& fresh() {
        if (ready_ && deflateReset(&z_) != Z_OK) {
            deflateEnd(&z_);
            ready_ = false;
        }
        if (!ready_) {
            z_ = z_stream{};
            if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
                throw std::runtime_error("zlib could not start.");
            ready_ = true;
        }
        return z_;
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

}  // namespace

std::string encode_png_fast(const unsigned char* pixels, int width, int height, int channels, std::size_t stride) {
    if (channels != 1 && channels != 3) throw std::invalid_argument("A PNG is written from grey or RGB pixels.");
    if (width <= 0 || height <= 0 || !pixels) throw std::invalid_argument("An empty image has no PNG.");
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;

    // Rows unlike the row above go through zlib Sub-filtered. A run of rows
    // equal to the row above (the white of a page, mostly) is written here as
    // Up-filtered rows of zeros, coded as repeats without zlib reading every
    // byte; zlib's own part of the stream is flushed to a byte boundary before
    // such a run and starts afresh after it. The stream is raw deflate inside
    // the zlib header and check written here.
    thread_local ThreadDeflater deflater;
    z_stream& z = deflater.fresh();

    std::string data = "\x78\x01";
    DeflateBits bits(data);
    unsigned char chunk[1 << 16];
    auto compress = [&](const unsigned char* in, std::size_t size, int flush) {
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = static_cast<uInt>(size);
        int status;
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) throw std::runtime_error("zlib could not compress the image.");
            data.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (z.avail_in != 0) throw std::runtime_error("zlib could not compress the image.");
    };

    std::vector<unsigned char> line(row_bytes + 1);
    line[0] = 1;  // Sub
    std::vector<unsigned char> same_row(row_bytes + 1, 0);
    same_row[0] = 2;  // Up, all zeros
    const uLong same_row_check = adler32(1L, same_row.data(), static_cast<uInt>(same_row.size()));
    uLong check = adler32(0L, nullptr, 0);
    bool zlib_open = false;  // zlib holds rows not yet flushed
    auto same_as_above = [&](int y) {
        return y > 0 && std::memcmp(pixels + static_cast<std::size_t>(y) * stride,
                                    pixels + static_cast<std::size_t>(y - 1) * stride, row_bytes) == 0;
    };
    for (int y = 0; y < height;) {
        int repeats = 0;
        while (y + repeats < height && same_as_above(y + repeats)) ++repeats;
        if (repeats > 0) {
            if (zlib_open) compress(nullptr, 0, Z_SYNC_FLUSH);
            bits.put(0, 1);  // not the last block
            bits.put(1, 2);  // fixed codes
            for (int k = 0; k < repeats; ++k) {
                bits.put_symbol(2);
                bits.put_symbol(0);
                std::size_t left = row_bytes - 1;
                for (; left >= 258; left -= 258) bits.put_repeat(258);
                if (left >= 3) bits.put_repeat(static_cast<int>(left));
                else
                    for (; left > 0; --left) bits.put_symbol(0);
                check = adler32_combine(check, same_row_check, static_cast<z_off_t>(same_row.size()));
            }
            bits.put_symbol(256);  // end of block
            const bool last = y + repeats == height;
            bits.align(last);
            if (zlib_open && deflateReset(&z) != Z_OK) throw std::runtime_error("zlib could not compress the image.");
            zlib_open = false;
            y += repeats;
            continue;
        }
        sub_filter(pixels + static_cast<std::size_t>(y) * stride, line.data() + 1, row_bytes,
                   static_cast<std::size_t>(channels));
        check = adler32(check, line.data(), static_cast<uInt>(line.size()));
        compress(line.data(), line.size(), y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
        zlib_open = true;
        ++y;
    }
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>((check >> shift) & 0xFF));

    // Signature, IHDR, one IDAT chunk and IEND.
    std::string png;
    png.reserve(8 + 25 + 12 + data.size() + 12);
    png.append("\x89PNG\r\n\x1a\n", 8);
    auto add_chunk = [&png](const char* type, const unsigned char* body, std::size_t size) {
        unsigned char head[8];
        put_u32(head, static_cast<std::uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        png.append(reinterpret_cast<const char*>(head), 8);
        png.append(reinterpret_cast<const char*>(body), size);
        uLong crc = crc32(0L, head + 4, 4);
        if (size > 0) crc = crc32(crc, body, static_cast<uInt>(size));  // a null body would restart the CRC
        unsigned char tail[4];
        put_u32(tail, static_cast<std::uint32_t>(crc));
        png.append(reinterpret_cast<const char*>(tail), 4);
    };
    unsigned char ihdr[13];
    put_u32(ihdr, static_cast<std::uint32_t>(width));
    put_u32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;                        // bit depth
    ihdr[9] = channels == 3 ? 2 : 0;    // colour type: RGB or grey
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    add_chunk("IHDR", ihdr, sizeof ihdr);
    add_chunk("IDAT", reinterpret_cast<const unsigned char*>(data.data()), data.size());
    add_chunk("IEND", nullptr, 0);
    return png;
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
