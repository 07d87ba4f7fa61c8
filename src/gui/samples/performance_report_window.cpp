/*
 * Edits a month's sample room attendance in a grid and turns it, with the samples finished that
 * month, into a reviewed or exported performance report. A load reads the attendance on the runner
 * and hands it to a fresh grid model; the model then yields either the cells that changed, for
 * storing, or the whole grid, for a review without storing. Work on the runner gets copies and
 * snapshots, and its results land back in the window behind a guard pointer, since the window may
 * be gone by then. Save and export refuse after a failed load, because the empty grid then says
 * nothing about the month.
 */
#include "gui/samples/performance_report_window.h"

#include "core/text.h"
#include "data/samples/report_calls.h"
#include "data/samples/sample_store.h"
#include "data/techpack/tech_pack_store.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/samples/enrich.h"
#include "domain/samples/options.h"
#include "domain/samples/performance_workbook.h"
#include "domain/samples/records.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/window_icon.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

namespace moravel::gui {

namespace ds = domain::samples;

namespace {

// The cell key shared by the columns, the filling, the change list and the payload, so its form
// must stay the same for all of them. Weeks count from 1, while field is an unchecked index from 0
// to 2 into the field names.
std::string entry_key(int week, int field) {
    return "w" + std::to_string(week) + "_" + ds::SAMPLE_ROOM_ATTENDANCE_FIELDS[field];
}

// The column order is a contract: the worker comes first, then three columns per week. setData
// works the week and field out of the column number, and load_month lists its headings in the same
// order. A month of five weeks gives 1 + 5 * 3 = 16 columns.
RecordTableOptions attendance_options(int year, int month) {
    RecordTableOptions options;
    options.columns.push_back({"worker", "sample_room_worker_column", false});
    const auto weeks = ds::sample_room_month_weeks(year, month);
    for (int week = 1; week <= static_cast<int>(weeks.size()); ++week)
        for (int field = 0; field < 3; ++field) {
            // The heading is left empty because it carries the week's dates; load_month sets it on
            // the model.
            RecordColumn column{entry_key(week, field), "", true};
            column.alignment = Qt::AlignCenter;
            options.columns.push_back(std::move(column));
        }
    return options;
}

// What the workers' samples of the month are, read on the runner from copies.
struct ReportInputs {
    // The samples must be there, as they are read without a check. Without tech packs the report
    // gets no style options from them.
    data::Snapshot samples, tech_packs;
    // May be null: the samples then go into the report as stored, without enrichment.
    std::shared_ptr<const ds::SampleEnrichment> facts;
};

// Uses nothing but its arguments, so it can run on the runner while the window goes on being used.
// Review passes the grid's unsaved content as the attendance, export passes what the save
// returned.
std::shared_ptr<const ds::SampleRoomReportData> report_data_of(const ReportInputs& inputs, int year, int month,
                                                                const std::vector<std::string>& workers,
                                                                const Json& attendance) {
    std::vector<Record> rows;
    // Filtering comes before enriching, so the cost of an enriched copy falls on the month's
    // finished samples alone.
    for (const auto& row : inputs.samples->rows)
        if (row && ds::sample_finished_in_month(*row, year, month))
            rows.push_back(inputs.facts ? ds::enrich_sample_row(*row, *inputs.facts) : *row);
    std::vector<Record> packs;
    if (inputs.tech_packs)
        for (const auto& row : inputs.tech_packs->rows)
            if (row) packs.push_back(*row);
    // Built once, ahead of the picture lookups, since the same options serve each sample asked
    // about.
    const auto options = ds::sample_style_option_rows({}, packs);
    ds::SampleRoomReportFacts facts;
    // Holds references to the options and packs of this function, so the facts must not be kept
    // after it returns. The report data is built below while both still exist.
    facts.image_of = [&](const Record& sample) { return ds::resolve_sample_row_image(options, {}, packs, sample); };
    return std::make_shared<ds::SampleRoomReportData>(
        ds::build_sample_room_report_data(year, month, workers, attendance, rows, facts));
}

}  // namespace

// ---- the grid's model ----------------------------------------------------------------------

AttendanceModel::AttendanceModel(int year, int month, QObject* parent)
    : RecordTableModel(attendance_options(year, month), parent),
      year_(year),
      month_(month),
      weeks_(ds::sample_room_month_weeks(year, month)) {}

// Checks an attendance cell before it reaches the base model. A refused entry leaves the row as it
// was and sends the reason through the signal, which the window shows in its status line. Other
// roles and the worker column go straight to the base model.
bool AttendanceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role == Qt::EditRole && index.isValid() && index.column() > 0) {
        // Turns the column back into week and field, the reverse of the order in
        // attendance_options. Column 5 gives (5 - 1) / 3 + 1 = week 2 and (5 - 1) % 3 = field 1.
        // Column 0 must stay out, hence the test above.
        const int week = (index.column() - 1) / 3 + 1, field = (index.column() - 1) % 3;
        const std::string worker = record_trimmed(rows().at(static_cast<std::size_t>(index.row())), "worker");
        if (auto why = ds::sample_room_attendance_entry_error(worker, week, field, value.toString().toStdString())) {
            emit refused(qs(*why));
            return false;
        }
        // Stored without outer blanks, in line with the trimmed comparison in changes().
        return RecordTableModel::setData(index, value.toString().trimmed(), role);
    }
    return RecordTableModel::setData(index, value, role);
}

// Replaces the rows with one per worker, in the order given. The attendance is first brought into
// shape for these workers, then read by worker, week number as text and field name, and flattened
// into one record per row.
void AttendanceModel::show_month(const Json& attendance, const std::vector<std::string>& workers) {
    const Record month = ds::sample_room_attendance_for_workers(year_, month_, workers, attendance);
    std::vector<Record> rows;
    for (const auto& worker : workers) {
        Record row{{"worker", worker}};
        for (int week = 1; week <= static_cast<int>(weeks_.size()); ++week)
            for (int field = 0; field < 3; ++field)
                row[entry_key(week, field)] =
                    month["rows"][worker][std::to_string(week)][ds::SAMPLE_ROOM_ATTENDANCE_FIELDS[field]];
        rows.push_back(std::move(row));
    }
    set_rows(std::move(rows));
}

// Lists the cells whose trimmed text differs from the row's base, with both the old and the new
// text. A cell going from "6" to "5" is listed, one going from "5" to "5 " is not, and a cleared
// cell is listed with an empty new text. A row without a base counts as empty before, so its
// filled cells are all changes.
std::vector<ds::AttendanceEntryChange> AttendanceModel::changes() const {
    std::vector<ds::AttendanceEntryChange> out;
    for (std::size_t r = 0; r < rows().size(); ++r) {
        const Record& row = rows()[r];
        const Record* base = base_of(static_cast<int>(r));
        for (int week = 1; week <= static_cast<int>(weeks_.size()); ++week)
            for (int field = 0; field < 3; ++field) {
                const std::string key = entry_key(week, field);
                const std::string now = record_trimmed(row, key);
                const std::string was = base ? record_trimmed(*base, key) : std::string();
                if (now != was)
                    out.push_back({record_trimmed(row, "worker"), std::to_string(week),
                                   ds::SAMPLE_ROOM_ATTENDANCE_FIELDS[field], was, now});
            }
    }
    return out;
}

// The whole grid as attendance, unsaved entries included and empty cells as empty text, nested by
// worker, week and field as show_month reads it. Rows are keyed by the trimmed worker name, so a
// repeated name would keep just its last row.
Json AttendanceModel::payload() const {
    Json rows_json = Json::object();
    for (const auto& row : rows()) {
        Json weeks = Json::object();
        for (int week = 1; week <= static_cast<int>(weeks_.size()); ++week) {
            Json entry = Json::object();
            for (int field = 0; field < 3; ++field)
                entry[ds::SAMPLE_ROOM_ATTENDANCE_FIELDS[field]] = record_trimmed(row, entry_key(week, field));
            weeks[std::to_string(week)] = std::move(entry);
        }
        rows_json[record_trimmed(row, "worker")] = std::move(weeks);
    }
    return Json{{"year", year_}, {"month", month_}, {"rows", std::move(rows_json)}};
}

// ---- the window ----------------------------------------------------------------------------

PerformanceReportWindow::PerformanceReportWindow(MoravelApp& app, SamplesModule& module, int year, int month,
                                                 std::vector<std::string> workers, QWidget* parent)
    : QDialog(parent), app_(app), module_(module), workers_(std::move(workers)) {
    setObjectName(QStringLiteral("sample_room_report_window"));
    setWindowTitle(tr_key("sample_room_title"));
    // Closing, cancelling or a finished export deletes the window, even with work still on the
    // runner. That is why the landing functions test a QPointer before they touch anything.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    apply_window_icon(this, false);
    setMinimumSize(780, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* period = new QHBoxLayout;
    period->addWidget(new QLabel(tr_key("sample_room_month")));
    month_ = new QComboBox;
    month_->setObjectName(QStringLiteral("month"));
    for (int m = 1; m <= 12; ++m) month_->addItem(QString::number(m), m);
    // Items stand at month minus one. A month out of range is pulled in first: 0 selects January
    // at index 0, 13 selects December at index 11.
    month_->setCurrentIndex(std::clamp(month, 1, 12) - 1);
    period->addWidget(month_);
    period->addSpacing(12);
    period->addWidget(new QLabel(tr_key("sample_room_year")));
    year_ = new QSpinBox;
    year_->setObjectName(QStringLiteral("year"));
    year_->setRange(2026, 2100);
    year_->setValue(std::clamp(year, 2026, 2100));
    year_->setKeyboardTracking(false);
    period->addWidget(year_);
    period->addStretch(1);
    layout->addLayout(period);

    auto* workers_box = new QGroupBox(tr_key("sample_room_workers"));
    auto* grid_of_workers = new QGridLayout(workers_box);
    // The boxes are kept in the order of the worker names, which ticked_workers() relies on to
    // match them by position. Eight go in a row: the tenth, at index 9, lands in row 1, column 1.
    // No signal is connected to them, so a changed tick leaves the grid's rows alone until the
    // next load.
    for (std::size_t at = 0; at < workers_.size(); ++at) {
        auto* box = new QCheckBox(qs(workers_[at]));
        box->setChecked(true);
        grid_of_workers->addWidget(box, static_cast<int>(at / 8), static_cast<int>(at % 8));
        worker_boxes_.push_back(box);
    }
    if (workers_.empty()) {
        auto* none = new QLabel(tr_key("sample_room_no_workers_listed"));
        none->setWordWrap(true);
        grid_of_workers->addWidget(none, 0, 0);
    }
    layout->addWidget(workers_box);

    auto* attendance_box = new QGroupBox(tr_key("sample_room_attendance"));
    auto* attendance_layout = new QVBoxLayout(attendance_box);
    grid_ = new QTableView;
    grid_->setObjectName(QStringLiteral("attendance_grid"));
    grid_->verticalHeader()->hide();
    grid_->setAlternatingRowColors(true);
    grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    attendance_layout->addWidget(grid_);
    layout->addWidget(attendance_box, 1);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setStyleSheet(QStringLiteral("color: #8a4b1f;"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const std::pair<const char*, const char*> BUTTONS[] = {
        {"review", "sample_room_review"}, {"save", "sample_room_save"}, {"cancel", "sample_room_cancel"},
        {"export", "sample_room_export"}};
    for (const auto& [name, key] : BUTTONS) {
        auto* b = new QPushButton(tr_key(key));
        b->setObjectName(QString::fromLatin1(name));
        // Buttons in a dialog are auto-default otherwise, and Enter in the year field could then
        // press one of them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        buttons_[name] = b;
    }
    layout->addLayout(buttons);

    connect(buttons_["review"], &QPushButton::clicked, this, &PerformanceReportWindow::review);
    connect(buttons_["save"], &QPushButton::clicked, this, &PerformanceReportWindow::save);
    connect(buttons_["cancel"], &QPushButton::clicked, this, &QDialog::reject);
    connect(buttons_["export"], &QPushButton::clicked, this, &PerformanceReportWindow::export_excel);
    // activated comes from the user's choice and not from setting the index in code. Picking the
    // same month again also counts and reads it afresh.
    connect(month_, qOverload<int>(&QComboBox::activated), this, [this](int) { load_month(); });
    // editingFinished also comes when the field merely loses focus. Comparing with the model's
    // year keeps that from reloading the month and dropping entries not yet saved.
    connect(year_, &QSpinBox::editingFinished, this, [this] {
        if (model_ && model_->year() != year_->value()) load_month();
    });
    // Last, because the load reads the month, year and ticks from the widgets and writes to the
    // grid, status line and buttons.
    load_month();
}

QString PerformanceReportWindow::tr_key(std::string_view key, const TextValues& values) const {
    return app_.t(key, values);
}

// Null for an unknown name, and also once the button itself is deleted.
QPushButton* PerformanceReportWindow::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

std::vector<std::string> PerformanceReportWindow::ticked_workers() const {
    std::vector<std::string> ticked;
    for (std::size_t at = 0; at < worker_boxes_.size(); ++at)
        if (worker_boxes_[at]->isChecked()) ticked.push_back(workers_[at]);
    return ticked;
}

// Counts running work instead of holding a flag, since month and year stay usable and loads can
// overlap. With two loads the count goes 1, 2, 1, 0, and the buttons come back at 0. Each call
// with true needs exactly one with false.
void PerformanceReportWindow::set_busy(bool busy) {
    busy_ = std::max(0, busy_ + (busy ? 1 : -1));
    for (const char* name : {"review", "save", "export"})
        if (QPushButton* b = button(name)) b->setEnabled(busy_ == 0);
}

// A set hook takes the message in place of the box, and the failure flag then has no effect.
void PerformanceReportWindow::say(const std::function<void(const QString&, const QString&)>& hook, bool failure,
                                  const QString& title, const QString& text) {
    if (hook) return hook(title, text);
    if (failure) QMessageBox::critical(this, title, text);
    else QMessageBox::warning(this, title, text);
}

// Shows the chosen month for the workers ticked now. The grid gets a new, empty model at once and
// its rows when the read lands; entries not saved in the previous model are dropped with it.
void PerformanceReportWindow::load_month() {
    const int year = year_->value(), month = month_->currentData().toInt();
    const std::vector<std::string> workers = ticked_workers();
    // Numbers the loads so that a late answer can be told apart. If load 1 lands after load 2 has
    // started, 1 no longer equals the current 2 and its rows are ignored.
    const int token = ++load_token_;
    // A new model for each load, because the columns depend on how many weeks the month has.
    auto* model = new AttendanceModel(year, month, this);
    std::vector<QString> headings = {tr_key("sample_room_worker_column")};
    const auto weeks = ds::sample_room_month_weeks(year, month);
    // Three headings per week, in the column order of attendance_options. Week 2 running from the
    // 6th to the 12th of month 9 reads "W2 (6/9-12/9)" above the label; the month's marker appears
    // twice and one arg fills both.
    for (int week = 1; week <= static_cast<int>(weeks.size()); ++week)
        for (const char* label : {"sample_room_working", "sample_room_sat", "sample_room_leave"})
            headings.push_back(QStringLiteral("W%1 (%2/%3-%4/%3)\n%5")
                                   .arg(week)
                                   .arg(weeks[week - 1].first)
                                   .arg(month)
                                   .arg(weeks[week - 1].second)
                                   .arg(tr_key(label)));
    model->set_headings(std::move(headings));
    connect(model, &AttendanceModel::refused, this, [this](const QString& why) { status_->setText(why); });
    AttendanceModel* old = model_;
    model_ = model;
    grid_->setModel(model_);
    // Deleted after the view has moved to the new model, and from the event loop, so that a call
    // still running in the old one can finish. The view does not delete a model it is taken off.
    if (old) old->deleteLater();
    read_failed_ = false;
    read_error_.clear();
    status_->setText(tr_key("sample_room_loading"));
    set_busy(true);
    QPointer<PerformanceReportWindow> guard(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), year, month] {
            // The second part is the error text, and empty means the read succeeded. Catching here
            // turns a failure into a value the landing function can show.
            std::pair<Json, std::string> read{Json::object(), ""};
            try {
                read.first = data::samples::load_sample_room_attendance(*ctx, year, month);
            } catch (const std::exception& failure) {
                read.second = failure.what();
            }
            return read;
        },
        [guard, token, workers](std::pair<Json, std::string> read) {
            if (!guard) return;
            PerformanceReportWindow& self = *guard;
            // Must come before the token test: an outdated load was counted as well, and returning
            // without counting it off would leave the buttons disabled.
            self.set_busy(false);
            if (token != self.load_token_) return;
            if (!read.second.empty()) {
                // The grid stays empty: nothing of this month is written on the strength of it.
                self.read_failed_ = true;
                self.read_error_ = self.tr_key("sample_room_attendance_read_failed", {{"error", read.second}});
                self.status_->setText(self.read_error_);
                return;
            }
            // These are the workers ticked when the load began, not those ticked by now.
            self.model_->show_month(read.first, workers);
            self.grid_->resizeColumnsToContents();
            self.status_->setText(workers.empty() ? self.tr_key("sample_room_no_workers_ticked") : QString());
        });
}

// Builds the report data on the runner and passes it to landed, which is skipped if the window has
// gone. The snapshots are taken here, before the work starts, so later changes in the stores do
// not reach a running build.
void PerformanceReportWindow::build_data(int year, int month, std::vector<std::string> workers, Json attendance,
                                         std::function<void(std::shared_ptr<const ds::SampleRoomReportData>)> landed) {
    ReportInputs inputs{module_.store().snapshot(), app_.records<data::techpack::TechPackStore>().snapshot(),
                        module_.facts()};
    set_busy(true);
    QPointer<PerformanceReportWindow> guard(this);
    app_.runner().run(
        this,
        [inputs, year, month, workers = std::move(workers), attendance = std::move(attendance)] {
            return report_data_of(inputs, year, month, workers, attendance);
        },
        [guard, landed = std::move(landed)](std::shared_ptr<const ds::SampleRoomReportData> data) {
            if (!guard) return;
            guard->set_busy(false);
            landed(std::move(data));
        });
}

// Builds the report from the grid as it stands and stores nothing. The status line gets the
// totals, and a message follows if there are warnings.
void PerformanceReportWindow::review() {
    if (busy_ || !model_) return;
    const std::vector<std::string> workers = ticked_workers();
    if (workers.empty())
        return say(warn, false, tr_key("sample_room_report_title"), tr_key("sample_room_no_workers"));
    status_->setText(tr_key("sample_room_building"));
    QPointer<PerformanceReportWindow> guard(this);
    build_data(model_->year(), model_->month(), workers, model_->payload(),
               [guard](std::shared_ptr<const ds::SampleRoomReportData> data) {
                   if (!guard) return;
                   PerformanceReportWindow& self = *guard;
                   self.status_->setText(self.tr_key(
                       "sample_room_review_line",
                       {{"rows", static_cast<int>(data->query_rows.size())},
                        {"quantity", ds::format_sample_quantity_total(data->total_quantity())},
                        {"count", static_cast<int>(data->warnings.size())}}));
                   if (data->warnings.empty()) return;
                   // Keeps the message box to a readable length: of 40 warnings the first 25 are
                   // listed, while the status line still counts 40.
                   std::vector<std::string> first(data->warnings.begin(),
                                                  data->warnings.begin() + std::min<std::size_t>(25, data->warnings.size()));
                   self.say(self.warn, false, self.tr_key("sample_room_allocation_review"), qs(join(first, "\n")));
               });
}

// Sends the changed cells, not the whole grid, so entries another client made elsewhere in the
// month are not overwritten with old values. The changes cover all rows shown, whichever workers
// are ticked now.
void PerformanceReportWindow::save() {
    if (busy_ || !model_) return;
    if (ticked_workers().empty())
        return say(warn, false, tr_key("sample_room_report_title"), tr_key("sample_room_no_workers"));
    if (read_failed_) return status_->setText(read_error_);
    // Taken from the model, not from the month and year fields, which may already show something
    // the grid has not loaded.
    const int year = model_->year(), month = model_->month();
    std::vector<std::string> shown;
    // The answer refills the grid with the same rows, so their workers are noted now and not read
    // from the ticks.
    for (const auto& row : model_->rows()) shown.push_back(record_trimmed(row, "worker"));
    const auto changes = model_->changes();
    status_->setText(tr_key("sample_room_saving"));
    set_busy(true);
    QPointer<PerformanceReportWindow> guard(this);
    // Another month may be loaded while the save runs. The answer is then kept out of the new
    // grid, though the status still reports the saved month.
    QPointer<AttendanceModel> model(model_);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), year, month, changes] {
            std::pair<Json, std::string> saved{Json::object(), ""};
            try {
                saved.first = data::samples::save_sample_room_attendance(*ctx, year, month, changes);
            } catch (const std::exception& failure) {
                saved.second = failure.what();
            }
            return saved;
        },
        [guard, model, shown, year, month](std::pair<Json, std::string> saved) {
            if (!guard) return;
            PerformanceReportWindow& self = *guard;
            self.set_busy(false);
            if (!saved.second.empty())
                return self.status_->setText(self.tr_key("sample_room_save_failed", {{"error", saved.second}}));
            // What the server holds now, another client's entries included.
            if (model && model == self.model_) model->show_month(saved.first, shown);
            self.status_->setText(self.tr_key(
                "sample_room_saved", {{"month", ds::english_month_name(month)}, {"year", year}}));
            char mm[8];
            std::snprintf(mm, sizeof mm, "%02d", month);
            self.app_.set_status(self.tr_key("sample_room_saved_status", {{"year", year}, {"mm", std::string(mm)}}));
        },
        BackgroundRunner::AtClose::Finish);
}

// Saves the changes first, then builds the workbook from the attendance the save returned, so the
// file matches what is stored. Success closes the window; a failure keeps it open with the error
// shown.
void PerformanceReportWindow::export_excel() {
    if (busy_ || !model_) return;
    const std::vector<std::string> workers = ticked_workers();
    if (workers.empty())
        return say(warn, false, tr_key("sample_room_report_title"), tr_key("sample_room_no_workers"));
    if (read_failed_) return status_->setText(read_error_);
    const int year = model_->year(), month = model_->month();
    const QString title = tr_key("sample_room_export_title");
    const QString proposed = qs(ds::sample_room_report_file_name(year, month));
    const QString chosen = choose_file ? choose_file(title, proposed)
                                       : QFileDialog::getSaveFileName(this, title, proposed, tr_key("sample_room_excel_files"));
    // A cancelled choice ends here, before anything is saved.
    if (chosen.isEmpty()) return;
    std::filesystem::path path = chosen.toStdString();
    // "report" becomes "report.xlsx"; a name that already has an extension is kept as typed.
    if (path.extension().empty()) path += ".xlsx";
    const auto changes = model_->changes();
    ReportInputs inputs{module_.store().snapshot(), app_.records<data::techpack::TechPackStore>().snapshot(),
                        module_.facts()};
    status_->setText(tr_key("sample_room_exporting"));
    set_busy(true);
    struct Exported {
        std::string error;
        std::size_t warnings = 0;
    };
    QPointer<PerformanceReportWindow> guard(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), inputs, year, month, workers, changes, path] {
            Exported exported;
            // One try covers saving, building and writing. When building or writing fails, the
            // attendance has already been stored and stays so.
            try {
                const Json saved = data::samples::save_sample_room_attendance(*ctx, year, month, changes);
                const auto data = report_data_of(inputs, year, month, workers, saved);
                const auto picture_of = [](const std::string& reference) -> std::optional<domain::ScaledPicture> {
                    const auto file = resolve_image_source(reference);
                    // A picture that cannot be resolved is left out and does not fail the export.
                    if (!file) return std::nullopt;
                    return domain::scaled_report_picture(*file, ds::SAMPLE_ROOM_PICTURE_PX, ds::SAMPLE_ROOM_PICTURE_PX);
                };
                // Written beside the file and renamed over it: a failure leaves the earlier file whole.
                docs::write_xlsx(ds::build_sample_room_performance_workbook(*data, picture_of), path);
                exported.warnings = data->warnings.size();
            } catch (const std::exception& failure) {
                exported.error = failure.what();
            }
            return exported;
        },
        [guard, path](Exported exported) {
            if (!guard) return;
            PerformanceReportWindow& self = *guard;
            self.set_busy(false);
            if (!exported.error.empty()) {
                self.status_->setText(qs(exported.error));
                return self.say(self.error, true, self.tr_key("sample_room_report_title"), qs(exported.error));
            }
            QString text = self.tr_key("sample_room_exported", {{"file", path.filename().string()}});
            if (exported.warnings > 0)
                text += self.tr_key("sample_room_exported_warnings", {{"count", static_cast<int>(exported.warnings)}});
            // Goes to the application's status line, since accept() closes this window and its own
            // line with it.
            self.app_.set_status(text);
            self.accept();
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
