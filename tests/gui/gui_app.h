#pragma once
// One QApplication per test process (offscreen unless a display is chosen),
// and a test folder used as the runtime data folder.
#include "core/paths.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace moravel::test {

// The look every test starts from: the tests of one program share the
// process, and a shown main window leaves its theme on the application.
struct ApplicationLook {
    QString style;
    QPalette palette;
    QFont font;
};
inline ApplicationLook& first_application_look() {
    static ApplicationLook look;
    return look;
}

inline QApplication* gui_app() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_gui";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        first_application_look() = {QApplication::style()->name(), QApplication::palette(), QApplication::font()};
        return made;
    }();
    return app;
}

inline void reset_application_look() {
    QApplication* app = gui_app();
    const ApplicationLook& look = first_application_look();
    app->setStyleSheet(QString());
    if (QApplication::style()->name() != look.style) QApplication::setStyle(look.style);
    QApplication::setPalette(look.palette);
    QApplication::setFont(look.font);
}

// What a test's helpers started for it alone (a local server), ended when the test ends.
inline std::function<void()>& gui_test_cleanup() {
    static std::function<void()> cleanup;
    return cleanup;
}

// Runs the event loop until `done` holds or the time runs out.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

class GuiTest : public ::testing::Test {
protected:
    GuiTest() { gui_app(); }  // before the widgets a fixture holds
    void SetUp() override {
        reset_application_look();
        RuntimePaths paths = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
        init_runtime_paths(paths);
    }
    void TearDown() override {
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->parentWidget()) windows.append(widget);
        }
        for (const auto& window : windows) delete window.data();
        QCoreApplication::processEvents();
        if (auto cleanup = std::exchange(gui_test_cleanup(), nullptr)) cleanup();
    }
    TempDir dir_;
};

}  // namespace moravel::test
