/*
 * Carries out the quality tab's commands on inspections: changing a booking, opening the report
 * window, deleting, and exporting to an Excel workbook. Each command checks the user's right
 * first, then settles which rows it is about, and answers with a message where there are none.
 * Edit, delete and export hand their slow part to the runner as a job that works on captured
 * values and turns an exception into an error text. A second callback takes the result and does
 * the work on the module and its windows. Delete and export also hold a running flag and a
 * disabled button from the start of the job until that callback.
 */
#include "gui/quality/qa_commands.h"

#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/production/order_store.h"
#include "data/quality/inspection_rows.h"
#include "data/quality/inspection_source.h"
#include "docs/xlsx/workbook.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/quality/records.h"
#include "domain/quality/tab.h"
#include "gui/quality/inspection_report_window.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QFileDialog>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <set>

namespace moravel::gui {

namespace {

// Trimmed, so that blanks around a stored id reach neither the server read nor the comparison with
// the ticked ids.
std::string qa_command_id(const Record& row) { return trim(quality::qa_field_text(row, "inspection_id")); }

// The server's own text of a refusal, else the failure's.
std::string qa_command_error(const std::exception& error) {
    // The pointer form of the cast gives null for another kind of exception instead of throwing,
    // so what() answers there as well as for an empty detail.
    const auto* status = dynamic_cast<const net::ApiStatusError*>(&error);
    return status && !status->detail().empty() ? status->detail() : error.what();
}

QString qa_warning_title(MoravelApp& app) { return app.t("warning_title"); }

}  // namespace

// ---- Edit ----------------------------------------------------------------------------

void QaEdit::edit_selected_qa_inspection() {
    if (!module_.allowed("action.qa.edit")) return;
    const std::optional<Record> record = module_.get_selected_qa_inspection();
    if (!record) {
        module_.message(app_.main_window(), qa_warning_title(app_),
                        module_.qa_text("qa_select_inspection_warning", "Please select one inspection first."));
        return;
    }
    edit(*record);
}

// Builds the booking window's rows from the inspection's order lines, one for each line that is an
// object, in their stored order. The values are laid in layers: the loaded order, then the line,
// then the fields set by name below, so a later layer wins. An inspection without an array of
// lines gives no rows.
std::vector<Record> QaEdit::booking_rows(const Record& inspection, const std::string& style_group) const {
    // Held until the return, because the order pointers found below point into this snapshot.
    const data::Snapshot orders = app_.records<data::production::ProductionOrderStore>().snapshot();
    std::vector<Record> rows;
    if (!inspection.contains("production_orders") || !inspection["production_orders"].is_array()) return rows;
    for (const auto& line : inspection["production_orders"]) {
        if (!line.is_object()) continue;
        const std::string order_id = trim(quality::qa_field_text(line, "production_record_id"));
        // A line without an order id, or whose order is not loaded, still gets a row, made from
        // the line's own values.
        const Record* loaded = order_id.empty() ? nullptr : orders->find(order_id);
        // The loaded order under the line's stored values.
        Record row = loaded ? *loaded : Record::object();
        for (const auto& [key, value] : line.items()) row[key] = value;
        // Set after the line's values are copied, so that a record_id among them or in the loaded
        // order cannot stand in for the line's production_record_id.
        row["record_id"] = quality::qa_field_text(line, "production_record_id");
        for (const auto& [field, own] : {std::pair{"factory", "factory_name"}, std::pair{"buyer", "buyer"}}) {
            // The inspection's own factory and buyer win over both the order and the line. If the
            // inspection has no buyer and the loaded order says "B", the row gets "B"; with no
            // loaded order it gets an empty text.
            const std::string stored = quality::qa_field_text(inspection, own);
            row[field] = !stored.empty() || !loaded ? stored : quality::qa_field_text(*loaded, field);
        }
        const std::string style = normalize_style_identifier(Json(quality::qa_field_text(line, "style")));
        // With the group AB1, a line whose style normalises to AB1 becomes "Lead", and one that
        // normalises to AB2 gets AB1 as its parent. A line without a style is not taken for the
        // lead, even if the group is empty too.
        row["parent"] = !style.empty() && style == style_group ? std::string("Lead") : style_group;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Tests the lock twice: on the copy passed in, which spares a read, and on the stored inspection
// once it has been read, since the inspection may have started in the meantime. The window opens
// on the stored one.
void QaEdit::edit(const Record& inspection) {
    // Asked again here, so that a caller that comes with a record of its own is held to the same
    // right.
    if (!module_.allowed("action.qa.edit")) return;
    const QString locked =
        module_.qa_text("qa_booking_locked_after_start", "Booking information is locked after the inspection starts.");
    if (!quality::qa_inspection_booking_is_editable(inspection)) {
        module_.message(app_.main_window(), qa_warning_title(app_), locked);
        return;
    }
    std::string group = normalize_style_identifier(Json(quality::qa_field_text(inspection, "style_group")));
    if (group.empty()) {
        const std::string summary = quality::qa_field_text(inspection, "style_summary");
        // Falls back on the first line of the summary: "AB1\nAB2" gives AB1. Without a line break
        // find returns npos and substr takes the whole text.
        group = normalize_style_identifier(Json(summary.substr(0, summary.find('\n'))));
    }
    // The factories and the booking as stored now, read together.
    const QString loading = module_.qa_text("qa_loading_factory", "Loading factory information...");
    app_.set_status(loading);
    // Counts this read as under way; the callback takes it back before any of its early returns,
    // so a refusal does not leave the count raised.
    ++module_.factory_reads_;
    struct EditRead {
        std::vector<Record> factories;
        std::optional<Record> stored;
        std::string error;
    };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id = qa_command_id(inspection)] {
            EditRead read;
            try {
                read.factories = data::production::load_production_factories_from_source(*ctx);
                read.stored = data::quality::load_qa_inspection_from_source(*ctx, id);
            } catch (const std::exception& error) {
                read.error = qa_command_error(error);
            }
            return read;
        },
        [this, group, loading, locked](EditRead read) {
            --module_.factory_reads_;
            // Clears the status only while it still shows this loading text, so that a message set
            // by something else in the meantime stays.
            if (app_.status_text() == loading) app_.set_status(QString());
            QString refusal;
            // The error comes first because a failed read leaves `stored` empty too and would
            // otherwise be reported as an inspection that is gone.
            if (!read.error.empty()) refusal = qs(read.error);
            else if (!read.stored)
                refusal = module_.qa_text("qa_inspection_gone", "This inspection does not exist any more.");
            else if (!quality::qa_inspection_booking_is_editable(*read.stored))
                refusal = locked;
            if (!refusal.isEmpty()) {
                module_.message(app_.main_window(), qa_warning_title(app_), refusal);
                return;
            }
            // Built in a statement of its own, before the call below moves the stored inspection
            // away; the order in which a call's arguments are evaluated is not fixed.
            std::vector<Record> rows = booking_rows(*read.stored, group);
            module_.show_booking_window(std::move(rows), std::move(read.factories), group, std::move(read.stored));
        });
}

// ---- Inspection ----------------------------------------------------------------------

void QaOpenReport::open_selected_qa_inspection_report() {
    if (!module_.allowed("action.qa.inspection")) return;
    const std::optional<Record> record = module_.get_selected_qa_inspection();
    if (!record) {
        module_.message(app_.main_window(), qa_warning_title(app_),
                        module_.qa_text("qa_select_inspection_warning", "Please select one inspection first."));
        return;
    }
    open(*record);
}

void QaOpenReport::open(const Record& inspection) {
    if (!module_.allowed("action.qa.inspection")) return;
    // The picture and its style are added to a copy, so the caller's record stays as it is.
    Record copy = inspection;
    const data::quality::QaRowIndex index(module_.row_sources(), false);
    auto [picture, lead] = index.lead_style_image(copy);
    copy["image_path"] = picture;
    copy["image_style"] = lead;
    // A handler set on the module takes the place of the window and gets the same completed copy.
    if (module_.open_report) return module_.open_report(copy);
    // Not modal: each call opens a window of its own.
    auto* window = new InspectionReportWindow(app_, module_, copy, app_.main_window());
    window->show();
}

// ---- Delete --------------------------------------------------------------------------

void QaDelete::delete_selected_qa_inspections() {
    // A second call while a delete is under way does nothing, even if it does not come from the
    // disabled button.
    if (!module_.allowed("action.qa.delete") || running_) return;
    ListPage* page = module_.page();
    if (!page) return;
    // Ticks go before the selection: with two rows ticked and a third selected, the two are the
    // targets. The selected row counts only when nothing is ticked.
    std::vector<std::string> targets = page->ticked_ids();
    // A selection that the filter hides is no target.
    if (const Record* selected = page->selected_row(); targets.empty() && selected)
        targets.push_back(qa_command_id(*selected));
    if (targets.empty()) {
        module_.message(app_.main_window(), qa_warning_title(app_),
                        module_.qa_text("qa_select_inspections_warning", "Please select at least one inspection first."));
        return;
    }
    if (!module_.ask(module_.qa_text("qa_delete_confirm", "Delete {count} inspection(s)?", {{"count", targets.size()}})))
        return;
    // Started and completed ones are an administrator's to delete, asked about by name.
    const data::Snapshot stored = module_.store().snapshot();
    std::vector<std::string> started;
    for (const auto& id : targets) {
        const Record* record = stored->find(id);
        // The store's record decides whether the inspection has started, with the page's row as a
        // substitute. An id found in neither is not counted as started and stays among the targets
        // sent on.
        const Record* shown = record ? record : page->row(id);
        if (shown && quality::qa_inspection_has_started(*shown)) {
            // The user is shown report numbers, and the id where there is no number yet.
            const std::string number = quality::qa_field_text(*shown, "report_number");
            started.push_back(number.empty() ? id : number);
        }
    }
    if (!started.empty()) {
        const TextValues named{{"reports", join(started, ", ")}};
        // One started inspection among the targets stops the whole command for other roles; the
        // targets that have not started are not deleted separately.
        if (app_.current_user_role() != "admin") {
            module_.message(app_.main_window(), qa_warning_title(app_),
                            module_.qa_text("qa_delete_started_admin_only",
                                            "Only an administrator deletes an inspection that has started: {reports}.",
                                            named));
            return;
        }
        if (!module_.ask(module_.qa_text("qa_delete_started_confirm",
                                         "These inspections have started; their reports go with them: {reports}. "
                                         "Delete them?",
                                         named)))
            return;
    }
    // Set only after the last question, so that the returns above leave the command free to run
    // again.
    running_ = true;
    if (QPushButton* button = module_.button("delete")) button->setEnabled(false);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), targets = std::move(targets)] {
            Outcome outcome;
            try {
                outcome.deleted = data::quality::delete_qa_inspections_from_source(*ctx, targets);
            } catch (const std::exception& error) {
                outcome.error = qa_command_error(error);
            }
            return outcome;
        },
        [this](Outcome outcome) { landed(outcome); });
}

// Takes the result of the delete job. After an error the store is left as it was and the ticks are
// not touched.
void QaDelete::landed(const Outcome& outcome) {
    running_ = false;
    // The right is asked for again rather than the button simply enabled, since it may have
    // changed while the job ran.
    if (QPushButton* button = module_.button("delete")) button->setEnabled(module_.allowed("action.qa.delete"));
    if (!outcome.error.empty()) {
        module_.message(app_.main_window(), qa_warning_title(app_), qs(outcome.error));
        return;
    }
    // Exactly what the server deleted leaves every view; the other ticks stay.
    if (!outcome.deleted.empty()) module_.store().remove(outcome.deleted);
}

// ---- Export report -------------------------------------------------------------------

void QaExport::export_qa_inspections() {
    if (!module_.allowed("action.qa.export_report") || running_) return;
    ListPage* page = module_.page();
    if (!page) return;
    const std::vector<std::string> ticked = page->ticked_ids();
    // An empty set stands for no ticks at all, and then every shown row is exported.
    const std::set<std::string> wanted(ticked.begin(), ticked.end());
    // The ids in shown order; the records are copied from the store's snapshot
    // on the runner (their own season, not the one the tab works out).
    std::vector<std::string> ids;
    for (std::size_t at = 0; at < page->shown_count(); ++at) {
        std::string id = qa_command_id(page->shown_row(at));
        // Only shown rows are gone through, so a ticked row outside them is left out; if that goes
        // for all ticked rows, the message below appears.
        if (wanted.empty() || wanted.count(id)) ids.push_back(std::move(id));
    }
    if (ids.empty()) {
        module_.message(app_.main_window(), qa_warning_title(app_),
                        module_.qa_text("qa_no_export_rows", "There are no inspections to export."));
        return;
    }
    const QString proposed = qs(quality::qa_export_file_name(
        format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S")));
    QString path = module_.choose_export_path
                       ? module_.choose_export_path(proposed)
                       : QFileDialog::getSaveFileName(app_.main_window(),
                                                      module_.qa_text("qa_export_title", "Export QA inspections"),
                                                      proposed, QStringLiteral("Excel Workbook (*.xlsx)"));
    // An empty path means that the user cancelled the dialog.
    if (path.isEmpty()) return;
    // "report" becomes "report.xlsx", while "REPORT.XLSX" is kept, as the test ignores case.
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");
    std::vector<std::string> headers;
    // The labels are looked up before the job starts, so that the job needs nothing from the
    // module.
    for (std::string_view key : quality::qa_export_keys()) headers.push_back(module_.qa_field_label(key).toStdString());

    running_ = true;
    if (QPushButton* button = module_.button("export_report")) button->setEnabled(false);
    app_.runner().run(
        this,
        [stored = module_.store().snapshot(), ids = std::move(ids), headers = std::move(headers),
         target = std::filesystem::path(path.toStdString())] {
            std::string error;
            try {
                docs::Workbook book;
                docs::Sheet& sheet = book.add_sheet("QA Inspections");
                // The sheet counts rows and columns from 1: the headers fill row 1, and the cell
                // at index c goes to column c + 1.
                for (std::size_t c = 0; c < headers.size(); ++c) sheet.set_text(1, int(c) + 1, headers[c]);
                // Each record's texts straight into the sheet, read where the
                // snapshot holds it: copies of 10,000 records and of their texts
                // cost a third of the workbook.
                int r = 2;
                for (const auto& id : ids) {
                    const Record* record = stored->find(id);
                    // The row number moves on only for a record that was found, so a missing one
                    // leaves no gap: of A, B and C without B, A lands in row 2 and C in row 3.
                    if (!record) continue;
                    std::vector<std::string> cells = quality::qa_export_cells(*record);
                    // Empty texts are not written. The column comes from the index, so the cells
                    // after them still stand under their own headers.
                    for (std::size_t c = 0; c < cells.size(); ++c)
                        if (!cells[c].empty()) sheet.set_text(r, int(c) + 1, std::move(cells[c]));
                    ++r;
                }
                // Written to a temporary file beside the target and renamed over it.
                docs::write_xlsx(book, target);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            return error;
        },
        [this, path](std::string error) {
            // The flag and the button are restored before the error is looked at, so that a failed
            // export can be tried again.
            running_ = false;
            if (QPushButton* button = module_.button("export_report"))
                button->setEnabled(module_.allowed("action.qa.export_report"));
            if (!error.empty()) {
                module_.message(app_.main_window(), qa_warning_title(app_),
                                module_.qa_text("qa_export_failed", "Could not write {path}: {error}",
                                                {{"path", path.toStdString()}, {"error", error}}));
                return;
            }
            module_.show_status(module_.qa_text("qa_exported_status", "Exported QA inspections: {path}",
                                                {{"path", path.toStdString()}}));
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
