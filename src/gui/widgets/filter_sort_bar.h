#pragma once
// The filter-and-sort bar of a list page: a field chooser with a value entry
// or a from and a to date, extra filter rows, the sort key and order (with
// heading clicks), and the buttons that add a row and clear the filters.
// Typed values count once committed (Return in any entry). The bar wraps
// its groups onto more lines on a narrow window.
#include "core/list_helpers.h"
#include "gui/widgets/filter_rows.h"
#include "gui/widgets/list_sort.h"
#include "gui/widgets/widget_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

class QVBoxLayout;

namespace moravel::gui {

struct FilterSortBarOptions {
    std::string list_key;          // names the extra rows' widgets
    ListOptions filter_fields;     // "__all__" first
    FieldSet date_fields;          // filtered by a from and a to date
    FieldSet range_fields;         // date fields that take a text as well
    ListOptions sort_keys;
    ListSort initial_sort;
};

// What the bar holds in force; the saved list state points into it.
struct FilterSortValues {
    std::string filter_field = std::string(ALL_FIELDS_KEY);            // chosen in the field box
    std::string filter_committed_field = std::string(ALL_FIELDS_KEY);  // of the filter in force
    std::string search_committed, from_committed, to_committed;
    std::string sort_key, sort_order;
};

class FilterSortBar : public QWidget {
    Q_OBJECT
public:
    FilterSortBar(WidgetHost& host, QWidget* parent, FilterSortBarOptions options);

    // Every text in the current language; choices and typed values stay.
    void translate();

    // ---- filters
    // The filters in force: the main line and each extra row, when they hold something.
    std::vector<ListFilter> active_filters() const;
    // The typed values of every line become the ones in force.
    void commit();
    // Every line back to all fields and empty; extra rows removed.
    void clear_filters();
    FilterRowPtr add_filter_row();
    void remove_filter_row(const FilterRowPtr& row);
    // Sets the main line to look for `text` in every field, committed, without signalling.
    void show_search(const std::string& text);
    // Enables the value or the date entries for the chosen field; clears the other kind when asked.
    void update_input_state(bool clear_other = false);

    // ---- sort
    ListSort sort() const { return {values_.sort_key, values_.sort_order}; }
    void set_sort(const ListSort& sort);
    // A heading click: the same column flips the order, another sorts ascending.
    void on_heading_click(const QString& column);

    FilterSortValues& values() { return values_; }
    const FilterSortValues& values() const { return values_; }
    const FilterSortBarOptions& options() const { return options_; }
    const std::vector<FilterRowPtr>& filter_rows() const { return rows_; }
    std::vector<FilterRowPtr>& filter_rows() { return rows_; }
    // The label of a filter field in the current language.
    QString field_label(std::string_view key) const;

    OptionChooser* field_chooser() const { return field_chooser_; }
    QLineEdit* search_entry() const { return search_entry_; }
    QLineEdit* from_entry() const { return from_entry_; }
    QLineEdit* to_entry() const { return to_entry_; }
    OptionChooser* sort_key_chooser() const { return sort_->key_chooser(); }
    OptionChooser* sort_order_chooser() const { return sort_->order_chooser(); }
    QPushButton* add_filter_button() const { return add_button_; }
    QPushButton* clear_filters_button() const { return clear_button_; }
    // A line of the module's own controls under the main line, made at first use; it wraps
    // as the main line does, and the extra filter rows follow it.
    QWidget* module_line();
    QWidget* main_line() const { return main_line_; }

signals:
    void filters_committed();  // after commit, a row removed, or clear
    void sort_changed();

private:
    OptionLabel option_label() const;
    // Drops the holders of rows that are gone (the saved state may remove rows itself).
    void prune_row_holders();

    WidgetHost& host_;
    FilterSortBarOptions options_;
    FilterSortValues values_;
    QVBoxLayout* lines_ = nullptr;
    QPointer<QWidget> module_line_, main_line_;
    QPointer<QLabel> field_label_, value_label_, from_label_, to_label_, sort_label_, order_label_;
    QPointer<OptionChooser> field_chooser_;
    QPointer<QLineEdit> search_entry_, from_entry_, to_entry_;
    QPointer<QPushButton> add_button_, clear_button_;
    ListSortControls* sort_ = nullptr;
    std::vector<FilterRowPtr> rows_;
    std::vector<std::pair<std::weak_ptr<ExtraFilterRow>, QPointer<QWidget>>> row_holders_;
    bool quiet_ = false;  // no signal while lines are reset
};

}  // namespace moravel::gui
