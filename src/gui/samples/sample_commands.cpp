/*
 * Runs the list's commands: edit and copy share one path that finds the stored record and opens an
 * editor on it, while deleting and resending work in the background. Both background jobs follow
 * one pattern: the task gets copies and a snapshot of the data context, turns its exceptions into
 * a plain result, and a landing callback applies that result to the module's store if this object
 * still exists. Rights are checked before an editor opens or a delete starts, and again when the
 * delete button is enabled after a delete.
 */
#include "gui/samples/sample_commands.h"

#include "core/text.h"
#include "data/samples/sample_save.h"
#include "data/samples/sample_store.h"
#include "gui/samples/sample_editor.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QMessageBox>

#include <set>

namespace moravel::gui {

namespace ds = domain::samples;

namespace {

// What a resend of the journal found.
struct LeftSaves {
    // Records returned by the sends that succeeded, put into the store together when the task
    // lands.
    std::vector<Record> stored;
    // Edits that met another user's change: the record as stored and the user's values.
    std::vector<std::pair<Record, Record>> conflicts;
    // Texts of the other failures; the landing callback shows the first one in the status line.
    std::vector<std::string> failures;
};

// `result` counts only when `ok` is true; otherwise `error` holds the text of the exception that
// stopped the request.
struct DeleteOutcome {
    bool ok = false;
    std::string error;
    data::samples::SampleDeleteOutcome result;
};

}  // namespace

// The module is also the QObject parent, so this object is deleted with it; the callbacks that may
// run later hold a QPointer for that reason.
SampleCommands::SampleCommands(MoravelApp& app, SamplesModule& module) : QObject(&module), app_(app), module_(module) {}

QString SampleCommands::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// An admin passes without the permissions being asked; any other role needs the action granted
// there.
bool SampleCommands::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

// The owner is a named local so that it is still in place while set_status runs; an unnamed
// temporary would be gone before the call.
void SampleCommands::status(const QString& text) {
    const MoravelApp::StatusOwner owner(app_, "samples");
    app_.set_status(text);
}

// The right is checked here as well as in open_one, because the resend comes here directly.
// Without the right the result is null. `overlay` is passed on to the editor; the resend uses it
// to carry the user's own values next to the stored record.
SampleEditor* SampleCommands::open_editor(ds::SampleEditorMode mode, const Record& row, const Record& overlay) {
    if (!allowed(ds::sample_editor_action(mode))) return nullptr;
    QWidget* parent = module_.page() ? module_.page()->window() : nullptr;
    auto* editor = new SampleEditor(app_, parent, mode, row, overlay);
    // The editor is not a child of this object, so its save callback may fire after the commands
    // are gone and has to check first.
    QPointer<SampleCommands> guard(this);
    editor->on_saved = [guard](const Record& saved, ds::SampleEditorMode saved_mode) {
        if (guard) guard->saved(saved, saved_mode);
    };
    editor->show();
    editor->raise();
    last_editor = editor;
    return editor;
}

void SampleCommands::saved(const Record& record, ds::SampleEditorMode mode) {
    const char* key = mode == ds::SampleEditorMode::edit   ? "sample_editor_updated"
                      : mode == ds::SampleEditorMode::copy ? "sample_editor_copied"
                                                           : "sample_editor_created";
    status(tr_key(key, {{"number", record_trimmed(record, "request_number")}}));
}

// The right is checked before the selection, so a user without it sees no message at all. No
// target and several targets are answered alike, since an editor works on one record.
void SampleCommands::open_one(ds::SampleEditorMode mode) {
    if (!allowed(ds::sample_editor_action(mode))) return;
    const std::vector<Record> targets = module_.get_target_sample_rows();
    const bool edit = mode == ds::SampleEditorMode::edit;
    if (targets.size() != 1) {
        const QString title = tr_key(edit ? "sample_editor_title_edit" : "sample_editor_title_copy");
        const QString text = tr_key(edit ? "sample_select_one_to_edit" : "sample_select_one_to_copy");
        if (warn) return warn(title, text);
        QMessageBox::warning(module_.page(), title, text);
        return;
    }
    // The editor starts from the record as stored, not the list's enriched row.
    const std::string id = record_trimmed(targets.front(), "record_id");
    // The listed row is the starting value, so the editor still has a record to open when the
    // store holds none with this id.
    Record row = targets.front();
    for (const auto& stored : module_.store().snapshot()->rows)
        if (stored && record_trimmed(*stored, "record_id") == id) row = *stored;
    open_editor(mode, row);
}

void SampleCommands::edit_selected_sample() { open_one(ds::SampleEditorMode::edit); }

void SampleCommands::copy_selected_sample() { open_one(ds::SampleEditorMode::copy); }

// Collects the ids, asks, and sends them as one background request. Nothing leaves the list until
// the server has answered, so a failed request leaves the store as it was. While a delete is
// running a further call returns at once.
void SampleCommands::delete_selected_samples() {
    if (!allowed("action.samples.delete") || delete_running_) return;
    const QString title = tr_key("sample_delete_title");
    // A replacement hook takes the place of the message box. This helper captures locals by
    // reference, so it serves only the checks before the request; the landing callback runs later
    // and does its own reporting.
    auto tell = [&](const QString& text, bool failure) {
        if (failure && error) return error(title, text);
        if (!failure && warn) return warn(title, text);
        if (failure) QMessageBox::critical(module_.page(), title, text);
        else QMessageBox::warning(module_.page(), title, text);
    };
    const std::vector<Record> targets = module_.get_target_sample_rows();
    if (targets.empty()) return tell(tr_key("sample_delete_none"), false);
    const QString question = tr_key("sample_delete_confirm", {{"count", static_cast<int>(targets.size())}});
    // Closing the box counts as a refusal, because anything but Yes ends the command.
    const bool yes = confirm ? confirm(title, question)
                             : QMessageBox::question(module_.page(), title, question) == QMessageBox::Yes;
    if (!yes) return;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> seen;
    for (const Record& row : targets) {
        const std::string id = record_trimmed(row, "record_id");
        // Rows without an id are skipped and a repeated id is taken once: rows with ids A, A,
        // blank and B give two pairs, A and B.
        if (id.empty() || !seen.insert(id).second) continue;
        pairs.emplace_back(id, record_trimmed(row, "updated_at"));
    }
    // Rows were chosen but none can be named to the server, so this is reported as a failure and
    // not as an empty selection.
    if (pairs.empty()) return tell(tr_key("sample_delete_no_id"), true);
    status(tr_key("sample_deleting", {{"count", static_cast<int>(pairs.size())}}));
    // Set after the last early return, so that no path leaves it set without a task that will
    // clear it.
    delete_running_ = true;
    if (QPushButton* button = module_.button("samples_delete_button")) button->setEnabled(false);
    QPointer<SampleCommands> guard(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), pairs] {
            DeleteOutcome outcome;
            // An exception must become an outcome here, so that the landing callback still runs,
            // clears the flag and gives the button back.
            try {
                outcome.result = data::samples::delete_sample_records_from_source(*ctx, pairs);
                outcome.ok = true;
            } catch (const std::exception& failure) {
                outcome.error = failure.what();
            }
            return outcome;
        },
        [guard, title](DeleteOutcome outcome) {
            if (!guard) return;
            SampleCommands& self = *guard;
            self.delete_running_ = false;
            // The button is looked up again and the right is asked anew, since either may have
            // changed while the request ran.
            if (QPushButton* button = self.module_.button("samples_delete_button"))
                button->setEnabled(self.allowed("action.samples.delete"));
            if (!outcome.ok) {
                self.status(self.tr_key("sample_delete_failed_status"));
                const QString text = self.tr_key("sample_delete_failed") + QStringLiteral("\n\n") + qs(outcome.error);
                if (self.error) return self.error(title, text);
                QMessageBox::critical(self.module_.page(), title, text);
                return;
            }
            // Only what the server deleted leaves the list; a sample changed meanwhile shows as stored now.
            auto& store = self.module_.store();
            store.remove(outcome.result.deleted);
            std::vector<Record> kept;
            std::vector<std::string> numbers;
            for (const Record& changed : outcome.result.changed) {
                // An entry without a stored `item` cannot refresh the list, but its number is
                // still collected below and counts as kept.
                if (changed.contains("item") && changed["item"].is_object()) kept.push_back(changed["item"]);
                std::string number = record_trimmed(changed, "request_number");
                numbers.push_back(number.empty() ? record_trimmed(changed, "record_id") : number);
            }
            if (!kept.empty()) store.upsert(kept);
            const int deleted = static_cast<int>(outcome.result.deleted.size());
            if (numbers.empty()) return self.status(self.tr_key("sample_deleted", {{"count", deleted}}));
            // With three samples deleted and two changed meanwhile, the message gets deleted 3,
            // failed 2 and the two numbers joined by commas.
            const int failed = static_cast<int>(numbers.size());
            self.status(self.tr_key("sample_deleted_some_kept_status", {{"deleted", deleted}, {"failed", failed}}));
            const QString text = self.tr_key("sample_deleted_some_kept",
                                             {{"deleted", deleted}, {"failed", failed}, {"numbers", join(numbers, ", ")}});
            if (self.error) return self.error(title, text);
            QMessageBox::warning(self.module_.page(), title, text);
        },
        BackgroundRunner::AtClose::Finish);
}

// Works at most once for each object, since the flag is set before anything else. The jobs are
// read and sent on the runner; the store and the editors are touched only in the landing callback.
void SampleCommands::resend_left_saves() {
    if (resent_) return;
    resent_ = true;
    const std::string account = record_trimmed(app_.current_user(), "email");
    if (account.empty()) return;
    const std::string source = data::samples::sample_save_data_source(app_.data());
    QPointer<SampleCommands> guard(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), account, source] {
            LeftSaves left;
            const std::filesystem::path dir = data::samples::sample_save_jobs_dir();
            for (const auto& job : data::samples::pending_sample_save_jobs(dir, account, source)) {
                // Each job has its own try block, so one that fails does not keep the later ones
                // from being sent.
                try {
                    left.stored.push_back(data::samples::send_sample_save_job(*ctx, job));
                } catch (const std::exception& failure) {
                    // Only an edit can be taken up again in an editor over the stored record; a
                    // conflict met in another mode is handled by the branches below.
                    if (net::edit_conflicts_of(failure) && job.mode == "edit") {
                        // The overlay is a flat record, so it takes the cells whose path is a
                        // single key: path ["color"] with value "Red" becomes color = "Red". A
                        // cell without a value becomes empty text.
                        Record values = Record::object();
                        for (const auto& cell : job.cells)
                            if (cell.is_object() && cell.value("path", Json()).is_array() && cell["path"].size() == 1)
                                values[json_text(cell["path"][0])] = cell.value("value", Json(""));
                        left.conflicts.push_back({net::edit_conflict_stored_record(failure), values});
                    } else if (dynamic_cast<const net::ServerUnreachableError*>(&failure)) {
                        continue;  // kept for the next sign-in
                    } else {
                        left.failures.push_back(failure.what());
                    }
                }
                // Reached after a success, a conflict or another failure, so that the job is not
                // sent again; the `continue` above skips it when the server could not be reached.
                data::samples::remove_sample_save_job(dir, job.job_id);
            }
            return left;
        },
        [guard](LeftSaves left) {
            if (!guard) return;
            if (!left.stored.empty()) guard->module_.store().upsert(left.stored);
            // Every conflict with a stored record gets its own editor, the stored record as its
            // base and the user's values as the overlay. open_editor still checks the right to
            // edit.
            for (const auto& [stored, values] : left.conflicts)
                if (stored.is_object() && !stored.empty()) guard->open_editor(ds::SampleEditorMode::edit, stored, values);
            if (!left.failures.empty())
                guard->status(guard->tr_key("sample_editor_save_failed") + qs(left.failures.front()));
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
