// The purchase-order screens driven as a user drives them, against a real
// moravel-server on loopback (SQLite and PostgreSQL): import a folder, filter,
// sort, tick, open, edit, quick status, history, export and delete.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "docs/xlsx/xlsx_reader.h"
#include "gui/gui_app.h"
#include "gui/orders/po_detail_window.h"
#include "gui/widgets/list_page.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "readers/po_parser_fixture.h"
#include "net/server_api.h"
#include "store/connection.h"
#include "store/permissions_store.h"
#include "gui/shell/shell_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <atomic>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

void write_order_pdf(const fs::path& path, const std::string& po_number, const std::string& sku_tail = "7") {
    test::PoFixture fixture;
    fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + po_number;
    fixture.page_three_items[0].sku = "10023456" + sku_tail;
    fs::create_directories(path.parent_path());
    test::build_purchase_order(fixture).save(path);
}

// Answers the next box: the button of `which`, and keeps its text.
void answer_box(QString* text, QMessageBox::StandardButton which = QMessageBox::Ok) {
    test::answer_message_box(text, which, true);
}

// Waits until the edit dialog has read its order: Save is enabled then.
void wait_edit_loaded(QWidget* dialog) {
    auto* save = dialog->findChild<QPushButton*>("save");
    EXPECT_TRUE(test::wait_until([&] { return save->isEnabled(); }, 30000))
        << dialog->findChild<QLabel*>("po_edit_state")->text().toStdString();
}

// Clicks the edit dialog's Save, which stays disabled until the store has
// answered, and waits for that answer; whether the dialog stayed open.
bool save_and_wait(QWidget* dialog, bool* disabled_while_saving = nullptr) {
    QPointer<QWidget> alive(dialog);
    wait_edit_loaded(dialog);
    auto* save = dialog->findChild<QPushButton*>("save");
    save->click();
    if (disabled_while_saving) *disabled_while_saving = !save->isEnabled();
    EXPECT_TRUE(test::wait_until([&] { return !alive || !alive->isVisible() || save->isEnabled(); }, 30000));
    return alive && alive->isVisible();
}

std::string po_column_text(DataTableModel* model, int row, const char* column) {
    const auto& columns = domain::orders::PO_TREE_COLUMNS;
    const auto at = std::find(columns.begin(), columns.end(), std::string_view(column)) - columns.begin();
    return model->data(model->index(row, static_cast<int>(at) + 1)).toString().toStdString();
}

}  // namespace

class PoScreens : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app_ = test::start_signed_in_app(token_, module_);
        ASSERT_TRUE(test::wait_until([this] { return module_->data_loaded(); }, 15000));
    }
    DataTableModel* model() { return module_->list_model(); }
    void click_cell(int row, const char* column) {
        const auto& columns = domain::orders::PO_TREE_COLUMNS;
        const int at = static_cast<int>(std::find(columns.begin(), columns.end(), std::string_view(column)) -
                                        columns.begin()) + 1;
        emit module_->orders_tree()->clicked(model()->index(row, at));
    }
    void select_row(int row) { module_->orders_tree()->setCurrentIndex(model()->index(row, 1)); }
    // Imports one order and waits until the list shows it.
    void import_one_order(const std::string& po_number) {
        write_order_pdf(dir_.path() / "in" / "a.pdf", po_number);
        QString summary;
        answer_box(&summary);
        module_->import_paths({dir_.path() / "in" / "a.pdf"});
        ASSERT_TRUE(test::wait_until([&] { return !summary.isEmpty(); }, 30000));
        ASSERT_TRUE(test::wait_until([&] { return !module_->loading() && model()->rowCount() > 0; }, 15000));
    }
    void refresh() {
        bool done = false;
        module_->refresh_orders(true, [&] { done = true; });
        ASSERT_TRUE(test::wait_until([&] { return done; }, 120000));
    }

    PurchaseOrderModule* module_ = nullptr;
};

TEST_P(PoScreens, ImportFilterSortTickOpenEditStatusHistoryExportDelete) {
    const fs::path folder = dir_.path() / "pos";
    write_order_pdf(folder / "a.pdf", "4500000001");
    write_order_pdf(folder / "b.pdf", "4500000002");
    fs::create_directories(folder / "copies");
    fs::copy_file(folder / "a.pdf", folder / "copies" / "a-copy.pdf");

    // Import the folder: the copy in the subfolder is skipped as a duplicate.
    module_->choose_folder = [&](const QString&) { return QString::fromStdString(folder.string()); };
    QString summary;
    answer_box(&summary);
    {
        test::StallWatch watch("importing a folder");
        module_->button("import_folder_button")->click();
        ASSERT_TRUE(test::wait_until([&] { return !summary.isEmpty(); }, 30000));
    }
    EXPECT_TRUE(summary.contains("Import complete: 2 success, 1 duplicate skipped, 0 failed.")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Skipped duplicate PO: a-copy.pdf")) << summary.toStdString();
    // One row per style of each order; the last imported order is selected.
    ASSERT_EQ(model()->rowCount(), 4);
    EXPECT_TRUE(module_->button("import_folder_button")->isEnabled());

    // Filter by PO number, committed by Enter.
    {
        test::StallWatch watch("filtering by PO number");
        module_->search_entry()->setText("4500000002");
        emit module_->search_entry()->returnPressed();
    }
    ASSERT_EQ(model()->rowCount(), 2);
    EXPECT_EQ(po_column_text(model(), 0, "po_number"), "4500000002");
    EXPECT_EQ(module_->footer_total_label()->text(), "240");  // 120 per style row of the one order
    module_->button("po_clear_filters_button")->click();
    ASSERT_EQ(model()->rowCount(), 4);

    // Heading clicks sort ascending, then descending.
    module_->on_tree_heading_click("po_number");
    EXPECT_EQ(po_column_text(model(), 0, "po_number"), "4500000001");
    EXPECT_EQ(module_->sort_order_combo()->internal_key(), "asc");
    module_->on_tree_heading_click("po_number");
    EXPECT_EQ(po_column_text(model(), 0, "po_number"), "4500000002");

    // A tick on one style row ticks the order: both its rows show it.
    click_cell(0, "export_flag");
    ASSERT_EQ(module_->orders().checked_order_ids().size(), 1u);
    EXPECT_EQ(po_column_text(model(), 0, "export_flag"), po_column_text(model(), 1, "export_flag"));
    EXPECT_NE(po_column_text(model(), 0, "export_flag"), po_column_text(model(), 2, "export_flag"));

    // Open the detail window; the chosen tab is kept in the UI state.
    select_row(0);
    emit module_->orders_tree()->doubleClicked(model()->index(0, 3));
    PoDetailWindow* detail = module_->detail_window();
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return !module_->detail_loading(); }, 15000));
    EXPECT_EQ(detail->header_value("po_number")->text(), "4500000002");
    EXPECT_EQ(detail->header_label("active_status")->text(), "Active:");
    EXPECT_EQ(detail->header_value("is_active")->text(), "Active");
    EXPECT_EQ(detail->items_tree()->table_model()->size(), 1);  // the row's own style
    detail->notebook()->setCurrentIndex(1);
    EXPECT_EQ(app_->ui_state()["notebook_tab"], "items");
    emit module_->orders_tree()->doubleClicked(model()->index(2, 3));
    EXPECT_EQ(module_->detail_window(), detail);  // one window, the second order in it
    ASSERT_TRUE(test::wait_until([&] { return !module_->detail_loading(); }, 15000));
    EXPECT_EQ(detail->header_value("po_number")->text(), "4500000001");

    // Edit: approve the order (the admin may).
    select_row(0);
    const std::int64_t first_id = *domain::orders::po_tree_item_order_id(model()->row(0).iid.toStdString());
    bool edit_stayed_open = false;
    test::when_modal([&](QWidget* dialog) {
        wait_edit_loaded(dialog);
        dialog->findChild<QComboBox*>("po_status")->setCurrentText("approved");
        dialog->findChild<QCheckBox*>("po_active")->setChecked(false);
        edit_stayed_open = save_and_wait(dialog);
        if (edit_stayed_open) dialog->close();
    });
    module_->button("edit_po_button")->click();
    EXPECT_FALSE(edit_stayed_open) << app_->main_window()->status_text().toStdString();
    ASSERT_TRUE(test::wait_until([&] { return !module_->loading(); }, 15000));
    auto stored = data::fetch_order_detail_from_source(ctx(), first_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["header"]["status"], "approved");
    EXPECT_EQ((*stored)["header"]["is_active"], false);
    EXPECT_EQ(app_->main_window()->status_text(), "PO item updated.");

    // Quick status on both ticked orders, on a worker.
    click_cell(2, "export_flag");
    ASSERT_EQ(module_->orders().checked_order_ids().size(), 2u);
    test::when_modal([](QWidget* dialog) {
        dialog->findChild<QComboBox*>()->setCurrentText("checking");
        dialog->findChild<QPushButton*>("save")->click();
    });
    // Its audit rows are recorded on the worker too, not on the window's thread.
    std::atomic<int> recorded_on_ui{0}, recorded_off_ui{0};
    module_->history().set_on_change([&](bool) {
        ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? recorded_on_ui : recorded_off_ui);
    });
    module_->button("quick_po_status_button")->click();
    EXPECT_FALSE(module_->button("quick_po_status_button")->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return !module_->quick_status_running(); }, 15000));
    EXPECT_EQ(recorded_on_ui, 0);
    EXPECT_EQ(recorded_off_ui, 2);
    module_->history().set_on_change({});
    EXPECT_EQ(app_->main_window()->status_text(), "Updated 2 PO(s) to checking.");
    // The store's note reaches the page on the next turn of the event loop.
    EXPECT_TRUE(test::wait_until([&] { return po_column_text(model(), 0, "status") == "checking"; }, 5000));
    // Both orders name their new editor at once, without a reload.
    for (int row = 0; row < model()->rowCount(); ++row)
        EXPECT_EQ(po_column_text(model(), row, "latest_user"), "Editor") << row;

    // A second version of the first order: the history names what changed.
    write_order_pdf(dir_.path() / "v2" / "a2.pdf", "4500000002", "9");
    QString second;
    answer_box(&second);
    module_->import_paths({dir_.path() / "v2" / "a2.pdf"});
    ASSERT_TRUE(test::wait_until([&] { return !second.isEmpty(); }, 30000));
    refresh();
    const int row = model()->row_of(model()->row(0).iid);
    select_row(row);
    QString report;
    test::when_modal([&](QWidget* window) {
        if (auto* text = window->findChild<QPlainTextEdit*>("po_history_text")) {
            report = text->toPlainText();
            EXPECT_TRUE(text->isReadOnly());
            EXPECT_EQ(window->size(), QSize(980, 620));
        }
        window->close();
    });
    module_->button("compare_po_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return !report.isEmpty(); }, 30000));
    EXPECT_TRUE(report.contains("Version 2 vs Version 1")) << report.toStdString();
    EXPECT_TRUE(report.contains("Line Item - SKU 100234567: removed")) << report.toStdString();
    EXPECT_TRUE(report.contains("Line Item - SKU 100234569: added")) << report.toStdString();

    // Export the ticked orders and read the workbook back. The export heading ticks every shown order.
    module_->orders().set_checked_order_ids({});
    module_->on_tree_heading_click("export_flag");
    ASSERT_EQ(module_->orders().checked_order_ids().size(), 2u);
    const fs::path target = dir_.path() / "reports" / "po.xlsx";
    module_->choose_save_file = [&](const QString&, const QString& proposed) {
        EXPECT_TRUE(proposed.startsWith("po_report_")) << proposed.toStdString();
        return QString::fromStdString(target.string());
    };
    QString exported;
    answer_box(&exported);
    module_->button("export_report_toolbar_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return !exported.isEmpty(); }, 30000));
    EXPECT_TRUE(exported.contains("Report exported")) << exported.toStdString();
    const docs::Workbook book = docs::read_xlsx(target);
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "PO Report");
    EXPECT_EQ(book.sheets[0].find(1, 1)->text(), "PO Number");
    EXPECT_EQ(book.sheets[0].last_row(), 5);  // four style rows of two ticked orders
    EXPECT_EQ(book.sheets[0].find(2, 3)->text(), "1-Mar-2024");

    // Delete the selected order with all its versions.
    module_->orders().set_checked_order_ids({});
    select_row(0);
    const std::string deleted = po_column_text(model(), 0, "po_number");
    answer_box(nullptr, QMessageBox::Yes);
    module_->button("delete_po_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return !module_->loading() && model()->rowCount() == 2; }, 15000));
    for (int r = 0; r < model()->rowCount(); ++r) EXPECT_NE(po_column_text(model(), r, "po_number"), deleted);
}

// Saving "approved" needs the approve right: the dialog refuses it for a user
// without the right, and a server that refuses it leaves the dialog open too;
// neither stores anything.
TEST_P(PoScreens, ApprovingWithoutTheApproveRightIsRefused) {
    ASSERT_NO_FATAL_FAILURE(import_one_order("4500000007"));
    const std::int64_t id = *domain::orders::po_tree_item_order_id(model()->row(0).iid.toStdString());
    auto stored_status = [&] { return (*data::fetch_order_detail_from_source(ctx(), id))["header"]["status"]; };
    ASSERT_EQ(stored_status(), "draft");

    // Saves `status` in the edit dialog; returns whether the dialog stayed open.
    bool disabled_while_saving = false;
    auto save_status = [&](const char* status) {
        std::optional<bool> stayed_open;
        test::when_modal([&](QWidget* dialog) {
            wait_edit_loaded(dialog);
            dialog->findChild<QComboBox*>("po_status")->setCurrentText(status);
            stayed_open = save_and_wait(dialog, &disabled_while_saving);
            if (*stayed_open) dialog->close();
        });
        select_row(0);
        module_->edit_selected_po_item();
        EXPECT_TRUE(test::wait_until([&] { return !module_->loading(); }, 15000));
        return stayed_open.value_or(false);
    };

    // The server road: the window's user is an administrator, but the session
    // belongs to a clerk who may edit orders and not approve them.
    Json permissions = store::load_permission_settings_from_db(db_path_);
    permissions["user_overrides"]["clerk@x.com"] = {{"role_hint", "user"},
                                                    {"actions", {{"action.purchase_order.edit_po", true}}}};
    store::save_permission_settings_to_db(db_path_, permissions);
    net::set_session_token(seed_session("clerk@x.com", "user"));
    EXPECT_TRUE(save_status("approved"));
    EXPECT_TRUE(disabled_while_saving);
    EXPECT_EQ(app_->main_window()->status_text(), "HTTP 403: Permission denied.");
    EXPECT_EQ(stored_status(), "draft");

    // The window's road: a user without the right is stopped before anything is sent.
    net::set_session_token(token_);
    app_.reset();
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "user"},
                          {"session_token", token_}};
    start.modules = {[this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
        auto module = std::make_unique<PurchaseOrderModule>(app);
        module_ = module.get();
        return module;
    }};
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->show();
    app_->switch_module("purchase_order");
    ASSERT_TRUE(test::wait_until([this] { return module_->data_loaded() && model()->rowCount() > 0; }, 15000));
    EXPECT_TRUE(save_status("approved"));
    EXPECT_EQ(app_->main_window()->status_text(), "You do not have permission to use Approve PO.");
    EXPECT_EQ(stored_status(), "draft");
    EXPECT_FALSE(save_status("checking"));
    EXPECT_EQ(stored_status(), "checking");
}

// The edit dialog opens at once and reads the order on a worker: while it
// reads, it says so, shows the list row's values, takes typing and keeps Save
// disabled; closed meanwhile, the late read is dropped; a read that lands
// fills the fields and enables Save.
TEST_P(PoScreens, EditDialogReadsTheOrderWhileOpen) {
    ASSERT_NO_FATAL_FAILURE(import_one_order("4500000011"));
    select_row(0);

    // A server that takes the connection and never answers.
    int port = 0;
    const int silent = test::listening_socket(port);
    const Record settings = app_->data().server_settings();
    Record silent_settings = test::server_settings_for("http://127.0.0.1:" + std::to_string(port));
    silent_settings["request_timeout_seconds"] = 2;
    app_->data().set_server_settings(silent_settings);
    struct Seen {
        bool save_enabled = true;
        QString loading, number, season;
    } seen;
    test::when_modal([&](QWidget* dialog) {
        seen.save_enabled = dialog->findChild<QPushButton*>("save")->isEnabled();
        seen.loading = dialog->findChild<QLabel*>("po_edit_state")->text();
        seen.number = dialog->findChild<QLineEdit*>("po_number")->text();
        auto* season = dialog->findChild<QLineEdit*>("po_season");
        season->setFocus();
        QTest::keyClicks(season, "SPRING-26");
        seen.season = season->text();
        if (const QString shots = qEnvironmentVariable("MORAVEL_PO_SHOTS"); !shots.isEmpty())
            dialog->grab().save(shots + "/edit_dialog_loading.png");
        dialog->close();
    });
    module_->edit_selected_po_item();
    EXPECT_FALSE(seen.save_enabled);
    EXPECT_EQ(seen.loading, "Loading the order...");
    EXPECT_EQ(seen.number, "4500000011");
    EXPECT_EQ(seen.season, "SPRING-26");
    // The read lands after the dialog is gone and is dropped.
    test::wait_until([] { return false; }, 3000);
    ::close(silent);

    // The real server answers: the fields show the order and Save is enabled.
    app_->data().set_server_settings(settings);
    QString status_after_load;
    bool state_hidden = false;
    test::when_modal([&](QWidget* dialog) {
        wait_edit_loaded(dialog);
        status_after_load = dialog->findChild<QComboBox*>("po_status")->currentText();
        state_hidden = !dialog->findChild<QLabel*>("po_edit_state")->isVisible();
        dialog->close();
    });
    module_->edit_selected_po_item();
    EXPECT_EQ(status_after_load, "draft");
    EXPECT_TRUE(state_hidden);
}

// The close while a save, an import of many files and a load run: it returns
// at once, the save is stored, the import ends before its next file, and no
// worker thread is left.
TEST_P(PoScreens, ClosingDuringASaveAnImportAndALoadReturnsAtOnceAndLeavesNoThread) {
    // "At once" is a few single steps, not the 40 files: on a loaded machine a
    // single import (read, store, list) is itself slow, and the close waits
    // for one file, the save and the sign-out.
    QElapsedTimer one_import;
    one_import.start();
    ASSERT_NO_FATAL_FAILURE(import_one_order("4500000021"));
    const qint64 close_bound = std::max<qint64>(3000, 4 * one_import.elapsed());
    std::int64_t order_id = 0;
    for (const Record& row : module_->orders().all_orders()) order_id = domain::orders::po_base_order_id(row);
    ASSERT_GT(order_id, 0);
    std::vector<fs::path> files;
    for (int n = 0; n < 40; ++n) {
        files.push_back(dir_.path() / "many" / (std::to_string(n) + ".pdf"));
        write_order_pdf(files.back(), std::to_string(4500000100 + n));
    }
    auto count_rows = [&](const std::string& where) {
        std::int64_t count = 0;
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            auto row = conn.execute("SELECT COUNT(*) FROM purchase_orders" + where).fetchone();
            count = row ? (*row)[0].get<std::int64_t>() : 0;
        });
        return count;
    };
    const std::int64_t before = count_rows("");

    module_->start_quick_po_status_worker({order_id}, "checking");
    module_->import_paths(files);
    module_->refresh_orders(true);
    ASSERT_GT(app_->runner().job_count(), 0u);
    QElapsedTimer timer;
    timer.start();
    app_->on_app_close();
    EXPECT_LT(timer.elapsed(), close_bound);
    EXPECT_EQ(app_->runner().thread_count(), 0u);
    EXPECT_EQ(app_->runner().job_count(), 0u);
    // Stored: the status change; not stored: most of the files.
    EXPECT_GE(count_rows(" WHERE CAST(raw_json AS TEXT) LIKE '%checking%'"), 1);
    EXPECT_LT(count_rows(""), before + 1 + static_cast<std::int64_t>(files.size()));
    // Nothing lands after the close.
    test::wait_until([] { return false; }, 300);
    EXPECT_TRUE(module_->quick_status_running());
}

MORAVEL_STORE_TEST_SUITE(PoScreens);

// Pictures of the screens for a person to look at: the page with 20,000 rows,
// every detail tab, both dialogs and the history window. Runs only when
// MORAVEL_PO_SHOTS names a folder.
TEST_P(PoScreens, ScreenshotsForReview) {
    const QString shots = qEnvironmentVariable("MORAVEL_PO_SHOTS");
    if (shots.isEmpty() || postgres()) GTEST_SKIP() << "MORAVEL_PO_SHOTS is not set";
    fs::create_directories(shots.toStdString());
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        std::vector<store::Params> rows;
        for (int n = 0; n < 10000; ++n) {
            Json items = Json::array();
            for (int s = 0; s < 2; ++s)
                items.push_back(Record{{"sku", std::to_string(100000 + n * 2 + s)},
                                       {"mfg_style", "ST-" + std::to_string(n % 700) + (s ? "B" : "A")},
                                       {"mfg_color", s ? "NAVY" : "RED"}, {"size_desc", s ? "S-XL" : "M"},
                                       {"cost_unit", "$12.50"}, {"retail", "$29.99"}, {"total_units", "60"}});
            Record record = {{"po_number", std::to_string(4500100000 + n)}, {"po_date", "03/05/2024"},
                             {"po_time", "9:05 AM"}, {"simple_domestic_pt", "RazudoViruvizaRE-" + std::to_string(n)},
                             {"dept_number", "042"}, {"vendor_name", "Sunrise Garments Co"},
                             {"order_date", "03/01/2024"}, {"ship_date", "04/15/2024"},
                             {"cancel_date", n % 7 ? "05/01/2024" : ""}, {"store_number", "0123"},
                             {"total_cost", "$1,185.00"}, {"total_qty", "120"}, {"total_packs_ordered", "15"},
                             {"status", n % 3 == 0 ? "approved" : (n % 3 == 1 ? "checking" : "draft")},
                             {"source_pdf", "/orders/" + std::to_string(n) + ".pdf"}, {"items", items}};
            rows.push_back({record["po_number"], record["po_date"], record["simple_domestic_pt"], record["source_pdf"],
                            dump_json(record, true), "sig-" + std::to_string(n), "2026-01-01 00:00:00"});
        }
        conn.executemany("INSERT INTO purchase_orders (po_number, po_date, simple_domestic_pt, source_pdf, raw_json, "
                         "duplicate_signature, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         rows);
    });
    Record settings = test::server_settings_for(base_url());
    settings["request_timeout_seconds"] = 120;  // 10,000 versions on a busy machine
    app_->data().set_server_settings(settings);
    refresh();
    ASSERT_EQ(model()->rowCount(), 20000);
    auto save = [&](QWidget* widget, const std::string& name) {
        test::wait_until([] { return false; }, 200);  // relabelled layouts settle
        widget->grab().save(shots + "/" + QString::fromStdString(name) + ".png");
    };
    // The page, the detail window and both dialogs at the smallest and a large
    // window, in both languages.
    for (const QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
        for (const std::string language : {"en", "vi"}) {
            app_->main_window()->on_language_changed(language);
            app_->main_window()->resize(size);
            const std::string tail = "_" + language + "_" + std::to_string(size.width());
            save(app_->main_window(), "page" + tail);
            select_row(3);
            emit module_->orders_tree()->doubleClicked(model()->index(3, 3));
            PoDetailWindow* detail = module_->detail_window();
            ASSERT_NE(detail, nullptr);
            ASSERT_TRUE(test::wait_until([&] { return !module_->detail_loading(); }, 15000));
            for (int tab = 0; tab < 4; ++tab) {
                detail->notebook()->setCurrentIndex(tab);
                save(detail, "detail_" + PO_DETAIL_TAB_KEYS[static_cast<std::size_t>(tab)] + tail);
            }
            detail->close();
            QCoreApplication::processEvents();
            test::when_modal([&](QWidget* dialog) {
                wait_edit_loaded(dialog);
                save(dialog, "edit_dialog" + tail);
                dialog->close();
            });
            module_->button("edit_po_button")->click();
            module_->orders().set_checked_order_ids({});
            click_cell(0, "export_flag");
            click_cell(5, "export_flag");
            test::when_modal([&](QWidget* dialog) {
                save(dialog, "quick_status_dialog" + tail);
                dialog->close();
            });
            module_->button("quick_po_status_button")->click();
        }
    }
    test::when_modal([&](QWidget* window) {
        save(window, "history_window");
        window->close();
    });
    show_compare_report(app_->main_window(), "PO history",
                        "PO Number: 4500100003\nVersions: 2\n\nVersion 2 vs Version 1\n"
                        "Previous: 3 | 3.pdf | 09:05:00\nCurrent:  3 | 3b.pdf | 09:05:00\n"
                        "Header - Total Qty: '120' -> '132'\nLine Item - SKU 100006: added");
}

// MORAVEL_SAMPLE_PDFS names a folder: writes purchase-order PDFs there, with a
// copy in a subfolder, for trying the program by hand.
TEST(PoSamplePdfs, WriteForATryOut) {
    const std::string folder = qEnvironmentVariable("MORAVEL_SAMPLE_PDFS").toStdString();
    if (folder.empty()) GTEST_SKIP() << "MORAVEL_SAMPLE_PDFS is not set";
    for (int n = 1; n <= 4; ++n) write_order_pdf(fs::path(folder) / ("po_" + std::to_string(n) + ".pdf"), "450000000" + std::to_string(n));
    write_order_pdf(fs::path(folder) / "copies" / "po_1.pdf", "4500000001");
}
