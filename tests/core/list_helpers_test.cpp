/*
 * Pins down how list pages sort, filter and tick their rows. Cell text becomes a typed SortKey
 * chosen by the column key, so the sorting tests compare keys with each other or with a key built
 * by hand. The date readers feed the range check, and the row filter combines text search with
 * such ranges. The heading and option helpers are plain steps on a small value: each test feeds
 * one result into the next call or looks a value up in both directions.
 */
#include "core/list_helpers.h"

#include <gtest/gtest.h>

using namespace moravel;

namespace {
// The time defaults to midnight, which is what a date without a time must compare equal to.
LocalDateTime at(int y, int m, int d, int h = 0, int mi = 0, int s = 0) { return {y, m, d, h, mi, s, 0}; }
}  // namespace

TEST(SortValue, WholeNumbersAmountsAndText) {
    // The digits are joined across other characters and leading zeros do not count: 00123 and 2
    // give 1232.
    EXPECT_EQ(parse_sort_value("po_number", "PO-00123/2"), SortKey(digits_number("1232")));
    EXPECT_EQ(parse_sort_value("po_number", "no digits"), SortKey(DigitNumber{}));
    EXPECT_LT(parse_sort_value("po_number", "PO 99"), parse_sort_value("po_number", "PO 100"));
    // These differ only in the 24th digit, beyond what a 64-bit integer or a double can hold, so a
    // key narrowed to either would lose the order.
    EXPECT_LT(parse_sort_value("total_qty", "123456789012345678901234"),
              parse_sort_value("total_qty", "123456789012345678901235"));

    // A minus counts only directly before the number: -12.5 stays negative, while -$5.25 gives
    // 5.25. Text without a number sorts as zero.
    struct Amount {
        const char* in;
        double out;
    } amounts[] = {{"$1,234.50", 1234.5}, {"USD 12", 12.0}, {"", 0.0}, {"-$5.25", 5.25},
                   {"-12.5", -12.5},      {"$ 7", 7.0},     {"n/a", 0.0}, {"cost 3.", 3.0}};
    for (const auto& a : amounts) EXPECT_EQ(parse_sort_value("total_cost", a.in), SortKey(a.out)) << a.in;

    EXPECT_EQ(parse_sort_value("vendor", "ABC Ltd"), parse_sort_value("vendor", "abc ltd"));
    // Sizes are put in wearing order; alphabetical order would give M, S, XL.
    EXPECT_EQ(parse_sort_value("size_range", "XL-S-M"), SortKey(std::vector<std::string>{"S", "M", "XL"}));
    EXPECT_EQ(parse_sort_value("size_scale", ""), SortKey(std::vector<std::string>{}));
}

// Each neighbouring pair must be strictly less, which fixes the order of the whole list. Dũng
// before ĐÀO shows that đ is a letter after d, not a d with a mark, and the mixed capitals show
// that case does not decide.
TEST(SortValue, TextFollowsUnicodeOrderWithoutRegardToCase) {
    // Sorted as a reader expects, whatever the case.
    const std::vector<std::string> expected = {"an", "Ánh", "bình", "Dũng", "ĐÀO", "đức", "Ết", "zeta"};
    for (const auto& key : {"vendor", "color"}) {
        for (std::size_t i = 1; i < expected.size(); ++i) {
            EXPECT_LT(parse_sort_value(key, expected[i - 1]), parse_sort_value(key, expected[i]))
                << expected[i - 1] << " / " << expected[i];
            EXPECT_LT(parse_costing_sort_value(key, expected[i - 1]), parse_costing_sort_value(key, expected[i]));
        }
    }
    EXPECT_EQ(parse_sort_value("vendor", "ĐÀO"), parse_sort_value("vendor", "đào"));
    EXPECT_NE(parse_sort_value("vendor", "dao"), parse_sort_value("vendor", "đào"));
}

TEST(SortValue, DatesSortMissingFirst) {
    // Of several dates in a cell the earliest is the key, here 1 February; the trailing +2 is not
    // read as a date.
    EXPECT_EQ(parse_sort_value("ship_date", "5-Mar-2024, 1-Feb-2024\n+2"), SortKey(at(2024, 2, 1)));
    EXPECT_EQ(parse_sort_value("ship_date", ""), SortKey(LocalDateTime::earliest()));
    EXPECT_EQ(parse_sort_value("created_at", "2024-03-05 14:07:00"), SortKey(at(2024, 3, 5, 14, 7)));
    EXPECT_EQ(parse_sort_value("updated_at", "garbage"), SortKey(LocalDateTime::earliest()));
    // An empty date must come before even a very old real one.
    EXPECT_LT(parse_sort_value("ihd", ""), parse_sort_value("ihd", "1-Jan-1900"));
}

// Letters are compared first without case, then the number by value: AB10 follows ab9, though as
// plain text 1 comes before 9, and AC1 follows both.
TEST(SortValue, CostingStylesByLettersThenNumber) {
    const auto ab9 = parse_costing_sort_value("style_code", "ab9");
    const auto ab10 = parse_costing_sort_value("style_code", "AB10");
    const auto ac1 = parse_costing_sort_value("style_code", "AC1");
    EXPECT_LT(ab9, ab10);
    EXPECT_LT(ab10, ac1);
    EXPECT_EQ(parse_costing_sort_value("item_retail", " $1,299.99 "), SortKey(1299.99));
    EXPECT_EQ(parse_costing_sort_value("item_retail", "TBD"), SortKey(0.0));
    EXPECT_EQ(parse_costing_sort_value("min_qty", "1,200 pcs"), SortKey(digits_number("1200")));
    EXPECT_EQ(parse_costing_sort_value("created_at", ""), SortKey(LocalDateTime::earliest()));
    EXPECT_EQ(parse_costing_sort_value("collection", "Spring"), parse_costing_sort_value("collection", "SPRING"));
    EXPECT_LT(parse_costing_sort_value("collection", "spring"), parse_costing_sort_value("collection", "Summer"));
}

// With slashes the day comes first, so 03/05/2024 is 3 May. When the second number cannot be a
// month, the order is swapped: 12/25/2024 is 25 December. 13/25/2024 fits neither way and gives
// nothing, as does a day the month lacks.
TEST(FilterDate, ReadsDayFirstAndNamedMonths) {
    struct Case {
        const char* in;
        std::optional<CalendarDate> out;
    } cases[] = {
        {"03/05/2024", CalendarDate{2024, 5, 3}},  {"13/25/2024", std::nullopt},
        {"2024-3-5", CalendarDate{2024, 3, 5}},    {"5-MAR-2024", CalendarDate{2024, 3, 5}},
        {"5-march-2024", CalendarDate{2024, 3, 5}}, {"12/25/2024", CalendarDate{2024, 12, 25}},
        {" ", std::nullopt},                       {"2024-03-05 14:00:00", CalendarDate{2024, 3, 5}},
        {"abc", std::nullopt},                     {"2024-02-30", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date_filter_value(c.in), c.out) << c.in;
    EXPECT_EQ(parse_nearest_date_sort_value("+3, 2024"), std::nullopt);
    // Unlike the filter value, this reader takes the month first: the two dates are 3 October and
    // 3 September, and the earlier is returned.
    EXPECT_EQ(parse_nearest_date_sort_value("10/03/2024, 9/03/2024"), (CalendarDate{2024, 9, 3}));
}

// The time of day is dropped, so 14:00 on the last day is still inside. A bound that is filled in
// but unreadable matches no row, and a missing or unreadable value fails once a bound is set; with
// both bounds blank even null passes. Bounds read day first: 04/03/2024 is 4 March, one day before
// the row.
TEST(DateRange, CalendarDatesWithInclusiveBounds) {
    struct Case {
        Json value;
        const char* from;
        const char* to;
        bool expected;
    } cases[] = {
        {"2024-03-05 14:00:00", "2024-03-05", "5-Mar-2024", true},
        {"2024-03-05 14:00:00", "abc", "", false},
        {"2024-03-05 14:00:00", "", "xyz", false},
        {"2024-03-05 14:00:00", "06/03/2024", "", false},
        {"2024-03-05 14:00:00", "", "04/03/2024", false},
        {"2024-03-05 14:00:00", "", "", true},
        {"", "", "", true},
        {nullptr, "", "", true},
        {"", "2024-01-01", "", false},
        {"not a date", "", "2030-01-01", false},
        {"03/05/2024", "04/03/2024", "06/03/2024", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_within_date_range(c.value, c.from, c.to), c.expected) << c.value.dump() << " " << c.from << " " << c.to;
}

TEST(HeadingClick, SameColumnFlipsOtherColumnStartsAscending) {
    ListSort sort{"po_number", "desc"};
    sort = sort_after_heading_click(sort, "vendor");
    EXPECT_EQ(sort, (ListSort{"vendor", "asc"}));
    sort = sort_after_heading_click(sort, "vendor");
    EXPECT_EQ(sort, (ListSort{"vendor", "desc"}));
    sort = sort_after_heading_click(sort, "vendor");
    EXPECT_EQ(sort, (ListSort{"vendor", "asc"}));
    // A direction that is not known counts as ascending, so the click turns it to desc.
    EXPECT_EQ(sort_after_heading_click({"vendor", "weird"}, "vendor"), (ListSort{"vendor", "desc"}));
}

// One unticked visible row is enough for the click to tick them all; only when all are ticked does
// it untick them. Ticks on rows out of view survive both, and an empty view changes nothing.
TEST(HeadingClick, TickHeadingTicksOrUnticksVisibleRows) {
    std::set<std::string> ticked{"a", "hidden"};
    const std::vector<std::string> visible{"a", "b"};
    toggle_visible_ticks(ticked, visible);
    EXPECT_EQ(ticked, (std::set<std::string>{"a", "b", "hidden"}));
    toggle_visible_ticks(ticked, visible);
    EXPECT_EQ(ticked, (std::set<std::string>{"hidden"}));
    toggle_visible_ticks(ticked, {});
    EXPECT_EQ(ticked, (std::set<std::string>{"hidden"}));
}

// An unknown key is shown as it stands. Two options share label_one, and the search by label
// returns the first, a.
TEST(Options, TranslateAndFindByLabel) {
    const ListOptions options = {{"a", "label_one"}, {"b", "label_two"}, {"c", "label_one"}};
    auto label = [](const ListOption& o) { return "L:" + std::string(o.text_key); };
    EXPECT_EQ(translate_option(options, "b", label), "L:label_two");
    EXPECT_EQ(translate_option(options, "zzz", label), "zzz");
    EXPECT_EQ(option_key_for_label(options, "L:label_one", label), "a");
    EXPECT_EQ(option_key_for_label(options, "nothing", label), std::nullopt);
}

// The query abc def runs from the end of style into the start of vendor, so a search over all
// fields looks at their values together. Dates are searched as displayed: 5-mar matches but the
// stored form 2024-03 does not. Zero and a missing field both show as a dash. Case and outer
// spaces, the no-break space included, are ignored, but accents count.
TEST(FilterRow, MatchesDisplayValuesOrDateRanges) {
    const std::set<std::string, std::less<>> dates{"created_at"};
    const std::vector<std::string> all{"style", "vendor", "created_at", "qty"};
    const Record row = {{"style", "XYabc"},
                        {"vendor", "defLtd"},
                        {"created_at", "2024-03-05 09:00:00"},
                        {"qty", 0},
                        {"buyer", "Công ty ĐÔNG Á"}};
    struct Case {
        ListFilter filter;
        bool expected;
    } cases[] = {
        {{"__all__", "abc def", "", ""}, true},
        {{"", "ABC", "", ""}, true},
        {{"vendor", "ltd", "", ""}, true},
        {{"vendor", "abc", "", ""}, false},
        {{"created_at", "", "2024-03-01", ""}, true},
        {{"created_at", "zzz", "2024-03-06", ""}, false},
        {{"created_at", "5-mar", "", ""}, true},
        {{"created_at", "2024-03", "", ""}, false},
        {{"qty", "-", "", ""}, true},
        {{"missing_field", "-", "", ""}, true},
        {{"style", "", "", ""}, true},
        {{"style", "  XYA ", "", ""}, true},
        {{"buyer", "đông á", "", ""}, true},
        {{"buyer", "CÔNG TY", "", ""}, true},
        {{"buyer", "dong a", "", ""}, false},
        {{"buyer", "\u00a0đông\u00a0", "", ""}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter_matches_row(row, c.filter, dates, all), c.expected)
            << c.filter.field << "/" << c.filter.query << "/" << c.filter.from;

    // The stored style XYabc does not contain the query, so a match proves that the getter's value
    // is used instead.
    auto getter = [](const Record&, std::string_view field) -> Json { return field == "style" ? "From getter" : ""; };
    EXPECT_TRUE(filter_matches_row(row, {"style", "getter", "", ""}, dates, all, getter));
}

// A field in the date set alone turns the first flag off and the second on; being in the range set
// as well keeps both on. The last call leaves that set out.
TEST(FilterRow, EntriesFollowTheChosenField) {
    const std::set<std::string, std::less<>> dates{"created_at", "request_number"};
    const std::set<std::string, std::less<>> ranges{"request_number"};
    EXPECT_EQ(filter_input_state("__all__", dates, ranges), (FilterInputState{true, false}));
    EXPECT_EQ(filter_input_state("created_at", dates, ranges), (FilterInputState{false, true}));
    EXPECT_EQ(filter_input_state("request_number", dates, ranges), (FilterInputState{true, true}));
    EXPECT_EQ(filter_input_state("style", dates), (FilterInputState{true, false}));
}
