// The defect-code library dialog with its real widgets against the real
// moravel-server (SQLite and PostgreSQL): the code proposal, the folded
// search, the form's warnings, a save by entry that keeps another dialog's
// changes to other codes, the conflict over one code, the rights, a failed
// read and the layout at the smallest size.
#include "core/permissions.h"
#include "data/quality/inspection_source.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/kit/layout_checks.h"
#include "gui/quality/defect_library_dialog.h"
#include "gui/quality/quality_dialog_app.h"
#include "store/permissions_store.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;

namespace {

// The position in QA_DEFECT_CATEGORIES doubles as the index in the category box, so the box has to
// list the categories in that same order. An unknown code gives -1, which a combo box takes as no
// choice.
int category_index(const char* code) {
    for (std::size_t i = 0; i < quality::QA_DEFECT_CATEGORIES.size(); ++i)
        if (std::string(quality::QA_DEFECT_CATEGORIES[i].first) == code) return static_cast<int>(i);
    return -1;
}

bool has_code(const std::vector<std::string>& codes, const std::string& code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// Each test starts its own shell in app_ and opens dialogs through open_dialog(). What the dialogs
// warn about is collected in warnings_, while stored() reads the library past them, so a test can
// set what a dialog shows against what was really saved.
class DefectLibrary : public test::SignedInServerTest {
protected:
    // Waits for the first read to end, not for it to succeed: a failed read comes back from here
    // too, so callers check loaded(). The guarded pointer turns null if the dialog is deleted
    // meanwhile, and the wait then runs out and null is returned.
    DefectLibraryDialog* open_dialog() {
        QPointer<DefectLibraryDialog> dialog = open_qa_defect_code_library(*app_);
        // Keeps the text and drops the title. Dialogs opened in the same test all write to the one
        // list, so an empty list speaks for every one of them.
        dialog->show_warning = [this](const QString&, const QString& text) { warnings_.push_back(text); };
        EXPECT_TRUE(test::wait_until([&] { return dialog && !dialog->busy(); }, 20000));
        return dialog;
    }
    // True once the dialog is idle, whatever came of the save: a save refused for a conflict
    // passes here as well. The status text or stored() tells the outcome.
    bool wait_saved(DefectLibraryDialog* dialog) {
        return test::wait_until([&] { return !dialog->busy(); }, 20000);
    }
    // Fills the form as a user types it and presses Add / Update.
    void enter(DefectLibraryDialog* dialog, const char* category, const QString& code, const QString& name,
               const QString& name_vi) {
        // The category goes first because choosing one writes a proposed code into the code field;
        // set the other way round, the proposal would replace the typed code.
        if (category) dialog->category_box()->setCurrentIndex(category_index(category));
        // A null code leaves the proposal standing, which is how the FIN entry below gets its
        // number. A null category leaves the box as it is.
        if (!code.isNull()) dialog->code_edit()->setText(code);
        dialog->name_edit()->setText(name);
        dialog->name_vi_edit()->setText(name_vi);
        dialog->add_button()->click();
    }
    // Reads the whole library from the source on each call, so it never sees a dialog's unsaved
    // rows. A code that is not there gives an empty optional.
    std::optional<Record> stored(const std::string& code) {
        for (const auto& row : data::quality::load_qa_defect_codes_from_source(ctx()))
            if (row.value("defect_code", std::string()) == code) return row;
        return std::nullopt;
    }

    // Not emptied by open_dialog() or enter(): a test that expects a certain number of warnings
    // clears it first.
    std::vector<QString> warnings_;
};

TEST_P(DefectLibrary, ProposesSearchesAddsAndKeepsWhatWasSaved) {
    app_ = test::start_shell_app(token_);
    DefectLibraryDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->loaded());
    // Later counts are given relative to this one, so they hold for a starting library of any
    // size. The proposed numbers do depend on its content: WMS-021 is right only while WMS-020 is
    // the highest WMS code.
    const int total = static_cast<int>(dialog->working_list().size());
    EXPECT_EQ(dialog->status_text(), app_->t("qa_defect_count", {{"n", total}}));
    EXPECT_EQ(dialog->table()->model()->rowCount(), total);
    EXPECT_TRUE(dialog->save_button()->isEnabled());
    EXPECT_FALSE(dialog->isModal());

    // A fresh form: choosing WMS proposes the code after the highest one.
    EXPECT_EQ(dialog->category_box()->currentIndex(), -1);
    dialog->category_box()->setCurrentIndex(category_index("WMS"));
    EXPECT_EQ(dialog->code_edit()->text(), QStringLiteral("WMS-021"));

    // The form's warnings; the working list stays as it was.
    struct Case {
        // Each entry has one flaw and is otherwise complete, so that one check alone can refuse
        // it: a WMS code under MAT, a code already taken, a missing Vietnamese name.
        const char* category;
        QString code, name, name_vi;
        QString warning;
    } refused[] = {
        {"MAT", QStringLiteral("wms-025"), QStringLiteral("Off shade"), QStringLiteral("Lệch màu"),
         app_->t("qa_defect_must_start", {{"prefix", "MAT"}})},
        {"WMS", QStringLiteral("WMS-003"), QStringLiteral("Off shade"), QStringLiteral("Lệch màu"),
         app_->t("qa_defect_exists")},
        {"WMS", QStringLiteral("WMS-021"), QStringLiteral("Off shade"), QString(), app_->t("qa_defect_required")},
    };
    for (const auto& c : refused) {
        warnings_.clear();
        // Every field is written again for each case, so nothing typed for the case before can
        // lead to the warning seen here.
        enter(dialog, c.category, c.code, c.name, c.name_vi);
        ASSERT_EQ(warnings_.size(), 1u) << c.code.toStdString();
        EXPECT_EQ(warnings_.front(), c.warning);
        EXPECT_EQ(static_cast<int>(dialog->working_list().size()), total);
    }
    warnings_.clear();
    // Typed in small letters, the code is taken as WMS-021, as the selection shows two checks
    // further down.
    enter(dialog, "WMS", QStringLiteral("wms-021"), QStringLiteral("Off shade panel"), QStringLiteral("Lệch màu"));
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(static_cast<int>(dialog->working_list().size()), total + 1);
    EXPECT_EQ(dialog->selected_code(), "WMS-021");
    EXPECT_EQ(dialog->status_text(), app_->t("qa_unsaved"));

    // The search folds case and accents, but not the letter đ.
    struct Search {
        // The second text also has three blanks between its words and still matches, so a run of
        // blanks counts as one. The last two differ only in the first letter: with đ typed, the
        // other accents may be missing and PAK-008 is found.
        QString text;
        std::string code;
        bool found;
    } searches[] = {
        {QStringLiteral("lech mau"), "WMS-021", true},
        {QStringLiteral("LỆCH   MÀU"), "WMS-021", true},
        {QStringLiteral("dong goi"), "PAK-008", false},
        {QStringLiteral("đong goi"), "PAK-008", true},
    };
    for (const auto& s : searches) {
        dialog->search_edit()->setText(s.text);
        EXPECT_EQ(has_code(dialog->shown_codes(), s.code), s.found) << s.text.toStdString();
        // The total counts the row that is not saved yet, hence total + 1, while the shown number
        // follows the filter.
        EXPECT_EQ(dialog->status_text(),
                  app_->t("qa_defect_showing", {{"shown", static_cast<int>(dialog->shown_codes().size())},
                                                {"total", total + 1}}));
    }
    dialog->search_edit()->setText(QStringLiteral("lech mau"));
    EXPECT_EQ(dialog->shown_codes(), std::vector<std::string>{"WMS-021"});

    // Nothing is stored before Save.
    EXPECT_FALSE(stored("WMS-021"));
    // The search still narrows the table to one row here, yet the saved count below is that of the
    // whole library: the filter has no part in what is saved.
    dialog->save();
    ASSERT_TRUE(wait_saved(dialog));
    EXPECT_EQ(dialog->status_text(), app_->t("qa_defect_saved", {{"n", total + 1}}));
    ASSERT_TRUE(stored("WMS-021"));
    EXPECT_EQ(stored("WMS-021")->value("defect_name_vi", std::string()), "Lệch màu");
    dialog->close();

    // Opened again: it is there, and WMS now proposes the next code.
    DefectLibraryDialog* again = open_dialog();
    ASSERT_NE(again, nullptr);
    again->search_edit()->setText(QStringLiteral("lech mau"));
    EXPECT_EQ(again->shown_codes(), std::vector<std::string>{"WMS-021"});
    // The box of a new dialog starts without a choice, so picking WMS is a change and brings the
    // proposal. With WMS-021 now stored as the highest, the next one is 022.
    again->category_box()->setCurrentIndex(category_index("WMS"));
    EXPECT_EQ(again->code_edit()->text(), QStringLiteral("WMS-022"));

    // Deleting a row and closing without Save leaves the library as stored.
    again->search_edit()->clear();
    // Selecting a row fills the form with it, and Delete then takes that row out of the working
    // list only.
    again->select_code("WMS-003");
    EXPECT_EQ(again->code_edit()->text(), QStringLiteral("WMS-003"));
    again->delete_button()->click();
    EXPECT_FALSE(has_code(again->shown_codes(), "WMS-003"));
    EXPECT_EQ(again->status_text(), app_->t("qa_unsaved"));
    again->close();
    // Lets the events posted by the close run before the store is read.
    QApplication::processEvents();
    EXPECT_TRUE(stored("WMS-003"));
}

// Two dialogs open on the same library, as two users would have them: each
// save sends its own changes, so neither undoes the other's; a change of the
// same code is refused, named, and Reload keeps the other unsaved rows.
TEST_P(DefectLibrary, TwoDialogsKeepEachOthersChangesAndNameTheCodeBothChanged) {
    app_ = test::start_shell_app(token_);
    // Both read the library before either saves, so they start from the same state, and B's view
    // is out of date as soon as A has saved.
    DefectLibraryDialog* a = open_dialog();
    DefectLibraryDialog* b = open_dialog();
    ASSERT_TRUE(a && b && a->loaded() && b->loaded());
    EXPECT_NE(a, b);

    a->new_button()->click();
    enter(a, "MAT", QStringLiteral("MAT-015"), QStringLiteral("Wrong lining"), QStringLiteral("Sai vải lót"));
    // Changing the code of a selected row renames it: WMS-003 goes, WMS-030 comes, and the name
    // the selection put into the form, Open seam, moves along untouched.
    b->select_code("WMS-003");
    ASSERT_EQ(b->selected_code(), "WMS-003");
    b->code_edit()->setText(QStringLiteral("WMS-030"));
    b->add_button()->click();
    EXPECT_TRUE(warnings_.empty());
    a->save();
    ASSERT_TRUE(wait_saved(a));
    // B has not seen MAT-015. Had it sent its whole list instead of its own rename, A's addition
    // would be gone after this save.
    b->save();
    ASSERT_TRUE(wait_saved(b));
    EXPECT_TRUE(stored("MAT-015"));
    EXPECT_TRUE(stored("WMS-030"));
    EXPECT_FALSE(stored("WMS-003"));
    EXPECT_EQ(stored("WMS-030")->value("defect_name", std::string()), "Open seam");
    // B shows the library as stored, A's addition with it.
    EXPECT_TRUE(has_code(b->shown_codes(), "MAT-015"));

    // Both change the name of MAT-001; B also adds a code of its own.
    a->close();
    // The reopened A reads the result of both saves, and B has it since its own save. Both
    // therefore start from the same MAT-001, which is needed for the conflict to be over this one
    // change.
    a = open_dialog();
    a->select_code("MAT-001");
    a->name_edit()->setText(QStringLiteral("Fabric hole (A)"));
    a->add_button()->click();
    b->select_code("MAT-001");
    b->name_edit()->setText(QStringLiteral("Fabric hole (B)"));
    b->add_button()->click();
    // New lets go of MAT-001 first. With that row still selected, another code in the form would
    // rename it, as happened to WMS-003 above, and no row would be added.
    b->new_button()->click();
    enter(b, "FIN", QString(), QStringLiteral("Chalk mark left"), QStringLiteral("Còn dấu phấn"));
    const std::string b_added = b->selected_code();
    // Only the prefix is checked, since the number is whatever the dialog proposed; b_added
    // carries it through the rest of the test.
    ASSERT_EQ(b_added.rfind("FIN-", 0), 0u);
    // A saves first and so wins; the order decides whose name is stored and which dialog meets the
    // conflict.
    a->save();
    ASSERT_TRUE(wait_saved(a));
    b->save();
    ASSERT_TRUE(wait_saved(b));
    EXPECT_EQ(b->status_text(), app_->t("qa_defect_conflict", {{"codes", "MAT-001"}}));
    EXPECT_EQ(stored("MAT-001")->value("defect_name", std::string()), "Fabric hole (A)");
    EXPECT_FALSE(stored(b_added));  // nothing of a refused save is stored
    // Answers B's conflict question with Reload and returns the codes it named. Reload reads the
    // library again, hence the wait that follows.
    const QStringList named = test::answer_edit_conflict(b, true);
    EXPECT_EQ(named, QStringList{QStringLiteral("MAT-001")});
    ASSERT_TRUE(wait_saved(b));

    // Reload: the stored MAT-001, B's own addition still waiting for Save.
    auto in_b = [&](const std::string& code) {
        for (const auto& row : b->working_list())
            if (row.value("defect_code", std::string()) == code) return std::optional<Record>(row);
        return std::optional<Record>();
    };
    ASSERT_TRUE(in_b("MAT-001"));
    EXPECT_EQ(in_b("MAT-001")->value("defect_name", std::string()), "Fabric hole (A)");
    EXPECT_TRUE(in_b(b_added));
    EXPECT_EQ(b->status_text(), app_->t("qa_unsaved"));
    // After Reload B starts from A's MAT-001 and has only its addition left to send, so the same
    // Save now goes through.
    b->save();
    ASSERT_TRUE(wait_saved(b));
    EXPECT_EQ(b->status_text(), app_->t("qa_defect_saved", {{"n", static_cast<int>(b->working_list().size())}}));
    EXPECT_TRUE(stored(b_added));
    EXPECT_EQ(stored("MAT-001")->value("defect_name", std::string()), "Fabric hole (A)");
}

// Saves one after another from one dialog, each sending only its own code: after
// each one the table, the working list and the stored library agree, row by row.
TEST_P(DefectLibrary, SavesInARowKeepTableListAndStoreAlike) {
    app_ = test::start_shell_app(token_);
    DefectLibraryDialog* dialog = open_dialog();
    ASSERT_TRUE(dialog && dialog->loaded());
    // Compares the working list with the store as whole records in the same order, but finds each
    // table row by its code, so the table may be sorted differently. A failed ASSERT leaves only
    // this lambda: the remaining steps still run.
    auto agree = [&](const char* step) {
        const auto stored_rows = data::quality::load_qa_defect_codes_from_source(ctx());
        std::vector<Record> rows(stored_rows.begin(), stored_rows.end());
        EXPECT_EQ(dialog->working_list(), rows) << step;
        QAbstractItemModel* shown = dialog->table()->model();
        ASSERT_EQ(shown->rowCount(), static_cast<int>(rows.size())) << step;
        for (int row = 0; row < shown->rowCount(); ++row) {
            const std::string code = shown->index(row, 1).data().toString().toStdString();
            auto at = std::find_if(rows.begin(), rows.end(), [&](const Record& r) { return r.value("defect_code", "") == code; });
            ASSERT_NE(at, rows.end()) << step << " " << code;
            EXPECT_EQ(shown->index(row, 2).data().toString().toStdString(), at->value("defect_name", "")) << step << " " << code;
        }
        EXPECT_EQ(dialog->status_text(), app_->t("qa_defect_saved", {{"n", static_cast<int>(rows.size())}})) << step;
    };
    // The steps build on one another and cannot be reordered: WMS-003 is changed, becomes WMS-031,
    // is changed under that code and is deleted at the end. The blanks around one name check that
    // list, table and store treat them alike.
    struct Step {
        const char* what;
        std::string code;
        QString new_code, name;  // a null name: the code is deleted
    } steps[] = {
        {"a changed name", "WMS-003", QString(), QStringLiteral("Open seam at side")},
        {"a renamed code", "WMS-003", QStringLiteral("WMS-031"), QStringLiteral("Open seam at side")},
        {"the renamed code changed again", "WMS-031", QString(), QStringLiteral("  Open seam, side  ")},
        {"another code changed", "MAT-001", QString(), QStringLiteral("Fabric hole again")},
        {"a deleted code", "WMS-031", QString(), QString()},
    };
    for (const auto& step : steps) {
        dialog->search_edit()->clear();
        dialog->select_code(step.code);
        ASSERT_EQ(dialog->selected_code(), step.code) << step.what;
        if (step.name.isNull()) {
            dialog->delete_button()->click();
        } else {
            // The selection has already filled the form, so only what the step changes is typed;
            // the other fields keep their stored values.
            if (!step.new_code.isNull()) dialog->code_edit()->setText(step.new_code);
            dialog->name_edit()->setText(step.name);
            dialog->add_button()->click();
        }
        EXPECT_TRUE(warnings_.empty()) << step.what;
        dialog->save();
        ASSERT_TRUE(wait_saved(dialog)) << step.what;
        agree(step.what);
    }
    EXPECT_EQ(stored("MAT-001")->value("defect_name", std::string()), "Fabric hole again");
    EXPECT_FALSE(stored("WMS-003"));
    EXPECT_FALSE(stored("WMS-031"));
}

// The first part starts a shell for each set of rights: reading the library works in all of them,
// while Save needs the inspection or the edit right. The second part turns to reads that fail or
// come too late.
TEST_P(DefectLibrary, SaveFollowsTheRightsAndAFailedReadStoresNothing) {
    struct Case {
        std::vector<const char*> actions;
        bool may_save;
    } cases[] = {
        {{}, false},
        {{"action.qa.delete", "action.qa.export_report"}, false},
        {{"action.qa.inspection"}, true},
        {{"action.qa.edit"}, true},
    };
    for (const auto& c : cases) {
        Json settings = store::load_permission_settings_from_db(db_path_);
        Json actions = Json::object();
        // Every action is written as an explicit false before the case's own are switched on, so
        // the defaults of the role cannot decide the outcome.
        for (auto key : ACTION_KEYS) actions[std::string(key)] = false;
        for (const char* key : c.actions) actions[key] = true;
        settings["user_overrides"]["editor@x.com"] = {{"role_hint", "user"}, {"actions", actions}};
        store::save_permission_settings_to_db(db_path_, settings);
        app_.reset();
        // Started after the settings are saved, so that the shell comes up with the rights of this
        // case.
        app_ = test::start_shell_app(token_, "user");
        DefectLibraryDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->loaded());
        EXPECT_EQ(dialog->save_button()->isEnabled(), c.may_save) << c.actions.size();
        EXPECT_EQ(dialog->save_button()->toolTip().isEmpty(), c.may_save);
        if (!c.may_save) EXPECT_EQ(dialog->save_button()->toolTip(), app_->t("qa_defect_save_no_right"));
    }

    // A read that fails: the error stands in the status, Save stays disabled
    // and says why, and nothing reaches the store.
    app_.reset();
    // Empties the settings, so the override of the last case does not reach into the part below.
    store::save_permission_settings_to_db(db_path_, Json::object());
    app_ = test::start_shell_app(token_);
    const std::vector<Record> before = data::quality::load_qa_defect_codes_from_source(ctx());
    // Points only the app's own data access at a local port where no server should answer. The
    // reads through ctx() before and after do not go through the app, so they can still compare
    // the store.
    app_->data().set_server_settings(test::server_settings_for("http://127.0.0.1:9"));
    DefectLibraryDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->loaded());
    EXPECT_FALSE(dialog->status_text().isEmpty());
    EXPECT_NE(dialog->status_text(), app_->t("qa_loading"));
    EXPECT_FALSE(dialog->save_button()->isEnabled());
    EXPECT_EQ(dialog->save_button()->toolTip(), app_->t("qa_defect_save_not_loaded"));
    // Called directly, since a click on the disabled button would do nothing. Not being busy
    // straight afterwards shows that no save was started.
    dialog->save();
    EXPECT_FALSE(dialog->busy());
    EXPECT_EQ(data::quality::load_qa_defect_codes_from_source(ctx()), before);

    // A read that lands after its dialog closed is dropped.
    app_->data().set_server_settings(test::server_settings_for(base_url()));
    // Opened without open_dialog(), which would wait for the read to end; here the dialog must
    // close while the read may still be on its way. The guarded pointer turning null shows that it
    // was really deleted.
    QPointer<DefectLibraryDialog> closed = open_qa_defect_code_library(*app_);
    closed->close();
    ASSERT_TRUE(test::wait_until([&] { return !closed; }, 5000));
    QPointer<DefectLibraryDialog> open = open_dialog();
    ASSERT_TRUE(open && open->loaded());
}

TEST_P(DefectLibrary, TheFormAndTableDoNotOverlapAtTheSmallestSize) {
    app_ = test::start_shell_app(token_);
    DefectLibraryDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->resize(dialog->minimumSize());
    EXPECT_EQ(dialog->size(), QSize(900, 560));
    test::settle_layouts();
    const std::vector<std::string> faults = test::layout_faults(dialog);
    EXPECT_TRUE(faults.empty()) << faults.front();
    // The table lies below the last form row and above the buttons, with room for rows.
    const QRect table(dialog->table()->mapTo(dialog, QPoint(0, 0)), dialog->table()->size());
    // Both corners are mapped into the dialog's coordinates, because widgets in different
    // containers cannot be compared by their own positions.
    const QRect last_field(dialog->description_vi_edit()->mapTo(dialog, QPoint(0, 0)), dialog->description_vi_edit()->size());
    const QRect save(dialog->save_button()->mapTo(dialog, QPoint(0, 0)), dialog->save_button()->size());
    EXPECT_GT(table.top(), last_field.bottom());
    EXPECT_LT(table.bottom(), save.top());
    EXPECT_GE(table.height(), 5 * dialog->table()->verticalHeader()->defaultSectionSize());
    // A picture is written only when the variable names a folder; without it the test leaves no
    // file behind.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    if (!shots.isEmpty()) dialog->grab().save(QDir(shots).filePath(QStringLiteral("defect_library_minimum.png")));
}

// Tests written with TEST_P run only once their suite is instantiated, which happens here.
MORAVEL_STORE_TEST_SUITE(DefectLibrary);
