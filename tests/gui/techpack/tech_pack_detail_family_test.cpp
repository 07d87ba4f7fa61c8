// The detail window of styles in a family and around other saves: a baby
// style's inherited tabs show its lead's data under the banner and refuse a
// save; a Lead Style No that names no saved style inherits nothing;
// the window opens inside the main window's screen; a record saved elsewhere
// in this client reaches an open window; a refused consumption save ends.
#include "data/context.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_tab_frame.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "store/tech_packs.h"

#include <algorithm>
#include <cstdlib>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Compared as a whole text, so it fits just a style whose lead is LEAD1; here that is BABY1. The
// message of a refused save is worded differently and is spelled out where it is checked.
const char* const FAMILY_BANNER = "Inherited from lead style LEAD1. Edit the lead style to update this tab.";

// The banner over a tab's content, or "" without one.
QString family_banner(TechPackDetailWindow* window, const std::string& tab) {
    // The search starts at the tab's own frame, so a banner over another tab is not picked up.
    // tab_frame() is dereferenced unchecked: `tab` must name a tab of the window.
    auto* label = window->tab_frame(tab)->findChild<QLabel*>("tech_pack_detail_inherited_banner");
    return label ? label->text() : QString();
}

std::string family_cell(TechPackDetailWindow* window, const std::string& tab, const std::string& key) {
    for (const auto& [k, cell] : window->state().tab(tab).cells)
        if (k == key) return cell.text;
    return "<none>";
}

// The Overview field as drawn last.
QLineEdit* family_field(QWidget* window, const char* name) {
    // A redrawn Overview may still have its old fields as children until the event loop deletes
    // them, so findChild could return a stale one. Null means that no such field is drawn, and
    // callers have to allow for it.
    const auto fields = window->findChildren<QLineEdit*>(name);
    return fields.isEmpty() ? nullptr : fields.last();
}

}  // namespace

// Each test gets four saved styles: LEAD1, BABY1 pointing at it, LOOSE1 pointing at a code that is
// not saved, and CONS1 with a line lacking its item code. A test calls start() before open(),
// since module_ is null until then.
class TechPackDetailFamily : public test::GuiTest {
protected:
    // The store is started before its client is made, and the styles are saved before start(), so
    // the module's first load finds them.
    void SetUp() override {
        GuiTest::SetUp();
        test::start_local_store();
        data::DataContext ctx = test::local_store_client();
        // The texts begin with "Lead", so one that turns up in another style's tab tells where it
        // came from. Its own lead_style_no, "Lead", is not the code of a saved style.
        data::save_tech_pack_record_to_source(ctx, Json::parse(R"({
            "style_code": "LEAD1", "style_name": "Lead tee", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"lead_style_no": "Lead"},
            "construction_data": [{"code": "C1", "details": "Lead seam"}],
            "stitching_data": [{"code": "S1", "comment": "Lead stitch"}],
            "design_intent_data": [{"details": "Lead intent"}],
            "instructions_notes": "Lead notes",
            "pom_data": [{"raw_text": "Lead POM"}]
        })"));
        // Its own construction and stitching rows differ from the lead's on purpose: a tab drawn
        // from the wrong record shows "Own seam" instead of "Lead seam". The BOM is its own and
        // has no counterpart in LEAD1.
        data::save_tech_pack_record_to_source(ctx, Json::parse(R"({
            "style_code": "BABY1", "style_name": "Baby tee", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"lead_style_no": "LEAD1", "designer": "Ann"},
            "construction_data": [{"code": "B1", "details": "Own seam"}],
            "stitching_data": [{"code": "BS", "comment": "Own stitch"}],
            "bom_data": [{"section": "MATERIAL", "items": [{"description": "Baby knit"}]}]
        })"));
        // No style with the code NOSUCH9 is saved here, so the link leads nowhere.
        data::save_tech_pack_record_to_source(ctx, Json::parse(R"({
            "style_code": "LOOSE1", "style_name": "Loose tee", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"lead_style_no": "NOSUCH9"},
            "construction_data": [{"code": "L1", "details": "Loose seam"}]
        })"));
        // The empty bom_item_code is what makes the consumption save refuse this style.
        data::save_tech_pack_record_to_source(ctx, Json::parse(R"({
            "style_code": "CONS1", "style_name": "Consumption tee", "updated_at": "2026-01-01 00:00:00",
            "consumption_versions": [{"version_type": "booking", "version_name": "Booking",
                                      "lines": [{"line_id": "L1", "bom_item_code": "", "consumption": "1"}]}]
        })"));
    }

    // The app goes before the base class tears down, so no window of it is left while the base
    // cleans up.
    void TearDown() override {
        app_.reset();
        GuiTest::TearDown();
    }

    // Fills app_ and module_, then waits up to 20 seconds for the list. A failed ASSERT in this
    // helper leaves the helper, not the test that called it; the same holds for select() and
    // save().
    void start() {
        app_ = test::start_signed_in_app("", module_, "admin", QSize(1240, 760));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    }

    // The focus call opens the style's window, or reuses the one that is open; the lookup then
    // fetches it. The result may be null, so callers assert on it before use.
    TechPackDetailWindow* open(const std::string& style) {
        EXPECT_TRUE(module_->focus_tech_pack_style_in_list(style, true));
        return find_tech_pack_detail_window(*app_, style);
    }

    // A tab registers its cells when it is built, so cells are read after this wait. A tab that
    // was built before passes at once: the wait does not cover a later redraw.
    void select(TechPackDetailWindow* window, const std::string& tab) {
        window->notebook()->setCurrentWidget(window->tab_frame(tab));
        ASSERT_TRUE(test::wait_until([&] { return window->build_count(tab) >= 1; }));
    }

    // The click starts a save that ends later, when save_running falls back to false. That happens
    // for a refused save too, so callers check the outcome themselves.
    void save(TechPackDetailWindow* window) {
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 20000));
    }

    // Reads the database file rather than the window or its client, so it shows what was really
    // stored. An unknown style gives an empty object.
    Record stored(const std::string& style) {
        return store::get_tech_pack_record(runtime_paths().db_path, style).value_or(Record::object());
    }

    // Owns the app; module_ below is a plain pointer that start() has filled in and that is not
    // deleted here.
    std::unique_ptr<MoravelApp> app_;
    TechPackModule* module_ = nullptr;
};

TEST_F(TechPackDetailFamily, ABabyShowsItsLeadsFourTabsUnderTheBannerAndItsOwnOthers) {
    start();
    TechPackDetailWindow* window = open("BABY1");
    ASSERT_NE(window, nullptr);
    // The Overview tab stays the baby's own, although it holds the lead_style_no that makes the
    // other tabs inherit.
    EXPECT_EQ(family_banner(window, "overview"), "");
    struct Case {
        std::string tab;
        std::string key;       // a value the tab registers
        std::string expected;  // the lead's
    };
    // The keys follow the row's place in its list: construction::0::details is the details of the
    // first construction. The pom row has an empty key, so the loop checks its banner and no cell.
    const std::vector<Case> inherited = {
        {"constructions", "construction::0::details", "Lead seam"},
        {"stitching", "stitching::0::comment", "Lead stitch"},
        {"instructions", "intent::0::details", "Lead intent"},
        {"pom", "", ""},
    };
    for (const Case& c : inherited) {
        SCOPED_TRACE(c.tab);
        select(window, c.tab);
        EXPECT_EQ(family_banner(window, c.tab), FAMILY_BANNER);
        if (!c.key.empty()) EXPECT_EQ(family_cell(window, c.tab, c.key), c.expected);
        test::save_detail_tab_shot(window, ("baby_" + c.tab).c_str());
    }
    // BABY1 draws these tabs from its own record even though it has a lead.
    for (const std::string& own : {std::string("bom"), std::string("more"), std::string("consumption")}) {
        SCOPED_TRACE(own);
        select(window, own);
        EXPECT_EQ(family_banner(window, own), "");
    }
    // Section 0, item 0 of the baby's BOM. The cell exists because the loop above has built the
    // tab.
    EXPECT_EQ(family_cell(window, "bom", "bom::0::0::display::description"), "Baby knit");

    // Saving an inherited tab is refused and says where to edit.
    select(window, "constructions");
    // The change below goes straight into the tab's cells, not through the grid, so Save has a
    // changed value on an inherited tab to refuse.
    window->edit_button()->click();
    TechPackDetailState::cell(window->state().tab("constructions").cells, "construction::0::details", {})
        .set("Changed here");
    QString message;
    // Set up before the save, because the box comes up while the save runs and `message` has to
    // hold its text by the end.
    test::answer_message_box(&message);
    save(window);
    EXPECT_EQ(message, "This tab is inherited from lead style LEAD1. Please edit the lead style instead.");
    // Both records are read: the refused text must reach neither the baby's own list nor the
    // lead's.
    EXPECT_EQ(stored("BABY1")["construction_data"][0]["details"], "Own seam");
    EXPECT_EQ(stored("LEAD1")["construction_data"][0]["details"], "Lead seam");
}

TEST_F(TechPackDetailFamily, ALeadStyleNoOfNoSavedStyleInheritsNothing) {
    start();
    TechPackDetailWindow* window = open("LOOSE1");
    ASSERT_NE(window, nullptr);
    // Both tabs are inherited in BABY1, one with data of its own here and one without. Neither may
    // carry the banner when the lead is not found.
    for (const std::string& tab : {std::string("constructions"), std::string("pom")}) {
        SCOPED_TRACE(tab);
        select(window, tab);
        EXPECT_EQ(family_banner(window, tab), "");
    }
    EXPECT_EQ(family_cell(window, "constructions", "construction::0::details"), "Loose seam");
}

TEST_F(TechPackDetailFamily, OpensInsideTheMainWindowsScreenCentred) {
    start();
    struct Case {
        const char* name;
        std::string stored_geometry;
        QRect kept;  // where a stored geometry on the screen stays; else over the main window
    };
    // A stored geometry reads width x height + x + y, while QRect takes x and y first:
    // "1200x800+300+150" is QRect(300, 150, 1200, 800). An empty QRect is not valid, which marks
    // the cases where the window goes over the main window. The last case needs a screen with at
    // least 1500 by 950 pixels free.
    const std::vector<Case> cases = {
        {"first opening", "", {}},
        {"stored off the screen", "1400x900+3000+2000", {}},
        {"stored on the screen", "1200x800+300+150", QRect(300, 150, 1200, 800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An open window would be shown again as it is, without reading the stored geometry. The
        // geometry is set after the deletion, so nothing the old window does on its way out can
        // replace it.
        if (TechPackDetailWindow* old = find_tech_pack_detail_window(*app_, "LEAD1")) delete old;
        app_->ui_state()["tech_pack_detail_geometry"] = c.stored_geometry;
        TechPackDetailWindow* window = open("LEAD1");
        ASSERT_NE(window, nullptr);
        QScreen* screen = app_->main_window()->screen();
        ASSERT_NE(screen, nullptr);
        const QRect area = screen->availableGeometry();
        // frameGeometry() includes the title bar and borders, so the whole window has to fit in
        // the free area, not just its content.
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
        // The stored rectangle is compared with geometry(), the window without its frame. The
        // centring check below does not apply to this case.
        if (c.kept.isValid()) {
            EXPECT_EQ(window->geometry(), c.kept);
            continue;
        }
        // Over the main window, as far as the screen's free area allows.
        const int centre = std::clamp(app_->main_window()->frameGeometry().center().x(),
                                      area.left() + frame.width() / 2, area.right() - frame.width() / 2);
        // On a free area from 0 to 1919 with a frame 1400 wide, the centre may lie from 700 to
        // 1219, so a main window centred at 500 gives 700. The horizontal centre is compared to
        // within 8 pixels.
        EXPECT_LE(std::abs(frame.center().x() - centre), 8);
    }
}

TEST_F(TechPackDetailFamily, ARecordSavedElsewhereReachesTheOpenWindowWithoutTakingItsEdits) {
    start();
    TechPackDetailWindow* window = open("LEAD1");
    ASSERT_NE(window, nullptr);
    // Constructions is built first and then hidden behind Overview, so the new record meets one
    // tab on show and one built but out of sight.
    select(window, "constructions");
    window->notebook()->setCurrentWidget(window->tab_frame("overview"));

    // Another command of this client stores a new designer and construction.
    Record saved = stored("LEAD1");
    saved["overview_data"]["designer"] = "Bob";
    saved["construction_data"][0]["details"] = "Lead seam v2";
    // Later than the stamp the window was opened with, which marks the record as newer.
    saved["updated_at"] = "2026-02-01 00:00:00";
    // The record is handed to the client in memory; the test itself writes nothing to the store.
    upsert_tech_pack_detail_library_record(*app_, saved);
    ASSERT_NE(family_field(window, "tech_pack_overview_field_designer"), nullptr);
    // The field is looked up again on each try, because a redraw replaces the widget and a kept
    // pointer could be stale.
    EXPECT_TRUE(test::wait_until(
        [&] { return family_field(window, "tech_pack_overview_field_designer")->text() == "Bob"; }));
    window->notebook()->setCurrentWidget(window->tab_frame("constructions"));
    // Waits for the text itself: the tab was built before, so its build count would pass before
    // the redraw.
    EXPECT_TRUE(test::wait_until(
        [&] { return family_cell(window, "constructions", "construction::0::details") == "Lead seam v2"; }));
    // Opening the style again shows the same window: its stamp is the record's.
    EXPECT_EQ(open("LEAD1"), window);

    // A tab with the user's edits keeps them.
    window->notebook()->setCurrentWidget(window->tab_frame("overview"));
    window->edit_button()->click();
    // One typed field is enough to make the whole tab count as edited.
    family_field(window, "tech_pack_overview_field_request_no")->setText("R-9");
    saved["overview_data"]["designer"] = "Cat";
    saved["updated_at"] = "2026-03-01 00:00:00";
    upsert_tech_pack_detail_library_record(*app_, saved);
    // Gives a queued redraw the chance to run, so the checks below do not pass merely by being
    // early.
    QApplication::processEvents();
    EXPECT_EQ(family_field(window, "tech_pack_overview_field_request_no")->text().toStdString(), "R-9");
    // The designer stays "Bob", not "Cat": an edited tab is left alone as a whole, even in fields
    // the user did not touch.
    EXPECT_EQ(family_field(window, "tech_pack_overview_field_designer")->text().toStdString(), "Bob");
    EXPECT_TRUE(window->has_unsaved_edits());
    EXPECT_TRUE(window->state().edit_mode);
}

TEST_F(TechPackDetailFamily, ARefusedConsumptionSaveEndsAndExportIsOfferedAgain) {
    start();
    TechPackDetailWindow* window = open("CONS1");
    ASSERT_NE(window, nullptr);
    select(window, "consumption");
    window->edit_button()->click();
    ASSERT_TRUE(window->state().edit_mode);

    // Export saves first; the save refuses the line without item code.
    QString message;
    test::answer_message_box(&message);
    window->export_button()->click();
    // Waits for the message, not for save_running, which is false both before a save starts and
    // after it ends.
    ASSERT_TRUE(test::wait_until([&] { return !message.isEmpty(); }));
    EXPECT_EQ(message, "Every consumption line must have BOM Item Code.");
    EXPECT_TRUE(test::wait_until([&] { return window->export_button()->isEnabled(); }));
    EXPECT_FALSE(window->state().save_running);

    // The save's caller hears of the refusal.
    std::string told = "<not told>";
    // Answers the box of the second refusal; its text is not kept, since the callback's error is
    // what counts here.
    test::answer_message_box(nullptr);
    // Called directly, without a button. The marker text in `told` tells a call with an empty
    // error from no call at all.
    save_tech_pack_detail_overview(window->state(), [&told](const std::string& error) { told = error; });
    EXPECT_TRUE(test::wait_until([&] { return told != "<not told>"; }));
    EXPECT_EQ(told, "Every consumption line must have BOM Item Code.");
}

TEST_F(TechPackDetailFamily, FitsAtTheSmallestAndAWideSizeInBothLanguages) {
    start();
    for (const std::string language : {"en", "vi"}) {
        app_->main_window()->on_language_changed(language);
        for (const QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            SCOPED_TRACE(language + " " + std::to_string(size.width()));
            // A fresh window for each round, so it is built in the language just set and carries
            // no edit mode over from the round before.
            if (TechPackDetailWindow* old = find_tech_pack_detail_window(*app_, "BABY1")) delete old;
            TechPackDetailWindow* window = open("BABY1");
            ASSERT_NE(window, nullptr);
            window->resize(size);
            // The new size reaches the layout through the event loop; read earlier, the geometries
            // would be the old ones.
            QApplication::processEvents();
            // The header's buttons and the notebook lie inside the window, side by side.
            const QRect inside = window->rect();
            // geometry() is relative to a widget's parent, so these checks count on the buttons,
            // the notebook and the notice being placed in the window's own coordinates.
            for (QPushButton* button : {window->export_button(), window->edit_button(), window->save_button()})
                EXPECT_TRUE(inside.contains(button->geometry())) << button->text().toStdString();
            EXPECT_LE(window->export_button()->geometry().right(), window->edit_button()->geometry().left());
            EXPECT_TRUE(inside.contains(window->notebook()->geometry()));
            EXPECT_GE(window->notebook()->geometry().top(), window->save_button()->geometry().bottom());
            // Gives names such as detail_en_1240_overview, so no round overwrites the pictures of
            // another.
            const std::string name = "detail_" + language + "_" + std::to_string(size.width());
            test::save_detail_tab_shot(window, (name + "_overview").c_str());
            select(window, "constructions");
            test::save_detail_tab_shot(window, (name + "_constructions").c_str());
            // Edit mode shows in the header, before the buttons and inside the window.
            window->edit_button()->click();
            QApplication::processEvents();
            QLabel* notice = window->edit_mode_label();
            ASSERT_TRUE(notice->isVisible());
            EXPECT_TRUE(inside.contains(notice->geometry()));
            EXPECT_LE(notice->geometry().right(), window->export_button()->geometry().left());
            // A label narrower than its size hint would cut its text, which the position checks
            // above would not notice.
            EXPECT_GE(notice->width(), notice->sizeHint().width()) << "the notice is not cut";
            test::save_detail_tab_shot(window, (name + "_edit_mode").c_str());
        }
    }
}
