/*
 * Builds a modal table that sets each conflicting field's stored value beside the user's own, and
 * turns both values into short display text. The constructor reads the conflicts once to fill the
 * table and keeps no link to them afterwards. The two buttons just end the dialog as accepted or
 * rejected, so acting on the choice, reloading included, is left to the caller.
 */
#include "gui/widgets/edit_conflict_dialog.h"

#include "core/text.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace moravel::gui {

QString edit_conflict_value_text(const Json& value) {
    if (value.is_null()) return QStringLiteral("(empty)");
    if (value.is_array() || value.is_object()) {
        // Lists and maps are shown as JSON of at most 200 bytes: a dump of 201 is cut to its first
        // 197 and gets three dots, while one of exactly 200 stays whole.
        std::string text = dump_json(value);
        if (text.size() > 200) text = text.substr(0, 197) + "...";
        return qs(text);
    }
    const std::string text = json_text(value);
    // Text made of blanks alone also counts as empty, since the cell would otherwise look blank;
    // other text keeps its outer spaces, because trim only serves the test.
    return trim(text).empty() ? QStringLiteral("(empty)") : qs(text);
}

EditConflictDialog::EditConflictDialog(const std::vector<EditConflict>& conflicts, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("edit_conflict_dialog"));
    setWindowTitle(QStringLiteral("Changed by another user"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Another user saved these fields while you were editing. "
                                            "Nothing was saved."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    table_ = new QTableWidget(static_cast<int>(conflicts.size()), 3, this);
    table_->setObjectName(QStringLiteral("edit_conflict_fields"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Field"), QStringLiteral("Their value"), QStringLiteral("Your value")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int row = 0; row < static_cast<int>(conflicts.size()); ++row) {
        const EditConflict& conflict = conflicts[static_cast<std::size_t>(row)];
        const QString texts[] = {qs(conflict.label), edit_conflict_value_text(conflict.stored),
                                 edit_conflict_value_text(conflict.mine)};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            // The tooltip carries the same text, as a stretched column can be too narrow to show
            // it whole.
            item->setToolTip(texts[column]);
            table_->setItem(row, column, item);
        }
    }
    layout->addWidget(table_, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* reload = buttons->addButton(QStringLiteral("Reload"), QDialogButtonBox::AcceptRole);
    reload->setObjectName(QStringLiteral("edit_conflict_reload"));
    reload->setToolTip(QStringLiteral("Show the stored record and keep your edits of the other fields"));
    QPushButton* keep = buttons->addButton(QStringLiteral("Keep editing"), QDialogButtonBox::RejectRole);
    keep->setObjectName(QStringLiteral("edit_conflict_keep_editing"));
    // Return picks this button, so a key pressed out of habit leaves the user in the edit instead
    // of reloading.
    keep->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    fit_window(this, QSize(560, 300));
}

}  // namespace moravel::gui
