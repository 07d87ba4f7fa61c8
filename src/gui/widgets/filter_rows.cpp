/*
 * Builds extra filter rows in a grid, relabels them, moves them and takes them down. A row keeps
 * its state apart from its widgets: field_internal follows the chooser at once, while commit()
 * copies the entries into the committed values, so half-typed text does not filter the list. Qt
 * parents own the widgets and the row watches them through QPointers, which is why steps that can
 * run later test for null. The caller must hold the returned shared pointer, since the signal
 * handlers keep weak ones.
 */
#include "gui/widgets/filter_rows.h"

#include "gui/widgets/date_picker.h"

namespace moravel::gui {

namespace {

// The width of that many zeros in the widget's own font, plus 10 pixels of room: with zeros 7
// pixels wide, 12 characters give 7 * 12 + 10 = 94.
int chars_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 10;
}

// The fallback holds the host by reference, so the returned function must not outlive it.
OptionLabel label_getter(WidgetHost& host, const OptionLabel& given) {
    if (given) return given;
    return [&host](const ListOption& option) { return host.t(option.text_key).toStdString(); };
}

// Each item stores the internal key as its data beside the translated label. clear() drops the
// choice, so callers follow up with set_chooser_text(); signals are blocked so that listeners do
// not see the passing state.
void fill_chooser(QComboBox* combo, const ListOptions& options, const OptionLabel& label) {
    const QSignalBlocker block(combo);
    combo->clear();
    for (const ListOption& option : options) {
        combo->addItem(QString::fromStdString(label(option)), QString::fromUtf8(option.key.data(), int(option.key.size())));
    }
}

void set_chooser_text(QComboBox* combo, const std::string& key, const QString& text) {
    const QSignalBlocker block(combo);
    // The key is tried before the label, since labels can repeat. If neither is found the index is
    // -1, nothing is selected, and the placeholder shows the text instead.
    int index = combo->findData(QString::fromStdString(key));
    if (index < 0) index = combo->findText(text, Qt::MatchExactly);
    combo->setCurrentIndex(index);
    if (index < 0) combo->setPlaceholderText(text);
}

void place_row(QGridLayout* grid, ExtraFilterRow& row, int grid_row) {
    const std::pair<QWidget*, int> cells[] = {
        {row.field_label, 0}, {row.field_combo, 1}, {row.value_label, 2}, {row.value_entry, 3},
        {row.from_label, 4},  {row.from_entry, 5},  {row.to_label, 6},    {row.to_entry, 7},
        {row.remove_button, 13},
    };
    for (const auto& [widget, column] : cells) {
        // Pointers turn null once their widget is deleted. A placed widget is taken out of the
        // grid first so that it does not keep its old cell.
        if (!widget) continue;
        grid->removeWidget(widget);
        grid->addWidget(widget, grid_row, column, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void label_row(WidgetHost& host, ExtraFilterRow& row) {
    if (row.field_label) row.field_label->setText(host.t("samples_filter_field_label"));
    if (row.value_label) row.value_label->setText(host.t("samples_filter_value_label"));
    if (row.from_label) row.from_label->setText(host.t("date_from_label"));
    if (row.to_label) row.to_label->setText(host.t("date_to_label"));
    if (row.remove_button) row.remove_button->setText(host.t("po_remove_filter"));
}

}  // namespace

void ExtraFilterRow::commit() {
    committed_field_internal = field_internal;
    committed_query = value_entry ? value_entry->text().toStdString() : std::string();
    committed_from = from_entry ? from_entry->text().toStdString() : std::string();
    committed_to = to_entry ? to_entry->text().toStdString() : std::string();
}

ListFilter ExtraFilterRow::committed_filter() const {
    ListFilter filter;
    filter.field = committed_field_internal.empty() ? std::string(ALL_FIELDS_KEY) : committed_field_internal;
    filter.query = committed_query;
    filter.from = committed_from;
    filter.to = committed_to;
    return filter;
}

FilterRowPtr create_extra_filter_row(WidgetHost& host, const std::string& module_key, QGridLayout* grid,
                                     const ListOptions& options, const FieldSet& date_fields,
                                     const FieldSet& range_fields, int row_index,
                                     std::function<void(const FilterRowPtr&)> remove_command,
                                     std::function<void()> submit_command, FieldLabel translate_filter_field,
                                     OptionLabel option_label_getter) {
    QWidget* parent = grid->parentWidget();
    auto row = std::make_shared<ExtraFilterRow>();
    row->module_key = module_key;
    row->field_label = new QLabel(parent);
    row->field_combo = new QComboBox(parent);
    row->value_label = new QLabel(parent);
    row->value_entry = new QLineEdit(parent);
    row->from_label = new QLabel(parent);
    row->from_entry = new QLineEdit(parent);
    row->to_label = new QLabel(parent);
    row->to_entry = new QLineEdit(parent);
    row->remove_button = new QPushButton(parent);
    row->field_combo->setEditable(false);
    row->field_combo->setFixedWidth(chars_width(row->field_combo, 22));
    row->value_entry->setFixedWidth(chars_width(row->value_entry, 36));
    // bind_date_entry_picker leaves the entries read-only; update_state() below lifts that for
    // fields with dates, so it has to run after this.
    for (QLineEdit* entry : {row->from_entry.data(), row->to_entry.data()}) {
        entry->setFixedWidth(chars_width(entry, 12));
        bind_date_entry_picker(host, entry);
    }
    label_row(host, *row);

    const OptionLabel label = label_getter(host, option_label_getter);
    fill_chooser(row->field_combo, options, label);
    set_chooser_text(row->field_combo, std::string(ALL_FIELDS_KEY),
                     translate_filter_field ? translate_filter_field(ALL_FIELDS_KEY)
                                                              : QString::fromStdString(std::string(ALL_FIELDS_KEY)));
    place_row(grid, *row, row_index);
    grid->setVerticalSpacing(8);

    // update_state is stored in the row itself, so a shared pointer captured there would keep the
    // row alive for good. With a weak one, a handler that fires after the row is gone does
    // nothing.
    std::weak_ptr<ExtraFilterRow> weak = row;
    row->update_state = [weak, date_fields, range_fields] {
        auto self = weak.lock();
        if (!self) return;
        const FilterInputState state = filter_input_state(self->field_internal, date_fields, range_fields);
        if (self->value_entry) self->value_entry->setEnabled(state.query_enabled);
        for (QLineEdit* entry : {self->from_entry.data(), self->to_entry.data()}) {
            if (!entry) continue;
            entry->setEnabled(state.dates_enabled);
            entry->setReadOnly(!state.dates_enabled);  // enabled dates take typing as well as the picker
        }
    };
    // activated comes only from the user's choice, so refilling the chooser from code leaves
    // field_internal as it was.
    QObject::connect(row->field_combo, &QComboBox::activated, row->field_combo, [weak](int index) {
        auto self = weak.lock();
        if (!self || !self->field_combo) return;
        // The key rides with the item, so two fields with one label stay apart.
        const QVariant key = self->field_combo->itemData(index);
        if (key.isValid()) self->field_internal = key.toString().toStdString();
        self->update_state();
    });
    for (QLineEdit* entry : {row->value_entry.data(), row->from_entry.data(), row->to_entry.data()}) {
        QObject::connect(entry, &QLineEdit::returnPressed, entry, [submit_command] {
            if (submit_command) submit_command();
        });
    }
    // The locked pointer keeps the row alive while remove_command runs, even if that drops the
    // caller's own reference.
    QObject::connect(row->remove_button, &QPushButton::clicked, row->remove_button, [weak, remove_command] {
        if (auto self = weak.lock(); self && remove_command) remove_command(self);
    });
    row->update_state();
    row->value_entry->setFocus();
    return row;
}

void destroy_filter_row(ExtraFilterRow& row) {
    for (QWidget* widget : std::initializer_list<QWidget*>{row.field_label, row.field_combo, row.value_label,
                                                           row.value_entry, row.from_label, row.from_entry,
                                                           row.to_label, row.to_entry, row.remove_button}) {
        if (!widget) continue;
        // Deletion waits for the event loop, so the widgets are hidden at once; the row struct
        // itself stays with its owners.
        widget->hide();
        widget->deleteLater();  // the remove button may be the caller
    }
}

void regrid_filter_rows(QGridLayout* grid, const std::vector<FilterRowPtr>& rows, int start_row) {
    int grid_row = start_row;
    for (const FilterRowPtr& row : rows) {
        // Null entries use up no grid row: with start_row 1, a list of A, null and B puts A in row
        // 1 and B in row 2.
        if (row) place_row(grid, *row, grid_row++);
    }
}

void refresh_filter_row_translations(WidgetHost& host, const std::vector<FilterRowPtr>& rows,
                                     const ListOptions& options, const FieldLabel& translate_filter_field,
                                     const OptionLabel& option_label_getter) {
    const OptionLabel label = label_getter(host, option_label_getter);
    for (const FilterRowPtr& row : rows) {
        if (!row) continue;
        label_row(host, *row);
        if (!row->field_combo) continue;
        // Refilling loses the selection, so it is set again from field_internal, which a language
        // change does not touch.
        fill_chooser(row->field_combo, options, label);
        set_chooser_text(row->field_combo, row->field_internal,
                         translate_filter_field
                                               ? translate_filter_field(row->field_internal)
                                               : QString::fromStdString(row->field_internal));
    }
}

}  // namespace moravel::gui
