#pragma once
// The per-window state of a tech-pack detail window: what its tabs register
// (the editable values with the value each showed when built), the widgets
// that follow edit mode, and the save's bookkeeping. Tabs build into a frame
// and register here; the save diffs the registered values against what the
// tab was built from, so only the user's changes travel.
#include "core/record.h"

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

    // Value registries (keys as the save reads them).
    TechPackDetailCells field_vars;          // overview fields
    TechPackDetailCells text_widgets;        // overview text boxes
    TechPackDetailCells bom_widgets;         // bom::s::i::display::column, bom::s::i::color::CW::line
    TechPackDetailCells structured_widgets;  // construction::, stitching::, intent::, attachment::, record::
    TechPackDetailCell cover_var;
    std::vector<std::string> preview_images;
    int current_preview_index = 0;

    // Widgets that follow edit mode: (widget, stays read-only).
    std::vector<std::pair<QPointer<QWidget>, bool>> field_entries;
    std::vector<std::pair<QPointer<QWidget>, bool>> text_entries;

    // Consumption tab: the version states (each line holds the consumption and
    // unit as the user typed or chose them), and the versions as the tab was
    // built, the base of the line changes a save sends.
    std::vector<Record> consumption_versions_state;
    std::vector<Record> consumption_versions_base;
    // Set by the Consumption tab; shows the versions of the row after a save.
    std::function<void()> refresh_consumption_tab;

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
