// The Production page's shipment schedule import: the file is asked for on
// the user-interface thread; reading it, matching its lines to the orders and
// the server's merge run as one job on the app's runner. Only the matched
// orders travel, each with the fields the import sets, so that what another
// user stored meanwhile stays; the orders the server answers go into the list.
#include "gui/production/production_module.h"

#include "core/text.h"
#include "domain/production/schedule_import.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"
#include "net/operations_common.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <unordered_map>

namespace moravel::gui {

namespace dprod = domain::production;

// What the worker hands back to the user-interface thread. The kind decides which other fields
// count: error belongs to Read and SaveFailed, updated to Saved. Read is the starting value and
// stands for a file that could not be read, so that early return sets only the error.
struct ProductionModule::ScheduleImportOutcome {
    enum class Kind { Read, Empty, NoneMatched, Saved, SaveFailed } kind = Kind::Read;
    std::string error;
    dprod::ShipmentScheduleStats stats;
    int unmatched = 0;
    int imported = 0;
    std::vector<Record> updated;  // the orders as the list shows them now
};

namespace {

// The orders the import matched, as the server stored them.
std::vector<Record> post_schedule_import(const data::DataContext& ctx, const dprod::ShipmentImportPlan& plan) {
    using namespace net::operation_detail;
    // Runs on the worker and may throw; the caller's second try block turns that into SaveFailed.
    Record reply = post(ctx.record_server(), "/api/production/orders/import-schedule",
                        dprod::production_shipment_import_body(plan));
    return net::reply_items(reply);
}

}  // namespace

// Only asks for the file and starts the job; the outcome is handled in finish_import. The running
// flag is set after the file dialog, so a cancelled choice returns with nothing to undo.
void ProductionModule::import_production_shipment_schedule() {
    if (!allowed("action.production.edit") || !page_ || import_running_) return;
    const QString title = app_.t("production_import_shipment_schedule_button");
    const QString filter = QStringLiteral("Excel Workbook (*.xlsx *.xlsm);;All files (*.*)");
    const QString path = choose_open_file ? choose_open_file(title, filter)
                                          : QFileDialog::getOpenFileName(page_->window(), title, QString(), filter);
    if (path.isEmpty()) return;
    import_running_ = true;
    // The button stays off until finish_import asks for the right again, whatever the outcome.
    if (auto* push = button("import_shipment_schedule")) push->setEnabled(false);
    {
        // The owner lives only for this block, so the status line is released before the job
        // starts.
        const MoravelApp::StatusOwner owner(app_, "production");
        app_.set_status(app_.t("production_schedule_importing"));
    }
    // The orders as this list holds them; the worker reads the shared rows.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), rows = store().snapshot(), file = path.toStdString()] {
            // The captures are the job's own copies: the data context, the shared rows and the
            // path. No widget or member of the module is touched here, which is what lets this run
            // off the user-interface thread.
            ScheduleImportOutcome outcome;
            dprod::ShipmentSchedule schedule;
            try {
                schedule = dprod::read_production_shipment_schedule_file(file);
            } catch (const std::exception& error) {
                outcome.error = error.what();
                return outcome;
            }
            // Copied before the checks below, so that the outcomes with nothing to save can still
            // report their counts.
            outcome.stats = schedule.stats;
            if (schedule.groups.empty()) {
                outcome.kind = ScheduleImportOutcome::Kind::Empty;
                return outcome;
            }
            // Borrowed pointers into the shared rows. The capture of rows keeps the records alive
            // until the job ends, so neither the list nor this vector has to copy them. Without
            // rows the vector stays empty and the plan is still made.
            std::vector<const Record*> orders;
            if (rows)
                for (const auto& row : rows->rows)
                    if (row) orders.push_back(row.get());
            dprod::ShipmentImportPlan plan = dprod::plan_production_shipment_import(schedule, orders);
            outcome.unmatched = plan.unmatched;
            outcome.imported = plan.imported;
            // Nothing matched means nothing to send: the server is not called.
            if (plan.entries.empty()) {
                outcome.kind = ScheduleImportOutcome::Kind::NoneMatched;
                return outcome;
            }
            try {
                // The answer leaves out what was sent: each overlay takes its entry's changes back.
                std::unordered_map<std::string, const dprod::ShipmentImportEntry*> by_id;
                // The map points into plan.entries, which must not grow or move while the map is
                // in use. Should an id occur twice, emplace keeps the first entry.
                for (const auto& entry : plan.entries) by_id.emplace(entry.record_id, &entry);
                for (auto& overlay : post_schedule_import(*ctx, plan)) {
                    // The id is read before the overlay is moved from below. A missing record_id
                    // is read as null.
                    auto sent = by_id.find(trim(json_text(overlay.value("record_id", Json()))));
                    // An answered order that was not in the plan has no entry to complete it from,
                    // so it is left out of the list update.
                    if (sent == by_id.end()) continue;
                    const dprod::ShipmentImportEntry& entry = *sent->second;
                    outcome.updated.push_back(dprod::production_order_after_import(
                        *entry.order, dprod::production_import_overlay_with_sent(std::move(overlay), entry.changes)));
                }
                outcome.kind = ScheduleImportOutcome::Kind::Saved;
            } catch (const std::exception& error) {
                outcome.kind = ScheduleImportOutcome::Kind::SaveFailed;
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](ScheduleImportOutcome outcome) { finish_import(outcome); }, BackgroundRunner::AtClose::Finish);
}

// Back on the user-interface thread. The flag and the button are restored before the switch,
// because every failing case returns from inside it.
void ProductionModule::finish_import(const ScheduleImportOutcome& outcome) {
    using Kind = ScheduleImportOutcome::Kind;
    import_running_ = false;
    if (auto* push = button("import_shipment_schedule")) push->setEnabled(allowed("action.production.edit"));
    const MoravelApp::StatusOwner owner(app_, "production");
    const QString title = app_.t("production_import_shipment_schedule_button");
    // Each case but Saved shows its message and returns; the code after the switch therefore runs
    // for stored orders only.
    switch (outcome.kind) {
    case Kind::Read: {
        const QString text = app_.t("production_schedule_read_failed", {{"error", outcome.error}});
        // The status line has room for one line: the first line of the message, then the error. A
        // text "Not read\nDetails" with the error "bad file" shows "Not read bad file".
        app_.set_status(text.section(QLatin1Char('\n'), 0, 0) + QLatin1Char(' ') + qs(outcome.error));
        return message(app_.t("error_title"), text, true);
    }
    case Kind::Empty:
        app_.set_status(app_.t("production_schedule_no_rows"));
        return message(app_.t("warning_title"), app_.t("production_schedule_no_rows"), true);
    case Kind::NoneMatched: {
        const QString text = app_.t("production_schedule_none_updated",
                                    {{"importable", outcome.stats.importable}, {"unmatched", outcome.unmatched}});
        app_.set_status(text.section(QLatin1Char('\n'), 0, 0));
        return message(app_.t("warning_title"), text, true);
    }
    case Kind::SaveFailed: {
        // The list stays as it was: nothing was stored.
        const QString text = app_.t("production_schedule_save_failed", {{"error", outcome.error}});
        app_.set_status(text.section(QLatin1Char('\n'), 0, 0) + QLatin1Char(' ') + qs(outcome.error));
        return message(app_.t("error_title"), text, true);
    }
    case Kind::Saved:
        break;
    }
    // Counts the orders the answer gave back and the plan knew, while outcome.imported comes from
    // the plan itself, so the two summary lines can differ.
    const int count = static_cast<int>(outcome.updated.size());
    store().upsert(outcome.updated);
    app_.set_status(app_.t("production_schedule_imported_status", {{"count", count}}));
    const dprod::ShipmentScheduleStats& s = outcome.stats;
    QStringList lines;
    // Blank-PIC lines have a line of their own; the last line adds the other three skip counters,
    // so 2, 1 and 3 show as 6.
    lines << app_.t("production_schedule_summary_updated", {{"count", count}})
          << app_.t("production_schedule_summary_imported", {{"imported", outcome.imported}})
          << app_.t("production_schedule_summary_unmatched", {{"unmatched", outcome.unmatched}})
          << app_.t("production_schedule_summary_carried", {{"carried", s.carried_blank_pic}})
          << app_.t("production_schedule_summary_blank_pic", {{"skipped_blank_pic", s.skipped_blank_pic}})
          << app_.t("production_schedule_summary_skipped",
                    {{"skipped", s.skipped_total + s.skipped_cancelled + s.skipped_missing_required}});
    message(title, lines.join(QLatin1Char('\n')), false);
}

}  // namespace moravel::gui
