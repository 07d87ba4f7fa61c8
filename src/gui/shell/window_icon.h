#pragma once
// The icon every window of the system carries, and the pages the shell
// builds itself: the placeholder of a module not built yet and the
// vertically scrolling container of the settings and role pages.
#include <QIcon>
#include <QImage>

#include <filesystem>
#include <string_view>

class QLabel;
class QWidget;

namespace moravel::gui {

inline constexpr int WINDOW_ICON_SIZES[] = {16, 24, 32, 48, 64};

// A path below the program folder (the source tree in a development run).
std::filesystem::path resolve_runtime_asset(std::string_view relative);
// The application's own drawing: a shirt on a rounded square in the accent blue.
QImage draw_app_icon(int size);
// assets/orlan_erp_app.png in every icon size when it is there and readable,
// else the drawing in every size.
QIcon app_icon();
// Gives the window the icon; `make_default` also makes it the icon of every
// window created later. Never fails.
void apply_window_icon(QWidget* window, bool make_default = false);

// The placeholder page's three labels (title, subtitle, notice).
struct PlaceholderLabels {
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    QLabel* notice = nullptr;
};
PlaceholderLabels build_placeholder_page(QWidget* page);

// A scroll area filling `page` that scrolls only vertically; its content
// follows the page's width. Returns the content frame.
QWidget* create_scrollable_module_content(QWidget* page);

}  // namespace moravel::gui
