#pragma once
// Checks of a window on a screen: its frame and every button a user can see
// lie inside the screen's free area, and a button outside any scroll area
// shows whole.
#include "gui/kit/layout_checks.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QRect>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <sstream>
#include <string>
#include <vector>

namespace moravel::test {

inline std::string rect_text(const QRect& r) {
    std::ostringstream out;
    out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

// The test platform's screen of that geometry.
inline QScreen* screen_of(const QRect& geometry) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry() == geometry) return screen;
    return nullptr;
}

inline QRect global_rect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// The faults of `window` on `area`, one line each; empty when it fits.
inline std::vector<std::string> off_screen(QWidget* window, const QRect& area) {
    std::vector<std::string> faults;
    if (!area.contains(window->frameGeometry()))
        faults.push_back("window " + rect_text(window->frameGeometry()) + " outside " + rect_text(area));
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->window() != window) continue;
        // A button in a scroll area counts where the area shows it; one
        // outside (a button row) shows whole.
        QWidget* shown_in = button;
        for (QWidget* up = button->parentWidget(); up && up != window; up = up->parentWidget())
            if (auto* scroll = qobject_cast<QAbstractScrollArea*>(up)) shown_in = scroll;
        if (!area.contains(global_rect(shown_in)))
            faults.push_back(control_name(button) + " at " + rect_text(global_rect(shown_in)));
        else if (shown_in == button && button->visibleRegion().boundingRect() != button->rect())
            faults.push_back(control_name(button) + " cut to " +
                             rect_text(button->visibleRegion().boundingRect()) + " of " + rect_text(button->rect()));
    }
    return faults;
}

}  // namespace moravel::test
