#pragma once
// The material order line form: one line's fields in two columns, the
// supplier and the BOM item offered as type-ahead choices. The form shows at
// once; its choices come from the supplier and BOM item stores, read on the
// runner when no page loaded them. A new line is stored under the id made at
// opening; an edit sends the changed fields with the values the form showed,
// so another user's change of other fields stays and one of the same field
// is named. The stored line goes to the line store, which every view shows.
#include "core/record.h"
#include "data/record_store.h"
#include "gui/shell/detail_tab.h"

#include <QDialog>
#include <QCompleter>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class MaterialPoWindow : public QDialog {
    Q_OBJECT
public:
    // `row`: the line to edit (none: a new line).
    MaterialPoWindow(MoravelApp& app, QWidget* parent, const std::optional<Record>& row);
    ~MaterialPoWindow() override;

    // Every text in the current language.
    void translate();
    void save();
    bool is_new() const { return is_new_; }
    bool saving() const { return saving_; }
    const std::string& record_id() const { return record_id_; }
    // The line as the form was built from it, or as last stored or reloaded.
    const Record& base() const { return base_; }
    // The typed values, trimmed, over the base.
    Record values() const;

    // A BOM item chosen: code, name, style, unit and item id follow it.
    void choose_item(const Record& item);
    // The choices landed (both stores read).
    bool choices_ready() const { return choices_pending_ == 0; }
    QCompleter* supplier_completer() const { return supplier_completer_; }
    QCompleter* item_completer() const { return item_completer_; }
    // The BOM item of a row of the item completer's completion model.
    std::optional<Record> item_of_completion(int row) const;

    QLineEdit* entry(const std::string& key) const;
    QComboBox* status_box() const { return status_; }
    QPlainTextEdit* note() const { return note_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* close_button() const { return close_; }
    const DetailSaveOutcome& last_outcome() const { return last_outcome_; }

    // Warning boxes (title, text); tests collect them.
    std::function<void(const QString& title, const QString& text)> show_message;
    // After a save stored the line (on the user-interface thread, the window closing).
    std::function<void(const Record& stored)> saved;

private:
    void build(const Record& first);
    void fill(const Record& record, const std::vector<EditConflict>* conflicts);
    void load_choices();
    void take_suppliers(const data::Snapshot& rows);
    void take_items(const data::Snapshot& rows);
    void landed(const DetailSaveOutcome& outcome);
    void message(const QString& text);
    DetailChangeSet change_set(const Record& base) const;
    std::string field_text(const std::string& key) const;
    bool has_edits() const;

    MoravelApp& app_;
    bool is_new_ = false;
    bool saving_ = false;
    std::string record_id_;
    Record base_;
    std::string item_id_;  // the chosen BOM item's id, carried unseen
    std::map<std::string, QPointer<QLineEdit>> entries_;
    std::map<std::string, QPointer<QLabel>> labels_;
    QPointer<QLabel> heading_;
    QPointer<QComboBox> status_;
    QPointer<QPlainTextEdit> note_;
    QPointer<QPushButton> save_, close_;
    QPointer<QCompleter> supplier_completer_, item_completer_;
    QPointer<QStandardItemModel> item_model_;
    std::vector<Record> items_;
    int choices_pending_ = 2;
    std::unique_ptr<WindowDetailTab> tab_;
    DetailSaveOutcome last_outcome_;
};

}  // namespace moravel::gui
