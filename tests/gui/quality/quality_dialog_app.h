#pragma once
// The quality dialogs' tests: the shell alone, signed in against the real
// moravel-server of a DataServerTest, with the main window shown.
#include "gui/signed_in_app.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>

namespace moravel::test {

inline std::unique_ptr<MoravelApp> start_shell_app(const std::string& token, const std::string& role = "admin",
                                                   QSize size = QSize(1240, 760)) {
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                          {"session_token", token}};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    app->main_window()->resize(size);
    app->main_window()->show();
    QApplication::processEvents();
    return app;
}

// The main window with `dialog` painted where it stands over it, as a user
// sees the screen; saved as `name`.png into MORAVEL_TEST_SHOTS when that is set.
inline void shoot_over_main_window(QWidget* main_window, QWidget* dialog, const QString& name) {
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    QApplication::processEvents();
    if (shots.isEmpty()) return;
    QPixmap screen = main_window->grab();
    {
        QPainter painter(&screen);
        const QPoint at = dialog->frameGeometry().topLeft() - main_window->frameGeometry().topLeft();
        painter.drawPixmap(at, dialog->grab());
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawRect(QRect(at, dialog->size()).adjusted(0, 0, -1, -1));
    }
    QDir().mkpath(shots);
    screen.save(QDir(shots).filePath(name + QStringLiteral(".png")));
}

}  // namespace moravel::test
