#include "gui/orders/po_module.h"

#include "core/display.h"
#include "core/paths.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/tech_pack_source.h"
#include "domain/admin/permission_denied.h"
#include "domain/admin/report_templates.h"
#include "domain/orders/history_report.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/report_workbook.h"
#include "gui/orders/po_detail_window.h"
#include "gui/orders/po_list_model.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/ui_post.h"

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
#include <thread>

namespace moravel::gui {

namespace orders = domain::orders;

namespace {

struct ToolbarButton {
    const char* widget_key;
    const char* text_key;
    const char* permission;
};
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

int chars(QWidget* widget, int count) { return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * count + 16; }

std::shared_ptr<data::DataContext> context_copy(MoravelApp& app) {
    const data::DataContext& ctx = app.data();
    return std::make_shared<data::DataContext>(ctx.db_path(), ctx.server_settings(), ctx.local_server());
}

}  // namespace

PurchaseOrderModule::PurchaseOrderModule(MoravelApp& app) : app_(app) {
    host_.main_window = app.main_window();
    host_.translate = [this](std::string_view key) { return app_.t(key); };
    host_.user_email = record_text(app.current_user(), "email");
    list_values_.filter_field = list_values_.filter_committed_field = std::string(ALL_FIELDS_KEY);
    list_values_.sort_key = list_.sort().key;
    list_values_.sort_order = list_.sort().order;

    choose_folder = [this](const QString& title) {
        return QFileDialog::getExistingDirectory(app_.main_window(), title);
    };
    choose_pdf_file = [this](const QString& title) {
        return QFileDialog::getOpenFileName(app_.main_window(), title, QString(), QStringLiteral("PDF files (*.pdf)"));
    };
    choose_save_file = default_report_file_chooser(app.main_window());
}

PurchaseOrderModule::~PurchaseOrderModule() {
    import_run_.wait();
    if (detail_) delete detail_.data();
}

data::EntityHistory& PurchaseOrderModule::history() {
    if (!history_) {
        const TextCatalog texts = app_.texts();
        history_ = std::make_unique<data::EntityHistory>(app_.data(), app_.current_user(),
                                                         [texts](const std::string& key) { return texts.t(key); });
    }
    return *history_;
}

bool PurchaseOrderModule::allowed(std::string_view action_key) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action_key);
}

std::filesystem::path PurchaseOrderModule::attachment_cache_dir() const {
    return runtime_paths().data_dir / "po_attachment_cache";
}

QPushButton* PurchaseOrderModule::button(const std::string& widget_key) const {
    auto it = buttons_.find(widget_key);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// ---- page ----

void PurchaseOrderModule::build_page(QWidget* content) {
    page_ = content;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_toolbar(content, layout);

    auto* heading = section_heading(content);
    labels_["orders_section"] = heading;
    layout->addWidget(heading);
    layout->addSpacing(8);
    build_filter_bar(content, layout);
    build_table(content, layout);

    layout->addSpacing(8);
    auto* detail_heading = section_heading(content);
    labels_["detail_section"] = detail_heading;
    layout->addWidget(detail_heading);
    layout->addSpacing(4);
    auto* hint = new QLabel(content);
    labels_["detail_hint_label"] = hint;
    layout->addWidget(hint);
    update_po_filter_input_state();
}

void PurchaseOrderModule::build_toolbar(QWidget* page, QLayout* layout) {
    auto* bar = new QWidget(page);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(8);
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
        auto* push = new QPushButton(bar);
        push->setObjectName(QString::fromLatin1(spec.widget_key));
        push->setEnabled(allowed(spec.permission));
        QObject::connect(push, &QPushButton::clicked, this, commands.at(spec.widget_key));
        buttons_[spec.widget_key] = push;
        row->addWidget(push);
    }
    row->addStretch(1);
    layout->addWidget(bar);
}

void PurchaseOrderModule::build_filter_bar(QWidget* page, QLayout* layout) {
    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("po_filter_controls"));
    auto* grid = new QGridLayout(bar);
    filter_grid_ = grid;
    grid->setContentsMargins(0, 0, 0, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    const OptionLabel label = [this](const ListOption& option) { return app_.t(option.text_key).toStdString(); };

    auto add_label = [&](const char* key, int column) {
        auto* text = new QLabel(bar);
        labels_[key] = text;
        grid->addWidget(text, 0, column);
        if (column > 0) grid->setColumnMinimumWidth(column, 0);
        return text;
    };
    auto entry = [&](int width_chars) {
        auto* line = new QLineEdit(bar);
        line->setFixedWidth(chars(line, width_chars));
        QObject::connect(line, &QLineEdit::returnPressed, this, [this] { on_po_search_submit(); });
        return line;
    };

    add_label("po_filter_field_label", 0);
    field_combo_ = new OptionChooser(bar, orders::PO_FILTER_FIELD_OPTIONS, label);
    field_combo_->setObjectName(QStringLiteral("po_filter_field_combo"));
    field_combo_->setFixedWidth(chars(field_combo_, 22));
    field_combo_->set_internal_key(list_values_.filter_field);
    QObject::connect(field_combo_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        list_values_.filter_field = key.toStdString();
        update_po_filter_input_state();
    });
    grid->addWidget(field_combo_, 0, 1);
    add_label("po_filter_value_label", 2)->setContentsMargins(12, 0, 0, 0);
    search_entry_ = entry(36);
    search_entry_->setObjectName(QStringLiteral("search_entry"));
    // 36 characters when the page is wide enough; it gives way before the bar overlaps itself.
    search_entry_->setMinimumWidth(chars(search_entry_, 14));
    search_entry_->setMaximumWidth(chars(search_entry_, 36));
    grid->addWidget(search_entry_, 0, 3);
    add_label("po_date_from_label", 4)->setContentsMargins(12, 0, 0, 0);
    date_from_entry_ = entry(12);
    bind_date_entry_picker(host_, date_from_entry_);
    grid->addWidget(date_from_entry_, 0, 5);
    add_label("po_date_to_label", 6)->setContentsMargins(12, 0, 0, 0);
    date_to_entry_ = entry(12);
    bind_date_entry_picker(host_, date_to_entry_);
    grid->addWidget(date_to_entry_, 0, 7);
    add_label("sort_by_label", 8)->setContentsMargins(12, 0, 0, 0);
    sort_key_combo_ = new OptionChooser(bar, PO_SORT_KEY_OPTIONS(), label);
    sort_key_combo_->setFixedWidth(chars(sort_key_combo_, 18));
    sort_key_combo_->set_internal_key(list_values_.sort_key);
    QObject::connect(sort_key_combo_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        list_values_.sort_key = key.toStdString();
        apply_filters_and_sort();
    });
    grid->addWidget(sort_key_combo_, 0, 9);
    add_label("sort_order_label", 10)->setContentsMargins(12, 0, 0, 0);
    sort_order_combo_ = new OptionChooser(bar, SORT_ORDER_OPTIONS(), label);
    sort_order_combo_->setFixedWidth(chars(sort_order_combo_, 12));
    sort_order_combo_->set_internal_key(list_values_.sort_order);
    QObject::connect(sort_order_combo_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        list_values_.sort_order = key.toStdString();
        apply_filters_and_sort();
    });
    grid->addWidget(sort_order_combo_, 0, 11);

    auto* add = new QPushButton(bar);
    auto* clear = new QPushButton(bar);
    buttons_["po_add_filter_button"] = add;
    buttons_["po_clear_filters_button"] = clear;
    auto* buttons = new QWidget(bar);
    auto* button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(12, 0, 0, 0);
    button_row->setSpacing(8);
    add->setParent(buttons);
    clear->setParent(buttons);
    button_row->addWidget(add);
    button_row->addWidget(clear);
    grid->addWidget(buttons, 0, 12, 1, 2);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(14, 1);
    QObject::connect(add, &QPushButton::clicked, this, [this] { add_po_filter_row(); });
    QObject::connect(clear, &QPushButton::clicked, this, [this] { clear_po_filters(); });
    layout->addWidget(bar);
}

void PurchaseOrderModule::build_table(QWidget* page, QLayout* layout) {
    auto* frame = new QWidget(page);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    DataTableOptions options;
    for (const PoTreeColumn& column : PO_TREE_COLUMN_SPECS) options.columns.emplace_back(column.key, column.key);
    options.selection = QAbstractItemView::SingleSelection;
    tree_ = create_data_tree(host_, frame, QStringLiteral("purchase_orders"), options);
    tree_->setObjectName(QStringLiteral("orders_tree"));
    // The list is a model over the shown rows of the list state, never copied into cells.
    model_ = new PoListModel(list_, tree_->table_model(), tree_);
    tree_->setModel(model_);
    tree_->header()->setSectionHidden(0, true);
    for (const PoTreeColumn& column : PO_TREE_COLUMN_SPECS) tree_->set_column_width(column.key, column.width);
    configure_striped_treeview(tree_);
    tree_->tag_configure(QStringLiteral("status_draft"), QColor(QStringLiteral("#ffffff")));
    tree_->tag_configure(QStringLiteral("status_checking"), QColor(QStringLiteral("#fff7cc")));
    tree_->tag_configure(QStringLiteral("status_approved"), QColor(QStringLiteral("#dff5e3")));
    tree_->tag_configure(QStringLiteral("missing_data"), QColor(QStringLiteral("#fdeaea")));
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->addWidget(tree_, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);

    footer_total_ = new QLabel(QStringLiteral("Filtered Total"));
    footer_qty_ = new QLabel(QStringLiteral("0"));
    footer_qty_->setObjectName(QStringLiteral("po_list_total_qty"));
    auto* footer = build_table_footer(frame, tree_, {{QStringLiteral("total_cost"), footer_total_},
                                                     {QStringLiteral("total_qty"), footer_qty_}});
    footer->setObjectName(QStringLiteral("po_list_summary_canvas"));
    grid->addWidget(footer, 1, 0);
    align_column_footer(host_, tree_, footer);
    layout->addWidget(frame);
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) box->setStretchFactor(frame, 1);

    QObject::connect(tree_, &DataTable::heading_clicked, this, [this](const QString& column) {
        on_tree_heading_click(column);
    });
    QObject::connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid() || index.column() != model_->columnCount() - 28) return;
        list_.toggle_tick(model_->item_id(index.row()).toStdString());
        model_->refresh_export_column();
    });
    QObject::connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        tree_->setCurrentIndex(index);
        open_po_detail_window(orders::po_tree_item_order_id(model_->item_id(index.row()).toStdString()));
    });
    QObject::connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { on_selection_changed(); });
}

void PurchaseOrderModule::translate() {
    for (const ToolbarButton& spec : TOOLBAR)
        if (auto* push = button(spec.widget_key)) push->setText(app_.t(spec.text_key));
    if (auto* add = button("po_add_filter_button")) add->setText(app_.t("po_add_filter"));
    if (auto* clear = button("po_clear_filters_button")) clear->setText(app_.t("po_clear_filters"));
    const std::map<std::string, std::string> label_keys = {
        {"orders_section", "orders_section"},
        {"detail_section", "detail_section"},
        {"po_filter_field_label", "samples_filter_field_label"},
        {"po_filter_value_label", "samples_filter_value_label"},
        {"po_date_from_label", "date_from_label"},
        {"po_date_to_label", "date_to_label"},
        {"sort_by_label", "sort_by_label"},
        {"sort_order_label", "sort_order_label"},
    };
    for (const auto& [widget_key, text_key] : label_keys)
        if (auto it = labels_.find(widget_key); it != labels_.end() && it->second) it->second->setText(app_.t(text_key));
    if (labels_["detail_hint_label"])
        labels_["detail_hint_label"]->setText(QStringLiteral("Double click one PO to open PO detail in a new window."));
    if (field_combo_) field_combo_->retranslate();
    if (sort_key_combo_) sort_key_combo_->retranslate();
    if (sort_order_combo_) sort_order_combo_->retranslate();
    if (tree_) {
        for (const PoTreeColumn& column : PO_TREE_COLUMN_SPECS) tree_->set_heading(column.key, app_.t(column.text_key));
        tree_->widen_columns_to_headings();
        if (auto* settings = column_settings_of(tree_)) settings->translate();
    }
    if (footer_total_) footer_total_->setText(app_.t("table_columns_filtered_total"));
    const OptionLabel label = [this](const ListOption& option) { return app_.t(option.text_key).toStdString(); };
    refresh_filter_row_translations(
        host_, filter_rows_, orders::PO_FILTER_FIELD_OPTIONS,
        [label](std::string_view key) { return qs(translate_option(orders::PO_FILTER_FIELD_OPTIONS, key, label)); },
        label);
    if (detail_) detail_->translate();
}

std::optional<QString> PurchaseOrderModule::status_line() const { return std::nullopt; }

// ---- filters ----

void PurchaseOrderModule::update_po_filter_input_state() {
    const bool date_field = orders::PO_DATE_FILTER_FIELDS.contains(list_values_.filter_field);
    if (search_entry_) {
        search_entry_->setEnabled(!date_field);
        if (date_field) search_entry_->clear();
    }
    for (QLineEdit* entry : {date_from_entry_.data(), date_to_entry_.data()}) {
        if (!entry) continue;
        entry->setEnabled(date_field);
        if (!date_field) entry->clear();
    }
}

void PurchaseOrderModule::add_po_filter_row() {
    if (!filter_grid_) return;
    const OptionLabel label = [this](const ListOption& option) { return app_.t(option.text_key).toStdString(); };
    FilterRowPtr row = create_extra_filter_row(
        host_, "purchase_order", filter_grid_, orders::PO_FILTER_FIELD_OPTIONS, orders::PO_DATE_FILTER_FIELDS, {},
        static_cast<int>(filter_rows_.size()) + 1,
        [this](const FilterRowPtr& gone) {
            destroy_filter_row(*gone);
            std::erase(filter_rows_, gone);
            regrid_filter_rows(filter_grid_, filter_rows_);
            apply_filters_and_sort();
        },
        [this] { on_po_search_submit(); },
        [label](std::string_view key) { return qs(translate_option(orders::PO_FILTER_FIELD_OPTIONS, key, label)); },
        label);
    filter_rows_.push_back(row);
}

void PurchaseOrderModule::clear_po_filters() {
    for (const FilterRowPtr& row : filter_rows_) destroy_filter_row(*row);
    filter_rows_.clear();
    list_.clear_filters();
    list_values_.filter_field = list_values_.filter_committed_field = std::string(ALL_FIELDS_KEY);
    list_values_.search_committed.clear();
    list_values_.from_committed.clear();
    list_values_.to_committed.clear();
    if (field_combo_) field_combo_->set_internal_key(list_values_.filter_field);
    if (search_entry_) search_entry_->clear();
    update_po_filter_input_state();
    apply_filters_and_sort();
}

void PurchaseOrderModule::on_po_search_submit() {
    list_values_.filter_committed_field = list_values_.filter_field;
    list_values_.search_committed = search_entry_ ? trim(search_entry_->text().toStdString()) : "";
    list_values_.from_committed = date_from_entry_ ? trim(date_from_entry_->text().toStdString()) : "";
    list_values_.to_committed = date_to_entry_ ? trim(date_to_entry_->text().toStdString()) : "";
    for (const FilterRowPtr& row : filter_rows_) row->commit();
    apply_filters_and_sort();
}

void PurchaseOrderModule::sync_filter_lines() {
    orders::PoFilterLine& primary = list_.primary_filter();
    primary.field = list_values_.filter_field;
    primary.committed_field = list_values_.filter_committed_field;
    primary.committed_query = list_values_.search_committed;
    primary.committed_from = list_values_.from_committed;
    primary.committed_to = list_values_.to_committed;
    std::vector<orders::PoFilterLine>& extra = list_.extra_filters();
    extra.clear();
    for (const FilterRowPtr& row : filter_rows_) {
        orders::PoFilterLine line;
        line.field = row->field_internal;
        line.committed_field = row->committed_field_internal;
        line.committed_query = row->committed_query;
        line.committed_from = row->committed_from;
        line.committed_to = row->committed_to;
        extra.push_back(std::move(line));
    }
    list_.set_sort({list_values_.sort_key, list_values_.sort_order});
}

void PurchaseOrderModule::apply_filters_and_sort() {
    sync_filter_lines();
    const std::string keep = selected_item_id();
    list_.apply();
    if (!model_) return;
    model_->reset_rows();
    if (footer_qty_) footer_qty_->setText(qs(list_.filtered_total_text()));
    if (!keep.empty()) {
        const int row = model_->row_of_item(qs(keep));
        if (row >= 0) {
            const QSignalBlocker block(tree_->selectionModel());
            tree_->setCurrentIndex(model_->index(row, 1));
        }
    }
}

void PurchaseOrderModule::on_tree_heading_click(const QString& column) {
    if (column == QLatin1String("export_flag")) {
        list_.toggle_shown_ticks();
        if (model_) model_->refresh_export_column();
        return;
    }
    if (column == IMAGE_COLUMN) return;
    const ListSort next =
        sort_after_heading_click({list_values_.sort_key, list_values_.sort_order}, column.toStdString());
    list_values_.sort_key = next.key;
    list_values_.sort_order = next.order;
    if (sort_key_combo_) sort_key_combo_->set_internal_key(list_values_.sort_key);
    if (sort_order_combo_) sort_order_combo_->set_internal_key(list_values_.sort_order);
    apply_filters_and_sort();
}

ListStateDescriptor* PurchaseOrderModule::list_state() {
    descriptor_.bind(list_values_, {field_combo_, search_entry_, date_from_entry_, date_to_entry_, sort_key_combo_,
                                    sort_order_combo_});
    descriptor_.filter_rows = &filter_rows_;
    descriptor_.add_filter_row = [this] {
        add_po_filter_row();
        return FilterRowPtr();
    };
    descriptor_.update_filter_input_state = [this] { update_po_filter_input_state(); };
    descriptor_.apply_filter = [this] { apply_filters_and_sort(); };
    descriptor_.host = &host_;
    descriptor_.filter_options = orders::PO_FILTER_FIELD_OPTIONS;
    const OptionLabel label = [this](const ListOption& option) { return app_.t(option.text_key).toStdString(); };
    descriptor_.translate_filter = [label](std::string_view key) {
        return qs(translate_option(orders::PO_FILTER_FIELD_OPTIONS, key, label));
    };
    descriptor_.date_fields = orders::PO_DATE_FILTER_FIELDS;
    return &descriptor_;
}

// ---- selection ----

std::string PurchaseOrderModule::selected_item_id() const {
    if (!tree_ || !model_) return {};
    const QModelIndexList rows = tree_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    return model_->item_id(rows.front().row()).toStdString();
}

void PurchaseOrderModule::on_selection_changed() {
    const std::string item = selected_item_id();
    if (!item.empty()) list_.select_item(item);
}

void PurchaseOrderModule::select_order_row(std::int64_t order_id) {
    if (!model_) return;
    const int row = model_->row_of_order(order_id);
    if (row < 0) return;
    const QModelIndex index = model_->index(row, 1);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
    tree_->setFocus();
}

Json PurchaseOrderModule::capture_selection() const {
    const std::string item = selected_item_id();
    return item.empty() ? Json() : Json(item);
}

void PurchaseOrderModule::restore_selection(const Json& selection) {
    if (!selection.is_string() || !model_) return;
    const int row = model_->row_of_item(qs(selection.get<std::string>()));
    if (row >= 0) tree_->setCurrentIndex(model_->index(row, 1));
}

std::vector<Record> PurchaseOrderModule::ticked_report_rows() const {
    std::vector<Record> ticked;
    for (Record& row : list_.filtered_orders())
        if (list_.checked_order_ids().contains(orders::po_base_order_id(row))) ticked.push_back(std::move(row));
    return ticked;
}

// ---- loading ----

std::optional<LoaderTraits> PurchaseOrderModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;
    // A forced load follows a write (import, edit, delete): a read that began
    // before it would miss it.
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;  // the lists are typed; no cache entry is written for them
    return traits;
}

ModuleRead PurchaseOrderModule::module_read() const {
    return [stash = loaded_lists_, sort_key = list_values_.sort_key](const LoadInput& input) -> Record {
        Record latest = data::load_entity_latest_users_from_source(input.data);
        orders::EnrichLookups lookups;
        lookups.buyer_of = [](const std::string&) { return std::string(); };
        lookups.latest_user_of = [latest](std::int64_t order_id) {
            const std::string key = data::build_entity_audit_key("purchase_order", std::to_string(order_id));
            auto it = latest.find(key);
            if (it == latest.end() || !it->is_object()) return std::string("-");
            const std::string name = trim(record_text(*it, "user_display_name"));
            return name.empty() ? std::string("-") : name;
        };
        LoadedLists loaded;
        loaded.lists = orders::build_order_lists(data::fetch_order_records_from_source(input.data), lookups,
                                                 [](const std::string&) { return std::string(); });
        loaded.sort_keys = orders::make_order_sort_keys(loaded.lists.display_rows, sort_key);
        return stash->park(std::move(loaded));
    };
}

void PurchaseOrderModule::apply_module_data(const Record& payload) {
    std::optional<LoadedLists> loaded = loaded_lists_->take(payload);
    if (!loaded) return;
    list_.set_lists(std::move(loaded->lists), std::move(loaded->sort_keys));
    apply_filters_and_sort();
}

bool PurchaseOrderModule::data_loaded() const { return app_.module_data_loaded(std::string(key())); }

bool PurchaseOrderModule::loading() const { return app_.module_data_loading(std::string(key())); }

void PurchaseOrderModule::refresh_orders(bool force, std::function<void()> done) {
    app_.ensure_module_data_loaded(std::string(key()), force, std::move(done));
}

// ---- detail ----

void PurchaseOrderModule::open_po_detail_window(std::optional<std::int64_t> order_id) {
    if (!order_id) {
        const std::string item = selected_item_id();
        if (item.empty()) {
            QMessageBox::warning(app_.main_window(), app_.t("warning_title"), QStringLiteral("Please select one PO first."));
            return;
        }
        order_id = list_.select_item(item);
        if (!order_id) return;
    } else if (const std::string item = selected_item_id(); !item.empty()) {
        list_.select_item(item);
    }
    if (detail_) {
        detail_->raise();
        detail_->activateWindow();
        load_order(*order_id);
        return;
    }
    detail_ = new PoDetailWindow(*this, app_.main_window());
    QObject::connect(detail_, &PoDetailWindow::closed, this, [this] { close_po_detail_window(); });
    detail_->translate();
    const Json& saved_tab = app_.ui_state().contains("notebook_tab") ? app_.ui_state()["notebook_tab"] : Json();
    detail_->select_tab(saved_tab.is_string() ? saved_tab.get<std::string>() : "header");
    detail_->show();
    load_order(*order_id);
}

void PurchaseOrderModule::close_po_detail_window() {
    if (!detail_) return;
    PoDetailWindow* window = detail_;
    detail_ = nullptr;
    current_detail_ = Record::object();
    app_.ui_state()["notebook_tab"] = "header";
    window->deleteLater();
}

void PurchaseOrderModule::load_order(std::int64_t order_id) {
    // The read runs on a worker; only the newest request reaches the window.
    const std::uint64_t token = ++detail_token_;
    read_order_detail(order_id, [this, token](std::optional<Record> detail, std::string error) {
        if (token != detail_token_) return;
        detail_shown_token_ = token;
        if (!error.empty()) {
            app_.set_status(qs(error));
            return;
        }
        if (!detail) return;
        current_detail_ = *detail;
        const Json& header = current_detail_.contains("header") ? current_detail_["header"] : Json();
        if (detail_) detail_->show_order(current_detail_, list_.filtered_detail_items(current_detail_));
        app_.set_status(
            app_.t("viewing_po", {{"po_number", header.is_object() ? record_text(header, "po_number") : ""}}));
    });
}

void PurchaseOrderModule::read_order_detail(std::int64_t order_id, DetailLanded landed) {
    auto ctx = context_copy(app_);
    QPointer<QObject> guard(this);
    std::thread([this, guard, ctx, order_id, landed = std::move(landed)] {
        std::optional<Record> detail;
        std::string error;
        try {
            detail = data::fetch_order_detail_from_source(*ctx, order_id);
        } catch (const std::exception& failure) {
            error = failure.what();
            if (error.empty()) error = "unknown error";
        }
        post_to_ui(guard, [this, landed, detail = std::move(detail), error = std::move(error)]() mutable {
            if (!app_.app_closing()) landed(std::move(detail), std::move(error));
        });
    }).detach();
}

void PurchaseOrderModule::clear_order_details() {
    current_detail_ = Record::object();
    list_.clear_selection();
    if (detail_) detail_->clear();
}

// ---- import ----

void PurchaseOrderModule::import_pdf() {
    if (!allowed("action.purchase_order.import_pdf")) return;
    const QString path = choose_pdf_file(app_.t("choose_pdf"));
    if (path.isEmpty()) return;
    import_paths({std::filesystem::path(path.toStdString())});
}

void PurchaseOrderModule::import_folder() {
    if (!allowed("action.purchase_order.import_folder")) return;
    const QString folder = choose_folder(app_.t("choose_folder"));
    if (folder.isEmpty()) return;
    std::vector<std::filesystem::path> paths = orders::collect_pdf_files(folder.toStdString());
    if (paths.empty()) {
        QMessageBox::information(app_.main_window(), app_.t("no_pdf_title"), app_.t("no_pdf_message"));
        return;
    }
    import_paths(std::move(paths));
}

void PurchaseOrderModule::import_paths(std::vector<std::filesystem::path> paths) {
    auto ctx = context_copy(app_);
    QPointer<QObject> guard(this);
    orders::ImportCallbacks callbacks;
    callbacks.on_status = [this, guard](const std::string& line) {
        post_to_ui(guard, [this, line] { app_.set_status(qs(line)); });
    };
    callbacks.on_result = [this, guard](orders::ImportResult result) {
        post_to_ui(guard, [this, result = std::move(result)] {
            for (const ToolbarButton& spec : TOOLBAR)
                if (std::string_view(spec.widget_key).starts_with("import_"))
                    if (auto* push = button(spec.widget_key)) push->setEnabled(allowed(spec.permission));
            const orders::ImportSummary summary = orders::import_summary(result, app_.texts());
            refresh_orders(true, [this, result, summary] {
                if (result.success > 0 && result.last_order_id) {
                    select_order_row(*result.last_order_id);
                    if (model_ && model_->row_of_order(*result.last_order_id) >= 0) load_order(*result.last_order_id);
                }
                app_.set_status(qs(summary.status_line));
                if (summary.warning) {
                    QMessageBox::warning(app_.main_window(), qs(summary.title), qs(summary.message));
                } else {
                    QMessageBox::information(app_.main_window(), qs(summary.title), qs(summary.message));
                }
            });
        });
    };
    // The steps hold the worker's own copy of the context.
    orders::ImportSteps steps = orders::import_steps(*ctx);
    orders::ImportSteps owned;
    owned.parse = [ctx, parse = steps.parse](const std::filesystem::path& path) { return parse(path); };
    owned.store = [ctx, store = steps.store](Record& record) { return store(record); };
    if (!import_run_.start(std::move(paths), std::move(owned), app_.texts(), std::move(callbacks))) return;
    for (const char* key : {"import_pdf_button", "import_folder_button"})
        if (auto* push = button(key)) push->setEnabled(false);
}

// ---- delete ----

void PurchaseOrderModule::delete_selected_po() {
    if (!allowed("action.purchase_order.delete_po")) return;
    if (delete_running_) return;
    const QString title = app_.t("delete_po_title");
    const QString undone = QStringLiteral("\n\nThis action cannot be undone.");
    // What the user confirms comes from the list; the store is only asked by the worker.
    auto order_row = [this](std::int64_t order_id) -> const Record* {
        for (const Record& candidate : list_.all_orders())
            if (orders::po_base_order_id(candidate) == order_id) return &candidate;
        return nullptr;
    };
    std::vector<DeleteTarget> targets;
    if (!list_.checked_order_ids().empty()) {
        std::set<std::string> groups;
        for (std::int64_t order_id : list_.checked_order_ids()) {
            const Record* row = order_row(order_id);
            const std::string group = row ? orders::purchase_order_history_group_key(*row) : std::to_string(order_id);
            if (!groups.insert(group).second) continue;
            targets.push_back({order_id, row ? record_trimmed(*row, "po_number") : "",
                               list_.version_ids_for_order(order_id)});
        }
    } else {
        const std::string item = selected_item_id();
        const std::optional<std::int64_t> order_id = item.empty() ? std::nullopt : orders::po_tree_item_order_id(item);
        const Record* row = order_id ? order_row(*order_id) : nullptr;
        if (!row) {
            QMessageBox::warning(app_.main_window(), app_.t("error_title"), app_.t("delete_po_missing"));
            return;
        }
        targets.push_back({*order_id, record_trimmed(*row, "po_number"), list_.version_ids_for_order(*order_id)});
    }
    QString question;
    if (targets.size() == 1) {
        question = app_.t("delete_po_message", {{"po_number", targets[0].po_number}}) + undone;
    } else {
        QStringList names;
        for (std::size_t i = 0; i < targets.size() && i < 5; ++i)
            names << qs(targets[i].po_number.empty() ? std::to_string(targets[i].order_id) : targets[i].po_number);
        question = QStringLiteral("Are you sure you want to delete %1 purchase orders?\n\n%2%3")
                       .arg(targets.size())
                       .arg(names.join(QStringLiteral(", ")), targets.size() > 5 ? QStringLiteral(", ...") : QString()) +
                   undone;
    }
    if (QMessageBox::question(app_.main_window(), title, question) != QMessageBox::Yes) return;

    delete_running_ = true;
    if (auto* push = button("delete_po_button")) push->setEnabled(false);
    auto ctx = context_copy(app_);
    QPointer<QObject> guard(this);
    std::thread([this, guard, ctx, targets = std::move(targets)]() mutable {
        DeleteResult result;
        for (const DeleteTarget& target : targets) {
            bool whole = true;
            for (std::int64_t version : target.version_ids) {
                try {
                    data::delete_purchase_order_from_source(*ctx, version);
                    result.deleted_versions.push_back(version);
                } catch (const std::exception& failure) {
                    whole = false;
                    result.failures.push_back((target.po_number.empty() ? std::to_string(version) : target.po_number) +
                                              ": " + failure.what());
                }
            }
            if (whole) result.deleted.push_back(target);
        }
        result.requested = std::move(targets);
        post_to_ui(guard, [this, result = std::move(result)]() mutable {
            if (!app_.app_closing()) finish_delete_worker(std::move(result));
        });
    }).detach();
}

void PurchaseOrderModule::finish_delete_worker(DeleteResult result) {
    delete_running_ = false;
    if (auto* push = button("delete_po_button")) push->setEnabled(allowed("action.purchase_order.delete_po"));
    for (std::int64_t version : result.deleted_versions) list_.untick(version);
    for (const DeleteTarget& target : result.deleted) list_.untick(target.order_id);
    clear_order_details();
    refresh_orders(true);
    const QString title = app_.t("delete_po_title");
    if (!result.failures.empty()) {
        QStringList lines;
        for (std::size_t i = 0; i < result.failures.size() && i < 10; ++i) lines << qs(result.failures[i]);
        QMessageBox::warning(app_.main_window(), title,
                             QStringLiteral("Some purchase orders could not be deleted:\n\n") + lines.join(QLatin1Char('\n')));
    } else if (result.requested.size() == 1) {
        app_.set_status(app_.t("delete_po_done", {{"po_number", result.requested[0].po_number}}));
    } else {
        app_.set_status(QStringLiteral("Deleted %1 purchase orders.").arg(result.requested.size()));
    }
}

// ---- history ----

void PurchaseOrderModule::show_selected_po_history() {
    if (!allowed("action.purchase_order.compare_po")) return;
    if (history_running_) return;
    const QString title = app_.t("po_history_title");
    std::optional<std::int64_t> order_id;
    if (const std::string item = selected_item_id(); !item.empty()) order_id = orders::po_tree_item_order_id(item);
    if (!order_id && list_.selected_order_id().value_or(0) > 0) order_id = list_.selected_order_id();
    if (!order_id) {
        QMessageBox::warning(app_.main_window(), title, app_.t("po_history_need_one"));
        return;
    }
    // The report reads one stored detail per version: on a worker, over copies.
    history_running_ = true;
    auto ctx = context_copy(app_);
    QPointer<QObject> guard(this);
    std::thread([this, guard, ctx, id = *order_id, versions = list_.all_order_versions(), orders_copy = list_.all_orders(),
                 texts = app_.texts()] {
        std::string report, error;
        try {
            report = orders::build_po_history_report(
                id, versions, orders_copy, [&ctx](std::int64_t detail_id) { return data::fetch_order_detail_from_source(*ctx, detail_id); },
                texts);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        post_to_ui(guard, [this, report = std::move(report), error = std::move(error)] {
            history_running_ = false;
            if (app_.app_closing()) return;
            const QString title = app_.t("po_history_title");
            if (!error.empty()) {
                QMessageBox::warning(app_.main_window(), title, qs(error));
                return;
            }
            const QString text = qs(report);
            if (text == app_.t("po_history_no_diff") || text == app_.t("po_history_no_versions")) {
                QMessageBox::information(app_.main_window(), title, text);
                return;
            }
            show_compare_report(app_.main_window(), app_.t("po_history_result_title"), text);
        });
    }).detach();
}

// ---- quick status ----

void PurchaseOrderModule::quick_update_po_status() {
    if (!allowed("action.purchase_order.edit_po")) return;
    const QString title = app_.t("quick_po_status_title");
    const std::vector<std::int64_t> targets = list_.command_targets(selected_item_id());
    if (targets.empty()) {
        QMessageBox::warning(app_.main_window(), title, app_.t("quick_po_status_need_selection"));
        return;
    }
    const std::optional<std::string> status =
        run_quick_status_dialog(*this, static_cast<int>(targets.size()), [this](const std::string& chosen) {
            if (chosen == "approved" && !allowed("action.purchase_order.approve")) {
                app_.set_status(qs(domain::deny_permission_action(app_.texts(), "action.purchase_order.approve").message));
                return false;
            }
            return true;
        });
    if (status) start_quick_po_status_worker(targets, *status);
}

void PurchaseOrderModule::start_quick_po_status_worker(std::vector<std::int64_t> order_ids, std::string status) {
    order_ids = orders::quick_status_targets(order_ids);
    if (order_ids.empty()) return;
    if (quick_status_running_) {
        QMessageBox::information(app_.main_window(), app_.t("quick_po_status_title"), app_.t("quick_po_status_running"));
        return;
    }
    quick_status_running_ = true;
    if (auto* push = button("quick_po_status_button")) push->setEnabled(false);
    app_.set_status(app_.t("quick_po_status_running_count", {{"count", static_cast<int>(order_ids.size())}}));
    auto ctx = context_copy(app_);
    QPointer<QObject> guard(this);
    std::thread([this, guard, ctx, order_ids = std::move(order_ids), status = std::move(status)] {
        orders::QuickStatusResult result = orders::run_quick_status(order_ids, status, orders::quick_status_source(*ctx));
        post_to_ui(guard, [this, result = std::move(result)]() mutable {
            if (!app_.app_closing()) finish_quick_po_status_worker(std::move(result));
        });
    }).detach();
}

void PurchaseOrderModule::finish_quick_po_status_worker(orders::QuickStatusResult result) {
    quick_status_running_ = false;
    if (auto* push = button("quick_po_status_button")) push->setEnabled(allowed("action.purchase_order.edit_po"));
    std::vector<std::string> failed = result.failed;
    const auto audits = orders::quick_status_audit_rows(result);
    for (std::size_t i = 0; i < audits.size(); ++i) {
        const auto& audit = audits[i];
        try {
            history().record_entity_history("purchase_order", audit.entity_key, audit.entity_label, "update",
                                            audit.before, audit.after, audit.summary, std::nullopt, false);
        } catch (const std::exception& failure) {
            failed.push_back(std::to_string(result.updated_versions[i].order_id) + ": " + failure.what());
        }
    }
    if (!result.target_status.empty() && !result.updated_order_ids.empty()) {
        orders::QuickStatusVersions after =
            orders::versions_after_quick_status(list_.all_order_versions(), result, now_local_text());
        list_.replace_versions(std::move(after.versions), [](const std::string&) { return std::string(); },
                               after.moved_ids);
        apply_filters_and_sort();
    }
    app_.set_status(app_.t("quick_po_status_done",
                           {{"count", result.updated_count}, {"status", result.target_status}}));
    if (!failed.empty()) {
        QStringList lines;
        for (std::size_t i = 0; i < failed.size() && i < 10; ++i) lines << qs(failed[i]);
        QMessageBox::warning(app_.main_window(), app_.t("quick_po_status_title"),
                             app_.t("quick_po_status_failed", {{"count", static_cast<int>(failed.size())}}) +
                                 QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
    }
}

// ---- edit ----

void PurchaseOrderModule::edit_selected_po_item() {
    const QString title = app_.t("po_edit_item_title");
    if (const std::string item = selected_item_id(); !item.empty()) list_.select_item(item);
    const std::optional<std::int64_t> order_id = list_.selected_order_id();
    if (!order_id || *order_id <= 0) {
        QMessageBox::warning(app_.main_window(), title, app_.t("po_edit_need_item"));
        return;
    }
    // The row the dialog reads its season from: the first shown row of the
    // order, of the selected style when one is known.
    const std::string selected_style = normalize_style_identifier(Json(list_.selected_order_style()));
    auto order_row = [this, id = *order_id](const std::string& style) {
        for (std::size_t at = 0; at < list_.shown_count(); ++at) {
            const Record& row = list_.shown_row(at);
            if (orders::po_base_order_id(row) != id) continue;
            if (!style.empty() && normalize_style_identifier(row.value("style", Json())) != style) continue;
            return row;
        }
        return Record(Record::object());
    };
    auto values_of = [](const Record& header, const Record& row) {
        const auto [season, year] = data::split_season_display(Json(record_trimmed(row, "season")), Json(""));
        PoEditValues values;
        values.status = normalize_workflow_status(header.value("status", Json()), "draft");
        values.active = parse_active_flag(header.value("is_active", Json()), true);
        values.po_number = record_trimmed(header, "po_number");
        values.season = season;
        values.season_year = year;
        return values;
    };
    // Shown while the order is read: the list row's own values.
    const Record first_row = order_row(selected_style);
    const PoEditValues shown_first = values_of(first_row, first_row);

    // What outlives this call: the read and the save land after it returned
    // when the dialog was closed first.
    struct EditRun {
        bool dialog_open = true;
        bool saved = false;
        std::optional<Record> detail;  // the order as read when the dialog opened
        Record header = Record::object();
        std::string style;
    };
    auto run = std::make_shared<EditRun>();
    const std::int64_t id = *order_id;
    auto read = [this, run, id, selected_style, order_row, values_of](PoEditReadDone done) {
        read_order_detail(id, [this, run, selected_style, order_row, values_of,
                               done = std::move(done)](std::optional<Record> detail, std::string error) {
            if (!error.empty()) {
                done({std::nullopt, error});
                return;
            }
            if (!detail) {
                refresh_orders(false);
                clear_order_details();
                done({});
                return;
            }
            run->header = (*detail)["header"].is_object() ? (*detail)["header"] : Record::object();
            std::string style = selected_style;
            if (style.empty()) {
                for (const Json& line : (*detail)["items"].is_array() ? (*detail)["items"] : Json::array()) {
                    std::string code = normalize_style_identifier(line.value("mfg_style", Json()));
                    if (code.empty()) code = normalize_style_identifier(line.value("style_code", Json()));
                    if (!code.empty()) {
                        style = code;
                        break;
                    }
                }
            }
            run->style = style;
            run->detail = std::move(detail);
            done({values_of(run->header, order_row(style)), ""});
        });
    };
    run_po_edit_dialog(*this, shown_first, read, [this, run, id](const PoEditValues& values, PoEditFinished finished) {
        if (!run->detail) {  // Save is enabled only once the order was read
            finished(false);
            return;
        }
        const std::string& style = run->style;
        const Record& header = run->header;
        const std::string status = normalize_workflow_status(Json(values.status), "draft");
        if (status == "approved" && !allowed("action.purchase_order.approve")) {
            app_.set_status(qs(domain::deny_permission_action(app_.texts(), "action.purchase_order.approve").message));
            finished(false);
            return;
        }
        const auto [new_season, new_year] = data::split_season_display(Json(values.season), Json(values.season_year));
        std::optional<Record> style_changes;
        if (!style.empty())
            style_changes = Record{
                {"season", new_season},
                {"season_year", new_year},
                {"season_display", data::build_season_display(Json(new_season), Json(new_year))},
                {"style_identity", data::build_style_identity(Json(style), Json(new_season), Json(new_year))},
                {"overview_data", {{"season", new_season}, {"season_year", new_year}}},
            };
        struct Outcome {
            std::int64_t saved_id = 0;
            bool order_saved = false;
            bool done = false;
            std::string error;
        };
        // The store is asked on a worker; its one result is posted back.
        auto copy = context_copy(app_);
        QPointer<QObject> guard(this);
        std::thread([this, guard, copy, id, style, style_changes, run, header, status, active = values.active,
                     finished = std::move(finished)]() mutable {
            Outcome outcome;
            try {
                // Only the status and the active flag travel, with the values read.
                data::patch_purchase_order_status_in_source(*copy, id, header, status, active);
                outcome.saved_id = id;
                outcome.order_saved = true;
                if (style_changes) data::save_tech_pack_record_patch_to_source(*copy, Json(style), *style_changes);
                outcome.done = true;
            } catch (const std::exception& failure) {
                outcome.error = failure.what();
            }
            post_to_ui(guard, [this, outcome = std::move(outcome), run, header = std::move(header), status, active, id,
                               finished = std::move(finished)] {
                if (app_.app_closing()) return;
                if (outcome.order_saved)
                    record_edit_audit(outcome.saved_id > 0 ? outcome.saved_id : id, header, status, active);
                if (!outcome.done) {
                    app_.set_status(qs(outcome.error));
                    // A stored order whose style step failed is still saved: show it.
                    if (outcome.order_saved) refresh_orders(false);
                } else if (!run->dialog_open) {
                    // Closed while saving: the order is stored all the same.
                    finish_po_edit(id);
                }
                run->saved = outcome.done;
                if (run->dialog_open) finished(outcome.done);
            });
        }).detach();
    });
    run->dialog_open = false;
    if (run->saved) finish_po_edit(id);
}

void PurchaseOrderModule::finish_po_edit(std::int64_t order_id) {
    refresh_orders(false, [this, order_id] {
        if (detail_) load_order(order_id);
        app_.set_status(app_.t("po_edit_saved"));
    });
    app_.set_status(app_.t("po_edit_saved"));
}

void PurchaseOrderModule::record_edit_audit(std::int64_t order_id, const Record& header, const std::string& status,
                                            bool active) {
    std::string label = record_trimmed(header, "po_number");
    if (label.empty()) label = std::to_string(order_id);
    try {
        history().record_entity_history("purchase_order", std::to_string(order_id), label, "update",
                                        Record{{"header", header}},
                                        Record{{"header", {{"status", status}, {"is_active", active}}}},
                                        "Updated PO " + record_trimmed(header, "po_number"));
    } catch (const std::exception& failure) {
        app_.set_status(qs(failure.what()));
    }
}

// ---- export ----

void PurchaseOrderModule::export_report() {
    if (!allowed("action.purchase_order.export_report")) return;
    QWidget* window = app_.main_window();
    const std::vector<std::string> fields = domain::report_template_fields(
        domain::load_report_templates(app_.data().db_path()), "purchase_order");
    if (fields.empty()) {
        QMessageBox::warning(window, app_.t("report_no_fields_title"), app_.t("report_no_fields_message"));
        return;
    }
    if (list_.shown_count() == 0) {
        QMessageBox::warning(window, app_.t("report_no_rows_title"), app_.t("report_no_rows_message"));
        return;
    }
    std::vector<Record> ticked = ticked_report_rows();
    if (ticked.empty()) {
        QMessageBox::warning(window, app_.t("report_no_checked_title"), app_.t("report_no_checked_message"));
        return;
    }
    auto* push = button("export_report_toolbar_button");
    if (push) push->setEnabled(false);
    ReportExportRequest request;
    request.scope = "purchase_order";
    request.file_key = "report_filename_purchase_order";
    request.sheet_title = "PO Report";
    request.fields = fields;
    request.purchase_order_rows = std::move(ticked);
    start_report_export(app_, this, std::move(request), choose_save_file, [this] {
        if (auto* push = button("export_report_toolbar_button"))
            push->setEnabled(allowed("action.purchase_order.export_report"));
    });
}

}  // namespace moravel::gui
