/*
 * Records goods received against an approved material order line and shows what was received on
 * that line before. The hidden order line id ties the parts together: choosing a line writes it,
 * the history is read by it, and the line choice is matched to it. History and order lines load in
 * the background, the history first, and the summary is worked out again when the lines land. A
 * save that would exceed the ordered quantity comes back as a question and may be sent again.
 */
#include "gui/materials/material_receipt_form.h"

#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/materials/material_po_store.h"
#include "data/materials/source.h"
#include "data/materials/warehouse_stores.h"
#include "gui/materials/warehouse_choices.h"
#include "gui/shell/main_window.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStringListModel>
#include <QVBoxLayout>

#include <chrono>

namespace moravel::gui {

namespace {

namespace materials = domain::materials;
using materials::MaterialKind;

// Trimming here lets ids and statuses with stray blanks still compare equal.
std::string receipt_field(const Record& row, const char* key) { return trim(json_text(row.value(key, Json()))); }
std::string receipt_dash(const std::string& text) { return text.empty() ? std::string("-") : text; }

// Empty parts become a dash, so a label keeps its four places and a missing item code is not
// mistaken for the name.
std::string receipt_line_label(const Record& line) {
    const std::string style = normalize_style_identifier(Json(receipt_field(line, "style_code")));
    return receipt_dash(receipt_field(line, "mpo_number")) + " | " + receipt_dash(style) + " | " +
           receipt_dash(receipt_field(line, "item_code")) + " | " + receipt_dash(receipt_field(line, "item_name"));
}

bool line_approved(const Record& line) { return to_lower_ascii(receipt_field(line, "status")) == "approved"; }

// Text that is no quantity counts as 0 and does not stop a total. Quantities are summed as whole
// scaled numbers, which avoids rounding drift.
std::int64_t receipt_qty_e4(const std::string& text) { return materials::material_quantity_e4(text).value_or(0); }

std::string receipt_today() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"); }

// The receipt takes the line's order, style, item and unit.
void receipt_copy_line(Record& receipt, const Record& line) {
    // The line's own id becomes the receipt's po_record_id, by which the history is read and the
    // line found again among the choices.
    receipt["po_record_id"] = receipt_field(line, "record_id");
    receipt["mpo_number"] = receipt_field(line, "mpo_number");
    receipt["supplier_name"] = receipt_field(line, "supplier_name");
    receipt["style_code"] = normalize_style_identifier(Json(receipt_field(line, "style_code")));
    receipt["item_id"] = receipt_field(line, "item_id");
    receipt["item_code"] = receipt_field(line, "item_code");
    receipt["item_name"] = receipt_field(line, "item_name");
    // The receipt is counted in the unit the line was ordered in, so its quantity can be set
    // against the ordered one.
    receipt["uom"] = receipt_field(line, "purchase_uom");
}

// Shown in place of a receipt number while the record has none.
const char* const NUMBER_GIVEN_AT_SAVE = "given at save";

// The approved lines a form offers, with their labels.
struct OfferedLines {
    // Both lists run in parallel: the label at an index names the line at that index, and the
    // combo box position is used for either.
    std::vector<Record> lines;
    QStringList labels;
};

}  // namespace

MaterialReceiptForm::MaterialReceiptForm(MoravelApp& app, Record receipt, bool is_new, QWidget* parent)
    : WarehouseDocumentForm(app, MaterialKind::Receipt, std::move(receipt), is_new, parent) {
    setObjectName(QStringLiteral("material_receipt_form"));
    setWindowTitle(QStringLiteral("Goods Receipt"));
    // The line's history is read while the window builds; it lands once built.
    const std::string line = receipt_field(this->record(), "po_record_id");
    // Uses the id from the record, as no field exists yet to read it from.
    if (!trim(line).empty()) read_history(trim(line));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    // Fields and history scroll on a screen too small for both; the buttons stay in view.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grid = heading_and_field_grid(layout);
    using C = Control;
    // The hidden fields have no label but are read and set by key like the others; they carry the
    // ids of the order line and the item. Row 1, column 0 is left free for the line choice added
    // below.
    build_fields(grid,
                 {{"receipt_number", "Receipt No", C::Shown, 0, 0},
                  {"receipt_date", "Receipt Date", C::Date, 0, 1},
                  {"warehouse_code", "Warehouse", C::Choice, 1, 1},
                  {"mpo_number", "MPO No", C::Line, 2, 0},
                  {"supplier_name", "Supplier", C::Line, 2, 1},
                  {"style_code", "Style Code", C::Line, 3, 0},
                  {"item_code", "Item Code", C::Line, 3, 1},
                  {"item_name", "Item Name", C::Line, 4, 0},
                  {"received_qty", "Received Qty", C::Line, 4, 1},
                  {"uom", "UOM", C::Line, 5, 0},
                  {"lot_no", "Lot No", C::Line, 5, 1},
                  {"status", "Status", C::Choice, 6, 0},
                  {"note", "Note", C::Note, 7, 0},
                  {"po_record_id", "", C::Hidden, 0, 0},
                  {"item_id", "", C::Hidden, 0, 0}},
                 0);
    // The line choice: no field of the record, it fills the fields of rows 2 to 5.
    auto* cell = new QWidget(this);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(8, 0, 8, 12);
    column->setSpacing(4);
    column->addWidget(new QLabel(QStringLiteral("Materials PO Line"), cell));
    line_choice_ = new QComboBox(cell);
    line_choice_->setObjectName(QStringLiteral("materials_po_line"));
    line_choice_->setMinimumContentsLength(20);
    // The box is sized for about 20 characters. Sized by its contents, one long line label would
    // widen the whole form.
    line_choice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    column->addWidget(line_choice_);
    cell->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    grid->addWidget(cell, 1, 0);
    layout->addLayout(grid);

    auto* frame = new QGroupBox(QStringLiteral("Receipt History For This PO Item"), this);
    auto* inner = new QVBoxLayout(frame);
    summary_ = new QLabel(frame);
    summary_->setObjectName(QStringLiteral("receipt_history_summary"));
    summary_->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    summary_->setWordWrap(true);
    inner->addWidget(summary_);
    DataTableOptions options;
    options.columns = {{"receipt_number", "Receipt No"}, {"receipt_date", "Receipt Date"},
                       {"warehouse_code", "Warehouse"},  {"received_qty", "Qty"},
                       {"uom", "UOM"},                   {"status", "Status"}};
    options.selection = QAbstractItemView::SingleSelection;
    history_ = create_data_tree(app_.widget_host(), frame, QStringLiteral("purchasing_history"), options);
    history_->setObjectName(QStringLiteral("receipt_history"));
    configure_striped_treeview(history_);
    history_->setMinimumHeight(history_->fontMetrics().lineSpacing() * 6);
    const std::pair<const char*, int> widths[] = {{"receipt_number", 140}, {"receipt_date", 120}, {"warehouse_code", 110},
                                                  {"received_qty", 90},    {"uom", 80},           {"status", 90}};
    for (const auto& [key, width] : widths) history_->set_column_width(QString::fromLatin1(key), width);
    inner->addWidget(history_, 1);
    layout->addWidget(frame, 1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    outer->addWidget(build_buttons(QStringLiteral("Save"), QStringLiteral("Close")));

    set_choices("status", {"draft", "checking", "approved"});
    // Set again now that the choices exist, so the box shows the record's status.
    set_text("status", shown_value("status", record()));
    fill_warehouse_choices(app_, *this, "warehouse_code");
    // activated is sent for a user's choice only. Selecting the receipt's line from code in
    // take_lines therefore does not copy the line over fields already stored.
    connect(line_choice_, qOverload<int>(&QComboBox::activated), this, [this](int position) { choose_line(position); });
    after_save = [&app](const Record&) {
        if (auto* figures = app.module<BomRequirementFigures>()) figures->refresh_requirement_figures();
    };

    // The history of the receipt's line first; the line choices after it.
    if (trim(line).empty()) refresh_history();
}

// Asked for once per form, though every finished history read calls it. It waits for the history
// so that the first read the user sees is not held up by a long line list.
void MaterialReceiptForm::offer_lines() {
    if (lines_asked_) return;
    lines_asked_ = true;
    // The approved lines of the line store, shared with the Purchasing page
    // (read once when no page read it yet), picked and labelled on the runner.
    QPointer<MaterialReceiptForm> self(this);
    auto& lines = app_.records<data::materials::MaterialPoStore>();
    lines.read([self, &lines](const data::Snapshot& rows) {
        if (!self) return;
        // A load error is reported only when there are no rows; with rows at hand the choices are
        // offered all the same.
        if (!lines.load_error().empty() && rows->rows.empty())
            warehouse_warn(self, self->warning_title(), qs(lines.load_error()));
        self->app_.runner().run(
            self,
            [rows] {
                OfferedLines offered;
                for (const auto& line : rows->rows)
                    if (line_approved(*line)) {
                        offered.labels.push_back(qs(receipt_line_label(*line)));
                        offered.lines.push_back(*line);
                    }
                return offered;
            },
            [self](OfferedLines offered) {
                if (self) self->take_lines(std::move(offered.lines), std::move(offered.labels));
            });
    });
}

QString MaterialReceiptForm::warning_title() const { return app_.t("warning_title"); }

std::string MaterialReceiptForm::shown_value(const std::string& key, const Record& from) const {
    if (key == "receipt_number") {
        std::string number = trim(json_text(from.value(key, Json())));
        return number.empty() ? std::string(NUMBER_GIVEN_AT_SAVE) : number;
    }
    return WarehouseDocumentForm::shown_value(key, from);
}

// The pointer goes into lines_ and holds until take_lines replaces them. It is null while nothing
// is chosen or the lines have not landed, and callers have to check for that.
const Record* MaterialReceiptForm::chosen_line() const {
    const int at = line_choice_->currentIndex();
    if (at < 0 || std::size_t(at) >= lines_.size()) return nullptr;
    return &lines_[std::size_t(at)];
}

void MaterialReceiptForm::take_lines(std::vector<Record> lines, QStringList labels) {
    lines_ = std::move(lines);
    lines_loaded_ = true;
    // Changing the model and the selection would otherwise send index changes while the box is
    // half filled.
    line_choice_->blockSignals(true);
    // The labels go in at once: tens of thousands of lines added one by one would hold the window.
    auto* model = qobject_cast<QStringListModel*>(line_choice_->model());
    // A combo box starts with a standard item model, so the cast fails the first time and the
    // string list model is put in; a later call reuses it.
    if (!model) {
        model = new QStringListModel(line_choice_);
        line_choice_->setModel(model);
    }
    model->setStringList(labels);
    // Stays -1 when the receipt has no line or its line is not among the approved ones. The box is
    // then blank, and the receipt's own fields remain as they are.
    int chosen = -1;
    const std::string wanted = text("po_record_id");
    for (std::size_t at = 0; at < lines_.size() && chosen < 0 && !wanted.empty(); ++at)
        if (receipt_field(lines_[at], "record_id") == wanted) chosen = int(at);
    line_choice_->setCurrentIndex(chosen);
    line_choice_->blockSignals(false);
    // The summary takes the chosen line's ordered quantity: a history read of
    // this line already asked for is shown again (or lands) with it.
    if (text("po_record_id") != history_line_) return refresh_history();
    if (history_loaded_) show_history(history_rows_);
}

// Copies the chosen line into the form and reads its history. A position outside the lines changes
// no field and only refreshes the history.
void MaterialReceiptForm::choose_line(int position) {
    if (position < 0 || std::size_t(position) >= lines_.size()) return refresh_history();
    line_choice_->setCurrentIndex(position);
    // Starts from an empty record so that only the line's fields are set. Quantity, lot, status
    // and note keep what the user typed.
    Record from = Record::object();
    receipt_copy_line(from, lines_[std::size_t(position)]);
    for (const auto& [key, value] : from.items()) set_text(key, json_text(value));
    // RM is only a default: a warehouse already chosen is kept when the user switches lines.
    if (text("warehouse_code").empty()) set_text("warehouse_code", "RM");
    refresh_history();
}

// Reads the line from the hidden field, so that field has to be set first. Without a line there is
// nothing to read, and the empty history counts as loaded at once.
void MaterialReceiptForm::refresh_history() {
    const std::string line = text("po_record_id");
    if (line.empty()) {
        // Makes a read still under way for an earlier line outdated, so its rows cannot appear in
        // the emptied table.
        ++history_token_;
        history_line_.clear();
        history_rows_.clear();
        show_history({});
        history_loaded_ = true;
        offer_lines();
        return;
    }
    read_history(line);
}

// Each read takes a new token and only the latest may show its rows. If line A is read under token
// 4 and line B under token 5, an answer for A that comes in last finds 5 and is dropped.
// history_line_ is set at once, so take_lines can tell that this line was already asked for.
void MaterialReceiptForm::read_history(const std::string& line) {
    const std::uint64_t token = ++history_token_;
    history_line_ = line;
    history_loaded_ = false;
    QPointer<MaterialReceiptForm> self(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), line] {
            std::pair<std::vector<Record>, std::string> read;
            try {
                read.first = data::materials::load_receipt_history_from_source(*ctx, line);
            } catch (const std::exception& failure) {
                // The failure is carried back as text, because the warning box has to be opened on
                // the user interface thread.
                read.second = failure.what();
            }
            return read;
        },
        [self, token](std::pair<std::vector<Record>, std::string> read) {
            if (!self || token != self->history_token_) return;
            // After a failed read the rows are empty, but the rest still runs: the table is
            // cleared and the lines are offered, so the form stays usable.
            if (!read.second.empty()) warehouse_warn(self, self->warning_title(), qs(read.second));
            self->history_rows_ = std::move(read.first);
            self->show_history(self->history_rows_);
            self->history_loaded_ = true;
            self->offer_lines();
        });
}

// Fills the table and works out the summary. With 100 ordered and approved receipts of 30 and 50,
// opening the one of 30 gives a total of 80, of which 30 is its own: 50 were received before and
// 50 remain. For a new receipt all 80 count as before, and 20 remain.
void MaterialReceiptForm::show_history(const std::vector<Record>& history) {
    std::vector<DataTableRow> rows;
    std::int64_t approved_total = 0, own_approved = 0;
    const std::string own = id();
    for (std::size_t at = 0; at < history.size(); ++at) {
        const Record& receipt = history[at];
        const std::int64_t qty = receipt_qty_e4(receipt_field(receipt, "received_qty"));
        DataTableRow row;
        // A receipt without an id gets one from its place, such as history-3 for the third, so
        // that table rows do not share an empty id.
        row.iid = qs(receipt_field(receipt, "receipt_id").empty() ? "history-" + std::to_string(at + 1)
                                                          : receipt_field(receipt, "receipt_id"));
        row.values = {qs(receipt_field(receipt, "receipt_number")), qs(materials::material_display_date(receipt_field(receipt, "receipt_date"))),
                      qs(receipt_field(receipt, "warehouse_code")),  qs(materials::material_e4_text(qty)),
                      qs(receipt_field(receipt, "uom")),             qs(receipt_field(receipt, "status"))};
        row.tags = {stripe_tag(int(at))};
        rows.push_back(std::move(row));
        // The row was added above, so receipts in other states are listed but left out of the
        // totals.
        if (receipt_field(receipt, "status") != "approved") continue;
        approved_total += qty;
        if (!is_new() && receipt_field(receipt, "receipt_id") == own) own_approved += qty;
    }
    history_->table_model()->set_rows(std::move(rows));
    const Record* line = chosen_line();
    // Without a chosen line the ordered quantity is 0. That is also so for a stored receipt until
    // the lines land, after which take_lines shows the history again.
    const std::int64_t ordered = line ? receipt_qty_e4(receipt_field(*line, "ordered_qty")) : 0;
    // Neither this nor the remaining figure goes below zero: 100 ordered and 120 received shows 0
    // remaining, not -20.
    const std::int64_t before = std::max<std::int64_t>(0, approved_total - own_approved);
    const std::string unit = line ? receipt_field(*line, "purchase_uom") : text("uom");
    summary_->setText(qs("Ordered: " + trim(materials::material_e4_text(ordered) + " " + unit) +
                         " | Approved received before this receipt: " + materials::material_e4_text(before) +
                         " | Remaining to receive: " + materials::material_e4_text(std::max<std::int64_t>(0, ordered - before)) +
                         " | History rows: " + std::to_string(history.size())));
}

// Takes over only a conflict that carries over-receipt figures; false leaves any other outcome to
// the caller.
bool MaterialReceiptForm::take_failure(const DetailSaveOutcome& outcome) {
    if (outcome.conflicts.empty() || !outcome.current.is_object() || !outcome.current.contains("over_receipt"))
        return false;
    const Json& figures = outcome.current["over_receipt"];
    auto figure = [&](const char* key) { return qs(json_text(figures.value(key, Json()))); };
    const QString question =
        QStringLiteral("Approved received quantity will exceed ordered quantity for this Materials PO line. Continue "
                       "saving?\n\nOrdered: %1 %2 | Approved received: %3 | This receipt: %4")
            .arg(figure("ordered"), figure("uom"), figure("received"), figure("this"));
    // Yes sends it again over the received figure asked: refused again if that moved meanwhile.
    if (warehouse_ask(this, warning_title(), question)) save(json_text(figures.value("received", Json())));
    // Also true when the user says no, as the question has already told them why nothing was
    // saved.
    return true;
}

// The row may be a receipt or an order line, told apart by their ids: a row with a record_id but
// no receipt_id is taken as a line.
MaterialReceiptForm* open_material_receipt_detail_window(MoravelApp& app, std::optional<Record> row,
                                                         std::optional<Record> material_po_row) {
    // A line given as the row starts an empty receipt.
    if (row && !row->value("record_id", Json()).is_null() && receipt_field(*row, "receipt_id").empty() &&
        !receipt_field(*row, "record_id").empty()) {
        // A line passed on its own takes precedence over one passed as the row.
        if (!material_po_row) material_po_row = row;
        // Clearing the row makes the code below start from the default receipt, so no other order
        // line fields leak into it.
        row.reset();
    }
    if (material_po_row && !line_approved(*material_po_row)) {
        warehouse_warn(app.main_window(), app.t("warning_title"),
                       QStringLiteral("Only approved Materials PO can be received."));
        // No form is opened in this case, so callers have to expect null.
        return nullptr;
    }
    // A row without a receipt id is prefilled data for a new receipt, not a stored one.
    const bool is_new = !row || receipt_field(*row, "receipt_id").empty();
    Record receipt = row ? *row : materials::default_material_payload(MaterialKind::Receipt);
    if (material_po_row) {
        // The line's fields replace those in the receipt, while the warehouse is only filled in
        // when empty.
        receipt_copy_line(receipt, *material_po_row);
        if (receipt_field(receipt, "warehouse_code").empty()) receipt["warehouse_code"] = "RM";
    }
    // A new receipt is dated today unless the user picks another day.
    if (is_new && receipt_field(receipt, "receipt_date").empty()) receipt["receipt_date"] = receipt_today();
    auto* form = new MaterialReceiptForm(app, std::move(receipt), is_new, app.main_window());
    fit_window(form, QSize(980, 760));
    form->show();
    return form;
}

}  // namespace moravel::gui
