#pragma once
#include <QString>
#include <QWidget>

#include <functional>

namespace moravel::gui {

// A small hover text under the widget. `text` is asked each time the pointer
// enters, so the tooltip follows the current language. One per widget.
void add_tooltip(QWidget* widget, std::function<QString()> text);

}  // namespace moravel::gui
