#pragma once
// The entry placed over a table cell being edited in the production order
// detail window (its batches and its material rows): Return and the keypad's
// Enter commit, Escape cancels, and leaving the entry commits while the
// owner says so (a date cell's picker takes the focus and writes itself).
#include <QString>

#include <functional>

class QLineEdit;
class QObject;
class QWidget;

namespace moravel::gui {

struct ProductionCellEntryActions {
    std::function<void()> commit;
    std::function<void()> cancel;
    std::function<bool()> commits_on_leave;
};

// A hidden entry over `viewport`, named `name`, with those keys; the actions
// are called only while `owner` lives (a window going away commits nothing).
QLineEdit* make_production_cell_entry(QObject* owner, QWidget* viewport, const QString& name,
                                      ProductionCellEntryActions actions);

}  // namespace moravel::gui
