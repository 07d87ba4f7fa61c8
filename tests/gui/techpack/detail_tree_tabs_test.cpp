/*
 * Checks the constructions, instructions, stitching and more tabs, which show parts of a tech pack
 * record as table rows. Each tab registers its cells under keys naming the stored place of a
 * value, and typed text goes into an editable table model from which the change set is made. The
 * tests follow that path from the rows and keys as built, through opening and closing editors, to
 * the edits that would be sent. A last test covers the line breaking used to display construction
 * text.
 */
#include "gui/gui_app.h"
#include "gui/techpack/detail_tab_frame.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_tree_table.h"
#include "gui/techpack/detail_tree_tabs.h"
#include "gui/widgets/record_table_model.h"
#include "core/record_edits.h"
#include "domain/techpack/detail_patch.h"

#include <QHeaderView>
#include <QLineEdit>

using namespace moravel;
using namespace moravel::gui;

namespace {

// The string between the two construction entries is no row but keeps its place in the list, so C2
// is the second table row and has stored index 2. The first entry has no sort value while C2 does,
// and the second attachment has no page number, which brings out the fallbacks.
Record detail_record() {
    return Record{
        {"style_code", "AB123"},
        {"construction_data",
         Json::array({Record{{"code", "C1"},
                             {"type", "Seam"},
                             {"details", "Sew side seams. Topstitch 1/4 in."},
                             {"comments", "Dùng chỉ 1.5 mm"}},
                      "not a row",
                      Record{{"sort", 7}, {"code", "C2"}, {"construction_element", "Hem"}, {"ref_image", "hem.png"}}})},
        {"stitching_data",
         Json::array({Record{{"standard_code", "S-01"}, {"standard_name", "Lockstitch"}, {"comment", "12 SPI"}}})},
        {"design_intent_data", Json::array({Record{{"details", "Relaxed fit"}}, Record{{"details", "Cropped"}}})},
        {"attachments_data", Json::array({Record{{"page_number", 12}, {"title", "Artwork page"}},
                                          Record{{"title", "Uploaded sketch"}}})},
        {"instructions_notes", "Giặt tay"},
        {"production_status", "Sampling"},
        {"quality_status", "Pending"},
        {"last_updated", "2025-03-04 10:00:00"},
        {"overview_notes", "Ghi chú"}};
}


// Gives the four tabs one way to be built, so that a test can choose a tab by its name.
class DetailTreeTabs : public test::GuiTest {
protected:
    // The key picks the builder, and a name that fits none would leave the frame without a table
    // and return null. The table belongs to the frame and lives no longer than it does.
    DataTable* build(test::DetailTabFrame& tab, const std::string& key, const Record& record) {
        if (key == "constructions") build_tech_pack_constructions_tab(tab.frame.get(), record, tab.state);
        if (key == "instructions") build_tech_pack_instructions_tab(tab.frame.get(), record, tab.state);
        if (key == "stitching") build_tech_pack_stitching_tab(tab.frame.get(), record, tab.state);
        if (key == "more") build_tech_pack_more_tab(tab.frame.get(), record, tab.state);
        tab.show();
        return tab.table();
    }
    // Every registered key with its initial text, in order.
    static std::vector<std::pair<std::string, std::string>> registered(const TechPackDetailCells& cells) {
        // Takes the initial text and not the current one, and keeps the registry's order, so the
        // comparisons cover which cells exist, what they started with and how they are sorted.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [key, cell] : cells) out.emplace_back(key, cell.initial);
        return out;
    }
};

TEST_F(DetailTreeTabs, RowsAndRegisteredCells) {
    using Cells = std::vector<std::pair<std::string, std::string>>;
    const Record record = detail_record();
    test::DetailTabFrame tab;  // the four tabs share one registry, as in one window

    DataTable* constructions = build(tab, "constructions", record);
    ASSERT_NE(constructions, nullptr);
    DataTableModel* model = constructions->table_model();
    ASSERT_EQ(model->size(), 2);
    EXPECT_EQ(model->value(0, "sort"), "1");  // position from 1 when the row has none
    EXPECT_EQ(model->value(1, "sort"), "7");
    // The table shows the text broken into lines. The registered cell keeps the stored single
    // line, as the expected values below show, so formatting does not count as a change.
    EXPECT_EQ(model->value(0, "details"), "Sew side seams.\nTopstitch 1/4 in.");
    EXPECT_EQ(model->value(0, "comments"), QString::fromUtf8("Dùng chỉ 1.5 mm"));
    EXPECT_EQ(constructions->tag_delegate()->row_height(), 72);
    EXPECT_EQ(constructions->header()->sectionSize(model->column_index("details")), 260);
    EXPECT_EQ(constructions->header()->sectionSize(model->column_index("code")), 90);
    EXPECT_EQ(constructions->header()->sectionSize(model->column_index("ref_image")), 150);
    Cells expected;
    // Each pair is the stored index of an entry and its nine values. The second table row is
    // expected under index 2, for example as construction::2::code with "C2".
    for (const auto& [p, values] :
         {std::pair{0, std::vector<std::string>{"1", "C1", "Seam", "", "", "Sew side seams. Topstitch 1/4 in.", "",
                                                "Dùng chỉ 1.5 mm", ""}},
          // Keyed by its place in the stored list, after the entry that is not a row.
          std::pair{2, std::vector<std::string>{"7", "C2", "", "Hem", "", "", "", "", "hem.png"}}}) {
        // The order matters: name c belongs to value c above, and the registry is expected to list
        // the cells in this same order.
        const char* ids[] = {"sort",    "code",      "type",     "construction_element", "style_specific_placement",
                             "details", "details_2", "comments", "ref_image"};
        for (std::size_t c = 0; c < values.size(); ++c)
            expected.emplace_back("construction::" + std::to_string(p) + "::" + ids[c], values[c]);
    }
    EXPECT_EQ(registered(tab.state.tab("constructions").cells), expected);
    test::save_detail_tab_shot(tab.frame.get(), "constructions");

    test::DetailTabFrame instructions_tab;
    DataTable* instructions = build(instructions_tab, "instructions", record);
    model = instructions->table_model();
    // Seven rows: one for each of the two intents, two for each of the two attachments, and one
    // for the notes.
    ASSERT_EQ(model->size(), 7);
    EXPECT_EQ(model->value(0, "section"), "Design Intent");
    EXPECT_EQ(model->value(1, "item"), "2");
    EXPECT_EQ(model->value(2, "section"), "Attachment Page");
    EXPECT_EQ(model->value(2, "field"), "Page Number");
    EXPECT_EQ(model->value(2, "value"), "12");
    // Row 4 is the page number of the second attachment. The row exists although the value is
    // missing, so there is a cell for it.
    EXPECT_EQ(model->value(4, "value"), "");  // an attachment without page number
    EXPECT_EQ(model->value(6, "section"), "Notes");
    EXPECT_EQ(model->value(6, "field"), "Instructions Notes");
    // The tab gathers values from three places in the record, and the first part of the key tells
    // them apart: intent, attachment or record. Fields of the record itself have index 0.
    EXPECT_EQ(registered(instructions_tab.state.tab("instructions").cells),
              (Cells{{"intent::0::details", "Relaxed fit"},
                     {"intent::1::details", "Cropped"},
                     {"attachment::0::page_number", "12"},
                     {"attachment::0::title", "Artwork page"},
                     {"attachment::1::page_number", ""},
                     {"attachment::1::title", "Uploaded sketch"},
                     {"record::0::instructions_notes", "Giặt tay"}}));
    test::save_detail_tab_shot(instructions_tab.frame.get(), "instructions");

    test::DetailTabFrame stitching_tab;
    DataTable* stitching = build(stitching_tab, "stitching", record);
    EXPECT_EQ(stitching->table_model()->columns(),
              (QStringList{"sort", "standard_code", "standards", "standard_name", "description", "comment", "ref_image"}));
    // The sort value is not stored here. The position that stands in for it becomes the initial
    // text too, so it does not look like an edit. Fields the entry lacks are registered as empty.
    EXPECT_EQ(registered(stitching_tab.state.tab("stitching").cells),
              (Cells{{"stitching::0::sort", "1"},
                     {"stitching::0::standard_code", "S-01"},
                     {"stitching::0::standards", ""},
                     {"stitching::0::standard_name", "Lockstitch"},
                     {"stitching::0::description", ""},
                     {"stitching::0::comment", "12 SPI"},
                     {"stitching::0::ref_image", ""}}));

    test::DetailTabFrame more_tab;
    DataTable* more = build(more_tab, "more", record);
    EXPECT_EQ(more->table_model()->value(2, "field"), "Last Updated");
    EXPECT_EQ(registered(more_tab.state.tab("more").cells),
              (Cells{{"record::0::production_status", "Sampling"},
                     {"record::0::quality_status", "Pending"},
                     {"record::0::last_updated", "2025-03-04 10:00:00"},
                     {"record::0::overview_notes", "Ghi chú"}}));
    test::save_detail_tab_shot(more_tab.frame.get(), "more");

    // Without intents or attachments the Notes row stays.
    test::DetailTabFrame bare;
    DataTable* empty = build(bare, "instructions", Record{{"style_code", "X1"}});
    ASSERT_EQ(empty->table_model()->size(), 1);
    EXPECT_EQ(empty->table_model()->value(0, "section"), "Notes");
}

// Goes through the ways an editor is refused, committed or abandoned. The list of changed cells is
// compared after each step, so a side effect on another cell would be seen.
TEST_F(DetailTreeTabs, EditorsFollowEditModeAndReadOnlyCells) {
    test::DetailTabFrame tab;
    DataTable* table = build(tab, "constructions", detail_record());
    auto changed = [&] { return test::changed_cells(tab.state.tab("constructions").cells); };

    // Edit mode is still off, so a double click must not open anything, even on a cell that can
    // otherwise be edited.
    test::double_click_cell(table, 0, "code");
    EXPECT_EQ(detail_cell_editor(table), nullptr);
    tab.state.edit_mode = true;
    // The sort column stays closed in edit mode too.
    test::double_click_cell(table, 0, "sort");
    EXPECT_EQ(detail_cell_editor(table), nullptr);

    // The editor starts from the unformatted text; Enter stores it as typed and
    // the cell shows it formatted.
    test::double_click_cell(table, 0, "details");
    auto* editor = qobject_cast<QLineEdit*>(detail_cell_editor(table));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Sew side seams. Topstitch 1/4 in.");
    // In a QLineEdit, insert replaces the selected text. The result below contains the new text
    // alone, so the editor has to open with its old text selected.
    editor->insert(QString::fromUtf8(" Khâu sườn. Diễu 0.5 cm. "));  // typed Vietnamese
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(detail_cell_editor(table), nullptr);
    // The registry keeps the outer blanks as typed, while the table shows the text trimmed and
    // broken after "sườn.". The point in "0.5" makes no new line because no blank follows it.
    EXPECT_EQ(changed(), (std::vector<std::string>{"construction::0::details= Khâu sườn. Diễu 0.5 cm. "}));
    EXPECT_EQ(table->table_model()->value(0, "details"), QString::fromUtf8("Khâu sườn.\nDiễu 0.5 cm."));

    // Escape keeps everything.
    test::double_click_cell(table, 1, "code");
    editor = qobject_cast<QLineEdit*>(detail_cell_editor(table));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "ZZ");
    QTest::keyClick(editor, Qt::Key_Escape);
    // The one change is still the earlier edit of the details. What was typed into the abandoned
    // editor has not reached the registry.
    EXPECT_EQ(changed().size(), 1u);
    EXPECT_EQ(table->table_model()->value(1, "code"), "C2");

    // Blanks are kept as typed (the save trims them).
    test::double_click_cell(table, 1, "type");
    editor = qobject_cast<QLineEdit*>(detail_cell_editor(table));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "   ");
    // Moving the focus away ends the edit and keeps the text, as Enter does, in contrast to
    // Escape.
    table->setFocus();
    QApplication::processEvents();
    // The cell was clicked in table row 1, but its key has index 2, the place of the entry in the
    // stored list.
    EXPECT_EQ(changed(), (std::vector<std::string>{"construction::0::details= Khâu sườn. Diễu 0.5 cm. ",
                                                   "construction::2::type=   "}));

    // The More tab's Last Updated is read-only; its other values are not.
    test::DetailTabFrame more_tab;
    DataTable* more = build(more_tab, "more", detail_record());
    more_tab.state.edit_mode = true;
    test::double_click_cell(more, 2, "value");
    EXPECT_EQ(detail_cell_editor(more), nullptr);
    // The field column holds the row's label and not a value of the record.
    test::double_click_cell(more, 2, "field");
    EXPECT_EQ(detail_cell_editor(more), nullptr);
    test::double_click_cell(more, 3, "value");
    ASSERT_NE(detail_cell_editor(more), nullptr);
    // Closes the open editor without a change before the frame is destroyed.
    QTest::keyClick(detail_cell_editor(more), Qt::Key_Escape);
}

// What the tree tabs send after an edit, an undo and an edit back is what the
// registered cells of the window sent before their values moved into the
// editable table model: the same cells with the same bases.
TEST_F(DetailTreeTabs, TheTableModelsEditsSendTheCellsTheRegistrySent) {
    // The row is a table position, while the number in the key is a place in the stored list. The
    // two can differ, as instructions row 2 with attachment::0 shows.
    struct Case {
        const char* tab;
        int row;
        const char* column;
        const char* typed;
        const char* key;
    };
    // The instructions tab has three cases because its single value column leads to three places:
    // row 1 to an intent, row 2 to an attachment and row 6 to a field of the record.
    const Case cases[] = {
        {"constructions", 0, "details", "Khâu sườn. Diễu 0.5 cm.", "construction::0::details"},
        {"constructions", 0, "code", "C1A", "construction::0::code"},
        {"stitching", 0, "comment", "14 SPI", "stitching::0::comment"},
        {"instructions", 1, "value", "Shorter", "intent::1::details"},
        {"instructions", 2, "value", "13", "attachment::0::page_number"},
        {"instructions", 6, "value", "Giặt máy", "record::0::instructions_notes"},
        {"more", 0, "value", "Bulk", "record::0::production_status"},
    };
    const Record record = detail_record();
    // Takes its own copy, so erasing the stamp leaves the caller's edits alone. Two change sets
    // built at different moments could otherwise differ in the stamp alone.
    auto edits_json = [](RecordEdits edits) {
        edits.changes.erase("last_updated");  // the save's time stamp
        return record_cell_edits_json(edits);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tab) + " " + c.key);
        test::DetailTabFrame tab;
        DataTable* table = build(tab, c.tab, record);
        ASSERT_NE(table, nullptr);
        // Found by object name below the table. It holds the typed values, whereas table_model()
        // holds what is displayed.
        auto* model = table->findChild<RecordTableModel*>(QStringLiteral("detail_grid_edits"));
        ASSERT_NE(model, nullptr);
        // A reference, so the checks below see the tab as it is after each edit without fetching
        // it again.
        TechPackDetailTab& detail = tab.state.tab(c.tab);
        // The registry as the tab built it, and as the old editor left it after the edit.
        TechPackDetailCells before = detail.cells;
        ASSERT_NE(tab.find(before, c.key), nullptr);
        // Changes the copy and leaves the tab alone, which gives the expected edits before
        // anything is typed.
        TechPackDetailState::cell(before, c.key, {}).set(c.typed);
        domain::techpack::DetailChangeInput sent;
        sent.tab = c.tab;
        // Cells whose text equals their initial text yield no edit, so the single cell set above
        // is all that should remain.
        for (const auto& [key, cell] : before) sent.structured_widgets.push_back({key, cell.text, cell.initial});
        const Json expected = edits_json(domain::techpack::build_tech_pack_detail_edits(record, sent));
        // Exactly one, which also rules out that an empty result is compared with another empty
        // one further down.
        ASSERT_EQ(expected.value("cells", Json::array()).size(), 1u);

        tab.state.edit_mode = true;
        test::double_click_cell(table, c.row, QString::fromLatin1(c.column));
        auto* editor = qobject_cast<QLineEdit*>(detail_cell_editor(table));
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);

        // The edit model has its own column numbers, so the index is looked up there by name and
        // not taken from the table.
        const int column = model->column_of(c.column);
        EXPECT_TRUE(model->cell_dirty(c.row, column));
        // The model keeps the text as typed. For the details case that is the single line "Khâu
        // sườn. Diễu 0.5 cm.", although the table breaks it in two.
        EXPECT_EQ(model->rows()[std::size_t(c.row)].value(c.column, ""), c.typed);
        // The comparison takes in path, base and value, so an edit with the right text but the
        // wrong starting value would fail here.
        EXPECT_EQ(edits_json(detail.change_set(record).edits), expected);
        EXPECT_TRUE(detail.has_edits());

        // An undo of the cell: nothing to send, the cell as loaded.
        model->undo_cell(c.row, column);
        // The undo has to reach further than the dirty mark: the change set is empty again and the
        // tab no longer reports edits.
        EXPECT_FALSE(model->cell_dirty(c.row, column));
        EXPECT_TRUE(edits_json(detail.change_set(record).edits)["cells"].empty());
        EXPECT_FALSE(detail.has_edits());

        // Typed again, then typed back to the loaded text: no change either.
        const std::string loaded = tab.find(detail.cells, c.key)->initial;
        // The undone cell must accept the same text again and give the same single edit as the
        // first time, with the base still the loaded value.
        test::double_click_cell(table, c.row, QString::fromLatin1(c.column));
        editor = qobject_cast<QLineEdit*>(detail_cell_editor(table));
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(edits_json(detail.change_set(record).edits), expected);
        test::double_click_cell(table, c.row, QString::fromLatin1(c.column));
        editor = qobject_cast<QLineEdit*>(detail_cell_editor(table));
        ASSERT_NE(editor, nullptr);
        // Goes back by typing and not by undo. For the details case this is the unformatted stored
        // text, because the displayed one has a line break in it.
        editor->setText(QString::fromStdString(loaded));
        QTest::keyClick(editor, Qt::Key_Return);
        // A cell counts as changed when its value differs from the loaded one, not because someone
        // has typed in it.
        EXPECT_FALSE(model->cell_dirty(c.row, column));
        EXPECT_TRUE(edits_json(detail.change_set(record).edits)["cells"].empty());
    }
}

// A full stop followed by blanks ends a line, and the blanks are swallowed: "A.  B." with two
// blanks and "B." with a tab both give one break. "1.5" stays whole because no blank follows the
// point, and outer blanks are trimmed. Abbreviations get no special treatment, so "e.g. this" is
// broken as well.
TEST(ConstructionText, Formatting) {
    const std::pair<const char*, const char*> cases[] = {
        {"Sew side seams. Topstitch 1/4 in.", "Sew side seams.\nTopstitch 1/4 in."},
        {"  1.5 cm seam allowance.  ", "1.5 cm seam allowance."},
        {"A.  B.\tC", "A.\nB.\nC"},
        {"", ""},
        {"No stop", "No stop"},
        {"e.g. this", "e.g.\nthis"},
    };
    // The input is printed on a failure, since the cases share this one check and could not be
    // told apart otherwise.
    for (const auto& [text, expected] : cases) EXPECT_EQ(format_construction_text(text), expected) << text;
}

}  // namespace
