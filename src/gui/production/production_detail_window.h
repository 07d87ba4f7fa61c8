#pragma once
// The production order detail window: one order in tabs (Overview, PO &
// Quantity with its colours, Ex-Factory batches, Cutting, Packing,
// Inspection, Materials, History / Notes). It shows at once from the order as
// listed; the colours' line items, the material rows and the factory names
// land from the runner. Save sends the edited material rows back to the tech
// pack, then the fields changed, with the values the window opened with,
// through run_detail_save; the server's answer goes to the
// ProductionOrderStore, the orders of the style and season that took the
// shared values with it.
#include "core/record.h"
#include "core/text_catalog.h"
#include "domain/production/detail_save.h"
#include "gui/shell/detail_tab.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class DatePicker;
class ProductionMaterialsTab;
class RecordTableModel;

inline constexpr const char* PRODUCTION_DETAIL_GEOMETRY_KEY = "production_detail_window_geometry";

class ProductionDetailWindow : public QWidget {
    Q_OBJECT
public:
    ProductionDetailWindow(MoravelApp& app, const Record& order, QWidget* parent = nullptr);
    ~ProductionDetailWindow() override;

    // Message boxes (title, text); tests collect them.
    std::function<void(const QString& title, const QString& text)> show_warning;

    void save();
    bool saving() const { return saving_; }
    bool read_only() const { return read_only_; }
    bool colors_loaded() const { return colors_loaded_; }
    bool factories_loaded() const { return factories_loaded_; }
    const std::string& record_id() const { return record_id_; }
    const Record& order() const { return order_; }

    QTabWidget* tabs() const { return tabs_; }
    QTabWidget* color_tabs() const { return color_tabs_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* close_button() const { return close_button_; }
    QLineEdit* field(const std::string& key) const;
    QComboBox* choice(const std::string& key) const;
    QPlainTextEdit* notes() const { return notes_; }
    QLineEdit* total(const std::string& key) const;
    QLineEdit* color_field(const std::string& color_key, const std::string& key) const;
    QLabel* colors_message() const { return colors_message_; }
    QPushButton* colors_retry() const { return colors_retry_; }
    QLabel* batch_note() const { return batch_note_; }
    ProductionMaterialsTab* materials() const { return materials_; }

    // The batch table and its commands.
    RecordTableModel* batches() const { return batches_; }
    QTreeView* batch_table() const { return batch_table_; }
    void add_batch();
    void select_batch(int row);
    void remove_batch();
    // Opens the entry over a batch cell (a date cell also opens the picker).
    QLineEdit* edit_batch_cell(int row, const std::string& key);
    // The entry's commit: false (the entry stays, marked) when the text cannot be taken.
    bool commit_batch_cell();
    QLineEdit* batch_cell_entry() const { return cell_entry_; }

    // What the window holds now.
    domain::production::ProductionDetailState state_now() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    std::string label_of(std::string_view key) const;
    void build();
    QWidget* add_tab(const char* text_key);
    void add_fields(QGridLayout* grid, const std::vector<std::string>& keys, int start_row);
    QWidget* input_for(QWidget* parent, const std::string& key);
    void build_po_tab(QWidget* page);
    void build_ex_factory_tab(QWidget* page);
    void build_history_tab(QWidget* page);
    void load_colors();
    void load_factories();
    void show_colors(const std::vector<Record>& items);
    void show_colors_failed(const std::string& error);
    void update_color_balance(const std::string& color_key);
    void refresh_batches();
    void recalculate_packing();
    void show_state(const domain::production::ProductionDetailState& state);
    void set_field_text(const std::string& key, const std::string& text);
    std::string field_text(const std::string& key) const;
    struct MaterialWrite;
    void finish_save(const DetailSaveOutcome& outcome, const RecordEdits& sent, const MaterialWrite& materials);
    void reload_after_conflict(const Record& stored, const std::vector<EditConflict>& conflicts);
    void remember_geometry();
    void warn(const QString& title, const QString& text);
    void close_cell_entry();

    MoravelApp& app_;
    Record order_;  // the order as loaded: the base of every cell
    std::string record_id_;
    domain::production::ProductionDetailState opened_;  // what the inputs showed at opening (or reload)
    std::vector<Record> items_;                         // the order's line items, once read
    DetailTabSet detail_;
    DetailTab* tab_ = nullptr;
    bool read_only_ = false;
    bool saving_ = false;
    bool colors_loaded_ = false;
    bool factories_loaded_ = false;
    bool closing_after_save_ = false;
    // The rows went to the tech pack, the order with its copy of them not yet.
    bool materials_unsent_ = false;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTabWidget* color_tabs_ = nullptr;
    QLabel* color_count_ = nullptr;
    QLabel* colors_message_ = nullptr;
    QPushButton* colors_retry_ = nullptr;
    QWidget* colors_status_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* add_batch_ = nullptr;
    QPushButton* remove_batch_ = nullptr;
    QLabel* batch_note_ = nullptr;
    QLabel* colors_note_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    std::map<std::string, QLineEdit*> entries_;
    std::map<std::string, QComboBox*> choices_;
    std::map<std::string, QLineEdit*> totals_;
    // colour key -> field key -> entry
    std::map<std::string, std::map<std::string, QLineEdit*>> color_fields_;
    std::vector<std::pair<std::string, std::string>> color_order_;  // key, label in tab order
    std::map<std::string, std::string> color_order_qty_;
    ProductionMaterialsTab* materials_ = nullptr;
    RecordTableModel* batches_ = nullptr;
    QTreeView* batch_table_ = nullptr;
    QLineEdit* cell_entry_ = nullptr;
    QPointer<DatePicker> cell_picker_;
    int cell_row_ = -1;
    std::string cell_key_;
};

// Opens a new window for the order and returns at once (several may be open).
ProductionDetailWindow* open_production_order_detail_window(MoravelApp& app, const Record& order);

}  // namespace moravel::gui
