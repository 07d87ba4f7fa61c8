#include "gui/techpack/detail_save.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "data/context.h"
#include "data/entity_history.h"
#include "data/tech_pack_record.h"
#include "data/tech_pack_source.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_consumption_tab.h"
#include "gui/techpack/detail_window.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <map>
#include <utility>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

std::vector<dtp::DetailCellText> cells_of(const TechPackDetailCells& cells) {
    std::vector<dtp::DetailCellText> out;
    out.reserve(cells.size());
    for (const auto& [key, cell] : cells) out.push_back({key, cell.text, cell.initial});
    return out;
}

void save_log(const std::string& message) { data::append_tech_pack_save_debug_log(message); }

std::string debug_json(const Json& value) { return dump_json(value, false); }

Json edits_summary(const RecordEdits& edits) {
    Json summary = data::build_tech_pack_debug_summary(edits.changes);
    if (!edits.cells.empty()) summary["cells"] = edits.cells.size();
    return summary;
}

QWidget* box_parent(const TechPackDetailState& state) {
    if (state.detail_window) return state.detail_window.data();
    return state.app ? static_cast<QWidget*>(state.app->main_window()) : nullptr;
}

// The style is a baby of another style: its lead's code, else "".
std::string lead_of_baby(const Record& row) {
    const std::string summary = data::tech_pack_record_parent_summary(row);
    return summary == "Lead" ? std::string() : summary;
}

struct SaveOutcome {
    bool stored = false;
    Record saved = Record::object();
    std::string error;          // the save's failure
    std::string follow_up_error;  // a step after the stored save failed
    int status = 0;
    std::string detail;
    // Another user changed the same fields meanwhile: which, and the record as stored now.
    std::vector<EditConflict> conflicts;
    Record current = Record::object();
};

// Tabs drawn from the row's own fields: redrawn from the stored record after a save.
bool redrawn_after_save(const std::string& tab) {
    return tab == "overview" || tab == "bom" || tab == "constructions" || tab == "stitching" ||
           tab == "instructions" || tab == "more" || tab == "pom";
}

// The registry lists a tab's values live in, with the input list the change set reads.
template <typename Fn>
void for_tab_cells(TechPackDetailState& state, const std::string& tab, Fn&& fn) {
    if (tab == "overview") {
        fn(state.field_vars, &dtp::DetailChangeInput::field_vars, [](const std::string&) { return true; });
        fn(state.text_widgets, &dtp::DetailChangeInput::text_widgets, [](const std::string&) { return true; });
    } else if (tab == "bom") {
        fn(state.bom_widgets, &dtp::DetailChangeInput::bom_widgets, [](const std::string&) { return true; });
    } else {
        fn(state.structured_widgets, &dtp::DetailChangeInput::structured_widgets,
           [&tab](const std::string& key) { return dtp::tech_pack_detail_key_belongs_to_tab(tab, key); });
    }
}

// Draws `tab` again from `stored`: the values of the tab's cells that `keep`
// accepts stay as the user typed them, the others show the stored record.
void redraw_tab_from(TechPackDetailWindow& window, const std::string& tab, const Record& stored,
                     const std::function<bool(const std::string& key, const TechPackDetailCell&)>& keep) {
    TechPackDetailState& state = window.state();
    for_tab_cells(state, tab, [&](TechPackDetailCells& cells, auto, auto belongs) {
        TechPackDetailCells kept;
        for (auto& entry : cells)
            if (!belongs(entry.first) || keep(entry.first, entry.second)) kept.push_back(std::move(entry));
        cells = std::move(kept);
    });
    *state.row = stored;
    if (!redrawn_after_save(tab) || !state.rendered_tabs.count(tab)) return;
    const bool editing = state.edit_mode;
    state.rendered_tabs.erase(tab);
    window.render_tab(tab);
    toggle_tech_pack_detail_edit_mode(state, editing);
}

// Reload after a conflict: the stored record, with the user's edits of the
// fields that did not conflict kept.
void reload_keeping_edits(TechPackDetailWindow& window, const std::string& tab, const Record& stored,
                          const std::vector<EditConflict>& conflicts) {
    TechPackDetailState& state = window.state();
    auto base_it = window.built_from.find(tab);
    const Record base = base_it != window.built_from.end() ? base_it->second : *state.row;
    // A cell conflicts when its own change set names a conflicting field.
    std::map<std::string, bool> conflicting;
    for_tab_cells(state, tab, [&](TechPackDetailCells& cells, auto list, auto belongs) {
        for (const auto& [key, cell] : cells) {
            if (!belongs(key) || !cell.changed()) continue;
            dtp::DetailChangeInput input;
            input.tab = tab;
            input.now = now_local_text();
            (input.*list).push_back({key, cell.text, cell.initial});
            const RecordEdits edits = dtp::build_tech_pack_detail_edits(base, input);
            bool hit = false;
            for (const auto& edit : edits.cells)
                for (const auto& conflict : conflicts) hit = hit || edit.path == conflict.path;
            conflicting[key] = hit;
        }
    });
    Record shown = upsert_tech_pack_detail_library_record(window.app(), stored);
    if (!shown.is_object() || shown.empty()) shown = stored;
    redraw_tab_from(window, tab, shown, [&](const std::string& key, const TechPackDetailCell& cell) {
        auto it = conflicting.find(key);
        return cell.changed() && it != conflicting.end() && !it->second;
    });
    window.built_from[tab] = shown;
    window.app().set_status(QStringLiteral("Reloaded the stored Tech Pack; your other edits are kept."));
}

void show_edit_conflicts(TechPackDetailWindow& window, const std::string& tab, const SaveOutcome& outcome) {
    auto* dialog = new EditConflictDialog(outcome.conflicts, &window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TechPackDetailWindow> guard(&window);
    const Record current = outcome.current;
    const std::vector<EditConflict> conflicts = outcome.conflicts;
    QObject::connect(dialog, &QDialog::accepted, &window, [guard, tab, current, conflicts] {
        if (guard && current.is_object() && !current.empty()) reload_keeping_edits(*guard, tab, current, conflicts);
    });
    dialog->open();
}

// Gives the message of a failure, empty when the record is stored.
std::string apply_saved_outcome(TechPackDetailWindow& window, const std::string& tab, const std::string& style,
                                const RecordEdits& edits, const SaveOutcome& outcome,
                                const std::shared_ptr<TechPackConsumptionSave>& consumption) {
    TechPackDetailState& state = window.state();
    MoravelApp& app = window.app();
    state.save_running = false;
    if (state.save_button)
        state.save_button->setEnabled(app.permissions().is_action_allowed("action.tech_pack.detail_save"));
    const QString title = app.t("warning_title");
    if (!outcome.stored) {
        save_log("detail-save error " + debug_json(Json{{"style_code", style},
                                                        {"tab", tab},
                                                        {"message", outcome.error},
                                                        {"traceback", outcome.error},
                                                        {"changes_summary", edits_summary(edits)}}));
        QString message = outcome.error.empty() ? QStringLiteral("Could not save Tech Pack.") : qs(outcome.error);
        if (!outcome.conflicts.empty()) {
            // Nothing was saved; the window keeps the edits and names each field.
            message = qs(record_edit_conflict_text(outcome.conflicts));
            app.set_status(message);
            show_edit_conflicts(window, tab, outcome);
            return message.toStdString();
        }
        if (outcome.status == 409)
            message = app.t("tech_pack_detail_save_conflict", {{"cells", outcome.detail}});
        app.set_status(message);
        QMessageBox::critical(&window, title, message);
        return message.toStdString();
    }
    Record saved = upsert_tech_pack_detail_library_record(app, outcome.saved);
    save_log("detail-save success style=" + style + " tab=" + tab +
             " saved_bytes=" + std::to_string(data::estimate_json_payload_bytes(saved)));
    *state.row = saved;
    window.mark_tab_saved(tab);
    if (consumption) apply_tech_pack_consumption_save(state, *consumption);
    if (tab == "overview") {
        state.preview_images.clear();
        if (saved.contains("preview_images") && saved["preview_images"].is_array())
            for (const Json& entry : saved["preview_images"])
                if (entry.is_string()) state.preview_images.push_back(entry.get<std::string>());
        state.current_preview_index = 0;
    }
    // The tab shows the stored record, other users' changes included.
    redraw_tab_from(window, tab, saved, [](const std::string&, const TechPackDetailCell&) { return false; });
    window.built_from[tab] = saved;
    if (state.refresh_baby_style_panel) state.refresh_baby_style_panel();
    toggle_tech_pack_detail_edit_mode(state, false);
    if (!outcome.follow_up_error.empty()) {
        // The record is stored and shown; only the step after it failed.
        const QString message = app.t("tech_pack_detail_follow_up_failed", {{"error", outcome.follow_up_error}});
        app.set_status(message);
        QMessageBox::warning(&window, title, message);
        return {};
    }
    app.set_status(app.t("tech_pack_edit_saved"));
    return {};
}

void apply_outcome(TechPackDetailWindow& window, const std::string& tab, const std::string& style,
                   const RecordEdits& edits, const SaveOutcome& outcome,
                   const std::shared_ptr<TechPackConsumptionSave>& consumption) {
    auto waiters = std::exchange(window.state().save_waiters, {});
    const std::string error = apply_saved_outcome(window, tab, style, edits, outcome, consumption);
    for (auto& waiter : waiters)
        if (waiter) waiter(error);
}

}  // namespace

dtp::DetailChangeInput tech_pack_detail_change_input(const TechPackDetailState& state, const std::string& tab) {
    dtp::DetailChangeInput input;
    input.tab = tab;
    input.field_vars = cells_of(state.field_vars);
    input.text_widgets = cells_of(state.text_widgets);
    input.bom_widgets = cells_of(state.bom_widgets);
    input.structured_widgets = cells_of(state.structured_widgets);
    input.cover = dtp::DetailCellText{"cover", state.cover_var.text, state.cover_var.initial};
    input.preview_images = state.preview_images;
    input.now = now_local_text();
    return input;
}

void save_tech_pack_detail_overview(TechPackDetailState& state, std::function<void(const std::string& error)> then) {
    auto finish = [&then](const std::string& error) {
        if (then) then(error);
    };
    if (!state.app || !state.row) return finish({});
    MoravelApp& app = *state.app;
    if (!app.permissions().is_action_allowed("action.tech_pack.detail_save")) return finish({});
    auto* window = qobject_cast<TechPackDetailWindow*>(state.detail_window.data());
    if (!window) return finish({});
    const Record& row = *state.row;
    const std::string style = trim(record_text(row, "style_code"));
    const QString title = app.t("warning_title");
    const std::string tab = get_current_tech_pack_detail_tab_key(state);

    RecordEdits edits;
    try {
        auto base = window->built_from.find(tab);
        edits = dtp::build_tech_pack_detail_edits(base != window->built_from.end() ? base->second : row,
                                                  tech_pack_detail_change_input(state, tab));
    } catch (const std::exception& failure) {
        save_log("detail-save build-patch-error " + debug_json(Json{{"style_code", style},
                                                                    {"message", failure.what()},
                                                                    {"traceback", failure.what()},
                                                                    {"edit_mode", state.edit_mode}}));
        app.set_status(qs(failure.what()));
        QMessageBox::critical(box_parent(state), title, qs(failure.what()));
        return finish(failure.what());
    }
    save_log("detail-save context " + debug_json(Json{{"style_code", style},
                                                      {"tab", tab},
                                                      {"edit_mode", state.edit_mode},
                                                      {"field_entries", state.field_entries.size()},
                                                      {"text_entries", state.text_entries.size()},
                                                      {"structured_widgets", state.structured_widgets.size()},
                                                      {"bom_widgets", state.bom_widgets.size()},
                                                      {"consumption_versions", state.consumption_versions_state.size()}}));
    const std::string lead = lead_of_baby(row);
    if (!lead.empty() && (tab == "pom" || tab == "stitching" || tab == "instructions" || tab == "constructions")) {
        const QString message =
            QStringLiteral("This tab is inherited from lead style %1. Please edit the lead style instead.").arg(qs(lead));
        app.set_status(message);
        QMessageBox::information(box_parent(state), title, message);
        return finish({});
    }
    // The consumption tab stores its line changes by line id, then the units.
    std::shared_ptr<TechPackConsumptionSave> consumption;
    if (tab == "consumption") {
        consumption = std::make_shared<TechPackConsumptionSave>(prepare_tech_pack_consumption_save(state));
        if (!consumption->refusal.empty()) {
            save_log("detail-save validation-error " + debug_json(Json{{"style_code", style},
                                                                       {"tab", tab},
                                                                       {"version_type", consumption->refused_version},
                                                                       {"line_state", consumption->refused_line}}));
            app.set_status(qs(consumption->refusal));
            QMessageBox::warning(box_parent(state), title, qs(consumption->refusal));
            return;
        }
    }
    save_log("detail-save start style=" + style + " tab=" + tab + " summary=" + debug_json(edits_summary(edits)));
    if (tab == "samples" || tab == "attachments") {
        app.set_status(QStringLiteral("%1 tab is read-only in Tech Pack Detail.")
                           .arg(tab == "samples" ? QStringLiteral("Samples") : QStringLiteral("Attachments")));
        return finish({});
    }
    if (then) state.save_waiters.push_back(std::move(then));
    if (state.save_running) return;
    state.save_running = true;
    if (state.save_button) state.save_button->setEnabled(false);
    app.set_status(QStringLiteral("Saving Tech Pack %1...").arg(qs(style)));

    auto worker_ctx = app.data().snapshot();
    TechPackDetailFollowUp follow_up = window->follow_up_for_tab ? window->follow_up_for_tab(tab) : nullptr;
    QPointer<TechPackDetailWindow> guard(window);
    Record before = row;
    auto post = app.runner().poster(window);
    app.runner().run([post, worker_ctx, follow_up, guard, tab, style, edits, before, consumption,
                      user = app.current_user()] {
        SaveOutcome outcome;
        try {
            if (consumption) store_tech_pack_consumption_lines(*worker_ctx, style, *consumption);
            // The save appends its audit row: the list names who saved the style.
            data::EntityHistory history(*worker_ctx, user);
            data::TechPackSourceHooks hooks;
            hooks.history = &history;
            hooks.library = [before] { return data::RecordList{before}; };
            outcome.saved = data::save_tech_pack_record_edits_to_source(*worker_ctx, style, edits, hooks);
            if (!outcome.saved.is_object()) outcome.saved = before;
            outcome.stored = true;
        } catch (const std::exception& failure) {
            outcome.error = failure.what();
            if (const auto* api = dynamic_cast<const net::ApiStatusError*>(&failure)) {
                outcome.status = api->status();
                outcome.detail = api->detail();
            }
            if (auto conflicts = net::edit_conflicts_of(failure)) {
                outcome.conflicts = std::move(*conflicts);
                const Json stored = net::edit_conflict_stored_record(failure);
                if (stored.is_object()) outcome.current = data::normalize_tech_pack_record(stored);
            }
        }
        if (outcome.stored && consumption) push_tech_pack_consumption_units(*worker_ctx, *consumption);
        if (outcome.stored && follow_up) {
            try {
                follow_up(*worker_ctx, outcome.saved);
            } catch (const std::exception& failure) {
                outcome.follow_up_error = failure.what();
                if (outcome.follow_up_error.empty()) outcome.follow_up_error = "unknown error";
            }
        }
        // Lands only while the window exists; the worker touches no widget.
        post([guard, tab, style, edits, outcome, consumption] {
            if (guard) apply_outcome(*guard, tab, style, edits, outcome, consumption);
        });
    }, BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
