// The tech-pack list's record commands against a real moravel-server on
// loopback (SQLite and PostgreSQL), with a second client saving beside them:
// Edit season, the style editor, Add style, Delete Style and Export Report.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "data/tech_pack_source.h"
#include "docs/xlsx/xlsx_reader.h"
#include "data/report_templates.h"
#include "domain/techpack/module_load.h"
#include "data/techpack/module_load.h"
#include "gui/gui_app.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/data_table.h"
#include "gui/techpack/tech_pack_style_edit.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/shell/detail_tab.h"

#include <QTableWidget>
#include <QMessageBox>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Answers the next box with `which` and keeps its title and text.
void answer_edit_box(QString* text, QMessageBox::StandardButton which = QMessageBox::Ok) {
    // Call this before the click that opens the box. Title and text arrive joined by a line break,
    // as in "Edit season\nPlease tick at least one Tech Pack style.", so one string checks both.
    // The pointed-to QString is filled later and has to outlive the box.
    test::answer_message_box(text, which, true);
}

// The QPointer turns null when its dialog is deleted, so a dialog that was never opened, one that
// was closed and one already destroyed all count as not shown.
bool shown(const QPointer<QDialog>& dialog) { return dialog && dialog->isVisible(); }

// Seeded into AB100. Tests whose save does not touch the BOM compare against it afterwards to
// prove that the save left it alone.
const Json STORED_BOM = Json::array({Record{{"section", "FABRICS"}, {"items", Json::array({Record{{"name", "Jersey"}}})}}});
// Not part of the seed: it reaches AB100 through the second client while a dialog is open, so
// finding it later proves the dialog's save did not write back its older copy of the record.
const Json POM = Json::array({Record{{"grading_model", "Tops"}, {"table_rows", Json::array({Record{{"code", "A"}}})}}});

}  // namespace

// Each test drives the real window through module_ and edit(), and plays the other user by calling
// the data functions with ctx(). What counts as saved is read back with stored(), independently of
// what the window shows.
class TechPackStyleEditTest : public test::SignedInServerTest {
protected:
    // Seeds two styles that differ in season and year, so a dialog opened over both has no common
    // value to offer. AB100 carries a BOM, two source files and their signatures; CD200 carries
    // the texts for the export test.
    void SetUp() override {
        SignedInServerTest::SetUp();
        // A skip or a failed ASSERT inside the base SetUp returns from that function alone, so it
        // has to be asked for here before anything is stored.
        if (IsSkipped() || HasFatalFailure()) return;
        // The second client stores through the same server.
        data::save_tech_pack_record_to_source(
            ctx(), Record{{"style_code", "AB100"},
                          {"season", "FALL"},
                          {"season_year", "25"},
                          {"collection", "Knits"},
                          {"factory", "F1"},
                          {"overview_notes", "Keep dry"},
                          {"overview_data", Record{{"season", "FALL"}, {"season_year", "25"}, {"brand", "B1"}}},
                          {"bom_data", STORED_BOM},
                          {"source_files", Json::array({"/p/AB100_v1.pdf", "/p/AB100_v2.pdf"})},
                          {"source_file_signatures", Json::array({std::string(40, 'a'), std::string(40, 'b')})},
                          {"created_at", "2025-01-10 09:00:00"}});
        // The four texts begin with =, +, - and @, characters a spreadsheet program may read as
        // the start of a formula. The export test expects them back unchanged.
        data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "CD200"},
                                                            {"season", "SPRING"},
                                                            {"season_year", "26"},
                                                            {"collection", "=SUM(A1:A2)"},
                                                            {"factory", "+84 factory"},
                                                            {"overview_notes", "-dash first"},
                                                            {"pom_notes", "@mention"},
                                                            {"created_at", "2025-02-10 09:00:00"}});
    }
    // Lets running saves finish before the base class takes the fixture down under them. app_ is
    // still null when a test was skipped before start(), and then there is nothing to wait for.
    void TearDown() override {
        if (app_) ASSERT_TRUE(test::wait_until([this] { return edit()->running() == 0; }, 30000));
        SignedInServerTest::TearDown();
    }

    // Signs in with the fixture's token, fills app_ and module_, and waits until the list has
    // loaded, because tick() and the focus calls look styles up among the loaded rows. The role
    // decides whether the record commands are enabled.
    void start(const std::string& role = "admin") {
        app_ = test::start_signed_in_app(token_, module_, role);
        ASSERT_TRUE(test::wait_until([this] { return module_->data_loaded(); }, 20000));
    }

    techpack::TechPackStyleEdit* edit() const { return module_->style_edit(); }
    // Toggles rather than sets: a second call on a ticked style unticks it. The style must be in
    // the shown list, so clear any filter first.
    void tick(const std::string& style) {
        auto at = module_->page()->index().shown_position(style);
        ASSERT_TRUE(at.has_value()) << style;
        module_->page()->set_ticked(style, !module_->is_checked(style));
    }
    // Saves run in the background after the click. Anything that must hold while a save is still
    // under way has to be checked before this call, anything about its result after it.
    void wait_idle() { ASSERT_TRUE(test::wait_until([this] { return edit()->running() == 0; }, 30000)); }
    // Loads the library from the server again on each call, so it shows what was really stored and
    // not the window's copy. A style without a record gives an empty object, which callers can
    // test with empty().
    Record stored(const std::string& style) {
        for (const Record& record : data::load_tech_pack_library_from_source(ctx()).rows)
            if (record.value("style_code", std::string()) == style) return record;
        return Record::object();
    }
    QString status() const { return app_->main_window()->status_text(); }

    // Null until start() has run, and edit() dereferences it, so start() comes first in a test.
    TechPackModule* module_ = nullptr;
};

// The dialog is opened on one state of the record, the other client then changes different keys,
// and the save must merge with that change. Season and year live both at the top level and inside
// overview_data, so both places are checked.
TEST_P(TechPackStyleEditTest, EditSeasonSendsOnlySeasonKeysWhileAnotherClientPatchesTheBom) {
    start();
    // Nothing ticked: a warning and no dialog.
    QString warning;
    answer_edit_box(&warning);
    edit()->button("tech_pack_edit_season_button")->click();
    EXPECT_EQ(warning, "Edit season\nPlease tick at least one Tech Pack style.");
    EXPECT_FALSE(shown(edit()->season_dialog().dialog));

    // The two styles hold FALL 25 and SPRING 26, which is the mixed case for the dialog's starting
    // values.
    tick("AB100");
    tick("CD200");
    edit()->button("tech_pack_edit_season_button")->click();
    const auto& dialog = edit()->season_dialog();
    ASSERT_TRUE(dialog.dialog);
    EXPECT_EQ(dialog.count->text(), "2 selected style(s)");
    // Different seasons: the first choice; different years: an empty year.
    EXPECT_EQ(dialog.season->currentIndex(), 0);
    EXPECT_EQ(dialog.season_year->text(), "");

    // The other client stores a new BOM and a brand while the dialog is open.
    const Json new_bom = Json::array({Record{{"section", "TRIMS"}, {"items", Json::array({Record{{"name", "Zip"}}})}}});
    // The patch names just brand inside overview_data. Season and year there must survive it, as
    // brand must survive the season save that follows.
    data::save_tech_pack_record_patch_to_source(
        ctx(), "AB100", Record{{"bom_data", new_bom}, {"pom_data", POM}, {"overview_data", Record{{"brand", "B2"}}}});

    // findText gives -1 for an unknown text, and that index would leave the box without a choice
    // instead of failing here.
    dialog.season->setCurrentIndex(dialog.season->findText("SPRING"));
    // A four-digit year is stored by its last two digits: 2026 becomes 26, which gives the display
    // SPRING-26 and the identity AB100 SPRING-26.
    dialog.season_year->setText("2026");
    // Return in the year box must save just as the Save button does; the second round below uses
    // the button.
    QTest::keyClick(dialog.season_year, Qt::Key_Return);
    wait_idle();
    EXPECT_EQ(status(), "Updated season for 2 Tech Pack style(s).");
    EXPECT_FALSE(shown(edit()->season_dialog().dialog)) << "closes once every style is stored";
    // A successful save clears the ticks. The tick() calls further down rely on this, since on a
    // style still ticked they would untick it.
    EXPECT_TRUE(module_->checked_styles().empty());

    const Record ab = stored("AB100");
    EXPECT_EQ(ab["season"], "SPRING");
    EXPECT_EQ(ab["season_year"], "26");
    EXPECT_EQ(ab["season_display"], "SPRING-26");
    EXPECT_EQ(ab["style_identity"], "AB100 SPRING-26");
    EXPECT_EQ(ab["overview_data"]["season"], "SPRING");
    EXPECT_EQ(ab["overview_data"]["season_year"], "26");
    EXPECT_EQ(ab["overview_data"]["brand"], "B2");  // the other client's overview key survives
    EXPECT_EQ(ab["bom_data"], new_bom);
    EXPECT_EQ(ab["pom_data"], POM);
    auto row = module_->page()->index().shown_position("AB100");
    ASSERT_TRUE(row);
    // The list row is checked apart from the stored record: the new season must show without the
    // test asking for a reload.
    EXPECT_EQ(module_->shown_row(*row).fields["season_display"], "SPRING-26");

    // Both share SPRING and 26 now; an empty year clears the stored one.
    tick("AB100");
    tick("CD200");
    edit()->button("tech_pack_edit_season_button")->click();
    ASSERT_TRUE(edit()->season_dialog().dialog);
    EXPECT_EQ(edit()->season_dialog().season->currentText(), "SPRING");
    EXPECT_EQ(edit()->season_dialog().season_year->text(), "26");
    edit()->season_dialog().season_year->clear();
    edit()->season_dialog().save->click();
    wait_idle();
    const Record cleared = stored("CD200");
    EXPECT_EQ(cleared["season_year"], "");
    // With the year cleared the display drops the hyphen as well: SPRING, not "SPRING-".
    EXPECT_EQ(cleared["season_display"], "SPRING");
    EXPECT_EQ(cleared["overview_data"]["season_year"], "");
}

// The editor is opened, another client writes to the same style, and then the editor saves.
// Sending the whole record would put back the old BOM and drop the new POM, so the checks at the
// end cover edited, untouched and foreign fields.
TEST_P(TechPackStyleEditTest, EditorStoresOnlyChangedFieldsAndClearsAnEmptiedOne) {
    start();
    // The editor takes the selected row; no tick is needed.
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100"));
    edit()->button("tech_pack_edit_button")->click();
    const auto& editor = edit()->editor();
    ASSERT_TRUE(editor.dialog);
    EXPECT_EQ(editor.dialog->windowTitle(), "Edit Tech Pack Style - AB100");
    EXPECT_EQ(editor.lines.at("factory")->text(), "F1");
    EXPECT_EQ(editor.season->currentText(), "FALL");
    EXPECT_EQ(editor.season_year->text(), "25");
    EXPECT_EQ(editor.source_files->toPlainText(), "/p/AB100_v1.pdf\n/p/AB100_v2.pdf");

    // Meanwhile the other client stores BOM and POM.
    const Json new_bom = Json::array({Record{{"section", "LABELS"}}});
    data::save_tech_pack_record_patch_to_source(ctx(), "AB100", Record{{"bom_data", new_bom}, {"pom_data", POM}});

    editor.lines.at("factory")->clear();
    // The outer spaces must be trimmed before storing, so the record reads "Wovens".
    editor.lines.at("collection")->setText("  Wovens ");
    editor.notes.at("pom_notes")->setPlainText("Check chest");
    // The same files with a trailing empty line: no source-file change.
    editor.source_files->setPlainText("/p/AB100_v1.pdf\n/p/AB100_v2.pdf\n");

    editor.save->click();
    // Has to be read before wait_idle(): the disabled button is what prevents a second click from
    // sending the same edits twice.
    EXPECT_FALSE(editor.save->isEnabled());  // until the store answers
    wait_idle();
    EXPECT_FALSE(shown(edit()->editor().dialog)) << "closes on success";
    EXPECT_EQ(status(), "Tech Pack style saved.");
    const Record ab = stored("AB100");
    // The fallback "missing" tells a stored empty text from an absent key. Emptying a field has to
    // reach the store as an empty value, not be passed over as no input.
    EXPECT_EQ(ab.value("factory", std::string("missing")), "");
    EXPECT_EQ(ab["collection"], "Wovens");
    EXPECT_EQ(ab["pom_notes"], "Check chest");
    EXPECT_EQ(ab["overview_notes"], "Keep dry");
    EXPECT_EQ(ab["bom_data"], new_bom);
    EXPECT_EQ(ab["pom_data"], POM);
    EXPECT_EQ(ab["season"], "FALL");  // unchanged fields are not sent
    EXPECT_EQ(ab["source_files"].size(), 2u);
}

// Covers three cases in one save: factory changed by both users, collection changed just by the
// other one, and pom_notes changed just by this one. The first is a conflict, the second is taken
// over on reload, the third is kept.
TEST_P(TechPackStyleEditTest, EditorKeepsAnotherUsersFieldsAndNamesTheSameFieldInTheConflictDialog) {
    start();
    // Reads the saver's name from the shown list row. A style that is not shown gives an empty
    // text, which differs from the "-" of a row without a known saver.
    auto latest_user = [this](const std::string& style) {
        auto at = module_->page()->index().shown_position(style);
        return at ? module_->shown_row(*at).fields.value("latest_user", std::string()) : std::string();
    };
    EXPECT_EQ(latest_user("AB100"), "-");
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100"));
    edit()->button("tech_pack_edit_button")->click();
    const auto& editor = edit()->editor();
    ASSERT_TRUE(editor.dialog);

    // The other client changes the factory and the collection from the values both read.
    RecordEdits theirs;
    // An edit holds the path to the value, the value its writer had read, the new value and the
    // label for the user. F1 and Knits match the seed, so these edits are accepted.
    theirs.cells = {CellEdit{Json::array({"factory"}), "F1", "F9", "Factory"},
                    CellEdit{Json::array({"collection"}), "Knits", "Wovens", "Collection"}};
    data::save_tech_pack_record_patch_edits_to_source(ctx(), "AB100", theirs);

    editor.lines.at("factory")->setText("F2");
    editor.notes.at("pom_notes")->setPlainText("Check chest");
    editor.save->click();
    wait_idle();
    // The conflict dialog is a child of the editor. If it is absent, the editor's own message is
    // printed, as it may say how the save ended instead.
    auto* dialog = editor.dialog->findChild<EditConflictDialog*>();
    ASSERT_NE(dialog, nullptr) << editor.message->text().toStdString();
    // One row, although the other client changed two fields: the collection was not edited here,
    // so there is nothing to decide about it.
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    EXPECT_EQ(dialog->table()->item(0, 0)->text(), "Factory");
    // Column 1 holds the stored value, column 2 the one typed here.
    EXPECT_EQ(dialog->table()->item(0, 1)->text(), "F9");
    EXPECT_EQ(dialog->table()->item(0, 2)->text(), "F2");
    EXPECT_TRUE(shown(editor.dialog)) << "the editor keeps the edits";
    EXPECT_EQ(stored("AB100")["factory"], "F9");
    // A refused save is refused as a whole. The notes did not clash with anything, yet they must
    // not be stored without the factory.
    EXPECT_EQ(stored("AB100")["pom_notes"], "");  // nothing of the refused save

    // Reload: the stored factory and collection show, the notes typed here stay and save.
    dialog->findChild<QPushButton*>("edit_conflict_reload")->click();
    // Reload fetches the style in the background, so the new value is waited for. The boxes read
    // afterwards are filled by the same reload.
    ASSERT_TRUE(test::wait_until([&] { return editor.lines.at("factory")->text() == "F9"; }));
    EXPECT_EQ(editor.lines.at("collection")->text(), "Wovens");
    EXPECT_EQ(editor.notes.at("pom_notes")->toPlainText(), "Check chest");
    // The factory box now matches the store, so nothing is left to clash over and the notes go
    // through.
    editor.save->click();
    wait_idle();
    EXPECT_FALSE(shown(edit()->editor().dialog)) << edit()->editor().message->text().toStdString();
    const Record ab = stored("AB100");
    EXPECT_EQ(ab["factory"], "F9");
    EXPECT_EQ(ab["collection"], "Wovens");
    EXPECT_EQ(ab["pom_notes"], "Check chest");
    // The list names the saver at once, before any reload.
    EXPECT_EQ(latest_user("AB100"), "Editor");
}

// Two clients on the style editor's one save path: the kit holds the dialog
// while the save runs; the same field changed by both gives the conflict
// dialog, Keep editing leaves the user's values in their boxes and stores
// nothing, Reload shows the other user's value with the user's other edits,
// and the stored style reaches the tech-pack store and the list at once.
TEST_P(TechPackStyleEditTest, AConflictKeepsTheEditsAndReloadShowsTheStoredStyleWithThem) {
    start();
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100"));
    edit()->button("tech_pack_edit_button")->click();
    const auto& editor = edit()->editor();
    ASSERT_TRUE(editor.dialog);
    ASSERT_NE(edit()->editor_tab(), nullptr);
    // Taken before the first keystroke: filling the boxes from the record must not count as an
    // edit, or the later check for true would prove nothing.
    EXPECT_FALSE(edit()->editor_tab()->has_edits());
    // A: the factory and the stitching notes. B, meanwhile: the factory.
    editor.lines.at("factory")->setText("F2");
    editor.notes.at("stitching_notes")->setPlainText("Twin needle");
    EXPECT_TRUE(edit()->editor_tab()->has_edits());
    RecordEdits theirs;
    theirs.cells = {CellEdit{Json::array({"factory"}), "F1", "F9", "Factory"}};
    data::save_tech_pack_record_patch_edits_to_source(ctx(), "AB100", theirs);

    editor.save->click();
    // Must come straight after the click, while the save is still under way; after wait_idle() the
    // same call has to give false.
    EXPECT_TRUE(gui::detail_save_running(editor.dialog)) << "the kit holds the dialog while the save runs";
    wait_idle();
    EXPECT_TRUE(editor.dialog->isEnabled());
    EXPECT_FALSE(gui::detail_save_running(editor.dialog));
    // The second argument picks the button: false for Keep editing, true for Reload. The returned
    // list holds the labels of the fields in conflict.
    EXPECT_EQ(test::answer_edit_conflict(editor.dialog, false), QStringList{"Factory"});
    EXPECT_TRUE(shown(editor.dialog));
    EXPECT_EQ(editor.lines.at("factory")->text(), "F2");
    EXPECT_EQ(editor.notes.at("stitching_notes")->toPlainText(), "Twin needle");
    EXPECT_EQ(stored("AB100")["factory"], "F9");
    EXPECT_EQ(stored("AB100").value("stitching_notes", std::string()), "") << "nothing of the refused save";

    // Saved again, Reload this time: B's factory, A's notes.
    editor.save->click();
    wait_idle();
    EXPECT_EQ(test::answer_edit_conflict(editor.dialog, true), QStringList{"Factory"});
    ASSERT_TRUE(test::wait_until([&] { return editor.lines.at("factory")->text() == "F9"; }));
    EXPECT_EQ(editor.notes.at("stitching_notes")->toPlainText(), "Twin needle");
    EXPECT_EQ(editor.message->text(), "Reloaded the stored style; your other edits are kept.");

    // The collection too; the save lands in the store before any reload of the list.
    editor.lines.at("collection")->setText("Wovens");
    editor.save->click();
    wait_idle();
    EXPECT_FALSE(shown(edit()->editor().dialog)) << edit()->editor().message->text().toStdString();
    EXPECT_EQ(status(), "Tech Pack style saved.");
    const Record ab = stored("AB100");
    EXPECT_EQ(ab["factory"], "F9");
    EXPECT_EQ(ab["stitching_notes"], "Twin needle");
    EXPECT_EQ(ab["collection"], "Wovens");
    // The module's own copy is checked as well as the server's. Other views read from it, so a
    // save that skipped it would leave old values on screen.
    const std::optional<Record> held = module_->store().style_record("AB100");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(record_text(*held, "stitching_notes"), "Twin needle");
    EXPECT_EQ(record_text(*held, "collection"), "Wovens");
    auto at = module_->page()->index().shown_position("AB100");
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(module_->shown_row(*at).fields.value("collection", std::string()), "Wovens");
}

// Edit season reports a clash in a warning box instead of the field-by-field dialog, and a second
// save is taken as the decision to overwrite. The style goes FALL, WINTER by the other client,
// then SPRING.
TEST_P(TechPackStyleEditTest, EditSeasonNamesAnotherUsersSeasonAndASecondSaveIsTheUsersChoice) {
    start();
    tick("AB100");
    edit()->button("tech_pack_edit_season_button")->click();
    const auto& dialog = edit()->season_dialog();
    ASSERT_TRUE(dialog.dialog);
    RecordEdits theirs;
    // The path reaches into overview_data, so the clash is found on the nested season while the
    // top-level one is still FALL.
    theirs.cells = {CellEdit{Json::array({"overview_data", "season"}), "FALL", "WINTER", "Season"}};
    data::save_tech_pack_record_patch_edits_to_source(ctx(), "AB100", theirs);

    dialog.season->setCurrentIndex(dialog.season->findText("SPRING"));
    QString warning;
    answer_edit_box(&warning);
    dialog.save->click();
    wait_idle();
    // Searches for the sentence inside the text, so other wording around it does not matter. The
    // style code in front tells the user which of several ticked styles was refused.
    EXPECT_NE(warning.indexOf("AB100: Another user changed these values meanwhile: Season."), -1)
        << warning.toStdString();
    EXPECT_EQ(stored("AB100")["overview_data"]["season"], "WINTER");
    // The refused style stays ticked and the dialog stays open, so the second save below needs no
    // new selection.
    EXPECT_EQ(module_->checked_styles().size(), 1u);
    EXPECT_EQ(module_->checked_styles().count("AB100"), 1u);
    ASSERT_TRUE(shown(edit()->season_dialog().dialog));
    // The dialog now knows the stored season: saving again sets the user's.
    edit()->season_dialog().save->click();
    wait_idle();
    EXPECT_FALSE(shown(edit()->season_dialog().dialog));
    EXPECT_EQ(stored("AB100")["overview_data"]["season"], "SPRING");
    // Overwriting the season must not replace the whole overview_data object, or the brand would
    // be lost.
    EXPECT_EQ(stored("AB100")["overview_data"]["brand"], "B1");
}

// Checks both layers: the buttons are disabled, and the function behind one of them refuses as
// well. Image search changes no record and stays available.
TEST_P(TechPackStyleEditTest, WithoutThePermissionTheButtonsAreDisabled) {
    start("user");
    for (const char* key : {"tech_pack_add_style_button", "tech_pack_edit_button", "tech_pack_edit_season_button",
                            "tech_pack_delete_button"})
        EXPECT_FALSE(edit()->button(key)->isEnabled()) << key;
    EXPECT_TRUE(module_->image_search_button()->isEnabled());
    // A call that gets past the button does nothing either.
    edit()->open_add_tech_pack_style_dialog();
    EXPECT_FALSE(shown(edit()->add_dialog().dialog));
}

TEST_P(TechPackStyleEditTest, ExportWritesShownRowsWithFormulaLikeTextsAsText) {
    start();
    ASSERT_TRUE(app_);
    domain::ReportTemplates templates = data::load_report_templates_from_source(app_->data());
    // The saved template fixes the sheet's columns in this order, from style_code in column 1 to
    // pom_notes in column 5. The expected texts further down follow it.
    data::save_report_template_to_source(app_->data(), templates, "tech_pack",
                                    {"style_code", "collection", "factory", "overview_notes", "pom_notes"});
    const fs::path target = dir_.path() / "reports" / "tp.xlsx";
    fs::create_directories(target.parent_path());
    QString proposed;
    // Stands in for the file chooser, so no dialog waits for a person, and records the proposed
    // name. It captures locals by reference and is valid just within this test.
    edit()->choose_report_file = [&](const QString&, const QString& name) {
        proposed = name;
        return QString::fromStdString(target.string());
    };
    // Waits for the closing message box and not for running(), since that box is what tells the
    // user whether the report was written. Works on whatever is ticked at the time of the call.
    auto export_now = [&] {
        QString done;
        answer_edit_box(&done);
        edit()->button("tech_pack_export_button")->click();
        ASSERT_TRUE(test::wait_until([&] { return !done.isEmpty(); }, 30000));
        EXPECT_TRUE(done.contains("Report exported")) << done.toStdString();
    };

    // Nothing ticked: every shown row.
    export_now();
    EXPECT_TRUE(proposed.startsWith("tech_pack_report_")) << proposed.toStdString();
    docs::Workbook book = docs::read_xlsx(target);
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Tech Pack Report");
    // One header row plus two styles makes 3.
    EXPECT_EQ(book.sheets[0].last_row(), 3);
    // The row order is not assumed: CD200 is looked up by its code in column 1, and 0 means not
    // found because sheet rows count from 1.
    int cd_row = 0;
    for (int r = 2; r <= 3; ++r)
        if (book.sheets[0].find(r, 1) && book.sheets[0].find(r, 1)->text() == "CD200") cd_row = r;
    ASSERT_GT(cd_row, 0);
    const std::vector<std::string> expected = {"CD200", "=SUM(A1:A2)", "+84 factory", "-dash first", "@mention"};
    for (int c = 1; c <= 5; ++c) {
        // The cell must hold a string and no formula. Comparing the text alone would miss a
        // formula cell; for c = 2 the expected text is itself "=SUM(A1:A2)".
        const docs::Cell* cell = book.sheets[0].find(cd_row, c);
        ASSERT_NE(cell, nullptr) << c;
        EXPECT_FALSE(cell->is_formula()) << c;
        ASSERT_TRUE(std::holds_alternative<std::string>(cell->value)) << c;
        EXPECT_EQ(std::get<std::string>(cell->value), expected[c - 1]);
    }

    // With a tick: only the ticked row.
    tick("AB100");
    export_now();
    book = docs::read_xlsx(target);
    EXPECT_EQ(book.sheets[0].last_row(), 2);
    EXPECT_EQ(book.sheets[0].find(2, 1)->text(), "AB100");
}

// The seed holds files and signatures as two parallel lists: v1 with the a's, v2 with the b's.
// Removing the first file must remove the first signature too; otherwise v2 would end up paired
// with the signature of v1.
TEST_P(TechPackStyleEditTest, EditorDropsASourceFileWithItsOwnSignature) {
    start();
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100"));
    edit()->button("tech_pack_edit_button")->click();
    const auto& editor = edit()->editor();
    ASSERT_TRUE(editor.dialog);
    editor.source_files->setPlainText("/p/AB100_v2.pdf");
    editor.save->click();
    wait_idle();
    EXPECT_FALSE(shown(edit()->editor().dialog)) << edit()->editor().message->text().toStdString();
    const Record ab = stored("AB100");
    EXPECT_EQ(ab["source_files"], Json::array({"/p/AB100_v2.pdf"}));
    // After the edit each signature is stored together with its file's path, so the pairing no
    // longer depends on list positions.
    EXPECT_EQ(ab["source_file_signatures"],
              Json::array({{{"source_file", "/p/AB100_v2.pdf"}, {"signature", std::string(40, 'b')}}}));
    EXPECT_EQ(ab["bom_data"], STORED_BOM);
}

TEST_P(TechPackStyleEditTest, EditorTakesNewlyTypedSourceFileLines) {
    start();
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100"));
    edit()->button("tech_pack_edit_button")->click();
    const auto& editor = edit()->editor();
    ASSERT_TRUE(editor.dialog);
    // The typed line stands between the two known files, with spaces around it and an empty line
    // after it. It must be trimmed, the empty line ignored, and the new path stored after the
    // known ones.
    editor.source_files->setPlainText("/p/AB100_v1.pdf\n  /p/typed.pdf  \n\n/p/AB100_v2.pdf");
    editor.save->click();
    wait_idle();
    EXPECT_FALSE(shown(edit()->editor().dialog)) << edit()->editor().message->text().toStdString();
    const Record ab = stored("AB100");
    EXPECT_EQ(ab["source_files"], Json::array({"/p/AB100_v1.pdf", "/p/AB100_v2.pdf", "/p/typed.pdf"}));
    // The typed file has no signature; the imported ones keep theirs.
    EXPECT_EQ(ab["source_file_signatures"],
              Json::array({{{"source_file", "/p/AB100_v1.pdf"}, {"signature", std::string(40, 'a')}},
                           {{"source_file", "/p/AB100_v2.pdf"}, {"signature", std::string(40, 'b')}}}));
}

// Delete hides a style and keeps its record; adding the same code brings it back with its old
// content. The test follows AB100 through both steps while EF300, hidden by another client, must
// stay hidden.
TEST_P(TechPackStyleEditTest, DeleteStyleHidesAndAddStyleShowsItAgainKeepingItsContent) {
    start();
    // Nothing ticked and no selected row: nothing happens.
    module_->search_entry()->setText("no-such-style");
    module_->commit_search();
    edit()->button("tech_pack_delete_button")->click();
    // Read right after the click without waiting: no background work may have been started.
    EXPECT_EQ(edit()->running(), 0);
    module_->clear_filters();

    // Another client hides a style of its own meanwhile; both stay hidden.
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "EF300"}, {"season", "FALL"}});
    data::change_tech_pack_hidden_styles_in_source(ctx(), {"EF300"}, {});
    // A tick outranks the selected row. With AB100 ticked and CD200 selected, the question must
    // speak of 1 style and CD200 must remain.
    tick("AB100");
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("CD200"));  // selected, not ticked
    // Without a filter, a style missing from the list below can be put down to the deletion and
    // not to the search.
    module_->clear_filters();
    QString question;
    answer_edit_box(&question, QMessageBox::Yes);
    edit()->button("tech_pack_delete_button")->click();
    wait_idle();
    EXPECT_EQ(question, "Delete Style\nDelete or hide 1 selected Tech Pack style(s) from this module?");
    EXPECT_EQ(status(), "Selected Tech Pack styles were removed from this module.");
    EXPECT_FALSE(module_->page()->index().shown_position("AB100"));
    EXPECT_TRUE(module_->page()->index().shown_position("CD200"));
    const auto hidden = data::load_tech_pack_hidden_styles_from_source(ctx()).styles;
    // EF300 was hidden after this window had loaded. Saving the window's own list as a whole would
    // have dropped it, so the deletion has to send just its change.
    EXPECT_EQ(hidden, (std::set<std::string>{"AB100", "EF300"}));

    // Add style: validation first.
    edit()->button("tech_pack_add_style_button")->click();
    const auto& add = edit()->add_dialog();
    ASSERT_TRUE(add.dialog);
    add.save->click();
    EXPECT_EQ(add.message->text(), "Please enter a style.");
    // The code is normalised before the duplicate check: cd-200 becomes CD200, which exists and is
    // shown. Return in the style box counts as Save.
    add.style->setText("cd-200");
    QTest::keyClick(add.style, Qt::Key_Return);
    EXPECT_EQ(add.message->text(), "Style CD200 already exists.");

    // The hidden style's code: its record is kept, its season patched, and it shows again.
    add.style->setText("ab-100");
    add.season->setCurrentIndex(add.season->findText("SPRING"));
    add.season_year->setText("2027");
    add.save->click();
    EXPECT_FALSE(add.save->isEnabled());
    wait_idle();
    EXPECT_FALSE(shown(edit()->add_dialog().dialog));
    EXPECT_EQ(status(), "Added Tech Pack style AB100.");
    ASSERT_FALSE(stored("AB100").empty()) << status().toStdString();
    const Record ab = stored("AB100");
    EXPECT_EQ(ab["bom_data"], STORED_BOM);
    EXPECT_EQ(ab["factory"], "F1");
    EXPECT_EQ(ab["season"], "SPRING");
    EXPECT_EQ(ab["season_year"], "27");
    // Kept, not replaced (PostgreSQL gives the stamp its offset).
    EXPECT_EQ(ab.value("created_at", std::string()).substr(0, 19), "2025-01-10 09:00:00");
    // Just AB100 leaves the hidden set; the other client's entry is untouched.
    EXPECT_EQ(data::load_tech_pack_hidden_styles_from_source(ctx()).styles, (std::set<std::string>{"EF300"}));
    // The added style becomes the selected row, so the next command applies to it.
    EXPECT_EQ(module_->page()->selected_id(), "AB100");

    // A new code creates its record.
    edit()->button("tech_pack_add_style_button")->click();
    ASSERT_TRUE(edit()->add_dialog().dialog);
    edit()->add_dialog().style->setText("gh-400");
    edit()->add_dialog().save->click();
    wait_idle();
    const Record gh = stored("GH400");
    ASSERT_FALSE(gh.empty()) << status().toStdString();
    EXPECT_EQ(gh["style_code"], "GH400");
    EXPECT_FALSE(gh.value("created_at", std::string()).empty());
}

// Pictures of the four dialogs and the toolbar for a person to look at. Runs
// only when MORAVEL_TP_EDIT_SHOTS names a folder.
TEST_P(TechPackStyleEditTest, EditorAndEditSeasonSavesReachTheStylesOpenDetailWindow) {
    // A detail window opened beforehand must follow saves made elsewhere in the module, first from
    // the style editor and then from Edit season, while staying the same window object.
    start();
    // The second argument true also opens the style's detail window; without it the row is just
    // selected.
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100", true));
    QPointer<TechPackDetailWindow> window = find_tech_pack_detail_window(*app_, "AB100");
    ASSERT_NE(window, nullptr);
    // Finds the table and row anew on each call, so no table pointer is kept across a save. The
    // bracketed texts show in a failed comparison whether the table or the row was absent.
    auto hierarchy = [&](const QString& label) {
        auto* table = window->findChild<DataTable*>("tech_pack_detail_overview_hierarchy");
        if (!table) return QStringLiteral("<no table>");
        for (int i = 0; i < table->table_model()->size(); ++i)
            if (table->table_model()->value(i, "field") == label) return table->table_model()->value(i, "value");
        return QStringLiteral("<no row>");
    };
    EXPECT_EQ(hierarchy("Season"), "FALL");
    EXPECT_EQ(hierarchy("Brand"), "B1");

    // The style editor's save shows in the open window at once.
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100"));
    edit()->button("tech_pack_edit_button")->click();
    const auto& editor = edit()->editor();
    ASSERT_TRUE(editor.dialog);
    editor.season->setCurrentIndex(editor.season->findText("SPRING"));
    editor.season_year->setText("27");
    editor.save->click();
    wait_idle();
    ASSERT_FALSE(shown(edit()->editor().dialog)) << edit()->editor().message->text().toStdString();
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(hierarchy("Season"), "SPRING");
    EXPECT_EQ(hierarchy("Season Year"), "27");
    EXPECT_EQ(record_text(*window->row(), "season_display"), "SPRING-27");
    // The stamp is compared with one computed from the freshly loaded record, so the window has to
    // know the stored state it is showing and not just display the new texts.
    EXPECT_EQ(window->record_stamp(), domain::techpack::tech_pack_record_stamp(stored("AB100")));
    // The window is the same one on the next opening: it already shows the save.
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100", true));
    EXPECT_EQ(find_tech_pack_detail_window(*app_, "AB100"), window.data());

    // Edit season over two ticked styles reaches the window too.
    module_->clear_filters();
    tick("AB100");
    tick("CD200");
    edit()->button("tech_pack_edit_season_button")->click();
    const auto& dialog = edit()->season_dialog();
    ASSERT_TRUE(dialog.dialog);
    // Fails here with a clear cause if the choice is absent, instead of saving an empty season.
    ASSERT_GE(dialog.season->findText("SPRING"), 0);
    dialog.season->setCurrentIndex(dialog.season->findText("SPRING"));
    dialog.season_year->setText("2028");
    dialog.save->click();
    wait_idle();
    EXPECT_EQ(status(), "Updated season for 2 Tech Pack style(s).");
    EXPECT_EQ(hierarchy("Season"), "SPRING");
    EXPECT_EQ(hierarchy("Season Year"), "28");
    // The season was SPRING already, so the change shows in the year: 2028 is stored as 28, and
    // the identity must be rebuilt from it.
    EXPECT_EQ(record_text(*window->row(), "style_identity"), "AB100 SPRING-28");
    EXPECT_EQ(find_tech_pack_detail_window(*app_, "AB100"), window.data());
}

TEST_P(TechPackStyleEditTest, ScreenshotsForReview) {
    const QString shots = qEnvironmentVariable("MORAVEL_TP_EDIT_SHOTS");
    // Also skipped on PostgreSQL, so a run writes one set of pictures. Skipping before start()
    // leaves app_ null, which TearDown allows for.
    if (shots.isEmpty() || postgres()) GTEST_SKIP() << "MORAVEL_TP_EDIT_SHOTS is not set";
    fs::create_directories(shots.toStdString());
    start();
    auto save = [&](QWidget* widget, const char* name) {
        // The short wait runs the event loop so that layout and painting are done before the
        // widget is grabbed.
        QTest::qWait(200);
        widget->grab().save(shots + "/" + name + ".png");
    };
    save(app_->main_window(), "page");
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("AB100"));
    edit()->button("tech_pack_edit_button")->click();
    ASSERT_TRUE(edit()->editor().dialog);
    save(edit()->editor().dialog, "editor");
    edit()->editor().dialog->close();
    edit()->button("tech_pack_add_style_button")->click();
    ASSERT_TRUE(edit()->add_dialog().dialog);
    edit()->add_dialog().save->click();  // the empty-style message
    save(edit()->add_dialog().dialog, "add_style");
    edit()->add_dialog().dialog->close();
    module_->clear_filters();
    tick("AB100");
    tick("CD200");
    edit()->button("tech_pack_edit_season_button")->click();
    ASSERT_TRUE(edit()->season_dialog().dialog);
    save(edit()->season_dialog().dialog, "edit_season");
    edit()->season_dialog().dialog->close();
    // Set up before the click, because the question is modal and needs answering while it is open.
    // It is answered with No after the picture, so nothing gets hidden.
    test::when_modal([&](QWidget* modal) {
        modal->grab().save(shots + "/delete_confirm.png");
        if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::No)->click();
    });
    edit()->button("tech_pack_delete_button")->click();
}

// Registers the suite for the stores it is to run on. The TEST_P bodies above are templates and
// would not run without an instantiation.
MORAVEL_STORE_TEST_SUITE(TechPackStyleEditTest);
