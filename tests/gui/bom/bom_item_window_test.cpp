// The BOM item window with the real widgets against the real moravel-server
// (SQLite and PostgreSQL), as a new user works it: open an item from the BOM
// page, add colours from the library, trim sizes and consumption for two
// styles, save, reopen on the same tab and geometry, copy the item; and a
// user without the approval right who chooses "approved".
#include "data/data_fixture.h"
#include "data/bom/item_list_store.h"
#include "data/bom/item_store.h"
#include "data/costing/style_store.h"
#include "data/orders/order_store.h"
#include "data/suppliers/supplier_store.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/bom/color_library.h"
#include "domain/costing/form_cache.h"
#include "domain/costing/form_record.h"
#include "data/bom/color_library.h"
#include "domain/bom/item_lists.h"
#include "domain/bom/suppliers.h"
#include "data/bom/source.h"
#include "gui/shell/module_load_service.h"
#include "gui/shell/startup_preload_service.h"
#include "gui/bom/bom_item_sections.h"
#include "gui/bom/bom_item_window.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_module.h"
#include "gui/shell/shell_test_support.h"
#include "gui/techpack/bom_item_picker.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "domain/techpack/consumption.h"
#include "store/tech_packs.h"
#include "gui/shell/ui_state.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/list_page.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/costing_form_records.h"
#include "store/costing_imports.h"
#include "store/entity_history.h"
#include "store/purchase_orders.h"
#include "store/permissions_store.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Closes a window, dropping the edits it still holds (its question answered yes).
void close_dropping_edits(BomItemWindow* window) {
    // Answering yes before close() matters because the question is asked inside the close itself.
    // The hook stays on the window, so a later close of the same window is answered yes too. A yes
    // does not force a close: while a save is running the window refuses it and stays, which the
    // first test relies on.
    window->ask = [](const QString&, const QString&) { return true; };
    window->close();
}

// The tests count on how these values change. "usd" shows as USD, "150 CM" is split into 150 and
// CM, and 1.25 becomes the first consumption row, for style AB12. No colour is given, so the
// colour list starts with one empty row. No status is given, and the stored item then reads
// "draft".
Record seeded_item() {
    return Record{{"item_code", "F1"},       {"item_name", "Shell fabric"}, {"bom_version", "V1"},
                  {"style_code", "AB12"},    {"standard_price", "2"},       {"currency", "usd"},
                  {"length_value", "150 CM"}, {"qty_per_garment", "1.25"}};
}

}  // namespace

// A test seeds the store through db_path_, starts the program, works the window, and then reads
// the store again to see what really arrived. start() hands the program back and does not keep it,
// so a test must put the result in app_ before it calls opened_window(), which searches app_'s
// main window. bom_ is null until the program has made its pages.
class BomItemWindowScreen : public test::SignedInServerTest {
protected:
    // The BOM page alone, or after the costing page as the program attaches them.
    // `quiet_preload`: the start-up preload waits, so that no page loads but the BOM page.
    std::unique_ptr<MoravelApp> start(const std::string& role = "admin", bool with_costing = false,
                                      bool quiet_preload = false) {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                              {"session_token", token_}};
        if (with_costing)
            start.modules.push_back([](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                return std::make_unique<CostingModule>(app);
            });
        start.modules.push_back(test::made_module(bom_));
        auto app = std::make_unique<MoravelApp>(std::move(start));
        // Both delays are set before the window shows and before the BOM page is switched to, so
        // the preload has no chance to begin. 600000 ms is ten minutes, far beyond the longest
        // wait of these tests (30 seconds), so in practice the preload does not run during a test.
        if (quiet_preload) {
            app->preload().background_delay_ms = 600000;
            app->preload().step_delay_ms = 600000;
        }
        app->main_window()->resize(1240, 760);
        app->main_window()->show();
        // This only starts the load of the BOM page. A test that needs the page's rows must wait
        // for the load itself; one that opens the item window straight from a stored record can go
        // on without it.
        app->switch_module("bom");
        return app;
    }

    // Gives the visible item window, or null after five seconds, so callers check it before use.
    // Polling is needed because a window shows only after its remembered state has been read.
    // Hidden windows that still await deletion are passed over. With several visible the last one
    // found wins, so a test closes the earlier window before it opens the next.
    BomItemWindow* opened_window() {
        BomItemWindow* found = nullptr;
        test::wait_until([&] {
            auto windows = app_->main_window()->findChildren<BomItemWindow*>();
            for (auto* window : windows)
                if (window->isVisible()) found = window;
            return found != nullptr;
        }, 5000);
        return found;
    }

    // Meant for a store that holds exactly one item: it takes the first row, and at(0) throws when
    // there is none.
    std::string stored_id() { return record_text(store::list_bom_items(db_path_).at(0), "item_id"); }

    BomModule* bom_ = nullptr;
    // Texts handed to a window's show_warning hook, in order and without their titles. A test
    // installs the hook on each window it wants to listen to; a new window has to be given its
    // own.
    std::vector<QString> warnings_;
};

// One item is followed through its whole life, and each part builds on the one before. The colour
// list grows from an empty row to NAVY and then RED, and the save drops the empty row, which
// leaves the two rows that the reopened window shows. The copy at the end starts from the item as
// that save stored it.
TEST_P(BomItemWindowScreen, ANewUserAddsColoursSizesAndConsumptionSavesReopensAndCopies) {
    // Both writes go to the store before the program starts, so its first load finds them. The
    // library knows NAVY alone: that lets NAVY be filled from the library, while RED is typed by
    // hand and counts as the one new library entry after the save.
    store::save_bom_item(db_path_, seeded_item());
    store::set_app_setting(db_path_, "color_code_library",
                           Json{{"items", Json::array({{{"color", "NAVY"}, {"primary_code", "19-4052 TCX"}}})}});
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    const std::string id = stored_id();
    // The edit and copy commands work on the page's selected row, so the row has to be selected
    // first. The selection is used again further down for the reopening and the copy.
    ASSERT_TRUE(bom_->page()->select_id(id));

    BomItemWindow* window = nullptr;
    {
        // The 100 ms figure is measured by bench/bom_item_window on its own; here the
        // window shares the machine with the rest of the suite, which runs in parallel.
        test::StallWatch watch("opening the item window", 500);
        bom_->edit_selected_bom_item();
        // The window is made at once; before any event is handled its lists
        // cannot have been read, and Save waits for them.
        auto made = app_->main_window()->findChildren<BomItemWindow*>();
        ASSERT_EQ(made.size(), 1);
        EXPECT_FALSE(made.front()->lists_loaded());
        EXPECT_FALSE(made.front()->save_button()->isEnabled());
        window = opened_window();
        ASSERT_NE(window, nullptr);
        // Waiting for the window handled events, so its lists may or may not have landed by now.
        // The check therefore holds for either case: if they have not landed, Save must still be
        // disabled.
        EXPECT_TRUE(window->lists_loaded() || !window->save_button()->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->save_button()->isEnabled(); }, 10000));
    }
    // The hook collects the text in place of a message box, which would wait for a user who is not
    // there.
    window->show_warning = [this](const QString&, const QString& text) { warnings_.push_back(text); };
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Edit BOM Item"));
    // The record holds "150 CM" in a single field, while the window edits the number and the unit
    // apart. The save joins them again, as the stored "150 CM" shows further down.
    EXPECT_EQ(window->field("length_value")->text(), QStringLiteral("150"));
    EXPECT_EQ(window->choice("length_unit")->currentText(), QStringLiteral("CM"));
    EXPECT_EQ(window->choice("currency")->currentText(), QStringLiteral("USD"));
    // The generated item's consumption comes from its record until it has its own list.
    ASSERT_EQ(window->consumption()->rows().size(), 1u);
    EXPECT_EQ(window->consumption()->rows()[0].values[0], "1.25");

    // A colour from the library: typing turns it into its key and "+" fills the code.
    auto* colours = window->colors();
    // The library's colours are filled into the field some time after the lists count as loaded,
    // so the test waits for NAVY itself before typing it.
    ASSERT_TRUE(test::wait_until([&] { return colours->color_field()->findText(QStringLiteral("NAVY")) >= 0; }, 10000));
    colours->color_field()->lineEdit()->setFocus();
    QTest::keyClicks(colours->color_field()->lineEdit(), QStringLiteral("navy"));
    EXPECT_EQ(colours->color_field()->currentText(), QStringLiteral("NAVY"));
    colours->add_or_update();
    // The item's empty row has no colour: NAVY comes after it.
    ASSERT_EQ(colours->rows().size(), 2u);
    EXPECT_EQ(colours->rows()[1].color_code, "19-4052 TCX");
    // Column 2 holds the sub-code: the item code, a dash, and the colour code with its blank
    // turned into a dash. F1 and "19-4052 TCX" give F1-19-4052-TCX.
    EXPECT_EQ(colours->model()->data(colours->model()->index(1, 2), Qt::DisplayRole).toString(),
              QStringLiteral("F1-19-4052-TCX"));
    // With no row selected, the typed colour is added as a new row, here the third, and NAVY stays
    // as it is.
    colours->table()->clearSelection();
    colours->color_field()->setEditText(QStringLiteral("red"));
    colours->code_field()->setText(QStringLiteral("7"));
    colours->add_or_update();
    ASSERT_EQ(colours->rows().size(), 3u);
    // A short numeric code is padded to three digits, so "7" becomes "007". The padded form is
    // what the store and the colour library receive later.
    EXPECT_EQ(colours->rows()[2].color_code, "007");
    // A search hides rows without dropping them.
    colours->search()->setText(QStringLiteral("red"));
    EXPECT_EQ(colours->model()->rowCount(), 1);
    colours->search()->clear();
    // The item code drives every sub-code.
    window->field("item_code")->setText(QStringLiteral("F1"));
    colours->color_field()->setEditText(QString());
    colours->code_field()->clear();
    colours->table()->clearSelection();
    colours->add_or_update();
    // With both fields empty nothing can be added. The count of exactly one also shows that the
    // earlier steps, from typing NAVY to searching, gave no warning.
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], QStringLiteral("Color or Color Code is required."));

    // Trim sizes: "ALL" is offered first.
    window->tabs()->setCurrentIndex(1);
    auto* sizes = window->trim_sizes();
    ASSERT_NE(sizes->size_box(0), nullptr);
    EXPECT_EQ(sizes->size_box(0)->itemText(sizes->size_box(0)->findText(QStringLiteral("ALL"))), QStringLiteral("ALL"));
    // The place of ALL depends on whether the box shows a size. With no size chosen a blank choice
    // stands at index 0 and ALL follows at 1; otherwise ALL is at 0.
    EXPECT_EQ(sizes->size_box(0)->findText(QStringLiteral("ALL")), sizes->size_box(0)->currentText().isEmpty() ? 1 : 0);
    sizes->size_box(0)->setCurrentText(QStringLiteral("ALL"));
    // The new row comes directly below row 0 and so gets index 1. Its sub-code follows from the
    // item code and the size chosen: F1 and M give F1-M.
    sizes->insert_after(0);
    sizes->size_box(1)->setCurrentText(QStringLiteral("M"));
    EXPECT_EQ(sizes->sub_code_field(1)->text(), QStringLiteral("F1-M"));

    // Consumption for two styles.
    window->tabs()->setCurrentIndex(3);
    auto* consumption = window->consumption();
    consumption->table()->clearSelection();
    // The seeded row already belongs to AB12, so typing "ab12" changes that row from 1.25 to 1.5
    // and adds none. CD34 is unknown and is appended. That is why two rows are expected and not
    // three.
    consumption->style_field()->setEditText(QStringLiteral("ab12"));
    consumption->value_field(0)->setText(QStringLiteral("1.5"));
    consumption->add_or_update();
    consumption->style_field()->setEditText(QStringLiteral("CD34"));
    consumption->value_field(2)->setText(QStringLiteral("2"));
    consumption->add_or_update();
    ASSERT_EQ(consumption->rows().size(), 2u);
    EXPECT_EQ(consumption->rows()[0].values[0], "1.5");
    // The keys are typed one by one, so that the field treats them as a user's input: it drops the
    // comma, and "1,5" leaves "15". The field is cleared afterwards to keep the 15 out of the rows
    // that are saved.
    QTest::keyClicks(consumption->value_field(1), QStringLiteral("1,5"));
    EXPECT_EQ(consumption->value_field(1)->text(), QStringLiteral("15"));
    consumption->value_field(1)->clear();

    // Price on the Purchase tab; Save closes the window.
    window->tabs()->setCurrentIndex(2);
    window->field("standard_price")->setText(QStringLiteral("2.75"));
    // The window is deleted after a save that succeeded, and the QPointer then turns null. That is
    // the sign the test waits for, and window must not be used after it.
    QPointer<BomItemWindow> guard(window);
    // Every message is kept, because the status line moves on: the later "Consumption sync done."
    // may replace the save's own message before the test gets to read it.
    QStringList statuses;
    QObject::connect(app_.get(), &MoravelApp::status_changed, app_.get(),
                     [&statuses](const QString& text) { statuses << text; });
    {
        test::StallWatch watch("saving the item", 500);
        // The click only begins the save. saving() is true when it returns, and the result lands
        // later, while the wait below handles events. The attempt to close falls in between, at a
        // moment when the save is certain to be still open.
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        EXPECT_TRUE(window->saving());
        close_dropping_edits(window);  // refused while the save runs
        EXPECT_TRUE(guard);
        ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000));
    }
    auto items = store::list_bom_items(db_path_);
    ASSERT_EQ(items.size(), 1u);
    // The item's own colour, code and size fields are summaries of the window's lists, joined with
    // commas in row order. The empty first colour row leaves no trace in them.
    EXPECT_EQ(items[0]["color"], "NAVY, RED");
    EXPECT_EQ(items[0]["color_code"], "19-4052 TCX, 007");
    EXPECT_EQ(items[0]["trim_size_um"], "ALL, M");
    EXPECT_EQ(items[0]["standard_price"], "2.75");
    // The item now has a consumption list of its own, so the single quantity it was seeded with
    // (1.25) is emptied and cannot compete with the list.
    EXPECT_EQ(items[0]["qty_per_garment"], "");
    EXPECT_EQ(items[0]["length_value"], "150 CM");
    // The lists are stored apart from the item, as settings whose keys are made from the item's
    // id. Copying or saving another item therefore leaves these entries alone.
    Json own_colours = store::get_app_setting(db_path_, domain::bom::bom_item_color_sub_codes_key(id));
    ASSERT_EQ(own_colours.size(), 2u) << own_colours.dump();
    EXPECT_EQ(own_colours[0]["sub_code"], "F1-19-4052-TCX");
    Json own_consumption = store::get_app_setting(db_path_, domain::bom::bom_item_consumption_key(id));
    ASSERT_EQ(own_consumption.size(), 2u) << own_consumption.dump();
    // The value typed as "2" into value field 2 for CD34 is stored under "booking" and written as
    // "2.0".
    EXPECT_EQ(own_consumption[1]["booking"], "2.0");
    EXPECT_EQ(bom_->page()->row(id)->value("standard_price", ""), "2.75");
    // The save's audit row: the item, its editor and the version it replaced.
    std::vector<Record> audit;
    // The history covers more than this page, so the rows are narrowed to the "bom" scope before
    // counting. Exactly one is expected: the seeding wrote straight to the store and the window
    // saved once.
    for (auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 100))
        if (row.value("scope", "") == "bom") audit.push_back(row);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["entity_key"], id);
    EXPECT_EQ(audit[0]["entity_label"], "F1");
    EXPECT_EQ(audit[0]["action"], "update");
    EXPECT_EQ(audit[0]["user_email"], "editor@x.com");
    EXPECT_EQ(audit[0]["summary"], "Saved BOM item F1");
    // The details give each changed field as old value, arrow, new value, with "-" for an empty
    // old value. The seeded item had no colour, hence "color: - -> NAVY, RED".
    EXPECT_NE(dump_json(audit[0]["details"]).find("color: - -> NAVY, RED"), std::string::npos) << dump_json(audit[0]);
    // RED 007 is new to the colour library: the save records it there and says so.
    // The changed consumption rows go on to the tech packs and costing forms in the background.
    EXPECT_TRUE(statuses.contains(QStringLiteral(
        "Saved BOM item F1. Updated color library: 1. Consumption sync is running in background.")))
        << statuses.join(QStringLiteral(" / ")).toStdString();
    ASSERT_TRUE(test::wait_until(
        [&] { return app_->main_window()->status_text() == QStringLiteral("Saved BOM item F1. Consumption sync done."); },
        20000))
        << app_->main_window()->status_text().toStdString();
    const std::string library = store::get_app_setting(db_path_, domain::bom::COLOR_CODE_LIBRARY_SETTING).dump();
    EXPECT_NE(library.find("\"RED\""), std::string::npos) << library;
    EXPECT_NE(library.find("\"007\""), std::string::npos) << library;
    // The window's state is stored in the background after it closes, so the test waits for the
    // tab name to arrive. The geometry lies in the same setting and is read only after that.
    ASSERT_TRUE(test::wait_until([&] {
        return store::get_app_setting(app_->data().db_path(), BOM_ITEM_DETAIL_UI_STATE, Json::object()).value("selected_tab", "") ==
               "Purchase";
    }, 5000));
    Json remembered = store::get_app_setting(app_->data().db_path(), BOM_ITEM_DETAIL_UI_STATE);

    // Reopened: the same tab and geometry, the stored lists.
    bom_->edit_selected_bom_item();
    window = opened_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    // A condition that is never true makes wait_until handle events for the full time given, here
    // 100 ms. Late changes of tab or size land in that time, before the geometry is compared.
    // Other tests use the same idiom.
    test::wait_until([] { return false; }, 100);
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    EXPECT_EQ(window_geometry_text(window), remembered.value("geometry", ""));
    EXPECT_EQ(window->colors()->rows().size(), 2u);
    EXPECT_EQ(window->consumption()->rows().size(), 2u);
    EXPECT_EQ(window->field("standard_price")->text(), QStringLiteral("2.75"));
    // Pictures of the tabs, in both languages, to look at (MORAVEL_TEST_SHOTS=<folder>).
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    // This part runs only when the variable is set. For Vietnamese the window is closed and opened
    // anew after the language is switched, so its texts are made in that language. The new window
    // is then put back into `window`, because the close after this block must not touch the old
    // one.
    if (!shots.isEmpty()) {
        for (const char* language : {"en", "vi"}) {
            app_->texts().set_current_language(language);
            BomItemWindow* shown = window;
            if (std::string(language) == "vi") {
                close_dropping_edits(window);
                bom_->edit_selected_bom_item();
                shown = opened_window();
                test::wait_until([&] { return shown->lists_loaded(); }, 10000);
            }
            shown->resize(1240, 760);
            for (int tab : {0, 1, 2, 3}) {
                shown->tabs()->setCurrentIndex(tab);
                test::wait_until([] { return false; }, 100);
                shown->grab().save(QDir(shots).filePath(QStringLiteral("bom_item_%1_tab%2.png").arg(QLatin1String(language)).arg(tab)));
            }
            window = shown;
        }
        app_->texts().set_current_language("en");
    }
    close_dropping_edits(window);

    // Copy: a new id, no item code, the colours from the copied record's fields.
    bom_->copy_selected_bom_item();
    window = opened_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Copy BOM Item"));
    EXPECT_TRUE(window->field("item_code")->text().isEmpty());
    EXPECT_NE(window->item_id(), id);
    EXPECT_FALSE(window->item_id().empty());
    // The copy does not read the original's colour list. It gets one row made from the record's
    // joined text "NAVY, RED", which is not split again.
    ASSERT_EQ(window->colors()->rows().size(), 1u);
    EXPECT_EQ(window->colors()->rows()[0].color, "NAVY, RED");
    window->show_warning = [this](const QString&, const QString& text) { warnings_.push_back(text); };
    // Without an item code the save stops at the warning, turns to the first tab, where the code
    // is entered, and leaves the window open. The same window can then be saved once F2 is filled
    // in.
    window->save();
    EXPECT_EQ(warnings_.back(), QStringLiteral("Item Code is required."));
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    window->field("item_code")->setText(QStringLiteral("F2"));
    guard = window;
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000));
    auto after = store::list_bom_items(db_path_);
    ASSERT_EQ(after.size(), 2u);
    // The copied item's lists are untouched; the copy has its own.
    EXPECT_EQ(store::get_app_setting(db_path_, domain::bom::bom_item_color_sub_codes_key(id)).size(), 2u);
    std::string copy_id;
    for (const auto& item : after)
        if (item["item_code"] == "F2") copy_id = record_text(item, "item_id");
    ASSERT_FALSE(copy_id.empty());
    EXPECT_EQ(store::get_app_setting(db_path_, domain::bom::bom_item_color_sub_codes_key(copy_id))[0]["color"], "NAVY, RED");
}

// Keeps a window open after a save that succeeded, so that the same window
// can save again as a retry would.
class RefuseClose : public QObject {
public:
    using QObject::QObject;

protected:
    // Both steps are needed. An event counts as accepted until ignore() is called, and close()
    // would then hide the window. Returning true keeps the event from reaching the window, whose
    // own handling could accept it again. Other events pass through unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
        event->ignore();
        return true;
    }
};

// New mode makes the item's id when the window opens; a save sent again from
// the same window stores that one item again, never a second one.
TEST_P(BomItemWindowScreen, ANewItemSavedTwiceFromItsWindowIsStoredOnceUnderTheIdMadeAtOpening) {
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    bom_->open_new_bom_item_dialog();
    BomItemWindow* window = opened_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->save_button()->isEnabled(); }, 10000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("New BOM Item"));
    const std::string id = window->item_id();
    // The id is there before anything has been typed or saved. It is kept in a local variable, so
    // that both saves can be compared with the id from the opening and not merely with each other.
    EXPECT_EQ(id.size(), 32u);
    window->field("item_code")->setText(QStringLiteral("N1"));
    window->field("item_name")->setText(QStringLiteral("Lining"));
    window->field("bom_version")->setText(QStringLiteral("V1"));
    RefuseClose keep_open;
    window->installEventFilter(&keep_open);
    // The first round creates the item, and the second changes its name from the same window.
    // After each round the store must hold one item under the opening's id, and the session's item
    // store one row; a second id would show up as a count of 2.
    for (const char* name : {"Lining", "Lining, washed"}) {
        window->field("item_name")->setText(QString::fromUtf8(name));
        window->save();
        ASSERT_TRUE(window->saving()) << name;
        ASSERT_TRUE(test::wait_until([&] { return !window->saving(); }, 20000)) << name;
        EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Saved BOM item N1.")) << name;
        auto items = store::list_bom_items(db_path_);
        ASSERT_EQ(items.size(), 1u) << name;
        EXPECT_EQ(record_text(items[0], "item_id"), id) << name;
        EXPECT_EQ(record_text(items[0], "item_name"), name) << name;
        EXPECT_EQ(app_->records<data::bom::BomItemStore>().snapshot()->rows.size(), 1u) << name;
    }
    // The filter would refuse this close as well, so it has to come off before the window can go.
    window->removeEventFilter(&keep_open);
    close_dropping_edits(window);
}

// The window hands the stored item to the session's BOM item store: the open
// BOM page and a second list viewing the store show it at once, without a load.
TEST_P(BomItemWindowScreen, AnItemApprovedInItsWindowShowsAtOnceOnThePageAndASecondViewOfTheStore) {
    store::save_bom_item(db_path_, seeded_item());
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    const std::string id = stored_id();
    auto& items = app_->records<data::bom::BomItemStore>();
    ASSERT_TRUE(items.loaded());
    EXPECT_EQ(items.load_count(), 0u);  // the page's loader handed the store its rows

    // A second list of the same store, as another module's page would be.
    QWidget other_window;
    auto* layout = new QVBoxLayout(&other_window);
    // id_of supplies the key that row(id) looks a row up by, so it must yield the same item id the
    // BOM page uses. view_store then attaches the list to the store's rows, and the list never
    // loads anything itself.
    ListPageOptions options;
    options.table_key = "bom_store_second_view";
    options.columns = {{"item_code", "bom_item_field_item_code", 120}, {"status", "status", 100}};
    options.id_of = [](const Record& row) { return record_trimmed(row, "item_id"); };
    auto* other = new ListPage(app_->widget_host(), &other_window, options);
    layout->addWidget(other);
    other->view_store(items);
    other_window.show();
    ASSERT_NE(other->row(id), nullptr);
    EXPECT_EQ(&other->row_at(0), &bom_->page()->row_at(0));  // one row, shared, not copied
    EXPECT_EQ(record_text(*other->row(id), "status"), "draft");

    // The token is taken after the page has loaded and compared at the end: a further load of the
    // page in between would give another value. Together with the store's load count it shows that
    // the new status came from the save alone.
    const std::uint64_t loads = app_->loads().load_token("bom");
    ASSERT_TRUE(bom_->page()->select_id(id));
    bom_->edit_selected_bom_item();
    BomItemWindow* window = opened_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->save_button()->isEnabled(); }, 10000));
    window->choice("status")->setCurrentText(QStringLiteral("approved"));
    window->field("item_name")->setText(QStringLiteral("Shell fabric, washed"));
    QPointer<BomItemWindow> guard(window);
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000));
    // The window may be gone a moment before the lists have taken up the stored item, so the
    // status is waited for. The name is checked directly after it, because both values arrive in
    // the same row.
    ASSERT_TRUE(test::wait_until([&] { return record_text(*other->row(id), "status") == "approved"; }, 5000));
    EXPECT_EQ(record_text(*other->row(id), "item_name"), "Shell fabric, washed");
    const Record* shown = bom_->page()->row(id);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(record_text(*shown, "status"), "approved");
    EXPECT_EQ(record_text(*shown, "item_name"), "Shell fabric, washed");
    EXPECT_EQ(bom_->page()->row_count(), 1u);
    // Neither list nor the store read the items again.
    EXPECT_EQ(app_->loads().load_token("bom"), loads);
    EXPECT_EQ(items.load_count(), 0u);
    EXPECT_EQ(record_text(store::list_bom_items(db_path_).at(0), "status"), "approved");
}

// An item approved in its window while the BOM page and a tech pack's
// Consumption tab are open: the page shows it approved and the tab's picker
// offers it at once, with no load of either page.
TEST_P(BomItemWindowScreen, AnItemApprovedInItsWindowShowsOnThePageAndInTheConsumptionTabAtOnce) {
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AB12"}, {"style_name", "Crew tee"},
                                                  {"updated_at", "2026-01-02 08:00:00"}});
    // The label is given what it needs to become a candidate for AB12 except the approval: its
    // status is draft. The change of status in the item window is then the one thing that can make
    // it appear.
    store::save_bom_item(db_path_, Record{{"item_code", "LBL-NEW"}, {"item_name", "Care label"}, {"item_type", "Label"},
                                          {"section", "LABEL"}, {"status", "draft"}, {"style_code", "AB12"},
                                          {"bom_version", "V1"}, {"uom", "EA"}, {"purchase_uom", "EA"}});
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    TechPackModule* tech_packs = nullptr;
    start.modules.push_back(test::made_module(tech_packs));
    start.modules.push_back(test::made_module(bom_));
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1400, 900);
    app_->main_window()->show();
    // Both pages are loaded one after the other before the test starts to count loads. Were one of
    // them still unloaded, its first load would be mistaken for one caused by the save.
    app_->switch_module("tech_pack");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 30000));
    app_->switch_module("bom");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    const std::string id = stored_id();
    // The candidates are worked out anew from the session's item rows at every call, for style
    // AB12 and the "booking" lines. The answer therefore changes as soon as the rows do, with
    // nothing kept from an earlier call.
    auto offered = [&] {
        bool found = false;
        for (const auto& item : domain::techpack::get_tech_pack_consumption_bom_candidates(tech_pack_bom_items(*app_), "AB12", "booking"))
            found = found || record_text(item, "item_code") == "LBL-NEW";
        return found;
    };
    ASSERT_FALSE(offered());  // a draft is not offered

    // The tech pack's Consumption tab, in edit mode.
    ASSERT_TRUE(tech_packs->focus_tech_pack_style_in_list("AB12", true));
    TechPackDetailWindow* detail = find_tech_pack_detail_window(*app_, "AB12");
    ASSERT_NE(detail, nullptr);
    QWidget* tab = detail->tab_frame("consumption");
    detail->notebook()->setCurrentWidget(tab);
    // The table is looked up afresh each time and not kept in a variable. It gives null until the
    // tab has been built, which is why the waits test the pointer first.
    auto booking = [&] { return tab->findChild<QTableView*>(QStringLiteral("tech_pack_consumption_lines_booking")); };
    ASSERT_TRUE(test::wait_until([&] { return booking() != nullptr; }, 10000));
    detail->edit_button()->click();

    const std::uint64_t bom_loads = app_->loads().load_token("bom");
    const std::uint64_t tech_pack_loads = app_->loads().load_token("tech_pack");
    ASSERT_TRUE(bom_->page()->select_id(id));
    bom_->edit_selected_bom_item();
    BomItemWindow* window = opened_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->save_button()->isEnabled(); }, 10000));
    window->choice("status")->setCurrentText(QStringLiteral("approved"));
    QPointer<BomItemWindow> guard(window);
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000));
    ASSERT_TRUE(test::wait_until([&] { return record_text(*bom_->page()->row(id), "status") == "approved"; }, 5000));
    EXPECT_TRUE(offered());

    // The tab's "+" offers the approved item and takes it as a line.
    test::when_modal([](QWidget* modal) {
        // The handler is set up before the click, since it has to be ready when the picker opens.
        // It leaves any other kind of modal window alone. The candidates are waited for first,
        // because a search over an empty list would leave nothing for the use button to take.
        auto* picker = qobject_cast<BomItemPickerDialog*>(modal);
        if (!picker) return;
        test::wait_until([picker] { return !picker->candidates().empty(); }, 15000);
        QTest::keyClicks(picker->search_field(), QStringLiteral("LBL-NEW"));
        picker->use_button()->click();
    });
    tab->findChild<QPushButton*>(QStringLiteral("tech_pack_consumption_add_booking"))->click();
    ASSERT_TRUE(test::wait_until([&] { return booking() && booking()->model()->rowCount() == 1; }, 10000));
    EXPECT_EQ(booking()->model()->index(0, 1).data().toString(), QStringLiteral("LBL-NEW"));
    EXPECT_EQ(app_->loads().load_token("bom"), bom_loads);
    EXPECT_EQ(app_->loads().load_token("tech_pack"), tech_pack_loads);
    detail->close();
}

TEST_P(BomItemWindowScreen, ChoosingApprovedWithoutTheRightStoresNothing) {
    store::save_bom_item(db_path_, seeded_item());
    // The override gives this user the right to edit BOM items and says nothing of approval. The
    // window can therefore be edited and Save is enabled, and the refusal further down can come
    // only from the choice of "approved".
    Json permissions = store::load_permission_settings_from_db(db_path_);
    permissions["user_overrides"]["editor@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.bom.edit", true}}}};
    store::save_permission_settings_to_db(db_path_, permissions);
    app_ = start("user");
    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    window->choice("status")->setCurrentText(QStringLiteral("approved"));
    window->field("standard_price")->setText(QStringLiteral("9"));
    window->save();
    // The refusal comes before anything is sent, so saving() is already false when save() returns.
    // The window stays open and Save stays enabled, so the user can choose another status.
    EXPECT_FALSE(window->saving());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->save_button()->isEnabled());
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("You do not have permission to use Approve BOM."));
    // Events are handled for 300 ms, so that a save sent after all would have time to reach the
    // store before it is read.
    test::wait_until([] { return false; }, 300);
    auto items = store::list_bom_items(db_path_);
    EXPECT_EQ(items[0]["status"], "draft");
    // The price was changed to 9 along with the status. It still reads 2, because the save is
    // refused as a whole and not just for the status.
    EXPECT_EQ(items[0]["standard_price"], "2");
    close_dropping_edits(window);
}

TEST_P(BomItemWindowScreen, CloseWithUnsavedEditsAsksAndKeepsTheWindowWhenTheUserSaysNo) {
    store::save_bom_item(db_path_, seeded_item());
    app_ = start();
    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    std::vector<QString> questions;
    bool answer = false;
    // The hook reads `answer` by reference at the time of the question, so the same hook first
    // says no and later yes. Both questions collect in one list, whose size tells how often the
    // user was asked.
    window->ask = [&](const QString&, const QString& text) {
        questions.push_back(text);
        return answer;
    };
    QPointer<BomItemWindow> guard(window);
    window->field("standard_price")->setText(QStringLiteral("9"));
    window->close_button()->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], QStringLiteral("BOM item F1 has changes that are not saved. Close and drop them?"));
    // Deletion of a closed window may come some time after the click. Handling events for 100 ms
    // gives it the chance to happen before the test claims that the window is still there.
    test::wait_until([] { return false; }, 100);
    ASSERT_FALSE(guard.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->field("standard_price")->text(), QStringLiteral("9"));

    answer = true;
    window->close_button()->click();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(store::list_bom_items(db_path_)[0]["standard_price"], "2");

    // A window without edits closes without a question.
    window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    window->ask = [&](const QString&, const QString& text) {
        questions.push_back(text);
        return true;
    };
    window->close_button()->click();
    // The new window's hook adds to the same list, so a count still at 2 shows that this close
    // asked nothing.
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_FALSE(window->isVisible());
}

TEST_P(BomItemWindowScreen, AConflictKeepsTheEditsAndReloadShowsTheStoredItemWithThem) {
    store::save_bom_item(db_path_, seeded_item());
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    // Both users start from this one record: A's window is opened on it, and B's change is worked
    // out against it. That common start is what makes the two prices collide.
    const Record loaded = store::list_bom_items(db_path_).at(0);
    BomItemWindow* window = open_bom_item_detail_window(*app_, loaded, false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->save_button()->isEnabled(); }, 10000));
    // The conflict dialog the kit shows: the fields it names, then Reload or Keep editing.
    std::vector<std::string> asked;
    // Waits for the conflict dialog, notes the field names in its first column, and clicks the
    // button with the given object name. The list is cleared first, so each call reports its own
    // dialog. The final wait lets the dialog be deleted; otherwise the next call could find the
    // old one again.
    auto answer_conflict = [&](const char* button) {
        QPointer<EditConflictDialog> dialog;
        EXPECT_TRUE(test::wait_until([&] { return (dialog = window->findChild<EditConflictDialog*>()) != nullptr; }, 20000));
        if (!dialog) return;
        asked.clear();
        for (int row = 0; row < dialog->table()->rowCount(); ++row)
            asked.push_back(dialog->table()->item(row, 0)->text().toStdString());
        dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        test::wait_until([&] { return dialog.isNull(); }, 5000);
    };

    // A: a new name and price, and RED among the colours.
    window->field("item_name")->setText(QStringLiteral("Shell fabric B"));
    window->field("standard_price")->setText(QStringLiteral("3"));
    auto* colours = window->colors();
    colours->table()->clearSelection();
    colours->color_field()->setEditText(QStringLiteral("RED"));
    colours->code_field()->setText(QStringLiteral("7"));
    colours->add_or_update();

    // B, meanwhile: the price and BLUE.
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    Record theirs = loaded;
    theirs["standard_price"] = "5";
    data::bom::save_bom_item_edits_to_source(other, loaded, theirs);
    data::bom::BomItemListStore other_lists;
    auto stored_colours = other_lists.load_color_sub_codes_for_item(other, loaded);
    auto with_blue = stored_colours.stored;
    with_blue.push_back({"BLUE", "009", "F1-009"});
    domain::bom::BomItemListChanges changes;
    changes.item_id = record_text(loaded, "item_id");
    changes.item_code = "F1";
    // The list is sent as changes and not as a whole: the difference between the stored rows and
    // the same rows with BLUE added is just BLUE. This is what later lets RED and BLUE stand side
    // by side.
    changes.colors = domain::bom::bom_color_row_changes(stored_colours.stored, with_blue);
    other_lists.save_list_changes(other, changes);

    // The second price gets the conflict: the window stays with its edits.
    window->save();
    EXPECT_TRUE(window->saving());
    ASSERT_TRUE(test::wait_until([&] { return !window->saving(); }, 20000));
    answer_conflict("edit_conflict_keep_editing");
    // The price alone is in conflict, since A wants 3 and B stored 5. The name was changed only by
    // A, and the colours are different rows, so neither is put to the user.
    EXPECT_EQ(asked, (std::vector<std::string>{"Standard Price"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->field("standard_price")->text(), QStringLiteral("3"));
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("BOM item was not saved."));
    EXPECT_EQ(store::list_bom_items(db_path_).at(0)["standard_price"], "5.0");
    // The lists go in the item's transaction: nothing of A's is stored, and the
    // window keeps A's colours as typed.
    std::set<std::string> after_failure;
    // A set is used because the order of the rows, and the empty row among them, do not matter
    // here.
    for (const auto& row : colours->rows()) after_failure.insert(row.color);
    EXPECT_TRUE(after_failure.count("RED")) << colours->rows().size();
    const std::string stored_after_failure =
        store::get_app_setting(db_path_, domain::bom::bom_item_color_sub_codes_key(changes.item_id)).dump();
    EXPECT_EQ(stored_after_failure.find("\"RED\""), std::string::npos) << stored_after_failure;
    EXPECT_NE(stored_after_failure.find("\"BLUE\""), std::string::npos) << stored_after_failure;

    // Save again, Reload this time: B's price, A's name, both colours.
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return !window->saving(); }, 20000));
    answer_conflict("edit_conflict_reload");
    EXPECT_EQ(asked, (std::vector<std::string>{"Standard Price"}));
    ASSERT_TRUE(test::wait_until([&] { return !window->reloading(); }, 20000));
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Reloaded the stored BOM item; your other edits are kept."));
    EXPECT_EQ(window->field("standard_price")->text(), QStringLiteral("5.0"));
    EXPECT_EQ(window->field("item_name")->text(), QStringLiteral("Shell fabric B"));
    std::set<std::string> shown;
    for (const auto& row : colours->rows()) shown.insert(row.color);
    EXPECT_TRUE(shown.count("RED") && shown.count("BLUE")) << colours->rows().size();
    QPointer<BomItemWindow> guard(window);
    // The reload has made B's stored item the base of A's edits, with the price now 5.0 in both.
    // Nothing collides any more, so this third save goes through and closes the window.
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000));
    Record stored = store::list_bom_items(db_path_).at(0);
    EXPECT_EQ(stored["standard_price"], "5.0");
    EXPECT_EQ(stored["item_name"], "Shell fabric B");
    std::string colour_text = store::get_app_setting(db_path_, domain::bom::bom_item_color_sub_codes_key(changes.item_id)).dump();
    EXPECT_NE(colour_text.find("\"RED\""), std::string::npos) << colour_text;
    EXPECT_NE(colour_text.find("\"BLUE\""), std::string::npos) << colour_text;
}

TEST_P(BomItemWindowScreen, TrimSizesComeFromTheSizeLibraryAndTheStylesApprovedOrders) {
    store::save_bom_item(db_path_, seeded_item());
    // The library holds the single size 38. Since it is not empty, the built-in sizes such as M
    // must not be offered beside it.
    store::set_app_setting(db_path_, domain::bom::SIZE_CODE_LIBRARY_SETTING, domain::bom::bom_size_code_library_value({"38"}));
    // Two orders for the same style differ in their status: the approved one brings 4X and the
    // draft one 6X. Seeing 4X without 6X shows that the status decides, and not merely the style.
    for (const auto& [po, status, size] : {std::tuple{"1001", "approved", "4X"}, std::tuple{"2002", "draft", "6X"}}) {
        Record order{{"po_number", po},        {"ship_date", "2025-03-04"}, {"status", status},
                     {"po_date", "01/02/2025"}, {"source_pdf", std::string(po) + ".pdf"},
                     {"items", Json::array({Record{{"mfg_style", "AB12"}, {"size_desc", size}, {"pack_qty", "1"}}})}};
        store::save_purchase_order(db_path_, order);
    }
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    // The item's consumption row names AB12: its library and order sizes, "ALL" first.
    QComboBox* box = nullptr;
    // The box is fetched again at every try, because the row's widget may not exist yet or may
    // have been replaced. 4X comes from the orders, which can arrive after the lists, so it also
    // marks the point from which the missing sizes can be judged.
    ASSERT_TRUE(test::wait_until([&] {
        box = window->trim_sizes()->size_box(0);
        return box && box->findText(QStringLiteral("4X")) >= 0;
    }, 10000));
    QStringList offered;
    for (int i = 0; i < box->count(); ++i)
        if (!box->itemText(i).isEmpty()) offered << box->itemText(i);
    EXPECT_EQ(offered.value(0), QStringLiteral("ALL")) << offered.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(offered.contains(QStringLiteral("38"))) << offered.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(offered.contains(QStringLiteral("6X")));  // the draft order's size
    EXPECT_FALSE(offered.contains(QStringLiteral("M")));   // the defaults stand in only for nothing
    close_dropping_edits(window);
}

// Opening the window learns the colours and codes of approved orders: a new
// order's colour is offered and its code filled without the Color/Size Code window.
TEST_P(BomItemWindowScreen, OpeningLearnsTheColoursOfApprovedOrders) {
    store::save_bom_item(db_path_, seeded_item());
    for (const auto& [po, status, colour, code] :
         {std::tuple{"1001", "approved", "Navy", "5"}, std::tuple{"2002", "draft", "Olive", "9"}}) {
        Record order{{"po_number", po},        {"ship_date", "2025-03-04"}, {"status", status},
                     {"po_date", "01/02/2025"}, {"source_pdf", std::string(po) + ".pdf"},
                     {"items", Json::array({Record{{"mfg_style", "AB12"}, {"mfg_color", colour}, {"color_code", code},
                                                   {"size_desc", "M"}, {"pack_qty", "1"}}})}};
        store::save_purchase_order(db_path_, order);
    }
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    BomItemColorSection* colors = window->colors();
    ASSERT_TRUE(test::wait_until([&] { return colors->color_field()->findText(QStringLiteral("NAVY")) >= 0; }, 10000));
    // This is checked only after NAVY has arrived. Before that, OLIVE would be missing simply
    // because the orders had not been read.
    EXPECT_LT(colors->color_field()->findText(QStringLiteral("OLIVE")), 0);  // the draft order's colour
    colors->color_field()->setEditText(QStringLiteral("NAVY"));
    colors->apply_library();
    // The order gives the code as "5". The library holds it padded to three digits, and applying
    // the library to the typed NAVY fills in "005".
    EXPECT_EQ(colors->code_field()->text(), QStringLiteral("005"));
    close_dropping_edits(window);
}

TEST_P(BomItemWindowScreen, TheCostingPagesStylesAreAmongTheConsumptionStyles) {
    store::save_bom_item(db_path_, seeded_item());
    store::save_costing_import(
        db_path_, Record{{"collection", "BRISAS"},
                         {"season", "SPRING"},
                         {"source_pdf", "/sheets/a.pdf"},
                         {"items", Json::array({Json{{"style_code", "CST900"}, {"description", "Tee"}, {"page_number", 1}}})}});
    app_ = start("admin", true);
    // The costing page is loaded first, so that its styles are in the session before the item
    // window gathers the styles it offers.
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    app_->switch_module("bom");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    // The costing page's style (in no BOM item or tech pack) is offered beside the item's own.
    QComboBox* styles = window->consumption()->style_field();
    ASSERT_TRUE(test::wait_until([&] { return styles->findText(QStringLiteral("CST900")) >= 0; }, 10000));
    EXPECT_GE(styles->findText(QStringLiteral("AB12")), 0);
    window->tabs()->setCurrentIndex(3);
    window->consumption()->table()->clearSelection();
    // The style is typed in lower case, and the row is expected as CST900. All rows are searched,
    // because the item's own AB12 row is in the list too.
    styles->setEditText(QStringLiteral("cst900"));
    window->consumption()->value_field(0)->setText(QStringLiteral("1.1"));
    window->consumption()->add_or_update();
    bool added = false;
    for (const auto& row : window->consumption()->rows()) added = added || row.style_code == "CST900";
    EXPECT_TRUE(added);
    close_dropping_edits(window);
}

// The saved price is in the style's costing form when the window closes (the
// save itself set it), and the costing page's store takes the form's new stamp
// from the save's answer, without a load.
TEST_P(BomItemWindowScreen, ASavedPriceIsInTheCostingFormWhenTheWindowClosesAndTheCostingListFollows) {
    store::save_bom_item(db_path_, seeded_item());
    store::save_costing_import(
        db_path_, Record{{"collection", "BRISAS"},
                         {"season", "SPRING"},
                         {"source_pdf", "/sheets/a.pdf"},
                         {"items", Json::array({Json{{"style_code", "AB12"}, {"description", "Tee"}, {"page_number", 1}}})}});
    // The form is stored as the difference between an empty form and one with a single F1 line at
    // price 2. The step after it sets that line to 1.9 with an old stamp. The save below makes it
    // 3.5, so each source of the price can be told from the others.
    Record base = domain::costing::empty_stored_costing_form("AB12", "1");
    Record mine = base;
    mine["material_lines"] = Json::array({Record{{"item_code", "F1"}, {"price", "2"}, {"currency", "USD"}}});
    store::save_costing_form_edits(db_path_, "AB12", "1",
                                   domain::costing::costing_form_edits(base, domain::costing::normalize_stored_costing_form_record(mine)),
                                   domain::costing::costing_form_record_shape());
    // An older stamp, so that the save's is seen to arrive.
    store::set_costing_form_line_fields(db_path_, {"AB12"}, {"material_lines"}, Record{{"item_code", "F1"}},
                                        Record{{"price", "1.9"}}, "2020-01-02 03:04:05",
                                        domain::costing::costing_form_record_shape());
    app_ = start("admin", true);
    app_->switch_module("costing");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
    app_->switch_module("bom");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    auto& styles = app_->records<data::costing::CostingStyleStore>();
    // Reads the stamp from the session's costing rows and not from the database. It gives "no row"
    // when AB12 is missing, so a failed comparison says which of the two went wrong.
    auto stamp_shown = [&] {
        for (const auto& row : styles.snapshot()->rows)
            if (row && record_text(*row, "style_code") == "AB12") return record_text(*row, "updated_at");
        return std::string("no row");
    };
    ASSERT_EQ(stamp_shown(), "2020-01-02 03:04:05");
    const auto costing_loads = styles.load_count();

    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->save_button()->isEnabled(); }, 10000));
    window->tabs()->setCurrentIndex(2);
    window->field("standard_price")->setText(QStringLiteral("3.5"));
    QPointer<BomItemWindow> guard(window);
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000));
    // The form is read without any waiting once the window has gone. The price must be there
    // already; a later background step would not be good enough.
    const Record form = store::list_costing_forms(db_path_, "AB12").at(0);
    EXPECT_EQ(form["material_lines"][0]["price"], "3.5");
    const std::string stamp = record_text(form, "updated_at");
    EXPECT_NE(stamp, "2020-01-02 03:04:05");
    ASSERT_TRUE(test::wait_until([&] { return stamp_shown() == stamp; }, 5000)) << stamp_shown() << " / " << stamp;
    EXPECT_EQ(styles.load_count(), costing_loads);
}

// Opened before any costing or purchase-order page loaded, two windows at once
// read the stores they offer from: each store's load is asked once for both,
// and a window opened after them asks none.
TEST_P(BomItemWindowScreen, WindowsOpenedBeforeAnyOtherPageLoadedAskEachStoresLoadOnce) {
    store::save_bom_item(db_path_, seeded_item());
    store::set_app_setting(db_path_, domain::bom::SIZE_CODE_LIBRARY_SETTING, domain::bom::bom_size_code_library_value({"38"}));
    Record order{{"po_number", "1001"}, {"ship_date", "2025-03-04"}, {"status", "approved"},
                 {"po_date", "01/02/2025"}, {"source_pdf", "1001.pdf"},
                 {"items", Json::array({Record{{"mfg_style", "AB12"}, {"size_desc", "4X"}, {"pack_qty", "1"}}})}};
    store::save_purchase_order(db_path_, order);
    store::save_costing_import(
        db_path_, Record{{"collection", "BRISAS"},
                         {"season", "SPRING"},
                         {"source_pdf", "/sheets/a.pdf"},
                         {"items", Json::array({Json{{"style_code", "CST900"}, {"description", "Tee"}, {"page_number", 1}}})}});
    store::save_supplier(db_path_, Record{{"supplier_code", "S1"}, {"supplier_name", "Acme Mills"}});
    // The start-up preload is held back here. It could otherwise load the same stores on its own,
    // and the counts below would no longer tell what the windows asked for.
    app_ = start("admin", true, true);
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    ASSERT_FALSE(app_->module_data_loaded("costing"));
    auto& orders = app_->records<data::orders::PurchaseOrderStore>();
    auto& costing = app_->records<data::costing::CostingStyleStore>();
    auto& tech_packs = app_->records<data::techpack::TechPackStore>();
    auto& suppliers = app_->records<data::suppliers::SupplierStore>();
    // These must hold before the windows open: had a store been loaded already, a count of 1 at
    // the end would prove nothing about the two windows sharing one load.
    ASSERT_FALSE(orders.loaded());
    ASSERT_FALSE(costing.loaded());

    const Record item = store::list_bom_items(db_path_).at(0);
    // Both windows are opened without events being waited for in between, so the second asks for
    // the stores while the first one's loads are still under way.
    BomItemWindow* first = open_bom_item_detail_window(*app_, item, false, false);
    BomItemWindow* second = open_bom_item_detail_window(*app_, item, false, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (BomItemWindow* window : {first, second}) {
        ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->suppliers_loaded(); }, 10000));
        // The order's size, the costing page's style and the supplier, from the stores.
        QComboBox* sizes = nullptr;
        EXPECT_TRUE(test::wait_until([&] {
            sizes = window->trim_sizes()->size_box(0);
            return sizes && sizes->findText(QStringLiteral("4X")) >= 0;
        }, 10000));
        QComboBox* styles = window->consumption()->style_field();
        EXPECT_TRUE(test::wait_until([&] { return styles->findText(QStringLiteral("CST900")) >= 0; }, 10000));
    }
    // The four stores have different types, so they are handled through pointers to their common
    // base. A count of 1 for each means that the second window joined the first one's load and did
    // not start another.
    for (data::RecordStore* store : std::initializer_list<data::RecordStore*>{&orders, &costing, &tech_packs, &suppliers}) {
        EXPECT_TRUE(store->loaded());
        EXPECT_EQ(store->load_count(), 1u);
    }
    EXPECT_FALSE(app_->module_data_loaded("costing"));  // the page itself stays unloaded

    BomItemWindow* third = open_bom_item_detail_window(*app_, item, false, false);
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return third->lists_loaded() && third->suppliers_loaded(); }, 10000));
    EXPECT_TRUE(test::wait_until([&] {
        return third->consumption()->style_field()->findText(QStringLiteral("CST900")) >= 0;
    }, 10000));
    for (data::RecordStore* store : std::initializer_list<data::RecordStore*>{&orders, &costing, &tech_packs, &suppliers})
        EXPECT_EQ(store->load_count(), 1u);
    for (BomItemWindow* window : {first, second, third}) close_dropping_edits(window);
}

TEST_P(BomItemWindowScreen, TheWindowShowsInItsRememberedGeometryOnceTheStateIsRead) {
    store::save_bom_item(db_path_, seeded_item());
    app_ = start();
    // The state is written after the program starts, because its data path is asked for here, and
    // before the window opens, because the window reads it while opening. The geometry text gives
    // width x height, then the position: 780 is the height checked below.
    store::set_app_setting(app_->data().db_path(), BOM_ITEM_DETAIL_UI_STATE,
                           Json{{"geometry", "1200x780+40+30"}, {"state", "normal"}, {"selected_tab", "Spec"}});
    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    // The state is read on the runner: nothing shows before it lands.
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(test::wait_until([&] { return window->isVisible(); }, 5000));
    EXPECT_EQ(window->height(), 780);  // not the 860 of a window without one
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
    close_dropping_edits(window);
}

// The Purchase page is made when first shown; a save from a window that never
// showed it stores what one that showed it stores.
TEST_P(BomItemWindowScreen, ASaveWithThePurchasePageNeverShownStoresWhatAShownOneStores) {
    store::set_app_setting(db_path_, domain::bom::SUPPLIER_RECORDS_SETTING,
                           Json::array({Json{{"supplier_code", "S1"}, {"supplier_name", "Alpha Mill"}, {"status", "active"}},
                                        Json{{"supplier_code", "S2"}, {"supplier_name", "Beta Trims"}, {"status", "active"}}}));
    // Purchase values as users left them: lower-case units, one not among the
    // choices, padding, a supplier not in the list, a note of two lines.
    for (const char* code : {"P1", "P2"}) {
        Record item = seeded_item();
        item["item_code"] = code;
        item["uom"] = "PCS";  // not the purchase unit the consumption rows show
        Record purchase{{"purchase_uom", "kg"},      {"moq", "100"},           {"moq_unit", "yds"},
                        {"moq_charge", "15"},        {"moq_charge_unit", "per lot"}, {"mcq", " 40 "},
                        {"mcq_unit", "m"},           {"lead_time", "21"},      {"lead_time_unit", "days"},
                        {"sample_lead_time", "7"},   {"sample_lead_time_unit", "weeks"},
                        {"currency", "vnd"},         {"default_supplier", " Gamma Knits "},
                        {"supplier_item_code", "GK-7 "}, {"fds_date", "2025-01-02"},
                        {"purchase_note", "Ship with the trims\nCheck the shade band  "}};
        for (auto& [key, value] : purchase.items()) item[key] = value;
        store::save_bom_item(db_path_, item);
    }
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    auto stored_item = [&](const std::string& code) {
        for (const auto& item : store::list_bom_items(db_path_))
            if (record_text(item, "item_code") == code) return item;
        return Record(Record::object());
    };
    // Opens the item with this code, changes its name, saves, and returns the unit its consumption
    // rows showed. It uses EXPECT checks and an early return because gtest's ASSERT macros cannot
    // be used in a function that returns a value.
    auto save_edited = [&](const std::string& code, bool show_purchase) -> QString {
        BomItemWindow* window = open_bom_item_detail_window(*app_, stored_item(code), false, false);
        EXPECT_NE(window, nullptr);
        if (!window) return {};
        EXPECT_TRUE(test::wait_until([&] { return window->lists_loaded() && window->suppliers_loaded(); }, 10000));
        window->tabs()->setCurrentIndex(0);
        EXPECT_FALSE(window->purchase_page_built()) << code;
        // Until the page is made, tab 2 holds an empty page without any entry field; the tab
        // itself is there from the start, so the tab numbers do not shift.
        EXPECT_TRUE(window->tabs()->widget(2)->findChildren<QLineEdit*>().isEmpty()) << code;
        // The consumption rows show the purchase unit the page would show.
        BomRowsModel* rows = window->consumption()->model();
        // The unit is read before the Purchase page exists, so it has to come from the record:
        // "kg" is shown as KG. It is compared again after the page is made, when the page's own
        // field could have changed it.
        const QString unit = rows->data(rows->index(0, 1), Qt::DisplayRole).toString();
        if (show_purchase) {
            window->tabs()->setCurrentIndex(2);
            EXPECT_TRUE(window->purchase_page_built()) << code;
            // Made in a page already shown, the fields show with it, not a turn later.
            EXPECT_TRUE(window->supplier_field()->isVisible());
            EXPECT_TRUE(window->field("moq")->isVisible());
            EXPECT_TRUE(window->text_box("purchase_note")->isVisible());
            test::wait_until([] { return false; }, 50);
            // Gamma Knits is not among the two known suppliers. It must still stand in the field,
            // or a save from the shown page would lose it.
            EXPECT_EQ(window->supplier_field()->currentText().trimmed(), QStringLiteral("Gamma Knits"));
            EXPECT_GE(window->supplier_field()->findText(QStringLiteral("Beta Trims")), 0);
            EXPECT_EQ(window->choice("purchase_uom")->currentText(), QStringLiteral("KG"));
            EXPECT_EQ(rows->data(rows->index(0, 1), Qt::DisplayRole).toString(), unit);
            window->tabs()->setCurrentIndex(0);
        }
        // The name lies outside the Purchase page. Changing it gives the save something to store,
        // and the next check shows that the edit did not cause the page to be made.
        window->field("item_name")->setText(QStringLiteral("Shell fabric, washed"));
        EXPECT_EQ(window->purchase_page_built(), show_purchase) << code;
        QPointer<BomItemWindow> guard(window);
        window->save();
        EXPECT_TRUE(test::wait_until([&] { return guard.isNull(); }, 20000)) << code;
        return unit;
    };
    const QString unshown_unit = save_edited("P1", false);
    const QString shown_unit = save_edited("P2", true);
    EXPECT_EQ(unshown_unit, QStringLiteral("KG"));
    EXPECT_EQ(shown_unit, unshown_unit);

    Record unshown = stored_item("P1"), shown = stored_item("P2");
    EXPECT_EQ(record_text(unshown, "item_name"), "Shell fabric, washed");
    // These values are tidied although the page was never shown: "kg" becomes KG, the supplier
    // loses its padding, and the note loses its trailing blanks but keeps its line break.
    EXPECT_EQ(record_text(unshown, "purchase_uom"), "KG");
    EXPECT_EQ(record_text(unshown, "default_supplier"), "Gamma Knits");
    EXPECT_EQ(record_text(unshown, "purchase_note"), "Ship with the trims\nCheck the shade band");
    // These four differ between two items by their nature, so they are taken out. The rest is
    // compared as a whole, and a difference in any other field makes the test fail without the
    // field being named here.
    for (const char* own : {"item_id", "item_code", "created_at", "updated_at"}) {
        unshown.erase(own);
        shown.erase(own);
    }
    EXPECT_EQ(unshown.dump(), shown.dump());
}

// The page the window opens on is made with the others; the Purchase page
// otherwise waits until it is shown.
TEST_P(BomItemWindowScreen, ThePurchasePageIsMadeAtOnceOnlyWhenTheWindowOpensOnIt) {
    store::save_bom_item(db_path_, seeded_item());
    app_ = start();
    for (const auto& [tab, built] : {std::pair{"Purchase", true}, std::pair{"Spec", false}}) {
        store::set_app_setting(app_->data().db_path(), BOM_ITEM_DETAIL_UI_STATE, Json{{"selected_tab", tab}});
        BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
        EXPECT_EQ(window->purchase_page_built(), built) << tab;
        EXPECT_EQ(window->tabs()->currentIndex(), built ? 2 : 1) << tab;
        if (built) {
            test::wait_until([] { return false; }, 50);
            EXPECT_TRUE(window->field("standard_price")->isVisible()) << tab;
            EXPECT_EQ(window->field("standard_price")->text(), QStringLiteral("2.0")) << tab;
            EXPECT_EQ(window->choice("currency")->currentText(), QStringLiteral("USD")) << tab;
        }
        QPointer<BomItemWindow> guard(window);
        close_dropping_edits(window);
        // The closing window's state is stored before the next one reads it.
        ASSERT_TRUE(test::wait_until([&] { return guard.isNull() && app_->runner().job_count() == 0; }, 5000));
    }
}

// The preview's wrapped text sits in a box of a fixed size, so no layout pass
// over the window lays text out to learn a height for a width.
TEST_P(BomItemWindowScreen, NoPageMakesTheWindowsLayoutAskAHeightForAWidth) {
    store::save_bom_item(db_path_, seeded_item());
    app_ = start();
    BomItemWindow* window = open_bom_item_detail_window(*app_, store::list_bom_items(db_path_).at(0), false, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return window->lists_loaded(); }, 10000));
    // Every tab is shown in turn, since the Purchase page does not exist until then and could
    // bring in wrapped text of its own.
    for (int tab : {0, 1, 2, 3}) {
        window->tabs()->setCurrentIndex(tab);
        test::wait_until([] { return false; }, 30);
        EXPECT_FALSE(window->layout()->hasHeightForWidth()) << tab;
    }
    // A label with word wrap normally makes its layout ask how high it is at a given width. The
    // fixed 222 by 222 box is what keeps that question away, so both wrap and size are checked:
    // giving up either one would change what the test is about.
    EXPECT_TRUE(window->preview()->wordWrap());
    EXPECT_EQ(window->preview()->size(), QSize(222, 222));
    close_dropping_edits(window);
}

// The tests above are parameterised and need this line to be given their stores; gtest has nothing
// to run them with otherwise.
MORAVEL_STORE_TEST_SUITE(BomItemWindowScreen);
