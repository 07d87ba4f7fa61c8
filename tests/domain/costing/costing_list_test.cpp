// The costing list without a window: option expansion, filters and sort.
#include "domain/costing/costing_list.h"
#include "domain/costing/costing_load.h"
#include "data/costing/costing_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

// Builds a draft, active style in collection C and season S, then lays the extra fields over these
// defaults. The group key is made from the style argument before that, so an extra collection or
// season does not change it unless group_key is given too.
StyleRowPtr style_row(const std::string& style, Record extra = Record::object()) {
    Record row{{"group_key", Json::array({"C", "S", style})},
               {"collection", "C"},
               {"season", "S"},
               {"style_code", style},
               {"status", "draft"},
               {"is_active", true},
               {"variants", Json::array({Json{{"description", "Plain"}}})}};
    for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
    return std::make_shared<const StyleRow>(std::move(row));
}

// Runs the forms through a real cache so that they are keyed as in use, and returns a copy of the
// snapshot that stays valid after this local cache is gone.
CostingFormSnapshot forms_of(const Records& forms) {
    CostingFormCache cache;
    cache.replace(forms);
    return *cache.snapshot();
}

// The rows that every filter matches, stably sorted by the key, as the
// page's list index asks costing_row_matches_filter and costing_sort_key.
std::vector<std::string> shown_styles(const std::vector<CostingListRow>& rows, const std::vector<ListFilter>& filters,
                                      const ListSort& sort = {"collection", "asc"}) {
    // Holds pointers into the caller's rows, so sorting moves keys and pointers and copies no row.
    // With no filters, all_of is true and every row is shown.
    std::vector<std::pair<SortKey, const CostingListRow*>> shown;
    for (const auto& row : rows)
        if (std::all_of(filters.begin(), filters.end(),
                        [&](const ListFilter& filter) { return costing_row_matches_filter(row, filter); }))
            shown.emplace_back(costing_sort_key(row, sort.key), &row);
    // Descending order swaps the operands instead of reversing the result, so rows with equal keys
    // keep their list order in both directions.
    std::stable_sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) {
        return sort.order == "desc" ? b.first < a.first : a.first < b.first;
    });
    std::vector<std::string> styles;
    // Names each row as style and option, such as A1/1, so one string shows both which row it is
    // and where it stands.
    for (const auto& [key, row] : shown) styles.push_back(row->style->value("style_code", std::string()) + "/" + row->option);
    return styles;
}

TEST(CostingList, EachStoredFormIsARowAndAStyleWithoutFormsIsOptionOneInDraft) {
    // The forms are stored under ABC1 while the style reads abc-1, so the match must ignore case
    // and the hyphen. The options are 2 and 5, which shows that no option 1 is added once a style
    // has forms.
    CostingFormSnapshot forms = forms_of({Record{{"style_code", "ABC1"}, {"option", "2"}, {"status", "checking"}},
                                          Record{{"style_code", "ABC1"}, {"option", "5"}, {"status", "approved"},
                                                 {"updated_at", "2026-01-02 03:04:05"}}});
    // XYZ9 is approved on its own row but has no form. Its list row is expected as option 1 in
    // draft, so the status shown here comes from the form and not from the style.
    auto rows = expand_costing_items_by_option({style_row("abc-1"), style_row("XYZ9", {{"status", "approved"}})}, &forms);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].option, "2");
    EXPECT_EQ(rows[0].status, "checking");
    EXPECT_EQ(rows[0].option_name, "Option 2");
    EXPECT_EQ(rows[1].option, "5");
    EXPECT_EQ(rows[1].updated_at, "2026-01-02 03:04:05");
    // The option is added to the style's key as a fourth part, which keeps the two rows of one
    // style apart. The record still carries the three-part key as base_group_key for finding the
    // style itself.
    EXPECT_EQ(rows[1].group_key, Json::array({"C", "S", "abc-1", "option:5"}));
    EXPECT_EQ(rows[2].option, "1");
    EXPECT_EQ(rows[2].status, "draft");
    EXPECT_NE(rows[0].id, rows[1].id);
    Record record = rows[1].record();
    EXPECT_EQ(record["base_group_key"], Json::array({"C", "S", "abc-1"}));
    EXPECT_EQ(record["option"], "5");
}

TEST(CostingList, FiltersMatchAsTheListShowsThem) {
    // With no form snapshot each style gives one row, as option 1. B2 is the inactive one and has
    // a time after its date, while C3 has no created_at at all.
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
    // A filter is a field, a value, and a from and to bound. Searching all fields for active finds
    // B2 as well, because Inactive contains the word, while the is_active field compares the whole
    // value. From 2025-03-05 keeps A1 on that very day and B2 two days later, but drops C3, which
    // has no date.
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
    // No sort is passed, so the default by collection applies. All three rows are in C and keep
    // their list order, which lets the expected lists be written in that order.
    for (const auto& c : cases) EXPECT_EQ(shown_styles(rows, c.filters), c.shown) << c.name;
}

TEST(CostingList, SortsByParsedValuesWithMissingValuesFirst) {
    // ABC9 has neither a minimum quantity nor a retail price, so it stands for the missing values.
    // The list order ABC10, ABC9, ABC2 differs from the sorted orders and shows how ties are kept.
    auto rows = expand_costing_items_by_option(
        {style_row("ABC10", {{"min_qty", "12"}, {"item_retail", "$1,200.00"}}), style_row("ABC9", {{"is_active", false}}),
         style_row("ABC2", {{"min_qty", "6"}, {"item_retail", "$99.50"}})},
        nullptr);
    struct Case {
        ListSort sort;
        std::vector<std::string> shown;
    };
    // Quantities compare as numbers: 6 comes before 12, where text would put 12 first. In the same
    // way $1,200.00 is above $99.50, and ABC9 comes before ABC10. Missing values lead in ascending
    // order and end up last in descending. On is_active the inactive ABC9 comes first, and the two
    // active rows keep their list order.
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
    // Cells stand in the same order as costing_columns, so a column's index finds its cell. An
    // unknown key gives a question mark, which fails the comparison instead of reading past the
    // end.
    auto cell = [&](std::string_view key) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].key == key) return rows[0].cells[i];
        return std::string("?");
    };
    // A line break becomes a bar so that the row stays one line high, and an empty value shows as
    // a dash.
    EXPECT_EQ(cell("description"), "Tee | Long");
    EXPECT_EQ(cell("min_qty"), "-");
    EXPECT_EQ(cell("is_active"), "Inactive");
    // The latest_user column takes its text from the field latest_user_display, so the column key
    // and the record key differ.
    EXPECT_EQ(cell("latest_user"), "Ann");
    EXPECT_EQ(cell("option"), "1");
    // These counts pin the option lists: adding or dropping a sort key or a filter field means
    // changing the number here.
    EXPECT_EQ(costing_sort_key_options().size(), 29u);
    EXPECT_EQ(costing_filter_field_options().size(), 32u);
}

TEST(CostingSnapshot, SourcesEditorsAndSeasonsComeFromMapsAndEqualImportsCompareEqual) {
    // The first import holds the same style twice without labels, and the second a worksheet item
    // of another style. Three items must therefore become two rows.
    Records imports = {
        Record{{"source_pdf", "a.pdf"}, {"collection", "C"}, {"items", Json::array({Json{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL1"}},
                                                                                     Json{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL1"}}})}},
        Record{{"source_pdf", "b.xlsx"}, {"items", Json::array({Json{{"source_kind", "worksheet"}, {"collection", "C"}, {"season", "S"},
                                                                     {"style_code", "x-2"}, {"color_label", "Red"}}})}}};
    CostingSnapshotInputs inputs;
    inputs.active_prefixes = {"BRL"};
    // The editor map is keyed through costing_latest_user_key, not by the raw style code, so a map
    // built by hand has to use the same function.
    inputs.latest_users = Record{{costing_latest_user_key("x-2"), Json{{"user_display_name", "Ann"}}}};
    inputs.seasons = {{"BRL1", "Fall-25"}};
    CostingSnapshot snapshot = build_costing_snapshot(imports, inputs);
    EXPECT_EQ(snapshot.costing_data["source_pdf"], "All imported files (2)");
    ASSERT_EQ(snapshot.items.size(), 2u);
    // The season map wins over the item's own season S, which is kept as source_season so that it
    // is not lost.
    EXPECT_EQ((*snapshot.items[0])["season"], "Fall-25");
    EXPECT_EQ((*snapshot.items[0])["source_season"], "S");
    EXPECT_EQ((*snapshot.items[0])["buyer"], "Duvidu");
    // Neither BRL1 item has a label, so the labels are given by position and the second becomes
    // Color 2.
    EXPECT_EQ(snapshot.items[0]->variants_json()[1]["color_label"], "Color 2");
    EXPECT_EQ((*snapshot.items[1])["latest_user_display"], "Ann");
    EXPECT_TRUE(costing_snapshots_equal(snapshot, build_costing_snapshot(imports, inputs)));
    // The imports are the same and only the season map is empty now. The snapshots must still
    // differ, or a changed season would not be noticed.
    inputs.seasons.clear();
    EXPECT_FALSE(costing_snapshots_equal(snapshot, build_costing_snapshot(imports, inputs)));

    // Gives back a new list of rows when a season changes, and an empty result when nothing does,
    // as the repeated call with Spring-26 shows. A caller can thus tell whether there is anything
    // to redraw.
    auto synced = sync_costing_row_seasons(snapshot.items, {{"BRL1", "Spring-26"}});
    ASSERT_TRUE(synced);
    EXPECT_EQ((*(*synced)[0])["season"], "Spring-26");
    EXPECT_EQ((*snapshot.items[0])["season"], "Fall-25");  // the rows on screen are not changed in place
    EXPECT_FALSE(sync_costing_row_seasons(*synced, {{"BRL1", "Spring-26"}}));

    // A snapshot written to the cache payload and read back must compare equal, or a fresh load
    // would look like a change each time.
    auto cached = costing_snapshot_from_cache_payload(costing_cache_payload({std::make_shared<const Records>(imports), snapshot}));
    ASSERT_TRUE(cached);
    EXPECT_TRUE(costing_snapshots_equal(*cached, snapshot));
}

TEST(CostingSnapshot, EachItemIsHeldOnceInItsRowAndTheDataSetListsThemInOrder) {
    // Items of two styles interleaved, one import labelled and one not, and an item that is no map.
    Records imports = {
        Record{{"source_pdf", "a.pdf"}, {"id", 1},
               {"items", Json::array({Json{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL1"}, {"image_path", "/p/1.png"}},
                                      Json{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL2"}},
                                      Json("stray"),
                                      Json{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL1"}, {"color_label", ""}}})}},
        Record{{"source_pdf", "b.xlsx"}, {"id", 2},
               {"items", Json::array({Json{{"source_kind", "worksheet"}, {"collection", "C"}, {"season", "S"},
                                           {"mfg_style", "brl-2"}, {"color_label", "Navy"}, {"min_qty", "6"}},
                                      Json{{"source_kind", "worksheet"}, {"collection", "C"}, {"season", "S"},
                                           {"mfg_style", "BRL1"}, {"color_label", "Red"}, {"min_qty", "12"}}})}}};
    // The inputs stay empty, so seasons and editors play no part and what follows depends on the
    // items alone.
    CostingSnapshotInputs inputs;
    const CostingSnapshot taken = build_costing_snapshot(imports, inputs);
    EXPECT_TRUE(costing_snapshots_equal(build_costing_snapshot(imports, inputs), taken));
    ASSERT_EQ(taken.items.size(), 2u);
    // One entry for each item that is a map, in import order, giving the index of its row. BRL1,
    // BRL2 and BRL1 give 0, 1, 0; the stray string has no entry; then brl-2 joins row 1 and BRL1
    // row 0.
    EXPECT_EQ(taken.item_rows, (std::vector<std::uint32_t>{0, 1, 0, 1, 0}));
    // Row 0 gathers its items across both imports: two from the PDF and the red one from the
    // worksheet.
    EXPECT_EQ(taken.items[0]->variants_json().size(), 3u);
    EXPECT_EQ(taken.items[0]->variants_json()[1]["color_label"], "Color 2");  // the empty label is replaced in its place
    EXPECT_EQ(taken.items[0]->variants_json()[1].begin().key(), "collection");

    // The data set lists every item once, in the imports' order, as the rows hold them.
    const Json data = costing_data_with_items(taken);
    // Six entries went in and five come out, since the stray string is left out. Index 3 is
    // therefore the first worksheet item.
    ASSERT_EQ(data["items"].size(), 5u);
    const char* styles[] = {"BRL1", "BRL2", "BRL1"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data["items"][i]["style_code"], styles[i]);
    // The count runs within each style and not across the import, so BRL1 and BRL2 both begin at
    // Color 1.
    EXPECT_EQ(data["items"][0]["color_label"], "Color 1");
    EXPECT_EQ(data["items"][1]["color_label"], "Color 1");
    EXPECT_EQ(data["items"][3]["mfg_style"], "brl-2");
    EXPECT_EQ(data["items"][4]["color_label"], "Red");
    EXPECT_EQ(data["source_pdf"], "All imported files (2)");

    // The cache entry holds the data set whole and reads back as the same snapshot.
    CostingLoad load{std::make_shared<const Records>(imports), taken};
    const Record payload = costing_cache_payload(load);
    // The payload's imports stay as they were read, stray entry included, so the first one still
    // has four entries although the data set takes three of them.
    EXPECT_EQ(payload["imports"][0]["items"].size(), 4u);
    EXPECT_EQ(payload["costing_data"], data);
    auto cached = costing_snapshot_from_cache_payload(payload);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(costing_snapshots_equal(*cached, taken));

    // The same items in another order make another data set, though the rows' variants read alike.
    CostingSnapshot reordered = taken;
    // Turns 0, 1, 0, 1, 0 into 1, 0, 0, 1, 0 and leaves the rows untouched, so only the comparison
    // of item_rows can tell the two snapshots apart.
    std::swap(reordered.item_rows[0], reordered.item_rows[1]);
    EXPECT_FALSE(costing_snapshots_equal(reordered, taken));
    // A cached data set whose items no row holds never passes for a fresh one.
    Record stray = payload;
    // Changes the style in the payload's data set alone, so it no longer agrees with the rows. The
    // entry still loads, and it is the comparison that has to turn it down.
    stray["costing_data"]["items"][0]["style_code"] = "ZZZ9";
    auto odd = costing_snapshot_from_cache_payload(stray);
    ASSERT_TRUE(odd);
    EXPECT_FALSE(costing_snapshots_equal(*odd, taken));
}

TEST(CostingSnapshot, RowsReferToTheItemsAndShowThemAsLabelledCopies) {
    // Makes an item of one fixed style, so that all items of a case land in a single row, and adds
    // the given fields after the common ones.
    auto item = [](Record fields) {
        Record made{{"collection", "C"}, {"season", "S"}, {"style_code", "BRL1"}};
        for (auto it = fields.begin(); it != fields.end(); ++it) made[it.key()] = it.value();
        return made;
    };
    struct Case {
        const char* name;
        Json items;           // one import's items
        Json variants;        // the first row's items as readers see them
        // Null stands for a row that has no colour to show.
        Json manf;            // the first row's manf_color
    };
    // The second case is written out in full so that the empty label stands between collection and
    // season, where the helper would add it after the style code. In the third, one label in the
    // import is enough to stop labels being given, so the empty one stays empty. Its row has a
    // null manf_color despite the label Red, because a label serves as the colour for worksheet
    // items only, as the last case shows.
    const Case cases[] = {
        {"without labels each gets the next after its keys",
         Json::array({item({{"manf_color", "NAVY"}}), item({{"manf_color", "RED"}})}),
         Json::array({item({{"manf_color", "NAVY"}, {"color_label", "Color 1"}}),
                      item({{"manf_color", "RED"}, {"color_label", "Color 2"}})}),
         "NAVY"},
        {"an empty label is replaced in its place",
         Json::array({Record{{"collection", "C"}, {"color_label", ""}, {"season", "S"}, {"style_code", "BRL1"}}}),
         Json::array({Record{{"collection", "C"}, {"color_label", "Color 1"}, {"season", "S"}, {"style_code", "BRL1"}}}),
         nullptr},
        {"a labelled import keeps its labels, empty ones too",
         Json::array({item({{"color_label", "Red"}}), item({{"color_label", ""}})}),
         Json::array({item({{"color_label", "Red"}}), item({{"color_label", ""}})}),
         nullptr},
        {"a worksheet row shows the given label as its colour",
         Json::array({item({{"source_kind", "worksheet"}, {"mfg_style", "BRL1"}})}),
         Json::array({item({{"source_kind", "worksheet"}, {"mfg_style", "BRL1"}, {"color_label", "Color 1"}})}),
         "Color 1"},
    };
    for (const Case& c : cases) {
        // The import is fixed for the rest of the loop pass, because its items are compared with
        // the row, the data set and the cached copy in turn.
        const Records imports = {Record{{"source_pdf", "a.pdf"}, {"items", c.items}}};
        const CostingSnapshot taken = build_costing_snapshot(imports, {});
        ASSERT_EQ(taken.items.size(), 1u) << c.name;
        const StyleRow& row = *taken.items[0];
        EXPECT_EQ(row.variants_json(), c.variants) << c.name;
        // The items are not among the row's own fields. Code that wants them asks variants_json or
        // variant, or takes the whole record, which adds them as its last key.
        EXPECT_FALSE(row.contains("variants")) << c.name;  // the fields alone
        const Record whole = row.record();
        EXPECT_EQ(whole["variants"], c.variants) << c.name;
        EXPECT_EQ(std::prev(whole.end()).key(), "variants") << c.name;
        EXPECT_EQ(whole["manf_color"], c.manf) << c.name;
        // Reading one item by index must give the same labelled copy as reading the whole list.
        for (std::size_t i = 0; i < row.variant_count(); ++i) EXPECT_EQ(row.variant(i), c.variants[i]) << c.name;
        EXPECT_EQ(costing_data_with_items(taken)["items"], c.variants) << c.name;
        // A row read back as a record holds its items itself and reads the same.
        const StyleRow kept(whole);
        // Checked both ways round because the two rows hold their items differently, and the
        // comparison must not depend on which side it starts from.
        EXPECT_TRUE(kept.same_as(row) && row.same_as(kept)) << c.name;
        EXPECT_EQ(kept.record(), whole) << c.name;
        // Items read again compare by value, not by where they are.
        EXPECT_TRUE(costing_snapshots_equal(build_costing_snapshot(Records(imports), {}), taken)) << c.name;
        auto cached = costing_snapshot_from_cache_payload(
            costing_cache_payload({std::make_shared<const Records>(imports), taken}));
        ASSERT_TRUE(cached) << c.name;
        EXPECT_TRUE(costing_snapshots_equal(*cached, taken)) << c.name;
    }

    // A label given by the load equals the same label stored, and no other.
    const Records bare = {Record{{"items", Json::array({item({}), item({})})}}};
    const Records stored = {Record{{"items", Json::array({item({{"color_label", "Color 1"}}), item({{"color_label", "Color 2"}})})}}};
    const Records other = {Record{{"items", Json::array({item({{"color_label", "Color 1"}}), item({{"color_label", "Color 3"}})})}}};
    EXPECT_TRUE(costing_snapshots_equal(build_costing_snapshot(bare, {}), build_costing_snapshot(stored, {})));
    EXPECT_TRUE(costing_snapshots_equal(build_costing_snapshot(stored, {}), build_costing_snapshot(bare, {})));
    // The difference is in the second item, so the comparison has to go past the equal first
    // label, whichever side has its labels stored.
    EXPECT_FALSE(costing_snapshots_equal(build_costing_snapshot(bare, {}), build_costing_snapshot(other, {})));
    EXPECT_FALSE(costing_snapshots_equal(build_costing_snapshot(other, {}), build_costing_snapshot(bare, {})));

    // A season synced on a row keeps its items and their place among the keys.
    const CostingSnapshot taken = build_costing_snapshot(bare, {});
    // The synced row is a new one, so its items have to be carried over along with the changed
    // season.
    auto synced = sync_costing_row_seasons(taken.items, {{"BRL1", "Fall-25"}});
    ASSERT_TRUE(synced);
    EXPECT_EQ((*synced)[0]->variants_json(), taken.items[0]->variants_json());
    EXPECT_EQ((*synced)[0]->record()["season"], "Fall-25");
}

TEST(CostingReadShare, OneReadServesBothLoadsAtStartAndLaterLoadsReadAgain) {
    using Reader = CostingReadShare::Reader;
    CostingReadShare share;
    // Atomic because the readers run on several threads. It counts the readers that really ran,
    // apart from the count the share keeps itself.
    std::atomic<int> made{0};
    // Makes a reader whose result carries a tag, so a test can tell from the load which reader
    // produced it. A tag that never shows up belongs to a reader that was not run.
    auto make = [&made](int tag) {
        return [&made, tag] {
            ++made;
            CostingLoad load;
            load.imports = std::make_shared<const Records>(Records{Record{{"tag", tag}}});
            return load;
        };
    };
    // The tech-pack load starting while the costing read runs waits for it.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CostingReadShare::Made costing_made;
    std::thread costing([&] {
        // The flag true marks an ordinary load that may share a read. False, further down, marks a
        // forced one.
        costing_made = share.read(Reader::Costing, true, [&] {
            started.set_value();
            released.wait();
            return make(1)();
        });
    });
    // Without this wait the tech-pack thread could get in first and run its own reader, and the
    // tags would come out differently.
    started.get_future().wait();
    CostingReadShare::Made tech_pack_made;
    std::thread tech_pack([&] { tech_pack_made = share.read(Reader::TechPack, true, make(2)); });
    // Gives the tech-pack thread time to reach its wait. If it comes later, it finds the finished
    // read left for it, so the checks below hold either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    costing.join();
    tech_pack.join();
    EXPECT_EQ(share.reads(), 1);
    // Both sides hold the very same load, not two equal ones, so the second reader was not run.
    EXPECT_EQ(tech_pack_made, costing_made);
    // Its read was taken: the next costing load reads again, and leaves its read for the tech-pack load once.
    auto second = share.read(Reader::Costing, true, make(3));
    // Tag 3 shows a new read: the first one had already served both sides and is not handed out
    // again.
    EXPECT_EQ(second->imports->at(0)["tag"], 3);
    // Takes the load that the costing side just left, so reader 4 does not run. The next tech-pack
    // call finds nothing left and runs reader 5.
    EXPECT_EQ(share.read(Reader::TechPack, true, make(4)), second);
    EXPECT_EQ(share.read(Reader::TechPack, true, make(5))->imports->at(0)["tag"], 5);
    // A forced load never takes a read left for it, nor waits for a running one; an unforced one of the other side does.
    EXPECT_EQ(share.read(Reader::Costing, false, make(6))->imports->at(0)["tag"], 6);
    EXPECT_EQ(share.read(Reader::TechPack, false, make(7))->imports->at(0)["tag"], 7);
    EXPECT_EQ(share.read(Reader::Costing, true, make(8))->imports->at(0)["tag"], 7);
    // Readers 1, 3, 5, 6 and 7 ran; 2, 4 and 8 were spared by a shared read.
    EXPECT_EQ(made.load(), 5);
    // A failed read is not shared: the load waiting for it reads for itself, and the failure reaches its own load.
    std::promise<void> failing_started;
    std::promise<void> fail_now;
    std::shared_future<void> fail_signal = fail_now.get_future().share();
    std::thread failing([&] {
        // The exception has to be caught inside the thread, because one that leaves a thread's
        // function ends the whole program.
        EXPECT_THROW(share.read(Reader::Costing, true,
                                [&]() -> CostingLoad {
                                    failing_started.set_value();
                                    fail_signal.wait();
                                    throw std::runtime_error("HTTP 500: down");
                                }),
                     std::runtime_error);
    });
    failing_started.get_future().wait();
    CostingReadShare::Made after_failure;
    std::thread waiting([&] { after_failure = share.read(Reader::TechPack, true, make(9)); });
    // Lets the second load start waiting before the first one fails. If it is late, it still has
    // to read for itself, so the expected tag is 9 in both cases.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fail_now.set_value();
    failing.join();
    waiting.join();
    // The pointer is checked first, since reading the tag from an empty result would crash the
    // test instead of failing it.
    ASSERT_TRUE(after_failure);
    EXPECT_EQ(after_failure->imports->at(0)["tag"], 9);

    // A forced load reads for itself while the other module's read runs.
    std::promise<void> slow_started;
    std::promise<void> slow_release;
    std::shared_future<void> slow_signal = slow_release.get_future().share();
    std::thread slow([&] {
        share.read(Reader::TechPack, true, [&] {
            slow_started.set_value();
            slow_signal.wait();
            return make(10)();
        });
    });
    slow_started.get_future().wait();
    // The running read is released only after this call returns. A forced load that waited for it
    // would therefore hang the test, so getting tag 11 at all shows that it did not wait.
    EXPECT_EQ(share.read(Reader::Costing, false, make(11))->imports->at(0)["tag"], 11);
    slow_release.set_value();
    // The thread uses this function's locals by reference, so it must end before they go.
    slow.join();
}

}  // namespace
}  // namespace moravel::domain::costing
