/*
 * Checks how a BOM item turns into display texts, colourway lines and a preview image by comparing
 * results with fixed examples. The colours of a record first become a token set, which the display
 * functions use to strip colour words and codes from an item's texts before joining them. The
 * colour line functions take the item and a position, without that set. Thumbnail lookup works
 * apart from this: it matches file names in a folder, so its test creates files on disk and
 * removes them again.
 */
#include "domain/techpack/bom_display.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace moravel::domain::techpack {
namespace {

// Words and codes from these color_name values end up in the token set, which is why JERSEY
// 19-3911 TCX later shows as JERSEY alone.
Record record_with_colors() {
    return Record{{"style_code", "ABC123"},
                  {"overview_data",
                   {{"colors",
                     Json::array({Record{{"color_name", "BRIGHT WHITE 11-0601 TCX"}, {"colorway", "WHITE"}},
                                  Record{{"color_name", "BLACK BEAUTY 19-3911 TCX"}, {"colorway", "BLACK"}}})}}}};
}

// The rules' worked examples, one case each: section, item, expected display
// values (only the keys given are checked) and colourway lines.
struct DisplayCase {
    const char* name;
    const char* section;
    Json item;
    Json values;              // expected display values, by key
    Json primary = nullptr;   // expected primary line of colourway positions 0..n-1
    Json secondary = nullptr; // expected secondary lines of positions 0..n-1
};

TEST(BomDisplayRules, WorkedExamples) {
    const Record record = record_with_colors();
    const ColorTokenSet tokens = build_tech_pack_bom_color_token_set(record);
    // In the trim case the article loses WHITE and joins the component, the composition loses its
    // bare 4 and joins the description as 18L HOLE, and both source fields then show empty. NAVY
    // NAVY WOVEN MAIN LABEL splits into lines for positions 0 and 1 and a rest that extends the
    // component. PINK PINK GOLD GOLD shrinks to one of each, joined without a blank. An override
    // of blanks clears its field, while an empty one is ignored, so the description still shows
    // Button.
    const std::vector<DisplayCase> cases = {
        {"material", "MATERIAL",
         {{"component", "Body"}, {"article_ref", "JERSEY 19-3911 TCX"},
          {"composition", "60% Cotton/40% Polyester Jersey"}},
         {{"component", "Body JERSEY"}, {"description", "Body JERSEY"}, {"article", ""},
          {"composition", "60% COTTON / 40% POLYESTER"}}},
        {"trim", "TRIM",
         {{"component", "Button"}, {"article_ref", "BTN-18L WHITE"}, {"composition", "18L 4 HOLE"},
          {"description", "Polyester button"}},
         {{"component", "Button BTN-18L"}, {"description", "Polyester button 18L HOLE"}, {"article", ""},
          {"composition", ""}}},
        {"labels", "LABELS",
         {{"component", "Main Label"}, {"article_ref", "NAVY NAVY WOVEN MAIN LABEL"}},
         {{"component", "Main Label WOVEN MAIN LABEL"}, {"description", "Main Label WOVEN MAIN LABEL"}},
         Json::array({"NAVY", "NAVY"})},
        {"artwork position", "ARTWORK",
         {{"component", "Chest Print"}, {"description", "Screen print"}, {"position", "Front Artwork"}},
         {{"description", "Screen print ARTWORK"}}},
        {"artwork line", "ARTWORK", {{"article_ref", "AW-01"}, {"composition", "PINK PINK GOLD GOLD"}}, Json::object(),
         Json::array({"AW-01 PINKGOLD"})},
        {"pantone codes", "PACKAGING", {{"composition", "Pantone 19-3911 TCX / 11-0601 TCX"}}, Json::object(),
         nullptr, Json::array({"PANTONE 19-3911 TCX", "PANTONE 11-0601 TCX", ""})},
        // Edge cases of the rules.
        {"material name from composition", "MATERIAL",
         {{"component", "Body"}, {"article_ref", "WHITE 11-0601 TCX"}, {"composition", "Cotton Fleece"}},
         {{"component", "Body COTTON FLEECE"}, {"composition", ""}}},
        {"component inside material name", "MATERIAL",
         {{"component", "Jersey"}, {"article_ref", "COTTON JERSEY RAYON BLEND"}},
         {{"component", "COTTON JERSEY"}}},
        {"composition without percentages", "MATERIAL",
         {{"component", "Body"}, {"article_ref", "JERSEY"}, {"composition", "Jersey knit/rib"}},
         {{"composition", "KNIT / RIB"}}},
        {"trim composition equals description", "TRIM",
         {{"component", "Zip"}, {"composition", "metal zipper"}, {"description", "Metal Zipper"}},
         {{"description", "Metal Zipper"}}},
        {"labels drop article and composition", "Labels",
         {{"component", "Care"}, {"article_ref", "CARE LABEL"}, {"composition", "100% POLY"}},
         {{"component", "Care CARE LABEL"}, {"article", ""}, {"composition", ""}}},
        {"artwork already named", "ARTWORK",
         {{"description", "Back artwork"}, {"position", "ARTWORK"}}, {{"description", "Back artwork"}}},
        {"artwork line of noise words only", "ARTWORK",
         {{"article_ref", ""}, {"composition", "Production Artwork"}}, Json::object(), Json::array({""})},
        {"overrides", "TRIM",
         {{"component", "Button"},
          {"display_overrides", {{"component", "   "}, {"description", ""}, {"comments", " note "}}}},
         {{"component", ""}, {"description", "Button"}, {"comments", "note"}}},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        Record values = get_tech_pack_bom_display_values(c.section, c.item, tokens);
        // The size is checked before any key is read, because operator[] on a non-const value
        // would add a missing key and change the count.
        ASSERT_EQ(values.size(), 5u);
        for (auto it = c.values.begin(); it != c.values.end(); ++it) EXPECT_EQ(values[it.key()], it.value()) << it.key();
        // A null list skips the check, whereas an empty string inside a list demands an empty
        // line, as at position 2 when an item holds only two Pantone codes.
        if (c.primary.is_array())
            for (std::size_t i = 0; i < c.primary.size(); ++i)
                EXPECT_EQ(get_tech_pack_bom_color_primary_line(c.section, c.item, "COLOUR", static_cast<int>(i)),
                          c.primary[i].get<std::string>());
        if (c.secondary.is_array())
            for (std::size_t i = 0; i < c.secondary.size(); ++i)
                EXPECT_EQ(get_tech_pack_bom_color_secondary_line(c.item, static_cast<int>(i)),
                          c.secondary[i].get<std::string>());
    }
}

// In the first check the text is put in upper case and loses its punctuation, the two words of the
// given set, the code 19-3911, A1 and the bare 4. The 5% stays because of its percent sign.
TEST(BomDisplayRules, TokensPrefixesAndNoise) {
    // Without colour entries the fixed noise still goes.
    EXPECT_EQ(strip_tech_pack_bom_color_noise("Pantone 19-3911 tcx A1 4 5% cotton, (blend)", {"PANTONE", "TCX"}),
              "5% COTTON BLEND");
    // A group of one or more words counts as prefix only when it repeats at the start and
    // something follows: A B A B leaves no rest, so it stays whole. The comparison respects case,
    // so navy NAVY is no repeat.
    const struct {
        const char* text;
        const char* prefix;
        const char* rest;
    } prefixes[] = {{"NAVY NAVY MAIN LABEL", "NAVY", "MAIN LABEL"},
                    {"BLACK WHITE BLACK WHITE CARE LABEL", "BLACK WHITE", "CARE LABEL"},
                    {"A B A B", "", "A B A B"},
                    {"A A B", "A", "B"},
                    {"navy NAVY label", "", "navy NAVY label"}};
    for (const auto& p : prefixes) {
        auto [prefix, rest] = split_tech_pack_bom_repeated_prefix(p.text);
        EXPECT_EQ(prefix, p.prefix) << p.text;
        EXPECT_EQ(rest, p.rest) << p.text;
    }
    EXPECT_EQ(dedupe_repeated_tokens("AB AB CD CD"), "AB CD");
    EXPECT_EQ(dedupe_repeated_tokens("X X"), "X");
    EXPECT_EQ(build_tech_pack_artwork_colorways(Json{{"composition", "AB AB CD CD"}}, 2),
              (std::vector<std::string>{"ABCD", "ABCD"}));

    // The later of two entries with one colourway wins, and only its words count.
    Record record{{"overview_data",
                   {{"colors", Json::array({Record{{"color_name", "RED 18-1111"}, {"colorway", "Red"}},
                                            Record{{"color_name", "CHERRY"}, {"colorway", "RED"}}})}}}};
    ColorTokenSet tokens = build_tech_pack_bom_color_token_set(record);
    EXPECT_TRUE(tokens.contains("CHERRY"));
    EXPECT_FALSE(tokens.contains("18-1111"));
    // Red and RED fold into one key, so the lookup holds a single entry.
    EXPECT_EQ(get_tech_pack_color_lookup(record).size(), 1u);

    // A colour code counts even when glued to other characters: x119-39111 contains 19-3911.
    EXPECT_TRUE(tech_pack_bom_item_has_colorway_data(Json{{"article_ref", "x119-39111"}}));
    EXPECT_FALSE(tech_pack_bom_item_has_colorway_data(Json{{"article_ref", "plain"}}));
    Json item{{"colorway_overrides", {{"WHITE", {{"primary", " Snow "}, {"secondary", ""}}}, {"BLACK", "x"}}}};
    // The colourway name is matched after trimming and without regard to case, and the value is
    // trimmed as well. The default returns when the value is empty or the colourway's entry is not
    // a map.
    EXPECT_EQ(get_tech_pack_bom_color_override(item, " white", "primary", "def"), "Snow");
    EXPECT_EQ(get_tech_pack_bom_color_override(item, "WHITE", "secondary", "def"), "def");
    EXPECT_EQ(get_tech_pack_bom_color_override(item, "BLACK", "primary", "def"), "def");
}

TEST(BomDisplayRules, TextsReadInPlaceTrimAsCopiesDo) {
    // The first text ends in a no-break space, which trimming must remove like an ordinary blank.
    const Json item{{"a", " text\u00a0"}, {"n", 12.5}, {"z", nullptr}, {"b", true}};
    for (const char* key : {"a", "n", "z", "b", "missing"}) {
        // A number has no text in the item to point at, so the view may refer to storage, which
        // therefore has to live as long as the view is used.
        std::string storage;
        EXPECT_EQ(std::string(bom_text_view(item, key, storage)), bom_text(item, key)) << key;
    }
    EXPECT_EQ(bom_text(item, "a"), "text");
    EXPECT_EQ(bom_text(item, "n"), "12.5");
    std::string storage;
    EXPECT_TRUE(bom_text_view(Json::array({1}), "a", storage).empty());

    // Material names end before a rayon or spandex word only where one is spelt out; the
    // composition shows its percentages.
    const ColorTokenSet tokens = build_tech_pack_bom_color_token_set(record_with_colors());
    // SPANDEX ends the name only as a separate word, so SPANDEXBLEND stays whole. Percentages
    // followed by a word become parts joined by a slash. Without such parts a slash between blanks
    // disappears (cotton / rayon gives COTTON RAYON), while one glued to words stays and gains
    // blanks.
    const struct {
        const char* article;
        const char* composition;
        const char* component;
        const char* shown_composition;
    } materials[] = {{"STRETCH TWILL SPANDEX", "97% COTTON 3% SPANDEX", "Body STRETCH TWILL",
                      "97% COTTON / 3% SPANDEX"},
                     {"SPANDEXBLEND", "cotton / rayon", "Body SPANDEXBLEND", "COTTON RAYON"},
                     {"", "Rayon", "Body", "RAYON"},
                     // Slashes take one blank each side; percentages followed by a word are kept.
                     {"TWILL", "55%LINEN / 45%  COTTON//ELASTANE", "Body TWILL", "55%LINEN / 45% COTTON"},
                     {"KNIT", "cotton//rib", "Body KNIT", "COTTON /  / RIB"},
                     {"KNIT", "cotton 100 %  / 5%", "Body KNIT", "COTTON 100 % 5%"}};
    for (const auto& m : materials) {
        const Json item{{"component", "Body"}, {"article_ref", m.article}, {"composition", m.composition}};
        BomDisplayTexts texts = tech_pack_bom_display_texts("MATERIAL", item, tokens);
        EXPECT_EQ(texts.component, m.component) << m.article;
        EXPECT_EQ(texts.composition, m.shown_composition) << m.article;
    }
}

TEST(BomDisplayRules, ThumbnailsArtworkSectionAndClicks) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder;
    // clearing it first removes leftovers of an earlier run with the same id.
    fs::path dir = fs::temp_directory_path() / ("bom_previews_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Each stream is a temporary that closes at the end of its statement, so the files exist
    // before the first lookup. Their content is no image, as the lookups here go by name.
    for (const char* name : {"ABC123_bom_MATERIAL_page_2_section_preview.png", "ABC123_bom_MATERIAL_page_10_section_preview.png",
                             "ABC123_bom_TRIM_page_3_item_1_item_1.png", "ABC123_bom_TRIM_PACK_page_1_x.png",
                             "ABC123_bom_LABELS_page_4_item_1_MAIN_LABEL.png"})
        std::ofstream(dir / name) << "x";
    ThumbnailLookup lookup{dir, {}};
    Record record{{"style_code", "abc123"}};
    // For this section TRIM_PACK_page_1 comes before TRIM_page_3 because a capital P sorts ahead
    // of a small p. The section name and the style code match the files whatever their case.
    Json trim_section{{"section", "Trim"}, {"items", Json::array({Json{{"component", "A"}}})}};
    // Names sort as text: page 10 before page 2.
    EXPECT_EQ(fs::path(resolve_tech_pack_bom_thumbnail_path(record, Json{{"section", "Material"}}, lookup)).filename(),
              "ABC123_bom_MATERIAL_page_10_section_preview.png");
    // The pattern does not stop at the key: TRIM_PACK's file serves TRIM.
    EXPECT_EQ(fs::path(resolve_tech_pack_bom_thumbnail_path(record, trim_section, lookup)).filename(),
              "ABC123_bom_TRIM_PACK_page_1_x.png");
    // Given the item and its position, counted from one, the file with item_1_item_1 wins over the
    // TRIM_PACK file that the section itself gets.
    EXPECT_EQ(fs::path(resolve_tech_pack_bom_item_thumbnail_path(record, trim_section, trim_section["items"][0], 1,
                                                                 lookup))
                  .filename(),
              "ABC123_bom_TRIM_page_3_item_1_item_1.png");
    // A slug other than "item_{n}" is not found by position: the section's image serves.
    Json labels{{"section", "LABELS"}, {"items", Json::array({Json::object()})}};
    EXPECT_EQ(resolve_tech_pack_bom_item_thumbnail_path(record, labels, labels["items"][0], 1, lookup),
              (dir / "ABC123_bom_LABELS_page_4_item_1_MAIN_LABEL.png").string());
    // Items of a multi-item section never borrow a preview file.
    Json two{{"section", "TRIM"}, {"items", Json::array({Json::object(), Json::object()})}};
    EXPECT_EQ(resolve_tech_pack_bom_item_thumbnail_path(record, two, two["items"][0], 1, lookup), "");
    // An own thumbnail that resolves wins; a missing folder finds nothing.
    Json own{{"section", "TRIM"}, {"thumbnail_path", (dir / "ABC123_bom_TRIM_PACK_page_1_x.png").string()}};
    EXPECT_EQ(resolve_tech_pack_bom_thumbnail_path(record, own, lookup), own["thumbnail_path"]);
    EXPECT_EQ(resolve_tech_pack_bom_thumbnail_path(record, trim_section, ThumbnailLookup{dir / "missing", {}}), "");
    // The key is in upper case, with the blanks and slash between words reduced to one underscore
    // and none left at the ends.
    EXPECT_EQ(tech_pack_bom_section_key(" trim / pack_ "), "TRIM_PACK");
    // The folder goes before the ASSERT below, which leaves the test on failure and would skip a
    // later cleanup.
    fs::remove_all(dir);

    // The 5 is not a map and is dropped, then ARTWORK is appended, which makes two. A section
    // already named Artwork, in whatever case or padding, prevents the addition, and a value that
    // is no list counts as empty.
    auto sections = tech_pack_bom_sections_with_artwork(Json::array({Json{{"section", "TRIM"}}, 5}));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1]["section"], "ARTWORK");
    EXPECT_EQ(tech_pack_bom_sections_with_artwork(Json::array({Json{{"section", " Artwork "}}})).size(), 1u);
    EXPECT_EQ(tech_pack_bom_sections_with_artwork("nope").size(), 1u);

    std::map<std::string, std::string, std::less<>> images{{"3", " /x.png "}};
    // A path comes back, trimmed, only for the pair tree and #0; changing either one gives an
    // empty string even though row 3 has an image.
    EXPECT_EQ(tech_pack_bom_artwork_image_for_click("3", "tree", "#0", images), "/x.png");
    EXPECT_EQ(tech_pack_bom_artwork_image_for_click("3", "cell", "#0", images), "");
    EXPECT_EQ(tech_pack_bom_artwork_image_for_click("3", "tree", "#1", images), "");
}

}  // namespace
}  // namespace moravel::domain::techpack
