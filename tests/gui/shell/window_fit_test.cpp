// Windows that fit the screen: the place a window gets inside a screen's free
// area, a dialog taller than the screen, and the main window with the shell's
// dialogs on the two laptop screens of the test platform (1240x760, 1366x768).
#include "gui/gui_app.h"
#include "gui/kit/layout_checks.h"
#include "server/server_fixture.h"
#include "gui/shell/shell_test_support.h"
#include "gui/shell/window_fit_checks.h"

#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text_catalog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/window_fit.h"
#include "net/server_api.h"
#include "net/server_settings.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <sstream>

using namespace moravel;

namespace {

using test::global_rect;
using test::off_screen;
using test::rect_text;
using test::screen_of;

// A dialog of `rows` labelled fields above a Save / Close row, as the modules build them.
QDialog* form_dialog(QWidget* parent, int rows) {
    // The labels, fields and buttons belong to the dialog, and the dialog to `parent`, so deleting
    // either one frees the rest. The dialog is returned unshown, because the callers fit it first
    // and then show it.
    auto* dialog = new QDialog(parent);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 20, 20, 20);
    for (int i = 0; i < rows; ++i) {
        column->addWidget(new QLabel(QStringLiteral("Field %1").arg(i + 1), dialog));
        auto* field = new QLineEdit(dialog);
        // The tests look fields up by these names, counted from 1: with 30 rows the lowest one is
        // "field30".
        field->setObjectName(QStringLiteral("field%1").arg(i + 1));
        column->addWidget(field);
    }
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    for (const char* name : {"Save", "Close"}) {
        auto* button = new QPushButton(QString::fromLatin1(name), dialog);
        // The object name is the caption in lower case, so "Save" is found as "save".
        button->setObjectName(QString::fromLatin1(name).toLower());
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    // Spare height gathers under the button row, so the rows stay together at the top when the
    // dialog is made taller than it needs.
    column->addStretch(1);
    return dialog;
}

class WindowFitTest : public test::GuiTest {};

// Pure arithmetic on rectangles, with no window shown. The rectangles wanted and expected are
// those of the content, without the frame, while the area has to hold content and frame together.
TEST_F(WindowFitTest, AWindowGetsItsSizeInsideTheFreeAreaOverItsParent) {
    // The margins run left, top, right, bottom, so a frame adds 16 pixels to the width and 40 to
    // the height.
    const QMargins frame(8, 32, 8, 8);
    const QRect laptop(0, 0, 1366, 728);  // a 1366x768 screen above its task bar
    const QRect right_screen(1920, 0, 1240, 760);
    struct Case {
        const char* name;
        QSize wanted;
        QRect area;
        QRect anchor;
        QRect expected;
    };
    // The first case leaves 1366 - 16 = 1350 by 728 - 40 = 688. Without a parent the 400x300
    // dialog goes to x = (1366 - 416) / 2 + 8 = 483 and y = (728 - 340) / 3 + 32 = 161, rounded
    // down. Centred over the parent at 1000,500, the 600x400 dialog would start at 950,450; it is
    // pulled back to 758,320, which leaves just the 8 pixels of frame at the right and bottom
    // edges.
    const Case cases[] = {
        {"the main window's size on a laptop", {1520, 900}, laptop, {}, {8, 32, 1350, 688}},
        {"a small dialog, a third from the top", {400, 300}, laptop, {}, {483, 161, 400, 300}},
        {"over its parent", {400, 300}, QRect(0, 0, 1920, 1080), QRect(100, 100, 800, 600), {300, 250, 400, 300}},
        {"a parent at the screen's edge", {600, 400}, laptop, QRect(1000, 500, 500, 300), {758, 320, 600, 400}},
        {"a screen right of the first", {1360, 860}, right_screen, {}, {1928, 32, 1224, 720}},
    };
    for (const Case& c : cases) {
        // The rectangles are compared as text so that a failure prints both in the readable form,
        // such as "400x300+483+161".
        const QRect got = gui::fitted_window_rect(c.wanted, c.area, c.anchor, frame);
        EXPECT_EQ(rect_text(got), rect_text(c.expected)) << c.name;
        EXPECT_TRUE(c.area.contains(got.marginsAdded(frame))) << c.name;
    }

    // Geometry remembered on a larger screen is fitted; one that fits stays where it is.
    EXPECT_EQ(rect_text(gui::kept_inside(QRect(60, 40, 1520, 900), laptop, frame)), rect_text(QRect(8, 32, 1350, 688)));
    // The size fits, so only the place changes: x = 1366 - 8 - 700 = 658 and y = 728 - 8 - 500 =
    // 220.
    EXPECT_EQ(rect_text(gui::kept_inside(QRect(1200, 600, 700, 500), laptop, frame)),
              rect_text(QRect(658, 220, 700, 500)));
    // With its frame this one ends at 1008 by 588, inside 1366 by 728, so it must come back
    // untouched.
    EXPECT_EQ(rect_text(gui::kept_inside(QRect(100, 80, 900, 500), laptop, frame)), rect_text(QRect(100, 80, 900, 500)));
}

// Both outcomes of fit_window on each laptop screen: content that is too tall moves into a scroll
// area named "fittedContent", while a dialog that fits gets none.
TEST_F(WindowFitTest, ADialogTallerThanTheScreenScrollsAndKeepsItsButtonsInView) {
    for (const QRect& area : {test::LAPTOP_1240, test::LAPTOP_1366}) {
        SCOPED_TRACE(rect_text(area));
        QScreen* screen = screen_of(area);
        ASSERT_NE(screen, nullptr) << "the test platform has no screen " << rect_text(area);
        auto* parent = new QWidget();
        // The parent is put on the screen under test, since the dialogs are expected to open on
        // the screen of their parent.
        parent->setScreen(screen);
        parent->setGeometry(area.adjusted(40, 60, -40, -40));
        parent->show();
        QDialog* tall = form_dialog(parent, 30);
        // Guards the test itself: if 30 rows ever fitted the screen, the scroll checks below would
        // have nothing to show.
        ASSERT_GT(tall->sizeHint().height(), area.height());
        gui::fit_window(tall, tall->sizeHint());
        tall->show();
        // Positions and visible regions are read only after the layouts have settled; before that
        // they may still be those of an unfinished layout.
        test::settle_layouts();
        EXPECT_EQ(off_screen(tall, area), std::vector<std::string>{});
        auto* scroll = tall->findChild<QScrollArea*>("fittedContent");
        ASSERT_NE(scroll, nullptr);
        // Every field is still there, one scroll away; the buttons are not in the scroll area.
        QLineEdit* last = tall->findChild<QLineEdit*>("field30");
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(scroll->isAncestorOf(last));
        EXPECT_FALSE(scroll->isAncestorOf(tall->findChild<QPushButton*>("save")));
        // The last field starts out of view at the bottom. Scrolling to it must give it a visible
        // region, and the width check after that makes sure the scroll area has not squeezed it.
        scroll->ensureWidgetVisible(last);
        test::settle_layouts();
        EXPECT_FALSE(last->visibleRegion().isEmpty());
        EXPECT_GE(last->width(), last->minimumSizeHint().width());

        // A dialog that fits keeps its layout and opens over its parent.
        QDialog* small = form_dialog(parent, 3);
        gui::fit_window(small, small->sizeHint());
        small->show();
        test::settle_layouts();
        EXPECT_EQ(small->findChild<QScrollArea*>("fittedContent"), nullptr);
        // Centres are whole pixels, so two pixels of difference still count as centred.
        EXPECT_LE(std::abs(small->frameGeometry().center().x() - parent->frameGeometry().center().x()), 2);
        EXPECT_EQ(off_screen(small, area), std::vector<std::string>{});
        // Takes both dialogs with it, as they are its children, before the next screen's turn.
        delete parent;
    }
}

// The picker goes to the right of its field where there is room, and otherwise to the left.
TEST_F(WindowFitTest, APickerOpensBesideItsFieldInsideTheScreen) {
    const QRect area = test::LAPTOP_1240;
    auto* parent = new QWidget();
    parent->setScreen(screen_of(area));
    parent->setGeometry(area.adjusted(20, 40, -20, -20));
    auto* column = new QVBoxLayout(parent);
    auto* left = new QPushButton(QStringLiteral("Pick"), parent);
    auto* right = new QPushButton(QStringLiteral("Pick"), parent);
    left->setFixedWidth(80);
    right->setFixedWidth(80);
    column->addWidget(left, 0, Qt::AlignLeft | Qt::AlignBottom);
    // This button stands in the bottom right corner, the hard case: a picker 560 wide has no room
    // to its right, and one 340 high cannot start at its height without leaving the screen.
    column->addWidget(right, 0, Qt::AlignRight | Qt::AlignBottom);
    parent->show();
    test::settle_layouts();
    const QRect free_area = screen_of(area)->availableGeometry();
    struct Case {
        const char* name;
        QPushButton* anchor;
        bool right_of_it;
    };
    for (const Case& c : {Case{"room on the right", left, true}, Case{"at the screen's right edge", right, false}}) {
        SCOPED_TRACE(c.name);
        // The picker lives on the stack though it has a parent, so it has to be gone before the
        // parent is deleted. Leaving the loop body sees to that.
        QDialog picker(parent);
        gui::fit_window_beside(&picker, QSize(560, 340), c.anchor);
        picker.show();
        test::settle_layouts();
        const QRect anchor = global_rect(c.anchor);
        EXPECT_EQ(off_screen(&picker, free_area), std::vector<std::string>{});
        // QRect::right() is the last pixel inside the rectangle, so these strict comparisons mean
        // that picker and field share no column of pixels.
        if (c.right_of_it)
            EXPECT_GT(picker.frameGeometry().left(), anchor.right());
        else
            EXPECT_LT(picker.frameGeometry().right(), anchor.left());
        // At the field's height, or moved up just as far as the screen needs (a
        // frame not yet drawn counts as a usual one, up to 8 pixels more).
        EXPECT_TRUE(picker.geometry().top() == anchor.top() || picker.frameGeometry().bottom() >= free_area.bottom() - 8)
            << rect_text(picker.frameGeometry()) << " beside " << rect_text(anchor);
    }
    delete parent;
}

// The main window and the shell's dialogs of a signed-in administrator with
// a long name, against the real server on loopback.
class ShellOnLaptops : public test::ServerTest {
protected:
    // The base class comes before the settings because they need its port, folder and database
    // path. The paths are complete, database included, before init_runtime_paths hands them on.
    void SetUp() override {
        test::gui_app();
        ServerTest::SetUp();
        // A skip or a fatal failure in the base only returns from the base's own SetUp, so it has
        // to be asked about here.
        if (IsSkipped() || HasFatalFailure()) return;
        paths_ = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
        paths_.db_path = db_path_;
        init_runtime_paths(paths_);
        ensure_runtime_storage(paths_);
        // Loaded first and then changed, so that settings not named here keep the values they were
        // loaded with.
        Record settings = net::load_server_settings(paths_.server_settings_path);
        settings["api_base_url"] = "http://127.0.0.1:" + std::to_string(port_);
        settings["data_mode"] = "online";
        settings["auto_check_updates"] = false;
        net::save_server_settings(paths_.server_settings_path, settings);
        token_ = seed_session(EMAIL, "admin");
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->deleteLater();
        QCoreApplication::processEvents();
        // start() sets the token outside the app object, so it would otherwise last into the next
        // test.
        net::clear_session_token();
        ServerTest::TearDown();
    }

    // The window as the last session on a 1920x1080 screen left it, now on `screen`.
    std::unique_ptr<MoravelApp> start(const QRect& screen, const std::string& language) {
        // The remembered 1520x900 is larger than either laptop screen, so the window must be
        // fitted when it is restored. For a screen starting at x = 1920 the text reads
        // "1520x900+1980+40". The file is written before the app is built, so that the app starts
        // from it.
        Json state = {{"window_geometry", "1520x900+" + std::to_string(screen.x() + 60) + "+40"},
                      {"window_state", "normal"},
                      {"language", language}};
        write_text_file(paths_.ui_state_path, state.dump());
        net::set_session_token(token_);
        AppStart start;
        start.current_user = {{"email", EMAIL}, {"display_name", "Lan Nguyen Thi Hoang"}, {"role", "admin"},
                              {"session_token", token_}};
        // No modules: only the shell itself is on show.
        start.modules = {};
        return std::make_unique<MoravelApp>(std::move(start));
    }

    static constexpr const char* EMAIL = "lan.nguyen@example.com";
    RuntimePaths paths_;
    std::string token_;
};

TEST_P(ShellOnLaptops, MainWindowAndShellDialogsKeepEveryButtonOnTheScreen) {
    for (const QRect& screen : {test::LAPTOP_1240, test::LAPTOP_1366}) {
        for (const std::string language : {"en", "vi"}) {
            SCOPED_TRACE(rect_text(screen) + " " + language);
            // The app ends with each turn of the loop, so every screen and language starts afresh
            // from its own state file.
            auto app = start(screen, language);
            MainWindow* window = app->main_window();
            window->show();
            test::settle_layouts();
            const QRect area = screen_of(screen)->availableGeometry();
            // For looking at it: MORAVEL_SHOTS_DIR names a folder for the window's picture.
            if (const QByteArray shots = qgetenv("MORAVEL_SHOTS_DIR"); !shots.isEmpty())
                window->grab().save(QString::fromUtf8(shots) + QStringLiteral("/main_%1x%2_%3.png")
                                                                   .arg(screen.width())
                                                                   .arg(screen.height())
                                                                   .arg(QString::fromStdString(language)));
            EXPECT_EQ(off_screen(window, area), std::vector<std::string>{});
            // off_screen passes over hidden buttons and cannot miss one that does not exist, so
            // the logout button is looked up by name.
            auto* logout = window->findChild<QPushButton*>("logoutButton");
            ASSERT_NE(logout, nullptr);
            EXPECT_TRUE(area.contains(global_rect(logout))) << rect_text(global_rect(logout));

            // The signed-in user reads whole, role included, beside "Current User:".
            auto* user = window->findChild<QLabel*>("signedInUser");
            ASSERT_NE(user, nullptr);
            // On the narrowest screen a long name may be shortened, never the role.
            const std::string role = " (" + app->t("role_admin").toStdString() + ")";
            const std::string whole = "Lan Nguyen Thi Hoang" + role;
            const std::string shown = user->text().toStdString();
            if (screen == test::LAPTOP_1366) EXPECT_EQ(shown, whole);
            // Either the whole text, or a shortened name with the ellipsis directly before the
            // role, as in "Lan Nguyen… (role)".
            EXPECT_TRUE(shown == whole || (shown.rfind("Lan Ng", 0) == 0 && shown.find("\u2026" + role) != std::string::npos))
                << shown;
            // The tooltip carries the full name even when the label shows it shortened, and the
            // label must be wide enough for the text it does show.
            EXPECT_EQ(user->toolTip().toStdString(), whole);
            EXPECT_GE(user->width(), user->fontMetrics().horizontalAdvance(user->text()));
            EXPECT_EQ(test::layout_faults(window->findChild<QWidget*>("header")), std::vector<std::string>{});

            // The bell's dialog, a short notice and a module's tall form open on the screen.
            std::vector<std::string> bell_faults = {"not opened"};
            // Set up before the click, because a modal dialog can hold up click() until it is
            // closed, and the closing is done in here.
            test::when_modal([&](QWidget* modal) {
                bell_faults = off_screen(modal, area);
                if (auto* close = modal->findChild<QPushButton*>("close")) close->click();
            });
            window->notification_button()->click();
            EXPECT_TRUE(test::wait_until([&] { return bell_faults != std::vector<std::string>{"not opened"}; }));
            EXPECT_EQ(bell_faults, std::vector<std::string>{});

            // The long delay of 60000 keeps the notice from closing by itself while it is searched
            // for by its title and measured.
            app->show_auto_close_info(QStringLiteral("Saved"), QStringLiteral("The record was saved."), 60000);
            QDialog* notice = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QDialog*>(top); box && box->isVisible() && box->windowTitle() == "Saved")
                    notice = box;
            ASSERT_NE(notice, nullptr);
            EXPECT_EQ(off_screen(notice, area), std::vector<std::string>{});
            notice->close();

            QDialog* form = form_dialog(window, 30);
            // The 30 rows need more height than the 700 asked for, so a form placed through
            // center_dialog must also get the scroll area, and still open centred over the main
            // window.
            app->center_dialog(form, 1120, 700);
            form->show();
            test::settle_layouts();
            EXPECT_EQ(off_screen(form, area), std::vector<std::string>{});
            EXPECT_NE(form->findChild<QScrollArea*>("fittedContent"), nullptr);
            EXPECT_LE(std::abs(form->frameGeometry().center().x() - window->frameGeometry().center().x()), 2);
            delete form;
        }
    }
}

// The checks concern windows and not storage, so a single backend is enough.
INSTANTIATE_TEST_SUITE_P(Db, ShellOnLaptops, ::testing::Values(test::Backend::Sqlite), test::backend_name);

}  // namespace
