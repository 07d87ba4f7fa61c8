// The HR page driven as a new user drives it, against a real moravel-server
// on loopback (SQLite and PostgreSQL): add an employee linked to the own
// account, check in and out, add yesterday, quick-attend three days, open the
// overview, export; the page's layout in both languages; both forms
// against another user's change of the same and of other fields; and the
// Employees page as a view of the employee store.
#include "core/display.h"
#include "core/paths.h"
#include "core/timeutil.h"
#include "docs/xlsx/xlsx_reader.h"
#include "gui/hr/hr_dialogs.h"
#include "data/hr/employee_store.h"
#include "data/hr_source.h"
#include "data/main_ui_cache.h"
#include "gui/hr/hr_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/stall_watch.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/data_table.h"
#include "gui/shell/detail_tab.h"
#include "domain/hr/records.h"
#include "store/hr.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QAbstractItemView>
#include <QTableView>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Steps back from the local date and returns YYYY-MM-DD, the form the work_date lookups compare
// with. Month and year ends come out right: one day before 2026-03-01 is 2026-02-28.
std::string hr_day_before(int days) {
    using namespace std::chrono;
    std::string today = now_local_text().substr(0, 10);
    year_month_day date{year(std::stoi(today.substr(0, 4))), month(static_cast<unsigned>(std::stoi(today.substr(5, 2)))),
                        day(static_cast<unsigned>(std::stoi(today.substr(8, 2))))};
    // year_month_day has no arithmetic in days, so the date goes through sys_days, a plain day
    // count, and is turned back into year, month and day.
    year_month_day before{sys_days(date) - std::chrono::days(days)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(before.year()),
                  static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
    return text;
}

// Pairs of visible controls of the page whose rectangles cross.
std::vector<std::string> hr_overlaps(QWidget* root) {
    // Collects the controls first and then compares each pair once, since j starts after i.
    // Containers and other plain widgets are left out because they enclose their children and
    // would cross them by design.
    std::vector<QWidget*> controls;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        // The inner parts of a list or combo box, such as an editable box's line edit, lie within
        // their owner's rectangle and would be reported against it. The climb stops at root, so
        // root's own type does not matter.
        bool inside_control = false;
        for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget())
            if (qobject_cast<QAbstractItemView*>(up) || qobject_cast<QComboBox*>(up)) inside_control = true;
        if (inside_control) continue;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget))
            controls.push_back(widget);
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            // A widget's position is relative to its direct parent, so both rectangles are mapped
            // to root before they can be compared. Controls that merely touch do not cross: one
            // 100 pixels wide at x 0 ends at 99, and a neighbour at x 100 is clear of it.
            QRect a(controls[i]->mapTo(root, QPoint(0, 0)), controls[i]->size());
            QRect b(controls[j]->mapTo(root, QPoint(0, 0)), controls[j]->size());
            if (a.intersects(b))
                found.push_back(controls[i]->objectName().toStdString() + "/" + controls[i]->metaObject()->className() +
                                " x " + controls[j]->objectName().toStdString() + "/" +
                                controls[j]->metaObject()->className());
        }
    return found;
}

// Every text a control shows is a sentence, not a catalogue key.
std::vector<std::string> hr_raw_texts(QWidget* root) {
    std::vector<std::string> raw;
    // A key is told by its shape: "hr_phone_label" matches by its start and by its "_label" part,
    // while "Worked Minutes" matches nothing. A key of another shape would pass unnoticed.
    auto looks_raw = [](const QString& text) {
        return text.startsWith("hr_") || text.startsWith("__") || text.contains("_label");
    };
    // Only the entry a combo box currently shows is examined, not the rest of its list.
    for (auto* box : root->findChildren<QComboBox*>())
        if (box->isVisible() && looks_raw(box->currentText())) raw.push_back(box->currentText().toStdString());
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible() && looks_raw(label->text())) raw.push_back(label->text().toStdString());
    for (auto* button : root->findChildren<QAbstractButton*>())
        if (button->isVisible() && looks_raw(button->text())) raw.push_back(button->text().toStdString());
    return raw;
}

}  // namespace

// Fixture shared by the tests below. Each calls start() before it touches module_; from then on
// the page's warnings and questions land in the two vectors instead of in dialogs, so clicks can
// be driven without anyone answering.
class HrScreens : public test::SignedInServerTest {
protected:
    void start(QSize size = QSize(1240, 760), const std::string& role = "admin") {
        app_ = test::start_signed_in_app(token_, module_, role, size);
        // Loading goes on in the background. Waiting here lets the tests read rows, selectors and
        // status texts straight after start().
        ASSERT_TRUE(test::wait_for_module_load(*app_, "hr", 20000));
        module_->warn = [this](const QString& text) { warnings_.push_back(text.toStdString()); };
        // answer_ is read when the question is asked, not when the hook is set, so a test can
        // change it between two clicks.
        module_->confirm = [this](const QString& text) {
            questions_.push_back(text.toStdString());
            return answer_;
        };
    }
    // Both counts are of the rows the page shows, so a search in the page's bar lowers them.
    int employee_rows() { return static_cast<int>(module_->employee_page()->shown_count()); }
    int attendance_rows() { return static_cast<int>(module_->attendance_page()->shown_count()); }
    // Gives the last entry in the module's list of open forms, or null when none is open. A test
    // closes a form it has finished with so that the next call does not pick it up.
    HrFormDialog* last_form() {
        auto forms = module_->open_forms();
        return forms.empty() ? nullptr : forms.back();
    }
    // The cast is unchecked, so the key must name a line edit; user_email is a combo box and is
    // handled by hand. setText emits textChanged but not textEdited, unlike real typing.
    void type(HrFormDialog* form, const char* key, const QString& text) {
        static_cast<QLineEdit*>(form->field_widget(key))->setText(text);
    }
    // Returns the first row of that day, which is enough while a test has one employee. The
    // pointer leads into the module's rows, which a reload may replace, so call this again after a
    // wait instead of keeping the result.
    const Record* attendance_of(const std::string& day) {
        for (const auto& row : module_->attendance_rows())
            if (row.value("work_date", "") == day) return &row;
        return nullptr;
    }
    // Does nothing unless MORAVEL_HR_SHOTS names a folder. File names do not tell the database, so
    // PostgreSQL runs are skipped and one set of pictures results. Without a widget the main
    // window is taken.
    void save_shots(const std::string& name, QWidget* widget = nullptr) {
        const QString shots = qEnvironmentVariable("MORAVEL_HR_SHOTS");
        if (shots.isEmpty() || store::using_postgres()) return;
        (widget ? widget : app_->main_window())->grab().save(shots + "/" + QString::fromStdString(name) + ".png");
    }

    // Set by start(), and set again by a second start() after the application was reset; a pointer
    // copied before that is stale.
    HrModule* module_ = nullptr;
    // Neither list is cleared during a test, so waiting for "not empty" only works for the first
    // message. Later checks look at back().
    std::vector<std::string> warnings_;
    std::vector<std::string> questions_;
    bool answer_ = true;
};

// One long story in which each step uses the records of the one before: the employee is needed for
// the check-in, the hand-entered 450 minutes for the overview's colour, and the quick-attended day
// for the export and the delete. Moving a step changes what the later ones find.
TEST_P(HrScreens, ANewUsersDayAddCheckInAndOutAddYesterdayQuickAttendOverviewExport) {
    start();
    const std::string yesterday = hr_day_before(1);

    // Add "nv 7" linked to the own account.
    module_->button("hr_employee_new_button")->click();
    HrFormDialog* form = last_form();
    ASSERT_TRUE(form);
    // The accounts arrive after the form has opened. Until there is more than one entry, looking
    // up the own account could fail only because it came too early.
    ASSERT_TRUE(test::wait_until([&] { return static_cast<QComboBox*>(form->field_widget("user_email"))->count() > 1; }, 10000));
    // The blanks, the small letters and the single digit are deliberate: the code is expected back
    // as "NV007".
    type(form, "employee_id", " nv 7 ");
    auto* accounts = static_cast<QComboBox*>(form->field_widget("user_email"));
    // findData gives -1 when the account is not in the list, hence the check before the index is
    // used.
    int own = accounts->findData("editor@x.com");
    ASSERT_GE(own, 0);
    accounts->setCurrentIndex(own);
    // QComboBox emits activated only when a user chooses, not for setCurrentIndex. The signal is
    // sent by hand to stand for that choice, after which the Email field must hold the account's
    // address.
    emit accounts->activated(own);
    EXPECT_EQ(static_cast<QLineEdit*>(form->field_widget("email"))->text(), "editor@x.com");
    type(form, "full_name", "Nguyen Van Bay");
    // 300 lies above the limit of 240. The refusal is read right after the click without a wait,
    // and the form stays open with its other values, so only the wrong field is typed again.
    type(form, "grace_minutes", "300");
    form->save_button()->click();
    EXPECT_EQ(form->status_label()->text(), "Grace Minutes must be from 0 to 240.");
    type(form, "grace_minutes", "5");
    type(form, "shift_start", "25:00");
    form->save_button()->click();
    EXPECT_EQ(form->status_label()->text(), "Shift Start must be a time such as 8:00 or a date and time.");
    type(form, "shift_start", "8:00");
    {
        // The braces end the watch as soon as the save has landed, so it covers the click and the
        // wait and nothing after them.
        test::StallWatch watch("saving an employee");
        form->save_button()->click();
        // Two things mark a finished save: the row is in the list and the form has closed. Either
        // alone could be seen while the other is still to come.
        ASSERT_TRUE(test::wait_until([&] { return employee_rows() == 1 && module_->open_forms().empty(); }, 15000));
    }
    EXPECT_EQ(module_->employee_rows()[0]["employee_id"], "NV007");
    EXPECT_EQ(module_->employee_rows()[0]["user_email"], "editor@x.com");
    EXPECT_EQ(module_->employee_page()->status_label()->text(), "HR employees 1/1 | attendance 0/0.");
    // The selector takes the own employee, by its code.
    EXPECT_EQ(module_->employee_selector()->currentData().toString(), "NV007");

    // The same code again is refused before anything is sent.
    module_->button("hr_employee_new_button")->click();
    form = last_form();
    // "NV7" and the stored "NV007" are the same code once normalised. A comparison of the texts as
    // typed would let this duplicate through.
    type(form, "employee_id", "NV7");
    form->save_button()->click();
    EXPECT_EQ(form->status_label()->text(), "This Employee ID already exists.");
    // A refused save leaves the form open, so it has to be closed here.
    form->close();

    // Check in and out.
    module_->notebook()->setCurrentIndex(1);
    const std::string today = now_local_text().substr(0, 10);
    {
        test::StallWatch watch("checking in");
        module_->button("hr_check_in_button")->click();
        // Read before the event loop runs again, so this shows the button being disabled by the
        // click itself and not by the reply. It keeps a second click from sending a second
        // check-in.
        EXPECT_FALSE(module_->button("hr_check_in_button")->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return attendance_of(today) != nullptr; }, 15000));
    }
    EXPECT_EQ((*attendance_of(today))["status"], "Checked in");
    module_->button("hr_check_out_button")->click();
    // The lookup can be dereferenced without a check because the check-in above already waited for
    // today's row. Checking out changes that same row from "Checked in" to "Present".
    ASSERT_TRUE(test::wait_until([&] { return (*attendance_of(today))["status"] == "Present"; }, 15000));
    // A second check-in on the same day is allowed by the button but refused by the server, as the
    // HTTP 400 in the warning shows. The refusal therefore needs a wait, unlike the form's own
    // checks.
    module_->button("hr_check_in_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return !warnings_.empty(); }, 15000));
    EXPECT_EQ(warnings_.back(), "HTTP 400: This employee has already checked in today.");

    // Add yesterday by hand.
    module_->button("hr_attendance_new_button")->click();
    form = last_form();
    ASSERT_TRUE(form);
    // The form takes the date as the user sees dates, while the rows keep YYYY-MM-DD. The day is
    // therefore converted for typing and looked up below in its stored form.
    static_cast<QLineEdit*>(form->field_widget("work_date"))
        ->setText(QString::fromStdString(format_display_date(parse_datetime_text(yesterday)->date())));
    type(form, "check_in_at", "8:00");
    type(form, "check_out_at", "7:00");
    form->save_button()->click();
    EXPECT_EQ(form->status_label()->text(), "Check Out Time must not be before Check In Time.");
    type(form, "check_out_at", "16:30");
    form->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return attendance_of(yesterday) != nullptr; }, 15000));
    // A time typed without a date belongs to the work date: "8:00" becomes yesterday's date
    // followed by 08:00:00.
    EXPECT_EQ((*attendance_of(yesterday))["check_in_at"], yesterday + " 08:00:00");
    // From 8:00 to 16:30 is 510 minutes, of which 450 are counted, so 60 are taken off. That is
    // 7.5 hours, half an hour short of the 480 a quick-attended day gets.
    EXPECT_EQ((*attendance_of(yesterday))["worked_minutes"], 450);

    // Quick attendance of three days: yesterday has its own times and is kept
    // unless confirmed; the user says no.
    module_->button("hr_attendance_quick_button")->click();
    // The cast gives null if the last window is of another kind or already gone, so the check
    // below covers both cases.
    auto* quick = dynamic_cast<HrQuickAttendanceDialog*>(module_->last_window.data());
    ASSERT_TRUE(quick);
    const std::string two = hr_day_before(2), three = hr_day_before(3);
    // The hook must be set before the button is clicked, since it is what acts on the calendar.
    // The month is chosen explicitly because on the first of a month yesterday lies in the month
    // before.
    quick->on_calendar = [&](HrCalendarDialog& calendar) {
        calendar.show_month(std::stoi(yesterday.substr(0, 4)), std::stoi(yesterday.substr(5, 2)));
        save_shots("hr_calendar_pick", &calendar);
        calendar.day_button(std::stoi(yesterday.substr(8, 2)))->click();
    };
    quick->days_button()->click();
    // These two days go straight into the set without the calendar, so nothing has updated the
    // label yet; refresh_count does. One day picked and two inserted make the three expected.
    quick->selected().insert(two);
    quick->selected().insert(three);
    quick->refresh_count();
    EXPECT_EQ(quick->count_label()->text(), "Selected 3 day(s).");
    // Must be set before the save, because the question about yesterday comes up during it.
    answer_ = false;
    {
        test::StallWatch watch("saving quick attendance");
        quick->save_button()->click();
        // The two free days must be stored although the answer about yesterday is no: refusing to
        // overwrite one day does not cancel the others.
        ASSERT_TRUE(test::wait_until([&] { return attendance_of(two) && attendance_of(three) && !questions_.empty(); }, 15000));
    }
    EXPECT_NE(questions_.back().find("These days have check times of their own"), std::string::npos) << questions_.back();
    // The hand-entered 16:30 is still there, which proves that the "no" was respected.
    EXPECT_EQ((*attendance_of(yesterday))["check_out_at"], yesterday + " 16:30:00");
    EXPECT_EQ((*attendance_of(two))["status"], "Present");
    EXPECT_EQ((*attendance_of(two))["worked_minutes"], 480);

    // The overview colours the month from the stored minutes.
    module_->button("hr_attendance_overview_button")->click();
    auto* overview = dynamic_cast<HrOverviewDialog*>(module_->last_window.data());
    ASSERT_TRUE(overview);
    // Both start empty so that a colour never read can be told from a wrong one.
    QString yellow, green;
    module_->on_overview_calendar = [&](HrCalendarDialog& calendar) {
        calendar.show_month(std::stoi(two.substr(0, 4)), std::stoi(two.substr(5, 2)));
        // The colours appear once the month's records have arrived, hence the wait. An ASSERT in a
        // lambda leaves only the lambda; green would then stay empty and the check after the click
        // would fail as well.
        ASSERT_TRUE(test::wait_until([&] { return calendar.day_border(std::stoi(two.substr(8, 2))) == "#4c8b4a"; }, 10000));
        green = calendar.day_border(std::stoi(two.substr(8, 2)));
        save_shots("hr_calendar_overview", &calendar);
        // The calendar shows one month only. On the second of a month yesterday is the 1st and the
        // day before it belongs to the previous month, so yellow stays empty and its check is
        // skipped.
        if (yesterday.substr(0, 7) == two.substr(0, 7)) yellow = calendar.day_border(std::stoi(yesterday.substr(8, 2)));
    };
    overview->open_button()->click();
    EXPECT_EQ(green, "#4c8b4a");
    if (!yellow.isEmpty()) EXPECT_EQ(yellow, "#c99700");  // 7.5 hours: short, as the stored half day says
    overview->close();

    // Export what the search shows (the list searches the texts it shows).
    module_->attendance_page()->bar()->search_entry()->setText(
        QString::fromStdString(format_display_date(parse_datetime_text(two)->date())));
    // Applies the typed search at once, so the row count can be read on the next line. Of the four
    // days recorded so far only one has this date.
    module_->attendance_page()->bar()->commit();
    EXPECT_EQ(attendance_rows(), 1);
    const fs::path target = dir_.path() / "attendance.xlsx";
    // Takes the place of the file dialog, and stays set for the second export further down.
    module_->choose_export_path = [&](const QString&) { return QString::fromStdString(target.string()); };
    module_->button("hr_attendance_export_button")->click();
    // The file may exist before it is completely written. The export button being enabled again
    // marks the end, and only then is the workbook read.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(target) && module_->button("hr_attendance_export_button")->isEnabled(); }, 15000));
    auto book = docs::read_xlsx(target);
    const docs::Sheet* sheet = book.sheet("Attendance");
    ASSERT_TRUE(sheet);
    // Rows and columns count from 1, row 1 being the headings. The cell is checked first because
    // find gives null for an empty one.
    ASSERT_TRUE(sheet->find(1, 1));
    EXPECT_EQ(std::get<std::string>(sheet->find(1, 1)->value), "Work Date");
    // Every column is headed by the list's title of it, in the chosen language (G..J the minutes and day).
    auto headings = [&](const docs::Sheet& read) {
        std::vector<std::string> out;
        // A cell that is not there gives an empty text instead of ending the test, so a gap shows
        // up in the comparison with the list's titles at its own place.
        for (int c = 1; c <= 11; ++c)
            out.push_back(read.find(1, c) ? std::get<std::string>(read.find(1, c)->value) : std::string());
        return out;
    };
    // Asks the table at each call, so after a language change the same lambda gives the new
    // titles. The order of the keys is the order of columns the workbook must have.
    auto list_titles = [&] {
        std::vector<std::string> out;
        for (const char* key : {"work_date", "employee_id", "employee_name", "department", "check_in_at", "check_out_at",
                                "worked_minutes", "working_day", "late_minutes", "early_leave_minutes", "status"})
            out.push_back(module_->attendance_page()->table()->heading_text(QString::fromLatin1(key)).toStdString());
        return out;
    };
    EXPECT_EQ(headings(*sheet), list_titles());
    EXPECT_EQ(headings(*sheet)[6], "Worked Minutes") << "no field names in the heading";
    app_->main_window()->on_language_changed("vi");
    // Without this the wait below would be satisfied by the English file from before.
    fs::remove(target);
    module_->button("hr_attendance_export_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(target) && module_->button("hr_attendance_export_button")->isEnabled(); }, 15000));
    auto book_vi = docs::read_xlsx(target);
    ASSERT_TRUE(book_vi.sheet("Attendance"));
    EXPECT_EQ(headings(*book_vi.sheet("Attendance")), list_titles());
    // The comparison above would also hold if list and file had both stayed English; this makes
    // sure the language really changed.
    EXPECT_NE(headings(*book_vi.sheet("Attendance"))[0], "Work Date");
    // The question asked by the delete further down is compared in English, so the language goes
    // back first.
    app_->main_window()->on_language_changed("en");
    // sheet still belongs to the first workbook, which was read into memory, so replacing the file
    // did not touch it. Row 2 holds the one record found by the search and row 3 must be empty, as
    // the export leaves out what the list hides.
    ASSERT_TRUE(sheet->find(2, 2));
    EXPECT_EQ(std::get<std::string>(sheet->find(2, 2)->value), "NV007");
    EXPECT_FALSE(sheet->find(3, 1));

    // Delete attendance asks first.
    ASSERT_TRUE(module_->select_attendance(json_text((*attendance_of(two))["attendance_id"])));
    // Still false from the quick attendance; with that answer the delete would be given up and the
    // wait below would run out.
    answer_ = true;
    module_->button("hr_attendance_delete_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return attendance_of(two) == nullptr; }, 15000));
    EXPECT_NE(questions_.back().find("Delete attendance of NV007"), std::string::npos);
}

// Measures real geometry, so texts that grow in translation are caught when they push controls
// into each other. The fixed month and minutes keep the calendars the same whatever day the test
// runs.
TEST_P(HrScreens, NoOverlapsNoRawTextsInBothLanguages) {
    start();
    for (const char* language : {"en", "vi"}) {
        // The language has to be chosen before the window is told to update its texts, or it would
        // fetch the old ones again.
        app_->texts().set_current_language(language);
        app_->main_window()->update_translations();
        for (int tab : {0, 1}) {
            module_->notebook()->setCurrentIndex(tab);
            // New texts and a changed tab take effect in the layout only when pending events are
            // handled; measured earlier, the rectangles would be stale.
            QCoreApplication::processEvents();
            QWidget* page = module_->notebook()->currentWidget();
            // The message after << is built only when the check fails, so front() is never called
            // on an empty list.
            EXPECT_TRUE(hr_overlaps(page).empty()) << language << " tab " << tab << ": " << hr_overlaps(page).front();
            EXPECT_TRUE(hr_raw_texts(page).empty()) << language << " tab " << tab << ": " << hr_raw_texts(page).front();
            save_shots(std::string("hr_") + language + "_tab" + std::to_string(tab) + "_1240x760");
        }
        module_->button("hr_employee_new_button")->click();
        HrFormDialog* form = last_form();
        ASSERT_TRUE(form);
        QCoreApplication::processEvents();
        EXPECT_TRUE(hr_overlaps(form).empty()) << language << ": " << hr_overlaps(form).front();
        if (const QString shots = qEnvironmentVariable("MORAVEL_HR_SHOTS"); !shots.isEmpty() && !store::using_postgres())
            form->grab().save(shots + "/hr_" + language + "_employee_form.png");
        form->close();

        // Both calendars: the day picker and the overview with a day of each colour.
        std::set<std::string> picked{"2026-03-03", "2026-03-17"};
        // The calendar gets the address of the picked days, which are declared outside this loop
        // and so outlive it. The overview has no picking and gets null instead.
        for (bool overview : {false, true}) {
            HrCalendarDialog calendar(app_->widget_host(), app_->main_window(), "Calendar", 2026, 3,
                                      overview ? nullptr : &picked, overview);
            if (overview) {
                std::map<std::string, hr::CalendarDay> days;
                const std::pair<const char*, long long> worked[] = {
                    {"2026-03-02", 480}, {"2026-03-03", 475}, {"2026-03-04", 300}, {"2026-03-05", 120}};
                // The colour is worked out from the minutes by the product's own rule, not written
                // down here, so the picture follows a change of that rule.
                for (const auto& [day, minutes] : worked)
                    days[day] = hr::CalendarDay{Record::object(), minutes, hr::day_color_key(minutes)};
                calendar.set_summary(2026, 3, days);
            }
            calendar.show();
            QCoreApplication::processEvents();
            const std::string name = std::string(overview ? "overview" : "picker") + " calendar";
            EXPECT_TRUE(hr_overlaps(&calendar).empty()) << language << " " << name << ": " << hr_overlaps(&calendar).front();
            EXPECT_TRUE(hr_raw_texts(&calendar).empty()) << language << " " << name << ": " << hr_raw_texts(&calendar).front();
            save_shots(std::string("hr_") + language + (overview ? "_calendar_overview" : "_calendar_picker"), &calendar);
            calendar.close();
        }
    }
    // At the larger size only pictures are taken; overlaps and raw texts were checked above at the
    // smaller one, where space is tight.
    app_->main_window()->resize(1920, 1080);
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        app_->main_window()->update_translations();
        for (int tab : {0, 1}) {
            module_->notebook()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            save_shots(std::string("hr_") + language + "_tab" + std::to_string(tab) + "_1920x1080");
        }
    }
}

// The role decides which commands are enabled. Check-in stays available to a plain user, but
// without an employee selected the page refuses it itself, so the warning is read right after the
// click with no wait for the server.
TEST_P(HrScreens, APlainUserSeesNoCommandsOfOthersAndIsToldWhy) {
    start(QSize(1240, 760), "user");
    EXPECT_FALSE(module_->button("hr_employee_new_button")->isEnabled());
    EXPECT_FALSE(module_->button("hr_attendance_new_button")->isEnabled());
    EXPECT_TRUE(module_->button("hr_check_in_button")->isEnabled());
    module_->button("hr_check_in_button")->click();
    EXPECT_EQ(warnings_.back(), "Please select an employee first.");
}

TEST_P(HrScreens, TheCacheEntryFollowsTheListsAndTheNextStartShowsIt) {
    store::create_hr_employee(db_path_, hr::hr_record_rules(), {{"employee_id", "NV001"}, {"full_name", "An"}});
    start();
    ASSERT_EQ(employee_rows(), 1);
    // Entries are written in the background, so the writers are waited for before reading. An
    // absent entry becomes an empty object, on which the value() calls below simply give their
    // defaults.
    auto entry = [this] {
        app_->main_ui_cache().wait_for_writers();
        return app_->main_ui_cache().load_main_ui_session_cache("hr").value_or(Record::object());
    };
    Record cached = entry();
    ASSERT_TRUE(cached.value("hr_employee_rows", Json()).is_array());
    EXPECT_EQ(cached["hr_employee_rows"].size(), 1u);
    EXPECT_TRUE(cached.value("hr_attendance_rows", Json()).is_array());
    // The period is stored beside the rows, so that the attendance rows can be matched to the
    // dates they were loaded for.
    EXPECT_EQ(cached.value("hr_attendance_from", std::string()), module_->period().first);
    EXPECT_EQ(cached.value("hr_attendance_to", std::string()), module_->period().second);

    // A change made here reaches the entry once it has landed.
    ASSERT_TRUE(module_->select_employee("NV001"));
    module_->button("hr_employee_toggle_button")->click();
    // A row without the flag counts as active, so this becomes true only once false has really
    // been stored.
    ASSERT_TRUE(test::wait_until([&] { return module_->employee_rows().front().value("is_active", true) == false; }, 10000));
    // The list changes before the entry does, so the entry is read again until it has caught up.
    // The type and size are tested first because rows[0] needs an element.
    ASSERT_TRUE(test::wait_until([&] {
        const Json rows = entry().value("hr_employee_rows", Json());
        return rows.is_array() && rows.size() == 1 && rows[0].value("is_active", true) == false;
    }, 10000));

    // The next start shows what the entry holds; a refresh reads the store again.
    store::create_hr_employee(db_path_, hr::hr_record_rules(), {{"employee_id", "NV002"}, {"full_name", "Binh"}});
    // The second employee went into the store behind the application's back, so store and entry
    // now differ: two against one. Seeing one row after the restart proves that the page was
    // filled from the entry.
    app_.reset();
    start();
    EXPECT_EQ(employee_rows(), 1);
    EXPECT_EQ(module_->employee_rows().front().value("is_active", true), false);
    bool refreshed = false;
    app_->ensure_module_data_loaded("hr", true, [&] { refreshed = true; });
    ASSERT_TRUE(test::wait_until([&] { return refreshed; }, 20000));
    EXPECT_EQ(employee_rows(), 2);
    // The refresh also has to write the entry anew, or the following start would show the old
    // single row.
    EXPECT_EQ(entry().value("hr_employee_rows", Json()).size(), 2u);
}

// Both forms, edited while another user saves the same record: the same
// field gives the conflict dialog naming it, "Keep editing" keeps every edit,
// "Reload" shows the other's values and keeps the user's other edit, and
// nothing is stored over the other's; different fields are both kept and the
// list shows the stored record at once.
TEST_P(HrScreens, BothFormsKeepTheUsersEditsAndStoreNothingOverAnotherUsersChange) {
    // A second connection plays the other user. What it saves reaches the server without passing
    // through the window under test.
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    const std::string today = now_local_text().substr(0, 10);
    data::create_hr_employee_in_source(other, Record{{"employee_id", "NV001"}, {"full_name", "Tran Thi Mot"}});
    const Record attendance = data::create_hr_attendance_in_source(
        other, Record{{"employee_id", "NV001"}, {"employee_name", "Tran Thi Mot"}, {"work_date", today}, {"status", "Absent"}});
    const std::string attendance_id = json_text(attendance["attendance_id"]);
    ASSERT_FALSE(attendance_id.empty());
    start();
    // One row per form, so both go through the same steps. The id is a std::string because the
    // attendance id is only known at run time, while the other texts are literals.
    struct FormCase {
        const char* name;
        bool employee;
        const char* edit_button;
        std::string id;
        const char* same;  // both change it
        const char* same_label;
        const char* kept;    // only the user changes it beside
        const char* also;    // only the other changes it beside
        const char* theirs;  // then each changes one field of their own
        const char* mine;
    };
    const FormCase cases[] = {
        {"employee", true, "hr_employee_edit_button", "NV001", "phone", "hr_phone_label", "department", "email",
         "shift_name", "position"},
        {"attendance", false, "hr_attendance_edit_button", attendance_id, "department", "hr_department_label", "status",
         "employee_name", "employee_name", "status"},
    };
    // Returns a copy, because stored() passes in a freshly loaded list that is gone after the
    // call. If nothing matches, an empty record comes back and the comparisons fail.
    auto find_id = [](const std::vector<Record>& rows, const FormCase& c) {
        for (const auto& row : rows)
            if (json_text(row.value(c.employee ? "employee_id" : "attendance_id", Json(""))) == c.id) return row;
        return Record(Record::object());
    };
    // What the server holds, read anew at each call through the other user's connection. listed()
    // is its counterpart for what the window shows, and the test needs both to tell a stored
    // change from a displayed one.
    auto stored = [&](const FormCase& c) {
        return find_id(c.employee ? data::load_hr_employees_from_source(other)
                                  : data::load_hr_attendance_period_from_source(other, "", "", "NV001"),
                       c);
    };
    auto listed = [&](const FormCase& c) {
        return find_id(c.employee ? module_->employee_rows() : module_->attendance_rows(), c);
    };
    auto their_save = [&](const FormCase& c, const char* field, const std::string& value) {
        RecordEdits edits;
        // An edit carries the value before and the value after. The value before is read just now,
        // so the other user's own save meets no conflict.
        edits.cells.push_back({Json::array({field}), stored(c).value(field, Json("")), value, field});
        if (c.employee) data::edit_hr_employee_in_source(other, c.id, edits);
        else data::edit_hr_attendance_in_source(other, c.id, edits);
    };
    auto open_form = [&](const FormCase& c) -> HrFormDialog* {
        module_->notebook()->setCurrentIndex(c.employee ? 0 : 1);
        const bool selected = c.employee ? module_->select_employee(c.id) : module_->select_attendance(c.id);
        // The lambda returns a value, and ASSERT can only be used where nothing is returned, hence
        // EXPECT.
        EXPECT_TRUE(selected);
        module_->button(c.edit_button)->click();
        return last_form();
    };
    auto text = [](HrFormDialog* form, const char* key) {
        return static_cast<QLineEdit*>(form->field_widget(key))->text().toStdString();
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        HrFormDialog* form = open_form(c);
        ASSERT_TRUE(form);
        // The order matters: the form opens on the old values, the user types, and only then does
        // the other user save. A form opened after that save would already hold the new values and
        // no conflict would arise.
        type(form, c.same, "mine");
        type(form, c.kept, "Kept");
        their_save(c, c.same, "theirs");
        their_save(c, c.also, "also theirs");
        form->save_button()->click();
        EXPECT_TRUE(gui::detail_save_running(form));  // the kit holds the form while it saves
        // Only the field changed by both is named. The one that only the other user changed is no
        // conflict, although it too differs from what the form was opened with.
        EXPECT_EQ(test::answer_edit_conflict(form, false), QStringList{app_->t(c.same_label)});
        EXPECT_TRUE(form->isEnabled());
        EXPECT_FALSE(gui::detail_save_running(form));
        EXPECT_EQ(text(form, c.same), "mine");
        EXPECT_EQ(text(form, c.kept), "Kept");
        // Keeping the edits settles nothing, so saving again meets the same conflict. This time it
        // is answered with a reload.
        form->save_button()->click();
        EXPECT_EQ(test::answer_edit_conflict(form, true), QStringList{app_->t(c.same_label)});
        EXPECT_EQ(text(form, c.same), "theirs");
        EXPECT_EQ(text(form, c.kept), "Kept");
        EXPECT_EQ(text(form, c.also), "also theirs");
        // The reload only fills the form. The store still has the other user's value, and the
        // user's remaining edit is not there until the next save.
        EXPECT_EQ(stored(c)[c.same], "theirs");
        EXPECT_NE(stored(c)[c.kept], "Kept");
        EXPECT_EQ(listed(c)[c.same], "theirs");

        // The form now starts from the other user's values, so this save goes through without a
        // question and adds just the one edit left.
        form->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return module_->open_forms().empty(); }, 15000));
        EXPECT_EQ(stored(c)[c.same], "theirs");
        EXPECT_EQ(stored(c)[c.kept], "Kept");
        EXPECT_EQ(stored(c)[c.also], "also theirs");

        // Different fields: both stay, and the list shows the other's at once.
        form = open_form(c);
        ASSERT_TRUE(form);
        type(form, c.mine, "Mine too");
        their_save(c, c.theirs, "Theirs too");
        form->save_button()->click();
        // No conflict is answered here: the form closing by itself shows that changes to different
        // fields were merged without asking.
        ASSERT_TRUE(test::wait_until([&] { return module_->open_forms().empty(); }, 15000));
        EXPECT_EQ(stored(c)[c.mine], "Mine too");
        EXPECT_EQ(stored(c)[c.theirs], "Theirs too");
        EXPECT_EQ(listed(c)[c.mine], "Mine too");
        EXPECT_EQ(listed(c)[c.theirs], "Theirs too");
    }
}

// The Employees page views the session's employee store: an employee another
// window saved and handed to the store shows in the open page, its chooser
// and the cache entry at once, and one it deleted goes, without a load.
TEST_P(HrScreens, AnEmployeeSavedOrDeletedElsewhereShowsInTheOpenPageWithoutALoad) {
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    data::create_hr_employee_in_source(other, Record{{"employee_id", "NV001"}, {"full_name", "An"}});
    data::create_hr_employee_in_source(other, Record{{"employee_id", "NV002"}, {"full_name", "Binh"}});
    start();
    ASSERT_EQ(employee_rows(), 2);
    auto& employees = app_->records<data::hr::EmployeeStore>();
    RecordEdits edits;
    edits.cells.push_back({Json::array({"full_name"}), "An", "An Renamed", "Full Name"});
    // The server saves first and returns the record as stored, which is then handed to the store.
    // Nothing else tells the page about it, so the new name can only come from this hand-over.
    employees.upsert({data::edit_hr_employee_in_source(other, "NV001", edits)});
    // An employee not on the page gives "(none)", which keeps the polling going and makes the
    // failure message readable.
    auto shown_name = [&](const std::string& id) {
        const Record* row = module_->employee_page()->row(id);
        return row ? json_text(row->value("full_name", Json(""))) : std::string("(none)");
    };
    ASSERT_TRUE(test::wait_until([&] { return shown_name("NV001") == "An Renamed"; }, 5000)) << shown_name("NV001");
    // The chooser lists "code - name"; findText gives -1 when there is no such entry, which is
    // what the check after the delete relies on.
    EXPECT_GE(module_->employee_selector()->findText("NV001 - An Renamed"), 0);
    EXPECT_EQ(module_->employee_page()->status_label()->text(), "HR employees 2/2 | attendance 0/0.");
    // The cache entry follows later than the page, so it is polled. Searching the dumped rows
    // finds the name whatever its position.
    ASSERT_TRUE(test::wait_until([&] {
        app_->main_ui_cache().wait_for_writers();
        const Json rows = app_->main_ui_cache().load_main_ui_session_cache("hr").value_or(Record::object())
                              .value("hr_employee_rows", Json());
        return rows.is_array() && rows.dump().find("An Renamed") != std::string::npos;
    }, 10000));

    data::delete_hr_employee_from_source(other, "NV002");
    employees.remove({"NV002"});
    ASSERT_TRUE(test::wait_until([&] { return employee_rows() == 1; }, 5000));
    EXPECT_LT(module_->employee_selector()->findText("NV002 - Binh"), 0);
    // No load counted and none running: the page followed the hand-overs alone, and not a reload
    // that happened to bring the same rows.
    EXPECT_EQ(employees.load_count(), 0u);
    EXPECT_FALSE(app_->module_data_loading("hr"));
}

// An active flag stored as a text or a number shows the flag it means.
TEST_P(HrScreens, TheActiveColumnReadsFlagsStoredAsTextsOrNumbers) {
    start();
    auto& employees = app_->records<data::hr::EmployeeStore>();
    struct Case {
        const char* id;
        // Kept as Json so that false, 0 and "0" reach the column with their own types; a bool or a
        // string here would make them alike.
        Json flag;
        const char* shown;
    };
    const Case cases[] = {{"NV001", false, "No"},   {"NV002", "0", "No"},  {"NV003", "inactive", "No"},
                          {"NV004", 0, "No"},       {"NV005", "no", "No"}, {"NV006", true, "Yes"},
                          {"NV007", "1", "Yes"},    {"NV008", 1, "Yes"},   {"NV009", "", "Yes"}};
    std::vector<Record> rows;
    for (const auto& c : cases) rows.push_back(Record{{"employee_id", c.id}, {"full_name", c.id}, {"is_active", c.flag}});
    // The rows go straight into the session's store and not to the server, so no rule on saving
    // can tidy the flags before the column reads them.
    employees.upsert(rows);
    ASSERT_TRUE(test::wait_until([&] { return employee_rows() == static_cast<int>(rows.size()); }, 5000));
    DataTableModel* model = module_->employee_page()->table()->table_model();
    // Columns are found by key, so the test does not depend on their order in the table.
    const int active = model->column_index(QStringLiteral("is_active"));
    const int code = model->column_index(QStringLiteral("employee_id"));
    // Keyed by the employee code, because the order of the shown rows is not assumed. A row that
    // is absent gives an empty text, which matches neither "Yes" nor "No".
    std::map<std::string, std::string> shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown[model->data(model->index(row, code)).toString().toStdString()] =
            model->data(model->index(row, active)).toString().toStdString();
    for (const auto& c : cases) EXPECT_EQ(shown[c.id], c.shown) << c.id << " " << c.flag.dump();
}

// The employee dialog and the delete write their steps to the HR debug log:
// codes, flags, counts and reasons, never a name.
TEST_P(HrScreens, TheEmployeeDialogAndTheDeleteWriteTheirStepsToTheDebugLog) {
    const std::filesystem::path log = runtime_paths().debug_dir / "hr_debug.log";
    std::error_code ignored;
    // Lines left by an earlier run would add events and break the exact comparison below, so the
    // log goes before the application starts. The error code overload keeps a failed removal from
    // throwing.
    std::filesystem::remove(log, ignored);
    start();
    module_->button("hr_employee_new_button")->click();
    HrFormDialog* form = last_form();
    ASSERT_TRUE(form);
    type(form, "full_name", "Pham Thi Tam");
    form->save_button()->click();  // no code
    type(form, "employee_id", "nv 8");
    // Each save corrects one mistake and meets the next: first no code, then a number written as a
    // word, and at last a form that can be stored.
    type(form, "grace_minutes", "five");
    form->save_button()->click();
    type(form, "grace_minutes", "5");
    form->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return employee_rows() == 1 && module_->open_forms().empty(); }, 15000));
    ASSERT_TRUE(module_->select_employee("NV008"));
    // The delete is refused once and then confirmed, so that the log holds the cancelled path as
    // well as the completed one.
    answer_ = false;
    module_->button("hr_employee_delete_button")->click();
    answer_ = true;
    module_->button("hr_employee_delete_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return employee_rows() == 0; }, 15000));

    std::vector<std::string> events;
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    // Picks out each word that begins with "employee-" up to the next blank or line end. The
    // "employee_id" in the logged data has an underscore and is not matched. At the very end of
    // the text at becomes npos and the loop stops.
    while ((at = text.find("employee-", at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \n", at);
        const std::string event = text.substr(at, end - at);
        // Only the dialog's events are compared in sequence; those of the delete are checked by
        // their full lines further down.
        if (event.rfind("employee-dialog-", 0) == 0) events.push_back(event);
        at = end;
    }
    // Three clicks: two blocked, the third followed by its payload and success. The whole list is
    // compared, so an extra, absent or reordered event fails.
    EXPECT_EQ(events, (std::vector<std::string>{"employee-dialog-save-click", "employee-dialog-save-blocked",
                                                "employee-dialog-save-click", "employee-dialog-save-blocked",
                                                "employee-dialog-save-click", "employee-dialog-save-payload",
                                                "employee-dialog-save-success"}));
    for (const char* line : {R"(employee-dialog-save-blocked {"reason":"missing_employee_id"})",
                             R"(employee-dialog-save-blocked {"reason":"invalid_grace_minutes","value":"five"})",
                             R"(employee-dialog-save-payload {"employee_id":"NV008","is_active":true})",
                             R"(employee-delete-cancelled {"employee_id":"NV008"})",
                             R"(employee-delete-start {"employee_id":"NV008","before_count":1,"after_count":0})",
                             R"(employee-delete-success {"employee_id":"NV008","saved_count":0})"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The full name was typed before the first click and so was in the form at every save; it must
    // not appear anywhere in the log.
    EXPECT_EQ(text.find("Pham Thi Tam"), std::string::npos);
}

// TEST_P only defines tests; they run once the fixture is instantiated with its parameters, which
// this line is for.
MORAVEL_STORE_TEST_SUITE(HrScreens);
