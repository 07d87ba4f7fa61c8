#include "gui/widgets/shown_text.h"

#include <QTextDocument>

namespace moravel::gui {

QString line_edit_text(const QString& text) {
    // QLineEdit's maxLength unless set otherwise.
    constexpr int MAX_LENGTH = 32767;
    return text.size() > MAX_LENGTH ? text.left(MAX_LENGTH) : text;
}

QString plain_text_edit_text(const QString& text) {
    // Through the document the entry holds, so that every break and space it
    // rewrites comes back as it would.
    QTextDocument document;
    document.setPlainText(text);
    return document.toPlainText();
}

}  // namespace moravel::gui
