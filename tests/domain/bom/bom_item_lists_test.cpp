// A BOM item's own colour and consumption lists, the editor's record and its
// save: the rules as tables, and two clients of the real moravel-server
// (SQLite and PostgreSQL) saving one item's lists and fields at once.
#include "data/data_fixture.h"
#include "data/bom/item_list_store.h"
#include "domain/bom/item_lists.h"
#include "domain/bom/item_save.h"
#include "data/bom/item_save.h"
#include "domain/bom/item_window_rules.h"
#include "data/bom/item_window_rules.h"
#include "domain/bom/edits.h"
#include "domain/bom/units.h"
#include "domain/costing/form_cache.h"
#include "domain/costing/form_record.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/costing_form_records.h"
#include "store/entity_history.h"

#include <gtest/gtest.h>

#include <set>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;

namespace {

// The five values go by position: costing first, then sample, booking and production, as the merge
// cases below show. A call without values gives a row with all five blank.
BomItemConsumptionRow consumption_row(const std::string& style, std::array<std::string, 5> values = {}) {
    return BomItemConsumptionRow{style, values};
}

// Keeps the rows' order and any duplicates, so comparing the result with a list checks the sorting
// as well as the content.
std::vector<std::string> styles_of(const std::vector<BomItemConsumptionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.style_code);
    return out;
}

}  // namespace

// ---- rows ------------------------------------------------------------------------------------

TEST(BomItemLists, ConsumptionRowsMergeByStyleAndSortByStyle) {
    // Each case is a raw list with the rows it should become. Styles are upper-cased and lose
    // their hyphen, so "ab123" and "AB-123" are one key. Numbers get one canonical text: "1"
    // becomes "1.0" and "1.50" becomes "1.5", while text that is no number, such as "x", stays as
    // typed.
    struct Case {
        const char* name;
        Json rows;
        std::vector<BomItemConsumptionRow> expected;
    } cases[] = {
        {"first values and later values of one style merge",
         Json::array({{{"style_code", "ab123"}, {"costing", "1.2"}}, {{"style_code", "AB-123"}, {"booking", "1.4"}}}),
         {consumption_row("AB123", {"1.2", "", "1.4", "", ""})}},
        {"a later row without values and without consumption clears all five",
         Json::array({{{"style_code", "AB123"}, {"costing", "1.2"}}, {{"style_code", "AB123"}}}),
         {consumption_row("AB123", {"", "", "", "", ""})}},
        {"a single value of another version counts as costing",
         Json::array({{{"style_code", "AB123"}, {"version_type", "bulk"}, {"consumption", "2"}}}),
         {consumption_row("AB123", {"2.0", "", "", "", ""})}},
        {"a single value names its version",
         Json::array({{{"style_code", "AB123"}, {"version", "Production"}, {"consumption", "1.50"}}}),
         {consumption_row("AB123", {"", "", "", "1.5", ""})}},
        {"no version sets all five",
         Json::array({{{"style_code", "AB123"}, {"consumption", "1"}}}),
         {consumption_row("AB123", {"1.0", "1.0", "1.0", "1.0", "1.0"})}},
        {"rows without a style and non-records go, styles sort",
         Json::array({{{"style_code", "ZZ9"}, {"costing", "x"}}, 5, {{"costing", "1"}}, {{"style_code", "AA1"}, {"sample", "3"}}}),
         {consumption_row("AA1", {"", "3.0", "", "", ""}), consumption_row("ZZ9", {"x", "", "", "", ""})}},
        {"not a list", Json::object(), {}},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the case
    // name tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(normalize_bom_item_consumption_rows(c.rows), c.expected) << c.name;
}

// The key is the pair of colour and code after trimming, collapsing blanks and upper-casing. "
// navy  blue" with 001 therefore equals "NAVY BLUE" with 001, and the later row goes along with
// its own sub-code "X". The same colour with 002 is a different pair and stays. A row with neither
// colour nor code is dropped.
TEST(BomItemLists, ColourRowsKeepTheFirstOfEachPairAndBuildSubCodes) {
    auto rows = normalize_bom_color_sub_code_rows(
        Json::array({{{"color", " navy  blue"}, {"color_code", "001"}},
                     {{"color", "NAVY BLUE"}, {"color_code", "001"}, {"sub_code", "X"}},
                     {{"color", "Navy Blue"}, {"color_code", "002"}},
                     {{"color", ""}, {"color_code", ""}}}),
        "FAB 01");
    ASSERT_EQ(rows.size(), 2u);
    // The sub-code is the item code, with its blank turned into a hyphen, followed by the colour
    // code: "FAB 01" and "001" give "FAB-01-001".
    EXPECT_EQ(rows[0], (BomColorSubCodeRow{"NAVY BLUE", "001", "FAB-01-001"}));
    EXPECT_EQ(rows[1], (BomColorSubCodeRow{"NAVY BLUE", "002", "FAB-01-002"}));
}

TEST(BomItemLists, RecordFallbacks) {
    // A colour cell holding two names stays one row with the text as it is, unlike the style cell
    // further down, which is split into one row per style.
    Record two_colours{{"item_code", "F1"}, {"color", "NAVY, BLACK"}, {"color_code", "001, 002"}};
    auto colours = bom_color_sub_code_rows_from_record(two_colours);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0].color, "NAVY, BLACK");
    EXPECT_EQ(colours[0].color_code, "001, 002");
    // A record without a colour yields one blank row, not an empty list, so a caller cannot take a
    // non-empty result as proof that the item has colours.
    auto none = bom_color_sub_code_rows_from_record(Record{{"item_code", "F1"}});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], (BomColorSubCodeRow{"", "", ""}));
    // The old single quantity is copied to each style of the record, in the costing position
    // alone. Without a style there is no key to hang it on, so the last check expects no rows at
    // all.
    auto generated = bom_item_consumption_rows_from_record(Record{{"style_code", "AB123, CD456"}, {"qty_per_garment", "1.25"}});
    ASSERT_EQ(generated.size(), 2u);
    EXPECT_EQ(generated[0], consumption_row("AB123", {"1.25", "", "", "", ""}));
    EXPECT_EQ(generated[1], consumption_row("CD456", {"1.25", "", "", "", ""}));
    EXPECT_TRUE(bom_item_consumption_rows_from_record(Record{{"qty_per_garment", "2"}}).empty());
}

// ---- changes by entry ---------------------------------------------------------------------------

TEST(BomItemLists, ColourChangesOfTwoEditorsMergeAndTheSameColourClashes) {
    // The common base: both editors opened the item when it held NAVY alone. Their changes are
    // worked out against this list and not against what is stored by the time they save.
    std::vector<BomColorSubCodeRow> loaded{{"NAVY", "001", "F1-001"}};
    std::vector<BomColorSubCodeRow> with_red = loaded, with_blue = loaded;
    with_red.push_back({"RED", "003", "F1-003"});
    with_blue.push_back({"BLUE", "004", "F1-004"});
    auto stored = apply_bom_color_row_changes(loaded, bom_color_row_changes(loaded, with_red), "F1");
    // The second change set still compares with the loaded list. Compared with the stored list,
    // which already has RED, it would read as a removal of RED, because the second editor never
    // saw that row.
    stored = apply_bom_color_row_changes(stored, bom_color_row_changes(loaded, with_blue), "F1");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].color, "RED");
    EXPECT_EQ(stored[2].color, "BLUE");

    // Two editors change NAVY's code: the second one's base is gone.
    std::vector<BomColorSubCodeRow> first{{"NAVY", "005", "F1-005"}}, second{{"NAVY", "006", "F1-006"}};
    // After this the stored code is 005. The second editor's change says 001 to 006, and its 001
    // is no longer there, so it must be refused instead of replacing 005.
    auto after = apply_bom_color_row_changes(loaded, bom_color_row_changes(loaded, first), "F1");
    try {
        apply_bom_color_row_changes(after, bom_color_row_changes(loaded, second), "F1");
        // Without this line a call that throws nothing would let the test pass with none of the
        // conflict checks run.
        FAIL() << "the second code overwrote the first";
    } catch (const RecordEditConflict& conflict) {
        ASSERT_EQ(conflict.conflicts().size(), 1u);
        EXPECT_EQ(conflict.conflicts()[0].label, "Color NAVY");
        // The conflict carries the row as it is stored now (005), neither the value the editor
        // opened (001) nor the one wanted (006).
        EXPECT_EQ(conflict.conflicts()[0].stored.value("color_code", ""), "005");
    }
    // A removal of a row another editor removed already is no conflict; the same change twice neither.
    auto removed = apply_bom_color_row_changes(loaded, bom_color_row_changes(loaded, {}), "F1");
    // Comparing the loaded list with an empty one yields the removal of NAVY. Applying it again to
    // the emptied list changes nothing, since the wanted state is already there.
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(apply_bom_color_row_changes(removed, bom_color_row_changes(loaded, {}), "F1").empty());
    // The stored code is already 005, the very value this change wants, so its outdated base of
    // 001 does not matter.
    EXPECT_EQ(apply_bom_color_row_changes(after, bom_color_row_changes(loaded, first), "F1"), after);
    EXPECT_TRUE(bom_color_row_changes(loaded, loaded).empty());
}

TEST(BomItemLists, ConsumptionChangesGoByStyleCode) {
    std::vector<BomItemConsumptionRow> loaded{consumption_row("AB1", {"1.0", "", "", "", ""})};
    auto mine = loaded;
    mine[0].values[2] = "1.4";
    mine.push_back(consumption_row("CD2", {"2.0", "", "", "", ""}));
    auto theirs = loaded;
    theirs.push_back(consumption_row("EF3", {"3.0", "", "", "", ""}));
    // Theirs goes in first and adds EF3, then mine adds CD2 and a booking value on AB1. The result
    // still lists CD2 before EF3, because the rows are ordered by style and not by arrival.
    auto stored = apply_bom_consumption_row_changes(loaded, bom_consumption_row_changes(loaded, theirs));
    stored = apply_bom_consumption_row_changes(stored, bom_consumption_row_changes(loaded, mine));
    EXPECT_EQ(styles_of(stored), (std::vector<std::string>{"AB1", "CD2", "EF3"}));
    EXPECT_EQ(stored[0].values[2], "1.4");
    // Another editor changed AB1 meanwhile: a change of AB1 from the old base clashes.
    auto other = loaded;
    // This edit touches the costing value, while the stored AB1 differs from the base only in
    // booking (1.4). It clashes all the same: a consumption change is compared by whole row, not
    // value by value.
    other[0].values[0] = "9.0";
    EXPECT_THROW(apply_bom_consumption_row_changes(stored, bom_consumption_row_changes(loaded, other)), RecordEditConflict);
    // A change whose key has a blank style is malformed input, so it raises invalid_argument and
    // not an edit conflict, which would ask the user to choose between two values.
    EXPECT_THROW(apply_bom_consumption_row_changes(stored, Json::array({{{"key", {{"style_code", ""}}}}})),
                 std::invalid_argument);
}

// What the server's save of both lists starts from and stores.
TEST(BomItemLists, ASaveOfBothListsStartsFromTheOwnListAndChecksBothBeforeEither) {
    // The shared setting is one map for many items, with the item id as key under "items". The
    // cases below use I1, which has an entry, and I2, which has none.
    const Json shared = Json{{"items", {{"I1", Json::array({{{"style_code", "SH1"}}})}}}};
    struct StartCase {
        const char* name;
        Json own;
        Json shared;
        const char* item_id;
        Json expected;
    };
    // What decides is whether the own value is a list, not whether it has rows. An empty own list
    // means the item has no rows, and falling back to the shared entry there would bring back rows
    // that were removed. Null or another kind of value counts as no own list, and a malformed
    // shared value gives an empty list.
    const StartCase starts[] = {
        {"its own list wins", Json::array({{{"style_code", "OWN"}}}), shared, "I1", Json::array({{{"style_code", "OWN"}}})},
        {"its own empty list wins", Json::array(), shared, "I1", Json::array()},
        {"no own list: the shared entry", Json(), shared, "I1", Json::array({{{"style_code", "SH1"}}})},
        {"an own value that is not a list", Json("marker"), shared, "I1", Json::array({{{"style_code", "SH1"}}})},
        {"neither", Json(), shared, "I2", Json::array()},
        {"a shared value that is not a map", Json(), Json::array({1}), "I1", Json::array()},
    };
    for (const auto& c : starts) EXPECT_EQ(bom_item_stored_list(c.own, c.shared, c.item_id), c.expected) << c.name;

    const std::vector<BomColorSubCodeRow> colors{{"NAVY", "001", "F1-001"}};
    const std::vector<BomItemConsumptionRow> consumption{consumption_row("AB1", {"1.0", "", "", "", ""})};
    const Json stored_colors = bom_color_sub_code_rows_json(colors);
    const Json stored_consumption = bom_item_consumption_rows_json(consumption);
    // This and the next helper build a one-row list that differs from the stored one in a single
    // value. The sub-code is filled in too, so a whole row can be compared with what the save
    // returns.
    auto navy = [](const char* code) { return std::vector<BomColorSubCodeRow>{{"NAVY", code, std::string("F1-") + code}}; };
    auto ab1 = [](const char* value) { return std::vector<BomItemConsumptionRow>{consumption_row("AB1", {value, "", "", "", ""})}; };
    // The two change sets go in together. A stale case works out its changes from a base the store
    // does not hold, such as NAVY 009 where 001 is stored.
    struct SaveCase {
        const char* name;
        Json colors;       // changes
        Json consumption;  // changes
        std::size_t conflicts;  // 0: stored
        bool colors_written;
        bool consumption_written;
    };
    const SaveCase saves[] = {
        {"colours alone", bom_color_row_changes(colors, navy("002")), Json::array(), 0, true, false},
        {"consumption alone", Json::array(), bom_consumption_row_changes(consumption, ab1("2.0")), 0, false, true},
        {"both", bom_color_row_changes(colors, navy("002")), bom_consumption_row_changes(consumption, ab1("2.0")), 0,
         true, true},
        {"a stale colour stops the consumption too", bom_color_row_changes(navy("009"), navy("002")),
         bom_consumption_row_changes(consumption, ab1("2.0")), 1, false, false},
        {"both stale: both named", bom_color_row_changes(navy("009"), navy("002")),
         bom_consumption_row_changes(ab1("9.0"), ab1("2.0")), 2, false, false},
    };
    for (const auto& c : saves) {
        BomItemListChanges changes{"I1", "F1", c.colors, c.consumption};
        try {
            // Either this returns with both lists settled or it throws. A stale colour must
            // therefore also hold back a valid consumption change, and with both stale the
            // conflicts of both lists come in one refusal, not just the first one found.
            BomItemListsStored out = apply_bom_item_list_changes(stored_colors, stored_consumption, changes);
            // Reached only when nothing was thrown, so it catches a case that should have been
            // refused but was stored.
            EXPECT_EQ(c.conflicts, 0u) << c.name;
            EXPECT_EQ(out.colors_written, c.colors_written) << c.name;
            EXPECT_EQ(out.consumption_written, c.consumption_written) << c.name;
            // A list without changes is still returned as it is stored, so the caller gets both
            // lists whichever of them was written.
            EXPECT_EQ(out.colors, c.colors_written ? navy("002") : colors) << c.name;
            EXPECT_EQ(out.consumption, c.consumption_written ? ab1("2.0") : consumption) << c.name;
        } catch (const RecordEditConflict& conflict) {
            // This also fails a case that expected zero conflicts but was refused.
            EXPECT_EQ(conflict.conflicts().size(), c.conflicts) << c.name;
            // The lists as they were come with the refusal.
            EXPECT_EQ(bom_item_lists_stored_from_json(conflict.stored(), "F1").colors, colors) << c.name;
        }
    }
}

TEST(BomItemSave, AReloadKeepsTheUsersOwnEditsWhereNoConflictNamesThem) {
    // Three states meet in a reload: the record as opened, the user's fields on screen, and the
    // record as stored now. A field counts as the user's edit only if it differs from the opened
    // one.
    const Record opened{{"item_name", "Shell"}, {"standard_price", "2"}, {"length_value", "150"}, {"length_unit", "CM"},
                        {"section", "FABRIC"}, {"composition", ""}};
    const Record stored{{"item_name", "Shell"}, {"standard_price", "5"}, {"length_value", "160"}, {"length_unit", "MM"},
                        {"section", "TRIM"}, {"composition", ""}};
    // Names the clashing field, first in a one-element array and then as plain text. The other
    // members stay blank because the cases turn on which field is named, not on its values.
    auto conflict = [](const char* field) { return EditConflict{Json::array({field}), field, "", "", ""}; };
    // Each case lists just the fields the user changed. With the price opened at 2, typed as 3 and
    // stored as 5, the window shows 5 if the conflict names the price and 3 if it names only
    // another field. A conflict on a length's value takes its unit along, so that a kept INCH does
    // not end up beside a stored 160 in MM.
    struct Case {
        const char* what;
        Record mine;
        std::vector<EditConflict> conflicts;
        const char* field;
        const char* shown;
    };
    const Case cases[] = {
        {"an edit nobody else made stays", {{"item_name", "Shell B"}}, {conflict("standard_price")}, "item_name", "Shell B"},
        {"an untouched field takes the stored value", {{"section", "FABRIC"}}, {}, "section", "TRIM"},
        {"a conflicting edit gives way", {{"standard_price", "3"}}, {conflict("standard_price")}, "standard_price", "5"},
        {"an edit kept where only another field clashed", {{"standard_price", "3"}}, {conflict("item_name")},
         "standard_price", "3"},
        {"a measurement's conflict names its unit", {{"length_unit", "INCH"}}, {conflict("length_value")}, "length_unit",
         "MM"},
        {"blanks around a value are no edit", {{"section", " FABRIC "}}, {}, "section", "TRIM"},
        {"a field typed empty stays empty", {{"composition", ""}, {"item_name", ""}}, {}, "item_name", ""},
    };
    for (const auto& c : cases) {
        // The user's record starts as a full copy of the opened one. The untouched fields are then
        // equal to it and take the stored values.
        Record mine = opened;
        for (const auto& [key, value] : c.mine.items()) mine[key] = value;
        Record shown = bom_item_values_after_reload(opened, mine, stored, c.conflicts);
        EXPECT_EQ(record_text(shown, c.field), c.shown) << c.what;
    }
}

TEST(BomItemSave, AReloadPutsTheUsersListEditsOverTheStoredListsChangeByChange) {
    // The base of the comparison is again the list as opened. My changes are worked out from it
    // and then laid one by one over the stored list.
    std::vector<BomColorSubCodeRow> base{{"NAVY", "001", "F1-001"}, {"GREY", "002", "F1-002"}};
    // Mine: RED added, NAVY's code changed, GREY removed. Theirs: BLUE added, NAVY's code changed too.
    std::vector<BomColorSubCodeRow> mine{{"NAVY", "005", "F1-005"}, {"RED", "003", "F1-003"}};
    std::vector<BomColorSubCodeRow> stored{{"NAVY", "009", "F1-009"}, {"GREY", "002", "F1-002"}, {"BLUE", "004", "F1-004"}};
    // My new code 005 for NAVY clashes with the stored 009 and is dropped, while my other changes
    // still go through: GREY, unchanged in the store, is removed and RED is appended after the
    // BLUE that came from the other editor.
    auto shown = bom_color_rows_after_reload(base, mine, stored, "F1");
    std::vector<std::string> colours;
    for (const auto& row : shown) colours.push_back(row.color + " " + row.color_code);
    EXPECT_EQ(colours, (std::vector<std::string>{"NAVY 009", "BLUE 004", "RED 003"}));

    std::vector<BomItemConsumptionRow> loaded{consumption_row("AB1", {"1.0", "", "", "", ""})};
    auto my_rows = loaded;
    my_rows[0].values[0] = "1.5";
    my_rows.push_back(consumption_row("CD2", {"2.0", "", "", "", ""}));
    auto theirs = loaded;
    // Both sides changed the costing of AB1 from 1.0, mine to 1.5 and theirs to 9.0. The stored
    // 9.0 is shown, and my added CD2 survives next to it.
    theirs[0].values[0] = "9.0";
    auto rows = bom_consumption_rows_after_reload(loaded, my_rows, theirs);
    EXPECT_EQ(styles_of(rows), (std::vector<std::string>{"AB1", "CD2"}));
    EXPECT_EQ(rows[0].values[0], "9.0");
}

// ---- the editor's record ------------------------------------------------------------------------

TEST(BomItemSave, MeasurementsSplitAtOpeningAndJoinAtSave) {
    // A unit inside the value is used only when the unit field is blank; a filled unit field wins,
    // so "150 CM" with "M" opens as 150 M without conversion. Only the trailing unit is cut off,
    // which keeps a range such as "57 / 58" whole.
    struct Case {
        Record stored;
        const char* value;
        const char* unit;
    } cases[] = {
        {Record{{"length_value", "150 CM"}, {"length_unit", ""}}, "150", "CM"},
        {Record{{"length_value", "150 CM"}, {"length_unit", "M"}}, "150", "M"},
        {Record{{"length_value", "57 / 58 inch"}, {"length_unit", ""}}, "57 / 58", "INCH"},
        {Record{{"length_value", "150"}, {"length_unit", ""}}, "150", ""},
    };
    for (const auto& c : cases) {
        Record split = split_bom_item_measurements(c.stored);
        EXPECT_EQ(split["length_value"], c.value) << c.stored.dump();
        EXPECT_EQ(split["length_unit"], c.unit) << c.stored.dump();
    }
    EXPECT_EQ(join_bom_measurement("150", "CM"), "150 CM");
    // A unit without a value is kept as the whole text, so a measurement with just its unit chosen
    // is saved as "CM". The width in the next test goes this way.
    EXPECT_EQ(join_bom_measurement("", "CM"), "CM");
    EXPECT_EQ(join_bom_measurement("150", ""), "150");
}

TEST(BomItemSave, TheSavedRecordFollowsTheEditorsRules) {
    // The payload text starts with an old colour list, an old consumption list and an unrelated
    // key. The save has to replace the first, drop the second and leave the third alone.
    Record loaded = *normalize_bom_item_payload(Record{
        {"item_id", "id1"}, {"item_code", "F1"}, {"item_name", "Shell"}, {"bom_version", "V1"},
        {"style_code", "ab1; cd2"}, {"qty_per_garment", "1.25"}, {"created_at", "2025-01-01 10:00:00"},
        {"source_payload_json", R"({"bom_sub_codes": {"colors": [{"color": "OLD"}]}, "item_consumption": [], "keep": "é"})"}});
    Record values = split_bom_item_measurements(loaded);
    values["length_value"] = "150";
    values["length_unit"] = "CM";
    values["width_value"] = "";
    values["width_unit"] = "CM";
    values["currency"] = "eur";
    values["status"] = "";
    // BLACK has no code on purpose. The joined colours name all three, the joined codes skip the
    // blank and read "001, 003", so the two texts cannot be matched up by position.
    std::vector<BomColorSubCodeRow> colours{{"NAVY", "001", ""}, {"BLACK", "", ""}, {"RED", "003", ""}};
    std::vector<BomTrimSizeSubCodeRow> sizes{{"S", "F1-S"}, {"M", "F1-M"}};
    // Takes the identity and creation time from the loaded record, the fields from the editor's
    // values and the colour and size texts from the rows. The time passed in becomes updated_at.
    Record saved = build_bom_item_save_record(loaded, values, colours, sizes, "2025-02-02 09:00:00");
    EXPECT_EQ(saved["length_value"], "150 CM");
    EXPECT_EQ(saved["length_unit"], "CM");
    EXPECT_EQ(saved["width_value"], "CM");
    EXPECT_EQ(saved["currency"], "EUR");
    EXPECT_EQ(saved["status"], "draft");
    EXPECT_EQ(saved["color"], "NAVY, BLACK, RED");
    EXPECT_EQ(saved["color_code"], "001, 003");
    EXPECT_EQ(saved["trim_size_um"], "S, M");
    // The old single quantity of 1.25 is emptied on save, and item_consumption leaves the payload
    // below.
    EXPECT_EQ(saved["qty_per_garment"], "");
    EXPECT_EQ(saved["style_code"], "AB1, CD2");
    EXPECT_EQ(saved["item_id"], "id1");
    EXPECT_EQ(saved["created_at"], "2025-01-01 10:00:00");
    EXPECT_EQ(saved["updated_at"], "2025-02-02 09:00:00");
    Json payload = Json::parse(saved["source_payload_json"].get<std::string>());
    // The whole object is compared, which shows that the old "colors" entry is gone and only the
    // trim sizes remain.
    EXPECT_EQ(payload["bom_sub_codes"],
              (Json{{"trim_sizes", Json::array({{{"trim_size", "S"}, {"sub_code", "F1-S"}}, {{"trim_size", "M"}, {"sub_code", "F1-M"}}})}}));
    EXPECT_FALSE(payload.contains("item_consumption"));
    EXPECT_EQ(payload["keep"], "é");
    // Parsing would give the same value for an escaped character, so the raw text is searched to
    // show that it is written as it stands.
    EXPECT_NE(saved["source_payload_json"].get<std::string>().find("é"), std::string::npos);

    struct Missing {
        const char* key;
        const char* first_missing;
    } order[] = {{"bom_version", "bom_version"}, {"item_name", "item_name"}, {"item_code", "item_code"}};
    for (const auto& m : order) {
        Record record = saved;
        // One blank, not an empty text, to show that a required field is trimmed before it is
        // judged missing.
        record[m.key] = " ";
        EXPECT_EQ(bom_item_missing_required_field(record), m.first_missing);
    }
    // With two fields missing, the name returned follows a fixed order in which bom_version comes
    // before item_code. An empty result means that nothing is missing.
    Record none = saved;
    none["bom_version"] = "";
    none["item_code"] = "";
    EXPECT_EQ(bom_item_missing_required_field(none), "bom_version");
    EXPECT_EQ(bom_item_missing_required_field(saved), "");
}

TEST(BomItemWindowRules, ChoicesAndPlus) {
    // The records differ in which name field is filled, so the choice falls back from one to
    // another. The status is trimmed and compared without regard to case. "ALPHA" repeats "Alpha"
    // and is dropped, leaving the spelling met first.
    std::vector<Record> suppliers{{{"supplier_name", "beta"}, {"status", " Active "}},
                                  {{"short_name", "Alpha"}, {"status", "active"}},
                                  {{"supplier_code", "ALPHA"}, {"status", "active"}},
                                  {{"supplier_name", "Gone Ltd"}, {"status", "inactive"}}};
    EXPECT_EQ(bom_supplier_choice_names(suppliers, ""), (std::vector<std::string>{"Alpha", "beta"}));
    // An item may still name a supplier that is now inactive. That name is put in front so the
    // field can show it, whereas "BETA" in the next check matches a listed name and adds nothing.
    EXPECT_EQ(bom_supplier_choice_names(suppliers, "Gone Ltd"), (std::vector<std::string>{"Gone Ltd", "Alpha", "beta"}));
    EXPECT_EQ(bom_supplier_choice_names(suppliers, "BETA"), (std::vector<std::string>{"Alpha", "beta"}));

    auto purchase = purchase_uom_options("pcs");
    ASSERT_EQ(purchase.size(), 13u);
    EXPECT_EQ(purchase.front(), "PCS");
    // A current unit outside the fixed list is upper-cased and added at the end, not at the front
    // as with the suppliers.
    EXPECT_EQ(bom_fixed_unit_options({"USD", "VND"}, "eur"), (std::vector<std::string>{"USD", "VND", "EUR"}));
    EXPECT_EQ(narrow_bom_choices({"NAVY", "RED", "NAVY BLUE"}, "avy"), (std::vector<std::string>{"NAVY", "NAVY BLUE"}));

    // "+" replaces the selected row, else the row of the same colour, else appends.
    std::vector<BomColorSubCodeRow> rows{{"", "", ""}};
    // The result is true only when a row was appended. Here the blank colour matches the blank
    // row, which takes the code 007 in place.
    EXPECT_FALSE(add_or_update_bom_color_row(rows, {}, {"", "007", ""}));
    EXPECT_EQ(rows, (std::vector<BomColorSubCodeRow>{{"", "007", ""}}));
    EXPECT_TRUE(add_or_update_bom_color_row(rows, {}, {"NAVY", "001", ""}));
    EXPECT_FALSE(add_or_update_bom_color_row(rows, {}, {"NAVY", "002", ""}));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].color_code, "002");
    // The selected index goes before the match by colour: row 0 is replaced although its colour is
    // blank and not RED.
    EXPECT_FALSE(add_or_update_bom_color_row(rows, {0}, {"RED", "003", ""}));
    EXPECT_EQ(rows[0].color, "RED");

    // Two rows of one style: the save takes the first.
    std::vector<BomItemConsumptionRow> lines{consumption_row("AB1", {"1", "", "", "", ""}), consumption_row("CD2")};
    // Replacing the selected CD2 row by AB1 leaves two AB1 rows in the window, since the edit
    // itself does not merge them.
    add_or_update_bom_consumption_row(lines, {1}, consumption_row("AB1", {"5", "", "", "", ""}));
    auto collected = collect_bom_consumption_rows(lines);
    ASSERT_EQ(collected.size(), 1u);
    // Of two rows of one style the first one counts here, so the costing is "1" written as "1.0"
    // and the 5 is lost. Normalizing a stored list works the other way: there the later values go
    // over the earlier ones.
    EXPECT_EQ(collected[0].values[0], "1.0");
    // Without any consumption rows the primary style is the first one in the record's style text.
    EXPECT_EQ(bom_primary_style({}, "AB123, CD456"), "AB123");
    // The search drops the hyphen and the case on its side too, so "ab-12" finds AB123 as a part
    // of the code. The colour search below likewise collapses repeated blanks.
    EXPECT_TRUE(bom_consumption_row_passes_search(consumption_row("AB123", {"1.5", "", "", "", ""}), "ab-12"));
    EXPECT_FALSE(bom_consumption_row_passes_search(consumption_row("AB123"), "CD"));
    EXPECT_TRUE(bom_color_row_passes_search({"NAVY BLUE", "19-4052 TCX", "F-19-4052-TCX"}, " navy   blue "));
}

// ---- two clients of the real server -------------------------------------------------------------

class BomItemListClients : public test::DataServerTest {
protected:
    // Each call builds a separate client of the same database and server, so two contexts stand
    // for two users' windows.
    data::DataContext second() { return data::DataContext(db_path_, test::server_settings_for(base_url())); }

    // Stores an item with the default values the tests count on (price 2, style AB1, name Shell)
    // and returns it normalized, the form in which an editor opens it. Call it before switching
    // the session to a user with fewer rights, since it saves through the server.
    Record stored_item(const char* code = "F1") {
        // Stored through the server whatever the test's context points at.
        data::DataContext client = second();
        Record saved = data::bom::save_bom_item_to_source(client, Record{{"item_code", code},
                                                                        {"item_name", "Shell"},
                                                                        {"bom_version", "V1"},
                                                                        {"style_code", "AB1"},
                                                                        {"standard_price", "2"}});
        return *normalize_bom_item_payload(saved);
    }

    // What one window does: load, change, save in the worker's order.
    BomItemSaveJob job_for(const data::DataContext& client, BomItemListStore& lists, const Record& loaded) {
        BomItemSaveJob job;
        job.loaded = loaded;
        // Nothing in the item differs from the loaded record except what building the record
        // itself sets, so each test adds its own edits to the returned job.
        job.record = build_bom_item_save_record(loaded, split_bom_item_measurements(loaded), {}, {}, "2025-03-03 10:00:00");
        auto colours = lists.load_color_sub_codes_for_item(client, loaded);
        auto consumption = lists.load_consumption_for_item(client, loaded);
        // The job holds each list twice: the rows to save here and the rows as stored below. The
        // save sends the difference between the two, so a test changes only this copy; changing
        // the stored copy would shift the base.
        job.colors = collect_bom_color_rows(colours.rows, record_text(loaded, "item_code"));
        job.consumption = consumption.rows;
        job.stored_colors = colours.stored;
        job.stored_consumption = consumption.stored;
        return job;
    }

    // Reads the setting straight from the database, past the server and any list store, so that a
    // check sees what was really written.
    std::vector<BomColorSubCodeRow> stored_colours(const std::string& id) {
        return normalize_bom_color_sub_code_rows(store::get_app_setting(db_path_, bom_item_color_sub_codes_key(id)), "F1");
    }
};

TEST_P(BomItemListClients, TwoWindowsOnOneItemKeepEachOthersWork) {
    Record loaded = stored_item();
    const std::string id = record_text(loaded, "item_id");
    data::DataContext other = second();
    // One list store per window, because it remembers what it has read. A shared one would let the
    // second window see the first one's lists.
    BomItemListStore lists_a, lists_b;
    // Both jobs are loaded before either is saved. Loading B after A's save would give it A's
    // values and there would be no concurrent edit to test.
    BomItemSaveJob a = job_for(ctx(), lists_a, loaded);
    BomItemSaveJob b = job_for(other, lists_b, loaded);

    // A adds RED and changes the price; B adds BLUE and approves.
    a.colors.push_back({"RED", "003", ""});
    a.record["standard_price"] = "2.5";
    b.colors.push_back({"BLUE", "004", ""});
    b.record["status"] = "approved";
    auto first = run_bom_item_save(ctx(), lists_a, a);
    ASSERT_TRUE(first.ok) << first.error;
    // B's record still has the old price of 2, but the save sends only the cells B changed. That
    // is why A's 2.5 is still there afterwards next to B's approval.
    auto second_save = run_bom_item_save(other, lists_b, b);
    ASSERT_TRUE(second_save.ok) << second_save.error;
    auto item = store::list_bom_items(db_path_);
    ASSERT_EQ(item.size(), 1u);
    EXPECT_EQ(item[0]["standard_price"], "2.5");
    EXPECT_EQ(item[0]["status"], "approved");
    auto colours = stored_colours(id);
    ASSERT_EQ(colours.size(), 2u) << store::get_app_setting(db_path_, bom_item_color_sub_codes_key(id)).dump();
    EXPECT_EQ(colours[0].color, "RED");
    EXPECT_EQ(colours[1].color, "BLUE");
    // The outcome returns the merged list, including the RED that this window had never loaded.
    EXPECT_EQ(second_save.lists.colors.size(), 2u);

    // Both change the price from what they opened: the second gets the conflict and stores nothing.
    Record reloaded = *normalize_bom_item_payload(store::list_bom_items(db_path_)[0]);
    BomItemSaveJob c = job_for(ctx(), lists_a, reloaded);
    BomItemSaveJob d = job_for(other, lists_b, reloaded);
    c.record["standard_price"] = "3";
    d.record["standard_price"] = "4";
    // A valid list change goes along with the clashing price, to show what happens to the lists
    // when the item itself is refused.
    d.consumption.push_back(consumption_row("AB1", {"1.5", "", "", "", ""}));
    ASSERT_TRUE(run_bom_item_save(ctx(), lists_a, c).ok);
    auto clash = run_bom_item_save(other, lists_b, d);
    EXPECT_FALSE(clash.ok);
    EXPECT_EQ(clash.status, 409);
    ASSERT_EQ(clash.conflicts.size(), 1u);
    EXPECT_EQ(clash.conflicts[0].label, "Standard Price");
    EXPECT_NE(clash.error.find("Standard Price"), std::string::npos) << clash.error;
    // Its lists were stored before the item: a retry sends only the item.
    EXPECT_TRUE(clash.lists_done);
    EXPECT_EQ(store::list_bom_items(db_path_)[0]["standard_price"], "3.0");
    // The retry starts from what the refused save reports: its stored lists become the new base.
    // Comparing the job's rows with them gives no changes, so the consumption row is not sent a
    // second time.
    d.stored_consumption = clash.lists.consumption;
    d.stored_colors = clash.lists.colors;
    d.library_done = clash.library_done;
    BomItemListChanges pending{id, "F1", bom_color_row_changes(d.stored_colors, d.colors),
                               bom_consumption_row_changes(d.stored_consumption, d.consumption)};
    EXPECT_TRUE(pending.empty());
}

TEST_P(BomItemListClients, ApprovalNeedsItsRightOnTheServerAndTheListsNeedASaveRight) {
    Record loaded = stored_item();
    const std::string id = record_text(loaded, "item_id");
    std::string editor = user_with("clerk@x.com", {"action.bom.edit"});
    // The token stays in force for the calls that follow, until it is set again. The item was
    // stored before this switch, under the session the test began with.
    net::set_session_token(editor);
    BomItemListStore lists;
    BomItemSaveJob job = job_for(ctx(), lists, loaded);
    // Wanted and stored rows are made equal, so there is no consumption change and the refusal is
    // about the approval.
    job.consumption = job.stored_consumption;
    job.record["status"] = "approved";
    auto refused = run_bom_item_save(ctx(), lists, job);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(store::list_bom_items(db_path_)[0]["status"], "draft");

    // A user without any save right cannot change the lists either.
    std::string viewer = user_with("viewer@x.com", {"action.bom.export_report"});
    net::set_session_token(viewer);
    // The changes are worked out from an empty list, which makes the AB1 row an addition that
    // cannot clash. A refusal can then come only from the missing right.
    BomItemListChanges changes{id, "F1", Json::array(), bom_consumption_row_changes({}, {consumption_row("AB1", {"1", "", "", "", ""})})};
    try {
        lists.save_list_changes(ctx(), changes);
        FAIL() << "a viewer changed the consumption";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    net::set_session_token(token_);
    // Null means that the setting was never written. An empty list would already be a stored
    // value.
    EXPECT_TRUE(store::get_app_setting(db_path_, bom_item_consumption_key(id)).is_null());
}

TEST_P(BomItemListClients, AFailedReadOfTheItemsListStopsItsSave) {
    Record loaded = stored_item();
    const std::string id = record_text(loaded, "item_id");
    // The stored list has a style, ZZ9, that the item record does not name. Rows rebuilt from the
    // record would lack it, and saving them would delete it.
    store::set_app_setting(db_path_, bom_item_consumption_key(id),
                           Json::array({{{"style_code", "AB1"}, {"costing", "1.0"}}, {{"style_code", "ZZ9"}, {"costing", "2.0"}}}));
    BomItemListStore lists;
    use_refused_server();
    // A failed read does not throw. It returns rows made from the record and puts the reason in
    // read_error, so a caller has to look at that field before trusting the rows.
    auto read = lists.load_consumption_for_item(ctx(), loaded);
    EXPECT_FALSE(read.read_error.empty());
    // The fallback from the record: AB1 alone.
    EXPECT_EQ(styles_of(read.rows), (std::vector<std::string>{"AB1"}));
    // The server answers again from here on. The save is refused because the list store remembers
    // the failed read for this item, not because the connection is down.
    use_server(base_url());
    try {
        lists.save_consumption_for_item(ctx(), id, bom_item_consumption_rows_json(read.rows));
        FAIL() << "a list read from the fallback replaced the stored one";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), read.read_error);
    }
    // The job is put together by hand, since job_for would load the lists again and a good read
    // clears the mark. Nothing in it is changed, and the save is refused even so.
    BomItemSaveJob job;
    job.loaded = loaded;
    job.record = loaded;
    job.consumption = read.rows;
    job.stored_consumption = read.stored;
    auto outcome = run_bom_item_save(ctx(), lists, job);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, read.read_error);
    EXPECT_EQ(store::get_app_setting(db_path_, bom_item_consumption_key(id)).size(), 2u);
    // A later good read clears the mark.
    auto again = lists.load_consumption_for_item(ctx(), loaded);
    EXPECT_TRUE(again.read_error.empty());
    EXPECT_EQ(styles_of(again.rows), (std::vector<std::string>{"AB1", "ZZ9"}));
    // The number returned counts the rows of the list handed in, not the rows written: it is 2
    // although these are the rows just read.
    EXPECT_EQ(lists.save_consumption_for_item(ctx(), id, bom_item_consumption_rows_json(again.rows)), 2);
}

TEST_P(BomItemListClients, OwnSettingsWinAndSavesWriteOnlyChanges) {
    for (bool server : {true, false}) {
        SCOPED_TRACE(server ? "online" : "local mode");
        // The switch to local mode comes in the second round and stays on. stored_item still goes
        // through the server, so both rounds start from an item stored in the same way.
        if (!server) use_server(base_url(), "local");
        Record loaded = stored_item(server ? "S1" : "L1");
        const std::string id = record_text(loaded, "item_id");
        // The shared store has rows for the item; its own empty list still wins.
        store::set_app_setting(db_path_, BOM_ITEM_CONSUMPTION_SETTING,
                               Json{{"items", {{id, Json::array({{{"style_code", "AB1"}, {"costing", "1"}}})}}}});
        BomItemListStore fresh;
        EXPECT_EQ(styles_of(fresh.load_consumption_for_item(ctx(), loaded).rows), (std::vector<std::string>{"AB1"}));
        store::set_app_setting(db_path_, bom_item_consumption_key(id), Json::array());
        // A new list store, so that rows already read by the one above cannot stand in for the
        // empty list just written.
        BomItemListStore lists;
        auto read = lists.load_consumption_for_item(ctx(), loaded);
        EXPECT_TRUE(read.rows.empty());
        // Equal rows write nothing; a changed list is written; an item without an id writes nothing.
        store::set_app_setting(db_path_, bom_item_consumption_key(id), Json("marker"));
        EXPECT_EQ(lists.save_consumption_for_item(ctx(), id, Json::array()), 0);
        EXPECT_EQ(store::get_app_setting(db_path_, bom_item_consumption_key(id)), Json("marker"));
        EXPECT_EQ(lists.save_consumption_for_item(ctx(), id, Json::array({{{"style_code", "cd2"}, {"costing", "2"}}})), 1);
        EXPECT_EQ(store::get_app_setting(db_path_, bom_item_consumption_key(id))[0]["costing"], "2.0");
        // Without an id there is no setting to store under, so the row is ignored and the count is
        // 0 even though one row was passed.
        EXPECT_EQ(lists.save_consumption_for_item(ctx(), "", Json::array({{{"style_code", "AB1"}}})), 0);
        // Entry changes of a new item (never stored) start from nothing.
        BomItemListChanges changes{"new-id", "N1", bom_color_row_changes({}, {{"RED", "003", ""}}), Json::array()};
        auto stored = lists.save_list_changes(ctx(), changes);
        EXPECT_TRUE(stored.colors_written);
        EXPECT_FALSE(stored.consumption_written);
        EXPECT_EQ(stored.colors, (std::vector<BomColorSubCodeRow>{{"RED", "003", "N1-003"}}));
        // The list without changes stays null. Writing an empty list here would make it the item's
        // own list, which would then win over a shared entry.
        EXPECT_TRUE(store::get_app_setting(db_path_, bom_item_consumption_key("new-id")).is_null());
        // Both rounds use the same new id, so RED is cleared before the second one starts.
        store::set_app_setting(db_path_, bom_item_color_sub_codes_key("new-id"), Json::array());
    }
}

// A window's save, by the road it takes: one request carrying the item and its
// lists (the server stores them together and sets the costing price), or the
// three an older client sends (lists, item, price through its own route).
enum class SaveRoad { OneRequest, ThreeRequests };

domain::bom::BomItemSaveOutcome save_by(SaveRoad road, const data::DataContext& client, BomItemListStore& lists,
                                        BomItemSaveJob job) {
    domain::bom::BomItemSaveOutcome outcome;
    // The cells hold what differs between the loaded and the wanted record. They become edits with
    // a base each, which is what lets the store detect a clash.
    const Json cells = bom_item_cells(job.loaded, job.record);
    const RecordEdits edits = record_cell_edits_from_json(Json::object(), cells);
    try {
        if (road == SaveRoad::OneRequest) {
            // Leaves the price step out of the client's own work on this road, as the server sets
            // the costing price together with the item.
            job.defer_price_sync = true;
            store_bom_item_library(client, job, outcome);
            outcome.saved = store_bom_item_with_lists(client, lists, job, edits, outcome);
        } else {
            // The lists go first on this road, as separate requests. If the item is then refused
            // they are already stored, while the single request above stores all or nothing.
            store_bom_item_lists(client, lists, job, outcome);
            outcome.saved = store_bom_item(client, job, edits);
        }
        // Set only after each step has returned. An exception skips it and ends in the error text,
        // with conflicts filled in if the error carries any.
        outcome.ok = true;
    } catch (const std::exception& error) {
        outcome.error = error.what();
        if (auto conflicts = net::edit_conflicts_of(error)) outcome.conflicts = std::move(*conflicts);
    }
    return outcome;
}

// Adds helpers that read and write the database directly, so the checks do not lean on what a
// client remembers.
class BomItemOneRequestSave : public BomItemListClients {
protected:
    // The style's costing form, a material line per code at `price`.
    void seed_form(const char* style, std::initializer_list<const char*> codes, const char* price) {
        // The form is saved as edits from an empty form to the filled one, the way a window would
        // save it. The filled form is normalized before the comparison.
        Record base = domain::costing::empty_stored_costing_form(style, "1");
        Record mine = base;
        mine["material_lines"] = Json::array();
        for (const char* code : codes)
            mine["material_lines"].push_back(Record{{"item_code", code}, {"price", price}, {"currency", "USD"}});
        store::save_costing_form_edits(db_path_, style, "1",
                                       domain::costing::costing_form_edits(base, domain::costing::normalize_stored_costing_form_record(mine)),
                                       domain::costing::costing_form_record_shape());
    }
    std::string form_price(const char* style, const std::string& code) {
        // at(0) throws if the style has no form, which fails the test instead of looking like a
        // missing line; "none" is returned only when the form exists but has no line for the code.
        const std::vector<Record> forms = store::list_costing_forms(db_path_, style);
        for (const auto& line : forms.at(0)["material_lines"])
            if (json_text(line["item_code"]) == code) return json_text(line["price"]);
        return "none";
    }
    std::vector<BomColorSubCodeRow> colours_of(const std::string& id, const std::string& code) {
        return normalize_bom_color_sub_code_rows(store::get_app_setting(db_path_, bom_item_color_sub_codes_key(id)), code);
    }
    // Counts history rows whose key is the item id, among at most 1000 rows read. The tests
    // compare counts before and after a save.
    std::size_t history_rows_of(const std::string& id) {
        std::size_t count = 0;
        for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 1000))
            if (json_text(row.value("entity_key", Json())) == id) ++count;
        return count;
    }
};

TEST_P(BomItemOneRequestSave, StoresTheItemItsListsAndTheCostingPriceAsTheThreeRequestsDid) {
    // One form carries a line for each of the two codes, so each round can check its own line and
    // also that the other one was left alone.
    seed_form("AB1", {"P1", "P2"}, "1");
    for (SaveRoad road : {SaveRoad::ThreeRequests, SaveRoad::OneRequest}) {
        const bool one = road == SaveRoad::OneRequest;
        SCOPED_TRACE(one ? "one request" : "three requests");
        const std::string code = one ? "P2" : "P1";
        Record loaded = stored_item(code.c_str());
        const std::string id = record_text(loaded, "item_id");
        const std::size_t rows_before = history_rows_of(id);
        BomItemListStore lists;
        BomItemSaveJob job = job_for(ctx(), lists, loaded);
        job.colors.push_back({"RED", "003", ""});
        job.consumption = {consumption_row("AB1", {"1.5", "", "", "", ""})};
        job.record["standard_price"] = "4.25";
        job.record["item_name"] = "Shell, washed";
        auto outcome = save_by(road, ctx(), lists, job);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.saved["item_name"], "Shell, washed");
        Record stored = store::list_bom_items_by_codes(db_path_, {code}).at(0);
        EXPECT_EQ(stored["item_name"], "Shell, washed");
        // Compared with the price the save returned, not with "4.25", because storing may rewrite
        // the number's text.
        EXPECT_EQ(json_text(stored["standard_price"]), json_text(outcome.saved["standard_price"]));
        EXPECT_EQ(history_rows_of(id), rows_before + 1);  // one audit row, written with the item
        // The colour and consumption rows as stored, in the outcome and in the list store's memo.
        EXPECT_TRUE(outcome.lists_done);
        EXPECT_EQ(outcome.lists.colors, (std::vector<BomColorSubCodeRow>{{"RED", "003", code + "-003"}}));
        EXPECT_EQ(colours_of(id, code), outcome.lists.colors);
        const Json consumption = store::get_app_setting(db_path_, bom_item_consumption_key(id));
        ASSERT_EQ(consumption.size(), 1u) << consumption.dump();
        EXPECT_EQ(json_text(consumption[0]["costing"]), "1.5");
        EXPECT_EQ(outcome.lists.consumption, job.consumption);
        // Loading again through the same list store must give the saved rows, or the next save
        // would work out its changes from an outdated base.
        EXPECT_EQ(lists.load_color_sub_codes_for_item(ctx(), outcome.saved).stored, outcome.lists.colors);
        // The saved price reached the style's form, and the other code's line kept its own.
        EXPECT_EQ(form_price("AB1", code), json_text(outcome.saved["standard_price"]));
        // In the second round P1 already has the price from the first round, which is the same
        // amount. In the first round P2 still has its seeded 1.
        EXPECT_EQ(form_price("AB1", one ? "P1" : "P2"), one ? json_text(outcome.saved["standard_price"]) : "1");
        if (one) {  // the server's answer names the form for the client's stores
            ASSERT_EQ(outcome.costing_changes.size(), 1u);
            EXPECT_EQ(json_text(outcome.costing_changes[0]["style_code"]), "AB1");
        }
    }
}

TEST_P(BomItemOneRequestSave, AClashInAListStoresNeitherTheListsNorTheItem) {
    Record loaded = stored_item();
    const std::string id = record_text(loaded, "item_id");
    BomItemListStore lists_a, lists_b;
    BomItemSaveJob a = job_for(ctx(), lists_a, loaded);
    // B loads before A saves, so its base has no RED. Its later RED with 009 is then an addition
    // that meets a stored RED with 003.
    BomItemSaveJob b = job_for(second(), lists_b, loaded);
    a.colors.push_back({"RED", "003", ""});
    ASSERT_TRUE(save_by(SaveRoad::OneRequest, ctx(), lists_a, a).ok);
    // B gives RED another code and renames the item: the colour clashes, nothing of B's is stored.
    b.colors.push_back({"RED", "009", ""});
    b.record["item_name"] = "Renamed by B";
    auto clash = save_by(SaveRoad::OneRequest, second(), lists_b, b);
    EXPECT_FALSE(clash.ok);
    EXPECT_FALSE(clash.conflicts.empty()) << clash.error;
    EXPECT_EQ(store::list_bom_items(db_path_).at(0)["item_name"], "Shell");
    EXPECT_EQ(colours_of(id, "F1"), (std::vector<BomColorSubCodeRow>{{"RED", "003", "F1-003"}}));
    // A third row would mean that the refused save had left a trace in the history.
    EXPECT_EQ(history_rows_of(id), 2u);  // its creation and A's save
}

// A user who may make items but not set costing prices: the item and its
// lists are stored, the forms keep their price, and the save is not refused.
TEST_P(BomItemOneRequestSave, APriceStepThatFailsLeavesTheItemAndItsListsStored) {
    seed_form("AB1", {"N1", "N2"}, "1");
    for (SaveRoad road : {SaveRoad::ThreeRequests, SaveRoad::OneRequest}) {
        const bool one = road == SaveRoad::OneRequest;
        SCOPED_TRACE(one ? "one request" : "three requests");
        const std::string code = one ? "N2" : "N1";
        // The right to make new items is the only one this user has. Setting a costing price needs
        // more, so only the price step can fail.
        net::set_session_token(user_with(one ? "maker2@x.com" : "maker1@x.com", {"action.bom.new"}));
        BomItemListStore lists;
        BomItemSaveJob job;
        job.mode = BomItemEditorMode::New;
        job.loaded = *normalize_bom_item_payload(Record::object());
        Record values{{"item_code", code}, {"item_name", "Lining"}, {"bom_version", "V1"},
                      {"style_code", "AB1"}, {"standard_price", "7"}, {"currency", "USD"}};
        // The colour goes both into the job, which stores the list, and into the record, which
        // takes the joined text.
        job.colors = {{"NAVY", "001", ""}};
        job.record = build_bom_item_save_record(job.loaded, values, job.colors, {}, "2025-03-03 10:00:00");
        // The id exists before anything is stored. The lists are saved under it, and the check
        // below makes sure that the item was stored with the same one.
        const std::string id = record_text(job.record, "item_id");
        auto outcome = save_by(road, ctx(), lists, job);
        // The full session comes back before the first ASSERT, because a failing ASSERT leaves the
        // test at once and would skip it.
        net::set_session_token(token_);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(record_text(store::list_bom_items_by_codes(db_path_, {code}).at(0), "item_id"), id);
        EXPECT_EQ(colours_of(id, code).size(), 1u);
        EXPECT_EQ(form_price("AB1", code), "1");
        EXPECT_TRUE(outcome.costing_changes.empty());
    }
}

// The price reaches the forms of the item's own styles; an item of no style is
// an item of every style and reaches every form.
TEST_P(BomItemOneRequestSave, ThePriceReachesTheFormsOfTheItemsStyles) {
    const char* const styles[] = {"AB1", "CD2", "EF3"};
    // Every form has a line for each of the three codes, and each case uses a code of its own. A
    // price set by one case therefore cannot make another pass.
    for (const char* style : styles) seed_form(style, {"Q1", "Q2", "Q3"}, "1");
    struct Case {
        const char* code;
        const char* style_code;
        std::set<std::string> priced;  // the forms whose line takes the price
    };
    // The blank style reaches all three forms, "CD2" one, and "AB1, EF3" is split and reaches two.
    const Case cases[] = {{"Q1", "", {"AB1", "CD2", "EF3"}}, {"Q2", "CD2", {"CD2"}}, {"Q3", "AB1, EF3", {"AB1", "EF3"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("styles \"") + c.style_code + "\"");
        BomItemListStore lists;
        BomItemSaveJob job;
        job.mode = BomItemEditorMode::New;
        // A new item keeps the styles it was opened with.
        job.loaded = *normalize_bom_item_payload(Record{{"style_code", c.style_code}});
        Record values{{"item_code", c.code}, {"item_name", "Lining"}, {"bom_version", "V1"},
                      {"standard_price", "7"}, {"currency", "USD"}};
        job.record = build_bom_item_save_record(job.loaded, values, {}, {}, "2025-03-03 10:00:00");
        auto outcome = save_by(SaveRoad::OneRequest, ctx(), lists, job);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        const std::vector<Record> stored = store::list_bom_items_by_codes(db_path_, {c.code});
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(json_text(stored[0]["style_code"]), c.style_code);
        const std::string price = json_text(outcome.saved["standard_price"]);
        std::set<std::string> changed;
        for (const auto& change : outcome.costing_changes) changed.insert(json_text(change["style_code"]));
        // The server's answer has to name exactly the forms that changed. The loop after it then
        // reads each form and checks that the others still have the price of 1.
        EXPECT_EQ(changed, c.priced);
        for (const char* style : styles)
            EXPECT_EQ(form_price(style, c.code), c.priced.count(style) ? price : "1") << style;
    }
}

MORAVEL_STORE_TEST_SUITE(BomItemListClients);
// TEST_P bodies run only for a suite that has been instantiated. The derived fixture is a suite of
// its own, so the line above does not cover it.
MORAVEL_STORE_TEST_SUITE(BomItemOneRequestSave);
