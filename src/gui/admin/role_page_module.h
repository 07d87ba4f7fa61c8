#pragma once
// The three role pages, "admin", "moderate" and "user": who is signed in, with
// which role and what that role does; the admin and moderate pages also hold
// the account panel of the accounts they manage.
#include "data/record_store.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/shell_module.h"

#include <QObject>
#include <QPointer>

#include <string>

class QLabel;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class AccountPanel;
class FolderExplorerDialog;
class SharedListsDialog;

class RolePageModule : public QObject, public ShellModule, public AdminDialogs {
    Q_OBJECT
public:
    RolePageModule(MoravelApp& app, std::string role_key);

    std::string_view key() const override { return role_key_; }
    // The three role pages are built in sidebar order, after the settings page.
    ModuleDescriptor descriptor() const override {
        ModuleDescriptor described;
        described.page = {"Card", 20, true};
        described.build_place = 4;
        return described;
    }
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<LoaderTraits> loader() const override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;

    AccountPanel* panel() const { return panel_; }
    QLabel* summary_label() const { return summary_; }
    // The summary of the signed-in user, in the current language.
    void refresh_summary();
    void open_shared_lists_dialog() override;
    SharedListsDialog* shared_lists_dialog() const;
    // The server folder explorer (admin page only); one at a time.
    void open_admin_folder_explorer_dialog();
    FolderExplorerDialog* folder_explorer_dialog() const;
    QPushButton* folder_explorer_button() const { return explorer_button_; }

private:
    void show_shared_lists_dialog(const data::Snapshot& employees);

    MoravelApp& app_;
    std::string role_key_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* summary_caption_ = nullptr;
    QLabel* summary_ = nullptr;
    AccountPanel* panel_ = nullptr;
    QPointer<SharedListsDialog> shared_lists_dialog_;
    bool employees_asked_ = false;  // the employee store's load runs for the dialog
    QLabel* explorer_title_ = nullptr;
    QLabel* explorer_subtitle_ = nullptr;
    QPushButton* explorer_button_ = nullptr;
    QPointer<FolderExplorerDialog> folder_explorer_;
};

}  // namespace moravel::gui
