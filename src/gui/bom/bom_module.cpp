#include "gui/bom/bom_module.h"

#include "core/errors.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "data/tech_pack_source.h"
#include "domain/bom/module_load.h"
#include "domain/bom/record.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/module_interfaces.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/widget_host.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QPainter>
#include <QStyle>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace moravel::gui {

namespace dbom = domain::bom;

namespace {

// What a load hands its applier: the rows, and the tech-pack records the
// consumption rule stored (a refresh of the page's own road only).
struct BomLoaded {
    dbom::BomLoadResult result;
    std::vector<Record> stored_tech_packs;
    std::shared_ptr<dbom::ConsumptionLinkIndex> links;
    std::vector<std::string> warnings;
};

// The tick column drawn as a check box; the cell's text stays "[x]" / "[ ]".
class TickBoxDelegate : public RowTagDelegate {
public:
    using RowTagDelegate::RowTagDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const bool ticked = cell.text == QLatin1String("[x]");
        cell.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        QStyleOptionButton box;
        const QRect indicator = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, widget);
        box.rect = QRect(option.rect.center() - QPoint(indicator.width() / 2, indicator.height() / 2), indicator.size());
        box.state = QStyle::State_Enabled | (ticked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
    }
};

const QColor BOM_STATUS_COLOURS[] = {QColor(QStringLiteral("#ffffff")), QColor(QStringLiteral("#fff7cc")),
                                     QColor(QStringLiteral("#dff5e3"))};

}  // namespace

BomModule::BomModule(MoravelApp& app) : app_(app), host_(app.widget_host()) {
    list_values.filter_field = list_values.filter_committed_field = std::string(ALL_FIELDS_KEY);
}

BomModule::~BomModule() = default;

QString BomModule::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

FieldLabel BomModule::field_label() const {
    return [this](std::string_view key) {
        return qs(translate_option(dbom::BOM_FILTER_FIELD_OPTIONS(), key,
                                   [this](const ListOption& o) { return app_.t(o.text_key).toStdString(); }));
    };
}

bool BomModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

bool BomModule::data_loaded() const { return app_.module_data_loaded("bom"); }

void BomModule::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    if (warning)
        QMessageBox::warning(page_, title, text);
    else
        QMessageBox::information(page_, title, text);
}

QPushButton* BomModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// ---- page --------------------------------------------------------------------------

void BomModule::build_page(QWidget* content) {
    page_ = content;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);

    // Row 0: the toolbar.
    auto* toolbar = new QWidget(content);
    auto* toolbar_layout = new QHBoxLayout(toolbar);
    toolbar_layout->setContentsMargins(0, 0, 0, 0);
    toolbar_layout->setSpacing(8);
    struct Command {
        const char* name;
        const char* action;
        void (BomModule::*run)();
    };
    const Command commands[] = {
        {"new", "action.bom.new", &BomModule::open_new_bom_item_dialog},
        {"copy", "action.bom.copy", &BomModule::copy_selected_bom_item},
        {"edit", "action.bom.edit", &BomModule::edit_selected_bom_item},
        {"delete", "action.bom.delete", &BomModule::delete_selected_bom_item},
        {"quick_status", "action.bom.edit", &BomModule::quick_update_bom_status},
    };
    for (const auto& command : commands) {
        auto* b = new QPushButton(toolbar);
        b->setObjectName(QStringLiteral("bom_%1_button").arg(QLatin1String(command.name)));
        b->setEnabled(allowed(command.action));
        auto run = command.run;
        connect(b, &QPushButton::clicked, this, [this, run] { (this->*run)(); });
        toolbar_layout->addWidget(b);
        buttons_[command.name] = b;
    }
    tool_button_ = new QToolButton(toolbar);
    tool_button_->setObjectName(QStringLiteral("bom_ai_tool_button"));
    tool_button_->setPopupMode(QToolButton::InstantPopup);
    tool_button_->setText(QStringLiteral("AI tool"));
    tool_menu_ = new QMenu(tool_button_);
    tool_menu_->setTearOffEnabled(false);
    // Generation is built here; the three imports come with their own work.
    const char* tool_keys[] = {"bom_generate_button", "bom_import_fds_button", "bom_import_bulk_fabric_button",
                               "bom_import_bulk_trims_button"};
    for (const char* text_key : tool_keys) tool_actions_.push_back(tool_menu_->addAction(tr_key(text_key)));
    connect(tool_actions_[0], &QAction::triggered, this, [this] { generate_bom_from_tech_pack(); });
    connect(tool_menu_, &QMenu::aboutToShow, this, [this] { update_tool_menu(); });
    tool_button_->setMenu(tool_menu_);
    toolbar_layout->addWidget(tool_button_);
    auto* suppliers = new QPushButton(toolbar);
    suppliers->setObjectName(QStringLiteral("bom_supplier_list_button"));
    suppliers->setEnabled(false);  // the supplier list window comes with purchasing
    buttons_["supplier_list"] = suppliers;
    toolbar_layout->addWidget(suppliers);
    color_size_button_ = new QPushButton(QStringLiteral("Color/Size Code"), toolbar);
    color_size_button_->setObjectName(QStringLiteral("bom_color_size_code_button"));
    color_size_button_->setEnabled(false);  // the code window comes with the libraries' window
    toolbar_layout->addWidget(color_size_button_);
    auto* report = new QPushButton(QStringLiteral("Export report"), toolbar);
    report->setObjectName(QStringLiteral("bom_export_report_button"));
    report->setEnabled(allowed("action.bom.export_report"));
    connect(report, &QPushButton::clicked, this, [this] { export_report(); });
    buttons_["export_report"] = report;
    toolbar_layout->addWidget(report);
    toolbar_layout->addStretch(1);
    grid->addWidget(toolbar, 0, 0);

    // Row 1: the filter and sort bar.
    auto* bar = new QWidget(content);
    auto* fg = new QGridLayout(bar);
    filter_grid_ = fg;
    fg->setContentsMargins(0, 12, 0, 14);
    fg->setHorizontalSpacing(6);
    auto label_of = [this](const ListOption& o) { return app_.t(o.text_key).toStdString(); };
    auto chars = [](QWidget* w, int n) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * n + 10; };
    // The bar's inputs give way on a narrow page (each down to a few
    // characters) instead of running under their neighbours.
    auto flexible_combo = [&](OptionChooser* combo, int least, int most) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(least);
        combo->setMaximumWidth(chars(combo, most));
        combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    };
    field_label_ = new QLabel(bar);
    field_chooser_ = new OptionChooser(bar, dbom::BOM_FILTER_FIELD_OPTIONS(), label_of);
    flexible_combo(field_chooser_, 8, 22);
    value_label_ = new QLabel(bar);
    search_entry_ = new QLineEdit(bar);
    search_entry_->setObjectName(QStringLiteral("bom_search_entry"));
    search_entry_->setMinimumWidth(chars(search_entry_, 6));
    search_entry_->setMaximumWidth(chars(search_entry_, 36));
    from_label_ = new QLabel(bar);
    from_entry_ = new QLineEdit(bar);
    from_entry_->setFixedWidth(chars(from_entry_, 10));
    to_label_ = new QLabel(bar);
    to_entry_ = new QLineEdit(bar);
    to_entry_->setFixedWidth(chars(to_entry_, 10));
    bind_date_entry_picker(host_, from_entry_);
    bind_date_entry_picker(host_, to_entry_);
    sort_by_label_ = new QLabel(bar);
    sort_key_chooser_ = new OptionChooser(bar, dbom::BOM_SORT_KEY_OPTIONS(), label_of);
    flexible_combo(sort_key_chooser_, 8, 20);
    order_label_ = new QLabel(bar);
    sort_order_chooser_ = new OptionChooser(bar, SORT_ORDER_OPTIONS(), label_of);
    flexible_combo(sort_order_chooser_, 8, 12);
    add_filter_button_ = new QPushButton(bar);
    clear_filters_button_ = new QPushButton(bar);
    QWidget* cells[] = {field_label_,  field_chooser_,      value_label_,       search_entry_,        from_label_,
                        from_entry_,   to_label_,           to_entry_,          sort_by_label_,       sort_key_chooser_,
                        order_label_,  sort_order_chooser_, add_filter_button_, clear_filters_button_};
    for (int column = 0; column < 14; ++column) {
        fg->addWidget(cells[column], 0, column);
        if (column > 0 && qobject_cast<QLabel*>(cells[column])) cells[column]->setContentsMargins(6, 0, 0, 0);
    }
    fg->setColumnStretch(1, 1);
    fg->setColumnStretch(3, 2);
    fg->setColumnStretch(9, 1);
    fg->setColumnStretch(14, 1);
    grid->addWidget(bar, 1, 0);
    connect(field_chooser_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        list_values.filter_field = key.toStdString();
        update_bom_filter_input_state(true);
    });
    connect(sort_key_chooser_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        list_values.sort_key = key.toStdString();
        apply_bom_filter();
    });
    connect(sort_order_chooser_, &OptionChooser::internal_key_changed, this, [this](const QString& key) {
        list_values.sort_order = key.toStdString();
        apply_bom_filter();
    });
    for (QLineEdit* entry : {search_entry_.data(), from_entry_.data(), to_entry_.data()})
        connect(entry, &QLineEdit::returnPressed, this, [this] { commit_bom_search_query(); });
    connect(add_filter_button_, &QPushButton::clicked, this, [this] { add_bom_filter_row(); });
    connect(clear_filters_button_, &QPushButton::clicked, this, [this] { clear_bom_filters(); });

    // Row 2: the section title.
    title_ = new QLabel(content);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    title_->setFont(bold);
    title_->setContentsMargins(0, 0, 0, 8);
    grid->addWidget(title_, 2, 0);

    // Row 3: the item table.
    DataTableOptions options;
    for (const auto& column : dbom::BOM_COLUMNS()) options.columns.emplace_back(qs(std::string(column.key)), QString());
    options.selection = QAbstractItemView::SingleSelection;
    // The plain row style: the items have no pictures, so the tall rows of the
    // costing list would show three rows a page.
    options.height_rows = 12;
    table_ = create_data_tree(host_, content, QStringLiteral("bom"), options);
    table_->setObjectName(QStringLiteral("bom_items_table"));
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->header()->setStretchLastSection(false);
    configure_striped_treeview(table_);
    DataTableModel* model = table_->table_model();
    for (const auto& column : dbom::BOM_COLUMNS()) {
        QString key = qs(std::string(column.key));
        table_->set_column_width(key, column.width);
        table_->header()->setSectionResizeMode(model->column_index(key),
                                               column.stretches ? QHeaderView::Stretch : QHeaderView::Interactive);
    }
    const char* status_tags[] = {"bom_status_draft", "bom_status_checking", "bom_status_approved"};
    for (int i = 0; i < 3; ++i) table_->tag_configure(QLatin1String(status_tags[i]), BOM_STATUS_COLOURS[i]);
    auto* ticks = new TickBoxDelegate(table_);
    ticks->set_row_height(table_->tag_delegate()->row_height());
    for (const QString& tag : {QStringLiteral("odd_row"), QStringLiteral("even_row"), QStringLiteral("bom_status_draft"),
                               QStringLiteral("bom_status_checking"), QStringLiteral("bom_status_approved")})
        if (const TagStyle* style = table_->tag_delegate()->tag_style(tag)) ticks->tag_configure(tag, *style);
    table_->setItemDelegateForColumn(model->column_index(QStringLiteral("select_flag")), ticks);
    grid->addWidget(table_, 3, 0);
    grid->setRowStretch(3, 1);
    connect(table_, &DataTable::heading_clicked, this, [this](const QString& column) { on_bom_heading_click(column); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { on_selection_changed(); });
    table_->viewport()->installEventFilter(this);
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) edit_selected_bom_item();
    });

    // Row 4: the status line.
    status_ = new QLabel(content);
    status_->setObjectName(QStringLiteral("bom_status_line"));
    status_->setFrameShape(QFrame::Panel);
    status_->setFrameShadow(QFrame::Sunken);
    status_->setMargin(8);
    status_->setWordWrap(true);
    status_->setMaximumWidth(1180 + 16);
    grid->addWidget(status_, 4, 0);
    grid->setVerticalSpacing(0);
    grid->setRowMinimumHeight(4, 0);
    connect(&app_, &MoravelApp::status_changed, status_, [this](const QString& text) {
        if (status_) status_->setText(text);
    });

    field_chooser_->set_internal_key(list_values.filter_field);
    sort_key_chooser_->set_internal_key(list_values.sort_key);
    sort_order_chooser_->set_internal_key(list_values.sort_order);
    update_bom_filter_input_state();
}

void BomModule::translate() {
    if (!page_) return;
    const std::pair<const char*, const char*> labels[] = {
        {"new", "new_button"},       {"copy", "copy_button"},
        {"edit", "edit"},            {"delete", "delete_button"},
        {"quick_status", "quick_bom_status"}, {"supplier_list", "bom_supplier_list_button"},
        {"export_report", "export_report_toolbar"}};
    for (const auto& [name, text_key] : labels)
        if (QPushButton* b = button(name)) b->setText(tr_key(text_key));
    field_label_->setText(tr_key("samples_filter_field_label"));
    value_label_->setText(tr_key("samples_filter_value_label"));
    from_label_->setText(tr_key("date_from_label"));
    to_label_->setText(tr_key("date_to_label"));
    sort_by_label_->setText(tr_key("sort_by_label"));
    order_label_->setText(tr_key("sort_order_label"));
    add_filter_button_->setText(tr_key("po_add_filter"));
    clear_filters_button_->setText(tr_key("po_clear_filters"));
    title_->setText(tr_key("bom_styles_section"));
    const char* tool_keys[] = {"bom_generate_button", "bom_import_fds_button", "bom_import_bulk_fabric_button",
                               "bom_import_bulk_trims_button"};
    for (std::size_t i = 0; i < tool_actions_.size(); ++i) tool_actions_[i]->setText(tr_key(tool_keys[i]));
    for (const auto& column : dbom::BOM_COLUMNS())
        table_->set_heading(qs(std::string(column.key)), tr_key(column.text_key));
    table_->widen_columns_to_headings();
    field_chooser_->retranslate();
    field_chooser_->set_internal_key(list_values.filter_field);
    sort_key_chooser_->retranslate();
    sort_key_chooser_->set_internal_key(list_values.sort_key);
    sort_order_chooser_->retranslate();
    sort_order_chooser_->set_internal_key(list_values.sort_order);
    update_bom_filter_input_state();
    refresh_filter_row_translations(host_, filter_rows_, dbom::BOM_FILTER_FIELD_OPTIONS(), field_label());
    if (auto* settings = column_settings_of(table_)) settings->translate();
}

void BomModule::update_tool_menu() {
    const char* actions[] = {"action.bom.generate_from_tech_pack", "action.bom.import_fds",
                             "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims"};
    for (std::size_t i = 0; i < tool_actions_.size(); ++i)
        // The imports have no command on this page yet.
        tool_actions_[i]->setEnabled(i == 0 && allowed(actions[i]));
}

ListStateDescriptor* BomModule::list_state() {
    descriptor_.bind(list_values, {field_chooser_, search_entry_, from_entry_, to_entry_, sort_key_chooser_,
                                   sort_order_chooser_});
    descriptor_.filter_rows = &filter_rows_;
    descriptor_.add_filter_row = [this] { return add_bom_filter_row(); };
    descriptor_.update_filter_input_state = [this] { update_bom_filter_input_state(); };
    descriptor_.apply_filter = [this] {
        if (data_loaded()) apply_bom_filter();
    };
    descriptor_.host = &host_;
    descriptor_.filter_options = dbom::BOM_FILTER_FIELD_OPTIONS();
    descriptor_.translate_filter = field_label();
    descriptor_.date_fields = FieldSet(dbom::BOM_DATE_FILTER_FIELDS().begin(), dbom::BOM_DATE_FILTER_FIELDS().end());
    return &descriptor_;
}

std::optional<QString> BomModule::status_line() const { return qs(view_.status_text()); }

// ---- filters -------------------------------------------------------------------------

void BomModule::update_bom_filter_input_state(bool clear_irrelevant) {
    if (!search_entry_) return;
    const bool date = dbom::BOM_DATE_FILTER_FIELDS().contains(list_values.filter_field);
    search_entry_->setEnabled(!date);
    for (QLineEdit* entry : {from_entry_.data(), to_entry_.data()}) {
        entry->setEnabled(date);
        entry->setReadOnly(!date);
    }
    if (!clear_irrelevant) return;
    if (date) {
        search_entry_->clear();
        list_values.search_committed.clear();
    } else {
        from_entry_->clear();
        to_entry_->clear();
    }
}

std::vector<ListFilter> BomModule::get_active_bom_filters() const {
    std::vector<ListFilter> filters;
    auto add = [&](std::string field, const std::string& query, const std::string& from, const std::string& to) {
        if (field.empty()) field = std::string(ALL_FIELDS_KEY);
        if (dbom::BOM_DATE_FILTER_FIELDS().contains(field)) {
            if (!trim(from).empty() || !trim(to).empty()) filters.push_back({field, "", trim(from), trim(to)});
        } else if (!trim(query).empty()) {
            filters.push_back({field, trim(query), "", ""});
        }
    };
    const ListStateValues& v = list_values;
    add(v.filter_committed_field.empty() ? v.filter_field : v.filter_committed_field, v.search_committed,
        v.from_committed, v.to_committed);
    for (const FilterRowPtr& row : filter_rows_)
        add(row->committed_field_internal.empty() ? row->field_internal : row->committed_field_internal,
            row->committed_query, row->committed_from, row->committed_to);
    return filters;
}

void BomModule::commit_bom_search_query() {
    list_values.filter_committed_field =
        list_values.filter_field.empty() ? std::string(ALL_FIELDS_KEY) : list_values.filter_field;
    list_values.search_committed = search_entry_ ? trim(search_entry_->text().toStdString()) : std::string();
    list_values.from_committed = from_entry_ ? trim(from_entry_->text().toStdString()) : std::string();
    list_values.to_committed = to_entry_ ? trim(to_entry_->text().toStdString()) : std::string();
    for (const FilterRowPtr& row : filter_rows_) {
        if (row->field_internal.empty()) row->field_internal = std::string(ALL_FIELDS_KEY);
        row->commit();
        row->committed_query = trim(row->committed_query);
        row->committed_from = trim(row->committed_from);
        row->committed_to = trim(row->committed_to);
    }
    apply_bom_filter();
}

FilterRowPtr BomModule::add_bom_filter_row() {
    if (!filter_grid_) return nullptr;
    FieldSet dates(dbom::BOM_DATE_FILTER_FIELDS().begin(), dbom::BOM_DATE_FILTER_FIELDS().end());
    FilterRowPtr row = create_extra_filter_row(
        host_, "bom", filter_grid_, dbom::BOM_FILTER_FIELD_OPTIONS(), dates, {},
        static_cast<int>(filter_rows_.size()) + 1, [this](const FilterRowPtr& r) { remove_bom_filter_row(r); },
        [this] { commit_bom_search_query(); }, field_label());
    // The row's inputs share the bar's columns: they give way as the bar's do.
    auto chars = [](QWidget* w, int n) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * n + 10; };
    if (row->field_combo) {
        row->field_combo->setMinimumWidth(chars(row->field_combo, 8));
        row->field_combo->setMaximumWidth(chars(row->field_combo, 22));
    }
    if (row->value_entry) {
        row->value_entry->setMinimumWidth(chars(row->value_entry, 6));
        row->value_entry->setMaximumWidth(chars(row->value_entry, 36));
    }
    for (QLineEdit* entry : {row->from_entry.data(), row->to_entry.data()})
        if (entry) entry->setFixedWidth(chars(entry, 10));
    filter_rows_.push_back(row);
    return row;
}

void BomModule::remove_bom_filter_row(const FilterRowPtr& row) {
    auto it = std::find(filter_rows_.begin(), filter_rows_.end(), row);
    if (it == filter_rows_.end()) return;
    destroy_filter_row(**it);
    filter_rows_.erase(it);
    if (filter_grid_) regrid_filter_rows(filter_grid_, filter_rows_);
    apply_bom_filter();
}

void BomModule::clear_bom_filters() {
    suspend_filter_ = true;
    list_values.filter_field = list_values.filter_committed_field = std::string(ALL_FIELDS_KEY);
    if (field_chooser_) field_chooser_->set_internal_key(list_values.filter_field);
    list_values.search_committed.clear();
    list_values.from_committed.clear();
    list_values.to_committed.clear();
    for (QLineEdit* entry : {search_entry_.data(), from_entry_.data(), to_entry_.data()})
        if (entry) entry->clear();
    for (const FilterRowPtr& row : filter_rows_) destroy_filter_row(*row);
    filter_rows_.clear();
    suspend_filter_ = false;
    update_bom_filter_input_state();
    apply_bom_filter();
}

void BomModule::apply_bom_filter() {
    if (suspend_filter_) return;
    view_.set_sort({list_values.sort_key, list_values.sort_order});
    view_.set_filters(get_active_bom_filters());
    view_.apply();
    refresh_bom_tree();
}

// ---- drawing -------------------------------------------------------------------------

void BomModule::refresh_bom_tree() {
    if (!table_) return update_bom_module_status();
    DataTableModel* model = table_->table_model();
    auto make_row = [this](int position) {
        DataTableRow drawn;
        if (position < 0 || std::size_t(position) >= view_.shown().size()) return drawn;
        const Record& row = view_.shown_row(std::size_t(position));
        std::string id = record_trimmed(row, "item_id");
        drawn.iid = qs(id);
        for (const auto& column : dbom::BOM_COLUMNS())
            drawn.values.push_back(column.key == "select_flag" ? qs(dbom::bom_check_display(view_.is_ticked(id)))
                                                               : qs(dbom::bom_cell_text(row, column.key)));
        drawn.tags = QStringList{stripe_tag(position + 1), QStringLiteral("bom_status_") + qs(dbom::bom_row_status_tag(row))};
        return drawn;
    };
    {
        const QSignalBlocker block(table_->selectionModel());
        model->set_row_source(int(view_.shown().size()), make_row);
    }
    if (auto position = view_.shown_position_of(view_.selected_id)) {
        const QSignalBlocker block(table_->selectionModel());
        table_->selectionModel()->setCurrentIndex(model->index(int(*position), 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    update_bom_module_status();
}

void BomModule::redraw_check_cells() {
    if (table_) {
        DataTableModel* model = table_->table_model();
        for (int i = 0; i < model->size() && i < int(view_.shown().size()); ++i) {
            if (!model->row_made(i)) continue;
            model->set_value(i, QStringLiteral("select_flag"),
                             qs(dbom::bom_check_display(view_.is_ticked(record_trimmed(view_.shown_row(i), "item_id")))));
        }
    }
    update_bom_module_status();
}

void BomModule::update_bom_module_status() { app_.set_status(qs(view_.status_text())); }

bool BomModule::eventFilter(QObject* watched, QEvent* event) {
    if (table_ && watched == table_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        QModelIndex index = table_->indexAt(mouse->position().toPoint());
        const int tick_column = table_->table_model()->column_index(QStringLiteral("select_flag"));
        if (index.isValid() && index.column() == tick_column) {
            toggle_tick_at(index.row());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void BomModule::toggle_tick_at(int position) {
    if (position < 0 || position >= int(view_.shown().size())) return;
    std::string id = record_trimmed(view_.shown_row(std::size_t(position)), "item_id");
    view_.toggle_tick(id);
    view_.selected_id = id;
    if (table_) {
        table_->table_model()->set_value(position, QStringLiteral("select_flag"), qs(dbom::bom_check_display(view_.is_ticked(id))));
        const QSignalBlocker block(table_->selectionModel());
        table_->selectionModel()->setCurrentIndex(table_->table_model()->index(position, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    update_bom_module_status();
}

void BomModule::on_bom_heading_click(const QString& column) {
    if (column == QLatin1String("select_flag")) {
        view_.toggle_visible_ticks();
        redraw_check_cells();
        // The first ticked visible row is selected, else none.
        view_.selected_id.clear();
        for (std::size_t p = 0; p < view_.shown().size(); ++p)
            if (std::string id = record_trimmed(view_.shown_row(p), "item_id"); view_.is_ticked(id)) {
                view_.selected_id = id;
                break;
            }
        if (table_) {
            const QSignalBlocker block(table_->selectionModel());
            if (auto position = view_.shown_position_of(view_.selected_id))
                table_->selectionModel()->setCurrentIndex(table_->table_model()->index(int(*position), 0),
                                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            else
                table_->selectionModel()->clearSelection();
        }
        return;
    }
    std::string key = column.toStdString();
    if (list_values.sort_key == key) {
        list_values.sort_order = list_values.sort_order == "asc" ? "desc" : "asc";
        if (sort_order_chooser_) sort_order_chooser_->set_internal_key(list_values.sort_order);
    } else {
        list_values.sort_key = key;
        if (sort_key_chooser_) sort_key_chooser_->set_internal_key(list_values.sort_key);
    }
    apply_bom_filter();
}

void BomModule::on_selection_changed() {
    if (!table_) return;
    std::vector<int> rows = table_->selected_rows();
    if (rows.empty() || rows.front() >= int(view_.shown().size())) return;
    view_.selected_id = record_trimmed(view_.shown_row(std::size_t(rows.front())), "item_id");
}

std::optional<Record> BomModule::get_selected_bom_item() const {
    if (const Record* row = view_.selected_id.empty() ? nullptr : view_.row_by_id(view_.selected_id)) return *row;
    return std::nullopt;
}

Json BomModule::capture_selection() const { return view_.selected_id.empty() ? Json() : Json(view_.selected_id); }

void BomModule::restore_selection(const Json& selection) {
    view_.selected_id = selection.is_string() ? selection.get<std::string>() : std::string();
    refresh_bom_tree();
}

std::vector<Record> BomModule::offered_report_rows() const {
    std::vector<Record> rows;
    for (std::size_t p = 0; p < view_.shown().size(); ++p) rows.push_back(view_.shown_row(p));
    return rows;
}

std::vector<Record> BomModule::ticked_report_rows() const {
    std::vector<Record> rows;
    for (std::size_t p = 0; p < view_.shown().size(); ++p)
        if (view_.is_ticked(record_trimmed(view_.shown_row(p), "item_id"))) rows.push_back(view_.shown_row(p));
    return rows;
}

void BomModule::update_bom_item_in_current_view(const Record& row) {
    auto normalised = dbom::normalize_bom_item_payload(row);
    if (!normalised) return;
    Record shown = *normalised;
    shown.erase("latest_user");
    shown.erase("latest_user_display");
    view_.upsert_row(shown);
    std::vector<Record> rows = dbom::sanitize_bom_requirement_rows(view_.rows());
    view_.set_rows(std::move(rows));
    apply_bom_filter();
}

// ---- loading -------------------------------------------------------------------------

std::shared_ptr<const std::vector<Record>> BomModule::library_snapshot() const {
    auto records = std::make_shared<std::vector<Record>>();
    if (const auto* tech_packs = app_.module<TechPackLibraryAccess>())
        for (const auto& record : tech_packs->tech_pack_library_records())
            if (record) records->push_back(*record);
    return records;
}

std::optional<LoaderTraits> BomModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;
    // A forced load follows a write: a read that began before it would miss it.
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;
    return traits;
}

Record BomModule::capture_load_scope(const LoadRequest& request) {
    // The copy of the library is made here, on this thread, in one step.
    load_library_ = library_snapshot();
    return Record::object();
}

ModuleRead BomModule::module_read() const {
    return [library = load_library_](const LoadInput& input) -> Record {
        BomLoaded loaded;
        const data::DataContext& ctx = input.data;
        std::vector<Record> records = library ? *library : std::vector<Record>{};
        bool own_road = input.request.force && input.request.options.value("consumption", false);
        if (own_road || records.empty()) {
            // The refresh reloads the library; a failure keeps the copy it has.
            try {
                auto read = data::load_tech_pack_library_from_source(ctx);
                if (!read.rows.empty()) records = std::move(read.rows);
            } catch (const std::exception& error) {
                dbom::append_bom_debug_log(std::string("refresh-bom load-library warning=") + error.what());
            }
        }
        dbom::BomLoadInputs inputs;
        inputs.ctx = &ctx;
        inputs.force = true;
        inputs.tech_pack_library = records;
        try {
            inputs.latest_users = data::load_entity_latest_users_from_source(ctx);
        } catch (const std::exception& error) {
            dbom::append_bom_debug_log(std::string("refresh-bom latest-users warning=") + error.what());
        }
        try {
            loaded.result = dbom::load_bom_module_data(inputs);
        } catch (const std::exception& error) {
            throw AppError(std::string("BOM load warning: ") + error.what());
        }
        if (own_road && !input.stopping) {
            auto shared = std::make_shared<const std::vector<Record>>(records);
            auto run = dbom::run_bom_consumption_rule(dbom::bom_consumption_run_inputs(ctx, loaded.result.items, shared));
            loaded.stored_tech_packs = std::move(run.updated_records);
            loaded.warnings = std::move(run.warnings);
            records = dbom::library_with_records(records, loaded.stored_tech_packs);
        }
        loaded.links = std::make_shared<dbom::ConsumptionLinkIndex>(records);
        return input.park(std::move(loaded));
    };
}

void BomModule::apply_module_data(const Record& payload) {
    std::optional<BomLoaded> loaded = app_.load_results().take<BomLoaded>(payload);
    if (!loaded) return;
    if (!loaded->stored_tech_packs.empty()) take_library_result(loaded->stored_tech_packs);
    links_ = loaded->links;
    view_.set_rows(std::move(loaded->result.items));
    apply_bom_filter();
}

void BomModule::take_library_result(const std::vector<Record>& stored_records) {
    if (auto* tech_packs = app_.module<TechPackLibraryAccess>()) tech_packs->take_stored_tech_pack_records(stored_records);
    // The index is shared with runs still working: a changed copy replaces it.
    auto links = std::make_shared<dbom::ConsumptionLinkIndex>(*links_);
    for (const auto& record : stored_records) links->update(record);
    links_ = std::move(links);
}

void BomModule::refresh_bom_module(std::function<void()> done) {
    LoadRequest request;
    request.force = true;
    request.options = Record{{"consumption", true}};
    QPointer<BomModule> self(this);
    app_.load_module_data("bom", request, [self, done = std::move(done)] {
        if (self && self->app_.module_data_failed("bom")) {
            // A failed load empties the list and says why.
            self->view_.set_rows({});
            self->apply_bom_filter();
        }
        if (done) done();
    });
}

}  // namespace moravel::gui
