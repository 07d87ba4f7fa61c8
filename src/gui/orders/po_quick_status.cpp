// Quick status: one status for the ticked or selected orders, set on the
// runner, with an audit row for each changed version.
#include "gui/orders/po_commands.h"

#include "gui/orders/po_module.h"

#include "core/display.h"
#include "core/paths.h"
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
#include "domain/orders/versions.h"
#include "gui/orders/po_detail_window.h"
#include "gui/widgets/list_page.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"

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

// Takes the target orders once, before the dialog opens, so the count the dialog gets and the
// orders handed to start() are the same list. Both the permission check and an empty selection end
// the call before any dialog.
void PoQuickStatus::quick_update_po_status() {
    if (!module_.allowed("action.purchase_order.edit_po")) return;
    const QString title = app_.t("quick_po_status_title");
    const std::vector<std::int64_t> targets = module_.command_targets();
    if (targets.empty()) {
        QMessageBox::warning(app_.main_window(), title, app_.t("quick_po_status_need_selection"));
        return;
    }
    const std::optional<std::string> status =
        run_quick_status_dialog(module_, static_cast<int>(targets.size()), [this](const std::string& chosen) {
            // Approving needs its own permission on top of edit_po. The refusal goes to the status
            // line, and false tells the dialog that the choice was not accepted.
            if (chosen == "approved" && !module_.allowed("action.purchase_order.approve")) {
                app_.set_status(
                    qs(domain::deny_permission_action(app_.texts(), "action.purchase_order.approve").message));
                return false;
            }
            return true;
        });
    // An empty optional means no status came out of the dialog, so nothing is started.
    if (status) start(targets, *status);
}

// Starts one run at a time: the worker changes the statuses and writes the audit rows, then
// finish_quick_po_status_worker() applies the result to the list. The arguments are taken by value
// because they are moved into the worker.
void PoQuickStatus::start(std::vector<std::int64_t> order_ids, std::string status) {
    // The ids are reduced to valid targets first, so the emptiness test below has to look at this
    // result and not at the caller's list.
    order_ids = orders::quick_status_targets(order_ids);
    if (order_ids.empty()) return;
    if (quick_status_running_) {
        QMessageBox::information(app_.main_window(), app_.t("quick_po_status_title"),
                                 app_.t("quick_po_status_running"));
        return;
    }
    // Stays set until finish_quick_po_status_worker() clears it; until then a second start() only
    // shows the notice above.
    quick_status_running_ = true;
    if (auto* push = module_.button("quick_po_status_button")) push->setEnabled(false);
    // The count must be read here, since order_ids is moved into the worker's lambda below.
    app_.set_status(app_.t("quick_po_status_running_count", {{"count", static_cast<int>(order_ids.size())}}));
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), history = &module_.history(), order_ids = std::move(order_ids),
         status = std::move(status)] {
            orders::QuickStatusResult result =
                orders::run_quick_status(order_ids, status, data::orders::quick_status_source(*ctx));
            // The audit rows go to the source on this worker too.
            const auto audits = orders::quick_status_audit_rows(result);
            // The index pairs each audit row with result.updated_versions[i], so
            // quick_status_audit_rows() must keep one row per updated version, in the same order.
            for (std::size_t i = 0; i < audits.size(); ++i) {
                const auto& audit = audits[i];
                // Caught per row, so one failed audit write neither stops the later ones nor drops
                // the status changes already made.
                try {
                    history->record_entity_history("purchase_order", audit.entity_key, audit.entity_label, "update",
                                                   audit.before, audit.after, audit.summary, std::nullopt, false);
                } catch (const std::exception& failure) {
                    // For order 42 and the error "timeout" this adds "42: timeout" to the failures
                    // shown at the end.
                    result.failed.push_back(std::to_string(result.updated_versions[i].order_id) + ": " +
                                            failure.what());
                }
            }
            return result;
        },
        [this](orders::QuickStatusResult result) { finish_quick_po_status_worker(std::move(result)); },
        BackgroundRunner::AtClose::Finish);
}

// Touches widgets and the list, so it belongs on the user-interface thread. The list is changed
// only when something was updated; the status line is set either way.
void PoQuickStatus::finish_quick_po_status_worker(orders::QuickStatusResult result) {
    quick_status_running_ = false;
    if (auto* push = module_.button("quick_po_status_button"))
        push->setEnabled(module_.allowed("action.purchase_order.edit_po"));
    const std::vector<std::string>& failed = result.failed;
    if (!result.target_status.empty() && !result.updated_order_ids.empty()) {
        // Works from the versions the list holds now, not those from when the run began, so
        // changes that arrived meanwhile are kept.
        orders::QuickStatusVersions after =
            orders::versions_after_quick_status(module_.list_.all_order_versions(), result, now_local_text());
        // The audit rows above name this user: the list shows them as Latest User at once.
        orders::Records versions = orders::with_latest_users(std::move(after.versions),
                                                     module_.history().entity_latest_user_map());
        // The changed versions: the store's rows of their POs are made again from them.
        std::set<std::int64_t> changed_ids;
        // Gathers the new id of each moved version and the updated ids; the set drops duplicates,
        // and an id without a version in the list matches nothing below.
        for (const auto& [from, to] : after.moved_ids) changed_ids.insert(to);
        for (std::int64_t id : result.updated_order_ids) changed_ids.insert(id);
        // Copied out before versions is moved into the list.
        orders::Records changed;
        for (const Record& version : versions)
            if (changed_ids.contains(orders::row_order_id(version))) changed.push_back(version);
        module_.list_.set_lists(orders::OrderLists{std::move(versions), {}, {}});
        module_.list_.free_replaced();
        // A tick follows its order to the version that replaced it.
        std::set<std::int64_t> ticked = module_.checked_order_ids();
        // erase() returns 0 for an unticked order, so only ticks that exist move: ticks {12, 30}
        // with 12 moved to 15 become {15, 30}.
        for (const auto& [from, to] : after.moved_ids)
            if (from != to && ticked.erase(from)) ticked.insert(to);
        // The ticks were read before the rows are remade here and are set again afterwards, when
        // the new ids have their rows.
        module_.take_stored_versions(std::move(changed));
        module_.set_checked_order_ids(ticked);
    }
    app_.set_status(
        app_.t("quick_po_status_done", {{"count", result.updated_count}, {"status", result.target_status}}));
    // An order whose status was changed but whose audit row failed is listed here too, although it
    // counts as updated.
    if (!failed.empty()) {
        QStringList lines;
        // Caps the box at ten lines while the count stays complete: 14 failures show the number 14
        // and the first 10 texts.
        for (std::size_t i = 0; i < failed.size() && i < 10; ++i) lines << qs(failed[i]);
        QMessageBox::warning(app_.main_window(), app_.t("quick_po_status_title"),
                             app_.t("quick_po_status_failed", {{"count", static_cast<int>(failed.size())}}) +
                                 QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
    }
}

}  // namespace moravel::gui
