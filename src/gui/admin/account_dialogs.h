#pragma once
// The dialogs of the account panel: the new account (with its employee), the
// passwords shown once after a creation or a reset, and the permission editor
// of one account.
#include "core/record.h"
#include "core/record_edits.h"
#include "gui/shell/detail_tab.h"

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

class NewAccountTab;
class PermissionSwitchesTab;

class NewAccountDialog : public QDialog {
    Q_OBJECT
public:
    NewAccountDialog(MoravelApp& app, std::string manager_key, QWidget* parent = nullptr);
    ~NewAccountDialog() override;
    void translate();
    void save();

    QLineEdit* employee_id_entry() const;
    QLineEdit* email_entry() const;
    QLineEdit* display_name_entry() const;
    QLineEdit* full_name_entry() const;
    QComboBox* role_chooser() const;
    QLabel* status_label() const { return status_; }
    QPushButton* save_button() const { return save_button_; }

    // After a creation: the stored account and the password to show once.
    std::function<void(const Record&, const std::string&)> on_created;

private:
    MoravelApp& app_;
    DetailTabSet tabs_;
    NewAccountTab* tab_ = nullptr;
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
    ~PermissionEditorDialog() override;
    // Relabels; the checks stay as the user left them.
    void translate();
    // Reads the account and its switches anew on the runner.
    void reload();
    void save();
    void use_role_defaults();

    const std::string& email() const { return email_; }
    QCheckBox* check(const std::string& key) const;
    QComboBox* role_chooser() const;
    QPushButton* save_button() const { return save_button_; }
    QLabel* status_label() const { return status_; }
    bool loaded() const;
    // Whether the check is marked as differing from the role's defaults.
    bool marked(const std::string& key) const;

    // After a save that changed the account: the account as stored (the panel shows it at once).
    std::function<void(const Record&)> on_saved;

private:
    void set_states();
    // A save or a reset through the kit: the stored account shows, a conflict
    // names each switch and Reload keeps the checks nobody else changed.
    void run_save(DetailChangeSet change);

    MoravelApp& app_;
    std::string editor_key_;
    std::string email_;
    DetailTabSet tabs_;
    PermissionSwitchesTab* tab_ = nullptr;
    QLabel* heading_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* reload_button_ = nullptr;
    QPushButton* defaults_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace moravel::gui
