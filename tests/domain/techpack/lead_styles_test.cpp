// Lead and baby styles read from the library: who is a lead, whose baby a
// style is, which tabs a baby takes from its lead, and what an add or a
// removal sends.
#include "domain/techpack/lead_styles.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;

namespace {

// Builds one saved library record. The extra keys are set last and at the top level, so an extra
// overview_data would replace the lead link given as the second argument.
RecordPtr record(const std::string& style, const std::string& lead, Json extra = Json::object()) {
    Record r = {{"style_code", style}, {"overview_data", {{"lead_style_no", lead}, {"season", "SS"}}}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return std::make_shared<const Record>(r);
}

// Reduces records to their stored style codes in the order given, so a comparison with a list
// checks the order and the stored spelling as well as the members.
std::vector<std::string> codes(const std::vector<RecordPtr>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->value("style_code", ""));
    return out;
}

}  // namespace

// Each case asks with a bare style code, so the lead link, the parent and the children must come
// from the library record which that code finds.
TEST(LeadStyles, RelationshipContextOfEachKindOfStyle) {
    const std::vector<RecordPtr> library = {
        record("LEAD1", "Lead"),
        record("b-2", "lead1"),          // baby written in another form
        record("B1", "LEAD-1"),          // lead code with a hyphen
        record("SELF9", "self-9"),       // own code with a hyphen: a lead
        record("LOWER", "lead"),
        record("ORPHAN", "GHOST77"),     // names no saved style
        record("DASH", "-"),
        record("NOLINK", ""),
        record("GRAND", "B1"),           // baby of a baby
    };
    // parent is the code of the saved style that the link resolves to, while raw is the link text
    // as it was stored. The two differ for B2, whose stored "lead1" resolves to LEAD1.
    struct Case {
        std::string style;
        bool lead, baby;
        std::string parent, raw;
        std::vector<std::string> children;
    };
    // Codes match without regard to case or hyphens: "lead-1" finds LEAD1 and "B2" finds the
    // record saved as "b-2". A style is a lead when its link is the word Lead or its own code.
    // Links reach one level: GRAND names B1, so it is a child of B1 and is missing from the
    // children of LEAD1, although B1 is itself a baby of LEAD1.
    const std::vector<Case> cases = {
        {"LEAD1", true, false, "", "Lead", {"b-2", "B1"}},
        {"lead-1", true, false, "", "Lead", {"b-2", "B1"}},
        {"B2", false, true, "LEAD1", "lead1", {}},
        {"B1", false, true, "LEAD1", "LEAD-1", {"GRAND"}},
        {"SELF9", true, false, "", "self-9", {}},
        {"LOWER", true, false, "", "lead", {}},
        {"ORPHAN", false, false, "", "GHOST77", {}},
        {"DASH", false, false, "", "-", {}},
        {"NOLINK", false, false, "", "", {}},
        {"GRAND", false, true, "B1", "B1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        const auto ctx = get_tech_pack_relationship_context(Record{{"style_code", c.style}}, library);
        EXPECT_EQ(ctx.is_lead, c.lead);
        EXPECT_EQ(ctx.is_baby, c.baby);
        EXPECT_EQ(ctx.parent_style_code, c.parent);
        // The raw value is kept even where it leads nowhere, so "GHOST77" and "-" come back
        // unchanged for styles that are neither lead nor baby.
        EXPECT_EQ(ctx.raw_parent_value, c.raw);
        EXPECT_EQ(codes(ctx.child_rows), c.children);
        // The parent record is present exactly when the style is a baby. ORPHAN names a lead but
        // has a null parent record, so a filled raw value does not prove that there is a record to
        // read.
        EXPECT_EQ(ctx.parent_record != nullptr, c.baby);
        // The style itself is left out of the choices: nine library records give eight codes.
        EXPECT_EQ(ctx.available_style_codes.size(), library.size() - 1);
    }

    // A style without a saved record reads the row it was given; no code: nothing at all.
    Record unsaved = {{"style_code", "new1"}, {"overview_data", {{"lead_style_no", "LEAD1"}}}};
    // NEW1 has no library record to supply the link, so the lead_style_no of the passed row is
    // used. The code is also brought to upper case.
    auto ctx = get_tech_pack_relationship_context(unsaved, library);
    EXPECT_TRUE(ctx.is_baby);
    EXPECT_EQ(ctx.style_code, "NEW1");
    EXPECT_EQ(ctx.available_style_codes.front(), "B1");  // case-blind order
    // The style is not in the library, so there is no own code to leave out and the full nine
    // remain.
    EXPECT_EQ(ctx.available_style_codes.size(), library.size());
    // The word Lead in the link is not enough without a style code: the row is no lead and
    // collects no children.
    ctx = get_tech_pack_relationship_context(Record{{"overview_data", {{"lead_style_no", "Lead"}}}}, library);
    EXPECT_FALSE(ctx.is_lead);
    EXPECT_TRUE(ctx.child_rows.empty());

    // Once the missing lead is saved, the orphan is its baby.
    auto grown = library;
    // The new record has an empty link and so is not marked as a lead itself. It is enough for a
    // parent to exist in the library.
    grown.push_back(record("GHOST77", ""));
    EXPECT_TRUE(get_tech_pack_relationship_context(Record{{"style_code", "ORPHAN"}}, grown).is_baby);
}

// The detail row shown for a baby depends on the tab: some tabs replace the baby's data with that
// of its lead, others leave the baby's row alone.
TEST(LeadStyles, EffectiveRowPerTab) {
    // The lead also carries BOM rows that differ from the baby's, so a lead BOM leaking into any
    // tab would show. The padded notes check that inherited text is trimmed.
    const Json lead_data = {{"construction_data", {{{"name", "lead seam"}}}},
                            {"construction_summary", "  lead summary  "},
                            {"design_intent_data", {{{"intent", "x"}}}},
                            {"stitching_notes", " lead stitch "},
                            {"pom_data", {{{"pom", "A"}}}},
                            {"bom_data", {{{"section", "LEAD BOM"}}}}};
    const std::vector<RecordPtr> library = {record("LEAD1", "Lead", lead_data), record("B1", "LEAD1"),
                                            record("ORPHAN", "GHOST")};
    // The library's B1 has no construction, attachment or BOM data, so the own values expected
    // below can come only from this row.
    const Record baby = {{"style_code", "B1"},
                         {"construction_data", {{{"name", "own"}}}},
                         {"attachments_data", {{{"title", "own file"}}}},
                         {"bom_data", {{{"section", "OWN BOM"}}}},
                         {"overview_data", {{"lead_style_no", "LEAD1"}}}};
    struct Case {
        std::string tab;
        bool inherited;
        std::string key;
        Json expected;
    };
    // Inheriting replaces and does not merge. On the instructions tab the baby's "own file" gives
    // way to an empty list because the lead has no attachments, and a missing note becomes an
    // empty text. The attachments tab reads the same attachments_data key but keeps the baby's
    // file, so the tab decides and not the key.
    const std::vector<Case> cases = {
        {"constructions", true, "construction_data", lead_data["construction_data"]},
        {"constructions", true, "construction_summary", "lead summary"},
        {"instructions", true, "attachments_data", Json::array()},  // the lead has none
        {"instructions", true, "design_intent_data", lead_data["design_intent_data"]},
        {"instructions", true, "instructions_notes", ""},
        {"stitching", true, "stitching_data", Json::array()},
        {"stitching", true, "stitching_notes", "lead stitch"},
        {"pom", true, "pom_data", lead_data["pom_data"]},
        {"bom", false, "bom_data", baby["bom_data"]},
        {"overview", false, "construction_data", baby["construction_data"]},
        {"attachments", false, "attachments_data", baby["attachments_data"]},
        {"consumption", false, "construction_data", baby["construction_data"]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab + " " + c.key);
        const Record effective = get_tech_pack_effective_detail_row(baby, c.tab, library);
        // The default is a null value, so a key left out of the row fails against an expected
        // empty list or empty text.
        EXPECT_EQ(effective.value(c.key, Json()), c.expected);
        EXPECT_EQ(effective.contains("_inherited_from_style"), c.inherited);
        if (c.inherited) EXPECT_EQ(effective["_inherited_from_style"], "LEAD1");
        EXPECT_EQ(effective["bom_data"], baby["bom_data"]);  // never taken from the lead
    }
    // A lead and an unlinked style show their own data everywhere.
    for (const char* style : {"LEAD1", "ORPHAN"}) {
        // The whole record is compared, so neither lead values nor the inheritance marker may be
        // added. ORPHAN has a link in the library, but GHOST is not saved and there is nothing to
        // inherit.
        const Record own = {{"style_code", style}, {"construction_data", Json::array({"own"})}};
        EXPECT_EQ(get_tech_pack_effective_detail_row(own, "constructions", library), own) << style;
    }
}

TEST(LeadStyles, AddAndRemoveSendOnlyTheLinkKeys) {
    // Codes are normalised before blanks and repeats are dropped: " b-1 " becomes B1, the later
    // "B1" is then a repeat, and "-" has nothing left. The lead's own code survives here because
    // this step is not told which style is the lead.
    EXPECT_EQ(requested_baby_style_codes({" b-1 ", "", "B1", "c 2", "-", "lead1"}),
              (std::vector<std::string>{"B1", "C2", "LEAD1"}));
    // C2 is already a baby and LEAD1 is the lead itself, so both are skipped. Both lists keep the
    // requested order.
    const BabyLinkPlan plan = plan_tech_pack_baby_links("LEAD1", {"B1", "C2", "LEAD1", "D3"}, {"C2"});
    EXPECT_EQ(plan.link, (std::vector<std::string>{"B1", "D3"}));
    EXPECT_EQ(plan.skipped, (std::vector<std::string>{"C2", "LEAD1"}));

    // A blank overview season counts as missing, so " " falls back to the season "FW" of the row.
    const LeadSeason from_row = tech_pack_lead_season({{"season", "FW"}}, {{"season", " "}, {"season_year", ""}});
    EXPECT_EQ(from_row.season, "FW");
    // The comparison is exact, so any further key in the update fails it. The lead has no year,
    // and season_year is therefore absent instead of being sent empty.
    EXPECT_EQ(tech_pack_baby_link_changes("B1", "LEAD1", from_row, "2026-01-02 03:04:05"),
              (Json{{"style_code", "B1"},
                    {"overview_data", {{"lead_style_no", "LEAD1"}, {"lead_season", "FW"}, {"lead_season_year", ""}}},
                    {"last_updated", "2026-01-02 03:04:05"}}));
    // With a known year the update carries it three times: as lead_season_year and season_year in
    // the overview, and as season_year at the top level.
    const LeadSeason with_year = tech_pack_lead_season({}, {{"season", "SS"}, {"season_year", "2027"}});
    const Record changes = tech_pack_baby_link_changes("B1", "LEAD1", with_year, "now");
    EXPECT_EQ(changes["overview_data"],
              (Json{{"lead_style_no", "LEAD1"}, {"lead_season", "SS"}, {"lead_season_year", "2027"}, {"season_year", "2027"}}));
    EXPECT_EQ(changes["season_year"], "2027");

    // Removal sends the three lead keys as empty texts instead of omitting them. The season_year
    // that an add may have set is not among them.
    EXPECT_EQ(tech_pack_baby_unlink_changes("B1", "t")["overview_data"],
              (Json{{"lead_style_no", ""}, {"lead_season", ""}, {"lead_season_year", ""}}));
    // The unlink changes are merged into the full record here: the overview keeps its season "SS"
    // and the BOM stays, while the lead link is emptied and the code takes the form passed in.
    const Record shown = tech_pack_unlinked_record(
        {{"style_code", "b-1"}, {"bom_data", {1}}, {"overview_data", {{"lead_style_no", "LEAD1"}, {"season", "SS"}}}},
        "B1", "t");
    EXPECT_EQ(shown["overview_data"]["season"], "SS");
    EXPECT_EQ(shown["overview_data"]["lead_style_no"], "");
    EXPECT_EQ(shown["style_code"], "B1");
    EXPECT_EQ(shown["bom_data"], Json::array({1}));
}

TEST(LeadStyles, StatusLineOfAnAdd) {
    std::vector<std::string> twelve;
    // Twelve codes are more than the line names, so the count and the list must differ.
    for (int i = 1; i <= 12; ++i) twelve.push_back("S" + std::to_string(i));
    // The count covers all twelve, but the names stop after the eighth.
    EXPECT_EQ(tech_pack_baby_link_status("L", twelve, {}),
              "Linked 12 baby style(s) to lead style L: S1, S2, S3, S4, S5, S6, S7, S8");
    EXPECT_EQ(tech_pack_baby_link_status("L", {"B1"}, {"L", "C2"}),
              "Linked 1 baby style(s) to lead style L: B1 | Skipped existing/self style(s): L, C2");
    // With nothing linked and nothing skipped, a sentence of its own replaces the count.
    EXPECT_EQ(tech_pack_baby_link_status("L", {}, {}), "No baby style changed for L.");
}
