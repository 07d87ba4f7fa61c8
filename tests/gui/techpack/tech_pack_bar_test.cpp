/*
 * Checks that the Tech Pack bar lays out without faults in two languages and two window sizes, and
 * that the tick column works from the keyboard. SetUp stores three styles in a local store, start
 * opens the main window on the module and waits for its data, and show_at changes language and
 * size before each round of checks. The test owns the application that start returns, and module_
 * points into it, so that pointer is good only while the application lives.
 */
#include "core/fileutil.h"
#include "data/context.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/signed_in_app.h"
#include "gui/kit/layout_checks.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/tick_delegate.h"
#include "store/init_db.h"

#include <QDir>

using namespace moravel;
using namespace moravel::gui;

// The Tech Pack page at the minimum window size and beyond, in both languages.
class TechPackPageLayout : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        test::start_local_store();
        data::DataContext ctx = test::local_store_client();
        // Three styles are enough for the tick check further down, which uses the row at index 2.
        for (const char* style : {"AB100", "CD200", "EF300"})
            data::save_tech_pack_record_to_source(
                ctx, Record{{"style_code", style}, {"season", "Spring-2025"}, {"created_at", "2025-01-10 09:00:00"}});
    }
    void TearDown() override {
        GuiTest::TearDown();
        // Font and style sheet belong to the whole process, so they are put back here to keep one
        // test's look from changing the measurements of the next.
        QApplication::setFont(font_);
        qApp->setStyleSheet(QString());
    }
    std::unique_ptr<MoravelApp> start() {
        AppStart start;
        start.current_user = {{"email", "admin@example.com"}, {"display_name", "Admin"}, {"role", "admin"}};
        start.modules = {[this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
            auto module = std::make_unique<TechPackModule>(app);
            module_ = module.get();
            return module;
        }};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->resize(1240, 760);
        app->main_window()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->main_window()));
        app->main_window()->switch_module("tech_pack");
        // Both conditions are needed: data can count as loaded while another load is still
        // running, and that could change the rows during the test.
        EXPECT_TRUE(test::wait_until(
            [&] { return app->module_data_loaded("tech_pack") && !app->module_data_loading("tech_pack"); }, 20000));
        return app;
    }
    // Shows the page at a size; a picture of it goes to MORAVEL_SHOT_DIR when set.
    void show_at(MoravelApp& app, const char* language, QSize size) {
        app.texts().set_current_language(language);
        module_->translate();
        app.main_window()->resize(size);
        // Layout follows a resize through events, so they are given time to run before anything is
        // measured or grabbed.
        QTest::qWait(30);
        QCoreApplication::processEvents();
        if (const char* dir = std::getenv("MORAVEL_SHOT_DIR")) {
            const QString name = QStringLiteral("tech_pack_%1_%2x%3.png").arg(language).arg(size.width()).arg(size.height());
            app.main_window()->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
        }
    }
    // Taken when the fixture is constructed, before SetUp and the application can change the font.
    QFont font_ = QApplication::font();
    TechPackModule* module_ = nullptr;
};

TEST_F(TechPackPageLayout, TheBarWrapsInsteadOfOverlappingAndTicksAreCheckBoxes) {
    auto app = start();
    ASSERT_NE(module_->bar(), nullptr);
    // An extra filter row makes the bar harder to fit. At 1240 by 760 the table must still keep
    // more than 250 pixels of height beneath it.
    module_->add_filter_row();
    for (const char* language : {"en", "vi"}) {
        show_at(*app, language, QSize(1240, 760));
        EXPECT_EQ(test::layout_faults(module_->bar()), std::vector<std::string>{}) << language;
        EXPECT_GT(module_->table()->height(), 250) << language;
        show_at(*app, language, QSize(1920, 1080));
        EXPECT_EQ(test::layout_faults(module_->bar()), std::vector<std::string>{}) << language;
    }
    app->texts().set_current_language("en");
    module_->translate();

    // The tick column is painted as check boxes; Space on the selected row ticks it.
    DataTable* table = module_->table();
    const int tick_column = table->table_model()->column_index(TICK_COLUMN);
    EXPECT_NE(qobject_cast<TickDelegate*>(table->itemDelegateForColumn(tick_column)), nullptr);
    table->setFocus();
    table->setCurrentIndex(table->table_model()->index(2, 0));
    // The code is read from the row instead of written out, so the test does not depend on the
    // sort order, and it is read before the key press so that it names the row being ticked.
    const std::string style = module_->shown_row(2).style_code();
    QTest::keyClick(table, Qt::Key_Space);
    // The module's own record of ticks and the page's must agree after the key press.
    EXPECT_TRUE(module_->is_checked(style));
    EXPECT_TRUE(module_->page()->is_row_ticked(style));  // what its check box paints
}
