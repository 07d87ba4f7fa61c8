/*
 * Combo boxes that carry an internal key behind each translated label, a pair of them holding one
 * sort key and order, and a routine that sorts a table's rows by such a pair. A user's pick
 * travels from the combo's activated signal through internal_key_changed into the held sort and
 * out as sort_changed. The pair never touches a table, so whoever listens applies the sort.
 */
#include "gui/widgets/list_sort.h"

#include "core/shared_tables.h"

namespace moravel::gui {

OptionChooser::OptionChooser(QWidget* parent, ListOptions options, OptionLabel label)
    : QComboBox(parent), options_(std::move(options)), label_(std::move(label)) {
    setEditable(false);
    retranslate();
    // Qt sends activated only for a user's pick, even of the item already current, so listeners
    // may hear an unchanged key.
    connect(this, &QComboBox::activated, this, [this](int index) {
        // The key rides with the item, so two options with one label stay apart.
        const QVariant key = itemData(index);
        if (!key.isValid()) return;
        key_ = key.toString().toStdString();
        emit internal_key_changed(QString::fromStdString(key_));
    });
}

void OptionChooser::set_internal_key(const std::string& key) {
    key_ = key;
    const QSignalBlocker block(this);
    // An unknown key gives -1, which clears the selection so that the placeholder shows; key_
    // still holds the unknown key.
    const int index = findData(QString::fromStdString(key));
    setCurrentIndex(index);
    if (index < 0) setPlaceholderText(QString::fromStdString(translate_option(options_, key, label_)));
}

void OptionChooser::retranslate() {
    const QSignalBlocker block(this);
    clear();
    for (const ListOption& option : options_) {
        addItem(QString::fromStdString(label_(option)), QString::fromUtf8(option.key.data(), int(option.key.size())));
    }
    set_internal_key(key_);
}

void sort_table_rows(DataTable* table, const ListSort& sort, const SortKeyOf& key_of) {
    if (!table) return;
    // A column the table lacks gives -1, which the cast turns into the largest size_t; the range
    // test below then fails and each row sorts by the key of an empty text.
    const auto position = static_cast<std::size_t>(table->columns().indexOf(QString::fromStdString(sort.key)));
    const std::string key = sort.key;
    table->table_model()->sort_by_key(
        [&](const DataTableRow& row) {
            const std::string text = position < row.values.size() ? row.values[position].toStdString() : std::string();
            return key_of(key, text);
        },
        sort.order == "desc");
    table->table_model()->restripe();
}

ListSortControls::ListSortControls(QWidget* parent, const ListOptions& key_options, OptionLabel label,
                                   ListSort initial)
    : QObject(parent), sort_(std::move(initial)) {
    // Both choosers are children of `parent`, not of this object, so `parent` must outlive the
    // calls made here.
    key_chooser_ = new OptionChooser(parent, key_options, label);
    order_chooser_ = new OptionChooser(parent, SORT_ORDER_OPTIONS(), label);
    key_chooser_->set_internal_key(sort_.key);
    order_chooser_->set_internal_key(sort_.order);
    connect(key_chooser_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        sort_.key = key.toStdString();
        emit sort_changed();
    });
    connect(order_chooser_, &OptionChooser::internal_key_changed, this, [this](const QString& order) {
        sort_.order = order.toStdString();
        emit sort_changed();
    });
}

void ListSortControls::set_sort(ListSort sort) {
    sort_ = std::move(sort);
    key_chooser_->set_internal_key(sort_.key);
    order_chooser_->set_internal_key(sort_.order);
}

void ListSortControls::retranslate() {
    key_chooser_->retranslate();
    order_chooser_->retranslate();
}

// Sorted by "name" ascending, a click on "name" gives descending, and one on "date" gives "date"
// ascending. The choosers follow silently, so sort_changed goes out once.
void ListSortControls::on_heading_click(const QString& column) {
    sort_ = sort_after_heading_click(sort_, column.toStdString());
    key_chooser_->set_internal_key(sort_.key);
    order_chooser_->set_internal_key(sort_.order);
    emit sort_changed();
}

}  // namespace moravel::gui
