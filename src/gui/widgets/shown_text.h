#pragma once
// What an entry gives back of a text it was given: a form builds some of its
// pages when first shown, and a save before then reads the values of a page
// not built as its entries would give them.
#include <QString>

namespace moravel::gui {

// A QLineEdit's text: cut at the entry's default maximum length.
QString line_edit_text(const QString& text);
// A QPlainTextEdit's text: line and paragraph breaks as "\n", no-break spaces as spaces.
QString plain_text_edit_text(const QString& text);

}  // namespace moravel::gui
