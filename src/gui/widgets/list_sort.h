#pragma once
// Sort and filter-field choosers that show translated labels but keep the
// internal key, and heading-click sorting of a data table.
#include "core/list_helpers.h"
#include "gui/widgets/data_table.h"

#include <QComboBox>

#include <functional>
#include <string>

namespace moravel::gui {

class OptionChooser : public QComboBox {
    Q_OBJECT
public:
    OptionChooser(QWidget* parent, ListOptions options, OptionLabel label);

    const std::string& internal_key() const { return key_; }
    // Shows the label of `key`, or the key itself when no option has it.
    void set_internal_key(const std::string& key);
    // Relabels the options in the current language; the key stays.
    void retranslate();

signals:
    // The user picked an option; the key is that of the first option with the picked label.
    void internal_key_changed(const QString& key);

private:
    ListOptions options_;
    OptionLabel label_;
    std::string key_;
};

// Sorts the table's rows by the sort keys of a column's cell texts.
using SortKeyOf = std::function<SortKey(std::string_view key, std::string_view value)>;
void sort_table_rows(DataTable* table, const ListSort& sort, const SortKeyOf& key_of = parse_sort_value);

// The sort key and order choosers of one list, kept in step with heading clicks.
class ListSortControls : public QObject {
    Q_OBJECT
public:
    ListSortControls(QWidget* parent, const ListOptions& key_options, OptionLabel label, ListSort initial);

    OptionChooser* key_chooser() const { return key_chooser_; }
    OptionChooser* order_chooser() const { return order_chooser_; }
    const ListSort& sort() const { return sort_; }
    // Shows a sort set elsewhere (a saved state), without signalling.
    void set_sort(ListSort sort);
    void retranslate();
    // A click on a column heading: the same column flips the order, another sorts ascending.
    void on_heading_click(const QString& column);

signals:
    void sort_changed();  // the list re-applies its filters and sort

private:
    OptionChooser* key_chooser_;
    OptionChooser* order_chooser_;
    ListSort sort_;
};

}  // namespace moravel::gui
