#include "gui/hr/hr_dialogs.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace moravel::gui {

namespace {

using Kind = HrFormField::Kind;

const char* const MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string iso_of(int year, int month, int day) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

// The Close and Save buttons at a dialog's foot, set to the right.
QHBoxLayout* hr_close_save_row(QWidget* owner, QPushButton*& close, QPushButton*& save) {
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    close = new QPushButton(owner);
    save = new QPushButton(owner);
    buttons->addWidget(close);
    buttons->addWidget(save);
    return buttons;
}

}  // namespace

std::optional<std::string> hr_iso_date(const std::string& text) {
    std::string value = trim(text);
    if (value.empty()) return std::string();
    auto parsed = parse_datetime_text(value);
    if (!parsed) return std::nullopt;
    return iso_of(parsed->year, parsed->month, parsed->day);
}

const std::vector<HrFormField>& hr_employee_form_fields() {
    static const std::vector<HrFormField> fields = {
        {"employee_id", "hr_employee_id_label"},
        {"full_name", "hr_full_name_label"},
        {"display_name", "hr_display_name_label"},
        {"user_email", "hr_linked_account_label", Kind::Account},
        {"department", "hr_department_label"},
        {"position", "hr_position_label"},
        {"phone", "hr_phone_label"},
        {"email", "hr_email_label"},
        {"join_date", "hr_join_date_label", Kind::Date},
        {"shift_name", "hr_shift_name_label"},
        {"shift_start", "hr_shift_start_label"},
        {"shift_end", "hr_shift_end_label"},
        {"break_time_out", "hr_break_time_out_label"},
        {"break_time_in", "hr_break_time_in_label"},
        {"grace_minutes", "hr_grace_minutes_label"},
        {"is_active", "hr_employee_active_label", Kind::Check},
        {"note", "hr_note_label", Kind::Note},
    };
    return fields;
}

const std::vector<HrFormField>& hr_attendance_form_fields() {
    static const std::vector<HrFormField> fields = {
        {"work_date", "hr_work_date_label", Kind::Date},
        {"employee_id", "hr_employee_id_label"},
        {"employee_name", "hr_full_name_label"},
        {"department", "hr_department_label"},
        {"check_in_at", "hr_check_in_label"},
        {"check_out_at", "hr_check_out_label"},
        {"break_out_at", "hr_break_out_label"},
        {"break_in_at", "hr_break_in_label"},
        {"status", "hr_status_label"},
        {"note", "hr_note_label", Kind::Note},
    };
    return fields;
}

// ---------------------------------------------------------------- form

HrFormDialog::HrFormDialog(WidgetHost& host, QWidget* parent, const std::vector<HrFormField>& fields, QSize minimum)
    : QDialog(parent), host_(host), fields_(fields) {
    setWindowFlag(Qt::Window);
    setMinimumSize(minimum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const auto& field : fields_) {
        QWidget* control = nullptr;
        switch (field.kind) {
        case Kind::Text: control = new QLineEdit(this); break;
        case Kind::Date: {
            auto* entry = new QLineEdit(this);
            bind_date_entry_picker(host_, entry);
            control = entry;
            break;
        }
        case Kind::Check: control = new QCheckBox(this); break;
        case Kind::Note: {
            auto* note = new QPlainTextEdit(this);
            note->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            note->setFixedHeight(note->fontMetrics().lineSpacing() * 5 + 12);
            control = note;
            break;
        }
        case Kind::Account: {
            auto* box = new QComboBox(this);
            box->setEditable(false);
            connect(box, &QComboBox::activated, this, [this](int index) { account_chosen(index); });
            control = box;
            break;
        }
        }
        control->setObjectName(QString::fromStdString(field.key));
        if (field.kind == Kind::Check) {
            labels_[field.key] = nullptr;
            grid->addWidget(control, row, 1);
        } else {
            auto* label = new QLabel(this);
            labels_[field.key] = label;
            grid->addWidget(label, row, 0, field.kind == Kind::Note ? Qt::AlignTop : Qt::AlignVCenter);
            grid->addWidget(control, row, 1);
        }
        controls_[field.key] = control;
        ++row;
    }
    outer->addLayout(grid);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setStyleSheet("color: #8a4b1f;");
    outer->addSpacing(10);
    outer->addWidget(status_);
    outer->addStretch(1);
    auto* buttons = hr_close_save_row(this, close_, save_);
    save_->setDefault(true);
    outer->addSpacing(14);
    outer->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (!saving_ && on_save) on_save();
    });
    translate();
}

void HrFormDialog::translate() {
    for (const auto& field : fields_) {
        if (field.kind == Kind::Check) static_cast<QCheckBox*>(controls_[field.key])->setText(host_.t(field.label_key));
        else labels_[field.key]->setText(host_.t(field.label_key));
    }
    close_->setText(host_.t("close"));
    save_->setText(host_.t("collection_list_save"));
}

void HrFormDialog::set_values(const Record& record) {
    for (const auto& field : fields_) {
        QWidget* control = controls_[field.key];
        Json value = record.value(field.key, Json(""));
        switch (field.kind) {
        case Kind::Text: static_cast<QLineEdit*>(control)->setText(qs(trim(json_text(value)))); break;
        case Kind::Date: {
            std::string text = trim(json_text(value));
            auto parsed = parse_datetime_text(text);
            static_cast<QLineEdit*>(control)->setText(qs(parsed ? format_display_date(parsed->date()) : text));
            break;
        }
        case Kind::Check: static_cast<QCheckBox*>(control)->setChecked(value.is_boolean() ? value.get<bool>() : true); break;
        case Kind::Note: static_cast<QPlainTextEdit*>(control)->setPlainText(qs(trim(json_text(value)))); break;
        case Kind::Account: break;
        }
    }
}

Record HrFormDialog::values() const {
    Record record = Record::object();
    for (const auto& field : fields_) {
        QWidget* control = controls_.at(field.key);
        switch (field.kind) {
        case Kind::Text: record[field.key] = trim(static_cast<QLineEdit*>(control)->text().toStdString()); break;
        case Kind::Date: {
            std::string text = static_cast<QLineEdit*>(control)->text().toStdString();
            auto iso = hr_iso_date(text);
            record[field.key] = iso ? *iso : trim(text);
            break;
        }
        case Kind::Check: record[field.key] = static_cast<QCheckBox*>(control)->isChecked(); break;
        case Kind::Note: record[field.key] = trim(static_cast<QPlainTextEdit*>(control)->toPlainText().toStdString()); break;
        case Kind::Account: {
            auto* box = static_cast<QComboBox*>(control);
            record[field.key] = box->currentData().toString().toStdString();
            break;
        }
        }
    }
    return record;
}

void HrFormDialog::set_accounts(const std::vector<Record>& choices, const std::string& email) {
    auto it = controls_.find("user_email");
    if (it == controls_.end()) return;
    auto* box = static_cast<QComboBox*>(it->second);
    box->clear();
    box->addItem(QString(), QString());
    std::string wanted = to_lower_text(trim(email));
    for (const auto& choice : choices) {
        std::string address = trim(json_text(choice.value("email", Json(""))));
        std::string name = trim(json_text(choice.value("display_name", Json(""))));
        box->addItem(qs(name.empty() ? address : address + " - " + name), qs(address));
        if (to_lower_text(address) == wanted) box->setCurrentIndex(box->count() - 1);
    }
}

void HrFormDialog::account_chosen(int index) {
    auto* box = static_cast<QComboBox*>(controls_["user_email"]);
    QString email = box->itemData(index).toString();
    if (email.isEmpty()) return;
    QString label = box->itemText(index);
    QString name = label.size() > email.size() + 3 ? label.mid(email.size() + 3) : QString();
    auto fill = [&](const char* key, const QString& value) {
        auto found = controls_.find(key);
        if (found == controls_.end() || value.isEmpty()) return;
        auto* entry = static_cast<QLineEdit*>(found->second);
        if (entry->text().trimmed().isEmpty()) entry->setText(value);
    };
    fill("full_name", name);
    fill("email", email);
}

void HrFormDialog::show_status(const QString& text) { status_->setText(text); }

void HrFormDialog::set_saving(bool saving) {
    saving_ = saving;
    save_->setEnabled(!saving);
    if (saving) status_->setText(host_.t("hr_saving_status"));
}

QWidget* HrFormDialog::field_widget(const std::string& key) const {
    auto it = controls_.find(key);
    return it == controls_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- calendar

HrCalendarDialog::HrCalendarDialog(WidgetHost& host, QWidget* parent, const QString& title, int year, int month,
                                   std::set<std::string>* selected, bool overview)
    : QDialog(parent), host_(host), year_(year), month_(month), selected_(selected), overview_(overview) {
    setWindowTitle(title);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* header = new QHBoxLayout();
    previous_ = new QPushButton("<", this);
    next_ = new QPushButton(">", this);
    for (auto* button : {previous_, next_}) button->setFixedWidth(button->fontMetrics().horizontalAdvance("MMM") + 12);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    QFont bold = title_->font();
    bold.setFamily("Segoe UI");
    bold.setPointSize(10);
    bold.setBold(true);
    title_->setFont(bold);
    header->addWidget(previous_);
    header->addWidget(title_, 1);
    header->addWidget(next_);
    outer->addLayout(header);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setStyleSheet("color: #5f6b7a;");
    note_->setMaximumWidth(7 * 48);
    outer->addSpacing(8);
    outer->addWidget(note_);
    grid_host_ = new QWidget(this);
    grid_ = new QGridLayout(grid_host_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(2);
    outer->addSpacing(8);
    outer->addWidget(grid_host_);
    outer->addSpacing(8);
    auto* buttons = new QHBoxLayout();
    if (!overview_) {
        clear_ = new QPushButton(host_.t("hr_calendar_clear"), this);
        buttons->addWidget(clear_);
        connect(clear_, &QPushButton::clicked, this, [this] {
            std::string prefix = iso_of(year_, month_, 1).substr(0, 8);
            for (auto it = selected_->begin(); it != selected_->end();)
                it = it->compare(0, 8, prefix) == 0 ? selected_->erase(it) : std::next(it);
            redraw();
        });
    }
    buttons->addStretch(1);
    auto* close = new QPushButton(host_.t("close"), this);
    buttons->addWidget(close);
    outer->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(previous_, &QPushButton::clicked, this,
            [this] { month_ == 1 ? show_month(year_ - 1, 12) : show_month(year_, month_ - 1); });
    connect(next_, &QPushButton::clicked, this,
            [this] { month_ == 12 ? show_month(year_ + 1, 1) : show_month(year_, month_ + 1); });
    if (parent) move(parent->mapToGlobal(QPoint(20, 50)));
    redraw();
}

void HrCalendarDialog::show_month(int year, int month) {
    year_ = year;
    month_ = month;
    redraw();
    if (on_month_shown) on_month_shown(year_, month_);
}

void HrCalendarDialog::set_summary(int year, int month, std::map<std::string, hr::CalendarDay> days) {
    summary_year_ = year;
    summary_month_ = month;
    summary_ = std::move(days);
    redraw();
}

QPushButton* HrCalendarDialog::day_button(int day) const {
    auto it = days_.find(day);
    return it == days_.end() ? nullptr : it->second;
}

QString HrCalendarDialog::day_border(int day) const {
    auto it = borders_.find(day);
    return it == borders_.end() ? QString() : it->second;
}

void HrCalendarDialog::toggle(int day) {
    std::string date = iso_of(year_, month_, day);
    if (!selected_->erase(date)) selected_->insert(date);
    redraw();
}

void HrCalendarDialog::redraw() {
    title_->setText(QString("%1 %2").arg(MONTH_NAMES[month_ - 1]).arg(year_));
    note_->setText(overview_ ? host_.t("hr_overview_note")
                             : host_.t("hr_quick_attendance_selected").replace("{count}", QString::number(selected_->size())));
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    days_.clear();
    borders_.clear();
    const char* weekdays[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    for (int c = 0; c < 7; ++c) {
        auto* label = new QLabel(weekdays[c], grid_host_);
        label->setAlignment(Qt::AlignCenter);
        grid_->addWidget(label, 0, c);
    }
    const std::string today = now_local_text().substr(0, 10);
    const bool summary_shown = summary_year_ == year_ && summary_month_ == month_;
    auto weeks = hr::month_weeks(year_, month_);
    for (std::size_t w = 0; w < weeks.size(); ++w) {
        for (int c = 0; c < 7; ++c) {
            int day = weeks[w][static_cast<std::size_t>(c)];
            if (day == 0) continue;
            std::string date = iso_of(year_, month_, day);
            QString border = "#404040";
            bool marked = false;
            auto entry = summary_shown ? summary_.find(date) : summary_.end();
            if (overview_ && entry != summary_.end()) {
                marked = true;
                const std::string& color = entry->second.color_key;
                if (color == "full") border = "#4c8b4a";
                else if (color == "short_yellow") border = "#c99700";
                else if (color == "short_red") border = "#c75858";
                else if (date == today) border = "#c99700";
            } else if (!overview_ && selected_->count(date)) {
                marked = true;
                border = "#4c8b4a";
            } else if (date == today) {
                marked = true;
                border = "#c99700";
            }
            auto* button = new QPushButton(QString::number(day), grid_host_);
            button->setFlat(true);
            button->setFixedSize(button->fontMetrics().horizontalAdvance("0000") + 16,
                                 button->fontMetrics().height() + 14);
            button->setStyleSheet(QString("QPushButton { color: #202020; background: #ffffff; border: %1px solid %2; }"
                                          "QPushButton:pressed { background: #f5f5f5; }")
                                      .arg(marked ? 2 : 1)
                                      .arg(border));
            if (!overview_) connect(button, &QPushButton::clicked, this, [this, day] { toggle(day); });
            grid_->addWidget(button, static_cast<int>(w) + 1, c);
            days_[day] = button;
            borders_[day] = border;
        }
    }
}

// ---------------------------------------------------------------- quick attendance

HrQuickAttendanceDialog::HrQuickAttendanceDialog(WidgetHost& host, QWidget* parent, const Record& employee, int year,
                                                 int month)
    : QDialog(parent), host_(host), employee_(employee) {
    setWindowFlag(Qt::Window);
    setMinimumSize(520, 220);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    auto* top = new QHBoxLayout();
    employee_caption_ = new QLabel(this);
    auto* label = new QLabel(qs(hr::employee_label(employee)), this);
    month_caption_ = new QLabel(this);
    year_caption_ = new QLabel(this);
    month_ = new QComboBox(this);
    for (int m = 1; m <= 12; ++m) month_->addItem(QString::number(m), m);
    month_->setCurrentIndex(month - 1);
    year_ = new QComboBox(this);
    for (int y = year - 1; y <= year + 1; ++y) year_->addItem(QString::number(y), y);
    year_->setCurrentIndex(1);
    top->addWidget(employee_caption_);
    top->addSpacing(8);
    top->addWidget(label);
    top->addSpacing(24);
    top->addWidget(month_caption_);
    top->addWidget(month_);
    top->addSpacing(16);
    top->addWidget(year_caption_);
    top->addWidget(year_);
    top->addStretch(1);
    outer->addLayout(top);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setStyleSheet("color: #5f6b7a;");
    count_ = new QLabel(this);
    days_ = new QPushButton(this);
    outer->addSpacing(8);
    outer->addWidget(note_);
    outer->addSpacing(12);
    outer->addWidget(count_);
    outer->addSpacing(12);
    auto* days_row = new QHBoxLayout();
    days_row->addWidget(days_);
    days_row->addStretch(1);
    outer->addLayout(days_row);
    outer->addStretch(1);
    auto* buttons = hr_close_save_row(this, close_, save_);
    outer->addSpacing(18);
    outer->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (save_->isEnabled() && on_save) on_save();
    });
    connect(days_, &QPushButton::clicked, this, [this] {
        HrCalendarDialog calendar(host_, this, host_.t("hr_quick_attendance_title"), year_->currentData().toInt(),
                                  month_->currentData().toInt(), &selected_, false);
        if (on_calendar) on_calendar(calendar);
        else calendar.exec();
        refresh_count();
    });
    translate();
}

void HrQuickAttendanceDialog::translate() {
    setWindowTitle(host_.t("hr_quick_attendance_title"));
    employee_caption_->setText(host_.t("hr_attendance_employee_label"));
    month_caption_->setText(host_.t("hr_quick_attendance_month_label"));
    year_caption_->setText(host_.t("hr_quick_attendance_year_label"));
    note_->setText(host_.t("hr_quick_attendance_note"));
    days_->setText(host_.t("hr_quick_attendance_days_label"));
    close_->setText(host_.t("close"));
    save_->setText(host_.t("collection_list_save"));
    refresh_count();
}

void HrQuickAttendanceDialog::refresh_count() {
    count_->setText(host_.t("hr_quick_attendance_selected").replace("{count}", QString::number(selected_.size())));
}

void HrQuickAttendanceDialog::set_saving(bool saving) {
    save_->setEnabled(!saving);
    days_->setEnabled(!saving);
}

// ---------------------------------------------------------------- overview

HrOverviewDialog::HrOverviewDialog(WidgetHost& host, QWidget* parent, const Record& employee, int year, int month)
    : QDialog(parent), host_(host), employee_(employee), year_(year), month_(month) {
    setWindowFlag(Qt::Window);
    setWindowTitle(host_.t("hr_overview_title"));
    setMinimumSize(420, 150);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->addWidget(new QLabel(host_.t("hr_attendance_employee_label") + ": " + qs(hr::employee_label(employee)), this));
    auto* legend = new QLabel(host_.t("hr_overview_note"), this);
    legend->setWordWrap(true);
    legend->setStyleSheet("color: #5f6b7a;");
    outer->addSpacing(8);
    outer->addWidget(legend);
    open_ = new QPushButton(host_.t("hr_attendance_overview_button"), this);
    auto* open_row = new QHBoxLayout();
    open_row->addWidget(open_);
    open_row->addStretch(1);
    outer->addSpacing(14);
    outer->addLayout(open_row);
    outer->addStretch(1);
    auto* close = new QPushButton(host_.t("close"), this);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(close);
    outer->addSpacing(18);
    outer->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(open_, &QPushButton::clicked, this, [this] {
        HrCalendarDialog calendar(host_, this, host_.t("hr_overview_title"), year_, month_, nullptr, true);
        if (on_calendar) on_calendar(calendar);
    });
}

}  // namespace moravel::gui
