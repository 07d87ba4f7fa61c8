#pragma once
// The Materials tab of the production order detail window: the order's
// material rows, read and built on the runner when the window opens (loading,
// or why not with Retry), shown several lines to a cell with the warning rows
// in their colours. The consumption and the fabric weight of a row are edited
// in place; the window's save sends the edited rows back to the tech pack.
#include "core/record.h"
#include "core/record_edits.h"
#include "core/text_catalog.h"

#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class RecordTableModel;

class ProductionMaterialsTab : public QWidget {
    Q_OBJECT
public:
    ProductionMaterialsTab(MoravelApp& app, const Record& order, bool read_only, QWidget* parent = nullptr);

    // Reads the rows on the runner; the edits of rows whose line is not in
    // `dropped_lines` are kept over the rows read (a reload after a conflict).
    void load(const std::set<std::string>& dropped_lines = {});
    bool loaded() const { return loaded_; }
    bool loading() const { return loading_; }
    // Rows read and a consumption or fabric weight changed.
    bool has_edits() const;
    // The rows as built, the rows as edited, and the style's record they came from.
    const std::vector<Record>& built_rows() const { return built_; }
    std::vector<Record> rows() const;
    const Record& tech_pack() const { return *tech_pack_; }
    // The same record, held past the tab (a save on the runner reads it).
    std::shared_ptr<const Record> held_tech_pack() const { return tech_pack_; }
    // The rows as edited are stored: they become the base of later edits.
    void take_as_stored(const Record& tech_pack);
    // The line ids named by conflicts of a write-back.
    static std::set<std::string> conflict_lines(const std::vector<EditConflict>& conflicts);

    RecordTableModel* model() const { return model_; }
    QTreeView* table() const { return table_; }
    QLabel* source() const { return source_; }
    QLabel* message() const { return message_; }
    QPushButton* retry() const { return retry_; }

    // Opens the entry over a consumption or fabric weight cell (null elsewhere).
    QLineEdit* edit_cell(int row, const std::string& key);
    // The entry's commit: false (the entry stays, marked) when the text cannot be taken.
    bool commit_cell();
    void cancel_cell();
    QLineEdit* cell_entry() const { return cell_entry_; }

signals:
    void rows_changed();

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    void show_rows(std::vector<Record> rows, const Record& tech_pack, const std::vector<Record>& versions,
                   const std::map<std::string, Record>& kept);
    void show_failed(const std::string& error);
    void apply_consumption(int row, const std::string& text);
    std::map<std::string, Record> edited_by_line() const;

    MoravelApp& app_;
    Record order_;
    bool read_only_ = false;
    bool loaded_ = false;
    bool loading_ = false;
    double base_ = 0.0;
    std::vector<Record> built_;
    std::shared_ptr<const Record> tech_pack_ = std::make_shared<const Record>(Record::object());
    std::map<std::string, Record> lines_;  // line id -> the production line as read (cones, waste)
    RecordTableModel* model_ = nullptr;
    QTreeView* table_ = nullptr;
    QLabel* source_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* retry_ = nullptr;
    QWidget* status_ = nullptr;
    QLineEdit* cell_entry_ = nullptr;
    int cell_row_ = -1;
    std::string cell_key_;
};

}  // namespace moravel::gui
