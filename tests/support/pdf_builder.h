#pragma once
// Writes small real PDF files byte by byte, so that each test can make the
// document that shows the behaviour it checks. Positions are PDF points from
// the top left corner of the page (y grows downward), the way the reader
// reports them; the builder turns them into PDF's bottom-up coordinates.
// Depends on nothing but the standard library (the benchmark compiles it too).
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::test {

struct PdfRgb {
    double r = 0, g = 0, b = 0;
};

// An image of RGB pixels, rows from the top, three bytes per pixel.
struct PdfPixels {
    int width = 1;
    int height = 1;
    std::string rgb;  // width * height * 3 bytes
    static PdfPixels solid(int width, int height, PdfRgb colour);
};

// One cell of a ruled table: row and column count from 0; `text` may hold
// line breaks (one text line each).
struct PdfTableCell {
    int row = 0;
    int col = 0;
    std::string text;
    int row_span = 1;
    int col_span = 1;
};

enum class PdfRuling {
    Rectangles,   // every cell stroked as a rectangle ("re ... S")
    Lines,        // the grid drawn as stroked line segments
    ThinFills,    // the grid drawn as thin filled rectangles
};

// A table laid on a grid: `xs` are the column edges (columns + 1 values) and
// `tops` the row edges (rows + 1 values), both in points from the top left.
struct PdfTableLayout {
    std::vector<double> xs;
    std::vector<double> tops;
    std::vector<PdfTableCell> cells;
    double font_size = 7;
    PdfRuling ruling = PdfRuling::Rectangles;
};

class PdfBuilder {
public:
    // Starts a new page; later drawing goes to it.
    PdfBuilder& add_page(double width = 612, double height = 792);

    // Text in Helvetica whose baseline starts at (x, baseline). Latin-1
    // characters are written in WinAnsi; anything else becomes "?".
    PdfBuilder& text(double x, double baseline, std::string_view text, double size = 10);
    // Several lines, the first baseline at `baseline`, one line every `leading` points.
    PdfBuilder& text_lines(double x, double baseline, std::string_view lines, double size = 10,
                           double leading = 0);
    PdfBuilder& line(double x0, double y0, double x1, double y1, double width = 0.5);
    PdfBuilder& stroke_rect(double x, double top, double width, double height, double line_width = 0.5);
    PdfBuilder& fill_rect(double x, double top, double width, double height, PdfRgb colour = {});
    // An image XObject drawn into the box; `in_form` draws it from inside a form XObject.
    PdfBuilder& image(double x, double top, double width, double height, const PdfPixels& pixels,
                      bool in_form = false);
    // Operators appended to the page's content stream as they are.
    PdfBuilder& raw(std::string_view operators);
    PdfBuilder& table(const PdfTableLayout& layout);

    // An entry of the document's Info dictionary, written as a PDF string.
    PdfBuilder& info(const std::string& key, const std::string& value);

    int page_count() const { return static_cast<int>(pages_.size()); }
    std::string bytes() const;
    void save(const std::filesystem::path& path) const;

private:
    struct Image {
        PdfPixels pixels;
        bool in_form = false;
        double width = 0, height = 0;  // the form's box
    };
    struct Page {
        double width = 612, height = 792;
        std::string content;
        std::vector<int> images;  // indexes into images_
    };
    Page& current();
    double y(double top) const { return current_height() - top; }
    double current_height() const;

    std::vector<Page> pages_;
    std::vector<Image> images_;
    std::map<std::string, std::string> info_;
};

// The text of a PDF string literal: parentheses and backslashes escaped.
std::string pdf_string_literal(std::string_view text);

}  // namespace moravel::test

namespace moravel::test {

// The bytes of a PDF whose page tree holds no page.
std::string pdf_without_pages();

// A picture of `width` x `height` pixels: white, with a `colour` rectangle
// that leaves `border` white pixels on every side.
PdfPixels framed_pixels(int width, int height, int border, PdfRgb colour);

}  // namespace moravel::test
