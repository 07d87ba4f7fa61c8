/*
 * Carries a tech-pack PDF import from the chosen file or folder to its final message boxes, and
 * brings the resulting library into the module's store. The paths go to a worker that uploads them
 * and may return job ids; a timer then polls those ids until none is pending. Workers hand their
 * results back through the poster, and the posted calls update the members. Failures and
 * duplicates of an upload with queued jobs gather in one tally with the poll results and are
 * reported when the last job ends. While the application closes, the finish steps return before
 * they show a box.
 */
#include "gui/techpack/tech_pack_import.h"

#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/orders/import_run.h"
#include "data/orders/import_run.h"
#include "domain/techpack/bom_display.h"
#include "domain/techpack/module_load.h"
#include "data/techpack/module_load.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/qt_text.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace techpack {

namespace {

// Delays of the poll cycle.
constexpr int POLL_AFTER_QUEUE_MS = 250;
// Wait between two polls while jobs are pending, and also when a poll falls due while another is
// still out.
constexpr int POLL_ACTIVE_MS = 3000;
// The longer wait after a poll that did not succeed.
constexpr int POLL_RETRY_MS = 5000;

}  // namespace

TechPackImport::TechPackImport(MoravelApp& app, TechPackModule& module) : app_(app), module_(module) {
    // The dialogs and boxes are function members set here to their Qt versions, so the import
    // steps below call them without depending on a particular dialog, and another function can be
    // put in their place.
    choose_pdf_file = [this](const QString& title) {
        return QFileDialog::getOpenFileName(app_.main_window(), title, QString(),
                                            QStringLiteral("PDF files (*.pdf);;All files (*.*)"));
    };
    choose_folder = [this](const QString& title) { return QFileDialog::getExistingDirectory(app_.main_window(), title); };
    show_warning = [this](const QString& title, const QString& text) {
        QMessageBox::warning(app_.main_window(), title, text);
    };
    show_information = [this](const QString& title, const QString& text) {
        QMessageBox::information(app_.main_window(), title, text);
    };
    show_auto_close_info = [this](const QString& title, const QString& text) { app_.show_auto_close_info(title, text); };
    // The close step is stored in app_ and can outlive this object, so it holds a guarded pointer
    // and does nothing once the import is gone.
    QPointer<TechPackImport> self(this);
    app_.close_steps.push_back([self] {
        if (self) self->clear_for_close();
    });
}

// Raises the stop flag for an upload that is still running. The worker holds its own share of the
// flag, so it can go on reading it after this object is gone.
TechPackImport::~TechPackImport() {
    *stop_ = true;
    if (poll_after_id_) app_.cancel_after(*poll_after_id_);
}

fs::path TechPackImport::preview_dir() { return runtime_paths().download_tech_pack_data_dir / "previews"; }

// An admin passes without a look at the permissions; other roles need the action key.
bool TechPackImport::allowed(const char* action_key) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action_key);
}

void TechPackImport::add_buttons(QWidget* toolbar, QLayout* layout) {
    import_button_ = new QPushButton(toolbar);
    import_button_->setObjectName(QStringLiteral("tech_pack_import_button"));
    import_folder_button_ = new QPushButton(toolbar);
    import_folder_button_->setObjectName(QStringLiteral("tech_pack_import_folder_button"));
    connect(import_button_, &QPushButton::clicked, this, [this] { import_tech_pack_pdf(); });
    connect(import_folder_button_, &QPushButton::clicked, this, [this] { import_tech_pack_folder(); });
    layout->addWidget(import_button_);
    layout->addWidget(import_folder_button_);
    // Applies the present state to the new buttons, so buttons added during an import start
    // disabled.
    set_running(running_);
}

void TechPackImport::translate() {
    if (import_button_) import_button_->setText(app_.t("import_pdf"));
    if (import_folder_button_) import_folder_button_->setText(app_.t("import_folder"));
}

// Reads the permissions again on each change, so the end of a run does not enable a button the
// user may not use. The flag is kept even when no buttons exist yet.
void TechPackImport::set_running(bool running) {
    running_ = running;
    if (import_button_) import_button_->setEnabled(!running && allowed("action.tech_pack.import_pdf"));
    if (import_folder_button_) import_folder_button_->setEnabled(!running && allowed("action.tech_pack.import_folder"));
}

std::function<void(std::function<void()>)> TechPackImport::poster() {
    return app_.runner().poster(this);
}

// ---- commands ------------------------------------------------------------------------

void TechPackImport::import_tech_pack_pdf() {
    if (running_ || !allowed("action.tech_pack.import_pdf")) return;
    const QString path = choose_pdf_file(app_.t("tech_pack_import_pdf_title"));
    if (path.isEmpty()) return;
    import_paths({fs::path(path.toStdString())});
}

void TechPackImport::import_tech_pack_folder() {
    if (running_ || !allowed("action.tech_pack.import_folder")) return;
    const QString folder = choose_folder(app_.t("choose_folder"));
    if (folder.isEmpty()) return;
    // The walk of a large tree runs off the user-interface thread too.
    set_running(true);
    auto post = poster();
    app_.runner().run([this, post, root = fs::path(folder.toStdString())] {
        std::vector<fs::path> paths = domain::orders::collect_pdf_files(root);
        post([this, paths = std::move(paths)]() mutable {
            // Must come before import_paths(), which refuses to start while running_ is set.
            set_running(false);
            if (paths.empty()) {
                show_information(app_.t("no_pdf_title"), app_.t("no_pdf_message"));
                return;
            }
            import_paths(std::move(paths));
        });
    });
}

void TechPackImport::import_paths(std::vector<fs::path> paths) {
    if (running_ || paths.empty()) return;
    import_tech_pack_paths_style_by_style_to_server(std::move(paths));
}

// ---- the server road -----------------------------------------------------------------

void TechPackImport::import_tech_pack_paths_style_by_style_to_server(std::vector<fs::path> paths) {
    // Paths that no longer exist, or whose check reports an error, are dropped; the error_code
    // form keeps the check from throwing. If no path is left, the import ends here and the buttons
    // stay as they were.
    std::erase_if(paths, [](const fs::path& path) {
        std::error_code ec;
        return !fs::exists(path, ec);
    });
    if (paths.empty() || running_) return;
    error_by_file_.clear();
    app_.set_status(app_.t("tech_pack_queueing_folder", {{"count", std::to_string(paths.size())}}));
    set_running(true);
    // The worker gets a data snapshot and its own copy of the texts, so it does not read the live
    // ones from its thread.
    auto ctx = app_.data().snapshot();
    auto texts = std::make_shared<const TextCatalog>(app_.texts());
    auto post = poster();
    auto stop = stop_;
    app_.runner().run([this, ctx, texts, post, stop, paths = std::move(paths)] {
        auto progress = [this, post, texts](std::size_t index, std::size_t total, const fs::path& file) {
            // The line is built on the worker; the finished text is all that the posted call has
            // to show.
            QString line = qs(texts->t("tech_pack_queue_progress", {{"current", std::to_string(index)},
                                                                    {"total", std::to_string(total)},
                                                                    {"name", file.filename().string()}}));
            post([this, line] { app_.set_status(line); });
        };
        dtp::TechPackUploadRun run =
            data::techpack::run_tech_pack_server_upload(*ctx, paths, *texts, progress, stop.get());
        post([this, run = std::move(run)] { finish_upload(run); });
    });
}

// The buttons come back when the upload ends, even if jobs were queued. Another import can
// therefore start while earlier jobs are still polled; its job ids and results then join theirs,
// and one end report covers both.
void TechPackImport::finish_upload(const dtp::TechPackUploadRun& run) {
    set_running(false);
    if (app_.app_closing()) return;
    // Needs the library and the hidden styles together, because the snapshot replaces the hidden
    // set as well as the records.
    if (run.imported_now > 0 && run.library && run.hidden_styles)
        module_.apply_tech_pack_library_snapshot(*run.library, *run.hidden_styles);
    const dtp::TechPackImportBoxes boxes = dtp::upload_boxes(run, app_.texts());
    if (!run.queued_job_ids.empty()) {
        // The upload's failures and duplicates wait for the jobs: the end says
        // everything in one box, not a box now that the jobs' boxes would cover.
        tally_.upload_failures.insert(tally_.upload_failures.end(), run.failures.begin(), run.failures.end());
        tally_.skipped.insert(tally_.skipped.end(), run.skipped.begin(), run.skipped.end());
        add_pending_jobs(run.queued_job_ids);
        // One result per import: the queueing is told in the status line, the end in its box.
        if (!boxes.status.empty()) app_.set_status(qs(boxes.status));
        return;
    }
    // The status line ends first, so that it does not wait behind the box.
    if (!boxes.status.empty()) app_.set_status(qs(boxes.status));
    if (!boxes.warning.empty()) show_warning(app_.t("warning_title"), qs(boxes.warning));
    if (!boxes.skipped.empty()) show_auto_close_info(app_.t("import_done_title"), qs(boxes.skipped));
    if (!boxes.done.empty()) show_auto_close_info(app_.t("import_done_title"), qs(boxes.done));
}

// ---- job polling ---------------------------------------------------------------------

void TechPackImport::add_pending_jobs(const std::vector<std::string>& job_ids) {
    // Blank ids are left out, as they would otherwise sit among the pending ones and keep the poll
    // cycle going.
    for (const std::string& id : job_ids)
        if (std::string trimmed = trim(id); !trimmed.empty()) pending_job_ids_.insert(trimmed);
    // Pulls a slower poll forward: if a 3000 ms timer is armed, it is replaced by one of 250 ms.
    if (!job_ids.empty()) schedule_tech_pack_import_poll(POLL_AFTER_QUEUE_MS);
}

void TechPackImport::schedule_tech_pack_import_poll(int delay_ms) {
    if (app_.app_closing()) return;
    // At most one poll timer is armed.
    if (poll_after_id_) app_.cancel_after(*poll_after_id_);
    QPointer<TechPackImport> self(this);
    poll_after_id_ = app_.schedule_root_after(delay_ms, [self] {
        if (self) self->poll_queued_tech_pack_imports();
    });
}

void TechPackImport::poll_queued_tech_pack_imports() {
    // The timer has fired, so its id is forgotten first; the next scheduling would otherwise
    // cancel a timer that is no longer armed.
    poll_after_id_.reset();
    // Ends the cycle without arming a new timer. Ids that are still pending stay in the set, and
    // the next queued batch starts the polling again with them included.
    if (app_.app_closing() || pending_job_ids_.empty() || !app_.data().should_use_server_data_source()) return;
    // A batch queued during a poll can bring the timer here while the worker is still out. This
    // poll is put off, so that two do not run at once.
    if (poll_worker_running_) {
        schedule_tech_pack_import_poll(POLL_ACTIVE_MS);
        return;
    }
    poll_worker_running_ = true;
    std::vector<std::string> ids(pending_job_ids_.begin(), pending_job_ids_.end());
    auto ctx = app_.data().snapshot();
    const bool local = app_.data().is_local_data_mode();
    app_.set_status(app_.t("tech_pack_import_checking_jobs", {{"count", std::to_string(ids.size())}}));
    auto post = poster();
    auto texts = std::make_shared<const TextCatalog>(app_.texts());
    app_.runner().run([this, ctx, post, local, texts, ids = std::move(ids)] {
        dtp::TechPackImportPollResult result = data::techpack::poll_tech_pack_import_jobs(*ctx, ids, local, *texts);
        post([this, result = std::move(result)] { finish_queued_tech_pack_import_poll(result); });
    });
}

// Leads to one of three ends: a retry after a failure, another round while ids remain, or the
// closing boxes. Finished ids are found by binary search, so active_job_ids must arrive sorted.
// Example: A and B were polled, B is still active and C was queued meanwhile; A is erased, B and C
// remain, and the next poll asks for both.
void TechPackImport::finish_queued_tech_pack_import_poll(const dtp::TechPackImportPollResult& result) {
    poll_worker_running_ = false;
    if (app_.app_closing()) return;
    // A failed poll changes neither the pending ids nor the tally, so the retry asks for the same
    // ids again and loses no result.
    if (result.status != "success") {
        app_.set_status(app_.t("tech_pack_import_still_pending", {{"error", result.message}}));
        schedule_tech_pack_import_poll(POLL_RETRY_MS);
        return;
    }
    if (result.library && result.hidden_styles)
        module_.apply_tech_pack_library_snapshot(*result.library, *result.hidden_styles);
    // Active ids stay, and so do ids queued while this poll ran.
    for (const std::string& id : result.polled_job_ids)
        if (!std::binary_search(result.active_job_ids.begin(), result.active_job_ids.end(), id))
            pending_job_ids_.erase(id);
    // The jobs of one import end over several polls: the end reports all of them.
    tally_.add_poll(result);
    if (!pending_job_ids_.empty()) {
        app_.set_status(app_.t("tech_pack_import_processing", {{"count", std::to_string(pending_job_ids_.size())}}));
        schedule_tech_pack_import_poll(POLL_ACTIVE_MS);
        return;
    }
    // The exchange empties the tally as it is handed over, so the next import does not report
    // these results again.
    const dtp::TechPackImportBoxes boxes =
        dtp::server_import_end_boxes(std::exchange(tally_, dtp::TechPackServerImportTally{}), app_.texts());
    // The status line ends first, so that it does not wait behind the box.
    app_.set_status(qs(boxes.status));
    if (!boxes.warning.empty()) show_warning(app_.t("warning_title"), qs(boxes.warning));
    if (!boxes.skipped.empty()) show_auto_close_info(app_.t("import_done_title"), qs(boxes.skipped));
    if (!boxes.done.empty()) show_auto_close_info(app_.t("import_done_title"), qs(boxes.done));
}

void TechPackImport::clear_for_close() {
    *stop_ = true;
    pending_job_ids_.clear();
    tally_ = {};
    error_by_file_.clear();
    poll_worker_running_ = false;
    if (poll_after_id_) app_.cancel_after(*poll_after_id_);
    // Forgets the cancelled timer, so that the destructor does not cancel it a second time.
    poll_after_id_.reset();
}

}  // namespace techpack

// ---- the module's part of an import -----------------------------------------------------

void TechPackModule::apply_tech_pack_library_snapshot(const std::vector<Record>& library,
                                                      const std::set<std::string>& hidden) {
    // The library the server answered after an import: the store takes the
    // records whose stamp moved and drops the styles that are gone.
    const data::Snapshot before = store_.snapshot();
    // Here changed takes the records to write, listed takes the styles the server named, whether
    // changed or not, and styles collects what follow_store() must bring up to date.
    std::vector<Record> changed;
    std::set<std::string> listed, styles;
    for (const Record& record : library) {
        if (!record.is_object()) continue;
        const std::string style = normalize_style_identifier(Json(dtp::bom_text(record, "style_code")));
        // The first record of a style wins and later ones are ignored. The style is listed before
        // the stamps are compared, because an unchanged record would otherwise count as gone below
        // and be removed.
        if (style.empty() || !listed.insert(style).second) continue;
        const Record* held = before->find(style);
        if (held && dtp::tech_pack_record_stamp(*held) == dtp::tech_pack_record_stamp(record)) continue;
        Record kept = record;
        // The copy carries the normalized code, the same form that was used for the lookup above.
        kept["style_code"] = style;
        changed.push_back(std::move(kept));
        styles.insert(style);
    }
    // Stored styles that the answer does not list. An empty library therefore removes all stored
    // records.
    std::vector<std::string> gone;
    for (const data::StoredRecord& record : before->rows)
        if (std::string id = store_.id_of(*record); !listed.contains(id)) gone.push_back(std::move(id));
    styles.insert(gone.begin(), gone.end());
    // Adds the styles whose visibility flips, even if their record did not change. With A and B
    // hidden before and B and C now, A and C are added and B is not. Both ranges must be sorted.
    std::set_symmetric_difference(hidden_.begin(), hidden_.end(), hidden.begin(), hidden.end(),
                                  std::inserter(styles, styles.end()));
    styles.erase(std::string());
    // The hidden set is replaced before the store changes, and follow_store() comes last, when
    // records and hidden styles both hold the new state.
    hidden_ = hidden;
    if (!changed.empty()) store_.upsert(std::move(changed));
    if (!gone.empty()) store_.remove(gone);
    follow_store({styles.begin(), styles.end()});
}

// Clears the hidden mark before the records are passed on. A record without a usable style code
// leaves hidden_ as it is but is still handed over with the rest.
void TechPackModule::show_imported_records(const std::vector<Record>& records) {
    for (const Record& record : records)
        if (std::string style = normalize_style_identifier(Json(dtp::bom_text(record, "style_code"))); !style.empty())
            hidden_.erase(style);  // an imported style shows again
    // A load that read its copies before keeps these.
    upsert_library_records(records);
}

}  // namespace moravel::gui
