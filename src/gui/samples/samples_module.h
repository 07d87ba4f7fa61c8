#pragma once
// The Samples page, a ListPage over the session's sample store: this month's
// requests by request number, filters with a month range on Request #, the
// hide-done box, ticks, overdue and done rows, the quantity total under its
// columns and the pictures of the samples' styles, made on the runner. The
// rows are the store's records; what the list adds to them (buyer, parent,
// season, ship dates, latest editor) comes from facts the load made once on
// its worker, so a record saved elsewhere shows at once, enriched the same way.
#include "core/record.h"
#include "data/record_store.h"
#include "data/samples/list_load.h"
#include "data/samples/sample_store.h"
#include "domain/samples/enrich.h"
#include "gui/shell/list_state.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/list_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class PerformanceReportWindow;
class SampleCommands;
class SampleReportImport;
class WidgetHost;

// The enrichment facts of the latest load, read by the page on the user-interface
// thread and by a load's index maker on its worker.
class SampleFactsSlot {
public:
    std::shared_ptr<const domain::samples::SampleEnrichment> get() const;
    // Returns the facts held before, for the caller to free off the window's thread.
    std::shared_ptr<const domain::samples::SampleEnrichment> set(
        std::shared_ptr<const domain::samples::SampleEnrichment> facts);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const domain::samples::SampleEnrichment> facts_ =
        std::make_shared<domain::samples::SampleEnrichment>();
};

class SamplesModule : public QObject, public ShellModule, public SampleListCommands {
    Q_OBJECT
public:
    explicit SamplesModule(MoravelApp& app);
    ~SamplesModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "samples"; }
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
    void redraw_thumbnails() override;

    // ---- SampleListCommands
    void uncheck_sample_rows_for_style(const std::string& style_code) override;
    void refresh_samples_module(std::function<void()> done = {}) override;

    // ---- the list
    data::samples::SampleStore& store() const;
    ListPage* page() const { return page_; }
    QCheckBox* hide_done_box() const { return hide_done_; }
    QLabel* total_label() const { return total_; }
    QLabel* total_heading() const { return total_heading_; }
    QPushButton* button(const std::string& name) const;
    // The ticked rows in the store's order (ticks of rows the filters hide count), else the selected one.
    std::vector<Record> get_target_sample_rows() const;
    // The ticked rows among the shown ones, in list order, as the list shows them.
    std::vector<Record> ticked_report_rows() const;
    // The row as the list shows it: the record with the six display fields and its total.
    Record list_row(const Record& record) const;
    // The picture that stands for the row: its style's tech-pack picture, else its own.
    std::string image_reference(const Record& record);
    int thumbnails_shown() const;
    std::string total_text() const;

    // ---- commands
    void export_report();
    // "Sync Tech Pack" for the styles of the ticked samples, else the selected one.
    void sync_tech_pack();
    SampleCommands* commands() const { return commands_; }
    SampleReportImport* report_import() const { return report_import_; }
    // Monthly Report: the month a six-digit search names, else this month.
    void open_monthly_report();
    QPointer<PerformanceReportWindow> last_report_window;
    // While a report import runs, the commands that change samples wait.
    void set_import_running(bool running);
    void clear_ticks();
    // The enrichment facts of the latest load.
    std::shared_ptr<const domain::samples::SampleEnrichment> facts() const { return facts_->get(); }
    // Message boxes: (title, text); tests collect them.
    std::function<void(const QString& title, const QString& text)> show_message;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    QString loaded_status_;  // the load's "Loaded" line while it stands
    bool allowed(std::string_view action) const;
    void build_toolbar();
    void build_footer();
    void add_default_request_row();
    void month_bounds_committed();
    void on_hide_done_changed(bool hide);
    void update_status();
    void update_total();
    void not_yet_available();
    void view_store(ListIndex made = ListIndex());
    // Pictures: asked for as rows are drawn, made on the runner, set in their rows once made.
    QPixmap thumbnail_of(const Record& record);
    const std::string& row_image_reference(const Record& record);
    void request_thumbnail(const std::string& reference, std::string record_id);
    bool thumbnail_allowed(const Record& record) const;
    void note_thumbnail_limit();
    std::string style_image(const std::string& style_code);
    void tech_packs_changed();

    MoravelApp& app_;
    WidgetHost& host_;
    SampleCommands* commands_ = nullptr;
    SampleReportImport* report_import_ = nullptr;
    bool monthly_opening_ = false;
    std::shared_ptr<SampleFactsSlot> facts_ = std::make_shared<SampleFactsSlot>();
    QPointer<ListPage> page_;
    QPointer<QCheckBox> hide_done_;
    QPointer<QLabel> total_heading_, total_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    ListStateDescriptor descriptor_;
    std::function<void()> align_footer_;
    // What the next read takes (set by capture_load_scope).
    std::shared_ptr<const data::samples::SampleListLoadInputs> load_inputs_;
    std::shared_ptr<const ListPage::IndexMaker> index_maker_;
    data::RecordStore::Subscription store_notes_, counts_after_, tech_pack_notes_;
    // The quantity each shown record adds to the total, while the store's rows stay as they are.
    mutable std::unordered_map<const Record*, double> row_totals_;
    // The picture each drawn record asked for, by the same rule.
    std::unordered_map<const Record*, std::string> row_images_;
    // Pictures by reference, and those being made with the records of the rows that wait for them.
    std::map<std::string, QPixmap> thumbnails_;
    std::map<std::string, std::set<std::string>> thumbnails_wanted_;
    // A remote picture was left for the end of the start-up preload.
    bool pictures_after_preload_ = false;
    std::set<std::string> thumbnails_failed_;
    // A style's tech-pack picture, looked up once per style until the tech packs change.
    std::map<std::string, std::string> style_images_;
    bool tech_pack_load_asked_ = false;
    bool export_running_ = false;
};

}  // namespace moravel::gui
