#include "gui/costing/costing_module.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/main_ui_cache.h"
#include "domain/admin/report_templates.h"
#include "domain/costing/costing_import.h"
#include "domain/orders/report_rows.h"
#include "gui/costing/collection_list_dialog.h"
#include "gui/costing/crop_adjuster.h"
#include "gui/shell/main_window.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/tick_delegate.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace costing = domain::costing;

namespace {

// What the costing load hands the page: the rows built on the worker.
struct CostingLoaded {
    costing::CostingLoad load;
    std::vector<costing::CostingListRow> rows;
    bool cache_hit = false;
    bool changed = true;
    bool search = false;
    // The cache entry of a fresh read, made on the worker; the applier only hands it on.
    std::shared_ptr<const Record> cache_entry;
};

struct ImportDone {
    costing::CostingImportOutcome outcome;
};

struct DeleteDone {
    int removed = 0;
    std::string error;
    // The options' rows after the delete, built on the worker from the form cache it replaced.
    std::optional<std::vector<costing::CostingListRow>> rows;
};

struct ToolbarButton {
    const char* name;
    const char* text_key;
    const char* action;
};
constexpr ToolbarButton TOOLBAR[] = {
    {"import_ws", "costing_import_ws", "action.costing.import_ws"},
    {"import_folder", "costing_import_folder", "action.costing.import_folder"},
    {"export_report", "costing_export_report", "action.costing.export_report"},
    {"costing_form", "costing_form_button", "action.costing.export_report"},
    {"delete_style", "costing_delete_style", "action.costing.delete_style"},
    {"edit", "edit", "action.costing.edit_row"},
    {"copy", "costing_copy", "action.costing.edit_row"},
    {"collection_list", "costing_collection_list", "action.costing.collection_list"},
};

constexpr int THUMBNAIL_SIZE = 84;

std::string first_image_path(const Record& style_row) {
    auto variants = style_row.find("variants");
    if (variants == style_row.end() || !variants->is_array()) return {};
    for (const Json& variant : *variants) {
        if (!variant.is_object()) continue;
        auto path = variant.find("image_path");
        if (path != variant.end() && path->is_string()) {
            std::string text = trim(path->get<std::string>());
            if (!text.empty()) return text;
        }
    }
    return {};
}

QString status_tag(const std::string& status) {
    std::string lower = to_lower_ascii(trim(status));
    if (lower == "checking") return QStringLiteral("costing_status_checking");
    if (lower == "approved") return QStringLiteral("costing_status_approved");
    return QStringLiteral("costing_status_draft");
}

}  // namespace

CostingModule::CostingModule(MoravelApp& app)
    : app_(app), forms_(std::make_shared<costing::CostingFormCache>()), costing_data_(nullptr) {}

CostingModule::~CostingModule() = default;

bool CostingModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

QPushButton* CostingModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second;
}

void CostingModule::build_page(QWidget* content) {
    page_ = content;
    auto* layout = new QVBoxLayout(content);
    build_toolbar(content, layout);
    build_filter_bar(content, layout);  // the bar keeps 12 pixels above and 14 below
    section_title_ = new QLabel(content);
    QFont bold = section_title_->font();
    bold.setBold(true);
    bold.setPointSize(11);
    section_title_->setFont(bold);
    layout->addWidget(section_title_);

    DataTableOptions options;
    for (const auto& column : costing::costing_columns()) options.columns.emplace_back(qs(std::string(column.key)), QString());
    options.show_image = true;
    options.selection = QAbstractItemView::SingleSelection;
    options.style = QStringLiteral("Costing");
    table_ = new DataTable(content, options);
    table_->setColumnWidth(0, 96);
    for (const auto& column : costing::costing_columns())
        table_->set_column_width(qs(std::string(column.key)), column.width);
    configure_striped_treeview(table_);
    table_->tag_configure(QStringLiteral("costing_status_draft"), QColor("#ffffff"));
    table_->tag_configure(QStringLiteral("costing_status_checking"), QColor("#fff7cc"));
    table_->tag_configure(QStringLiteral("costing_status_approved"), QColor("#dff5e3"));
    // The tick column: a real check box, by click and by Space.
    const int tick_column = table_->table_model()->column_index(QStringLiteral("select_flag"));
    if (tick_column >= 0) {
        auto* ticks = new TickDelegate([this](const QString& id) { return ticked_.count(id.toStdString()) > 0; },
                                       [this](const QString& id) { toggle_tick(id.toStdString()); }, table_);
        ticks->set_row_height(table_->tag_delegate()->row_height());
        for (const char* tag : {"odd_row", "even_row", "costing_status_draft", "costing_status_checking",
                                "costing_status_approved"})
            if (const TagStyle* style = table_->tag_delegate()->tag_style(QString::fromLatin1(tag)))
                ticks->tag_configure(QString::fromLatin1(tag), *style);
        ticks->attach(table_, tick_column);
    }
    layout->addWidget(table_, 1);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &CostingModule::show_context_menu);

    connect(table_, &DataTable::heading_clicked, this, &CostingModule::on_heading_click);
    connect(table_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        const int position = index.row();
        if (position < 0 || static_cast<std::size_t>(position) >= shown_.size()) return;
        const std::string id = rows_[shown_[static_cast<std::size_t>(position)]].id;
        const int tick_column = table_->table_model()->column_index(QStringLiteral("select_flag"));
        if (index.column() == tick_column) toggle_tick(id);
        selected_ = id;
    });
    connect(table_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        const int position = index.row();
        if (position < 0 || static_cast<std::size_t>(position) >= shown_.size()) return;
        selected_ = rows_[shown_[static_cast<std::size_t>(position)]].id;
        edit_selected_costing_row();
    });
    translate();
}

void CostingModule::build_toolbar(QWidget* page, QLayout* layout) {
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    for (const auto& spec : TOOLBAR) {
        auto* push = new QPushButton(page);
        push->setEnabled(allowed(spec.action));
        buttons_[spec.name] = push;
        bar->addWidget(push);
    }
    bar->addStretch(1);
    connect(button("import_ws"), &QPushButton::clicked, this, &CostingModule::import_costing_worksheet);
    connect(button("import_folder"), &QPushButton::clicked, this, &CostingModule::import_costing_folder);
    connect(button("export_report"), &QPushButton::clicked, this, &CostingModule::export_costing_report);
    connect(button("costing_form"), &QPushButton::clicked, this, &CostingModule::export_selected_costing_form);
    connect(button("delete_style"), &QPushButton::clicked, this, &CostingModule::delete_selected_costing_styles);
    connect(button("collection_list"), &QPushButton::clicked, this, &CostingModule::open_collection_list_dialog);
    connect(button("edit"), &QPushButton::clicked, this, [this] { edit_selected_costing_row(); });
    connect(button("copy"), &QPushButton::clicked, this, &CostingModule::copy_selected_costing_option);
    static_cast<QVBoxLayout*>(layout)->addLayout(bar);
}

void CostingModule::build_filter_bar(QWidget* page, QLayout* layout) {
    FilterSortBarOptions options;
    options.list_key = "costing";
    options.filter_fields = costing::costing_filter_field_options();
    options.date_fields = FieldSet(costing::costing_date_filter_fields().begin(), costing::costing_date_filter_fields().end());
    options.sort_keys = costing::costing_sort_key_options();
    options.initial_sort = {"collection", "asc"};
    bar_ = new FilterSortBar(app_.widget_host(), page, std::move(options));
    static_cast<QVBoxLayout*>(layout)->addWidget(bar_);
    buttons_["clear_filters"] = bar_->clear_filters_button();
    buttons_["add_filter"] = bar_->add_filter_button();

    auto* source = new QHBoxLayout;
    source_title_ = new QLabel(page);
    QFont bold = source_title_->font();
    bold.setBold(true);
    source_title_->setFont(bold);
    source_value_ = new QLabel(QStringLiteral("-"), page);
    source_value_->setWordWrap(true);
    source->addWidget(source_title_);
    source->addWidget(source_value_, 1);
    static_cast<QVBoxLayout*>(layout)->addLayout(source);

    connect(bar_, &FilterSortBar::filters_committed, this, &CostingModule::apply_costing_filter);
    connect(bar_, &FilterSortBar::sort_changed, this, &CostingModule::apply_costing_filter);
}

void CostingModule::translate() {
    if (!page_) return;
    for (const auto& spec : TOOLBAR) button(spec.name)->setText(app_.t(spec.text_key));
    bar_->translate();
    source_title_->setText(app_.t("costing_source_file") + QStringLiteral(":"));
    section_title_->setText(app_.t("costing_styles_section"));
    table_->set_heading(IMAGE_COLUMN, app_.t("costing_thumbnail_column"));
    for (const auto& column : costing::costing_columns())
        table_->set_heading(qs(std::string(column.key)), app_.t(column.text_key));
    if (crop_adjuster_) crop_adjuster_->translate();
}

void CostingModule::commit_costing_search_query() {
    if (bar_) bar_->commit();
}

void CostingModule::clear_costing_filters() {
    if (bar_) bar_->clear_filters();
}

bool CostingModule::is_costing_search_refresh_active() const {
    if (!bar_) return false;
    const FilterSortValues& values = bar_->values();
    for (const std::string& text : {bar_->search_entry()->text().toStdString(), bar_->from_entry()->text().toStdString(),
                                    bar_->to_entry()->text().toStdString(), values.search_committed,
                                    values.from_committed, values.to_committed})
        if (!trim(text).empty()) return true;
    return !bar_->active_filters().empty();
}

ListStateDescriptor* CostingModule::list_state() {
    if (!bar_) return nullptr;
    descriptor_.bind(*bar_, app_.widget_host(), [this] {
        if (loaded_) apply_costing_filter();
    });
    return &descriptor_;
}

void CostingModule::on_heading_click(const QString& column) {
    if (column == IMAGE_COLUMN) return;
    if (column == QStringLiteral("select_flag")) {
        std::vector<std::string> visible;
        for (std::size_t at : shown_) visible.push_back(rows_[at].id);
        toggle_visible_ticks(ticked_, visible);
        redraw(selected_);
        return;
    }
    bar_->on_heading_click(column);
}

void CostingModule::toggle_tick(const std::string& row_id) {
    if (!ticked_.erase(row_id)) ticked_.insert(row_id);
    const int tick_column = table_ ? table_->table_model()->column_index(QStringLiteral("select_flag")) : -1;
    if (!table_ || tick_column < 0) return;
    const int position = table_->table_model()->row_of(qs(row_id));
    if (position >= 0)
        table_->table_model()->set_value(position, QStringLiteral("select_flag"),
                                         ticked_.count(row_id) ? QStringLiteral("[x]") : QStringLiteral("[ ]"));
}

std::optional<std::string> CostingModule::selected_row_id() const { return selected_; }

void CostingModule::select_row_id(const std::string& row_id) {
    selected_ = row_id;
    if (!table_) return;
    const int position = table_->table_model()->row_of(qs(row_id));
    if (position >= 0) table_->setCurrentIndex(table_->table_model()->index(position, 1));
}

Json CostingModule::capture_selection() const { return selected_ ? Json(*selected_) : Json(); }

void CostingModule::restore_selection(const Json& identity) {
    if (identity.is_string()) select_row_id(identity.get<std::string>());
}

void CostingModule::apply_costing_filter() {
    if (!table_) return;
    shown_ = costing::filter_and_sort_costing_rows(rows_, bar_->active_filters(), bar_->sort());
    // A filter that hides a row drops its tick.
    std::set<std::string> visible;
    for (std::size_t at : shown_) visible.insert(rows_[at].id);
    for (auto it = ticked_.begin(); it != ticked_.end();) it = visible.count(*it) ? std::next(it) : ticked_.erase(it);
    redraw(selected_);
}

void CostingModule::redraw(const std::optional<std::string>& select) {
    const auto& columns = costing::costing_columns();
    std::vector<QString> keys;
    for (const auto& column : columns) keys.push_back(qs(std::string(column.key)));
    // Rows are made when first painted: a long list costs only the rows in view.
    table_->table_model()->set_row_source(static_cast<int>(shown_.size()), [this, keys](int position) {
        const costing::CostingListRow& row = rows_[shown_[static_cast<std::size_t>(position)]];
        DataTableRow made;
        made.iid = qs(row.id);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == QStringLiteral("select_flag"))
                made.values.push_back(ticked_.count(row.id) ? QStringLiteral("[x]") : QStringLiteral("[ ]"));
            else
                made.values.push_back(qs(row.cells[i]));
        }
        made.tags = {status_tag(row.status)};
        std::string path = first_image_path(*row.style);
        if (!path.empty()) {
            auto found = thumbnails_.find(path);
            if (found != thumbnails_.end()) made.image = found->second;
            else request_thumbnail(path);
        }
        return made;
    });
    if (select) {
        const int position = table_->table_model()->row_of(qs(*select));
        if (position >= 0) {
            table_->setCurrentIndex(table_->table_model()->index(position, 1));
            return;
        }
    }
    selected_.reset();
}

void CostingModule::request_thumbnail(const std::string& path) {
    if (!thumbnails_wanted_.insert(path).second) return;
    // Decoded on the runner; the row shows it once it lands.
    app_.runner().run(
        this, [path] { return create_contained_image(path, THUMBNAIL_SIZE, THUMBNAIL_SIZE); },
        [this, path](std::optional<QImage> image) {
            if (!image) return;
            thumbnails_[path] = QPixmap::fromImage(*image);
            if (!table_) return;
            DataTableModel* model = table_->table_model();
            for (int position = 0; position < model->size(); ++position) {
                if (!model->row_made(position)) continue;
                const auto& row = rows_[shown_[static_cast<std::size_t>(position)]];
                if (first_image_path(*row.style) == path) model->set_image(position, thumbnails_[path]);
            }
        });
}

// ---- loading

std::optional<LoaderTraits> CostingModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;  // the read takes the cache entry itself
    traits.forced = ForcedWhileRunning::Replace;   // F5 during a load replaces it
    traits.applier_writes_cache = true;
    traits.status_text_key = "costing_loading";
    return traits;
}

ModuleRead CostingModule::module_read() const {
    // Copies of what the worker compares and expands: shared rows and the form cache.
    // The tech-pack side's seasons as it holds them now; the rows show them over the imports' own.
    costing::StyleSeasons seasons;
    if (const auto* tech_packs = app_.module<TechPackStyleLookups>())
        for (auto& [style, season] : tech_packs->style_seasons()) seasons.emplace(style, std::move(season));
    return [current = items_, data = costing_data_, forms = forms_,
            seasons = std::move(seasons)](const LoadInput& input) -> Record {
        CostingLoaded loaded;
        loaded.search = input.request.options.value("search_results_only", false);
        std::optional<costing::CostingSnapshot> cached;
        if (!input.request.force && input.cache)
            if (auto entry = input.cache->load_main_ui_session_cache("costing"))
                cached = costing::costing_snapshot_from_cache_payload(*entry);
        if (cached) {
            loaded.cache_hit = true;
            loaded.load.snapshot = std::move(*cached);
            if (auto synced = costing::sync_costing_row_seasons(loaded.load.snapshot.items, seasons))
                loaded.load.snapshot.items = std::move(*synced);
        } else {
            loaded.load = costing::load_costing_module_data(input.data, seasons, [](std::string_view, long long count) {
                return "All imported files (" + std::to_string(count) + ")";
            });
        }
        costing::load_costing_form_records_from_source(input.data, *forms);
        loaded.changed = !costing::costing_snapshots_equal(loaded.load.snapshot, costing::CostingSnapshot{data, current});
        if (!loaded.cache_hit) loaded.cache_entry = std::make_shared<const Record>(costing::costing_cache_payload(loaded.load));
        auto snapshot = forms->snapshot();
        loaded.rows = costing::expand_costing_items_by_option(loaded.load.snapshot.items, snapshot.get());
        return input.park(std::move(loaded));
    };
}

void CostingModule::apply_module_data(const Record& payload) {
    std::optional<CostingLoaded> loaded = app_.load_results().take<CostingLoaded>(payload);
    if (!loaded) return;
    const bool silent = payload.value("silent", false);
    show_loaded_rows(loaded->load.snapshot, std::move(loaded->rows));
    if (loaded->cache_entry) {
        // Written by the applier, from the result it took, off this thread.
        std::shared_ptr<const Record> entry = loaded->cache_entry;
        data::MainUiCache* cache = &app_.main_ui_cache();
        app_.runner().run([cache, entry] { cache->save_main_ui_session_cache("costing", *entry); },
                          BackgroundRunner::AtClose::Finish);
    }
    if (silent) return;
    const long long count = static_cast<long long>(items_.size());
    if (loaded->search)
        app_.set_status(QStringLiteral("Refreshed Costing search results: %1 result(s).").arg(shown_.size()));
    else if (loaded->cache_hit)
        app_.set_status(QStringLiteral("Loaded Costing from cache: %1 style(s).").arg(count));
    else if (loaded->changed || count)
        app_.set_status(QStringLiteral("Loaded Costing: %1 style(s).").arg(count));
    else
        app_.set_status(QStringLiteral("Loaded Costing."));
}

void CostingModule::show_loaded_rows(const costing::CostingSnapshot& snapshot,
                                     std::vector<costing::CostingListRow> rows) {
    items_ = snapshot.items;
    costing_data_ = snapshot.costing_data;
    rows_ = std::move(rows);
    ++rows_generation_;
    loaded_ = true;
    if (source_value_) {
        std::string source = costing_data_.is_object() ? display_value(costing_data_.value("source_pdf", Json())) : "-";
        source_value_->setText(qs(source));
    }
    apply_costing_filter();
}

bool CostingModule::view_blank() const { return loaded_ && !items_.empty() && shown_.empty() && !table_; }

void CostingModule::hydrate_view(const std::optional<Record>&) { apply_costing_filter(); }

bool CostingModule::run_own_refresh(const std::function<void()>& done) {
    if (!is_costing_search_refresh_active()) return false;
    commit_costing_search_query();
    start_refresh(true, true, done);
    return true;
}

void CostingModule::start_refresh(bool force, bool search, std::function<void()> done) {
    LoadRequest request;
    request.force = force;
    if (search) request.options["search_results_only"] = true;
    app_.load_module_data("costing", request, std::move(done));
}

// ---- commands

void CostingModule::set_commands_enabled() {
    for (const auto& spec : TOOLBAR) {
        const bool runs = (std::string_view(spec.name).rfind("import", 0) == 0 && importing_) ||
                          (std::string_view(spec.name) == "delete_style" && deleting_) ||
                          (std::string_view(spec.name) == "export_report" && exporting_) ||
                          (std::string_view(spec.name) == "costing_form" && form_exporting_);
        button(spec.name)->setEnabled(allowed(spec.action) && !runs);
    }
}

void CostingModule::import_costing_worksheet() {
    if (!allowed("action.costing.import_ws") || importing_) return;
    QString chosen = choose_worksheet ? choose_worksheet(app_.t("costing_choose_ws"))
                                      : QFileDialog::getOpenFileName(
                                            page_, app_.t("costing_choose_ws"), QString(),
                                            QStringLiteral("Excel worksheets (*.xlsm *.xlsx);;Macro-enabled workbook "
                                                           "(*.xlsm);;Excel workbook (*.xlsx);;All files (*.*)"));
    if (chosen.isEmpty()) return;
    import_worksheet_paths({std::filesystem::path(chosen.toStdString())});
}

void CostingModule::import_costing_folder() {
    if (!allowed("action.costing.import_folder") || importing_) return;
    QString chosen = choose_folder ? choose_folder(app_.t("choose_folder"))
                                   : QFileDialog::getExistingDirectory(page_, app_.t("choose_folder"));
    if (chosen.isEmpty()) return;
    importing_ = true;
    set_commands_enabled();
    // The folder walk runs on the runner too.
    app_.runner().run(
        this, [folder = std::filesystem::path(chosen.toStdString())] { return costing::collect_costing_folder_pdfs(folder); },
        [this](std::vector<std::filesystem::path> paths) {
            importing_ = false;
            set_commands_enabled();
            if (paths.empty()) {
                if (show_message) show_message(app_.t("no_pdf_title"), app_.t("no_pdf_message"), false);
                else QMessageBox::information(page_, app_.t("no_pdf_title"), app_.t("no_pdf_message"));
                return;
            }
            import_linesheet_paths(std::move(paths));
        });
}

void CostingModule::import_linesheet_paths(std::vector<std::filesystem::path> paths) {
    run_import("costing_importing", false,
               [paths = std::move(paths), folders = costing::costing_import_folders()](
                   const data::DataContext& ctx, const costing::CostingImportProgress& progress,
                   const std::atomic<bool>* stopping) {
                   return costing::import_costing_linesheets(ctx, paths, folders, progress, stopping);
               });
}

void CostingModule::import_worksheet_paths(std::vector<std::filesystem::path> paths) {
    run_import("costing_importing_ws", true,
               [paths = std::move(paths)](const data::DataContext& ctx, const costing::CostingImportProgress& progress,
                                          const std::atomic<bool>* stopping) {
                   return costing::import_costing_worksheets(ctx, paths, progress, stopping);
               });
}

// Runs an import on the runner, naming each file in the status line as it starts.
void CostingModule::run_import(const char* status_key, bool worksheet, ImportJob job) {
    importing_ = true;
    set_commands_enabled();
    auto post = app_.runner().poster(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), job = std::move(job), post, this_text = app_.t(status_key),
         stopping = &app_.runner().stopping(), receiver = QPointer(this)] {
            ImportDone done;
            done.outcome = job(
                *ctx,
                [post, this_text, receiver](const std::string& name) {
                    QString text = QString(this_text).replace(QStringLiteral("{name}"), qs(name));
                    post([receiver, text] {
                        if (receiver) receiver->app_.set_status(text);
                    });
                },
                stopping);
            return done;
        },
        [this, worksheet](ImportDone done) { finish_import(done.outcome, worksheet); },
        BackgroundRunner::AtClose::Finish);
}

void CostingModule::finish_import(const costing::CostingImportOutcome& outcome, bool worksheet) {
    importing_ = false;
    set_commands_enabled();
    QString title;
    QString summary;
    QString text;
    const bool failed = !outcome.failures.empty();
    if (failed) {
        title = app_.t("warning_title");
        summary = app_.t("import_summary_warn", {{"success", static_cast<long long>(outcome.success)},
                                                 {"failed", static_cast<long long>(outcome.failures.size())}});
        text = summary + QStringLiteral("\n");
        for (std::size_t i = 0; i < outcome.failures.size() && i < 10; ++i) text += QStringLiteral("\n") + qs(outcome.failures[i]);
    } else {
        title = app_.t("import_done_title");
        if (worksheet) {
            summary = app_.t("costing_ws_loaded", {{"count", outcome.inserted_rows}});
            if (outcome.skipped_duplicate_rows > 0)
                summary += QStringLiteral(" ") + app_.t("costing_ws_skipped_duplicate_rows", {{"count", outcome.skipped_duplicate_rows}});
        } else {
            summary = app_.t("import_summary_ok", {{"count", static_cast<long long>(outcome.success)}});
        }
        text = summary;
    }
    for (const std::string& warning : outcome.warnings) text += QStringLiteral("\n") + qs(warning);
    // The reload applies the stored imports; the summary follows it.
    start_refresh(true, false, [this, title, text, summary, failed] {
        app_.set_status(summary);
        if (show_message) show_message(title, text, failed);
        else if (failed) QMessageBox::warning(page_, title, text);
        else QMessageBox::information(page_, title, text);
    });
}

void CostingModule::delete_selected_costing_styles() {
    if (!allowed("action.costing.delete_style") || deleting_ || ticked_.empty()) return;
    std::vector<std::pair<Json, Json>> pairs;
    for (std::size_t at : shown_)
        if (ticked_.count(rows_[at].id))
            pairs.emplace_back(Json(normalize_style_identifier(rows_[at].style->value("style_code", Json()))),
                               Json(rows_[at].option));
    if (pairs.empty()) return;
    const QString title = app_.t("costing_delete_style");
    const QString question = app_.t("costing_delete_confirm", {{"count", static_cast<long long>(pairs.size())}});
    const bool yes = confirm ? confirm(title, question)
                             : QMessageBox::question(page_, title, question) == QMessageBox::Yes;
    if (!yes) return;
    deleting_ = true;
    set_commands_enabled();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), forms = forms_, pairs, items = items_] {
            DeleteDone done;
            try {
                done.removed = costing::delete_costing_form_options_from_source(*ctx, *forms, pairs);
                done.rows = costing::expand_costing_items_by_option(items, forms->snapshot().get());
            } catch (const std::exception& error) {
                done.error = error.what();
            }
            return done;
        },
        [this, generation = rows_generation_](DeleteDone done) {
            deleting_ = false;
            set_commands_enabled();
            if (!done.error.empty()) {
                // Nothing was removed: the ticks stay for another try.
                app_.set_status(app_.t("warning_title") + QStringLiteral(": ") + qs(done.error));
                return;
            }
            ticked_.clear();
            if (done.rows && generation == rows_generation_) {
                rows_ = std::move(*done.rows);
                apply_costing_filter();
            } else {
                // A load landed meanwhile: its rows are newer than the ones built here.
                start_refresh(true, false, {});
            }
            app_.set_status(QStringLiteral("Deleted %1 costing option(s).").arg(done.removed));
        },
        BackgroundRunner::AtClose::Finish);
}

void CostingModule::message(const QString& title, const QString& text, bool warning) {
    if (show_message) show_message(title, text, warning);
    else if (warning) QMessageBox::warning(page_, title, text);
    else QMessageBox::information(page_, title, text);
}

std::vector<Record> CostingModule::offered_report_rows() const {
    std::vector<Record> rows;
    rows.reserve(shown_.size());
    for (std::size_t at : shown_) rows.push_back(rows_[at].record());
    return rows;
}

std::vector<Record> CostingModule::ticked_report_rows() const {
    std::vector<Record> rows;
    for (std::size_t at : shown_)
        if (ticked_.count(rows_[at].id)) rows.push_back(rows_[at].record());
    return rows;
}

void CostingModule::export_costing_report() {
    if (!allowed("action.costing.export_report") || exporting_) return;
    ReportExportRequest request;
    request.scope = "costing";
    request.file_key = "report_filename_costing";
    request.sheet_title = "Costing Report";
    request.fields = domain::report_template_fields(domain::load_report_templates(app_.data().db_path()), "costing");
    if (request.fields.empty()) return message(app_.t("report_no_fields_title"), app_.t("report_no_fields_message"), true);
    if (shown_.empty()) return message(app_.t("report_no_rows_title"), app_.t("report_no_rows_message_costing"), true);
    std::vector<Record> ticked = ticked_report_rows();
    if (ticked.empty())
        return message(app_.t("report_no_checked_title_costing"), app_.t("report_no_checked_message_costing"), true);
    for (const Record& row : ticked) request.other_rows.push_back(domain::orders::normalize_report_record(row));
    exporting_ = true;
    set_commands_enabled();
    QPointer<CostingModule> self(this);
    start_report_export(app_, this, std::move(request),
                        choose_report_file ? choose_report_file : default_report_file_chooser(page_), [self] {
                            if (!self) return;
                            self->exporting_ = false;
                            self->set_commands_enabled();
                        });
}

void CostingModule::open_collection_list_dialog() {
    if (!allowed("action.costing.collection_list")) return;
    if (dialog_) {
        dialog_->raise();
        return;
    }
    dialog_ = new CollectionListDialog(app_, page_ ? page_->window() : nullptr);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->open();
}

void CostingModule::show_context_menu(const QPoint& at) {
    const QModelIndex index = table_->indexAt(at);
    if (index.isValid() && index.row() >= 0 && static_cast<std::size_t>(index.row()) < shown_.size()) {
        selected_ = rows_[shown_[static_cast<std::size_t>(index.row())]].id;
        table_->setCurrentIndex(index);
    }
    QMenu menu(table_);
    QAction* adjust = menu.addAction(app_.t("costing_adjust_crop"));
    adjust->setEnabled(selected_.has_value() && allowed("action.costing.adjust_crop") && !crop_opening_);
    connect(adjust, &QAction::triggered, this, &CostingModule::open_costing_crop_adjuster);
    menu.exec(table_->viewport()->mapToGlobal(at));
}

void CostingModule::open_costing_crop_adjuster() {
    if (!allowed("action.costing.adjust_crop") || crop_opening_ || crop_adjuster_ || !selected_) return;
    const costing::CostingListRow* row = nullptr;
    for (std::size_t at : shown_)
        if (rows_[at].id == *selected_) row = &rows_[at];
    if (!row) return;
    auto variant_index = costing::costing_crop_variant_index(*row->style);
    if (!variant_index) return;
    Json variant = (*row->style)["variants"][*variant_index];
    std::string style = normalize_style_identifier(variant.value("style_code", row->style->value("style_code", Json())));
    crop_opening_ = true;
    // The page image may be a server file: it is fetched and decoded on the runner.
    app_.runner().run(
        this, [variant, style] { return load_costing_crop_panel(variant, style); },
        [this](std::optional<CropPanel> panel) {
            crop_opening_ = false;
            if (!panel) return;
            QWidget* parent = app_.main_window() ? static_cast<QWidget*>(app_.main_window()) : page_;
            crop_adjuster_ = new CostingCropAdjuster(app_, std::move(*panel), parent,
                                                     [this](const std::string& before, const std::string& after) {
                                                         crop_stored(before, after);
                                                     });
            crop_adjuster_->setAttribute(Qt::WA_DeleteOnClose);
            crop_adjuster_->show();
        });
}

void CostingModule::crop_stored(const std::string& before, const std::string& after) {
    // A file rewritten in place keeps its path: its thumbnail is made again.
    for (const std::string& path : {before, after}) {
        thumbnails_.erase(path);
        thumbnails_wanted_.erase(path);
    }
    start_refresh(true, false, {});
}

}  // namespace moravel::gui

namespace moravel::gui {
CollectionListDialog* CostingModule::collection_dialog() const { return dialog_.data(); }
CostingCropAdjuster* CostingModule::crop_adjuster() const { return crop_adjuster_.data(); }
}  // namespace moravel::gui
