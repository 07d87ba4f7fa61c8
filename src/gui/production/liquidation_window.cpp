// The Liquidation Worksheet window: the payload as tabs (the summary first),
// header and footer frames around the 23-column table, edit mode, cell edits
// with the locked columns, and the save of every order's changed fields.
#include "gui/production/liquidation_window.h"

#include "core/text.h"
#include "data/production/liquidation_source.h"
#include "domain/production/detail_save.h"
#include "domain/production/record.h"
#include "gui/production/production_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/window_fit.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace moravel::gui {

namespace dprod = domain::production;

namespace {

constexpr int LIQUIDATION_ROW_HEIGHT = 30;
// The tables' column order and hidden columns, one for every tab, in the remembered window state.
constexpr const char* LIQUIDATION_COLUMNS_UI_STATE = "production_liquidation_columns";

// The letters in the sheet's order. The column settings and columns_changed both take this list,
// so a remembered layout is read against the same keys in both places.
std::vector<std::string> liquidation_column_letters() {
    std::vector<std::string> letters;
    for (const auto& column : dprod::PRODUCTION_LIQUIDATION_UI_COLUMNS()) letters.push_back(column.letter);
    return letters;
}

std::string liquidation_column_key(const char* letter) { return std::string("production_liquidation_col_") + letter; }

std::string liquidation_header_key(const std::string& field) { return "production_liquidation_header_" + field; }

// The text keys count from one: index 0 gives production_liquidation_footer_1.
std::string liquidation_footer_key(std::size_t index) {
    return "production_liquidation_footer_" + std::to_string(index + 1);
}

// The header fields a user may change in edit mode; the others come from the
// purchase order (style, PO, order quantity) and stay as they are.
bool liquidation_header_editable(const std::string& key) {
    return key == "mr_pic" || key == "actual_ex_fty" || key == "factory" || key == "ship_qty" ||
           key == "actual_cut_qty";
}

// Turns a table row back into the text model the domain functions take. Values that are not
// strings become text on the way.
dprod::LiquidationRowModel model_of(const Record& row) {
    dprod::LiquidationRowModel model;
    for (auto it = row.begin(); it != row.end(); ++it) model[it.key()] = json_text(it.value());
    return model;
}

// The reverse of model_of, plus a record_id taken from source_row. A model without a source_row
// gets an empty id.
Record record_of(const dprod::LiquidationRowModel& model) {
    Record row = Record::object();
    for (const auto& [key, value] : model) row[key] = value;
    row["record_id"] = model.count("source_row") ? model.at("source_row") : std::string();
    return row;
}

// Rows in the sheet's stripes, 30 pixels high, numbers to the right.
class LiquidationTableModel : public RecordTableModel {
public:
    using RecordTableModel::RecordTableModel;
    // Fixes the look of valid cells and leaves the other roles to the base class. The stripe
    // follows the row's position, so row 0 is tinted and row 1 white. The tooltip repeats the
    // displayed text, which helps where a narrow column cuts it off.
    QVariant data(const QModelIndex& index, int role) const override {
        if (index.isValid()) {
            if (role == Qt::BackgroundRole)
                return QBrush(QColor(index.row() % 2 == 0 ? QStringLiteral("#f7fbff") : QStringLiteral("#ffffff")));
            if (role == Qt::ForegroundRole) return QBrush(QColor(QStringLiteral("#1f2933")));
            if (role == Qt::SizeHintRole) return QSize(-1, LIQUIDATION_ROW_HEIGHT);
            if (role == Qt::ToolTipRole) return RecordTableModel::data(index, Qt::DisplayRole);
        }
        return RecordTableModel::data(index, role);
    }
};

}  // namespace

// Each payload entry becomes one Sheet. Its production row is copied into `opened` before the
// entry is moved away; `opened` is the base that later edits are measured against, and only a
// successful save replaces it. sheets_ is complete before build() runs, because the tabs refer to
// its elements by index and by reference.
LiquidationWindow::LiquidationWindow(MoravelApp& app, LiquidationCommands& commands, dprod::LiquidationPayload payload,
                                     std::vector<Record> snapshot, QWidget* anchor)
    : QWidget(anchor, Qt::Window), app_(app), commands_(commands), snapshot_(std::move(snapshot)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("production_liquidation_window"));
    for (auto& entry : payload) {
        Sheet sheet;
        sheet.opened = entry.production_row;
        sheet.payload = std::move(entry);
        sheets_.push_back(std::move(sheet));
    }
    build();
    setMinimumSize(980, 620);
    fit_window(this, QSize(1320, 780));
}

QString LiquidationWindow::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

void LiquidationWindow::build() {
    setWindowTitle(tr_key("production_liquidation_window_title"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 6);
    bar->setSpacing(8);
    edit_ = new QPushButton(tr_key("edit"), this);
    edit_->setObjectName(QStringLiteral("production_liquidation_edit_button"));
    save_ = new QPushButton(tr_key("save"), this);
    save_->setObjectName(QStringLiteral("production_liquidation_save_button"));
    close_ = new QPushButton(tr_key("close"), this);
    close_->setObjectName(QStringLiteral("production_liquidation_close_button"));
    mode_ = new QLabel(tr_key("production_liquidation_mode_view"), this);
    mode_->setObjectName(QStringLiteral("production_liquidation_mode"));
    mode_->setFrameShape(QFrame::Panel);
    mode_->setFrameShadow(QFrame::Sunken);
    mode_->setAlignment(Qt::AlignCenter);
    mode_->setMinimumWidth(mode_->fontMetrics().averageCharWidth() * 10 + 16);
    // Saving writes overlays: without the right the window only shows.
    const bool may_edit =
        app_.current_user_role() == "admin" || app_.permissions().is_action_allowed("action.production.edit");
    // enter_edit_mode tests the state of this button too, so disabling it also bars edit mode for
    // a direct call.
    edit_->setEnabled(may_edit);
    save_->setEnabled(false);
    connect(edit_, &QPushButton::clicked, this, [this] { enter_edit_mode(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_, &QPushButton::clicked, this, [this] { close(); });
    bar->addWidget(edit_);
    bar->addWidget(save_);
    bar->addWidget(close_);
    bar->addWidget(mode_);
    bar->addStretch(1);
    outer->addLayout(bar);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("production_liquidation_tabs"));
    tabs_->setUsesScrollButtons(true);
    auto* tabs_box = new QVBoxLayout;
    tabs_box->setContentsMargins(12, 0, 12, 12);
    tabs_box->addWidget(tabs_);
    outer->addLayout(tabs_box, 1);
    // The pages are added empty and in the order of sheets_, so a tab's index is also its sheet's
    // index; built_sheet, edit_cell and header_changed depend on that. The signal is connected
    // only afterwards, since adding the first tab already changes the current one.
    for (std::size_t i = 0; i < sheets_.size(); ++i) add_tab(sheets_[i], int(i) + 1);
    // Twenty orders are twenty tables: each is made when its tab first shows.
    if (!sheets_.empty()) built_sheet(0);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
        // Qt reports -1 when there is no current tab.
        if (tab >= 0) built_sheet(tab);
    });

    // One line edit serves the cells of every table: edit_cell lays it over the chosen cell, and
    // commit_cell or cancel_cell hides it again. Return is connected here; Escape, the keypad's
    // Enter and the loss of focus come through eventFilter.
    cell_entry_ = new QLineEdit(this);
    cell_entry_->setObjectName(QStringLiteral("production_liquidation_cell"));
    cell_entry_->hide();
    cell_entry_->installEventFilter(this);
    connect(cell_entry_, &QLineEdit::returnPressed, this, [this] { commit_cell(); });
}

// The tab shows the payload's title, a numbered default if that is empty, or the translated text
// for the standard summary title. It is cut to 28 characters, and the tooltip holds the payload's
// title in full. `number` counts from one but the object name from zero: the third sheet has
// number 3 and the name production_liquidation_tab_2.
void LiquidationWindow::add_tab(Sheet& sheet, int number) {
    sheet.page = new QWidget(tabs_);
    sheet.page->setObjectName(QStringLiteral("production_liquidation_tab_%1").arg(number - 1));
    QString title = qs(sheet.payload.title);
    if (title.isEmpty()) title = tr_key("production_liquidation_title") + QLatin1Char(' ') + QString::number(number);
    if (sheet.payload.is_summary && sheet.payload.title == dprod::PRODUCTION_LIQUIDATION_SUMMARY_TITLE)
        title = tr_key("production_liquidation_summary_tab");
    tabs_->addTab(sheet.page, title.left(28));
    tabs_->setTabToolTip(tabs_->count() - 1, qs(sheet.payload.title));
}

// Until this has run for a tab, its sheet has a page but no header entries, model or table, and
// code that walks through all sheets must allow for that. An index out of range throws, through
// at().
LiquidationWindow::Sheet& LiquidationWindow::built_sheet(int tab) {
    Sheet& sheet = sheets_.at(std::size_t(tab));
    if (!sheet.built) {
        // Set before the build, so that a call arriving while the tab is being built would not lay
        // it out twice.
        sheet.built = true;
        build_tab(sheet, tab + 1);
    }
    return sheet;
}

void LiquidationWindow::build_tab(Sheet& sheet, int number) {
    const int tab_index = number - 1;
    QWidget* page = sheet.page;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* header = new QGroupBox(tr_key("production_liquidation_header_frame"), page);
    header->setObjectName(QStringLiteral("production_liquidation_header"));
    auto* header_grid = new QGridLayout(header);
    header_grid->setContentsMargins(10, 8, 10, 8);
    header_grid->setHorizontalSpacing(10);
    header_grid->setVerticalSpacing(4);
    int at = 0;
    for (const auto& [label, key] : dprod::PRODUCTION_LIQUIDATION_HEADER_FIELDS()) {
        const int line = at / 2;
        const int column = (at % 2) * 2;
        auto* name = new QLabel(tr_key(liquidation_header_key(key)), header);
        auto* entry = new QLineEdit(qs(record_trimmed(sheet.payload.production_row, key)), header);
        entry->setObjectName(qs("production_liquidation_field_" + key));
        // A tab may first be shown after edit mode began, so its entries take their state from
        // edit_mode_ here; enter_edit_mode reaches only the entries that exist by then.
        entry->setReadOnly(!(edit_mode_ && !sheet.payload.is_summary && liquidation_header_editable(key)));
        entry->setCursorPosition(0);
        header_grid->addWidget(name, line, column);
        header_grid->addWidget(entry, line, column + 1);
        sheet.header[key] = entry;
        // These two quantities also stand in the table, so typing here has to reach the rows.
        // textEdited fires for typing but not for setText, so filling the field from a cell does
        // not start header_changed.
        if (!sheet.payload.is_summary && (key == "ship_qty" || key == "actual_cut_qty"))
            connect(entry, &QLineEdit::textEdited, this, [this, tab_index, key = key] { header_changed(tab_index, key); });
        ++at;
    }
    header_grid->setColumnStretch(1, 1);
    header_grid->setColumnStretch(3, 1);
    layout->addWidget(header);

    RecordTableOptions options;
    for (const auto& column : dprod::PRODUCTION_LIQUIDATION_UI_COLUMNS()) {
        const std::string letter = column.letter;
        const bool left = letter == "A" || letter == "B" || letter == "D";
        options.columns.push_back(RecordColumn{letter, liquidation_column_key(column.letter), false,
                                               RecordColumn::Kind::Text, {}, {}, false, false,
                                               (left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter});
    }
    // The model keeps the raw text, and the shown text is worked out from the whole row at each
    // call, so an edit in one column can change what another shows. The lambda holds a reference
    // into sheets_: once a tab is built, that vector must not grow or be reordered.
    options.display = [&sheet](int row, const std::string& key) -> std::optional<QString> {
        if (!sheet.model || row < 0 || row >= sheet.model->rowCount()) return std::nullopt;
        return qs(dprod::production_liquidation_ui_display_value(model_of(sheet.model->rows()[std::size_t(row)]), key));
    };
    sheet.model = new LiquidationTableModel(std::move(options), page);
    sheet.model->translate([this](const char* key) { return tr_key(key); });
    sheet.table = new QTreeView(page);
    sheet.table->setObjectName(sheet.payload.is_summary ? QStringLiteral("production_liquidation_summary_table")
                                                        : QStringLiteral("production_liquidation_table"));
    sheet.table->setRootIsDecorated(false);
    sheet.table->setItemsExpandable(false);
    // Holds because the model gives each cell the same height; the view then measures one row
    // instead of all of them.
    sheet.table->setUniformRowHeights(true);
    // The view's own editors stay off. Editing goes through the double click to edit_cell, which
    // knows the locked columns and the edit mode.
    sheet.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sheet.table->setSelectionMode(QAbstractItemView::SingleSelection);
    sheet.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    sheet.table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sheet.table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sheet.table->setModel(sheet.model);
    sheet.table->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d5dde6; border-left: none; border-top: none; }"));
    sheet.table->header()->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background: #ccffff; color: #000000; border: 1px solid #8fa3b3; padding: 4px 6px; "
        "font-weight: 600; }"));
    sheet.table->header()->setStretchLastSection(false);
    sheet.table->header()->setMinimumSectionSize(56);
    sheet.table->header()->setDefaultAlignment(Qt::AlignCenter);
    // The sheet's widths; a heading longer in this language widens its column.
    QFont bold = sheet.table->header()->font();
    // The same weight as the 600 in the style sheet above; measured in a lighter font, the
    // headings would come out too narrow.
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    for (int i = 0; i < int(dprod::PRODUCTION_LIQUIDATION_UI_COLUMNS().size()); ++i) {
        const int needed = metrics.horizontalAdvance(sheet.model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()) + 24;
        // The largest of three widths wins: the 56 pixel minimum, the sheet's own width, and the
        // heading with 24 pixels added. A heading of 90 pixels needs 114 and so widens a column of
        // 80.
        sheet.table->setColumnWidth(i, std::max({56, dprod::PRODUCTION_LIQUIDATION_UI_COLUMNS()[std::size_t(i)].width, needed}));
    }
    // Five rows of 30 pixels and 40 more: 190 pixels at least.
    sheet.table->setMinimumHeight(LIQUIDATION_ROW_HEIGHT * 5 + 40);
    fill_table(sheet);
    connect(sheet.table, &QTreeView::doubleClicked, this, [this, tab_index](const QModelIndex& index) {
        if (!index.isValid()) return;
        const auto& columns = dprod::PRODUCTION_LIQUIDATION_UI_COLUMNS();
        if (index.column() >= int(columns.size())) return;
        // The index counts columns in the model's order, not as they stand on screen, so the
        // letter is right even after the user has moved columns.
        edit_cell(tab_index, index.row(), columns[std::size_t(index.column())].letter);
    });
    layout->addWidget(sheet.table, 1);
    // All tabs share one remembered layout. Each reads it from the app's UI state, and a change
    // made in one goes to columns_changed, which carries it over to the others.
    sheet.columns = install_view_column_settings(
        app_.widget_host(), sheet.table, liquidation_column_letters(),
        ColumnLayoutStore{[this] {
                              const Json& ui = app_.ui_state();
                              return ui.is_object() ? ui.value(LIQUIDATION_COLUMNS_UI_STATE, Json()) : Json();
                          },
                          [this](const Json& layout) { columns_changed(layout); }});

    auto* footer = new QGroupBox(tr_key("production_liquidation_footer_frame"), page);
    footer->setObjectName(QStringLiteral("production_liquidation_footer"));
    auto* footer_grid = new QGridLayout(footer);
    footer_grid->setContentsMargins(10, 8, 10, 8);
    footer_grid->setHorizontalSpacing(10);
    footer_grid->setVerticalSpacing(4);
    const auto& fields = sheet.payload.footer_fields;
    // At most twelve footer fields are shown, two to a line, so never more than six lines.
    for (std::size_t i = 0; i < fields.size() && i < 12; ++i) {
        const int line = int(i) / 2;
        const int column = (int(i) % 2) * 2;
        const std::string key = liquidation_footer_key(i);
        QString label = tr_key(key);
        // A lookup that gives back the key itself has found no text; the label that came with the
        // payload is used then.
        if (label == qs(key)) label = qs(fields[i].first);
        auto* entry = new QLineEdit(qs(fields[i].second), footer);
        // The footer comes with the template and is never stored: it only shows.
        entry->setReadOnly(true);
        entry->setCursorPosition(0);
        entry->setToolTip(qs(fields[i].second));
        footer_grid->addWidget(new QLabel(label, footer), line, column);
        footer_grid->addWidget(entry, line, column + 1);
        sheet.footer.push_back(entry);
    }
    footer_grid->setColumnStretch(1, 1);
    footer_grid->setColumnStretch(3, 1);
    layout->addWidget(footer);
}

// Stores the layout first, then brings the other tabs into line with it. It is normalized before
// the comparison, so tabs that already show it are left alone. Tabs not built yet have no column
// settings and are skipped. A UI state that is no object is replaced by an empty one, since a key
// could not be written into it.
void LiquidationWindow::columns_changed(const Json& layout) {
    Json& ui = app_.ui_state();
    if (!ui.is_object()) ui = Json::object();
    ui[LIQUIDATION_COLUMNS_UI_STATE] = layout;
    const ColumnLayout shown = normalize_columns(liquidation_column_letters(), layout);
    for (auto& sheet : sheets_)
        if (sheet.columns && sheet.columns->state != shown) {
            sheet.columns->state = shown;
            sheet.columns->apply_layout();
        }
    if (MainWindow* main = app_.main_window()) {
        try {
            main->persist_ui_state();
        } catch (...) {
            // The remembered state is a convenience; the tables show the layout all the same.
        }
    }
}

// Replaces all rows with those of the payload. Cell edits go into the table model and sheet.edits,
// not into row_models, so refilling an order's table would hide what the user typed. It is used
// when a tab is built and for the summary, which cannot be edited.
void LiquidationWindow::fill_table(Sheet& sheet) {
    std::vector<Record> rows;
    rows.reserve(sheet.payload.row_models.size());
    for (const auto& model : sheet.payload.row_models) rows.push_back(record_of(model));
    sheet.model->set_rows(std::move(rows));
}

// Reports the whole row as changed and not just one cell, because each shown value may depend on
// the row's other fields.
void LiquidationWindow::refresh_row(Sheet& sheet, int row) {
    const int last = sheet.model->columnCount() - 1;
    emit sheet.model->dataChanged(sheet.model->index(row, 0), sheet.model->index(row, last));
}

// ---- edit mode and cells ------------------------------------------------------------------

void LiquidationWindow::enter_edit_mode() {
    // Edit mode is entered once and lasts until the window closes: nothing here sets edit_mode_
    // back or enables the Edit button again.
    if (edit_mode_ || !edit_->isEnabled()) return;
    edit_mode_ = true;
    mode_->setText(tr_key("production_liquidation_mode_edit"));
    edit_->setEnabled(false);
    save_->setEnabled(true);
    for (auto& sheet : sheets_) {
        // The summary is worked out from the orders, so its fields stay read-only.
        if (sheet.payload.is_summary) continue;
        for (auto& [key, entry] : sheet.header)
            if (liquidation_header_editable(key)) entry->setReadOnly(false);
    }
    app_.set_status(tr_key("production_liquidation_edit_mode"));
}

// Opens the shared line edit over a cell and returns it. The result is null for a tab or row out
// of range, the summary, view mode, a running save or a locked column. Only the locked column is
// explained in the status line, with a text of its own for column E.
QLineEdit* LiquidationWindow::edit_cell(int tab, int row, const std::string& letter) {
    if (tab < 0 || tab >= int(sheets_.size())) return nullptr;
    Sheet& sheet = built_sheet(tab);
    if (sheet.payload.is_summary || !edit_mode_ || saving_) return nullptr;
    if (row < 0 || row >= sheet.model->rowCount()) return nullptr;
    if (!dprod::production_liquidation_is_editable_column(letter)) {
        app_.set_status(tr_key(letter == "E" ? "production_liquidation_order_qty_locked" : "production_liquidation_locked"));
        return nullptr;
    }
    // Text still open in another cell has to be taken over now, before the position of that cell
    // is overwritten below.
    if (cell_entry_->isVisible()) commit_cell();
    const int column = sheet.model->column_of(letter);
    const QModelIndex index = sheet.model->index(row, column);
    // Scrolling comes first, because visualRect depends on the scroll position. The rectangle is
    // then mapped from the viewport to the window, since the line edit is a child of the window
    // and not of the table.
    sheet.table->scrollTo(index);
    QRect cell = sheet.table->visualRect(index);
    cell.moveTopLeft(sheet.table->viewport()->mapTo(this, cell.topLeft()));
    cell_entry_->setGeometry(cell);
    // Filled with the stored text, not with the displayed one, which may differ from it.
    cell_entry_->setText(qs(record_text(sheet.model->rows()[std::size_t(row)], letter)));
    cell_tab_ = tab;
    cell_row_ = row;
    cell_letter_ = letter;
    cell_entry_->show();
    cell_entry_->raise();
    cell_entry_->selectAll();
    cell_entry_->setFocus();
    return cell_entry_;
}

// Moves the typed text into the table model and appends it to sheet.edits under the row's
// source_row; nothing is stored before save(). The list only grows: a second edit of the same cell
// is added after the first. Without an open cell the call does nothing, so the several ways of
// ending an edit may overlap.
void LiquidationWindow::commit_cell() {
    if (cell_tab_ < 0 || cell_row_ < 0) return;
    Sheet& sheet = sheets_[std::size_t(cell_tab_)];
    const int row = cell_row_;
    const std::string letter = cell_letter_;
    const std::string text = trim(cell_entry_->text().toStdString());
    // The text and position are read before this call and written after it. Hiding the line edit
    // takes its focus away, and eventFilter would commit a second time if the position were still
    // set.
    cancel_cell();
    if (row >= sheet.model->rowCount()) return;
    sheet.model->set_field(row, letter, text);
    sheet.edits.push_back({record_trimmed(sheet.model->rows()[std::size_t(row)], "source_row"), letter, text});
    refresh_row(sheet, row);
    // The header shows the quantity the save would store.
    if (!text.empty() && (letter == "M" || letter == "O")) {
        // Keeps header_changed out while a cell fills the header, as its work runs the other way:
        // it copies a header quantity into every row of the tab.
        filling_header_ = true;
        // Column M pairs with actual_cut_qty and O with ship_qty, as in header_changed. Both keys
        // must stay among the header fields, since [] on a missing key would give a null entry.
        sheet.header[letter == "M" ? "actual_cut_qty" : "ship_qty"]->setText(qs(text));
        filling_header_ = false;
    }
}

// Drops the typed text. The position is cleared before the line edit is hidden, so the loss of
// focus that follows finds no open cell.
void LiquidationWindow::cancel_cell() {
    cell_tab_ = -1;
    cell_row_ = -1;
    if (cell_entry_) cell_entry_->hide();
}

// Copies a typed header quantity into column O or M of every row. The edit with an empty source
// row stands for the header itself, and one for each row follows. This runs at each keystroke:
// typing 120 into an empty field of a tab with three rows runs it for 1, 12 and 120, with four
// edits each time, so twelve are appended and the last four hold 120.
void LiquidationWindow::header_changed(int tab, const std::string& key) {
    if (!edit_mode_ || filling_header_ || tab < 0 || tab >= int(sheets_.size())) return;
    Sheet& sheet = sheets_[std::size_t(tab)];
    const std::string letter = key == "ship_qty" ? "O" : "M";
    const std::string text = trim(sheet.header[key]->text().toStdString());
    sheet.edits.push_back({"", letter, text});
    for (int row = 0; row < sheet.model->rowCount(); ++row) {
        sheet.model->set_field(row, letter, text);
        sheet.edits.push_back({record_trimmed(sheet.model->rows()[std::size_t(row)], "source_row"), letter, text});
        refresh_row(sheet, row);
    }
}

// Returning true keeps a key from the line edit. For the keypad's Enter this matters, since the
// line edit would otherwise emit returnPressed as well. A plain Return is not caught here and
// arrives through that signal.
bool LiquidationWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cell_entry_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            cancel_cell();
            return true;
        }
        if (key->key() == Qt::Key_Enter) {
            commit_cell();
            return true;
        }
    }
    // Clicking elsewhere keeps the typed text, as Return does; Escape is the way to drop it. The
    // event is passed on, so the line edit still handles its own loss of focus.
    if (watched == cell_entry_ && event->type() == QEvent::FocusOut && cell_row_ >= 0) commit_cell();
    return QWidget::eventFilter(watched, event);
}

// ---- saving ----------------------------------------------------------------------------------

namespace {

std::map<std::string, std::string> header_texts_of(const LiquidationWindow::Sheet& sheet) {
    std::map<std::string, std::string> texts;
    for (const char* key : {"mr_pic", "actual_ex_fty", "factory"})
        if (auto it = sheet.header.find(key); it != sheet.header.end()) texts[key] = trim(it->second->text().toStdString());
    return texts;
}

}  // namespace

// Counts, over all tabs, the edited cells that a save does not store. The number goes into the
// messages on saving and closing, so the user does not take those cells for saved.
std::size_t LiquidationWindow::unstored_cells() const {
    std::size_t count = 0;
    for (const auto& sheet : sheets_) count += dprod::production_liquidation_unstored_cells(sheet.edits);
    return count;
}

// Asks the same function as save(), with the same inputs, so the question on closing and the save
// agree on what counts as a change. No separate flag has to be kept up to date.
bool LiquidationWindow::has_unsaved_changes() const {
    for (const auto& sheet : sheets_) {
        if (sheet.payload.is_summary) continue;
        if (!dprod::production_liquidation_order_edits(sheet.opened, sheet.edits, header_texts_of(sheet)).empty())
            return true;
    }
    return false;
}

// Runs in three steps: collect and check the edits of each order, find the other orders of the
// same style and season, then store everything in one job. One unreadable quantity in any tab
// stops the whole save before the job starts, and orders without changes are not sent.
void LiquidationWindow::save() {
    if (saving_ || !edit_mode_) return;
    // Text still open in a cell belongs to this save, so it is committed before the edits are
    // collected.
    if (cell_entry_->isVisible()) commit_cell();
    std::vector<data::production::LiquidationOrderSave> parts;
    std::vector<std::size_t> sent;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const Sheet& sheet = sheets_[i];
        if (sheet.payload.is_summary) continue;
        RecordEdits edits = dprod::production_liquidation_order_edits(sheet.opened, sheet.edits, header_texts_of(sheet));
        if (edits.empty()) continue;
        // A quantity that is no number is refused before anything is sent.
        for (const auto& cell : edits.cells) {
            const std::string key = cell.path[0].get<std::string>();
            if (key != "ship_qty" && key != "actual_cut_qty") continue;
            const std::string value = cell.value.is_string() ? cell.value.get<std::string>() : std::string();
            // An emptied quantity passes; only text that cannot be read as a quantity is refused.
            // The message names the order, the field and the value, because the fault may lie in a
            // tab that is not showing.
            if (!value.empty() && !dprod::production_detail_quantity_value(value)) {
                app_.set_status(tr_key("production_liquidation_save_failed"));
                commands_.message(tr_key("warning_title"),
                                  qs(record_trimmed(sheet.opened, "production_order")) + QStringLiteral(": ") +
                                      tr_key("production_detail_bad_quantity",
                                             {{"field", tr_key(liquidation_header_key(key)).toStdString()}, {"value", value}}),
                                  LiquidationMessage::warning);
                return;
            }
        }
        parts.push_back({sheet.opened, std::move(edits)});
        sent.push_back(i);
    }
    if (parts.empty()) {
        app_.set_status(tr_key("production_liquidation_nothing_status"));
        QString text = tr_key("production_liquidation_nothing_changed");
        // Even with nothing to store, the user is told about edited cells that have no place in
        // the stored orders.
        if (const std::size_t unstored = unstored_cells())
            text += QStringLiteral("\n\n") + tr_key("production_liquidation_not_stored", {{"count", int(unstored)}});
        commands_.message(tr_key("production_liquidation_title"), text, LiquidationMessage::information);
        return;
    }
    // The loaded orders of the same style and season take the shared values.
    std::set<std::string> ids;
    std::set<dprod::StyleSeasonKey> keys;
    for (const auto& part : parts) {
        ids.insert(record_trimmed(part.order, "record_id"));
        keys.insert(dprod::production_style_season_key(part.order));
    }
    std::vector<Record> siblings;
    // Looks through the whole store, not just the orders of this window. If orders 1, 2 and 3
    // share a style and season and only 1 is saved, 2 and 3 are the siblings. Rows whose key has
    // an empty first part are left out, as they would match each other merely by being blank.
    const data::Snapshot rows = app_.records<data::production::ProductionOrderStore>().snapshot();
    if (rows)
        for (const auto& row : rows->rows)
            if (row && !ids.count(record_trimmed(*row, "record_id")) && !dprod::production_style_season_key(*row).first.empty() &&
                keys.count(dprod::production_style_season_key(*row)))
                siblings.push_back(*row);
    // Blocks a second save and the opening of cells until finish_save clears it.
    saving_ = true;
    save_->setEnabled(false);
    app_.set_status(tr_key("production_liquidation_saving"));
    struct Saved {
        data::production::LiquidationSaved saved;
        std::string error;
    };
    // The window deletes itself on closing and the job may outlast it, so the landing step checks
    // this pointer before it calls back.
    QPointer<LiquidationWindow> self(this);
    // Landed on the app: orders stored after the window closed still reach the list.
    app_.runner().run(
        &app_,
        [ctx = app_.data().snapshot(), parts = std::move(parts), siblings = std::move(siblings)]() mutable {
            Saved out;
            try {
                out.saved = data::production::save_production_liquidation(*ctx, std::move(parts), siblings);
            } catch (const std::exception& error) {
                out.error = error.what();
            }
            return out;
        },
        [self, &app = app_, sent = std::move(sent)](Saved out) {
            if (out.error.empty()) {
                auto& store = app.records<data::production::ProductionOrderStore>();
                std::vector<Record> changed = out.saved.orders;
                // Read again now, since the store may have changed while the job ran. Each
                // sibling's new values are laid over the row as it stands at this moment, not over
                // the copy sent with the job; a sibling that has left the store is skipped.
                const data::Snapshot now = store.snapshot();
                for (const auto& overlay : out.saved.siblings) {
                    const std::string id = record_trimmed(overlay, "record_id");
                    if (now)
                        for (const auto& row : now->rows)
                            if (row && record_trimmed(*row, "record_id") == id)
                                changed.push_back(dprod::production_sibling_after_save(*row, overlay));
                }
                if (!changed.empty()) store.upsert(std::move(changed));
            }
            // Reached after a failure as well, because finish_save is what ends the saving state
            // and shows the error.
            if (self) self->finish_save(out.saved.orders, out.saved.siblings, out.error, sent, true);
        });
}

// A failure only ends the saving state and reports the error. After a success the order of steps
// matters: snapshot_ and the tabs take the stored orders first, then the caches are dropped, and
// the summary comes last because it is worked out from snapshot_.
void LiquidationWindow::finish_save(const std::vector<Record>& stored, const std::vector<Record>&,
                                    const std::string& error, std::vector<std::size_t>, bool) {
    saving_ = false;
    save_->setEnabled(true);
    if (!error.empty()) {
        // The edits stay for another try.
        app_.set_status(tr_key("production_liquidation_save_failed"));
        commands_.message(tr_key("error_title"), tr_key("production_liquidation_could_not_save") + QLatin1Char('\n') + qs(error),
                          LiquidationMessage::error);
        return;
    }
    // The stored orders are the tabs' bases now.
    for (const auto& order : stored) {
        const std::string id = record_trimmed(order, "record_id");
        for (auto& row : snapshot_)
            if (record_trimmed(row, "record_id") == id) row = order;
        for (auto& sheet : sheets_)
            if (!sheet.payload.is_summary && record_trimmed(sheet.opened, "record_id") == id) {
                // From here on, has_unsaved_changes and the next save work against the order as
                // stored.
                sheet.opened = order;
                sheet.payload.production_row = order;
            }
    }
    commands_.drop_caches();
    refresh_summary();
    const int n = int(stored.size());
    app_.set_status(tr_key("production_liquidation_saved_status", {{"count", n}}));
    QString text = tr_key("production_liquidation_saved", {{"count", n}});
    if (const std::size_t unstored = unstored_cells())
        text += QStringLiteral("\n\n") + tr_key("production_liquidation_not_stored", {{"count", int(unstored)}});
    commands_.message(tr_key("production_liquidation_title"), text, LiquidationMessage::information);
}

// Works out the summary again from snapshot_ and the material rows of each order's tab, in tab
// order. It applies only if the first sheet is the summary; a payload without one is left as it
// is.
void LiquidationWindow::refresh_summary() {
    if (snapshot_.empty() || sheets_.empty() || !sheets_.front().payload.is_summary) return;
    std::vector<dprod::Records> per_order;
    for (const auto& sheet : sheets_)
        if (!sheet.payload.is_summary) per_order.push_back(sheet.payload.material_rows);
    Sheet& summary = sheets_.front();
    summary.payload = dprod::production_liquidation_summary_sheet(snapshot_, per_order);
    summary.opened = summary.payload.production_row;
    // A summary tab not shown yet needs only the new payload, as build_tab will read it later.
    if (!summary.built) return;
    for (auto& [key, entry] : summary.header) entry->setText(qs(record_trimmed(summary.payload.production_row, key)));
    fill_table(summary);
}

// An open cell is committed first, so its text counts as a change. The question appears for
// unsaved changes and also for cells that are never stored; its number covers only the latter, so
// it can be 0. Ignoring the event keeps the window open with its edits.
void LiquidationWindow::closeEvent(QCloseEvent* event) {
    if (cell_entry_ && cell_entry_->isVisible()) commit_cell();
    const std::size_t unstored = unstored_cells();
    if (!closing_checked_ && (unstored > 0 || has_unsaved_changes())) {
        const QString question = tr_key("production_liquidation_close_question", {{"count", int(unstored)}});
        const bool close_anyway =
            commands_.confirm_close
                ? commands_.confirm_close(question)
                : QMessageBox::question(this, tr_key("production_liquidation_title"), question) == QMessageBox::Yes;
        if (!close_anyway) {
            event->ignore();
            return;
        }
    }
    // Marks the question as settled, so a further close event passes without asking again.
    closing_checked_ = true;
    QWidget::closeEvent(event);
}

}  // namespace moravel::gui
