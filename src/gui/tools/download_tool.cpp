/*
 * Builds the download form and its log into a page and runs PLM downloads on the application's
 * background runner, one at a time. Edits restart a short timer, and when it runs out the form is
 * written to the settings by a job of its own. A start copies the form into a job; the job's lines
 * come back through a locked buffer that the GUI thread empties in batches, and its result ends in
 * finish_run. The stop and checkpoint flags are shared with the job and made new for each run.
 * Closing the application or deleting the tool raises the stop flag without waiting for the job.
 */
#include "gui/tools/download_tool.h"

#include "core/paths.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/plm/checkpoints.h"
#include "domain/plm/run_log.h"
#include "domain/plm/site.h"
#include "domain/plm/text_ops.h"
#include "gui/shell/main_window.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/qt_text.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <map>

namespace moravel::gui {

namespace {

constexpr const char* DOWNLOAD_TOOL_RIGHT = "action.tool.download_tech_pack";

// The Muted style paints the content colour behind its text. The label's own sheet overrides that,
// so the hint shows the card it lies on.
void muted_hint(QLabel* label) {
    set_named_style(label, QStringLiteral("Muted"));
    label->setStyleSheet(QStringLiteral("background-color: transparent;"));
}

// The label is created without text; translate() fills it in, so a new label needs a line there
// too.
QLabel* form_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    set_named_style(label, QStringLiteral("FieldLabel"));
    return label;
}

// Room for that many digits in the widget's font, plus 12 pixels for frame and margins. With a 7
// pixel zero, 42 characters give 42 * 7 + 12 = 306.
int entry_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

}  // namespace

// The page is the parent, so Qt deletes the tool along with it. The widgets are built first, then
// connected, and only then is the stored form requested. The message functions must not be left
// empty, as the run code calls them unchecked; only choose_folder is tested before use.
DownloadTool::DownloadTool(MoravelApp& app, QWidget* view, QVBoxLayout* layout) : QObject(view), app_(app), view_(view) {
    show_warning = [this](const QString& title, const QString& text) {
        QMessageBox::warning(app_.main_window(), title, text);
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
    choose_folder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(app_.main_window(), app_.t("download_tech_pack_download_folder"), start);
    };

    layout->addSpacing(12);
    auto* columns = new QHBoxLayout();
    columns->setSpacing(12);
    layout->addLayout(columns, 1);

    // ---- the form, scrolling on a short screen
    auto* scroll = new QScrollArea(view);
    scroll->setObjectName(QStringLiteral("downloadTechPackFormScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    form->setObjectName(QStringLiteral("downloadTechPackForm"));
    // The card shows through the scrolling form.
    scroll->setWidget(form);
    // These calls have to follow setWidget, which turns auto-fill on for the page it is given.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    form->setAutoFillBackground(false);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 0, 8, 0);
    fields->setSpacing(4);

    user_label_ = form_label(form, "downloadTechPackUserLabel");
    user_ = new QLineEdit(form);
    user_->setObjectName(QStringLiteral("downloadTechPackUser"));
    user_->setMaximumWidth(entry_width(user_, 42));
    fields->addWidget(user_label_);
    fields->addWidget(user_);

    password_label_ = form_label(form, "downloadTechPackPasswordLabel");
    password_ = new QLineEdit(form);
    password_->setObjectName(QStringLiteral("downloadTechPackPassword"));
    password_->setEchoMode(QLineEdit::Password);
    // 42 is the character code of the asterisk, shown in place of each typed character.
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    password_->setMaximumWidth(entry_width(password_, 36));
    show_password_ = new QCheckBox(form);
    show_password_->setObjectName(QStringLiteral("downloadTechPackShowPassword"));
    auto* password_row = new QHBoxLayout();
    password_row->addWidget(password_, 1);
    password_row->addSpacing(8);
    password_row->addWidget(show_password_);
    password_row->addStretch(0);
    fields->addSpacing(4);
    fields->addWidget(password_label_);
    fields->addLayout(password_row);

    styles_label_ = form_label(form, "downloadTechPackStylesLabel");
    styles_hint_ = new QLabel(form);
    styles_hint_->setObjectName(QStringLiteral("downloadTechPackStylesHint"));
    styles_hint_->setWordWrap(true);
    muted_hint(styles_hint_);
    styles_ = new QPlainTextEdit(form);
    styles_->setObjectName(QStringLiteral("downloadTechPackStyles"));
    styles_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next field instead of putting a tab character into the list.
    styles_->setTabChangesFocus(true);
    QFont text_font(QStringLiteral("Segoe UI"), 10);
    styles_->setFont(text_font);
    const int line = QFontMetrics(text_font).lineSpacing();
    styles_->setMinimumHeight(line * 4 + 12);
    // Eight lines plus 12 pixels: with a line spacing of 18 that is 8 * 18 + 12 = 156. The field
    // keeps this height and scrolls when the list is longer.
    styles_->setFixedHeight(line * 8 + 12);
    fields->addSpacing(4);
    fields->addWidget(styles_label_);
    fields->addWidget(styles_hint_);
    fields->addWidget(styles_);

    folder_label_ = form_label(form, "downloadTechPackFolderLabel");
    folder_hint_ = new QLabel(form);
    folder_hint_->setObjectName(QStringLiteral("downloadTechPackFolderHint"));
    folder_hint_->setWordWrap(true);
    muted_hint(folder_hint_);
    folder_ = new QLineEdit(form);
    folder_->setObjectName(QStringLiteral("downloadTechPackFolder"));
    browse_ = new QPushButton(form);
    browse_->setObjectName(QStringLiteral("download_tech_pack_browse_folder"));
    auto* folder_row = new QHBoxLayout();
    folder_row->addWidget(folder_, 1);
    folder_row->addSpacing(8);
    folder_row->addWidget(browse_);
    fields->addSpacing(4);
    fields->addWidget(folder_label_);
    fields->addWidget(folder_hint_);
    fields->addLayout(folder_row);

    fields->addSpacing(6);
    // Each entry pairs the address of a member with its object name, so the loop can create the
    // box and store it in that member. The order here is the order on screen.
    const std::pair<QCheckBox**, const char*> boxes[] = {{&headless_, "download_tech_pack_headless"},
                                                         {&pdf_, "download_tech_pack_pdf"},
                                                         {&pattern_, "download_tech_pack_pattern_zip"},
                                                         {&comment_, "download_tech_pack_comment"},
                                                         {&artwork_, "download_tech_pack_artwork"}};
    for (const auto& [box, name] : boxes) {
        *box = new QCheckBox(form);
        (*box)->setObjectName(QLatin1String(name));
        fields->addWidget(*box);
    }

    start_ = new QPushButton(form);
    start_->setObjectName(QStringLiteral("download_tech_pack_start"));
    checkpoint_ = new QPushButton(form);
    checkpoint_->setObjectName(QStringLiteral("download_tech_pack_save_checkpoint"));
    for (QPushButton* push : {start_, checkpoint_})
        push->setMinimumHeight(push->sizeHint().height() + 12);
    start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addWidget(start_, 1);
    buttons->addWidget(checkpoint_);
    fields->addSpacing(10);
    fields->addLayout(buttons);
    fields->addStretch(1);
    columns->addWidget(scroll, 3);

    auto* separator = new QFrame(view);
    separator->setObjectName(QStringLiteral("downloadTechPackSeparator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    columns->addWidget(separator);

    // ---- the log
    auto* log_column = new QVBoxLayout();
    log_column->setSpacing(4);
    log_label_ = form_label(view, "downloadTechPackLogLabel");
    log_hint_ = new QLabel(view);
    log_hint_->setObjectName(QStringLiteral("downloadTechPackLogHint"));
    log_hint_->setWordWrap(true);
    muted_hint(log_hint_);
    log_ = new QPlainTextEdit(view);
    log_->setObjectName(QStringLiteral("downloadTechPackLog"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Once the limit is reached, Qt drops the oldest lines from the top, so a long run cannot grow
    // the log without bound.
    log_->setMaximumBlockCount(LOG_LINE_LIMIT);
    QFont mono(QStringLiteral("Consolas"), 10);
    // The hint lets Qt choose another fixed-width font where Consolas is not installed.
    mono.setStyleHint(QFont::Monospace);
    log_->setFont(mono);
    log_column->addWidget(log_label_);
    log_column->addWidget(log_hint_);
    log_column->addWidget(log_, 1);
    columns->addLayout(log_column, 2);

    // Each edit restarts this single-shot timer, so a burst of typing leads to one write,
    // SAVE_DELAY_MS after the last key.
    save_timer_ = new QTimer(this);
    save_timer_->setSingleShot(true);
    save_timer_->setInterval(SAVE_DELAY_MS);
    connect(save_timer_, &QTimer::timeout, this, [this] { persist_now(); });
    // textEdited reports typing but not setText, so code that sets one of these fields must call
    // the change handler itself. The list's textChanged and the boxes' toggled do fire for changes
    // made by code, which is why filling_ exists.
    for (QLineEdit* entry : {user_, password_, folder_})
        connect(entry, &QLineEdit::textEdited, this, [this] { on_download_tech_pack_form_changed(); });
    connect(styles_, &QPlainTextEdit::textChanged, this, [this] { on_download_tech_pack_form_changed(); });
    for (QCheckBox* box : {headless_, pdf_, pattern_, comment_, artwork_})
        connect(box, &QCheckBox::toggled, this, [this] { on_download_tech_pack_form_changed(); });
    connect(show_password_, &QCheckBox::toggled, this, [this] { toggle_download_tech_pack_password(); });
    connect(browse_, &QPushButton::clicked, this, [this] { browse_download_tech_pack_folder(); });
    connect(start_, &QPushButton::clicked, this, [this] { start_download_tech_pack(); });
    connect(checkpoint_, &QPushButton::clicked, this, [this] { save_download_tech_pack_checkpoint(); });

    // The stored form (the password from the secret service) is read on the runner.
    app_.runner().run(
        this,
        [path = runtime_paths().download_tech_pack_settings_path] {
            // Settings that cannot be read give the form of an empty record, so the page still
            // receives a form to show.
            try {
                return domain::load_download_tech_pack_settings_into_form(path);
            } catch (const std::exception&) {
                return domain::download_tech_pack_form(Record::object());
            }
        },
        [this](domain::DownloadTechPackForm form) {
            // A user who typed meanwhile keeps what they typed.
            if (!save_timer_->isActive()) fill_form(form);
            // Set even when the loaded form was set aside for the user's typing: it says that the
            // read is over, not that the fields were filled.
            form_loaded_ = true;
        });
    append_download_tech_pack_log(app_.t("download_tech_pack_ready"));

    // The application's list of close steps may outlive this object, so the step holds a guarded
    // pointer and does nothing once the tool is gone.
    QPointer<DownloadTool> self(this);
    app_.close_steps.push_back([self] {
        if (self) self->close_now();
    });
    update_permissions();
}

// A job may still be running on a worker. It holds its own shared references to the flag and the
// downloads object, so both stay valid after this object is gone; here the job is only told to
// end.
DownloadTool::~DownloadTool() {
    *alive_ = false;
    if (stop_) stop_->store(true);
    if (masters_) masters_->close();
}

// The admin role passes without a look at the permissions; other roles need the action's right.
bool DownloadTool::allowed() const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(DOWNLOAD_TOOL_RIGHT);
}

// This only sets how the buttons look. Starting a run and asking for a checkpoint each test the
// right again.
void DownloadTool::update_permissions() {
    const bool may = allowed();
    start_->setEnabled(may);
    checkpoint_->setEnabled(may);
}

// Sets the texts again when the language changes. The start button's text depends on running_, so
// a change during a run keeps it reading as stop. Lines already in the log stay in the language
// they were written in.
void DownloadTool::translate() {
    user_label_->setText(app_.t("download_tech_pack_user_id"));
    password_label_->setText(app_.t("download_tech_pack_password"));
    show_password_->setText(app_.t("download_tech_pack_show_password"));
    styles_label_->setText(app_.t("download_tech_pack_style_list"));
    styles_hint_->setText(app_.t("download_tech_pack_style_hint"));
    folder_label_->setText(app_.t("download_tech_pack_download_folder"));
    folder_hint_->setText(app_.t("download_tech_pack_download_folder_hint"));
    browse_->setText(app_.t("download_tech_pack_browse_folder"));
    headless_->setText(app_.t("download_tech_pack_headless"));
    pdf_->setText(app_.t("download_tech_pack_pdf"));
    pattern_->setText(app_.t("download_tech_pack_pattern_zip"));
    comment_->setText(app_.t("download_tech_pack_comment"));
    artwork_->setText(app_.t("download_tech_pack_artwork"));
    start_->setText(app_.t(running_ ? "download_tech_pack_stop" : "download_tech_pack_start"));
    checkpoint_->setText(app_.t("download_tech_pack_save_checkpoint"));
    log_label_->setText(app_.t("download_tech_pack_log"));
    log_hint_->setText(app_.t("download_tech_pack_log_hint"));
}

// ---- the form ---------------------------------------------------------------------------

domain::DownloadTechPackForm DownloadTool::form() const {
    // Reads the widgets, so it belongs on the GUI thread; jobs are handed the resulting copy. Text
    // is taken as typed: the user name is trimmed and the style list parsed only at a start.
    domain::DownloadTechPackForm form;
    form.user = user_->text().toStdString();
    form.password = password_->text().toStdString();
    form.show_password = show_password_->isChecked();
    form.download_folder = folder_->text().toStdString();
    form.headless = headless_->isChecked();
    form.tech_pack = pdf_->isChecked();
    form.pattern_zip = pattern_->isChecked();
    form.comment = comment_->isChecked();
    form.artwork = artwork_->isChecked();
    form.styles_text = styles_->toPlainText().toStdString();
    return form;
}

// filling_ keeps the change signals of these calls from starting a save of what was just loaded.
void DownloadTool::fill_form(const domain::DownloadTechPackForm& form) {
    filling_ = true;
    user_->setText(qs(form.user));
    password_->setText(qs(form.password));
    show_password_->setChecked(form.show_password);
    // Set directly because toggled fires only when the box changes, so the echo mode cannot depend
    // on that signal.
    password_->setEchoMode(form.show_password ? QLineEdit::Normal : QLineEdit::Password);
    folder_->setText(qs(form.download_folder));
    headless_->setChecked(form.headless);
    pdf_->setChecked(form.tech_pack);
    pattern_->setChecked(form.pattern_zip);
    comment_->setChecked(form.comment);
    artwork_->setChecked(form.artwork);
    styles_->setPlainText(qs(form.styles_text));
    filling_ = false;
}

// Starting a running timer begins its delay again, which is what joins several edits into one
// save.
void DownloadTool::on_download_tech_pack_form_changed() {
    if (filling_) return;
    save_timer_->start();
}

// Writes the form now and cancels a waiting timer, so the same edit is not saved twice. The form
// is copied while the job is being built, before it reaches a worker, so later typing does not
// alter what this job writes.
void DownloadTool::persist_now() {
    save_timer_->stop();
    app_.runner().run_in_lane(
        domain::DOWNLOAD_TECH_PACK_SETTINGS_LANE, this,
        [path = runtime_paths().download_tech_pack_settings_path, form = form()] {
            // The job reports through its return value: an empty string for success, otherwise the
            // error text, which the callback shows on the GUI thread.
            try {
                domain::persist_download_tech_pack_settings(path, form);
                return std::string();
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        },
        [this](const std::string& error) {
            // Counts finished saves, the failed ones included.
            ++saves_written_;
            if (!error.empty()) show_line(qs(error));
        },
        BackgroundRunner::AtClose::Finish);
}

// The box is itself part of the stored form, so toggling it also schedules a save. While fill_form
// runs, filling_ holds that back.
void DownloadTool::toggle_download_tech_pack_password() {
    password_->setEchoMode(show_password_->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    on_download_tech_pack_form_changed();
}

// An empty field opens the chooser at the default folder. A cancelled chooser returns an empty
// path, which leaves the field as it was.
void DownloadTool::browse_download_tech_pack_folder() {
    QString start = folder_->text().trimmed();
    if (start.isEmpty()) start = QString::fromLatin1(DEFAULT_DOWNLOAD_TECH_PACK_FOLDER);
    const QString chosen = choose_folder ? choose_folder(start) : QString();
    if (chosen.isEmpty()) return;
    folder_->setText(chosen);
    // setText does not emit textEdited, so without this call the chosen folder would not be saved.
    on_download_tech_pack_form_changed();
}

// ---- the log ----------------------------------------------------------------------------

void DownloadTool::append_download_tech_pack_log(const QString& message) {
    if (!log_) return;
    log_->appendPlainText(message);
    // Scrolls to the newest line after each append, even if the user had scrolled up.
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

QString DownloadTool::log_text() const { return log_ ? log_->toPlainText() : QString(); }

// For single lines written on the GUI thread. A job's lines go through progress_sink instead,
// which gathers them into batches.
void DownloadTool::show_line(const QString& line) {
    append_download_tech_pack_log(line);
    const MoravelApp::StatusOwner owner(app_, "tool");
    app_.set_status(line);
}

// Returns the function a job calls for each line, on its worker thread. It touches no widget:
// lines go into the shared buffer, and one posted call asks the GUI thread to empty it
// LOG_BATCH_MS later. If 500 lines arrive within that time, the first posts the call and the other
// 499 are only added. The function owns a share of the buffer, so it can still be called after the
// tool is deleted.
std::function<void(const std::string&)> DownloadTool::progress_sink() {
    auto buffer = progress_;
    auto post = app_.runner().poster(this);
    QPointer<DownloadTool> self(this);
    return [buffer, post, self](const std::string& line) {
        bool arm = false;
        {
            std::lock_guard lock(buffer->mutex);
            buffer->lines.push_back(line);
            // exchange returns the former value, so arm is true only for the first line since the
            // last flush.
            arm = !std::exchange(buffer->flush_posted, true);
        }
        if (arm)
            post([self] {
                // The pointer is tested here, in the posted call, and not on the worker, where the
                // tool could vanish right after the test. The timer is also started here because
                // it needs a thread with an event loop.
                if (self) QTimer::singleShot(LOG_BATCH_MS, self, [self] { self->flush_progress(); });
            });
    };
}

// The lines are swapped out under the lock and shown after it is released, so a worker does not
// wait while the log is drawn. The flag is cleared under the same lock: a line that arrives just
// after the swap posts a new flush and is not left behind.
void DownloadTool::flush_progress() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(progress_->mutex);
        lines.swap(progress_->lines);
        progress_->flush_posted = false;
    }
    // Nothing is left when finish_run has flushed already and the delayed call comes after it.
    if (lines.empty() || !log_) return;
    QString text;
    for (const std::string& line : lines) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += qs(line);
    }
    append_download_tech_pack_log(text);
    // The log gets the whole batch in one append, the status bar only its last line.
    const MoravelApp::StatusOwner owner(app_, "tool");
    app_.set_status(qs(lines.back()));
}

// ---- start, stop and checkpoint ---------------------------------------------------------

void DownloadTool::start_download_tech_pack() {
    // The same button stops a run. Stopping only raises the flag; running_ stays true until the
    // job returns and finish_run clears it, so a second run cannot begin beside one that is still
    // ending.
    if (running_) {
        if (stop_) stop_->store(true);
        show_line(app_.t("download_tech_pack_stop_requested"));
        return;
    }
    if (!allowed()) return;
    const domain::DownloadTechPackForm values = form();
    const QString missing = app_.t("download_tech_pack_missing_title");
    // The user name is trimmed before the test, the password is not, since spaces can belong to a
    // password.
    if (trim(values.user).empty()) return show_warning(missing, app_.t("download_tech_pack_missing_user"));
    if (values.password.empty()) return show_warning(missing, app_.t("download_tech_pack_missing_password"));
    // At least one of the four kinds of file must be ticked; headless is not a kind and does not
    // count.
    if (!values.tech_pack && !values.pattern_zip && !values.comment && !values.artwork)
        return show_warning(missing, QStringLiteral("Please select at least one download option."));

    data::plm::PlmRunChoice choice = data::plm::plm_run_choice(values, plm::parse_style_list(values.styles_text));
    // prepare_run may fill in the site's addresses. Only a login address counts as a given site;
    // without one the job reads the addresses from the settings file, on the worker.
    bool site_given = false;
    if (prepare_run) {
        prepare_run(choice);
        site_given = !choice.site.login_url.empty();
    }

    // Saves at once, without the timer's delay, so the form a run was started with is on its way
    // to the settings before the run begins.
    persist_now();
    running_ = true;
    // New flags for each run: a stop or checkpoint raised for an earlier run cannot carry over to
    // this one.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    checkpoint_event_ = std::make_shared<std::atomic<bool>>(false);
    // Made at the first start and kept for later runs; close_now and the destructor close it.
    if (!masters_) masters_ = std::make_shared<data::plm::MasterFileDownloads>();
    start_->setText(app_.t("download_tech_pack_stop"));
    show_line(app_.t("download_tech_pack_starting"));

    // The job works on copies and shared pointers and does not touch this object, which may be
    // deleted while it runs. It is mutable because it may fill in choice.site. The last function
    // receives the result and ends the run on the page.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), user = trim(values.user), password = values.password, choice, site_given,
         stop = stop_, event = checkpoint_event_, masters = masters_, sink = progress_sink(),
         site_file = runtime_paths().settings_dir / plm::PLM_SITE_SETTINGS_FILE]() mutable {
            try {
                plm::download_tech_pack_reset_latest_log();
            } catch (const std::exception&) {
                // The run writes its own lines; a log that cannot be reset does not stop it.
            }
            if (!site_given) {
                try {
                    choice.site = plm::load_plm_site_addresses(site_file);
                } catch (const std::exception& error) {
                    // Returned as an ordinary failed result, so it reaches finish_run like other
                    // outcomes and the button goes back to start.
                    data::plm::DownloadToolResult failed;
                    failed.outcome = plm::download_tool_failure(error.what(), plm::latest_log_path());
                    return failed;
                }
            }
            plm::CheckpointRequest checkpoint;
            // A plain pointer is enough: the job holds a share of the flag, and the request lives
            // on its stack until run_download_tool returns.
            checkpoint.event = event.get();
            checkpoint.label = "manual-checkpoint";
            checkpoint.debug_mode = true;
            return data::plm::run_download_tool(*ctx, user, password, choice, sink, stop.get(), &checkpoint,
                                                masters.get());
        },
        [this](const data::plm::DownloadToolResult& result) { finish_run(result); });
}

void DownloadTool::finish_run(const data::plm::DownloadToolResult& result) {
    // Shows the lines still in the buffer first, so that the closing text comes after them in the
    // log.
    flush_progress();
    // Cleared before a message is shown: a modal box runs its own event loop, and the page must
    // already be ready for a new start by then.
    running_ = false;
    start_->setText(app_.t("download_tech_pack_start"));
    const QString text = qs(result.outcome.text);
    show_line(text);
    using Kind = plm::DownloadToolOutcome::Kind;
    switch (result.outcome.kind) {
    case Kind::Success:
        // The records are handed over before the message, so the pages have them by the time the
        // user reads that the run is done.
        apply_downloaded_artwork_records(result.artwork_records);
        // The list is cleared under filling_, so its change signal does not start the timer;
        // persist_now then stores the emptied list at once.
        filling_ = true;
        styles_->clear();
        filling_ = false;
        persist_now();
        show_auto_close_info(app_.t("download_tech_pack_done_title"), text);
        emit run_finished(QStringLiteral("success"));
        break;
    // The style list is left in place after a stop or an error, so the same styles can be started
    // again.
    case Kind::Stopped:
        show_auto_close_info(app_.t("download_tech_pack_stopped_title"), text);
        emit run_finished(QStringLiteral("stopped"));
        break;
    case Kind::Error:
        show_error(app_.t("download_tech_pack_failed_title"), text);
        emit run_finished(QStringLiteral("error"));
        break;
    }
}

// Only asks for a checkpoint: the flag is raised here, and the running job, which was given it in
// its checkpoint request, does the rest. Without a run there is nothing to save and the user is
// told so.
void DownloadTool::save_download_tech_pack_checkpoint() {
    if (!allowed()) return;
    if (!running_)
        return show_information(app_.t("download_tech_pack_not_running_title"),
                                app_.t("download_tech_pack_not_running_message"));
    if (checkpoint_event_) checkpoint_event_->store(true);
    persist_now();
    show_line(app_.t("download_tech_pack_checkpoint_pending"));
}

// Reduces a run's records to one per style and hands them over in a single call. With records r1
// for style A, r2 for B and r3 for A, order is A, B and kept is r3, r2.
void DownloadTool::apply_downloaded_artwork_records(const std::vector<Record>& records) {
    // By style: a later record of a style wins; records without one are dropped.
    std::map<std::string, Record> by_style;
    // The map sorts by code, so this list keeps the order in which the styles first appeared.
    std::vector<std::string> order;
    for (const Record& record : records) {
        if (!record.is_object()) continue;
        // The normalised code is the key, so spellings that normalise alike count as one style.
        const std::string code = normalize_style_identifier(record.value("style_code", Json("")));
        if (code.empty()) continue;
        if (!by_style.count(code)) order.push_back(code);
        by_style[code] = record;
    }
    if (order.empty()) return;
    std::vector<Record> kept;
    // Each code is in order once, so no record is moved out twice.
    for (const std::string& code : order) kept.push_back(std::move(by_style[code]));
    // The tech-pack page, when present, takes them as a sync's: its list and an
    // open detail window of the style show them.
    if (auto* tech_packs = app_.module<TechPackSyncCommands>())
        tech_packs->take_synced_tech_pack_records(kept);
    else
        app_.records<data::techpack::TechPackStore>().take_stored(kept);
}

// Run by the application's close steps. An edit still waiting for its timer is written now, as the
// timer may not get to fire; with no edit waiting nothing is saved. The run is told to stop but
// not waited for.
void DownloadTool::close_now() {
    if (save_timer_->isActive()) persist_now();
    if (stop_) stop_->store(true);
    if (masters_) masters_->close();
}

}  // namespace moravel::gui
