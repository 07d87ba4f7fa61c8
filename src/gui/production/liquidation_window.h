#pragma once
// The liquidation of one style's production orders from the Production page:
// the worksheet window (a summary tab, then a tab per order; edit mode; the
// save of every order's changed fields in one request) and the workbook
// export. Reads, the save and the export run as jobs on the app's runner over
// copies; one build and one export at a time, the menu button disabled meanwhile.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/record_stores.h"
#include "domain/production/liquidation_rules.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class ProductionModule;
class RecordTableModel;
class TableColumnSettings;
class LiquidationWindow;

// How a message box looks.
enum class LiquidationMessage { information, warning, error };

class LiquidationCommands : public QObject {
    Q_OBJECT
public:
    LiquidationCommands(MoravelApp& app, ProductionModule& module);
    ~LiquidationCommands() override;

    // The menu's two entries.
    void open_selected_production_liquidation_tab();
    void export_selected_production_liquidation();
    bool opening() const { return opening_; }
    bool exporting() const { return exporting_; }
    // The window opened last (null when closed).
    LiquidationWindow* window() const { return window_; }
    // The Liquidation menu button; enabled by the right, disabled while a command runs.
    void set_button(QPushButton* button);
    void update_button();
    // A save stored orders: cached payloads and contexts are built again.
    void drop_caches();
    std::size_t cached_payloads() const { return payloads_.size(); }
    int payload_builds() const { return payload_builds_; }

    // Message boxes (title, text, kind) and the save dialog (title, proposed
    // name) -> path, empty when cancelled; tests put their own.
    std::function<void(const QString& title, const QString& text, LiquidationMessage kind)> show_message;
    std::function<QString(const QString& title, const QString& proposed)> choose_save_file;
    // The window's Close question with cells that are not stored; tests answer it.
    std::function<bool(const QString& question)> confirm_close;

    void message(const QString& title, const QString& text, LiquidationMessage kind);
    QString tr_key(std::string_view key, const TextValues& values = {}) const;

private:
    // The orders the command covers, after the checks; nothing when refused.
    std::optional<std::vector<Record>> checked_rows(bool opening);
    std::vector<Record> covered_rows() const;

    MoravelApp& app_;
    ProductionModule& module_;
    QPointer<QPushButton> button_;
    QPointer<LiquidationWindow> window_;
    bool opening_ = false;
    bool exporting_ = false;
    int payload_builds_ = 0;
    domain::production::LiquidationPayloadCache payloads_;
    std::map<std::string, domain::production::LiquidationContext> contexts_;  // by style
    data::RecordStore::Subscription tech_pack_notes_;
};

class LiquidationWindow : public QWidget {
    Q_OBJECT
public:
    LiquidationWindow(MoravelApp& app, LiquidationCommands& commands, domain::production::LiquidationPayload payload,
                      std::vector<Record> snapshot, QWidget* anchor);

    struct Sheet {
        domain::production::LiquidationSheetPayload payload;
        Record opened;  // the order as the tab opened it (after a save: as stored)
        RecordTableModel* model = nullptr;
        QTreeView* table = nullptr;
        TableColumnSettings* columns = nullptr;    // its column settings (owned by the table)
        std::map<std::string, QLineEdit*> header;  // by field key
        std::vector<QLineEdit*> footer;
        std::vector<domain::production::LiquidationCellEdit> edits;  // in commit order
        QWidget* page = nullptr;
        bool built = false;  // a tab's widgets are made when it is first shown
    };

    void enter_edit_mode();
    void save();
    bool edit_mode() const { return edit_mode_; }
    bool saving() const { return saving_; }
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* edit_button() const { return edit_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* close_button() const { return close_; }
    QLabel* mode_label() const { return mode_; }
    const std::vector<Sheet>& sheets() const { return sheets_; }
    // A tab's sheet with its widgets made.
    Sheet& built_sheet(int tab);
    const std::vector<Record>& snapshot() const { return snapshot_; }
    // Opens the entry over a cell (null when the cell cannot be edited);
    // `commit_cell` takes its text.
    QLineEdit* edit_cell(int tab, int row, const std::string& letter);
    void commit_cell();
    void cancel_cell();
    QLineEdit* cell_entry() const { return cell_entry_; }
    // Typed cells that no save stores, and changes not yet saved.
    std::size_t unstored_cells() const;
    bool has_unsaved_changes() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void build_tab(Sheet& sheet, int number);
    void add_tab(Sheet& sheet, int number);
    void fill_table(Sheet& sheet);
    void refresh_row(Sheet& sheet, int row);
    void header_changed(int tab, const std::string& key);
    void refresh_summary();
    // A table's columns set in its dialog: kept for the next window and shown by every tab.
    void columns_changed(const Json& layout);
    void finish_save(const std::vector<Record>& stored, const std::vector<Record>& siblings, const std::string& error,
                     std::vector<std::size_t> sent_edits, bool anything);
    QString tr_key(std::string_view key, const TextValues& values = {}) const;

    MoravelApp& app_;
    LiquidationCommands& commands_;
    std::vector<Record> snapshot_;
    std::vector<Sheet> sheets_;
    bool edit_mode_ = false;
    bool saving_ = false;
    bool closing_checked_ = false;
    QTabWidget* tabs_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* mode_ = nullptr;
    QLineEdit* cell_entry_ = nullptr;
    int cell_tab_ = -1;
    int cell_row_ = -1;
    std::string cell_letter_;
    bool filling_header_ = false;
};

}  // namespace moravel::gui
