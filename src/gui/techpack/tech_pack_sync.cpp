/*
 * Shows a small options dialog for the ticked styles and runs a sync for them on a worker, then
 * feeds the result back into the lists in small steps. A command passes through checked_styles, a
 * background read of the saved form, the dialog, and start_sync_tech_pack_styles, which checks
 * everything again before the worker starts. The worker gets its own snapshot of the data and
 * texts and reaches widgets only through posted callbacks. One running flag drives every followed
 * button and turns away a second run; it is cleared only in the last finishing step. The stop flag
 * is shared with the worker, so closing the app or destroying the command can raise it at any
 * time.
 */
#include "gui/techpack/tech_pack_sync.h"

#include "core/paths.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/samples/sample_store.h"
#include "domain/plm/site.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/theme.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <set>

namespace moravel::gui::techpack {

namespace {

// Needed for the button and for every start of a sync.
constexpr const char* SYNC_RIGHT = "action.tool.download_tech_pack";
// Checked on top of the sync right, and only when the form asks for the tech pack itself.
constexpr const char* IMPORT_RIGHT = "action.tech_pack.import_pdf";

}  // namespace

// ---- the options dialog -------------------------------------------------------------------

SyncOptionsDialog::SyncOptionsDialog(MoravelApp& app, QWidget* parent, std::size_t style_count,
                                     const domain::DownloadTechPackForm& form)
    : QDialog(parent), app_(app), fallback_folder_(trim(form.download_folder)) {
    setObjectName(QStringLiteral("techPackSyncOptions"));
    setWindowTitle(app_.t("tech_pack_sync_options_title"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    styles_ = new QLabel(app_.t("tech_pack_sync_options_styles", {{"count", std::to_string(style_count)}}), this);
    styles_->setObjectName(QStringLiteral("techPackSyncStyles"));
    set_named_style(styles_, QStringLiteral("Section"));
    auto* hint = new QLabel(app_.t("download_tech_pack_download_folder_hint"), this);
    hint->setObjectName(QStringLiteral("techPackSyncFolderHint"));
    hint->setWordWrap(true);
    hint->setMaximumWidth(560);
    folder_ = new QLineEdit(qs(trim(form.download_folder)), this);
    folder_->setObjectName(QStringLiteral("techPackSyncFolder"));
    auto* browse = new QPushButton(app_.t("download_tech_pack_browse_folder"), this);
    browse->setObjectName(QStringLiteral("techPackSyncBrowse"));
    // A QPushButton in a dialog is auto-default unless told otherwise, so Enter could press Browse
    // or Cancel instead of the sync button; both have it switched off.
    browse->setAutoDefault(false);
    auto* folder_row = new QHBoxLayout();
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(browse);
    layout->addWidget(styles_);
    layout->addWidget(hint);
    layout->addLayout(folder_row);
    // Each row ties a member pointer to its key and starting state. The key serves as both the
    // translation key and the object name, so renaming one changes how the box is found as well as
    // its text.
    const std::tuple<QCheckBox**, const char*, bool> boxes[] = {
        {&headless_, "download_tech_pack_headless", form.headless},
        {&pdf_, "download_tech_pack_pdf", form.tech_pack},
        {&pattern_, "download_tech_pack_pattern_zip", form.pattern_zip},
        {&comment_, "download_tech_pack_comment", form.comment},
        {&artwork_, "download_tech_pack_artwork", form.artwork}};
    for (const auto& [box, key, checked] : boxes) {
        *box = new QCheckBox(app_.t(key), this);
        (*box)->setObjectName(QLatin1String(key));
        (*box)->setChecked(checked);
        layout->addWidget(*box);
    }
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    sync_ = new QPushButton(app_.t("tech_pack_sync_button"), this);
    sync_->setObjectName(QStringLiteral("techPackSyncStart"));
    sync_->setDefault(true);
    cancel_ = new QPushButton(app_.t("cancel"), this);
    cancel_->setObjectName(QStringLiteral("techPackSyncCancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(sync_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The chooser starts at the first non-empty of three folders: the text in the box, the folder
    // the form came with, then D:\. With the box cleared and a stored folder of E:\packs, it opens
    // at E:\packs.
    connect(browse, &QPushButton::clicked, this, [this] {
        QString start = folder_->text().trimmed();
        if (start.isEmpty()) start = qs(fallback_folder_);
        if (start.isEmpty()) start = QStringLiteral("D:\\");
        // A set choose_folder replaces the native chooser. Either way an empty answer, which is
        // what a cancelled chooser gives, leaves the typed folder as it was.
        const QString chosen = choose_folder ? choose_folder(start)
                                             : QFileDialog::getExistingDirectory(this, windowTitle(), start);
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
    setSizeGripEnabled(false);
    fit_window(this, QSize(620, 360));
    setMinimumWidth(620);
    // Must come after fit_window: the height reached there becomes the upper limit, so the dialog
    // can be widened but not made taller.
    setMaximumHeight(height());
}

// The headless box is left out because it selects nothing to download; ticking it alone still
// counts as no choice.
bool SyncOptionsDialog::any_download_chosen() const {
    return pdf_->isChecked() || pattern_->isChecked() || comment_->isChecked() || artwork_->isChecked();
}

// Works on a copy of the form passed in and overwrites only what the dialog shows, so the user,
// the password and any other field keep their stored values.
domain::DownloadTechPackForm SyncOptionsDialog::chosen(domain::DownloadTechPackForm form) const {
    form.download_folder = trim(folder_->text().toStdString());
    form.headless = headless_->isChecked();
    form.tech_pack = pdf_->isChecked();
    form.pattern_zip = pattern_->isChecked();
    form.comment = comment_->isChecked();
    form.artwork = artwork_->isChecked();
    return form;
}

// ---- the command --------------------------------------------------------------------------

TechPackSync::TechPackSync(MoravelApp& app, TechPackModule& module) : app_(app), module_(module) {
    // The four message hooks get working defaults here and can be replaced by assignment; the rest
    // of the class reports through them and not through QMessageBox directly.
    show_warning = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    show_information = [this](const QString& title, const QString& text) {
        QMessageBox::information(app_.main_window(), title, text);
    };
    show_error = [this](const QString& title, const QString& text) {
        QMessageBox::critical(app_.main_window(), title, text);
    };
    show_auto_close_info = [this](const QString& title, const QString& text) {
        app_.show_auto_close_info(title, text, 3000, app_.main_window());
    };
    // The close step stays in the app's list even if this object is destroyed first, hence the
    // guarded pointer. Before the first run there is no stop flag, so that is tested too.
    QPointer<TechPackSync> self(this);
    app_.close_steps.push_back([self] {
        if (self && self->stop_) self->stop_->store(true);
    });
}

// Only raises the flag and does not wait. The worker holds its own share of the flag, so it can
// still read it after this object is gone.
TechPackSync::~TechPackSync() {
    if (stop_) stop_->store(true);
}

// The admin role passes without a look at the permission table.
bool TechPackSync::allowed(const char* action_key) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action_key);
}

void TechPackSync::add_button(QWidget* toolbar, QLayout* layout) {
    button_ = new QPushButton(toolbar);
    button_->setObjectName(QStringLiteral("tech_pack_sync_button"));
    connect(button_, &QPushButton::clicked, this, [this] { sync_selected_tech_pack_styles(); });
    layout->addWidget(button_);
    follow_button(button_);
}

// Lets a button made elsewhere show the same text and enabled state as the command's own. Dropping
// dead entries and the button itself before adding it keeps the list free of duplicates when the
// same button is followed twice.
void TechPackSync::follow_button(QPushButton* button) {
    if (!button) return;
    followed_.erase(std::remove_if(followed_.begin(), followed_.end(),
                                   [button](const auto& b) { return !b || b == button; }),
                    followed_.end());
    followed_.emplace_back(button);
    button->setText(app_.t(running_ ? "tech_pack_sync_button_running" : "tech_pack_sync_button"));
    button->setEnabled(!running_ && allowed(SYNC_RIGHT));
}

void TechPackSync::translate() {
    for (const auto& b : followed_)
        if (b) b->setText(app_.t(running_ ? "tech_pack_sync_button_running" : "tech_pack_sync_button"));
}

void TechPackSync::update_permissions() {
    for (const auto& b : followed_)
        if (b) b->setEnabled(!running_ && allowed(SYNC_RIGHT));
}

// The flag has to change first, since both calls below read it to choose the text and the enabled
// state.
void TechPackSync::set_sync_tech_pack_running(bool running) {
    running_ = running;
    translate();
    update_permissions();
}

void TechPackSync::sync_selected_tech_pack_styles() {
    std::vector<std::string> styles = module_.ticked_tech_pack_styles();
    std::sort(styles.begin(), styles.end());
    sync_tech_pack_styles(styles);
}

// Gives the styles a sync may run for, or nothing when it must not start. A run in progress and an
// empty selection are explained to the user; a missing right returns silently.
std::optional<std::vector<std::string>> TechPackSync::checked_styles(const std::vector<std::string>& styles) {
    if (running_) {
        show_information(app_.t("app_title"), app_.t("tech_pack_sync_running"));
        return std::nullopt;
    }
    if (!allowed(SYNC_RIGHT)) return std::nullopt;
    // The set drops duplicates and sorts: two spellings that normalise to the same code give one
    // entry, and a style that normalises to nothing is left out.
    std::set<std::string> codes;
    for (const std::string& style : styles) {
        std::string code = normalize_style_identifier(Json(style));
        if (!code.empty()) codes.insert(std::move(code));
    }
    if (codes.empty()) {
        show_warning(app_.main_window(), app_.t("warning_title"), app_.t("tech_pack_sync_need_styles"));
        return std::nullopt;
    }
    return std::vector<std::string>(codes.begin(), codes.end());
}

void TechPackSync::sync_tech_pack_styles(const std::vector<std::string>& styles) {
    const auto codes = checked_styles(styles);
    if (!codes) return;
    // A dialog already open is brought forward and keeps the styles it was opened with; the new
    // selection is not applied to it.
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    // The form is read in the background, so a second click can arrive before any dialog exists.
    // This flag keeps it from opening a second one.
    if (opening_) return;
    // The stored form (the password from the secret service) is read on the runner.
    opening_ = true;
    app_.runner().run(
        this,
        [path = runtime_paths().download_tech_pack_settings_path] {
            // A settings file that cannot be read must not block the command, so the dialog then
            // opens with the form built from an empty record.
            try {
                return domain::load_download_tech_pack_settings_into_form(path);
            } catch (const std::exception&) {
                return domain::download_tech_pack_form(Record::object());
            }
        },
        [this, styles = *codes](domain::DownloadTechPackForm form) {
            // Cleared before the test, so the command works again even if no dialog opens. A run
            // or a dialog may have started during the read, which is why both are checked once
            // more.
            opening_ = false;
            if (!running_ && !dialog_) open_dialog(styles, form);
        });
}

void TechPackSync::open_dialog(const std::vector<std::string>& styles, const domain::DownloadTechPackForm& form) {
    dialog_ = new SyncOptionsDialog(app_, app_.main_window(), styles.size(), form);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->choose_folder = choose_folder;
    QPointer<SyncOptionsDialog> dialog = dialog_;
    connect(dialog_->sync_button(), &QPushButton::clicked, this, [this, dialog, styles, form] {
        if (!dialog) return;
        // Returning before accept leaves the dialog open, so the user can tick a box and try
        // again.
        if (!dialog->any_download_chosen())
            return show_warning(dialog, app_.t("warning_title"), app_.t("tech_pack_sync_select_option"));
        // The boxes are read before accept, because the dialog deletes itself once it closes.
        const domain::DownloadTechPackForm chosen = dialog->chosen(form);
        dialog->accept();
        start_sync_tech_pack_styles(styles, chosen);
    });
    dialog_->open();
    dialog_->raise();
    dialog_->activateWindow();
}

void TechPackSync::start_sync_tech_pack_styles(const std::vector<std::string>& styles,
                                               const domain::DownloadTechPackForm& form) {
    // Repeats the checks made before the dialog opened: a run may have begun or a right may have
    // changed while it was showing.
    const auto codes = checked_styles(styles);
    if (!codes) return;
    if (form.tech_pack && !allowed(IMPORT_RIGHT))
        return show_warning(app_.main_window(), app_.t("warning_title"), app_.t("tech_pack_sync_import_permission"));
    const QString missing = app_.t("download_tech_pack_missing_title");
    // The user name is trimmed, here and when it is handed to the worker; the password is tested
    // and passed on exactly as entered.
    if (trim(form.user).empty())
        return show_warning(app_.main_window(), missing, app_.t("download_tech_pack_missing_user"));
    if (form.password.empty())
        return show_warning(app_.main_window(), missing, app_.t("download_tech_pack_missing_password"));

    data::plm::PlmRunChoice choice = data::plm::plm_run_choice(form, *codes);
    bool site_given = false;
    // The hook may alter the choice before the run. If it leaves a login address in the site, the
    // worker uses that site and does not read the site settings file.
    if (prepare_run) {
        prepare_run(choice);
        site_given = !choice.site.login_url.empty();
    }

    // The dialog's choices are the download form's from now on.
    app_.runner().run_in_lane(
        domain::DOWNLOAD_TECH_PACK_SETTINGS_LANE,
        [path = runtime_paths().download_tech_pack_settings_path, form] {
            try {
                domain::persist_download_tech_pack_settings(path, form);
            } catch (const std::exception&) {
                // The sync runs with the choices made; the next save of the form tries again.
            }
        },
        BackgroundRunner::AtClose::Finish);
    // Set on this thread before the worker is queued, so another click is already refused by
    // checked_styles.
    set_sync_tech_pack_running(true);
    // Every run gets a new flag, so a stop raised for an earlier run cannot end this one.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    app_.set_status(app_.t("tech_pack_sync_starting", {{"count", std::to_string(codes->size())}}));

    // The callbacks are handed to the worker, so they touch the status line and the module only
    // inside a posted call. Each copies its argument into that call, because the reference it was
    // given need not outlive the callback.
    auto post = app_.runner().poster(this);
    data::plm::TechPackSyncCallbacks callbacks;
    QPointer<TechPackSync> self(this);
    callbacks.status = [post, self](const std::string& line) {
        post([self, text = qs(line)] {
            if (self) self->app_.set_status(text);
        });
    };
    callbacks.records_saved = [post, self](const std::vector<Record>& records) {
        post([self, records]() mutable {
            if (!self) return;
            self->module_.take_synced_tech_pack_records(records);
            // Made on the worker: freed there too.
            self->app_.runner().run([made = std::move(records)]() mutable { made.clear(); });
        });
    };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), user = trim(form.user), password = form.password, choice, site_given,
         texts = std::make_shared<const TextCatalog>(app_.texts()), callbacks, stop = stop_,
         site_file = runtime_paths().settings_dir / plm::PLM_SITE_SETTINGS_FILE]() mutable {
            // A failed read of the site file becomes an ordinary result with status "error", so it
            // takes the same finishing path and the running state is cleared there.
            if (!site_given) {
                try {
                    choice.site = plm::load_plm_site_addresses(site_file);
                } catch (const std::exception& error) {
                    auto failed = std::make_shared<plm::TechPackSyncResult>();
                    failed->status = "error";
                    failed->message = error.what();
                    return std::shared_ptr<const plm::TechPackSyncResult>(std::move(failed));
                }
            }
            // Shared, so that the finish holds it without a copy and frees it on a worker.
            return std::make_shared<const plm::TechPackSyncResult>(data::plm::run_tech_pack_sync(
                *ctx, user, password, choice, TechPackImport::preview_dir(), *texts, callbacks, stop.get(), nullptr));
        },
        [this](const std::shared_ptr<const plm::TechPackSyncResult>& result) { finish_sync_tech_pack(result); });
}

// For callers that hold a plain result: the copy gives the queued steps something that lives as
// long as they need it.
void TechPackSync::finish_sync_tech_pack(const plm::TechPackSyncResult& result) {
    finish_sync_tech_pack(std::make_shared<const plm::TechPackSyncResult>(result));
}

void TechPackSync::finish_sync_tech_pack(std::shared_ptr<const plm::TechPackSyncResult> result) {
    // Each step is a turn of its own: the rows, the samples, the ticks, the
    // status line and the summary would make one long stall together. The
    // command reads as running until the last step, which hands the result
    // (made on the worker) back to a worker to be freed.
    const plm::TechPackSyncResult* done = result.get();
    std::deque<std::function<void()>> steps;
    // An error leaves the rows, samples, hidden styles and ticks untouched; only the status line
    // and the messages follow.
    if (done->status != "error") {
        steps.push_back([this, done] {
            if (!done->saved_records.empty()) module_.take_synced_tech_pack_records(done->saved_records);
        });
        if (!done->sample_quality_records.empty())
            steps.push_back([this, done] { app_.records<data::samples::SampleStore>().upsert(done->sample_quality_records); });
        steps.push_back([this, done] {
            // An import shows its style again.
            std::set<std::string> hidden = module_.hidden_styles();
            std::vector<std::string> shown;
            for (const Record& record : done->saved_records) {
                const std::string code = normalize_style_identifier(record.value("style_code", Json("")));
                // erase returns 1 only for a code that was still hidden, so each style is listed
                // once. With A and B hidden and saved records for A, A and C, shown becomes A and
                // B stays hidden.
                if (hidden.erase(code)) shown.push_back(code);
            }
            if (!shown.empty()) module_.set_hidden_styles(std::move(hidden), shown);
            if (!done->queued_job_ids.empty() && module_.importer()) {
                module_.importer()->add_pending_jobs(done->queued_job_ids);
                module_.importer()->schedule_tech_pack_import_poll(250);
            }
            module_.uncheck_styles(done->untick_styles);
            if (SampleListCommands* samples = app_.module<SampleListCommands>())
                for (const std::string& style : done->untick_styles) samples->uncheck_sample_rows_for_style(style);
        });
    }
    // Built before the steps run and shared by two of them, so the last step can let go of the
    // result and still show its messages.
    auto finish = std::make_shared<const plm::SyncFinish>(plm::tech_pack_sync_finish_messages(*done, app_.texts()));
    if (!finish->status.empty()) steps.push_back([this, finish] { app_.set_status(qs(finish->status)); });
    finishing_results_.push_back(std::move(result));
    steps.push_back([this, finish, done] {
        // Looked up by address, since the list may hold more than one result. After this block the
        // result must not be read through the bare pointer again.
        const auto held = std::find_if(finishing_results_.begin(), finishing_results_.end(),
                                       [done](const auto& kept) { return kept.get() == done; });
        if (held != finishing_results_.end()) {
            app_.runner().run([gone = std::move(*held)]() mutable { gone.reset(); });
            finishing_results_.erase(held);
        }
        // Comes before the boxes: a modal message box blocks here until it is dismissed, and the
        // buttons would stay disabled all that time.
        set_sync_tech_pack_running(false);
        for (const plm::SyncBox& box : finish->boxes) {
            switch (box.kind) {
            case plm::SyncBox::Kind::Error: show_error(qs(box.title), qs(box.text)); break;
            case plm::SyncBox::Kind::Warning: show_warning(app_.main_window(), qs(box.title), qs(box.text)); break;
            case plm::SyncBox::Kind::AutoInfo: show_auto_close_info(qs(box.title), qs(box.text)); break;
            }
        }
    });
    // The last step is always queued, so the list is never empty when run_finish_steps takes its
    // front. An error without a status line gives one step; a successful run with samples and a
    // status line gives five.
    ++finishing_;
    run_finish_steps(std::make_shared<std::deque<std::function<void()>>>(std::move(steps)));
}

// Runs one step and queues the next as a new event, so painting and input get a turn in between.
// The order of the list is kept, because the next step is queued only after the current one
// returns.
void TechPackSync::run_finish_steps(std::shared_ptr<std::deque<std::function<void()>>> steps) {
    const std::function<void()> step = std::move(steps->front());
    steps->pop_front();
    // Lowered before the last step runs, so the count does not include a finish that is only
    // waiting on its message boxes.
    if (steps->empty()) --finishing_;
    step();
    // With this object as the context, Qt drops the queued call if the object is destroyed first,
    // and the remaining steps do not run.
    if (!steps->empty())
        QMetaObject::invokeMethod(this, [this, steps] { run_finish_steps(steps); }, Qt::QueuedConnection);
}

}  // namespace moravel::gui::techpack
