/*
 * Reads a tech pack PDF into one record of style data. parse_tech_pack_pdf collects the text of
 * every page, settles the style code, and runs a reader for each kind of page. The order matters:
 * the overview gives the colorways that the BOM reader takes, the style code goes into the image
 * names, and the BOM pass leaves rendered pictures that the previews reuse. The readers for
 * overview, design intent, construction and standards pages work on plain text or words and keep
 * no state, so they run without a PDF. A missing file, an empty PDF or an undetermined style code
 * ends in an exception.
 */
#include "readers/tech_pack_parser.h"

#include "core/style_code.h"
#include "core/text.h"
#include "docs/pdf/pdf_document.h"
#include "readers/tech_pack_bom.h"
#include "readers/tech_pack_images.h"
#include "readers/tech_pack_pom.h"
#include "readers/tech_pack_text.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;
using moravel::docs::pdf::PdfDocument;
using moravel::docs::pdf::PdfWord;

namespace moravel::readers {

using namespace tech_pack;

namespace {

// The four bands share one x0 range and are stacked by top. Their ranges leave small gaps, because
// in_band includes both edges: a word then counts for one field at most.
constexpr WordBand DIVISION_BAND{278.0, 520.0, 100.0, 112.5};
constexpr WordBand DEPARTMENT_BAND{278.0, 520.0, 113.0, 126.0};
constexpr WordBand SUB_DEPARTMENT_BAND{278.0, 520.0, 127.0, 140.5};
constexpr WordBand CLASS_BAND{278.0, 520.0, 141.0, 154.5};
// The color table's tops overlap those of the bands above, so it is the left bound that keeps them
// apart: the bands end at x0 520 and the table starts at 535.
constexpr double COLOR_TOP_MIN = 110.0;
constexpr double COLOR_TOP_MAX = 145.0;
constexpr double COLOR_X0_MIN = 535.0;
constexpr double COLOR_COLUMN = 655.0;  // a word standing exactly here counts as left
constexpr double COLOR_LINE_TOLERANCE = 6.0;

// The pointer aims into `lines` and holds only while that vector is unchanged; null means that no
// line begins this way. Case matters.
const std::string* first_line_beginning(const std::vector<std::string>& lines, std::string_view prefix) {
    for (const auto& line : lines)
        if (line.starts_with(prefix)) return &line;
    return nullptr;
}

// Only the word's left edge and top are tested, so a word starting at x0 519 belongs to the band
// even when it runs on past 520.
bool in_band(const PdfWord& word, const WordBand& band) {
    return word.x0 >= band.x0_min && word.x0 <= band.x0_max && word.top >= band.top_min && word.top <= band.top_max;
}

// Nothing is sorted here: the order of `words` becomes the reading order of the text.
std::string join_words(const std::vector<const PdfWord*>& words) {
    std::string joined;
    for (const PdfWord* word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word->text;
    }
    return collapse_whitespace(joined);
}

// The lines after the first line equal to `open`, up to the next line equal to `close`.
Json lines_between(const std::vector<std::string>& lines, std::string_view open, std::string_view close) {
    // Without an `open` line the array stays empty; without a `close` line it runs to the last
    // line. Lines that are blank after clean-up are left out.
    Json out = Json::array();
    auto it = std::find(lines.begin(), lines.end(), open);
    if (it == lines.end()) return out;
    for (++it; it != lines.end() && *it != close; ++it)
        if (std::string entry = collapse_whitespace(*it); !entry.empty()) out.push_back(entry);
    return out;
}

// "T CX" standing as separate words becomes "TCX".
std::string join_tcx(std::string_view text) {
    // The T must start a word and the CX must end one: "19-4013 T CX" becomes "19-4013 TCX", while
    // "KNIT CX" and "T CXL" stay as they are.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == 'T' && (i == 0 || !is_word_char(text[i - 1])) && i + 1 < text.size() && is_blank(text[i + 1])) {
            std::size_t j = i + 1;
            while (j < text.size() && is_blank(text[j])) ++j;
            // j is at most the text's size, where substr gives an empty view, so a T followed only
            // by blanks needs no test of its own.
            if (text.substr(j, 2) == "CX" && (j + 2 >= text.size() || !is_word_char(text[j + 2]))) {
                out += "TCX";
                i = j + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool begins_with_word_ci(std::string_view line, std::string_view label) { return word_at_ci(line, 0, label); }

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The code after a style label that ends at `at`: optional white space, an
// optional ":", optional white space, then a letter or digit and at least
// three more letters, digits or hyphens. A label ending in a letter needs a
// separator before the code, so "Style Number: X123" is not read as "umber".
std::string code_after(std::string_view text, std::size_t at, bool needs_separator) {
    // For "Style No: AB-12", with `at` just past "No", i moves over the colon and the blank to the
    // A, and the code is "AB-12". "Style No: A12" gives "", since three characters are too few.
    std::size_t i = at;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i < text.size() && text[i] == ':') ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    // i still equal to `at` means that neither a blank nor a colon was skipped. Without this test
    // "Style Nominal" would match "Style No" and yield "minal".
    if (needs_separator && i == at) return {};
    if (i >= text.size() || !ascii_alnum(text[i])) return {};
    std::size_t end = i + 1;
    while (end < text.size() && (ascii_alnum(text[end]) || text[end] == '-')) ++end;
    return end - i >= 4 ? std::string(text.substr(i, end - i)) : std::string();
}

// `first`, optional white space, `second` at `at`; the position after it or npos.
std::size_t two_words_at(std::string_view text, std::size_t at, std::string_view first, std::string_view second) {
    if (!equals_ci_at(text, at, first)) return std::string_view::npos;
    // The white space may be missing altogether, so "StyleNo" matches just as "Style No" does.
    std::size_t i = at + first.size();
    while (i < text.size() && is_blank(text[i])) ++i;
    return equals_ci_at(text, i, second) ? i + second.size() : std::string_view::npos;
}

std::string code_from_labels(std::string_view text) {
    struct Label {
        std::string_view first, second;
        bool optional_dot;
    };
    // The table's order is the order of preference: the whole text is searched for one label
    // before the next is tried, so a "Style No" code at the end of the page wins over an "MFG
    // Style" code at its top.
    const Label labels[] = {{"Style", "No", true},
                            {"Style", "Number", false},
                            {"Style", "#", false},
                            {"MFG", "Style", false},
                            {"Manufacturer", "Style", false}};
    for (const Label& label : labels) {
        // A label without a usable code after it does not end the search; the next occurrence is
        // tried from one position further on.
        for (std::size_t at = 0; (at = find_ci(text, label.first, at)) != std::string_view::npos; ++at) {
            std::size_t end = two_words_at(text, at, label.first, label.second);
            if (end == std::string_view::npos) continue;
            bool dotted = label.optional_dot && end < text.size() && text[end] == '.';
            if (dotted) ++end;
            // After "No." or "#" the code may follow directly, as in "Style No.AB1234"; after a
            // label that ends in a letter it may not.
            bool needs_separator = !dotted && ascii_letter(text[end - 1]);
            if (std::string code = code_after(text, end, needs_separator); !code.empty()) return code;
        }
    }
    return {};
}

// Looks for the first run of at least two letters with at least three digits directly behind it,
// in upper or lower case. In "v2_ab1234_final.pdf" the single V is passed over and "AB1234" goes
// to normalize_style_text.
std::string code_from_file_name(std::string_view file_name) {
    std::string stem = fs::path(std::string(file_name)).stem().string();
    std::string upper = to_upper_ascii(stem);
    auto upper_letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < upper.size();) {
        if (!upper_letter(upper[i])) {
            ++i;
            continue;
        }
        std::size_t letters_end = i;
        while (letters_end < upper.size() && upper_letter(upper[letters_end])) ++letters_end;
        std::size_t digits_end = letters_end;
        while (digits_end < upper.size() && digit(upper[digits_end])) ++digits_end;
        if (letters_end - i >= 2 && digits_end - letters_end >= 3)
            return normalize_style_text(upper.substr(i, digits_end - i));
        // Skips the whole letter run, since starting again inside it would meet the same digits
        // with fewer letters. letters_end lies beyond i here, so the loop always advances.
        i = letters_end;
    }
    // Second try, for a stem in which no such run was found: the normalized stem as a whole has to
    // be letters followed by digits.
    std::string whole = normalize_style_text(stem);
    std::size_t letters = 0;
    while (letters < whole.size() && upper_letter(whole[letters])) ++letters;
    std::size_t digits = letters;
    while (digits < whole.size() && digit(whole[digits])) ++digits;
    // Unlike the search above, this accepts nothing after the digits; otherwise the result is "",
    // which parse_tech_pack_pdf turns into an error.
    return letters >= 2 && digits - letters >= 3 && digits == whole.size() ? whole : std::string();
}

// Also decides in parse_tech_pack_pdf which pages are asked for their first picture, so both
// places follow a change made here.
constexpr int PREVIEW_PAGES = 3;

// The comparison is exact on purpose: boxes that differ at all count as different pictures, and
// the only cost is that preview_images renders the area again.
bool same_box(const docs::pdf::PdfBox& a, const docs::pdf::PdfBox& b) {
    return a.x0 == b.x0 && a.top == b.top && a.x1 == b.x1 && a.bottom == b.bottom;
}

// `rendered` holds the first pictures the BOM pages have rendered already.
Json preview_images(const PdfDocument& pdf, const std::string& style_code, const fs::path& folder,
                    const std::vector<PageRender>& rendered) {
    Json paths = Json::array();
    // Done ahead of the loop, so the folder exists even when none of the pages has a picture.
    ensure_image_folder(folder);
    const int pages = std::min(PREVIEW_PAGES, pdf.page_count());
    for (int page = 0; page < pages; ++page) {
        const auto& images = pdf.images(page);
        if (images.empty()) continue;
        // The number is that of the page, not of the preview: with pictures on pages 1 and 3 only,
        // the files end in _preview_1 and _preview_3.
        fs::path target = folder / (style_code + "_preview_" + std::to_string(page + 1) + ".png");
        const docs::pdf::PdfBox& box = images.front().box;
        auto kept = std::find_if(rendered.begin(), rendered.end(),
                                 [&](const PageRender& r) { return r.page == page && same_box(r.area, box); });
        // Both ways trim the same area with a margin of 6. The kept image has to be untrimmed for
        // that, because a margin once cut off could not be widened again.
        write_png(target, kept != rendered.end() ? trim_white_space(kept->image, 6) : cut_page_area(pdf, page, box, 6));
        paths.push_back(target.string());
    }
    return paths;
}

}  // namespace

std::string join_band_words(const std::vector<PdfWord>& words, const WordBand& band) {
    std::vector<const PdfWord*> inside;
    for (const auto& word : words)
        if (in_band(word, band)) inside.push_back(&word);
    return join_words(inside);
}

// The band is expected to hold the label and its value in one row of words; a band without words
// gives "".
std::string extract_row_value(const std::vector<PdfWord>& words, const WordBand& band, std::string_view label) {
    std::string line = join_band_words(words, band);
    return line.empty() ? std::string() : text_after(line, label);
}

std::vector<std::vector<PdfWord>> group_words_by_line(std::vector<PdfWord> words, double tolerance) {
    // The tops are compared exactly, because a tolerance inside the comparison would not give the
    // consistent order that sorting requires. Tolerance comes in only when the sorted words are
    // split below.
    std::stable_sort(words.begin(), words.end(), [](const PdfWord& a, const PdfWord& b) {
        return a.top != b.top ? a.top < b.top : a.x0 < b.x0;
    });
    std::vector<std::vector<PdfWord>> lines;
    double previous_top = 0;
    for (auto& word : words) {
        // Each word is measured against the one before it, not against the first of its line: with
        // tolerance 6, tops 110, 115 and 120 make one line, while 110 and 117 make two. The first
        // word always opens a line, so the starting value of previous_top is never used.
        if (lines.empty() || std::abs(word.top - previous_top) > tolerance) lines.emplace_back();
        previous_top = word.top;
        lines.back().push_back(std::move(word));
    }
    return lines;
}

Json parse_overview_colors(const std::vector<PdfWord>& words) {
    std::vector<PdfWord> table;
    for (const auto& word : words)
        if (word.top >= COLOR_TOP_MIN && word.top <= COLOR_TOP_MAX && word.x0 >= COLOR_X0_MIN) table.push_back(word);
    Json rows = Json::array();
    // Holds a line that could not yet become a row, until the next line with text is joined to it.
    std::string pending_left, pending_right;
    for (const auto& line : group_words_by_line(std::move(table), COLOR_LINE_TOLERANCE)) {
        std::vector<const PdfWord*> left_words, right_words;
        for (const auto& word : line) (word.x0 <= COLOR_COLUMN ? left_words : right_words).push_back(&word);
        std::string left = join_words(left_words);
        std::string right = join_words(right_words);
        if (left.empty() && right.empty()) continue;
        // The held parts go in front of the new line's parts and are cleared at once, so that they
        // are used for one line only. The joined result then runs through the same three cases as
        // any other line.
        if (!pending_left.empty() || !pending_right.empty()) {
            left = collapse_whitespace(pending_left + " " + left);
            right = collapse_whitespace(pending_right + " " + right);
            pending_left.clear();
            pending_right.clear();
        }
        // A left part alone continues the name of the latest row: after "Dark" with colorway
        // "NAVY", a line holding just "Heather" makes the name "Dark Heather".
        if (!left.empty() && right.empty() && !rows.empty()) {
            Json& last = rows.back();
            last["color_name"] = collapse_whitespace(last["color_name"].get<std::string>() + " " + left);
        } else if (!left.empty() && !right.empty()) {
            rows.push_back(Record{{"color_name", join_tcx(left)}, {"colorway", right}});
        } else {
            // Reached by a right part alone, or by a left part alone while there are no rows. A
            // first line "Navy" is held; the next, "19-4013 T CX" with "410" on the right, then
            // gives the row "Navy 19-4013 TCX" with colorway "410".
            pending_left = left;
            pending_right = right;
        }
    }
    return rows;
}

Record parse_overview_page(std::string_view page_text, const std::vector<PdfWord>& words) {
    const std::vector<std::string> lines = clean_lines(page_text);
    const std::string compact = join(lines, "\n");
    // Every key is set even when its line is absent from the page, because parse_tech_pack_pdf
    // reads several of them as strings without testing for them.
    Record data = Record::object();
    data["style_name"] =
        extract_field(compact, FieldRule{"Style Name:",
                                         false,
                                         {"Overview", "Attachments", "Design Intent", "Bill of Material",
                                          "Constructions", "Standards", "Points of Measure"},
                                         true,
                                         true});

    std::string brand;
    if (const std::string* line = first_line_beginning(lines, "Brand:")) {
        // 6 is the length of "Brand:". Only text behind a hyphen is taken: "Brand: - North" gives
        // "North", while "Brand: North" leaves the brand empty.
        std::string_view rest = std::string_view(*line).substr(6);
        std::size_t i = 0;
        while (i < rest.size() && is_blank(rest[i])) ++i;
        if (i < rest.size() && rest[i] == '-') brand = collapse_whitespace(rest.substr(i + 1));
    }
    data["brand"] = brand;

    // One line carries several values, and a label such as "Season" both ends one value and starts
    // the next, so changing a label touches two fields.
    const std::string* request = first_line_beginning(lines, "Request No ");
    std::string_view request_line = request ? std::string_view(*request) : std::string_view();
    data["request_no"] = request ? text_between(request_line, "Request No", "Season", true) : "";
    data["season"] = request ? text_between(request_line, "Season", "InDC", true) : "";
    data["status"] = request ? text_after(request_line, "Status") : "";

    // The prefix has to start the line, so a line that begins with "Tech Designer" is not taken
    // for this one.
    const std::string* designer = first_line_beginning(lines, "Designer ");
    std::string_view designer_line = designer ? std::string_view(*designer) : std::string_view();
    data["designer"] = designer ? text_between(designer_line, "Designer", "Tech Designer", true) : "";
    data["tech_designer"] = designer ? text_between(designer_line, "Tech Designer", "Product Manager", true) : "";
    data["product_manager"] = designer ? text_between(designer_line, "Product Manager", "Carryover/New", true) : "";
    data["carryover_new"] = designer ? text_after(designer_line, "Carryover/New") : "";

    data["division"] = extract_row_value(words, DIVISION_BAND, "Division");
    data["department"] = extract_row_value(words, DEPARTMENT_BAND, "Department");
    data["sub_department"] = extract_row_value(words, SUB_DEPARTMENT_BAND, "Sub Department");
    data["class_name"] = extract_row_value(words, CLASS_BAND, "Class");
    // The label includes the line break that join put into `compact`, which ties it to a Sub-Class
    // at the start of a line.
    data["sub_class"] = extract_field(compact, FieldRule{"\nSub-Class", true, {"Treatments"}, true, true});
    // "Size Range" closes this list and opens the next, so the two calls have to agree on its
    // wording.
    data["treatments"] = lines_between(lines, "Treatment Treatment Type Comments", "Size Range");
    data["size_ranges"] = lines_between(lines, "Size Range", "Comments");
    data["colors"] = parse_overview_colors(words);
    return data;
}

Json parse_design_intent_page(std::string_view page_text) {
    static const std::string_view STOPS[] = {"Construction Details", "Comments",      "Attachments",
                                             "Overview",             "Bill of Material", "Constructions",
                                             "Standards",            "Points of Measure"};
    Json rows = Json::array();
    // Gathers the lines of the block being read: "Design Details Rib collar", then "Two buttons",
    // then "Comments" gives one row, "Rib collar Two buttons".
    std::vector<std::string> detail;
    bool open = false;
    // Does nothing while no block is open, so it can be called at every heading and at the end. A
    // block without any text adds no row.
    auto close = [&] {
        if (!open) return;
        std::string details = collapse_whitespace(join(detail, " "));
        if (!details.empty()) rows.push_back(Record{{"details", details}});
        detail.clear();
        open = false;
    };
    for (const auto& line : clean_lines(page_text)) {
        if (line.starts_with("Design Details")) {
            close();
            open = true;
            // 14 is the length of "Design Details"; whatever follows on the heading's own line is
            // the first piece of the details.
            if (std::string rest = trim(std::string_view(line).substr(14)); !rest.empty()) detail.push_back(rest);
            continue;
        }
        // Drops lines ahead of the first heading, and those between a stop label and the next
        // heading.
        if (!open) continue;
        bool stop = std::any_of(std::begin(STOPS), std::end(STOPS),
                                [&](std::string_view label) { return begins_with_word_ci(line, label); });
        if (stop)
            close();
        else
            detail.push_back(line);
    }
    // A block that runs to the end of the page meets no stop label and is stored here.
    close();
    return rows;
}

std::optional<Record> parse_construction_page(std::string_view compact) {
    // This phrase alone decides, in exactly this case. A page that has it gives a record even if
    // its fields come out empty.
    if (compact.find("Construction Information") == std::string_view::npos) return std::nullopt;
    return Record{{"code", text_between(compact, "Code", "Type", true)},
                  {"type", text_between(compact, "Type", "Construction", true)},
                  {"details", text_between(compact, "Construction Details", "Comments", true)},
                  {"comments", text_after(compact, "Comments")}};
}

std::optional<Record> parse_standard_page(std::string_view compact) {
    if (compact.find("Standards Information") == std::string_view::npos) return std::nullopt;
    return Record{{"standard_code", text_between(compact, "Standard Code", "Standards", true)},
                  {"standard_name", text_between(compact, "Standard Name", "Description", true)},
                  {"comment", text_after(compact, "Comment")}};
}

std::string extract_style_code(std::string_view page_one_text, std::string_view file_name) {
    // A code labelled on page one wins; the file name is consulted only when that code is empty
    // after normalizing.
    if (std::string code = normalize_style_text(code_from_labels(page_one_text)); !code.empty()) return code;
    return code_from_file_name(file_name);
}

Record parse_tech_pack_pdf(const std::string& pdf_path, const std::optional<fs::path>& preview_dir) {
    std::error_code ec;
    // With an error code, exists does not throw, so a path that cannot be examined gets the same
    // message as a missing file.
    if (!fs::exists(fs::path(pdf_path), ec)) throw TechPackParseError("Khong tim thay file PDF: " + pdf_path);
    PdfDocument pdf{fs::path(pdf_path)};
    const int page_count = pdf.page_count();
    // Has to come before texts.front() below, which needs at least one page.
    if (page_count == 0) throw TechPackNoPagesError("PDF khong co trang nao: " + pdf_path);

    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(page_count));
    for (int page = 0; page < page_count; ++page) texts.push_back(pdf.page_text(page));
    // Stays parallel to `texts`, with one entry per page, because the BOM loop picks its text by
    // page index.
    std::vector<std::string> compacts;
    compacts.reserve(texts.size());
    for (const auto& text : texts) compacts.push_back(compact_text(text));

    const std::string file_name = fs::path(pdf_path).filename().string();
    const std::string style_code = extract_style_code(texts.front(), file_name);
    // Stops before any image is written, since the image names are built from the code.
    if (style_code.empty()) throw TechPackParseError("Khong xac dinh duoc style code tu file: " + file_name);

    Record overview = parse_overview_page(texts.front(), pdf.words(0, 3, 3, docs::pdf::WordOrder::Content));
    std::vector<std::string> colorways;
    for (const auto& row : overview["colors"])
        if (std::string colorway = row.value("colorway", std::string()); !colorway.empty())
            colorways.push_back(colorway);

    Json bom = Json::array();
    std::vector<PageRender> first_pictures;
    for (int page = 0; page < page_count; ++page) {
        PageRender first;
        // Only pages that preview_images will visit are asked for their picture, so at most
        // PREVIEW_PAGES renderings are held in memory.
        if (auto section = parse_bom_page(pdf, page, compacts[page], colorways, style_code, preview_dir,
                                          page < PREVIEW_PAGES ? &first : nullptr))
            bom.push_back(std::move(*section));
        // page keeps its default of -1 unless the BOM reader filled the struct in.
        if (first.page >= 0) first_pictures.push_back(std::move(first));
    }

    Json constructions = Json::array();
    Json standards = Json::array();
    // Every page is offered to both readers, so one page can give a construction row and a
    // standards row.
    for (const auto& compact : compacts)
        if (auto row = parse_construction_page(compact)) constructions.push_back(std::move(*row));
    for (const auto& compact : compacts)
        if (auto row = parse_standard_page(compact)) standards.push_back(std::move(*row));

    Json design_intent = Json::array();
    for (const auto& text : texts)
        if (text.find("Design Intent") != std::string::npos)
            for (auto& row : parse_design_intent_page(text)) design_intent.push_back(std::move(row));

    Json attachments = Json::array();
    // The word may stand anywhere on the page. Numbers are stored from 1, so page index 4 is
    // listed as 5.
    for (int page = 0; page < page_count; ++page)
        if (texts[page].find("Attachments") != std::string::npos)
            attachments.push_back(Record{{"page_number", page + 1}, {"title", "Attachments"}});

    Json pom = parse_pom_pages(compacts);
    // Belongs between the BOM loop and pdf.close(): it uses the kept pictures and renders from the
    // open document where none fits.
    Json previews = preview_dir ? preview_images(pdf, style_code, *preview_dir, first_pictures) : Json::array();
    first_pictures.clear();
    pdf.close();

    std::vector<std::string> notes;
    // The texts are copied out here because design_intent is moved into the record further down.
    for (const auto& row : design_intent) notes.push_back(row["details"].get<std::string>());
    const std::string joined_notes = join(notes, "\n\n");

    Record record = Record::object();
    record["style_code"] = style_code;
    // The overview's strings have to be read before std::move(overview) below gives the object
    // away.
    record["style_name"] = trim(overview["style_name"].get<std::string>());
    record["season"] = trim(overview["season"].get<std::string>());
    record["collection"] = trim(overview["brand"].get<std::string>());
    // The first preview doubles as the style's picture. front() must not be called on an empty
    // array, hence the test.
    record["image_path"] = previews.empty() ? std::string() : previews.front().get<std::string>();
    record["preview_images"] = previews;
    record["source_files"] = Json::array({pdf_path});
    record["factory"] = "";
    record["sample_stage"] = "";
    record["production_status"] = trim(overview["status"].get<std::string>());
    record["quality_status"] = "";
    record["overview_notes"] = joined_notes;
    record["instructions_notes"] = joined_notes;
    record["stitching_notes"] = "";
    record["pom_notes"] = "";
    record["events_notes"] = "";
    record["overview_data"] = std::move(overview);
    record["bom_data"] = std::move(bom);
    record["construction_data"] = std::move(constructions);
    record["stitching_data"] = std::move(standards);
    record["pom_data"] = std::move(pom);
    record["design_intent_data"] = std::move(design_intent);
    record["attachments_data"] = std::move(attachments);
    return record;
}

}  // namespace moravel::readers
