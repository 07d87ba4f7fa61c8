/*
 * Shows a parentless label below a widget while the pointer is over it. An event filter object,
 * owned by the widget, opens the label on Enter and closes it on Leave, a press, hiding or its own
 * destruction.
 */
#include "gui/widgets/tooltip.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace moravel::gui {

namespace {

class HoverTip : public QObject {
public:
    HoverTip(QWidget* widget, std::function<QString()> text) : QObject(widget), widget_(widget), text_(std::move(text)) {
        setObjectName(QStringLiteral("moravel_hover_tip"));
        widget->installEventFilter(this);
    }
    ~HoverTip() override { hide_tip(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_) {
            switch (event->type()) {
            case QEvent::Enter:
                show_tip();
                break;
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::Hide:
                hide_tip();
                break;
            default:
                break;
            }
        }
        // Events are only observed, so the widget still receives them all.
        return false;
    }

private:
    void show_tip() {
        // Closing any earlier label first keeps a repeated Enter from leaving one behind that tip_
        // no longer points to.
        hide_tip();
        if (!widget_) return;
        auto* label = new QLabel(text_ ? text_() : QString(), nullptr,
                                 Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        label->setAttribute(Qt::WA_ShowWithoutActivating);
        // The label has no parent to free it, so closing deletes it; tip_ is a QPointer and
        // becomes null if the label goes first.
        label->setAttribute(Qt::WA_DeleteOnClose);
        label->setStyleSheet(QStringLiteral(
            "QLabel { background-color: #ffffe0; color: #1d2430; border: 1px solid #5f6b7a; padding: 5px; }"));
        label->adjustSize();
        label->move(widget_->mapToGlobal(QPoint(0, widget_->height() + 3)));
        label->show();
        tip_ = label;
    }
    void hide_tip() {
        if (tip_) tip_->close();
        tip_ = nullptr;
    }

    QPointer<QWidget> widget_;
    std::function<QString()> text_;
    QPointer<QLabel> tip_;
};

}  // namespace

void add_tooltip(QWidget* widget, std::function<QString()> text) {
    if (!widget) return;
    // Only direct children are searched, so the tips of nested widgets stay. Deleting the old
    // filter also closes its open label.
    for (QObject* existing :
         widget->findChildren<QObject*>(QStringLiteral("moravel_hover_tip"), Qt::FindDirectChildrenOnly)) {
        delete existing;
    }
    new HoverTip(widget, std::move(text));
}

}  // namespace moravel::gui
