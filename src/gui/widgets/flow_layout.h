#pragma once
// A layout that places its items left to right at their preferred sizes and
// starts a new line where the next item would not fit, so that a bar of
// labelled inputs wraps on a narrow window instead of squeezing its widgets
// over each other. Hidden widgets take no place.
#include <QLayout>
#include <QList>

namespace moravel::gui {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent, int horizontal_spacing = 6, int vertical_spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (or only measures); returns the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int horizontal_;
    int vertical_;
};

}  // namespace moravel::gui
