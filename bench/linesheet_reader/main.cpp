// Prints two ratios for a generated ten-page line sheet, in CPU time (children
// included where they run), since the machine may be shared:
//  - the reader's own time (OCR waits excluded) against MuPDF's bare 170-dpi
//    rendering and word extraction of the same file (target <= 3, with the
//    page and crop PNG files written);
//  - the reader's OCR run per page against a bare
//    "tesseract IMG stdout --psm 11 tsv" on the same image (target <= 1.1).
#include "platform/process.h"
#include "readers/costing_parser.h"
#include "readers/costing_parser_fixture.h"

#include <mupdf/fitz.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct Cpu {
    double self = 0, children = 0, wall = 0;
    long faults = 0;  // minor page faults of this process
    static Cpu now() {
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        timespec clock{};
        clock_gettime(CLOCK_MONOTONIC, &clock);
        return {seconds(self.ru_utime) + seconds(self.ru_stime),
                seconds(children.ru_utime) + seconds(children.ru_stime),
                static_cast<double>(clock.tv_sec) + clock.tv_nsec / 1e9, self.ru_minflt};
    }
    Cpu operator-(const Cpu& o) const {
        return {self - o.self, children - o.children, wall - o.wall, faults - o.faults};
    }
};

// The run of least CPU time: this process's own, or with `children` its
// children's added. `first` (when given) gets the first run, which pays for
// what the process faults in once.
Cpu best_of(int runs, bool children, const std::function<void()>& fn, Cpu* first = nullptr) {
    Cpu best{1e300, 1e300, 1e300, 0};
    auto cost = [children](const Cpu& c) { return c.self + (children ? c.children : 0); };
    for (int i = 0; i < runs; ++i) {
        const Cpu start = Cpu::now();
        fn();
        const Cpu used = Cpu::now() - start;
        if (i == 0 && first) *first = used;
        if (cost(used) < cost(best)) best = used;
    }
    return best;
}

// Every page rendered at 170 dpi and its words extracted, nothing else.
long bare_render_and_words(const char* file) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    long chars = 0;
    fz_document* doc = fz_open_document(ctx, file);
    const int pages = fz_count_pages(ctx, doc);
    const fz_matrix scale = fz_scale(170.0f / 72.0f, 170.0f / 72.0f);
    for (int i = 0; i < pages; ++i) {
        fz_page* page = fz_load_page(ctx, doc, i);
        fz_pixmap* pix = fz_new_pixmap_from_page(ctx, page, scale, fz_device_rgb(ctx), 0);
        chars += fz_pixmap_width(ctx, pix) > 0;
        fz_drop_pixmap(ctx, pix);
        fz_stext_page* text = fz_new_stext_page_from_page(ctx, page, nullptr);
        for (fz_stext_block* b = text->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_TEXT)
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                    for (fz_stext_char* c = l->first_char; c; c = c->next) ++chars;
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return chars;
}

}  // namespace

int main() {
    using namespace moravel::test;
    LineSheetFixture sheet;
    const std::vector<std::string> styles = {"BRL", "SVL", "DKL", "RLL"};
    for (int page = 0; page < 9; ++page) {
        std::vector<LineSheetProduct> products;
        for (int slot = 0; slot < 3; ++slot) {
            const int n = page * 3 + slot;
            products.push_back({styles[n % 4] + std::to_string(2000 + n), {"KNIT POLO SHIRT", "NAVY STRIPE"},
                                {0.1 + 0.08 * slot, 0.2 + 0.05 * page, 0.55}, slot == 2 && page % 3 == 0 ? 40.0 : 12.0});
        }
        sheet.pages.push_back(products);
    }
    const fs::path work = fs::temp_directory_path() / "moravel-bench-linesheet";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path pdf = work / "bench_linesheet.pdf";
    build_line_sheet(sheet).save(pdf);
    const fs::path out = work / "cache" / "bench_linesheet";
    std::size_t items = 0;

    // The reader, whole: its own CPU time, and the OCR program's beside it.
    // The first of three reads is the process's first; the best of the others counts.
    Cpu first_read;
    const Cpu reader = best_of(
        3, false,
        [&] {
            items = moravel::readers::parse_costing_linesheet_with_registry(pdf, out, moravel::Json(), work / "cache")
                        ["items"]
                            .size();
        },
        &first_read);
    long extracted = 0;
    const Cpu bare = best_of(5, false, [&] { extracted = bare_render_and_words(pdf.c_str()); });

    // OCR per page: the reader's run against the bare program on the same images.
    const auto ocr = moravel::readers::ensure_tesseract();
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(out / "pages")) images.push_back(entry.path());
    std::sort(images.begin(), images.end());
    std::size_t words = 0;
    const Cpu reader_ocr = best_of(2, true, [&] {
        for (const auto& image : images) words += moravel::readers::run_tesseract_tsv(ocr, image, "11").size();
    });
    const Cpu bare_ocr = best_of(2, true, [&] {
        for (const auto& image : images) {
            moravel::platform::ProcessRun run;
            run.argv = {ocr.path.string(), image.string(), "stdout", "--psm", "11", "tsv"};
            run.environment = {{"OMP_THREAD_LIMIT", "1"}};
            moravel::platform::run_process(run);
        }
    });
    fs::remove_all(work);

    const double pages = static_cast<double>(images.size());
    const double reader_ocr_page = (reader_ocr.self + reader_ocr.children) / pages;
    const double bare_ocr_page = (bare_ocr.self + bare_ocr.children) / pages;
    std::printf("linesheet_reader: 10-page line sheet, %zu items, %ld characters rendered pages counted\n", items,
                extracted);
    std::printf("  reader, own CPU            %8.3f s (OCR program %.3f s beside it, wall %.3f s, %ld page faults)\n",
                reader.self, reader.children, reader.wall, reader.faults);
    std::printf("  first read, own CPU        %8.3f s (%ld page faults)\n", first_read.self, first_read.faults);
    std::printf("  mupdf render 170 dpi+words %8.3f s (wall %.3f s)\n", bare.self, bare.wall);
    std::printf("  ratio                      %8.2f (target <= 3.00)\n", reader.self / bare.self);
    std::printf("  OCR per page, reader       %8.3f s\n", reader_ocr_page);
    std::printf("  OCR per page, bare program %8.3f s (OMP_THREAD_LIMIT=1 for both)\n", bare_ocr_page);
    std::printf("  ratio                      %8.2f (target <= 1.10)\n", reader_ocr_page / bare_ocr_page);
    return 0;
}
