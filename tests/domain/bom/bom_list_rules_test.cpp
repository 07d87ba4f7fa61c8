// The BOM list's filters, sort, ticks and status line, the items generated
// from tech packs, and the consumption rule that follows BOM approval.
#include "domain/bom/consumption_rule.h"
#include "data/bom/consumption_rule.h"
#include "domain/bom/generation.h"
#include "data/bom/generation.h"
#include "domain/bom/list_view.h"
#include "domain/bom/record.h"

#include <gtest/gtest.h>

namespace moravel::domain::bom {
using namespace moravel::data::bom;
namespace {

Record bom_row(const char* id, Json fields = Json::object()) {
    Record row = *normalize_bom_item_payload(Json{{"item_id", id}, {"item_code", std::string(id) + "-C"},
                                                  {"item_name", "Name"}, {"bom_version", "TP"}});
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    return row;
}

// The page's list: BOM rows under the list index, as the page holds them.
struct BomList {
    // Must stay declared before index, because members are initialised in this order and the
    // reader is made over this vector.
    std::vector<Record> rows;
    // The reader is made once, while rows is still empty. set() later passes the index just a row
    // count, so the reader has to look back into this same vector for the new content.
    ListIndex index{bom_list_index_reader(rows)};
    ListSort sort{"item_code", "asc"};
    std::vector<ListFilter> filters;
    // Follows the order a reload needs: the rows are swapped first, the index then learns the new
    // count, ticks of ids that are gone are dropped, and the current filters and sort are run over
    // the result.
    void set(std::vector<Record> fresh) {
        rows = std::move(fresh);
        index.reset(rows.size());
        index.prune_ticks();
        apply();
    }
    // Has to be called after filters or sort are changed by hand; until then shown() still gives
    // the result of the previous run.
    void apply() { index.apply(filters, sort); }
    std::vector<std::string> shown() const { return index.shown_ids(); }
};

// The match is a case-insensitive substring: "WOOL" finds "Wool blend". The last three queries
// each name text that is present in a row, but in spec_summary, uom or latest_user, which the
// search passes over, so they come back empty.
TEST(BomList, TheAllSearchLooksAtItsElevenFieldsOnly) {
    BomList list;
    list.set({bom_row("D", {{"description", "Brushed twill"}}), bom_row("C", {{"composition", "Wool blend"}}),
              bom_row("P", {{"position_of_use", "Collar stand"}}), bom_row("S", {{"spec_summary", "Zebra"}}),
              bom_row("U", {{"uom", "QUUX"}}), bom_row("L", {{"latest_user", "Yolanda"}})});
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    } cases[] = {{"twill", {"D"}}, {"WOOL", {"C"}}, {"collar", {"P"}}, {"zebra", {}}, {"quux", {}}, {"yolanda", {}}};
    for (const auto& c : cases) {
        // The field name "__all__" asks for the search over several fields instead of one column;
        // the two empty texts leave the date range open.
        list.filters = {ListFilter{"__all__", c.query, "", ""}};
        list.apply();
        EXPECT_EQ(list.shown(), c.ids) << c.query;
    }
}

// A query of "-" finds rows whose field is blank, other text matches a part of it. Dates are read
// day first, as 31/12/2030 shows. Once either bound is set, a row whose time can't be read drops
// out, so B is missing from both valid ranges, and a bound that can't be read hides every row.
TEST(BomList, FieldDashAndDateFilters) {
    BomList list;
    list.set({bom_row("A", {{"color", ""}, {"created_at", "2024-03-05 10:00:00"}}),
              bom_row("B", {{"color", "Navy"}, {"created_at", "not a date"}})});
    struct Case {
        ListFilter filter;
        std::vector<std::string> ids;
    } cases[] = {
        {{"color", "-", "", ""}, {"A"}},
        {{"color", "nav", "", ""}, {"B"}},
        {{"created_at", "", "01/03/2024", ""}, {"A"}},
        {{"created_at", "", "garbage", ""}, {}},
        {{"created_at", "", "", "31/12/2030"}, {"A"}},
    };
    for (const auto& c : cases) {
        // The filter list is replaced, not added to, so no case is narrowed by the one before it.
        list.filters = {c.filter};
        list.apply();
        EXPECT_EQ(list.shown(), c.ids) << c.filter.field << " " << c.filter.query << c.filter.from << c.filter.to;
    }
}

// A blank or unreadable time counts as earlier than any real one: such rows end the descending
// list and head the ascending one. Rows that tie keep the order they were loaded in, in both
// directions, so T1 stays ahead of T2 and E1 ahead of X.
TEST(BomList, TimeSortIsStableBothWaysAndPutsMissingTimesLast) {
    BomList list;
    list.sort = {"created_at", "desc"};
    list.set({bom_row("E1", {{"created_at", ""}}), bom_row("T1", {{"created_at", "2024-01-02 08:00:00"}}),
              bom_row("T2", {{"created_at", "2024-01-02 08:00:00"}}), bom_row("X", {{"created_at", "??"}}),
              bom_row("N", {{"created_at", "2025-06-01 00:00:00"}})});
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"N", "T1", "T2", "E1", "X"}));
    list.sort = {"created_at", "asc"};
    list.apply();
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"E1", "X", "T1", "T2", "N"}));
    // All five rows carry the item_name "Name", so this sort is one big tie. N stays last, where
    // it was loaded; a tie broken by id would have moved it ahead of T1.
    list.sort = {"item_name", "desc"};
    list.apply();
    EXPECT_EQ(list.shown(), (std::vector<std::string>{"E1", "T1", "T2", "X", "N"}));
}

TEST(BomList, TicksFollowIdsThroughReloadsAndCountHiddenOnes) {
    BomList list;
    list.set({bom_row("A", {{"color", "Red"}}), bom_row("B", {{"color", "Red"}}), bom_row("H", {{"color", "Blue"}})});
    // H is ticked before the filter hides it, so the later counts can tell whether hidden ticks
    // survive.
    list.index.set_ticked("H", true);
    list.filters = {ListFilter{"color", "red", "", ""}};
    list.apply();
    // A and B are shown and not yet ticked, so both gain a tick; with the hidden H that makes
    // three.
    list.index.toggle_shown_ticks();
    EXPECT_EQ(list.index.ticked_ids().size(), 3u);
    list.index.toggle_shown_ticks();  // all shown ticked: unticked, the hidden one stays
    EXPECT_TRUE(list.index.is_ticked("H"));
    EXPECT_EQ(list.index.ticked_ids().size(), 1u);
    list.index.set_ticked("A", true);
    // The text mixes two scopes: 2/3 counts the shown rows against all rows, while the checked
    // count of 2 is A plus the hidden H. No row has a shortage, which prints as a plain 0.
    EXPECT_EQ(bom_list_status_text(list.rows, list.index), "BOM items: 2/3 | Export checked: 2 | Visible shortage: 0");
    // A reload without H drops its tick.
    list.set({bom_row("A", {{"color", "Red"}}), bom_row("B", {{"color", "Red"}})});
    EXPECT_FALSE(list.index.is_ticked("H"));
    EXPECT_TRUE(list.index.is_ticked("A"));
}

// A ticked row is a target only while the filter shows it. The selected row is the fallback, used
// when no ticked row is shown, so a bulk action can't reach rows the user doesn't see.
TEST(BomList, TargetsAreTheTickedShownRowsElseTheSelectedRow) {
    BomList list;
    list.set({bom_row("A", {{"color", "Red"}}), bom_row("B", {{"color", "Blue"}}), bom_row("C", {{"color", "Red"}})});
    list.filters = {ListFilter{"color", "red", "", ""}};
    list.apply();
    // C is shown and selected from here on, yet A alone is the first result: a shown tick outranks
    // the selection.
    list.index.select("C");
    list.index.set_ticked("A", true);
    list.index.set_ticked("B", true);  // hidden by the filter
    auto targets = bom_target_rows(list.rows, list.index);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0]["item_id"], "A");
    // B keeps its tick but is hidden, so no ticked row is shown any more and the selected C takes
    // over.
    list.index.set_ticked("A", false);
    targets = bom_target_rows(list.rows, list.index);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0]["item_id"], "C");
}

// Takes the leading number of each shortage text and adds them up with units ignored: 12 + 3 + 0 +
// 1000.125 = 1015.125. Text without a number counts as 0, and the comma in "1,000.125" is read as
// a thousands mark.
TEST(BomList, VisibleShortageAddsTheFirstNumbersWhateverTheUnits) {
    BomList list;
    list.set({bom_row("A", {{"shortage_qty", "12 M"}}), bom_row("B", {{"shortage_qty", "3 KG"}}),
              bom_row("C", {{"shortage_qty", "none"}}), bom_row("D", {{"shortage_qty", "1,000.125 M"}})});
    EXPECT_EQ(bom_list_status_text(list.rows, list.index), "BOM items: 4/4 | Export checked: 0 | Visible shortage: 1015.125");
    // Matches the code "A-C" alone, which leaves the 12 of row A; the sum follows the filter,
    // unlike the checked count.
    list.filters = {ListFilter{"item_code", "a-c", "", ""}};
    list.apply();
    EXPECT_EQ(bom_list_status_text(list.rows, list.index), "BOM items: 1/4 | Export checked: 0 | Visible shortage: 12");
}

// ---- generation ------------------------------------------------------------------

Record tech_pack_row(Json sections) {
    // The values are chosen so a test can tell their sources apart: the row's season differs from
    // the one in the overview, the collection is blank so that a fallback shows, and each
    // colourway code has its own display name.
    return Record{{"style_code", "AB12"},
                  {"season", "FA-24"},
                  {"collection", ""},
                  {"overview_data",
                   {{"season", "Fall"},
                    {"brand", "Brand"},
                    {"colors", Json::array({Json{{"colorway", "NAVY BLUE"}, {"color_name", "Navy Blue"}},
                                            Json{{"colorway", "RED"}, {"color_name", "Red"}},
                                            Json{{"colorway", "GREEN"}, {"color_name", "Green"}}})}}},
                  {"bom_data", std::move(sections)}};
}

// Builds one tech pack section. An empty colorways list is allowed and still yields one record per
// item.
Json section(const char* name, std::vector<const char*> colorways, Json items) {
    Json ways = Json::array();
    for (const char* way : colorways) ways.push_back(way);
    return Json{{"section", name}, {"colorways", ways}, {"items", std::move(items)}};
}

// Keeps the records in the order they were generated, so the comparisons check the numbering as
// well as the codes.
std::vector<std::string> codes_of(const std::vector<Record>& records) {
    std::vector<std::string> codes;
    for (const auto& record : records) codes.push_back(record_text(record, "item_code"));
    return codes;
}

// A MATERIAL item is split into one record per colourway when there are several. A trim is split
// only when its text gives a reason: "DTM" in any letter case, or a word of a colourway name. The
// running number belongs to the type prefix, not to the section, so A and B in one Trim section
// and C in the next become 001, 002 and 003.
TEST(BomGeneration, SplitsCountsAndTypes) {
    techpack::ThumbnailLookup lookup;
    struct Case {
        const char* what;
        Json sections;
        // Expected codes in order. In the "blueish horn" case the "blue" of NAVY BLUE is found
        // inside the longer word, and the trim is then split over both colourways, not just the
        // one that matched.
        std::vector<std::string> codes;
    } cases[] = {
        {"material with three colourways",
         Json::array({section("MATERIAL", {"NAVY BLUE", "RED", "GREEN"}, Json::array({Json{{"component", "Shell"}}}))}),
         {"AB12-MAT-001", "AB12-MAT-002", "AB12-MAT-003"}},
        {"one colourway never splits",
         Json::array({section("MATERIAL", {"RED"}, Json::array({Json{{"component", "Shell"}, {"description", "DTM"}}}))}),
         {"AB12-MAT-001"}},
        {"DTM trim with two colourways",
         Json::array({section("TRIM", {"RED", "GREEN"}, Json::array({Json{{"component", "Zip"}, {"comments", "dtm"}}}))}),
         {"AB12-TRM-001", "AB12-TRM-002"}},
        {"a colourway word inside a longer word",
         Json::array({section("TRIM", {"NAVY BLUE", "RED"},
                              Json::array({Json{{"component", "Button"}, {"description", "blueish horn"}}}))}),
         {"AB12-TRM-001", "AB12-TRM-002"}},
        {"a plain trim stays whole",
         Json::array({section("TRIM", {"NAVY BLUE", "RED"}, Json::array({Json{{"component", "Button"}}}))}),
         {"AB12-TRM-001"}},
        {"two Trim sections share a count",
         Json::array({section("Trim", {}, Json::array({Json{{"component", "A"}}, Json{{"component", "B"}}})),
                      section("TRIM", {}, Json::array({Json{{"component", "C"}}}))}),
         {"AB12-TRM-001", "AB12-TRM-002", "AB12-TRM-003"}},
        {"another section is Other",
         Json::array({section("Lining", {}, Json::array({Json{{"component", "Pocketing"}}}))}),
         {"AB12-OTH-001"}},
        {"entries that are not maps are passed over",
         Json::array({"x", section("LABELS", {}, Json::array({7, Json{{"component", "Main label"}}}))}),
         {"AB12-LBL-001"}},
    };
    for (const auto& c : cases) {
        // The row is built afresh for each case and the time is passed in, so the outcome doesn't
        // depend on the clock.
        auto records = build_bom_items_from_tech_pack_row(tech_pack_row(c.sections), lookup, "2024-01-01 00:00:00");
        EXPECT_EQ(codes_of(records), c.codes) << c.what;
    }
}

TEST(BomGeneration, RecordFieldsFollowTheItemAndItsColourway) {
    Json item = {{"component", "Shell"}, {"description", "Twill"}, {"composition", "100% cotton"},
                 {"qty_um", "1,250.5 yd"}, {"supplier", "Mill A"}, {"position", "Body"}, {"article_ref", "ART-1"}};
    auto records = build_bom_items_from_tech_pack_row(
        tech_pack_row(Json::array({"skip", section("MATERIAL", {"NAVY BLUE", "RED"}, Json::array({item}))})), {},
        "2024-01-01 10:00:00");
    ASSERT_EQ(records.size(), 2u);
    // The first record belongs to the first colourway, NAVY BLUE. Its label "Navy Blue" is the
    // color_name looked up in the overview's colours.
    const Record& first = records[0];
    // The displayed component (a MATERIAL shows its article with it) and the colour label.
    EXPECT_EQ(first["item_name"], "Shell ART-1 Navy Blue");
    EXPECT_EQ(first["article_ref"], "ART-1");
    EXPECT_EQ(first["color"], "Navy Blue");
    EXPECT_EQ(first["item_type"], "Fabric");
    EXPECT_EQ(first["bom_version"], "TP");
    EXPECT_EQ(first["bom_name"], "Tech Pack Imported BOM");
    // The row's own season wins over "Fall" from the overview.
    EXPECT_EQ(first["season"], "FA-24");
    // The row's collection is blank, so the brand of the overview stands in.
    EXPECT_EQ(first["collection"], "Brand");
    // The text "1,250.5 yd" is taken apart: the number loses its comma, and the unit fills both
    // uom and purchase_uom. The spec summary below still shows the text as it was written.
    EXPECT_EQ(first["qty_per_garment"], "1250.5");
    EXPECT_EQ(first["uom"], "yd");
    EXPECT_EQ(first["purchase_uom"], "yd");
    EXPECT_EQ(first["default_supplier"], "Mill A");
    EXPECT_EQ(first["position_of_use"], "Body");
    EXPECT_EQ(first["spec_summary"], "Twill | 100% cotton | 1,250.5 yd | Navy Blue");
    // The section sits at position 1 of the array, after the text "skip". The index is 0 all the
    // same, because entries that aren't maps aren't counted.
    EXPECT_EQ(first["source_section_index"], "0");
    EXPECT_EQ(first["source_item_index"], "0");
    EXPECT_EQ(first["status"], "draft");
    // The payload keeps the source item whole, before any splitting or renaming. It is parsed
    // before the comparison, so spacing in the stored text doesn't matter.
    EXPECT_EQ(Json::parse(record_text(first, "source_payload_json")), item);
    EXPECT_EQ(records[1]["item_name"], "Shell ART-1 Red");

    // "approx 2 m" doesn't begin with a number, so no quantity is guessed: it stays blank and the
    // whole text is kept as the unit.
    auto loose = build_bom_items_from_tech_pack_row(
        tech_pack_row(Json::array({section("TRIM", {}, Json::array({Json{{"component", "Tape"}, {"qty_um", "approx 2 m"}}}))})),
        {}, "");
    ASSERT_EQ(loose.size(), 1u);
    EXPECT_EQ(loose[0]["qty_per_garment"], "");
    EXPECT_EQ(loose[0]["uom"], "approx 2 m");
    EXPECT_TRUE(build_bom_items_from_tech_pack_row(tech_pack_row(Json::array()), {}, "").empty());
}

TEST(BomGeneration, StylesAndTheDialogsSearch) {
    // Style codes are compared without hyphens and in upper case, so "ab-12" and "AB12" are one
    // style, and blanks are dropped. The second argument counts only when the list gives nothing,
    // which is why ZZ1 is absent here and present in the next line.
    EXPECT_EQ(bom_generation_styles({"ab-12", "CD3", "AB12", ""}, "ZZ1"), (std::vector<std::string>{"AB12", "CD3"}));
    EXPECT_EQ(bom_generation_styles({}, "zz-1"), (std::vector<std::string>{"ZZ1"}));
    EXPECT_TRUE(bom_generation_styles({}, "").empty());
    // The query is trimmed and matched in any letter case, anywhere in the code. The result comes
    // in text order, not in the order given.
    EXPECT_EQ(filter_bom_generation_style_candidates({"XAB1", "AB2", "CD1", "AB1"}, " ab "),
              (std::vector<std::string>{"AB1", "AB2", "XAB1"}));
}

// ---- the consumption rule ------------------------------------------------------------

Record approved_item(const char* id, Json fields = Json::object()) {
    // The defaults describe an item that qualifies for a generated group line: approved, named and
    // with a quantity above 0. A test overrides just the field whose effect it looks at, again
    // without normalisation.
    Record row = bom_row(id, {{"status", "approved"}, {"style_code", "AB12"}, {"qty_per_garment", "1"},
                              {"item_type", "Trims"}, {"section", "TRIM"}, {"item_name", "Button"}, {"uom", "EA"}});
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    return row;
}

// Makes a record with a single consumption version, so the rule has to cope with the other version
// types being absent.
Record record_with(const char* type, Json lines) {
    return Record{{"style_code", "AB12"},
                  {"consumption_versions", Json::array({Json{{"version_type", type}, {"lines", std::move(lines)}}})}};
}

// Returns an empty array when the outcome has no version of that type, so a size of 0 alone
// doesn't tell "emptied" from "not there".
Json version_lines(const ConsumptionRuleOutcome& outcome, const char* type) {
    for (const auto& version : outcome.versions)
        if (version["version_type"] == type) return version["lines"];
    return Json::array();
}

// Turns each change into "op:line_id", for example "remove:L". A change without a line_id ends in
// the bare colon.
std::vector<std::string> ops_of(const ConsumptionRuleOutcome& outcome) {
    std::vector<std::string> ops;
    for (const auto& change : outcome.changes)
        ops.push_back(change["op"].get<std::string>() + ":" + change.value("line_id", std::string()));
    return ops;
}

// A line needs a link to an approved item, by id or by code. When the id is unknown the code
// decides, and an approved item of another style is good enough: "GONE" with code ZZ9-TRM-001 is
// kept. A kept line takes over the item's purchase unit when its own differs, which counts as a
// change.
TEST(BomConsumptionRule, LinesStayOnlyWhileTheirItemIsApproved) {
    std::vector<Record> items = {bom_row("D1", {{"status", "draft"}}), bom_row("K1", {{"status", "checking"}}),
                                 approved_item("A1", {{"purchase_uom", "M"}}),
                                 approved_item("OTHER", {{"style_code", "ZZ9"}, {"item_code", "ZZ9-TRM-001"}})};
    BomApprovalIndex index(items);
    struct Case {
        const char* what;
        Json line;
        bool kept;
        std::string op;
    } cases[] = {
        {"a draft item", {{"line_id", "L"}, {"bom_item_id", "D1"}}, false, "remove:L"},
        {"a checking item", {{"line_id", "L"}, {"bom_item_id", "K1"}}, false, "remove:L"},
        {"no link", {{"line_id", "L"}, {"consumption", "2"}}, false, "remove:L"},
        {"an unknown id, an approved code of another style",
         {{"line_id", "L"}, {"bom_item_id", "GONE"}, {"bom_item_code", "ZZ9-TRM-001"}, {"uom", "EA"}}, true, ""},
        {"a unit that differs from the purchase unit", {{"line_id", "L"}, {"bom_item_id", "A1"}, {"uom", "yd"}}, true,
         "change:L"},
    };
    for (const auto& c : cases) {
        // Passing true keeps generated group lines out of the outcome. With false the approved
        // trim A1 would add a group change to every case and the expected ops would no longer
        // match.
        auto outcome = apply_bom_consumption_rule(record_with("costing", Json::array({c.line})), index, true);
        Json lines = version_lines(outcome, "costing");
        EXPECT_EQ(lines.size(), c.kept ? 1u : 0u) << c.what;
        EXPECT_EQ(ops_of(outcome), c.op.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.op}) << c.what;
        EXPECT_EQ(outcome.change_count > 0, !c.op.empty()) << c.what;
    }
    auto unit = apply_bom_consumption_rule(
        record_with("costing", Json::array({Json{{"line_id", "L"}, {"bom_item_id", "A1"}, {"uom", "YD"}}})), index, true);
    EXPECT_EQ(version_lines(unit, "costing")[0]["uom"], "M");
    // The change carries the new unit under fields and the replaced one under base, while the
    // version's line already holds the new one.
    EXPECT_EQ(unit.changes[0]["fields"]["uom"], "M");
    EXPECT_EQ(unit.changes[0]["base"]["uom"], "YD");
    // The record came with a costing version only; the outcome lists five versions regardless.
    EXPECT_EQ(unit.versions.size(), 5u);
}

// Items that differ only in size are folded into one line. BS and BM share the name "Button" apart
// from letter case, so they form one group; ZERO is left out for its quantity of 0 and NONAME for
// its blank name. Five items thus give two lines, labels and buttons.
TEST(BomConsumptionRule, GroupLinesOfTheProductionVersion) {
    std::vector<Record> items = {approved_item("BS", {{"item_code", "AB12-TRM-002"}, {"trim_size_um", "S"}}),
                                 approved_item("BM", {{"item_code", "AB12-TRM-001"}, {"trim_size_um", "M"},
                                                      {"item_name", "BUTTON"}}),
                                 approved_item("LBL", {{"item_code", "AB12-LBL-001"}, {"item_type", "Label"},
                                                       {"section", "LABELS"}, {"item_name", "Main label"}}),
                                 approved_item("ZERO", {{"item_code", "AB12-TRM-003"}, {"qty_per_garment", "0"},
                                                        {"item_name", "Hook"}}),
                                 approved_item("NONAME", {{"item_code", "AB12-TRM-004"}, {"item_name", ""}})};
    auto lines = build_bom_auto_consumption_groups("AB12", items);
    ASSERT_EQ(lines.size(), 2u);
    // Labels sort before trims.
    EXPECT_EQ(lines[0]["bom_item_code"], "AB12-LBL-001");
    // An item without a size leaves the size blank and is marked SINGLE; the two button sizes
    // below become "ALL".
    EXPECT_EQ(lines[0]["trim_size_um"], "");
    Json single = Json::parse(lines[0]["source_payload_json"].get<std::string>());
    EXPECT_EQ(single["size_mode"], "SINGLE");
    const Record& buttons = lines[1];
    EXPECT_EQ(buttons["trim_size_um"], "ALL");
    // The name and the id come from different members. BS is first in the given list and supplies
    // "Button", whereas BM supplies the id because the members are ordered by size.
    EXPECT_EQ(buttons["bom_item_name"], "Button");  // as the first of them writes it
    EXPECT_EQ(buttons["bom_item_id"], "BM");        // M sorts before S
    // The quantity of one garment, not the sum over the sizes: two members with 1 each still give
    // 1.
    EXPECT_EQ(buttons["consumption"], "1");
    EXPECT_EQ(buttons["uom"], "EA");
    EXPECT_TRUE(record_text(buttons, "costing_id").starts_with("AB12-PRODUCTION-BOM-GROUP-002-"));
    EXPECT_TRUE(record_text(buttons, "line_id").starts_with("AB12-BOM-GROUP-"));
    Json payload = Json::parse(buttons["source_payload_json"].get<std::string>());
    EXPECT_EQ(payload["source"], "bom-approved-consumption-group-v1");
    EXPECT_EQ(payload["size_mode"], "ALL");
    // Sizes and ids run in the same order, so M belongs to BM and S to BS.
    EXPECT_EQ(payload["source_sizes"], Json::array({"M", "S"}));
    EXPECT_EQ(payload["source_bom_item_ids"], Json::array({"BM", "BS"}));
    // The payload is written compactly, without a blank after the colons.
    EXPECT_EQ(record_text(buttons, "source_payload_json").find(": "), std::string::npos);

    BomApprovalIndex index(items);
    // A line made by hand: it links to BS but has no group payload, so the rebuild must leave it
    // alone.
    Json manual = {{"line_id", "MAN"}, {"bom_item_id", "BS"}, {"uom", "EA"}};
    // A generated line whose consumption no longer agrees with the items. Its payload still marks
    // it as a group line, which is what allows the rule to replace it.
    Json stale_group = lines[1];
    stale_group["consumption"] = "9";
    // With false the group lines are rebuilt. The result is the manual line first, then the label
    // and button groups.
    auto outcome = apply_bom_consumption_rule(record_with("production", Json::array({manual, stale_group})), index, false);
    Json production = version_lines(outcome, "production");
    ASSERT_EQ(production.size(), 3u);
    EXPECT_EQ(production[0]["line_id"], "MAN");
    // The whole set of group lines is replaced in one change: base holds the single stale line,
    // lines the two fresh ones. The manual line isn't part of it.
    ASSERT_EQ(outcome.changes.size(), 1u);
    EXPECT_EQ(outcome.changes[0]["op"], "replace_group_lines");
    EXPECT_EQ(outcome.changes[0]["base"][0]["consumption"], "9");
    EXPECT_EQ(outcome.changes[0]["lines"].size(), 2u);

    // Up to date: nothing to write.
    Json current = Json::array({manual, lines[0], lines[1]});
    // The lines came from an earlier call, so a count of 0 also shows that ids, order and payload
    // text come out the same for the same items. If they varied, each run would report a change.
    EXPECT_EQ(apply_bom_consumption_rule(record_with("production", current), index, false).change_count, 0);
    // An approved costing form with materials takes the production version over.
    auto costing = apply_bom_consumption_rule(record_with("production", current), index, true);
    // Both group lines go and the manual one stays. The change with an empty lines list is how
    // their removal is written.
    EXPECT_EQ(version_lines(costing, "production").size(), 1u);
    ASSERT_EQ(costing.changes.size(), 1u);
    EXPECT_TRUE(costing.changes[0]["lines"].empty());
}

// A stored line can point to an item in three ways, one per record here: by bom_item_id, by an id
// listed in a group payload, and by code alone. The index has to find all of them, or a saved item
// would leave some style's lines out of date.
TEST(BomConsumptionRule, TheLinkIndexFindsTheStylesASaveTouches) {
    Json group_payload = {{"source", "bom-approved-consumption-group-v1"}, {"source_bom_item_ids", {"G1", "G2"}}};
    std::vector<Record> library = {
        Record{{"style_code", "ST1"}, {"consumption_versions", Json::array({Json{{"version_type", "costing"},
            {"lines", Json::array({Json{{"bom_item_id", "X1"}}})}}})}},
        Record{{"style_code", "ST2"}, {"consumption_versions", Json::array({Json{{"version_type", "production"},
            {"lines", Json::array({Json{{"bom_item_id", "G1"}, {"source_payload_json", dump_json(group_payload)}}})}}})}},
        Record{{"style_code", "ST3"}, {"consumption_versions", Json::array({Json{{"version_type", "booking"},
            {"lines", Json::array({Json{{"bom_item_code", "CODE-9"}}})}}})}},
    };
    ConsumptionLinkIndex links(library);
    // The answer joins the item's own styles, split and normalised to OWN1 and OWN2, with ST1,
    // whose line links to X1.
    EXPECT_EQ(links.styles_touched_by({Record{{"item_id", "X1"}, {"style_code", "own-1, own-2"}}}),
              (std::set<std::string>{"OWN1", "OWN2", "ST1"}));
    // G2 appears only in the payload's list; the line's own bom_item_id is G1.
    EXPECT_EQ(links.styles_touched_by({Record{{"item_id", "G2"}}}), (std::set<std::string>{"ST2"}));
    EXPECT_EQ(links.styles_touched_by({Record{{"item_code", "CODE-9"}}}), (std::set<std::string>{"ST3"}));
    // An update replaces everything known about the style. The new record has no versions, so the
    // old link by code is gone.
    links.update(Record{{"style_code", "ST3"}});
    EXPECT_TRUE(links.styles_touched_by({Record{{"item_code", "CODE-9"}}}).empty());
}

TEST(BomConsumptionRule, AnIndexOfTheTouchedStylesJudgesTheirRecordsAsTheWholeOne) {
    // Items of three styles; lines that link by id, by code only, an item of
    // another style, an id two items share and a group line to be rebuilt.
    std::vector<Record> items = {
        approved_item("A1", {{"style_code", "ab-12"}, {"purchase_uom", "M"}}),
        approved_item("A2", {{"style_code", "AB12, CD34"}, {"item_name", "Zip"}, {"qty_per_garment", "2"}}),
        bom_row("A3", {{"style_code", "AB12"}, {"status", "draft"}}),
        approved_item("C1", {{"style_code", "CD34"}, {"item_code", "SHARED-1"}}),
        approved_item("TWICE", {{"style_code", "ZZ9"}, {"status", "draft"}}),
        approved_item("TWICE", {{"style_code", "ZZ9"}, {"item_code", "TWICE-2"}}),
        approved_item("Z1", {{"style_code", "ZZ9"}, {"item_code", 7}}),
        approved_item("UNRELATED", {{"style_code", "QQ1"}}),
    };
    // Each record gets an empty production version as well, so group lines have to be generated
    // for its style.
    auto record_of = [](const char* style, Json lines) {
        return Record{{"style_code", style},
                      {"consumption_versions", Json::array({Json{{"version_type", "booking"}, {"lines", lines}},
                                                            Json{{"version_type", "production"}, {"lines", Json::array()}}})}};
    };
    std::vector<Record> library = {
        record_of("AB12", Json::array({Json{{"line_id", "L1"}, {"bom_item_id", "A1"}, {"uom", "EA"}},
                                       Json{{"line_id", "L2"}, {"bom_item_id", "A3"}},
                                       Json{{"line_id", "L3"}, {"bom_item_code", "SHARED-1"}},
                                       Json{{"line_id", "L4"}, {"bom_item_id", "TWICE"}},
                                       Json{{"line_id", "L5"}, {"bom_item_id", "GONE"}, {"bom_item_code", "7"}}})),
        record_of("CD34", Json::array({Json{{"line_id", "L6"}, {"bom_item_id", "C1"}}})),
        record_of("QQ1", Json::array({Json{{"line_id", "L7"}, {"bom_item_id", "UNRELATED"}}})),
    };
    const std::set<std::string> touched = {"AB12", "CD34"};
    BomApprovalIndex whole(items);
    // The reach starts from the touched styles and grows by the ids and codes that their records'
    // lines link to. QQ1 is handed in too, but it isn't a touched style, so its link to UNRELATED
    // adds nothing.
    BomRuleReach reach(touched);
    for (const auto& record : library) reach.add_record(record);
    BomApprovalIndex partial(items, reach);
    // The rows a page would hand over: those within reach, a changed one in its place.
    Record changed = items[2];
    changed["status"] = "approved";
    // The changed A3 takes the place of the stored one. NEW isn't in the list and goes to the end,
    // because its style CD34 is within reach.
    auto handed = bom_items_within_reach(items, {changed, approved_item("NEW", {{"style_code", "CD34"}})}, reach);
    std::vector<std::string> handed_ids;
    for (const auto& item : handed) handed_ids.push_back(record_text(item, "item_id"));
    // A1 to C1 are in by style. Both rows with the id TWICE are in through line L4, and Z1 through
    // L5, whose code text "7" matches the number 7. UNRELATED is left out.
    EXPECT_EQ(handed_ids, (std::vector<std::string>{"A1", "A2", "A3", "C1", "TWICE", "TWICE", "Z1", "NEW"}));
    EXPECT_EQ(record_text(handed[2], "status"), "approved");
    // Read a few rows per turn, with a restart after rows left the list: the same rows.
    BomReachGatherer sliced(reach, {changed, approved_item("NEW", {{"style_code", "CD34"}})});
    // Reads the first five rows, which restart() then throws away; without that they would be
    // gathered a second time by the loop.
    sliced.read(items, 0, 5);
    sliced.restart();
    // The last turn asks for rows 6 to 9 of a list of eight, so an end beyond the list has to be
    // accepted.
    for (std::size_t at = 0; at < items.size(); at += 3) sliced.read(items, at, at + 3);
    EXPECT_EQ(sliced.take(), handed);
    for (const auto& record : library) {
        std::string style = record_text(record, "style_code");
        if (!touched.contains(style)) {
            // A record outside the touched styles is declined, since items its lines need may not
            // be in this index.
            EXPECT_FALSE(partial.covers(record)) << style;
            continue;
        }
        ASSERT_TRUE(partial.covers(record)) << style;
        auto mine = apply_bom_consumption_rule(record, partial, false);
        // The index over all items is the yardstick: the smaller one must lead to the same
        // versions and the same changes.
        auto expected = apply_bom_consumption_rule(record, whole, false);
        EXPECT_EQ(mine.versions, expected.versions) << style;
        EXPECT_EQ(mine.changes, expected.changes) << style;
        // Makes sure the rule had something to do, so the two outcomes can't agree merely by both
        // being empty.
        EXPECT_GT(expected.change_count, 0) << style;
    }
    // A line another user added since, to an item the index was not made for.
    Record moved_on = library[0];
    // Judged by the partial index, L8 would look like a link to an unknown item and could be
    // removed wrongly. covers() has to report this first; the whole index knows the item and
    // accepts the record.
    moved_on["consumption_versions"][0]["lines"].push_back(Json{{"line_id", "L8"}, {"bom_item_id", "UNRELATED"}});
    EXPECT_FALSE(partial.covers(moved_on));
    EXPECT_TRUE(whole.covers(moved_on));
}

}  // namespace
}  // namespace moravel::domain::bom
