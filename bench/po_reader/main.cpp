// Prints the time to read a generated ten-page purchase order as a ratio to
// MuPDF's bare extraction of the same file's text and paths (target: <= 1.5).
#include "readers/po_parser.h"
#include "readers/po_parser_fixture.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double best_ms(int runs, const std::function<void()>& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

struct Counts {
    long segments = 0;
};

void count_point(fz_context*, void* arg, float, float) { ++static_cast<Counts*>(arg)->segments; }
void count_curve(fz_context*, void* arg, float, float, float, float, float, float) {
    ++static_cast<Counts*>(arg)->segments;
}
void count_close(fz_context*, void*) {}
const fz_path_walker COUNTER = {count_point, count_point, count_curve, count_close, nullptr, nullptr, nullptr, nullptr};

struct PathDevice {
    fz_device super;
    Counts* counts;
};

void fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix, fz_colorspace*, const float*,
               float, fz_color_params) {
    fz_walk_path(ctx, path, &COUNTER, reinterpret_cast<PathDevice*>(dev)->counts);
}
void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix,
                 fz_colorspace*, const float*, float, fz_color_params) {
    fz_walk_path(ctx, path, &COUNTER, reinterpret_cast<PathDevice*>(dev)->counts);
}

// Opens the file and, per page, extracts the structured text and walks every drawn path.
long bare_extraction(const char* file) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    Counts counts;
    long chars = 0;
    fz_document* doc = fz_open_document(ctx, file);
    int pages = fz_count_pages(ctx, doc);
    for (int i = 0; i < pages; ++i) {
        fz_page* page = fz_load_page(ctx, doc, i);
        fz_stext_page* text = fz_new_stext_page_from_page(ctx, page, nullptr);
        for (fz_stext_block* b = text->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_TEXT)
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                    for (fz_stext_char* c = l->first_char; c; c = c->next) ++chars;
        fz_drop_stext_page(ctx, text);
        PathDevice* dev = fz_new_derived_device(ctx, PathDevice);
        dev->counts = &counts;
        dev->super.fill_path = fill_path;
        dev->super.stroke_path = stroke_path;
        fz_run_page_contents(ctx, page, &dev->super, fz_identity, nullptr);
        fz_close_device(ctx, &dev->super);
        fz_drop_device(ctx, &dev->super);
        fz_drop_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return chars + counts.segments;
}

}  // namespace

int main() {
    using moravel::test::PoFixture;
    using moravel::test::PoItemRow;
    PoFixture order;
    order.pages = 10;
    PoItemRow row = order.page_four_items.front();
    std::vector<PoItemRow> rows;
    for (int i = 0; i < 25; ++i) {
        row.sku = std::to_string(100300000 + i);
        rows.push_back(row);
    }
    order.page_four_items = rows;
    order.later_page_items = rows;
    const auto path = std::filesystem::temp_directory_path() / "moravel-bench-po-10-pages.pdf";
    moravel::test::build_purchase_order(order).save(path);
    const std::string file = path.string();

    size_t items = 0;
    long extracted = 0;
    // Warm both once, then take the best of several runs of each.
    items = moravel::readers::parse_purchase_order(file)["items"].size();
    extracted = bare_extraction(file.c_str());
    const int runs = 15;
    double reader = best_ms(runs, [&] { items = moravel::readers::parse_purchase_order(file)["items"].size(); });
    double bare = best_ms(runs, [&] { extracted = bare_extraction(file.c_str()); });
    std::filesystem::remove(path);

    std::printf("po_reader: 10-page order, %zu items, %ld characters and path segments\n", items, extracted);
    std::printf("  reader            %8.2f ms\n", reader);
    std::printf("  mupdf text+paths  %8.2f ms\n", bare);
    std::printf("  ratio             %8.2f (target <= 1.50)\n", reader / bare);
    return 0;
}
