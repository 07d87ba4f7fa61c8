/*
 * Checks how ListIndex filters, sorts, ticks and finds rows it does not hold itself. A test edits
 * its own rows first and then tells the index what happened through reset, row_changed,
 * row_appended, row_removed or rows_removed; the index reads ids and values back through the
 * callbacks of a ListIndexReader. apply sets the filters and the sort, reapply runs the last ones
 * again, and shown_ids gives the visible ids in order. Counters show when the index goes back to
 * the rows, and several tests compare a quick path with a plain one that must give the same list.
 */
#include "core/list_index.h"
#include "core/text.h"

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

using namespace moravel;

namespace {

// Keeps the rows and the index over them side by side, with a count of value reads. add touches
// the vector alone, so reset or row_appended must follow before the index knows of the row.
struct IndexedRows {
    std::vector<Record> rows;
    ListIndex index;
    int reads = 0;

    IndexedRows() {
        ListIndexReader reader;
        // The callbacks read the rows at the moment of the call, so an edit is seen as soon as the
        // index asks again. Until it is told of the edit, the index may go on using text it holds.
        reader.id = [this](std::size_t row) { return rows[row]["id"].get<std::string>(); };
        reader.value = [this](std::size_t row, std::string_view field) {
            ++reads;
            auto it = rows[row].find(field);
            return it == rows[row].end() ? Json() : *it;
        };
        reader.search_fields = {"name", "city"};
        reader.date_fields = {"made"};
        index.set_reader(std::move(reader));
    }
    void add(std::string id, std::string name, std::string city, std::string made) {
        rows.push_back(Record{{"id", id}, {"name", name}, {"city", city}, {"made", made}});
    }
    std::vector<std::string> shown() const { return index.shown_ids(); }
};

// The name order a, b, d, c differs from the row order, and the lowercase "buoy" shows up a
// compare that minds case, since "C" comes before "b" in byte order. The index knows the row count
// on return, but nothing is applied yet.
IndexedRows four_rows() {
    IndexedRows list;
    list.add("a", "Anchor", "Hue", "2025-03-05 10:00:00");
    list.add("b", "buoy", "Hanoi", "2025-01-20 09:00:00");
    list.add("c", "Cable 2", "Da Nang", "");
    list.add("d", "Cable 1", "Hue", "2025-02-11 08:00:00");
    list.index.reset(list.rows.size());
    return list;
}

}  // namespace

TEST(ListIndex, FiltersAndSortsAsTheListShowsThem) {
    struct Case {
        const char* name;
        std::vector<ListFilter> filters;
        ListSort sort;
        std::vector<std::string> shown;
    };
    // A filter is written as field, query, first day, last day. Days are read day first:
    // 11/02/2025 to 05/03/2025 is 11 February to 5 March, which takes in d (2025-02-11 08:00) and
    // a (2025-03-05 10:00). The last day therefore counts beyond its midnight start. b falls in
    // January and c has no date, so both stay out.
    const std::vector<Case> cases = {
        {"no filter, name ascending", {}, {"name", "asc"}, {"a", "b", "d", "c"}},
        {"no filter, name descending", {}, {"name", "desc"}, {"c", "d", "b", "a"}},
        {"all fields, any case", {{"__all__", "HUE", "", ""}}, {"name", "asc"}, {"a", "d"}},
        {"one field", {{"city", "ha", "", ""}}, {}, {"b"}},
        {"two filters hold together", {{"__all__", "cable", "", ""}, {"city", "hue", "", ""}}, {}, {"d"}},
        {"date range, both ends inclusive", {{"made", "", "11/02/2025", "05/03/2025"}}, {"name", "asc"}, {"a", "d"}},
        {"an unreadable date shows nothing", {{"made", "", "someday", ""}}, {}, {}},
        {"no date never passes a range", {{"made", "", "01/01/2000", ""}}, {"name", "desc"}, {"d", "b", "a"}},
    };
    IndexedRows list = four_rows();
    for (const Case& c : cases) {
        list.index.apply(c.filters, c.sort);
        EXPECT_EQ(list.shown(), c.shown) << c.name;
    }
}

// The first apply reads city for the filter and name for the sort over all four rows, though only
// a and d pass. Another query and the other direction work from the held texts. reset drops them
// even when the row count is the same, so the total then becomes 16.
TEST(ListIndex, ReadsEachFieldOncePerRowSet) {
    IndexedRows list = four_rows();
    list.index.apply({{"city", "hue", "", ""}}, {"name", "asc"});
    const int first = list.reads;
    EXPECT_EQ(first, 8);  // four cities, four names
    list.index.apply({{"city", "h", "", ""}}, {"name", "desc"});
    EXPECT_EQ(list.reads, first);
    list.index.reset(list.rows.size());
    list.index.apply({{"city", "h", "", ""}}, {"name", "desc"});
    EXPECT_EQ(list.reads, 2 * first);
}

TEST(ListIndex, ChangedAddedAndRemovedRowsKeepTheCachesInStep) {
    IndexedRows list = four_rows();
    list.index.apply({{"city", "hue", "", ""}}, {"name", "asc"});
    ASSERT_EQ(list.shown(), (std::vector<std::string>{"a", "d"}));

    // The vector changes before the index is told, because the callbacks read the live rows; a
    // notice sent first could pick up the old text.
    list.rows[1]["city"] = "Hue";  // a save moved b to Hue
    list.index.row_changed(1);
    list.add("e", "Aardvark", "Hue", "");
    list.index.row_appended();
    list.index.reapply();
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"e", "a", "b", "d"}));

    list.rows.erase(list.rows.begin());  // a deleted
    // The argument is the place the row had before it was erased. The rows behind it move down by
    // one, so d goes from 3 to 2, and the index has to shift its held places and shown rows the
    // same way.
    list.index.row_removed(0);
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"e", "b", "d"}));  // still in order before the next apply
    list.index.reapply();
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"e", "b", "d"}));
    EXPECT_EQ(list.index.row_of("d"), std::optional<std::size_t>(2));
    EXPECT_FALSE(list.index.row_of("a"));
}

// A row saved again keeps its place by id; a row whose id changed is found by the new id alone.
TEST(ListIndex, ARowSavedAgainOrRenamedIsFoundByTheIdItHasNow) {
    IndexedRows list = four_rows();
    list.index.apply({}, {"name", "asc"});
    // Asking once before the changes puts the lookup by id in use, so the checks below test its
    // upkeep and not just a first build.
    ASSERT_EQ(list.index.row_of("b"), std::optional<std::size_t>(1));

    list.rows[1]["name"] = "Buoy, red";
    list.index.row_changed(1);
    EXPECT_EQ(list.index.row_of("b"), std::optional<std::size_t>(1));
    EXPECT_EQ(list.index.row_of("c"), std::optional<std::size_t>(2));

    list.rows[2]["id"] = "c2";
    // The row stays at 2 under its new id. The old entry must go, or c would still lead here,
    // while d behind it keeps 3.
    list.index.row_changed(2);
    EXPECT_EQ(list.index.row_of("c2"), std::optional<std::size_t>(2));
    EXPECT_FALSE(list.index.row_of("c"));
    EXPECT_EQ(list.index.row_of("d"), std::optional<std::size_t>(3));
    list.index.reapply();
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"a", "b", "d", "c2"}));
}

// Many rows removed at once leave the index as removing them one by one does.
TEST(ListIndex, RowsRemovedAtOnceMatchOneByOne) {
    // The lists include places out of order, a repeated one (3), the whole list and one past the
    // end (9); rows_removed must cope with each as given.
    const std::vector<std::vector<std::size_t>> cases = {{0, 2}, {3, 1, 3}, {0, 1, 2, 3}, {2}, {1, 9}};
    for (const auto& removed : cases) {
        IndexedRows one = four_rows(), many = four_rows();
        for (IndexedRows* list : {&one, &many}) {
            // The letter a occurs in the name or city of each of the four rows, so nothing is
            // hidden and a removal always touches the shown order.
            list->index.apply({{"__all__", "a", "", ""}}, {"name", "asc"});
            list->index.toggle_tick("d");
            EXPECT_EQ(list->index.row_of("c"), std::optional<std::size_t>(2));  // the places by id are held
        }
        // The row by row path needs distinct places from the highest down, because erasing a row
        // shifts those behind it. {3, 1, 3} becomes 3, 1, and taking 3 first leaves 1 where it
        // was. std::unique drops only neighbouring equals, so the sort comes first.
        std::vector<std::size_t> descending = removed;
        std::sort(descending.begin(), descending.end(), std::greater<>());
        descending.erase(std::unique(descending.begin(), descending.end()), descending.end());
        for (std::size_t row : descending)
            if (row < one.rows.size()) {
                one.rows.erase(one.rows.begin() + std::ptrdiff_t(row));
                many.rows.erase(many.rows.begin() + std::ptrdiff_t(row));
                one.index.row_removed(row);
            }
        // Told once, after the vector has lost the rows, with the list as first given. The places
        // mean those before the first erasure, not the shifted ones.
        many.index.rows_removed(removed);
        EXPECT_EQ(many.shown(), one.shown());
        EXPECT_EQ(many.index.size(), one.index.size());
        many.index.reapply();
        one.index.reapply();
        EXPECT_EQ(many.shown(), one.shown());
        for (std::size_t at = 0; at < one.rows.size(); ++at) {
            const std::string id = one.rows[at]["id"].get<std::string>();
            EXPECT_EQ(many.index.row_of(id), std::optional<std::size_t>(at));
            EXPECT_EQ(one.index.row_of(id), std::optional<std::size_t>(at));
        }
        for (std::size_t row : removed)
            if (row < 4) EXPECT_FALSE(many.index.row_of(std::string(1, char('a' + row))));
    }
}

TEST(ListIndex, TicksAndSelectionStayWithTheirIds) {
    IndexedRows list = four_rows();
    list.index.apply({}, {"name", "asc"});
    list.index.toggle_tick("b");
    list.index.toggle_tick("c");
    list.index.select("c");
    // The selection is held by id, so it follows c to the top when the name order turns to c, d,
    // b, a.
    list.index.apply({}, {"name", "desc"});
    EXPECT_EQ(list.index.selected_position(), std::optional<std::size_t>(0));

    // A reload without c: its tick goes, b's stays.
    list.rows.erase(list.rows.begin() + 2);
    // A reload takes three steps: reset with the new count, reapply to show the rows under the
    // last filters, and prune_ticks to drop ticks whose row is gone. The selected c has no row any
    // more, so it has no position.
    list.index.reset(list.rows.size());
    list.index.reapply();
    list.index.prune_ticks();
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"b"}));
    EXPECT_FALSE(list.index.selected_position());

    // The tick heading: ticks every shown row, then unticks them; hidden rows keep theirs.
    list.index.apply({{"city", "hue", "", ""}}, {});
    // a and d are shown and neither is ticked, so the first call adds both to the b already held.
    // By the second call both are ticked, so both go, and b, hidden in Hanoi, stays.
    list.index.toggle_shown_ticks();
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"a", "b", "d"}));
    list.index.toggle_shown_ticks();
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"b"}));
    EXPECT_TRUE(list.index.untick("b"));
    EXPECT_FALSE(list.index.untick("b"));
}

TEST(ListIndex, TicksOfAGroupFollowEveryRowOfIt) {
    // Rows of one order tick together: the tick id is the order, the row id the order and its style.
    IndexedRows list;
    list.add("7|A", "Anchor", "Hue", "");
    list.add("7|B", "Buoy", "Hue", "");
    list.add("8|A", "Anchor", "Hanoi", "");
    ListIndexReader reader;
    reader.id = [&list](std::size_t row) { return list.rows[row]["id"].get<std::string>(); };
    reader.tick_id = [&list](std::size_t row) { return list.rows[row]["id"].get<std::string>().substr(0, 1); };
    reader.value = [&list](std::size_t row, std::string_view field) { return list.rows[row][std::string(field)]; };
    list.index.set_reader(std::move(reader));
    list.index.reset(list.rows.size());
    list.index.apply({}, {});

    // Ticking by way of row 1 stores the group id "7", the first character of "7|B", and not the
    // row id. Row 0 therefore answers as ticked too, while row 2 of group 8 does not.
    list.index.toggle_tick(list.index.tick_id_of(1));
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"7"}));
    EXPECT_TRUE(list.index.is_row_ticked(0));
    EXPECT_TRUE(list.index.is_row_ticked(1));
    EXPECT_FALSE(list.index.is_row_ticked(2));

    // The heading ticks the groups of the shown rows; a group half shown is ticked whole.
    list.index.apply({{"city", "hanoi", "", ""}}, {});
    list.index.toggle_shown_ticks();
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"7", "8"}));
    list.index.toggle_shown_ticks();
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"7"}));

    // A group keeps its tick while one of its rows is listed, and loses it with the last.
    list.rows.erase(list.rows.begin());
    // 7|B has moved to place 0, so the tick of 7 survives this prune. Removing place 0 once more
    // takes 7|B itself and leaves only 8|A.
    list.index.row_removed(0);
    list.index.prune_ticks();
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"7"}));
    list.rows.erase(list.rows.begin());
    list.index.row_removed(0);
    list.index.prune_ticks();
    EXPECT_TRUE(list.index.ticked_ids().empty());
}

TEST(ListIndex, ARowMayAnswerAFilterItselfAndSortKeysMayComeMade) {
    IndexedRows list = four_rows();
    int asked = 0;
    ListIndexReader reader;
    reader.id = [&list](std::size_t row) { return list.rows[row]["id"].get<std::string>(); };
    reader.value = [&list](std::size_t row, std::string_view field) { return list.rows[row][std::string(field)]; };
    reader.search_fields = {"name", "city"};
    // "#<id>" finds a row by its id, which no text holds; other queries compare the texts.
    reader.match = [&list, &asked](std::size_t row, const ListFilter& filter) -> std::optional<bool> {
        // The answer has three values: true or false settles this filter for the row, and nullopt
        // hands it to the text compare.
        ++asked;
        if (filter.query.starts_with("#")) return list.rows[row]["id"].get<std::string>() == filter.query.substr(1);
        return std::nullopt;
    };
    int key_reads = 0;
    reader.sort_key = [&key_reads](std::size_t, std::string_view) -> SortKey {
        ++key_reads;
        return SortKey(std::string());
    };
    list.index.set_reader(std::move(reader));
    list.index.reset(list.rows.size());
    // Keys made beside the rows (on a worker): d, c, b, a ascending.
    list.index.set_sort_keys("rank", {SortKey(std::string("4")), SortKey(std::string("3")), SortKey(std::string("2")),
                                      SortKey(std::string("1"))});

    struct Case {
        const char* name;
        std::vector<ListFilter> filters;
        std::vector<std::string> shown;
    };
    // In the last case the text search for "hue" passes a and d, then "#a" is answered by the row
    // itself and leaves a. A row must pass both filters, whichever way each is answered.
    const std::vector<Case> cases = {
        {"the row answers", {{"__all__", "#c", "", ""}}, {"c"}},
        {"the row answers no", {{"__all__", "#x", "", ""}}, {}},
        {"the texts compare", {{"__all__", "hue", "", ""}}, {"d", "a"}},
        {"both hold together", {{"__all__", "hue", "", ""}, {"name", "#a", "", ""}}, {"a"}},
    };
    for (const Case& c : cases) {
        list.index.apply(c.filters, {"rank", "asc"});
        EXPECT_EQ(list.shown(), c.shown) << c.name;
    }
    EXPECT_GT(asked, 0);
    EXPECT_EQ(key_reads, 0);  // the made keys were used as they came
    // Keys of another count are not taken: the rows' own are read.
    list.index.set_sort_keys("other", {SortKey(std::string("1"))});
    // One key does not fit four rows, so it is set aside and sort_key is asked once for each row,
    // which makes 4.
    list.index.apply({}, {"other", "asc"});
    EXPECT_EQ(key_reads, 4);
}

TEST(ListIndex, AnOwnersSearchTextIsReadOnceAndHiddenRowsMayLoseTheirTicks) {
    IndexedRows list = four_rows();
    int made = 0;
    ListIndexReader reader;
    reader.id = [&list](std::size_t row) { return list.rows[row]["id"].get<std::string>(); };
    reader.value = [&list](std::size_t row, std::string_view field) { return list.rows[row][std::string(field)]; };
    reader.search_fields = {"name", "city"};
    // A word no field holds: the owner's text alone answers the all-fields search.
    reader.search_text = [&list, &made](std::size_t row) {
        ++made;
        return "note of " + list.rows[row]["id"].get<std::string>();
    };
    list.index.set_reader(std::move(reader));
    list.index.reset(list.rows.size());
    list.index.apply({{"__all__", "NOTE OF C", "", ""}}, {"id", "asc"});
    EXPECT_EQ(list.shown(), std::vector<std::string>{"c"});
    list.index.apply({{"__all__", "hue", "", ""}}, {"id", "asc"});
    EXPECT_TRUE(list.shown().empty());  // the field texts are not searched beside it
    EXPECT_EQ(made, 4);                  // once per row

    list.index.apply({}, {"id", "asc"});
    list.index.set_ticked("a", true);
    list.index.set_ticked("c", true);
    // Only a and d are shown now, with c ticked but hidden. prune_ticks goes by the rows that
    // exist, so both ticks remain; keep_shown_ticks goes by the rows shown, so c loses its tick.
    list.index.apply({{"city", "hue", "", ""}}, {"id", "asc"});
    list.index.prune_ticks();
    EXPECT_EQ(list.index.ticked_ids().size(), 2u);  // a hidden row keeps its tick by default
    list.index.keep_shown_ticks();
    EXPECT_EQ(list.index.ticked_ids(), (std::set<std::string, std::less<>>{"a"}));
    list.index.clear_ticks();
    EXPECT_TRUE(list.index.ticked_ids().empty());
}

// Texts read by another reader over the same rows (another language, on a
// worker) replace the held ones; nothing is read again through the index's own.
TEST(ListIndex, TextsMadeByAnotherReaderReplaceTheHeldOnes) {
    IndexedRows list = four_rows();
    list.index.apply({{"city", "hue", "", ""}}, {"name", "asc"});
    ASSERT_EQ(list.shown(), (std::vector<std::string>{"a", "d"}));
    list.index.set_ticked("a", true);
    list.index.select("d");

    // wants joins what the index already holds with what the coming filters and sort need. The
    // city text and the name key are held from the apply above; the made dates come from the new
    // range and the city key from the new sort.
    const ListIndexWants wants = list.index.wants({{"made", "", "01/01/2025", ""}, {"__all__", " ", "", ""}}, {"city", "asc"});
    EXPECT_FALSE(wants.search);  // an empty query needs nothing
    EXPECT_EQ(wants.fields, std::vector<std::string>{"city"});
    EXPECT_EQ(wants.dates, std::vector<std::string>{"made"});
    EXPECT_EQ(wants.sort_keys, (std::vector<std::string>{"name", "city"}));
    EXPECT_TRUE(list.index.wants({{"__all__", "x", "", ""}}, {}).search);

    // The cities in another language.
    const std::map<std::string, std::string> other = {{"Hue", "Co Do"}, {"Hanoi", "Thu Do"}, {"Da Nang", "Song Han"}};
    std::vector<Record> rows = list.rows;
    ListIndexReader reader;
    reader.id = [&rows](std::size_t row) { return rows[row]["id"].get<std::string>(); };
    reader.value = [&rows, &other](std::size_t row, std::string_view field) -> Json {
        const Json value = rows[row].value(std::string(field), Json());
        return field == "city" ? Json(other.at(value.get<std::string>())) : value;
    };
    reader.date_fields = {"made"};
    ListIndex made(std::move(reader));
    made.reset(rows.size());
    made.make(wants);

    const int reads = list.reads;
    // Only the held texts and keys are replaced: ticks, selection and the shown rows stay. The
    // reads were noted just before, so the equal count further down shows that the later applies
    // did not call the value callback of list.
    ASSERT_TRUE(list.index.take_texts(std::move(made)));
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"a", "d"}));  // shown as they were until the next apply
    list.index.apply({{"city", "co do", "", ""}}, {"name", "asc"});
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"a", "d"}));
    list.index.apply({{"city", "hue", "", ""}}, {"city", "desc"});
    EXPECT_TRUE(list.shown().empty());
    // The sort goes by the new names: downwards Thu Do (b), Song Han (c), Co Do (a and d), with a
    // before d because equal keys keep the row order.
    list.index.apply({}, {"city", "desc"});
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(list.reads, reads);
    EXPECT_TRUE(list.index.is_ticked("a"));
    EXPECT_EQ(list.index.selected_id(), "d");

    // Texts of another row count are refused.
    ListIndex fewer;
    fewer.reset(3);
    EXPECT_FALSE(list.index.take_texts(std::move(fewer)));
}

// Ties stay in row order both ways, so the descending list is not the ascending one reversed: keys
// 2.5, -1, 2.5, 10 give b, a, c, d upwards and d, a, c, b downwards.
TEST(ListIndex, KeysOfOneKindAndMixedKeysSortStablyInBothOrders) {
    IndexedRows list = four_rows();
    struct Case {
        const char* name;
        std::vector<SortKey> keys;  // rows a, b, c, d
        std::vector<std::string> ascending, descending;
    };
    const std::vector<Case> cases = {
        {"texts, ties keep the row order",
         {SortKey(std::string("m")), SortKey(std::string("b")), SortKey(std::string("m")), SortKey(std::string(""))},
         {"d", "b", "a", "c"},
         {"a", "c", "b", "d"}},
        {"numbers, ties keep the row order",
         {SortKey(2.5), SortKey(-1.0), SortKey(2.5), SortKey(10.0)},
         {"b", "a", "c", "d"},
         {"d", "a", "c", "b"}},
        // Mixed kinds order by kind first (numbers before texts), as the keys compare.
        {"mixed kinds",
         {SortKey(std::string("a")), SortKey(3.0), SortKey(std::string("a")), SortKey(1.0)},
         {"d", "b", "a", "c"},
         {"a", "c", "b", "d"}},
        {"lists of texts, ties keep the row order",
         {SortKey(std::vector<std::string>{"x", "2"}), SortKey(std::vector<std::string>{"x", "1"}),
          SortKey(std::vector<std::string>{"x", "2"}), SortKey(std::vector<std::string>{"a", "9"})},
         {"d", "b", "a", "c"},
         {"a", "c", "b", "d"}},
    };
    for (const Case& c : cases) {
        // Each case gives new keys under the same name, so an order sorted from the keys of the
        // case before must be dropped, or the next apply would show it.
        list.index.set_sort_keys("rank", c.keys);
        list.index.apply({}, {"rank", "asc"});
        EXPECT_EQ(list.shown(), c.ascending) << c.name;
        list.index.apply({}, {"rank", "desc"});
        EXPECT_EQ(list.shown(), c.descending) << c.name;
        // Only the shown rows' keys count: the hidden ones may be of another kind.
        list.index.apply({{"city", "hue", "", ""}}, {"rank", "desc"});
        std::vector<std::string> hue;
        for (const std::string& id : c.descending)
            if (id == "a" || id == "d") hue.push_back(id);
        EXPECT_EQ(list.shown(), hue) << c.name;
        // Each order again, as heading clicks flip it.
        for (int click = 0; click < 2; ++click) {
            list.index.apply({}, {"rank", "asc"});
            EXPECT_EQ(list.shown(), c.ascending) << c.name << " click " << click;
            list.index.apply({}, {"rank", "desc"});
            EXPECT_EQ(list.shown(), c.descending) << c.name << " click " << click;
        }
    }
}

TEST(ListIndex, RowsChangedOrAddedArePlacedWhereAWholeApplyPutsThem) {
    struct Case {
        const char* name;
        std::vector<ListFilter> filters;
        ListSort sort;
    };
    const std::vector<Case> cases = {
        {"no sort", {}, {}},
        {"city ascending, equal keys by position", {}, {"city", "asc"}},
        {"city descending, equal keys by position", {}, {"city", "desc"}},
        {"filtered, name ascending", {{"__all__", "ca", "", ""}}, {"name", "asc"}},
        {"date range", {{"made", "", "01/02/2025", ""}}, {"made", "desc"}},
    };
    for (const auto& c : cases) {
        IndexedRows list = four_rows();
        list.index.apply(c.filters, c.sort);
        // One row changes (it moves, or leaves the filter), two rows come in.
        list.rows[0]["city"] = "Da Nang";
        // Under the "ca" filter this edit brings a in: "Anchor" in Hue does not hold "ca", "Cabin"
        // does. By name it then goes before Cable 0, Cable 1 and Cable 2.
        list.rows[0]["name"] = "Cabin";
        list.index.row_changed(0);
        // e shares its city and date with d, so those sorts must settle a tie: d at place 3 comes
        // before e at 4, upwards and downwards alike.
        list.add("e", "Cable 0", "Hue", "2025-02-11 08:00:00");
        list.index.row_appended();
        list.add("f", "Anvil", "Hanoi", "2025-04-01 08:00:00");
        list.index.row_appended();
        // Names the changed and added rows by place, in no special order. The filters and the sort
        // must be those of the last apply for the index to place just these rows.
        list.index.apply_rows(c.filters, c.sort, {4, 0, 5});
        IndexedRows whole = four_rows();
        whole.rows = list.rows;
        whole.index.reset(whole.rows.size());
        whole.index.apply(c.filters, c.sort);
        EXPECT_EQ(list.shown(), whole.shown()) << c.name;
        // Other filters than those applied last: a whole apply.
        list.index.apply_rows({{"city", "hue", "", ""}}, c.sort, {});
        whole.index.apply({{"city", "hue", "", ""}}, c.sort);
        EXPECT_EQ(list.shown(), whole.shown()) << c.name;
    }
}

// The rows sorted once and a search walking that order show what filtering the
// rows and then sorting the passing ones stably shows, also after rows change,
// arrive or leave, after new sort keys, and with an order made on a worker.
TEST(ListIndex, ASearchOverTheSortedRowsShowsWhatSortingThePassingRowsShows) {
    IndexedRows list;
    const char* const names[] = {"Fabric twill", "fab-01", "Zipper", "Button", "FABTEX lining", "thread"};
    const char* const cities[] = {"Hue", "Hanoi", "Da Nang", ""};
    // Names repeat after 6 rows, so equal keys are common and a sort that is not stable would
    // show. Row 13, for example, gets "fab-01", an empty city (91 % 4 is 3) and "2025-05-13
    // 08:00:00".
    for (int n = 0; n < 60; ++n)
        list.add("r" + std::to_string(n), names[n % 6], cities[(n * 7) % 4],
                 n % 5 == 0 ? "" : "2025-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10) + " 08:00:00");
    list.index.reset(list.rows.size());
    // What the list showed before: the passing rows in row order, stably sorted by the same keys.
    auto expected = [&](const std::vector<ListFilter>& filters, const ListSort& sort) {
        ListIndex plain(ListIndexReader{});
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < list.rows.size(); ++i) {
            bool ok = true;
            for (const ListFilter& filter : filters) {
                const std::string query = fold_case(trim(filter.query));
                std::string text;
                if (filter.field == "__all__")
                    text = fold_case(display_value(list.rows[i]["name"]) + " " + display_value(list.rows[i]["city"]));
                else
                    text = fold_case(trim(display_value(list.rows[i][filter.field])));
                ok = ok && text.find(query) != std::string::npos;
            }
            if (ok) rows.push_back(i);
        }
        if (!sort.key.empty()) {
            std::vector<SortKey> keys;
            for (const Record& row : list.rows) keys.push_back(parse_sort_value(sort.key, display_value(row[sort.key])));
            const bool descending = sort.order == "desc";
            // Descending swaps the two sides of the compare instead of reversing the result, so
            // equal keys stay in row order.
            std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
                return descending ? keys[b] < keys[a] : keys[a] < keys[b];
            });
        }
        std::vector<std::string> ids;
        for (std::size_t row : rows) ids.push_back(list.rows[row]["id"].get<std::string>());
        return ids;
    };
    struct Case {
        const char* name;
        std::vector<ListFilter> filters;
        ListSort sort;
    };
    const std::vector<Case> cases = {
        {"no search, name ascending", {}, {"name", "asc"}},
        {"all fields \"fab\", name descending", {{"__all__", "fab", "", ""}}, {"name", "desc"}},
        {"all fields \"FAB\", city ascending", {{"__all__", "FAB", "", ""}}, {"city", "asc"}},
        {"one field, dates descending", {{"city", "ha", "", ""}}, {"made", "desc"}},
        {"two filters, no sort", {{"__all__", "fab", "", ""}, {"city", "hue", "", ""}}, {}},
        {"nothing found", {{"__all__", "zzz", "", ""}}, {"name", "asc"}},
    };
    auto check = [&](const char* when) {
        for (const Case& c : cases) {
            list.index.apply(c.filters, c.sort);
            EXPECT_EQ(list.shown(), expected(c.filters, c.sort)) << c.name << ", " << when;
        }
    };
    check("as loaded");
    // Row 3 was "Button" and now joins the "fab" searches; row 10 was "FABTEX lining" and now
    // leaves them. Both also move in the name order.
    list.rows[3]["name"] = "fabric again";
    list.index.row_changed(3);
    list.rows[10]["name"] = "Aardvark";
    list.index.row_changed(10);
    check("after rows changed");
    list.add("new-1", "Fab new", "Hue", "2025-09-19 08:00:00");
    list.index.row_appended();
    check("after a row came");
    list.rows.erase(list.rows.begin() + 5);
    list.index.row_removed(5);
    // 20 is erased before 2 so that its place is still right. rows_removed gets both places as
    // they were before these two erasures but after the removal of row 5, which the index already
    // knows of.
    list.rows.erase(list.rows.begin() + 20);
    list.rows.erase(list.rows.begin() + 2);
    list.index.rows_removed({2, 20});
    check("after rows left");
    // Keys made elsewhere replace the held ones, and the order made from them.
    std::vector<SortKey> reversed;
    // 58 rows remain, so row 0 gets 58 and the last row gets 1; ascending then runs from the last
    // row to the first.
    for (std::size_t i = 0; i < list.rows.size(); ++i) reversed.push_back(SortKey(double(list.rows.size() - i)));
    // Makes the index hold an order by name first, so the apply after set_sort_keys has an old
    // order that it must not use.
    list.index.apply({{"__all__", "fab", "", ""}}, {"name", "asc"});
    list.index.set_sort_keys("name", reversed);
    list.index.apply({{"__all__", "fab", "", ""}}, {"name", "asc"});
    std::vector<std::string> backwards;
    for (std::size_t i = list.rows.size(); i-- > 0;)
        if (fold_case(display_value(list.rows[i]["name"]) + " " + display_value(list.rows[i]["city"])).find("fab") !=
            std::string::npos)
            backwards.push_back(list.rows[i]["id"].get<std::string>());
    EXPECT_EQ(list.shown(), backwards);

    // An index made on a worker hands its order over with its texts.
    ListIndexReader reader;
    const std::vector<Record> rows = list.rows;
    reader.id = [&rows](std::size_t row) { return rows[row]["id"].get<std::string>(); };
    reader.value = [&rows](std::size_t row, std::string_view field) { return rows[row].value(std::string(field), Json()); };
    reader.search_fields = {"name", "city"};
    ListIndex made(std::move(reader));
    made.reset(rows.size());
    // This index holds nothing yet, so the wants come from these filters and this sort alone. They
    // also name the order that make is to prepare: by made, downwards.
    ListIndexWants wants = made.wants({{"__all__", "fab", "", ""}}, {"made", "desc"});
    EXPECT_EQ(wants.sorted_key, "made");
    EXPECT_TRUE(wants.sorted_descending);
    made.make(wants);
    IndexedRows fresh;
    fresh.rows = rows;
    fresh.index.reset(rows.size());
    ASSERT_TRUE(fresh.index.take_texts(std::move(made)));
    const int reads = fresh.reads;
    fresh.index.apply({{"__all__", "fab", "", ""}}, {"made", "desc"});
    EXPECT_EQ(fresh.reads, reads);  // nothing read again on this side
    list.index.set_reader(ListIndexReader{});
    EXPECT_EQ(fresh.shown(), expected({{"__all__", "fab", "", ""}}, {"made", "desc"}));
}
