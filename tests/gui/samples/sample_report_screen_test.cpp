// Import Report and Monthly Report with the real widgets against the real
// moravel-server (SQLite and PostgreSQL): a built report workbook's month
// sheets chosen with a partly ticked sheet, the rows shown at once and
// counted, a re-import keeping what the editor added; bad workbooks and an
// unreachable server changing nothing; the sample room's month typed,
// refused above 7 days, saved entry by entry beside another client, and
// exported into a workbook read back with its figures and pictures.
#include "core/fileutil.h"
#include "data/samples/report_calls.h"
#include "data/samples/sample_store.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "gui/kit/layout_checks.h"
#include "gui/shell/window_fit_checks.h"
#include "gui/samples/performance_report_window.h"
#include "gui/samples/sample_report_import.h"
#include "gui/samples/samples_module.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/window_fit.h"
#include "store/app_settings.h"
#include "store/entity_history.h"
#include "store/samples.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Builds one sheet the way the import expects it: the ten headings in row 1, the data from row 2.
// Cells count from 1, so the vector's column 0 lands in column 1. An empty string leaves its cell
// unset instead of storing empty text, and a row may be shorter than the headings, as {"1",
// "ZZ99"} is.
docs::Sheet month_sheet(const std::string& title, const std::vector<std::vector<std::string>>& rows) {
    static const char* HEADERS[] = {"NO.", "Style#", "Description", "Person in charge", "Type", "Color", "Size",
                                    "Requested Quantity", "Sample Complete Deadline", "Finishing date"};
    docs::Sheet sheet;
    sheet.name = title;
    for (int col = 0; col < 10; ++col) sheet.set_text(1, col + 1, HEADERS[col]);
    int r = 2;
    for (const auto& row : rows) {
        for (std::size_t col = 0; col < row.size(); ++col)
            if (!row[col].empty()) sheet.set_text(r, static_cast<int>(col) + 1, row[col]);
        ++r;
    }
    return sheet;
}

// Writes the same three requests on each call and lets only the first one's deadline vary, so a
// second call over the same path looks like an edited report. The first row leaves Requested
// Quantity empty and carries its count in the colour text "Red = 2". "Aug  2026" has two spaces on
// purpose: the window must show it with one.
void write_report(const std::filesystem::path& path, const std::string& deadline) {
    docs::Workbook workbook;
    workbook.sheets.push_back(month_sheet("JUL 2026", {{"1", "AB12", "Top", "Lan", "Proto", "Red = 2", "M", "", deadline, ""},
                                                       {"2", "AB13", "Pant", "", "FIT", "Blue", "S", "1", "", ""}}));
    workbook.sheets.push_back(month_sheet("Aug  2026", {{"1", "CD20", "Dress", "Lan", "PP", "Navy", "L", "3", "", ""}}));
    workbook.sheets.push_back(month_sheet("Summary", {{"1", "ZZ99"}}));
    docs::write_xlsx(workbook, path);
}

// Collects the message boxes a window would have shown, as title and text, so that no modal box
// stops the test and the wording can be checked later.
struct Said {
    std::vector<std::pair<QString, QString>> boxes;
    // The callback keeps a pointer to this object, so the Said has to stay where it is for as long
    // as a window may still call the hook.
    std::function<void(const QString&, const QString&)> hook() {
        return [this](const QString& title, const QString& text) { boxes.emplace_back(title, text); };
    }
    // Gives the text of the newest box without its title, or an empty QString when nothing has
    // been said yet.
    QString last() const { return boxes.empty() ? QString() : boxes.back().second; }
};

}  // namespace

// Drives the samples module through its buttons and reads results from two sides: the windows, and
// the database at db_path_ directly. The direct reads do not pass through the server, so they
// still work after a test has stopped it. A test seeds its records first, then calls start(), then
// choose() or open_report().
class SampleReportScreen : public test::SignedInServerTest {
protected:
    void start() {
        app_ = test::start_signed_in_app(token_, samples_, "admin", QSize(1500, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
        // Information, warnings and errors go into one list, so a test can tell them apart by
        // their text but not by their kind.
        SampleReportImport* import = samples_->report_import();
        import->inform = said_.hook();
        import->warn = said_.hook();
        import->error = said_.hook();
    }
    // Reads the file, waits for the window.
    SampleReportSelectWindow* choose(const std::filesystem::path& path) {
        // The count is taken before the click, because a file that cannot be used ends in a
        // message and no window. Waiting for either one lets a refused file return null promptly
        // instead of running into the timeout.
        const std::size_t before = said_.boxes.size();
        // The path is captured by value, since the callback stays installed in the import after
        // this method has returned.
        samples_->report_import()->choose_file = [path] { return QString::fromStdString(path.string()); };
        samples_->button("samples_import_folder_button")->click();
        test::wait_until([&] { return samples_->report_import()->window() || said_.boxes.size() > before; }, 20000);
        return samples_->report_import()->window();
    }
    // True means that the import ended with a message, not that it succeeded: an import that fails
    // with an error box also returns true. Callers have to check said_.last() for the outcome.
    bool import_now(SampleReportSelectWindow* window) {
        const std::size_t before = said_.boxes.size();
        window->import_button()->click();
        // Both conditions are needed. A message may be up while the import still counts as
        // running, and the next choose() must start from an idle one.
        return test::wait_until([&] { return said_.boxes.size() > before && !samples_->report_import()->running(); },
                                20000);
    }
    // Counts history entries of the samples scope over all entities, reading at most 10000 rows.
    // Tests compare two counts, so the difference matters and not the number itself.
    std::size_t audit_rows() {
        std::size_t count = 0;
        for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 10000))
            if (row.value("scope", "") == "samples") ++count;
        return count;
    }
    // Returns the first stored record with this request number, or an empty object when there is
    // none, so a missing record shows up as a failed field comparison.
    Record stored_by_number(const std::string& number) {
        for (const auto& record : store::list_sample_records(db_path_))
            if (record.value("request_number", "") == number) return record;
        return Record::object();
    }
    PerformanceReportWindow* open_report() {
        // Cleared first so that the wait below ends on the window this click opens and not on one
        // left from an earlier call.
        samples_->last_report_window = nullptr;
        samples_->button("samples_monthly_report_button")->click();
        test::wait_until([&] { return samples_->last_report_window != nullptr; }, 20000);
        PerformanceReportWindow* window = samples_->last_report_window;
        if (window) {
            window->warn = said_.hook();
            window->error = said_.hook();
            test::wait_until([&] { return !window->busy(); }, 20000);
            // The seeded sewers alone: the shared list's own names are left unticked.
            for (QCheckBox* box : window->worker_boxes())
                box->setChecked(box->text().startsWith(QStringLiteral("Worker ")));
            // The month is loaded a second time because the ticks changed after the window's own
            // first load; the grid the tests check has one row for each ticked sewer.
            window->load_month();
            test::wait_until([&] { return !window->busy(); }, 20000);
        }
        return window;
    }
    // Edits a cell through the model, as a cell editor would, and returns whether the value was
    // accepted. Column 0 is the sewer; each week then takes three columns in the order Working,
    // Sat, Leave. Column 4 is therefore (4 - 1) / 3 = 1 full week further on with remainder 0: W2
    // Working.
    bool type(PerformanceReportWindow* window, int row, int column, const QString& text) {
        AttendanceModel* model = window->grid_model();
        return model->setData(model->index(row, column), text, Qt::EditRole);
    }
    // Stores count samples, each with its own sewer and a quantity equal to its index, so three
    // sewers give 1 + 2 + 3 = 6 pieces. The request numbers belong to July while the finishing
    // dates lie in August, and it is the August report that lists them.
    void seed_sewers(int count) {
        std::vector<Record> records;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Worker %d", i);
            records.push_back(Record{{"record_id", "seed-" + std::to_string(i)},
                                     {"request_number", "202607" + std::to_string(900 + i)},
                                     {"style_code", "SW" + std::to_string(i)},
                                     {"sewer_pic", name},
                                     {"finishing_date", "2026-08-0" + std::to_string(1 + i % 9)},
                                     {"total_quantity", std::to_string(i)},
                                     {"created_at", "2026-07-01 08:00:00"}});
        }
        store::save_sample_records(db_path_, Json(records));
    }

    // Null until start() has filled it in; choose() and open_report() use it without checking.
    SamplesModule* samples_ = nullptr;
    Said said_;
};

// Imports the same path three times: first with one request unticked, then with a moved deadline
// and everything ticked, then unchanged. The request number, made of year, month and NO.
// (202607001 for NO. 1 of JUL 2026), is what the test finds each record by.
TEST_P(SampleReportScreen, ImportReportStoresTheTickedRequestsAndAReImportKeepsTheEditorsFields) {
    // This record is in no report, so it must survive every import; it is one of the four records
    // counted further down.
    store::save_sample_record(db_path_, Record{{"record_id", "lan"}, {"request_number", "202601001"},
                                               {"style_code", "QQ1"}, {"sewer_pic", "Lan"}});
    start();
    const auto path = dir_.path() / "report.xlsx";
    write_report(path, "2026-07-20");
    SampleReportSelectWindow* window = choose(path);
    ASSERT_NE(window, nullptr) << said_.last().toStdString();
    // The import counts as running from the moment its window is open, and the button stays
    // disabled until it ends, which keeps a second import from starting beside it.
    EXPECT_TRUE(samples_->report_import()->running());
    EXPECT_FALSE(samples_->button("samples_import_button")->isEnabled());
    QStandardItemModel* model = window->model();
    ASSERT_EQ(model->rowCount(), 2);  // "Summary" is no month
    EXPECT_EQ(model->item(0, 1)->text(), QStringLiteral("JUL 2026"));
    EXPECT_EQ(model->item(1, 1)->text(), QStringLiteral("Aug 2026"));
    // Untick one request: its sheet shows partly ticked.
    model->item(0, 0)->child(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(model->item(0, 0)->checkState(), Qt::PartiallyChecked);
    // July holds two requests and August one; with AB13 unticked, 1 + 1 of 3 remain.
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("Selected 2 of 3 request(s)."));
    ASSERT_TRUE(import_now(window));
    EXPECT_TRUE(said_.last().startsWith(QStringLiteral("Imported 2 sample row(s) from report.xlsx."))) << said_.last().toStdString();
    EXPECT_TRUE(said_.last().contains(QStringLiteral("New: 2"))) << said_.last().toStdString();
    EXPECT_TRUE(samples_->button("samples_import_button")->isEnabled());
    // The rows show at once, as stored.
    const auto snapshot = samples_->store().snapshot();
    std::set<std::string> numbers;
    for (const auto& row : snapshot->rows)
        if (row) numbers.insert(record_text(*row, "request_number"));
    EXPECT_TRUE(numbers.count("202607001") && numbers.count("202608001") && !numbers.count("202607002"));
    Record first = stored_by_number("202607001");
    EXPECT_EQ(first["sewer_pic"], "Lan");
    // The quantity comes from the colour text "Red = 2", as the quantity cell of that row is
    // empty.
    EXPECT_EQ(first["total_quantity"], "2");

    // The editor adds a remark and a checklist; the report's deadline moves.
    first["remark"] = "typed";
    first["material_checklist"] = R"({"label":{"checked":true,"comment":""}})";
    // Saved straight to the database, past the open screen. The whole record is written back with
    // its record_id, so this changes the imported sample instead of adding another.
    store::save_sample_record(db_path_, first);
    write_report(path, "2026-07-25");
    window = choose(path);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(import_now(window));
    Record again = stored_by_number("202607001");
    // The two sides of the merge: the deadline, which the report supplies, follows the new file,
    // while the remark typed by the editor and the record's identity stay.
    EXPECT_EQ(again["deadline"], "2026-07-25");
    EXPECT_EQ(again["remark"], "typed");
    EXPECT_EQ(again["record_id"], first["record_id"]);
    // One seeded record, two from the first import, and AB13, which was unticked then and is
    // ticked by default now: 1 + 2 + 1 = 4.
    EXPECT_EQ(store::list_sample_records(db_path_).size(), 4u);
    // Taken after the second import, so any history entry written by the unchanged third one would
    // raise the count.
    const std::size_t audits = audit_rows();
    // Once more unchanged: nothing stored.
    window = choose(path);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(import_now(window));
    EXPECT_TRUE(said_.last().contains(QStringLiteral("unchanged: 3"))) << said_.last().toStdString();
    EXPECT_EQ(audit_rows(), audits);
}

TEST_P(SampleReportScreen, BadWorkbooksAndAnUnreachableServerChangeNothing) {
    start();
    const auto broken = dir_.path() / "broken.xlsx";
    // The text opens with the signature of a ZIP archive, which every xlsx file is, but no archive
    // follows; notes.xlsx lacks even the signature. The space after \x04 matters: without it the
    // letters "da" would be read as further hex digits of the escape.
    write_text_file(broken, "PK\x03\x04 damaged");
    const auto text = dir_.path() / "notes.xlsx";
    write_text_file(text, "just text");
    for (const auto& path : {broken, text}) {
        EXPECT_EQ(choose(path), nullptr);
        EXPECT_TRUE(said_.last().startsWith(QStringLiteral("Could not read sample report.\n\n"))) << said_.last().toStdString();
        // The fixed opening is 31 characters long with its two line breaks, so more than 32 means
        // that a reason of at least two characters follows it.
        EXPECT_GT(said_.last().size(), 32);
        EXPECT_FALSE(samples_->report_import()->running());
    }
    const auto empty = dir_.path() / "summary.xlsx";
    docs::Workbook only_summary;
    // A sound workbook whose only sheet is not named after a month. It can be read, so the message
    // has to differ from the one for damaged files.
    only_summary.sheets.push_back(month_sheet("Summary", {{"1", "AB12"}}));
    docs::write_xlsx(only_summary, empty);
    EXPECT_EQ(choose(empty), nullptr);
    EXPECT_EQ(said_.last(), QStringLiteral("No valid sample rows were found in this report."));
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());

    // The server goes away while the window is open: the message names it, nothing shows as stored.
    const auto path = dir_.path() / "report.xlsx";
    write_report(path, "");
    SampleReportSelectWindow* window = choose(path);
    ASSERT_NE(window, nullptr);
    // Stopped only after the file has been read and the window is open, so the failure falls on
    // the storing step.
    server_->stop();
    ASSERT_TRUE(import_now(window));
    EXPECT_TRUE(said_.last().startsWith(QStringLiteral("Could not import sample report."))) << said_.last().toStdString();
    EXPECT_TRUE(said_.last().contains(QStringLiteral("Connection failed"))) << said_.last().toStdString();
    // The screen's own rows stay empty too: requests the server did not confirm must not appear in
    // the list.
    EXPECT_EQ(samples_->store().snapshot()->rows.size(), 0u);
    EXPECT_EQ(app_->status_text(), QStringLiteral("Import Report failed."));
}

TEST_P(SampleReportScreen, TheMonthsAttendanceIsTypedSavedBesideAnotherClientAndExported) {
    seed_sewers(3);
    // A picture for the first sample.
    const auto picture = dir_.path() / "pic.png";
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#3a7bd5")));
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    Record pictured = store::list_sample_records(db_path_).front();
    pictured["image"] = picture.string();
    store::save_sample_record(db_path_, pictured);
    start();
    // The search text has to be set before the report opens, because the window takes its starting
    // month and year from it: 202608 becomes month 8 of 2026.
    samples_->page()->bar()->show_search("202608");
    PerformanceReportWindow* window = open_report();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->month_box()->currentText(), QStringLiteral("8"));
    EXPECT_EQ(window->year_box()->value(), 2026);
    AttendanceModel* model = window->grid_model();
    ASSERT_EQ(model->rowCount(), 3);
    // 1 August 2026 is a Saturday and the 31st a Monday, so the month touches six calendar weeks.
    // With three columns each and the sewer's name in front, that makes 19.
    ASSERT_EQ(model->columnCount(), 1 + 6 * 3);  // six weeks

    // A count above a week is refused in place, naming the cell; "4,5" is four and a half.
    EXPECT_FALSE(type(window, 0, 4, QStringLiteral("8")));
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("Worker 1 W2 Working: a week has at most 7 days."));
    EXPECT_TRUE(type(window, 0, 1, QStringLiteral("5")));
    EXPECT_TRUE(type(window, 0, 4, QStringLiteral("4,5")));

    window->review();
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }, 20000));
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("3 sample rows, total qty 6, warnings 0."));

    // Another client saves Worker 2's week meanwhile: both stay.
    data::DataContext& other = ctx();
    // The first three values name the entry: sewer, week and field. The last is the value that
    // ends up stored. The open window has not seen this change when it saves.
    data::samples::save_sample_room_attendance(other, 2026, 8, {{"Worker 2", "1", "leave", "", "1"}});
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }, 20000));
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("Saved attendance for August 2026."));
    Json month = store::get_app_setting(db_path_, "sample_room_performance_attendance_202608");
    // The comma is stored just as typed; only the export turns "4,5" into the number 4.5.
    EXPECT_EQ(month["rows"]["Worker 1"]["2"]["working_day"], "4,5");
    EXPECT_EQ(month["rows"]["Worker 2"]["1"]["leave"], "1");
    EXPECT_EQ(model->index(1, 3).data().toString(), QStringLiteral("1"));  // the grid shows what is stored now

    // The same entry changed by both: the second save is told which.
    data::samples::save_sample_room_attendance(other, 2026, 8, {{"Worker 1", "1", "saturday", "", "1"}});
    EXPECT_TRUE(type(window, 0, 2, QStringLiteral("2")));
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }, 20000));
    EXPECT_TRUE(window->status_label()->text().contains(QStringLiteral("Worker 1 W1 Sat"))) << window->status_label()->text().toStdString();
    EXPECT_EQ(store::get_app_setting(db_path_, "sample_room_performance_attendance_202608")["rows"]["Worker 1"]["1"]["saturday"], "1");

    // Export: the month reread, then the workbook.
    window->month_box()->setCurrentIndex(7);
    window->load_month();
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }, 20000));
    const auto target = dir_.path() / "out" / "report.xlsx";
    std::filesystem::create_directories(target.parent_path());
    // A file already stands at the target, so the export has to replace it, and reading it back as
    // a workbook proves that it did.
    write_text_file(target, "the earlier file");
    window->choose_file = [&](const QString&, const QString& proposed) {
        EXPECT_EQ(proposed, QStringLiteral("Sample room performance - Aug 2026.xlsx"));
        return QString::fromStdString(target.string());
    };
    // A successful export closes and destroys the window. The guard turns null at that point,
    // while a call to window->busy() would reach into a deleted object, so window must not be used
    // after the wait.
    QPointer<PerformanceReportWindow> guard(window);
    window->export_excel();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 30000)) << said_.last().toStdString();
    EXPECT_EQ(app_->status_text(), QStringLiteral("Exported sample room report: report.xlsx."));
    const docs::Workbook back = docs::read_xlsx(target);
    ASSERT_EQ(back.sheets.size(), 3u);
    const docs::Sheet& weekly = back.sheets[1];
    // Worker 1: 5 days in week 1, 4.5 in week 2; the row of week 2 is 3 + (3 + 2) + 1.
    ASSERT_NE(weekly.find("F9"), nullptr);
    // F adds up the working days of column C over the weeks so far: 5 from C4 and 4.5 from C9 give
    // 9.5. Worker 1's stored Saturday is not part of it. The result is saved beside the formula,
    // so the reader finds it without calculating.
    EXPECT_EQ(weekly.find("F9")->formula, "SUM(C4,C9)");
    EXPECT_DOUBLE_EQ(*weekly.find("F9")->number(), 9.5);
    ASSERT_EQ(back.sheets[0].images.size(), 1u);
    EXPECT_EQ(back.sheets[0].images[0].anchor.col, 2);
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path().filename(), "report.xlsx");  // nothing left beside it
}

// Guards against taking a failed read for an empty month: a save after that would wipe the
// attendance already stored.
TEST_P(SampleReportScreen, AFailedAttendanceReadLeavesTheGridEmptyAndWritesNothing) {
    seed_sewers(2);
    start();
    // Written directly to the database before the server stops, so there is a value that a wrong
    // save could destroy.
    store::set_app_setting(db_path_, "sample_room_performance_attendance_202608",
                           Json{{"rows", {{"Worker 1", {{"1", {{"working_day", "5"}}}}}}}});
    server_->stop();
    samples_->page()->bar()->show_search("202608");
    PerformanceReportWindow* window = open_report();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->read_failed());
    EXPECT_EQ(window->grid_model()->rowCount(), 0);
    EXPECT_TRUE(window->status_label()->text().contains(QStringLiteral("Connection failed")))
        << window->status_label()->text().toStdString();
    window->save();
    // Stays false only if the export gives up before it asks for a file name; the callback returns
    // an empty name in case it is asked after all.
    bool chose = false;
    window->choose_file = [&](const QString&, const QString&) {
        chose = true;
        return QString();
    };
    window->export_excel();
    EXPECT_FALSE(chose);
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(store::get_app_setting(db_path_, "sample_room_performance_attendance_202608")["rows"]["Worker 1"]["1"]["working_day"],
              "5");
}

// Both windows are open together and are measured in each language on each screen size. Twelve
// sewers fill the grid with more rows than the other tests use.
TEST_P(SampleReportScreen, TheWindowsFitALaptopAndADesktopInBothLanguages) {
    seed_sewers(12);
    start();
    const auto path = dir_.path() / "report.xlsx";
    write_report(path, "");
    // Names a folder for pictures of the windows. When the variable is unset or empty, the checks
    // run the same and no picture is written.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        // The module is retranslated before the windows open, so that their labels have the
        // language's real text lengths when the layout is measured.
        samples_->translate();
        SampleReportSelectWindow* select = choose(path);
        ASSERT_NE(select, nullptr);
        samples_->page()->bar()->show_search("202608");
        PerformanceReportWindow* report = open_report();
        ASSERT_NE(report, nullptr);
        ASSERT_EQ(report->grid_model()->rowCount(), 12);
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            QScreen* screen = test::screen_of(size == QSize(1240, 760) ? test::LAPTOP_1240 : QRect(0, 0, 1920, 1080));
            ASSERT_NE(screen, nullptr);
            for (QWidget* window : {static_cast<QWidget*>(select), static_cast<QWidget*>(report)}) {
                // The screen is set before the window is fitted, and the layouts are settled
                // before anything is measured; positions read earlier could still belong to the
                // previous size.
                window->setScreen(screen);
                fit_window(window, size == QSize(1240, 760) ? QSize(1200, 720) : QSize(1500, 900),
                           screen->availableGeometry());
                test::settle_layouts();
                // The frame geometry includes the title bar and borders, so those have to fit on
                // the screen as well as the contents.
                EXPECT_TRUE(screen->availableGeometry().contains(window->frameGeometry())) << language;
                for (QPushButton* button : window->findChildren<QPushButton*>()) {
                    // A button's own position is relative to its parent, which may be nested deep
                    // in the window. Mapping both to global coordinates makes the rectangles
                    // comparable.
                    const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
                    EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(at))
                        << language << " " << button->text().toStdString();
                }
                if (!shots.isEmpty())
                    window->grab().save(QDir(shots).filePath(QStringLiteral("%1_%2_%3x%4.png")
                                                                 .arg(window->objectName())
                                                                 .arg(QLatin1String(language))
                                                                 .arg(size.width())
                                                                 .arg(size.height())));
            }
        }
        // Rejecting ends the import, so the next language can open its own window; while the old
        // one still counts as open, choose() would return it at once.
        select->reject();
        report->close();
        QApplication::processEvents();
    }
}

// Parameterised tests run only once their suite is instantiated; this supplies the stores that
// each TEST_P above runs against.
MORAVEL_STORE_TEST_SUITE(SampleReportScreen);
