#pragma once
// Geometry checks of a laid-out area: no two of its visible controls overlap,
// each lies inside the area and none is squeezed below what its text needs.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace moravel::test {

// Runs the pending layout passes until none is left, so a check after a resize
// does not depend on how fast a loaded machine gets to them.
inline void settle_layouts() {
    for (int pass = 0; pass < 8; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

inline std::string control_name(const QWidget* widget) {
    return std::string(widget->metaObject()->className()) + " '" + widget->property("text").toString().toStdString() +
           "'";
}

// The faults found, one line each; empty when the layout holds.
inline std::vector<std::string> layout_faults(QWidget* area) {
    std::vector<QWidget*> shown;
    for (QWidget* widget : area->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QLabel*>(widget) || qobject_cast<QComboBox*>(widget) ||
                             qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractButton*>(widget);
        QWidget* parent = widget->parentWidget();
        const bool part = qobject_cast<QComboBox*>(parent) || qobject_cast<QLineEdit*>(parent);
        if (control && !part && widget->isVisible()) shown.push_back(widget);
    }
    std::vector<std::string> faults;
    if (shown.empty()) faults.push_back("no control shown");
    const QRect bounds(area->mapToGlobal(QPoint(0, 0)), area->size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        QWidget* a = shown[i];
        const QRect ra(a->mapToGlobal(QPoint(0, 0)), a->size());
        if (!bounds.contains(ra)) faults.push_back(control_name(a) + " outside the area");
        if (a->width() < a->minimumSizeHint().width()) faults.push_back(control_name(a) + " squeezed");
        if (auto* label = qobject_cast<QLabel*>(a); label && !label->wordWrap() &&
                                                    a->width() < label->fontMetrics().horizontalAdvance(label->text()))
            faults.push_back(control_name(a) + " cut");
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* b = shown[j];
            if (ra.intersects(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())))
                faults.push_back(control_name(a) + " over " + control_name(b));
        }
    }
    return faults;
}

}  // namespace moravel::test
