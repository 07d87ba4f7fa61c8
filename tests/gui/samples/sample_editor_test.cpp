// The sample editor and the list's commands with the real widgets against the
// real moravel-server (SQLite and PostgreSQL): New, Edit, Copy and Delete show
// at once in the list and reach a second client; two users' fields are both
// kept, the same field opens the conflict dialog with the input kept; a delete
// of a sample changed meanwhile is refused for it; a save left in the journal
// is sent once at the next sign-in; the editor fits a 1240x760 laptop.
#include "core/display.h"
#include "core/fileutil.h"
#include "data/samples/sample_save.h"
#include "data/samples/sample_store.h"
#include "domain/samples/records.h"
#include "gui/kit/layout_checks.h"
#include "gui/shell/window_fit_checks.h"
#include "gui/samples/sample_commands.h"
#include "gui/samples/sample_editor.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/main_window.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/widget_host.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"
#include "gui/widgets/window_fit.h"
#include "store/samples.h"
#include "store/tech_packs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace moravel;
using namespace moravel::gui;
using Mode = domain::samples::SampleEditorMode;

namespace {

// Gives year and month as six digits, so January 2026 becomes "202601". The tests put three digits
// after it to make a request number, such as "202601001" for the first sample of that month.
std::string this_month() {
    const CalendarDate today = domain::samples::local_today();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", today.year, today.month);
    return text;
}

// The smallest sample the tests store: one item row of 2 pcs, with a sewer text "Lan: 2" that
// agrees with it. It carries no deadline, remark or sewer_assignments, so a test that needs one of
// them adds it itself.
Record stored_sample(const std::string& id, const std::string& number) {
    return Record{{"record_id", id},       {"request_number", number}, {"style", "AB2"},      {"style_code", "AB2"},
                  {"sewer_pic", "Lan: 2"}, {"color", "Red"},           {"size", "M"},         {"quantity", "2"},
                  {"quantity_unit", "pcs"}, {"sample_item_styles", "AB2"}, {"mr_pic", "Hoa"}, {"created_at", "2026-01-05 08:00:00"}};
}

// A value in every field of the tabs made when first shown, some with texts
// their entries give back otherwise (breaks, no-break spaces, blanks around).
Record full_sample(const std::string& id, const std::string& number) {
    Record record = stored_sample(id, number);
    // The structured form of the "Lan: 2" already in sewer_pic. The processes tab is later
    // expected to show a sewer total of 2 from it.
    record["sewer_assignments"] = R"([{"sewer":"Lan","quantity":"2"}])";
    record["material_date"] = "01-Dec-2026";
    record["bom_item_name"] = "Poplin";
    record["bom_composition"] = "100%\u00a0cotton";
    record["material_checklist"] =
        R"({"fabric_shell":{"checked":true,"comment":" 2 colours "},"print":{"checked":false,"comment":"front"}})";
    record["pattern_pic"] = "Mai";
    record["ie_pic"] = "Tuan";
    record["cutting_date"] = "02-Dec-2026";
    record["sewing_date"] = "03-Dec-2026";
    record["finishing_date"] = "04-Dec-2026";
    record["sending_date"] = "05-Dec-2026";
    record["product_status"] = "done";
    record["upload_comment_date"] = "06-Dec-2026";
    record["buyer_comment_date"] = "07-Dec-2026";
    record["fit_evals_status"] = "Pass";
    // A carriage return with a line feed here, and a lone carriage return in the next field, are
    // breaks that a Qt multi-line entry gives back as plain line feeds. Such a field can differ
    // after a save though nobody typed in it.
    record["remark"] = "first line\r\nsecond\u00a0line";
    record["sample_suggestion"] = "less ease\rat the hem";
    return record;
}

// Takes the record by value, so the caller's copy keeps its keys. The four keys dropped are those
// that differ between two samples saved with the same content, which lets a plain == compare the
// rest.
Record without_identity(Record record) {
    for (const char* key : {"record_id", "request_number", "created_at", "updated_at"}) record.erase(key);
    return record;
}

// Finds a tab by its page's object name, not by its title, so the language shown does not matter.
// An unknown key gives -1, which setCurrentIndex ignores; the tab_built check after it then fails.
int tab_index(SampleEditor* editor, const char* key) {
    for (int at = 0; at < editor->tabs()->count(); ++at)
        if (editor->tabs()->widget(at)->objectName() == QLatin1String(key)) return at;
    return -1;
}

// Writes through setData with the edit role, the way a table view hands over typed text, so the
// model's own reactions such as new totals run too. The function returns void because ASSERT_TRUE
// can leave only such a function, and it leaves this helper, not the test.
void set_cell(RecordTableModel* model, int row, const std::string& key, const QString& text) {
    ASSERT_TRUE(model->setData(model->index(row, model->column_of(key)), text, Qt::EditRole)) << key;
}

// Reads a field whether its entry has one line or several. For a combo box or an unknown key it
// returns an empty text, so an expectation of "" here would not prove that the field exists; combo
// boxes are read by their own cast in the tests.
QString line_text(SampleEditor* editor, const std::string& key) {
    if (auto* line = qobject_cast<QLineEdit*>(editor->field(key))) return line->text();
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor->field(key))) return box->toPlainText();
    return {};
}

// Sets the text from code instead of by key presses, which also works for read-only entries such
// as the deadline. A field with another kind of widget is left as it is without a failure.
void set_line(SampleEditor* editor, const std::string& key, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(editor->field(key))) line->setText(text);
    else if (auto* box = qobject_cast<QPlainTextEdit*>(editor->field(key))) box->setPlainText(text);
}

}  // namespace

// Each test first puts its samples into the server's database, then calls start() to sign the
// client in, and then opens editors through samples_->commands(). What the client shows is read
// with row_of(), what the server holds with served(); comparing the two tells a change that only
// reached the screen from one that was stored.
class SampleEditorScreen : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked about here before the database is written to.
        if (IsSkipped() || HasFatalFailure()) return;
        // Both packs contain "ab" when case is ignored, but only AB2 starts with it. The test of
        // New relies on this to see the order of the suggestions.
        store::save_tech_pack_record(db_path_, Record{{"style_code", "AB2"}, {"style_name", "Coat"}});
        store::save_tech_pack_record(db_path_, Record{{"style_code", "XAB1"}, {"style_name", "Abby"}});
        std::error_code ignored;
        // The journal of unsent saves lies in a directory of the client, outside the server's
        // database. A job left there by another test could be sent at the next sign-in and add a
        // sample nobody here expects. The error code keeps a failed removal from throwing.
        std::filesystem::remove_all(data::samples::sample_save_jobs_dir(), ignored);
    }

    // Call it after the samples are stored and before samples_ is used, which is null until then.
    // It returns once the samples module has loaded, so the list can be read at once.
    void start(QSize size = QSize(1500, 900)) {
        app_ = test::start_signed_in_app(token_, samples_, "admin", size);
        ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
        // The three message hooks collect their texts instead of opening a box that would wait for
        // a click. They share one vector, so boxes_.back() is the latest text, be it a question or
        // a warning, and the confirm hook answers yes.
        samples_->commands()->warn = [this](const QString&, const QString& text) { boxes_.push_back(text); };
        samples_->commands()->error = [this](const QString&, const QString& text) { boxes_.push_back(text); };
        samples_->commands()->confirm = [this](const QString&, const QString& text) {
            boxes_.push_back(text);
            return true;
        };
    }

    // Waits until the editor reports its lists ready, since a test that types or picks earlier
    // would depend on timing. It returns null only when given null; a wait that times out is
    // recorded as a failure and the editor is still returned.
    SampleEditor* opened(SampleEditor* editor) {
        EXPECT_NE(editor, nullptr);
        if (!editor) return nullptr;
        EXPECT_TRUE(test::wait_until([&] { return editor->lists_ready(); }, 20000));
        return editor;
    }

    // Presses Save and waits until the editor closed (true) or shows a failure.
    bool save_and_close(SampleEditor* editor) {
        // The pointer becomes null when the editor is destroyed, which is how a finished save is
        // noticed. After a return of true the caller's plain pointer must not be used again.
        QPointer<SampleEditor> held(editor);
        QTest::mouseClick(editor->save_button(), Qt::LeftButton);
        test::wait_until([&] { return !held || held->cancel_button()->isEnabled(); }, 20000);
        // Cancel may be enabled again shortly before the editor is gone, so the first wait alone
        // could take a good save for a failed one. A save that really failed costs these two
        // seconds more.
        test::wait_until([&] { return !held; }, 2000);
        return !held;
    }

    // Looks only at the rows the client holds, without asking the server, so a match shows that
    // the list already has the change. The result is null when no row has the number.
    const Record* row_of(const std::string& number) const {
        for (const auto& row : samples_->store().snapshot()->rows)
            if (row && record_trimmed(*row, "request_number") == number) return row.get();
        return nullptr;
    }

    // Reads the samples anew from the server, past the client's store, and so stands for a second
    // client. An unknown number gives an empty record, not a failure, which is why some callers
    // check the number of what came back.
    Record served(const std::string& number) {
        for (const auto& row : data::samples::SampleStore::read_records(ctx()))
            if (record_trimmed(row, "request_number") == number) return row;
        return Record::object();
    }

    // Changes one field directly at the server, so this client's store has no part in it. The base
    // is the value the other user started from and has to fit what the server holds at that
    // moment: after a save of "05-Dec-2026" the next edit of the deadline passes exactly that. It
    // uses the same token as the client.
    void other_client_edits(const std::string& id, const std::string& field, const Json& base, const std::string& value) {
        auto res = post("/api/samples/record/edits",
                        {{"record_id", id},
                         {"cells", Json::array({{{"path", Json::array({field})}, {"base", base}, {"value", value}}})}},
                        token_);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
    }

    SamplesModule* samples_ = nullptr;
    std::vector<QString> boxes_;
};

TEST_P(SampleEditorScreen, NewEditCopyAndDeleteShowAtOnceAndReachASecondClient) {
    const std::string month = this_month();
    store::save_sample_record(db_path_, stored_sample("s-1", month + "001"));
    start();
    // Counted after the first load and compared again after New and at the end. An equal count
    // proves that the rows came into and left the list through the commands themselves and not
    // through a full reload.
    const std::size_t loads = samples_->store().load_count();
    test::StallWatch watch("Sample editor");

    // New: the month's next number, "ab" lists the code match first, the pick fills the description.
    QTest::mouseClick(samples_->button("samples_import_button"), Qt::LeftButton);
    SampleEditor* editor = opened(samples_->commands()->last_editor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("New Sample"));
    // One sample with 001 is stored for this month, so the editor proposes 002; the copy further
    // down gets 003.
    EXPECT_EQ(line_text(editor, "request_number").toStdString(), month + "002");
    EXPECT_FALSE(editor->isModal());
    editor->style_entry()->setFocus();
    QTest::keyClicks(editor->style_entry(), "ab");
    ASSERT_TRUE(editor->suggestions()->isVisible());
    ASSERT_EQ(editor->suggestions()->count(), 2);
    EXPECT_EQ(editor->suggestions()->item(0)->text(), QStringLiteral("AB2 - Coat"));
    EXPECT_EQ(editor->suggestions()->item(1)->text(), QStringLiteral("XAB1 - Abby"));
    // Down moves from the entry into the list of suggestions, and Return there takes the first
    // one. The key for Return therefore goes to the list and not to the entry.
    QTest::keyClick(editor->style_entry(), Qt::Key_Down);
    QTest::keyClick(editor->suggestions(), Qt::Key_Return);
    EXPECT_EQ(editor->style_entry()->text(), QStringLiteral("AB2 - Coat"));
    EXPECT_EQ(line_text(editor, "description"), QStringLiteral("Coat"));

    // Two item rows; the one sewer takes their total.
    RecordTableModel* items = editor->item_model();
    // With a single item row its Remove button is off. The row has also taken over the picked
    // style, so the test types only colour, size and quantity.
    EXPECT_FALSE(editor->findChild<QPushButton*>(QStringLiteral("sample_item_remove"))->isEnabled());
    EXPECT_EQ(record_text(items->rows()[0], "style"), "AB2 - Coat");
    set_cell(items, 0, "color", "Red");
    set_cell(items, 0, "size", "M");
    set_cell(items, 0, "quantity", "2");
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("sample_item_add")), Qt::LeftButton);
    ASSERT_EQ(items->rowCount(), 2);
    set_cell(items, 1, "color", "Blue");
    set_cell(items, 1, "size", "L");
    set_cell(items, 1, "quantity", "3");
    EXPECT_EQ(editor->item_total(), QStringLiteral("5"));
    // Only the name is typed. As the one sewer, Lan gets the total of both item rows, 2 + 3 = 5,
    // and the save writes this as "Lan: 5".
    set_cell(editor->sewer_model(), 0, "sewer", "Lan");
    EXPECT_EQ(record_text(editor->sewer_model()->rows()[0], "quantity"), "5");
    set_line(editor, "deadline", "20-Dec-2026");
    ASSERT_TRUE(save_and_close(editor));
    const Record* created = row_of(month + "002");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(record_text(*created, "total_quantity"), "5");
    EXPECT_EQ(record_text(*created, "sewer_pic"), "Lan: 5");
    EXPECT_EQ(samples_->store().load_count(), loads);
    EXPECT_EQ(app_->module_status("samples").toStdString(), "Created sample " + month + "002.");
    EXPECT_EQ(record_text(served(month + "002"), "deadline"), "20-Dec-2026");
    // The id is copied out as text because created points to a row that the coming edit replaces.
    const std::string created_id = record_text(*created, "record_id");

    // Edit the deadline of the selected row (the page hears of the store's change on the next turn of the loop).
    ASSERT_TRUE(test::wait_until([&] { return samples_->page()->index().shown_position(created_id).has_value(); }, 5000));
    ASSERT_TRUE(samples_->page()->select_id(created_id));
    QTest::mouseClick(samples_->button("samples_edit_button"), Qt::LeftButton);
    editor = opened(samples_->commands()->last_editor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Edit Sample"));
    EXPECT_EQ(editor->item_model()->rowCount(), 2);
    set_line(editor, "deadline", "24-Dec-2026");
    ASSERT_TRUE(save_and_close(editor));
    EXPECT_EQ(record_text(*row_of(month + "002"), "deadline"), "24-Dec-2026");
    EXPECT_EQ(record_text(served(month + "002"), "deadline"), "24-Dec-2026");

    // Copy: a new number, the rest from the source.
    QTest::mouseClick(samples_->button("samples_copy_button"), Qt::LeftButton);
    editor = opened(samples_->commands()->last_editor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(line_text(editor, "request_number").toStdString(), month + "003");
    ASSERT_TRUE(save_and_close(editor));
    const Record* copied = row_of(month + "003");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(record_text(*copied, "deadline"), "24-Dec-2026");
    EXPECT_NE(record_text(*copied, "record_id"), created_id);

    // Tick both, Delete: both leave and no other row is selected.
    ASSERT_EQ(samples_->page()->selected_id(), created_id);
    const std::string copied_id = record_text(*copied, "record_id");
    ASSERT_TRUE(test::wait_until([&] { return samples_->page()->index().shown_position(copied_id).has_value(); }, 5000));
    samples_->page()->set_ticked(created_id, true);
    samples_->page()->set_ticked(record_text(*copied, "record_id"), true);
    QTest::mouseClick(samples_->button("samples_delete_button"), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !samples_->commands()->delete_running(); }, 20000));
    // The question is still the latest text, so no warning or error followed it and neither delete
    // was refused.
    EXPECT_EQ(boxes_.back(), QStringLiteral("Delete 2 sample(s)?"));
    EXPECT_EQ(row_of(month + "002"), nullptr);
    EXPECT_EQ(row_of(month + "003"), nullptr);
    // The page hears of the store's change on the next turn of the event loop.
    EXPECT_TRUE(test::wait_until([&] { return samples_->page()->shown_count() == 1; }, 5000));
    EXPECT_EQ(samples_->page()->selected_row(), nullptr) << samples_->page()->selected_id();
    EXPECT_EQ(samples_->store().snapshot()->rows.size(), 1u);
    EXPECT_EQ(data::samples::SampleStore::read_records(ctx()).size(), 1u);
    EXPECT_EQ(samples_->store().load_count(), loads);
}

TEST_P(SampleEditorScreen, OtherUsersFieldsStayTheSameFieldConflictsAndInputIsKept) {
    const std::string month = this_month();
    store::save_sample_record(db_path_, stored_sample("s-1", month + "001"));
    store::save_sample_record(db_path_, stored_sample("s-2", month + "002"));
    start();
    auto edit_of = [&](const std::string& number) {
        // The number has to be in the client's list, as row_of() is dereferenced unchecked. Both
        // samples are stored before start() for that reason.
        return opened(samples_->commands()->open_editor(Mode::edit, *row_of(number)));
    };

    // A remark from another user meanwhile and this user's deadline: both stay.
    SampleEditor* editor = edit_of(month + "001");
    ASSERT_NE(editor, nullptr);
    // Sent after the editor opened, so the editor still shows an empty remark. Had its save
    // written that old value back, "from B" would be lost; the check on row_of() also shows that
    // the save brought the other user's remark into this client's list.
    other_client_edits("s-1", "remark", "", "from B");
    set_line(editor, "deadline", "05-Dec-2026");
    ASSERT_TRUE(save_and_close(editor));
    EXPECT_EQ(record_text(*row_of(month + "001"), "remark"), "from B");
    EXPECT_EQ(record_text(*row_of(month + "001"), "deadline"), "05-Dec-2026");

    // Both change the deadline: the second is told which field, and keeps what was typed.
    editor = edit_of(month + "001");
    ASSERT_NE(editor, nullptr);
    // Three values meet here: the editor opened with 05-Dec, the server now holds 06-Dec and the
    // user types 09-Dec. Only a field changed on both sides conflicts, so the status set next has
    // no part in it and must outlast the reload.
    other_client_edits("s-1", "deadline", "05-Dec-2026", "06-Dec-2026");
    set_line(editor, "deadline", "09-Dec-2026");
    set_line(editor, "fit_evals_status", "Pass");
    QPointer<SampleEditor> held(editor);
    // The button is clicked directly because save_and_close() waits for an end of the save, while
    // here the dialog that opens in between is what the test needs. The dialog is found as a child
    // of the editor.
    QTest::mouseClick(editor->save_button(), Qt::LeftButton);
    EditConflictDialog* conflict = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (conflict = editor->findChild<EditConflictDialog*>()) != nullptr; }, 20000));
    ASSERT_TRUE(held);
    EXPECT_TRUE(editor->status_label()->text().contains(QStringLiteral("Deadline"))) << editor->status_label()->text().toStdString();
    EXPECT_EQ(line_text(editor, "deadline"), QStringLiteral("09-Dec-2026"));
    // Reload: the other user's deadline shows, the untouched-by-others field keeps the input.
    conflict->accept();
    QApplication::processEvents();
    EXPECT_EQ(line_text(editor, "deadline"), QStringLiteral("06-Dec-2026"));
    EXPECT_EQ(line_text(editor, "fit_evals_status"), QStringLiteral("Pass"));
    // After the reload the editor works from the other user's 06-Dec, so the same save now goes
    // through and adds only the status.
    ASSERT_TRUE(save_and_close(editor));
    EXPECT_EQ(record_text(served(month + "001"), "fit_evals_status"), "Pass");
    EXPECT_EQ(record_text(served(month + "001"), "deadline"), "06-Dec-2026");

    // A save of this sample by another window of this client shows in the tabs without edits.
    editor = edit_of(month + "001");
    ASSERT_NE(editor, nullptr);
    set_line(editor, "deadline", "10-Dec-2026");
    // A changed copy of the row is put into the store without the server, as a save in another
    // window of this client would do. The open editor takes the remark, which was not touched in
    // it, and keeps its own typed deadline of 10-Dec over the 11-Dec.
    Record elsewhere = *row_of(month + "001");
    elsewhere["remark"] = "saved in another window";
    elsewhere["deadline"] = "11-Dec-2026";
    samples_->store().upsert({elsewhere});
    ASSERT_TRUE(test::wait_until([&] { return line_text(editor, "remark") == QStringLiteral("saved in another window"); }, 5000));
    EXPECT_EQ(line_text(editor, "deadline"), QStringLiteral("10-Dec-2026"));
    // Closed without saving, so the server still has the remark "from B". The later edit that
    // passes this text as its base depends on it.
    editor->close();

    // Another user deletes what this one edits: told, input kept.
    editor = edit_of(month + "002");
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(post("/api/samples/record/delete", Json{{"record_id", "s-2"}}, token_)->status, 200);
    set_line(editor, "remark", "late words");
    // Points to the new editor before the save, so that the plain pointer is used afterwards only
    // if the editor is still there.
    held = editor;
    EXPECT_FALSE(save_and_close(editor));
    ASSERT_TRUE(held);
    EXPECT_TRUE(editor->status_label()->text().startsWith(QStringLiteral("Could not save sample. ")));
    EXPECT_TRUE(editor->status_label()->text().contains(QStringLiteral("deleted by another user")));
    EXPECT_EQ(line_text(editor, "remark"), QStringLiteral("late words"));
    editor->close();

    // A delete of a sample changed since the list showed it is refused for it.
    const std::string shown_stamp = record_text(*row_of(month + "001"), "updated_at");
    other_client_edits("s-1", "remark", "from B", "changed again");
    samples_->page()->set_ticked("s-1", true);
    samples_->commands()->delete_selected_samples();
    ASSERT_TRUE(test::wait_until([&] { return !samples_->commands()->delete_running(); }, 20000));
    ASSERT_NE(row_of(month + "001"), nullptr);
    EXPECT_NE(record_text(*row_of(month + "001"), "updated_at"), shown_stamp);
    EXPECT_TRUE(boxes_.back().contains(qs(month + "001"))) << boxes_.back().toStdString();
    // One sample is left at the server: s-2 was deleted above and the delete of s-1 was refused.
    EXPECT_EQ(data::samples::SampleStore::read_records(ctx()).size(), 1u);

    // An unreachable server: the input stays and the failure is named.
    editor = edit_of(month + "001");
    ASSERT_NE(editor, nullptr);
    set_line(editor, "remark", "offline words");
    // Stopped only after opened() has waited for the lists, and as the last part of this test,
    // since nothing after it could reach the server.
    server_->stop();
    held = editor;
    EXPECT_FALSE(save_and_close(editor));
    ASSERT_TRUE(held);
    EXPECT_TRUE(editor->status_label()->text().startsWith(QStringLiteral("Could not save sample. ")));
    EXPECT_EQ(line_text(editor, "remark"), QStringLiteral("offline words"));
}

// The tabs not shown are made only when shown; a save before then stores what
// the same save with every tab shown stores.
TEST_P(SampleEditorScreen, ASaveWithoutOpeningATabStoresWhatTheShownTabsWould) {
    const std::string month = this_month();
    struct Case {
        const char* name;
        Mode mode;
        bool full;
    };
    const Case cases[] = {{"an edit of plain texts", Mode::edit, false},
                          {"an edit of texts the entries rewrite", Mode::edit, true},
                          {"a copy of texts the entries rewrite", Mode::copy, true}};
    int next = 1;
    for (const Case& c : cases) {
        // Two samples with the same content are stored for each case, one to be saved with its
        // tabs unopened and one with them shown. Three cases make s-1 to s-6 with the numbers 001
        // to 006.
        for (int side = 0; side < 2; ++side) {
            const std::string id = "s-" + std::to_string(next), number = month + "00" + std::to_string(next);
            ++next;
            Record record = c.full ? full_sample(id, number) : stored_sample(id, number);
            // Gives the plain sample the sewer row that belongs to its "Lan: 2". The check on the
            // stamp further down needs a record that an untouched edit leaves as it is.
            if (!c.full) record["sewer_assignments"] = R"([{"sewer":"Lan","quantity":"2"}])";
            store::save_sample_record(db_path_, record);
        }
    }
    start();
    // Starts again at 1 and runs through the cases in the same order as the storing loop, so each
    // case meets its own pair: the first takes 001 and 002, the second 003 and 004.
    next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> stored;
        for (bool shown : {false, true}) {
            const std::string number = month + "00" + std::to_string(next++);
            ASSERT_NE(row_of(number), nullptr);
            // Read from the server before the editor opens. An unchanged stamp after the save then
            // proves that the server wrote nothing.
            const std::string stamp = record_text(served(number), "updated_at");
            SampleEditor* editor = opened(samples_->commands()->open_editor(c.mode, *row_of(number)));
            ASSERT_NE(editor, nullptr);
            EXPECT_TRUE(editor->tab_built("basic"));
            for (const char* tab : {"materials", "processes", "comment"}) EXPECT_FALSE(editor->tab_built(tab)) << tab;
            if (shown)
                for (const char* tab : {"materials", "processes", "comment"}) {
                    editor->tabs()->setCurrentIndex(tab_index(editor, tab));
                    EXPECT_TRUE(editor->tab_built(tab)) << tab;
                }
            // Read while the editor is still open, as a successful save destroys it. In a copy
            // this is the new number, under which the result is then looked up; an edit keeps the
            // old one.
            const std::string saved_number = line_text(editor, "request_number").toStdString();
            ASSERT_TRUE(save_and_close(editor));
            stored.push_back(served(saved_number));
            ASSERT_EQ(record_text(stored.back(), "request_number"), saved_number);
            if (c.mode == Mode::copy) EXPECT_NE(saved_number, number);
            // Untouched plain texts: an edit sends nothing.
            if (c.mode == Mode::edit && !c.full) EXPECT_EQ(record_text(stored.back(), "updated_at"), stamp) << shown;
        }
        // stored[0] comes from the save with the tabs unopened and stored[1] from the one with
        // them shown. A field that only a built tab rewrites, such as a text with a no-break
        // space, would make the two differ.
        EXPECT_EQ(without_identity(stored[0]), without_identity(stored[1]));
    }
}

// A tab shown after the editor opened shows the stored values, and what is
// edited in it is stored.
TEST_P(SampleEditorScreen, AnEditInATabShownLaterIsStored) {
    const std::string month = this_month();
    // The edit function runs when the tab has just been shown, first checking what it displays and
    // then changing it. The check function gets the record from the server after the save.
    struct Case {
        const char* tab;
        std::function<void(SampleEditor*)> edit;
        std::function<void(const Record& stored)> check;
    };
    const Case cases[] = {
        {"materials",
         [](SampleEditor* editor) {
             EXPECT_TRUE(editor->findChild<QCheckBox*>(QStringLiteral("checklist_fabric_shell"))->isChecked());
             EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("checklist_comment_print"))->text(), QStringLiteral("front"));
             // This entry is not in the stored checklist, which has only fabric_shell and print.
             // The test thus covers adding an entry as well as keeping the others.
             editor->findChild<QCheckBox*>(QStringLiteral("checklist_fabric_lining_mesh"))->setChecked(true);
             editor->findChild<QLineEdit*>(QStringLiteral("checklist_comment_fabric_lining_mesh"))->setText(QStringLiteral("navy"));
         },
         [](const Record& stored) {
             const Json checklist = Json::parse(record_text(stored, "material_checklist"));
             EXPECT_EQ(checklist["fabric_lining_mesh"], (Json{{"checked", true}, {"comment", "navy"}}));
             // Stored as " 2 colours " with blanks around it; the save from the shown tab gives it
             // back trimmed, though this comment was not edited.
             EXPECT_EQ(checklist["fabric_shell"], (Json{{"checked", true}, {"comment", "2 colours"}}));
             EXPECT_EQ(record_text(stored, "bom_item_name"), "Poplin");
         }},
        {"processes",
         [](SampleEditor* editor) {
             EXPECT_EQ(qobject_cast<QComboBox*>(editor->field("pattern_pic"))->currentText(), QStringLiteral("Mai"));
             EXPECT_EQ(editor->sewer_total_text(), QStringLiteral("2"));
             EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("sample_sewer_total"))->text(), QStringLiteral("2"));
             set_line(editor, "finishing_date", "");
             qobject_cast<QComboBox*>(editor->field("product_status"))->setCurrentText(QStringLiteral("sewing"));
             set_line(editor, "sending_date", "");
         },
         [](const Record& stored) {
             // An emptied date has to arrive as an empty text. Were a cleared field taken for an
             // untouched one, the old 04-Dec-2026 would still be here.
             EXPECT_EQ(record_text(stored, "finishing_date"), "");
             EXPECT_EQ(record_text(stored, "product_status"), "sewing");
             EXPECT_EQ(record_text(stored, "sending_date"), "");
             EXPECT_EQ(record_text(stored, "cutting_date"), "02-Dec-2026");
         }},
        {"comment",
         [](SampleEditor* editor) {
             EXPECT_EQ(line_text(editor, "fit_evals_status"), QStringLiteral("Pass"));
             set_line(editor, "remark", "fits well");
         },
         [](const Record& stored) {
             EXPECT_EQ(record_text(stored, "remark"), "fits well");
             EXPECT_EQ(record_text(stored, "fit_evals_status"), "Pass");
         }},
    };
    // One full sample for each tab, so an edit in one case cannot affect what the next one checks:
    // s-1 with 001 serves materials, s-2 processes and s-3 comment.
    for (std::size_t at = 0; at < std::size(cases); ++at)
        store::save_sample_record(db_path_, full_sample("s-" + std::to_string(at + 1), month + "00" + std::to_string(at + 1)));
    start();
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        const Case& c = cases[at];
        SCOPED_TRACE(c.tab);
        const std::string number = month + "00" + std::to_string(at + 1);
        SampleEditor* editor = opened(samples_->commands()->open_editor(Mode::edit, *row_of(number)));
        ASSERT_NE(editor, nullptr);
        // Without this the test could pass with a tab built at opening, and would then say nothing
        // about tabs made later.
        ASSERT_FALSE(editor->tab_built(c.tab));
        editor->tabs()->setCurrentIndex(tab_index(editor, c.tab));
        ASSERT_TRUE(editor->tab_built(c.tab));
        c.edit(editor);
        ASSERT_TRUE(save_and_close(editor));
        c.check(served(number));
    }
}

TEST_P(SampleEditorScreen, ASaveLeftInTheJournalIsStoredOnceAtTheNextSignIn) {
    const std::string month = this_month();
    // The client ended right after Save: the job is in the journal, and the server may have it already.
    Record record = stored_sample("left-1", month + "001");
    // The job has to name the account and the server of the coming sign-in, since pending jobs are
    // looked up by both. It is written before start(), as the sign-in is what sends it.
    data::samples::SampleSaveJob job;
    job.job_id = "job1";
    job.mode = "new";
    job.record_id = "left-1";
    job.record = record;
    job.number_proposed = true;
    job.account = "editor@x.com";
    job.data_source = base_url();
    data::samples::write_sample_save_job(data::samples::sample_save_jobs_dir(), job);
    // Creates the same record at the server before the journal is read, as if the first try had
    // arrived but its answer had not. Sending the job again must then end with one sample and not
    // two.
    ASSERT_EQ(post("/api/samples/record/create", {{"item", record}, {"number_proposed", true}}, token_)->status, 200);
    // Another account's job stays where it is.
    job.job_id = "job2";
    job.account = "someone@x.com";
    data::samples::write_sample_save_job(data::samples::sample_save_jobs_dir(), job);

    start();
    // The job leaves the journal when it is dealt with, so an empty journal for this account marks
    // the end of the work in the background. Counting the samples earlier could miss a second one
    // still on its way.
    ASSERT_TRUE(test::wait_until([&] {
        return data::samples::pending_sample_save_jobs(data::samples::sample_save_jobs_dir(), "editor@x.com", base_url())
            .empty();
    }, 20000));
    EXPECT_EQ(data::samples::SampleStore::read_records(ctx()).size(), 1u);
    EXPECT_EQ(data::samples::pending_sample_save_jobs(data::samples::sample_save_jobs_dir(), "someone@x.com", base_url())
                  .size(),
              1u);
}

TEST_P(SampleEditorScreen, TheEditorFitsALaptopInBothLanguages) {
    store::save_sample_record(db_path_, stored_sample("s-1", this_month() + "001"));
    start();
    // Pictures are saved only when this variable names a directory. Without it the tabs are still
    // shown and laid out one after the other.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        samples_->translate();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080), QSize(900, 680)}) {
            // The main window on the laptop, or on the desktop; the editor opens over it.
            QScreen* screen = test::screen_of(size == QSize(1240, 760) ? test::LAPTOP_1240 : QRect(0, 0, 1920, 1080));
            ASSERT_NE(screen, nullptr);
            app_->main_window()->setScreen(screen);
            fit_window(app_->main_window(), QSize(1520, 900), screen->availableGeometry());
            test::settle_layouts();
            SampleEditor* editor =
                opened(samples_->commands()->open_editor(Mode::edit, *samples_->store().snapshot()->rows.front()));
            ASSERT_NE(editor, nullptr);
            // No screen of this size is used, so a rectangle of 900x720 stands in for the free
            // area, and the editor has to shrink into it.
            if (size == QSize(900, 680)) fit_window(editor, size, QRect(QPoint(0, 0), QSize(900, 720)));
            if (size == QSize(1920, 1080)) fit_window(editor, QSize(1900, 1000), screen->availableGeometry());
            test::settle_layouts();
            const QRect area = screen->availableGeometry();
            EXPECT_TRUE(area.contains(editor->frameGeometry())) << language << " " << size.width();
            for (QPushButton* button : {editor->save_button(), editor->cancel_button()}) {
                // A button's position is relative to its parent, so button and editor are both
                // turned into screen coordinates before they are compared. A button pushed below
                // the lower edge by a tall tab would fall outside.
                const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
                EXPECT_TRUE(QRect(editor->mapToGlobal(QPoint(0, 0)), editor->size()).contains(at)) << language;
                EXPECT_TRUE(button->isVisible());
            }
            for (int tab = 0; tab < editor->tabs()->count(); ++tab) {
                editor->tabs()->setCurrentIndex(tab);
                test::settle_layouts();
                if (!shots.isEmpty())
                    editor->grab().save(QDir(shots).filePath(QStringLiteral("sample_editor_%1_%2_%3x%4.png")
                                                                  .arg(QLatin1String(language))
                                                                  .arg(tab)
                                                                  .arg(size.width())
                                                                  .arg(size.height())));
            }
            editor->close();
            // Lets the closing finish before the next size moves the main window and opens another
            // editor.
            QApplication::processEvents();
        }
    }
}

TEST_P(SampleEditorScreen, AnEditOfFortyRowsAndEightSewersShowsAtOnceWithoutAStall) {
    Record big = stored_sample("big", this_month() + "001");
    std::string styles, colors, sizes, quantities, units, sewers = "[";
    // The item fields are lists with one line for each row, so line n of the five texts together
    // makes row n. The last line gets no break, which keeps the count at 40.
    for (int i = 0; i < 40; ++i) {
        const std::string end = i < 39 ? "\n" : "";
        styles += "AB2" + end;
        colors += "Colour " + std::to_string(i) + end;
        sizes += std::string(i % 2 ? "M" : "L") + end;
        // The quantities run 1, 2, 3, 4, 5 and start over. Forty rows hold eight such rounds of
        // 15, hence the total of 120 expected below; the eight sewers with 2 each make 16.
        quantities += std::to_string(i % 5 + 1) + end;
        units += "pcs" + end;
    }
    for (int i = 0; i < 8; ++i) sewers += std::string(i ? "," : "") + R"({"sewer":"Sewer )" + std::to_string(i) + R"(","quantity":"2"})";
    big["sample_item_styles"] = styles;
    big["color"] = colors;
    big["size"] = sizes;
    big["quantity"] = quantities;
    big["quantity_unit"] = units;
    big["sewer_assignments"] = sewers + "]";
    store::save_sample_record(db_path_, big);
    start();
    // The work of this thread until the window shows, so that a loaded machine's waits do not count.
    auto thread_ms = [] {
        timespec now{};
        // This clock counts only the processor time of the calling thread, here the one that
        // builds the window. Time spent waiting or in other threads is not in it, whereas the
        // timer below runs on wall time and is only printed.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    };
    QElapsedTimer shown;
    shown.start();
    const double cpu_from = thread_ms();
    QPointer<SampleEditor> editor = samples_->commands()->open_editor(Mode::edit, *samples_->store().snapshot()->rows.front());
    // Taken before opened() waits for the lists, so the limit of 200 ms covers building and
    // showing the editor but not the loading of its lists. The 40 and 8 rows must be there already
    // at this point.
    const double first_frame_ms = thread_ms() - cpu_from;
    ASSERT_TRUE(editor);
    EXPECT_LT(first_frame_ms, 200);
    std::printf("  the editor of 40 rows and 8 sewers showed after %.0f ms of work (%lld ms in wall time)\n", first_frame_ms,
                static_cast<long long>(shown.elapsed()));
    EXPECT_EQ(editor->item_model()->rowCount(), 40);
    EXPECT_EQ(editor->sewer_model()->rowCount(), 8);
    ASSERT_TRUE(opened(editor));
    EXPECT_EQ(editor->item_total(), QStringLiteral("120"));
    EXPECT_EQ(editor->sewer_total_text(), QStringLiteral("16"));
    editor->close();
}

// Edit and Copy take exactly one sample: the ticked one, else the selected
// one (the list always has one selected); Delete takes the ticked ones, else
// the selected one.
TEST_P(SampleEditorScreen, CommandsTakeTheTickedSamplesElseTheSelectedOne) {
    const std::string month = this_month();
    for (int i = 1; i <= 3; ++i) {
        Record record = stored_sample("s-" + std::to_string(i), month + "00" + std::to_string(i));
        record["remark"] = "remark " + std::to_string(i);
        store::save_sample_record(db_path_, record);
    }
    start();
    std::vector<QString> asked;
    // Replaces the hook that start() installed, so it has to come after it. Questions now go to
    // their own vector, apart from the warnings in boxes_, and the answer no keeps the three
    // samples for the next case.
    samples_->commands()->confirm = [&](const QString&, const QString& text) {
        asked.push_back(text);
        return false;  // nothing is deleted: the question names the count
    };
    struct Case {
        const char* name;
        std::vector<std::string> ticked;
        std::string selected;
        std::string one;  // the sample Edit and Copy open; empty: they ask for exactly one
        const char* delete_says;
    };
    const Case cases[] = {
        {"the selected one", {}, "s-3", "s-3", "Delete 1 sample(s)?"},
        {"a tick over the selection", {"s-2"}, "s-1", "s-2", "Delete 1 sample(s)?"},
        {"two ticked", {"s-2", "s-3"}, "s-1", "", "Delete 2 sample(s)?"},
    };
    ListPage* page = samples_->page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ticks of the case before would count for this one. The selection is set last, and in the
        // second case to another sample than the ticked one, so the test can tell which of the two
        // the command took.
        page->clear_ticks();
        for (const std::string& id : c.ticked) page->set_ticked(id, true);
        ASSERT_TRUE(page->select_id(c.selected));
        for (Mode mode : {Mode::edit, Mode::copy}) {
            boxes_.clear();
            // Cleared so that a command which opens nothing leaves null here and not the editor of
            // an earlier round.
            samples_->commands()->last_editor = nullptr;
            if (mode == Mode::edit) samples_->commands()->edit_selected_sample();
            else samples_->commands()->copy_selected_sample();
            QPointer<SampleEditor> editor = samples_->commands()->last_editor;
            if (c.one.empty()) {
                EXPECT_FALSE(editor);
                ASSERT_EQ(boxes_.size(), 1u);
                EXPECT_EQ(boxes_[0], mode == Mode::edit ? QStringLiteral("Please select exactly one sample to edit.")
                                                        : QStringLiteral("Please select exactly one sample to copy."));
                continue;
            }
            ASSERT_TRUE(editor);
            EXPECT_TRUE(boxes_.empty());
            // The remark names its sample: "s-2" without its first two characters gives "2" and so
            // "remark 2". This tells which source was opened even for a copy, whose own record id
            // is a different one.
            EXPECT_EQ(line_text(editor, "remark"), QString::fromStdString("remark " + c.one.substr(2)));
            if (mode == Mode::edit) EXPECT_EQ(editor->record_id(), c.one);
            else EXPECT_NE(editor->record_id(), c.one);
            editor->close();
            QCoreApplication::processEvents();
        }
        boxes_.clear();
        asked.clear();
        samples_->commands()->delete_selected_samples();
        // If Delete warned instead of asking, its warning is compared, and the failure then shows
        // that text rather than an empty list.
        const std::vector<QString>& said = asked.empty() ? boxes_ : asked;
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], QString::fromUtf8(c.delete_says));
    }
    EXPECT_EQ(samples_->store().snapshot()->rows.size(), 3u);
}

TEST_P(SampleEditorScreen, ClosingWithItsDatePickerOpenLeavesNoPickerNorGrab) {
    store::save_sample_record(db_path_, stored_sample("s-1", this_month() + "001"));
    start();
    QPointer<SampleEditor> editor = opened(samples_->commands()->open_editor(Mode::edit, *samples_->store().snapshot()->rows.front()));
    ASSERT_TRUE(editor);
    auto* deadline = qobject_cast<QLineEdit*>(editor->field("deadline"));
    ASSERT_NE(deadline, nullptr);
    // The user cannot type into the deadline, so the date picker is how it is set on the screen.
    EXPECT_TRUE(deadline->isReadOnly());
    QPointer<DatePicker> picker = open_date_picker(app_->widget_host(), deadline, deadline);
    ASSERT_TRUE(picker);
    editor->close();
    // Both pointers become null only when their widgets are destroyed, so this waits for the
    // picker to go together with the editor, not merely to be hidden.
    ASSERT_TRUE(test::wait_until([&] { return !editor && !picker; }, 5000));
    EXPECT_FALSE(app_->widget_host().active_date_picker);
    // An open popup can hold the mouse and the keyboard. A grab that outlived the editor would
    // keep clicks and keys from the remaining windows.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

// Tests written with TEST_P run only for the parameters a suite is instantiated with, so this line
// has to stay for the tests above to run.
MORAVEL_STORE_TEST_SUITE(SampleEditorScreen);
