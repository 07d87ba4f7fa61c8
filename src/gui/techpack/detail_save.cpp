/*
 * Carries one save of the current tab from the request to the closing message. The entry function
 * checks application, row, permission and window, asks the tab for its change set, and ends early
 * on a read-only tab, an exception or a refusal. Otherwise the edits go to `run_detail_save` with
 * a store function that holds copies, and the outcome comes back through a guarded callback. That
 * step updates library, tab and edit mode, or shows the failure, and then answers the waiters.
 * `save_running` and `save_waiters` in the window's state make overlapping calls share one
 * outcome.
 */
#include "gui/techpack/detail_save.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "data/context.h"
#include "data/entity_history.h"
#include "domain/techpack/tech_pack_record.h"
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

void save_log(const std::string& message) { data::append_tech_pack_save_debug_log(message); }

std::string debug_json(const Json& value) { return dump_json(value, false); }

// The summary is built from the plain field changes; the number of cell edits is added only when
// there are some, so a log line without "cells" means none were sent.
Json edits_summary(const RecordEdits& edits) {
    Json summary = data::build_tech_pack_debug_summary(edits.changes);
    if (!edits.cells.empty()) summary["cells"] = edits.cells.size();
    return summary;
}

// Message boxes sit on the detail window while it exists, else on the main window; without an
// application the box gets no parent.
QWidget* box_parent(const TechPackDetailState& state) {
    if (state.detail_window) return state.detail_window.data();
    return state.app ? static_cast<QWidget*>(state.app->main_window()) : nullptr;
}

// Gives the message of a failure, empty when the record is stored.
std::string apply_saved_outcome(TechPackDetailWindow& window, const std::string& key, const std::string& style,
                                const RecordEdits& edits, const DetailSaveOutcome& outcome) {
    TechPackDetailState& state = window.state();
    TechPackDetailTab& tab = state.tab(key);
    MoravelApp& app = window.app();
    // Cleared on the success and the failure path alike, before any message box opens; if it
    // stayed set, later calls would only queue as waiters and nothing would be sent again.
    state.save_running = false;
    // The permission is asked again here, so the button stays disabled when the right to save is
    // gone by the time the outcome lands.
    if (state.save_button)
        state.save_button->setEnabled(app.permissions().is_action_allowed("action.tech_pack.detail_save"));
    const QString title = app.t("tech_pack_save_title");
    if (!outcome.stored) {
        save_log("detail-save error " + debug_json(Json{{"style_code", style},
                                                        {"tab", key},
                                                        {"message", outcome.error},
                                                        {"traceback", outcome.error},
                                                        {"changes_summary", edits_summary(edits)}}));
        QString message = outcome.error.empty() ? QStringLiteral("Could not save Tech Pack.") : qs(outcome.error);
        // Conflicts are handled before the plain error: they get a dialog instead of a critical
        // box, and edit mode is left as it was. The returned text is not empty, so the waiters see
        // a failure.
        if (!outcome.conflicts.empty()) {
            // Nothing was saved; the window keeps the edits and names each field.
            message = qs(record_edit_conflict_text(outcome.conflicts));
            app.set_status(message);
            // A missing or malformed current record becomes an empty object, so the dialog is
            // given an object in either case.
            const Json current =
                outcome.current.is_object() ? data::normalize_tech_pack_record(outcome.current) : Json::object();
            // The reload callback holds a guarded pointer rather than the reference, because it
            // may be called after the window is gone.
            QPointer<TechPackDetailWindow> guard(&window);
            show_detail_save_conflicts(&window, tab, outcome, current.is_object() ? current : Record::object(),
                                       [guard](const Record& shown) {
                                           if (!guard) return;
                                           upsert_tech_pack_detail_library_record(guard->app(), shown);
                                           guard->app().set_status(QStringLiteral(
                                               "Reloaded the stored Tech Pack; your other edits are kept."));
                                       });
            return message.toStdString();
        }
        // A 409 that names no conflicting fields still gets the conflict wording, with the
        // outcome's detail text in place of the cells.
        if (outcome.status == 409)
            message = app.t("tech_pack_detail_save_conflict", {{"cells", outcome.detail}});
        app.set_status(message);
        QMessageBox::critical(&window, title, message);
        return message.toStdString();
    }
    // The record as the library returns it is preferred for display; when that is empty or no
    // object, the one from the store is shown instead.
    Record saved = upsert_tech_pack_detail_library_record(app, outcome.saved);
    if (!saved.is_object() || saved.empty()) saved = outcome.saved;
    save_log("detail-save success style=" + style + " tab=" + key +
             " saved_bytes=" + std::to_string(data::estimate_json_payload_bytes(saved)));
    // The tab shows the stored record, other users' changes included.
    tab.show_stored(saved, nullptr);
    // The panel has a callback only once the Overview tab has set it, hence the test.
    if (state.refresh_baby_style_panel) state.refresh_baby_style_panel();
    toggle_tech_pack_detail_edit_mode(state, false);
    // A failed follow-up returns an empty error on purpose: the record is stored, so a waiter must
    // not treat the save as failed. The user gets a warning instead of a critical box.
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

// The waiters are taken out of the state before the outcome is applied. Applying it clears
// `save_running` and may open message boxes, which run their own event loop; a save started in
// that time puts its waiter into the emptied list and is not answered with this older outcome.
// Each waiter is called after the messages, with the same error text.
void apply_outcome(TechPackDetailWindow& window, const std::string& tab, const std::string& style,
                   const RecordEdits& edits, const DetailSaveOutcome& outcome) {
    auto waiters = std::exchange(window.state().save_waiters, {});
    const std::string error = apply_saved_outcome(window, tab, style, edits, outcome);
    for (auto& waiter : waiters)
        if (waiter) waiter(error);
}

}  // namespace

dtp::DetailChangeInput tech_pack_detail_change_input(const TechPackDetailState& state, const std::string& tab) {
    return state.tab(tab).change_input();
}

void save_tech_pack_detail_overview(TechPackDetailState& state, std::function<void(const std::string& error)> then) {
    // Holds `then` by reference, so it may be used only up to the point where `then` is moved into
    // the waiters below.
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
    const QString title = app.t("tech_pack_save_title");
    const std::string key = get_current_tech_pack_detail_tab_key(state);
    TechPackDetailTab& tab = state.tab(key);

    save_log("detail-save context " + debug_json(Json{{"style_code", style},
                                                      {"tab", key},
                                                      {"edit_mode", state.edit_mode},
                                                      {"cells", tab.cells.size()},
                                                      {"text_boxes", tab.texts.size()},
                                                      {"entries", tab.entries.size()}}));
    // Nothing to store counts as success: the status line tells the user, and the caller gets an
    // empty error.
    if (tab.read_only()) {
        app.set_status(QStringLiteral("%1 tab is read-only in Tech Pack Detail.")
                           .arg(key == "samples" ? QStringLiteral("Samples") : QStringLiteral("Attachments")));
        return finish({});
    }
    // The base is the record this tab was built from, not simply the window's row. The row is
    // replaced when another tab is saved; a diff against it could present values the user never
    // touched as changes. The row serves only when no base is kept for the tab.
    DetailChangeSet change;
    try {
        const Record* base = state.tabs.base(key);
        change = tab.change_set(base ? *base : row);
    } catch (const std::exception& failure) {
        save_log("detail-save build-patch-error " + debug_json(Json{{"style_code", style},
                                                                    {"message", failure.what()},
                                                                    {"traceback", failure.what()},
                                                                    {"edit_mode", state.edit_mode}}));
        app.set_status(qs(failure.what()));
        QMessageBox::critical(box_parent(state), title, qs(failure.what()));
        return finish(failure.what());
    }
    if (!change.refusal.empty()) {
        // Nothing is sent; the save is over all the same.
        save_log("detail-save validation-error " +
                 debug_json(Json{{"style_code", style}, {"tab", key}, {"message", change.refusal}}));
        app.set_status(qs(change.refusal));
        QMessageBox box(change.refusal_icon, title, qs(change.refusal), QMessageBox::Ok, box_parent(state));
        box.exec();
        return finish(change.refusal);
    }
    // Copied because `change` is moved into the save below, while the log line and the outcome
    // callback still need the edits.
    const RecordEdits edits = change.edits;
    save_log("detail-save start style=" + style + " tab=" + key + " summary=" + debug_json(edits_summary(edits)));
    // Registered before the running check, so that a call made during a save waits for that save's
    // outcome. Such a call returns here and sends nothing of its own: with one save under way and
    // a second call, both waiters get the first save's error text.
    if (then) state.save_waiters.push_back(std::move(then));
    if (state.save_running) return;
    state.save_running = true;
    if (state.save_button) state.save_button->setEnabled(false);
    app.set_status(QStringLiteral("Saving Tech Pack %1...").arg(qs(style)));

    // Looked up by tab key while still on the calling side; a window without the hook gives an
    // empty follow-up.
    TechPackDetailFollowUp follow_up = window->follow_up_for_tab ? window->follow_up_for_tab(key) : nullptr;
    QPointer<TechPackDetailWindow> guard(window);
    // Everything the worker needs is captured by value: the style, a copy of the row and the
    // current user. It must not read `state`, which the window may change or destroy meanwhile.
    DetailStore store = [style, before = row, user = app.current_user()](const data::DataContext& ctx,
                                                                          const RecordEdits& to_store) {
        // The save appends its audit row: the list names who saved the style.
        data::EntityHistory history(ctx, user);
        data::TechPackSourceHooks hooks;
        hooks.history = &history;
        // The library given to the source holds just this one record, as it was before the save.
        hooks.library = [before] { return data::RecordList{before}; };
        Record saved = data::save_tech_pack_record_edits_to_source(ctx, style, to_store, hooks);
        // A source that returns no object leaves the earlier row as the saved record, so the
        // outcome still carries something to show.
        return saved.is_object() ? saved : before;
    };
    run_detail_save(app, window, std::move(change), std::move(store), std::move(follow_up),
                    [guard, key, style, edits](const DetailSaveOutcome& outcome) {
                        // Lands only while the window exists; the worker touches no widget.
                        if (guard) apply_outcome(*guard, key, style, edits, outcome);
                    });
}

}  // namespace moravel::gui
