/*
 * Checks how style records, costing rows, samples and orders become one list row per style, and
 * how such rows are refreshed later. Most tests fill a set of sources, turn orders into a map of
 * links by style, pass both to the row builder and read single columns back as text. Style codes
 * are normalised on the way, so "cst-1" and "CST1" meet in one row. Further tests pin the link,
 * date and sample rules by themselves, and the last ones refresh rows from a newer library, as a
 * separate list and in place.
 */
#include "domain/techpack/rows.h"

#include "core/style_code.h"
#include "domain/techpack/tech_pack_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace moravel::domain::techpack {
namespace {

// Library records are held by shared pointer to const, which lets the tests compare pointers to
// prove that a row shares its record and does not copy it.
RecordPtr shared(Record r) { return std::make_shared<const Record>(std::move(r)); }
CostingRowPtr costing_row(Record r) { return std::make_shared<const costing::StyleRow>(std::move(r)); }

// Lays the extra keys over a default record at the top level only. A nested object such as
// overview_data replaces the default one whole, so its other default entries are gone.
Record tech_pack(const std::string& style, Record extra = Record::object()) {
    Record record = data::default_tech_pack_record(style);
    for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
    return record;
}

// One order may name several styles, parted by commas, in its style text. The ship date is what
// later appears as "ihd" in the links.
Record order(int id, const std::string& po, const std::string& styles, const std::string& status,
             const std::string& ship_date = "") {
    return Record{{"id", id}, {"po_number", po}, {"style", styles}, {"status", status}, {"ship_date", ship_date}};
}

// The code must be given in its normalised form, since the comparison is exact. The pointer leads
// into the given rows and is good only while they live unchanged.
const TechPackListRow* row_of(const TechPackRows& rows, const std::string& style) {
    for (const auto& row : rows)
        if (row.style_code() == style) return &row;
    return nullptr;
}

// A missing row and a missing key give different marker texts, so a failed check prints which of
// the two happened. The value must be text, as any other type makes the conversion throw.
std::string field(const TechPackListRow* row, const char* key) {
    return row ? row->fields.value(key, Json("<none>")).get<std::string>() : "<no row>";
}

TEST(TechPackRows, OneRowPerStyleFromEverySource) {
    TechPackRowSources sources;
    sources.costing_items = {
        costing_row(Record{{"style_code", "cst-1"}, {"season", "Fall"}, {"collection", "Coll A"}, {"total_units", 1200},
                      {"inner_pack", 6}, {"created_at", "2025-02-01 09:00:00"},
                      {"variants", Json::array({Record{{"image_path", ""}}, Record{{"image_path", " /img/a.png "}}})}}),
        costing_row(Record{{"style_code", "CST1"}, {"season", "Spring"}, {"collection", "Coll B"},
                      {"created_at", "2025-01-05 08:00:00"}})};
    // LEAD1 also stands in the order rows below, and HID1 is on the hidden list, so the library
    // covers both a style met twice and one that must not appear.
    sources.library = {
        shared(tech_pack("LEAD1", Record{{"overview_data",
                                          {{"lead_style_no", "lead"}, {"season", "Spring-2025"},
                                           {"treatments", Json::array({"Wash", "", "Dye"})}}},
                                         {"pom_data", Json::array({Record{{"size_headers",
                                                                           Json::array({"xl", "S", "XXL", "M"})}}})}})),
        shared(tech_pack("BABY1", Record{{"season", "FA25"}, {"season_year", "2025"},
                                         {"overview_data", {{"lead_style_no", "abc-123"},
                                                            {"size_ranges", Json::array({"MISSY_S-XL", "PLUS"})}}}})),
        shared(tech_pack("HID1"))};
    // The two later samples share the same creation time, which sets up the tie checked further
    // down.
    sources.sample_records = {
        Record{{"style", "smp-1"}, {"sample_type", "FIT 1"}, {"created_at", "2025-01-01"}},
        Record{{"style_code", "SMP1"}, {"sample_type", "PP"}, {"created_at", "2025-01-02"}},
        Record{{"style_code", "SMP1"}, {"sample_type", "FIT 2"}, {"created_at", "2025-01-02"}}};
    sources.order_rows = {Record{{"style", "DRAFT1"}}, Record{{"style", "LEAD1"}}};
    sources.hidden_styles = {"HID1"};
    // An empty user name is the sign for "none known"; the row then shows "-", as BABY1 does.
    sources.latest_user_of = [](const std::string& style) { return style == "LEAD1" ? "Lan" : ""; };
    // Order 7 links LEAD1, and order 8 links LEAD1 and BABY1 despite the blanks around its number
    // and the capital in its status. Order 9 is a draft and yields no link, so DRAFT1 gets its row
    // from the order rows alone.
    PoLinkMap links = build_tech_pack_po_mapping(PoMappingSources{
        {order(7, "1001", "LEAD1", "approved", "2025-03-04"), order(8, " 1001 ", "LEAD1, BABY1", "Approved", "2025-03-04"),
         order(9, "2002", "DRAFT1", "draft", "2025-05-01")},
        {},
        {}});

    TechPackRowsBuild build = build_tech_pack_rows(sources, links);
    std::vector<std::string> order_seen;
    for (const auto& row : build.rows) order_seen.push_back(row.style_code());
    // Rows stand in the order in which styles are first met: costing, library, samples, then
    // orders. LEAD1 appears again among the orders and adds no second row.
    EXPECT_EQ(order_seen, (std::vector<std::string>{"CST1", "LEAD1", "BABY1", "SMP1", "DRAFT1"}));

    // The first costing row of a style supplies season, collection, image, units and packs.
    const TechPackListRow* cst = row_of(build.rows, "CST1");
    EXPECT_EQ(field(cst, "season"), "Fall");
    EXPECT_EQ(field(cst, "collection"), "Coll A");
    // The first variant has an empty path and is passed over; the path of the second is trimmed.
    EXPECT_EQ(field(cst, "image_path"), "/img/a.png");
    // The costing row has an inner pack of 6 and no outer pack, so the missing half shows as a
    // dash.
    EXPECT_EQ(field(cst, "production_summary"), "Units 1200 | In/Out 6/-");
    // The creation time is the earliest of all the style's costing rows.
    EXPECT_EQ(field(cst, "created_at"), "2025-01-05 08:00:00");

    const TechPackListRow* lead = row_of(build.rows, "LEAD1");
    // A lead number that is just the word "lead" shows as "Lead", while any real code, like
    // "abc-123" of BABY1, shows normalised as ABC123.
    EXPECT_EQ(field(lead, "parent_summary"), "Lead");
    // "Spring-2025" is split into its base and a two-digit year, and the season column joins them
    // again as "Spring-25".
    EXPECT_EQ(field(lead, "season_base"), "Spring");
    EXPECT_EQ(field(lead, "season_year"), "25");
    EXPECT_EQ(field(lead, "season"), "Spring-25");
    EXPECT_EQ(field(lead, "style_identity"), "LEAD1 Spring-25");
    // Sizes are put in size order, not in the order of the headers, and XXL is written as 2XL: xl,
    // S, XXL, M becomes S M XL 2XL.
    EXPECT_EQ(field(lead, "size_summary"), "S M XL 2XL");
    // Three entries are stored, but the empty one does not count.
    EXPECT_EQ(field(lead, "production_summary"), "2 treatment(s)");
    EXPECT_EQ(field(lead, "quality_summary"), "1 POM model(s)");
    // Two orders with different ids carry the same number, and the count goes by order, so 1001 is
    // listed twice.
    EXPECT_EQ(field(lead, "po_summary"), "2 PO: 1001, 1001");
    // Both links have the same date, and equal dates are shown once.
    EXPECT_EQ(field(lead, "ihd"), "4-Mar-2025");
    // The planned date lies 40 days before the other: 4 March less 40 days is 23 January.
    EXPECT_EQ(field(lead, "ex_fty_date_plan"), "23-Jan-2025");
    EXPECT_EQ(field(lead, "latest_user"), "Lan");

    const TechPackListRow* baby = row_of(build.rows, "BABY1");
    EXPECT_EQ(field(baby, "parent_summary"), "ABC123");
    // The season year is added even though the season text already ends in 25.
    EXPECT_EQ(field(baby, "season"), "FA25-25");
    // The ranges keep their given order here, and the underscore in MISSY_S-XL turns into a blank.
    EXPECT_EQ(field(baby, "size_summary"), "MISSY S-XL PLUS");
    EXPECT_EQ(field(baby, "po_summary"), "1 PO: 1001");
    EXPECT_EQ(field(baby, "latest_user"), "-");

    // Equal keys keep the earlier record's type.
    EXPECT_EQ(field(row_of(build.rows, "SMP1"), "sample_summary"), "PP");

    // A style only on a draft order: an empty record.
    const TechPackListRow* draft = row_of(build.rows, "DRAFT1");
    EXPECT_EQ(field(draft, "season"), "");
    // With no data, season stays empty while season_base shows a dash. The summaries checked next
    // also differ in their text for "nothing yet", so the two groups must not be merged.
    EXPECT_EQ(field(draft, "season_base"), "-");
    EXPECT_EQ(field(draft, "style_identity"), "DRAFT1");
    EXPECT_EQ(field(draft, "collection"), "-");
    for (const char* key : {"construction_summary", "sample_summary", "quality_summary"})
        EXPECT_EQ(field(draft, key), "Pending sync") << key;
    for (const char* key : {"production_summary", "bom_summary", "po_summary", "ihd", "ex_fty_date_plan"})
        EXPECT_EQ(field(draft, key), "-") << key;
    EXPECT_EQ(row_of(build.rows, "HID1"), nullptr);

    // The whole row carries 47 keys in order and shares the record's lists.
    Record json = tech_pack_row_json(*lead);
    // This has to stop the test on a wrong count, because the loop below uses the position to
    // index the list of keys.
    ASSERT_EQ(json.size(), 47u);
    std::size_t i = 0;
    for (auto it = json.begin(); it != json.end(); ++it, ++i) EXPECT_EQ(it.key(), tech_pack_row_keys()[i]);
    EXPECT_EQ(json["pom_data"].size(), 1u);
    // Equal pointers show that the row holds the library's own record.
    EXPECT_EQ(lead->record.get(), sources.library[0].get());
    // LEAD1 has no costing row and gets null here; CST1, next, gets the first of its two costing
    // rows.
    EXPECT_TRUE(json["costing_item"].is_null());
    EXPECT_EQ(tech_pack_row_json(*cst)["costing_item"]["collection"], "Coll A");
}

TEST(TechPackRows, OrderListRowsGiveStylesAndLinksWhenNoStoredOrderIsRead) {
    // The purchase-order module's display rows: one per style of each latest version.
    Record shown = order(5, "7001", "S1", "approved", "2025-03-04");
    shown["vendor_name"] = "Vendor";
    // The raw order also names S3, but the display row stands for S1 alone. The expected row has
    // S1 as its only style, and neither the vendor nor the raw text is carried over.
    shown["raw_json"] = R"({"items":[{"mfg_style":"S1"},{"mfg_style":"S3"}]})";
    shown["season"] = "FW25";
    Records all_orders = {shown, order(6, "7002", "S2", "draft", "2025-04-01")};
    Records rows = tech_pack_order_rows_of(all_orders);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Record{{"id", 5}, {"po_number", "7001"}, {"style", "S1"}, {"season", "FW25"},
                               {"status", "approved"}, {"ship_date", "2025-03-04"}}));

    TechPackRowSources sources;
    sources.order_rows = rows;
    // The stored orders are left empty and the list rows take their place, with no detail reader.
    // S2 still gets a row from its draft order, but no link, hence the dash.
    TechPackRowsBuild build = build_tech_pack_rows(sources, build_tech_pack_po_mapping({{}, rows, {}}));
    ASSERT_EQ(build.rows.size(), 2u);
    EXPECT_EQ(field(row_of(build.rows, "S1"), "po_summary"), "1 PO: 7001");
    EXPECT_EQ(field(row_of(build.rows, "S1"), "ihd"), "4-Mar-2025");
    EXPECT_EQ(field(row_of(build.rows, "S2"), "po_summary"), "-");
}

TEST(TechPackRows, AStyleLinksEachOrderOnce) {
    // List rows repeat an order once per style; an order without an id is known by its PO number.
    Records rows = {order(5, "7001", "S1", "approved", "2025-03-04"), order(5, "7001", "S2", "approved", "2025-03-04"),
                    order(5, "7001", "S1, S2", "approved", "2025-03-04"), order(0, "7002", "S1", "approved"),
                    order(0, "7002", "S1", "approved"), order(6, "7002", "S1", "approved")};
    // The helper writes an id each time, so it has to be removed to get orders known only by their
    // number.
    rows[3].erase("id");
    rows[4].erase("id");
    PoLinkMap links = build_tech_pack_po_mapping({{}, rows, {}});
    // Six rows give S1 three links: order 5 once although it names S1 twice, the two rows without
    // an id as one, and order 6. Order 6 is not merged with the others of number 7002, because an
    // id and a number are different keys.
    ASSERT_EQ(links["S1"].size(), 3u);
    EXPECT_EQ(links["S1"][0]["order_id"], 5);
    EXPECT_EQ(links["S1"][1]["order_id"], "7002");
    EXPECT_EQ(links["S1"][2]["order_id"], 6);
    ASSERT_EQ(links["S2"].size(), 1u);
    // S2 is reached both by its own row and by the shared "S1, S2" row of the same order, and
    // still has one link.
    EXPECT_EQ(links["S2"][0], (Record{{"order_id", 5}, {"po_number", "7001"}, {"ihd", "2025-03-04"},
                                      {"ex_fty_date_plan", "2025-01-23"}}));
}

TEST(TechPackRows, LatestSampleTypeByUpdateThenCreationTime) {
    // For A1 the second sample was created earlier but wins through its update time. For B1 the
    // number reads as "20250105", and at the fifth character "0" sorts after "-", so it beats
    // "2025-01-06". For C1 the blank type is ignored although it is newest, style_code goes before
    // style, and a sample without any time still counts. The sample with no style is dropped.
    Records samples = {Record{{"style", "A1"}, {"sample_type", "FIT 1"}, {"created_at", "2025-01-05"}},
                       Record{{"style", "a-1"}, {"sample_type", " PP "}, {"created_at", "2025-01-01"},
                              {"updated_at", "2025-02-01"}},
                       // Times that are no text compare as their text.
                       Record{{"style", "B1"}, {"sample_type", "FIT 1"}, {"created_at", 20250105}},
                       Record{{"style", "B1"}, {"sample_type", "FIT 2"}, {"created_at", "2025-01-06"}},
                       Record{{"style", "C1"}, {"sample_type", " "}, {"created_at", "2026-01-01"}},
                       Record{{"style_code", "C1"}, {"style", "X1"}, {"sample_type", "TOP"}},
                       Record{{"style", ""}, {"sample_type", "LOST"}}};
    EXPECT_EQ(build_latest_sample_type_by_style(samples),
              (LatestSampleTypes{{"A1", "PP"}, {"B1", "FIT 1"}, {"C1", "TOP"}}));
}

TEST(TechPackRows, StoredOrdersServeOnlyWithoutAnyApprovedLink) {
    TechPackRowSources sources;
    sources.order_rows = {Record{{"style", "S1"}}, Record{{"style", "S2"}}};
    std::vector<std::string> asked;
    // Stands in for the store and notes which styles were asked for, so the test can tell a call
    // with no result from no call at all.
    sources.stored_order_links = [&](const std::vector<std::string>& styles) {
        asked = styles;
        return Record{{"S1", Json::array({Record{{"order_id", 4}, {"po_number", "9001"}}})}};
    };
    TechPackRowsBuild build = build_tech_pack_rows(sources, {});
    EXPECT_EQ(asked, (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(field(row_of(build.rows, "S1"), "po_summary"), "1 PO: 9001");
    // The stored link has a number but no date, so just the order column is filled.
    EXPECT_EQ(field(row_of(build.rows, "S1"), "ihd"), "-");

    asked.clear();
    PoLinkMap links = build_tech_pack_po_mapping({{order(3, "5", "S2", "approved")}, {}, {}});
    build = build_tech_pack_rows(sources, links);
    // One approved link for S2 is enough to skip the store for the whole build, S1 included, and
    // S1 then shows a dash.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(field(row_of(build.rows, "S1"), "po_summary"), "-");
}

TEST(TechPackRows, OrderWithoutStylesReadsItsDetail) {
    int reads = 0;
    PoMappingSources sources{{order(5, "77", "", "approved", "03/04/2025"), order(6, "78", "", "approved")},
                             {},
                             [&](std::int64_t id) -> std::optional<Record> {
                                 ++reads;
                                 // A failing read costs only its own order: the exception does not
                                 // leave the mapping, and order 5 keeps its link.
                                 if (id == 6) throw std::runtime_error("gone");
                                 return Record{{"items", Json::array({Record{{"mfg_style", "x-1"}}})}};
                             }};
    PoLinkMap links = build_tech_pack_po_mapping(sources);
    // Both orders have no style text, so both details are read; the count proves that the failing
    // one was really tried.
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links["X1"][0]["order_id"], 5);
    // The slashed date is read month first, as 4 March, which gives 23 January after taking off 40
    // days.
    EXPECT_EQ(links["X1"][0]["ex_fty_date_plan"], "2025-01-23");
}

TEST(TechPackRows, SummariesOfLinksAndDates) {
    Json five = Json::array();
    for (int n = 1001; n <= 1005; ++n) five.push_back(Record{{"po_number", std::to_string(n)}});
    // Three numbers are written out and the rest counted: 5 less 3 leaves +2. A link with a blank
    // number, as in the next check, does not count.
    EXPECT_EQ(summarize_tech_pack_po_links(five, {}), "5 PO: 1001, 1002, 1003 +2");
    EXPECT_EQ(summarize_tech_pack_po_links(Json::array({Record{{"po_number", " "}}}), {}), "-");

    // Six values shrink to four: the second 1 March is a repeat and the empty one is skipped. Real
    // dates sort first and "soon" comes last, so it is the one hidden behind +1.
    Json dates = Json::array({Record{{"ihd", "2025-05-01"}}, Record{{"ihd", "soon"}}, Record{{"ihd", "2025-03-01"}},
                              Record{{"ihd", "2025-04-01"}}, Record{{"ihd", "2025-03-01"}}, Record{{"ihd", ""}}});
    EXPECT_EQ(summarize_style_po_schedule_values(dates, "ihd"), "1-Mar-2025\n1-Apr-2025\n1-May-2025\n+1");
    EXPECT_EQ(summarize_style_po_schedule_values(Json::array(), "ihd"), "-");

    // 03/04 is taken as 4 March, but 13/04/25 can only be day first: 13 April less 40 days is 4
    // March. A date with a time behind it, an impossible day such as 31 February and an empty text
    // all give an empty plan.
    const struct {
        const char* ihd;
        const char* plan;
    } plans[] = {{"03/04/2025", "2025-01-23"}, {"2025-03-04 00:00:00", ""}, {"2025-03-04", "2025-01-23"},
                 {"4-Mar-2025", "2025-01-23"}, {"4-March-2025", "2025-01-23"}, {"13/04/25", "2025-03-04"},
                 {"31/02/2025", ""}, {"", ""}};
    for (const auto& p : plans) EXPECT_EQ(calculate_ex_fty_date_plan_from_ihd(p.ihd), p.plan) << p.ihd;

    // A build reads each date text once for all its rows; the rows show what
    // the summary of their own links shows, padded and non-text values too.
    Json padded = Json::array({Record{{"ihd", " 2025-03-01\u00a0"}}, Record{{"ihd", 20250301}},
                               Record{{"ihd", "2025-04-01"}}, Record{{"ihd", nullptr}}});
    TechPackRowSources sources;
    sources.library = {shared(tech_pack("A1")), shared(tech_pack("B1"))};
    // The link map is written by hand so that odd values reach the rows without passing through
    // the order mapping. Its keys must be normalised codes.
    PoLinkMap by_style{{"A1", dates}, {"B1", padded}};
    TechPackRows rows = build_tech_pack_rows(sources, by_style).rows;
    EXPECT_EQ(field(row_of(rows, "A1"), "ihd"), summarize_style_po_schedule_values(dates, "ihd"));
    EXPECT_EQ(field(row_of(rows, "B1"), "ihd"), summarize_style_po_schedule_values(padded, "ihd"));
    // The blank and the no-break space are trimmed, the number shows as its own text, and the null
    // is left out.
    EXPECT_EQ(field(row_of(rows, "B1"), "ihd"), "1-Mar-2025\n20250301\n1-Apr-2025");

    Record artwork{{"bom_data", Json::array({Record{{"section", "TRIM"}, {"thumbnail_path", "/t.png"}},
                                             Record{{"section", " artwork "}, {"items", Json::array({Record()})},
                                                    {"thumbnail_path", "/own.png"}},
                                             Record{{"section", "ARTWORK"},
                                                    {"items", Json::array({Record{{"thumbnail_path", "/i.png"}}})}}})}};
    // The TRIM section has a picture but is passed over, and " artwork " matches despite its
    // blanks and case. Its only item has no picture, so the section's own one is used.
    EXPECT_EQ(first_tech_pack_artwork_thumbnail(artwork["bom_data"]), "/own.png");
    artwork["bom_data"][1].erase("thumbnail_path");
    // Without its own picture the first artwork section has nothing left, and the search goes on
    // to the items of the next one.
    EXPECT_EQ(first_tech_pack_artwork_thumbnail(artwork["bom_data"]), "/i.png");
}

TEST(TechPackRows, SingleStylesRebuiltFromMemory) {
    TechPackRowSources sources;
    sources.library = {shared(tech_pack("A1", Record{{"style_name", "Old"}})), shared(tech_pack("B1"))};
    PoLinkMap links = build_tech_pack_po_mapping({{order(1, "10", "A1", "approved", "2025-03-04")}, {}, {}});
    TechPackRows rows = build_tech_pack_rows(sources, links).rows;

    // A1 gets a new record, B1 keeps the very same one, and C1 is a style the rows do not have
    // yet.
    std::vector<RecordPtr> library = {shared(tech_pack("A1", Record{{"style_name", "New"}})), sources.library[1],
                                      shared(tech_pack("C1"))};
    RowContext ctx(library, {});
    TechPackRows refreshed = refresh_tech_pack_style_rows(rows, {"a-1", "c1", "b1", ""}, {"B1"}, ctx);
    // Four names give two rows, in the order asked for: a-1 and c1 are normalised, b1 is hidden
    // and the empty text is skipped. The result holds only the refreshed rows, not the whole list.
    ASSERT_EQ(refreshed.size(), 2u);
    EXPECT_EQ(field(&refreshed[0], "style_name"), "New");
    // The order columns come from the row it replaces.
    EXPECT_EQ(field(&refreshed[0], "po_summary"), "1 PO: 10");
    EXPECT_EQ(field(&refreshed[0], "ihd"), "4-Mar-2025");
    EXPECT_EQ(field(&refreshed[1], "style_code"), "C1");
    // C1 replaces no row, so there are no order columns to take over and the text stays empty,
    // unlike the dash a full build writes.
    EXPECT_EQ(field(&refreshed[1], "po_summary"), "");
    EXPECT_FALSE(tech_pack_rows_equal(rows, refreshed));
    EXPECT_TRUE(tech_pack_rows_equal(rows, build_tech_pack_rows(sources, links).rows));

    // Rows read back from the cache share the loaded records.
    std::map<std::string, RecordPtr> by_style{{"A1", library[0]}};
    // The display text comes back from the JSON, while the record is looked up by style code and
    // shared with the library.
    TechPackListRow back = tech_pack_row_from_json(tech_pack_row_cache_json(refreshed[0]), by_style);
    EXPECT_EQ(back.record.get(), library[0].get());
    EXPECT_TRUE(back.same_display(refreshed[0]));
}

TEST(TechPackRows, AnInPlaceRefreshTouchesOnlyTheGivenStylesAndSaysWhere) {
    TechPackRowSources sources;
    for (const char* code : {"A1", "B1", "C1", "D1"})
        sources.library.push_back(shared(tech_pack(code, Record{{"style_name", std::string("Old ") + code}})));
    const TechPackRows loaded = build_tech_pack_rows(sources, {}).rows;
    std::vector<RecordPtr> library;
    for (const char* code : {"A1", "B1", "C1", "D1", "E1", "F1"})
        library.push_back(shared(tech_pack(code, Record{{"style_name", std::string("New ") + code}})));
    const RowContext ctx(library, {});
    // The two position lists count differently. Removed places refer to the rows before the
    // refresh, changed places to the rows after it, and appended is the number of new rows at the
    // end.
    struct Case {
        std::vector<std::string> styles;
        std::set<std::string> hidden;
        std::vector<std::string> codes;  // the rows after, in order
        std::vector<std::size_t> removed, changed;
        std::size_t appended;
    };
    // In the third case B1 goes from place 1, so D1, once at place 3, is reported as changed at 2.
    // E1 given twice is appended once, and a hidden style without a row, such as Z9, has no
    // effect. X has no library record and still gets a row.
    const Case cases[] = {
        {{"c-1"}, {}, {"A1", "B1", "C1", "D1"}, {}, {2}, 0},
        {{"E1", "a1", "e1", ""}, {}, {"A1", "B1", "C1", "D1", "E1"}, {}, {0}, 1},
        {{"b1", "d1", "f1"}, {"B1"}, {"A1", "C1", "D1", "F1"}, {1}, {2}, 1},
        {{"a1", "c1"}, {"A1", "C1", "Z9"}, {"B1", "D1"}, {0, 2}, {}, 0},
        {{"nope", "x"}, {"NOPE"}, {"A1", "B1", "C1", "D1", "X"}, {}, {}, 1},
    };
    // Each case by a look along the rows and by the places the caller keeps: the same rows either way.
    const auto places_in = [](const TechPackRows& rows) {
        // The map is held by a shared pointer because the returned function outlives this lambda
        // and must keep its data alive. It answers null for a style without a row.
        auto places = std::make_shared<std::map<std::string, std::vector<std::size_t>>>();
        for (std::size_t i = 0; i < rows.size(); ++i) (*places)[normalize_style_identifier(Json(rows[i].style_code()))].push_back(i);
        return StyleRowPlaces([places](const std::string& style) -> const std::vector<std::size_t>* {
            const auto it = places->find(style);
            return it == places->end() ? nullptr : &it->second;
        });
    };
    for (const Case& c : cases)
        for (const bool by_places : {false, true}) {
            TechPackRows rows = loaded;
            const TechPackRowsRefresh done =
                by_places ? refresh_tech_pack_style_rows_in_place(rows, c.styles, c.hidden, ctx, places_in(loaded))
                          : refresh_tech_pack_style_rows_in_place(rows, c.styles, c.hidden, ctx);
            const std::string named = c.styles.front() + (by_places ? " by places" : "");
            std::vector<std::string> codes;
            for (const TechPackListRow& row : rows) codes.push_back(row.style_code());
            EXPECT_EQ(codes, c.codes) << named;
            EXPECT_EQ(done.removed, c.removed) << named;
            EXPECT_EQ(done.changed, c.changed) << named;
            EXPECT_EQ(done.appended, c.appended) << named;
            // The rows replaced and dropped are handed back, for the caller to free.
            EXPECT_EQ(done.taken.size(), c.removed.size() + c.changed.size()) << named;
            // The given styles show their new records; the others are the rows they were.
            for (const TechPackListRow& row : rows) {
                // Given names are normalised before the comparison, since the cases write them as
                // "c-1" or "a1" while rows hold C1 and A1.
                const bool given = std::find_if(c.styles.begin(), c.styles.end(), [&](const std::string& s) {
                                       return normalize_style_identifier(Json(s)) == row.style_code();
                                   }) != c.styles.end();
                if (!given) {
                    EXPECT_TRUE(row.same_display(*row_of(loaded, row.style_code()))) << row.style_code();
                    continue;
                }
                // X is left out because no library record supplies a name for it.
                if (row.style_code() != "X") EXPECT_EQ(field(&row, "style_name"), "New " + row.style_code());
            }
        }
    // A style held by two rows keeps the first, on both roads.
    TechPackRows twice = loaded;
    // B1 now stands at places 1 and 4. The first is rebuilt where it is and the copy at the end is
    // reported as removed, so a refresh also clears the repeat.
    twice.push_back(loaded[1]);
    for (const bool by_places : {false, true}) {
        TechPackRows rows = twice;
        const TechPackRowsRefresh done = by_places
                                             ? refresh_tech_pack_style_rows_in_place(rows, {"b1"}, {}, ctx, places_in(twice))
                                             : refresh_tech_pack_style_rows_in_place(rows, {"b1"}, {}, ctx);
        std::vector<std::string> codes;
        for (const TechPackListRow& row : rows) codes.push_back(row.style_code());
        EXPECT_EQ(codes, (std::vector<std::string>{"A1", "B1", "C1", "D1"})) << by_places;
        EXPECT_EQ(done.removed, std::vector<std::size_t>{4}) << by_places;
        EXPECT_EQ(done.changed, std::vector<std::size_t>{1}) << by_places;
        EXPECT_EQ(field(&rows[1], "style_name"), "New B1") << by_places;
    }
}

}  // namespace
}  // namespace moravel::domain::techpack
