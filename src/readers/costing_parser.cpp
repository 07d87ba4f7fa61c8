// OCR runs, word handling, style codes, the cover's collection and season,
// and the description beside a style label.
#include "readers/costing_parser.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "core/json_truth.h"
#include "core/pattern.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/image/png_encode.h"
#include "docs/pdf/pdf_document.h"
#include "platform/process.h"
#include "readers/costing_parser_temp.h"

namespace fs = std::filesystem;

namespace moravel::readers {

// The Windows branch of locate_tesseract looks here. The variable named by TESSERACT_SETTING goes
// before any search.
const char* const TESSERACT_PATH = "C:\\Program Files\\Tesseract-OCR\\tesseract.exe";
const char* const TESSERACT_SETTING = "MORAVEL_TESSERACT";

// Used by style_prefixes_from_registry when the registry gives no valid prefix.
const StylePrefixSet& default_style_prefixes() {
    static const StylePrefixSet prefixes = {"BRL", "DKL", "RLL", "SVL"};
    return prefixes;
}

namespace {

const char* const MISSING_OCR = "Khong tim thay Tesseract OCR tai ";

// UTF-8 with invalid bytes dropped.
std::string drop_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte tells the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte,
        // or one from 0xF8 up, gives 0 and is dropped.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Also refuses a character cut off by the end of the text, the lead bytes 0xC0 and 0xC1
        // (overlong forms of ASCII) and those above 0xF4 (past U+10FFFF).
        bool ok = len > 0 && i + len <= bytes.size() && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            // After 0xE0 a second byte below 0xA0 is an overlong form; after 0xED one from 0xA0 up
            // is a surrogate half.
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one from 0x90 up lies
            // past U+10FFFF.
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // Skips one byte only, so the good character after a broken lead byte survives: C3 41
            // loses C3 and keeps "A".
            ++i;
        }
    }
    return out;
}

// Keeps empty parts, so table columns stay in place: "a::b" split at ':' gives "a", "" and "b",
// and an empty text gives one empty part. The parts are views, so the text must outlive them.
std::vector<std::string_view> split_view(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Accepts both line endings. A text ending in a newline yields a last empty line, which the
// callers skip.
std::vector<std::string_view> costing_text_lines(std::string_view text) {
    std::vector<std::string_view> lines = split_view(text, '\n');
    for (auto& line : lines)
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return lines;
}

// The whole text as one number (an int or a finite double), blanks around allowed.
template <class Number>
std::optional<Number> read_number(std::string_view text) {
    std::string t = trim(text);
    std::string_view v = t;
    // from_chars does not accept a leading plus sign.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    Number value{};
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The number must use up the whole text: "12" is read, "12px" is refused, and so is a value
    // too large for the type.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

// The message carries the file name without its folder, and a stock phrase when the detail is
// blank.
std::string ocr_failure(const fs::path& image, const std::string& detail) {
    std::string d = trim(detail);
    if (d.empty()) d = "Khong ro nguyen nhan";
    return "OCR that bai voi file " + image.filename().string() + ": " + d;
}

// Does not judge the outcome: callers must check started, timed_out and exit_code before they use
// the output.
platform::ProcessResult run_ocr(const OcrProgram& ocr, const std::vector<std::string>& args) {
    platform::ProcessRun run;
    run.argv.push_back(ocr.path.string());
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    // One thread per run: the default thread pool slows a page read on a busy
    // machine from seconds to minutes.
    run.environment = {{"OMP_THREAD_LIMIT", "1"}};
    run.time_limit = ocr.time_limit;
    return platform::run_process(run);
}

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool costing_is_digit(char c) { return c >= '0' && c <= '9'; }

// Upper-cased letters and digits of the text, nothing else.
std::string alnum_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Works on ASCII only, so the bytes of accented letters fall away with blanks and
        // punctuation: "dkl-12 34" becomes "DKL1234".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (is_upper_letter(c) || costing_is_digit(c)) out.push_back(c);
    }
    return out;
}

// The letters here are those that normalize_style_token turns into digits. Keep both in step, or a
// code accepted here fails its final digit check.
bool is_number_char(char c) { return costing_is_digit(c) || c == 'O' || c == 'I' || c == 'L' || c == 'S'; }

// A style code misread from DKL: [DO0Q][KX][L1I] followed by two more.
bool has_misread_dkl(const std::string& alnum) {
    // The limit of 5 asks for two more characters of any kind after the three: "OXI12" matches,
    // "OXI1" does not.
    for (std::size_t i = 0; i + 5 <= alnum.size(); ++i) {
        const char a = alnum[i], b = alnum[i + 1], c = alnum[i + 2];
        if ((a == 'D' || a == 'O' || a == '0' || a == 'Q') && (b == 'K' || b == 'X') &&
            (c == 'L' || c == '1' || c == 'I'))
            return true;
    }
    return false;
}

// Sorts a copy; being stable, it leaves words at the same position in their given order. The
// grouping functions need this order because they compare a word with the latest group only.
template <class Word>
std::vector<Word> sorted_by_top_left(const std::vector<Word>& words) {
    std::vector<Word> sorted = words;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Word& a, const Word& b) { return std::tie(a.top, a.left) < std::tie(b.top, b.left); });
    return sorted;
}

// Runs after the grouping, which depends on the order by top.
template <class Word>
void sort_groups_by_left(std::vector<std::vector<Word>>& groups) {
    for (auto& group : groups)
        std::stable_sort(group.begin(), group.end(), [](const Word& a, const Word& b) { return a.left < b.left; });
}

// The month alternation: MARCH and APRIL before MAR and APR.
const std::string MONTH = "(?:MARCH|APRIL|JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC)";
// Matches two to six months joined by slashes, such as "JUL/AUG/SEP"; a single month does not
// match. It must stay below MONTH, since globals of one source file are initialised in order.
const std::string MONTH_RUN = MONTH + "(?:\\s*/\\s*" + MONTH + "){1,5}";

}  // namespace

// ---- OCR ----

OcrProgram locate_tesseract(const std::string& setting, const std::string& path_list) {
    OcrProgram ocr;
    // A given setting is final: a wrong path throws instead of falling back to the search.
    if (!trim(setting).empty()) {
        fs::path program = trim(setting);
        // With an error code, a path that cannot be examined counts as not found instead of
        // throwing a filesystem error.
        std::error_code ec;
        if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0)
            throw CostingParseError(MISSING_OCR + program.string());
        ocr.path = program;
        return ocr;
    }
#ifdef _WIN32
    std::error_code ec;
    if (!fs::is_regular_file(TESSERACT_PATH, ec)) throw CostingParseError(std::string(MISSING_OCR) + TESSERACT_PATH);
    ocr.path = TESSERACT_PATH;
    return ocr;
#else
    // The first executable file in PATH order wins. Empty entries, which a shell takes as the
    // current folder, are skipped.
    for (std::string_view dir : split_view(path_list, ':')) {
        if (dir.empty()) continue;
        fs::path program = fs::path(dir) / "tesseract";
        std::error_code ec;
        if (fs::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0) {
            ocr.path = program;
            return ocr;
        }
    }
    throw CostingParseError(std::string(MISSING_OCR) + "tesseract (PATH: " + path_list + ")");
#endif
}

// Reads the environment anew on each call; an unset variable counts as empty. Throws
// CostingParseError when no program is found.
OcrProgram ensure_tesseract() {
    const char* setting = std::getenv(TESSERACT_SETTING);
    const char* path = std::getenv("PATH");
    return locate_tesseract(setting ? setting : "", path ? path : "");
}

// Finds the columns by their names in the first line, so their order does not matter. A missing
// column gives an empty list, while a row that is short or holds a bad number is skipped alone.
std::vector<OcrWord> read_tesseract_tsv(std::string_view tsv) {
    std::vector<OcrWord> words;
    // All lines and cells below are views into this cleaned copy, so it must live until the end.
    const std::string text = drop_invalid_utf8(tsv);
    std::vector<std::string_view> lines = costing_text_lines(text);
    if (lines.empty()) return words;
    std::map<std::string, std::size_t> column;
    {
        auto names = split_view(lines[0], '\t');
        // emplace keeps the first of two columns with the same name.
        for (std::size_t i = 0; i < names.size(); ++i) column.emplace(trim(names[i]), i);
    }
    const char* needed[] = {"text", "left", "top", "width", "height", "conf"};
    std::size_t at[6];
    for (int i = 0; i < 6; ++i) {
        auto found = column.find(needed[i]);
        if (found == column.end()) return words;
        at[i] = found->second;
    }
    for (std::size_t n = 1; n < lines.size(); ++n) {
        if (lines[n].empty()) continue;
        auto cells = split_view(lines[n], '\t');
        auto cell = [&](int i) -> std::optional<std::string_view> {
            if (at[i] >= cells.size()) return std::nullopt;
            return cells[at[i]];
        };
        auto word_text = cell(0);
        if (!word_text) continue;
        OcrWord word;
        word.text = trim(*word_text);
        // Tesseract also writes rows for pages, blocks and lines, which have no text; they end
        // here.
        if (word.text.empty()) continue;
        auto left = cell(1), top = cell(2), width = cell(3), height = cell(4), conf = cell(5);
        if (!left || !top || !width || !height || !conf) continue;
        auto l = read_number<int>(*left), t = read_number<int>(*top), w = read_number<int>(*width),
             h = read_number<int>(*height);
        if (!l || !t || !w || !h) continue;
        word.left = *l;
        word.top = *t;
        word.width = *w;
        word.height = *h;
        const std::string c = trim(*conf);
        // -1 stands for "no confidence given". unique_style_hits lets negative values pass its
        // threshold.
        if (c.empty() || c == "-1") {
            word.conf = -1.0;
        } else {
            auto value = read_number<double>(c);
            if (!value) continue;
            word.conf = *value;
        }
        words.push_back(std::move(word));
    }
    return words;
}

// `psm` is Tesseract's page segmentation mode. Unlike the description reader below, this one turns
// each kind of failure into a CostingParseError, so an empty result means that no words were
// found.
std::vector<OcrWord> run_tesseract_tsv(const OcrProgram& ocr, const fs::path& image, const std::string& psm) {
    auto result = run_ocr(ocr, {image.string(), "stdout", "--psm", psm, "tsv"});
    if (!result.started) throw CostingParseError(ocr_failure(image, result.error));
    // The limit is rounded up to whole seconds for the message: 1500 ms gives (1500 + 999) / 1000
    // = 2.
    if (result.timed_out)
        throw CostingParseError(ocr_failure(
            image, "qua thoi gian cho phep " + std::to_string((ocr.time_limit.count() + 999) / 1000) + " giay"));
    if (result.exit_code != 0) throw CostingParseError(ocr_failure(image, drop_invalid_utf8(result.err)));
    return read_tesseract_tsv(result.out);
}

// ---- pages and words ----

void write_png(const fs::path& path, const cv::Mat& image) {
    // The encoder receives only a bare pointer, sizes, channel count and row stride, so the pixel
    // type has to be checked before.
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 1))
        throw AppError("Cannot write the image " + path.string() + ".");
    // Straight from the RGB rows (a crop is a view into its page): no copy, no colour swap.
    docs::write_png_fast(path, image.data, image.cols, image.rows, image.channels(), image.step[0]);
}

void render_page_image(const docs::pdf::PdfDocument& doc, int page, const fs::path& output, RenderedPage& into,
                       double dpi) {
    // The old view is dropped first, because rendering may replace the pixel buffer it points
    // into.
    into.image = cv::Mat();
    doc.render_page_into(page, dpi, into.pixels);
    // A view, not a copy: a page is several megabytes.
    if (!into.pixels.pixels.empty())
        into.image = cv::Mat(into.pixels.height, into.pixels.width, CV_8UC3, into.pixels.pixels.data());
    // A page that rendered to nothing leaves an empty image here, which write_png refuses with an
    // AppError.
    write_png(output, into.image);
}

RenderedPage render_page_image(const docs::pdf::PdfDocument& doc, int page, const fs::path& output, double dpi) {
    RenderedPage rendered;
    render_page_image(doc, page, output, rendered, dpi);
    return rendered;
}

// Converts PDF positions to the pixels of the rendered page, so these words can be compared with
// words read by OCR. On a page 612 units wide rendered 1224 pixels wide, sx is 2, and a word from
// 100.2 to 150.4 gets left 200 and right 301.
std::vector<ScaledPdfWord> extract_scaled_pdf_words(const docs::pdf::PdfDocument& doc, int page, int image_width,
                                                    int image_height) {
    const docs::pdf::PdfBox box = doc.page_box(page);
    // The floor of 1.0 prevents a division by zero on an empty page box.
    const double sx = image_width / std::max(1.0, box.width());
    const double sy = image_height / std::max(1.0, box.height());
    std::vector<ScaledPdfWord> out;
    for (const auto& w : doc.words(page, 1, 1, docs::pdf::WordOrder::Reading)) {
        std::string text = trim(w.text);
        if (text.empty()) continue;
        const int left = static_cast<int>(std::nearbyint(w.x0 * sx));
        const int right = static_cast<int>(std::nearbyint(w.x1 * sx));
        const int top = static_cast<int>(std::nearbyint(w.top * sy));
        const int bottom = static_cast<int>(std::nearbyint(w.bottom * sy));
        // The size comes from the rounded edges, 301 - 200 = 101 in the example above, and is at
        // least one pixel. The confidence stays unset, which later steps read as 100.
        out.push_back({std::move(text), left, top, std::max(1, right - left), std::max(1, bottom - top), std::nullopt});
    }
    return out;
}

namespace {

// Intersection over the smaller box at least one half.
bool label_boxes_overlap(const OcrWord& a, const OcrWord& b) {
    // Two 100 x 20 boxes that share 60 x 20 pixels give 2 * 1200 = 2400 against 2000 and count as
    // overlapping; sharing 40 x 20 gives 1600 and they do not.
    const long w = std::min(a.right(), b.right()) - std::max(a.left, b.left);
    const long h = std::min(a.bottom(), b.bottom()) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return false;
    // A box without width or height counts as one pixel, so the smaller area is never zero.
    const long smaller = std::min(static_cast<long>(std::max(a.width, 1)) * std::max(a.height, 1),
                                  static_cast<long>(std::max(b.width, 1)) * std::max(b.height, 1));
    return 2 * w * h >= smaller;
}

}  // namespace

// Joins the lists in the order given and keeps the first reading of each label, so the preferred
// source must come first. A word is dropped when its text and rounded box were seen before, or
// when it overlaps a kept word with the same text, ignoring case.
std::vector<LabelWord> merge_label_words(const std::vector<const std::vector<OcrWord>*>& lists) {
    std::vector<LabelWord> out;
    std::set<std::tuple<std::string, long, long, long, long>> seen;
    // Kept words by upper-cased text: the same label read by the PDF text and
    // by OCR lands a few pixels apart, often across a rounding step of the key.
    std::map<std::string, std::vector<std::size_t>> kept_by_text;
    // Rounds to steps of ten pixels: 104 gives 10 but 106 gives 11, so two near readings can get
    // different keys. The overlap test below catches those.
    auto tenth = [](int v) { return static_cast<long>(std::nearbyint(v / 10.0)); };
    for (const auto* list : lists) {
        if (!list) continue;
        for (const auto& word : *list) {
            std::string text = trim(word.text);
            if (text.empty()) continue;
            std::string upper = to_upper_ascii(text);
            auto key = std::make_tuple(upper, tenth(word.left), tenth(word.top), tenth(word.width),
                                       tenth(word.height));
            if (!seen.insert(std::move(key)).second) continue;
            auto& same_text = kept_by_text[upper];
            if (std::any_of(same_text.begin(), same_text.end(),
                            [&](std::size_t i) { return label_boxes_overlap(out[i], word); }))
                continue;
            // Stores an index, since a pointer into `out` would break when the vector grows.
            same_text.push_back(out.size());
            LabelWord label = word;
            label.text = std::move(text);
            // A word without a confidence, such as one from the PDF text, counts as certain.
            label.conf = word.conf.value_or(100.0);
            out.push_back(std::move(label));
        }
    }
    return out;
}

// Compares each word with the mean top of the current line, so a line cannot drift down word by
// word. With tolerance 5, tops 100 and 105 share a line (mean 102.5), and 110 starts a new one
// because it is 7.5 away.
std::vector<std::vector<OcrWord>> group_words_into_lines(const std::vector<OcrWord>& words, int tolerance) {
    std::vector<std::vector<OcrWord>> lines;
    double sum = 0;
    for (const auto& word : sorted_by_top_left(words)) {
        if (!lines.empty() && std::abs(word.top - sum / lines.back().size()) <= tolerance) {
            lines.back().push_back(word);
            sum += word.top;
        } else {
            lines.push_back({word});
            // `sum` belongs to the latest line only and restarts with it.
            sum = word.top;
        }
    }
    sort_groups_by_left(lines);
    return lines;
}

// Compares with the previous word instead of the mean, so small steps can chain: with tolerance 5,
// tops 100, 105 and 110 form one line here but two in group_words_into_lines. Lines that are blank
// after joining are left out.
std::vector<std::string> words_to_lines(const std::vector<OcrWord>& words, int tolerance) {
    std::vector<std::vector<OcrWord>> groups;
    for (const auto& word : sorted_by_top_left(words)) {
        if (!groups.empty() && std::abs(word.top - groups.back().back().top) <= tolerance)
            groups.back().push_back(word);
        else
            groups.push_back({word});
    }
    sort_groups_by_left(groups);
    std::vector<std::string> lines;
    for (const auto& group : groups) {
        std::vector<std::string> texts;
        for (const auto& w : group) texts.push_back(w.text);
        std::string line = trim(join(texts, " "));
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

// Style labels of one row may differ in height, so a hit joins when it lies at most 150 pixels
// below the previous one: tops 300 and 420 share a row, 600 starts the next.
std::vector<std::vector<StyleHit>> group_style_rows(const std::vector<StyleHit>& hits) {
    std::vector<std::vector<StyleHit>> rows;
    for (const auto& hit : sorted_by_top_left(hits)) {
        if (!rows.empty() && std::abs(hit.top - rows.back().back().top) <= 150)
            rows.back().push_back(hit);
        else
            rows.push_back({hit});
    }
    sort_groups_by_left(rows);
    return rows;
}

// ---- styles ----

std::optional<std::string> normalize_style_token(std::string_view text, const StylePrefixSet& prefixes) {
    const std::string s = alnum_upper(text);
    // First place where three characters are followed by four number-like ones.
    std::size_t at = std::string::npos;
    // Only the first fitting place is used; when its prefix is refused below, later places are not
    // tried. "DKL-O1S4" becomes "DKLO1S4", fits at 0 and ends as "DKL0154".
    for (std::size_t i = 0; i + 7 <= s.size(); ++i) {
        if (std::all_of(s.begin() + static_cast<long>(i) + 3, s.begin() + static_cast<long>(i) + 7, is_number_char)) {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) return std::nullopt;
    std::string prefix = s.substr(at, 3);
    // In the prefix digits are read as the letters they resemble, so "5VL1234" gives "SVL1234".
    // The number part is corrected the opposite way.
    for (char& c : prefix) {
        if (c == '0') c = 'O';
        else if (c == '1') c = 'I';
        else if (c == '5') c = 'S';
    }
    if (!std::all_of(prefix.begin(), prefix.end(), is_upper_letter)) return std::nullopt;
    // An empty set accepts any three letters.
    if (!prefixes.empty() && !prefixes.count(prefix)) return std::nullopt;
    std::string number = s.substr(at + 3, 4);
    for (char& c : number) {
        if (c == 'O') c = '0';
        else if (c == 'I' || c == 'L') c = '1';
        else if (c == 'S') c = '5';
    }
    if (!std::all_of(number.begin(), number.end(), costing_is_digit)) return std::nullopt;
    return prefix + number;
}

std::vector<StyleHit> unique_style_hits(const std::vector<OcrWord>& words, const StylePrefixSet& prefixes) {
    std::vector<StyleHit> hits;
    std::set<std::tuple<std::string, long, long>> seen;
    for (const auto& word : words) {
        const double conf = word.conf.value_or(100.0);
        // Drops only words with a known low confidence; negative values mean unknown and stay.
        if (conf >= 0 && conf < MIN_STYLE_OCR_CONFIDENCE) continue;
        auto code = normalize_style_token(word.text, prefixes);
        if (!code) continue;
        // Positions are rounded to steps of 18 pixels, so one label read twice counts once, while
        // the same code elsewhere on the page stays a separate hit. Lefts 180 and 186 both give
        // 10; 190 gives 11.
        auto key = std::make_tuple(*code, static_cast<long>(std::nearbyint(word.left / 18.0)),
                                   static_cast<long>(std::nearbyint(word.top / 18.0)));
        if (!seen.insert(key).second) continue;
        hits.push_back({*code, word.left, word.top, word.width, word.height, conf});
    }
    return hits;
}

// Finds a code that was split into several tokens. Whole tokens are tried first, then each token
// joined with the next one or two: "DKL", "12", "34" fails alone and as "DKL12", then succeeds as
// "DKL1234". The first candidate that normalizes wins.
std::optional<std::string> extract_style_from_tokens(const std::vector<std::string>& tokens,
                                                     const StylePrefixSet& prefixes) {
    std::vector<std::string> candidates;
    for (const auto& token : tokens)
        if (!token.empty()) candidates.push_back(token);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string two = tokens[i] + (i + 1 < tokens.size() ? tokens[i + 1] : "");
        std::string three = two + (i + 2 < tokens.size() ? tokens[i + 2] : "");
        if (!two.empty()) candidates.push_back(std::move(two));
        if (!three.empty()) candidates.push_back(std::move(three));
    }
    for (const auto& candidate : candidates)
        if (auto code = normalize_style_token(candidate, prefixes)) return code;
    return std::nullopt;
}

StylePrefixSet style_prefixes_from_registry(const Json& registry) {
    StylePrefixSet prefixes;
    if (registry.is_array()) {
        for (const auto& row : registry) {
            if (!row.is_object()) continue;
            // A row without an "active" field counts as active.
            if (row.contains("active") && !json_truth(row["active"])) continue;
            std::string prefix = to_upper_ascii(record_trimmed(row, "prefix"));
            if (prefix.size() == 3 && std::all_of(prefix.begin(), prefix.end(), is_upper_letter))
                prefixes.insert(prefix);
        }
    }
    // The result is never empty, because normalize_style_token would take an empty set as "accept
    // any prefix".
    return prefixes.empty() ? default_style_prefixes() : prefixes;
}

// ---- collection, season, description ----

std::string extract_collection_from_words(const std::vector<OcrWord>& cover_words, const fs::path& pdf_path) {
    std::vector<std::string> texts;
    // Only the first 40 words are considered, so the order of `cover_words` matters.
    for (std::size_t i = 0; i < cover_words.size() && i < 40; ++i) texts.push_back(cover_words[i].text);
    const std::string joined = join(texts, " ");
    if (joined.find("Dink") != std::string::npos && joined.find("Up") != std::string::npos) return "Dink Up";
    const std::string upper = to_upper_ascii(joined);
    if (upper.find("SILVER") != std::string::npos &&
        (upper.find("BAIT") != std::string::npos || upper.find("SAT") != std::string::npos))
        return "Silver Bait";
    // The cover words decided nothing, so the file name is used: known names first, then its first
    // piece.
    const std::string stem = pdf_path.stem().string();
    const std::string stem_upper = to_upper_ascii(stem);
    if (stem_upper.find("DINKUP") != std::string::npos) return "Dink Up";
    if (stem_upper.find("SILVER") != std::string::npos || stem_upper.find("SVL") != std::string::npos)
        return "Silver Bait";
    // The first piece of the name before a run of underscores, hyphens or blanks.
    std::size_t end = 0;
    while (end < stem.size() && stem[end] != '_' && stem[end] != '-' && !std::isspace(static_cast<unsigned char>(stem[end])))
        ++end;
    const std::string piece = trim(std::string_view(stem).substr(0, end));
    if (piece.empty()) return "-";
    // Capitalises the first letter of each run of letters and lowers the rest, so a digit starts a
    // new run: "abc1DEF" becomes "Abc1Def".
    std::string titled;
    bool after_letter = false;
    for (char c : piece) {
        const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
        if (letter) c = static_cast<char>(after_letter ? std::tolower(static_cast<unsigned char>(c))
                                                       : std::toupper(static_cast<unsigned char>(c)));
        after_letter = letter;
        titled.push_back(c);
    }
    return titled;
}

// The first registry row whose prefix equals the first three characters of the code decides. A row
// named "Dink Up" with gender "Lady" gives "Dink Up - Lady" and "lady"; another gender is returned
// without a suffix. A row without a collection name uses `fallback`, as does a code that matches
// no row, which also gets an empty gender.
std::pair<std::string, std::string> resolve_collection_from_style(const std::string& style_code, const Json& registry,
                                                                  const std::string& fallback) {
    const std::string prefix = to_upper_text(trim(style_code)).substr(0, 3);
    if (registry.is_array()) {
        for (const auto& row : registry) {
            if (!row.is_object()) continue;
            if (to_upper_text(record_trimmed(row, "prefix")) != prefix) continue;
            std::string name = record_trimmed(row, "collection");
            if (name.empty()) name = fallback;
            const std::string gender = to_lower_text(record_trimmed(row, "gender"));
            if (gender == "lady") return {name + " - Lady", gender};
            if (gender == "men") return {name + " - Men", gender};
            if (gender == "unisex") return {name + " - Unisex", gender};
            return {name, gender};
        }
    }
    return {fallback, ""};
}

std::string normalize_ocr_text(std::string_view text) {
    std::string out = collapse_whitespace(to_upper_ascii(text));
    // The order matters: "Aprit/May" first becomes "APRIL/MAY" and only then gets its blank,
    // "APRIL /MAY". The searches are in capitals because the text was upper-cased before.
    out = replace_all(std::move(out), "APRIT", "APRIL");
    out = replace_all(std::move(out), "APRIL/", "APRIL /");
    out = replace_all(std::move(out), "MARCII", "MARCH");
    out = replace_all(std::move(out), "BY ", "FY ");
    out = replace_all(std::move(out), "970192", "27 Q3");
    return out;
}

// Tries all patterns on one text before going to the next, so an earlier text wins even with a
// weaker match. Months with a year come first, then a fiscal quarter with months, as in "FY27 Q3
// JUL/AUG/SEP", then months alone. Without a match the result is "-".
std::string season_from_texts(const std::vector<std::string>& texts) {
    // Compiled per call: nothing of a parse outlives it.
    const Pattern patterns[] = {
        Pattern(MONTH_RUN + "\\s+20\\d{2}", Pattern::IgnoreCase),
        Pattern("F[YV]\\s*2?\\d\\s*Q[1-4]\\s*" + MONTH_RUN, Pattern::IgnoreCase),
        Pattern(MONTH_RUN, Pattern::IgnoreCase),
    };
    for (const auto& text : texts) {
        for (const auto& pattern : patterns) {
            PatternMatch match;
            // A search that runs into its limit counts as no match, and the next pattern is tried.
            try {
                if (pattern.search(text, &match)) return match.str();
            } catch (const PatternLimitError&) {
            }
        }
    }
    return "-";
}

std::string extract_season_from_cover(const OcrProgram& ocr, const cv::Mat& cover, const fs::path& cover_path) {
    const int w = cover.cols, h = cover.rows;
    // Each size is the difference of two truncated edges, so the crop stays inside the cover. A
    // cover of 1000 x 2000 gives x from 50 to 640 and y from 240 to 840; the lower part starts at
    // 1240.
    const cv::Rect header(static_cast<int>(0.05 * w), static_cast<int>(0.12 * h),
                          static_cast<int>(0.64 * w) - static_cast<int>(0.05 * w),
                          static_cast<int>(0.42 * h) - static_cast<int>(0.12 * h));
    const int lower_top = static_cast<int>(0.62 * h);
    const cv::Rect lower(0, lower_top, w, h - lower_top);
    const fs::path folder = cover_path.parent_path();
    const std::string stem = cover_path.stem().string();
    // Both crops are written beside the cover and are not removed here, so the caller has to look
    // after that folder.
    const fs::path header_path = folder / (stem + "_header.png");
    const fs::path lower_path = folder / (stem + "_season.png");
    write_png(header_path, cover(header));
    write_png(lower_path, cover(lower));
    auto text_of = [](const std::vector<OcrWord>& words) {
        std::vector<std::string> texts;
        for (const auto& word : words) texts.push_back(word.text);
        return normalize_ocr_text(join(texts, " "));
    };
    std::vector<std::string> texts;
    // Mode 11 looks for scattered text, mode 6 for one even block. The order sets the priority, as
    // season_from_texts prefers earlier texts. All three runs are made, and a failure in one
    // throws.
    texts.push_back(text_of(run_tesseract_tsv(ocr, header_path, "11")));
    texts.push_back(text_of(run_tesseract_tsv(ocr, header_path, "6")));
    texts.push_back(text_of(run_tesseract_tsv(ocr, lower_path, "11")));
    return season_from_texts(texts);
}

// Keeps at most four lines, leaving out blank ones, those that read as this style's own code and
// those that look like a misread DKL code. When nothing is left the result is "-", not an empty
// string.
std::string cleanup_description_lines(const std::vector<std::string>& lines, const std::string& style_code,
                                      const StylePrefixSet& prefixes) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        auto code = normalize_style_token(line, prefixes);
        if (code && *code == style_code) continue;
        std::string collapsed = collapse_whitespace(line);
        if (collapsed.empty()) continue;
        if (has_misread_dkl(alnum_upper(line))) continue;
        kept.push_back(std::move(collapsed));
        if (kept.size() == 4) break;
    }
    std::string text = trim(join(kept, "\n"));
    return text.empty() ? "-" : text;
}

std::string extract_description_near_style(const LineSheetContext& ctx, const cv::Mat& page, const StyleHit& hit) {
    // The crop reaches 90 pixels left and 240 right of the label's left edge, and 10 above and 120
    // below its top: a label at 500, 300 gives x 410 to 740 and y 290 to 420. Clamping keeps it on
    // the page.
    const int x0 = std::clamp(hit.left - 90, 0, page.cols), x1 = std::clamp(hit.left + 240, 0, page.cols);
    const int y0 = std::clamp(hit.top - 10, 0, page.rows), y1 = std::clamp(hit.top + 120, 0, page.rows);
    // A label outside the page leaves nothing to crop.
    if (x1 <= x0 || y1 <= y0) return "-";
    TempFolder temp;
    const fs::path crop = temp.path() / (hit.style_code + "_text.png");
    write_png(crop, page(cv::Rect(x0, y0, x1 - x0, y1 - y0)));
    auto result = run_ocr(ctx.ocr, {crop.string(), "stdout", "--psm", "6"});
    // A failed reading gives "-" instead of an exception, so one missing description does not stop
    // the caller.
    if (!result.started || result.timed_out || result.exit_code != 0) return "-";
    std::vector<std::string> lines;
    // The lines below are views into this string, so it needs a name that outlives the loop.
    const std::string output = drop_invalid_utf8(result.out);
    for (std::string_view raw : costing_text_lines(output)) {
        std::string line = collapse_whitespace(raw);
        // Drops lines holding any accepted style code, so codes of neighbouring labels stay out
        // too; the clean-up compares with this style's code only.
        if (line.empty() || normalize_style_token(line, ctx.prefixes)) continue;
        lines.push_back(std::move(line));
    }
    return cleanup_description_lines(lines, hit.style_code, ctx.prefixes);
}

}  // namespace moravel::readers
