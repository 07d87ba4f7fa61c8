#pragma once
// The bill-of-materials page: the BOM item list with its toolbar, tool menu,
// filter and sort bar, ticks and status line; generation from tech packs, the
// quick status change and the delete. Rules live in domain/bom; this class
// lays out widgets, runs the data source on the app's runner and applies
// the results. Ticks and the selection are kept by item id.
#include "core/list_helpers.h"
#include "core/text_catalog.h"
#include "domain/bom/bulk_actions.h"
#include "domain/bom/consumption_rule.h"
#include "domain/bom/list_view.h"
#include "gui/shell/list_state.h"
#include "gui/shell/report_export.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/filter_rows.h"
#include "gui/widgets/list_sort.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class DataTable;
class WidgetHost;

class BomModule : public QObject, public ShellModule, public ReportRowSource {
    Q_OBJECT
public:
    explicit BomModule(MoravelApp& app);
    ~BomModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "bom"; }
    void build_page(QWidget* content) override;
    void translate() override;
    ListStateDescriptor* list_state() override;
    std::optional<LoaderTraits> loader() const override;
    Record capture_load_scope(const LoadRequest& request) override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    bool is_filtered_for_manual_refresh() const override { return true; }
    Json capture_selection() const override;
    void restore_selection(const Json& selection) override;
    std::optional<QString> status_line() const override;

    // ---- ReportRowSource
    std::string report_scope() const override { return "bom"; }
    std::vector<Record> offered_report_rows() const override;
    std::vector<Record> ticked_report_rows() const override;

    // ---- list
    // The refresh of the page's own road: a forced load through the shell
    // whose read runs the consumption rule over every tech pack; `done` runs
    // once it landed (or failed).
    void refresh_bom_module(std::function<void()> done = {});
    void apply_bom_filter();
    void commit_bom_search_query();
    void clear_bom_filters();
    FilterRowPtr add_bom_filter_row();
    void remove_bom_filter_row(const FilterRowPtr& row);
    void update_bom_filter_input_state(bool clear_irrelevant = false);
    std::vector<ListFilter> get_active_bom_filters() const;
    void on_bom_heading_click(const QString& column);
    void toggle_tick_at(int position);
    // A stored item shown at once, before any reload.
    void update_bom_item_in_current_view(const Record& row);
    domain::bom::BomListView& view() { return view_; }
    std::string get_selected_bom_item_id() const { return view_.selected_id; }
    std::optional<Record> get_selected_bom_item() const;
    bool data_loaded() const;

    // ---- commands
    void open_new_bom_item_dialog();
    void edit_selected_bom_item();
    void copy_selected_bom_item();
    void export_report();
    void generate_bom_from_tech_pack();
    // Generates for these styles on the runner; a status line per batch of styles.
    void start_generation(std::vector<std::string> styles);
    void quick_update_bom_status();
    void start_quick_bom_status_worker(std::vector<Record> targets, std::string status);
    void delete_selected_bom_item();
    void start_delete_bom_items_worker(std::vector<Record> targets);
    bool generation_running() const { return generation_running_; }
    bool quick_status_running() const { return quick_status_running_; }
    bool delete_running() const { return delete_running_; }

    // The BOM item window, once it exists: the record and whether it is new / a copy.
    std::function<void(const Record& item, bool is_new, bool is_copy)> open_item_window;
    // The style dialog of the generation; tests put their own answer.
    std::function<std::optional<std::string>(const std::vector<std::string>& candidates)> choose_style;
    // The quick status dialog's answer ("" for Close); tests put their own.
    std::function<std::string(int count)> choose_status;
    // The delete question; tests put their own answer.
    std::function<bool(const QString& question)> confirm_delete;
    // Message boxes: (title, text, warning?); tests collect them.
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;

    // ---- widgets (tests drive them)
    DataTable* table() const { return table_; }
    QPushButton* button(const std::string& name) const;
    QToolButton* tool_button() const { return tool_button_; }
    QMenu* tool_menu() const { return tool_menu_; }
    QLineEdit* search_entry() const { return search_entry_; }
    QLineEdit* from_entry() const { return from_entry_; }
    QLineEdit* to_entry() const { return to_entry_; }
    OptionChooser* field_chooser() const { return field_chooser_; }
    OptionChooser* sort_key_chooser() const { return sort_key_chooser_; }
    OptionChooser* sort_order_chooser() const { return sort_order_chooser_; }
    QLabel* status_label() const { return status_; }
    const std::vector<FilterRowPtr>& filter_rows() const { return filter_rows_; }
    ListStateValues list_values{"", "__all__", "", "", "", "created_at", "desc"};
    MoravelApp& app() { return app_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    FieldLabel field_label() const;
    bool allowed(std::string_view action) const;
    void refresh_bom_tree();
    void redraw_check_cells();
    void update_bom_module_status();
    void on_selection_changed();
    void message(const QString& title, const QString& text, bool warning);
    void update_tool_menu();
    // After saves: the consumption rule for the styles the changed items can
    // change, on the runner; the stored tech packs go to the tech-pack module.
    void run_consumption_after_saves(std::vector<Record> changed);
    void take_library_result(const std::vector<Record>& stored_records);
    std::shared_ptr<const std::vector<Record>> library_snapshot() const;
    void finish_quick_status(domain::bom::QuickStatusResult result);

    MoravelApp& app_;
    WidgetHost& host_;
    domain::bom::BomListView view_;
    bool suspend_filter_ = false;
    bool generation_running_ = false;
    bool quick_status_running_ = false;
    bool delete_running_ = false;
    // Which styles link which items, over the library the last load saw.
    std::shared_ptr<const domain::bom::ConsumptionLinkIndex> links_ = std::make_shared<domain::bom::ConsumptionLinkIndex>();
    // What the next read takes (set by capture_load_scope).
    std::shared_ptr<const std::vector<Record>> load_library_;

    QPointer<QWidget> page_;
    QPointer<QGridLayout> filter_grid_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    QPointer<QToolButton> tool_button_;
    QPointer<QMenu> tool_menu_;
    std::vector<QAction*> tool_actions_;
    QPointer<QPushButton> color_size_button_;
    QPointer<QLabel> field_label_, value_label_, from_label_, to_label_, sort_by_label_, order_label_, title_;
    QPointer<OptionChooser> field_chooser_, sort_key_chooser_, sort_order_chooser_;
    QPointer<QLineEdit> search_entry_, from_entry_, to_entry_;
    QPointer<QPushButton> add_filter_button_, clear_filters_button_;
    QPointer<DataTable> table_;
    QPointer<QLabel> status_;
    std::vector<FilterRowPtr> filter_rows_;
    ListStateDescriptor descriptor_;
};

}  // namespace moravel::gui
