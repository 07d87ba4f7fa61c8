#pragma once
// The account management panel of the admin and moderate pages: a list page
// with the toolbar (New, Edit, Reset password, Delete), the filter and sort
// bar and the account grid, whose role, approval and active cells are
// changed in place through the list's chooser delegate and saved at once.
// The panel keeps the accounts; ticks are kept by e-mail.
#include "core/list_index.h"
#include "core/record.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class ListPage;
struct ListPageOptions;
class NewAccountDialog;
class PermissionEditorDialog;

class AccountPanel : public QWidget {
    Q_OBJECT
public:
    AccountPanel(MoravelApp& app, std::string manager_key, QWidget* parent = nullptr);
    ~AccountPanel() override;

    void translate();
    // Reads the accounts anew on the runner.
    void refresh();
    // The accounts of a load; their texts are read here.
    void set_accounts(std::vector<Record> accounts);
    // With the texts a worker read of them (those page()->wants() named) in `language`.
    void set_accounts(std::vector<Record> accounts, ListIndex made, const std::string& language);
    void show_read_failure(const std::string& error);

    ListPage* page() const { return page_; }
    const std::vector<Record>& accounts() const { return *accounts_; }
    QPushButton* new_button() const { return new_button_; }
    QPushButton* edit_button() const { return edit_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    // The ticked e-mails in grid order.
    std::vector<std::string> ticked_emails() const;

    // The commands of the toolbar.
    void reload_hr_employees();
    void open_new_account_dialog();
    void edit_selected_account();
    void reset_selected_passwords();
    void delete_selected_accounts();
    // Saves one row change (the grid's choosers call it).
    void save_row_change(const std::string& email, const std::string& field, const Json& base, const Json& value);
    // Set while a command waits for the runner.
    bool busy() const { return busy_ > 0; }

signals:
    // An account changed on the server (the page refreshes its summaries).
    void accounts_changed();

private:
    ListPageOptions list_options();
    bool own_row(const Record& account) const;
    // A chooser's pick: the label mapped back to the stored value, saved when it differs.
    void on_cell_chosen(const Record& account, std::string_view column, const QString& label);
    // The stored account in its row at once: replaced, added, or taken out when
    // this panel no longer manages it.
    void show_stored(const Record& account);
    void remove_accounts(const std::vector<std::string>& emails);
    void set_busy(bool on);
    // The accounts to change: a copy first while a worker still reads them.
    std::vector<Record>& own_accounts();

    MoravelApp& app_;
    std::string manager_key_;
    // Shared with a worker that reads the texts of a language change.
    std::shared_ptr<std::vector<Record>> accounts_ = std::make_shared<std::vector<Record>>();
    ListPage* page_ = nullptr;
    QPushButton* new_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    std::vector<QPointer<NewAccountDialog>> new_dialogs_;
    std::vector<QPointer<PermissionEditorDialog>> editors_;
    int busy_ = 0;
};

}  // namespace moravel::gui
