/*
 * Exports the chosen production orders to an Excel workbook, as a packing list or as carton
 * stickers. run() works on the GUI side: it checks the right, gathers the orders, asks for a path
 * and packs copies of the data into a ProductionDocumentJob. The packing list job then runs on the
 * app's runner: it reads purchase order details, loads a template, builds and writes the workbook,
 * and returns its result or error text in a ProductionDocumentOutcome. finish() brings that
 * outcome back to the widgets. running_ spans the time from the chosen path to finish(), so a
 * second run() in between returns at once.
 */
#include "gui/production/packing_list.h"

#include "gui/production/production_module.h"

#include "core/paths.h"
#include "core/text.h"
#include "data/orders/order_store.h"
#include "data/production/materials_source.h"
#include "data/production/order_store.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/list_view.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <map>
#include <set>

namespace moravel::gui {

namespace dprod = domain::production;
namespace fs = std::filesystem;

// ---- on the runner ---------------------------------------------------------------------

ProductionDocumentTemplate load_production_document_template(const ProductionDocumentJob& job,
                                                              dprod::ProductionTemplateKind kind) {
    const dprod::ProductionTemplateInfo& info = dprod::production_template_info(kind);
    ProductionDocumentTemplate found;
    // Default name, kept when the built-in template is used or when the asset came with a note; it
    // is handed to the workbook builder.
    found.name = info.file_name;
    try {
        data::production::ProductionTemplateFound asset =
            data::production::ensure_production_template_asset(*job.ctx, kind, job.data_dir, job.templates_dir, job.texts);
        // Taken before the file is read: if read_xlsx throws, the note still reaches the user
        // along with the built-in template.
        found.note = asset.note;
        found.workbook = docs::read_xlsx(asset.path);
        if (asset.note.empty()) found.name = asset.path.filename().string();
        return found;
    } catch (const std::exception&) {
        // The program folder's copy cannot be had or read: the one made here serves.
    }
    found.workbook = dprod::build_builtin_production_template(kind);
    return found;
}

// Returns one entry per job order, in the same order, each with its own line items. Purchase order
// details are read once per distinct key and shared by index: orders with keys A, B, A give two
// reads and order_detail {0, 1, 0}. One failed read fails the whole call.
std::vector<dprod::ProductionDocumentOrder> read_production_document_orders(const ProductionDocumentJob& job) {
    // Orders of one purchase order share its read; the reads go on free workers.
    std::map<std::string, std::size_t> detail_of;
    // Points into job.orders, which stays unchanged for the length of this call.
    std::vector<const Record*> firsts;
    std::vector<std::size_t> order_detail;
    for (const auto& order : job.orders) {
        // The line break keeps the two parts apart: "1" with "23" and "12" with "3" would
        // otherwise give the same key.
        const std::string key = record_trimmed(order, "source_order_id") + "\n" + record_trimmed(order, "po_number");
        // firsts.size() is the index the order will get if its key is new; for a known key emplace
        // changes nothing and returns the earlier index.
        auto [it, added] = detail_of.emplace(key, firsts.size());
        if (added) firsts.push_back(&order);
        order_detail.push_back(it->second);
    }
    // Both vectors get their full size before the reads start, so each read writes only its own
    // slot and needs no lock.
    std::vector<Json> details(firsts.size());
    std::vector<std::string> failures(firsts.size());
    auto read = [&](std::size_t i) {
        try {
            details[i] = data::production::load_production_po_detail_from_source(*job.ctx, *firsts[i], job.purchase_orders).items;
        } catch (const std::exception& error) {
            // Kept in the slot instead of leaving the worker; the loop below throws the first one
            // by index, whichever read ended first.
            failures[i] = error.what();
        }
    };
    if (job.runner && firsts.size() > 1)
        job.runner->for_each_index(firsts.size(), read);
    else
        for (std::size_t i = 0; i < firsts.size(); ++i) read(i);
    for (const auto& failure : failures)
        if (!failure.empty()) throw AppError(failure);
    std::vector<dprod::ProductionDocumentOrder> orders;
    orders.reserve(job.orders.size());
    for (std::size_t i = 0; i < job.orders.size(); ++i)
        orders.push_back({job.orders[i], dprod::production_detail_line_items(job.orders[i], details[order_detail[i]])});
    return orders;
}

// A merged cell error carries template, sheet and cell, so it gets a catalog text; other errors
// show their own what().
std::string production_document_error_text(const std::exception& error, const TextCatalog& texts) {
    if (const auto* cell = dynamic_cast<const dprod::ProductionTemplateCellError*>(&error))
        return texts.t("production_template_cell_merged",
                       {{"template", cell->template_name}, {"sheet", cell->sheet}, {"cell", cell->cell}});
    return error.what();
}

ProductionDocumentOutcome run_production_packing_list_job(const ProductionDocumentJob& job) {
    ProductionDocumentOutcome outcome;
    try {
        const std::vector<dprod::ProductionDocumentOrder> orders = read_production_document_orders(job);
        ProductionDocumentTemplate found = load_production_document_template(job, dprod::ProductionTemplateKind::packing_list);
        // Stored before the build, so a build or write that throws still reports which note came
        // with the template.
        outcome.template_note = found.note;
        dprod::ProductionPackingListBuilt built =
            dprod::build_production_packing_list_workbook(found.workbook, orders, dprod::production_document_now(), found.name);
        // Written beside the target and renamed over it: a failure leaves no half file.
        docs::write_xlsx(built.workbook, job.target);
        outcome.sheets = built.sheets;
    } catch (const std::exception& error) {
        outcome.error = production_document_error_text(error, job.texts);
    }
    return outcome;
}

// ---- the command -----------------------------------------------------------------------

ProductionDocumentExport::ProductionDocumentExport(MoravelApp& app, ProductionModule& module, Kind kind, QObject* parent)
    : QObject(parent), app_(app), module_(module), kind_(kind) {}

QString ProductionDocumentExport::text(const char* packing_key, const char* sticker_key, const TextValues& values) const {
    return app_.t(kind_ == Kind::packing_list ? packing_key : sticker_key, values);
}

// The module's show_message, when set, replaces the box. Without a page the box has no parent.
void ProductionDocumentExport::message(const QString& title, const QString& body, bool warning) {
    if (module_.show_message) return module_.show_message(title, body, warning);
    QWidget* parent = module_.page() ? module_.page()->window() : nullptr;
    if (warning)
        QMessageBox::warning(parent, title, body);
    else
        QMessageBox::information(parent, title, body);
}

// Ticked orders win over the selected row, which counts only when nothing is ticked. Shown rows
// come first, in their displayed order: with C and A shown, B filtered out and all three ticked,
// the result is C, A, B. An empty result means there is nothing to export, and run() warns.
std::vector<Record> ProductionDocumentExport::covered_orders(const ProductionModule& module) {
    std::vector<Record> orders;
    const ListPage* page = module.page();
    if (!page) return orders;
    const std::vector<std::string> ticked = module.ticked_production_ids();
    if (ticked.empty()) {
        if (const Record* selected = page->selected_row()) orders.push_back(*selected);
        return orders;
    }
    std::set<std::string> wanted(ticked.begin(), ticked.end());
    const ListIndex& index = page->index();
    for (std::size_t p = 0; p < index.shown_count(); ++p) {
        const Record& row = page->row_at(index.shown_row(p));
        auto it = wanted.find(record_trimmed(row, "record_id"));
        if (it == wanted.end()) continue;
        orders.push_back(row);
        // What remains in wanted after the loop is exactly the ticked ids that were not shown.
        wanted.erase(it);
    }
    // Ticked orders the filter hides, in the order of the whole list.
    for (const auto& id : ticked)
        if (wanted.count(id))
            if (const Record* row = page->row(id)) orders.push_back(*row);
    return orders;
}

void ProductionDocumentExport::enable_button() {
    if (!button_) return;
    const bool allowed = app_.current_user_role() == "admin" ||
                         app_.permissions().is_action_allowed("action.production.packing_list");
    button_->setEnabled(allowed);
}

void ProductionDocumentExport::run() {
    if (running_) return;
    // Checked again here because run() does not depend on the button's state.
    if (app_.current_user_role() != "admin" && !app_.permissions().is_action_allowed("action.production.packing_list"))
        return;
    std::vector<Record> orders = covered_orders(module_);
    if (orders.empty()) {
        message(app_.t("warning_title"), app_.t("production_document_no_selection"), true);
        return;
    }
    const QString title = text("production_packing_export_title", "production_sticker_export_title");
    const QString proposed = qs(dprod::production_document_file_name(
        kind_ == Kind::packing_list ? "packing_list_" : "carton_sticker_"));
    QString path;
    if (module_.choose_save_file) {
        path = module_.choose_save_file(title, proposed);
    } else {
        QWidget* parent = module_.page() ? module_.page()->window() : nullptr;
        path = QFileDialog::getSaveFileName(parent, title, proposed, QStringLiteral("Excel Workbook (*.xlsx)"));
    }
    if (path.isEmpty()) return;
    // "list" becomes "list.xlsx" and "list.XLSX" stays as typed, while "list.xls" becomes
    // "list.xls.xlsx".
    if (!path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");

    // Set only after the early returns above, since finish() is what clears it; a cancelled dialog
    // leaves the command ready.
    running_ = true;
    if (button_) button_->setEnabled(false);
    {
        const MoravelApp::StatusOwner owner(app_, "production");
        app_.set_status(text("production_packing_exporting", "production_sticker_exporting"));
    }
    ProductionDocumentJob job;
    job.ctx = app_.data().snapshot();
    job.purchase_orders = app_.records<data::orders::PurchaseOrderStore>().snapshot();
    job.orders = std::move(orders);
    job.target = fs::path(path.toStdString());
    job.data_dir = runtime_paths().data_dir;
    job.templates_dir = runtime_paths().project_dir / "assets" / "templates";
    job.texts = app_.texts();
    job.runner = &app_.runner().tasks();
    // A local copy lets the worker lambda do without this; only the second lambda touches the
    // object.
    const Kind kind = kind_;
    app_.runner().run(
        this,
        [job = std::move(job), kind] {
            return kind == Kind::packing_list ? run_production_packing_list_job(job)
                                              : run_production_carton_sticker_job(job);
        },
        [this, target = path.toStdString()](ProductionDocumentOutcome outcome) { finish(target, outcome); },
        BackgroundRunner::AtClose::Finish);
}

void ProductionDocumentExport::finish(const std::string& path, const ProductionDocumentOutcome& outcome) {
    // Reset before any message, for success and failure alike, so the command can be used again.
    running_ = false;
    enable_button();
    const MoravelApp::StatusOwner owner(app_, "production");
    const bool packing = kind_ == Kind::packing_list;
    QStringList notes;
    if (!packing && !outcome.missing_stores.empty()) {
        notes << app_.t("production_sticker_missing_stores", {{"stores", join(outcome.missing_stores, ", ")}});
        if (!outcome.missing_titles.empty())
            notes << app_.t("production_sticker_looked_for", {{"titles", join(outcome.missing_titles, ", ")}});
    }
    if (!outcome.template_note.empty()) notes << qs(outcome.template_note);
    std::string error = outcome.error;
    // A sticker run without errors that made no sheet is reported as a failure; a packing list is
    // not tested for this.
    if (error.empty() && !packing && outcome.sheets == 0)
        error = app_.t("production_sticker_none_created").toStdString();
    if (!error.empty()) {
        // Notes follow the error after a blank line, so missing stores or a template note are
        // shown on failure too.
        QString body = text("production_packing_export_failed", "production_sticker_export_failed", {{"error", error}});
        if (!notes.isEmpty()) body += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
        app_.set_status(body.section(QLatin1Char('\n'), 0, 0) + QLatin1Char(' ') + qs(error).section(QLatin1Char('\n'), 0, 0));
        return message(app_.t("error_title"), body, true);
    }
    app_.set_status(text("production_packing_exported_status", "production_sticker_exported_status", {{"path", path}}));
    QString body = text("production_packing_exported", "production_sticker_exported", {{"count", outcome.sheets}});
    if (!notes.isEmpty()) body += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
    message(text("production_packing_box_title", "production_sticker_box_title"), body, false);
}

}  // namespace moravel::gui
