// The line-sheet reader's rules on plain inputs: TSV text, word lists and
// images drawn in code.
#include "readers/costing_parser.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using namespace moravel;
using namespace moravel::readers;

namespace {

// Leaving out conf makes a word as read from the PDF's own text; the tests below expect such a
// word to count with confidence 100. OCR words pass a number, where -1 means none was given.
OcrWord word(std::string text, int left, int top, int width = 60, int height = 20,
             std::optional<double> conf = std::nullopt) {
    return {std::move(text), left, top, width, height, conf};
}

// Only '1' sets a flag; every other character counts as clear.
std::vector<bool> flags(std::string_view pattern) {
    std::vector<bool> out;
    for (char c : pattern) out.push_back(c == '1');
    return out;
}

// The inverse of flags, so that a failed comparison prints a readable row of digits.
std::string flag_text(const std::vector<bool>& f) {
    std::string out;
    for (bool b : f) out += b ? '1' : '0';
    return out;
}

// Takes width before height, while cv::Mat takes rows first, so the two are swapped here.
cv::Mat white(int width, int height) { return cv::Mat(height, width, CV_8UC3, cv::Scalar(255, 255, 255)); }

}  // namespace

TEST(CostingRules, StyleTokensWithTheDefaultPrefixes) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"brl-1234", "BRL1234"}, {"BRL12O4", "BRL1204"}, {"SVLI2S4", "SVL1254"}, {"5VL1234", "SVL1234"},
        {"8RL1234", std::nullopt}, {"XBRL1234", std::nullopt}, {"BRL123", std::nullopt},
        {"SVL12345", "SVL1234"}, {"CBL1234", std::nullopt}, {"DKL 3301.", "DKL3301"}, {"Style: DKL 3301", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(normalize_style_token(text), code) << text;
    // A given prefix set replaces the default one instead of adding to it: the same call that
    // admits CBL turns BRL away.
    EXPECT_EQ(normalize_style_token("CBL1234", {"CBL"}), "CBL1234");
    EXPECT_EQ(normalize_style_token("BRL1234", {"CBL"}), std::nullopt);
}

TEST(CostingRules, StyleHitsByConfidenceAndPlace) {
    // Hits of one style count as the same label when left and top, divided by 18 and rounded,
    // agree. Lefts 100 and 108 both give 6 and tops 400 and 404 both give 22, so the OCR reading
    // folds into the PDF word, while left 900 gives 50 and stays.
    const std::vector<OcrWord> words = {
        word("BRL1111", 100, 100, 60, 20, 24.9),  // too unsure
        word("BRL2222", 100, 200, 60, 20, 25.0),
        word("BRL3333", 100, 300, 60, 20, -1.0),  // no confidence given
        word("BRL4444", 100, 400),                // a PDF word
        word("BRL4444", 108, 404, 50, 18, 91.0),  // the same label read by OCR
        word("BRL4444", 900, 400, 60, 20, 91.0),  // the same style elsewhere
        word("BRL5555", 27, 500),                 // 27/18 = 1.5 -> 2
        word("BRL5555", 45, 500),                 // 45/18 = 2.5 -> 2 (half to even)
        word("SOFT", 10, 10),
    };
    std::vector<std::tuple<std::string, int, double>> got;
    // Left and confidence tell which of two merged hits survived: for BRL5555, with equal
    // confidence, it is the earlier one at 27.
    for (const auto& hit : unique_style_hits(words)) got.emplace_back(hit.style_code, hit.left, hit.conf);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, double>>{{"BRL2222", 100, 25.0},
                                                                       {"BRL3333", 100, -1.0},
                                                                       {"BRL4444", 100, 100.0},
                                                                       {"BRL4444", 900, 91.0},
                                                                       {"BRL5555", 27, 100.0}}));
}

TEST(CostingRules, LabelWordsMergeByTextAndRoundedBox) {
    const std::vector<OcrWord> pdf = {word("Knit", 15, 100), word(" ", 0, 0), word("Polo", 200, 100)};
    // The two Polo words stay apart on both rules: their lefts round to 20 and 23, and their boxes
    // share 28 of 60 pixels, under one half.
    const std::vector<OcrWord> ocr = {word("KNIT", 25, 100, 60, 20, 80.0),  // 1.5 and 2.5 both round to 2
                                      word("Polo", 232, 100, 60, 20, 80.0), word("Shirt", 300, 100, 60, 20, 70.0)};
    // A null entry stands for a list that is not there and is skipped. The order of lists matters,
    // since the PDF's spelling "Knit" is kept over the later "KNIT".
    const auto merged = merge_label_words({&pdf, nullptr, &ocr});
    std::vector<std::tuple<std::string, int, double>> got;
    for (const auto& w : merged) got.emplace_back(w.text, w.left, *w.conf);
    // The blank word is gone, and words without a confidence come out with 100.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, double>>{
                       {"Knit", 15, 100.0}, {"Polo", 200, 100.0}, {"Polo", 232, 80.0}, {"Shirt", 300, 70.0}}));
}

TEST(CostingRules, LabelWordsOfTheSameTextWhoseBoxesOverlapMerge) {
    // The PDF word first, then its OCR reading; intersection over the smaller box.
    struct Case {
        const char* name;
        OcrWord pdf, ocr;
        std::size_t kept;
    };
    // The boxes 100 to 160 and 130 to 190 share 30 of 60 pixels, exactly one half, and merge; one
    // pixel further leaves 29 and both stay. Measuring against the smaller box lets the 40 by 20
    // word inside the 120 by 40 one count as full overlap, where the larger box would give a
    // sixth.
    const std::vector<Case> cases = {
        // Tops 654 and 656 round to 65 and 66: the key alone kept both.
        {"tops 654/656", word("RIPSTOP", 412, 654, 141, 22), word("RIPSTOP", 413, 656, 139, 21, 93.0), 1},
        {"upper and lower case", word("Navy", 600, 654, 60, 22), word("NAVY", 606, 657, 58, 20, 90.0), 1},
        {"a small box inside a large one", word("SHIRT", 700, 650, 120, 40), word("SHIRT", 760, 660, 40, 20, 88.0), 1},
        {"exactly one half", word("KNIT", 100, 100, 60, 20), word("KNIT", 130, 100, 60, 20, 80.0), 1},
        {"under one half", word("KNIT", 100, 100, 60, 20), word("KNIT", 131, 100, 60, 20, 80.0), 2},
        {"edges that only meet", word("KNIT", 100, 100, 60, 20), word("KNIT", 160, 100, 60, 20, 80.0), 2},
        {"another text", word("NAVY", 600, 654, 60, 22), word("NAVI", 601, 655, 60, 22, 60.0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OcrWord> pdf = {c.pdf}, ocr = {c.ocr};
        const auto merged = merge_label_words({&pdf, &ocr});
        // Stops the test on a wrong count, so the lines below do not index an empty result.
        ASSERT_EQ(merged.size(), c.kept);
        // Text, top and confidence together show that the survivor is the PDF word unchanged, not
        // a blend of the two boxes.
        EXPECT_EQ(merged[0].text, c.pdf.text);
        EXPECT_EQ(merged[0].top, c.pdf.top);
        EXPECT_EQ(*merged[0].conf, 100.0);
    }
}

TEST(CostingRules, TsvSplitsAtTabsOnlyAndSkipsRowsThatDoNotRead) {
    // The lone quote in 24" must not open a quoted field, or it would swallow the rows after it.
    // An empty confidence reads as -1, a carriage return is trimmed, and bytes that are not UTF-8
    // are dropped. Rows with no text, a bad number or missing columns are skipped. The letter
    // after \xfe must not be a hex digit, or the compiler would take it into the escape.
    const std::string tsv =
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
        "1\t1\t0\t0\t0\t0\t0\t0\t1870\t1445\t-1\t\n"
        "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t96.5\t24\"\n"
        "5\t1\t1\t1\t1\t2\t50\t20\t30\t40\t91\tBRL1234\n"
        "5\t1\t1\t1\t1\t3\t90\t20\t30\t40\t\t  Knit \n"
        "5\t1\t1\t1\t1\t4\t90\t20\t30\t40\t-1\tPolo\r\n"
        "5\t1\t1\t1\t1\t5\tx\t20\t30\t40\t90\tSkipped\n"
        "5\t1\t1\t1\t1\t6\t90\t20\t30\t40\tabc\tSkipped\n"
        "5\t1\t1\t1\t1\t7\t90\t20\n"
        "5\t1\t1\t1\t1\t8\t1\t2\t3\t4\t50\tBad\xff\xfeUTF\n";
    std::vector<std::tuple<std::string, int, int, int, int, double>> got;
    for (const auto& w : read_tesseract_tsv(tsv)) got.emplace_back(w.text, w.left, w.top, w.width, w.height, *w.conf);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, int, int, int, double>>{
                       {"24\"", 10, 20, 30, 40, 96.5},
                       {"BRL1234", 50, 20, 30, 40, 91.0},
                       {"Knit", 90, 20, 30, 40, -1.0},
                       {"Polo", 90, 20, 30, 40, -1.0},
                       {"BadUTF", 1, 2, 3, 4, 50.0}}));
    // No input, or a header without the needed columns, gives an empty list and no failure.
    EXPECT_TRUE(read_tesseract_tsv("").empty());
    EXPECT_TRUE(read_tesseract_tsv("left\ttop\n1\t2\n").empty());
}

TEST(CostingRules, LineGroupingAndStylesFromTokens) {
    // Mean top for lines, last top for words_to_lines.
    const std::vector<OcrWord> words = {word("c", 300, 30), word("a", 10, 0), word("b", 100, 16),
                                        word("d", 10, 60)};
    std::vector<std::vector<std::string>> lines;
    for (const auto& line : group_words_into_lines(words)) {
        lines.emplace_back();
        for (const auto& w : line) lines.back().push_back(w.text);
    }
    EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}, {"d"}}));
    EXPECT_EQ(words_to_lines(words), (std::vector<std::string>{"a b c", "d"}));
    EXPECT_TRUE(group_words_into_lines({}).empty());

    // Tops 100 and 240 still share a row and 400 starts the next. Within a row the order is by
    // left, so BRL2 comes before BRL1 although it lies lower.
    const std::vector<StyleHit> hits = {{"BRL1", 500, 100}, {"BRL2", 10, 240}, {"BRL3", 10, 400}};
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : group_style_rows(hits)) {
        rows.emplace_back();
        for (const auto& h : row) rows.back().push_back(h.style_code);
    }
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"BRL2", "BRL1"}, {"BRL3"}}));

    // A code may be spread over two or three neighbouring tokens and cut at any place, as in BR,
    // L12, 34. An empty token does no harm.
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
        {{"BRL", "1234"}, "BRL1234"},
        {{"SVL", "12", "34"}, "SVL1234"},
        {{"BR", "L12", "34"}, "BRL1234"},
        {{"DKL1", "SVL2045"}, "SVL2045"},  // a whole token wins over joins
        {{"", "RLL4410"}, "RLL4410"},
        {{"KNIT", "POLO"}, std::nullopt},
    };
    // The first token labels a failure, so each case needs at least one.
    for (const auto& [tokens, code] : cases) EXPECT_EQ(extract_style_from_tokens(tokens), code) << tokens[0];
}

TEST(CostingRules, CollectionFromCoverOrFileName) {
    // The cover is tried before the file name. The first name matches the cover in its exact case,
    // so capitals fall through to the file name; the second also matches in other cases and in one
    // misread form. A file name is searched for a known name or prefix, and otherwise gives its
    // first piece. An empty first piece gives "-", and a capital starts again after digits.
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
        {{"Dink", "Up"}, "x.pdf", "Dink Up"},
        {{"DINK", "UP"}, "x.pdf", "X"},
        {{"SILVER", "SAT"}, "x.pdf", "Silver Bait"},
        {{"silver", "bait"}, "x.pdf", "Silver Bait"},
        {{}, "sample_linesheet-2026.pdf", "Sample"},
        {{}, "new DINKUP sheet.pdf", "Dink Up"},
        {{}, "svl_2026.pdf", "Silver Bait"},
        {{}, "_leading.pdf", "-"},
        {{}, "sUMMER2026bay.pdf", "Summer2026Bay"},
    };
    for (const auto& [texts, file, collection] : cases) {
        std::vector<OcrWord> words;
        // All words get the same position, so the result rests on their texts and the order in the
        // list.
        for (const auto& t : texts) words.push_back(word(t, 0, 0));
        EXPECT_EQ(extract_collection_from_words(words, file), collection) << file;
    }
}

TEST(CostingRules, CollectionAndGenderFromTheRegistry) {
    // The row that is not an object must be passed over, and the prefix has to be trimmed and
    // raised to capitals before it matches. The row is inactive yet still resolves: this lookup
    // does not ask for active rows, unlike the prefix set of a parse.
    auto registry = [](const char* collection, const char* gender) {
        return Json::array({"not a row", Json{{"prefix", " dkl "}, {"collection", collection}, {"gender", gender},
                                              {"active", false}}});
    };
    using Result = std::pair<std::string, std::string>;
    EXPECT_EQ(resolve_collection_from_style("DKL3301", registry("DINK UP", "lady"), "Cover"),
              Result("DINK UP - Lady", "lady"));
    EXPECT_EQ(resolve_collection_from_style(" dkl3301", registry("DINK UP", " Men "), "Cover"),
              Result("DINK UP - Men", "men"));
    // The suffix appears only for a gender the code knows: an empty one adds nothing, and an
    // unlisted one such as "kids" is returned but not shown in the name.
    EXPECT_EQ(resolve_collection_from_style("DKL3301", registry("DINK UP", ""), "Cover"), Result("DINK UP", ""));
    EXPECT_EQ(resolve_collection_from_style("DKL3301", registry("DINK UP", "kids"), "Cover"),
              Result("DINK UP", "kids"));
    // An empty collection in a matching row takes the cover's name but keeps the row's gender.
    EXPECT_EQ(resolve_collection_from_style("DKL3301", registry("", "unisex"), "Cover"),
              Result("Cover - Unisex", "unisex"));
    // With no matching row, or no registry at all, the cover's name comes back with an empty
    // gender.
    EXPECT_EQ(resolve_collection_from_style("BRL1234", registry("DINK UP", "lady"), "Cover"), Result("Cover", ""));
    EXPECT_EQ(resolve_collection_from_style("BRL1234", Json(), "Cover"), Result("Cover", ""));
}

TEST(CostingRules, PrefixSetOfAParse) {
    const StylePrefixSet defaults = {"BRL", "DKL", "RLL", "SVL"};
    EXPECT_EQ(style_prefixes_from_registry(Json()), defaults);
    // None of these rows is usable: one is inactive, one has a digit, one has four letters and one
    // is no object. With nothing left the defaults apply, so a parse is not left without prefixes.
    EXPECT_EQ(style_prefixes_from_registry(Json::parse(R"([{"prefix": "CBL", "active": false},
                                                            {"prefix": "CB1"}, {"prefix": "CBLX"}, 7])")),
              defaults);
    // One usable row is enough to drop the defaults, so BRL is not in the result. A missing
    // "active" and the text "yes" count as active, 0 as inactive, and the prefix is trimmed and
    // put in capitals.
    EXPECT_EQ(style_prefixes_from_registry(Json::parse(R"([{"prefix": " cbl "}, {"prefix": "SVL", "active": 0},
                                                            {"prefix": "MHM", "active": "yes"}])")),
              (StylePrefixSet{"CBL", "MHM"}));
}

TEST(CostingRules, SeasonFromCoverTexts) {
    // The mended month brings its own trailing space, which is why one stands before the slash;
    // the outer spaces go and inner runs shrink to one.
    EXPECT_EQ(normalize_ocr_text("  Aprit/May   2026 "), "APRIL /MAY 2026");
    // BY turns into FY wherever it occurs, inside a longer word too, so the expected text has
    // BAFY.
    EXPECT_EQ(normalize_ocr_text("by 27 q3 baby jul"), "FY 27 Q3 BAFY JUL");
    EXPECT_EQ(normalize_ocr_text("MARCII 970192"), "MARCH 27 Q3");
    // The first text with a season decides, so the later one that also has a year is not
    // preferred. Words before and after the match are left out, spaces inside it stay, and a
    // single month is not a season.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{normalize_ocr_text("Aprit/May 2026")}, "APRIL /MAY 2026"},
        {{"DINK UP FY27 Q3 JUL/AUG"}, "FY27 Q3 JUL/AUG"},
        {{"FV 7Q2 MAR / APR"}, "FV 7Q2 MAR / APR"},
        {{"HEADER JUN/JUL/AUG", "HEADER JUN/JUL/AUG 2026"}, "JUN/JUL/AUG"},
        {{"NOTHING", "MARCH/APRIL 2027 X"}, "MARCH/APRIL 2027"},
        {{"JUL ALONE", "NO MONTH RUN"}, "-"},
    };
    for (const auto& [texts, season] : cases) EXPECT_EQ(season_from_texts(texts), season) << texts[0];
}

TEST(CostingRules, DescriptionLines) {
    // The line with the style's own code, the empty line and the one with misread codes go, and
    // runs of spaces shrink to one. At most four lines remain, so "e" is cut.
    EXPECT_EQ(cleanup_description_lines({"BRL 1234", "  Knit   polo ", "", "DKL3301 misread OKL12", "b", "c", "d", "e"},
                                        "BRL1234"),
              "Knit polo\nb\nc\nd");
    // When no line is left the result is "-", not an empty string.
    EXPECT_EQ(cleanup_description_lines({"BRL1234"}, "BRL1234"), "-");
    EXPECT_EQ(cleanup_description_lines({"0X1AB stripe"}, "BRL1234"), "-");
    // Another style's code does not by itself remove a line.
    EXPECT_EQ(cleanup_description_lines({"SVL2045 other style"}, "BRL1234"), "SVL2045 other style");
}

TEST(CostingRules, GapsSegmentsSpansAndGrowing) {
    // Ten clear flags between set ones are filled and eleven are not. A gap at either end has a
    // set flag on one side only and stays as it is.
    EXPECT_EQ(flag_text(fill_small_false_gaps(flags("1" + std::string(10, '0') + "1"))), std::string(12, '1'));
    EXPECT_EQ(flag_text(fill_small_false_gaps(flags("1" + std::string(11, '0') + "1"))),
              "1" + std::string(11, '0') + "1");
    EXPECT_EQ(flag_text(fill_small_false_gaps(flags("001"))), "001");
    EXPECT_EQ(flag_text(fill_small_false_gaps(flags("10"))), "10");

    using Segment = std::optional<std::pair<int, int>>;
    // Both ends of a segment are inclusive. From index 3 the run 1 to 2 is one step away and the
    // run 5 to 6 is two, so the nearer is taken.
    EXPECT_EQ(find_active_segment(flags("0110011"), 3), Segment({1, 2}));
    // Both runs are one step from the centre; the earlier wins.
    EXPECT_EQ(find_active_segment(flags("101"), 1), Segment({0, 0}));
    EXPECT_EQ(find_active_segment(flags("000"), 1), std::nullopt);
    EXPECT_EQ(find_active_segment({}, 0), std::nullopt);

    using Span = std::pair<int, int>;
    // The span of 500 gains 40 on each side.
    EXPECT_EQ(constrain_horizontal_span(100, 600, 300, 2000), Span(60, 640));
    // On a page 2000 wide the span is capped at 760, laid out evenly about the centre: 700 - 380 =
    // 320 and 700 + 380 = 1080.
    EXPECT_EQ(constrain_horizontal_span(0, 1400, 700, 2000), Span(320, 1080));
    // Near an edge the span is moved, not cut: centre 100 would start at -280, so it becomes 0 to
    // 760 and keeps its width. The next line is the same at the right edge.
    EXPECT_EQ(constrain_horizontal_span(0, 1400, 100, 2000), Span(0, 760));
    EXPECT_EQ(constrain_horizontal_span(0, 1400, 1900, 2000), Span(1240, 2000));

    // The centre (150, 125) is kept while the box grows to 220 by 180: 150 - 110 = 40 and 125 - 90
    // = 35.
    EXPECT_EQ(expand_box_with_minimum_size({100, 100, 200, 150}, 1000, 1000, 220, 180), PixelBox({40, 35, 260, 215}));
    // Growing about the centre (35, 35) would start at -75 and -55, so the box slides to the
    // corner and still has the full minimum size.
    EXPECT_EQ(expand_box_with_minimum_size({10, 10, 60, 60}, 1000, 1000, 220, 180), PixelBox({0, 0, 220, 180}));
    EXPECT_EQ(expand_box_with_minimum_size({950, 900, 990, 990}, 1000, 1000, 220, 180),
              PixelBox({780, 820, 1000, 1000}));
}

TEST(CostingRules, SmallTextBoxesLeaveTheContentMask) {
    // Light grey blocks: content without edges, so only the content mask sees them.
    struct Case {
        int width, height;
        bool cleared;
    };
    // The first block is too wide at 270, though its area is small. The second is too large at
    // 14000 pixels. The third has exactly 12000, which still counts as a small text box and is
    // cleared.
    for (const Case& c : {Case{270, 40, false}, Case{200, 70, false}, Case{200, 60, true}}) {
        cv::Mat panel = white(600, 300);
        // Grey 236 is below the content limit of 244 but close enough to white that no edge is
        // found around it.
        cv::rectangle(panel, cv::Rect(100, 100, c.width, c.height), cv::Scalar(236, 236, 236), cv::FILLED);
        const cv::Mat mask = build_text_free_mask(panel, {{100, 100, 100 + c.width, 100 + c.height}});
        // Sampled at the block's centre, away from anything the later growing steps add at its
        // border.
        EXPECT_EQ(mask.at<uchar>(100 + c.height / 2, 100 + c.width / 2) == 0, c.cleared) << c.width << "x" << c.height;
    }
}

TEST(CostingRules, MaskComponentsMatchOpenCvsLabelling) {
    // Each mask's components, boxes, pixel counts and order, against OpenCV's own.
    struct Case {
        const char* name;
        cv::Mat mask;
    };
    std::vector<Case> cases;
    // The empty mask must give no components, and the full one must give a single one.
    cases.push_back({"empty", cv::Mat::zeros(37, 53, CV_8UC1)});
    cases.push_back({"full", cv::Mat(29, 41, CV_8UC1, cv::Scalar(255))});
    {
        // Diagonal neighbours join; pixels one apart do not.
        cv::Mat m = cv::Mat::zeros(12, 12, CV_8UC1);
        for (int i = 0; i < 6; ++i) m.at<uchar>(i, i) = 255;
        // Values 1 and 7 check that every non-zero pixel counts as set, not just 255.
        m.at<uchar>(0, 8) = 1;
        m.at<uchar>(0, 10) = 7;
        // Touches the pixel at row 0, column 10 by a corner, so the two form one component, while
        // the pixel at column 8 stays alone.
        m.at<uchar>(1, 11) = 255;
        m.at<uchar>(11, 0) = 255;
        cases.push_back({"diagonals", m});
    }
    {
        // A later component whose first row lies in the same pair of rows as an earlier one's.
        cv::Mat m = cv::Mat::zeros(10, 30, CV_8UC1);
        m.at<uchar>(0, 20) = 255;
        // This run starts a row lower but further left than the pixel at column 20. A scan by
        // single rows meets it second and a scan by pairs of rows meets it first, so the case
        // fixes the order of the results.
        m.at<uchar>(1, 2) = 255;
        m.at<uchar>(1, 3) = 255;
        // Rows 5 and 6 fall into different row pairs, so one component also crosses a pair's
        // border.
        m(cv::Rect(0, 5, 30, 2)).setTo(255);
        cases.push_back({"row pairs", m});
    }
    {
        // A ring around a blob, and a U whose arms join only at the bottom.
        cv::Mat m = cv::Mat::zeros(120, 160, CV_8UC1);
        cv::rectangle(m, cv::Rect(10, 10, 80, 80), cv::Scalar(255), 3);
        // The blob lies inside the ring's bounding box without touching it, so overlapping boxes
        // must not be taken for one component.
        cv::circle(m, cv::Point(50, 50), 12, cv::Scalar(255), cv::FILLED);
        cv::rectangle(m, cv::Rect(100, 5, 8, 90), cv::Scalar(255), cv::FILLED);
        cv::rectangle(m, cv::Rect(140, 5, 8, 90), cv::Scalar(255), cv::FILLED);
        // Until this row the arms look like two components. They must end as one, with a box 48
        // wide and 96 high and the pixels of both arms added up.
        cv::rectangle(m, cv::Rect(100, 95, 48, 6), cv::Scalar(255), cv::FILLED);
        cases.push_back({"ring and U", m});
    }
    // The seed is fixed, so each run tests the same noise.
    cv::RNG rng(43);
    // The densities go from scattered specks to masks where most set pixels hang together, which
    // brings many late joins.
    for (const double density : {0.05, 0.3, 0.5, 0.62}) {
        cv::Mat noise(203, 317, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
        cv::Mat m;
        // The noise holds 0 to 99, since the upper bound is exclusive, so "less than 5" sets about
        // five pixels in a hundred.
        cv::compare(noise, density * 100, m, cv::CMP_LT);
        cases.push_back({"noise", m});
    }
    {
        // A view into a larger mask: rows are not contiguous.
        cv::Mat big(300, 400, CV_8UC1);
        rng.fill(big, cv::RNG::UNIFORM, 0, 2);
        big *= 255;
        // The view shares and keeps alive the pixels of the larger mask. Its rows are 251 wide but
        // 400 bytes apart, so code that steps by width instead of by row would read the wrong
        // pixels.
        cases.push_back({"view", big(cv::Rect(13, 7, 251, 199))});
    }
    for (const Case& c : cases) {
        cv::Mat labels, stats, centroids;
        // OpenCV counts the background as label 0, hence one component fewer than count, and label
        // i is compared with entry i - 1.
        const int count = cv::connectedComponentsWithStats(c.mask, labels, stats, centroids, 8, CV_32S);
        const std::vector<MaskComponent> found = mask_components(c.mask);
        // Stops at a wrong number of components, so the loop below stays within the vector.
        ASSERT_EQ(found.size(), static_cast<std::size_t>(count - 1)) << c.name;
        for (int i = 1; i < count; ++i) {
            const MaskComponent& f = found[static_cast<std::size_t>(i - 1)];
            EXPECT_EQ(f.x, stats.at<int>(i, cv::CC_STAT_LEFT)) << c.name << " " << i;
            EXPECT_EQ(f.y, stats.at<int>(i, cv::CC_STAT_TOP)) << c.name << " " << i;
            EXPECT_EQ(f.width, stats.at<int>(i, cv::CC_STAT_WIDTH)) << c.name << " " << i;
            EXPECT_EQ(f.height, stats.at<int>(i, cv::CC_STAT_HEIGHT)) << c.name << " " << i;
            EXPECT_EQ(f.area, stats.at<int>(i, cv::CC_STAT_AREA)) << c.name << " " << i;
        }
    }
}

TEST(CostingRules, APageMaskIsThatOfItsMarkedBandsWithWhiteBetween) {
    // A panel marked over most of its rows (worked whole), then the same panel
    // twice on a tall white page (worked in bands): the page's mask is the
    // panel's mask at both places and empty elsewhere.
    cv::Mat panel = white(640, 300);
    // The marks cover 219 of the panel's 300 rows, and the longest line is 561 of 640 pixels. Both
    // stay under 0.95 of the panel even after growing, so the rule that leaves near-full shapes
    // unfilled treats panel and page alike.
    cv::rectangle(panel, cv::Rect(40, 40, 160, 200), cv::Scalar(30, 60, 140), cv::FILLED);
    cv::rectangle(panel, cv::Rect(260, 45, 300, 120), cv::Scalar(0, 0, 0), 1);
    cv::rectangle(panel, cv::Rect(300, 200, 150, 40), cv::Scalar(236, 236, 236), cv::FILLED);
    cv::putText(panel, "BRL2001", cv::Point(260, 255), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(0, 0, 0), 2);
    cv::line(panel, cv::Point(40, 258), cv::Point(600, 258), cv::Scalar(120, 120, 120), 1);
    // The first box lies over the label and the second exactly over the light grey block, so
    // clearing text takes part in the comparison.
    const std::vector<PixelBox> text = {{258, 236, 360, 262}, {300, 200, 450, 240}};
    const cv::Mat panel_mask = build_text_free_mask(panel, text);
    // Without this, two empty masks would pass as equal.
    ASSERT_GT(cv::countNonZero(panel_mask), 0);

    cv::Mat page = white(640, 1000);
    std::vector<PixelBox> page_text;
    // The copies fill rows 100 to 399 and 600 to 899, leaving 200 white rows between them as well
    // as white above and below.
    for (const int top : {100, 600}) {
        panel.copyTo(page.rowRange(top, top + 300));
        // The panel is as wide as the page, so only top and bottom move.
        for (const auto& b : text) page_text.push_back({b[0], b[1] + top, b[2], b[3] + top});
    }
    const cv::Mat page_mask = build_text_free_mask(page, page_text);
    // NORM_INF is the largest difference at any pixel, so zero means the masks are identical.
    EXPECT_EQ(cv::norm(page_mask.rowRange(100, 400), panel_mask, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(page_mask.rowRange(600, 900), panel_mask, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(page_mask.rowRange(0, 100)), 0);
    EXPECT_EQ(cv::countNonZero(page_mask.rowRange(400, 600)), 0);
    EXPECT_EQ(cv::countNonZero(page_mask.rowRange(900, 1000)), 0);

    // On a wide page the bands are cut to the columns their marks span: the
    // panel against either side of the page, two panels in one band with
    // white between them, and one alone in the middle.
    cv::Mat wide = white(2000, 1000);
    std::vector<PixelBox> wide_text;
    // The first panel starts at column 0 and the second ends at 1360 + 640 = 2000, the page's
    // right edge; both lie at the same height. The third is alone lower down.
    const std::vector<cv::Point> places = {{0, 60}, {1360, 60}, {700, 620}};
    for (const cv::Point& at : places) {
        // The target is a view of the same size and type, so copyTo writes into the page and
        // allocates nothing.
        panel.copyTo(wide(cv::Rect(at.x, at.y, panel.cols, panel.rows)));
        for (const auto& b : text) wide_text.push_back({b[0] + at.x, b[1] + at.y, b[2] + at.x, b[3] + at.y});
    }
    const cv::Mat wide_mask = build_text_free_mask(wide, wide_text);
    // A plain cv::Mat copy would share pixels, and blanking the places would then spoil the mask
    // still being compared. After the loop whatever is left set lies outside every panel.
    cv::Mat outside = wide_mask.clone();
    for (const cv::Point& at : places) {
        const cv::Rect place(at.x, at.y, panel.cols, panel.rows);
        EXPECT_EQ(cv::norm(wide_mask(place), panel_mask, cv::NORM_INF), 0.0) << at;
        outside(place).setTo(0);
    }
    EXPECT_EQ(cv::countNonZero(outside), 0);

    // Written into a buffer that held something else: the same masks, in the same memory.
    for (const auto& [image, boxes, expected] :
         {std::tuple{page, page_text, page_mask}, std::tuple{panel, text, panel_mask}}) {
        // Filled with 7, a value that a finished mask does not contain, so a pixel that is not
        // written shows up in the comparison.
        cv::Mat reused(image.size(), CV_8UC1, cv::Scalar(7));
        const uchar* memory = reused.data;
        build_text_free_mask(image, boxes, reused);
        // The same address means the caller's buffer was used and not replaced by a new one.
        EXPECT_EQ(reused.data, memory);
        EXPECT_EQ(cv::norm(reused, expected, cv::NORM_INF), 0.0);
    }
}

// The mask as its steps read, each over the whole image with OpenCV's own
// calls: what the worked-in-areas mask must equal.
cv::Mat plain_text_free_mask(const cv::Mat& rgb, const std::vector<PixelBox>& text_boxes) {
    // This is the reference: simple steps over all pixels, so a change to the mask's rules has to
    // be made here as well.
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::Mat content(rgb.size(), CV_8UC1);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            const int darkest = std::min({p[0], p[1], p[2]}), brightest = std::max({p[0], p[1], p[2]});
            // Any one of the three rules is enough. A pale yellow of 250, 250, 238 has a grey of
            // about 249 and passes as white there, but its spread of 12 marks it as content.
            content.at<uchar>(y, x) =
                grey.at<uchar>(y, x) < 244 || brightest - darkest > 10 || darkest < 225 ? 255 : 0;
        }
    for (const auto& b : text_boxes) {
        const int w = b[2] - b[0], h = b[3] - b[1];
        // Large boxes are kept as content, since clearing them could remove part of a photo. The
        // limits themselves still count as small: 200 by 60 is 12000 and is cleared.
        if (w > 260 || h > 90 || w * h > 12000) continue;
        // The margin of 8 and 6 pixels can reach past the border, and a view outside the image
        // would throw, so the rectangle is first cut to it.
        const cv::Rect r = cv::Rect(cv::Point(b[0] - 8, b[1] - 6), cv::Point(b[2] + 8, b[3] + 6)) &
                           cv::Rect(0, 0, rgb.cols, rgb.rows);
        content(r).setTo(0);
    }
    cv::Mat blurred, edges;
    // Edges come from the grey image, not from the cleared content, so strokes inside a text box
    // can still enter the mask through them.
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::Canny(blurred, edges, 50, 150);
    const cv::Mat rect3 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    const cv::Mat ellipse5 = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    // Two passes of a 3 by 3 square widen each edge by two pixels on every side, which helps the
    // closing below to join broken outlines.
    cv::dilate(edges, edges, rect3, cv::Point(-1, -1), 2);
    cv::Mat combined = content | edges;
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, ellipse5, cv::Point(-1, -1), 2);
    cv::dilate(combined, combined, rect3, cv::Point(-1, -1), 1);
    std::vector<std::vector<cv::Point>> contours;
    // Outer contours alone are asked for, so filling one also covers its holes. The clone keeps
    // combined untouched for the union further down.
    cv::findContours(combined.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat filled = cv::Mat::zeros(combined.size(), CV_8UC1);
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (cv::contourArea(contours[i]) < 180) continue;
        const cv::Rect r = cv::boundingRect(contours[i]);
        if (r.width < 18 || r.height < 24) continue;
        // Keeps long flat frames from being filled: 600 by 50 has a ratio of 12 and is skipped,
        // while 600 by 90 is also above 5.5 but tall enough to be filled.
        if (static_cast<double>(r.width) / std::max(1, r.height) > 5.5 && r.height < 80) continue;
        // A contour around nearly the whole image is not filled, or it would turn everything
        // within it into content.
        if (r.width > 0.95 * rgb.cols || r.height > 0.95 * rgb.rows) continue;
        cv::drawContours(filled, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
    }
    // Skipped contours lose only their filling; their own pixels are still in combined.
    combined |= filled;
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, ellipse5, cv::Point(-1, -1), 1);
    return combined;
}

TEST(CostingRules, TheMaskWorkedInAreasIsTheMaskOfTheWholeImage) {
    // Photo-like panels (shades, noise, outlines, soft edges, text) on white
    // pages laid out several ways: scattered, side by side in one band,
    // against every edge, and marked over most of the page.
    cv::RNG rng(4343);
    // The expected mask is worked out from the same page as the tested one, so the check does not
    // depend on which shapes are drawn.
    auto photo = [&](int width, int height) {
        cv::Mat p = white(width, height);
        for (int i = 0; i < 14; ++i) {
            const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
            const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
            const int kind = rng.uniform(0, 4);
            if (kind == 0) cv::circle(p, a, rng.uniform(4, 60), colour, cv::FILLED);
            else if (kind == 1) cv::rectangle(p, cv::Rect(a, cv::Size(rng.uniform(5, 90), rng.uniform(5, 90))), colour, rng.uniform(1, 3));
            else if (kind == 2) cv::line(p, a, cv::Point(rng.uniform(0, width), rng.uniform(0, height)), colour, 1);
            else cv::putText(p, "SVL2001", a, cv::FONT_HERSHEY_SIMPLEX, 0.6, colour, 1);
        }
        cv::Mat noise(height / 3, width / 3, CV_8UC3);
        // Values from 200 to 255 lie on both sides of the limits 225 and 244, so many pixels are
        // decided close to a rule's edge.
        rng.fill(noise, cv::RNG::UNIFORM, 200, 256);
        noise.copyTo(p(cv::Rect(width / 3, height / 3, noise.cols, noise.rows)));
        cv::GaussianBlur(p, p, cv::Size(7, 7), 0);  // soft edges: shades just off white
        return p;
    };
    struct Layout {
        const char* name;
        int width, height;
        std::vector<cv::Rect> panels;
    };
    // The edge panels end exactly at 900, so any margin taken around them must be cut at the
    // border. The last layout marks 680 by 560 of 700 by 600, leaving little white to skip.
    const std::vector<Layout> layouts = {
        {"scattered", 1400, 1100, {{80, 120, 300, 260}, {900, 90, 240, 330}, {420, 700, 360, 280}}},
        {"one band", 1500, 700, {{30, 200, 280, 300}, {620, 230, 200, 260}, {1180, 210, 290, 280}}},
        {"edges", 900, 900, {{0, 0, 200, 150}, {700, 0, 200, 170}, {0, 760, 230, 140}, {690, 740, 210, 160}}},
        {"marked over most", 700, 600, {{10, 20, 680, 560}}},
    };
    for (const Layout& layout : layouts) {
        cv::Mat page = white(layout.width, layout.height);
        std::vector<PixelBox> text;
        for (const cv::Rect& r : layout.panels) {
            photo(r.width, r.height).copyTo(page(r));
            // A label under the panel where there is room, and a word box over part of it.
            const cv::Point label(r.x + 10, std::min(layout.height - 4, r.y + r.height + 22));
            cv::putText(page, "BRL2001", label, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
            text.push_back({label.x, label.y - 16, label.x + 90, label.y + 4});
            // This box of 100 by 30 is small enough to count as text, so content is cleared in the
            // middle of a photo, where the edges still have a say.
            text.push_back({r.x + 20, r.y + 20, r.x + 120, r.y + 50});
        }
        const cv::Mat expected = plain_text_free_mask(page, text);
        // Guards against a page that gives no mask at all, which would make the comparison pass
        // without testing anything.
        ASSERT_GT(cv::countNonZero(expected), 0) << layout.name;
        const cv::Mat mask = build_text_free_mask(page, text);
        EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0.0) << layout.name;
    }
}

TEST(CostingRules, ThinOutlinesAreNotFilledUnlessTallEnough) {
    // Both outlines are long for their height, with ratios of 12 and about 6.7. They differ in
    // being under or over the 80 pixels that allow filling.
    for (const auto& [height, filled] : {std::pair{50, false}, std::pair{90, true}}) {
        cv::Mat panel = white(800, 300);
        cv::rectangle(panel, cv::Rect(100, 100, 600, height), cv::Scalar(0, 0, 0), 1);
        const cv::Mat mask = build_text_free_mask(panel, {});
        // The sample lies in the middle of the frame, far from its one-pixel outline, so it is set
        // only if the inside was filled.
        EXPECT_EQ(mask.at<uchar>(100 + height / 2, 400) == 255, filled) << height;
    }
}

TEST(CostingRules, ContentRatioAndMarginTrimming) {
    cv::Mat half = white(100, 100);
    half(cv::Rect(0, 0, 50, 100)).setTo(cv::Scalar(20, 20, 20));
    EXPECT_DOUBLE_EQ(image_content_ratio(half), 0.5);
    // An empty image has no pixels to divide by and must give 0.
    EXPECT_DOUBLE_EQ(image_content_ratio(cv::Mat()), 0.0);

    // Each rule at its limit: mean of R, G, B under 246, spread over 8.
    struct Pixel {
        cv::Vec3b rgb;
        bool content;
    };
    // The mean must be below 246 and the spread above 8. So 245, 246, 247 with a mean of exactly
    // 246 is white, and 250, 250, 241 with a spread of 9 is content although its mean is 247.
    for (const auto& [rgb, content] : {Pixel{{245, 245, 245}, true}, Pixel{{245, 246, 247}, false},
                                       Pixel{{250, 250, 241}, true}, Pixel{{250, 250, 242}, false},
                                       Pixel{{0, 0, 0}, true}, Pixel{{255, 255, 255}, false}}) {
        const cv::Mat one(1, 1, CV_8UC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
        EXPECT_DOUBLE_EQ(image_content_ratio(one), content ? 1.0 : 0.0) << rgb;
    }
    // Near-white noise between white stretches, at widths around the eight-pixel steps.
    cv::RNG rng(7);
    // The widths lie below, at and just above one step of eight, one short of a multiple, and well
    // beyond, so the pixels left over after the last full step are counted too.
    for (const int width : {1, 7, 8, 9, 63, 301}) {
        cv::Mat noisy(23, width, CV_8UC3);
        rng.fill(noisy, cv::RNG::UNIFORM, 215, 256);
        for (int y = 0; y < noisy.rows; y += 3) noisy.row(y).setTo(cv::Scalar(255, 255, 255));
        // Half of each wider image is white in every row, so long white stretches and noisy ones
        // meet within a row.
        if (width > 20) noisy(cv::Rect(0, 0, width / 2, noisy.rows)).setTo(cv::Scalar(255, 255, 255));
        int expected = 0;
        for (int y = 0; y < noisy.rows; ++y)
            for (int x = 0; x < noisy.cols; ++x) {
                const cv::Vec3b v = noisy.at<cv::Vec3b>(y, x);
                const int lo = std::min({v[0], v[1], v[2]}), hi = std::max({v[0], v[1], v[2]});
                // Comparing the sum with 3 * 246 tests the mean without a division, so nothing is
                // lost to rounding.
                expected += v[0] + v[1] + v[2] < 3 * 246 || hi - lo > 8 || lo < 228;
            }
        EXPECT_DOUBLE_EQ(image_content_ratio(noisy), static_cast<double>(expected) / noisy.total()) << width;
    }
    // A one-channel image is accepted as well, and 240 counts as content under the limit of 246.
    const cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(240));
    EXPECT_DOUBLE_EQ(image_content_ratio(grey), 1.0);

    // A photo in the middle of wide margins is trimmed to it plus the margins.
    cv::Mat framed = white(600, 600);
    framed(cv::Rect(150, 100, 300, 350)).setTo(cv::Scalar(200, 40, 40));
    auto [trimmed, box] = tighten_crop_margins(framed, {1000, 2000, 1600, 2600});
    // The result is in page coordinates, so the crop's corner (1000, 2000) is added to positions
    // within it. The margins are 21 at each side, 18 above and 24 below, which gives 1129, 2082,
    // 1471, 2474.
    EXPECT_EQ(box, PixelBox({1000 + 150 - 21, 2000 + 100 - 18, 1000 + 450 + 21, 2000 + 450 + 24}));
    EXPECT_EQ(trimmed.cols, 300 + 42);

    // Components already spanning the crop: unchanged.
    cv::Mat full = white(400, 400);
    full(cv::Rect(2, 2, 396, 396)).setTo(cv::Scalar(90, 90, 90));
    EXPECT_EQ(tighten_crop_margins(full, {0, 0, 400, 400}).second, PixelBox({0, 0, 400, 400}));

    // A trimmed box narrower than 160 px is refused.
    cv::Mat narrow = white(600, 600);
    narrow(cv::Rect(250, 100, 100, 400)).setTo(cv::Scalar(90, 90, 90));
    // A refused trim returns the box that was passed in, so the caller still has a usable crop.
    EXPECT_EQ(tighten_crop_margins(narrow, {0, 0, 600, 600}).second, PixelBox({0, 0, 600, 600}));

    // Only short text-like marks at the bottom: unchanged.
    cv::Mat text_only = white(600, 600);
    text_only(cv::Rect(100, 500, 200, 20)).setTo(cv::Scalar(0, 0, 0));
    text_only(cv::Rect(100, 540, 300, 20)).setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(tighten_crop_margins(text_only, {0, 0, 600, 600}).second, PixelBox({0, 0, 600, 600}));
}

TEST(CostingRules, PanelWithoutAPhotoIsCutAtTheFallbackBox) {
    // Only small specks: no component of 800 pixels, 55 px wide and 90 px high.
    cv::Mat page = white(1000, 900);
    // Each speck has 900 pixels, enough in area, but fails on width and height. The gaps of 90
    // pixels keep the specks from growing together into one wide component.
    for (int i = 0; i < 6; ++i) page(cv::Rect(100 + i * 120, 300, 30, 30)).setTo(cv::Scalar(10, 10, 10));
    const CropResult crop = refine_crop_from_source_box(page, {}, {0, 0, 1000, 900}, 500);
    EXPECT_EQ(crop.meta.source_box, PixelBox({0, 0, 1000, 900}));
    // At the bottom, centred on x = 500: 520 x 450 before trimming (nothing to trim).
    EXPECT_EQ(crop.meta.crop_box, PixelBox({240, 450, 760, 900}));
}

TEST(CostingRules, EquallyFarComponentsPreferTheOneReachingLowest) {
    cv::Mat page = white(1200, 900);
    // Its middle is x = 200 and the other's is x = 1000, both 400 away from the label at 600, so
    // distance alone cannot decide.
    page(cv::Rect(100, 100, 200, 300)).setTo(cv::Scalar(200, 30, 30));  // left of x = 600, bottom 400
    page(cv::Rect(900, 300, 200, 300)).setTo(cv::Scalar(30, 30, 200));  // right of it, bottom 600
    const CropResult crop = refine_crop_from_source_box(page, {}, {0, 0, 1200, 900}, 600);
    const auto& b = crop.meta.crop_box;
    // Inequalities leave room for the margins: the crop must hold the lower component's columns
    // 900 to 1100.
    EXPECT_LE(b[0], 900);
    EXPECT_GE(b[2], 1100);
    EXPECT_GT(b[0], 300) << "the upper component must not be chosen";
}

TEST(CostingRules, CandidateBoxesSkipLowBandsAtThePageTop) {
    cv::Mat page = white(1870, 1445);
    // Same top as the next block and ten pixels less in height, so the pair brackets the height a
    // box this near the page top needs.
    page(cv::Rect(100, 100, 200, 170)).setTo(cv::Scalar(30, 120, 30));  // top at 100, 170 high
    page(cv::Rect(500, 100, 200, 180)).setTo(cv::Scalar(30, 120, 30));  // 180 high
    page(cv::Rect(900, 600, 250, 300)).setTo(cv::Scalar(120, 30, 30));
    std::vector<std::pair<int, int>> found;
    // Five pixels are added to take back roughly what the mask's growth moved the corner out; the
    // tolerance of 6 below covers the rest.
    for (const auto& b : detect_product_candidate_boxes(page, {})) found.emplace_back(b.x0 + 5, b.y0 + 5);
    // The boxes grow a few pixels with the mask's closing and dilation.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0].first, 500, 6);
    EXPECT_NEAR(found[1].first, 900, 6);
    EXPECT_NEAR(found[1].second, 600, 6);
}

TEST(CostingRules, ChoosingABoxForALabel) {
    const std::vector<CandidateBox> boxes = {
        {0, 0, 300, 400, 300, 400, 1},      // holds the label's x, far above
        {0, 500, 300, 700, 300, 200, 1},    // holds the label's x, just below
        {400, 0, 700, 900, 300, 900, 1},    // holds the whole point
    };
    // The result is an index into the list. Here the third box holds the point both across and
    // down, so no distance is needed.
    EXPECT_EQ(select_candidate_box_for_hit({"BRL1234", 500, 450}, boxes), 2u);
    // Column 100 lies within the first two boxes. Row 480 is 80 below the first one's bottom and
    // 20 above the second one's top.
    EXPECT_EQ(select_candidate_box_for_hit({"BRL1234", 100, 480}, boxes), 1u);  // vertically nearest
    // Equally near above and below: the box whose bottom is nearer (the photo over its label).
    EXPECT_EQ(select_candidate_box_for_hit({"BRL1234", 100, 450}, boxes), 0u);
    EXPECT_EQ(select_candidate_box_for_hit({"BRL1234", 100, 420}, {}), std::nullopt);
}

TEST(CostingRules, FallbackBoundsOfALabel) {
    // The first three tops lie within 70 pixels and form one row. D is 290 or more below them and
    // stands alone.
    const std::vector<StyleHit> hits = {{"A", 1000, 700, 80, 20}, {"B", 200, 710, 80, 20}, {"C", 1700, 640, 80, 20},
                                        {"D", 600, 1000, 80, 400}};
    auto bounds = [&](const StyleHit& hit) {
        const auto b = build_fallback_bounds_for_hit(hit, hits, 1870);
        return std::make_tuple(b.left, b.right, b.top);
    };
    // The sides are the midpoints between neighbouring lefts: (200 + 1000) / 2 = 600 and (1000 +
    // 1700) / 2 = 1350. The top is 620 above the label.
    EXPECT_EQ(bounds(hits[0]), std::make_tuple(600, 1350, 80));
    // At the ends of the row there is no neighbour, so the page's own edges, 0 and 1870, are used.
    EXPECT_EQ(bounds(hits[1]), std::make_tuple(0, 600, 90));
    EXPECT_EQ(bounds(hits[2]), std::make_tuple(1350, 1870, 20));
    // Alone in its row, D gets 520 on either side of its left. Its label is 400 high, and the top
    // then lies 720 above it instead of 620.
    EXPECT_EQ(bounds(hits[3]), std::make_tuple(80, 1120, 280));
    // A copy of a hit finds its place by left and a top within 4 px.
    EXPECT_EQ(bounds({"A", 1000, 703, 80, 20}), std::make_tuple(600, 1350, 83));
}

TEST(CostingRules, StyleAndDescriptionUnderACandidateBox) {
    // The box ends at row 600, so the labels from 612 on lie beneath it, and its columns 100 to
    // 500 hold all their lefts.
    const CandidateBox box{100, 100, 500, 600, 400, 500, 100000};
    const std::vector<OcrWord> label = {
        word("Ignored", 200, 150),         // in the photo's upper part
        word("BRL1234", 110, 612),
        word("KNIT", 110, 640), word("POLO", 180, 641),
        word("SVL2045", 110, 665),         // another style ends the description
        word("TAIL", 110, 676),
        word("FAR", 110, 700),             // below the region
    };
    auto [style, description] = extract_style_and_description_from_candidate(label, box);
    // With two codes under one photo the later is taken and the description starts anew after it,
    // so KNIT POLO does not reach the result.
    EXPECT_EQ(style, "SVL2045");
    EXPECT_EQ(description, "TAIL");
    // The same label without the second code: the tops 640 and 641 count as one line, and its
    // words are joined from left to right.
    auto [only, text] = extract_style_and_description_from_candidate(
        {word("BRL1234", 110, 612), word("KNIT", 110, 640), word("POLO", 180, 641)}, box);
    EXPECT_EQ(only, "BRL1234");
    EXPECT_EQ(text, "KNIT POLO");
    // Text without a code gives no style, so the caller can tell that this box has no label of its
    // own.
    EXPECT_EQ(extract_style_and_description_from_candidate({word("KNIT", 110, 640)}, box).first, std::nullopt);
}
