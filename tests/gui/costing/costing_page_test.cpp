// The Costing page with its real widgets offscreen, signed in against the
// real moravel-server on SQLite and PostgreSQL.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/collections.h"
#include "data/order_gateways.h"
#include "data/tech_pack_source.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "data/report_templates.h"
#include "domain/costing/collection_registry.h"
#include "data/costing/collection_registry.h"
#include "domain/costing/costing_import.h"
#include "data/costing/costing_import.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "gui/costing/collection_list_dialog.h"
#include "gui/costing/costing_form_window.h"
#include "gui/costing/costing_module.h"
#include "gui/shell/list_state.h"
#include "gui/shell/shell_test_support.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/tick_delegate.h"
#include "readers/costing_parser_fixture.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"
#include "gui/shell/module_load_service.h"
#include "gui/shell/startup_preload_service.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include <algorithm>

namespace moravel::gui {
namespace {

namespace fs = std::filesystem;
using docs::CellValue;

// The literal is turned into a std::string before it becomes a CellValue, so the cell gets text
// and not a bare pointer.
CellValue text_cell(const char* text) { return std::string(text); }

// Builds the workbook the tests import: one sheet named "BFL", headings in row 1 and one row per
// entry of styles from row 2 on. The second entry is described as "Woven short" and the others as
// "Knit tee"; the tests' filters on "woven" and "knit" count on that, so a change of wording or
// position changes their expected row counts.
void write_costing_book(const fs::path& path, const std::vector<const char*>& styles) {
    docs::Workbook wb;
    docs::Sheet& sheet = wb.add_sheet("BFL");
    test::put_row(sheet, 1, {text_cell("Manf Style #"), text_cell("Description"), text_cell("Manf. Color"),
                             text_cell("Total Units"), text_cell("Min")});
    // Index i goes to sheet row i + 2, below the headings, and Min grows with it: three styles
    // land in rows 2, 3 and 4 with Min 3, 6 and 9. The values differ so that a sort by Min has a
    // definite order.
    for (int i = 0; i < static_cast<int>(styles.size()); ++i)
        test::put_row(sheet, i + 2, {text_cell(styles[i]), text_cell(i == 1 ? "Woven short" : "Knit tee"), text_cell("NAVY"),
                                     CellValue(120.0), CellValue(double(3 * (i + 1)))});
    docs::write_xlsx(wb, path);
}

// Saves one flat colour as a PNG. PNG loses nothing and the fill is uniform, so a scaled copy
// still has this exact colour at its centre, which is where picture_colour looks.
void write_picture(const fs::path& path, const QColor& colour) {
    QImage picture(120, 60, QImage::Format_RGB32);
    picture.fill(colour);
    // A gtest ASSERT returns from the function it stands in, so the helper has to stay void; a
    // failed save ends the helper but not the test that called it.
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
}

// The colour in the middle of a shown row's picture; none without one.
std::optional<QColor> picture_colour(CostingModule* page, const std::string& style) {
    DataTableModel* model = page->table()->table_model();
    // The table model and shown() are read by the same position, so both have to be in the order
    // of display. The first row with the style code decides; a style with several options is
    // judged by its first row.
    for (int position = 0; position < model->size(); ++position) {
        // Two steps of indexing: the table position picks an entry of shown(), and that entry is
        // an index into the unfiltered rows().
        if (page->rows()[page->shown()[std::size_t(position)]].style->value("style_code", std::string()) != style) continue;
        const QPixmap& picture = model->row(position).image;  // made here when not yet in view
        // A row that is found without a picture and a style that is not shown both give nullopt,
        // so a caller who needs to tell them apart has to check the row as well.
        if (picture.isNull()) return std::nullopt;
        return picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2);
    }
    return std::nullopt;
}

// Leaf widgets shown on the page whose rectangles meet.
std::vector<std::string> overlapping_widgets(QWidget* page) {
    // Collects the candidates first and then compares each pair once. The result describes each
    // clashing pair by class and text, so a failed check names the widgets to look at.
    std::vector<QWidget*> leaves;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        // Hidden widgets and those without width keep a stale or empty rectangle and would report
        // overlaps that nobody sees.
        if (!widget->isVisible() || widget->width() <= 0) continue;
        // Only these kinds are compared. Plain containers are left out because they cover their
        // children by design and would clash with everything laid out in them.
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QPushButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<DataTable*>(widget))
            leaves.push_back(widget);
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        for (std::size_t j = i + 1; j < leaves.size(); ++j) {
            // A child lies inside its parent on purpose, such as the line edit inside an editable
            // combo box, so related pairs are skipped.
            if (leaves[i]->isAncestorOf(leaves[j]) || leaves[j]->isAncestorOf(leaves[i])) continue;
            // The widgets may have different parents, so both corners are mapped into the page's
            // coordinates before the rectangles are compared.
            QRect a(leaves[i]->mapTo(page, QPoint(0, 0)), leaves[i]->size());
            QRect b(leaves[j]->mapTo(page, QPoint(0, 0)), leaves[j]->size());
            // Widgets that merely touch do not count: one of width 10 at x 0 ends at pixel 9, so a
            // neighbour starting at x 10 shares no pixel with it.
            if (a.intersects(b))
                found.push_back(std::string(leaves[i]->metaObject()->className()) + " '" +
                                leaves[i]->property("text").toString().toStdString() + "' / " +
                                leaves[j]->metaObject()->className() + " '" +
                                leaves[j]->property("text").toString().toStdString() + "'");
        }
    return found;
}

// Fixture of the Costing tests. A test either calls start_page or builds an app with several
// modules itself; in the second case it has to replace show_message on its own before it calls
// import_book, because that helper learns of the end of an import through messages_.
class CostingPage : public test::SignedInServerTest {
protected:
    // Starts the app with the costing module and returns once its first load is over, so records a
    // test wants in that first load have to be stored before this call. The window size matters to
    // the layout checks and screenshots.
    CostingModule* start_page(QSize size = QSize(1240, 760)) {
        app_ = test::start_signed_in_app(token_, module_, "admin", size);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // After a timeout the test therefore goes on with a page that is not loaded.
        EXPECT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
        // Answers yes to each question the module asks through this hook, so a command that needs
        // confirming, such as the deletion, runs on without a dialog that nobody would close.
        module_->confirm = [](const QString&, const QString&) { return true; };
        // Texts are collected in messages_ instead of being shown, which keeps a modal box from
        // holding up the test and gives it something to wait for and compare.
        module_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
        return module_;
    }
    // Gives the row ids in the order of display, not in the order of rows(), so comparing two
    // results shows whether a sort moved anything.
    std::vector<std::string> shown_ids() const {
        std::vector<std::string> ids;
        for (std::size_t at : module_->shown()) ids.push_back(module_->rows()[at].id);
        return ids;
    }
    // Runs Import WS as a user would, through the button, with the file chooser replaced. It
    // returns when the module has reported something, be it success or failure; the caller checks
    // which through messages_.back().
    void import_book(const fs::path& book) {
        // The watch lives until the function returns, so it covers the click and the whole wait
        // for the result.
        test::StallWatch watch("Import WS");
        // The path is captured by value because the hook stays on the module after this function
        // has returned.
        module_->choose_worksheet = [book](const QString&) { return QString::fromStdString(book.string()); };
        // messages_ keeps the texts of earlier steps, so the end of this import is recognised by
        // the list growing and not by its being non-empty.
        const std::size_t before = messages_.size();
        module_->button("import_ws")->click();
        // Checked straight after the click, before the event loop has run again: the import must
        // still be under way and the button locked against a second start.
        EXPECT_FALSE(module_->button("import_ws")->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return messages_.size() > before; }, 30000));
    }
    // Saves a picture of the window when the environment variable names a folder and does nothing
    // otherwise. The result of the save is not checked, so a missing folder does not fail a test.
    void shoot(const std::string& name) {
        if (const char* shots = std::getenv("MORAVEL_COSTING_SHOTS"))
            app_->main_window()->grab().save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
    }

    // Null until the app is built with this module. The pointer does not own the module, so it may
    // be used only while the app lives.
    CostingModule* module_ = nullptr;
    // Texts in the order they came. The fixture does not clear the list, so a test looks at the
    // last entry or compares the size before and after.
    std::vector<QString> messages_;
    test::TempDir dir_;
};

// Follows one ticked row by its id through sorting, filtering and deletion. The steps build on
// each other: the tick dropped by the filter part is what lets the later toggle set it again for
// Delete Style.
TEST_P(CostingPage, ImportFilterSortTickAndDeleteFollowTheRowsKeys) {
    // A form for option 2 of one style exists already.
    domain::costing::CostingFormCache cache;
    // The form is stored before the page starts, so option 2 of DKL200 is already on the server
    // when the worksheet with that style is imported.
    Record form = domain::costing::empty_stored_costing_form("DKL200", "2");
    data::costing::save_costing_form_record_to_source(ctx(), cache, form);

    CostingModule* page = start_page();
    fs::path book = dir_ / "Costing WS.xlsx";
    // DKL100 and dkl-100 are meant to meet in one style although case and dash differ, so four
    // worksheet rows give three items.
    write_costing_book(book, {"DKL100", "DKL200", "DKL300", "dkl-100"});
    import_book(book);
    // The message counts the worksheet rows read, 4, and not the 3 items they are merged into.
    EXPECT_EQ(messages_.back().toStdString(), "Loaded 4 worksheet row(s).");
    EXPECT_TRUE(page->button("import_ws")->isEnabled());
    // DKL100 twice in one row, DKL200 as options 2 only, DKL300 once.
    ASSERT_EQ(page->costing_items().size(), 3u);
    EXPECT_EQ(page->shown().size(), 3u);
    EXPECT_EQ(page->source_label()->text().toStdString(), book.string());

    // Sort by Min descending, then tick the option 2 row and sort again: the tick stays on it.
    page->bar()->on_heading_click(QStringLiteral("min_qty"));
    // The second click on the same heading turns the order round. The list-state test below does
    // the same two clicks and reads "desc" from the bar.
    page->bar()->on_heading_click(QStringLiteral("min_qty"));
    std::vector<std::string> ids = shown_ids();
    std::string option_two;
    for (const auto& id : ids)
        if (id.find("option:2") != std::string::npos) option_two = id;
    // Without this stop the steps below would tick an empty id and fail in places that say nothing
    // about the cause.
    ASSERT_FALSE(option_two.empty());
    page->toggle_tick(option_two);
    page->bar()->on_heading_click(QStringLiteral("style_code"));
    // The order has to differ from the one before; otherwise a tick kept by position would pass
    // the next check just as one kept by id does.
    EXPECT_NE(shown_ids(), ids);
    EXPECT_EQ(page->ticked(), std::set<std::string>{option_two});
    // The tick column is a check box: Space on the current row unticks it and ticks it again.
    DataTable* table = page->table();
    const int tick_column = table->table_model()->column_index(TICK_COLUMN);
    ASSERT_NE(qobject_cast<TickDelegate*>(table->itemDelegateForColumn(tick_column)), nullptr);
    // The position is looked up by id because the sort has just moved the row; the Space key acts
    // on whatever row is current.
    table->setCurrentIndex(table->table_model()->index(table->table_model()->row_of(QString::fromStdString(option_two)), 2));
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(page->ticked().empty());
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(page->ticked(), std::set<std::string>{option_two});

    // A filter commits on Return only; a filter that hides the row drops its tick.
    {
        test::StallWatch watch("Costing filter");
        page->search_entry()->setText("woven");
        // Text that is set but not confirmed leaves all three rows in place.
        EXPECT_EQ(page->shown().size(), 3u);
        QTest::keyClick(page->search_entry(), Qt::Key_Return);
        // DKL200 is the second style in the book and so the one row described as "Woven short".
        EXPECT_EQ(page->shown().size(), 1u);
        page->search_entry()->setText("no such thing");
        QTest::keyClick(page->search_entry(), Qt::Key_Return);
        EXPECT_TRUE(page->shown().empty());
        // The tick survived the "woven" filter's row but not this one, which hides the row. It
        // does not return when the filters are cleared, so a command cannot act on a tick the user
        // had lost sight of.
        EXPECT_TRUE(page->ticked().empty());
        page->button("clear_filters")->click();
        EXPECT_EQ(page->shown().size(), 3u);
    }

    // Delete Style removes the ticked options' stored forms; the style shows option 1 again.
    page->toggle_tick(option_two);
    // The toggle above sets the tick only because the filter had dropped it; had it stayed, that
    // toggle would have removed it and nothing would be deleted here. The confirm hook of
    // start_page answers the question.
    page->delete_selected_costing_styles();
    // The deletion runs in the background, so the status line and the rows are read only after the
    // page is no longer busy.
    ASSERT_TRUE(test::wait_until([&] { return !page->busy(); }, 10000));
    EXPECT_EQ(app_->main_window()->status_text().toStdString(), "Deleted 1 costing option(s).");
    EXPECT_TRUE(page->ticked().empty());
    // The id is searched for the style code in quotation marks, which keeps a longer code that
    // merely contains DKL200 from matching, and for the option in the same id.
    bool option_one = false;
    for (const auto& id : shown_ids())
        option_one = option_one || (id.find("\"DKL200\"") != std::string::npos && id.find("option:1") != std::string::npos);
    EXPECT_TRUE(option_one) << shown_ids().front();

    std::vector<std::string> english = overlapping_widgets(page->table()->parentWidget());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(english.empty()) << english.front();
    shoot("costing_en_1240");
    app_->main_window()->on_language_changed("vi");
    // The wrapping bar settles its lines over a few layout passes (longer on a loaded machine).
    QTest::qWait(50);
    // The result of the wait is ignored on purpose: the next line measures again, and its check
    // names the pair that still overlaps.
    test::wait_until([&] { return overlapping_widgets(page->table()->parentWidget()).empty(); }, 2000);
    std::vector<std::string> overlaps = overlapping_widgets(page->table()->parentWidget());
    EXPECT_TRUE(overlaps.empty()) << overlaps.front();
    shoot("costing_vi_1240");
    app_->main_window()->resize(1920, 1080);
    QCoreApplication::processEvents();
    shoot("costing_vi_1920");
    app_->main_window()->on_language_changed("en");
    QCoreApplication::processEvents();
    shoot("costing_en_1920");
}

// Takes the registry dialog through a refused entry, a saved entry and a save that fails, and
// checks each time what the status line, the fields and the table hold.
TEST_P(CostingPage, TheRegistryDialogAddsAnEntryAndShowsAFailedSaveKeepingTheForm) {
    CostingModule* page = start_page();
    page->button("collection_list")->click();
    CollectionListDialog* dialog = page->collection_dialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog opens before its entries have arrived, so the row count means something only
    // after loaded().
    ASSERT_TRUE(test::wait_until([&] { return dialog->loaded(); }, 10000));
    EXPECT_EQ(dialog->table()->rowCount(), 11);

    // Another client adds a collection meanwhile; this one's addition keeps it.
    data::costing::change_collection_registry_in_source(
        ctx(),
        Json::array({domain::costing::collection_registry_add(Json{{"collection", "OTHER"}, {"prefix", "OTH"}})}));
    dialog->collection_edit()->setText("New Wave");
    dialog->prefix_edit()->setText("nw");
    dialog->save_entry();
    // The refusal is there without any wait, so the entry is checked before a save is started. The
    // two-letter prefix "nw" gets the same text as a missing field; "nwv" is accepted below.
    EXPECT_EQ(dialog->status_text(), app_->t("collection_list_fill_required"));
    dialog->prefix_edit()->setText("nwv");
    dialog->save_entry();
    ASSERT_TRUE(test::wait_until([&] { return !dialog->saving(); }, 10000));
    EXPECT_EQ(dialog->status_text(), app_->t("collection_list_saved"));
    // 11 rows at the start, one from the other client and one from this dialog make 13. A save
    // that wrote back the dialog's own older list would lose OTHER and give 12.
    EXPECT_EQ(dialog->table()->rowCount(), 13);
    if (const char* shots = std::getenv("MORAVEL_COSTING_SHOTS"))
        dialog->grab().save(QString::fromStdString(std::string(shots) + "/collection_list.png"));

    // A store that cannot be reached: the dialog says so and keeps the form.
    app_->data().set_server_settings(test::server_settings_for("http://127.0.0.1:9"));
    dialog->collection_edit()->setText("Later");
    dialog->prefix_edit()->setText("LTR");
    dialog->save_entry();
    // A refused or silent connection takes time to be reported, hence the longer limit than for
    // the save that works.
    ASSERT_TRUE(test::wait_until([&] { return !dialog->saving(); }, 20000));
    // The wording of a connection failure depends on the system, so the check is only that the
    // text is not the success text and, next, that there is one.
    EXPECT_NE(dialog->status_text(), app_->t("collection_list_saved"));
    EXPECT_FALSE(dialog->status_text().isEmpty());
    EXPECT_EQ(dialog->collection_edit()->text(), "Later");
    // The entry that could not be saved must not appear in the table as though it were stored.
    EXPECT_EQ(dialog->table()->rowCount(), 13);
}

// Goes through the three outcomes of Export Report in turn: nothing ticked, one row ticked, and no
// row shown. The hook for the file name counts its calls, which shows whether the command got that
// far.
TEST_P(CostingPage, ExportReportWritesTheTickedShownRowsOnly) {
    CostingModule* page = start_page();
    const fs::path workbook = dir_ / "Export WS.xlsx";
    write_costing_book(workbook, {"EXP100", "EXP200", "EXP300"});
    import_book(workbook);
    ASSERT_EQ(page->shown().size(), 3u);
    domain::ReportTemplates templates = data::load_report_templates_from_source(app_->data());
    // The template fixes the columns of the export: style_code first, description second. The
    // check of cell (2, 1) below relies on this order.
    data::save_report_template_to_source(app_->data(), templates, "costing", {"style_code", "description"});
    const fs::path target = dir_ / "reports" / "costing.xlsx";
    // The export is given a path in this folder, so the folder is made beforehand.
    fs::create_directories(target.parent_path());
    QString proposed;
    int asked = 0;
    // The hook refers to local variables of the test, which is sound because the test waits for
    // the export to end before it leaves.
    page->choose_report_file = [&](const QString&, const QString& name) {
        ++asked;
        proposed = name;
        return QString::fromStdString(target.string());
    };

    // Nothing ticked: a warning, no file asked for.
    page->button("export_report")->click();
    // The import has already left a message, so this only guards back(); the comparison that
    // follows shows that the latest text is the warning.
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back(), app_->t("report_no_checked_message_costing"));
    EXPECT_EQ(asked, 0);

    // One ticked row of the filtered list: its style alone, on the costing sheet.
    std::string ticked;
    for (std::size_t at : page->shown())
        if (page->rows()[at].style->value("style_code", std::string()) == "EXP200") ticked = page->rows()[at].id;
    ASSERT_FALSE(ticked.empty());
    page->toggle_tick(ticked);
    QString done;
    // Armed before the click, because the closing message box is modal and appears while the test
    // is waiting. Its text ends up in done, which thereby also marks the end of the export.
    test::answer_message_box(&done);
    page->button("export_report")->click();
    EXPECT_FALSE(page->button("export_report")->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return !done.isEmpty(); }, 30000));
    EXPECT_TRUE(done.contains("Report exported")) << done.toStdString();
    EXPECT_TRUE(page->button("export_report")->isEnabled());
    EXPECT_TRUE(proposed.startsWith("costing_report_")) << proposed.toStdString();
    docs::Workbook book = docs::read_xlsx(target);
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Costing Report");
    // The headings in row 1 and a single data row: the two rows that were shown but not ticked are
    // left out.
    EXPECT_EQ(book.sheets[0].last_row(), 2);
    ASSERT_NE(book.sheets[0].find(2, 1), nullptr);
    EXPECT_EQ(book.sheets[0].find(2, 1)->text(), "EXP200");

    // A filter that hides every row: nothing to export.
    page->search_entry()->setText("no such style");
    QTest::keyClick(page->search_entry(), Qt::Key_Return);
    page->button("export_report")->click();
    // The filter has dropped the tick as well, and still the message is the one about no rows, so
    // the test for shown rows comes before the test for ticks.
    EXPECT_EQ(messages_.back(), app_->t("report_no_rows_message_costing"));
}

// The export reads its template through the server on the runner: while the
// server holds the read, the window goes on and the command is disabled; the
// columns are the template the server gave.
TEST_P(CostingPage, TheExportReadsItsTemplateOnTheRunnerNotOnTheWindowsThread) {
    // Holds the server's answer to the template request at will and looks at the window meanwhile.
    // The import is done against the real server first; only then is the app pointed at the peer
    // that stalls.
    CostingModule* page = start_page();
    const fs::path workbook = dir_ / "Worker WS.xlsx";
    write_costing_book(workbook, {"WRK100", "WRK200"});
    import_book(workbook);
    ASSERT_EQ(page->shown().size(), 2u);
    const auto& first = page->rows()[page->shown()[0]];
    // A copy of the code is kept because it is compared at the very end, long after the rows may
    // have been replaced.
    const std::string ticked_style = first.style->value("style_code", std::string());
    page->toggle_tick(first.id);
    const fs::path target = dir_ / "reports" / "worker.xlsx";
    fs::create_directories(target.parent_path());
    page->choose_report_file = [&](const QString&, const QString&) { return QString::fromStdString(target.string()); };

    // The request handler runs on a thread of the peer, so released is guarded by the mutex and
    // asked is atomic. These are declared before the peer and so destroyed after it, which keeps
    // them valid for as long as a handler can use them.
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::atomic<bool> asked{false};
    test::TinyPeer peer;
    peer.on("GET", "/api/app-setting", [&](const httplib::Request& req, httplib::Response& res) {
        // Requests for other settings get a 404 at once, so that only the template read is held
        // up.
        if (req.get_param_value("key") != "report_templates") {
            res.status = 404;
            return;
        }
        // Set before the handler blocks; this is how the test knows that the read is under way and
        // not merely queued.
        asked = true;
        std::unique_lock lock(mutex);
        // The predicate covers a release that comes before the wait begins as well as a spurious
        // wake-up. The limit of 20 seconds lets the handler end even when a failed assertion
        // leaves the test before the release.
        released_cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        // The columns stand in the opposite order to the template of the test before, so the style
        // code is expected in column 2; the export can have this order only from the peer.
        res.set_content(R"({"value": {"scopes": {"costing": ["description", "style_code"]}}})", "application/json");
    });
    app_->data().set_server_settings(test::server_settings_for(peer.base_url()));
    QString done;
    test::answer_message_box(&done);
    QElapsedTimer clicked;
    clicked.start();
    page->button("export_report")->click();
    // The peer holds the answer for up to 20 seconds, so a click that waited for it would go far
    // beyond these 2 seconds, while a slow machine still has room.
    EXPECT_LT(clicked.elapsed(), 2000) << "the click waited for the template";
    EXPECT_FALSE(page->button("export_report")->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return asked.load(); }, 10000));
    // The window answers events while the read is held.
    bool timer_fired = false;
    // A timer of zero fires only when the window's event loop turns, so it shows that the thread
    // is free while the template is still on hold.
    QTimer::singleShot(0, page, [&] { timer_fired = true; });
    EXPECT_TRUE(test::wait_until([&] { return timer_fired; }, 2000));
    // The answer has not been given yet, so an export that had already reported its end would have
    // used some other template.
    EXPECT_TRUE(done.isEmpty());
    {
        // The inner block gives up the lock before notify_all, so the woken handler can take it
        // right away.
        std::lock_guard lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    ASSERT_TRUE(test::wait_until([&] { return !done.isEmpty(); }, 30000));
    EXPECT_TRUE(done.contains("Report exported")) << done.toStdString();
    docs::Workbook book = docs::read_xlsx(target);
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].last_row(), 2);
    ASSERT_NE(book.sheets[0].find(2, 2), nullptr);
    EXPECT_EQ(book.sheets[0].find(2, 2)->text(), ticked_style);
    EXPECT_EQ(book.sheets[0].find(1, 3), nullptr);  // the two columns of the server's template alone
}

// Saves the list state with a search text, one extra filter row and a sort, changes all of them
// and applies the saved state again. The book gives STA100 and STA300 as "Knit tee" and STA200 as
// "Woven short".
TEST_P(CostingPage, ExtraFilterRowsAndTheSortComeBackFromTheSavedListState) {
    CostingModule* page = start_page();
    fs::path book = dir_ / "State WS.xlsx";
    write_costing_book(book, {"STA100", "STA200", "STA300"});
    import_book(book);
    ASSERT_EQ(page->shown().size(), 3u);

    // The main line looks for "knit" (two rows), an extra row for the style STA3.
    page->search_entry()->setText("knit");
    QTest::keyClick(page->search_entry(), Qt::Key_Return);
    EXPECT_EQ(page->shown().size(), 2u);
    FilterRowPtr extra = page->bar()->add_filter_row();
    // findData gives -1 when the field is not offered, which the next line rules out before the
    // index is used.
    const int style = extra->field_combo->findData(QStringLiteral("style_code"));
    ASSERT_GE(style, 0);
    extra->field_combo->setCurrentIndex(style);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand to let the filter row take notice of the new field.
    emit extra->field_combo->activated(style);
    extra->value_entry->setText("sta3");
    QTest::keyClick(extra->value_entry, Qt::Key_Return);
    // Both filters must hold at once: "knit" leaves STA100 and STA300, and "sta3", matched as a
    // part of the code without regard to case, leaves STA300.
    ASSERT_EQ(page->shown().size(), 1u);
    EXPECT_EQ(page->rows()[page->shown()[0]].style->value("style_code", std::string()), "STA300");
    page->bar()->on_heading_click(QStringLiteral("min_qty"));
    page->bar()->on_heading_click(QStringLiteral("min_qty"));

    ListStateDescriptor* descriptor = page->list_state();
    ASSERT_NE(descriptor, nullptr);
    // Taken while filters and sort are in force. The clearing and the other sort that follow make
    // the page differ from it in every point checked later.
    const Json saved = capture_list_state(*descriptor);
    page->button("clear_filters")->click();
    page->bar()->on_heading_click(QStringLiteral("style_code"));
    EXPECT_EQ(page->shown().size(), 3u);

    // The descriptor is asked for again instead of reusing the earlier pointer, so the state is
    // applied to what the page offers now.
    apply_list_state(*page->list_state(), saved, true);
    ASSERT_EQ(page->shown().size(), 1u);
    EXPECT_EQ(page->rows()[page->shown()[0]].style->value("style_code", std::string()), "STA300");
    EXPECT_EQ(page->bar()->sort().key, "min_qty");
    EXPECT_EQ(page->bar()->sort().order, "desc");
    EXPECT_EQ(page->search_entry()->text().toStdString(), "knit");
    // The main search line is not among filter_rows(), so one extra row gives a size of 1.
    ASSERT_EQ(page->bar()->filter_rows().size(), 1u);
    // Without the extra row the main line's two rows come back.
    page->bar()->remove_filter_row(page->bar()->filter_rows().front());
    // The count goes from 1 to 2 and not to 3, which shows that the main line's "knit" came back
    // as a working filter and not just as text in the field.
    EXPECT_EQ(page->shown().size(), 2u);
}

// Imports a folder tree of generated PDFs by way of the button, with the stall figures recorded,
// and then checks the styles, the number of rows and the pictures separately.
TEST_P(CostingPage, ImportFolderReadsEveryLineSheetWithoutStallingAndShowsTheirPictures) {
    CostingModule* page = start_page();
    // Three line sheets, one in a subfolder; the third style of the first sheet is the second's too.
    const fs::path folder = dir_ / "sheets";
    // create_directories makes the parent folder too, so this one call provides both.
    fs::create_directories(folder / "later");
    test::LineSheetFixture first;
    // DKL1001 stands twice on the sheet on purpose: the import has to fold the two into one row.
    first.pages = {{{"DKL1001", {"KNIT TEE"}}, {"DKL1001", {"KNIT TEE"}}, {"DKL2002", {"WOVEN SHORT"}}}};
    test::build_line_sheet(first).save(folder / "Dink Up Spring.pdf");
    test::LineSheetFixture second;
    second.pages = {{{"DKL3003", {"POLO"}}}};
    // This file lies one level down, so the expected total of three is reached only if subfolders
    // are read.
    test::build_line_sheet(second).save(folder / "later" / "Dink Up Summer.pdf");
    test::LineSheetFixture third;
    third.pages = {{{"DKL4004", {"HOODIE"}}}};
    test::build_line_sheet(third).save(folder / "Dink Up Fall.pdf");
    // A file of another type among the sheets; it must neither be counted as imported nor turn up
    // as a failure in the message.
    std::ofstream(folder / "notes.txt") << "not a sheet";

    page->choose_folder = [folder](const QString&) { return QString::fromStdString(folder.string()); };
    {
        // The block ends the watch before the checks that follow, so the figures belong to the
        // import alone.
        test::StallWatch watch("Import Folder");
        page->button("import_folder")->click();
        EXPECT_FALSE(page->button("import_folder")->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return !messages_.empty(); }, 120000));
        // The figures go into gtest's report as properties of this test; they are recorded for
        // comparison and no limit is checked here.
        RecordProperty("longest_stall_ms", static_cast<int>(watch.longest_ms()));
        RecordProperty("longest_stall_cpu_ms", static_cast<int>(watch.longest_cpu_ms()));
        RecordProperty("longest_stall_cpu_wait_ms", static_cast<int>(watch.longest_waited_ms()));
        RecordProperty("most_cpu_turn_ms", static_cast<int>(watch.most_cpu_ms()));
    }
    EXPECT_TRUE(messages_.back().startsWith("Import complete: 3 file(s) imported successfully."))
        << messages_.back().toStdString();
    EXPECT_TRUE(page->button("import_folder")->isEnabled());
    // One row per style and option, each with the picture of its crop.
    std::set<std::string> styles;
    for (std::size_t at : page->shown()) styles.insert(page->rows()[at].style->value("style_code", std::string()));
    EXPECT_EQ(styles, (std::set<std::string>{"DKL1001", "DKL2002", "DKL3003", "DKL4004"}));
    // The set above would hide a style that is listed twice, so the number of rows is checked as
    // well: four styles in four rows, DKL1001 included.
    EXPECT_EQ(page->shown().size(), 4u);
    // Pictures are made after the rows appear, so they are waited for separately from the import's
    // message.
    ASSERT_TRUE(test::wait_until([&] { return page->thumbnails_shown() >= 4; }, 20000)) << page->thumbnails_shown();
    shoot("costing_linesheets_en_1240");
}

// Import Line Sheet reads the one PDF chosen; the toolbar ends with the form
// export; two imported files are named "all files" in the language in force;
// a search reload says it reads search results.
TEST_P(CostingPage, ImportLineSheetReadsOneChosenPdfInTheToolbarsOrder) {
    CostingModule* page = start_page();
    std::vector<int> lefts;
    // The names are listed in the order expected from left to right. The positions are mapped to
    // the main window because x() alone would be relative to each button's own parent.
    for (const char* name : {"import_pdf", "import_ws", "import_folder", "export_report", "delete_style", "edit", "copy",
                             "collection_list", "costing_form"})
        lefts.push_back(page->button(name)->mapTo(app_->main_window(), QPoint(0, 0)).x());
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end()));
    EXPECT_EQ(page->button("import_pdf")->text(), app_->t("costing_import_pdf"));

    // Writes a PDF with a single style, offers it through the replaced chooser and waits for the
    // message. Each call uses a new file name, so the second import adds a file and the source
    // label can count two.
    auto import_sheet = [&](const std::string& style, const std::string& file) {
        test::LineSheetFixture sheet;
        sheet.pages = {{{style, {"KNIT TEE"}}}};
        test::build_line_sheet(sheet).save(dir_ / file);
        QString asked;
        page->choose_pdf = [&asked, path = dir_ / file](const QString& title) {
            asked = title;
            return QString::fromStdString(path.string());
        };
        const std::size_t before = messages_.size();
        page->button("import_pdf")->click();
        EXPECT_FALSE(page->button("import_pdf")->isEnabled());
        // The chooser has run within the click itself, so its title is known without a wait.
        EXPECT_EQ(asked, app_->t("costing_choose_pdf"));
        EXPECT_TRUE(test::wait_until([&] { return messages_.size() > before; }, 60000));
    };
    import_sheet("DKL5005", "Dink Up Winter.pdf");
    EXPECT_EQ(messages_.back(), QStringLiteral("Import complete: 1 file(s) imported successfully."));
    ASSERT_EQ(page->shown().size(), 1u);
    EXPECT_EQ(page->rows()[page->shown()[0]].style->value("style_code", std::string()), "DKL5005");
    EXPECT_TRUE(page->button("import_pdf")->isEnabled());
    // A cancelled chooser imports nothing.
    page->choose_pdf = [](const QString&) { return QString(); };
    // An empty path stands for a cancelled chooser. No message and no wait: the command is
    // expected to return from the click without starting anything.
    const std::size_t before = messages_.size();
    page->button("import_pdf")->click();
    EXPECT_EQ(messages_.size(), before);

    import_sheet("DKL6006", "Dink Up Autumn.pdf");
    EXPECT_EQ(page->shown().size(), 2u);
    app_->texts().set_current_language("vi");
    // The label's text is made for the language in force, so after the switch the page is
    // refreshed and the load awaited before the label is read.
    app_->refresh_current_module();
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("costing"); }, 20000));
    EXPECT_EQ(page->source_label()->text(), QStringLiteral("Tat ca file da import (2)"));
    // Back to English, because the status text below is compared with an English literal.
    app_->texts().set_current_language("en");

    page->search_entry()->setText("DKL6006");
    QTest::keyClick(page->search_entry(), Qt::Key_Return);
    app_->refresh_current_module();
    // Read right after the refresh has begun and before its load can finish, since a later text
    // may replace it. With a filter in force the text speaks of search results.
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Loading Costing search results..."));
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("costing"); }, 20000));
    EXPECT_EQ(page->shown().size(), 1u);
}

// Shows that data stored by someone else stays out of the page until F5, and that the refresh
// applies the filter in force to the new rows.
TEST_P(CostingPage, AnotherClientsImportShowsAfterF5WithTheFilterKept) {
    CostingModule* page = start_page();
    fs::path book = dir_ / "Mine WS.xlsx";
    write_costing_book(book, {"MIN100", "MIN200"});
    import_book(book);
    // One's own import shows at once.
    EXPECT_EQ(page->shown().size(), 2u);
    page->search_entry()->setText("knit");
    QTest::keyClick(page->search_entry(), Qt::Key_Return);
    // Of the two styles only MIN100 is described as "Knit tee".
    ASSERT_EQ(page->shown().size(), 1u);

    // A second client stores a workbook through the same server.
    fs::path theirs = dir_ / "Theirs WS.xlsx";
    write_costing_book(theirs, {"OTH100", "OTH200"});
    // Goes straight to the server through the test's own context and so passes by the page, just
    // as another client's import would.
    auto outcome = data::costing::import_costing_worksheets(ctx(), {theirs});
    ASSERT_EQ(outcome.success, 1);
    EXPECT_EQ(page->shown().size(), 1u);

    QTest::keyClick(app_->main_window(), Qt::Key_F5);
    // Both must be over: the refresh as a whole and the load of this module that it set off.
    ASSERT_TRUE(test::wait_until([&] { return !app_->loads().manual_refresh_in_progress() && !app_->module_data_loading("costing"); },
                                 20000));
    ASSERT_TRUE(test::wait_until([&] { return page->shown().size() == 2u; }, 20000)) << page->shown().size();
    std::set<std::string> styles;
    for (std::size_t at : page->shown()) styles.insert(page->rows()[at].style->value("style_code", std::string()));
    EXPECT_EQ(styles, (std::set<std::string>{"MIN100", "OTH100"}));
    EXPECT_EQ(page->search_entry()->text().toStdString(), "knit");
    // The items are counted without the filter, two of each workbook, which shows that the other
    // client's woven style arrived as well and is merely hidden.
    EXPECT_EQ(page->costing_items().size(), 4u);
}

// Needs the tech-pack module beside the costing one, so the app is put together here and not by
// start_page. SEA100 has a tech pack and SEA200 has none, which makes the second style the
// control.
TEST_P(CostingPage, RowsShowTheSeasonsTheTechPackModuleHolds) {
    // A tech pack of one style, stored by another client, with a season of its own.
    const Record tech_pack{{"style_code", "SEA100"}, {"season", "SPRING"}, {"season_year", "27"},
                           {"overview_data", Record{{"season", "SPRING"}, {"season_year", "27"}}},
                           {"created_at", "2026-01-10 09:00:00"}};
    data::save_tech_pack_record_to_source(ctx(), tech_pack);
    // The expected text comes from the data layer's own function, so the test does not depend on
    // how season and year are put together.
    const std::string season = data::tech_pack_record_season_display(tech_pack);
    ASSERT_FALSE(season.empty());

    TechPackModule* tech_packs = nullptr;
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    // The factory keeps a plain pointer to the module before ownership passes to the app; it is
    // needed later to ask for the list of styles and is valid only while the app lives.
    start.modules = {[&tech_packs](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                         auto made = std::make_unique<TechPackModule>(app);
                         tech_packs = made.get();
                         return made;
                     },
                     test::made_module(module_)};
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();
    // The tech packs are loaded first, so their seasons are already in the store when the costing
    // rows are built.
    app_->switch_module("tech_pack");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 30000));
    ASSERT_NE(tech_packs, nullptr);
    // If the store held no seasons, the comparison at the end would fail without showing which
    // side was at fault.
    ASSERT_FALSE(data::techpack::tech_pack_style_seasons(*app_->records<data::techpack::TechPackStore>().snapshot()).empty());
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    // import_book waits for messages_ to grow, so the hook has to be set before it is called.
    module_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };

    fs::path book = dir_ / "Season WS.xlsx";
    write_costing_book(book, {"SEA100", "SEA200"});
    import_book(book);
    std::map<std::string, std::string> seasons;
    for (const auto& row : module_->rows()) {
        const Json& shown = (*row.style)["season"];
        seasons[row.style->value("style_code", std::string())] = shown.is_string() ? shown.get<std::string>() : "";
    }
    EXPECT_EQ(seasons["SEA100"], season);
    EXPECT_NE(seasons["SEA200"], season);  // no tech pack: the imported season stays
    // The tech-pack list follows the worksheet without a refresh: its new style is listed.
    auto listed = [&](const std::string& style) {
        const auto styles = tech_packs->tech_pack_list_styles();
        return std::find(styles.begin(), styles.end(), style) != styles.end();
    };
    EXPECT_TRUE(test::wait_until([&] { return listed("SEA200") && !app_->module_data_loading("tech_pack"); }, 20000));
}

// Checks the row twice after a save in the form window: as soon as the save ends, and again after
// the reload, so that the quick update and the stored data have to agree.
TEST_P(CostingPage, AFormSavedInTheEditorShowsInTheListAtOnce) {
    CostingModule* page = start_page();
    fs::path book = dir_ / "Saved WS.xlsx";
    write_costing_book(book, {"SAV100", "SAV200"});
    import_book(book);
    ASSERT_EQ(page->shown().size(), 2u);
    // Collects the options shown for one style in display order; comparing the whole list also
    // catches an option 1 left standing beside the new option 2.
    auto options_of = [&](const std::string& style) {
        std::vector<std::string> options;
        for (std::size_t at : page->shown())
            if (page->rows()[at].style->value("style_code", std::string()) == style) options.push_back(page->rows()[at].option);
        return options;
    };
    EXPECT_EQ(options_of("SAV100"), std::vector<std::string>{"1"});

    // The style's option 2, stored from the editor: its row takes the place of the default option 1 as the
    // save lands, before the reload that follows it.
    std::string first;
    for (std::size_t at : page->shown())
        if (page->rows()[at].style->value("style_code", std::string()) == "SAV100") first = page->rows()[at].id;
    page->select_row_id(first);
    // Asks for option 2 although the selected row is option 1, so the window opens on a form that
    // has not been stored yet.
    page->edit_selected_costing_row("2");
    // The form is read on the runner; the window opens when it lands.
    ASSERT_TRUE(test::wait_until([&] { return page->form_windows().size() == 1; }, 20000));
    CostingFormWindow* window = page->form_windows()[0];
    // The form window has a hook of its own; the one set on the module does not cover its
    // messages.
    window->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
    window->field("buyer_target")->setText(QStringLiteral("4.20"));
    window->save_action();
    ASSERT_TRUE(test::wait_until([&] { return !window->save_running(); }, 20000));
    EXPECT_EQ(options_of("SAV100"), std::vector<std::string>{"2"});
    EXPECT_EQ(options_of("SAV200"), std::vector<std::string>{"1"});
    // Lets the reload after the save come to its end, since it could still bring back the old
    // option.
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("costing"); }, 20000));
    EXPECT_EQ(options_of("SAV100"), std::vector<std::string>{"2"});
    window->close_costing_form_dialog(true);
}

// The reverse order to the test on seasons above: the costing rows are there first and have to
// pick up a season that the tech-pack module reads later. LAT200 has no tech pack and must keep
// its season.
TEST_P(CostingPage, ATechPackLoadAfterTheCostingOneShowsItsSeasonsInTheRows) {
    const Record first{{"style_code", "LAT100"}, {"season", "SUMMER"}, {"season_year", "27"},
                       {"overview_data", Record{{"season", "SUMMER"}, {"season_year", "27"}}},
                       {"created_at", "2026-01-10 09:00:00"}};
    // The record as returned by the store is kept, because the change further down is made to it
    // and saved again as the same tech pack.
    Record tech_pack = data::save_tech_pack_record_to_source(ctx(), first);

    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    start.modules = {[](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<TechPackModule>(app); },
                     test::made_module(module_)};
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    module_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
    fs::path book = dir_ / "Later WS.xlsx";
    write_costing_book(book, {"LAT100", "LAT200"});
    // The tech-pack module may be building its page meanwhile: no stall watch here.
    module_->import_worksheet_paths({book});
    ASSERT_TRUE(test::wait_until([&] { return !messages_.empty(); }, 30000));
    // The tech-pack module's own load must be over, or it could change the season while the values
    // before the change are being noted.
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("tech_pack"); }, 30000));
    // Gives "?" for a style without a row, so a missing row shows up in a failure message as
    // something other than an empty season.
    auto season_of = [&](const std::string& style) {
        for (const auto& row : module_->rows())
            if (row.style->value("style_code", std::string()) == style) return row.style->value("season", std::string());
        return std::string("?");
    };
    const std::string imported = season_of("LAT200");

    // Another client moves the style to another season; the tech-pack load that reads it lands after the
    // costing one, and the costing rows show its season without a costing load.
    tech_pack["season"] = "FALL";
    tech_pack["season_year"] = "28";
    tech_pack["overview_data"]["season"] = "FALL";
    tech_pack["overview_data"]["season_year"] = "28";
    tech_pack = data::save_tech_pack_record_to_source(ctx(), tech_pack);
    const std::string season = data::tech_pack_record_season_display(tech_pack);
    ASSERT_FALSE(season.empty());
    // The new season must not be shown yet; otherwise the wait below would succeed at once and
    // prove nothing.
    ASSERT_NE(season_of("LAT100"), season);
    LoadRequest reload;
    // The tech packs have been loaded already, so the load is forced to make sure that the server
    // is read again.
    reload.force = true;
    bool reloaded = false;
    app_->load_module_data("tech_pack", reload, [&reloaded] { reloaded = true; });
    ASSERT_TRUE(test::wait_until([&] { return reloaded; }, 30000));
    ASSERT_TRUE(test::wait_until([&] { return season_of("LAT100") == season; }, 10000)) << season_of("LAT100");
    EXPECT_EQ(season_of("LAT200"), imported);  // no tech pack: the imported season stays
    // The new season is in the rows while no costing load is running, so it came from the
    // tech-pack side.
    EXPECT_FALSE(app_->module_data_loading("costing"));
    EXPECT_EQ(module_->shown().size(), 2u);
}

// The path of the picture stays the same while the file behind it is overwritten and then removed,
// so a picture remembered by path alone would fail here.
TEST_P(CostingPage, APictureFileChangedInPlaceShowsAnewAtTheNextRedraw) {
    // A line sheet whose crop lies in a folder of the user's (kept as a local path).
    const fs::path crop = dir_ / "crop.png";
    write_picture(crop, Qt::red);
    Record sheet{{"collection", "PICS"}, {"season", "SS27"}, {"source_pdf", (dir_ / "line.pdf").string()},
                 {"items", Json::array({Record{{"style_code", "PIC100"}, {"collection", "PICS"}, {"season", "SS27"},
                                               {"description", "Knit tee"}, {"image_path", crop.string()}}})}};
    // Stored before the page starts, so the first load brings the row. The PDF named as the source
    // is not written by the test; only the crop exists.
    ASSERT_GT(data::push_costing_import_to_source(ctx(), sheet), 0);
    CostingModule* page = start_page();
    ASSERT_EQ(page->shown().size(), 1u);
    // An empty optional is unequal to any colour, so the wait simply goes on while the picture is
    // still being made.
    ASSERT_TRUE(test::wait_until([&] { return picture_colour(page, "PIC100") == QColor(Qt::red); }, 20000));

    // The same path, another picture: the next redraw shows it.
    write_picture(crop, Qt::blue);
    // The two writes may be so close that the file system gives them the same time. Moving the
    // time five seconds on makes the change visible to a comparison of file times.
    fs::last_write_time(crop, fs::last_write_time(crop) + std::chrono::seconds(5));
    page->apply_costing_filter();
    ASSERT_TRUE(test::wait_until([&] { return picture_colour(page, "PIC100") == QColor(Qt::blue); }, 20000))
        << (picture_colour(page, "PIC100") ? picture_colour(page, "PIC100")->name().toStdString() : "none");
    // The new picture takes the place of the old one and is not counted in addition to it.
    EXPECT_EQ(page->thumbnails_shown(), 1);

    // A file that went away: the row shows no picture, the rest of it stays.
    fs::remove(crop);
    page->apply_costing_filter();
    // The picture is also missing for a style without a row, so the next line makes sure that the
    // row itself is still there.
    ASSERT_TRUE(test::wait_until([&] { return !picture_colour(page, "PIC100"); }, 20000));
    EXPECT_EQ(page->shown().size(), 1u);
    EXPECT_EQ(page->thumbnails_shown(), 0);
}

// The worksheet brings no pictures, so whatever TPI100 shows can only come from the tech pack's
// cover. TPI200 has no tech pack and serves as the control.
TEST_P(CostingPage, ARowWithoutAPictureShowsItsTechPackRowsPicture) {
    // A tech pack with a cover picture; the worksheet rows have none of their own.
    const fs::path cover = dir_ / "cover.png";
    write_picture(cover, Qt::green);
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "TPI100"}, {"image_path", cover.string()},
                                                        {"created_at", "2026-01-10 09:00:00"}});
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    start.modules = {[](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<TechPackModule>(app); },
                     test::made_module(module_)};
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();
    // The tech packs are loaded before the costing page, so the cover is known when the
    // worksheet's rows are drawn.
    app_->switch_module("tech_pack");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 30000));
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    module_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
    fs::path book = dir_ / "Covers WS.xlsx";
    write_costing_book(book, {"TPI100", "TPI200"});
    import_book(book);
    ASSERT_EQ(module_->shown().size(), 2u);
    ASSERT_TRUE(test::wait_until([&] { return picture_colour(module_, "TPI100") == QColor(Qt::green); }, 20000));
    EXPECT_FALSE(picture_colour(module_, "TPI200"));  // no tech pack: no picture
    shoot("costing_tech_pack_picture_en_1240");
}

// A tech pack imported while the costing page is open reaches its rows through
// the tech-pack store's note: the style's row shows the tech pack's season and
// picture without F5 and without a load of either page.
TEST_P(CostingPage, ATechPackImportedWhileThePageIsOpenShowsInItsRowsWithoutF5) {
    // Builds both modules, imports the worksheet, and only then lets a tech pack arrive. The load
    // tokens noted before are compared at the end to show that no load was involved.
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    TechPackModule* tech_packs = nullptr;
    start.modules = {[&tech_packs](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                         auto made = std::make_unique<TechPackModule>(app);
                         tech_packs = made.get();
                         return made;
                     },
                     test::made_module(module_)};
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();
    app_->switch_module("tech_pack");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 30000));
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    module_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
    fs::path book = dir_ / "Imported TP WS.xlsx";
    write_costing_book(book, {"ITP100", "ITP200"});
    import_book(book);
    ASSERT_EQ(module_->shown().size(), 2u);
    auto season_of = [&](const std::string& style) {
        for (const auto& row : module_->rows())
            if (row.style->value("style_code", std::string()) == style) return row.style->value("season", std::string());
        return std::string("?");
    };
    const std::string imported = season_of("ITP200");
    // The state before the import: no picture yet, so the green one further down must have come
    // from the new tech pack.
    EXPECT_FALSE(picture_colour(module_, "ITP100"));

    // The import stores the tech pack on the server and hands the record to the tech-pack side.
    const fs::path cover = dir_ / "imported_cover.png";
    write_picture(cover, Qt::green);
    const Record tech_pack = data::save_tech_pack_record_to_source(
        ctx(), Record{{"style_code", "ITP100"}, {"season", "FALL"}, {"season_year", "28"},
                      {"overview_data", Record{{"season", "FALL"}, {"season_year", "28"}}},
                      {"image_path", cover.string()}, {"created_at", "2026-01-10 09:00:00"}});
    const std::string season = data::tech_pack_record_season_display(tech_pack);
    ASSERT_FALSE(season.empty());
    ASSERT_NE(season_of("ITP100"), season);
    // Both tokens are taken right before the record is handed over, after the loads of the set-up
    // are done, so a load started from here on would show as a changed token.
    const std::uint64_t costing_loads = app_->loads().load_token("costing");
    const std::uint64_t tech_pack_loads = app_->loads().load_token("tech_pack");
    // Called directly with the stored record, in place of running the import command; from here on
    // the costing rows have to change without further help.
    tech_packs->show_imported_records({tech_pack});
    ASSERT_TRUE(test::wait_until([&] { return season_of("ITP100") == season; }, 10000)) << season_of("ITP100");
    ASSERT_TRUE(test::wait_until([&] { return picture_colour(module_, "ITP100") == QColor(Qt::green); }, 20000));
    EXPECT_EQ(season_of("ITP200"), imported);  // no tech pack: the imported season stays
    EXPECT_FALSE(picture_colour(module_, "ITP200"));
    EXPECT_EQ(app_->loads().load_token("costing"), costing_loads);
    EXPECT_EQ(app_->loads().load_token("tech_pack"), tech_pack_loads);
    EXPECT_EQ(module_->shown().size(), 2u);
}

// All 25 rows point to the same red file, so a missing picture cannot be due to a missing file.
// The first part runs with the preload kept open, the second after it has been finished by hand.
TEST_P(CostingPage, WhileTheStartUpPreloadRunsOnlyTheFirstTenRowsGetPictures) {
    const fs::path crop = dir_ / "crop.png";
    write_picture(crop, Qt::red);
    Json items = Json::array();
    // Gives LIM100 to LIM124. The numbers all have three digits, so order by text and order by
    // number are the same and n is also the expected position in the list.
    for (int n = 0; n < 25; ++n)
        items.push_back(Record{{"style_code", "LIM" + std::to_string(100 + n)}, {"collection", "PICS"},
                               {"season", "SS27"}, {"image_path", crop.string()}});
    Record sheet{{"collection", "PICS"}, {"season", "SS27"}, {"source_pdf", (dir_ / "line.pdf").string()}, {"items", items}};
    ASSERT_GT(data::push_costing_import_to_source(ctx(), sheet), 0);
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    start.modules = {test::made_module(module_),
                     [](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<TechPackModule>(app); }};
    // The module factories run with the app, but the delays below are set before the window is
    // shown and a module is switched to, so the preload starts with them.
    app_ = std::make_unique<MoravelApp>(std::move(start));
    // The tech-pack module is preloaded much later: the preload runs on meanwhile.
    app_->preload().background_delay_ms = 600000;
    // 600000 ms are ten minutes, longer than any wait in this test, so the preload stays open
    // until the test ends it.
    app_->preload().step_delay_ms = 600000;
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    // Without a running preload there would be no limit on pictures and the checks on rows 10 to
    // 24 would fail for the wrong reason.
    ASSERT_TRUE(app_->startup_preload_running());
    ASSERT_EQ(module_->shown().size(), 25u);
    auto style = [](int n) { return "LIM" + std::to_string(100 + n); };
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(test::wait_until([&] { return picture_colour(module_, style(n)) == QColor(Qt::red); }, 20000)) << n;
    // The condition cannot come true, so this lets events run for the full 200 ms and gives
    // pictures beyond the tenth row time to show up if they were being made.
    test::wait_until([] { return false; }, 200);
    // Covers n from 10 to 24, the fifteen rows after the first ten.
    for (int n = 10; n < 25; ++n) EXPECT_FALSE(picture_colour(module_, style(n))) << n;

    // Once the preload is over, the list is drawn whole.
    app_->ensure_module_data_loaded("tech_pack");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 30000));
    // Both modules' first loads read the costing imports once.
    EXPECT_EQ(app_->records<data::costing::CostingStyleStore>().read_share()->reads(), 1);
    // Both modules are loaded by now, so the preload counts as complete and can be closed here
    // without sitting out the ten minutes.
    ASSERT_TRUE(app_->preload().finish_if_complete());
    for (int n = 0; n < 25; ++n)
        EXPECT_TRUE(test::wait_until([&] { return picture_colour(module_, style(n)) == QColor(Qt::red); }, 20000)) << n;
    // Redraws after the preload are not limited either.
    module_->apply_costing_filter();
    // Row 24 is the last one, so a limit that came back with the redraw would show here.
    EXPECT_TRUE(test::wait_until([&] { return picture_colour(module_, style(24)) == QColor(Qt::red); }, 20000));
}

// A workbook without an order sheet: the failure and the status line while it
// is read are in the chosen language, and no text goes to the log unformatted.
TEST_P(CostingPage, AWorkbookWithoutOrderSheetsIsToldInTheChosenLanguage) {
    // One language with the two texts expected from it: the status line while the file is read and
    // the message when it fails.
    struct Case {
        const char* language;
        const char* reading;
        const char* failure;
    };
    const Case cases[] = {
        {"en", "Reading worksheet Notes.xlsx ...", "The workbook has no sheet 'BFL', 'BLS' or 'Costing Worksheet'."},
        {"vi", "Dang doc worksheet Notes.xlsx ...", "Workbook khong co sheet 'BFL', 'BLS' hoac 'Costing Worksheet'."},
    };
    CostingModule* page = start_page();
    const fs::path book = dir_ / "Notes.xlsx";
    {
        docs::Workbook wb;
        // The only sheet is called "Notes", none of the three names that the failure text lists,
        // so the import has nothing to read.
        test::put_row(wb.add_sheet("Notes"), 1, {docs::CellValue(std::string("nothing here"))});
        docs::write_xlsx(wb, book);
    }
    const fs::path log = runtime_paths().debug_dir / "language_debug.log";
    std::error_code ignored;
    // A log that does not exist is fine here; the overload with an error code keeps remove from
    // throwing over other failures.
    fs::remove(log, ignored);
    // The same workbook is read once per language. SCOPED_TRACE adds the language to each failure
    // message from within the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        app_->main_window()->on_language_changed(c.language);
        std::vector<QString> statuses;
        // The handler refers to statuses, which lives for one round of the loop, so the connection
        // is cut right after the import and before the list goes away.
        auto watch = QObject::connect(app_.get(), &MoravelApp::status_changed, [&](const QString& text) { statuses.push_back(text); });
        import_book(book);
        QObject::disconnect(watch);
        // Several status texts may come during the import, so the expected one is searched for in
        // the whole list instead of being compared with the last.
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), QString::fromUtf8(c.reading)), statuses.end());
        ASSERT_FALSE(messages_.empty());
        EXPECT_TRUE(messages_.back().contains(QString::fromUtf8(c.failure))) << messages_.back().toStdString();
        // A failed import must leave the list as empty as it was, in the second round too.
        EXPECT_TRUE(page->shown().empty());
    }
    // Passes when there is no log or when the log lacks the key of the status text. The file is
    // read only if it exists, thanks to the order of the && operands.
    EXPECT_FALSE(fs::exists(log) && moravel::test::read_file_text(log).find("costing_importing_ws") != std::string::npos)
        << moravel::test::read_file_text(log);
}

// TEST_P alone only declares the tests; they run once this gives them the stores as parameters.
MORAVEL_STORE_TEST_SUITE(CostingPage);

}  // namespace
}  // namespace moravel::gui

