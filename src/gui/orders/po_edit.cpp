// Edit: the order is read while the dialog opens; Save stores what was
// changed of status, active flag and season on the runner, each over the
// value read; a field another user changed meanwhile shows the conflict.
#include "gui/orders/po_commands.h"

#include "gui/orders/po_module.h"

#include "core/display.h"
#include "core/paths.h"
#include "core/record_edits.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/tech_pack_source.h"
#include "domain/admin/permission_denied.h"
#include "domain/admin/report_templates.h"
#include "domain/orders/history_report.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/report_workbook.h"
#include "net/server_api.h"
#include "gui/orders/po_detail_window.h"
#include "gui/widgets/list_page.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace orders = domain::orders;

void PoEdit::edit_selected_po_item() {
    const QString title = app_.t("po_edit_item_title");
    if (const Record* row = module_.page_ ? module_.page_->selected_row() : nullptr) module_.list_.select_row(*row);
    const std::optional<std::int64_t> order_id = module_.list_.selected_order_id();
    if (!order_id || *order_id <= 0) {
        QMessageBox::warning(app_.main_window(), title, app_.t("po_edit_need_item"));
        return;
    }
    // The row the dialog reads its season from: the first shown row of the
    // order, of the selected style when one is known.
    const std::string selected_style = normalize_style_identifier(Json(module_.list_.selected_order_style()));
    auto order_row = [this, id = *order_id](const std::string& style) {
        for (std::size_t at = 0; module_.page_ && at < module_.page_->shown_count(); ++at) {
            const Record& row = module_.page_->shown_row(at);
            if (orders::po_base_order_id(row) != id) continue;
            if (!style.empty() && normalize_style_identifier(row.value("style", Json())) != style) continue;
            return row;
        }
        return Record(Record::object());
    };
    auto values_of = [](const Record& header, const Record& row) {
        const auto [season, year] = data::split_season_display(Json(record_trimmed(row, "season")), Json(""));
        PoEditValues values;
        values.status = normalize_workflow_status(header.value("status", Json()), "draft");
        values.active = parse_active_flag(header.value("is_active", Json()), true);
        values.po_number = record_trimmed(header, "po_number");
        values.season = season;
        values.season_year = year;
        return values;
    };
    // Shown while the order is read: the list row's own values.
    const Record first_row = order_row(selected_style);
    const PoEditValues shown_first = values_of(first_row, first_row);

    // What outlives this call: the read and the save land after it returned
    // when the dialog was closed first.
    struct EditRun {
        bool dialog_open = true;
        bool saved = false;
        std::optional<Record> detail;  // the order as read when the dialog opened
        Record header = Record::object();
        std::string style;
        PoEditValues read;  // the values as read: what a save compares to, the bases of the style's season
    };
    auto run = std::make_shared<EditRun>();
    const std::int64_t id = *order_id;
    auto read = [this, run, id, selected_style, order_row, values_of](PoEditReadDone done) {
        module_.read_order_detail(id, [this, run, selected_style, order_row, values_of, done = std::move(done)](
                                          std::optional<Record> detail, std::string error) {
            if (!error.empty()) {
                done({std::nullopt, error});
                return;
            }
            if (!detail) {
                module_.refresh_orders(false);
                module_.clear_order_details();
                done({});
                return;
            }
            run->header = (*detail)["header"].is_object() ? (*detail)["header"] : Record::object();
            std::string style = selected_style;
            if (style.empty()) {
                for (const Json& line : (*detail)["items"].is_array() ? (*detail)["items"] : Json::array()) {
                    std::string code = normalize_style_identifier(line.value("mfg_style", Json()));
                    if (code.empty()) code = normalize_style_identifier(line.value("style_code", Json()));
                    if (!code.empty()) {
                        style = code;
                        break;
                    }
                }
            }
            run->style = style;
            run->detail = std::move(detail);
            run->read = values_of(run->header, order_row(style));
            done({run->read, ""});
        });
    };
    run_po_edit_dialog(
        module_, shown_first, read, [this, run, id](const PoEditValues& values, PoEditFinished finished) {
            if (!run->detail) {  // Save is enabled only once the order was read
                finished(false);
                return;
            }
            const std::string& style = run->style;
            const Record header = run->header;
            const std::string status = normalize_workflow_status(Json(values.status), "draft");
            if (status == "approved" && !module_.allowed("action.purchase_order.approve")) {
                app_.set_status(
                    qs(domain::deny_permission_action(app_.texts(), "action.purchase_order.approve").message));
                finished(false);
                return;
            }
            // Only the fields changed here travel, each with the value read as
            // its base: what another user changed meanwhile stays his.
            Record changed = Record::object();
            if (status != normalize_workflow_status(Json(run->read.status), "draft")) changed["status"] = status;
            if (values.active != run->read.active) changed["is_active"] = values.active;
            const auto [new_season, new_year] =
                data::split_season_display(Json(values.season), Json(values.season_year));
            const auto [read_season, read_year] =
                data::split_season_display(Json(run->read.season), Json(run->read.season_year));
            // The style's season travels only when it was changed here, with the
            // season the dialog read as its base: another user's is a conflict.
            std::optional<RecordEdits> style_changes;
            if (!style.empty() && (new_season != read_season || new_year != read_year)) {
                RecordEdits edits;
                edits.changes = Record{
                    {"season", new_season},
                    {"season_year", new_year},
                    {"season_display", data::build_season_display(Json(new_season), Json(new_year))},
                    {"style_identity", data::build_style_identity(Json(style), Json(new_season), Json(new_year))},
                };
                if (trim(read_season).empty() && trim(read_year).empty()) {
                    // No season was read: the style may hold no overview, which a cell does not create.
                    edits.changes["overview_data"] = Record{{"season", new_season}, {"season_year", new_year}};
                } else {
                    edits.cells.push_back(
                        CellEdit{Json::array({"overview_data", "season"}), read_season, new_season, "Season"});
                    edits.cells.push_back(
                        CellEdit{Json::array({"overview_data", "season_year"}), read_year, new_year, "Season Year"});
                }
                style_changes = std::move(edits);
            }
            struct Outcome {
                bool order_saved = false;
                bool done = false;
                std::optional<Record> stored;  // the order as stored after its patch
                std::string error;
                std::string audit_error;
                // Another user changed a field meanwhile: the fields, and the record as stored.
                std::vector<EditConflict> conflicts;
                Json conflict_stored;
            };
            // The store is asked on a worker; its one result is posted back.
            app_.runner().run(
                this,
                [copy = app_.data().snapshot(), history = &module_.history(), id, header, changed, status,
                 active = values.active, style, style_changes]() mutable {
                    Outcome outcome;
                    try {
                        if (!changed.empty()) {
                            outcome.stored = data::patch_purchase_order_in_source(*copy, id, header, changed);
                            outcome.order_saved = true;
                        }
                        if (style_changes)
                            data::save_tech_pack_record_patch_edits_to_source(*copy, Json(style), *style_changes);
                        outcome.done = true;
                    } catch (const std::exception& failure) {
                        outcome.error = failure.what();
                        if (auto conflicts = net::edit_conflicts_of(failure)) {
                            outcome.conflicts = std::move(*conflicts);
                            outcome.conflict_stored = net::edit_conflict_stored_record(failure);
                        }
                    }
                    // The audit row goes to the source here too, off the window's thread.
                    if (outcome.order_saved) {
                        try {
                            record_edit_audit(*history, id, header, status, active);
                        } catch (const std::exception& failure) {
                            outcome.audit_error = failure.what();
                        }
                    }
                    return outcome;
                },
                [this, run, status, active = values.active, id, changed,
                 season_shown = data::build_season_display(Json(new_season), Json(new_year)),
                 finished = std::move(finished)](const Outcome& outcome) {
                    if (!outcome.audit_error.empty()) app_.set_status(qs(outcome.audit_error));
                    if (outcome.order_saved && outcome.stored && (*outcome.stored)["header"].is_object()) {
                        // What was stored is what a next save starts from.
                        run->header = (*outcome.stored)["header"];
                        if (changed.contains("status")) run->read.status = status;
                        if (changed.contains("is_active")) run->read.active = active;
                    }
                    if (!outcome.done) {
                        app_.set_status(qs(outcome.error));
                        // A stored order whose style step failed is still saved: show it.
                        if (outcome.order_saved) module_.reload_orders_silently();
                    } else {
                        module_.show_saved_edit(id, status, active, run->style, season_shown);
                    }
                    if (outcome.done && !run->dialog_open) {
                        // Closed while saving: the order is stored all the same.
                        finish_po_edit(id);
                    }
                    run->saved = outcome.done;
                    if (!run->dialog_open) return;
                    if (!outcome.conflicts.empty()) {
                        // The dialog keeps the user's values; Reload makes the
                        // stored values the bases of the next save, so that it
                        // stores his values over them knowingly.
                        QWidget* parent = QApplication::activeModalWidget();
                        EditConflictDialog conflict(outcome.conflicts, parent ? parent : app_.main_window());
                        if (conflict.exec() == QDialog::Accepted && outcome.conflict_stored.is_object()) {
                            const Json& stored = outcome.conflict_stored;
                            if (stored.contains("header") && stored["header"].is_object()) {
                                run->header = stored["header"];  // the order as stored
                            } else if (stored.contains("overview_data") && stored["overview_data"].is_object()) {
                                // The style as stored: its season is the base now.
                                run->read.season = json_text(stored["overview_data"].value("season", Json()));
                                run->read.season_year = json_text(stored["overview_data"].value("season_year", Json()));
                            }
                        }
                    }
                    finished(outcome.done);
                },
                BackgroundRunner::AtClose::Finish);
        });
    run->dialog_open = false;
    if (run->saved) finish_po_edit(id);
}

void PoEdit::finish_po_edit(std::int64_t order_id) {
    module_.reload_orders_silently([this, order_id] {
        if (module_.detail_window()) module_.load_order(order_id, false);
        app_.set_status(app_.t("po_edit_saved"));
    });
    app_.set_status(app_.t("po_edit_saved"));
}

void PoEdit::record_edit_audit(data::EntityHistory& history, std::int64_t order_id, const Record& header,
                               const std::string& status, bool active) {
    std::string label = record_trimmed(header, "po_number");
    if (label.empty()) label = std::to_string(order_id);
    history.record_entity_history("purchase_order", std::to_string(order_id), label, "update",
                                  Record{{"header", header}},
                                  Record{{"header", {{"status", status}, {"is_active", active}}}},
                                  "Updated PO " + record_trimmed(header, "po_number"));
}

}  // namespace moravel::gui
