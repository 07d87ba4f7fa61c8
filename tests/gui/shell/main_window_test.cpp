/*
 * Drives a real main window with synthetic mouse events, combo box signals and direct calls, and
 * compares what it shows with what it writes to the UI-state file. The fixture prepares the
 * runtime storage and settings, then start() builds an app for one role with one list module and
 * shows its window. Checks of persistence read the file back from disk instead of asking the
 * window. The app belongs to the test body, while module_ only points into the app started last,
 * so it must not be used once that app is gone.
 */
#include "core/fileutil.h"
#include "core/shared_tables.h"
#include "core/text_catalog.h"
#include "gui/shell/login_dialog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/sidebar.h"
#include "gui/shell/ui_state.h"
#include "gui/gui_app.h"
#include "gui/kit/layout_checks.h"
#include "gui/shell/shell_test_support.h"
#include "test_module.h"

#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>

#include <filesystem>

using namespace moravel;
using namespace moravel::gui;

namespace {

// The local position is derived from the global one at each call, so the event stays right if the
// widget has moved since the last one. `button` is the one that changed and `held` are those down
// after the event: a press names the left button in both, a move has no changed button, and a
// release has none held. sendEvent delivers at once, so the effects can be checked on return.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPoint local = widget->mapFromGlobal(global);
    QMouseEvent event(type, QPointF(local), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses on `from`, moves to `to` (screen positions) with the button held and releases there.
void drag(QPushButton* button, QPoint from, QPoint to) {
    send_mouse(button, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // The first move is purely vertical and goes half way: a drag of 9 pixels passes through 4
    // before it reaches 9. The handler therefore sees the distance grow, as with a real hand.
    send_mouse(button, QEvent::MouseMove, QPoint(from.x(), (from.y() + to.y()) / 2), Qt::NoButton, Qt::LeftButton);
    send_mouse(button, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    // The release goes to the pressed button even when `to` lies over another one, as Qt does for
    // a widget that grabbed the mouse on the press.
    send_mouse(button, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Sends raw press and release events instead of calling QPushButton::click(), so it passes through
// the same mouse handling as drag(), with a travelled distance of zero.
void click(QPushButton* button) {
    const QPoint centre = button->mapToGlobal(button->rect().center());
    send_mouse(button, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    send_mouse(button, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
}

// In screen coordinates and true only for the moment of the call: a reorder can move the button,
// so take it anew afterwards.
QPoint centre_of(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

}  // namespace

class ShellWindow : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Noted before a window exists, because the window replaces the program's font and
        // TearDown has to put this one back.
        font_ = QApplication::font();
        // Storage first, then the settings file, so that both are in place when start() constructs
        // the app.
        ensure_runtime_storage(runtime_paths());
        // No server answers on port 1: the session reads the local store.
        write_text_file(runtime_paths().server_settings_path,
                        R"({"data_mode": "online", "api_base_url": "http://127.0.0.1:1"})");
    }

    std::unique_ptr<MoravelApp> start(const std::string& role, const std::string& module_key = "samples") {
        AppStart start;
        start.current_user = {{"email", role + "@example.com"}, {"display_name", "Test " + role}, {"role", role}};
        start.modules = {[this, module_key](MoravelApp& app) {
            auto module = std::make_unique<test::TestListModule>(app, module_key);
            module_ = module.get();
            return module;
        }};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->main_window()));
        return app;
    }

    // The apps are locals of the test bodies, so they are already destroyed here, also after a
    // failed ASSERT.
    void TearDown() override {
        GuiTest::TearDown();
        // The window sets the program's font; later tests start from the toolkit's own.
        QApplication::setFont(font_);
        qApp->setStyleSheet(QString());
    }

    // Parsed from disk at each call, so it shows only what has really been written.
    static Json saved() { return load_ui_state(runtime_paths().ui_state_path); }
    // The raw bytes, for checks that nothing was rewritten; an unreadable file gives an empty
    // string.
    static std::string saved_text() { return read_file(runtime_paths().ui_state_path).value_or(""); }

    // Brings the saved order into the type of module_order() so that the two can be compared
    // directly; an entry that is not a string throws.
    static std::vector<std::string> order_of(const Json& document) {
        std::vector<std::string> order;
        for (const Json& key : document["module_order"]) order.push_back(key.get<std::string>());
        return order;
    }

    // Owned by the app; set by the factory in start().
    test::TestListModule* module_ = nullptr;
    QFont font_;
};

TEST_F(ShellWindow, SidebarShowsExactlyThePermittedModulesAndPlaceholdersHaveTheirTexts) {
    auto admin = start("admin");
    MainWindow* window = admin->main_window();
    // The expected list comes from the permission model, so this check follows a change of the
    // permissions without an edit.
    EXPECT_EQ(window->sidebar()->placed(), admin->permissions().allowed_module_order(window->module_order()));
    // A fixed number, unlike the check above: it has to be changed by hand when the window gets
    // another page.
    EXPECT_EQ(window->pages()->count(), 18);
    EXPECT_EQ(window->sidebar()->button("admin")->isVisible(), true);
    EXPECT_EQ(window->sidebar()->button("user")->isVisible(), false);

    // start() supplied only the samples module, so finance shows a placeholder page, whose labels
    // are found by object names built from the key.
    window->switch_module("finance");
    EXPECT_EQ(window->pages()->currentWidget(), window->module_frame("finance"));
    EXPECT_EQ(window->hero_title()->text(), "Finance");
    auto* notice = window->findChild<QLabel*>("finance_placeholder");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), admin->t("module_coming_soon"));
    EXPECT_EQ(window->findChild<QLabel*>("finance_subtitle")->text(), admin->t("module_finance_subtitle"));
    // The page without a module loads nothing; the module loads once, by the preload or the switch.
    EXPECT_FALSE(admin->module_data_loaded("finance"));
    window->switch_module("samples");
    EXPECT_TRUE(admin->module_data_loaded("samples"));
    EXPECT_EQ(module_->load_requests, 1);
    EXPECT_EQ(saved()["current_module"], "samples");
}

TEST_F(ShellWindow, ForbiddenSwitchLeavesEverythingAndTheFileUntouched) {
    auto user = start("user");
    MainWindow* window = user->main_window();
    const auto& placed = window->sidebar()->placed();
    EXPECT_EQ(std::count(placed.begin(), placed.end(), "admin"), 0);
    EXPECT_EQ(std::count(placed.begin(), placed.end(), "user"), 1);
    // A permitted switch first, so that the file exists and names "user" before its text and time
    // are noted.
    window->switch_module("user");
    const std::string before = saved_text();
    // The time of writing catches a save with identical content, which comparing the text alone
    // would miss.
    const auto stamp = std::filesystem::last_write_time(runtime_paths().ui_state_path);
    QWidget* page = window->pages()->currentWidget();

    // Nothing is reset between the three keys, so a page change or a write caused by one of them
    // still shows in the checks below.
    for (const char* key : {"admin", "moderate", "no_such_module"}) window->switch_module(key);

    EXPECT_EQ(window->current_module(), "user");
    EXPECT_EQ(window->pages()->currentWidget(), page);
    EXPECT_EQ(saved_text(), before);
    EXPECT_EQ(std::filesystem::last_write_time(runtime_paths().ui_state_path), stamp);
}

TEST_F(ShellWindow, DraggingReordersAndTheClickEndingADropIsSwallowed) {
    auto admin = start("admin");
    MainWindow* window = admin->main_window();
    Sidebar* sidebar = window->sidebar();
    // Starts on a page that takes no part in the drags, so an unwanted switch to samples or
    // costing is visible.
    window->switch_module("dashboard");
    QPushButton* samples = sidebar->button("samples");
    QPushButton* costing = sidebar->button("costing");

    drag(samples, centre_of(samples), centre_of(costing));
    auto order = window->module_order();
    // Captures `order` by reference: once `order` is assigned again, the same helper answers for
    // the new order. A key that is not found gives the size of the list.
    auto at = [&](const char* key) { return std::find(order.begin(), order.end(), key) - order.begin(); };
    // A drop on a button places the dragged one directly before it.
    EXPECT_EQ(at("samples") + 1, at("costing"));
    EXPECT_EQ(order_of(saved()), order);
    EXPECT_EQ(window->current_module(), "dashboard");

    // Dropped onto itself: no move, and the release's click does not switch.
    const QPoint inside = centre_of(samples);
    // Nine pixels is just over the limit of 8, so this counts as a drag although it ends on the
    // same button.
    drag(samples, inside, inside + QPoint(0, 9));
    EXPECT_EQ(window->module_order(), order);
    EXPECT_EQ(window->current_module(), "dashboard");
    EXPECT_TRUE(sidebar->suppress_click());
    click(samples);  // within the 120 ms
    EXPECT_EQ(window->current_module(), "dashboard");

    // The suppression ends by a timer; a second leaves ample room over its 120 ms, and the same
    // click must then switch.
    ASSERT_TRUE(test::wait_until([&] { return !sidebar->suppress_click(); }, 1000));
    click(samples);
    EXPECT_EQ(window->current_module(), "samples");

    // Below the last button: dropped before the nearest one, the last.
    QPushButton* hr = sidebar->button("hr");
    // A copy of the key, because the next drag changes the list it is taken from.
    const std::string last = sidebar->placed().back();
    QPushButton* last_button = sidebar->button(last);
    // 40 pixels under the lower edge of the last button, so no button lies at the drop position.
    drag(hr, centre_of(hr), last_button->mapToGlobal(QPoint(5, last_button->height() + 40)));
    order = window->module_order();
    EXPECT_EQ(at("hr") + 1, at(last.c_str()));

    // Less than 8 pixels is a click.
    ASSERT_TRUE(test::wait_until([&] { return !sidebar->suppress_click(); }, 1000));
    QPushButton* qa = sidebar->button("qa");
    // One pixel short of the limit, so the release counts as a click and opens the page.
    drag(qa, centre_of(qa), centre_of(qa) + QPoint(0, 7));
    EXPECT_EQ(window->current_module(), "qa");
}

TEST_F(ShellWindow, LanguageChangeRelabelsAndKeepsTheChosenFilterKey) {
    auto admin = start("admin");
    MainWindow* window = admin->main_window();
    window->switch_module("samples");
    const int created = module_->filter_chooser->findData("created_at");
    ASSERT_GE(created, 0);
    module_->filter_chooser->setCurrentIndex(created);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it to reach the handler.
    emit module_->filter_chooser->activated(created);
    module_->search_entry->setText("typed, not applied");
    auto row = module_->add_filter_row();
    const int row_created = row->field_combo->findData("created_at");
    row->field_combo->setCurrentIndex(row_created);
    emit row->field_combo->activated(row_created);
    // Noted here because the module may have been translated during the start; only the difference
    // counts below.
    const int translated = module_->translated;
    // A registered label of a window closed since: left alone.
    auto* secondary = new QDialog(window);
    // Closing then schedules the deletion of the dialog and its label instead of doing it at once.
    secondary->setAttribute(Qt::WA_DeleteOnClose);
    window->register_widget_text("closed_window_label", new QLabel(secondary));
    secondary->show();
    secondary->close();
    // No event loop runs here, so the pending deletion is carried out by hand; without it the
    // label would still exist at the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->widget_text("closed_window_label"), nullptr);

    const int vi = window->language_combo()->findData("vi");
    window->language_combo()->setCurrentIndex(vi);
    emit window->language_combo()->activated(vi);

    EXPECT_EQ(admin->texts().current_language(), "vi");
    EXPECT_EQ(module_->translated, translated + 1);
    EXPECT_EQ(module_->list_values.filter_field, "created_at");
    // The shown text follows the language while the key behind it stays "created_at". Filter state
    // is held by key, so it survives the relabelling.
    EXPECT_EQ(module_->filter_chooser->currentText(), "Thoi gian tao");
    EXPECT_EQ(module_->filter_chooser->currentData().toString(), "created_at");
    // Text typed but not yet applied must not be lost when the labels are rebuilt.
    EXPECT_EQ(module_->search_entry->text(), "typed, not applied");
    EXPECT_EQ(row->field_internal, "created_at");
    EXPECT_EQ(row->field_combo->currentText(), "Thoi gian tao");
    EXPECT_EQ(module_->load_requests, 1);  // relabelling reloads nothing
    EXPECT_EQ(window->sidebar()->section_label()->text(), "Chuc nang");
    EXPECT_EQ(window->logout_button()->text(), "Dang xuat");
    EXPECT_EQ(window->status_text(), "San sang.");
    EXPECT_EQ(saved()["language"], "vi");
    // The file holds the key as well, so a saved filter does not depend on the language it was
    // chosen in.
    EXPECT_EQ(saved()["module_list_state"]["samples"]["filter"]["field"], "created_at");
}

// The page title and the header's controls share one line; at the minimum
// window neither language lets them touch, cut the title or overlap.
TEST_F(ShellWindow, TheHeaderKeepsTheTitleApartFromItsControlsAtTheMinimumSize) {
    auto admin = start("admin", "purchase_order");
    MainWindow* window = admin->main_window();
    window->switch_module("purchase_order");
    auto* header = window->findChild<QWidget*>(QStringLiteral("header"));
    auto* title = window->findChild<QLabel*>(QStringLiteral("heroTitle"));
    ASSERT_NE(header, nullptr);
    ASSERT_NE(title, nullptr);
    for (const char* language : {"en", "vi"}) {
        const int at = window->language_combo()->findData(QString::fromLatin1(language));
        window->language_combo()->setCurrentIndex(at);
        emit window->language_combo()->activated(at);
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            window->resize(size);
            // Lets the event loop deliver the resize and lay out the header before anything is
            // measured.
            QTest::qWait(30);
            EXPECT_EQ(title->text(), std::string(language) == "en" ? "Purchase Order" : "Don hang PO") << language;
            // The label must be at least as wide as its text in its own font, otherwise the title
            // is cut.
            EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text())) << language;
            // The nearest control to the title's right keeps a clear gap.
            int nearest = header->width();
            for (QWidget* control : header->findChildren<QWidget*>()) {
                // findChildren also returns nested widgets; only visible direct children of the
                // header count, since an inner part is covered by the control that holds it.
                if (control == title || !control->isVisible() || control->parentWidget() != header) continue;
                const int left = control->mapTo(header, QPoint(0, 0)).x();
                // Compared with the title's left edge, not its right, so a control overlapping the
                // title is counted too and gives a negative gap.
                if (left > title->x()) nearest = std::min(nearest, left);
            }
            // With the title at 20 and 200 wide, a control at 230 leaves 10 and fails, while one
            // at 232 leaves 12 and passes.
            EXPECT_GE(nearest - (title->x() + title->width()), 12) << language << " " << size.width();
            EXPECT_EQ(test::layout_faults(header), std::vector<std::string>{}) << language << " " << size.width();
            // The user's name yields the room, shortened, and whole in its tool tip; on a wide window it is not shortened.
            QLabel* user = window->user_label();
            EXPECT_TRUE(user->toolTip().startsWith("Test admin (")) << language;
            // However little room is left, at least four characters of the name stay.
            EXPECT_GE(user->text().size(), 4) << language;
            if (size.width() == 1920) EXPECT_EQ(user->text(), user->toolTip()) << language;
            // MORAVEL_TEST_SHOTS=<folder> keeps the header's pictures to look at.
            if (const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS"); !shots.isEmpty())
                header->grab().save(shots + QStringLiteral("/header_%1_%2.png").arg(language).arg(size.width()));
        }
    }
}

TEST_F(ShellWindow, KeysTheWindowDoesNotKnowSurviveASave) {
    const Json foreign = {{"qa_inspection_detail_tab", 3},
                          {"tech_pack_detail_geometry", "1100x700+30+30"},
                          {"written_by_an_older_version", {{"nested", Json::array({1, 2})}}}};
    // A copy, so that `foreign` keeps only the keys the window does not know and can drive the
    // loop below.
    Json document = foreign;
    document["module_list_state"] = {{"costing", {{"sort", {{"key", "season"}, {"order", "asc"}}}}}};
    // Written before the start, because the window has to load these keys before it can carry them
    // into its own save.
    write_ui_state_payload(runtime_paths().ui_state_path, document);

    auto admin = start("admin");
    // The switch makes the window save, which is the moment unknown keys could be dropped.
    admin->main_window()->switch_module("hr");
    const Json after = saved();
    for (const auto& [key, value] : foreign.items()) EXPECT_EQ(after[key], value) << key;
    // No costing module exists in this app, yet its stored list state must remain beside the new
    // entry for samples.
    EXPECT_EQ(after["module_list_state"]["costing"], document["module_list_state"]["costing"]);
    EXPECT_TRUE(after["module_list_state"]["samples"].is_object());
    EXPECT_EQ(after["current_module"], "hr");
}

// The inner block destroys the first app before the second starts, so whatever the second shows
// can only have come from disk.
TEST_F(ShellWindow, RestartBringsBackModuleOrderCollapseLanguageAndListState) {
    {
        auto admin = start("admin");
        MainWindow* window = admin->main_window();
        window->switch_module("samples");
        window->move_module_button("hr", "purchase_order");
        const int created = module_->filter_chooser->findData("created_at");
        module_->filter_chooser->setCurrentIndex(created);
        emit module_->filter_chooser->activated(created);
        module_->search_entry->setText("REQ");
        module_->add_filter_row();
        // Typed into the row without being applied; it must still come back.
        module_->filter_rows.back()->value_entry->setText("blue");
        window->on_language_changed("vi");
        window->hide_sidebar();
        EXPECT_FALSE(window->sidebar()->isVisible());
        EXPECT_TRUE(window->sidebar_show_button()->isVisible());
        EXPECT_EQ(window->sidebar_show_button()->text(), QString::fromUtf8("☰ Modules"));
        // Called directly, as closing the program would, while the window and its module still
        // exist to give their state.
        admin->on_app_close();
    }
    // module_ pointed into the destroyed app until this call; from here on it means the new
    // module.
    auto again = start("admin");
    MainWindow* window = again->main_window();
    EXPECT_EQ(window->current_module(), "samples");
    // "hr" was moved before "purchase_order", which puts it at index 1.
    EXPECT_EQ(window->module_order()[1], "hr");
    EXPECT_TRUE(window->sidebar_collapsed());
    EXPECT_FALSE(window->sidebar()->isVisible());
    EXPECT_EQ(again->texts().current_language(), "vi");
    EXPECT_EQ(window->language_combo()->currentData().toString(), "vi");
    EXPECT_EQ(module_->list_values.filter_field, "created_at");
    EXPECT_EQ(module_->filter_chooser->currentText(), "Thoi gian tao");
    EXPECT_EQ(module_->search_entry->text(), "REQ");
    // Stops the test before the row is indexed if none was restored.
    ASSERT_EQ(module_->filter_rows.size(), 1u);
    EXPECT_EQ(module_->filter_rows[0]->value_entry->text(), "blue");

    window->show_sidebar();
    EXPECT_TRUE(window->sidebar()->isVisible());
    EXPECT_FALSE(window->sidebar_show_button()->isVisible());
    // Showing the sidebar saves at once; the app has not been closed here.
    EXPECT_EQ(saved()["sidebar_collapsed"], false);
}

TEST_F(ShellWindow, AFailedStateWriteShowsInTheStatusBarAndTheSwitchGoesOn) {
    auto admin = start("admin");
    MainWindow* window = admin->main_window();
    // A folder where the file should be: the rename over it fails.
    std::filesystem::remove(runtime_paths().ui_state_path);
    // The folder gets a child so that it is not empty: a file cannot be renamed over it.
    std::filesystem::create_directories(runtime_paths().ui_state_path / "blocked");

    window->switch_module("hr");
    EXPECT_EQ(window->current_module(), "hr");
    EXPECT_EQ(window->pages()->currentWidget(), window->module_frame("hr"));
    // Only the beginning is compared; the rest of the message is left open.
    EXPECT_TRUE(window->status_text().startsWith("Could not save the window layout: ")) << window->status_text().toStdString();
    // The folder is still in the way, so a direct save reports the failure through its result.
    EXPECT_FALSE(window->persist_ui_state());
}

// Update App answers: with no update known it says so; a known update
// without a download address says that.
TEST_F(ShellWindow, UpdateAppTellsWhatItKnows) {
    auto app = start("admin");
    QPushButton* update = app->main_window()->update_app_button();
    ASSERT_NE(update, nullptr);
    QString told;
    // Set up before the click, because the click itself brings up the box; its text lands in
    // `told`.
    test::answer_message_box(&told);
    update->click();
    EXPECT_EQ(told, "No app update is available.");
    app->set_update_app_button_state(Record{{"ok", true}, {"update_available", true}, {"remote_version", "9.9"}});
    // Emptied so that a second box that fails to appear cannot leave the first message behind.
    told.clear();
    test::answer_message_box(&told);
    update->click();
    EXPECT_EQ(told, "The update manifest does not include a download URL.");
}

// The sign-in dialog of a first start and the one after a log out (when the
// main window has set the program's look) use one font.
TEST_F(ShellWindow, SignInDialogsOfEveryStartUseOneFont) {
    SignInEnvironment env;
    env.db_path = runtime_paths().db_path;
    env.server_settings_path = runtime_paths().server_settings_path;
    env.auth_settings_path = runtime_paths().auth_settings_path;
    env.secret_service = "moravel-test-sign-in";
    auto font_of = [&] {
        LoginDialog dialog(env, load_language_texts(), "en", "");
        // Shown before the font is read, because Qt applies style sheets and inherited fonts when
        // a widget is first shown.
        dialog.show();
        // QFontInfo tells the font really in use after matching, where QFont tells only the one
        // asked for.
        const QFontInfo info(dialog.font());
        return info.family() + " " + QString::number(info.pointSize());
    };
    const QString first = font_of();
    {
        // Built and destroyed in its own block, so the second dialog opens after a main window has
        // come and gone, as after a log out.
        auto app = start("admin");
    }
    EXPECT_EQ(font_of(), first);
}
