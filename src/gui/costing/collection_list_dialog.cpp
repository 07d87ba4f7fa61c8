/*
 * Loads a list of collections in the background, shows it as a table with tick boxes, and lets the
 * user add or edit one entry at a time through a small form. Two copies of the list drive it: one
 * stays as it was read, the other takes the ticks, and a save is worked out from the difference
 * plus the form. Reads and writes run on the runner with a data snapshot, and their results come
 * back as rows or an error text. Saving is shut until the first read succeeds and while another
 * save is under way. A successful save replaces both copies with the stored rows, so the next
 * comparison starts from there.
 */
#include "gui/costing/collection_list_dialog.h"

#include "core/record_edits.h"
#include "core/text.h"
#include "data/collections.h"
#include "domain/costing/collection_registry.h"
#include "data/costing/collection_registry.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

constexpr int ACTIVE_COLUMN = 0;

// A read or a save of the registry, as it lands on the user-interface thread.
struct RegistryOutcome {
    // Meaningful only when the error is empty; the callbacks test the error before they touch the
    // rows.
    Json rows;
    std::string error;  // empty: it worked
};

// The order is also the order of the combo box, so index 0, which an emptied form selects, is
// "lady", the same code the label functions fall back to.
const char* const GENDER_CODES[] = {"lady", "men", "unisex"};

// A non-object entry, a missing key and a null all read as an empty string, so callers can compare
// and display fields without checking the shape of the row first.
std::string entry_field(const Json& entry, const char* key) {
    return entry.is_object() && entry.contains(key) && !entry[key].is_null() ? trim(json_text(entry[key])) : std::string();
}

// Active is the default: an entry without the key counts as ticked, and only a stored false
// unticks it.
bool entry_is_active(const Json& entry) {
    return !entry.is_object() || !entry.contains("active") || entry["active"] != false;
}

// Expects the prefix already in upper case, since only the row's side is converted here. The first
// match wins, and the pointer refers into the given list, so it holds only while that list is left
// unchanged.
const Json* entry_with_prefix(const Json& rows, const std::string& prefix) {
    for (const Json& row : rows)
        if (to_upper_ascii(entry_field(row, "prefix")) == prefix) return &row;
    return nullptr;
}

}  // namespace

QString collection_gender_label(const MoravelApp& app, const std::string& code) {
    std::string lower = to_lower_ascii(trim(code));
    if (lower == "men") return app.t("collection_list_gender_men");
    if (lower == "unisex") return app.t("collection_list_gender_unisex");
    return app.t("collection_list_gender_lady");
}

std::string collection_gender_from_label(const MoravelApp& app, const QString& text) {
    const QString wanted = text.trimmed().toLower();
    // Each code is tried both as itself and as its label in the current language, ignoring case
    // and outer blanks, so " Men " gives "men" whatever the language is.
    for (const char* code : GENDER_CODES) {
        if (wanted == QString::fromLatin1(code) || wanted == collection_gender_label(app, code).trimmed().toLower())
            return code;
    }
    return "lady";
}

CollectionListDialog::CollectionListDialog(MoravelApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    title_ = new QLabel(this);
    QFont title_font(QStringLiteral("Segoe UI"), 14);
    title_font.setBold(true);
    title_->setFont(title_font);
    subtitle_ = new QLabel(this);
    subtitle_->setWordWrap(true);
    subtitle_->setMaximumWidth(560);
    subtitle_->setProperty("muted", true);
    layout->addWidget(title_);
    layout->addWidget(subtitle_);

    table_ = new QTableWidget(0, 4, this);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Must follow the call above, which sets the mode of all columns at once; the collection name
    // then takes the width the three fixed columns leave.
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table_->setColumnWidth(0, 70);
    table_->setColumnWidth(2, 120);
    table_->setColumnWidth(3, 120);
    // Room for ten rows of default height plus the header.
    table_->setMinimumHeight(table_->verticalHeader()->defaultSectionSize() * 10 + table_->horizontalHeader()->sizeHint().height());
    layout->addWidget(table_, 1);

    auto* form = new QHBoxLayout;
    collection_label_ = new QLabel(this);
    collection_ = new QLineEdit(this);
    gender_label_ = new QLabel(this);
    gender_ = new QComboBox(this);
    gender_->setMinimumContentsLength(14);
    prefix_label_ = new QLabel(this);
    prefix_ = new QLineEdit(this);
    prefix_->setMaximumWidth(prefix_->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 10);
    form->addWidget(collection_label_);
    form->addWidget(collection_, 1);
    form->addWidget(gender_label_);
    form->addWidget(gender_);
    form->addWidget(prefix_label_);
    form->addWidget(prefix_);
    layout->addLayout(form);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setMaximumWidth(560);
    status_->setStyleSheet(QStringLiteral("color: #8a4b1f;"));
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    add_ = new QPushButton(this);
    edit_ = new QPushButton(this);
    save_ = new QPushButton(this);
    close_ = new QPushButton(this);
    buttons->addWidget(add_);
    buttons->addWidget(edit_);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, &CollectionListDialog::add_entry);
    connect(edit_, &QPushButton::clicked, this, &CollectionListDialog::edit_entry);
    connect(save_, &QPushButton::clicked, this, &CollectionListDialog::save_entry);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(table_, &QTableWidget::cellChanged, this, &CollectionListDialog::on_item_changed);

    // Needs the widgets created above, because it sets their texts, and it also fills the gender
    // box, which is empty until now.
    translate();
    set_dialog_status(app_.t("collection_list_new_status"));
    setMinimumSize(760, 500);
    app_.center_dialog(this, 760, 500);

    // Nothing can be saved before the registry is read.
    save_->setEnabled(false);
    // The work function uses only the captured snapshot and no widgets; an exception becomes the
    // outcome's text, so the callback has one place to tell failure from success.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            RegistryOutcome outcome;
            try {
                outcome.rows = data::load_collection_registry_from_source(*ctx).rows;
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](RegistryOutcome outcome) {
            // After a failed read the loaded flag stays false and Save stays disabled, so an
            // unread registry is never saved over; the dialog itself does not read again.
            if (!outcome.error.empty()) {
                set_dialog_status(qs(outcome.error));
                return;
            }
            loaded_ = true;
            save_->setEnabled(true);
            show_registry(outcome.rows, std::nullopt);
        });
}

void CollectionListDialog::translate() {
    setWindowTitle(app_.t("collection_list_title"));
    title_->setText(app_.t("collection_list_title"));
    subtitle_->setText(app_.t("collection_list_subtitle"));
    table_->setHorizontalHeaderLabels({app_.t("collection_list_select"), app_.t("collection_list_collection"),
                                       app_.t("collection_list_gender"), app_.t("collection_list_prefix")});
    collection_label_->setText(app_.t("collection_list_collection"));
    gender_label_->setText(app_.t("collection_list_gender"));
    prefix_label_->setText(app_.t("collection_list_prefix"));
    // Clearing the box loses its selection, so the index is remembered and put back. On the first
    // call the box is empty, the index is -1, and 0 is chosen instead.
    const int chosen = gender_->currentIndex();
    gender_->clear();
    for (const char* code : GENDER_CODES) gender_->addItem(collection_gender_label(app_, code), QString::fromLatin1(code));
    gender_->setCurrentIndex(chosen < 0 ? 0 : chosen);
    add_->setText(app_.t("collection_list_add"));
    edit_->setText(app_.t("collection_list_edit"));
    save_->setText(app_.t("collection_list_save"));
    close_->setText(app_.t("collection_list_close"));
}

QString CollectionListDialog::status_text() const { return status_->text(); }

void CollectionListDialog::set_dialog_status(const QString& text) { status_->setText(text); }

void CollectionListDialog::show_registry(const Json& stored, std::optional<int> select) {
    // Anything but an array is treated as an empty list. Both copies start equal, so no tick
    // counts as changed until the user changes one.
    seen_ = stored.is_array() ? stored : Json::array();
    working_ = seen_;
    redraw(select);
}

void CollectionListDialog::redraw(std::optional<int> select) {
    // Putting an item into the table emits cellChanged. Without this flag each tick drawn here
    // would be handled as a user's click, writing "active" into the entry and moving the
    // selection.
    redrawing_ = true;
    table_->setRowCount(static_cast<int>(working_.size()));
    for (int row = 0; row < static_cast<int>(working_.size()); ++row) {
        const Json& entry = working_[static_cast<std::size_t>(row)];
        auto* tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        tick->setCheckState(entry_is_active(entry) ? Qt::Checked : Qt::Unchecked);
        table_->setItem(row, ACTIVE_COLUMN, tick);
        auto text_item = [](const QString& text, Qt::Alignment align) {
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment(align | Qt::AlignVCenter);
            return item;
        };
        table_->setItem(row, 1, text_item(qs(entry_field(entry, "collection")), Qt::AlignLeft));
        table_->setItem(row, 2, text_item(collection_gender_label(app_, entry_field(entry, "gender")), Qt::AlignHCenter));
        table_->setItem(row, 3, text_item(qs(entry_field(entry, "prefix")), Qt::AlignHCenter));
    }
    redrawing_ = false;
    // Without a row, or with one outside the table, the selection, scroll position and focus are
    // left alone.
    if (select && *select >= 0 && *select < table_->rowCount()) {
        table_->selectRow(*select);
        table_->scrollToItem(table_->item(*select, 1));
        table_->setFocus();
    }
}

void CollectionListDialog::on_item_changed(int row, int column) {
    if (redrawing_ || column != ACTIVE_COLUMN || row < 0 || row >= static_cast<int>(working_.size())) return;
    // Kept in the working list only: the next save stores it.
    working_[static_cast<std::size_t>(row)]["active"] = table_->item(row, column)->checkState() == Qt::Checked;
    // Selecting the clicked row makes a following Edit act on it, since a selection goes before
    // ticks there.
    table_->selectRow(row);
}

void CollectionListDialog::clear_form() {
    // With no row being edited, the next save adds an entry instead of changing one.
    editing_.reset();
    collection_->clear();
    prefix_->clear();
    gender_->setCurrentIndex(0);
}

void CollectionListDialog::add_entry() {
    clear_form();
    set_dialog_status(app_.t("collection_list_new_status"));
}

void CollectionListDialog::edit_entry() {
    // A selected row wins. Without one, a tick decides only if it is the single one: ticks on rows
    // 1 and 3 choose nothing and the user is asked to select one.
    std::optional<int> chosen;
    const auto selected = table_->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        chosen = selected.first().row();
    } else {
        std::vector<int> ticked;
        for (int row = 0; row < table_->rowCount(); ++row)
            if (table_->item(row, ACTIVE_COLUMN) && table_->item(row, ACTIVE_COLUMN)->checkState() == Qt::Checked)
                ticked.push_back(row);
        if (ticked.size() == 1) chosen = ticked.front();
    }
    if (!chosen || *chosen >= static_cast<int>(working_.size())) {
        set_dialog_status(app_.t("collection_list_select_one"));
        return;
    }
    const Json& entry = working_[static_cast<std::size_t>(*chosen)];
    collection_->setText(qs(entry_field(entry, "collection")));
    prefix_->setText(qs(entry_field(entry, "prefix")));
    gender_->setCurrentText(collection_gender_label(app_, entry_field(entry, "gender")));
    // Remembered as an index into the working list; it makes the next save an edit and exempts
    // this row from the duplicate check.
    editing_ = *chosen;
    set_dialog_status(app_.t("collection_list_edit_status"));
    redraw(*chosen);
}

Json CollectionListDialog::changes_of_save(const Json& entry) const {
    Json changes = Json::array();
    // Ticks that differ from the registry as read, each against the entry as read.
    for (const Json& mine : working_) {
        const Json* seen = entry_with_prefix(seen_, to_upper_ascii(entry_field(mine, "prefix")));
        // An entry unticked and ticked again equals its read state and yields no change; one read
        // as active and now unticked yields one change to false.
        if (seen && entry_is_active(*seen) != entry_is_active(mine))
            changes.push_back(domain::costing::collection_registry_set_active(*seen, entry_is_active(mine)));
    }
    if (editing_) {
        const Json& mine = working_[static_cast<std::size_t>(*editing_)];
        // Looks up the prefix from the working list, not the one typed in the form, so an entry
        // renamed from "ABC" to "ABD" is still matched with "ABC" as it was read.
        const Json* seen = entry_with_prefix(seen_, to_upper_ascii(entry_field(mine, "prefix")));
        changes.push_back(domain::costing::collection_registry_edit(seen ? *seen : mine, entry));
    } else {
        changes.push_back(domain::costing::collection_registry_add(entry));
    }
    return changes;
}

void CollectionListDialog::save_entry() {
    if (saving_ || !loaded_) return;
    const std::string collection = trim(collection_->text().toStdString());
    // Upper case is the form used for storing and comparing, so " abc " is saved as "ABC" and
    // collides with an existing "abc".
    const std::string prefix = to_upper_ascii(trim(prefix_->text().toStdString()));
    const std::string gender = collection_gender_from_label(app_, gender_->currentText());
    Json entry{{"collection", collection}, {"prefix", prefix}, {"gender", gender}};
    if (!domain::costing::collection_registry_entry_problem(entry).empty()) {
        set_dialog_status(app_.t("collection_list_fill_required"));
        return;
    }
    // changes_of_save indexes the working list without a check, so an index past its end is
    // dropped here and the save becomes an add.
    if (editing_ && *editing_ >= static_cast<int>(working_.size())) editing_.reset();
    for (int row = 0; row < static_cast<int>(working_.size()); ++row) {
        // The edited row may keep its own prefix; without this skip, changing only its name or
        // gender would be refused as a duplicate.
        if (editing_ && row == *editing_) continue;
        if (to_upper_ascii(entry_field(working_[static_cast<std::size_t>(row)], "prefix")) == prefix) {
            set_dialog_status(app_.t("collection_list_duplicate_prefix"));
            return;
        }
    }
    saving_ = true;
    save_->setEnabled(false);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), changes = changes_of_save(entry)] {
            RegistryOutcome outcome;
            try {
                outcome.rows = data::costing::change_collection_registry_in_source(*ctx, changes);
            } catch (const std::exception& error) {
                // A conflict names each entry another user changed meanwhile.
                auto conflicts = net::edit_conflicts_of(error);
                outcome.error = conflicts ? record_edit_conflict_text(*conflicts) : std::string(error.what());
            }
            return outcome;
        },
        [this, prefix](RegistryOutcome outcome) {
            // Released before the error test, so that a failed save can be tried again with the
            // same form.
            saving_ = false;
            save_->setEnabled(true);
            if (!outcome.error.empty()) {
                // Nothing was stored; the form keeps what the user typed.
                set_dialog_status(qs(outcome.error));
                return;
            }
            finish_save(outcome.rows, prefix);
        },
        BackgroundRunner::AtClose::Finish);
}

void CollectionListDialog::finish_save(const Json& stored, const std::string& prefix) {
    std::optional<int> select;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (to_upper_ascii(entry_field(stored[i], "prefix")) == prefix) select = static_cast<int>(i);
    show_registry(stored, select);
    // Drops the edited index too, which referred to the list just replaced.
    clear_form();
    set_dialog_status(app_.t("collection_list_saved"));
    app_.set_status(app_.t("collection_list_saved"));
}

}  // namespace moravel::gui
