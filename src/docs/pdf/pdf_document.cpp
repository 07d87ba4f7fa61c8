/*
 * Reads PDF pages through MuPDF into characters, ruling edges and image positions, and renders
 * areas of pages to RGB pixels. On first demand, page_content runs a page through a custom device
 * whose callbacks hand the drawing calls to a Collector; the result is cached per page, and text,
 * words and tables are derived from it. Rendered pixels are not cached but drawn anew. Opening,
 * reading and rendering share one time allowance, enforced by an allocator that starts to fail,
 * and page work also has an allocation budget. After close, page calls throw.
 */
#include "docs/pdf/pdf_document.h"

#include "core/utf8.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <limits>
#include <optional>

// MuPDF reports failures by longjmp (fz_try/fz_catch). The rules kept here:
// inside fz_try only MuPDF calls and plain values, no C++ object is created
// and no C++ exception may escape (device and path callbacks catch their own
// and turn them into fz_throw from a frame without destructors); variables set
// inside fz_try and read after it are fz_var'd; the C++ exception is thrown
// only after the fz_try/fz_catch blocks have ended.

namespace moravel::docs::pdf {

namespace {

// What one page may draw before it counts as hostile: far beyond any real
// form, and small enough that a page of forms calling forms ends in seconds.
constexpr long PAGE_CALL_LIMIT = 200'000;       // drawing calls (text runs, paths, clips, images...)
constexpr long PAGE_SEGMENT_LIMIT = 5'000'000;  // path segments
constexpr size_t PAGE_CHAR_LIMIT = 2'000'000;
// At three bytes per pixel this caps the render buffer at 360 MB.
constexpr double RENDER_PIXEL_LIMIT = 120'000'000;
// Allocations the library may make while one page is read. Forms calling
// forms that draw nothing reach no device call, but every call allocates.
constexpr long PAGE_ALLOCATION_LIMIT = 600'000;  // a busy real page makes a few thousand

using Clock = std::chrono::steady_clock;

// The library's allocator, with a budget that is switched on while a page is
// read, and the document's time limit, looked at every few allocations while
// the library works on the document.
struct AllocationBudget {
    bool active = false;
    bool exceeded = false;
    long left = 0;
    bool timed = false;
    bool timed_out = false;
    Clock::time_point deadline{};
    unsigned calls = 0;
    // Decides whether one allocation may go ahead. A false makes the allocator return null, which
    // MuPDF turns into an exception. Both refusals last: timed_out stays set and left stays below
    // zero, so further requests of the same piece of work fail too.
    bool take() {
        if (timed) {
            // Reading the clock on every 64th allocation keeps the check cheap. Once timed_out is
            // set, it stays so for the caller to read, until the next Timed clears it.
            if ((++calls & 63u) == 0 && Clock::now() > deadline) timed_out = true;
            if (timed_out) return false;
        }
        if (!active) return true;
        if (--left >= 0) return true;
        exceeded = true;
        return false;
    }
};

void* budget_malloc(void* user, size_t size) {
    return static_cast<AllocationBudget*>(user)->take() ? std::malloc(size) : nullptr;
}
// A refused realloc leaves the old block untouched and still owned by the library, as the C
// function does on failure.
void* budget_realloc(void* user, void* old, size_t size) {
    return static_cast<AllocationBudget*>(user)->take() ? std::realloc(old, size) : nullptr;
}
// Frees ignore the budget, so cleanup works after it has run out.
void budget_free(void*, void* ptr) { std::free(ptr); }

void quiet(void*, const char*) {}

bool finite(const fz_rect& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// Covers the ASCII blanks, the no-break spaces, U+2000 up to the zero-width U+200B, and the
// ideographic space. A glyph without a code point (0 or below) is not blank, though its text
// becomes U+FFFD.
bool is_blank(int ucs) {
    return ucs == 32 || (ucs >= 9 && ucs <= 13) || ucs == 0xA0 || (ucs >= 0x2000 && ucs <= 0x200B) ||
           ucs == 0x202F || ucs == 0x205F || ucs == 0x3000;
}

// MuPDF gives 0 or a negative value for a glyph without a code point.
void append_text_utf8(PdfCharText& out, int ucs) {
    char bytes[4];
    out.append({bytes, moravel::encode_utf8(ucs <= 0 ? char32_t{0xFFFD} : static_cast<char32_t>(ucs), bytes)});
}

// What is kept of one page, in points from the top left corner of its box, with y growing
// downwards.
struct PageContent {
    PdfBox box;
    std::vector<PdfChar> chars;
    std::vector<PdfEdge> edges;
    std::vector<PdfImagePlacement> images;
    // Unset means the tables have not been looked for yet; an empty vector means none were found.
    std::optional<std::vector<PdfTable>> tables;
};

// One piece of a path from a to b. A curve keeps just its end points: it gives no edge itself, but
// its flag disqualifies the filled subpath it belongs to.
struct PathSegment {
    fz_point a, b;
    bool curve;
};

// Receives what the page draws. Every method is noexcept and reports failure
// by returning false with the reason in `error`.
struct Collector {
    PageContent* out = nullptr;
    double dx = 0, dy = 0;  // page origin, subtracted from every coordinate
    long calls = 0;
    long segments = 0;
    // A fixed array, so that recording "out of memory" needs no allocation.
    char error[160] = {0};
    // The path being walked, in device space.
    std::vector<PathSegment> path;
    fz_point start{0, 0}, current{0, 0};

    bool fail(const char* reason) noexcept {
        std::snprintf(error, sizeof error, "%s", reason);
        return false;
    }
    bool spend(long n) noexcept {
        calls += n;
        return calls <= PAGE_CALL_LIMIT || fail("the page draws too much to be read");
    }
    bool add_char(int ucs, fz_rect box, float size) noexcept {
        if (!finite(box) || !std::isfinite(size)) return true;
        if (out->chars.size() >= PAGE_CHAR_LIMIT) return fail("the page holds too many characters to be read");
        try {
            // A text page holds up to millions of characters: growing four times
            // over moves each far fewer times than doubling, and the room not
            // yet written is never touched.
            std::vector<PdfChar>& chars = out->chars;
            // Capacities run 256, 1024, 4096 and on to 1,048,576, where the next step is cut to
            // the limit of 2,000,000. The size check above guarantees that this still leaves room
            // for one more.
            if (chars.size() == chars.capacity())
                chars.reserve(std::min(std::max<size_t>(chars.capacity() * 4, 256), PAGE_CHAR_LIMIT));
            PdfChar& c = chars.emplace_back();
            append_text_utf8(c.text, ucs);
            c.x0 = static_cast<float>(box.x0 - dx);
            c.x1 = static_cast<float>(box.x1 - dx);
            c.top = static_cast<float>(box.y0 - dy);
            c.bottom = static_cast<float>(box.y1 - dy);
            c.size = size;
            c.blank = is_blank(ucs);
            return true;
        } catch (...) {
            return fail("out of memory");
        }
    }
    // The further characters of a ligature belong to the glyph before them.
    bool extend_char(int ucs) noexcept {
        if (out->chars.empty() || ucs < 0) return true;
        try {
            append_text_utf8(out->chars.back().text, ucs);
            return true;
        } catch (...) {
            return fail("out of memory");
        }
    }
    bool add_image(fz_rect box, int w, int h) noexcept {
        if (!spend(1)) return false;
        if (!finite(box)) return true;
        try {
            out->images.push_back({{box.x0 - dx, box.y0 - dy, box.x1 - dx, box.y1 - dy}, w, h});
            return true;
        } catch (...) {
            return fail("out of memory");
        }
    }
    bool add_segment(fz_point a, fz_point b, bool curve) noexcept {
        if (++segments > PAGE_SEGMENT_LIMIT) return fail("the page draws too much to be read");
        try {
            path.push_back({a, b, curve});
            return true;
        } catch (...) {
            return fail("out of memory");
        }
    }
    // Orders the corners so that x0 <= x1 and top <= bottom whichever way the line was drawn, then
    // moves them to the page origin. push_back may throw, so this must run under the try blocks of
    // finish_stroke and finish_fill.
    void add_edge(double x0, double top, double x1, double bottom) {
        if (!std::isfinite(x0) || !std::isfinite(top) || !std::isfinite(x1) || !std::isfinite(bottom)) return;
        out->edges.push_back({std::min(x0, x1) - dx, std::min(top, bottom) - dy, std::max(x0, x1) - dx,
                              std::max(top, bottom) - dy});
    }
    // A segment that runs along one axis (within half a point) becomes an edge.
    void add_straight(fz_point a, fz_point b) {
        constexpr double slack = 0.5;
        // A line from (10, 100) to (200, 100.4) differs by 0.4 in y, so it becomes a level edge at
        // y = 100.2. Slanted lines, and specks no longer than half a point both ways, match
        // neither branch and give nothing.
        if (std::abs(a.y - b.y) <= slack && std::abs(a.x - b.x) > slack) {
            double y = (a.y + b.y) / 2;
            add_edge(a.x, y, b.x, y);
        } else if (std::abs(a.x - b.x) <= slack && std::abs(a.y - b.y) > slack) {
            double x = (a.x + b.x) / 2;
            add_edge(x, a.y, x, b.y);
        }
    }
    bool finish_stroke() noexcept {
        try {
            for (const auto& s : path)
                if (!s.curve) add_straight(s.a, s.b);
            path.clear();
            return true;
        } catch (...) {
            return fail("out of memory");
        }
    }
    // Filled axis-parallel rectangles: thin ones are one ruling line, others
    // give their four edges; white fills draw nothing on paper and are skipped.
    bool finish_fill(bool white) noexcept {
        try {
            fill_subpaths(white);
            path.clear();
            return true;
        } catch (...) {
            return fail("out of memory");
        }
    }
    std::vector<size_t> subpath_starts;  // index in `path` where each subpath begins

    // Splits the path into its subpaths and judges each on its own, so one fill call can hold many
    // rectangles. A subpath counts as a rectangle when every segment, the implied closing one
    // included, lies along a side of its bounding box. It must run before path is cleared, as the
    // starts are indices into it.
    void fill_subpaths(bool white) {
        // An end marker turns the starts into ranges: two rectangles of four segments have starts
        // 0 and 4, and with 8 added the loop takes 0 to 4 and 4 to 8.
        subpath_starts.push_back(path.size());
        for (size_t k = 0; k + 1 < subpath_starts.size(); ++k) {
            size_t from = subpath_starts[k], to = subpath_starts[k + 1];
            if (from == to) continue;
            double x0 = path[from].a.x, x1 = x0, y0 = path[from].a.y, y1 = y0;
            bool straight = true;
            for (size_t i = from; i < to; ++i) {
                const PathSegment& s = path[i];
                if (s.curve) straight = false;
                for (fz_point p : {s.a, s.b}) {
                    x0 = std::min<double>(x0, p.x);
                    x1 = std::max<double>(x1, p.x);
                    y0 = std::min<double>(y0, p.y);
                    y1 = std::max<double>(y1, p.y);
                }
            }
            if (!straight) continue;
            const double slack = 0.5;
            // True when a-b runs level on the top or bottom side, or upright on the left or right
            // side, within half a point. A diagonal fails, and so does the inner corner of an L
            // shape.
            auto on_border = [&](fz_point a, fz_point b) {
                bool h = std::abs(a.y - b.y) <= slack && (std::abs(a.y - y0) <= slack || std::abs(a.y - y1) <= slack);
                bool v = std::abs(a.x - b.x) <= slack && (std::abs(a.x - x0) <= slack || std::abs(a.x - x1) <= slack);
                return h || v;
            };
            bool rect = on_border(path[to - 1].b, path[from].a);  // the fill closes the subpath
            for (size_t i = from; i < to && rect; ++i) rect = on_border(path[i].a, path[i].b);
            if (!rect) continue;
            const double thin = 3;
            double w = x1 - x0, h = y1 - y0;
            if (w <= thin && h <= thin) continue;
            // A bar 200 wide and 1 high, from y 50 to 51, gives one edge at y = 50.5 rather than
            // two close ones.
            if (h <= thin) {
                add_edge(x0, (y0 + y1) / 2, x1, (y0 + y1) / 2);
            } else if (w <= thin) {
                add_edge((x0 + x1) / 2, y0, (x0 + x1) / 2, y1);
            } else if (!white) {
                // White is tested last, so it matters just for rectangles both wider and higher
                // than 3 points.
                add_edge(x0, y0, x1, y0);
                add_edge(x0, y1, x1, y1);
                add_edge(x0, y0, x0, y1);
                add_edge(x1, y0, x1, y1);
            }
        }
        subpath_starts.clear();
    }
    bool mark_subpath() noexcept {
        try {
            subpath_starts.push_back(path.size());
            return true;
        } catch (...) {
            return fail("out of memory");
        }
    }
};

struct CollectDevice {
    // Must stay the first member: MuPDF hands back a pointer to it, and sink_of casts that to the
    // whole CollectDevice.
    fz_device super;
    Collector* sink;
};

Collector* sink_of(fz_device* dev) { return reinterpret_cast<CollectDevice*>(dev)->sink; }

// ---- path walking (device space)

struct Walk {
    // State of one fz_walk_path call. The callbacks do not throw on a failure: the first one
    // clears ok, the rest of the path adds nothing, and walk throws once at the end.
    Collector* sink;
    fz_matrix ctm;
    bool ok;
};

void walk_moveto(fz_context*, void* arg, float x, float y) {
    Walk* w = static_cast<Walk*>(arg);
    w->sink->start = w->sink->current = fz_transform_point(fz_make_point(x, y), w->ctm);
    if (w->ok) w->ok = w->sink->mark_subpath();
}
void walk_lineto(fz_context*, void* arg, float x, float y) {
    Walk* w = static_cast<Walk*>(arg);
    fz_point p = fz_transform_point(fz_make_point(x, y), w->ctm);
    if (w->ok) w->ok = w->sink->add_segment(w->sink->current, p, false);
    w->sink->current = p;
}
void walk_curveto(fz_context*, void* arg, float, float, float, float, float x3, float y3) {
    Walk* w = static_cast<Walk*>(arg);
    fz_point p = fz_transform_point(fz_make_point(x3, y3), w->ctm);
    if (w->ok) w->ok = w->sink->add_segment(w->sink->current, p, true);
    w->sink->current = p;
}
void walk_closepath(fz_context*, void* arg) {
    Walk* w = static_cast<Walk*>(arg);
    if (w->ok && (w->sink->current.x != w->sink->start.x || w->sink->current.y != w->sink->start.y))
        w->ok = w->sink->add_segment(w->sink->current, w->sink->start, false);
    w->sink->current = w->sink->start;
}
// A rectangle becomes one subpath of four segments, the last added by walk_closepath. One of no
// height, say from (10, 50) to (200, 50), is back at its start after three, and when filled still
// gives one edge at y = 50.
void walk_rectto(fz_context* ctx, void* arg, float x1, float y1, float x2, float y2) {
    walk_moveto(ctx, arg, x1, y1);
    walk_lineto(ctx, arg, x2, y1);
    walk_lineto(ctx, arg, x2, y2);
    walk_lineto(ctx, arg, x1, y2);
    walk_closepath(ctx, arg);
}

// The empty slots are quadto, curvetov and curvetoy, which MuPDF then delivers as curveto.
const fz_path_walker WALKER = {walk_moveto, walk_lineto, walk_curveto, walk_closepath, nullptr, nullptr, nullptr,
                               walk_rectto};

// Loads one path into the Collector; finish_fill or finish_stroke must follow to use it. Both
// lists are cleared first, because finish_stroke empties path but not subpath_starts, and stale
// starts would index a path that is gone.
void walk(fz_context* ctx, Collector* sink, const fz_path* path, fz_matrix ctm) {
    if (!sink->spend(1)) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
    Walk w{sink, ctm, true};
    sink->path.clear();
    sink->subpath_starts.clear();
    sink->start = sink->current = fz_make_point(0, 0);
    fz_walk_path(ctx, path, &WALKER, &w);
    if (!w.ok) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
}

// The component count picks the test: grey and RGB are white near 1, CMYK near 0, where no ink is
// laid. A grey of 0.995 counts as white. Without a colour, or with another count, the fill is
// taken as visible.
bool is_white(fz_context* ctx, fz_colorspace* cs, const float* color) {
    if (!cs || !color) return false;
    int n = fz_colorspace_n(ctx, cs);
    if (n == 1) return color[0] >= 0.99f;
    if (n == 3) return color[0] >= 0.99f && color[1] >= 0.99f && color[2] >= 0.99f;
    if (n == 4) return color[0] <= 0.01f && color[1] <= 0.01f && color[2] <= 0.01f && color[3] <= 0.01f;
    return false;
}

void dev_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float, fz_color_params) {
    Collector* sink = sink_of(dev);
    walk(ctx, sink, path, ctm);
    if (!sink->finish_fill(is_white(ctx, cs, color))) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
}

void dev_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix ctm,
                     fz_colorspace*, const float*, float, fz_color_params) {
    Collector* sink = sink_of(dev);
    walk(ctx, sink, path, ctm);
    if (!sink->finish_stroke()) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
}

// Adds the glyphs of a text object with their boxes. The text callbacks all come here, so text is
// kept whether it is filled, stroked, used as a clip or invisible.
void collect_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    Collector* sink = sink_of(dev);
    if (!sink->spend(1)) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
    for (const fz_text_span* span = text->head; span; span = span->next) {
        float descender = fz_font_descender(ctx, span->font);
        // Keeps the descender within -0.5 to 0, whatever the font file says; the negated test also
        // turns NaN into 0.
        if (!(descender <= 0)) descender = 0;
        if (descender < -0.5f) descender = -0.5f;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            // A negative glyph id marks a further character of the previous glyph, as when one
            // glyph stands for f and i.
            if (item.gid < 0) {
                if (!sink->extend_char(item.ucs)) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
                continue;
            }
            float advance = fz_advance_glyph(ctx, span->font, item.gid, span->wmode);
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            fz_matrix m = fz_concat(trm, ctm);
            // The box is one em high in glyph space: a descender of -0.2 makes it run from -0.2 to
            // 0.8, which at size 10 is 10 points. The expansion is the square root of the
            // determinant's absolute value, so it gives 10 too, also for turned text.
            fz_rect box = fz_transform_rect(fz_make_rect(0, descender, advance, descender + 1), m);
            if (!sink->add_char(item.ucs, box, fz_matrix_expansion(m)))
                fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
        }
    }
}

void dev_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                   float, fz_color_params) {
    collect_text(ctx, dev, text, ctm);
}
void dev_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                     fz_colorspace*, const float*, float, fz_color_params) {
    collect_text(ctx, dev, text, ctm);
}
void dev_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    collect_text(ctx, dev, text, ctm);
}
void dev_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                          fz_matrix ctm, fz_rect) {
    collect_text(ctx, dev, text, ctm);
}
// Invisible text arrives here, such as the layer an OCR program lays over a scan, and is kept like
// the rest.
void dev_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    collect_text(ctx, dev, text, ctm);
}

void add_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm) {
    Collector* sink = sink_of(dev);
    // PDF images fill the unit square, so the matrix alone gives place and size: scaling by 200
    // and 100 gives a box of 200 x 100 points, whatever the image's pixel size.
    fz_rect box = fz_transform_rect(fz_unit_rect, ctm);
    if (!sink->add_image(box, image ? image->w : 0, image ? image->h : 0))
        fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
}
void dev_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
    add_image(ctx, dev, image, ctm);
}
void dev_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace*,
                         const float*, float, fz_color_params) {
    add_image(ctx, dev, image, ctm);
}

// Calls that draw nothing we keep still count, so that a page cannot keep us busy forever.
void count_call(fz_context* ctx, fz_device* dev) {
    Collector* sink = sink_of(dev);
    if (!sink->spend(1)) fz_throw(ctx, FZ_ERROR_GENERIC, "%s", sink->error);
}
void dev_clip_path(fz_context* ctx, fz_device* dev, const fz_path*, int, fz_matrix, fz_rect) { count_call(ctx, dev); }
void dev_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path*, const fz_stroke_state*, fz_matrix,
                          fz_rect) {
    count_call(ctx, dev);
}
void dev_fill_shade(fz_context* ctx, fz_device* dev, fz_shade*, fz_matrix, float, fz_color_params) {
    count_call(ctx, dev);
}
void dev_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix, fz_rect) { count_call(ctx, dev); }
void dev_pop_clip(fz_context* ctx, fz_device* dev) { count_call(ctx, dev); }
void dev_begin_group(fz_context* ctx, fz_device* dev, fz_rect, fz_colorspace*, int, int, int, float) {
    count_call(ctx, dev);
}
void dev_end_group(fz_context* ctx, fz_device* dev) { count_call(ctx, dev); }
void dev_begin_mask(fz_context* ctx, fz_device* dev, fz_rect, int, fz_colorspace*, const float*, fz_color_params) {
    count_call(ctx, dev);
}
void dev_end_mask(fz_context* ctx, fz_device* dev) { count_call(ctx, dev); }
int dev_begin_tile(fz_context* ctx, fz_device* dev, fz_rect, fz_rect, float, float, fz_matrix, int) {
    count_call(ctx, dev);
    // Zero says that the tile is not cached, so the library goes on to run its contents through
    // this device.
    return 0;
}
void dev_end_tile(fz_context* ctx, fz_device* dev) { count_call(ctx, dev); }

// MuPDF allocates and zeroes the device, so callbacks not set here stay null and are skipped. The
// allocation may throw, so this must be called inside fz_try. The sink is borrowed and must
// outlive the device.
fz_device* new_collect_device(fz_context* ctx, Collector* sink) {
    CollectDevice* dev = fz_new_derived_device(ctx, CollectDevice);
    dev->sink = sink;
    dev->super.fill_path = dev_fill_path;
    dev->super.stroke_path = dev_stroke_path;
    dev->super.clip_path = dev_clip_path;
    dev->super.clip_stroke_path = dev_clip_stroke_path;
    dev->super.fill_text = dev_fill_text;
    dev->super.stroke_text = dev_stroke_text;
    dev->super.clip_text = dev_clip_text;
    dev->super.clip_stroke_text = dev_clip_stroke_text;
    dev->super.ignore_text = dev_ignore_text;
    dev->super.fill_shade = dev_fill_shade;
    dev->super.fill_image = dev_fill_image;
    dev->super.fill_image_mask = dev_fill_image_mask;
    dev->super.clip_image_mask = dev_clip_image_mask;
    dev->super.pop_clip = dev_pop_clip;
    dev->super.begin_mask = dev_begin_mask;
    dev->super.end_mask = dev_end_mask;
    dev->super.begin_group = dev_begin_group;
    dev->super.end_group = dev_end_group;
    dev->super.begin_tile = dev_begin_tile;
    dev->super.end_tile = dev_end_tile;
    return &dev->super;
}

// A copy of the library's message, needed because the original lives in the context, which the
// constructor releases before it builds its exception. Being a plain array, it can be filled
// inside fz_catch.
struct Message {
    char text[512] = {0};
    void take(fz_context* ctx) { std::snprintf(text, sizeof text, "%s", fz_caught_message(ctx)); }
};

}  // namespace

struct PdfDocument::Impl {
    std::filesystem::path path;
    std::string name;  // the file name, for messages
    AllocationBudget budget;
    // Holds the address of budget, so an Impl must stay where it is; moving a PdfDocument moves
    // just the pointer to it.
    fz_alloc_context allocator{&budget, budget_malloc, budget_realloc, budget_free};
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    int pages = 0;
    // A map, because chars, tables and the like hand out references into it: adding a page leaves
    // the others in place.
    std::map<int, PageContent> content;
    PdfReadLimits limits;
    Clock::duration spent{};  // inside the library so far

    // Runs the library's work on this document within what is left of its
    // time: the allocator fails once the time is up, which ends the work.
    class Timed {
    public:
        explicit Timed(Impl& impl) : impl_(impl), start_(Clock::now()) {
            // Throws before the budget is touched when no time is left.
            impl.check_time();
            // With a limit of 60 s and 12.5 s already spent, the deadline falls 47.5 s after the
            // start.
            auto left = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(impl.limits.max_seconds)) -
                        impl.spent;
            impl.budget.timed = true;
            impl.budget.timed_out = false;
            impl.budget.deadline = start_ + left;
        }
        // Stops the clock on every way out, exceptions included, and charges the elapsed time to
        // the document.
        ~Timed() {
            impl_.budget.timed = false;
            impl_.spent += Clock::now() - start_;
        }
        Timed(const Timed&) = delete;
        Timed& operator=(const Timed&) = delete;

    private:
        Impl& impl_;
        Clock::time_point start_;
    };
    std::string time_limit_text() const {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", limits.max_seconds);
        return "PDF file " + name + " takes too long to read (more than " + seconds + " s); reading it was stopped.";
    }
    void check_time() const {
        if (spent >= std::chrono::duration<double>(limits.max_seconds)) throw PdfError(time_limit_text());
    }

    ~Impl() { release(); }
    // The order matters: the document is dropped through its context, then the context itself.
    // Both pointers end null, so a second call has nothing left to drop and check_open reports a
    // closed file. Clearing content ends the references handed out earlier.
    void release() {
        content.clear();
        if (ctx) {
            fz_drop_document(ctx, doc);
            fz_drop_context(ctx);
        }
        doc = nullptr;
        ctx = nullptr;
    }
    void check_open() const {
        if (!doc) throw PdfError("PDF file " + name + " is closed.");
    }
    void check_page(int page) const {
        check_open();
        if (page < 0 || page >= pages)
            throw PdfError("PDF file " + name + " has no page " + std::to_string(page + 1) + ".");
    }
    [[noreturn]] void fail_page(int page, const char* reason) const {
        throw PdfError("Cannot read page " + std::to_string(page + 1) + " of PDF file " + name + ": " + reason,
                       PdfError::Unreadable{});
    }
    PageContent& page_content(int page);
};

// Returns the page's cached content, or reads it by running the page through a collecting device.
// The result is stored on success alone, so a page that failed is read again on the next call.
PageContent& PdfDocument::Impl::page_content(int page) {
    check_page(page);
    auto found = content.find(page);
    if (found != content.end()) return found->second;

    PageContent result;
    Collector collector;
    collector.out = &result;
    Message message;
    bool failed = false;
    fz_page* fzpage = nullptr;
    fz_device* dev = nullptr;
    fz_rect bounds = fz_empty_rect;
    fz_var(fzpage);
    fz_var(dev);
    fz_var(failed);
    std::optional<Timed> timed(std::in_place, *this);
    budget.active = true;
    budget.exceeded = false;
    budget.left = PAGE_ALLOCATION_LIMIT;
    fz_try(ctx) {
        fzpage = fz_load_page(ctx, doc, page);
        bounds = fz_bound_page(ctx, fzpage);
        // The page box may not begin at 0, so its corner becomes the origin: with x0 = 20, a glyph
        // at 92 is stored at 72. This must be set before the page runs.
        collector.dx = bounds.x0;
        collector.dy = bounds.y0;
        dev = new_collect_device(ctx, &collector);
        // Runs the page's own contents without annotations or form fields, unlike fz_run_page in
        // render_area_into.
        fz_run_page_contents(ctx, fzpage, dev, fz_identity, nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        budget.active = false;
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, fzpage);
    }
    fz_catch(ctx) {
        failed = true;
        message.take(ctx);
    }
    timed.reset();
    // The timeout is asked first, because the library itself sees just a failed allocation and its
    // message would name that.
    if (failed && budget.timed_out) throw PdfError(time_limit_text());
    if (failed) fail_page(page, budget.exceeded ? "the page draws too much to be read" : message.text);
    if (finite(bounds)) result.box = {0, 0, bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};
    return content.emplace(page, std::move(result)).first->second;
}

PdfDocument::PdfDocument(const std::filesystem::path& path, PdfReadLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->path = path;
    impl_->name = path.filename().string();
    // No lock functions are given, so two threads must not use the document at once; even the
    // const methods fill the cache and use the context.
    impl_->ctx = fz_new_context(&impl_->allocator, nullptr, FZ_STORE_DEFAULT);
    if (!impl_->ctx) throw PdfError("Cannot open PDF file " + impl_->name + ": the PDF library could not start.");
    fz_set_warning_callback(impl_->ctx, quiet, nullptr);
    fz_set_error_callback(impl_->ctx, quiet, nullptr);

    fz_context* ctx = impl_->ctx;
    std::string file = path.string();
    const char* file_name = file.c_str();
    fz_document* doc = nullptr;
    int pages = 0;
    bool locked = false;
    bool failed = false;
    Message message;
    fz_var(doc);
    fz_var(pages);
    fz_var(locked);
    fz_var(failed);
    std::optional<Impl::Timed> timed(std::in_place, *impl_);
    fz_try(ctx) {
        // Opens strictly as PDF instead of letting the library choose among its formats.
        doc = &pdf_open_document(ctx, file_name)->super;
        locked = fz_needs_password(ctx, doc) != 0;
        if (!locked) pages = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        failed = true;
        message.take(ctx);
    }
    timed.reset();
    // Stored before the checks below, so that release drops it whichever of them fails.
    impl_->doc = doc;
    if (failed) {
        bool timed_out = impl_->budget.timed_out;
        std::string too_long = impl_->time_limit_text();
        impl_->release();
        if (timed_out) throw PdfError(too_long);
        throw PdfError("Cannot open PDF file " + impl_->name + ": " + message.text, PdfError::Unreadable{});
    }
    if (locked) {
        impl_->release();
        throw PdfError("Cannot open PDF file " + impl_->name + ": it is protected by a password.");
    }
    if (pages > limits.max_pages) {
        impl_->release();
        throw PdfError("PDF file " + impl_->name + " has " + std::to_string(pages) + " pages; at most " +
                       std::to_string(limits.max_pages) + " pages are read.");
    }
    impl_->pages = std::max(0, pages);
}

// Defined here because unique_ptr needs the complete Impl to destroy it. A move keeps the Impl at
// its address, so references from chars or tables stay valid under the new owner.
PdfDocument::~PdfDocument() = default;
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;

// Can be called twice, and the test covers a moved-from object, whose impl_ is null. path still
// answers after a close, while page calls throw.
void PdfDocument::close() {
    if (impl_) impl_->release();
}

const std::filesystem::path& PdfDocument::path() const { return impl_->path; }

int PdfDocument::page_count() const {
    impl_->check_open();
    return impl_->pages;
}

PdfBox PdfDocument::page_box(int page) const { return impl_->page_content(page).box; }

const std::vector<PdfChar>& PdfDocument::chars(int page) const { return impl_->page_content(page).chars; }

const std::vector<PdfEdge>& PdfDocument::ruling_edges(int page) const { return impl_->page_content(page).edges; }

std::string PdfDocument::page_text(int page, double x_tolerance, double y_tolerance) const {
    return lines_text(chars(page), x_tolerance, y_tolerance);
}

std::vector<PdfWord> PdfDocument::words(int page, double x_tolerance, double y_tolerance, WordOrder order) const {
    return group_words(chars(page), x_tolerance, y_tolerance, order);
}

// Searched on first demand and kept, an empty result included. If find_tables throws,
// content.tables stays unset and the next call tries again; a PdfError is thrown anew with the
// page named.
const std::vector<PdfTable>& PdfDocument::tables(int page) const {
    PageContent& content = impl_->page_content(page);
    if (!content.tables) {
        try {
            content.tables = find_tables(content.edges, content.chars);
        } catch (const PdfError& e) {
            impl_->fail_page(page, e.what());
        }
    }
    return *content.tables;
}

const std::vector<PdfImagePlacement>& PdfDocument::images(int page) const {
    return impl_->page_content(page).images;
}

RgbImage PdfDocument::render_page(int page, double dpi) const {
    RgbImage image;
    render_page_into(page, dpi, image);
    return image;
}

RgbImage PdfDocument::render_area(int page, const PdfBox& area, double dpi) const {
    RgbImage image;
    render_area_into(page, area, dpi, image);
    return image;
}

// page_box reads the page's content first, so a page that fails there is not rendered.
void PdfDocument::render_page_into(int page, double dpi, RgbImage& image) const {
    PdfBox box = page_box(page);
    render_area_into(page, box, dpi, image);
}

// Renders area, given in points from the page's corner, into image, whose buffer is reused between
// calls. The first fz_try loads the page and works out the pixel size, the second draws; the
// buffer is allocated between them, because a C++ exception may not leave fz_try. An area that
// misses the page leaves an empty image and raises no error.
void PdfDocument::render_area_into(int page, const PdfBox& area, double dpi, RgbImage& image) const {
    image.width = image.height = 0;
    image.pixels.clear();  // the capacity stays
    impl_->check_page(page);
    if (!(dpi > 0) || !std::isfinite(dpi)) throw PdfError("A page cannot be rendered at " + std::to_string(dpi) + " dpi.");
    fz_context* ctx = impl_->ctx;
    fz_document* doc = impl_->doc;
    // A PDF point is 1/72 inch, so 144 dpi gives a scale of 2, and an area of 100 x 50 points
    // becomes 200 x 100 pixels.
    const float scale = static_cast<float>(dpi / 72.0);
    const fz_matrix ctm = fz_scale(scale, scale);

    fz_page* fzpage = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_irect pixels = fz_empty_irect;
    bool failed = false;
    bool too_large = false;
    Message message;
    fz_var(fzpage);
    fz_var(pix);
    fz_var(dev);
    fz_var(pixels);
    fz_var(failed);
    fz_var(too_large);
    AllocationBudget& budget = impl_->budget;
    std::optional<Impl::Timed> timed(std::in_place, *impl_);
    budget.active = true;
    budget.exceeded = false;
    budget.left = PAGE_ALLOCATION_LIMIT * 10;  // rendering caches glyphs and decodes images
    // The page, the budget and the pixmap end with this call, whichever way it ends.
    struct RenderGuard {
        // The pointers are held by reference, so the guard sees what fz_try assigns later.
        // fz_always would not do, because the page spans two fz_try blocks and the assign between
        // them may throw.
        fz_context* ctx;
        AllocationBudget& budget;
        fz_page*& fzpage;
        fz_pixmap*& pix;
        ~RenderGuard() {
            budget.active = false;
            fz_drop_pixmap(ctx, pix);
            fz_drop_page(ctx, fzpage);
        }
    } guard{ctx, budget, fzpage, pix};
    fz_try(ctx) {
        fzpage = fz_load_page(ctx, doc, page);
        fz_rect bounds = fz_bound_page(ctx, fzpage);
        fz_rect clip = fz_make_rect(static_cast<float>(area.x0) + bounds.x0, static_cast<float>(area.top) + bounds.y0,
                                    static_cast<float>(area.x1) + bounds.x0,
                                    static_cast<float>(area.bottom) + bounds.y0);
        clip = fz_intersect_rect(clip, bounds);
        pixels = fz_round_rect(fz_transform_rect(clip, ctm));
        // Computed in double, because the product of two large sides can overflow an int.
        double count = static_cast<double>(pixels.x1 - pixels.x0) * static_cast<double>(pixels.y1 - pixels.y0);
        if (!fz_is_empty_irect(pixels) && count > RENDER_PIXEL_LIMIT) too_large = true;
    }
    fz_catch(ctx) {
        failed = true;
        message.take(ctx);
    }
    if (!failed && !too_large && !fz_is_empty_irect(pixels)) {
        // Drawn straight into the image's own rows, white at first: no second
        // buffer to clear and copy.
        image.width = pixels.x1 - pixels.x0;
        image.height = pixels.y1 - pixels.y0;
        // Rows are width * 3 bytes without padding, the layout of an RGB pixmap without alpha. The
        // draw device paints over what is there, so the white must come first.
        image.pixels.assign(static_cast<size_t>(image.width) * 3 * static_cast<size_t>(image.height), 255);
        unsigned char* samples = image.pixels.data();
        fz_var(samples);
        fz_try(ctx) {
            // The pixmap borrows samples and does not free them, so image.pixels must not be
            // resized until drawing has ended.
            pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), pixels, nullptr, 0, samples);
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            fz_run_page(ctx, fzpage, dev, ctm, nullptr);
            fz_close_device(ctx, dev);
        }
        fz_always(ctx) { fz_drop_device(ctx, dev); }
        fz_catch(ctx) {
            failed = true;
            message.take(ctx);
        }
    }
    budget.active = false;
    timed.reset();
    if (budget.exceeded) std::snprintf(message.text, sizeof message.text, "%s", "the page draws too much to be rendered");
    if (failed) {
        image.width = image.height = 0;
        image.pixels.clear();
    }
    if (failed && budget.timed_out) throw PdfError(impl_->time_limit_text());
    if (failed) impl_->fail_page(page, message.text);
    if (too_large) impl_->fail_page(page, "the area is too large to render at this resolution");
}

// Looks up one entry of the document information: the key "Title" is asked for as "info:Title". A
// missing entry gives an empty string.
std::string PdfDocument::metadata(std::string_view key) const {
    impl_->check_open();
    fz_context* ctx = impl_->ctx;
    fz_document* doc = impl_->doc;
    std::string lookup = "info:" + std::string(key);
    const char* lookup_key = lookup.c_str();
    std::vector<char> buffer(4096, 0);
    char* data = buffer.data();
    int size = static_cast<int>(buffer.size());
    int needed = -1;
    bool failed = false;
    Message message;
    fz_var(needed);
    fz_var(failed);
    fz_try(ctx) { needed = fz_lookup_metadata(ctx, doc, lookup_key, data, size); }
    fz_catch(ctx) {
        failed = true;
        message.take(ctx);
    }
    if (failed) throw PdfError("Cannot read the metadata of PDF file " + impl_->name + ": " + message.text,
                                     PdfError::Unreadable{});
    if (needed <= 0) return {};
    // The lookup returns the size the text needs. At 5000 against 4096 the text was cut, so it is
    // fetched again into 5001 bytes; data is taken anew because assign may move the storage.
    if (needed > size) {
        buffer.assign(static_cast<size_t>(needed) + 1, 0);
        data = buffer.data();
        size = static_cast<int>(buffer.size());
        fz_try(ctx) { fz_lookup_metadata(ctx, doc, lookup_key, data, size); }
        fz_catch(ctx) {
            failed = true;
            message.take(ctx);
        }
        if (failed) throw PdfError("Cannot read the metadata of PDF file " + impl_->name + ": " + message.text,
                                     PdfError::Unreadable{});
    }
    return std::string(buffer.data());
}

}  // namespace moravel::docs::pdf
