/*
 * Holds the tabs of a detail window together with the record each was built from, and carries a
 * save from the form to the store and back. A tab's changes are worked out against its base
 * record, so showing a stored record also replaces the base. A save runs on the runner while the
 * window's input is held back, and its outcome returns to the receiver's side. When the outcome
 * carries edit conflicts, a dialog offers to put the stored record into the tabs again.
 */
#include "gui/shell/detail_tab.h"

#include "data/context.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "net/server_api.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace moravel::gui {

// A tab whose key is already held replaces the old one at the same position, so the tab order
// stays and the old tab is destroyed; pointers to it must not be used afterwards.
DetailTab& DetailTabSet::add(std::unique_ptr<DetailTab> tab) {
    const std::string key = tab->key();
    for (auto& held : tabs_)
        if (held->key() == key) {
            held = std::move(tab);
            return *held;
        }
    tabs_.push_back(std::move(tab));
    return *tabs_.back();
}

DetailTab* DetailTabSet::find(const std::string& key) const {
    for (const auto& tab : tabs_)
        if (tab->key() == key) return tab.get();
    return nullptr;
}

// The pointers are borrowed: the set keeps ownership, and they hold until a tab is replaced or the
// set is gone.
std::vector<DetailTab*> DetailTabSet::tabs() const {
    std::vector<DetailTab*> out;
    out.reserve(tabs_.size());
    for (const auto& tab : tabs_) out.push_back(tab.get());
    return out;
}

void DetailTabSet::build(const std::string& key, QWidget* frame, const Record& record) {
    DetailTab* tab = find(key);
    if (!tab) return;
    // The base is stored before the tab builds, so a change set asked for during or after the
    // build is measured against this record. An unknown key stores nothing.
    bases_[key] = record;
    tab->build(frame, record);
}

// Null until a tab with this key has been built or shown a stored record.
const Record* DetailTabSet::base(const std::string& key) const {
    auto it = bases_.find(key);
    return it == bases_.end() ? nullptr : &it->second;
}

DetailChangeSet DetailTabSet::change_set(const std::string& key) const {
    DetailTab* tab = find(key);
    if (!tab) return {};
    // By reference: `held ? *held : Record::object()` would copy the whole base.
    if (const Record* held = base(key)) return tab->change_set(*held);
    return tab->change_set(Record::object());
}

// Joins the edits of the tabs in tab order. Cells and entries are appended, while the changes are
// merged by key, so a later tab wins: if one tab sets a field to 5 and the next sets it to 7, the
// result holds 7. The before, store and after steps of the change sets are not carried over.
RecordEdits DetailTabSet::edits() const {
    RecordEdits all;
    for (const auto& tab : tabs_) {
        RecordEdits part = change_set(tab->key()).edits;
        all.cells.insert(all.cells.end(), part.cells.begin(), part.cells.end());
        all.entries.insert(all.entries.end(), part.entries.begin(), part.entries.end());
        all.changes.update(part.changes);
    }
    return all;
}

bool DetailTabSet::has_edits() const {
    for (const auto& tab : tabs_)
        if (tab->has_edits()) return true;
    return false;
}

void DetailTabSet::set_edit_mode(bool editing) {
    for (const auto& tab : tabs_) tab->set_edit_mode(editing);
}

void DetailTabSet::show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) {
    for (const auto& tab : tabs_) {
        tab->show_stored(stored, conflicts);
        // From here on edits are compared with the stored record; with the old base, values that
        // were just saved would count as changes again.
        bases_[tab->key()] = stored;
    }
}

namespace {

const char* const DETAIL_SAVE_RUNNING = "moravel_detail_save_running";

// A Save or Close button of a window: named for it (bom_item_save), or captioned so.
bool is_save_or_close_button(const QAbstractButton* button, const QStringList& captions) {
    // Whole words are compared: "bom_item_save" splits into bom, item and save and matches, while
    // "saved_rows" does not.
    const QStringList words = button->objectName().toLower().split(QLatin1Char('_'));
    if (words.contains(QLatin1String("save")) || words.contains(QLatin1String("close"))) return true;
    QString caption = button->text();
    // The ampersand marks the keyboard shortcut in a caption, so "&Save" has to become "Save"
    // before it is compared.
    caption.remove(QLatin1Char('&'));
    return captions.contains(caption.trimmed());
}

// Swallows the user's input to one window while its save runs, without greying
// it: the answer is shown over the form, so what was typed meanwhile would be
// lost, and greying and restoring a whole window repaints all of it twice.
// Its Save and Close buttons wait, greyed alone.
class DetailSaveHold : public QObject {
public:
    DetailSaveHold(QWidget* window, const QStringList& captions) : window_(window) {
        // A count and not a flag, so saves may overlap: with two running it is 2, and after the
        // first ends it is 1 and the window still counts as saving.
        window->setProperty(DETAIL_SAVE_RUNNING, window->property(DETAIL_SAVE_RUNNING).toInt() + 1);
        // Buttons that are already grey are not noted, so the release does not enable something
        // the form had disabled itself. Child dialogs are windows of their own, and their buttons
        // are left alone.
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->window() == window && button->isEnabled() && is_save_or_close_button(button, captions)) {
                button->setEnabled(false);
                buttons_.emplace_back(button);
            }
        // Installed on the application, because events go to the widget under the pointer or with
        // the focus, and a filter on the window alone would miss those of its children.
        qApp->installEventFilter(this);
    }
    ~DetailSaveHold() override { release(); }

    // The window takes input again and its buttons are back.
    void release() {
        // Both the answer and the destructor come here; the second call must not lower the count
        // again or enable buttons that the form has greyed since.
        if (released_) return;
        released_ = true;
        qApp->removeEventFilter(this);
        // A button destroyed during the save has become null and is skipped.
        for (const auto& button : buttons_)
            if (button) button->setEnabled(true);
        if (window_) window_->setProperty(DETAIL_SAVE_RUNNING, window_->property(DETAIL_SAVE_RUNNING).toInt() - 1);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Sees the events of the whole application, so everything outside the held window passes
        // untouched. The widget test comes before the cast, which would be invalid for other
        // objects.
        if (!window_ || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window_) return false;
        switch (event->type()) {
        case QEvent::Close:
            // The window manager's close waits for the answer; the window's own closing goes on.
            if (watched != window_ || !event->spontaneous()) return false;
            event->ignore();
            return true;
        case QEvent::ShortcutOverride:
            // Taken by the focus widget, so no shortcut fires; the key itself goes nowhere.
            event->accept();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        // Painting, timers, resizing and the like go on, so the window stays alive to look at
        // while it takes no input.
        default:
            return false;
        }
    }

private:
    QPointer<QWidget> window_;
    std::vector<QPointer<QAbstractButton>> buttons_;
    bool released_ = false;
};

}  // namespace

// No window counts as not saving.
bool detail_save_running(const QWidget* window) {
    return window && window->property(DETAIL_SAVE_RUNNING).toInt() > 0;
}

// Stores one change set on the runner, then hands the outcome to `landed`. The steps run in order:
// before, the store, the change's own after step, and the follow-up. Without a window no input is
// held back.
void run_detail_save(MoravelApp& app, QObject* receiver, DetailChangeSet change, DetailStore store,
                     std::function<void(const data::DataContext&, const Record& stored)> follow_up,
                     std::function<void(DetailSaveOutcome&)> landed, QWidget* window) {
    // Let go on the user-interface thread, also when the answer is dropped with its receiver.
    std::shared_ptr<DetailSaveHold> held;
    // The answer's callable shares the hold, so dropping that callable unrun still ends it. The
    // deleter uses deleteLater because the last reference may go on another thread, while the
    // destructor touches widgets.
    if (window)
        held.reset(new DetailSaveHold(window, {app.t("save"), app.t("collection_list_save"), app.t("close")}),
                   [](DetailSaveHold* hold) { hold->deleteLater(); });
    app.runner().run(
        receiver,
        [ctx = app.data().snapshot(), change = std::move(change), store = std::move(store),
         follow_up = std::move(follow_up)] {
            DetailSaveOutcome outcome;
            try {
                // If this step throws, nothing is stored and the outcome comes back with `stored`
                // false. A store step in the change set takes the place of the general one.
                if (change.before) change.before(*ctx);
                outcome.saved = change.store ? change.store(*ctx, change.edits) : store(*ctx, change.edits);
                outcome.stored = true;
            } catch (const std::exception& failure) {
                outcome.error = failure.what();
                // Status and detail are filled for an answer of the server that reports a failure;
                // other errors bring just their text.
                if (const auto* api = dynamic_cast<const net::ApiStatusError*>(&failure)) {
                    outcome.status = api->status();
                    outcome.detail = api->detail();
                }
                // With a conflict, the outcome also carries the record as it is stored now, for a
                // reload.
                if (auto conflicts = net::edit_conflicts_of(failure)) {
                    outcome.conflicts = std::move(*conflicts);
                    outcome.current = net::edit_conflict_stored_record(failure);
                }
                return outcome;
            }
            // The record is stored: a step after it that fails is told, not undone.
            for (const auto* step : {&change.after, &follow_up}) {
                // Missing steps are skipped, and the first failure ends the chain: when the after
                // step throws, the follow-up does not run.
                if (!*step || !outcome.follow_up_error.empty()) continue;
                try {
                    (*step)(*ctx, outcome.saved);
                } catch (const std::exception& failure) {
                    outcome.follow_up_error = failure.what();
                    // An empty text means success to the loop above and to whoever reads the
                    // outcome, so a failure without a message is given one.
                    if (outcome.follow_up_error.empty()) outcome.follow_up_error = "unknown error";
                }
            }
            return outcome;
        },
        [landed = std::move(landed), held](DetailSaveOutcome outcome) {
            // Released before the answer is shown, so `landed` finds the buttons restored and what
            // it sets on them is not overwritten afterwards.
            if (held) held->release();
            landed(outcome);
        },
        BackgroundRunner::AtClose::Finish);
}

namespace {

// The conflict dialog over `window`; Reload runs `show` with the stored record, then `reloaded`.
void open_detail_conflict_dialog(QWidget* window, const DetailSaveOutcome& outcome, Record current,
                                 std::function<void(const Record&, const std::vector<EditConflict>&)> show,
                                 std::function<void(const Record& shown)> reloaded) {
    // Opened without blocking and deleted when closed, so whatever the reload needs is copied into
    // the connection; the outcome itself may be gone by then.
    auto* dialog = new EditConflictDialog(outcome.conflicts, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(window);
    QObject::connect(dialog, &QDialog::accepted, window,
                     [guard, current = std::move(current), conflicts = outcome.conflicts, show = std::move(show),
                      reloaded = std::move(reloaded)] {
                         // Without a stored record there is nothing to show, and accepting the
                         // dialog leaves the form as it is.
                         if (!guard || !current.is_object() || current.empty()) return;
                         show(current, conflicts);
                         if (reloaded) reloaded(current);
                     });
    dialog->open();
}

}  // namespace

// The tab is held by its address until the dialog is answered, so it has to stay in place as long
// as the dialog is open.
void show_detail_save_conflicts(QWidget* window, DetailTab& tab, const DetailSaveOutcome& outcome, Record current,
                                std::function<void(const Record& shown)> reloaded) {
    DetailTab* target = &tab;
    open_detail_conflict_dialog(
        window, outcome, std::move(current),
        [target](const Record& stored, const std::vector<EditConflict>& conflicts) { target->show_stored(stored, &conflicts); },
        std::move(reloaded));
}

// Works as for a single tab, but a reload puts the stored record into every tab of the set and
// makes it their new base.
void show_detail_save_conflicts(QWidget* window, DetailTabSet& tabs, const DetailSaveOutcome& outcome, Record current,
                                std::function<void(const Record& shown)> reloaded) {
    DetailTabSet* target = &tabs;
    open_detail_conflict_dialog(
        window, outcome, std::move(current),
        [target](const Record& stored, const std::vector<EditConflict>& conflicts) { target->show_stored(stored, &conflicts); },
        std::move(reloaded));
}

// The frame takes ownership of the grid as its layout, so it should not have another one already.
QGridLayout* detail_tab_grid(QWidget* frame, int column_gap, int row_gap) {
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(column_gap);
    grid->setVerticalSpacing(row_gap);
    return grid;
}

// The whole path has to be equal: a conflict at ["items", 3, "qty"] does not mark ["items", 3].
bool detail_path_conflicts(const Json& path, const std::vector<EditConflict>& conflicts) {
    for (const auto& conflict : conflicts)
        if (conflict.path == path) return true;
    return false;
}

}  // namespace moravel::gui
