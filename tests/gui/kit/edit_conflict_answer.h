#pragma once
// Answers the conflict dialog a window's save shows: waits for it over the
// window, reads the fields it names and clicks Reload or Keep editing, as the
// user would.
#include "gui/gui_app.h"
#include "gui/widgets/edit_conflict_dialog.h"

#include <QPushButton>
#include <QStringList>
#include <QTableWidget>

#include <vector>

namespace moravel::test {

// The labels the dialog named; empty when none showed within the time.
// `rows` gets each row as shown: the field, their value, the user's.
inline QStringList answer_edit_conflict(QWidget* window, bool reload = true, std::vector<QStringList>* rows = nullptr,
                                        int timeout_ms = 15000) {
    gui::EditConflictDialog* dialog = nullptr;
    wait_until(
        [&] {
            for (auto* shown : window->findChildren<gui::EditConflictDialog*>())
                if (shown->isVisible()) dialog = shown;
            return dialog != nullptr;
        },
        timeout_ms);
    if (!dialog) return {};
    QStringList named;
    for (int row = 0; row < dialog->table()->rowCount(); ++row) {
        named << dialog->table()->item(row, 0)->text();
        if (rows)
            rows->push_back({dialog->table()->item(row, 0)->text(), dialog->table()->item(row, 1)->text(),
                             dialog->table()->item(row, 2)->text()});
    }
    dialog->findChild<QPushButton*>(reload ? QStringLiteral("edit_conflict_reload")
                                           : QStringLiteral("edit_conflict_keep_editing"))
        ->click();
    QCoreApplication::processEvents();
    return named;
}

}  // namespace moravel::test
