#include "gui/bom/bom_item_window.h"

#include "core/openable_file.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/orders/order_store.h"
#include "data/suppliers/supplier_store.h"
#include "data/techpack/tech_pack_store.h"
#include "data/costing/style_store.h"
#include "domain/admin/permission_denied.h"
#include "domain/bom/color_library_store.h"
#include "domain/bom/item_window_rules.h"
#include "data/bom/item_store.h"
#include "data/bom/item_window_rules.h"
#include "domain/bom/edits.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"
#include "data/costing/costing_sync.h"
#include "data/entity_history.h"
#include "gui/bom/bom_item_sections.h"
#include "gui/bom/bom_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/ui_state.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_delegates.h"
#include "gui/widgets/shown_text.h"
#include "store/app_settings.h"
#include "gui/widgets/window_fit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

#include <algorithm>
#include <set>

namespace moravel::gui {

namespace dbom = domain::bom;

namespace {

std::string window_utf8(const QString& text) { return text.toStdString(); }

// Reads each store (one not loaded is asked for its load once) and calls `then`
// with their rows, in the stores' order, once every one has answered.
void read_item_window_stores(std::vector<data::RecordStore*> stores,
                             std::function<void(const std::vector<data::Snapshot>& rows)> then) {
    struct Gathered {
        std::vector<data::Snapshot> rows;
        std::size_t left = 0;
        std::function<void(const std::vector<data::Snapshot>&)> then;
    };
    auto gathered = std::make_shared<Gathered>(Gathered{std::vector<data::Snapshot>(stores.size()), stores.size(), std::move(then)});
    for (std::size_t at = 0; at < stores.size(); ++at)
        stores[at]->read([gathered, at](const data::Snapshot& rows) {
            gathered->rows[at] = rows;
            if (--gathered->left == 0) gathered->then(gathered->rows);
        });
}

// The tabs' captions as the remembered state names them, whatever the language.
constexpr const char* TAB_CAPTIONS[] = {"Basic Information", "Spec", "Purchase", "Item Consumption"};
constexpr const char* TAB_KEYS[] = {"bom_item_tab_basic", "bom_item_tab_spec", "bom_item_tab_purchase",
                                    "bom_item_tab_consumption"};
constexpr int PURCHASE_TAB = 2;

std::vector<std::string> fixed_list(const auto& values) {
    std::vector<std::string> out;
    for (const char* value : values) out.emplace_back(value);
    return out;
}

// What every BOM item window of one signed-in session shares: the per-item
// list memos and the colour library cache. It lives as long as the app object.
struct BomItemWindowShared {
    BomItemWindowShared(std::shared_ptr<data::DataContext> context, std::shared_ptr<data::bom::BomCodeLibraries> codes)
        : ctx(std::move(context)),
          library(codes ? std::move(codes) : std::make_shared<data::bom::BomCodeLibraries>(*ctx)) {}
    std::shared_ptr<data::DataContext> ctx;
    data::bom::BomItemListStore lists;
    // The BOM page's library cache when the page is loaded, so that the page,
    // the Color/Size Code window and the item windows read one copy.
    std::shared_ptr<data::bom::BomCodeLibraries> library;
    // A learning run of the code libraries from approved orders, started by an
    // item window, is under way: set on the user-interface thread, cleared by
    // the run when it ends (also when its window closed meanwhile).
    std::atomic<bool> learning{false};
};

class BomItemWindowSharedHolder : public QObject {
public:
    BomItemWindowSharedHolder(QObject* parent, std::shared_ptr<BomItemWindowShared> held)
        : QObject(parent), shared(std::move(held)) {}
    std::shared_ptr<BomItemWindowShared> shared;
};

std::shared_ptr<BomItemWindowShared> window_shared(MoravelApp& app) {
    for (QObject* child : app.children())
        if (auto* holder = dynamic_cast<BomItemWindowSharedHolder*>(child)) return holder->shared;
    auto* module = app.module<BomModule>();
    auto* holder = new BomItemWindowSharedHolder(
        &app, std::make_shared<BomItemWindowShared>(app.data().snapshot(),
                                                    module ? module->shared_code_libraries() : nullptr));
    return holder->shared;
}

bool action_allowed(MoravelApp& app, std::string_view action) {
    return app.current_user_role() == "admin" || app.permissions().is_action_allowed(action);
}

struct LoadedLists {
    data::bom::BomItemListLoad<dbom::BomColorSubCodeRow> colors;
    data::bom::BomItemListLoad<dbom::BomItemConsumptionRow> consumption;
    std::string error;
};

// The item as stored now (empty when it was not found) and its lists, after a refused save.
struct BomItemReloaded {
    Record item = Record::object();
    LoadedLists lists;
};

}  // namespace

struct BomItemWindow::SaveSteps {
    data::bom::BomItemSaveJob job;
    dbom::BomItemSaveOutcome stored;  // the library and lists, as far as they got
};

BomItemWindow::BomItemWindow(MoravelApp& app, const Record& row, dbom::BomItemEditorMode mode, QWidget* parent)
    : QWidget(parent, Qt::Window), app_(app), mode_(mode) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The normaliser gives a record without an id its id: one id for the window's whole life.
    loaded_ = dbom::normalize_bom_item_payload(row).value_or(*dbom::normalize_bom_item_payload(Record::object()));
    item_id_ = record_trimmed(loaded_, "item_id");
    opened_ = dbom::split_bom_item_measurements(loaded_);
    // The window's one tab of the kit; only a reload after a conflict shows a
    // stored item in it: a saved item closes the window.
    tab_ = &detail_.add(std::make_unique<WindowDetailTab>(
        "item", [this] { return has_edits(); }, [this](const Record& base) { return change_set(base); },
        [this](const Record& stored, const std::vector<EditConflict>& conflicts) {
            reload_after_conflict(stored, conflicts);
        }));
    detail_.set_base(tab_->key(), loaded_);
    build();
    setMinimumSize(1180, 760);
    gui::fit_window(this, QSize(1360, 860));
    read_remembered_state();
    // The item's lists, choices and preview are read while the window shows.
    start_loads();
}

// The remembered state is read from the local store on the runner; the
// window shows in its remembered geometry when it lands. A failed read stops
// the opening before anything is shown.
void BomItemWindow::read_remembered_state() {
    struct StateRead {
        Json state;
        std::string error;
    };
    app_.runner().run(
        this,
        [db = app_.data().db_path()] {
            StateRead read;
            try {
                read.state = store::get_app_setting(db, BOM_ITEM_DETAIL_UI_STATE, Json::object());
            } catch (const std::exception& error) {
                read.error = error.what();
            }
            return read;
        },
        [this](StateRead read) {
            if (!read.error.empty()) {
                app_.set_status(qs(read.error));
                deleteLater();
                return;
            }
            remembered_ = read.state.is_object() ? std::move(read.state) : Json::object();
            state_read_ = true;
            const std::string geometry = record_trimmed(remembered_, "geometry");
            if (!geometry.empty()) restore_window_geometry(this, geometry, "normal", size());
            // The remembered tab before the first paint, so no other tab is drawn first.
            const std::string tab = record_trimmed(remembered_, "selected_tab");
            for (int i = 0; i < 4; ++i)
                if (tab == TAB_CAPTIONS[i] || qs(tab) == tr_key(TAB_KEYS[i])) tabs_->setCurrentIndex(i);
            show();
            const std::string state_word = record_trimmed(remembered_, "state");
            if (state_word == "zoomed") showMaximized();
            else if (state_word == "normal" && isMaximized()) showNormal();
            // A timer of 1 ms, not a posted call: the empty window is drawn first.
            QTimer::singleShot(1, this, [this] { build_tab(0); });
        });
}

BomItemWindow::~BomItemWindow() = default;

QString BomItemWindow::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

QLineEdit* BomItemWindow::field(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end() && built_ && !purchase_built_) {
        build_purchase_page();
        it = entries_.find(key);
    }
    return it == entries_.end() ? nullptr : it->second;
}

QComboBox* BomItemWindow::choice(const std::string& key) {
    auto it = choices_.find(key);
    if (it == choices_.end() && built_ && !purchase_built_) {
        build_purchase_page();
        it = choices_.find(key);
    }
    return it == choices_.end() ? nullptr : it->second;
}

QPlainTextEdit* BomItemWindow::text_box(const std::string& key) {
    auto it = text_boxes_.find(key);
    if (it == text_boxes_.end() && built_ && !purchase_built_) {
        build_purchase_page();
        it = text_boxes_.find(key);
    }
    return it == text_boxes_.end() ? nullptr : it->second;
}

QComboBox* BomItemWindow::supplier_field() {
    if (built_) build_purchase_page();
    return supplier_;
}

// ---- layout ------------------------------------------------------------------------------

void BomItemWindow::build() {
    setObjectName(QStringLiteral("bom_item_window"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    auto* header = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("section_heading"));
    save_button_ = new QPushButton(this);
    save_button_->setObjectName(QStringLiteral("bom_item_save"));
    save_button_->setEnabled(false);  // until the item's own lists are read
    close_button_ = new QPushButton(this);
    close_button_->setObjectName(QStringLiteral("bom_item_close"));
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(save_button_);
    header->addSpacing(8);
    header->addWidget(close_button_);
    outer->addLayout(header);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("bom_item_tabs"));
    // The pages are filled on the loop's next turn after the window shows,
    // so that it shows at once.
    for (int i = 0; i < 4; ++i) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("bom_item_tab_%1").arg(i));
        tabs_->addTab(page, QString());
    }
    // Hidden until the pages are filled, the tabs keep their place: the
    // window shows at once without drawing an empty frame it draws again.
    QSizePolicy policy = tabs_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    tabs_->setSizePolicy(policy);
    tabs_->hide();
    outer->addWidget(tabs_, 1);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == PURCHASE_TAB && built_) build_purchase_page();
    });
    connect(save_button_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_button_, &QPushButton::clicked, this, [this] { close(); });
    translate();
}

// One page per turn of the event loop, so that input keeps flowing, each
// widget made in its place: a widget given a new parent later is styled again
// with all it holds. The tabs stay hidden meanwhile and show once, so that the
// new widgets are laid out and drawn once, not page by page. The Purchase page
// waits until it is first shown or its values are needed, unless it is the
// tab the window opens on.
void BomItemWindow::build_tab(int index) {
    QWidget* page = tabs_->widget(index);
    if (index == 0) build_basic_tab(page);
    else if (index == 1) build_spec_tab(page);
    else if (index == PURCHASE_TAB) {
        if (tabs_->currentIndex() == PURCHASE_TAB) build_purchase_page();
    } else build_consumption_tab(page);
    if (index < 3) {
        QTimer::singleShot(0, this, [this, index] { build_tab(index + 1); });
        return;
    }
    connect(entries_.at("item_code"), &QLineEdit::textChanged, this, [this] {
        colors_->set_item_code(current_item_code());
        trim_sizes_->set_item_code(current_item_code());
    });
    colors_->set_item_code(current_item_code());
    colors_->set_rows(dbom::bom_color_sub_code_rows_from_record(opened_));
    connect(colors_, &BomItemColorSection::warning, this, [this](const QString& text) { warn(text, 0); });
    translate();
    connect(choices_.at("item_type"), &QComboBox::currentTextChanged, this, [this] { rebuild_purchase_units(); });
    // The user may have chosen the Purchase tab while the pages were filled.
    if (tabs_->currentIndex() == PURCHASE_TAB) build_purchase_page();
    trim_sizes_->set_item_code(current_item_code());
    trim_sizes_->set_options(dbom::default_trim_size_options(""));
    trim_sizes_->set_rows(dbom::bom_trim_size_rows_from_payload(opened_));
    connect(consumption_, &BomItemConsumptionSection::warning, this, [this](const QString& text) { warn(text, 3); });
    connect(consumption_, &BomItemConsumptionSection::drawn, this, [this] { refresh_trim_size_options(); });
    tabs_->show();
    built_ = true;
    for (auto& apply : std::exchange(pending_, {})) apply();
}

// Applies what a read brought once the sections it fills exist.
void BomItemWindow::when_built(std::function<void()> apply) {
    if (built_) return apply();
    pending_.push_back(std::move(apply));
}

void BomItemWindow::translate() {
    const char* title = mode_ == dbom::BomItemEditorMode::New    ? "bom_item_window_new_title"
                        : mode_ == dbom::BomItemEditorMode::Copy ? "bom_item_window_copy_title"
                                                                 : "bom_item_window_edit_title";
    setWindowTitle(tr_key(title));
    title_->setText(tr_key(title));
    save_button_->setText(tr_key("save"));
    close_button_->setText(tr_key("close"));
    for (int i = 0; i < 4; ++i) tabs_->setTabText(i, tr_key(TAB_KEYS[i]));
    set_caption_texts(0);
    if (preview_ && (!preview_loaded_ || preview_->pixmap().isNull())) preview_->setText(tr_key("bom_item_no_preview"));
}

void BomItemWindow::set_caption_texts(std::size_t from) {
    for (std::size_t i = from; i < captions_.size(); ++i) {
        auto& [widget, key] = captions_[i];
        if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(tr_key(key));
        else if (auto* box = qobject_cast<QGroupBox*>(widget)) box->setTitle(tr_key(key));
    }
}

// A caption over its control, as a layout: the fields are many, and a widget
// per cell would be one more to make, polish and paint for each.
QVBoxLayout* BomItemWindow::caption_cell(QWidget* parent, const char* caption_key) {
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(0, 0, 0, 0);
    cell->setSpacing(2);
    auto* caption = new QLabel(parent);
    captions_.emplace_back(caption, caption_key);
    cell->addWidget(caption);
    return cell;
}

QLayout* BomItemWindow::entry(QWidget* parent, const std::string& key, bool number) {
    static const std::map<std::string, const char*> caption_keys = {
        {"item_code", "bom_item_field_item_code"},         {"item_name", "bom_item_field_item_name"},
        {"section", "bom_item_field_section"},             {"article_ref", "bom_item_field_article_ref"},
        {"bom_version", "bom_item_field_bom_version"},     {"composition", "bom_item_field_composition"},
        {"position_of_use", "bom_item_field_position_of_use"}, {"waste_percent", "bom_item_field_waste_percent"},
        {"supplier_item_code", "bom_item_field_supplier_item_code"}, {"fds_date", "bom_item_field_fds_date"}};
    QVBoxLayout* cell = caption_cell(parent, caption_keys.at(key));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(qs("bom_item_" + key));
    edit->setText(qs(record_text(opened_, key)));
    if (number) set_number_input(edit);
    entries_[key] = edit;
    cell->addWidget(edit);
    return cell;
}

void BomItemWindow::fill_choice(QComboBox* box, const std::vector<std::string>& options, const std::string& current) {
    QStringList items;
    items.reserve(static_cast<qsizetype>(options.size()) + 1);
    for (const auto& option : options) items << qs(option);
    // The current value shows even when it is not a choice.
    const QString shown = qs(current);
    if (!shown.isEmpty() && !items.contains(shown)) items << shown;
    box->blockSignals(true);
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(shown.isEmpty() ? -1 : static_cast<int>(items.indexOf(shown)));
    box->blockSignals(false);
}

QLayout* BomItemWindow::choice_field(QWidget* parent, const std::string& key, const std::vector<std::string>& options) {
    static const std::map<std::string, const char*> caption_keys = {{"item_type", "bom_item_field_item_type"},
                                                                    {"status", "bom_item_field_status"},
                                                                    {"purchase_uom", "bom_item_field_purchase_uom"}};
    QVBoxLayout* cell = caption_cell(parent, caption_keys.at(key));
    auto* box = new QComboBox(parent);
    box->setObjectName(qs("bom_item_" + key));
    fill_choice(box, options, record_text(opened_, key));
    choices_[key] = box;
    cell->addWidget(box);
    return cell;
}

QLayout* BomItemWindow::number_with_unit(QWidget* parent, const std::string& value_key, const std::string& unit_key,
                                         const std::vector<std::string>& units) {
    static const std::map<std::string, const char*> caption_keys = {
        {"length_value", "bom_item_field_length"}, {"width_value", "bom_item_field_width"},
        {"gsm_value", "bom_item_field_gsm"},       {"moq", "bom_item_field_moq"},
        {"moq_charge", "bom_item_field_moq_charge"}, {"mcq", "bom_item_field_mcq"},
        {"mcq_charge", "bom_item_field_mcq_charge"}, {"lead_time", "bom_item_field_lead_time"},
        {"sample_lead_time", "bom_item_field_sample_lead_time"}, {"standard_price", "bom_item_field_standard_price"}};
    QVBoxLayout* cell = caption_cell(parent, caption_keys.at(value_key));
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(qs("bom_item_" + value_key));
    edit->setText(qs(record_text(opened_, value_key)));
    set_number_input(edit);
    auto* unit = new QComboBox(parent);
    unit->setObjectName(qs("bom_item_" + unit_key));
    unit->setMinimumWidth(unit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 24);
    fill_choice(unit, units, record_text(opened_, unit_key));
    line->addWidget(edit, 1);
    line->addWidget(unit);
    entries_[value_key] = edit;
    choices_[unit_key] = unit;
    cell->addLayout(line);
    return cell;
}

// A text box in a framed group titled by `caption_key`.
QGroupBox* BomItemWindow::framed_text_box(QWidget* parent, const std::string& key, int lines, const char* caption_key) {
    auto* frame = new QGroupBox(parent);
    captions_.emplace_back(frame, caption_key);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* edit = new QPlainTextEdit(frame);
    edit->setObjectName(qs("bom_item_" + key));
    edit->setPlainText(qs(record_text(opened_, key)));
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font(QStringLiteral("Segoe UI"), 10);
    edit->setFont(font);
    edit->setFrameShape(QFrame::Box);
    edit->setLineWidth(1);
    edit->setMinimumHeight(edit->fontMetrics().lineSpacing() * lines + 12);
    text_boxes_[key] = edit;
    layout->addWidget(edit);
    return frame;
}

namespace {

// A label of a fixed size: its height never follows its width, so the layouts
// above it need not ask for one at every pass, which for wrapped text lays the
// text out anew each time.
class FixedSizeLabel : public QLabel {
public:
    using QLabel::QLabel;
    bool hasHeightForWidth() const override { return false; }
};

QGridLayout* form_grid() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

}  // namespace

// Each tab is laid out on its page itself.
void BomItemWindow::build_basic_tab(QWidget* tab) {
    auto* outer = new QHBoxLayout(tab);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(8);
    auto* grid = form_grid();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addLayout(entry(tab, "item_code"), 0, 0);
    grid->addLayout(entry(tab, "item_name"), 0, 1);
    grid->addLayout(choice_field(tab, "item_type", fixed_list(dbom::ITEM_TYPE_OPTIONS)), 1, 0);
    grid->addLayout(entry(tab, "section"), 1, 1);
    grid->addLayout(entry(tab, "article_ref"), 2, 0);
    grid->addLayout(choice_field(tab, "status", fixed_list(dbom::ITEM_STATUS_OPTIONS)), 2, 1);
    grid->addLayout(entry(tab, "bom_version"), 3, 0, 1, 2);
    grid->addWidget(framed_text_box(tab, "description", 3, "bom_item_field_description"), 4, 0, 1, 2);
    colors_ = new BomItemColorSection(tab, [this](const char* key) { return tr_key(key); });
    grid->addWidget(colors_, 5, 0, 1, 2);
    grid->setRowStretch(5, 1);
    outer->addLayout(grid, 1);
    auto* preview_box = new QGroupBox(tab);
    preview_box_ = preview_box;
    captions_.emplace_back(preview_box, "bom_item_image_preview");
    auto* preview_layout = new QVBoxLayout(preview_box);
    preview_layout->setContentsMargins(10, 10, 10, 10);
    preview_ = new FixedSizeLabel(preview_box);
    preview_->setObjectName(QStringLiteral("bom_item_preview"));
    preview_->setFixedSize(222, 222);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setWordWrap(true);
    preview_->setFrameShape(QFrame::Box);
    preview_->setLineWidth(1);
    preview_layout->addWidget(preview_);
    preview_layout->addStretch(1);
    outer->addWidget(preview_box, 0, Qt::AlignTop);
}

void BomItemWindow::build_spec_tab(QWidget* tab) {
    auto* grid = form_grid();
    tab->setLayout(grid);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->addLayout(entry(tab, "composition"), 0, 0);
    grid->addLayout(entry(tab, "position_of_use"), 0, 1);
    trim_sizes_ = new BomItemTrimSizeSection(tab, [this](const char* key) { return tr_key(key); });
    grid->addWidget(trim_sizes_, 1, 0, 1, 2);
    auto lengths = fixed_list(dbom::LENGTH_UOM_OPTIONS);
    grid->addLayout(number_with_unit(tab, "length_value", "length_unit", lengths), 2, 0);
    grid->addLayout(number_with_unit(tab, "width_value", "width_unit", lengths), 2, 1);
    grid->addLayout(number_with_unit(tab, "gsm_value", "gsm_unit", fixed_list(dbom::WEIGHT_UOM_OPTIONS)), 3, 0);
    grid->addLayout(entry(tab, "waste_percent", true), 3, 1);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(grid->verticalSpacing());  // the two boxes stand apart as the fields above do
    texts->addWidget(framed_text_box(tab, "spec_summary", 6, "bom_item_field_spec_summary"));
    texts->addWidget(framed_text_box(tab, "tech_comment", 6, "bom_item_field_tech_comment"));
    grid->addLayout(texts, 4, 0, 1, 2);
    grid->setRowStretch(4, 1);
}

void BomItemWindow::build_purchase_tab(QWidget* tab) {
    auto* grid = form_grid();
    tab->setLayout(grid);
    grid->setContentsMargins(14, 14, 14, 14);
    QVBoxLayout* supplier_cell = caption_cell(tab, "bom_item_field_default_supplier");
    supplier_ = make_bom_type_ahead(tab, supplier_choices_);
    supplier_->setObjectName(QStringLiteral("bom_item_default_supplier"));
    supplier_->setEditText(qs(record_text(opened_, "default_supplier")));
    supplier_cell->addWidget(supplier_);
    grid->addLayout(supplier_cell, 0, 0);
    grid->addLayout(entry(tab, "supplier_item_code"), 0, 1);
    auto charges = fixed_list(dbom::BOM_CHARGE_UNIT_OPTIONS);
    grid->addLayout(number_with_unit(tab, "moq", "moq_unit", dbom::purchase_uom_options(record_text(opened_, "moq_unit"))), 1, 0);
    grid->addLayout(number_with_unit(tab, "moq_charge", "moq_charge_unit",
                                     dbom::bom_fixed_unit_options(charges, record_text(opened_, "moq_charge_unit"))), 1, 1);
    auto leads = fixed_list(dbom::LEAD_TIME_UNIT_OPTIONS);
    grid->addLayout(number_with_unit(tab, "mcq", "mcq_unit", dbom::purchase_uom_options(record_text(opened_, "mcq_unit"))), 2, 0);
    grid->addLayout(number_with_unit(tab, "mcq_charge", "mcq_charge_unit",
                                     dbom::bom_fixed_unit_options(charges, record_text(opened_, "mcq_charge_unit"))), 2, 1);
    grid->addLayout(choice_field(tab, "purchase_uom", dbom::purchase_uom_options(record_text(opened_, "purchase_uom"))), 3, 0);
    grid->addLayout(number_with_unit(tab, "lead_time", "lead_time_unit",
                                     dbom::bom_fixed_unit_options(leads, record_text(opened_, "lead_time_unit"))), 3, 1);
    grid->addLayout(number_with_unit(tab, "sample_lead_time", "sample_lead_time_unit",
                                     dbom::bom_fixed_unit_options(leads, record_text(opened_, "sample_lead_time_unit"))), 4, 0);
    grid->addLayout(number_with_unit(tab, "standard_price", "currency",
                                     dbom::bom_fixed_unit_options(fixed_list(dbom::BOM_CURRENCY_OPTIONS),
                                                                  record_text(opened_, "currency"))), 4, 1);
    grid->addLayout(entry(tab, "fds_date"), 5, 0);
    grid->addWidget(framed_text_box(tab, "purchase_note", 8, "bom_item_field_purchase_note"), 6, 0, 1, 2);
    grid->setRowStretch(6, 1);
}

void BomItemWindow::build_consumption_tab(QWidget* tab) {
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(14, 14, 14, 14);
    consumption_ = new BomItemConsumptionSection(tab, [this](const char* key) { return tr_key(key); },
                                                 [this] { return purchase_uom_text(); });
    layout->addWidget(consumption_);
}

// The Purchase page's widgets, with the values and choices they would have had
// from the window's opening. Made in a page already shown, they show at once.
void BomItemWindow::build_purchase_page() {
    if (purchase_built_) return;
    purchase_built_ = true;
    QWidget* page = tabs_->widget(PURCHASE_TAB);
    const std::size_t first_caption = captions_.size();
    build_purchase_tab(page);
    set_caption_texts(first_caption);
    rebuild_purchase_units();
    connect(choices_.at("purchase_uom"), &QComboBox::currentTextChanged, this, [this] {
        if (consumption_) consumption_->draw();
    });
    if (supplier_names_) set_bom_type_ahead_choices(supplier_, supplier_choices_, *supplier_names_);
    if (page->isVisible())
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->show();
}

// The purchase unit the consumption rows show: the Purchase page's, else the
// one that page opens with, else the item's unit.
QString BomItemWindow::purchase_uom_text() const {
    auto box = choices_.find("purchase_uom");
    // Units are upper-cased when the item is read, as the page shows them.
    QString uom = box != choices_.end() ? box->second->currentText().trimmed()
                                        : qs(record_text(opened_, "purchase_uom")).trimmed();
    return uom.isEmpty() ? qs(record_text(opened_, "uom")) : uom;
}

void BomItemWindow::rebuild_purchase_units() {
    if (!purchase_built_) return;  // the page fills its units when it is built
    for (const char* key : {"purchase_uom", "moq_unit", "mcq_unit"}) {
        QComboBox* box = choices_.at(key);
        std::string current = window_utf8(box->currentText().trimmed());
        fill_choice(box, dbom::purchase_uom_options(current), to_upper_text(current));
    }
}

std::string BomItemWindow::current_item_code() const { return window_utf8(entries_.at("item_code")->text().trimmed()); }

// ---- loads from workers -------------------------------------------------------------------

void BomItemWindow::start_loads() {
    auto shared = window_shared(app_);
    auto ctx = app_.data().snapshot();
    BackgroundRunner& runner = app_.runner();
    runner.run(
        this,
        [shared, ctx, record = opened_]() {
            LoadedLists loaded;
            try {
                loaded.colors = shared->lists.load_color_sub_codes_for_item(*ctx, record);
                loaded.consumption = shared->lists.load_consumption_for_item(*ctx, record);
            } catch (const std::exception& error) {
                loaded.error = error.what();
            }
            return loaded;
        },
        [this](LoadedLists read) {
            when_built([this, loaded = std::move(read)]() mutable {
                if (!loaded.error.empty()) {
                    app_.set_status(qs(loaded.error));
                    return;
                }
                colors_->set_rows(loaded.colors.rows);
                consumption_->set_rows(loaded.consumption.rows);
                stored_colors_ = std::move(loaded.colors.stored);
                stored_consumption_ = std::move(loaded.consumption.stored);
                opening_consumption_ = consumption_->collect();
                lists_loaded_ = true;
                save_button_->setEnabled(!reloading_);
            });
        });
    // Opening learns the colours, codes and sizes of approved orders first (one
    // run at a time for all item windows), so a new order's colours are offered here.
    const bool learn = !shared->learning.exchange(true);
    runner.run(
        this,
        [shared, learn]() {
            if (learn) {
                try {
                    shared->library->ensure_bom_color_size_code_library_from_purchase_orders();
                } catch (const std::exception& error) {
                    dbom::append_bom_debug_log(std::string("bom item detail color-size-library sync warning=") +
                                               error.what());
                }
                shared->learning = false;
            }
            try {
                return shared->library->load_bom_color_code_library_rows();
            } catch (const std::exception& error) {
                dbom::append_bom_debug_log(std::string("bom item detail color-library warning=") + error.what());
                return std::vector<dbom::ColorCodeLibraryEntry>{};
            }
        },
        [this](std::vector<dbom::ColorCodeLibraryEntry> rows) {
            when_built([this, rows = std::move(rows)] { colors_->set_library(rows); });
        });
    // The suppliers of the session's store (asked for its load once when no window loaded it).
    QPointer<BomItemWindow> self(this);
    auto& suppliers = app_.records<data::suppliers::SupplierStore>();
    suppliers.read([self, &suppliers, current = record_text(opened_, "default_supplier")](const data::Snapshot& rows) {
        if (!self) return;
        std::vector<Record> listed;
        listed.reserve(rows->rows.size());
        for (const auto& row : rows->rows) listed.push_back(*row);
        // A failed read offers none, and the user learns why; the item's own
        // supplier stays typed in and the save goes on without the list.
        if (!rows->loaded) {
            std::string problem = suppliers.load_error();
            self->app_.set_status(qs(problem.empty() ? std::string("Could not read the suppliers.") : problem));
        }
        self->when_built([self, names = dbom::bom_supplier_choice_names(listed, current)]() mutable {
            self->supplier_names_ = std::move(names);
            if (self->purchase_built_) set_bom_type_ahead_choices(self->supplier_, self->supplier_choices_, *self->supplier_names_);
            self->suppliers_loaded_ = true;
        });
    });
    // The styles offered in the consumption section: those of the tech-pack
    // library, the costing styles and the BOM list, each store asked for its
    // load once when none loaded it; the choices are made on the worker.
    read_item_window_stores(
        {&app_.records<data::techpack::TechPackStore>(), &app_.records<data::costing::CostingStyleStore>(),
         &app_.records<data::bom::BomItemStore>()},
        [self](const std::vector<data::Snapshot>& rows) {
            if (!self) return;
            self->app_.runner().run(
                self.data(),
                [tech_packs = rows[0], costing = rows[1], items = rows[2]]() {
                    std::vector<Record> style_rows;
                    std::set<std::string> seen;
                    for (const auto& item : items->rows)
                        if (std::string styles = record_text(*item, "style_code"); seen.insert(styles).second)
                            style_rows.push_back(Record{{"style_code", std::move(styles)}});
                    std::vector<const Record*> all;
                    for (const auto& record : tech_packs->rows)
                        if (record) all.push_back(record.get());
                    for (const auto& record : data::costing::costing_style_rows(*costing))
                        if (record) all.push_back(record.get());
                    for (const auto& row : style_rows) all.push_back(&row);
                    return dbom::bom_style_choices("", {}, all);
                },
                [self](std::vector<std::string> styles) {
                    self->when_built([self, styles = std::move(styles)]() mutable {
                        self->consumption_->set_style_sources(std::move(styles));
                    });
                });
        });
    // The preview: a URL, or a local file users may open.
    const std::string image = record_trimmed(opened_, "image_path");
    bool openable = !image.empty() && (is_remote_image_reference(image) || is_openable_local_file(image, {}));
    if (!openable) {
        preview_loaded_ = true;
        return;
    }
    request_contained_photo(app_.runner(), this, image, 220, 220, QStringLiteral("#ffffff"), [this](std::optional<QPixmap> photo) {
        when_built([this, pixmap = std::move(photo)] {
            preview_loaded_ = true;
            if (pixmap && !pixmap->isNull()) {
                preview_->setPixmap(*pixmap);
            } else {
                preview_->setText(tr_key("bom_item_no_preview"));
            }
        });
    });
}

void BomItemWindow::refresh_trim_size_options() {
    std::string style = dbom::bom_primary_style(consumption_->rows(), record_text(opened_, "style_code"));
    if (style == trim_style_ && !trim_style_.empty()) return;
    trim_style_ = style;
    // The tech-pack records and purchase-order rows of the style, as the
    // session's stores hold them (each asked for its load once when no page
    // loaded it); the style's rows are picked on the worker.
    const std::string code = normalize_style_identifier(Json(style));
    QPointer<BomItemWindow> self(this);
    read_item_window_stores(
        {&app_.records<data::techpack::TechPackStore>(), &app_.records<data::orders::PurchaseOrderStore>()},
        [self, style, code](const std::vector<data::Snapshot>& rows) {
            if (!self || self->trim_style_ != style) return;  // a later style asked meanwhile
            self->app_.runner().run(
                self.data(),
                [tech_packs = rows[0], order_rows = rows[1], style, code, shared = window_shared(self->app_)] {
                    dbom::BomTrimSizeSources sources;
                    sources.size_code_library = [shared] { return shared->library->load_bom_size_code_library(); };
                    for (const auto& record : tech_packs->rows)
                        if (record && (code.empty() || normalize_style_identifier(record->value("style_code", Json())) == code))
                            sources.tech_pack_records.push_back(*record);
                    if (!code.empty())
                        for (const auto& row : order_rows->rows)
                            for (const char* key : {"style", "style_code", "mfg_style"})
                                if (std::string text = record_trimmed(*row, key); !text.empty()) {
                                    if (normalize_style_identifier(Json(text)) == code) sources.orders.all_orders.push_back(*row);
                                    break;
                                }
                    return dbom::get_bom_trim_size_options(sources, style, "");
                },
                [self](std::vector<std::string> options) { self->trim_sizes_->set_options(std::move(options)); });
        });
}

// ---- save ---------------------------------------------------------------------------------

Record BomItemWindow::editor_values() const {
    Record values = opened_;
    for (const auto& [key, edit] : entries_) values[key] = window_utf8(edit->text().trimmed());
    for (const auto& [key, box] : choices_) values[key] = window_utf8(box->currentText().trimmed());
    for (const auto& [key, box] : text_boxes_) values[key] = window_utf8(box->toPlainText().trimmed());
    // The Purchase page is built when first shown: until then its values are the opened ones.
    if (supplier_) values["default_supplier"] = window_utf8(supplier_->currentText().trimmed());
    values["item_id"] = item_id_;
    return values;
}

void BomItemWindow::put_unbuilt_purchase_values(Record& values) const {
    auto shown = [this](const std::string& key) { return qs(record_text(opened_, key)).trimmed(); };
    // Line edits and choices show the opened text; the unit choices upper-cased.
    for (const char* key : {"supplier_item_code", "fds_date", "moq", "moq_charge", "mcq", "mcq_charge", "lead_time",
                            "sample_lead_time", "standard_price", "moq_charge_unit", "mcq_charge_unit",
                            "lead_time_unit", "sample_lead_time_unit", "currency", "default_supplier"})
        values[key] = window_utf8(shown(key));
    for (const char* key : {"purchase_uom", "moq_unit", "mcq_unit"})
        values[key] = window_utf8(qs(to_upper_text(window_utf8(shown(key)))).trimmed());
    // The note as its text box gives it back.
    values["purchase_note"] = window_utf8(plain_text_edit_text(qs(record_text(opened_, "purchase_note"))).trimmed());
}

void BomItemWindow::warn(const QString& text, int tab) {
    tabs_->setCurrentIndex(tab);
    if (show_warning) return show_warning(tr_key("bom_item_save_title"), text);
    QMessageBox::warning(this, tr_key("bom_item_save_title"), text);
}

bool BomItemWindow::changed_since_shown() const {
    if (!built_) return false;
    // Against what the fields showed, not the stored item: a value the window
    // shows in its own form (a length split from its unit) is no change.
    if (!dbom::bom_item_cells(opened_, editor_values())["cells"].empty()) return true;
    if (!lists_loaded_) return false;
    return (colors_ && colors_->collect(current_item_code()) != stored_colors_) ||
           (consumption_ && consumption_->collect() != opening_consumption_);
}

bool BomItemWindow::has_edits() const {
    if (!built_) return false;
    const std::string code = current_item_code();
    return !dbom::bom_item_cells(loaded_, editor_values())["cells"].empty() ||
           (colors_ && colors_->collect(code) != stored_colors_) ||
           (consumption_ && consumption_->collect() != stored_consumption_);
}

DetailChangeSet BomItemWindow::change_set(const Record& base) {
    DetailChangeSet change;
    // The record takes the Purchase fields as that page holds them, shown or
    // not: a page never shown is not built for it, its values are read as it would show them.
    Record values = editor_values();
    if (!purchase_built_) put_unbuilt_purchase_values(values);
    const std::string code = current_item_code();
    auto steps = std::make_shared<SaveSteps>();
    data::bom::BomItemSaveJob& job = steps->job;
    job.mode = mode_;
    job.loaded = base;
    job.colors = colors_->collect(code);
    job.consumption = consumption_->collect();
    job.record = dbom::build_bom_item_save_record(base, values, job.colors, trim_sizes_->collect(code),
                                                  dbom::bom_now_text());
    if (std::string missing = dbom::bom_item_missing_required_field(job.record); !missing.empty()) {
        change.refusal = window_utf8(tr_key("bom_item_required_" + missing));
        return change;
    }
    job.stored_colors = stored_colors_;
    job.stored_consumption = stored_consumption_;
    job.consumption_changed = job.consumption != opening_consumption_;
    job.library_done = library_done_;
    auto shared = window_shared(app_);
    job.record_library = [library = shared->library](const data::DataContext&,
                                                      const std::vector<dbom::BomColorSubCodeRow>& rows) {
        std::vector<Record> entries;
        entries.reserve(rows.size());
        for (const auto& row : rows) entries.push_back(Record{{"color", row.color}, {"color_code", row.color_code}});
        return library->save_bom_color_code_library_entries(entries);
    };
    // The item's changed fields, each with the value the window opened with.
    change.edits = record_cell_edits_from_json(Json::object(), dbom::bom_item_cells(base, job.record));
    // A colour whose code changed goes into the library first, by its own route.
    change.before = [steps](const data::DataContext& ctx) {
        data::bom::store_bom_item_library(ctx, steps->job, steps->stored);
    };
    // One request: the server stores the item, its lists and its audit row
    // together and puts the saved price into the costing forms; no step of
    // the client's own runs the price again.
    job.defer_price_sync = true;
    change.store = [steps, shared](const data::DataContext& ctx, const RecordEdits& edits) {
        return data::bom::store_bom_item_with_lists(ctx, shared->lists, steps->job, edits, steps->stored);
    };
    steps_ = std::move(steps);
    return change;
}

void BomItemWindow::save() {
    if (!built_ || !lists_loaded_ || saving() || reloading_) return;
    if (!action_allowed(app_, dbom::bom_item_save_action(mode_))) return;
    DetailChangeSet change = detail_.change_set(tab_->key());
    if (!change.refusal.empty()) return warn(qs(change.refusal), 0);
    const Record& record = steps_->job.record;
    if (record_text(record, "status") == "approved" && !action_allowed(app_, "action.bom.approve")) {
        app_.set_status(qs(domain::deny_permission_action(app_.texts(), "action.bom.approve").message));
        return;
    }
    app_.set_status(tr_key("bom_item_saving", {{"item_code", record_text(record, "item_code")}}));
    // Landed on the app: an item stored after the window went is still handed to the store.
    QPointer<BomItemWindow> self(this);
    run_detail_save(
        app_, &app_, std::move(change), {}, {},
        [self, steps = steps_, &app = app_](const DetailSaveOutcome& outcome) {
            if (outcome.stored) {
                // The server's answer goes to the stores first; the window's own steps follow.
                app.records<data::bom::BomItemStore>().take_stored({outcome.saved});
                // The forms the saved price reached: the costing list shows their new stamps at once.
                data::costing::take_stored_costing_forms(app.records<data::costing::CostingStyleStore>(),
                                                         steps->stored.costing_changes);
            }
            if (self) self->finish_save(outcome, *steps);
        },
        this);
}

void BomItemWindow::finish_save(const DetailSaveOutcome& outcome, const SaveSteps& steps) {
    const dbom::BomItemSaveOutcome& stored = steps.stored;
    library_done_ = library_done_ || stored.library_done;
    if (stored.lists_done) {
        // What is stored now is the base of the next save, and the window
        // shows it: the user's rows merged with those other users stored
        // meanwhile, which a retry must not take for removed.
        stored_colors_ = stored.lists.colors;
        stored_consumption_ = stored.lists.consumption;
        if (!outcome.stored) {
            colors_->set_rows(stored_colors_);
            consumption_->set_rows(stored_consumption_);
        }
    }
    if (!outcome.stored) {
        app_.set_status(tr_key("bom_item_not_saved"));
        if (!outcome.conflicts.empty()) {
            // The edits stay in the window; Reload shows what is stored with them.
            const bool carried = outcome.current.is_object() && record_trimmed(outcome.current, "item_id") == item_id_;
            show_detail_save_conflicts(this, *tab_, outcome, carried ? Record(outcome.current) : Record{{"item_id", item_id_}});
            return;
        }
        QString text = qs(outcome.error);
        if (stored.lists_done)
            text += QStringLiteral("\n\n") + tr_key("bom_item_stored_steps", {{"steps", window_utf8(tr_key("bom_item_step_lists"))}});
        if (show_warning) show_warning(tr_key("bom_item_save_title"), text);
        else QMessageBox::warning(this, tr_key("bom_item_save_title"), text);
        return;
    }
    // A window kept open saves on from what is stored now.
    if (auto normalised = dbom::normalize_bom_item_payload(outcome.saved)) {
        loaded_ = *normalised;
        detail_.set_base(tab_->key(), loaded_);
    }
    if (on_saved) on_saved(outcome.saved);
    QString status = tr_key("bom_item_saved", {{"item_code", record_text(outcome.saved, "item_code")}});
    if (stored.library_updates > 0)
        status += tr_key("bom_item_saved_library", {{"count", std::to_string(stored.library_updates)}});
    const bool push = steps.job.consumption_changed && !steps.job.consumption.empty();
    if (push) status += tr_key("bom_item_consumption_sync_running");
    app_.set_status(status);
    // The window closes; the push outlives it.
    if (push) start_bom_item_consumption_sync(app_, outcome.saved, stored.lists.consumption);
    saved_close_ = true;
    close();
}

// The item and its lists read again; the user's edits stay where no conflict names them.
void BomItemWindow::reload_after_conflict(const Json& current, const std::vector<EditConflict>& conflicts) {
    if (reloading_ || saving()) return;
    build_purchase_page();
    reloading_ = true;
    save_button_->setEnabled(false);
    auto shared = window_shared(app_);
    // A conflict that did not carry the item gives only its id: it is read again.
    const bool carried = current.is_object() && current.size() > 1 && record_trimmed(current, "item_id") == item_id_;
    app_.runner().run(
        this,
        [shared, ctx = app_.data().snapshot(), id = item_id_, carried, current, record = opened_]() {
            BomItemReloaded reloaded;
            try {
                reloaded.item = carried ? Record(current) : Record::object();
                if (!carried && record_trimmed(record, "item_id") == id)
                    for (const auto& item : data::bom::load_bom_items_from_source(*ctx))
                        if (record_trimmed(item, "item_id") == id) reloaded.item = item;
                const Record& of = reloaded.item.empty() ? record : reloaded.item;
                reloaded.lists.colors = shared->lists.load_color_sub_codes_for_item(*ctx, of);
                reloaded.lists.consumption = shared->lists.load_consumption_for_item(*ctx, of);
            } catch (const std::exception& error) {
                reloaded.lists.error = error.what();
            }
            return reloaded;
        },
        [this, conflicts](BomItemReloaded reloaded) {
            reloading_ = false;
            save_button_->setEnabled(lists_loaded_);
            if (!reloaded.lists.error.empty()) {
                app_.set_status(qs(reloaded.lists.error));
                return;
            }
            if (!reloaded.item.empty())
                if (auto normalised = dbom::normalize_bom_item_payload(reloaded.item)) {
                    Record stored = dbom::split_bom_item_measurements(*normalised);
                    show_values(dbom::bom_item_values_after_reload(opened_, editor_values(), stored, conflicts));
                    loaded_ = *normalised;
                    detail_.set_base(tab_->key(), loaded_);
                    opened_ = std::move(stored);
                }
            const std::string code = current_item_code();
            colors_->set_rows(dbom::bom_color_rows_after_reload(stored_colors_, colors_->collect(code),
                                                                reloaded.lists.colors.stored, code));
            consumption_->set_rows(dbom::bom_consumption_rows_after_reload(stored_consumption_, consumption_->collect(),
                                                                           reloaded.lists.consumption.stored));
            stored_colors_ = reloaded.lists.colors.stored;
            stored_consumption_ = reloaded.lists.consumption.stored;
            app_.set_status(tr_key("bom_item_reloaded"));
        });
}

void BomItemWindow::show_values(const Record& values) {
    for (auto& [key, edit] : entries_) edit->setText(qs(record_text(values, key)));
    for (auto& [key, box] : choices_) {
        const QString text = qs(record_text(values, key));
        if (!text.isEmpty() && box->findText(text) < 0) box->addItem(text);
        box->setCurrentIndex(text.isEmpty() ? -1 : box->findText(text));
    }
    for (auto& [key, box] : text_boxes_) box->setPlainText(qs(record_text(values, key)));
    supplier_->setEditText(qs(record_text(values, "default_supplier")));
}

// ---- the consumption push after a save ------------------------------------------------------

namespace {

struct ConsumptionPushOutcome {
    std::string error;
    std::vector<Record> changed_tech_packs;
};

}  // namespace

void start_bom_item_consumption_sync(MoravelApp& app, const Record& saved,
                                     const std::vector<dbom::BomItemConsumptionRow>& rows) {
    const std::string code = record_text(saved, "item_code");
    Json row_json = dbom::bom_item_consumption_rows_json(rows);
    dbom::append_bom_debug_log("detail save background consumption-sync start item_code=" + code +
                               " rows=" + std::to_string(rows.size()));
    // The tech-pack store's shared records (asked for its load once when no page loaded
    // it): the worker takes its copies.
    QPointer<MoravelApp> guard(&app);
    app.records<data::techpack::TechPackStore>().read([guard, saved, row_json, code](const data::Snapshot& library) {
        if (!guard) return;
        MoravelApp& app = *guard;
        app.runner().run(
            &app,
            [ctx = app.data().snapshot(), saved, row_json, library, code]() {
                ConsumptionPushOutcome outcome;
                data::costing::CostingSyncContext sync(*ctx);
                for (const auto& record : library->rows)
                    if (record) sync.tech_pack_library.push_back(*record);
                try {
                    Record counts = data::costing::sync_consumption_from_bom_item(sync, saved, row_json);
                    dbom::append_bom_debug_log("detail save background consumption-sync done item_code=" + code +
                                               " result=" + counts.dump());
                    if (!sync.warnings.empty()) outcome.error = join(sync.warnings, " | ");
                } catch (const std::exception& error) {
                    outcome.error = error.what();
                    dbom::append_bom_debug_log("detail save background consumption-sync error item_code=" + code +
                                               " error=" + outcome.error);
                }
                outcome.changed_tech_packs = std::move(sync.changed_tech_packs);
                return outcome;
            },
            [guard, code](ConsumptionPushOutcome outcome) {
                if (!guard) return;
                MoravelApp& app = *guard;
                store_tech_pack_records(app, outcome.changed_tech_packs);
                if (outcome.error.empty())
                    app.set_status(app.t("bom_item_consumption_sync_done", {{"item_code", code}}));
                else
                    app.set_status(app.t("bom_item_consumption_sync_warning", {{"item_code", code}, {"error", outcome.error}}));
            },
            BackgroundRunner::AtClose::Finish);
    });
}

void store_tech_pack_records(MoravelApp& app, const std::vector<Record>& records) {
    std::vector<Record> stored;
    stored.reserve(records.size());
    for (const Record& record : records) {
        std::string style = normalize_style_identifier(record.value("style_code", Json()));
        if (style.empty()) continue;
        Record kept = record;
        kept["style_code"] = std::move(style);  // the store's key
        stored.push_back(std::move(kept));
    }
    if (!stored.empty()) app.records<data::techpack::TechPackStore>().upsert(std::move(stored));
}

// ---- closing --------------------------------------------------------------------------------

void BomItemWindow::remember_state() {
    Json state = Json::object();
    state["geometry"] = window_geometry_text(this);
    state["state"] = window_state_text(this);
    int tab = tabs_->currentIndex();
    state["selected_tab"] = tab >= 0 && tab < 4 ? TAB_CAPTIONS[tab] : "";
    app_.runner().run(
        [db = app_.data().db_path(), state] {
            try {
                store::set_app_setting(db, BOM_ITEM_DETAIL_UI_STATE, state);
            } catch (const std::exception&) {
                // The layout is not worth a message.
            }
        },
        BackgroundRunner::AtClose::Finish);
}

void BomItemWindow::closeEvent(QCloseEvent* event) {
    if (saving()) {
        event->ignore();
        return;
    }
    if (!saved_close_ && !app_.app_closing() && changed_since_shown()) {
        const QString title = windowTitle();
        const QString text = tr_key("bom_item_close_unsaved", {{"item_code", current_item_code()}});
        const bool drop = ask ? ask(title, text)
                              : QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No,
                                                      QMessageBox::No) == QMessageBox::Yes;
        if (!drop) {
            event->ignore();
            return;
        }
    }
    // A window closed before it showed keeps the remembered state as it was.
    if (state_read_) remember_state();
    event->accept();
}

BomItemWindow* open_bom_item_detail_window(MoravelApp& app, const Record& row, bool is_new, bool is_copy,
                                           std::function<void(const Record& saved)> on_saved) {
    auto mode = is_copy ? dbom::BomItemEditorMode::Copy : is_new ? dbom::BomItemEditorMode::New : dbom::BomItemEditorMode::Edit;
    BomItemWindow* window = nullptr;
    try {
        window = new BomItemWindow(app, row, mode, app.main_window());
    } catch (const std::exception& error) {
        app.set_status(qs(error.what()));
        return nullptr;
    }
    window->on_saved = std::move(on_saved);
    return window;  // it shows once its remembered state is read
}

}  // namespace moravel::gui
