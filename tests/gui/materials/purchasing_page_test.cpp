// The Purchasing page and the material order line form with the real widgets
// against the real moravel-server (SQLite and PostgreSQL): a line made,
// edited and deleted shows in the list at once and another client's after
// the refresh; the received column sums the approved receipts of each line;
// Receive needs an approved line; the search and the order; the buttons
// follow the rights; another user's change of the same field is named and
// the form keeps what was typed; bad input is named and nothing is lost.
#include "core/permissions.h"
#include "data/materials/material_po_store.h"
#include "data/materials/source.h"
#include "data/materials/warehouse_stores.h"
#include "domain/bom/suppliers.h"
#include "domain/materials/document_rules.h"
#include "domain/materials/records.h"
#include "gui/bom/bom_module.h"
#include "gui/bom/supplier_list_window.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/materials/material_po_window.h"
#include "gui/materials/material_receipt_form.h"
#include "gui/materials/purchasing_module.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/materials.h"
#include "store/permissions_store.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;
namespace dmat = moravel::domain::materials;

namespace {

// The extra fields are written last and so win over the defaults: {"supplier_name", "Sun Trims"}
// replaces Fabtex, while a key that is not among the defaults, such as unit_price, is added.
// Quantities are kept as text, as the form's fields hold them.
Record order_line(const char* id, const char* mpo, const char* date, const char* status, Record extra = Record::object()) {
    Record line{{"record_id", id}, {"mpo_number", mpo}, {"order_date", date}, {"supplier_name", "Fabtex"},
                {"style_code", "ST1"}, {"item_code", "FAB-01"}, {"item_name", "Shell fabric"},
                {"ordered_qty", "100"}, {"purchase_uom", "M"}, {"status", status}};
    for (const auto& [key, value] : extra.items()) line[key] = value;
    return line;
}

// po_record_id is what ties a receipt to its line. The MPO number is MPO-001 for every receipt
// made here, also for those of L2, so a sum grouped by the number instead of the line id would
// give wrong totals. No receipt_id is set; a test that edits or deletes the receipt later adds its
// own.
Record receipt_of(const char* line, const char* qty, const char* status) {
    return Record{{"po_record_id", line}, {"mpo_number", "MPO-001"}, {"item_code", "FAB-01"},
                  {"received_qty", qty}, {"uom", "M"}, {"status", status}, {"receipt_date", "2026-03-06"}};
}

}  // namespace

// Runs the page in a signed-in app against a server and looks at the result from two sides: cell()
// and shown_mpos() read what the page shows, stored_lines() what the database holds. Lines and
// receipts that the first load should bring must be stored before start(); whatever is stored
// later stays unknown to the page until a refresh or a handover.
class PurchasingPage : public test::SignedInServerTest {
protected:
    // Builds the app with both modules, shows it and waits for the first load of the purchasing
    // page. An ASSERT in here leaves only this helper, not the test that called it.
    void start(QSize size = QSize(1240, 760), const std::string& role = "admin") {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                              {"session_token", token_}};
        start.modules = {test::made_module(bom_), test::made_module(purchasing_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        app_->switch_module("purchasing");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "purchasing", 20000));
        // Replaced after the load, so messages_ holds what the module says from here on, and no
        // message box has to be answered by hand.
        purchasing_->show_message = [this](const QString&, const QString& text) { messages_.push_back(text); };
    }
    // A line stored as another client stores it.
    Record store_line(const Record& line) {
        // Writes straight to the database, past the server and this client's record stores, so the
        // page does not learn of it by itself.
        return store::create_material_document(db_path_, dmat::material_document_rules(), store::MaterialTable::PurchaseOrder,
                                               line, "2026-03-05 08:00:00")
            .record;
    }
    void store_receipt(const Record& receipt) {
        store::create_material_document(db_path_, dmat::material_document_rules(), store::MaterialTable::Receipt, receipt,
                                        "2026-03-06 08:00:00");
    }
    // Reads the database directly, so a check on it proves what was really saved and not just what
    // the page claims.
    std::vector<Record> stored_lines() {
        return store::list_material_documents(db_path_, dmat::material_document_rules(), store::MaterialTable::PurchaseOrder);
    }
    QString cell(const std::string& record_id, const char* column) {
        DataTableModel* model = purchasing_->page()->table()->table_model();
        int row = model->row_of(QString::fromStdString(record_id));
        // A line that is not in the list gives a text no real cell has. A waiting check can so
        // keep polling while the row is absent, and no index is built from a negative row.
        if (row < 0) return QStringLiteral("<none>");
        return model->data(model->index(row, model->column_index(QString::fromLatin1(column)))).toString();
    }
    std::vector<std::string> shown_mpos() {
        std::vector<std::string> out;
        // Goes by shown position, so comparing the result checks the filter and the order at the
        // same time.
        for (std::size_t p = 0; p < purchasing_->page()->shown_count(); ++p)
            out.push_back(record_trimmed(purchasing_->page()->shown_row(p), "mpo_number"));
        return out;
    }
    MaterialPoWindow* open_line(const std::string& id) {
        // The edit button works on the selected row, so the selection comes first. A failed
        // selection is reported but does not stop the helper.
        EXPECT_TRUE(purchasing_->page()->select_id(id));
        purchasing_->button("edit")->click();
        return purchasing_->last_window();
    }
    // Saves the form and waits for its answer.
    void save(MaterialPoWindow* window) {
        // A form that saved well may close and be deleted while this waits, so it is watched
        // through a QPointer, which turns null then. When the form refuses the input it stays
        // alive, and the wait ends as soon as saving() is false. The events processed afterwards
        // let a pending close or deletion finish before the caller looks.
        QPointer<MaterialPoWindow> held(window);
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !held || !held->saving(); }, 20000));
        QApplication::processEvents();
    }

    BomModule* bom_ = nullptr;
    PurchasingModule* purchasing_ = nullptr;
    // Grows through the whole test, and several checks compare its size, so a step that expects
    // exactly one message clears it first.
    std::vector<QString> messages_;
};

TEST_P(PurchasingPage, ALineMadeEditedAndDeletedShowsAtOnceAndAnotherClientsAfterTheRefresh) {
    // The item and the supplier must be in the database before the form opens, because its two
    // completers offer what is stored there.
    ASSERT_TRUE(store::save_bom_item(db_path_, Json{{"item_code", "FAB-01"}, {"item_name", "Shell fabric"},
                                                    {"item_type", "Fabric"}, {"bom_version", "V1"}, {"style_code", "ST1"},
                                                    {"uom", "M"}, {"purchase_uom", "M"}, {"status", "approved"}}));
    // Suppliers are kept as one JSON array in an app setting. The default payload gives the fields
    // that the update below does not name.
    Record fabtex = store::default_supplier_payload();
    fabtex.update({{"supplier_id", "s1"}, {"supplier_code", "FX"}, {"supplier_name", "Fabtex"}, {"status", "Active"}});
    store::set_app_setting(db_path_, domain::bom::SUPPLIER_RECORDS_SETTING, Json::array({fabtex}));
    start();
    EXPECT_EQ(purchasing_->page()->shown_count(), 0u);
    EXPECT_EQ(purchasing_->page()->status_label()->text(), QStringLiteral("Materials PO: 0"));
    auto& records = app_->records<data::materials::MaterialPoStore>();
    // The baseline for the checks after the save and the edit: an equal count later proves that
    // the row came from the server's answer and not from another load of the list.
    const std::size_t loads = records.load_count();

    // New: the supplier and the item come from the choices; the item fills its fields.
    purchasing_->button("new")->click();
    MaterialPoWindow* form = purchasing_->last_window();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->is_new());
    EXPECT_EQ(form->size(), QSize(760, 560));
    // The choices arrive after the form is already open; until then the completers would have
    // nothing to match.
    ASSERT_TRUE(test::wait_until([&] { return form->choices_ready(); }, 20000));
    // The prefix is in small letters and the stored name is "Fabtex", so this also checks that
    // case does not matter. The same holds for "shell" below.
    form->supplier_completer()->setCompletionPrefix(QStringLiteral("fab"));
    ASSERT_EQ(form->supplier_completer()->completionCount(), 1);
    EXPECT_EQ(form->supplier_completer()->currentCompletion(), QStringLiteral("Fabtex"));
    form->entry("supplier_name")->setText(form->supplier_completer()->currentCompletion());
    form->item_completer()->setCompletionPrefix(QStringLiteral("shell"));
    ASSERT_EQ(form->item_completer()->completionCount(), 1);
    // Setting a prefix only filters the choices. The activated signal stands for the user's pick
    // and is what makes the form fill the item's fields.
    emit form->item_completer()->activated(form->item_completer()->completionModel()->index(0, 0));
    EXPECT_EQ(form->entry("item_code")->text(), QStringLiteral("FAB-01"));
    EXPECT_EQ(form->entry("item_name")->text(), QStringLiteral("Shell fabric"));
    EXPECT_EQ(form->entry("style_code")->text(), QStringLiteral("ST1"));
    EXPECT_EQ(form->entry("purchase_uom")->text(), QStringLiteral("M"));
    // The id is not typed anywhere, it can only come from the picked item. The test sets no item
    // id of its own, so it checks just that there is one.
    EXPECT_FALSE(record_trimmed(form->values(), "item_id").empty());
    form->entry("mpo_number")->setText(QStringLiteral("MPO-001"));
    form->entry("order_date")->setText(QStringLiteral("2026-03-05"));
    form->entry("ordered_qty")->setText(QStringLiteral("100"));
    form->status_box()->setCurrentText(QStringLiteral("approved"));
    // Read before the save, because the form may be gone afterwards.
    const std::string id = form->record_id();
    save(form);
    // The streamed text is evaluated only when the assertion fails, that is when there is a
    // message, so front() is not called on an empty vector.
    ASSERT_TRUE(messages_.empty()) << messages_.front().toStdString();
    // In the list at once, from the server's answer: no load.
    ASSERT_EQ(shown_mpos(), std::vector<std::string>{"MPO-001"});
    EXPECT_EQ(records.load_count(), loads);
    EXPECT_EQ(cell(id, "received_qty"), QStringLiteral("0"));
    EXPECT_EQ(cell(id, "status"), QStringLiteral("approved"));
    EXPECT_EQ(purchasing_->page()->status_label()->text(), QStringLiteral("Materials PO: 1"));
    auto stored = stored_lines();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(record_trimmed(stored[0], "record_id"), id);  // the id made at opening
    EXPECT_EQ(record_trimmed(stored[0], "supplier_name"), "Fabtex");
    EXPECT_EQ(record_trimmed(stored[0], "ordered_qty"), "100");

    // Edit: only the changed field is sent; the row changes in place.
    form = open_line(id);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->is_new());
    form->entry("ordered_qty")->setText(QStringLiteral("120"));
    save(form);
    EXPECT_EQ(cell(id, "ordered_qty"), QStringLiteral("120"));
    EXPECT_EQ(records.load_count(), loads);

    // Another client's line shows after the refresh.
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    data::materials::create_material_document_in_source(other, dmat::MaterialKind::PurchaseOrder,
                                                        order_line("L2", "MPO-002", "2026-03-06", "draft"));
    bool refreshed = false;
    // The click checks the button, but it offers nothing to wait for. The direct call that follows
    // passes a callback, and the list is compared only after that has run.
    purchasing_->button("refresh")->click();
    purchasing_->refresh_purchasing_module([&] { refreshed = true; });
    ASSERT_TRUE(test::wait_until([&] { return refreshed; }, 20000));
    EXPECT_EQ(shown_mpos(), (std::vector<std::string>{"MPO-002", "MPO-001"}));

    // Delete: asked, gone from the list and the server at once.
    QString asked;
    // Answers the question in place of the dialog. Returning true lets the delete go on, and the
    // kept text is compared below.
    purchasing_->confirm_delete = [&](const QString& question) {
        asked = question;
        return true;
    };
    ASSERT_TRUE(purchasing_->page()->select_id(id));
    purchasing_->button("delete")->click();
    ASSERT_TRUE(test::wait_until([&] { return !purchasing_->delete_running(); }, 20000));
    // The question has one sentence here because the line has no approved receipts; with some, a
    // second sentence names their number.
    EXPECT_EQ(asked, QStringLiteral("Delete the selected Materials PO line?"));
    EXPECT_EQ(shown_mpos(), std::vector<std::string>{"MPO-002"});
    ASSERT_EQ(stored_lines().size(), 1u);
    EXPECT_TRUE(messages_.empty());
}

// Receive on an approved line opens the goods receipt form with the line; its
// save shows in the line's received column at once, without a refresh.
TEST_P(PurchasingPage, ReceiveOpensTheGoodsReceiptFormAndItsSaveShowsInTheReceivedColumn) {
    store_line(order_line("L1", "MPO-001", "2026-03-04", "approved"));
    start();
    EXPECT_EQ(cell("L1", "received_qty"), QStringLiteral("0"));
    ASSERT_TRUE(purchasing_->page()->select_id("L1"));
    purchasing_->button("receive")->click();
    // The module does not hand out the receipt form, so it is looked for among the visible
    // top-level windows. The QPointer is needed because the form may be deleted once its save is
    // through.
    QPointer<MaterialReceiptForm> form;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<MaterialReceiptForm*>(widget); found && found->isVisible()) form = found;
    ASSERT_TRUE(form) << "Receive opened no goods receipt form";
    // The form fetches its lines and its history in the background, so it is filled in only when
    // both are there.
    ASSERT_TRUE(test::wait_until([&] { return form->lines_loaded() && form->history_loaded(); }, 15000));
    EXPECT_EQ(form->line("mpo_number")->text(), "MPO-001");
    form->line("received_qty")->setText("40");
    form->choice("status")->setCurrentText("approved");
    form->save_button()->click();
    // Either end counts as closed: the form deleted, or still there but hidden. If it stays open,
    // the last message is printed, as that most likely says why.
    ASSERT_TRUE(test::wait_until([&] { return !form || !form->isVisible(); }, 15000))
        << (messages_.empty() ? "" : messages_.back().toStdString());
    // Waited for on its own, since the form's closing does not prove that the column has been
    // updated already.
    EXPECT_TRUE(test::wait_until([&] { return cell("L1", "received_qty") == QStringLiteral("40"); }, 15000))
        << cell("L1", "received_qty").toStdString();
}

// The received column is the exact sum of each line's approved receipts:
// after the load, at once after a receipt saved, changed or deleted in this
// client, and after the refresh for a receipt another client saved.
TEST_P(PurchasingPage, TheReceivedColumnIsTheExactSumAfterTheLoadAfterAReceiptHereAndAfterAnotherClientsAndTheRefresh) {
    store_line(order_line("L1", "MPO-001", "2026-03-04", "approved"));
    store_line(order_line("L2", "MPO-002", "2026-03-05", "approved"));
    // The sum is 0.1 + 0.2 + 12.3456 = 12.6456. In binary floating point 0.1 + 0.2 is already a
    // little more than 0.3, so comparing the exact text catches a sum made with doubles. The draft
    // receipt of 5 must not count.
    for (const char* qty : {"0.1", "0.2", "12.3456"}) store_receipt(receipt_of("L1", qty, "approved"));
    store_receipt(receipt_of("L1", "5", "draft"));
    store_receipt(receipt_of("L2", "0.0001", "approved"));
    start();
    // Polls each named cell until it has exactly the wanted text. EXPECT is used so that one wrong
    // line does not hide the result of the next; the step's name in the output tells which stage
    // failed.
    auto shows = [&](const char* when, std::vector<std::pair<const char*, const char*>> want) {
        for (const auto& [line, text] : want)
            EXPECT_TRUE(test::wait_until([&] { return cell(line, "received_qty") == QString::fromLatin1(text); }, 15000))
                << when << ": " << line << " shows " << cell(line, "received_qty").toStdString() << ", not " << text;
    };
    shows("after the load", {{"L1", "12.6456"}, {"L2", "0.0001"}});

    // Saved here: the answer goes to the receipt store, as the receipt form's save hands it.
    auto& receipts = app_->records<data::materials::GoodsReceiptStore>();
    const auto ctx = app_->data().snapshot();
    Record mine = receipt_of("L2", "0.0002", "approved");
    // A fixed id, so that the edits and the delete below can address this receipt.
    mine["receipt_id"] = "here-1";
    Record saved = data::materials::create_material_document_accepting(*ctx, dmat::MaterialKind::Receipt, mine, "");
    // The call above changed only the server. Handing its answer to the receipt store is the step
    // that the page reacts to: L2 goes from 0.0001 to 0.0003, with no refresh.
    receipts.upsert({saved});
    shows("after a receipt saved here", {{"L1", "12.6456"}, {"L2", "0.0003"}});
    // A cell edit carries the value it started from as its base beside the new one. The base has
    // to match what is stored, so this edit starts from "approved" and the next one from "draft".
    const RecordEdits to_draft = record_cell_edits_from_json(
        Json::object(),
        Json{{"cells", Json::array({Json{{"path", Json::array({"status"})}, {"base", "approved"}, {"value", "draft"}}})}});
    Record changed = data::materials::edit_material_document_accepting(*ctx, dmat::MaterialKind::Receipt, "here-1",
                                                                       to_draft, "");
    receipts.upsert({changed});
    shows("after its status went back to draft", {{"L2", "0.0001"}});
    const RecordEdits approved_again = record_cell_edits_from_json(
        Json::object(),
        Json{{"cells", Json::array({Json{{"path", Json::array({"status"})}, {"base", "draft"}, {"value", "approved"}}})}});
    changed = data::materials::edit_material_document_accepting(*ctx, dmat::MaterialKind::Receipt, "here-1",
                                                                approved_again, "");
    receipts.upsert({changed});
    shows("after it was approved again", {{"L2", "0.0003"}});
    // The delete passes the updated_at of the version it knows. It must come from the latest
    // answer in changed; the one in saved is two edits old.
    ASSERT_TRUE(data::materials::delete_material_document_from_source(*ctx, dmat::MaterialKind::Receipt, "here-1",
                                                                      record_trimmed(changed, "updated_at")));
    receipts.remove({"here-1"});
    shows("after it was deleted", {{"L1", "12.6456"}, {"L2", "0.0001"}});

    // A receipt this client never held, moved by an edit to another line:
    // the line it left loses it at once too.
    Record elsewhere = receipt_of("L1", "0.5", "approved");
    // Created on the server without an upsert, so the receipt store of this client gets no copy of
    // it.
    elsewhere["receipt_id"] = "moved-1";
    elsewhere = data::materials::create_material_document_accepting(*ctx, dmat::MaterialKind::Receipt, elsewhere, "");
    bool read_again = false;
    purchasing_->refresh_purchasing_module([&] { read_again = true; });
    ASSERT_TRUE(test::wait_until([&] { return read_again; }, 20000));
    // Guards the point of this part: if the store held the receipt, the line it leaves could
    // simply be read from that copy. The store may also have no snapshot at all, which counts as
    // not held.
    ASSERT_EQ(receipts.snapshot() ? receipts.snapshot()->find("moved-1") : nullptr, nullptr);
    // The sum still includes the receipt that is not held: 12.6456 + 0.5 = 13.1456.
    shows("after a receipt this client does not hold", {{"L1", "13.1456"}, {"L2", "0.0001"}});
    const RecordEdits to_l2 = record_cell_edits_from_json(
        Json::object(),
        Json{{"cells", Json::array({Json{{"path", Json::array({"po_record_id"})}, {"base", "L1"}, {"value", "L2"}}})}});
    // One upsert has to change two lines although the edited record names only the new one: L1
    // goes back to 13.1456 - 0.5 = 12.6456 and L2 rises to 0.0001 + 0.5 = 0.5001.
    receipts.upsert({data::materials::edit_material_document_accepting(*ctx, dmat::MaterialKind::Receipt, "moved-1",
                                                                       to_l2, "")});
    shows("after it moved to another line", {{"L1", "12.6456"}, {"L2", "0.5001"}});

    // Another client's receipt shows after the refresh.
    store_receipt(receipt_of("L1", "0.0004", "approved"));
    bool refreshed = false;
    purchasing_->refresh_purchasing_module([&] { refreshed = true; });
    ASSERT_TRUE(test::wait_until([&] { return refreshed; }, 20000));
    // 12.6456 + 0.0004 is 12.6460, and the column shows it without the trailing zero.
    shows("after another client's receipt and the refresh", {{"L1", "12.646"}, {"L2", "0.5001"}});
}

TEST_P(PurchasingPage, ReceivedSumsTheApprovedReceiptsAndReceiveNeedsAnApprovedLine) {
    store_line(order_line("L1", "MPO-001", "2026-03-04", "approved", {{"supplier_name", "Fabtex"}}));
    // L2 and L3 share a date, so only the MPO number can decide their order. The item name of L2
    // is in capitals and is its only field with "fab" in it, which makes the search below prove
    // that case is ignored.
    store_line(order_line("L2", "MPO-002", "2026-03-05", "checking",
                          {{"supplier_name", "Sun Trims"}, {"item_code", "ZIP-1"}, {"item_name", "FABRIC SHELL"}}));
    store_line(order_line("L3", "MPO-003", "2026-03-05", "draft",
                          {{"supplier_name", "Sun Trims"}, {"item_code", "ZIP-2"}, {"item_name", "Zipper"}}));
    store_receipt(receipt_of("L1", "30", "approved"));
    store_receipt(receipt_of("L1", "20", "approved"));
    // Not counted: the column shows 30 + 20 = 50, where counting the draft as well would give 100.
    store_receipt(receipt_of("L1", "50", "draft"));
    start();
    // Newest order date first, then the MPO number descending.
    EXPECT_EQ(shown_mpos(), (std::vector<std::string>{"MPO-003", "MPO-002", "MPO-001"}));
    EXPECT_EQ(cell("L1", "received_qty"), QStringLiteral("50"));
    EXPECT_EQ(cell("L2", "received_qty"), QStringLiteral("0"));
    // The cell shows the date in its display form, so the expected text is made by display_value
    // and not written out as stored.
    EXPECT_EQ(cell("L1", "order_date"), QString::fromStdString(display_value(Json("2026-03-04"))));
    EXPECT_EQ(purchasing_->page()->table()->heading_text(QStringLiteral("received_qty")), QStringLiteral("Received"));
    EXPECT_EQ(purchasing_->page()->table()->heading_text(QStringLiteral("purchase_uom")), QStringLiteral("UOM"));

    // Search: the bar's all-fields search over the seven fields.
    purchasing_->page()->bar()->show_search("fab");
    // The search text takes effect on the rows with this refresh. L1 matches through Fabtex and
    // FAB-01, L2 through its item name, and L3 has no "fab" in any field.
    purchasing_->page()->refresh();
    EXPECT_EQ(shown_mpos(), (std::vector<std::string>{"MPO-002", "MPO-001"}));
    EXPECT_EQ(purchasing_->page()->status_label()->text(), QStringLiteral("Materials PO: 2"));
    purchasing_->page()->bar()->clear_filters();
    purchasing_->page()->refresh();
    EXPECT_EQ(purchasing_->page()->status_label()->text(), QStringLiteral("Materials PO: 3"));

    // Receive: a line that is not approved warns and opens nothing.
    std::vector<std::string> received;
    ASSERT_TRUE(purchasing_->page()->select_id("L2"));
    purchasing_->button("receive")->click();  // no action given: only the check runs
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_.back(), QStringLiteral("Only approved Materials PO lines can be received."));
    // With an action set, L2 must still be refused: the second click adds a second message and the
    // action does not run. L1 is approved, so it reaches the action and adds no message.
    purchasing_->set_receive_action([&](const Record& line) { received.push_back(record_trimmed(line, "record_id")); });
    purchasing_->button("receive")->click();
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(purchasing_->page()->select_id("L1"));
    purchasing_->button("receive")->click();
    EXPECT_EQ(received, std::vector<std::string>{"L1"});
    EXPECT_EQ(messages_.size(), 2u);

    // The delete question says what stays; "no" keeps the line.
    QString asked;
    purchasing_->confirm_delete = [&](const QString& question) {
        asked = question;
        return false;
    };
    // L1 is still selected from the receive step. Its two approved receipts are counted in the
    // question, its draft one is not.
    purchasing_->button("delete")->click();
    EXPECT_EQ(asked, QStringLiteral("Delete the selected Materials PO line?\nIts 2 approved goods receipt(s) stay."));
    EXPECT_EQ(stored_lines().size(), 3u);

    // A receipt approved elsewhere: the received column follows the receipts handed over.
    store_receipt(receipt_of("L1", "12.5", "approved"));
    // Hands the module the full list of receipts directly, without a refresh. The approved ones of
    // L1 now make 30 + 20 + 12.5 = 62.5.
    purchasing_->take_receipt_rows(store::list_material_documents(db_path_, dmat::material_document_rules(),
                                                                  store::MaterialTable::Receipt));
    EXPECT_EQ(cell("L1", "received_qty"), QStringLiteral("62.5"));

    // Both languages at the two sizes: nothing cut or overlapping, pictured when asked.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    ASSERT_TRUE(purchasing_->page()->select_id("L1"));
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        app_->main_window()->update_translations();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            app_->main_window()->resize(size);
            // Lets the new size reach the layout; measured before that, the buttons could still
            // have their old widths.
            QApplication::processEvents();
            for (const char* name : {"new", "edit", "receive", "delete", "refresh", "supplier_list", "color_size_code"}) {
                QPushButton* b = purchasing_->button(name);
                // A button narrower than its own text would show it cut, so the width is compared
                // with the text in the current language.
                EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << name << " " << language;
                EXPECT_TRUE(b->isVisible()) << name;
            }
            if (!shots.isEmpty())
                app_->main_window()->grab().save(QDir(shots).filePath(
                    QStringLiteral("purchasing_%1_%2x%3.png").arg(QLatin1String(language)).arg(size.width()).arg(size.height())));
        }
        MaterialPoWindow* form = open_line("L1");
        ASSERT_NE(form, nullptr);
        QApplication::processEvents();
        for (const char* key : {"mpo_number", "supplier_name", "unit_price", "currency"})
            EXPECT_GE(form->entry(key)->width(), 200) << key;
        if (!shots.isEmpty())
            form->grab().save(QDir(shots).filePath(QStringLiteral("material_po_form_%1.png").arg(QLatin1String(language))));
        form->close_button()->click();
        QApplication::processEvents();
    }
    // The loop ends with "vi", so the heading is expected in Vietnamese. The status text is the
    // same as before.
    EXPECT_EQ(purchasing_->page()->table()->heading_text(QStringLiteral("received_qty")), QStringLiteral("Da nhan"));
    EXPECT_EQ(purchasing_->page()->status_label()->text(), QStringLiteral("Materials PO: 3"));
}

// Another user's change of the same field is named and the typed values stay;
// different fields are both kept; bad input is named, the form open with it;
// a delete of a line changed since it loaded leaves it and says so.
TEST_P(PurchasingPage, AnotherUsersChangeIsNamedAndTheFormKeepsWhatWasTyped) {
    store_line(order_line("L1", "MPO-001", "2026-03-04", "draft", {{"unit_price", "2.5"}}));
    start();
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    // Edits the line through a second connection while the page keeps its older copy. The base is
    // read fresh from the database each time, so this edit is not itself a conflict; a field the
    // record lacks gets null as its base. It takes the first stored line, which is enough because
    // this test has just one.
    auto other_edit = [&](const char* field, const char* label, const char* value) {
        Record now = stored_lines()[0];
        RecordEdits edits;
        edits.cells.push_back({Json::array({field}), now.value(field, Json()), Json(value), label});
        data::materials::edit_material_document_in_source(other, dmat::MaterialKind::PurchaseOrder, "L1", edits);
    };

    // ETA here while another approves: both stay.
    MaterialPoWindow* form = open_line("L1");
    ASSERT_NE(form, nullptr);
    // The order matters: the form is already open and knows the status as draft. Its save sends
    // only the ETA, so the approval survives, and the answer brings the new status into the list
    // as well.
    other_edit("status", "Status", "approved");
    form->entry("eta_date")->setText(QStringLiteral("2026-04-01"));
    save(form);
    ASSERT_TRUE(messages_.empty());
    Record stored = stored_lines()[0];
    EXPECT_EQ(record_trimmed(stored, "status"), "approved");
    EXPECT_EQ(record_trimmed(stored, "eta_date"), "2026-04-01");
    EXPECT_EQ(cell("L1", "status"), QStringLiteral("approved"));

    // Both change the price: named, nothing stored; Keep editing keeps the input, Reload the other edit.
    form = open_line("L1");
    ASSERT_NE(form, nullptr);
    other_edit("unit_price", "Unit Price", "3");
    form->entry("unit_price")->setText(QStringLiteral("4"));
    form->entry("currency")->setText(QStringLiteral("USD"));
    std::vector<QStringList> rows;
    QPointer<MaterialPoWindow> held(form);
    // Clicked directly and not through save(), because the question about the conflict has to be
    // answered before the save can end. The form opened with 2.5, the other user stored 3 and 4 is
    // typed here. Answering false keeps the typed values.
    form->save_button()->click();
    EXPECT_EQ(test::answer_edit_conflict(form, false, &rows), QStringList{QStringLiteral("Unit Price")});
    ASSERT_TRUE(held);
    EXPECT_EQ(form->entry("unit_price")->text(), QStringLiteral("4"));
    EXPECT_EQ(form->entry("currency")->text(), QStringLiteral("USD"));
    EXPECT_EQ(record_trimmed(stored_lines()[0], "unit_price"), "3");
    // Keeping the input settled nothing, so the same save asks again. Answering true takes the
    // stored 3 into the price field, while USD stays because nobody else changed the currency.
    form->save_button()->click();
    EXPECT_EQ(test::answer_edit_conflict(form, true), QStringList{QStringLiteral("Unit Price")});
    ASSERT_TRUE(held);
    EXPECT_EQ(form->entry("unit_price")->text(), QStringLiteral("3"));
    EXPECT_EQ(form->entry("currency")->text(), QStringLiteral("USD"));
    // The price now equals the stored one, so only the currency is left to save and no question
    // comes.
    save(form);
    EXPECT_FALSE(held && held->isVisible());
    EXPECT_EQ(record_trimmed(stored_lines()[0], "currency"), "USD");

    // Bad input: named, nothing stored, the form open with its text.
    struct Bad {
        const char* field;
        const char* text;
        const char* named;
    } bad[] = {{"ordered_qty", "12,5", "Ordered Qty"}, {"ordered_qty", "abc", "Ordered Qty"},
               {"order_date", "31/31/2026", "Order Date"}};
    for (const auto& b : bad) {
        messages_.clear();
        form = open_line("L1");
        ASSERT_NE(form, nullptr);
        // Each pass opens a form of its own, so its messages have to be redirected again every
        // time.
        form->show_message = [this](const QString&, const QString& text) { messages_.push_back(text); };
        form->entry(b.field)->setText(QString::fromLatin1(b.text));
        save(form);
        ASSERT_EQ(messages_.size(), 1u) << b.text;
        EXPECT_NE(messages_[0].indexOf(QLatin1String(b.named)), -1) << messages_[0].toStdString();
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->entry(b.field)->text(), QString::fromLatin1(b.text));
        form->close();
    }
    messages_.clear();
    form = open_line("L1");
    form->show_message = [this](const QString&, const QString& text) { messages_.push_back(text); };
    // Both fields are emptied because the message asks for one or the other.
    form->entry("item_code")->clear();
    form->entry("item_name")->clear();
    save(form);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], QStringLiteral("Please enter an item code or item name."));
    form->close();
    // The quantity from the start is still there, so none of the refused saves reached the
    // database.
    EXPECT_EQ(record_trimmed(stored_lines()[0], "ordered_qty"), "100");

    // A delete of a line changed since the page loaded it: it stays, named.
    messages_.clear();
    // This moves the line on to a version the page has not loaded. The delete is sent for the
    // older one, so it is refused with a message that names the line by its MPO number.
    other_edit("note", "Note", "changed elsewhere");
    purchasing_->confirm_delete = [](const QString&) { return true; };
    ASSERT_TRUE(purchasing_->page()->select_id("L1"));
    purchasing_->button("delete")->click();
    ASSERT_TRUE(test::wait_until([&] { return !purchasing_->delete_running(); }, 20000));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].indexOf(QStringLiteral("MPO-001")), -1);
    EXPECT_EQ(stored_lines().size(), 1u);
    ASSERT_TRUE(test::wait_until([&] { return cell("L1", "status") == QStringLiteral("approved"); }, 20000));
    EXPECT_EQ(shown_mpos(), std::vector<std::string>{"MPO-001"});

    // An unreachable server: said, the form open with its text, the list kept.
    server_->stop();
    messages_.clear();
    form = open_line("L1");
    ASSERT_NE(form, nullptr);
    form->show_message = [this](const QString&, const QString& text) { messages_.push_back(text); };
    form->entry("currency")->setText(QStringLiteral("EUR"));
    save(form);
    ASSERT_EQ(messages_.size(), 1u);
    // Only the start of the text is compared, as the rest depends on how the connection failed.
    EXPECT_TRUE(messages_[0].startsWith(QStringLiteral("Connection failed: "))) << messages_[0].toStdString();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->entry("currency")->text(), QStringLiteral("EUR"));
    form->close();
    bool refreshed = false;
    purchasing_->refresh_purchasing_module([&] { refreshed = true; });
    // The callback must come after a failed refresh too, or whoever waits for it would hang. The
    // rows loaded before stay in the list.
    ASSERT_TRUE(test::wait_until([&] { return refreshed; }, 30000));
    EXPECT_EQ(shown_mpos(), std::vector<std::string>{"MPO-001"});
}

TEST_P(PurchasingPage, TheButtonsFollowTheRightsAndTheSupplierListOpensFromHere) {
    struct Case {
        bool purchasing;
        bool supplier_list;
    } cases[] = {{false, false}, {true, true}};
    // The first pass has neither right and the second has both. The rights are saved before the
    // app is built anew, so each pass starts with its own.
    for (const auto& c : cases) {
        Json settings = store::load_permission_settings_from_db(db_path_);
        Json actions = Json::object();
        // Every action is switched off first, so the supplier list depends on the one set below
        // and not on a default. The bom module stays on in both passes, which leaves that action
        // as the only difference for its button.
        for (auto key : ACTION_KEYS) actions[std::string(key)] = false;
        actions["action.bom.supplier_list"] = c.supplier_list;
        settings["user_overrides"]["editor@x.com"] = {
            {"role_hint", "user"}, {"actions", actions}, {"modules", {{"purchasing", c.purchasing}, {"bom", true}}}};
        store::save_permission_settings_to_db(db_path_, settings);
        // The old app goes before the new one is made. From here until made_module sets them
        // again, bom_ and purchasing_ must not be used.
        app_.reset();
        QApplication::processEvents();
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "user"},
                              {"session_token", token_}};
        start.modules = {test::made_module(bom_), test::made_module(purchasing_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->show();
        for (const char* name : {"new", "edit", "receive", "delete"})
            EXPECT_EQ(purchasing_->button(name)->isEnabled(), c.purchasing) << name;
        EXPECT_EQ(purchasing_->button("supplier_list")->isEnabled(), c.supplier_list);
        EXPECT_TRUE(purchasing_->button("refresh")->isEnabled());
        // A command without its right does nothing and shows nothing.
        purchasing_->show_message = [this](const QString&, const QString& text) { messages_.push_back(text); };
        // Called directly because a disabled button ignores a click, so the command's own check of
        // the right is what gets tested. In the second pass no row is selected, and the command
        // answers with a message.
        purchasing_->edit_selected_line();
        // An empty id asks for the form of a new line; without the right there is no window and
        // the result is null.
        EXPECT_EQ(purchasing_->open_material_po_detail_window(std::nullopt) != nullptr, c.purchasing);
        if (purchasing_->last_window()) purchasing_->last_window()->close();
        purchasing_->button("supplier_list")->click();
        // The window belongs to the BOM module even when it is opened from here, so it is asked
        // for there.
        EXPECT_EQ(bom_->supplier_window() != nullptr, c.supplier_list);
        if (!c.supplier_list) continue;
        // messages_ is not cleared between the passes. Exactly one message here therefore also
        // proves that the first pass, without the rights, showed none.
        EXPECT_TRUE(messages_.size() == 1u && messages_[0] == QStringLiteral("Please select a Materials PO line first."));
        // The supplier list closes from its own button and from Escape.
        auto* window = qobject_cast<SupplierListWindow*>(bom_->supplier_window());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::wait_until([&] { return window->loads_done() > 0; }, 20000));
        QPointer<QWidget> list(window);
        window->button(QStringLiteral("close"))->click();
        // The QPointer turns null only when the window is deleted, so this asks for more than
        // hiding it.
        ASSERT_TRUE(test::wait_until([&] { return !list; }, 5000));
        purchasing_->button("supplier_list")->click();
        list = bom_->supplier_window();
        ASSERT_TRUE(list);
        ASSERT_TRUE(test::wait_until([&] { return static_cast<SupplierListWindow*>(list.data())->loads_done() > 0; }, 20000));
        // The key goes to the search field and not to the window, so Escape has to work while the
        // user is typing there.
        QTest::keyClick(static_cast<SupplierListWindow*>(list.data())->search_entry(), Qt::Key_Escape);
        ASSERT_TRUE(test::wait_until([&] { return !list; }, 5000));
    }
}

// Tests written with TEST_P run only when their suite is instantiated with parameters, so without
// this line none of the tests above would run.
MORAVEL_STORE_TEST_SUITE(PurchasingPage);
