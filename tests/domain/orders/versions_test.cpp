// Versions, latest versions and display rows of the purchase-order list.
#include "domain/orders/versions.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::orders;

namespace {

Record line(const std::string& style, const std::string& size = "", const std::string& pack = "",
            const std::string& cost = "") {
    return Record{{"mfg_style", style}, {"size_desc", size}, {"pack_qty", pack}, {"cost_unit", cost}};
}

// The items go only into the raw_json text, not onto the row itself, so code under test has to
// parse that text to see them. Both timestamps get the same value, and a test that needs them to
// differ must overwrite one. No style or status is set.
Record version(std::int64_t id, const std::string& po, const std::string& date, Json items = Json::array(),
               const std::string& created = "2025-01-01 00:00:00") {
    Record raw{{"po_number", po}, {"items", items}};
    return Record{{"id", id},           {"po_number", po},       {"po_date", date},     {"po_time", "10:00"},
                  {"created_at", created}, {"updated_at", created}, {"raw_json", raw.dump()}};
}

// Keeps the order of the rows, so comparisons with it check the sorting as well as the content.
std::vector<std::int64_t> ids_of(const Records& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row_order_id(row));
    return ids;
}

}  // namespace

TEST(VersionDateTime, FormatsInTheirOrder) {
    // 02/03 reads as 3 February, while 13/02 can't be month first and becomes 13 February. On the
    // twelve-hour clock 9:05:07 pm gives 21:05:07 and 12:30 AM gives 0:30. An empty or "-" time
    // means midnight, but without a readable date there is no result at all, even when the time is
    // fine. Month names and two-digit years count as unreadable dates.
    struct Case {
        const char* date;
        const char* time;
        std::optional<LocalDateTime> when;
    } cases[] = {
        {"02/03/2025", "", LocalDateTime{2025, 2, 3}},      // month first
        {"13/02/2025", "-", LocalDateTime{2025, 2, 13}},    // day first when month first fails
        {"2025-1-5", "7:05", LocalDateTime{2025, 1, 5, 7, 5}},
        {"1/5/2025", "9:05:07 pm", LocalDateTime{2025, 1, 5, 21, 5, 7}},
        {"1/5/2025", "12:30 AM", LocalDateTime{2025, 1, 5, 0, 30}},
        {"1/5/2025", "noon", LocalDateTime{2025, 1, 5}},     // unreadable time: midnight
        {"-", "10:00", std::nullopt},
        {"5-Jan-2025", "10:00", std::nullopt},
        {"1/5/25", "", std::nullopt},
    };
    for (const auto& c : cases) {
        Record row{{"po_date", c.date}, {"po_time", c.time}};
        EXPECT_EQ(parse_purchase_order_version_datetime(row), c.when) << c.date << " " << c.time;
    }
}

TEST(LatestVersions, OrderingRules) {
    struct Case {
        const char* what;
        Records rows;
        std::int64_t latest;
    };
    // Takes the row by value and returns the changed copy, so a single field can be altered inside
    // the table's initializers.
    auto with = [](Record row, const char* key, Json value) {
        row[key] = std::move(value);
        return row;
    };
    // In the rules above the id, the expected winner is the row with id 1, so a comparison that
    // fell through to the id would pick 2 and fail. The codes end in 100 and 99 because they must
    // compare as numbers: as text, "99" would come out greater than "100".
    Case cases[] = {
        {"the later PO date wins over the later import",
         {version(1, "1001", "01/20/2025"), version(2, "1001", "01/15/2025", Json::array(), "2025-02-01 00:00:00")},
         1},
        {"equal dates: the greater document code number",
         {with(version(1, "1001", "01/20/2025"), "simple_domestic_pt", "RazudoViruvizaRE-100"),
          with(version(2, "1001", "01/20/2025"), "simple_domestic_pt", "RazudoViruvizaRE-99")},
         1},
        {"equal codes: the greater created_at",
         {version(1, "1001", "01/20/2025", Json::array(), "2025-03-01 00:00:00"),
          version(2, "1001", "01/20/2025", Json::array(), "2025-02-01 00:00:00")},
         1},
        {"then the greater updated_at",
         {with(version(1, "1001", "01/20/2025"), "updated_at", "2025-05-01"), version(2, "1001", "01/20/2025")},
         1},
        {"then the greater id", {version(1, "1001", "01/20/2025"), version(2, "1001", "01/20/2025")}, 2},
        {"an undated version never wins",
         {version(1, "1001", "-", Json::array(), "2030-01-01 00:00:00"), version(2, "1001", "01/01/2020")},
         2},
    };
    for (const auto& c : cases) {
        auto latest = extract_latest_purchase_order_versions(c.rows);
        // Must stop the test here when the group is empty, since the next lines index the first
        // element.
        ASSERT_EQ(latest.size(), 1u) << c.what;
        EXPECT_EQ(row_order_id(latest[0]), c.latest) << c.what;
        // Numbers follow the version order, not the ids or the import: in the first case id 1 was
        // imported earlier, yet it is version 2 because its PO date is later.
        EXPECT_EQ(latest[0]["version_number"], 2) << c.what;
    }
}

// "po-1001" and "PO-1001 " differ in case and a trailing blank but are one PO, so id 1 is dropped
// in favour of the later id 2. Blank numbers must not be taken as one shared PO, or ids 3 and 4
// would merge.
TEST(LatestVersions, GroupsByNumberElseById) {
    Records rows = {version(1, "po-1001", "01/01/2025"), version(2, "PO-1001 ", "01/02/2025"),
                    version(3, "", "01/03/2025"), version(4, "", "01/04/2025")};
    auto latest = extract_latest_purchase_order_versions(rows);
    // One PO of two versions; the rows without numbers are separate POs. Greatest key first.
    EXPECT_EQ(ids_of(latest), (std::vector<std::int64_t>{4, 3, 2}));
    EXPECT_EQ(latest[2]["version_number"], 2);
    EXPECT_EQ(latest[0]["version_number"], 1);
    EXPECT_FALSE(rows[1].contains("version_number"));  // the input is not changed
}

TEST(DisplayRows, OneRowPerStyleWithItsOwnLines) {
    // "abc-1234" and "ABC1234" are one style once case and dash are ignored, so its display row
    // collects the S and M lines. XYZ5678 keeps only the L line.
    Json items = Json::array({line("abc-1234", "S", "1", "$5.00"), line("ABC1234", "M", "2", "$5.00"),
                              line("XYZ5678", "L", "3", "$7.00")});
    Record row = version(7, "PO-7", "01/01/2025", items);
    row["style"] = "ABC-1234, XYZ5678";
    // The lookups build their answers from the argument they get, which lets the checks below show
    // exactly which spelling or id was passed.
    EnrichLookups lookups{[](const std::string& style) { return "buyer of " + style; },
                          [](std::int64_t id) { return id == 7 ? std::string("Lan") : std::string(); }};
    auto lists = build_order_lists({row}, lookups, [](const std::string& code) { return "SS " + code; });
    ASSERT_EQ(lists.display_rows.size(), 2u);
    const auto& a = lists.display_rows[0];
    const auto& b = lists.display_rows[1];
    EXPECT_EQ(po_tree_item_display_id(a), "7::ABC1234");
    EXPECT_EQ(po_tree_item_display_id(b), "7::XYZ5678");
    EXPECT_EQ(a["buyer"], "buyer of ABC-1234");
    // The buyer is looked up once per version, under the first style as the row spells it, so the
    // XYZ5678 row also shows the buyer of ABC-1234. The season is instead looked up with the row's
    // own code in its plain form, ABC1234.
    EXPECT_EQ(b["buyer"], "buyer of ABC-1234");
    EXPECT_EQ(a["season"], "SS ABC1234");
    EXPECT_EQ(a["line_cost"], "$5.00");
    EXPECT_EQ(b["line_cost"], "$7.00");
    EXPECT_EQ(a["size_range"], "S-M-L");  // the whole version's sizes
    // The sizes of a display row are kept beside it at the same index, and they cover its own
    // lines only: S with pack 1 and M with pack 2.
    EXPECT_EQ(lists.row_sizes[0], (std::pair<std::string, std::string>{"S-M", "1-2"}));
    EXPECT_EQ(lists.row_sizes[1], (std::pair<std::string, std::string>{"L", "3"}));
    EXPECT_EQ(a["latest_user"], "Lan");
    // Neither the row nor its raw record names a status or an active flag, so these are the
    // defaults.
    EXPECT_EQ(a["status"], "draft");
    EXPECT_EQ(a["active"], "Active");
    // The order id can be read back from the part of the display id before the "::".
    EXPECT_EQ(po_tree_item_order_id("7::ABC1234"), 7);
}

TEST(DisplayRows, WithoutStylesAndWithUnmatchedStyle) {
    Record plain = version(0, "PO-0", "01/01/2025");
    // With the id gone, the display id falls back to the PO number and the base order id to 0.
    plain.erase("id");
    auto rows = build_purchase_order_style_display_rows({plain}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["po_display_row_id"], "PO-0");
    EXPECT_EQ(rows[0]["po_base_order_id"], 0);

    Record styled = version(4, "PO-4", "01/01/2025", Json::array({line("AAA1", "", "", "$1"), line("BBB2", "", "", "$2")}));
    styled["style"] = "ZZZ9";
    styled["raw_json"] = Record{{"items", Json::array({line("AAA1", "", "", "$1"), line("BBB2", "", "", "$2")})}}.dump();
    EXPECT_EQ(summarize_order_line_item_values(styled, "cost_unit"), "$1, $2");  // no line of ZZZ9: all lines
}

// Two builders must agree: one hands back the versions as well, the other leaves that list empty.
// Rows and sizes are compared over the same inputs, so a change to how one of them builds rows has
// to be made in both.
TEST(DisplayRows, TheListsWithoutVersionsHoldTheSameRowsAndSizes) {
    auto styled = [](std::int64_t id, const std::string& po, const std::string& date, const char* style, Json items) {
        Record row = version(id, po, date, std::move(items));
        // A null style leaves the key out altogether, which is how the case with styles in its
        // lines only is made.
        if (style) row["style"] = style;
        return row;
    };
    Json two_styles = Json::array({line("ABC1", "S", "1", "$5"), line("XYZ2", "L", "3", "$7")});
    struct Case {
        const char* what;
        Records versions;
    } cases[] = {
        {"no style and no lines", {version(1, "PO-1", "01/01/2025")}},
        {"one style", {styled(2, "PO-2", "01/01/2025", "ABC1", Json::array({line("ABC1", "M", "2", "$5")}))}},
        {"two styles", {styled(3, "PO-3", "01/01/2025", "ABC1, XYZ2", two_styles)}},
        {"styles of the lines only", {styled(4, "PO-4", "01/01/2025", nullptr, two_styles)}},
        {"versions of one PO and another PO",
         {styled(5, "PO-5", "01/01/2025", "ABC1", two_styles), styled(6, "PO-5", "02/01/2025", "XYZ2", two_styles),
          styled(7, "PO-7", "01/03/2025", "ABC1, XYZ2", two_styles), version(8, "", "")}},
    };
    EnrichLookups lookups{[](const std::string& style) { return "buyer of " + style; },
                          [](std::int64_t id) { return "user " + std::to_string(id); }};
    SeasonLookup season_of = [](const std::string& code) { return "SS " + code; };
    for (const auto& c : cases) {
        const OrderLists kept = build_order_lists(c.versions, lookups, season_of);
        const OrderLists shown = build_order_display_lists(c.versions, lookups, season_of);
        EXPECT_TRUE(shown.versions.empty()) << c.what;
        // Two empty lists would compare equal, so this makes sure there is something to compare.
        ASSERT_FALSE(kept.display_rows.empty()) << c.what;
        EXPECT_EQ(shown.display_rows, kept.display_rows) << c.what;
        EXPECT_EQ(shown.row_sizes, kept.row_sizes) << c.what;
        // The raw record must still be text on the finished rows, not a parsed map.
        for (const Record& row : shown.display_rows) EXPECT_TRUE(row["raw_json"].is_string()) << c.what;
    }
}

TEST(Sizes, RangeAndScale) {
    // The lower-case "m" repeats "M", and the first pack quantity stays, so the scale shows 2 and
    // not 9. The 3XL line has no pack quantity, to show what stands in its place.
    Records items = {line("A", "S", "1"), line("A", "M", "2"), line("A", "L", "2"), line("A", "XL", "1"),
                     line("A", "m", "9"), line("B", "3XL", "")};
    // With an empty style text, B's 3XL is not part of the result; it appears only once both
    // styles are named.
    EXPECT_EQ(summarize_order_sizes(items, ""), (std::pair<std::string, std::string>{"S-M-L-XL", "1-2-2-1"}));
    // The scale ends in two dashes: one joins the parts, the other stands for the missing quantity
    // of 3XL.
    EXPECT_EQ(summarize_order_sizes(items, "A, B"),
              (std::pair<std::string, std::string>{"S-M-L-XL-3XL", "1-2-2-1--"}));
    EXPECT_EQ(summarize_order_sizes(Records{}, ""), (std::pair<std::string, std::string>{"-", "-"}));
}

TEST(Enrichment, StatusAndActiveFallBackToTheRawRecord) {
    // An empty status counts as missing, so the raw record's value is used, in lower case. Its
    // flag is the text "no", which has to become a real false.
    Record row{{"id", 3}, {"status", ""}, {"raw_json", R"({"status":"Approved","is_active":"no"})"}};
    Record enriched = enrich_order_row(row, {});
    EXPECT_EQ(enriched["status"], "approved");
    EXPECT_EQ(enriched["is_active"], false);
    EXPECT_EQ(enriched["active"], "Inactive");
    EXPECT_EQ(enriched["latest_user"], "-");
    // The row's own flag now decides, and the number 1 counts as true. Text that doesn't parse
    // must not raise an error: status and sizes fall back to their defaults.
    row["is_active"] = 1;
    row["raw_json"] = "not json";
    enriched = enrich_order_row(row, {});
    EXPECT_EQ(enriched["is_active"], true);
    EXPECT_EQ(enriched["status"], "draft");
    EXPECT_EQ(enriched["size_range"], "-");
}

TEST(Enrichment, OneReadOfTheReaderMapServesStatusStylesAndRow) {
    // The status is a blank, not an empty text, and still gives way to the raw record. Both item
    // lists of the raw record name styles, one under mfg_style and one under style_code.
    Record row{{"id", 3}, {"status", " "}, {"style", "ab-1; cd 2"},
               {"raw_json", R"({"status":"Approved","items":[{"mfg_style":"EF-3","size_desc":"M"}],)"
                            R"("line_items":[{"style_code":"ab1"}]})"}};
    const OrderVersionView order(row);
    EXPECT_EQ(order_workflow_status(order), "approved");
    // The row's own styles come first, split at the semicolon and reduced to capitals and digits,
    // then those of the items. The "ab1" of the second list is already there as AB1 and isn't
    // added again.
    EXPECT_EQ(extract_order_style_codes(order), (std::vector<std::string>{"AB1", "CD2", "EF3"}));
    const Record detail{{"items", Json::array({Record{{"mfg_style", "gh 4"}}})}};
    // Codes of the separate detail record are added after the others, so "gh 4" ends up last as
    // GH4.
    EXPECT_EQ(extract_order_style_codes(order, &detail), (std::vector<std::string>{"AB1", "CD2", "EF3", "GH4"}));
    EXPECT_EQ(enrich_order_row(order, {}), enrich_order_row(row, {}));
    // The row's own status wins, and then the reader map is not needed.
    row["status"] = "Checking";
    row["raw_json"] = "not json";
    EXPECT_EQ(order_workflow_status(OrderVersionView(row)), "checking");
}

// Id 6 carries " po-1", which matches PO-1 despite blank and case, so asking for it returns both
// versions. An id that isn't in the list returns just itself, while 0 means no order and returns
// nothing.
TEST(VersionIds, EveryVersionOfThePo) {
    Records versions = {version(5, "PO-1", "01/01/2025"), version(6, " po-1", "01/02/2025"),
                        version(7, "PO-2", "01/01/2025")};
    EXPECT_EQ(purchase_order_version_ids_for_order_id(6, versions, {}), (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(purchase_order_version_ids_for_order_id(99, versions, {}), (std::vector<std::int64_t>{99}));
    EXPECT_TRUE(purchase_order_version_ids_for_order_id(0, versions, {}).empty());
    // The newest PO date leads, not the highest id: 6 is dated 2 January and 7 the first.
    EXPECT_EQ(ids_of(extract_latest_purchase_order_versions(versions)), (std::vector<std::int64_t>{6, 7}));
}

// Store number and mark-for get a label, name and address don't, and the address is trimmed. An
// empty store number drops its whole line, so no bare "Store:" label is left over.
TEST(ShipTo, PresentLinesJoined) {
    Record header{{"ship_to_name", "ACME"}, {"store_number", "123"}, {"ship_to_address", " 1 Road "},
                  {"mark_for", "X"}};
    EXPECT_EQ(build_ship_to_full(header), "ACME\nStore: 123\n1 Road\nMark For: X");
    EXPECT_EQ(build_ship_to_full(Record{{"store_number", ""}, {"mark_for", "DC"}}), "Mark For: DC");
}
