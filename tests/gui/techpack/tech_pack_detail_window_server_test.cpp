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
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "store/tech_packs.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

using namespace moravel;
using namespace moravel::gui;

namespace {

void answer_server_box(QString* text) { test::answer_message_box(text); }

// The field as drawn last (a redrawn tab's old widgets go at the next turn of the loop).
QLineEdit* shown_field(QWidget* window, const char* name) {
    const auto fields = window->findChildren<QLineEdit*>(name);
    return fields.isEmpty() ? nullptr : fields.last();
}

// The conflict dialog's rows: label, their value, your value.
std::vector<std::vector<std::string>> conflict_rows(EditConflictDialog* dialog) {
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < dialog->table()->rowCount(); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < 3; ++column) cells.push_back(dialog->table()->item(row, column)->text().toStdString());
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace

class TechPackDetailServer : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store::save_tech_pack_record(db_path_, Json::parse(R"({
            "style_code": "ABL200", "style_name": "Tee", "updated_at": "2026-01-01 00:00:00",
            "overview_data": {"designer": "Ann"},
            "construction_data": [{"code": "C1", "details": "Seam"}, {"code": "C2", "details": "Hem"}]
        })"));
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1400, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    }
    Record stored() { return store::get_tech_pack_record(db_path_, "ABL200").value_or(Record::object()); }

    // Presses Save on `tab` and waits for its result.
    void save(TechPackDetailWindow* window) {
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 20000));
    }

    TechPackModule* module_ = nullptr;
};

TEST_P(TechPackDetailServer, TwoClientsKeepEachOthersEditsAndTheSameValueGivesTheConflict) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL200", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ABL200");
    ASSERT_NE(window, nullptr);
    TechPackDetailState& state = window->state();

    // Overview: this window changes the designer, the other client the request number.
    window->edit_button()->click();
    window->findChild<QLineEdit*>("tech_pack_overview_field_designer")->setText("Bea");
    RecordEdits theirs;
    theirs.changes = {{"overview_data", {{"request_no", "R-7"}}}};
    data::save_tech_pack_record_edits_to_source(ctx(), "ABL200", theirs);
    save(window);
    EXPECT_EQ(app_->main_window()->status_text(), "Tech Pack style saved.");
    EXPECT_FALSE(state.edit_mode);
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
    ASSERT_TRUE(test::wait_until([&] { return window->build_count("constructions") == 1; }));
    TechPackDetailState::cell(state.structured_widgets, "construction::0::details", "Seam").set("Seam 1cm");
    RecordEdits other;
    other.cells = {CellEdit{Json{"construction_data", 1, "details"}, "Hem", "Hem 2cm"}};
    data::save_tech_pack_record_edits_to_source(ctx(), "ABL200", other);
    save(window);
    EXPECT_EQ(stored()["construction_data"][0]["details"], "Seam 1cm");
    EXPECT_EQ(stored()["construction_data"][1]["details"], "Hem 2cm");
    EXPECT_EQ(stored()["overview_data"]["designer"], "Bea");

    // The same value changed by both: 409, nothing stored, the window keeps its value.
    other.cells = {CellEdit{Json{"construction_data", 0, "details"}, "Seam 1cm", "Seam 2cm"}};
    data::save_tech_pack_record_edits_to_source(ctx(), "ABL200", other);
    TechPackDetailState::cell(state.structured_widgets, "construction::0::details", {}).set("Seam 3cm");
    save(window);
    auto* dialog = window->findChild<EditConflictDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Changed by another user");
    EXPECT_EQ(conflict_rows(dialog), (std::vector<std::vector<std::string>>{{"Details", "Seam 2cm", "Seam 3cm"}}));
    dialog->findChild<QPushButton*>("edit_conflict_keep_editing")->click();
    EXPECT_EQ(stored()["construction_data"][0]["details"], "Seam 2cm");
    EXPECT_EQ(TechPackDetailState::cell(state.structured_widgets, "construction::0::details", {}).text, "Seam 3cm");
    EXPECT_TRUE(window->has_unsaved_edits());
    EXPECT_TRUE(window->save_button()->isEnabled());
}

TEST_P(TechPackDetailServer, TheSameOverviewFieldGivesTheConflictDialogAndReloadKeepsTheOtherEdits) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL200", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ABL200");
    ASSERT_NE(window, nullptr);
    window->edit_button()->click();
    window->findChild<QLineEdit*>("tech_pack_overview_field_designer")->setText("Dee");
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
    EXPECT_FALSE(stored()["overview_data"].contains("request_no")) << "nothing of the save is stored";

    // Reload: the stored designer shows, the request number typed here stays and saves.
    dialog->findChild<QPushButton*>("edit_conflict_reload")->click();
    ASSERT_TRUE(test::wait_until([&] {
        auto* field = shown_field(window, "tech_pack_overview_field_designer");
        return field && field->text() == "Eve";
    }));
    EXPECT_EQ(shown_field(window, "tech_pack_overview_field_request_no")->text(), "R-8");
    EXPECT_TRUE(window->has_unsaved_edits());
    if (!window->state().edit_mode) window->edit_button()->click();
    save(window);
    EXPECT_EQ(stored()["overview_data"]["designer"], "Eve");
    EXPECT_EQ(stored()["overview_data"]["request_no"], "R-8");
    EXPECT_EQ(app_->main_window()->status_text(), "Tech Pack style saved.");
}

TEST_P(TechPackDetailServer, AFollowUpStepFailingAfterTheStoreStillShowsTheSavedRecord) {
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL200", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ABL200");
    ASSERT_NE(window, nullptr);
    window->follow_up_for_tab = [](const std::string&) -> TechPackDetailFollowUp {
        return [](const data::DataContext&, const Record&) { throw std::runtime_error("translations store is down"); };
    };
    window->edit_button()->click();
    window->findChild<QLineEdit*>("tech_pack_overview_field_designer")->setText("Cy");
    QString message;
    answer_server_box(&message);
    save(window);
    EXPECT_EQ(message, "Tech Pack saved, but a follow-up step failed: translations store is down");
    EXPECT_EQ(stored()["overview_data"]["designer"], "Cy");
    // The library and the window hold the saved record.
    EXPECT_EQ(window->row()->value("overview_data", Json::object()).value("designer", ""), "Cy");
    bool in_library = false;
    for (const auto& record : module_->library())
        if (record_text(*record, "style_code") == "ABL200")
            in_library = record->value("overview_data", Json::object()).value("designer", "") == "Cy";
    EXPECT_TRUE(in_library);
    EXPECT_FALSE(window->has_unsaved_edits());
}

MORAVEL_STORE_TEST_SUITE(TechPackDetailServer);
