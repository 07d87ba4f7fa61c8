/*
 * Draws a check box over the cells of one column and turns left clicks, Space and Select into
 * calls of the toggle callback, holding no tick state of its own. Painting and input both identify
 * a row by the id under RowIdRole, and painting asks is_ticked_ anew each time. Nothing is handled
 * until attach has stored the view and column and installed the event filters.
 */
#include "gui/widgets/tick_delegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace moravel::gui {

TickDelegate::TickDelegate(IsTicked is_ticked, Toggle toggle, QObject* parent)
    : RowTagDelegate(parent), is_ticked_(std::move(is_ticked)), toggle_(std::move(toggle)) {}

// The base fills the option first; clearing the text before that call would let it be filled in
// again.
void TickDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    RowTagDelegate::initStyleOption(option, index);
    option->text.clear();
    option->features &= ~QStyleOptionViewItem::HasDisplay;
}

// A 16x16 box in a 40x24 cell at (100, 50) lands at (112, 54), leaving 12 pixels at each side and
// 4 above and below.
QRect TickDelegate::box_rect(const QStyleOptionViewItem& option, const QWidget* widget) {
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionButton probe;
    const QRect indicator = style->subElementRect(QStyle::SE_CheckBoxIndicator, &probe, widget);
    QRect box(QPoint(0, 0), indicator.size().isValid() ? indicator.size() : QSize(16, 16));
    box.moveCenter(option.rect.center());
    return box;
}

void TickDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    RowTagDelegate::paint(painter, option, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionViewItem box(option);
    box.rect = box_rect(option, widget);
    box.state &= ~QStyle::State_HasFocus;
    // Without an is_ticked_ callback the row is drawn unticked.
    const bool ticked = is_ticked_ && is_ticked_(index.data(DataTableModel::RowIdRole).toString());
    box.state |= ticked ? QStyle::State_On : QStyle::State_Off;
    box.features |= QStyleOptionViewItem::HasCheckIndicator;
    box.checkState = ticked ? Qt::Checked : Qt::Unchecked;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
}

// Mouse events arrive at the viewport and key events at the view, so both are filtered. The view
// does not take ownership of the delegate. One delegate serves one view, as a second call
// overwrites view_ and column_.
void TickDelegate::attach(QAbstractItemView* view, int column) {
    view_ = view;
    column_ = column;
    view->setItemDelegateForColumn(column, this);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
}

bool TickDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (!view_ || !toggle_) return QObject::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    // The second press of a quick pair arrives as a double click, so two fast clicks toggle twice.
    if (watched == view_->viewport() && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = view_->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == column_) {
            toggle_(index.data(DataTableModel::RowIdRole).toString());
            return true;  // neither selects the row nor reaches other handlers
        }
    }
    if (watched == view_ && type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = view_->currentIndex();
        if ((key == Qt::Key_Space || key == Qt::Key_Select) && current.isValid()) {
            // The id is read from the tick column of the current row, so Space works whichever
            // column is current.
            toggle_(current.siblingAtColumn(column_).data(DataTableModel::RowIdRole).toString());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace moravel::gui
