// Product detection on a line-sheet page, the crops, and the parse of a whole PDF.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "core/paths.h"
#include "core/text.h"
#include "docs/pdf/pdf_document.h"
#include "readers/costing_parser.h"
#include "readers/costing_parser_temp.h"
#include "readers/cv_calling_thread.h"

namespace fs = std::filesystem;

namespace moravel::readers {

namespace {

// Keeps one token for each word, empty ones included, so token positions match word positions in
// the line.
std::vector<std::string> trimmed_tokens(const std::vector<OcrWord>& line) {
    std::vector<std::string> tokens;
    for (const auto& word : line) tokens.push_back(trim(word.text));
    return tokens;
}

// The name of the n-th crop of a style on one page: CODE, CODE_2, CODE_3...
std::string file_style_name(std::map<std::string, int>& counts, const std::string& code) {
    // A code not yet in the map starts at 0, so its first use counts as 1 and gets no suffix. The
    // caller must keep one map through a whole pass over a page, or a second crop would take the
    // file name of the first.
    const int n = ++counts[code];
    return n == 1 ? code : code + "_" + std::to_string(n);
}

// Holds what the page itself can tell. Collection, gender and season are put in later, by the
// parse of the whole PDF.
Record product_record(const std::string& code, const std::string& description, const std::string& image_path,
                      const LineSheetPage& page, const CropMeta& meta) {
    Record product = Record::object();
    product["style_code"] = code;
    product["description"] = description;
    product["image_path"] = image_path;
    product["page_image_path"] = page.image_path.string();
    product["page_number"] = page.page_number;
    product["crop_meta"] = crop_meta_json(meta);
    return product;
}

// Removes what the folder holds; entries that cannot be removed are passed over.
void empty_folder(const fs::path& folder) {
    std::error_code ec;
    // A missing folder sets the error code at once, so the loop body is not entered and nothing is
    // thrown.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Has its own error code: a failed removal must not set ec, which would end the loop and
        // leave the remaining entries in place.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

// The boxes go out as plain arrays of four numbers. The text of source_box is also part of the key
// by which the parse of a whole PDF drops duplicate products, so a change of its form changes that
// key.
Json crop_meta_json(const CropMeta& meta) {
    Json out = Json::object();
    out["source_box"] = Json::array({meta.source_box[0], meta.source_box[1], meta.source_box[2], meta.source_box[3]});
    out["crop_box"] = Json::array({meta.crop_box[0], meta.crop_box[1], meta.crop_box[2], meta.crop_box[3]});
    return out;
}

// Masks the page with the OCR words given as text areas, then keeps the mask components that have
// a plausible size for a product. The boxes come back in component order, not reading order;
// callers that need reading order sort them.
std::vector<CandidateBox> detect_product_candidate_boxes(const cv::Mat& page, const std::vector<OcrWord>& ocr_words) {
    std::vector<PixelBox> text;
    for (const auto& w : ocr_words) text.push_back({w.left, w.top, w.right(), w.bottom()});
    // Kept per thread: a page-sized mask faulted in afresh for every page costs
    // more than the mask's own work.
    thread_local cv::Mat mask;
    std::vector<MaskComponent> components;
    // A thread_local variable is not captured by a lambda: the name means the copy of whichever
    // thread runs the code. The work therefore has to stay on this thread, or it would use another
    // thread's mask.
    run_on_calling_thread([&] {
        build_text_free_mask(page, text, mask);
        components = mask_components(mask);
    });
    std::vector<CandidateBox> boxes;
    for (const MaskComponent& c : components) {
        const int x = c.x, y = c.y, w = c.width, h = c.height, a = c.area;
        // The area is tested apart from the sides: a component 300 wide and 400 high with an area
        // of 2000 is still dropped. The upper limits follow the page, so on a page 1700 wide all
        // that is wider than 1530 goes, such as a frame around the sheet.
        if (a < 2500 || w < 60 || h < 80 || w > 0.9 * page.cols || h > 0.9 * page.rows) continue;
        if (y < 150 && h < 180) continue;  // a heading band at the top
        boxes.push_back({x, y, x + w, y + h, w, h, a});
    }
    return boxes;
}

// Reads the label of one box: takes the words whose centres lie in the label region, groups them
// into lines, finds the style code and makes the description from the lines after it. Without a
// code the style is empty and the description is "-".
std::pair<std::optional<std::string>, std::string> extract_style_and_description_from_candidate(
    const std::vector<LabelWord>& label_words, const CandidateBox& box, const StylePrefixSet& prefixes) {
    const double rx0 = std::max(0, box.x0 - 28), rx1 = box.x1 + 28;
    // The label region runs from 42 percent of the box height to 90 pixels below the box. A box
    // from y 100 to 600 takes words centred between 310 and 690, so a label printed in the lower
    // part of the picture counts as well as one under it.
    const double ry0 = box.y0 + static_cast<int>(0.42 * box.height), ry1 = box.y1 + 90;
    std::vector<OcrWord> inside;
    for (const auto& w : label_words) {
        const double cx = (w.left + w.right()) / 2.0, cy = (w.top + w.bottom()) / 2.0;
        if (cx >= rx0 && cx <= rx1 && cy >= ry0 && cy <= ry1) inside.push_back(w);
    }
    const auto lines = group_words_into_lines(inside, 10);
    std::optional<std::string> style;
    std::size_t style_line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // There is no break on a match: a later line with a code replaces an earlier one, so the
        // last code in the region names the box.
        if (auto code = extract_style_from_tokens(trimmed_tokens(lines[i]), prefixes)) {
            style = code;
            style_line = i;
        }
    }
    if (!style) return {std::nullopt, "-"};
    std::vector<std::string> description;
    // Looks at no more than four lines after the label. An empty line is skipped but still uses up
    // one of the four.
    for (std::size_t i = style_line + 1; i < lines.size() && i <= style_line + 4; ++i) {
        const auto tokens = trimmed_tokens(lines[i]);
        const std::string text = trim(join(tokens, " "));
        if (text.empty()) continue;
        if (extract_style_from_tokens(tokens, prefixes)) break;
        description.push_back(text);
    }
    return {style, cleanup_description_lines(description, *style, prefixes)};
}

// Picks the box that fits a label best, by comparing scores in tuple order; the smallest wins.
// There is no distance limit, so the result is empty only when there are no boxes.
std::optional<std::size_t> select_candidate_box_for_hit(const StyleHit& hit, const std::vector<CandidateBox>& boxes) {
    using Score = std::tuple<int, int, double, double, double>;
    std::optional<std::pair<Score, std::size_t>> best;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto& b = boxes[i];
        const bool has_x = b.x0 <= hit.left && hit.left <= b.x1;
        const bool has_y = b.y0 <= hit.top && hit.top <= b.y1;
        const double vertical = has_y ? 0.0 : std::min(std::abs(hit.top - b.y0), std::abs(hit.top - b.y1));
        const double bottom = std::abs(hit.top - b.y1);
        const double centre = std::abs(hit.left - (b.x0 + b.x1) / 2.0);
        // Earlier parts outrank later ones entirely: a box holding the label point first, then one
        // in the same column, and only then distances. For a label at left 300, top 650, a box
        // spanning x 200 to 500 and y 100 to 600 scores (1, 0, 50, 50, 50) and beats a box in
        // another column that is only 10 pixels away.
        const Score score{has_x && has_y ? 0 : 1, has_x ? 0 : 1, vertical, bottom, centre};
        // The strict comparison keeps the earlier box when two scores are equal.
        if (!best || score < best->first) best = {{score, i}};
    }
    if (!best) return std::nullopt;
    return best->second;
}

// Works out the area above a label when no box can be relied on. The sides lie halfway to the
// neighbouring labels of the same row, so crops of adjacent products do not run into each other.
// With labels at left 200, 800 and 1400, the middle one gets 500 to 1100.
FallbackBounds build_fallback_bounds_for_hit(const StyleHit& hit, const std::vector<StyleHit>& hits, int page_width) {
    std::vector<const StyleHit*> row;
    // The row includes the hit itself when it comes from the same list, and its place in the
    // sorted row tells which labels are its neighbours.
    for (const auto& h : hits)
        if (std::abs(h.top - hit.top) <= 150) row.push_back(&h);
    std::stable_sort(row.begin(), row.end(), [](const StyleHit* a, const StyleHit* b) { return a->left < b->left; });
    // The address settles it when the hit is an element of the list; the comparison of fields
    // finds it when the caller passes a copy.
    auto same = [&](const StyleHit* h) {
        return h == &hit || (h->style_code == hit.style_code && h->left == hit.left && h->top == hit.top &&
                             h->width == hit.width && h->height == hit.height && h->conf == hit.conf);
    };
    std::size_t place = 0;
    auto found = std::find_if(row.begin(), row.end(), same);
    if (found == row.end())
        found = std::find_if(row.begin(), row.end(),
                             [&](const StyleHit* h) { return h->left == hit.left && std::abs(h->top - hit.top) <= 4; });
    // When the hit is not found, place stays 0 and the left side is set as for the first label of
    // a row.
    if (found != row.end()) place = static_cast<std::size_t>(found - row.begin());
    FallbackBounds bounds;
    // Without a neighbour on a side the bound is 520 pixels from the label's left edge, kept
    // within the page. A first label at 200 gives 0, not -320.
    bounds.left = place > 0 && place <= row.size() ? (row[place - 1]->left + hit.left) / 2 : std::max(0, hit.left - 520);
    bounds.right = place + 1 < row.size() ? (hit.left + row[place + 1]->left) / 2 : std::min(page_width, hit.left + 520);
    // Reaches up at least 620 pixels; the label's height matters only above 300. A label at top
    // 900 and 30 high gives 280.
    bounds.top = std::max(0, hit.top - std::max(620, hit.height + 320));
    return bounds;
}

// Tries up to three crops in turn: straight from the box, around the given place, then around the
// label. Whichever is kept last is written as a PNG, and its path and boxes are returned.
std::pair<std::string, CropMeta> save_product_crop(const cv::Mat& page, const std::vector<OcrWord>& ocr_words,
                                                   const CropPlace& place, const std::string& file_style,
                                                   int page_number, const fs::path& output_dir,
                                                   const std::optional<CandidateBox>& box,
                                                   const std::optional<CropPlace>& label_place) {
    fs::create_directories(output_dir);
    CropResult crop;
    bool usable = false;
    run_on_calling_thread([&] {
        if (box) {
            DirectCrop direct = direct_crop_candidate_box(page, ocr_words, *box);
            const int w = direct.image.cols, h = direct.image.rows;
            // The sides and the product of the sides are separate conditions: 220 by 180 makes
            // only 39600 and fails, while 220 by 250 makes exactly 55000 and passes. A crop that
            // fails any condition leaves usable false and leads to the region crop below.
            usable = w >= 220 && h >= 180 && static_cast<long>(w) * h >= 55000 &&
                     image_content_ratio(direct.image) >= 0.06;
            if (usable) crop = {direct.image, {direct.source_box, direct.crop_box}};
        }
        auto around = [&](const CropPlace& p) {
            return smart_crop_product_image(page, ocr_words, p.left_bound, p.right_bound, p.top_bound, p.style_top,
                                            p.style_left);
        };
        if (!usable) crop = around(place);
        // A crop without a single marked pixel is no crop: a photo too small for
        // its direct crop lies above the cut made under its box. The region
        // around its label finds it.
        if (!usable && label_place && image_content_ratio(crop.image) <= 0.0) crop = around(*label_place);
    });
    // All pages write into one folder, so the page number has to be in the name; file_style
    // separates repeats of a code on one page, as in page_3_CODE_2.png.
    const fs::path path = output_dir / ("page_" + std::to_string(page_number) + "_" + file_style + ".png");
    write_png(path, crop.image);
    return {path.string(), crop.meta};
}

// Works from the labels instead of the boxes: each label whose code is not excluded gives a
// product, with a box when a free one fits and the bounds between neighbouring labels otherwise.
// Pass the codes already handled in exclude, or they come out twice.
std::vector<Record> extract_products_from_style_hits(const LineSheetContext& ctx, const LineSheetPage& page,
                                                     const std::vector<OcrWord>& ocr_words,
                                                     const std::vector<LabelWord>& label_words,
                                                     const std::vector<CandidateBox>* boxes,
                                                     const std::vector<std::string>& exclude) {
    std::vector<Record> products;
    const std::vector<StyleHit> hits = unique_style_hits(label_words, ctx.prefixes);
    if (hits.empty()) return products;
    std::set<std::string> excluded;
    for (const auto& code : exclude)
        if (!trim(code).empty()) excluded.insert(trim(code));
    // Sorts pointers from top to bottom and left to right, so the suffixes _2 and _3 follow
    // reading order while hits itself stays as it was.
    std::vector<const StyleHit*> ordered;
    for (const auto& hit : hits) ordered.push_back(&hit);
    std::stable_sort(ordered.begin(), ordered.end(), [](const StyleHit* a, const StyleHit* b) {
        return std::tie(a->top, a->left) < std::tie(b->top, b->left);
    });
    // Counting can start anew here: the codes saved by the box pass are excluded, so their file
    // names are not given out again.
    std::map<std::string, int> counts;
    std::set<std::size_t> used_boxes;
    for (const StyleHit* hit : ordered) {
        const std::string code = trim(hit->style_code);
        if (code.empty() || excluded.count(code)) continue;
        const std::string file_style = file_style_name(counts, code);
        const std::string description = extract_description_near_style(ctx, page.image, *hit);
        std::optional<CandidateBox> box;
        if (boxes && !boxes->empty()) {
            auto best = select_candidate_box_for_hit(*hit, *boxes);
            // A box serves one label in this pass. When the best box is already taken, the label
            // does not try the next best but is cropped from its own bounds.
            if (best && used_boxes.insert(*best).second) box = (*boxes)[*best];
        }
        // Uses the full list of hits, so an excluded label still limits the crop of its neighbour.
        const FallbackBounds bounds = build_fallback_bounds_for_hit(*hit, hits, page.image.cols);
        // The lower reference is the bottom edge of the label, not its top.
        const CropPlace place{bounds.left, bounds.right, bounds.top, hit->top + hit->height, hit->left};
        auto [path, meta] = save_product_crop(page.image, ocr_words, place, file_style, page.page_number,
                                              page.output_dir, box);
        products.push_back(product_record(code, description, path, page, meta));
    }
    return products;
}

// Runs two passes over a page. The first goes from boxes to labels; the second goes from labels to
// boxes for codes the first did not find. When no box is detected, only the label pass runs.
std::vector<Record> extract_products_from_page(const LineSheetContext& ctx, const LineSheetPage& page,
                                               const std::vector<ScaledPdfWord>* pdf_words) {
    const std::vector<OcrWord> ocr_words = run_tesseract_tsv(ctx.ocr, page.image_path, "11");
    const std::vector<CandidateBox> boxes = detect_product_candidate_boxes(page.image, ocr_words);
    // The words of the PDF's own text serve for reading labels only. The mask and the crops are
    // given the OCR words alone.
    const std::vector<LabelWord> label_words = merge_label_words({pdf_words, &ocr_words});
    if (boxes.empty()) return extract_products_from_style_hits(ctx, page, ocr_words, label_words);
    const std::vector<StyleHit> hits = unique_style_hits(label_words, ctx.prefixes);
    // The crop place of a box's label as the label path has it: the first hit
    // of the style inside the box's label region.
    auto label_place = [&](const CandidateBox& box, const std::string& style) -> std::optional<CropPlace> {
        for (const StyleHit& hit : hits) {
            const double cx = hit.left + hit.width / 2.0, cy = hit.top + hit.height / 2.0;
            // The margins repeat those in extract_style_and_description_from_candidate. Change
            // both together, or a label could name a box and then not be found here.
            if (hit.style_code != style || cx < std::max(0, box.x0 - 28) || cx > box.x1 + 28 ||
                cy < box.y0 + static_cast<int>(0.42 * box.height) || cy > box.y1 + 90)
                continue;
            const FallbackBounds bounds = build_fallback_bounds_for_hit(hit, hits, page.image.cols);
            return CropPlace{bounds.left, bounds.right, bounds.top, hit.top + hit.height, hit.left};
        }
        return std::nullopt;
    };

    // A sorted copy, from top to bottom and then left to right, so repeated codes are numbered in
    // reading order.
    std::vector<CandidateBox> sorted = boxes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CandidateBox& a, const CandidateBox& b) {
        return std::tie(a.y0, a.x0) < std::tie(b.y0, b.x0);
    });
    std::vector<Record> products;
    std::vector<std::string> found;
    std::map<std::string, int> counts;
    for (const auto& box : sorted) {
        auto [style, description] = extract_style_and_description_from_candidate(label_words, box, ctx.prefixes);
        // A box without a code in its label region gives nothing here, but the label pass below
        // can still choose it for a label farther away.
        if (!style) continue;
        const std::string file_style = file_style_name(counts, *style);
        // The box itself serves as the bounds, with its bottom as the label height and its middle
        // as the label's left: a box from x 200 to 500 gives 350.
        const CropPlace place{box.x0, box.x1, box.y0, box.y1, (box.x0 + box.x1) / 2};
        auto [path, meta] = save_product_crop(page.image, ocr_words, place, file_style, page.page_number,
                                              page.output_dir, box, label_place(box, *style));
        products.push_back(product_record(*style, description, path, page, meta));
        found.push_back(*style);
    }
    // The codes already found go in as exclusions, so the second pass leaves out all labels that
    // carry one of them.
    std::vector<Record> labelled =
        extract_products_from_style_hits(ctx, page, ocr_words, label_words, &boxes, found);
    for (auto& product : labelled) products.push_back(std::move(product));
    return products;
}

// Decides whether the output folder may be emptied: only a real directory strictly inside the
// cache folder qualifies, and any doubt or error answers no. With a cache of /a/cache,
// /a/cache/run1 may be emptied, but /a/cache and /a/cache2/run1 may not, since whole path parts
// are compared.
bool output_folder_is_wipeable(const fs::path& folder, const fs::path& cache_dir) {
    if (folder.empty() || cache_dir.empty()) return false;
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    if (ec) return false;
    // "x/.." or "x/." name no folder of their own; a trailing separator is dropped first.
    fs::path named = absolute;
    if (named.filename().empty()) named = named.parent_path();
    const fs::path name = named.filename();
    if (name.empty() || name == "." || name == "..") return false;
    // symlink_status looks at the link and not at its target, so a link to a directory elsewhere
    // is refused. A folder that does not exist fails the directory test next.
    if (fs::is_symlink(fs::symlink_status(named, ec))) return false;
    if (!fs::is_directory(fs::symlink_status(named, ec))) return false;
    // Resolves links in the parent only and then adds the name back, which is known not to be a
    // link. Without this, a linked parent could make an outside folder look as if it were inside
    // the cache.
    const fs::path parent = fs::weakly_canonical(named.parent_path(), ec);
    if (ec) return false;
    const fs::path cache = fs::weakly_canonical(cache_dir, ec);
    if (ec) return false;
    const fs::path target = parent / name;
    // Strictly inside: the cache's every part, then at least one more.
    auto t = target.begin();
    for (auto c = cache.begin(); c != cache.end(); ++c, ++t) {
        if (c->empty()) continue;
        if (t == target.end() || *t != *c) return false;
    }
    return t != target.end();
}

// Page 1 is the cover and gives only the collection and the season; products come from page 2
// onwards. Returns one record with the items of all pages.
Record parse_costing_linesheet_with_registry(const fs::path& pdf_path, const fs::path& output_dir,
                                             const Json& registry, const fs::path& costing_cache_dir) {
    LineSheetContext ctx;
    ctx.ocr = ensure_tesseract();
    std::error_code ec;
    if (!fs::exists(pdf_path, ec)) throw CostingParseError("Khong tim thay file: " + pdf_path.string());
    ctx.prefixes = style_prefixes_from_registry(registry);

    // Comes after the check for the PDF, so a missing file leaves earlier output untouched. A
    // folder that may not be emptied is still written to, and its old files remain.
    if (output_folder_is_wipeable(output_dir, costing_cache_dir)) empty_folder(output_dir);
    fs::create_directories(output_dir);

    TempFolder temp;
    docs::pdf::PdfDocument doc(pdf_path);
    const int pages = doc.page_count();
    if (pages <= 0) throw CostingParseError("PDF khong co trang nao.");

    // One page buffer for the whole read, the cover's first.
    RenderedPage rendered;
    const fs::path cover_path = temp.path() / "cover.png";
    render_page_image(doc, 0, cover_path, rendered);
    const std::vector<OcrWord> cover_words = run_tesseract_tsv(ctx.ocr, cover_path, "11");
    const std::string collection = extract_collection_from_words(cover_words, pdf_path);
    // Reads the pixels still in the buffer from the cover, so it has to run before the loop
    // renders the next page into it.
    const std::string season = extract_season_from_cover(ctx.ocr, rendered.image, cover_path);

    const fs::path pages_dir = output_dir / "pages";
    fs::create_directories(pages_dir);
    std::vector<Record> items;
    std::set<std::string> taken;
    // The index counts from 0 and the page number from 1, so the loop begins at page 2. A PDF with
    // only a cover gives an empty item list, not an error.
    for (int index = 1; index < pages; ++index) {
        const int page_number = index + 1;
        // Written once where it is kept; the rendering stays in memory.
        const fs::path image_path = pages_dir / ("page_" + std::to_string(page_number) + ".png");
        render_page_image(doc, index, image_path, rendered);
        const cv::Mat& image = rendered.image;
        const std::vector<ScaledPdfWord> pdf_words = extract_scaled_pdf_words(doc, index, image.cols, image.rows);
        const LineSheetPage page{image, image_path, page_number, output_dir};
        for (auto& product : extract_products_from_page(ctx, page, &pdf_words)) {
            const std::string code = trim(record_text(product, "style_code"));
            // The collection from the cover is handed in as the fallback for the style.
            const auto [item_collection, gender] = resolve_collection_from_style(code, registry, collection);
            const std::string key =
                record_text(product, "style_code") + "|" + std::to_string(page_number) + "|" +
                (product["crop_meta"].contains("source_box") ? product["crop_meta"]["source_box"].dump() : "");
            // The key joins code, page and source box, as in CODE|3|[10,20,300,400]. The same code
            // is kept again when its box or page differs; only an exact repeat is dropped.
            if (!taken.insert(key).second) continue;
            product["collection"] = item_collection;
            product["collection_name"] = item_collection;
            product["gender"] = gender;
            product["season"] = season;
            items.push_back(std::move(product));
        }
    }
    // Products with the same page and code keep the order in which the page gave them, because the
    // sort is stable.
    std::stable_sort(items.begin(), items.end(), [](const Record& a, const Record& b) {
        return std::make_pair(a["page_number"].get<int>(), a["style_code"].get<std::string>()) <
               std::make_pair(b["page_number"].get<int>(), b["style_code"].get<std::string>());
    });

    Record record = Record::object();
    record["collection"] = collection;
    record["season"] = season;
    record["source_pdf"] = pdf_path.string();
    record["items"] = Json::array();
    for (auto& item : items) record["items"].push_back(std::move(item));
    return record;
}

// Takes the cache folder from the runtime paths; only output folders inside it are emptied before
// the parse.
Record parse_costing_linesheet_with_registry(const fs::path& pdf_path, const fs::path& output_dir,
                                             const Json& registry) {
    return parse_costing_linesheet_with_registry(pdf_path, output_dir, registry, runtime_paths().costing_cache_dir);
}

// Passes a null registry, so no collection rules are supplied.
Record parse_costing_linesheet(const fs::path& pdf_path, const fs::path& output_dir) {
    return parse_costing_linesheet_with_registry(pdf_path, output_dir, Json());
}

}  // namespace moravel::readers
