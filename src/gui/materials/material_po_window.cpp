/*
 * Edits one material order line in a non-modal window and saves it without overwriting what others
 * changed. The base record is the reference for everything: filling shows it, the change set is
 * the difference between it and the inputs, and a stored or reloaded line replaces it. Supplier
 * and item choices arrive later from shared stores, while the form can already be typed in. A save
 * runs in the background and comes back as stored, conflicting or failed, and only a stored line
 * closes the window.
 */
#include "gui/materials/material_po_window.h"

#include "core/ids.h"
#include "core/text.h"
#include "data/bom/item_store.h"
#include "data/materials/material_po_store.h"
#include "data/materials/source.h"
#include "data/suppliers/supplier_store.h"
#include "domain/bom/item_window_rules.h"
#include "domain/materials/records.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

namespace dmat = domain::materials;

// The form's fields in their grid: key, label key, row, column.
struct MaterialPoField {
    const char* key;
    const char* label_key;
    int row;
    int column;
};
// The first text is both the record field and the key in entries_, the second the translation key.
// Labels are kept by translation key, so two fields sharing one would leave the first label
// without text. Row 6 is taken by the status and the note, which build adds by hand.
constexpr MaterialPoField MATERIAL_PO_FIELDS[] = {
    {"mpo_number", "bom_mpo_no_column", 0, 0},          {"order_date", "order_date", 0, 1},
    {"eta_date", "bom_eta_date_column", 1, 0},          {"supplier_name", "bom_supplier_column", 1, 1},
    {"style_code", "samples_style_column", 2, 0},       {"item_code", "bom_item_code_column", 2, 1},
    {"item_name", "bom_item_name_column", 3, 0},        {"linked_po_numbers", "bom_linked_pos_column", 3, 1},
    {"ordered_qty", "bom_ordered_qty_column", 4, 0},    {"purchase_uom", "bom_purchase_uom_column", 4, 1},
    {"unit_price", "bom_unit_price_column", 5, 0},      {"currency", "bom_currency_column", 5, 1},
};
// Lower case, because fill lowers a stored status before looking it up. The first option is also
// what an unknown status is shown as, in fill and in change_set alike, so a new option belongs
// after it.
const char* const MATERIAL_PO_STATUS_OPTIONS[] = {"draft", "checking", "approved"};

// What the item choices match (code, name and style) and what a choice puts in the entry (the code).
constexpr int ITEM_SEARCH_ROLE = Qt::UserRole + 1;
constexpr int ITEM_CODE_ROLE = Qt::UserRole + 2;
// Index into items_. The completer filters its rows, so a row number of the popup does not tell
// which item it is.
constexpr int ITEM_POSITION_ROLE = Qt::UserRole + 3;

class ItemCompleter : public QCompleter {
public:
    using QCompleter::QCompleter;
    // Decides what lands in the entry when a choice is taken: the code alone, or the name for an
    // item without a code, instead of the longer text the search matches.
    QString pathFromIndex(const QModelIndex& index) const override { return index.data(ITEM_CODE_ROLE).toString(); }
};

// The fields a save compares and sends, beyond the entries.
const char* const OTHER_FIELDS[] = {"status", "note", "item_id"};

}  // namespace

// The id and base_ are set first, since the save and the comparison rest on them. build comes
// before translate and load_choices, because the one writes to the labels and buttons and the
// other ends in the completers made there.
MaterialPoWindow::MaterialPoWindow(MoravelApp& app, QWidget* parent, const std::optional<Record>& row)
    : QDialog(parent), app_(app), is_new_(!row) {
    setObjectName(QStringLiteral("material_po_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // A new line's id is made here: a save sent twice stores it once.
    Record first = row ? *row : dmat::default_material_payload(dmat::MaterialKind::PurchaseOrder);
    if (record_trimmed(first, "record_id").empty()) first["record_id"] = new_hex_id();
    record_id_ = record_trimmed(first, "record_id");
    base_ = first;
    // The tab reaches the window through these three calls: whether anything was edited, what
    // changed against a given base, and how to show a reloaded record with its conflicts. They
    // capture this, and the window owns the tab.
    tab_ = std::make_unique<WindowDetailTab>(
        "material_po", [this] { return has_edits(); }, [this](const Record& base) { return change_set(base); },
        [this](const Record& stored, const std::vector<EditConflict>& conflicts) { fill(stored, &conflicts); });
    build(first);
    translate();
    load_choices();
}

MaterialPoWindow::~MaterialPoWindow() = default;

void MaterialPoWindow::build(const Record& first) {
    setMinimumSize(680, 520);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    heading_ = new QLabel(this);
    set_named_style(heading_, QStringLiteral("Section"));
    outer->addWidget(heading_);

    auto* form = new QWidget(this);
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Puts a label above an input in one grid cell. The label gets no text here; it is kept under
    // its translation key, and translate fills it in.
    auto cell = [&](const char* key, const char* label_key, int row, int column, QWidget* input) {
        auto* box = new QWidget(form);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(8, 0, 8, 12);
        layout->setSpacing(4);
        auto* label = new QLabel(box);
        label->setObjectName(QStringLiteral("material_po_label_%1").arg(QLatin1String(key)));
        label->setBuddy(input);
        labels_[label_key] = label;
        input->setParent(box);
        layout->addWidget(label);
        layout->addWidget(input, 1);
        grid->addWidget(box, row, column);
    };
    for (const auto& field : MATERIAL_PO_FIELDS) {
        auto* entry = new QLineEdit(form);
        entry->setObjectName(QStringLiteral("material_po_%1").arg(QLatin1String(field.key)));
        entries_[field.key] = entry;
        cell(field.key, field.label_key, field.row, field.column, entry);
    }
    status_ = new QComboBox(form);
    status_->setObjectName(QStringLiteral("material_po_status"));
    for (const char* option : MATERIAL_PO_STATUS_OPTIONS) status_->addItem(QLatin1String(option));
    cell("status", "status", 6, 0, status_);
    note_ = new QPlainTextEdit(form);
    note_->setObjectName(QStringLiteral("material_po_note"));
    note_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Room for six lines of text plus a small margin, whatever the font size.
    note_->setMinimumHeight(note_->fontMetrics().lineSpacing() * 6 + 12);
    cell("note", "bom_note_label", 6, 1, note_);
    grid->setRowStretch(6, 1);
    // Row 6 takes the spare height for the note. The added stretch shares that height in the
    // status cell, so the box stays near its label. The cast holds because cell gives each box a
    // QVBoxLayout.
    if (QLayoutItem* status_cell = grid->itemAtPosition(6, 0))
        static_cast<QVBoxLayout*>(status_cell->widget()->layout())->addStretch(1);
    outer->addSpacing(12);
    outer->addWidget(form, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("material_po_save_button"));
    save_->setDefault(true);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("material_po_close_button"));
    buttons->addWidget(save_);
    buttons->addWidget(close_);
    outer->addSpacing(12);
    outer->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    // The choices fill in once the stores are read; typing works before.
    supplier_completer_ = new QCompleter(new QStringListModel(this), this);
    supplier_completer_->setCaseSensitivity(Qt::CaseInsensitive);
    supplier_completer_->setFilterMode(Qt::MatchContains);
    entries_.at("supplier_name")->setCompleter(supplier_completer_);
    item_model_ = new QStandardItemModel(this);
    item_completer_ = new ItemCompleter(item_model_, this);
    // Matching runs on the combined code, name and style, while the popup lists the display text;
    // typing a style therefore finds its items too.
    item_completer_->setCompletionRole(ITEM_SEARCH_ROLE);
    item_completer_->setCaseSensitivity(Qt::CaseInsensitive);
    item_completer_->setFilterMode(Qt::MatchContains);
    entries_.at("item_code")->setCompleter(item_completer_);
    // The index belongs to the completer's filtered model, so its row goes through
    // item_of_completion and is not used on items_ directly.
    connect(item_completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            [this](const QModelIndex& index) {
                if (auto item = item_of_completion(index.row())) choose_item(*item);
            });

    // Needs every input in place, as it looks the entries up with at(), which throws on a missing
    // key. Without conflicts it overwrites all fields.
    fill(first, nullptr);
    fit_window(this, QSize(760, 560));
}

// Can be run again after a language change: it touches only the title, labels and buttons, never
// the typed values.
void MaterialPoWindow::translate() {
    const QString title = app_.t("bom_material_po_title");
    setWindowTitle(title);
    heading_->setText(title);
    for (const auto& [key, label] : labels_)
        if (label) label->setText(app_.t(key));
    save_->setText(app_.t("save"));
    close_->setText(app_.t("close"));
}

// With conflicts given, this merges field by field. Say the base has quantity 100 and price 5, the
// user typed 120 and 6, and someone else stored quantity 110: the quantity is in conflict and
// becomes 110, the price is not and stays 6. Edits are recognised against base_, so base_ must
// still be the old record while this runs; with the new one in place, untouched fields would look
// edited and keep outdated values.
void MaterialPoWindow::fill(const Record& record, const std::vector<EditConflict>* conflicts) {
    // After a reload the user's edits of fields nobody else changed stay.
    auto keeps = [&](const std::string& key) {
        if (!conflicts) return false;
        const bool edited = field_text(key) != record_trimmed(base_, key);
        return edited && !detail_path_conflicts(Json::array({key}), *conflicts);
    };
    for (const auto& field : MATERIAL_PO_FIELDS)
        if (!keeps(field.key)) entries_.at(field.key)->setText(qs(record_trimmed(record, field.key)));
    if (!keeps("status")) {
        const QString status = qs(to_lower_ascii(record_trimmed(record, "status")));
        // findText gives -1 for a status outside the options, and the box then falls back to the
        // first, draft.
        const int at = status_->findText(status);
        status_->setCurrentIndex(at < 0 ? 0 : at);
    }
    if (!keeps("note")) note_->setPlainText(qs(record_trimmed(record, "note")));
    if (!keeps("item_id")) item_id_ = record_trimmed(record, "item_id");
}

// The single reading of the inputs, used for comparing and for saving, so both see the same
// trimmed text. An unknown key reads as empty.
std::string MaterialPoWindow::field_text(const std::string& key) const {
    if (key == "status") return status_->currentText().toStdString();
    if (key == "note") return trim(note_->toPlainText().toStdString());
    if (key == "item_id") return item_id_;
    auto it = entries_.find(key);
    return it == entries_.end() || !it->second ? std::string() : trim(it->second->text().toStdString());
}

QLineEdit* MaterialPoWindow::entry(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.data();
}

// Starts from the base so that fields without an input here are carried along into the stored
// record. The id is written last and comes from record_id_, whatever the base holds.
Record MaterialPoWindow::values() const {
    Record record = base_;
    for (const auto& field : MATERIAL_PO_FIELDS) record[field.key] = field_text(field.key);
    for (const char* key : OTHER_FIELDS) record[key] = field_text(key);
    record["record_id"] = record_id_;
    return record;
}

bool MaterialPoWindow::has_edits() const { return !change_set(base_).edits.empty(); }

// Compares with what the form would show for the base, not with the raw record, so opening and
// saving untouched yields no edits. A stored quantity " 25 " shows as "25" and is no change;
// typing 30 gives an edit from " 25 " to "30", with the raw value as the old one.
DetailChangeSet MaterialPoWindow::change_set(const Record& base) const {
    DetailChangeSet change;
    auto add = [&](const std::string& key) {
        const std::string now = field_text(key);
        // A base compares as the form showed it: trimmed, and the status as chosen.
        std::string shown = record_trimmed(base, key);
        if (key == "status") {
            shown = to_lower_ascii(shown);
            // A status the box does not offer was shown as draft. With "closed" stored, leaving
            // draft in the box is therefore no edit, while picking checking is one.
            if (status_->findText(qs(shown)) < 0) shown = MATERIAL_PO_STATUS_OPTIONS[0];
        }
        if (now == shown) return;
        change.edits.cells.push_back(
            {Json::array({key}), base.value(key, Json()), Json(now), dmat::material_field_label(key)});
    };
    for (const auto& field : MATERIAL_PO_FIELDS) add(field.key);
    for (const char* key : OTHER_FIELDS) add(key);
    return change;
}

// Overwrites the four entries and the hidden item id together, so the id matches the texts. The
// price, quantity and supplier stay as typed.
void MaterialPoWindow::choose_item(const Record& item) {
    entries_.at("item_code")->setText(qs(record_trimmed(item, "item_code")));
    entries_.at("item_name")->setText(qs(record_trimmed(item, "item_name")));
    entries_.at("style_code")->setText(qs(record_trimmed(item, "style_code")));
    // The purchase unit wins; the item's general unit is used only when the purchase unit is
    // empty.
    std::string unit = record_trimmed(item, "purchase_uom");
    if (unit.empty()) unit = record_trimmed(item, "uom");
    entries_.at("purchase_uom")->setText(qs(unit));
    item_id_ = record_trimmed(item, "item_id");
}

// Goes from the filtered row to the item by the position stored on the choice. If the typed text
// matches only items 3 and 7, row 1 carries position 7 and yields items_[7]. A row out of range
// has no position and yields nothing.
std::optional<Record> MaterialPoWindow::item_of_completion(int row) const {
    QAbstractItemModel* shown = item_completer_->completionModel();
    const QVariant position = shown->index(row, 0).data(ITEM_POSITION_ROLE);
    if (!position.isValid()) return std::nullopt;
    const int at = position.toInt();
    if (at < 0 || std::size_t(at) >= items_.size()) return std::nullopt;
    return items_[std::size_t(at)];
}

void MaterialPoWindow::load_choices() {
    // The window may be closed and deleted before a store answers; the guarded pointer is then
    // null and the rows are dropped.
    QPointer<MaterialPoWindow> self(this);
    // Each store is read on the runner when no page loaded it; the form is usable meanwhile.
    app_.records<data::suppliers::SupplierStore>().read([self](const data::Snapshot& rows) {
        if (self) self->take_suppliers(rows);
    });
    app_.records<data::bom::BomItemStore>().read([self](const data::Snapshot& rows) {
        if (self) self->take_items(rows);
    });
}

void MaterialPoWindow::take_suppliers(const data::Snapshot& rows) {
    std::vector<Record> suppliers;
    suppliers.reserve(rows->rows.size());
    for (const auto& row : rows->rows) suppliers.push_back(*row);
    QStringList names;
    for (const auto& name : domain::bom::bom_supplier_choice_names(suppliers, field_text("supplier_name")))
        names << qs(name);
    // build gave the completer this string list model, which makes the cast hold. Changing its
    // list keeps the completer attached to the entry.
    static_cast<QStringListModel*>(supplier_completer_->model())->setStringList(names);
    // The count starts at 2 and each store takes one off, so choices_ready turns true after both,
    // in whichever order they land.
    --choices_pending_;
}

// Rebuilds the model and items_ in step, as each choice refers to its item by position.
void MaterialPoWindow::take_items(const data::Snapshot& rows) {
    items_.clear();
    item_model_->clear();
    for (const auto& row : rows->rows) {
        const Record& item = *row;
        const std::string code = record_trimmed(item, "item_code");
        const std::string name = record_trimmed(item, "item_name");
        if (code.empty() && name.empty()) continue;
        const std::string style = record_trimmed(item, "style_code");
        // An item with code A12, name Zip and style S7 reads "A12 - Zip (S7)"; without a code it
        // reads "Zip (S7)".
        std::string shown = code.empty() ? name : name.empty() ? code : code + " - " + name;
        if (!style.empty()) shown += " (" + style + ")";
        auto* choice = new QStandardItem(qs(shown));
        choice->setEditable(false);
        choice->setData(qs(code + " " + name + " " + style), ITEM_SEARCH_ROLE);
        choice->setData(qs(code.empty() ? name : code), ITEM_CODE_ROLE);
        // Taken before the item is appended, so it is the index the item is about to get. Rows
        // skipped above leave no gap: if the second of three is skipped, the third gets position
        // 1.
        choice->setData(int(items_.size()), ITEM_POSITION_ROLE);
        item_model_->appendRow(choice);
        items_.push_back(item);
    }
    --choices_pending_;
}

void MaterialPoWindow::message(const QString& text) {
    const QString title = app_.t("warning_title");
    if (show_message) return show_message(title, text);
    QMessageBox::warning(this, title, text);
}

// Refuses a line with neither item code nor name, closes at once when a stored line has no edits,
// and otherwise sends the work off and returns. The result arrives in landed.
void MaterialPoWindow::save() {
    if (saving_) return;
    if (field_text("item_code").empty() && field_text("item_name").empty()) {
        message(app_.t("bom_item_code_or_name_required_warning"));
        return;
    }
    DetailChangeSet change = change_set(base_);
    if (!is_new_ && change.edits.empty()) {
        accept();
        return;
    }
    // Blocks a second save until landed clears it.
    saving_ = true;
    DetailStore store;
    if (is_new_)
        store = [record = values()](const data::DataContext& ctx, const RecordEdits&) {
            return data::materials::create_material_document_in_source(ctx, dmat::MaterialKind::PurchaseOrder, record);
        };
    else
        store = [id = record_id_](const data::DataContext& ctx, const RecordEdits& edits) {
            return data::materials::edit_material_document_in_source(ctx, dmat::MaterialKind::PurchaseOrder, id, edits);
        };
    QPointer<MaterialPoWindow> self(this);
    // Taken here because the callback may run after the window is gone, when app_ can no longer be
    // reached through it.
    auto* records = &app_.records<data::materials::MaterialPoStore>();
    // Bound to the app, not the window: a line stored reaches the store also when the window went meanwhile.
    run_detail_save(
        app_, &app_, std::move(change), std::move(store), {},
        [self, records](const DetailSaveOutcome& outcome) {
            if (outcome.stored) records->upsert({outcome.saved});
            if (self) self->landed(outcome);
        },
        this);
}

// Clears the saving mark first, so the user can save again after a conflict or failure.
void MaterialPoWindow::landed(const DetailSaveOutcome& outcome) {
    saving_ = false;
    last_outcome_ = outcome;
    if (outcome.stored) {
        // The window takes over the stored line before saved is called, so a callback that asks it
        // sees the new state. accept comes last, as it closes the window.
        base_ = outcome.saved;
        is_new_ = false;
        if (saved) saved(outcome.saved);
        accept();
        return;
    }
    if (!outcome.conflicts.empty()) {
        // Nothing was stored; Reload shows the stored line and keeps the other edits.
        auto* records = &app_.records<data::materials::MaterialPoStore>();
        // The shown record becomes the new base, so the next save compares with the line as it now
        // stands and sends that as the old values. Keeping the old base would run into the same
        // conflict again. The line store gets the record too, so other views catch up.
        show_detail_save_conflicts(this, *tab_, outcome, Record(outcome.current), [this, records](const Record& shown) {
            base_ = shown;
            records->upsert({shown});
        });
        return;
    }
    // The form stays open with what was typed.
    message(qs(outcome.detail.empty() ? outcome.error : outcome.detail));
}

}  // namespace moravel::gui
