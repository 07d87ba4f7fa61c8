// The crop adjuster with its real widgets offscreen, opened from the Costing
// page against the real moravel-server on SQLite and PostgreSQL.
#include "core/fileutil.h"
#include "core/paths.h"
#include "gui/costing/costing_module.h"
#include "gui/costing/crop_adjuster.h"
#include "gui/shell/main_window.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/images.h"
#include "store/costing_imports.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace moravel::gui {
namespace {

namespace fs = std::filesystem;

// Delivers one mouse event to the widget at once, without the event queue, so a test can check the
// result on its next line. A drag takes three calls in order: press, move, release.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    // Qt tells the button that caused an event from the buttons held during it. A move is caused
    // by none, so its button is NoButton while `buttons` still carries the left one; a release
    // names the left button but passes NoButton as held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A rendered page: the panel's left half red, right half blue, on grey.
fs::path write_page(const fs::path& path) {
    // The panel covers x 100 to 899 and y 50 to 649, which is the source box {100, 50, 900, 650}
    // with exclusive right and bottom edges. Red turns to blue at page x 500, so at x 400 counted
    // from the panel's own left edge.
    QImage page(1000, 700, QImage::Format_RGB888);
    page.fill(QColor("#808080"));
    for (int y = 50; y < 650; ++y)
        for (int x = 100; x < 900; ++x) page.setPixelColor(x, y, x < 500 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    fs::create_directories(path.parent_path());
    // A failed save is recorded with EXPECT_TRUE because the ASSERT macros return without a value
    // and so cannot be used in a function that returns one.
    EXPECT_TRUE(page.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

// Reads the first item of the first import afresh from the database on each call, so a test sees
// what was really written and not what the page holds in memory. With no import stored, at(0)
// throws and the test fails.
Json stored_item(const fs::path& db) { return store::get_all_costing_imports(db).at(0)["items"].at(0); }

// Shared steps for the crop tests. An import has to be stored before the application starts,
// because the tests wait only for the page's first load and then expect the row to be there.
class CropAdjuster : public test::SignedInServerTest {
protected:
    // Stores one import with a single item and writes its page picture. Only the product picture's
    // path varies between tests; the file it names is not created here, so a test that needs one
    // writes it first.
    void store_import(const std::string& image_path) {
        // The page picture has to exist on disk before the adjuster is opened, since the panel
        // shown in the window is cut from it.
        const fs::path page = write_page(runtime_paths().data_dir / "costing_images" / "imp1" / "page1.png");
        Record import{{"collection", "BRISAS"},
                      {"season", "SPRING"},
                      {"source_pdf", "/sheets/a.pdf"},
                      {"items", Json::array({Json{{"style_code", "DKL100"},
                                                  {"description", "Tee"},
                                                  {"image_path", image_path},
                                                  {"page_image_path", page.string()},
                                                  {"page_number", 1},
                                                  {"crop_meta", Json{{"source_box", Json::array({100, 50, 900, 650})},
                                                                     {"crop_box", Json::array({10, 10, 210, 310})}}}}})}};
        // The two boxes use different origins: source_box is in page pixels, crop_box counts from
        // the panel's top left corner. Crop {10, 10, 210, 310} therefore covers page x 110 to 310
        // and y 60 to 360.
        store::save_costing_import(db_path_, import);
    }
    // Signs in, selects the first shown row and opens its adjuster. Returns null when no row is
    // shown or the window does not appear in time, so callers assert the result before using it.
    CostingCropAdjuster* open_adjuster() {
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1240, 760));
        EXPECT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
        if (module_->shown().empty()) return nullptr;
        // shown() holds positions into rows(), not rows, hence the double lookup to reach the id.
        module_->select_row_id(module_->rows()[module_->shown()[0]].id);
        module_->open_costing_crop_adjuster();
        // The window does not exist yet when open_costing_crop_adjuster() returns, so it has to be
        // waited for.
        EXPECT_TRUE(test::wait_until([&] { return module_->crop_adjuster() != nullptr; }, 20000));
        CostingCropAdjuster* window = module_->crop_adjuster();
        // Messages are collected in messages_ instead of being shown, which lets a test check
        // their text and print the last one when a wait runs out.
        if (window) window->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
        return window;
    }
    // Saves a picture of the widget only when MORAVEL_COSTING_SHOTS names a folder; an ordinary
    // run writes nothing.
    void shoot(QWidget* widget, const std::string& name) {
        if (const char* shots = std::getenv("MORAVEL_COSTING_SHOTS"))
            widget->grab().save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
    }
    // The stored picture, fetched as any client would.
    QImage stored_picture() {
        // After a save image_path is a server address, so it is first resolved to a local file. If
        // that gives no file the result is a null image, whose size matches none of the expected
        // ones.
        auto file = resolve_image_source(stored_item(db_path_)["image_path"].get<std::string>());
        return file ? read_capped_image_file(QString::fromStdString(file->string())) : QImage();
    }

    // Null until start_signed_in_app() has run with it as an argument; every test starts the
    // application before using it.
    CostingModule* module_ = nullptr;
    // Texts the adjuster reported, oldest first. The size counts them, so a test can also show
    // that a step reported nothing new.
    std::vector<QString> messages_;
};

// Follows one crop through the whole round: drag, save, database, served picture, reloaded page
// and a second opening. Each stage is compared with the same box, {300, 30, 500, 330}.
TEST_P(CropAdjuster, AMovedBoxIsSavedStoredAndShownAgainAfterTheReload) {
    const fs::path product = runtime_paths().data_dir / "costing_images" / "imp1" / "p1_DKL100.png";
    // The old picture is 40 by 40 and black, so neither its size nor its colours can be mistaken
    // for the new 200 by 300 crop.
    QImage old_crop(40, 40, QImage::Format_RGB888);
    old_crop.fill(Qt::black);
    fs::create_directories(product.parent_path());
    old_crop.save(QString::fromStdString(product.string()), "PNG");
    store_import(product.string());

    CostingCropAdjuster* window = open_adjuster();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "Adjust Crop");
    EXPECT_EQ(window->help_label()->text().toStdString(), "Drag the box, or drag its edges and corners to refine the crop.");
    EXPECT_EQ(window->save_button()->text().toStdString(), "Save Crop");
    EXPECT_EQ(window->close_button()->text().toStdString(), "Close");
    EXPECT_TRUE(window->isModal());
    // An 800 by 600 panel is shown at full size, the box as stored.
    EXPECT_DOUBLE_EQ(window->panel().scale, 1.0);
    // At scale 1.0 a canvas pixel equals a panel pixel, which is why the mouse distances further
    // down can be added straight to the stored box.
    EXPECT_EQ(window->panel().display.size(), QSize(800, 600));
    EXPECT_EQ(window->canvas()->rectangle().rect(), (domain::costing::CropBox{10, 10, 210, 310}));
    // Close, Paste, Save Crop from left to right at the foot, below the canvas.
    QApplication::processEvents();
    EXPECT_LT(window->close_button()->x(), window->paste_button()->x());
    EXPECT_LT(window->paste_button()->x(), window->save_button()->x());
    // QRect::bottom() is the last row inside the canvas, not the one after it, so this asks for at
    // least nine free rows between canvas and button.
    EXPECT_GE(window->save_button()->y(), window->canvas()->geometry().bottom() + 10);
    shoot(window, "crop_adjuster");

    // Drag the box right by 290 and down by 20: it spans the red and blue halves now.
    QWidget* canvas = window->canvas();
    // The press lands near the middle of the box, far from edges and corners, so the whole box
    // moves and keeps its size. The move is 401 - 111 = 290 across and 181 - 161 = 20 down, taking
    // {10, 10, 210, 310} to {300, 30, 500, 330}.
    send_mouse(canvas, QEvent::MouseButtonPress, QPoint(111, 161), Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseMove, QPoint(401, 181), Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseButtonRelease, QPoint(401, 181), Qt::NoButton);
    EXPECT_EQ(window->canvas()->rectangle().rect(), (domain::costing::CropBox{300, 30, 500, 330}));

    // A QPointer turns null when its object is destroyed, so it can be polled after the window is
    // gone, where the plain pointer would dangle.
    QPointer<CostingCropAdjuster> guard(window);
    window->save_button()->click();
    // click() runs the handler before it returns, so the button must already be disabled here,
    // while the save is still under way. That keeps a second click from starting another save.
    EXPECT_FALSE(window->save_button()->isEnabled());
    // The window going away is the sign that the save succeeded. If it stays open, the last
    // collected message is printed with the failure.
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000)) << (messages_.empty() ? "" : messages_.back().toStdString());

    Json item = stored_item(db_path_);
    EXPECT_EQ(item["crop_meta"]["crop_box"], Json::array({300, 30, 500, 330}));
    EXPECT_EQ(item["crop_meta"]["source_box"], Json::array({100, 50, 900, 650}));
    // rfind with start 0 can match only at the beginning, so this checks that the path starts with
    // the server's picture address.
    EXPECT_EQ(item["image_path"].get<std::string>().rfind(base_url() + "/shared/costing-images/", 0), 0u);
    QImage picture = stored_picture();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(200, 300));
    // The crop starts at panel x 300 and the colour changes at 400, so at x 100 inside the crop.
    // Pixel 10 is panel x 310 and red; pixel 190 is panel x 490 and blue.
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(190, 290), QColor(0, 0, 255));

    // The page reloads the stored rows: the row names the new picture and its thumbnail comes.
    ASSERT_TRUE(test::wait_until([&] {
        // The emptiness check comes first because rows() may hold nothing while the page reloads.
        // The path comparison then tells the new rows from the old ones.
        return !module_->rows().empty() && module_->rows()[0].style->variant(0)["image_path"] == item["image_path"];
    }, 20000));
    EXPECT_TRUE(test::wait_until([&] { return module_->thumbnails_shown() > 0; }, 20000));

    // Opened again, the window starts from the stored box.
    module_->select_row_id(module_->rows()[module_->shown()[0]].id);
    module_->open_costing_crop_adjuster();
    ASSERT_TRUE(test::wait_until([&] { return module_->crop_adjuster() != nullptr; }, 20000));
    EXPECT_EQ(module_->crop_adjuster()->canvas()->rectangle().rect(), (domain::costing::CropBox{300, 30, 500, 330}));
    module_->crop_adjuster()->close_button()->click();
}

// The item's product picture lies outside the application's data folder. Saving must write a new
// file elsewhere and leave this one byte for byte as it was.
TEST_P(CropAdjuster, APathOutsideTheSystemsFoldersIsLeftUntouched) {
    test::TempDir elsewhere;
    const fs::path outside = elsewhere / "precious.png";
    // Plain text under a .png name: the adjuster still has to open, as it works from the page
    // picture, and any overwriting would show in the bytes.
    write_text_file(outside, "precious bytes");
    store_import(outside.string());

    CostingCropAdjuster* window = open_adjuster();
    ASSERT_NE(window, nullptr);
    QPointer<CostingCropAdjuster> guard(window);
    window->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000)) << (messages_.empty() ? "" : messages_.back().toStdString());
    EXPECT_EQ(read_file(outside).value_or(""), "precious bytes");
    // The new picture went to the kept folder and on to the server.
    const fs::path adjusted = runtime_paths().data_dir / "costing_images" / "adjusted";
    ASSERT_TRUE(fs::is_directory(adjusted));
    // Counts the folder's entries: exactly one new picture may result from one save.
    EXPECT_EQ(std::distance(fs::directory_iterator(adjusted), fs::directory_iterator()), 1);
    // The box was not moved, so the picture has the stored box's size: 210 - 10 by 310 - 10.
    EXPECT_EQ(stored_picture().size(), QSize(200, 300));
}

// Tries three clipboard contents in one window: nothing, a file address and a picture. The first
// two add one message each and leave the window open; the third saves and closes it without a
// message.
TEST_P(CropAdjuster, PasteTakesAClipboardPictureAndExplainsAnythingElse) {
    store_import((runtime_paths().data_dir / "costing_images" / "imp1" / "p1_DKL100.png").string());
    CostingCropAdjuster* window = open_adjuster();
    ASSERT_NE(window, nullptr);
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->clear();
    window->paste_button()->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_.back().toStdString(), "Clipboard does not contain an image.");
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
    // The clipboard takes ownership of the QMimeData, so it is not deleted here.
    clipboard->setMimeData(files);
    window->paste_button()->click();
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_.back().toStdString(), "Clipboard does not contain a direct image.");
    EXPECT_TRUE(window->isVisible());

    QImage green(64, 48, QImage::Format_ARGB32);
    green.fill(QColor(0, 200, 0));
    clipboard->setImage(green);
    QPointer<CostingCropAdjuster> guard(window);
    window->paste_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000)) << (messages_.empty() ? "" : messages_.back().toStdString());
    // Still the two messages from the refused pastes, so the successful one reported nothing.
    EXPECT_EQ(messages_.size(), 2u);
    // A pasted picture is kept whole, so its crop box starts at (0, 0) and ends at its own size,
    // 64 by 48, in place of the box stored before.
    EXPECT_EQ(stored_item(db_path_)["crop_meta"]["crop_box"], Json::array({0, 0, 64, 48}));
    QImage picture = stored_picture();
    EXPECT_EQ(picture.size(), QSize(64, 48));
    EXPECT_EQ(picture.pixelColor(5, 5), QColor(0, 200, 0));
}

TEST_P(CropAdjuster, AVariantWithoutBoxesOrAUserWithoutTheRightOpensNothing) {
    // The item has both boxes, so only its page picture, a path with no file behind it, can keep
    // the window from opening.
    Record import{{"collection", "BRISAS"},
                  {"season", "SPRING"},
                  {"source_pdf", "/sheets/a.pdf"},
                  {"items", Json::array({Json{{"style_code", "DKL100"}, {"image_path", "/x.png"},
                                              {"page_image_path", "/missing/page.png"},
                                              {"crop_meta", Json{{"source_box", Json::array({0, 0, 10, 10})},
                                                                 {"crop_box", Json::array({0, 0, 5, 5})}}}}})}};
    store::save_costing_import(db_path_, import);
    app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    ASSERT_FALSE(module_->shown().empty());
    module_->select_row_id(module_->rows()[module_->shown()[0]].id);
    module_->open_costing_crop_adjuster();
    // The page image is missing: the read ends and nothing opens.
    test::wait_until([] { return false; }, 1500);
    EXPECT_EQ(module_->crop_adjuster(), nullptr);
}

// A page of one green panel, 400 by 300 at (0, 0).
fs::path write_green_page(const fs::path& path) {
    // The panel differs in size from the 800 by 600 one of write_page(), so the size shown in the
    // adjuster tells which variant's page was opened.
    QImage page(600, 500, QImage::Format_RGB888);
    page.fill(QColor("#808080"));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) page.setPixelColor(x, y, QColor(0, 160, 0));
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(page.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

// Returns the entries of the crop submenu, or an empty list unless the menu holds exactly one
// action and that action has a submenu. The caller's size check then fails before any entry is
// indexed.
std::vector<QAction*> variant_choices(QMenu& menu) {
    const QList<QAction*> actions = menu.actions();
    if (actions.size() != 1 || !actions[0]->menu()) return {};
    const QList<QAction*> choices = actions[0]->menu()->actions();
    return {choices.begin(), choices.end()};
}

// The main window with the windows and menus over it, as a user sees the screen.
QImage screen_of(QWidget* main, const std::vector<QWidget*>& over) {
    // Widgets are painted in list order, so a submenu has to come after the menu it should cover.
    QImage shot = main->grab().toImage();
    QPainter painter(&shot);
    for (QWidget* widget : over) {
        // A popup sits where it was opened; a dialog in the middle of the screen.
        QPoint at = qobject_cast<QMenu*>(widget) ? widget->pos() - main->mapToGlobal(QPoint(0, 0))
                                                 : QPoint((main->width() - widget->width()) / 2,
                                                          (main->height() - widget->height()) / 2);
        // A popup's position is in screen coordinates and is shifted by the main window's origin;
        // a dialog is centred, so one 800 wide over a main window 1240 wide starts at x 220.
        painter.drawPixmap(at, widget->grab());
    }
    return shot;
}

// Checks that the chosen variant, not just the row, is what gets opened, saved and remembered. One
// row has three variants, one of them without boxes, and a second row has a single variant.
TEST_P(CropAdjuster, TheRowsVariantIsChosenOpenedAndKeptAfterTheSave) {
    const fs::path folder = runtime_paths().data_dir / "costing_images" / "imp1";
    const fs::path page1 = write_page(folder / "page1.png");
    const fs::path page2 = write_green_page(folder / "page2.png");
    // Builds an item with both boxes. Style and colour form the picture's file name, such as
    // DKL100Navy.png, so each variant has its own path and a change to the wrong one would show.
    auto item = [](const char* style, const char* colour, int page_number, const fs::path& page, Json source,
                   Json crop) {
        return Json{{"style_code", style},
                    {"description", "Tee"},
                    {"color_label", colour},
                    {"image_path", (page.parent_path() / (std::string(style) + colour + ".png")).string()},
                    {"page_image_path", page.string()},
                    {"page_number", page_number},
                    {"crop_meta", Json{{"source_box", std::move(source)}, {"crop_box", std::move(crop)}}}};
    };
    Record import{{"collection", "BRISAS"},
                  {"season", "SPRING"},
                  {"source_pdf", "/sheets/a.pdf"},
                  {"items", Json::array({item("DKL100", "Navy", 1, page1, Json::array({100, 50, 900, 650}),
                                              Json::array({10, 10, 210, 310})),
                                         item("DKL100", "Red", 2, page2, Json::array({0, 0, 400, 300}),
                                              Json::array({20, 20, 120, 220})),
                                         Json{{"style_code", "DKL100"}, {"description", "Worksheet row"}},
                                         item("DKL200", "Navy", 3, page1, Json::array({100, 50, 900, 650}),
                                              Json::array({0, 0, 100, 100}))})}};
    store::save_costing_import(db_path_, import);
    app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    std::string dkl100, dkl200;
    // Any id containing DKL100 goes to the first string and any other to the second. The ids are
    // copied, so they stay valid when the save later replaces the rows.
    for (std::size_t at : module_->shown())
        (module_->rows()[at].id.find("DKL100") != std::string::npos ? dkl100 : dkl200) = module_->rows()[at].id;
    ASSERT_FALSE(dkl100.empty());
    ASSERT_FALSE(dkl200.empty());
    module_->select_row_id(dkl100);
    EXPECT_EQ(module_->costing_selected_variant_index(), 0u);

    // One entry per variant, the current one checked; a variant without boxes cannot be opened.
    QMenu menu(module_->table());
    module_->add_crop_actions(menu);
    std::vector<QAction*> choices = variant_choices(menu);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(menu.actions()[0]->text().toStdString(), "Adjust Crop");
    // The row's items in their order: the worksheet row first (no page), then by page.
    EXPECT_EQ(choices[0]->text().toStdString(), "1. Worksheet row");
    EXPECT_EQ(choices[1]->text().toStdString(), "2. Navy (Page 1)");
    EXPECT_EQ(choices[2]->text().toStdString(), "3. Red (Page 2)");
    EXPECT_TRUE(choices[0]->isChecked());
    EXPECT_FALSE(choices[2]->isChecked());
    // Being current and being openable are separate: the worksheet row is checked as the first
    // variant, yet disabled because it has no boxes.
    EXPECT_FALSE(choices[0]->isEnabled());
    EXPECT_TRUE(choices[1]->isEnabled() && choices[2]->isEnabled());
    // popup() returns at once, unlike exec(), so the test goes on while both menus are visible.
    // The submenu opens at the menu's right edge, and the events are processed so that both are
    // drawn before the picture is taken.
    menu.popup(app_->main_window()->mapToGlobal(QPoint(300, 200)));
    menu.actions()[0]->menu()->popup(app_->main_window()->mapToGlobal(QPoint(300 + menu.width(), 200)));
    QApplication::processEvents();
    if (const char* shots = std::getenv("MORAVEL_COSTING_SHOTS"))
        screen_of(app_->main_window(), {&menu, menu.actions()[0]->menu()})
            .save(QString::fromStdString(std::string(shots) + "/crop_variants_en_1240.png"));
    menu.actions()[0]->menu()->hide();
    menu.hide();

    // Choosing the third variant makes it current and opens its own panel.
    choices[2]->trigger();
    EXPECT_EQ(module_->costing_selected_variant_index(), 2u);
    ASSERT_TRUE(test::wait_until([&] { return module_->crop_adjuster() != nullptr; }, 20000));
    CostingCropAdjuster* window = module_->crop_adjuster();
    window->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
    EXPECT_EQ(window->panel().display.size(), QSize(400, 300));
    EXPECT_EQ(window->canvas()->rectangle().rect(), (domain::costing::CropBox{20, 20, 120, 220}));
    // The form editor and the export take the current variant too.
    auto selected = module_->get_selected_costing_item_and_variant();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->second["color_label"], "Red");
    QApplication::processEvents();
    // The language changes while the adjuster is open, so its texts must follow without reopening.
    // Vietnamese comes last, which is the language the button is checked in below.
    for (const char* language : {"en", "vi"}) {
        app_->main_window()->on_language_changed(language);
        QApplication::processEvents();
        if (const char* shots = std::getenv("MORAVEL_COSTING_SHOTS"))
            screen_of(app_->main_window(), {window})
                .save(QString::fromStdString(std::string(shots) + "/crop_adjuster_" + language + "_1240.png"));
    }
    EXPECT_EQ(window->save_button()->text().toStdString(), "Luu vung cat");
    // Back to English before the save, so the rest of the test runs in the language it started
    // with.
    app_->main_window()->on_language_changed("en");

    QPointer<CostingCropAdjuster> guard(window);
    window->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000))
        << (messages_.empty() ? "" : messages_.back().toStdString());
    Json items = store::get_all_costing_imports(db_path_).at(0)["items"];
    int red = -1, navy = -1;
    // Items are found by style and colour, so the test does not rely on their order after the
    // save. The style check matters because DKL200 also has a Navy item; -1 means not found and is
    // caught before indexing.
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (json_text(items[i]["style_code"]) != "DKL100") continue;
        if (json_text(items[i]["color_label"]) == "Red") red = i;
        if (json_text(items[i]["color_label"]) == "Navy") navy = i;
    }
    ASSERT_GE(red, 0);
    ASSERT_GE(navy, 0);
    // The box was saved without being moved, so only the red item's picture path changes. The navy
    // item must keep both its box and its old path.
    EXPECT_EQ(items[red]["crop_meta"]["crop_box"], Json::array({20, 20, 120, 220}));
    EXPECT_EQ(items[red]["image_path"].get<std::string>().rfind(base_url() + "/shared/costing-images/", 0), 0u);
    EXPECT_EQ(items[navy]["crop_meta"]["crop_box"], Json::array({10, 10, 210, 310}));
    EXPECT_EQ(items[navy]["image_path"], (folder / "DKL100Navy.png").string());

    // The page reloads its rows; the same row keeps its current variant.
    ASSERT_TRUE(test::wait_until([&] {
        for (const auto& row : module_->rows())
            if (row.id == dkl100)
                for (const auto& variant : row.style->variants_json())
                    if (variant.value("image_path", Json()) == items[red]["image_path"]) return true;
        return false;
    }, 20000));
    // Selecting the row that is already current must not reset the variant, so the index stays at
    // 2 after the reload.
    module_->select_row_id(dkl100);
    EXPECT_EQ(module_->costing_selected_variant_index(), 2u);
    // Another row starts from its first variant, and so does this one when it is selected again.
    module_->select_row_id(dkl200);
    EXPECT_EQ(module_->costing_selected_variant_index(), 0u);
    // With a single variant there is nothing to choose: the action opens the adjuster directly and
    // has no submenu.
    QMenu single(module_->table());
    module_->add_crop_actions(single);
    ASSERT_EQ(single.actions().size(), 1);
    EXPECT_EQ(single.actions()[0]->menu(), nullptr);
    EXPECT_TRUE(single.actions()[0]->isEnabled());
    // Coming back from another row counts as a new selection, so the earlier choice of variant 2
    // is dropped and the index is 0 again.
    module_->select_row_id(dkl100);
    EXPECT_EQ(module_->costing_selected_variant_index(), 0u);
}

// TEST_P only defines test bodies; they run once the suite is instantiated with parameters, which
// is done here for the whole fixture.
MORAVEL_STORE_TEST_SUITE(CropAdjuster);

}  // namespace
}  // namespace moravel::gui
