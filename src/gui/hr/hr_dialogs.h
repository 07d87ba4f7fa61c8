#pragma once
// The HR page's windows: the employee and attendance forms, the month
// calendar (choosing days, or showing a month's worked hours) and the quick
// attendance and overview dialogs that open it. They lay out widgets and
// hand what the user entered to the module, whose rules and routes the forms
// save through the kit's one save path.
#include "core/record.h"
#include "domain/hr/rules.h"
#include "gui/shell/detail_tab.h"
#include "gui/widgets/widget_host.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class HrFormTab;

struct HrFormField {
    enum class Kind { Text, Date, Check, Note, Account };
    std::string key;
    std::string label_key;
    Kind kind = Kind::Text;
};

// The fields of the two forms, top to bottom.
const std::vector<HrFormField>& hr_employee_form_fields();
const std::vector<HrFormField>& hr_attendance_form_fields();

// What a form's save does with the record it gets back (on the
// user-interface thread): `normalize` reads a stored record as the list holds
// it, `put` hands it to the list (saved false: a reload after a conflict).
struct HrFormLanding {
    std::function<Record(const Json& stored)> normalize;
    std::function<void(const Record& record, bool saved)> put;
    // A save that failed (not a conflict): its error text; none by default.
    std::function<void(const std::string& error)> failed;
};

// A form of one record, one detail tab: a label and a control per field, a
// status line and Close and Save. Save calls `on_save`; the module checks its
// rights and calls `save`, which stores the change set the module's `rules`
// make and closes the form or shows a problem.
class HrFormDialog : public QDialog {
public:
    HrFormDialog(WidgetHost& host, QWidget* parent, const std::vector<HrFormField>& fields, QSize minimum);
    ~HrFormDialog() override;

    // Dates show in the display form; the rest as trimmed text. The record
    // becomes the base of the form's changes.
    void set_values(const Record& record);
    // The record the form was last shown from.
    const Record& base() const;
    // Texts trimmed; dates as "YYYY-MM-DD" (a text that reads as no date stays
    // as it is, so that the check names it); the check box as a flag.
    Record values() const;
    // The accounts of the linked-account list: "" first, then each by
    // "{email} - {display_name}"; the one of `email` chosen.
    void set_accounts(const std::vector<Record>& choices, const std::string& email);
    void show_status(const QString& text);
    void translate();
    // Stores the change set of the entered values on `app`'s runner; the
    // outcome lands while `receiver` lives.
    void save(MoravelApp& app, QObject* receiver, HrFormLanding landing);

    QWidget* field_widget(const std::string& key) const;
    QPushButton* save_button() const { return save_; }
    QPushButton* close_button() const { return close_; }
    QLabel* status_label() const { return status_; }

    std::function<void()> on_save;
    // The module's rules: the change set of the entered values against the
    // base, or a refusal naming the problem.
    std::function<DetailChangeSet(const Record& base, Record entered)> rules;

private:
    WidgetHost& host_;
    DetailTabSet tabs_;
    HrFormTab* tab_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The month calendar. Select mode toggles days in `selected` (across
// months); overview mode colours each day by the worked minutes the module
// hands it for the shown month.
class HrCalendarDialog : public QDialog {
public:
    HrCalendarDialog(WidgetHost& host, QWidget* parent, const QString& title, int year, int month,
                     std::set<std::string>* selected, bool overview);

    // Overview: the shown month's days (see hr::summarize_month).
    void set_summary(int year, int month, std::map<std::string, hr::CalendarDay> days);
    // Called after every change of the shown month, and once when shown.
    std::function<void(int year, int month)> on_month_shown;

    int shown_year() const { return year_; }
    int shown_month() const { return month_; }
    QPushButton* day_button(int day) const;
    QPushButton* previous_button() const { return previous_; }
    QPushButton* next_button() const { return next_; }
    QPushButton* clear_button() const { return clear_; }
    QLabel* note_label() const { return note_; }
    // The border colour a day is drawn with, as "#rrggbb".
    QString day_border(int day) const;
    void show_month(int year, int month);

private:
    void redraw();
    void toggle(int day);

    WidgetHost& host_;
    int year_;
    int month_;
    std::set<std::string>* selected_;
    bool overview_;
    std::map<std::string, hr::CalendarDay> summary_;
    int summary_year_ = 0;
    int summary_month_ = 0;
    QLabel* title_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* clear_ = nullptr;
    QWidget* grid_host_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::map<int, QPushButton*> days_;
    std::map<int, QString> borders_;
};

// Quick attendance: the employee, the month and year the calendar opens at,
// the count of chosen days, "Select working days", Close and Save.
class HrQuickAttendanceDialog : public QDialog {
public:
    HrQuickAttendanceDialog(WidgetHost& host, QWidget* parent, const Record& employee, int year, int month);
    std::set<std::string>& selected() { return selected_; }
    void refresh_count();
    void set_saving(bool saving);
    void translate();

    QComboBox* month_box() const { return month_; }
    QComboBox* year_box() const { return year_; }
    QPushButton* days_button() const { return days_; }
    QPushButton* save_button() const { return save_; }
    QLabel* count_label() const { return count_; }
    const Record& employee() const { return employee_; }

    std::function<void()> on_save;
    std::function<void(HrCalendarDialog&)> on_calendar;  // lets a test drive the open calendar

private:
    WidgetHost& host_;
    Record employee_;
    std::set<std::string> selected_;
    QLabel* employee_caption_ = nullptr;
    QLabel* month_caption_ = nullptr;
    QLabel* year_caption_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* count_ = nullptr;
    QComboBox* month_ = nullptr;
    QComboBox* year_ = nullptr;
    QPushButton* days_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* save_ = nullptr;
};

// "{Employee}: {label}", the legend, the button that opens the calendar in
// overview mode at the month the dialog opened, and Close.
class HrOverviewDialog : public QDialog {
public:
    HrOverviewDialog(WidgetHost& host, QWidget* parent, const Record& employee, int year, int month);
    QPushButton* open_button() const { return open_; }
    std::function<void(HrCalendarDialog&)> on_calendar;

private:
    WidgetHost& host_;
    Record employee_;
    int year_;
    int month_;
    QPushButton* open_ = nullptr;
};

// "YYYY-MM-DD" of a date text in the display form or already so; "" for
// none; nothing when the text reads as no date.
std::optional<std::string> hr_iso_date(const std::string& text);

}  // namespace moravel::gui
