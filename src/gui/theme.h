#pragma once
// The desktop theme: twelve colours stored on this machine, the named widget
// styles built from them, and recolouring an open window.
#include "core/record.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::gui {

struct DesktopThemeField {
    const char* key;
    const char* label_key;
    const char* default_color;
};

inline constexpr DesktopThemeField DESKTOP_THEME_FIELDS[] = {
    {"shell_bg", "theme_shell_bg", "#f3f5f8"},
    {"sidebar_bg", "theme_sidebar_bg", "#e8edf3"},
    {"content_bg", "theme_content_bg", "#f7f8fb"},
    {"card_bg", "theme_card_bg", "#ffffff"},
    {"text", "theme_text", "#1d2430"},
    {"muted", "theme_muted", "#5f6b7a"},
    {"accent", "theme_accent", "#1f4f82"},
    {"accent_soft", "theme_accent_soft", "#dce5ef"},
    {"accent_hover", "theme_accent_hover", "#cfd9e5"},
    {"tree_bg", "theme_tree_bg", "#ffffff"},
    {"tree_odd", "theme_tree_odd", "#f7f9fc"},
    {"tree_even", "theme_tree_even", "#ffffff"},
};

inline constexpr const char* DESKTOP_THEME_SETTING_KEY = "desktop_theme";
// The property that carries a widget's named style ("Card", "Title", ...).
inline constexpr const char* STYLE_PROPERTY = "moravelStyle";
// The property on the main window that holds a copy of the theme in use.
inline constexpr const char* WINDOW_THEME_PROPERTY = "_desktop_theme";

// DEFAULT_DESKTOP_THEME as a JSON object of the twelve keys.
const Json& default_desktop_theme();

// "#rrggbb" in lower case from "#rgb"/"rrggbb"/"#RRGGBB" texts; else the fallback.
std::string normalize_hex_color(const Json& value, std::string_view fallback);
// The twelve keys in order, each a valid colour (defaults key by key); other keys dropped.
Json normalize_desktop_theme(const Json& value);

// The app setting "desktop_theme" of the local store, normalised.
Json load_desktop_theme(const std::filesystem::path& db_path);
// Stores the normalised theme and returns what was stored, normalised.
Json save_desktop_theme(const std::filesystem::path& db_path, const Json& theme);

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

    Json load_desktop_theme();
    Json save_desktop_theme(const Json& theme);
    Json apply_desktop_theme(const Json& theme = Json(), bool persist = false);
    void build_style();

private:
    std::filesystem::path db_path_;
};

}  // namespace moravel::gui
