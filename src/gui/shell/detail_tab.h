#pragma once
// The tabs of a detail window and its one save path. A tab builds its widgets
// from a record, keeps the values the user edits, and gives what changed as a
// change set by the edit protocol (docs/edits.md). The window stores the
// change set on the application's runner and hands the stored record back to
// the tab, which shows it; a conflict offers Reload, which shows the stored
// record and keeps the user's edits of the fields that did not conflict.
#include "core/record.h"
#include "core/record_edits.h"

#include <QMessageBox>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QGridLayout;
class QObject;
class QWidget;

namespace moravel {
class MoravelApp;
namespace data {
class DataContext;
}
}  // namespace moravel

namespace moravel::gui {

// What a save of one tab sends.
struct DetailChangeSet {
    // The user's changes, each with the value the tab was built from.
    RecordEdits edits;
    // The tab's own steps on the save's worker: before the edits are stored
    // (entries kept through a route of their own) and after them. Both throw
    // on failure; a failing `after` leaves the stored record in place.
    std::function<void(const data::DataContext&)> before;
    std::function<void(const data::DataContext&, const Record& stored)> after;
    // Set where the record goes by a route of its own (a new record stored
    // whole, a renamed one): stores the edits in place of the window's store.
    std::function<Record(const data::DataContext&, const RecordEdits&)> store;
    // Not empty: nothing is sent and the user reads why, in a box of this kind.
    std::string refusal;
    QMessageBox::Icon refusal_icon = QMessageBox::Warning;
};

class DetailTab {
public:
    virtual ~DetailTab() = default;
    virtual std::string key() const = 0;
    // Builds into `frame` (no layout yet) from `record`; throws on failure.
    virtual void build(QWidget* frame, const Record& record) = 0;
    // Every text, at each language change.
    virtual void translate() {}
    virtual void set_edit_mode(bool editing) = 0;
    // The tab holds a value the user changed.
    virtual bool has_edits() const = 0;
    // A tab that never stores anything (a Save there only says so).
    virtual bool read_only() const { return false; }
    // The user's changes against `base`, the record the tab was built from.
    virtual DetailChangeSet change_set(const Record& base) const = 0;
    // Shows `stored`: after a save (`conflicts` null) every edit is taken as
    // stored; after a reload the edits of fields outside `conflicts` stay.
    virtual void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) = 0;
};

// A window that is its own one tab: its widgets say what changed, and a
// conflict's Reload hands the window the stored record with the conflicts
// (after a save the window shows the stored record itself, or closes).
class WindowDetailTab : public DetailTab {
public:
    using Reload = std::function<void(const Record& stored, const std::vector<EditConflict>& conflicts)>;
    WindowDetailTab(std::string key, std::function<bool()> has_edits,
                    std::function<DetailChangeSet(const Record& base)> change_set, Reload reload)
        : key_(std::move(key)), has_edits_(std::move(has_edits)), change_set_(std::move(change_set)),
          reload_(std::move(reload)) {}
    std::string key() const override { return key_; }
    void build(QWidget*, const Record&) override {}  // the window lays out its own widgets
    void set_edit_mode(bool) override {}
    bool has_edits() const override { return has_edits_(); }
    DetailChangeSet change_set(const Record& base) const override { return change_set_(base); }
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override {
        if (conflicts) reload_(stored, *conflicts);
    }

private:
    std::string key_;
    std::function<bool()> has_edits_;
    std::function<DetailChangeSet(const Record&)> change_set_;
    Reload reload_;
};

// The tabs of one window, by key, with the record each was built from (the
// base of its change set).
class DetailTabSet {
public:
    DetailTab& add(std::unique_ptr<DetailTab> tab);
    DetailTab* find(const std::string& key) const;
    template <class T>
    T* find_as(const std::string& key) const {
        return dynamic_cast<T*>(find(key));
    }
    std::vector<DetailTab*> tabs() const;

    // Builds `key` into `frame` from `record`, which becomes its base.
    void build(const std::string& key, QWidget* frame, const Record& record);
    const Record* base(const std::string& key) const;
    void set_base(const std::string& key, const Record& record) { bases_[key] = record; }
    // The change set of tab `key` against its base (an empty record before it has one).
    DetailChangeSet change_set(const std::string& key) const;
    // The cells, entries and changes of every tab against its base, in tab order.
    RecordEdits edits() const;

    bool has_edits() const;
    void set_edit_mode(bool editing);
    // Every tab shows `stored` (see DetailTab::show_stored), which becomes its base.
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts);

private:
    std::vector<std::unique_ptr<DetailTab>> tabs_;
    std::map<std::string, Record> bases_;
};

// What came back from a save.
struct DetailSaveOutcome {
    bool stored = false;
    Record saved = Record::object();
    std::string error;            // the save failed: why
    std::string follow_up_error;  // the record is stored, a step after it failed
    int status = 0;               // the server's answer to a failed call
    std::string detail;
    // Another user changed the same fields: which, and the record as stored now.
    std::vector<EditConflict> conflicts;
    Json current = Json::object();
};

// Stores the edits of a change set on the worker and gives the stored record.
using DetailStore = std::function<Record(const data::DataContext&, const RecordEdits&)>;

// The one save path: the change set's `before` step, its own store or
// `store`, its `after` step and `follow_up` run on the application's runner
// (a write: it finishes at close); `landed` gets the outcome on the
// user-interface thread while `receiver` lives (it may move the stored record out). While the save runs the
// kit holds `window`'s input (keys, mouse, the window manager's close) and
// its Save and Close buttons wait, so that nothing is edited or saved twice; the window
// is not greyed, which would repaint every widget of it twice per save.
void run_detail_save(MoravelApp& app, QObject* receiver, DetailChangeSet change, DetailStore store,
                     std::function<void(const data::DataContext&, const Record& stored)> follow_up,
                     std::function<void(DetailSaveOutcome&)> landed, QWidget* window = nullptr);

// Whether the kit holds `window` for a save of it that runs.
bool detail_save_running(const QWidget* window);

// The conflict dialog of a failed save over `window`; Reload shows `current`
// (the record as stored now) in `tab`, keeping the edits that did not
// conflict, then calls `reloaded`.
void show_detail_save_conflicts(QWidget* window, DetailTab& tab, const DetailSaveOutcome& outcome, Record current,
                                std::function<void(const Record& shown)> reloaded = {});

// The grid a tab lays its fields out in: edge to edge in its frame, with
// these gaps between columns and rows.
QGridLayout* detail_tab_grid(QWidget* frame, int column_gap, int row_gap);

// The same for a window of several tabs: Reload shows `current` in every tab
// of `tabs` and makes it their base.
void show_detail_save_conflicts(QWidget* window, DetailTabSet& tabs, const DetailSaveOutcome& outcome, Record current,
                                std::function<void(const Record& shown)> reloaded = {});

// Whether `path` is one of the paths of `conflicts`.
bool detail_path_conflicts(const Json& path, const std::vector<EditConflict>& conflicts);

}  // namespace moravel::gui
