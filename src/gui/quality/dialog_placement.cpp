/*
 * Fits a dialog into the main window's frame, or into the primary screen while that window is
 * missing or hidden.
 */
#include "gui/quality/dialog_placement.h"

#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace moravel::gui {

void place_quality_dialog(MoravelApp& app, QWidget* dialog, int width, int height) {
    constexpr int margin = 20;
    QRect area;
    if (QWidget* window = app.main_window(); window && window->isVisible()) area = window->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    else area = QRect(0, 0, 1920, 1080);
    const QSize least = dialog->minimumSize();
    // With an 800 pixel wide area, a width of 900 becomes 760. A minimum of 850 wins over that,
    // and the centring offset then stops at 0.
    const int w = std::max(least.width(), std::min(width, area.width() - 2 * margin));
    const int h = std::max(least.height(), std::min(height, area.height() - 2 * margin));
    dialog->resize(w, h);
    dialog->move(area.x() + std::max(0, (area.width() - w) / 2), area.y() + std::max(0, (area.height() - h) / 2));
}

}  // namespace moravel::gui
