#pragma once
// A PDF file opened for reading, on MuPDF. What the document readers need of a
// PDF: pages and their sizes, text as lines, words with their boxes, tables
// found from ruling lines, image placements, renderings and the metadata.
//
// Pages are counted from 0. Coordinates and glyph boxes follow pdf_types.h.
// One document owns its own MuPDF context: use it from one thread at a time;
// different documents may be read on different threads at once.
// Every failure of the PDF library comes out as PdfError (docs/pdf/pdf_error.h).
#include "docs/pdf/pdf_error.h"
#include "docs/pdf/pdf_layout.h"
#include "docs/pdf/pdf_types.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::docs::pdf {

// What one document may cost, so that a hostile file (thousands of page
// entries, pages that keep the library busy) ends in a PdfError instead of
// holding the thread that reads it: far beyond any real document.
struct PdfReadLimits {
    int max_pages = 1000;
    // Time spent inside the PDF library on this document, over all its pages
    // and renderings together.
    double max_seconds = 30;
};

class PdfDocument {
public:
    // Opens the file; PdfError when it is missing, not a PDF, damaged beyond
    // repair, protected by a password or has more pages than the limit.
    explicit PdfDocument(const std::filesystem::path& path, PdfReadLimits limits = {});
    ~PdfDocument();
    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Releases the file and the library's memory; later calls fail with PdfError.
    void close();
    const std::filesystem::path& path() const;

    int page_count() const;
    // The page's visible box: x0 and top are 0, x1 is the width and bottom the height.
    PdfBox page_box(int page) const;

    // Every character the page's content draws, in drawing order.
    const std::vector<PdfChar>& chars(int page) const;
    // The axis-parallel lines drawn on the page: stroked segments, the edges of
    // rectangles, and thin filled rectangles as their middle line.
    const std::vector<PdfEdge>& ruling_edges(int page) const;

    // Lines from top to bottom separated by "\n", words by one blank.
    std::string page_text(int page, double x_tolerance = 3, double y_tolerance = 3) const;
    std::vector<PdfWord> words(int page, double x_tolerance = 3, double y_tolerance = 3,
                               WordOrder order = WordOrder::Reading) const;
    // Tables of the page from its ruling lines (found once per page and kept).
    const std::vector<PdfTable>& tables(int page) const;
    const std::vector<PdfImagePlacement>& images(int page) const;

    // The page (with its annotations) rendered on white at `dpi` pixels per inch.
    RgbImage render_page(int page, double dpi) const;
    // Only `area` of the page (points from the top left), clipped to the page.
    RgbImage render_area(int page, const PdfBox& area, double dpi) const;
    // The same drawn into `image`, whose pixel buffer is reused when it is large
    // enough: a reader that renders page after page keeps one buffer instead of
    // having fresh memory handed in (and faulted in) for every page. On failure
    // `image` is left empty.
    void render_page_into(int page, double dpi, RgbImage& image) const;
    void render_area_into(int page, const PdfBox& area, double dpi, RgbImage& image) const;

    // An entry of the document's Info dictionary as its text ("" when absent),
    // e.g. metadata("CreationDate") gives the raw "D:..." text.
    std::string metadata(std::string_view key) const;
    std::string creation_date() const { return metadata("CreationDate"); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moravel::docs::pdf
