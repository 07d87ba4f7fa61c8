/*
 * Runs the purchase-order page: it builds the list, toolbar and footer, loads orders on a worker
 * and keeps the page in step with a record store. Rows go from module_read() through
 * apply_module_data() into the store, and store changes come back through take_store_note(). The
 * page reads its rows through shown_, so shown_ must move to the new snapshot before the page is
 * told of a change. list_ keeps the order versions and the selected order, and seasons_ is a map
 * that is replaced, not edited in place. Import, delete, edit and quick status are passed to
 * helper objects made in the constructor.
 */
#include "gui/orders/po_module.h"

#include "core/display.h"
#include "core/paths.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/whole_number.h"
#include "data/collections.h"
#include "data/main_ui_cache.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/admin/permission_denied.h"
#include "domain/admin/report_templates.h"
#include "domain/orders/history_report.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/report_workbook.h"
#include "gui/orders/po_commands.h"
#include "gui/orders/po_detail_window.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/flow_layout.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/list_page.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace orders = domain::orders;

namespace {

// widget_key finds both the command in build_toolbar() and the finished button in buttons_;
// permission decides whether the button is enabled when it is built.
struct ToolbarButton {
    const char* widget_key;
    const char* text_key;
    const char* permission;
};
// Buttons are added in this order. Each widget_key needs an entry in the command map of
// build_toolbar(), whose at() throws for a key it does not hold. Quick status uses the same
// permission as edit, so the two are enabled alike.
const std::vector<ToolbarButton> TOOLBAR = {
    {"import_pdf_button", "import_pdf", "action.purchase_order.import_pdf"},
    {"import_folder_button", "import_folder", "action.purchase_order.import_folder"},
    {"export_report_toolbar_button", "export_report_toolbar", "action.purchase_order.export_report"},
    {"delete_po_button", "delete_po", "action.purchase_order.delete_po"},
    {"edit_po_button", "edit", "action.purchase_order.edit_po"},
    {"compare_po_button", "compare_po", "action.purchase_order.compare_po"},
    {"quick_po_status_button", "quick_po_status", "action.purchase_order.edit_po"},
};

struct PoTreeColumn {
    const char* key;
    const char* text_key;
    int width;
};
// The order here is the order in which the columns are given to the list page. export_flag is left
// out there, because the page's shared tick column takes its place.
const std::vector<PoTreeColumn> PO_TREE_COLUMN_SPECS = {
    {"export_flag", "tree_export", 70},
    {"created_at", "create_time_column", 145},
    {"po_number", "tree_po_number", 120},
    {"dept_number", "dept_number", 80},
    {"po_date", "tree_po_date", 110},
    {"po_time", "tree_po_time", 80},
    {"order_date", "order_date", 110},
    {"ship_date", "ship_date", 110},
    {"cancel_date", "cancel_date", 110},
    {"simple_domestic_pt", "simple_domestic_pt", 210},
    {"buyer", "buyer_name", 90},
    {"style", "tree_style", 110},
    {"season", "tech_pack_season_column", 100},
    {"vendor", "tree_vendor", 280},
    {"total_packs_ordered", "total_packs_ordered", 90},
    {"store_number", "store_number", 90},
    {"size_range", "costing_size_range_column", 110},
    {"size_scale", "costing_size_scale_column", 160},
    {"line_cost", "item_cost", 90},
    {"line_comp", "item_comp", 90},
    {"line_retail", "item_retail", 90},
    {"total_cost", "tree_total_cost", 120},
    {"total_qty", "tree_total_qty", 100},
    {"active", "active_status", 90},
    {"status", "status", 90},
    {"updated_at", "revised_time_column", 145},
    {"version_number", "po_version_column", 90},
    {"latest_user", "latest_user_column", 140},
};

// One report row per ticked list row, or per line item when an item field is
// chosen; the orders' details are read on the export's worker.
ReportRowBuilder purchase_order_report_rows(std::vector<Record> ticked) {
    // The ticked rows are moved into the returned function, so it does not depend on the page when
    // it runs. The inner lookup borrows ctx and is meant for use during this call only.
    return [ticked = std::move(ticked)](const data::DataContext& ctx, const std::vector<std::string>& fields) {
        return orders::build_purchase_order_export_rows(
            ticked, orders::selected_report_uses_line_items(fields),
            [&ctx](std::int64_t id) { return data::fetch_order_detail_from_source(ctx, id); });
    };
}

}  // namespace

PurchaseOrderModule::PurchaseOrderModule(MoravelApp& app)
    : app_(app), host_(app.widget_host()), store_(app.records<data::orders::PurchaseOrderStore>()) {
    list_.free_on(app_.runner().lane(LIST_FREE_LANE));
    store_.use_cache(&app_.main_ui_cache());
    // Taken before subscribing, so that shown_ is set when notes arrive: take_store_note() ignores
    // a note while shown_ is null.
    shown_ = store_.snapshot();
    store_note_ = store_.subscribe(
        [this](const data::RecordChange& change, const data::Snapshot& after) { take_store_note(change, after); });
    // A tech pack stored anywhere (its window, an import, an order's edit, a load) moves its style's season here.
    tech_pack_note_ = app_.records<data::techpack::TechPackStore>().subscribe(
        [this](const data::RecordChange& change, const data::Snapshot& after) { follow_tech_pack_seasons(change, after); });
    // The choosers are kept as functions, so the dialogs can be exchanged without touching the
    // code that asks for a path. A cancelled dialog gives an empty string.
    choose_folder = [this](const QString& title) {
        return QFileDialog::getExistingDirectory(app_.main_window(), title);
    };
    choose_pdf_file = [this](const QString& title) {
        return QFileDialog::getOpenFileName(app_.main_window(), title, QString(), QStringLiteral("PDF files (*.pdf)"));
    };
    choose_save_file = default_report_file_chooser(app.main_window());
    import_ = std::make_unique<PoImport>(app_, *this);
    delete_ = std::make_unique<PoDelete>(app_, *this);
    quick_status_ = std::make_unique<PoQuickStatus>(app_, *this);
    edit_ = std::make_unique<PoEdit>(app_, *this);
}

PurchaseOrderModule::~PurchaseOrderModule() {
    // The window is a child of the main window but was built with a reference to this module, so
    // it is deleted here and not left for its parent to delete later.
    if (detail_) delete detail_.data();
}

data::EntityHistory& PurchaseOrderModule::history() {
    // Made on first use and then kept, so the user passed in is the one signed in at that first
    // call. The text lookup carries its own TextCatalog object and does not reach back into the
    // module.
    if (!history_) {
        const TextCatalog texts = app_.texts();
        history_ = std::make_unique<data::EntityHistory>(app_.data(), app_.current_user(),
                                                         [texts](const std::string& key) { return texts.t(key); });
    }
    return *history_;
}

bool PurchaseOrderModule::allowed(std::string_view action_key) const {
    // The admin role passes without a look at the permissions; for other roles the action key
    // decides.
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action_key);
}

std::filesystem::path PurchaseOrderModule::attachment_cache_dir() const {
    return runtime_paths().data_dir / "po_attachment_cache";
}

QPushButton* PurchaseOrderModule::button(const std::string& widget_key) const {
    // An unknown key gives null, so callers test the result before they use it, as export_report()
    // does.
    auto it = buttons_.find(widget_key);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// ---- page ----

std::vector<std::string> purchase_order_row_cells(const Record& row) {
    // The row's own style's sizes, as its load made them; a row from elsewhere makes them here.
    std::pair<std::string, std::string> sizes;
    // A row that is not an object gets row.end() here, and the test below asks is_object() again
    // before it touches the iterator. Only an array of exactly two entries counts as stored sizes;
    // with one or three entries the sizes are summarised again.
    const auto own = row.is_object() ? row.find(data::orders::ROW_SIZES_FIELD) : row.end();
    if (row.is_object() && own != row.end() && own->is_array() && own->size() == 2)
        sizes = {json_text((*own)[0]), json_text((*own)[1])};
    else
        sizes = orders::summarize_order_sizes(row);
    return orders::order_row_texts(row, std::move(sizes));
}

// With `digits` given, the match function keeps that pointer, so the object has to live as long as
// the options or a page built from them. With null, matching goes through po_filter_match() and
// needs no outside object.
ListPageOptions purchase_order_list_options(const data::orders::OrderNumberDigits* digits) {
    ListPageOptions options;
    options.table_key = "purchase_orders";
    options.title_key = "orders_section";
    options.ticks = true;
    options.tick_text_key = "tree_export";
    options.empty_text_key = "po_list_empty";
    options.no_match_text_key = "po_list_no_match";
    // Layouts stored before the list had its shared tick column name it so.
    options.earlier_column_keys = {{"export_flag", TICK_COLUMN.toStdString()}};
    for (const PoTreeColumn& column : PO_TREE_COLUMN_SPECS)
        if (std::string_view(column.key) != "export_flag") options.columns.push_back({column.key, column.text_key, column.width});
    options.bar.list_key = "purchase_order";
    options.bar.filter_fields = orders::PO_FILTER_FIELD_OPTIONS;
    options.bar.date_fields = FieldSet(orders::PO_DATE_FILTER_FIELDS.begin(), orders::PO_DATE_FILTER_FIELDS.end());
    options.bar.sort_keys = PO_SORT_KEY_OPTIONS();
    options.search_fields = orders::PO_SEARCH_FIELDS;
    // Two different ids: the display id names a single row, while the tick id is the base order
    // id. Rows that share a base order id therefore share one tick.
    options.id_of = [](const Record& row) { return orders::po_tree_item_display_id(row); };
    options.tick_id_of = [](const Record& row) { return std::to_string(orders::po_base_order_id(row)); };
    options.field_value = [](const Record& row, std::string_view field) { return orders::po_filter_field_value(row, field); };
    options.sort_value = [](const Record& row, std::string_view key) { return orders::po_sort_value(row, key); };
    if (digits)
        options.match = [digits](const Record& row, const ListFilter& filter) { return digits->match(row, filter); };
    else
        options.match = [](const Record& row, const ListFilter& filter) { return orders::po_filter_match(row, filter); };
    options.cells = [](const Record& row) { return purchase_order_row_cells(row); };
    options.row_tags = [](const Record& row) {
        const orders::PoRowMarks marks = orders::po_row_marks(row);
        QStringList tags{QString::fromStdString("status_" + marks.status)};
        if (marks.missing) tags << QStringLiteral("missing_data");  // wins over the status colour
        return tags;
    };
    // The keys must equal the tags made above, \"status_\" plus the row's status. A status other
    // than these three still gets its tag but finds no colour in this table.
    options.tag_styles = {{QStringLiteral("status_draft"), {QColor(QStringLiteral("#ffffff")), QColor()}},
                          {QStringLiteral("status_checking"), {QColor(QStringLiteral("#fff7cc")), QColor()}},
                          {QStringLiteral("status_approved"), {QColor(QStringLiteral("#dff5e3")), QColor()}},
                          {QStringLiteral("missing_data"), {QColor(QStringLiteral("#fdeaea")), QColor()}}};
    return options;
}

void PurchaseOrderModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The matcher points at the member digits_, which is cleared each time shown_ takes a new
    // snapshot, so nothing kept for the old rows is used on the new ones.
    ListPageOptions options = purchase_order_list_options(&digits_);
    options.bar.initial_sort = orders::PO_DEFAULT_SORT;
    page_ = new ListPage(host_, content, std::move(options));
    layout->addWidget(page_);

    bar_ = page_->bar();
    bar_->setObjectName(QStringLiteral("po_filter_controls"));
    bar_->main_line()->setObjectName(QStringLiteral("po_filter_main_line"));
    bar_->field_chooser()->setObjectName(QStringLiteral("po_filter_field_combo"));
    bar_->search_entry()->setObjectName(QStringLiteral("search_entry"));
    buttons_["po_add_filter_button"] = bar_->add_filter_button();
    buttons_["po_clear_filters_button"] = bar_->clear_filters_button();

    DataTable* table = page_->table();
    table->setObjectName(QStringLiteral("orders_tree"));
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    page_->status_label()->setObjectName(QStringLiteral("po_status_line"));
    build_toolbar();
    build_footer();

    // The row is selected before the window opens, because open_po_detail_window() reads the
    // page's selected row to bring list_ up to date. The order id is taken from the display id,
    // not from a field of the row.
    page_->on_row_activated([this](const Record& row) {
        page_->select_id(orders::po_tree_item_display_id(row));
        open_po_detail_window(orders::po_tree_item_order_id(orders::po_tree_item_display_id(row)));
    });
    QObject::connect(page_, &ListPage::selection_changed, this, [this] { on_selection_changed(); });
    // A change in the shown rows alters both the summed quantity and the counts in the status
    // line. A tick alters only the counts, so the handler below leaves the footer alone.
    QObject::connect(page_, &ListPage::shown_changed, this, [this] {
        update_footer_total();
        update_po_module_status();
    });
    QObject::connect(page_, &ListPage::ticks_changed, this, [this] { update_po_module_status(); });
    // The row source is set last: the footer label and the handlers above are in place by then, so
    // a signal sent for the first rows finds them ready.
    show_lists();
}

void PurchaseOrderModule::build_toolbar() {
    const std::map<std::string, std::function<void()>> commands = {
        {"import_pdf_button", [this] { import_pdf(); }},
        {"import_folder_button", [this] { import_folder(); }},
        {"export_report_toolbar_button", [this] { export_report(); }},
        {"delete_po_button", [this] { delete_selected_po(); }},
        {"edit_po_button", [this] { edit_selected_po_item(); }},
        {"compare_po_button", [this] { show_selected_po_history(); }},
        {"quick_po_status_button", [this] { quick_update_po_status(); }},
    };
    for (const ToolbarButton& spec : TOOLBAR) {
        // The specs and the command map meet here by widget_key, so a button added to TOOLBAR also
        // needs its command in the map above.
        QPushButton* push =
            page_->add_action(spec.text_key, commands.at(spec.widget_key), QString::fromLatin1(spec.widget_key));
        // The permission is read once, when the button is built; for the export button it is read
        // again after each export.
        push->setEnabled(allowed(spec.permission));
        buttons_[spec.widget_key] = push;
    }
}

void PurchaseOrderModule::build_footer() {
    QWidget* footer = page_->footer();
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Both labels start with fixed texts: translate() replaces the caption, and
    // update_footer_total() the number.
    footer_total_ = new QLabel(QStringLiteral("Filtered Total"));
    footer_qty_ = new QLabel(QStringLiteral("0"));
    footer_qty_->setObjectName(QStringLiteral("po_list_total_qty"));
    // The caption goes under the total_cost column and the summed quantity under total_qty, so the
    // words stand beside the number they describe. Both keys have to match column keys of the
    // table.
    auto* totals = build_table_footer(footer, page_->table(), {{QStringLiteral("total_cost"), footer_total_},
                                                              {QStringLiteral("total_qty"), footer_qty_}});
    totals->setObjectName(QStringLiteral("po_list_summary_canvas"));
    align_column_footer(host_, page_->table(), totals);
    column->addWidget(totals);
    column->addSpacing(8);
    auto* detail_heading = section_heading(footer);
    labels_["detail_section"] = detail_heading;
    column->addWidget(detail_heading);
    column->addSpacing(4);
    auto* hint = new QLabel(footer);
    labels_["detail_hint_label"] = hint;
    column->addWidget(hint);
    // The cast result is used directly, so the page's footer must have a box layout.
    qobject_cast<QBoxLayout*>(footer->layout())->addLayout(column, 1);
}

DataTable* PurchaseOrderModule::orders_tree() const { return page_ ? page_->table() : nullptr; }

DataTableModel* PurchaseOrderModule::list_model() const { return page_ ? page_->table()->table_model() : nullptr; }

void PurchaseOrderModule::translate() {
    // Each part is tested first, so translate() may run before build_page() has made the widgets
    // or while no detail window is open. The status line comes last because its text is put
    // together from a translation and the current counts.
    if (page_) page_->translate();
    if (auto it = labels_.find("detail_section"); it != labels_.end() && it->second)
        it->second->setText(app_.t("detail_section"));
    if (auto it = labels_.find("detail_hint_label"); it != labels_.end() && it->second)
        it->second->setText(app_.t("po_detail_hint"));
    if (footer_total_) footer_total_->setText(app_.t("table_columns_filtered_total"));
    if (detail_) detail_->translate();
    update_po_module_status();
}

std::optional<QString> PurchaseOrderModule::status_line() const {
    // Every count falls back to 0 while its source is absent, so a value is returned in each case;
    // update_po_module_status() relies on that when it dereferences the result. \"total\" counts
    // the rows in shown_, \"filtered\" the rows the page shows, and \"checked\" ticked ids, which
    // stand for orders and not for rows.
    return app_.t("po_status_summary", {{"total", static_cast<int>(shown_ ? shown_->rows.size() : 0)},
                                        {"filtered", static_cast<int>(page_ ? page_->shown_count() : 0)},
                                        {"checked", static_cast<int>(page_ ? page_->ticked_ids().size() : 0)}});
}

void PurchaseOrderModule::update_po_module_status() {
    if (page_) page_->set_status(*status_line());
}

QLabel* PurchaseOrderModule::status_line_label() const { return page_ ? page_->status_label() : nullptr; }

void PurchaseOrderModule::update_footer_total() {
    // Either may be missing before build_page() has finished, and then there is nothing to write
    // to. The sum is made afresh over the shown rows, so it follows the filter; a row without
    // total_qty passes a null value to po_total_number().
    if (!footer_qty_ || !page_) return;
    double total = 0.0;
    for (std::size_t at = 0; at < page_->shown_count(); ++at)
        total += orders::po_total_number(page_->shown_row(at).value("total_qty", Json()));
    footer_qty_->setText(qs(orders::format_po_total(total)));
}

// ---- filters ----

void PurchaseOrderModule::add_po_filter_row() {
    if (bar_) bar_->add_filter_row();
}

void PurchaseOrderModule::clear_po_filters() {
    if (bar_) bar_->clear_filters();  // applies through filters_committed
}

void PurchaseOrderModule::on_po_search_submit() {
    if (bar_) bar_->commit();  // applies through filters_committed
}

void PurchaseOrderModule::show_lists() {
    // The callback looks through shown_ at each call and does not hold a snapshot of its own.
    // Swapping shown_ is therefore enough to give the page new rows, but the page has to be told
    // the new count right after. A returned reference is good only while a snapshot holding that
    // row is alive.
    if (!page_) return;
    // The page reads the rows the module holds of the store: a note moves them on.
    page_->set_row_source(shown_->rows.size(), [this](std::size_t row) -> const Record& { return *shown_->rows[row]; });
}

void PurchaseOrderModule::apply_filters_and_sort() {
    if (!page_) return;
    // The rows are the same ones; reporting them as replaced leaves the filtering and sorting to
    // the page.
    page_->rows_replaced(shown_->rows.size());
}

// Callers move their handle in, since a copy kept by them would raise use_count() above 1 and
// nothing would be posted. With one holder, a snapshot of 999 rows is freed as this call ends, and
// one of 1000 rows goes to the lane.
void PurchaseOrderModule::free_rows_later(data::Snapshot rows) {
    // Freeing tens of thousands of rows takes longer than a frame; a few are freed here.
    if (!rows || rows.use_count() > 1 || rows->rows.size() < 1000) return;
    app_.runner().lane(LIST_FREE_LANE).post([rows = std::move(rows)]() mutable { rows.reset(); },
                                            TaskRunner::AtClose::Drop);
}

void PurchaseOrderModule::take_store_note(const data::RecordChange& change, const data::Snapshot& after) {
    // Versions only move forward here: with version 7 shown, notes that carry 6 or 7 are ignored
    // and one that carries 8 is taken.
    if (!shown_ || after->version <= shown_->version) return;  // shown already
    // shown_ moves on before any call to the page, whose row callback reads through it. The old
    // snapshot is kept in `before` because removed rows can be placed only by their old positions.
    data::Snapshot before = std::exchange(shown_, after);
    digits_.clear();
    if (page_) {
        // Step-by-step updates fit only if the change starts at the version that was shown. With 7
        // shown and a change from 8 to 9, the step to 8 was missed here, so the page takes all
        // rows anew.
        if (change.reloaded || change.from != before->version) {
            page_->rows_replaced(after->rows.size());
        } else {
            // The store keeps the order of the rows that stay and puts new ones last.
            std::vector<std::size_t> gone;
            // Ids that the old snapshot does not hold are skipped, as the page never had a row for
            // them.
            for (const std::string& id : change.removed)
                if (const auto at = before->positions.find(id)) gone.push_back(*at);
            // Removals come first: the positions used below are those of the new snapshot, where
            // the gaps are already closed.
            if (!gone.empty()) page_->rows_removed(std::move(gone));
            std::vector<std::size_t> changed;
            for (const std::string& id : change.changed)
                if (const auto at = after->positions.find(id)) changed.push_back(*at);
            // Changed rows are found in the new snapshot, and the page has to have taken the
            // removals for these numbers to fit its own.
            if (!changed.empty()) page_->rows_changed(changed);
            // What is still missing at the end must be new. From 10 rows with 2 removed the page
            // counts 8; if the new snapshot has 11, the last 3 are appended.
            if (page_->row_count() < after->rows.size()) page_->rows_appended(after->rows.size() - page_->row_count());
        }
    }
    free_rows_later(std::move(before));
}

void PurchaseOrderModule::on_tree_heading_click(const QString& column) {
    if (!page_) return;
    // The tick column answers to both names, its key in this list and the key of the shared tick
    // column. A click there toggles ticks and never sorts.
    if (column == QLatin1String("export_flag") || column == TICK_COLUMN) {
        page_->toggle_shown_ticks();
        return;
    }
    if (column == IMAGE_COLUMN) return;
    // bar_ is set together with page_ in build_page(), so the check of page_ above covers it as
    // well.
    bar_->on_heading_click(column);  // applies through sort_changed
}

ListStateDescriptor* PurchaseOrderModule::list_state() {
    if (!page_) return nullptr;
    // Bound anew at each call, so it refers to the current page. The pointer returned is to a
    // member: the module owns it and callers must not delete it.
    descriptor_.bind(*page_, host_);
    return &descriptor_;
}

// ---- ticks and selection ----

std::set<std::int64_t> PurchaseOrderModule::checked_order_ids() const {
    return page_ ? orders::po_ticked_order_ids(page_->index()) : std::set<std::int64_t>{};
}

void PurchaseOrderModule::set_checked_order_ids(const std::set<std::int64_t>& order_ids) {
    if (!page_) return;
    // Only the ticks that change, each repaints the tick cells.
    const std::set<std::int64_t> before = checked_order_ids();
    // With 1 and 2 ticked and {2, 3} wanted, this loop clears 1, the next one sets 3, and 2 is not
    // touched. A tick that does not parse as a whole number cannot be in the wanted set and is
    // cleared too.
    for (const std::string& tick : page_->ticked_ids()) {
        const auto id = parse_whole_number(Json(tick));
        if (!id || !order_ids.contains(*id)) page_->set_ticked(tick, false);
    }
    for (std::int64_t id : order_ids)
        if (!before.contains(id)) page_->set_ticked(std::to_string(id), true);
}

std::vector<std::int64_t> PurchaseOrderModule::command_targets() const {
    // Before the page exists an empty index takes its place, which leaves the selected order as
    // the only possible target.
    static const ListIndex no_rows;
    return orders::po_command_targets(page_ ? page_->index() : no_rows, list_.selected_order_id());
}

std::string PurchaseOrderModule::selected_item_id() const { return page_ ? page_->selected_id() : std::string(); }

void PurchaseOrderModule::on_selection_changed() {
    // When nothing is selected, list_ keeps the order it had, so commands that read
    // selected_order_id() still see the last one. clear_order_details() is where that selection is
    // dropped.
    if (const Record* row = page_ ? page_->selected_row() : nullptr) list_.select_row(*row);
}

bool PurchaseOrderModule::select_order_row(std::int64_t order_id) {
    if (!page_) return false;
    // Only shown rows are searched: an order hidden by the filter gives false and leaves the
    // selection as it was. If an order has several rows, the first one shown is selected.
    for (std::size_t at = 0; at < page_->shown_count(); ++at) {
        const Record& row = page_->shown_row(at);
        if (orders::po_base_order_id(row) != order_id) continue;
        page_->select_id(orders::po_tree_item_display_id(row));
        page_->table()->setFocus();
        return true;
    }
    return false;
}

Json PurchaseOrderModule::capture_selection() const {
    const std::string item = selected_item_id();
    // No selection is saved as null, which restore_selection() passes over because it accepts text
    // only.
    return item.empty() ? Json() : Json(item);
}

void PurchaseOrderModule::restore_selection(const Json& selection) {
    if (selection.is_string() && page_) page_->select_id(selection.get<std::string>());
}

ModuleDescriptor PurchaseOrderModule::descriptor() const {
    ModuleDescriptor described;
    described.page = {"Content", 0, false};
    described.build_place = 0;
    described.preload = true;
    // The cast below is right only if the shell calls this entry with the module that supplied the
    // descriptor. The rows are collected from the page first, and the second function turns them
    // into a builder for the export.
    described.report_scopes.push_back(
        {"purchase_order", 0,
         [](ShellModule& module) { return static_cast<PurchaseOrderModule&>(module).ticked_report_rows(); },
         purchase_order_report_rows});
    return described;
}

std::vector<Record> PurchaseOrderModule::offered_report_rows() const {
    std::vector<Record> rows;
    if (!page_) return rows;
    rows.reserve(page_->shown_count());
    // Takes every shown row, ticked or not, in the order of the page. The rows are copied, so
    // later store changes do not reach them.
    for (std::size_t at = 0; at < page_->shown_count(); ++at) rows.push_back(page_->shown_row(at));
    return rows;
}

std::vector<Record> PurchaseOrderModule::ticked_report_rows() const {
    std::vector<Record> ticked;
    if (!page_) return ticked;
    for (std::size_t at = 0; at < page_->shown_count(); ++at) {
        const Record& row = page_->shown_row(at);
        // A row has to be shown and ticked: an order that was ticked and then filtered out is left
        // out of the export. One tick brings in each shown row of that order.
        if (page_->is_ticked(std::to_string(orders::po_base_order_id(row)))) ticked.push_back(row);
    }
    return ticked;
}

// ---- the orders as the page holds them ----

std::vector<Record> PoOrderView::all_orders() const { return module_.store_.copies(); }
// This is a reference into list_, whose versions are replaced by a load or by stored versions, so
// it should not be kept across either. all_orders() above gives copies instead.
const orders::Records& PoOrderView::all_order_versions() const { return module_.list_.all_order_versions(); }
std::set<std::int64_t> PoOrderView::checked_order_ids() const { return module_.checked_order_ids(); }
void PoOrderView::set_checked_order_ids(const std::set<std::int64_t>& order_ids) {
    module_.set_checked_order_ids(order_ids);
}
std::optional<std::int64_t> PoOrderView::selected_order_id() const { return module_.list_.selected_order_id(); }

// ---- loading ----

std::optional<LoaderTraits> PurchaseOrderModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    // The read looks at the cache entry itself: it holds typed lists, rebuilt with fresh seasons.
    traits.unforced_read = UnforcedRead::Nothing;
    // A large store takes as long as it takes: a result dropped after a fixed time would only be read again.
    traits.timeout_ms = std::nullopt;
    // A forced load follows a write (import, edit, delete): a read that began
    // before it would miss it.
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;  // the read writes the entry with the lists it built
    return traits;
}

Record PurchaseOrderModule::capture_load_scope(const LoadRequest&) {
    // The seasons of the tech-pack records once loaded; before, the read looks them up itself.
    Record seasons = Record::object();
    const data::Snapshot tech_packs = app_.records<data::techpack::TechPackStore>().snapshot();
    if (tech_packs->loaded)
        for (auto& [style, season] : data::techpack::tech_pack_style_seasons(*tech_packs)) seasons[style] = std::move(season);
    return Record{{"style_seasons", std::move(seasons)}, {"startup_preload_running", app_.startup_preload_running()}};
}

ModuleRead PurchaseOrderModule::module_read() const {
    // The wants are taken from the page now, because the returned function runs on a worker and
    // must not touch widgets. Without a page, only the key of the default sort is asked for.
    ListIndexWants wants;
    if (page_) wants = page_->wants();
    else wants.sort_keys = {orders::PO_DEFAULT_SORT.key};
    return [wants = std::move(wants)](const LoadInput& input) -> Record {
        // A style's season: the tech packs in memory, else the cached look-up
        // (which reads the tech-pack records only when memory and cache know none).
        data::orders::OrderListRead read;
        if (input.scope.contains("style_seasons") && input.scope["style_seasons"].is_object())
            for (const auto& [style, season] : input.scope["style_seasons"].items())
                if (season.is_string()) read.known_seasons[style] = season.get<std::string>();
        read.startup_preload_running = input.scope.value("startup_preload_running", false);
        read.cache = input.cache;
        // The close ends the read between its steps: its result would be dropped.
        read.stopped = [&stopping = input.stopping] { return stopping.load(); };
        // Copied out here because `read` is moved into the reader on the next line, and the checks
        // below still need the function.
        const std::function<bool()> stopped = read.stopped;
        data::orders::OrderListReader reader(input.data, std::move(read));
        orders::OrderLists lists;
        std::optional<Record> entry;
        // There are three ways to the lists: an entry with both enriched versions and rows, an
        // entry without them that is rebuilt from its order_versions, and the source itself. A
        // forced request leaves `entry` empty and so ends at the source, as does an entry that is
        // not an object.
        if (!input.request.force && input.cache) entry = input.cache->load_main_ui_session_cache(data::orders::ORDER_CACHE_KEY);
        if (stopped()) return Record();
        if (entry && entry->is_object() && entry->value("all_order_versions", Json()).is_array() &&
            entry->value("all_orders", Json()).is_array()) {
            // Enriched versions as stored; the rows are rebuilt so that seasons are taken afresh.
            lists = reader.from_enriched(data::orders::order_records_of((*entry)["all_order_versions"]));
        } else if (entry && entry->is_object()) {
            lists = reader.from_source(data::orders::order_records_of(entry->value("order_versions", Json())));
        } else {
            orders::Records source = data::fetch_order_records_from_source(input.data);
            if (stopped()) return Record();
            // The source versions are copied before the reader takes them over, so that the entry
            // can store them as they were read. Without a cache the copy is spared.
            Json stored_source = input.cache ? Json(source) : Json();
            lists = reader.from_source(std::move(source));
            if (stopped()) return Record();
            // The entry is written only on the way through the source, after the stop check above;
            // lists built from an entry are not written back here.
            if (input.cache)
                input.cache->save_main_ui_session_cache(
                    data::orders::ORDER_CACHE_KEY, Record{{"order_versions", std::move(stored_source)},
                                             {"all_order_versions", lists.versions},
                                             {"all_orders", lists.display_rows}});
        }
        if (stopped()) return Record();
        LoadedLists loaded;
        loaded.seasons = reader.seasons();
        // The versions are taken out first, since the next line hands the rest of `lists` over.
        loaded.versions = std::move(lists.versions);
        loaded.rows = data::orders::order_store_rows(std::move(lists));
        // The texts the page filters and sorts by, read here rather than on the user-interface thread.
        loaded.texts.set_reader(orders::po_list_index_reader(loaded.rows));
        // The texts are made for these rows in this order, so they are of use only while the store
        // holds the same rows; apply_module_data() checks that before it passes them on.
        loaded.texts.reset(loaded.rows.size());
        loaded.texts.make(wants);
        // The typed lists stay parked, and the record returned is what apply_module_data() later
        // trades in for them.
        return input.park(std::move(loaded));
    };
}

void PurchaseOrderModule::apply_module_data(const Record& payload) {
    std::optional<LoadedLists> loaded = app_.load_results().take<LoadedLists>(payload);
    // A payload with no parked lists behind it changes nothing: store, page and seasons stay as
    // they are.
    if (!loaded) return;
    seasons_ = std::make_shared<const std::map<std::string, std::string>>(std::move(loaded->seasons));
    // Only the versions go to list_; the other two lists stay empty because the rows live in the
    // store.
    list_.set_lists(orders::OrderLists{std::move(loaded->versions), {}, {}});
    list_.free_replaced();
    const std::size_t count = loaded->rows.size();
    // A write the store took while this read or a load of its own ran goes over these rows: then
    // the texts made with them no longer fit, and the page makes its own.
    bool texts_fit = !store_.loading();
    // Every view of the store takes the rows; this page at once, with the texts made beside them.
    texts_fit = store_.replace(std::move(loaded->rows)) && texts_fit;
    // The snapshot is read back from the store, which may hold other rows than the ones just
    // passed in. If a note has already brought shown_ to this snapshot, the exchange swaps it for
    // itself, and free_rows_later() sees a second holder and leaves it alone.
    data::Snapshot before = std::exchange(shown_, store_.snapshot());
    digits_.clear();
    if (page_) {
        if (texts_fit && shown_->rows.size() == count)
            page_->rows_replaced(count, std::move(loaded->texts));
        else
            page_->rows_replaced(shown_->rows.size());
    }
    free_rows_later(std::move(before));
    if (!payload.value("silent", false))
        app_.set_status(app_.t("loaded_orders", {{"count", static_cast<int>(shown_->rows.size())}}));
}

orders::SeasonLookup PurchaseOrderModule::known_seasons() const {
    // The function holds the map of this moment and not the module, so a later replacement of
    // seasons_ does not change its answers. Codes are normalised before the look-up, and an
    // unknown style gives an empty text.
    return [seasons = seasons_](const std::string& code) {
        const std::string style = normalize_style_identifier(Json(code));
        if (!seasons) return std::string();
        auto found = seasons->find(style);
        return found == seasons->end() ? std::string() : found->second;
    };
}

namespace {

// Copies of the rows of one style each whose season `season_of` changes (a row of an
// order without style codes keeps its own), keyed by display id, over `changed`.
// `only`: the rows of these styles (normalised) alone.
void rows_with_seasons(const data::Snapshot& rows, const orders::SeasonLookup& season_of,
                       std::map<std::string, Record>& changed, const std::set<std::string>* only = nullptr) {
    for (const data::StoredRecord& row : rows->rows) {
        const std::string id = orders::po_tree_item_display_id(*row);
        // The \"::\" in the display id marks the rows that carry a single style; other ids are
        // passed over and keep their season.
        if (id.find("::") == std::string::npos) continue;
        const std::string style = record_trimmed(*row, "style");
        if (only && !only->contains(normalize_style_identifier(Json(style)))) continue;
        std::string season = season_of(style);
        const auto found = row->find("season");
        // An equal season is skipped, so unchanged rows are not copied. A season that is missing
        // or not text counts as different, even if the new one is empty, and a style the look-up
        // does not know gets an empty season.
        if (found != row->end() && found->is_string() && found->get_ref<const std::string&>() == season) continue;
        // An entry already in `changed` is kept and only its season is set. show_saved_edit()
        // depends on this, as its patched fields would otherwise be lost under a copy of the older
        // row.
        auto [at, added] = changed.try_emplace(id, *row);
        at->second["season"] = std::move(season);
    }
}

std::vector<Record> values_of(std::map<std::string, Record> rows) {
    std::vector<Record> values;
    values.reserve(rows.size());
    // The records are moved out, so the map is taken by value, and callers that are done with
    // theirs move it in. The result is in the order of the display ids.
    for (auto& [id, row] : rows) values.push_back(std::move(row));
    return values;
}

}  // namespace

void PurchaseOrderModule::save_cache_entry() {
    // The function given to the cache holds its own versions and the store's snapshot of this
    // moment, so it does not read the module when it is called.
    app_.main_ui_cache().save_main_ui_session_cache_coalesced(
        key(), [versions = list_.all_order_versions(), rows = store_.snapshot(), cache = &app_.main_ui_cache()] {
            // Starts from the entry already stored, so its other fields, such as order_versions,
            // are kept and only the two lists are replaced. A missing entry or one that is not an
            // object starts as an empty object.
            Record entry = cache->load_main_ui_session_cache(data::orders::ORDER_CACHE_KEY).value_or(Record::object());
            if (!entry.is_object()) entry = Record::object();
            entry["all_order_versions"] = versions;
            Json all = Json::array();
            for (const data::StoredRecord& row : rows->rows) all.push_back(*row);
            entry["all_orders"] = std::move(all);
            return entry;
        });
}

void PurchaseOrderModule::follow_tech_pack_seasons(const data::RecordChange& change, const data::Snapshot& records) {
    // Until orders are loaded there are no rows to bring up to date, and the next load takes the
    // seasons of the tech packs by itself.
    if (list_.all_order_versions().empty() || !shown_->loaded) return;
    std::map<std::string, std::string> found;
    if (change.reloaded) {
        found = data::techpack::tech_pack_style_seasons(*records);
    } else {
        std::vector<std::string> ids = change.added;
        ids.insert(ids.end(), change.changed.begin(), change.changed.end());
        // Only added and changed tech packs are looked up; a note with nothing but removals ends
        // here and the rows keep their seasons.
        if (ids.empty()) return;
        found = data::techpack::tech_pack_style_seasons(*records, ids);
    }
    // The change is made in a copy, because look-ups handed out by known_seasons() still share the
    // old map.
    auto seasons = std::make_shared<std::map<std::string, std::string>>(seasons_ ? *seasons_
                                                                                : std::map<std::string, std::string>{});
    std::set<std::string> moved;
    for (auto& [style, season] : found) {
        std::string& known = (*seasons)[style];
        // Only real differences count. With A at S1 and B at S2 known, finding A at S1 and B at S3
        // marks B alone. A new style whose season is empty equals the fresh empty entry and is not
        // marked.
        if (known == season) continue;
        known = std::move(season);
        moved.insert(style);
    }
    if (moved.empty()) return;
    seasons_ = seasons;
    std::map<std::string, Record> changed;
    // seasons_ has to be replaced before this call, since known_seasons() reads it. Passing
    // `moved` limits the work to rows of the styles that changed.
    rows_with_seasons(store_.snapshot(), known_seasons(), changed, &moved);
    if (changed.empty()) return;
    // Every view of the store shows the new seasons.
    store_.upsert(values_of(std::move(changed)));
    save_cache_entry();
}

bool PurchaseOrderModule::data_loaded() const { return app_.module_data_loaded(std::string(key())); }

bool PurchaseOrderModule::loading() const { return app_.module_data_loading(std::string(key())); }

void PurchaseOrderModule::refresh_orders(bool force, std::function<void()> done) {
    app_.ensure_module_data_loaded(std::string(key()), force, std::move(done));
}

void PurchaseOrderModule::reload_orders_silently(std::function<void()> done) {
    // The force mark makes module_read() go past the cache entry, so the rows come from the source
    // and include what was just written.
    LoadRequest request;
    request.force = true;
    request.silent = true;
    app_.load_module_data(std::string(key()), request, std::move(done));
}

void PurchaseOrderModule::show_saved_edit(std::int64_t order_id, const std::string& status, bool active,
                                          const std::string& style, const std::string& season_display) {
    // Brings a saved edit onto the page without a load: the same fields are laid over the order's
    // versions in list_ and over its rows in the store. The editor shown is the display name, then
    // the email, then \"-\" if both are empty.
    std::string editor = record_trimmed(app_.current_user(), "display_name");
    if (editor.empty()) editor = record_trimmed(app_.current_user(), "email");
    const Record fields{{"status", status},
                        {"is_active", active},
                        {"active", active ? "Active" : "Inactive"},
                        {"updated_at", now_local_text()},
                        {"latest_user", editor.empty() ? std::string("-") : editor}};
    list_.patch_order(order_id, fields);
    std::map<std::string, Record> changed;
    // An order can have several rows, and each is patched in a copy because the stored records are
    // shared with snapshots.
    for (const data::StoredRecord& row : store_.rows_of_orders({order_id})) {
        Record patched = *row;
        for (const auto& [field, value] : fields.items()) patched[field] = value;
        changed.emplace(orders::po_tree_item_display_id(patched), std::move(patched));
    }
    const std::string code = normalize_style_identifier(Json(style));
    // A style that normalises to nothing cannot have a season, so the edit then touches only the
    // order's own rows.
    if (!code.empty()) {
        auto seasons = std::make_shared<std::map<std::string, std::string>>(seasons_ ? *seasons_
                                                                                    : std::map<std::string, std::string>{});
        (*seasons)[code] = season_display;
        seasons_ = seasons;
        // The season over the patched rows of the order, and the rows of the style's other orders.
        data::RecordSnapshot patched_rows;
        // Builds a temporary snapshot in which the patched rows stand in place of the stored ones,
        // so that seasons are compared against the order's new state. Rows without a patch are
        // shared and not copied.
        for (const data::StoredRecord& row : store_.snapshot()->rows) {
            const auto at = changed.find(orders::po_tree_item_display_id(*row));
            patched_rows.rows.push_back(at == changed.end() ? row : std::make_shared<const Record>(at->second));
        }
        // No set of styles is passed, so every row is compared with the known seasons, not just
        // those of the edited style; rows that already agree stay out of `changed`.
        rows_with_seasons(std::make_shared<const data::RecordSnapshot>(std::move(patched_rows)), known_seasons(),
                          changed);
    }
    // Every view of the store shows the saved order at once.
    if (!changed.empty()) store_.upsert(values_of(std::move(changed)));
}

void PurchaseOrderModule::remove_deleted_orders(const std::set<std::int64_t>& order_ids,
                                                const std::set<std::int64_t>& version_ids) {
    list_.remove_orders(order_ids, version_ids);
    // The row ids are looked up in the store by order. If it holds no rows of these orders, no
    // removal is sent to its subscribers.
    const std::vector<std::string> gone = store_.ids_of_orders(order_ids);
    if (!gone.empty()) store_.remove(gone);
}

void PurchaseOrderModule::take_stored_versions(orders::Records stored, const std::map<std::string, std::string>& seasons) {
    if (stored.empty()) return;
    if (!seasons.empty()) {
        auto known = std::make_shared<std::map<std::string, std::string>>(seasons_ ? *seasons_
                                                                                  : std::map<std::string, std::string>{});
        // emplace() keeps a season that is already known, so the seasons given here only fill
        // gaps: with A known at S1, an incoming A at S2 is ignored and a new B is added.
        for (const auto& [style, season] : seasons) known->emplace(style, season);
        seasons_ = known;
    }
    // The POs the stored versions belong to: each one's rows are made again over all its versions.
    std::set<std::string> groups;
    std::set<std::int64_t> stored_ids;
    for (const Record& version : stored) {
        groups.insert(orders::purchase_order_history_group_key(version));
        stored_ids.insert(orders::row_order_id(version));
    }
    orders::Records versions = std::move(stored);
    // Two sets are built from here. `versions` becomes the full list and `of_groups` only the POs
    // touched. With 12 stored, and 11 of the same PO, an older 12 and 30 of another PO in the
    // list, `versions` gets 12, 11 and 30, and `of_groups` gets 12 and 11.
    orders::Records of_groups = versions;
    for (const Record& version : list_.all_order_versions()) {
        // The stored version takes the place of the one with the same order id, so the older copy
        // is left out of both sets.
        if (stored_ids.contains(orders::row_order_id(version))) continue;
        versions.push_back(version);
        if (groups.contains(orders::purchase_order_history_group_key(version))) of_groups.push_back(version);
    }
    // Their rows now (a version another replaced among them) and the rows to come.
    std::set<std::int64_t> order_ids;
    // Order ids come from two sides, the versions that will have rows and the rows now in the
    // store. Without the second, a row whose version is no longer in the set would stay on the
    // page beside the new ones.
    for (const Record& version : of_groups) order_ids.insert(orders::row_order_id(version));
    for (const data::StoredRecord& row : store_.snapshot()->rows)
        if (groups.contains(orders::purchase_order_history_group_key(*row))) order_ids.insert(orders::po_base_order_id(*row));
    // The newest first, as the list reads them.
    data::orders::sort_versions_newest_first(versions);
    data::orders::sort_versions_newest_first(of_groups);
    // This comes after the loop over all_order_versions(), which reads the very list that is
    // replaced here.
    list_.set_lists(orders::OrderLists{std::move(versions), {}, {}});
    list_.free_replaced();
    // known_seasons() is called after seasons_ has taken the new styles, so the rows made here
    // already show them. Rows of other POs are not rebuilt.
    store_.replace_orders(order_ids,
                          data::orders::order_store_rows(orders::lists_of_enriched_versions(std::move(of_groups),
                                                                                            known_seasons())));
    save_cache_entry();
}

// ---- detail ----

void PurchaseOrderModule::open_po_detail_window(std::optional<std::int64_t> order_id) {
    // The selected row is read even when an order id is given: list_ then follows the page's
    // selection, while the id passed in decides what is loaded. Without an id the selected row
    // supplies it, and with neither the user is asked to pick one.
    const Record* selected = page_ ? page_->selected_row() : nullptr;
    if (!order_id) {
        if (!selected) {
            QMessageBox::warning(app_.main_window(), app_.t("module_purchase_order_title"), app_.t("po_select_one_first"));
            return;
        }
        order_id = list_.select_row(*selected);
        if (!order_id) return;
    } else if (selected) {
        list_.select_row(*selected);
    }
    // There is one detail window at a time; an open one is brought to the front and given the
    // other order.
    if (detail_) {
        detail_->raise();
        detail_->activateWindow();
        load_order(*order_id);
        return;
    }
    detail_ = new PoDetailWindow(*this, app_.main_window());
    QObject::connect(detail_, &PoDetailWindow::closed, this, [this] { close_po_detail_window(); });
    detail_->translate();
    // A saved tab that is missing or not text falls back to the header tab. Closing the window
    // sets the saved tab to \"header\", so a window opened again starts there.
    const Json& saved_tab = app_.ui_state().contains("notebook_tab") ? app_.ui_state()["notebook_tab"] : Json();
    detail_->select_tab(saved_tab.is_string() ? saved_tab.get<std::string>() : "header");
    detail_->place_inside(app_.main_window());
    detail_->show();
    load_order(*order_id);
}

void PurchaseOrderModule::close_po_detail_window() {
    if (!detail_) return;
    PoDetailWindow* window = detail_;
    // Cleared before the window goes, so a detail read that lands in the meantime finds no window
    // to fill. deleteLater() is needed because this runs from the window's own closed signal.
    detail_ = nullptr;
    current_detail_ = Record::object();
    app_.ui_state()["notebook_tab"] = "header";
    window->deleteLater();
}

void PurchaseOrderModule::load_order(std::int64_t order_id, bool announce) {
    // The read runs on a worker; only the newest request reaches the window.
    const std::uint64_t token = ++detail_token_;
    read_order_detail(order_id, [this, token, announce](std::optional<Record> detail, std::string error) {
        if (token != detail_token_) return;
        // Set before the result is looked at, so the two tokens are equal once the newest read has
        // landed, even if it failed or found nothing.
        detail_shown_token_ = token;
        if (!error.empty()) {
            // A failed read only reports its error; current_detail_ and the window keep the order
            // they had.
            app_.set_status(qs(error));
            return;
        }
        if (!detail) return;
        current_detail_ = *detail;
        const Json& header = current_detail_.contains("header") ? current_detail_["header"] : Json();
        if (detail_) {
            // The items given to the window are narrowed by the list's filter field and committed
            // search; before the filter bar exists, empty values are used.
            const FilterSortValues search = bar_ ? bar_->values() : FilterSortValues{};
            detail_->show_order(current_detail_, list_.filtered_detail_items(current_detail_, search.filter_field,
                                                                             search.search_committed));
        }
        if (announce)
            app_.set_status(
                app_.t("viewing_po", {{"po_number", header.is_object() ? record_text(header, "po_number") : ""}}));
    });
}

void PurchaseOrderModule::read_order_detail(std::int64_t order_id, DetailLanded landed) {
    struct Read {
        std::optional<Record> detail;
        std::string error;
    };
    // The worker reads through a snapshot of the data context, and `landed` gets the detail and
    // the error text apart. An empty detail with no error means that nothing was found.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), order_id] {
            Read read;
            try {
                read.detail = data::fetch_order_detail_from_source(*ctx, order_id);
            } catch (const std::exception& failure) {
                read.error = failure.what();
                // Callers tell a failure by a non-empty error, so an exception without a message
                // still needs some text.
                if (read.error.empty()) read.error = "unknown error";
            }
            return read;
        },
        [landed = std::move(landed)](Read read) { landed(std::move(read.detail), std::move(read.error)); });
}

void PurchaseOrderModule::clear_order_details() {
    // Drops the kept detail and the selection in list_; an open window is cleared and stays open.
    current_detail_ = Record::object();
    list_.clear_selection();
    if (detail_) detail_->clear();
}

// ---- commands ----

void PurchaseOrderModule::import_pdf() { import_->import_pdf(); }
void PurchaseOrderModule::import_folder() { import_->import_folder(); }
void PurchaseOrderModule::import_paths(std::vector<std::filesystem::path> paths) { import_->import_paths(std::move(paths)); }
void PurchaseOrderModule::delete_selected_po() { delete_->delete_selected_po(); }
void PurchaseOrderModule::quick_update_po_status() { quick_status_->quick_update_po_status(); }
void PurchaseOrderModule::start_quick_po_status_worker(std::vector<std::int64_t> order_ids, std::string status) {
    quick_status_->start(std::move(order_ids), std::move(status));
}
bool PurchaseOrderModule::quick_status_running() const { return quick_status_->running(); }
void PurchaseOrderModule::edit_selected_po_item() { edit_->edit_selected_po_item(); }

// ---- history ----

void PurchaseOrderModule::show_selected_po_history() {
    if (!allowed("action.purchase_order.compare_po")) return;
    // One history report at a time: the flag is set before the worker starts and cleared as soon
    // as its result lands, ahead of every return there.
    if (history_running_) return;
    const QString title = app_.t("po_history_title");
    std::optional<std::int64_t> order_id;
    // The row selected on the page comes first. The order kept in list_ is the fallback, used only
    // when its id is above zero.
    if (const std::string item = selected_item_id(); !item.empty()) order_id = orders::po_tree_item_order_id(item);
    if (!order_id && list_.selected_order_id().value_or(0) > 0) order_id = list_.selected_order_id();
    if (!order_id) {
        QMessageBox::warning(app_.main_window(), title, app_.t("po_history_need_one"));
        return;
    }
    // The report reads one stored detail per version: on a worker, over copies.
    history_running_ = true;
    struct Report {
        std::string report, error;
    };
    // Versions, orders and texts are captured by value, so edits made while the worker runs do not
    // reach the report.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id = *order_id, versions = list_.all_order_versions(),
         orders_copy = store_.copies(), texts = app_.texts()] {
            Report out;
            std::string& report = out.report;
            std::string& error = out.error;
            try {
                report = orders::build_po_history_report(
                    id, versions, orders_copy,
                    [&ctx](std::int64_t detail_id) { return data::fetch_order_detail_from_source(*ctx, detail_id); },
                    texts);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            return out;
        },
        [this](const Report& out) {
            const std::string& report = out.report;
            const std::string& error = out.error;
            history_running_ = false;
            const QString title = app_.t("po_history_title");
            if (!error.empty()) {
                QMessageBox::warning(app_.main_window(), title, qs(error));
                return;
            }
            const QString text = qs(report);
            // These two outcomes arrive as ordinary report text and are recognised by comparing it
            // with the same translations, so the report builder has to return those texts
            // unaltered.
            if (text == app_.t("po_history_no_diff") || text == app_.t("po_history_no_versions")) {
                QMessageBox::information(app_.main_window(), title, text);
                return;
            }
            show_compare_report(app_.main_window(), app_.t("po_history_result_title"), text);
        });
}

// ---- export ----

void PurchaseOrderModule::export_report() {
    if (!allowed("action.purchase_order.export_report")) return;
    QWidget* window = app_.main_window();
    // Two separate warnings: here no row is shown at all, below there are rows but none of those
    // shown is ticked.
    if (!page_ || page_->shown_count() == 0) {
        QMessageBox::warning(window, app_.t("report_no_rows_title"), app_.t("report_no_rows_message"));
        return;
    }
    std::vector<Record> ticked = ticked_report_rows();
    if (ticked.empty()) {
        QMessageBox::warning(window, app_.t("report_no_checked_title"), app_.t("report_no_checked_message"));
        return;
    }
    auto* push = button("export_report_toolbar_button");
    // Disabled until the export ends, so that a second click does not start another one; the
    // function passed to start_report_export() enables it again.
    if (push) push->setEnabled(false);
    ReportExportRequest request;
    request.scope = "purchase_order";
    request.file_key = "report_filename_purchase_order";
    request.sheet_title = "PO Report";
    request.template_scope = "purchase_order";
    // The rows are moved into the builder and `ticked` is not used after this.
    request.built_rows.push_back(purchase_order_report_rows(std::move(ticked)));
    start_report_export(app_, this, std::move(request), choose_save_file, [this] {
        // The button is looked up again when the export ends, not held by pointer, and the
        // permission is read anew, so a right withdrawn in the meantime leaves it disabled.
        if (auto* push = button("export_report_toolbar_button"))
            push->setEnabled(allowed("action.purchase_order.export_report"));
    });
}

}  // namespace moravel::gui
