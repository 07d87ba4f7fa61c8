#pragma once
// The goods receipt form: one delivery against an approved Materials PO
// line, into a warehouse of the stored ones. It shows the receipts booked to
// the line with what is left to receive; the server gives the number at save
// and asks, by its own count under the line's lock, before a receipt takes
// the approved received quantity past the ordered one: "yes" sends the save
// again with the figure it was asked over. Fixed English texts.
#include "core/record.h"
#include "gui/materials/warehouse_document_form.h"

#include <QStringList>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;

namespace moravel::gui {

class DataTable;

class MaterialReceiptForm : public WarehouseDocumentForm {
public:
    MaterialReceiptForm(MoravelApp& app, Record receipt, bool is_new, QWidget* parent);

    QComboBox* line_choice() const { return line_choice_; }
    QLabel* summary() const { return summary_; }
    DataTable* history() const { return history_; }
    // The approved lines offered: those of the line store, picked on the runner when the form opens.
    const std::vector<Record>& lines() const { return lines_; }
    bool lines_loaded() const { return lines_loaded_; }
    bool history_loaded() const { return history_loaded_; }
    // Chooses the offered line at `position` as the user does.
    void choose_line(int position);

protected:
    bool take_failure(const DetailSaveOutcome& outcome) override;
    std::string shown_value(const std::string& key, const Record& from) const override;
    QString warning_title() const override;

private:
    // Reads the line choices, once: after the first history shown.
    void offer_lines();
    void take_lines(std::vector<Record> lines, QStringList labels);
    void refresh_history();
    void read_history(const std::string& line);
    void show_history(const std::vector<Record>& history);
    const Record* chosen_line() const;
    QComboBox* line_choice_ = nullptr;
    QLabel* summary_ = nullptr;
    DataTable* history_ = nullptr;
    std::vector<Record> lines_;
    bool lines_asked_ = false;
    bool lines_loaded_ = false;
    bool history_loaded_ = false;
    std::uint64_t history_token_ = 0;
    std::string history_line_;          // the line of the latest history read
    std::vector<Record> history_rows_;  // what it read, once landed
};

// Opens the form: `row` a receipt to edit, `material_po_row` the line to
// receive (a `row` with a record_id and no receipt_id is taken as the line);
// with neither, an empty new receipt. A line that is not approved gives
// "Only approved Materials PO can be received." and no form (nullptr).
MaterialReceiptForm* open_material_receipt_detail_window(MoravelApp& app, std::optional<Record> row = std::nullopt,
                                                         std::optional<Record> material_po_row = std::nullopt);

}  // namespace moravel::gui
