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
#include <optional>
#include <string>
#include <vector>

namespace moravel::docs::pdf {

struct PdfBox {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    double width() const { return x1 - x0; }
    double height() const { return bottom - top; }
};

// One character as the page draws it, in content-stream order.
struct PdfChar {
    std::string text;  // UTF-8, usually one character (ligatures give several)
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    double size = 0;
    bool blank = false;  // white space: ends a word
};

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
