#pragma once
// One QApplication per test process (offscreen unless a display is chosen),
// and a test folder used as the runtime data folder.
#include "core/paths.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace moravel::test {

inline QApplication* gui_app() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_gui";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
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
        gui_app();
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
    }
    TempDir dir_;
};

}  // namespace moravel::test
