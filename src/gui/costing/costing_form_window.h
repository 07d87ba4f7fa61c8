#pragma once
// The costing form editor: one style's costing row and one costing form
// option in seven tabs (costing row with its colour/size table, header,
// material lines, logistics and labour charges, summary, source), with Save,
// Link BOM, option change and close. The store steps run on the application's
// runner through the kit's one save path: its fields and line tables are
// detail tabs whose changes go with the values they were built from, a
// conflict shows the kit's conflict dialog, and the stored form goes to the
// costing rows' store.
#include "core/record.h"
#include "data/costing/form_save.h"
#include "gui/shell/detail_tab.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class CostingChargeEditor;
class CostingLineEditor;
class CostingFormFieldsTab;
class CostingFormLinesTab;

class CostingFormWindow : public QWidget {
    Q_OBJECT
public:
    // The tab keys, in order.
    static const std::vector<std::string>& tab_keys();

    struct Setup {
        Record item;            // the costing row (a style row for one option) with its variants
        Json variant;           // the selected variant, or null
        Record record;          // the context of the form (line ids kept)
        std::shared_ptr<domain::costing::CostingFormCache> forms;
        data::costing::CostingFormSyncSteps steps;
        std::vector<std::string> bom_sections;  // the sections of the loaded BOM items
        // Picks a BOM item for a line editor; none when cancelled.
        std::function<std::optional<Record>(const std::string& style, QWidget* anchor, const std::string& version_type)>
            pick_bom_item;
        // After a stored save or link: the costing list takes the new state.
        std::function<void(const data::costing::CostingFormSaveResult&)> saved;
        // Option change: opens the editor of the chosen option.
        std::function<void(const std::string& option)> reopen;
        // The line tables' rows made from `record`, production scopes aligned
        // (prepare_rows); without them the window makes them itself.
        std::optional<std::vector<Record>> material_rows;
        std::optional<std::vector<Record>> actual_rows;
    };
    // Makes the setup's line rows from its record, on any thread: the work a
    // large form would otherwise cost the user-interface thread at opening.
    static void prepare_rows(Setup& setup);

    CostingFormWindow(MoravelApp& app, QWidget* parent, Setup setup);
    ~CostingFormWindow() override;

    // ---- commands
    void save_action();
    void link_costing_material_to_bom();
    void refresh_summary();
    // The Option list's choice: asks first when the window holds unsaved
    // edits; while a save runs, waits for its result.
    void reopen_for_option(const std::string& option);
    // Close and the close box; `forced` closes even while a save runs.
    bool close_costing_form_dialog(bool forced = false);
    void apply_variant(int position);

    // ---- read-outs
    Record build_current_costing_form_record() const;
    bool has_unsaved_edits() const;
    // Every tab is built (each is built when it first shows, or when a
    // command needs it).
    bool built() const { return built_; }
    bool tab_built(int index) const;
    // A save or a Link BOM the kit runs for the window (it holds the window meanwhile).
    bool save_running() const { return detail_save_running(this) && !link_; }
    bool link_running() const { return detail_save_running(this) && link_; }
    const Record& window_record() const { return record_; }
    const std::string& style_code() const { return style_code_; }
    std::string selected_tab_key() const;

    // ---- widgets (tests drive them); asking for one of the tabs' widgets
    // builds the tabs not built yet.
    QTabWidget* tabs() const { return tabs_; }
    QLineEdit* field(const std::string& key);
    QComboBox* status_choice() { ensure_built(); return status_; }
    QComboBox* option_choice() { ensure_built(); return option_; }
    QCheckBox* active_check() { ensure_built(); return active_; }
    QTableView* variant_table() { ensure_built(); return variant_view_; }
    QLabel* footer_label(const std::string& column);
    CostingLineEditor* material_editor() { ensure_built(); return material_; }
    CostingLineEditor* actual_editor() { ensure_built(); return actual_; }
    CostingChargeEditor* logistics_editor() { ensure_built(); return logistics_; }
    CostingChargeEditor* labour_editor() { ensure_built(); return labour_; }
    QLabel* summary_value(const std::string& key);
    QPushButton* save_button() const { return save_; }
    QPushButton* close_button() const { return close_; }

    // Boxes; tests put their own answers.
    std::function<void(const QString& title, const QString& text, bool error)> show_message;
    std::function<bool(const QString& title, const QString& text)> ask;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_page(int index, bool at_once);
    void build_second_part(int index);
    void update_built();
    // Builds the tabs not built yet, for a command that needs every tab.
    void ensure_built();
    std::string initial_style() const;
    void build_row_tab(QWidget* tab);
    void build_row_table(QWidget* tab);
    void build_header_tab(QWidget* tab);
    void build_material_tab(QWidget* tab);
    void build_actual_lines(QWidget* tab);
    CostingLineEditor* add_line_editor(QWidget* tab, const char* title, const char* version, std::vector<QString> headings);
    void build_charge_tab(QWidget* tab, bool logistics);
    void build_summary_tab(QWidget* tab);
    void build_source_tab(QWidget* tab);
    void fill_variants();
    void select_variant(int position);
    void show_variant_source();
    void align_actual_scopes();
    void pick_line(CostingLineEditor* editor);
    Record row_updates(Record* colour_only = nullptr) const;
    void message(const QString& title, const QString& text, bool error);
    void status(const QString& text);
    bool allowed(std::string_view action) const;
    void deny(std::string_view action);
    // Runs the change set through the kit; `link`: Link BOM's store and steps.
    void run_save(DetailChangeSet change, bool link, std::shared_ptr<data::costing::CostingFormSaveResult> after);
    void landed(const DetailSaveOutcome& outcome, bool link, const data::costing::CostingFormSaveResult& after);
    // Every tab shows `stored` and counts its edits from it.
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts);
    // The form the window shows, normalised as stored; without its lines when `lines` is false.
    Record form_now(bool lines) const;

    MoravelApp& app_;
    Setup setup_;
    Record record_;        // the form as loaded or last stored (the base of a save)
    DetailTabSet detail_;
    CostingFormFieldsTab* fields_tab_ = nullptr;
    CostingFormLinesTab* material_tab_ = nullptr;
    CostingFormLinesTab* logistics_tab_ = nullptr;
    CostingFormLinesTab* labour_tab_ = nullptr;
    bool summary_stale_ = true;  // figured when the Summary tab first shows
    std::vector<QWidget*> pages_;
    std::vector<bool> page_built_;
    std::vector<bool> second_part_due_;
    bool built_ = false;
    bool rows_prepared_ = false;
    std::string style_code_;
    Json variants_ = Json::array();
    Json selected_variant_;
    Json opening_variant_;  // the variant the Costing Row tab's fields start from
    int chosen_variant_ = 0;
    bool link_ = false;  // what the kit runs or ran last: a Link BOM, else a save
    std::optional<std::string> pending_option_;
    bool closing_ = false;

    QTabWidget* tabs_ = nullptr;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, std::string> colour_values_;  // the selected variant's colour/size fields
    QComboBox* status_ = nullptr;
    QComboBox* option_ = nullptr;
    QCheckBox* active_ = nullptr;
    QStandardItemModel* variant_model_ = nullptr;
    QTableView* variant_view_ = nullptr;
    std::map<std::string, QLabel*> footer_;
    CostingLineEditor* material_ = nullptr;
    CostingLineEditor* actual_ = nullptr;
    CostingChargeEditor* logistics_ = nullptr;
    CostingChargeEditor* labour_ = nullptr;
    std::map<std::string, QLabel*> summary_;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace moravel::gui
