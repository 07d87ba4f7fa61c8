/*
 * Shows one purchase order in a tabbed window whose widgets are built once and then filled and
 * emptied order by order; two free functions run modal dialogs beside it. The constructor lays out
 * the header and item tabs from two tables of keys, translate() sets their texts, and show_order()
 * or clear() sets their values through the same keys. The attachment tab works differently:
 * refresh_attachment_tab() deletes and rebuilds its content, and the new buttons carry the source
 * path of that order. Fetching a server file and detaching a file run as jobs on the app's runner,
 * and their posted callbacks do the dialogs and status texts.
 */
#include "gui/orders/po_detail_window.h"

#include "core/display.h"
#include "core/openable_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "domain/orders/attachment.h"
#include "data/orders/attachment.h"
#include "domain/orders/list_state.h"
#include "domain/orders/versions.h"
#include "data/order_gateways.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/window_fit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>


namespace moravel::gui {

namespace orders = domain::orders;

// The order here is the order on screen, and build_header_tab() splits it in the middle, so an
// added entry can move others to the other column. The first key finds the label and its
// translation, the second the value in the order's header record; they differ only for
// active_status, which reads is_active.
const std::vector<PoHeaderField> PO_HEADER_FIELDS = {
    {"po_number", "po_number"},
    {"po_date", "po_date"},
    {"po_time", "po_time"},
    {"simple_domestic_pt", "simple_domestic_pt"},
    {"dept_number", "dept_number"},
    {"order_date", "order_date"},
    {"ship_date", "ship_date"},
    {"cancel_date", "cancel_date"},
    {"vendor_name", "vendor_name"},
    {"vendor_attention", "vendor_attention"},
    {"vendor_email", "vendor_email"},
    {"buyer_name", "buyer_name"},
    {"buyer_email", "buyer_email"},
    {"duns", "duns"},
    {"duvidu_code", "duvidu_code"},
    {"terms", "terms"},
    {"fob_point", "fob_point"},
    {"freight_allowance", "freight_allowance"},
    {"total_packs_ordered", "total_packs_ordered"},
    {"total_units", "total_units"},
    {"total_cost", "total_cost"},
    {"total_qty", "total_qty"},
    {"status", "status"},
    {"active_status", "is_active"},
    {"store_number", "store_number"},
    {"mark_for", "mark_for"},
    {"ship_to_full", "ship_to_full"},
    {"shipping_address", "shipping_address"},
    {"mailing_address", "mailing_address"},
    {"vendor_address", "vendor_address"},
};
// The position of a key is the index of its tab. The constructor, current_tab_key(), select_tab()
// and translate() rely on that order and on there being four tabs, so a new or moved tab means a
// change in each of them.
const std::vector<std::string> PO_DETAIL_TAB_KEYS = {"header", "items", "notes", "attachment"};

namespace {

// One column of the items table: `key` names it in the table and the footer, `text_key` finds its
// heading, `width` is its starting width, and `field` is where the value stands in an item record.
// Key and field may differ: the column "style" reads "mfg_style".
struct ItemColumn {
    const char* key;
    const char* text_key;
    int width;
    const char* field;
};
const std::vector<ItemColumn> PO_ITEM_COLUMNS = {
    {"sku", "item_sku", 90, "sku"},
    {"style", "item_style", 90, "mfg_style"},
    {"color", "item_color", 120, "mfg_color"},
    {"size", "item_size", 60, "size_desc"},
    {"description", "item_description", 320, "description"},
    {"upc", "item_upc", 120, "upc"},
    {"cost", "item_cost", 70, "cost_unit"},
    {"comp", "item_comp", 70, "comp"},
    {"retail", "item_retail", 70, "retail"},
    {"pack_qty", "item_pack_qty", 80, "pack_qty"},
    {"total_packs", "item_total_packs", 90, "total_packs"},
    {"total_units", "item_total_units", 90, "total_units"},
};

// Both styles have the same padding, so a value doesn't shift when show_order() switches between
// them.
const QString MISSING_STYLE = QStringLiteral("QLabel { color: #b04a4a; background: #fdeaea; padding: 1px 4px; }");
const QString VALUE_STYLE = QStringLiteral("QLabel { padding: 1px 4px; }");

}  // namespace

// Returned without text; the caller sets it, at once or later in translate().
QLabel* section_heading(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() + 1.5);
    label->setFont(font);
    return label;
}

// Places each label in the grid column that equals the position of its key in the tree's columns,
// so a key has to be one the tree knows: indexOf() gives -1 for any other. The footer becomes the
// owner of the labels.
QWidget* build_table_footer(QWidget* parent, DataTable* tree, const std::vector<std::pair<QString, QLabel*>>& cells) {
    auto* footer = new QWidget(parent);
    footer->setFixedHeight(30);
    // Without this a plain child widget doesn't paint its palette's window colour, and the grey
    // set below would not show.
    footer->setAutoFillBackground(true);
    QPalette palette = footer->palette();
    palette.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
    footer->setPalette(palette);
    auto* grid = new QGridLayout(footer);
    grid->setContentsMargins(0, 0, 0, 0);
    const QStringList columns = tree->columns();
    for (const auto& [column, label] : cells) {
        label->setParent(footer);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        label->setContentsMargins(4, 0, 4, 0);
        grid->addWidget(label, 0, static_cast<int>(columns.indexOf(column)));
    }
    return footer;
}

namespace {

// Enter saves: Save is the dialog's default, Close never takes it.
void make_save_the_default(QPushButton* save, QPushButton* close) {
    // Push buttons in a QDialog are auto-default from the start, so a focused Close would
    // otherwise become the default button and Enter would press it.
    close->setAutoDefault(false);
    save->setAutoDefault(true);
    save->setDefault(true);
}

}  // namespace

// boundedTo() takes the smaller value of width and height separately: with a main window of
// 1200x900 the size asked for is 1200x760. With a null main window nothing is moved or resized.
void PoDetailWindow::place_inside(const QWidget* main_window) {
    // Inside the main window (its parent) where it has room, and inside the screen's free area.
    if (main_window) fit_window(this, QSize(DETAIL_WIDTH, DETAIL_HEIGHT).boundedTo(main_window->size()));
}

// Keeps a reference to the module, which therefore has to outlive the window. Qt::Window makes
// this a window of its own although it has a parent. The order of steps matters: the tabs must
// exist before they are filled, and the attachment tab needs its layout before its first refresh.
PoDetailWindow::PoDetailWindow(PurchaseOrderModule& module, QWidget* main_window)
    : QWidget(main_window, Qt::Window), module_(module) {
    setObjectName(QStringLiteral("po_detail_dialog"));
    // Open to replacement, as the member is public; the attachment code opens files, folders and
    // links only through it.
    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // Closing only hides the window, so its widgets and their contents stay and it can be shown
    // again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("PO Detail"));
    resize(DETAIL_WIDTH, DETAIL_HEIGHT);
    setMinimumSize(1080, 680);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(16, 16, 16, 16);
    frame->setSpacing(0);
    heading_ = section_heading(this);
    heading_->setText(QStringLiteral("PO Detail"));
    frame->addWidget(heading_);
    frame->addSpacing(8);
    notebook_ = new QTabWidget(this);
    notebook_->setObjectName(QStringLiteral("notebook"));
    frame->addWidget(notebook_, 1);
    const QStringList first_texts = {QStringLiteral("Header"), QStringLiteral("Items"), QStringLiteral("Notes"),
                                     QStringLiteral("Attachment")};
    for (int i = 0; i < 4; ++i) {
        auto* tab = new QWidget(notebook_);
        tab->setObjectName(qs(PO_DETAIL_TAB_KEYS[static_cast<std::size_t>(i)]));
        notebook_->addTab(tab, first_texts[i]);
    }
    build_header_tab(notebook_->widget(0));
    build_items_tab(notebook_->widget(1));
    build_notes_tab(notebook_->widget(2));
    attachment_ = notebook_->widget(3);
    // The layout installs itself on the tab. refresh_attachment_tab() fetches it with layout() and
    // uses it without a null check, so it has to be there before the call below.
    new QGridLayout(attachment_);
    refresh_attachment_tab(Record::object());
    // Connected last on purpose of order: adding the first tab already emits currentChanged, and
    // an earlier connection would overwrite the stored "notebook_tab" while the window is still
    // being built.
    connect(notebook_, &QTabWidget::currentChanged, this,
            [this] { module_.app().ui_state()["notebook_tab"] = current_tab_key(); });
}

// Builds a bold label and a value label for each header field in two side-by-side grids, and files
// them in header_labels_ and header_values_. The labels get no text here, that comes with
// translate(); the values start as "-".
void PoDetailWindow::build_header_tab(QWidget* tab) {
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(20);
    // Rounds up, so with an odd number of fields the left column gets the extra one. With 30
    // fields the split is (30 + 1) / 2 = 15: fields 0 to 14 go left, and field 15 ("terms") starts
    // the right column at row 15 - 15 = 0.
    const std::size_t split = (PO_HEADER_FIELDS.size() + 1) / 2;
    QGridLayout* grids[2] = {nullptr, nullptr};
    for (auto& grid : grids) {
        auto* side = new QWidget(tab);
        grid = new QGridLayout(side);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(0);
        grid->setColumnStretch(1, 1);
        row->addWidget(side, 1, Qt::AlignTop);
    }
    for (std::size_t i = 0; i < PO_HEADER_FIELDS.size(); ++i) {
        const PoHeaderField& field = PO_HEADER_FIELDS[i];
        QGridLayout* grid = grids[i < split ? 0 : 1];
        const int at = static_cast<int>(i < split ? i : i - split);
        auto* label = new QLabel(tab);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        // One pixel more above than the value's margin: the value's style adds
        // a pixel of padding, and the two texts share a baseline.
        label->setContentsMargins(0, 5, 0, 4);
        auto* value = new QLabel(QStringLiteral("-"), tab);
        value->setObjectName(qs(std::string("header_value_") + field.data_key));
        value->setWordWrap(true);
        value->setMaximumWidth(360);
        // Lets the user select a value with the mouse and copy it, which a plain label doesn't
        // allow.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setContentsMargins(0, 4, 0, 4);
        value->setStyleSheet(VALUE_STYLE);
        grid->addWidget(label, at, 0, Qt::AlignTop | Qt::AlignLeft);
        // No horizontal alignment: the value takes its column's width, so a
        // long text wraps by the width it has and its row grows with it.
        grid->addWidget(value, at, 1, Qt::AlignTop);
        header_labels_[field.text_key] = label;
        header_values_[field.data_key] = value;
    }
    // rowCount() is one past the last used row, so the stretch goes to an empty row (row 15 after
    // rows 0 to 14) and spare height gathers below the fields instead of spreading them apart.
    for (auto* grid : grids) grid->setRowStretch(grid->rowCount(), 1);
}

// Builds the items table with a footer directly below it. The grid has no spacing, so the two
// touch, and only the table's row stretches.
void PoDetailWindow::build_items_tab(QWidget* tab) {
    auto* grid = new QGridLayout(tab);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(0);
    DataTableOptions options;
    // The key is given twice because no translated heading is known yet; translate() sets the
    // headings later by the same key.
    for (const ItemColumn& column : PO_ITEM_COLUMNS) options.columns.emplace_back(column.key, column.key);
    options.selection = QAbstractItemView::SingleSelection;
    items_tree_ = create_data_tree(module_.host(), tab, QStringLiteral("purchase_order_items"), options);
    items_tree_->setObjectName(QStringLiteral("items_tree"));
    for (const ItemColumn& column : PO_ITEM_COLUMNS) items_tree_->set_column_width(column.key, column.width);
    configure_striped_treeview(items_tree_);
    grid->addWidget(items_tree_, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    // Made without a parent, as build_table_footer() adopts them. The caption stands under
    // "retail" and the sums under their own columns; show_order() and clear() write the sums.
    items_total_label_ = new QLabel(QStringLiteral("Filtered Total"));
    total_packs_ = new QLabel(QStringLiteral("0"));
    total_units_ = new QLabel(QStringLiteral("0"));
    auto* footer = build_table_footer(tab, items_tree_,
                                      {{QStringLiteral("retail"), items_total_label_},
                                       {QStringLiteral("total_packs"), total_packs_},
                                       {QStringLiteral("total_units"), total_units_}});
    grid->addWidget(footer, 1, 0);
    align_column_footer(module_.host(), items_tree_, footer);
}

void PoDetailWindow::build_notes_tab(QWidget* tab) {
    auto* box = new QVBoxLayout(tab);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(0);
    notes_title_ = section_heading(tab);
    box->addWidget(notes_title_);
    box->addSpacing(8);
    instructions_ = new QTextEdit(tab);
    instructions_->setObjectName(QStringLiteral("instructions_text"));
    instructions_->setLineWrapMode(QTextEdit::WidgetWidth);
    // Keeps the notes plain text: formatted text pasted into the field loses its formatting.
    instructions_->setAcceptRichText(false);
    // Room for about twelve lines in the current font, so the field can't be squeezed to a strip
    // in a low window.
    instructions_->setMinimumHeight(instructions_->fontMetrics().lineSpacing() * 12);
    box->addWidget(instructions_, 1);
}

// Has to run before the window is first read, since header labels and the notes title are built
// empty, and again whenever the language changes. It sets captions only and leaves the values of
// the shown order alone, so no new show_order() is needed afterwards.
void PoDetailWindow::translate() {
    MoravelApp& app = module_.app();
    for (const PoHeaderField& field : PO_HEADER_FIELDS)
        if (auto it = header_labels_.find(field.text_key); it != header_labels_.end() && it->second)
            it->second->setText(app.t(field.text_key) + QStringLiteral(":"));
    notebook_->setTabText(0, app.t("tab_header"));
    notebook_->setTabText(1, app.t("tab_items"));
    notebook_->setTabText(2, app.t("tab_notes"));
    if (notes_title_) notes_title_->setText(app.t("notes_title"));
    if (items_tree_) {
        for (const ItemColumn& column : PO_ITEM_COLUMNS) items_tree_->set_heading(column.key, app.t(column.text_key));
    }
    if (items_total_label_) items_total_label_->setText(app.t("table_columns_filtered_total"));
}

// Falls back to "header" when the notebook has no current tab (index -1) or the index is beyond
// the four keys, so the key array is never read out of range.
std::string PoDetailWindow::current_tab_key() const {
    const int index = notebook_->currentIndex();
    return index >= 0 && index < 4 ? PO_DETAIL_TAB_KEYS[static_cast<std::size_t>(index)] : "header";
}

// An unknown key, such as a stored one that no longer exists, selects the first tab.
void PoDetailWindow::select_tab(const std::string& key) {
    auto it = std::find(PO_DETAIL_TAB_KEYS.begin(), PO_DETAIL_TAB_KEYS.end(), key);
    notebook_->setCurrentIndex(it == PO_DETAIL_TAB_KEYS.end() ? 0 : static_cast<int>(it - PO_DETAIL_TAB_KEYS.begin()));
}

// Returns null for an unknown key and also for a label that was already deleted, because the map
// holds QPointers. Callers have to check.
QLabel* PoDetailWindow::header_value(const std::string& data_key) const {
    auto it = header_values_.find(data_key);
    return it == header_values_.end() ? nullptr : it->second.data();
}

QLabel* PoDetailWindow::header_label(const std::string& text_key) const {
    auto it = header_labels_.find(text_key);
    return it == header_labels_.end() ? nullptr : it->second.data();
}

// Fills the header values, the item rows with their totals, the notes and the attachment tab,
// replacing what the previous order left there. Missing fields are handled one by one, so a partly
// filled detail still shows.
void PoDetailWindow::show_order(const Record& detail, const std::vector<Record>& items) {
    // A copy, so that adding ship_to_full below doesn't change the caller's detail. If "header" is
    // missing or not an object, an empty one stands in and the fields go through their normal
    // handling of missing values.
    Record header = detail.contains("header") && detail["header"].is_object() ? detail["header"] : Record::object();
    header["ship_to_full"] = orders::build_ship_to_full(header);
    for (const PoHeaderField& field : PO_HEADER_FIELDS) {
        QLabel* value = header_value(field.data_key);
        if (!value) continue;
        // A missing key gives a null value. The conditional yields a temporary, and binding it to
        // a const reference keeps it alive to the end of this pass.
        const Json& raw = header.contains(field.data_key) ? header[field.data_key] : Json();
        std::string text;
        if (std::string_view(field.data_key) == "is_active") {
            text = parse_active_flag(raw, true) ? "Active" : "Inactive";
        } else if (std::string_view(field.data_key) == "status") {
            text = normalize_workflow_status(raw, "draft");
        } else {
            text = display_value(raw);
        }
        value->setText(qs(text));
        // The mark for a missing value goes by the finished text: whatever comes out as exactly
        // "-" is marked, the rest goes back to the plain style. Setting it every time clears a
        // mark left by the previous order.
        value->setStyleSheet(text == "-" ? MISSING_STYLE : VALUE_STYLE);
    }
    std::vector<DataTableRow> rows;
    double packs = 0, units = 0;
    int position = 0;
    for (const Record& item : items) {
        DataTableRow row;
        // Row ids count from 1 and stripes from 0: the first item gets id "1" and stripe_tag(0),
        // the second id "2" and stripe_tag(1).
        row.iid = QString::number(++position);
        for (const ItemColumn& column : PO_ITEM_COLUMNS) {
            const Json& raw = item.contains(column.field) ? item[column.field] : Json();
            // Only the size goes through a normaliser; the other columns show the record's value
            // as text.
            std::string text = std::string_view(column.field) == "size_desc" ? normalize_size_code(json_text(raw))
                                                                           : json_text(raw);
            row.values.push_back(qs(text));
        }
        row.tags = {stripe_tag(position - 1)};
        // Summed from the record's own values, not from the cell texts, so the way a cell is
        // displayed can't alter the totals. Two items with 2 and 3 packs add 5 to the sum.
        packs += orders::po_total_number(item.value("total_packs", Json()));
        units += orders::po_total_number(item.value("total_units", Json()));
        rows.push_back(std::move(row));
    }
    items_tree_->table_model()->set_rows(std::move(rows));
    total_packs_->setText(qs(orders::format_po_total(packs)));
    total_units_->setText(qs(orders::format_po_total(units)));
    // An order without items has no row 0 to select, hence the check.
    if (items_tree_->table_model()->size() > 0) {
        items_tree_->setCurrentIndex(items_tree_->table_model()->index(0, 1));
    }
    instructions_->setPlainText(qs(display_value(header.value("special_instructions", Json()))));
    // Takes the whole detail, not the header copy made above.
    refresh_attachment_tab(detail);
}

// Returns to the state the window has after construction, apart from the captions. The "-" gets
// the plain style here: with no order shown, no value counts as missing.
void PoDetailWindow::clear() {
    for (auto& [key, value] : header_values_)
        if (value) {
            value->setText(QStringLiteral("-"));
            value->setStyleSheet(VALUE_STYLE);
        }
    items_tree_->table_model()->clear();
    total_packs_->setText(QStringLiteral("0"));
    total_units_->setText(QStringLiteral("0"));
    instructions_->clear();
    refresh_attachment_tab(Record::object());
}

// Rebuilds the tab for the given detail; an empty record gives the notice that no file is
// attached. The old child widgets are deleted at once, not later, so this must not be called
// straight from a click on one of the tab's own buttons. The tab's grid layout is no widget and
// survives for reuse.
void PoDetailWindow::refresh_attachment_tab(const Record& detail) {
    if (!attachment_) return;
    for (QWidget* child : attachment_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    auto* outer = qobject_cast<QGridLayout*>(attachment_->layout());
    outer->setContentsMargins(12, 12, 12, 12);
    auto* frame = new QGroupBox(QStringLiteral("Imported PO File"), attachment_);
    outer->addWidget(frame, 0, 0);
    outer->setRowStretch(0, 1);
    outer->setColumnStretch(0, 1);
    auto* box = new QGridLayout(frame);
    box->setContentsMargins(10, 8, 10, 10);
    box->setColumnStretch(1, 1);
    auto* intro = new QLabel(
        QStringLiteral("Danh sach file PO da import. Bam Download de mo file nguon tren local hoac server."), frame);
    intro->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    intro->setWordWrap(true);
    intro->setMaximumWidth(1020);
    // Spans columns 0 to 2 and leaves column 3 of the first row for the "Delete selected" button.
    // The file row below uses all four: tick, name, Download and X.
    box->addWidget(intro, 0, 0, 1, 3);
    const std::string source = orders::po_attachment_source_path(detail);
    if (source.empty()) {
        auto* empty = new QLabel(QStringLiteral("Chua co file PO nguon nao duoc gan voi record nay."), frame);
        empty->setObjectName(QStringLiteral("attachment_empty"));
        empty->setStyleSheet(QStringLiteral("color: #7a8698;"));
        box->addWidget(empty, 1, 0, 1, 4);
        box->setRowStretch(2, 1);
        attachment_tick_ = nullptr;
        return;
    }
    // Decides only whether the delete buttons are enabled when the tab is built;
    // delete_attachment() asks for the permission again at the click.
    const bool may_edit = module_.allowed("action.purchase_order.edit_po");
    auto* delete_selected = new QPushButton(QStringLiteral("Delete selected"), frame);
    delete_selected->setObjectName(QStringLiteral("attachment_delete_selected"));
    delete_selected->setEnabled(may_edit);
    box->addWidget(delete_selected, 0, 3, Qt::AlignRight);
    attachment_tick_ = new QCheckBox(frame);
    auto* name = new QLabel(qs(orders::po_attachment_display_name(source)), frame);
    name->setObjectName(QStringLiteral("attachment_name"));
    auto* download = new QPushButton(QStringLiteral("Download"), frame);
    download->setObjectName(QStringLiteral("attachment_download"));
    auto* remove = new QPushButton(QStringLiteral("X"), frame);
    remove->setObjectName(QStringLiteral("attachment_delete"));
    // The width follows the font: three digits plus 16 pixels, instead of the wider default of a
    // push button.
    remove->setFixedWidth(remove->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 16);
    remove->setEnabled(may_edit);
    box->addWidget(attachment_tick_, 1, 0);
    box->addWidget(name, 1, 1);
    box->addWidget(download, 1, 2);
    box->addWidget(remove, 1, 3);
    box->setRowStretch(2, 1);
    // The handler keeps a guarded pointer to the check box built together with it, which turns
    // null once that box is deleted. The source path is captured by value, as the local string
    // ends with this function.
    QPointer<QCheckBox> tick = attachment_tick_;
    connect(download, &QPushButton::clicked, this, [this, source] { open_attachment(source); });
    connect(remove, &QPushButton::clicked, this, [this, source] { delete_attachment(source); });
    connect(delete_selected, &QPushButton::clicked, this, [this, source, tick] {
        if (tick && tick->isChecked()) delete_attachment(source);
    });
}

// Tries the file first and asks about its folder only when that fails. For /orders/po.pdf the
// texts name "po.pdf" and the folder tried is /orders.
void PoDetailWindow::open_local_copy(const std::filesystem::path& file) {
    MoravelApp& app = module_.app();
    const std::string name = file.filename().string();
    if (open_url(QUrl::fromLocalFile(qs(file.string())))) {
        app.set_status(app.t("po_attachment_opened", {{"name", name}}));
        return;
    }
    const QString told = app.t("po_attachment_no_viewer", {{"name", name}});
    // Set before the question, so the message stays in the status line if the user declines the
    // folder or the folder opens.
    app.set_status(told);
    const auto answer =
        QMessageBox::question(this, app.t("po_attachment_open_title"), told + QStringLiteral("\n\n") + app.t("po_attachment_open_folder"));
    if (answer == QMessageBox::Yes && !open_url(QUrl::fromLocalFile(qs(file.parent_path().string()))))
        app.set_status(app.t("po_attachment_folder_not_opened", {{"folder", file.parent_path().string()}}));
}

// Lets resolve_po_attachment_target() sort the stored source into a kind and acts on that: a
// message for an empty or refused source, the desktop for a web link, open_local_copy() for a
// local file, and a download first for a server file.
void PoDetailWindow::open_attachment(const std::string& source) {
    MoravelApp& app = module_.app();
    const QString title = app.t("po_attachment_open_title");
    orders::AttachmentPlaces places;
    places.server_in_use = app.data().should_use_server_data_source();
    places.api_base_url = record_text(app.data().server_settings(), "api_base_url");
    // The folders handed to the resolver are used a second time below, to check the file a
    // download produced.
    places.own_folders = {runtime_paths().data_dir, runtime_paths().shared_dir, module_.attachment_cache_dir()};
    const orders::AttachmentTarget target = orders::resolve_po_attachment_target(source, places);
    auto fail = [this, &app, title](const QString& text) {
        QMessageBox::critical(this, title, text);
        app.set_status(text);
    };
    switch (target.kind) {
    case orders::AttachmentKind::Empty:
        QMessageBox::warning(this, title, app.t("po_attachment_empty"));
        return;
    case orders::AttachmentKind::Refused:
        fail(app.t("po_attachment_refused", {{"name", orders::po_attachment_display_name(source)}}));
        return;
    case orders::AttachmentKind::WebLink:
        if (!open_url(QUrl(qs(target.value)))) fail(app.t("po_attachment_link_not_opened", {{"link", target.value}}));
        return;
    case orders::AttachmentKind::LocalFile:
        // Made absolute because open_local_copy() also needs the parent folder, and a bare file
        // name has an empty one.
        open_local_copy(std::filesystem::absolute(target.value));
        return;
    case orders::AttachmentKind::ServerFile: {
        // Fetched with the session header on a worker; the local copy is opened.
        const std::filesystem::path cache = module_.attachment_cache_dir();
        const std::vector<std::filesystem::path> folders = places.own_folders;
        app.set_status(app.t("po_attachment_downloading", {{"name", orders::po_attachment_display_name(source)}}));
        // The job works on captured copies and a snapshot of the data. It only passes `this` on:
        // module_, message boxes and the status line are used in the posted part alone, since Qt
        // widgets belong to the GUI thread.
        app.runner().run([post = app.runner().poster(this), copy_ctx = app.data().snapshot(), cache, folders,
                          path = target.value, this] {
            std::string error, refused;
            std::filesystem::path local;
            try {
                local = data::orders::fetch_po_attachment_copy(*copy_ctx, path, cache);
                // Checks the file as it was actually stored, after the fetch. A refused one is
                // reported by name and not opened.
                if (!is_openable_local_file(local, folders)) refused = local.filename().string();
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            // `refused` is set only after a successful fetch and `error` only by an exception, so
            // at most one of them has text. With neither, the local copy is opened.
            post([this, error, refused, local] {
                MoravelApp& app = module_.app();
                const QString told =
                    refused.empty() ? qs(error) : app.t("po_attachment_refused", {{"name", refused}});
                if (!told.isEmpty()) {
                    QMessageBox::critical(this, app.t("po_attachment_open_title"), told);
                    app.set_status(told);
                    return;
                }
                open_local_copy(local);
            });
        });
        return;
    }
    }
}

// Checks permission, asks the user, then clears the order's source file in a background job and
// reloads the order. `source` serves only for the empty check and the name in the question; the
// update itself goes by order id.
void PoDetailWindow::delete_attachment(const std::string& source) {
    MoravelApp& app = module_.app();
    if (!module_.allowed("action.purchase_order.edit_po") || source.empty()) return;
    const QString title = app.t("po_attachment_delete_title");
    const QString question =
        app.t("po_attachment_delete_confirm", {{"name", orders::po_attachment_display_name(source)}});
    if (QMessageBox::question(this, title, question) != QMessageBox::Yes) return;
    // Read after the question was answered. No selection becomes 0 and ends here without a
    // message. The id is then captured, so the update and the reload concern the same order even
    // if the selection changes meanwhile.
    const std::int64_t order_id = module_.orders().selected_order_id().value_or(0);
    if (order_id <= 0) return;
    app.set_status(app.t("po_attachment_updating"));
    // The result is posted to the module and the lambdas hold a module pointer instead of `this`,
    // so the callback doesn't depend on this window still existing.
    PurchaseOrderModule* module = &module_;
    app.runner().run(
        [post = app.runner().poster(&module_), copy_ctx = app.data().snapshot(), order_id, module] {
            std::string error;
            try {
                data::update_purchase_order_source_file_from_source(*copy_ctx, order_id, "");
            } catch (const std::exception& failure) {
                error = failure.what();
                // The callback takes an empty text as success, so an exception without a message
                // needs some text to count as a failure.
                if (error.empty()) error = "unknown error";
            }
            post([module, error, order_id] {
                MoravelApp& app = module->app();
                if (!error.empty()) {
                    QMessageBox::critical(
                        module->detail_window() ? static_cast<QWidget*>(module->detail_window()) : app.main_window(),
                        app.t("po_attachment_delete_title"), qs(error));
                    app.set_status(qs(error));
                    return;
                }
                // The list is refreshed before the order is loaded, so both show the order without
                // its file.
                module->refresh_orders(true);
                module->load_order(order_id);
                app.set_status(app.t("po_attachment_deleted"));
            });
        },
        BackgroundRunner::AtClose::Finish);
}

// Qt hides the window only after this handler returns, so slots of closed() still find it visible.
// They must not delete it directly, as it is still handling its event.
void PoDetailWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

// ---- modal windows ----

std::optional<std::string> run_quick_status_dialog(PurchaseOrderModule& module, int count,
                                                   const std::function<bool(const std::string&)>& try_save) {
    // The dialog lives on the stack and exec() blocks until it closes. That is why the save
    // handler may capture locals by reference, and why the child widgets need no cleanup of their
    // own.
    MoravelApp& app = module.app();
    QDialog dialog(app.main_window());
    dialog.setObjectName(QStringLiteral("quick_po_status_dialog"));
    dialog.setWindowTitle(app.t("quick_po_status_title"));
    auto* box = new QVBoxLayout(&dialog);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(0);
    box->addWidget(new QLabel(app.t("quick_po_status_count", {{"count", count}}), &dialog));
    box->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addWidget(new QLabel(app.t("status"), &dialog));
    auto* choice = new QComboBox(&dialog);
    choice->setObjectName(QStringLiteral("quick_po_status_choice"));
    for (const char* status : orders::QUICK_STATUS_CHOICES) choice->addItem(QString::fromLatin1(status));
    // The preselected entry; if the choices didn't contain it, the first one would stay selected.
    choice->setCurrentText(QStringLiteral("checking"));
    choice->setMinimumWidth(choice->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18 + 24);
    row->addWidget(choice, 1);
    box->addLayout(row);
    box->addSpacing(14);
    box->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* close = new QPushButton(app.t("close"), &dialog);
    auto* save = new QPushButton(app.t("collection_list_save"), &dialog);
    save->setObjectName(QStringLiteral("save"));
    close->setObjectName(QStringLiteral("close"));
    make_save_the_default(save, close);
    buttons->addWidget(close);
    buttons->addWidget(save);
    box->addLayout(buttons);
    // Gets a value only after try_save() agreed, so closing the dialog by button, Escape or window
    // frame returns none.
    std::optional<std::string> chosen;
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
        // Trimmed and lower-cased before the comparison, so " Checking " would count as
        // "checking". A text outside the three statuses does nothing and leaves the dialog open. A
        // new entry in QUICK_STATUS_CHOICES therefore has to be added to this condition too, or
        // Save will ignore it.
        const std::string status = to_lower_ascii(trim(choice->currentText().toStdString()));
        if (status != "draft" && status != "checking" && status != "approved") return;
        if (!try_save(status)) return;
        chosen = status;
        dialog.accept();
    });
    app.center_dialog(&dialog, 360, 170);
    dialog.exec();
    return chosen;
}

// Blocks in exec() until the reader closes the window, which lives on the stack together with its
// widgets.
void show_compare_report(QWidget* parent, const QString& title, const QString& content) {
    QDialog window(parent);
    window.setObjectName(QStringLiteral("po_history_window"));
    window.setWindowTitle(title);
    window.resize(980, 620);
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(10);
    auto* text = new QPlainTextEdit(&window);
    text->setObjectName(QStringLiteral("po_history_text"));
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace);
    // Replaces the single family given above by a list: where Consolas isn't installed, the
    // system's fixed-width font is next, so text aligned with spaces keeps its columns.
    font.setFamilies({QStringLiteral("Consolas"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    text->setFont(font);
    // Long lines wrap at the window's edge instead of needing a horizontal scroll bar.
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setPlainText(content);
    text->setReadOnly(true);
    box->addWidget(text, 1);
    auto* close = new QPushButton(QStringLiteral("Close"), &window);
    close->setObjectName(QStringLiteral("close"));
    box->addWidget(close, 0, Qt::AlignRight);
    QObject::connect(close, &QPushButton::clicked, &window, &QDialog::accept);
    window.exec();
}

}  // namespace moravel::gui
