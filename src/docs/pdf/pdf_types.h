#pragma once
// Plain values that the PDF platform hands to the readers.
//
// Coordinates are PDF points (1/72 inch) measured from the top left corner of
// the page's visible box, x growing to the right and y downward.
//
// Glyph boxes: a glyph's box runs horizontally from its pen position to the
// pen position plus its advance width; vertically it is one font size high and
// sits on the font's descender: bottom = baseline + |descender| * size and
// top = bottom - size (descender in em units, clamped to 0..0.5). Rotated or
// skewed text gets the bounding box of that box after the text's transform.
// A word's box is the union of its glyph boxes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::docs::pdf {

struct PdfBox {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    double width() const { return x1 - x0; }
    double height() const { return bottom - top; }
};

// A character's text as UTF-8. Up to 14 bytes (any one code point, the
// usual ligatures) sit inside the value itself; longer texts go on the heap.
// A page holds up to millions of characters, so each one's record stays small
// and needs no allocation of its own.
class PdfCharText {
public:
    PdfCharText() noexcept { bytes_[LOCAL] = 0; }
    PdfCharText(std::string_view text) : PdfCharText() { append(text); }
    PdfCharText(const PdfCharText& other) : PdfCharText() { append(other.view()); }
    PdfCharText(PdfCharText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[LOCAL] = 0;
    }
    PdfCharText& operator=(const PdfCharText& other) {
        if (this != &other) *this = PdfCharText(other);
        return *this;
    }
    PdfCharText& operator=(PdfCharText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.bytes_[LOCAL] = 0;
        }
        return *this;
    }
    ~PdfCharText() { release(); }

    std::string_view view() const noexcept {
        if (!on_heap()) return {bytes_, static_cast<unsigned char>(bytes_[LOCAL])};
        const Heap h = heap();
        return {h.data, h.size};
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }

    void append(std::string_view more) {
        const std::string_view now = view();
        const std::size_t total = now.size() + more.size();
        if (total <= LOCAL) {
            std::memcpy(bytes_ + now.size(), more.data(), more.size());
            bytes_[LOCAL] = static_cast<char>(total);
            return;
        }
        if (total > UINT32_MAX) throw std::length_error("character text too long");
        char* data = new char[total];
        std::memcpy(data, now.data(), now.size());
        std::memcpy(data + now.size(), more.data(), more.size());
        release();
        std::memcpy(bytes_, &data, sizeof data);
        const std::uint32_t size = static_cast<std::uint32_t>(total);
        std::memcpy(bytes_ + sizeof data, &size, sizeof size);
        bytes_[LOCAL] = static_cast<char>(HEAP);
    }

    friend bool operator==(const PdfCharText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const PdfCharText& text) { return out << text.view(); }

private:
    static constexpr std::size_t LOCAL = 14;
    static constexpr unsigned char HEAP = 0xFF;
    bool on_heap() const noexcept { return static_cast<unsigned char>(bytes_[LOCAL]) == HEAP; }
    struct Heap {
        char* data;
        std::uint32_t size;
    };
    // Kept as bytes so that the value is byte-aligned and packs tightly beside floats.
    Heap heap() const noexcept {
        Heap h{};
        std::memcpy(&h.data, bytes_, sizeof h.data);
        std::memcpy(&h.size, bytes_ + sizeof h.data, sizeof h.size);
        return h;
    }
    void release() noexcept {
        if (on_heap()) delete[] heap().data;
        bytes_[LOCAL] = 0;
    }
    char bytes_[LOCAL + 1];  // the last byte: the local size, or HEAP
};

// One character as the page draws it, in content-stream order. Coordinates
// are the PDF library's own single precision.
struct PdfChar {
    float x0 = 0, top = 0, x1 = 0, bottom = 0;
    float size = 0;
    PdfCharText text;  // usually one character (ligatures give several)
    bool blank = false;  // white space: ends a word
};
static_assert(sizeof(PdfChar) == 36, "a page keeps up to millions of these");

struct PdfWord {
    std::string text;
    double x0 = 0, x1 = 0, top = 0, bottom = 0;
};

// An axis-parallel ruling segment: horizontal when top == bottom, vertical when x0 == x1.
struct PdfEdge {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool horizontal() const { return bottom - top <= x1 - x0; }
};

// A table row holds one entry per column of its table, left to right: the text
// of the cell that begins in that column (its lines joined with "\n"), or none.
using PdfCell = std::optional<std::string>;
using PdfTableRow = std::vector<PdfCell>;

struct PdfTable {
    PdfBox box;
    std::vector<PdfTableRow> rows;  // top to bottom
};

// Where an image is drawn on the page, in drawing order (images drawn from
// inside form XObjects included).
struct PdfImagePlacement {
    PdfBox box;
    int pixel_width = 0;
    int pixel_height = 0;
};

// A rendered page or page area: rows from the top, three bytes (R, G, B) per pixel.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

enum class WordOrder {
    Reading,  // lines from top to bottom, words from left to right
    Content,  // the order in which the page's content draws the characters
};

}  // namespace moravel::docs::pdf
