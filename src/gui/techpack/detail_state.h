#pragma once
// The per-window state of a tech-pack detail window: its tabs, each owning
// what it registered (the editable values with the value each showed when
// built, the widgets that follow edit mode), and the save's bookkeeping. A
// tab's change set diffs its values against the record it was built from, so
// only the user's changes travel.
#include "core/record.h"
#include "domain/techpack/detail_patch.h"
#include "gui/shell/detail_tab.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QPushButton;
class QTabWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// One editable value of the window (a form field or a grid cell). The editor
// writes `text`; `initial` is what the tab showed when it was built.
struct TechPackDetailCell {
    std::string text;
    std::string initial;

    TechPackDetailCell() = default;
    explicit TechPackDetailCell(std::string value) : text(value), initial(std::move(value)) {}
    bool changed() const { return text != initial; }
    void set(std::string value) { text = std::move(value); }
};
// Key (segments joined by "::") -> value, in the order the tab registered them.
using TechPackDetailCells = std::vector<std::pair<std::string, TechPackDetailCell>>;

// Lives exactly as long as the state that holds it; a copy of a state has its own.
class TechPackDetailLifetime {
public:
    TechPackDetailLifetime() = default;
    TechPackDetailLifetime(const TechPackDetailLifetime&) : token_(std::make_shared<char>(0)) {}
    TechPackDetailLifetime& operator=(const TechPackDetailLifetime&) { return *this; }
    std::weak_ptr<const void> token() const { return token_; }

private:
    std::shared_ptr<char> token_ = std::make_shared<char>(0);
};

struct TechPackDetailState;
struct TechPackConsumptionSave;

// One tab of the window: the values it registered while it was built, the
// widgets that follow edit mode, and the change set of its save.
class TechPackDetailTab : public DetailTab {
public:
    TechPackDetailTab(std::string key, TechPackDetailState& state) : state_(state), key_(std::move(key)) {}
    std::string key() const override { return key_; }
    void build(QWidget* frame, const Record& record) override;
    void set_edit_mode(bool editing) override;
    bool has_edits() const override;
    bool read_only() const override;
    DetailChangeSet change_set(const Record& base) const override;
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override;

    // What the registered values give the change set of this tab.
    virtual domain::techpack::DetailChangeInput change_input() const;
    // The values shown are stored: each becomes its own base.
    virtual void settle();

    // Values (key segments joined by "::"), in the order the tab registered them.
    TechPackDetailCells cells;
    // The Overview's text boxes.
    TechPackDetailCells texts;
    // Widgets that follow edit mode: (widget, stays read-only).
    std::vector<std::pair<QPointer<QWidget>, bool>> entries;
    std::vector<std::pair<QPointer<QWidget>, bool>> text_entries;
    // Draws the tab again from the window's row (set by the window).
    std::function<void()> redraw;

protected:
    domain::techpack::DetailChangeInput input_of(const TechPackDetailCells& values,
                                                 const TechPackDetailCells& text_values) const;
    // Drops the cells whose edits are not kept: all after a save; after a
    // reload the unchanged ones and those whose edit names a conflicting field.
    void keep_edits(const std::vector<EditConflict>* conflicts);

    // The window's state, which owns the tab.
    TechPackDetailState& state_;

private:
    std::string key_;
};

// The Overview also keeps the carousel: its images and the cover chosen.
class TechPackOverviewTab : public TechPackDetailTab {
public:
    explicit TechPackOverviewTab(TechPackDetailState& state) : TechPackDetailTab("overview", state) {}
    bool has_edits() const override;
    domain::techpack::DetailChangeInput change_input() const override;
    void settle() override;
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override;

    TechPackDetailCell cover;
    std::vector<std::string> preview_images;
    int current_preview_index = 0;
};

class RecordTableModel;

// The Consumption tab keeps each version's lines in one editable table: each
// line as loaded is its own base, known by its line id, so that the save
// sends the lines added, changed (each field with its base) or removed.
class TechPackConsumptionTab : public TechPackDetailTab {
public:
    explicit TechPackConsumptionTab(TechPackDetailState& state) : TechPackDetailTab("consumption", state) {}
    bool has_edits() const override;
    DetailChangeSet change_set(const Record& base) const override;
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override;

    // One version: its id, type and name, and the table of its lines.
    struct Version {
        Record heading;
        std::shared_ptr<RecordTableModel> lines;
    };
    std::vector<Version> versions;
    // The versions read from the row (each line with its stored form beside
    // it): their lines become the tables' rows and bases.
    void load_versions(const std::vector<Record>& loaded);
    // The table of the version `type`; null when there is none.
    RecordTableModel* lines(const std::string& type) const;
    // The versions with their lines as shown, and as loaded.
    std::vector<Record> versions_state() const;
    std::vector<Record> versions_base() const;
    // The line changes the tables hold; `stored` is `versions_state()` as stored.
    Json line_changes(const Json& stored) const;

    // Set by the tab's widgets: the versions read again from the row, and the
    // cards drawn again from the tables.
    std::function<void()> reload;
    std::function<void()> redraw_lines;

private:
    // The running save's line changes; its worker leaves the BOM item list to hold here.
    mutable std::shared_ptr<TechPackConsumptionSave> pending_;
};

struct TechPackDetailState {
    MoravelApp* app = nullptr;
    QPointer<QWidget> detail_window;
    QPointer<QPushButton> save_button;
    QPointer<QTabWidget> notebook;
    bool edit_mode = false;
    bool save_running = false;

    // The row the window shows: one shared map that the tabs read and the save
    // replaces in place with the saved record.
    std::shared_ptr<Record> row;

    std::set<std::string> rendered_tabs;
    std::set<std::string> pending_tabs;
    // Built tabs to draw again from the row when next selected (a stored record came in).
    std::set<std::string> stale_tabs;

    // The tabs, each with its own values, and the record each was built from.
    // (Made on first use, also by a reader: a tab never built has its empty values.)
    mutable DetailTabSet tabs;
    // The tab of `key`, made on first use.
    TechPackDetailTab& tab(const std::string& key) const;
    TechPackOverviewTab& overview() const;
    TechPackConsumptionTab& consumption() const;

    // Set by the Overview tab; the save calls it after a success.
    std::function<void()> refresh_baby_style_panel;
    // Set by the Attachments tab; redraws it from the row.
    std::function<void()> refresh_attachments_tab;
    // The Attachments tab's frame (redrawn in place) and its one upload at a time.
    QPointer<QWidget> attachments_tab_parent;
    bool attachment_upload_running = false;
    // Where the Overview draws the baby-style panel.
    QPointer<QWidget> baby_style_list_host;
    // Waiting for the running save's result: the error text, empty on success.
    std::vector<std::function<void(const std::string& error)>> save_waiters;

    // A worker's result reaches the state only while this lives (see TechPackDetailStateRef).
    TechPackDetailLifetime lifetime;

    // The cell registered under `key` in `cells`, added with `value` when missing.
    static TechPackDetailCell& cell(TechPackDetailCells& cells, const std::string& key, const std::string& value);
};

// The state as a worker's result sees it: null once the state is gone, also
// when a new state took its address.
class TechPackDetailStateRef {
public:
    explicit TechPackDetailStateRef(TechPackDetailState& state) : state_(&state), token_(state.lifetime.token()) {}
    TechPackDetailState* get() const { return token_.expired() ? nullptr : state_; }

private:
    TechPackDetailState* state_;
    std::weak_ptr<const void> token_;
};

inline TechPackDetailCell& TechPackDetailState::cell(TechPackDetailCells& cells, const std::string& key,
                                                     const std::string& value) {
    for (auto& [k, c] : cells)
        if (k == key) return c;
    cells.emplace_back(key, TechPackDetailCell(value));
    return cells.back().second;
}

}  // namespace moravel::gui
