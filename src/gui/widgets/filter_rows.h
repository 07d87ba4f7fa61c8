#pragma once
// Extra filter rows below a list's main filter line: a field (or all fields),
// a text to look for and, for date fields, a from and a to date.
#include "core/list_helpers.h"
#include "gui/widgets/widget_host.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace moravel::gui {

using FieldSet = std::set<std::string, std::less<>>;
// The shown label of an internal field key.
using FieldLabel = std::function<QString(std::string_view key)>;

struct ExtraFilterRow {
    QPointer<QLabel> field_label;
    QPointer<QComboBox> field_combo;
    QPointer<QLabel> value_label;
    QPointer<QLineEdit> value_entry;
    QPointer<QLabel> from_label;
    QPointer<QLineEdit> from_entry;
    QPointer<QLabel> to_label;
    QPointer<QLineEdit> to_entry;
    QPointer<QPushButton> remove_button;

    std::string field_internal = std::string(ALL_FIELDS_KEY);
    std::string committed_field_internal = std::string(ALL_FIELDS_KEY);
    std::string committed_query;
    std::string committed_from;
    std::string committed_to;
    std::string module_key;
    std::function<void()> update_state;

    // The typed values become the ones in force (on Enter or the search button).
    void commit();
    // The filter in force, for filter_matches_row.
    ListFilter committed_filter() const;
};
using FilterRowPtr = std::shared_ptr<ExtraFilterRow>;

// Builds a row in grid row `row_index` of `grid` (whose widget is the parent).
FilterRowPtr create_extra_filter_row(WidgetHost& host, const std::string& module_key, QGridLayout* grid,
                                     const ListOptions& options, const FieldSet& date_fields,
                                     const FieldSet& range_fields, int row_index,
                                     std::function<void(const FilterRowPtr&)> remove_command,
                                     std::function<void()> submit_command, FieldLabel translate_filter_field,
                                     OptionLabel option_label_getter = {});

void destroy_filter_row(ExtraFilterRow& row);
// Places the rows again one below the other from `start_row`.
void regrid_filter_rows(QGridLayout* grid, const std::vector<FilterRowPtr>& rows, int start_row = 1);
// Relabels the rows in the current language; chosen fields and typed values stay.
void refresh_filter_row_translations(WidgetHost& host, const std::vector<FilterRowPtr>& rows,
                                     const ListOptions& options, const FieldLabel& translate_filter_field,
                                     const OptionLabel& option_label_getter = {});

}  // namespace moravel::gui
