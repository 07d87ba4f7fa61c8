// The costing form editor with its real widgets offscreen, opened from the
// real costing page, signed in against the real moravel-server on SQLite and
// PostgreSQL.
#include "data/order_gateways.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_cache.h"
#include "data/bom/item_store.h"
#include "data/costing/form_client_store.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_form_editors.h"
#include "gui/costing/costing_form_window.h"
#include "gui/costing/costing_module.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/kit/layout_checks.h"
#include "gui/shell/ui_state.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/techpack/detail_window.h"
#include "data/techpack/tech_pack_store.h"
#include "net/http_client.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "store/costing_imports.h"
#include "store/permissions_store.h"
#include "store/tech_packs.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"
#include "gui/shell/module_load_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace moravel::gui {
namespace {

namespace fs = std::filesystem;
namespace costing = domain::costing;

// Runs the costing form window through its whole life against a real server: a worksheet is
// imported on the page, a double click opens the style's form, edits go into fields and line
// models, and a save or link runs in the background until wait_saved() sees it end. Results are
// then checked in the window, in the database and in the other pages that show the same records.
// start() comes first, then import_rows(), then open_first_row(). Messages, questions and pickers
// are callbacks, so no modal box stops a test, and answer_ decides what the user replies.
class CostingFormScreen : public test::SignedInServerTest {
protected:
    // Two colours of one style, 1200 and 300 pieces, so a single form has two variants and a total
    // of 1500.
    void write_book(const fs::path& path) {
        docs::Workbook wb;
        docs::Sheet& sheet = wb.add_sheet("BFL");
        auto text = [](const char* value) { return docs::CellValue(std::string(value)); };
        test::put_row(sheet, 1, {text("Manf Style #"), text("Description"), text("Manf. Color"), text("Total Units")});
        test::put_row(sheet, 2, {text("DKL100"), text("Knit tee"), text("NAVY"), docs::CellValue(1200.0)});
        test::put_row(sheet, 3, {text("DKL100"), text("Knit tee"), text("RED"), docs::CellValue(300.0)});
        docs::write_xlsx(wb, path);
    }

    // `with_bom`: the BOM page beside the costing page, loaded before the costing page shows.
    CostingModule* start(const std::string& role = "admin", bool with_bom = false) {
        if (with_bom) {
            // The start is put together by hand here because two modules are needed; both pointers
            // are filled as the modules are made. The session token has to be the fixture's own
            // for the server to know the user.
            AppStart start;
            start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                                  {"session_token", token_}};
            start.modules = {test::made_module(module_),
                             test::made_module(bom_)};
            app_ = std::make_unique<MoravelApp>(std::move(start));
            app_->main_window()->resize(1240, 760);
            app_->main_window()->show();
            // The BOM page is loaded to the end before the switch, so a test can tell a later
            // change of its rows from its first load.
            app_->switch_module("bom");
            EXPECT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
            app_->switch_module("costing");
        } else {
            app_ = test::start_signed_in_app(token_, module_, role, QSize(1240, 760));
        }
        EXPECT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
        // Installed once the page has loaded, so messages_ starts with what the test itself
        // causes.
        module_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
        // Stands in for the item picker. The values matter to the tests: the lower-case currency
        // must come out as USD, and waste 5 with price 3 gives the figures expected later.
        module_->pick_bom_item = [](const std::string&, QWidget*, const std::string&) -> std::optional<Record> {
            return Record{{"item_code", "F-100"}, {"item_name", "Jersey"}, {"item_type", "Fabric"}, {"section", "MATERIAL"},
                          {"purchase_uom", "yard"}, {"waste_percent", "5"}, {"standard_price", "3"}, {"currency", "usd"}};
        };
        return module_;
    }

    // Imports the two-row book through the page's own button. The message and the refilled list
    // are awaited separately, as one does not prove the other. A failed ASSERT leaves only this
    // helper, so a caller that goes on to use the rows has to check for it.
    void import_rows() {
        fs::path book = dir_ / "Costing WS.xlsx";
        write_book(book);
        // The path is captured by value because the module keeps this callback after the function
        // has returned.
        module_->choose_worksheet = [book](const QString&) { return QString::fromStdString(book.string()); };
        const std::size_t before = messages_.size();
        module_->button("import_ws")->click();
        ASSERT_TRUE(test::wait_until([&] { return messages_.size() > before; }, 30000));
        ASSERT_TRUE(test::wait_until([&] { return !module_->shown().empty(); }, 10000));
    }

    // Opens the form as a double click would, by making the cell current and emitting the table's
    // signals. It returns null on a timeout, since ASSERT cannot be used in a function that
    // returns a value, so callers check the pointer. The new window is taken from the end of the
    // module's list.
    CostingFormWindow* open_first_row() {
        const std::size_t before = module_->form_windows().size();
        DataTable* table = module_->table();
        QModelIndex cell = table->table_model()->index(0, 2);
        table->setCurrentIndex(cell);
        emit table->clicked(cell);
        emit table->doubleClicked(cell);
        // The form is read on the runner; the window opens when it lands.
        if (!test::wait_until([&] { return module_->form_windows().size() == before + 1; }, 20000)) return nullptr;
        auto windows = module_->form_windows();
        CostingFormWindow* window = windows.back();
        // The shown tab is built on the next turn of the event loop, the others when they first show.
        if (!test::wait_until([&] { return window->tab_built(window->tabs()->currentIndex()); }, 10000)) return nullptr;
        window->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
        // Answers with the value answer_ has when the question comes, so a test can change its
        // reply while the window is open.
        window->ask = [this](const QString&, const QString& text) {
            questions_.push_back(text);
            return answer_;
        };
        return window;
    }

    // The first imported style's form open with an edit not yet saved (null when it did not open).
    CostingFormWindow* open_with_an_unsaved_edit() {
        start();
        import_rows();
        // An ASSERT that failed in import_rows() returned only from there; without this check the
        // next step would click into an empty list.
        if (HasFatalFailure()) return nullptr;
        CostingFormWindow* window = open_first_row();
        if (window) window->field("buyer_target")->setText(QStringLiteral("5"));
        return window;
    }

    QString status() const { return app_->main_window()->status_text(); }

    // Covers both a save and a link. True means only that neither is running any more: a failed or
    // refused save also gives true, and so does a call made before anything started. Tests
    // therefore check the outcome afterwards.
    bool wait_saved(CostingFormWindow* window) {
        return test::wait_until([&] { return !window->save_running() && !window->link_running(); }, 20000);
    }

    // Writes one picture per tab when the environment variable names a folder, and otherwise
    // returns at once. Events are processed after each switch so that the tab is drawn before it
    // is grabbed.
    void shoot(CostingFormWindow* window, const std::string& name) {
        const char* shots = std::getenv("MORAVEL_COSTING_SHOTS");
        if (!shots) return;
        for (int i = 0; i < window->tabs()->count(); ++i) {
            window->tabs()->setCurrentIndex(i);
            QCoreApplication::processEvents();
            window->grab().save(QString::fromStdString(std::string(shots) + "/" + name + "_" +
                                                       CostingFormWindow::tab_keys()[static_cast<std::size_t>(i)] + ".png"));
        }
    }

    // Every tab at the given size: the faults of its laid-out controls, each
    // line naming the tab.
    std::vector<std::string> tab_layout_faults(CostingFormWindow* window, QSize size) {
        window->resize(size);
        std::vector<std::string> faults;
        for (int i = 0; i < window->tabs()->count(); ++i) {
            window->tabs()->setCurrentIndex(i);
            // A tab gets its real sizes only while it is shown, so the layouts are settled after
            // each switch and before the controls are measured.
            test::settle_layouts();
            for (auto& fault : test::layout_faults(window->tabs()->currentWidget()))
                faults.push_back(CostingFormWindow::tab_keys()[static_cast<std::size_t>(i)] + ": " + fault);
        }
        return faults;
    }

    // Null until start() has run; bom_ stays null unless the BOM page was asked for.
    CostingModule* module_ = nullptr;
    BomModule* bom_ = nullptr;
    // Shared by the page and the windows opened through open_first_row(), so back() is the latest
    // message from either.
    std::vector<QString> messages_;
    std::vector<QString> questions_;
    // Yes by default, so a test that does not care about the question is not held up by it.
    bool answer_ = true;
    test::TempDir dir_;
};

// Follows one form through its life: opened from the list, filled, refused for a missing code,
// saved, changed and saved again, closed and reopened. Each stage builds on the state the one
// before it left, so the order of the blocks matters.
TEST_P(CostingFormScreen, OpenFillAndSaveFromTheList) {
    start();
    import_rows();
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Costing Form Detail - DKL100"));
    // The tests address tabs by position: 2 is the material table, 3 logistics, 5 the summary with
    // its figures and 6 the source.
    ASSERT_EQ(window->tabs()->count(), 7);
    EXPECT_EQ(window->tabs()->tabText(2), QStringLiteral("Material Cost"));
    EXPECT_EQ(window->tabs()->tabText(6), QStringLiteral("Source Info"));
    // The colour/size table lists both worksheet rows; the footer and Qty show their total.
    EXPECT_EQ(window->variant_table()->model()->rowCount(), 2);
    EXPECT_EQ(window->footer_label("total_units")->text(), QStringLiteral("Total Qty: 1500"));
    EXPECT_EQ(window->field("qty")->text(), QStringLiteral("1500"));
    EXPECT_EQ(window->field("style_code")->text(), QStringLiteral("DKL100"));
    EXPECT_EQ(window->field("source")->text(), QStringLiteral("Worksheet"));
    EXPECT_EQ(window->field("source_sheet")->text(), QStringLiteral("BFL"));
    // The quantity was filled from the worksheet rows, 1200 + 300, and filling it while opening
    // must not count as the user's edit.
    EXPECT_FALSE(window->has_unsaved_edits());

    // The header, a picked line and a New line; the rows live in the model.
    window->field("buyer_target")->setText(QStringLiteral("4.20"));
    window->field("description")->setText(QStringLiteral("Knit tee, rib neck"));
    CostingLineEditor* material = window->material_editor();
    // Add appends the item given by the picker callback, while New appends an empty row to be
    // typed in. Row 0 is therefore F-100 and row 1 is blank.
    material->button("add")->click();
    material->button("new")->click();
    CostingLineModel* lines = material->model();
    ASSERT_EQ(lines->rowCount(), 2);
    EXPECT_EQ(lines->rows()[0]["uom"], "yard");
    EXPECT_EQ(lines->rows()[0]["currency"], "USD");
    EXPECT_FALSE(lines->flags(lines->index(0, 0)) & Qt::ItemIsEditable);  // a picked item's code is the item's
    EXPECT_TRUE(lines->flags(lines->index(1, 0)) & Qt::ItemIsEditable);
    // Columns are addressed by number: 0 is the item code, 1 the name, 4 the consumption and 7 the
    // price.
    lines->setData(lines->index(0, 4), QStringLiteral("2"), Qt::EditRole);
    lines->setData(lines->index(1, 1), QStringLiteral("Snap"), Qt::EditRole);
    // Up on the first row and Down on the last change nothing; the view keeps its rows.
    QTableView* view = material->view();
    // Up and Down act on the view's current row, so it is set before each click.
    view->setCurrentIndex(lines->index(0, 0));
    material->button("up")->click();
    EXPECT_EQ(lines->rows()[0]["item_code"], "F-100");
    view->setCurrentIndex(lines->index(1, 0));
    material->button("down")->click();
    EXPECT_EQ(lines->rows()[1]["name"], "Snap");
    EXPECT_TRUE(window->has_unsaved_edits());

    // A New line without an item code stops the save before anything is stored.
    window->save_button()->click();
    // The check for missing codes happens within the click, so there is nothing to wait for: no
    // save was started and the message is already there.
    EXPECT_FALSE(window->save_running());
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back(), QStringLiteral("Item Code is required before saving: Material Cost row 2"));
    EXPECT_TRUE(store::list_costing_forms(db_path_, "DKL100").empty());
    // Supplies the code the refusal asked for; the same row now passes and later becomes the new
    // BOM item.
    lines->setData(lines->index(1, 0), QStringLiteral("SN-1"), Qt::EditRole);

    window->tabs()->setCurrentIndex(5);
    // Works the figures out now, so the label can be read without waiting. The Snap line has
    // neither consumption nor price and adds nothing to the total.
    window->refresh_summary();
    EXPECT_EQ(window->summary_value("fob")->text(), QStringLiteral("6.3"));  // 2 x 1.05 x 3

    // The page's and the window's first paints are done before the save is watched.
    test::wait_until([] { return false; }, 500);
    {
        // The watch lives in its own block, so it covers just the click, the running save and its
        // landing, not the checks that follow.
        test::StallWatch watch("Costing form save");
        window->save_button()->click();
        // The click returns while the save is still running. These lines look at that state before
        // the event loop gets a turn, when the result cannot have landed yet.
        EXPECT_TRUE(window->save_running());
        EXPECT_FALSE(window->close_button()->isEnabled());
        // The close box waits for the save.
        EXPECT_FALSE(window->close_costing_form_dialog());
        EXPECT_EQ(status(), QStringLiteral("Saving Costing Form DKL100..."));
        ASSERT_TRUE(wait_saved(window));
    }
    // One line is counted, the typed SN-1; the picked F-100 is not reported as created.
    EXPECT_TRUE(status().startsWith(QStringLiteral("Costing row updated. Warning: BOM item created for 1 line(s)."))) << status().toStdString();
    EXPECT_FALSE(window->has_unsaved_edits());
    // The New line's code became a draft BOM item of the style.
    bool created = false;
    // Looks each key up with a null default, so an item that lacks one compares as different and
    // does not raise an error.
    for (const auto& item : store::list_bom_items(db_path_))
        created = created || (item.value("item_code", Json()) == "SN-1" && item.value("status", Json()) == "draft");
    EXPECT_TRUE(created);
    auto forms = store::list_costing_forms(db_path_, "DKL100");
    ASSERT_EQ(forms.size(), 1u);
    // The price is kept as the text that was typed: "4.20" does not become 4.2.
    EXPECT_EQ(forms[0]["buyer_target"], "4.20");
    EXPECT_EQ(forms[0]["qty"], "1500");
    ASSERT_EQ(forms[0]["material_lines"].size(), 2u);
    EXPECT_EQ(forms[0]["material_lines"][1]["item_code"], "SN-1");
    // The worksheet rows took the common fields.
    auto imports = store::get_all_costing_imports(db_path_);
    ASSERT_FALSE(imports.empty());
    // Both worksheet rows belong to DKL100, so the one description edited in the form has to reach
    // each of them.
    for (const auto& item : imports[0]["items"]) EXPECT_EQ(item["description"], "Knit tee, rib neck");

    // A second save sends only what changed: the lines keep their ids, nothing doubles.
    lines->setData(lines->index(0, 7), QStringLiteral("3.5"), Qt::EditRole);
    EXPECT_TRUE(lines->cell_dirty(0, 7));
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    forms = store::list_costing_forms(db_path_, "DKL100");
    // Still two lines: the second save updated the stored ones and did not append them again.
    ASSERT_EQ(forms[0]["material_lines"].size(), 2u);
    EXPECT_EQ(forms[0]["material_lines"][0]["price"], "3.5");
    // What is stored is the tables' base now: nothing of them counts as an edit.
    EXPECT_FALSE(lines->has_edits());
    EXPECT_FALSE(window->logistics_editor()->model()->has_edits());
    shoot(window, "costing_form_en");

    // Close and reopen: the same tab and size.
    window->tabs()->setCurrentIndex(3);
    window->resize(1000, 700);
    // Taken before the close, as the window cannot be asked once it is gone.
    const std::string geometry = window_geometry_text(window);
    ASSERT_TRUE(window->close_costing_form_dialog());
    EXPECT_EQ(app_->ui_state()["costing_form_tab"], "logistics");
    EXPECT_EQ(app_->ui_state()["costing_form_state"], "normal");
    EXPECT_EQ(app_->ui_state()["costing_form_geometry"], geometry);
    // Closing takes the window off the module's list on a later turn of the event loop. Waiting
    // for that keeps the count in open_first_row() right, and the old pointer is not used again.
    ASSERT_TRUE(test::wait_until([&] { return module_->form_windows().empty(); }, 5000));
    window = open_first_row();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->selected_tab_key(), "logistics");
    EXPECT_EQ(window->height(), 700);
    EXPECT_EQ(window->material_editor()->model()->rowCount(), 2);
    window->close_costing_form_dialog(true);
}

// Checks that a BOM item made on the server by a costing save reaches the BOM page through the
// shared record store, without the page loading again.
TEST_P(CostingFormScreen, TheBomItemsASaveCreatesShowOnTheBomPageAtOnce) {
    // Stored before the app starts, so the BOM page loads exactly one row and the new one can be
    // told from it.
    store::save_bom_item(db_path_, Record{{"item_id", "OLD-1"}, {"item_code", "OLD-1"}, {"item_name", "Thread"},
                                          {"style_code", "DKL100"}, {"bom_version", "TP"}});
    start("admin", true);
    ASSERT_NE(bom_, nullptr);
    ASSERT_EQ(app_->records<data::bom::BomItemStore>().snapshot()->rows.size(), 1u);
    import_rows();
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    CostingLineModel* lines = window->material_editor()->model();
    window->material_editor()->button("new")->click();
    lines->setData(lines->index(0, 0), QStringLiteral("SN-7"), Qt::EditRole);
    lines->setData(lines->index(0, 1), QStringLiteral("Snap"), Qt::EditRole);
    // Taken just before the save. An equal token at the end shows that no load of the BOM page was
    // started in between, so the row came by another way.
    const std::uint64_t loads = app_->loads().load_token("bom");
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    ASSERT_TRUE(status().startsWith(QStringLiteral("Costing row updated. Warning: BOM item created for 1 line(s).")))
        << status().toStdString();
    // The page shows the stored item without a load of its own, beside the one it had.
    ASSERT_TRUE(test::wait_until([&] { return bom_->page()->shown_count() == 2; }, 10000));
    // The copies are held in a local because the pointer below points into them and would dangle
    // if the vector were a temporary.
    const std::vector<Record> held = app_->records<data::bom::BomItemStore>().copies();
    const Record* shown = nullptr;
    for (const auto& row : held)
        if (row.value("item_code", Json()) == "SN-7") shown = &row;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->value("item_name", Json()), "Snap");
    EXPECT_EQ(shown->value("status", Json()), "draft");
    // The test never gives the new item an id, so one found here was assigned during the save.
    EXPECT_FALSE(record_trimmed(*shown, "item_id").empty());
    EXPECT_EQ(held.size(), 2u);
    // These two checks are the point of the test: the second row is shown, yet no load was started
    // and none is under way.
    EXPECT_EQ(app_->loads().load_token("bom"), loads);
    EXPECT_FALSE(app_->module_data_loading("bom"));
    window->close_costing_form_dialog(true);
}

// A change of option replaces the window with one for the other option, so unsaved edits would be
// lost. The test answers no, then yes.
TEST_P(CostingFormScreen, ChangingTheOptionAsksWhenEditsAreUnsaved) {
    CostingFormWindow* window = open_with_an_unsaved_edit();
    ASSERT_NE(window, nullptr);
    answer_ = false;
    window->reopen_for_option("3");
    ASSERT_EQ(questions_.size(), 1u);
    // After a no the choice has to show the option the window still holds; otherwise the list
    // would say 3 above the form of option 1.
    EXPECT_EQ(window->option_choice()->currentText(), QStringLiteral("1"));
    // A condition that is never true makes this a plain pause that keeps the event loop running.
    // It gives a window opened by mistake the time to appear before the count is checked.
    test::wait_until([] { return false; }, 200);
    EXPECT_EQ(module_->form_windows().size(), 1u);

    answer_ = true;
    // The new window may take the old one's address: the old one is known gone by its guard.
    QPointer<CostingFormWindow> first(window);
    window->reopen_for_option("3");
    ASSERT_TRUE(test::wait_until([&] { return first.isNull() && module_->form_windows().size() == 1; }, 5000));
    CostingFormWindow* third = module_->form_windows()[0];
    EXPECT_EQ(third->window_record()["option"], "3");
    EXPECT_EQ(third->option_choice()->currentText(), QStringLiteral("3"));
    // The yes dropped the edit; it did not save it on the way out.
    EXPECT_TRUE(store::list_costing_forms(db_path_, "DKL100").empty());
    third->close_costing_form_dialog(true);
}

// Holds the store's write access on a second thread so that a save stays unfinished for as long as
// the test needs, and changes the option meanwhile. The change has to wait, then go through
// without a question once the edits are stored.
TEST_P(CostingFormScreen, ChangingTheOptionWhileASaveRunsWaitsForTheSavesResult) {
    CostingFormWindow* window = open_with_an_unsaved_edit();
    ASSERT_NE(window, nullptr);

    // Another writer holds the whole store, so the save's form store waits on the server.
    std::promise<void> release;
    // The future is shared and copied into the thread, which waits on its own copy.
    std::shared_future<void> released = release.get_future().share();
    // Set on the holder thread and read on the test's thread, hence atomic.
    std::atomic<bool> holding{false};
    std::thread holder([&, released] {
        store::with_transaction(db_path_, store::Access::Write, [&](store::Connection& conn) {
            // Removes a setting this test never stores, so no data it relies on changes; the
            // statement is there to make the transaction a writing one.
            conn.execute("DELETE FROM app_settings WHERE setting_key = ?", {"nothing"});
            holding = true;
            // The wait is limited to four seconds, so the holder ends even if it is never released
            // and the join cannot hang. The pause below uses a tenth of that time.
            released.wait_for(std::chrono::seconds(4));
        });
    });
    // Lets the holder go and joins it, on the explicit call or at the end of the scope, whichever
    // comes first. Without the destructor a failed ASSERT would leave the test with a joinable
    // thread, which ends the whole process. It is declared after the promise and the thread, so it
    // is destroyed before the things it refers to.
    struct Release {
        std::promise<void>& promise;
        std::thread& thread;
        bool done = false;
        void operator()() {
            // A promise can be set and a thread joined only once; after the explicit call the
            // destructor finds this flag and does nothing.
            if (done) return;
            done = true;
            promise.set_value();
            thread.join();
        }
        ~Release() { (*this)(); }
    } free_store{release, holder};
    // The save must not start before the lock is held, or it could finish at once and the test
    // would prove nothing.
    ASSERT_TRUE(test::wait_until([&] { return holding.load(); }, 5000));

    window->save_action();
    ASSERT_TRUE(window->save_running());
    QPointer<CostingFormWindow> first(window);
    // Asked for while the save is running: the window has to remember the wish and act on it
    // later, as nothing calls it a second time.
    window->reopen_for_option("3");
    // The save's result comes first: no question about edits it is storing, and
    // the window stays while the save runs.
    test::wait_until([] { return false; }, 400);
    EXPECT_TRUE(questions_.empty());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(window->save_running());
    EXPECT_EQ(module_->form_windows().size(), 1u);

    // Returns only after the holder thread has ended, so from here on the save can proceed.
    free_store();
    // The stored edits need no question; the option changes once the save landed.
    ASSERT_TRUE(test::wait_until([&] { return first.isNull() && module_->form_windows().size() == 1; }, 10000));
    EXPECT_TRUE(questions_.empty());
    auto stored = store::list_costing_forms(db_path_, "DKL100");
    ASSERT_EQ(stored.size(), 1u);
    // The edit went to the option the save started with, not to the one that was asked for
    // meanwhile.
    EXPECT_EQ(stored[0]["option"], "1");
    EXPECT_EQ(stored[0]["buyer_target"], "5");
    CostingFormWindow* third = module_->form_windows()[0];
    EXPECT_EQ(third->window_record()["option"], "3");
    third->close_costing_form_dialog(true);
}

// Two clients change the same values from the same starting point. Keep editing must leave both
// sides as they are, reload must take the stored values only where they clash, and the save after
// that must go through.
TEST_P(CostingFormScreen, AnotherClientsChangeOfTheSameLineGivesTheConflictDialogAndKeepsTheEdits) {
    // The form exists with one line when the window opens.
    costing::CostingFormCache other_cache;
    Record seeded = costing::empty_stored_costing_form("DKL100", "1");
    seeded["material_lines"] = Json::array({Record{{"item_code", "A"}, {"price", "1"}}});
    // A context and cache of its own make this a second client of the same server, so the window
    // learns nothing of its changes until it saves.
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    // The returned record is what the server now holds; it is the starting point from which the
    // other client's next change is worked out.
    Record stored = data::costing::save_costing_form_record_to_source(other, other_cache, seeded);
    start();
    import_rows();
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    CostingLineModel* lines = window->material_editor()->model();
    ASSERT_EQ(lines->rowCount(), 1);

    // The other client changes the header and the line's price.
    Record theirs = stored;
    // The stored quantity was empty when the window opened. The window filled in 1500 from the
    // worksheet and the other client now stores 777, so both sides have moved away from it.
    theirs["qty"] = "777";
    theirs["material_lines"][0]["price"] = "2";
    // The last argument is the version the change was made from. The window still starts from that
    // older version, which is what makes its next save clash.
    data::costing::save_costing_form_record_to_source(other, other_cache, theirs, stored);

    // This user changes the same price and a field nobody else changed; the
    // window's quantity (the worksheet rows' total) meets the other's too.
    lines->setData(lines->index(0, 7), QStringLiteral("9"), Qt::EditRole);
    window->field("buyer_target")->setText(QStringLiteral("4.5"));
    // Reads the database afresh at each call, so it shows what is stored and not what the window
    // holds.
    auto stored_price = [&] {
        return store::list_costing_forms(db_path_, "DKL100")[0]["material_lines"][0]["price"];
    };
    // Keep editing: nothing is stored, every edit stays in the window.
    window->save_action();
    std::vector<QStringList> rows;
    // The second argument is the answer given to the dialog: false keeps editing, true reloads.
    // The call returns the names of the clashing values and fills rows with the cells shown for
    // them.
    const QStringList named = test::answer_edit_conflict(window, false, &rows);
    // The buyer target is missing from the list because only this user changed it.
    ASSERT_EQ(named, (QStringList{QStringLiteral("Qty"), QStringLiteral("Material line A: Price")}));
    // Each row gives the value's name, then what is stored, then what this user typed.
    EXPECT_EQ(rows[1], (QStringList{QStringLiteral("Material line A: Price"), QStringLiteral("2"), QStringLiteral("9")}));
    ASSERT_TRUE(wait_saved(window));
    EXPECT_TRUE(messages_.empty() || messages_.back().indexOf(QStringLiteral("Price")) == -1);  // no box of its own
    EXPECT_EQ(lines->rows()[0]["price"], "9");
    EXPECT_EQ(window->field("buyer_target")->text(), QStringLiteral("4.5"));
    EXPECT_EQ(stored_price(), "2");
    // A clash in two values holds back the whole save: the buyer target, which nobody disputes, is
    // not stored either.
    EXPECT_EQ(store::list_costing_forms(db_path_, "DKL100")[0]["buyer_target"], "");

    // Reload: the conflicting price and the other's quantity as stored, this user's other edit kept.
    window->save_action();
    // Keeping the edits did not settle anything, so the same two values clash again on the next
    // save.
    ASSERT_EQ(test::answer_edit_conflict(window, true).size(), 2);
    ASSERT_TRUE(wait_saved(window));
    EXPECT_EQ(lines->rows()[0]["price"], "2");
    EXPECT_EQ(window->field("qty")->text(), QStringLiteral("777"));
    EXPECT_EQ(window->field("buyer_target")->text(), QStringLiteral("4.5"));
    // After the reload just the buyer target still differs from what is stored, and that alone
    // makes the window unsaved.
    EXPECT_TRUE(window->has_unsaved_edits());
    EXPECT_EQ(stored_price(), "2");

    // The next save stores the kept edit over the other user's values.
    window->save_action();
    // No dialog is answered this time. The reload made the stored values the new starting point,
    // so 777 and 2 are no longer seen as changes of this user.
    ASSERT_TRUE(wait_saved(window));
    auto forms = store::list_costing_forms(db_path_, "DKL100");
    EXPECT_EQ(forms[0]["buyer_target"], "4.5");
    EXPECT_EQ(forms[0]["qty"], "777");
    EXPECT_EQ(forms[0]["material_lines"][0]["price"], "2");
    EXPECT_FALSE(window->has_unsaved_edits());
    window->close_costing_form_dialog(true);
}

// Two clients change different lines of one form, which is no conflict: the save has to merge
// them, and the window has to show the other client's part too, not just its own.
TEST_P(CostingFormScreen, AfterASaveTheWindowShowsTheStoredFormWithAnotherClientsLineAndItsFigures) {
    // Two lines stored before the window opens; another client changes the first line's price,
    // this user the second line's consumption.
    costing::CostingFormCache other_cache;
    Record seeded = costing::empty_stored_costing_form("DKL100", "1");
    seeded["material_lines"] = Json::array({Record{{"item_code", "FAB-A"}, {"consumption", "1"}, {"price", "2.50"}},
                                            Record{{"item_code", "TRM-B"}, {"consumption", "1"}, {"price", "0.95"}}});
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    Record stored = data::costing::save_costing_form_record_to_source(other, other_cache, seeded);
    start();
    import_rows();
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    window->tabs()->setCurrentIndex(5);
    window->refresh_summary();
    // The lines alone come to 1 x 2.50 + 1 x 0.95 = 3.45 before the changes, and to 1 x 2.75 + 1.5
    // x 0.95 = 4.175 after both.
    const QString fob_before = window->summary_value("fob")->text();
    CostingLineModel* lines = window->material_editor()->model();
    ASSERT_EQ(lines->rowCount(), 2);

    Record theirs = stored;
    theirs["material_lines"][0]["price"] = "2.75";
    data::costing::save_costing_form_record_to_source(other, other_cache, theirs, stored);

    // Row 1 is the other line, so this edit and the stored price change touch no common value.
    lines->setData(lines->index(1, 4), QStringLiteral("1.5"), Qt::EditRole);
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    EXPECT_FALSE(window->has_unsaved_edits());
    // Both changes are stored, and the window shows both, its figures worked out from them.
    auto forms = store::list_costing_forms(db_path_, "DKL100");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0]["material_lines"][0]["price"], "2.75");
    EXPECT_EQ(forms[0]["material_lines"][1]["consumption"], "1.5");
    EXPECT_EQ(lines->rows()[0]["price"], "2.75");
    EXPECT_EQ(lines->rows()[1]["consumption"], "1.5");
    // Read without calling refresh_summary() again: the landed save has to have brought the
    // figures up to date by itself.
    const QString fob_after = window->summary_value("fob")->text();
    window->close_costing_form_dialog(true);
    ASSERT_TRUE(test::wait_until([&] { return module_->form_windows().empty(); }, 5000));
    CostingFormWindow* reopened = open_first_row();
    ASSERT_NE(reopened, nullptr);
    reopened->tabs()->setCurrentIndex(5);
    reopened->refresh_summary();
    // Equality with the reopened window alone would also hold if neither had changed, so the
    // figure must differ from the first one as well.
    EXPECT_NE(fob_after, fob_before);
    EXPECT_EQ(fob_after, reopened->summary_value("fob")->text());
    reopened->close_costing_form_dialog(true);
}

// The direct call and the Close button must both ask. Each no leaves the window and its edit
// alone, and the yes closes it without storing.
TEST_P(CostingFormScreen, CloseWithUnsavedEditsAsksAndKeepsTheWindowWhenTheUserSaysNo) {
    CostingFormWindow* window = open_with_an_unsaved_edit();
    ASSERT_NE(window, nullptr);
    QPointer<CostingFormWindow> guard(window);
    answer_ = false;
    EXPECT_FALSE(window->close_costing_form_dialog());
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], QStringLiteral("Costing Form DKL100 has changes that are not saved. Close and drop them?"));
    window->close_button()->click();
    EXPECT_EQ(questions_.size(), 2u);
    // A window that is closing may be deleted a moment later, so the guard is checked after a
    // short run of the event loop.
    test::wait_until([] { return false; }, 100);
    ASSERT_FALSE(guard.isNull());
    EXPECT_EQ(window->field("buyer_target")->text(), QStringLiteral("5"));

    answer_ = true;
    window->close_button()->click();
    EXPECT_EQ(questions_.size(), 3u);
    ASSERT_TRUE(test::wait_until([&] { return module_->form_windows().empty(); }, 5000));
    EXPECT_TRUE(store::list_costing_forms(db_path_, "DKL100").empty());
}

// A save that cannot reach the server must end, name the failure both in a message and in the
// status line, and leave the edits to be saved later.
TEST_P(CostingFormScreen, ASaveWithTheServerGoneSaysSoUnderASavingTitleAndKeepsTheEdits) {
    CostingFormWindow* window = open_with_an_unsaved_edit();
    ASSERT_NE(window, nullptr);
    std::vector<QString> titles;
    // Replaces the callback set by open_first_row(), which drops the title; here the title is part
    // of what is checked.
    window->show_message = [&](const QString& title, const QString& text, bool) {
        titles.push_back(title);
        messages_.push_back(text);
    };
    server_->stop();
    // Drops the connections the client keeps for reuse, so the save has to connect anew and meets
    // the stopped server.
    net::forget_kept_connections();
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], QStringLiteral("Saving Costing Form"));
    EXPECT_TRUE(messages_.back().contains(QStringLiteral("Connection failed"))) << messages_.back().toStdString();
    // The status line says the failure, not the save that was running.
    EXPECT_FALSE(status().startsWith(QStringLiteral("Saving"))) << status().toStdString();
    EXPECT_EQ(status(), messages_.back());
    EXPECT_TRUE(window->has_unsaved_edits());
    EXPECT_EQ(window->field("buyer_target")->text(), QStringLiteral("5"));
    window->close_costing_form_dialog(true);
}

// Checks that the record store feeds every view of it: a save, a copy and a delete made through
// the page must reach a second list that never asks for them.
TEST_P(CostingFormScreen, ASavedFormShowsInTheOpenPageAndASecondViewOfTheStoreAtOnce) {
    start();
    import_rows();
    data::costing::CostingStyleStore& styles = app_->records<data::costing::CostingStyleStore>();
    ASSERT_TRUE(styles.loaded());
    // A second view of the same store, as another module's page would be.
    ListPageOptions options;
    options.table_key = "costing_second_view";
    options.title_key = "costing_styles_section";
    options.columns = {{"style_code", "costing_style_column", 110}, {"status", "status", 90}};
    auto* second = new ListPage(app_->widget_host(), nullptr, std::move(options));
    // Owns the second list; the plain pointer is just for use below. As a local it is destroyed at
    // the end of the test body, before the fixture's app.
    std::unique_ptr<ListPage> held(second);
    second->view_store(styles);
    // The number of rows before anything changes; the later counts are this number, one more after
    // the copy, and this number again after the delete.
    const std::size_t listed = second->row_count();
    ASSERT_EQ(listed, module_->rows().size());
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    const std::string id = module_->rows()[module_->shown()[0]].id;
    ASSERT_EQ(second->row(id)->value("status", Json()), "draft");

    // What both views show when the store tells of the save: before any reload of the page.
    std::string page_status, second_status;
    // Looks at both views from inside the store's own notification, so a status seen here was
    // there before a reload could bring it. Changes of other rows are passed over. The
    // subscription is kept in a local so that it lasts through the test.
    auto watch = styles.subscribe([&](const data::RecordChange& change, const data::Snapshot&) {
        if (std::find(change.changed.begin(), change.changed.end(), id) == change.changed.end()) return;
        for (const auto& row : module_->rows())
            if (row.id == id) page_status = row.status;
        if (const Record* row = second->row(id)) second_status = record_text(*row, "status");
    });
    // Compared after the save: an unchanged count shows that the new status was handed to the
    // views and not fetched by a fresh load.
    const std::size_t loads = styles.load_count();
    window->status_choice()->setCurrentText(QStringLiteral("checking"));
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    ASSERT_TRUE(test::wait_until([&] { return !page_status.empty(); }, 5000));
    EXPECT_EQ(page_status, "checking");
    EXPECT_EQ(second_status, "checking");
    EXPECT_EQ(second->row_count(), listed);
    EXPECT_EQ(styles.load_count(), loads);  // no view read the store again

    // A delete drops the option from every view: a copy made option 2 first.
    window->close_costing_form_dialog(true);
    // The reload after the save brings the worksheet rows the save changed (the row's season with them).
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("costing"); }, 10000));
    ASSERT_EQ(module_->shown().size(), 1u);
    // The id is taken from the reloaded rows, not carried over from before the save.
    const std::string saved_id = module_->rows()[module_->shown()[0]].id;
    // The row opened by its tick cell is ticked already.
    module_->page()->clear_ticks();
    // Copy works on ticked rows and wants exactly one, hence the cleared ticks before this.
    module_->page()->set_ticked(saved_id, true);
    module_->button("copy")->click();
    ASSERT_TRUE(test::wait_until([&] { return !module_->copying(); }, 10000));
    ASSERT_TRUE(test::wait_until([&] { return second->row_count() == listed + 1; }, 5000));
    std::string copied;
    // The copy is recognised by its option, 2, as its id is not known beforehand.
    for (const auto& row : module_->rows())
        if (row.option == "2") copied = row.id;
    ASSERT_FALSE(copied.empty());
    ASSERT_NE(second->row(copied), nullptr);
    // Says yes to the question before the delete, which would otherwise wait for a user.
    module_->confirm = [](const QString&, const QString&) { return true; };
    module_->page()->clear_ticks();
    module_->page()->set_ticked(copied, true);
    module_->button("delete_style")->click();
    // The page being done and the second list having dropped the row are separate events, so each
    // is awaited.
    ASSERT_TRUE(test::wait_until([&] { return !module_->busy(); }, 10000));
    ASSERT_TRUE(test::wait_until([&] { return second->row_count() == listed; }, 5000));
    EXPECT_EQ(second->row(copied), nullptr);
    for (const auto& row : module_->rows()) EXPECT_NE(row.id, copied);
    // Only the copy may go: the option it was made from stays, with the status saved earlier.
    ASSERT_NE(second->row(saved_id), nullptr);
    EXPECT_EQ(second->row(saved_id)->value("status", Json()), "checking");
}

// A user who may edit but not approve must be refused before anything is sent, both when saving as
// approved and when asking for a link.
TEST_P(CostingFormScreen, ApprovingWithoutTheRightStoresNothing) {
    // The whole settings record is read, extended and written back, so the other permissions stay
    // as they were.
    Json permissions = store::load_permission_settings_from_db(db_path_);
    // Editing and importing are granted because the steps below need them; what is left to refuse
    // is the approval alone. It is stored before start(), so the session begins with these rights.
    permissions["user_overrides"]["editor@x.com"] = {
        {"role_hint", "user"},
        {"actions", {{"action.costing.edit_row", true}, {"action.costing.import_ws", true}}}};
    store::save_permission_settings_to_db(db_path_, permissions);
    start("user");
    import_rows();
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    window->status_choice()->setCurrentText(QStringLiteral("approved"));
    window->save_action();
    // The refusal comes within the call, so neither a running save nor a wait is involved.
    EXPECT_FALSE(window->save_running());
    EXPECT_EQ(status(), QStringLiteral("You do not have permission to use Approve Costing."));
    window->material_editor()->link_requested();
    EXPECT_FALSE(window->link_running());
    // Gives a save that slipped through time to reach the database before it is checked to be
    // empty.
    test::wait_until([] { return false; }, 300);
    EXPECT_TRUE(store::list_costing_forms(db_path_, "DKL100").empty());
    window->close_costing_form_dialog(true);
}

// Copying takes the next free option number. It also stores the copied option if that existed only
// as worksheet rows, since it would otherwise vanish from the list beside its stored copy.
TEST_P(CostingFormScreen, CopyStoresTheNextOptionAndTheListKeepsTheCopiedOne) {
    start();
    import_rows();
    ASSERT_FALSE(module_->shown().empty());
    // Nothing is ticked yet, so this call must stop at the message and copy nothing.
    module_->copy_selected_costing_option();
    EXPECT_EQ(messages_.back(), QStringLiteral("Please tick exactly one style to copy."));
    // Lists the options of DKL100 in the order the page shows them, read anew at each call.
    auto options_shown = [&] {
        std::vector<std::string> options;
        for (std::size_t at : module_->shown())
            if (module_->rows()[at].style->value("style_code", std::string()) == "DKL100")
                options.push_back(module_->rows()[at].option);
        return options;
    };
    ASSERT_EQ(options_shown(), std::vector<std::string>{"1"});
    for (std::size_t at : module_->shown())
        if (module_->rows()[at].style->value("style_code", std::string()) == "DKL100")
            module_->toggle_tick(module_->rows()[at].id);
    module_->button("copy")->click();
    ASSERT_TRUE(test::wait_until([&] { return !module_->copying(); }, 10000));
    // Option 1 is the only one so far, so the copy becomes 2.
    EXPECT_EQ(status(), QStringLiteral("Copied DKL100 to option 2."));
    // The option copied had never been saved: it is stored too, so it stays in the list beside its copy.
    auto forms = store::list_costing_forms(db_path_, "DKL100");
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0]["option"], "1");
    EXPECT_EQ(forms[1]["option"], "2");
    EXPECT_EQ(options_shown(), (std::vector<std::string>{"1", "2"}));
    // The copy clears the ticks. If one were left, the next tick would make two and the page would
    // refuse to copy.
    EXPECT_TRUE(module_->ticked().empty());

    // A second copy of option 2 takes option 3 and stores nothing else.
    for (std::size_t at : module_->shown())
        if (module_->rows()[at].option == "2") module_->toggle_tick(module_->rows()[at].id);
    module_->button("copy")->click();
    ASSERT_TRUE(test::wait_until([&] { return !module_->copying(); }, 10000));
    EXPECT_EQ(status(), QStringLiteral("Copied DKL100 to option 3."));
    // One more than before: option 2 was stored already, so just the new option 3 is added.
    EXPECT_EQ(store::list_costing_forms(db_path_, "DKL100").size(), 3u);
    EXPECT_EQ(options_shown(), (std::vector<std::string>{"1", "2", "3"}));
}

// Measures that a large form does not block the event loop, neither on opening nor when each of
// its tabs is shown for the first time.
TEST_P(CostingFormScreen, AFormOfSixHundredLinesOpensWithoutAStall) {
    // The form is stored before the page loads, so its lines come from the page's form cache.
    Json lines = Json::array();
    for (int n = 0; n < 300; ++n)
        lines.push_back(Record{{"item_code", "M" + std::to_string(n)}, {"name", "Jersey"}, {"consumption", "1.25"},
                               {"uom", "YARD"}, {"price", "3.1"}, {"currency", "USD"}, {"usage_scope", "All"}});
    Record form = costing::empty_stored_costing_form("DKL100", "1");
    // The same 300 lines serve as material and as production lines, which makes the 600.
    form["material_lines"] = lines;
    form["actual_lines"] = lines;
    costing::CostingFormCache other_cache;
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    data::costing::save_costing_form_record_to_source(other, other_cache, form);
    start();
    import_rows();
    // Lets the page finish its first painting, so that the watch does not count it as part of the
    // opening.
    test::wait_until([] { return false; }, 500);

    CostingFormWindow* window = nullptr;
    {
        // The form is read and its rows made on the runner; each tab is built
        // when it first shows (10 to 42 ms a tab here under the suite's
        // load). The opening itself, the process's first window of its kind,
        // still takes 100 to 300 ms under that load: the margin is for it.
        test::StallWatch watch("Opening a costing form of 600 lines", 300);
        window = open_first_row();
        ASSERT_NE(window, nullptr);
        for (int i = 0; i < window->tabs()->count(); ++i) {
            // Each tab gets a short run of the event loop, so its building and painting happen
            // while the watch is still in place.
            window->tabs()->setCurrentIndex(i);
            test::wait_until([] { return false; }, 20);
        }
    }
    EXPECT_EQ(window->material_editor()->model()->rowCount(), 300);
    EXPECT_EQ(window->actual_editor()->model()->rowCount(), 300);
    // Building all tabs from stored lines must not look like an edit.
    EXPECT_FALSE(window->has_unsaved_edits());
    window->close_costing_form_dialog(true);
}

// Checks the lazy building of tabs from two sides: what is not needed stays unbuilt, and what is
// built later neither loses an earlier edit nor adds a false one.
TEST_P(CostingFormScreen, TabsAreBuiltWhenTheyFirstShowAndAnEditBeforeTheOthersStaysAnEdit) {
    start();
    // Set before the window is made, because the window chooses its first tab from this state.
    app_->ui_state()["costing_form_tab"] = "material";
    // Makes a fresh setup for each window, so the second one starts without the first one's edits.
    auto setup_of = [] {
        CostingFormWindow::Setup setup;
        setup.item = Record{{"style_code", "DKL100"},
                            {"variants", Json::array({Record{{"style_code", "DKL100"}, {"total_units", "120"}}})}};
        setup.record = costing::empty_stored_costing_form("DKL100", "1");
        setup.record["material_lines"] =
            Json::array({Record{{"item_code", "A"}, {"consumption", "2"}, {"price", "3"}, {"usage_scope", "All"}}});
        setup.forms = std::make_shared<costing::CostingFormCache>();
        // The window is made directly here and not through the page, so the rows are prepared by
        // hand before it is given the setup.
        CostingFormWindow::prepare_rows(setup);
        return setup;
    };
    // A guarded pointer, because the window is deleted after it closes and the end of the test
    // waits for that.
    QPointer<CostingFormWindow> window = new CostingFormWindow(*app_, app_->main_window(), setup_of());
    window->show();
    // What the tabs hold so far, without building the others.
    auto built_editor = [&] { return window->tabs()->widget(2)->findChild<CostingLineEditor*>(); };
    // show() alone does not build the tab; that follows on the next turn of the event loop, which
    // has not run yet.
    EXPECT_FALSE(window->tab_built(2));
    EXPECT_EQ(built_editor(), nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->tab_built(2); }, 5000));
    ASSERT_NE(built_editor(), nullptr);
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    // A pause in which the remaining tabs could be built in the background, so the check below
    // shows that they are not.
    test::wait_until([] { return false; }, 100);
    for (int index : {0, 1, 3, 4, 5, 6}) EXPECT_FALSE(window->tab_built(index)) << index;
    EXPECT_EQ(window->tabs()->widget(0)->findChild<QLineEdit*>("collection"), nullptr);
    // Showing a tab builds it.
    window->tabs()->setCurrentIndex(6);
    // No wait is needed here: unlike the first tab, one that is switched to is built within the
    // call.
    EXPECT_TRUE(window->tab_built(6));
    EXPECT_FALSE(window->tab_built(1));
    // An edit made before the other tabs exist stays an edit once they do.
    CostingLineModel* lines = built_editor()->model();
    // The price goes from 3 to 4 while most tabs do not exist. Building them must not reset it or
    // take 4 as the stored value.
    lines->setData(lines->index(0, 7), QStringLiteral("4"), Qt::EditRole);
    EXPECT_EQ(window->field("qty")->text(), QStringLiteral("120"));  // asking for a field builds the rest
    EXPECT_TRUE(window->built());
    EXPECT_EQ(window->field("style_code")->text(), QStringLiteral("DKL100"));
    // The manufacturer's style feeds the style code, with the spaces at both ends removed. It is
    // set back afterwards, so that the price is the only edit left.
    window->field("mfg_style")->setText(QStringLiteral(" DKL101 "));
    EXPECT_EQ(window->field("style_code")->text(), QStringLiteral("DKL101"));
    window->field("mfg_style")->setText(QStringLiteral("DKL100"));
    EXPECT_TRUE(window->has_unsaved_edits());
    // With the old price back nothing counts as an edit: values are compared with the stored ones,
    // and having been touched is not enough.
    lines->setData(lines->index(0, 7), QStringLiteral("3"), Qt::EditRole);
    EXPECT_FALSE(window->has_unsaved_edits());
    window->close_costing_form_dialog(true);

    // The figures build the tabs they come from, and no other.
    QPointer<CostingFormWindow> second = new CostingFormWindow(*app_, app_->main_window(), setup_of());
    second->show();
    second->refresh_summary();
    for (int index : {2, 3, 4, 5}) EXPECT_TRUE(second->tab_built(index)) << index;
    EXPECT_FALSE(second->tab_built(0));
    // Consumption 2 x price 3 = 6; this line has no loss percentage, so nothing is added.
    EXPECT_EQ(second->summary_value("fob")->text(), QStringLiteral("6"));
    EXPECT_FALSE(second->has_unsaved_edits());
    second->close_costing_form_dialog(true);
    ASSERT_TRUE(test::wait_until([&] { return window.isNull() && second.isNull(); }, 5000));
}

// Follows Link BOM from an approved form to its two results: the production lines of the form, and
// the production version in the style's tech pack.
TEST_P(CostingFormScreen, LinkBomShowsItsResultAndFillsTheProductionLines) {
    // The tech pack starts without any consumption version, so a production version found at the
    // end was made by this test.
    store::save_tech_pack_record(db_path_, Record{{"style_code", "DKL100"}, {"consumption_versions", Json::array()}});
    start();
    import_rows();
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    CostingLineModel* lines = window->material_editor()->model();
    window->material_editor()->button("add")->click();
    lines->setData(lines->index(0, 4), QStringLiteral("1.5"), Qt::EditRole);
    window->status_choice()->setCurrentText(QStringLiteral("approved"));
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    // The save alone creates no production lines, so the one seen after the link comes from the
    // link.
    ASSERT_EQ(window->actual_editor()->model()->rowCount(), 0);

    window->material_editor()->link_requested();
    EXPECT_TRUE(window->link_running());
    EXPECT_EQ(status(), QStringLiteral("Linking BOM item list for DKL100..."));
    // wait_saved() also waits for a running link, not just for a save.
    ASSERT_TRUE(wait_saved(window));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Linked BOM item list for DKL100."))) << status().toStdString();
    // The window shows the production lines the link stored, and holds no unsaved edits.
    ASSERT_EQ(window->actual_editor()->model()->rowCount(), 1);
    EXPECT_EQ(window->actual_editor()->model()->rows()[0]["item_code"], "F-100");
    EXPECT_FALSE(window->has_unsaved_edits());
    EXPECT_TRUE(window->isVisible());
    auto forms = store::list_costing_forms(db_path_, "DKL100");
    ASSERT_EQ(forms.size(), 1u);
    ASSERT_EQ(forms[0]["actual_lines"].size(), 1u);
    EXPECT_EQ(forms[0]["actual_lines"][0]["consumption"], "1.5");
    // The tech pack's production version took the line.
    auto tech_pack = store::get_tech_pack_record(db_path_, "DKL100");
    ASSERT_TRUE(tech_pack.has_value());
    bool production = false;
    // The code and the consumption have to match on the same line of a production version; either
    // of them found elsewhere does not count.
    for (const auto& version : (*tech_pack)["consumption_versions"])
        if (version["version_type"] == "production")
            for (const auto& line : version["lines"])
                production = production || (line["bom_item_code"] == "F-100" && line["consumption"] == "1.5");
    EXPECT_TRUE(production) << tech_pack->dump();
    window->close_costing_form_dialog(true);
}

// The consumption versions a save and a Link BOM stored: the style's tech-pack
// window, opened afterwards from the session's records, shows them.
TEST_P(CostingFormScreen, TheTechPackWindowOpenedAfterASaveOrALinkShowsTheNewConsumption) {
    // An empty tech pack is stored before the app starts, so the session has a record of the style
    // for later saves to change.
    store::save_tech_pack_record(db_path_, Record{{"style_code", "DKL100"}, {"consumption_versions", Json::array()}});
    start();
    auto& tech_packs = app_->records<data::techpack::TechPackStore>();
    // Asks for the tech packs with a callback that ignores them, simply to get them loaded. The
    // saves below then meet records already held in the session, which must not stay as they were.
    tech_packs.read([](const data::Snapshot&) {});
    ASSERT_TRUE(test::wait_until([&] { return tech_packs.loaded(); }, 20000));
    import_rows();
    CostingFormWindow* window = open_first_row();
    ASSERT_NE(window, nullptr);
    // The consumption of one version of the tech pack as the window opened on the style shows it.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    // Opens the tech pack window, reads the F-100 consumption from the version of the given type
    // and closes the window again, so that each call sees a newly opened one. The result is empty
    // if the window, the version or the line is missing.
    auto shown = [&](const char* type) {
        TechPackDetailWindow* opened = open_tech_pack_detail_window(*app_, Record{{"style_code", "DKL100"}});
        if (opened && !shots.isEmpty()) {
            opened->resize(1240, 760);
            opened->notebook()->setCurrentWidget(opened->tab_frame("consumption"));
            test::wait_until([&] { return opened->build_count("consumption") > 0; }, 5000);
            test::wait_until([] { return false; }, 300);
            opened->grab().save(shots + QStringLiteral("/costing_then_tech_pack_%1.png").arg(QLatin1String(type)));
        }
        std::string consumption;
        if (opened && opened->row())
            for (const auto& version : opened->row()->value("consumption_versions", Json::array()))
                if (version.value("version_type", Json()) == type)
                    for (const auto& line : version.value("lines", Json::array()))
                        if (line.value("bom_item_code", Json()) == "F-100") consumption = json_text(line["consumption"]);
        if (opened) opened->close();
        return consumption;
    };
    CostingLineModel* lines = window->material_editor()->model();
    window->material_editor()->button("add")->click();
    lines->setData(lines->index(0, 4), QStringLiteral("1.5"), Qt::EditRole);
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    EXPECT_EQ(shown("costing"), "1.5");

    // A second save with another value shows that an existing costing version is updated, not just
    // created once.
    lines->setData(lines->index(0, 4), QStringLiteral("1.75"), Qt::EditRole);
    window->status_choice()->setCurrentText(QStringLiteral("approved"));
    window->save_action();
    ASSERT_TRUE(wait_saved(window));
    EXPECT_EQ(shown("costing"), "1.75");
    window->material_editor()->link_requested();
    ASSERT_TRUE(wait_saved(window));
    // The link passes on the consumption last saved, 1.75, and not the 1.5 of the first save.
    EXPECT_EQ(shown("production"), "1.75");
    window->close_costing_form_dialog(true);
}

// Longer words in another language and a smaller window are what break a layout, so each language
// is tried at two sizes on every tab.
TEST_P(CostingFormScreen, EveryTabHoldsItsLayoutInBothLanguages) {
    start();
    import_rows();
    for (const char* language : {"en", "vi"}) {
        // Set before the form is opened, so the window is built with the texts of that language.
        app_->texts().set_current_language(language);
        CostingFormWindow* window = open_first_row();
        ASSERT_NE(window, nullptr);
        // One picked and one empty line, so the material table is measured with rows in it.
        window->material_editor()->button("add")->click();
        window->material_editor()->button("new")->click();
        // Makes sure the second language is really in force; otherwise the loop would measure the
        // English texts twice.
        if (std::string(language) == "vi")
            EXPECT_NE(window->tabs()->tabText(2), QStringLiteral("Material Cost"));
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            auto faults = tab_layout_faults(window, size);
            // The message is worked out only when the check fails, so front() is never called on
            // an empty list.
            EXPECT_TRUE(faults.empty()) << language << " " << size.width() << ": " << faults.front();
        }
        window->resize(1240, 760);
        shoot(window, std::string("costing_form_") + language + "_1240");
        window->close_costing_form_dialog(true);
        // The next round opens its own window and counts from this list, so the old one has to be
        // gone first.
        ASSERT_TRUE(test::wait_until([&] { return module_->form_windows().empty(); }, 5000));
    }
    app_->texts().set_current_language("en");
}

MORAVEL_STORE_TEST_SUITE(CostingFormScreen);

}  // namespace
}  // namespace moravel::gui
