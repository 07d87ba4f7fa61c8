#include "gui/costing/costing_form_window.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/costing/form_editor.h"
#include "domain/costing/form_record.h"
#include "gui/costing/costing_form_editors.h"
#include "gui/costing/costing_form_tabs.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/ui_state.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/qt_text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <set>

namespace moravel::gui {

namespace costing = domain::costing;

namespace {

struct VariantColumn {
    const char* key;
    const char* text_key;
    int width;
};
constexpr VariantColumn VARIANT_COLUMNS[] = {
    {"dept_number", "costing_dept_column", 120},
    {"mj_class", "costing_mj_class_column", 120},
    {"sub_class", "costing_sub_class_column", 120},
    {"color", "costing_manf_color_column", 170},
    {"color_code", "costing_color_code_column", 120},
    {"size_range", "costing_size_range_column", 120},
    {"size_scale", "costing_size_scale_column", 120},
    {"allocation_multiple", "costing_allocation_multiple_column", 120},
    {"min_qty", "costing_min_column", 120},
    {"max_qty", "costing_max_column", 120},
    {"inner_pack", "costing_inner_column", 120},
    {"outer_pack", "costing_master_pack_column", 120},
    {"hanger_supplier", "costing_hanger_supplier_column", 170},
    {"hanger_type", "costing_hanger_type_column", 120},
    {"item_retail", "costing_item_retail_column", 120},
    {"po_number", "costing_po_number_column", 120},
    {"total_units", "costing_total_units_column", 120},
};

// The colour/size fields held for the selected variant.
constexpr const char* COLOUR_FIELDS[] = {"dept_number", "mj_class",    "sub_class",  "mfg_color",  "color_code",
                                         "size_range",  "size_scale",  "allocation_multiple", "min_qty", "max_qty",
                                         "inner_pack",  "outer_pack",  "hanger_supplier", "hanger_type",
                                         "item_retail", "po_number",   "total_units"};

struct LabelledField {
    const char* key;
    const char* text_key;  // a catalogue key
};
constexpr LabelledField COMMON_FIELDS[] = {
    {"collection", "costing_collection_column"},     {"mfg_style", "costing_style_column"},
    {"season", "costing_form_season"},               {"season_year", "costing_form_season_year"},
    {"description", "costing_description_column"},   {"fabrication", "costing_fabrication_column"},
    {"product_type", "costing_product_type_column"}, {"ticket_type", "costing_ticket_type_column"},
    {"packing_type", "costing_packing_type_column"},
};
constexpr LabelledField HEADER_FIELDS[] = {
    {"style_code", "costing_style_column"},           {"qty", "costing_form_qty"},
    {"offer_date", "costing_form_offer_date"},        {"confirm_date", "costing_form_confirm_date"},
    {"buyer_target", "costing_form_buyer_target"},    {"approved_by", "costing_form_approved_by"},
    {"approved_date", "costing_form_approved_date"},
};
constexpr LabelledField SOURCE_FIELDS[] = {
    {"source", "costing_source_label"},
    {"source_workbook", "costing_workbook_label"},
    {"source_sheet", "costing_sheet_label"},
    {"source_row_number", "costing_row_label"},
    {"item_type_for_freight", "costing_item_type_for_freight_label"},
};
constexpr const char* SUMMARY_KEYS[] = {"fob", "ddp", "included_5", "included_10", "included_15", "included_20"};
constexpr const char* SUMMARY_LABELS[] = {"FOB", "DDP", "Included 5%", "Included 10%", "Included 15%", "Included 20%"};

std::string field_of(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() ? std::string() : trim(json_text(*it));
}

// A value that shows as the missing-value mark starts empty.
std::string shown_value(const Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key) || is_missing_value(map[key])) return {};
    return trim(json_text(map[key]));
}

std::string source_kind_text(MoravelApp& app, const Json& variant) {
    std::string kind = to_lower_ascii(field_of(variant, "source_kind"));
    if (kind == "worksheet") return app.t("costing_source_kind_worksheet").toStdString();
    return kind;
}

bool active_flag(const Json& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    std::string text = to_lower_ascii(trim(json_text(value)));
    if (text.empty()) return fallback;
    return !(text == "0" || text == "false" || text == "no" || text == "n" || text == "off" || text == "inactive");
}

Records model_rows(const std::vector<Record>& rows) { return {rows.begin(), rows.end()}; }

// Runs `placed` whenever the watched widget changes size.
class CostingFooterResizeWatch : public QObject {
public:
    CostingFooterResizeWatch(QObject* parent, std::function<void()> placed) : QObject(parent), placed_(std::move(placed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) placed_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> placed_;
};

}  // namespace

const std::vector<std::string>& CostingFormWindow::tab_keys() {
    static const std::vector<std::string> keys = {"row", "header", "material", "logistics", "labour", "summary", "source"};
    return keys;
}

CostingFormWindow::CostingFormWindow(MoravelApp& app, QWidget* parent, Setup setup)
    : QWidget(parent, Qt::Window), app_(app), setup_(std::move(setup)) {
    setAttribute(Qt::WA_DeleteOnClose);
    record_ = setup_.record;
    style_code_ = field_of(record_, "style_code");
    const Json& variants = setup_.item.value("variants", Json());
    if (variants.is_array())
        for (const auto& variant : variants)
            if (variant.is_object()) variants_.push_back(variant);
    selected_variant_ = setup_.variant.is_object() ? setup_.variant : (variants_.empty() ? Json(Record::object()) : variants_[0]);

    const QString title = app_.t("costing_form_title") + qs(style_code_.empty() ? std::string("-") : style_code_);
    setWindowTitle(title);
    setMinimumSize(980, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("Section"));
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 3);
    heading->setFont(bold);
    layout->addWidget(heading);

    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_, 1);
    const char* tab_texts[] = {"costing_form_tab_row",       "costing_form_tab_header", "costing_form_tab_material",
                               "costing_form_tab_logistics", "costing_form_tab_labour", "costing_form_tab_summary",
                               "costing_source_info_tab"};
    for (std::size_t i = 0; i < tab_keys().size(); ++i) {
        auto* page = new QWidget(tabs_);
        page->setObjectName(qs(tab_keys()[i]));
        tabs_->addTab(page, app_.t(tab_texts[i]));
        pages_.push_back(page);
    }
    page_built_.assign(pages_.size(), false);
    second_part_due_.assign(pages_.size(), false);
    rows_prepared_ = setup_.material_rows && setup_.actual_rows;

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    close_ = new QPushButton(app_.t("close"), this);
    save_ = new QPushButton(app_.t("collection_list_save"), this);
    buttons->addWidget(close_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, &CostingFormWindow::save_action);
    connect(close_, &QPushButton::clicked, this, [this] { close_costing_form_dialog(); });

    // The tabs take their fields and tables as the pages are built; each
    // counts its changes from the form as loaded.
    fields_tab_ = static_cast<CostingFormFieldsTab*>(
        &detail_.add(std::make_unique<CostingFormFieldsTab>([this] { return form_now(false); })));
    material_tab_ = static_cast<CostingFormLinesTab*>(&detail_.add(std::make_unique<CostingFormLinesTab>("material")));
    logistics_tab_ = static_cast<CostingFormLinesTab*>(&detail_.add(std::make_unique<CostingFormLinesTab>("logistics")));
    labour_tab_ = static_cast<CostingFormLinesTab*>(&detail_.add(std::make_unique<CostingFormLinesTab>("labour")));
    material_tab_->realign = [this] {
        if (actual_) align_actual_scopes();
    };
    for (DetailTab* tab : detail_.tabs()) detail_.build(tab->key(), nullptr, record_);

    const Json& state = app_.ui_state();
    std::string geometry = state.is_object() ? field_of(state, "costing_form_geometry") : std::string();
    std::string zoom = state.is_object() ? field_of(state, "costing_form_state") : std::string();
    restore_window_geometry(this, geometry, zoom, QSize(1180, 760));
    std::string tab = state.is_object() ? field_of(state, "costing_form_tab") : std::string();
    auto at = std::find(tab_keys().begin(), tab_keys().end(), tab.empty() ? std::string("row") : tab);
    tabs_->setCurrentIndex(at == tab_keys().end() ? 0 : static_cast<int>(at - tab_keys().begin()));

    // The variant the window was given (by sheet and row), else the first one.
    opening_variant_ = selected_variant_;
    if (!variants_.empty()) {
        for (std::size_t i = 0; i < variants_.size(); ++i)
            if (field_of(variants_[i], "source_sheet") == field_of(setup_.variant, "source_sheet") &&
                field_of(variants_[i], "source_row_number") == field_of(setup_.variant, "source_row_number")) {
                chosen_variant_ = static_cast<int>(i);
                break;
            }
        select_variant(chosen_variant_);
    }

    // Each tab is built when it first shows (the figures are worked out
    // then too, and by their button); the shown one on the next turn of the
    // event loop, so that the window itself shows at once.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(pages_.size())) return;
        build_page(index, false);
        if (summary_stale_ && index == 5) refresh_summary();
    });
    QTimer::singleShot(1, this, [this] {
        const int index = tabs_->currentIndex();
        if (index < 0) return;
        build_page(index, false);
        if (summary_stale_ && index == 5) refresh_summary();
    });
}

// The Costing Row tab's Style as it opens.
std::string CostingFormWindow::initial_style() const {
    std::string style = field_of(opening_variant_, "mfg_style");
    if (style.empty()) style = field_of(opening_variant_, "style_code");
    if (style.empty()) style = field_of(setup_.item, "style_code");
    return style;
}

bool CostingFormWindow::tab_built(int index) const {
    return index >= 0 && index < static_cast<int>(page_built_.size()) && page_built_[static_cast<std::size_t>(index)] &&
           !second_part_due_[static_cast<std::size_t>(index)];
}

// The Costing Row and Material Cost tabs come in two parts: the second on
// the next turn when the tab shows, at once when a command needs it.
void CostingFormWindow::build_page(int index, bool at_once) {
    const auto at = static_cast<std::size_t>(index);
    if (page_built_[at]) {
        if (at_once && second_part_due_[at]) build_second_part(index);
        return;
    }
    page_built_[at] = true;
    QWidget* page = pages_[at];
    switch (index) {
    case 0: build_row_tab(page); break;
    case 1: build_header_tab(page); break;
    case 2: build_material_tab(page); break;
    case 3:
    case 4: build_charge_tab(page, index == 3); break;
    case 5: build_summary_tab(page); break;
    default: build_source_tab(page); break;
    }
    // The header's Style follows the Costing Row tab's once both exist.
    if ((index == 0 || index == 1) && page_built_[0] && page_built_[1])
        connect(fields_["mfg_style"], &QLineEdit::textChanged, fields_["style_code"],
                [style = fields_["style_code"]](const QString& text) { style->setText(text.trimmed()); });
    if (index == 0 || index == 2) {
        second_part_due_[at] = true;
        if (at_once) build_second_part(index);
        else QTimer::singleShot(1, this, [this, index] { build_second_part(index); });
    }
    update_built();
}

void CostingFormWindow::build_second_part(int index) {
    const auto at = static_cast<std::size_t>(index);
    if (!second_part_due_[at]) return;
    second_part_due_[at] = false;
    if (index == 0) build_row_table(pages_[at]);
    else build_actual_lines(pages_[at]);
    update_built();
}

void CostingFormWindow::update_built() {
    built_ = std::find(page_built_.begin(), page_built_.end(), false) == page_built_.end() &&
             std::find(second_part_due_.begin(), second_part_due_.end(), true) == second_part_due_.end();
}

void CostingFormWindow::ensure_built() {
    for (std::size_t i = 0; i < pages_.size(); ++i) build_page(static_cast<int>(i), true);
}

CostingFormWindow::~CostingFormWindow() = default;

void CostingFormWindow::prepare_rows(Setup& setup) {
    auto rows_of = [&setup](const char* list) {
        std::vector<Record> rows;
        const Json& lines = setup.record.value(list, Json::array());
        if (lines.is_array())
            for (const auto& line : lines) rows.push_back(CostingLineModel::row_of(line));
        return rows;
    };
    std::vector<Record> material = rows_of("material_lines");
    std::vector<Record> actual = rows_of("actual_lines");
    Records production = model_rows(actual);
    for (std::size_t at : costing::align_actual_row_scopes(model_rows(material), production))
        actual[at]["usage_scope"] = json_text(production[at]["usage_scope"]);
    setup.material_rows = std::move(material);
    setup.actual_rows = std::move(actual);
}

void CostingFormWindow::build_row_tab(QWidget* tab) {
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    auto* common = new QGroupBox(app_.t("costing_common_section"), tab);
    auto* grid = new QGridLayout(common);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(10);
    const Json& variant = opening_variant_;
    for (std::size_t i = 0; i < std::size(COMMON_FIELDS); ++i) {
        const auto& spec = COMMON_FIELDS[i];
        const int row = i < 5 ? static_cast<int>(i) : static_cast<int>(i - 5);
        const int column = i < 5 ? 0 : 2;
        auto* label = new QLabel(app_.t(spec.text_key), common);
        auto* entry = new QLineEdit(common);
        entry->setObjectName(QString::fromLatin1(spec.key));
        fields_[spec.key] = entry;
        grid->addWidget(label, row, column);
        grid->addWidget(entry, row, column + 1);
        if (column == 2) label->setContentsMargins(14, 0, 0, 0);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    status_ = new QComboBox(common);
    for (const char* value : {"draft", "checking", "approved"}) status_->addItem(QString::fromLatin1(value));
    option_ = new QComboBox(common);
    for (const char* value : costing::COSTING_FORM_OPTION_VALUES) option_->addItem(QString::fromLatin1(value));
    active_ = new QCheckBox(app_.t("costing_form_active"), common);
    grid->addWidget(new QLabel(app_.t("costing_form_status"), common), 5, 0);
    grid->addWidget(status_, 5, 1);
    grid->addWidget(new QLabel(app_.t("costing_option_column"), common), 6, 0);
    grid->addWidget(option_, 6, 1);
    grid->addWidget(active_, 7, 1);
    layout->addWidget(common);

    // Initial values from the selected variant; the stored form's season comes first.
    for (const auto& spec : COMMON_FIELDS) fields_[spec.key]->setText(qs(shown_value(variant, spec.key)));
    fields_["mfg_style"]->setText(qs(initial_style()));
    for (const char* key : {"collection", "description", "fabrication", "product_type", "ticket_type", "packing_type"})
        if (fields_[key]->text().isEmpty()) fields_[key]->setText(qs(shown_value(setup_.item, key)));
    costing::CostingFormSeasonSources no_lists;
    auto season = costing::_costing_form_resolve_season_fields(no_lists, style_code_, {record_, variant, setup_.item});
    fields_["season"]->setText(qs(season.first));
    fields_["season_year"]->setText(qs(season.second));
    status_->setCurrentText(qs(normalize_workflow_status(record_.value("status", Json()), "draft")));
    option_->setCurrentText(qs(costing::costing_form_option_key(record_)));
    Json active = variant.is_object() && variant.contains("is_active") ? variant["is_active"] : setup_.item.value("is_active", Json());
    active_->setChecked(active_flag(active, true));
    for (const auto& spec : COMMON_FIELDS) fields_tab_->add(spec.key, fields_[spec.key]);
    fields_tab_->add_status(status_);
    connect(option_, &QComboBox::textActivated, this, [this](const QString& text) { reopen_for_option(text.toStdString()); });
}

void CostingFormWindow::build_row_table(QWidget* tab) {
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    auto* rows = new QGroupBox(app_.t("costing_color_size_rows_section"), tab);
    auto* rows_layout = new QVBoxLayout(rows);
    rows_layout->setContentsMargins(10, 10, 10, 10);
    rows_layout->setSpacing(0);
    variant_model_ = new QStandardItemModel(0, static_cast<int>(std::size(VARIANT_COLUMNS)), rows);
    for (std::size_t i = 0; i < std::size(VARIANT_COLUMNS); ++i)
        variant_model_->setHeaderData(static_cast<int>(i), Qt::Horizontal, app_.t(VARIANT_COLUMNS[i].text_key));
    variant_view_ = new QTableView(rows);
    variant_view_->setModel(variant_model_);
    variant_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    variant_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    variant_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    variant_view_->verticalHeader()->setVisible(false);
    variant_view_->horizontalHeader()->setStretchLastSection(false);
    for (std::size_t i = 0; i < std::size(VARIANT_COLUMNS); ++i)
        variant_view_->setColumnWidth(static_cast<int>(i), VARIANT_COLUMNS[i].width);
    rows_layout->addWidget(variant_view_, 1);

    // The footer under the table: one label per column, kept under its column.
    auto* footer = new QWidget(rows);
    footer->setFixedHeight(26);
    for (const auto& column : VARIANT_COLUMNS) {
        auto* label = new QLabel(footer);
        label->setAlignment(Qt::AlignCenter);
        footer_[column.key] = label;
    }
    auto place_footer = [this, footer] {
        for (std::size_t i = 0; i < std::size(VARIANT_COLUMNS); ++i) {
            QLabel* label = footer_[VARIANT_COLUMNS[i].key];
            const int x = variant_view_->columnViewportPosition(static_cast<int>(i)) + variant_view_->viewport()->x();
            // Cut at the footer's edges, as the table cuts its column; a
            // column scrolled out of view takes its total with it.
            const int left = std::max(x, 0);
            const int right = std::min(x + variant_view_->columnWidth(static_cast<int>(i)), footer->width());
            label->setGeometry(left, 0, std::max(right - left, 0), 26);
            label->setVisible(right > left);
        }
    };
    connect(variant_view_->horizontalHeader(), &QHeaderView::sectionResized, footer, place_footer);
    connect(variant_view_->horizontalScrollBar(), &QScrollBar::valueChanged, footer, place_footer);
    footer->installEventFilter(new CostingFooterResizeWatch(footer, place_footer));
    rows_layout->addWidget(footer);
    layout->addWidget(rows, 1);

    fill_variants();
    QTimer::singleShot(0, footer, place_footer);
    if (!variants_.empty()) {
        variant_view_->setCurrentIndex(variant_model_->index(chosen_variant_, 0));
        active_->setChecked(active_flag(selected_variant_.value("is_active", Json()), true));
    }
    connect(variant_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) select_variant(current.row());
            });
}

void CostingFormWindow::fill_variants() {
    Json shown = variants_.empty() ? Json::array() : variants_;
    for (const auto& variant : shown) {
        QList<QStandardItem*> cells;
        for (const auto& column : VARIANT_COLUMNS) {
            std::string key = column.key;
            std::string text = key == "color" ? display_value(Json(costing::costing_variant_color(variant)))
                                              : display_value(variant.value(key, Json()));
            auto* cell = new QStandardItem(qs(text));
            cell->setTextAlignment(Qt::AlignCenter);
            cells.push_back(cell);
        }
        variant_model_->appendRow(cells);
    }
    const int rows = std::clamp(static_cast<int>(shown.size()), 1, 12);
    const int row_height = variant_view_->verticalHeader()->defaultSectionSize();
    variant_view_->setMinimumHeight(variant_view_->horizontalHeader()->sizeHint().height() + rows * row_height + 4);
    std::int64_t total = costing::costing_variants_total_units(shown);
    footer_["total_units"]->setText(total != 0 ? app_.t("total_qty") + QStringLiteral(": ") + QString::number(total)
                                               : QString());
}

void CostingFormWindow::apply_variant(int position) {
    ensure_built();
    select_variant(position);
}

void CostingFormWindow::select_variant(int position) {
    if (position < 0 || position >= static_cast<int>(variants_.size())) return;
    selected_variant_ = variants_[static_cast<std::size_t>(position)];
    const Json& variant = selected_variant_;
    for (const char* key : COLOUR_FIELDS) colour_values_[key] = shown_value(variant, key);
    colour_values_["mfg_color"] = costing::costing_variant_color(variant);
    if (active_) active_->setChecked(active_flag(variant.value("is_active", Json()), true));
    if (tab_built(6)) show_variant_source();
}

void CostingFormWindow::show_variant_source() {
    const Json& variant = selected_variant_;
    fields_["source"]->setText(qs(source_kind_text(app_, variant)));
    std::string workbook = field_of(variant, "source_workbook");
    if (workbook.empty()) workbook = field_of(variant, "source_pdf");
    if (workbook.empty()) workbook = field_of(setup_.item, "source_pdf");
    fields_["source_workbook"]->setText(qs(workbook));
    for (const char* key : {"source_sheet", "source_row_number", "item_type_for_freight"})
        fields_[key]->setText(qs(field_of(variant, key)));
}

void CostingFormWindow::build_header_tab(QWidget* tab) {
    auto* grid = new QGridLayout(tab);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    for (std::size_t i = 0; i < std::size(HEADER_FIELDS); ++i) {
        const auto& spec = HEADER_FIELDS[i];
        const int row = static_cast<int>(i / 3) * 2;
        const int column = static_cast<int>(i % 3);
        auto* entry = new QLineEdit(tab);
        entry->setObjectName(QString::fromLatin1(spec.key));
        fields_[spec.key] = entry;
        auto* label = new QLabel(app_.t(spec.text_key), tab);
        // Room above each later row's label, so that it reads with its own field.
        if (row > 0) label->setContentsMargins(0, 8, 0, 0);
        grid->addWidget(label, row, column);
        grid->addWidget(entry, row + 1, column);
        entry->setText(qs(field_of(record_, spec.key)));
        std::string_view key = spec.key;
        if (key == "offer_date" || key == "confirm_date" || key == "approved_date") bind_date_entry_picker(app_.widget_host(), entry);
    }
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    grid->setRowStretch(7, 1);
    QLineEdit* style = fields_["style_code"];
    style->setReadOnly(true);
    style->setText(page_built_[0] ? fields_["mfg_style"]->text().trimmed() : qs(initial_style()));
    if (style->text().isEmpty()) style->setText(qs(style_code_));
    if (std::int64_t total = costing::costing_variants_total_units(variants_); total != 0)
        fields_["qty"]->setText(QString::number(total));
    for (const auto& spec : HEADER_FIELDS) fields_tab_->add(spec.key, fields_[spec.key]);
}

void CostingFormWindow::build_material_tab(QWidget* tab) {
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    std::vector<QString> headings;
    for (const char* key : {"costing_form_item_code", "costing_form_name", "costing_form_type", "costing_form_section",
                            "costing_form_consumption", "costing_form_uom", "costing_form_waste", "costing_form_price",
                            "costing_form_currency", "costing_form_note", "costing_form_usage_scope"})
        headings.push_back(app_.t(key));
    material_ = add_line_editor(tab, "costing_form_costing_lines", "costing", headings);
    if (setup_.material_rows) material_->model()->set_rows(std::move(*setup_.material_rows));
    else material_->model()->set_lines(record_.value("material_lines", Json::array()).get<std::vector<Record>>());
    setup_.material_rows.reset();
    material_tab_->attach("material_lines", material_->model(),
                          [model = material_->model()](const std::vector<Record>& lines) { model->set_lines(lines); });
    connect(material_, &CostingLineEditor::link_requested, this, &CostingFormWindow::link_costing_material_to_bom);
}

void CostingFormWindow::build_actual_lines(QWidget* tab) {
    actual_ = add_line_editor(tab, "costing_form_actual_lines", "production", material_->model()->headings());
    if (setup_.actual_rows) actual_->model()->set_rows(std::move(*setup_.actual_rows));
    else actual_->model()->set_lines(record_.value("actual_lines", Json::array()).get<std::vector<Record>>());
    setup_.actual_rows.reset();
    // The scope rule's values are the stored form's own (the store applies the same rule).
    if (!rows_prepared_) {
        align_actual_scopes();
        actual_->model()->rebase();
    }
    material_tab_->attach("actual_lines", actual_->model(),
                          [model = actual_->model()](const std::vector<Record>& lines) { model->set_lines(lines); });
    connect(material_->model(), &CostingLineModel::scope_written, this, &CostingFormWindow::align_actual_scopes);
}

CostingLineEditor* CostingFormWindow::add_line_editor(QWidget* tab, const char* title, const char* version,
                                                      std::vector<QString> headings) {
    auto* frame = new QGroupBox(app_.t(title), tab);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(8, 8, 8, 8);
    auto* editor = new CostingLineEditor(frame, version);
    editor->section_choices = setup_.bom_sections;
    editor->model()->set_headings(std::move(headings));
    inner->addWidget(editor);
    static_cast<QVBoxLayout*>(tab->layout())->addWidget(frame, 1);
    connect(editor, &CostingLineEditor::add_requested, this, [this, editor] { pick_line(editor); });
    return editor;
}

void CostingFormWindow::build_charge_tab(QWidget* tab, bool logistics) {
    auto* editor = logistics ? new CostingChargeEditor(tab, {"%", "USD", "VND"}) : new CostingChargeEditor(tab, {"USD", "VND"});
    (logistics ? logistics_ : labour_) = editor;
    auto* inner = new QVBoxLayout(tab);
    inner->setContentsMargins(14, 14, 14, 14);
    inner->addWidget(editor);
    std::vector<QString> headings;
    for (const char* key : {"costing_form_charge_name", "costing_form_charge_costing", "costing_form_charge_actual",
                            "costing_form_charge_unit", "costing_form_charge_note"})
        headings.push_back(app_.t(key));
    editor->model()->set_headings(std::move(headings));
    const char* list = logistics ? "logistics_lines" : "labour_lines";
    editor->model()->set_lines(model_rows(record_.value(list, Json::array()).get<std::vector<Record>>()));
    (logistics ? logistics_tab_ : labour_tab_)
        ->attach(list, editor->model(), [model = editor->model()](const std::vector<Record>& lines) { model->set_lines(lines); });
}

void CostingFormWindow::build_summary_tab(QWidget* tab) {
    auto* grid = new QGridLayout(tab);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    auto* confirm = new QLineEdit(tab);
    confirm->setObjectName(QStringLiteral("buyer_confirm"));
    confirm->setText(qs(field_of(record_, "buyer_confirm")));
    fields_["buyer_confirm"] = confirm;
    grid->addWidget(new QLabel(app_.t("costing_form_buyer_confirm"), tab), 0, 0);
    grid->addWidget(confirm, 0, 1);
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(SUMMARY_LABELS[i]), tab), i + 1, 0);
        auto* value = new QLabel(QStringLiteral("0"), tab);
        value->setObjectName(QString::fromLatin1(SUMMARY_KEYS[i]));
        summary_[SUMMARY_KEYS[i]] = value;
        grid->addWidget(value, i + 1, 1);
    }
    auto* refresh = new QPushButton(app_.t("costing_form_refresh_summary"), tab);
    refresh->setObjectName(QStringLiteral("refresh_summary"));
    // Room on both sides of its text, as the shorter buttons have.
    refresh->setMinimumWidth(refresh->sizeHint().width() + 16);
    // Its own width across the free column: the values' column is narrower than its text.
    grid->addWidget(refresh, 7, 1, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(8, 1);
    connect(refresh, &QPushButton::clicked, this, &CostingFormWindow::refresh_summary);
    fields_tab_->add("buyer_confirm", confirm);
}

void CostingFormWindow::build_source_tab(QWidget* tab) {
    auto* form = new QFormLayout(tab);
    form->setContentsMargins(14, 14, 14, 14);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(5);
    for (const auto& spec : SOURCE_FIELDS) {
        auto* entry = new QLineEdit(tab);
        entry->setObjectName(QString::fromLatin1(spec.key));
        entry->setReadOnly(std::string_view(spec.key) != "item_type_for_freight");
        fields_[spec.key] = entry;
        form->addRow(app_.t(spec.text_key), entry);
    }
    // Before a variant is applied: the stored form's values, else the given variant's.
    const Json& variant = setup_.variant;
    std::string source = field_of(record_, "source");
    fields_["source"]->setText(qs(source.empty() ? source_kind_text(app_, variant) : source));
    std::string workbook = field_of(record_, "source_workbook");
    if (workbook.empty()) workbook = field_of(variant, "source_workbook");
    if (workbook.empty()) workbook = field_of(variant, "source_pdf");
    if (workbook.empty()) workbook = field_of(setup_.item, "source_pdf");
    fields_["source_workbook"]->setText(qs(workbook));
    for (const char* key : {"source_sheet", "source_row_number", "item_type_for_freight"}) {
        std::string value = field_of(record_, key);
        fields_[key]->setText(qs(value.empty() ? field_of(variant, key) : value));
    }
    // With variants, the selected one's.
    if (!variants_.empty()) show_variant_source();
    for (const auto& spec : SOURCE_FIELDS) fields_tab_->add(spec.key, fields_[spec.key]);
}

QLineEdit* CostingFormWindow::field(const std::string& key) {
    ensure_built();
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

QLabel* CostingFormWindow::footer_label(const std::string& column) {
    ensure_built();
    auto it = footer_.find(column);
    return it == footer_.end() ? nullptr : it->second;
}

QLabel* CostingFormWindow::summary_value(const std::string& key) {
    ensure_built();
    auto it = summary_.find(key);
    return it == summary_.end() ? nullptr : it->second;
}

std::string CostingFormWindow::selected_tab_key() const {
    int at = tabs_->currentIndex();
    return at >= 0 && at < static_cast<int>(tab_keys().size()) ? tab_keys()[static_cast<std::size_t>(at)] : "row";
}

void CostingFormWindow::align_actual_scopes() {
    Records production = model_rows(actual_->model()->rows());
    for (std::size_t at : costing::align_actual_row_scopes(model_rows(material_->model()->rows()), production))
        actual_->model()->set_field(static_cast<int>(at), "usage_scope", json_text(production[at]["usage_scope"]));
}

void CostingFormWindow::refresh_summary() {
    // The figures come from the line and charge tabs.
    for (int index : {2, 3, 4, 5}) build_page(index, true);
    summary_stale_ = false;
    auto summary = costing::costing_form_rows_summary(material_->model()->rows(), labour_->model()->rows(),
                                                      logistics_->model()->rows());
    const double values[] = {summary.fob, summary.ddp, summary.included[0], summary.included[1], summary.included[2],
                             summary.included[3]};
    for (int i = 0; i < 6; ++i) summary_[SUMMARY_KEYS[i]]->setText(qs(costing::_costing_format_number(values[i])));
}

Record CostingFormWindow::build_current_costing_form_record() const { return form_now(true); }

// Of the tabs built so far: the others hold nothing the user could have changed.
Record CostingFormWindow::form_now(bool lines) const {
    auto text = [this](const char* key) {
        auto it = fields_.find(key);
        return it == fields_.end() ? std::string() : it->second->text().trimmed().toStdString();
    };
    std::string style = normalize_style_identifier(Json(text("mfg_style")));
    if (style.empty()) style = normalize_style_identifier(Json(style_code_));
    std::string option = option_ ? option_->currentText().trimmed().toStdString() : std::string();
    if (option.empty()) option = "1";
    Record form = Record::object();
    form["style_code"] = style;
    form["season"] = text("season");
    form["season_year"] = text("season_year");
    form["option"] = option;
    form["option_name"] = "Option " + option;
    form["status"] = normalize_workflow_status(Json(status_ ? status_->currentText().toStdString() : std::string()), "draft");
    for (const char* key : {"qty", "offer_date", "confirm_date", "buyer_target", "buyer_confirm", "approved_by",
                            "approved_date", "source", "source_workbook", "source_sheet", "source_row_number",
                            "item_type_for_freight"})
        form[key] = text(key);
    form["image_path"] = field_of(record_, "image_path");
    if (lines) {
        auto rows_of = [](const auto* editor) { return editor ? model_rows(editor->model()->rows()) : Records{}; };
        form["material_lines"] = costing::collect_line_vars(rows_of(material_));
        form["actual_lines"] = costing::collect_line_vars(rows_of(actual_));
        form["logistics_lines"] = costing::collect_charge_vars(rows_of(logistics_));
        form["labour_lines"] = costing::collect_charge_vars(rows_of(labour_));
    }
    std::string created = field_of(record_, "created_at");
    const std::string now = costing::_costing_form_now_text();
    form["created_at"] = created.empty() ? now : created;
    form["updated_at"] = now;
    // The store's normaliser keeps each line's id and applies the scope rule.
    return costing::normalize_stored_costing_form_record(form);
}

bool CostingFormWindow::has_unsaved_edits() const { return detail_.has_edits(); }

bool CostingFormWindow::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

void CostingFormWindow::deny(std::string_view action) {
    std::string key = "permission_" + std::string(action);
    for (char& c : key)
        if (c == '.') c = '_';
    status(app_.t("permission_action_denied", {{"action", app_.t(key).toStdString()}}));
}

void CostingFormWindow::message(const QString& title, const QString& text, bool error) {
    if (show_message) {
        show_message(title, text, error);
        return;
    }
    if (error) QMessageBox::critical(this, title, text);
    else QMessageBox::warning(this, title, text);
}

void CostingFormWindow::status(const QString& text) { app_.set_status(text); }

Record CostingFormWindow::row_updates(Record* colour_only) const {
    auto text = [this](const char* key) { return fields_.at(key)->text().trimmed().toStdString(); };
    Record updates = Record::object();
    updates["collection"] = text("collection");
    updates["mfg_style"] = text("mfg_style");
    updates["style_code"] = text("mfg_style");
    for (const char* key : {"description", "fabrication", "product_type", "ticket_type", "packing_type"})
        updates[key] = text(key);
    Record colour = Record::object();
    for (const char* key : COLOUR_FIELDS) {
        auto it = colour_values_.find(key);
        colour[key] = it == colour_values_.end() ? std::string() : it->second;
    }
    colour["manf_color"] = colour["mfg_color"];
    colour["item_type_for_freight"] = text("item_type_for_freight");
    if (colour_only) *colour_only = colour;
    for (const auto& [key, value] : colour.items()) updates[key] = value;
    return updates;
}

void CostingFormWindow::save_action() {
    if (detail_save_running(this)) return;
    ensure_built();
    Record colour;
    Record common_and_colour = row_updates(&colour);
    Record common = common_and_colour;
    for (const auto& [key, value] : colour.items()) common.erase(key);
    std::string style = normalize_style_identifier(Json(fields_["mfg_style"]->text().trimmed().toStdString()));
    if (style.empty()) style = normalize_style_identifier(Json(style_code_));
    const std::string target = normalize_workflow_status(Json(status_->currentText().toStdString()), "draft");
    if (target == "approved" && !allowed("action.costing.approve")) {
        deny("action.costing.approve");
        return;
    }
    Records material = costing::collect_line_vars(model_rows(material_->model()->rows()));
    Records production = costing::collect_line_vars(model_rows(actual_->model()->rows()));
    std::string missing = costing::missing_item_code_message(costing::missing_item_code_rows(material),
                                                             costing::missing_item_code_rows(production));
    if (!missing.empty()) {
        message(app_.t("costing_form_box_title"), qs(missing), false);
        return;
    }

    // Every tab's changes against the form it was built from.
    DetailChangeSet change;
    change.edits = detail_.edits();
    const std::string created = field_of(record_, "created_at");
    const std::string now = costing::_costing_form_now_text();
    change.edits.changes = Record{{"updated_at", now}, {"created_at", created.empty() ? now : created}};
    const std::string option = costing::costing_form_option_key(record_);
    change.store = [forms = setup_.forms, style, option](const data::DataContext& ctx, const RecordEdits& edits) {
        return data::costing::save_costing_form_table_edits_to_source(ctx, *forms, style, option, edits);
    };
    // After the form: the syncs, the worksheet rows and the history row, each failure a warning.
    data::costing::CostingFormSaveRequest request;
    request.base = record_;
    request.style_code = style;
    request.new_bom_lines = costing::collect_new_bom_line_vars(model_rows(material_->model()->rows()));
    request.ws_requests = costing::build_costing_ws_row_requests(Json(setup_.item), selected_variant_, common, colour, target,
                                                                 active_->isChecked());
    request.row_updates = common_and_colour;
    request.variant_snapshot = selected_variant_;
    request.current_user = app_.current_user();
    request.reload_imports = false;  // the costing list reloads itself after the save
    auto after = std::make_shared<data::costing::CostingFormSaveResult>();
    change.after = [after, request, forms = setup_.forms, steps = setup_.steps](const data::DataContext& ctx,
                                                                               const Record& stored) {
        after->stored = stored;
        data::costing::run_costing_form_after_store(ctx, *forms, request, steps, *after);
    };
    status(app_.t("costing_form_saving", {{"style", style.empty() ? std::string("-") : style}}));
    run_save(std::move(change), false, std::move(after));
}

void CostingFormWindow::link_costing_material_to_bom() {
    if (detail_save_running(this)) return;
    ensure_built();
    const QString title = app_.t("costing_form_link_title");
    if (normalize_workflow_status(Json(status_->currentText().toStdString()), "draft") != "approved") {
        message(title, app_.t("costing_form_link_needs_approval"), false);
        return;
    }
    if (!allowed("action.costing.approve")) {
        deny("action.costing.approve");
        return;
    }
    Record form = build_current_costing_form_record();
    auto missing = costing::missing_item_code_rows(form["material_lines"].get<Records>());
    if (!missing.empty()) {
        std::vector<std::string> texts;
        for (int p : missing) texts.push_back(std::to_string(p));
        message(title, qs("Item Code is required before linking: Material Cost row " + join(texts, ", ")), false);
        return;
    }
    Json copies = Json::array();
    for (auto line : form["material_lines"]) {
        line.erase(costing::COSTING_FORM_LINE_ID_KEY);
        copies.push_back(std::move(line));
    }
    form["actual_lines"] = std::move(copies);
    // The production lines become the costing lines: the form goes whole, by its changes from the base.
    DetailChangeSet change;
    change.store = [forms = setup_.forms, form, base = record_](const data::DataContext& ctx, const RecordEdits&) {
        return data::costing::save_costing_form_record_to_source(ctx, *forms, form, base);
    };
    auto after = std::make_shared<data::costing::CostingFormSaveResult>();
    change.after = [after, forms = setup_.forms, steps = setup_.steps](const data::DataContext& ctx, const Record& stored) {
        after->stored = stored;
        data::costing::run_costing_form_link_syncs(ctx, *forms, steps, *after);
    };
    status(app_.t("costing_form_linking", {{"style", field_of(form, "style_code")}}));
    run_save(std::move(change), true, std::move(after));
}

void CostingFormWindow::run_save(DetailChangeSet change, bool link,
                                 std::shared_ptr<data::costing::CostingFormSaveResult> after) {
    link_ = link;
    QPointer<CostingFormWindow> self(this);
    // The save lands after the window closed too: the list still takes it.
    QObject* receiver = app_.main_window() ? static_cast<QObject*>(app_.main_window()) : static_cast<QObject*>(this);
    MoravelApp* app = &app_;
    run_detail_save(
        app_, receiver, std::move(change), {}, {},
        [self, app, link, after, saved = setup_.saved, style = style_code_](const DetailSaveOutcome& outcome) {
            // What the steps after the form found is read once the save has landed.
            after->ok = outcome.stored;
            if (outcome.stored) after->stored = outcome.saved;
            if (self)
                self->landed(outcome, link, *after);
            else if (outcome.stored)
                app->set_status(qs(costing::costing_save_status_text(
                    (link ? app->t("costing_form_linked", {{"style", style}}) : app->t("costing_edit_saved")).toStdString(),
                    after->warnings)));
            if (outcome.stored && saved) saved(*after);
        },
        this);
}

void CostingFormWindow::landed(const DetailSaveOutcome& outcome, bool link,
                               const data::costing::CostingFormSaveResult& after) {
    if (!outcome.stored && !outcome.conflicts.empty()) {
        // Nothing was stored: the kit's dialog names the values; its Reload
        // shows the stored form and keeps the user's other edits.
        status(qs(outcome.error));
        // Without the stored form in the answer there is nothing to reload.
        const Record current = outcome.current.is_object() && !outcome.current.empty()
                                   ? costing::normalize_stored_costing_form_record(outcome.current)
                                   : Record::object();
        show_detail_save_conflicts(this, detail_, outcome, current, [this](const Record& shown) {
            record_ = shown;
            refresh_summary();
        });
    } else if (!outcome.stored) {
        QString text = qs(outcome.error);
        if (text.isEmpty()) text = app_.t(link ? "costing_form_link_failed" : "costing_form_save_failed");
        message(link ? app_.t("costing_form_link_title") : app_.t("costing_form_save_title"), text, true);
        status(text);
    } else {
        show_stored(outcome.saved, nullptr);
        // The stored lines may hold another user's changes: the figures follow them.
        if (tab_built(5)) refresh_summary();
        else summary_stale_ = true;
        if (!outcome.follow_up_error.empty() && link) {
            // The form is stored; the link's consumption step failed.
            message(app_.t("costing_form_link_title"), qs(outcome.follow_up_error), true);
            status(qs(outcome.follow_up_error));
        } else {
            const std::string saved = link ? app_.t("costing_form_linked", {{"style", style_code_}}).toStdString()
                                           : app_.t("costing_edit_saved").toStdString();
            status(qs(costing::costing_save_status_text(saved, after.warnings)));
        }
    }
    if (pending_option_) {
        std::string option = *pending_option_;
        pending_option_.reset();
        reopen_for_option(option);
    }
}

void CostingFormWindow::show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) {
    ensure_built();
    record_ = stored;
    detail_.show_stored(stored, conflicts);
}

void CostingFormWindow::reopen_for_option(const std::string& option) {
    const std::string current = costing::costing_form_option_key(record_);
    if (option.empty() || option == current) return;
    if (detail_save_running(this)) {
        // The running save's result comes first; the change follows it.
        pending_option_ = option;
        return;
    }
    ensure_built();
    if (has_unsaved_edits()) {
        const QString title = app_.t("costing_form_box_title");
        const QString text = app_.t("costing_form_discard_edits", {{"option", option}});
        bool drop = ask ? ask(title, text)
                        : QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                              QMessageBox::Yes;
        if (!drop) {
            option_->setCurrentText(qs(current));
            return;
        }
    }
    QPointer<CostingFormWindow> self(this);
    auto reopen = setup_.reopen;
    QTimer::singleShot(80, app_.main_window() ? static_cast<QObject*>(app_.main_window()) : static_cast<QObject*>(this),
                       [self, reopen, option] {
                           if (self) self->close_costing_form_dialog(true);
                           if (reopen) reopen(option);
                       });
}

bool CostingFormWindow::close_costing_form_dialog(bool forced) {
    if (save_running() && !forced) {
        status(app_.t("costing_form_saving", {{"style", style_code_.empty() ? std::string("-") : style_code_}}));
        return false;
    }
    if (!forced && !detail_save_running(this) && !app_.app_closing() && has_unsaved_edits()) {
        const QString title = app_.t("costing_form_box_title");
        const QString text =
            app_.t("costing_form_close_unsaved", {{"style", style_code_.empty() ? std::string("-") : style_code_}});
        const bool drop = ask ? ask(title, text)
                              : QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No,
                                                      QMessageBox::No) == QMessageBox::Yes;
        if (!drop) return false;
    }
    Json& state = app_.ui_state();
    if (!state.is_object()) state = Json::object();
    const bool zoomed = isMaximized();
    state["costing_form_state"] = zoomed ? "zoomed" : "normal";
    if (!zoomed) state["costing_form_geometry"] = window_geometry_text(this);
    state["costing_form_tab"] = selected_tab_key();
    if (app_.main_window()) {
        try {
            app_.main_window()->persist_ui_state();
        } catch (...) {
            // The remembered state is a convenience; the window closes all the same.
        }
    }
    closing_ = true;
    close();
    return true;
}

void CostingFormWindow::closeEvent(QCloseEvent* event) {
    if (closing_ || close_costing_form_dialog()) {
        event->accept();
        return;
    }
    event->ignore();
}

void CostingFormWindow::pick_line(CostingLineEditor* editor) {
    if (!setup_.pick_bom_item) return;
    std::string style = normalize_style_identifier(Json(fields_["style_code"]->text().trimmed().toStdString()));
    if (style.empty()) style = normalize_style_identifier(Json(fields_["mfg_style"]->text().trimmed().toStdString()));
    if (auto item = setup_.pick_bom_item(style, editor->button("add"), editor->version_type())) editor->add_bom_item(*item);
}

}  // namespace moravel::gui
