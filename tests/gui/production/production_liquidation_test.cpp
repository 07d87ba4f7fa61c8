// The Liquidation menu of the Production page with the real widgets against
// the real moravel-server (SQLite and PostgreSQL): the window of two ticked
// orders of one style, Edit, the Ship Qty header filling its column, the
// locked message, Save reaching the list with the server's derived figures;
// a colleague's notes kept and the same ship quantity a conflict naming the
// order; the exported workbook read back; two styles refused before any job;
// a bad template; an unreachable server; rights; the layout and screenshots.
#include "core/record_edits.h"
#include "data/gateways.h"
#include "data/production/order_store.h"
#include "data/tech_pack_source.h"
#include "data/production/materials_source.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/zip_archive.h"
#include "domain/production/record.h"
#include "gui/kit/layout_checks.h"
#include "gui/orders/po_module.h"
#include "gui/production/liquidation_window.h"
#include "gui/production/production_module.h"
#include "gui/production/production_test_steps.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/record_table_model.h"
#include "gui/widgets/table_columns.h"
#include "readers/po_parser_fixture.h"
#include "store/app_settings.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// A and A2 are the same style from two purchase orders and may be opened together. A and B come
// from one purchase order but differ in style, which makes them the pair to be refused.
const std::string LIQ_ORDER_A = "PROD-4500012345-MS202401";
const std::string LIQ_ORDER_A2 = "PROD-4500099999-MS202401";
const std::string LIQ_ORDER_B = "PROD-4500012345-MS202402";

// Adds two listed quantities with the parser and formatter of the production code, so the result
// can be compared as text with what the summary shows.
std::string liq_sum(const std::string& a, const std::string& b) {
    return domain::production::production_format_number(domain::production::production_float_value(Json(a)) +
                                                        domain::production::production_float_value(Json(b)));
}

}  // namespace

// Runs the Purchase Order and Production pages in one app, because the production orders come from
// purchase orders imported through the first. Messages and close questions are recorded and not
// shown. A test normally calls two_orders_of_one_style, ticks orders by number, and then opens the
// window or exports; both helpers wait for the background job to end.
class ProductionLiquidationWindow : public test::SignedInServerTest {
protected:
    // The role is a parameter for the test of the rights; the others sign in as admin.
    void start(QSize size = QSize(1240, 760), const std::string& role = "admin") {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                              {"session_token", token_}};
        start.modules = {test::made_module(orders_), test::made_module(production_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        // The Purchase Order page is loaded first, since import_po works through orders_ and needs
        // it ready.
        app_->switch_module("purchase_order");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "purchase_order", 20000));
        app_->switch_module("production");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "production", 20000));
        // Each message is kept as one string, "title: text", which is the form the expectations
        // below are written in. The kind of message is not recorded.
        commands()->show_message = [this](const QString& title, const QString& text, LiquidationMessage) {
            boxes_ << title + ": " + text;
        };
        // Always agrees to close, so a window with unsaved edits goes away without a dialog; the
        // question is kept for the tests that look at it.
        commands()->confirm_close = [this](const QString& question) {
            questions_ << question;
            return true;
        };
    }

    // The order number goes into the text of the document and into its file name, so two imports
    // neither overwrite each other's file nor count as the same order.
    void import_po(const std::string& number) {
        test::PoFixture fixture;
        fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + number;
        ASSERT_NO_FATAL_FAILURE(test::import_production_po(*orders_, dir_.path() / "in" / (number + ".pdf"), fixture));
    }

    void settle() { ASSERT_NO_FATAL_FAILURE(test::settle_production(*app_, *orders_)); }

    // Two purchase orders with the style MS-2024-01, whose tech pack has
    // eleven production lines: more than the template's block of eight.
    void two_orders_of_one_style(QSize size = QSize(1240, 760), const std::string& role = "admin") {
        ASSERT_NO_FATAL_FAILURE(start(size, role));
        ASSERT_NO_FATAL_FAILURE(import_po("4500012345"));
        ASSERT_NO_FATAL_FAILURE(import_po("4500099999"));
        // Each purchase order holds two styles, so two imports give 2 x 2 = 4 production orders.
        ASSERT_TRUE(test::wait_until([&] { return production_->page()->row_count() == 4; }, 30000));
        ASSERT_NO_FATAL_FAILURE(settle());
        // The fabric line is the only one with a weight. Its 180 KG counts once per order, which
        // gives the 360 checked in the summary.
        Json lines = Json::array();
        lines.push_back(Json{{"line_id", "P1"}, {"bom_item_code", "FAB01"}, {"bom_item_name", "Main fabric"},
                             {"usage_scope", "All"}, {"consumption", "1.25"}, {"uom", "M"}, {"waste_percent", "0"},
                             {"fabric_weight", "180"}, {"fabric_weight_uom", "KG"}});
        // Ten trims, P2 to P11, make eleven lines with the fabric. Trim 2 has a consumption of 0
        // on purpose: the output is divided by it, which gives the #DIV/0! looked for later.
        for (int i = 2; i <= 11; ++i)
            lines.push_back(Json{{"line_id", "P" + std::to_string(i)}, {"bom_item_code", "TRM" + std::to_string(i)},
                                 {"bom_item_name", "Trim " + std::to_string(i)}, {"usage_scope", "All"},
                                 {"consumption", i == 2 ? "0" : "1"}, {"uom", "PCS"}, {"waste_percent", "0"}});
        // The settlement version holds the fabric alone. A sheet with eleven rows therefore proves
        // that the production version was used.
        const Json versions = Json::array({Json{{"version_type", "production"}, {"lines", lines}},
                                           Json{{"version_type", "settlement"}, {"lines", Json::array({lines[0]})}}});
        // An existing tech pack gets just its versions changed, which keeps its other fields;
        // without one, a new record is saved.
        if (data::production::load_production_style_tech_pack(ctx(), "MS-2024-01"))
            data::save_tech_pack_record_patch_to_source(ctx(), Json("MS-2024-01"), Json{{"consumption_versions", versions}});
        else
            data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "MS-2024-01"}, {"consumption_versions", versions}});
    }

    LiquidationCommands* commands() const { return production_->liquidation(); }
    QPushButton* menu_button() const { return production_->button("liquidation"); }
    // The menu's entries: Export Excel, then Open in New Tab.
    QAction* entry(const std::string& name) const {
        // Entries are found by position, so the menu order matters here. A name other than the
        // export's gives the second entry.
        const QList<QAction*> actions = menu_button()->menu()->actions();
        EXPECT_EQ(actions.size(), 2);
        return actions.at(name == "production_liquidation_export_excel" ? 0 : 1);
    }

    // Looks in the store, not in the list. The pointer belongs to the store's data, so a test that
    // keeps an order across later saves copies it.
    const Record* order_of(const std::string& production_order) const {
        for (const auto& row : production_->store().snapshot()->rows)
            if (record_text(*row, "production_order") == production_order) return row.get();
        return nullptr;
    }
    // An unknown order gives an empty id, which the callers below can pass on without a null
    // check.
    std::string id_of(const std::string& production_order) const {
        const Record* row = order_of(production_order);
        return row ? record_text(*row, "record_id") : std::string();
    }
    // Reads the row as the page holds it, to show that a save has reached the list. "(gone)" tells
    // a missing row from an empty field.
    std::string listed(const std::string& production_order, const char* key) const {
        const Record* row = production_->page()->row(id_of(production_order));
        return row ? record_text(*row, key) : std::string("(gone)");
    }
    // Replaces the whole selection: earlier ticks are cleared first.
    void tick(const std::vector<std::string>& orders) {
        production_->page()->clear_ticks();
        for (const auto& order : orders) production_->page()->set_ticked(id_of(order), true);
    }

    // Gives the new window, or null when the opening failed.
    LiquidationWindow* open_window() {
        // A QPointer turns null when its window is deleted, so a window closed earlier is not
        // mistaken for the current one.
        QPointer<LiquidationWindow> before = commands()->window();
        entry("production_liquidation_open_new_tab")->trigger();
        // The flag and the disabled button are checked before any event is processed, so both must
        // be set within the trigger itself.
        EXPECT_TRUE(commands()->opening());
        EXPECT_FALSE(menu_button()->isEnabled());
        EXPECT_TRUE(test::wait_until([&] { return !commands()->opening(); }, 30000));
        EXPECT_TRUE(menu_button()->isEnabled());
        LiquidationWindow* window = commands()->window();
        // After a failed opening the commands still hold the former window, or none. Either way it
        // equals the remembered one and null is returned.
        return window == before ? nullptr : window;
    }

    // Finds a column by its letter in the worksheet, so a changed column order does not matter.
    // Rows count from 0 here: row 0 is row 7 of the exported sheet.
    static QString cell(LiquidationWindow* window, int tab, int row, const char* letter) {
        RecordTableModel* model = window->built_sheet(tab).model;
        return model->data(model->index(row, model->column_of(letter)), Qt::DisplayRole).toString();
    }
    // at() throws for an unknown key and does not add an empty entry.
    static QLineEdit* header(LiquidationWindow* window, int tab, const char* key) {
        return window->built_sheet(tab).header.at(key);
    }
    // Sends real key presses, because setText does not emit textEdited and would not pass for a
    // user's typing. Selecting everything and pressing Backspace empties the field first.
    static void type_header(QLineEdit* entry, const QString& text) {
        entry->setFocus();
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClicks(entry, text);
    }
    void save_and_wait(LiquidationWindow* window) {
        // The window may be deleted while the wait processes events. The QPointer then reads null,
        // which counts as finished.
        QPointer<LiquidationWindow> held(window);
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !held || !held->saving(); }, 20000));
    }
    // The tab of an order (1 or 2: the summary is first).
    int tab_of(LiquidationWindow* window, const std::string& production_order) const {
        // Compares with the record each sheet was opened with. Without a match the result is -1,
        // so callers can ask for a value above 0 to rule out the summary too.
        for (std::size_t i = 0; i < window->sheets().size(); ++i)
            if (record_text(window->sheets()[i].opened, "production_order") == production_order) return int(i);
        return -1;
    }
    // Returns the path whether or not the export succeeded; the caller checks the message and the
    // file.
    fs::path export_and_wait(const std::string& name) {
        const fs::path file = dir_.path() / "out" / name;
        fs::create_directories(file.parent_path());
        // The path is captured by value because the hook stays set after this function has
        // returned.
        commands()->choose_save_file = [file](const QString&, const QString& proposed) {
            EXPECT_TRUE(proposed.startsWith("liquidation_") && proposed.endsWith(".xlsx")) << proposed.toStdString();
            return QString::fromStdString(file.string());
        };
        entry("production_liquidation_export_excel")->trigger();
        EXPECT_TRUE(commands()->exporting());
        EXPECT_FALSE(menu_button()->isEnabled());
        EXPECT_TRUE(test::wait_until([&] { return !commands()->exporting(); }, 30000));
        EXPECT_TRUE(menu_button()->isEnabled());
        return file;
    }

    // Both pointers are filled by made_module in start and are null before it.
    PurchaseOrderModule* orders_ = nullptr;
    ProductionModule* production_ = nullptr;
    QStringList boxes_;
    QStringList questions_;
};

// Walks through one full session: view, edit, save, save again without a change, a refused value
// and closing.
TEST_P(ProductionLiquidationWindow, OpenEditTheShipQtyHeaderAndSaveReachTheListWithTheDerivedFigures) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_A2});
    LiquidationWindow* window = open_window();
    ASSERT_NE(window, nullptr) << boxes_.join("\n").toStdString();
    EXPECT_EQ(app_->status_text(), "Opened Liquidation worksheet.");
    EXPECT_EQ(window->windowTitle(), "Liquidation Worksheet");
    // One summary tab and one tab for each of the two ticked orders.
    ASSERT_EQ(window->tabs()->count(), 3);
    EXPECT_EQ(window->tabs()->tabText(0), "Liquidation Summary");
    EXPECT_TRUE(window->tabs()->tabText(1).startsWith("Liquidation MS202401 ")) << window->tabs()->tabText(1).toStdString();
    EXPECT_LE(window->tabs()->tabText(1).size(), 28);
    const int a = tab_of(window, LIQ_ORDER_A);
    // Rules out both -1 for a missing tab and 0 for the summary.
    ASSERT_GT(a, 0);
    // Eleven lines, the fabric first; a consumption of 0 gives #DIV/0!.
    ASSERT_EQ(window->built_sheet(a).model->rowCount(), 11);
    EXPECT_EQ(cell(window, a, 0, "B"), "Main fabric");
    EXPECT_EQ(cell(window, a, 0, "F"), "1.25");
    EXPECT_EQ(cell(window, a, 0, "G"), "1.25");
    // The row of Trim 2 is searched by name, as the order of the trims is not part of what is
    // tested.
    int zero = -1;
    for (int row = 0; row < 11; ++row)
        if (cell(window, a, row, "B") == "Trim 2") zero = row;
    ASSERT_GE(zero, 0);
    // L divides by the consumption in F, which is 0 for this line, and N shows the same error.
    EXPECT_EQ(cell(window, a, zero, "L"), "#DIV/0!");
    EXPECT_EQ(cell(window, a, zero, "N"), "#DIV/0!");
    EXPECT_EQ(cell(window, 0, 0, "J"), "360");  // two orders' 180 KG
    EXPECT_EQ(window->mode_label()->text(), "View");
    EXPECT_TRUE(header(window, a, "ship_qty")->isReadOnly());
    // Outside edit mode nothing opens.
    EXPECT_EQ(window->edit_cell(a, 0, "M"), nullptr);

    window->edit_button()->click();
    EXPECT_EQ(window->mode_label()->text(), "Edit");
    EXPECT_EQ(app_->status_text(), "Liquidation worksheet edit mode.");
    EXPECT_FALSE(header(window, a, "ship_qty")->isReadOnly());
    // Edit mode does not open everything: the ordered quantity, the summary's header and the
    // footer stay read-only.
    EXPECT_TRUE(header(window, a, "order_qty")->isReadOnly());
    EXPECT_TRUE(header(window, 0, "ship_qty")->isReadOnly());
    EXPECT_TRUE(window->built_sheet(a).footer.front()->isReadOnly());
    // Possible Output is locked; the summary takes no edit at all.
    EXPECT_EQ(window->edit_cell(a, 0, "L"), nullptr);
    EXPECT_EQ(app_->status_text(), "Formula and identity cells are locked in Liquidation worksheet.");
    EXPECT_EQ(window->edit_cell(a, 0, "E"), nullptr);
    // Column M can be edited in an order's tab, so the refusal here is due to the summary.
    EXPECT_EQ(window->edit_cell(0, 0, "M"), nullptr);

    // The shipped quantity is taken as the ordered one plus 12, so the surplus is 12 whatever the
    // fixture orders. An order of 100, for instance, would ship 112.
    const double ordered = std::stod(listed(LIQ_ORDER_A, "order_qty"));
    const std::string shipped = std::to_string(int(ordered) + 12);
    type_header(header(window, a, "ship_qty"), QString::fromStdString(shipped));
    // One value typed in the header must appear in column O of all eleven lines, not just the
    // first.
    for (int row = 0; row < 11; ++row) EXPECT_EQ(cell(window, a, row, "O").toStdString(), shipped) << row;
    // P goes negative by the full shipped quantity: with 112 shipped it would read -112.
    EXPECT_EQ(cell(window, a, 0, "P").toStdString(), std::to_string(-(int(ordered) + 12)));
    // A cell typed in R is shown but never stored.
    QLineEdit* typed = window->edit_cell(a, 0, "R");
    ASSERT_NE(typed, nullptr);
    typed->setText("5");
    // Return commits the typed text to the cell and puts the editor away.
    QTest::keyClick(typed, Qt::Key_Return);
    EXPECT_FALSE(typed->isVisible());
    EXPECT_EQ(cell(window, a, 0, "R"), "5");
    // The header change is not counted here, because ship_qty has a field to be stored in; the
    // cell in R has none.
    EXPECT_EQ(window->unstored_cells(), 1u);

    ASSERT_NO_FATAL_FAILURE(save_and_wait(window));
    ASSERT_FALSE(boxes_.isEmpty());
    EXPECT_TRUE(boxes_.back().startsWith("Liquidation: Saved 1 Production row(s).")) << boxes_.back().toStdString();
    // The user is told about the unstored cell even though the save itself succeeded.
    EXPECT_TRUE(boxes_.back().contains("1 typed cell(s)")) << boxes_.back().toStdString();
    EXPECT_EQ(app_->status_text(), "Saved 1 Liquidation edit(s).");
    // The list shows it at once (the store's note is a call posted on this
    // thread), with the server's over and short shipment.
    ASSERT_TRUE(test::wait_until([&] { return listed(LIQ_ORDER_A, "ship_qty") == shipped; }));
    EXPECT_EQ(listed(LIQ_ORDER_A, "ship_qty"), shipped);
    // The test never typed this figure. It is the shipped quantity less the ordered one, worked
    // out by the server.
    EXPECT_EQ(listed(LIQ_ORDER_A, "over_short_ship_qty"), "12");
    EXPECT_EQ(listed(LIQ_ORDER_A2, "ship_qty"), record_text(*order_of(LIQ_ORDER_A2), "ship_qty"));
    // The summary follows; a second Save without a change stores nothing.
    EXPECT_EQ(header(window, 0, "ship_qty")->text().toStdString(),
              liq_sum(listed(LIQ_ORDER_A, "ship_qty"), listed(LIQ_ORDER_A2, "ship_qty")));
    boxes_.clear();
    // The cell in R is still unstored, but it does not make this second save count as a change.
    ASSERT_NO_FATAL_FAILURE(save_and_wait(window));
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].startsWith("Liquidation: No database fields changed.")) << boxes_[0].toStdString();
    // A ship quantity that is no number is refused naming the order and field; nothing is sent.
    type_header(header(window, a, "ship_qty"), "lots");
    boxes_.clear();
    window->save_button()->click();
    // Checked straight after the click, without a wait: the value is refused before a save begins.
    EXPECT_FALSE(window->saving());
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].contains(QString::fromStdString(LIQ_ORDER_A) + ": Ship Qty: \"lots\" is not a quantity"))
        << boxes_[0].toStdString();
    EXPECT_EQ(listed(LIQ_ORDER_A, "ship_qty"), shipped);
    // Puts back the stored quantity, so that the typed cell in R is what remains for the close
    // question.
    type_header(header(window, a, "ship_qty"), QString::fromStdString(shipped));
    // Close asks about the typed cell that is not stored.
    window->close_button()->click();
    ASSERT_EQ(questions_.size(), 1);
    // The window may be deleted after the click has returned, hence the wait for the pointer to
    // clear.
    EXPECT_TRUE(test::wait_until([&] { return commands()->window() == nullptr; }, 5000));
}

// Two changes made behind the window's back: one to another field, which must survive the save,
// and one to the same field, which must stop it.
TEST_P(ProductionLiquidationWindow, AColleaguesNotesStayAndTheSameShipQtyConflictsNamingTheOrderWithTheEditsKept) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_A2});
    LiquidationWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    const int a = tab_of(window, LIQ_ORDER_A);
    window->edit_button()->click();
    // Meanwhile a colleague writes the order's notes in the detail window.
    const Record order = *order_of(LIQ_ORDER_A);
    RecordEdits notes;
    // The edit names the field, the value it is based on, the new value and the label shown to
    // users. The notes were empty before, so the old value is null.
    notes.cells.push_back(CellEdit{Json::array({"notes"}), Json(), Json("rush"), "Notes"});
    // Saved through the data source and not through the window, whose opened copy of the order
    // therefore knows nothing of the notes.
    data::production::save_production_order_to_source(ctx(), order, notes, {});
    type_header(header(window, a, "ship_qty"), "777");
    ASSERT_NO_FATAL_FAILURE(save_and_wait(window));
    EXPECT_TRUE(boxes_.back().startsWith("Liquidation: Saved 1")) << boxes_.back().toStdString();
    // The stored records are read back from the server by id, so neither the list nor the window
    // can hide a lost field.
    std::map<std::string, Record> stored;
    for (const auto& overlay : data::production::load_production_overlays_from_source(ctx()))
        stored[record_text(overlay, "record_id")] = overlay;
    // Both values are there, so the window's save cannot have written back the order as it was
    // opened, without notes.
    EXPECT_EQ(record_text(stored[id_of(LIQ_ORDER_A)], "notes"), "rush");
    EXPECT_EQ(record_text(stored[id_of(LIQ_ORDER_A)], "ship_qty"), "777");

    // A colleague stores another ship quantity; this window's next change conflicts, naming order and field.
    RecordEdits ship;
    // Based on 777, which is what the server now holds, so this edit is accepted and the stored
    // value becomes 800.
    ship.cells.push_back(CellEdit{Json::array({"ship_qty"}), Json("777"), Json("800"), "Ship Qty"});
    data::production::save_production_order_to_source(ctx(), *order_of(LIQ_ORDER_A), ship, {});
    // The window still works from 777 while the server has 800. Its change to 790 rests on an
    // outdated value and must be refused.
    type_header(header(window, a, "ship_qty"), "790");
    boxes_.clear();
    ASSERT_NO_FATAL_FAILURE(save_and_wait(window));
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].startsWith("Error: Could not save Liquidation worksheet:")) << boxes_[0].toStdString();
    EXPECT_TRUE(boxes_[0].contains(QString::fromStdString(LIQ_ORDER_A))) << boxes_[0].toStdString();
    EXPECT_TRUE(boxes_[0].contains("Ship Qty")) << boxes_[0].toStdString();
    EXPECT_EQ(app_->status_text(), "Liquidation worksheet save failed.");
    // After the conflict the typed 790 stays in the header and in the column and still counts as
    // unsaved, so the user does not have to enter it again.
    EXPECT_EQ(header(window, a, "ship_qty")->text(), "790");
    EXPECT_EQ(cell(window, a, 0, "O"), "790");
    EXPECT_TRUE(window->has_unsaved_changes());
    // Unsaved edits raise the close question, which the recorder answers with yes.
    window->close();
}

// Reads the exported file back and checks values, formulas, styles and merges around the rows
// added to the template.
TEST_P(ProductionLiquidationWindow, TheExportedWorkbookHoldsFormulasNumbersAndRowsInsertedAfterTheBlock) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_A2});
    const fs::path file = export_and_wait("liquidation.xlsx");
    ASSERT_EQ(boxes_.size(), 1);
    // Three sheets: the summary and one for each order.
    EXPECT_EQ(boxes_[0], "Liquidation: Exported 3 Liquidation sheet(s).");
    EXPECT_EQ(app_->status_text().toStdString(), "Exported Liquidation: " + file.string());
    docs::Workbook book = docs::read_xlsx(file);
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.sheets[0].name, "Liquidation Summary");
    const docs::Sheet& sheet = book.sheets[1];
    EXPECT_EQ(sheet.find("E4")->text(), "MS202401");
    EXPECT_EQ(sheet.find("B7")->text(), "Main fabric");
    // A number and not text, so that the formulas can calculate with it; checked before the next
    // line dereferences it.
    ASSERT_TRUE(sheet.find("F7")->number());
    EXPECT_DOUBLE_EQ(*sheet.find("F7")->number(), 1.25);
    EXPECT_EQ(sheet.find("L7")->formula, "K7/F7/1.03");
    // The lines fill rows 7 to 17, so row 17 is the last inserted one. Its formulas must refer to
    // row 17 and not to the row they were copied from.
    EXPECT_EQ(sheet.find("S17")->formula, "SUM(Q17:Q17)-R17");
    EXPECT_EQ(sheet.find("X17")->formula, "W17-V17");
    // Eleven rows: three inserted after row 14, each like row 14, the footer moved down.
    for (int r = 15; r <= 17; ++r) {
        // Merged ranges are kept apart from the cells, so copying a row's cells does not bring
        // them along. Each new row needs its own B:C and T:U.
        bool bc = false, tu = false;
        for (const auto& range : sheet.merges) {
            bc = bc || docs::range_text(range) == "B" + std::to_string(r) + ":C" + std::to_string(r);
            tu = tu || docs::range_text(range) == "T" + std::to_string(r) + ":U" + std::to_string(r);
        }
        EXPECT_TRUE(bc && tu) << r;
        // The border is compared with row 14, the last row of the template's block, and not with a
        // fixed value.
        EXPECT_EQ(sheet.find(r, 5)->style().border.left.style, sheet.find(14, 5)->style().border.left.style) << r;
        EXPECT_EQ(sheet.find(r, 16)->style().number_format, "#,##0;-#,##0;0") << r;
    }
    // Three inserted rows move this footer line from row 16 to row 19. Without the shift the lines
    // would run into it.
    EXPECT_EQ(sheet.find("A19")->text(), "Deduction 1");
    // The summary adds both orders' fabric weights.
    EXPECT_DOUBLE_EQ(*book.sheets[0].find("J7")->number(), 360);
    // The formulas carry no values: the workbook is calculated when opened.
    const std::string workbook_xml = docs::ZipArchive(file).read("xl/workbook.xml");
    // The flag asks the spreadsheet program to calculate everything on opening; otherwise the
    // formula cells could appear empty.
    EXPECT_NE(workbook_xml.find("fullCalcOnLoad=\"1\""), std::string::npos) << workbook_xml;
}

// First a selection that must be refused, then a template that must be replaced.
TEST_P(ProductionLiquidationWindow, TwoStylesAreRefusedBeforeAnyJobAndABadTemplateGivesTheBuiltInOne) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_B});
    entry("production_liquidation_open_new_tab")->trigger();
    // The flag is read directly after the trigger. A refusal that came from a job would still show
    // it set.
    EXPECT_FALSE(commands()->opening());
    entry("production_liquidation_export_excel")->trigger();
    EXPECT_FALSE(commands()->exporting());
    // Opening and exporting each give their own message.
    ASSERT_EQ(boxes_.size(), 2);
    EXPECT_EQ(boxes_[0], "Liquidation: Please select Production rows from one style only.");

    // A set template that cannot be fetched: the built-in one, and the message says so.
    store::set_app_setting(db_path_, "production_liquidation_assets", Json{{"template_url", "http://127.0.0.1:1/gone.xlsx"}});
    // A single order now, so the workbook has two sheets: the summary and the order.
    tick({LIQ_ORDER_A});
    boxes_.clear();
    const fs::path file = export_and_wait("builtin.xlsx");
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].startsWith("Liquidation: Exported 2 Liquidation sheet(s).")) << boxes_[0].toStdString();
    EXPECT_TRUE(boxes_[0].contains("built-in template")) << boxes_[0].toStdString();
    EXPECT_EQ(docs::read_xlsx(file).sheets.size(), 2u);
}

// The server is stopped with a window open and edited; saving, opening and exporting must each
// report their own failure.
TEST_P(ProductionLiquidationWindow, AnUnreachableServerSaysWhyAndKeepsTheWindowAndItsEdits) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_A2});
    LiquidationWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    const int a = tab_of(window, LIQ_ORDER_A);
    window->edit_button()->click();
    type_header(header(window, a, "ship_qty"), "1234");
    // Stopped after the typing, so the window has its data and the save is the first thing to
    // fail.
    server_->stop();
    ASSERT_NO_FATAL_FAILURE(save_and_wait(window));
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].startsWith("Error: Could not save Liquidation worksheet:\n")) << boxes_[0].toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(cell(window, a, 0, "O"), "1234");
    // The list must not show a quantity the server has not taken.
    EXPECT_NE(listed(LIQ_ORDER_A, "ship_qty"), "1234");

    // Opening again builds from the server (the selection changed): it says why.
    tick({LIQ_ORDER_A2});
    boxes_.clear();
    // The old window stays where it is, so open_window finds no new one and gives null.
    EXPECT_EQ(open_window(), nullptr);
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].startsWith("Error: Could not open Liquidation worksheet:\n")) << boxes_[0].toStdString();
    EXPECT_EQ(app_->status_text(), "Liquidation worksheet open failed.");
    boxes_.clear();
    const fs::path file = export_and_wait("unreachable.xlsx");
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_[0].startsWith("Error: Could not export Liquidation:\n")) << boxes_[0].toStdString();
    // The data could not be fetched, so no file may be left at the chosen path.
    EXPECT_FALSE(fs::exists(file));
    window->close();
}

// Counts how often the window's data is built, to show when it is reused and when a save makes it
// outdated.
TEST_P(ProductionLiquidationWindow, OpeningTheSameSelectionAgainReusesItsPayloadUntilASave) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_A2});
    LiquidationWindow* first = open_window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(commands()->payload_builds(), 1);
    first->close();
    LiquidationWindow* again = open_window();
    ASSERT_NE(again, nullptr);
    // Still 1: the selection did not change and nothing was saved, so the second window needs no
    // new build.
    EXPECT_EQ(commands()->payload_builds(), 1);
    again->edit_button()->click();
    type_header(header(again, 1, "actual_cut_qty"), "50");
    ASSERT_NO_FATAL_FAILURE(save_and_wait(again));
    // The saved quantity makes the kept data outdated. If it stayed, the next window would open
    // with the old figure.
    EXPECT_EQ(commands()->cached_payloads(), 0u);
    again->close();
    ASSERT_NE(open_window(), nullptr);
    // The third opening has to build again, the second build in this test.
    EXPECT_EQ(commands()->payload_builds(), 2);
    commands()->window()->close();
}

// The tables offer the column settings the lists have: a column hidden in
// one tab is hidden in every tab and in the next window.
TEST_P(ProductionLiquidationWindow, AColumnHiddenInItsSettingsIsHiddenInEveryTabAndTheNextWindow) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_A2});
    LiquidationWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    const int a = tab_of(window, LIQ_ORDER_A);
    // A reference to the window's own sheet, valid only as long as that window is open.
    LiquidationWindow::Sheet& sheet = window->built_sheet(a);
    QWidget* strip = column_settings_header_of(sheet.table);
    ASSERT_NE(strip, nullptr);
    EXPECT_NE(strip->findChild<QToolButton*>(QStringLiteral("column_settings_gear")), nullptr);
    TableColumnSettings* settings = sheet.columns;
    // The sheet's settings object and the one found through its table must be the same, or changes
    // made here would not be those of the gear button.
    ASSERT_EQ(settings, column_settings_of(sheet.table));
    settings->open();
    ASSERT_NE(settings->dialog_list(), nullptr);
    ASSERT_EQ(settings->dialog_list()->topLevelItemCount(), 23);
    // Compares with the model's heading for column B, so the dialog lists the columns under the
    // names the table shows.
    EXPECT_EQ(settings->dialog_list()->topLevelItem(1)->text(1),
              sheet.model->headerData(sheet.model->column_of("B"), Qt::Horizontal, Qt::DisplayRole).toString());
    // R is hidden and F moved one place to the left. The draft is then applied, and the tables are
    // checked afterwards.
    settings->toggle("R");
    settings->select("F");
    settings->move_selected(-1);
    settings->apply_draft();
    // Model positions do not change when a column is moved or hidden. The same r and f therefore
    // serve the other tabs and the next window.
    const int r = sheet.model->column_of("R");
    const int f = sheet.model->column_of("F");
    EXPECT_TRUE(sheet.table->header()->isSectionHidden(r));
    // The header's visual position is what moves: F now stands one place before its model
    // position.
    EXPECT_EQ(sheet.table->header()->visualIndex(f), f - 1);
    // The summary's table and the other order's follow; the layout is the window's remembered state.
    EXPECT_TRUE(window->built_sheet(0).table->header()->isSectionHidden(r));
    // The hidden column is remembered by its letter and under one key, which is what lets other
    // tabs and later windows share it.
    const Json kept = app_->ui_state().value("production_liquidation_columns", Json());
    EXPECT_EQ(kept.value("hidden", Json()), Json::array({"R"})) << kept.dump();
    // A typed cell still opens over its column where the column now stands.
    window->edit_button()->click();
    ASSERT_NE(window->edit_cell(a, 0, "M"), nullptr);
    // The open editor is put away without a value, so no edit is left behind when the window
    // closes.
    window->cancel_cell();
    window->close();

    LiquidationWindow* again = open_window();
    ASSERT_NE(again, nullptr);
    // The tab of the other order, whose settings dialog was never opened.
    const int other = tab_of(again, LIQ_ORDER_A2);
    EXPECT_TRUE(again->built_sheet(other).table->header()->isSectionHidden(r));
    EXPECT_EQ(again->built_sheet(other).table->header()->visualIndex(f), f - 1);
    again->close();
}

// Takes the edit right from a user who may still export.
TEST_P(ProductionLiquidationWindow, WithoutTheEditRightTheWindowOnlyShows) {
    // The rights are saved before the app starts, so they are in place when it signs in.
    Json settings = normalize_permission_settings();
    settings["user_overrides"]["editor@x.com"] =
        Json{{"role_hint", "user"}, {"actions", {{"action.production.edit", false}, {"action.production.export_report", true}}}};
    data::save_permission_settings_to_source(ctx(), settings);
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style(QSize(1240, 760), "user"));
    // The menu stays usable without the edit right, since viewing and exporting do not need it.
    EXPECT_TRUE(menu_button()->isEnabled());
    tick({LIQ_ORDER_A});
    LiquidationWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->edit_button()->isEnabled());
    // Called directly because a disabled button would swallow a click. The window has to refuse
    // edit mode by itself, not just through its button.
    window->enter_edit_mode();
    EXPECT_FALSE(window->edit_mode());
    window->close();
}

// Opens the window in each language and checks two tabs at both sizes.
TEST_P(ProductionLiquidationWindow, TheWindowFitsAt1240x760AndFullHdInBothLanguages) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    tick({LIQ_ORDER_A, LIQ_ORDER_A2});
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        production_->translate();
        // The selection stays the same, so without this the second window would reuse the data
        // built under the other language.
        commands()->drop_caches();
        LiquidationWindow* window = open_window();
        ASSERT_NE(window, nullptr);
        window->edit_button()->click();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            window->resize(size);
            test::settle_layouts();
            // A minimum size larger than the request would keep the window wider than the screen
            // it is meant for.
            EXPECT_LE(window->width(), size.width());
            // Tab 0 is the summary and tab 1 the first order; the two are laid out separately.
            for (int tab : {0, 1}) {
                window->tabs()->setCurrentIndex(tab);
                test::settle_layouts();
                auto faults = test::layout_faults(window->tabs()->currentWidget());
                // The message after the check is evaluated on failure only, when the list is not
                // empty, so front() is valid there.
                EXPECT_TRUE(faults.empty()) << language << " tab " << tab << " " << size.width() << ": " << faults.front();
                // Each header field must show at least the first twelve characters of its text;
                // longer texts may be cut.
                for (const auto& [key, entry] : window->built_sheet(tab).header)
                    EXPECT_GE(entry->width(), entry->fontMetrics().horizontalAdvance(entry->text().left(12)))
                        << language << " " << key << " " << size.width();
                if (!shots.isEmpty())
                    window->grab().save(QDir(shots).filePath(QStringLiteral("production_liquidation_%1_tab%2_%3x%4.png")
                                                                  .arg(QLatin1String(language))
                                                                  .arg(tab)
                                                                  .arg(size.width())
                                                                  .arg(size.height())));
            }
        }
        questions_.clear();
        // The window is closed before the next language, so that open_window gets a new one with
        // the new texts.
        window->close();
    }
    app_->texts().set_current_language("en");
}

// Runs the tests above once for each store; without it the TEST_P bodies would not be run.
MORAVEL_STORE_TEST_SUITE(ProductionLiquidationWindow);
