#pragma once
// The main window's remembered state in ui_state.json (settings folder): window
// geometry, current module, sidebar order and collapse, language, the keys the
// modules' descriptors name and the list states. Detail windows add their own
// keys; a save writes every key the document holds, known or not.
#include "core/record.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace moravel::gui {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool operator==(const WindowGeometry&) const = default;
};

// "WxH+X+Y" (each sign + or -); nothing unless the trimmed text is exactly that.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string format_window_geometry(const WindowGeometry& geometry);

// The geometry text made safe for `screen`: at least a third of the window
// stays on it, the size between 900x650 and the screen, else the fallback
// (screen less 80 pixels within 900x650..1520x900, at +60+40). Positions are
// relative to the screen's own corner. An empty rectangle counts as 1920x1080.
std::string safe_window_geometry(std::string_view geometry, const QRect& screen);
// The same rule on the screen the stored position lies on, else the window's
// own screen, else the primary one.
std::string safe_window_geometry(std::string_view geometry, const QWidget* window);

// Applies a stored geometry (made safe) and state ("zoomed" maximises).
void apply_window_geometry(QWidget* window, std::string_view geometry, std::string_view state);
// Opens a window at its stored geometry, fitted to the free area of the screen
// it lies on, else at `wanted` over its parent (see window_fit.h); "zoomed"
// maximises.
void restore_window_geometry(QWidget* window, std::string_view geometry, std::string_view state, QSize wanted);
// The window's geometry text (its normal geometry while maximised) and state.
std::string window_geometry_text(const QWidget* window);
std::string window_state_text(const QWidget* window);

// The document; an empty object when the file is missing, unreadable, not JSON
// or not an object.
Json load_ui_state(const std::filesystem::path& path);
// Writes the document (two-blank indent, UTF-8 as is) beside the file and
// renames it over, so the file holds the old or the new document. Throws AppError.
void write_ui_state_payload(const std::filesystem::path& path, const Json& document);

// The stored sidebar order made complete: keys of `known` (the default
// order) in stored order, each once, then the missing ones in default order;
// the default for a non-list.
std::vector<std::string> load_module_order(const Json& stored, const std::vector<std::string>& known);
// The same over the permission model's module list.
std::vector<std::string> load_module_order(const Json& stored);

}  // namespace moravel::gui
