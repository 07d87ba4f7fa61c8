/*
 * Builds and runs the dialog that edits shared lists: groups with a name, a leader, a manager and
 * an ordered list of members. Background jobs read and save the lists, while every edit goes into
 * the local copy in editor_ and leaves the dialog only through save(). Each action changes editor_
 * first and then redraws the affected panes from it, so the widgets are a view and editor_ is the
 * truth. The name field and the two choosers are the exception: take_details() must copy them into
 * editor_ before current_ moves to another group. While busy_ is set a job is under way and edits
 * are refused; filling_ marks changes to widgets made by code, so that their signals are not taken
 * for the user's.
 */
#include "gui/admin/shared_lists_dialog.h"

#include "core/shared_tables.h"
#include "core/text.h"
#include "data/hr/employee_store.h"
#include "data/samples/sample_store.h"
#include "data/shared_lists.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/window_icon.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"
#include "gui/widgets/window_fit.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

// What the dialog reads when it opens.
struct SharedListsRead {
    // Meaningful only while error is empty; a failed read of the lists returns before this is set.
    Json state;
    std::vector<Record> samples;
    // Set only by a failed read of the lists. Failing to read the samples leaves it empty, so the
    // dialog still opens for editing.
    std::string error;
};

// What a save gives back: the state read after it, and the groups refused.
struct SharedListsSaved {
    // What the write returned. Stays null when there was nothing pending to write or when the
    // write was refused or failed.
    Json stored;
    // Null when the second read failed, or when the write failed for a reason other than a
    // conflict; the landing in save() chooses its path by this.
    Json fresh;
    // Keys of the groups whose edits the server refused because of conflicting changes.
    std::set<std::string> conflicting;
    // Can be set although the write went through, when only the read after it failed.
    std::string error;
};

// Returns null for a key outside the fixed table, which is how callers tell a group with a
// translated name from one the user created. The loop takes each entry by reference and returns a
// pointer to its characters without copying them.
const char* fixed_group_text_key(const std::string& key) {
    for (const auto& group : SHARED_LIST_GROUPS)
        if (group.key == key) return group.text_key.data();
    return nullptr;
}

}  // namespace

// Creates the widgets, then connects them, then fills in texts and employees, and starts load()
// last, since its landing writes to nearly all of these widgets. No lists are shown until that
// landing.
SharedListsDialog::SharedListsDialog(MoravelApp& app, const std::vector<Record>& employees, QWidget* parent)
    : QDialog(parent), app_(app) {
    // Closing destroys the dialog, so a pointer to it must not be used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setSizeGripEnabled(true);
    setMinimumSize(1180, 680);
    apply_window_icon(this);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(2, 1);
    // Each label is entered in texts_ with its key and stays blank until translate() sets its
    // text, which also lets it follow a change of language.
    auto label = [this](const char* key, QWidget* parent_widget) {
        auto* made = new QLabel(parent_widget);
        texts_.emplace_back(made, key);
        return made;
    };
    // Besides texts_, a button made here joins editing_, so set_busy() disables it while a job
    // runs. A button that must stay usable then has to be made by hand, as the close button is.
    auto button = [this](const char* key, QWidget* parent_widget) {
        auto* made = new QPushButton(parent_widget);
        texts_.emplace_back(made, key);
        editing_.push_back(made);
        return made;
    };

    title_ = new QLabel(this);
    title_->setFont(QFont(QStringLiteral("Segoe UI"), 14, QFont::Bold));
    texts_.emplace_back(title_, "shared_lists_dialog_title");
    grid->addWidget(title_, 0, 0, 1, 4);
    auto* subtitle = label("shared_lists_dialog_subtitle", this);
    subtitle->setWordWrap(true);
    subtitle->setMaximumWidth(780);
    subtitle->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    grid->addWidget(subtitle, 1, 0, 1, 4);

    // Column 0: the groups.
    auto* groups = new QVBoxLayout();
    groups->addWidget(label("shared_lists_group_label", this));
    auto* new_row = new QHBoxLayout();
    new_group_entry_ = new QLineEdit(this);
    editing_.push_back(new_group_entry_);
    new_row->addWidget(new_group_entry_, 1);
    auto* new_group = button("shared_lists_new_group_button", this);
    new_row->addWidget(new_group);
    groups->addLayout(new_row);
    auto* delete_group_button = button("shared_lists_delete_group_button", this);
    groups->addWidget(delete_group_button);
    groups_model_ = new QStringListModel(this);
    groups_view_ = new QListView(this);
    groups_view_->setModel(groups_model_);
    groups_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    groups_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    groups_view_->setMinimumWidth(groups_view_->fontMetrics().averageCharWidth() * 24 + 24);
    groups->addWidget(groups_view_, 1);
    grid->addLayout(groups, 2, 0);

    // Column 1: the chosen group.
    auto* detail = new QVBoxLayout();
    detail->addWidget(label("shared_lists_group_name_label", this));
    name_entry_ = new QLineEdit(this);
    editing_.push_back(name_entry_);
    detail->addWidget(name_entry_);
    roles_box_ = new QGroupBox(this);
    texts_.emplace_back(roles_box_, "shared_lists_roles_section_label");
    auto* roles = new QGridLayout(roles_box_);
    roles->addWidget(label("shared_lists_leader_label", roles_box_), 0, 0);
    roles->addWidget(label("shared_lists_manager_label", roles_box_), 0, 1);
    leader_ = new QComboBox(roles_box_);
    manager_ = new QComboBox(roles_box_);
    for (auto* chooser : {leader_, manager_}) {
        chooser->setEditable(false);
        chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        chooser->setMinimumContentsLength(14);
        editing_.push_back(chooser);
    }
    roles->addWidget(leader_, 1, 0);
    roles->addWidget(manager_, 1, 1);
    role_summary_ = new QLabel(roles_box_);
    role_summary_->setWordWrap(true);
    role_summary_->setMaximumWidth(420);
    roles->addWidget(role_summary_, 2, 0, 1, 2);
    detail->addWidget(roles_box_);
    detail->addWidget(label("shared_lists_items_label", this));
    members_model_ = new QStandardItemModel(this);
    members_view_ = new QListView(this);
    members_view_->setModel(members_model_);
    members_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    members_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    detail->addWidget(members_view_, 1);
    auto* custom_row = new QHBoxLayout();
    custom_entry_ = new QLineEdit(this);
    editing_.push_back(custom_entry_);
    custom_row->addWidget(custom_entry_, 1);
    auto* add_custom_button = button("shared_lists_add_custom_button", this);
    custom_row->addWidget(add_custom_button);
    detail->addLayout(custom_row);
    grid->addLayout(detail, 2, 1);

    // Column 2: the member commands.
    auto* commands = new QVBoxLayout();
    auto separator = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    auto* add_button = button("shared_lists_add_selected_button", this);
    auto* remove_button = button("shared_lists_remove_selected_button", this);
    auto* up_button = button("shared_lists_move_up_button", this);
    auto* down_button = button("shared_lists_move_down_button", this);
    auto* sort_button = button("shared_lists_sort_button", this);
    auto* fill_button = button("shared_lists_fill_from_hr_button", this);
    commands->addSpacing(24);
    commands->addWidget(add_button);
    commands->addWidget(remove_button);
    commands->addWidget(separator());
    commands->addWidget(up_button);
    commands->addWidget(down_button);
    commands->addWidget(sort_button);
    commands->addWidget(separator());
    commands->addWidget(fill_button);
    commands->addStretch(1);
    grid->addLayout(commands, 2, 2);

    // Column 3: the employees to add.
    auto* available = new QVBoxLayout();
    available->addWidget(label("shared_lists_available_label", this));
    auto* hint = label("shared_lists_hint", this);
    hint->setWordWrap(true);
    hint->setMaximumWidth(560);
    hint->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    available->addWidget(hint);
    auto* search_row = new QHBoxLayout();
    search_row->addWidget(label("shared_lists_search_label", this));
    search_entry_ = new QLineEdit(this);
    search_row->addWidget(search_entry_, 1);
    available->addLayout(search_row);
    available_model_ = new QStringListModel(this);
    available_view_ = new QListView(this);
    available_view_->setModel(available_model_);
    available_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    available_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the view measure one row and reuse its size, which matters when the list of employees
    // is long and is refilled on every keystroke of the search.
    available_view_->setUniformItemSizes(true);
    available->addWidget(available_view_, 1);
    grid->addLayout(available, 2, 3);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setMaximumWidth(780);
    status_->setStyleSheet(QStringLiteral("color: #8a4b1f;"));
    grid->addWidget(status_, 3, 0, 1, 4);
    auto* footer = new QHBoxLayout();
    save_button_ = button("shared_lists_save_button", this);
    footer->addWidget(save_button_);
    footer->addStretch(1);
    // Made without the button helper, so it is not in editing_ and the dialog can be closed while
    // a job runs.
    auto* close_button = new QPushButton(this);
    texts_.emplace_back(close_button, "shared_lists_close_button");
    footer->addWidget(close_button);
    grid->addLayout(footer, 4, 0, 1, 4);

    connect(new_group, &QPushButton::clicked, this, [this] { create_group(); });
    connect(new_group_entry_, &QLineEdit::returnPressed, this, [this] { create_group(); });
    connect(delete_group_button, &QPushButton::clicked, this, [this] { delete_group(); });
    // Follows the current row, so the keyboard switches groups as well as the mouse.
    // refresh_groups() moves the current row itself, and without the filling_ test that would call
    // select_group() again from inside select_group().
    connect(groups_view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                if (filling_ || !index.isValid() || index.row() >= static_cast<int>(group_keys_.size())) return;
                select_group(group_keys_[static_cast<std::size_t>(index.row())]);
            });
    connect(name_entry_, &QLineEdit::editingFinished, this, [this] { take_details(); });
    // The activated signal comes only from a choice by the user, not from setCurrentIndex(), so
    // filling the choosers from code writes nothing back.
    for (auto* chooser : {leader_, manager_})
        connect(chooser, &QComboBox::activated, this, [this] { take_details(); });
    connect(add_custom_button, &QPushButton::clicked, this, [this] { add_custom(); });
    connect(custom_entry_, &QLineEdit::returnPressed, this, [this] { add_custom(); });
    connect(add_button, &QPushButton::clicked, this, [this] { add_selected(); });
    connect(available_view_, &QListView::doubleClicked, this, [this] { add_selected(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(up_button, &QPushButton::clicked, this, [this] { move_selected(-1); });
    connect(down_button, &QPushButton::clicked, this, [this] { move_selected(1); });
    connect(sort_button, &QPushButton::clicked, this, [this] { sort_members(); });
    connect(fill_button, &QPushButton::clicked, this, [this] { fill_from_hr(); });
    connect(search_entry_, &QLineEdit::textChanged, this, [this] { refresh_available(); });
    connect(save_button_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    auto* remove_key = new QShortcut(QKeySequence(Qt::Key_Delete), members_view_);
    // The key works only while the member list itself has the focus; in the text fields Delete
    // goes on deleting characters.
    remove_key->setContext(Qt::WidgetShortcut);
    connect(remove_key, &QShortcut::activated, this, [this] { remove_selected(); });

    // Must come before the size hint is taken below, because the labels and buttons have no text
    // until now.
    translate();
    choices_ = domain::load_employee_options(employees);
    candidates_stale_ = true;
    // An employee saved anywhere shows among the offers at once.
    employee_changes_ = app_.records<data::hr::EmployeeStore>().subscribe(
        [this](const data::RecordChange&, const data::Snapshot& after) {
            // The snapshot's rows are pointers to records, while set_employees() takes a list of
            // records, so each one is copied.
            std::vector<Record> rows;
            rows.reserve(after->rows.size());
            for (const auto& row : after->rows) rows.push_back(*row);
            set_employees(rows);
        });
    fit_window(this, sizeHint().expandedTo(minimumSize()));
    load();
}

// Takes a new list of employees at any time. While a job runs or no lists are held, it only stores
// the choices and marks the candidates stale; otherwise it redraws the choosers and the offers at
// once, leaving the group's stored leader and manager untouched.
void SharedListsDialog::set_employees(const std::vector<Record>& employees) {
    choices_ = domain::load_employee_options(employees);
    candidates_stale_ = true;
    if (busy_ || editor_.state().empty()) return;  // the read's landing shows them
    // The choosers keep what they show, an employee gone included.
    const QString leader = leader_->currentText(), manager = manager_->currentText();
    // Clears both choosers, which is why their texts were saved above. It also resets filling_ to
    // false on its way out, so the flag is raised only after this call.
    refresh_roles();
    filling_ = true;
    // A name missing from the new employees is appended and chosen. With a blank and three
    // employees, rows 0 to 3, a departed leader becomes row 4 and at is 5 - 1 = 4.
    for (auto [chooser, text] : {std::pair{leader_, leader}, std::pair{manager_, manager}}) {
        int at = chooser->findText(text);
        if (at < 0 && !text.isEmpty()) {
            chooser->addItem(text);
            at = chooser->count() - 1;
        }
        chooser->setCurrentIndex(std::max(at, 0));
    }
    filling_ = false;
    refresh_available();
}

// Sets the text of each registered widget according to its type. The group lines, the summary and
// the sample lines contain translated words too, so they are rebuilt when lists are held and no
// job is running.
void SharedListsDialog::translate() {
    setWindowTitle(app_.t("shared_lists_dialog_title"));
    for (const auto& [widget, key] : texts_) {
        QString text = app_.t(key);
        if (auto* as_label = qobject_cast<QLabel*>(widget)) as_label->setText(text);
        else if (auto* as_button = qobject_cast<QPushButton*>(widget)) as_button->setText(text);
        else if (auto* as_box = qobject_cast<QGroupBox*>(widget)) as_box->setTitle(text);
    }
    if (!busy_ && !editor_.state().empty()) {
        refresh_groups();
        refresh_summary();
        refresh_members();
    }
}

// The save button is in editing_ as well, so its own line must come after the loop; in the other
// order, ending a job would enable saving even after a failed read.
void SharedListsDialog::set_busy(bool busy) {
    busy_ = busy;
    for (auto* widget : editing_) widget->setEnabled(!busy);
    save_button_->setEnabled(!busy && !read_only_);
}

void SharedListsDialog::show_status(const QString& text) { status_->setText(text); }

// When the confirm callback is set, it answers in place of the message box. Otherwise the call
// waits for the user, and anything but Yes counts as no.
bool SharedListsDialog::ask(const QString& title, const QString& text) {
    if (confirm) return confirm(title, text);
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

// Reads the lists and the samples on the runner and lands back in the dialog. The job captures
// only a snapshot of the data context and the sample rows, not the dialog, so it does not touch
// widgets or editor_.
void SharedListsDialog::load() {
    set_busy(true);
    show_status(app_.t("shared_lists_status_loading"));
    // The session's samples when loaded; otherwise read as the sample store reads them.
    data::Snapshot samples = app_.records<data::samples::SampleStore>().snapshot();
    // An unloaded snapshot would look like a source without samples. Dropping it leaves a null
    // pointer, which tells the job to read the records itself.
    if (!samples->loaded) samples.reset();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), samples] {
            SharedListsRead read;
            try {
                auto loaded = data::load_shared_list_state_from_source(*ctx);
                read.state = std::move(loaded.value);
            } catch (const std::exception& error) {
                read.error = error.what();
                return read;
            }
            // Samples are offers only: a failed read leaves them empty.
            try {
                if (samples)
                    for (const data::StoredRecord& row : samples->rows) read.samples.push_back(*row);
                else
                    read.samples = data::samples::SampleStore::read_records(*ctx);
            } catch (const std::exception&) {
            }
            return read;
        },
        [this](SharedListsRead read) {
            // Without a state read there is nothing to base a save on, so read_only_ keeps the
            // save button disabled and makes save() return at once.
            if (!read.error.empty()) {
                read_only_ = true;
                set_busy(false);
                return show_status(qs(read.error));
            }
            read_only_ = false;
            // Replaces the whole copy, so the group, the choosers and the candidates drawn from
            // the old one are all rebuilt below.
            editor_ = domain::SharedListsEditor(std::move(read.state));
            candidates_stale_ = true;
            sample_names_ = domain::sample_names_by_group(read.samples);
            set_busy(false);
            // The choosers need their rows before select_group() looks up the stored leader and
            // manager in them.
            refresh_roles();
            auto order = editor_.order();
            // With no current group, select_group() skips take_details(), so the old contents of
            // the form are not written into the new copy.
            current_.clear();
            refresh_groups();
            if (!order.empty()) select_group(order.front());
            show_status(app_.t("shared_lists_status_ready"));
        });
}

// The name shown for a group: its stored label first, then the translated name of a fixed group,
// and the bare key when it has neither.
std::string SharedListsDialog::group_text(const std::string& key) const {
    std::string label = editor_.stored_field(key, "label");
    if (!label.empty()) return label;
    if (const char* text_key = fixed_group_text_key(key)) return app_.t(text_key).toStdString();
    return key;
}

// Rebuilds the lines and group_keys_ together, so that row n of the view is always group_keys_[n];
// the selection handler depends on that. Chooses the row of current_ again, or none when the group
// is gone. It leaves filling_ false whatever it was before, so a caller must not expect its own
// guard to last through this call.
void SharedListsDialog::refresh_groups() {
    filling_ = true;
    group_keys_ = editor_.order();
    QStringList lines;
    for (const auto& key : group_keys_) lines << qs(group_text(key));
    groups_model_->setStringList(lines);
    auto at = std::find(group_keys_.begin(), group_keys_.end(), current_);
    if (at != group_keys_.end())
        groups_view_->setCurrentIndex(groups_model_->index(static_cast<int>(at - group_keys_.begin())));
    filling_ = false;
}

// Row 0 is a blank that stands for no one, so employees start at row 1. The earlier choice is
// lost, and the caller has to set it again.
void SharedListsDialog::refresh_roles() {
    filling_ = true;
    for (auto* chooser : {leader_, manager_}) {
        chooser->clear();
        chooser->addItem(QString());
        for (const auto& choice : choices_) chooser->addItem(qs(choice.name));
    }
    filling_ = false;
}

// Reads the stored values from editor_, not the choosers, so it must run after take_details() has
// written them.
void SharedListsDialog::refresh_summary() {
    auto part = [this](const char* key, const std::string& value) {
        return app_.t(key) + QStringLiteral(": ") + (value.empty() ? app_.t("shared_lists_role_not_set") : qs(value));
    };
    role_summary_->setText(part("shared_lists_leader_label", editor_.stored_field(current_, "leader")) +
                           QStringLiteral("    |    ") +
                           part("shared_lists_manager_label", editor_.stored_field(current_, "manager")));
}

// Puts the stored members first and the names found only in samples after them. chosen_members()
// counts on this order to tell the two apart, and row numbers passed to move_member() are valid
// because of it. Clearing the model also drops the selection.
void SharedListsDialog::refresh_members() {
    members_model_->clear();
    Json members = editor_.members(current_);
    // The candidates are worked out from this set, so it is renewed and the candidates marked
    // stale each time the members are redrawn. A following refresh_available() then offers the
    // right names.
    folded_members_ = domain::folded_member_set(members);
    candidates_stale_ = true;
    for (const auto& value : members) members_model_->appendRow(new QStandardItem(qs(json_text(value))));
    // Names only sample records hold: shown, never stored as members.
    auto samples = sample_names_.find(current_);
    if (samples == sample_names_.end()) return;
    for (const auto& name : samples->second) {
        // Compares without regard to case: a sample name "anna" gets no line of its own when
        // "Anna" is already a member.
        if (std::any_of(members.begin(), members.end(),
                        [&](const Json& m) { return fold_case(json_text(m)) == fold_case(name); }))
            continue;
        auto* item = new QStandardItem(app_.t("shared_lists_from_samples", {{"name", name}}));
        // Enabled but not selectable, so a click cannot pick the line for removing or moving.
        item->setFlags(Qt::ItemIsEnabled);
        item->setForeground(QColor(0x8a, 0x8f, 0x98));
        members_model_->appendRow(item);
    }
}

// Filters the candidates by the search text and keeps available_names_ row for row with the lines
// shown. The view shows a label, while add_selected() needs the plain name at the same row.
void SharedListsDialog::refresh_available() {
    // The group's candidates change with its members; a keystroke only filters them.
    if (candidates_stale_) {
        candidates_ = domain::group_candidates(choices_, current_, folded_members_);
        candidates_stale_ = false;
    }
    auto shown = domain::filter_candidates(candidates_, search_entry_->text().toStdString());
    QStringList lines;
    lines.reserve(static_cast<int>(shown.size()));
    available_names_.clear();
    available_names_.reserve(shown.size());
    for (const auto* choice : shown) {
        lines << qs(choice->label);
        available_names_.push_back(choice->name);
    }
    available_model_->setStringList(lines);
}

// Makes a group current and fills every pane from editor_. A key that editor_ does not hold is
// ignored.
void SharedListsDialog::select_group(const std::string& key) {
    if (!editor_.has_group(key)) return;
    // Must run while current_ still names the old group, since the form still holds that group's
    // details. Callers that have replaced or deleted the group clear current_ first to skip this.
    if (!current_.empty() && current_ != key) take_details();
    current_ = key;
    filling_ = true;
    name_entry_->setText(qs(group_text(key)));
    for (auto [chooser, field] : {std::pair{leader_, "leader"}, std::pair{manager_, "manager"}}) {
        QString value = qs(editor_.stored_field(key, field));
        int at = chooser->findText(value);
        // A stored name that no employee has is added as a row. Otherwise the chooser would fall
        // back to the blank, and the next take_details() would store that blank over the name.
        if (at < 0 && !value.isEmpty()) {
            chooser->addItem(value);
            at = chooser->count() - 1;
        }
        chooser->setCurrentIndex(std::max(at, 0));
    }
    filling_ = false;
    // From here the order matters: the members are redrawn before the offers, because
    // refresh_members() renews the set that the offers are worked out from.
    refresh_groups();
    refresh_summary();
    refresh_members();
    refresh_available();
}

// Copies the name field and both choosers into editor_ for the current group. Does nothing while
// code is filling the widgets, while a job runs, or when the current group no longer exists.
void SharedListsDialog::take_details() {
    if (filling_ || busy_ || current_.empty() || !editor_.has_group(current_)) return;
    const std::string typed = trim(name_entry_->text().toStdString());
    // Compares with the name shown, not the stored label, so that leaving the field untouched does
    // not store the translated name of a fixed group as a label of its own.
    if (typed != group_text(current_)) {
        // A fixed group given back its own name follows the language again.
        const char* text_key = fixed_group_text_key(current_);
        bool own_name = text_key && typed == app_.t(text_key).toStdString();
        // An empty label means no own name, and group_text() then falls back. Renaming a fixed
        // group to "Lab" stores "Lab"; typing its translated name again, or emptying the field,
        // stores "".
        editor_.set_field(current_, "label", own_name || typed.empty() ? "" : typed);
        refresh_groups();
    }
    editor_.set_field(current_, "leader", leader_->currentText().toStdString());
    editor_.set_field(current_, "manager", manager_->currentText().toStdString());
    refresh_summary();
}

// Keeps the edits of the current group, adds the new one to editor_ and switches to it. An empty
// key means that no group was made, and the typed name then stays in the field.
void SharedListsDialog::create_group() {
    if (busy_) return;
    take_details();
    const std::string name = trim(new_group_entry_->text().toStdString());
    std::string key = editor_.create_group(name);
    if (key.empty()) return;
    new_group_entry_->clear();
    // The old group's details were taken at the top, so select_group() need not take them again.
    current_.clear();
    select_group(key);
    show_status(app_.t("shared_lists_status_group_created", {{"group", name}}));
}

// Removes the group from the local copy after a confirmation, then shows the first one left. The
// deletion reaches the source only with the next save().
void SharedListsDialog::delete_group() {
    if (busy_ || current_.empty()) return;
    // Kept before the deletion, because the status line still needs the name once editor_ no
    // longer has it.
    const std::string label = group_text(current_);
    if (!ask(app_.t("shared_lists_delete_group_title"), app_.t("shared_lists_delete_group_confirm", {{"group", label}})))
        return;
    editor_.delete_group(current_);
    current_.clear();
    auto order = editor_.order();
    // With no group left, select_group() has nothing to show, so the panes are emptied by hand;
    // index 0 is the blank row of the choosers.
    if (order.empty()) {
        refresh_groups();
        name_entry_->clear();
        leader_->setCurrentIndex(0);
        manager_->setCurrentIndex(0);
        members_model_->clear();
        available_model_->setStringList({});
    } else {
        select_group(order.front());
    }
    show_status(app_.t("shared_lists_status_group_deleted", {{"group", label}}));
}

void SharedListsDialog::add_custom() {
    if (busy_ || current_.empty()) return;
    // When nothing was added, the text stays in the field for the user to correct.
    if (editor_.add_members(current_, {custom_entry_->text().toStdString()}) == 0) return;
    custom_entry_->clear();
    refresh_members();
    refresh_available();
}

// The names of the selected members from top to bottom; selectedRows() promises no such order,
// hence the sort. Lines from samples follow the members and are left out: with three members, rows
// 0 to 2 count and row 3 does not.
std::vector<std::string> SharedListsDialog::chosen_members() const {
    std::vector<std::string> names;
    const int members = static_cast<int>(editor_.members(current_).size());
    auto rows = members_view_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const auto& index : rows)
        if (index.row() < members) names.push_back(index.data().toString().toStdString());
    return names;
}

// Adds the selected offers in the order they are shown. The names come from available_names_,
// since the visible text is a label and not the name to store.
void SharedListsDialog::add_selected() {
    if (busy_ || current_.empty()) return;
    auto rows = available_view_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> names;
    for (const auto& index : rows)
        if (index.row() < static_cast<int>(available_names_.size()))
            names.push_back(available_names_[static_cast<std::size_t>(index.row())]);
    // The number really added, which can be smaller than the selection; it is also the count shown
    // in the status line.
    int added = editor_.add_members(current_, names);
    if (added == 0) return;
    refresh_members();
    refresh_available();
    show_status(app_.t("shared_lists_status_added", {{"count", added}}));
}

void SharedListsDialog::remove_selected() {
    if (busy_ || current_.empty()) return;
    auto names = chosen_members();
    if (names.empty()) return;
    editor_.remove_members(current_, names);
    refresh_members();
    refresh_available();
    show_status(app_.t("shared_lists_status_removed", {{"count", static_cast<int>(names.size())}}));
}

// Moves one member by step, -1 for up and 1 for down. Works only with exactly one selected row,
// and a move that editor_ refuses leaves everything as it was.
void SharedListsDialog::move_selected(int step) {
    if (busy_ || current_.empty()) return;
    auto rows = members_view_->selectionModel()->selectedRows();
    if (rows.size() != 1) return;
    const int row = rows.front().row();
    if (!editor_.move_member(current_, row, step)) return;
    refresh_members();
    // Redrawing dropped the selection, so the member is selected again at its new place and the
    // button can be pressed repeatedly. Moving row 2 up selects row 1.
    const QModelIndex moved = members_model_->index(row + step, 0);
    members_view_->selectionModel()->select(moved, QItemSelectionModel::ClearAndSelect);
    members_view_->setCurrentIndex(moved);
}

// Only the order changes, not who is a member, so the offers need no redraw.
void SharedListsDialog::sort_members() {
    if (busy_ || current_.empty()) return;
    editor_.sort_members(current_);
    refresh_members();
}

// Replaces the members of the group with the employees that match it. Without a match the list is
// left alone rather than emptied.
void SharedListsDialog::fill_from_hr() {
    if (busy_ || current_.empty()) return;
    auto names = domain::group_fill_names(choices_, current_);
    if (names.empty()) return show_status(app_.t("shared_lists_status_no_hr_match"));
    // Replacing would lose the members that are not among the employees, so they are named in a
    // question first. When there are none, the list is filled without asking.
    auto outside = domain::members_outside_hr(choices_, editor_.members(current_));
    if (!outside.empty() &&
        !ask(app_.t("shared_lists_fill_title"), app_.t("shared_lists_fill_confirm", {{"names", join(outside, ", ")}})))
        return;
    editor_.replace_members(current_, names);
    refresh_members();
    refresh_available();
    show_status(app_.t("shared_lists_status_filled", {{"count", static_cast<int>(names.size())}}));
}

// Sends the pending edits on the runner, reads the lists again and brings the local copy in line
// with the result. On a failure other than a conflict, editor_ keeps the edits, so the user can
// save again.
void SharedListsDialog::save() {
    if (busy_ || read_only_) return;
    // Must come before set_busy(true), because take_details() returns at once while busy and the
    // last edits in the form would miss the save.
    take_details();
    set_busy(true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), ops = editor_.pending()] {
            SharedListsSaved saved;
            try {
                // With nothing pending the write is skipped, but the read below still runs, so
                // saving without edits fetches the current lists.
                if (!ops.empty()) saved.stored = data::change_shared_lists_in_source(*ctx, ops);
            } catch (const std::exception& error) {
                // A conflict does not end the job, because the fresh state is needed to rebase the
                // edits. Any other error returns here with both stored and fresh null.
                auto conflicts = net::edit_conflicts_of(error);
                if (!conflicts) {
                    saved.error = error.what();
                    return saved;
                }
                // A path is used only when it has exactly two parts, and the second is taken as
                // the group key: a path of "x" and "g1" adds "g1".
                for (const auto& conflict : *conflicts)
                    if (conflict.path.is_array() && conflict.path.size() == 2)
                        saved.conflicting.insert(json_text(conflict.path[1]));
            }
            // Read again, so that what others saved meanwhile shows too.
            try {
                saved.fresh = data::load_shared_list_state_from_source(*ctx).value;
            } catch (const std::exception& error) {
                saved.error = error.what();
            }
            return saved;
        },
        [this](SharedListsSaved saved) {
            set_busy(false);
            // Taken at the landing, not at the start, since the group list stays usable during a
            // save and the user may have moved to another group.
            std::string keep = current_;
            // Three outcomes: no fresh state, a clean save whose fresh state becomes the new copy,
            // or conflicts that are settled by rebasing the edits onto the fresh state.
            if (saved.fresh.is_null()) {
                // Stored, but not read again: the copy takes what the save gave back.
                if (!saved.conflicting.empty() || !saved.stored.is_object())
                    return show_status(app_.t("shared_lists_status_save_failed", {{"error", saved.error}}));
                editor_.saved(saved.stored);
            } else if (saved.conflicting.empty()) {
                // The whole copy can be replaced without losing edits, because editing was blocked
                // from the moment the pending ones were captured.
                editor_ = domain::SharedListsEditor(std::move(saved.fresh));
            } else {
                auto dropped = editor_.rebase(saved.fresh, saved.conflicting);
                std::vector<std::string> names;
                // A dropped group that is missing from the rebased copy has no label to look up,
                // so its key is shown instead.
                for (const auto& key : dropped) names.push_back(editor_.has_group(key) ? group_text(key) : key);
                show_status(app_.t("shared_lists_status_conflict", {{"groups", join(names, ", ")}}));
            }
            auto order = editor_.order();
            // Keeps select_group() from writing the form's old values into the new copy, where
            // they could undo what others saved.
            current_.clear();
            // Returns to the same group when it still exists, otherwise to the first one; an empty
            // key means that no groups are left and nothing is selected.
            if (std::find(order.begin(), order.end(), keep) == order.end()) keep = order.empty() ? "" : order.front();
            refresh_groups();
            if (!keep.empty()) select_group(keep);
            // After a conflict the message set above must stay, so success is reported only when
            // no group was refused.
            if (saved.conflicting.empty()) {
                show_status(app_.t("shared_lists_status_saved"));
                app_.set_status(app_.t("shared_lists_status_saved"));
            }
        },
        BackgroundRunner::AtClose::Finish);
}

QStringList SharedListsDialog::group_lines() const { return groups_model_->stringList(); }

// Gives the lines as displayed, so names found only in samples appear with their translated
// wording.
QStringList SharedListsDialog::member_lines() const {
    QStringList lines;
    for (int row = 0; row < members_model_->rowCount(); ++row) lines << members_model_->item(row)->text();
    return lines;
}

QStringList SharedListsDialog::available_lines() const { return available_model_->stringList(); }

// Replaces the selection with every row whose text matches a given name exactly; names without a
// row are ignored.
void SharedListsDialog::choose_members(const QStringList& names) {
    members_view_->selectionModel()->clearSelection();
    for (int row = 0; row < members_model_->rowCount(); ++row)
        if (names.contains(members_model_->item(row)->text()))
            members_view_->selectionModel()->select(members_model_->index(row, 0), QItemSelectionModel::Select);
}

// Matches the displayed labels, not the plain names, and only among the offers that pass the
// current search; an offer filtered out cannot be chosen.
void SharedListsDialog::choose_available(const QStringList& labels) {
    available_view_->selectionModel()->clearSelection();
    const QStringList lines = available_model_->stringList();
    for (int row = 0; row < lines.size(); ++row)
        if (labels.contains(lines[row]))
            available_view_->selectionModel()->select(available_model_->index(row), QItemSelectionModel::Select);
}

}  // namespace moravel::gui
