#pragma once
// Where the quality dialogs open: their own size where the main window has
// room for it, else as much of it as fits (never below their minimum),
// centred over the main window.
class QWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

void place_quality_dialog(MoravelApp& app, QWidget* dialog, int width, int height);

}  // namespace moravel::gui
