#pragma once
// The tick column of a list: a real check box in each row, painted over the
// row's colours, toggled by a click on the cell (which leaves the selection
// as it is) or by Space on the current row.
// Whether a row is ticked is asked by the row's id, so ticks follow rows
// through sorts and reloads.
#include "gui/widgets/data_table.h"

#include <QPointer>

#include <functional>

namespace moravel::gui {

class TickDelegate : public RowTagDelegate {
    Q_OBJECT
public:
    using IsTicked = std::function<bool(const QString& row_id)>;
    using Toggle = std::function<void(const QString& row_id)>;
    TickDelegate(IsTicked is_ticked, Toggle toggle, QObject* parent = nullptr);

    // Paints and takes clicks in `column` of `view`, and Space on its current row.
    void attach(QAbstractItemView* view, int column);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The check box's place in a cell.
    static QRect box_rect(const QStyleOptionViewItem& option, const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The row's colours without the cell's text.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QPointer<QAbstractItemView> view_;
    int column_ = -1;
    IsTicked is_ticked_;
    Toggle toggle_;
};

}  // namespace moravel::gui
