// Prints the CPU time to read a generated 40-page tech pack (12 BOM pages, 30
// images) as a ratio to MuPDF's bare extraction of the same file: the
// structured text of every page plus a render of each image box at 180 dpi
// (target: <= 1.5), reading into the folder of the read before, as a read of a
// tech pack read before does; then into an empty folder. Then reads a page of
// 0.5, 1 and 2 MB of text against MuPDF's own text extraction of the same file
// (target: <= 3, and the time per MB the same at every size).
#include "docs/pdf/pdf_document.h"
#include "readers/tech_pack_fixture.h"
#include "readers/tech_pack_parser.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel::test;

namespace {

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The least CPU time of the runs; `wall` gets the least wall time.
double best_ms(int runs, const std::function<void()>& fn, double* wall = nullptr) {
    double best = 1e300, best_wall = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double start = cpu_ms(), start_wall = wall_ms();
        fn();
        best = std::min(best, cpu_ms() - start);
        best_wall = std::min(best_wall, wall_ms() - start_wall);
    }
    if (wall) *wall = best_wall;
    return best;
}

struct ImageDevice {
    fz_device super;
    std::vector<fz_rect>* boxes;
};

void fill_image(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params) {
    reinterpret_cast<ImageDevice*>(dev)->boxes->push_back(fz_transform_rect(fz_unit_rect, ctm));
}

// Per page: the structured text, the image boxes, and each box rendered at 180 dpi.
long bare_extraction(const char* file) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    long work = 0;
    fz_document* doc = fz_open_document(ctx, file);
    int pages = fz_count_pages(ctx, doc);
    const float scale = 180.0f / 72.0f;
    for (int i = 0; i < pages; ++i) {
        fz_page* page = fz_load_page(ctx, doc, i);
        fz_stext_page* text = fz_new_stext_page_from_page(ctx, page, nullptr);
        for (fz_stext_block* b = text->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_TEXT)
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                    for (fz_stext_char* c = l->first_char; c; c = c->next) ++work;
        fz_drop_stext_page(ctx, text);
        std::vector<fz_rect> boxes;
        ImageDevice* dev = fz_new_derived_device(ctx, ImageDevice);
        dev->boxes = &boxes;
        dev->super.fill_image = fill_image;
        fz_run_page_contents(ctx, page, &dev->super, fz_identity, nullptr);
        fz_close_device(ctx, &dev->super);
        fz_drop_device(ctx, &dev->super);
        fz_matrix ctm = fz_scale(scale, scale);
        for (const fz_rect& box : boxes) {
            fz_irect area = fz_round_rect(fz_transform_rect(box, ctm));
            fz_pixmap* pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), area, nullptr, 0);
            fz_clear_pixmap_with_value(ctx, pix, 255);
            fz_device* draw = fz_new_draw_device(ctx, fz_identity, pix);
            fz_run_page(ctx, page, draw, ctm, nullptr);
            fz_close_device(ctx, draw);
            fz_drop_device(ctx, draw);
            work += fz_pixmap_width(ctx, pix);
            fz_drop_pixmap(ctx, pix);
        }
        fz_drop_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return work;
}

TechPackFixture forty_pages() {
    TechPackFixture f = standard_tech_pack();  // 10 pages, 3 BOM pages, 7 images
    for (int k = 0; k < 9; ++k) f.pages.push_back(fabrics_bom_page("Trims " + std::to_string(k + 1)));
    for (int k = 0; k < 21; ++k) {
        TechPackPage page = f.pages[1];  // design intent
        if (k < 5) page.images.push_back({600, 300, 80, 60, framed_pixels(20, 15, 4, {0.3, 0.3, 0.9})});
        f.pages.push_back(page);
    }
    return f;
}

// MuPDF's structured text of every page, and nothing else.
long bare_text(const char* file) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    long work = 0;
    fz_document* doc = fz_open_document(ctx, file);
    for (int i = 0, pages = fz_count_pages(ctx, doc); i < pages; ++i) {
        fz_page* page = fz_load_page(ctx, doc, i);
        fz_stext_page* text = fz_new_stext_page_from_page(ctx, page, nullptr);
        for (fz_stext_block* b = text->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_TEXT)
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                    for (fz_stext_char* c = l->first_char; c; c = c->next) ++work;
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return work;
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / "moravel-bench-tech-pack";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path path = work / "MV-24017.pdf";
    build_tech_pack(forty_pages()).save(path);
    const std::string file = path.string();
    const fs::path previews = work / "previews";

    size_t sections = 0;
    long extracted = 0;
    sections = moravel::readers::parse_tech_pack_pdf(file, previews)["bom_data"].size();
    extracted = bare_extraction(file.c_str());
    // The machine is shared: each round times every kind once, in turn, so
    // that a busy spell weighs on all of them alike; the least of the rounds counts.
    const int rounds = 7;
    double reader = 1e300, fresh = 1e300, bare = 1e300, platform = 1e300;
    double reader_wall = 1e300, bare_wall = 1e300;
    for (int round = 0; round < rounds; ++round) {
        double wall = 0;
        reader = std::min(
            reader,
            best_ms(1, [&] { sections = moravel::readers::parse_tech_pack_pdf(file, previews)["bom_data"].size(); },
                    &wall));
        reader_wall = std::min(reader_wall, wall);
        // The same read into an empty folder (a new import job), where every
        // image is a new file; the folder is removed outside the timing.
        const fs::path folder = work / "fresh";
        fresh = std::min(fresh, best_ms(1, [&] { moravel::readers::parse_tech_pack_pdf(file, folder); }));
        fs::remove_all(folder);
        bare = std::min(bare, best_ms(1, [&] { extracted = bare_extraction(file.c_str()); }, &wall));
        bare_wall = std::min(bare_wall, wall);
        // The PDF platform alone doing the same: every page's text and each image box rendered.
        platform = std::min(platform, best_ms(1, [&] {
            moravel::docs::pdf::PdfDocument pdf(path);
            for (int page = 0; page < pdf.page_count(); ++page) {
                pdf.page_text(page);
                for (const auto& image : pdf.images(page)) pdf.render_area(page, image.box, 180);
            }
        }));
    }

    std::printf("tech_pack_reader: 40-page tech pack, %zu BOM sections, %zu files written, work %ld\n", sections,
                static_cast<size_t>(std::distance(fs::directory_iterator(previews), fs::directory_iterator())),
                extracted);
    std::printf("  reader                 %8.2f ms CPU (wall %.2f ms)\n", reader, reader_wall);
    std::printf("  reader, empty folder   %8.2f ms CPU (ratio %.2f)\n", fresh, fresh / bare);
    std::printf("  mupdf text+renders     %8.2f ms CPU (wall %.2f ms)\n", bare, bare_wall);
    std::printf("  platform text+renders  %8.2f ms CPU (ratio %.2f)\n", platform, platform / bare);
    std::printf("  ratio                  %8.2f (target <= 1.50)\n", reader / bare);

    // A page of 0.5, 1 and 2 MB of text: lines of labels that never fit, so
    // close together that they read as one line.
    std::string line;
    while (line.size() < 2000) line += "Season Model Name BOM Incremental / ";
    bool good = true;
    double first_per_mb = 0;
    for (double mb : {0.5, 1.0, 2.0}) {
        TechPackFixture big = standard_tech_pack();
        // 950 lines of 2,016 characters at 2 MB: under the reader's two million characters a page.
        const int lines = static_cast<int>(950 * mb / 2);
        for (int k = 0; k < lines; ++k) big.pages[1].texts.push_back({36, 40 + k * 0.5, line, 1});
        const fs::path big_path = work / "big.pdf";
        build_tech_pack(big).save(big_path);
        std::string outcome = "read";
        auto read = [&] {
            try {
                moravel::readers::parse_tech_pack_pdf(big_path.string(), previews);
            } catch (const std::exception& e) {
                outcome = e.what();
            }
        };
        double spent = best_ms(1, read);
        if (spent < 2000) spent = std::min(spent, best_ms(2, read));
        const double text = best_ms(3, [&] { bare_text(big_path.c_str()); });
        const double per_mb = spent / mb;
        if (first_per_mb == 0) first_per_mb = per_mb;
        std::printf("  %.1f MB text page       %8.2f ms CPU (%s), mupdf text %.2f ms: ratio %.2f (target <= 3.00), "
                    "%.1f ms per MB\n",
                    mb, spent, outcome.c_str(), text, spent / text, per_mb);
        good = good && outcome == "read" && spent <= 3 * text && per_mb <= 1.5 * first_per_mb;
    }
    std::printf("  large pages: %s\n", good ? "linear and within 3x MuPDF's text" : "DO NOT HOLD");
    fs::remove_all(work);
    return 0;
}
