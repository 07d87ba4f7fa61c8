/*
 * Runs the samples list page: its table, filters, toolbar, totals, exports and row pictures.
 * Records live in the sample store, while enrichment facts sit in a locked slot read by the
 * interface thread. A load captures snapshots, then reads records and builds the page index on a
 * worker, and the applier swaps facts and rows in before the page views them. Store notes empty
 * the per-row caches, and page signals then refresh the total and the status line. Pictures are
 * found through tech packs, decoded on the runner and set on whichever rows still want them.
 */
#include "gui/samples/samples_module.h"

#include "core/style_code.h"
#include "core/text.h"
#include "core/task_runner.h"
#include "data/main_ui_cache.h"
#include "data/orders/order_store.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/orders/report_rows.h"
#include "domain/samples/list_rules.h"
#include "domain/samples/records.h"
#include "data/samples/report_calls.h"
#include "domain/samples/attendance_rules.h"
#include "gui/samples/performance_report_window.h"
#include "gui/samples/sample_commands.h"
#include "gui/samples/sample_report_import.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/report_export.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/widget_host.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace moravel::gui {

namespace ds = domain::samples;

namespace {

constexpr int THUMBNAIL_SIZE = 84;
// The filter the hide-done box adds; the module answers it.
constexpr const char* HIDE_DONE_FILTER = "__hide_done__";

// The enrichment facts a load's worker makes the page's index with: the
// index maker reads through the page's options, which read these while set.
thread_local const ds::SampleEnrichment* facts_in_making = nullptr;

// Points this thread at the given facts for the length of a scope. The pointer is thread-local, so
// the interface thread keeps reading the slot meanwhile. The destructor sets null rather than an
// earlier pointer, so two of these must not be nested on one thread.
struct FactsInMaking {
    explicit FactsInMaking(const ds::SampleEnrichment* facts) { facts_in_making = facts; }
    ~FactsInMaking() { facts_in_making = nullptr; }
    FactsInMaking(const FactsInMaking&) = delete;
    FactsInMaking& operator=(const FactsInMaking&) = delete;
};

// The key serves twice: it names the table column and it is the field handed to the domain code
// for the cell's text.
struct SampleColumnSpec {
    const char* key;
    const char* text_key;
    int width;
};

// The table's columns in order; the tick column stands where the list puts its export flag.
const SampleColumnSpec SAMPLE_LIST_COLUMNS[] = {
    {"select_flag", "export", 60},
    {"created_at", "create_time_column", 145},
    {"request_number", "samples_request_column", 90},
    {"buyer", "buyer_name", 90},
    {"style", "samples_style_column", 90},
    {"parent_summary", "tech_pack_parent_column", 100},
    {"season", "tech_pack_season_column", 90},
    {"ihd", "po_ihd_column", 110},
    {"ex_fty_date_plan", "production_ex_fty_date_plan_column", 125},
    {"description", "samples_description_column", 150},
    {"pic_summary", "samples_pic_column", 170},
    {"material_date", "samples_material_date_column", 95},
    {"deadline", "samples_deadline_column", 95},
    {"sample_type", "samples_type_column", 100},
    {"sample_quality", "samples_quality_column", 110},
    {"color", "samples_color_column", 95},
    {"size", "samples_size_column", 70},
    {"quantity", "samples_quantity_column", 85},
    {"total_quantity", "samples_total_quantity_column", 85},
    {"cutting_date", "samples_cutting_date_column", 95},
    {"sewing_date", "samples_sewing_date_column", 95},
    {"finishing_date", "samples_finishing_date_column", 95},
    {"sending_date", "samples_sending_date_column", 95},
    {"product_status", "samples_product_status_column", 95},
    {"fit_evals_status", "samples_fit_status_column", 95},
    {"upload_comment_date", "samples_upload_comment_date_column", 105},
    {"buyer_comment_date", "samples_buyer_comment_date_column", 105},
    {"updated_at", "revised_time_column", 105},
    {"latest_user", "latest_user_column", 140},
    {"remark", "samples_remark_column", 150},
};

// The text key of a field's label in the filter and sort choosers.
const char* field_text_key(std::string_view field) {
    // The pseudo-field for all columns is tried first, then the table's own columns, so a chooser
    // shows the same wording as the header. An unknown field gives an empty text key.
    if (field == ds::SAMPLES_ALL_FIELD) return "samples_filter_all_option";
    for (const auto& column : SAMPLE_LIST_COLUMNS)
        if (field == column.key) return column.text_key;
    // These four people fields can be filtered or sorted on but have no column of their own, so
    // the loop above can't find them.
    if (field == "mr_pic") return "samples_mr_pic_column";
    if (field == "pattern_pic") return "samples_pattern_pic_column";
    if (field == "sewer_pic") return "samples_sewer_pic_column";
    if (field == "ie_pic") return "samples_ie_pic_column";
    return "";
}

template <std::size_t N>
ListOptions options_of(const std::array<const char*, N>& keys) {
    ListOptions options;
    for (const char* key : keys) options.push_back({key, field_text_key(key)});
    return options;
}

// The reference returned is kept alive by the caller's held pointer, which must therefore outlive
// every use of it. Inside a FactsInMaking scope held stays empty and the facts belong to the load
// that is under way.
const ds::SampleEnrichment& facts_from(const SampleFactsSlot& slot, std::shared_ptr<const ds::SampleEnrichment>& held) {
    if (facts_in_making) return *facts_in_making;
    held = slot.get();
    return *held;
}

// What a load hands its applier.
struct SamplesLoaded {
    data::RecordStore::Prepared records;  // shared and placed by id on the worker: the store takes them as they are
    std::shared_ptr<const ds::SampleEnrichment> facts;
    ListIndex made;
};

// The strip under the table that holds the total under its columns.
QWidget* build_total_strip(QWidget* parent, DataTable* tree, const std::vector<std::pair<QString, QLabel*>>& cells) {
    // Each label goes into the grid column with the same number as its table column, which lets a
    // caller line the strip up with the table by column position.
    auto* strip = new QWidget(parent);
    strip->setFixedHeight(30);
    // Without this the widget would not paint the Window colour set just below.
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
    strip->setPalette(palette);
    auto* grid = new QGridLayout(strip);
    grid->setContentsMargins(0, 0, 0, 0);
    const QStringList columns = tree->columns();
    for (const auto& [column, label] : cells) {
        label->setParent(strip);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        label->setContentsMargins(4, 0, 4, 0);
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 0, static_cast<int>(columns.indexOf(column)));
    }
    return strip;
}

// A reference that yields no cache name counts as not cached. The error-code form of exists
// doesn't throw, and a failed check also reads as not cached.
bool remote_picture_cached(const std::string& reference) {
    const std::string name = remote_image_cache_name(reference);
    if (name.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(remote_image_cache_dir() / name, error);
}

}  // namespace

// ---- facts ------------------------------------------------------------------------------

std::shared_ptr<const ds::SampleEnrichment> SampleFactsSlot::get() const {
    // The lock covers only the copying of the pointer. A reader then holds facts that stay whole
    // and alive even if a load sets new ones a moment later.
    std::lock_guard lock(mutex_);
    return facts_;
}

std::shared_ptr<const ds::SampleEnrichment> SampleFactsSlot::set(std::shared_ptr<const ds::SampleEnrichment> facts) {
    // Null facts leave the present ones in place, so a load that brought none can't empty the
    // slot. Otherwise the old facts are handed back, and the caller decides on which thread they
    // are freed.
    if (!facts) return nullptr;
    std::lock_guard lock(mutex_);
    return std::exchange(facts_, std::move(facts));
}

// ---- module -----------------------------------------------------------------------------

SamplesModule::SamplesModule(MoravelApp& app) : app_(app), host_(app.widget_host()) {}

SamplesModule::~SamplesModule() = default;

QString SamplesModule::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// An admin passes without the permission table being asked; for other roles the table decides.
bool SamplesModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

data::samples::SampleStore& SamplesModule::store() const { return app_.records<data::samples::SampleStore>(); }

// Null when no button was registered under the name, which is why callers check the result before
// using it.
QPushButton* SamplesModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

ModuleDescriptor SamplesModule::descriptor() const {
    ModuleDescriptor described;
    described.build_place = 11;
    described.preload = true;
    described.startup_thumbnail_limit = true;
    // The cast relies on the shell passing back the same module that gave this descriptor. The
    // rows go through the same normalizing step that export_report applies itself.
    described.report_scopes.push_back(
        {"samples", 2, [](ShellModule& module) { return static_cast<SamplesModule&>(module).ticked_report_rows(); },
         report_rows_each(domain::orders::normalize_report_record)});
    return described;
}

// ---- page -------------------------------------------------------------------------------

void SamplesModule::build_page(QWidget* content) {
    // The order below matters: the page has to exist before the toolbar, the hide-done box and the
    // footer can be put on it, and the signals are connected before the default filter row is
    // committed.
    ListPageOptions options;
    options.table_key = "samples";
    options.title_key = "samples_styles_section";
    options.ticks = true;
    options.tick_text_key = "export";
    options.empty_text_key = "samples_empty";
    options.no_match_text_key = "samples_list_no_match";
    options.drop_lost_selection = true;
    for (const auto& column : SAMPLE_LIST_COLUMNS) {
        // The list's export flag becomes the table's own tick column. It therefore has no cell
        // text, and the cells function below leaves it out so that texts and columns keep
        // matching.
        const bool tick = std::string_view(column.key) == "select_flag";
        options.columns.push_back({tick ? TICK_COLUMN.toStdString() : column.key, column.text_key, column.width});
    }
    // Stored layouts may name the tick column by the list's field.
    options.earlier_column_keys = {{"select_flag", TICK_COLUMN.toStdString()}};
    options.image = {"samples_image_column", 96, [this](const Record& row) { return thumbnail_of(row); }};
    options.table_style = QStringLiteral("Costing");
    options.bar.list_key = "samples";
    options.bar.filter_fields = options_of(ds::SAMPLES_FILTER_FIELD_OPTIONS);
    options.bar.sort_keys = options_of(ds::SAMPLES_SORT_KEY_OPTIONS);
    options.bar.date_fields = {ds::SAMPLES_DATE_FILTER_FIELDS.begin(), ds::SAMPLES_DATE_FILTER_FIELDS.end()};
    options.bar.range_fields = {ds::SAMPLES_MONTH_RANGE_FIELD};
    options.bar.initial_sort = {"request_number", "asc"};
    options.search_fields = {ds::SAMPLES_COLUMNS.begin(), ds::SAMPLES_COLUMNS.end()};
    options.id_of = [](const Record& row) { return record_trimmed(row, "record_id"); };
    // The readers below capture this slot and not the module, because the index maker also calls
    // them on a load's worker, where the module's members must not be touched.
    const std::shared_ptr<SampleFactsSlot> slot = facts_;
    options.field_value = [slot](const Record& row, std::string_view field) {
        std::shared_ptr<const ds::SampleEnrichment> held;
        return ds::sample_list_value(row, field, facts_from(*slot, held));
    };
    options.search_text = [slot](const Record& row) {
        std::shared_ptr<const ds::SampleEnrichment> held;
        return ds::sample_list_search_text(row, facts_from(*slot, held));
    };
    options.sort_value = [slot](const Record& row, std::string_view key) {
        std::shared_ptr<const ds::SampleEnrichment> held;
        return ds::sample_sort_value(row, key, facts_from(*slot, held));
    };
    options.cells = [slot](const Record& row) {
        // One held pointer serves the whole row, so its cells all come from the same facts even if
        // a load replaces them halfway through.
        std::shared_ptr<const ds::SampleEnrichment> held;
        const ds::SampleEnrichment& facts = facts_from(*slot, held);
        std::vector<std::string> texts;
        texts.reserve(std::size(SAMPLE_LIST_COLUMNS));
        for (const auto& column : SAMPLE_LIST_COLUMNS)
            if (std::string_view(column.key) != "select_flag") texts.push_back(ds::sample_list_cell(row, column.key, facts));
        return texts;
    };
    // A true or false here settles the row. An empty optional leaves the filter to the page's own
    // matching.
    options.match = [](const Record& row, const ListFilter& filter) -> std::optional<bool> {
        if (filter.field == HIDE_DONE_FILTER) return !ds::is_sample_product_done(row);
        // One filled bound is enough for the month rule to apply. With both bounds blank the
        // filter falls through to the page's matching, as for an ordinary field.
        if (filter.field == ds::SAMPLES_MONTH_RANGE_FIELD && (!trim(filter.from).empty() || !trim(filter.to).empty()))
            return ds::samples_row_matches_filter(row, {filter.field, filter.query, filter.from, filter.to});
        return std::nullopt;
    };
    // The null check covers calls made before the box exists, since the page is constructed first.
    // An unticked box adds no filter at all.
    options.module_filters = [this] {
        std::vector<ListFilter> own;
        if (hide_done_ && hide_done_->isChecked()) own.push_back({HIDE_DONE_FILTER, "", "", ""});
        return own;
    };
    options.row_tags = [](const Record& row) {
        // A row gets at most one tag, as the domain code returns a single value. Today's date is
        // read on each call, so a row turns overdue once its tags are worked out again after
        // midnight.
        switch (ds::sample_row_tag(row, ds::local_today())) {
        case ds::SampleRowTag::overdue:
            return QStringList{QStringLiteral("sample_overdue")};
        case ds::SampleRowTag::done:
            return QStringList{QStringLiteral("sample_status_done")};
        default:
            return QStringList{};
        }
    };
    options.tag_styles = {
        {QStringLiteral("sample_overdue"), {QColor(QString::fromLatin1(ds::SAMPLE_OVERDUE_BACKGROUND)), QColor()}},
        {QStringLiteral("sample_status_done"), {QColor(QString::fromLatin1(ds::SAMPLE_STATUS_DONE_BACKGROUND)), QColor()}}};

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    // The options are moved into the page here, so later code reads them through the page or its
    // bar and not from this local.
    page_ = new ListPage(host_, content, std::move(options));
    page_->setObjectName(QStringLiteral("samples_page"));
    layout->addWidget(page_);
    page_->table()->setObjectName(QStringLiteral("samples_table"));
    page_->status_label()->setObjectName(QStringLiteral("samples_status_line"));
    build_toolbar();

    hide_done_ = new QCheckBox(page_->bar()->module_line());
    hide_done_->setObjectName(QStringLiteral("samples_hide_done_styles"));
    page_->bar()->module_line()->layout()->addWidget(hide_done_);
    connect(hide_done_, &QCheckBox::toggled, this, [this](bool hide) { on_hide_done_changed(hide); });
    // The box as this user left it, read off the interface thread.
    std::shared_ptr<data::MainUiCache> cache = app_.shared_main_ui_cache();
    if (cache)
        app_.runner().run_in_lane(
            CACHE_WRITES_LANE, this, [cache] { return cache->load_samples_hide_done_styles(); },
            [this](bool hide) {
                if (!hide_done_ || hide_done_->isChecked() == hide) return;
                // Signals are blocked because the toggled handler would save the value that was
                // just read. The handler's refresh is skipped with it, so it is called by hand
                // below.
                const QSignalBlocker quiet(hide_done_);
                hide_done_->setChecked(hide);
                if (page_) page_->refresh();
            });

    build_footer();
    connect(page_->bar(), &FilterSortBar::filters_committed, this, [this] { month_bounds_committed(); });
    connect(page_, &ListPage::shown_changed, this, [this] {
        update_total();
        update_status();
        note_thumbnail_limit();
    });
    connect(page_, &ListPage::ticks_changed, this, [this] { update_status(); });
    // The editor is given the store's present record, looked up by id, because the shown row may
    // be older. If the store no longer holds the id, the shown row itself is opened.
    page_->on_row_activated([this](const Record& row) {
        if (!allowed("action.samples.edit")) return;
        const std::string id = record_trimmed(row, "record_id");
        Record stored = row;
        for (const data::StoredRecord& record : store().snapshot()->rows)
            if (record && record_trimmed(*record, "record_id") == id) stored = *record;
        commands_->open_editor(domain::samples::SampleEditorMode::edit, stored);
    });
    add_default_request_row();
    tech_pack_notes_ = app_.records<data::techpack::TechPackStore>().subscribe(
        [this](const data::RecordChange&, const data::Snapshot&) { tech_packs_changed(); });
    // Told before the page is (subscribed first): the totals kept of changed rows go before it redraws.
    store_notes_ = store().subscribe([this](const data::RecordChange&, const data::Snapshot&) {
        // Both maps are keyed by the address of a record. Once a change frees a record, a new one
        // may get the same address and would pick up the old total or picture, so the maps must be
        // emptied on every note.
        row_totals_.clear();
        row_images_.clear();
    });
    // The store may have been filled before the page was built. Its rows are then shown at once
    // instead of waiting for the next load.
    if (store().loaded()) view_store();
}

// Needs page_ to be set. The names need care: samples_import_button opens the editor for a new
// sample, while samples_import_folder_button starts the report import.
void SamplesModule::build_toolbar() {
    commands_ = new SampleCommands(app_, *this);
    report_import_ = new SampleReportImport(app_, *this);
    // The parent ties the importer's lifetime to the module.
    report_import_->setParent(this);
    struct Command {
        const char* name;
        const char* text_key;
        const char* action;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"samples_import_button", "new_button", "action.samples.new",
         [this] { commands_->open_editor(domain::samples::SampleEditorMode::create); }},
        {"samples_copy_button", "samples_copy_button", "action.samples.copy", [this] { commands_->copy_selected_sample(); }},
        {"samples_import_folder_button", "samples_import_report_button", "action.samples.import_report",
         [this] { report_import_->start(); }},
        {"samples_export_button", "export_report_toolbar", "action.samples.export_report", [this] { export_report(); }},
        {"samples_monthly_report_button", "samples_monthly_report_button", "action.samples.export_report",
         [this] { open_monthly_report(); }},
        {"samples_delete_button", "samples_delete_button", "action.samples.delete",
         [this] { commands_->delete_selected_samples(); }},
        {"samples_edit_button", "edit", "action.samples.edit", [this] { commands_->edit_selected_sample(); }},
        {"samples_sync_tech_pack_button", "tech_pack_sync_button", "action.tool.download_tech_pack",
         [this] { sync_tech_pack(); }},
    };
    for (const auto& command : commands) {
        QPushButton* b = page_->add_action(command.text_key, command.run, QString::fromLatin1(command.name));
        // Permission is read once, as the button is made. The running states of imports and
        // exports switch buttons later, and they ask for the permission again when they turn one
        // back on.
        b->setEnabled(allowed(command.action));
        buttons_[command.name] = b;
    }
    // The sync's running state relabels and disables the button.
    if (auto* sync = app_.module<TechPackSyncCommands>()) sync->follow_sync_button(buttons_["samples_sync_tech_pack_button"]);
}

// The heading stands under the quantity column and the figure under total_quantity, so the two
// read as one line. The footer must have a box layout for the strip to be added with a stretch.
void SamplesModule::build_footer() {
    QWidget* footer = page_->footer();
    total_heading_ = new QLabel(tr_key("table_columns_filtered_total"));
    total_heading_->setObjectName(QStringLiteral("samples_total_heading"));
    total_ = new QLabel(QStringLiteral("0"));
    total_->setObjectName(QStringLiteral("samples_total_quantity"));
    auto* strip = build_total_strip(footer, page_->table(),
                                    {{QStringLiteral("quantity"), total_heading_}, {QStringLiteral("total_quantity"), total_}});
    strip->setObjectName(QStringLiteral("samples_total_strip"));
    // The returned function is kept because translate calls it again, after the wording has
    // changed.
    align_footer_ = align_column_footer(host_, page_->table(), strip);
    qobject_cast<QBoxLayout*>(footer->layout())->addWidget(strip, 1);
}

// Starts the list with a request filter derived from today's date. The steps keep an order: the
// field and text are set first, then the labels and the row's state are refreshed from them, and
// the commit comes last so that it takes the finished row. If the bar gives no row, nothing is
// filtered.
void SamplesModule::add_default_request_row() {
    FilterSortBar* bar = page_->bar();
    FilterRowPtr row = bar->add_filter_row();
    if (!row) return;
    const ds::SampleFilter filter = ds::default_sample_request_filter(ds::local_today());
    row->field_internal = filter.field;
    if (row->value_entry) row->value_entry->setText(QString::fromStdString(filter.query));
    refresh_filter_row_translations(host_, {row}, bar->options().filter_fields,
                                    [bar](std::string_view key) { return bar->field_label(key); });
    if (row->update_state) row->update_state();
    bar->commit();
}

void SamplesModule::month_bounds_committed() {
    // A request-month row's bounds read as whole months: written back as the first and the last day.
    FilterSortBar* bar = page_ ? page_->bar() : nullptr;
    if (!bar) return;
    // Works on the committed strings by reference, so the filter values and the visible entries
    // change together. Rows on any other field are left as they are.
    auto rewrite = [](const std::string& field, std::string& from, std::string& to, QLineEdit* from_entry,
                      QLineEdit* to_entry) {
        if (field != ds::SAMPLES_MONTH_RANGE_FIELD) return;
        const ds::SampleFilter months = ds::commit_sample_filter({field, "", from, to});
        // The entry is rewritten only when the bound really changed, so a second commit of an
        // already whole month leaves the text alone.
        if (months.from != from && from_entry) from_entry->setText(QString::fromStdString(months.from));
        if (months.to != to && to_entry) to_entry->setText(QString::fromStdString(months.to));
        from = months.from;
        to = months.to;
    };
    FilterSortValues& values = bar->values();
    // The bar's first filter lives in its values and the added ones in separate row objects, so
    // both places have to be rewritten.
    rewrite(values.filter_committed_field, values.from_committed, values.to_committed, bar->from_entry(),
            bar->to_entry());
    for (const FilterRowPtr& row : bar->filter_rows())
        rewrite(row->committed_field_internal, row->committed_from, row->committed_to, row->from_entry, row->to_entry);
}

void SamplesModule::on_hide_done_changed(bool hide) {
    // The job holds the cache and the flag but not the module, so it can finish even when the
    // program is closing. It uses the same lane as the read made when the page was built.
    if (std::shared_ptr<data::MainUiCache> cache = app_.shared_main_ui_cache())
        app_.runner().run_in_lane(CACHE_WRITES_LANE, [cache, hide] { cache->save_samples_ui_state(hide); },
                                  BackgroundRunner::AtClose::Finish);
    if (page_) page_->refresh();
}

void SamplesModule::translate() {
    if (!page_) return;
    page_->translate();
    // A sync under way keeps its "Syncing..." label.
    if (auto* sync = app_.module<TechPackSyncCommands>()) sync->follow_sync_button(button("samples_sync_tech_pack_button"));
    if (hide_done_) hide_done_->setText(tr_key("samples_hide_done_styles"));
    if (total_heading_) total_heading_->setText(tr_key("table_columns_filtered_total"));
    // Runs after the labels are final, the sync button's included, since the width comes from the
    // text. A label 60 pixels wide gives a minimum of 84.
    for (auto& [name, button] : buttons_)
        if (button) button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
    if (align_footer_) align_footer_();
    update_status();
}

ListStateDescriptor* SamplesModule::list_state() {
    if (!page_) return nullptr;
    // The descriptor is a member bound afresh on each call. The pointer returned belongs to the
    // module and must not be deleted by the caller.
    descriptor_.bind(*page_, host_);
    return &descriptor_;
}

// Called with an index made on the worker after a load, or without one when the page is built over
// a filled store. The per-row caches go first, because drawing the new rows fills them again.
void SamplesModule::view_store(ListIndex made) {
    row_totals_.clear();
    row_images_.clear();
    page_->view_store(store(), std::move(made));
    // Subscribed after the page, so told after it has redrawn for a note.
    counts_after_ = store().subscribe([this](const data::RecordChange&, const data::Snapshot&) { update_status(); });
}

// The optional holds a text in every case, even without a page, when shown and ticked count as 0.
// With 120 stored rows, 8 passing the filters and 3 ticked, the three figures are 120, 8 and 3.
std::optional<QString> SamplesModule::status_line() const {
    const std::size_t total = store().snapshot()->rows.size();
    return tr_key("samples_status_summary", {{"total", static_cast<int>(total)},
                                             {"filtered", static_cast<int>(page_ ? page_->shown_count() : 0)},
                                             {"checked", static_cast<int>(page_ ? page_->ticked_ids().size() : 0)}});
}

void SamplesModule::update_status() {
    if (page_) page_->set_status(*status_line());
    // The "Loaded" line counts the rows it stands over: rows that came since
    // (a save or delete elsewhere) are counted in it.
    if (!loaded_status_.isEmpty() && app_.module_status(std::string(key())) == loaded_status_) {
        // Reached only while the shell still shows this module's own loaded line, so a newer
        // message isn't overwritten. The new text is remembered too, or the next comparison would
        // fail and the count would stop following the store.
        loaded_status_ = tr_key("samples_loaded", {{"count", static_cast<int>(store().snapshot()->rows.size())}});
        // Has to stay in scope until set_status has run, as it names the module the status belongs
        // to.
        const MoravelApp::StatusOwner owner(app_, std::string(key()));
        app_.set_status(loaded_status_);
    }
}

// Adds up the shown rows only, so the figure follows the filters. Rows of 10, 0 and 25 give 35,
// and a second call takes all three from the map.
std::string SamplesModule::total_text() const {
    double total = 0.0;
    if (page_)
        for (std::size_t at = 0; at < page_->shown_count(); ++at) {
            // Each row's quantity is read once while its record is held; a change of the store drops them.
            const Record& row = page_->shown_row(at);
            // Whether the row was read is judged by the insertion and not by the value, so a row
            // whose total is 0 isn't worked out again each time.
            auto [kept, added] = row_totals_.try_emplace(&row, 0.0);
            if (added) kept->second = ds::sample_row_total_quantity(row);
            total += kept->second;
        }
    return ds::format_sample_quantity_total(total);
}

void SamplesModule::update_total() {
    if (total_) total_->setText(QString::fromStdString(total_text()));
}

void SamplesModule::not_yet_available() { app_.set_status(tr_key("samples_placeholder_action")); }

// The export and monthly report buttons are not in the list and stay usable during an import.
// Passing false doesn't simply enable the rest: each button still needs its permission, and the
// sync button also waits for a sync under way to end.
void SamplesModule::set_import_running(bool running) {
    for (const char* name : {"samples_import_button", "samples_copy_button", "samples_import_folder_button",
                             "samples_delete_button", "samples_edit_button", "samples_sync_tech_pack_button"}) {
        QPushButton* b = button(name);
        if (!b) continue;
        // Each name in the loop above needs an entry here, because at() throws for a missing one.
        static const std::map<std::string, const char*> ACTIONS = {
            {"samples_import_button", "action.samples.new"},         {"samples_copy_button", "action.samples.copy"},
            {"samples_import_folder_button", "action.samples.import_report"},
            {"samples_delete_button", "action.samples.delete"},      {"samples_edit_button", "action.samples.edit"},
            {"samples_sync_tech_pack_button", "action.tool.download_tech_pack"}};
        const bool syncing = std::string_view(name) == "samples_sync_tech_pack_button" &&
                             app_.module<TechPackSyncCommands>() &&
                             app_.module<TechPackSyncCommands>()->tech_pack_sync_running();
        b->setEnabled(!running && !syncing && allowed(ACTIONS.at(name)));
    }
}

void SamplesModule::clear_ticks() {
    if (page_) page_->clear_ticks();
}

// Only one window is opened at a time. The flag covers the time while the workers are being read,
// when no window exists yet; after that the window itself is found and brought to the front.
void SamplesModule::open_monthly_report() {
    if (!allowed("action.samples.export_report") || monthly_opening_) return;
    if (last_report_window) {
        last_report_window->raise();
        last_report_window->activateWindow();
        return;
    }
    const CalendarDate today = domain::samples::local_today();
    int year = today.year, month = today.month;
    // The month starts as the current one, but a committed search that names a month takes its
    // place.
    if (page_)
        if (auto named = domain::samples::sample_room_month_of_search(trim(page_->bar()->values().search_committed))) {
            year = named->first;
            month = named->second;
        }
    // The workers: the shared list of sewers and the sewers the samples name, read on the runner.
    monthly_opening_ = true;
    // The snapshot is taken here on the interface thread and can be read on the runner while the
    // store goes on changing.
    const data::Snapshot samples = store().snapshot();
    QPointer<SamplesModule> guard(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), samples] {
            std::vector<Record> rows;
            for (const auto& row : samples->rows)
                if (row) rows.push_back(*row);
            const auto people = data::samples::load_sample_people_options(*ctx, rows);
            // Without a sewer list the options are made from an empty one, so the window still
            // opens.
            auto sewers = people.find("sewer_pic");
            return domain::samples::sample_room_report_worker_options(sewers == people.end() ? std::vector<std::string>{}
                                                                                            : sewers->second);
        },
        [guard, year, month](std::vector<std::string> workers) {
            // The module may be gone by the time the workers arrive, so no member is touched
            // before this check.
            if (!guard) return;
            SamplesModule& self = *guard;
            self.monthly_opening_ = false;
            auto* window = new PerformanceReportWindow(self.app_, self, year, month, std::move(workers),
                                                       self.app_.main_window());
            self.last_report_window = window;
            self.app_.center_dialog(window, 780, 560);
            window->show();
        });
}

// ---- rows -------------------------------------------------------------------------------

Record SamplesModule::list_row(const Record& record) const {
    // Gives an enriched copy and leaves the stored record as it is. The temporary pointer to the
    // facts lives until the call has returned, which is long enough.
    return ds::enrich_sample_row(record, *facts_->get());
}

// Goes through the store and not the shown list, so ticked rows that a filter hides are included,
// in store order. The selected row counts only when no stored row is ticked: with three ticks and
// a fourth row selected, the three are returned.
std::vector<Record> SamplesModule::get_target_sample_rows() const {
    std::vector<Record> targets;
    if (!page_) return targets;
    for (const data::StoredRecord& row : store().snapshot()->rows)
        if (row && page_->is_ticked(record_trimmed(*row, "record_id"))) targets.push_back(list_row(*row));
    if (!targets.empty()) return targets;
    if (const Record* selected = page_->selected_row()) targets.push_back(list_row(*selected));
    return targets;
}

// Unlike get_target_sample_rows this takes only ticked rows that are shown, in the order of the
// table, and doesn't fall back to the selection. A report thus matches what the user sees.
std::vector<Record> SamplesModule::ticked_report_rows() const {
    std::vector<Record> rows;
    if (!page_) return rows;
    // Looking up an image fills the style cache and may ask for a tech-pack load, neither of which
    // a const method may do directly.
    auto* self = const_cast<SamplesModule*>(this);
    for (std::size_t p = 0; p < page_->shown_count(); ++p) {
        if (!page_->is_ticked(page_->index().shown_id(p))) continue;
        const Record& record = page_->shown_row(p);
        Record row = list_row(record);
        // The image and the people summary are derived from the shown record, and they overwrite
        // whatever the enriched copy holds under those keys.
        row["image"] = self->image_reference(record);
        row["pic_summary"] = ds::format_sample_pic_summary(record);
        rows.push_back(std::move(row));
    }
    return rows;
}

void SamplesModule::sync_tech_pack() {
    if (!allowed("action.tool.download_tech_pack")) return;
    auto* sync = app_.module<TechPackSyncCommands>();
    if (!sync) return not_yet_available();
    std::vector<std::string> styles;
    // Styles are passed on as they come, so blanks and repeats reach the sync command, and with
    // nothing ticked or selected the list is empty.
    for (const Record& row : get_target_sample_rows()) styles.push_back(record_trimmed(row, "style"));
    sync->sync_tech_pack_styles(styles);
}

void SamplesModule::uncheck_sample_rows_for_style(const std::string& style_code) {
    if (!page_) return;
    std::vector<std::string> ids;
    bool any_ticked = false;
    // The ids of all the style's rows are gathered, ticked or not, since set_ticks is given the
    // whole list. The flag only tells whether the call is needed.
    for (const data::StoredRecord& row : data::samples::SampleStore::rows_of_style(store().snapshot(), style_code)) {
        ids.push_back(record_trimmed(*row, "record_id"));
        any_ticked = any_ticked || page_->is_ticked(ids.back());
    }
    if (!any_ticked) return;
    page_->set_ticks(ids, false);
    update_status();
}

Json SamplesModule::capture_selection() const {
    // Nothing selected is stored as a JSON null, which restore_selection ignores because it
    // accepts strings only.
    return page_ && !page_->selected_id().empty() ? Json(page_->selected_id()) : Json();
}

void SamplesModule::restore_selection(const Json& selection) {
    if (page_ && selection.is_string()) page_->select_id(selection.get<std::string>());
}

// ---- export -----------------------------------------------------------------------------

void SamplesModule::export_report() {
    // The flag keeps a second export from starting while one runs. It is cleared in the callback
    // at the end, where the button also comes back if the permission still stands.
    if (!allowed("action.samples.export_report") || export_running_ || !page_) return;
    // When show_message is set it takes the place of the modal box, so no dialog blocks the
    // caller.
    auto message = [this](const QString& title, const QString& text) {
        if (show_message) return show_message(title, text);
        QMessageBox::warning(page_, title, text);
    };
    if (page_->shown_count() == 0)
        return message(tr_key("report_no_rows_title"), tr_key("report_no_rows_message_samples"));
    // Ticks on rows hidden by a filter don't count here. If the filter hides every ticked row
    // while others are shown, the user gets the message about nothing being checked.
    std::vector<Record> ticked = ticked_report_rows();
    if (ticked.empty())
        return message(tr_key("report_no_checked_title_samples"), tr_key("report_no_checked_message_samples"));
    ReportExportRequest request;
    request.scope = "samples";
    request.file_key = "report_filename_samples";
    request.sheet_title = "Samples Report";
    request.template_scope = "samples";
    for (const Record& row : ticked) request.other_rows.push_back(domain::orders::normalize_report_record(row));
    export_running_ = true;
    if (QPushButton* b = button("samples_export_button")) b->setEnabled(false);
    start_report_export(app_, this, std::move(request), default_report_file_chooser(page_), [this] {
        export_running_ = false;
        if (QPushButton* b = button("samples_export_button")) b->setEnabled(allowed("action.samples.export_report"));
    });
}

// ---- pictures ---------------------------------------------------------------------------

void SamplesModule::tech_packs_changed() {
    // Style and row references may both be out of date after a tech-pack change, and they must be
    // dropped before the redraw looks them up. Decoded pictures stay, because they are kept by
    // reference and not by style.
    style_images_.clear();
    row_images_.clear();
    redraw_thumbnails();
}

// Expects a normalized style code, which is also the key of the cache. While the tech packs aren't
// loaded the answer is empty but isn't cached, so the same style is looked up again later.
std::string SamplesModule::style_image(const std::string& style_code) {
    if (style_code.empty()) return {};
    auto& tech_packs = app_.records<data::techpack::TechPackStore>();
    const data::Snapshot rows = tech_packs.snapshot();
    if (!rows->loaded) {
        // An empty tech-pack side is loaded once, through the shell when its module is here.
        if (!tech_pack_load_asked_ && !app_.startup_preload_running() && !tech_packs.loading()) {
            // Set before the load is asked for, so the many rows drawn meanwhile don't each ask
            // again. While the preload or another load runs it stays unset, and a later call may
            // still ask.
            tech_pack_load_asked_ = true;
            if (app_.modules().find("tech_pack"))
                app_.ensure_module_data_loaded("tech_pack");
            else
                tech_packs.load();
        }
        return {};
    }
    // A style without a tech pack or picture is cached as an empty string, which saves searching
    // for it again until the tech packs change.
    auto [found, added] = style_images_.try_emplace(style_code);
    if (added)
        if (const Record* record = data::techpack::TechPackStore::find_style(rows, style_code)) {
            found->second = record_trimmed(*record, "image_path");
            if (found->second.empty()) {
                // The first preview that isn't blank is used when image_path is empty. Previews of
                // "", " a.png " and "b.png" give "a.png".
                const Json previews = record->value("preview_images", Json::array());
                if (previews.is_array())
                    for (const Json& preview : previews)
                        if (preview.is_string() && !trim(preview.get<std::string>()).empty()) {
                            found->second = trim(preview.get<std::string>());
                            break;
                        }
            }
        }
    return found->second;
}

// Tries the sample's own style first, then the styles of its items in order, and takes the first
// that has a picture. If the own style has none but the second item line does, that line's picture
// is used. The record's own image field is the last resort.
std::string SamplesModule::image_reference(const Record& record) {
    std::vector<std::string> candidates;
    std::string own = record_trimmed(record, "style_code");
    if (own.empty()) own = record_trimmed(record, "style");
    candidates.push_back(own);
    for (const std::string& line : ds::split_sample_multiline_field(record.value("sample_item_styles", Json(""))))
        candidates.push_back(trim(line));
    for (const std::string& candidate : candidates) {
        // Styles typed in different ways have to be normalized to find the same tech pack and
        // cache entry.
        const std::string image = style_image(normalize_style_text(candidate));
        if (!image.empty()) return image;
    }
    return record_trimmed(record, "image");
}

bool SamplesModule::thumbnail_allowed(const Record& record) const {
    // While the start-up preload runs, only the first rows get their pictures.
    const std::optional<int> limit = app_.get_startup_thumbnail_render_limit("samples");
    if (!limit || !page_) return true;
    const std::optional<std::size_t> at = page_->index().shown_position(record_trimmed(record, "record_id"));
    // Positions count from 0, so a limit of 20 lets through positions 0 to 19. A row that isn't
    // shown gets no picture while a limit is in force.
    return at && *at < std::size_t(*limit);
}

// Reports how many of the shown rows count as drawn. With 50 rows and a limit of 20 it reports 20,
// with a remote picture put off it reports 0, and once the limit is gone it reports all 50.
void SamplesModule::note_thumbnail_limit() {
    if (!page_) return;
    const int total = static_cast<int>(page_->shown_count());
    const std::optional<int> limit = app_.get_startup_thumbnail_render_limit("samples");
    // A remote picture left for the preload's end leaves the rows to be drawn again then, however short the list.
    const int drawn = !limit ? total : pictures_after_preload_ ? 0 : std::min(total, *limit);
    app_.note_startup_thumbnail_render_state("samples", total, drawn);
}

// The reference returned points into row_images_ and is good only until that map is emptied. The
// record must be one the store or page holds, as its address is the key.
const std::string& SamplesModule::row_image_reference(const Record& record) {
    auto [kept, added] = row_images_.try_emplace(&record);
    if (added) kept->second = image_reference(record);
    return kept->second;
}

// Called as rows are drawn, so it never waits for a file. It returns a picture already decoded, or
// an empty one after asking for it, and request_thumbnail sets the picture on the row later. A
// reference that failed once isn't tried again.
QPixmap SamplesModule::thumbnail_of(const Record& record) {
    if (!thumbnail_allowed(record)) return {};
    const std::string& reference = row_image_reference(record);
    if (reference.empty() || thumbnails_failed_.contains(reference)) return {};
    if (auto found = thumbnails_.find(reference); found != thumbnails_.end()) return found->second;
    // The start-up preload downloads nothing: a remote picture not cached yet waits for the full redraw.
    if (app_.startup_preload_running() && is_remote_image_reference(reference) && !remote_picture_cached(reference)) {
        // Only the first picture put off is noted, since one is enough to make the reported count
        // 0.
        if (!pictures_after_preload_) {
            pictures_after_preload_ = true;
            note_thumbnail_limit();
        }
        return {};
    }
    request_thumbnail(reference, record_trimmed(record, "record_id"));
    return {};
}

// Rows that share a picture share one job. When three rows ask for the same reference, the first
// starts the decoding and the other two only add their ids to the waiting set.
void SamplesModule::request_thumbnail(const std::string& reference, std::string record_id) {
    auto [waiting, first] = thumbnails_wanted_.try_emplace(reference);
    waiting->second.insert(std::move(record_id));
    if (!first) return;
    // Decoded (and, when remote, downloaded) on the runner within the pixel cap; the rows show it once it lands.
    app_.runner().run(
        this, [reference] { return create_contained_image(reference, THUMBNAIL_SIZE, THUMBNAIL_SIZE); },
        [this, reference](std::optional<QImage> image) {
            // The waiting ids are taken out and the entry erased before the result is looked at,
            // so neither success nor failure leaves a job that seems to be still running.
            const std::set<std::string> waiting = std::move(thumbnails_wanted_[reference]);
            thumbnails_wanted_.erase(reference);
            if (!image) {
                thumbnails_failed_.insert(reference);  // unreadable: the row shows no picture
                return;
            }
            const QPixmap& picture = thumbnails_[reference] = QPixmap::fromImage(*image);
            if (!page_) return;
            const std::optional<int> limit = app_.get_startup_thumbnail_render_limit("samples");
            DataTableModel* model = page_->table()->table_model();
            // A position has to be valid in both the table model and the page's index, whose sizes
            // may differ for a moment, so the smaller one is the bound.
            const std::size_t rows = std::min(std::size_t(model->size()), page_->shown_count());
            // The rows that asked, found by record: a store note meanwhile may have replaced the rows
            // and forgotten what each asked for, and another row may have taken the position.
            for (const std::string& id : waiting) {
                const std::optional<std::size_t> at = page_->index().shown_position(id);
                // Skips a record that is no longer shown, and one past the start-up limit if that
                // is still in force.
                if (!at || *at >= rows || (limit && *at >= std::size_t(*limit))) continue;
                const int position = static_cast<int>(*at);
                // The reference is worked out again because the record may have been changed to
                // another picture while this one was being decoded.
                if (model->row_made(position) && row_image_reference(page_->shown_row(*at)) == reference)
                    model->set_image(position, picture);
            }
        });
}

void SamplesModule::redraw_thumbnails() {
    if (!page_) return;
    // Cleared only once the preload is over. From then on thumbnail_of requests the remote
    // pictures it had put off, and the note at the end can report the full count.
    if (!app_.startup_preload_running()) pictures_after_preload_ = false;
    DataTableModel* model = page_->table()->table_model();
    for (int position = 0; position < model->size() && std::size_t(position) < page_->shown_count(); ++position) {
        if (!model->row_made(position)) continue;
        // An empty result means the picture is missing or still on its way, so the cell is left as
        // it is.
        const QPixmap picture = thumbnail_of(page_->shown_row(std::size_t(position)));
        if (!picture.isNull()) model->set_image(position, picture);
    }
    note_thumbnail_limit();
}

// Counts decoded pictures and not rows: two rows with the same picture count as one.
int SamplesModule::thumbnails_shown() const { return static_cast<int>(thumbnails_.size()); }

// ---- loading ----------------------------------------------------------------------------

std::optional<LoaderTraits> SamplesModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;
    traits.timeout_ms = std::nullopt;
    traits.forced = ForcedWhileRunning::Join;
    traits.applier_writes_cache = true;  // the rows are the server's; no cache entry is written
    traits.status_text_key = "samples_loading";
    return traits;
}

Record SamplesModule::capture_load_scope(const LoadRequest&) {
    // Must run before module_read, which copies these members into its closure. Snapshots taken
    // here let the worker read tech packs and orders without touching a store, and the inputs
    // travel in members, so the returned scope is empty.
    auto inputs = std::make_shared<data::samples::SampleListLoadInputs>();
    inputs->tech_packs = app_.records<data::techpack::TechPackStore>().snapshot()->rows;
    const data::Snapshot orders = app_.records<data::orders::PurchaseOrderStore>().snapshot();
    // Orders that aren't loaded are not marked as loaded, so the reader can tell them from a
    // loaded list with no rows.
    if (orders->loaded) {
        inputs->orders_loaded = true;
        inputs->order_rows = orders->rows;
    }
    load_inputs_ = std::move(inputs);
    // Without a page there is no index to prepare, and the load then brings records and facts
    // only.
    index_maker_ = page_ ? std::make_shared<const ListPage::IndexMaker>(page_->index_maker()) : nullptr;
    return Record::object();
}

ModuleRead SamplesModule::module_read() const {
    // Everything the worker needs is captured by value here, so the returned function doesn't
    // reach back into the module.
    return [inputs = load_inputs_, maker = index_maker_, prepare = store().preparer()](const LoadInput& input) -> Record {
        SamplesLoaded loaded;
        data::samples::SampleListLoad load = data::samples::load_sample_list(
            input.data, inputs ? *inputs : data::samples::SampleListLoadInputs{}, &input.stopping);
        loaded.facts = std::move(load.facts);
        // The page's index of the new rows is read here, with the new facts.
        if (maker && loaded.facts && !input.stopping) {
            // Has to live until make has returned, as the page's readers take the new facts from
            // it. The slot still holds the old ones until the load is applied.
            const FactsInMaking with(loaded.facts.get());
            loaded.made = maker->make(load.records);
        }
        std::vector<data::StoredRecord> records;
        records.reserve(load.records.size());
        // Moves the records away, so this must come after the index has been made from them.
        for (Record& record : load.records) records.push_back(std::make_shared<const Record>(std::move(record)));
        loaded.records = prepare(std::move(records));
        return input.park(std::move(loaded));
    };
}

void SamplesModule::apply_module_data(const Record& payload) {
    // Takes what the worker parked. Nothing is applied when no result is there for this payload.
    std::optional<SamplesLoaded> loaded = app_.load_results().take<SamplesLoaded>(payload);
    if (!loaded) return;
    // Counted now, because the records are moved into the store further down.
    const std::size_t count = loaded->records.rows ? loaded->records.rows->rows.size() : 0;
    // The new facts go in before the new rows, so whatever is drawn when the store changes already
    // reads the facts that belong to those rows.
    auto old_facts = std::make_shared<std::shared_ptr<const ds::SampleEnrichment>>(facts_->set(std::move(loaded->facts)));
    // Keeps the old rows alive past the swap, so the store's letting go of them doesn't free a
    // long list on the interface thread.
    auto replaced = std::make_shared<data::Snapshot>(store().snapshot());
    store().replace_prepared(std::move(loaded->records));
    if (page_) view_store(std::move(loaded->made));
    // The rows and facts held before are freed on the runner.
    app_.runner().run([replaced, old_facts] {
        // The pointers are wrapped in a second shared pointer so that this reset reaches the one
        // object shared with the applier. A captured plain copy could leave the last reference,
        // and the freeing, to the interface thread.
        replaced->reset();
        old_facts->reset();
    });
    // Saves a client that ended left in the journal go out once the list is here.
    if (commands_) commands_->resend_left_saves();
    // A silent load leaves the status line alone, and loaded_status_ with it, so an earlier loaded
    // text is still the one update_status compares with.
    if (!payload.value("silent", false)) {
        loaded_status_ = tr_key("samples_loaded", {{"count", static_cast<int>(count)}});
        app_.set_status(loaded_status_);
    }
}

void SamplesModule::refresh_samples_module(std::function<void()> done) {
    LoadRequest request;
    request.force = true;
    // The wrapper lets callers pass an empty function, which would throw if it were called
    // directly.
    app_.load_module_data("samples", request, [done = std::move(done)] {
        if (done) done();
    });
}

}  // namespace moravel::gui
