#pragma once
// The filter, sort and extra filter rows of a list module as the UI state
// keeps them between starts, captured from and restored into the module's
// own state through a descriptor the module fills.
#include "core/record.h"
#include "gui/widgets/filter_rows.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/list_sort.h"

#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace moravel::gui {

// The filter and sort values of one list that its saved state holds. A list
// module keeps one; its descriptor points into it.
struct ListStateValues {
    std::string filter_field;            // the field chosen in the main field box
    std::string filter_committed_field;  // the field of the filter in force
    std::string search_committed, from_committed, to_committed;
    std::string sort_key, sort_order;
};

// The list's widgets that show those values.
struct ListStateWidgets {
    OptionChooser* filter_field_chooser = nullptr;
    QLineEdit* search_entry = nullptr;
    QLineEdit* from_entry = nullptr;
    QLineEdit* to_entry = nullptr;
    OptionChooser* sort_key_chooser = nullptr;
    OptionChooser* sort_order_chooser = nullptr;
};

// Where a list module keeps each part of its list state. Pointers point into
// the module, which lives as long as the application object.
struct ListStateDescriptor {
    // Points the value and widget members at the module's own.
    void bind(ListStateValues& values, const ListStateWidgets& widgets);
    // Points every part at a list page's bar; a restore applies through the page.
    void bind(ListPage& page, WidgetHost& host);
    // The same for a bar alone; `apply` re-applies the list's filters.
    void bind(FilterSortBar& bar, WidgetHost& host, std::function<void()> apply);

    QPointer<ListPage> page;                        // the list page bound, if any
    std::string* filter_field = nullptr;            // live filter field key
    std::string* filter_committed_field = nullptr;  // null: the live key is the committed one
    QPointer<OptionChooser> filter_field_chooser;
    QPointer<QLineEdit> search_entry;
    std::string* search_committed = nullptr;
    QPointer<QLineEdit> from_entry;
    std::string* from_committed = nullptr;
    QPointer<QLineEdit> to_entry;
    std::string* to_committed = nullptr;
    std::string* sort_key = nullptr;
    std::string* sort_order = nullptr;
    QPointer<OptionChooser> sort_key_chooser;
    QPointer<OptionChooser> sort_order_chooser;
    std::vector<FilterRowPtr>* filter_rows = nullptr;
    // Adds an extra row and returns it (or adds it to filter_rows and returns null).
    std::function<FilterRowPtr()> add_filter_row;
    std::function<void()> update_filter_input_state;
    std::function<void(const FilterRowPtr&)> update_extra_filter_input_state;  // optional
    std::function<void()> apply_filter;
    // Relabels restored extra rows: the host's texts, the field options and labels.
    WidgetHost* host = nullptr;
    ListOptions filter_options;
    FieldLabel translate_filter;
    FieldSet date_fields;
    FieldSet range_fields;
};

// {"filter": {...}, "sort": {...}, "extra_filters": [...]} of one list.
Json capture_list_state(const ListStateDescriptor& list);
// Restores a saved state; a part of the wrong kind is skipped, and a failing
// module operation does not stop the rest. `data_loaded` re-applies the filter.
void apply_list_state(ListStateDescriptor& list, const Json& state, bool data_loaded);

}  // namespace moravel::gui
