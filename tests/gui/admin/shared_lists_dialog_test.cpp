// The shared people lists dialog as a new user drives it, against a real
// moravel-server (SQLite and PostgreSQL): opened from the HR page, a group
// made, filled from HR, a member moved, saved while another user renamed a
// group, reopened; the dialog's look in both languages; and its employees as
// the employee store holds them: read once when no page loaded them, and an
// employee saved or deleted on the HR page shown among the offers at once.
#include "gui/admin/role_page_module.h"
#include "gui/admin/shared_lists_dialog.h"
#include "data/hr/employee_store.h"
#include "gui/hr/hr_dialogs.h"
#include "gui/hr/hr_module.h"
#include "gui/widgets/list_page.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "store/shared_lists.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Pairs of visible controls of the dialog whose rectangles cross.
std::vector<std::string> shared_list_overlaps(QWidget* root) {
    std::vector<QWidget*> controls;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        bool inside_control = false;
        for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget())
            if (qobject_cast<QAbstractItemView*>(up) || qobject_cast<QComboBox*>(up)) inside_control = true;
        if (inside_control) continue;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget))
            controls.push_back(widget);
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            QRect a(controls[i]->mapTo(root, QPoint(0, 0)), controls[i]->size());
            QRect b(controls[j]->mapTo(root, QPoint(0, 0)), controls[j]->size());
            if (a.intersects(b))
                found.push_back(std::string(controls[i]->metaObject()->className()) + " x " +
                                controls[j]->metaObject()->className());
        }
    return found;
}

}  // namespace

class SharedListsScreens : public test::SignedInServerTest {
protected:
    // Without the HR page the administration page is the first to want employees.
    void start(const std::string& role = "admin", bool with_hr = true) {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                              {"session_token", token_}};
        start.modules = {[this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
            auto made = std::make_unique<RolePageModule>(app, "admin");
            admin_ = made.get();
            return made;
        }};
        if (with_hr) start.modules.insert(start.modules.begin(), test::made_module(hr_));
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(1240, 760);
        app_->main_window()->show();
        const std::string first = with_hr ? "hr" : "admin";
        app_->switch_module(first);
        ASSERT_TRUE(test::wait_for_module_load(*app_, first, 20000));
    }
    SharedListsDialog* open_from_hr() {
        hr_->button("hr_shared_lists_open_button")->click();
        SharedListsDialog* dialog = admin_->shared_lists_dialog();
        if (!dialog) return nullptr;
        dialog->confirm = [this](const QString& title, const QString& text) {
            question_titles_.push_back(title.toStdString());
            questions_.push_back(text.toStdString());
            return true;
        };
        EXPECT_TRUE(test::wait_until([&] { return !dialog->busy(); }, 15000));
        return dialog;
    }
    void add_employee(const char* id, const char* name, const char* department, const char* position) {
        auto res = post("/api/hr/employee/create",
                        {{"item", {{"employee_id", id}, {"full_name", name}, {"department", department}, {"position", position}}}},
                        token_);
        ASSERT_EQ(res->status, 200) << res->body;
    }

    HrModule* hr_ = nullptr;
    RolePageModule* admin_ = nullptr;
    std::vector<std::string> questions_, question_titles_;
};

TEST_P(SharedListsScreens, MakeAGroupFillItFromHrMoveAMemberSaveAndReopen) {
    add_employee("NV1", "Lan", "Sewing", "Sewer");
    add_employee("NV2", "Hoa", "Sewing", "Sewer");
    add_employee("NV3", "Minh", "Development", "MR");
    ASSERT_EQ(post("/api/samples/records", {{"items", Json::array({{{"record_id", "S1"}, {"style", "A"}, {"mr_pic", "Vy"}}})}},
                   token_)
                  ->status,
              200);
    start();
    SharedListsDialog* dialog = open_from_hr();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->group_lines().size(), 12);
    EXPECT_EQ(dialog->group_lines().front(), "MR");
    EXPECT_EQ(dialog->status_label()->text(), "Select a group, edit its list, then click Save.");
    // A name only a sample record holds shows as such, not as a member.
    EXPECT_EQ(dialog->member_lines(), (QStringList{"Linh", "Trang", "Mai", "Vy (from samples)"}));
    EXPECT_EQ(dialog->available_lines().front(), "Minh - Development / MR");
    EXPECT_EQ(dialog->role_summary()->text(), "Leader: Not set    |    Manager: Not set");

    dialog->new_group_entry()->setText("Sewer Team");
    dialog->create_group();
    EXPECT_EQ(dialog->current_group(), "sewer_team");
    EXPECT_EQ(dialog->status_label()->text(), "Created group Sewer Team.");
    EXPECT_EQ(dialog->group_lines().back(), "Sewer Team");
    dialog->custom_entry()->setText("Helper");
    dialog->add_custom();
    // An added group has no HR terms: Fill from HR finds nobody and changes nothing.
    dialog->fill_from_hr();
    EXPECT_EQ(dialog->status_label()->text(), "No matching HR employees for this group.");
    EXPECT_EQ(dialog->member_lines(), (QStringList{"Helper"}));
    dialog->choose_available({"Hoa - Sewing / Sewer", "Lan - Sewing / Sewer"});
    dialog->add_selected();
    EXPECT_EQ(dialog->status_label()->text(), "Added 2 item(s).");
    dialog->choose_members({"Lan"});
    dialog->move_selected(-1);
    EXPECT_EQ(dialog->member_lines(), (QStringList{"Helper", "Lan", "Hoa"}));
    EXPECT_FALSE(dialog->available_lines().contains("Lan - Sewing / Sewer"));
    dialog->leader_chooser()->setCurrentText("Lan");
    dialog->take_details();
    EXPECT_EQ(dialog->role_summary()->text(), "Leader: Lan    |    Manager: Not set");

    // Fill from HR on "sewer" asks before it drops the names that are no HR employee.
    dialog->select_group("sewer");
    dialog->fill_from_hr();
    ASSERT_EQ(questions_.size(), 1u);
    // Titled by what it asks about: nothing was imported.
    EXPECT_EQ(question_titles_[0], "Fill from HR");
    EXPECT_EQ(questions_[0],
              "Fill from HR replaces this group's list. These items are not HR employees and will be removed: "
              "Thu, Hanh, Nga, Huong, Yen, Dung. Continue?");
    EXPECT_EQ(dialog->member_lines(), (QStringList{"Hoa", "Lan"}));
    EXPECT_EQ(dialog->status_label()->text(), "Filled this group with 2 HR employee(s).");

    // Meanwhile another user renames "mr", which this dialog renames too.
    ASSERT_EQ(post("/api/shared-lists/change",
                   {{"changes", Json::array({{{"op", "set"}, {"group", "mr"}, {"field", "label"}, {"base", ""}, {"value", "Merch"}}})}},
                   token_)
                  ->status,
              200);
    dialog->select_group("mr");
    dialog->name_entry()->setText("MR Team");
    dialog->take_details();
    {
        test::StallWatch watch("saving the shared lists");
        dialog->save();
        EXPECT_FALSE(dialog->save_button()->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return !dialog->busy(); }, 15000));
    }
    EXPECT_EQ(dialog->status_label()->text(),
              "Another user changed Merch meanwhile. Those groups were read again; your other changes are kept. "
              "Click Save to store them.");
    EXPECT_EQ(dialog->group_lines().front(), "Merch");
    EXPECT_EQ(dialog->editor().members("sewer_team"), Json::array({"Helper", "Lan", "Hoa"}));
    EXPECT_EQ(store::read_shared_lists(db_path_)["groups"].contains("sewer_team"), false);
    dialog->save();
    ASSERT_TRUE(test::wait_until([&] { return !dialog->busy(); }, 15000));
    EXPECT_EQ(dialog->status_label()->text(), "Shared lists saved.");
    Json stored = store::read_shared_lists(db_path_);
    EXPECT_EQ(stored["groups"]["sewer_team"]["members"], Json::array({"Helper", "Lan", "Hoa"}));
    EXPECT_EQ(stored["groups"]["sewer"]["members"], Json::array({"Hoa", "Lan"}));
    EXPECT_EQ(stored["groups"]["sewer_team"]["label"], "Sewer Team");
    EXPECT_EQ(stored["groups"]["sewer_team"]["leader"], "Lan");
    EXPECT_EQ(stored["groups"]["mr"]["label"], "Merch");
    EXPECT_EQ(stored["groups"]["mr"]["members"], Json::array({"Linh", "Trang", "Mai"}));  // "Vy" stays a sample's

    // Reopened, the group is there as saved.
    dialog->close();
    QCoreApplication::processEvents();
    ASSERT_TRUE(test::wait_until([&] { return admin_->shared_lists_dialog() == nullptr; }, 5000));
    dialog = open_from_hr();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->group_lines().back(), "Sewer Team");
    dialog->select_group("sewer_team");
    EXPECT_EQ(dialog->member_lines(), (QStringList{"Helper", "Lan", "Hoa"}));
    EXPECT_EQ(dialog->leader_chooser()->currentText(), "Lan");
    // Opening again raises the open dialog instead of making a second.
    hr_->button("hr_shared_lists_open_button")->click();
    EXPECT_EQ(admin_->shared_lists_dialog(), dialog);

    // Delete group asks under its own title.
    dialog->delete_group();
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(question_titles_[1], "Delete group");
    EXPECT_EQ(questions_[1], "Delete group Sewer Team?");
    EXPECT_FALSE(dialog->group_lines().contains("Sewer Team"));
}

TEST_P(SharedListsScreens, LooksFinishedInBothLanguagesAndFixedNamesFollowTheLanguage) {
    start();
    SharedListsDialog* dialog = open_from_hr();
    ASSERT_TRUE(dialog);
    dialog->resize(1240, 760);
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        app_->main_window()->update_translations();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shared_list_overlaps(dialog).empty()) << language << ": " << shared_list_overlaps(dialog).front();
        for (auto* label : dialog->findChildren<QLabel*>())
            EXPECT_FALSE(label->text().startsWith("shared_lists_")) << label->text().toStdString();
        if (const QString shots = qEnvironmentVariable("MORAVEL_HR_SHOTS"); !shots.isEmpty() && !store::using_postgres())
            dialog->grab().save(shots + "/shared_lists_" + language + "_1240x760.png");
    }
    EXPECT_EQ(dialog->group_lines()[8], "Ke toan");
    // Saving in Vietnamese stores no label for the fixed group: it follows the language.
    dialog->select_group("accountant");
    dialog->take_details();
    EXPECT_FALSE(dialog->editor().has_changes());
    app_->texts().set_current_language("en");
    app_->main_window()->update_translations();
    EXPECT_EQ(dialog->group_lines()[8], "Accountant");
}

TEST_P(SharedListsScreens, WithoutTheRightNothingOpens) {
    start("user");
    EXPECT_FALSE(hr_->button("hr_shared_lists_open_button")->isEnabled());
    admin_->open_shared_lists_dialog();
    hr_->open_shared_lists();
    EXPECT_EQ(admin_->shared_lists_dialog(), nullptr);
}

// Before any page read the employees, the dialog asks the employee store for
// them: one load however often it is asked meanwhile, and none when it opens again.
TEST_P(SharedListsScreens, OpenedBeforeAnyPageReadTheEmployeesItAsksTheStoreOnce) {
    add_employee("NV1", "Lan", "Sewing", "Sewer");
    add_employee("NV2", "Hoa", "Cutting", "Cutter");
    start("admin", false);
    auto& employees = app_->records<data::hr::EmployeeStore>();
    ASSERT_FALSE(employees.loaded());
    admin_->open_shared_lists_dialog();
    admin_->open_shared_lists_dialog();  // a second press while the read runs
    EXPECT_EQ(admin_->shared_lists_dialog(), nullptr);  // it opens with the employees
    ASSERT_TRUE(test::wait_until(
        [&] { return admin_->shared_lists_dialog() && !admin_->shared_lists_dialog()->busy(); }, 15000));
    SharedListsDialog* dialog = admin_->shared_lists_dialog();
    EXPECT_EQ(employees.load_count(), 1u);
    EXPECT_TRUE(dialog->available_lines().contains("Lan - Sewing / Sewer"))
        << dialog->available_lines().join(" | ").toStdString();
    EXPECT_TRUE(dialog->available_lines().contains("Hoa - Cutting / Cutter"));
    EXPECT_GT(dialog->leader_chooser()->findText("Hoa"), 0);
    dialog->close();
    QCoreApplication::processEvents();
    admin_->open_shared_lists_dialog();
    EXPECT_TRUE(admin_->shared_lists_dialog());  // at once: the store holds them
    EXPECT_EQ(employees.load_count(), 1u);
}

// The HR page and the dialog show one store: an employee saved in the HR
// form is offered in the open dialog as soon as the save lands, without a
// read by either, and a deleted one is no longer offered; the dialog keeps
// the user's choices meanwhile.
TEST_P(SharedListsScreens, AnEmployeeSavedOrDeletedOnTheHrPageShowsInTheOpenDialogAtOnce) {
    add_employee("NV1", "Lan", "Sewing", "Sewer");
    start();
    SharedListsDialog* dialog = open_from_hr();
    ASSERT_TRUE(dialog);
    auto& employees = app_->records<data::hr::EmployeeStore>();
    const std::size_t loads = employees.load_count();
    dialog->leader_chooser()->setCurrentText("Lan");
    EXPECT_FALSE(dialog->available_lines().contains("Hoa - Cutting / Cutter"));

    hr_->button("hr_employee_new_button")->click();
    ASSERT_FALSE(hr_->open_forms().empty());
    HrFormDialog* form = hr_->open_forms().back();
    for (auto [key, text] : {std::pair{"employee_id", "NV2"}, std::pair{"full_name", "Hoa"},
                             std::pair{"department", "Cutting"}, std::pair{"position", "Cutter"}})
        static_cast<QLineEdit*>(form->field_widget(key))->setText(QString::fromLatin1(text));
    form->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return hr_->open_forms().empty(); }, 15000));
    ASSERT_TRUE(test::wait_until([&] { return dialog->available_lines().contains("Hoa - Cutting / Cutter"); }, 5000))
        << dialog->available_lines().join(" | ").toStdString();
    EXPECT_TRUE(hr_->employee_page()->row("NV002"));
    EXPECT_EQ(hr_->employee_page()->shown_count(), 2u);
    EXPECT_EQ(dialog->leader_chooser()->currentText(), "Lan");
    EXPECT_GT(dialog->leader_chooser()->findText("Hoa"), 0);
    EXPECT_FALSE(dialog->busy());
    EXPECT_FALSE(app_->module_data_loading("hr"));
    EXPECT_EQ(employees.load_count(), loads);

    hr_->confirm = [](const QString&) { return true; };
    ASSERT_TRUE(hr_->select_employee("NV002"));
    hr_->button("hr_employee_delete_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return !dialog->available_lines().contains("Hoa - Cutting / Cutter"); }, 15000));
    EXPECT_FALSE(hr_->employee_page()->row("NV002"));
    EXPECT_EQ(employees.load_count(), loads);
}

MORAVEL_STORE_TEST_SUITE(SharedListsScreens);
