/*
 * Drives the tech pack page through a real MoravelApp window whose data comes from a local store.
 * The fixture seeds that store with purchase orders, a tech pack record and a sample, which the
 * page merges into one row per style. Each test calls start() and then load() before using
 * module_, because the pointer is set while the app builds its modules and the rows exist only
 * after the load. Input then goes in as clicks, key presses or direct module calls, and results
 * are read from the table model, the page's index of shown rows, or the cached session entry.
 */
#include "core/fileutil.h"
#include "data/context.h"
#include "data/sample_source.h"
#include "domain/techpack/tech_pack_record.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/image_search_dialog.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/date_picker.h"
#include "data/main_ui_cache.h"
#include "store/init_db.h"
#include "store/purchase_orders.h"

#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QTreeView>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Builds an order with a single item. The style is stored exactly as given, so "AB-1" goes in with
// its hyphen and the tests can check that the page lists it as "AB1".
Record order(const std::string& po, const std::string& style, const std::string& status, const std::string& ship) {
    return Record{{"po_number", po},
                  {"ship_date", ship},
                  {"status", status},
                  {"po_date", "01/02/2025"},
                  {"source_pdf", po + ".pdf"},
                  {"items", Json::array({Record{{"mfg_style", style}, {"size_desc", "M"}, {"pack_qty", "1"}}})}};
}

// Sends the click straight to the viewport, because an item view handles mouse input there and
// visualRect() answers in viewport coordinates. sendEvent() delivers synchronously, so the effects
// of the press and release handlers can be checked as soon as this returns. The row has to be laid
// out and in view for its rectangle to be usable.
void click_cell(DataTable* table, int row, const QString& column) {
    const int model_column = table->table_model()->column_index(column);
    QRect rect = table->visualRect(table->table_model()->index(row, model_column));
    QPoint at = rect.center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), table->viewport()->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &press);
    // The buttons argument is the state after the event, so the release passes NoButton where the
    // press passed LeftButton.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), table->viewport()->mapToGlobal(QPointF(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &release);
}

// Finds the section through sectionViewportPosition(), which allows for horizontal scrolling, and
// clicks 5 pixels inside its left edge at half height.
void click_heading(DataTable* table, const QString& column) {
    QHeaderView* head = table->header();
    const int section = table->table_model()->column_index(column);
    QTest::mouseClick(head->viewport(), Qt::LeftButton, {},
                      QPoint(head->sectionViewportPosition(section) + 5, head->height() / 2));
}

// Lists the style codes in display order. The result is a copy, so a list taken earlier can be
// compared with a later one after the rows have been rebuilt.
std::vector<std::string> shown_styles(TechPackModule* module) { return module->page()->index().shown_ids(); }

}  // namespace

// Seeds four styles from three kinds of source: AB1 and CD2 come only from orders, EF3 only from a
// tech pack record and GH4 only from a sample. A count of 4 in the tests therefore means every
// source contributed and nothing is filtered out.
class TechPackPage : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The local server over the runtime folder's store answers every read.
        test::start_local_store();
        db_ = runtime_paths().db_path;
        Record approved = order("1001", "AB-1", "approved", "2025-03-04");
        store::save_purchase_order(db_, approved);
        Record draft = order("2002", "CD2", "draft", "2025-05-01");
        store::save_purchase_order(db_, draft);

        // A real image file is needed because the thumbnail check loads it from disk. EF3 is the
        // only style given a cover path here.
        QImage cover(200, 100, QImage::Format_RGB888);
        cover.fill(QColor("#3366cc"));
        cover_path_ = (dir_.path() / "cover.png").string();
        cover.save(QString::fromStdString(cover_path_));
        data::DataContext ctx = test::local_store_client();
        data::save_tech_pack_record_to_source(
            ctx, Record{{"style_code", "EF3"}, {"season", "Spring-2025"}, {"image_path", cover_path_},
                        {"collection", "Knits"}, {"created_at", "2025-01-10 09:00:00"}});
        data::save_sample_record_to_source(ctx, Record{{"style", "GH4"}, {"sample_type", "FIT 1"}});
    }

    // Creates the app with an admin user and the tech pack module alone. The caller owns the app,
    // and the app must outlive every use of module_.
    std::unique_ptr<MoravelApp> start() {
        AppStart start;
        start.current_user = {{"email", "admin@example.com"}, {"display_name", "Admin"}, {"role", "admin"}};
        start.modules = {[this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
            auto module = std::make_unique<TechPackModule>(app);
            // Keeps a plain pointer before ownership passes to the app. It dangles once the app
            // returned by start() is destroyed at the end of the test body, so TearDown() must not
            // use it.
            module_ = module.get();
            return module;
        }};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->resize(1500, 900);
        app->main_window()->show();
        // Waits for the window to be really on screen, since clicks by cell rectangle and
        // thumbnails for rows in view both depend on a laid-out table.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->main_window()));
        return app;
    }

    void TearDown() override {
        GuiTest::TearDown();
        // The window sets the program's font and style; later tests start from the toolkit's own.
        QApplication::setFont(font_);
        qApp->setStyleSheet(QString());
    }

    // Opens the page and waits until its data is loaded and no load is still running. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void load(MoravelApp& app) {
        app.main_window()->switch_module("tech_pack");
        ASSERT_TRUE(test::wait_until(
            [&] { return app.module_data_loaded("tech_pack") && !app.module_data_loading("tech_pack"); }, 20000));
    }

    std::filesystem::path db_;
    std::string cover_path_;
    // Read when the fixture object is constructed, which is before SetUp() and before any window
    // exists, so it holds the font that TearDown() has to put back.
    QFont font_ = QApplication::font();
    TechPackModule* module_ = nullptr;
};

TEST_F(TechPackPage, ShowsOneRowPerStyleWithItsOrdersFiltersAndTicks) {
    auto app = start();
    load(*app);
    DataTable* table = module_->table();
    ASSERT_NE(table, nullptr);
    // Sorted by creation time, newest first; styles without one last.
    EXPECT_EQ(table->table_model()->size(), 4);
    auto styles = shown_styles(module_);
    ASSERT_EQ(styles.size(), 4u);
    const auto* ab = &module_->shown_row(std::find(styles.begin(), styles.end(), "AB1") - styles.begin());
    EXPECT_EQ(ab->fields["po_summary"], "1 PO: 1001");
    EXPECT_EQ(ab->fields["ihd"], "4-Mar-2025");
    // The planned date is 40 days before the ship date: 4 March back 28 days is 4 February, and 12
    // more days give 23 January.
    EXPECT_EQ(ab->fields["ex_fty_date_plan"], "23-Jan-2025");
    const auto* gh = &module_->shown_row(std::find(styles.begin(), styles.end(), "GH4") - styles.begin());
    EXPECT_EQ(gh->fields["sample_summary"], "FIT 1");
    EXPECT_EQ(table->heading_text("style_code"), "Style");
    EXPECT_EQ(app->main_window()->status_text(), "Loaded Tech Pack: 4 style(s).");

    // Typing alone filters nothing; Return commits.
    module_->search_entry()->setText("ab1");
    EXPECT_EQ(table->table_model()->size(), 4);
    {
        // The inner braces keep the watch alive for the key press only, so start-up and loading do
        // not count towards it.
        test::StallWatch watch("filtering by style");
        QTest::keyClick(module_->search_entry(), Qt::Key_Return);
    }
    // The lower-case "ab1" finds AB1, so the search ignores case.
    EXPECT_EQ(shown_styles(module_), std::vector<std::string>{"AB1"});

    // An extra row filters from its commit on; removing it applies at once.
    FilterRowPtr extra = module_->add_filter_row();
    extra->value_entry->setText("nothing-matches");
    // Still 1 because the committed search for "ab1" remains in force. The extra row narrows that
    // result further to 0, and removing it leaves the search alone again.
    EXPECT_EQ(table->table_model()->size(), 1);
    QTest::keyClick(extra->value_entry, Qt::Key_Return);
    EXPECT_EQ(table->table_model()->size(), 0);
    // An empty result says so inside the table.
    ASSERT_NE(module_->page()->empty_label(), nullptr);
    EXPECT_TRUE(module_->page()->empty_label()->isVisible());
    EXPECT_EQ(module_->page()->empty_label()->text(), "No Tech Pack style matches the filters.");
    module_->remove_filter_row(extra);
    EXPECT_EQ(table->table_model()->size(), 1);
    module_->clear_filters();
    EXPECT_EQ(table->table_model()->size(), 4);

    // A click in a tick cell ticks without selecting; the heading ticks all shown.
    module_->page()->select_id("EF3");
    click_cell(table, 1, TICK_COLUMN);
    // Reads the style back from the clicked row instead of naming it, so the check does not depend
    // on which style is sorted second.
    const std::string ticked = module_->shown_row(1).style_code();
    EXPECT_TRUE(module_->is_checked(ticked));
    EXPECT_TRUE(module_->page()->is_row_ticked(ticked));  // what its check box paints
    EXPECT_EQ(module_->page()->selected_id(), "EF3");
    // One row is already ticked here. Getting 4 rather than 3 shows that the heading completes the
    // set instead of inverting each row; the second click, with all ticked, clears it.
    click_heading(table, TICK_COLUMN);
    EXPECT_EQ(module_->checked_styles().size(), 4u);
    click_heading(table, TICK_COLUMN);
    EXPECT_TRUE(module_->checked_styles().empty());
    click_heading(table, QStringLiteral("buyer"));  // other headings neither sort nor tick
    EXPECT_EQ(shown_styles(module_), styles);

    // The cover thumbnail is made off the user-interface thread for rows in view.
    ASSERT_TRUE(module_->wait_for_thumbnails(10000));
    // A position in the index of shown rows is also the row number in the table model, so it can
    // be used to fetch the row's image.
    auto ef = module_->page()->index().shown_position("EF3");
    ASSERT_TRUE(ef.has_value());
    EXPECT_FALSE(table->table_model()->row(int(*ef)).image.isNull());

    // Language change relabels headings and choosers, keeping the chosen keys.
    app->texts().set_current_language("vi");
    // Setting the language changes only the shared texts; the module's labels follow when
    // translate() is called.
    module_->translate();
    EXPECT_EQ(table->heading_text("created_at"), "Thoi gian tao");
    EXPECT_EQ(module_->sort_key_chooser()->internal_key(), "created_at");
    app->texts().set_current_language("en");
    module_->translate();

    // Saves a picture of the window to the path in this variable and does nothing when it is
    // unset. The file extension decides the image format.
    if (const char* shot = std::getenv("MORAVEL_TECH_PACK_SHOT")) app->main_window()->grab().save(shot);
}

TEST_F(TechPackPage, ReloadKeepsTicksAndSelectionByStyleAndDropsStaleResults) {
    auto app = start();
    load(*app);
    module_->page()->set_ticked("EF3", true);
    module_->page()->select_id("EF3");
    module_->search_entry()->setText("f");
    QTest::keyClick(module_->search_entry(), Qt::Key_Return);
    const auto before = shown_styles(module_);

    // Another client adds a style that matches the filter; the forced load
    // rebuilds every row and filters them all.
    data::DataContext ctx = test::local_store_client();
    // AF9 contains the "f" being searched for, and its creation time in 2099 puts it ahead of
    // every other row.
    data::save_tech_pack_record_to_source(ctx, Record{{"style_code", "AF9"}, {"created_at", "2099-01-01 00:00:00"}});
    // A save of this client that the store does not hold yet keeps its row.
    Record saved = data::default_tech_pack_record("EF3");
    saved["style_name"] = "Saved here";
    saved["created_at"] = "2025-01-10 09:00:00";
    // This time is what lets the local copy win: it is later than anything the store holds for
    // EF3, so the load must not replace the record with the stored one, which has no style name.
    saved["updated_at"] = "2098-01-01 00:00:00";
    module_->upsert_library_record(saved);
    bool completed = false;
    // The callback writes to a local variable, so the test has to wait for it before leaving this
    // scope.
    app->ensure_module_data_loaded("tech_pack", true, [&] { completed = true; });
    ASSERT_TRUE(test::wait_until([&] { return completed; }, 20000));
    auto after = shown_styles(module_);
    EXPECT_EQ(after.front(), "AF9");
    // Compared with the earlier count rather than a fixed number, so it holds however many styles
    // matched "f" before.
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(module_->is_checked("EF3"));
    auto ef = module_->page()->index().shown_position("EF3");
    ASSERT_TRUE(ef.has_value());
    EXPECT_EQ(module_->shown_row(*ef).fields["style_name"], "Saved here");
    EXPECT_EQ(module_->page()->selected_id(), "EF3");
    // AF9 arriving at the front moves the rows below it down, so a selection kept by row number
    // would now point at another style.
    auto selected = module_->table()->selected_rows();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(module_->shown_row(std::size_t(selected.front())).style_code(), "EF3");

    // A payload whose built result is gone (an older load's) changes nothing.
    const int redraws = module_->redraw_count();
    module_->apply_module_data(Record{{"built_result", 1}, {"silent", false}});
    EXPECT_EQ(module_->redraw_count(), redraws);
    EXPECT_EQ(shown_styles(module_), after);
}

TEST_F(TechPackPage, FocusBringsAFilteredOutStyleIntoViewAndTheImageSearchOpensOverTheRows) {
    auto app = start();
    load(*app);
    module_->search_entry()->setText("cd2");
    QTest::keyClick(module_->search_entry(), Qt::Key_Return);
    ASSERT_EQ(shown_styles(module_), std::vector<std::string>{"CD2"});

    // A style outside the filter: the search becomes its code, the dates are
    // emptied, and it is the selected row.
    module_->from_entry()->setText("2020-01-01");
    // The code is trimmed and upper-cased before the lookup, so " ef3 " finds EF3. The date above
    // was typed without Return, which shows that uncommitted text is emptied too.
    EXPECT_TRUE(module_->focus_tech_pack_style_in_list(" ef3 "));
    EXPECT_EQ(shown_styles(module_), std::vector<std::string>{"EF3"});
    EXPECT_EQ(module_->search_entry()->text(), "EF3");
    EXPECT_TRUE(module_->from_entry()->text().isEmpty());
    EXPECT_EQ(module_->page()->selected_id(), "EF3");
    EXPECT_EQ(module_->table()->selected_rows(), std::vector<int>{0});
    // A blank code and an unknown one both report false instead of selecting something.
    EXPECT_FALSE(module_->focus_tech_pack_style_in_list("  "));
    EXPECT_FALSE(module_->focus_tech_pack_style_in_list("ZZ9"));

    // The toolbar button is labelled and opens the dialog over this page's rows.
    ASSERT_NE(module_->image_search_button(), nullptr);
    EXPECT_EQ(module_->image_search_button()->text(), "Search by image");
    module_->image_search_button()->click();
    QWidget* dialog = nullptr;
    // Polls the top-level windows because the dialog need not be up when click() returns, and
    // counts it only once it is visible.
    ASSERT_TRUE(test::wait_until([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && qobject_cast<techpack::TechPackImageSearchDialog*>(top)) dialog = top;
        return dialog != nullptr;
    }, 5000));
    dialog->close();
}

TEST_F(TechPackPage, APickedDateFiltersAtOnceInTheBarAndInAnExtraRow) {
    auto app = start();
    load(*app);
    ASSERT_EQ(shown_styles(module_).size(), 4u);
    // EF3 was created on 10-Jan-2025; nothing after 2098.
    const int created = module_->field_chooser()->findData(QStringLiteral("created_at"));
    ASSERT_GE(created, 0);
    module_->field_chooser()->setCurrentIndex(created);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
    // user, so the test emits it to stand in for one.
    emit module_->field_chooser()->activated(created);
    DatePicker* picker = open_date_picker(app->widget_host(), module_->from_entry(), module_->from_entry());
    picker->show_month(2099, 1);
    // Picking writes the date into the box and filters without Return. From 1 January 2099 onwards
    // no seeded style qualifies, so the list empties.
    picker->pick(1);
    EXPECT_EQ(module_->from_entry()->text(), "1-Jan-2099");
    EXPECT_TRUE(shown_styles(module_).empty());
    EXPECT_TRUE(module_->page()->empty_label()->isVisible());
    picker = open_date_picker(app->widget_host(), module_->from_entry(), module_->from_entry());
    picker->clear_target();
    // Clearing the date also brings back the styles that have no creation time.
    EXPECT_EQ(shown_styles(module_).size(), 4u);
    EXPECT_FALSE(module_->page()->empty_label()->isVisible());

    // An extra row's date box too; typing alone still waits for Return.
    module_->clear_filters();
    FilterRowPtr extra = module_->add_filter_row();
    const int field = extra->field_combo->findData(QStringLiteral("created_at"));
    extra->field_combo->setCurrentIndex(field);
    emit extra->field_combo->activated(field);
    picker = open_date_picker(app->widget_host(), extra->to_entry, extra->to_entry);
    picker->show_month(2025, 1);
    picker->pick(10);
    // EF3 was created at 09:00 on 10 January, so an upper bound of that date includes the whole
    // day.
    EXPECT_EQ(shown_styles(module_), std::vector<std::string>{"EF3"});
    // This bound would exclude EF3 if it were applied, so the unchanged list proves that typed
    // text is not yet in force.
    extra->to_entry->setText("1-Jan-2025");
    EXPECT_EQ(shown_styles(module_), std::vector<std::string>{"EF3"});
}

TEST_F(TechPackPage, ASavedRecordAndAHiddenStyleReachTheCacheEntryAtOnce) {
    auto app = start();
    load(*app);
    // Waits for pending cache writes before reading, otherwise the entry could be the one from
    // before the change. A missing entry becomes an empty object, so the lookups below find
    // nothing in it.
    auto cached = [&]() -> Record {
        app->main_ui_cache().wait_for_writers();
        return app->main_ui_cache().load_main_ui_session_cache("tech_pack").value_or(Record::object());
    };
    // Returns a null value both when the list is not an array and when no item has the style, so a
    // single is_null() check covers either case.
    auto find_style = [](const Json& list, const std::string& style) -> Json {
        if (!list.is_array()) return Json();
        for (const Json& item : list)
            if (item.is_object() && item.value("style_code", std::string()) == style) return item;
        return Json();
    };

    Record saved = data::default_tech_pack_record("EF3");
    saved["style_name"] = "Saved here";
    saved["created_at"] = "2025-01-10 09:00:00";
    saved["updated_at"] = "2098-01-01 00:00:00";
    module_->upsert_library_record(saved);
    Record entry = cached();
    EXPECT_EQ(find_style(entry.value("tech_pack_library", Json()), "EF3").value("style_name", std::string()), "Saved here");
    // The entry keeps the library records and the built rows as separate lists, and the save has
    // to reach both.
    EXPECT_EQ(find_style(entry.value("tech_pack_rows", Json()), "EF3").value("style_name", std::string()), "Saved here");

    // Hidden here: the entry holds the hidden set and no row of the style.
    std::set<std::string> hidden = module_->hidden_styles();
    hidden.insert("GH4");
    module_->set_hidden_styles(hidden, {"GH4"});
    entry = cached();
    EXPECT_TRUE(find_style(entry.value("tech_pack_rows", Json()), "GH4").is_null());
    // Guards the check above it: an entry with no rows at all would also lack GH4.
    EXPECT_FALSE(find_style(entry.value("tech_pack_rows", Json()), "EF3").is_null());
    EXPECT_EQ(entry.value("tech_pack_hidden_styles", Json::array()), Json::array({"GH4"}));
}
