// The inspection report window against the real moravel-server (SQLite and
// PostgreSQL), driven as a user would: a Booked inspection opens read-only,
// Start makes it editable, check items, photos by Add image and by a drop,
// zoom, two defects found in the library, Save draft, Complete, the tab's
// row at once, Export PDF read back and the preview; a second client's
// defects stay, its corrective action conflicts, and after its completion
// the window keeps its input and still exports. On the laptop screen the
// window fits in both languages.
#include "data/quality/inspection_source.h"
#include "data/uploads.h"
#include "docs/pdf/pdf_document.h"
#include "gui/kit/layout_checks.h"
#include "gui/quality/inspection_report_editors.h"
#include "gui/quality/inspection_report_window.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/window_fit_checks.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/window_fit.h"

#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextCursor>
#include <QUrl>

#include <filesystem>
#include <fstream>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// A booking with no status and no report part, so a test reaches In Progress through Start or the
// start call. The id is also built into the order's id: "w1" gives "p-w1". The outer braces of
// production_orders make an array that holds one object.
Json report_seed(const char* id) {
    return Json{{"inspection_id", id},
                {"inspection_type", "Final"},
                {"style_group", "AB100"},
                {"factory_code", "ORL-VN01"},
                {"factory_name", "Orlan Apparel Vietnam"},
                {"buyer", "Harbor"},
                {"booking_date", "2026-03-05"},
                {"inspection_date", "2026-03-09"},
                {"inspection_level", "General II"},
                {"aql_value", "2.5"},
                {"production_orders",
                 {{{"production_record_id", std::string("p-") + id}, {"style", "AB100"}, {"po_number", "PO-77"},
                   {"production_order", "PROD-77"}, {"inspection_qty", "1,200"}, {"season", "FW26"}}}}};
}

// Text that wraps in the PDF comes back with line feeds, so a search for a phrase would miss it:
// "Fabric\nhole" becomes "Fabric hole". Each line feed becomes one space, and nothing else
// changes.
std::string report_window_flat(std::string text) {
    for (auto& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

// The other client in these tests is the test itself, writing through ctx() past the window. Tests
// create their inspection before start(), so that the list already holds the row open() selects.
class InspectionReportWindowScreens : public test::SignedInServerTest {
protected:
    // Must run before photo(), open() and row(), which use what it sets up. A failed ASSERT here
    // leaves only this helper, not the calling test.
    void start(QSize size = QSize(1500, 900)) {
        app_ = test::start_signed_in_app(token_, module_, "admin", size);
        ASSERT_TRUE(test::wait_for_module_load(*app_, "qa", 20000));
        // Messages are collected instead of shown, so a test can count them and compare their
        // text.
        module_->show_message = [this](QWidget*, const QString&, const QString& text, bool) {
            messages_.push_back(text.toStdString());
        };
        // The photo folder is known only from here on; a picture needed before start() has to go
        // straight into dir_.
        photos_ = dir_.path() / "photos";
        fs::create_directories(photos_);
    }
    // QImage::save takes the format from the suffix, so "m3.jpg" is written as JPEG and "m1.png"
    // as PNG. The path returned is on the local disk.
    fs::path photo(const std::string& name, QColor colour, QSize size = QSize(640, 480)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path path = photos_ / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        return path;
    }
    // Opens the window through the tab's Inspection button and waits for its reads.
    InspectionReportWindow* open(const char* id) {
        // The button works on the selected row, so the row has to be selected before the click.
        EXPECT_TRUE(module_->page()->select_id(id));
        module_->button("inspection")->click();
        InspectionReportWindow* window = nullptr;
        // The window is looked for among the top-level widgets, and the last visible match wins. A
        // test that opens a second window must therefore close the first one before. On a timeout
        // the result may be null, which is why callers assert on it.
        EXPECT_TRUE(test::wait_until([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<InspectionReportWindow*>(top); found && found->isVisible()) window = found;
            // Visible is not enough: the form is usable only once its record is read and no
            // request runs.
            return window && window->loaded() && !window->busy();
        }, 20000));
        return window;
    }
    // Start, Save, Complete and Export go on after their click returns, so tests call this before
    // they read the outcome. It gives false when the time runs out.
    bool idle(InspectionReportWindow* window, int timeout = 20000) {
        return test::wait_until([&] { return !window->busy(); }, timeout);
    }
    // Reads the list's own store and not the server, so a test can see that the tab followed the
    // window without a reload.
    const Record* row(const char* id) { return module_->store().snapshot()->find(id); }
    // A defect through the editor: `typed` in the English or Vietnamese name, Enter, then Save.
    void add_defect(InspectionReportWindow* window, const char* typed, bool vietnamese, const char* qty,
                    const fs::path& picture) {
        window->defect_button("add")->click();
        // The click returns with the editor open as a child of the window, so the helper can go on
        // filling it in.
        DefectEditor* editor = window->findChild<DefectEditor*>();
        ASSERT_NE(editor, nullptr);
        QComboBox* name = vietnamese ? editor->name_vi() : editor->name_en();
        name->setEditText(QString::fromUtf8(typed));
        // setEditText sends no key event, so Return goes to the combo's line edit as it would from
        // a user. With "lỗ vải" the defect then carries the library's code and its English name.
        QTest::keyClick(name->lineEdit(), Qt::Key_Return);
        // A list of suggestions may still be open over the editor; it is closed before the other
        // fields are filled.
        name->hidePopup();
        editor->qty()->setText(QString::fromLatin1(qty));
        editor->photo_path()->setText(QString::fromStdString(picture.string()));
        // The path is typed into the field and not picked in a dialog, so it has to be allowed for
        // upload by hand. Without that the save would stop at this photo.
        data::allow_user_picked_upload(picture);
        editor->save_button()->click();
        // Pending events run here, so that the caller can read the window's defects straight away.
        QCoreApplication::processEvents();
    }

    // Set by start() and null before it.
    QaModule* module_ = nullptr;
    // Grows over the whole test; a step that counts its messages clears the list first.
    std::vector<std::string> messages_;
    fs::path photos_;
};

// One long pass over a single inspection, where each stage needs the state the one before it left:
// the save needs the start, the export reads what was saved, and the preview is compared with the
// exported file.
TEST_P(InspectionReportWindowScreens, AnInspectorStartsFillsSavesCompletesAndExports) {
    data::quality::create_qa_inspection_in_source(ctx(), report_seed("w1"));
    start();
    InspectionReportWindow* window = open("w1");
    // Fatal, because every later line uses the pointer.
    ASSERT_NE(window, nullptr);
    // Booked: read-only, Start enabled, the saves not, Export always.
    EXPECT_TRUE(window->start_button()->isEnabled());
    EXPECT_FALSE(window->save_button()->isEnabled());
    EXPECT_FALSE(window->complete_button()->isEnabled());
    EXPECT_TRUE(window->export_button()->isEnabled());
    EXPECT_FALSE(window->field("inspector")->isEnabled());
    EXPECT_FALSE(window->measurement_button("add")->isEnabled());
    EXPECT_TRUE(window->zoom_button("in")->isEnabled()) << "zoom works in a read-only form";
    // The audit date is filled from the booked inspection date, 2026-03-09, and not from the
    // booking date, 2026-03-05.
    EXPECT_EQ(window->field("audit_date")->text(), "2026-03-09");

    window->start_button()->click();
    ASSERT_TRUE(idle(window));
    EXPECT_EQ(window->status_line()->text(), "Inspection started. Booking information is now locked.");
    EXPECT_TRUE(window->editable());
    EXPECT_FALSE(window->start_button()->isEnabled());
    EXPECT_TRUE(window->save_button()->isEnabled());
    // Read right after the window is idle, with no further wait: the row has to be up to date by
    // the time Start has finished.
    EXPECT_EQ(row("w1")->value("status", ""), "In Progress") << "the tab's row at once";

    // Five check items by clicks in their columns; a second click clears.
    QTableView* left = window->check_table(0);
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
    // table. The cell must be laid out for its centre to mean anything.
    auto click_cell = [&](QTableView* table, int r, int c) {
        const QRect cell = table->visualRect(table->model()->index(r, c));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    };
    // The check tables are on tab 1. It has to be current and laid out before cell positions are
    // taken.
    window->tabs()->setCurrentIndex(1);
    test::settle_layouts();
    // Columns 1, 2 and 3 stand for Accept, Reject and N/A. Row 0, column 1 marks Fabric as Accept,
    // and row 4, column 2 marks Thread as Reject.
    click_cell(left, 0, 1);
    click_cell(left, 4, 2);
    // Row 5 goes to N/A, is cleared by the same click again, and then takes Accept, which is the
    // state checked below.
    click_cell(left, 5, 3);
    click_cell(left, 5, 3);
    click_cell(left, 5, 1);
    // Table 1 is the second half of the list; its row 12 is Others and its row 0 is Hang Tag.
    click_cell(window->check_table(1), 12, 3);
    click_cell(window->check_table(1), 0, 1);
    EXPECT_EQ(window->check_status("Fabric / Vải"), "Accept");
    EXPECT_EQ(window->check_status("Thread / Chỉ"), "Reject");
    EXPECT_EQ(window->check_status("Button / Hook & Bar / Nút / Cúc cài"), "Accept");
    EXPECT_EQ(window->check_status("Others / Khác"), "N/A");
    EXPECT_EQ(window->check_status("Hang Tag / Thẻ bài"), "Accept");

    // Three photos by Add image (one twice: listed once), one by a drop.
    window->tabs()->setCurrentIndex(2);
    // The paths are distinct files, one of them a JPEG, so that the count below depends only on
    // the repeated m1.
    const fs::path m1 = photo("m1.png", Qt::green), m2 = photo("m2.png", Qt::cyan), m3 = photo("m3.jpg", Qt::yellow),
                   m4 = photo("m4.png", Qt::magenta);
    // Takes the place of the file dialog. It captures the paths by reference, so it may be called
    // only while this test's locals live.
    window->choose_images = [&] {
        return QStringList{QString::fromStdString(m1.string()), QString::fromStdString(m2.string()),
                           QString::fromStdString(m3.string()), QString::fromStdString(m1.string())};
    };
    // No path is allowed for upload by hand here. The save below still uploads all four, so
    // choosing and dropping must allow them on their own.
    window->measurement_button("add")->click();
    QMimeData dropped;
    // The web link is in the drop to be passed over: only local files become photos.
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(m4.string())), QUrl(QStringLiteral("https://example.com/x.png"))});
    // As a drag from the desktop comes: it enters the view, then drops.
    QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    // Drag events of a scroll area arrive at its viewport, so both events are sent there and not
    // to the widget around it.
    QApplication::sendEvent(window->measurement()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(40, 40), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->measurement()->viewport(), &drop);
    // The dialog gave four paths with m1 twice, which leaves three. The drop adds m4 and nothing
    // for the web link, so the list holds 3 + 1 = 4.
    EXPECT_EQ(window->measurement()->images().size(), 4u);
    window->zoom_button("in")->click();
    window->zoom_button("in")->click();
    EXPECT_DOUBLE_EQ(window->measurement()->zoom(), 1.5);
    // The pictures are not ready as soon as they are listed, so the test waits for the view to
    // settle before it goes on.
    ASSERT_TRUE(test::wait_until([&] { return window->measurement()->settled(); }, 15000));
    window->field("measurement_qty")->setText("32");
    window->result_choice("measurement_result")->setCurrentText("Pass");

    // Two defects found by typing: "lỗ" in Vietnamese, "skip" in English.
    window->tabs()->setCurrentIndex(3);
    // The quantity is typed as "2.7" on purpose: the defect keeps 2, so the fraction is dropped
    // and not rounded up to 3.
    add_defect(window, "lỗ vải", true, "2.7", photo("d1.png", Qt::red));
    add_defect(window, "skip", false, "1", photo("d2.png", Qt::blue));
    ASSERT_EQ(window->defects().size(), 2u);
    // Only the Vietnamese name was typed, so the code and the English description can come only
    // from the library entry.
    EXPECT_EQ(window->defects()[0]["defect_code"], "MAT-001") << window->defects()[0].dump();
    EXPECT_EQ(window->defects()[0]["description"], "Fabric hole");
    EXPECT_EQ(window->defects()[0]["qty"], 2);
    // The characters &, < and > would be lost or changed if the text were taken as markup on its
    // way to the PDF, where it is looked for as typed.
    window->corrective_action()->setPlainText("Re-inspect & <repack>");

    window->save_button()->click();
    ASSERT_TRUE(idle(window)) << (messages_.empty() ? "" : messages_[0]);
    EXPECT_EQ(window->status_line()->text(), "Inspection report saved.") << (messages_.empty() ? "" : messages_[0]);
    // Loaded through the data layer and not from the window, so this is what another client would
    // get.
    auto stored = data::quality::load_qa_inspection_from_source(ctx(), "w1");
    ASSERT_TRUE(stored);
    const Json& report = (*stored)["inspection_report"];
    EXPECT_EQ(report["defects"].size(), 2u);
    EXPECT_EQ(report["check_items"]["Thread / Chỉ"], "Reject");
    ASSERT_EQ(report["measurement_images"].size(), 4u);
    // rfind with position 0 tries only the start of the string, so a result of 0 means that it
    // begins with "http". A path left from this computer would fail here.
    for (const auto& image : report["measurement_images"])
        EXPECT_EQ(image.get<std::string>().rfind("http", 0), 0u) << "uploaded for other clients: " << image;
    EXPECT_EQ(report["defects"][0]["image_path"].get<std::string>().rfind("http", 0), 0u);
    // The window shows what is stored: the URLs, not this computer's paths.
    EXPECT_EQ(window->measurement()->images()[0].rfind("http", 0), 0u);

    // Pictures are taken only when the variable names a folder. The block checks nothing, so a run
    // without it tests the same things.
    if (const QByteArray shots = qgetenv("MORAVEL_TEST_SHOTS"); !shots.isEmpty()) {
        fs::create_directories(shots.toStdString());
        for (int tab : {1, 2, 3, 5}) {
            window->tabs()->setCurrentIndex(tab);
            // The preview is made in the background; a grab before its first page would show an
            // empty tab.
            if (tab == 5) test::wait_until([&] { return !window->preview_running() && window->preview_pages() > 0; }, 20000);
            test::wait_until([&] { return window->measurement()->settled(); }, 5000);
            // The condition is never true, so this is a fixed pause of 300 ms.
            test::wait_until([] { return false; }, 300);
            window->grab().save(QString::fromUtf8(shots) + QStringLiteral("/filled_%1.png").arg(tab));
        }
    }
    window->complete_button()->click();
    ASSERT_TRUE(idle(window));
    EXPECT_EQ(row("w1")->value("status", ""), "Completed") << "the tab's row at once";
    // Completing has to leave some result on the row; which one it is stays open here.
    EXPECT_FALSE(row("w1")->value("result", "").empty());
    EXPECT_FALSE(window->editable());
    EXPECT_FALSE(window->save_button()->isEnabled());
    // Completing locks the form but not the export, which the next step relies on.
    EXPECT_TRUE(window->export_button()->isEnabled());

    const fs::path target = dir_.path() / "w1.pdf";
    // Takes the place of the save dialog. The proposed name is checked for its suffix and then
    // replaced by a path in the test's folder.
    window->choose_export_path = [&](const QString& proposed) {
        EXPECT_TRUE(proposed.endsWith(QStringLiteral(".pdf")));
        return QString::fromStdString(target.string());
    };
    window->export_button()->click();
    ASSERT_TRUE(idle(window));
    EXPECT_EQ(window->status_line()->text().toStdString(), "Exported: " + target.string());
    docs::pdf::PdfDocument pdf(target);
    // The text looked for may fall on the first or the second page, so both are joined. The count
    // is checked first because a short report may have only one page.
    const std::string text = report_window_flat(pdf.page_text(0)) + " " + (pdf.page_count() > 1 ? report_window_flat(pdf.page_text(1)) : "");
    // Both names of the defect have to be printed, although only one of them was typed.
    for (const char* wanted : {"FQA FINAL INSPECTION REPORT / BÁO CÁO KIỂM CUỐI", "Fabric hole", "Lỗ vải",
                               "Re-inspect & <repack>"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted;

    window->tabs()->setCurrentIndex(5);
    // Both conditions are needed: "not running" could also hold before the work has begun, when
    // there are no pages yet.
    ASSERT_TRUE(test::wait_until([&] { return !window->preview_running() && window->preview_pages() > 0; }, 20000));
    EXPECT_EQ(window->preview_pages(), pdf.page_count() + 0) << "the preview shows the same pages";
    // Taken as a copy before the window closes, because the window is not to be asked afterwards.
    const std::string folder = window->preview_folder();
    EXPECT_TRUE(fs::exists(folder));
    window->close();
    // The folder may go a little after close() returns, hence the wait instead of a single check.
    ASSERT_TRUE(test::wait_until([&] { return !fs::exists(folder); }, 10000)) << "the preview folder goes with the window";
}

// The test plays the second client by writing to the same record while the window is open. It
// covers three outcomes in turn: additions that merge, one field changed on both sides, and a
// report that was completed meanwhile.
TEST_P(InspectionReportWindowScreens, TwoClientsKeepBothDefectsConflictOnOneFieldAndACompletedOneRefusesTheSave) {
    data::quality::create_qa_inspection_in_source(ctx(), report_seed("w2"));
    // Started before the window opens, so the form is editable at once and no Start click is
    // needed.
    data::quality::start_qa_inspection_in_source(ctx(), "w2");
    start();
    InspectionReportWindow* window = open("w2");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->editable());
    window->tabs()->setCurrentIndex(3);
    add_defect(window, "skip", false, "1", photo("a.png", Qt::red));

    // The other client adds a defect meanwhile.
    RecordEdits other;
    // An entry edit adds one item to the list at its path instead of replacing the list. That is
    // why the other client's defect and the window's own can both stay: 1 + 1 = 2.
    EntryEdit append;
    append.path = Json::array({"inspection_report", "defects"});
    append.value = Json{{"image_path", ""}, {"description", "Open seam"}, {"description_vi", ""}, {"defect_code", ""},
                        {"defect_type", "Minor"}, {"qty", 1}, {"corrective_action", ""}};
    other.entries.push_back(append);
    // The last argument is false for a draft; true completes the report, as further down.
    data::quality::save_qa_inspection_report_edits_in_source(ctx(), "w2", other, false);

    window->save_button()->click();
    ASSERT_TRUE(idle(window));
    EXPECT_EQ(window->status_line()->text(), "Inspection report saved.") << (messages_.empty() ? "" : messages_[0]);
    EXPECT_EQ(window->defects().size(), 2u) << "both stay, and the window shows the other's at once";

    // Both change the corrective action: the window's save is told, naming it, and keeps its input.
    RecordEdits action;
    // A cell edit holds the path, the value the writer started from, the new value and a label.
    // Starting from "" is right here, because the window's save left the action empty.
    action.cells.push_back({Json::array({"inspection_report", "corrective_action"}), Json(""), Json("Rework"), "Corrective Action Plan"});
    data::quality::save_qa_inspection_report_edits_in_source(ctx(), "w2", action, false);
    // The window still starts from the empty action it last loaded, while "Rework" is stored and
    // "Repack" is typed. Three different values make the conflict.
    window->corrective_action()->setPlainText("Repack");
    window->save_button()->click();
    ASSERT_TRUE(idle(window));
    EditConflictDialog* dialog = nullptr;
    // The condition also assigns the pointer, so that the dialog is at hand once the wait ends. It
    // may appear after the window has stopped being busy.
    ASSERT_TRUE(test::wait_until([&] { return (dialog = window->findChild<EditConflictDialog*>()) != nullptr; }, 5000));
    // The typed text must survive the refused save, while the dialog is open.
    EXPECT_EQ(window->corrective_action()->toPlainText(), "Repack");
    // The dialog names the field with both values, and only it: the defects both added are no conflict.
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    // The columns are the field, the stored value and the window's own value. The field has the
    // window's name for it, not the label that the other client sent.
    EXPECT_EQ(dialog->table()->item(0, 0)->text().toStdString(), "Corrective Action");
    EXPECT_EQ(dialog->table()->item(0, 1)->text().toStdString(), "Rework");
    EXPECT_EQ(dialog->table()->item(0, 2)->text().toStdString(), "Repack");
    // Turning the dialog down settles nothing on the server: the stored action stays "Rework".
    dialog->reject();

    // The other client completes it: the window's save is refused, its input kept, and it still exports.
    data::quality::save_qa_inspection_report_edits_in_source(ctx(), "w2", RecordEdits{}, true);
    // Fresh input that no save has taken, so that its loss would show.
    window->field("measurement_qty")->setText("12");
    messages_.clear();
    window->save_button()->click();
    ASSERT_TRUE(idle(window));
    ASSERT_EQ(messages_.size(), 1u);
    // Only the word "completed" is required, so the rest of the wording may change.
    EXPECT_NE(messages_[0].find("completed"), std::string::npos) << messages_[0];
    EXPECT_EQ(window->field("measurement_qty")->text(), "12");
    const fs::path target = dir_.path() / "w2.pdf";
    window->choose_export_path = [&](const QString&) { return QString::fromStdString(target.string()); };
    // The export must work although the record no longer takes the window's changes.
    window->export_button()->click();
    ASSERT_TRUE(idle(window));
    EXPECT_TRUE(fs::exists(target));

    // The server cannot be reached: the message says so and the input stays.
    app_->data().set_server_settings(test::server_settings_for("http://127.0.0.1:1"));
    messages_.clear();
    window->save_button()->click();
    ASSERT_TRUE(idle(window));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("Connection failed"), std::string::npos) << messages_[0];
    EXPECT_EQ(window->field("measurement_qty")->text(), "12");
    // The working settings go back before the window closes and the fixture takes the application
    // down.
    app_->data().set_server_settings(test::server_settings_for(base_url()));
    window->close();
    // Runs what close() left pending while the test's objects still exist.
    QCoreApplication::processEvents();
}

// An upload that fails must stop the save before anything is written, yet keep what did upload.
// The test fails the save once, checks both the record and the form, and then lets the same form
// through.
TEST_P(InspectionReportWindowScreens, APhotoThatDidNotUploadStopsTheSaveNamingItAndTheUploadedOnesStay) {
    data::quality::create_qa_inspection_in_source(ctx(), report_seed("w4"));
    data::quality::start_qa_inspection_in_source(ctx(), "w4");
    start();
    InspectionReportWindow* window = open("w4");
    ASSERT_NE(window, nullptr);
    const fs::path picked = photo("picked.png", Qt::green);
    const fs::path stray = photo("stray.png", Qt::red);  // never chosen by the user: it may not leave the machine
    // Only one of the two paths is allowed, so a single save meets both an upload that works and
    // one that does not.
    data::allow_user_picked_upload(picked);
    // This call lists the paths as given and does not allow them for upload, so the stray photo
    // remains refused.
    window->add_measurement_images({picked.string(), stray.string()});
    messages_.clear();
    window->save_button()->click();
    ASSERT_TRUE(idle(window));
    ASSERT_EQ(messages_.size(), 1u);
    // The message has the full path, so the user can tell which of several photos is meant.
    EXPECT_NE(messages_[0].find("The photo " + stray.string() + " could not be uploaded"), std::string::npos) << messages_[0];
    EXPECT_NE(messages_[0].find("Nothing was saved."), std::string::npos);
    auto stored = data::quality::load_qa_inspection_from_source(ctx(), "w4");
    // The report part may not exist yet, since no draft was ever stored; the empty object as
    // default then lets contains() answer false.
    EXPECT_FALSE(stored->value("inspection_report", Json::object()).contains("measurement_images"))
        << "no local path reached the shared report";
    // The one that uploaded is kept as its URL; a retry sends only the rest.
    ASSERT_EQ(window->measurement()->images().size(), 2u);
    // The URL takes the place of the path at the same index, so the order of the photos does not
    // change.
    EXPECT_EQ(window->measurement()->images()[0].rfind("http", 0), 0u) << window->measurement()->images()[0];
    EXPECT_EQ(window->measurement()->images()[1], stray.string());
    // Allowing the second path is the only change before the retry; the form itself is not
    // touched.
    data::allow_user_picked_upload(stray);
    window->save_button()->click();
    ASSERT_TRUE(idle(window));
    EXPECT_EQ(window->status_line()->text(), "Inspection report saved.");
    stored = data::quality::load_qa_inspection_from_source(ctx(), "w4");
    EXPECT_EQ((*stored)["inspection_report"]["measurement_images"].size(), 2u);
    window->close();
    QCoreApplication::processEvents();
}

// Texts set when the window opened, such as headings and the last status message, must follow a
// later change of language. The test goes to Vietnamese and back to English and compares the same
// texts both times.
TEST_P(InspectionReportWindowScreens, AChangeOfLanguageRelabelsTheOpenWindow) {
    data::quality::create_qa_inspection_in_source(ctx(), report_seed("w5"));
    data::quality::start_qa_inspection_in_source(ctx(), "w5");
    start();
    InspectionReportWindow* window = open("w5");
    ASSERT_NE(window, nullptr);
    // Saved only so that the status line has a message to translate.
    window->save_button()->click();
    ASSERT_TRUE(idle(window));
    window->tabs()->setCurrentIndex(5);
    ASSERT_TRUE(test::wait_until([&] { return !window->preview_running() && window->preview_pages() > 0; }, 20000));
    // Remembered in English; after the round trip the label has to read exactly the same.
    const QString preview_status = window->findChild<QLabel*>(QStringLiteral("qa_report_preview_status"))->text();
    // Asks the model for the heading, so the result does not depend on what is drawn or cut off.
    auto heading = [](QTableView* table, int column) {
        return table->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
    };
    // One row for each language, with the texts expected in the same places of the window.
    struct Case {
        const char* language;
        const char* tab;
        const char* save;
        const char* add_image;
        const char* status;
        const char* description;
        const char* po_number;
        const char* totals;
    };
    for (const Case& c : {Case{"vi", "Thong tin chung", "Luu nhap", "Them anh", "Da luu bao cao kiem.", "Mo ta", "So PO", "Nghiem trong 0"},
                          Case{"en", "Basic information", "Save draft", "Add image", "Inspection report saved.", "Description",
                               "PO Number", "Critical 0"}}) {
        SCOPED_TRACE(c.language);
        // The change goes through the main window, as it would for a user; the open report window
        // is not told by the test.
        app_->main_window()->on_language_changed(c.language);
        EXPECT_EQ(window->tabs()->tabText(0).toStdString(), c.tab);
        EXPECT_EQ(window->save_button()->text().toStdString(), c.save);
        EXPECT_EQ(window->measurement_button("add")->text().toStdString(), c.add_image);
        EXPECT_EQ(window->status_line()->text().toStdString(), c.status) << "the status line says the same again";
        EXPECT_EQ(heading(window->defect_table(), 1), c.description);
        EXPECT_EQ(heading(window->findChild<QTableView*>(QStringLiteral("qa_report_orders")), 0), c.po_number);
        // Only the start of the line is compared, because the totals are followed by more text. No
        // defect was entered, so the count is 0.
        EXPECT_EQ(window->defect_result_line()->text().toStdString().rfind(c.totals, 0), 0u) << window->defect_result_line()->text().toStdString();
        // The translation keys of this window begin with "qa_". A label that shows one has no text
        // for the current language.
        for (QLabel* label : window->findChildren<QLabel*>())
            EXPECT_FALSE(label->text().startsWith(QStringLiteral("qa_"))) << "a raw key: " << label->text().toStdString();
    }
    // The last round was English, so the text has to match the one noted at the start.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("qa_report_preview_status"))->text(), preview_status);
    window->close();
    QCoreApplication::processEvents();
}

// Two cases on one report: keys typed while a save runs, and a picture that cannot be decoded when
// the PDF is made.
TEST_P(InspectionReportWindowScreens, ASaveHoldsTheInputWithoutGreyingTheWindowAndADamagedPhotoIsNamedAtExport) {
    // Written straight into dir_, because photos_ is set only by start().
    const fs::path damaged = dir_.path() / "damaged.jpg";
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is used. It exists and has a picture's suffix, so decoding fails and not the
    // lookup.
    std::ofstream(damaged) << "not a picture";
    data::quality::create_qa_inspection_in_source(ctx(), report_seed("w6"));
    data::quality::start_qa_inspection_in_source(ctx(), "w6");
    RecordEdits seeded;
    EntryEdit defect;
    defect.path = Json::array({"inspection_report", "defects"});
    defect.value = Json{{"image_path", damaged.string()}, {"description", "Open seam"}, {"description_vi", "Hở đường may"},
                        {"defect_code", ""}, {"defect_type", "Minor"}, {"qty", 1}, {"corrective_action", ""}};
    seeded.entries.push_back(defect);
    // The local path goes into the record directly and is not allowed for upload. The window's own
    // save below still succeeds with it, and the export names this same path.
    data::quality::save_qa_inspection_report_edits_in_source(ctx(), "w6", seeded, false);
    start();
    InspectionReportWindow* window = open("w6");
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->defects().size(), 1u);

    // While the save runs the window keeps its look, and what is typed meanwhile does not land in a form the answer replaces.
    window->tabs()->setCurrentIndex(4);
    window->corrective_action()->setPlainText("Repack");
    window->save_button()->click();
    // Fatal, because the typing below proves something only while the save is still running.
    ASSERT_TRUE(window->busy());
    // The input is held back without disabling the window, since disabling would grey it.
    EXPECT_TRUE(window->isEnabled());
    // The keys go directly to the editor, so their being dropped does not depend on the focus.
    QTest::keyClicks(window->corrective_action(), "zz");
    EXPECT_EQ(window->corrective_action()->toPlainText(), "Repack");
    ASSERT_TRUE(idle(window));
    EXPECT_EQ(window->status_line()->text(), "Inspection report saved.");
    // The save may have refilled the text and moved the cursor; without this the "!" could land in
    // front of "Repack".
    window->corrective_action()->moveCursor(QTextCursor::End);
    QTest::keyClicks(window->corrective_action(), "!");
    EXPECT_EQ(window->corrective_action()->toPlainText().toStdString(), "Repack!") << "the input is the user's again";

    // The damaged photo leaves its cell empty and is named; the PDF is written and the form keeps everything.
    const fs::path target = dir_.path() / "w6.pdf";
    window->choose_export_path = [&](const QString&) { return QString::fromStdString(target.string()); };
    messages_.clear();
    window->export_button()->click();
    ASSERT_TRUE(idle(window));
    // An unreadable photo does not count as a failed export: the status line reports the file, and
    // the message comes in addition.
    EXPECT_EQ(window->status_line()->text().toStdString(), "Exported: " + target.string());
    ASSERT_EQ(messages_.size(), 1u);
    // The whole text is compared, so exactly one photo is listed.
    EXPECT_EQ(messages_[0], "These photos could not be read and were left empty: " + damaged.string());
    docs::pdf::PdfDocument pdf(target);
    // Only the picture is left out; the defect's row is printed as usual.
    EXPECT_NE(report_window_flat(pdf.page_text(0)).find("Open seam"), std::string::npos);
    EXPECT_EQ(window->defects().size(), 1u);
    EXPECT_EQ(window->corrective_action()->toPlainText().toStdString(), "Repack!");
    window->close();
    QCoreApplication::processEvents();
}

// The report is filled first, because empty tables and short texts would hide a layout that is too
// wide. Every tab is then measured in English and in Vietnamese.
TEST_P(InspectionReportWindowScreens, FitsTheLaptopScreenInBothLanguages) {
    data::quality::create_qa_inspection_in_source(ctx(), report_seed("w3"));
    data::quality::start_qa_inspection_in_source(ctx(), "w3");
    start();
    // A report with content: defects with photos, measurement photos, marked items and a long action.
    RecordEdits filled;
    // Collects one addition to the named list. Nothing is sent until the single save below, so the
    // window opens on the whole content.
    auto appended = [&](const char* list, Json value) {
        EntryEdit entry;
        entry.path = Json::array({"inspection_report", list});
        entry.value = std::move(value);
        filled.entries.push_back(std::move(entry));
    };
    // The photo paths are stored as local files, which this computer can read, so no upload is
    // needed.
    appended("defects", Json{{"image_path", photo("s1.png", Qt::red).string()}, {"description", "Fabric hole"},
                             {"description_vi", "Lỗ vải"}, {"defect_code", "MAT-001"}, {"defect_type", "Major"}, {"qty", 2},
                             {"corrective_action", "Replace the panel and re-check the whole bundle before packing."}});
    appended("defects", Json{{"image_path", photo("s2.png", Qt::blue).string()}, {"description", "Skipped stitch"},
                             {"description_vi", "Bỏ mũi"}, {"defect_code", "SEW-004"}, {"defect_type", "Minor"}, {"qty", 1},
                             {"corrective_action", "Re-sew"}});
    appended("measurement_images", Json(photo("sm1.png", Qt::green, QSize(1200, 900)).string()));
    appended("measurement_images", Json(photo("sm2.png", Qt::cyan, QSize(1200, 900)).string()));
    // The old value is null and not "", because the report was only just started and holds no
    // value at this path yet.
    filled.cells.push_back({Json::array({"inspection_report", "check_items", "Fabric / Vải"}), Json(), Json("Accept"), "Fabric"});
    filled.cells.push_back({Json::array({"inspection_report", "check_items", "Thread / Chỉ"}), Json(), Json("Reject"), "Thread"});
    filled.cells.push_back({Json::array({"inspection_report", "corrective_action"}), Json(), Json("Re-inspect the lot after rework."),
                            "Corrective Action Plan"});
    data::quality::save_qa_inspection_report_edits_in_source(ctx(), "w3", filled, false);
    // Each language gets a newly opened window, so its size and columns are worked out from that
    // language's texts.
    for (const std::string language : {"en", "vi"}) {
        SCOPED_TRACE(language);
        app_->main_window()->on_language_changed(language);
        QScreen* laptop = test::screen_of(test::LAPTOP_1240);
        ASSERT_NE(laptop, nullptr);
        app_->main_window()->setScreen(laptop);
        const QRect area = laptop->availableGeometry();
        // The main window asks for 1520 by 900 and is fitted to the laptop's area before the
        // report window opens from it.
        fit_window(app_->main_window(), QSize(1520, 900), area);
        test::settle_layouts();
        InspectionReportWindow* window = open("w3");
        ASSERT_NE(window, nullptr);
        test::settle_layouts();
        for (int tab = 0; tab < window->tabs()->count(); ++tab) {
            window->tabs()->setCurrentIndex(tab);
            test::settle_layouts();
            // Compared with an empty list instead of being counted, so a failure prints what is
            // off the screen.
            EXPECT_EQ(test::off_screen(window, area), std::vector<std::string>{}) << "tab " << tab;
            EXPECT_EQ(test::layout_faults(window->action_bar()), std::vector<std::string>{});
        }
        // The first column holds the item names in two languages; below 200 pixels the test takes
        // them as unreadable.
        for (int which = 0; which < 2; ++which)
            EXPECT_GE(window->check_table(which)->columnWidth(0), 200) << "the item column reads";
        if (const QByteArray shots = qgetenv("MORAVEL_TEST_SHOTS"); !shots.isEmpty()) {
            fs::create_directories(shots.toStdString());
            // Every tab and the defect editor, at the laptop's size and then on a large screen.
            for (const auto& [size, name] : {std::pair{QSize(), "1240"}, std::pair{QSize(1920, 1040), "1920"}}) {
                // A default QSize is not valid, so the first round keeps the laptop's size and
                // only the second one resizes.
                if (size.isValid()) window->resize(size);
                for (int tab = 0; tab < window->tabs()->count(); ++tab) {
                    window->tabs()->setCurrentIndex(tab);
                    if (tab == 5) test::wait_until([&] { return !window->preview_running() && window->preview_pages() > 0; }, 20000);
                    test::wait_until([&] { return window->measurement()->settled(); }, 10000);
                    test::settle_layouts();
                    // A fixed pause of 200 ms, since the condition is never true.
                    test::wait_until([] { return false; }, 200);
                    window->grab().save(QString::fromUtf8(shots) + QStringLiteral("/report_%1_%2_%3.png")
                                                                       .arg(tab)
                                                                       .arg(QString::fromStdString(language), QString::fromLatin1(name)));
                }
                window->tabs()->setCurrentIndex(3);
                // The editor is opened for an existing defect, so a row has to be selected first.
                window->defect_table()->selectRow(0);
                if (DefectEditor* editor = window->open_defect_editor(true)) {
                    test::settle_layouts();
                    test::wait_until([] { return false; }, 300);
                    editor->grab().save(QString::fromUtf8(shots) + QStringLiteral("/report_editor_%1_%2.png")
                                                                       .arg(QString::fromStdString(language), QString::fromLatin1(name)));
                    // Closed without saving, so the next size starts from the same defects.
                    editor->reject();
                }
            }
        }
        // Closed before the next language opens its own window, or open() could find this one.
        window->close();
        QCoreApplication::processEvents();
    }
}

// TEST_P bodies run only when their suite is instantiated; this line does it for the stores.
MORAVEL_STORE_TEST_SUITE(InspectionReportWindowScreens);
