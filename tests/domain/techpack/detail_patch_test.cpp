/*
 * Checks how the texts typed on a detail tab become the edits sent to the store. Each widget gives
 * a key, its current text and the text it was loaded with; the builder keeps those that changed
 * and belong to the tab, turns the key into a path and attaches the stored value as base. List
 * entries in a path are named by identity, so the helpers turn paths back into positions, or fold
 * cells into one map, before comparing. Edited fields travel as cells, while the last_updated
 * stamp is a plain change.
 */
#include "domain/techpack/detail_patch.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;

namespace {

// The lists hold plain strings beside the maps on purpose: a key pointing at one of them must give
// no path. Only the Body item has a display override, so the tests can compare a stored base with
// a missing one.
Record base_record() {
    return Record::parse(R"({
        "style_code": "ABL123",
        "season": "Spring",
        "season_year": "25",
        "collection": "Knits",
        "preview_images": ["/p/a.png", "/p/b.png", "/p/c.png"],
        "image_path": "/p/a.png",
        "overview_data": {"season": "Spring", "season_year": "25", "designer": "Ann", "brand": "Knits",
                          "lead_style_no": "XY1"},
        "bom_data": [
            {"section": "MATERIAL", "items": [
                {"component": "Body", "display_overrides": {"component": "Body fabric"}},
                {"component": "Rib"}
            ]},
            "not a section"
        ],
        "construction_data": [{"code": "C1", "details": "Seam"}, "text"],
        "stitching_data": [{"standard_code": "S1"}],
        "design_intent_data": [{"details": "Relaxed fit"}],
        "attachments_data": [{"title": "Sketch", "page_number": 3}]
    })");
}

// The third argument is the text the widget was loaded with. It decides whether the cell changed,
// but it is not what gets sent as the base.
DetailCellText cell(std::string key, std::string text, std::string initial) {
    return DetailCellText{std::move(key), std::move(text), std::move(initial)};
}

// A path with identity steps read back as the positions they name in `base`.
Json positions_of(const Record& base, const Json& path) { return record_path_positions(base, path).value_or(Json()); }

// Built once and shared. find_cell resolves identity steps against this record, so it suits only
// edits built from the same content.
const Record& patch_base() {
    static const Record base = base_record();
    return base;
}

// Returns a pointer into the edits passed in, valid only while they live, or null when no cell has
// that path.
const CellEdit* find_cell(const RecordEdits& edits, const Json& path) {
    for (const CellEdit& edit : edits.cells)
        if (positions_of(patch_base(), edit.path) == path) return &edit;
    return nullptr;
}

// What a save sends, cells and changes folded into one map (cell paths of keys only).
Json sent_values(const RecordEdits& edits, const Record& base) {
    Json sent = edits.changes;
    for (const CellEdit& edit : edits.cells) {
        // Folding also checks each cell: its base must be the value stored at its path, and it
        // must have a label.
        EXPECT_EQ(edit.base, tech_pack_detail_value_at(base, edit.path)) << edit.path.dump();
        EXPECT_FALSE(edit.label.empty()) << edit.path.dump();
        Json* at = &sent;
        // Walks to the parent of the last key, creating maps that are not there yet. A list step
        // would fail here because each step is read as a string.
        for (std::size_t i = 0; i + 1 < edit.path.size(); ++i) at = &(*at)[edit.path[i].get<std::string>()];
        (*at)[edit.path.back().get<std::string>()] = edit.value;
    }
    return sent;
}

}  // namespace

// The position in a key must be a number inside the list and point at a map; the last key may be
// missing from that map, as with comment in the stitching entry, since an edit can add it.
TEST(DetailPatch, KeyGrammarGivesPathsOnlyForExistingMapEntries) {
    const Record base = base_record();
    struct Case {
        std::string key;
        Json path;  // null: no path
    };
    const std::vector<Case> cases = {
        {"bom::0::1::display::description", Json::parse(R"(["bom_data",0,"items",1,"display_overrides","description"])")},
        {"bom::0::0::color::NAVY::primary",
         Json::parse(R"(["bom_data",0,"items",0,"colorway_overrides","NAVY","primary"])")},
        {"bom::0::2::display::description", nullptr},   // no third item
        {"bom::1::0::display::description", nullptr},   // section is not a map
        {"bom::x::0::display::description", nullptr},   // position is no number
        {"bom::0::0::color::NAVY", nullptr},            // colour without its line
        {"bom::0::0::other::a", nullptr},
        {"bom::0::0", nullptr},
        {"construction::0::details", Json::parse(R"(["construction_data",0,"details"])")},
        {"construction::1::details", nullptr},          // entry is not a map
        {"construction::-1::details", nullptr},
        {"stitching::0::comment", Json::parse(R"(["stitching_data",0,"comment"])")},
        {"intent::0::details", Json::parse(R"(["design_intent_data",0,"details"])")},
        {"attachment::0::page_number", Json::parse(R"(["attachments_data",0,"page_number"])")},
        {"attachment::5::title", nullptr},
        {"record::0::instructions_notes", nullptr},
        {"pom::0::pages", nullptr},
    };
    for (const Case& c : cases) {
        auto path = tech_pack_detail_cell_path(c.key, base);
        // A null path in the table means the key must be refused; the key is printed on failure
        // because the cases share these lines.
        if (c.path.is_null()) {
            EXPECT_FALSE(path.has_value()) << c.key;
        } else {
            ASSERT_TRUE(path.has_value()) << c.key;
            EXPECT_EQ(*path, c.path) << c.key;
        }
    }
}

TEST(DetailPatch, BomCellsCarryOnlyChangesWithTheStoredBase) {
    const Record base = base_record();
    DetailChangeInput input;
    input.tab = "bom";
    input.now = "2026-01-02 03:04:05";
    // Six widgets lead to three cells. The others are dropped for different reasons: one text is
    // unchanged, one emptied cell has no stored override to remove, and one names a section that
    // does not exist.
    input.bom_widgets = {
        cell("bom::0::0::display::component", "Body knit", "Body fabric"),    // changed, base is the override
        cell("bom::0::1::display::component", "Rib", "Rib"),                  // unchanged: not sent
        cell("bom::0::1::display::description", "Rib 1x1", "Rib"),           // changed, no override yet
        cell("bom::0::1::color::NAVY::primary", "Navy 19-4", ""),             // new colourway line
        cell("bom::0::0::display::comments", "  ", "old shown"),              // emptied: key removed
        cell("bom::9::0::display::component", "x", "y"),                      // no such section: skipped
    };
    RecordEdits edits = build_tech_pack_detail_edits(base, input);
    // The stamp is set from input.now, so the test can name the exact value.
    EXPECT_EQ(edits.changes, Json({{"last_updated", "2026-01-02 03:04:05"}}));
    ASSERT_EQ(edits.cells.size(), 3u);
    const CellEdit* body = find_cell(edits, Json::parse(R"(["bom_data",0,"items",0,"display_overrides","component"])"));
    ASSERT_NE(body, nullptr);
    // List entries are named by identity, not by position alone.
    EXPECT_EQ(body->path[1], Json({{"match", {{"section", "MATERIAL"}}}, {"at", 0}}));
    // The match uses the stored component, Body, and not the override shown to the user, Body
    // fabric. With the position beside it, the entry is named by both what it is and where it was.
    EXPECT_EQ(body->path[3], Json({{"match", {{"component", "Body"}}}, {"at", 0}}));
    EXPECT_EQ(body->label, "Component");
    EXPECT_EQ(body->base, "Body fabric");
    EXPECT_EQ(body->value, "Body knit");
    const CellEdit* rib = find_cell(edits, Json::parse(R"(["bom_data",0,"items",1,"display_overrides","description"])"));
    ASSERT_NE(rib, nullptr);
    // The widget showed Rib, but that came from the item and not from an override, so the base is
    // null: nothing was stored at this path.
    EXPECT_TRUE(rib->base.is_null());
    EXPECT_EQ(rib->value, "Rib 1x1");
    const CellEdit* navy =
        find_cell(edits, Json::parse(R"(["bom_data",0,"items",1,"colorway_overrides","NAVY","primary"])"));
    ASSERT_NE(navy, nullptr);
    EXPECT_EQ(navy->value, "Navy 19-4");
    // Emptying a display cell with no stored override sends nothing.
    EXPECT_EQ(find_cell(edits, Json::parse(R"(["bom_data",0,"items",0,"display_overrides","comments"])")), nullptr);
    EXPECT_EQ(edits.entries.size(), 0u);
}

TEST(DetailPatch, StructuredTabsTakeOnlyTheirOwnKeys) {
    const Record base = base_record();
    DetailChangeInput input;
    input.now = "now";
    // The same widgets are passed for every tab and each tab picks its own. The number after
    // record:: does not choose an entry, since overview_notes is sent to the record itself under
    // record::1. The last_updated widget is sent by none of the tabs, as the stamp comes from
    // input.now.
    input.structured_widgets = {
        cell("construction::0::details", "Seam 1cm", "Seam"),
        cell("construction::0::code", "", "C1"),
        cell("stitching::0::comment", "Tight", ""),
        cell("intent::0::details", "Slim fit", "Relaxed fit"),
        cell("attachment::0::page_number", "12", "3"),
        cell("attachment::0::title", "Sketch 2", "Sketch"),
        cell("record::0::instructions_notes", "Wash cold", ""),
        cell("record::0::production_status", "Bulk", "Proto"),
        cell("record::1::overview_notes", "Note", ""),
        cell("record::0::last_updated", "x", "y"),
    };
    struct Case {
        const char* tab;
        Json changes;  // beyond last_updated
        std::vector<std::pair<Json, Json>> cells;  // path, value
    };
    // An emptied cell with a stored value travels as null, as the construction code does, and the
    // page number is turned from the text "12" into the number 12. The samples tab owns none of
    // these widgets and sends the stamp alone.
    const std::vector<Case> cases = {
        {"constructions", Json::object(),
         {{Json::parse(R"(["construction_data",0,"details"])"), "Seam 1cm"},
          {Json::parse(R"(["construction_data",0,"code"])"), nullptr}}},
        {"stitching", Json::object(), {{Json::parse(R"(["stitching_data",0,"comment"])"), "Tight"}}},
        {"instructions", Json::object(),
         {{Json::parse(R"(["design_intent_data",0,"details"])"), "Slim fit"},
          {Json::parse(R"(["attachments_data",0,"page_number"])"), 12},
          {Json::parse(R"(["attachments_data",0,"title"])"), "Sketch 2"},
          {Json::parse(R"(["instructions_notes"])"), "Wash cold"}}},
        {"more", Json::object(),
         {{Json::parse(R"(["production_status"])"), "Bulk"}, {Json::parse(R"(["overview_notes"])"), "Note"}}},
        {"samples", Json::object(), {}},
    };
    for (const Case& c : cases) {
        input.tab = c.tab;
        RecordEdits edits = build_tech_pack_detail_edits(base, input);
        Json expected = Json({{"last_updated", "now"}});
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) expected[it.key()] = it.value();
        EXPECT_EQ(edits.changes, expected) << c.tab;
        ASSERT_EQ(edits.cells.size(), c.cells.size()) << c.tab;
        // Compared by index, so the cells must come in the order the widgets were given.
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            EXPECT_EQ(positions_of(base, edits.cells[i].path), c.cells[i].first) << c.tab;
            EXPECT_EQ(edits.cells[i].value, c.cells[i].second) << c.tab;
            // The base is looked up through the plain position path, which must lead to the same
            // value as the identity path the cell carries.
            EXPECT_EQ(edits.cells[i].base, tech_pack_detail_value_at(base, c.cells[i].first)) << c.tab;
        }
    }
    // For this tab nothing is sent, not even the stamp, which differs from samples above.
    input.tab = "attachments";
    EXPECT_TRUE(build_tech_pack_detail_edits(base, input).empty());
}

TEST(DetailPatch, OverviewSendsOnlyChangedFieldsByTheFieldRules) {
    const Record base = base_record();
    struct Case {
        const char* what;
        std::vector<DetailCellText> fields;
        Json expected;  // changes beyond last_updated
    };
    // The year field, cut to two digits, decides the year: 2027 gives 27 and Fall-27. A season
    // already ending in a year keeps it and still gets the field's year, so Fall-26 with 25 reads
    // Fall-26-25. A typed lead style is normalised first; abl-123 equals the record's own ABL123
    // and becomes Lead, while cd 9 becomes CD9. The style_code edit is ignored.
    const std::vector<Case> cases = {
        {"nothing changed", {cell("designer", "Ann", "Ann"), cell("style_code", "ZZ", "ABL123")}, Json::object()},
        {"one owner field", {cell("designer", "Bea", "Ann"), cell("request_no", "", "")},
         Json::parse(R"({"overview_data": {"designer": "Bea"}})")},
        {"brand and status go to their record keys too",
         {cell("brand", "Coral", "Knits"), cell("status", "Bulk", "")},
         Json::parse(R"({"collection": "Coral", "production_status": "Bulk",
                         "overview_data": {"brand": "Coral", "status": "Bulk"}})")},
        {"season with a year ending", {cell("season", "Fall-26", "Spring"), cell("season_year", "25", "25")},
         Json::parse(R"({"season": "Fall-26", "season_year": "25", "overview_data": {"season": "Fall-26",
                         "season_year": "25", "season_display": "Fall-26-25",
                         "style_identity": "ABL123 Fall-26-25"}})")},
        {"season year field decides the year",
         {cell("season", "Fall", "Spring"), cell("season_year", "2027", "25")},
         Json::parse(R"({"season": "Fall", "season_year": "27", "overview_data": {"season": "Fall",
                         "season_year": "27", "season_display": "Fall-27", "style_identity": "ABL123 Fall-27"}})")},
        {"lead style typed as own code", {cell("lead_style_no", "abl-123", "XY1")},
         Json::parse(R"({"overview_data": {"lead_style_no": "Lead"}})")},
        {"lead style typed as another code", {cell("lead_style_no", "cd 9", "XY1")},
         Json::parse(R"({"overview_data": {"lead_style_no": "CD9"}})")},
        {"lead style emptied travels as a clear", {cell("lead_style_no", "", "XY1"), cell("lead_season", "", "SP")},
         Json::parse(R"({"overview_data": {"lead_style_no": "", "lead_season": ""}})")},
    };
    for (const Case& c : cases) {
        DetailChangeInput input;
        input.tab = "overview";
        input.now = "now";
        input.field_vars = c.fields;
        RecordEdits edits = build_tech_pack_detail_edits(base, input);
        Json expected = Json({{"last_updated", "now"}});
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) expected[it.key()] = it.value();
        // Every edited field is a cell with the value the tab loaded; only the stamp is a plain change.
        EXPECT_EQ(edits.changes, Json({{"last_updated", "now"}})) << c.what;
        // A value equal to the stored one is no change and need not travel; key order does not matter.
        for (const char* key : {"season", "season_year", "collection", "production_status"})
            if (expected.contains(key) && base.value(key, Json()) == expected[key]) expected.erase(key);
        // The table lists the full result of each rule, so values the record already holds are
        // taken out first. In the Fall-26 case the year 25 is stored both on the record and in its
        // overview data, and both copies go.
        if (expected.contains("overview_data"))
            for (auto it = base["overview_data"].begin(); it != base["overview_data"].end(); ++it)
                if (expected["overview_data"].contains(it.key()) && expected["overview_data"][it.key()] == it.value())
                    expected["overview_data"].erase(it.key());
        // Parsing both sides again as plain nlohmann::json sorts the keys, so two maps with the
        // same content compare equal whatever order they were filled in.
        EXPECT_EQ(nlohmann::json::parse(sent_values(edits, base).dump()), nlohmann::json::parse(expected.dump()))
            << c.what;
    }
}

TEST(DetailPatch, OverviewNotesAndCoverChoice) {
    const Record base = base_record();
    DetailChangeInput input;
    input.tab = "overview";
    input.now = "now";
    // One edited text is trimmed and written to three places: two notes fields on the record and
    // the overview data.
    input.text_widgets = {cell("design_details", " New notes ", "Old")};
    input.cover = cell("cover", "/p/b.png", "/p/a.png");
    // The empty entry must not reach the stored list.
    input.preview_images = {"/p/a.png", "/p/b.png", "", "/p/c.png"};
    RecordEdits edits = build_tech_pack_detail_edits(base, input);
    const Json sent = sent_values(edits, base);
    EXPECT_EQ(sent["overview_notes"], "New notes");
    EXPECT_EQ(sent["instructions_notes"], "New notes");
    EXPECT_EQ(sent["overview_data"], Json({{"design_details", "New notes"}}));
    EXPECT_EQ(sent["image_path"], "/p/b.png");
    // The chosen cover moves to the front and the other images keep their order: b, then a and c.
    EXPECT_EQ(sent["preview_images"], Json::parse(R"(["/p/b.png","/p/a.png","/p/c.png"])"));
    EXPECT_EQ(edits.changes, Json({{"last_updated", "now"}}));

    // The cover shown first and never moved sends nothing.
    input.text_widgets.clear();
    // With the notes cleared and the cover's text equal to its initial one, no edit is left beside
    // the stamp, even though the image list is still passed in.
    input.cover = cell("cover", "/p/a.png", "/p/a.png");
    EXPECT_EQ(build_tech_pack_detail_edits(base, input).changes, Json({{"last_updated", "now"}}));
}
