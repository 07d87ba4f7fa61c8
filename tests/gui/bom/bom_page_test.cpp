// The BOM page with the real widgets against the real moravel-server (SQLite
// and PostgreSQL): tick three styles on the Tech Packs page, Generate from TP,
// approve two items with Quick Status and watch the production consumption
// follow; the layout at 1240x760 in English and Vietnamese.
#include "core/style_code.h"
#include "docs/xlsx/xlsx_writer.h"
#include "gui/bom/bom_module.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/techpack/bom_item_picker.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/data_table.h"
#include "readers/fds_parser.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "store/tech_packs.h"
#include "support/workbook_builder.h"
#include "gui/shell/module_load_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <optional>
#include <tuple>
#include <sys/stat.h>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Gives one MATERIAL item and two TRIM items, so a generated style yields three BOM items: for
// AB12 these are AB12-MAT-001, AB12-TRM-001 (Button) and AB12-TRM-002 (Zipper). The counts in the
// generation tests (9, 6 and 3) and the search for "zipper" rest on these items and their order.
Record style_record(const std::string& style) {
    Json material = Json::array({Json{{"component", "Shell fabric"}, {"qty_um", "1.2 M"}}});
    Json trims = Json::array({Json{{"component", "Button"}, {"qty_um", "4 EA"}}, Json{{"component", "Zipper"}, {"qty_um", "1 EA"}}});
    return Record{{"style_code", style},
                  {"overview_data", {{"season", "FA"}, {"brand", "Brand"}}},
                  {"bom_data", Json::array({Json{{"section", "MATERIAL"}, {"colorways", Json::array()}, {"items", material}},
                                            Json{{"section", "TRIM"}, {"colorways", Json::array()}, {"items", trims}}})},
                  {"created_at", "2025-01-10 09:00:00"}};
}

// Reads the style's record from the database rather than from the app's memory, so a wait on it
// ends only once the change is stored. A missing record, a record without a production version and
// a version without lines all give an empty array, so an expectation of "empty" cannot tell these
// cases apart.
Json production_lines(const std::filesystem::path& db, const std::string& style) {
    auto record = store::get_tech_pack_record(db, style);
    if (!record) return Json::array();
    // The first version of type "production" decides; later ones are not looked at.
    for (const auto& version : (*record)["consumption_versions"])
        if (version.value("version_type", "") == "production") return version.value("lines", Json::array());
    return Json::array();
}

// Visible leaf widgets of the page (a table counts as one) whose boxes cross.
std::vector<std::string> overlapping_widgets(QWidget* page) {
    // Only leaves are compared, because a container crosses its own children by nature.
    std::vector<QWidget*> leaves;
    // A std::function, since the lambda has to call itself for each child.
    std::function<void(QWidget*)> walk = [&](QWidget* widget) {
        bool has_visible_child = false;
        // Tables and combo boxes are not descended into: their inner parts lie inside one control
        // and would be reported as crossings.
        if (!qobject_cast<DataTable*>(widget) && !qobject_cast<QComboBox*>(widget))
            for (QObject* child : widget->children())
                if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisible() && !w->isWindow()) {
                    // Hidden children take no room on the screen, and a child that is a window of
                    // its own is placed apart from the page, so neither is walked.
                    has_visible_child = true;
                    walk(w);
                }
        // A container whose children are all hidden counts as a leaf itself. The page is left out,
        // as its box holds everything else.
        if (!has_visible_child && widget != page) leaves.push_back(widget);
    };
    walk(page);
    std::vector<std::string> crossing;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        for (std::size_t j = i + 1; j < leaves.size(); ++j) {
            // A widget's own position is relative to its parent; mapping both corners to the page
            // makes boxes from different containers comparable.
            QRect a(leaves[i]->mapTo(page, QPoint(0, 0)), leaves[i]->size());
            QRect b(leaves[j]->mapTo(page, QPoint(0, 0)), leaves[j]->size());
            if (leaves[i]->isAncestorOf(leaves[j]) || leaves[j]->isAncestorOf(leaves[i])) continue;
            // Boxes may share one pixel: two that meet in a strip 1 wide and 20 high pass, while a
            // crossing of 2 by 2 is reported.
            if (a.intersected(b).width() > 1 && a.intersected(b).height() > 1)
                crossing.push_back(leaves[i]->metaObject()->className() + std::string(" ") +
                                   leaves[i]->objectName().toStdString() + " / " +
                                   leaves[j]->metaObject()->className() + " " + leaves[j]->objectName().toStdString());
        }
    return crossing;
}

}  // namespace

// Fixture for the tests of the page. The module pointers are null until start() has run, and the
// window is kept in app_, so a test calls start() and then lets the modules load before it touches
// a page. The hooks of the BOM module (show_message, choose_status, confirm_delete,
// choose_import_path) stand in for dialogs that would otherwise wait for a person.
class BomPage : public test::SignedInServerTest {
protected:
    std::unique_ptr<MoravelApp> start(QSize size) {
        AppStart start;
        // The quick status test compares the audit rows with this email address.
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        // The fixture's pointers are filled here; the tests reach the modules through them after
        // the app has taken over the start data.
        start.modules = {test::made_module(tech_packs_),
                         test::made_module(bom_)};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->resize(size);
        app->main_window()->show();
        return app;
    }

    // Opens both pages and waits for each load in turn. An ASSERT that fails in here leaves only
    // this helper, not the test that called it, so the test's later expectations may fail as a
    // result.
    void show_both() {
        app_->switch_module("tech_pack");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
        app_->switch_module("bom");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    }

    // Position p counts the rows as filtered and sorted on the screen, so the codes come in the
    // order the user sees, and rows hidden by a filter are missing.
    std::vector<std::string> shown_codes() {
        std::vector<std::string> codes;
        for (std::size_t p = 0; p < bom_->page()->shown_count(); ++p)
            codes.push_back(record_text(bom_->page()->shown_row(p), "item_code"));
        return codes;
    }

    // Ticks and selections go by item id, while the tests name items by code. The lookup uses the
    // store's rows, not the page's, so a filter does not hide an item; an unknown code gives an
    // empty string, which the delete step uses to see that the item is gone.
    std::string id_of(const std::string& code) {
        for (const auto& row : app_->records<data::bom::BomItemStore>().copies())
            if (record_text(row, "item_code") == code) return record_text(row, "item_id");
        return {};
    }

    // Closing boxes are the real ones: the next one shown is read, pictured
    // with the window when MORAVEL_TEST_SHOTS names a folder, and closed.
    void read_box_when_shown(const QString& shot_name) {
        // Call this before the action that opens the box. A box that blocks its caller still runs
        // timers in its own event loop, which is how the timer gets to see it. The main window
        // owns the timer, so it is also freed when no box ever comes.
        auto* timer = new QTimer(app_->main_window());
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [this, shot_name, timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No modal widget, or one that is not a message box: the timer tries again 20 ms
            // later.
            if (!box) return;
            // Stopped first, so one call reads one box only. The timer is deleted later because
            // its own signal is still being handled here.
            timer->stop();
            timer->deleteLater();
            // Title, text and icon are copied before the box is closed, since the box may be gone
            // afterwards.
            boxes_.emplace_back(box->windowTitle(), box->text(), box->icon());
            // Named a screen, this is the main window's geometry: the box has to fit within the
            // window's size, 1240x760 in the import tests.
            QRect screen = app_->main_window()->geometry();
            EXPECT_LE(box->width(), screen.width()) << box->text().toStdString();
            EXPECT_LE(box->height(), screen.height()) << box->text().toStdString();
            const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
            if (!shots.isEmpty()) {
                app_->main_window()->grab().save(QDir(shots).filePath(shot_name + QStringLiteral("_window.png")));
                box->grab().save(QDir(shots).filePath(shot_name + QStringLiteral("_box.png")));
            }
            // Closes the box, so the code that waits for its answer can go on.
            box->accept();
        });
        timer->start();
    }

    TechPackModule* tech_packs_ = nullptr;
    BomModule* bom_ = nullptr;
    // Title and text of each message that a replaced show_message took; no real box opens for
    // these.
    std::vector<std::pair<QString, QString>> messages_;
    // Title, text and icon of the real boxes, in the order read_box_when_shown met them.
    std::vector<std::tuple<QString, QString, QMessageBox::Icon>> boxes_;
};

// Follows one set of items from generation through approval, the return to draft and deletion. The
// steps build on each other: 9 items are generated, two are approved, one goes back to draft and
// one of another style is deleted, leaving 8.
TEST_P(BomPage, GenerateTickedStylesThenApprovalMovesTheProductionGroupLines) {
    // ZZ99 is stored but not ticked. Had the generation taken every style, there would be 12 items
    // instead of 9.
    for (const char* style : {"AB12", "CD34", "EF56", "ZZ99"}) store::save_tech_pack_record(db_path_, style_record(style));
    app_ = start(QSize(1240, 760));
    show_both();
    // A real box would stop the test until someone closed it; the texts are kept for the
    // expectations below.
    bom_->show_message = [this](const QString& title, const QString& text, bool) { messages_.emplace_back(title, text); };
    // The ticks are set on the Tech Packs page, and the generation started from the BOM module has
    // to find them there.
    for (const char* style : {"AB12", "CD34", "EF56"}) tech_packs_->page()->set_ticked(style, true);

    QStringList statuses;
    QObject::connect(app_.get(), &MoravelApp::status_changed, app_.get(),
                     [&statuses](const QString& text) { statuses << text; });
    {
        // The block limits the watch to the generation, so the setup before it and the checks
        // after it are not measured.
        test::StallWatch watch("generate from tech packs");
        bom_->generate_bom_from_tech_pack();
        // Still running when the call returns, so the work goes on while the window's event loop
        // turns.
        EXPECT_TRUE(bom_->generation_running());
        ASSERT_TRUE(test::wait_until([&] { return !bom_->generation_running(); }, 30000));
    }
    // A status line for each style as its items are stored, in the styles' order.
    QStringList per_style;
    // " for " occurs only in the lines of single styles: neither "Generating BOM items: 0/3
    // style(s)..." nor the closing "Generated 9 BOM item(s) from Tech Pack." contains it.
    for (const QString& line : statuses)
        if (line.contains(QStringLiteral(" for "))) per_style << line;
    EXPECT_EQ(per_style, (QStringList{QStringLiteral("Generated 3 BOM item(s) for AB12 (1/3)."),
                                      QStringLiteral("Generated 3 BOM item(s) for CD34 (2/3)."),
                                      QStringLiteral("Generated 3 BOM item(s) for EF56 (3/3).")}))
        << statuses.join(QStringLiteral(" / ")).toStdString();
    auto codes = shown_codes();
    // Three styles with three items each, looked for first on the page and then in the database.
    EXPECT_EQ(codes.size(), 9u);
    for (const char* code : {"AB12-MAT-001", "CD34-TRM-002", "EF56-TRM-001"})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    EXPECT_EQ(store::list_bom_items(db_path_).size(), 9u);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().second, "Generated 9 BOM item(s) from Tech Pack.");
    EXPECT_EQ(bom_->page()->status_label()->text(), QStringLiteral("Generated 9 BOM item(s) from Tech Pack."));

    // Approve two items of AB12 with Quick Status.
    bom_->page()->set_ticked(id_of("AB12-MAT-001"), true);
    bom_->page()->set_ticked(id_of("AB12-TRM-001"), true);
    // Answers "approved" only when asked about exactly two items. With another count it gives an
    // empty string, nothing is approved and the waits below fail, so the count handed to the
    // chooser is tested as well.
    bom_->choose_status = [](int count) { return count == 2 ? std::string("approved") : std::string(); };
    {
        test::StallWatch watch("quick status");
        bom_->quick_update_bom_status();
        ASSERT_TRUE(test::wait_until([&] { return !bom_->quick_status_running(); }, 20000));
        // Waited for apart from the quick status run, so the test does not assume that the
        // production lines are stored by the time the run reports its end.
        ASSERT_TRUE(test::wait_until([&] { return production_lines(db_path_, "AB12").size() == 2; }, 20000))
            << production_lines(db_path_, "AB12").dump();
    }
    // The run clears the ticks, which is why the step back to draft has to tick its item again.
    EXPECT_TRUE(bom_->page()->ticked_ids().empty());
    EXPECT_EQ(bom_->page()->row(id_of("AB12-MAT-001"))->value("status", ""), "approved");
    Json lines = production_lines(db_path_, "AB12");
    // A set, because the order of the production lines is not part of what is tested.
    std::set<std::string> linked;
    for (const auto& line : lines) linked.insert(line.value("bom_item_code", ""));
    EXPECT_EQ(linked, (std::set<std::string>{"AB12-MAT-001", "AB12-TRM-001"}));
    // No item of CD34 was approved, so its production consumption has to stay without lines.
    EXPECT_TRUE(production_lines(db_path_, "CD34").empty());
    // Each item the quick status changed has its audit row, in the editor's name.
    std::set<std::string> audited;
    // Other actions, such as those the generation may log, are passed over by the filter on
    // "update" and "bom". Comparing the whole set afterwards also shows that no third item was
    // changed.
    for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 200))
        if (row.value("action", "") == "update" && row.value("scope", "") == "bom") {
            EXPECT_EQ(row.value("user_email", ""), "editor@x.com");
            EXPECT_EQ(row.value("summary", ""), "Saved BOM item " + row.value("entity_label", ""));
            audited.insert(row.value("entity_label", ""));
        }
    EXPECT_EQ(audited, (std::set<std::string>{"AB12-MAT-001", "AB12-TRM-001"}));

    // Back to draft: the group line leaves.
    bom_->page()->set_ticked(id_of("AB12-TRM-001"), true);
    // Replaces the earlier hook, which would answer an empty string for a single item.
    bom_->choose_status = [](int) { return std::string("draft"); };
    bom_->quick_update_bom_status();
    ASSERT_TRUE(test::wait_until([&] { return !bom_->quick_status_running(); }, 20000));
    ASSERT_TRUE(test::wait_until([&] { return production_lines(db_path_, "AB12").size() == 1; }, 20000));
    // Only the line of the item set to draft leaves; the one that is still approved stays.
    EXPECT_EQ(production_lines(db_path_, "AB12")[0].value("bom_item_code", ""), "AB12-MAT-001");

    // Delete one item through the page.
    ASSERT_TRUE(bom_->page()->select_id(id_of("CD34-TRM-002")));
    // Answers the question in place of its dialog, which would wait for a click.
    bom_->confirm_delete = [](const QString&) { return true; };
    bom_->delete_selected_bom_item();
    // Both the delete and any load of the module's data have to be over, because id_of() reads the
    // store's rows and could otherwise still find the item.
    ASSERT_TRUE(test::wait_until([&] { return !bom_->delete_running() && !app_->module_data_loading("bom"); }, 20000));
    EXPECT_TRUE(id_of("CD34-TRM-002").empty());
    // One fewer than the nine generated items.
    EXPECT_EQ(store::list_bom_items(db_path_).size(), 8u);

    // Close while nothing runs: no thread is left.
    app_.reset();
}

namespace {

// Opens the consumption picker of the style's booking lines; gives the lines it
// offered once its list landed, and cancels it.
QStringList bom_page_picker_lines(MoravelApp& app, const std::string& style) {
    // Filled from inside the modal handler. The reference stays valid because this function
    // returns only after the opening call has come back.
    QStringList lines;
    test::when_modal([&lines](QWidget* modal) {
        auto* picker = qobject_cast<BomItemPickerDialog*>(modal);
        // A modal of another kind is closed, so the test goes on with an empty list rather than
        // waiting in front of it.
        if (!picker) {
            modal->close();
            return;
        }
        // The use button becomes enabled once there is something to use. The result of the wait is
        // not checked: when time runs out, the list is read as it stands and the caller's
        // expectation fails on it.
        test::wait_until([picker] { return picker->use_button()->isEnabled(); }, 20000);
        for (int i = 0; i < picker->result_list()->count(); ++i) lines << picker->result_list()->item(i)->text();
        // Cancelled, so the style's booking lines are left as they were.
        picker->reject();
    });
    // The handler has to be in place before this call, since the dialog holds the call until it is
    // closed.
    open_select_tech_pack_consumption_bom_item_dialog(app, Json(style), nullptr, "booking");
    return lines;
}

// The code has to fill a whole field between two " | " marks. "PK-A" therefore matches neither a
// longer code such as "PK-AB" nor the item name "Fabric PK-A".
bool bom_page_offers(const QStringList& lines, const QString& code) {
    for (const QString& line : lines)
        if (line.contains(QStringLiteral(" | ") + code + QStringLiteral(" | "))) return true;
    return false;
}

}  // namespace

// Tells apart three ways an item can come to the picker: through the first load of the BOM store,
// written to the database behind the app's back, and handed to the store by another screen. Only
// the second must stay unseen.
TEST_P(BomPage, ThePickerOffersTheItemsOfTheBomStoreItAsksToLoadOnce) {
    auto approved = [](const char* id) {
        // One id serves as item id and code and is part of the name, so the row and the picker's
        // line can both be found by the same word.
        return Record{{"item_id", id}, {"item_code", id}, {"item_name", std::string("Fabric ") + id},
                      {"item_type", "Fabric"}, {"section", "MATERIAL"}, {"style_code", "PK100"},
                      {"bom_version", "V1"}, {"status", "approved"}};
    };
    store::save_bom_item(db_path_, approved("PK-A"));
    app_ = start(QSize(1240, 760));
    // Only the Tech Packs page is opened, so the BOM data is not loaded when the picker first
    // needs it.
    app_->switch_module("tech_pack");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    ASSERT_FALSE(app_->module_data_loaded("bom"));

    // Before the page loaded, the picker asks the BOM store's load once and offers what it holds.
    auto& items = app_->records<data::bom::BomItemStore>();
    ASSERT_FALSE(items.loaded());
    QStringList lines = bom_page_picker_lines(*app_, "PK100");
    EXPECT_TRUE(items.loaded());
    EXPECT_EQ(items.load_count(), 1u);
    EXPECT_TRUE(bom_page_offers(lines, "PK-A")) << lines.join("\n").toStdString();
    // The second opening is answered from the rows already held: the load count stays at 1.
    lines = bom_page_picker_lines(*app_, "PK100");
    EXPECT_EQ(items.load_count(), 1u);
    EXPECT_TRUE(bom_page_offers(lines, "PK-A"));
    app_->switch_module("bom");
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    ASSERT_NE(bom_->page()->row("PK-A"), nullptr);

    // Another user's item reaches the picker with the page, not before.
    store::save_bom_item(db_path_, approved("PK-B"));
    // Remembered to show that opening the picker starts no load: the token is the same afterwards,
    // and so PK-B, written straight to the database, is not offered.
    const std::uint64_t loads = app_->loads().load_token("bom");
    lines = bom_page_picker_lines(*app_, "PK100");
    EXPECT_EQ(app_->loads().load_token("bom"), loads);
    EXPECT_TRUE(bom_page_offers(lines, "PK-A"));
    EXPECT_FALSE(bom_page_offers(lines, "PK-B"));
    // An item another screen stored reaches the store, and the page follows its note.
    app_->records<data::bom::BomItemStore>().take_stored({approved("PK-B")});
    // The page follows the store's note a little later, so its row is waited for rather than
    // expected at once.
    EXPECT_TRUE(test::wait_until([&] { return bom_->page()->row("PK-B") != nullptr; }, 10000));
    lines = bom_page_picker_lines(*app_, "PK100");
    EXPECT_TRUE(bom_page_offers(lines, "PK-A"));
    EXPECT_TRUE(bom_page_offers(lines, "PK-B")) << lines.join("\n").toStdString();
}

// Each style's line comes as its items are stored; a style that stored none
// shows its failure there too, and the closing box lists it.
TEST_P(BomPage, EachStyleOfAGenerationHasItsOwnStatusLine) {
    store::save_tech_pack_record(db_path_, style_record("AB12"));
    store::save_tech_pack_record(db_path_, style_record("CD34"));
    app_ = start(QSize(1240, 760));
    show_both();
    bom_->show_message = [this](const QString& title, const QString& text, bool) { messages_.emplace_back(title, text); };
    QStringList statuses;
    QObject::connect(app_.get(), &MoravelApp::status_changed, app_.get(),
                     [&statuses](const QString& text) { statuses << text; });
    // NO99 has no tech pack record and stands in the middle, which shows that a failed style
    // neither ends the run nor shifts the count: CD34 after it is still (3/3). The codes are
    // passed directly, so no ticks are needed.
    bom_->start_generation({"AB12", "NO99", "CD34"});
    ASSERT_TRUE(test::wait_until([&] { return !bom_->generation_running(); }, 30000));
    // The whole list is compared, so an extra or repeated status text fails too. The listener was
    // connected after both pages had loaded, which keeps their messages out.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Generating BOM items: 0/3 style(s)..."),
                                     QStringLiteral("Generated 3 BOM item(s) for AB12 (1/3)."),
                                     QStringLiteral("NO99: no BOM item found in Tech Pack."),
                                     QStringLiteral("Generated 3 BOM item(s) for CD34 (3/3)."),
                                     QStringLiteral("Generated 6 BOM item(s) from Tech Pack.")}))
        << statuses.join(QStringLiteral(" / ")).toStdString();
    // The box with the failures comes first; of the second box only its presence is checked.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].second, QStringLiteral("NO99: no BOM item found in Tech Pack."));
    // Two styles with three items each; NO99 adds none.
    EXPECT_EQ(app_->records<data::bom::BomItemStore>().snapshot()->rows.size(), 6u);
}

// Works on the three items of one style, so each filter and sort has a result that can be told in
// advance. The tick set halfway has to survive clearing the filter, sorting and a reload.
TEST_P(BomPage, FiltersSortAndTicksFollowIdsOnTheScreen) {
    store::save_tech_pack_record(db_path_, style_record("AB12"));
    app_ = start(QSize(1240, 760));
    show_both();
    bom_->show_message = [this](const QString& title, const QString& text, bool) { messages_.emplace_back(title, text); };
    bom_->start_generation({"AB12"});
    ASSERT_TRUE(test::wait_until([&] { return !bom_->generation_running(); }, 30000));
    ASSERT_EQ(bom_->page()->shown_count(), 3u);

    // Typed text filters nothing until Return.
    bom_->page()->bar()->search_entry()->setText("zipper");
    // Gives a filter that might react to typing the chance to run; without it the next check would
    // prove little.
    QApplication::processEvents();
    EXPECT_EQ(bom_->page()->shown_count(), 3u);
    // The signal is sent directly, so the test does not depend on which widget has the keyboard
    // focus.
    emit bom_->page()->bar()->search_entry()->returnPressed();
    ASSERT_EQ(bom_->page()->shown_count(), 1u);
    // "zipper" finds the item named "Zipper", the second trim, so the search ignores case.
    EXPECT_EQ(record_text(bom_->page()->shown_row(0), "item_code"), "AB12-TRM-002");
    // The heading ticks the shown row only.
    bom_->page()->toggle_shown_ticks();
    // One row was shown, so one is ticked; the two hidden by the search are left alone.
    EXPECT_EQ(bom_->page()->ticked_ids().size(), 1u);
    bom_->page()->bar()->clear_filters();
    // All rows are back while the tick remains: the status line counts 3 of 3 shown but 1 checked.
    EXPECT_EQ(bom_->page()->shown_count(), 3u);
    EXPECT_EQ(bom_->page()->status_label()->text(), QStringLiteral("BOM items: 3/3 | Export checked: 1 | Visible shortage: 0"));
    // A heading sorts by its column; a second click flips the order.
    emit bom_->page()->table()->heading_clicked(QStringLiteral("item_code"));
    // Ascending on the first click, and "MAT" sorts before "TRM". Descending brings AB12-TRM-002
    // to the top.
    EXPECT_EQ(record_text(bom_->page()->shown_row(0), "item_code"), "AB12-MAT-001");
    emit bom_->page()->table()->heading_clicked(QStringLiteral("item_code"));
    EXPECT_EQ(record_text(bom_->page()->shown_row(0), "item_code"), "AB12-TRM-002");
    // The chooser in the filter bar shows the order that was set through the heading.
    EXPECT_EQ(bom_->page()->bar()->sort_order_chooser()->internal_key(), "desc");
    // A ticked row stays ticked after a reload; Copy without a selection warns.
    bool reloaded = false;
    // The callback writes to a local variable, so the wait has to end within this test.
    bom_->refresh_bom_module([&] { reloaded = true; });
    ASSERT_TRUE(test::wait_until([&] { return reloaded; }, 20000));
    EXPECT_EQ(bom_->page()->ticked_ids().size(), 1u);
    bom_->page()->bar()->show_search("no such item");
    bom_->page()->refresh();
    // The search has emptied the page, so no row is selected and the copy has nothing to work on.
    bom_->copy_selected_bom_item();
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().second, QStringLiteral("Please select one BOM item first."));
}

TEST_P(BomPage, NoWidgetsOverlapAt1240x760InEitherLanguage) {
    store::save_tech_pack_record(db_path_, style_record("AB12"));
    app_ = start(QSize(1240, 760));
    show_both();
    // The closing message is swallowed; its text is tested elsewhere, and a real box would stop
    // the run.
    bom_->show_message = [](const QString&, const QString&, bool) {};
    bom_->start_generation({"AB12"});
    ASSERT_TRUE(test::wait_until([&] { return !bom_->generation_running(); }, 30000));
    // A further filter row takes room from the page, which makes the small window a harder case.
    bom_->page()->bar()->add_filter_row();
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    // Vietnamese comes last on purpose: the expectations after the loop read the texts it leaves
    // behind.
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        bom_->translate();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            app_->main_window()->resize(size);
            QApplication::processEvents();
            // The condition is never true, so this simply lets events run for the whole time; its
            // false result is expected.
            test::wait_until([] { return false; }, 150);  // the column strip lands when idle
            QWidget* page = bom_->page();
            // The checks are for the small window; the large one is only pictured.
            if (size == QSize(1240, 760)) {
                auto crossing = overlapping_widgets(page);
                EXPECT_TRUE(crossing.empty()) << language << ": " << (crossing.empty() ? "" : crossing.front());
                // Every toolbar text has room, disabled or not, and the menu arrow its own.
                for (auto* button : bom_->page()->toolbar()->findChildren<QAbstractButton*>()) {
                    // Room needed beyond the text: 16 pixels for a plain button, 30 for a tool
                    // button. A text 50 pixels wide asks for at least 66 or 80.
                    int text = button->fontMetrics().horizontalAdvance(button->text());
                    int room = qobject_cast<QToolButton*>(button) ? text + 30 : text + 16;
                    EXPECT_GE(button->width(), room) << language << ": " << button->text().toStdString();
                }
                // The page's status line is the one status line shown.
                EXPECT_FALSE(app_->main_window()->statusBar()->isVisible()) << language;
                EXPECT_EQ(bom_->page()->status_label()->text(), app_->main_window()->status_text());
            }
            // MORAVEL_TEST_SHOTS=<folder> keeps pictures of the page to look at.
            if (!shots.isEmpty())
                app_->main_window()->grab().save(QDir(shots).filePath(
                    QStringLiteral("bom_page_%1_%2x%3.png").arg(QLatin1String(language)).arg(size.width()).arg(size.height())));
        }
    }
    EXPECT_EQ(bom_->button("new")->text(), QStringLiteral("Tao moi"));
    EXPECT_EQ(app_->t("bom_styles_section"), QStringLiteral("Danh sach BOM item"));
    EXPECT_EQ(bom_->tool_button()->text(), QStringLiteral("AI tool"));
}

// Drives the imports through the tool menu as a click would: a single file, then a folder, then a
// folder without workbooks. The items of the first two add up on the page, 1 and then 3.
TEST_P(BomPage, ImportsFromTheToolMenuRunOnTheRunnerAndCloseWithTheirBoxes) {
    store::save_tech_pack_record(db_path_, style_record("AB12"));
    // A bulk fabric workbook and, in a folder beside a FIFO named like a workbook, a balance sheet.
    docs::Workbook fabric;
    docs::Sheet& f = fabric.add_sheet("Fabric");
    // Rows are counted from 1: the headings stand in row 1 and the data begins in row 2. "Cons" is
    // the value that later shows up as the production consumption, here 1.3.
    test::put_row(f, 1, {"Style", "Fabric", "Type of fabric", "Fabric code", "Fabrication", "Color", "Color pantone", "Cons"});
    test::put_row(f, 2, {"AB12", "Jersey", "Main", "F-100", "Cotton", "Navy", "19-4052", 1.3});
    docs::write_xlsx(fabric, dir_.path() / "fabric.xlsx");
    std::filesystem::create_directories(dir_.path() / "trims");
    docs::Workbook trims;
    docs::Sheet& t = trims.add_sheet("AB12");
    test::put_row(t, 1, {"THE BALANCE SHEET"});
    test::put_row(t, 2, {"Item", "Style", "Description", "Unit", "Trim color"});
    test::put_row(t, 3, {"Button", "AB12", "4 hole", "pcs", "Navy"});
    test::put_row(t, 4, {"Hangtag", "AB12", "Brand", "pcs"});
    docs::write_xlsx(trims, dir_.path() / "trims" / "balance.xlsx");
    // Opening a FIFO for reading blocks until something writes to it. An import that took this
    // entry for a workbook would never finish and the wait would run out; the closing text has to
    // speak of one file only.
    ASSERT_EQ(mkfifo((dir_.path() / "trims" / "stuck.xlsx").c_str(), 0600), 0);

    app_ = start(QSize(1240, 760));
    show_both();
    std::vector<std::tuple<QString, QString, bool>> boxes;
    bom_->show_message = [&](const QString& title, const QString& text, bool warning) { boxes.emplace_back(title, text, warning); };
    // Gives a path only for the expected pair of import kind and file or folder. Any other request
    // gets an empty path, so a menu entry wired to the wrong import does not bring the expected
    // items.
    bom_->choose_import_path = [this](BomImportKind kind, bool folder) {
        if (kind == BomImportKind::BulkFabric && !folder) return QString::fromStdString((dir_.path() / "fabric.xlsx").string());
        if (kind == BomImportKind::BulkTrims && folder) return QString::fromStdString((dir_.path() / "trims").string());
        return QString();
    };
    // "tool" is the position in the tool menu: 1 is the FDS import, 2 bulk fabric, 3 bulk trims.
    // "entry" picks from the menu that opens next, 0 for a single file and 1 for a folder. A
    // failed ASSERT leaves only this lambda.
    auto menu_entry = [&](int tool, int entry) {
        bom_->tool_menu()->actions()[tool]->trigger();
        ASSERT_TRUE(bom_->import_menu());
        ASSERT_EQ(bom_->import_menu()->actions()[0]->text(), QStringLiteral("Single file"));
        ASSERT_EQ(bom_->import_menu()->actions()[1]->text(), QStringLiteral("Folder"));
        bom_->import_menu()->actions()[entry]->trigger();
        bom_->import_menu()->close();
    };
    {
        test::StallWatch watch("bulk fabric import");
        menu_entry(2, 0);
        // The import goes on after the menu call has returned. Meanwhile the tool button is
        // disabled, which keeps a second import from being started there.
        EXPECT_TRUE(bom_->import_running());
        EXPECT_FALSE(bom_->tool_button()->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return !bom_->import_running(); }, 30000));
    }
    EXPECT_TRUE(bom_->tool_button()->isEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(std::get<1>(boxes[0]), QStringLiteral("Imported 1 approved Bulk Fabric BOM item(s) from 1 file(s).\n"
                                                     "Synced Production consumption for 1 style(s)."));
    EXPECT_FALSE(std::get<2>(boxes[0]));
    EXPECT_EQ(shown_codes(), std::vector<std::string>{"F-100"});  // on the page at once
    // Bulk fabric items arrive approved, so the style gets its production line without a Quick
    // Status step.
    ASSERT_EQ(production_lines(db_path_, "AB12").size(), 1u);
    EXPECT_EQ(production_lines(db_path_, "AB12")[0].value("consumption", ""), "1.3");
    {
        test::StallWatch watch("bulk trims import");
        menu_entry(3, 1);
        ASSERT_TRUE(test::wait_until([&] { return !bom_->import_running(); }, 30000));
    }
    // The trims arrive as "checking", not approved, and their closing text has no line about
    // synced consumption.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(std::get<1>(boxes[1]), QStringLiteral("Imported 2 checking Bulk Trims BOM item(s) from 1 file(s)."));
    EXPECT_EQ(bom_->page()->status_label()->text(),
              QStringLiteral("Imported 2 checking Bulk Trims BOM item(s) from 1 file(s)."));
    // One fabric from the first import and two trims from this one.
    EXPECT_EQ(shown_codes().size(), 3u);
    // A folder without workbooks warns and imports nothing.
    bom_->choose_import_path = [this](BomImportKind, bool) { return QString::fromStdString((dir_.path() / "none").string()); };
    // The folder may be made after the hook was set, because the hook runs only when the menu
    // entry is triggered.
    std::filesystem::create_directories(dir_.path() / "none");
    menu_entry(1, 1);
    ASSERT_TRUE(test::wait_until([&] { return !bom_->import_running(); }, 30000));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(std::get<1>(boxes[2]), QStringLiteral("No Excel FDS file found in the selected folder."));
    // The third value is the warning flag: an empty folder closes with a warning, unlike the
    // fabric import above.
    EXPECT_TRUE(std::get<2>(boxes[2]));
}

// A fabric data sheet as a mill sends it: its article and date, and one solid price for three colours.
void write_data_sheet(const std::filesystem::path& path, const std::string& article, const std::string& date) {
    // Only article and date vary between calls. The same pair in two files therefore makes two
    // data sheets that the import has to take for one.
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("FDS");
    // An empty cell: in the rows that use it, the value stands in the third column instead of the
    // second.
    const docs::CellValue none{};
    std::vector<std::vector<docs::CellValue>> rows = {
        {"FABRIC DATA SHEET"},
        {"Mill Article #", none, article},
        {"Date", date},
        {"Commodity (Knit / Woven / Yarn)", "Knit"},
        {"Fabric Description", "Jersey single knit"},
        {"Content", "100% Cotton"},
        {"Construction / Weave", "Plain"},
        {"Fabric Weight and Unit of Measure", "180 GSM"},
        {"Bulk Cuttable Width", "58/60''"},
        {"MINIMUM ORDER QTY", "500 MTS"},
        {"SURCHARGE FOR UNDER MOQ/MCQ", "10% surcharge"},
        {"Sample Yardage availability", "NVY-Navy, 001: White; Red"},
        {"SOLID USD", none, "USD 3.25/YD"}};
    // The first entry of the list goes to sheet row 1.
    for (std::size_t r = 0; r < rows.size(); ++r) test::put_row(s, static_cast<int>(r) + 1, rows[r]);
    docs::write_xlsx(book, path);
}

// An FDS folder as a new user has it: two copies of one data sheet and a lock
// file of the spreadsheet program. The first copy imports, the second is
// listed under "Skipped duplicates", and the items show on the page at once;
// the same sheet again as a single file saves nothing. The closing boxes are
// the real message boxes, looked at in both languages at 1240x760.
TEST_P(BomPage, AnFdsFolderWithTwoCopiesImportsOneAndListsTheOtherAsADuplicate) {
    std::filesystem::path folder = dir_.path() / "fds";
    std::filesystem::create_directories(folder);
    write_data_sheet(folder / "AB123 copy.xlsx", "AB 123/X", "2024-03-01");
    write_data_sheet(folder / "AB123.xlsx", "AB 123/X", "2024-03-01");
    // This lock file is a readable workbook with an article of its own. If the import did not pass
    // it over, its items would be added and the counts below would no longer hold.
    write_data_sheet(folder / "~$AB123.xlsx", "ZZ 9", "2024-03-01");
    // The expected number of items, the article and the date come from the parser itself, so the
    // test follows the way it splits a sheet into variants.
    Record sheet = readers::parse_fds_workbook(folder / "AB123.xlsx");
    const std::size_t variants = sheet["variants"].size();
    // With at least two variants, a closing text that mixed up the number of items and the number
    // of files would be noticed.
    ASSERT_GE(variants, 2u);
    // The duplicate line shows the article in upper case, so the expected text is built the same
    // way.
    const std::string article = to_upper_text(record_text(sheet, "article"));
    const std::string date = record_text(sheet, "fds_date");

    app_ = start(QSize(1240, 760));
    show_both();
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    auto& boxes = boxes_;
    // Starts the import through the menu and returns once the closing box is gone as well. The end
    // of the import alone is not enough, as the box may still be open. read_box_when_shown() has
    // to be called before this, or nothing closes the box.
    auto run_import = [&](bool folder_entry) {
        bom_->tool_menu()->actions()[1]->trigger();  // Import FDS
        ASSERT_TRUE(bom_->import_menu());
        bom_->import_menu()->actions()[folder_entry ? 1 : 0]->trigger();
        bom_->import_menu()->close();
        EXPECT_TRUE(bom_->import_running());
        EXPECT_FALSE(bom_->tool_button()->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return !bom_->import_running(); }, 30000));
        ASSERT_TRUE(test::wait_until([&] { return QApplication::activeModalWidget() == nullptr; }, 10000));
        EXPECT_TRUE(bom_->tool_button()->isEnabled());
    };
    // The duplicate is AB123.xlsx, not the copy: the names first differ after "ab123", where the
    // space of "ab123 copy.xlsx" sorts before the dot of "ab123.xlsx".
    const QString duplicate_line = QString::fromStdString("AB123.xlsx: duplicate Article / Part No " + article +
                                                          " and FDS Date " + date);
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        bom_->translate();
        QApplication::processEvents();
        // The database is not emptied between the languages, so only the first pass can import
        // anything.
        const bool first_run = std::string(language) == "en";
        bom_->choose_import_path = [&](BomImportKind kind, bool want_folder) {
            EXPECT_EQ(kind, BomImportKind::Fds);
            return QString::fromStdString((want_folder ? folder : folder / "AB123.xlsx").string());
        };
        {
            // Pictures of the page are taken on the window's thread: no stall is measured while they are.
            std::optional<test::StallWatch> watch;
            if (shots.isEmpty()) watch.emplace("fds folder import");
            read_box_when_shown(QStringLiteral("bom_import_fds_folder_%1").arg(QLatin1String(language)));
            run_import(true);
        }
        // Each language brings two boxes, folder first and then single file: 1 and 2 in English, 3
        // and 4 in Vietnamese.
        ASSERT_EQ(boxes.size(), first_run ? 1u : 3u);
        // These names refer into the vector itself. They are used only before the next import,
        // whose box may make the vector move its elements.
        const auto& [title, text, icon] = boxes.back();
        // Skipped duplicates make the closing box a warning even when items were imported. Its
        // title follows the language, while the text is expected in English both times.
        EXPECT_EQ(title, app_->t("warning_title"));
        EXPECT_EQ(icon, QMessageBox::Warning);
        if (first_run) {
            // "AB123 copy.xlsx" comes first by its lower-cased name: it imports, the other copy is the duplicate.
            EXPECT_EQ(text, QStringLiteral("Imported %1 FDS BOM item(s) from 1 file(s).\n\nSkipped duplicates:\n%2")
                                .arg(variants)
                                .arg(duplicate_line));
            EXPECT_EQ(shown_codes().size(), variants);  // on the page at once
            // Items from data sheets belong to no style yet: the style code is empty, the version
            // is "FDS" and they start as drafts.
            for (const auto& row : app_->records<data::bom::BomItemStore>().copies()) {
                EXPECT_EQ(record_text(row, "bom_version"), "FDS");
                EXPECT_EQ(record_text(row, "style_code"), "");
                EXPECT_EQ(record_text(row, "status"), "draft");
            }
        } else {
            // Every copy is stored already now.
            EXPECT_EQ(text, QStringLiteral("Imported 0 FDS BOM item(s) from 0 file(s).\n\nSkipped duplicates:\n%1\n%2")
                                .arg(QString(duplicate_line).replace(QStringLiteral("AB123.xlsx:"),
                                                                     QStringLiteral("AB123 copy.xlsx:")))
                                .arg(duplicate_line));
        }
        EXPECT_EQ(bom_->page()->status_label()->text().startsWith(QStringLiteral("Imported ")), true);
        {
            // Pictures of the page are taken on the window's thread: no stall is measured while they are.
            std::optional<test::StallWatch> watch;
            if (shots.isEmpty()) watch.emplace("fds single file import");
            read_box_when_shown(QStringLiteral("bom_import_fds_file_%1").arg(QLatin1String(language)));
            run_import(false);
        }
        ASSERT_EQ(boxes.size(), first_run ? 2u : 4u);
        // The file was stored or recognised as a duplicate by the folder import just before, so it
        // brings nothing new in either language.
        EXPECT_EQ(std::get<1>(boxes.back()),
                  QStringLiteral("Imported 0 FDS BOM item(s) from 0 file(s).\n\nSkipped duplicates:\n%1").arg(duplicate_line));
        EXPECT_EQ(shown_codes().size(), variants);
    }
    // Four imports leave exactly the variants of one data sheet.
    EXPECT_EQ(store::list_bom_items(db_path_).size(), variants);
}

// The bulk fabric and bulk trims imports as a new user runs them, each from a
// single workbook: the bulk fabric items stored approved with the style's
// production line, the trims items "checking"; the closing boxes are the real
// message boxes, in both languages at 1240x760.
TEST_P(BomPage, TheBulkImportsCloseWithTheirRealBoxesInBothLanguages) {
    store::save_tech_pack_record(db_path_, style_record("AB12"));
    // Each run's consumption differs, so each one changes the style's production lines.
    auto write_fabric = [this](double cons) {
        docs::Workbook fabric;
        docs::Sheet& f = fabric.add_sheet("Fabric");
        test::put_row(f, 1, {"Style", "Fabric", "Type of fabric", "Fabric code", "Fabrication", "Color", "Color pantone", "Cons"});
        test::put_row(f, 2, {"AB12", "Jersey", "Main", "F-100", "Cotton", "Navy", "19-4052", cons});
        // The second fabric gets a tenth of the consumption, 0.13 in the first run. It is of type
        // "Trim" but stands in the fabric workbook, so it counts as a bulk fabric item.
        test::put_row(f, 3, {"AB12", "Rib", "Trim", "F-200", "Cotton", "Navy", "19-4052", cons / 10});
        docs::write_xlsx(fabric, dir_.path() / "fabric.xlsx");
    };
    docs::Workbook trims;
    docs::Sheet& t = trims.add_sheet("AB12");
    test::put_row(t, 1, {"THE BALANCE SHEET"});
    test::put_row(t, 2, {"Item", "Style", "Description", "Unit", "Trim color"});
    test::put_row(t, 3, {"Button", "AB12", "4 hole", "pcs", "Navy"});
    test::put_row(t, 4, {"Hangtag", "AB12", "Brand", "pcs"});
    docs::write_xlsx(trims, dir_.path() / "balance.xlsx");

    app_ = start(QSize(1240, 760));
    show_both();
    bom_->choose_import_path = [this](BomImportKind kind, bool) {
        // Every kind other than bulk fabric gets the balance sheet; the test starts only the two
        // bulk imports.
        return QString::fromStdString((dir_.path() / (kind == BomImportKind::BulkFabric ? "fabric.xlsx" : "balance.xlsx")).string());
    };
    // The reader of the box is set up before the import starts, so the closing box cannot come up
    // unattended.
    auto run_import = [&](int tool, const QString& shot_name) {
        read_box_when_shown(shot_name);
        bom_->tool_menu()->actions()[tool]->trigger();
        ASSERT_TRUE(bom_->import_menu());
        bom_->import_menu()->actions()[0]->trigger();  // Single file
        bom_->import_menu()->close();
        ASSERT_TRUE(test::wait_until([&] { return !bom_->import_running(); }, 30000));
        ASSERT_TRUE(test::wait_until([&] { return QApplication::activeModalWidget() == nullptr; }, 10000));
    };
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        bom_->translate();
        QApplication::processEvents();
        // 0 in the first pass and 2 in the second: it picks the consumption (1.3, then 1.4) and
        // points to this pass's two boxes.
        const std::size_t before = boxes_.size();
        write_fabric(before == 0 ? 1.3 : 1.4);
        run_import(2, QStringLiteral("bom_import_bulk_fabric_%1").arg(QLatin1String(language)));
        run_import(3, QStringLiteral("bom_import_bulk_trims_%1").arg(QLatin1String(language)));
        ASSERT_EQ(boxes_.size(), before + 2);
        // Taken after both imports of the pass, so no further box can move the elements these
        // names refer to.
        const auto& [fabric_title, fabric_text, fabric_icon] = boxes_[before];
        EXPECT_EQ(fabric_title, app_->t("import_done_title"));
        EXPECT_EQ(fabric_icon, QMessageBox::Information);
        EXPECT_EQ(fabric_text, QStringLiteral("Imported 2 approved Bulk Fabric BOM item(s) from 1 file(s).\n"
                                              "Synced Production consumption for 1 style(s)."));
        const auto& [trims_title, trims_text, trims_icon] = boxes_[before + 1];
        EXPECT_EQ(trims_title, app_->t("import_done_title"));
        EXPECT_EQ(trims_icon, QMessageBox::Information);
        EXPECT_EQ(trims_text, QStringLiteral("Imported 2 checking Bulk Trims BOM item(s) from 1 file(s)."));
    }
    // Keyed by item code, so this counts different codes, F-100, F-200 and the two trims; rows
    // sharing a code would count once.
    std::map<std::string, std::string> statuses;
    for (const auto& item : store::list_bom_items(db_path_))
        statuses[record_text(item, "item_code")] = record_text(item, "status");
    EXPECT_EQ(statuses.size(), 4u);
    // The codes with "F-" come from the fabric workbook and have to be approved; all others are
    // trims and still "checking".
    for (const auto& [code, status] : statuses)
        EXPECT_EQ(status, code.starts_with("F-") ? "approved" : "checking") << code;
    // One line for each fabric after two imports: the second run changed the lines instead of
    // adding to them, and the trims brought none.
    EXPECT_EQ(production_lines(db_path_, "AB12").size(), 2u);
}

// A balance sheet of 3,000 trims imports on the runner and its items land on
// the page without stalling the window.
TEST_P(BomPage, ALargeTrimsImportLandsWithoutStallingTheWindow) {
    constexpr int ROWS = 3000;
    store::save_tech_pack_record(db_path_, style_record("AB12"));
    docs::Workbook trims;
    docs::Sheet& t = trims.add_sheet("AB12");
    test::put_row(t, 1, {"THE BALANCE SHEET"});
    test::put_row(t, 2, {"Item", "Style", "Description", "Unit", "Trim color", "Size", "Loss"});
    // Name and description carry the row number, so no two rows are alike. The data starts in
    // sheet row 3, below title and headings, and the sizes go round from 14L to 18L: r = 7 gives
    // 16L.
    for (int r = 0; r < ROWS; ++r)
        test::put_row(t, r + 3, {"Button " + std::to_string(r), "AB12", "4 hole " + std::to_string(r), "pcs", "Navy",
                                 std::to_string(14 + r % 5) + "L", 1.03});
    docs::write_xlsx(trims, dir_.path() / "large.xlsx");

    app_ = start(QSize(1240, 760));
    show_both();
    std::vector<std::string> boxes;
    bom_->show_message = [&](const QString&, const QString& text, bool) { boxes.push_back(text.toStdString()); };
    bom_->choose_import_path = [this](BomImportKind, bool) {
        return QString::fromStdString((dir_.path() / "large.xlsx").string());
    };
    {
        test::StallWatch watch("import of 3,000 trims");
        bom_->tool_menu()->actions()[3]->trigger();
        ASSERT_TRUE(bom_->import_menu());
        bom_->import_menu()->actions()[0]->trigger();
        bom_->import_menu()->close();
        ASSERT_TRUE(test::wait_until([&] { return !bom_->import_running(); }, 60000));
        // The watch stays on a little longer, so that work on the page after the import's end is
        // measured too.
        QTest::qWait(300);
        // These figures go into the test report for comparison; no expectation here rests on them.
        RecordProperty("longest_stall_ms", static_cast<int>(watch.longest_ms()));
        RecordProperty("longest_stall_cpu_ms", static_cast<int>(watch.longest_cpu_ms()));
        RecordProperty("longest_stall_cpu_wait_ms", static_cast<int>(watch.longest_waited_ms()));
        RecordProperty("most_cpu_turn_ms", static_cast<int>(watch.most_cpu_ms()));
    }
    ASSERT_EQ(boxes, std::vector<std::string>{"Imported 3000 checking Bulk Trims BOM item(s) from 1 file(s)."});
    // Counts the rows the page holds, whether or not a filter shows them.
    EXPECT_EQ(bom_->page()->row_count(), std::size_t(ROWS));
}

// A load of 20,000 items lands without stalling the window: the rows are
// read, normalised and indexed on the worker, and the filter in force before
// the load still holds after it.
TEST_P(BomPage, ALoadOfTwentyThousandItemsLandsWithoutStallingTheWindow) {
    constexpr int ITEMS = 20000;
    app_ = start(QSize(1240, 760));
    // The page first loads without these items. They are then written straight to the database, so
    // only the forced load below can bring them in.
    show_both();
    // Stored at once, as a server filled by many imports holds them.
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        // One header for all items. The version stands only here, yet each loaded row has to show
        // it, which is checked at the end.
        conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?)",
                     {"bulk-header", "ZZ99", "BULK-TRIMS"});
        std::vector<store::Params> rows;
        // Ids run from item-100000 to item-119999. Every tenth item, n = 3, 13, 23 and so on, is a
        // "Zipper", 2,000 in all, and the others are labels that the search must hide.
        for (int n = 0; n < ITEMS; ++n)
            rows.push_back({"item-" + std::to_string(100000 + n), "bulk-header", "ZZ99", "ZZ99-TRM-" + std::to_string(n),
                            n % 10 == 3 ? "Zipper " + std::to_string(n) : "Label " + std::to_string(n), "Trims",
                            "Black", "pcs", "1.0", n % 2 ? "checking" : "draft", "2025-01-10 09:00:00",
                            "2025-01-10 09:00:00"});
        conn.executemany("INSERT INTO bom_items (item_id, bom_id, style_code, item_code, item_name, item_type, "
                         "color, uom, qty_per_garment, status, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         rows);
    });
    // A search in force before the load.
    bom_->page()->bar()->search_entry()->setText("zipper");
    emit bom_->page()->bar()->search_entry()->returnPressed();
    // The page holds no items yet; what counts is that the search is now in force.
    ASSERT_EQ(bom_->page()->shown_count(), 0u);
    {
        // The page still filters, sorts and counts 20,000 rows in one turn once
        // they land: a margin for a loaded two-core machine, as the other large tests have.
        test::StallWatch watch("load of 20,000 BOM items", 300);
        LoadRequest request;
        // The module's data is already loaded, so the request has to insist on reading it again.
        request.force = true;
        bool landed = false;
        app_->load_module_data("bom", request, [&] { landed = true; });
        ASSERT_TRUE(test::wait_until([&] { return landed; }, 60000));
        // The rows the page held before are freed on the runner meanwhile.
        QTest::qWait(300);
        RecordProperty("longest_stall_ms", static_cast<int>(watch.longest_ms()));
    }
    // Asked separately, because the callback carries no result: it only says that the load has
    // come to its end.
    EXPECT_FALSE(app_->module_data_failed("bom"));
    EXPECT_EQ(bom_->page()->row_count(), std::size_t(ITEMS));
    ASSERT_EQ(bom_->page()->shown_count(), std::size_t(ITEMS / 10));
    // ASSERT stops at the first wrong row; EXPECT could print up to 2,000 failures.
    for (std::size_t p = 0; p < bom_->page()->shown_count(); ++p)
        ASSERT_TRUE(record_text(bom_->page()->shown_row(p), "item_name").starts_with("Zipper ")) << p;
    // Normalised on the way: units upper-cased, ids found by the page's index.
    const Record* row = bom_->page()->row("item-100003");
    // Checked before it is used, since an id the page does not know gives a null pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(record_text(*row, "uom"), "PCS");
    EXPECT_EQ(record_text(*row, "bom_version"), "BULK-TRIMS");
    // n = 13 is one of the zippers, so this row is shown under the search and can be selected.
    ASSERT_TRUE(bom_->page()->select_id("item-100013"));
    EXPECT_EQ(record_text(*bom_->get_selected_bom_item(), "item_code"), "ZZ99-TRM-13");
}

// Tests written with TEST_P run only once a suite is instantiated for them; this line does it for
// the whole fixture.
MORAVEL_STORE_TEST_SUITE(BomPage);
