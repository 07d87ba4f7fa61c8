#pragma once
// The defect-code library dialog: a working copy of the shared library,
// edited through the form and stored on Save as the changes since the load,
// entry by entry, so that another user's changes to other codes stay.
#include "core/record.h"
#include "core/record_edits.h"

#include <QDialog>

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

class DefectCodeModel;
class DefectCodeFilter;

class DefectLibraryDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the library on the runner and shows it when it lands.
    DefectLibraryDialog(MoravelApp& app, QWidget* parent);

    QTableView* table() const { return table_; }
    QComboBox* category_box() const { return category_; }
    QLineEdit* code_edit() const { return code_; }
    QLineEdit* name_edit() const { return name_; }
    QLineEdit* name_vi_edit() const { return name_vi_; }
    QLineEdit* description_edit() const { return description_; }
    QLineEdit* description_vi_edit() const { return description_vi_; }
    QLineEdit* search_edit() const { return search_; }
    QPushButton* new_button() const { return new_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* save_button() const { return save_; }
    QString status_text() const;
    bool loaded() const { return loaded_; }
    bool busy() const { return loading_ || saving_; }
    const std::vector<Record>& working_list() const { return working_; }
    const std::string& selected_code() const { return selected_; }
    // The codes of the shown rows, top to bottom.
    std::vector<std::string> shown_codes() const;

    void new_code();
    void add_or_update();
    void delete_selected();
    void save();
    void select_code(const std::string& code);

    // A warning box; tests answer it themselves.
    std::function<void(const QString& title, const QString& text)> show_warning;

private:
    void translate();
    // The table follows the working list (the rows that changed only) and
    // selects `select` when given.
    // With `changed`, only the rows of those codes may differ from the ones shown.
    void redraw(const std::string& select = {}, const std::set<std::string>* changed = nullptr);
    void show_search();
    void show_counts();
    std::string code_at(const class QModelIndex& shown) const;
    void fill_form(const std::string& code);
    void on_category_chosen();
    void show_stored(const std::vector<Record>& stored, const std::string& select);
    void set_dialog_status(const QString& text);
    bool may_save() const;
    void update_save_button();
    // Reads the library again (after a refused save, or a save whose answer
    // shows codes others added or deleted); the user's changes to codes other
    // than `codes` stay in the working list.
    void reload_after_conflict(const std::set<std::string>& codes, bool after_save = false);
    void save_refused(const std::string& error, const std::vector<EditConflict>& conflicts);
    // The codes that differ from the library as loaded, after a read.
    void touch_changed_codes();

    MoravelApp& app_;
    std::vector<Record> loaded_rows_;  // the library as last read or stored: the bases of a save
    std::vector<std::string> loaded_codes_;  // their codes in order, so that a save visits only the rows it sends
    std::vector<Record> working_;
    // The codes an edit added, changed or removed since the last read or save:
    // a save compares only these with the library as loaded.
    std::set<std::string> touched_;
    std::string selected_;
    bool loaded_ = false;
    bool loading_ = false;
    bool saving_ = false;
    bool filling_ = false;

    QLabel* header_;
    QLabel* search_label_;
    QLineEdit* search_;
    QPushButton* clear_;
    QLabel* category_label_;
    QComboBox* category_;
    QLabel* code_label_;
    QLineEdit* code_;
    QLabel* name_label_;
    QLineEdit* name_;
    QLabel* name_vi_label_;
    QLineEdit* name_vi_;
    QLabel* description_label_;
    QLineEdit* description_;
    QLabel* description_vi_label_;
    QLineEdit* description_vi_;
    QTableView* table_;
    DefectCodeModel* model_;
    DefectCodeFilter* filter_;
    QLabel* status_;
    QPushButton* new_;
    QPushButton* add_;
    QPushButton* delete_;
    QPushButton* save_;
    QPushButton* close_;
};

// Opens a new, non-modal library dialog over the main window and returns it.
DefectLibraryDialog* open_qa_defect_code_library(MoravelApp& app);

}  // namespace moravel::gui
