/*
 * Checks that a saved desktop theme survives a restart and reaches the window, and that reading it
 * on a worker passes on both the value and a failure. The fixture prepares local storage and
 * restores the toolkit's look; the second test needs only a database file and a task runner.
 */
#include "core/fileutil.h"
#include "data/desktop_theme.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/schema.h"

using namespace moravel;
using namespace moravel::gui;

namespace {

class ThemeAtStart : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Taken before any window exists, as creating one replaces the font.
        font_ = QApplication::font();
        ensure_runtime_storage(runtime_paths());
        // No server answers on port 1: the session reads the local store.
        write_text_file(runtime_paths().server_settings_path,
                        R"({"data_mode": "online", "api_base_url": "http://127.0.0.1:1"})");
    }
    void TearDown() override {
        GuiTest::TearDown();
        // The window sets the program's font and style sheet; later tests start from the toolkit's own.
        QApplication::setFont(font_);
        qApp->setStyleSheet(QString());
    }

    QFont font_;
};

}  // namespace

TEST_F(ThemeAtStart, TheStoredThemeColoursTheWindowOfTheNextStart) {
    AppStart first;
    first.current_user = {{"email", "admin@example.com"}, {"role", "admin"}};
    Json stored;
    {
        // The inner scope ends the first app before the second starts, so the second can get the
        // theme only from the store.
        MoravelApp app(std::move(first));
        EXPECT_EQ(app.theme().desktop_theme, default_desktop_theme());
        // Colours are normalised when applied: "#2E7D32" becomes lower case, and the short "abc"
        // becomes "#aabbcc", the window colour expected below.
        stored = app.theme().apply_desktop_theme(Json{{"accent", "#2E7D32"}, {"shell_bg", "abc"}}, true);
    }
    EXPECT_EQ(stored["accent"], "#2e7d32");

    AppStart second;
    second.current_user = {{"email", "admin@example.com"}, {"role", "admin"}};
    MoravelApp app(std::move(second));
    EXPECT_EQ(app.theme().desktop_theme, stored);
    EXPECT_EQ(app.main_window()->palette().color(QPalette::Window), QColor("#aabbcc"));
    EXPECT_EQ(Json::parse(app.main_window()->property(WINDOW_THEME_PROPERTY).toString().toStdString())["accent"],
              "#2e7d32");
}

TEST(DesktopThemeSource, AWorkerReadGivesTheStoredThemeOrTheStoreFailure) {
    test::TempDir dir;
    const auto db = dir.path() / "theme.sqlite3";
    store::with_transaction(db, [](store::Connection& conn) { store::create_schema(conn); });
    // The short form "#123" doubles each digit, which gives the "#112233" expected from the read.
    data::save_desktop_theme(db, Json{{"tree_odd", "#123"}});
    TaskRunner runner(1);
    // get() waits for the worker and hands over its result or rethrows its exception.
    EXPECT_EQ(data::load_desktop_theme_async(runner, db).get()["tree_odd"], "#112233");
    // A store without its tables fails the start rather than showing the defaults.
    EXPECT_ANY_THROW(data::load_desktop_theme_async(runner, dir.path() / "empty.sqlite3").get());
}
