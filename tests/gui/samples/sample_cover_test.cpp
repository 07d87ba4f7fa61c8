// The cover page drawn by the project: the preview of the filled model and of
// the written workbook are one image; the A4 PDF reads back with its
// Vietnamese text; formatting far down the sheet draws nothing and a page
// over the pixel cap is refused; zero widths, fills and word wrap. The
// editor's cover tab against the real server: the picture, items, total,
// checklist and cutting cell; Export PDF and Print; a damaged template's
// reason with the input kept; flips of the tab start at most two renders.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/samples/cover_assets.h"
#include "docs/pdf/pdf_document.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/samples/cover_page.h"
#include "gui/samples/sample_commands.h"
#include "gui/samples/sample_cover_build.h"
#include "gui/samples/sample_cover_tab.h"
#include "gui/samples/sample_editor.h"
#include "gui/samples/samples_module.h"
#include "gui/kit/layout_checks.h"
#include "gui/shell/main_window.h"
#include "gui/shell/window_fit_checks.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"
#include "gui/widgets/sheet_render.h"
#include "gui/widgets/window_fit.h"
#include "store/app_settings.h"
#include "store/tech_packs.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;
namespace ds = moravel::domain::samples;

namespace {

// Color, size and quantity are parallel lists, one item per line: Red/M/2, Blue/L/3 and Black/S/1.
// The checklist is not nested JSON but its dumped text, so it has to be passed as a string here
// too. The tick and comment of fabric_shell are what the PDF test reads back as "V - 2 colours".
Record cover_record() {
    return Record{{"request_number", "SR-1"},       {"created_at", "2026-08-05 14:07:09"}, {"style_code", "DKL100"},
                  {"description", "Áo thun nữ"},    {"color", "Red\nBlue\nBlack"},         {"size", "M\nL\nS"},
                  {"quantity", "2\n3\n1"},          {"remark", "Đường may lộ"},
                  {"material_checklist", Json{{"fabric_shell", {{"checked", true}, {"comment", "2 colours"}}},
                                              {"cutting_2_ways", {{"checked", true}, {"comment", ""}}}}
                                             .dump()}};
}

// Builds the template in code and fills it in memory, with no file, server or settings involved.
// It returns a new workbook on each call, so a test may change its copy without touching
// another's.
docs::Workbook filled_cover() {
    docs::Workbook book = ds::build_sample_cover_template_workbook();
    ds::fill_sample_cover_workbook(book, cover_record(), "DKL100", {"Summer", "Lady", "Proto", "SS27", {}, {}});
    return book;
}

// Truncates the coordinates to whole pixels; they have to lie inside the image, since QImage gives
// an invalid colour for a point outside it.
QColor pixel(const QImage& image, double x, double y) { return image.pixelColor(int(x), int(y)); }

}  // namespace

// Draws one workbook twice, once straight from memory and once after a round trip through the xlsx
// writer and reader, so any value, style or size lost on the way to the file shows up as a
// differing pixel. The application object comes first because Qt needs it to draw text.
TEST(SheetRender, ThePreviewOfTheFilledModelAndOfTheWrittenWorkbookAreOneImage) {
    test::gui_app();
    test::TempDir dir;
    const docs::Workbook book = filled_cover();
    docs::write_xlsx(book, dir / "cover.xlsx");
    const QImage direct = render_sheet_image(book.sheets[0]);
    const QImage read_back = render_sample_cover_page_workbook_preview(dir / "cover.xlsx");
    // Checked before the comparison because two null images compare equal, so two failed renders
    // would otherwise pass as one image.
    ASSERT_FALSE(direct.isNull());
    // Compared apart from the pixels so that a failure prints both sizes instead of only saying
    // that the images differ.
    EXPECT_EQ(direct.size(), read_back.size());
    EXPECT_TRUE(direct == read_back);
    // The grid: A to I, the last row holding something, plus two pixels.
    const SheetGrid grid = sheet_grid(book.sheets[0], sheet_last_drawn_row(book.sheets[0]), 9, SHEET_PREVIEW_SCALE);
    EXPECT_EQ(direct.width(), grid.x.back() + 2);
    EXPECT_EQ(direct.height(), grid.y.back() + 2);
    EXPECT_EQ(sheet_last_drawn_row(book.sheets[0]), 41);  // the suggestion label; its empty box holds nothing
}

// Writes the page and reads it back with the project's own PDF reader. The Vietnamese words must
// come out as text, which fails if glyphs are embedded without a usable mapping back to Unicode.
TEST(SheetRender, TheA4PdfIsOnePageWithItsVietnameseTextExtractable) {
    test::gui_app();
    test::TempDir dir;
    // The test does not make the "out" folder itself; writing the PDF has to create it.
    const fs::path pdf = dir / "out" / "cover.pdf";
    write_sheet_pdf(filled_cover().sheets[0], pdf);
    docs::pdf::PdfDocument document(pdf);
    ASSERT_EQ(document.page_count(), 1);
    // A4 is 210 by 297 mm, which is 595.28 by 841.89 points at 72 points to the inch; the
    // tolerance of one point leaves room for rounding.
    EXPECT_NEAR(document.page_box(0).x1, 595.28, 1.0);
    EXPECT_NEAR(document.page_box(0).bottom, 841.89, 1.0);
    const std::string text = document.page_text(0);
    for (const char* expected : {"SAMPLE REQUEST", "Đường", "lộ", "Áo", "nữ", "V - 2 colours", "DKL100", "MATERIAL"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    for (const auto& entry : fs::directory_iterator(pdf.parent_path()))
        EXPECT_EQ(entry.path().filename(), "cover.pdf");  // no partial file left
}

// Row 60000 is filled in steps. A bold style without a value and a text in column 12, beyond I,
// leave row 1 as the last drawn row; a text in column 3 then makes row 60000 count, and the page
// becomes too tall to draw.
TEST(SheetRender, FormattingFarDownDrawsNothingAndAPageOverTheCapIsRefused) {
    test::gui_app();
    docs::Sheet sheet;
    sheet.cell(1, 1).value = std::string("top");
    sheet.cell(60000, 2).mutable_style().font.bold = true;  // formatted, nothing to see
    sheet.cell(60000, 12).value = std::string("right of I");
    EXPECT_EQ(sheet_last_drawn_row(sheet), 1);
    // 15 points at 1.35 are 20.25 pixels, taken as 20, so the whole image is 29 pixels high and
    // the row at 60000 adds nothing to it.
    EXPECT_EQ(render_sheet_image(sheet).height(), 20 * 1 + 7 + 2);  // one row of 15 points at 1.35
    sheet.cell(60000, 3).value = std::string("far");
    EXPECT_EQ(sheet_last_drawn_row(sheet), 60000);
    // A try block is used rather than EXPECT_THROW because the message matters too. At about 20
    // pixels a row the page would be some 1.2 million pixels high, and the refusal has to say that
    // it is too large.
    try {
        render_sheet_image(sheet);
        ADD_FAILURE() << "a page of sixty thousand rows was drawn";
    } catch (const AppError& error) {
        EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
    }
}

// Runs at scale 1.0 so that the widths can be worked out by hand. Column n spans grid.x[n - 1] to
// grid.x[n], counting A as 1; the checks below look for dark pixels between such edges to tell
// where text landed.
TEST(SheetRender, ZeroWidthsFillsMergesAndWordWrap) {
    test::gui_app();
    docs::Sheet sheet;
    sheet.columns[1].width = 0.0;  // drawn as 8.43 characters
    sheet.columns[2].width = 5.0;
    sheet.columns[3].width = 5.0;
    sheet.columns[4].width = 5.0;
    SheetGrid grid = sheet_grid(sheet, 1, 9, 1.0);
    // Both widths fit 7 pixels a character plus 5: 8.43 * 7 + 5 is 64.01, taken as 64, and 5 * 7 +
    // 5 is 40. A stored width of zero therefore neither hides the column nor shifts B to the left
    // edge.
    EXPECT_EQ(grid.x[1], 64);
    EXPECT_EQ(grid.x[2] - grid.x[1], 40);
    // A fill; a long word in B overflows into C; words with blanks wrap inside D.
    sheet.cell(1, 1).mutable_style().fill = docs::Fill{"solid", "FFF200", ""};
    sheet.cell(1, 1).value = std::string(" ");
    // Seven wide letters cannot fit into 40 pixels. B does not wrap and C is empty, so the text
    // may run on into C.
    sheet.cell(1, 2).value = std::string("WWWWWWW");
    sheet.cell(1, 4).value = std::string("ab ab ab ab ab ab");
    sheet.cell(1, 4).mutable_style().alignment.wrap_text = true;
    // The row is made tall so that D's wrapped lines have room below each other, and so that the
    // fill can be sampled well below any text.
    sheet.row_info[1].height = 200;
    sheet.cell(3, 6).value = std::string("merged text");
    sheet.merges.push_back(*docs::parse_range("F3:G3"));
    sheet.cell(3, 7).value = std::string("hidden");
    const QImage image = render_sheet_image(sheet, 1.0);
    // The first grid covered only row 1 and was made before its height was set; this one has the
    // new height and the edges of row 3, which the merged box needs.
    grid = sheet_grid(sheet, 3, 9, 1.0);
    // x 10 lies within A's 64 pixels and y 100 within the tall first row; FFF200 is red 255, green
    // 242, blue 0.
    EXPECT_EQ(pixel(image, 10, 100), QColor(255, 242, 0));
    // True as soon as one pixel in the box is darker than middle grey. The right and lower bounds
    // are left out of the scan, and the callers step in a pixel or two at the sides to keep off
    // the column edges.
    auto dark_in = [&](int x0, int x1, int y0, int y1) {
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y)
                if (image.pixelColor(x, y).lightness() < 128) return true;
        return false;
    };
    // This is column C, which has no value of its own, so dark pixels here can only be B's word
    // running over.
    EXPECT_TRUE(dark_in(grid.x[2] + 2, grid.x[3] - 2, 0, grid.y[1])) << "the long word stays on one line";
    // This is the empty column E: a text in D that ignored its wrapping would run into it. The
    // next check looks at D itself, so that a text not drawn at all does not pass.
    EXPECT_FALSE(dark_in(grid.x[4] + 1, grid.x[5] - 1, 0, grid.y[1])) << "wrapped words stay in their column";
    EXPECT_TRUE(dark_in(grid.x[3] + 1, grid.x[4] - 1, 0, grid.y[1]));
    // The merged box's border runs from F's left edge to G's right edge, and G's own value is not drawn.
    EXPECT_TRUE(dark_in(grid.x[5] + 1, grid.x[7] - 1, grid.y[2], grid.y[3]));
}

// ---- the editor's tab against the real server

class SampleCoverScreen : public test::SignedInServerTest {
protected:
    // The base SetUp may skip the test or fail fatally, and neither stops this function by itself;
    // going on would use a database that may not be there.
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // OpenCV takes rows before columns and colours as blue, green, red. The photo is 4000 wide
        // and 3000 high, with a pure red square of 2000 centred in it: 1000 pixels are left at
        // each side, 500 above and below. The tests look for that red on the page.
        cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(200, 120, 40));
        photo(cv::Rect(1000, 500, 2000, 2000)).setTo(cv::Scalar(0, 0, 255));
        picture_ = scratch_ / "style.jpg";
        ASSERT_TRUE(cv::imwrite(picture_.string(), photo));
        // Stored before the app starts, so the style and its picture are there when the app loads.
        // The stage "Proto" is given only here, which lets the export test see that the page takes
        // data from the tech pack.
        store::save_tech_pack_record(db_path_, Record{{"style_code", "DKL100"},
                                                      {"style_name", "Tee"},
                                                      {"image_path", picture_.string()},
                                                      {"overview_data", {{"sample_stage", "Proto"}}}});
    }

    // Must run before open_new(), as it sets samples_. The assertions inside end only this helper;
    // the calling test goes on after a failure.
    void start(QSize size = QSize(1500, 900)) {
        app_ = test::start_signed_in_app(token_, samples_, "admin", size);
        ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
    }

    // Uses EXPECT, since gtest's fatal assertions need a function returning void; the callers
    // therefore assert the pointer themselves. It waits until the editor's lists are ready,
    // because the tests fill in the editor right after.
    SampleEditor* open_new() {
        SampleEditor* editor = samples_->commands()->open_editor(ds::SampleEditorMode::create, Record::object());
        EXPECT_NE(editor, nullptr);
        if (!editor) return nullptr;
        EXPECT_TRUE(test::wait_until([&] { return editor->lists_ready(); }, 20000));
        return editor;
    }

    // Puts in three items with quantities 2, 3 and 3, hence the total of 8 that the tests expect
    // in the editor. The style is chosen from an option built here rather than picked in the list.
    // The editor is left on the Materials tab, so a test has to switch to the cover tab
    // afterwards.
    void fill_editor(SampleEditor* editor) {
        editor->apply_style_selection(ds::find_style_option(ds::sample_style_option_rows({}, ds::Records{Record{{"style_code", "DKL100"},
                                                                                                 {"style_name", "Tee"},
                                                                                                 {"image_path", picture_.string()}}}),
                                                            "DKL100"));
        RecordTableModel* items = editor->item_model();
        // The assertion returns from the lambda only, so a refused cell is reported and the
        // remaining cells are still set.
        auto set = [&](int row, const char* key, const char* text) {
            ASSERT_TRUE(items->setData(items->index(row, items->column_of(key)), QString::fromUtf8(text), Qt::EditRole));
        };
        set(0, "color", "Red");
        set(0, "size", "M");
        set(0, "quantity", "2");
        // A new editor already has row 0; each further row has to be added before its cells can be
        // written.
        for (int row : {1, 2}) {
            editor->add_item_row();
            set(row, "color", row == 1 ? "Blue" : "Black");
            set(row, "size", "L");
            set(row, "quantity", "3");
        }
        // The ticks are on the Materials tab, made when shown.
        for (int at = 0; at < editor->tabs()->count(); ++at)
            if (editor->tabs()->widget(at)->objectName() == QStringLiteral("materials")) editor->tabs()->setCurrentIndex(at);
        // findChild gives null for a widget not made yet and the result is used unchecked, so this
        // must stay after the switch to the Materials tab.
        editor->findChild<QCheckBox*>(QStringLiteral("checklist_fabric_shell"))->setChecked(true);
        editor->findChild<QLineEdit*>(QStringLiteral("checklist_comment_fabric_shell"))->setText(QStringLiteral("2 colours"));
        editor->findChild<QCheckBox*>(QStringLiteral("checklist_cutting_2_ways"))->setChecked(true);
        qobject_cast<QPlainTextEdit*>(editor->field("remark"))->setPlainText(QStringLiteral("Đường may lộ"));
    }

    // Looks the tab up by its widget, so the tests do not depend on the order of the tabs.
    int cover_index(SampleEditor* editor) {
        for (int at = 0; at < editor->tabs()->count(); ++at)
            if (editor->tabs()->widget(at) == editor->cover_tab()) return at;
        return -1;
    }

    // Waits for an outcome, not for success: idle alone would also hold before any render began,
    // so a picture or a "Could not" text is required too. A failed render returns true as well,
    // and the tests check which of the two they got.
    bool rendered(SampleCoverTab* tab) {
        return test::wait_until([&] { return !tab->render_running() && (!tab->preview_image().isNull() ||
                                                                         tab->page_label()->text().contains("Could not")); },
                                20000);
    }

    test::TempDir scratch_;
    fs::path picture_;
    // Null until start() has run.
    SamplesModule* samples_ = nullptr;
};

// One editor goes through all the steps in order, and later checks count on earlier ones: the
// messages pile up in one list, and the render count starts from the zero seen without a style.
TEST_P(SampleCoverScreen, TheTabShowsTheDialogsFieldsAndExportsAndPrintsOneA4Page) {
    start();
    SampleEditor* editor = open_new();
    ASSERT_NE(editor, nullptr);
    SampleCoverTab* tab = editor->cover_tab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(editor->tabs()->count(), 5);
    EXPECT_EQ(editor->tabs()->tabText(cover_index(editor)), QStringLiteral("Preview cover page"));

    // Without a style: the hint, no render; the PDF buttons warn.
    std::vector<QString> boxes;
    // Warnings and errors go into the same list, so its size counts both kinds over the whole
    // test.
    tab->warn = [&](const QString&, const QString& text) { boxes.push_back(text); };
    tab->error = [&](const QString&, const QString& text) { boxes.push_back(text); };
    editor->tabs()->setCurrentIndex(cover_index(editor));
    EXPECT_EQ(tab->page_label()->text(), QStringLiteral("Please choose a style to preview the Cover Page."));
    EXPECT_EQ(tab->renders_started(), 0);
    QTest::mouseClick(tab->export_button(), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("Please choose a style first."));

    // Leaves the cover tab before filling in the style, so that coming back to it is what asks for
    // a render.
    editor->tabs()->setCurrentIndex(0);
    fill_editor(editor);
    test::StallWatch watch("Cover tab");
    // Ten flips while renders run: one render at a time, the newest waiting request replacing the others.
    for (int i = 0; i < 10; ++i) {
        // No events are processed between the flips, so a finished render cannot be taken in
        // meanwhile and the requests really do pile up.
        editor->tabs()->setCurrentIndex(cover_index(editor));
        editor->tabs()->setCurrentIndex(0);
    }
    editor->tabs()->setCurrentIndex(cover_index(editor));
    ASSERT_TRUE(rendered(tab));
    // Eleven showings ask for a render, but at most two start: the one already running and the
    // last one waiting.
    EXPECT_LE(tab->renders_started(), 2);
    ASSERT_FALSE(tab->preview_image().isNull()) << tab->page_label()->text().toStdString();
    // The style picture (its red square) sits in B1:B2 of the page.
    const QImage page = tab->preview_image();
    // Searches only the left third and top tenth of the page, every second pixel. The limits are
    // loose because JPEG and scaling shift the pure red of the photo.
    bool red = false;
    for (int x = 0; x < page.width() / 3 && !red; x += 2)
        for (int y = 0; y < page.height() / 10 && !red; y += 2) {
            const QColor c = page.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_TRUE(red) << "the style picture is drawn";
    // The yellow cutting cell.
    bool yellow = false;
    // Searches the bottom quarter in steps of three pixels. The colour must match exactly, which a
    // flat fill allows where a photo would not.
    for (int x = 0; x < page.width() && !yellow; x += 3)
        for (int y = page.height() * 3 / 4; y < page.height() && !yellow; y += 3)
            yellow = page.pixelColor(x, y) == QColor(255, 242, 0);
    EXPECT_TRUE(yellow);

    // Export: the chosen file; read back with the project's PDF reader.
    const fs::path exported = scratch_ / "export" / "cover.pdf";
    std::optional<fs::path> proposed;
    // Stands in for the file dialog: it notes the name the tab proposes and answers with the
    // test's own path.
    tab->choose_export_path = [&](const fs::path& name) -> std::optional<fs::path> {
        proposed = name;
        return exported;
    };
    QTest::mouseClick(tab->export_button(), Qt::LeftButton);
    // Has to be checked before the wait below: the click has only started the job, and its end is
    // taken in once events run again.
    EXPECT_FALSE(tab->export_button()->isEnabled());
    EXPECT_EQ(editor->status_label()->text(), QStringLiteral("Creating Cover Page PDF in background..."));
    ASSERT_TRUE(test::wait_until([&] { return !tab->pdf_running(); }, 20000));
    EXPECT_TRUE(tab->export_button()->isEnabled());
    ASSERT_TRUE(proposed);
    // rfind with position 0 is a test for a prefix; the rest of the name is left open here.
    EXPECT_EQ(proposed->string().rfind("SAMPLE_REQUEST_DKL100_", 0), 0u) << proposed->string();
    EXPECT_EQ(editor->status_label()->text(), QStringLiteral("Exported Cover Page PDF: cover.pdf"));
    docs::pdf::PdfDocument document(exported);
    ASSERT_EQ(document.page_count(), 1);
    const std::string text = document.page_text(0);
    for (const char* expected : {"V - 2 colours", "Đường may lộ", "DKL100", "Blue", "Proto", "8"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    // Print: a typed "../x" keeps the file in the prints folder; the opener is asked.
    qobject_cast<QLineEdit*>(editor->field("request_number"))->setText(QStringLiteral("../x"));
    // Sends the prints into the test's own folder, so that the exact path can be checked below.
    tab->prints_dir = scratch_ / "prints";
    std::vector<fs::path> opened;
    tab->open_pdf = [&](const fs::path& pdf, std::string&) {
        opened.push_back(pdf);
        return true;
    };
    QTest::mouseClick(tab->print_button(), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !tab->pdf_running(); }, 20000));
    ASSERT_EQ(opened.size(), 1u);
    // Only the slash of "../x" is dropped. The "..x" left over is an ordinary part of a file name
    // and no longer a step up to the parent folder.
    EXPECT_EQ(opened[0], scratch_ / "prints" / "SAMPLE_REQUEST_DKL100_..x.pdf");
    EXPECT_TRUE(fs::is_regular_file(opened[0]));
    // Without a viewer: the reason, and the file stays.
    tab->open_pdf = [](const fs::path&, std::string& error) {
        error = "no viewer";
        return false;
    };
    QTest::mouseClick(tab->print_button(), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !tab->pdf_running(); }, 20000));
    // The first message is the warning about the missing style, so this also shows that the export
    // and the first print reported nothing.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], QStringLiteral("Could not open the PDF.\n\nno viewer"));
    EXPECT_EQ(editor->status_label()->text(), QStringLiteral("Print Cover Page failed."));
    editor->close();
}

// The setting points to a file that is no workbook. The preview and the export each have to report
// it in their own way, and what was typed must survive both.
TEST_P(SampleCoverScreen, ADamagedTemplateGivesItsReasonAndTheDialogKeepsItsInput) {
    const fs::path assets = data::samples::sample_cover_page_asset_dir();
    fs::create_directories(assets);
    // An xlsx file is a zip package, so plain text under that name cannot be opened as one.
    write_text_file(assets / "bad.xlsx", "this is no workbook");
    // Written before start(), so the app never runs with another template in this test.
    store::set_app_setting(db_path_, ds::SAMPLE_COVER_ASSETS_SETTING, Json{{"template_url", (assets / "bad.xlsx").string()}});
    start();
    SampleEditor* editor = open_new();
    ASSERT_NE(editor, nullptr);
    fill_editor(editor);
    SampleCoverTab* tab = editor->cover_tab();
    std::vector<QString> boxes;
    tab->error = [&](const QString&, const QString& text) { boxes.push_back(text); };
    editor->tabs()->setCurrentIndex(cover_index(editor));
    ASSERT_TRUE(rendered(tab));
    const QString shown = tab->page_label()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Could not render Cover Page preview.\n\n"))) << shown.toStdString();
    // The fixed opening with its blank line is 38 characters long, so more than 45 means that a
    // reason of at least eight characters follows it.
    EXPECT_GT(shown.size(), 45);
    if (const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS"); !shots.isEmpty())
        editor->grab().save(QDir(shots).filePath(QStringLiteral("sample_cover_damaged_template.png")));
    tab->choose_export_path = [&](const fs::path&) -> std::optional<fs::path> { return scratch_ / "x.pdf"; };
    QTest::mouseClick(tab->export_button(), Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !tab->pdf_running(); }, 20000));
    // The failed preview shows its reason in the label and opens no message box; the single box
    // comes from the export.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Could not create Cover Page PDF.\n\n"))) << boxes[0].toStdString();
    EXPECT_EQ(editor->status_label()->text(), QStringLiteral("Cover Page PDF failed."));
    // A failed export must not leave an empty or partial file at the chosen path.
    EXPECT_FALSE(fs::exists(scratch_ / "x.pdf"));
    // The input is all there.
    EXPECT_EQ(editor->item_model()->rowCount(), 3);
    EXPECT_EQ(editor->item_total(), QStringLiteral("8"));
    EXPECT_TRUE(editor->findChild<QCheckBox*>(QStringLiteral("checklist_fabric_shell"))->isChecked());
    editor->close();
}

// Four rounds, two languages by two screen sizes, each with a newly opened editor. They check that
// the window stays on its screen and the buttons stay visible, and save pictures when a folder for
// them is set.
TEST_P(SampleCoverScreen, TheTabInBothLanguagesOnALaptopAndADesktop) {
    start();
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    for (const char* language : {"en", "vi"}) {
        // The language is switched before the editor of the round is opened, so the editor is
        // built with the new texts.
        app_->texts().set_current_language(language);
        samples_->translate();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            QScreen* screen = test::screen_of(size == QSize(1240, 760) ? test::LAPTOP_1240 : QRect(0, 0, 1920, 1080));
            ASSERT_NE(screen, nullptr);
            SampleEditor* editor = open_new();
            ASSERT_NE(editor, nullptr);
            editor->setScreen(screen);
            fit_window(editor, size == QSize(1240, 760) ? QSize(1080, 760) : QSize(1900, 1000), screen->availableGeometry());
            fill_editor(editor);
            editor->tabs()->setCurrentIndex(cover_index(editor));
            ASSERT_TRUE(rendered(editor->cover_tab()));
            // The sizes and positions below mean something only once the pending layout work is
            // done.
            test::settle_layouts();
            EXPECT_TRUE(screen->availableGeometry().contains(editor->frameGeometry())) << language << size.width();
            for (QPushButton* button : {editor->cover_tab()->export_button(), editor->cover_tab()->print_button()})
                EXPECT_TRUE(button->isVisible());
            EXPECT_GE(editor->cover_tab()->page_label()->width(), 320);
            if (!shots.isEmpty()) {
                editor->grab().save(QDir(shots).filePath(QStringLiteral("sample_cover_%1_%2x%3.png")
                                                             .arg(QLatin1String(language))
                                                             .arg(size.width())
                                                             .arg(size.height())));
                // One PDF page is enough for a look by eye, so it is made in a single round. It is
                // built afresh from the editor's current job and drawn by Qt's PDF module, at 1240
                // by 1754 pixels, which is A4 at 150 dots per inch. Nothing is asserted about it.
                if (size == QSize(1240, 760) && QLatin1String(language) == QLatin1String("en")) {
                    const fs::path pdf = fs::path(shots.toStdString()) / "sample_cover_page.pdf";
                    write_sheet_pdf(build_sample_cover_page(app_->data(), *editor->cover_job()).workbook.sheets[0], pdf);
                    QPdfDocument document;
                    document.load(QString::fromStdString(pdf.string()));
                    document.render(0, QSize(1240, 1754)).save(QDir(shots).filePath(QStringLiteral("sample_cover_pdf_page.png")));
                }
            }
            editor->close();
            // Lets the events queued by the closing run before the next editor opens.
            QApplication::processEvents();
        }
    }
}

// Tests written with TEST_P run only once their suite is instantiated with parameters, so the
// three screen tests above depend on this line.
MORAVEL_STORE_TEST_SUITE(SampleCoverScreen);
