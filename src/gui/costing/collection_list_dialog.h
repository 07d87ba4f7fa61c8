#pragma once
// The collection registry dialog: the shared list of the buyer's collections
// with their three-letter style prefixes and genders, ticked active or not.
// Each save sends only the entry the form holds and the ticks that changed,
// each with the entry as this dialog last read it.
#include "core/record.h"

#include <QDialog>

#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// The current language's label of a gender code ("lady" for any other code).
QString collection_gender_label(const MoravelApp& app, const std::string& code);
// The code of a label or a code; anything else gives "lady".
std::string collection_gender_from_label(const MoravelApp& app, const QString& text);

class CollectionListDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the registry on the runner and shows it when it lands.
    CollectionListDialog(MoravelApp& app, QWidget* parent);

    // For tests and the form's own use.
    QTableWidget* table() const { return table_; }
    QLineEdit* collection_edit() const { return collection_; }
    QLineEdit* prefix_edit() const { return prefix_; }
    QComboBox* gender_box() const { return gender_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* edit_button() const { return edit_; }
    QPushButton* save_button() const { return save_; }
    QString status_text() const;
    bool loaded() const { return loaded_; }
    bool saving() const { return saving_; }
    const Json& working_list() const { return working_; }

    void add_entry();
    void edit_entry();
    void save_entry();

private:
    void translate();
    void show_registry(const Json& stored, std::optional<int> select);
    void redraw(std::optional<int> select);
    void clear_form();
    void set_dialog_status(const QString& text);
    void on_item_changed(int row, int column);
    Json changes_of_save(const Json& entry) const;
    void finish_save(const Json& stored, const std::string& prefix);

    MoravelApp& app_;
    Json seen_ = Json::array();     // the registry as last read or stored
    Json working_ = Json::array();  // with this dialog's ticks
    std::optional<int> editing_;
    bool loaded_ = false;
    bool saving_ = false;
    bool redrawing_ = false;

    QLabel* title_;
    QLabel* subtitle_;
    QTableWidget* table_;
    QLabel* collection_label_;
    QLineEdit* collection_;
    QLabel* gender_label_;
    QComboBox* gender_;
    QLabel* prefix_label_;
    QLineEdit* prefix_;
    QLabel* status_;
    QPushButton* add_;
    QPushButton* edit_;
    QPushButton* save_;
    QPushButton* close_;
};

}  // namespace moravel::gui
