/*
 * Sizes and places windows so that they stay, frame included, within the available area of a
 * screen. The fitting functions subtract the frame margins from that area to get the room, let
 * make_room lower whatever keeps the window too large, and only then work out a size and position
 * for setGeometry, which takes a rectangle without the frame. That order matters because make_room
 * can change the minimum and maximum that the size is computed from.
 */
#include "gui/widgets/window_fit.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace moravel::gui {

namespace {

// A title bar and border as most window systems draw them, for a window that
// has no frame yet (before it is first shown).
const QMargins USUAL_FRAME(8, 32, 8, 8);

// Dynamic property set on a window once its layout has moved into a scroll area, so that later
// fits do not wrap it again.
const char* const SCROLLED_PROPERTY = "moravelContentScrolls";

// An area of 1920x1040 at (0, 0) less the usual frame leaves 1904x1000 at (8, 32). At least one
// pixel remains each way, however small the area.
QRect room_of(const QRect& area, const QMargins& frame) {
    QRect room = area.marginsRemoved(frame);
    if (room.width() < 1) room.setWidth(1);
    if (room.height() < 1) room.setHeight(1);
    return room;
}

// The size is cut first, since std::clamp needs its upper bound not to be below the lower one.
// With a room 1904 wide from 8, a rectangle 400 wide at 1700 moves left to 1512.
QRect moved_inside(QRect rect, const QRect& room) {
    rect.setSize(rect.size().boundedTo(room.size()));
    rect.moveLeft(std::clamp(rect.left(), room.left(), room.left() + room.width() - rect.width()));
    rect.moveTop(std::clamp(rect.top(), room.top(), room.top() + room.height() - rect.height()));
    return rect;
}

// Buttons, labels and spacing only, with at least one button: a dialog's foot.
bool holds_only_buttons(QLayoutItem* item, int& buttons) {
    if (item->spacerItem()) return true;
    if (QWidget* widget = item->widget()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QDialogButtonBox*>(widget)) {
            ++buttons;
            return true;
        }
        // A label is accepted but not counted, so is_button_row turns down a row of labels alone.
        return qobject_cast<QLabel*>(widget) != nullptr;
    }
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i)
            if (!holds_only_buttons(layout->itemAt(i), buttons)) return false;
        return true;
    }
    return false;
}

bool is_button_row(QLayoutItem* item) {
    int buttons = 0;
    return holds_only_buttons(item, buttons) && buttons > 0;
}

// What the window needs at least: its own minimum or its layout's, the larger.
QSize least_size(const QWidget* window) { return window->minimumSize().expandedTo(window->minimumSizeHint()); }

// Lowers what keeps `window` larger than `room`: content that cannot shrink
// scrolls, and a minimum (or a fixed size) larger than the room comes down.
void make_room(QWidget* window, const QSize& room) {
    const QSize needed = window->minimumSizeHint();
    if (needed.width() > room.width() || needed.height() > room.height()) scroll_content_keeping_buttons(window);
    const QSize minimum = window->minimumSize();
    const QSize maximum = window->maximumSize();
    // Taken before the minimum is lowered, as the two would differ afterwards. A window fixed at
    // 800x900 in a room of 1904x700 ends up fixed at 800x700.
    const bool fixed = minimum == maximum;
    if (minimum.width() > room.width() || minimum.height() > room.height())
        window->setMinimumSize(minimum.boundedTo(room));
    if (fixed && (maximum.width() > room.width() || maximum.height() > room.height()))
        window->setMaximumSize(maximum.boundedTo(room));
}

// A null rectangle, for no parent or a hidden one, makes fitted_window_rect place the window by
// the room instead.
QRect shown_parent_frame(const QWidget* window) {
    const QWidget* parent = window->parentWidget();
    if (!parent) return {};
    const QWidget* top = parent->window();
    return top->isVisible() ? top->frameGeometry() : QRect();
}

}  // namespace

QMargins window_frame_margins(const QWidget* window) {
    if (!window) return {};
    const QWidget* top = window->window();
    if (top->windowFlags() & Qt::FramelessWindowHint) return {};
    if (const QWindow* handle = top->windowHandle()) {
        // All-zero margins count as not yet known and fall through to the usual frame.
        const QMargins real = handle->frameMargins();
        if (!real.isNull()) return real;
    }
    return USUAL_FRAME;
}

QRect available_screen_area(const QWidget* window) {
    QScreen* screen = nullptr;
    if (window) {
        // The parent's screen goes first, so a child window is fitted where its parent is.
        if (const QWidget* parent = window->parentWidget()) screen = parent->window()->screen();
        if (!screen) screen = window->screen();
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// With a valid anchor the window is centred on it and then pushed inside the room. Otherwise it is
// centred across, with a third of the spare height above: 600x400 in a room of 1904x1000 at (8,
// 32) goes to (660, 232).
QRect fitted_window_rect(QSize wanted, const QRect& area, const QRect& anchor, const QMargins& frame) {
    const QRect room = room_of(area, frame);
    const QSize size = wanted.boundedTo(room.size()).expandedTo(QSize(1, 1));
    QRect rect(QPoint(0, 0), size);
    if (anchor.isValid()) {
        rect.moveCenter(anchor.center());
    } else {
        rect.moveLeft(room.left() + (room.width() - size.width()) / 2);
        rect.moveTop(room.top() + (room.height() - size.height()) / 3);
    }
    return moved_inside(rect, room);
}

QRect kept_inside(const QRect& rect, const QRect& area, const QMargins& frame) {
    return moved_inside(rect, room_of(area, frame));
}

// Returns true only when this call wrapped the content.
bool scroll_content_keeping_buttons(QWidget* window) {
    // A main window lays out its own bars; only plain layouts are moved.
    if (!window || qobject_cast<QMainWindow*>(window) || window->property(SCROLLED_PROPERTY).toBool()) return false;
    QLayout* layout = window->layout();
    if (!layout) return false;
    window->setProperty(SCROLLED_PROPERTY, true);
    const QMargins margins = layout->contentsMargins();
    QLayoutItem* foot = nullptr;
    if (auto* box = qobject_cast<QBoxLayout*>(layout); box && box->direction() == QBoxLayout::TopToBottom) {
        // Only the last item that is not a spacer can become the foot. It is taken out before the
        // layout moves, which keeps the buttons outside the scrolled part.
        for (int i = box->count() - 1; i >= 0; --i) {
            QLayoutItem* item = box->itemAt(i);
            if (item->spacerItem()) continue;
            if (is_button_row(item)) foot = box->takeAt(i);
            break;
        }
    }
    auto* content = new QWidget();
    content->setObjectName("fittedContentArea");
    content->setLayout(layout);  // takes the layout, and the widgets it holds, from the window
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName("fittedContent");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    // A widget holds one layout at a time, so this one can be installed only after the old layout
    // has gone to content.
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(scroll, 1);
    if (foot) {
        auto* row = new QVBoxLayout();
        // The new outer layout has no margins, so the foot is given the old side and bottom ones.
        row->setContentsMargins(margins.left(), 8, margins.right(), margins.bottom());
        if (QLayout* buttons = foot->layout()) {
            row->addLayout(buttons);
        } else if (QWidget* button = foot->widget()) {
            row->addWidget(button);
            // takeAt handed over the item that wrapped the widget, and addWidget makes a new one,
            // so the old wrapper is freed here. A nested layout is its own item and lives on in
            // the row.
            delete foot;
        }
        column->addLayout(row);
    }
    return true;
}

QRect fit_window(QWidget* window, QSize wanted, const QRect& given) {
    if (!window) return {};
    const QRect area = given.isValid() ? given : available_screen_area(window);
    const QMargins frame = window_frame_margins(window);
    const QSize room = room_of(area, frame).size();
    make_room(window, room);
    // The later limits win: the minimum raises the wanted size, then the maximum and finally the
    // room cap it. Wanting 300x200 with a least size of 400x250 gives 400x250 if both caps are
    // larger.
    const QSize size = wanted.expandedTo(least_size(window)).boundedTo(window->maximumSize()).boundedTo(room);
    const QRect rect = fitted_window_rect(size, area, shown_parent_frame(window), frame);
    window->setGeometry(rect);
    return rect;
}

// Starts from the current geometry, so a window that already fits keeps its place.
QRect keep_window_inside(QWidget* window, const QRect& given) {
    if (!window) return {};
    const QRect area = given.isValid() ? given : available_screen_area(window);
    const QMargins frame = window_frame_margins(window);
    make_room(window, room_of(area, frame).size());
    QRect rect = window->geometry();
    rect.setSize(rect.size().expandedTo(least_size(window)).boundedTo(window->maximumSize()));
    rect = kept_inside(rect, area, frame);
    window->setGeometry(rect);
    return rect;
}

QRect fit_remembered_window(QWidget* window, const QRect& remembered, QSize wanted) {
    if (!window) return {};
    if (remembered.isValid()) {
        // Its title bar must be on a screen for the user to reach it.
        const QPoint title = remembered.topLeft() + QPoint(std::min(remembered.width() / 2, 80), 0);
        if (const QScreen* screen = QGuiApplication::screenAt(title)) {
            // screenAt goes by the whole screen, so this also rules out a point under a taskbar or
            // panel.
            if (screen->availableGeometry().contains(title)) {
                // Set first because keep_window_inside reads the window's current geometry.
                window->setGeometry(remembered);
                return keep_window_inside(window, screen->availableGeometry());
            }
        }
        // The position is out of reach, but the remembered size is still used in place of the
        // wanted one.
        wanted = remembered.size();
    }
    return fit_window(window, wanted);
}

QRect fit_window_beside(QWidget* window, QSize wanted, const QWidget* anchor) {
    if (!window) return {};
    if (!anchor || !anchor->isVisible()) return fit_window(window, wanted);
    QScreen* screen = anchor->window()->screen();
    const QRect area = screen ? screen->availableGeometry() : available_screen_area(window);
    const QMargins frame = window_frame_margins(window);
    const QRect room = room_of(area, frame);
    make_room(window, room.size());
    const QSize size = wanted.expandedTo(least_size(window)).boundedTo(window->maximumSize()).boundedTo(room.size());
    const QRect beside(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // QRect::right() is the last pixel inside, hence the 1; the 8 is the gap. An anchor 200 wide
    // at 100 with a left frame of 8 puts the content at 316. If the right side lacks space, the
    // window goes to the left with the same gap.
    QRect rect(QPoint(beside.right() + 1 + 8 + frame.left(), beside.top()), size);
    if (rect.right() + frame.right() > area.right())
        rect.moveRight(beside.left() - 1 - 8 - frame.right());
    // When neither side has enough space, this pulls the window back into the room, where it may
    // cover the anchor.
    rect = moved_inside(rect, room);
    window->setGeometry(rect);
    return rect;
}

}  // namespace moravel::gui
