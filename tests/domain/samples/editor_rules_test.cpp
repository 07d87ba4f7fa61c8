// The sample editor's rules without a window: type-ahead scores and best
// matches, item-row completeness, sewer defaults, the record a save builds
// per mode, the cells an edit sends, and the server's derived fields and
// next free request number.
#include "domain/samples/editor.h"

#include <gtest/gtest.h>

#include <functional>

using namespace moravel;
using namespace moravel::domain::samples;

namespace {

// The aggregate is filled by position, and the name goes in twice, as second and fifth member.
// With a name the label is "AB2 - Coat"; without one it is the bare code, which the best-match
// test below relies on.
SampleStyleOption option(std::string code, std::string name) {
    std::string label = name.empty() ? code : code + " - " + name;
    return {code, name, label, "http://img/" + code + ".png", name};
}

// The three options overlap on purpose. "ab" begins the code AB2, lies inside the code XAB1 and
// begins its name Abby, while "dress" reaches ZZ9 through the name alone.
const std::vector<SampleStyleOption> OPTIONS = {option("AB2", "Coat"), option("XAB1", "Abby"), option("ZZ9", "Dress")};

std::vector<std::string> codes(const std::vector<SampleStyleOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.style_code);
    return out;
}

// A form that every mode accepts, so a test can change one thing and see only that effect. The
// quantities add up to 5, the second item leaves its style blank, the description carries spaces
// to be trimmed, and the single sewer has no quantity. The proposed flag is left at its default,
// which a later check expects to come out false.
SampleEditorValues filled() {
    SampleEditorValues values;
    values.request_number = "202612007";
    values.style_text = "AB2 - Coat";
    values.selected_style = OPTIONS[0];
    values.description = " Coat ";
    values.deadline = "20-Dec-2026";
    values.items = {{"AB2 - Coat", "Red", "M", "2", "pcs"}, {"", "Blue", "L", "3", "pcs"}};
    values.sewers = {{"Lan", "", ""}};
    return values;
}

}  // namespace

TEST(SampleEditorRules, ScoresAndBestMatches) {
    struct Case {
        std::string query;
        std::vector<std::string> suggested;
        std::string best;
    };
    // Each case gives the typed text, the codes suggested in exact order, and the code of the best
    // match, where an empty string stands for no match.
    const Case cases[] = {
        {"ab", {"AB2", "XAB1"}, "AB2"},             // the code starts with it, then the name does
        {"xab1 - abby", {"XAB1"}, "XAB1"},          // an equal label wins
        {"dress", {"ZZ9"}, "ZZ9"},                  // name only
        {"", {"AB2", "XAB1", "ZZ9"}, ""},           // an empty text lists the first options, matches none
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codes(style_suggestions(OPTIONS, c.query)), c.suggested) << c.query;
        // The best match is optional: an empty text still gets suggestions, yet must pick no style
        // by itself.
        auto best = find_style_option(OPTIONS, c.query);
        EXPECT_EQ(best ? best->style_code : "", c.best) << c.query;
    }
    // An equal label wins over a better score.
    const std::vector<SampleStyleOption> close = {option("AB", "Zed"), option("QAB", "")};
    // QAB has no name, so its label is just the code and "qab" equals it once case is ignored.
    EXPECT_EQ(find_style_option(close, "qab")->style_code, "QAB");
    // "ab" also lies inside the code XAB1, but the name Abby starts with it, and that gives 1.
    // "b1" is found only in the middle of the code and gives 2.
    EXPECT_EQ(score_style_option(OPTIONS[1], "ab"), 1);
    EXPECT_EQ(score_style_option(OPTIONS[1], "b1"), 2);
    // Codes are looked up without regard to case and give the stored label. An unknown code is not
    // an error: it comes back in capitals as its own label.
    EXPECT_EQ(style_label_for_code(OPTIONS, "ab2"), "AB2 - Coat");
    EXPECT_EQ(style_label_for_code(OPTIONS, "new9"), "NEW9");
    // Through the index, as through the list: the first option of a code wins.
    std::vector<SampleStyleOption> twice = OPTIONS;
    // "ab-2" and "AB2" are the same code once the hyphen and case are dropped, so this list holds
    // a duplicate. The blank code added next checks that an empty lookup behaves alike with and
    // without the index.
    twice.push_back(option("ab-2", "Second coat"));
    twice.push_back(option(" ", "Blank"));
    for (const auto& options : {OPTIONS, twice}) {
        // The index is handed back together with the very list it was built from; the lookup takes
        // both.
        const StyleOptionIndex index = index_style_options(options);
        for (const char* code : {"ab2", "AB-2", " xab1 ", "new9", "", " ", "zz9"})
            EXPECT_EQ(style_label_for_code(options, index, code), style_label_for_code(options, code)) << code;
    }
    // The loop above only shows that both lookups agree. This pins the answer itself: the earlier
    // "Coat" is returned, not "Second coat".
    EXPECT_EQ(style_label_for_code(twice, index_style_options(twice), "ab-2"), "AB2 - Coat");
}

TEST(SampleEditorRules, ColourChoices) {
    // Blanks are dropped, spaces trimmed and repeats removed regardless of case, so "red"
    // disappears behind the earlier "Red".
    EXPECT_EQ(color_options_for_row({"", "Red", "red", " Blue "}), (std::vector<std::string>{"Red", "Blue"}));
    // When no colour is left after trimming, the list falls back to one choice instead of being
    // empty.
    EXPECT_EQ(color_options_for_row({" "}), (std::vector<std::string>{"Available"}));
    EXPECT_EQ(filter_color_options({"Red", "Dark red", "Blue"}, "red"), (std::vector<std::string>{"Red", "Dark red"}));
    // Typed text that equals no choice is offered first in its trimmed form, so a new colour can
    // be entered. In the check above "red" equals "Red" without regard to case, so nothing is
    // added there.
    EXPECT_EQ(filter_color_options({"Red", "Blue"}, " Re "), (std::vector<std::string>{"Re", "Red"}));
}

TEST(SampleEditorRules, ItemRowCompleteness) {
    struct Case {
        SampleItemRow row;
        bool incomplete;
    };
    // Rows read style, colour, size, quantity, unit. Colour, size and quantity must be all filled
    // or all blank; the unit does not count, as the first row has "pcs" and is still complete.
    const Case cases[] = {
        {{"A", "", "", "", "pcs"}, false},      // a row of its style alone
        {{"A", "Red", "M", "2", "pcs"}, false},
        {{"A", "Red", "", "", "pcs"}, true},
        {{"A", "", "M", "2", "pcs"}, true},
        {{"A", "Red", "M", "set", "pcs"}, true},  // a unit word is no quantity
    };
    for (const auto& c : cases) EXPECT_EQ(sample_item_row_incomplete(c.row), c.incomplete) << c.row.color << c.row.size;
}

TEST(SampleEditorRules, SingleSewerDefaults) {
    struct Case {
        std::vector<SewerRow> rows;
        std::string total;
        std::vector<SewerRow> after;
    };
    // Each sewer row is name, quantity and the quantity last filled in automatically. The fill may
    // overwrite a quantity only while it is empty or equal to that third value: "5" with "5" moves
    // to 7, but "4" with "5" was changed by hand and stays.
    const Case cases[] = {
        {{{"Lan", "", ""}}, "5", {{"Lan", "5", "5"}}},         // empty follows the total
        {{{"Lan", "5", "5"}}, "7", {{"Lan", "7", "7"}}},       // the editor's own fill follows
        {{{"Lan", "4", "5"}}, "7", {{"Lan", "4", "5"}}},       // typed by the user: kept
        {{{"", "", ""}}, "5", {{"", "", ""}}},                 // no name: nothing
        {{{"Lan", "", ""}}, "", {{"Lan", "", ""}}},            // no total: nothing
        {{{"Lan", "", ""}, {"Mai", "", ""}}, "5", {{"Lan", "", ""}, {"Mai", "", ""}}},  // two rows: nothing
    };
    for (const auto& c : cases) {
        // The function edits the rows in place, so it works on a copy of the constant case.
        std::vector<SewerRow> rows = c.rows;
        sync_single_sewer_quantity_default(rows, c.total);
        EXPECT_EQ(rows, c.after) << c.total;
    }
    // The quantity has no automatic mark yet. As it equals the total, the refresh marks it as the
    // editor's own fill, and a later change of total may then carry it along.
    std::vector<SewerRow> rows = {{"Lan", "5", ""}};
    refresh_single_sewer_auto_quantity_state(rows, "5");
    EXPECT_EQ(rows.front().auto_quantity, "5");
    // Emptying the quantity must also clear the mark, or the row would still count as filled with
    // 5.
    rows.front().quantity = "";
    refresh_single_sewer_auto_quantity_state(rows, "5");
    EXPECT_EQ(rows.front().auto_quantity, "");
    // The row without a name is left out: 2 + 3 gives 5, and its 9 is not counted.
    EXPECT_EQ(sewer_total({{"Lan", "2", ""}, {"", "9", ""}, {"Mai", "3", ""}}), "5");
    // A finishing date overrides the given status, while a date of spaces counts as none and
    // leaves "sewing" alone.
    EXPECT_EQ(product_status_for("01-Dec-2026", "sewing"), "done");
    EXPECT_EQ(product_status_for(" ", "sewing"), "sewing");
}

TEST(SampleEditorRules, TheRecordPerMode) {
    // The source's number differs from the form's 202612007, so the cases show which one a save
    // takes. Its id and creation time must survive an edit but must not leak into a copy.
    const Record source{{"record_id", "R1"}, {"created_at", "2026-01-01 08:00:00"}, {"request_number", "202601003"},
                        {"style_code", "AB2"}};
    struct Case {
        SampleEditorMode mode;
        std::string id, created, number;
        bool proposed;
    };
    const Case cases[] = {
        {SampleEditorMode::create, "NEW", "2026-12-17 10:00:00", "202612007", true},
        {SampleEditorMode::copy, "NEW", "2026-12-17 10:00:00", "202612007", true},
        {SampleEditorMode::edit, "R1", "2026-01-01 08:00:00", "202612007", false},
    };
    for (const auto& c : cases) {
        SampleEditorValues values = filled();
        values.request_number_proposed = c.mode != SampleEditorMode::edit;
        // The last argument is the next free number. The form already has a number, so 202612099
        // must not appear in these records.
        SampleSaveBuild build = build_sample_save(values, c.mode, source, OPTIONS, "NEW", "2026-12-17 10:00:00", "202612099");
        ASSERT_TRUE(build.refusal.empty()) << build.refusal;
        EXPECT_EQ(build.record["record_id"], c.id);
        EXPECT_EQ(build.record["created_at"], c.created);
        EXPECT_EQ(build.record["request_number"], c.number);
        EXPECT_EQ(build.request_number_proposed, c.proposed);
        // The second item has no style of its own and takes the chosen one, so the code is written
        // twice, one line per item row.
        EXPECT_EQ(build.record["sample_item_styles"], "AB2\nAB2");
        EXPECT_EQ(build.record["total_quantity"], "5");
        // The single sewer without a quantity takes the total.
        EXPECT_EQ(build.record["sewer_pic"], "Lan: 5");
        EXPECT_EQ(build.record["description"], "Coat");
        // The count is the same in each mode. A field added to or dropped from the saved record
        // has to change it here too.
        EXPECT_EQ(build.record.size(), 39u);
    }
    // A blank number takes the next one; a typed one stays and is not proposed.
    SampleEditorValues blank = filled();
    blank.request_number = " ";
    EXPECT_EQ(build_sample_save(blank, SampleEditorMode::create, {}, OPTIONS, "N", "now", "202612099").record["request_number"],
              "202612099");
    SampleEditorValues typed = filled();
    EXPECT_FALSE(build_sample_save(typed, SampleEditorMode::create, {}, OPTIONS, "N", "now", "x").request_number_proposed);

    // Refusals, each naming its tab.
    struct Refused {
        // Each change breaks one rule on an otherwise valid form, so the refusal can come from
        // nothing else.
        std::function<void(SampleEditorValues&)> change;
        std::string refusal, tab;
    };
    // The first case changes both the pick and the typed text, so neither leads to an option. The
    // second leaves a row with colour and quantity but no size. The third has two sewers, so the
    // total is not filled in for Lan, whose quantity stays missing.
    const Refused refusals[] = {
        {[](SampleEditorValues& v) { v.selected_style.reset(); v.style_text = "nothing"; }, SAMPLE_NO_STYLE_REFUSAL, "basic"},
        {[](SampleEditorValues& v) { v.items[1].size = ""; }, SAMPLE_ITEM_ROW_REFUSAL, "basic"},
        {[](SampleEditorValues& v) { v.sewers = {{"Lan", "", ""}, {"Mai", "2", ""}}; }, SAMPLE_SEWER_REFUSAL, "processes"},
    };
    for (const auto& r : refusals) {
        SampleEditorValues values = filled();
        r.change(values);
        SampleSaveBuild build = build_sample_save(values, SampleEditorMode::create, {}, OPTIONS, "N", "now", "1");
        EXPECT_EQ(build.refusal, r.refusal);
        EXPECT_EQ(build.refusal_tab, r.tab);
    }
    // Items of styles A, A and B under A: B alone is a baby style; a unit typed into the quantity leaves it.
    SampleEditorValues babies = filled();
    babies.items = {{"AB2", "Red", "M", "4 sets", "pcs"}, {"AB2", "", "", "", "pcs"}, {"ZZ9", "", "", "", "set"}};
    SampleSaveBuild built = build_sample_save(babies, SampleEditorMode::create, {}, OPTIONS, "N", "now", "1");
    EXPECT_EQ(built.record["baby_styles"], "ZZ9");
    EXPECT_EQ(built.record["sample_item_styles"], "AB2\nAB2\nZZ9");
    // Every item row keeps its line even when blank: "4", "" and "" join to "4\n\n". Dropping the
    // empty lines would shift quantities against the styles and units, which are matched by line.
    EXPECT_EQ(built.record["quantity"], "4\n\n");
    EXPECT_EQ(built.record["quantity_unit"], "pcs\npcs\nset");
    // A finishing date makes it done.
    SampleEditorValues finished = filled();
    finished.product_status = "sewing";
    finished.finishing_date = "01-Dec-2026";
    EXPECT_EQ(build_sample_save(finished, SampleEditorMode::create, {}, OPTIONS, "N", "now", "1").record["product_status"],
              "done");
}

TEST(SampleEditorRules, AnEditSendsTheChangedFieldsWithTheirBases) {
    // Three states are compared: the record as loaded, the same record as the dialog shows it, and
    // the record to save. A change is found between the last two, but its base is read from the
    // first.
    const Record loaded{{"record_id", "R1"}, {"deadline", "01-Dec-2026"}, {"remark", "old"}, {"quantity", "2"},
                        {"color", "Red"},   {"size", "M"},               {"quantity_unit", "pcs"}};
    Record opened = loaded;
    opened["material_checklist"] = "{\"normalised\": true}";  // the dialog's own form of an untouched field
    Record saved = opened;
    saved["deadline"] = "05-Dec-2026";
    saved["total_quantity"] = "99";  // derived: never sent
    RecordEdits edits = sample_edit_cells(loaded, opened, saved);
    ASSERT_EQ(edits.cells.size(), 1u);
    EXPECT_EQ(edits.cells[0].path, Json::array({"deadline"}));
    EXPECT_EQ(edits.cells[0].base, "01-Dec-2026");
    EXPECT_EQ(edits.cells[0].value, "05-Dec-2026");
    EXPECT_EQ(edits.cells[0].label, "Deadline");

    // One item field changed: the five travel together under one label.
    saved = opened;
    saved["size"] = "L";
    edits = sample_edit_cells(loaded, opened, saved);
    // Colour, size, quantity and unit are lists matched line by line, so sending the size alone
    // could pair it with rows that someone else has changed meanwhile.
    ASSERT_EQ(edits.cells.size(), 5u);
    for (const auto& cell : edits.cells) EXPECT_EQ(cell.label, SAMPLE_ITEM_ROWS_LABEL);
    // The opened form differs from the loaded record in its checklist, yet nothing is sent,
    // because a difference made by the dialog is no edit.
    EXPECT_TRUE(sample_edit_cells(loaded, opened, opened).cells.empty());
}

TEST(SampleEditorRules, TheServerDerivesTotalsBabiesSewersAndNumbers) {
    // The total, baby styles and sewer text sent in are all wrong on purpose and must be replaced:
    // 2 + 3 gives 5, "zz9" is the only item style other than "ab2", and the sewer text is rebuilt
    // from the assignments.
    Record record = complete_sample_record(Record{{"style_code", "ab2"},
                                                  {"sample_item_styles", "AB2\nzz9"},
                                                  {"quantity", "2\n3"},
                                                  {"total_quantity", "1"},
                                                  {"baby_styles", "OLD"},
                                                  {"sewer_assignments", "[{\"sewer\":\"Lan\",\"quantity\":\"5\"}]"},
                                                  {"sewer_pic", "Someone"},
                                                  {"finishing_date", "01-Dec-2026"}});
    EXPECT_EQ(record["total_quantity"], "5");
    EXPECT_EQ(record["baby_styles"], "ZZ9");
    EXPECT_EQ(record["sewer_pic"], "Lan: 5");
    EXPECT_EQ(record["product_status"], "done");

    struct Case {
        std::string proposed;
        std::vector<std::string> taken;
        std::string number;
    };
    // A free number is kept. A taken one moves to one past the highest of its month, not into a
    // gap: with 001, 002 and 005 taken, 002 becomes 006 although 003 is free. Numbers of another
    // month do not count, so 202611009 has no effect on December.
    const Case cases[] = {
        {"202612003", {"202612001", "202612002"}, "202612003"},
        {"202612002", {"202612001", "202612002", "202612005"}, "202612006"},
        {"202612001", {"202611009", "202612001"}, "202612002"},
        {"free text", {"free text"}, "free text"},  // no month: as given
    };
    for (const auto& c : cases) EXPECT_EQ(next_free_sample_request_number(c.proposed, c.taken), c.number) << c.proposed;
}

TEST(SampleEditorRules, AnUntouchedDialogSendsNothing) {
    // The stored values are in forms the dialog rewrites: a unit inside a quantity, a sewer
    // without assignments, an empty checklist, and "sewing" beside a finishing date. Opening and
    // saving must not turn these rewrites into edits.
    const Record stored{{"record_id", "R1"},
                        {"request_number", "202612001"},
                        {"style_code", "AB2"},
                        {"style", "AB2"},
                        {"style_name", "Coat"},
                        {"image", "http://img/AB2.png"},
                        {"sample_item_styles", "AB2\nZZ9"},
                        {"quantity", "2 pcs\n3"},
                        {"color", "Red\nBlue"},
                        {"size", "M\nL"},
                        {"sewer_pic", "Lan"},
                        {"material_checklist", ""},
                        {"finishing_date", "01-Dec-2026"},
                        {"product_status", "sewing"}};
    // The second pass has no style options at all; the item rows and the status must still be read
    // from the record.
    for (const auto& options : {OPTIONS, std::vector<SampleStyleOption>{}}) {
        SampleEditorValues values = sample_editor_values_from_record(stored, options);
        EXPECT_EQ(values.items.size(), 2u);
        EXPECT_EQ(values.product_status, "done");
        // This is the record as the untouched dialog would write it. It serves as the opened
        // state, so its rewrites cancel out against the save.
        const Record form = sample_dialog_form(stored, options);
        if (options.empty()) continue;  // no option: Save refuses, nothing to compare
        // The new id and next number are passed empty because an edit takes the id from the stored
        // record and the number from the form.
        SampleSaveBuild build = build_sample_save(values, SampleEditorMode::edit, stored, options, "", "now", "");
        ASSERT_TRUE(build.refusal.empty()) << build.refusal;
        EXPECT_TRUE(sample_edit_cells(stored, form, build.record).cells.empty());
        // The base of a changed field is the stored value, not the dialog's form of it.
        values.checklist["logo"]["checked"] = true;
        build = build_sample_save(values, SampleEditorMode::edit, stored, options, "", "now", "");
        RecordEdits edits = sample_edit_cells(stored, form, build.record);
        ASSERT_EQ(edits.cells.size(), 1u);
        EXPECT_EQ(edits.cells[0].base, "");
    }
}
