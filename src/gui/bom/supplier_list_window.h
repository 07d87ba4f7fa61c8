#pragma once
// The Supplier List window (one at a time) with its search, table, preview
// and count line, and the supplier dialog that adds or edits one supplier.
// Reads, saves and deletes run on the app's runner; a result lands only while
// its window exists. The window views the session's supplier store: what it
// reads, saves and deletes goes to the store, and every view of the store
// shows it. The rules are in domain/bom/suppliers.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/record_store.h"
#include "gui/shell/detail_tab.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
namespace data::suppliers {
class SupplierStore;
}
}

namespace moravel::gui {

class DataTable;
class SupplierDetailDialog;
class SupplierFieldsTab;

class SupplierListWindow : public QWidget {
    Q_OBJECT
public:
    SupplierListWindow(MoravelApp& app, QWidget* anchor);

    // Reads the list on the runner and hands it to the store, then filters.
    void refresh_supplier_list_window(std::string select_after = {});
    void commit_supplier_search_query(std::optional<QString> value = std::nullopt);
    // A supplier as stored: the store takes it, its row shows it at once, then the list is read again.
    void show_stored_supplier(const Record& stored);
    void open_new_supplier_dialog();
    void edit_selected_supplier_row();
    void delete_selected_supplier_row();
    SupplierDetailDialog* open_supplier_detail_window(const std::optional<Record>& row);

    std::string get_selected_supplier_row_id() const;
    std::optional<Record> get_selected_supplier_row() const;
    void select_id(const std::string& id);
    // Every read finished so far (tests wait for the next one).
    int loads_done() const { return loads_done_; }
    bool loading() const { return loading_; }
    bool deleting() const { return deleting_; }
    const std::vector<Record>& supplier_rows() const { return rows_; }
    bool rows_from_server() const { return from_server_; }
    std::vector<std::string> shown_ids() const;
    QString count_text() const;
    QString preview_text(const std::string& key) const;
    QPushButton* button(const QString& name) const;
    QLineEdit* search_entry() const { return search_; }
    DataTable* table() const { return table_; }
    SupplierDetailDialog* last_dialog() const { return last_dialog_; }

    // Message boxes: (title, text, warning?); tests collect them.
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;
    // The delete question; tests put their own answer.
    std::function<bool(const QString& question)> confirm_delete;

    void message(const QString& title, const QString& text, bool warning);
    bool allowed(std::string_view action) const;
    void apply_permission_state();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    // The store's rows from now on.
    void take_store_rows(const data::Snapshot& rows);
    void apply_supplier_filter();
    void refresh_supplier_tree();
    void show_preview();

    MoravelApp& app_;
    data::suppliers::SupplierStore& store_;
    data::RecordStore::Subscription store_changes_;
    std::uint64_t store_version_ = 0;  // of the rows shown
    std::vector<Record> rows_;
    std::vector<Record> shown_;
    bool from_server_ = false;
    QString committed_query_;
    bool loading_ = false;
    bool deleting_ = false;
    int loads_done_ = 0;
    std::uint64_t load_token_ = 0;
    QPointer<QLineEdit> search_;
    QPointer<DataTable> table_;
    QPointer<QLabel> count_;
    std::map<std::string, QPointer<QLabel>> preview_;
    std::map<QString, QPointer<QPushButton>> buttons_;
    QPointer<SupplierDetailDialog> last_dialog_;
};

class SupplierDetailDialog : public QDialog {
    Q_OBJECT
public:
    // `row`: the supplier to edit (none: a new one); `base`: the supplier as
    // the server list held it (null when new or shown from the local table).
    SupplierDetailDialog(MoravelApp& app, QPointer<SupplierListWindow> list, const std::optional<Record>& row,
                         Json base, QWidget* parent);
    ~SupplierDetailDialog() override;

    void save();
    bool is_new() const { return is_new_; }
    QLineEdit* entry(const std::string& key) const;
    QComboBox* combo(const std::string& key) const;
    QPlainTextEdit* note() const;
    QPushButton* save_button() const { return save_; }
    // The typed values, trimmed.
    Record values() const;

    // Message boxes: (title, text, warning?); tests collect them.
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;

private:
    void build(const Record& first);
    void message(const QString& title, const QString& text, bool warning);
    QString permission() const;

    MoravelApp& app_;
    QPointer<SupplierListWindow> list_;
    bool is_new_;
    DetailTabSet tabs_;
    SupplierFieldsTab* tab_ = nullptr;
    QPointer<QPushButton> save_;
};

}  // namespace moravel::gui
