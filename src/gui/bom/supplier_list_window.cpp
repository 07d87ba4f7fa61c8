/*
 * Shows the suppliers as a searchable table with a preview, and adds, edits and deletes them
 * through the shared supplier store. Rows flow one way: a store snapshot is copied into the
 * window, filtered by the committed query, put into the table, and the selected row fills the
 * preview. Reads and writes work on the runner with captured copies, and their results come back
 * to change the store and then the window. The dialog wraps one tab that turns the typed fields
 * into a change set; a saved supplier returns to the list, which shows it and reads again.
 */
#include "gui/bom/supplier_list_window.h"

#include "core/text.h"
#include "core/timeutil.h"
#include "domain/bom/suppliers.h"
#include "data/bom/suppliers.h"
#include "data/suppliers/supplier_store.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "net/server_api.h"
#include "store/bom.h"
#include "gui/widgets/window_fit.h"

#include <QComboBox>
#include <QFont>
#include <QSignalBlocker>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace dbom = domain::bom;

namespace {

// Carries a list read from the runner's work function to the window's callback. An exception
// becomes text in error with ok left false, so the callback tests ok before it uses rows.
struct SupplierListRead {
    dbom::SupplierRows rows;
    bool ok = false;
    QString error;
};

// The outcome of a delete, built the same way: ok turns true only after the data call returned
// without throwing.
struct SupplierWrite {
    bool ok = false;
    QString error;
};

// Makes a read-only value label. The Ignored horizontal policy keeps a long text from widening its
// grid column, so the preview's column widths follow the stretch factors and not the supplier
// shown.
QLabel* sunken_value(QWidget* parent) {
    auto* value = new QLabel(parent);
    value->setFrameShape(QFrame::Panel);
    value->setFrameShadow(QFrame::Sunken);
    value->setMargin(4);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setMinimumWidth(60);
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return value;
}

// The minimum width is measured from the text in the button's own font, plus 24 pixels for the
// frame and padding, so a longer translated text isn't cut off.
QPushButton* text_button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + 24);
    return b;
}

// The fourteen preview fields: key, label, grid row, column, columns spanned.
struct PreviewField {
    // Serves twice: as the key the cell text is looked up by, and as the end of the label's object
    // name, such as preview_phone.
    const char* key;
    const char* label;
    int row;
    int column;
    int span;
};
// The spans of each grid row add up to the four columns. In row 0 the code takes column 0, the
// name columns 1 and 2, and the status column 3; the address starts at column 1 and spans 3. A
// field that is moved or widened must keep this sum, or cells overlap.
constexpr PreviewField PREVIEW_FIELDS[] = {
    {"supplier_code", "Supplier Code", 0, 0, 1}, {"supplier_name", "Supplier Name", 0, 1, 2},
    {"status", "Status", 0, 3, 1},               {"supplier_type", "Type", 1, 0, 1},
    {"contact_person", "Contact Person", 1, 1, 1}, {"phone", "Phone", 1, 2, 1},
    {"email", "Email", 1, 3, 1},                 {"country", "Country", 2, 0, 1},
    {"city", "City", 2, 1, 1},                   {"tax_code", "Tax Code", 2, 2, 1},
    {"payment_term", "Payment Term", 2, 3, 1},   {"currency", "Currency", 3, 0, 1},
    {"address_line", "Address", 3, 1, 3},        {"note", "Note", 4, 0, 4},
};

}  // namespace

// ---- the list window ---------------------------------------------------------------

SupplierListWindow::SupplierListWindow(MoravelApp& app, QWidget* anchor)
    : QWidget(anchor, Qt::Window), app_(app), store_(app.records<data::suppliers::SupplierStore>()) {
    // Closing destroys the window, so whoever keeps a pointer to it past that point needs a
    // QPointer, as the dialog has.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("supplier_list_window"));
    // The widgets must exist before the subscription and the first take_store_rows, because taking
    // rows fills the table and the count line.
    build();
    fit_window(this, QSize(1120, 700));
    // Changes made through other views of the store arrive here. The version test skips a snapshot
    // the window already shows, or an older one, so the table isn't rebuilt for nothing and never
    // steps back through this path.
    store_changes_ = store_.subscribe([this](const data::RecordChange&, const data::Snapshot& after) {
        if (after->version > store_version_) take_store_rows(after);
    });
    // Rows loaded before show at once; the read follows.
    if (store_.loaded()) take_store_rows(store_.snapshot());
}

// Copies the snapshot's records, so rows_ stays as it is until the next call even when the store
// moves on. The version, the rows and the from-server flag are set together because edits and
// deletes later pick their merge base from the flag and the rows.
void SupplierListWindow::take_store_rows(const data::Snapshot& rows) {
    store_version_ = rows->version;
    rows_.clear();
    rows_.reserve(rows->rows.size());
    for (const auto& row : rows->rows) rows_.push_back(*row);
    from_server_ = store_.from_server();
    apply_supplier_filter();
}

// The admin role passes without a look at the permission table; other roles need the action
// granted.
bool SupplierListWindow::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

// A set show_message replaces the box completely, so nothing blocks. Without it the box is modal,
// and a warning of false means the critical icon.
void SupplierListWindow::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    if (warning)
        QMessageBox::warning(this, title, text);
    else
        QMessageBox::critical(this, title, text);
}

// Gives null for an unknown name and also for a button that is already destroyed, so callers test
// the result.
QPushButton* SupplierListWindow::button(const QString& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

void SupplierListWindow::build() {
    setWindowTitle(QStringLiteral("Supplier List"));
    setMinimumSize(980, 620);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Supplier List"), this);
    set_named_style(title, QStringLiteral("Section"));
    outer->addWidget(title);
    outer->addSpacing(12);

    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(8);
    struct Command {
        const char* name;
        const char* text;
        void (SupplierListWindow::*run)();
    };
    // The name becomes both the object name and the key in buttons_, which apply_permission_state
    // looks up. Renaming one here without changing it there would leave that button's enabled
    // state unmanaged.
    const Command commands[] = {{"add", "Add", &SupplierListWindow::open_new_supplier_dialog},
                                {"edit", "Edit", &SupplierListWindow::edit_selected_supplier_row},
                                {"delete", "Delete", &SupplierListWindow::delete_selected_supplier_row}};
    for (const auto& command : commands) {
        auto* b = text_button(QLatin1String(command.text), this);
        b->setObjectName(QStringLiteral("supplier_%1_button").arg(QLatin1String(command.name)));
        // The member pointer is copied into the lambda, since the loop variable and the array are
        // gone by the time of a click.
        connect(b, &QPushButton::clicked, this, [this, run = command.run] { (this->*run)(); });
        toolbar->addWidget(b);
        buttons_[QLatin1String(command.name)] = b;
    }
    toolbar->addStretch(1);
    outer->addLayout(toolbar);
    outer->addSpacing(12);

    auto* search_row = new QHBoxLayout();
    search_row->setSpacing(8);
    search_row->addWidget(new QLabel(QStringLiteral("Search"), this));
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("supplier_search"));
    search_->setMinimumWidth(search_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 42);
    search_row->addWidget(search_, 1);
    // Typing alone doesn't filter; the query is taken when Return is pressed.
    connect(search_, &QLineEdit::returnPressed, this, [this] { commit_supplier_search_query(); });
    outer->addLayout(search_row);
    outer->addSpacing(8);

    DataTableOptions options;
    // Columns are added in the order of SUPPLIER_COLUMNS, and refresh_supplier_tree pushes its
    // cell values in that same order. A column with a text key gets a translated heading, the
    // others their fixed one.
    for (const auto& column : dbom::SUPPLIER_COLUMNS())
        options.columns.emplace_back(qs(std::string(column.key)),
                                     column.text_key.empty() ? qs(std::string(column.heading))
                                                             : app_.t(column.text_key));
    options.selection = QAbstractItemView::SingleSelection;
    options.style = QStringLiteral("Costing");
    table_ = create_data_tree(app_.widget_host(), this, QStringLiteral("suppliers"), options);
    table_->setObjectName(QStringLiteral("suppliers_table"));
    configure_striped_treeview(table_);
    // Text rows only: the costing style's picture height would show two rows at a time.
    table_->tag_delegate()->set_row_height(26);
    // Lets the view measure one row and use that height for the rest, which holds because the
    // delegate gives the rows one fixed height.
    table_->setUniformRowHeights(true);
    // Stretching is set per column below; left on, the last column would also take spare width
    // whether or not it is marked to stretch.
    table_->header()->setStretchLastSection(false);
    for (const auto& column : dbom::SUPPLIER_COLUMNS()) {
        const QString key = qs(std::string(column.key));
        table_->set_column_width(key, column.width);
        table_->header()->setSectionResizeMode(table_->table_model()->column_index(key),
                                               column.stretches ? QHeaderView::Stretch : QHeaderView::Interactive);
    }
    outer->addWidget(table_, 1);
    // This connects to the selection model the table has now. A table given another model would
    // get a new selection model, and the preview would stop following the selection.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { show_preview(); });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { edit_selected_supplier_row(); });
    outer->addSpacing(12);

    auto* preview = new QGroupBox(QStringLiteral("Basic Information"), this);
    preview->setObjectName(QStringLiteral("supplier_preview"));
    auto* grid = new QGridLayout(preview);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    // Equal stretch gives the four columns equal shares of the width, which works because the
    // value labels ask for no width of their own.
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    for (const auto& field : PREVIEW_FIELDS) {
        auto* cell = new QWidget(preview);
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(0, 0, 0, 0);
        cell_layout->setSpacing(2);
        cell_layout->addWidget(new QLabel(QLatin1String(field.label), cell));
        QLabel* value = sunken_value(cell);
        value->setObjectName(QStringLiteral("preview_%1").arg(QLatin1String(field.key)));
        cell_layout->addWidget(value);
        grid->addWidget(cell, field.row, field.column, 1, field.span);
        // show_preview walks this map and uses each key to fetch the text, so a field added to
        // PREVIEW_FIELDS is filled without further code.
        preview_[field.key] = value;
    }
    outer->addWidget(preview);
    outer->addSpacing(12);

    count_ = new QLabel(qs(dbom::supplier_count_text(0, 0)), this);
    count_->setObjectName(QStringLiteral("supplier_count_line"));
    count_->setFrameShape(QFrame::Panel);
    count_->setFrameShadow(QFrame::Sunken);
    count_->setMargin(8);
    count_->setWordWrap(true);
    count_->setMaximumWidth(QWIDGETSIZE_MAX);
    outer->addWidget(count_);

    // The window closes from its own button and from Escape, not only from its frame.
    auto* closing = new QHBoxLayout();
    closing->addStretch(1);
    auto* close = text_button(app_.t("close"), this);
    close->setObjectName(QStringLiteral("supplier_close_button"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    closing->addWidget(close);
    buttons_[QStringLiteral("close")] = close;
    outer->addSpacing(12);
    outer->addLayout(closing);

    // Comes after the command buttons are in buttons_, as it finds them by name.
    apply_permission_state();
    search_->setFocus();
}

// Escape with a modifier held, and every other key, goes on to the base class.
void SupplierListWindow::keyPressEvent(QKeyEvent* event) {
    // Escape that no field took closes the window, as it closes a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Can be called again whenever rights or deleting_ change. Delete has a second condition, so that
// it stays disabled while a delete is running even for a user who may delete.
void SupplierListWindow::apply_permission_state() {
    if (auto* b = button(QStringLiteral("add"))) b->setEnabled(allowed("action.bom.supplier_add"));
    if (auto* b = button(QStringLiteral("edit"))) b->setEnabled(allowed("action.bom.supplier_edit"));
    if (auto* b = button(QStringLiteral("delete"))) b->setEnabled(allowed("action.bom.supplier_delete") && !deleting_);
}

// Starts a read and returns at once. With an id in select_after, that row is selected and the
// table focused when the read lands; with an empty one, the current selection is kept by
// refresh_supplier_tree and the focus doesn't move.
void SupplierListWindow::refresh_supplier_list_window(std::string select_after) {
    loading_ = true;
    // Marks this read as the newest. If a second call comes before the first has landed, the
    // tokens are 1 and 2: result 1 is dropped because load_token_ is 2, and loading_ stays true
    // until result 2 arrives.
    const std::uint64_t token = ++load_token_;
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()]() -> SupplierListRead {
            SupplierListRead read;
            try {
                read.rows = data::suppliers::SupplierStore::read_rows(*ctx);
                read.ok = true;
            } catch (const std::exception& error) {
                read.error = QString::fromStdString(error.what());
            }
            return read;
        },
        [this, token, select_after = std::move(select_after)](SupplierListRead read) {
            if (token != load_token_) return;  // a later read is on its way
            loading_ = false;
            // A failed read counts as well, so a wait for the next read ends either way. A
            // superseded read doesn't count.
            ++loads_done_;
            // On failure the store and the table keep the rows they had; only the message tells
            // the user.
            if (!read.ok) {
                message(app_.t("warning_title"), read.error, false);
                return;
            }
            // The rows go to the store first and are then taken back from its snapshot, so the
            // window shows the store's version and other views get the same rows.
            store_.replace_rows(std::move(read.rows));
            take_store_rows(store_.snapshot());
            if (!select_after.empty()) {
                select_id(select_after);
                table_->setFocus();
            }
        });
}

// Puts the stored record in the store, takes the new snapshot and selects its row, so the user
// sees the result without waiting for the read. The id is passed on so that the row is selected
// again when that read lands.
void SupplierListWindow::show_stored_supplier(const Record& stored) {
    const std::string id = record_trimmed(stored, "supplier_id");
    store_.upsert({stored});
    take_store_rows(store_.snapshot());
    select_id(id);
    // The list is read again for what others stored meanwhile.
    refresh_supplier_list_window(id);
}

// A given value is used in place of the field's text and doesn't change the field. The trimmed
// query is kept, so rows that arrive later are filtered by it too, not by what has been typed
// since.
void SupplierListWindow::commit_supplier_search_query(std::optional<QString> value) {
    committed_query_ = (value ? *value : search_->text()).trimmed();
    apply_supplier_filter();
}

// Filters from the full rows_ each time, so a shorter or empty query can bring back rows an
// earlier one left out.
void SupplierListWindow::apply_supplier_filter() {
    shown_ = dbom::filter_supplier_rows(rows_, committed_query_.toStdString());
    refresh_supplier_tree();
}

// Rebuilds the table from shown_ and restores the selection by supplier id, since row numbers
// shift when the rows or the filter change. A selected supplier that is no longer shown leaves the
// selection, and so the preview, empty.
void SupplierListWindow::refresh_supplier_tree() {
    const std::string selected = get_selected_supplier_row_id();
    std::vector<DataTableRow> rows;
    rows.reserve(shown_.size());
    for (const auto& supplier : shown_) {
        std::string id = record_trimmed(supplier, "supplier_id");
        // The id is the row's identity for selecting, editing and deleting, so a record without
        // one can't be offered in the table.
        if (id.empty()) continue;
        DataTableRow row;
        row.iid = qs(id);
        for (const auto& column : dbom::SUPPLIER_COLUMNS())
            row.values.push_back(qs(dbom::supplier_cell_text(supplier, column.key)));
        // The stripe follows the rows kept so far, not the position in shown_. If the second of
        // three suppliers has no id, the third gets stripe index 1, and the colours still
        // alternate.
        row.tags = {stripe_tag(static_cast<int>(rows.size()))};
        rows.push_back(std::move(row));
    }
    // Taken before the rows are moved into the model, after which the vector's size can't be
    // relied on.
    const std::size_t shown = rows.size();
    {
        // Keeps selection signals from running show_preview while the rows are being exchanged.
        // The explicit call further down brings the preview up to date once the selection is
        // restored.
        QSignalBlocker block(table_->selectionModel());
        table_->table_model()->set_rows(std::move(rows));
    }
    if (!selected.empty()) select_id(selected);
    show_preview();
    // The total counts all rows held, those without an id included: of five rows with one such and
    // an empty search that keeps all five, it gets 4 shown and 5 in total.
    count_->setText(qs(dbom::supplier_count_text(shown, rows_.size())));
}

// An id that isn't in the table, whether filtered out or unknown, clears the selection instead of
// leaving another supplier selected.
void SupplierListWindow::select_id(const std::string& id) {
    int position = table_->table_model()->row_of(qs(id));
    if (position < 0) {
        table_->clearSelection();
        return;
    }
    QModelIndex index = table_->table_model()->index(position, 0);
    // Replaces the old selection and selects the whole row. The signal this sends refreshes the
    // preview, unless signals are blocked.
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(index);
}

// The selection holds one index per cell, so the first cell is enough to find the row in a
// single-selection table. An empty string means that nothing is selected.
std::string SupplierListWindow::get_selected_supplier_row_id() const {
    if (!table_) return {};
    const QModelIndexList cells = table_->selectionModel()->selectedIndexes();
    if (cells.isEmpty()) return {};
    return table_->table_model()->row(cells.first().row()).iid.toStdString();
}

// Looks the id up in the full rows_, not in the cells, because the table holds only display texts.
// The record is returned as a copy, so later changes to rows_ don't reach it.
std::optional<Record> SupplierListWindow::get_selected_supplier_row() const {
    const std::string id = get_selected_supplier_row_id();
    if (id.empty()) return std::nullopt;
    for (const auto& row : rows_)
        if (record_trimmed(row, "supplier_id") == id) return row;
    return std::nullopt;
}

// Without a selection every label is emptied, so no values of an earlier supplier stay behind.
void SupplierListWindow::show_preview() {
    std::optional<Record> row = get_selected_supplier_row();
    for (const auto& [key, label] : preview_)
        if (label) label->setText(row ? qs(dbom::supplier_cell_text(*row, key)) : QString());
}

// The ids come in table order, after the filter and without the rows that have no id.
std::vector<std::string> SupplierListWindow::shown_ids() const {
    std::vector<std::string> ids;
    for (int p = 0; p < table_->table_model()->size(); ++p) ids.push_back(table_->table_model()->row(p).iid.toStdString());
    return ids;
}

QString SupplierListWindow::count_text() const { return count_ ? count_->text() : QString(); }

QString SupplierListWindow::preview_text(const std::string& key) const {
    auto it = preview_.find(key);
    return it == preview_.end() || !it->second ? QString() : it->second->text();
}

// A given row means an edit and no row means a new supplier, which also decides the permission
// asked for. The dialog is shown without blocking, so this returns while it is open; null means
// that the user isn't allowed. The pointer is valid only until the dialog closes, since it deletes
// itself.
SupplierDetailDialog* SupplierListWindow::open_supplier_detail_window(const std::optional<Record>& row) {
    if (!allowed(row ? "action.bom.supplier_edit" : "action.bom.supplier_add")) return nullptr;
    // The server merges an edit against the supplier as its list held it.
    Json base = row && from_server_ ? Json(*row) : Json();
    auto* dialog = new SupplierDetailDialog(app_, this, row, base, this);
    last_dialog_ = dialog;
    dialog->show();
    return dialog;
}

void SupplierListWindow::open_new_supplier_dialog() { open_supplier_detail_window(std::nullopt); }

void SupplierListWindow::edit_selected_supplier_row() {
    // A double click on the table comes here too, and it isn't stopped by a disabled Edit button,
    // so the permission is tested again.
    if (!allowed("action.bom.supplier_edit")) return;
    std::optional<Record> row = get_selected_supplier_row();
    if (!row) return message(app_.t("warning_title"), app_.t("supplier_select_one_first"), true);
    open_supplier_detail_window(row);
}

// Asks, then deletes on the runner. The row is copied before the question, so the supplier named
// in it is the one deleted even if the list changes while the box is open.
void SupplierListWindow::delete_selected_supplier_row() {
    if (!allowed("action.bom.supplier_delete") || deleting_) return;
    std::optional<Record> row = get_selected_supplier_row();
    if (!row) return message(app_.t("warning_title"), app_.t("supplier_select_one_first"), true);
    // A supplier without a name is named by its code in the question and in the status text.
    std::string name = record_trimmed(*row, "supplier_name");
    if (name.empty()) name = record_trimmed(*row, "supplier_code");
    const QString question = QStringLiteral("Delete supplier '%1'?").arg(qs(name));
    bool yes = confirm_delete ? confirm_delete(question)
                              : QMessageBox::question(this, app_.t("warning_title"), question,
                                                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (!yes) return;
    // Set before the work starts, together with the button state, so a second delete can't begin
    // until the callback clears the flag.
    deleting_ = true;
    apply_permission_state();
    Json base = from_server_ ? Json(*row) : Json();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id = record_trimmed(*row, "supplier_id"), base]() -> SupplierWrite {
            SupplierWrite write;
            try {
                data::bom::delete_supplier_row_from_source(*ctx, id, base);
                write.ok = true;
            } catch (const std::exception& error) {
                write.error = QString::fromStdString(error.what());
            }
            return write;
        },
        [this, name, id = record_trimmed(*row, "supplier_id")](SupplierWrite write) {
            // Cleared before the result is looked at, so that Delete is available again after a
            // failure as well.
            deleting_ = false;
            apply_permission_state();
            if (!write.ok) return message(app_.t("warning_title"), write.error, false);
            // Only a successful delete takes the row out of the store, where it disappears at
            // once; the new read then brings in other changes.
            store_.remove({id});
            take_store_rows(store_.snapshot());
            refresh_supplier_list_window();
            app_.set_status(QStringLiteral("Deleted supplier %1.").arg(qs(name)));
        },
        BackgroundRunner::AtClose::Finish);
}

// ---- the supplier dialog -----------------------------------------------------------

// The dialog's one tab: the fourteen fields and the note. Its change set is the
// supplier as the rules build it, stored by the supplier route against the
// supplier as the server's list held it (the route merges field by field).
class SupplierFieldsTab : public DetailTab {
public:
    // The starting supplier goes to the rules that build the record, while the route base goes to
    // the server for merging. Both are empty or null for a new supplier.
    SupplierFieldsTab(std::optional<Record> start, Json route_base)
        : start_(std::move(start)), route_base_(std::move(route_base)) {}

    std::string key() const override { return "supplier"; }

    // Creates the editors and fills them from the record. entries_, combos_ and note_ must all be
    // set before values() or show_values() runs, as both go through them without a null test.
    void build(QWidget* frame, const Record& record) override {
        QGridLayout* grid = detail_tab_grid(frame, 16, 8);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        struct Field {
            const char* key;
            const char* label;
            int row;
            int column;
            // Null makes a line edit; otherwise a combo box offers these texts.
            const std::vector<std::string>* choices;
        };
        const Field fields[] = {
            {"supplier_code", "Supplier Code", 0, 0, nullptr},
            {"supplier_name", "Supplier Name", 0, 1, nullptr},
            {"short_name", "Short Name", 1, 0, nullptr},
            {"supplier_type", "Supplier Type", 1, 1, &domain::bom::SUPPLIER_TYPE_OPTIONS()},
            {"status", "Status", 2, 0, &domain::bom::SUPPLIER_STATUS_OPTIONS()},
            {"contact_person", "Contact Person", 2, 1, nullptr},
            {"phone", "Phone", 3, 0, nullptr},
            {"email", "Email", 3, 1, nullptr},
            {"country", "Country", 4, 0, nullptr},
            {"city", "City", 4, 1, nullptr},
            {"tax_code", "Tax Code", 5, 0, nullptr},
            {"payment_term", "Payment Term", 5, 1, nullptr},
            {"currency", "Currency", 6, 0, nullptr},
            {"address_line", "Address", 6, 1, nullptr},
        };
        for (const auto& field : fields) {
            auto* cell = new QWidget(frame);
            auto* cell_layout = new QVBoxLayout(cell);
            cell_layout->setContentsMargins(0, 0, 0, 4);
            cell_layout->setSpacing(2);
            cell_layout->addWidget(new QLabel(QLatin1String(field.label), cell));
            if (field.choices) {
                auto* box = new QComboBox(cell);
                box->setObjectName(QStringLiteral("supplier_%1").arg(QLatin1String(field.key)));
                // An empty type stays empty until one is chosen.
                if (std::string_view(field.key) == "supplier_type") box->addItem(QString());
                for (const auto& choice : *field.choices) box->addItem(qs(choice));
                cell_layout->addWidget(box);
                combos_[field.key] = box;
            } else {
                auto* line = new QLineEdit(cell);
                line->setObjectName(QStringLiteral("supplier_%1").arg(QLatin1String(field.key)));
                cell_layout->addWidget(line);
                entries_[field.key] = line;
            }
            grid->addWidget(cell, field.row, field.column);
        }
        auto* note_cell = new QWidget(frame);
        auto* note_layout = new QVBoxLayout(note_cell);
        note_layout->setContentsMargins(0, 0, 0, 0);
        note_layout->setSpacing(2);
        note_layout->addWidget(new QLabel(QStringLiteral("Note"), note_cell));
        note_ = new QPlainTextEdit(note_cell);
        note_->setObjectName(QStringLiteral("supplier_note"));
        note_->setWordWrapMode(QTextOption::WordWrap);
        note_->setFont(QFont(QStringLiteral("Segoe UI"), 10));
        // Eight lines where there is room; at the smallest size it gives way first.
        note_->setMinimumHeight(note_->fontMetrics().lineSpacing() * 3 + 12);
        note_layout->addWidget(note_, 1);
        // The fields use grid rows 0 to 6, so the note takes row 7 across both columns, and the
        // row stretch gives it the spare height.
        grid->addWidget(note_cell, 7, 0, 1, 2);
        grid->setRowStretch(7, 1);
        for (const char* key : {"supplier_id", "created_at", "updated_at"}) carried_[key] = record_trimmed(record, key);
        show_values(record);
        // The starting state is read back from the widgets, not copied from the record. Trimming,
        // or a combo box that doesn't offer the record's text, therefore doesn't count as an edit
        // by the user.
        shown_ = values();
    }

    // The fields can be edited at any time, so there is no mode to switch.
    void set_edit_mode(bool) override {}

    bool has_edits() const override { return values() != shown_; }

    // Builds the supplier from the typed values. If the rules give no record, their warning
    // becomes the refusal and no store function is set, so a caller must test refusal first.
    DetailChangeSet change_set(const Record&) const override {
        DetailChangeSet change;
        auto built = domain::bom::build_supplier_dialog_record(values(), start_, now_local_text());
        if (!built.record) {
            change.refusal = built.warning;
            return change;
        }
        // A new supplier keeps the id it was given, so that a second try stores it once.
        carried_["supplier_id"] = record_trimmed(*built.record, "supplier_id");
        // The function holds its own copies of the record and the base, so it can run on the
        // runner without reading widgets, and typing during a save doesn't change what is stored.
        change.store = [record = *built.record, route_base = route_base_](const data::DataContext& ctx,
                                                                          const RecordEdits&) {
            return data::bom::save_supplier_row_to_source(ctx, record, route_base);
        };
        return change;
    }

    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override {
        // The stored supplier becomes what the dialog edits against: after a
        // reload the fields in conflict show the stored values, the user's
        // other edits stay.
        const Record typed = values();
        const Record before = shown_;
        show_values(stored);
        route_base_ = stored;
        for (const char* key : {"supplier_id", "created_at", "updated_at"}) carried_[key] = record_trimmed(stored, key);
        // The stored values become the starting state, so edits put back below still count as
        // unsaved.
        shown_ = values();
        if (!conflicts) return;
        Record kept = shown_;
        // An edit is kept when it differs from the old starting value and isn't in conflict. With
        // phone typed as 2 over 1, and city changed from A to B by someone else, the dialog ends
        // with phone 2 and city B. If phone is in conflict, it shows the stored phone instead.
        for (const auto& [key, value] : typed.items())
            if (value != before.value(key, Json("")) && !detail_path_conflicts(Json::array({key}), *conflicts))
                kept[key] = value;
        show_values(kept);
    }

    // The typed values, trimmed, with the id and time stamps the dialog carries unseen.
    Record values() const {
        // Starting from the carried values gives the record its id and time stamps, which have no
        // widget; the fields are then laid over them.
        Record values = carried_;
        for (const auto& [key, entry] : entries_) values[key] = entry->text().trimmed().toStdString();
        for (const auto& [key, box] : combos_) values[key] = box->currentText().trimmed().toStdString();
        values["note"] = note_->toPlainText().trimmed().toStdString();
        return values;
    }

    // Finds line edits only. For status or supplier_type this is null and combo() has the widget,
    // while the note is in neither map.
    QLineEdit* entry(const std::string& key) const {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second.data();
    }
    QComboBox* combo(const std::string& key) const {
        auto it = combos_.find(key);
        return it == combos_.end() ? nullptr : it->second.data();
    }
    QPlainTextEdit* note() const { return note_; }

private:
    // Writes the widgets only. Callers set the carried values and shown_ themselves, in the order
    // they need.
    void show_values(const Record& record) {
        for (auto& [key, entry] : entries_) entry->setText(qs(record_trimmed(record, key)));
        for (auto& [key, box] : combos_) box->setCurrentText(qs(record_trimmed(record, key)));
        note_->setPlainText(qs(record_trimmed(record, "note")));
    }

    std::optional<Record> start_;
    Json route_base_;  // the supplier as the server's list held it; null for a new one
    mutable Record carried_ = Record::object();  // id and time stamps, unseen
    // The values last loaded into the fields, as has_edits compares them.
    Record shown_ = Record::object();
    std::map<std::string, QPointer<QLineEdit>> entries_;
    std::map<std::string, QPointer<QComboBox>> combos_;
    QPointer<QPlainTextEdit> note_;
};

SupplierDetailDialog::SupplierDetailDialog(MoravelApp& app, QPointer<SupplierListWindow> list,
                                           const std::optional<Record>& row, Json base, QWidget* parent)
    : QDialog(parent), app_(app), list_(std::move(list)), is_new_(!row) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("supplier_detail_dialog"));
    // Starts from the default payload and, for an edit, overwrites just the keys in SUPPLIER_KEYS.
    // Other keys of the row reach the tab only through its starting supplier and the route base.
    Record first = store::default_supplier_payload();
    if (row)
        for (const char* key : store::SUPPLIER_KEYS) first[key] = record_trimmed(*row, key);
    // The tab set owns the tab. tab_ is a plain pointer to the same object for the calls the
    // general tab type doesn't have, and it must be set before build() uses it.
    tab_ = static_cast<SupplierFieldsTab*>(&tabs_.add(std::make_unique<SupplierFieldsTab>(row, std::move(base))));
    build(first);
}

SupplierDetailDialog::~SupplierDetailDialog() = default;

QString SupplierDetailDialog::permission() const {
    return is_new_ ? QStringLiteral("action.bom.supplier_add") : QStringLiteral("action.bom.supplier_edit");
}

void SupplierDetailDialog::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    if (warning)
        QMessageBox::warning(this, title, text);
    else
        QMessageBox::critical(this, title, text);
}

QLineEdit* SupplierDetailDialog::entry(const std::string& key) const { return tab_->entry(key); }

QComboBox* SupplierDetailDialog::combo(const std::string& key) const { return tab_->combo(key); }

QPlainTextEdit* SupplierDetailDialog::note() const { return tab_->note(); }

Record SupplierDetailDialog::values() const { return tab_->values(); }

void SupplierDetailDialog::build(const Record& first) {
    const QString title = is_new_ ? QStringLiteral("New Supplier") : QStringLiteral("Edit Supplier");
    setWindowTitle(title);
    setMinimumSize(820, 560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    auto* heading = new QLabel(title, this);
    set_named_style(heading, QStringLiteral("Section"));
    outer->addWidget(heading);
    outer->addSpacing(12);

    auto* frame = new QWidget(this);
    // Builds the tab's widgets in the frame from the first values. save() later asks the tab set
    // for the base under the same key, so this must have run before.
    tabs_.build(tab_->key(), frame, first);
    outer->addWidget(frame, 1);
    outer->addSpacing(12);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    save_ = text_button(QStringLiteral("Save"), this);
    save_->setObjectName(QStringLiteral("supplier_save_button"));
    // Return in a line edit presses Save; in the note it starts a new line.
    save_->setDefault(true);
    auto* close_button = text_button(app_.t("close"), this);
    close_button->setObjectName(QStringLiteral("supplier_close_button"));
    buttons->addWidget(save_);
    buttons->addWidget(close_button);
    outer->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });
    // A dialog opened without a list window has nobody to ask about rights, so Save is enabled.
    save_->setEnabled(!list_ || list_->allowed(permission().toStdString()));
    fit_window(this, QSize(920, 640));
}

// Checks the permission, lets the tab build its change, and stores it in the background. The
// dialog stays open with the typed values unless the supplier was stored.
void SupplierDetailDialog::save() {
    if (list_ && !list_->allowed(permission().toStdString())) return;
    DetailChangeSet change = tab_->change_set(*tabs_.base(tab_->key()));
    if (!change.refusal.empty()) return message(app_.t("supplier_save_title"), qs(change.refusal), true);
    // A guarded copy for the callback: it turns null if the list window is closed while the save
    // runs.
    QPointer<SupplierListWindow> list = list_;
    run_detail_save(
        app_, this, std::move(change), {}, {},
        [this, list](const DetailSaveOutcome& outcome) {
            // Conflicts are handled first, since they need the user's decision. The record shown
            // after that becomes the tab's new base, so the next save starts from it.
            if (!outcome.conflicts.empty()) {
                show_detail_save_conflicts(this, *tab_, outcome, outcome.current,
                                           [this](const Record& shown) { tabs_.set_base(tab_->key(), shown); });
                return;
            }
            if (!outcome.stored) return message(app_.t("supplier_save_title"), qs(outcome.error), false);
            // A result marked as stored but with no record is reported as not saved, because there
            // is nothing to show in the list.
            if (outcome.saved.empty())
                return message(app_.t("supplier_save_title"), app_.t("supplier_not_saved"), false);
            if (list) list->show_stored_supplier(outcome.saved);
            app_.set_status(QStringLiteral("Saved supplier %1.").arg(qs(record_trimmed(outcome.saved, "supplier_code"))));
            // Comes last, as closing has the dialog delete itself.
            close();
        },
        this);
}

}  // namespace moravel::gui
