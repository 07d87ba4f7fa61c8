/*
 * Builds the HR windows: a generic record form driven by a list of field descriptions, a month
 * calendar that either picks days or shows a summary, and two small windows that open that
 * calendar. In the form, a record goes into the controls through show_stored(), is read back by
 * values(), and on saving is handed with its base to the rules function, whose change set goes to
 * run_detail_save(). The calendar redraws its whole grid after each change of month, selection or
 * summary, and in picking mode edits a set of ISO dates owned by its opener. Callers attach their
 * own work through callbacks such as on_save, on_calendar and on_month_shown, so storing
 * attendance and loading summaries happen outside these classes.
 */
#include "gui/hr/hr_dialogs.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace moravel::gui {

namespace {

using Kind = HrFormField::Kind;

// Zero-padding gives each part a fixed width: 2024, 3, 5 becomes "2024-03-05". The calendar relies
// on this when it compares dates as text and when it takes the first eight characters as the
// month.
std::string iso_of(int year, int month, int day) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

// The Close and Save buttons at a dialog's foot, set to the right.
QHBoxLayout* hr_close_save_row(QWidget* owner, QPushButton*& close, QPushButton*& save) {
    // The buttons get no text here; the translate() of each dialog using this row sets it. The
    // owner is their parent, while the returned layout has no parent until the caller adds it to
    // its own.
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

// Has three results to tell apart: an empty string for blank input, nullopt for text that cannot
// be read as a date, and otherwise the date as YYYY-MM-DD with any time of day dropped.
std::optional<std::string> hr_iso_date(const std::string& text) {
    std::string value = trim(text);
    if (value.empty()) return std::string();
    auto parsed = parse_datetime_text(value);
    if (!parsed) return std::nullopt;
    return iso_of(parsed->year, parsed->month, parsed->day);
}

// The order here is the row order on the form. Each key is at once the record key, the control's
// object name and the lookup key, and HrFormTab looks up "user_email", "full_name" and "email"
// literally, so renaming one of these also means changing the tab.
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

// The check-in, check-out and break fields are not marked as Date, because a Date field is read
// back as a bare day and would lose the time. There is no "user_email" here, so set_accounts()
// does nothing on this form.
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

// The form's one tab: the grid of labels and controls. Its base is the record
// the form was shown from; its change set is what the module's rules make of
// the entered values.
class HrFormTab : public DetailTab {
public:
    HrFormTab(WidgetHost& host, std::vector<HrFormField> fields,
              const std::function<DetailChangeSet(const Record&, Record)>& rules)
        : host_(host), fields_(std::move(fields)), rules_(rules) {}

    std::string key() const override { return "form"; }

    // The kind of a field fixes the class of its control, and the static casts in translate(),
    // values(), show_value() and set_accounts() depend on that pairing. A new kind needs a branch
    // here and in both switches below.
    void build(QWidget* frame, const Record& record) override {
        QGridLayout* grid = detail_tab_grid(frame, 12, 6);
        grid->setColumnStretch(1, 1);
        int row = 0;
        for (const auto& field : fields_) {
            QWidget* control = nullptr;
            switch (field.kind) {
            case Kind::Text: control = new QLineEdit(frame); break;
            case Kind::Date: {
                auto* entry = new QLineEdit(frame);
                bind_date_entry_picker(host_, entry);
                control = entry;
                break;
            }
            case Kind::Check: control = new QCheckBox(frame); break;
            case Kind::Note: {
                auto* note = new QPlainTextEdit(frame);
                note->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                // Room for five lines of text plus 12 pixels for frame and margins; with a line
                // spacing of 16 pixels that is 16 * 5 + 12 = 92.
                note->setFixedHeight(note->fontMetrics().lineSpacing() * 5 + 12);
                control = note;
                break;
            }
            case Kind::Account: {
                auto* box = new QComboBox(frame);
                box->setEditable(false);
                // The activated signal comes from a choice by the user and not from
                // setCurrentIndex(), so filling the list in set_accounts() does not copy names
                // into the form. The frame is the context object because the tab is no QObject;
                // the connection ends with the frame.
                QObject::connect(box, &QComboBox::activated, frame, [this](int index) { account_chosen(index); });
                control = box;
                break;
            }
            }
            control->setObjectName(QString::fromStdString(field.key));
            // A check box carries its own caption, so its label column stays empty and the null
            // entry marks that there is no label to translate.
            if (field.kind == Kind::Check) {
                labels_[field.key] = nullptr;
                grid->addWidget(control, row, 1);
            } else {
                auto* label = new QLabel(frame);
                labels_[field.key] = label;
                grid->addWidget(label, row, 0, field.kind == Kind::Note ? Qt::AlignTop : Qt::AlignVCenter);
                grid->addWidget(control, row, 1);
            }
            controls_[field.key] = control;
            ++row;
        }
        // Has to follow the loop: show_stored() reads and writes the control of each field, and
        // values() throws if one is not yet in the map.
        show_stored(record, nullptr);
    }

    void translate() override {
        for (const auto& field : fields_) {
            if (field.kind == Kind::Check) static_cast<QCheckBox*>(controls_[field.key])->setText(host_.t(field.label_key));
            else labels_[field.key]->setText(host_.t(field.label_key));
        }
    }

    void set_edit_mode(bool) override {}

    // Compares what the controls hold now with what they held just after the base was shown, not
    // with the raw record. A stored value that the form merely displays differently, such as a
    // date with a time, is therefore not an edit.
    bool has_edits() const override { return values() != shown_; }

    // Without a rules function the change set is empty. The rules get the whole set of entered
    // values and work out themselves what differs from the base.
    DetailChangeSet change_set(const Record& base) const override {
        return rules_ ? rules_(base, values()) : DetailChangeSet{};
    }

    // Shows a stored record and makes it the new point of comparison. Without conflicts whatever
    // was typed is replaced; with a conflict list the user's edits are put back, except in the
    // fields named there, which keep the stored value.
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override {
        // Must be read before the stored values overwrite the controls, or the typed text is lost.
        const Record mine = values();
        for (const auto& field : fields_) show_value(field, stored.value(field.key, Json("")));
        const Record before = shown_;
        // Read back from the controls after the stored values went in and before the user's edits
        // return, so that restored edits still count as edits. If the form showed "Sales", the
        // user typed "Office" and the stored value is still "Sales", shown_ holds "Sales", the
        // control ends with "Office" and has_edits() stays true.
        shown_ = values();
        if (!conflicts) return;
        // After a reload the user's edits of fields nobody else changed stay.
        for (const auto& field : fields_) {
            // A field whose text equals what was shown before was not touched by the user, so the
            // newly stored value stays in it.
            const Json& typed = mine[field.key];
            if (typed == before.value(field.key, Json()) || detail_path_conflicts(Json::array({field.key}), *conflicts))
                continue;
            show_value(field, typed);
        }
    }

    // Reads the controls into a record with one entry for each field. Texts are trimmed, so spaces
    // added at either end do not count as an edit.
    Record values() const {
        Record record = Record::object();
        for (const auto& field : fields_) {
            QWidget* control = controls_.at(field.key);
            switch (field.kind) {
            case Kind::Text: record[field.key] = trim(static_cast<QLineEdit*>(control)->text().toStdString()); break;
            case Kind::Date: {
                std::string text = static_cast<QLineEdit*>(control)->text().toStdString();
                // An unreadable date is passed on as typed instead of being blanked, so the rules
                // function sees the entry and a wrong date is not mistaken for an empty one.
                auto iso = hr_iso_date(text);
                record[field.key] = iso ? *iso : trim(text);
                break;
            }
            case Kind::Check: record[field.key] = static_cast<QCheckBox*>(control)->isChecked(); break;
            case Kind::Note:
                record[field.key] = trim(static_cast<QPlainTextEdit*>(control)->toPlainText().toStdString());
                break;
            case Kind::Account: {
                auto* box = static_cast<QComboBox*>(control);
                record[field.key] = box->currentData().toString().toStdString();
                break;
            }
            }
        }
        return record;
    }

    // Refills the account list and selects the entry matching the email, ignoring case and outer
    // spaces. This is how the record's account reaches the form, since show_value() leaves the
    // account field alone; after set_values() the list has to be set as well.
    void set_accounts(const std::vector<Record>& choices, const std::string& email) {
        auto it = controls_.find("user_email");
        if (it == controls_.end()) return;
        auto* box = static_cast<QComboBox*>(it->second);
        // Must be worked out before clear(), which drops the current choice. It tells a list
        // arriving late for an unedited field from one arriving after the user has picked another
        // account.
        const bool untouched = values()["user_email"] == shown_.value("user_email", Json(""));
        box->clear();
        // The blank first entry stands for no linked account. Being added to an empty box it
        // becomes the current one, and it stays so when no address matches.
        box->addItem(QString(), QString());
        std::string wanted = to_lower_text(trim(email));
        for (const auto& choice : choices) {
            std::string address = trim(json_text(choice.value("email", Json(""))));
            std::string name = trim(json_text(choice.value("display_name", Json(""))));
            // The text is "address - name", or the address alone when there is no name;
            // account_chosen() takes the name out of it again, so both must agree on the
            // separator. The bare address is the item data, and that is what values() returns.
            box->addItem(qs(name.empty() ? address : address + " - " + name), qs(address));
            if (to_lower_text(address) == wanted) box->setCurrentIndex(box->count() - 1);
        }
        // The account the record holds is what the form shows, not an edit.
        if (untouched) shown_["user_email"] = box->currentData().toString().toStdString();
    }

    QWidget* control(const std::string& key) const {
        auto it = controls_.find(key);
        return it == controls_.end() ? nullptr : it->second;
    }

private:
    // Puts one stored value into its control. A date appears in the display format, and text that
    // does not parse is shown unchanged so that nothing stored is hidden.
    void show_value(const HrFormField& field, const Json& value) {
        QWidget* control = controls_[field.key];
        switch (field.kind) {
        case Kind::Text: static_cast<QLineEdit*>(control)->setText(qs(trim(json_text(value)))); break;
        case Kind::Date: {
            std::string text = trim(json_text(value));
            auto parsed = parse_datetime_text(text);
            static_cast<QLineEdit*>(control)->setText(qs(parsed ? format_display_date(parsed->date()) : text));
            break;
        }
        case Kind::Check:
            // A missing or non-boolean value ticks the box, so the form for a new, empty record
            // starts with the employee active.
            static_cast<QCheckBox*>(control)->setChecked(value.is_boolean() ? value.get<bool>() : true);
            break;
        case Kind::Note: static_cast<QPlainTextEdit*>(control)->setPlainText(qs(trim(json_text(value)))); break;
        // The account choice depends on the list of accounts, which set_accounts() supplies
        // together with the email to select.
        case Kind::Account: break;
        }
    }

    // Offers the chosen account's name and email as a start for the matching fields, filling only
    // those that are still blank so that nothing typed is overwritten.
    void account_chosen(int index) {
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

    WidgetHost& host_;
    std::vector<HrFormField> fields_;
    // Held by reference, so a function the dialog's owner assigns to rules after construction is
    // the one change_set() calls. The referenced object must outlive the tab.
    const std::function<DetailChangeSet(const Record&, Record)>& rules_;
    std::map<std::string, QWidget*> controls_;
    std::map<std::string, QLabel*> labels_;
    Record shown_ = Record::object();  // the values as the form showed the base
};

HrFormDialog::HrFormDialog(WidgetHost& host, QWidget* parent, const std::vector<HrFormField>& fields, QSize minimum)
    : QDialog(parent), host_(host) {
    setWindowFlag(Qt::Window);
    setMinimumSize(minimum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    auto* frame = new QWidget(this);
    // The tab set takes ownership; tab_ is a plain pointer into it, kept typed for the calls that
    // DetailTab does not offer.
    tab_ = static_cast<HrFormTab*>(&tabs_.add(std::make_unique<HrFormTab>(host_, fields, rules)));
    tabs_.build(tab_->key(), frame, Record::object());
    outer->addWidget(frame);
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
        if (on_save) on_save();
    });
    // The captions are empty until now, so they must be set before the size hint is taken for
    // fitting the window.
    translate();
    fit_window(this, sizeHint().expandedTo(minimum));
}

HrFormDialog::~HrFormDialog() = default;

void HrFormDialog::translate() {
    tab_->translate();
    close_->setText(host_.t("close"));
    save_->setText(host_.t("collection_list_save"));
}

// Both steps are needed: the first sets the record that save() compares against, the second fills
// the controls. Changing only one would make the change set describe edits nobody made.
void HrFormDialog::set_values(const Record& record) {
    tabs_.set_base(tab_->key(), record);
    tab_->show_stored(record, nullptr);
}

const Record& HrFormDialog::base() const { return *tabs_.base(tab_->key()); }

Record HrFormDialog::values() const { return tab_->values(); }

void HrFormDialog::set_accounts(const std::vector<Record>& choices, const std::string& email) {
    tab_->set_accounts(choices, email);
}

void HrFormDialog::show_status(const QString& text) { status_->setText(text); }

// Sends the difference between base and form, then reports through the landing. A refusal from the
// rules ends it before anything is sent. The landing's put and normalize are called without a test
// and must be set by the caller; failed may be empty.
void HrFormDialog::save(MoravelApp& app, QObject* receiver, HrFormLanding landing) {
    DetailChangeSet change = tab_->change_set(base());
    if (!change.refusal.empty()) return show_status(qs(change.refusal));
    status_->setText(host_.t("hr_saving_status"));
    // The save finishes later, and the user may have closed and destroyed the dialog by then; the
    // guard turns null in that case.
    QPointer<HrFormDialog> guard(this);
    run_detail_save(
        app, receiver, std::move(change), {}, {},
        [guard, landing = std::move(landing)](const DetailSaveOutcome& outcome) {
            // The landing is told before the guard is tested, so the page behind learns of a
            // stored record or an error even when the dialog is gone.
            if (outcome.stored) landing.put(outcome.saved, true);
            else if (outcome.conflicts.empty() && landing.failed) landing.failed(outcome.error);
            if (!guard) return;
            if (outcome.stored) {
                guard->close();
                return;
            }
            if (!outcome.conflicts.empty()) {
                guard->show_status(qs(outcome.error));
                // Without a usable current record the conflict view gets an empty object, and
                // normalize is not called.
                Record current = outcome.current.is_object() && !outcome.current.empty()
                                     ? landing.normalize(outcome.current)
                                     : Record::object();
                // Once the newer record is shown it becomes the base, so the next save is compared
                // with it and not with the outdated one. The page receives the same record, with
                // false marking that it was not stored by this save.
                show_detail_save_conflicts(guard, *guard->tab_, outcome, current, [guard, landing](const Record& shown) {
                    if (guard) guard->tabs_.set_base(guard->tab_->key(), shown);
                    landing.put(shown, false);
                });
                return;
            }
            guard->show_status(guard->host_.t("hr_save_failed") + " " + qs(outcome.error));
        },
        this);
}

QWidget* HrFormDialog::field_widget(const std::string& key) const { return tab_->control(key); }

// ---------------------------------------------------------------- calendar

HrCalendarDialog::HrCalendarDialog(WidgetHost& host, QWidget* parent, const QString& title, int year, int month,
                                   std::set<std::string>* selected, bool overview)
    : QDialog(parent), host_(host), year_(year), month_(month), selected_(selected), overview_(overview) {
    setWindowTitle(title);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    // The window follows its content, since the number of week rows changes from month to month
    // and the user cannot resize it.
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
    // Caps the note at 336 pixels, so that a long translation wraps instead of widening the
    // window.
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
    // In overview mode the opener may pass a null selection, so each use of selected_ in this
    // constructor and in redraw() is kept behind this flag, as is the connection to toggle().
    if (!overview_) {
        clear_ = new QPushButton(host_.t("hr_calendar_clear"), this);
        buttons->addWidget(clear_);
        connect(clear_, &QPushButton::clicked, this, [this] {
            // Clears the shown month only. For March 2024 the prefix is "2024-03-", and dates
            // picked in other months stay in the set.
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
    // Stepping back from January goes to December of the year before: 2024/1 becomes 2023/12. The
    // next button mirrors this at December.
    connect(previous_, &QPushButton::clicked, this,
            [this] { month_ == 1 ? show_month(year_ - 1, 12) : show_month(year_, month_ - 1); });
    connect(next_, &QPushButton::clicked, this,
            [this] { month_ == 12 ? show_month(year_ + 1, 1) : show_month(year_, month_ + 1); });
    // Draws the opening month directly and not through show_month(), so on_month_shown does not
    // run for it; the opener has to provide that month's summary itself.
    redraw();
    // Over the page or dialog it belongs to, inside the screen.
    fit_window(this, sizeHint());
}

// The grid is redrawn before the callback, so the new month appears at once, without summary
// colours until set_summary() delivers them.
void HrCalendarDialog::show_month(int year, int month) {
    year_ = year;
    month_ = month;
    redraw();
    if (on_month_shown) on_month_shown(year_, month_);
}

// Keeps the month together with its days, because a summary may arrive after the user has moved
// on. One for March that comes while April is shown is stored but not painted.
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

// Changes the opener's set at once, so closing the calendar has nothing to confirm or undo.
// erase() returns 0 when the date was not there, and only then is it inserted.
void HrCalendarDialog::toggle(int day) {
    std::string date = iso_of(year_, month_, day);
    if (!selected_->erase(date)) selected_->insert(date);
    redraw();
}

// Rebuilds the grid from the month, the selection and the summary. The day and border maps are
// refilled along with it, so a button pointer obtained earlier from day_button() is no longer
// valid afterwards.
void HrCalendarDialog::redraw() {
    title_->setText(QString("%1 %2").arg(host_.t("hr_month_" + std::to_string(month_))).arg(year_));
    note_->setText(overview_ ? host_.t("hr_overview_note")
                             : host_.t("hr_quick_attendance_selected").replace("{count}", QString::number(selected_->size())));
    // Taking an item out of a layout does not delete its widget, so both are deleted; otherwise
    // the old day buttons would remain as children of the grid host.
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    days_.clear();
    borders_.clear();
    for (int c = 0; c < 7; ++c) {
        auto* label = new QLabel(host_.t("hr_weekday_" + std::to_string(c + 1)), grid_host_);
        label->setAlignment(Qt::AlignCenter);
        grid_->addWidget(label, 0, c);
    }
    const std::string today = now_local_text().substr(0, 10);
    const bool summary_shown = summary_year_ == year_ && summary_month_ == month_;
    auto weeks = hr::month_weeks(year_, month_);
    for (std::size_t w = 0; w < weeks.size(); ++w) {
        for (int c = 0; c < 7; ++c) {
            int day = weeks[w][static_cast<std::size_t>(c)];
            // Zero marks a cell of the week that lies outside the month; it stays empty.
            if (day == 0) continue;
            std::string date = iso_of(year_, month_, day);
            QString border = "#404040";
            bool marked = false;
            // A summary of another month is treated as if it had no entries.
            auto entry = summary_shown ? summary_.find(date) : summary_.end();
            if (overview_ && entry != summary_.end()) {
                marked = true;
                // The summary colour comes before the mark for today. An entry with some other
                // colour key gets the amber border if it is today and otherwise keeps the grey
                // one, though still two pixels wide because it is marked.
                const std::string& color = entry->second.color_key;
                if (color == "full") border = "#4c8b4a";
                else if (color == "short_yellow") border = "#c99700";
                else if (color == "short_red") border = "#c75858";
                else if (date == today) border = "#c99700";
            } else if (!overview_ && selected_->count(date)) {
                // A picked day is green even when it is today; the amber border of today shows
                // only while the day is not picked.
                marked = true;
                border = "#4c8b4a";
            } else if (date == today) {
                marked = true;
                border = "#c99700";
            }
            auto* button = new QPushButton(QString::number(day), grid_host_);
            button->setFlat(true);
            // Sized for four digits plus padding, so that "1" and "31" get buttons of equal width
            // and the columns line up.
            button->setFixedSize(button->fontMetrics().horizontalAdvance("0000") + 16,
                                 button->fontMetrics().height() + 14);
            button->setStyleSheet(QString("QPushButton { color: #202020; background: #ffffff; border: %1px solid %2; }"
                                          "QPushButton:pressed { background: #f5f5f5; }")
                                      .arg(marked ? 2 : 1)
                                      .arg(border));
            if (!overview_) connect(button, &QPushButton::clicked, this, [this, day] { toggle(day); });
            // Row 0 holds the weekday names, so the first week goes into row 1.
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
    // Offers the given year and its two neighbours, so index 1 is the given one: for 2024 the list
    // is 2023, 2024, 2025.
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
        // The two boxes only choose where the calendar opens. The selection belongs to this dialog
        // and lasts between openings, so days from several months can be gathered before saving.
        HrCalendarDialog calendar(host_, this, host_.t("hr_quick_attendance_title"), year_->currentData().toInt(),
                                  month_->currentData().toInt(), &selected_, false);
        // A callback set here takes over running the calendar and must do so before it returns,
        // since the calendar is a local object. The count is refreshed afterwards because the
        // calendar changed the set directly.
        if (on_calendar) on_calendar(calendar);
        else calendar.exec();
        refresh_count();
    });
    translate();
    fit_window(this, sizeHint());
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

// While saving, neither a second save nor a change to the selected days can be started; the Close
// button stays usable.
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
        // Opened without a selection and in overview mode, so the days cannot be clicked. Running
        // the calendar and loading its summary are left to on_calendar; unlike in the quick
        // attendance window, nothing is shown when it is not set.
        HrCalendarDialog calendar(host_, this, host_.t("hr_overview_title"), year_, month_, nullptr, true);
        if (on_calendar) on_calendar(calendar);
    });
    fit_window(this, sizeHint());
}

}  // namespace moravel::gui
