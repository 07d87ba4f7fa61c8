// The role pages against the real moravel-server: the account grid, its
// in-place changes, the new-account dialog, the password reset and the
// permission editor, as administrators and moderators use them.
#include "core/json_truth.h"
#include "data/admin/account_source.h"
#include "data/hr/employee_store.h"
#include "gui/admin/account_dialogs.h"
#include "gui/admin/account_panel.h"
#include "gui/admin/role_page_module.h"
#include "gui/hr/hr_module.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/list_page.h"
#include "gui/shell/detail_tab.h"
#include "net/server_api.h"
#include "store/accounts.h"
#include "domain/hr/records.h"
#include "store/hr.h"
#include "store/permissions_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Pairs of visible sibling widgets whose frames overlap, named for the failure message.
void role_page_overlaps(QWidget* parent, std::vector<std::string>& out) {
    // Goes down the tree one parent at a time: the visible children of this parent are compared
    // with each other, and the call below does the same inside each child. Results are appended to
    // out, so a caller that uses the list again has to clear it first.
    std::vector<QWidget*> shown;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // A child that is a window of its own, such as an open dialog, has its geometry in screen
        // coordinates and may well lie over the page, so it is no sibling to compare.
        if (!widget || !widget->isVisible() || widget->isWindow()) continue;
        shown.push_back(widget);
        role_page_overlaps(widget, out);
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            // Siblings share a parent and geometry() is relative to it, so the rectangles compare
            // without mapping.
            QRect a = shown[i]->geometry(), b = shown[j]->geometry();
            if (a.intersects(b) && !a.intersected(b).isEmpty())
                out.push_back(std::string(shown[i]->metaObject()->className()) + " '" +
                              shown[i]->objectName().toStdString() + "' over " + shown[j]->metaObject()->className());
        }
}

// Texts that show a catalogue key instead of its text.
void role_page_raw_texts(QWidget* root, std::vector<std::string>& out) {
    auto raw = [](const QString& text) {
        return text.contains(QLatin1Char('_')) && !text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('@'));
    };
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible() && raw(label->text())) out.push_back(label->text().toStdString());
    for (auto* button : root->findChildren<QPushButton*>())
        if (button->isVisible() && raw(button->text())) out.push_back(button->text().toStdString());
    for (auto* check : root->findChildren<QCheckBox*>())
        if (check->isVisible() && raw(check->text())) out.push_back(check->text().toStdString());
}

// Finds the first visible top-level widget of type T that passes match; an empty match accepts the
// first one found. Hidden widgets are passed over, since a closed dialog may still exist.
// dynamic_cast works for a T without Q_OBJECT too, which qobject_cast would refuse. Gives nullptr
// when nothing fits.
template <class T>
T* shown_dialog(const std::function<bool(T*)>& match = {}) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible() && (!match || match(found))) return found;
    return nullptr;
}

// Answers the next message box with `button`.
void answer_role_page_box(QMessageBox::StandardButton button) {
    // Has to be called before the click that opens the box: a modal box holds that click until it
    // is answered, and the timer then fires in the box's own event loop. It fires once and does
    // nothing if no box is visible at that moment.
    QTimer::singleShot(0, [button] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                box->button(button)->click();
                return;
            }
    });
}

}  // namespace

// A test seeds accounts in the store, calls start() to sign in and load a page, and acts through
// panel_ and the grid. What the page shows is then compared with stored(), which reads the
// database directly and so does not depend on what the page believes.
class RolePages : public test::SignedInServerTest {
protected:
    // A signed-in app with the three role pages, shown on the page of `role`.
    void start(const std::string& email, const std::string& role, const std::string& token, QSize size = {1240, 760},
               bool with_hr = false) {
        AppStart start;
        start.current_user = {{"email", email}, {"display_name", "Signed In"}, {"role", role}, {"session_token", token}};
        // Each factory leaves a plain pointer to its page in pages_, while the app owns the page.
        // After app_.reset() these pointers and panel_ are dead until the next start() fills them
        // again.
        for (const char* key : {"admin", "moderate", "user"})
            start.modules.push_back([this, key](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                auto page = std::make_unique<RolePageModule>(app, key);
                pages_[key] = page.get();
                return page;
            });
        if (with_hr) start.modules.push_back(test::made_module(hr_));
        // Set before the app is made, so that its first requests already carry the token of the
        // account that signs in.
        net::set_session_token(token);
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        // The role doubles as the module's key, so an account lands on the page of its own role.
        app_->switch_module(role);
        ASSERT_TRUE(test::wait_for_module_load(*app_, role, 15000));
        panel_ = pages_[role]->panel();
    }
    ListPage* page() const { return panel_->page(); }
    DataTableModel* grid() const { return page()->table()->table_model(); }
    std::vector<std::string> shown_emails() const {
        std::vector<std::string> out;
        for (int row = 0; row < grid()->size(); ++row) out.push_back(grid()->value(row, "email").toStdString());
        return out;
    }
    // Negative when the grid has no such account; the tests use that to wait for a row to come or
    // go.
    int row_of(const std::string& email) const { return grid()->row_of(QString::fromStdString(email)); }
    QModelIndex cell(const std::string& email, const char* column) const {
        return grid()->index(row_of(email), grid()->column_index(QString::fromLatin1(column)));
    }
    QString cell_text(const std::string& email, const char* column) const { return cell(email, column).data().toString(); }
    void tick(const std::string& email) { page()->set_ticked(email, true); }
    // Picks a label in a row's chooser through the grid's delegate, as a click does.
    void choose(const std::string& email, const char* column, const QString& label) {
        QModelIndex index = cell(email, column);
        page()->table()->setCurrentIndex(index);
        page()->table()->edit(index);
        // The delegate's editor is a child of the table, so it is found there once edit() has
        // opened it. A cell that may not be edited gives no chooser and the assert reports it.
        auto* chooser = page()->table()->findChild<QComboBox*>();
        ASSERT_TRUE(chooser) << "no chooser opened";
        int at = chooser->findText(label);
        ASSERT_GE(at, 0);
        chooser->setCurrentIndex(at);
        // Qt sends activated only for a choice made by the user, and setCurrentIndex does not
        // count as one. Without this line the chooser would show the new label and the grid would
        // not hear of it.
        emit chooser->activated(at);
    }
    // An account that does not exist gives an empty record instead of a failure, so it can be
    // polled inside a wait.
    Record stored(const std::string& email) {
        auto user = store::get_user_by_email(db_path_, email);
        return user ? *user : Record();
    }
    void shoot(QWidget* widget, const std::string& name) {
        const QString shots = qEnvironmentVariable("MORAVEL_ADMIN_SHOTS");
        // Does nothing unless the variable names a folder, and skips the PostgreSQL run, whose
        // pictures would replace those of the other store under the same names.
        if (shots.isEmpty() || postgres()) return;
        QApplication::processEvents();
        widget->grab().save(shots + "/" + QString::fromStdString(name) + ".png");
    }
    // Opens the editor, as an administrator, on worker@x.com: a user whose
    // override turns on action.bom.delete, which the role leaves off.
    PermissionEditorDialog* open_editor_on_an_override() {
        make_account("worker@x.com", "user");
        // The settings are one document: it is loaded whole, given the worker's entry and saved
        // whole, so that entries of other accounts survive. The role stays "user"; the override
        // alone turns the switch on.
        Json settings = store::load_permission_settings_from_db(db_path_);
        settings["user_overrides"]["worker@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.bom.delete", true}}}};
        store::save_permission_settings_to_db(db_path_, settings);
        start("editor@x.com", "admin", token_);
        tick("worker@x.com");
        panel_->edit_button()->click();
        auto* editor = shown_dialog<PermissionEditorDialog>();
        // The switches are filled by a load that ends after the dialog has opened. Reading or
        // setting one before that would work on values that the load replaces.
        if (editor) EXPECT_TRUE(test::wait_until([&] { return editor->loaded(); }));
        return editor;
    }
    std::map<std::string, RolePageModule*> pages_;
    AccountPanel* panel_ = nullptr;
    HrModule* hr_ = nullptr;
};

TEST_P(RolePages, AnAdministratorChangesARowInPlaceAndSeesItAtOnce) {
    make_account("mod@x.com", "moderate");
    // Registered the way a newcomer is, so this account still waits for approval, unlike those
    // from make_account.
    store::register_user(db_path_, "new@x.com", "secret-pass", "New Person", "user");
    make_account("worker@x.com", "user");
    start("editor@x.com", "admin", token_);
    EXPECT_EQ(shown_emails(), (std::vector<std::string>{"editor@x.com", "mod@x.com", "new@x.com", "worker@x.com"}));

    // The own row is shown as stored.
    for (const char* column : {"role", "approval_status", "is_active"})
        EXPECT_FALSE(grid()->flags(cell("editor@x.com", column)) & Qt::ItemIsEditable);
    {
        test::StallWatch watch("approving a row");
        choose("new@x.com", "approval_status", "Approved");
        // The store is awaited first and the grid second, because the row shows the server's
        // answer a little later. One choice changes two columns: approving also makes the account
        // active.
        ASSERT_TRUE(test::wait_until([&] { return record_text(stored("new@x.com"), "approval_status") == "approved"; }));
        ASSERT_TRUE(test::wait_until([&] {
            return cell_text("new@x.com", "is_active") == "Yes";
        }));
    }
    EXPECT_EQ(stored("new@x.com")["is_active"], 1);
    EXPECT_EQ(cell_text("new@x.com", "approval_status"), "Approved");

    // Another administrator made the worker a moderator meanwhile: the row shows it and the dialog names it.
    store::update_user_role(db_path_, "worker@x.com", "moderate");
    // Armed before the choice, since a modal dialog would hold the test. Rejecting it gives up the
    // wish for Admin, so both the row and the store have to end at the other administrator's
    // "moderate".
    QTimer::singleShot(300, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
                dialog->reject();
    });
    choose("worker@x.com", "role", "Admin");
    ASSERT_TRUE(test::wait_until([&] { return cell_text("worker@x.com", "role") == "Moderate"; }));
    EXPECT_EQ(record_text(stored("worker@x.com"), "role"), "moderate");
}

TEST_P(RolePages, ANewAccountBringsItsEmployeeAndShowsItsPasswordOnce) {
    start("editor@x.com", "admin", token_);
    panel_->new_button()->click();
    // Online, the list names the server's accounts.
    EXPECT_EQ(page()->title_label()->text(), QStringLiteral("Accounts on the server"));
    auto* dialog = shown_dialog<NewAccountDialog>();
    ASSERT_TRUE(dialog);
    // The button says what it does: the dialog makes an account, not a template.
    EXPECT_EQ(dialog->save_button()->text(), QStringLiteral("Create Account"));
    // Both entries are typed untidily on purpose. The number loses its space, gets capitals and
    // has its digits filled up to three, so "ab 12" becomes "AB012". The address loses its outer
    // spaces and its capitals, and its part before the @ becomes the display name.
    dialog->employee_id_entry()->setText("ab 12");
    dialog->email_entry()->setText("  New.Person@X.com ");
    dialog->save_button()->click();
    ASSERT_TRUE(test::wait_until([] { return shown_dialog<PasswordsOnceDialog>() != nullptr; }, 10000));
    auto* shown = shown_dialog<PasswordsOnceDialog>();
    ASSERT_EQ(shown->password_entries.size(), 1u);
    std::string password = shown->password_entries[0]->text().toStdString();
    // Signing in with the text read from the dialog proves that the password shown is the one
    // stored.
    EXPECT_TRUE(store::authenticate_user(db_path_, "new.person@x.com", password));
    auto employees = store::list_hr_employees(db_path_, hr::hr_record_rules());
    ASSERT_EQ(employees.size(), 1u);
    EXPECT_EQ(employees[0]["employee_id"], "AB012");
    EXPECT_EQ(employees[0]["user_email"], "new.person@x.com");
    EXPECT_EQ(record_text(stored("new.person@x.com"), "display_name"), "new.person");
    ASSERT_TRUE(test::wait_until([&] { return row_of("new.person@x.com") >= 0; }));
    // Closed so that the second half starts without the password dialog of the first account on
    // the screen.
    shown->close();

    // A taken e-mail is told in the dialog's status line and creates nothing.
    panel_->new_button()->click();
    dialog = shown_dialog<NewAccountDialog>();
    ASSERT_TRUE(dialog);
    // The number E9 is free, so the refusal can come only from the address. The count below proves
    // that no employee was left behind by the account that failed.
    dialog->employee_id_entry()->setText("E9");
    dialog->email_entry()->setText("new.person@x.com");
    dialog->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return dialog->status_label()->text() == "This email already has an account."; }));
    EXPECT_EQ(store::list_hr_employees(db_path_, hr::hr_record_rules()).size(), 1u);
    dialog->close();
}

TEST_P(RolePages, AResetShowsNewPasswordsAndADeleteKeepsTheEmployeeUnlinked) {
    make_account("worker@x.com", "user");
    store::create_hr_employee(db_path_, hr::hr_record_rules(), Json{{"employee_id", "W1"}, {"user_email", "worker@x.com"}, {"full_name", "W"}});
    // The HR module is started too, because the last check follows the delete into its list.
    start("editor@x.com", "admin", token_, {1240, 760}, true);
    // The HR list as loaded before the delete.
    auto linked_account = [&]() -> std::string {
        // A list that is not loaded, or does not hold exactly one row, gives a marker text instead
        // of an empty one. The end of the test waits for an empty link, and a list still loading
        // must not pass for that.
        const data::Snapshot rows = app_->records<data::hr::EmployeeStore>().snapshot();
        return rows->loaded && rows->rows.size() == 1 ? record_text(*rows->rows.front(), "user_email") : "(not loaded)";
    };
    app_->load_module_data("hr", LoadRequest{});
    ASSERT_TRUE(test::wait_until([&] { return linked_account() == "worker@x.com"; }, 10000)) << linked_account();
    tick("worker@x.com");
    // The answer is prepared before the click because the confirmation box opens during it.
    answer_role_page_box(QMessageBox::Yes);
    panel_->reset_button()->click();
    ASSERT_TRUE(test::wait_until([] { return shown_dialog<PasswordsOnceDialog>() != nullptr; }, 10000));
    std::string password = shown_dialog<PasswordsOnceDialog>()->password_entries[0]->text().toStdString();
    EXPECT_TRUE(store::authenticate_user(db_path_, "worker@x.com", password));
    // The old password has to stop working; a reset that only added a new one would fail here.
    EXPECT_FALSE(store::authenticate_user(db_path_, "worker@x.com", "secret-pass"));
    shown_dialog<PasswordsOnceDialog>()->close();

    // The worker is still ticked from the reset, so the delete is asked for two accounts, one of
    // them the administrator's own. The worker goes and the own account has to stay.
    tick("editor@x.com");
    answer_role_page_box(QMessageBox::Yes);
    panel_->delete_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return row_of("worker@x.com") < 0; }, 10000));
    EXPECT_FALSE(store::get_user_by_email(db_path_, "worker@x.com"));
    EXPECT_TRUE(store::get_user_by_email(db_path_, "editor@x.com"));
    auto employees = store::list_hr_employees(db_path_, hr::hr_record_rules());
    ASSERT_EQ(employees.size(), 1u);
    // The employee survives the account; just the link to it is emptied.
    EXPECT_EQ(employees[0]["user_email"], "");
    // The HR list follows without a refresh by hand.
    EXPECT_TRUE(test::wait_until([&] { return linked_account().empty(); }, 10000)) << linked_account();
}

TEST_P(RolePages, TheEditorSavesTheChangedSwitchesAndAModeratorChangesOnlyWhatTheyHold) {
    make_account("worker@x.com", "user");
    start("editor@x.com", "admin", token_);
    tick("worker@x.com");
    panel_->edit_button()->click();
    auto* editor = shown_dialog<PermissionEditorDialog>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(test::wait_until([&] { return editor->loaded(); }));
    EXPECT_FALSE(editor->check("action.bom.delete")->isChecked());
    // Left unsaved on purpose while the language changes twice: a relabelling that reloaded the
    // switches would lose it.
    editor->check("action.bom.delete")->setChecked(true);
    // A language change relabels the open editor and keeps the unsaved check.
    app_->texts().set_current_language("vi");
    app_->main_window()->update_translations();
    EXPECT_TRUE(editor->check("action.bom.delete")->isChecked());
    app_->texts().set_current_language("en");
    app_->main_window()->update_translations();
    editor->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return editor->status_label()->text() == "Permissions saved."; }, 10000));
    Json settings = store::load_permission_settings_from_db(db_path_);
    // Asks for the effective value, the role's default with the override laid over it, since that
    // is what decides what the worker may do.
    EXPECT_TRUE(get_effective_permission_map(settings, "user", "worker@x.com")["action.bom.delete"].get<bool>());
    editor->close();
    // The first app has to go before another account signs in. The pointers into it are dead from
    // here until start() sets them again.
    app_.reset();

    // A moderator without BOM: the BOM checks are off and the moderator's panel lists standard users only.
    std::string moderator = seed_session("mod@x.com", "moderate");
    // The moderator loses the BOM module and its delete action. The settings were read after the
    // editor had saved, so writing them back whole keeps the worker's new override, which the
    // checks below rely on.
    Json mod = {{"role_hint", "moderate"}, {"modules", {{"bom", false}}}, {"actions", {{"action.bom.delete", false}}}};
    settings["user_overrides"]["mod@x.com"] = mod;
    store::save_permission_settings_to_db(db_path_, settings);
    start("mod@x.com", "moderate", moderator);
    // Neither the administrator nor the moderator's own account is listed.
    EXPECT_EQ(shown_emails(), (std::vector<std::string>{"worker@x.com"}));
    EXPECT_FALSE(grid()->flags(cell("worker@x.com", "role")) & Qt::ItemIsEditable);
    tick("worker@x.com");
    panel_->edit_button()->click();
    editor = shown_dialog<PermissionEditorDialog>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(test::wait_until([&] { return editor->loaded(); }));
    EXPECT_FALSE(editor->check("module.bom")->isEnabled());
    EXPECT_FALSE(editor->check("action.bom.delete")->isEnabled());
    // The switch is locked for the moderator but still shows what the worker holds, not what the
    // moderator lacks.
    EXPECT_TRUE(editor->check("action.bom.delete")->isChecked());
    EXPECT_FALSE(editor->role_chooser()->isEnabled());
    editor->check("action.samples.delete")->setChecked(true);
    editor->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return editor->status_label()->text() == "Permissions saved."; }, 10000));
    settings = store::load_permission_settings_from_db(db_path_);
    Json now = get_effective_permission_map(settings, "user", "worker@x.com");
    EXPECT_TRUE(now["action.samples.delete"].get<bool>());
    // A save by someone who may not touch this switch must leave it on, although the moderator
    // does not hold it.
    EXPECT_TRUE(now["action.bom.delete"].get<bool>());
    editor->close();
}

// The switches an account holds apart from its role's defaults are marked;
// "Use role defaults" gives the role's switches back and keeps no override.
TEST_P(RolePages, TheEditorMarksTheSwitchesThatDifferFromTheRole) {
    auto* editor = open_editor_on_an_override();
    // The helper gives nullptr if the editor did not open, so the pointer is tested before it is
    // used.
    ASSERT_TRUE(editor && editor->loaded());
    EXPECT_TRUE(editor->check("action.bom.delete")->isChecked());
    EXPECT_TRUE(editor->marked("action.bom.delete"));
    EXPECT_FALSE(editor->marked("action.bom.new"));
    EXPECT_FALSE(editor->check("action.bom.delete")->toolTip().isEmpty());
    // A check set back to the role's value loses its mark; one set apart gains it.
    editor->check("action.bom.delete")->setChecked(false);
    EXPECT_FALSE(editor->marked("action.bom.delete"));
    // The role has this switch on, so turning it off sets the account apart, the reverse of
    // action.bom.delete above.
    editor->check("action.bom.new")->setChecked(false);
    EXPECT_TRUE(editor->marked("action.bom.new"));
    editor->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return editor->status_label()->text() == "Permissions saved."; }, 10000));
    Json held = store::load_permission_settings_from_db(db_path_)["user_overrides"]["worker@x.com"];
    // Only switches that differ from the role are stored. action.bom.delete is back at the role's
    // value, so its entry is dropped and not kept as false; action.bom.new remains as the single
    // entry.
    EXPECT_EQ(held["actions"], Json({{"action.bom.new", false}}));
    EXPECT_TRUE(held["modules"].empty());
    EXPECT_TRUE(editor->marked("action.bom.new"));

    // The text of the first save would satisfy the next wait at once, before the reset had been
    // stored.
    editor->status_label()->clear();
    for (QPushButton* button : editor->findChildren<QPushButton*>())
        if (button->text() == app_->t("permission_use_role_defaults")) button->click();
    ASSERT_TRUE(test::wait_until([&] { return editor->status_label()->text() == "Permissions saved."; }, 10000));
    // The account's whole entry is gone, not merely emptied, so a later change of the role's
    // defaults reaches this account too.
    EXPECT_FALSE(store::load_permission_settings_from_db(db_path_)["user_overrides"].contains("worker@x.com"));
    EXPECT_TRUE(editor->check("action.bom.new")->isChecked());
    for (const auto& key : {"action.bom.new", "action.bom.delete", "module.bom"}) EXPECT_FALSE(editor->marked(key)) << key;
    editor->close();
}

// "Use role defaults" undoes only the override the editor showed: a switch
// another administrator set meanwhile is named in the conflict dialog by its
// label, nothing is stored, and Reload shows it; the next reset goes through.
TEST_P(RolePages, UseRoleDefaultsNamesASwitchAnotherSetMeanwhile) {
    auto* editor = open_editor_on_an_override();
    ASSERT_TRUE(editor && editor->loaded());
    // The role turns this switch on. The other administrator's change below turns it off, so the
    // editor now shows a value that is out of date.
    ASSERT_TRUE(editor->check("action.bom.new")->isChecked());

    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["worker@x.com"]["actions"]["action.bom.new"] = false;
    store::save_permission_settings_to_db(db_path_, settings);
    // Read back instead of taken from the local copy, so the later comparison is between two
    // values in the form the store gives them.
    const Json stored_override = store::load_permission_settings_from_db(db_path_)["user_overrides"]["worker@x.com"];
    QStringList named;
    QTimer answer;
    // The conflict dialog comes when the server has answered, at no fixed moment, so a repeating
    // timer looks for it every 20 ms. It stops itself before clicking, so the dialog is read and
    // answered once.
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = shown_dialog<EditConflictDialog>();
        if (!dialog) return;
        answer.stop();
        for (int row = 0; row < dialog->table()->rowCount(); ++row) named << dialog->table()->item(row, 0)->text();
        dialog->findChild<QPushButton*>(QStringLiteral("edit_conflict_reload"))->click();
    });
    answer.start();
    auto use_role_defaults = [&] {
        for (QPushButton* button : editor->findChildren<QPushButton*>())
            if (button->text() == app_->t("permission_use_role_defaults")) button->click();
    };
    use_role_defaults();
    // Waits for the dialog to have been read and for Reload to have reached the switch; either
    // alone could be true too early.
    ASSERT_TRUE(test::wait_until([&] { return !named.isEmpty() && !editor->check("action.bom.new")->isChecked(); }, 10000));
    // Just one label is named. action.bom.delete is also overridden, but the editor had shown that
    // override, so undoing it is no conflict.
    EXPECT_EQ(named, QStringList{editor->check("action.bom.new")->text()});
    EXPECT_EQ(store::load_permission_settings_from_db(db_path_)["user_overrides"]["worker@x.com"], stored_override);
    EXPECT_TRUE(editor->marked("action.bom.new"));

    // After Reload the editor needs a moment until it takes a new order; the save button being
    // enabled again is the sign.
    ASSERT_TRUE(test::wait_until([&] { return editor->save_button()->isEnabled(); }));
    use_role_defaults();
    ASSERT_TRUE(test::wait_until([&] { return editor->status_label()->text() == "Permissions saved."; }, 10000));
    EXPECT_FALSE(store::load_permission_settings_from_db(db_path_)["user_overrides"].contains("worker@x.com"));
    // Both switches are back at the role's values: new on, delete off. The other administrator's
    // change goes this time because the editor had shown it.
    EXPECT_TRUE(editor->check("action.bom.new")->isChecked());
    EXPECT_FALSE(editor->check("action.bom.delete")->isChecked());
    editor->close();
}

// A language change relabels the grid at once and makes the index of its
// texts on a worker; accounts that arrive meanwhile keep their own index.
TEST_P(RolePages, ALanguageChangeMakesTheGridIndexOnAWorker) {
    start("editor@x.com", "admin", token_);
    // Numbered accounts whose even numbers are inactive through i % 2, so half of an even count is
    // found by the label for "No": 1500 of 3000, and 5 of 10. The prefix tells the two batches
    // apart.
    auto accounts = [](int count, const std::string& prefix) {
        std::vector<Record> out;
        for (int i = 0; i < count; ++i)
            out.push_back(Record{{"email", prefix + std::to_string(i) + "@x.com"}, {"display_name", "P " + std::to_string(i)},
                                 {"role", "user"}, {"approval_status", "approved"}, {"is_active", i % 2},
                                 {"created_at", "2026-01-02 08:00:00"}});
        return out;
    };
    // Handed to the panel directly, without the server. The large number makes building the index
    // take long enough for the pending state to be seen.
    panel_->set_accounts(accounts(3000, "p"));
    ASSERT_EQ(page()->shown_count(), 3000u);
    // The filter finds the inactive accounts by the label the language gives them.
    auto find_inactive = [&](const char* label) {
        page()->bar()->search_entry()->setText(label);
        // The search is applied with Return, as a user does; setText alone is not relied on.
        QTest::keyClick(page()->bar()->search_entry(), Qt::Key_Return);
        return int(page()->shown_count());
    };
    ASSERT_EQ(find_inactive("No"), 1500);

    app_->texts().set_current_language("vi");
    app_->main_window()->update_translations();
    // Checked with no event loop in between: the grid already speaks Vietnamese while the index
    // for searching is still being made.
    EXPECT_TRUE(page()->texts_pending());
    EXPECT_EQ(grid()->value(0, "is_active"), "Khong");
    ASSERT_TRUE(test::wait_until([&] { return !page()->texts_pending(); }, 15000));
    // The search finds the same accounts by the new label, so the finished index holds the new
    // language's texts.
    EXPECT_EQ(find_inactive("Khong"), 1500);

    // New accounts land before the index of the old ones: theirs stands.
    app_->texts().set_current_language("en");
    app_->main_window()->update_translations();
    // An assert, because the case below means something only if the old accounts' index is still
    // on its way.
    ASSERT_TRUE(page()->texts_pending());
    panel_->set_accounts(accounts(10, "q"));
    EXPECT_FALSE(page()->texts_pending());
    // Time for the old accounts' index to land (and be dropped).
    QTest::qWait(2000);
    // If the late index of the 3000 old accounts had replaced the one for the ten new accounts,
    // this search would not give 5, the numbers 0, 2, 4, 6 and 8.
    EXPECT_EQ(find_inactive("No"), 5);
    EXPECT_EQ(panel_->accounts().size(), 10u);
}

TEST_P(RolePages, PagesLookFinishedInBothLanguages) {
    make_account("mod@x.com", "moderate");
    make_account("worker@x.com", "user");
    for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
        start("editor@x.com", "admin", token_, size);
        // The edit button works on the ticked account, and the tick has to last through both
        // languages.
        tick("worker@x.com");
        for (const char* language : {"en", "vi"}) {
            app_->texts().set_current_language(language);
            app_->main_window()->update_translations();
            // Lets the layout follow the new texts before positions are measured.
            QApplication::processEvents();
            std::string tag = std::string(language) + "_" + std::to_string(size.width());
            std::vector<std::string> overlaps, raw;
            role_page_overlaps(app_->main_window(), overlaps);
            role_page_raw_texts(app_->main_window(), raw);
            if (size.width() == 1240) {
                EXPECT_TRUE(overlaps.empty()) << tag << ": " << overlaps.front();
                EXPECT_TRUE(raw.empty()) << tag << ": " << raw.front();
            }
            shoot(app_->main_window(), "admin_page_" + tag);

            panel_->new_button()->click();
            auto* dialog = shown_dialog<NewAccountDialog>();
            ASSERT_TRUE(dialog);
            QApplication::processEvents();
            // The helper appends, so what was found on the main window is cleared before the
            // dialog is looked at.
            overlaps.clear();
            role_page_overlaps(dialog, overlaps);
            EXPECT_TRUE(overlaps.empty()) << tag << " new account: " << overlaps.front();
            shoot(dialog, "new_account_" + tag);
            dialog->close();

            panel_->edit_button()->click();
            auto* editor = shown_dialog<PermissionEditorDialog>();
            ASSERT_TRUE(editor);
            // The labels and switches are measured after the load, when the editor has its full
            // content.
            ASSERT_TRUE(test::wait_until([&] { return editor->loaded(); }));
            overlaps.clear();
            raw.clear();
            role_page_overlaps(editor, overlaps);
            role_page_raw_texts(editor, raw);
            EXPECT_TRUE(overlaps.empty()) << tag << " editor: " << overlaps.front();
            EXPECT_TRUE(raw.empty()) << tag << " editor: " << raw.front();
            shoot(editor, "permission_editor_" + tag);
            editor->close();
        }
        app_->texts().set_current_language("en");
        // Ends this size's app, so that the next start() opens a new window at the next size.
        app_.reset();
    }
    std::string moderator = seed_session("boss2@x.com", "moderate");
    start("boss2@x.com", "moderate", moderator);
    shoot(app_->main_window(), "moderate_page_en_1240");
}

TEST_P(RolePages, ClosingDuringASaveLeavesNoThread) {
    make_account("worker@x.com", "user");
    start("editor@x.com", "admin", token_);
    // Starts a save and does not wait for it, so the close below meets a request still under way.
    choose("worker@x.com", "is_active", "No");
    app_->on_app_close();
    // Checked straight after the close with no wait, so on_app_close() itself has to end the
    // worker threads before it returns.
    EXPECT_EQ(app_->runner().thread_count(), 0u);
}

// The editor changed while another administrator saves the same account: the
// same field (the role) gives the conflict dialog naming it, "Keep editing"
// keeps every edit, "Reload" shows the other's role and keeps the user's
// check, and nothing is stored over the other's; different switches are both
// kept and the panel's row shows the stored account.
TEST_P(RolePages, TheEditorKeepsTheUsersEditsAndStoresNothingOverAnotherAdministratorsChange) {
    auto* editor = open_editor_on_an_override();
    ASSERT_TRUE(editor && editor->loaded());
    // A second data context on the same server plays the other administrator; its saves pass by
    // the open editor, which learns of them from the server alone.
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    auto effective = [&](const char* key) {
        // The role is read afresh on each call, because this test changes it and the defaults
        // under the override change with it. A switch missing from the map counts as off.
        const std::string role = record_text(stored("worker@x.com"), "role");
        return json_truth(get_effective_permission_map(store::load_permission_settings_from_db(db_path_), role,
                                                       "worker@x.com")
                              .value(key, Json(false)));
    };
    auto choose_role = [&](const char* role) {
        // Chosen by the role's key, which the item carries as data, so the label's language does
        // not matter.
        editor->role_chooser()->setCurrentIndex(editor->role_chooser()->findData(QString::fromLatin1(role)));
    };
    ASSERT_TRUE(effective("action.bom.delete"));
    editor->check("action.bom.delete")->setChecked(false);
    choose_role("admin");
    // Saved as a change from "user" to "moderate". The editor still holds "user" as its starting
    // point while asking for "admin", so its next save disagrees with the store on the same field.
    data::admin::save_account_switches(other, "worker@x.com",
                                       Json{{"base", "user"}, {"value", "moderate"}, {"label", "Role"}}, Json::array());
    const QStringList role_named{app_->t("permission_assign_role")};
    editor->save_button()->click();
    EXPECT_TRUE(gui::detail_save_running(editor));  // the kit holds the editor while it saves
    // With false the helper answers "Keep editing", with true "Reload". It also gives back the
    // names the dialog listed, and only the role may be among them, though a switch was changed
    // too.
    EXPECT_EQ(test::answer_edit_conflict(editor, false), role_named);
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_FALSE(gui::detail_save_running(editor));
    EXPECT_EQ(editor->role_chooser()->currentData().toString(), "admin");
    EXPECT_FALSE(editor->check("action.bom.delete")->isChecked());
    // Saving again without reloading meets the same conflict: "Keep editing" does not count as
    // consent to overwrite the other's role.
    editor->save_button()->click();
    EXPECT_EQ(test::answer_edit_conflict(editor, true), role_named);
    EXPECT_EQ(editor->role_chooser()->currentData().toString(), "moderate");
    EXPECT_FALSE(editor->check("action.bom.delete")->isChecked());
    EXPECT_EQ(record_text(stored("worker@x.com"), "role"), "moderate");
    // The user's switch was not stored either. A save in conflict is refused as a whole, so the
    // override in the store is still on while the editor shows it off.
    EXPECT_TRUE(effective("action.bom.delete"));

    // The reload brought the editor up to the stored role, so this save carries just the user's
    // switch and goes through.
    editor->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return editor->status_label()->text() == "Permissions saved."; }, 10000));
    EXPECT_EQ(record_text(stored("worker@x.com"), "role"), "moderate");
    EXPECT_FALSE(effective("action.bom.delete"));

    // Different switches: both stay, and the editor shows the other's at once.
    const bool theirs = !effective("action.samples.new");
    // Both new values are the opposite of what is in force now, so each save is a real change
    // whatever the moderator's defaults are.
    const bool mine = !effective("action.samples.delete");
    // Cleared because the text of the previous save would end the next wait too soon.
    editor->status_label()->clear();
    editor->check("action.samples.delete")->setChecked(mine);
    // The base is the opposite of the new value, which is the value in force, so the other
    // administrator's save meets no conflict. It lands after the user's check was set and before
    // it is saved.
    data::admin::save_account_switches(
        other, "worker@x.com", Json(),
        Json::array({Json{{"key", "action.samples.new"}, {"base", !theirs}, {"value", theirs}}}));
    editor->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return editor->status_label()->text() == "Permissions saved."; }, 10000));
    EXPECT_EQ(effective("action.samples.new"), theirs);
    EXPECT_EQ(effective("action.samples.delete"), mine);
    // The editor shows the other's switch after its own save, without being opened again.
    EXPECT_EQ(editor->check("action.samples.new")->isChecked(), theirs);
    EXPECT_EQ(editor->check("action.samples.delete")->isChecked(), mine);
    EXPECT_EQ(cell_text("worker@x.com", "role"), "Moderate");
    editor->close();
}

MORAVEL_STORE_TEST_SUITE(RolePages);
