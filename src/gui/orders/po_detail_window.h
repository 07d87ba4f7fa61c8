#pragma once
// The purchase-order detail window: Header (30 fields in two columns), Line
// Items with their footer, Notes and the imported PO file. One at a time.
#include "core/record.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QGridLayout;
class QUrl;

namespace moravel::gui {

class DataTable;
class PurchaseOrderModule;

// The 30 header fields: label text key and data key, left column first.
struct PoHeaderField {
    const char* text_key;
    const char* data_key;
};
extern const std::vector<PoHeaderField> PO_HEADER_FIELDS;
extern const std::vector<std::string> PO_DETAIL_TAB_KEYS;

class PoDetailWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int DETAIL_WIDTH = 1260;
    static constexpr int DETAIL_HEIGHT = 760;
    PoDetailWindow(PurchaseOrderModule& module, QWidget* main_window);
    // Its size, at most the main window's, centred on that window where it is shown.
    void place_inside(const QWidget* main_window);
    // Opens a file or folder with the desktop's program for it; false when none did.
    std::function<bool(const QUrl&)> open_url;

    void translate();
    // Fills every tab from the detail and the items the list row shows.
    void show_order(const Record& detail, const std::vector<Record>& items);
    void clear();
    void refresh_attachment_tab(const Record& detail);

    QTabWidget* notebook() const { return notebook_; }
    std::string current_tab_key() const;
    void select_tab(const std::string& key);
    QLabel* header_value(const std::string& data_key) const;
    QLabel* header_label(const std::string& text_key) const;
    DataTable* items_tree() const { return items_tree_; }
    QTextEdit* instructions_text() const { return instructions_; }
    QLabel* item_total_packs() const { return total_packs_; }
    QLabel* item_total_units() const { return total_units_; }
    QWidget* attachment_parent() const { return attachment_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_header_tab(QWidget* tab);
    void build_items_tab(QWidget* tab);
    void build_notes_tab(QWidget* tab);
    void open_attachment(const std::string& source);
    // Opens a local copy; without a program for it, says so and offers its folder.
    void open_local_copy(const std::filesystem::path& file);
    void delete_attachment(const std::string& source);

    PurchaseOrderModule& module_;
    QTabWidget* notebook_ = nullptr;
    std::map<std::string, QPointer<QLabel>> header_labels_;
    std::map<std::string, QPointer<QLabel>> header_values_;
    QPointer<DataTable> items_tree_;
    QPointer<QLabel> total_packs_;
    QPointer<QLabel> total_units_;
    QPointer<QLabel> items_total_label_;
    QPointer<QLabel> heading_;
    QPointer<QLabel> notes_title_;
    QPointer<QTextEdit> instructions_;
    QPointer<QWidget> attachment_;
    QPointer<QCheckBox> attachment_tick_;
};

// A bold section heading of the module's windows.
QLabel* section_heading(QWidget* parent);
// The 30 px footer strip under a table: each label (made without a parent)
// stands in bold under the column of its key.
QWidget* build_table_footer(QWidget* parent, DataTable* tree, const std::vector<std::pair<QString, QLabel*>>& cells);

// The modal windows of the module. Each returns after it closed.
// Quick PO Status: the chosen status, or none when closed. `try_save` says
// whether the choice may be saved (else the dialog stays open).
std::optional<std::string> run_quick_status_dialog(PurchaseOrderModule& module, int count,
                                                   const std::function<bool(const std::string&)>& try_save);

// The read-only history report, 980x620, modal.
void show_compare_report(QWidget* parent, const QString& title, const QString& content);

}  // namespace moravel::gui
