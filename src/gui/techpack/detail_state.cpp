/*
 * Keeps the editable values of each tab and turns them into change sets. Each value holds its text
 * and the text it started with; a save compares them, hands the differences to the tech-pack
 * domain code and afterwards passes the stored record to `show_stored`, which drops or keeps
 * edits, replaces the shared row and redraws the tab. The Overview adds its cover and preview
 * images to each of these steps. Tabs are made on first request and owned by the window's state.
 */
#include "gui/techpack/detail_state.h"

#include "core/text.h"
#include "core/timeutil.h"
#include "domain/techpack/lead_styles.h"
#include "gui/techpack/detail_lead_styles.h"
#include "gui/techpack/detail_window.h"
#include "gui/widgets/qt_text.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

// A combo box has no read-only mode of its own: an editable one locks its line edit, and one
// without a line edit is disabled.
void set_tab_entry_editable(QWidget* widget, bool editable) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setReadOnly(!editable);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->lineEdit())
            combo->lineEdit()->setReadOnly(!editable);
        else
            combo->setEnabled(editable);
    } else if (widget) {
        widget->setEnabled(editable);
    }
}

void set_tab_text_editable(QWidget* widget, bool editable) {
    // Read-only rather than disabled: a long text stays scrollable and readable.
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
        text->setReadOnly(!editable);
    } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
        rich->setReadOnly(!editable);
    } else if (widget) {
        widget->setEnabled(editable);
    }
}

std::vector<dtp::DetailCellText> texts_of(const TechPackDetailCells& cells) {
    std::vector<dtp::DetailCellText> out;
    out.reserve(cells.size());
    for (const auto& [key, cell] : cells) out.push_back({key, cell.text, cell.initial});
    return out;
}

// Compares trimmed texts, so "Red " against "Red" is no edit here, although `changed()` on the
// cell, which compares exactly, says it is.
bool any_changed(const TechPackDetailCells& cells) {
    for (const auto& [key, cell] : cells)
        if (trim(cell.text) != trim(cell.initial)) return true;
    return false;
}

// The lead whose data the tab shows for a baby style, decided by the
// relationship context at the moment of asking; "" when the tab is the style's own.
std::string inherited_lead(const TechPackDetailState& state, const std::string& tab) {
    // The relationship is worked out from the row and the library on every call, so a style that
    // becomes or stops being a baby style is judged by its present state.
    if (!state.row || !dtp::is_tech_pack_inherited_tab(tab)) return {};
    const dtp::TechPackRelationshipContext context =
        dtp::get_tech_pack_relationship_context(*state.row, tech_pack_detail_library(state));
    return context.is_baby ? context.parent_style_code : std::string();
}

}  // namespace

// ---- a tab ------------------------------------------------------------------------------

void TechPackDetailTab::set_edit_mode(bool editing) {
    // An entry marked read-only stays locked in edit mode too. The pointers are guarded and turn
    // null when a redraw deletes their widgets, so they are tested before use.
    for (auto& [widget, readonly] : entries)
        if (widget) set_tab_entry_editable(widget, editing && !readonly);
    for (auto& [widget, readonly] : text_entries)
        if (widget) set_tab_text_editable(widget, editing && !readonly);
}

bool TechPackDetailTab::has_edits() const { return any_changed(cells) || any_changed(texts); }

bool TechPackDetailTab::read_only() const { return key_ == "samples" || key_ == "attachments"; }

// The tab key decides which list of the input is filled: the Overview has fields and text boxes,
// the BOM its own list, and other tabs the structured one. `text_values` is used for the Overview
// alone.
dtp::DetailChangeInput TechPackDetailTab::input_of(const TechPackDetailCells& values,
                                                   const TechPackDetailCells& text_values) const {
    dtp::DetailChangeInput input;
    input.tab = key_;
    input.now = now_local_text();
    if (key_ == "overview") {
        input.field_vars = texts_of(values);
        input.text_widgets = texts_of(text_values);
    } else if (key_ == "bom") {
        input.bom_widgets = texts_of(values);
    } else {
        input.structured_widgets = texts_of(values);
    }
    return input;
}

dtp::DetailChangeInput TechPackDetailTab::change_input() const { return input_of(cells, texts); }

// The edits are built even for an inherited tab; the refusal set beside them is what stops the
// save, so a caller must look at `refusal` before it uses `edits`. `change_input()` is virtual,
// which brings the Overview's cover and images in.
DetailChangeSet TechPackDetailTab::change_set(const Record& base) const {
    DetailChangeSet change;
    change.edits = dtp::build_tech_pack_detail_edits(base, change_input());
    const std::string lead = inherited_lead(state_, key_);
    if (!lead.empty()) {
        change.refusal = "This tab is inherited from lead style " + lead + ". Please edit the lead style instead.";
        change.refusal_icon = QMessageBox::Information;
    }
    return change;
}

void TechPackDetailTab::settle() {
    for (auto* list : {&cells, &texts})
        for (auto& [key, cell] : *list) cell.initial = cell.text;
}

// Null means a save went through and every value is dropped. A list, even an empty one, means a
// reload, where edits that touch no conflict survive.
void TechPackDetailTab::keep_edits(const std::vector<EditConflict>* conflicts) {
    if (!conflicts) {
        cells.clear();
        texts.clear();
        return;
    }
    // Must still be the old base, since the edits were made against it; the row, then an empty
    // object, stand in when there is none.
    const Record* built = state_.tabs.base(key_);
    const Record base = built ? *built : (state_.row ? *state_.row : Record::object());
    // A value is kept when its own change names no conflicting field.
    auto filter = [&](TechPackDetailCells& list, bool text_boxes) {
        TechPackDetailCells kept;
        for (auto& entry : list) {
            if (!entry.second.changed()) continue;
            // Each value is diffed alone, so that the resulting paths belong to it and to nothing
            // else. With A unchanged, B edited on a conflicting field and C edited elsewhere, A is
            // skipped, B is hit and dropped, and only C remains.
            const TechPackDetailCells one{entry};
            const RecordEdits edits = dtp::build_tech_pack_detail_edits(
                base, text_boxes ? input_of({}, one) : input_of(one, {}));
            bool hit = false;
            for (const auto& edit : edits.cells) hit = hit || detail_path_conflicts(edit.path, *conflicts);
            for (const auto& edit : edits.entries) hit = hit || detail_path_conflicts(edit.path, *conflicts);
            if (!hit) kept.push_back(std::move(entry));
        }
        list = std::move(kept);
    };
    filter(cells, false);
    filter(texts, true);
}

// The order matters: `keep_edits` reads the old base and row, so it runs before either is
// replaced.
void TechPackDetailTab::show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) {
    keep_edits(conflicts);
    // Written into the shared record rather than swapped for a new pointer, so everything holding
    // the row sees the stored data.
    if (state_.row) *state_.row = stored;
    state_.stale_tabs.erase(key_);
    // A read-only tab, one not yet rendered or one without a redraw callback has nothing to draw
    // here; it just takes the stored record as its base for the next diff.
    if (read_only() || !state_.rendered_tabs.count(key_) || !redraw) {
        state_.tabs.set_base(key_, stored);
        return;
    }
    redraw();
}

// ---- the Overview ----------------------------------------------------------------------

bool TechPackOverviewTab::has_edits() const {
    return TechPackDetailTab::has_edits() || trim(cover.text) != trim(cover.initial);
}

dtp::DetailChangeInput TechPackOverviewTab::change_input() const {
    dtp::DetailChangeInput input = TechPackDetailTab::change_input();
    input.cover = dtp::DetailCellText{"cover", cover.text, cover.initial};
    input.preview_images = preview_images;
    return input;
}

void TechPackOverviewTab::settle() {
    TechPackDetailTab::settle();
    cover.initial = cover.text;
}

void TechPackOverviewTab::show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) {
    // After a save the carousel is filled again from the stored record and starts at its first
    // image; entries that are not strings are skipped. On a reload with conflicts it stays as the
    // user left it.
    if (!conflicts) {
        preview_images.clear();
        if (stored.contains("preview_images") && stored["preview_images"].is_array())
            for (const Json& entry : stored["preview_images"])
                if (entry.is_string()) preview_images.push_back(entry.get<std::string>());
        current_preview_index = 0;
    }
    TechPackDetailTab::show_stored(stored, conflicts);
}

// ---- the window's tabs ------------------------------------------------------------------

TechPackDetailTab& TechPackDetailState::tab(const std::string& key) const {
    // A cast of a null result is null as well, so a key not found falls through to making the tab.
    if (auto* found = dynamic_cast<TechPackDetailTab*>(tabs.find(key))) return *found;
    // A tab made for a reader is the window's all the same.
    auto& owner = const_cast<TechPackDetailState&>(*this);
    // The class made must match the key, because `overview()` and `consumption()` below cast
    // without a check.
    std::unique_ptr<TechPackDetailTab> made;
    if (key == "overview")
        made = std::make_unique<TechPackOverviewTab>(owner);
    else if (key == "consumption")
        made = std::make_unique<TechPackConsumptionTab>(owner);
    else
        made = std::make_unique<TechPackDetailTab>(key, owner);
    return static_cast<TechPackDetailTab&>(tabs.add(std::move(made)));
}

TechPackOverviewTab& TechPackDetailState::overview() const { return static_cast<TechPackOverviewTab&>(tab("overview")); }

TechPackConsumptionTab& TechPackDetailState::consumption() const {
    return static_cast<TechPackConsumptionTab&>(tab("consumption"));
}

}  // namespace moravel::gui
