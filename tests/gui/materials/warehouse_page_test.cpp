// The Warehouse page and its forms driven as a user drives them, against a
// real moravel-server on loopback (SQLite and PostgreSQL): a new user's
// MAIN and RM; a receipt against an approved line shows in the receipts and
// the stock at once; a receipt past its line asks first; an issue lowers the
// stock, a draft receipt does not raise it; a quantity typed with a comma is
// refused with the text kept; another client's change of the same field is
// the conflict naming it, the input kept; a record deleted meanwhile opens no
// form; a delete of an issue changed meanwhile names it; an unreachable
// server keeps the rows shown; the pages and forms at laptop and desktop sizes.
#include "core/timeutil.h"
#include "data/materials/source.h"
#include "data/materials/warehouse_stores.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/materials/material_issue_form.h"
#include "gui/materials/material_receipt_form.h"
#include "gui/materials/warehouse_form.h"
#include "gui/materials/warehouse_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <chrono>
#include <deque>

using namespace moravel;
using namespace moravel::gui;
using domain::materials::MaterialKind;

namespace {

// The local calendar day, not the UTC one, as year-month-day text. Stored issues take it as it
// stands, while the receipt form's date is compared after conversion to its display form.
std::string wh_today() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"); }

// The shown rows of a page, each as its cells by column key.
std::vector<Record> shown_rows(ListPage* page) {
    // The rows are copied, so a result kept in a test does not change when the page reloads.
    std::vector<Record> rows;
    for (std::size_t at = 0; at < page->shown_count(); ++at) rows.push_back(page->shown_row(at));
    return rows;
}

// The other client's edit of the issue stored with 30: the path of the cell, the value it had, the
// value it gets and the label the conflict shows. The 30 has to match what stored_issue was given.
RecordEdits issued_qty_edit() {
    RecordEdits edits;
    edits.cells.push_back({Json::array({"issued_qty"}), "30", "30.5", "Issued Qty"});
    return edits;
}

// Finds a form that a page action opened without handing back a pointer. Hidden windows are
// skipped because a closed form may still exist until Qt deletes it. Gives null when no such form
// is visible, so it can be polled with wait_until and can also prove that none opened.
template <class Form>
Form* open_form() {
    Form* found = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<QDialog*>(window))
            if (auto* typed = dynamic_cast<Form*>(form); typed && typed->isVisible()) found = typed;
    return found;
}

}  // namespace

// Fixture that signs an app in to the test server and swaps the page's warning and question
// dialogs for recorders, so a test reads the texts and scripts the answers. Records stored through
// ctx() bypass the app's widgets: stored before start() they arrive with the first load, stored
// later they act as another client's work.
class WarehousePageScreens : public test::SignedInServerTest {
protected:
    void start(QSize size = QSize(1240, 760)) {
        warehouse_dialogs().warn = [this](QWidget*, const QString&, const QString& text) {
            messages_.push_back(text.toStdString());
        };
        // Each question takes the next scripted answer, and with none left the answer is no. A
        // question the test did not plan for therefore never lets an action go ahead.
        warehouse_dialogs().ask = [this](QWidget*, const QString&, const QString& text) {
            questions_.push_back(text.toStdString());
            if (answers_.empty()) return false;
            bool yes = answers_.front();
            answers_.pop_front();
            return yes;
        };
        // This call fills module_, so page() and the tests can use it only after start(). Waiting
        // for the load lets a test read the first rows straight away.
        app_ = test::start_signed_in_app(token_, module_, "admin", size);
        ASSERT_TRUE(test::wait_for_module_load(*app_, "warehouse", 20000));
    }
    void TearDown() override {
        // The hooks hold this fixture's pointer, so they are cleared before it goes away. Forms
        // still open, for example after a failed assertion, are deleted while the app they were
        // opened on still exists; the base teardown comes last.
        warehouse_dialogs() = {};
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<WarehouseDocumentForm*>(window)) delete window;
        test::SignedInServerTest::TearDown();
    }
    ListPage* page(WarehouseModule::Tab tab) { return module_->page(tab); }
    // An order line as the Purchasing page stores it.
    Record stored_line(const char* qty, const char* status = "approved") {
        // The quantity is text, as in the records the pages show. The returned record is what the
        // receipt form takes as its order line.
        return data::materials::create_material_document_in_source(
            ctx(), MaterialKind::PurchaseOrder,
            Record{{"mpo_number", "MPO-001"}, {"style_code", "ABC123"}, {"item_code", "FAB-01"},
                   {"item_name", "Shell fabric"}, {"ordered_qty", qty}, {"purchase_uom", "M"}, {"status", status}});
    }
    Record stored_issue(const char* number, const char* qty) {
        // Needs no receipt before it: the tests store issues while there is no stock at all. The
        // returned record carries the issue_id and updated_at used later to select and delete it.
        return data::materials::create_material_document_in_source(
            ctx(), MaterialKind::Issue,
            Record{{"issue_number", number}, {"warehouse_code", "RM"}, {"style_code", "ABC123"}, {"item_code", "FAB-01"},
                   {"item_name", "Shell fabric"}, {"issued_qty", qty}, {"uom", "M"}, {"issue_date", wh_today()}});
    }
    // The inventory row of RM's FAB-01 in M, once it shows `on_hand`.
    bool stock_shows(const char* on_hand) {
        // Polls because the stock is read again in the background after a save. Quantities are
        // compared as text, so "70" does not match "70.0". The item is not compared, which is
        // enough while the test keeps a single item in stock.
        return test::wait_until([&] {
            for (const auto& row : shown_rows(page(WarehouseModule::Inventory)))
                if (row.value("warehouse_code", "") == "RM" && row.value("on_hand_qty", "") == on_hand) return true;
            return false;
        }, 15000);
    }
    Record stock_row() {
        auto rows = shown_rows(page(WarehouseModule::Inventory));
        // With no rows an empty object comes back, so a later value() gives its default and the
        // expectation fails with a readable text.
        return rows.empty() ? Record::object() : rows.front();
    }
    template <class Form>
    bool closed(const QPointer<Form>& form) {
        // A form counts as closed when it is hidden or already deleted; the QPointer turns null in
        // the second case. A timeout gives false, which lets the caller print the last warning as
        // the reason.
        return test::wait_until([&] { return !form || !form->isVisible(); }, 15000);
    }
    void select(WarehouseModule::Tab tab, const std::string& id) { ASSERT_TRUE(page(tab)->select_id(id)) << id; }
    void save_shot(const std::string& name, QWidget* widget) {
        // Pictures are written only when the variable names a folder, and only in the SQLite run,
        // so the PostgreSQL run does not write the same names again. Pending events are handled
        // first so that the grab shows the finished layout.
        const QString shots = qEnvironmentVariable("MORAVEL_WAREHOUSE_SHOTS");
        if (shots.isEmpty() || store::using_postgres()) return;
        QCoreApplication::processEvents();
        widget->grab().save(shots + "/" + QString::fromStdString(name) + ".png");
    }

    WarehouseModule* module_ = nullptr;
    // Both lists grow through a test until it clears them, so an expected size counts the earlier
    // texts too.
    std::vector<std::string> messages_, questions_;
    std::deque<bool> answers_;
};

// One order line of 150 followed through: 100 received gives a stock of 100, 30 issued leaves 70,
// and a draft of 60 leaves it at 70.
TEST_P(WarehousePageScreens, ANewUsersReceiptAndIssueShowInTheListsAndTheStockAtOnce) {
    start();
    // A new user: MAIN and RM, no documents.
    auto warehouses = shown_rows(page(WarehouseModule::Warehouses));
    // The count is checked first because the set below would merge duplicates. The set itself
    // makes the order of the rows irrelevant.
    ASSERT_EQ(warehouses.size(), 2u);
    std::set<std::string> names;
    for (const auto& w : warehouses) names.insert(w.value("warehouse_code", "") + " " + w.value("warehouse_name", "") +
                                                  " " + w.value("status", ""));
    EXPECT_EQ(names, (std::set<std::string>{"MAIN Main Warehouse active", "RM Raw Material Warehouse active"}));
    EXPECT_EQ(module_->status_label()->text(), "Warehouses: 2 | Receipts: 0 | Issues: 0");
    EXPECT_EQ(page(WarehouseModule::Inventory)->empty_label()->text(),
              "No stock yet: approved receipts and issues show here.");

    Record line = stored_line("150");
    test::StallWatch watch("receipt and issue through their forms");
    QPointer<MaterialReceiptForm> receipt = open_material_receipt_detail_window(*app_, std::nullopt, line);
    ASSERT_TRUE(receipt);
    // The summary needs both the order lines and the receipt history, which arrive after the
    // window opens. Here it is 150 ordered less 0 received, so 150 remain.
    ASSERT_TRUE(test::wait_until([&] { return receipt->lines_loaded() && receipt->history_loaded(); }, 15000));
    EXPECT_EQ(receipt->line("mpo_number")->text(), "MPO-001");
    EXPECT_EQ(receipt->line("style_code")->text(), "ABC123");
    EXPECT_EQ(receipt->line("uom")->text(), "M");
    EXPECT_EQ(receipt->choice("warehouse_code")->currentText(), "RM");
    EXPECT_EQ(receipt->line("receipt_date")->text().toStdString(),
              domain::materials::material_display_date(wh_today()));
    EXPECT_EQ(receipt->line("receipt_number")->text(), "given at save");
    EXPECT_EQ(receipt->line_choice()->currentText(), "MPO-001 | ABC123 | FAB-01 | Shell fabric");
    EXPECT_EQ(receipt->summary()->text(),
              "Ordered: 150 M | Approved received before this receipt: 0 | Remaining to receive: 150 | History rows: 0");
    receipt->line("received_qty")->setText("100");
    // Approval has to be chosen: a receipt saved without touching the status is a draft, as the
    // last part of this test shows.
    receipt->choice("status")->setCurrentText("approved");
    receipt->save_button()->click();
    ASSERT_TRUE(closed(receipt)) << (messages_.empty() ? "" : messages_.back());
    // At once: the receipt listed with its number, the stock counted, the counts read again.
    ASSERT_TRUE(stock_shows("100"));
    // Read without another wait: once the stock shows 100, the receipt behind it has to be listed
    // as well.
    auto receipts = shown_rows(page(WarehouseModule::Receipts));
    ASSERT_EQ(receipts.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the number open.
    EXPECT_EQ(receipts[0].value("receipt_number", "").rfind("GR-", 0), 0u);
    EXPECT_TRUE(test::wait_until([&] {
        return module_->status_label()->text() == "Warehouses: 2 | Receipts: 1 | Issues: 0";
    }, 15000)) << module_->status_label()->text().toStdString();

    // An issue: "30,5" is refused naming the field, the text kept; 30 lowers the stock.
    QPointer<MaterialIssueForm> issue = open_material_issue_detail_window(*app_);
    // RM can be picked only once the warehouses are loaded, and a new user has two.
    ASSERT_TRUE(test::wait_until([&] { return issue->choice("warehouse_code")->count() == 2; }, 15000));
    issue->choice("warehouse_code")->setCurrentText("RM");
    issue->line("style_code")->setText("ABC123");
    issue->line("item_code")->setText("FAB-01");
    issue->line("uom")->setText("M");
    issue->line("issued_qty")->setText("30,5");
    issue->save_button()->click();
    // No wait here: the refusal has to come within the click itself. A size of 1 also shows that
    // saving the receipt gave no warning.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("Issued Qty"), std::string::npos) << messages_[0];
    EXPECT_TRUE(issue->isVisible());
    EXPECT_EQ(issue->line("issued_qty")->text(), "30,5");
    issue->line("issued_qty")->setText("30");
    issue->save_button()->click();
    ASSERT_TRUE(closed(issue)) << (messages_.empty() ? "" : messages_.back());
    ASSERT_TRUE(stock_shows("70"));
    EXPECT_EQ(stock_row().value("ordered_qty", ""), "150");
    EXPECT_EQ(stock_row().value("received_qty", ""), "100");
    EXPECT_EQ(stock_row().value("issued_qty", ""), "30");
    EXPECT_EQ(shown_rows(page(WarehouseModule::Issues)).size(), 1u);

    // A draft receipt is listed, not counted; one past the line asks first.
    receipt = open_material_receipt_detail_window(*app_, line);
    ASSERT_TRUE(test::wait_until([&] { return receipt->lines_loaded() && receipt->history_loaded(); }, 15000));
    EXPECT_EQ(receipt->summary()->text(),
              "Ordered: 150 M | Approved received before this receipt: 100 | Remaining to receive: 50 | History rows: 1");
    receipt->line("received_qty")->setText("60");
    receipt->save_button()->click();  // 160 of 150: asked, no
    // The 100 already approved plus 60 makes 160 against 150, so even a draft is asked about. No
    // answer is scripted yet, which means no.
    ASSERT_TRUE(test::wait_until([&] { return questions_.size() == 1; }, 15000));
    EXPECT_NE(questions_[0].find("Approved received quantity will exceed ordered quantity"), std::string::npos);
    EXPECT_NE(questions_[0].find("Approved received: 100"), std::string::npos) << questions_[0];
    // The form has to be enabled again before the second save, since a click on a disabled button
    // does nothing.
    EXPECT_TRUE(test::wait_until([&] { return receipt->isEnabled(); }, 5000));
    EXPECT_TRUE(receipt->isVisible());
    EXPECT_EQ(receipt->line("received_qty")->text(), "60");
    answers_ = {true};
    receipt->save_button()->click();  // yes: stored as a draft
    ASSERT_TRUE(closed(receipt));
    EXPECT_TRUE(test::wait_until([&] { return shown_rows(page(WarehouseModule::Receipts)).size() == 2; }, 15000));
    // An unchanged value proves something only when no read is still under way. Without this wait,
    // 70 could be merely the stock from before the draft was counted.
    EXPECT_TRUE(test::wait_until([&] { return app_->runner().job_count() == 0 && module_->reads_running() == 0; }, 15000));
    EXPECT_EQ(stock_row().value("on_hand_qty", ""), "70");
}

// IS-1 is changed and IS-2 deleted behind the page's back, each while the page still shows the old
// row. The steps depend on that stale row, so their order matters.
TEST_P(WarehousePageScreens, AnotherClientsChangeIsTheConflictAndAGoneRecordOpensNoForm) {
    Record kept = stored_issue("IS-1", "30");
    Record gone = stored_issue("IS-2", "5");
    start();
    ASSERT_EQ(shown_rows(page(WarehouseModule::Issues)).size(), 2u);
    const std::string id = kept.value("issue_id", "");

    // Edit without a selection.
    page(WarehouseModule::Issues)->table()->clearSelection();
    module_->edit_selected(WarehouseModule::Issues);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Please select one row first.");

    // Another client corrects the quantity while this one changes it too: the conflict names it, the input stays.
    select(WarehouseModule::Issues, id);
    module_->edit_selected(WarehouseModule::Issues);
    // The form does not appear within the call, so it is looked for until it is visible.
    ASSERT_TRUE(test::wait_until([&] { return open_form<MaterialIssueForm>() != nullptr; }, 15000));
    QPointer<MaterialIssueForm> form = open_form<MaterialIssueForm>();
    // Runs after the form has loaded 30. The store then holds 30.5 and the input becomes 31, three
    // different values for one field.
    data::materials::edit_material_document_in_source(
        ctx(), MaterialKind::Issue, id, issued_qty_edit());
    form->line("issued_qty")->setText("31");
    form->line("reason")->setText("cutting");
    form->save_button()->click();
    const QStringList named = test::answer_edit_conflict(form, false);
    // The reason was changed only in this form, so it is no conflict and must not be named.
    EXPECT_EQ(named, QStringList{"Issued Qty"});
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->line("issued_qty")->text(), "31");
    EXPECT_EQ(form->line("reason")->text(), "cutting");
    form->close();

    // A record deleted meanwhile: said so, no form, its row leaves.
    data::materials::delete_material_document_from_source(ctx(), MaterialKind::Issue, gone.value("issue_id", ""),
                                                          gone.value("updated_at", ""));
    // Selected before any wait, while the deleted row is still listed; once the event loop runs,
    // the row leaves and could not be selected.
    select(WarehouseModule::Issues, gone.value("issue_id", ""));
    messages_.clear();
    module_->edit_selected(WarehouseModule::Issues);
    ASSERT_TRUE(test::wait_until([&] { return !messages_.empty(); }, 15000));
    EXPECT_EQ(messages_[0], "This record was deleted by another user.");
    EXPECT_EQ(open_form<MaterialIssueForm>(), nullptr);
    // The list hears of the store's change on the next turn of the event loop.
    EXPECT_TRUE(test::wait_until([&] { return shown_rows(page(WarehouseModule::Issues)).size() == 1u; }, 5000));

    // The page holds the issue as loaded; another client changed it since: the delete names it and leaves it.
    messages_.clear();
    // The yes is ready for a question before the delete, so that a refusal comes from the changed
    // record and not from the answer.
    answers_ = {true};
    select(WarehouseModule::Issues, id);
    const Record shown = *page(WarehouseModule::Issues)->selected_row();
    EXPECT_EQ(shown.value("issued_qty", ""), "30");  // the page's row as it was loaded
    module_->delete_selected(WarehouseModule::Issues);
    ASSERT_TRUE(test::wait_until([&] { return !messages_.empty(); }, 15000));
    EXPECT_NE(messages_[0].find("IS-1"), std::string::npos) << messages_[0];
    EXPECT_EQ(shown_rows(page(WarehouseModule::Issues)).size(), 1u);

    // F5 shows the other client's value; an unreachable server keeps the rows shown.
    module_->refresh_warehouse_module();
    ASSERT_TRUE(test::wait_until([&] {
        // The row is looked up afresh on each poll and may be absent, hence the null check.
        const Record* row = page(WarehouseModule::Issues)->row(id);
        return row && row->value("issued_qty", "") == "30.5";
    }, 15000));
    // Only the client's address changes; the test server keeps running. Nothing is expected to
    // listen on port 1, so the connection fails, and the failure is read from the status text
    // instead of a warning.
    app_->data().set_server_settings(test::server_settings_for("http://127.0.0.1:1"));
    module_->refresh_warehouse_module();
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("warehouse"); }, 20000));
    EXPECT_NE(app_->status_text().toStdString().find("Connection failed"), std::string::npos)
        << app_->status_text().toStdString();
    EXPECT_EQ(shown_rows(page(WarehouseModule::Issues)).size(), 1u);
    EXPECT_EQ(shown_rows(page(WarehouseModule::Warehouses)).size(), 2u);
}

TEST_P(WarehousePageScreens, AWarehouseFormRefusesAMissingNameAndASecondCodeKeepingTheInput) {
    start();
    QPointer<WarehouseForm> form = open_warehouse_detail_window(*app_);
    EXPECT_EQ(form->line("status")->text(), "active");
    // Lower case on purpose: it has to collide with the RM every new user gets. The missing name
    // is refused first, within the click, while the taken code is reported only after a wait.
    form->line("warehouse_code")->setText("rm");
    form->save_button()->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Please fill in both Warehouse Code and Warehouse Name.");
    form->line("warehouse_name")->setText("Second raw");
    form->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return messages_.size() == 2; }, 15000));
    EXPECT_NE(messages_[1].find("Warehouse Code"), std::string::npos) << messages_[1];
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->line("warehouse_name")->text(), "Second raw");
    form->line("warehouse_code")->setText("qc");
    form->save_button()->click();
    ASSERT_TRUE(closed(form));
    EXPECT_TRUE(test::wait_until([&] { return shown_rows(page(WarehouseModule::Warehouses)).size() == 3; }, 15000));
    EXPECT_TRUE(test::wait_until([&] {
        return module_->status_label()->text() == "Warehouses: 3 | Receipts: 0 | Issues: 0";
    }, 15000));
}

// Four rounds, two sizes by two languages, each with a newly started app. The two records are
// stored once, outside the loops, and serve all rounds.
TEST_P(WarehousePageScreens, ThePagesAndFormsFitLaptopAndDesktopInBothLanguages) {
    stored_line("150");
    stored_issue("IS-1", "12.5");
    for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
        for (const char* language : {"en", "vi"}) {
            SCOPED_TRACE(std::to_string(size.width()) + language);
            start(size);
            app_->texts().set_current_language(language);
            app_->main_window()->update_translations();
            const std::string tag = std::to_string(size.width()) + "_" + language;
            // The index is cast to the page's Tab, so the enum values 0 to 3 have to follow the
            // order of the tabs.
            for (int tab = 0; tab < 4; ++tab) {
                module_->tabs()->setCurrentIndex(tab);
                // Lets the layout settle after the tab change; the button widths measured next
                // would otherwise be out of date.
                QCoreApplication::processEvents();
                for (auto* b : page(WarehouseModule::Tab(tab))->toolbar()->findChildren<QPushButton*>())
                    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->text().toStdString();
                save_shot("warehouse_tab" + std::to_string(tab) + "_" + tag, app_->main_window());
            }
            EXPECT_TRUE(module_->status_label()->isVisible());
            QPointer<MaterialReceiptForm> receipt = open_material_receipt_detail_window(*app_);
            ASSERT_TRUE(test::wait_until([&] { return receipt->lines_loaded(); }, 15000));
            // This form was opened without an order line, so its history is waited for only after
            // the first line is chosen.
            receipt->choose_line(0);
            ASSERT_TRUE(test::wait_until([&] { return receipt->history_loaded(); }, 15000));
            EXPECT_TRUE(receipt->save_button()->isVisible());
            save_shot("receipt_form_" + tag, receipt);
            receipt->close();
            QPointer<MaterialIssueForm> issue = open_material_issue_detail_window(*app_);
            save_shot("issue_form_" + tag, issue);
            issue->close();
            QPointer<WarehouseForm> warehouse = open_warehouse_detail_window(*app_);
            save_shot("warehouse_form_" + tag, warehouse);
            warehouse->close();
            QCoreApplication::processEvents();
            // The app is destroyed before the next round starts another. From here until start()
            // fills it again, module_ must not be used.
            app_.reset();
            QCoreApplication::processEvents();
        }
    }
}

// Parameterised tests run only through an instantiation, which is what gives the tests above their
// stores.
MORAVEL_STORE_TEST_SUITE(WarehousePageScreens);
