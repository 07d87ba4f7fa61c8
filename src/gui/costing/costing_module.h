#pragma once
// The costing module: one row per style and costing-form option of the
// stored costing imports, with its filters, sort, ticks, imports, Delete
// Style and the collection registry dialog. Rules live in domain/costing;
// this class lays out widgets, runs reads and writes on the runner and swaps
// the lists their results bring.
#include "domain/costing/costing_import.h"
#include "data/costing/costing_import.h"
#include "domain/costing/costing_list.h"
#include "domain/costing/costing_load.h"
#include "data/costing/costing_load.h"
#include "domain/costing/form_context.h"
#include "data/costing/form_context.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "data/costing/style_store.h"
#include "gui/shell/list_state.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/report_export.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/filter_sort_bar.h"
#include "gui/widgets/list_page.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class CollectionListDialog;
class CostingFormWindow;
class CostingCropAdjuster;
class DataTable;

// The sort keys of the rows for one sort key, made beside them on a worker.
ListPage::MadeSortKeys costing_made_sort_keys(const std::vector<domain::costing::CostingListRow>& rows,
                                              const std::string& key);

class CostingModule : public QObject, public ShellModule {
    Q_OBJECT
public:
    explicit CostingModule(MoravelApp& app);
    ~CostingModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "costing"; }
    ModuleDescriptor descriptor() const override;
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<LoaderTraits> loader() const override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    bool view_blank() const override;
    void hydrate_view(const std::optional<Record>& cached) override;
    bool is_filtered_for_manual_refresh() const override { return true; }
    Json capture_selection() const override;
    void restore_selection(const Json& identity) override;
    bool run_own_refresh(const std::function<void()>& done) override;
    ListStateDescriptor* list_state() override;

    // ---- the report export's rows: the filtered list and the ticked rows among them, in list order
    std::vector<Record> offered_report_rows() const;
    std::vector<Record> ticked_report_rows() const;

    // ---- list
    // Takes the rows a load built on a worker (a swap, then the filter and a redraw).
    void show_loaded_rows(const domain::costing::CostingSnapshot& snapshot,
                          std::vector<domain::costing::CostingListRow> rows, ListPage::MadeSortKeys sort_keys = {},
                          std::vector<Record> records = {});
    // Filters and sorts the rows again and redraws the table; the selection
    // and the ticks follow the rows' keys.
    void apply_costing_filter();
    void commit_costing_search_query();
    void clear_costing_filters();
    bool is_costing_search_refresh_active() const;
    void toggle_tick(const std::string& row_id);
    const std::vector<domain::costing::CostingListRow>& rows() const { return rows_; }
    // The positions in rows() of the shown rows, in display order.
    std::vector<std::size_t> shown() const;
    std::set<std::string> ticked() const;
    std::optional<std::string> selected_row_id() const;
    void select_row_id(const std::string& row_id);
    const std::vector<domain::costing::StyleRowPtr>& costing_items() const { return items_; }
    // From the store: one record per style row.
    // The rows every costing view shows.
    data::costing::CostingStyleStore& style_store() const { return styles_; }

    // ---- commands
    void import_costing_pdf();
    void import_costing_worksheet();
    void import_costing_folder();
    void import_worksheet_paths(std::vector<std::filesystem::path> paths);
    void import_linesheet_paths(std::vector<std::filesystem::path> paths);
    void delete_selected_costing_styles();
    void export_costing_report();
    void open_collection_list_dialog();
    // The crop adjuster for the selected row's product picture (opened once
    // the page image is read on the runner).
    void open_costing_crop_adjuster();
    CostingCropAdjuster* crop_adjuster() const;
    // The selected row's current variant, by position in its variants: the
    // first after another row is selected.
    std::size_t costing_selected_variant_index() const;
    // Makes the variant at `index` of the selected row `row_id` the current
    // one when that row is selected and the position is valid.
    void load_costing_variant(const std::string& row_id, std::size_t index);
    // The context menu's crop entry: one action, or a submenu choosing the
    // variant when the row has several (tests fill a menu of their own).
    void add_crop_actions(QMenu& menu);
    // The costing form workbook of the selected row's style, written on the runner.
    void export_selected_costing_form();
    bool form_exporting() const { return form_exporting_; }
    bool busy() const { return importing_ || deleting_; }

    // ---- costing form editor (costing_form_commands.cpp)
    // The selected row (for its option) and its current variant.
    std::optional<std::pair<Record, Json>> get_selected_costing_item_and_variant() const;
    // Opens the editor of the selected row, for `option` or the row's own.
    void edit_selected_costing_row(const std::string& option = "");
    void copy_selected_costing_option();
    bool copying() const { return copying_; }
    // The editor's form is being read for a window about to open.
    bool opening_form() const { return opening_form_; }
    // The editor windows still open.
    std::vector<CostingFormWindow*> form_windows();
    // Picks a BOM item for a form line; tests put their own.
    std::function<std::optional<Record>(const std::string& style, QWidget* anchor, const std::string& version_type)>
        pick_bom_item;

    // ---- widgets (tests drive them)
    ListPage* page() const { return page_; }
    DataTable* table() const { return page_ ? page_->table() : nullptr; }
    FilterSortBar* bar() const { return page_ ? page_->bar() : nullptr; }
    QLineEdit* search_entry() const { return bar() ? bar()->search_entry() : nullptr; }
    QLineEdit* date_from_entry() const { return bar() ? bar()->from_entry() : nullptr; }
    QLineEdit* date_to_entry() const { return bar() ? bar()->to_entry() : nullptr; }
    OptionChooser* filter_field_combo() const { return bar() ? bar()->field_chooser() : nullptr; }
    QPushButton* button(const std::string& name) const;
    QLabel* source_label() const { return source_value_; }
    CollectionListDialog* collection_dialog() const;
    // The rows' pictures made so far (one per picture file).
    int thumbnails_shown() const;
    // The picture a row shows: its first variant's, else the tech-pack list row's of its style.
    std::string resolve_costing_item_image_path(const domain::costing::CostingListRow& row);
    // The made rows take the pictures again (asking for those not made yet).
    void redraw_thumbnails() override;

    // Answers of the choosers and boxes; tests put their own.
    std::function<QString(const QString& title)> choose_worksheet;
    std::function<QString(const QString& title)> choose_pdf;
    std::function<QString(const QString& title)> choose_folder;
    std::function<bool(const QString& title, const QString& text)> confirm;
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;
    ReportFileChooser choose_report_file;
    // The save dialog of the costing form; an empty answer cancels.
    std::function<QString(const QString& title, const QString& proposed)> choose_costing_form_file;

private:
    ListPageOptions list_options();
    void build_toolbar();
    void build_source_line();
    void message(const QString& title, const QString& text, bool warning);
    // The list row a record of the page stands for.
    const domain::costing::CostingListRow& row_of(const Record& fields) const;
    const domain::costing::CostingListRow* selected_list_row() const;
    // Rows rebuilt on a worker take the place of the list's (the ticks cleared first when asked).
    void replace_rows(std::vector<domain::costing::CostingListRow> rows, ListPage::MadeSortKeys sort_keys);
    // The rows of one style again from the form cache, handed to the store.
    void show_style_forms(const std::string& style);
    // The store takes `records` as the rows of the styles `keys` (their other rows go).
    void store_style_rows(const std::set<std::string>& keys, std::vector<Record> records);
    // The store's records of the styles `keys`.
    std::vector<data::StoredRecord> style_records(const std::set<std::string>& keys) const;
    // The page follows a change of the store: the changed styles' rows again, or every row.
    void take_store_change(const data::RecordChange& change, const data::Snapshot& after);
    // Rows made from the store's records take the place of the styles' rows they name.
    void take_style_rows(const std::set<std::string>& keys, std::vector<domain::costing::CostingListRow> fresh);
    // Rows a load or a season change made: the page's, and the store's records of them.
    void take_loaded_rows(std::vector<domain::costing::CostingListRow> rows, ListPage::MadeSortKeys sort_keys,
                          std::vector<Record> records);
    // The seasons the tech-pack module holds after its load, over the imported ones.
    void follow_tech_pack_seasons();
    QPixmap thumbnail_of(const domain::costing::CostingListRow& row);
    // Whether the shown row at `position` gets its picture now (the start-up limit).
    bool thumbnail_allowed(std::size_t position) const;
    void note_thumbnail_limit();
    void request_thumbnail(const std::string& path, const QString& key);
    void start_refresh(bool force, bool search, std::function<void()> done);
    using ImportJob = std::function<domain::costing::CostingImportOutcome(
        const data::DataContext&, const domain::costing::CostingImportProgress&, const std::atomic<bool>*)>;
    void run_import(const char* status_key, bool worksheet, ImportJob job);
    void finish_import(const domain::costing::CostingImportOutcome& outcome, bool worksheet);
    void set_commands_enabled();
    bool allowed(std::string_view action) const;
    // The editor of a form read on the runner, with its line rows made there.
    void open_form_window(const Record& item, const Json& variant, Record record, std::vector<Record> material_rows,
                          std::vector<Record> actual_rows);
    void show_context_menu(const QPoint& at);
    void crop_stored(const std::string& before, const std::string& after);

    MoravelApp& app_;
    std::shared_ptr<domain::costing::CostingFormCache> forms_;
    data::costing::CostingStyleStore& styles_;
    data::RecordStore::Subscription store_view_;
    data::RecordStore::Subscription tech_pack_notes_;  // the tech-pack store: seasons and pictures follow it
    std::set<std::uint64_t> own_versions_;  // the store's versions this page's own writes made
    Json costing_data_;
    std::vector<domain::costing::StyleRowPtr> items_;
    std::vector<std::uint32_t> item_rows_;  // the data set's items by their rows
    std::vector<domain::costing::CostingListRow> rows_;
    bool loaded_ = false;
    bool importing_ = false;
    bool deleting_ = false;
    bool exporting_ = false;
    bool copying_ = false;
    bool opening_form_ = false;
    std::vector<QPointer<CostingFormWindow>> form_windows_;
    int rows_generation_ = 0;  // counts the loads applied: a delete's rows built from older ones are dropped
    // By picture path: the picture made for the file as it was then (its cache key).
    struct Thumbnail {
        QString key;
        QPixmap picture;
    };
    std::map<std::string, Thumbnail> thumbnails_;
    std::set<QString> thumbnails_wanted_;  // cache keys being made
    std::map<std::string, std::string> tech_pack_images_;  // style code -> the tech-pack record's picture
    std::set<std::string> hidden_tech_pack_styles_;        // as the last load read them: no picture of theirs shows

    ListPage* page_ = nullptr;
    std::map<std::string, QPushButton*> buttons_;
    ListStateDescriptor descriptor_;
    QLabel* source_title_ = nullptr;
    QLabel* source_value_ = nullptr;
    QPointer<CollectionListDialog> dialog_;
    QPointer<CostingCropAdjuster> crop_adjuster_;
    bool crop_opening_ = false;
    // The current variant: the row it belongs to, its id (variants move when
    // the rows are loaded again) and its position.
    std::string variant_row_id_;
    Json variant_id_;
    std::size_t variant_position_ = 0;
    bool form_exporting_ = false;
};

}  // namespace moravel::gui
