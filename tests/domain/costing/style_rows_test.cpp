/*
 * Feeds small hand-built costing items to the grouping code and checks the rows that come back.
 * Items pass through group_costing_items, which gathers those with the same collection, season and
 * style key into one row, keeps the items as that row's variants, and fills the shown fields by
 * different rules for worksheet and line-sheet items. The later tests check the summary text
 * against the summarize functions, and the color labels and tech pack seasons that are written
 * into a list in place.
 */
#include "domain/costing/style_rows.h"

#include <gtest/gtest.h>

namespace moravel::domain::costing {
namespace {

// The source_kind entry is what sets these items apart from those of linesheet. Entries in extra
// are written last, so they replace a default with the same key: {"collection", "L"} turns the "C"
// into "L".
Record worksheet(const std::string& style, Record extra = Record::object()) {
    Record item{{"source_kind", "Worksheet"}, {"collection", "C"}, {"season", "S"}, {"style_code", style}};
    for (auto it = extra.begin(); it != extra.end(); ++it) item[it.key()] = it.value();
    return item;
}

Record linesheet(const std::string& style, Record extra = Record::object()) {
    Record item{{"collection", "C"}, {"season", "S"}, {"style_code", style}};
    for (auto it = extra.begin(); it != extra.end(); ++it) item[it.key()] = it.value();
    return item;
}

TEST(CostingStyleRows, GroupsItemsByCollectionSeasonAndStyle) {
    CostingGroupLookups lookups;
    // Answers only to the style as the first item wrote it. The Fall-25 expected below therefore
    // also shows that the lookup is asked with "abc-123" and not just with the group key "ABC123".
    lookups.tech_pack_season_of = [](const std::string& style) { return style == "abc-123" ? "Fall-25" : ""; };
    Records rows = group_costing_items(
        {worksheet("abc-123", {{"total_units", "600"}, {"mfg_color", "RED"}, {"color_label", "Color 1"}}),
         worksheet("ABC123", {{"total_units", "1200"}, {"mfg_color", "RED"}, {"color_label", "Color 2"},
                              {"is_active", "no"}, {"updated_at", "2025-02-02"}}),
         worksheet("ABC123", {{"total_units", "600"}, {"color_label", "S-XL"}, {"is_active", "yes"},
                              {"status", "Approved"}, {"updated_at", "2025-01-01"}}),
         linesheet("ABC 123", {{"collection", "L"}, {"total_units", 0}, {"inner_pack", ""}}),
         linesheet("ABC123", {{"collection", "L"}, {"description", "Tee"}}),
         linesheet("ABC 123", {{"collection", "L"}, {"total_units", 50}, {"inner_pack", 6}, {"description", "Later"}}),
         // A line-sheet item with the key of the worksheet row joins it.
         linesheet("ABC123", {{"description", "Joined"}})},
        lookups);
    // Seven items make three rows: the three worksheet items plus the joined line sheet, the two
    // "ABC 123" line sheets under L, and the lone "ABC123" line sheet under L. The assertion stops
    // the test before a missing row is indexed.
    ASSERT_EQ(rows.size(), 3u);
    const Record& sheet = rows[0];
    EXPECT_EQ(sheet["group_key"], Json::array({"C", "S", "ABC123"}));
    EXPECT_EQ(sheet["style_code"], "abc-123");
    // The units arrive as 600, 1200, 600. The repeat is dropped and the order of first appearance
    // stays.
    EXPECT_EQ(sheet["total_units"], "600\n1200");
    // The first item gives RED, so its "Color 1" is not listed. The second item's RED is already
    // shown, so its label "Color 2" comes in instead, and the third has only "S-XL" to give.
    EXPECT_EQ(sheet["manf_color"], "RED\nColor 2\nS-XL");
    // The "no" belongs to the item updated on 2025-02-02 and wins over the "yes" of 2025-01-01,
    // although the "yes" comes later in the list.
    EXPECT_EQ(sheet["is_active"], false);
    EXPECT_EQ(sheet["active"], "Inactive");
    EXPECT_EQ(sheet["status"], "approved");
    EXPECT_EQ(sheet["updated_at"], "2025-02-02");
    // The tech pack's season replaces the shown one, while source_season and the group key keep
    // the "S" the items came with.
    EXPECT_EQ(sheet["season"], "Fall-25");
    EXPECT_EQ(sheet["source_season"], "S");
    EXPECT_EQ(sheet["variants"].size(), 4u);
    EXPECT_EQ(sheet["latest_user"], "-");

    // Line-sheet items keep the style as given: two rows.
    EXPECT_EQ(rows[1]["group_key"], Json::array({"L", "S", "ABC 123"}));
    // The first "ABC 123" item holds 0 units and an empty inner_pack. Both count as nothing to
    // show, so the second item's 50 and 6 take their place, as numbers and not as text.
    EXPECT_EQ(rows[1]["total_units"], 50);
    EXPECT_EQ(rows[1]["inner_pack"], 6);
    EXPECT_EQ(rows[1]["description"], "Later");
    EXPECT_EQ(rows[2]["description"], "Tee");
}

TEST(CostingStyleRows, ItemsOfBothKindsInOneRowFollowTheirOwnRulesInTurn) {
    struct Case {
        const char* name;
        Records items;
        const char* field;
        Json shown;
    };
    // Order matters in these cases. A worksheet item rebuilds the summary from all items so far,
    // so "0", 50, "7" gives three lines. A line-sheet item only fills a field that shows nothing,
    // so D2 cannot replace D1, nor NAVY replace "Color 1". Size ranges are the exception, being
    // summarised even when there are only line sheets.
    const Case cases[] = {
        {"a worksheet summary of zero units lets a line sheet's units in",
         {worksheet("AB1", {{"total_units", "0"}}), linesheet("AB1", {{"total_units", 50}})}, "total_units", 50},
        {"a later worksheet row shows the summary over every item",
         {worksheet("AB1", {{"total_units", "0"}}), linesheet("AB1", {{"total_units", 50}}),
          worksheet("AB1", {{"total_units", "7"}})},
         "total_units", "0\n50\n7"},
        {"a summary stays as the last worksheet row left it",
         {linesheet("AB1", {{"dept_number", ""}}), worksheet("AB1", {{"dept_number", "D1"}}),
          linesheet("AB1", {{"dept_number", "D2"}})},
         "dept_number", "D1"},
        {"an empty summary lets a line sheet's value in",
         {worksheet("AB1"), linesheet("AB1", {{"mj_class", "K"}})}, "mj_class", "K"},
        {"a line sheet's colour after a worksheet's colours",
         {worksheet("AB1", {{"color_label", "Color 1"}}), linesheet("AB1", {{"manf_color", "NAVY"}})},
         "manf_color", "Color 1"},
        {"line sheets summarise their size ranges",
         {linesheet("AB1", {{"size_range", "S-M"}}), linesheet("AB1", {{"size_range", "L"}}),
          linesheet("AB1", {{"size_range", "S-M"}})},
         "size_range", "S-M\nL"},
    };
    for (const Case& c : cases) {
        Records rows = group_costing_items(c.items, {});
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0][c.field], c.shown) << c.name;
        // An item whose value is not shown is still kept as a variant.
        EXPECT_EQ(rows[0]["variants"].size(), c.items.size()) << c.name;
    }
}

TEST(CostingStyleRows, SummariesShowEachDisplayFormOnceWhateverTheStoredForm) {
    // Values that differ as stored but show alike, blanks and dashes that show
    // nothing, and dates that show in their display form: a worksheet row's
    // summary is the summary of its variants.
    struct Case {
        const char* name;
        std::vector<Json> values;
    };
    const Case cases[] = {
        {"texts trimmed alike", {"NAVY", " NAVY ", "NAVY", "RED"}},
        {"blanks and dashes", {"", "  ", "-", " - ", nullptr, "x"}},
        {"nothing at all", {"", "-", nullptr}},
        {"numbers and their texts", {12, "12", 12.0, 0, "0", 1.5}},
        {"dates in several forms", {"2025-01-02", "2025-01-02 00:00:00", " 2025-01-02", "2025-01-02T10:11:12", "02/01/2025"}},
        {"flags", {true, false, "True", "no"}},
    };
    for (const Case& c : cases) {
        Records items;
        // The same value goes into dept_number, summarised from a single field, and mfg_color,
        // summarised from a group of fields, so both ways of summarising meet every stored form.
        for (const Json& value : c.values) items.push_back(worksheet("AB1", {{"dept_number", value}, {"mfg_color", value}}));
        // Runs the grouping once on a list it may only read and once on one it may take over. The
        // moved list is a copy because items is still needed for the comparison below.
        for (bool moved : {false, true}) {
            Records copy = items;
            Records rows = moved ? group_costing_items(std::move(copy), {}) : group_costing_items(items, {});
            ASSERT_EQ(rows.size(), 1u) << c.name;
            const Json& variants = rows[0]["variants"];
            // Variants must keep the stored forms and the input order. Trimming or reformatting
            // belongs to the summary only, so " NAVY " stays as it is here.
            ASSERT_EQ(variants, Json(items)) << c.name;
            EXPECT_EQ(rows[0]["dept_number"], summarize_costing_variant_value(variants, "dept_number")) << c.name;
            EXPECT_EQ(rows[0]["manf_color"], summarize_costing_variant_fields(variants, {"mfg_color", "manf_color", "color_label"}))
                << c.name;
        }
    }
}

TEST(CostingStyleRows, ALineSheetRowTakesAValueOnlyWhileItsOwnShowsNothing) {
    // The first line-sheet item's value stays unless it shows nothing ("-", blank, null).
    struct Case {
        Json first;
        Json later;
        Json shown;
    };
    // Zero and false also count as showing nothing, so "K" replaces them while 7 stays. The pair
    // "-" then null ends as null: a value that shows nothing is overwritten even when the later
    // one shows nothing either.
    const Case cases[] = {
        {nullptr, "K", "K"},      {"", "K", "K"},           {" - ", "K", "K"},
        {"-", nullptr, nullptr},  {"J", "K", "J"},          {"2025-01-02", "K", "2025-01-02"},
        {0, "K", "K"},            {false, "K", "K"},        {7, "K", 7},
    };
    for (const Case& c : cases) {
        Records rows = group_costing_items({linesheet("AB1", {{"mj_class", c.first}, {"created_at", c.first}}),
                                            linesheet("AB1", {{"mj_class", c.later}, {"created_at", c.later}})},
                                           {});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["mj_class"], c.shown) << c.first.dump();
        EXPECT_EQ(rows[0]["created_at"], c.shown) << c.first.dump();
    }
}

TEST(CostingStyleRows, LabelsAndSeasonSync) {
    // Labels are counted per style and not by position. The second A1 gets "Color 2" although a
    // blank style stands between the two, and the blank style starts its own count at "Color 1".
    Records items = {linesheet("A1"), linesheet(""), linesheet("A1"), linesheet("B")};
    assign_color_labels(items);
    EXPECT_EQ(items[0]["color_label"], "Color 1");
    EXPECT_EQ(items[1]["color_label"], "Color 1");
    EXPECT_EQ(items[2]["color_label"], "Color 2");
    EXPECT_EQ(items[3]["color_label"], "Color 1");

    Records rows = {Record{{"style_code", "a-1"}, {"season", "Spring"}}, Record{{"style_code", "B"}, {"season", "X"}}};
    auto season_of = [](const std::string& style) { return style == "a-1" ? std::string("Fall-25") : std::string(); };
    // The result tells whether a row was changed. The first call moves "Spring" to source_season,
    // and the repeat below returns false because the season already matches. Style B gets an empty
    // answer and keeps "X".
    EXPECT_TRUE(sync_costing_item_seasons_from_tech_pack(rows, season_of));
    EXPECT_EQ(rows[0]["season"], "Fall-25");
    EXPECT_EQ(rows[0]["source_season"], "Spring");
    EXPECT_EQ(rows[1]["season"], "X");
    EXPECT_FALSE(sync_costing_item_seasons_from_tech_pack(rows, season_of));
    // A style whose tech pack lost its season keeps the one it shows.
    EXPECT_FALSE(sync_costing_item_seasons_from_tech_pack(rows, {}));
    EXPECT_EQ(rows[0]["season"], "Fall-25");
}

}  // namespace
}  // namespace moravel::domain::costing
