#include "gui/techpack/tech_pack_module.h"

#include "core/style_code.h"
#include "core/shared_tables.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/main_ui_cache.h"
#include "domain/techpack/bom_display.h"
#include "domain/admin/module_status.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/image_search_dialog.h"
#include "gui/techpack/tech_pack_style_edit.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/tick_delegate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

// Pictures larger than this are not decoded for a thumbnail.
constexpr qint64 THUMBNAIL_PIXEL_CAP = 40'000'000;
constexpr int COVER_SIZE = 84;
constexpr int ARTWORK_SIZE = 68;

// A thumbnail of a local path or URL, contained in a white box; nothing for a
// picture that cannot be read or is too large to decode.
std::optional<QImage> capped_thumbnail(const std::string& reference, int size) {
    auto source = resolve_image_source(reference);
    if (!source) return std::nullopt;
    QImageReader reader(QString::fromStdString(source->string()));
    const QSize dimensions = reader.size();
    if (!dimensions.isValid() || qint64(dimensions.width()) * dimensions.height() > THUMBNAIL_PIXEL_CAP)
        return std::nullopt;
    return create_contained_image(source->string(), size, size);
}

// The cache key of a reference: a local file's path with its modification time.
QString thumbnail_key(const std::string& reference) {
    QString path = qs(reference);
    if (is_remote_image_reference(reference)) return path;
    QFileInfo info(path);
    return path + QLatin1Char('|') + QString::number(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0);
}

// Paints the row's artwork picture, centred, over the artwork cell.
class ArtworkDelegate : public RowTagDelegate {
public:
    ArtworkDelegate(QObject* parent, std::function<const QImage*(int row)> image_of)
        : RowTagDelegate(parent), image_of_(std::move(image_of)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        RowTagDelegate::paint(painter, option, index);
        const QImage* image = image_of_(index.row());
        if (!image || option.rect.width() <= 2 || option.rect.height() <= 2) return;
        const int w = std::min(image->width(), option.rect.width());
        const int h = std::min(image->height(), option.rect.height());
        const int x = option.rect.left() + std::max(0, (option.rect.width() - image->width()) / 2);
        const int y = option.rect.top() + std::max(0, (option.rect.height() - image->height()) / 2);
        painter->drawImage(QRect(x, y, w, h), *image, QRect(0, 0, w, h));
    }

private:
    std::function<const QImage*(int)> image_of_;
};

}  // namespace

TechPackModule::TechPackModule(MoravelApp& app) : app_(app), host_(app.widget_host()) {
    style_edit_ = new techpack::TechPackStyleEdit(app_, *this);
    import_ = std::make_unique<techpack::TechPackImport>(app_, *this);
    // The order list's rows once the purchase-order module has loaded them;
    // before that the load takes them from the stored orders it reads.
    order_rows_source = [this]() -> std::optional<dtp::Records> {
        const auto* orders = app_.module<PurchaseOrderRows>();
        const std::vector<Record>* rows = orders ? orders->loaded_order_rows() : nullptr;
        if (!rows) return std::nullopt;
        return dtp::tech_pack_order_rows_of(*rows);
    };
}

TechPackModule::~TechPackModule() {
    *alive_ = 1;
    import_.reset();
}

QString TechPackModule::tr_key(std::string_view key) const { return app_.t(key); }

FieldLabel TechPackModule::field_label() const {
    return [this](std::string_view key) { return bar_ ? bar_->field_label(key) : qs(std::string(key)); };
}

// ---- page --------------------------------------------------------------------------

void TechPackModule::build_page(QWidget* content) {
    page_ = content;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);

    // Row 0: the toolbar; its commands come with the import, edit and sync work.
    auto* toolbar = new QWidget(content);
    auto* toolbar_layout = new QHBoxLayout(toolbar);
    toolbar_layout->setContentsMargins(0, 0, 0, 0);
    toolbar_layout->setSpacing(8);
    import_->add_buttons(toolbar, toolbar_layout);
    image_search_button_ = new QPushButton(toolbar);
    image_search_button_->setObjectName(QStringLiteral("tech_pack_search_image_button"));
    connect(image_search_button_, &QPushButton::clicked, this, [this] { search_tech_pack_by_image(); });
    toolbar_layout->addWidget(image_search_button_);
    style_edit_->add_toolbar_buttons(toolbar_layout, image_search_button_);
    toolbar_layout->addStretch(1);
    grid->addWidget(toolbar, 0, 0);

    // Row 1: the filter and sort bar; it wraps on a narrow window.
    FilterSortBarOptions bar_options;
    bar_options.list_key = "tech_pack";
    bar_options.filter_fields = dtp::TECH_PACK_FILTER_FIELD_OPTIONS();
    bar_options.date_fields = FieldSet(dtp::TECH_PACK_DATE_FILTER_FIELDS().begin(), dtp::TECH_PACK_DATE_FILTER_FIELDS().end());
    bar_options.sort_keys = dtp::TECH_PACK_SORT_KEY_OPTIONS();
    bar_options.initial_sort = {"created_at", "desc"};
    bar_ = new FilterSortBar(host_, content, std::move(bar_options));
    grid->addWidget(bar_, 1, 0);
    connect(bar_, &FilterSortBar::filters_committed, this, [this] { apply_filter(); });
    connect(bar_, &FilterSortBar::sort_changed, this, [this] { apply_filter(); });

    // Row 2: the section title.
    title_ = new QLabel(content);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    title_->setFont(bold);
    title_->setContentsMargins(0, 0, 0, 8);
    grid->addWidget(title_, 2, 0);

    // Row 3: the style table.
    DataTableOptions options;
    for (const auto& column : dtp::TECH_PACK_COLUMNS())
        if (column.key != "#0") options.columns.emplace_back(qs(std::string(column.key)), QString());
    options.show_image = true;
    options.selection = QAbstractItemView::SingleSelection;
    options.style = QStringLiteral("Costing");
    table_ = create_data_tree(host_, content, QStringLiteral("tech_pack"), options);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setIconSize(QSize(COVER_SIZE, COVER_SIZE));
    table_->header()->setStretchLastSection(false);
    configure_striped_treeview(table_);
    DataTableModel* model = table_->table_model();
    for (const auto& column : dtp::TECH_PACK_COLUMNS()) {
        QString key = qs(std::string(column.key));
        if (key == IMAGE_COLUMN) {
            table_->header()->resizeSection(0, column.width);
            continue;
        }
        table_->set_column_width(key, column.width);
        table_->header()->setSectionResizeMode(model->column_index(key), QHeaderView::Interactive);
    }
    auto* artwork = new ArtworkDelegate(table_, [this](int row) -> const QImage* {
        if (!table_ || row < 0 || row >= int(state_.shown_count())) return nullptr;
        const std::string path =
            dtp::bom_text(state_.shown_row(std::size_t(row)).fields, "artwork_thumbnail_path");
        if (path.empty()) return nullptr;
        auto it = artworks_.constFind(thumbnail_key(path));
        return it == artworks_.constEnd() ? nullptr : &*it;
    });
    artwork->set_row_height(table_->tag_delegate()->row_height());
    for (const QString& tag : {QStringLiteral("odd_row"), QStringLiteral("even_row")})
        if (const TagStyle* style = table_->tag_delegate()->tag_style(tag)) artwork->tag_configure(tag, *style);
    table_->setItemDelegateForColumn(model->column_index(QStringLiteral("artwork_thumbnail")), artwork);
    grid->addWidget(table_, 3, 0);
    grid->setRowStretch(3, 1);
    connect(table_, &DataTable::heading_clicked, this, [this](const QString& column) { on_heading_click(column); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { on_selection_changed(); });
    auto* ticks = new TickDelegate(
        [this](const QString& style) { return state_.is_checked(style.toStdString()); },
        [this](const QString& style) {
            if (auto position = state_.shown_position(style.toStdString())) toggle_tick_at(int(*position));
        },
        table_);
    ticks->set_row_height(table_->tag_delegate()->row_height());
    for (const QString& tag : {QStringLiteral("odd_row"), QStringLiteral("even_row")})
        if (const TagStyle* style = table_->tag_delegate()->tag_style(tag)) ticks->tag_configure(tag, *style);
    ticks->attach(table_, model->column_index(QStringLiteral("select_flag")));
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() < int(state_.shown_count()))
            open_tech_pack_detail_window(app_, state_.shown_row(std::size_t(index.row())).fields);
    });
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { request_visible_thumbnails(); });
    connect(table_, &DataTable::resized, this, [this] { request_visible_thumbnails(); });

    // Row 4: the status line.
    status_ = new QLabel(content);
    status_->setFrameShape(QFrame::Panel);
    status_->setFrameShadow(QFrame::Sunken);
    status_->setMargin(8);
    status_->setWordWrap(true);
    status_->setMaximumWidth(1180 + 16);
    grid->addWidget(status_, 4, 0);
    grid->setRowMinimumHeight(4, 0);
    grid->setVerticalSpacing(0);
    connect(&app_, &MoravelApp::status_changed, status_, [this](const QString& text) {
        if (status_) status_->setText(text);
    });
}

void TechPackModule::translate() {
    if (!page_) return;
    bar_->translate();
    image_search_button_->setText(techpack::image_search_text(app_, "button"));
    style_edit_->translate();
    if (import_) import_->translate();
    title_->setText(tr_key("tech_pack_styles_section"));
    for (const auto& column : dtp::TECH_PACK_COLUMNS())
        table_->set_heading(qs(std::string(column.key)), tr_key(column.text_key));
    table_->widen_columns_to_headings();
    if (auto* settings = column_settings_of(table_)) settings->translate();
}

ListStateDescriptor* TechPackModule::list_state() {
    if (!bar_) return nullptr;
    descriptor_.bind(*bar_, host_, [this] {
        if (loaded_) apply_filter();
    });
    return &descriptor_;
}

std::optional<QString> TechPackModule::status_line() const {
    return qs(domain::update_tech_pack_module_status(app_.texts(), state_.rows().size(), state_.shown_count(),
                                                     hidden_.size(), state_.checked_styles().size()));
}

// ---- filters -------------------------------------------------------------------------

void TechPackModule::update_filter_input_state(bool clear_irrelevant) {
    if (bar_) bar_->update_input_state(clear_irrelevant);
}

std::vector<ListFilter> TechPackModule::active_filters() const {
    return bar_ ? bar_->active_filters() : std::vector<ListFilter>{};
}

void TechPackModule::commit_search() {
    if (bar_) bar_->commit();
}

FilterRowPtr TechPackModule::add_filter_row() { return bar_ ? bar_->add_filter_row() : nullptr; }

void TechPackModule::remove_filter_row(const FilterRowPtr& row) {
    if (bar_) bar_->remove_filter_row(row);
}

void TechPackModule::clear_filters() {
    if (bar_) bar_->clear_filters();
}

void TechPackModule::apply_filter() {
    state_.set_sort(bar_ ? bar_->sort() : ListSort{"created_at", "desc"});
    state_.apply(active_filters());
    refresh_tree();
}

// ---- drawing -------------------------------------------------------------------------

void TechPackModule::refresh_tree() {
    if (!table_) return;
    ++redraws_;
    state_.prune_ticks();
    DataTableModel* model = table_->table_model();
    // Rows are made when first shown: an apply costs the rows in view, not all.
    auto make_row = [this](int position) {
        DataTableRow drawn;
        if (position < 0 || std::size_t(position) >= state_.shown_count()) return drawn;
        const dtp::TechPackListRow& row = state_.shown_row(std::size_t(position));
        drawn.iid = qs(row.style_code());
        for (std::string& text : state_.cell_texts(std::size_t(position))) drawn.values.push_back(qs(text));
        drawn.tags = QStringList{stripe_tag(position + 1)};
        const std::string image = dtp::bom_text(row.fields, "image_path");
        if (!image.empty()) {
            auto it = covers_.constFind(thumbnail_key(image));
            if (it != covers_.constEnd() && !it->isNull()) drawn.image = QPixmap::fromImage(*it);
        }
        return drawn;
    };
    {
        const QSignalBlocker block(table_->selectionModel());
        model->set_row_source(int(state_.shown_count()), make_row);
    }
    // The selection stays with its style; else the first row.
    int position = -1;
    if (auto found = state_.shown_position(state_.selected_style())) position = int(*found);
    if (position < 0 && state_.shown_count()) {
        position = 0;
        state_.select_style(state_.shown_row(0).style_code());
    }
    if (position >= 0) {
        const QSignalBlocker block(table_->selectionModel());
        QModelIndex index = model->index(position, 0);
        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    }
    thumbnails_scheduled_ = true;
    QTimer::singleShot(0, this, [this] { request_visible_thumbnails(); });
}

void TechPackModule::request_visible_thumbnails() {
    thumbnails_scheduled_ = false;
    if (!table_ || !state_.shown_count()) return;
    QModelIndex top = table_->indexAt(QPoint(1, 1));
    QModelIndex bottom = table_->indexAt(QPoint(1, table_->viewport()->height() - 2));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : int(state_.shown_count()) - 1;
    QPointer<TechPackModule> self(this);
    for (int i = first; i <= last && i < int(state_.shown_count()); ++i) {
        const dtp::TechPackListRow& row = state_.shown_row(std::size_t(i));
        for (const auto& [field, size] : {std::pair{"image_path", COVER_SIZE},
                                          std::pair{"artwork_thumbnail_path", ARTWORK_SIZE}}) {
            const std::string reference = dtp::bom_text(row.fields, field);
            if (reference.empty()) continue;
            QString key = thumbnail_key(reference);
            QHash<QString, QImage>& cache = size == COVER_SIZE ? covers_ : artworks_;
            QString pending_key = QString::number(size) + QLatin1Char(':') + key;
            if (cache.contains(key) || pending_thumbnails_.count(pending_key)) continue;
            pending_thumbnails_.insert(pending_key);
            const int box = size;
            app_.runner().run(
                this, [reference, box] { return capped_thumbnail(reference, box); },
                [self, key, box, pending_key](const std::optional<QImage>& image) {
                    self->pending_thumbnails_.erase(pending_key);
                    (box == COVER_SIZE ? self->covers_ : self->artworks_).insert(key, image.value_or(QImage()));
                    self->thumbnail_ready(key, image.value_or(QImage()));
                });
        }
    }
}

void TechPackModule::thumbnail_ready(const QString& key, const QImage& image) {
    if (!table_) return;
    DataTableModel* model = table_->table_model();
    const int artwork_column = model->column_index(QStringLiteral("artwork_thumbnail"));
    for (std::size_t i = 0; i < state_.shown_count() && i < std::size_t(model->size()); ++i) {
        if (!model->row_made(int(i))) continue;  // made later with the cached picture
        const dtp::TechPackListRow& row = state_.shown_row(i);
        const std::string cover = dtp::bom_text(row.fields, "image_path");
        if (!image.isNull() && !cover.empty() && thumbnail_key(cover) == key)
            model->set_image(int(i), QPixmap::fromImage(image));
        const std::string art = dtp::bom_text(row.fields, "artwork_thumbnail_path");
        if (!art.empty() && thumbnail_key(art) == key) {
            QModelIndex index = model->index(int(i), artwork_column);
            emit model->dataChanged(index, index);
        }
    }
}

bool TechPackModule::wait_for_thumbnails(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    auto busy = [this] { return thumbnails_scheduled_ || !pending_thumbnails_.empty(); };
    while (busy() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !busy();
}

// ---- ticks and selection -------------------------------------------------------------

void TechPackModule::toggle_tick_at(int position) {
    if (position < 0 || position >= int(state_.shown_count())) return;
    state_.toggle_tick(state_.shown_row(std::size_t(position)).style_code());
    if (table_ && position < table_->table_model()->size())
        table_->table_model()->set_value(position, QStringLiteral("select_flag"),
                                         qs(state_.cell_texts(std::size_t(position))[1]));
}

void TechPackModule::on_heading_click(const QString& column) {
    if (column != QLatin1String("select_flag")) return;
    state_.toggle_shown_ticks();
    if (!table_) return;
    DataTableModel* model = table_->table_model();
    for (int i = 0; i < model->size() && i < int(state_.shown_count()); ++i)
        model->set_value(i, QStringLiteral("select_flag"),
                         qs(dtp::tech_pack_check_display(state_.is_checked(state_.shown_row(std::size_t(i)).style_code()))));
}

void TechPackModule::uncheck_style(const std::string& style_code) {
    if (!state_.untick(style_code)) return;
    if (auto position = state_.shown_position(trim(style_code)); position && table_)
        table_->table_model()->set_value(int(*position), QStringLiteral("select_flag"),
                                         qs(dtp::tech_pack_check_display(false)));
}

void TechPackModule::on_selection_changed() {
    if (!table_) return;
    std::vector<int> rows = table_->selected_rows();
    if (rows.empty() || rows.front() >= int(state_.shown_count())) return;
    state_.select_style(state_.shown_row(std::size_t(rows.front())).style_code());
}

std::vector<std::string> TechPackModule::season_options() const {
    return dtp::collect_existing_tech_pack_season_options(state_.rows(), library_, costing_items_,
                                                               order_rows_source ? order_rows_source().value_or(
                                                                                       dtp::Records{})
                                                                                 : dtp::Records{});
}

// ---- loading -------------------------------------------------------------------------

dtp::RowContext TechPackModule::row_context() const {
    dtp::TechPackLoadResult parts;
    parts.library = library_;
    parts.costing_items = costing_items_;
    parts.active_prefixes = active_prefixes_;
    parts.latest_sample_types = latest_sample_types_;
    parts.latest_users = latest_users_;
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    return dtp::row_context_of(parts, [catalog](std::string_view key, const TextValues& values) {
        return catalog->t(key, values);
    });
}

void TechPackModule::rebuild_styles(const std::vector<std::string>& styles) {
    state_.set_rows(dtp::refresh_tech_pack_style_rows(state_.rows(), styles, hidden_, row_context()));
    apply_filter();
}

void TechPackModule::set_hidden_styles(std::set<std::string> hidden, const std::vector<std::string>& changed) {
    std::vector<std::string> styles = changed;
    for (const std::string& code : hidden_)
        if (!hidden.count(code)) styles.push_back(code);  // shown again
    for (const std::string& code : hidden)
        if (!hidden_.count(code)) styles.push_back(code);  // hidden by another user too
    hidden_ = std::move(hidden);
    rebuild_styles(styles);
}

std::vector<Record> TechPackModule::offered_report_rows() const { return style_edit_->offered_report_rows(); }
std::vector<Record> TechPackModule::ticked_report_rows() const { return style_edit_->ticked_report_rows(); }

void TechPackModule::upsert_library_record(const Record& record) {
    std::string style = normalize_style_identifier(Json(dtp::bom_text(record, "style_code")));
    if (style.empty()) return;
    auto fresh = std::make_shared<const Record>(record);
    local_saves_[style] = fresh;
    auto it = std::find_if(library_.begin(), library_.end(), [&](const dtp::RecordPtr& r) {
        return normalize_style_identifier(Json(dtp::bom_text(*r, "style_code"))) == style;
    });
    if (it == library_.end())
        library_.push_back(fresh);
    else
        *it = fresh;
    rebuild_styles({style});
}

void TechPackModule::note_latest_users(const Json& latest) {
    if (!latest.is_object()) return;
    for (const auto& [key, entry] : latest.items())
        if (entry.is_object() && dtp::bom_text(entry, "scope") == "tech_pack") local_latest_users_[key] = entry;
    std::vector<std::string> styles = merge_local_latest_users();
    if (!styles.empty()) rebuild_styles(styles);
}

std::vector<std::string> TechPackModule::merge_local_latest_users() {
    std::vector<std::string> styles;
    Record kept = Record::object();
    for (const auto& [key, entry] : local_latest_users_.items()) {
        auto loaded = latest_users_.find(key);
        // A load that knows this change, or a later one, has the say.
        if (loaded != latest_users_.end() && loaded->is_object() &&
            dtp::bom_text(*loaded, "changed_at") >= dtp::bom_text(entry, "changed_at"))
            continue;
        kept[key] = entry;
        latest_users_[key] = entry;
        if (std::string style = normalize_style_identifier(Json(dtp::bom_text(entry, "entity_key"))); !style.empty())
            styles.push_back(style);
    }
    local_latest_users_ = std::move(kept);
    return styles;
}

bool TechPackModule::focus_tech_pack_style_in_list(const std::string& style_code, bool open_detail) {
    const std::string wanted = to_lower_ascii(trim(style_code));
    if (wanted.empty()) return false;
    app_.switch_module("tech_pack");
    const auto& rows = state_.rows();
    auto same = [&](const dtp::TechPackListRow& row) { return to_lower_ascii(trim(row.style_code())) == wanted; };
    auto found = std::find_if(rows.begin(), rows.end(), same);
    if (found != rows.end() && bar_) bar_->show_search(found->style_code());
    apply_filter();
    for (std::size_t i = 0; i < state_.shown_count(); ++i) {
        if (!same(state_.shown_row(i))) continue;
        state_.select_style(state_.shown_row(i).style_code());
        if (table_) {
            const QModelIndex index = table_->table_model()->index(int(i), 0);
            table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
            table_->scrollTo(index);
            table_->setFocus();
        }
        on_selection_changed();
        if (open_detail) open_tech_pack_detail_window(app_, state_.shown_row(i).fields);
        return true;
    }
    return false;
}

void TechPackModule::search_tech_pack_by_image() {
    techpack::ImageSearchHooks hooks;
    hooks.app = &app_;
    hooks.host = &host_;
    hooks.cache = cover_signatures_;
    hooks.request_rows = [this](std::function<void(std::vector<dtp::ImageSearchRow>)> deliver) {
        auto hand_over = [this, deliver = std::move(deliver)] {
            std::vector<dtp::ImageSearchRow> rows;
            rows.reserve(state_.rows().size());
            for (const dtp::TechPackListRow& row : state_.rows())
                rows.push_back(dtp::image_search_row_from_record(row.fields));
            deliver(std::move(rows));
        };
        if (!state_.rows().empty()) {
            hand_over();
            return;
        }
        app_.ensure_module_data_loaded(std::string(key()), false, std::move(hand_over));
    };
    hooks.focus_style = [this](const std::string& style, bool open_detail) {
        return focus_tech_pack_style_in_list(style, open_detail);
    };
    techpack::open_tech_pack_image_search_dialog(hooks);
}

Json TechPackModule::capture_selection() const {
    return state_.selected_style().empty() ? Json() : Json(state_.selected_style());
}

void TechPackModule::restore_selection(const Json& selection) {
    state_.select_style(selection.is_string() ? selection.get<std::string>() : std::string());
    if (table_) refresh_tree();
}

std::optional<LoaderTraits> TechPackModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    // The cache entry holds JSON rows; the load builds shared rows from the source.
    traits.unforced_read = UnforcedRead::Nothing;
    traits.timeout_ms = std::nullopt;
    traits.forced = ForcedWhileRunning::Join;
    traits.applier_writes_cache = true;
    return traits;
}

Record TechPackModule::capture_load_scope(const LoadRequest& request) {
    if (!request.silent) app_.set_status(QStringLiteral("Loading Tech Pack..."));
    Record scope = Record::object();
    if (order_rows_source)
        if (auto rows = order_rows_source()) scope["order_rows"] = Json(*rows);
    return scope;
}

ModuleRead TechPackModule::module_read() const {
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    return [catalog](const LoadInput& input) -> Record {
        dtp::TechPackLoadInputs inputs;
        inputs.ctx = &input.data;
        inputs.text = [catalog](std::string_view key, const TextValues& values) { return catalog->t(key, values); };
        if (input.scope.contains("order_rows") && input.scope["order_rows"].is_array())
            inputs.order_rows = input.scope["order_rows"].get<dtp::Records>();
        return input.park(dtp::load_tech_pack_module_data(inputs));
    };
}

void TechPackModule::apply_module_data(const Record& payload) {
    std::optional<dtp::TechPackLoadResult> result = app_.load_results().take<dtp::TechPackLoadResult>(payload);
    if (!result) return;
    apply_load_result(std::move(*result), payload.value("silent", false));
}

void TechPackModule::note_cache_rows(const std::vector<std::string>& styles) {
    std::set<std::string> wanted;
    for (const std::string& style : styles)
        if (std::string code = normalize_style_identifier(Json(style)); !code.empty()) wanted.insert(code);
    for (const std::string& style : wanted) cache_row_changes_[style] = std::nullopt;
    for (const dtp::TechPackListRow& row : state_.rows())
        if (std::string style = normalize_style_identifier(Json(row.style_code())); wanted.contains(style))
            cache_row_changes_[style] = dtp::tech_pack_row_cache_json(row);
}

void TechPackModule::write_cache_entry() {
    if (!cache_rows_) return;
    dtp::TechPackCacheSnapshot snapshot;
    snapshot.costing_data = costing_data_;
    snapshot.costing_items = costing_items_;
    snapshot.library = library_;
    snapshot.hidden_styles = hidden_;
    snapshot.rows = cache_rows_;
    app_.main_ui_cache().save_main_ui_session_cache_coalesced(
        key(), [snapshot = std::move(snapshot), changes = cache_row_changes_]() mutable {
            if (!changes.empty()) {
                // The loaded rows, with the rows rebuilt since in their place; new styles last.
                auto rows = std::make_shared<dtp::Records>();
                rows->reserve(snapshot.rows->size() + changes.size());
                for (const Record& row : *snapshot.rows) {
                    auto it = changes.find(normalize_style_identifier(Json(dtp::bom_text(row, "style_code"))));
                    if (it == changes.end()) {
                        rows->push_back(row);
                        continue;
                    }
                    if (it->second) rows->push_back(std::move(*it->second));
                    changes.erase(it);
                }
                for (auto& [style, row] : changes)
                    if (row) rows->push_back(std::move(*row));
                snapshot.rows = std::move(rows);
            }
            return dtp::tech_pack_cache_payload(snapshot);
        });
}

void TechPackModule::hydrate_view(const std::optional<Record>& cached) {
    if (!view_blank()) return;
    std::optional<Record> entry = cached;
    if (!entry || !entry->is_object()) entry = app_.main_ui_cache().load_main_ui_session_cache(key());
    if (!entry) return;
    std::optional<dtp::TechPackCachedRows> rows = dtp::tech_pack_rows_from_cache_payload(*entry);
    if (!rows) return;
    state_.set_rows(std::move(rows->rows));
    apply_filter();
}

void TechPackModule::apply_load_result(dtp::TechPackLoadResult loaded, bool silent) {
    std::optional<dtp::TechPackLoadResult> result(std::move(loaded));
    {
        costing_imports_ = std::move(result->costing_imports);
        costing_data_ = std::move(result->costing_data);
        costing_items_ = std::move(result->costing_items);
        library_ = std::move(result->library);
        hidden_ = std::move(result->hidden_styles);
        latest_sample_types_ = std::move(result->latest_sample_types);
        active_prefixes_ = std::move(result->active_prefixes);
        latest_users_ = std::move(result->latest_users);
        // Records saved here after the load took its copies win over the copies,
        // and so do the editors of those saves.
        std::vector<std::string> newer = merge_local_latest_users();
        for (auto it = local_saves_.begin(); it != local_saves_.end();) {
            auto loaded = std::find_if(library_.begin(), library_.end(), [&](const dtp::RecordPtr& r) {
                return normalize_style_identifier(Json(dtp::bom_text(*r, "style_code"))) == it->first;
            });
            const bool keep = loaded == library_.end() || dtp::tech_pack_record_stamp(*it->second) >
                                                              dtp::tech_pack_record_stamp(**loaded);
            if (!keep) {
                it = local_saves_.erase(it);
                continue;
            }
            if (loaded == library_.end())
                library_.push_back(it->second);
            else
                *loaded = it->second;
            if (std::find(newer.begin(), newer.end(), it->first) == newer.end()) newer.push_back(it->first);
            ++it;
        }
        dtp::TechPackRows rows = std::move(result->rows);
        if (!newer.empty()) rows = dtp::refresh_tech_pack_style_rows(rows, newer, hidden_, row_context());
        const bool changed = !dtp::tech_pack_rows_equal(state_.rows(), rows);
        if (changed || !silent) {
            state_.set_rows(std::move(rows));
            apply_filter();
        }
        // Rows rebuilt here for records saved after the load replace the loaded ones.
        cache_rows_ = result->cache_rows;
        cache_row_changes_.clear();
        note_cache_rows(newer);
        write_cache_entry();
        loaded_ = true;
        if (!silent)
            app_.set_status(QStringLiteral("Loaded Tech Pack: %1 style(s).").arg(qulonglong(state_.rows().size())));
    }
    // The order list's seasons follow the tech packs.
    if (auto* orders = app_.module<PurchaseOrderRows>()) orders->refresh_purchase_order_seasons_from_tech_pack();
}

std::map<std::string, std::string> TechPackModule::style_seasons() const {
    std::map<std::string, std::string> seasons;
    if (!loaded_) return seasons;
    auto add = [&seasons](const Json& code, std::string season) {
        std::string style = normalize_style_identifier(code);
        if (!style.empty() && !season.empty()) seasons.emplace(std::move(style), std::move(season));
    };
    auto style_of = [](const Record& row) {
        const std::string code = dtp::bom_text(row, "style_code");
        return Json(code.empty() ? dtp::bom_text(row, "style") : code);
    };
    for (const dtp::TechPackListRow& row : state_.rows()) {
        std::string shown = trim(dtp::bom_text(row.fields, "season_display"));
        if (shown.empty() && row.record) shown = data::tech_pack_record_season_display(*row.record);
        add(Json(row.style_code()), std::move(shown));
    }
    for (const dtp::RecordPtr& record : library_)
        if (record) add(style_of(*record), data::tech_pack_record_season_display(*record));
    for (const dtp::RecordPtr& item : costing_items_)
        if (item)
            add(style_of(*item), data::build_season_display(item->value("season", Json()), item->value("season_year", Json())));
    return seasons;
}

}  // namespace moravel::gui
