#pragma once
// The desktop theme: twelve colours stored on this machine, the named widget
// styles built from them, and recolouring an open window.
#include "core/record.h"
#include "data/desktop_theme.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::gui {

// The theme's colours and their setting live in the data layer.
using data::default_desktop_theme;
using data::DESKTOP_THEME_FIELDS;
using data::DESKTOP_THEME_SETTING_KEY;
using data::DesktopThemeField;
using data::normalize_desktop_theme;
using data::normalize_hex_color;

// The property that carries a widget's named style ("Card", "Title", ...).
inline constexpr const char* STYLE_PROPERTY = "moravelStyle";
// The property on the main window that holds a copy of the theme in use.
inline constexpr const char* WINDOW_THEME_PROPERTY = "_desktop_theme";

// The process-wide style sheet of every named style for the theme.
QString build_style_sheet(const Json& theme);
QColor theme_color(const Json& theme, std::string_view key);

// Gives a widget a named style and re-polishes it so the change shows.
void set_named_style(QWidget* widget, const QString& style);

// The theme carried by the widget's top-level window, or null when it carries none.
Json window_desktop_theme(const QWidget* widget);

// Recolours what the style sheet cannot reach: table stripes and the
// backgrounds of scrollable pages, in the widget and its secondary windows.
void apply_desktop_theme_to_widgets(QWidget* widget, const Json& theme);

// Load, save and apply of the theme in use; the application object owns one.
class DesktopThemeService {
public:
    explicit DesktopThemeService(std::filesystem::path db_path);

    Json desktop_theme;                 // normalised theme in use
    QPointer<QWidget> main_window;
    QString default_label_foreground;
    QString default_label_background;
    // Run after a theme is applied (the sidebar recolours its buttons here).
    std::vector<std::function<void(const Json&)>> on_applied;

    // Starts reading the stored theme on a worker of `runner`, so that the start
    // does not wait for the store; the next load_desktop_theme takes its result.
    void begin_loading(TaskRunner& runner);
    // The stored theme made the one in use; a store failure is raised.
    Json load_desktop_theme();
    Json save_desktop_theme(const Json& theme);
    Json apply_desktop_theme(const Json& theme = Json(), bool persist = false);
    void build_style();

private:
    std::filesystem::path db_path_;
    std::future<Json> pending_;
};

}  // namespace moravel::gui
