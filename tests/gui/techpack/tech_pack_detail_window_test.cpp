// The tech-pack detail window driven as a user drives it: opened from the
// list, closed and reopened, rebuilt when the stored record changed (asking
// first when it holds unsaved edits), tabs built on first selection, edit mode
// and the Overview's fields.
#include "core/debug_log.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/context.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/data_table.h"
#include "store/init_db.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Answers the next message box with `which` and keeps its text.
void answer_window_box(QString* text, QMessageBox::StandardButton which) { test::answer_message_box(text, which); }

// Finds a tab by its frame instead of by a fixed position, so the tests hold if the tabs are
// reordered. indexOf gives -1 when the frame is not a page of the notebook.
int tab_index(TechPackDetailWindow* window, const std::string& key) {
    return window->notebook()->indexOf(window->tab_frame(key));
}

}  // namespace

// Gives each test a fresh local store with two styles and three preview images. A test calls
// start() before open(), because start() sets module_ and waits for the list to load. Records a
// test needs beyond these two are saved before start(), so that the load finds them.
class TechPackDetail : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        test::start_local_store();
        for (int i = 0; i < 3; ++i) {
            // The hues are 0, 100 and 200, so the three pictures differ in content as well as in
            // name. Their strong saturation also means none is grey, which the sketch test uses to
            // tell its own thumbnail from images_[0].
            QImage image(120, 80, QImage::Format_RGB888);
            image.fill(QColor::fromHsv(i * 100, 200, 200));
            images_.push_back((dir_.path() / ("preview_" + std::to_string(i) + ".png")).string());
            image.save(QString::fromStdString(images_.back()));
        }
        data::DataContext ctx = test::local_store_client();
        // The record's image is the middle one of the three, so a cover that merely took the first
        // or last preview would be noticed. The single BOM item supplies the "Cotton knit" that
        // the Overview's product table is expected to show.
        data::save_tech_pack_record_to_source(
            ctx, Record{{"style_code", "ABL100"},
                        {"style_name", "Basic Tee"},
                        {"season", "Spring-2025"},
                        {"collection", "Knits"},
                        {"image_path", images_[1]},
                        {"preview_images", Json(images_)},
                        {"updated_at", "2025-01-10 09:00:00"},
                        {"overview_data", {{"designer", "Ann"}, {"lead_style_no", "Lead"}}},
                        {"bom_data", Json::parse(R"([{"section": "MATERIAL", "items": [{"description": "Cotton knit"}]}])")}});
        data::save_tech_pack_record_to_source(ctx, Record{{"style_code", "XYZ9"}, {"season", "Fall"}});
    }

    // The app goes first, while what the base fixture set up still exists. The font and style
    // sheet belong to the whole QApplication and would otherwise carry over into the next test.
    void TearDown() override {
        app_.reset();
        GuiTest::TearDown();
        QApplication::setFont(font_);
        qApp->setStyleSheet(QString());
    }

    // Returns void because ASSERT_TRUE needs that. The role decides the permissions: "admin" may
    // edit, while "user" gets disabled Edit and Save buttons.
    void start(const std::string& role = "admin") {
        app_ = test::start_signed_in_app("", module_, role, QSize(1400, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    }

    // Goes through the list, as a user would, and then looks the window up by style. It returns a
    // value, so it can only use EXPECT; callers check the pointer for null themselves where they
    // go on to use it.
    TechPackDetailWindow* open(const std::string& style) {
        EXPECT_TRUE(module_->focus_tech_pack_style_in_list(style, true));
        return find_tech_pack_detail_window(*app_, style);
    }

    // Another user's save reaches this client's library with a new stamp.
    void store_newer_record(const std::string& stamp) {
        // The first entry only gives the record a starting value; the loop replaces it with
        // ABL100. The library must not be empty here, so start() has to have finished.
        Record record = *module_->library().front();
        for (const auto& entry : module_->library())
            if (record_text(*entry, "style_code") == "ABL100") record = *entry;
        // Only the stamp changes, so a rebuild that follows is due to the stamp and not to other
        // fields. An open window keeps its old stamp, because the change goes to the module's
        // library alone.
        record["updated_at"] = stamp;
        module_->upsert_library_record(record);
    }

    std::unique_ptr<MoravelApp> app_;
    TechPackModule* module_ = nullptr;
    std::vector<std::string> images_;
    // Taken when the fixture is constructed, before SetUp and before an app is started, so it
    // holds the font to go back to.
    QFont font_ = QApplication::font();
};

TEST_F(TechPackDetail, OpensFromTheListAndIsReusedUntilTheStoredRecordChanges) {
    start();
    // A double click on the row opens the window with the Overview built.
    DataTable* table = module_->table();
    module_->focus_tech_pack_style_in_list("ABL100");
    const QModelIndex row = table->currentIndex();
    emit table->doubleClicked(row);
    // The QPointer turns null when the window is destroyed, which the end of this test waits for.
    // The lookup is given "abl-100" for the style "ABL100", so it must ignore case and the dash.
    QPointer<TechPackDetailWindow> window = find_tech_pack_detail_window(*app_, "abl-100");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowTitle().startsWith("Tech Pack Detail - ABL100"));
    EXPECT_EQ(window->notebook()->count(), 10);
    EXPECT_EQ(window->notebook()->tabText(9), "More (2)");
    EXPECT_EQ(window->build_count("overview"), 1);
    EXPECT_EQ(window->build_count("bom"), 0);
    EXPECT_EQ(get_current_tech_pack_detail_tab_key(window->state()), "overview");
    auto* designer = window->findChild<QLineEdit*>("tech_pack_overview_field_designer");
    ASSERT_NE(designer, nullptr);
    EXPECT_EQ(designer->text(), "Ann");
    EXPECT_TRUE(designer->isReadOnly());
    // The distinct previews, worked out on a worker, newest first; the cover
    // is the record's image, shown first.
    const std::vector<std::string> distinct = {images_[2], images_[1], images_[0]};
    // The record stores the previews in the order 0, 1, 2 and the window lists them as 2, 1, 0.
    // The cover, images_[1], is therefore expected at index 1. The list arrives from the worker
    // later, so it has to be waited for before the cover is checked.
    ASSERT_TRUE(test::wait_until([&] { return window->state().overview().preview_images == distinct; }));
    EXPECT_EQ(window->state().overview().cover.text, images_[1]);
    EXPECT_EQ(window->state().overview().current_preview_index, 1);
    // Filling in the previews after the window opened must not count as an edit, or reopening
    // after a newer save would ask a needless question.
    EXPECT_FALSE(window->has_unsaved_edits());
    // MORAVEL_TEST_SHOTS=<folder> keeps a picture of the Overview to look at.
    if (const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS"); !shots.isEmpty()) {
        window->resize(1400, 900);
        // Lets the event loop handle the resize and repaint before the picture is taken.
        QTest::qWait(400);
        window->grab().save(shots + "/tech_pack_detail_overview.png");
    }

    // Closing hides; the next opening shows the same window on the tab it had.
    window->notebook()->setCurrentIndex(tab_index(window, "more"));
    // The window is closed on "more" because a newly built one starts on "overview"; finding
    // "more" again after reopening shows that the tab was kept.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(open("ABL100"), window.data());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(get_current_tech_pack_detail_tab_key(window->state()), "more");
    EXPECT_FALSE(app_->ui_state().value("tech_pack_detail_geometry", std::string()).empty());
    EXPECT_EQ(app_->ui_state().value("tech_pack_detail_state", std::string()), "normal");

    // A record saved here pushes its stamp into the window: still reused.
    Record saved = *window->row();
    // Works on a copy, so the window can only learn of the new values through the upsert below.
    // Afterwards window and library both carry 2025-02-01, and open() finds no difference to
    // rebuild for.
    saved["updated_at"] = "2025-02-01 10:00:00";
    saved["style_name"] = "Saved here";
    upsert_tech_pack_detail_library_record(*app_, saved);
    EXPECT_EQ(window->record_stamp(), "2025-02-01 10:00:00");
    EXPECT_EQ(record_text(*window->row(), "style_name"), "Saved here");
    EXPECT_EQ(open("ABL100"), window.data());

    // Another user's save (a newer stamp in the library) rebuilds it.
    store_newer_record("2025-03-01 10:00:00");
    // The library now says 2025-03-01 while the window still says 2025-02-01. The window holds no
    // unsaved edits, so it is replaced without a question and no answer is prepared.
    TechPackDetailWindow* rebuilt = open("ABL100");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, window.data());
    EXPECT_EQ(rebuilt->record_stamp(), "2025-03-01 10:00:00");
    // The replaced window must really be destroyed, not just hidden. That may take some turns of
    // the event loop, hence the wait.
    ASSERT_TRUE(test::wait_until([&] { return window.isNull(); }));

    // A style without a record opens with the list row alone.
    TechPackDetailWindow* other = open("XYZ9");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, rebuilt);
}

TEST_F(TechPackDetail, UnsavedEditsAreKeptUnlessTheUserAgreesToReload) {
    start();
    QPointer<TechPackDetailWindow> window = open("ABL100");
    ASSERT_NE(window, nullptr);
    window->edit_button()->click();
    EXPECT_TRUE(window->state().edit_mode);
    auto* designer = window->findChild<QLineEdit*>("tech_pack_overview_field_designer");
    ASSERT_FALSE(designer->isReadOnly());
    designer->setText("Bea");
    EXPECT_TRUE(window->has_unsaved_edits());
    // No answer is prepared here: closing with unsaved text is expected to hide the window without
    // asking. The question belongs to the next opening.
    window->close();

    store_newer_record("2025-04-01 00:00:00");
    QString question;
    // The answer has to be in place before open(), since the box appears and is answered while
    // open() runs.
    answer_window_box(&question, QMessageBox::No);
    EXPECT_EQ(open("ABL100"), window.data());
    EXPECT_TRUE(question.contains("not saved")) << question.toStdString();
    EXPECT_EQ(designer->text(), "Bea");
    EXPECT_TRUE(window->state().edit_mode);

    // The earlier No left the window on its old stamp, so the same stored record raises the
    // question again.
    answer_window_box(&question, QMessageBox::Yes);
    TechPackDetailWindow* rebuilt = open("ABL100");
    EXPECT_NE(rebuilt, window.data());
    auto* fresh = rebuilt->findChild<QLineEdit*>("tech_pack_overview_field_designer");
    ASSERT_NE(fresh, nullptr);
    // The stored record never received "Bea"; its newer version differs in the stamp only, so the
    // rebuilt window shows the original designer.
    EXPECT_EQ(fresh->text(), "Ann");
    EXPECT_FALSE(rebuilt->state().edit_mode);
}

TEST_F(TechPackDetail, TabsAreBuiltOnceOnFirstSelection) {
    start();
    TechPackDetailWindow* window = open("ABL100");
    ASSERT_NE(window, nullptr);
    QTabWidget* notebook = window->notebook();
    notebook->setCurrentIndex(tab_index(window, "samples"));
    // The placeholder shows first; the tab builds 40 ms later.
    auto* placeholder = window->tab_frame("samples")->findChild<QLabel*>();
    // No event loop has run since the tab was selected, so the delayed build cannot have happened
    // yet and the placeholder is sure to be there.
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "Loading...");
    EXPECT_EQ(window->build_count("samples"), 0);
    ASSERT_TRUE(test::wait_until([&] { return window->build_count("samples") == 1; }));

    // Selecting a tab and leaving it within the delay builds it once.
    notebook->setCurrentIndex(tab_index(window, "constructions"));
    notebook->setCurrentIndex(tab_index(window, "overview"));
    notebook->setCurrentIndex(tab_index(window, "constructions"));
    ASSERT_TRUE(test::wait_until([&] { return window->build_count("constructions") == 1; }));
    notebook->setCurrentIndex(tab_index(window, "samples"));
    // Twice the 40 ms delay, long enough for an unwanted second build to show up in the counts.
    QTest::qWait(80);
    EXPECT_EQ(window->build_count("samples"), 1);
    EXPECT_EQ(window->build_count("constructions"), 1);
    EXPECT_EQ(window->build_count("overview"), 1);
    // A tab whose builder fails shows the failure panel; the rest goes on.
    override_tech_pack_tab_builder("consumption", [](QWidget*, const Record&, TechPackDetailState&) {
        // The exception has to be caught by the window. The count still rises to 1 for the failed
        // build, which is what the wait below looks for.
        throw std::runtime_error("broken consumption data");
    });
    notebook->setCurrentIndex(tab_index(window, "consumption"));
    const bool built = test::wait_until([&] { return window->build_count("consumption") == 1; });
    // The override outlasts this window, so it is taken back before the assertion: a failing
    // ASSERT_TRUE leaves the test at once and later tests would get the broken builder.
    override_tech_pack_tab_builder("consumption", nullptr);
    ASSERT_TRUE(built);
    bool failure_shown = false;
    for (QLabel* label : window->tab_frame("consumption")->findChildren<QLabel*>())
        failure_shown |= label->text() == "Failed to render tab 'consumption'";
    EXPECT_TRUE(failure_shown);
    const std::string log = read_file(runtime_paths().debug_dir / "tech_pack_detail_debug.log").value_or("");
    EXPECT_NE(log.find("Rendered tab: samples in "), std::string::npos);
    EXPECT_NE(log.find("open start style=ABL100"), std::string::npos);
}

TEST_F(TechPackDetail, CarouselThumbnailsKeepTheThinLinesOfALargeSketch) {
    // A line sketch forty times its thumbnail: an 8-pixel diagonal on white,
    // running between the points a few-tap filter would sample.
    QImage sketch(1600, 1600, QImage::Format_RGB888);
    sketch.fill(Qt::white);
    // Each column gets eight black pixels: x = 100 blackens y = 120 to 127. The limit of 1599
    // keeps the last columns inside the image, where x = 1599 would start at y = 1619.
    for (int x = 0; x < 1600; ++x)
        for (int d = 0; d < 8; ++d) sketch.setPixelColor(x, std::min(1599, x + 20 + d), Qt::black);
    const std::string path = (dir_.path() / "sketch.png").string();
    ASSERT_TRUE(sketch.save(QString::fromStdString(path)));
    data::DataContext ctx = test::local_store_client();
    data::save_tech_pack_record_to_source(
        ctx, Record{{"style_code", "SK1"}, {"image_path", path}, {"preview_images", Json::array({path, images_[0]})}});
    start();
    TechPackDetailWindow* window = open("SK1");
    ASSERT_NE(window, nullptr);
    // Searches the labels anew on each call, because thumbnails arrive after the window opens. An
    // empty pixmap means the sketch's is not there yet, and the wait below tries again.
    auto thumbnail = [&]() -> QPixmap {
        for (auto* label : window->findChildren<QLabel*>("tech_pack_overview_thumbnail")) {
            const QPixmap pixmap = label->pixmap();
            if (pixmap.isNull()) continue;
            // The sketch's: grey, not white, in the middle.
            const QColor middle = pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
            // In a 40 by 40 thumbnail the middle pixel (20, 20) covers source pixels 800 to 839
            // both ways. The line enters there at x = 800, y = 820, so the pixel is darker than
            // white but has equal channels. The other preview is red and fails the equality.
            if (middle != QColor(Qt::white) && middle.red() == middle.green() && middle.green() == middle.blue())
                return pixmap;
        }
        return {};
    };
    ASSERT_TRUE(test::wait_until([&] { return !thumbnail().isNull(); }, 10000));
    const QPixmap pixmap = thumbnail();
    // Drawn for the screen's pixels, shown at 40 by 40.
    const qreal ratio = window->devicePixelRatioF();
    // On a screen with ratio 2 the pixmap holds 80 by 80 pixels and still measures 40 by 40 in
    // window units.
    EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
    EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(40, 40));
    // Every column along the diagonal keeps a visible share of the line: no dots and gaps.
    const QImage image = pixmap.toImage();
    int broken = 0;
    for (int x = 1; x < image.width() - 1; ++x) {
        // Starts from white and looks for the darkest pixel within two rows of the diagonal. The
        // line lies only 20 to 27 source pixels below it, well inside that band. The outermost
        // columns are left out.
        int darkest = 255;
        for (int y = std::max(0, x - 2); y <= std::min(image.height() - 1, x + 2); ++y)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        // At 40 by 40 a thumbnail pixel stands for 1600 source pixels. A plain area average puts
        // 188 black ones into the row below the diagonal, giving a grey of about 225. A column
        // with nothing darker than 240 has therefore lost the line.
        if (darkest > 240) ++broken;
    }
    EXPECT_EQ(broken, 0) << "columns where the line vanished";
}

TEST_F(TechPackDetail, TheHeaderShowsWhileEditModeIsOn) {
    start();
    TechPackDetailWindow* window = open("ABL100");
    ASSERT_NE(window, nullptr);
    QLabel* notice = window->edit_mode_label();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());
    window->edit_button()->click();
    ASSERT_TRUE(window->state().edit_mode);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "Edit mode: Save stores this tab's changes");
    // Lets the layout place the notice that has just appeared; its geometry is read next.
    QApplication::processEvents();
    // It sits in the header beside the buttons, inside the window.
    EXPECT_TRUE(window->rect().contains(QRect(notice->mapTo(window, QPoint(0, 0)), notice->size())));
    EXPECT_FALSE(notice->geometry().intersects(window->edit_button()->geometry()));

    // Closing and reopening keeps edit mode and its notice.
    window->close();
    EXPECT_EQ(open("ABL100"), window);
    EXPECT_TRUE(notice->isVisible());

    // A save that fails leaves edit mode on, and its notice with it.
    window->findChild<QLineEdit*>("tech_pack_overview_field_designer")->setText("Bea");
    // Switches from the local store to a loopback address where no server is expected to answer,
    // so the save started below fails.
    app_->data().set_server_settings(Record{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:9"}});
    QString box;
    answer_window_box(&box, QMessageBox::Ok);
    window->save_button()->click();
    // Waits for both signs of the end, the cleared flag and the box's text, so their order does
    // not matter.
    ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running && !box.isEmpty(); }, 20000));
    EXPECT_TRUE(window->state().edit_mode);
    EXPECT_TRUE(notice->isVisible());
    // Switching off, as a successful save ends, takes the notice away.
    toggle_tech_pack_detail_edit_mode(window->state(), false);
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(TechPackDetail, EditModeNeedsItsPermissionAndSwitchingOffAlwaysWorks) {
    start("user");
    TechPackDetailWindow* window = open("ABL100");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->edit_button()->isEnabled());
    EXPECT_FALSE(window->save_button()->isEnabled());
    // Calls the function directly, past the disabled button, to show that the permission is
    // checked there too and not only by the button.
    toggle_tech_pack_detail_edit_mode(window->state(), true);
    EXPECT_FALSE(window->state().edit_mode);
    EXPECT_FALSE(window->edit_mode_label()->isVisible());
    auto* designer = window->findChild<QLineEdit*>("tech_pack_overview_field_designer");
    EXPECT_TRUE(designer->isReadOnly());
    // Without the permission Save does nothing.
    save_tech_pack_detail_overview(window->state());
    // Can be checked at once, because a save that starts sets the flag before returning, as the
    // failed-save test shows.
    EXPECT_FALSE(window->state().save_running);

    // Sets the flag by hand, since the toggle refuses this role. It shows that a window already in
    // edit mode can be left without the permission.
    window->state().edit_mode = true;
    toggle_tech_pack_detail_edit_mode(window->state(), false);
    EXPECT_FALSE(window->state().edit_mode);
}

TEST_F(TechPackDetail, OverviewEditsRegisterOnlyWhatChangedAndInlineEditFollowsEditMode) {
    start();
    TechPackDetailWindow* window = open("ABL100");
    ASSERT_NE(window, nullptr);
    TechPackDetailState& state = window->state();
    auto* product = window->findChild<DataTable*>("tech_pack_detail_overview_product");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->table_model()->size(), 9);
    // Row 7 is filled from the first BOM item, not from a field of the Overview itself. The rows
    // used below are 1 for the style number, 2 for the style name and 3 for a value this record
    // leaves empty.
    EXPECT_EQ(product->table_model()->value(7, "value"), "Cotton knit");
    const int value_column = product->table_model()->column_index("value");
    // Outside edit mode a double click opens no editor.
    emit product->doubleClicked(product->table_model()->index(2, value_column));
    EXPECT_EQ(product->findChild<QLineEdit*>("tech_pack_overview_cell_entry"), nullptr);

    window->edit_button()->click();
    // Nor on the read-only style number.
    emit product->doubleClicked(product->table_model()->index(1, value_column));
    EXPECT_EQ(product->findChild<QLineEdit*>("tech_pack_overview_cell_entry"), nullptr);
    emit product->doubleClicked(product->table_model()->index(2, value_column));
    auto* entry = product->findChild<QLineEdit*>("tech_pack_overview_cell_entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "Basic Tee");
    entry->setText("Basic Tee v2");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(product->table_model()->value(2, "value"), "Basic Tee v2");
    // Escape leaves the value as it was.
    emit product->doubleClicked(product->table_model()->index(3, value_column));
    // Looked up again because the editor of row 2 ended with Return; each double click brings its
    // own.
    entry = product->findChild<QLineEdit*>("tech_pack_overview_cell_entry");
    ASSERT_NE(entry, nullptr);
    entry->setText("changed");
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_EQ(product->table_model()->value(3, "value"), "");

    // The carousel's ">" moves the cover.
    const std::vector<std::string> distinct = {images_[2], images_[1], images_[0]};
    // The button steps through the finished list, so that has to be there first. From images_[1]
    // at index 1 one step leads to images_[0] at index 2.
    ASSERT_TRUE(test::wait_until([&] { return state.overview().preview_images == distinct; }));
    auto* notes = window->findChild<QPlainTextEdit*>("tech_pack_overview_design_details");
    ASSERT_NE(notes, nullptr);
    EXPECT_FALSE(notes->isReadOnly());
    for (QPushButton* button : window->tab_frame("overview")->findChildren<QPushButton*>())
        if (button->text() == ">") button->click();
    EXPECT_EQ(state.overview().cover.text, images_[0]);

    // Compares what the tab now holds with the record it was built from, without sending anything,
    // so the content of a save can be checked on its own.
    const auto edits = domain::techpack::build_tech_pack_detail_edits(
        *window->base_of("overview"), tech_pack_detail_change_input(state, "overview"));
    // Every edited value is a cell with the value the tab was built from.
    Json sent = edits.changes;
    for (const CellEdit& cell : edits.cells) {
        // A path of one element names a top-level field, such as "style_name". The base must equal
        // that field in the record the tab was built from, or null if the record lacks it. The
        // loop then lays the cells over the plain changes, so the checks below see both in one
        // object.
        ASSERT_EQ(cell.path.size(), 1u) << cell.path.dump();
        EXPECT_EQ(cell.base, window->base_of("overview")->value(cell.path[0].get<std::string>(), Json()));
        sent[cell.path[0].get<std::string>()] = cell.value;
    }
    EXPECT_EQ(sent["style_name"], "Basic Tee v2");
    // The designer and the other Overview fields were left alone, so their group must not be sent.
    EXPECT_FALSE(sent.contains("overview_data"));
    EXPECT_EQ(sent["image_path"], images_[0]);
    // The chosen cover moves to the front and the others keep their order: 2, 1, 0 becomes 0, 2,
    // 1.
    EXPECT_EQ(sent["preview_images"], Json({images_[0], images_[2], images_[1]}));
}

TEST_F(TechPackDetail, AFailedSaveKeepsEditsAndEditModeAndEnablesSaveAgain) {
    start();
    TechPackDetailWindow* window = open("ABL100");
    ASSERT_NE(window, nullptr);
    window->edit_button()->click();
    auto* designer = window->findChild<QLineEdit*>("tech_pack_overview_field_designer");
    designer->setText("Bea");
    // The server stops answering.
    app_->data().set_server_settings(Record{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:9"}});
    QString message;
    answer_window_box(&message, QMessageBox::Ok);
    window->save_button()->click();
    // The click sets the flag and disables the button before it returns, so both are checked
    // before the event loop can deliver the failure.
    EXPECT_TRUE(window->state().save_running);
    EXPECT_FALSE(window->save_button()->isEnabled());
    // A second press while the save runs is ignored.
    save_tech_pack_detail_overview(window->state());
    ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running && !message.isEmpty(); }, 15000));
    EXPECT_TRUE(window->save_button()->isEnabled());
    EXPECT_TRUE(window->state().edit_mode);
    EXPECT_EQ(designer->text(), "Bea");
    EXPECT_TRUE(window->has_unsaved_edits());
    const std::string log = read_file(runtime_paths().debug_dir / "tech_pack_save_debug.log").value_or("");
    // The log is read after the save has ended, so both its start and its error line must be
    // there. A file that could not be read counts as empty and fails these checks.
    EXPECT_NE(log.find("detail-save start style=ABL100 tab=overview"), std::string::npos);
    EXPECT_NE(log.find("detail-save error "), std::string::npos);
}
