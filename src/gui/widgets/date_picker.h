#pragma once
// The month calendar that opens under a date field and writes the chosen day
// in the display form (5-Mar-2024). One picker is open at a time.
#include "core/display.h"
#include "gui/widgets/widget_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QGridLayout;

namespace moravel::gui {

// The weeks of a month, Monday first; 0 marks a cell outside the month.
std::vector<std::array<int, 7>> month_weeks(int year, int month);

class DatePicker : public QWidget {
public:
    DatePicker(WidgetHost& host, QWidget* owner, QLineEdit* target);
    ~DatePicker() override;

    int shown_year() const { return year_; }
    int shown_month() const { return month_; }
    const std::optional<CalendarDate>& selected() const { return selected_; }
    QString title_text() const;
    QPushButton* day_button(int day) const;

    void show_month(int year, int month);
    void previous_month();
    void next_month();
    void pick(int day);
    void clear_target();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void draw_calendar();

    WidgetHost& host_;
    QPointer<QLineEdit> target_;
    int year_ = 1970;
    int month_ = 1;
    std::optional<CalendarDate> selected_;
    QLabel* title_ = nullptr;
    QWidget* calendar_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

// Makes the entry read-only; a click on it opens the picker for it.
void bind_date_entry_picker(WidgetHost& host, QLineEdit* entry);
// Runs `picked` each time the picker writes a day into `entry` or empties it
// (a filter takes a picked date at once, while typed text waits for Return).
void on_date_picked(QLineEdit* entry, std::function<void()> picked);
// Opens the picker for `target` under `anchor` (closing any open one).
DatePicker* open_date_picker(WidgetHost& host, QWidget* anchor, QLineEdit* target);
void close_date_picker(WidgetHost& host, DatePicker* picker);

}  // namespace moravel::gui
