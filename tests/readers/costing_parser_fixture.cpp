/*
 * Draws a line sheet as a PDF for the reader tests. The cover starts as text in a small temporary
 * PDF, is rendered to pixels and placed over the whole first page, so the finished cover holds no
 * text to extract. Each later page gets up to three drawn shirts with real text labels beneath,
 * laid out by the constants in the header. The caller receives the builder unsaved and chooses
 * where to write it.
 */
#include "readers/costing_parser_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "docs/pdf/pdf_document.h"

namespace moravel::test {

double photo_left(int slot) { return 60 + slot * 240.0; }

PdfPixels photo_pixels(int width, int height, PdfRgb colour) {
    PdfPixels p;
    p.width = width;
    p.height = height;
    // The buffer starts white, so the loop below colours just the shirt's pixels. The cast comes
    // first so that the product is computed in size_t, not int.
    p.rgb.assign(static_cast<std::size_t>(width) * height * 3, static_cast<char>(255));
    // Adding 0.5 before the cast rounds to the nearest value: 0.5 becomes 127.5, then 128.
    auto byte = [](double v) { return static_cast<char>(static_cast<int>(std::clamp(v, 0.0, 1.0) * 255 + 0.5)); };
    auto set = [&](int x, int y, double r, double g, double b) {
        std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        p.rgb[at] = byte(r);
        p.rgb[at + 1] = byte(g);
        p.rgb[at + 2] = byte(b);
    };
    // A shirt: body, sleeves widening to the shoulders, a round neck.
    const double cx = width / 2.0;
    const double shoulder = height * 0.12, hem = height * 0.97, sleeve_end = height * 0.45;
    const double body_half = width * 0.28, sleeve_half = width * 0.45;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = std::abs(x - cx);
            bool inside = false;
            if (y >= shoulder && y <= hem && dx <= body_half) inside = true;
            if (y >= shoulder && y <= sleeve_end) {
                // t runs from 0 at the shoulder to 1 at the sleeve's end, taking the half-width
                // from 0.45 of the width to 0.348: for 340 pixels, from 153 to about 118.
                const double t = (y - shoulder) / (sleeve_end - shoulder);
                if (dx <= sleeve_half - t * (sleeve_half - body_half) * 0.6 && dx > body_half * 0.5) inside = true;
            }
            // The neck is cut after body and sleeves so that it can clear pixels they marked.
            // Stretching the height by 1.3 flattens it: at width 340 it reaches 34 pixels sideways
            // but about 26 down.
            const double neck = std::hypot(x - cx, (y - shoulder) * 1.3);
            if (neck < width * 0.1) inside = false;
            if (!inside) continue;
            // Integer division makes bands of nine rows, one in three darkened: rows 0 to 8, then
            // 27 to 35.
            const bool stripe = (y / 9) % 3 == 0;
            const double k = stripe ? 0.6 : 1.0;
            set(x, y, colour.r * k, colour.g * k, colour.b * k);
        }
    }
    return p;
}

PdfPixels rendered_cover(const std::vector<std::string>& header, const std::vector<std::string>& footer) {
    PdfBuilder page;
    page.add_page(SHEET_WIDTH, SHEET_HEIGHT);
    double baseline = SHEET_HEIGHT * 0.12 + 50;
    for (const auto& line : header) {
        page.text(SHEET_WIDTH * 0.08, baseline, line, 30);
        baseline += 48;
    }
    // Footer baselines start at 428.4 and step by 40, so five lines fit on the page, the last at
    // 588.4.
    baseline = SHEET_HEIGHT * 0.70;
    for (const auto& line : footer) {
        page.text(SHEET_WIDTH * 0.08, baseline, line, 26);
        baseline += 40;
    }
    // The process id separates test programs running at once, and the atomic counter separates
    // calls within one, so no two covers share a file.
    static std::atomic<int> counter{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("moravel-cover-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".pdf");
    page.save(path);
    docs::pdf::RgbImage image;
    {
        // The inner block closes the document before its file is removed; the rendered image is
        // declared outside and outlives it.
        docs::pdf::PdfDocument doc(path);
        image = doc.render_page(0, 150);
    }
    std::filesystem::remove(path);
    PdfPixels p;
    p.width = image.width;
    p.height = image.height;
    p.rgb.assign(image.pixels.begin(), image.pixels.end());
    return p;
}

PdfBuilder build_line_sheet(const LineSheetFixture& fixture) {
    PdfBuilder pdf;
    pdf.add_page(SHEET_WIDTH, SHEET_HEIGHT);
    pdf.image(0, 0, SHEET_WIDTH, SHEET_HEIGHT, rendered_cover(fixture.cover_header, fixture.cover_footer));
    for (const auto& products : fixture.pages) {
        pdf.add_page(SHEET_WIDTH, SHEET_HEIGHT);
        pdf.text(60, 50, "LINE SHEET", 14);
        for (std::size_t i = 0; i < products.size(); ++i) {
            const auto& product = products[i];
            // The slots start at 60, 300 and 540. The third photo ends at 710 of 792 points, and a
            // fourth would run off the page.
            const double x = photo_left(static_cast<int>(i));
            // 340 by 460 pixels is twice the photo's size in points, so the shape is not
            // stretched.
            pdf.image(x, PHOTO_TOP, PHOTO_WIDTH, PHOTO_HEIGHT, photo_pixels(340, 460, product.colour));
            // With the default gap the style's baseline is 90 + 230 + 12 = 332, and description
            // lines follow at 342, 352 and so on.
            double baseline = PHOTO_TOP + PHOTO_HEIGHT + product.label_gap;
            pdf.text(x + 10, baseline, product.style, LABEL_SIZE);
            for (const auto& line : product.description) {
                baseline += LABEL_LEADING;
                pdf.text(x + 10, baseline, line, LABEL_SIZE - 1);
            }
        }
    }
    return pdf;
}

}  // namespace moravel::test
