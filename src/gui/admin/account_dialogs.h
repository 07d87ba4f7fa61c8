#pragma once
// The dialogs of the account panel: the new account (with its employee), the
// passwords shown once after a creation or a reset, and the permission editor
// of one account.
#include "core/record.h"
#include "core/record_edits.h"

#include <QDialog>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class NewAccountDialog : public QDialog {
    Q_OBJECT
public:
    NewAccountDialog(MoravelApp& app, std::string manager_key, QWidget* parent = nullptr);
    void translate();
    void save();

    QLineEdit* employee_id_entry() const { return employee_id_; }
    QLineEdit* email_entry() const { return email_; }
    QLineEdit* display_name_entry() const { return display_name_; }
    QLineEdit* full_name_entry() const { return full_name_; }
    QComboBox* role_chooser() const { return role_; }
    QLabel* status_label() const { return status_; }
    QPushButton* save_button() const { return save_button_; }

    // After a creation: the stored account and the password to show once.
    std::function<void(const Record&, const std::string&)> on_created;

private:
    MoravelApp& app_;
    std::string manager_key_;
    std::string request_id_;  // made once, so that a retry creates nothing twice
    std::vector<std::pair<QLabel*, const char*>> labels_;
    QLineEdit* employee_id_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* display_name_ = nullptr;
    QLineEdit* full_name_ = nullptr;
    QComboBox* role_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

// New passwords, shown once, each with a copy button.
class PasswordsOnceDialog : public QDialog {
public:
    PasswordsOnceDialog(MoravelApp& app, const std::vector<std::pair<std::string, std::string>>& passwords,
                        QWidget* parent = nullptr);
    std::vector<QLineEdit*> password_entries;
};

class PermissionEditorDialog : public QDialog {
    Q_OBJECT
public:
    PermissionEditorDialog(MoravelApp& app, std::string editor_key, std::string email, QWidget* parent = nullptr);
    // Relabels; the checks stay as the user left them.
    void translate();
    // Reads the account and its switches anew on the runner.
    void reload();
    void save();
    void use_role_defaults();

    const std::string& email() const { return email_; }
    QCheckBox* check(const std::string& key) const;
    QComboBox* role_chooser() const { return role_; }
    QPushButton* save_button() const { return save_button_; }
    QLabel* status_label() const { return status_; }
    bool loaded() const { return loaded_; }
    // Whether the check is marked as differing from the role's defaults.
    bool marked(const std::string& key) const;

    // After a save that changed the account: the account as stored (the panel shows it at once).
    std::function<void(const Record&)> on_saved;

private:
    // Reads anew; the checks in `keep` stay as the user set them.
    void reload_keeping(std::map<std::string, bool> keep);
    void show_switches(const Json& switches, const Record& account, const std::map<std::string, bool>& keep);
    void set_states();
    void mark(const std::string& key, QCheckBox* check);
    std::map<std::string, bool> edits() const;
    // The switch as the user knows it: its module and its text.
    std::string switch_label(const std::string& key) const;
    // Shows what a save or reset stored (the override included).
    void saved(const Json& reply);
    // Names another manager's newer switches; on Reload reads anew keeping
    // the checks in `keep` that nobody else changed. False on Keep editing.
    bool show_conflicts(std::vector<EditConflict> conflicts, std::map<std::string, bool> keep);

    MoravelApp& app_;
    std::string editor_key_;
    std::string email_;
    Record account_;
    Json shown_ = Json::object();  // the switches as read
    Json settings_ = Json::object();  // the permission settings as read (the roles' defaults)
    Json role_switches_ = Json::object();  // the defaults of the account's role
    bool loaded_ = false;
    bool busy_ = false;
    QLabel* heading_ = nullptr;
    QLabel* role_caption_ = nullptr;
    QComboBox* role_ = nullptr;
    QGroupBox* frame_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::vector<std::pair<QGroupBox*, std::string>> module_frames_;
    std::map<std::string, QCheckBox*> checks_;
    QPushButton* save_button_ = nullptr;
    QPushButton* reload_button_ = nullptr;
    QPushButton* defaults_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace moravel::gui
