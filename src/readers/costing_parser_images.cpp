// Image masks and crop geometry: cutting one product photo out of a page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "readers/costing_parser.h"

namespace moravel::readers {

namespace {

// Boxes hold left, top, right, bottom, with right and bottom exclusive, so a plain difference is
// the size: {10, 0, 30, 5} is 20 wide.
int box_width(const PixelBox& b) { return b[2] - b[0]; }
int box_height(const PixelBox& b) { return b[3] - b[1]; }

// The box cut from the image, clipped to it (an empty image when nothing is left).
cv::Mat cut(const cv::Mat& image, const PixelBox& box) {
    // Both ends are clamped to the same range, so a box wholly outside the image collapses to zero
    // size and fails the next test instead of reaching cv::Rect with bad numbers.
    const int x0 = std::clamp(box[0], 0, image.cols), x1 = std::clamp(box[2], 0, image.cols);
    const int y0 = std::clamp(box[1], 0, image.rows), y1 = std::clamp(box[3], 0, image.rows);
    if (x1 <= x0 || y1 <= y0) return cv::Mat();
    // The clone gives the crop its own pixels. A bare view would share them with the page, and
    // OpenCV filters run on it would read neighbours from outside the box.
    return image(cv::Rect(x0, y0, x1 - x0, y1 - y0)).clone();
}

// Three-channel input comes back as the same pixels, not a copy, so the result must be treated as
// read-only. Three channels are taken to be in RGB order already.
cv::Mat as_rgb(const cv::Mat& image) {
    if (image.channels() == 3) return image;
    cv::Mat rgb;
    cv::cvtColor(image, rgb, image.channels() == 4 ? cv::COLOR_RGBA2RGB : cv::COLOR_GRAY2RGB);
    return rgb;
}

cv::Mat grey_of(const cv::Mat& image) {
    if (image.channels() == 1) return image;
    cv::Mat grey;
    cv::cvtColor(as_rgb(image), grey, cv::COLOR_RGB2GRAY);
    return grey;
}

// 255 where a pixel counts as content: its grey value below `grey_limit`, its
// spread (largest minus smallest channel) above `spread_limit`, or its darkest
// channel below `dark_limit`. Without `grey` the plain mean of R, G and B
// stands for the grey value. One pass over the pixels: pages are millions of
// pixels, mostly white, and white is passed over eight pixels at a time.
void content_test_into(const cv::Mat& image, const cv::Mat* grey, int grey_limit, int spread_limit, int dark_limit,
                       cv::Mat& mask) {
    const cv::Mat rgb = as_rgb(image);
    // create() allocates only when size or type differ. A caller can therefore pass a view of the
    // right size into a larger mask and have the result written there; build_text_free_mask relies
    // on this.
    mask.create(rgb.size(), CV_8UC1);
    constexpr std::uint64_t all_set = ~std::uint64_t{0};
    // The shortcut holds only while a white pixel fails all three tests: 255 is not below either
    // limit, and its spread of 0 is not above spread_limit. Other limits send each pixel through
    // the full test.
    const bool white_is_empty = grey_limit <= 255 && spread_limit >= 0 && dark_limit <= 255;
    for (int y = 0; y < rgb.rows; ++y) {
        const unsigned char* p = rgb.ptr<unsigned char>(y);
        const unsigned char* g = grey ? grey->ptr<unsigned char>(y) : nullptr;
        unsigned char* m = mask.ptr<unsigned char>(y);
        int x = 0;
        while (x < rgb.cols) {
            // Eight RGB pixels are 24 bytes, exactly three 64-bit words. The bound on x keeps the
            // reads inside the row; the last few pixels go to the loop below.
            if (white_is_empty && x + 8 <= rgb.cols) {
                // Without a grey plane this word stays all ones and has no effect on the combined
                // test.
                std::uint64_t words[3], grey_word = all_set;
                std::memcpy(words, p + 3 * x, sizeof words);
                if (g) std::memcpy(&grey_word, g + x, 8);
                if ((words[0] & words[1] & words[2] & grey_word) == all_set) {
                    std::memset(m + x, 0, 8);
                    x += 8;
                    continue;
                }
            }
            // A block with any mark in it is tested pixel by pixel, and then the white shortcut is
            // tried again from the next block.
            const int end = std::min(rgb.cols, x + 8);
            for (; x < end; ++x) {
                const int r = p[3 * x], gr = p[3 * x + 1], b = p[3 * x + 2];
                const int darkest = std::min(r, std::min(gr, b)), brightest = std::max(r, std::max(gr, b));
                // The mean is compared without dividing. With a limit of 246, a channel sum of 737
                // is dim and 738 is not.
                const bool dim = g ? g[x] < grey_limit : r + gr + b < 3 * grey_limit;
                // With limits 246, 8 and 228, the pale pixel (255, 250, 240) is not dim, as its
                // sum is 745, but its spread of 15 makes it content.
                m[x] = dim || brightest - darkest > spread_limit || darkest < dark_limit ? 255 : 0;
            }
        }
    }
}

cv::Mat content_test(const cv::Mat& image, const cv::Mat* grey, int grey_limit, int spread_limit, int dark_limit) {
    cv::Mat mask;
    content_test_into(image, grey, grey_limit, spread_limit, dark_limit, mask);
    return mask;
}

cv::Mat element(int shape, int size) { return cv::getStructuringElement(shape, cv::Size(size, size)); }

// The comparisons are strict, so a word that only shares an edge with the region still counts as
// touching.
bool word_touches(const OcrWord& w, const PixelBox& region) {
    return !(w.right() < region[0] || w.left > region[2] || w.bottom() < region[1] || w.top > region[3]);
}

// The boxes are moved to the region's own origin but not clipped: a word that sticks out gives
// negative coordinates or ones past the region's size, and users must clip before indexing pixels.
std::vector<PixelBox> text_boxes_in(const std::vector<OcrWord>& words, const PixelBox& region) {
    std::vector<PixelBox> boxes;
    for (const auto& w : words)
        if (word_touches(w, region))
            boxes.push_back({w.left - region[0], w.top - region[1], w.right() - region[0], w.bottom() - region[1]});
    return boxes;
}

}  // namespace

std::vector<bool> fill_small_false_gaps(const std::vector<bool>& flags, int longest_gap) {
    std::vector<bool> out = flags;
    const int n = static_cast<int>(flags.size());
    int i = 0;
    while (i < n) {
        if (flags[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && !flags[j]) ++j;
        // Only gaps with a true flag on both sides are filled; false runs at either end stay. With
        // longest_gap 2, 1 0 0 1 0 becomes 1 1 1 1 0.
        if (i > 0 && j < n && j - i <= longest_gap)
            for (int k = i; k < j; ++k) out[k] = true;
        i = j;
    }
    return out;
}

// Finds the true flag nearest the anchor and grows it to its whole run, returning first and last
// index, both inclusive. On a tie the lower index wins. For 0 1 1 0 0 1 and anchor 4 the result is
// (5, 5). No true flag gives no segment.
std::optional<std::pair<int, int>> find_active_segment(const std::vector<bool>& flags, int anchor) {
    int best = -1;
    for (int i = 0; i < static_cast<int>(flags.size()); ++i)
        if (flags[i] && (best < 0 || std::abs(i - anchor) < std::abs(best - anchor))) best = i;
    if (best < 0) return std::nullopt;
    int start = best, end = best;
    while (start > 0 && flags[start - 1]) --start;
    while (end + 1 < static_cast<int>(flags.size()) && flags[end + 1]) ++end;
    return std::make_pair(start, end);
}

std::pair<int, int> constrain_horizontal_span(int left_bound, int right_bound, int style_left, int page_width,
                                              int longest_span) {
    int left = std::max(0, left_bound - 40);
    int right = std::min(page_width, right_bound + 40);
    // The widened bounds are used as they are when short enough; otherwise they are dropped for a
    // window centred on style_left.
    if (right - left <= longest_span) return {left, right};
    const int half = longest_span / 2;
    left = std::max(0, style_left - half);
    right = std::min(page_width, style_left + half);
    // A window cut off by a page edge is lengthened on the other side. With page width 1600,
    // longest_span 900 and style_left 200, the window 0 to 650 becomes 0 to 900.
    if (right - left < longest_span) {
        if (left == 0)
            right = std::min(page_width, longest_span);
        else if (right == page_width)
            left = std::max(0, page_width - longest_span);
    }
    return {left, right};
}

namespace {

// A plane over memory kept by the calling thread from call to call: fresh
// page-sized memory for every page costs more in page faults than the work
// done on it. The plane is an image of its own, not a view into a larger one.
cv::Mat reused_plane(std::vector<unsigned char>& store, cv::Size size, int type) {
    const std::size_t bytes = static_cast<std::size_t>(size.area()) * CV_ELEM_SIZE(type);
    // The store only grows, and the plane returned does not own it. Its pixels are leftovers from
    // earlier use, so they must be overwritten before reading, and a second plane from the same
    // store replaces the first.
    if (store.size() < bytes) store.resize(bytes);
    return cv::Mat(size, type, store.data());
}

// The text-free mask of the region `area` of the panel, written into
// `content` (that region of the panel's mask); text boxes are in panel
// coordinates.
void text_free_mask_area(const cv::Mat& panel, const cv::Mat& rgb, const std::vector<PixelBox>& text_boxes,
                         const cv::Rect& area, cv::Mat& content) {
    const cv::Size panel_size = rgb.size();
    // The grey area and the two pixels around it that the blur takes in, in
    // planes of their own: OpenCV blurs a view into a larger image another
    // way, a unit off here and there, and the mask is that of the whole image.
    const cv::Rect read = cv::Rect(area.x - 2, area.y - 2, area.width + 4, area.height + 4) &
                          cv::Rect(0, 0, panel_size.width, panel_size.height);
    // Where `area` lies inside `read`. The offset is normally 2, but 0 at the left or top edge of
    // the panel, where there are no pixels further out to read.
    const cv::Rect inner(area.x - read.x, area.y - read.y, area.width, area.height);
    thread_local std::vector<unsigned char> grey_store, blurred_store, dx_store, dy_store, edges_store;
    cv::Mat grey_read = reused_plane(grey_store, read.size(), CV_8UC1);
    if (panel.channels() == 1)
        panel(read).copyTo(grey_read);
    else
        cv::cvtColor(rgb(read), grey_read, cv::COLOR_RGB2GRAY);
    cv::Mat blurred_read = reused_plane(blurred_store, read.size(), CV_8UC1);
    cv::GaussianBlur(grey_read, blurred_read, cv::Size(5, 5), 0);
    const cv::Mat grey = grey_read(inner);

    // `content` already has the size of `area`, so the mask is written in place.
    content_test_into(rgb(area), &grey, 244, 10, 225, content);
    for (const auto& box : text_boxes) {
        const int w = box_width(box), h = box_height(box);
        // Boxes this large are not cleared from the mask. The area limit also acts alone: 200 by
        // 70 passes both side limits, but its 14000 pixels are too many.
        if (w > 260 || h > 90 || static_cast<long>(w) * h > 12000) continue;
        // The box is grown by 8 pixels sideways and 6 up and down, clipped to the panel, then
        // shifted to the area's origin.
        const int x0 = std::clamp(box[0] - 8, 0, panel_size.width) - area.x;
        const int x1 = std::clamp(box[2] + 8, 0, panel_size.width) - area.x;
        const int y0 = std::clamp(box[1] - 6, 0, panel_size.height) - area.y;
        const int y1 = std::clamp(box[3] + 6, 0, panel_size.height) - area.y;
        // The second clipping is to the area itself, since a text box may lie partly or wholly in
        // another area; what falls outside is skipped.
        const int c0 = std::clamp(x0, 0, area.width), c1 = std::clamp(x1, 0, area.width);
        const int r0 = std::clamp(y0, 0, area.height), r1 = std::clamp(y1, 0, area.height);
        if (c1 > c0 && r1 > r0) content(cv::Rect(c0, r0, c1 - c0, r1 - r0)).setTo(0);
    }
    cv::Mat dx = reused_plane(dx_store, area.size(), CV_16SC1);
    cv::Mat dy = reused_plane(dy_store, area.size(), CV_16SC1);
    cv::Mat edges = reused_plane(edges_store, area.size(), CV_8UC1);
    // The gradient Canny would take itself, in one pass: its own way makes
    // many small filter runs and costs several times more, for the same edges.
    cv::spatialGradient(blurred_read(inner), dx, dy, 3, cv::BORDER_REPLICATE);
    cv::Canny(dx, dy, edges, 50, 150);
    const cv::Mat rect3 = element(cv::MORPH_RECT, 3);
    const cv::Mat ellipse5 = element(cv::MORPH_ELLIPSE, 5);
    cv::dilate(edges, edges, rect3, cv::Point(-1, -1), 2);
    // Another name for the same matrix, so the steps below work in place and their result ends up
    // in the caller's mask.
    cv::Mat& combined = content;
    cv::bitwise_or(content, edges, combined);
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, ellipse5, cv::Point(-1, -1), 2);
    cv::dilate(combined, combined, rect3, cv::Point(-1, -1), 1);

    std::vector<std::vector<cv::Point>> contours;
    // OpenCV 4 leaves findContours' input as it was: no copy needed.
    cv::findContours(combined, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    thread_local std::vector<unsigned char> filled_store;
    cv::Mat filled = reused_plane(filled_store, combined.size(), CV_8UC1);
    // The plane still holds the previous call's pixels, so it has to be cleared before shapes are
    // drawn on it.
    filled.setTo(0);
    for (std::size_t i = 0; i < contours.size(); ++i) {
        // This and the tests below pick which outlines get their inside filled. One that is
        // skipped is not erased: its own pixels stay in `combined`.
        if (cv::contourArea(contours[i]) < 180) continue;
        const cv::Rect r = cv::boundingRect(contours[i]);
        if (r.width < 18 || r.height < 24) continue;
        const double aspect = static_cast<double>(r.width) / std::max(1, r.height);
        if (aspect > 5.5 && r.height < 80) continue;  // a line of text
        // An outline spanning nearly the whole panel, such as a frame, would turn everything
        // inside it into content if filled. The limits use the panel's size, not the area's, so
        // the way the page was split does not change them.
        if (r.width > 0.95 * panel_size.width || r.height > 0.95 * panel_size.height) continue;
        cv::drawContours(filled, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
    }
    // Only outer contours were collected, so drawing them filled also covers holes: pale parts
    // inside a photo become content here.
    cv::bitwise_or(combined, filled, combined);
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, ellipse5, cv::Point(-1, -1), 1);
}

// The first and last column of the row that are not white, or none for a white row.
std::optional<std::pair<int, int>> marked_columns(const unsigned char* row, int width) {
    constexpr std::uint64_t all_set = ~std::uint64_t{0};
    // The search runs over bytes, three to a pixel, and turns them into columns only at the end:
    // byte 13 belongs to column 4.
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    std::size_t first = 0;
    for (std::uint64_t v; first + 8 <= bytes; first += 8) {
        std::memcpy(&v, row + first, 8);
        if (v != all_set) break;
    }
    while (first < bytes && row[first] == 255) ++first;
    if (first == bytes) return std::nullopt;
    // Scans back from the row's end without passing `first`. The byte at `first` is known not to
    // be 255, which is what stops the bytewise loop after this one.
    std::size_t last = bytes;
    for (std::uint64_t v; last >= first + 8; last -= 8) {
        std::memcpy(&v, row + last - 8, 8);
        if (v != all_set) break;
    }
    while (row[last - 1] == 255) --last;
    return std::make_pair(static_cast<int>(first / 3), static_cast<int>((last - 1) / 3));
}

}  // namespace

cv::Mat build_text_free_mask(const cv::Mat& panel, const std::vector<PixelBox>& text_boxes) {
    cv::Mat mask;
    build_text_free_mask(panel, text_boxes, mask);
    return mask;
}

// This form reuses the caller's mask memory when its size and type fit, which saves an allocation
// per page.
void build_text_free_mask(const cv::Mat& panel, const std::vector<PixelBox>& text_boxes, cv::Mat& mask) {
    const cv::Mat rgb = as_rgb(panel);
    // Nothing of the mask reaches further than a few pixels from a pixel that
    // is not white (blur, edges and closings are small), so a page is worked
    // in areas around its marks: bands of rows, each cut to the columns its
    // marks span, with the white between them left empty. The same mask,
    // without running every pass over the white.
    constexpr int reach = 32;
    std::vector<cv::Rect> areas;
    int band_end = -1;
    for (int y = 0; y < rgb.rows; ++y) {
        const auto marked = marked_columns(rgb.ptr<unsigned char>(y), rgb.cols);
        if (!marked) continue;
        const int from = std::max(0, y - reach), to = std::min(rgb.rows, y + reach + 1);
        const int left = std::max(0, marked->first - reach), right = std::min(rgb.cols, marked->second + reach + 1);
        // Bands that overlap or touch are merged, so the areas never share a row. Marks in rows
        // 100 and 150 give 68 to 133 and 118 to 183, joined as 68 to 183; a mark in row 200
        // instead would start a new band at 168.
        if (!areas.empty() && from <= band_end) {
            cv::Rect& band = areas.back();
            band_end = std::max(band_end, to);
            const int band_left = std::min(band.x, left), band_right = std::max(band.x + band.width, right);
            band = cv::Rect(band_left, band.y, band_right - band_left, band_end - band.y);
        } else {
            band_end = to;
            areas.emplace_back(left, from, right - left, to - from);
        }
    }
    long covered = 0;
    for (const auto& area : areas) covered += area.area();
    // When the areas cover at least 80 percent of the panel, splitting saves little, so it is
    // worked as one. A white panel has no areas, and its mask is simply zero.
    const bool whole = covered >= 0.8 * static_cast<double>(rgb.total());
    if (whole) areas.assign(1, cv::Rect(0, 0, rgb.cols, rgb.rows));

    mask.create(rgb.size(), CV_8UC1);
    // A reused mask still holds old content, and nothing else writes the pixels between the areas.
    if (!whole) mask.setTo(0);
    for (const auto& area : areas) {
        // A view into `mask`, not a copy: what is written to `part` lands in the full mask.
        cv::Mat part = mask(area);
        text_free_mask_area(panel, rgb, text_boxes, area, part);
    }
}

namespace {

// One unbroken stretch of set pixels in a row. `parent` is an index into the same vector, and a
// run that is its own parent is the root of its component.
struct MaskRun {
    int row = 0, start = 0, end = 0;  // columns [start, end)
    int parent = 0;                   // union-find over runs
};

int run_root(std::vector<MaskRun>& runs, int i) {
    while (runs[i].parent != i) {
        // Pointing each visited run at its grandparent shortens the chain for later lookups.
        runs[i].parent = runs[runs[i].parent].parent;
        i = runs[i].parent;
    }
    return i;
}

// The next column at or after `x` whose byte is (or, with `set`, is not) zero,
// eight bytes at a time over the long empty or full stretches.
int next_mask_edge(const unsigned char* row, int x, int width, bool set) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t v;
        std::memcpy(&v, row + x, 8);
        // Subtracting one from each byte sets a high bit that ~v lets through only if a zero byte
        // is present, so the test is nonzero exactly when one of the eight bytes is zero. The
        // bytewise loop below then finds which; `width` is returned if there is no edge.
        const bool has_zero = ((v - ones) & ~v & highs) != 0;
        if (set ? has_zero : v != 0) break;
    }
    while (x < width && (row[x] != 0) == set) ++x;
    return x;
}

}  // namespace

std::vector<MaskComponent> mask_components(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8UC1);
    std::vector<MaskRun> runs;
    std::size_t previous_begin = 0, previous_end = 0;
    for (int y = 0; y < mask.rows; ++y) {
        const unsigned char* row = mask.ptr<unsigned char>(y);
        const std::size_t begin = runs.size();
        // Runs are stored from left to right, so this index only moves forward and each pair of
        // rows is walked once.
        std::size_t above = previous_begin;
        int x = next_mask_edge(row, 0, mask.cols, false);
        while (x < mask.cols) {
            const int end = next_mask_edge(row, x, mask.cols, true);
            const int self = static_cast<int>(runs.size());
            runs.push_back({y, x, end, self});
            // Runs of the row above that touch this one, diagonals included.
            while (above < previous_end && runs[above].end < x) ++above;
            // `end` is exclusive, so equality means a diagonal touch: [3, 6) above and [6, 9) here
            // join through columns 5 and 6. `above` is not advanced in this loop, because a wide
            // run above may also touch the next run in this row.
            for (std::size_t k = above; k < previous_end && runs[k].start <= end; ++k) {
                const int a = run_root(runs, self), b = run_root(runs, static_cast<int>(k));
                // The lower index becomes the root, so a parent never has a higher index than its
                // child and chains cannot form a loop.
                if (a != b) runs[std::max(a, b)].parent = std::min(a, b);
            }
            if (end >= mask.cols) break;
            x = next_mask_edge(row, end, mask.cols, false);
        }
        previous_begin = begin;
        previous_end = runs.size();
    }
    // Numbered as OpenCV numbers them: by the first 2x2 block (in raster
    // order of blocks) that holds a pixel of the component.
    struct Gathered {
        long first_block = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, area = 0;
    };
    std::vector<Gathered> gathered;
    std::vector<int> slot(runs.size(), -1);
    // Enough blocks per row to give each its own number. In a mask 10 wide this is 6, so a run in
    // row 5 starting at column 4 gets 2 * 6 + 2 = 14.
    const long block_columns = mask.cols / 2 + 1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const MaskRun& run = runs[i];
        const int root = run_root(runs, static_cast<int>(i));
        const long block = (run.row / 2) * block_columns + run.start / 2;
        if (slot[root] < 0) {
            slot[root] = static_cast<int>(gathered.size());
            // Runs come in row order, so the first one seen for a component sets its top row for
            // good; below, only the bottom is moved.
            gathered.push_back({block, run.start, run.row, run.end, run.row + 1, 0});
        }
        Gathered& g = gathered[slot[root]];
        // The first run need not hold the lowest block: one starting at column 6 in row 0 is in
        // block 3, while a connected run in row 1 from column 2 is in block 1.
        g.first_block = std::min(g.first_block, block);
        g.x0 = std::min(g.x0, run.start);
        g.x1 = std::max(g.x1, run.end);
        g.y1 = run.row + 1;
        g.area += run.end - run.start;
    }
    // Ties cannot occur: all pixels of a 2x2 block touch each other, so two components never share
    // a block.
    std::sort(gathered.begin(), gathered.end(),
              [](const Gathered& a, const Gathered& b) { return a.first_block < b.first_block; });
    std::vector<MaskComponent> components;
    components.reserve(gathered.size());
    for (const auto& g : gathered) components.push_back({g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0, g.area});
    return components;
}

// Grows the box evenly about its middle, an odd pixel going right or down, then shifts it back
// inside the limits. For 10 to 50 with minimum 101 and limit 120, the sides become -20 and 81,
// then 0 and 101. If the minimum exceeds the limit, the box fills the limit.
PixelBox expand_box_with_minimum_size(PixelBox box, int max_width, int max_height, int min_width, int min_height) {
    auto& [x0, y0, x1, y1] = box;
    if (x1 - x0 < min_width) {
        const int missing = min_width - (x1 - x0);
        x0 -= missing / 2;
        x1 += missing - missing / 2;
    }
    if (y1 - y0 < min_height) {
        const int missing = min_height - (y1 - y0);
        y0 -= missing / 2;
        y1 += missing - missing / 2;
    }
    if (x0 < 0) {
        // The right side moves by as much as the left stuck out, so this must come before x0 is
        // set to zero.
        x1 = std::min(max_width, x1 - x0);
        x0 = 0;
    }
    if (y0 < 0) {
        y1 = std::min(max_height, y1 - y0);
        y0 = 0;
    }
    if (x1 > max_width) {
        x0 = std::max(0, x0 - (x1 - max_width));
        x1 = max_width;
    }
    if (y1 > max_height) {
        y0 = std::max(0, y0 - (y1 - max_height));
        y1 = max_height;
    }
    return box;
}

// The share of pixels, from 0 to 1, that are not near white. The cropping methods use it to reject
// a result that is almost blank.
double image_content_ratio(const cv::Mat& image) {
    if (image.empty()) return 0.0;
    const cv::Mat mask = content_test(image, nullptr, 246, 8, 228);
    return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(image.total());
}

// `box` tells where `image` lies in the caller's coordinates, and the returned box is in those
// same coordinates. When a trim looks wrong or pointless, both come back unchanged.
std::pair<cv::Mat, PixelBox> tighten_crop_margins(const cv::Mat& image, const PixelBox& box) {
    if (image.empty()) return {image, box};
    const int W = image.cols, H = image.rows;
    const int CW = box_width(box), CH = box_height(box);
    const cv::Mat grey = grey_of(image);
    cv::Mat mask = content_test(image, &grey, 246, 8, 228);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element(cv::MORPH_ELLIPSE, 3), cv::Point(-1, -1), 1);
    // The bounds start inside out, so the first accepted component sets all four.
    int ux0 = W, uy0 = H, ux1 = 0, uy1 = 0;
    bool any = false;
    for (const MaskComponent& c : mask_components(mask)) {
        const int x = c.x, y = c.y, w = c.width, h = c.height, a = c.area;
        if (a < 80 || w < 8 || h < 8) continue;
        // Text at the bottom: a short line in the lowest part.
        if (y >= static_cast<int>(0.72 * H) && h <= std::max(28, static_cast<int>(0.15 * H)) &&
            w <= static_cast<int>(0.78 * W))
            continue;
        // Only parts that pass both tests stretch the bounds. In a 400 by 500 image, a part 300
        // wide and 60 high starting at row 370 is taken for text and left out.
        any = true;
        ux0 = std::min(ux0, x);
        uy0 = std::min(uy0, y);
        ux1 = std::max(ux1, x + w);
        uy1 = std::max(uy1, y + h);
    }
    if (!any) return {image, box};
    const int nx0 = std::max(0, ux0 - std::max(10, static_cast<int>(0.035 * W)));
    const int nx1 = std::min(W, ux1 + std::max(10, static_cast<int>(0.035 * W)));
    const int ny0 = std::max(0, uy0 - std::max(10, static_cast<int>(0.03 * H)));
    const int ny1 = std::min(H, uy1 + std::max(12, static_cast<int>(0.04 * H)));
    const int nw = nx1 - nx0, nh = ny1 - ny0;
    // A trim that would keep at least 98 percent of both sides is not worth making.
    if (nw >= 0.98 * CW && nh >= 0.98 * CH) return {image, box};
    // Guards against trimming to a fragment of the photo. For a 400 by 500 box the area must be
    // about 48000, so 180 by 220 is refused although each side alone is long enough.
    if (nw < std::max(160, static_cast<int>(0.42 * CW)) || nh < std::max(140, static_cast<int>(0.42 * CH)) ||
        static_cast<long>(nw) * nh < std::max(45000L, static_cast<long>(0.24 * CW * CH)))
        return {image, box};
    cv::Mat trimmed = cut(image, {nx0, ny0, nx1, ny1});
    if (image_content_ratio(trimmed) < 0.06) return {image, box};
    return {trimmed, {box[0] + nx0, box[1] + ny0, box[0] + nx1, box[1] + ny1}};
}

// Widens the candidate box by 14 pixels within the page, cuts off labels at the bottom, and trims
// the margins. It trusts the candidate's position, with no search for the photo as in
// refine_crop_from_source_box.
DirectCrop direct_crop_candidate_box(const cv::Mat& page, const std::vector<OcrWord>& words, const CandidateBox& box) {
    const PixelBox region = {std::max(0, box.x0 - 14), std::max(0, box.y0 - 14), std::min(page.cols, box.x1 + 14),
                             std::min(page.rows, box.y1 + 14)};
    const int cw = box_width(region), ch = box_height(region);
    int content_bottom = ch;
    int lower_labels = 0;
    int smallest_top = ch;
    for (const auto& t : text_boxes_in(words, region)) {
        if (t[1] >= 0.68 * ch && box_width(t) < 0.82 * cw && box_height(t) < 44) {
            ++lower_labels;
            smallest_top = std::min(smallest_top, t[1]);
        }
    }
    // One low text box may be part of the photo, so two are needed to cut. The cut is 6 pixels
    // above the topmost label but never above 84 percent of the height: at height 500, tops 430
    // and 450 give 424, tops 350 and 400 give 420.
    if (lower_labels >= 2) content_bottom = std::max(static_cast<int>(0.84 * ch), smallest_top - 6);
    content_bottom = std::min(content_bottom, ch);
    DirectCrop out;
    out.source_box = {region[0], region[1], region[2], region[1] + content_bottom};
    auto [image, trimmed] = tighten_crop_margins(cut(page, out.source_box), out.source_box);
    out.image = image;
    // tighten_crop_margins answers in page coordinates here, while crop_box is relative to
    // source_box.
    out.crop_box = {trimmed[0] - out.source_box[0], trimmed[1] - out.source_box[1], trimmed[2] - out.source_box[0],
                    trimmed[3] - out.source_box[1]};
    return out;
}

// Masks the source box, picks the component that best fits the expected column, narrows to its
// dense columns and rows, then pads and trims. The box returned beside source_box is in panel
// coordinates, not page coordinates.
CropResult refine_crop_from_source_box(const cv::Mat& page, const std::vector<OcrWord>& words,
                                       const PixelBox& source_box, int expected_x) {
    cv::Mat panel = as_rgb(cut(page.channels() == 3 ? page : as_rgb(page), source_box));
    const int Pw = panel.cols, Ph = panel.rows;
    // The common way out: the whole panel, with a crop box that covers all of it.
    auto give_up = [&] { return CropResult{panel, {source_box, {0, 0, Pw, Ph}}}; };
    if (panel.empty()) return give_up();

    const std::vector<PixelBox> text = text_boxes_in(words, source_box);
    const cv::Mat base = build_text_free_mask(panel, text);
    int limit = Ph;
    {
        int labels = 0, smallest = Ph;
        for (const auto& t : text) {
            if (t[1] >= 0.45 * Ph && box_width(t) < 0.72 * Pw && box_height(t) < 80) {
                ++labels;
                smallest = std::min(smallest, t[1]);
            }
        }
        // With three or more labels low in the panel, the search ends 8 pixels above the topmost,
        // though not above 84 percent of the height. With fewer, `limit` stays at the panel's full
        // height.
        if (labels >= 3) limit = std::max(static_cast<int>(0.84 * Ph), smallest - 8);
        limit = std::clamp(limit, 0, Ph);
    }
    // The clone is needed because a plain Mat copy shares pixels: clearing the label zone would
    // also clear it in `base`, which is used again further down.
    cv::Mat search = base.clone();
    if (limit < Ph) search(cv::Rect(0, limit, Pw, Ph - limit)).setTo(0);

    const std::vector<MaskComponent> components = mask_components(search);
    // From page to panel coordinates, clamped so that it is a valid column even when the expected
    // position lies outside the source box.
    const int ex = std::clamp(expected_x - source_box[0], 0, Pw - 1);

    using Score = std::tuple<double, double, double, double, double>;
    std::optional<std::pair<Score, std::size_t>> best_strict, best_relaxed;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const MaskComponent& c = components[i];
        const int x = c.x, y = c.y, w = c.width, h = c.height, a = c.area;
        const double ws = static_cast<double>(w) / Pw, hs = static_cast<double>(h) / Ph;
        const double aspect = static_cast<double>(w) / h;
        const double gap = Ph - (y + h);
        if (a < 800 || w < 55 || h < 90 || ws > 0.92 || hs > 0.98) continue;
        // Distance from the expected column to the component's nearest side, zero when it falls
        // within. For x 100 and width 80, column 60 gives 40, 150 gives 0 and 200 gives 20.
        const double interval = ex < x ? x - ex : ex > x + w ? ex - (x + w) : 0;
        const double centre = std::abs(ex - (x + w / 2.0));
        // Tuples compare from left to right and the smallest wins: nearest to the expected column
        // first, then closest to the panel's bottom. Height and area are negated so that larger is
        // better; they and the centre only settle ties.
        const Score score{interval, gap, -static_cast<double>(h), centre, -static_cast<double>(a)};
        const bool relaxed = aspect >= 0.15 && aspect <= 3.0 && gap <= 0.78 * Ph;
        const bool strict = a >= 1200 && w >= 60 && h >= 130 && ws <= 0.86 && hs <= 0.96 && aspect >= 0.18 &&
                            aspect <= 2.4 && gap <= 0.62 * Ph;
        if (strict && (!best_strict || score < best_strict->first)) best_strict = {{score, i}};
        if (relaxed && (!best_relaxed || score < best_relaxed->first)) best_relaxed = {{score, i}};
    }
    // Any strict match beats all relaxed ones, even one with a better score.
    const auto& chosen = best_strict ? best_strict : best_relaxed;

    if (!chosen) {
        const int fw = std::min(Pw, std::max(220, static_cast<int>(0.52 * Pw)));
        const int fh = std::min(Ph, std::max(260, static_cast<int>(0.5 * Ph)));
        // With no component to go by, the window is centred on the expected column and stands on
        // the panel's bottom edge.
        const int x0 = std::max(0, ex - fw / 2), y0 = std::max(0, Ph - fh);
        PixelBox fallback = {x0, y0, std::min(Pw, x0 + fw), std::min(Ph, y0 + fh)};
        // Clipping at the panel's side may have narrowed the window; this restores it. In a panel
        // 600 wide with the expected column at 580, 424 to 600 becomes 288 to 600, the full 312.
        fallback = expand_box_with_minimum_size(fallback, Pw, Ph, fw, fh);
        auto [image, trimmed] = tighten_crop_margins(cut(panel, fallback), fallback);
        return {image, {source_box, trimmed}};
    }

    const MaskComponent& chosen_component = components[chosen->second];
    const cv::Rect pixels(chosen_component.x, chosen_component.y, chosen_component.width, chosen_component.height);
    if (pixels.empty()) return give_up();
    int x0 = std::max(0, pixels.x - 18), y0 = std::max(0, pixels.y - 18);
    // An 18-pixel margin on each side, written as last pixel plus 19 because the end is exclusive.
    // The bottom stops at `limit`, keeping the labels out.
    int x1 = std::min(Pw, pixels.x + pixels.width - 1 + 19), y1 = std::min(limit, pixels.y + pixels.height - 1 + 19);

    // Narrow to the columns and rows that hold the photo, on the unclipped mask.
    if (x1 > x0 && y1 > y0) {
        const cv::Mat in_box = base(cv::Rect(x0, y0, x1 - x0, y1 - y0));
        const cv::Rect content = cv::boundingRect(in_box);
        if (!content.empty()) {
            const int bw = x1 - x0, bh = y1 - y0;
            int lleft = std::max(0, content.x - 12), ltop = std::max(0, content.y - 12);
            int lright = std::min(bw, content.x + content.width - 1 + 13);
            int lbottom = std::min(bh, content.y + content.height - 1 + 13);
            const cv::Mat local = in_box(cv::Rect(lleft, ltop, lright - lleft, lbottom - ltop));
            const int lw = local.cols, lh = local.rows;
            cv::Mat column_counts, row_counts;
            // The mask holds 0 or 255, so dividing by 255 makes each sum a count of set pixels:
            // one per column here, one per row below.
            cv::reduce(local / 255, column_counts, 0, cv::REDUCE_SUM, CV_32S);
            cv::reduce(local / 255, row_counts, 1, cv::REDUCE_SUM, CV_32S);
            // A column must hold more than this many set pixels to count as photo, which drops
            // thin lines and stray marks: 44 for a height of 400.
            const int column_floor = std::max(12, static_cast<int>(0.11 * lh));
            const int row_floor = std::max(8, static_cast<int>(0.02 * lw));
            std::vector<bool> columns(lw), rows(lh);
            for (int i = 0; i < lw; ++i) columns[i] = column_counts.at<int>(0, i) > column_floor;
            for (int i = 0; i < lh; ++i) rows[i] = row_counts.at<int>(i, 0) > row_floor;
            columns = fill_small_false_gaps(columns, 10);
            rows = fill_small_false_gaps(rows, 10);
            // The anchor is the expected column moved into `local`, so of several dense stretches
            // the one nearest to it is kept. Rows have no such hint and use the middle.
            const auto column_segment = find_active_segment(columns, std::clamp(ex - x0 - lleft, 0, lw - 1));
            const auto row_segment = find_active_segment(rows, lh / 2);
            if (column_segment) {
                const int left = std::max(0, lleft + column_segment->first - 12);
                // The segment's last index is inclusive, so adding 13 leaves a margin of 12 pixels
                // after it.
                const int right = std::min(bw, lleft + column_segment->second + 13);
                lleft = left;
                // The minimum width may push this past the box; the panel's width cuts it back
                // when x1 is set below.
                lright = std::max(right, left + 40);
            }
            if (row_segment) {
                const int top = std::max(0, ltop + row_segment->first - 12);
                const int bottom = std::min(bh, ltop + row_segment->second + 13);
                ltop = top;
                lbottom = std::max(bottom, top + 60);
            }
            // Back to panel coordinates. The old x0 and y0 are the origin of the local values, so
            // they are replaced only after these sums.
            const int nx0 = std::max(0, x0 + lleft), ny0 = std::max(0, y0 + ltop);
            x1 = std::min(Pw, nx0 + std::max(40, lright - lleft));
            y1 = std::min(limit, ny0 + std::max(60, lbottom - ltop));
            x0 = nx0;
            y0 = ny0;
        }
    }
    PixelBox grown = {std::max(0, x0 - 24), std::max(0, y0 - 24), std::min(Pw, x1 + 24), std::min(limit, y1 + 24)};
    // Passing `limit` as the height keeps the growth out of the label zone: a box that would cross
    // it is shifted up instead. The minimum sizes are capped the same way, so they can be met.
    grown = expand_box_with_minimum_size(grown, Pw, limit, std::min(Pw, std::max(220, static_cast<int>(0.52 * Pw))),
                                         std::min(limit, std::max(220, static_cast<int>(0.5 * limit))));
    if (grown[2] <= grown[0] || grown[3] <= grown[1]) return give_up();
    auto [image, trimmed] = tighten_crop_margins(cut(panel, grown), grown);
    // Checked after trimming, on the image that would be returned; if it is nearly blank, the
    // whole panel is the better answer.
    if (image_content_ratio(image) < 0.06) return give_up();
    return {image, {source_box, trimmed}};
}

// Builds the search box around the style's position and leaves the rest to
// refine_crop_from_source_box, with style_left as the expected column.
CropResult smart_crop_product_image(const cv::Mat& page, const std::vector<OcrWord>& words, int left_bound,
                                    int right_bound, int top_bound, int style_top, int style_left) {
    const auto [left, right] = constrain_horizontal_span(left_bound, right_bound, style_left, page.cols);
    // The box starts at top_bound or 120 pixels above the style, whichever is higher on the page.
    // With top_bound 500 and style_top 560 it runs from 440 to 1380, if the page is that long.
    const int top = std::max(0, std::min(top_bound, style_top - 120));
    const int bottom = std::min(page.rows, std::max(top + 280, style_top + 820));
    return refine_crop_from_source_box(page, words, {left, top, right, bottom}, style_left);
}

}  // namespace moravel::readers
