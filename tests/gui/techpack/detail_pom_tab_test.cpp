/*
 * Drives the POM tab of the tech pack detail window with simulated input, then checks both what
 * the table shows and which cell edits a save would send. Most tests build the tab in a bare frame
 * from an in-memory record and an injected translations loader, so data runs from the record to
 * table rows and registered cells, through typed edits, to a change set. Cell keys carry a model's
 * index in pom_data, while table row ids start again for each model. One table serves the models
 * and is refilled by the selector, so a test calls choose before it touches another model's rows.
 * The last test runs the tab in a signed-in window against a server and reads the result back from
 * the store.
 */
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "data/shared_lists.h"
#include "data/tech_pack_source.h"
#include "domain/techpack/detail_patch.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_pom_tab.h"
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_tab_frame.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_tree_table.h"
#include "gui/techpack/detail_window.h"
#include "gui/widgets/record_table_model.h"
#include "core/record_edits.h"
#include "gui/techpack/tech_pack_module.h"
#include "store/tech_packs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

#include <atomic>
#include <chrono>
#include <thread>

using namespace moravel;
using namespace moravel::gui;

namespace {

// A POM page as the reader keeps it: headings, "Code", then P/S, header and size lines.
const char* RAW_PAGE =
    "Style No: AB123\nPoints of Measure\nIncremental / IN S M L XL\nCode\n"
    "16 1/2 17 1/2 18 1/2 19 1/2\nA10 CHEST WIDTH 1/4 1/4\n17 1/2 18 1/2 19 1/2 20 1/2\n"
    "B20 FRONT LENGTH 1/2 1/2\n26 27 28 29";

// Both tolerances are fixed at 1/4, which later turns up as the base value of a tolerance edit.
// The size list goes in as given and may be shorter than the model's headers.
Record stored_row(const std::string& code, const std::string& description, Json sizes, Json ps = Json::array()) {
    return Record{{"code", code},       {"description", description}, {"tol_minus", "1/4"},
                  {"tol_plus", "1/4"}, {"size_values", std::move(sizes)}, {"ps_values", std::move(ps)}};
}

// Model 0: raw text only (rows read from it). Model 1: stored rows over three
// sizes, one with a short size list. Model 2: text without a "Code" line.
Record pom_record() {
    // The plain string at index 1 is not a model and gets no selector entry, yet it still takes up
    // a place in pom_data. Selector positions 0, 1 and 2 therefore stand for pom_data indexes 0, 2
    // and 3, and cell keys use the latter. The odd case and double blank in "Chest  width" let it
    // meet "CHEST WIDTH" of the first model only after normalising.
    return Record{
        {"style_code", "AB123"},
        {"pom_data",
         Json::array({Record{{"model_name", "Regular"}, {"grading_model", "REGULAR"}, {"pages", Json::array({5, 6})},
                             {"size_headers", Json::array({"S", "M", "L", "XL"})},
                             {"raw_text", Json::array({RAW_PAGE})}},
                      Json("not a model"),
                      Record{{"model_name", "Petite"},
                             {"size_headers", Json::array({"PS", "PM", "PL"})},
                             {"table_rows", Json::array({stored_row("A10", "Chest  width", {"16", "17", "18"}),
                                                         stored_row("C5", "SLEEVE", {"8", "8 1/2"}),
                                                         stored_row("C6", "", {"1", "2", "3"})})}},
                      Record{{"model_name", "Tall"}, {"raw_text", Json::array({"just a note"})}}})}};
}

// Keyed by description, then by language. In the first model it matches row_1 and leaves row_0
// without a translation.
Record translations() { return Record{{"FRONT LENGTH", {{"vi", "Dai than truoc"}}}}; }

}  // namespace

// Holds one tab and borrowed pointers into its widgets. The helpers work on table_ and selector_,
// so a test that builds a frame of its own has to point these two at it first.
class DetailPomTab : public test::GuiTest {
protected:
    // The state gets its own copy of the record before the tab is built. The frame is shown before
    // the widgets are looked up, because the simulated double clicks need a laid-out, visible
    // table.
    void build(const Record& record, PomTranslationsLoader load = [] { return translations(); }) {
        tab_.state.row = std::make_shared<Record>(record);
        build_tech_pack_pom_tab_with(tab_.frame.get(), record, tab_.state, std::move(load));
        tab_.show();
        table_ = tab_.table();
        selector_ = tab_.frame->findChild<QComboBox*>("tech_pack_pom_model_selector");
    }
    // Looks a row up by id, not by position, since P/S lines shift positions: in the first model
    // ps_0 is at 0, so row_0 sits at 1 and row_1 at 2.
    QString shown(const QString& iid, const char* column) const {
        return table_->table_model()->value(table_->table_model()->row_of(iid), column);
    }
    std::string cell(const std::string& key) const {
        const TechPackDetailCell* found = tab_.find(tab_.state.tab("pom").cells, key);
        return found ? found->text : "<none>";
    }
    // Double click on a cell, type, Ctrl+Return; false when no editor opened.
    bool type_into(const QString& iid, const QString& column, const QString& text) {
        // Ctrl+Return commits here because a plain Return in a QPlainTextEdit starts a new line.
        // The result is true only when the editor has also closed again, so a commit that leaves
        // it open counts as a failure too.
        test::double_click_cell(table_, table_->table_model()->row_of(iid), column);
        auto* editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table_));
        if (!editor) return false;
        editor->setPlainText(text);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        return detail_cell_editor(table_) == nullptr;
    }
    void choose(int model) {
        // Takes the selector position, not the pom_data index. Pending events are run afterwards
        // so that the table is up to date when the caller reads it.
        selector_->setCurrentIndex(model);
        QApplication::processEvents();
    }

    test::DetailTabFrame tab_;
    // Both are set by build and belong to the frame's widget tree, so they must not be deleted
    // here or used once that frame is gone.
    DataTable* table_ = nullptr;
    QComboBox* selector_ = nullptr;
};

TEST_F(DetailPomTab, ShowsRowsReadFromRawTextStoredRowsAndRawText) {
    build(pom_record());
    ASSERT_NE(table_, nullptr);
    ASSERT_NE(selector_, nullptr);
    EXPECT_EQ(tab_.frame->findChildren<DataTable*>().size(), 1);
    // pom_data has four entries, but the string among them is skipped.
    ASSERT_EQ(selector_->count(), 3);
    // The grading model wins over the model name when both exist: "REGULAR" is shown, not
    // "Regular". The other two have no grading model and fall back to their names. The number is
    // the selector position plus one.
    EXPECT_EQ(selector_->itemText(0), "1. REGULAR");
    EXPECT_EQ(selector_->itemText(1), "2. Petite");
    EXPECT_EQ(selector_->itemText(2), "3. Tall");
    EXPECT_EQ(tab_.frame->findChild<QLineEdit*>("tech_pack_pom_pages")->text(), "5, 6");

    // Model 0: the rows read from the raw text, the P/S line above its row.
    DataTableModel* model = table_->table_model();
    // Two measured rows plus one P/S line. The sizes above A10 form its P/S line, while B20 has a
    // single size line and so adds no P/S row.
    ASSERT_EQ(model->size(), 3);
    EXPECT_EQ(model->row(0).iid, "ps_0");
    EXPECT_EQ(shown("ps_0", "code"), "P/S");
    EXPECT_EQ(shown("ps_0", "size_0"), "16 1/2");
    EXPECT_TRUE(model->row(0).tags.contains("ps_row"));
    EXPECT_EQ(shown("row_0", "code"), "A10");
    EXPECT_EQ(shown("row_0", "description"), "CHEST WIDTH");
    // A whole number and the fraction after it make one size: "17 1/2 18 1/2 19 1/2 20 1/2" gives
    // four values, the last of them for size_3.
    EXPECT_EQ(shown("row_0", "size_3"), "20 1/2");
    EXPECT_EQ(shown("row_1", "size_1"), "27");
    // Five fixed columns, then one for each size header: four sizes give nine columns here, and
    // the three of the Petite model give eight.
    EXPECT_EQ(table_->display_columns(), (QStringList{"code", "description", "translate", "tol_minus", "tol_plus",
                                                      "size_0", "size_1", "size_2", "size_3"}));
    EXPECT_EQ(model->heading("size_3"), "XL");
    // A key reads pomrow, pom_data index, row index, column. The P/S values of a row use pomsub
    // with the same two indexes and a ps_ column, so they never share a key with the row's own
    // sizes.
    EXPECT_EQ(cell("pomrow::0::1::size_3"), "29");
    EXPECT_EQ(cell("pomsub::0::0::ps_1"), "17 1/2");
    // The translations land from the worker into the untouched Translate cells.
    ASSERT_TRUE(test::wait_until([&] { return shown("row_1", "translate") == "Dai than truoc"; }));
    EXPECT_EQ(cell("pomrow::0::1::translate"), "Dai than truoc");
    // A loaded translation becomes the cell's initial text as well as its text. If it set the text
    // alone, opening the tab would already count as an edit.
    EXPECT_TRUE(test::changed_cells(tab_.state.tab("pom").cells).empty());
    test::save_detail_tab_shot(tab_.frame.get(), "pom_tab_rows");

    // Model at pom_data[2]: stored rows, three sizes, keys by stored position.
    choose(1);
    EXPECT_EQ(model->size(), 3);
    EXPECT_EQ(model->heading("size_2"), "PL");
    EXPECT_EQ(table_->display_columns().size(), 8);
    // C5 stores two sizes under three headers. The missing third is shown empty and is registered
    // too, which is what lets a user fill it in.
    EXPECT_EQ(shown("row_1", "size_2"), "");
    EXPECT_EQ(cell("pomrow::2::1::size_2"), "");
    EXPECT_EQ(tab_.frame->findChild<QLineEdit*>("tech_pack_pom_model_name")->text(), "Petite");

    // Text that yields no rows: one Raw Text row, its text editable.
    choose(2);
    ASSERT_EQ(model->size(), 1);
    EXPECT_EQ(shown("raw", "code"), "Raw Text");
    EXPECT_EQ(shown("raw", "description"), "just a note");
    // Raw text belongs to the model and not to a row, so its key has no row index. The 3 is the
    // pom_data index of the model at selector position 2.
    EXPECT_EQ(cell("pom::3::raw_text"), "just a note");
    test::save_detail_tab_shot(tab_.frame.get(), "pom_tab_raw");

    test::DetailTabFrame bare;
    // A record without pom_data gets a label and registers no cells, so such a tab has nothing to
    // send.
    build_tech_pack_pom_tab_with(bare.frame.get(), Record{{"style_code", "X1"}}, bare.state, nullptr);
    auto* empty = bare.frame->findChild<QLabel*>("tech_pack_pom_empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No POM data");
    EXPECT_TRUE(bare.state.tab("pom").cells.empty());
}

// One table shows both models in turn, so scroll position and selection have to be put aside per
// model when the selector moves and brought back on return.
TEST_F(DetailPomTab, ModelSwitchKeepsEachModelsScrollAndSelection) {
    Json long_rows = Json::array();
    // Eighty rows are more than the frame can show at once, which gives the scroll bar a range to
    // work with.
    for (int r = 0; r < 80; ++r) long_rows.push_back(stored_row("P" + std::to_string(r), "POINT " + std::to_string(r), {"1", "2"}));
    // The models have identical rows and therefore the same row ids. A selection carried over from
    // one to the other would find a matching row and show up in the checks below.
    Record record{{"style_code", "AB1"},
                  {"pom_data", Json::array({Record{{"grading_model", "A"}, {"size_headers", {"S", "M"}}, {"table_rows", long_rows}},
                                            Record{{"grading_model", "B"}, {"size_headers", {"S", "M"}}, {"table_rows", long_rows}}})}};
    build(record, nullptr);
    // Selects the whole row through the selection model and makes it current, since the checks
    // read the current index.
    auto select = [&](const QString& iid) {
        const QModelIndex index = table_->table_model()->index(table_->table_model()->row_of(iid), 1);
        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    select("row_40");
    // Scrolling comes after selecting, because making a row current can itself scroll the view.
    // The position read next is the one that has to come back.
    table_->verticalScrollBar()->setValue(table_->verticalScrollBar()->maximum() / 2);
    const int first_scroll = table_->verticalScrollBar()->value();
    // With a position of 0 the later comparison would pass even if nothing were restored.
    ASSERT_GT(first_scroll, 0);
    choose(1);
    // The other model starts at the top without a selection.
    EXPECT_EQ(table_->verticalScrollBar()->value(), 0);
    // A current index may remain after the switch as long as its row is not selected.
    EXPECT_FALSE(table_->currentIndex().isValid() && table_->selectionModel()->isSelected(table_->currentIndex()));
    select("row_3");
    choose(0);
    EXPECT_EQ(table_->verticalScrollBar()->value(), first_scroll);
    EXPECT_EQ(table_->table_model()->row(table_->currentIndex().row()).iid, "row_40");
    // The second model has by now been left once as well, so its own row_3 must return and not the
    // row_40 of the first.
    choose(1);
    EXPECT_EQ(table_->table_model()->row(table_->currentIndex().row()).iid, "row_3");
    EXPECT_EQ(tab_.frame->findChildren<DataTable*>().size(), 1);
}

// Translations belong to a description and not to a row. Text typed in one row spreads to the rows
// whose description is the same once case and spacing are evened out, also in models not on
// display.
TEST_F(DetailPomTab, TranslationTypedOnceFillsEveryRowWithThatDescription) {
    build(pom_record());
    // Outside edit mode no editor opens.
    EXPECT_FALSE(type_into("row_0", "translate", "x"));
    // The tab was built with edit mode off and is not rebuilt, so the flag is looked at when a
    // cell is double clicked.
    tab_.state.edit_mode = true;
    ASSERT_TRUE(type_into("row_0", "translate", "  Rong nguc  "));
    EXPECT_EQ(shown("row_0", "translate"), "Rong nguc");
    // The same description in another model (other case and spacing) takes it too.
    EXPECT_EQ(cell("pomrow::2::0::translate"), "Rong nguc");
    // SLEEVE is another description and stays empty, which shows that the fill does not run over
    // the whole model.
    EXPECT_EQ(cell("pomrow::2::1::translate"), "");
    choose(1);
    EXPECT_EQ(shown("row_0", "translate"), "Rong nguc");
    // A row without a description keeps the text in its own cell only.
    ASSERT_TRUE(type_into("row_2", "translate", "Khac"));
    EXPECT_EQ(cell("pomrow::2::2::translate"), "Khac");
    // An empty description gives no key to share under, so "Khac" is absent here and CHEST WIDTH
    // is the sole entry. "CHEST WIDTH" and "Chest  width" both end up under that one normalised
    // key.
    EXPECT_EQ(tech_pack_pom_pending_translations(tab_.state), (Record{{"CHEST WIDTH", {{"vi", "Rong nguc"}}}}));
    EXPECT_EQ(tech_pack_pom_translations_cache(tab_.state)["CHEST WIDTH"]["vi"], "Rong nguc");
    // P/S cells of a row and the code of the Raw Text row have no editor.
    choose(0);
    // The label cell of the P/S row is the one tried here. Its sizes are another matter: the ps_0
    // case of a later test types into size_2.
    EXPECT_FALSE(type_into("ps_0", "code", "x"));
}

// Each edit carries the value it started from, so that a save can tell whether the stored record
// has changed in the meantime. The shape of an edit depends on where the row came from: stored
// rows send single values, rows read from raw text send the whole list.
TEST_F(DetailPomTab, ChangeSetHoldsOnlyChangedCellsWithTheirBaseValues) {
    const Record record = pom_record();
    build(record);
    tab_.state.edit_mode = true;
    // Nothing typed: only the stamp.
    auto edits_now = [&] {
        // Works out the edits afresh from the unedited record and the current state. Later calls
        // therefore still contain what was typed before earlier ones.
        return domain::techpack::build_tech_pack_detail_edits(record, tech_pack_detail_change_input(tab_.state, "pom"));
    };
    EXPECT_TRUE(edits_now().cells.empty());

    // Stored rows: each changed cell on its own path with the stored value; a
    // size beyond a short list sends the list.
    choose(1);
    ASSERT_TRUE(type_into("row_0", "size_1", "17 1/4"));
    // An emptied field is sent as null, not as an empty string.
    ASSERT_TRUE(type_into("row_0", "tol_plus", ""));
    // The stored list has no third element whose path could be edited, so the complete list goes
    // out, with the complete old list as its base.
    ASSERT_TRUE(type_into("row_1", "size_2", "9"));
    ASSERT_TRUE(type_into("row_1", "code", "C5"));  // unchanged
    // Pages are parsed into numbers and "x" is dropped, giving [3,4]. The Petite model has no
    // stored pages, hence the null base.
    tab_.frame->findChild<QLineEdit*>("tech_pack_pom_pages")->setText("3, 4, x");
    RecordEdits edits = edits_now();
    std::vector<std::string> got;
    // Paths name rows by identity; read back as the positions they name.
    for (const CellEdit& c : edits.cells)
        got.push_back(record_path_positions(record, c.path).value_or(Json()).dump() + " " + c.base.dump() + " -> " +
                      c.value.dump());
    // The order is part of the comparison and is not the order of typing: the pages were entered
    // last but come first. The retyped "C5" is missing because its text equals the loaded one.
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"(["pom_data",2,"pages"] null -> [3,4])",
                       R"(["pom_data",2,"table_rows",0,"size_values",1] "17" -> "17 1/4")",
                       R"(["pom_data",2,"table_rows",0,"tol_plus"] "1/4" -> null)",
                       R"(["pom_data",2,"table_rows",1,"size_values"] ["8","8 1/2"] -> ["8","8 1/2","9"])"}));

    // Rows read from raw text: the edited rows replace the raw text, with the
    // stored (absent) rows as their base.
    choose(0);
    ASSERT_TRUE(type_into("row_1", "size_0", "25 1/2"));
    edits = edits_now();
    // The four edits of the Petite model are still there. The first model adds two, one for its
    // table_rows and one for its raw_text.
    ASSERT_EQ(edits.cells.size(), 6u);
    // Compares by position, since the paths themselves name rows by identity. The returned pointer
    // leads into edits.cells and is good only until edits is assigned again.
    auto at = [&](const Json& path) -> const CellEdit* {
        for (const CellEdit& c : edits.cells)
            if (record_path_positions(record, c.path) == path) return &c;
        return nullptr;
    };
    const CellEdit* rows = at(Json{"pom_data", 0, "table_rows"});
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(rows->base.is_null());
    // Two rows although the table shows three: the P/S line travels inside its row as ps_values.
    // The untouched sizes 27, 28 and 29 go along with the edited one because the list is replaced
    // as a whole.
    ASSERT_EQ(rows->value.size(), 2u);
    EXPECT_EQ(rows->value[1]["size_values"], (Json{"25 1/2", "27", "28", "29"}));
    EXPECT_EQ(rows->value[0]["ps_values"][0], "16 1/2");
    const CellEdit* raw = at(Json{"pom_data", 0, "raw_text"});
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->base, (Json{RAW_PAGE}));
    // A null value takes the key out of the record when the edit is applied, as the contains check
    // further down confirms.
    EXPECT_TRUE(raw->value.is_null());

    AppliedRecordEdits applied = apply_record_cell_edits(record, edits);
    ASSERT_TRUE(applied.conflicts.empty());
    EXPECT_EQ(applied.record["pom_data"][0]["table_rows"][1]["size_values"][0], "25 1/2");
    EXPECT_FALSE(applied.record["pom_data"][0].contains("raw_text"));
    EXPECT_EQ(applied.record["pom_data"][2]["table_rows"][1]["size_values"][2], "9");
    EXPECT_EQ(applied.record["pom_data"][2]["pages"], (Json{3, 4}));
    // Someone stored rows for that model meanwhile: the raw text is no longer theirs to replace.
    Record moved_on = record;
    // The edits expect no table_rows in this model, their base being null. Rows stored in the
    // meantime no longer match that base, so applying reports a conflict.
    moved_on["pom_data"][0]["table_rows"] = Json::array({stored_row("A10", "CHEST WIDTH", {"1", "2", "3", "4"})});
    EXPECT_FALSE(apply_record_cell_edits(moved_on, edits).conflicts.empty());
}

// What the POM tab sends after an edit and an undo is what its registered
// cells sent before the table's values moved into the editable table model;
// a translation read after the build is no edit, and never replaces a typed one.
TEST_F(DetailPomTab, TheTableModelsEditsSendTheCellsTheRegistrySent) {
    // The model is a selector position, whereas the key holds the pom_data index: position 1 goes
    // with key index 2, and position 2 with 3.
    struct Case {
        int model;
        const char* iid;
        const char* column;
        const char* typed;
        const char* key;
    };
    // One case for each way a value is stored: an element of a size list, a plain field, a row
    // read from raw text, a P/S size and the raw text itself.
    const Case cases[] = {
        {1, "row_0", "size_1", "17 1/4", "pomrow::2::0::size_1"},
        {1, "row_1", "tol_minus", "3/8", "pomrow::2::1::tol_minus"},
        {0, "row_1", "size_0", "25 1/2", "pomrow::0::1::size_0"},
        {0, "ps_0", "size_2", "19", "pomsub::0::0::ps_2"},
        {2, "raw", "description", "a new note", "pom::3::raw_text"},
    };
    const Record record = pom_record();
    // Goes over all cells instead of the edited one, so undoing a cell that was not touched has to
    // leave it as it was.
    auto all_undone = [](RecordTableModel& model) {
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c) model.undo_cell(r, c);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        // A new frame for each case keeps the edits of one out of the next. The table and selector
        // pointers are moved to it for the helpers, and build sets them again before the last part
        // uses them.
        test::DetailTabFrame frame;
        frame.state.row = std::make_shared<Record>(record);
        build_tech_pack_pom_tab_with(frame.frame.get(), record, frame.state, {});
        frame.show();
        table_ = frame.table();
        selector_ = frame.frame->findChild<QComboBox*>("tech_pack_pom_model_selector");
        auto* model = frame.frame->findChild<RecordTableModel*>(QStringLiteral("detail_grid_edits"));
        ASSERT_NE(model, nullptr);
        TechPackDetailCells before = frame.state.tab("pom").cells;
        ASSERT_NE(frame.find(before, c.key), nullptr);
        // Works on a copy of the registry, so the live tab stays unedited while the expected
        // result is prepared.
        TechPackDetailState::cell(before, c.key, {}).set(c.typed);
        domain::techpack::DetailChangeInput sent;
        sent.tab = "pom";
        // Every cell is passed with its text and its initial text. Those where the two are equal
        // produce no edit, which leaves the one set above.
        for (const auto& [key, cell] : before) sent.structured_widgets.push_back({key, cell.text, cell.initial});
        const Json expected = record_cell_edits_json(domain::techpack::build_tech_pack_detail_edits(record, sent));
        // Without this an edit that produced nothing would make two empty lists compare as equal.
        ASSERT_FALSE(expected.value("cells", Json::array()).empty());
        auto sent_now = [&] {
            return record_cell_edits_json(domain::techpack::build_tech_pack_detail_edits(
                record, tech_pack_detail_change_input(frame.state, "pom")));
        };

        frame.state.edit_mode = true;
        choose(c.model);
        ASSERT_TRUE(type_into(c.iid, c.column, QString::fromUtf8(c.typed)));
        EXPECT_EQ(sent_now(), expected);
        all_undone(*model);
        EXPECT_FALSE(frame.state.tab("pom").has_edits());
        Json none = sent_now();
        EXPECT_TRUE(none["cells"].empty()) << none.dump();
    }

    // Translations read after the build: an untouched cell takes one as loaded,
    // a typed one keeps what was typed.
    auto go = std::make_shared<std::atomic<bool>>(false);
    // The loader waits for the flag, which fixes the order: the user types first and the
    // translations arrive afterwards. The flag is shared by pointer because the loader runs on
    // another thread and needs its own hold on it.
    build(record, [go] {
        while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Offers text for both rows, and for row_1 something different from what was typed, so an
        // overwrite would be visible.
        return Record{{"FRONT LENGTH", {{"vi", "Dai than truoc"}}}, {"CHEST WIDTH", {{"vi", "Rong nguc"}}}};
    });
    tab_.state.edit_mode = true;
    ASSERT_TRUE(type_into("row_1", "translate", "Dai truoc"));
    *go = true;
    // Seeing the text in row_0 proves that the answer has landed. Only then does the check that
    // row_1 kept its own text mean something.
    ASSERT_TRUE(test::wait_until([&] { return shown("row_0", "translate") == "Rong nguc"; }));
    const TechPackDetailCells& cells = tab_.state.tab("pom").cells;
    const TechPackDetailCell* loaded = tab_.find(cells, "pomrow::0::0::translate");
    const TechPackDetailCell* typed = tab_.find(cells, "pomrow::0::1::translate");
    ASSERT_TRUE(loaded && typed);
    EXPECT_EQ(loaded->text, "Rong nguc");
    EXPECT_FALSE(loaded->changed());
    EXPECT_EQ(typed->text, "Dai truoc");
    EXPECT_TRUE(typed->changed());
    EXPECT_EQ(shown("row_1", "translate"), "Dai truoc");
    auto* model = tab_.frame->findChild<RecordTableModel*>(QStringLiteral("detail_grid_edits"));
    ASSERT_NE(model, nullptr);
    const int translate = model->column_of("translate");
    // Rows of the edit model are not table positions: row_1 is at 1 here, while the table has it
    // at 2 below the P/S line.
    EXPECT_FALSE(model->cell_dirty(0, translate));
    EXPECT_TRUE(model->cell_dirty(1, translate));
}

// Against a real moravel-server: the translations of two clients both stay,
// and the POM save stores the rows read from the raw text.
class DetailPomServer : public test::SignedInServerTest {
protected:
    // The base set-up comes first because the store path and the token are needed here, and a
    // skipped or failed one ends this early. The record is saved before the app starts so that the
    // module's first load finds it.
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Record record = pom_record();
        record["updated_at"] = "2026-01-01 00:00:00";
        store::save_tech_pack_record(db_path_, record);
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1400, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    }

    // Set while the app starts, and null until then.
    TechPackModule* module_ = nullptr;
};

// Follows one save from typing to the store while a second client writes in between. The two
// translations have different descriptions, so neither may push the other out.
TEST_P(DetailPomServer, TwoClientsTranslationsBothStay) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB123", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "AB123");
    ASSERT_NE(window, nullptr);
    window->notebook()->setCurrentWidget(window->tab_frame("pom"));
    // Switching to the tab leads to its build, and the table can be looked up only once that has
    // happened.
    ASSERT_TRUE(test::wait_until([&] { return window->build_count("pom") == 1; }));
    auto* table = window->tab_frame("pom")->findChild<DataTable*>("tech_pack_detail_pom");
    ASSERT_NE(table, nullptr);
    window->edit_button()->click();
    ASSERT_TRUE(window->state().edit_mode);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();

    // This window types one translation and one size; another client stores another translation.
    const int row = table->table_model()->row_of("row_0");
    for (const auto& [column, text] : {std::pair{"translate", "Rong nguc"}, std::pair{"size_0", "17 3/4"}}) {
        const QModelIndex index = table->table_model()->index(row, table->table_model()->column_index(column));
        table->scrollTo(index);
        // The signal is emitted directly, so the edit does not depend on where the cell lies on
        // the screen.
        emit table->doubleClicked(index);
        auto* editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table));
        ASSERT_NE(editor, nullptr) << column;
        editor->setPlainText(text);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    }
    // Written after this window has typed and before it saves, so SLEEVE was not part of what was
    // typed here. A save that replaced the whole set of translations would lose it.
    data::PomTranslations other(ctx());
    other.save_tech_pack_pom_translations_to_source(Record{{"SLEEVE", {{"vi", "Tay ao"}}}});

    window->save_button()->click();
    // The save runs in the background, and its outcome can be read only after the flag has
    // dropped.
    ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 20000));
    EXPECT_EQ(app_->main_window()->status_text(), "Tech Pack style saved.");
    // A second reader goes to the source, so the check does not rest on this window's own cache.
    data::PomTranslations reader(ctx());
    Record stored = reader.load_tech_pack_pom_translations_from_source();
    EXPECT_EQ(stored["CHEST WIDTH"]["vi"], "Rong nguc");
    EXPECT_EQ(stored["SLEEVE"]["vi"], "Tay ao");
    // The saved tab is redrawn from the stored record and reads the shared translations on a worker.
    EXPECT_TRUE(test::wait_until(
        [&] { return tech_pack_pom_translations_cache(window->state())["SLEEVE"]["vi"] == "Tay ao"; }, 10000));
    // Translations that have been saved must leave the pending set, or the next save would send
    // them again.
    EXPECT_TRUE(tech_pack_pom_pending_translations(window->state()).empty());

    // Read straight from the store. One changed size was enough to turn the raw text into stored
    // rows, after which the text itself is gone.
    Record record = store::get_tech_pack_record(db_path_, "AB123").value_or(Record::object());
    ASSERT_TRUE(record["pom_data"][0].contains("table_rows"));
    EXPECT_EQ(record["pom_data"][0]["table_rows"][0]["size_values"][0], "17 3/4");
    EXPECT_FALSE(record["pom_data"][0].contains("raw_text"));
    EXPECT_FALSE(window->has_unsaved_edits());
}

// The test above is a TEST_P, which googletest runs only for a suite that has been instantiated
// with parameters.
MORAVEL_STORE_TEST_SUITE(DetailPomServer);
