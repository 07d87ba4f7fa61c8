// The production order detail window with the real widgets against the real
// moravel-server (SQLite and PostgreSQL): opened from the list by Edit and by
// double click, fields, batches and colour quantities edited and saved, the
// list showing the order and its style-season siblings at once; a second
// client's other field kept, the same field a conflict with the input kept;
// bad quantities refused naming the field; an unreachable server; the layout
// at 1240x760 and 1920x1080 in both languages. The Materials tab: rows from the
// style's tech pack, an edit saved back into it, a colleague's change of the
// same line a conflict naming the item code.
#include "core/record_edits.h"
#include "data/bom/source.h"
#include "data/gateways.h"
#include "data/production/materials_source.h"
#include "data/production/order_store.h"
#include "data/tech_pack_merge_source.h"
#include "data/tech_pack_source.h"
#include "domain/production/materials_rules.h"
#include "data/costing/style_store.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/bom/bom_module.h"
#include "gui/kit/layout_checks.h"
#include "gui/orders/po_module.h"
#include "gui/production/production_detail_window.h"
#include "gui/production/production_materials_tab.h"
#include "gui/production/production_module.h"
#include "gui/production/production_test_steps.h"
#include "gui/shell/detail_tab.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/record_table_model.h"
#include "readers/po_parser_fixture.h"
#include "store/bom.h"
#include "store/purchase_orders.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

// Runs the window inside a whole application signed in to a live test server. A test starts the
// application, imports purchase orders, waits until the production list has their rows, then opens
// a window and works its real widgets. Results are read from two places: listed() reads the open
// list, while stored_overlays() and stored_lines() read the server, so a value that reached just
// one of them is noticed. A colleague's change is played by writing through ctx() while the window
// is open, which leaves that window with the values it loaded earlier.
class ProductionDetail : public test::SignedInServerTest {
protected:
    // Starts the application with the purchase order and production modules and loads both, orders
    // first. A failed ASSERT leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE; without that a test would go on with a list that never loaded.
    void start(QSize size = QSize(1240, 760), const std::string& role = "admin") {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                              {"session_token", token_}};
        // made_module fills the member pointers, so orders_ and production_ are usable from here
        // on and not before start().
        start.modules = {test::made_module(orders_), test::made_module(production_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        app_->switch_module("purchase_order");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "purchase_order", 20000));
        app_->switch_module("production");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "production", 20000));
    }

    // The fixture's order (styles MS-2024-01 in two colours and MS-2024-02), under an order number.
    void import_po(const std::string& number) {
        test::PoFixture fixture;
        // The order number goes into the text of the PDF and also names the file, so two imports
        // in one test give two separate orders.
        fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + number;
        // Adds the black line of the first style, 30 garments. Beside the 60 in Navy Blue this
        // makes 90, the figure behind the carton, shipping and material sums further down.
        fixture.page_three_items.push_back({"100234569", "MS-2024-01", "BLACK", "M", "Crew neck tee\nUPC: 123456789013",
                                            "$12.50", "$24.00", "$29.99", "6", "5", "30"});
        ASSERT_NO_FATAL_FAILURE(test::import_production_po(*orders_, dir_.path() / "in" / (number + ".pdf"), fixture));
    }

    // Called after an import and before a window is opened or an order looked up.
    void settle() { ASSERT_NO_FATAL_FAILURE(test::settle_production(*app_, *orders_)); }

    // Each import gives one row per style, so two orders of two styles make the 4 rows waited for.
    // The two rows of MS-2024-01 are the siblings that share values; the rows of MS-2024-02 show
    // that a different style is left alone.
    void two_orders_of_one_style() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(import_po("4500012345"));
        ASSERT_NO_FATAL_FAILURE(import_po("4500099999"));
        ASSERT_TRUE(test::wait_until([&] { return production_->page()->row_count() == 4; }, 30000));
        ASSERT_NO_FATAL_FAILURE(settle());
    }

    // Finds a row by its production order text. The result points into the rows held by the store
    // and is null when the order is not listed, so a test that wants a changed row copies it
    // first.
    const Record* order_of(const std::string& production_order) const {
        for (const auto& row : production_->store().snapshot()->rows)
            if (record_text(*row, "production_order") == production_order) return row.get();
        return nullptr;
    }
    // The list, the windows and the stored overlays are keyed by record_id, while the tests name
    // orders by their readable text; this turns one into the other. An order that is not listed
    // gives an empty id.
    std::string id_of(const std::string& production_order) const {
        const Record* row = order_of(production_order);
        return row ? record_text(*row, "record_id") : std::string();
    }
    // Reads the row as the list page holds it, not as the server does. A missing row reads
    // "(gone)", so it can't pass for an empty value, which several tests expect of an untouched
    // order.
    std::string listed(const std::string& production_order, const char* key) const {
        const Record* row = production_->page()->row(id_of(production_order));
        return row ? record_text(*row, key) : std::string("(gone)");
    }

    // Counts visible windows alone: a closed window is hidden at once, but Qt may still list it as
    // a top-level widget until it is deleted.
    static std::vector<ProductionDetailWindow*> windows() {
        std::vector<ProductionDetailWindow*> out;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<ProductionDetailWindow*>(widget); window && window->isVisible())
                out.push_back(window);
        return out;
    }

    // Opens the order's window by the list's Edit button and waits for its colours.
    ProductionDetailWindow* open(const std::string& production_order) {
        // The count is taken before the click, so the helper also works while other detail windows
        // are open. The new one is then picked by its record id and not by its place in the list,
        // since Qt promises no order for top-level widgets.
        const std::size_t before = windows().size();
        EXPECT_TRUE(production_->page()->select_id(id_of(production_order)));
        production_->button("edit")->click();
        EXPECT_TRUE(test::wait_until([&] { return windows().size() == before + 1; }, 5000));
        ProductionDetailWindow* window = nullptr;
        for (auto* candidate : windows())
            if (candidate->record_id() == id_of(production_order)) window = candidate;
        // ASSERT can't be used in a function that returns a value, so the checks here are EXPECTs
        // and a failure comes back as null. Callers assert on the pointer before they use it.
        if (!window) return nullptr;
        // Collects warnings as "title: text" in place of a message box, which would wait for a
        // click. Windows opened without this helper need the same hook before anything in them may
        // warn.
        window->show_warning = [this](const QString& title, const QString& text) { warnings_ << title + ": " + text; };
        EXPECT_TRUE(test::wait_until([&] { return window->colors_loaded() && window->factories_loaded(); }, 20000));
        // Either outcome ends the wait: the rows are there or Retry is offered. isHidden() is
        // asked because the Materials page is not the current tab; a child of a page that is not
        // shown is never isVisible(), even when the tab has shown the button.
        EXPECT_TRUE(test::wait_until(
            [&] { return window->materials()->loaded() || !window->materials()->retry()->isHidden(); }, 20000));
        return window;
    }

    // Works for both endings of a save. A stored save closes and deletes the window, which the
    // QPointer turns into null; a refused or failed one leaves the window alive with saving()
    // false again. After a stored save the caller's own pointer is dangling and must be set by a
    // new open().
    void save_and_wait(ProductionDetailWindow* window) {
        QPointer<ProductionDetailWindow> held(window);
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !held || !held->saving(); }, 20000));
    }

    // The style of the first order: a production version of three lines, one
    // per colour, one for all garments with a fabric weight, one per colour
    // of an item whose colour the order does not have.
    void store_tech_pack() {
        // Builds one consumption line with the fields the three lines have in common; extra is
        // merged last, so its keys are added or win over the common ones. P3 passes an empty
        // object and so names no colours.
        auto line = [](const char* id, const char* code, const char* scope, const char* consumption, Json extra) {
            Record made{{"line_id", id},        {"bom_item_code", code}, {"bom_item_name", std::string(code) + " name"},
                        {"usage_scope", scope}, {"consumption", consumption}, {"uom", "M"}, {"waste_percent", "0"}};
            made.update(extra);
            return made;
        };
        // P1 names both colours of the order, P2 applies to all garments and carries a fabric
        // weight with its unit, and P3 depends on the colours of its BOM item. Row order matters:
        // tests address these as material rows 0, 1 and 2.
        const Json versions = Json::array(
            {Json{{"version_type", "production"},
                  {"lines", Json::array({line("P1", "FAB01", "By Color", "1.2", {{"color", "Black, Navy Blue"}}),
                                         line("P2", "ZIP01", "All", "1", {{"fabric_weight", "180.50"}, {"fabric_weight_uom", "KG"}}),
                                         line("P3", "BTN01", "By Color", "4", Json::object())})}}});
        // The button comes in red only: not a colour of the order.
        data::bom::save_bom_item_to_source(ctx(), Record{{"item_code", "BTN01"}, {"item_name", "Button"}, {"bom_version", "V1"},
                                                         {"style_code", "MS-2024-01"}, {"color", "Red"}});
        // The import may have made the style's record already.
        if (data::production::load_production_style_tech_pack(ctx(), "MS-2024-01"))
            data::save_tech_pack_record_patch_to_source(ctx(), Json("MS-2024-01"), Json{{"consumption_versions", versions}});
        else
            data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "MS-2024-01"}, {"consumption_versions", versions}});
    }

    // The production lines of the style as stored on the server.
    std::map<std::string, Json> stored_lines() {
        // Keyed by line_id, so tests don't depend on the order of the stored lines. A style
        // without a tech pack gives an empty map, and versions of another type are skipped.
        std::map<std::string, Json> out;
        auto record = data::production::load_production_style_tech_pack(ctx(), "MS-2024-01");
        if (!record) return out;
        for (const auto& version : (*record)["consumption_versions"])
            if (version.value("version_type", "") == "production")
                for (const auto& line : version["lines"]) out[line.value("line_id", "")] = line;
        return out;
    }

    // Reads a cell as the table shows it, by key and not by column number. This can differ from
    // tab->rows(), which holds the row's own value: a consumption of 1.5 is shown as "1.5\n1.5"
    // for two colours.
    static QString material_cell(ProductionDetailWindow* window, int row, const char* key, int role = Qt::DisplayRole) {
        RecordTableModel* model = window->materials()->model();
        return model->data(model->index(row, model->column_of(key)), role).toString();
    }

    // Types into the cell's entry and commits with Return. The entry must be gone afterwards; one
    // still visible means the text was refused, and the test would go on without its edit.
    static void type_material(ProductionDetailWindow* window, int row, const char* key, const QString& text) {
        QLineEdit* entry = window->materials()->edit_cell(row, key);
        ASSERT_NE(entry, nullptr) << key;
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
        ASSERT_FALSE(entry->isVisible());
    }

    // An overlay holds what was saved for an order on top of its purchase order. An order nobody
    // saved has no entry here, which is how tests prove that nothing was written.
    std::map<std::string, Record> stored_overlays() {
        std::map<std::string, Record> out;
        for (const auto& overlay : data::production::load_production_overlays_from_source(ctx()))
            out[record_text(overlay, "record_id")] = overlay;
        return out;
    }

    // Not owned: the modules live in the application started by start(), which hands these
    // pointers out.
    PurchaseOrderModule* orders_ = nullptr;
    ProductionModule* production_ = nullptr;
    // Filled by the show_warning hook. Tests that expect exactly one warning clear it after an
    // earlier one.
    QStringList warnings_;
};

namespace {

// The text is made of the order number and the style without its dashes, so MS-2024-01 becomes
// MS202401. A and A2 are the same style in two purchase orders; A and B are two styles in the same
// one.
const std::string DETAIL_ORDER_A = "PROD-4500012345-MS202401";
const std::string DETAIL_ORDER_A2 = "PROD-4500099999-MS202401";
const std::string DETAIL_ORDER_B = "PROD-4500012345-MS202402";

void detail_choose_text(QComboBox* box, const QString& text) {
    // findText gives -1 for a missing text, and setting that index would silently clear the
    // choice, so the test stops here instead.
    const int at = box->findText(text);
    ASSERT_GE(at, 0) << text.toStdString();
    box->setCurrentIndex(at);
}

}  // namespace

// The other order's row is made while the request is out, from the row the
// list held when the save began; a row the list took meanwhile is the one
// that takes the shared value, with what it brought.
TEST_P(ProductionDetail, AnotherOrdersRowTheListTookDuringTheSaveKeepsItsNewValuesAndTakesTheShared) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    window->choice("factory")->setCurrentIndex(window->choice("factory")->findText("Orlan Apparel Dhaka"));
    // A name missing from the list would have set index -1 and left the choice empty, so the
    // chosen text is checked before the save relies on it.
    ASSERT_EQ(window->choice("factory")->currentText(), "Orlan Apparel Dhaka");
    QPointer<ProductionDetailWindow> held(window);
    window->save_button()->click();
    // No event loop has run since the click, so the answer can't have been handled yet. This is
    // the gap in which the list gets its newer row.
    ASSERT_TRUE(held && held->saving());
    // Before the answer lands: the list takes a newer row of the other order.
    const Record* before = order_of(DETAIL_ORDER_A2);
    ASSERT_NE(before, nullptr);
    // A copy, so that the row the store holds stays as it is until upsert replaces it.
    Record newer = *before;
    newer["notes"] = "changed meanwhile";
    // The new note goes into the list's store and not to the server. It can therefore survive only
    // if the shared factory is laid over the store's current row, not over the row held when the
    // save began or one read from the server.
    production_->store().upsert(std::vector<Record>{newer});
    ASSERT_TRUE(test::wait_until([&] { return !held || !held->saving(); }, 20000));
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_TRUE(test::wait_until([&] { return listed(DETAIL_ORDER_A2, "factory") == "Orlan Apparel Dhaka"; }, 5000));
    EXPECT_EQ(listed(DETAIL_ORDER_A2, "notes"), "changed meanwhile");
    EXPECT_EQ(listed(DETAIL_ORDER_A, "factory"), "Orlan Apparel Dhaka");
    // Same purchase order but another style, so the shared value must not reach it.
    EXPECT_EQ(listed(DETAIL_ORDER_B, "factory"), "");
    // The sibling's factory is on the server too, so the list did not merely paint it.
    EXPECT_EQ(record_text(stored_overlays()[id_of(DETAIL_ORDER_A2)], "factory"), "Orlan Apparel Dhaka");
}

TEST_P(ProductionDetail, EditsSavedShowInTheListAtOnceAndTheSharedValuesReachTheStyleSeason) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    // Proves that importing alone writes no overlay, so whatever is found later comes from the
    // window's saves.
    const std::map<std::string, Record> none = stored_overlays();
    EXPECT_TRUE(none.empty());

    // Double click on the row opens the window.
    ListPage* page = production_->page();
    ASSERT_TRUE(page->select_id(id_of(DETAIL_ORDER_A)));
    DataTable* table = page->table();
    // The table may show rows in another order than they were imported, so the position is looked
    // up by id.
    const int shown_at = table->table_model()->row_of(QString::fromStdString(id_of(DETAIL_ORDER_A)));
    ASSERT_GE(shown_at, 0);
    // The view's double click on the row's cell.
    emit table->doubleClicked(table->table_model()->index(
        shown_at, table->table_model()->column_index(QStringLiteral("production_order"))));
    ASSERT_TRUE(test::wait_until([&] { return windows().size() == 1; }, 5000));
    EXPECT_EQ(windows()[0]->record_id(), id_of(DETAIL_ORDER_A));
    EXPECT_EQ(windows()[0]->windowTitle(), QString::fromStdString("Production Order Detail - " + DETAIL_ORDER_A));
    windows()[0]->close();
    // The window must be gone before the next open(), which looks for one more window than it
    // counted.
    ASSERT_TRUE(test::wait_until([&] { return windows().empty(); }, 5000));

    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->tabs()->count(), 8);
    // Two colours, sorted: Black, then Navy Blue; the order opens with one batch from its plan date.
    ASSERT_EQ(window->color_tabs()->count(), 2);
    EXPECT_EQ(window->color_tabs()->tabText(0), "BLACK");
    ASSERT_EQ(window->batches()->rowCount(), 1);
    EXPECT_EQ(window->batches()->data(window->batches()->index(0, 2), Qt::DisplayRole).toString(), "6-Mar-2024");
    // While batches exist, the order's ship quantity is their sum, so the per-colour entries are
    // locked.
    EXPECT_TRUE(window->color_field("black", "ship_qty")->isReadOnly());  // the batch totals count
    // The purchase order's fields only show.
    EXPECT_TRUE(window->field("buyer")->isReadOnly());
    EXPECT_TRUE(window->field("po_number")->isReadOnly());

    window->choice("factory")->setCurrentIndex(window->choice("factory")->findText("Orlan Garment Shenzhen"));
    ASSERT_EQ(window->choice("factory")->currentText(), "Orlan Garment Shenzhen");
    window->field("mr_pic")->setText("Lan");
    detail_choose_text(window->choice("status"), "checking");
    // Without batches the colours make the ship quantity, and Packing follows.
    window->select_batch(0);
    // Removing the last batch hands the quantities over to the colours and unlocks their entries.
    // The total reads 0 because it sums the batches, not the colours.
    window->remove_batch();
    EXPECT_EQ(window->batches()->rowCount(), 0);
    EXPECT_EQ(window->total("ship_qty")->text(), "0");
    QLineEdit* black = window->color_field("black", "ship_qty");
    ASSERT_FALSE(black->isReadOnly());
    // Black was ordered with 30 garments: 35 shipped is 5 over, and 5 / 30 gives 16.6667%.
    black->setText("35");
    EXPECT_EQ(window->color_field("black", "over_short_ship_qty")->text(), "5");
    EXPECT_EQ(window->color_field("black", "over_short_ship_percent")->text(), "16.6667%");
    // Navy Blue has nothing typed and counts with its ordered 60. With black's 35 that is 95
    // garments, and 95 / 12 gives 7 full cartons with 11 left for the odd one.
    window->field("unit_per_carton")->setText("12");
    EXPECT_EQ(window->field("carton_qty")->text(), "7");  // 35 + 60 = 95
    EXPECT_EQ(window->field("odd_carton_qty")->text(), "11");
    EXPECT_EQ(window->field("odd_carton_dimension")->text(), "60 x 48 x 25 (cm)");
    // Without units per carton there is nothing to divide by, so the count becomes empty and not
    // 0. Typing 12 again brings it back for the save.
    window->field("unit_per_carton")->setText("");
    EXPECT_EQ(window->field("carton_qty")->text(), "");
    window->field("unit_per_carton")->setText("12");

    // Deletes the window on success, so window is not used again until it is opened anew.
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_TRUE(windows().empty());  // a save closes the window
    // The list shows it at once, and the other order of the style and season took the shared values.
    EXPECT_TRUE(test::wait_until([&] { return listed(DETAIL_ORDER_A2, "factory") == "Orlan Garment Shenzhen"; }, 5000));
    EXPECT_EQ(listed(DETAIL_ORDER_A, "factory"), "Orlan Garment Shenzhen");
    EXPECT_EQ(listed(DETAIL_ORDER_A, "status"), "checking");
    EXPECT_EQ(listed(DETAIL_ORDER_A, "ship_qty"), "95");
    EXPECT_EQ(listed(DETAIL_ORDER_A, "carton_qty"), "7");
    EXPECT_EQ(listed(DETAIL_ORDER_A2, "factory"), "Orlan Garment Shenzhen");
    EXPECT_EQ(listed(DETAIL_ORDER_A2, "mr_pic"), "Lan");
    EXPECT_EQ(listed(DETAIL_ORDER_B, "factory"), "");
    auto stored = stored_overlays();
    ASSERT_EQ(stored.count(id_of(DETAIL_ORDER_A)), 1u);
    const Record& overlay = stored[id_of(DETAIL_ORDER_A)];
    // The stored JSON has the typed colour alone. Navy Blue is absent although it counted as 60 in
    // the 95, so an ordered quantity is not frozen into the overlay.
    EXPECT_EQ(record_text(overlay, "color_quantity_json"), R"({"black":{"ship_qty":"35"}})");
    EXPECT_EQ(record_text(overlay, "carton_qty"), "7");
    EXPECT_EQ(record_text(overlay, "unit_per_carton"), "12");
    EXPECT_EQ(record_text(stored[id_of(DETAIL_ORDER_A2)], "factory"), "Orlan Garment Shenzhen");
    // The other style has no overlay at all, not even an empty one.
    EXPECT_EQ(stored.count(id_of(DETAIL_ORDER_B)), 0u);

    // Reopened: the same values; two batches by the picker and typed quantities.
    window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->color_field("black", "ship_qty")->text(), "35");
    EXPECT_EQ(window->choice("factory")->currentText(), "Orlan Garment Shenzhen");
    EXPECT_EQ(window->field("mr_pic")->text(), "Lan");
    // The order's own figures make its one batch until batches are stored.
    ASSERT_EQ(window->batches()->rowCount(), 1);
    // No batch was stored, so the single batch is made up from the saved figures and carries the
    // 95 and not the originally ordered 90.
    EXPECT_EQ(record_text(window->batches()->rows()[0], "ship_qty"), "95");
    // The made-up batch is removed first, so that the two added ones are the only rows and the
    // totals below come from typed values.
    window->select_batch(0);
    window->remove_batch();
    window->add_batch();
    window->add_batch();
    ASSERT_EQ(window->batches()->rowCount(), 2);
    EXPECT_TRUE(window->color_field("black", "ship_qty")->isReadOnly());
    QLineEdit* entry = window->edit_batch_cell(0, "actual_ex_fty");
    ASSERT_NE(entry, nullptr);
    // The picker is searched for among all widgets of the application, because the window offers
    // no accessor for it. Visibility tells the one just opened from any other.
    DatePicker* picker = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* found = dynamic_cast<DatePicker*>(widget); found && found->isVisible()) picker = found;
    ASSERT_NE(picker, nullptr);
    // The month is counted from 1, so 3 with day 5 is stored as 2026-03-05. Picking a day commits
    // the cell, and the entry closes without Return.
    picker->show_month(2026, 3);
    picker->pick(5);
    EXPECT_FALSE(entry->isVisible());
    EXPECT_EQ(record_text(window->batches()->rows()[0], "actual_ex_fty"), "2026-03-05");
    // A date typed that reads as none is refused in place.
    entry = window->edit_batch_cell(1, "actual_ex_fty");
    entry->setText("soon");
    // The refused entry stays open with its text. Escape then drops it, so the second batch keeps
    // no date.
    EXPECT_FALSE(window->commit_batch_cell());
    EXPECT_TRUE(entry->isVisible());
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_FALSE(entry->isVisible());
    // The date opened and committed without change stays a date the totals read.
    entry = window->edit_batch_cell(0, "actual_ex_fty");
    // The entry shows the date as people read it while the row holds it as 2026-03-05. Committing
    // must turn the shown form back into the stored one, or an untouched cell would lose its date.
    EXPECT_EQ(entry->text(), "5-Mar-2026");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(record_text(window->batches()->rows()[0], "actual_ex_fty"), "2026-03-05");
    for (int row = 0; row < 2; ++row) {
        entry = window->edit_batch_cell(row, "ship_qty");
        // A thousands comma is accepted and removed: "1,250" is held as 1250, and with the 50 of
        // the second batch the total is 1300.
        entry->setText(row == 0 ? "1,250" : "50");
        QTest::keyClick(entry, Qt::Key_Return);
    }
    // The second batch has no cartons, so the order's count is the 104 typed here. It no longer
    // follows from units per carton: 1300 / 12 would give 108.
    entry = window->edit_batch_cell(0, "carton_qty");
    entry->setText("104");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(record_text(window->batches()->rows()[0], "ship_qty"), "1250");
    EXPECT_EQ(window->total("ship_qty")->text(), "1300");
    // While batches exist their totals are the cartons.
    EXPECT_EQ(window->field("carton_qty")->text(), "104");
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_TRUE(test::wait_until([&] { return listed(DETAIL_ORDER_A, "ship_qty") == "1300"; }, 5000));
    // The second batch has no date, so the order takes the date of the first.
    EXPECT_EQ(listed(DETAIL_ORDER_A, "actual_ex_fty"), "2026-03-05");
    EXPECT_EQ(listed(DETAIL_ORDER_A, "carton_qty"), "104");
    EXPECT_EQ(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "ship_qty"), "1300");

    // A window opened and saved without an edit stores nothing and says so.
    window = open(DETAIL_ORDER_B);
    ASSERT_NE(window, nullptr);
    // Clicked directly and not through save_and_wait(), because saving() must be false straight
    // after the click: no request may go out for an unchanged window.
    window->save_button()->click();
    EXPECT_FALSE(window->saving());
    EXPECT_EQ(window->isVisible(), true);
    EXPECT_EQ(stored_overlays().count(id_of(DETAIL_ORDER_B)), 0u);
    window->close();
}

TEST_P(ProductionDetail, AColleaguesOtherFieldStaysAndTheSameFieldConflictsKeepingTheInput) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    window->select_batch(0);
    window->remove_batch();
    window->field("mr_pic")->setText("Lan");

    // Another client writes the notes of the same order meanwhile.
    const Record loaded = *order_of(DETAIL_ORDER_A);
    RecordEdits notes;
    // A cell edit names the path of the value, the value its writer started from and the new
    // value. The empty Json says the notes had no value before.
    notes.cells.push_back(CellEdit{Json::array({"notes"}), Json(), "from B"});
    // Goes straight to the server, so neither the list nor the open window hears of it. The
    // window's save must then keep the note, because it sends its own changed fields and not the
    // whole record.
    data::production::save_production_order_to_source(ctx(), loaded, notes, {});
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    Record stored = stored_overlays()[id_of(DETAIL_ORDER_A)];
    EXPECT_EQ(record_text(stored, "notes"), "from B");
    EXPECT_EQ(record_text(stored, "mr_pic"), "Lan");
    ASSERT_TRUE(test::wait_until([&] { return listed(DETAIL_ORDER_A, "notes") == "from B"; }, 5000));

    // Both change the Navy Blue ship quantity: the second gets the conflict naming it, its input kept.
    window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    window->select_batch(0);
    // With its batch gone the order takes quantities by colour, which the Navy Blue entry needs in
    // order to be editable.
    window->remove_batch();
    QLineEdit* navy = window->color_field("navy blue", "ship_qty");
    ASSERT_NE(navy, nullptr);
    ASSERT_FALSE(navy->isReadOnly());
    navy->setText("70");
    window->field("mr_pic")->setText("Minh");
    RecordEdits colors;
    // The base is what the list holds as stored, so this write is accepted. The window started
    // from the same value and wants 70, which makes its later save collide with the 65.
    colors.cells.push_back(CellEdit{Json::array({"color_quantity_json"}), Json(record_text(*order_of(DETAIL_ORDER_A), "color_quantity_json")),
                                    R"({"navy blue":{"ship_qty":"65"}})", "Ship Qty (NAVY BLUE)"});
    data::production::save_production_order_to_source(ctx(), *order_of(DETAIL_ORDER_A), colors, {});
    // save_and_wait() would not do here: the dialog appears as a child of the window, and the test
    // has to answer it.
    window->save_button()->click();
    EditConflictDialog* dialog = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (dialog = window->findChild<EditConflictDialog*>()) != nullptr; }, 20000));
    // One row alone: mr_pic was changed on one side only and is not listed as a conflict.
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    const QString named = dialog->table()->item(0, 0)->text();
    EXPECT_TRUE(named.startsWith("Ship Qty (") && named.contains("NAVY")) << named.toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(navy->text(), "70");
    EXPECT_EQ(window->field("mr_pic")->text(), "Minh");
    // A conflict on one field holds back the whole save, so the harmless change of mr_pic is not
    // stored either.
    EXPECT_EQ(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "mr_pic"), "Lan");  // nothing of it stored
    // Reload: the colleague's colour shows, my other field stays; the save then goes.
    dialog->accept();
    // Reload gives up my 70 for the stored 65 in the field that conflicted and in no other. The
    // window now starts from that value, so the next save has nothing to collide with.
    ASSERT_TRUE(test::wait_until([&] { return navy->text() == "65"; }, 5000));
    EXPECT_EQ(window->field("mr_pic")->text(), "Minh");
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    stored = stored_overlays()[id_of(DETAIL_ORDER_A)];
    EXPECT_EQ(record_text(stored, "mr_pic"), "Minh");
    // The colleague's quantity must come through the second save unchanged.
    EXPECT_EQ(record_text(stored, "color_quantity_json"), R"({"navy blue":{"ship_qty":"65"}})");
    // The shared value reaches the sibling in the list also when the save needed a second try.
    EXPECT_TRUE(test::wait_until([&] { return listed(DETAIL_ORDER_A2, "mr_pic") == "Minh"; }, 5000))
        << listed(DETAIL_ORDER_A2, "mr_pic");
}

// While a save is in flight the kit holds the window without greying it: typing,
// a second Save and the window manager's close go nowhere. A stored answer
// closes the window as before; after a failed one it takes input and closes again.
TEST_P(ProductionDetail, ASaveInFlightIgnoresTypingAndASecondSaveAndTheWindowIsUsableAfterItsAnswer) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    // The runner's workers wait until the test lets them go: the save stays in flight.
    std::atomic<bool> go{false};
    // Counts the blocking jobs still running. They use these local atomics by reference, so the
    // test waits for 0 before it goes on.
    std::atomic<int> held{0};
    // Puts one sleeping job on every worker thread, so a save queued afterwards has to wait behind
    // them. This makes "in flight" last as long as the test wants, with no guess at how quickly
    // the server answers.
    auto hold_workers = [&] {
        go = false;
        for (std::size_t n = 0; n < BackgroundRunner::default_thread_count(); ++n)
            app_->runner().run([&go, &held] {
                ++held;
                while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --held;
            });
    };
    // Reports whether the window would accept a close. The event is sent by hand and does not hide
    // the window by itself, so the test can ask and still use the window afterwards.
    auto window_manager_closes = [](QWidget* window) {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QApplication::sendEvent(window, &close);
        return close.isAccepted();
    };
    auto save_held = [&](ProductionDetailWindow* window, QLineEdit* field) {
        // The text is noted before the save, so the same helper serves both the stored and the
        // failing case.
        const QString typed = field->text();
        hold_workers();
        // A real mouse click, so it passes through whatever holds the input, unlike a direct call
        // of save().
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        ASSERT_TRUE(window->saving());
        EXPECT_TRUE(detail_save_running(window));
        // isEnabled() stays true because the keys are swallowed before the field sees them.
        // Disabling the window would also stop the typing, but it would grey everything.
        EXPECT_TRUE(window->isEnabled()) << "the window is held, not greyed";
        EXPECT_TRUE(field->isEnabled());
        EXPECT_FALSE(window->save_button()->isEnabled());
        QTest::keyClicks(field, "XYZ");
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), typed) << "typing during the save is not taken";
        // A second save is tried by mouse and by keyboard, since Space also presses a button.
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QTest::keyClick(window->save_button(), Qt::Key_Space);
        EXPECT_FALSE(window_manager_closes(window)) << "the window manager's close waits for the answer";
        EXPECT_TRUE(window->saving());
        // Lets the workers go. The save runs and is answered in the caller's wait, not here.
        go = true;
    };

    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    window->field("mr_pic")->setText("Lan");
    // The window deletes itself once the save is stored, so its end is seen through the guard and
    // never through window.
    QPointer<ProductionDetailWindow> guard(window);
    ASSERT_NO_FATAL_FAILURE(save_held(window, window->field("mr_pic")));
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull() && held.load() == 0; }, 20000)) << "stored: the window closes";
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_TRUE(test::wait_until([&] { return listed(DETAIL_ORDER_A, "mr_pic") == "Lan"; }, 5000));
    EXPECT_EQ(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "mr_pic"), "Lan");

    // A failed save leaves the window usable with the input kept.
    window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    QLineEdit* pic = window->field("mr_pic");
    pic->setFocus();
    // Puts the cursor at the end without selecting, so the typed " Anh" follows "Lan" and does not
    // replace it.
    pic->end(false);
    QTest::keyClicks(pic, " Anh");
    EXPECT_EQ(pic->text(), "Lan Anh");
    // Stopped after the window has loaded, so the save is the part that fails.
    server_->stop();
    ASSERT_NO_FATAL_FAILURE(save_held(window, pic));
    // The window outlives a failed save, so the plain pointer may be used here.
    ASSERT_TRUE(test::wait_until([&] { return !window->saving() && held.load() == 0; }, 20000));
    ASSERT_EQ(warnings_.size(), 1);
    EXPECT_TRUE(warnings_[0].contains("Connection failed")) << warnings_[0].toStdString();
    EXPECT_FALSE(detail_save_running(window));
    EXPECT_TRUE(window->save_button()->isEnabled());
    // The field takes keys again and still has its cursor at the end, so the hold was fully
    // released.
    QTest::keyClicks(pic, "!");
    EXPECT_EQ(pic->text(), "Lan Anh!");
    // The list changes on a stored answer, not on the attempt, so it still shows the value of the
    // earlier save.
    EXPECT_EQ(listed(DETAIL_ORDER_A, "mr_pic"), "Lan");
    EXPECT_TRUE(window_manager_closes(window)) << "the window closes again";
    window->close();
}

// Two kinds of refusal in one window: a value the window rejects itself, and a save the server
// never gets.
TEST_P(ProductionDetail, BadQuantitiesAreRefusedNamingTheFieldAndAnUnreachableServerKeepsTheInput) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    window->field("unit_per_carton")->setText("twelve");
    window->field("mr_pic")->setText("Lan");
    window->save_button()->click();
    // The warning is there right after the click, with no waiting: the quantity is checked before
    // any request goes out, so the valid mr_pic beside it is not stored either.
    ASSERT_EQ(warnings_.size(), 1);
    EXPECT_TRUE(warnings_[0].contains("Unit per carton: \"twelve\" is not a quantity")) << warnings_[0].toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(stored_overlays().empty());
    window->field("unit_per_carton")->setText("12");
    // Emptied so that the single warning expected next is the one about the connection.
    warnings_.clear();

    server_->stop();
    save_and_wait(window);
    ASSERT_EQ(warnings_.size(), 1);
    EXPECT_TRUE(warnings_[0].contains("Connection failed")) << warnings_[0].toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->field("mr_pic")->text(), "Lan");
    EXPECT_EQ(window->field("unit_per_carton")->text(), "12");
    EXPECT_EQ(listed(DETAIL_ORDER_A, "mr_pic"), "");

    // A window opened now shows at once from the order; its colours come from the purchase orders held.
    production_->page()->select_id(id_of(DETAIL_ORDER_B));
    // Not opened through open(), which expects colours and factories to load and would fail with
    // the server stopped.
    production_->button("edit")->click();
    ProductionDetailWindow* second = nullptr;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (auto* candidate : windows())
                if (candidate->record_id() == id_of(DETAIL_ORDER_B)) second = candidate;
            return second != nullptr;
        },
        5000));
    EXPECT_EQ(second->field("production_order")->text(), QString::fromStdString(DETAIL_ORDER_B));
    // Both endings are allowed: the colours came from orders already held, or a retry is offered.
    // What must not happen is a wait without end.
    EXPECT_TRUE(test::wait_until([&] { return second->colors_loaded() || second->colors_retry()->isVisible(); }, 30000));
    second->close();
    window->close();
}

TEST_P(ProductionDetail, EveryTabFitsAt1240x760AndFullHdInBothLanguages) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    // Gives the Materials tab three real rows, so its layout is measured with content and not with
    // the placeholder.
    store_tech_pack();
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    window->add_batch();
    // Pictures are written only when this variable names a folder; an ordinary run leaves no
    // files.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    for (const char* language : {"en", "vi"}) {
        // The language is switched before the window is opened again, so the new window builds its
        // texts in it.
        app_->texts().set_current_language(language);
        window->close();
        window = open(DETAIL_ORDER_A);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->materials()->model()->rowCount(), 3);
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            window->resize(size);
            test::settle_layouts();
            // A minimum width above the requested size would make the window wider than asked, so
            // this notices a layout that can't shrink to 1240.
            EXPECT_LE(window->width(), size.width());
            for (int tab = 0; tab < window->tabs()->count(); ++tab) {
                // Each page is made current and settled before it is measured, since Qt does not
                // lay out a page that is not shown.
                window->tabs()->setCurrentIndex(tab);
                test::settle_layouts();
                QWidget* page = window->tabs()->currentWidget();
                auto faults = test::layout_faults(page);
                // The message is evaluated only when the check fails, so front() is never asked of
                // an empty list.
                EXPECT_TRUE(faults.empty()) << language << " tab " << tab << " " << size.width() << ": " << faults.front();
                for (auto* button : {window->save_button(), window->close_button()}) {
                    // The button's corner is translated into window coordinates, because its own
                    // geometry is relative to its parent.
                    const QRect inside(button->mapTo(window, QPoint(0, 0)), button->size());
                    EXPECT_TRUE(window->rect().contains(inside)) << language << " " << size.width();
                }
                if (!shots.isEmpty())
                    window->grab().save(QDir(shots).filePath(QStringLiteral("production_detail_%1_tab%2_%3x%4.png")
                                                                  .arg(QLatin1String(language))
                                                                  .arg(tab)
                                                                  .arg(size.width())
                                                                  .arg(size.height())));
            }
        }
    }
    app_->texts().set_current_language("en");
    // The geometry is kept for the next window.
    window->resize(1240, 760);
    // Closing is what writes the geometry into the UI state, so the size is set before it.
    window->close();
    EXPECT_FALSE(record_text(app_->ui_state(), PRODUCTION_DETAIL_GEOMETRY_KEY).empty());
}

TEST_P(ProductionDetail, WithoutTheEditRightTheWindowOnlyShows) {
    // The override is stored before the application starts, so the session begins without the
    // right.
    Json settings = normalize_permission_settings();
    settings["user_overrides"]["editor@x.com"] =
        Json{{"role_hint", "user"}, {"actions", {{"action.production.edit", false}}}};
    data::save_permission_settings_to_source(ctx(), settings);
    ASSERT_NO_FATAL_FAILURE(start(QSize(1240, 760), "user"));
    ASSERT_NO_FATAL_FAILURE(import_po("4500012345"));
    // One purchase order with two styles, hence 2 rows here and not 4.
    ASSERT_TRUE(test::wait_until([&] { return production_->page()->row_count() == 2; }, 30000));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(production_->button("edit")->isEnabled());
    // Edit is disabled for this user, so the window is opened by the function directly. This shows
    // that the window checks the right itself and does not lean on the button.
    ProductionDetailWindow* window = open_production_order_detail_window(*app_, *order_of(DETAIL_ORDER_A));
    ASSERT_TRUE(test::wait_until([&] { return window->colors_loaded(); }, 20000));
    EXPECT_TRUE(window->read_only());
    EXPECT_FALSE(window->save_button()->isEnabled());
    EXPECT_TRUE(window->field("mr_pic")->isReadOnly());
    EXPECT_FALSE(window->choice("status")->isEnabled());
    EXPECT_TRUE(window->notes()->isReadOnly());
    EXPECT_TRUE(window->color_field("black", "ship_qty")->isReadOnly());
    // No entry is made at all, so there is nothing to type into.
    EXPECT_EQ(window->edit_batch_cell(0, "ship_qty"), nullptr);
    // Called past the disabled button: save() has to refuse by itself, as code can reach it
    // without a click.
    window->save();
    EXPECT_FALSE(window->saving());
    window->close();
}

TEST_P(ProductionDetail, TheMaterialsTabShowsTheStylesRowsAndAnEditSavedReachesTheTechPack) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    store_tech_pack();
    // The whole line is kept, so the comparison below would notice any field rewritten, not just
    // the consumption.
    const Json before = stored_lines()["P1"];

    // Saved without a material edit: the tech pack is not written.
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->materials()->loaded());
    EXPECT_EQ(window->tabs()->tabText(6), "Materials");
    window->field("mr_pic")->setText("Lan");
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_EQ(stored_lines()["P1"], before);
    // Nor does the order's copy of its materials travel.
    EXPECT_FALSE(stored_overlays()[id_of(DETAIL_ORDER_A)].contains("materials_json"));

    window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    ProductionMaterialsTab* tab = window->materials();
    window->tabs()->setCurrentIndex(6);
    ASSERT_EQ(tab->model()->rowCount(), 3);
    // The base quantity is the order's 30 black and 60 Navy Blue garments.
    EXPECT_EQ(tab->source()->text(), "Tech Pack Consumption > Production | Base qty: 90");
    // A row per colour shows a line per colour in its cells.
    EXPECT_EQ(material_cell(window, 0, "item_code"), "FAB01");
    EXPECT_EQ(material_cell(window, 0, "color_size").split('\n').size(), 2) << material_cell(window, 0, "color_size").toStdString();
    EXPECT_EQ(material_cell(window, 0, "consumption"), "1.2\n1.2");
    // One line per colour: 60 x 1.2 = 72 for Navy Blue and 30 x 1.2 = 36 for black.
    EXPECT_EQ(material_cell(window, 0, "required_qty"), "72\n36");
    EXPECT_EQ(material_cell(window, 1, "fabric_weight"), "180.50 KG");
    // The colour the order lacks is a warning row in its colours.
    EXPECT_EQ(material_cell(window, 2, "material_color_warning"), "po_color_not_in_bom_item_color");
    EXPECT_EQ(tab->model()->data(tab->model()->index(2, 0), Qt::BackgroundRole).value<QBrush>().color(), QColor("#ffd6d6"));
    EXPECT_EQ(tab->model()->data(tab->model()->index(2, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor("#7a0000"));
    // An ordinary row gives no brush at all, which leaves the table's own background in place.
    EXPECT_FALSE(tab->model()->data(tab->model()->index(0, 0), Qt::BackgroundRole).isValid());
    // Only consumption and fabric weight open an entry.
    EXPECT_EQ(tab->edit_cell(0, "uom"), nullptr);

    // A consumption that is no number is refused in place; the entry keeps the text.
    QLineEdit* entry = tab->edit_cell(0, "consumption");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "1.2");  // the stored value, not the lines shown
    entry->setText("lots");
    // A refused commit returns false and counts as no edit; has_edits() is still false after
    // Escape.
    EXPECT_FALSE(tab->commit_cell());
    EXPECT_TRUE(entry->isVisible());
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_FALSE(tab->has_edits());

    ASSERT_NO_FATAL_FAILURE(type_material(window, 0, "consumption", "1.5"));
    EXPECT_EQ(material_cell(window, 0, "consumption"), "1.5\n1.5");
    // One typed value serves both colours: 60 x 1.5 = 90 and 30 x 1.5 = 45. The row itself holds
    // the sum, 135.
    EXPECT_EQ(material_cell(window, 0, "required_qty"), "90\n45");
    EXPECT_EQ(record_text(tab->rows()[0], "required_qty"), "135");
    // Weight and unit are typed as one text. The tech pack takes them apart into 2.5 and LBS,
    // while the order's copy keeps "2.5 lbs" as it was typed.
    ASSERT_NO_FATAL_FAILURE(type_material(window, 1, "fabric_weight", "2.5 lbs"));
    EXPECT_TRUE(tab->has_edits());
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_TRUE(windows().empty());
    // Read back from the server: the production lines carry the edits, the other line is as it was.
    auto lines = stored_lines();
    EXPECT_EQ(lines["P1"].value("consumption", ""), "1.5");
    EXPECT_EQ(lines["P2"].value("fabric_weight", ""), "2.5");
    EXPECT_EQ(lines["P2"].value("fabric_weight_uom", ""), "LBS");
    // P3 was not edited and must keep its value although the same save wrote its neighbours.
    EXPECT_EQ(lines["P3"].value("consumption", ""), "4");
    // The order stored its copy of the rows as edited, and the list holds it.
    const auto copy = domain::production::production_load_materials_json(
        Json(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "materials_json")));
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(record_text(copy[0], "consumption"), "1.5");
    EXPECT_EQ(record_text(copy[1], "fabric_weight"), "2.5 lbs");
    EXPECT_TRUE(test::wait_until([&] { return !listed(DETAIL_ORDER_A, "materials_json").empty(); }, 5000));

    // Reopened: the rows are built from the stored lines.
    window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(material_cell(window, 0, "required_qty"), "90\n45");
    // Upper case "LBS" shows that the row was built from the tech pack's line and not from the
    // order's copy, which says "2.5 lbs".
    EXPECT_EQ(material_cell(window, 1, "fabric_weight"), "2.5 LBS");
    window->close();

    // A style without a tech pack shows the placeholder, nothing to edit.
    window = open(DETAIL_ORDER_B);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->materials()->source()->text(), "No Production consumption lines found.");
    // The placeholder is itself a row of the table, so the count is 1 and not 0; that row must not
    // open an entry.
    ASSERT_EQ(window->materials()->model()->rowCount(), 1);
    EXPECT_EQ(material_cell(window, 0, "item_name"), "No Production consumption line yet.");
    EXPECT_EQ(window->materials()->edit_cell(0, "consumption"), nullptr);
    window->close();
}

TEST_P(ProductionDetail, AColleaguesChangeOfTheSameMaterialLineConflictsNamingTheItemCode) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    store_tech_pack();
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    ProductionMaterialsTab* tab = window->materials();
    window->tabs()->setCurrentIndex(6);
    ASSERT_EQ(tab->model()->rowCount(), 3);
    // Two lines are edited, but the colleague will touch only the second. The first shows what
    // becomes of an innocent edit in a refused save.
    ASSERT_NO_FATAL_FAILURE(type_material(window, 0, "consumption", "1.5"));
    ASSERT_NO_FATAL_FAILURE(type_material(window, 1, "consumption", "3"));
    window->field("mr_pic")->setText("Minh");

    // Meanwhile a colleague changes the zipper line's consumption.
    data::save_tech_pack_consumption_changes_to_source(
        ctx(), Json("MS-2024-01"),
        Json::array({Json{{"version_type", "production"}, {"op", "change"}, {"line_id", "P2"},
                          {"fields", {{"consumption", "2"}}}, {"base", {{"consumption", "1"}}}}}));
    window->save_button()->click();
    EditConflictDialog* dialog = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (dialog = window->findChild<EditConflictDialog*>()) != nullptr; }, 20000));
    // P1 is not listed, since nobody else changed it.
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    EXPECT_TRUE(dialog->table()->item(0, 0)->text().contains("ZIP01")) << dialog->table()->item(0, 0)->text().toStdString();
    // Nothing was stored, the order neither; every typed value stays.
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->saving());
    EXPECT_EQ(record_text(tab->rows()[1], "consumption"), "3");
    EXPECT_EQ(record_text(tab->rows()[0], "consumption"), "1.5");
    EXPECT_EQ(window->field("mr_pic")->text(), "Minh");
    // The tech pack takes all the changed lines or none: P1 had no conflict and still reads 1.2.
    EXPECT_EQ(stored_lines()["P1"].value("consumption", ""), "1.2");
    // The order is written after the tech pack, so a refusal there leaves no overlay behind, and
    // mr_pic waits with the rest.
    EXPECT_EQ(stored_overlays().count(id_of(DETAIL_ORDER_A)), 0u);

    // Reload: the colleague's value shows on its line, my other line's edit stays; the save then goes.
    dialog->accept();
    ASSERT_TRUE(test::wait_until([&] { return !tab->loading() && material_cell(window, 1, "consumption") == "2"; }, 20000));
    // Reload drops the 3 typed for the zipper and keeps the 1.5, so the next save sends P1 alone.
    EXPECT_EQ(record_text(tab->rows()[0], "consumption"), "1.5");
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    auto lines = stored_lines();
    EXPECT_EQ(lines["P1"].value("consumption", ""), "1.5");
    EXPECT_EQ(lines["P2"].value("consumption", ""), "2");
    EXPECT_EQ(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "mr_pic"), "Minh");
}

// Once the order holds its copy of the rows, a save sends the rows that
// changed: a colleague's change of another row of the copy stays.
TEST_P(ProductionDetail, ALaterMaterialEditSendsItsRowsAndAColleaguesOtherRowStays) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    store_tech_pack();
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(type_material(window, 0, "consumption", "1.5"));
    // The first save gives the order its copy of the rows. Only with a stored copy can a later
    // save send single rows.
    save_and_wait(window);
    ASSERT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    // The list's row must hold the copy before the window is opened again, because the window
    // starts from that row.
    ASSERT_TRUE(test::wait_until([&] { return !listed(DETAIL_ORDER_A, "materials_json").empty(); }, 5000));

    window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(type_material(window, 1, "consumption", "3"));
    // Meanwhile a colleague notes something on the button's row of the copy.
    const Json copy = Json::parse(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "materials_json"));
    ASSERT_EQ(copy.size(), 3u);
    Json noted = copy[2];
    noted["note"] = "ask the buyer";
    RecordEdits theirs;
    // The path picks one row of the stored array by its id, so this edit replaces the button's row
    // and leaves the others alone. Its base is the row as stored.
    theirs.cells.push_back(CellEdit{Json::array({"materials_json", {{"id", "P3"}}}), copy[2], noted, "Materials"});
    data::production::save_production_order_to_source(ctx(), *order_of(DETAIL_ORDER_A), theirs, {});
    // The window still has the copy without the note. Sending its whole copy would erase the note
    // or conflict with it; sending just row P2 does neither.
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_TRUE(windows().empty());
    const std::string stored = record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "materials_json");
    const Json rows = Json::parse(stored);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["consumption"], "1.5");
    EXPECT_EQ(rows[1]["consumption"], "3");
    EXPECT_EQ(rows[2]["note"], "ask the buyer");
    // One edit is stored twice, in the order's copy and in the tech pack's line.
    EXPECT_EQ(stored_lines()["P2"].value("consumption", ""), "3");
    // The list holds the copy as stored.
    EXPECT_TRUE(test::wait_until([&] { return listed(DETAIL_ORDER_A, "materials_json") == stored; }, 5000))
        << listed(DETAIL_ORDER_A, "materials_json");
}

TEST_P(ProductionDetail, AColleaguesCopyOfTheMaterialsConflictsNamedAndTheRetrySendsOnlyTheOrder) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    store_tech_pack();
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    ProductionMaterialsTab* tab = window->materials();
    ASSERT_EQ(tab->model()->rowCount(), 3);
    ASSERT_NO_FATAL_FAILURE(type_material(window, 0, "consumption", "1.5"));

    // Meanwhile another client stores a copy of the order's materials.
    RecordEdits copy;
    // The empty base says the order had no copy yet, which is also what the open window believes.
    // Its own first copy will therefore collide with this one.
    copy.cells.push_back(CellEdit{Json::array({"materials_json"}), Json(), R"([{"item_code":"OLD"}])", "Materials"});
    data::production::save_production_order_to_source(ctx(), *order_of(DETAIL_ORDER_A), copy, {});
    window->save_button()->click();
    EditConflictDialog* dialog = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (dialog = window->findChild<EditConflictDialog*>()) != nullptr; }, 20000));
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    EXPECT_EQ(dialog->table()->item(0, 0)->text(), "Materials");
    EXPECT_TRUE(window->isVisible());
    // The tech pack took the edit before the order was refused.
    EXPECT_EQ(stored_lines()["P1"].value("consumption", ""), "1.5");
    // The tech pack and the order are two separate writes. Refusing the second does not undo the
    // first, so the line already has 1.5 while the order keeps the colleague's copy.
    EXPECT_EQ(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "materials_json"), R"([{"item_code":"OLD"}])");

    // A colleague changes the line once more; Reload reads the rows again and
    // the save sends the order alone, with the rows as the tech pack holds them.
    data::save_tech_pack_consumption_changes_to_source(
        ctx(), Json("MS-2024-01"),
        Json::array({Json{{"version_type", "production"}, {"op", "change"}, {"line_id", "P1"},
                          {"fields", {{"consumption", "1.7"}}}, {"base", {{"consumption", "1.5"}}}}}));
    dialog->accept();
    // Waits for the reread rows: 1.7 can only come from the tech pack, since the window itself had
    // 1.5.
    ASSERT_TRUE(test::wait_until([&] { return !tab->loading() && record_text(tab->rows()[0], "consumption") == "1.7"; },
                                 20000));
    // The typed edit is already in the tech pack and no longer counts as pending. Sending it again
    // would put 1.5 over the colleague's 1.7.
    EXPECT_FALSE(tab->has_edits());
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    EXPECT_TRUE(windows().empty());
    EXPECT_EQ(stored_lines()["P1"].value("consumption", ""), "1.7");
    const auto stored = domain::production::production_load_materials_json(
        Json(record_text(stored_overlays()[id_of(DETAIL_ORDER_A)], "materials_json")));
    ASSERT_EQ(stored.size(), 3u);
    // The order's copy is made from the reread rows, so it agrees with the tech pack and not with
    // what was typed at first.
    EXPECT_EQ(record_text(stored[0], "consumption"), "1.7");
}

TEST_P(ProductionDetail, AMaterialEditSavedShowsInTheOpenBomListAndTheCostingStoreAtOnce) {
    // An approved order of 90 garments of the style and its approved fabric:
    // the BOM list's production requirement is 90 x the production consumption.
    Record order{{"po_number", "4500077777"}, {"po_date", "01/02/2026"}, {"status", "approved"}, {"source_pdf", "PO.pdf"},
                 {"items", Json::array({Record{{"mfg_style", "MS-2024-01"}, {"mfg_color", "BLACK"}, {"size_desc", "M"},
                                               {"pack_qty", "6"}, {"total_units", "30"}},
                                        Record{{"mfg_style", "MS-2024-01"}, {"mfg_color", "NAVY BLUE"}, {"size_desc", "M"},
                                               {"pack_qty", "6"}, {"total_units", "60"}}})}};
    // The order and the item are written straight into the database before the application starts,
    // so its first load finds them.
    store::save_purchase_order(db_path_, order);
    ASSERT_TRUE(store::save_bom_item(db_path_, Json{{"item_code", "FAB01"}, {"item_name", "Shell fabric"},
                                                    {"item_type", "Fabric"}, {"bom_version", "V1"},
                                                    {"style_code", "MS-2024-01"}, {"uom", "M"}, {"purchase_uom", "M"},
                                                    {"status", "approved"}})
                    .has_value());
    store_tech_pack();
    BomModule* bom = nullptr;
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    start.modules = {test::made_module(orders_), test::made_module(production_), test::made_module(bom)};
    // Not started through start(), because the BOM module has to be part of the application here.
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();
    // The session has read the tech packs, as its start-up does.
    auto& packs = app_->records<data::techpack::TechPackStore>();
    packs.load();
    // The saved edit is expected in this store later, so it must hold the packs first; otherwise a
    // late first load could bring the new value and hide a missing update.
    ASSERT_TRUE(test::wait_until([&] { return packs.loaded() && !packs.loading(); }, 20000));
    app_->switch_module("bom");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    // Reads the requirement from the rows the BOM page shows. "(none)" means the item is not
    // listed, which a plain empty text would not tell.
    auto required = [&] {
        for (std::size_t p = 0; p < bom->page()->shown_count(); ++p)
            if (record_text(bom->page()->shown_row(p), "item_code") == "FAB01")
                return record_text(bom->page()->shown_row(p), "production_required_qty");
        return std::string("(none)");
    };
    // The starting point is 90 garments x 1.2 = 108. The number is looked for anywhere in the
    // text.
    ASSERT_TRUE(test::wait_until([&] { return required().find("108") != std::string::npos; }, 20000)) << required();
    // The costing list's store holds the style's form option as the costing page listed it.
    auto& costing = app_->records<data::costing::CostingStyleStore>();
    const Json group = Json::array({"", "", "MS-2024-01"});
    // The form gets a date long past, so any refresh of the row by the save shows as a changed
    // updated_at.
    costing.replace({Record{{"id", "costing-ms"}, {"style_code", "MS-2024-01"}, {"group_key", group},
                            {"base_group_key", group}, {"option", "1"}, {"option_name", "Option 1"},
                            {"status", "draft"}, {"updated_at", "2020-01-01 00:00:00"}}});
    app_->switch_module("production");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "production", 20000));
    // The order was not imported from a PDF under one of the known numbers, so it is found by its
    // purchase order number.
    const Record* listed_order = nullptr;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& row : production_->store().snapshot()->rows)
                if (record_text(*row, "po_number") == "4500077777")
                    listed_order = row.get();
            return listed_order != nullptr;
        },
        20000));

    ProductionDetailWindow* window = open_production_order_detail_window(*app_, *listed_order);
    // Set by hand, since this window does not come from open().
    window->show_warning = [this](const QString& title, const QString& text) { warnings_ << title + ": " + text; };
    ASSERT_TRUE(test::wait_until([&] { return window->materials()->loaded(); }, 20000));
    ASSERT_EQ(material_cell(window, 0, "item_code"), "FAB01");
    // Expected to lift the requirement to 90 x 1.5 = 135 in a list that stays loaded and is not
    // refreshed.
    ASSERT_NO_FATAL_FAILURE(type_material(window, 0, "consumption", "1.5"));
    save_and_wait(window);
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    // No refresh: the open BOM list counts the new consumption, the costing store has the form as synced.
    EXPECT_TRUE(test::wait_until([&] { return required().find("135") != std::string::npos; }, 20000)) << required();
    const Record* form_row = costing.snapshot()->find("costing-ms");
    ASSERT_NE(form_row, nullptr);
    // Only the change is checked, not the new time, which depends on when the test runs.
    EXPECT_NE(record_text(*form_row, "updated_at"), "2020-01-01 00:00:00");
    const Record* pack = data::techpack::TechPackStore::find_style(packs.snapshot(), "MS-2024-01");
    ASSERT_NE(pack, nullptr);
    // The quotes matter: the consumption is kept as text, and "1.5" inside them can't match part
    // of another number.
    EXPECT_NE(pack->dump().find("\"1.5\""), std::string::npos);
}

// The batch table and the materials table have separate entries, and the same three ways of
// leaving are run on both so that they behave alike.
TEST_P(ProductionDetail, BothCellEntriesCommitOnEnterAndOnLeavingAndEscapeCancels) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    store_tech_pack();
    ProductionDetailWindow* window = open(DETAIL_ORDER_A);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->materials()->loaded());
    window->add_batch();
    // The added batch is the last one; the order's own batch stands before it.
    const int batch = window->batches()->rowCount() - 1;
    // Each entry as its table opens it, and the value its row then holds.
    struct Table {
        const char* name;
        std::function<QLineEdit*()> open;
        std::function<std::string()> value;
    } tables[] = {
        {"batch", [&] { return window->edit_batch_cell(batch, "ship_qty"); },
         [&] { return record_text(window->batches()->rows()[std::size_t(batch)], "ship_qty"); }},
        {"material", [&] { return window->materials()->edit_cell(1, "consumption"); },
         [&] { return record_text(window->materials()->rows()[1], "consumption"); }},
    };
    enum class Way { Enter, Leave, Escape };
    for (auto& table : tables) {
        // The order of the three steps matters: Escape types 99 and must leave the 14 that the
        // step before committed.
        for (auto [way, typed, kept] : {std::tuple{Way::Enter, "12", "12"}, std::tuple{Way::Leave, "14", "14"},
                                        std::tuple{Way::Escape, "99", "14"}}) {
            QLineEdit* entry = table.open();
            ASSERT_NE(entry, nullptr) << table.name;
            entry->setText(QString::fromLatin1(typed));
            // The Enter of the number pad is a different key in Qt from Return, which the other
            // tests press, so both have to commit.
            if (way == Way::Enter) QTest::keyClick(entry, Qt::Key_Enter, Qt::KeypadModifier);
            if (way == Way::Escape) QTest::keyClick(entry, Qt::Key_Escape);
            if (way == Way::Leave) {
                // The event is sent to the entry directly. Moving the real focus would depend on
                // the window being active, which a test run without a desktop can't rely on.
                QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
                QApplication::sendEvent(entry, &out);
            }
            EXPECT_FALSE(entry->isVisible()) << table.name << " " << typed;
            EXPECT_EQ(table.value(), kept) << table.name << " " << typed;
        }
    }
    window->close();
}

TEST_P(ProductionDetail, AnUnreachableServerLeavesTheMaterialsTabSayingWhyWithRetry) {
    ASSERT_NO_FATAL_FAILURE(two_orders_of_one_style());
    store_tech_pack();
    // Stopped after the orders are listed and before the window opens, so the list can supply the
    // order but the materials can't be read.
    server_->stop();
    ProductionDetailWindow* window = open_production_order_detail_window(*app_, *order_of(DETAIL_ORDER_A));
    window->show_warning = [this](const QString& title, const QString& text) { warnings_ << title + ": " + text; };
    ProductionMaterialsTab* tab = window->materials();
    // The Materials tab is not in front, so isVisible() would stay false; isHidden() tells whether
    // the tab has shown the button.
    ASSERT_TRUE(test::wait_until([&] { return !tab->retry()->isHidden(); }, 30000));
    EXPECT_TRUE(tab->message()->text().startsWith("Could not read the materials: ")) << tab->message()->text().toStdString();
    // Some reason must follow the fixed words; which one depends on the system.
    EXPECT_GT(tab->message()->text().size(), QString("Could not read the materials: ").size());
    EXPECT_FALSE(tab->loaded());
    EXPECT_FALSE(tab->has_edits());
    EXPECT_EQ(tab->edit_cell(0, "consumption"), nullptr);
    // Retry asks again and, still unreachable, says why again.
    tab->retry()->click();
    // Checked straight after the click, before any answer can be handled: Retry hides itself at
    // once, so it can't be pressed twice for one request.
    EXPECT_TRUE(tab->retry()->isHidden());
    EXPECT_EQ(tab->message()->text(), "Loading the materials from the tech pack...");
    ASSERT_TRUE(test::wait_until([&] { return !tab->retry()->isHidden(); }, 30000));
    // A save without the rows sends no material request: nothing typed, nothing to save.
    window->save_button()->click();
    // Rows that were never read must not count as an edit, or the save would overwrite materials
    // the user has not seen.
    EXPECT_FALSE(window->saving());
    window->close();
}

// TEST_P cases run only once a suite is instantiated. This gives them the stores to run against,
// so each test above must hold on every one of them.
MORAVEL_STORE_TEST_SUITE(ProductionDetail);
