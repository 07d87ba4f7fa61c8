#pragma once
// The account management panel of the admin and moderate pages: a toolbar
// (New, Edit, Reset password, Delete), the filter and sort controls and the
// account grid, whose role, approval and active cells are changed in place
// through a chooser delegate and saved at once. Ticks are kept by e-mail.
#include "core/list_helpers.h"
#include "core/record.h"
#include "domain/admin/accounts.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class NewAccountDialog;
class PermissionEditorDialog;

enum AccountColumn { TickColumn = 0, EmailColumn, NameColumn, RoleColumn, ApprovalColumn, ActiveColumn, AccountColumns };

// The shown accounts of one panel, in grid order, with their ticks.
class AccountTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    AccountTableModel(MoravelApp& app, std::string manager_key, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The accounts as read, then shown by the filters and sort.
    void set_accounts(std::vector<Record> accounts);
    // With the index made for them on a worker.
    void set_accounts(std::vector<Record> accounts, domain::AccountIndex index);
    void set_view(std::vector<ListFilter> filters, std::string sort_key, std::string sort_order);
    // One stored account replaces its row (a save shows at once).
    void replace_account(const Record& account);
    const Record* account_at(int row) const;
    const std::vector<Record>& accounts() const { return accounts_; }
    // The ticked e-mails in grid order.
    std::vector<std::string> ticked_emails() const;
    // The language changed: the labels show at once, the index of their texts
    // is made again on a worker.
    void relabel();
    bool relabel_pending() const { return relabel_pending_; }

    // The labels a chooser of this cell offers.
    QStringList choices(const QModelIndex& index) const;

    // A chooser picked another value: the e-mail, the field, the value the row showed and the new one.
    std::function<void(const std::string&, const std::string&, const Json&, const Json&)> on_row_change;

private:
    bool own_row(const Record& account) const;
    void rebuild(bool reindex);

    MoravelApp& app_;
    std::string manager_key_;
    std::vector<Record> accounts_;
    domain::AccountIndex index_;  // made again when the accounts or the language change
    // Moves on with every new index: a language's index made for older accounts is dropped.
    std::uint64_t index_generation_ = 0;
    bool relabel_pending_ = false;
    std::vector<std::size_t> shown_;
    std::set<std::string> ticked_;
    std::vector<ListFilter> filters_;
    std::string sort_key_ = "role";
    std::string sort_order_ = "desc";
};

// A read-only chooser for the role, approval and active cells.
class AccountChooserDelegate : public QStyledItemDelegate {
public:
    explicit AccountChooserDelegate(AccountTableModel& model, QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    AccountTableModel& model_;
};

class AccountPanel : public QWidget {
    Q_OBJECT
public:
    AccountPanel(MoravelApp& app, std::string manager_key, QWidget* parent = nullptr);
    ~AccountPanel() override;

    void translate();
    // Reads the accounts anew on the runner.
    void refresh();
    void set_accounts(std::vector<Record> accounts);
    void set_accounts(std::vector<Record> accounts, domain::AccountIndex index);
    void show_read_failure(const std::string& error);

    AccountTableModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    QLabel* status_label() const { return status_; }
    QPushButton* new_button() const { return new_button_; }
    QPushButton* edit_button() const { return edit_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    QComboBox* field_chooser() const { return field_; }
    QLineEdit* search_entry() const { return search_; }
    QComboBox* sort_chooser() const { return sort_key_; }
    QComboBox* order_chooser() const { return sort_order_; }

    // The commands of the toolbar.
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
    void commit_filters();
    void on_field_changed();
    void clear_filters();
    void apply_sort();
    void set_busy(bool on);
    std::string field_key() const;

    MoravelApp& app_;
    std::string manager_key_;
    AccountTableModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* new_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QLabel* field_label_ = nullptr;
    QComboBox* field_ = nullptr;
    QLabel* value_label_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* from_label_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLabel* to_label_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLabel* sort_label_ = nullptr;
    QComboBox* sort_key_ = nullptr;
    QLabel* order_label_ = nullptr;
    QComboBox* sort_order_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<QPointer<NewAccountDialog>> new_dialogs_;
    std::vector<QPointer<PermissionEditorDialog>> editors_;
    int busy_ = 0;
};

}  // namespace moravel::gui
