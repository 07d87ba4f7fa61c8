#pragma once
// The purchase-order module: its page (toolbar, filter bar, list with footer),
// the detail window, the edit, quick status and history windows, the import
// and the report export. Rules live in domain/orders; this class only lays
// out widgets, runs the data source on workers and applies their results.
#include "domain/orders/import_run.h"
#include "data/orders/import_run.h"
#include "domain/orders/list_state.h"
#include "domain/orders/quick_status.h"
#include "data/orders/quick_status.h"
#include "data/orders/order_store.h"
#include "gui/shell/list_state.h"
#include "gui/orders/po_detail_window.h"
#include "gui/shell/report_export.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/filter_rows.h"
#include "gui/widgets/filter_sort_bar.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/list_sort.h"
#include "gui/widgets/widget_host.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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
namespace data {
class EntityHistory;
}
}  // namespace moravel

namespace moravel::gui {

class DataTable;
class DataTableModel;
class ListPage;
class PoDelete;
class PoEdit;
class PoImport;
class PoQuickStatus;
class PurchaseOrderModule;

// The list page of the orders: its columns, filters and texts, each read of
// a row of the order store alone (a second page over the store reads the same).
// `digits`, when given, keeps the PO-number digits of the rows the page reads.
ListPageOptions purchase_order_list_options(const data::orders::OrderNumberDigits* digits = nullptr);
// A row's texts after the tick column, in the column order.
std::vector<std::string> purchase_order_row_cells(const Record& row);

// The orders as the page holds them: the store's rows, the versions, the
// page's ticks by order and the selected order.
class PoOrderView {
public:
    explicit PoOrderView(PurchaseOrderModule& module) : module_(module) {}
    std::vector<Record> all_orders() const;
    const domain::orders::Records& all_order_versions() const;
    std::set<std::int64_t> checked_order_ids() const;
    void set_checked_order_ids(const std::set<std::int64_t>& order_ids);
    std::optional<std::int64_t> selected_order_id() const;

private:
    PurchaseOrderModule& module_;
};

class PurchaseOrderModule : public QObject, public ShellModule {
    Q_OBJECT
public:
    explicit PurchaseOrderModule(MoravelApp& app);
    ~PurchaseOrderModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "purchase_order"; }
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
    bool data_loaded() const;
    std::optional<QString> status_line() const override;

    // ---- the report export's rows: the filtered list and the ticked rows among them, in list order
    std::vector<Record> offered_report_rows() const;
    std::vector<Record> ticked_report_rows() const;

    // The session's order rows, which the page views.
    data::orders::PurchaseOrderStore& store() const { return store_; }
    // The season of a style as the list last took it.
    domain::orders::SeasonLookup known_seasons() const;

    // ---- list
    // Loads the orders through the shell's module load (a worker read over a
    // copied context); `done` runs once it was applied, failed or timed out.
    void refresh_orders(bool force, std::function<void()> done = {});
    // A forced reload that leaves the status line alone (after the user's own save).
    void reload_orders_silently(std::function<void()> done = {});
    // A saved Edit shows in the order's rows at once (and a season in every
    // row of its style), in every view of the store; the silent reload follows it.
    void show_saved_edit(std::int64_t order_id, const std::string& status, bool active, const std::string& style,
                         const std::string& season_display);
    // Deleted orders leave the store (every list) at once.
    void remove_deleted_orders(const std::set<std::int64_t>& order_ids, const std::set<std::int64_t>& version_ids);
    // The page reads the rows again under the filters and sort in force.
    void apply_filters_and_sort();
    // Stored versions the server answered (an import's, a status change's): they join the
    // versions, and the rows of their POs in the store are made again from them.
    // `seasons`: of styles the list did not know yet.
    void take_stored_versions(domain::orders::Records versions, const std::map<std::string, std::string>& seasons = {});
    void add_po_filter_row();
    void clear_po_filters();
    void on_po_search_submit();
    void on_tree_heading_click(const QString& column);
    PoOrderView orders() { return PoOrderView(*this); }
    // The ticked orders, ascending.
    std::set<std::int64_t> checked_order_ids() const;
    void set_checked_order_ids(const std::set<std::int64_t>& order_ids);
    // What a command acts on: the ticked orders, else the selected row's order.
    std::vector<std::int64_t> command_targets() const;
    bool loading() const;

    // ---- commands of the toolbar
    void import_pdf();
    void import_folder();
    // Imports the paths on a worker; the summary box follows.
    void import_paths(std::vector<std::filesystem::path> paths);
    void export_report();
    void delete_selected_po();
    void edit_selected_po_item();
    void show_selected_po_history();
    void quick_update_po_status();
    void start_quick_po_status_worker(std::vector<std::int64_t> order_ids, std::string status);
    bool quick_status_running() const;

    // ---- detail
    void open_po_detail_window(std::optional<std::int64_t> order_id = std::nullopt);
    void close_po_detail_window();
    // Reads the order on a worker and fills the detail window when it is open.
    // `announce`: the status line says which order is shown (not after a save, whose message stays).
    void load_order(std::int64_t order_id, bool announce = true);
    // Whether a detail read is still on its way (tests wait for it).
    bool detail_loading() const { return detail_token_ != detail_shown_token_; }
    void clear_order_details();
    PoDetailWindow* detail_window() const { return detail_; }
    const Record& current_po_detail_order() const { return current_detail_; }

    // ---- widgets (tests drive them)
    ListPage* page() const { return page_; }
    DataTable* orders_tree() const;
    DataTableModel* list_model() const;
    QPushButton* button(const std::string& widget_key) const;
    FilterSortBar* bar() const { return bar_; }
    QLineEdit* search_entry() const { return bar_ ? bar_->search_entry() : nullptr; }
    OptionChooser* filter_field_combo() const { return bar_ ? bar_->field_chooser() : nullptr; }
    OptionChooser* sort_key_combo() const { return bar_ ? bar_->sort_key_chooser() : nullptr; }
    OptionChooser* sort_order_combo() const { return bar_ ? bar_->sort_order_chooser() : nullptr; }
    QLabel* footer_total_label() const { return footer_qty_; }
    // The page's line of row, shown and ticked counts.
    QLabel* status_line_label() const;
    void update_po_module_status();
    const std::vector<FilterRowPtr>& filter_rows() const { return bar_->filter_rows(); }

    // The folder chooser and the file choosers; tests put their own answers.
    std::function<QString(const QString& title)> choose_folder;
    std::function<QString(const QString& title)> choose_pdf_file;
    ReportFileChooser choose_save_file;

    MoravelApp& app() { return app_; }
    WidgetHost& host() { return host_; }
    bool allowed(std::string_view action_key) const;
    // Where the attachment copies fetched from the server go.
    std::filesystem::path attachment_cache_dir() const;
    data::EntityHistory& history();

private:
    void build_toolbar();
    void build_footer();
    // The detail window's items follow the main filter line.
    // The page reads the rows of the lists; `sort_keys` were made beside them.
    void show_lists();
    // A change note of the store: the page places again only the rows it names.
    void take_store_note(const data::RecordChange& change, const data::Snapshot& after);
    // Frees rows the page no longer shows off the user-interface thread when they are many.
    void free_rows_later(data::Snapshot rows);
    // A change note of the tech-pack store: the rows of the styles whose season it changed take
    // it (the tech packs' seasons win; a style they do not know keeps what the load found).
    void follow_tech_pack_seasons(const data::RecordChange& change, const data::Snapshot& records);
    // Writes the cache entry of the list: the versions and the store's rows.
    void save_cache_entry();
    void update_footer_total();
    // Selects the order's first shown row; false when none is shown.
    bool select_order_row(std::int64_t order_id);
    void on_selection_changed();
    std::string selected_item_id() const;
    // Reads one order on a worker; `landed` gets the detail (none when the
    // order is gone) or the failure's text on the UI thread, while the module
    // lives and the application is not closing.
    using DetailLanded = std::function<void(std::optional<Record> detail, std::string error)>;
    void read_order_detail(std::int64_t order_id, DetailLanded landed);

    MoravelApp& app_;
    WidgetHost& host_;  // the application's
    std::unique_ptr<data::EntityHistory> history_;
    domain::orders::OrderListState list_;
    // Shared with reads that may outlive the module.
    std::uint64_t detail_token_ = 0;
    std::uint64_t detail_shown_token_ = 0;
    // A read's lists with the list texts (filters and sort) that the page held
    // or needed when it began, made on the read's worker.
    struct LoadedLists {
        domain::orders::Records versions;
        std::vector<Record> rows;  // the store's rows
        ListIndex texts;  // its reader is not used once the texts are made
        std::map<std::string, std::string> seasons;  // every style the read looked up
    };
    std::shared_ptr<const std::map<std::string, std::string>> seasons_;
    bool history_running_ = false;
    // The toolbar's commands (see po_commands.h); they reach the list and the detail as friends.
    friend class PoImport;
    friend class PoDelete;
    friend class PoQuickStatus;
    friend class PoEdit;
    friend class PoOrderView;
    std::unique_ptr<PoImport> import_;
    std::unique_ptr<PoDelete> delete_;
    std::unique_ptr<PoQuickStatus> quick_status_;
    std::unique_ptr<PoEdit> edit_;
    Record current_detail_ = Record::object();
    data::orders::PurchaseOrderStore& store_;
    data::Snapshot shown_;  // the store's rows the page reads
    data::orders::OrderNumberDigits digits_;  // of shown_'s rows
    data::RecordStore::Subscription store_note_;
    data::RecordStore::Subscription tech_pack_note_;

    QPointer<ListPage> page_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    std::map<std::string, QPointer<QLabel>> labels_;
    QPointer<FilterSortBar> bar_;
    QPointer<QLabel> footer_total_;
    QPointer<QLabel> footer_qty_;
    QPointer<PoDetailWindow> detail_;

    ListStateDescriptor descriptor_;  // the saved filters and sort, bound to the bar
};

}  // namespace moravel::gui
