/*
 * Lets the user fill a line edit with a date chosen from a month grid. A click on a bound entry
 * goes to open_date_picker, which deletes a picker the host still holds and shows a new one at the
 * entry's date. Picking or clearing writes the entry, closes the picker and then runs the hooks
 * that on_date_picked hung on the entry, in that order. The shared state is
 * host.active_date_picker: set on opening, and reset by a closing picker only while it still
 * points to that picker.
 */
#include "gui/widgets/date_picker.h"

#include "core/list_helpers.h"
#include "core/text.h"
#include "gui/widgets/window_fit.h"

#include <QCloseEvent>
#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

const char* const MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Monday comes first, matching the columns month_weeks fills.
const char* const WEEKDAY_HEADS[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// Colours of one day button: active is the background while hovered or pressed, and marked asks
// for a thick border in the text colour.
struct DayColours {
    const char* background;
    const char* active;
    const char* text;
    bool marked;
};

DayColours day_colours(bool today, bool selected) {
    // The combined case must come first, or a selected today would look like any other selected
    // day.
    if (today && selected) return {"#d7ead7", "#c6dfc6", "#1f5f1f", true};
    if (selected) return {"#dce9f8", "#c9dcf3", "#1c4670", true};
    if (today) return {"#fff1b8", "#ffe58f", "#8a5a00", true};
    return {"#f4f4f4", "#e7edf5", "#202020", false};
}

QString day_style(const DayColours& colours) {
    const QString border = colours.marked ? QStringLiteral("2px solid %1").arg(QLatin1String(colours.text))
                                          : QStringLiteral("1px outset #c8c8c8");
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: %3; padding: 3px 0; }"
                          " QPushButton:hover, QPushButton:pressed { background-color: %4; color: %2; }")
        .arg(QLatin1String(colours.background), QLatin1String(colours.text), border, QLatin1String(colours.active));
}

// Room for that many digits plus 8 pixels: with digits 7 pixels wide, 4 characters give 36.
int picker_chars_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 8;
}

// Opens the picker on a click into a bound entry, instead of the entry's own handling.
class EntryClickFilter : public QObject {
public:
    // The entry owns the filter, so both go together. The host is held by reference and must
    // outlive the entry.
    EntryClickFilter(WidgetHost& host, QLineEdit* entry) : QObject(entry), host_(host), entry_(entry) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == entry_ && event->type() == QEvent::MouseButtonPress && entry_->isEnabled()) {
            open_date_picker(host_, entry_, entry_);
            // Swallows the press so that the entry does not handle it too. Presses on a disabled
            // entry pass through and open nothing.
            return true;
        }
        return false;
    }

private:
    WidgetHost& host_;
    QLineEdit* entry_;
};


// What runs after a pick, kept on the entry it belongs to.
class DatePickedHook : public QObject {
public:
    // Being a child of the entry, the hook is deleted with it.
    DatePickedHook(QObject* entry, std::function<void()> run) : QObject(entry), run(std::move(run)) {}
    std::function<void()> run;
};

void run_date_picked(QLineEdit* entry) {
    if (!entry) return;
    // The functions are copied before the first one runs, so a hook may add further hooks or
    // delete the entry without disturbing the loop.
    std::vector<std::function<void()>> hooks;
    for (QObject* child : entry->children())
        if (auto* hook = dynamic_cast<DatePickedHook*>(child); hook && hook->run) hooks.push_back(hook->run);
    for (const auto& run : hooks) run();
}

}  // namespace

// Splits a month into weeks from Monday to Sunday, with 0 for places outside the month. May 2021
// starts on a Saturday, so its first week is {0, 0, 0, 0, 0, 1, 2} and day 31 opens a sixth week.
// An invalid year or month gives no weeks.
std::vector<std::array<int, 7>> month_weeks(int year, int month) {
    const QDate first(year, month, 1);
    std::vector<std::array<int, 7>> weeks;
    std::array<int, 7> week{};
    int column = first.dayOfWeek() - 1;  // Monday is 1
    for (int day = 1; day <= first.daysInMonth(); ++day) {
        week[static_cast<std::size_t>(column)] = day;
        if (++column == 7) {
            weeks.push_back(week);
            week = {};
            column = 0;
        }
    }
    // A month that ends on a Sunday has already stored its last week: February 2021 runs from
    // Monday the 1st to Sunday the 28th and gives exactly four.
    if (column > 0) weeks.push_back(week);
    return weeks;
}

DatePicker::DatePicker(WidgetHost& host, QWidget* owner, QLineEdit* target)
    : QWidget(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      host_(host), target_(target) {
    // Closing also destroys the picker, so nobody may keep a plain pointer to it past the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Select date"));
    // Holds the input like a grab: the owner, even a modal dialog, waits until it closes.
    setWindowModality(Qt::ApplicationModal);

    // Without a readable date in the entry, selected_ stays empty: the picker opens on the current
    // month and marks only today.
    selected_ = parse_date_filter_value(target ? trim(target->text().toStdString()) : std::string());
    const QDate today = QDate::currentDate();
    year_ = selected_ ? selected_->year : today.year();
    month_ = selected_ ? selected_->month : today.month();

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(10, 10, 10, 10);
    frame->setSpacing(0);
    // The window follows its content, as months take from four to six rows.
    frame->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout();
    auto* previous = new QPushButton(QStringLiteral("<"), this);
    auto* next = new QPushButton(QStringLiteral(">"), this);
    previous->setObjectName(QStringLiteral("previous_month"));
    next->setObjectName(QStringLiteral("next_month"));
    for (QPushButton* button : {previous, next}) {
        button->setFixedWidth(picker_chars_width(button, 3));
        button->setAutoDefault(false);
    }
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    QFont title_font(QStringLiteral("Segoe UI"), 10, QFont::Bold);
    title_->setFont(title_font);
    header->addWidget(previous);
    header->addWidget(title_, 1);
    header->addWidget(next);
    frame->addLayout(header);

    calendar_ = new QWidget(this);
    grid_ = new QGridLayout(calendar_);
    grid_->setContentsMargins(0, 8, 0, 8);
    grid_->setSpacing(2);
    frame->addWidget(calendar_);

    auto* actions = new QHBoxLayout();
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("clear"));
    auto* close = new QPushButton(host_.t("close"), this);
    close->setObjectName(QStringLiteral("close"));
    for (QPushButton* button : {clear, close}) button->setAutoDefault(false);
    actions->addWidget(clear);
    actions->addStretch(1);
    actions->addWidget(close);
    frame->addLayout(actions);

    connect(previous, &QPushButton::clicked, this, [this] { previous_month(); });
    connect(next, &QPushButton::clicked, this, [this] { next_month(); });
    connect(clear, &QPushButton::clicked, this, [this] { clear_target(); });
    connect(close, &QPushButton::clicked, this, [this] { close_date_picker(host_, this); });
    draw_calendar();
}

// Needed where the picker is deleted without being closed, as closeEvent does not run then. The
// comparison keeps a newer picker's entry in the host.
DatePicker::~DatePicker() {
    if (host_.active_date_picker == this) host_.active_date_picker = nullptr;
}

QString DatePicker::title_text() const {
    return QStringLiteral("%1 %2").arg(QLatin1String(MONTH_NAMES[month_ - 1])).arg(year_);
}

// Finds the button by the name draw_calendar gave it. The result is null for a day the shown month
// lacks, and the pointer ends with the next redraw.
QPushButton* DatePicker::day_button(int day) const {
    return calendar_->findChild<QPushButton*>(QStringLiteral("day_%1").arg(day));
}

// The month must be 1 to 12, since title_text uses it as an index; the two step methods keep to
// this by changing the year, so January 2024 steps back to December 2023.
void DatePicker::show_month(int year, int month) {
    year_ = year;
    month_ = month;
    draw_calendar();
}

void DatePicker::previous_month() {
    if (month_ == 1) {
        show_month(year_ - 1, 12);
    } else {
        show_month(year_, month_ - 1);
    }
}

void DatePicker::next_month() {
    if (month_ == 12) {
        show_month(year_ + 1, 1);
    } else {
        show_month(year_, month_ + 1);
    }
}

void DatePicker::pick(int day) {
    // A guarded copy, because hooks run after the close: if the entry is destroyed by then, it
    // turns null and run_date_picked does nothing.
    const QPointer<QLineEdit> target = target_;
    if (target) target->setText(QString::fromStdString(format_display_date({year_, month_, day})));
    close_date_picker(host_, this);
    run_date_picked(target);
}

// Runs the same hooks as a pick, so a hook must expect an empty entry.
void DatePicker::clear_target() {
    const QPointer<QLineEdit> target = target_;
    if (target) target->clear();
    close_date_picker(host_, this);
    run_date_picked(target);
}

void DatePicker::draw_calendar() {
    title_->setText(title_text());
    // Taking an item from the layout does not delete its widget, so both are deleted here; old
    // buttons would otherwise stay visible and answer to the same day names. The month buttons sit
    // outside the grid, so their clicks do not delete the sender.
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int cell_width = picker_chars_width(calendar_, 4);
    for (int column = 0; column < 7; ++column) {
        auto* head = new QLabel(QLatin1String(WEEKDAY_HEADS[column]), calendar_);
        head->setAlignment(Qt::AlignCenter);
        head->setFixedWidth(cell_width);
        grid_->addWidget(head, 0, column);
    }
    const QDate today = QDate::currentDate();
    const auto weeks = month_weeks(year_, month_);
    for (std::size_t row = 0; row < weeks.size(); ++row) {
        for (int column = 0; column < 7; ++column) {
            const int day = weeks[row][static_cast<std::size_t>(column)];
            if (day == 0) {
                // A blank label of the same width keeps a column in line where a week has no day.
                auto* empty = new QLabel(calendar_);
                empty->setFixedWidth(cell_width);
                grid_->addWidget(empty, static_cast<int>(row) + 1, column);
                continue;
            }
            const bool is_today = today == QDate(year_, month_, day);
            // Compares with the date read at opening, so the mark shows only in that date's own
            // month while the user browses.
            const bool is_selected = selected_ && *selected_ == CalendarDate{year_, month_, day};
            auto* button = new QPushButton(QString::number(day), calendar_);
            button->setObjectName(QStringLiteral("day_%1").arg(day));
            button->setFixedWidth(cell_width);
            button->setAutoDefault(false);
            button->setStyleSheet(day_style(day_colours(is_today, is_selected)));
            // Only the day is stored; pick adds the year and month shown, which fit because each
            // month change replaces the buttons.
            connect(button, &QPushButton::clicked, this, [this, day] { pick(day); });
            grid_->addWidget(button, static_cast<int>(row) + 1, column);
        }
    }
}

void DatePicker::closeEvent(QCloseEvent* event) {
    // Covers a close by the window's own button, which does not pass through close_date_picker.
    if (host_.active_date_picker == this) host_.active_date_picker = nullptr;
    QWidget::closeEvent(event);
}

void DatePicker::keyPressEvent(QKeyEvent* event) {
    // A plain QWidget, unlike QDialog, does not close on Escape by itself.
    if (event->key() == Qt::Key_Escape) {
        close_date_picker(host_, this);
        return;
    }
    QWidget::keyPressEvent(event);
}

// The hook stays for the life of the entry, so a second call adds another function that runs after
// the first instead of replacing it.
void on_date_picked(QLineEdit* entry, std::function<void()> picked) {
    if (entry) new DatePickedHook(entry, std::move(picked));
}

void bind_date_entry_picker(WidgetHost& host, QLineEdit* entry) {
    if (!entry) return;
    // Typing is blocked, while setText and clear from the picker still work on a read-only entry.
    entry->setReadOnly(true);
    entry->installEventFilter(new EntryClickFilter(host, entry));
}

DatePicker* open_date_picker(WidgetHost& host, QWidget* anchor, QLineEdit* target) {
    if (host.active_date_picker) {
        // Deleted at once rather than closed, so the old picker is gone before the new one is
        // created.
        delete host.active_date_picker.data();
        host.active_date_picker = nullptr;
    }
    QWidget* owner = anchor ? anchor->window() : nullptr;
    auto* picker = new DatePicker(host, owner, target);
    host.active_date_picker = picker;
    // The size must be settled before it is used to place the window below.
    picker->adjustSize();
    if (anchor) {
        // Below the field, or as near as the screen allows.
        const QRect below(anchor->mapToGlobal(QPoint(0, anchor->height() + 2)), picker->size());
        picker->move(kept_inside(below, available_screen_area(owner), window_frame_margins(picker)).topLeft());
    }
    picker->show();
    picker->raise();
    picker->activateWindow();
    return picker;
}

// The host lets go of the picker before it closes. A hook that opens a new picker from pick()
// therefore does not delete the one whose method is still running.
void close_date_picker(WidgetHost& host, DatePicker* picker) {
    if (!picker) return;
    if (host.active_date_picker == picker) host.active_date_picker = nullptr;
    picker->close();
}

}  // namespace moravel::gui
