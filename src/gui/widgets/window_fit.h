#pragma once
// Windows that fit the screen: the room a window may take (the screen's
// available geometry, task bars left out, less the window's frame) and the
// place of a window inside it. Every dialog and the main window open through
// here, so that a laptop's screen shows each one whole with its buttons.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace moravel::gui {

// The frame the window system draws around `window`: the real one once the
// window has one, else the size of a usual title bar and border.
QMargins window_frame_margins(const QWidget* window);

// The screen area `window` opens in: the available geometry of its parent's
// screen, else of the screen its own geometry lies on, else of the primary one.
QRect available_screen_area(const QWidget* window);

// The content rectangle of a window that wants `wanted` inside `area` with
// its frame: no larger than the room, centred on `anchor` (the parent's
// frame) when it is valid, else across `area` and a third from its top;
// moved so that its frame lies inside `area`.
QRect fitted_window_rect(QSize wanted, const QRect& area, const QRect& anchor = QRect(),
                         const QMargins& frame = QMargins());

// `rect` kept where it is where it fits, shrunk to the room and moved inside
// `area` where it does not (a geometry remembered on a larger screen).
QRect kept_inside(const QRect& rect, const QRect& area, const QMargins& frame = QMargins());

// Puts the content of `window` (everything its layout holds but the button
// row at its foot) into a scroll area, so that content taller or wider than
// the screen scrolls while the buttons stay in view. The button row is the
// last item of a top-to-bottom layout that holds only buttons, labels and
// spacing. False when there was nothing to move or it was moved before.
bool scroll_content_keeping_buttons(QWidget* window);

// Opens `window` at the size it wants inside `area` (its screen's available
// area when `area` is not valid), centred on its parent when the parent is
// shown. Minimum and maximum sizes larger than the room are lowered to it,
// and content that cannot shrink that far scrolls with its buttons kept.
// Returns the content rectangle given.
QRect fit_window(QWidget* window, QSize wanted, const QRect& area = QRect());

// The same for a window already placed: it keeps its place where it fits.
QRect keep_window_inside(QWidget* window, const QRect& area = QRect());

// Opens `window` at `remembered` (a geometry an earlier session stored) when
// that lies on one of the screens, fitted to that screen's free area; else,
// or without one, as fit_window does at the remembered size or `wanted`.
QRect fit_remembered_window(QWidget* window, const QRect& remembered, QSize wanted);

// Opens `window` at the size it wants beside `anchor` (a button or field it
// belongs to): right of it, or left where the right has no room, its top at
// the anchor's, all of it inside the anchor's screen's free area.
QRect fit_window_beside(QWidget* window, QSize wanted, const QWidget* anchor);

}  // namespace moravel::gui
