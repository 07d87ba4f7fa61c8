#pragma once
// The buyer's costing line sheet (PDF): a cover with the collection and the
// season, then pages of product photos, each labelled below with its style
// code and a short description. One parse gives one CostingImportRecord with
// one cropped photo per product.
//
// Pixel positions are those of a page rendered at 170 dpi, origin top left.
// Images are cv::Mat in RGB order (CV_8UC3), or grey (CV_8UC1) where stated.
// Plain functions: no threads, no state shared between calls; the style
// prefix set travels with the parse that uses it.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/errors.h"
#include "core/record.h"

#include "docs/pdf/pdf_types.h"

namespace moravel::docs::pdf {
class PdfDocument;
}

namespace moravel::readers {

class CostingParseError : public AppError {
public:
    using AppError::AppError;
};

// Where Windows installs the OCR program.
extern const char* const TESSERACT_PATH;
// The setting (environment variable) naming the OCR program file; without it
// the program is looked up on PATH (on Windows: TESSERACT_PATH).
extern const char* const TESSERACT_SETTING;
constexpr double MIN_STYLE_OCR_CONFIDENCE = 25.0;
constexpr double LINESHEET_DPI = 170.0;

using StylePrefixSet = std::set<std::string>;
// BRL, DKL, RLL, SVL: the prefixes a parse accepts when the registry gives none.
const StylePrefixSet& default_style_prefixes();

// One word with its box. OCR words carry a confidence (-1 when the program
// gave none); words scaled from the PDF text carry none.
struct OcrWord {
    std::string text;
    int left = 0, top = 0, width = 0, height = 0;
    std::optional<double> conf;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
};
using ScaledPdfWord = OcrWord;
using LabelWord = OcrWord;

struct StyleHit {
    std::string style_code;
    int left = 0, top = 0, width = 0, height = 0;
    double conf = 100.0;
};

// A box (x0, y0, x1, y1), right and bottom edges exclusive.
using PixelBox = std::array<int, 4>;

// One detected photo region; `area` counts the component's mask pixels.
struct CandidateBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 0, height = 0, area = 0;
};

struct CropMeta {
    PixelBox source_box{};  // the page region the crop was cut from
    PixelBox crop_box{};    // the saved crop inside that region
};

struct CropResult {
    cv::Mat image;
    CropMeta meta;
};

// The OCR program of one parse.
struct OcrProgram {
    std::filesystem::path path;
    std::chrono::milliseconds time_limit{std::chrono::minutes(3)};
};

// What one parse carries: its OCR program and its own style prefix set.
struct LineSheetContext {
    OcrProgram ocr;
    StylePrefixSet prefixes = default_style_prefixes();
};

// ---- OCR ----

// The OCR program from TESSERACT_SETTING, else PATH. CostingParseError naming
// the place looked at when it is not there.
OcrProgram ensure_tesseract();
// The program at `setting` when that is not empty, else "tesseract" on `path_list`.
OcrProgram locate_tesseract(const std::string& setting, const std::string& path_list);

// Word rows of the program's TSV output. Lines are split at tabs only: a
// double quote is an ordinary character (a word such as 24" stays one cell).
std::vector<OcrWord> read_tesseract_tsv(std::string_view tsv);
// Runs the program on the image in TSV mode. CostingParseError
// "OCR that bai voi file {name}: {detail}" when it fails or runs out of time.
std::vector<OcrWord> run_tesseract_tsv(const OcrProgram& ocr, const std::filesystem::path& image,
                                       const std::string& psm = "11");

// ---- pages and words ----

// A page rendering kept in memory: `image` is an RGB view of `pixels`
// (moving the object keeps the view valid; copying it does not).
struct RenderedPage {
    docs::pdf::RgbImage pixels;
    cv::Mat image;
};
// Renders the page (counted from 0) and writes it as PNG to `output`.
RenderedPage render_page_image(const docs::pdf::PdfDocument& doc, int page, const std::filesystem::path& output,
                               double dpi = LINESHEET_DPI);
// The same into `into`, whose buffer is reused from page to page.
void render_page_image(const docs::pdf::PdfDocument& doc, int page, const std::filesystem::path& output,
                       RenderedPage& into, double dpi = LINESHEET_DPI);
// PNG at a fast compression level; the image is RGB or grey.
void write_png(const std::filesystem::path& path, const cv::Mat& image);

std::vector<ScaledPdfWord> extract_scaled_pdf_words(const docs::pdf::PdfDocument& doc, int page, int image_width,
                                                    int image_height);
// Lists (each possibly missing) merged in order; the first word of each place
// wins, and a word of the same text whose box overlaps a kept one by at least
// half of the smaller box is that word read again.
std::vector<LabelWord> merge_label_words(const std::vector<const std::vector<OcrWord>*>& lists);

std::vector<std::vector<OcrWord>> group_words_into_lines(const std::vector<OcrWord>& words, int tolerance = 16);
std::vector<std::string> words_to_lines(const std::vector<OcrWord>& words, int tolerance = 18);
std::vector<std::vector<StyleHit>> group_style_rows(const std::vector<StyleHit>& hits);

// ---- styles ----

std::optional<std::string> normalize_style_token(std::string_view text,
                                                 const StylePrefixSet& prefixes = default_style_prefixes());
std::vector<StyleHit> unique_style_hits(const std::vector<OcrWord>& words,
                                        const StylePrefixSet& prefixes = default_style_prefixes());
std::optional<std::string> extract_style_from_tokens(const std::vector<std::string>& tokens,
                                                     const StylePrefixSet& prefixes = default_style_prefixes());
// The parse's prefix set: the active three-letter registry prefixes, else the defaults.
StylePrefixSet style_prefixes_from_registry(const Json& registry);

// ---- collection, season, description ----

std::string extract_collection_from_words(const std::vector<OcrWord>& cover_words,
                                          const std::filesystem::path& pdf_path);
// (collection, gender) of a style by its prefix's registry row (rows may be null).
std::pair<std::string, std::string> resolve_collection_from_style(const std::string& style_code,
                                                                  const Json& registry,
                                                                  const std::string& fallback);
std::string normalize_ocr_text(std::string_view text);
// The first season form found, text by text; "-" without one.
std::string season_from_texts(const std::vector<std::string>& texts);
// Cuts the header and lower part of the cover (saved beside `cover_path`) and reads them.
std::string extract_season_from_cover(const OcrProgram& ocr, const cv::Mat& cover,
                                      const std::filesystem::path& cover_path);
std::string cleanup_description_lines(const std::vector<std::string>& lines, const std::string& style_code,
                                      const StylePrefixSet& prefixes = default_style_prefixes());
std::string extract_description_near_style(const LineSheetContext& ctx, const cv::Mat& page, const StyleHit& hit);

// ---- image masks and crops ----

std::vector<bool> fill_small_false_gaps(const std::vector<bool>& flags, int longest_gap = 10);
std::optional<std::pair<int, int>> find_active_segment(const std::vector<bool>& flags, int anchor);
std::pair<int, int> constrain_horizontal_span(int left_bound, int right_bound, int style_left, int page_width,
                                              int longest_span = 760);
cv::Mat build_text_free_mask(const cv::Mat& panel, const std::vector<PixelBox>& text_boxes);
// The same written into `mask`, whose buffer is reused when it fits.
void build_text_free_mask(const cv::Mat& panel, const std::vector<PixelBox>& text_boxes, cv::Mat& mask);
// One 8-connected component of a mask's non-zero pixels: its bounding box and pixel count.
struct MaskComponent {
    int x = 0, y = 0, width = 0, height = 0, area = 0;
};
// The components of a one-channel 8-bit mask, in the order (and with the
// statistics) of cv::connectedComponentsWithStats with 8-connectivity, the
// background left out: found from the rows' runs, since masks of pages are
// mostly empty.
std::vector<MaskComponent> mask_components(const cv::Mat& mask);
PixelBox expand_box_with_minimum_size(PixelBox box, int max_width, int max_height, int min_width, int min_height);
double image_content_ratio(const cv::Mat& image);
std::pair<cv::Mat, PixelBox> tighten_crop_margins(const cv::Mat& image, const PixelBox& box);

struct DirectCrop {
    cv::Mat image;
    PixelBox source_box{};
    PixelBox crop_box{};
};
DirectCrop direct_crop_candidate_box(const cv::Mat& page, const std::vector<OcrWord>& words, const CandidateBox& box);
CropResult refine_crop_from_source_box(const cv::Mat& page, const std::vector<OcrWord>& words,
                                       const PixelBox& source_box, int expected_x);
CropResult smart_crop_product_image(const cv::Mat& page, const std::vector<OcrWord>& words, int left_bound,
                                    int right_bound, int top_bound, int style_top, int style_left);

// ---- products ----

std::vector<CandidateBox> detect_product_candidate_boxes(const cv::Mat& page, const std::vector<OcrWord>& ocr_words);
std::pair<std::optional<std::string>, std::string> extract_style_and_description_from_candidate(
    const std::vector<LabelWord>& label_words, const CandidateBox& box,
    const StylePrefixSet& prefixes = default_style_prefixes());
// Index of the best box for the label, or none without boxes.
std::optional<std::size_t> select_candidate_box_for_hit(const StyleHit& hit, const std::vector<CandidateBox>& boxes);
struct FallbackBounds {
    int left = 0, right = 0, top = 0;
};
FallbackBounds build_fallback_bounds_for_hit(const StyleHit& hit, const std::vector<StyleHit>& hits, int page_width);

struct CropPlace {
    int left_bound = 0, right_bound = 0, top_bound = 0;
    int style_top = 0, style_left = 0;
};
// Saves "page_{page_number}_{file_style}.png" in `output_dir`; (path, crop_meta).
// A label-region crop without any content is made again at `label_place`
// (the place of the box's style label) when one is given.
std::pair<std::string, CropMeta> save_product_crop(const cv::Mat& page, const std::vector<OcrWord>& ocr_words,
                                                   const CropPlace& place, const std::string& file_style,
                                                   int page_number, const std::filesystem::path& output_dir,
                                                   const std::optional<CandidateBox>& box,
                                                   const std::optional<CropPlace>& label_place = std::nullopt);

// One rendered page of a parse.
struct LineSheetPage {
    const cv::Mat& image;
    std::filesystem::path image_path;  // the page's PNG, read by the OCR program
    int page_number = 0;
    std::filesystem::path output_dir;
};
Json crop_meta_json(const CropMeta& meta);
std::vector<Record> extract_products_from_style_hits(const LineSheetContext& ctx, const LineSheetPage& page,
                                                     const std::vector<OcrWord>& ocr_words,
                                                     const std::vector<LabelWord>& label_words,
                                                     const std::vector<CandidateBox>* boxes = nullptr,
                                                     const std::vector<std::string>& exclude = {});
std::vector<Record> extract_products_from_page(const LineSheetContext& ctx, const LineSheetPage& page,
                                               const std::vector<ScaledPdfWord>* pdf_words = nullptr);

// ---- the parse ----

// The output folder is emptied first only when it lies strictly inside
// `costing_cache_dir` and is not a link; otherwise it is only created.
Record parse_costing_linesheet_with_registry(const std::filesystem::path& pdf_path,
                                             const std::filesystem::path& output_dir, const Json& registry,
                                             const std::filesystem::path& costing_cache_dir);
Record parse_costing_linesheet_with_registry(const std::filesystem::path& pdf_path,
                                             const std::filesystem::path& output_dir, const Json& registry = Json());
Record parse_costing_linesheet(const std::filesystem::path& pdf_path, const std::filesystem::path& output_dir);

// Whether `folder` may be wiped: strictly inside `cache_dir`, not a link.
bool output_folder_is_wipeable(const std::filesystem::path& folder, const std::filesystem::path& cache_dir);

}  // namespace moravel::readers
