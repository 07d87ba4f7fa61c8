// Every top-level window of the modules opened on the two laptop screens of
// the test platform (1240x760, 1366x768), in English and Vietnamese: each
// lies inside the screen's free area with every button, its button row
// whole; a geometry remembered on a larger screen comes down to this one;
// and the sign-in window fits the screen it shows on.
#include "gui/gui_app.h"
#include "gui/kit/layout_checks.h"
#include "gui/shell/shell_test_support.h"
#include "gui/shell/window_fit_checks.h"
#include "gui/signed_in_app.h"

#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text_catalog.h"
#include "data/bom/color_library.h"
#include "data/context.h"
#include "data/tech_pack_source.h"
#include "domain/costing/form_cache.h"
#include "gui/admin/account_dialogs.h"
#include "gui/admin/folder_explorer_dialog.h"
#include "gui/admin/shared_lists_dialog.h"
#include "gui/costing/collection_list_dialog.h"
#include "gui/bom/bom_item_window.h"
#include "gui/bom/bom_module.h"
#include "gui/bom/color_size_code_window.h"
#include "gui/bom/supplier_list_window.h"
#include "gui/costing/costing_form_window.h"
#include "gui/costing/crop_adjuster.h"
#include "gui/hr/hr_dialogs.h"
#include "gui/materials/material_issue_form.h"
#include "gui/materials/material_receipt_form.h"
#include "gui/materials/warehouse_form.h"
#include "gui/orders/po_detail_window.h"
#include "gui/tools/theme_dialog.h"
#include "gui/orders/po_module.h"
#include "gui/shell/login_dialog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/window_fit.h"
#include "store/tech_packs.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>

#include <functional>
#include <unistd.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace moravel;
using namespace moravel::gui;

namespace {

// One entry of the list that the test walks through. The name goes into the failure trace and into
// the picture's file name. The window that open() returns is deleted by the test, and a null
// return fails it.
struct LaptopWindow {
    std::string name;
    // Opens the window on the app; it is shown when this returns (or soon after).
    std::function<QWidget*(MoravelApp&)> open;
};

// Fixture for one app with three modules on a local store. SetUp() stores a tech pack, start()
// builds the app, move_main_window_to() puts the main window on a laptop screen, and windows()
// then gives the openers for that screen. The main window has to be in place first, since the
// opened windows are expected over it.
class EveryWindowOnLaptops : public test::GuiTest {
protected:
    // The base class goes first, and the store is started before the client saves to it. The tech
    // pack FIT1 has to be there before the app loads, because the detail window is opened on the
    // first stored record.
    void SetUp() override {
        GuiTest::SetUp();
        test::start_local_store();
        data::DataContext ctx = test::local_store_client();
        data::save_tech_pack_record_to_source(ctx, Json::parse(R"({
            "style_code": "FIT1", "style_name": "Fitted tee", "updated_at": "2026-01-01 00:00:00",
            "construction_data": [{"code": "C1", "details": "Seam"}]
        })"));
    }
    // The app with its windows goes while the surroundings set up by the base class still stand;
    // the base takes those down afterwards.
    void TearDown() override {
        app_.reset();
        GuiTest::TearDown();
    }

    // Only "tech_pack" is opened and loaded. The other two modules are created so that their
    // windows can be opened on them. Its ASSERT leaves only this method on failure, so the caller
    // has to check for that.
    void start() {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Lan Nguyen Thi Hoang"}, {"role", "admin"},
                              {"session_token", ""}};
        // Each made_module() call ties one of the pointers below to the module the app creates.
        // po_ is needed later to open the PO detail window.
        start.modules = {test::made_module(tech_pack_), test::made_module(bom_), test::made_module(po_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->show();
        app_->switch_module("tech_pack");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    }

    // The main window on `screen`, as a user opens it there: fitted to its free area.
    QRect move_main_window_to(const QRect& screen) {
        MainWindow* window = app_->main_window();
        QScreen* target = test::screen_of(screen);
        EXPECT_NE(target, nullptr) << "the test platform has no screen " << test::rect_text(screen);
        // The window is given its screen before it is fitted, so that size and place are worked
        // out for the right one.
        window->setScreen(target);
        // The free area leaves out what the desktop keeps for itself, such as a panel. It is
        // returned because each later check measures against it and not against the whole screen.
        const QRect area = target->availableGeometry();
        // 1520x900 is larger than either laptop screen, so the window has to be cut down on both.
        fit_window(window, QSize(1520, 900), area);
        test::settle_layouts();
        EXPECT_EQ(window->screen(), target);
        return area;
    }

    // Only builds the openers; nothing is opened until the test calls them one by one. The screen
    // is copied into the lambdas that need its left edge, and the list is made anew for each
    // screen.
    std::vector<LaptopWindow> windows(const QRect& screen) {
        std::vector<LaptopWindow> all;
        all.push_back({"tech pack detail, remembered on a larger screen", [screen](MoravelApp& app) -> QWidget* {
                           // A remembered size of 1700x1000 fits neither screen. The left edge is
                           // added to the offset, so on a screen that begins at x = 1240 the text
                           // reads "1700x1000+1390+30" and names a place on that screen. It is
                           // written on each opening, so what an earlier round remembered does not
                           // count.
                           app.ui_state()["tech_pack_detail_geometry"] =
                               "1700x1000+" + std::to_string(screen.x() + 150) + "+30";
                           // at() throws if the store is empty, so a missing FIT1 record shows
                           // itself here and not as an empty window.
                           auto rows = store::list_tech_pack_records(runtime_paths().db_path);
                           return open_tech_pack_detail_window(app, rows.at(0));
                       }});
        all.push_back({"BOM item window", [](MoravelApp& app) -> QWidget* {
                           return open_bom_item_detail_window(app, Record::object(), true, false);
                       }});
        all.push_back({"costing form, remembered on a larger screen", [screen](MoravelApp& app) -> QWidget* {
                           // The same for the costing form: 1500x980 is too wide and too tall for
                           // both screens.
                           app.ui_state()["costing_form_geometry"] = "1500x980+" + std::to_string(screen.x() + 40) + "+20";
                           CostingFormWindow::Setup setup;
                           // The least the form needs: a style with one variant, an empty stored
                           // form for it and a cache of its own.
                           setup.item = Record{{"style_code", "FIT1"},
                                               {"variants", Json::array({Record{{"style_code", "FIT1"}, {"total_units", "120"}}})}};
                           setup.record = domain::costing::empty_stored_costing_form("FIT1", "1");
                           setup.forms = std::make_shared<domain::costing::CostingFormCache>();
                           // The rows are prepared in the setup before it is moved into the
                           // window; after the move the setup must not be used again.
                           CostingFormWindow::prepare_rows(setup);
                           auto* window = new CostingFormWindow(app, app.main_window(), std::move(setup));
                           window->show();
                           return window;
                       }});
        all.push_back({"Adjust Crop with a tall picture", [](MoravelApp& app) -> QWidget* {
                           CropPanel panel;
                           panel.style_code = "FIT1";
                           // 1300 pixels high is more than either screen offers, so the window
                           // cannot show the picture at full size and keep its buttons in view.
                           panel.panel = QImage(1100, 1300, QImage::Format_RGB888);
                           panel.panel.fill(Qt::white);
                           panel.display = panel.panel;
                           // The crop lies inside the 1100x1300 picture, so the adjuster opens
                           // with a valid frame.
                           panel.crop = {100, 100, 600, 700};
                           auto* window = new CostingCropAdjuster(app, std::move(panel), app.main_window(), nullptr);
                           window->setAttribute(Qt::WA_DeleteOnClose);
                           window->show();
                           return window;
                       }});
        all.push_back({"attendance overview", [](MoravelApp& app) -> QWidget* {
                           // The HR dialogs take the app's widget host and not a module, so they
                           // open although no HR module was given to this app. The employee is a
                           // made-up record and needs no store entry.
                           auto* dialog = new HrOverviewDialog(app.widget_host(), app.main_window(),
                                                               Record{{"employee_id", "E1"}, {"full_name", "An"}}, 2026, 3);
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"attendance calendar", [](MoravelApp& app) -> QWidget* {
                           auto* calendar = new HrCalendarDialog(app.widget_host(), app.main_window(), "Calendar", 2026, 3,
                                                                 nullptr, true);
                           calendar->show();
                           return calendar;
                       }});
        all.push_back({"quick attendance", [](MoravelApp& app) -> QWidget* {
                           auto* dialog = new HrQuickAttendanceDialog(
                               app.widget_host(), app.main_window(), Record{{"employee_id", "E1"}, {"full_name", "An"}}, 2026, 3);
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"employee form", [](MoravelApp& app) -> QWidget* {
                           // Asks for 620x640 with the full set of employee fields, so the button
                           // row has to stay visible below a long form.
                           auto* form = new HrFormDialog(app.widget_host(), app.main_window(), hr_employee_form_fields(),
                                                         QSize(620, 640));
                           form->show();
                           return form;
                       }});
        all.push_back({"goods receipt", [](MoravelApp& app) -> QWidget* {
                           // This function shows the window itself, as do the ones for the
                           // material issue and the warehouse; the entries that build a dialog
                           // with new call show() on their own.
                           return open_material_receipt_detail_window(app);
                       }});
        all.push_back({"material issue", [](MoravelApp& app) -> QWidget* {
                           return open_material_issue_detail_window(app);
                       }});
        all.push_back({"warehouse", [](MoravelApp& app) -> QWidget* { return open_warehouse_detail_window(app); }});
        all.push_back({"supplier list", [](MoravelApp& app) -> QWidget* {
                           auto* window = new SupplierListWindow(app, app.main_window());
                           window->show();
                           return window;
                       }});
        all.push_back({"new supplier", [](MoravelApp& app) -> QWidget* {
                           // No existing supplier is passed, so the dialog opens with empty
                           // fields.
                           auto* dialog = new SupplierDetailDialog(app, nullptr, std::nullopt, Json(), app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"color/size code", [](MoravelApp& app) -> QWidget* {
                           // The code libraries are shared with the window, which keeps them alive
                           // after this lambda returns.
                           auto libraries = std::make_shared<data::bom::BomCodeLibraries>(app.data());
                           auto* window = new BomColorSizeCodeWindow(app, libraries, true, app.main_window());
                           window->show();
                           return window;
                       }});
        all.push_back({"PO detail", [this](MoravelApp& app) -> QWidget* {
                           // Captures the fixture because the window is built on the PO module and
                           // not on the app. Texts and place are set before show(), so it appears
                           // finished.
                           auto* window = new PoDetailWindow(*po_, app.main_window());
                           window->translate();
                           window->place_inside(app.main_window());
                           window->show();
                           return window;
                       }});
        all.push_back({"permissions", [](MoravelApp& app) -> QWidget* {
                           auto* dialog = new PermissionEditorDialog(app, "fit", "editor@x.com", app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"new account", [](MoravelApp& app) -> QWidget* {
                           auto* dialog = new NewAccountDialog(app, "fit", app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"shared lists", [](MoravelApp& app) -> QWidget* {
                           auto* dialog = new SharedListsDialog(app, {}, app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"collection list", [](MoravelApp& app) -> QWidget* {
                           auto* dialog = new CollectionListDialog(app, app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"adjust theme", [](MoravelApp& app) -> QWidget* {
                           auto* dialog = new AdjustThemeDialog(app, app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"folder explorer", [](MoravelApp& app) -> QWidget* {
                           auto* dialog = new FolderExplorerDialog(app, app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        all.push_back({"column settings of the page's list", [](MoravelApp& app) -> QWidget* {
                           // The gear button gives no pointer to the window it opens. The visible
                           // top-level windows are therefore noted first, and the one that is new
                           // after the click is the window wanted.
                           std::set<QWidget*> shown;
                           for (QWidget* top : QApplication::topLevelWidgets())
                               if (top->isVisible()) shown.insert(top);
                           // Takes the first gear that is visible; pages that are not in front may
                           // have hidden ones of their own. The click runs its handler before it
                           // returns, so the new window can be looked for right away.
                           for (QToolButton* gear : app.main_window()->findChildren<QToolButton*>())
                               if (gear->isVisible() && gear->text() == QStringLiteral("\u2699")) {
                                   gear->click();
                                   break;
                               }
                           for (QWidget* top : QApplication::topLevelWidgets())
                               if (top->isVisible() && !shown.count(top)) return top;
                           // Reached when no gear was found or nothing new appeared. The test then
                           // fails at its null check, under this entry's name.
                           return nullptr;
                       }});
        all.push_back({"changed by another user", [](MoravelApp& app) -> QWidget* {
                           // Twelve conflicts make a list long enough to press on the height of
                           // the screen, so the buttons below it are put to the test.
                           std::vector<EditConflict> conflicts(12);
                           for (std::size_t i = 0; i < conflicts.size(); ++i) {
                               // Each conflict has its own path and label, and three different
                               // values: the one both started from, the stored one and the user's
                               // own.
                               conflicts[i].path = Json::array({"field_" + std::to_string(i)});
                               conflicts[i].label = "Field " + std::to_string(i);
                               conflicts[i].base = "before";
                               conflicts[i].stored = "theirs";
                               conflicts[i].mine = "mine";
                           }
                           auto* dialog = new EditConflictDialog(conflicts, app.main_window());
                           dialog->show();
                           return dialog;
                       }});
        return all;
    }

    // Kept as a member so that TearDown() can end it before the base class cleans up. The module
    // pointers below are filled by start() and do not own anything.
    std::unique_ptr<MoravelApp> app_;
    TechPackModule* tech_pack_ = nullptr;
    BomModule* bom_ = nullptr;
    PurchaseOrderModule* po_ = nullptr;
};

// Every tab of a window with tabs: a tab's content may be the tallest.
std::vector<QTabWidget*> top_tabs(QWidget* window) {
    std::vector<QTabWidget*> tabs;
    // findChildren() also goes into child windows, since a dialog is a child of its parent. The
    // comparison keeps the tab widgets that lie in this window itself, including nested ones.
    for (QTabWidget* tab : window->findChildren<QTabWidget*>())
        if (tab->window() == window) tabs.push_back(tab);
    return tabs;
}

TEST_F(EveryWindowOnLaptops, EveryButtonLiesOnTheScreenAndTheButtonRowShowsWhole) {
    // A failed ASSERT inside start() ends only start(). This check ends the test as well, before
    // it uses an app that did not load.
    ASSERT_NO_FATAL_FAILURE(start());
    // Two screens and two languages make four rounds over the same app, so each window is opened
    // four times and must leave nothing behind that disturbs the next.
    for (const QRect& screen : {test::LAPTOP_1240, test::LAPTOP_1366}) {
        for (const std::string language : {"en", "vi"}) {
            SCOPED_TRACE(test::rect_text(screen) + " " + language);
            // The language changes before the main window is fitted, because other texts need
            // other widths.
            app_->main_window()->on_language_changed(language);
            const QRect area = move_main_window_to(screen);
            // off_screen() returns what lies outside the area, and comparing it with an empty list
            // makes a failure print those entries. The main window is checked first, since the
            // others are placed over it.
            EXPECT_EQ(test::off_screen(app_->main_window(), area), std::vector<std::string>{});
            for (const LaptopWindow& entry : windows(screen)) {
                SCOPED_TRACE(entry.name);
                // A QPointer becomes null if the window deletes itself, so the wait below does not
                // read a window that is gone.
                QPointer<QWidget> window = entry.open(*app_);
                ASSERT_NE(window, nullptr);
                // Some windows appear only after their data has come, so the test waits up to 20
                // seconds for it to be visible.
                ASSERT_TRUE(test::wait_until([&] { return window && window->isVisible(); }, 20000));
                test::settle_layouts();
                EXPECT_EQ(test::off_screen(window, area), std::vector<std::string>{});
                // Over the main window, as far as the screen allows.
                const QRect frame = window->frameGeometry();
                const QPoint centre = app_->main_window()->frameGeometry().center();
                // The window should be centred over the main window unless that would push it over
                // the edge. In an area from 0 to 1239, a frame 800 wide can have its centre
                // between 400 and 839: a main window centred at 619 gives 619, one centred at 300
                // would give 400. The check allows 12 pixels of difference.
                const int expected_x = std::clamp(centre.x(), area.left() + frame.width() / 2,
                                                  area.right() - frame.width() / 2);
                EXPECT_LE(std::abs(frame.center().x() - expected_x), 12) << test::rect_text(frame);
                for (QTabWidget* tabs : top_tabs(window)) {
                    for (int i = 0; i < tabs->count(); ++i) {
                        // Switching the tab can change the height the window needs, so its place
                        // is checked again for each tab, after a pause of 60 ms and a settled
                        // layout.
                        tabs->setCurrentIndex(i);
                        test::wait_until([] { return false; }, 60);
                        test::settle_layouts();
                        EXPECT_EQ(test::off_screen(window, area), std::vector<std::string>{})
                            << "tab " << tabs->tabText(i).toStdString();
                    }
                }
                // Pictures are taken for Vietnamese alone and only when a folder is given. The
                // name uses the first twelve characters of the entry, for example
                // tech_pack_de_1240x760.png, so entries must differ within those to keep separate
                // files.
                if (const QByteArray shots = qgetenv("MORAVEL_SHOTS_DIR"); !shots.isEmpty() && language == "vi")
                    window->grab().save(QString::fromUtf8(shots) + QStringLiteral("/%1_%2x%3.png")
                                                                       .arg(QString::fromStdString(entry.name).left(12).replace(' ', '_'))
                                                                       .arg(screen.width())
                                                                       .arg(screen.height()));
                // hide() sends no close event, so a window set to delete itself on closing is not
                // deleted twice. The events left over are then worked off before the next window
                // opens.
                window->hide();
                delete window.data();
                QCoreApplication::processEvents();
            }
        }
    }
}

}  // namespace

namespace {

// The sign-in window on each laptop screen, in both languages, before and
// after an unreachable server makes it grow for its offer.
class SignInOnLaptops : public test::GuiTest {};

TEST_F(SignInOnLaptops, TheSignInWindowAndItsOfferFitTheScreenItShowsOn) {
    // The folders have to exist before the settings file is written into one of them.
    ensure_runtime_storage(runtime_paths());
    // Takes a port that was free a moment ago and closes it again, so nothing listens there and
    // the sign-in fails to connect instead of reaching some server.
    int port = 0;
    ::close(test::listening_socket(port));
    // Written before any dialog is built, so that each one starts in online mode with the dead
    // address. The update check is off, so it does not add a request of its own.
    write_text_file(runtime_paths().server_settings_path,
                    Record{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                           {"auto_check_updates", false}, {"device_id", "device-here"}}
                        .dump());
    // One runner with two workers serves all four dialogs, so it outlives each of them.
    auto runner = std::make_shared<BackgroundRunner>(2);
    for (const QRect& screen : {test::LAPTOP_1240, test::LAPTOP_1366}) {
        for (const std::string language : {"en", "vi"}) {
            SCOPED_TRACE(test::rect_text(screen) + " " + language);
            SignInEnvironment env;
            env.db_path = runtime_paths().db_path;
            env.server_settings_path = runtime_paths().server_settings_path;
            env.auth_settings_path = runtime_paths().auth_settings_path;
            // A service name of the test's own keeps its secrets apart from those of an installed
            // app.
            env.secret_service = "moravel-test-sign-in";
            env.runner = runner;
            // Lives on the stack and is built anew in each round, so each starts at its small
            // size, without the offer left from the round before.
            LoginDialog dialog(env, load_language_texts(runtime_paths().language_dir), language, {});
            // Put on the laptop's screen by the window system, at its corner.
            dialog.setScreen(test::screen_of(screen));
            // Begins at the corner on purpose: the dialog has to find the middle of the screen by
            // itself when it is shown, which the centre check below looks for within 2 pixels.
            dialog.move(screen.topLeft());
            dialog.show();
            test::settle_layouts();
            const QRect area = test::screen_of(screen)->availableGeometry();
            EXPECT_EQ(test::off_screen(&dialog, area), std::vector<std::string>{});
            EXPECT_LE(std::abs(dialog.frameGeometry().center().x() - area.center().x()), 2);

            // Both fields are filled, so the attempt goes as far as the server and does not stop
            // at an empty field.
            dialog.email_box()->setEditText(QStringLiteral("anna@example.com"));
            dialog.password_field()->setText(QStringLiteral("correct horse 1"));
            dialog.try_login();
            // try_login() returns before the answer is there, so the test waits for the attempt to
            // end before it looks at the result.
            ASSERT_TRUE(test::wait_until([&] { return !dialog.login_running(); }, 15000));
            test::settle_layouts();
            // The button to work locally appears after the failed connection and makes the window
            // taller. It has to be visible first, or the next check would measure the small window
            // again.
            ASSERT_TRUE(dialog.use_local_mode_button()->isVisible());
            EXPECT_EQ(test::off_screen(&dialog, area), std::vector<std::string>{});
        }
    }
    // Waits for the work still queued, so that none of it runs on after the test has ended.
    runner->drain();
}

}  // namespace
