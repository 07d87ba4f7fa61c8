/*
 * Converts window geometry to and from its text form, moves a stored place back onto a present
 * screen, and reads and writes the state document. A geometry text that cannot be parsed leads to
 * a default place, not to an error. The range rules run both when a geometry is saved and when it
 * is applied, since the screens may change in between. restore_window_geometry takes another way
 * and hands the parsed rectangle to the window-fit helper.
 */
#include "gui/shell/ui_state.h"
#include "gui/widgets/window_fit.h"

#include "core/fileutil.h"
#include "core/shared_tables.h"
#include "core/text.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <set>

namespace moravel::gui {

namespace {

// Reads an optional sign and up to nine digits at `pos`; nothing otherwise.
std::optional<int> read_number(std::string_view text, std::size_t& pos, bool signed_number) {
    int sign = 1;
    if (signed_number) {
        // A signed number must carry its sign, because the sign is also the separator: in
        // 1200x800+60-40 it divides the height from x and x from y.
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        if (text[pos] == '-') sign = -1;
        ++pos;
    }
    const std::size_t start = pos;
    long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Nine digits stay below 1000000000, so neither the sum nor the cast to int can overflow;
        // a tenth digit rejects the text.
        if (pos - start >= 9) return std::nullopt;  // no window is that large
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return static_cast<int>(sign * value);
}

QRect screen_rect_of(const QScreen* screen) { return screen ? screen->geometry() : QRect(); }

}  // namespace

std::optional<WindowGeometry> parse_window_geometry(std::string_view raw) {
    const std::string text = trim(raw);
    std::size_t pos = 0;
    WindowGeometry g;
    auto width = read_number(text, pos, false);
    if (!width || pos >= text.size() || text[pos] != 'x') return std::nullopt;
    ++pos;
    auto height = read_number(text, pos, false);
    if (!height) return std::nullopt;
    auto x = read_number(text, pos, true);
    if (!x) return std::nullopt;
    auto y = read_number(text, pos, true);
    if (!y || pos != text.size()) return std::nullopt;
    g.width = *width;
    g.height = *height;
    g.x = *x;
    g.y = *y;
    return g;
}

std::string format_window_geometry(const WindowGeometry& g) {
    // The plus sign is written for zero and positive values too, since the parser demands a sign:
    // 0 becomes +0 and -40 stays -40.
    auto signed_text = [](int value) { return (value < 0 ? "-" : "+") + std::to_string(value < 0 ? -value : value); };
    return std::to_string(g.width) + "x" + std::to_string(g.height) + signed_text(g.x) + signed_text(g.y);
}

std::string safe_window_geometry(std::string_view geometry, const QRect& screen) {
    const int origin_x = screen.isEmpty() ? 0 : screen.x();
    const int origin_y = screen.isEmpty() ? 0 : screen.y();
    const int screen_w = screen.isEmpty() ? 1920 : std::max(800, screen.width());
    const int screen_h = screen.isEmpty() ? 1080 : std::max(600, screen.height());
    // A 1366x768 screen at 0,0 gives 1286x688+60+40; on 1920x1080 the upper limits apply and give
    // 1520x900+60+40.
    const WindowGeometry fallback{std::clamp(screen_w - 80, 900, 1520), std::clamp(screen_h - 80, 650, 900),
                                  origin_x + 60, origin_y + 40};

    auto parsed = parse_window_geometry(geometry);
    if (!parsed) return format_window_geometry(fallback);
    WindowGeometry g = *parsed;
    // From here the position is relative to the screen: x 2000 on a screen that starts at 1920
    // counts as 80. The origin is added back at the end.
    g.x -= origin_x;
    g.y -= origin_y;
    if (g.x <= -10000 || g.y <= -10000) return format_window_geometry(fallback);  // a minimised window's place
    // A 1200x900 window gets margins of 160 and 120, so on a 1920x1080 screen x up to 1760 and y
    // up to 960 are kept and anything beyond takes the fallback.
    const int margin_x = std::clamp(g.width / 3, 80, 160);
    const int margin_y = std::clamp(g.height / 3, 80, 120);
    if (g.x > screen_w - margin_x || g.y > screen_h - margin_y) return format_window_geometry(fallback);
    // The minimum wins over the screen: on an 800 pixel wide screen the width still ends at 900.
    g.width = std::max(900, std::min(g.width, screen_w));
    g.height = std::max(650, std::min(g.height, screen_h));
    // A window that starts left of or above the screen is moved to its edge, so a relative x of
    // -50 becomes 0.
    g.x = std::max(0, g.x) + origin_x;
    g.y = std::max(0, g.y) + origin_y;
    return format_window_geometry(g);
}

std::string safe_window_geometry(std::string_view geometry, const QWidget* window) {
    const QScreen* screen = nullptr;
    // screenAt gives null when the point lies on no screen, for instance after a monitor was
    // unplugged; the next lines then choose another.
    if (auto parsed = parse_window_geometry(geometry)) screen = QGuiApplication::screenAt(QPoint(parsed->x, parsed->y));
    if (!screen && window) screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return safe_window_geometry(geometry, screen_rect_of(screen));
}

void apply_window_geometry(QWidget* window, std::string_view geometry, std::string_view state) {
    if (!window) return;
    // The inner call returns a well-formed text even for an empty one, so an unset geometry still
    // places the window at the fallback.
    if (auto g = parse_window_geometry(safe_window_geometry(geometry, window))) {
        window->setGeometry(g->x, g->y, g->width, g->height);
    }
    // Maximised after the geometry is set, so that the window has a normal size to return to. The
    // other state flags are kept.
    if (state == "zoomed") window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void restore_window_geometry(QWidget* window, std::string_view geometry, std::string_view state, QSize wanted) {
    if (!window) return;
    QRect remembered;
    // An unreadable text leaves the rectangle null, so the helper has no remembered place to use.
    if (auto g = parse_window_geometry(geometry)) remembered = QRect(g->x, g->y, g->width, g->height);
    fit_remembered_window(window, remembered, wanted);
    if (state == "zoomed") window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

std::string window_geometry_text(const QWidget* window) {
    if (!window) return {};
    // geometry() both ways: the frame is never counted, so the window does not
    // creep down by its title bar from start to start.
    QRect rect = window->geometry();
    if (window->isMaximized() && window->normalGeometry().isValid()) rect = window->normalGeometry();
    return safe_window_geometry(format_window_geometry({rect.width(), rect.height(), rect.x(), rect.y()}), window);
}

std::string window_state_text(const QWidget* window) {
    return window && window->isMaximized() ? "zoomed" : "normal";
}

Json load_ui_state(const std::filesystem::path& path) {
    const auto content = read_file(path);
    if (!content) return Json::object();
    return parse_record_json(*content);
}

void write_ui_state_payload(const std::filesystem::path& path, const Json& document) {
    // The replace handler writes a replacement character for invalid UTF-8, where the default
    // handler would throw and the save would be lost.
    atomic_write_file(path, document.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::vector<std::string> load_module_order(const Json& stored, const std::vector<std::string>& default_order) {
    std::vector<std::string> order;
    std::set<std::string, std::less<>> taken;
    auto known = [&](std::string_view key) {
        return std::find(default_order.begin(), default_order.end(), key) != default_order.end();
    };
    if (stored.is_array()) {
        for (const Json& entry : stored) {
            if (!entry.is_string()) continue;
            const std::string& key = entry.get_ref<const std::string&>();
            // The insert tests and marks the key in one go. Stored c, x, a, c with the defaults a,
            // b, c, d gives c, a here.
            if (known(key) && taken.insert(key).second) order.push_back(key);
        }
    }
    for (const std::string& key : default_order) {
        // The same set keeps placed keys from coming twice, so the example ends as c, a, b, d and
        // a newly added module lands after the stored ones.
        if (taken.insert(key).second) order.push_back(key);
    }
    return order;
}

std::vector<std::string> load_module_order(const Json& stored) {
    return load_module_order(stored, {DEFAULT_MODULE_ORDER.begin(), DEFAULT_MODULE_ORDER.end()});
}

}  // namespace moravel::gui
