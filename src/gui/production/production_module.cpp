/*
 * Shows the production orders in a ListPage and runs their loads, thumbnails, status sums and
 * commands. For a load, capture_load_scope fills load_input_ and index_maker_, module_read copies
 * both into a function for the worker, and apply_module_data hands the parked result to the store
 * and the page, so they have to run in that order. A change in the purchase orders or tech packs
 * leads to one forced load, while a change in the production store itself only adjusts the cached
 * quantities. Page, buttons and caches are touched on the user-interface thread; work on the
 * runner gets copies or shared snapshots. The page exists only after build_page, so most methods
 * test page_ first.
 */
#include "gui/production/production_module.h"

#include "gui/production/factory_window.h"
#include "gui/production/liquidation_window.h"
#include "gui/production/packing_list.h"
#include "gui/production/production_detail_window.h"

#include "core/text.h"
#include "data/orders/order_store.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/production/list_view.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace moravel::gui {

namespace dprod = domain::production;

namespace {

// What a load hands its applier: the orders, the index of the page made
// beside them, and the pictures of the styles.
struct ProductionLoaded {
    // Already prepared by the store's own preparer, so replace_prepared has little left to do on
    // the user-interface thread.
    data::RecordStore::Prepared rows;
    // Stays a default index when no page existed as the load's scope was captured.
    ListIndex made;
    // Shared, so that applying a load swaps a pointer and copies no map.
    std::shared_ptr<const std::map<std::string, std::string>> pictures;
};

// Used for the box the runner scales a picture into and for the table's icon size; the two have to
// change together.
constexpr int THUMBNAIL_SIZE = 84;

}  // namespace

// The default opener is an ordinary std::function member, so it can be replaced after construction
// without touching the edit command.
ProductionModule::ProductionModule(MoravelApp& app) : app_(app), host_(app.widget_host()) {
    open_order_window = [this](const Record& order) { open_production_order_detail_window(app_, order); };
}

// Defined here and not in the header, which only forward declares LiquidationCommands: the
// unique_ptr needs the complete type to delete it.
ProductionModule::~ProductionModule() = default;

// The admin role passes without a look at the permissions. Edit and delete ask this again when
// they run, because a row activation reaches the edit command without going through its button.
bool ProductionModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

// A show_message set from outside takes the place of the box. The real boxes are modal and run
// their own event loop, so other events may be handled before this returns.
void ProductionModule::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    // Without a page the box simply has no parent window.
    QWidget* parent = page_ ? page_->window() : nullptr;
    if (warning)
        QMessageBox::warning(parent, title, text);
    else
        QMessageBox::information(parent, title, text);
}

// Gives null both for an unknown name and for a button Qt has already destroyed, since the map
// holds QPointers. Callers have to test the result.
QPushButton* ProductionModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

data::production::ProductionOrderStore& ProductionModule::store() const {
    return app_.records<data::production::ProductionOrderStore>();
}

// ---- page --------------------------------------------------------------------------

void ProductionModule::build_page(QWidget* content) {
    // The order below matters: the page first, then its buttons, then the signals and
    // subscriptions, and the store's rows last, so that the first view of them already reaches the
    // handlers connected here.
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    ListPageOptions options;
    options.table_key = "production";
    options.title_key = "production_orders_section";
    options.ticks = true;
    options.tick_text_key = "tree_export";
    for (const auto& column : dprod::PRODUCTION_COLUMNS()) {
        // The domain's select_flag column becomes the list's own tick column under TICK_COLUMN;
        // the others keep their key and width.
        if (column.key == "select_flag")
            options.columns.push_back({TICK_COLUMN.toStdString(), "tree_export", column.width});
        else
            options.columns.push_back(
                {std::string(column.key), std::string(dprod::production_field_text_key(column.key)), column.width});
    }
    options.image.text_key = "production_image_column";
    options.image.width = dprod::PRODUCTION_IMAGE_COLUMN_WIDTH;
    // Called for a row as the table makes it. It answers from the cache at once and starts no
    // picture work itself.
    options.image.of = [this](const Record& row) { return thumbnail_of(row); };
    options.table_style = QStringLiteral("Costing");
    options.empty_text_key = "production_list_empty";
    options.no_match_text_key = "production_list_no_match";
    options.bar.list_key = "production";
    options.bar.filter_fields = dprod::PRODUCTION_FILTER_FIELD_OPTIONS();
    options.bar.date_fields = dprod::PRODUCTION_DATE_FILTER_FIELDS();
    options.bar.sort_keys = dprod::PRODUCTION_SORT_KEY_OPTIONS();
    options.bar.initial_sort = {"created_at", "desc"};
    options.search_fields = dprod::PRODUCTION_SEARCH_FIELDS();
    // Ticks, selection and waiting thumbnails all go by this trimmed id, so code that compares ids
    // has to trim record_id the same way.
    options.id_of = [](const Record& row) { return record_trimmed(row, "record_id"); };
    options.sort_value = [](const Record& row, std::string_view key) { return dprod::production_sort_value(row, key); };
    // page_ is a QPointer: it turns null when Qt destroys the page together with its parent, which
    // is why later code tests it even after the page was built.
    page_ = new ListPage(host_, content, std::move(options));
    page_->setObjectName(QStringLiteral("production_page"));
    layout->addWidget(page_);
    page_->bar()->setObjectName(QStringLiteral("production_filter_controls"));
    page_->status_label()->setObjectName(QStringLiteral("production_status_line"));

    QPushButton* edit = page_->add_action("edit", [this] { edit_selected_production_order(); },
                                          QStringLiteral("production_edit_button"));
    // The permission is read once, as the page is built. Only the delete button is switched again
    // later, around a running delete.
    edit->setEnabled(allowed("action.production.edit"));
    buttons_["edit"] = edit;
    QPushButton* remove = page_->add_action("delete_button", [this] { delete_selected_production_order(); },
                                            QStringLiteral("production_delete_button"));
    remove->setEnabled(allowed("action.production.delete"));
    buttons_["delete"] = remove;
    QPushButton* report = page_->add_action("export_report_toolbar", [this] { export_production_report(); },
                                            QStringLiteral("production_export_button"));
    report->setEnabled(allowed("action.production.export_report"));
    buttons_["export_report"] = report;
    // The button's callback and set_button work on this same object, which therefore has to live
    // as long as the button can be pressed.
    auto* packing = new ProductionDocumentExport(app_, *this, dprod::ProductionTemplateKind::packing_list, this);
    QPushButton* packing_list = page_->add_action("production_packing_list_button", [packing] { packing->run(); },
                                                  QStringLiteral("production_packing_list_button"));
    packing_list->setEnabled(allowed("action.production.packing_list"));
    packing->set_button(packing_list);
    buttons_["packing_list"] = packing_list;
    // The quality page books the ticked orders.
    QPushButton* booking = page_->add_action(
        "production_booking_inspection_button",
        [this] {
            if (auto* booking = app_.module<InspectionBooking>()) booking->open_booking_for_orders(ticked_production_ids());
        },
        QStringLiteral("production_booking_inspection_button"));
    booking->setEnabled(allowed("action.production.booking_inspection"));
    buttons_["booking_inspection"] = booking;
    auto* stickers = new ProductionDocumentExport(app_, *this, dprod::ProductionTemplateKind::carton_sticker, this);
    QPushButton* carton_sticker = page_->add_action("production_carton_sticker_button", [stickers] { stickers->run(); },
                                                    QStringLiteral("production_carton_sticker_button"));
    // Carton stickers have no permission of their own; they go by the packing list's.
    carton_sticker->setEnabled(allowed("action.production.packing_list"));
    stickers->set_button(carton_sticker);
    buttons_["carton_sticker"] = carton_sticker;
    QPushButton* factories = page_->add_action("production_factory_list_button",
                                               [this] { open_production_factory_list_window(); },
                                               QStringLiteral("production_factory_list_button"));
    factories->setEnabled(allowed("action.production.factory_list"));
    buttons_["factory_list"] = factories;
    // Has to exist before a menu entry can be chosen, as the entries call straight through
    // liquidation_.
    liquidation_ = std::make_unique<LiquidationCommands>(app_, *this);
    QPushButton* liquidation = page_->add_menu(
        "production_liquidation_button",
        {{"production_liquidation_export_excel", [this] { liquidation_->export_selected_production_liquidation(); },
          QStringLiteral("production_liquidation_export_excel")},
         {"production_liquidation_open_new_tab", [this] { liquidation_->open_selected_production_liquidation_tab(); },
          QStringLiteral("production_liquidation_open_new_tab")}},
        QStringLiteral("production_liquidation_button"));
    buttons_["liquidation"] = liquidation;
    liquidation_->set_button(liquidation);
    QPushButton* schedule = page_->add_action("production_import_shipment_schedule_button",
                                              [this] { import_production_shipment_schedule(); },
                                              QStringLiteral("production_import_shipment_schedule_button"));
    // The import goes by the edit permission.
    schedule->setEnabled(allowed("action.production.edit"));
    buttons_["import_shipment_schedule"] = schedule;

    DataTable* table = page_->table();
    table->setObjectName(QStringLiteral("production_tree"));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setIconSize(QSize(THUMBNAIL_SIZE, THUMBNAIL_SIZE));
    page_->on_row_activated([this](const Record& row) {
        // The edit command reads the page's selected row, so the activated row is selected first.
        page_->select_id(record_trimmed(row, "record_id"));
        edit_selected_production_order();
    });
    // Thumbnails are made for the rows in view, after each redraw, scroll and resize.
    connect(page_, &ListPage::shown_changed, this, [this] {
        show_counts();
        // Several redraws within one turn of the event loop share a single pass: the first sets
        // the flag, the rest return here until the timer has run.
        if (thumbnails_scheduled_) return;
        thumbnails_scheduled_ = true;
        // Waits for the event loop, so the pass asks the table which rows are in view after the
        // redraw and not in the middle of it.
        QTimer::singleShot(0, this, [this] { request_visible_thumbnails(); });
    });
    connect(page_, &ListPage::ticks_changed, this, [this] { show_counts(); });
    // Scrolling and resizing ask directly. A pass still waiting on the timer then finds the
    // pictures cached or pending and starts nothing twice.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { request_visible_thumbnails(); });
    connect(table, &DataTable::resized, this, [this] { request_visible_thumbnails(); });

    // An order imported or saved, a tech pack's season or picture changed: the orders follow.
    auto follow = [this](const data::RecordChange&, const data::Snapshot&) { follow_source_change(); };
    order_notes_ = app_.records<data::orders::PurchaseOrderStore>().subscribe(follow);
    tech_pack_notes_ = app_.records<data::techpack::TechPackStore>().subscribe(follow);
    // Before the page's own subscription (made by view_store), so the sums are
    // kept up to date by the time the page redraws and asks for the line.
    quantity_notes_ = store().subscribe(
        [this](const data::RecordChange& change, const data::Snapshot& after) { follow_quantities(change, after); });
    // Orders another screen had the store build show at once; else the page's load brings them.
    if (store().loaded()) view_store();
}

void ProductionModule::translate() {
    if (!page_) return;
    page_->translate();
    // The status line is text put together here, so it has to be made again in the new language.
    show_counts();
    if (factory_window_) factory_window_->translate();
}

ListStateDescriptor* ProductionModule::list_state() {
    if (!page_) return nullptr;
    // Bound anew at each call, so the descriptor refers to the present page. The pointer returned
    // is to a member and lasts as long as the module.
    descriptor_.bind(*page_, host_);
    return &descriptor_;
}

ModuleDescriptor ProductionModule::descriptor() const {
    ModuleDescriptor described;
    described.build_place = 12;
    described.preload = true;
    return described;
}

// Needs a page: page_ is not tested here, so the callers have to. Called without an index, it
// passes on a default one.
void ProductionModule::view_store(ListIndex made) { page_->view_store(store(), std::move(made)); }

// Adds up the quantities of the shown rows only, from a cache that covers all rows. With order
// quantities 100, 200 and 50 and a filter that shows the first and third, the sum is 150; a new
// filter needs only a new addition, no records read again.
std::optional<QString> ProductionModule::status_line() const {
    if (!page_) return std::nullopt;
    const data::Snapshot& rows = page_->store_rows();
    // The cache holds for exactly one snapshot. A page without a snapshot, another snapshot or a
    // different row count makes it be read from the page again.
    if (!rows || rows != quantities_of_ || quantities_.size() != page_->row_count()) {
        quantities_.clear();
        quantities_.reserve(page_->row_count());
        for (std::size_t r = 0; r < page_->row_count(); ++r)
            quantities_.push_back(dprod::production_row_quantities(page_->row_at(r)));
        quantities_of_ = rows;
    }
    dprod::ProductionQuantities sums;
    const ListIndex& index = page_->index();
    for (std::size_t p = 0; p < index.shown_count(); ++p) {
        // shown_row turns a place in the filtered and sorted list into a row number of the whole
        // list, which is how quantities_ is ordered.
        const dprod::ProductionQuantities& of_row = quantities_[index.shown_row(p)];
        sums.order_qty += of_row.order_qty;
        sums.ship_qty += of_row.ship_qty;
    }
    return qs(dprod::production_status_text_with_sums(page_->shown_count(), page_->row_count(),
                                                      page_->ticked_ids().size(), sums));
}

// Only the rows a change names are read again: reading the quantities of
// every order at each delete or save stalls the page.
void ProductionModule::follow_quantities(const data::RecordChange& change, const data::Snapshot& after) {
    // Nothing counted yet means nothing to keep up to date; status_line counts when it is first
    // asked.
    if (!quantities_of_ || !after || quantities_of_ == after) return;
    const data::RecordSnapshot& before = *quantities_of_;
    // The change can be applied only on top of the very version that was counted. After a reload
    // or a skipped version the row positions would no longer match, so the cache is dropped.
    if (change.reloaded || change.from != before.version || quantities_.size() != before.rows.size()) {
        quantities_of_.reset();  // counted again when the line is next shown
        return;
    }
    if (!change.removed.empty()) {
        // The store keeps the order of the rows that stay, as the page's index does.
        std::vector<bool> gone(quantities_.size(), false);
        for (const std::string& id : change.removed)
            if (const auto at = before.positions.find(id); at && *at < gone.size()) gone[*at] = true;
        // Closes the gaps in place: with quantities 5, 7, 9 and the second row gone, 5 stays, 9
        // moves to place 1 and the size becomes 2.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < quantities_.size(); ++i)
            if (!gone[i]) quantities_[kept++] = quantities_[i];
        quantities_.resize(kept);
    }
    // Runs after the removals, because these positions are those of the new snapshot. A changed id
    // beyond the present size is a new order, left to the loop below.
    for (const std::string& id : change.changed)
        if (const auto at = after->positions.find(id); at && *at < quantities_.size() && after->rows[*at])
            quantities_[*at] = dprod::production_row_quantities(*after->rows[*at]);
    // New orders come last.
    while (quantities_.size() < after->rows.size()) {
        // The present size is the number of the next row to add. An empty row still gets an entry
        // of zeros, or the entries after it would slip by one.
        const data::StoredRecord& row = after->rows[quantities_.size()];
        quantities_.push_back(row ? dprod::production_row_quantities(*row) : dprod::ProductionQuantities{});
    }
    // Still longer than the snapshot: rows left that the change did not name, so the entries can't
    // be matched and are counted anew later.
    if (quantities_.size() != after->rows.size()) {
        quantities_of_.reset();
        return;
    }
    // Set last: up to here the reference before points into the old snapshot, which this
    // assignment may free.
    quantities_of_ = after;
}

// status_line is empty only without a page, so it can be dereferenced after this test.
void ProductionModule::show_counts() {
    if (page_) page_->set_status(*status_line());
}

Json ProductionModule::capture_selection() const {
    // Gives a null value when no row is selected, which restore_selection passes over because it
    // is not a string.
    return page_ && !page_->selected_id().empty() ? Json(page_->selected_id()) : Json();
}

void ProductionModule::restore_selection(const Json& selection) {
    if (page_ && selection.is_string()) page_->select_id(selection.get<std::string>());
}

// ---- ticks for other pages -------------------------------------------------------------

std::vector<std::string> ProductionModule::ticked_production_ids() const {
    std::vector<std::string> ids;
    if (!page_) return ids;
    // In the order the orders were built: the ticked ones placed by the store's
    // positions, not the ids of all 20,000 orders read to find them.
    const data::Snapshot rows = store().snapshot();
    std::vector<std::pair<std::size_t, std::string>> placed;
    for (std::string& id : page_->ticked_ids()) {
        // A ticked id the store no longer holds is left out, so callers get only orders that exist
        // in this snapshot.
        const auto at = rows->positions.find(id);
        if (id.empty() || !at || !rows->rows[*at]) continue;
        placed.emplace_back(*at, std::move(id));
    }
    // Pairs compare by position first: ticks on A at position 7 and B at position 2 come out as B,
    // A, whatever the sort on screen.
    std::sort(placed.begin(), placed.end());
    ids.reserve(placed.size());
    for (auto& [position, id] : placed) ids.push_back(std::move(id));
    return ids;
}

std::string ProductionModule::selected_production_id() const { return page_ ? page_->selected_id() : std::string(); }

// ---- loading -------------------------------------------------------------------------

std::optional<LoaderTraits> ProductionModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    // The orders are built anew at every load, never taken from a cache.
    traits.unforced_read = UnforcedRead::Nothing;
    traits.timeout_ms = std::nullopt;
    // A forced load follows a change: a build that began before it would miss it.
    traits.forced = ForcedWhileRunning::Replace;
    // apply_module_data puts the rows into the store itself.
    traits.applier_writes_cache = true;
    traits.status_text_key = "production_loading";
    return traits;
}

// The flag is read back in capture_load_scope. Loads started elsewhere in this class leave it out
// and build from the purchase orders already held.
Record ProductionModule::manual_refresh_options(bool) { return Record{{"reread_orders", true}}; }

// Has to run before module_read, which copies the two members set here. The scope returned is
// empty, as the inputs travel through those members.
Record ProductionModule::capture_load_scope(const LoadRequest& request) {
    // The stores' rows are shared, never copied here; the worker reads them.
    // The manual refresh reads the stored orders rather than the rows held.
    const bool reread = request.options.value("reread_orders", false);
    data::Snapshot orders = app_.records<data::orders::PurchaseOrderStore>().snapshot();
    data::Snapshot packs = app_.records<data::techpack::TechPackStore>().snapshot();
    // Null when the store hasn't loaded or a reread was asked for, so the build is given no held
    // rows to start from.
    load_input_.orders = !reread && orders->loaded ? orders : nullptr;
    load_input_.tech_packs = packs->loaded ? packs : nullptr;
    // Taken from the page here, so the worker needs no access to a widget.
    index_maker_ = page_ ? std::make_shared<const ListPage::IndexMaker>(page_->index_maker()) : nullptr;
    return Record::object();
}

ModuleRead ProductionModule::module_read() const {
    // Everything is captured by value and not through this: a later capture_load_scope can set new
    // inputs while an earlier read is still running on its own.
    return [source = load_input_, maker = index_maker_, prepare = store().preparer()](const LoadInput& input) -> Record {
        data::production::ProductionBuilt built = data::production::ProductionOrderStore::build(input.data, source);
        ProductionLoaded loaded;
        loaded.pictures = std::make_shared<const std::map<std::string, std::string>>(std::move(built.style_pictures));
        // The page's index is read here: 20,000 rows read on the user-interface thread stall it.
        if (maker) loaded.made = maker->make(built.rows);
        // Shared and placed by id here: the user-interface thread only hands them to the store.
        std::vector<data::StoredRecord> rows;
        rows.reserve(built.rows.size());
        // Moves the records out of built.rows, so the index above has to be made before this loop.
        for (Record& row : built.rows) rows.push_back(std::make_shared<const Record>(std::move(row)));
        loaded.rows = prepare(std::move(rows));
        data::production::append_production_debug_log("load parked rows=" + std::to_string(loaded.rows.rows->rows.size()));
        // The payload only stands for the parked result; apply_module_data takes it out again and
        // has to name the same type.
        return input.park(std::move(loaded));
    };
}

void ProductionModule::apply_module_data(const Record& payload) {
    // Without a parked result the rows, pictures and status line stay as they are.
    std::optional<ProductionLoaded> loaded = app_.load_results().take<ProductionLoaded>(payload);
    if (!loaded) return;
    // Read now, since the rows are moved into the store below while the log and the status line
    // still need the number.
    const std::size_t count = loaded->rows.rows->rows.size();
    // Set before the store is replaced: redrawn rows look up their pictures in this map and would
    // otherwise find those of the last build.
    if (loaded->pictures) style_pictures_ = std::move(loaded->pictures);
    // Keeps the old rows alive past the replacement. The extra shared_ptr lets the runner reset
    // the snapshot itself, whichever copy of the pointer goes last.
    auto replaced = std::make_shared<data::Snapshot>(store().snapshot());
    store().replace_prepared(std::move(loaded->rows));
    if (page_) view_store(std::move(loaded->made));
    // The rows held before are freed on the runner.
    if (!(*replaced)->rows.empty()) app_.runner().run([replaced] { replaced->reset(); });
    data::production::append_production_debug_log("load applied rows=" + std::to_string(count));
    if (!payload.value("silent", false)) {
        // The page's own line, also when another page is shown as it lands.
        const MoravelApp::StatusOwner owner(app_, "production");
        app_.set_status(app_.t("production_loaded", {{"count", int(count)}}));
    }
}

void ProductionModule::refresh_production_module(std::function<void()> done) {
    // Forced, so it replaces a load already running, and silent, so apply_module_data leaves the
    // status line alone.
    LoadRequest request;
    request.force = true;
    request.silent = true;
    app_.load_module_data("production", request, std::move(done));
}

void ProductionModule::follow_source_change() {
    // Before the first load there is nothing to follow: that load reads them.
    if (!app_.module_data_loaded("production") && !app_.module_data_loading("production")) return;
    if (rebuild_scheduled_) return;
    rebuild_scheduled_ = true;
    // The notes of one import come together: one build follows them all.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the load is asked for: a change that arrives during the build schedules
        // another one, which replaces it.
        rebuild_scheduled_ = false;
        // Not silent: the page's line says the orders were built again.
        LoadRequest request;
        request.force = true;
        app_.load_module_data("production", request);
    });
}

// ---- thumbnails ----------------------------------------------------------------------

std::string ProductionModule::picture_of(const Record& row) const {
    // style_pictures_ can be dereferenced even before the first load: it starts as an empty map
    // and only a non-null one takes its place.
    return dprod::production_picture_reference(row, *style_pictures_);
}

QPixmap ProductionModule::thumbnail_of(const Record& row) const {
    const std::string picture = picture_of(row);
    if (picture.empty()) return {};
    const QString key = image_cache_key(picture);
    // A null pixmap may be found here too. It marks a picture that could not be made, and the row
    // then shows none.
    if (auto it = thumbnails_.constFind(key); it != thumbnails_.constEnd()) return *it;
    // Made before its thumbnail lands: the landing finds the row by id.
    if (auto waiting = pending_thumbnails_.find(key); waiting != pending_thumbnails_.end())
        waiting->second.insert(record_trimmed(row, "record_id"));
    // Neither made nor on its way: the row stays without a picture until
    // request_visible_thumbnails finds it in view.
    return {};
}

void ProductionModule::request_visible_thumbnails() {
    // Cleared before the early return, or a redraw of an empty list would block later passes and
    // keep wait_for_thumbnails busy.
    thumbnails_scheduled_ = false;
    if (!page_ || !page_->shown_count()) return;
    DataTable* table = page_->table();
    const QModelIndex top = table->indexAt(QPoint(1, 1));
    const QModelIndex bottom = table->indexAt(QPoint(1, table->viewport()->height() - 2));
    const int first = top.isValid() ? top.row() : 0;
    // No row at the bottom edge means the list ends above it. With 5 rows in a taller view the
    // last one is 4.
    const int last = bottom.isValid() ? bottom.row() : int(page_->shown_count()) - 1;
    QPointer<ProductionModule> self(this);
    for (int i = first; i <= last && i < int(page_->shown_count()); ++i) {
        const Record& row = page_->shown_row(std::size_t(i));
        const std::string picture = picture_of(row);
        if (picture.empty()) continue;
        const QString key = image_cache_key(picture);
        // Counts failed pictures as well, so one that could not be made isn't asked for again at
        // each scroll.
        if (thumbnails_.contains(key)) continue;
        // Rows with the same picture share one job: the first row inserts the key and starts it,
        // the second finds the key and only adds its id.
        auto [waiting, asked] = pending_thumbnails_.try_emplace(key);
        waiting->second.insert(record_trimmed(row, "record_id"));
        if (!asked) continue;
        // Resolved (a remote picture downloaded), decoded under the pixel cap and scaled on the runner.
        app_.runner().run(
            this, [picture] { return create_contained_image(picture, THUMBNAIL_SIZE, THUMBNAIL_SIZE); },
            [self, key](const std::optional<QImage>& image) { self->thumbnail_ready(key, image.value_or(QImage())); });
    }
}

// Only the rows made while it was on its way take it: going through every
// row made so far at each landing (a stat per row) stalled a long scroll.
void ProductionModule::thumbnail_ready(const QString& key, const QImage& image) {
    // The entry leaves the pending map and the pixmap enters the cache before any row is touched,
    // so a row made from now on finds its picture in thumbnail_of.
    std::set<std::string> waiting;
    if (auto it = pending_thumbnails_.find(key); it != pending_thumbnails_.end()) {
        waiting = std::move(it->second);
        pending_thumbnails_.erase(it);
    }
    const QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    // Failures are stored too, as null pixmaps; that is what keeps them from being asked for
    // again.
    thumbnails_.insert(key, pixmap);
    if (!page_ || pixmap.isNull()) return;  // a picture that failed shows none
    DataTableModel* model = page_->table()->table_model();
    for (const std::string& id : waiting) {
        // Sorting or filtering may have moved the rows while the picture was made, so the position
        // is looked up from the id now.
        const auto position = page_->index().shown_position(id);
        // Rows filtered out or not yet made are passed over; they get the pixmap from the cache
        // when they are made.
        if (!position || int(*position) >= model->size() || !model->row_made(int(*position))) continue;
        // The row may show another picture by now.
        const std::string picture = picture_of(page_->shown_row(*position));
        if (!picture.empty() && image_cache_key(picture) == key) model->set_image(int(*position), pixmap);
    }
}

std::size_t ProductionModule::thumbnail_waiters() const {
    // A row counts once for each picture: 3 rows waiting for one and 1 for another give 4.
    std::size_t count = 0;
    for (const auto& [key, rows] : pending_thumbnails_) count += rows.size();
    return count;
}

bool ProductionModule::wait_for_thumbnails(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    // A scheduled pass counts as busy, because its pictures are not in the pending map yet. Events
    // have to be processed while waiting, as both the timer and the landings need this thread's
    // event loop.
    auto busy = [this] { return thumbnails_scheduled_ || !pending_thumbnails_.empty(); };
    while (busy() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !busy();
}

// ---- commands ------------------------------------------------------------------------

void ProductionModule::edit_selected_production_order() {
    if (!allowed("action.production.edit") || !page_) return;
    const Record* row = page_->selected_row();
    if (!row) {
        message(app_.t("warning_title"), app_.t("production_select_one_warning"), true);
        return;
    }
    if (open_order_window) open_order_window(*row);
}

void ProductionModule::delete_selected_production_order() {
    if (!allowed("action.production.delete") || !page_ || delete_running_) return;
    // These are copies of the records. The question below runs an event loop in which the list may
    // change, and the delete still works on what was there when it was asked.
    std::vector<Record> targets = dprod::production_delete_targets(
        ticked_production_ids(), page_->selected_id(), [this](const std::string& id) { return page_->row(id); });
    if (targets.empty()) {
        message(app_.t("warning_title"), app_.t("production_select_some_warning"), true);
        return;
    }
    const QString question = app_.t("production_delete_question", {{"count", int(targets.size())}});
    const bool yes = confirm_delete ? confirm_delete(question)
                                    : QMessageBox::question(page_->window(), app_.t("warning_title"), question) ==
                                          QMessageBox::Yes;
    if (!yes) return;
    // Set only after the answer is yes, so a refusal leaves nothing to undo. It blocks a second
    // delete until finish_delete clears it.
    delete_running_ = true;
    if (auto* push = button("delete")) push->setEnabled(false);
    // Collected before targets is moved into the job.
    std::vector<std::string> ids;
    for (const auto& target : targets) ids.push_back(record_trimmed(target, "record_id"));
    struct Outcome {
        std::vector<std::string> ids;
        std::string error;
    };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), targets = std::move(targets), ids = std::move(ids)]() mutable {
            Outcome outcome;
            try {
                // Each overlay goes only while it is as this list loaded it; else none does.
                data::production::delete_production_orders_from_source(*ctx, targets);
                outcome.ids = std::move(ids);
            } catch (const std::exception& error) {
                // Passed on as text so that finish_delete runs after a failure too; otherwise
                // delete_running_ would stay set. The ids are then left empty.
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](Outcome outcome) { finish_delete(std::move(outcome.ids), std::move(outcome.error)); },
        BackgroundRunner::AtClose::Finish);
}

void ProductionModule::finish_delete(std::vector<std::string> ids, std::string error) {
    // Done before the error is looked at, so the delete can be tried again after a failure.
    delete_running_ = false;
    if (auto* push = button("delete")) push->setEnabled(allowed("action.production.delete"));
    const MoravelApp::StatusOwner owner(app_, "production");
    if (!error.empty()) {
        // Rows and ticks stay as they were.
        app_.set_status(qs(error));
        message(app_.t("error_title"), qs(error), true);
        return;
    }
    // The orders leave the list until the next load builds them again from their purchase orders.
    if (page_) page_->set_ticks(ids, false);
    // The store tells its subscribers, so follow_quantities takes these rows out of the sums. The
    // ticks go first, so the redraw no longer counts them.
    store().remove(ids);
    app_.set_status(app_.t("production_deleted", {{"count", int(ids.size())}}));
}

}  // namespace moravel::gui
