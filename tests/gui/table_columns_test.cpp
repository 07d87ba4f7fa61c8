/*
 * Checks how a table's columns are ordered, hidden, stored and drawn, from the saved JSON up to
 * the header and a footer below the table. A stored layout is reconciled with the table's real
 * columns, a settings object applies it to the table, its dialog edits a draft, and applying the
 * draft changes the table at once while the preference file is written in the background. The
 * fixture's host gives the data folder and the account that decide the file's path, so settings
 * made on one host share a layout. Tests that read the file wait for the write first, and tests of
 * the header strip run the event loop first, because the strip is added there.
 */
#include "core/fileutil.h"
#include "core/ids.h"
#include "gui/widgets/table_columns.h"
#include "gui_app.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <fstream>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::gui;

using Columns = std::vector<std::string>;

// The order is rebuilt as "#0", then the saved names the table knows, once each, then the
// remaining columns in table order. Saved c, gone, a, c therefore gives #0, c, a and last b. A
// value of the wrong type counts as absent, and so do entries of the order that are not strings.
TEST(NormalizeColumns, ReconcilesStoredLayouts) {
    const Columns columns = {"#0", "a", "b", "c"};
    struct Case {
        const char* saved;
        Columns order;
        Columns hidden;
    } cases[] = {
        {"{}", {"#0", "a", "b", "c"}, {}},
        {R"({"order": ["c", "gone", "a", "c"], "hidden": ["b", "gone"]})", {"#0", "c", "a", "b"}, {"b"}},
        {R"({"order": ["b", "#0"], "hidden": []})", {"#0", "b", "a", "c"}, {}},
        {R"({"order": "abc", "hidden": {"x": 1}})", {"#0", "a", "b", "c"}, {}},
        {R"({"hidden": ["#0", "a", "b", "c"]})", {"#0", "a", "b", "c"}, {}},
        {R"({"hidden": ["a", "a", "b", "c"]})", {"#0", "a", "b", "c"}, {"a", "a", "b", "c"}},
        {R"(["a"])", {"#0", "a", "b", "c"}, {}},
        {R"({"order": [1, null, "a"]})", {"#0", "a", "b", "c"}, {}},
    };
    // The two cases that hide nearly everything differ in what is left. Hiding #0, a, b and c
    // would show nothing, so the hidden list is dropped. Hiding a, a, b and c also has four
    // entries for four columns, but #0 is still shown, so the list stays, duplicate included: the
    // test is which columns remain, not how many entries there are.
    for (const auto& c : cases) {
        const ColumnLayout layout = normalize_columns(columns, Json::parse(c.saved));
        EXPECT_EQ(layout.order, c.order) << c.saved;
        EXPECT_EQ(layout.hidden, c.hidden) << c.saved;
    }
}

// Gives each test its own host on a temporary folder. Settings find their file through the host,
// so a test that needs a stored layout writes it before it makes the settings.
class TableColumns : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        host_.data_dir = dir_.path() / "data";
        host_.user_email = "  Ana@Example.COM ";
    }

    // The table belongs to `parent` and goes with it. With `image` the table has a fifth column,
    // "#0", that layouts can hide but not move from the front.
    DataTable* make_table(QWidget* parent, bool image = true) {
        DataTableOptions options;
        options.columns = {{"po", "PO"}, {"style", "Style"}, {"qty", "Qty"}, {"ship", "Ship"}};
        options.show_image = image;
        options.image_heading = "Img";
        return new DataTable(parent, options);
    }

    // Builds the expected path apart from the code under test: the account's SHA-256 names the
    // folder, the table's key names the file.
    fs::path prefs(const std::string& account = "ana@example.com") const {
        return host_.data_dir / "table_preferences" / sha256_hex(account) / "purchase_orders.json";
    }

    WidgetHost host_;
};

TEST_F(TableColumns, FirstUseShowsEveryColumnAndWritesNothing) {
    QWidget page;
    DataTable* table = make_table(&page);
    TableColumnSettings settings(host_, table, "purchase_orders");
    EXPECT_EQ(settings.path(), prefs());
    EXPECT_EQ(table->display_columns(), QStringList({"po", "style", "qty", "ship"}));
    EXPECT_TRUE(table->shows_image_column());
    // The settings object enters itself in the host's set when it is made; the tests that destroy
    // a table check that the entry goes again.
    EXPECT_TRUE(host_.table_column_controllers.count(&settings));
    EXPECT_FALSE(fs::exists(prefs()));
}

TEST_F(TableColumns, HiddenAndReorderedColumnsSurviveARestart) {
    {
        QWidget page;
        DataTable* table = make_table(&page);
        // The test never deletes this object: it ends with the table, when `page` leaves the
        // block.
        auto* settings = new TableColumnSettings(host_, table, "purchase_orders");
        settings->open();
        // The draft starts as #0, po, style, qty, ship. Two steps to the left give #0, po, qty,
        // style, ship and then #0, qty, po, style, ship; without style and the image, the table
        // shows qty, po, ship.
        settings->select("qty");
        settings->move_selected(-1);
        settings->move_selected(-1);
        settings->toggle("style");
        settings->toggle("#0");
        EXPECT_EQ(table->display_columns(), QStringList({"po", "style", "qty", "ship"}));  // only on apply
        settings->apply_draft();
        EXPECT_EQ(table->display_columns(), QStringList({"qty", "po", "ship"}));
        EXPECT_FALSE(table->shows_image_column());
        // The dialog may stay until the event loop has run, so events are handled before the check
        // that it is gone.
        QCoreApplication::processEvents();
        EXPECT_FALSE(settings->dialog());
    }  // the table and its controller end here; the write finishes on its own
    // The settings object no longer exists, so the wait goes through the free function, which
    // covers writes that outlive their controller.
    ASSERT_TRUE(wait_for_table_preference_writes(std::chrono::seconds(5)));
    // The order keeps the hidden columns too, so each has a place to come back to. The hidden list
    // is in the order of the toggles: style before #0.
    EXPECT_EQ(test::read_file_text(prefs()),
              "{\n  \"order\": [\n    \"#0\",\n    \"qty\",\n    \"po\",\n    \"style\",\n    \"ship\"\n  ],\n"
              "  \"hidden\": [\n    \"style\",\n    \"#0\"\n  ]\n}");

    QWidget page;
    DataTable* table = make_table(&page);
    TableColumnSettings settings(host_, table, "purchase_orders");
    EXPECT_EQ(table->display_columns(), QStringList({"qty", "po", "ship"}));
    EXPECT_FALSE(table->shows_image_column());
    // Sections keep their logical numbers when they move: image 0, po 1, style 2, qty 3, ship 4.
    // Hidden style is thus section 2, and qty stands at visual place 1, just after the hidden
    // image section.
    EXPECT_TRUE(table->header()->isSectionHidden(2));
    EXPECT_EQ(table->header()->visualIndex(3), 1);

    // A table that lost its image column to a layout still counts it.
    DataTable* later = make_table(&page);
    later->setProperty("column_settings_has_image", true);
    later->set_show_image(false);
    TableColumnSettings second(host_, later, "purchase_orders");
    EXPECT_EQ(second.columns().front(), "#0");
}

TEST_F(TableColumns, AccountsKeepSeparateLayouts) {
    // Only ship has a saved place, so po, style and qty follow in table order; with po hidden,
    // ship, style and qty are left.
    test::write_file(prefs(), R"({"order": ["ship"], "hidden": ["po"]})");
    QWidget page;
    TableColumnSettings mine(host_, make_table(&page), "purchase_orders");
    EXPECT_EQ(mine.tree()->display_columns(), QStringList({"ship", "style", "qty"}));

    WidgetHost other;
    // Both hosts use the same data folder, so the account alone separates their files.
    other.data_dir = host_.data_dir;
    TableColumnSettings anonymous(other, make_table(&page), "purchase_orders");
    // Without an email or a user id the account is the word "anonymous"; once an id is set and
    // there is still no email, the id takes its place.
    EXPECT_EQ(anonymous.path(), prefs("anonymous"));
    EXPECT_EQ(anonymous.tree()->display_columns(), QStringList({"po", "style", "qty", "ship"}));
    other.user_id = "42";
    TableColumnSettings by_id(other, make_table(&page), "purchase_orders");
    EXPECT_EQ(by_id.path(), prefs("42"));
}

TEST_F(TableColumns, UnreadablePreferenceFilesGiveTheDefaultLayout) {
    // The last content is valid JSON that hides all five columns; it falls back like the broken
    // ones, since a table must show something.
    for (const char* content : {"", "not json", "[1, 2]", R"({"order": 5})", R"({"hidden": ["po","style","qty","ship","#0"]})"}) {
        test::write_file(prefs(), content);
        QWidget page;
        TableColumnSettings settings(host_, make_table(&page), "purchase_orders");
        EXPECT_EQ(settings.tree()->display_columns(), QStringList({"po", "style", "qty", "ship"})) << content;
    }
}

TEST_F(TableColumns, DialogKeepsOneColumnShownAndTheImageColumnFirst) {
    QWidget page;
    DataTable* table = make_table(&page);
    TableColumnSettings settings(host_, table, "purchase_orders");
    settings.open();
    // The first four toggles hide their columns. The fifth is refused because ship is the last one
    // shown, so ship is missing from the draft's hidden list and keeps its tick in row 4.
    for (const char* column : {"#0", "po", "style", "qty", "ship"}) settings.toggle(column);
    EXPECT_EQ(settings.draft.hidden, Columns({"#0", "po", "style", "qty"}));
    EXPECT_EQ(settings.dialog_list()->topLevelItem(4)->text(0), QString("\u2611"));
    EXPECT_EQ(settings.dialog_list()->topLevelItem(1)->text(0), QString("\u2610"));
    EXPECT_EQ(settings.dialog_list()->topLevelItem(1)->text(1), QString("PO"));

    // Three moves that must do nothing: the image column may not leave the front, po may not pass
    // it, and ship is already last.
    settings.select("#0");
    settings.move_selected(1);
    settings.select("po");
    settings.move_selected(-1);
    settings.select("ship");
    settings.move_selected(1);
    EXPECT_EQ(settings.draft.order, Columns({"#0", "po", "style", "qty", "ship"}));

    // Dragging "qty" onto "po" puts it in po's place; dragging onto "#0" does nothing.
    QTreeWidget* list = settings.dialog_list();
    // Computed anew for each event, because the rows may be drawn again after a drag step.
    auto centre = [&](int row) { return list->visualItemRect(list->topLevelItem(row)).center(); };
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centre(3));
    // The move is built by hand so that it reports the left button as held, which is what makes it
    // a drag; the button that caused the event is none.
    QMouseEvent move(QEvent::MouseMove, centre(1), list->viewport()->mapToGlobal(centre(1)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QMouseEvent onto_image(QEvent::MouseMove, centre(0), list->viewport()->mapToGlobal(centre(0)), Qt::NoButton,
                           Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &onto_image);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre(0));
    EXPECT_EQ(settings.draft.order, Columns({"#0", "qty", "po", "style", "ship"}));

    // A press in the check column toggles.
    const QPoint check(list->header()->sectionPosition(0) + 10, centre(1).y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, check);
    EXPECT_EQ(settings.draft.hidden, Columns({"#0", "po", "style"}));

    // Reset then cancel changes neither the table nor the file.
    settings.reset_draft();
    EXPECT_TRUE(settings.draft.hidden.empty());
    settings.dialog()->findChild<QPushButton*>("cancel")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(settings.dialog());
    EXPECT_EQ(table->display_columns(), QStringList({"po", "style", "qty", "ship"}));
    EXPECT_FALSE(fs::exists(prefs()));
}

TEST_F(TableColumns, OpeningTwiceRaisesOneDialog) {
    QWidget page;
    TableColumnSettings settings(host_, make_table(&page), "purchase_orders");
    settings.open();
    QDialog* first = settings.dialog();
    settings.open();
    EXPECT_EQ(settings.dialog(), first);
    EXPECT_EQ(first->windowTitle(), QString("Column Settings"));
    EXPECT_EQ(first->findChild<QPushButton*>("apply")->text(), QString("Apply"));
}

TEST_F(TableColumns, ApplyingTwiceQuicklyLeavesTheSecondLayout) {
    QWidget page;
    TableColumnSettings settings(host_, make_table(&page), "purchase_orders");
    settings.open();
    settings.toggle("po");
    settings.apply_draft();
    // The second draft starts from the layout just applied, with po already hidden, so the second
    // file must name both columns. If the first write landed last, the file would name po alone.
    settings.open();
    settings.toggle("style");
    settings.apply_draft();
    ASSERT_TRUE(settings.wait_for_writes(std::chrono::seconds(5)));
    const Json saved = Json::parse(test::read_file_text(prefs()));
    EXPECT_EQ(saved["hidden"], Json({"po", "style"}));
}

TEST_F(TableColumns, AFailedWriteShowsTheErrorBox) {
    QWidget window;
    host_.main_window = &window;
    fs::create_directories(host_.data_dir / "table_preferences");
    // A plain file stands where the account's folder has to be, so the folder cannot be made and
    // the write fails.
    test::write_file(host_.data_dir / "table_preferences" / sha256_hex("ana@example.com"), "a file, not a folder");
    DataTable* table = make_table(&window);
    TableColumnSettings settings(host_, table, "purchase_orders");
    settings.open();
    settings.toggle("po");
    settings.apply_draft();
    QMessageBox* box = nullptr;
    // The write runs in the background and its failure arrives through the event loop, so the box
    // is waited for. It is looked up below `window` because that is the host's main window.
    ASSERT_TRUE(test::wait_until([&] { return (box = window.findChild<QMessageBox*>()) != nullptr; }));
    EXPECT_EQ(box->windowTitle(), QString("Column Settings"));
    EXPECT_EQ(box->text(), QString("Could not save the column settings."));
    EXPECT_EQ(table->display_columns(), QStringList({"style", "qty", "ship"}));  // still in effect
}

TEST_F(TableColumns, DestroyingTheTableClosesItsDialog) {
    QWidget window;
    host_.main_window = &window;
    DataTable* table = make_table(&window);
    auto* settings = new TableColumnSettings(host_, table, "purchase_orders");
    settings->open();
    // A QPointer turns null when its object is destroyed. No events run between the delete and the
    // check, so the dialog has to go during the table's destruction, not later.
    QPointer<QDialog> dialog = settings->dialog();
    ASSERT_TRUE(dialog);
    delete table;
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(host_.table_column_controllers.empty());
}

TEST_F(TableColumns, HeaderStripTakesTheTablesGridRow) {
    QWidget page;
    auto* grid = new QGridLayout(&page);
    auto* title = new QLabel("Title", &page);
    grid->addWidget(title, 0, 0);
    grid->addWidget(new QLabel("x", &page), 0, 1);
    // The table is made before it is in any layout, so its settings and header strip are left to
    // the event loop, by which time the caller has placed it.
    DataTable* table = create_data_tree(host_, &page, "purchase_orders", {{{"po", "PO"}, {"qty", "Qty"}}});
    grid->addWidget(table, 2, 0, 1, 2);
    auto* below = new QLabel("Below", &page);
    grid->addWidget(below, 3, 0);
    grid->setRowStretch(2, 1);
    grid->setRowStretch(3, 0);
    EXPECT_FALSE(column_settings_of(table));

    QCoreApplication::processEvents();
    TableColumnSettings* settings = column_settings_of(table);
    QWidget* header = column_settings_header_of(table);
    ASSERT_TRUE(settings && header);
    auto row_of = [&](QWidget* widget) {
        int row = 0, column = 0, row_span = 0, column_span = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &row_span, &column_span);
        return row;
    };
    // The strip takes row 2, the table moves from 2 to 3 and the label below from 3 to 4, while
    // the title above stays. The stretches move along: the 1 of row 2 goes to row 3, and the
    // strip's row gets 0 so that it does not grow.
    EXPECT_EQ(row_of(title), 0);
    EXPECT_EQ(row_of(header), 2);
    EXPECT_EQ(row_of(table), 3);
    EXPECT_EQ(row_of(below), 4);
    EXPECT_EQ(grid->rowStretch(2), 0);
    EXPECT_EQ(grid->rowStretch(3), 1);
    EXPECT_EQ(grid->rowStretch(4), 0);

    auto* gear = header->findChild<QToolButton*>("column_settings_gear");
    ASSERT_TRUE(gear);
    EXPECT_EQ(gear->text(), QString("\u2699"));
    gear->click();
    EXPECT_TRUE(settings->dialog());
}

// The strip is still to be added when the table is deleted; that pending step must notice it and
// leave the page and the host's set untouched.
TEST_F(TableColumns, ATableDestroyedBeforeIdleGetsNoHeader) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    DataTable* table = create_data_tree(host_, &page, "purchase_orders", {{{"po", "PO"}}});
    layout->addWidget(table);
    delete table;
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.findChild<QWidget*>("column_settings_header"));
    EXPECT_TRUE(host_.table_column_controllers.empty());
}

TEST_F(TableColumns, FooterCellsFollowTheirColumns) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    DataTable* table = make_table(&page, false);
    layout->addWidget(table);
    auto* footer = new QWidget(&page);
    auto* cells = new QGridLayout(footer);
    auto* total_label = new QLabel("Filtered Total", footer);
    auto* qty_total = new QLabel("1,234", footer);
    // A cell's grid column is the table column it belongs to, counted in the original order: 0 is
    // po and 2 is qty. Style and ship have no cell.
    cells->addWidget(total_label, 0, 0);
    cells->addWidget(qty_total, 0, 2);
    layout->addWidget(footer);
    page.resize(700, 300);
    page.show();
    // Positions and widths are compared in pixels, so the page must be laid out on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    table->set_column_width("po", 150);
    TableColumnSettings settings(host_, table, "purchase_orders");
    auto relayout = align_column_footer(host_, table, footer);

    // The footer and the table's viewport have different origins, so both positions are mapped to
    // the page before they are compared.
    auto cell_x = [&](QWidget* cell) { return cell->mapTo(&page, QPoint(0, 0)).x(); };
    auto column_x = [&](const char* column) {
        return table->viewport()->mapTo(&page, QPoint(table->column_viewport_x(column), 0)).x();
    };
    EXPECT_EQ(cell_x(qty_total), column_x("qty"));
    EXPECT_EQ(qty_total->width(), table->column_width("qty"));
    host_.translate = [](std::string_view key) { return key == "table_columns_filtered_total" ? QString("Gefiltert") : QString(); };
    // Sets the applied state directly, without the dialog. The footer follows apply_layout() by
    // itself; after a bare width change the test calls relayout().
    settings.state.order = {"qty", "po", "style", "ship"};
    settings.apply_layout();
    EXPECT_EQ(cell_x(qty_total), column_x("qty"));
    EXPECT_EQ(cell_x(total_label), column_x("po"));
    EXPECT_EQ(total_label->text(), QString("Gefiltert"));
    settings.state.hidden = {"qty"};
    settings.apply_layout();
    EXPECT_FALSE(qty_total->isVisible());
    table->set_column_width("po", 60);
    relayout();
    EXPECT_EQ(total_label->width(), 60);

    // A total wider than its narrow column grows to the left over the column
    // without a cell, and still ends where its column ends.
    settings.state.hidden = {};
    settings.state.order = {"po", "style", "qty", "ship"};
    settings.apply_layout();
    qty_total->setText("123,456,789.00");
    table->set_column_width("qty", 30);
    relayout();
    // The column is 30 pixels wide and the text needs more. The right edge stays at the column's
    // start plus 30, the extra width runs left over style, and it stops at the end of the label
    // under po.
    EXPECT_EQ(cell_x(qty_total) + qty_total->width(), column_x("qty") + 30);
    EXPECT_GE(qty_total->width(), qty_total->sizeHint().width());
    EXPECT_GE(cell_x(qty_total), cell_x(total_label) + total_label->width());
}
