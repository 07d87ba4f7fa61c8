// The costing list without a window: option expansion, filters and sort.
#include "domain/costing/costing_list.h"
#include "domain/costing/costing_load.h"

#include <gtest/gtest.h>

namespace moravel::domain::costing {
namespace {

StyleRowPtr style_row(const std::string& style, Record extra = Record::object()) {
    Record row{{"group_key", Json::array({"C", "S", style})},
               {"collection", "C"},
               {"season", "S"},
               {"style_code", style},
               {"status", "draft"},
               {"is_active", true},
               {"variants", Json::array({Json{{"description", "Plain"}}})}};
    for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
    return std::make_shared<const Record>(std::move(row));
}

CostingFormSnapshot forms_of(const Records& forms) {
    CostingFormCache cache;
    cache.replace(forms);
    return *cache.snapshot();
}

std::vector<std::string> shown_styles(const std::vector<CostingListRow>& rows, const std::vector<ListFilter>& filters,
                                      const ListSort& sort = {"collection", "asc"}) {
    std::vector<std::string> styles;
    for (std::size_t at : filter_and_sort_costing_rows(rows, filters, sort))
        styles.push_back(rows[at].style->value("style_code", std::string()) + "/" + rows[at].option);
    return styles;
}

TEST(CostingList, EachStoredFormIsARowAndAStyleWithoutFormsIsOptionOneInDraft) {
    CostingFormSnapshot forms = forms_of({Record{{"style_code", "ABC1"}, {"option", "2"}, {"status", "checking"}},
                                          Record{{"style_code", "ABC1"}, {"option", "5"}, {"status", "approved"},
                                                 {"updated_at", "2026-01-02 03:04:05"}}});
    auto rows = expand_costing_items_by_option({style_row("abc-1"), style_row("XYZ9", {{"status", "approved"}})}, &forms);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].option, "2");
    EXPECT_EQ(rows[0].status, "checking");
    EXPECT_EQ(rows[0].option_name, "Option 2");
    EXPECT_EQ(rows[1].option, "5");
    EXPECT_EQ(rows[1].updated_at, "2026-01-02 03:04:05");
    EXPECT_EQ(rows[1].group_key, Json::array({"C", "S", "abc-1", "option:5"}));
    EXPECT_EQ(rows[2].option, "1");
    EXPECT_EQ(rows[2].status, "draft");
    EXPECT_NE(rows[0].id, rows[1].id);
    Record record = rows[1].record();
    EXPECT_EQ(record["base_group_key"], Json::array({"C", "S", "abc-1"}));
    EXPECT_EQ(record["option"], "5");
}

TEST(CostingList, FiltersMatchAsTheListShowsThem) {
    auto rows = expand_costing_items_by_option(
        {style_row("A1", {{"variants", Json::array({Json{{"description", "Hidden Word"}}})}, {"created_at", "2025-03-05"}}),
         style_row("B2", {{"is_active", false}, {"created_at", "2025-03-07 10:00:00"}, {"fabrication", "Cotton"}}),
         style_row("C3", {{"fabrication", "COTTON poly"}})},
        nullptr);
    struct Case {
        const char* name;
        std::vector<ListFilter> filters;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"nothing", {}, {"A1/1", "B2/1", "C3/1"}},
        {"a variant's description, any case", {{"__all__", "hidden word", "", ""}}, {"A1/1"}},
        {"active is exact for the flag", {{"is_active", "active", "", ""}}, {"A1/1", "C3/1"}},
        {"active in all fields matches inactive too", {{"__all__", "active", "", ""}}, {"A1/1", "B2/1", "C3/1"}},
        {"from after to", {{"created_at", "", "2025-03-08", "2025-03-01"}}, {}},
        {"from alone includes its day", {{"created_at", "", "2025-03-05", ""}}, {"A1/1", "B2/1"}},
        {"an unreadable bound matches nothing", {{"created_at", "", "soon", ""}}, {}},
        {"two rows on different fields", {{"fabrication", "cotton", "", ""}, {"is_active", "inactive", "", ""}}, {"B2/1"}},
        {"option one", {{"option", "1", "", ""}}, {"A1/1", "B2/1", "C3/1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_styles(rows, c.filters), c.shown) << c.name;

    CostingFilterInputs inputs;
    inputs.primary = {"", "  ", "", ""};
    inputs.extras = {{"style_code", "a1", "", ""}, {"created_at", "", "", ""}};
    auto active = get_active_costing_filters(inputs);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].field, "style_code");
}

TEST(CostingList, SortsByParsedValuesWithMissingValuesFirst) {
    auto rows = expand_costing_items_by_option(
        {style_row("ABC10", {{"min_qty", "12"}, {"item_retail", "$1,200.00"}}), style_row("ABC9", {{"is_active", false}}),
         style_row("ABC2", {{"min_qty", "6"}, {"item_retail", "$99.50"}})},
        nullptr);
    struct Case {
        ListSort sort;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"min_qty", "asc"}, {"ABC9/1", "ABC2/1", "ABC10/1"}},
        {{"min_qty", "desc"}, {"ABC10/1", "ABC2/1", "ABC9/1"}},
        {{"style_code", "asc"}, {"ABC2/1", "ABC9/1", "ABC10/1"}},
        {{"item_retail", "desc"}, {"ABC10/1", "ABC2/1", "ABC9/1"}},
        {{"is_active", "asc"}, {"ABC9/1", "ABC10/1", "ABC2/1"}},
        {{"collection", "asc"}, {"ABC10/1", "ABC9/1", "ABC2/1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_styles(rows, {}, c.sort), c.shown) << c.sort.key << " " << c.sort.order;
}

TEST(CostingList, CellsShowDisplayFormsAndDescriptionsOnOneLine) {
    auto rows = expand_costing_items_by_option(
        {style_row("A1", {{"description", "Tee\nLong"}, {"min_qty", ""}, {"latest_user_display", "Ann"}, {"is_active", false}})},
        nullptr);
    const auto& columns = costing_columns();
    auto cell = [&](std::string_view key) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].key == key) return rows[0].cells[i];
        return std::string("?");
    };
    EXPECT_EQ(cell("description"), "Tee | Long");
    EXPECT_EQ(cell("min_qty"), "-");
    EXPECT_EQ(cell("is_active"), "Inactive");
    EXPECT_EQ(cell("latest_user"), "Ann");
    EXPECT_EQ(cell("option"), "1");
    EXPECT_EQ(costing_sort_key_options().size(), 29u);
    EXPECT_EQ(costing_filter_field_options().size(), 32u);
}

TEST(CostingSnapshot, SourcesEditorsAndSeasonsComeFromMapsAndEqualImportsCompareEqual) {
    Records imports = {
        Record{{"source_pdf", "a.pdf"}, {"collection", "C"}, {"items", Json::array({Json{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL1"}},
                                                                                     Json{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL1"}}})}},
        Record{{"source_pdf", "b.xlsx"}, {"items", Json::array({Json{{"source_kind", "worksheet"}, {"collection", "C"}, {"season", "S"},
                                                                     {"style_code", "x-2"}, {"color_label", "Red"}}})}}};
    CostingSnapshotInputs inputs;
    inputs.active_prefixes = {"BRL"};
    inputs.latest_users = Record{{costing_latest_user_key("x-2"), Json{{"user_display_name", "Ann"}}}};
    inputs.seasons = {{"BRL1", "Fall-25"}};
    CostingSnapshot snapshot = build_costing_snapshot(imports, inputs);
    EXPECT_EQ(snapshot.costing_data["source_pdf"], "All imported files (2)");
    ASSERT_EQ(snapshot.items.size(), 2u);
    EXPECT_EQ((*snapshot.items[0])["season"], "Fall-25");
    EXPECT_EQ((*snapshot.items[0])["source_season"], "S");
    EXPECT_EQ((*snapshot.items[0])["buyer"], "Duvidu");
    EXPECT_EQ((*snapshot.items[0])["variants"][1]["color_label"], "Color 2");
    EXPECT_EQ((*snapshot.items[1])["latest_user_display"], "Ann");
    EXPECT_TRUE(costing_snapshots_equal(snapshot, build_costing_snapshot(imports, inputs)));
    inputs.seasons.clear();
    EXPECT_FALSE(costing_snapshots_equal(snapshot, build_costing_snapshot(imports, inputs)));

    auto synced = sync_costing_row_seasons(snapshot.items, {{"BRL1", "Spring-26"}});
    ASSERT_TRUE(synced);
    EXPECT_EQ((*(*synced)[0])["season"], "Spring-26");
    EXPECT_EQ((*snapshot.items[0])["season"], "Fall-25");  // the rows on screen are not changed in place
    EXPECT_FALSE(sync_costing_row_seasons(*synced, {{"BRL1", "Spring-26"}}));

    auto cached = costing_snapshot_from_cache_payload(costing_cache_payload({imports, snapshot}));
    ASSERT_TRUE(cached);
    EXPECT_TRUE(costing_snapshots_equal(*cached, snapshot));
}

}  // namespace
}  // namespace moravel::domain::costing
