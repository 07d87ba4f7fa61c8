#pragma once
// The Tech Pack module: its list page (toolbar, filter and sort bar with extra
// filter rows, the style table with covers and artwork, the status line) over
// the rows it keeps, and the module load, which builds every row on a worker
// over copies and hands the result back with a token. The tech-pack records
// are the session's TechPackStore: the load hands the records it read to the
// store, and the list rows follow every change of the store (a save, an
// import, another module's write), rebuilt for the styles that changed.
#include "domain/techpack/image_search.h"
#include "domain/techpack/list_filter.h"
#include "domain/techpack/module_load.h"
#include "data/techpack/module_load.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/shell/report_export.h"
#include "gui/shell/list_state.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/filter_rows.h"
#include "gui/widgets/filter_sort_bar.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/list_sort.h"
#include "gui/widgets/widget_host.h"

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>


namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

namespace techpack {
class TechPackStyleEdit;
class TechPackImport;
class TechPackSync;
}

class TechPackModule : public QObject,
                       public ShellModule,
                       public TechPackListSelection,
                       public BomItemPicking,
                       public TechPackSyncCommands {
    Q_OBJECT
public:
    explicit TechPackModule(MoravelApp& app);
    ~TechPackModule() override;

    std::string_view key() const override { return "tech_pack"; }
    ModuleDescriptor descriptor() const override;
    void build_page(QWidget* content) override;
    void translate() override;
    ListStateDescriptor* list_state() override;

    // ---- loading: every row is built on the load's worker over copies; the
    // payload names the built result, which the applier takes over.
    std::optional<LoaderTraits> loader() const override;
    Record capture_load_scope(const LoadRequest& request) override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    bool is_filtered_for_manual_refresh() const override { return !active_filters().empty(); }
    Json capture_selection() const override;
    void restore_selection(const Json& selection) override;
    std::optional<QString> status_line() const override;
    // Before the first load, the list shows the rows of the cache entry.
    bool view_blank() const override { return !loaded_ && rows_.empty(); }
    void hydrate_view(const std::optional<Record>& cached) override;
    bool data_loaded() const { return loaded_; }
    // Takes a built result as the module's data (the applier's work).
    void apply_load_result(domain::techpack::TechPackLoadResult result, bool silent);
    // A record a save stored: it goes to the store and replaces the style's
    // row at once, and a load that read its copies before the save keeps it
    // (newer stamp).
    void upsert_library_record(const Record& record);
    void upsert_library_records(const std::vector<Record>& records);
    // The latest editors a save recorded (audit key -> {user_display_name,
    // changed_at, ...}, as data::EntityHistory keeps them): the Latest User of
    // those styles shows them at once, and a load that read before keeps them.
    void note_latest_users(const Json& latest);
    // The fields of the purchase-order store's rows that the rows are built from, once the store
    // is loaded; before, the load takes them from the stored orders it reads.
    std::function<std::optional<domain::techpack::Records>()> order_rows_source;

    // ---- list: the page keeps the filters, sort, ticks and selection by style code.
    const domain::techpack::TechPackRows& rows() const { return rows_; }
    std::size_t shown_count() const;
    const domain::techpack::TechPackListRow& shown_row(std::size_t position) const;
    const domain::techpack::TechPackListRow* selected_row() const;
    const std::set<std::string, std::less<>>& checked_styles() const;
    bool is_checked(std::string_view style_code) const;
    void apply_filter();
    void commit_search();
    void clear_filters();
    FilterRowPtr add_filter_row();
    void remove_filter_row(const FilterRowPtr& row);
    void update_filter_input_state(bool clear_irrelevant = false);
    std::vector<ListFilter> active_filters() const;
    void uncheck_style(const std::string& style_code);
    // Many at once: the tick cells are drawn again once.
    void uncheck_styles(const std::vector<std::string>& style_codes);
    std::vector<std::string> season_options() const;
    // Brings the style into view (the search set to its code) and selects it;
    // false when no row has it.
    bool focus_tech_pack_style_in_list(const std::string& style_code, bool open_detail = false);
    void search_tech_pack_by_image();
    // Export Report, Add style, Delete Style, Edit and Edit season.
    techpack::TechPackStyleEdit* style_edit() const { return style_edit_; }
    // The stored hidden set; the rows of `changed` styles are rebuilt.
    void set_hidden_styles(std::set<std::string> hidden, const std::vector<std::string>& changed);
    // ---- TechPackListSelection (tech_pack_library_access.cpp)
    std::vector<std::string> ticked_tech_pack_styles() const override;
    std::string selected_tech_pack_style() const override;
    std::vector<std::string> tech_pack_list_styles() const override;
    // The report export's rows: the filtered list and the ticked rows among them, in list order.
    std::vector<Record> offered_report_rows() const;
    std::vector<Record> ticked_report_rows() const;

    // ---- BomItemPicking (tech_pack_library_access.cpp)
    std::optional<Record> pick_consumption_bom_item(const std::string& style_code, QWidget* anchor,
                                                    const std::string& version_type) override;
    std::vector<std::string> bom_item_sections() const override;
    QPushButton* image_search_button() const { return image_search_button_; }

    // ---- TechPackSyncCommands: the PLM sync (tech_pack_sync.cpp)
    void sync_tech_pack_styles(const std::vector<std::string>& style_codes) override;
    void follow_sync_button(QPushButton* button) override;
    bool tech_pack_sync_running() const override;
    void take_synced_tech_pack_records(const std::vector<Record>& records) override;
    techpack::TechPackSync* syncer() const { return sync_.get(); }

    // ---- PDF import (tech_pack_import.cpp): the two buttons and their runs.
    techpack::TechPackImport* importer() const { return import_.get(); }
    // Installs a reloaded library and hidden set; the rows of the styles that
    // changed are rebuilt.
    void apply_tech_pack_library_snapshot(const std::vector<Record>& library, const std::set<std::string>& hidden);
    // Records an import stored: their styles are shown again and their rows
    // rebuilt, once for all of them.
    void show_imported_records(const std::vector<Record>& records);

    // ---- parts, for the shell and tests
    ListPage* page() const { return page_; }
    // The store's records now; the reference holds until the store changes.
    const std::vector<domain::techpack::RecordPtr>& library() const { return store_.snapshot()->rows; }
    data::techpack::TechPackStore& store() const { return store_; }
    const std::vector<domain::techpack::CostingRowPtr>& costing_items() const { return costing_items_; }
    const std::set<std::string>& hidden_styles() const { return hidden_; }
    DataTable* table() const { return page_ ? page_->table() : nullptr; }
    FilterSortBar* bar() const { return page_ ? page_->bar() : nullptr; }
    QLineEdit* search_entry() const { return bar() ? bar()->search_entry() : nullptr; }
    QLineEdit* from_entry() const { return bar() ? bar()->from_entry() : nullptr; }
    QLineEdit* to_entry() const { return bar() ? bar()->to_entry() : nullptr; }
    OptionChooser* field_chooser() const { return bar() ? bar()->field_chooser() : nullptr; }
    OptionChooser* sort_key_chooser() const { return bar() ? bar()->sort_key_chooser() : nullptr; }
    OptionChooser* sort_order_chooser() const { return bar() ? bar()->sort_order_chooser() : nullptr; }
    QPushButton* add_filter_button() const { return bar() ? bar()->add_filter_button() : nullptr; }
    QPushButton* clear_filters_button() const { return bar() ? bar()->clear_filters_button() : nullptr; }
    const std::vector<FilterRowPtr>& filter_rows() const { return bar()->filter_rows(); }
    int redraw_count() const { return page_ ? page_->redraw_count() : 0; }
    // Waits for the thumbnails requested so far (tests).
    bool wait_for_thumbnails(int timeout_ms);

private:
    QString tr_key(std::string_view key) const;
    // Every row replaced: the page reads them again, keeping ticks and selection by style.
    void show_rows(domain::techpack::TechPackRows rows);
    // The "Loaded" status line after the number of rows changed.
    void count_loaded_rows();
    QPixmap cover_of(const Record& fields) const;
    void request_visible_thumbnails();
    void thumbnail_ready(const QString& key, const QImage& image);

    MoravelApp& app_;
    WidgetHost& host_;  // the application's
    ListStateDescriptor descriptor_;
    domain::techpack::TechPackRows rows_;
    QString loaded_status_;  // the last "Loaded" line this page showed
    // The records (the session's store), and the rows of the store that the list rows were built from.
    data::techpack::TechPackStore& store_;
    data::Snapshot seen_;
    data::RecordStore::Subscription store_notes_;
    std::vector<domain::techpack::CostingRowPtr> costing_items_;
    domain::techpack::Records costing_imports_;
    Json costing_data_;
    std::set<std::string> hidden_;
    domain::techpack::LatestSampleTypes latest_sample_types_;
    std::set<std::string> active_prefixes_;
    Record latest_users_ = Record::object();
    std::map<std::string, domain::techpack::RecordPtr> local_saves_;
    Record local_latest_users_ = Record::object();
    // Merges the noted latest editors over `latest_users_` where they are newer;
    // the styles whose Latest User changed.
    std::vector<std::string> merge_local_latest_users();
    // What the rows of `styles` are built from: their records, costing rows,
    // sample types and latest editors alone, looked up rather than indexed
    // over the whole library (a sync's style among thousands costs one row).
    domain::techpack::RowContext row_context_for(const std::vector<std::string>& styles) const;
    // The costing rows by normalised style code, made once per load.
    std::map<std::string, std::vector<domain::techpack::CostingRowPtr>, std::less<>> costing_by_style_;
    // The places of the rows of each normalised style code, ascending; made
    // again from the rows after they were replaced or some were erased.
    std::unordered_map<std::string, std::vector<std::size_t>> style_places_;
    bool style_places_ready_ = false;
    const std::vector<std::size_t>* style_places(const std::string& style);
    void rebuild_styles(const std::vector<std::string>& styles);
    // Rebuilds the rows of `styles` and, once loaded, of every style whose
    // record in the store changed since the rows were built.
    void follow_store(std::vector<std::string> styles = {});
    // Records written here: to the store, kept over the copies of a load running.
    void store_saved_records(const std::vector<Record>& records, std::vector<std::string>& styles);
    // The cache entry's rows: those of the last load, and the rows of the
    // styles rebuilt here since (nothing: the style has no row now).
    std::shared_ptr<const domain::techpack::Records> cache_rows_;
    std::map<std::string, std::optional<Record>> cache_row_changes_;
    void note_cache_rows(const std::vector<std::string>& styles);
    // Hands the entry to the cache's one background writer.
    void write_cache_entry();

    bool loaded_ = false;
    // Results built by load workers, by id, until the applier takes them.

    QPointer<ListPage> page_;
    QPointer<QPushButton> image_search_button_;
    techpack::TechPackStyleEdit* style_edit_ = nullptr;  // a child of this object
    // Cover signatures of this session, shared by every image search dialog.
    std::shared_ptr<domain::techpack::CoverSignatureCache> cover_signatures_ =
        std::make_shared<domain::techpack::CoverSignatureCache>();

    // Thumbnails by reference and file time, made off the UI thread.
    QHash<QString, QImage> covers_;
    QHash<QString, QImage> artworks_;
    std::set<QString> pending_thumbnails_;
    bool thumbnails_scheduled_ = false;  // a request for the rows in view is queued
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<techpack::TechPackImport> import_;
    std::unique_ptr<techpack::TechPackSync> sync_;  // last: goes first
};

}  // namespace moravel::gui
