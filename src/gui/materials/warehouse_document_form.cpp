/*
 * Holds a warehouse document between the record it was opened with and the text its controls show,
 * and sends the difference to be stored. A derived form calls build_fields, which makes the
 * controls and keeps in shown_ the text each starts with; has_edits and the change set compare the
 * controls with that baseline. save refuses bad input, runs the request through run_detail_save
 * and gets the answer in landed, which updates the kind's store and closes, or keeps the form open
 * with a message. show_record moves the baseline when a newer stored record is taken over.
 */
#include "gui/materials/warehouse_document_form.h"

#include "core/ids.h"
#include "core/text.h"
#include "data/materials/warehouse_stores.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/qt_text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace materials = domain::materials;
using materials::MaterialKind;

// One set of hooks for the whole process, made at the first call; a hook left empty means the real
// message box is shown.
WarehouseDialogs& warehouse_dialogs() {
    static WarehouseDialogs dialogs;
    return dialogs;
}

void warehouse_warn(QWidget* owner, const QString& title, const QString& text) {
    if (warehouse_dialogs().warn) return warehouse_dialogs().warn(owner, title, text);
    QMessageBox::warning(owner, title, text);
}

// Any answer but Yes counts as no, closing the box included.
bool warehouse_ask(QWidget* owner, const QString& title, const QString& text) {
    if (warehouse_dialogs().ask) return warehouse_dialogs().ask(owner, title, text);
    return QMessageBox::question(owner, title, text) == QMessageBox::Yes;
}

// A purchase order has no store in this switch, so that kind is passed over without an error.
void warehouse_store_upsert(MoravelApp& app, MaterialKind kind, const Record& record) {
    switch (kind) {
    case MaterialKind::Receipt: app.records<data::materials::GoodsReceiptStore>().upsert({record}); break;
    case MaterialKind::Issue: app.records<data::materials::MaterialIssueStore>().upsert({record}); break;
    case MaterialKind::Warehouse: app.records<data::materials::WarehouseStore>().upsert({record}); break;
    case MaterialKind::PurchaseOrder: break;
    }
}

// Callers use this once the server has deleted the record or no longer has it; no request is sent
// from here.
void warehouse_store_remove(MoravelApp& app, MaterialKind kind, const std::string& id) {
    switch (kind) {
    case MaterialKind::Receipt: app.records<data::materials::GoodsReceiptStore>().remove({id}); break;
    case MaterialKind::Issue: app.records<data::materials::MaterialIssueStore>().remove({id}); break;
    case MaterialKind::Warehouse: app.records<data::materials::WarehouseStore>().remove({id}); break;
    case MaterialKind::PurchaseOrder: break;
    }
}

// The functions given to tab_ work on fields_, shown_ and the controls, which stay empty until the
// derived constructor calls build_fields.
WarehouseDocumentForm::WarehouseDocumentForm(MoravelApp& app, MaterialKind kind, Record record, bool is_new,
                                             QWidget* parent)
    : QDialog(parent),
      app_(app),
      kind_(kind),
      record_(std::move(record)),
      is_new_(is_new),
      tab_(
          "fields", [this] { return has_edits(); },
          [this](const Record& base) {
              // One cell for each field whose trimmed text differs from its baseline, with the
              // base record's value as the old side. A note shown as "A" that now reads "B" gives
              // the path ["note"], the base's stored note, "B" and the field's label.
              DetailChangeSet change;
              for (const auto& field : fields_) {
                  if (field.control == Control::Shown) continue;
                  const std::string now = text(field.key);
                  if (now == shown_[field.key]) continue;
                  change.edits.cells.push_back({Json::array({field.key}), base.value(field.key, Json()), Json(now),
                                                materials::material_field_label(field.key)});
              }
              return change;
          },
          [this](const Record& stored, const std::vector<EditConflict>& conflicts) { show_record(stored, &conflicts); }) {
    // Closing the form deletes it, so whoever keeps it beyond the current call needs a guarded
    // pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // The key lookups below need an object; a null or other non-object record becomes an empty
    // one.
    if (!record_.is_object()) record_ = Record::object();
    // A new document keeps the id made now: a save sent twice stores it once.
    const char* id_key = materials::material_kind_info(kind_).id_key;
    if (trim(json_text(record_.value(id_key, Json()))).empty()) record_[id_key] = new_hex_id();
}

std::string WarehouseDocumentForm::id() const {
    return trim(json_text(record_.value(materials::material_kind_info(kind_).id_key, Json())));
}

// Null for an unknown key and also for a control of another type, so the result needs a check.
QLineEdit* WarehouseDocumentForm::line(const std::string& key) const {
    auto it = controls_.find(key);
    return it == controls_.end() ? nullptr : qobject_cast<QLineEdit*>(it->second);
}

QComboBox* WarehouseDocumentForm::choice(const std::string& key) const {
    auto it = controls_.find(key);
    return it == controls_.end() ? nullptr : qobject_cast<QComboBox*>(it->second);
}

// An unknown key reads as empty, just like a field left blank. The text is trimmed here and the
// stored value in shown_value, so a space typed at the end does not count as an edit.
std::string WarehouseDocumentForm::text(const std::string& key) const {
    auto it = controls_.find(key);
    if (it == controls_.end()) return {};
    if (auto* entry = qobject_cast<QLineEdit*>(it->second)) return trim(entry->text().toStdString());
    if (auto* box = qobject_cast<QComboBox*>(it->second)) return trim(box->currentText().toStdString());
    if (auto* text = qobject_cast<QPlainTextEdit*>(it->second)) return trim(text->toPlainText().toStdString());
    if (auto* label = qobject_cast<QLabel*>(it->second)) return trim(label->text().toStdString());
    return {};
}

void WarehouseDocumentForm::set_text(const std::string& key, const std::string& value) {
    auto it = controls_.find(key);
    if (it == controls_.end()) return;
    const QString shown = qs(value);
    if (auto* entry = qobject_cast<QLineEdit*>(it->second)) entry->setText(shown);
    else if (auto* box = qobject_cast<QComboBox*>(it->second)) {
        // findText compares the whole text with its case: "rm" does not find "RM" and is added as
        // an entry of its own.
        int at = box->findText(shown);
        if (at < 0 && !shown.isEmpty()) {
            box->addItem(shown);  // a code stored before the list held it stays as it is
            at = box->count() - 1;
        }
        // An empty value finds no entry in a list without a blank one, and index -1 then leaves
        // the box showing nothing instead of the first code.
        box->setCurrentIndex(at);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(it->second)) text->setPlainText(shown);
    else if (auto* label = qobject_cast<QLabel*>(it->second)) label->setText(shown);
}

void WarehouseDocumentForm::set_choices(const std::string& key, const std::vector<std::string>& choices) {
    QComboBox* box = choice(key);
    if (!box) return;
    // Clearing the list and adding the first entry both move the current index, so the text is
    // taken first and put back by set_text, which adds it again if the new list lacks it. With
    // "OLD" shown and the new list MAIN, RM, the box ends with three entries and still shows
    // "OLD", so codes that arrive late do not look like an edit.
    const QString now = box->currentText();
    // Listeners hear nothing of the passing states while the list is rebuilt; set_text runs after
    // the unblocking, so a changed index is announced as usual.
    box->blockSignals(true);
    box->clear();
    for (const auto& entry : choices) box->addItem(qs(entry));
    box->blockSignals(false);
    set_text(key, now.toStdString());
}

// The control type is looked up in fields_, so a date field must be registered there before this
// is asked, or its value comes back in the stored form.
std::string WarehouseDocumentForm::shown_value(const std::string& key, const Record& from) const {
    std::string value = trim(json_text(from.value(key, Json())));
    for (const auto& field : fields_)
        if (field.key == key && field.control == Control::Date) return materials::material_display_date(value);
    return value;
}

// The heading copies the window title once, so the derived form must set the title before this
// call. The grid is returned without a parent and belongs to no layout until the caller adds it to
// one.
QGridLayout* WarehouseDocumentForm::heading_and_field_grid(QVBoxLayout* layout) {
    auto* heading = new QLabel(windowTitle(), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSize(11);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 8, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// The returned row is one past the lowest row used. With first_row 2 and fields in rows 0 and 1,
// the cells land in grid rows 2 and 3, and 4 comes back. Hidden fields take no row, so a list of
// nothing else returns first_row itself.
int WarehouseDocumentForm::build_fields(QGridLayout* grid, const std::vector<Field>& fields, int first_row) {
    int last = first_row;
    for (const auto& field : fields) {
        fields_.push_back(field);
        if (field.control == Control::Hidden) {
            // A hidden field is a real line edit without a cell, so text, set_text and the change
            // set treat it like a typed field.
            auto* unseen = new QLineEdit(this);
            unseen->setObjectName(qs(field.key));
            unseen->hide();
            controls_[field.key] = unseen;
            continue;
        }
        auto* cell = new QWidget(this);
        cell->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // a field keeps its height
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(8, 0, 8, 12);
        column->setSpacing(4);
        auto* label = new QLabel(field.label, cell);
        column->addWidget(label);
        QWidget* control = nullptr;
        switch (field.control) {
        case Control::Line:
        case Control::Date: {
            auto* entry = new QLineEdit(cell);
            // A date stays an ordinary line edit with a picker bound to it, so line and text work
            // on it as on other entries.
            if (field.control == Control::Date) bind_date_entry_picker(app_.widget_host(), entry);
            control = entry;
            break;
        }
        case Control::Choice: control = new QComboBox(cell); break;
        case Control::Note: {
            auto* text = new QPlainTextEdit(cell);
            text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            // Six text lines plus 12 pixels: a line spacing of 16 gives 6 * 16 + 12 = 108.
            text->setFixedHeight(text->fontMetrics().lineSpacing() * 6 + 12);
            note_ = text;
            control = text;
            break;
        }
        // Hidden fields left the loop body above, so only Shown gets here.
        case Control::Hidden:
        case Control::Shown: {
            auto* shown = new QLineEdit(cell);
            shown->setReadOnly(true);
            control = shown;
            break;
        }
        }
        control->setObjectName(qs(field.key));
        label->setBuddy(control);
        column->addWidget(control);
        controls_[field.key] = control;
        const int row = first_row + field.row;
        if (field.control == Control::Note) grid->addWidget(cell, row, 0, 1, 2);
        else grid->addWidget(cell, row, field.column);
        last = std::max(last, row + 1);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    for (const auto& field : fields) {
        // This needs the first loop finished, because shown_value searches fields_ and set_text
        // searches controls_. While a derived constructor is running, the virtual shown_value
        // resolves to that class's version and not to one derived further.
        shown_[field.key] = shown_value(field.key, record_);
        set_text(field.key, shown_[field.key]);
    }
    return last;
}

QWidget* WarehouseDocumentForm::build_buttons(const QString& save_text, const QString& close_text) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 12, 8, 0);
    layout->addStretch(1);
    save_ = new QPushButton(save_text, row);
    save_->setObjectName(QStringLiteral("save_button"));
    // Enter in a line edit presses the default button, so it saves.
    save_->setDefault(true);
    close_ = new QPushButton(close_text, row);
    close_->setObjectName(QStringLiteral("close_button"));
    layout->addWidget(save_);
    layout->addWidget(close_);
    // The lambda drops the signal's bool, so a click saves with the empty accept_received.
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    return row;
}

// Hidden fields count as well, so a value set by code is an edit too. shown_.at throws for a field
// without a baseline, so this may run only after build_fields has finished.
bool WarehouseDocumentForm::has_edits() const {
    for (const auto& field : fields_)
        if (field.control != Control::Shown && text(field.key) != shown_.at(field.key)) return true;
    return false;
}

QString WarehouseDocumentForm::warning_title() const { return app_.t("warning_title"); }

// The quantity check covers just the two named keys and only where the form has such a field. For
// documents other than warehouses one of item code and item name is enough; a form without these
// fields would read both as empty and be refused.
std::optional<QString> WarehouseDocumentForm::refusal() const {
    for (const auto& field : fields_) {
        const std::string& key = field.key;
        if (key != "issued_qty" && key != "received_qty") continue;
        // "30,5" is no quantity: refused naming the field, the text kept.
        if (!materials::material_quantity_e4(text(key)))
            return QStringLiteral("%1 must be a number of at least 0 with at most four decimals (a point, no thousands "
                                  "separators): \"%2\".")
                .arg(field.label, qs(text(key)));
    }
    if (kind_ != MaterialKind::Warehouse && text("item_code").empty() && text("item_name").empty())
        return QStringLiteral("Please fill at least item code or item name.");
    return std::nullopt;
}

void WarehouseDocumentForm::save(const std::string& accept_received) {
    // A second press while a save is on its way does nothing.
    if (detail_save_running(this)) return;
    if (auto refused = refusal()) return warehouse_warn(this, warning_title(), *refused);
    DetailChangeSet change = tab_.change_set(record_);
    // An unchanged stored document just closes. A new one is sent even when untouched, as nothing
    // of it is stored yet, and so is an accepted over-receipt without field edits.
    if (!is_new_ && change.edits.empty() && accept_received.empty()) {
        close();
        return;
    }
    // Creating sends the whole record: the opening values, the id and keys without a field
    // included, overlaid with the controls' text. An edit leaves it unused and sends only the
    // changed cells.
    Record whole = record_;
    for (const auto& field : fields_)
        if (field.control != Control::Shown) whole[field.key] = text(field.key);
    // The request works on copies, since it runs on the runner, where the form and its widgets
    // must not be touched.
    const MaterialKind kind = kind_;
    const std::string id = this->id();
    const bool creating = is_new_;
    run_detail_save(
        app_, this, std::move(change),
        [kind, id, creating, whole, accept_received](const data::DataContext& ctx, const RecordEdits& edits) {
            if (creating) return data::materials::create_material_document_accepting(ctx, kind, whole, accept_received);
            return data::materials::edit_material_document_accepting(ctx, kind, id, edits, accept_received);
        },
        {}, [this](const DetailSaveOutcome& outcome) { landed(outcome); }, this);
}

// Without conflicts each field takes the stored value, and whatever was typed is replaced. With
// them, an edited field gives way only if it is among the conflicts.
void WarehouseDocumentForm::show_record(const Record& stored, const std::vector<EditConflict>* conflicts) {
    for (const auto& field : fields_) {
        // This has to be worked out before the baseline moves on the next line. If "A" was shown,
        // "B" typed and "A" is still stored, the field keeps "B" and remains an edit; if the
        // stored value has itself become "B", the text stays but is no longer an edit.
        const bool edited = text(field.key) != shown_[field.key];
        shown_[field.key] = shown_value(field.key, stored);
        // After a reload the user's edits of fields nobody else changed stay.
        if (conflicts && edited && !detail_path_conflicts(Json::array({field.key}), *conflicts)) continue;
        set_text(field.key, shown_[field.key]);
    }
    // The new record is the base of the next change set, so edits that were kept are sent against
    // the values just read.
    record_ = stored;
}

void WarehouseDocumentForm::landed(const DetailSaveOutcome& outcome) {
    last_outcome_ = outcome;
    // The store and after_save get the saved record before close, which starts the form's
    // deletion.
    if (outcome.stored) {
        is_new_ = false;
        record_ = outcome.saved;
        warehouse_store_upsert(app_, kind_, outcome.saved);
        if (after_save) after_save(outcome.saved);
        close();
        return;
    }
    // The derived form sees a failure first, so its own question replaces the general messages
    // below.
    if (take_failure(outcome)) return;
    const char* id_key = materials::material_kind_info(kind_).id_key;
    // Reloading needs a stored record to show; a conflict answer without one falls through to the
    // plain warnings.
    if (!outcome.conflicts.empty() && outcome.current.is_object() && outcome.current.contains(id_key)) {
        // Nothing was stored: the fields are named, Reload keeps the user's other edits.
        show_detail_save_conflicts(this, tab_, outcome, outcome.current, [this](const Record& shown) {
            warehouse_store_upsert(app_, kind_, shown);
        });
        return;
    }
    if (outcome.status == 404) {
        warehouse_warn(this, warning_title(), app_.t("warehouse_record_deleted"));
        return;
    }
    // The form stays open with what was typed.
    warehouse_warn(this, warning_title(), qs(outcome.detail.empty() ? outcome.error : outcome.detail));
}

}  // namespace moravel::gui
