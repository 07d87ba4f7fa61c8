/*
 * Lets a user reorder and hide a table's columns and keeps the choice for later. A saved layout is
 * read as JSON, matched to the table's present column ids and pushed into the tree or the view's
 * header. The gear above the table opens a dialog that edits a separate draft; only applying it
 * changes the live layout and saves it. Data trees save to a file on a background lane, counted so
 * that a caller can wait; other views save through functions they bring. The last part keeps
 * footer cells under their columns as these move, resize or scroll.
 */
#include "gui/widgets/table_columns.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/tooltip.h"
#include "gui/widgets/ui_post.h"
#include "gui/widgets/window_fit.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace moravel::gui {

namespace {

// Set on the tree by the first controller made for it. A later one reads this answer, since by
// then apply_layout may have switched the image column off on the tree.
constexpr const char* HAS_IMAGE_PROPERTY = "column_settings_has_image";
constexpr const char* SETTINGS_PROPERTY = "column_settings";
constexpr const char* HEADER_PROPERTY = "column_settings_header";
// Stands for the image column in the order and hidden lists. It is not among the tree's own
// columns, and normalize_columns keeps it first.
const std::string IMAGE_ID = "#0";

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Process-wide count of handed-over writes, so shutdown and tests can wait.
struct PendingWrites {
    // Guards count. Each finished write lowers count and signals done under this lock.
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};
PendingWrites& pending_writes() {
    static PendingWrites* pending = new PendingWrites();  // outlives detached writers
    return *pending;
}

QString check_mark(bool shown) { return shown ? QStringLiteral("\u2611") : QStringLiteral("\u2610"); }

// Room for that many zeros in the widget's own font, plus 12 pixels for the frame around the text.
int column_char_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

}  // namespace

// The same shape normalize_columns reads, so a layout can go through JSON and back: {"order":
// [...], "hidden": [...]}.
Json ColumnLayout::to_json() const {
    Json out = Json::object();
    out["order"] = order;
    out["hidden"] = hidden;
    return out;
}

// Turns any saved value into a layout valid for `columns`: each column once in the order, unknown
// ids dropped, at least one column shown. With columns a, b, c and a saved order c, x, c, the
// first c is kept, x and the second c are skipped, then a and b are appended, giving c, a, b. A
// value that is no object gives the default order with nothing hidden.
ColumnLayout normalize_columns(const std::vector<std::string>& columns, const Json& saved_value) {
    const Json saved = saved_value.is_object() ? saved_value : Json::object();
    ColumnLayout layout;
    const auto is_column = [&](const Json& entry) {
        // The type is tested first because get<std::string>() throws on an entry that is no
        // string.
        return entry.is_string() && contains(columns, entry.get<std::string>());
    };
    if (saved.contains("order") && saved["order"].is_array()) {
        for (const Json& entry : saved["order"]) {
            if (is_column(entry) && !contains(layout.order, entry.get<std::string>())) {
                layout.order.push_back(entry.get<std::string>());
            }
        }
    }
    // Columns the saved order doesn't name, such as ones added since, go to the end in their
    // default order.
    for (const std::string& column : columns) {
        if (!contains(layout.order, column)) layout.order.push_back(column);
    }
    if (saved.contains("hidden") && saved["hidden"].is_array()) {
        for (const Json& entry : saved["hidden"]) {
            if (is_column(entry)) layout.hidden.push_back(entry.get<std::string>());
        }
    }
    // Counted as a set, so an id saved twice doesn't pass for two columns. When every column would
    // be hidden the whole list is dropped, as a table without columns would have nothing to show.
    const std::set<std::string> distinct(layout.hidden.begin(), layout.hidden.end());
    if (distinct.size() >= columns.size()) layout.hidden.clear();
    auto image = std::find(layout.order.begin(), layout.order.end(), IMAGE_ID);
    // Brings the image column to the front and keeps the others in sequence: a, #0, b becomes #0,
    // a, b.
    if (image != layout.order.end()) std::rotate(layout.order.begin(), image, image + 1);
    return layout;
}

// Replaces earlier column ids by their present ones in both lists. It must run before
// normalize_columns, which would drop the earlier ids as unknown and so lose their place and
// hidden state. Each entry is looked up once, so a chain of renames is not followed; anything that
// is no object comes back as it was.
Json rename_saved_columns(Json saved, const std::map<std::string, std::string>& earlier_keys) {
    if (!saved.is_object()) return saved;
    for (const char* list : {"order", "hidden"}) {
        auto it = saved.find(list);
        if (it == saved.end() || !it->is_array()) continue;
        for (Json& entry : *it) {
            if (!entry.is_string()) continue;
            if (auto renamed = earlier_keys.find(entry.get<std::string>()); renamed != earlier_keys.end())
                entry = renamed->second;
        }
    }
    return saved;
}

// The account text is hashed, so the folder name is plain hex whatever characters the account
// holds. The table key goes into the file name as it is and must be valid there.
fs::path table_preferences_path(const fs::path& data_dir, const std::string& account_text,
                                const std::string& table_key) {
    return data_dir / "table_preferences" / sha256_hex(account_text) / (table_key + ".json");
}

// True as soon as no write is outstanding, at once if there is none; false when the timeout passes
// first. A failed write counts as finished too.
bool wait_for_table_preference_writes(std::chrono::milliseconds timeout) {
    PendingWrites& pending = pending_writes();
    std::unique_lock lock(pending.mutex);
    return pending.done.wait_for(lock, timeout, [&] { return pending.count == 0; });
}

// Null for a null tree and for one whose settings have not been installed, which for
// create_data_tree is the case until its timer has fired.
TableColumnSettings* column_settings_of(const QTreeView* tree) {
    if (!tree) return nullptr;
    return qobject_cast<TableColumnSettings*>(tree->property(SETTINGS_PROPERTY).value<QObject*>());
}

QWidget* column_settings_header_of(const QTreeView* tree) {
    if (!tree) return nullptr;
    return qobject_cast<QWidget*>(tree->property(HEADER_PROPERTY).value<QObject*>());
}

// ---- controller ----

TableColumnSettings::TableColumnSettings(WidgetHost& host, DataTable* tree, const QString& table_key,
                                         std::function<void()> on_layout)
    : QObject(tree), host_(host), tree_(tree), table_key_(table_key), on_layout_(std::move(on_layout)) {
    // Asked once and stored, before apply_layout below can change whether the tree shows its
    // images.
    QVariant decided = tree->property(HAS_IMAGE_PROPERTY);
    if (!decided.isValid()) {
        decided = tree->shows_image_column();
        tree->setProperty(HAS_IMAGE_PROPERTY, decided);
    }
    has_image_ = decided.toBool();
    if (has_image_) columns_.push_back(IMAGE_ID);
    for (const QString& column : tree->columns()) columns_.push_back(column.toStdString());

    // The destructor takes the controller out again, so the host's set holds live controllers
    // only.
    host_.table_column_controllers.insert(this);
    path_ = table_preferences_path(host_.data_dir, host_.account_text(), table_key.toStdString());

    // A file that is absent, or whose text doesn't parse, leaves an empty object, from which
    // normalize_columns makes the default layout.
    Json saved = Json::object();
    if (auto text = read_file(path_)) {
        try {
            saved = Json::parse(*text);
        } catch (const std::exception&) {
            saved = Json::object();
        }
    }
    // The tree's property maps an earlier key to the present one. It is read only here, so it has
    // to be set before the controller is made.
    std::map<std::string, std::string> earlier_keys;
    const QVariantMap earlier = tree->property(EARLIER_COLUMN_KEYS_PROPERTY).toMap();
    for (auto it = earlier.begin(); it != earlier.end(); ++it)
        earlier_keys.emplace(it.key().toStdString(), it.value().toString().toStdString());
    state = normalize_columns(columns_, rename_saved_columns(std::move(saved), earlier_keys));
    apply_layout();
}

// For a view with its own model. The position of an id in `columns` is the model's column number,
// so both must have the same order. There is no image column and no file here: loading and saving
// go through `store`, whose functions may be empty.
TableColumnSettings::TableColumnSettings(WidgetHost& host, QTreeView* view, std::vector<std::string> columns,
                                         ColumnLayoutStore store)
    : QObject(view), host_(host), view_(view), store_(std::move(store)), columns_(std::move(columns)) {
    host_.table_column_controllers.insert(this);
    state = normalize_columns(columns_, store_.load ? store_.load() : Json::object());
    apply_layout();
}

// For a view, the id's index in columns_ is the section whose heading the model is asked for.
// Without a model, or for an unknown id, the id itself is the heading.
QString TableColumnSettings::heading_of(const std::string& column) const {
    if (tree_) return tree_->heading_text(QString::fromStdString(column));
    if (!view_ || !view_->model()) return QString::fromStdString(column);
    const auto at = std::find(columns_.begin(), columns_.end(), column);
    if (at == columns_.end()) return QString::fromStdString(column);
    return view_->model()->headerData(int(at - columns_.begin()), Qt::Horizontal, Qt::DisplayRole).toString();
}

QWidget* TableColumnSettings::table_widget() const {
    if (tree_) return tree_.data();
    return view_.data();
}

// Setting closed_ first makes open, translate and report_save_error do nothing from here on.
TableColumnSettings::~TableColumnSettings() {
    closed_ = true;
    host_.table_column_controllers.erase(this);
    // The header strip is a child of the table's parent, not of the table, so it would otherwise
    // stay behind above an empty place.
    if (QTreeView* table = tree_ ? static_cast<QTreeView*>(tree_.data()) : view_.data()) {
        if (QWidget* header = column_settings_header_of(table)) header->deleteLater();
    }
    // Deleted here, while the members still exist: the dialog's destroyed signal runs the handler
    // from build_dialog, which clears the list pointer and the draft.
    if (dialog_) delete dialog_.data();
    // The runner's lane finishes the writes already handed over on its own.
}

// Shows `state` in the table. A view keeps its model's columns and has its header sections moved
// and hidden; a data tree is given the list of columns to display.
void TableColumnSettings::apply_layout() {
    if (view_) {
        // The model's columns stay; the header shows them in the layout's order.
        QHeaderView* head = view_->header();
        // Counts hidden columns too, as they also hold a place in the header. Places are filled
        // from the left, so a later move never disturbs an earlier one. For columns a, b, c and
        // the order c, a, b, c moves from place 2 to 0, which already leaves a at 1 and b at 2.
        int visual = 0;
        for (const std::string& column : state.order) {
            const auto at = std::find(columns_.begin(), columns_.end(), column);
            if (at == columns_.end()) continue;
            const int logical = int(at - columns_.begin());
            // moveSection takes visual places for both arguments, so the logical index is
            // translated first.
            if (head->visualIndex(logical) != visual) head->moveSection(head->visualIndex(logical), visual);
            head->setSectionHidden(logical, contains(state.hidden, column));
            ++visual;
        }
        return;
    }
    if (!tree_) return;
    QStringList shown;
    bool image_shown = false;
    for (const std::string& column : state.order) {
        if (contains(state.hidden, column)) continue;
        // The tree takes its image column as a separate switch, not as an entry of the displayed
        // list.
        if (column == IMAGE_ID) {
            image_shown = true;
        } else {
            shown.append(QString::fromStdString(column));
        }
    }
    tree_->set_display_columns(shown);
    if (has_image_) tree_->set_show_image(image_shown);
    if (on_layout_) on_layout_();
    tree_->notify_columns_changed();
}

// A view's layout goes straight to its store on the calling thread; a data tree's is written in
// the background, and only that path reports a failure to the user.
void TableColumnSettings::save() {
    if (view_) {
        if (store_.store) store_.store(state.to_json());
        return;
    }
    // The job gets its own copies, so it stays valid when the layout changes again or the
    // controller is destroyed before it runs.
    const ColumnLayout copy = state;
    const fs::path target = path_;
    QPointer<QObject> receiver(this);
    {
        // Counted before the job is posted, so a wait begun right after save() can't find zero
        // while the write is still queued.
        std::lock_guard lock(pending_writes().mutex);
        ++pending_writes().count;
    }
    // One lane for every table's settings: a later layout is never overwritten by an earlier one.
    host_.background().lane(COLUMN_SETTINGS_LANE).post([copy, target, receiver] {
        bool ok = true;
        // An exception from the folder, the JSON or the write becomes a flag, so the count below
        // is lowered on failure as well and waiters are released.
        try {
            fs::create_directories(target.parent_path());
            atomic_write_file(target, copy.to_json().dump(2, ' ', true));
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok) {
            // A message box belongs to the UI thread. The receiver is looked at again there, as
            // the table may have been closed meanwhile.
            post_to_ui(receiver, [receiver] {
                if (auto* self = qobject_cast<TableColumnSettings*>(receiver.data())) self->report_save_error();
            });
        }
        PendingWrites& pending = pending_writes();
        std::lock_guard lock(pending.mutex);
        --pending.count;
        pending.done.notify_all();
    });
}

// Waits for the writes of all tables, not just this one's, because the count is shared.
bool TableColumnSettings::wait_for_writes(std::chrono::milliseconds timeout) const {
    return wait_for_table_preference_writes(timeout);
}

// The box is opened without blocking and deletes itself when closed. It belongs to the main
// window, or to the table's own window if there is none.
void TableColumnSettings::report_save_error() {
    if (closed_) return;
    QWidget* owner = host_.main_window ? host_.main_window.data() : (table_widget() ? table_widget()->window() : nullptr);
    auto* box = new QMessageBox(QMessageBox::Critical, host_.t("table_columns_title"),
                                host_.t("table_columns_save_error"), QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Puts every text into the host's current language. open() relies on it for the first texts too,
// since build_dialog leaves the reset, apply and cancel buttons blank and finds them again here by
// object name.
void TableColumnSettings::translate() {
    if (closed_ || !table_widget()) return;
    if (tree_) tree_->notify_columns_changed();
    if (!dialog_) return;
    dialog_->setWindowTitle(host_.t("table_columns_title"));
    if (auto* button = dialog_->findChild<QPushButton*>(QStringLiteral("reset"))) button->setText(host_.t("table_columns_reset"));
    if (auto* button = dialog_->findChild<QPushButton*>(QStringLiteral("apply"))) button->setText(host_.t("table_columns_apply"));
    if (auto* button = dialog_->findChild<QPushButton*>(QStringLiteral("cancel"))) button->setText(host_.t("table_columns_cancel"));
    list_->setHeaderLabels({host_.t("table_columns_visible"), host_.t("table_columns_name")});
    render();
}

// An open dialog is only brought to the front, so its unsaved draft survives a second click on the
// gear.
void TableColumnSettings::open() {
    if (closed_) return;
    if (dialog_) {
        dialog_->show();
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    build_dialog();
    // Taken after the dialog is built and before translate(), whose render() fills the list from
    // the draft. Being a copy, it can be dropped on cancel without touching `state`.
    draft = normalize_columns(columns_, state.to_json());
    translate();
    dialog_->show();
}

// Brings the dialog's list in line with the draft. Rows are reused and only their number is
// adjusted, so the contents move between rows rather than the rows themselves.
void TableColumnSettings::render() {
    if (!dialog_ || !list_ || !table_widget()) return;
    // Remembered by id before the rows are rewritten: after a move the selected row holds another
    // column, and the selection has to follow the id to its new row.
    const std::string keep = selected();
    const int count = static_cast<int>(draft.order.size());
    while (list_->topLevelItemCount() > count) delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
    while (list_->topLevelItemCount() < count) {
        auto* item = new QTreeWidgetItem(list_);
        item->setTextAlignment(0, Qt::AlignCenter);
    }
    for (int i = 0; i < count; ++i) {
        const std::string& column = draft.order[static_cast<std::size_t>(i)];
        QTreeWidgetItem* item = list_->topLevelItem(i);
        // The id travels with the row; selection, toggling and dragging read it from here and
        // never from the visible heading.
        item->setData(0, Qt::UserRole, QString::fromStdString(column));
        item->setText(0, check_mark(!contains(draft.hidden, column)));
        item->setText(1, heading_of(column));
    }
    if (!keep.empty()) select(keep);
}

void TableColumnSettings::select(const std::string& column) {
    if (!list_) return;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString().toStdString() == column) {
            list_->setCurrentItem(item);
            return;
        }
    }
}

std::string TableColumnSettings::selected() const {
    if (!list_) return {};
    const QList<QTreeWidgetItem*> items = list_->selectedItems();
    return items.isEmpty() ? std::string() : items.first()->data(0, Qt::UserRole).toString().toStdString();
}

// Shows a hidden column, or hides a shown one as long as another stays visible. Of three columns
// with one hidden, a second may go (1 + 1 < 3), but a third may not (2 + 1 < 3 fails) and the
// request is ignored.
void TableColumnSettings::toggle(const std::string& column) {
    auto found = std::find(draft.hidden.begin(), draft.hidden.end(), column);
    if (found != draft.hidden.end()) {
        draft.hidden.erase(found);
    } else if (draft.hidden.size() + 1 < columns_.size()) {
        draft.hidden.push_back(column);
    }
    render();
}

// Moves the selected column by `delta` rows in the draft. Nothing happens without a selection, for
// the image column, or when the target lies outside the allowed rows.
void TableColumnSettings::move_selected(int delta) {
    const std::string column = selected();
    if (column.empty() || column == IMAGE_ID) return;
    auto found = std::find(draft.order.begin(), draft.order.end(), column);
    if (found == draft.order.end()) return;
    const int from = static_cast<int>(found - draft.order.begin());
    const int to = from + delta;
    // Row 0 is reserved for the image column if there is one. In #0, a, b the column b can go up
    // to row 1, giving #0, b, a, but not on to row 0.
    const int first = contains(draft.order, IMAGE_ID) ? 1 : 0;
    if (to < first || to >= static_cast<int>(draft.order.size())) return;
    draft.order.erase(found);
    // `to` is the final row in both directions, because the column has already been taken out:
    // moving a down in a, b leaves b, and inserting at 1 gives b, a.
    draft.order.insert(draft.order.begin() + to, column);
    render();
    if (QTreeWidgetItem* item = list_->topLevelItem(to)) list_->scrollToItem(item);
}

// Changes the draft alone; the table and its saved layout keep their state until the user applies.
void TableColumnSettings::reset_draft() {
    draft = normalize_columns(columns_, Json::object());
    render();
}

// The state takes its own copy before the dialog closes, because closing destroys the dialog and
// its destroyed handler empties the draft.
void TableColumnSettings::apply_draft() {
    state = normalize_columns(columns_, draft.to_json());
    apply_layout();
    save();
    if (dialog_) dialog_->close();
}

// Presses, drags and the space key in the dialog's list.
class ColumnListFilter : public QObject {
public:
    // A child of the dialog, so dialog_ must be set before the filter is made, and the filter goes
    // when the dialog does.
    explicit ColumnListFilter(TableColumnSettings* owner) : QObject(owner->dialog_), owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return owner_->list_event(watched, event); }

private:
    TableColumnSettings* owner_;
};

// Returns true for events handled here, which keeps the list's own mouse selection and space key
// handling from acting on them as well.
bool TableColumnSettings::list_event(QObject* watched, QEvent* event) {
    if (!list_) return false;
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space) {
            const std::string column = selected();
            if (!column.empty()) toggle(column);
            // Taken even when nothing is selected, so the space key never reaches the list.
            return true;
        }
        return false;
    }
    if (watched != list_->viewport()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a double click arrives as this event instead of a press. Handled alike,
    // two quick clicks on a check mark toggle it twice.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Cleared first, so a press on empty space or on a check mark can't continue an earlier
        // drag.
        dragged_.clear();
        QTreeWidgetItem* item = list_->itemAt(mouse->position().toPoint());
        if (!item) return true;
        list_->setCurrentItem(item);
        list_->setFocus();
        const std::string column = item->data(0, Qt::UserRole).toString().toStdString();
        // The first column holds the check mark and toggles at once; a press elsewhere in the row
        // starts a drag.
        if (list_->columnAt(mouse->position().toPoint().x()) == 0) {
            toggle(column);
        } else {
            dragged_ = column;
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        const QPoint point = mouse->position().toPoint();
        QTreeWidgetItem* item = list_->itemAt(point);
        if (!dragged_.empty() && item) {
            const std::string target = item->data(0, Qt::UserRole).toString().toStdString();
            // The image column can neither be dragged nor be pushed from its first place. Over the
            // dragged column's own row there is nothing to move.
            if (target != dragged_ && target != IMAGE_ID && dragged_ != IMAGE_ID) {
                auto target_it = std::find(draft.order.begin(), draft.order.end(), target);
                // Taken before the erase, so the dragged column lands exactly where the target
                // stood. In a, b, c, dragging a onto c gives index 2 and b, c, a; dragging c onto
                // a gives index 0 and c, a, b.
                const auto target_index = target_it - draft.order.begin();
                draft.order.erase(std::find(draft.order.begin(), draft.order.end(), dragged_));
                draft.order.insert(draft.order.begin() + target_index, dragged_);
                render();
                select(dragged_);
            }
        }
        // Near the upper or lower edge each mouse move scrolls one step, so a column can be
        // dragged to rows out of sight. The scroll bar keeps the value within its range.
        QScrollBar* bar = list_->verticalScrollBar();
        if (point.y() < 25) {
            bar->setValue(bar->value() - 1);
        } else if (point.y() > list_->viewport()->height() - 20) {
            bar->setValue(bar->value() + 1);
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        dragged_.clear();
        return true;
    default:
        return false;
    }
}

// Builds the window without its translated texts and without rows; open() must set the draft and
// call translate() afterwards.
void TableColumnSettings::build_dialog() {
    QWidget* owner = host_.main_window ? host_.main_window.data() : table_widget()->window();
    auto* dialog = new QDialog(owner, Qt::Window);
    // Closing destroys the dialog, so cancel, apply and the window's own close button all drop the
    // draft by the same handler.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumSize(360, 360);
    // Set this early because ColumnListFilter, made further down, takes dialog_ as its parent.
    dialog_ = dialog;

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QHBoxLayout();
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(8);
    list_ = new QTreeWidget(dialog);
    list_->setColumnCount(2);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Scrolling goes by whole rows, which makes one scroll bar step during a drag one row.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->header()->setStretchLastSection(true);
    list_->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    list_->header()->resizeSection(0, 65);
    list_->header()->resizeSection(1, 270);
    list_->header()->setMinimumSectionSize(65);
    list_->header()->setSectionsClickable(false);
    list_->header()->setDefaultAlignment(Qt::AlignCenter);
    list_->setDragEnabled(false);
    body->addWidget(list_, 1);

    auto* arrows = new QVBoxLayout();
    arrows->setSpacing(6);
    auto* up = new QPushButton(QStringLiteral("\u2191"), dialog);
    auto* down = new QPushButton(QStringLiteral("\u2193"), dialog);
    for (QPushButton* button : {up, down}) {
        button->setFixedWidth(column_char_width(button, 3));
        arrows->addWidget(button);
    }
    arrows->addStretch(1);
    body->addLayout(arrows);
    outer->addLayout(body, 1);
    add_tooltip(up, [this] { return host_.t("table_columns_up"); });
    add_tooltip(down, [this] { return host_.t("table_columns_down"); });

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(12, 0, 12, 12);
    footer->setSpacing(3);
    auto* reset = new QPushButton(dialog);
    reset->setObjectName(QStringLiteral("reset"));
    auto* cancel = new QPushButton(dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* apply = new QPushButton(dialog);
    apply->setObjectName(QStringLiteral("apply"));
    for (QPushButton* button : {reset, cancel, apply}) button->setAutoDefault(false);
    footer->addWidget(reset);
    footer->addStretch(1);
    footer->addWidget(cancel);
    footer->addWidget(apply);
    outer->addLayout(footer);

    auto* filter = new ColumnListFilter(this);
    // Key presses arrive at the list and mouse events at its viewport, so the filter has to watch
    // both.
    list_->installEventFilter(filter);
    list_->viewport()->installEventFilter(filter);

    connect(up, &QPushButton::clicked, this, [this] { move_selected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { move_selected(1); });
    connect(reset, &QPushButton::clicked, this, [this] { reset_draft(); });
    connect(apply, &QPushButton::clicked, this, [this] { apply_draft(); });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    auto* alt_up = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), dialog);
    auto* alt_down = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), dialog);
    connect(alt_up, &QShortcut::activated, this, [this] { move_selected(-1); });
    connect(alt_down, &QShortcut::activated, this, [this] { move_selected(1); });
    // The list goes with the dialog. With list_ null, render(), select(), selected() and
    // list_event() return early instead of using it.
    connect(dialog, &QObject::destroyed, this, [this] {
        list_ = nullptr;
        dragged_.clear();
        draft = ColumnLayout();
    });
    fit_window(dialog, QSize(460, 620));
}

// ---- create_data_tree ----

namespace {

// Frees row `from_row` by moving it and the rows below down by one. With items in rows 0, 1 and 2
// and from_row 1, the items end in rows 0, 2 and 3 and row 1 is empty. An item that starts above
// from_row stays, even if it spans past it.
void shift_grid_rows(QGridLayout* grid, int from_row) {
    // From the bottom up, so each row's stretch and height are read before the row above
    // overwrites them.
    for (int row = grid->rowCount(); row >= from_row + 1; --row) {
        grid->setRowStretch(row, grid->rowStretch(row - 1));
        grid->setRowMinimumHeight(row, grid->rowMinimumHeight(row - 1));
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, row_span, column_span;
    };
    std::vector<Placed> moved;
    // Backwards, because takeAt shifts the index of every item after the one taken.
    for (int index = grid->count() - 1; index >= 0; --index) {
        int row = 0, column = 0, row_span = 0, column_span = 0;
        grid->getItemPosition(index, &row, &column, &row_span, &column_span);
        if (row < from_row) continue;
        moved.push_back({grid->takeAt(index), row, column, row_span, column_span});
    }
    // They were collected last to first; reversing again adds them back in their former sequence.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        grid->addItem(it->item, it->row + 1, it->column, it->row_span, it->column_span, it->item->alignment());
    }
    // The freed row would otherwise keep the values of the row moved out of it, and the strip
    // would claim the table's share of the height.
    grid->setRowStretch(from_row, 0);
    grid->setRowMinimumHeight(from_row, 0);
}

// The strip above the table in its parent's layout, with the gear that opens `settings`.
void add_column_settings_header(WidgetHost& host, QTreeView* tree, QWidget* parent, TableColumnSettings* settings);

// The parent may have been destroyed between creating the tree and this deferred call, hence the
// test. The controller belongs to the tree, so nothing here deletes it.
void install_column_settings(WidgetHost& host, DataTable* tree, QWidget* parent, const QString& table_key) {
    if (!tree || !parent) return;
    auto* settings = new TableColumnSettings(host, tree, table_key);
    add_column_settings_header(host, tree, parent, settings);
}

void add_column_settings_header(WidgetHost& host, QTreeView* tree, QWidget* parent, TableColumnSettings* settings) {
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("column_settings_header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 4);
    row->addStretch(1);
    // Lets the controller's destructor find the strip, which is not among the table's children.
    tree->setProperty(HEADER_PROPERTY, QVariant::fromValue<QObject*>(header));

    QLayout* layout = parent->layout();
    // The table must be an item of this very layout for its position to be known. In a grid the
    // strip takes a new row across all columns; in a box it is inserted at the table's index,
    // directly before it.
    if (auto* grid = qobject_cast<QGridLayout*>(layout); grid && grid->indexOf(tree) >= 0) {
        int table_row = 0, column = 0, row_span = 0, column_span = 0;
        grid->getItemPosition(grid->indexOf(tree), &table_row, &column, &row_span, &column_span);
        shift_grid_rows(grid, table_row);
        grid->addWidget(header, table_row, 0, 1, std::max(1, grid->columnCount()));
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout); box && box->indexOf(tree) >= 0) {
        box->insertWidget(box->indexOf(tree), header);
    }
    header->show();
    tree->setProperty(SETTINGS_PROPERTY, QVariant::fromValue<QObject*>(settings));

    auto* gear = new QToolButton(header);
    gear->setObjectName(QStringLiteral("column_settings_gear"));
    gear->setText(QStringLiteral("\u2699"));
    gear->setFixedWidth(column_char_width(gear, 3));
    gear->setAutoRaise(true);
    row->addWidget(gear);
    // The controller is the context object, so the connection ends with it and a late click can't
    // reach a destroyed controller.
    QObject::connect(gear, &QToolButton::clicked, settings, [settings] { settings->open(); });
    add_tooltip(gear, [&host] { return host.t("table_columns_title"); });
}

}  // namespace

// Installs at once, so the view must already have its parent and its place in the layout. Null
// when there is no view or no parent; otherwise the returned controller belongs to the view.
TableColumnSettings* install_view_column_settings(WidgetHost& host, QTreeView* view, std::vector<std::string> columns,
                                                  ColumnLayoutStore store) {
    if (!view || !view->parentWidget()) return nullptr;
    auto* settings = new TableColumnSettings(host, view, std::move(columns), std::move(store));
    add_column_settings_header(host, view, view->parentWidget(), settings);
    return settings;
}

DataTable* create_data_tree(WidgetHost& host, QWidget* parent, const QString& table_key,
                            const DataTableOptions& options) {
    auto* tree = new DataTable(parent, options);
    QPointer<QWidget> guard_parent(parent);
    // Runs when control is back in the event loop, after the caller has put the tree into a layout
    // and set its properties, both of which the installation reads. With the tree as context the
    // call is dropped if the tree is destroyed first. `host` is held by reference and must still
    // exist then.
    QTimer::singleShot(0, tree, [&host, tree, guard_parent, table_key] {
        install_column_settings(host, tree, guard_parent, table_key);
    });
    return tree;
}

// ---- footer ----

namespace {

// Calls the action whenever the watched widget is resized or shown, and passes the event on
// untouched.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) action_();
        return false;
    }

private:
    std::function<void()> action_;
};

}  // namespace

// Takes the footer's cells out of their grid and from then on places each by hand under its
// column. A cell's grid column is its index in tree->columns(), so the tree must have its columns
// already. The returned function repeats the placing, for a caller that has changed something the
// signals below don't tell.
std::function<void()> align_column_footer(WidgetHost& host, DataTable* tree, QWidget* footer) {
    const int data_columns = static_cast<int>(tree->columns().size());
    // Shared by all copies of the layout function, which keep the lists alive. A cell destroyed
    // later becomes null and is skipped.
    auto cells = std::make_shared<std::vector<QPointer<QWidget>>>(static_cast<std::size_t>(data_columns));
    auto totals = std::make_shared<std::vector<QPointer<QLabel>>>();
    int cell_height = 0;
    if (auto* grid = qobject_cast<QGridLayout*>(footer->layout())) {
        std::vector<QWidget*> taken;
        for (int index = 0; index < grid->count(); ++index) {
            int row = 0, column = 0, row_span = 0, column_span = 0;
            grid->getItemPosition(index, &row, &column, &row_span, &column_span);
            QWidget* widget = grid->itemAt(index)->widget();
            // Spacers and widgets beyond the table's columns stay in the grid.
            if (!widget || column >= data_columns) continue;
            (*cells)[static_cast<std::size_t>(column)] = widget;
            taken.push_back(widget);
            // Total labels are recognised by this exact text, so they must still carry it when
            // this function is called; the layout function then replaces it with the translated
            // one.
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->text() == QLatin1String("Filtered Total")) {
                totals->push_back(label);
            }
        }
        // A second pass, because removing a widget while walking the grid would shift the indices
        // still to come.
        for (QWidget* widget : taken) {
            grid->removeWidget(widget);
            cell_height = std::max(cell_height, widget->sizeHint().height());
        }
        for (int column = 0; column < data_columns; ++column) {
            // The emptied columns would otherwise go on claiming width for the footer.
            grid->setColumnMinimumWidth(column, 0);
            grid->setColumnStretch(column, 0);
        }
    }
    // Cells outside the grid no longer give the footer a height, so the tallest one sets its
    // minimum.
    if (footer->minimumHeight() < cell_height) footer->setMinimumHeight(cell_height);

    QPointer<DataTable> guard_tree(tree);
    QPointer<QWidget> guard_footer(footer);
    std::function<void()> layout = [&host, guard_tree, guard_footer, cells, totals] {
        if (!guard_tree || !guard_footer) return;
        for (const auto& label : *totals) {
            if (label) label->setText(host.t("table_columns_filtered_total"));
        }
        // All are hidden first and only those under a displayed column are shown again, so the
        // cell of a hidden column disappears.
        for (const auto& cell : *cells) {
            if (cell) cell->hide();
        }
        const QStringList all = guard_tree->columns();
        const int height = std::max(1, guard_footer->height());
        // A text wider than its column (a total label under a narrow column)
        // grows to the left over columns without a footer cell, ending where
        // its own column ends.
        int free_from = 0;
        for (const QString& column : guard_tree->display_columns()) {
            const auto position = static_cast<std::size_t>(all.indexOf(column));
            // An unknown column has index -1, which becomes a huge unsigned number and fails this
            // test as well.
            if (position >= cells->size() || !(*cells)[position]) continue;
            QWidget* cell = (*cells)[position];
            // Table and footer are different widgets, so the column's left edge is carried over by
            // way of screen coordinates.
            const QPoint origin = guard_tree->viewport()->mapToGlobal(QPoint(guard_tree->column_viewport_x(column), 0));
            const int x = guard_footer->mapFromGlobal(origin).x();
            const int width = guard_tree->column_width(column);
            const int wanted = std::max(width, cell->sizeHint().width());
            // With a column at 200, 60 wide, and a text needing 100, the cell would start at 160
            // and still end at 260. If the previous cell ends at 180 it starts there and is 80
            // wide. It never starts right of its own column.
            const int left = std::max(x + width - wanted, std::min(x, free_from));
            if (auto* label = qobject_cast<QLabel*>(cell); label && left < x)
                label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cell->setGeometry(left, 0, x + width - left, height);
            cell->show();
            // Right edge of the cell just placed, the limit for the next one's growth. This needs
            // the columns to come from left to right.
            free_from = x + width;
        }
    };
    // Whatever can shift a column runs the layout again: a new choice of columns, resizing, moving
    // and horizontal scrolling. The footer is the context object, so these connections end with
    // it.
    QHeaderView* head = tree->header();
    QObject::connect(tree, &DataTable::columns_changed, footer, layout);
    QObject::connect(tree, &DataTable::resized, footer, layout);
    QObject::connect(head, &QHeaderView::sectionResized, footer, layout);
    QObject::connect(head, &QHeaderView::sectionMoved, footer, layout);
    QObject::connect(head, &QHeaderView::geometriesChanged, footer, layout);
    QObject::connect(tree->horizontalScrollBar(), &QScrollBar::valueChanged, footer, layout);
    // The table's signals don't tell of a change in the footer's own size, on which the cells'
    // height depends.
    footer->installEventFilter(new ResizeWatcher(footer, layout));
    layout();
    return layout;
}

}  // namespace moravel::gui
