// The Tools page driven as a user drives it, against the real moravel-server
// on loopback: the three views and the one kept for the next start, the report
// builder whose lists the purchase-order export takes (saved or not), the
// target summary and "Export Combine", the theme dialog, stores that refuse a
// write, and the page at laptop and desktop sizes in both languages.
#include "core/paths.h"
#include "core/permissions.h"
#include "data/desktop_theme.h"
#include "docs/xlsx/xlsx_reader.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/report_export.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/theme.h"
#include "gui/tools/download_tool.h"
#include "gui/tools/theme_dialog.h"
#include "gui/tools/tool_module.h"
#include "gui/kit/layout_checks.h"
#include "readers/po_parser_fixture.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/permissions_store.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// Fixture that holds the client's Tools page and, on request, its purchase orders. Actions go
// through the widgets, while their effect on the templates is read from the database itself, so
// the client's own copy cannot stand in for a write that did not happen.
class ToolsTab : public test::SignedInServerTest {
protected:
    // Starts the client signed in with the Tools page (and the purchase
    // orders with `with_orders`) and waits for the stored templates.
    void start(const std::string& role = "admin", bool with_orders = false, QSize size = QSize(1240, 760)) {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                              {"session_token", token_}};
        start.modules = {test::made_module(tool_)};
        if (with_orders) start.modules.push_back(test::made_module(orders_));
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        // The orders page is loaded first, so the summary and the exports of the Tools page have a
        // list to work on.
        if (with_orders) {
            app_->switch_module("purchase_order");
            ASSERT_TRUE(test::wait_until([&] { return orders_->data_loaded(); }, 15000));
        }
        app_->switch_module("tool");
        // The templates arrive after the page is shown; an edit made before that could be lost to
        // the stored lists.
        ASSERT_TRUE(test::wait_until([&] { return tool_->templates_loaded(); }, 15000));
    }
    // The close as the window does it: the UI state is written.
    void restart(const std::string& role = "admin") {
        // The state must be written while the window still exists, and the new client reads it in
        // start(). That client has the Tools page alone, so orders_ must not be used after a
        // restart.
        app_->main_window()->persist_ui_state();
        app_.reset();
        QCoreApplication::processEvents();
        start(role);
    }
    QPushButton* button(const char* key) { return tool_->button(key); }
    // Selects the line of `field` in a field list.
    void pick(QListView* list, const std::string& field) {
        // Lines are found by the label they show, so the field's key is first put into the
        // client's current language.
        const QString label = app_->t(report_field_text_key(field));
        QAbstractItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == label) {
                // Sets the current line and the selection together; current_row() accepts a line
                // only when both agree.
                list->selectionModel()->setCurrentIndex(model->index(row, 0), QItemSelectionModel::ClearAndSelect);
                return;
            }
        // Marks the test as failed but lets it go on, with the selection as it was.
        ADD_FAILURE() << field << " is not in the list";
    }
    std::vector<std::string> selected_labels() {
        std::vector<std::string> labels;
        QAbstractItemModel* model = tool_->selected_list()->model();
        for (int row = 0; row < model->rowCount(); ++row) labels.push_back(model->index(row, 0).data().toString().toStdString());
        return labels;
    }
    static int current_row(QListView* list) {
        // Qt keeps the current index apart from the selection, so a line can be current without
        // being selected. Such a line gives -1, the same as no line.
        const QModelIndex current = list->selectionModel()->currentIndex();
        return current.isValid() && list->selectionModel()->isSelected(current) ? current.row() : -1;
    }
    // Clicks a button that opens a message box and gives the box's title and text.
    QString click_for_box(QPushButton* push) {
        QString text;
        // The answer is arranged before the click, since an open box would hold up the code after
        // it. The text is filled through the pointer, so an empty text means that no box has come
        // yet.
        test::answer_message_box(&text, QMessageBox::Ok, true);
        push->click();
        // A box that does not come within 20 seconds fails the test, and the caller gets an empty
        // text.
        EXPECT_TRUE(test::wait_until([&] { return !text.isEmpty(); }, 20000));
        return text;
    }
    void import_order(const std::string& po_number) {
        // Builds a purchase order as a PDF with the given number and imports it as a user's file,
        // so the export later has a real row.
        test::PoFixture fixture;
        fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + po_number;
        const fs::path pdf = dir_.path() / "in" / (po_number + ".pdf");
        fs::create_directories(pdf.parent_path());
        test::build_purchase_order(fixture).save(pdf);
        QString summary;
        test::answer_message_box(&summary);
        orders_->import_paths({pdf});
        ASSERT_TRUE(test::wait_until([&] { return !summary.isEmpty(); }, 30000));
        // The summary box can come before the list is read again, so a second wait makes sure that
        // the row is there.
        ASSERT_TRUE(test::wait_until([&] { return !orders_->loading() && orders_->list_model()->rowCount() > 0; },
                                     15000));
    }
    // Reads the stored setting from the database, past the client and the server's interface; it
    // works even when the client has no server to talk to.
    Json stored_templates() { return store::get_app_setting(db_path_, "report_templates"); }
    void shoot(QWidget* widget, const std::string& name) {
        // Does nothing unless the variable names a folder. The PostgreSQL round takes no pictures,
        // so it does not write over those of the other store.
        const QString shots = qEnvironmentVariable("MORAVEL_TOOLS_SHOTS");
        if (shots.isEmpty() || postgres()) return;
        test::settle_layouts();
        widget->grab().save(shots + "/" + QString::fromStdString(name) + ".png");
    }

    ToolModule* tool_ = nullptr;
    PurchaseOrderModule* orders_ = nullptr;
};

}  // namespace

// A template made in the builder and saved is what the next export takes;
// an edit not saved is taken too; an emptied list refuses the export.
TEST_P(ToolsTab, TheBuildersListsAreTheColumnsOfThePurchaseOrderExport) {
    start("admin", true);
    // A failed ASSERT leaves only the helper it stands in; this wrapper ends the test too when the
    // import fails.
    ASSERT_NO_FATAL_FAILURE(import_order("4500000011"));
    EXPECT_EQ(tool_->tool_view(), "home");
    EXPECT_TRUE(tool_->home_view()->isVisible());
    button("tool_report_builder_open")->click();
    EXPECT_TRUE(tool_->builder_view()->isVisible());
    EXPECT_FALSE(tool_->home_view()->isVisible());
    tool_->set_report_scope("purchase_order");
    // The count is taken from the list itself, so the expected text holds for however many rows
    // the import gave.
    const int shown = orders_->list_model()->rowCount();
    EXPECT_EQ(tool_->target_summary()->text(),
              QString("Current filtered PO list (%1 rows, tick rows to export)").arg(shown));
    EXPECT_FALSE(button("export_combine")->isVisible());

    // Starts from an empty list, so the order checked below comes from the clicks alone: each
    // added field goes to the end.
    button("remove_all_fields")->click();
    EXPECT_EQ(tool_->selected_list()->model()->rowCount(), 0);
    pick(tool_->available_list(), "vendor_name");
    button("add_field")->click();
    pick(tool_->available_list(), "po_number");
    button("add_field")->click();
    pick(tool_->available_list(), "total_units");
    button("add_field")->click();
    EXPECT_THAT(selected_labels(), ElementsAre("Vendor", "PO Number", "Total Units"));
    EXPECT_EQ(current_row(tool_->selected_list()), 2);  // the field added
    // The selection moves with its line, so two clicks carry Total Units from row 2 over row 1 to
    // row 0, and Vendor and PO Number each slip down by one.
    button("move_up")->click();
    button("move_up")->click();
    EXPECT_THAT(selected_labels(), ElementsAre("Total Units", "Vendor", "PO Number"));
    EXPECT_EQ(current_row(tool_->selected_list()), 0);
    button("move_up")->click();  // the first line stays
    // Total Units is still the selected line after the move that did nothing, so this removes it
    // and leaves the other two.
    button("remove_field")->click();
    EXPECT_THAT(selected_labels(), ElementsAre("Vendor", "PO Number"));

    // The box is answered by hand here and not through click_for_box(), because the button's state
    // has to be seen between the click and the store's answer.
    QPushButton* save = button("save_template");
    QString saved;
    test::answer_message_box(&saved, QMessageBox::Ok, true);
    save->click();
    EXPECT_FALSE(save->isEnabled());  // until the store answers
    ASSERT_TRUE(test::wait_until([&] { return !saved.isEmpty(); }, 20000));
    EXPECT_EQ(saved, "Template saved\nThe report template was saved successfully.");
    EXPECT_TRUE(save->isEnabled());
    // The store keeps the fields' keys in the chosen order, not the labels shown in the list.
    EXPECT_EQ(stored_templates()["scopes"]["purchase_order"], Json::parse(R"(["vendor_name", "po_number"])"));

    // Unsaved: PO Number first, then the builder shows another scope.
    pick(tool_->selected_list(), "po_number");
    button("move_up")->click();
    tool_->scope_choice()->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the
    // signal is sent by hand to make the builder change its scope.
    emit tool_->scope_choice()->activated(1);
    EXPECT_EQ(tool_->builder_state().scope(), "costing");

    // A click on this heading ticks the rows of the list; the export takes ticked rows only.
    orders_->on_tree_heading_click("export_flag");
    const fs::path target = dir_.path() / "reports" / "po.xlsx";
    // Stands in for the file dialog and gives the path at once.
    orders_->choose_save_file = [&](const QString&, const QString&) { return QString::fromStdString(target.string()); };
    QString exported = click_for_box(orders_->button("export_report_toolbar_button"));
    EXPECT_TRUE(exported.contains("Report exported")) << exported.toStdString();
    const docs::Workbook book = docs::read_xlsx(target);
    ASSERT_EQ(book.sheets.size(), 1u);
    // The sheet has the unsaved order, PO Number before Vendor, although the store still has
    // Vendor first and the builder was showing costing. The missing third cell shows that no
    // further column was written.
    EXPECT_EQ(book.sheets[0].find(1, 1)->text(), "PO Number");
    EXPECT_EQ(book.sheets[0].find(1, 2)->text(), "Vendor");
    EXPECT_EQ(book.sheets[0].find(1, 3), nullptr);
    // The export left the builder on its scope, with the edits.
    EXPECT_EQ(tool_->builder_state().scope(), "purchase_order");
    EXPECT_THAT(selected_labels(), ElementsAre("PO Number", "Vendor"));
    // The export uses the edits but does not save them: the stored order is unchanged.
    EXPECT_EQ(stored_templates()["scopes"]["purchase_order"], Json::parse(R"(["vendor_name", "po_number"])"));

    // "<<- Remove All" and the export refuses before it asks for a file.
    button("remove_all_fields")->click();
    // Set by the hook only, so a value still false proves that the refusal came before the
    // question for a file.
    bool asked = false;
    orders_->choose_save_file = [&](const QString&, const QString&) {
        asked = true;
        return QString();
    };
    const QString refused = click_for_box(orders_->button("export_report_toolbar_button"));
    EXPECT_EQ(refused, "No report columns\nPlease choose at least one column for the report.");
    EXPECT_FALSE(asked);
    // The refusal must also give the button back, or the next export could not be started.
    EXPECT_TRUE(test::wait_until([&] { return orders_->button("export_report_toolbar_button")->isEnabled(); }, 5000));

    // Scope "All": "Export Combine" follows the ticks at once.
    orders_->orders().set_checked_order_ids({});
    tool_->set_report_scope("all");
    // The button needs two things: the scope "all" makes it visible, and at least one ticked row
    // makes it usable. With the ticks cleared above, only the first holds here.
    EXPECT_TRUE(button("export_combine")->isVisible());
    EXPECT_EQ(tool_->target_summary()->text(), "Mixed template scope for future combined reports");
    EXPECT_FALSE(button("export_combine")->isEnabled());
    orders_->on_tree_heading_click("export_flag");
    EXPECT_TRUE(test::wait_until([&] { return button("export_combine")->isEnabled(); }, 2000));
    const fs::path combined = dir_.path() / "reports" / "combined.xlsx";
    // The combined export asks through the hook of the Tools page, not through that of the orders
    // page used before.
    tool_->choose_save_file = [&](const QString&, const QString&) { return QString::fromStdString(combined.string()); };
    exported = click_for_box(button("export_combine"));
    EXPECT_TRUE(exported.contains("Report exported")) << exported.toStdString();
    const docs::Workbook all = docs::read_xlsx(combined);
    ASSERT_EQ(all.sheets.size(), 1u);
    EXPECT_EQ(all.sheets[0].name, "Combined Report");
    EXPECT_EQ(all.sheets[0].find(1, 1)->text(), "PO Number");

    // Unticked again: the button follows at once.
    orders_->orders().set_checked_order_ids({});
    EXPECT_TRUE(test::wait_until([&] { return !button("export_combine")->isEnabled(); }, 2000));
}

// Reset Default stores every scope with the unsaved edits of the others; the
// view and the scope shown at close come back at the next start; a user
// without the builder's right starts on the home and cannot reach it.
TEST_P(ToolsTab, TheViewAndScopeComeBackAndTheRightGuardsTheBuilder) {
    start();
    tool_->show_tool_report_builder();
    // The costing edit is left unsaved when the scope changes to bom, so the store can hold it
    // later only if the reset writes the other scopes as well.
    tool_->set_report_scope("costing");
    pick(tool_->available_list(), "mj_class");
    button("add_field")->click();
    tool_->set_report_scope("bom");
    pick(tool_->selected_list(), "item_code");
    button("remove_field")->click();
    // Reset is pressed with bom on screen, so bom alone goes back to its default, with item_code
    // in it again.
    const QString reset = click_for_box(button("reset_template"));
    EXPECT_EQ(reset, "Template reset\nThe report template was reset to the default layout.");
    const Json stored = stored_templates();
    EXPECT_EQ(stored["scopes"]["bom"], Json(domain::default_report_fields("bom")));
    // The expected costing list is the default with mj_class at the end, where add_field puts it.
    std::vector<std::string> costing = domain::default_report_fields("costing");
    costing.push_back("mj_class");
    EXPECT_EQ(stored["scopes"]["costing"], Json(costing));
    tool_->set_report_scope("costing");

    restart();
    EXPECT_EQ(tool_->tool_view(), "report_builder");
    EXPECT_TRUE(tool_->builder_view()->isVisible());
    EXPECT_EQ(tool_->builder_state().scope(), "costing");
    EXPECT_EQ(tool_->scope_choice()->currentText(), "Costing");
    // Row 1 of the saved templates is costing and row 4, used below, is tech_pack; the selected
    // line must agree with the scope box after a restart.
    EXPECT_EQ(current_row(tool_->saved_templates_list()), 1);
    EXPECT_EQ(selected_labels().back(), "Mj Class");
    // A line of the saved templates makes its scope current.
    QListView* saved = tool_->saved_templates_list();
    saved->selectionModel()->setCurrentIndex(saved->model()->index(4, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(tool_->builder_state().scope(), "tech_pack");
    EXPECT_EQ(tool_->scope_choice()->currentText(), "Tech Pack");
    saved->selectionModel()->setCurrentIndex(saved->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(tool_->builder_state().scope(), "costing");
    EXPECT_EQ(selected_labels().back(), "Mj Class");
    // Home and back keeps the lists and their selections.
    pick(tool_->available_list(), "dept_number");
    // Going home must not rebuild the lists: the line picked just before has to be current and
    // selected when the builder is shown again.
    button("tool_back_home")->click();
    EXPECT_EQ(tool_->tool_view(), "home");
    tool_->show_tool_report_builder();
    // current_row() gives -1 when the selection is lost, so 0 is the lowest good value.
    ASSERT_GE(current_row(tool_->available_list()), 0);
    EXPECT_EQ(tool_->available_list()->selectionModel()->currentIndex().data().toString(), "Dept Number");

    // The download view shows its form and log; it is kept as the view too.
    button("tool_download_tech_pack_open")->click();
    // Only the idle form is checked here: a usable Start button and the first log line. No run is
    // begun.
    EXPECT_TRUE(tool_->download_view()->isVisible());
    EXPECT_TRUE(tool_->download_tool()->start_button()->isEnabled());
    EXPECT_EQ(tool_->download_tool()->start_button()->text(), "Start");
    EXPECT_EQ(tool_->download_tool()->log_text(), "Download Tech Pack is ready.");

    // Without the rights: both tools' buttons are off, the stored view is not shown.
    tool_->show_tool_report_builder();
    // The settings are read, changed for one user and written back whole, so the rights of the
    // others stay as they are.
    Json settings = store::load_permission_settings_from_db(db_path_);
    Json actions = Json::object();
    // Every known action is set to false, so the user has no right left that could open either
    // tool.
    for (auto key : ACTION_KEYS) actions[std::string(key)] = false;
    settings["user_overrides"]["editor@x.com"] = {{"role_hint", "user"}, {"actions", actions}};
    store::save_permission_settings_to_db(db_path_, settings);
    // The builder was the view on screen at the close, so a start on the home shows that the right
    // is checked before the stored view is used.
    restart("user");
    EXPECT_EQ(tool_->tool_view(), "home");
    EXPECT_TRUE(tool_->home_view()->isVisible());
    EXPECT_FALSE(button("tool_report_builder_open")->isEnabled());
    EXPECT_FALSE(button("tool_download_tech_pack_open")->isEnabled());
    EXPECT_FALSE(tool_->download_tool()->start_button()->isEnabled());
    EXPECT_FALSE(tool_->download_tool()->checkpoint_button()->isEnabled());
    // The theme dialog does not depend on these rights and stays open to this user.
    EXPECT_TRUE(button("tool_adjust_theme_open")->isEnabled());
    // Called directly, past the disabled buttons: the methods have to check the right themselves,
    // because a shortcut or a stored view could reach them without a click.
    tool_->show_tool_report_builder();
    tool_->show_tool_download_tech_pack();
    EXPECT_EQ(tool_->tool_view(), "home");
    // The list is copied before the two actions, which must change nothing and start no save.
    const std::vector<std::string> before = tool_->builder_state().selected();
    tool_->remove_all_report_fields();
    tool_->save_report_template_action();
    EXPECT_EQ(tool_->builder_state().selected(), before);
    EXPECT_FALSE(tool_->saving());
}

// The summary names each scope's list; "Export Combine" shows in "All" alone.
TEST_P(ToolsTab, TheTargetSummarySaysWhichListEachScopeExports) {
    start();
    tool_->show_tool_report_builder();
    // No orders page is loaded, so every list counts 0 rows. The last scope, warehouse, is unknown
    // and must be treated as purchase_order.
    const std::pair<const char*, const char*> cases[] = {
        {"purchase_order", "Current filtered PO list (0 rows, tick rows to export)"},
        {"costing", "Current filtered style list (0 rows, tick rows to export)"},
        {"bom", "Current filtered BOM item list (0 rows, tick rows to export)"},
        {"samples", "Current filtered sample list (0 rows, tick rows to export)"},
        {"tech_pack", "Current filtered Tech Pack list (0 rows, tick rows to export)"},
        {"all", "Mixed template scope for future combined reports"},
        {"warehouse", "Current filtered PO list (0 rows, tick rows to export)"},
    };
    for (const auto& [scope, text] : cases) {
        tool_->set_report_scope(scope);
        EXPECT_EQ(tool_->target_summary()->text(), text) << scope;
        // The string_view compares the characters; two plain char pointers would be compared by
        // address.
        EXPECT_EQ(button("export_combine")->isVisible(), std::string_view(scope) == "all") << scope;
        // Disabled even in "all", since nothing is ticked.
        EXPECT_FALSE(button("export_combine")->isEnabled()) << scope;
    }
    // The loop ended on warehouse, so this shows that the fallback is the builder's scope itself
    // and not merely the text of the summary.
    EXPECT_EQ(tool_->builder_state().scope(), "purchase_order");
    EXPECT_EQ(tool_->builder_view()->findChild<QLabel*>("reportBuilderSubtitle")->text(),
              "Choose report columns, adjust their order, then export the checked POs from the current filtered list.");
}

// A store that refuses Save Template says so and keeps the edits.
TEST_P(ToolsTab, ARefusedTemplateSaveSaysSoAndKeepsTheEdits) {
    start();
    tool_->show_tool_report_builder();
    tool_->set_report_scope("samples");
    // The emptied list is the edit that must still be there after the refusal.
    button("remove_all_fields")->click();
    const Json before = stored_templates();
    // The client is sent to a port where no moravel-server answers, so the save fails on its way.
    // The comparison at the end still works, since it reads the database itself.
    app_->data().set_server_settings(test::server_settings_for("http://127.0.0.1:9"));
    const QString refused = click_for_box(button("save_template"));
    // Only the beginning is compared, because the reason after the colon comes from the failed
    // connection.
    EXPECT_TRUE(refused.startsWith("Report Builder\nThe report template was not saved: ")) << refused.toStdString();
    EXPECT_TRUE(app_->status_text().startsWith("The report template was not saved: "));
    EXPECT_TRUE(tool_->builder_state().selected().empty());
    EXPECT_TRUE(button("save_template")->isEnabled());
    EXPECT_EQ(stored_templates(), before);
}

// Choose, Apply, Save, Reset default and Close, and a store that refuses the save.
TEST_P(ToolsTab, TheThemeDialogAppliesSavesAndResetsTheColours) {
    // The theme is kept in the client's local store and not with the report templates, so the
    // checks read this path. It is copied here and used again after the restart.
    const fs::path local = runtime_paths().db_path;
    start();
    int applied = 0;
    // Counts how often a theme is put to use, which shows whether a click on Apply did any work.
    app_->theme().on_applied.push_back([&](const Json&) { ++applied; });
    const Json at_start = app_->theme().desktop_theme;
    button("tool_adjust_theme_open")->click();
    AdjustThemeDialog* dialog = tool_->theme_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_GE(dialog->width(), 560);
    EXPECT_GE(dialog->height(), 520);
    button("tool_adjust_theme_open")->click();  // the open one comes to the front
    EXPECT_EQ(tool_->theme_dialog(), dialog);
    EXPECT_EQ(app_->main_window()->findChildren<AdjustThemeDialog*>().size(), 1);

    QColor offered;
    // Stands in for the colour dialog and keeps the colour it was opened with, which must be the
    // accent in use.
    dialog->pick_color = [&](const QColor& initial, QWidget*, const QString&) {
        offered = initial;
        return QColor("#123ABC");
    };
    dialog->findChild<QPushButton*>("choose_accent")->click();
    EXPECT_EQ(offered.name(), QString::fromStdString(at_start["accent"].get<std::string>()));
    // The chosen #123ABC is kept in lower case, the form in which themes are compared and stored.
    EXPECT_EQ(dialog->value("accent"), "#123abc");
    EXPECT_EQ(app_->theme().desktop_theme, at_start);  // nothing applied yet
    // An invalid QColor is what Qt's colour dialog gives on Cancel, so the text colour must stay
    // as it was.
    dialog->pick_color = [](const QColor&, QWidget*, const QString&) { return QColor(); };  // cancelled
    dialog->findChild<QPushButton*>("choose_text")->click();
    EXPECT_EQ(dialog->value("text"), at_start["text"].get<std::string>());

    dialog->button("theme_apply")->click();
    EXPECT_EQ(app_->theme().desktop_theme["accent"], "#123abc");
    EXPECT_EQ(applied, 1);
    dialog->button("theme_apply")->click();  // the theme in use: nothing to do
    EXPECT_EQ(applied, 1);
    // Apply changes the colours of this run only; the store still gives the theme from the start.
    EXPECT_EQ(data::load_desktop_theme(local), normalize_desktop_theme(at_start));

    QString saved;
    test::answer_message_box(&saved, QMessageBox::Ok, true);
    dialog->button("theme_save")->click();
    // The button is off while the save is under way, so a second click cannot start another one.
    EXPECT_FALSE(dialog->button("theme_save")->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return !saved.isEmpty(); }, 20000));
    EXPECT_EQ(saved, "Adjust theme\nTheme saved.");
    EXPECT_EQ(app_->status_text(), "Theme saved.");
    EXPECT_EQ(data::load_desktop_theme(local)["accent"], "#123abc");

    dialog->button("theme_reset")->click();
    EXPECT_EQ(dialog->value("accent"), "#1f4f82");
    // Reset default shows the built-in colours at once, but the store keeps #123abc until Save is
    // pressed.
    EXPECT_EQ(app_->theme().desktop_theme, default_desktop_theme());
    EXPECT_EQ(data::load_desktop_theme(local)["accent"], "#123abc");
    dialog->button("close")->click();
    EXPECT_TRUE(test::wait_until([&] { return tool_->theme_dialog() == nullptr; }, 2000));
    EXPECT_EQ(app_->theme().desktop_theme, default_desktop_theme());  // until the program ends

    restart();
    // The reset was not saved, so the new start reads the accent that was saved before it.
    EXPECT_EQ(app_->theme().desktop_theme["accent"], "#123abc");

    // A local store that refuses the write: said in a box and the status
    // line; the colours are shown for this run and stay in the rows.
    store::with_transaction(local, [this](store::Connection& conn) {
        if (postgres()) {
            conn.execute("CREATE OR REPLACE FUNCTION refuse_theme() RETURNS trigger AS $$ BEGIN "
                         "RAISE EXCEPTION 'disk is full'; END $$ LANGUAGE plpgsql");
            conn.execute("CREATE TRIGGER refuse_theme BEFORE INSERT OR UPDATE ON app_settings "
                         "FOR EACH ROW EXECUTE FUNCTION refuse_theme()");
            return;
        }
        // A SQLite trigger names a single event, so two are made, refuse_theme_INSERT and
        // refuse_theme_UPDATE; PostgreSQL takes both events in one trigger but needs a function
        // for it.
        for (const char* when : {"INSERT", "UPDATE"})
            conn.execute(std::string("CREATE TRIGGER refuse_theme_") + when + " BEFORE " + when +
                         " ON app_settings BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    });
    button("tool_adjust_theme_open")->click();
    dialog = tool_->theme_dialog();
    dialog->pick_color = [](const QColor&, QWidget*, const QString&) { return QColor("#00aa00"); };
    dialog->findChild<QPushButton*>("choose_accent")->click();
    const QString refused = click_for_box(dialog->button("theme_save"));
    EXPECT_TRUE(refused.startsWith("Adjust theme\nThe theme was not saved: ")) << refused.toStdString();
    // The text raised by the trigger must reach the box, so the user learns the store's own
    // reason.
    EXPECT_TRUE(refused.contains("disk is full")) << refused.toStdString();
    EXPECT_TRUE(app_->status_text().startsWith("The theme was not saved: "));
    // A refused save still puts the colour to use and leaves it in the dialog, with the button on
    // again for another try.
    EXPECT_EQ(app_->theme().desktop_theme["accent"], "#00aa00");
    EXPECT_EQ(dialog->value("accent"), "#00aa00");
    EXPECT_TRUE(dialog->button("theme_save")->isEnabled());
    // The triggers have to go before the next save. On PostgreSQL the trigger is dropped first,
    // because it depends on the function.
    store::with_transaction(local, [this](store::Connection& conn) {
        if (postgres()) {
            conn.execute("DROP TRIGGER refuse_theme ON app_settings");
            conn.execute("DROP FUNCTION refuse_theme()");
            return;
        }
        conn.execute("DROP TRIGGER refuse_theme_INSERT");
        conn.execute("DROP TRIGGER refuse_theme_UPDATE");
    });
    // The accent in the store is still the one saved before the refusal.
    EXPECT_EQ(data::load_desktop_theme(local)["accent"], "#123abc");

    // Reset default and Save stores the built-in colours.
    dialog->button("theme_reset")->click();
    test::answer_message_box(nullptr);
    dialog->button("theme_save")->click();
    // The click turns the button off until the store answers, so its being on again marks the end
    // of the save; the text of the box is not needed here.
    ASSERT_TRUE(test::wait_until([&] { return dialog->button("theme_save")->isEnabled(); }, 20000));
    EXPECT_EQ(data::load_desktop_theme(local), default_desktop_theme());
}

// Every view and the theme dialog fit a laptop's window in both languages;
// MORAVEL_TOOLS_SHOTS=<folder> keeps pictures of them.
TEST_P(ToolsTab, EveryViewFitsTheWindowInBothLanguages) {
    // Each size gets a new client, and both languages are shown in it one after the other, so the
    // change of language in a living window is tested too.
    for (const QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
        start("admin", false, size);
        // The views share this parent, so one check of it covers whichever view is shown. The
        // pointer is good only until the client is reset at the end of the turn.
        QWidget* page = tool_->home_view()->parentWidget();
        for (const char* language : {"en", "vi"}) {
            app_->main_window()->on_language_changed(language);
            const std::string suffix =
                std::string("_") + language + "_" + std::to_string(size.width()) + "x" + std::to_string(size.height());
            // Lets the layouts settle before measuring, as places and sizes are not final right
            // after a change of view. Only the first finding is printed.
            auto check = [&](const std::string& what) {
                test::settle_layouts();
                const std::vector<std::string> faults = test::layout_faults(page);
                EXPECT_TRUE(faults.empty()) << what << suffix << ": " << (faults.empty() ? "" : faults.front());
                shoot(app_->main_window(), what + suffix);
            };
            tool_->show_tool_home();
            check("home");
            tool_->show_tool_report_builder();
            // The three scopes give different summaries, and "all" also shows "Export Combine",
            // which needs room of its own.
            for (const char* scope : {"purchase_order", "tech_pack", "all"}) {
                tool_->set_report_scope(scope);
                check(std::string("builder_") + scope);
            }
            tool_->show_tool_download_tech_pack();
            check("download");
            tool_->show_tool_home();
            tool_->open_adjust_theme_dialog();
            AdjustThemeDialog* dialog = tool_->theme_dialog();
            test::settle_layouts();
            const std::vector<std::string> faults = test::layout_faults(dialog);
            EXPECT_TRUE(faults.empty()) << "theme dialog" << suffix << ": " << (faults.empty() ? "" : faults.front());
            shoot(dialog, "theme_dialog" + suffix);
            // Closed and its events handled before the next language, so that the next turn opens
            // a new dialog.
            dialog->close();
            QCoreApplication::processEvents();
        }
        // The language goes back to English before the client ends, so the next size does not
        // begin in Vietnamese.
        app_->main_window()->on_language_changed("en");
        app_.reset();
        QCoreApplication::processEvents();
    }
}

// Checks the rule for one colour, the accent, whose built-in value is #1f4f82.
TEST(ToolsThemeColours, EveryStoredColourIsNormalisedOrTakesTheBuiltInOne) {
    struct Case {
        Json given;
        const char* expected;
    };
    // Three digits are doubled, so abc becomes #aabbcc; blanks around the value are cut, a missing
    // hash is added and capitals become small. Four digits, a colour name, an empty text, a letter
    // beyond f, a number and null all give the built-in colour.
    const Case cases[] = {
        {"abc", "#aabbcc"},       {"#ABC", "#aabbcc"}, {" #A1B2C3 ", "#a1b2c3"}, {"a1b2c3", "#a1b2c3"},
        {"#abcd", "#1f4f82"},     {"blue", "#1f4f82"}, {"", "#1f4f82"},         {7, "#1f4f82"},
        {Json(), "#1f4f82"},      {"#gggggg", "#1f4f82"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_desktop_theme(Json{{"accent", c.given}})["accent"], c.expected) << c.given.dump();
}

// Sets the suite up for the stores under test; postgres() in the fixture tells a test which one it
// is running on.
MORAVEL_STORE_TEST_SUITE(ToolsTab);
