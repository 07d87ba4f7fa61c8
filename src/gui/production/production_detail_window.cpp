/*
 * Shows one production order in a window, lets its fields, batches, colour quantities and material
 * rows be edited, and stores the differences. The layout is built first; the colours, the material
 * rows and the factory names are loaded after it and land in widgets that exist by then. `opened_`
 * is the base of comparison and state_now() reads the inputs, so a save sends what differs between
 * the two. Batches, when there are some, decide the carton figures; otherwise the colours' ship
 * quantities do. A save writes material lines to the tech pack first and the order after, then
 * brings the session's stores up to date before the window closes or, on failure, stays open with
 * the edits.
 */
#include "gui/production/production_detail_window.h"

#include "data/production/materials_source.h"
#include "gui/production/production_cell_entry.h"
#include "gui/production/production_materials_tab.h"
#include "gui/widgets/edit_conflict_dialog.h"

#include "core/display.h"
#include "core/task_runner.h"
#include "core/text.h"
#include "data/bom/item_store.h"
#include "data/costing/style_store.h"
#include "data/orders/order_store.h"
#include "data/production/order_store.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/production/record.h"
#include "gui/shell/main_window.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/ui_state.h"
#include "gui/theme.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeView>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace moravel::gui {

namespace dprod = domain::production;

namespace {

// The positions matter: build() takes the titles by index, and edit_batch_cell() switches to tab
// 2, the ex-factory one. An entry put in the middle shifts both.
constexpr const char* PRODUCTION_DETAIL_TAB_KEYS[] = {
    "production_detail_tab_overview",   "production_detail_tab_po",      "production_detail_tab_ex_factory",
    "production_detail_tab_cutting",    "production_detail_tab_packing", "production_detail_tab_inspection",
    "production_detail_tab_materials",  "production_detail_tab_history"};

// The fields of a colour block, with their fixed labels' keys.
const std::vector<std::pair<std::string, const char*>>& detail_color_block_fields() {
    // Each key here must also stand in the `values` map of show_colors(), which reads it with at()
    // and would throw for an absent one. The order gives the place in the block: the first four
    // fill the upper row, the other three the lower.
    static const std::vector<std::pair<std::string, const char*>> fields = {
        {"size_range", "production_size_range_column"},
        {"size_scale", "production_size_scale_column"},
        {"order_qty", "production_order_qty_column"},
        {"ship_qty", "production_ship_qty_column"},
        {"over_short_ship_qty", "production_over_short_ship_qty_column"},
        {"over_short_ship_percent", "production_over_short_ship_percent_column"},
        {"unit_per_pack", "production_detail_unit_per_pack"}};
    return fields;
}

// The position of a column is used twice elsewhere: detail_line_item_widths() pairs its numbers
// with it, and show_colors() stretches section 4, the description. Moving or inserting a column
// means changing both.
const std::vector<std::pair<std::string, const char*>>& detail_line_item_columns() {
    static const std::vector<std::pair<std::string, const char*>> columns = {
        {"sku", "production_detail_item_sku"},          {"mfg_style", "production_detail_item_style"},
        {"mfg_color", "production_detail_item_color"},  {"size_desc", "production_detail_item_size"},
        {"description", "production_detail_item_description"}, {"upc", "production_detail_item_upc"},
        {"cost_unit", "production_detail_item_cost"},   {"comp", "production_detail_item_comp"},
        {"retail", "production_detail_item_retail"},    {"pack_qty", "production_detail_item_pack_qty"},
        {"total_packs", "production_detail_item_total_packs"}, {"total_units", "production_detail_item_total_units"}};
    return columns;
}

const std::vector<int>& detail_line_item_widths() {
    static const std::vector<int> widths = {90, 90, 150, 70, 260, 130, 80, 80, 80, 80, 95, 95};
    return widths;
}

// Paired by position with PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS(). set_detail_column_widths()
// stops at the shorter of the two, so a column added there without a number here keeps the view's
// default width.
const std::vector<int>& detail_batch_widths() {
    static const std::vector<int> widths = {70, 150, 120, 120, 135, 90, 95, 120, 80, 100, 110};
    return widths;
}

// The batch columns treated as dates. The answer decides how a cell is displayed, whether editing
// it opens the picker, which refusal text is used, and that leaving the entry does not commit it.
bool detail_batch_date_key(const std::string& key) {
    return key == "ex_fty_date_plan" || key == "actual_ex_fty" || key == "final_inspection_date";
}

// An input the user cannot change looks it.
void set_detail_fixed(QLineEdit* entry, bool fixed) {
    entry->setReadOnly(fixed);
    entry->setProperty("fixed", fixed);
    // The window's style sheet selects on the "fixed" property, and Qt does not look at such a
    // selector again when the property changes. Without unpolish and polish an input locked later,
    // such as a colour's ship quantity once a batch is added, would keep its old look.
    entry->style()->unpolish(entry);
    entry->style()->polish(entry);
}

QLineEdit* detail_read_only_entry(QWidget* parent, const QString& text = {}) {
    auto* entry = new QLineEdit(text, parent);
    set_detail_fixed(entry, true);
    return entry;
}

QTreeView* detail_record_view(QWidget* parent) {
    auto* view = new QTreeView(parent);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    // The view's own editors stay off. Batch cells are edited in the entry laid over them, which
    // edit_batch_cell() places and commit_batch_cell() reads.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->header()->setStretchLastSection(false);
    return view;
}

// Fixed widths, widened where a heading needs more.
void set_detail_column_widths(QTreeView* view, const std::vector<int>& widths) {
    const QFontMetrics metrics(view->header()->font());
    for (int i = 0; i < int(widths.size()) && i < view->model()->columnCount(); ++i) {
        // The 20 pixels leave room around the heading. A column of width 70 whose heading measures
        // 64 becomes 84 wide; with a heading of 40 the need is 60 and it stays at 70. The headings
        // must therefore be in the model before this runs.
        const int needed = metrics.horizontalAdvance(view->model()->headerData(i, Qt::Horizontal).toString()) + 20;
        view->setColumnWidth(i, std::max(widths[std::size_t(i)], needed));
    }
}

// A page that scrolls when the window is smaller than its content.
QWidget* detail_scrolled_page(QTabWidget* tabs, const QString& title, const QString& name) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name + QStringLiteral("_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName(name);
    // Both widgets are made without a parent: setWidget() hands the page to the scroll area and
    // addTab() hands the scroll area to the tabs, which then delete them.
    scroll->setWidget(page);
    tabs->addTab(scroll, title);
    return page;
}

// Whether a save sets a value the orders of its style and season share: only
// then do they go with it.
bool detail_edits_share_values(const RecordEdits& edits) {
    const auto& shared = dprod::PRODUCTION_STYLE_SEASON_SHARED_KEYS();
    // Just a path of one text step names a field of the order itself. ["status"] is looked up
    // among the shared keys, while a deeper path, such as one leading into a JSON column, is
    // passed over and does not bring the siblings in.
    for (const auto& cell : edits.cells)
        if (cell.path.is_array() && cell.path.size() == 1 && cell.path[0].is_string() &&
            std::find(shared.begin(), shared.end(), cell.path[0].get<std::string>()) != shared.end())
            return true;
    return false;
}

// The texts the material write-back words its follow-up warnings with, in
// the current language and English: the whole catalogue, copied for the
// runner at every save, holds thousands.
TextCatalog material_save_texts(const TextCatalog& all) {
    const std::string& language = all.current_language();
    LanguageTexts only;
    for (const auto& [code, texts] : all.texts_by_language()) {
        // With English as the current language one set of texts is copied, otherwise two. A
        // language that has neither key gets no entry, since `only[code]` is reached just when a
        // text was found.
        if (code != language && code != "en") continue;
        for (const char* key : {"production_materials_costing_not_updated", "production_materials_bom_not_updated"})
            if (auto it = texts.find(key); it != texts.end()) only[code].emplace(it->first, it->second);
    }
    return TextCatalog(std::move(only), language);
}

// What a material write-back stored goes to the session's stores, so that
// every open list shows it at once: the style's tech pack, the costing forms
// and BOM items its syncs changed, and the BOM list's requirement figures,
// which follow the tech pack's consumption.
void take_material_save(MoravelApp& app, const data::production::ProductionMaterialSave& saved) {
    // Remembers whether the tech pack really went into the session's store. It stays false when
    // the save returned no tech pack or the store is not loaded, and that holds back the refresh
    // of the requirement figures at the end.
    bool library_follows = false;
    if (saved.tech_pack.is_object() && !saved.tech_pack.empty())
        if (auto& packs = app.records<data::techpack::TechPackStore>(); packs.loaded()) {
            packs.take_stored({saved.tech_pack});
            library_follows = true;
        }
    if (!saved.changed_bom_items.empty())
        if (auto& items = app.records<data::bom::BomItemStore>(); items.loaded()) items.take_stored(saved.changed_bom_items);
    data::costing::take_stored_costing_forms(app.records<data::costing::CostingStyleStore>(), saved.changed_forms);
    // The figures count over the session's library: only once it holds the new lines.
    if (saved.changed > 0 && library_follows)
        if (auto* figures = app.module<BomRequirementFigures>()) figures->refresh_requirement_figures();
}

}  // namespace

// The steps depend on their order. `opened_` must exist before build(), which fills the batch
// table from it, and build() must run before the loads, because it creates the labels, boxes and
// the materials tab they write to.
ProductionDetailWindow::ProductionDetailWindow(MoravelApp& app, const Record& order, QWidget* parent)
    : QWidget(parent, Qt::Window), app_(app), order_(order) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("production_detail_window"));
    record_id_ = record_trimmed(order_, "record_id");
    // Decided once, at opening: an admin may edit, and so may a role with the edit action. The
    // inputs are locked from this flag, and save() and the batch methods test it again themselves.
    read_only_ = !(app_.current_user_role() == "admin" || app_.permissions().is_action_allowed("action.production.edit"));
    // The null stands for the colours, which are not known until their line items have been read;
    // show_colors() adds them to this base on its first landing.
    opened_ = dprod::production_detail_state_of(order_, nullptr);
    // A single tab stands for the whole window in `detail_`. Its change set is worked out from the
    // inputs at the moment it is asked for, and its other callback leads a conflict to
    // reload_after_conflict(). save() puts together a change set of its own, since it also has
    // material lines to send.
    tab_ = &detail_.add(std::make_unique<WindowDetailTab>(
        "order", [this] { return true; },
        [this](const Record&) {
            DetailChangeSet change;
            auto made = dprod::production_detail_edits(order_, opened_, state_now(),
                                                       [this](std::string_view key) { return label_of(key); });
            change.edits = std::move(made.edits);
            return change;
        },
        [this](const Record& stored, const std::vector<EditConflict>& conflicts) {
            reload_after_conflict(stored, conflicts);
        }));
    detail_.set_base(tab_->key(), order_);
    build();
    setMinimumSize(1180, 760);
    // The stored interface state need not be an object; the geometry is then taken as empty, the
    // same as when the window was not opened before.
    const Json& ui = app_.ui_state();
    const std::string geometry = ui.is_object() ? record_trimmed(ui, PRODUCTION_DETAIL_GEOMETRY_KEY) : std::string();
    // A geometry left on a larger screen is made to fit this one.
    restore_window_geometry(this, geometry, "normal", QSize(1280, 820));
    load_colors();
    materials_->load();
    load_factories();
}

ProductionDetailWindow::~ProductionDetailWindow() = default;

QString ProductionDetailWindow::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// Three keys hold whole sections rather than single fields and take the heading the user sees in
// the window. The result serves both as the caption of an input and as the name of an edit in
// refusals.
std::string ProductionDetailWindow::label_of(std::string_view key) const {
    if (key == "ex_factory_schedule_json") return tr_key("production_ex_factory_batches_section").toStdString();
    if (key == "notes") return tr_key("production_detail_notes").toStdString();
    if (key == "materials_json") return tr_key("production_detail_tab_materials").toStdString();
    return dprod::production_field_label(key, [this](std::string_view text_key) { return tr_key(text_key).toStdString(); });
}

void ProductionDetailWindow::warn(const QString& title, const QString& text) {
    // When `show_warning` is set it takes the place of the box, which would otherwise hold the
    // caller in its own event loop until the user answers.
    if (show_warning) return show_warning(title, text);
    QMessageBox::warning(this, title, text);
}

// ---- layout ------------------------------------------------------------------------------

void ProductionDetailWindow::build() {
    const std::string production_order = record_trimmed(order_, "production_order");
    setWindowTitle(tr_key("production_detail_title") + QStringLiteral(" - ") + qs(production_order));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 14);
    outer->setSpacing(4);
    title_ = new QLabel(production_order.empty() ? tr_key("production_detail_heading_empty") : qs(production_order), this);
    title_->setObjectName(QStringLiteral("section_heading"));
    set_named_style(title_, QStringLiteral("Section"));
    outer->addWidget(title_);
    std::vector<std::string> parts;
    for (const char* key : {"style", "po_number", "status"}) parts.push_back(record_trimmed(order_, key));
    subtitle_ = new QLabel(qs(join(parts, " | ")), this);
    subtitle_->setObjectName(QStringLiteral("production_detail_subtitle"));
    subtitle_->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    outer->addWidget(subtitle_);
    outer->addSpacing(8);

    setStyleSheet(QStringLiteral("QLineEdit[fixed=\"true\"] { background-color: #f3f4f6; color: #4a5563; }"));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("production_detail_tabs"));
    outer->addWidget(tabs_, 1);

    auto grid_of = [](QWidget* page) {
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(14, 14, 14, 14);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        return grid;
    };
    QWidget* overview = add_tab(PRODUCTION_DETAIL_TAB_KEYS[0]);
    QGridLayout* overview_grid = grid_of(overview);
    add_fields(overview_grid, dprod::PRODUCTION_DETAIL_OVERVIEW_FIELDS(), 0);
    // rowCount() is one past the last row in use, so this stretches an empty row below the fields.
    // Without it the grid would share the spare height among the labels and inputs and pull them
    // apart.
    overview_grid->setRowStretch(overview_grid->rowCount(), 1);

    build_po_tab(add_tab(PRODUCTION_DETAIL_TAB_KEYS[1]));
    build_ex_factory_tab(add_tab(PRODUCTION_DETAIL_TAB_KEYS[2]));

    QWidget* cutting = add_tab(PRODUCTION_DETAIL_TAB_KEYS[3]);
    QGridLayout* cutting_grid = grid_of(cutting);
    add_fields(cutting_grid, {"actual_cut_qty"}, 0);
    cutting_grid->setRowStretch(cutting_grid->rowCount(), 1);

    QWidget* packing = add_tab(PRODUCTION_DETAIL_TAB_KEYS[4]);
    QGridLayout* packing_grid = grid_of(packing);
    add_fields(packing_grid, dprod::PRODUCTION_DETAIL_PACKING_FIELDS(), 0);
    packing_grid->setRowStretch(packing_grid->rowCount(), 1);

    QWidget* inspection = add_tab(PRODUCTION_DETAIL_TAB_KEYS[5]);
    QGridLayout* inspection_grid = grid_of(inspection);
    add_fields(inspection_grid, {"final_inspection_date"}, 0);
    inspection_grid->setRowStretch(inspection_grid->rowCount(), 1);

    // The table scrolls itself: the tab is no scrolled page.
    materials_ = new ProductionMaterialsTab(app_, order_, read_only_);
    // addTab() takes ownership of the tab, which was made without a parent. The tab keeps its own
    // rows and edits; save() asks it for them, since they are not part of state_now().
    tabs_->addTab(materials_, tr_key(PRODUCTION_DETAIL_TAB_KEYS[6]));

    build_history_tab(add_tab(PRODUCTION_DETAIL_TAB_KEYS[7]));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 0);
    if (read_only_) {
        auto* note = new QLabel(tr_key("production_detail_read_only"), this);
        note->setObjectName(QStringLiteral("production_detail_read_only_note"));
        note->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
        buttons->addWidget(note);
    }
    buttons->addStretch(1);
    save_button_ = new QPushButton(tr_key("save"), this);
    save_button_->setObjectName(QStringLiteral("production_detail_save"));
    save_button_->setEnabled(!read_only_);
    close_button_ = new QPushButton(tr_key("close"), this);
    close_button_->setObjectName(QStringLiteral("production_detail_close"));
    buttons->addWidget(save_button_);
    buttons->addSpacing(8);
    buttons->addWidget(close_button_);
    outer->addLayout(buttons);
    connect(save_button_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_button_, &QPushButton::clicked, this, [this] { close(); });

    // The live carton figures follow the units per carton and the colours.
    if (QLineEdit* per_carton = field("unit_per_carton"))
        connect(per_carton, &QLineEdit::textChanged, this, [this] { recalculate_packing(); });
    // Comes last because it writes to the totals, the batch note and the carton fields, which
    // build() has just created. The colours are not there yet; for an order without batches
    // recalculate_packing() therefore returns early and the stored carton figures stay on show
    // until they land.
    refresh_batches();
}

// The text key doubles as the page's object name, and the scroll area around it gets the same name
// with "_scroll" added: production_detail_tab_po and production_detail_tab_po_scroll.
QWidget* ProductionDetailWindow::add_tab(const char* text_key) {
    // "&" would mark a shortcut letter in a tab title.
    return detail_scrolled_page(tabs_, tr_key(text_key).replace(QLatin1Char('&'), QStringLiteral("&&")), qs(text_key));
}

void ProductionDetailWindow::add_fields(QGridLayout* grid, const std::vector<std::string>& keys, int start_row) {
    QWidget* parent = grid->parentWidget();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Two fields stand side by side, and each pair takes two grid rows, label above input.
        // With start_row 0, i = 3 gives row 2 and column 1, so its label is in row 2 and its input
        // in row 3.
        const int row = start_row + 2 * int(i / 2), column = int(i % 2);
        auto* label = new QLabel(qs(label_of(keys[i])), parent);
        label->setObjectName(qs("production_detail_label_" + keys[i]));
        grid->addWidget(label, row, column);
        QWidget* input = input_for(parent, keys[i]);
        grid->addWidget(input, row + 1, column);
        grid->setRowMinimumHeight(row + 1, 0);
        input->setContentsMargins(0, 0, 0, 4);
    }
}

// Makes the input for a field and records it by key, combo boxes in `choices_` and line edits in
// `entries_`. field_text() and set_field_text() find it there, so a key belongs on one tab: added
// twice, the later input would replace the earlier one in the map and the first would no longer be
// read.
QWidget* ProductionDetailWindow::input_for(QWidget* parent, const std::string& key) {
    const std::string value = record_trimmed(order_, key);
    const bool editable = !read_only_ && dprod::PRODUCTION_DETAIL_EDITABLE_FIELDS().count(key) > 0;
    auto combo = [&](std::vector<std::string> options) {
        auto* box = new QComboBox(parent);
        box->setObjectName(qs("production_detail_" + key));
        // The order's own value shows even when it is not among the choices.
        if (std::find(options.begin(), options.end(), value) == options.end()) options.insert(options.begin(), value);
        for (const auto& option : options) box->addItem(qs(option));
        // findText() is sure to find the value, since it was put in front when the options lacked
        // it. An order without a status thus gets an empty first choice and keeps it, instead of
        // appearing to have the first option.
        box->setCurrentIndex(box->findText(qs(value)));
        box->setEnabled(editable);
        choices_[key] = box;
        return box;
    };
    if (key == "status") return combo(dprod::PRODUCTION_STATUS_OPTIONS());
    if (key == "carton_dimension") return combo(dprod::PRODUCTION_CARTON_DIMENSION_OPTIONS());
    // Starts with the order's own factory as its single choice, so the box is usable before the
    // names are read; load_factories() adds the others when they land.
    if (key == "factory") return combo({});
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(qs("production_detail_" + key));
    entries_[key] = entry;
    if (dprod::production_detail_is_date_field(key)) {
        entry->setText(qs(dprod::production_detail_date_display(value)));
        if (editable) bind_date_entry_picker(app_.widget_host(), entry);
        else set_detail_fixed(entry, true);
        // The two stamps get a text with the time in place of the date set above, so this line has
        // to stay after that setText().
        if (key == "created_at" || key == "updated_at") entry->setText(qs(format_display_datetime_text(Json(value))));
        return entry;
    }
    entry->setText(qs(value));
    set_detail_fixed(entry, !editable);
    return entry;
}

void ProductionDetailWindow::build_po_tab(QWidget* page) {
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    add_fields(grid, dprod::PRODUCTION_DETAIL_PO_FIELDS(), 0);

    auto* count_row = new QHBoxLayout;
    count_row->setContentsMargins(0, 12, 0, 8);
    auto* count_label = new QLabel(tr_key("production_detail_color_count"), page);
    color_count_ = new QLabel(QStringLiteral("-"), page);
    color_count_->setObjectName(QStringLiteral("production_detail_color_count"));
    color_count_->setFrameShape(QFrame::StyledPanel);
    color_count_->setFrameShadow(QFrame::Sunken);
    color_count_->setMinimumWidth(60);
    color_count_->setContentsMargins(8, 3, 8, 3);
    count_row->addWidget(count_label);
    count_row->addWidget(color_count_);
    count_row->addStretch(1);
    // The rows from 4 down are fixed numbers, which leaves rows 0 to 3 for the fields above, that
    // is four of them. A fifth would have its label in row 4, on top of this count. The history
    // tab has the same limit, with its notes label in row 4.
    grid->addLayout(count_row, 4, 0, 1, 2);
    auto* heading = new QLabel(tr_key("production_detail_line_items_section"), page);
    heading->setObjectName(QStringLiteral("section_heading"));
    set_named_style(heading, QStringLiteral("Section"));
    grid->addWidget(heading, 5, 0, 1, 2);

    // Until the line items land: loading, or why not with Retry.
    colors_status_ = new QWidget(page);
    auto* status_row = new QHBoxLayout(colors_status_);
    status_row->setContentsMargins(0, 0, 0, 0);
    colors_message_ = new QLabel(tr_key("production_detail_colors_loading"), colors_status_);
    colors_message_->setObjectName(QStringLiteral("production_detail_colors_message"));
    colors_message_->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    colors_message_->setWordWrap(true);
    colors_retry_ = new QPushButton(tr_key("production_detail_retry"), colors_status_);
    colors_retry_->setObjectName(QStringLiteral("production_detail_colors_retry"));
    colors_retry_->hide();
    connect(colors_retry_, &QPushButton::clicked, this, [this] { load_colors(); });
    status_row->addWidget(colors_message_, 1);
    status_row->addWidget(colors_retry_);
    grid->addWidget(colors_status_, 6, 0, 1, 2);

    colors_note_ = new QLabel(tr_key("production_detail_batches_rule"), page);
    colors_note_->setObjectName(QStringLiteral("production_detail_colors_note"));
    colors_note_->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    colors_note_->setWordWrap(true);
    colors_note_->hide();
    grid->addWidget(colors_note_, 8, 0, 1, 2);
    color_tabs_ = new QTabWidget(page);
    color_tabs_->setObjectName(QStringLiteral("production_detail_color_tabs"));
    color_tabs_->setUsesScrollButtons(true);
    color_tabs_->hide();
    grid->addWidget(color_tabs_, 7, 0, 1, 2);
    grid->setRowStretch(7, 1);
}

void ProductionDetailWindow::build_ex_factory_tab(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    auto* strip = new QGridLayout;
    strip->setHorizontalSpacing(12);
    int column = 0;
    for (const char* key : {"ship_qty", "carton_qty", "odd_carton_qty", "cbm", "net_weight", "gross_weight"}) {
        strip->addWidget(new QLabel(qs(label_of(key)), page), 0, column);
        QLineEdit* box = detail_read_only_entry(page);
        box->setObjectName(qs(std::string("production_detail_total_") + key));
        // The keys are those looked up in the result of production_ex_factory_schedule_totals().
        // refresh_batches() loops over this map and shows 0 for a total that comes back empty, so
        // a box added here is filled without further code.
        totals_[key] = box;
        strip->addWidget(box, 1, column);
        strip->setColumnStretch(column, 1);
        ++column;
    }
    layout->addLayout(strip);
    layout->addSpacing(2);

    auto* head = new QHBoxLayout;
    auto* heading = new QLabel(tr_key("production_ex_factory_batches_section"), page);
    heading->setObjectName(QStringLiteral("section_heading"));
    set_named_style(heading, QStringLiteral("Section"));
    head->addWidget(heading);
    head->addStretch(1);
    add_batch_ = new QPushButton(tr_key("production_ex_factory_add_batch_button"), page);
    add_batch_->setObjectName(QStringLiteral("production_detail_add_batch"));
    remove_batch_ = new QPushButton(tr_key("production_ex_factory_remove_batch_button"), page);
    remove_batch_->setObjectName(QStringLiteral("production_detail_remove_batch"));
    add_batch_->setEnabled(!read_only_);
    remove_batch_->setEnabled(!read_only_);
    head->addWidget(add_batch_);
    head->addSpacing(8);
    head->addWidget(remove_batch_);
    layout->addLayout(head);
    connect(add_batch_, &QPushButton::clicked, this, [this] { add_batch(); });
    connect(remove_batch_, &QPushButton::clicked, this, [this] { remove_batch(); });

    RecordTableOptions options;
    for (const auto& key : dprod::PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS())
        options.columns.push_back(RecordColumn{key, key, false, RecordColumn::Kind::Text, {}, {}, false, false,
                                               Qt::AlignCenter});
    // What is shown differs from what is stored. The number comes from the row's position, and an
    // empty value shows as "-" while the row keeps an empty text; edit_batch_cell() starts from
    // the row, so the dash does not get into the entry. `batches_` is read when a cell is
    // displayed, by which time the assignment below has set it.
    options.display = [this](int row, const std::string& key) -> std::optional<QString> {
        if (key == "batch_no") return QString::number(row + 1);
        const std::string text = record_trimmed(batches_->rows()[std::size_t(row)], key);
        if (text.empty()) return QStringLiteral("-");
        return detail_batch_date_key(key) ? qs(dprod::production_detail_date_display(text)) : qs(text);
    };
    batches_ = new RecordTableModel(std::move(options), this);
    std::vector<QString> headings;
    for (const auto& key : dprod::PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS())
        headings.push_back(key == "batch_no" ? tr_key("production_ex_factory_batch_no_column") : qs(label_of(key)));
    batches_->set_headings(std::move(headings));
    // The model works on its own rows from here on. `opened_.batches` is left as it was, because
    // the save compares the two.
    batches_->set_rows(opened_.batches);

    batch_table_ = detail_record_view(page);
    batch_table_->setObjectName(QStringLiteral("production_detail_batches"));
    batch_table_->setModel(batches_);
    set_detail_column_widths(batch_table_, detail_batch_widths());
    batch_table_->setMinimumHeight(160);
    layout->addWidget(batch_table_, 1);
    batch_note_ = new QLabel(page);
    batch_note_->setObjectName(QStringLiteral("production_detail_batch_note"));
    batch_note_->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    batch_note_->setWordWrap(true);
    layout->addWidget(batch_note_);
    connect(batch_table_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid() || read_only_) return;
        // The model's columns were made from this same list in the same order, so the clicked
        // column's number is also the place of its key. Cells that cannot be edited, such as the
        // batch number, are turned away in edit_batch_cell().
        edit_batch_cell(index.row(), dprod::PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS()[std::size_t(index.column())]);
    });

    // One entry placed over the cell being edited.
    cell_entry_ = make_production_cell_entry(
        this, batch_table_->viewport(), QStringLiteral("production_detail_batch_cell"),
        {[this] { commit_batch_cell(); }, [this] { close_cell_entry(); },
         [this] { return cell_row_ >= 0 && !detail_batch_date_key(cell_key_); }});
    // A date cell answers no to committing on leave, as its picker takes the focus, so a picked
    // date is committed from here. One typed by hand is committed with Return or Enter, or by
    // save(), which commits a cell entry that is still open.
    on_date_picked(cell_entry_, [this] { commit_batch_cell(); });
}

void ProductionDetailWindow::build_history_tab(QWidget* page) {
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    add_fields(grid, dprod::PRODUCTION_DETAIL_HISTORY_FIELDS(), 0);
    auto* label = new QLabel(tr_key("production_detail_notes"), page);
    label->setContentsMargins(0, 12, 0, 4);
    grid->addWidget(label, 4, 0, 1, 2);
    notes_ = new QPlainTextEdit(page);
    notes_->setObjectName(QStringLiteral("production_detail_notes"));
    notes_->setPlainText(qs(record_text(order_, "notes")));
    notes_->setReadOnly(read_only_);
    notes_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Room for eight lines of text plus 12 pixels for the frame: with a line spacing of 16 that
    // makes 140.
    notes_->setMinimumHeight(notes_->fontMetrics().lineSpacing() * 8 + 12);
    grid->addWidget(notes_, 5, 0, 1, 2);
    grid->setRowStretch(5, 1);
}

// ---- reads on the runner --------------------------------------------------------------------

void ProductionDetailWindow::load_colors() {
    colors_message_->setText(tr_key("production_detail_colors_loading"));
    colors_retry_->hide();
    colors_status_->show();
    struct Read {
        std::vector<Record> items;
        std::string error;
    };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), order = order_,
         orders = app_.records<data::orders::PurchaseOrderStore>().snapshot()] {
            Read read;
            try {
                read.items = data::production::get_production_po_detail_line_items(*ctx, order, orders);
            } catch (const std::exception& error) {
                // The failure travels back as text in the result, so that the landing can put it
                // next to the Retry button.
                read.error = error.what();
            }
            return read;
        },
        [this](Read read) {
            if (!read.error.empty()) return show_colors_failed(read.error);
            show_colors(read.items);
        });
}

void ProductionDetailWindow::show_colors_failed(const std::string& error) {
    // After a first read that failed `colors_loaded_` is still false. state_now() then leaves the
    // colours out, and without batches recalculate_packing() leaves the carton figures alone, so
    // the rest of the order can be edited and saved meanwhile.
    colors_message_->setText(tr_key("production_detail_colors_failed", {{"error", error}}));
    colors_retry_->show();
    colors_status_->show();
}

void ProductionDetailWindow::show_colors(const std::vector<Record>& items) {
    items_ = items;
    const auto summaries = dprod::production_color_summaries(order_, items_);
    // Typed values of colours shown before (a reload) stay.
    color_fields_.clear();
    color_order_.clear();
    color_order_qty_.clear();
    // removeTab() takes a page out without deleting it, hence deleteLater(). The maps were emptied
    // before, so a lookup can no longer hand out an entry of a page that is on its way out.
    while (color_tabs_->count()) {
        QWidget* page = color_tabs_->widget(0);
        color_tabs_->removeTab(0);
        page->deleteLater();
    }
    color_count_->setText(QString::number(summaries.size()));
    const bool batches = batches_->rowCount() > 0;
    if (summaries.empty()) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(8, 8, 8, 8);
        auto* none = new QLabel(tr_key("production_detail_no_line_items"), page);
        none->setObjectName(QStringLiteral("production_detail_no_line_items"));
        none->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
        layout->addWidget(none);
        layout->addStretch(1);
        color_tabs_->addTab(page, tr_key("production_detail_no_color"));
    }
    for (const auto& summary : summaries) {
        // Keeps the colours in the order of the summaries. state_now() goes by this list, so its
        // colours come in the same order as those put into `opened_.colors` below.
        color_order_.push_back({summary.color_key, summary.color_label});
        color_order_qty_[summary.color_key] = summary.order_qty;
        auto* page = new QWidget;
        page->setObjectName(qs("production_detail_color_" + summary.color_key));
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(8, 8, 8, 8);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        const std::map<std::string, std::string> values = {
            {"size_range", summary.size_range}, {"size_scale", summary.size_scale},
            {"order_qty", summary.order_qty},   {"ship_qty", summary.ship_qty},
            {"over_short_ship_qty", summary.over_short_ship_qty},
            {"over_short_ship_percent", summary.over_short_ship_percent},
            {"unit_per_pack", summary.unit_per_pack}};
        // Four to a row, so that the block leaves the line items room.
        int i = 0;
        for (const auto& [key, text_key] : detail_color_block_fields()) {
            // Four fields share a row, and each row of fields takes two grid rows. For i = 5 that
            // is row 2, column 1, with the entry in row 3. The seven fields end in row 3; there is
            // room for an eighth, but a ninth would land in row 4, where the table is.
            const int row = 2 * (i / 4), column = i % 4;
            grid->addWidget(new QLabel(tr_key(text_key), page), row, column);
            auto* entry = new QLineEdit(qs(values.at(key)), page);
            entry->setObjectName(qs("production_detail_color_" + key));
            // The same rule refresh_batches() applies when batches come or go. It is needed here
            // as well, since the colours land after the batch table has been filled and refreshed.
            const bool editable = key == "ship_qty" && !read_only_ && !batches;
            set_detail_fixed(entry, !editable);
            if (key == "ship_qty" && batches) entry->setToolTip(tr_key("production_detail_batches_rule"));
            grid->addWidget(entry, row + 1, column);
            color_fields_[summary.color_key][key] = entry;
            if (key == "ship_qty")
                connect(entry, &QLineEdit::textChanged, this, [this, color = summary.color_key] {
                    // The colour's own balance first, then the order's cartons. The balance is
                    // written to two fields that have no handler, so this does not call itself.
                    // The connection is made after the entry got its first text, so building the
                    // page does not set it off, while show_state() writing a quantity does.
                    update_color_balance(color);
                    recalculate_packing();
                });
            ++i;
        }
        for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);

        RecordTableOptions options;
        for (const auto& [key, text_key] : detail_line_item_columns())
            options.columns.push_back(RecordColumn{key, text_key, false});
        auto* model = new RecordTableModel(std::move(options), page);
        std::vector<Record> shown;
        for (const auto& item : summary.items) {
            // The table gets new records holding display texts. `items_` keeps the values as read,
            // which reload_after_conflict() needs to work out the summaries again.
            Record row = Record::object();
            for (const auto& [key, text_key] : detail_line_item_columns())
                row[key] = display_value(item.value(key, Json()));
            shown.push_back(std::move(row));
        }
        model->set_rows(std::move(shown));
        // The columns were given text keys as headings, and this turns them into words. It must
        // come before set_detail_column_widths(), which measures the heading texts.
        model->translate([this](const char* key) { return tr_key(key); });
        auto* table = detail_record_view(page);
        table->setObjectName(QStringLiteral("production_detail_line_items"));
        table->setModel(model);
        set_detail_column_widths(table, detail_line_item_widths());
        // Section 4 is the description. It takes up the spare width, so its 260 from
        // detail_line_item_widths() does not hold once this is set.
        table->header()->setSectionResizeMode(4, QHeaderView::Stretch);
        table->setMinimumHeight(table->fontMetrics().height() * 6 + 30);
        grid->addWidget(table, 4, 0, 1, 4);
        grid->setRowMinimumHeight(4, 0);
        grid->setRowStretch(4, 1);
        const QString label = qs(summary.color_label);
        // A label of 40 characters shows its first 28 on the tab and stands in full in the
        // tooltip, which keeps long colour names from pushing the other tabs out of view.
        color_tabs_->addTab(page, label.left(28));
        color_tabs_->setTabToolTip(color_tabs_->count() - 1, label);
    }
    colors_status_->hide();
    color_tabs_->show();
    colors_note_->setVisible(batches && !color_order_.empty());
    // Just the first landing fills the base of the colours. Adding the summaries again on a later
    // one would list each colour twice in `opened_`.
    const bool first = !colors_loaded_;
    colors_loaded_ = true;
    if (first) {
        // The colours as opened are the base of the save's colour cells.
        for (const auto& summary : summaries)
            opened_.colors.push_back({summary.color_key, summary.color_label, summary.ship_qty});
    }
    // Has to follow the setting of `colors_loaded_`; before it, and without batches,
    // recalculate_packing() would return without reading the quantities.
    recalculate_packing();
}

void ProductionDetailWindow::load_factories() {
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            try {
                return data::production::get_active_production_factory_names(*ctx);
            } catch (const std::exception& error) {
                // The names are a help for choosing, so a failed read is logged and ends as an
                // empty list. The box then keeps the choices it has, the order's own factory among
                // them.
                data::production::append_production_debug_log(std::string("detail factories read failed: ") + error.what());
                return std::vector<std::string>{};
            }
        },
        [this](std::vector<std::string> names) {
            QComboBox* box = choice("factory");
            if (!box) return;
            // What the box shows now is picked again after the additions. A name already listed,
            // such as the order's own factory, is not added a second time; the match is exact and
            // minds upper and lower case, so "North" and "NORTH" would both appear.
            const QString current = box->currentText();
            for (const auto& name : names)
                if (box->findText(qs(name)) < 0) box->addItem(qs(name));
            box->setCurrentIndex(box->findText(current));
            factories_loaded_ = true;
        });
}

// ---- live values ----------------------------------------------------------------------------

void ProductionDetailWindow::update_color_balance(const std::string& color_key) {
    // Compares the quantity typed for one colour with the order quantity kept in
    // `color_order_qty_`. The [] lookups below count on show_colors() having made the three fields
    // for each colour; for an absent one they would insert a null pointer, which is then followed.
    auto fields = color_fields_.find(color_key);
    if (fields == color_fields_.end()) return;
    auto& entry = fields->second;
    auto [difference, percent] = dprod::production_over_short(entry["ship_qty"]->text().toStdString(),
                                                              color_order_qty_[color_key]);
    entry["over_short_ship_qty"]->setText(qs(difference));
    entry["over_short_ship_percent"]->setText(qs(percent));
}

// Fills the order's carton fields from one of two sources. With batches their totals are taken and
// the odd carton's dimension is left as it is; without them the colours' ship quantities and the
// units per carton are worked out into all three fields. It runs after each change to these inputs
// and writes to fields outside the sources, so it does not set itself off.
void ProductionDetailWindow::recalculate_packing() {
    std::string ship;
    if (batches_ && batches_->rowCount() > 0) {
        // While batches exist their totals are the order's cartons, as the save stores them.
        const Record totals = dprod::production_ex_factory_schedule_totals(batches_->rows());
        set_field_text("carton_qty", record_trimmed(totals, "carton_qty"));
        set_field_text("odd_carton_qty", record_trimmed(totals, "odd_carton_qty"));
        return;
    } else {
        // Before the colours have landed there is nothing to add up, and going on would overwrite
        // the order's stored carton figures with a result made from no quantities.
        if (!colors_loaded_) return;
        std::vector<std::string> texts;
        for (const auto& [key, label] : color_order_) texts.push_back(color_fields_[key]["ship_qty"]->text().toStdString());
        ship = dprod::production_colors_ship_qty(texts);
    }
    const dprod::ProductionPacking packing = dprod::production_packing_of(ship, field_text("unit_per_carton"));
    set_field_text("carton_qty", packing.carton_qty);
    set_field_text("odd_carton_qty", packing.odd_carton_qty);
    set_field_text("odd_carton_dimension", packing.odd_carton_dimension);
}

// ---- batches --------------------------------------------------------------------------------

void ProductionDetailWindow::refresh_batches() {
    // Brings what depends on the batch rows up to date: their numbers, the totals, the notes, the
    // lock on the colours' quantities and the cartons. Each change to the rows in this window has
    // to be followed by a call.
    if (!batches_) return;
    // The stored numbers follow the positions. With the second of three batches removed, the row
    // that holds "3" is now at index 1 and becomes "2"; rows that already agree are not written.
    for (int row = 0; row < batches_->rowCount(); ++row)
        if (record_trimmed(batches_->rows()[std::size_t(row)], "batch_no") != std::to_string(row + 1))
            batches_->set_field(row, "batch_no", std::to_string(row + 1));
    const Record totals = dprod::production_ex_factory_schedule_totals(batches_->rows());
    for (auto& [key, box] : totals_) {
        const std::string text = record_trimmed(totals, key);
        box->setText(text.empty() ? QStringLiteral("0") : qs(text));
    }
    const bool batches = batches_->rowCount() > 0;
    batch_note_->setText(batches ? tr_key("production_detail_batches_rule") : QString());
    batch_note_->setVisible(batches);
    if (colors_note_) colors_note_->setVisible(batches && colors_loaded_ && !color_order_.empty());
    // The colours' ship quantities count only while no batch exists.
    for (auto& [color, fields] : color_fields_) {
        QLineEdit* ship = fields["ship_qty"];
        set_detail_fixed(ship, read_only_ || batches);
        ship->setToolTip(batches ? tr_key("production_detail_batches_rule") : QString());
    }
    recalculate_packing();
}

void ProductionDetailWindow::add_batch() {
    if (read_only_) return;
    Record batch = Record::object();
    // A new batch carries each column of the schedule as an empty text, so later readers find the
    // keys. Even an empty batch counts as one: refresh_batches() below locks the colours'
    // quantities and takes the cartons from the batch totals at once.
    for (const auto& key : dprod::PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS()) batch[key] = "";
    batch["batch_no"] = std::to_string(batches_->rowCount() + 1);
    batches_->append(std::move(batch));
    const int row = batches_->rowCount() - 1;
    select_batch(row);
    batch_table_->setFocus();
    refresh_batches();
}

void ProductionDetailWindow::select_batch(int row) {
    // Called with positions worked out from the row count, so the range is tested here: removing
    // the last batch leaves no row at that place.
    if (row < 0 || row >= batches_->rowCount()) return;
    batch_table_->setCurrentIndex(batches_->index(row, 0));
    batch_table_->selectionModel()->select(batches_->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ProductionDetailWindow::remove_batch() {
    if (read_only_) return;
    const QModelIndexList selected = batch_table_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.first().row();
    // The entry remembers its cell by row number. Left open across the removal, it would commit
    // its text into the batch that moved up into that row.
    close_cell_entry();
    batches_->remove(row);
    // The batch after the removed one now has its number. Removing index 1 of three selects what
    // was index 2; removing index 2 selects nothing here, as no row has that place any more.
    if (row < batches_->rowCount()) select_batch(row);
    refresh_batches();
}

// Opens the entry over a cell and returns it, or null when the cell cannot be edited: a read-only
// window, the batch number, a row out of range or an unknown key. The value goes back into the row
// through commit_batch_cell().
QLineEdit* ProductionDetailWindow::edit_batch_cell(int row, const std::string& key) {
    if (read_only_ || key == "batch_no" || row < 0 || row >= batches_->rowCount()) return nullptr;
    const int column = batches_->column_of(key);
    if (column < 0) return nullptr;
    // 2 is the ex-factory tab in PRODUCTION_DETAIL_TAB_KEYS. It is brought up first, because the
    // entry on its table is about to be shown and given the focus.
    tabs_->setCurrentIndex(2);
    cell_row_ = row;
    cell_key_ = key;
    const QModelIndex index = batches_->index(row, column);
    // visualRect() answers in the viewport's coordinates, and the entry is a child of that
    // viewport, so the rectangle fits without converting.
    cell_entry_->setGeometry(batch_table_->visualRect(index));
    const std::string text = record_trimmed(batches_->rows()[std::size_t(row)], key);
    cell_entry_->setText(detail_batch_date_key(key) ? qs(dprod::production_detail_date_display(text)) : qs(text));
    // Takes away the red marking a refused value may have left on the entry, which is the same
    // widget for each cell.
    cell_entry_->setStyleSheet(QString());
    cell_entry_->show();
    cell_entry_->selectAll();
    cell_entry_->setFocus();
    // A picker left over from another cell is closed before a new one opens, so that at most one
    // belongs to the entry.
    if (cell_picker_) close_date_picker(app_.widget_host(), cell_picker_);
    if (detail_batch_date_key(key)) cell_picker_ = open_date_picker(app_.widget_host(), cell_entry_, cell_entry_);
    return cell_entry_;
}

bool ProductionDetailWindow::commit_batch_cell() {
    // The row is -1 while no cell is being edited. The result is true just when a value was
    // written; save() relies on false from an open entry to stop.
    if (cell_row_ < 0) return false;
    const int row = cell_row_;
    const std::string key = cell_key_;
    if (row < 0 || row >= batches_->rowCount()) {
        // The batch went meanwhile: only the entry closes.
        close_cell_entry();
        return false;
    }
    const std::string typed = cell_entry_->text().toStdString();
    // An empty optional means the text does not fit the column. Otherwise the row gets the value
    // returned here and not the text as typed.
    std::optional<std::string> value = dprod::production_batch_cell_value(key, typed);
    if (!value) {
        // Refused in place: the entry stays with the text, marked.
        cell_entry_->setStyleSheet(QStringLiteral("background: #fdeaea; color: #b04a4a;"));
        app_.set_status(tr_key(detail_batch_date_key(key) ? "production_detail_bad_date" : "production_detail_bad_quantity",
                               {{"field", label_of(key)}, {"value", trim(typed)}}));
        return false;
    }
    // Row and key were copied above because closing resets `cell_row_`. Closing comes before the
    // write so that the entry, losing the focus as it is hidden, does not commit a second time.
    close_cell_entry();
    batches_->set_field(row, key, *value);
    refresh_batches();
    return true;
}

void ProductionDetailWindow::close_cell_entry() {
    // Must come before hide(). Hiding an entry that has the focus sends it a FocusOut, and with
    // the row still set the leave rule would answer yes: Escape would then commit the text it is
    // meant to drop.
    cell_row_ = -1;
    cell_entry_->hide();
    if (cell_picker_) close_date_picker(app_.widget_host(), cell_picker_);
}

// ---- state ----------------------------------------------------------------------------------

QLineEdit* ProductionDetailWindow::field(const std::string& key) const {
    // Null for a key that has no line edit, which covers the combo boxes too, since those are
    // found with choice(). Callers have to test for it.
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

QComboBox* ProductionDetailWindow::choice(const std::string& key) const {
    auto it = choices_.find(key);
    return it == choices_.end() ? nullptr : it->second;
}

QLineEdit* ProductionDetailWindow::total(const std::string& key) const {
    auto it = totals_.find(key);
    return it == totals_.end() ? nullptr : it->second;
}

QLineEdit* ProductionDetailWindow::color_field(const std::string& color_key, const std::string& key) const {
    // Null both for an unknown colour and for an unknown field of it. show_state() counts on that:
    // a colour that is in the state but has no tab is passed over.
    auto it = color_fields_.find(color_key);
    if (it == color_fields_.end()) return nullptr;
    auto at = it->second.find(key);
    return at == it->second.end() ? nullptr : at->second;
}

std::string ProductionDetailWindow::field_text(const std::string& key) const {
    if (QComboBox* box = choice(key)) return box->currentText().trimmed().toStdString();
    if (QLineEdit* entry = field(key)) return entry->text().trimmed().toStdString();
    return "";
}

void ProductionDetailWindow::set_field_text(const std::string& key, const std::string& text) {
    if (QComboBox* box = choice(key)) {
        // A text that is not among the choices is added first. Otherwise findText() would answer
        // -1 and the box would show no choice at all.
        if (box->findText(qs(text)) < 0) box->addItem(qs(text));
        box->setCurrentIndex(box->findText(qs(text)));
    } else if (QLineEdit* entry = field(key)) {
        entry->setText(qs(text));
    }
}

dprod::ProductionDetailState ProductionDetailWindow::state_now() const {
    dprod::ProductionDetailState state;
    // The keys come from the state as opened, so both states hold the same fields. One that has no
    // input would read as an empty text and differ from a filled opened value, so each of them
    // needs an input on one of the tabs.
    for (const auto& [key, text] : opened_.fields) state.fields[key] = field_text(key);
    state.notes = notes_->toPlainText().trimmed().toStdString();
    state.batches = batches_->rows();
    // Without the line items both this state and `opened_` have no colours, so quantities that
    // were not read do not look like edits that removed them.
    if (colors_loaded_)
        for (const auto& [key, label] : color_order_) {
            auto it = color_fields_.find(key);
            state.colors.push_back({key, label, it->second.at("ship_qty")->text().trimmed().toStdString()});
        }
    return state;
}

void ProductionDetailWindow::show_state(const dprod::ProductionDetailState& state) {
    // Writing the fields and the colours sets off recalculations along the way, some with the old
    // values still in the other inputs. The batches go in before the colours, and
    // refresh_batches() at the end settles locks, totals and cartons from the final rows.
    for (const auto& [key, text] : state.fields) set_field_text(key, text);
    notes_->setPlainText(qs(state.notes));
    batches_->set_rows(state.batches);
    for (const auto& color : state.colors)
        if (QLineEdit* ship = color_field(color.key, "ship_qty")) ship->setText(qs(color.ship_qty));
    refresh_batches();
}

// ---- save -----------------------------------------------------------------------------------

// What the save's material write-back did, read when the save lands.
struct ProductionDetailWindow::MaterialWrite {
    // Filled on the runner by the save's first step and read once the save has landed. With both
    // flags false no write-back was made, or it failed for a reason other than a conflict.
    bool stored = false;
    bool conflict = false;
    data::production::ProductionMaterialSave saved;
};

// The list's rows of the other orders a save wrote, made on the runner from
// the rows the list held when the save began.
namespace {

// `from` points into the list's rows as they were when the save began. That snapshot has to be
// held until the landing has compared these pointers with the rows the list has by then.
struct SiblingRows {
    struct Made {
        std::string id;
        const Record* from = nullptr;  // the row it was made from, in the list's rows then
        std::size_t change = 0;        // its place in `changes`
        Record row;
    };
    std::vector<data::production::ProductionSiblingChange> changes;
    std::vector<Made> made;
};

// The other listed orders of the order's style and season.
data::production::ProductionSiblingRows listed_siblings(const data::RecordSnapshot& listed, const std::string& record_id,
                                                       const dprod::StyleSeasonKey& key) {
    // Plain pointers into the rows of `listed`, so the caller must keep that snapshot for as long
    // as it uses them. The order being saved is left out, as it gets its own row.
    data::production::ProductionSiblingRows siblings;
    for (const auto& row : listed.rows)
        if (row && dprod::production_row_of_style_season(*row, key) && record_trimmed(*row, "record_id") != record_id)
            siblings.push_back(row.get());
    return siblings;
}

// Copies of those rows, begun on a free worker of the pool while the save's
// request runs (hundreds of whole rows); the save copies the rest itself.
class SiblingCopies {
public:
    using Made = std::map<const Record*, Record>;
    // `claimed_` settles who comes first. If the worker sets it, take() waits for the copies; if
    // take() does, the worker finds it set and returns without copying. The task holds `rows` and
    // `listed` itself, so the pointers stay good even when the request throws and take() is not
    // called.
    static std::shared_ptr<SiblingCopies> start(std::shared_ptr<const data::production::ProductionSiblingRows> rows,
                                                data::Snapshot listed, TaskRunner& tasks) {
        auto copies = std::make_shared<SiblingCopies>();
        // With no siblings no task is started. take() then finds the claim free and returns an
        // empty map instead of waiting for a worker that will not come.
        if (rows->empty()) return copies;
        tasks.run([copies, rows, listed = std::move(listed), &tasks] {
            if (copies->claimed_.exchange(true)) return;
            Made made;
            // The map gets its keys here, on one thread. The parallel step below then writes to
            // separate entries that already exist; inserting from several threads at once would
            // corrupt the map.
            for (const Record* row : *rows) made.emplace(row, Record());
            std::vector<Made::value_type*> places;
            for (auto& place : made) places.push_back(&place);
            tasks.for_each_index(places.size(), [&](std::size_t at) { places[at]->second = *places[at]->first; });
            std::lock_guard lock(copies->mutex_);
            copies->made_ = std::move(made);
            copies->done_ = true;
            copies->landed_.notify_all();
        });
        return copies;
    }
    // Each row's copy by the row; none when no worker began them.
    std::map<const Record*, Record> take() {
        // exchange() returns false when no worker has begun. The claim is then taken here and the
        // save goes on without copies, so a busy pool cannot hold it up.
        if (!claimed_.exchange(true)) return {};
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so copies that were finished before this call
        // are taken without a notification.
        landed_.wait(lock, [this] { return done_; });
        return std::move(made_);
    }

private:
    std::atomic<bool> claimed_{false};
    std::mutex mutex_;
    std::condition_variable landed_;
    bool done_ = false;
    std::map<const Record*, Record> made_;
};

// The rows the answer names, each changed on a copy (one begun already, else
// made here), on the pool's threads.
SiblingRows sibling_rows(const data::RecordSnapshot& listed, std::map<const Record*, Record> copies,
                         std::vector<data::production::ProductionSiblingChange> changes, TaskRunner& tasks) {
    // Collects the entries on one thread and fills them in parallel, each index touching its own
    // entry. An id the snapshot does not hold is skipped, and `change` keeps the number of its
    // change so that the landing can apply it again.
    SiblingRows out;
    out.changes = std::move(changes);
    for (std::size_t at = 0; at < out.changes.size(); ++at)
        for (const auto& id : out.changes[at].ids)
            if (const Record* row = listed.find(id)) {
                auto copied = copies.find(row);
                out.made.push_back({id, row, at, copied == copies.end() ? Record() : std::move(copied->second)});
            }
    tasks.for_each_index(out.made.size(), [&](std::size_t at) {
        auto& made = out.made[at];
        const auto& change = out.changes[made.change];
        // A null row means that no copy was made ahead for it, so the whole row is copied here.
        if (made.row.is_null()) made.row = *made.from;
        if (!dprod::production_sibling_take_in_place(made.row, change.values, change.updated_at))
            made.row = dprod::production_sibling_taking(*made.from, change.values, change.updated_at);
    });
    return out;
}

}  // namespace

// Gathers the edits on the user-interface thread, has them stored on the runner and ends in
// finish_save(). Up to run_detail_save() nothing is stored, so the early returns leave the window
// as it was. What the steps on the runner have to tell each other goes through shared objects: the
// siblings, the write-back's result and the rows made for the list.
void ProductionDetailWindow::save() {
    // The button stays enabled during a save, so a second click ends here.
    if (saving_ || read_only_) return;
    // A cell still being typed in belongs to the save. If its text is refused, the entry stays
    // open with its marking and nothing is sent; the materials tab follows the same rule.
    if (cell_entry_->isVisible() && !commit_batch_cell()) return;
    if (materials_->cell_entry()->isVisible() && !materials_->commit_cell()) return;
    const dprod::ProductionDetailState now = state_now();
    auto made = dprod::production_detail_edits(order_, opened_, now, [this](std::string_view key) { return label_of(key); });
    // Quantities that cannot be read stop the whole save, and they are listed together in one box
    // so that the user can correct them in one go.
    if (!made.problems.empty()) {
        QStringList lines;
        for (const auto& problem : made.problems)
            lines << tr_key("production_detail_bad_quantity", {{"field", problem.field}, {"value", problem.text}});
        app_.set_status(tr_key("production_detail_not_saved"));
        return warn(tr_key("warning_title"), lines.join(QLatin1Char('\n')));
    }
    // A Materials tab without its rows has no edits: it sends nothing. Rows
    // written back to the tech pack by a save whose order then failed are
    // still the order's copy to store.
    const bool material_edits = materials_->has_edits();
    // Only the rows that changed, by line; an older server is sent the whole
    // copy, made then on the runner.
    std::function<RecordEdits()> whole_copy;
    std::shared_ptr<const std::vector<Record>> rows;
    // The copy's text as sent: the server answers without it when it stored just that.
    data::production::ProductionOrderSending sending;
    if (material_edits || materials_unsent_) {
        rows = std::make_shared<const std::vector<Record>>(materials_->rows());
        // `copy` receives the text of the material rows. It is passed on in `sending` just when
        // there are cells to store; no cells means the order's copy has nothing new.
        std::string copy;
        auto cells = dprod::production_detail_materials_cells(order_, *rows, label_of("materials_json"), &copy);
        if (!cells.empty()) sending.materials_copy = std::move(copy);
        // The first cell tells whether the rows go out line by line. `edits` is captured before
        // the material cells are appended below; taken later, the fallback would carry the line
        // cells beside the whole copy. The function runs only when the server refuses line cells.
        if (!cells.empty() && dprod::production_detail_entry_cell(cells.front()))
            whole_copy = [order = order_, edits = made.edits, rows, label = label_of("materials_json")] {
                RecordEdits whole = edits;
                whole.cells.push_back(*dprod::production_detail_materials_cell(order, *rows, label));
                return whole;
            };
        for (auto& cell : cells) made.edits.cells.push_back(std::move(cell));
    }
    // Material edits alone are enough to go on, even when the order has nothing to store: the
    // lines still have to reach the tech pack.
    if (made.edits.empty() && !material_edits) {
        app_.set_status(tr_key("production_detail_nothing_to_save"));
        return;
    }
    // The loaded orders of the same style and season take the shared values;
    // the server needs only their identities, found on the runner.
    const data::Snapshot listed = app_.records<data::production::ProductionOrderStore>().snapshot();
    // The key is emptied when no shared value is among the edits. find_siblings() then leaves its
    // list empty, and the save concerns this order alone.
    auto key = dprod::production_style_season_key(order_);
    if (!detail_edits_share_values(made.edits)) key = {};
    // Shared, because the list is filled on the runner and read by both steps of the save. Its
    // pointers reach into `listed`, which the lambdas hold as well. Finding them again replaces
    // the list and does not add to it.
    auto siblings = std::make_shared<data::production::ProductionSiblingRows>();
    auto find_siblings = [siblings, listed, key, id = record_id_] {
        if (!key.first.empty()) *siblings = listed_siblings(*listed, id, key);
    };
    DetailChangeSet change;
    change.edits = made.edits;
    // Read in three places: the second step looks for an order reply in it, the landing takes the
    // stored tech pack from it, and finish_save() words its messages by it.
    auto written = std::make_shared<MaterialWrite>();
    if (material_edits) {
        // The tech pack first: a refused line stops the save before the order.
        // The order's save goes in the same request, stored after the lines.
        change.before = [style = order_.value("style", Json()), built = materials_->built_rows(),
                         edited = rows, tech_pack = materials_->held_tech_pack(), texts = material_save_texts(app_.texts()),
                         order = order_, edits = made.edits, siblings, find_siblings, sending, written](const data::DataContext& ctx) {
            find_siblings();
            // A null body means that the order has no edits, and the request then carries the
            // material lines alone.
            Json order_save = edits.empty() ? Json() : data::production::production_order_save_body(order, edits, *siblings, sending);
            try {
                written->saved = data::production::save_production_material_edits(ctx, style, built, *edited, *tech_pack, texts,
                                                                                   std::move(order_save));
            } catch (const RecordEditConflict&) {
                // The outcome reports conflicts of the material lines and of the order in the same
                // list. This flag tells finish_save() which it is, as the two are answered with
                // different dialogs. The error is thrown on so that the order is not stored.
                written->conflict = true;
                throw;
            }
            // Reached just when the write-back returned. An exception before it leaves the flag
            // false, and the material edits then remain edits.
            written->stored = true;
        };
    }
    auto stored_siblings = std::make_shared<SiblingRows>();
    // The order is stored in one of three ways: the write-back's request has already brought the
    // answer, or a request is made here, or, when the server refuses cells for single lines, a
    // second request carries the whole copy. Whichever it was, the rows for the list are made
    // afterwards, still on the runner.
    change.store = [order = order_, siblings, find_siblings, stored_siblings, listed, written, whole_copy, sending,
                    tasks = &app_.runner().tasks()](const data::DataContext& ctx, const RecordEdits& edits) {
        // Only material edits: the order itself has nothing to store.
        if (edits.empty()) return Record(Record::object());
        // Answered with the write-back, else (an older server, no line changed) by its own request.
        std::optional<Record>& answered = written->saved.order_reply;
        // A server that stored the order without reading the siblings' table is sent them as a list.
        const bool unread = answered && !data::production::production_order_answer_read_siblings(*answered, *siblings);
        data::production::ProductionOrderSaved saved;
        std::map<const Record*, Record> copies;
        try {
            if (answered && !unread) {
                saved = data::production::production_order_saved_of(std::move(*answered), sending.materials_copy);
            } else {
                // After a stored write-back the siblings were already found by the first step.
                // Without material edits that step does not exist, so they are looked up here.
                if (!written->stored) find_siblings();
                // The rows that take the shared values are copied while the server stores.
                auto copying = SiblingCopies::start(siblings, listed, *tasks);
                data::production::ProductionOrderSending how = sending;
                how.siblings_as_list = unread;
                saved = data::production::save_production_order_rows_to_source(ctx, order, edits, *siblings, how);
                // Taken after the request has returned, so the copying has had the whole time of
                // the request to finish.
                copies = copying->take();
            }
        } catch (const std::exception& error) {
            // Any other error goes on to the caller, as does a refusal when there is no whole copy
            // to fall back on.
            if (!whole_copy || !data::production::production_order_refused_entry_cells(error)) throw;
            // No copies are at hand on this path; sibling_rows() then copies the rows it needs
            // itself.
            saved = data::production::save_production_order_rows_to_source(ctx, order, whole_copy(), *siblings, sending);
        }
        *stored_siblings = sibling_rows(*listed, std::move(copies), std::move(saved.sibling_changes), *tasks);
        return saved.overlay;
    };
    // While this is set, closeEvent() refuses to close the window and save() returns at once.
    // finish_save() clears it.
    saving_ = true;
    app_.set_status(tr_key("production_detail_saving", {{"production_order", record_trimmed(order_, "production_order")}}));
    // The landing can run after the window has gone, so it works on what it captured and reaches
    // the window through this pointer, which is null by then.
    QPointer<ProductionDetailWindow> self(this);
    // Landed on the app: an order stored after the window went still reaches the list.
    run_detail_save(
        app_, &app_, std::move(change), {}, {},
        [self, &app = app_, order = order_, sent = made.edits, stored_siblings, listed, written](const DetailSaveOutcome& outcome) {
            // `sent` is empty when just material lines were stored. The order's row in the list is
            // then left as it is.
            if (outcome.stored && !sent.empty()) {
                auto& store = app.records<data::production::ProductionOrderStore>();
                std::vector<Record> changed = {dprod::production_order_after_save(order, outcome.saved, sent)};
                changed.reserve(stored_siblings->made.size() + 1);
                // Taken anew, since the list may have changed while the save ran; `listed` is how
                // it was before.
                const data::Snapshot rows = store.snapshot();
                // Each sibling found by its id: a row the list still holds as
                // the save read it takes the one made on the runner.
                for (auto& made : stored_siblings->made) {
                    const Record* row = rows->find(made.id);
                    // An order that has left the list meanwhile is not brought back by this save.
                    if (!row) continue;
                    // The same pointer means the row was not replaced since the save began, so the
                    // prepared one can go in. `listed` keeps the old rows alive, so an equal
                    // address cannot be a new row in an old place. A replaced row has the change
                    // applied to what it holds now; the prepared one would undo the newer values.
                    if (row == made.from) {
                        changed.push_back(std::move(made.row));
                        continue;
                    }
                    const auto& taken = stored_siblings->changes[made.change];
                    changed.push_back(dprod::production_sibling_taking(*row, taken.values, taken.updated_at));
                }
                store.upsert(std::move(changed));
            }
            // Does not depend on the order's outcome: lines that were stored are shown in the open
            // lists even when the order failed after them.
            if (written->stored) take_material_save(app, written->saved);
            if (self) self->finish_save(outcome, sent, *written);
        },
        this);
}

void ProductionDetailWindow::finish_save(const DetailSaveOutcome& outcome, const RecordEdits& sent,
                                         const MaterialWrite& materials) {
    saving_ = false;
    // Stored material edits are the base now: a retry sends only the order,
    // with its copy of the rows. A window that closes after its save keeps nothing.
    if (materials.stored && !outcome.stored) materials_->take_as_stored(materials.saved.tech_pack);
    // Example: the lines are stored and the order fails, so the flag is set; the next save sends
    // the rows' copy although the tab has no edits left, and its success clears the flag. When
    // neither was stored the flag keeps its value.
    if (outcome.stored) materials_unsent_ = false;
    else if (materials.stored) materials_unsent_ = true;
    if (!outcome.stored) {
        app_.set_status(tr_key("production_detail_not_saved"));
        if (materials.conflict) {
            // Named by item code; the typed values stay. Reload reads the rows
            // again and keeps the edits of the other lines.
            auto* dialog = new EditConflictDialog(outcome.conflicts, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // The lines are worked out now and kept in the connection, because open() returns at
            // once and `outcome` is gone by the time the user presses Reload.
            connect(dialog, &QDialog::accepted, this,
                    [this, lines = ProductionMaterialsTab::conflict_lines(outcome.conflicts)] { materials_->load(lines); });
            dialog->open();
            return;
        }
        if (!outcome.conflicts.empty()) {
            // The edits stay; Reload shows what is stored and keeps the others.
            Record current = outcome.current.is_object() && !outcome.current.empty()
                                 ? Record(outcome.current)
                                 : Record{{"record_id", record_id_}};
            // `detail_` holds the tab whose callback is reload_after_conflict(). When the outcome
            // brought no stored record, the one passed here has the order's id and nothing else.
            show_detail_save_conflicts(this, detail_, outcome, current);
            return;
        }
        // When the lines went through and the order did not, the text says so, since the tech pack
        // has already changed.
        warn(tr_key("warning_title"), materials.stored ? tr_key("production_materials_stored_order_failed",
                                                                {{"error", outcome.error}})
                                                       : qs(outcome.error));
        return;
    }
    // The production order is the order's identity: no save changes it.
    app_.set_status(tr_key("production_detail_saved", {{"production_order", record_trimmed(order_, "production_order")}}));
    // The tech pack is stored; a costing form or BOM item that did not follow is told.
    std::string follow_up = materials.saved.follow_up_error;
    // Two messages are put on separate lines of one box; with a single one there is no leading
    // line break.
    if (!outcome.follow_up_error.empty()) follow_up += (follow_up.empty() ? "" : "\n") + outcome.follow_up_error;
    if (!follow_up.empty()) warn(tr_key("warning_title"), qs(follow_up));
    closing_after_save_ = true;
    // Works because `saving_` was cleared at the top; otherwise closeEvent() would refuse. The
    // window deletes itself on closing, so the warning above has to come first and nothing may
    // follow.
    close();
}

void ProductionDetailWindow::reload_after_conflict(const Record& stored, const std::vector<EditConflict>& conflicts) {
    // The overlay as stored now over the order; the user's other edits stay.
    Record fresh = dprod::production_order_after_save(order_, stored, {});
    // Three states meet here: `mine` from the inputs, `theirs` from the order as stored now, and
    // the conflicts that say where theirs wins. If the user typed 12 units per carton and changed
    // the notes, and a conflict names the units stored as 20, then 20 is shown and the typed notes
    // stay.
    dprod::ProductionDetailState mine = state_now();
    const auto summaries = dprod::production_color_summaries(fresh, items_);
    // Null while the colours have not been read, as in the constructor, so that the new base has
    // none either.
    dprod::ProductionDetailState theirs = dprod::production_detail_state_of(fresh, colors_loaded_ ? &summaries : nullptr);
    for (const auto& conflict : conflicts) {
        // Just the first step of a path counts here. A conflict in a single batch therefore takes
        // over the whole list of batches as stored, and a path that does not begin with a text is
        // passed over.
        if (!conflict.path.is_array() || conflict.path.empty() || !conflict.path[0].is_string()) continue;
        const std::string key = conflict.path[0].get<std::string>();
        if (key == "notes") mine.notes = theirs.notes;
        else if (key == "ex_factory_schedule_json") mine.batches = theirs.batches;
        else if (key == "color_quantity_json") mine.colors = theirs.colors;
        // Another copy was stored meanwhile: the rows are read again from
        // the tech pack, and the next save stores them over it.
        else if (key == "materials_json") materials_->load();
        else if (mine.fields.count(key)) mine.fields[key] = theirs.fields[key];
    }
    // The base moves to what is stored now and the inputs show `mine`. What still differs between
    // the two is what the user changed outside the conflicts, and the next save sends that. With
    // the old base the same conflicts would come up again.
    order_ = fresh;
    opened_ = theirs;
    detail_.set_base(tab_->key(), order_);
    show_state(mine);
}

// ---- closing --------------------------------------------------------------------------------

void ProductionDetailWindow::remember_geometry() {
    Json& ui = app_.ui_state();
    // A state that is not an object is replaced by an empty one, since a key cannot be set on it
    // otherwise.
    if (!ui.is_object()) ui = Json::object();
    const std::string geometry = window_geometry_text(this);
    // Without a geometry text the remembered place is kept and not overwritten with nothing.
    if (geometry.empty()) return;
    // The same place as remembered: nothing to write.
    if (record_trimmed(ui, PRODUCTION_DETAIL_GEOMETRY_KEY) == geometry) return;
    // Set in memory before it is written out, so the next window opened in this session finds the
    // place even if there is no main window or the writing fails.
    ui[PRODUCTION_DETAIL_GEOMETRY_KEY] = geometry;
    if (MainWindow* main = app_.main_window()) {
        try {
            main->persist_ui_state();
        } catch (...) {
            // The remembered place is a convenience; the window closes all the same.
        }
    }
}

void ProductionDetailWindow::closeEvent(QCloseEvent* event) {
    if (saving_) {
        // The Close button and the window's own frame both lead here, so neither can take the
        // window away before the save's result has been shown.
        event->ignore();
        return;
    }
    // Unsaved edits are dropped: Close discards them.
    remember_geometry();
    event->accept();
}

// Each call makes a new window that belongs to the main window and deletes itself when closed. The
// caller does not own the returned pointer, and one who keeps it has to allow for the window going
// away.
ProductionDetailWindow* open_production_order_detail_window(MoravelApp& app, const Record& order) {
    QWidget* parent = app.main_window();
    auto* window = new ProductionDetailWindow(app, order, parent);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace moravel::gui
