#pragma once
// The bill-of-materials page, a ListPage: the BOM item list with its toolbar,
// tool menu, filter and sort bar, ticks and status line; generation from tech packs, the
// quick status change and the delete. Rules live in domain/bom; this class
// lays out widgets, runs the data source on the app's runner and applies
// the results. Ticks and the selection are kept by item id.
#include "core/list_helpers.h"
#include "core/text_catalog.h"
#include "domain/bom/bulk_actions.h"
#include "data/bom/bulk_actions.h"
#include "domain/bom/color_library.h"
#include "data/bom/color_library.h"
#include "domain/bom/consumption_rule.h"
#include "data/bom/consumption_rule.h"
#include "data/bom/item_store.h"
#include "domain/bom/list_view.h"
#include "gui/shell/list_state.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/report_export.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/list_page.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <set>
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

// What one lane of a generation stored and met, and the styles it works through.
struct BomGenerationLane;
struct BomGenerationPlan;
// A consumption run whose rows are being read.
struct BomReachRead;

// The three imports of the tool menu.
enum class BomImportKind { Fds, BulkFabric, BulkTrims };

class BomModule : public QObject, public ShellModule, public BomRequirementFigures, public BomWindows {
    Q_OBJECT
public:
    explicit BomModule(MoravelApp& app);
    ~BomModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "bom"; }
    ModuleDescriptor descriptor() const override;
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

    // ---- the report export's rows: the filtered list and the ticked rows among them, in list order
    std::vector<Record> offered_report_rows() const;
    std::vector<Record> ticked_report_rows() const;


    // ---- list
    // The session's BOM items; the page is a view over them.
    data::bom::BomItemStore& store() const;
    // The refresh of the page's own road: a forced load through the shell
    // whose read runs the consumption rule over every tech pack; `done` runs
    // once it landed (or failed).
    void refresh_bom_module(std::function<void()> done = {});
    // ---- BomRequirementFigures
    void refresh_requirement_figures() override;
    // Stored items handed to the store: every view of it shows them (each over its row), before any reload.
    void update_bom_items_in_current_view(const std::vector<Record>& rows);
    // The same for items normalised and sanitised already (on a worker).
    void show_stored_rows(std::vector<Record> rows);
    ListPage* page() const { return page_; }
    std::vector<Record> get_target_bom_status_rows() const;
    std::optional<Record> get_selected_bom_item() const;
    std::string status_text() const;
    bool data_loaded() const;

    // ---- code libraries
    // The colour and size code libraries of this sign-in; shared with the
    // workers that read and write them (their caches have their own locks).
    data::bom::BomCodeLibraries& code_libraries() { return *code_libraries_; }
    std::shared_ptr<data::bom::BomCodeLibraries> shared_code_libraries() const { return code_libraries_; }
    // A further "Color/Size Code" window at each call.
    void open_bom_color_size_code_window() override;
    // The window the last call opened, while it is open (tests drive it).
    QWidget* last_code_window() const { return last_code_window_; }

    // ---- suppliers
    // The one Supplier List window: raised and reloaded when already open.
    void open_bom_supplier_list_window() override;
    QWidget* supplier_window() const { return supplier_window_; }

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
    // The imports: a menu "Single file" / "Folder" under the tool button, the
    // chooser, and one run on the runner with a status line per workbook.
    void open_import_menu(BomImportKind kind);
    void import_single_file(BomImportKind kind);
    void import_folder(BomImportKind kind);
    // `folder`: the folder's workbooks are listed on the runner first.
    void start_bom_import(BomImportKind kind, std::vector<std::string> paths, std::string folder = {});
    bool import_running() const { return import_running_; }
    QMenu* import_menu() const { return import_menu_; }
    // The file or folder chooser; tests put their own ("" for cancelled).
    std::function<QString(BomImportKind kind, bool folder)> choose_import_path;
    bool generation_running() const { return generation_running_; }
    // A consumption run is reading the page's rows before it starts on the runner.
    bool consumption_starting() const { return reach_reads_ > 0; }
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
    QPushButton* button(const std::string& name) const;
    QToolButton* tool_button() const { return tool_button_; }
    QMenu* tool_menu() const { return tool_menu_; }
    MoravelApp& app() { return app_; }

private:
    void fit_toolbar_buttons();
    // The page views the store (with the index a worker made of its rows, if any).
    void view_store(ListIndex made = ListIndex());
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    bool allowed(std::string_view action) const;
    void show_counts();
    void message(const QString& title, const QString& text, bool warning);
    void update_tool_menu();
    // After saves: the consumption rule for the styles the changed items can
    // change, on the runner; the stored tech packs go to the tech-pack module.
    // `styles`: the styles they touch when known already (found on a worker).
    void run_consumption_after_saves(std::vector<Record> changed,
                                     std::optional<std::set<std::string>> styles = std::nullopt);
    // The same for these styles; `changed`: stored items the page's rows do not hold yet.
    void run_consumption_for_styles(std::set<std::string> styles, std::vector<Record> changed = {});
    // Reads the page's rows for such a run a slice per turn, then starts it on the runner.
    void read_reach(std::shared_ptr<BomReachRead> read);
    // Looks up the styles' tech-pack rows a slice per turn, then starts the lanes.
    void plan_generation(std::shared_ptr<BomGenerationPlan> plan);
    void finish_generation(std::vector<BomGenerationLane> lanes);
    // `made`: the link index with these records, made on a worker from the one held now.
    void take_library_result(const std::vector<Record>& stored_records,
                             std::shared_ptr<const domain::bom::ConsumptionLinkIndex> made = nullptr);
    // The library's shared records; the copies are made on a worker.
    std::vector<std::shared_ptr<const Record>> library_records() const;
    void finish_quick_status(domain::bom::QuickStatusResult result);
    // After the refresh that follows it: the failures, the ticks, the status line and the box.
    void show_quick_status_result(domain::bom::QuickStatusResult result);
    // "Refresh BOM: {error}" with the last load's failure in its own words.
    std::string refresh_failure_line() const;

    MoravelApp& app_;
    WidgetHost& host_;
    std::shared_ptr<data::bom::BomCodeLibraries> code_libraries_;
    bool generation_running_ = false;
    int reach_reads_ = 0;
    bool import_running_ = false;
    QPointer<QMenu> import_menu_;
    bool quick_status_running_ = false;
    bool delete_running_ = false;
    // Which styles link which items, over the library the last load saw.
    std::shared_ptr<const domain::bom::ConsumptionLinkIndex> links_ = std::make_shared<domain::bom::ConsumptionLinkIndex>();
    // What the next read takes (set by capture_load_scope).
    std::shared_ptr<const std::vector<std::shared_ptr<const Record>>> load_library_;
    // How the next read makes the page's index of its rows (set by capture_load_scope).
    std::shared_ptr<const ListPage::IndexMaker> index_maker_;

    QPointer<ListPage> page_;
    QPointer<QWidget> last_code_window_;
    QPointer<QWidget> supplier_window_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    QPointer<QToolButton> tool_button_;
    QPointer<QMenu> tool_menu_;
    std::vector<QAction*> tool_actions_;
    ListStateDescriptor descriptor_;
    // Told of the store's changes before the page is (made first): the rows a
    // save elsewhere stored redraw the page, but its counts leave the saving
    // screen's status line alone.
    data::RecordStore::Subscription store_notes_, counts_after_;
    bool quiet_counts_ = false;
    // Why the last load's requirement figures are blank ("" when they were computed).
    std::string figures_unavailable_;
    // The styles whose consumption the last refresh's rule could not write, with the error.
    std::vector<std::string> rule_warnings_;
};

}  // namespace moravel::gui
