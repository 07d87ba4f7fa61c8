#pragma once
// The Production page, a ListPage over the session's production orders
// (data::production::ProductionOrderStore): the orders built from the
// purchase orders on the load's worker, with their pictures, the filter and
// sort bar, ticks kept by record id, Edit and Delete. Rules live in
// domain/production; this class lays out widgets, runs the load and the
// delete on the app's runner and applies their results.
#include "core/record.h"
#include "data/production/order_store.h"
#include "domain/production/list_view.h"
#include "gui/shell/list_state.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/list_page.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class WidgetHost;
class ProductionFactoryListWindow;
class LiquidationCommands;

class ProductionModule : public QObject, public ShellModule, public ProductionOrderTicks {
    Q_OBJECT
public:
    explicit ProductionModule(MoravelApp& app);
    ~ProductionModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "production"; }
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
    Record manual_refresh_options(bool filtered) override;
    std::optional<QString> status_line() const override;

    // ---- ProductionOrderTicks
    std::vector<std::string> ticked_production_ids() const override;
    std::string selected_production_id() const override;

    // ---- the list
    data::production::ProductionOrderStore& store() const;
    ListPage* page() const { return page_; }
    // A forced load (after a save elsewhere): the orders built again from the
    // purchase orders and tech packs held, and the stored overlays.
    void refresh_production_module(std::function<void()> done = {});
    // The picture a row shows ("" for none).
    std::string picture_of(const Record& row) const;
    // True once every thumbnail asked for has landed (tests wait for it).
    bool wait_for_thumbnails(int timeout_ms);
    // The rows waiting for a thumbnail on its way, counted per thumbnail.
    std::size_t thumbnail_waiters() const;

    // ---- commands
    void edit_selected_production_order();
    void delete_selected_production_order();
    bool delete_running() const { return delete_running_; }
    QPushButton* button(const std::string& name) const;
    // The shipment schedule import, the report and the factory list
    // (schedule_import.cpp, production_report.cpp, factory_window.cpp).
    void import_production_shipment_schedule();
    void export_production_report();
    ProductionFactoryListWindow* open_production_factory_list_window();
    ProductionFactoryListWindow* factory_window() const;
    bool import_running() const { return import_running_; }
    // The Liquidation menu's commands (liquidation_commands.cpp).
    LiquidationCommands* liquidation() const { return liquidation_.get(); }
    bool report_running() const { return report_running_; }
    // The file dialogs of those commands: (title, filter or proposed name) -> path, empty
    // when cancelled; tests put their own.
    std::function<QString(const QString& title, const QString& filter)> choose_open_file;
    std::function<QString(const QString& title, const QString& proposed)> choose_save_file;

    // Opens the detail window of an order (tests may put their own).
    std::function<void(const Record& order)> open_order_window;
    // The delete question; tests put their own answer.
    std::function<bool(const QString& question)> confirm_delete;
    // Message boxes: (title, text, warning?); tests collect them.
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;

private:
    bool allowed(std::string_view action) const;
    void message(const QString& title, const QString& text, bool warning);
    void show_counts();
    void follow_quantities(const data::RecordChange& change, const data::Snapshot& after);
    void view_store(ListIndex made = ListIndex());
    // A purchase order or tech pack changed elsewhere: the orders are built again once.
    void follow_source_change();
    void request_visible_thumbnails();
    void thumbnail_ready(const QString& key, const QImage& image);
    QPixmap thumbnail_of(const Record& row) const;
    void finish_delete(std::vector<std::string> ids, std::string error);
    struct ScheduleImportOutcome;
    void finish_import(const ScheduleImportOutcome& outcome);

    MoravelApp& app_;
    WidgetHost& host_;
    QPointer<ListPage> page_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    ListStateDescriptor descriptor_;
    // The picture of each style, from the tech packs the last build read.
    std::shared_ptr<const std::map<std::string, std::string>> style_pictures_ =
        std::make_shared<const std::map<std::string, std::string>>();
    // Each row's quantities for the status line, read once per snapshot the page shows.
    mutable data::Snapshot quantities_of_;
    mutable std::vector<domain::production::ProductionQuantities> quantities_;
    QHash<QString, QPixmap> thumbnails_;  // by image_cache_key; a null pixmap: none could be made
    // Each thumbnail on its way, with the ids of the rows made meanwhile that
    // show it, each once however often its row is made or comes into view.
    mutable std::map<QString, std::set<std::string>> pending_thumbnails_;
    bool thumbnails_scheduled_ = false;
    bool delete_running_ = false;
    bool import_running_ = false;
    bool report_running_ = false;
    QPointer<ProductionFactoryListWindow> factory_window_;
    std::unique_ptr<LiquidationCommands> liquidation_;
    bool rebuild_scheduled_ = false;
    // What the next read takes (set by capture_load_scope).
    data::production::ProductionBuildInput load_input_;
    std::shared_ptr<const ListPage::IndexMaker> index_maker_;
    data::RecordStore::Subscription order_notes_, tech_pack_notes_, quantity_notes_;
};

}  // namespace moravel::gui
