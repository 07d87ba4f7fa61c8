// The detail window's Save against a real moravel-server (SQLite and
// PostgreSQL), with a second client editing the same style: different values
// both survive; the same value gives the conflict message and loses nothing.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_tab_frame.h"
#include "gui/techpack/detail_tree_table.h"
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/record_table_model.h"
#include "data/tech_pack_merge_source.h"
#include "store/tech_packs.h"

#include <functional>

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Called before the step that raises the box; `text` has to stay alive until the box has been
// answered.
void answer_server_box(QString* text) { test::answer_message_box(text); }

// The field as drawn last (a redrawn tab's old widgets go at the next turn of the loop).
QLineEdit* shown_field(QWidget* window, const char* name) {
    // Null while the field is not drawn, so callers assert on it or test it inside their wait.
    const auto fields = window->findChildren<QLineEdit*>(name);
    return fields.isEmpty() ? nullptr : fields.last();
}

// The conflict dialog's rows: label, their value, your value.
std::vector<std::vector<std::string>> conflict_rows(EditConflictDialog* dialog) {
    // Keeps the table's order and reads three columns of each row; item() is dereferenced, so
    // those cells must be filled. Tests compare the whole result, so an extra row fails as well as
    // a wrong text.
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < dialog->table()->rowCount(); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < 3; ++column) cells.push_back(dialog->table()->item(row, column)->text().toStdString());
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace

// Two clients meet on one database: the app's window is the first, and saves made through ctx()
// play the second. Seeding and checking go straight to db_path_, past both clients. Each test
// starts from the same four styles.
class TechPackDetailServer : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        // A skip or a fatal failure in the base class leaves only the base's SetUp, so without
        // this check the code below would go on without the setup it needs.
        if (IsSkipped() || HasFatalFailure()) return;
        // Has no request_no, so tests can tell whether that key was added. The two constructions
        // let the clients edit different rows of one list.
        store::save_tech_pack_record(db_path_, Json::parse(R"({
            "style_code": "ABL200", "style_name": "Tee", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"designer": "Ann"},
            "construction_data": [{"code": "C1", "details": "Seam"}, {"code": "C2", "details": "Hem"}]
        })"));
        // Gives each tab of the reload test two values to edit: one that the other client changes
        // too and one that it leaves alone.
        store::save_tech_pack_record(db_path_, Json::parse(R"({
            "style_code": "ABL300", "style_name": "Polo", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"designer": "Ann"},
            "production_status": "Proto", "quality_status": "Pending",
            "bom_data": [{"section": "MATERIAL", "items": [{"description": "Knit A"}, {"description": "Knit B"}]}],
            "construction_data": [{"code": "C1", "details": "Seam"}, {"code": "C2", "details": "Hem"}],
            "stitching_data": [{"code": "S1", "comment": "Tight"}, {"code": "S2", "comment": "Loose"}],
            "design_intent_data": [{"details": "Slim"}, {"details": "Boxy"}],
            "consumption_versions": [{"version_type": "booking", "version_name": "Booking", "lines": [
                {"line_id": "L1", "bom_item_code": "FAB-1", "consumption": "1", "uom": "M"},
                {"line_id": "L2", "bom_item_code": "FAB-2", "consumption": "2", "uom": "M"}]}]
        })"));
        // Its lead_style_no names no saved style, so its tabs count as its own and may be saved.
        store::save_tech_pack_record(db_path_, Json::parse(R"({
            "style_code": "LOOSE1", "style_name": "Loose tee", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"lead_style_no": "NOSUCH9"},
            "construction_data": [{"code": "L1", "details": "Loose seam"}]
        })"));
        // Lists whose entries are not all maps: a note or a null before the rows.
        store::save_tech_pack_record(db_path_, Json::parse(R"({
            "style_code": "GAP100", "style_name": "Gapped", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"designer": "Ann"},
            "construction_data": [{"code": "C1", "details": "Seam"}, "see sketch", null, {"code": "C2", "details": "Hem"}],
            "stitching_data": ["note", {"code": "S1", "comment": "Tight"}, {"code": "S2", "comment": "Loose"}],
            "design_intent_data": [null, {"details": "Slim"}, {"details": "Boxy"}],
            "bom_data": ["note", {"section": "MATERIAL", "items": [null, {"description": "Knit A"}, {"description": "Knit B"}]}]
        })"));
        // Started after the styles are saved, so the module's first load holds them.
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1400, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    }
    // Reads ABL200 alone; tests on other styles fetch their record themselves. It reads the
    // database again at each call, so it reflects the latest save of either client.
    Record stored() { return store::get_tech_pack_record(db_path_, "ABL200").value_or(Record::object()); }

    // Presses Save on `tab` and waits for its result.
    void save(TechPackDetailWindow* window) {
        // The save ends later, when save_running falls back to false. That covers a conflict as
        // well as a stored record, so the caller checks which one it was.
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 20000));
    }

    TechPackModule* module_ = nullptr;
};

// Three rounds on one window: different fields of one map, different rows of one list, then the
// same value. Each round builds on what the one before has stored.
TEST_P(TechPackDetailServer, TwoClientsKeepEachOthersEditsAndTheSameValueGivesTheConflict) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL200", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ABL200");
    ASSERT_NE(window, nullptr);
    TechPackDetailState& state = window->state();

    // Overview: this window changes the designer, the other client the request number.
    window->edit_button()->click();
    EXPECT_TRUE(window->edit_mode_label()->isVisible());
    // findChild is enough here, since Overview has been drawn once. After a save it may be
    // redrawn, and the later checks use shown_field().
    window->findChild<QLineEdit*>("tech_pack_overview_field_designer")->setText("Bea");
    RecordEdits theirs;
    theirs.changes = {{"overview_data", {{"request_no", "R-7"}}}};
    // Stored after the window was opened and before its save, so the window saves from a record
    // that is already out of date. A save of the whole record would wipe out R-7.
    data::save_tech_pack_record_edits_to_source(ctx(), "ABL200", theirs);
    save(window);
    EXPECT_EQ(app_->main_window()->status_text(), "Tech Pack style saved.");
    // A stored save leaves edit mode; the state and the label in the header must agree on that.
    EXPECT_FALSE(state.edit_mode);
    EXPECT_FALSE(window->edit_mode_label()->isVisible()) << "the saved window says edit mode is over";
    // The two clients changed different keys of overview_data, so the save has to merge inside the
    // map and not replace it.
    EXPECT_EQ(stored()["overview_data"]["designer"], "Bea");
    EXPECT_EQ(stored()["overview_data"]["request_no"], "R-7");
    // The window shows the stored record, the other client's value included.
    ASSERT_NE(shown_field(window, "tech_pack_overview_field_request_no"), nullptr);
    EXPECT_EQ(shown_field(window, "tech_pack_overview_field_request_no")->text(), "R-7");
    EXPECT_EQ(record_text(*window->row(), "style_name"), "Tee");
    EXPECT_FALSE(window->has_unsaved_edits());
    // The library holds the saved record, and opening again shows the same window.
    EXPECT_EQ(open_tech_pack_detail_window(*app_, Record{{"style_code", "ABL200"}}), window);

    // Constructions: different rows of one list both survive.
    window->notebook()->setCurrentWidget(window->tab_frame("constructions"));
    // The cell edited next is registered by this first build.
    ASSERT_TRUE(test::wait_until([&] { return window->build_count("constructions") == 1; }));
    // The changed cell is enough for Save; Edit is not pressed again in this round.
    TechPackDetailState::cell(state.tab("constructions").cells, "construction::0::details", "Seam").set("Seam 1cm");
    RecordEdits other;
    // A CellEdit gives the path, the value the client had read and the new value. In braces the
    // Json becomes an array of steps: construction_data, entry 1, details. "Hem" is what is
    // stored, so this edit goes through.
    other.cells = {CellEdit{Json{"construction_data", 1, "details"}, "Hem", "Hem 2cm"}};
    data::save_tech_pack_record_edits_to_source(ctx(), "ABL200", other);
    save(window);
    EXPECT_EQ(stored()["construction_data"][0]["details"], "Seam 1cm");
    EXPECT_EQ(stored()["construction_data"][1]["details"], "Hem 2cm");
    // A save from Constructions must leave the Overview of the first round as it was.
    EXPECT_EQ(stored()["overview_data"]["designer"], "Bea");

    // The same value changed by both: 409, nothing stored, the window keeps its value.
    other.cells = {CellEdit{Json{"construction_data", 0, "details"}, "Seam 1cm", "Seam 2cm"}};
    // Both started from "Seam 1cm". The other client stores "Seam 2cm" first, so the window's
    // "Seam 3cm" rests on a value that is no longer stored, and that makes the conflict.
    data::save_tech_pack_record_edits_to_source(ctx(), "ABL200", other);
    TechPackDetailState::cell(state.tab("constructions").cells, "construction::0::details", {}).set("Seam 3cm");
    save(window);
    // The save has ended while the dialog is still open, so the dialog does not hold the save up
    // and can be found as a child of the window.
    auto* dialog = window->findChild<EditConflictDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Changed by another user");
    EXPECT_EQ(conflict_rows(dialog), (std::vector<std::vector<std::string>>{{"Details", "Seam 2cm", "Seam 3cm"}}));
    dialog->findChild<QPushButton*>("edit_conflict_keep_editing")->click();
    // Keep editing writes nothing: the store holds the other client's value while the window holds
    // its own, still unsaved, and Save can be pressed again.
    EXPECT_EQ(stored()["construction_data"][0]["details"], "Seam 2cm");
    EXPECT_EQ(TechPackDetailState::cell(state.tab("constructions").cells, "construction::0::details", {}).text, "Seam 3cm");
    EXPECT_TRUE(window->has_unsaved_edits());
    EXPECT_TRUE(window->save_button()->isEnabled());
}

TEST_P(TechPackDetailServer, TheSameOverviewFieldGivesTheConflictDialogAndReloadKeepsTheOtherEdits) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL200", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ABL200");
    ASSERT_NE(window, nullptr);
    window->edit_button()->click();
    window->findChild<QLineEdit*>("tech_pack_overview_field_designer")->setText("Dee");
    // This second edit conflicts with nothing. It shows what a conflict on the designer does to
    // the rest of the same save.
    window->findChild<QLineEdit*>("tech_pack_overview_field_request_no")->setText("R-8");
    // The other client changes the designer from the value both read.
    RecordEdits theirs;
    theirs.cells = {CellEdit{Json{"overview_data", "designer"}, "Ann", "Eve", "Designer"}};
    data::save_tech_pack_record_edits_to_source(ctx(), "ABL200", theirs);

    save(window);
    auto* dialog = window->findChild<EditConflictDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(conflict_rows(dialog), (std::vector<std::vector<std::string>>{{"Designer", "Eve", "Dee"}}));
    EXPECT_EQ(stored()["overview_data"]["designer"], "Eve");
    // A save is stored whole or not at all: request_no had no conflict, yet it must wait with the
    // designer.
    EXPECT_FALSE(stored()["overview_data"].contains("request_no")) << "nothing of the save is stored";

    // Reload: the stored designer shows, the request number typed here stays and saves.
    dialog->findChild<QPushButton*>("edit_conflict_reload")->click();
    // Reload redraws the tab, so the field is looked up on each try and may be missing for a
    // moment.
    ASSERT_TRUE(test::wait_until([&] {
        auto* field = shown_field(window, "tech_pack_overview_field_designer");
        return field && field->text() == "Eve";
    }));
    EXPECT_EQ(shown_field(window, "tech_pack_overview_field_request_no")->text(), "R-8");
    EXPECT_TRUE(window->has_unsaved_edits());
    // The test does not depend on whether Reload leaves edit mode on; Edit is pressed just when it
    // is off.
    if (!window->state().edit_mode) window->edit_button()->click();
    save(window);
    // Reload has dropped "Dee" and taken "Eve" as the value read, so the second save carries the
    // request number alone and meets no conflict.
    EXPECT_EQ(stored()["overview_data"]["designer"], "Eve");
    EXPECT_EQ(stored()["overview_data"]["request_no"], "R-8");
    EXPECT_EQ(app_->main_window()->status_text(), "Tech Pack style saved.");
}

TEST_P(TechPackDetailServer, AFollowUpStepFailingAfterTheStoreStillShowsTheSavedRecord) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL200", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ABL200");
    ASSERT_NE(window, nullptr);
    // Replaces the window's choice of follow-up with one that throws for whatever tab is saved.
    // The follow-up gets the saved record, so it runs after the store, and its failure cannot undo
    // the save.
    window->follow_up_for_tab = [](const std::string&) -> TechPackDetailFollowUp {
        return [](const data::DataContext&, const Record&) { throw std::runtime_error("translations store is down"); };
    };
    window->edit_button()->click();
    window->findChild<QLineEdit*>("tech_pack_overview_field_designer")->setText("Cy");
    QString message;
    answer_server_box(&message);
    save(window);
    // The exception's own text ends the message, after words that tell the user the record itself
    // is stored.
    EXPECT_EQ(message, "Tech Pack saved, but a follow-up step failed: translations store is down");
    EXPECT_EQ(stored()["overview_data"]["designer"], "Cy");
    // The library and the window hold the saved record.
    EXPECT_EQ(window->row()->value("overview_data", Json::object()).value("designer", ""), "Cy");
    // Stays false when the style is not in the library at all, so a lost record fails the check
    // just as an old one does.
    bool in_library = false;
    for (const auto& record : module_->library())
        if (record_text(*record, "style_code") == "ABL200")
            in_library = record->value("overview_data", Json::object()).value("designer", "") == "Cy";
    EXPECT_TRUE(in_library);
    // The edits are in the store, so they no longer count as unsaved despite the message.
    EXPECT_FALSE(window->has_unsaved_edits());
}

TEST_P(TechPackDetailServer, ALeadStyleNoOfNoSavedStyleLetsEveryTabSave) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("LOOSE1", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "LOOSE1");
    ASSERT_NE(window, nullptr);
    window->notebook()->setCurrentWidget(window->tab_frame("constructions"));
    ASSERT_TRUE(test::wait_until([&] { return window->build_count("constructions") == 1; }));
    // Edit mode and the changed cell are the same steps that are refused on a tab inherited from a
    // saved lead.
    window->edit_button()->click();
    TechPackDetailState::cell(window->state().tab("constructions").cells, "construction::0::details", {})
        .set("Loose seam 1cm");
    QString message;
    // No box is expected. Should one come up, it is answered and its text fails the check below,
    // instead of leaving the test waiting.
    answer_server_box(&message);
    save(window);
    EXPECT_EQ(message.toStdString(), "");
    EXPECT_EQ(app_->main_window()->status_text().toStdString(), "Tech Pack style saved.");
    const Record loose = store::get_tech_pack_record(db_path_, "LOOSE1").value_or(Record::object());
    EXPECT_EQ(loose["construction_data"][0]["details"], "Loose seam 1cm");
}

namespace {

// The text a tab shows for one of its values.
std::string reload_cell(TechPackDetailWindow* window, const std::string& tab, const std::string& key) {
    for (const auto& [k, cell] : window->state().tab(tab).cells)
        if (k == key) return cell.text;
    return "<none>";
}

// The booking line `id` of the Consumption tab: the consumption shown.
std::string reload_line(TechPackDetailWindow* window, const std::string& id) {
    // Consumption keeps its lines in versions, not in the tab's cells, so it needs a reader of its
    // own. A booking version must have a "lines" list, since it is read without a default.
    for (const Record& version : window->state().consumption().versions_state())
        if (version.value("version_type", "") == "booking")
            for (const Json& line : version["lines"])
                if (line.value("line_id", "") == id) return line.value("consumption", "");
    return "<none>";
}

// Changes the line through the table's model, finding its row by line_id and not by position. With
// no such table or line it does nothing, and the checks on the shown value then fail.
void type_line(TechPackDetailWindow* window, const std::string& id, const std::string& value) {
    RecordTableModel* lines = window->state().consumption().lines("booking");
    for (int row = 0; lines && row < lines->rowCount(); ++row)
        if (lines->rows()[static_cast<std::size_t>(row)].value("line_id", "") == id) lines->set_field(row, "consumption", value);
}

// Looks through the lines of all versions, whatever their type, and takes the first with this id.
// ABL300 has a single version, so L1 and L2 are each found once.
std::string stored_line(const Record& record, const std::string& id) {
    for (const Json& version : record["consumption_versions"])
        for (const Json& line : version["lines"])
            if (line.value("line_id", "") == id) return line.value("consumption", "");
    return "<none>";
}

}  // namespace

TEST_P(TechPackDetailServer, ReloadAfterAConflictKeepsTheEditsThatDoNotConflictOnEveryTab) {
    // Per tab: this window edits two values; the other client changed the first meanwhile.
    struct Case {
        // Besides naming the tab, this picks the way to edit: "consumption" goes through its
        // lines, the other tabs through their cells.
        std::string tab;
        // Cell keys as the tab registers them; for Consumption they are line ids.
        std::string conflicting_key, free_key;
        std::string mine, free_value;
        // Left empty for Consumption, whose lines are changed through a call of their own.
        CellEdit theirs;
        std::string theirs_value;
        // Read the two values back from a stored record; they hide where each tab keeps its data.
        std::function<std::string(const Record&)> stored_conflicting, stored_free;
    };
    // Captures a copy of the path, so the reader outlives the call that made it. A value that is
    // not a string comes back as JSON text, a null as "null", so a wrong one shows in the failure
    // message.
    auto at = [](Json path) {
        return [path](const Record& record) {
            const Json value = record_value_at(record, path);
            return value.is_string() ? value.get<std::string>() : value.dump();
        };
    };
    // The BOM's typed texts are kept under display_overrides, apart from the item's own
    // description. The seed has no override, so the other client's edit starts from null, not from
    // "Knit A". It stores "Knit A2", the window wants "Knit A3", and "Knit B3" on the second item
    // is free.
    const std::vector<Case> cases = {
        {"bom", "bom::0::0::display::description", "bom::0::1::display::description", "Knit A3", "Knit B3",
         CellEdit{Json{"bom_data", 0, "items", 0, "display_overrides", "description"}, nullptr, "Knit A2"}, "Knit A2",
         at(Json{"bom_data", 0, "items", 0, "display_overrides", "description"}),
         at(Json{"bom_data", 0, "items", 1, "display_overrides", "description"})},
        {"constructions", "construction::0::details", "construction::1::details", "Seam 3", "Hem 3",
         CellEdit{Json{"construction_data", 0, "details"}, "Seam", "Seam 2"}, "Seam 2",
         at(Json{"construction_data", 0, "details"}), at(Json{"construction_data", 1, "details"})},
        {"stitching", "stitching::0::comment", "stitching::1::comment", "Tight 3", "Loose 3",
         CellEdit{Json{"stitching_data", 0, "comment"}, "Tight", "Tight 2"}, "Tight 2",
         at(Json{"stitching_data", 0, "comment"}), at(Json{"stitching_data", 1, "comment"})},
        {"instructions", "intent::0::details", "intent::1::details", "Slim 3", "Boxy 3",
         CellEdit{Json{"design_intent_data", 0, "details"}, "Slim", "Slim 2"}, "Slim 2",
         at(Json{"design_intent_data", 0, "details"}), at(Json{"design_intent_data", 1, "details"})},
        {"more", "record::0::production_status", "record::0::quality_status", "Sample", "Passed",
         CellEdit{Json{"production_status"}, "Proto", "Bulk"}, "Bulk", at(Json{"production_status"}),
         at(Json{"quality_status"})},
        {"consumption", "L1", "L2", "5", "7", CellEdit{}, "3",
         [](const Record& record) { return stored_line(record, "L1"); },
         [](const Record& record) { return stored_line(record, "L2"); }},
    };
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL300", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ABL300");
    ASSERT_NE(window, nullptr);
    // One window goes through all the tabs, so each round starts from the record the round before
    // has saved.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        window->notebook()->setCurrentWidget(window->tab_frame(c.tab));
        ASSERT_TRUE(test::wait_until([&] { return window->build_count(c.tab) >= 1; }));
        if (!window->state().edit_mode) window->edit_button()->click();
        const bool lines = c.tab == "consumption";
        // Reads a shown value in the way that suits the tab, so the checks below are the same for
        // each of them.
        auto shown = [&](const std::string& key) {
            return lines ? reload_line(window, key) : reload_cell(window, c.tab, key);
        };
        if (lines) {
            type_line(window, c.conflicting_key, c.mine);
            type_line(window, c.free_key, c.free_value);
            // The change names the value it started from, "1", which is still stored, so it goes
            // through and leaves "3". The window typed "5" over the same "1" and will conflict; L2
            // with "7" will not.
            data::save_tech_pack_consumption_changes_to_source(
                ctx(), "ABL300",
                Json::parse(R"([{"version_type": "booking", "op": "change", "line_id": "L1",
                                 "fields": {"consumption": "3"}, "base": {"consumption": "1"}}])"));
        } else {
            auto& cells = window->state().tab(c.tab).cells;
            TechPackDetailState::cell(cells, c.conflicting_key, {}).set(c.mine);
            TechPackDetailState::cell(cells, c.free_key, {}).set(c.free_value);
            RecordEdits theirs;
            theirs.cells = {c.theirs};
            data::save_tech_pack_record_edits_to_source(ctx(), "ABL300", theirs);
        }
        // Taken after the other client's edit and before this window's save. Comparing the whole
        // record then shows that the refused save has changed nothing, the free value included.
        const Record before = store::get_tech_pack_record(db_path_, "ABL300").value_or(Record::object());

        save(window);
        // Becomes null by itself if the dialog is deleted when it closes, so the later check can
        // tell whether it still exists.
        QPointer<EditConflictDialog> dialog = window->findChild<EditConflictDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(store::get_tech_pack_record(db_path_, "ABL300").value_or(Record::object()), before)
            << "nothing of the save is stored";
        dialog->findChild<QPushButton*>("edit_conflict_reload")->click();
        // The other client's value shows; the value that did not conflict stays.
        EXPECT_TRUE(test::wait_until([&] { return shown(c.conflicting_key) == c.theirs_value; }))
            << shown(c.conflicting_key);
        EXPECT_EQ(shown(c.free_key), c.free_value);
        EXPECT_TRUE(window->has_unsaved_edits());
        // A dialog left over as a child of the window would be found by the next round in place of
        // its own.
        if (dialog) delete dialog.data();

        if (!window->state().edit_mode) window->edit_button()->click();
        // The conflicting edit is gone after the reload, so what is left is the free value, and
        // this save must go through.
        save(window);
        EXPECT_EQ(app_->main_window()->status_text(), "Tech Pack style saved.");
        const Record stored_now = store::get_tech_pack_record(db_path_, "ABL300").value_or(Record::object());
        // The other client's value has to survive the second save too, not just show in the
        // window.
        EXPECT_EQ(c.stored_conflicting(stored_now), c.theirs_value);
        EXPECT_EQ(c.stored_free(stored_now), c.free_value);
        EXPECT_FALSE(window->has_unsaved_edits());
    }
}

// A grid row after an entry that is not a map (a note, a null) is saved to its
// own entry, and the list keeps its other entries as stored.
TEST_P(TechPackDetailServer, AnEditOfARowAfterANonMapEntryIsStoredOnThatRow) {
    // Pairs a grid position with a place in the stored list; the two differ because the grid skips
    // entries that are not maps.
    struct Case {
        std::string tab;
        int row;             // as the grid shows it
        std::string column;
        std::string typed;
        const char* list;
        std::string stored;  // where the edit lands in the stored record
    };
    // Constructions shows C1 and C2 as rows 0 and 1, but C2 is entry 3 of the list, after the text
    // and the null. In the BOM, row 0 is the heading and row 2 is Knit B: section 1, after a note,
    // and item 2, after a null. An edit stored by row number would hit the wrong entry.
    const std::vector<Case> cases = {
        {"constructions", 1, "details", "Hem 2cm", "construction_data", "/construction_data/3/details"},
        {"stitching", 1, "comment", "Loose 2", "stitching_data", "/stitching_data/2/comment"},
        {"instructions", 1, "value", "Boxy 2", "design_intent_data", "/design_intent_data/2/details"},
        // Row 0 is the section's heading.
        {"bom", 2, "description", "Knit B2", "bom_data", "/bom_data/1/items/2/display_overrides/description"},
    };
    const Record before = store::get_tech_pack_record(db_path_, "GAP100").value_or(Record::object());
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("GAP100", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "GAP100");
    ASSERT_NE(window, nullptr);
    // Finds the grid by its object name inside the tab. After a redraw the old grid may still be
    // there, so the last one is taken; null means none yet.
    auto grid = [&](const std::string& tab) {
        const auto tables = window->tab_frame(tab)->findChildren<DataTable*>(qtext("tech_pack_detail_" + tab));
        return tables.isEmpty() ? nullptr : tables.last();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        window->notebook()->setCurrentWidget(window->tab_frame(c.tab));
        ASSERT_TRUE(test::wait_until([&] { return window->build_count(c.tab) >= 1; }));
        // A stored save ends edit mode, so it is switched on again for each tab.
        if (!window->state().edit_mode) window->edit_button()->click();
        // The grid drawn last, once it is laid out on screen; the BOM's editor takes lines.
        DataTable* table = nullptr;
        QWidget* editor = nullptr;
        // The grid is looked up and clicked again on each try, until a cell editor opens; a redraw
        // in between would leave an older pointer stale.
        ASSERT_TRUE(test::wait_until([&] {
            table = grid(c.tab);
            if (!table || !table->isVisible()) return false;
            test::double_click_cell(table, c.row, qtext(c.column));
            editor = detail_cell_editor(table);
            return editor != nullptr;
        }));
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setText(qtext(c.typed));
            // Return commits a one-line editor. The editor of several lines below takes
            // Ctrl+Return, since a plain Return belongs to its text.
            QTest::keyClick(line, Qt::Key_Return);
        } else if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
            box->setPlainText(qtext(c.typed));
            QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
        }
        save(window);
        EXPECT_EQ(app_->main_window()->status_text(), "Tech Pack style saved.");

        const Record stored_now = store::get_tech_pack_record(db_path_, "GAP100").value_or(Record::object());
        // Starts from the record before the first edit, not from the last save. That works because
        // each case edits a different list and compares that list alone.
        Json expected = before;
        // The pointer walks to the entry by its stored index. For the BOM the display_overrides
        // map is not in the seed and is created on the way. The notes and nulls stay in
        // `expected`, so losing or moving one fails the comparison.
        expected[Json::json_pointer(c.stored)] = c.typed;
        EXPECT_EQ(stored_now[c.list], expected[c.list]) << stored_now[c.list].dump();
    }

    // Opened again from the store: each edit shows on the row it was made on.
    delete window;
    // Lets deletions still queued run before the style is opened again.
    QApplication::processEvents();
    // The window is a new one, so what it shows cannot come from cells left over from the edits
    // above.
    window = open_tech_pack_detail_window(*app_, Record{{"style_code", "GAP100"}});
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        window->notebook()->setCurrentWidget(window->tab_frame(c.tab));
        ASSERT_TRUE(test::wait_until([&] { return window->build_count(c.tab) >= 1; }));
        DataTable* table = grid(c.tab);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->table_model()->value(c.row, qtext(c.column)).toStdString(), c.typed);
        // The row above must not show the typed text, which catches an edit that is drawn one row
        // off. Each case has a row of 1 or more, so row - 1 exists.
        EXPECT_NE(table->table_model()->value(c.row - 1, qtext(c.column)).toStdString(), c.typed);
    }
}

// Tests written with TEST_P run once they are instantiated with parameters; this line does that
// for the stores the fixture runs on.
MORAVEL_STORE_TEST_SUITE(TechPackDetailServer);
