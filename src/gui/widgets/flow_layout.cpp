/*
 * Wraps a row of items onto as many lines as the given width needs. One walk over the items,
 * arrange, serves both for measuring a height and for placing, so the height reported for a width
 * matches what setGeometry then lays out. Items that report themselves empty, as hidden widgets
 * do, are skipped in every measure.
 */
#include "gui/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace moravel::gui {

FlowLayout::FlowLayout(QWidget* parent, int horizontal_spacing, int vertical_spacing)
    : QLayout(parent), horizontal_(horizontal_spacing), vertical_(vertical_spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and the QLayout destructor does not delete them. Deleting an item
// leaves its widget to the widget's parent.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

QSize FlowLayout::minimumSize() const {
    // The widest item: the layout can always give each item a line of its own.
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One line of everything.
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // Spacing goes only between shown items: hints of 40 and 60 with spacing 6 give 106.
        width += hint.width() + (shown++ ? horizontal_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    bool any = false;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
        const int width = std::min(hint.width(), std::max(area.width(), 1));
        // The first item of a line never wraps, so no line stays empty. QRect::right() is one less
        // than the true edge, hence the + 1.
        if (x > area.x() && x + width > area.right() + 1) {
            x = area.x();
            y += line_height + vertical_;
            line_height = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
        x += width + horizontal_;
        line_height = std::max(line_height, hint.height());
        any = true;
    }
    const QMargins m = contentsMargins();
    // With items, y already includes the top margin; without them it is added here.
    return (any ? y + line_height - rect.y() : 0) + m.bottom() + (any ? 0 : m.top());
}

}  // namespace moravel::gui
