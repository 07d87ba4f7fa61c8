/*
 * Turns a page's positioned characters into words, lines and text, and its ruling lines into
 * tables. Characters are clustered into lines by their tops, sorted by x0 within each line and fed
 * one by one to a word builder; only the content order skips the clustering. Tables come from
 * snapping and joining the ruling segments, finding where they cross, building cells from linked
 * crossings and grouping cells that share corners. Each cell's text then goes through the same
 * line and word code. One step budget covers a whole table search, which ends in PdfError when it
 * runs out.
 */
#include "docs/pdf/pdf_layout.h"

#include "docs/pdf/pdf_error.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace moravel::docs::pdf {

namespace {

// Builds words from characters fed in order. Callers must call flush() after the last add(), or
// the word still open is lost. `last` points into the caller's characters, so these must stay in
// place meanwhile.
struct WordMaker {
    double x_tolerance;
    double y_tolerance;
    bool check_top;
    std::vector<PdfWord> words;
    PdfWord current;
    const PdfChar* last = nullptr;

    // `last` doubles as the flag for an open word, so a flush after a blank, or several in a row,
    // adds no empty word.
    void flush() {
        if (last) words.push_back(std::move(current));
        current = PdfWord{};
        last = nullptr;
    }
    // Compares the character with the one added just before it, not with the whole word's box.
    void add(const PdfChar& c) {
        if (c.blank) {
            flush();
            return;
        }
        // A gap to the right or a jump back to the left ends the word. With a tolerance of 3 and a
        // last character spanning 45 to 50, an x0 from 42 to 53 continues the word; 53.5 or 41
        // starts a new one.
        if (last && (c.x0 > last->x1 + x_tolerance || c.x0 < last->x0 - x_tolerance ||
                     (check_top && std::abs(double{c.top} - last->top) > y_tolerance)))
            flush();
        if (!last) {
            current.x0 = c.x0;
            current.x1 = c.x1;
            current.top = c.top;
            current.bottom = c.bottom;
        } else {
            // The box grows to the union, since a following character may be taller or start
            // slightly to the left of the word so far.
            current.x0 = std::min<double>(current.x0, c.x0);
            current.x1 = std::max<double>(current.x1, c.x1);
            current.top = std::min<double>(current.top, c.top);
            current.bottom = std::max<double>(current.bottom, c.bottom);
        }
        current.text += c.text.view();
        last = &c;
    }
};

// Indexes into a page's characters.
using Order = std::vector<std::uint32_t>;

// Starts in drawing order, which the stable sorts then keep for characters with equal coordinates.
Order all_of(const std::vector<PdfChar>& chars) {
    Order order(chars.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    return order;
}

// A character's sort coordinate beside its index, so that a sort of a page of
// a million characters moves 8-byte pairs and never reaches into the records.
struct Keyed {
    float key;
    std::uint32_t index;
};

// The arrays a page's sorts share, so that a page of many lines allocates them once.
struct SortSpace {
    // Scratch only: each sort sets the sizes and refills what it reads, so nothing carries over
    // from one call to the next.
    std::vector<Keyed> keyed, spare;
    std::vector<std::size_t> runs, merged;
};

// Sorts [first, last) stably by the characters' coordinate. Text is mostly
// drawn in order, line after line: the runs already in order are merged two
// by two (a page of n characters in r runs costs n log r); text in no order
// goes to a plain stable sort. Both give the one stable order.
void stable_sort_by(const std::vector<PdfChar>& chars, std::uint32_t* first, std::uint32_t* last,
                    float PdfChar::*coordinate, SortSpace& space) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < 2) return;
    std::vector<Keyed>& keyed = space.keyed;
    keyed.resize(n);
    std::vector<std::size_t>& runs = space.runs;  // where each run begins, then n
    runs.assign(1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        keyed[i] = {chars[first[i]].*coordinate, first[i]};
        // Only a strictly smaller key begins a run; equal neighbours stay in one, as their order
        // is already the stable one.
        if (i && keyed[i].key < keyed[i - 1].key) runs.push_back(i);
    }
    // A single run means the range is in order already, so the indexes need no writing back.
    if (runs.size() == 1) return;
    auto less = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
    // Merging pays only for long runs, here 16 or more characters on average. With 320 characters,
    // up to 20 runs are merged and 21 go to the plain sort; below 32 characters two runs are
    // already too many.
    if (runs.size() > n / 16) {
        std::stable_sort(keyed.begin(), keyed.end(), less);
    } else {
        runs.push_back(n);
        std::vector<Keyed>& spare = space.spare;
        spare.resize(n);
        std::vector<std::size_t>& merged = space.merged;
        // Each pass about halves the runs, until only the start and the end n are left. Starts 0,
        // 40, 90 with n = 120 become 0, 90, 120 after one pass and 0, 120 after the next.
        while (runs.size() > 2) {
            merged.assign(1, 0);
            std::size_t k = 0;
            for (; k + 2 < runs.size(); k += 2) {
                // Ties take the earlier run first: the merge is stable.
                std::merge(keyed.begin() + static_cast<std::ptrdiff_t>(runs[k]),
                           keyed.begin() + static_cast<std::ptrdiff_t>(runs[k + 1]),
                           keyed.begin() + static_cast<std::ptrdiff_t>(runs[k + 1]),
                           keyed.begin() + static_cast<std::ptrdiff_t>(runs[k + 2]),
                           spare.begin() + static_cast<std::ptrdiff_t>(runs[k]), less);
                merged.push_back(runs[k + 2]);
            }
            if (k + 1 < runs.size()) {  // an odd run left over
                // The leftover run must be copied too, because the swap below makes `spare` the
                // current data.
                std::copy(keyed.begin() + static_cast<std::ptrdiff_t>(runs[k]), keyed.end(),
                          spare.begin() + static_cast<std::ptrdiff_t>(runs[k]));
                merged.push_back(n);
            }
            keyed.swap(spare);
            runs.swap(merged);
        }
    }
    for (std::size_t i = 0; i < n; ++i) first[i] = keyed[i].index;
}

// Characters clustered into lines by their tops, each line sorted by x0:
// line k is order[starts[k]] up to order[starts[k + 1]].
struct CharLines {
    Order order;
    std::vector<std::size_t> starts;
};

// Sorts by top first and cuts that sequence into lines, then sorts each line by x0. An empty order
// gives starts = {0}, which callers read as no lines.
CharLines char_lines(const std::vector<PdfChar>& chars, Order order, double y_tolerance) {
    SortSpace space;
    stable_sort_by(chars, order.data(), order.data() + order.size(), &PdfChar::top, space);
    CharLines lines;
    double previous_top = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const double top = chars[order[i]].top;
        // The gap is measured to the previous character, not to the line's first, so lines can
        // chain: with a tolerance of 3, tops 10, 12 and 14 form one line although 10 and 14 are 4
        // apart.
        if (i == 0 || top - previous_top > y_tolerance) lines.starts.push_back(i);
        previous_top = top;
    }
    // The closing entry lets the last line be read as starts[k] to starts[k + 1] like the others.
    lines.starts.push_back(order.size());
    for (std::size_t k = 0; k + 1 < lines.starts.size(); ++k)
        stable_sort_by(chars, order.data() + lines.starts[k], order.data() + lines.starts[k + 1], &PdfChar::x0,
                       space);
    lines.order = std::move(order);
    return lines;
}

// Gives one vector of words per line, from top to bottom. Lines holding nothing but blanks are
// dropped, so no returned line is empty.
std::vector<std::vector<PdfWord>> lines_of(const std::vector<PdfChar>& chars, Order order, double x_tolerance,
                                           double y_tolerance) {
    std::vector<std::vector<PdfWord>> out;
    const CharLines lines = char_lines(chars, std::move(order), y_tolerance);
    for (std::size_t k = 0; k + 1 < lines.starts.size(); ++k) {
        // The tops are not checked here: clustering has already settled the line, and a chained
        // line may hold tops further apart than the tolerance.
        WordMaker maker{x_tolerance, y_tolerance, false, {}, {}, nullptr};
        for (std::size_t i = lines.starts[k]; i < lines.starts[k + 1]; ++i) maker.add(chars[lines.order[i]]);
        maker.flush();
        if (!maker.words.empty()) out.push_back(std::move(maker.words));
    }
    return out;
}

// Words are joined by one blank however wide the gap between them was, and lines by "\n" with none
// at the end.
std::string text_of(const std::vector<PdfChar>& chars, Order order, double x_tolerance, double y_tolerance) {
    std::string text;
    for (const auto& line : lines_of(chars, std::move(order), x_tolerance, y_tolerance)) {
        if (!text.empty()) text += '\n';
        for (size_t i = 0; i < line.size(); ++i) {
            if (i) text += ' ';
            text += line[i].text;
        }
    }
    return text;
}

}  // namespace

std::vector<std::vector<PdfWord>> group_lines(const std::vector<PdfChar>& chars, double x_tolerance,
                                              double y_tolerance) {
    return lines_of(chars, all_of(chars), x_tolerance, y_tolerance);
}

std::vector<PdfWord> group_words(const std::vector<PdfChar>& chars, double x_tolerance, double y_tolerance,
                                 WordOrder order) {
    if (order == WordOrder::Content) {
        // In content order no clustering has taken place, so the word builder itself must notice a
        // move to another line by the change of top.
        WordMaker maker{x_tolerance, y_tolerance, true, {}, {}, nullptr};
        for (const auto& c : chars) maker.add(c);
        maker.flush();
        // The explicit move is needed because a member of a local object is not moved implicitly
        // on return.
        return std::move(maker.words);
    }
    std::vector<PdfWord> out;
    for (auto& line : group_lines(chars, x_tolerance, y_tolerance))
        for (auto& word : line) out.push_back(std::move(word));
    return out;
}

std::string lines_text(const std::vector<PdfChar>& chars, double x_tolerance, double y_tolerance) {
    return text_of(chars, all_of(chars), x_tolerance, y_tolerance);
}

// ---------------------------------------------------------------- tables

namespace {

// Counts down the steps of one table search. A limit of 10 lets exactly 10 steps pass; the
// eleventh throws.
class Budget {
public:
    explicit Budget(long limit) : left_(limit) {}
    void spend(long steps) {
        left_ -= steps;
        if (left_ < 0) throw PdfError("The page has too many ruling lines to read its tables.");
    }

private:
    long left_;
};

// A horizontal or vertical line: `at` is its y (horizontal) or x (vertical),
// [from, to] its extent along the other axis.
struct Segment {
    double at, from, to;
};

// Values closer than the tolerance to their neighbour are snapped to the mean of their cluster.
void snap(std::vector<Segment>& segments, double tolerance) {
    // Clusters chain from neighbour to neighbour: with a tolerance of 3, positions 10, 12 and 14
    // all become 12. Each member gets the identical double, which the exact comparisons of `at`
    // later on rely on.
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.at < b.at; });
    size_t start = 0;
    while (start < segments.size()) {
        size_t end = start + 1;
        while (end < segments.size() && segments[end].at - segments[end - 1].at <= tolerance) ++end;
        double sum = 0;
        for (size_t i = start; i < end; ++i) sum += segments[i].at;
        double mean = sum / static_cast<double>(end - start);
        for (size_t i = start; i < end; ++i) segments[i].at = mean;
        start = end;
    }
}

// Merges pieces of one line that overlap or nearly touch. It expects snapped segments, as only
// equal `at` values are joined, and its result stays sorted by `at`, which find_tables needs for
// its binary searches.
std::vector<Segment> join_segments(std::vector<Segment> segments, double tolerance, double min_length) {
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
        return a.at != b.at ? a.at < b.at : a.from < b.from;
    });
    std::vector<Segment> out;
    for (const auto& s : segments) {
        // With a tolerance of 3, extents 0 to 10 and 12 to 30 become 0 to 30. Taking the larger
        // end keeps a short piece lying inside a longer one from cutting it back.
        if (!out.empty() && out.back().at == s.at && s.from <= out.back().to + tolerance)
            out.back().to = std::max(out.back().to, s.to);
        else
            out.push_back(s);
    }
    // Short segments are removed only after joining, so that a line drawn as many small dashes is
    // judged by its full length.
    std::erase_if(out, [&](const Segment& s) { return s.to - s.from < min_length; });
    return out;
}

struct Crossing {
    int xi, yi;  // indexes into the distinct x and y values
    // Indexes into the joined vertical and horizontal segments that meet here. There can be
    // several, since separate segments at the same position may both reach the point within the
    // tolerance.
    std::vector<int> verticals;
    std::vector<int> horizontals;
};

// Two crossings with a segment in common have an unbroken line between them. Lying in the same
// column or row is not enough, because the line may have a gap there.
bool share(const std::vector<int>& a, const std::vector<int>& b) {
    for (int x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

struct Cell {
    int top_left, bottom_right;  // crossing ids
    double x0, top, x1, bottom;
    // Crossing ids in the order top left, top right, bottom left, bottom right; cells are grouped
    // into tables through them.
    int corners[4];
};

// Bounds the memory for crossings whatever step limit the settings give.
constexpr size_t CROSSING_LIMIT = 200'000;

}  // namespace

std::vector<PdfTable> find_tables(const std::vector<PdfEdge>& edges, const std::vector<PdfChar>& chars,
                                  const TableSettings& settings) {
    Budget budget(settings.work_limit);
    std::vector<Segment> hs, vs;
    for (const auto& e : edges) {
        // An edge that is not horizontal counts as vertical. Taking min and max gives from <= to
        // whichever way the line was drawn.
        if (e.horizontal())
            hs.push_back({(e.top + e.bottom) / 2, std::min(e.x0, e.x1), std::max(e.x0, e.x1)});
        else
            vs.push_back({(e.x0 + e.x1) / 2, std::min(e.top, e.bottom), std::max(e.top, e.bottom)});
    }
    // Charged before the sorting, so that a page with far too many edges fails early.
    budget.spend(static_cast<long>(hs.size() + vs.size()));
    snap(hs, settings.snap_tolerance);
    snap(vs, settings.snap_tolerance);
    hs = join_segments(std::move(hs), settings.join_tolerance, settings.edge_min_length);
    vs = join_segments(std::move(vs), settings.join_tolerance, settings.edge_min_length);
    // Without lines in both directions there can be no cell; that is an empty result, not an
    // error.
    if (hs.empty() || vs.empty()) return {};

    // Distinct positions: both lists are sorted by `at` after joining.
    std::vector<double> xs, ys;
    for (const auto& v : vs)
        if (xs.empty() || xs.back() != v.at) xs.push_back(v.at);
    for (const auto& h : hs)
        if (ys.empty() || ys.back() != h.at) ys.push_back(h.at);
    // Finds the exact position, because `at` comes from the same values the list was built from.
    auto index_of = [](const std::vector<double>& values, double at) {
        return static_cast<int>(std::lower_bound(values.begin(), values.end(), at) - values.begin());
    };

    // Crossings: each vertical looks only at the horizontals within its span.
    const double tol = settings.intersection_tolerance;
    std::vector<Crossing> crossings;
    std::unordered_map<uint64_t, int> crossing_at;
    // Packs both indexes into one number, x in the upper 32 bits and y in the lower, so each pair
    // of positions has its own key.
    auto key = [](int xi, int yi) { return (static_cast<uint64_t>(static_cast<uint32_t>(xi)) << 32) | static_cast<uint32_t>(yi); };
    for (int vi = 0; vi < static_cast<int>(vs.size()); ++vi) {
        const Segment& v = vs[static_cast<size_t>(vi)];
        const int xi = index_of(xs, v.at);
        auto first = std::lower_bound(hs.begin(), hs.end(), v.from - tol,
                                      [](const Segment& s, double y) { return s.at < y; });
        for (auto it = first; it != hs.end() && it->at <= v.to + tol; ++it) {
            // Charged before the test of the horizontal's extent, so pairs that do not meet count
            // as work too.
            budget.spend(1);
            if (v.at < it->from - tol || v.at > it->to + tol) continue;
            const int yi = index_of(ys, it->at);
            // The id offered is the index the crossing will get in `crossings`, so a new entry
            // must be appended right after; an existing point only gains more segments.
            auto [slot, inserted] = crossing_at.emplace(key(xi, yi), static_cast<int>(crossings.size()));
            if (inserted) {
                if (crossings.size() >= CROSSING_LIMIT)
                    throw PdfError("The page has too many ruling lines to read its tables.");
                crossings.push_back({xi, yi, {}, {}});
            }
            Crossing& c = crossings[static_cast<size_t>(slot->second)];
            c.verticals.push_back(vi);
            c.horizontals.push_back(static_cast<int>(it - hs.begin()));
        }
    }
    if (crossings.empty()) return {};

    // Per column the crossings from the top down; per row from left to right.
    std::vector<std::vector<std::pair<int, int>>> down(xs.size()), across(ys.size());
    for (int id = 0; id < static_cast<int>(crossings.size()); ++id) {
        const Crossing& c = crossings[static_cast<size_t>(id)];
        down[static_cast<size_t>(c.xi)].push_back({c.yi, id});
        across[static_cast<size_t>(c.yi)].push_back({c.xi, id});
    }
    for (auto& list : down) std::sort(list.begin(), list.end());
    for (auto& list : across) std::sort(list.begin(), list.end());
    auto vertical_link = [&](int a, int b) {
        return share(crossings[static_cast<size_t>(a)].verticals, crossings[static_cast<size_t>(b)].verticals);
    };
    auto horizontal_link = [&](int a, int b) {
        return share(crossings[static_cast<size_t>(a)].horizontals, crossings[static_cast<size_t>(b)].horizontals);
    };

    // Each crossing opens at most one cell: the smallest rectangle whose four corners are linked by edges.
    std::vector<Cell> cells;
    // Tries the nearest bottom first and, for each bottom, the nearest right side. A cell one row
    // high and two columns wide is therefore preferred to one two rows high and one column wide.
    for (int id = 0; id < static_cast<int>(crossings.size()); ++id) {
        const Crossing& p = crossings[static_cast<size_t>(id)];
        const auto& below = down[static_cast<size_t>(p.xi)];
        const auto& right = across[static_cast<size_t>(p.yi)];
        // INT32_MAX as the id places the search behind this crossing's own entry, so the
        // candidates lie strictly below it, and in the next search strictly to its right.
        auto below_start = std::upper_bound(below.begin(), below.end(), std::pair<int, int>{p.yi, INT32_MAX});
        auto right_start = std::upper_bound(right.begin(), right.end(), std::pair<int, int>{p.xi, INT32_MAX});
        bool found = false;
        for (auto b = below_start; b != below.end() && !found; ++b) {
            budget.spend(1);
            if (!vertical_link(id, b->second)) continue;
            for (auto r = right_start; r != right.end(); ++r) {
                budget.spend(1);
                if (!horizontal_link(id, r->second)) continue;
                auto corner = crossing_at.find(key(r->first, b->first));
                if (corner == crossing_at.end()) continue;
                const int br = corner->second;
                // The left and top sides are linked already; this checks the right and bottom
                // sides, which completes the rectangle.
                if (vertical_link(r->second, br) && horizontal_link(b->second, br)) {
                    Cell cell{id, br, xs[static_cast<size_t>(p.xi)], ys[static_cast<size_t>(p.yi)],
                              xs[static_cast<size_t>(r->first)], ys[static_cast<size_t>(b->first)],
                              {id, r->second, b->second, br}};
                    cells.push_back(cell);
                    found = true;
                    break;
                }
            }
        }
    }
    if (cells.empty()) return {};

    // Cells sharing a corner belong to one table.
    std::vector<int> parent(cells.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Follows the parents to the group's root, shortening the path on the way so that later
    // lookups stay quick.
    auto find = [&](int i) {
        while (parent[static_cast<size_t>(i)] != i) {
            parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
            i = parent[static_cast<size_t>(i)];
        }
        return i;
    };
    // The first cell to use a corner is recorded as its owner, and later cells at that corner are
    // united with the owner's group. This avoids comparing every pair of cells.
    std::vector<int> corner_owner(crossings.size(), -1);
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
        for (int corner : cells[static_cast<size_t>(i)].corners) {
            int& owner = corner_owner[static_cast<size_t>(corner)];
            if (owner < 0)
                owner = i;
            else
                parent[static_cast<size_t>(find(i))] = find(owner);
        }
    }
    std::map<int, std::vector<Cell>> groups;
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) groups[find(i)].push_back(cells[static_cast<size_t>(i)]);

    // Characters sorted by their vertical centre, to find each cell's quickly.
    Order by_middle = all_of(chars);
    // The binary search for a cell's characters must use this same centre, as it relies on the
    // sort made with it.
    auto mid_y = [&](std::uint32_t c) { return (double{chars[c].top} + chars[c].bottom) / 2; };
    std::stable_sort(by_middle.begin(), by_middle.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return mid_y(a) < mid_y(b); });

    std::vector<std::pair<std::pair<double, double>, PdfTable>> tables;  // keyed by the top left cell (top, x0)
    for (auto& [id, group] : groups) {
        // A rectangle standing alone, such as a frame around a paragraph, is not reported as a
        // table.
        if (group.size() < 2) continue;
        // Brings the cells into row order, so that a change of top in the loop below means a new
        // row. The exact comparison works because cells in a row take their top from the same
        // entry of `ys`.
        std::sort(group.begin(), group.end(),
                  [](const Cell& a, const Cell& b) { return a.top != b.top ? a.top < b.top : a.x0 < b.x0; });
        PdfTable table;
        table.box = {group[0].x0, group[0].top, group[0].x1, group[0].bottom};
        std::vector<double> columns;
        for (const auto& c : group) {
            // Columns are the distinct left edges of the cells. With left edges 10, 60 and 110, a
            // cell reaching from 10 to 110 fills column 0 and leaves column 1 of its row at its
            // default value.
            columns.push_back(c.x0);
            table.box.x0 = std::min(table.box.x0, c.x0);
            table.box.top = std::min(table.box.top, c.top);
            table.box.x1 = std::max(table.box.x1, c.x1);
            table.box.bottom = std::max(table.box.bottom, c.bottom);
        }
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        double row_top = 0;
        Order inside;
        for (size_t i = 0; i < group.size(); ++i) {
            const Cell& c = group[i];
            // The test for the first cell is needed because a table may really begin at top 0, the
            // starting value of row_top.
            if (i == 0 || c.top != row_top) {
                table.rows.emplace_back(columns.size());
                row_top = c.top;
            }
            inside.clear();
            auto it = std::lower_bound(by_middle.begin(), by_middle.end(), c.top,
                                       [&](std::uint32_t ch, double y) { return mid_y(ch) < y; });
            for (; it != by_middle.end() && mid_y(*it) < c.bottom; ++it) {
                budget.spend(1);
                double mid_x = (double{chars[*it].x0} + chars[*it].x1) / 2;
                // A character belongs where its centre lies, with the left and top borders
                // included and the right and bottom ones not. One reaching from 58 to 62 over a
                // border at 60 goes to the cell on the right.
                if (mid_x >= c.x0 && mid_x < c.x1) inside.push_back(*it);
            }
            size_t column = static_cast<size_t>(
                std::lower_bound(columns.begin(), columns.end(), c.x0) - columns.begin());
            // Passes a copy of `inside`, so its buffer can be reused for the next cell. The
            // characters arrive ordered by centre, and text_of sorts them into lines again.
            table.rows.back()[column] = text_of(chars, inside, settings.text_x_tolerance, settings.text_y_tolerance);
        }
        tables.emplace_back(std::pair<double, double>{group[0].top, group[0].x0}, std::move(table));
    }
    // The groups come in the order of their root cells, which says nothing about the page; this
    // puts the tables from top to bottom, then from left to right.
    std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PdfTable> out;
    for (auto& entry : tables) out.push_back(std::move(entry.second));
    return out;
}

}  // namespace moravel::docs::pdf
