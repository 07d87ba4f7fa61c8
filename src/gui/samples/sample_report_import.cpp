/*
 * Turns a sample report workbook into stored sample records in two background jobs, with a
 * selection window between them. start() picks the file and start_with() has the runner read it;
 * read_landed() then opens the window, whose on_import callback leads to import_selected(), which
 * stores the ticked rows. reading_ covers the first job, and running_ covers the time from the
 * window opening until it is cancelled or the import ends, so a second start in either stretch is
 * answered with a message. One SampleReportRead passes through all steps, so the rows stored are
 * built from the same workbook, stamp and lookups as the choices shown. Callbacks hold a QPointer
 * guard and do nothing once the command object is gone.
 */
#include "gui/samples/sample_report_import.h"

#include "core/text.h"
#include "core/timeutil.h"
#include "data/samples/report_calls.h"
#include "data/samples/sample_store.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/window_icon.h"
#include "gui/widgets/qt_text.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace moravel::gui {

namespace ds = domain::samples;

namespace {

// The box cells of column 0 carry no text, so the sheet key and request number travel in these
// roles. selection() reads both from the request's box, not from the visible columns.
constexpr int NUMBER_ROLE = Qt::UserRole + 1;
constexpr int SHEET_ROLE = Qt::UserRole + 2;

// Makes a read-only text cell. It has no owner until it is appended to a row of the model, which
// then deletes it.
QStandardItem* plain(const std::string& text) {
    auto* item = new QStandardItem(qs(text));
    item->setEditable(false);
    return item;
}

}  // namespace

// ---- the selection window ------------------------------------------------------------------

SampleReportSelectWindow::SampleReportSelectWindow(MoravelApp& app, const std::vector<ds::SampleReportChoice>& choices,
                                                   QWidget* parent)
    : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("sample_report_select_window"));
    setWindowTitle(app_.t("samples_import_select_title"));
    // The window deletes itself when closed, so whoever keeps a pointer to it needs one that
    // clears itself, as window_ does.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    apply_window_icon(this, false);
    setMinimumSize(860, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* help = new QLabel(app_.t("samples_import_select_help"));
    help->setWordWrap(true);
    help->setMaximumWidth(760);
    layout->addWidget(help);

    model_ = new QStandardItemModel(this);
    model_->setHorizontalHeaderLabels({app_.t("sample_report_import_select_column"),
                                       app_.t("sample_report_import_sheet_column"), app_.t("samples_request_column"),
                                       app_.t("samples_style_column"), app_.t("samples_type_column"),
                                       app_.t("samples_description_column")});
    for (const auto& choice : choices) {
        auto* sheet = new QStandardItem();
        sheet->setCheckable(true);
        // A click can only tick or untick a sheet; the partly ticked state is set by the
        // itemChanged handler alone.
        sheet->setUserTristate(false);
        sheet->setEditable(false);
        sheet->setData(qs(choice.sheet), SHEET_ROLE);
        QList<QStandardItem*> parent_row = {
            sheet, plain(choice.sheet),
            plain(app_.t("samples_import_all_requests", {{"count", static_cast<int>(choice.rows.size())}}).toStdString()),
            plain(""), plain(""), plain("")};
        for (const auto& row : choice.rows) {
            auto* tick = new QStandardItem();
            tick->setCheckable(true);
            tick->setEditable(false);
            tick->setCheckState(Qt::Checked);
            tick->setData(qs(row.request_number), NUMBER_ROLE);
            tick->setData(qs(choice.sheet), SHEET_ROLE);
            // Appending to the box cell makes the requests children of the sheet's column 0, which
            // is why they are reached everywhere through child(r, 0).
            sheet->appendRow({tick, plain(choice.sheet), plain(row.request_number), plain(row.style_code),
                              plain(row.sample_type), plain(row.description)});
            // Counts requests, not sheets, and stays fixed afterwards as the total in the status
            // line.
            ++total_;
        }
        model_->appendRow(parent_row);
        // The requests were ticked as they were made, so the sheet starts in step with them. The
        // handler that keeps the two in step is connected further down and does not run for these
        // first ticks.
        sheet->setCheckState(Qt::Checked);
    }
    table_ = new QTreeView;
    table_->setObjectName(QStringLiteral("sample_report_select_table"));
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    table_->setUniformRowHeights(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->expandAll();
    // One width for each of the six header columns; the last one also stretches to fill what is
    // left.
    const int widths[] = {74, 160, 170, 110, 110, 280};
    for (int col = 0; col < 6; ++col) table_->setColumnWidth(col, widths[col]);
    table_->header()->setStretchLastSection(true);
    // Room for about 14 lines of text plus 40 pixels: with a font height of 16 that is 14 * 16 +
    // 40 = 264.
    table_->setMinimumHeight(14 * table_->fontMetrics().height() + 40);
    layout->addWidget(table_, 1);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("sample_report_select_status"));
    status_->setStyleSheet(QStringLiteral("color: #6c748c;"));
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* all = new QPushButton(app_.t("select_all_button"));
    auto* clear = new QPushButton(app_.t("clear_button"));
    auto* cancel = new QPushButton(app_.t("cancel_button"));
    import_ = new QPushButton(app_.t("samples_import_selected_button"));
    all->setObjectName(QStringLiteral("select_all"));
    clear->setObjectName(QStringLiteral("clear"));
    cancel->setObjectName(QStringLiteral("cancel"));
    import_->setObjectName(QStringLiteral("import_selected"));
    import_->setDefault(true);
    for (QPushButton* b : {all, clear, cancel, import_}) buttons->addWidget(b);
    layout->addLayout(buttons);

    // A sheet's box ticks or unticks its requests; it shows partly ticked when some are.
    connect(model_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        // Setting a box below emits itemChanged again, and syncing_ stops that inner call. Without
        // it, unticking a sheet of three would untick the first request, turn the sheet partly
        // ticked, and the loop would then copy that state to the other two.
        if (syncing_ || item->column() != 0) return;
        syncing_ = true;
        // An item with a parent is a request, so the sheet's state is worked out anew: of three
        // requests, none ticked gives unticked, two give partly ticked, three give ticked.
        if (QStandardItem* sheet = item->parent()) {
            int ticked = 0;
            for (int r = 0; r < sheet->rowCount(); ++r) ticked += sheet->child(r, 0)->checkState() == Qt::Checked;
            sheet->setCheckState(ticked == 0 ? Qt::Unchecked
                                 : ticked == sheet->rowCount() ? Qt::Checked
                                                               : Qt::PartiallyChecked);
        } else if (item->checkState() != Qt::PartiallyChecked) {
            // Reads the sheet's state on each pass, so it must not change while the loop runs.
            for (int r = 0; r < item->rowCount(); ++r) item->child(r, 0)->setCheckState(item->checkState());
        }
        syncing_ = false;
        update_status();
    });
    connect(all, &QPushButton::clicked, this, [this] { set_all(true); });
    connect(clear, &QPushButton::clicked, this, [this] { set_all(false); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(import_, &QPushButton::clicked, this, [this] {
        auto chosen = selection();
        // An empty selection leaves the window open, with on_import still set, so the user can
        // tick something and try again.
        if (chosen.empty()) {
            const QString title = app_.t("sample_report_import_title");
            const QString text = app_.t("samples_import_select_none");
            if (warn) warn(title, text);
            else QMessageBox::warning(this, title, text);
            return;
        }
        // The callback and the selection are held in locals because accept() closes a window that
        // deletes itself. accept() emits accepted and not rejected, so the cancel handler set in
        // read_landed() does not run and the command stays marked as running for the import.
        auto run = on_import;
        on_import = nullptr;  // the window's close then does not count as a cancel
        accept();
        if (run) run(std::move(chosen));
    });
    // Fills the status line for the first time, since building the rows did not go through the
    // handler.
    update_status();
}

// Walks the requests only; a sheet's own state is not consulted. Numbers go into a set, so two
// ticked rows of one sheet with the same number give one entry here but count as two in
// selected_count().
std::map<std::string, std::set<std::string>> SampleReportSelectWindow::selection() const {
    std::map<std::string, std::set<std::string>> chosen;
    for (int s = 0; s < model_->rowCount(); ++s) {
        QStandardItem* sheet = model_->item(s, 0);
        for (int r = 0; r < sheet->rowCount(); ++r) {
            QStandardItem* tick = sheet->child(r, 0);
            if (tick->checkState() == Qt::Checked)
                chosen[tick->data(SHEET_ROLE).toString().toStdString()].insert(
                    tick->data(NUMBER_ROLE).toString().toStdString());
        }
    }
    return chosen;
}

std::size_t SampleReportSelectWindow::selected_count() const {
    std::size_t count = 0;
    for (int s = 0; s < model_->rowCount(); ++s) {
        QStandardItem* sheet = model_->item(s, 0);
        for (int r = 0; r < sheet->rowCount(); ++r)
            if (sheet->child(r, 0)->checkState() == Qt::Checked) ++count;
    }
    return count;
}

// Sets only the sheet boxes and leaves it to the itemChanged handler to pass the state on to the
// requests. A sheet already in the wanted state emits nothing, which is fine because its requests
// then match it already.
void SampleReportSelectWindow::set_all(bool ticked) {
    for (int s = 0; s < model_->rowCount(); ++s) model_->item(s, 0)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    update_status();
}

void SampleReportSelectWindow::update_status() {
    status_->setText(app_.t("samples_import_select_status",
                            {{"selected", static_cast<int>(selected_count())}, {"total", static_cast<int>(total_)}}));
}

// ---- the command ---------------------------------------------------------------------------

SampleReportImport::SampleReportImport(MoravelApp& app, SamplesModule& module)
    : QObject(nullptr), app_(app), module_(module) {}

QString SampleReportImport::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// Shows a message through the replaceable hook if one is set, otherwise in a message box: kind 0
// informs, 1 warns, any other value is an error. The hook is not told the kind, so callers pass
// the hook that matches it. The box blocks until it is answered while events still run, so callers
// bring the state flags up to date first.
void SampleReportImport::say(const std::function<void(const QString&, const QString&)>& hook, int kind,
                             const QString& text) {
    const QString title = tr_key("sample_report_import_title");
    if (hook) return hook(title, text);
    QWidget* parent = module_.page();
    if (kind == 0) QMessageBox::information(parent, title, text);
    else if (kind == 1) QMessageBox::warning(parent, title, text);
    else QMessageBox::critical(parent, title, text);
}

// The flag and the module's own notion of a running import change together here; setting running_
// directly would let them drift apart.
void SampleReportImport::set_running(bool running) {
    running_ = running;
    module_.set_import_running(running);
}

void SampleReportImport::start() {
    // Returns without a message unless the action is allowed or the user's role is admin; either
    // one is enough.
    if (!app_.permissions().is_action_allowed("action.samples.import_report") && app_.current_user_role() != "admin")
        return;
    // Asked before the file dialog so that nobody picks a file in vain. start_with() asks again
    // because it can be called directly.
    if (running_ || reading_) return say(inform, 0, tr_key("sample_report_import_running"));
    QString chosen;
    if (choose_file) {
        chosen = choose_file();
    } else {
        chosen = QFileDialog::getOpenFileName(app_.main_window(), tr_key("sample_report_choose_title"), QString(),
                                              tr_key("sample_report_file_types"));
    }
    if (chosen.isEmpty()) return;
    start_with(chosen.toStdString());
}

void SampleReportImport::start_with(const std::filesystem::path& path) {
    if (running_ || reading_) return say(inform, 0, tr_key("sample_report_import_running"));
    // Set before the rows are requested, because the reading goes on after this method returns;
    // read_landed() clears it.
    reading_ = true;
    app_.set_status(tr_key("sample_report_reading", {{"file", path.filename().string()}}));
    QPointer<SampleReportImport> guard(this);
    // The style and people lookups come from the stores' rows, copied here.
    app_.records<data::techpack::TechPackStore>().read([guard, path](const data::Snapshot& tech_packs) {
        if (!guard) return;
        SampleReportImport* self = guard.data();
        const data::Snapshot samples = self->app_.records<data::samples::SampleStore>().snapshot();
        self->app_.runner().run(
            self,
            [tech_packs, samples, path, ctx = self->app_.data().snapshot()] {
                SampleReportRead read;
                read.path = path;
                // Taken once and kept with the read: the choices here and the rows built later in
                // import_selected() both use this stamp.
                read.stamp = now_local_text();
                try {
                    std::vector<Record> packs, rows;
                    // Empty slots in a snapshot are skipped, here and for the samples below.
                    for (const auto& row : tech_packs->rows)
                        if (row) packs.push_back(*row);
                    for (const auto& row : samples->rows)
                        if (row) rows.push_back(*row);
                    const auto styles = ds::sample_style_option_rows({}, packs);
                    const auto people = data::samples::load_sample_people_options(*ctx, rows);
                    // The lookups come first because collecting the choices needs them as well as
                    // the workbook. Both are held by shared pointers, so later copies of the read
                    // share them.
                    read.lookups = std::make_shared<ds::SampleReportLookups>(ds::build_sample_report_lookups(styles, people));
                    read.workbook = std::make_shared<docs::Workbook>(ds::read_sample_report_workbook(path));
                    read.choices = ds::collect_sample_report_import_choices(*read.workbook, read.stamp, *read.lookups);
                } catch (const std::exception& failure) {
                    // A failure in any of these steps is carried back as text, and read_landed()
                    // reports it instead of opening the window.
                    read.error = failure.what();
                }
                return read;
            },
            [guard](SampleReportRead read) {
                if (guard) guard->read_landed(std::move(read));
            });
    });
}

void SampleReportImport::read_landed(SampleReportRead read) {
    // Cleared before any message is shown, so after a failed read or a workbook without choices
    // the command can be started again.
    reading_ = false;
    if (!read.error.empty()) {
        app_.set_status(tr_key("sample_report_failed_status"));
        return say(error, 2, tr_key("sample_report_read_failed") + QStringLiteral("\n\n") + qs(read.error));
    }
    if (read.choices.empty()) {
        app_.set_status(tr_key("samples_import_no_valid_rows"));
        return say(warn, 1, tr_key("samples_import_no_valid_rows"));
    }
    // Set as soon as the window opens, not when the import starts: the window is not modal, so the
    // toolbar stays within reach while it shows.
    set_running(true);
    window_ = new SampleReportSelectWindow(app_, read.choices, app_.main_window());
    window_->warn = warn;
    // The read must outlive this call, as the user may take any time to choose. It is moved only
    // after the window has been built from its choices.
    auto shared = std::make_shared<SampleReportRead>(std::move(read));
    QPointer<SampleReportImport> guard(this);
    window_->on_import = [guard, shared](std::map<std::string, std::set<std::string>> selection) {
        if (guard) guard->import_selected(*shared, std::move(selection));
    };
    // Cancel and closing the window both end in rejected, which frees the command for another
    // start.
    connect(window_, &QDialog::rejected, this, [this] {
        if (running_) set_running(false);
    });
    app_.center_dialog(window_, 860, 560);
    window_->show();
}

void SampleReportImport::import_selected(const SampleReportRead& read,
                                         std::map<std::string, std::set<std::string>> selection) {
    const std::string file = read.path.filename().string();
    app_.set_status(tr_key("sample_report_importing", {{"file", file}}));
    QPointer<SampleReportImport> guard(this);
    // Taken here so that the job can hand each stored batch back while it is still working.
    auto post = app_.runner().poster(this);
    // The row count travels beside the outcome so that the landing can tell an empty selection
    // from a failure and work out how many rows were left.
    struct Finished {
        data::samples::SampleReportImportOutcome outcome;
        std::size_t rows = 0;
    };
    app_.runner().run(
        this,
        [read, selection = std::move(selection), ctx = app_.data().snapshot(), post, guard] {
            Finished finished;
            std::vector<Record> rows;
            try {
                // The full rows are built from the workbook again, limited to the selection; the
                // window's choices serve only for display.
                rows = ds::sample_report_selected_rows(*read.workbook, read.stamp, *read.lookups, selection);
            } catch (const std::exception& failure) {
                finished.outcome.error = failure.what();
                return finished;
            }
            finished.rows = rows.size();
            // Nothing is sent for an empty list. A count of 0 without an error is what leads to
            // the message about no rows in the selection.
            if (rows.empty()) return finished;
            // Each batch shows as it lands.
            finished.outcome = data::samples::import_sample_report_rows(*ctx, rows, [&](const std::vector<Record>& landed) {
                // The batch is copied into the posted call, which runs after this callback may
                // have returned.
                post([guard, landed] {
                    if (guard) guard->module_.store().upsert(landed);
                });
            });
            return finished;
        },
        [guard, file](Finished finished) {
            if (!guard) return;
            SampleReportImport& self = *guard;
            // Comes before every outcome below, so the command is free again even while a message
            // box is open.
            self.set_running(false);
            // Each batch reached the list as it landed (posted before this): the
            // rows are not laid over it a second time, all at once.
            const auto& outcome = finished.outcome;
            // The error has to be checked too, since a failure while building the rows also leaves
            // the count at 0.
            if (finished.rows == 0 && outcome.error.empty()) {
                const QString text = self.tr_key("sample_report_no_rows_in_selection");
                self.app_.set_status(text);
                return self.say(self.warn, 1, text);
            }
            if (!outcome.error.empty()) {
                self.app_.set_status(self.tr_key("sample_report_failed_status"));
                QString text = self.tr_key("sample_report_import_failed") + QStringLiteral("\n\n") + qs(outcome.error);
                // Batches stored before the failure stay stored and are already in the list. With
                // 50 rows of which 20 were stored, the message gives 20 as done and 30 as left.
                if (!outcome.stored.empty())
                    text += QStringLiteral("\n\n") +
                            self.tr_key("sample_report_import_partial",
                                        {{"count", static_cast<int>(outcome.stored.size())},
                                         {"left", static_cast<int>(finished.rows - outcome.stored.size())}});
                return self.say(self.error, 2, text);
            }
            // Reached only when the import ended without an error; after a failure the module's
            // ticks stay as they were.
            self.module_.clear_ticks();
            const int count = static_cast<int>(outcome.stored.size());
            self.app_.set_status(self.tr_key("sample_report_imported_status", {{"count", count}}));
            self.say(self.inform, 0,
                     self.tr_key("sample_report_imported", {{"count", count}, {"file", file}}) + QStringLiteral("\n") +
                         self.tr_key("sample_report_imported_counts", {{"created", outcome.created},
                                                                       {"changed", outcome.changed},
                                                                       {"unchanged", outcome.unchanged}}));
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
