// What an entry gives back of a text, worked out without the entry, against
// the real QLineEdit and QPlainTextEdit given the same text.
#include "gui/widgets/shown_text.h"

#include "gui_app.h"

#include <QLineEdit>
#include <QPlainTextEdit>

using namespace moravel;
using namespace moravel::gui;

// The expected values come from the widgets themselves, so the helpers are held to what Qt really
// does. The application must exist before a widget is made.
TEST(ShownText, TheEntriesGiveBackWhatTheyWouldShow) {
    test::gui_app();
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"plain", QStringLiteral("Woven shirt")},
        {"empty", QString()},
        {"Windows breaks", QStringLiteral("first\r\nsecond\r\n")},
        {"old Mac breaks", QStringLiteral("first\rsecond")},
        {"no-break spaces", QString::fromUtf8("100%\u00a0cotton")},
        {"line and paragraph separators", QString::fromUtf8("a\u2028b\u2029c")},
        {"Vietnamese and blanks around", QString::fromUtf8("  Đường may lộ \t")},
        {"longer than an entry holds", QString(40000, QLatin1Char('x')) + QStringLiteral("\ny")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit line;
        line.setText(c.text);
        // A QLineEdit holds 32767 characters unless told otherwise, so the 40000 letters of the
        // last case come back cut.
        EXPECT_EQ(line_edit_text(c.text), line.text());
        QPlainTextEdit box;
        box.setPlainText(c.text);
        // The box keeps line breaks but gives each back as a single "\n": "first\r\nsecond\r\n"
        // returns as "first\nsecond\n".
        EXPECT_EQ(plain_text_edit_text(c.text), box.toPlainText());
    }
}
