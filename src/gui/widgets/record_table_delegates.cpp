/*
 * Cell editors for a record table: a combo box for choice columns and a validated line edit for
 * number columns, installed by column kind. The view calls createEditor, then setEditorData, and
 * setModelData on commit. The choice steps look their column up again through the index's model,
 * so the delegates hold no state between calls.
 */
#include "gui/widgets/record_table_delegates.h"

#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace moravel::gui {

namespace {

// Null when the index belongs to another model, such as a proxy, or its column is out of range;
// callers then leave out the column's special handling.
const RecordColumn* column_spec(const QModelIndex& index) {
    auto* model = qobject_cast<const RecordTableModel*>(index.model());
    if (!model || index.column() < 0 || index.column() >= model->columnCount()) return nullptr;
    return &model->columns()[static_cast<std::size_t>(index.column())];
}

}  // namespace

// Accepts "12", "12.5", ".5" and an empty text, but no sign, comma or space. The edit owns the
// validator.
void set_number_input(QLineEdit* edit) {
    static const QRegularExpression number(QStringLiteral("^[0-9]*\\.?[0-9]*$"));
    edit->setValidator(new QRegularExpressionValidator(number, edit));
}

ChoiceDelegate::ChoiceDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* ChoiceDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* box = new QComboBox(parent);
    const RecordColumn* spec = column_spec(index);
    box->setEditable(spec && spec->free_text);
    if (auto* model = qobject_cast<const RecordTableModel*>(index.model()))
        for (const auto& value : model->offered(index.row(), index.column())) box->addItem(qs(value));
    return box;
}

void ChoiceDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* box = static_cast<QComboBox*>(editor);
    const RecordColumn* spec = column_spec(index);
    QString own = index.data(Qt::EditRole).toString();
    int at = box->findText(own);
    // The exact search is case-sensitive: a stored "pcs" misses an offered "PCS", and the second
    // search finds it in upper case.
    if (at < 0 && spec && spec->upper_own_value) at = box->findText(own.toUpper());
    if (at >= 0) box->setCurrentIndex(at);
    else if (box->isEditable()) box->setEditText(own);
}

void ChoiceDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* box = static_cast<QComboBox*>(editor);
    const RecordColumn* spec = column_spec(index);
    QString chosen = box->currentText();
    // The cell keeps its own spelling ("pcs") until another value is chosen.
    if (spec && spec->upper_own_value && chosen == index.data(Qt::EditRole).toString().toUpper()) return;
    // With a free-text column this may be a text that was never offered.
    model->setData(index, chosen, Qt::EditRole);
}

NumberDelegate::NumberDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* NumberDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        // Looser than set_number_input: "$ -1,234.50" and "15 %" pass, while "-$5" does not
        // because the sign must follow the dollar. Commas may stand anywhere before the point, and
        // the text reaches the model with its symbols still in it.
        static const QRegularExpression number(QStringLiteral("^\\s*\\$?\\s*-?[0-9,]*\\.?[0-9]*\\s*%?\\s*$"));
        edit->setValidator(new QRegularExpressionValidator(number, edit));
    }
    return editor;
}

// The kinds are read once, so the model's columns must be in place before this call. The view does
// not take ownership of a column delegate, hence the view as each one's parent. Text columns are
// left as they are.
void set_record_delegates(QAbstractItemView* view, const RecordTableModel& model) {
    for (int column = 0; column < model.columnCount(); ++column) {
        switch (model.columns()[static_cast<std::size_t>(column)].kind) {
        case RecordColumn::Kind::Choice: view->setItemDelegateForColumn(column, new ChoiceDelegate(view)); break;
        case RecordColumn::Kind::Number: view->setItemDelegateForColumn(column, new NumberDelegate(view)); break;
        case RecordColumn::Kind::Text: break;
        }
    }
}

}  // namespace moravel::gui
