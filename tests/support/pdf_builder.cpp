/*
 * Builds small PDF files for tests. Drawing calls append operators to the last page's content and
 * return the builder for chaining; images and Info entries are collected beside the pages. Nothing
 * is numbered until bytes() lays out the objects, writes them while noting their offsets, and ends
 * with the cross-reference table. save() writes that result to disk.
 */
#include "support/pdf_builder.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace moravel::test {

namespace {

// Fixed notation, because PDF numbers have no exponent form. Trailing zeros go, then a bare point:
// 12.5000 becomes 12.5 and 10.0000 becomes 10. The point stops the loop, so zeros of the whole
// part stay. A tiny negative value would end as -0 and is written as 0.
std::string num(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    std::string text = buf;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

// UTF-8 to the single bytes of WinAnsi (Latin-1 range only).
std::string to_latin1(std::string_view text) {
    // C3 A9 becomes the single byte E9. Longer sequences are always above 255, so they are skipped
    // whole and give one question mark per character.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned cp = c;
        size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            cp = 0xFFFF;
            len = 3;
        } else if (c >= 0xF0) {
            cp = 0xFFFF;
            len = 4;
        }
        out += cp < 256 ? static_cast<char>(cp) : '?';
        i += len;
    }
    return out;
}

}  // namespace

// Parentheses and backslashes would end or alter the literal, and a reader may turn a raw carriage
// return into a line feed, so these are escaped. Other bytes pass unchanged; text() therefore
// converts to Latin-1 before calling this.
std::string pdf_string_literal(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + ")";
}

PdfPixels PdfPixels::solid(int width, int height, PdfRgb colour) {
    PdfPixels p;
    p.width = width;
    p.height = height;
    // Expects components from 0 to 1 and rounds to the nearest byte: 0.5 gives 128.
    auto byte = [](double v) { return static_cast<char>(static_cast<int>(v * 255 + 0.5)); };
    for (int i = 0; i < width * height; ++i) {
        p.rgb += byte(colour.r);
        p.rgb += byte(colour.g);
        p.rgb += byte(colour.b);
    }
    return p;
}

PdfBuilder& PdfBuilder::add_page(double width, double height) {
    Page page;
    page.width = width;
    page.height = height;
    pages_.push_back(page);
    return *this;
}

// Drawing before any add_page() starts a default page. The reference lasts only until another page
// is added, as pages_ may then move its contents.
PdfBuilder::Page& PdfBuilder::current() {
    if (pages_.empty()) add_page();
    return pages_.back();
}

// Being const, this cannot add the missing page as current() does, so 792 stands for its height.
double PdfBuilder::current_height() const { return pages_.empty() ? 792 : pages_.back().height; }

PdfBuilder& PdfBuilder::text(double x, double baseline, std::string_view text, double size) {
    Page& page = current();
    // F1 is the font name that bytes() puts in every page's resources.
    page.content += "BT /F1 " + num(size) + " Tf " + num(x) + " " + num(y(baseline)) + " Td " +
                    pdf_string_literal(to_latin1(text)) + " Tj ET\n";
    return *this;
}

PdfBuilder& PdfBuilder::text_lines(double x, double baseline, std::string_view lines, double size,
                                   double leading) {
    // No leading given means 1.2 times the size: 12 for size 10.
    if (leading <= 0) leading = size * 1.2;
    size_t start = 0;
    double at = baseline;
    while (start <= lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        std::string_view one = lines.substr(start, end - start);
        // An empty line draws nothing but still moves down, so "a\n\nb" from 100 with leading 12
        // puts b at 124.
        if (!one.empty()) text(x, at, one, size);
        at += leading;
        start = end + 1;
    }
    return *this;
}

PdfBuilder& PdfBuilder::line(double x0, double y0, double x1, double y1, double width) {
    current().content += num(width) + " w " + num(x0) + " " + num(y(y0)) + " m " + num(x1) + " " +
                         num(y(y1)) + " l S\n";
    return *this;
}

PdfBuilder& PdfBuilder::stroke_rect(double x, double top, double width, double height, double line_width) {
    current().content += num(line_width) + " w " + num(x) + " " + num(y(top + height)) + " " + num(width) +
                         " " + num(height) + " re S\n";
    return *this;
}

PdfBuilder& PdfBuilder::fill_rect(double x, double top, double width, double height, PdfRgb colour) {
    // q and Q confine the colour to this rectangle; text painted later would otherwise take it
    // too.
    current().content += "q " + num(colour.r) + " " + num(colour.g) + " " + num(colour.b) + " rg " + num(x) +
                         " " + num(y(top + height)) + " " + num(width) + " " + num(height) + " re f Q\n";
    return *this;
}

PdfBuilder& PdfBuilder::image(double x, double top, double width, double height, const PdfPixels& pixels,
                              bool in_form) {
    Page& page = current();
    // The position in images_ becomes the name, Im0 for the first, and bytes() uses the same
    // number to link it in the page's resources.
    int index = static_cast<int>(images_.size());
    images_.push_back({pixels, in_form, width, height});
    page.images.push_back(index);
    // A PDF image fills a square of side 1, so the matrix scales it to the wanted size and moves
    // it into place.
    page.content += "q " + num(width) + " 0 0 " + num(height) + " " + num(x) + " " + num(y(top + height)) +
                    " cm /Im" + std::to_string(index) + " Do Q\n";
    return *this;
}

// The operators go in unchanged, in PDF's own coordinates. State they set lasts for the rest of
// the page unless they wrap themselves in q and Q.
PdfBuilder& PdfBuilder::raw(std::string_view operators) {
    current().content += std::string(operators) + "\n";
    return *this;
}

PdfBuilder& PdfBuilder::table(const PdfTableLayout& layout) {
    const auto& xs = layout.xs;
    const auto& tops = layout.tops;
    auto edge_x = [&](int i) { return xs.at(static_cast<size_t>(i)); };
    auto edge_y = [&](int i) { return tops.at(static_cast<size_t>(i)); };
    for (const auto& cell : layout.cells) {
        // xs and tops hold edges, not sizes, so n columns need n + 1 values. With xs 50, 150, 300
        // a cell in column 0 spanning two runs from 50 to 300.
        double x0 = edge_x(cell.col), x1 = edge_x(cell.col + cell.col_span);
        double t0 = edge_y(cell.row), t1 = edge_y(cell.row + cell.row_span);
        switch (layout.ruling) {
        case PdfRuling::Rectangles:
            stroke_rect(x0, t0, x1 - x0, t1 - t0);
            break;
        // Each cell draws all four sides, so an edge shared by neighbours is drawn twice.
        case PdfRuling::Lines:
            line(x0, t0, x1, t0);
            line(x0, t1, x1, t1);
            line(x0, t0, x0, t1);
            line(x1, t0, x1, t1);
            break;
        // Rules made of filled bars 0.8 thick, shifted by 0.4 so that they are centred on the
        // edge.
        case PdfRuling::ThinFills:
            fill_rect(x0, t0 - 0.4, x1 - x0, 0.8);
            fill_rect(x0, t1 - 0.4, x1 - x0, 0.8);
            fill_rect(x0 - 0.4, t0, 0.8, t1 - t0);
            fill_rect(x1 - 0.4, t0, 0.8, t1 - t0);
            break;
        }
        // The text starts 2 in from the left and its first baseline lies 2 plus the font size
        // below the top: 112 for a top of 100 and size 10.
        if (!cell.text.empty())
            text_lines(x0 + 2, t0 + 2 + layout.font_size, cell.text, layout.font_size, layout.font_size * 1.25);
    }
    return *this;
}

// Setting a key again replaces its value. The key is written as it is after a slash, so it must be
// a plain PDF name.
PdfBuilder& PdfBuilder::info(const std::string& key, const std::string& value) {
    info_[key] = value;
    return *this;
}

// Works on a copy of the pages and changes nothing in the builder, so it can be called again after
// more drawing.
std::string PdfBuilder::bytes() const {
    std::vector<Page> pages = pages_;
    if (pages.empty()) pages.push_back(Page{});
    // Objects: 1 catalog, 2 page tree, 3 font, then per page (page, content),
    // then per image (image[, form]), then the Info dictionary.
    std::vector<std::string> objects(3);
    // All numbers are given out before any object is written, since pages refer to images that
    // come later. Two pages, one image in a form and an Info entry give pages 4 and 6, contents 5
    // and 7, image 8, form 9 and Info 10.
    int next = 4;
    std::vector<int> page_ids;
    for (size_t i = 0; i < pages.size(); ++i) {
        page_ids.push_back(next);
        next += 2;
    }
    std::vector<int> image_ids, form_ids;
    for (const auto& img : images_) {
        image_ids.push_back(next++);
        // 0 can mean "no form" because object 0 is never a real object.
        form_ids.push_back(img.in_form ? next++ : 0);
    }
    int info_id = info_.empty() ? 0 : next++;
    objects.resize(static_cast<size_t>(next));
    auto ref = [](int id) { return std::to_string(id) + " 0 R"; };

    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int id : page_ids) kids += ref(id) + " ";
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    // The length counts the data alone, without the line breaks around it.
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        std::string xobjects;
        for (int index : page.images) {
            size_t k = static_cast<size_t>(index);
            // A page names the form when there is one, and the form draws the image. The form's
            // box is also a square of side 1, so the page's matrix suits both.
            xobjects += "/Im" + std::to_string(index) + " " + ref(form_ids[k] ? form_ids[k] : image_ids[k]) + " ";
        }
        std::string resources = "<< /Font << /F1 3 0 R >>";
        if (!xobjects.empty()) resources += " /XObject << " + xobjects + ">>";
        resources += " >>";
        objects[static_cast<size_t>(page_ids[i])] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page.width) + " " + num(page.height) +
            "] /Resources " + resources + " /Contents " + ref(page_ids[i] + 1) + " >>";
        objects[static_cast<size_t>(page_ids[i] + 1)] = stream("", page.content);
    }
    for (size_t k = 0; k < images_.size(); ++k) {
        const Image& img = images_[k];
        objects[static_cast<size_t>(image_ids[k])] =
            stream("/Type /XObject /Subtype /Image /Width " + std::to_string(img.pixels.width) + " /Height " +
                       std::to_string(img.pixels.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                   img.pixels.rgb);
        if (img.in_form)
            objects[static_cast<size_t>(form_ids[k])] =
                stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Img " +
                           ref(image_ids[k]) + " >> >>",
                       "q 1 0 0 1 0 0 cm /Img Do Q");
    }
    if (info_id) {
        std::string dict = "<< ";
        for (const auto& [key, value] : info_) dict += "/" + key + " " + pdf_string_literal(value) + " ";
        objects[static_cast<size_t>(info_id)] = dict + ">>";
    }

    // The bytes above 127 in the second line tell tools that the file is binary.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(objects.size(), 0);
    for (size_t id = 1; id < objects.size(); ++id) {
        // Offsets count from the start of the file, so nothing may later be inserted before an
        // object.
        offsets[id] = out.size();
        out += std::to_string(id) + " 0 obj\n" + objects[id] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f \n";
    for (size_t id = 1; id < objects.size(); ++id) {
        char buf[32];
        // Each table entry must be exactly 20 bytes, which is why a space precedes the line break.
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", offsets[id]);
        out += buf;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size()) + " /Root 1 0 R";
    if (info_id) out += " /Info " + ref(info_id);
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The folder must already exist. Throws when the file cannot be opened or the write reports a
// failure.
void PdfBuilder::save(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    std::string data = bytes();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace moravel::test

namespace moravel::test {

std::string pdf_without_pages() {
    // No cross-reference table: the reader rebuilds it from the two objects.
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
           "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
           "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// White with a coloured middle. A border of half the width or height or more leaves no middle, and
// all stays white.
PdfPixels framed_pixels(int width, int height, int border, PdfRgb colour) {
    PdfPixels p = PdfPixels::solid(width, height, PdfRgb{1, 1, 1});
    // A single pixel from solid() gives the colour's three bytes with the same rounding as
    // elsewhere.
    PdfPixels inner = PdfPixels::solid(1, 1, colour);
    for (int y = border; y < height - border; ++y)
        for (int x = border; x < width - border; ++x)
            p.rgb.replace(static_cast<size_t>((y * width + x) * 3), 3, inner.rgb);
    return p;
}

}  // namespace moravel::test
