/*
 * Lays out a wrapping line of filter and sort inputs, adds extra filter lines below it on request,
 * and reports changes by signal. Filters have two stages: the inputs and values_.filter_field hold
 * what is being entered, and commit() copies that into the committed values that active_filters()
 * reads, then emits filters_committed. Sorting has no such stage and is signalled at once. rows_
 * holds the extra rows and row_holders_ the line widget of each, so prune_row_holders() must run
 * after a row leaves rows_. The main line's labels get their texts from translate(), not from the
 * constructor.
 */
#include "gui/widgets/filter_sort_bar.h"

#include "core/shared_tables.h"
#include "core/text.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/flow_layout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace {

int bar_chars(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 10;
}

// A label and the inputs it names, kept on one line when the bar wraps.
QWidget* bar_group(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    // The inputs are moved under the group, which then owns them, and the flow layout places the
    // group as a single item. The right margin of 12 sets it off from the next group.
    auto* group = new QWidget(parent);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->setSpacing(6);
    for (QWidget* widget : widgets) {
        widget->setParent(group);
        layout->addWidget(widget);
    }
    return group;
}

QString bar_qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

FilterSortBar::FilterSortBar(WidgetHost& host, QWidget* parent, FilterSortBarOptions options)
    : QWidget(parent), host_(host), options_(std::move(options)) {
    values_.sort_key = options_.initial_sort.key;
    values_.sort_order = options_.initial_sort.order.empty() ? "asc" : options_.initial_sort.order;
    lines_ = new QVBoxLayout(this);
    lines_->setContentsMargins(0, 12, 0, 14);
    lines_->setSpacing(8);
    auto* main_line = new QWidget(this);
    main_line_ = main_line;
    auto* flow = new FlowLayout(main_line, 6, 8);

    const OptionLabel label = option_label();
    field_label_ = new QLabel(this);
    field_chooser_ = new OptionChooser(this, options_.filter_fields, label);
    field_chooser_->setMinimumWidth(bar_chars(field_chooser_, 22));
    value_label_ = new QLabel(this);
    search_entry_ = new QLineEdit(this);
    search_entry_->setFixedWidth(bar_chars(search_entry_, 26));
    from_label_ = new QLabel(this);
    from_entry_ = new QLineEdit(this);
    to_label_ = new QLabel(this);
    to_entry_ = new QLineEdit(this);
    // A picked date commits the whole bar, so text typed in the search entry but not yet confirmed
    // comes into force with it.
    for (QLineEdit* entry : {from_entry_.data(), to_entry_.data()}) {
        entry->setFixedWidth(bar_chars(entry, 12));
        bind_date_entry_picker(host_, entry);
        on_date_picked(entry, [this] { commit(); });
    }
    sort_label_ = new QLabel(this);
    order_label_ = new QLabel(this);
    sort_ = new ListSortControls(this, options_.sort_keys, label, sort());
    sort_key_chooser()->setMinimumWidth(bar_chars(sort_key_chooser(), 20));
    sort_order_chooser()->setMinimumWidth(bar_chars(sort_order_chooser(), 12));
    add_button_ = new QPushButton(this);
    clear_button_ = new QPushButton(this);

    flow->addWidget(bar_group(main_line, {field_label_, field_chooser_}));
    flow->addWidget(bar_group(main_line, {value_label_, search_entry_}));
    flow->addWidget(bar_group(main_line, {from_label_, from_entry_, to_label_, to_entry_}));
    flow->addWidget(bar_group(main_line, {sort_label_, sort_key_chooser(), order_label_, sort_order_chooser()}));
    flow->addWidget(bar_group(main_line, {add_button_, clear_button_}));
    lines_->addWidget(main_line);

    // Choosing a field empties the inputs that field cannot use, but filters_committed is not
    // emitted, so listeners are not told until the next commit.
    connect(field_chooser_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        values_.filter_field = key.toStdString();
        update_input_state(true);
    });
    // The controls are the source here: values_ is brought up to date before the signal, so a
    // listener that reads values from the bar finds the new sort.
    connect(sort_, &ListSortControls::sort_changed, this, [this] {
        values_.sort_key = sort_->sort().key;
        values_.sort_order = sort_->sort().order;
        emit sort_changed();
    });
    for (QLineEdit* entry : {search_entry_.data(), from_entry_.data(), to_entry_.data()})
        connect(entry, &QLineEdit::returnPressed, this, [this] { commit(); });
    connect(add_button_, &QPushButton::clicked, this, [this] { add_filter_row(); });
    connect(clear_button_, &QPushButton::clicked, this, [this] { clear_filters(); });

    // Shows the starting field and enables the inputs to match, without clearing any. This must
    // follow bind_date_entry_picker, whose read-only state it lifts for fields with dates.
    field_chooser_->set_internal_key(values_.filter_field);
    update_input_state();
}

OptionLabel FilterSortBar::option_label() const {
    return [this](const ListOption& option) { return host_.t(option.text_key).toStdString(); };
}

QString FilterSortBar::field_label(std::string_view key) const {
    return bar_qs(translate_option(options_.filter_fields, key, option_label()));
}

void FilterSortBar::translate() {
    field_label_->setText(host_.t("samples_filter_field_label"));
    value_label_->setText(host_.t("samples_filter_value_label"));
    from_label_->setText(host_.t("date_from_label"));
    to_label_->setText(host_.t("date_to_label"));
    sort_label_->setText(host_.t("sort_by_label"));
    order_label_->setText(host_.t("sort_order_label"));
    add_button_->setText(host_.t("po_add_filter"));
    clear_button_->setText(host_.t("po_clear_filters"));
    field_chooser_->retranslate();
    field_chooser_->set_internal_key(values_.filter_field);
    sort_->set_sort(sort());
    sort_->retranslate();
    prune_row_holders();
    refresh_filter_row_translations(host_, rows_, options_.filter_fields,
                                    [this](std::string_view key) { return field_label(key); });
    update_input_state();
    // The new texts take their room now, each group before the lines that place it, so that
    // no frame shows an entry over a label that grew.
    const QList<QWidget*> widgets = findChildren<QWidget*>();
    // findChildren lists a parent before its own children, so walking backwards reaches the inner
    // layouts first: line, group, label are visited as label, group, line. An outer layout thus
    // measures sizes that are already up to date.
    for (auto it = widgets.crbegin(); it != widgets.crend(); ++it)
        if (QLayout* group = (*it)->layout()) group->activate();
    if (layout()) layout()->activate();
}

// ---- filters ------------------------------------------------------------------------

void FilterSortBar::update_input_state(bool clear_other) {
    // Works from the field now chosen, not the committed one. Without clear_other only the enabled
    // and read-only states change, so translate() can call this without losing typed text.
    const FilterInputState state = filter_input_state(values_.filter_field, options_.date_fields, options_.range_fields);
    search_entry_->setEnabled(state.query_enabled);
    for (QLineEdit* entry : {from_entry_.data(), to_entry_.data()}) {
        entry->setEnabled(state.dates_enabled);
        entry->setReadOnly(!state.dates_enabled);
    }
    if (!clear_other) return;
    if (!state.query_enabled) {
        search_entry_->clear();
        values_.search_committed.clear();
    }
    if (!state.dates_enabled) {
        from_entry_->clear();
        to_entry_->clear();
    }
}

std::vector<ListFilter> FilterSortBar::active_filters() const {
    std::vector<ListFilter> filters;
    // Turns one line's committed values into at most one filter. The range test comes first, so a
    // field listed in both sets can carry text as well as dates.
    auto add = [&](std::string field, const std::string& query, const std::string& from, const std::string& to) {
        if (field.empty()) field = std::string(ALL_FIELDS_KEY);
        if (options_.range_fields.contains(field)) {
            // A text and a range of dates together (request numbers of some months).
            if (!trim(query).empty() || !trim(from).empty() || !trim(to).empty())
                filters.push_back({field, trim(query), trim(from), trim(to)});
        } else if (options_.date_fields.contains(field) && (!trim(from).empty() || !trim(to).empty())) {
            // A plain date field is matched by dates alone, so any query is left out: a from date
            // of 1-Mar-2024 with no to date gives {field, "", "1-Mar-2024", ""}. With both dates
            // blank it adds no filter.
            filters.push_back({field, "", trim(from), trim(to)});
        } else if (!options_.date_fields.contains(field) || options_.range_fields.contains(field)) {
            if (!trim(query).empty()) filters.push_back({field, trim(query), "", ""});
        }
    };
    add(values_.filter_committed_field.empty() ? values_.filter_field : values_.filter_committed_field,
        values_.search_committed, values_.from_committed, values_.to_committed);
    for (const FilterRowPtr& row : rows_)
        add(row->committed_field_internal.empty() ? row->field_internal : row->committed_field_internal,
            row->committed_query, row->committed_from, row->committed_to);
    return filters;
}

void FilterSortBar::commit() {
    // The main line and the extra rows come into force together, whichever entry asked for it, so
    // one signal covers them all.
    values_.filter_committed_field = values_.filter_field.empty() ? std::string(ALL_FIELDS_KEY) : values_.filter_field;
    values_.search_committed = trim(search_entry_->text().toStdString());
    values_.from_committed = trim(from_entry_->text().toStdString());
    values_.to_committed = trim(to_entry_->text().toStdString());
    for (const FilterRowPtr& row : rows_) {
        if (row->field_internal.empty()) row->field_internal = std::string(ALL_FIELDS_KEY);
        row->commit();
        row->committed_query = trim(row->committed_query);
        row->committed_from = trim(row->committed_from);
        row->committed_to = trim(row->committed_to);
    }
    if (!quiet_) emit filters_committed();
}

void FilterSortBar::show_search(const std::string& text) {
    // Sets the search as already committed but does not emit filters_committed, so the caller has
    // to refresh the list itself. Extra rows stay and go on filtering. The old value of quiet_ is
    // restored, so a call made in a quiet stretch does not end it.
    const bool was = quiet_;
    quiet_ = true;
    values_.filter_field = values_.filter_committed_field = std::string(ALL_FIELDS_KEY);
    field_chooser_->set_internal_key(values_.filter_field);
    from_entry_->clear();
    to_entry_->clear();
    values_.from_committed.clear();
    values_.to_committed.clear();
    update_input_state();
    search_entry_->setText(bar_qs(text));
    values_.search_committed = trim(text);
    quiet_ = was;
}

void FilterSortBar::clear_filters() {
    // quiet_ holds back filters_committed while the parts are reset, so listeners get one signal
    // at the end, and none if the bar was quiet before. The sort is left alone.
    const bool was = quiet_;
    quiet_ = true;
    values_.filter_field = values_.filter_committed_field = std::string(ALL_FIELDS_KEY);
    field_chooser_->set_internal_key(values_.filter_field);
    values_.search_committed.clear();
    values_.from_committed.clear();
    values_.to_committed.clear();
    for (QLineEdit* entry : {search_entry_.data(), from_entry_.data(), to_entry_.data()}) entry->clear();
    // The widgets go before the list is cleared, since rows_ may hold the last reference to a row.
    // The holders are pruned after it, as a row's absence from rows_ is what marks its holder for
    // removal.
    for (const FilterRowPtr& row : rows_) destroy_filter_row(*row);
    rows_.clear();
    prune_row_holders();
    update_input_state();
    quiet_ = was;
    if (!quiet_) emit filters_committed();
}

FilterRowPtr FilterSortBar::add_filter_row() {
    prune_row_holders();
    auto* holder = new QWidget(this);
    auto* flow = new FlowLayout(holder, 6, 8);
    auto row = std::make_shared<ExtraFilterRow>();
    row->module_key = options_.list_key;
    row->field_label = new QLabel(holder);
    row->field_combo = new QComboBox(holder);
    row->value_label = new QLabel(holder);
    row->value_entry = new QLineEdit(holder);
    row->from_label = new QLabel(holder);
    row->from_entry = new QLineEdit(holder);
    row->to_label = new QLabel(holder);
    row->to_entry = new QLineEdit(holder);
    row->remove_button = new QPushButton(holder);
    row->field_combo->setEditable(false);
    row->field_combo->setMinimumWidth(bar_chars(row->field_combo, 22));
    row->value_entry->setFixedWidth(bar_chars(row->value_entry, 26));
    for (QLineEdit* entry : {row->from_entry.data(), row->to_entry.data()}) {
        entry->setFixedWidth(bar_chars(entry, 12));
        bind_date_entry_picker(host_, entry);
        on_date_picked(entry, [this] { commit(); });
    }
    flow->addWidget(bar_group(holder, {row->field_label, row->field_combo}));
    flow->addWidget(bar_group(holder, {row->value_label, row->value_entry}));
    flow->addWidget(bar_group(holder, {row->from_label, row->from_entry, row->to_label, row->to_entry}));
    flow->addWidget(bar_group(holder, {row->remove_button}));
    lines_->addWidget(holder);

    // The row owns update_state, so capturing a shared pointer would form a cycle and the row
    // would not be freed. The field sets are copied, so the function does not depend on the bar.
    std::weak_ptr<ExtraFilterRow> weak = row;
    const FieldSet dates = options_.date_fields;
    const FieldSet ranges = options_.range_fields;
    row->update_state = [weak, dates, ranges] {
        auto self = weak.lock();
        if (!self) return;
        const FilterInputState state = filter_input_state(self->field_internal, dates, ranges);
        if (self->value_entry) self->value_entry->setEnabled(state.query_enabled);
        for (QLineEdit* entry : {self->from_entry.data(), self->to_entry.data()}) {
            if (!entry) continue;
            entry->setEnabled(state.dates_enabled);
            entry->setReadOnly(!state.dates_enabled);
        }
    };
    connect(row->field_combo, &QComboBox::activated, holder, [weak](int index) {
        auto self = weak.lock();
        if (!self || !self->field_combo) return;
        const QVariant key = self->field_combo->itemData(index);  // two fields with one label stay apart
        if (key.isValid()) self->field_internal = key.toString().toStdString();
        self->update_state();
    });
    for (QLineEdit* entry : {row->value_entry.data(), row->from_entry.data(), row->to_entry.data()})
        connect(entry, &QLineEdit::returnPressed, this, [this] { commit(); });
    // The locked pointer keeps the row alive until remove_filter_row() returns, even though that
    // takes it out of rows_.
    connect(row->remove_button, &QPushButton::clicked, this, [this, weak] {
        if (auto self = weak.lock()) remove_filter_row(self);
    });
    rows_.push_back(row);
    row_holders_.emplace_back(row, holder);
    refresh_filter_row_translations(host_, {row}, options_.filter_fields,
                                    [this](std::string_view key) { return field_label(key); });
    // Enables the inputs for the row's field. No signal is sent: the committed texts are still
    // empty, so the row adds no filter until commit().
    row->update_state();
    row->value_entry->setFocus();
    return row;
}

QWidget* FilterSortBar::module_line() {
    // Made on first use and reused afterwards. Index 1 puts it right below the main line, above
    // extra rows already added.
    if (!module_line_) {
        module_line_ = new QWidget(this);
        module_line_->setObjectName(QStringLiteral("filter_bar_module_line"));
        new FlowLayout(module_line_, 6, 8);
        lines_->insertWidget(1, module_line_);
    }
    return module_line_;
}

void FilterSortBar::remove_filter_row(const FilterRowPtr& row) {
    // A row not in the list is ignored, so removing it twice neither destroys anything nor signals
    // again.
    auto it = std::find(rows_.begin(), rows_.end(), row);
    if (it == rows_.end()) return;
    destroy_filter_row(**it);
    rows_.erase(it);
    prune_row_holders();
    if (!quiet_) emit filters_committed();
}

void FilterSortBar::prune_row_holders() {
    // A pair stays only while its row is in rows_ and its holder exists. Otherwise the holder, if
    // still there, is hidden now and deleted from the event loop, and the pair is dropped. Called
    // before rows_ is changed, this would keep the line of the row being removed.
    std::erase_if(row_holders_, [this](auto& entry) {
        auto row = entry.first.lock();
        const bool listed = row && std::find(rows_.begin(), rows_.end(), row) != rows_.end();
        if (listed && entry.second) return false;
        if (entry.second) {
            entry.second->hide();
            entry.second->deleteLater();  // the remove button may be the caller
        }
        return true;
    });
}

// ---- sort ---------------------------------------------------------------------------

void FilterSortBar::set_sort(const ListSort& sort) {
    // The sort is held both here and in the controls, so the two are set together.
    values_.sort_key = sort.key;
    values_.sort_order = sort.order;
    sort_->set_sort(sort);
}

void FilterSortBar::on_heading_click(const QString& column) {
    // The controls are first brought in line with the bar, so that the click acts on its current
    // sort. The result comes back through the sort_changed handler set up in the constructor,
    // which stores it in values_ and signals the bar's own listeners.
    sort_->set_sort(sort());
    sort_->on_heading_click(column);  // signals sort_changed
}

}  // namespace moravel::gui
