#pragma once
// Answers the conflict dialog a window's save shows: waits for it over the
// window, reads the fields it names and clicks Reload or Keep editing, as the
// user would.
#include "gui/gui_app.h"
#include "gui/widgets/edit_conflict_dialog.h"

#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>

#include <vector>

namespace moravel::test {

// The labels the dialog named; empty when none showed within the time.
// `rows` gets each row as shown: the field, their value, the user's. Polled
// by a timer, so that a dialog run in a loop of its own is answered too.
inline QStringList answer_edit_conflict(QWidget* window, bool reload = true, std::vector<QStringList>* rows = nullptr,
                                        int timeout_ms = 15000) {
    QStringList named;
    bool answered = false;
    QPointer<QWidget> over(window);
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        gui::EditConflictDialog* dialog = nullptr;
        if (over)
            for (auto* shown : over->findChildren<gui::EditConflictDialog*>())
                if (shown->isVisible()) dialog = shown;
        if (!dialog) return;
        poll.stop();
        for (int row = 0; row < dialog->table()->rowCount(); ++row) {
            named << dialog->table()->item(row, 0)->text();
            if (rows)
                rows->push_back({dialog->table()->item(row, 0)->text(), dialog->table()->item(row, 1)->text(),
                                 dialog->table()->item(row, 2)->text()});
        }
        answered = true;
        dialog->findChild<QPushButton*>(reload ? QStringLiteral("edit_conflict_reload")
                                               : QStringLiteral("edit_conflict_keep_editing"))
            ->click();
    });
    poll.start();
    wait_until([&] { return answered; }, timeout_ms);
    poll.stop();
    QCoreApplication::processEvents();
    return named;
}

}  // namespace moravel::test
