// A UTF-8 text of the lower layers as a QString.
#pragma once

#include <QString>

#include <string>

namespace moravel::gui {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace moravel::gui
