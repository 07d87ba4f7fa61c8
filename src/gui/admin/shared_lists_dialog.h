#pragma once
// The shared people lists dialog: groups, their details and members, with the
// HR employees as choices. Changes are kept as operations and saved together;
// a group another user changed meanwhile is read again, the rest is kept.
#include "core/record.h"
#include "data/record_store.h"
#include "domain/admin/shared_lists_editor.h"

#include <QDialog>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStandardItemModel;
class QStringListModel;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class SharedListsDialog : public QDialog {
    Q_OBJECT
public:
    // `employees`: the HR employees offered as members (the employee store's rows).
    SharedListsDialog(MoravelApp& app, const std::vector<Record>& employees, QWidget* parent = nullptr);
    void translate();
    // The employees changed: the choosers and the offers follow, the edits stay.
    void set_employees(const std::vector<Record>& employees);

    // ---- commands (the buttons and keys call these)
    void select_group(const std::string& key);
    void create_group();
    void delete_group();
    void add_custom();
    void add_selected();
    void remove_selected();
    void move_selected(int step);
    void sort_members();
    void fill_from_hr();
    void save();
    // The name entry and the role choosers into the copy.
    void take_details();

    // ---- state and widgets for tests
    const domain::SharedListsEditor& editor() const { return editor_; }
    const std::string& current_group() const { return current_; }
    bool busy() const { return busy_; }
    QStringList group_lines() const;
    QStringList member_lines() const;
    QStringList available_lines() const;
    void choose_members(const QStringList& names);
    void choose_available(const QStringList& labels);
    QLineEdit* new_group_entry() const { return new_group_entry_; }
    QLineEdit* name_entry() const { return name_entry_; }
    QLineEdit* custom_entry() const { return custom_entry_; }
    QLineEdit* search_entry() const { return search_entry_; }
    QComboBox* leader_chooser() const { return leader_; }
    QComboBox* manager_chooser() const { return manager_; }
    QLabel* status_label() const { return status_; }
    QLabel* role_summary() const { return role_summary_; }
    QPushButton* save_button() const { return save_button_; }
    // A test answers the questions instead of the user; the title names what is asked about.
    std::function<bool(const QString& title, const QString& text)> confirm;

private:
    void load();
    void set_busy(bool busy);
    void show_status(const QString& text);
    std::string group_text(const std::string& key) const;
    void refresh_groups();
    void refresh_members();
    void refresh_available();
    void refresh_roles();
    void refresh_summary();
    bool ask(const QString& title, const QString& text);
    std::vector<std::string> chosen_members() const;

    MoravelApp& app_;
    domain::SharedListsEditor editor_;
    std::vector<domain::EmployeeChoice> choices_;
    std::map<std::string, std::vector<std::string>> sample_names_;
    std::string current_;
    std::vector<std::string> group_keys_;
    std::vector<std::string> available_names_;
    std::unordered_set<std::string> folded_members_;  // the current group's, for the available list
    std::vector<const domain::EmployeeChoice*> candidates_;  // into choices_: the current group may take them
    bool candidates_stale_ = true;
    bool busy_ = false;
    data::RecordStore::Subscription employee_changes_;
    bool read_only_ = false;  // the server's read failed: this computer's copy must not be saved over it
    bool filling_ = false;    // the widgets are being filled: their signals change nothing

    std::vector<std::pair<QWidget*, const char*>> texts_;
    QLabel* title_ = nullptr;
    QLineEdit* new_group_entry_ = nullptr;
    QListView* groups_view_ = nullptr;
    QStringListModel* groups_model_ = nullptr;
    QLineEdit* name_entry_ = nullptr;
    QGroupBox* roles_box_ = nullptr;
    QComboBox* leader_ = nullptr;
    QComboBox* manager_ = nullptr;
    QLabel* role_summary_ = nullptr;
    QListView* members_view_ = nullptr;
    QStandardItemModel* members_model_ = nullptr;
    QLineEdit* custom_entry_ = nullptr;
    QLineEdit* search_entry_ = nullptr;
    QListView* available_view_ = nullptr;
    QStringListModel* available_model_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* save_button_ = nullptr;
    std::vector<QWidget*> editing_;  // disabled while a read or a save runs
};

}  // namespace moravel::gui
