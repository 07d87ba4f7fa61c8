#pragma once
// The dialog a save shows when another user changed the same fields
// meanwhile: each field by its label with the other user's value and the
// user's own. Nothing was saved; the user reloads (the window shows the stored
// record and keeps the edits that do not conflict) or keeps editing.
#include "core/record_edits.h"

#include <QDialog>

#include <vector>

class QTableWidget;

namespace moravel::gui {

class EditConflictDialog : public QDialog {
public:
    // Accepted: Reload; rejected: Keep editing.
    EditConflictDialog(const std::vector<EditConflict>& conflicts, QWidget* parent = nullptr);
    QTableWidget* table() const { return table_; }

private:
    QTableWidget* table_ = nullptr;
};

// A value as the dialog shows it: "(empty)" for nothing, texts as they are,
// lists and maps in short.
QString edit_conflict_value_text(const Json& value);

}  // namespace moravel::gui
