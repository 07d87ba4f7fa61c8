// The Liquidation menu's two commands: the worksheet window and the workbook
// export, on the orders the page's ticks (else its selection) cover.
#include "gui/production/liquidation_window.h"

#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/orders/order_store.h"
#include "data/production/liquidation_source.h"
#include "data/techpack/tech_pack_store.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/builtin_templates.h"
#include "gui/production/production_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"

#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <set>

namespace moravel::gui {

namespace dprod = domain::production;

namespace {

// One right governs opening, exporting and the button. An admin passes without it. Both commands
// test it again on entry, so a call that does not come through the button is held to the same
// rule.
const char* const LIQUIDATION_EXPORT_RIGHT = "action.production.export_report";

}  // namespace

// Only the contexts are dropped when a tech pack changes, since they are kept under the style
// alone. The payloads can stay: their key includes the pack's consumption signature, so a pack
// with another signature leads to another key.
LiquidationCommands::LiquidationCommands(MoravelApp& app, ProductionModule& module)
    : QObject(nullptr), app_(app), module_(module) {
    // A tech pack stored here may change a style's lines: its context is built again.
    tech_pack_notes_ = app_.records<data::techpack::TechPackStore>().subscribe(
        [this](const data::RecordChange&, const data::Snapshot&) { contexts_.clear(); });
}

LiquidationCommands::~LiquidationCommands() {
    // The window works with these commands: it goes with them, asking nothing.
    delete window_.data();
}

QString LiquidationCommands::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// A show_message hook, when set, replaces the box altogether. Otherwise the box belongs to the
// worksheet window while that one is active, else to the page's top window, so it opens over what
// the user is working in. Without a page the parent is null, which Qt takes as a box with no
// owner.
void LiquidationCommands::message(const QString& title, const QString& text, LiquidationMessage kind) {
    if (show_message) return show_message(title, text, kind);
    QWidget* parent = module_.page() ? module_.page()->window() : nullptr;
    if (window_ && window_->isActiveWindow()) parent = window_;
    switch (kind) {
        case LiquidationMessage::information: QMessageBox::information(parent, title, text); break;
        case LiquidationMessage::warning: QMessageBox::warning(parent, title, text); break;
        case LiquidationMessage::error: QMessageBox::critical(parent, title, text); break;
    }
}

// The state is applied at once, so a button handed over while a job runs starts out disabled.
void LiquidationCommands::set_button(QPushButton* button) {
    button_ = button;
    update_button();
}

// Has to be called after each change of opening_ or exporting_. Either running job disables the
// button, although checked_rows refuses only a second job of the same kind.
void LiquidationCommands::update_button() {
    if (!button_) return;
    const bool allowed = app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(LIQUIDATION_EXPORT_RIGHT);
    button_->setEnabled(allowed && !opening_ && !exporting_);
}

// The worksheet window calls this after a successful save, so that the next opening loads the
// stored orders again instead of showing a payload built from the old values.
void LiquidationCommands::drop_caches() {
    payloads_.clear();
    contexts_.clear();
}

// Ticks win over the selection, which counts only when no ticked order was found. With A, B and C
// ticked, a filter that shows C and then A, and D selected, the result is C, A, B. Orders with a
// blank id cannot be matched to a tick and are passed over.
std::vector<Record> LiquidationCommands::covered_rows() const {
    std::vector<Record> rows;
    ListPage* page = module_.page();
    if (!page) return rows;
    // The ids already added: insert().second is false for a known id, so the walk through the
    // whole store adds only what the walk through the shown rows did not.
    std::set<std::string> taken;
    // The ticked orders the filter shows, in the shown order, then the ticked hidden ones.
    for (std::size_t p = 0; p < page->shown_count(); ++p) {
        const Record& row = page->shown_row(p);
        const std::string id = record_trimmed(row, "record_id");
        if (!id.empty() && page->is_ticked(id) && taken.insert(id).second) rows.push_back(row);
    }
    const data::Snapshot all = module_.store().snapshot();
    if (all)
        for (const auto& row : all->rows) {
            if (!row) continue;
            const std::string id = record_trimmed(*row, "record_id");
            if (!id.empty() && page->is_ticked(id) && taken.insert(id).second) rows.push_back(*row);
        }
    if (rows.empty())
        if (const Record* selected = page->selected_row()) rows.push_back(*selected);
    return rows;
}

// The gate both commands pass, in this order: no job of the same kind running, at least one order,
// one single style. Each refusal shows its own message, so on nullopt the caller just returns.
// `opening` picks the flag to test, which means an export may start while a worksheet is still
// opening.
std::optional<std::vector<Record>> LiquidationCommands::checked_rows(bool opening) {
    const QString title = tr_key("production_liquidation_title");
    if (opening ? opening_ : exporting_) {
        message(title, tr_key(opening ? "production_liquidation_already_opening" : "production_liquidation_already_exporting"),
                LiquidationMessage::information);
        return std::nullopt;
    }
    std::vector<Record> rows = covered_rows();
    if (rows.empty()) {
        message(tr_key("warning_title"), tr_key("production_liquidation_select_rows"), LiquidationMessage::warning);
        return std::nullopt;
    }
    // An empty style means the orders do not agree on one. The opening needs exactly one, to find
    // the tech pack and to file the context under it.
    if (dprod::production_liquidation_selected_style(rows).empty()) {
        message(title, tr_key("production_liquidation_one_style"), LiquidationMessage::warning);
        return std::nullopt;
    }
    return rows;
}

// Two caches stand before the work. A payload found under the full key is shown without loading
// anything; a context found under the style saves only the context step, and only if its stamp
// still fits. Both are copied out here and written back in the landing step, so the job never
// touches the members.
void LiquidationCommands::open_selected_production_liquidation_tab() {
    if (!(app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(LIQUIDATION_EXPORT_RIGHT))) return;
    auto rows = checked_rows(true);
    if (!rows) return;
    const std::string style = dprod::production_liquidation_selected_style(*rows);
    // The key follows the orders and the tech pack this client holds.
    const Json* tech_pack = nullptr;
    // tech_pack will point into this snapshot, so the snapshot has to outlive the making of the
    // key. The first pack of the style wins; without one the signature is taken of a null pointer.
    const data::Snapshot packs = app_.records<data::techpack::TechPackStore>().snapshot();
    if (packs)
        for (const auto& pack : packs->rows)
            if (pack && normalize_style_identifier(pack->value("style_code", Json())) == style) {
                tech_pack = &*pack;
                break;
            }
    const std::string key =
        dprod::production_liquidation_ui_cache_key(*rows, dprod::production_liquidation_consumption_signature(tech_pack));
    std::optional<dprod::LiquidationPayload> cached = payloads_.find(key);
    std::optional<dprod::LiquidationContext> context;
    if (auto it = contexts_.find(style); it != contexts_.end()) context = it->second;

    // Set before the job starts, so that checked_rows refuses a second opening until the landing
    // step clears the flag.
    opening_ = true;
    update_button();
    app_.set_status(tr_key("production_liquidation_opening"));
    // What the job brings back. `built` tells a fresh payload from a cached one, so that only
    // fresh ones are counted and stored.
    struct Opened {
        dprod::LiquidationPayload payload;
        std::optional<dprod::LiquidationContext> context;  // built by this job
        bool built = false;
        std::string error;
    };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), orders = *rows, cached = std::move(cached), context = std::move(context),
         po_orders = app_.records<data::orders::PurchaseOrderStore>().snapshot()]() {
            Opened opened;
            if (cached) {
                opened.payload = *cached;
                return opened;
            }
            // Exceptions end here as text, because the landing step learns of a failure only
            // through `error`.
            try {
                dprod::LiquidationStyleInputs inputs = data::production::load_production_liquidation_inputs(*ctx, orders, po_orders);
                // The stamp comes from the tech pack and the BOM items just loaded. A kept context
                // serves only while it carries the same stamp; otherwise a new one is built and
                // handed back to replace it.
                const std::string stamp = dprod::production_liquidation_context_stamp(inputs.tech_pack, inputs.shared.bom_items);
                dprod::LiquidationContext used =
                    context && context->stamp == stamp
                        ? *context
                        : dprod::production_liquidation_context(inputs.tech_pack, inputs.shared.versions,
                                                                inputs.shared.style_po_colors, inputs.shared.bom_items);
                if (!context || context->stamp != stamp) opened.context = used;
                opened.payload = dprod::build_production_liquidation_payload(orders, inputs, used);
                opened.built = true;
            } catch (const std::exception& error) {
                opened.error = error.what();
            }
            return opened;
        },
        [this, key, style, snapshot = *rows](Opened opened) {
            opening_ = false;
            update_button();
            // An empty payload is a failure even without an error text, since the window would
            // have no tab to show.
            if (!opened.error.empty() || opened.payload.empty()) {
                app_.set_status(tr_key("production_liquidation_open_failed"));
                message(tr_key("error_title"),
                        tr_key("production_liquidation_could_not_open") + QLatin1Char('\n') + qs(opened.error),
                        LiquidationMessage::error);
                return;
            }
            if (opened.context) contexts_[style] = *opened.context;
            if (opened.built) {
                ++payload_builds_;
                // Stored before the payload is moved into the window below; the other way round,
                // the cache would keep a moved-from payload.
                payloads_.store(key, opened.payload);
            }
            QWidget* anchor = module_.page() ? module_.page()->window() : nullptr;
            window_ = new LiquidationWindow(app_, *this, std::move(opened.payload), snapshot, anchor);
            window_->show();
            app_.set_status(tr_key("production_liquidation_opened"));
        });
}

// Unlike the opening, the export uses neither cache: its job loads the inputs anew. Edits not yet
// saved in a worksheet window are therefore not in the file.
void LiquidationCommands::export_selected_production_liquidation() {
    if (!(app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(LIQUIDATION_EXPORT_RIGHT))) return;
    auto rows = checked_rows(false);
    if (!rows) return;
    const QString proposed =
        QStringLiteral("liquidation_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
        QStringLiteral(".xlsx");
    const QString title = tr_key("production_liquidation_export_title");
    QString path;
    if (choose_save_file) {
        path = choose_save_file(title, proposed);
    } else {
        QWidget* parent = module_.page() ? module_.page()->window() : nullptr;
        path = QFileDialog::getSaveFileName(parent, title, proposed, tr_key("production_liquidation_file_types"));
    }
    // An empty path is a cancelled dialog. exporting_ is not set yet, so there is nothing to undo.
    if (path.isEmpty()) return;
    // "report" becomes "report.xlsx", while "report.XLSX" stays as typed.
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");
    exporting_ = true;
    update_button();
    app_.set_status(tr_key("production_liquidation_exporting", {{"path", path.toStdString()}}));
    struct Exported {
        int sheets = 0;
        std::string note;
        std::string error;
    };
    const RuntimePaths& paths = runtime_paths();
    // The program's own template where it ships one; else the built-in one is
    // written into the data folder, never into the program's.
    std::filesystem::path templates_dir = paths.project_dir / "assets" / "templates";
    // Takes the error of the check below, so a folder that cannot be read counts as having no
    // template instead of throwing.
    std::error_code missing;
    if (!std::filesystem::is_regular_file(
            templates_dir / dprod::production_template_info(dprod::ProductionTemplateKind::liquidation).file_name, missing))
        templates_dir = paths.data_dir / "templates";
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), orders = *rows, po_orders = app_.records<data::orders::PurchaseOrderStore>().snapshot(),
         file = path.toStdString(), data_dir = paths.data_dir, templates_dir,
         texts = app_.texts()]() {
            Exported exported;
            try {
                dprod::LiquidationStyleInputs inputs = data::production::load_production_liquidation_inputs(*ctx, orders, po_orders);
                data::production::LiquidationTemplate found =
                    data::production::load_production_liquidation_template(*ctx, data_dir, templates_dir, texts);
                exported.note = found.note;
                dprod::LiquidationWorkbook made = dprod::build_production_liquidation_workbook(found.sheet, orders, inputs);
                docs::write_xlsx(made.workbook, file);
                exported.sheets = made.sheets;
            } catch (const std::exception& error) {
                exported.error = error.what();
            }
            return exported;
        },
        [this, path](Exported exported) {
            // Cleared for success and failure alike, and before any message, so the button is
            // usable again while the box is open.
            exporting_ = false;
            update_button();
            if (!exported.error.empty()) {
                app_.set_status(tr_key("production_liquidation_export_failed"));
                message(tr_key("error_title"),
                        tr_key("production_liquidation_could_not_export") + QLatin1Char('\n') + qs(exported.error),
                        LiquidationMessage::error);
                return;
            }
            app_.set_status(tr_key("production_liquidation_exported_status", {{"path", path.toStdString()}}));
            QString text = tr_key("production_liquidation_exported", {{"count", exported.sheets}});
            // A note from loading the template does not fail the export: it is added to the text
            // and turns the information box into a warning.
            if (!exported.note.empty()) text += QStringLiteral("\n\n") + qs(exported.note);
            message(tr_key("production_liquidation_title"), text,
                    exported.note.empty() ? LiquidationMessage::information : LiquidationMessage::warning);
        });
}

}  // namespace moravel::gui
