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
#include <QRect>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

// The screens of the offscreen platform: a desktop as primary, and two
// laptops far to its right for the tests of windows on small screens.
inline const QRect LAPTOP_1240(4000, 0, 1240, 760);
inline const QRect LAPTOP_1366(6000, 0, 1366, 768);

inline std::string offscreen_screens_json() {
    auto screen = [](const char* name, const QRect& r) {
        return std::string("{\"name\": \"") + name + "\", \"x\": " + std::to_string(r.x()) +
               ", \"y\": " + std::to_string(r.y()) + ", \"width\": " + std::to_string(r.width()) +
               ", \"height\": " + std::to_string(r.height()) +
               ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}";
    };
    return "{\"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": true, \"screens\": [" +
           screen("Desktop", QRect(0, 0, 1920, 1080)) + ", " + screen("Laptop1240", LAPTOP_1240) + ", " +
           screen("Laptop1366", LAPTOP_1366) + "]}";
}

inline QApplication* gui_app() {
    static QApplication* app = [] {
        std::filesystem::path screens;
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty() || platform == "offscreen") {
            screens = std::filesystem::temp_directory_path() /
                      ("moravel-test-screens-" + std::to_string(QCoreApplication::applicationPid()) + ".json");
            std::ofstream(screens) << offscreen_screens_json();
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.string().c_str());
        }
        static int argc = 1;
        static char name[] = "test_gui";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        // Read once when the platform starts; child processes get the plain platform.
        if (!screens.empty()) {
            std::error_code ignored;
            std::filesystem::remove(screens, ignored);
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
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
