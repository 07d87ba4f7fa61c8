// A new user's first costing and BOM work in local mode, as far as a test
// drives it: the sign-in makes the first administrator and starts the
// client's own local server (the real moravel-server program over the
// client's SQLite file); the costing form window and the BOM item window are
// opened from their lists and saved, and the lists show what was stored.
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text_catalog.h"
#include "data/data_fixture.h"
#include "data/local_server.h"
#include "docs/xlsx/xlsx_writer.h"
#include "gui/signed_in_app.h"
#include "gui/bom/bom_item_window.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_form_editors.h"
#include "gui/costing/costing_form_window.h"
#include "gui/costing/costing_module.h"
#include "gui/gui_app.h"
#include "gui/shell/login_dialog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/data_table.h"
#include "net/server_api.h"
#include "store/bom.h"
#include "store/costing_form_records.h"
#include "store/init_db.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace moravel::gui {
namespace {

namespace fs = std::filesystem;

// The fixture keeps one data folder, one port and one server control for the whole walk, so the
// sign-in dialog, the main window and the checks made straight on the SQLite file work on the same
// store.
class LocalModeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        test::gui_app();
        paths_ = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
        init_runtime_paths(paths_);
        ensure_runtime_storage(paths_);
        // The store must exist before the server config is filled in, because read_store_id below
        // reads the id from this file.
        store::init_db(paths_.db_path);
        // Chosen once and then used three times: in the settings the client reads, in the config
        // the server is started with, and in the last check of the test that the port is closed
        // again.
        port_ = test::closed_loopback_port();
        Record settings = test::server_settings_for("http://127.0.0.1:" + std::to_string(port_), "local");
        settings["auto_check_updates"] = false;
        write_text_file(paths_.server_settings_path, settings.dump());
        data::LocalServerConfig config;
        config.port = port_;
        config.program = fs::path(MORAVEL_BINARY_DIR) / "bin" / "moravel-server";
        config.db_path = paths_.db_path;
        config.log_file = paths_.debug_dir / "local_server.log";
        config.store_id = store::read_store_id(paths_.db_path);
        config.is_local_mode = [] { return true; };
        local_ = std::make_shared<data::LocalServerControl>(config);
    }

    // The app goes before the server it talks to. After a full run app_ is already empty and its
    // reset does nothing; the order matters when a failed ASSERT left the test early with windows
    // still open. The session token is kept outside the fixture, so it has to be cleared here or
    // the next test of the process would start with it.
    void TearDown() override {
        app_.reset();
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->deleteLater();
        QCoreApplication::processEvents();
        local_->stop_started_local_server();
        net::clear_session_token();
    }

    // The sign-in of a new store: the first administrator, then the sign-in
    // itself, which starts the local server.
    std::optional<Record> sign_in_new_user() {
        SignInEnvironment env;
        env.db_path = paths_.db_path;
        env.server_settings_path = paths_.server_settings_path;
        env.auth_settings_path = paths_.auth_settings_path;
        env.secret_service = "moravel-test-local-walk";
        env.local_server = local_;
        env.runner = runner_;
        // Registered before the dialog is shown, since the wait below ends only when this handler
        // has filled in and closed the administrator dialog. The fields are found by object name;
        // a renamed field gives a null pointer here, not a failed check.
        test::when_modal([](QWidget* modal) {
            auto field = [&](const char* name) { return modal->findChild<QLineEdit*>(name); };
            field("email")->setText(QStringLiteral("owner@example.com"));
            field("displayName")->setText(QStringLiteral("Owner"));
            field("password")->setText(QStringLiteral("first password 1"));
            field("confirm")->setText(QStringLiteral("first password 1"));
            modal->findChild<QPushButton*>("create")->click();
        });
        LoginDialog dialog(env, load_language_texts(paths_.language_dir), "en", "");
        dialog.show();
        // Both conditions are needed: the administrator is in the store, and the modal dialog no
        // longer takes the input meant for the sign-in dialog.
        EXPECT_TRUE(test::wait_until([&] { return store_has_admin(paths_.db_path) && !QApplication::activeModalWidget(); },
                                     10000));
        dialog.email_box()->setEditText(QStringLiteral("owner@example.com"));
        dialog.password_field()->setText(QStringLiteral("first password 1"));
        dialog.try_login();
        // The sign-in also starts the server process, hence the longer limit. The result is read
        // only once login_running has turned false.
        EXPECT_TRUE(test::wait_until([&] { return !dialog.login_running(); }, 30000));
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one. The caller asserts on the empty optional instead.
        // The server is a separate process, so its log is added to the failure text.
        EXPECT_TRUE(dialog.result_user()) << dialog.status_label()->text().toStdString() << "\n"
                                          << test::read_file_text(paths_.debug_dir / "local_server.log");
        return dialog.result_user();
    }

    // Writes a sheet with a heading row and one style. The units are a number cell, 600.0, which
    // the costing form is later expected to show as "600".
    void write_walk_book(const fs::path& path) {
        docs::Workbook wb;
        docs::Sheet& sheet = wb.add_sheet("BFL");
        auto text = [](const char* value) { return docs::CellValue(std::string(value)); };
        test::put_row(sheet, 1, {text("Manf Style #"), text("Description"), text("Manf. Color"), text("Total Units")});
        test::put_row(sheet, 2, {text("WLK100"), text("Knit tee"), text("NAVY"), docs::CellValue(600.0)});
        docs::write_xlsx(wb, path);
    }

    // Goes through shown(), whose entries are indexes into rows(), so a row that is loaded but not
    // shown counts as missing. The result points into the module's own rows: look it up again
    // after a reload instead of keeping it.
    const domain::costing::CostingListRow* costing_row(const std::string& style) const {
        for (std::size_t at : costing_->shown())
            if (costing_->rows()[at].style->value("style_code", std::string()) == style) return &costing_->rows()[at];
        return nullptr;
    }

    // Must stay the first member: root_ below is built from its path, and members are destroyed in
    // reverse order, so the folder goes last.
    test::TempDir dir_;
    test::ScopedEnv root_{"ORLAN_ERP_LOCAL_ROOT", (dir_.path() / "root").c_str()};
    test::ScopedEnv database_{"ORLAN_ERP_DATABASE_URL", nullptr};
    test::ScopedEnv fallback_database_{"DATABASE_URL", nullptr};
    RuntimePaths paths_;
    int port_ = 0;
    // Shared by the sign-in, the app and the fixture, so the server that the sign-in starts is the
    // one the app uses, and it can still be stopped after the app is gone.
    std::shared_ptr<data::LocalServerControl> local_;
    std::shared_ptr<BackgroundRunner> runner_ = std::make_shared<BackgroundRunner>(2);
    std::unique_ptr<MoravelApp> app_;
    // Not owned. Both module pointers are filled in through made_module when the app is made, and
    // must not be used after app_.reset().
    CostingModule* costing_ = nullptr;
    BomModule* bom_ = nullptr;
    std::vector<QString> messages_;
};

// Each stage needs what the one before it stored: the sign-in gives the user and the server, the
// worksheet gives style WLK100, its form creates item WLK-SNAP, and the BOM window prices that
// item. ASSERT guards what later steps depend on; EXPECT is used for plain values.
TEST_F(LocalModeWalk, ANewUserSavesACostingFormAndABomItemAndTheListsShowThem) {
    auto user = sign_in_new_user();
    ASSERT_TRUE(user);
    ASSERT_TRUE(local_->started_pid());  // the sign-in started the local server
    AppStart start;
    start.current_user = *user;
    start.local_server = local_;
    start.modules = {test::made_module(costing_),
                     test::made_module(bom_)};
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();

    // Costing: the worksheet, then the style's form from the list.
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    // Collects the texts so that the last one can be printed if the import below never brings the
    // style into the list.
    costing_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
    const fs::path book = dir_.path() / "Walk WS.xlsx";
    write_walk_book(book);
    // Answers the question for a file in place of a user, so it has to be set before the import
    // button is clicked.
    costing_->choose_worksheet = [book](const QString&) { return QString::fromStdString(book.string()); };
    costing_->button("import_ws")->click();
    ASSERT_TRUE(test::wait_until([&] { return costing_row("WLK100") != nullptr; }, 30000))
        << (messages_.empty() ? std::string() : messages_.back().toStdString());
    DataTable* table = costing_->table();
    // Row 0 is the imported style, because the store is new and the book holds a single data row.
    QModelIndex cell = table->table_model()->index(0, 2);
    table->setCurrentIndex(cell);
    // The signals are emitted by hand, after the current cell is set, so opening the form does not
    // depend on where the row is drawn.
    emit table->clicked(cell);
    emit table->doubleClicked(cell);
    ASSERT_TRUE(test::wait_until([&] { return costing_->form_windows().size() == 1; }, 20000));
    CostingFormWindow* form = costing_->form_windows()[0];
    // A tab's widgets are made only when the tab is built, so the fields may be looked up only
    // after this wait.
    ASSERT_TRUE(test::wait_until([&] { return form->tab_built(form->tabs()->currentIndex()); }, 10000));
    form->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
    EXPECT_EQ(form->field("qty")->text(), QStringLiteral("600"));
    form->field("description")->setText(QStringLiteral("Knit tee, rib neck"));
    form->field("buyer_target")->setText(QStringLiteral("3.90"));
    form->status_choice()->setCurrentText(QStringLiteral("checking"));
    CostingLineEditor* material = form->material_editor();
    material->button("new")->click();
    CostingLineModel* lines = material->model();
    // Row 0 is the line just added by the "new" button. Column 0 holds the item code, as the
    // stored line read back below shows.
    lines->setData(lines->index(0, 0), QStringLiteral("WLK-SNAP"), Qt::EditRole);
    lines->setData(lines->index(0, 1), QStringLiteral("Snap"), Qt::EditRole);
    lines->setData(lines->index(0, 4), QStringLiteral("4"), Qt::EditRole);
    lines->setData(lines->index(0, 7), QStringLiteral("0.05"), Qt::EditRole);
    form->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !form->save_running(); }, 30000));
    EXPECT_TRUE(app_->main_window()->status_text().startsWith(QStringLiteral("Costing row updated.")))
        << app_->main_window()->status_text().toStdString();
    EXPECT_FALSE(form->has_unsaved_edits());
    // The list shows the stored form at once, and the worksheet row's new text after its reload.
    ASSERT_NE(costing_row("WLK100"), nullptr);
    EXPECT_EQ(costing_row("WLK100")->status, "checking");
    // The row is looked up afresh on each try, and a null result just means trying again, so the
    // wait holds while the list is being reloaded.
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto* row = costing_row("WLK100");
            return row && row->style->value("description", std::string()) == "Knit tee, rib neck";
        },
        20000));
    // Read from the database file, past the window and the list, to show that the save reached the
    // store. The price is compared as text, so "3.90" must keep its last zero.
    auto forms = store::list_costing_forms(paths_.db_path, "WLK100");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0]["buyer_target"], "3.90");
    ASSERT_EQ(forms[0]["material_lines"].size(), 1u);
    EXPECT_EQ(forms[0]["material_lines"][0]["item_code"], "WLK-SNAP");
    form->close_costing_form_dialog();
    ASSERT_TRUE(test::wait_until([&] { return costing_->form_windows().empty(); }, 5000));

    // BOM: the item the form's New line made is in the list; its window saves a price.
    app_->switch_module("bom");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    // The page was loaded at the start; the user refreshes it.
    app_->main_window()->refresh_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("bom") && app_->main_window()->refresh_button()->isEnabled(); },
                                 20000));
    std::string item_id;
    // The item got its id when the form was saved, so it is found by its code here; the id is then
    // used for the list and the final check. It stays empty if no item has the code.
    for (const auto& item : store::list_bom_items(paths_.db_path))
        if (item.value("item_code", std::string()) == "WLK-SNAP") item_id = item.value("item_id", std::string());
    ASSERT_FALSE(item_id.empty());
    ASSERT_TRUE(test::wait_until([&] { return bom_->page()->row(item_id) != nullptr; }, 10000));
    ASSERT_TRUE(bom_->page()->select_id(item_id));
    bom_->edit_selected_bom_item();
    BomItemWindow* item_window = nullptr;
    // The window counts as ready only when it is visible, its lists are loaded and saving is
    // enabled; typing sooner could meet a half-filled window.
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (auto* window : app_->main_window()->findChildren<BomItemWindow*>())
                if (window->isVisible()) item_window = window;
            return item_window && item_window->lists_loaded() && item_window->save_button()->isEnabled();
        },
        20000));
    EXPECT_EQ(item_window->field("item_code")->text(), QStringLiteral("WLK-SNAP"));
    item_window->field("standard_price")->setText(QStringLiteral("0.06"));
    // A successful save ends with the window deleted, which turns this guard null. After that
    // item_window dangles and must not be used.
    QPointer<BomItemWindow> guard(item_window);
    item_window->save();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 30000)) << app_->main_window()->status_text().toStdString();
    ASSERT_NE(bom_->page()->row(item_id), nullptr);
    EXPECT_EQ(bom_->page()->row(item_id)->value("standard_price", std::string()), "0.06");
    // Id and price must match in the same record, so another item with the price 0.06 would not
    // satisfy the check.
    bool stored = false;
    for (const auto& item : store::list_bom_items(paths_.db_path))
        stored = stored || (item.value("item_id", std::string()) == item_id && item.value("standard_price", std::string()) == "0.06");
    EXPECT_TRUE(stored);

    // The program's end stops the server it started.
    app_.reset();
    local_->stop_started_local_server();
    // The closed port is the outside proof that the server process has ended; it is polled because
    // the process may need a moment to let go of it.
    EXPECT_TRUE(test::wait_until([&] { return !data::local_server_port_open("127.0.0.1", port_); }, 10000));
}

}  // namespace
}  // namespace moravel::gui
