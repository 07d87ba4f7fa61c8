/*
 * Checks the tech pack list: filtering, sorting, ticks, selection, cell texts and season choices.
 * A small class owns the rows and joins them to the general list index through reader callbacks,
 * as the page does. Setting rows or a sort does not refresh the shown list, so each test calls
 * apply before it reads shown rows. Ticks and the selection are held by style code and so survive
 * a change of rows.
 */
#include "core/list_index.h"
#include "domain/techpack/list_filter.h"

#include <gtest/gtest.h>

namespace moravel::domain::techpack {
namespace {

TechPackListRow row(Record fields) {
    TechPackListRow r;
    r.fields = std::move(fields);
    return r;
}

TechPackRows sample_rows() {
    return {
        row({{"style_code", "ABC1"}, {"created_at", "2025-03-04 10:00:00"}, {"collection", "Xyzzy"},
             {"ihd", "2-Mar-2025\n5-Mar-2025"}, {"season", "Fall"}}),
        row({{"style_code", "QABC2"}, {"created_at", "2025-03-01 23:59:59"}, {"factory", "North"},
             {"ihd", "3-Mar-2025"}}),
        row({{"style_code", "ZZ3"}, {"created_at", ""}, {"ihd", "-"}, {"updated_at", ""},
             {"last_updated", "2025-01-01 00:00:00"}}),
    };
}

// The list as the page keeps it: an index by style code over the rows, read
// by the list's own rules.
class TechPackListIndex {
public:
    // The callbacks hold this and read rows_ when they are called. They therefore see rows that
    // are set later, and the object must stay where it was built.
    TechPackListIndex() {
        ListIndexReader reader;
        reader.id = [this](std::size_t at) { return rows_[at].style_code(); };
        // Filters see the value this function returns and not the stored text, which is why a
        // created date is found as "4-mar-2025" and not as "2025-03".
        reader.value = [this](std::size_t at, std::string_view field) {
            return tech_pack_filter_field_value(rows_[at].fields, field);
        };
        reader.sort_key = [this](std::size_t at, std::string_view key) { return tech_pack_sort_value(rows_[at].fields, key); };
        reader.search_fields = TECH_PACK_SEARCH_FIELDS();
        reader.date_fields = TECH_PACK_DATE_FILTER_FIELDS();
        index_.set_reader(std::move(reader));
    }
    // The rows are replaced before the index is reset, because the index reaches them by position
    // through the callbacks and its size must agree with rows_.
    void set_rows(TechPackRows rows) {
        rows_ = std::move(rows);
        index_.reset(rows_.size());
    }
    const TechPackRows& rows() const { return rows_; }
    // Stores the order for later; the shown list changes at the next apply.
    void set_sort(ListSort sort) { sort_ = std::move(sort); }
    void apply(const std::vector<ListFilter>& filters) { index_.apply(filters, sort_); }
    // Takes a position in the shown list and has the index translate it to a place in rows_. The
    // two differ once a filter or a sort applies.
    const TechPackListRow& shown_row(std::size_t position) const { return rows_[index_.shown_row(position)]; }
    std::vector<std::string> shown_style_codes() const { return index_.shown_ids(); }
    std::optional<std::size_t> shown_position(std::string_view style) const { return index_.shown_position(style); }
    std::vector<std::string> cell_texts(std::size_t position) const {
        return build_tech_pack_tree_values(shown_row(position).fields, index_.is_ticked(shown_row(position).style_code()));
    }
    const std::set<std::string, std::less<>>& checked_styles() const { return index_.ticked_ids(); }
    void toggle_tick(std::string_view style) { index_.toggle_tick(style); }
    void toggle_shown_ticks() { index_.toggle_shown_ticks(); }
    bool untick(std::string_view style) { return index_.untick(style); }
    void prune_ticks() { index_.prune_ticks(); }
    void select_style(std::string style) { index_.select(std::move(style)); }
    // Returns null when the index gives no shown position for the selected style. The pointer
    // leads into rows_, so it must not be kept across set_rows.
    const TechPackListRow* selected_row() const {
        const auto position = index_.selected_position();
        return position ? &shown_row(*position) : nullptr;
    }

private:
    TechPackRows rows_;
    // Newest first unless a test sets another order; the tick test relies on this default.
    ListSort sort_{"created_at", "desc"};
    ListIndex index_;
};

std::vector<std::string> shown(const TechPackListIndex& state) { return state.shown_style_codes(); }

TEST(TechPackListFilter, CommittedFiltersPassOrHideRows) {
    TechPackListIndex state;
    state.set_rows(sample_rows());
    // A fixed order by code lets each case list its expected styles in one certain sequence.
    state.set_sort({"style_code", "asc"});
    struct Case {
        const char* name;
        std::vector<ListFilter> filters;
        std::vector<std::string> expected;
    };
    // Each filter holds a field, a search text, a lower and an upper bound. Text matches anywhere
    // in the value and ignores case, so "abc" also finds QABC2. A range includes its end day up to
    // 23:59:59. A row without a single readable date fails a range: ABC1 has two IHD dates and ZZ3
    // has "-", so only QABC2 remains.
    const std::vector<Case> cases = {
        {"style field", {{"style_code", "abc", "", ""}}, {"ABC1", "QABC2"}},
        {"all fields reach collection", {{"__all__", "xyzzy", "", ""}}, {"ABC1"}},
        {"all fields reach factory", {{"__all__", "north", "", ""}}, {"QABC2"}},
        {"stored date form is not searched", {{"created_at", "2025-03", "", ""}}, {}},
        {"display date form is", {{"__all__", "4-mar-2025", "", ""}}, {"ABC1"}},
        {"one-day range keeps the whole day", {{"created_at", "", "1-Mar-2025", "1-Mar-2025"}}, {"QABC2"}},
        {"unreadable bound hides all", {{"created_at", "", "someday", ""}}, {}},
        {"upper bound alone", {{"created_at", "", "", "2025-03-02"}}, {"QABC2"}},
        {"two IHD dates never pass a range", {{"ihd", "", "1-Mar-2025", "31-Mar-2025"}}, {"QABC2"}},
        {"revised time falls back", {{"updated_at", "", "2025-01-01", ""}}, {"ZZ3"}},
        {"every filter must pass", {{"style_code", "abc", "", ""}, {"__all__", "fall", "", ""}}, {"ABC1"}},
        {"an empty extra row filters nothing", {{"__all__", "", "", ""}}, {"ABC1", "QABC2", "ZZ3"}},
    };
    for (const Case& c : cases) {
        state.apply(c.filters);
        EXPECT_EQ(shown(state), c.expected) << c.name;
        // The cached texts give the same answer as the plain row test.
        for (const auto& r : state.rows()) {
            // Every loaded row is tested, hidden ones too, so the plain row test must reject
            // exactly those rows that the index leaves out.
            bool plain = true;
            for (const auto& f : c.filters) plain = plain && tech_pack_row_matches_filter(r.fields, f);
            bool listed = std::find(c.expected.begin(), c.expected.end(), r.style_code()) != c.expected.end();
            EXPECT_EQ(plain, listed) << c.name << " " << r.style_code();
        }
    }
}

TEST(TechPackListFilter, SortsStablyByDatesAndTexts) {
    TechPackListIndex state;
    state.set_rows(sample_rows());
    state.set_sort({"created_at", "desc"});
    state.apply({});
    // ZZ3 has no created date and comes last in descending order.
    EXPECT_EQ(shown(state), (std::vector<std::string>{"ABC1", "QABC2", "ZZ3"}));
    state.set_sort({"ihd", "asc"});
    state.apply({});
    // The "-" of ZZ3 sorts first when ascending. ABC1 comes before QABC2 by its 2-Mar date; its
    // second date, 5-Mar, would put it after 3-Mar.
    EXPECT_EQ(shown(state), (std::vector<std::string>{"ZZ3", "ABC1", "QABC2"}));
    state.set_sort({"updated_at", "asc"});
    state.apply({});
    EXPECT_EQ(shown(state), (std::vector<std::string>{"ABC1", "QABC2", "ZZ3"}));  // equal keys keep their order
    state.set_sort({"style_code", "desc"});
    state.apply({});
    EXPECT_EQ(shown(state), (std::vector<std::string>{"ZZ3", "QABC2", "ABC1"}));
    // Shown positions count from zero, so the third row is at 2.
    EXPECT_EQ(*state.shown_position("ABC1"), 2u);
}

TEST(TechPackListFilter, DateKeysReadSlashDatesAsTheListShowsThem) {
    // A slash date shows month first (06/10/2024 is 10-Jun-2024), and sorts so.
    for (const char* key : {"ihd", "ex_fty_date_plan", "created_at", "updated_at"}) {
        TechPackListIndex state;
        // Read day first, 06/10/2024 would be 6-Oct and A would lead the list. Sorted as plain
        // text, "8-Jun-2024" would come first. The order B, A, C needs real dates of 26, 10 and 8
        // June.
        state.set_rows({row({{"style_code", "A"}, {key, "06/10/2024"}}), row({{"style_code", "B"}, {key, "06/26/2024"}}),
                        row({{"style_code", "C"}, {key, "8-Jun-2024"}})});
        state.set_sort({key, "desc"});
        state.apply({});
        EXPECT_EQ(shown(state), (std::vector<std::string>{"B", "A", "C"})) << key;
    }
}

TEST(TechPackListFilter, TicksAndSelectionFollowStyles) {
    TechPackListIndex state;
    state.set_rows(sample_rows());
    state.apply({{"style_code", "abc", "", ""}});  // ABC1, QABC2 shown
    state.toggle_tick("ZZ3");                      // ticked but filtered out
    state.toggle_tick(" ABC1 ");
    // ABC1 is ticked and QABC2 is not, so the first call ticks both. The second finds every shown
    // row ticked and clears them. ZZ3 is hidden by the filter and keeps its tick through both
    // calls.
    state.toggle_shown_ticks();
    EXPECT_EQ(state.checked_styles(), (std::set<std::string, std::less<>>{"ABC1", "QABC2", "ZZ3"}));
    state.toggle_shown_ticks();
    EXPECT_EQ(state.checked_styles(), (std::set<std::string, std::less<>>{"ZZ3"}));
    EXPECT_EQ(state.cell_texts(0)[1], "[ ]");

    state.select_style("QABC2");
    ASSERT_NE(state.selected_row(), nullptr);
    // New rows land: the selection and ticks stay with the style, not the position.
    TechPackRows rows = sample_rows();
    // QABC2 moves from the second to the first place in the rows and ZZ3 goes, so a selection kept
    // by row number would now name ABC1.
    std::swap(rows[0], rows[1]);
    rows.erase(rows.begin() + 2);
    state.set_rows(rows);
    state.apply({});
    EXPECT_EQ(state.selected_row()->style_code(), "QABC2");
    // ZZ3 is no longer among the rows, so its tick is dropped, and the untick below reports false
    // because there is nothing left to remove.
    state.prune_ticks();
    EXPECT_TRUE(state.checked_styles().empty());
    EXPECT_FALSE(state.untick("ZZ3"));
}

TEST(TechPackListFilter, CellTextsAndSeasonChoices) {
    Record fields{{"created_at", "2025-03-04 10:00:00"}, {"style_code", "A1"}, {"po_summary", ""},
                  {"bom_summary", "Body\nJERSEY"}, {"updated_at", ""}, {"last_updated", "2025-01-02"},
                  {"latest_user", "-"}};
    // The empty updated_at falls back to last_updated here too. That value has no time part, so
    // its cell shows the date alone, while created_at shows date and time.
    std::vector<std::string> cells = build_tech_pack_tree_values(fields, true);
    ASSERT_EQ(cells.size(), 19u);
    EXPECT_EQ(cells[0], "4-Mar-2025 10:00:00");
    EXPECT_EQ(cells[1], "[x]");
    EXPECT_EQ(cells[3], "A1");
    EXPECT_EQ(cells[6], "-");
    EXPECT_EQ(cells[9], "Body\nJERSEY");
    EXPECT_EQ(cells[10], "");
    EXPECT_EQ(cells[17], "2-Jan-2025");

    // Years are cut off before choices are compared: "Spring 2025", "SPRING-25" and "spring"
    // become one Spring, and "Fall / 2024" becomes Fall. The library's overview season is used
    // instead of its top-level "x", and "N/A" and "-" give no choice. The order ignores case, so
    // "autumn" comes before Fall and keeps its lower-case spelling.
    TechPackRows rows = {row({{"season_base", "Spring 2025"}, {"season_year", ""}}),
                         row({{"season_base", ""}, {"season", "N/A"}})};
    std::vector<RecordPtr> library = {std::make_shared<const Record>(
        Record{{"season", "x"}, {"overview_data", {{"season", "SPRING-25"}}}})};
    std::vector<CostingRowPtr> costing = {std::make_shared<const costing::StyleRow>(Record{{"season", "spring"}}),
                                          std::make_shared<const costing::StyleRow>(Record{{"season", "-"}})};
    Records orders = {Record{{"season", "Fall / 2024"}}, Record{{"season", "autumn"}}};
    EXPECT_EQ(collect_existing_tech_pack_season_options(rows, library, costing, orders),
              (std::vector<std::string>{"autumn", "Fall", "Spring"}));
}

}  // namespace
}  // namespace moravel::domain::techpack
