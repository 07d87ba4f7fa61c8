// The text, word and item rules of the tech-pack reader, as tables of cases.
#include "readers/tech_pack_bom.h"
#include "readers/tech_pack_images.h"
#include "readers/tech_pack_parser.h"
#include "readers/tech_pack_pom.h"
#include "readers/tech_pack_text.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

using moravel::Json;
using moravel::Record;
using moravel::docs::pdf::PdfBox;
using moravel::docs::pdf::PdfWord;
using namespace moravel::readers;
using namespace moravel::readers::tech_pack;

namespace {

// Sets only the text, the left edge and the top. A rule that also reads another coordinate needs
// that one set here before its cases mean anything.
PdfWord word(std::string text, double x0, double top) {
    PdfWord w;
    w.text = std::move(text);
    w.x0 = x0;
    w.top = top;
    return w;
}

// Times one call on the steady clock, so a change of the system time during a long run cannot bend
// the limits checked below.
template <typename Fn>
double seconds(Fn&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// A footer line goes only when it matches as a whole and in its own letter case. Small letters, a
// full stop at the end, a missing slash in "Date/Time" or a word before the page count each keep
// the line. Blank lines go too, and kept lines lose their outer spaces.
TEST(TechPackText, FooterLinesAreDroppedExactly) {
    std::string page =
        "  Style  \n\nCONFIDENTIAL - x\n3 of 12 Date/Time: 03/01 10:00\n3 of 12 Date/Time:\nCopyright (C) 2025\n"
        "All Rights Reserved\nHalvern Tech, LLC\nconfidential note\nAll Rights Reserved.\n3 of 12 Date Time:\n"
        "Page 3 of 12 Date/Time: x";
    EXPECT_EQ(clean_lines(page), (std::vector<std::string>{"Style", "confidential note", "All Rights Reserved.",
                                                           "3 of 12 Date Time:", "Page 3 of 12 Date/Time: x"}));
    // The first two kept lines with their line breaks are 6 + 18 = 24 characters, so this shows
    // that the compact text is the cleaned lines joined by line breaks.
    EXPECT_EQ(compact_text(page).substr(0, 24), "Style\nconfidential note\n");
}

TEST(TechPackText, FieldRulesTakeTheFirstFit) {
    struct Case {
        const char* text;
        // In order: the opening label, whether white space must follow it, the closing labels
        // (none means the rest of the text), whether the close must follow a line break, whether
        // it must end a word, and whether the opening label must begin a word, which is off when
        // left out.
        FieldRule rule;
        const char* expected;
    };
    // Labels match in either letter case, and runs of white space in the result become one space.
    // With "Style Name:Crew Overview\nStandardsX\nStandards", "Overview" does not close because it
    // follows a space, "StandardsX" does not because the word runs on, and the last line does. In
    // the "Binh" case the "Designer" inside the first "Tech Designer" opens the field, and the
    // later "Designer" is then plain text.
    const std::vector<Case> cases = {
        // between: shortest non-empty text, white space on both sides
        {"Request No 10045 Season Spring 2025 InDC 03/15", {"Request No", true, {"Season"}, false, true}, "10045"},
        {"season  Spring\n 2025\nINDC x", {"Season", true, {"InDC"}, false, true}, "Spring 2025"},
        // the close must end a word; a longer word is passed over
        {"Season Fall Seasoning Season InDC", {"Season", true, {"Season"}, false, true}, "Fall Seasoning"},
        {"Season Fall Seasoning Season InDC", {"Season", true, {"Season"}, false, false}, "Fall"},
        // labels inside longer words count; an opening label without white space is passed over
        {"Code: x Code CN-01 Type Seam", {"Code", true, {"Type"}, false, true}, "CN-01"},
        {"Tech Designer Binh Designer Anna Lee Tech Designer", {"Designer", true, {"Tech Designer"}, false, true},
         "Binh Designer Anna Lee"},
        // no close after the first opening label: no fit at all
        {"Designer Tech Designer", {"Designer", true, {"Tech Designer"}, false, true}, ""},
        {"Season Spring", {"Season", true, {"InDC"}, false, true}, ""},
        {"Season", {"Season", true, {}, false, false}, ""},
        {"status   Approved \n by QA", {"Status", true, {}, false, false}, "Approved by QA"},
        {"StatusApproved", {"Status", true, {}, false, false}, ""},
        // a line break and a word as the close
        {"Style Name: Crew\nTee\nOverview x", {"Style Name:", false, {"Overview", "Standards"}, true, true}, "Crew Tee"},
        {"Style Name:Crew Overview\nStandardsX\nStandards", {"Style Name:", false, {"Overview", "Standards"}, true, true},
         "Crew Overview StandardsX"},
        {"x\nSub-Class Crew Neck\nTreatments\n", {"\nSub-Class", true, {"Treatments"}, true, true}, "Crew Neck"},
        {"Sub-Class Crew\nTreatments", {"\nSub-Class", true, {"Treatments"}, true, true}, ""},
        // the start of the text as the opening label
        {"Body Fabric Article #: F-1", {"", false, {"Article #:"}, false, false}, "Body Fabric"},
        {"Position: Qty/UM: 2 PC", {"Position:", false, {"Qty/UM:"}, false, false}, ""},
        {"Position:Back Qty/UM: 2", {"Position:", false, {"Qty/UM:"}, false, false}, "Back"},
        // an opening label that must begin a word passes over "Composition:"
        {"Composition: C Position: P Qty/UM: 1", {"Position:", false, {"Qty/UM:"}, false, false, true}, "P"},
        {"Composition: C Position: P Qty/UM: 1", {"Position:", false, {"Qty/UM:"}, false, false}, "C Position: P"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_field(c.text, c.rule), c.expected) << c.text;
}

// One repeat of the label line is 32 characters, so two megabytes hold about 62,500 opening labels
// without a close. A search that read to the end again from each of them would pass over some 60
// thousand million characters; a rule must give up once it knows that no close follows.
TEST(TechPackText, LongHostileTextsEndQuickly) {
    // Two megabytes of labels that never fit, and one megabyte of a single line.
    std::string labels;
    while (labels.size() < 2'000'000) labels += "Season Model Name BOM Designer \n";
    std::string line(1'000'000, 'x');
    // One clock covers all the calls, so a single slow rule is enough to break the limit. Each
    // call also has its empty result checked, as a rule could otherwise be quick by stopping early
    // with a wrong answer.
    double spent = seconds([&] {
        EXPECT_EQ(text_between(labels, "Season", "InDC", true), "");
        EXPECT_EQ(text_after(line, "Status"), "");
        EXPECT_EQ(bom_section_name(labels), "");
        EXPECT_EQ(extract_style_code(labels, "x.pdf"), "");
        EXPECT_TRUE(split_bom_item_blocks(labels).empty());
        EXPECT_TRUE(parse_design_intent_page(labels).empty());
        EXPECT_EQ(parse_general_bom_item(line)["component"], "");
    });
    EXPECT_LT(spent, 30.0);  // a quadratic scan would take hours; the margin is for a busy machine
    std::string fits = labels + "Season Spring InDC";
    // With one close at the very end the first "Season" fits, and the text begins right behind it.
    // A search backwards from the close would have found only "Spring".
    EXPECT_EQ(text_between(fits, "Season", "InDC", true).substr(0, 12), "Model Name B");
}

// The slash may have white space on either side or none, and the sizes may stand on the next line.
// In the grading method case the first "Incremental" has no "/ IN" behind it, so the search goes
// on to the real marker and finds 4 and 6.
TEST(TechPackPomHeaders, SizesStopAtTheFirstColumnThatIsNoSize) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Incremental / IN XS S M L XL P/S QA", {"XS", "S", "M", "L", "XL"}},
        {"POM Description\nincremental/in 28 30 32\nA waist", {"28", "30", "32"}},
        {"Incremental /IN\nS M L tol", {"S", "M", "L"}},
        {"Grading Method/Incremental\nPOM\nIncremental / IN 4 6", {"4", "6"}},
        {"Incremental / IN Description S", {}},
        {"Incremental / INCH S M", {}},
        {"Incremental / IN", {}},
        {"   ", {}},
        {"no grading here", {}},
    };
    for (const auto& [text, headers] : cases) EXPECT_EQ(extract_pom_size_headers(text), headers) << text;
}

// The repeated marker is the hard input: after each slash comes "In", which looks like the end of
// a marker but runs on into "Incremental", so every repeat is a near miss. The line of slashes
// alone has no start of a marker at all.
TEST(TechPackPomHeaders, AOneMegabyteLineEndsQuickly) {
    std::string sizes;
    while (sizes.size() < 1'000'000) sizes += "XS ";
    std::string marker_only;
    while (marker_only.size() < 1'000'000) marker_only += "Incremental / ";
    std::vector<std::string> headers;
    double spent = seconds([&] {
        headers = extract_pom_size_headers("Incremental / IN " + sizes + "QA");
        EXPECT_TRUE(extract_pom_size_headers(marker_only).empty());
        EXPECT_TRUE(extract_pom_size_headers(std::string(1'000'000, '/')).empty());
    });
    // "XS " is three characters, so the text grows to 1,000,002 characters and must give 333,334
    // headers. Equal sizes in one header line are all kept here; they are merged only when pages
    // are grouped.
    EXPECT_EQ(headers.size(), sizes.size() / 3);
    EXPECT_LT(spent, 30.0);  // a quadratic scan would take hours; the margin is for a busy machine
}

// Pages are grouped by their grading model, not by their model name. Page 1 has no "Points of
// Measure" heading and page 5 has it in small letters, so neither is read, although page 5 names
// TG-1 as well.
TEST(TechPackPom, ModelsGroupByGradingModel) {
    std::vector<std::string> pages = {
        "Overview",
        "Points of Measure\nModel Name Tee Fit Grading Model TG-1 Grading Method/Incremental\nIncremental / IN XS S M P/S",
        "Points of Measure\nModel Name Other Grading Model TG-1 Grading Method/x\nIncremental / IN M L",
        "Points of Measure\nModel Name Kids\nIncremental / IN 4 6",
        "points of measure\nModel Name X Grading Model TG-1 Grading Method/x"};
    Json models = parse_pom_pages(pages);
    ASSERT_EQ(models.size(), 2u);
    // The first page of a group gives the name; "Other" on the next page with the same grading
    // model does not replace it.
    EXPECT_EQ(models[0]["model_name"], "Tee Fit");
    EXPECT_EQ(models[0]["grading_model"], "TG-1");
    // Page 2 gives XS, S, M and page 3 gives M, L. The lists are joined in the order first seen
    // and the second M is left out.
    EXPECT_EQ(models[0]["size_headers"], Json::parse(R"(["XS","S","M","L"])"));
    // Page numbers count from one, while the index into the pages counts from zero: the second raw
    // text of this group is page 3, which is pages[2].
    EXPECT_EQ(models[0]["pages"], Json::parse("[2,3]"));
    EXPECT_EQ(models[0]["raw_text"][1], pages[2]);
    // The page does say "Model Name Kids", but no "Grading Model" follows to end the name, so the
    // name stays empty. The page still forms a group of its own, under the empty grading model,
    // and keeps its sizes.
    EXPECT_EQ(models[1]["model_name"], "");
    EXPECT_EQ(models[1]["grading_model"], "");
    EXPECT_EQ(models[1]["pages"], Json::parse("[4]"));
    EXPECT_EQ(models[1]["size_headers"], Json::parse(R"(["4","6"])"));
}

// A label in the text is tried first, and the file name only when no label gives a code. Codes
// come out in capitals and without hyphens.
TEST(TechPackStyleCode, LabelsThenTheFileName) {
    struct Case {
        const char* text;
        const char* file;
        const char* code;
    };
    // The four characters are counted with the hyphen: "A1-2" is long enough and becomes A12,
    // while "ABC" is too short and leaves the choice to the file name. In file names a short run
    // is passed over: "a1b22cd333" skips a1 and b22 and gives CD333. "AB-123 tech pack" gives
    // nothing, as the hyphen splits the run and the words behind it keep the whole name from being
    // letters, then digits.
    const std::vector<Case> cases = {
        {"Style No: abc-123", "x.pdf", "ABC123"},
        {"STYLE no.MV-24017 more", "x.pdf", "MV24017"},
        {"Style Number: XY9876", "x.pdf", "XY9876"},
        {"Style#A1-2", "x.pdf", "A12"},
        {"MFG Style : 12ab", "x.pdf", "12AB"},
        {"Manufacturer  Style QQ-77", "x.pdf", "QQ77"},
        {"Style # ABC", "ZZ100.pdf", "ZZ100"},            // a code needs four characters
        {"Style No: -ABC1", "ZZ100.pdf", "ZZ100"},        // and begins with a letter or digit
        {"MFG Style X1 Style No: XY-12", "x.pdf", "XY12"},  // labels in their order
        {"Style Nothing", "x.pdf", ""},                   // a label word runs on: no code
        {"", "AB-123 tech pack.pdf", ""},
        {"", "ABC123_v2.pdf", "ABC123"},
        {"", "x ab1234 y.pdf", "AB1234"},
        {"", "a1b22cd333.pdf", "CD333"},
        {"", "ab-12345.pdf", "AB12345"},  // the whole normalised name: letters, then digits
        {"", "style.pdf", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_style_code(c.text, c.file), c.code) << c.text << " | " << c.file;
}

TEST(TechPackOverview, BandsIncludeTheirLimits) {
    // The limits are left, right, top and bottom. Two words lie exactly on them, at 278/100 and
    // 520/112.5, and count; the four "no" words miss one limit by 0.1 each and do not.
    const WordBand band{278.0, 520.0, 100.0, 112.5};
    std::vector<PdfWord> words = {word("Division", 278, 100),  word("Mens", 520, 112.5), word("no", 277.9, 105),
                                  word("no", 520.1, 105),      word("no", 300, 99.9),    word("no", 300, 112.6),
                                  word("Knit\tWear", 400, 101)};
    EXPECT_EQ(join_band_words(words, band), "Division Mens Knit Wear");
    // The row value is the joined text of the band without the label at its start. The label must
    // end a word, so "Divisions" below gives an empty value and not "s".
    EXPECT_EQ(extract_row_value(words, band, "Division"), "Mens Knit Wear");
    EXPECT_EQ(extract_row_value({}, band, "Division"), "");
    EXPECT_EQ(extract_row_value({word("Divisions", 300, 105)}, band, "Division"), "");
}

TEST(TechPackOverview, WordsGroupIntoLinesByTheWordBefore) {
    // The words come in out of order and are first put in order of their tops, since each is
    // compared with the one before it. A step of exactly 6 still belongs to the line, so the chain
    // may reach 12 below its first word.
    auto lines = group_words_by_line({word("c", 10, 112), word("a", 50, 100), word("b", 20, 106), word("d", 5, 119)}, 6);
    ASSERT_EQ(lines.size(), 2u);  // 100 -> 106 -> 112 chain; 119 is 7 below
    EXPECT_EQ(lines[0].size(), 3u);
    // Inside a line the order stays from top to bottom: "a" at 50 comes before "b" at 20 and "c"
    // at 10. A caller that needs reading order must sort by the left edge itself.
    EXPECT_EQ(lines[0][0].text, "a");
    EXPECT_EQ(lines[1][0].text, "d");
}

// Words from 535 to 655 across are names and words beyond 655 are colorways, for tops from 110 to
// 145. A line that has both starts a row; a line with only one side is held for the next line or
// added to the row before it.
TEST(TechPackOverview, ColourTable) {
    struct Case {
        const char* name;
        std::vector<PdfWord> words;
        const char* colors;
    };
    // In the first case "T" and "CX" stand on the line of the row and close up to "TCX". The same
    // two words on the wrapped line at 130 are added to HEATHER as they stand, "T CX". In the edge
    // case IN at 145 is still inside and wraps onto EDGE, while LOW at 145.1 is outside.
    const std::vector<Case> cases = {
        {"rows, a wrapped name and TCX",
         {word("NAVY", 540, 112), word("T", 570, 112), word("CX", 580, 112), word("C01", 660, 112),
          word("HEATHER", 540, 122), word("C02", 660, 122), word("T", 540, 130), word("CX", 552, 130)},
         R"([{"color_name":"NAVY TCX","colorway":"C01"},{"color_name":"HEATHER T CX","colorway":"C02"}])"},
        {"a colorway alone joins the next line",
         {word("C01", 660, 112), word("RED", 540, 122)}, R"([{"color_name":"RED","colorway":"C01"}])"},
        {"a left text before the first row is held",
         {word("DEEP", 540, 112), word("BLUE", 540, 122), word("C9", 700, 122)},
         R"([{"color_name":"DEEP BLUE","colorway":"C9"}])"},
        {"655 counts as left; outside the table is ignored",
         {word("EDGE", 655, 112), word("C5", 655.5, 112), word("OUT", 534.9, 112), word("LOW", 540, 145.1),
          word("HIGH", 540, 109.9), word("IN", 540, 145)},
         R"([{"color_name":"EDGE IN","colorway":"C5"}])"},
        {"a pending text at the end is dropped", {word("C7", 660, 112)}, "[]"},
        {"TCX only as separate words", {word("TT", 540, 112), word("CXX", 560, 112), word("C1", 660, 112)},
         R"([{"color_name":"TT CXX","colorway":"C1"}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_overview_colors(c.words), Json::parse(c.colors)) << c.name;
}

TEST(TechPackOverview, FieldsFromTheTextOfPageOne) {
    std::string text =
        "Style Name: Classic\nCrew Tee\nOverview\nBrand: Moravel\nBrand: - Later\nRequest No 1 Season S InDC x Status A\n"
        "Designer A Tech Designer B Product Manager C Carryover/New D\nSub-Class Crew\nTreatments\n"
        "Treatment Treatment Type Comments\nWash  A\nSize Range\nS-L\nComments\nx";
    // The word list is empty, so all values here come from the text alone; colours need the words
    // and are covered by the table above.
    Record data = parse_overview_page(text, {});
    EXPECT_EQ(data.size(), 17u);
    EXPECT_EQ(data["style_name"], "Classic Crew Tee");
    // The rule looks at the first "Brand:" line only. The second one has the hyphen, but its
    // "Later" must not be taken in place of the missing value.
    EXPECT_EQ(data["brand"], "");  // the first Brand: line has no hyphen
    EXPECT_EQ(data["request_no"], "1");
    EXPECT_EQ(data["season"], "S");
    EXPECT_EQ(data["status"], "A");
    EXPECT_EQ(data["carryover_new"], "D");
    EXPECT_EQ(data["sub_class"], "Crew");
    EXPECT_EQ(data["treatments"], Json::parse(R"(["Wash A"])"));
    EXPECT_EQ(data["size_ranges"], Json::parse(R"(["S-L"])"));
    // With no size range heading after them the treatments run to the end of the text, and each
    // line becomes one entry. Fields that were not found are empty texts or empty lists, not null.
    Record empty = parse_overview_page("Treatment Treatment Type Comments\nA\nB", {});
    EXPECT_EQ(empty["treatments"], Json::parse(R"(["A","B"])"));
    EXPECT_EQ(empty["size_ranges"], Json::array());
    EXPECT_EQ(empty["style_name"], "");
    EXPECT_EQ(empty["colors"], Json::array());
}

// Each "Design Details" heading opens a block, and text on the heading line itself belongs to it.
// "COMMENTS" ends the first block in any letter case, so "ignored" is left out. "Standardsx" ends
// nothing because the word runs on, and the footer line is dropped before the block is joined.
TEST(TechPackPages, DesignIntentConstructionAndStandards) {
    Json rows = parse_design_intent_page(
        "Design Intent\nDesign Details\nLoose fit\nCOMMENTS here\nignored\nDesign Details Two\nlines\n"
        "Standardsx stays\n1 of 2 Date/Time: now");
    EXPECT_EQ(rows, Json::parse(R"([{"details":"Loose fit"},{"details":"Two lines Standardsx stays"}])"));
    // A block without any text gives no row, rather than a row with empty details.
    EXPECT_EQ(parse_design_intent_page("Design Details\nOverview"), Json::array());

    // No value means that the page is of another kind. The heading is matched with its capitals,
    // so the same words in small letters do not count even when the fields follow.
    EXPECT_FALSE(parse_construction_page("construction information\nCode A Type B"));
    EXPECT_EQ(*parse_construction_page("Construction Information\nCode CN-01\nType Seam\nConstruction Details "
                                       "Overlock\n4 thread\nComments Press\nopen"),
              Json::parse(R"({"code":"CN-01","type":"Seam","details":"Overlock 4 thread","comments":"Press open"})"));
    // The heading alone is enough to make it a construction page. The result is then a full record
    // of empty texts, which a caller must tell apart from no value.
    EXPECT_EQ(*parse_construction_page("Construction Information"),
              Json::parse(R"({"code":"","type":"","details":"","comments":""})"));
    EXPECT_EQ(*parse_standard_page("Standards Information\nStandard Code ST-9\nStandards\nStandard Name Gauge\n"
                                   "Description x\nComment Check daily"),
              Json::parse(R"({"standard_code":"ST-9","standard_name":"Gauge","comment":"Check daily"})"));
    // The word "Standards" also stands inside other pages, so it takes the full heading "Standards
    // Information" to be read as a standard.
    EXPECT_FALSE(parse_standard_page("Standards"));
}

TEST(TechPackBomRules, SectionNames) {
    // The name lies between "Model Name BOM" and "Colorways" on one line and may hold letters,
    // digits, spaces, "&" and "/". A hyphen, a comma or a line break inside it refuses the whole
    // name, while blank lines before "Colorways" do no harm. "colorwaysX" still closes, but "BOMX"
    // does not open. A refused first marker does not end the search, so the second one can give
    // "Labels".
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Model Name BOM Fabrics & Trims\nColorways A", "Fabrics & Trims"},
        {"model name bom  Labels   colorwaysX", "Labels"},
        {"Model Name BOM Trims/Notions 2\n\nColorways", "Trims/Notions 2"},
        {"Model Name BOM Fabrics - Trims Colorways", ""},
        {"Model Name BOM Fabrics, Trims Colorways", ""},
        {"Model Name BOM Fabrics\nTrims Colorways", ""},
        {"Model Name BOM Colorways", ""},
        {"Model Name BOMX Colorways", ""},
        {"Model Name BOM - x\nModel Name BOM Labels Colorways", "Labels"},
        {"Bill of Material", ""},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(bom_section_name(text), name) << text;
    // The token is the name in capitals with each run of other characters as one underscore and
    // none at the ends. A name with no letter or digit would leave nothing, so it becomes SECTION;
    // the token is the kind of part the raw image names below are built with.
    EXPECT_EQ(bom_section_token("Fabrics & Trims"), "FABRICS_TRIMS");
    EXPECT_EQ(bom_section_token("labels"), "LABELS");
    EXPECT_EQ(bom_section_token("& / &"), "SECTION");
}

TEST(TechPackBomRules, ItemBlocksAndTheGeneralRule) {
    // A block begins at "Component:" at the start of a line and runs to the next one.
    // "XComponent:" stays inside the first block, and the "Component:" with nothing behind it
    // gives no block, so B is the second and not the third.
    auto blocks = split_bom_item_blocks("Header\nComponent: A Article #: 1\nXComponent: no\nComponent:\n\nComponent: B");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], "A Article #: 1\nXComponent: no\n");
    EXPECT_EQ(blocks[1], "B");
    // Here each label ends the field before it, whether it stands on the same line or on a new
    // one, and the line break inside the comments becomes a space.
    Record item = parse_general_bom_item(
        "Body Fabric Article #: F-100\nDescription: Jersey Composition: 100% Cotton Position: Body Qty/UM: 1.2 M "
        "Supplier: Mill Co Trim Size/UM: 60in Comments:  Main\nfabric");
    EXPECT_EQ(item, Json::parse(R"({"component":"Body Fabric","article_ref":"F-100","description":"Jersey",
        "composition":"100% Cotton","position":"Body","qty_um":"1.2 M","supplier":"Mill Co","trim_size_um":"60in",
        "comments":"Main fabric"})"));
    Record sparse = parse_general_bom_item("Zipper");
    EXPECT_EQ(sparse.size(), 9u);
    // The component is the text before "Article #:". Without that label there is nothing to end
    // it, so "Zipper" is not taken, but the record still has its nine fields.
    EXPECT_EQ(sparse["component"], "");
}

TEST(TechPackBomRules, LabelAndArtworkRules) {
    // A wrapped cell continues on the line below, so a line without a label must go back to the
    // right field. "lower" joins the position although "Qty/UM: 1 EA" ends the line above it, and
    // "recycled" joins the composition. The two spaces in "Back  neck" are kept, unlike in the
    // general rule.
    Record label = parse_label_bom_item(
        "Main Label Article #: ML-001\nWOVEN-A\nDescription: Woven label Composition: Polyester\nrecycled\n"
        "Position: Back  neck Qty/UM: 1 EA\nlower\nSupplier: Label House\nVietnam Branch\nComments: Sew\nflat");
    EXPECT_EQ(label, Json::parse(R"({"component":"Main Label","article_ref":"ML-001 WOVEN-A",
        "description":"Woven label","composition":"Polyester recycled","position":"Back  neck lower","qty_um":"1 EA",
        "supplier":"Label House Vietnam Branch","trim_size_um":"","comments":"Sew flat"})"));
    // With a trim size on the supplier line the next line continues the trim size, not the
    // supplier. The component needs no article label here: the text before the description is
    // enough.
    Record trim = parse_label_bom_item("Tag\nDescription: T\nPosition: P\nSupplier: S Trim Size/UM: 2 cm\nwide");
    EXPECT_EQ(trim["trim_size_um"], "2 cm wide");
    EXPECT_EQ(trim["component"], "Tag");
    // With nothing after "Supplier:" there is no name to continue, so the line below becomes the
    // trim size.
    Record no_supplier = parse_label_bom_item("Tag\nDescription: T\nPosition: P\nSupplier:\nmore");
    EXPECT_EQ(no_supplier["supplier"], "");
    EXPECT_EQ(no_supplier["trim_size_um"], "more");
    // A missing phase lets the one before run to the end.
    Record runs = parse_label_bom_item("Tag Article #:\nA1\nA2\nPosition: P");
    EXPECT_EQ(runs["article_ref"], "A1 A2 Position: P");
    EXPECT_EQ(runs["position"], "");
    // Empty text gives the same record as the general rule, so callers find the same fields
    // whichever rule a section uses.
    EXPECT_EQ(parse_label_bom_item(""), parse_general_bom_item(""));

    // In artwork the line that begins with PRODUCTION is split: that word ends the description and
    // the rest, "100% COTTON", is the composition. The line under the supplier becomes the trim
    // size here, where the label rule above added "Vietnam Branch" to the supplier.
    Record art = parse_artwork_bom_item(
        "Chest Print Article #: AW-7\nDescription: Logo print\nARTWORK\nPRODUCTION 100% COTTON\n"
        "Position: Qty/UM: 1 EA\nextra\nSupplier: Print Shop\n10x4 cm\nComments: Water based");
    EXPECT_EQ(art["description"], "Logo print ARTWORK PRODUCTION");
    EXPECT_EQ(art["composition"], "100% COTTON");
    EXPECT_EQ(art["position"], "");
    EXPECT_EQ(art["qty_um"], "1 EA extra");
    EXPECT_EQ(art["supplier"], "Print Shop");
    EXPECT_EQ(art["trim_size_um"], "10x4 cm");
    // The word PRODUCTION alone on its line also ends the description, so the line after it is not
    // added.
    EXPECT_EQ(parse_artwork_bom_item("A\nDescription: D\nPRODUCTION\nPRODUCTIONS x")["description"], "D PRODUCTION");
}

TEST(TechPackBomRules, ImagesFindTheirItems) {
    std::vector<double> anchors = {100, 200, 300};
    // The boundary between two items lies halfway between their anchors, here at 150 and 250. 120
    // is below 150 and belongs to item 1, 160 to item 2 and 260 to item 3; the last item takes
    // everything further down.
    EXPECT_EQ(match_bom_image_to_item_index(120, anchors), 1u);
    EXPECT_EQ(match_bom_image_to_item_index(160, anchors), 2u);
    EXPECT_EQ(match_bom_image_to_item_index(260, anchors), 3u);
    EXPECT_EQ(match_bom_image_to_item_index(250, anchors), 3u);  // not below the boundary
    EXPECT_EQ(match_bom_image_to_item_index(9000, anchors), 3u);
    EXPECT_EQ(match_bom_image_to_item_index(5, {300}), 1u);
    // Items count from one, so zero is free to mean that there is no item to match. A caller must
    // test for it before using the result as an index.
    EXPECT_EQ(match_bom_image_to_item_index(5, {}), 0u);
    // Only the exact word with its capital counts. The tops come back in rising order although the
    // words did not, which the halfway boundaries between neighbours depend on.
    EXPECT_EQ(find_bom_item_anchor_tops({word("Component:", 1, 300), word("component:", 1, 50),
                                         word("Component:", 1, 100), word("Component:x", 1, 10)}),
              (std::vector<double>{100, 300}));
}

TEST(TechPackBomRules, SlugsAndRawNames) {
    auto item = [](const char* c, const char* a, const char* d) {
        return Record{{"component", c}, {"article_ref", a}, {"description", d}};
    };
    // Component, article and description are joined by underscores, in capitals, and each run of
    // other characters becomes one underscore.
    EXPECT_EQ(slugify_preview_fragment(item("Main Label", "ML-001", "Woven label"), 1), "MAIN_LABEL_ML_001_WOVEN_LABEL");
    EXPECT_EQ(slugify_preview_fragment(item("", "", ""), 4), "item_4");
    // None of the three parts leaves a plain letter or digit, so the item's number stands in and
    // the name is never empty. "ß" in the next case does leave something, as its capital form is
    // SS.
    EXPECT_EQ(slugify_preview_fragment(item("--", "é", "__"), 2), "item_2");
    EXPECT_EQ(slugify_preview_fragment(item("straße", "", "#1"), 1), "STRASSE_1");
    std::string long_slug = slugify_preview_fragment(item(std::string(79, 'a').c_str(), "b c", ""), 1);
    EXPECT_EQ(long_slug, std::string(79, 'A'));  // cut to 80, the "_" at the cut dropped
    // Numbers are cut, not rounded: 120.9 gives y120, and the width 136.2 - 36.5 = 99.7 gives w99.
    // The size is worked out from the exact edges before the cut; from the cut edges the width
    // would be 100.
    EXPECT_EQ(bom_raw_image_name("S1", "LABELS", 4, 2, PdfBox{36.5, 120.9, 136.2, 200.0}),
              "S1_bom_LABELS_page_4_raw_image_2_x36_y120_w99_h79.png");
    // The cut goes towards zero, so -3.7 gives -3 and not -4, and a height of 0.5 gives 0.
    EXPECT_EQ(bom_raw_image_name("S1", "X", 1, 1, PdfBox{-3.7, 0, 10, 0.5}), "S1_bom_X_page_1_raw_image_1_x-3_y0_w13_h0.png");
}

TEST(TechPackRules, WhiteMarginsAreTrimmedToTheMarkedPixels) {
    using moravel::docs::pdf::RgbImage;
    // Marks at the edges, near them and alone, at widths around eight bytes;
    // a mark is any channel below 255.
    struct Case {
        int width, height;
        std::vector<std::array<int, 3>> marks;  // x, y, channel
        // Both corners are inside the box, so one marked pixel has equal corners and the size is
        // the difference plus one.
        int x0, y0, x1, y1;                      // expected box before the margin, or -1 for none
    };
    const std::vector<Case> cases = {
        {1, 1, {}, -1, -1, -1, -1},
        {1, 1, {{0, 0, 2}}, 0, 0, 0, 0},
        {3, 2, {{2, 1, 0}}, 2, 1, 2, 1},
        {11, 5, {{3, 2, 1}, {8, 4, 2}}, 3, 2, 8, 4},
        {40, 9, {{0, 0, 0}, {39, 8, 2}}, 0, 0, 39, 8},
        {40, 9, {{21, 4, 1}}, 21, 4, 21, 4},
        {37, 6, {{5, 1, 2}, {5, 5, 0}, {30, 3, 1}}, 5, 1, 30, 5},
    };
    for (const Case& c : cases) {
        RgbImage image;
        image.width = c.width;
        image.height = c.height;
        // Three bytes a pixel, row after row, all white. A mark then lowers a single channel to
        // 200, so a search that looks at one channel only would miss some of them.
        image.pixels.assign(static_cast<std::size_t>(c.width) * c.height * 3, 255);
        for (const auto& [x, y, channel] : c.marks)
            image.pixels[(static_cast<std::size_t>(y) * c.width + x) * 3 + channel] = 200;
        const RgbImage trimmed = trim_white_space(image, 0);
        // An image without marks comes back in its full size, not as an empty one. The loop must
        // go on here, as such a case has no first mark to look at below.
        if (c.x0 < 0) {
            EXPECT_EQ(trimmed.width, c.width);
            EXPECT_EQ(trimmed.height, c.height);
            continue;
        }
        EXPECT_EQ(trimmed.width, c.x1 - c.x0 + 1) << c.width << "x" << c.height;
        EXPECT_EQ(trimmed.height, c.y1 - c.y0 + 1) << c.width << "x" << c.height;
        // The first mark lands where it lay in the trimmed box.
        const auto& [x, y, channel] = c.marks.front();
        // The position is taken relative to the corner of the box. In the image of 11 by 5 the
        // mark at 3, 2 lands at 0, 0 of a box 6 wide and 3 high, which would fail if the right
        // size were cut from the wrong place.
        EXPECT_EQ(trimmed.pixels[(static_cast<std::size_t>(y - c.y0) * trimmed.width + (x - c.x0)) * 3 + channel], 200);
        // The margin grows the box, kept inside the image.
        const RgbImage grown = trim_white_space(image, 2);
        // The same image with a margin of 2 runs from x 1 to 10 and, held at the edges, from y 0
        // to 4, so it is 10 wide and 5 high.
        EXPECT_EQ(grown.width, std::min(c.width - 1, c.x1 + 2) - std::max(0, c.x0 - 2) + 1);
        EXPECT_EQ(grown.height, std::min(c.height - 1, c.y1 + 2) - std::max(0, c.y0 - 2) + 1);
    }
}
