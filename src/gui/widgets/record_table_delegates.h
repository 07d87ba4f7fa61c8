#pragma once
// Cell editors of a RecordTableModel's columns: a choice list and a number
// entry, each taking what the column's spec says.
#include <QStyledItemDelegate>

#include <functional>
#include <string>
#include <vector>

class QAbstractItemView;
class QLineEdit;

namespace moravel::gui {

// The accepted number form while typing: empty, or digits with at most one point.
void set_number_input(QLineEdit* edit);

// A choice list as a cell editor. Over a RecordTableModel it offers the
// column's choices (the cell's own value first when the list lacks it), takes
// typed text for a free column and keeps an own spelling ("pcs") until another
// value is chosen for an upper-cased one.
class ChoiceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ChoiceDelegate(QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// A number entry: the catalogue's number texts ("1,250.5", "$3.10", "5%") or blank.
class NumberDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NumberDelegate(QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class RecordTableModel;

// Puts the delegate each column's kind needs on `view`'s columns.
void set_record_delegates(QAbstractItemView* view, const RecordTableModel& model);

}  // namespace moravel::gui
