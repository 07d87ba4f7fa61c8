#pragma once
// The BOM item picker: a modal dialog listing the BOM items that a
// consumption line of one version may link, with a search field; gives the
// chosen item. The Consumption tab's "+" and the costing form editor open it.
// The items are the session's BOM item store's.
#include "core/record.h"

#include <QDialog>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// Copies of the BOM item store's rows (UI thread only); empty until it is loaded.
std::vector<Record> tech_pack_bom_items(MoravelApp& app);
// Items a save stored: to the BOM item store, so every list of them shows them at once.
void take_stored_tech_pack_bom_items(MoravelApp& app, const std::vector<Record>& stored);

class BomItemPickerDialog : public QDialog {
    Q_OBJECT
public:
    BomItemPickerDialog(QWidget* parent, const std::string& version_type, const Json& style_code);

    // Fills the list (the search applies); before it the list says it loads.
    void set_candidates(std::vector<Record> candidates);
    const std::vector<Record>& candidates() const { return candidates_; }
    const std::vector<Record>& shown() const { return shown_; }
    const std::string& chosen_item_id() const { return chosen_id_; }
    // The item "Use BOM Item" accepted.
    const std::optional<Record>& result() const { return result_; }
    // Moves the dialog beside `anchor`, kept on its screen.
    void place_beside(QWidget* anchor);

    QLineEdit* search_field() const { return search_; }
    QListWidget* result_list() const { return list_; }
    QPushButton* use_button() const { return use_; }
    QPushButton* cancel_button() const { return cancel_; }

    // "Use BOM Item": the chosen item, or a warning and the dialog stays.
    void use_chosen_item();

private:
    void refill();

    // Children of the dialog.
    QLabel* prompt_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* use_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::vector<Record> candidates_;
    std::vector<Record> shown_;
    std::string chosen_id_;
    std::optional<Record> result_;
    bool loaded_ = false;
};

// Opens the picker over the anchor's window (else the main window) and waits
// until it closes. Gives a copy of the chosen BOM item, or nothing when the
// user cancels or no item is available (said in a box). While the BOM item
// store is not loaded, the dialog asks for its load and offers the items once it lands.
std::optional<Record> open_select_tech_pack_consumption_bom_item_dialog(MoravelApp& app, const Json& style_code,
                                                                        QWidget* anchor = nullptr,
                                                                        std::string_view version_type = "");

}  // namespace moravel::gui
