/*
 * Builds the tech pack list page and keeps its rows in step with the record store, the costing
 * items and the cache entry. A load reads on a worker through module_read and lands in
 * apply_load_result, which lets later local saves win, replaces the store's records and shows the
 * rows. After that, changes go through follow_store, which names the styles that differ, to
 * rebuild_styles, which replaces only their rows, tells the page and writes the cache entry. The
 * page reads rows_ by reference, so a change to rows_ must be reported to it. Thumbnails are made
 * in the background for rows in view and filed by image key.
 */
#include "gui/techpack/tech_pack_module.h"

#include "core/style_code.h"
#include "core/shared_tables.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/costing/style_store.h"
#include "data/orders/order_store.h"
#include "data/main_ui_cache.h"
#include "domain/orders/report_rows.h"
#include "domain/techpack/bom_display.h"
#include "domain/admin/module_status.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/image_search_dialog.h"
#include "gui/techpack/tech_pack_style_edit.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/techpack/tech_pack_sync.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

// Besides giving the edge length, this value decides where a finished picture is filed: size 84
// goes to covers_, any other size to artworks_. The two sizes must therefore stay different.
constexpr int COVER_SIZE = 84;
constexpr int ARTWORK_SIZE = 68;

// Paints the row's artwork picture, centred, over the artwork cell.
class ArtworkDelegate : public RowTagDelegate {
public:
    // image_of takes a row of the view and may return null. The pointer is used only within the
    // paint call that asked for it.
    ArtworkDelegate(QObject* parent, std::function<const QImage*(int row)> image_of)
        : RowTagDelegate(parent), image_of_(std::move(image_of)) {}

    // The base class paints first so that the picture lies over the cell's background instead of
    // under it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        RowTagDelegate::paint(painter, option, index);
        const QImage* image = image_of_(index.row());
        if (!image || option.rect.width() <= 2 || option.rect.height() <= 2) return;
        // A picture larger than the cell is cropped, not scaled: it starts at the cell's edge and
        // loses its right or lower part. A picture 68 wide in a cell 100 wide starts 16 pixels in;
        // in a cell 50 wide it starts at 0 and shows its left 50 pixels.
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

TechPackModule::TechPackModule(MoravelApp& app)
    : app_(app), host_(app.widget_host()), store_(app.records<data::techpack::TechPackStore>()) {
    style_edit_ = new techpack::TechPackStyleEdit(app_, *this);
    import_ = std::make_unique<techpack::TechPackImport>(app_, *this);
    sync_ = std::make_unique<techpack::TechPackSync>(app_, *this);
    // The store's own load (a reader before this page's load) shows the cache's records first.
    store_.read_cache_with([cache = &app_.main_ui_cache(), key = std::string(key())]() -> std::optional<dtp::Records> {
        // The reader holds the cache and its own copy of the key, not the module, so running it
        // touches no module state.
        const std::optional<Record> payload = cache->load_main_ui_session_cache(key);
        return payload ? data::techpack::TechPackStore::library_of_cache_payload(*payload) : std::nullopt;
    });
    // A record stored anywhere (a window, another module, an import) rebuilds its style's row.
    store_notes_ = store_.subscribe([this](const data::RecordChange&, const data::Snapshot&) { follow_store(); });
    // The order store's rows once loaded; before that the load takes them from the stored orders it reads.
    order_rows_source = [this]() -> std::optional<dtp::Records> {
        // The snapshot is taken at each call, so orders loaded after this constructor are seen by
        // the next caller.
        const data::Snapshot orders = app_.records<data::orders::PurchaseOrderStore>().snapshot();
        if (!orders->loaded) return std::nullopt;
        return dtp::tech_pack_order_rows_of(orders->rows);
    };
}

TechPackModule::~TechPackModule() {
    *alive_ = 1;
    // Both objects were given a reference to this module, so they are destroyed while its members
    // still exist, in the reverse of the order they were made in.
    sync_.reset();
    import_.reset();
}

QString TechPackModule::tr_key(std::string_view key) const { return app_.t(key); }

// ---- page --------------------------------------------------------------------------

void TechPackModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    ListPageOptions options;
    options.table_key = "tech_pack";
    options.title_key = "tech_pack_styles_section";
    options.ticks = true;
    // Layouts stored before the tick column had the kit's key keep their place for it.
    options.earlier_column_keys = {{"select_flag", TICK_COLUMN.toStdString()}};
    for (const auto& column : dtp::TECH_PACK_COLUMNS()) {
        // The picture column is described by options.image further down, not as an ordinary
        // column. The select_flag entry takes the kit's tick key, the same key that the earlier
        // layouts are mapped to above.
        if (column.key == IMAGE_COLUMN.toStdString()) continue;
        const std::string key = column.key == "select_flag" ? TICK_COLUMN.toStdString() : std::string(column.key);
        options.columns.push_back({key, std::string(column.text_key), column.width});
    }
    options.image.text_key = "tech_pack_image_column";
    // The width comes from the first entry of TECH_PACK_COLUMNS, whatever its key, so reordering
    // that table changes the width of the picture column.
    options.image.width = dtp::TECH_PACK_COLUMNS().front().width;
    options.image.of = [this](const Record& fields) { return cover_of(fields); };
    options.table_style = QStringLiteral("Costing");
    options.empty_text_key = "tech_pack_empty";
    options.no_match_text_key = "tech_pack_no_match";
    // Only the tick heading answers a click; the sort is the bar's.
    options.heading_click_sorts = false;
    options.bar.list_key = "tech_pack";
    options.bar.filter_fields = dtp::TECH_PACK_FILTER_FIELD_OPTIONS();
    options.bar.date_fields = FieldSet(dtp::TECH_PACK_DATE_FILTER_FIELDS().begin(), dtp::TECH_PACK_DATE_FILTER_FIELDS().end());
    options.bar.sort_keys = dtp::TECH_PACK_SORT_KEY_OPTIONS();
    options.bar.initial_sort = {"created_at", "desc"};
    options.search_fields = dtp::TECH_PACK_SEARCH_FIELDS();
    // The page knows a row by its style code. Ticks and the selection are kept under this id,
    // which is why checked_styles can hand out the ticked ids as style codes.
    options.id_of = [](const Record& fields) { return dtp::bom_text(fields, "style_code"); };
    options.field_value = [](const Record& fields, std::string_view field) {
        return dtp::tech_pack_filter_field_value(fields, field);
    };
    options.sort_value = [](const Record& fields, std::string_view key) { return dtp::tech_pack_sort_value(fields, key); };
    options.cells = [](const Record& fields) { return dtp::tech_pack_cell_texts(fields); };
    page_ = new ListPage(host_, content, std::move(options));
    layout->addWidget(page_);
    // The page gets a reference into rows_, not a copy. After rows_ changes, the page has to hear
    // of it through rows_replaced, rows_removed, rows_changed or rows_appended, or it would go on
    // with places that no longer fit.
    page_->set_row_source(rows_.size(), [this](std::size_t row) -> const Record& { return rows_[row].fields; });
    page_->on_row_activated([this](const Record& fields) { open_tech_pack_detail_window(app_, fields); });

    // The toolbar: import, the style commands, search by image, then Edit season.
    QWidget* toolbar = page_->toolbar();
    import_->add_buttons(toolbar, toolbar->layout());
    sync_->add_button(toolbar, toolbar->layout());
    image_search_button_ = new QPushButton(toolbar);
    image_search_button_->setObjectName(QStringLiteral("tech_pack_search_image_button"));
    connect(image_search_button_, &QPushButton::clicked, this, [this] { search_tech_pack_by_image(); });
    // The style editor calls back at the point where the search button belongs among its own
    // buttons, so the button has to exist before this call.
    style_edit_->add_toolbar_buttons(toolbar->layout(), [this, toolbar] { toolbar->layout()->addWidget(image_search_button_); });

    DataTable* table = page_->table();
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setIconSize(QSize(COVER_SIZE, COVER_SIZE));
    DataTableModel* model = table->table_model();
    // Turns a row of the view into its artwork picture. The row is checked against shown_count,
    // since the shown rows can be fewer than the row asked for, and a row without an artwork path
    // has no picture.
    auto* artwork = new ArtworkDelegate(table, [this](int row) -> const QImage* {
        if (!page_ || row < 0 || std::size_t(row) >= page_->shown_count()) return nullptr;
        const std::string path = dtp::bom_text(page_->shown_row(std::size_t(row)), "artwork_thumbnail_path");
        if (path.empty()) return nullptr;
        // The result points into the hash, where a later insert may move the entries, so it must
        // not be kept beyond the paint call. This lookup never starts making a picture.
        auto it = artworks_.constFind(image_cache_key(path));
        return it == artworks_.constEnd() ? nullptr : &*it;
    });
    // A delegate set for one column replaces the table's own for those cells. The row height and
    // the stripe tags are copied as they stand now; without them the artwork cells would lose the
    // colours of their rows.
    artwork->set_row_height(table->tag_delegate()->row_height());
    for (const QString& tag : {QStringLiteral("odd_row"), QStringLiteral("even_row")})
        if (const TagStyle* style = table->tag_delegate()->tag_style(tag)) artwork->tag_configure(tag, *style);
    table->setItemDelegateForColumn(model->column_index(QStringLiteral("artwork_thumbnail")), artwork);
    // Thumbnails are made for the rows in view, after each redraw, scroll and resize.
    connect(page_, &ListPage::shown_changed, this, [this] {
        // A burst of redraws leads to one request: the flag stays up until
        // request_visible_thumbnails clears it, and the zero timer runs that once control is back
        // in the event loop.
        if (thumbnails_scheduled_) return;
        thumbnails_scheduled_ = true;
        QTimer::singleShot(0, this, [this] { request_visible_thumbnails(); });
    });
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { request_visible_thumbnails(); });
    connect(table, &DataTable::resized, this, [this] { request_visible_thumbnails(); });
    // page_ is the context object of this connection, so Qt drops the connection when the page is
    // destroyed.
    connect(&app_, &MoravelApp::status_changed, page_, [this](const QString& text) {
        if (page_) page_->set_status(text);
    });
}

void TechPackModule::translate() {
    // image_search_button_ is made in build_page, so without a page there is no button to
    // translate.
    if (!page_) return;
    page_->translate();
    image_search_button_->setText(techpack::image_search_text(app_, "button"));
    style_edit_->translate();
    if (import_) import_->translate();
    if (sync_) sync_->translate();
}

void TechPackModule::sync_tech_pack_styles(const std::vector<std::string>& style_codes) {
    if (sync_) sync_->sync_tech_pack_styles(style_codes);
}

void TechPackModule::follow_sync_button(QPushButton* button) {
    if (sync_) sync_->follow_button(button);
}

bool TechPackModule::tech_pack_sync_running() const { return sync_ && sync_->running(); }

void TechPackModule::take_synced_tech_pack_records(const std::vector<Record>& records) {
    // Saved by this client, as a save of the window would be: the library and
    // an open detail window of the style show it. A style's last record counts
    // (a sync lists each save of a style in turn); one the store holds as it is
    // (handed over as its style landed, then again at the finish) is shown already.
    const data::Snapshot held = store_.snapshot();
    std::vector<std::string> styles;
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < records.size(); ++i) {
        styles.push_back(normalize_style_identifier(Json(dtp::bom_text(records[i], "style_code"))));
        last[styles.back()] = i;
    }
    std::vector<Record> landed;
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Records [A1, B1, A2] give last A=2 and B=1, so A1 is skipped and B1 and A2 go on.
        // Records without a usable style code are not folded together; they pass here, and
        // store_saved_records leaves them out of the store.
        if (!styles[i].empty() && last[styles[i]] != i) continue;
        shown.push_back(i);
        const Record* stored = styles[i].empty() ? nullptr : held->find(styles[i]);
        if (!stored || *stored != records[i]) landed.push_back(records[i]);
    }
    if (!landed.empty()) upsert_library_records(landed);
    // A window showing the record already keeps its tabs as they are.
    for (std::size_t i : shown) update_cached_tech_pack_detail_record(app_, records[i]);
}

// Returns a member that each call binds to the current page, so the caller does not own it. Null
// until the page is built.
ListStateDescriptor* TechPackModule::list_state() {
    if (!page_) return nullptr;
    descriptor_.bind(*page_, host_);
    return &descriptor_;
}

std::optional<QString> TechPackModule::status_line() const {
    return qs(domain::update_tech_pack_module_status(app_.texts(), rows_.size(), shown_count(), hidden_.size(),
                                                     checked_styles().size()));
}

// ---- the list ------------------------------------------------------------------------

std::size_t TechPackModule::shown_count() const { return page_ ? page_->shown_count() : 0; }

// position counts in the filtered and sorted view, and the page's index turns it into a place in
// rows_. The caller must have a built page and a position below shown_count(); neither is checked
// here.
const dtp::TechPackListRow& TechPackModule::shown_row(std::size_t position) const {
    return rows_[page_->index().shown_row(position)];
}

// Null without a page or a selection. The pointer leads into rows_, so it must not be kept across
// show_rows or rebuild_styles.
const dtp::TechPackListRow* TechPackModule::selected_row() const {
    if (!page_) return nullptr;
    const auto position = page_->index().selected_position();
    return position ? &shown_row(*position) : nullptr;
}

// The static empty set lets this return a reference even before the page exists. With a page it is
// the index's own set, so copy it before changing ticks while going through it.
const std::set<std::string, std::less<>>& TechPackModule::checked_styles() const {
    static const std::set<std::string, std::less<>> none;
    return page_ ? page_->index().ticked_ids() : none;
}

bool TechPackModule::is_checked(std::string_view style_code) const { return page_ && page_->is_ticked(style_code); }

void TechPackModule::uncheck_style(const std::string& style_code) {
    const std::string code = trim(style_code);
    if (page_ && !code.empty() && page_->is_ticked(code)) page_->set_ticked(code, false);
}

// Collects the styles that are really ticked and clears them in one set_ticks call, so the page
// handles one change instead of one per style. Blank codes and unticked styles are passed over,
// and nothing is sent when none remain.
void TechPackModule::uncheck_styles(const std::vector<std::string>& style_codes) {
    if (!page_) return;
    std::vector<std::string> ticked;
    for (const std::string& style : style_codes)
        if (std::string code = trim(style); !code.empty() && page_->is_ticked(code)) ticked.push_back(std::move(code));
    if (!ticked.empty()) page_->set_ticks(ticked, false);
}

// rows_ is replaced before the page is told, because the page reads through its row source. The
// places by style are indexes into the old rows and are marked stale, to be built again on the
// next lookup.
void TechPackModule::show_rows(dtp::TechPackRows rows) {
    rows_ = std::move(rows);
    style_places_ready_ = false;
    if (page_) page_->rows_replaced(rows_.size());
    count_loaded_rows();
}

// Rewrites the status only while the module's status still equals the text last written for it.
// With 120 rows loaded and 2 added, the text changes to 122; if another message has taken its
// place, that message stays.
void TechPackModule::count_loaded_rows() {
    // The page's "Loaded" line counts the rows it stands over: rows that came
    // since (an import, a save elsewhere) are counted in it.
    if (!loaded_status_.isEmpty() && app_.module_status(std::string(key())) == loaded_status_) {
        loaded_status_ = app_.t("tech_pack_loaded_status", {{"count", static_cast<long long>(rows_.size())}});
        const MoravelApp::StatusOwner owner(app_, std::string(key()));
        app_.set_status(loaded_status_);
    }
}

void TechPackModule::update_filter_input_state(bool clear_irrelevant) {
    if (bar()) bar()->update_input_state(clear_irrelevant);
}

std::vector<ListFilter> TechPackModule::active_filters() const {
    return bar() ? bar()->active_filters() : std::vector<ListFilter>{};
}

void TechPackModule::commit_search() {
    if (bar()) bar()->commit();
}

FilterRowPtr TechPackModule::add_filter_row() { return bar() ? bar()->add_filter_row() : nullptr; }

void TechPackModule::remove_filter_row(const FilterRowPtr& row) {
    if (bar()) bar()->remove_filter_row(row);
}

void TechPackModule::clear_filters() {
    if (bar()) bar()->clear_filters();
}

void TechPackModule::apply_filter() {
    if (page_) page_->refresh();
}

// ---- thumbnails ----------------------------------------------------------------------

QPixmap TechPackModule::cover_of(const Record& fields) const {
    const std::string image = dtp::bom_text(fields, "image_path");
    if (image.empty()) return {};
    // Only looks up. A picture not made yet, or filed as null because none could be made, gives an
    // empty pixmap; thumbnail_ready sets the cover on a row already made once the picture arrives.
    auto it = covers_.constFind(image_cache_key(image));
    return it == covers_.constEnd() || it->isNull() ? QPixmap() : QPixmap::fromImage(*it);
}

// Asks for the missing pictures of the rows in view, at most once per picture and size. Finished
// ones are filed in covers_ or artworks_ and passed to thumbnail_ready.
void TechPackModule::request_visible_thumbnails() {
    thumbnails_scheduled_ = false;
    if (!page_ || !page_->shown_count()) return;
    DataTable* table = page_->table();
    // The rows just inside the top and bottom edges of the viewport bound the work. With 5 rows in
    // a tall viewport the lower probe hits no row, so last becomes 4, the last shown row.
    QModelIndex top = table->indexAt(QPoint(1, 1));
    QModelIndex bottom = table->indexAt(QPoint(1, table->viewport()->height() - 2));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : int(page_->shown_count()) - 1;
    QPointer<TechPackModule> self(this);
    for (int i = first; i <= last && i < int(page_->shown_count()); ++i) {
        const Record& fields = page_->shown_row(std::size_t(i));
        for (const auto& [field, size] : {std::pair{"image_path", COVER_SIZE},
                                          std::pair{"artwork_thumbnail_path", ARTWORK_SIZE}}) {
            const std::string reference = dtp::bom_text(fields, field);
            if (reference.empty()) continue;
            QString key = image_cache_key(reference);
            QHash<QString, QImage>& cache = size == COVER_SIZE ? covers_ : artworks_;
            // The size is part of the key because one image can serve both as cover and as artwork
            // and then needs two pictures: 84:key and 68:key can be pending side by side.
            QString pending_key = QString::number(size) + QLatin1Char(':') + key;
            // A picture that could not be made is in the cache too, as a null image, so it counts
            // as present and is not asked for again with every scroll.
            if (cache.contains(key) || pending_thumbnails_.count(pending_key)) continue;
            pending_thumbnails_.insert(pending_key);
            // A plain copy for the lambdas below, because a structured binding cannot be captured
            // in C++17.
            const int box = size;
            app_.runner().run(
                this, [reference, box] { return create_contained_image(reference, box, box); },
                [self, key, box, pending_key](const std::optional<QImage>& image) {
                    self->pending_thumbnails_.erase(pending_key);
                    (box == COVER_SIZE ? self->covers_ : self->artworks_).insert(key, image.value_or(QImage()));
                    // Runs after the picture is filed, because the artwork delegate reads it from
                    // the hash when the repaint comes.
                    self->thumbnail_ready(key, image.value_or(QImage()));
                });
        }
    }
}

// Brings a finished picture to the shown rows that name it. The search does not stop at the first
// match, since several rows can share an image. A cover is set in the model, while for artwork a
// dataChanged signal is enough, as the delegate draws it from artworks_.
void TechPackModule::thumbnail_ready(const QString& key, const QImage& image) {
    if (!page_) return;
    DataTableModel* model = page_->table()->table_model();
    const int artwork_column = model->column_index(QStringLiteral("artwork_thumbnail"));
    for (std::size_t i = 0; i < page_->shown_count() && i < std::size_t(model->size()); ++i) {
        if (!model->row_made(int(i))) continue;  // made later with the cached picture
        const Record& fields = page_->shown_row(i);
        const std::string cover = dtp::bom_text(fields, "image_path");
        if (!image.isNull() && !cover.empty() && image_cache_key(cover) == key)
            model->set_image(int(i), QPixmap::fromImage(image));
        const std::string art = dtp::bom_text(fields, "artwork_thumbnail_path");
        if (!art.empty() && image_cache_key(art) == key) {
            QModelIndex index = model->index(int(i), artwork_column);
            emit model->dataChanged(index, index);
        }
    }
}

// Results come back through the event loop, so waiting means processing events, and other handlers
// may run meanwhile. A scheduled request counts as busy too, because it has not filled the pending
// set yet. Returns false if work is left at the timeout; a timeout of 0 processes no events.
bool TechPackModule::wait_for_thumbnails(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    auto busy = [this] { return thumbnails_scheduled_ || !pending_thumbnails_.empty(); };
    while (busy() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !busy();
}

// An unset order source, or one whose store is not loaded yet, counts as having no order rows, so
// the result can grow once the orders are there.
std::vector<std::string> TechPackModule::season_options() const {
    return dtp::collect_existing_tech_pack_season_options(rows_, library(), costing_items_,
                                                               order_rows_source ? order_rows_source().value_or(
                                                                                       dtp::Records{})
                                                                                 : dtp::Records{});
}

// ---- loading -------------------------------------------------------------------------

dtp::RowContext TechPackModule::row_context_for(const std::vector<std::string>& styles) const {
    // Gathers what the row builder needs for the given styles only, so a small rebuild does not
    // copy the whole library. The records come from the store as it stands, so a changed record
    // must be stored before this is called.
    dtp::RowContext ctx;
    const data::Snapshot held = store_.snapshot();
    for (const std::string& code : styles) {
        std::string style = normalize_style_identifier(Json(code));
        if (style.empty() || ctx.library_by_style.contains(style)) continue;
        // The store keys each record by its normalised style code.
        if (const auto at = held->positions.find(style); at && held->rows[*at])
            ctx.library_by_style.emplace(style, held->rows[*at]);
        // front() is there because apply_load_result puts a costing row into each entry as it
        // makes it. The first row stands for the style, and the full list is passed along beside
        // it.
        if (const auto costing = costing_by_style_.find(style); costing != costing_by_style_.end()) {
            ctx.costing_by_style.emplace(style, costing->second.front());
            ctx.costing_rows_by_style.emplace(style, costing->second);
        }
        if (const auto type = latest_sample_types_.find(style); type != latest_sample_types_.end())
            ctx.latest_sample_types.emplace(style, type->second);
    }
    ctx.active_prefixes = active_prefixes_;
    // Used while the rows are built, on this thread: the module's own editors and texts.
    ctx.latest_user_of = [this](const std::string& style) { return dtp::latest_user_in(latest_users_, "tech_pack", style); };
    ctx.text = [this](std::string_view key, const TextValues& values) { return app_.texts().t(key, values); };
    return ctx;
}

// Finds the places of a style's rows, building the map on the first call after it was marked
// stale. Rows A, B, A give A the places 0 and 2 and B the place 1, in rising order, so back() is
// the last row. The style must already be normalised. The pointer is good only until the map
// changes; null means the style has no row.
const std::vector<std::size_t>* TechPackModule::style_places(const std::string& style) {
    if (!style_places_ready_) {
        style_places_.clear();
        style_places_.reserve(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (std::string code = normalize_style_identifier(Json(rows_[i].style_code())); !code.empty())
                style_places_[std::move(code)].push_back(i);
        style_places_ready_ = true;
    }
    const auto it = style_places_.find(style);
    return it == style_places_.end() ? nullptr : &it->second;
}

void TechPackModule::rebuild_styles(const std::vector<std::string>& styles) {
    // Only these styles' rows are built and placed again, found through the
    // rows' places: a sync's few styles among thousands of rows cost a few
    // rows, not a look along the whole list.
    dtp::TechPackRowsRefresh done = dtp::refresh_tech_pack_style_rows_in_place(
        rows_, styles, hidden_, row_context_for(styles), [this](const std::string& style) { return style_places(style); });
    // The rows they replace were mostly built by a load's worker: freed there, not
    // here, where freeing another thread's memory may wait on that thread.
    if (!done.taken.empty()) app_.runner().run([taken = std::move(done.taken)]() mutable { taken.clear(); });
    // A removal shifts the places behind it, so the whole map is dropped and rebuilt on demand.
    // Without one only the new rows are added: 102 rows with 2 appended adds the places 100 and
    // 101.
    if (!done.removed.empty()) {
        style_places_ready_ = false;
    } else if (style_places_ready_) {
        // Rebuilt rows keep their style and place; new ones come last.
        for (std::size_t i = rows_.size() - done.appended; i < rows_.size(); ++i)
            if (std::string code = normalize_style_identifier(Json(rows_[i].style_code())); !code.empty())
                style_places_[std::move(code)].push_back(i);
    }
    // rows_ already has its final form here, which is what the page reads while it handles these
    // calls.
    if (page_) {
        if (!done.removed.empty()) page_->rows_removed(done.removed);
        if (!done.changed.empty()) page_->rows_changed(done.changed);
        if (done.appended) page_->rows_appended(done.appended);
    }
    // Rebuilt rows that keep their places leave the count as it was, so only removals and
    // additions touch the status text.
    if (!done.removed.empty() || done.appended) count_loaded_rows();
    // The cache entry follows the rows and records changed here.
    note_cache_rows(styles);
    // Comes after note_cache_rows because the writer takes its copy of cache_row_changes_ during
    // this call; a change noted later would miss this entry.
    write_cache_entry();
}

// Rebuilds the styles in changed plus those on only one side of the two sets: going from {A, B} to
// {B, C} adds A and C. hidden_ is replaced before follow_store, since the rebuild reads it.
// Duplicates are removed there.
void TechPackModule::set_hidden_styles(std::set<std::string> hidden, const std::vector<std::string>& changed) {
    std::vector<std::string> styles = changed;
    for (const std::string& code : hidden_)
        if (!hidden.count(code)) styles.push_back(code);  // shown again
    for (const std::string& code : hidden)
        if (!hidden_.count(code)) styles.push_back(code);  // hidden by another user too
    hidden_ = std::move(hidden);
    follow_store(std::move(styles));
}

// Rebuilds the rows of the given styles and, once a load has landed, of the styles whose records
// differ from the last snapshot seen. Before that only the styles passed in are rebuilt.
void TechPackModule::follow_store(std::vector<std::string> styles) {
    // Before the first load the rows are the cache's; the load builds them all.
    if (loaded_) {
        data::Snapshot now = store_.snapshot();
        if (now != seen_) {
            // A write replaces records in their places and adds new ones last:
            // the places whose record differs name every style added, changed
            // or removed since (a reordering names more, never fewer), and only
            // their ids are read.
            const std::vector<data::StoredRecord> none;
            const std::vector<data::StoredRecord>& before = seen_ ? seen_->rows : none;
            const std::vector<data::StoredRecord>& after = now->rows;
            for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
                const data::StoredRecord* was = i < before.size() ? &before[i] : nullptr;
                const data::StoredRecord* is = i < after.size() ? &after[i] : nullptr;
                // From [A1, B1] to [A1, B2, C1], place 1 adds B twice, for the old and the new
                // record, and place 2 adds C. Both sides are named because a place can pass from
                // one style to another. The sort and unique below leave B and C.
                if (was && is && *was == *is) continue;
                if (was && *was) styles.push_back(store_.id_of(**was));
                if (is && *is) styles.push_back(store_.id_of(**is));
            }
            // Moved on before the rebuild, so the next call compares from this state. The store's
            // notes and the direct calls both arrive here, and whichever comes second finds these
            // differences already dealt with.
            seen_ = std::move(now);
        }
    }
    std::sort(styles.begin(), styles.end());
    styles.erase(std::unique(styles.begin(), styles.end()), styles.end());
    if (!styles.empty()) rebuild_styles(styles);
}

// Stores the records under their normalised style codes and adds those codes to styles; records
// without a code are dropped. Rebuilding the rows is left to the caller. The copy in local_saves_
// lets apply_load_result put a save back when a load that began before it lands afterwards.
void TechPackModule::store_saved_records(const std::vector<Record>& records, std::vector<std::string>& styles) {
    std::vector<Record> stored;
    stored.reserve(records.size());
    for (const Record& record : records) {
        std::string style = normalize_style_identifier(Json(dtp::bom_text(record, "style_code")));
        if (style.empty()) continue;
        Record kept = record;
        kept["style_code"] = style;  // the store's key
        local_saves_[style] = std::make_shared<const Record>(kept);
        styles.push_back(style);
        stored.push_back(std::move(kept));
    }
    if (!stored.empty()) store_.upsert(std::move(stored));
}

ModuleDescriptor TechPackModule::descriptor() const {
    ModuleDescriptor described;
    described.build_place = 10;
    described.preload = true;
    described.startup_thumbnail_limit = true;
    // The callback casts the ShellModule it gets without a check, so it may only be called with a
    // TechPackModule.
    described.report_scopes.push_back(
        {"tech_pack", 3, [](ShellModule& module) { return static_cast<TechPackModule&>(module).ticked_report_rows(); },
         report_rows_each(domain::orders::normalize_report_record)});
    return described;
}

std::vector<Record> TechPackModule::offered_report_rows() const { return style_edit_->offered_report_rows(); }
std::vector<Record> TechPackModule::ticked_report_rows() const { return style_edit_->ticked_report_rows(); }

void TechPackModule::upsert_library_record(const Record& record) { upsert_library_records({record}); }

// The styles are handed to follow_store by name, so the rows of a save are rebuilt even before the
// first load, when the snapshots are not compared yet. If no record has a style code, nothing is
// rebuilt.
void TechPackModule::upsert_library_records(const std::vector<Record>& records) {
    std::vector<std::string> styles;
    store_saved_records(records, styles);
    if (!styles.empty()) follow_store(std::move(styles));
}

// Takes only the entries of the tech_pack scope and lets merge_local_latest_users decide which are
// newer than those held. Only the styles of entries that won are rebuilt.
void TechPackModule::note_latest_users(const Json& latest) {
    if (!latest.is_object()) return;
    for (const auto& [key, entry] : latest.items())
        if (entry.is_object() && dtp::bom_text(entry, "scope") == "tech_pack") local_latest_users_[key] = entry;
    std::vector<std::string> styles = merge_local_latest_users();
    if (!styles.empty()) rebuild_styles(styles);
}

// An entry is taken over, and stays in local_latest_users_, only if latest_users_ has none for its
// key or one with an earlier changed_at. With 10:05 here and 10:07 held, the local one is dropped;
// equal times also leave the held one. The times are compared as text, so they must share one
// format that sorts by time. Returns the styles whose rows need a rebuild.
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

// Matches the code without regard to ASCII case or surrounding spaces. The switch comes before the
// lookup, so the module stays switched even when the style is not found and false is returned.
bool TechPackModule::focus_tech_pack_style_in_list(const std::string& style_code, bool open_detail) {
    const std::string wanted = to_lower_ascii(trim(style_code));
    if (wanted.empty()) return false;
    app_.switch_module("tech_pack");
    auto same = [&](const dtp::TechPackListRow& row) { return to_lower_ascii(trim(row.style_code())) == wanted; };
    auto found = std::find_if(rows_.begin(), rows_.end(), same);
    if (found == rows_.end() || !page_) return false;
    // Searching for the code brings the row into view of the list, but other filters may still
    // hide it. That is why the shown rows are gone through afterwards, and why this can return
    // false for a style that rows_ holds.
    bar()->show_search(found->style_code());
    apply_filter();
    for (std::size_t i = 0; i < page_->shown_count(); ++i) {
        if (!same(shown_row(i))) continue;
        page_->select_id(page_->index().shown_id(i));
        page_->table()->setFocus();
        if (open_detail) open_tech_pack_detail_window(app_, shown_row(i).fields);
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
        // Reads rows_ when it is called, not when it is made, so the same function serves the rows
        // already there and those a load brings first.
        auto hand_over = [this, deliver = std::move(deliver)] {
            std::vector<dtp::ImageSearchRow> rows;
            rows.reserve(rows_.size());
            for (const dtp::TechPackListRow& row : rows_)
                rows.push_back(dtp::image_search_row_from_record(row.fields));
            deliver(std::move(rows));
        };
        if (!rows_.empty()) {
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

// Null stands for no selection. restore_selection acts only on a string, so a captured null leaves
// the selection as it is.
Json TechPackModule::capture_selection() const {
    return !page_ || page_->selected_id().empty() ? Json() : Json(page_->selected_id());
}

void TechPackModule::restore_selection(const Json& selection) {
    if (page_ && selection.is_string()) page_->select_id(selection.get<std::string>());
}

std::optional<LoaderTraits> TechPackModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    // The cache entry holds JSON rows; the load builds shared rows from the source.
    traits.unforced_read = UnforcedRead::Nothing;
    traits.timeout_ms = std::nullopt;
    traits.forced = ForcedWhileRunning::Join;
    // True because apply_load_result ends in write_cache_entry, which can add the rows rebuilt for
    // later saves; the payload of the load alone would lack them.
    traits.applier_writes_cache = true;
    return traits;
}

// The load takes nothing from the page, so the scope is an empty object. Only a load that is not
// silent shows the loading text.
Record TechPackModule::capture_load_scope(const LoadRequest& request) {
    if (!request.silent) app_.set_status(app_.t("tech_pack_loading_status"));
    return Record::object();
}

// Everything the worker needs is taken here, before it starts: a copy of the texts, a snapshot of
// the orders and the costing read share. The returned function does not hold the module, so it
// never reads members that may change meanwhile.
ModuleRead TechPackModule::module_read() const {
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    // The order store's rows as they stand (read on the worker); the costing imports' read shared with the costing load.
    data::Snapshot orders = app_.records<data::orders::PurchaseOrderStore>().snapshot();
    return [catalog, orders = std::move(orders), share = app_.records<data::costing::CostingStyleStore>().read_share()](
               const LoadInput& input) -> Record {
        data::techpack::TechPackLoadInputs inputs;
        inputs.ctx = &input.data;
        inputs.costing_share = share;
        inputs.forced = input.request.force;
        inputs.text = [catalog](std::string_view key, const TextValues& values) { return catalog->t(key, values); };
        // Left unset while the order store is not loaded, which is different from an empty list:
        // the load then takes the order rows from the stored orders.
        if (orders->loaded) inputs.order_rows = dtp::tech_pack_order_rows_of(orders->rows);
        // The typed result is parked, and the returned record is what apply_module_data uses to
        // take it back, so the rows need not pass through JSON.
        return input.park(data::techpack::load_tech_pack_module_data(inputs));
    };
}

void TechPackModule::apply_module_data(const Record& payload) {
    // A payload that leads to no parked result leaves the list as it is.
    std::optional<dtp::TechPackLoadResult> result = app_.load_results().take<dtp::TechPackLoadResult>(payload);
    if (!result) return;
    apply_load_result(std::move(*result), payload.value("silent", false));
}

// Notes for each style the JSON of its present row, or an empty value if it has none, as a change
// to lay over cache_rows_. The notes add up until the next load clears them. rows_ and its places
// must be up to date first.
void TechPackModule::note_cache_rows(const std::vector<std::string>& styles) {
    std::set<std::string> wanted;
    for (const std::string& style : styles)
        if (std::string code = normalize_style_identifier(Json(style)); !code.empty()) wanted.insert(code);
    for (const std::string& style : wanted) {
        const std::vector<std::size_t>* places = style_places(style);
        // The style's last row, as a look along the rows would leave it; none: the style has no row now.
        if (places && !places->empty()) cache_row_changes_[style] = dtp::tech_pack_row_cache_json(rows_[places->back()]);
        else cache_row_changes_[style] = std::nullopt;
    }
}

// Without cache_rows_, which a load sets, there is no base to write, so rows shown from the cache
// are not written back. The snapshot and the changes are captured by value and the payload is put
// together inside the callback, so later edits do not reach into it.
void TechPackModule::write_cache_entry() {
    if (!cache_rows_) return;
    dtp::TechPackCacheSnapshot snapshot;
    snapshot.costing_data = costing_data_;
    snapshot.costing_items = costing_items_;
    snapshot.library = library();
    snapshot.hidden_styles = hidden_;
    snapshot.rows = cache_rows_;
    app_.main_ui_cache().save_main_ui_session_cache_coalesced(
        key(), [snapshot = std::move(snapshot), changes = cache_row_changes_]() mutable {
            // Builds a new list because the loaded one is shared with cache_rows_ and must stay as
            // it is. Loaded rows A, B, C with B changed, C gone and D new give A, the new B, and
            // D. Without changes the loaded rows are written unaltered.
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
                    // Used entries leave the map, so what remains after the loop belongs to styles
                    // that the loaded rows do not have.
                    changes.erase(it);
                }
                for (auto& [style, row] : changes)
                    if (row) rows->push_back(std::move(*row));
                snapshot.rows = std::move(rows);
            }
            return dtp::tech_pack_cache_payload(snapshot);
        });
}

// Fills a blank view from the given entry, or from the stored one if none usable was given; an
// entry that cannot be read leaves it blank. loaded_ and cache_rows_ are not set, so before the
// first load these rows stay provisional: the store's notes rebuild nothing and no cache entry is
// written from them.
void TechPackModule::hydrate_view(const std::optional<Record>& cached) {
    if (!view_blank()) return;
    std::optional<Record> entry = cached;
    if (!entry || !entry->is_object()) entry = app_.main_ui_cache().load_main_ui_session_cache(key());
    if (!entry) return;
    std::optional<dtp::TechPackCachedRows> rows = dtp::tech_pack_rows_from_cache_payload(*entry);
    if (!rows) return;
    // The store shows the cache's records too until a load answers, unless it has its own already.
    if (!store_.loaded() && !store_.loading()) store_.replace_shared(std::move(rows->library));
    show_rows(std::move(rows->rows));
}

// Takes over a finished load in a fixed order: the side data first, then the library merged with
// newer records, then the store, the rows and the cache entry. Each step reads what the earlier
// ones set. newer collects the styles whose loaded rows no longer fit and are built again.
void TechPackModule::apply_load_result(dtp::TechPackLoadResult loaded, bool silent) {
    std::optional<dtp::TechPackLoadResult> result(std::move(loaded));
    {
        costing_imports_ = std::move(result->costing_imports);
        costing_data_ = std::move(result->costing_data);
        costing_items_ = std::move(result->costing_items);
        // Groups the costing rows by style in the order of costing_items_, so the first one listed
        // becomes the front() that row_context_for uses.
        costing_by_style_.clear();
        for (const dtp::CostingRowPtr& row : costing_items_) {
            if (!row || !row->is_object()) continue;
            if (std::string style = normalize_style_identifier(row->value("style_code", Json())); !style.empty())
                costing_by_style_[std::move(style)].push_back(row);
        }
        std::vector<dtp::RecordPtr> library = std::move(result->library);
        hidden_ = std::move(result->hidden_styles);
        latest_sample_types_ = std::move(result->latest_sample_types);
        active_prefixes_ = std::move(result->active_prefixes);
        latest_users_ = std::move(result->latest_users);
        // Records saved here after the load took its copies win over the copies,
        // and so do the editors of those saves.
        std::vector<std::string> newer = merge_local_latest_users();
        // Maps each style to its place in library, so that both merges below find the loaded
        // record without a search.
        std::unordered_map<std::string, std::size_t> at_style;
        at_style.reserve(library.size());
        // The library's read gives every record its normalised style code, the store's key.
        for (std::size_t i = 0; i < library.size(); ++i) at_style.emplace(store_.id_of(*library[i]), i);
        for (auto it = local_saves_.begin(); it != local_saves_.end();) {
            const auto loaded = at_style.find(it->first);
            // A save stays if the load lacks its style or holds an earlier stamp; then it replaces
            // or joins the loaded records and is kept for the next load as well. An equal stamp
            // means the load already has the save, so the local copy is let go.
            const bool keep = loaded == at_style.end() || dtp::tech_pack_record_stamp(*it->second) >
                                                              dtp::tech_pack_record_stamp(*library[loaded->second]);
            if (!keep) {
                it = local_saves_.erase(it);
                continue;
            }
            if (loaded == at_style.end()) {
                at_style.emplace(it->first, library.size());
                library.push_back(it->second);
            } else {
                library[loaded->second] = it->second;
            }
            newer.push_back(it->first);
            ++it;
        }
        // Records another module handed the store after this load read its copies.
        const data::Snapshot held = store_.snapshot();
        for (const data::StoredRecord& record : held->rows) {
            const auto loaded = at_style.find(store_.id_of(*record));
            // A store record whose style the load lacks is not carried over, so a record gone from
            // the source leaves the store too. Local saves of such styles were added in the loop
            // above. For the rest, only a later stamp beats the loaded record.
            if (loaded == at_style.end() || library[loaded->second] == record) continue;
            if (dtp::tech_pack_record_stamp(*record) <= dtp::tech_pack_record_stamp(*library[loaded->second])) continue;
            library[loaded->second] = record;
            newer.push_back(loaded->first);
        }
        std::sort(newer.begin(), newer.end());
        newer.erase(std::unique(newer.begin(), newer.end()), newer.end());
        // The store takes the records the rows were built from, shared with them.
        store_.replace_shared(std::move(library));
        // follow_store compares from here on. With the old snapshot its next call would name the
        // styles of all records this load replaced and rebuild them for nothing.
        seen_ = store_.snapshot();
        dtp::TechPackRows rows = std::move(result->rows);
        // Has to follow replace_shared, because row_context_for reads the records from the store;
        // earlier, these rows would be built from the old ones.
        if (!newer.empty()) rows = dtp::refresh_tech_pack_style_rows(rows, newer, hidden_, row_context_for(newer));
        const bool changed = !dtp::tech_pack_rows_equal(rows_, rows);
        // A silent load that brings equal rows leaves the page alone, so a background refresh
        // causes no redraw. A load that is not silent shows its rows in either case.
        if (changed || !silent) show_rows(std::move(rows));
        // Rows rebuilt here for records saved after the load replace the loaded ones.
        cache_rows_ = result->cache_rows;
        // The old changes belonged to the previous loaded rows and would overwrite the new ones.
        // Only the styles rebuilt above are noted again, now that rows_ holds their final rows.
        cache_row_changes_.clear();
        note_cache_rows(newer);
        write_cache_entry();
        // From now on follow_store compares snapshots; seen_ was set above, so the first
        // comparison starts from this load.
        loaded_ = true;
        if (!silent) {
            // The text is kept so that count_loaded_rows can tell later whether the status still
            // shows it. A silent load does not write it anew, though show_rows may already have
            // updated its count.
            loaded_status_ = app_.t("tech_pack_loaded_status", {{"count", static_cast<long long>(rows_.size())}});
            app_.set_status(loaded_status_);
        }
    }
}

}  // namespace moravel::gui
