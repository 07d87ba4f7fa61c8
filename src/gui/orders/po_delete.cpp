// Delete: the ticked orders (one per history group) or the selected one,
// every version deleted on the runner, then the list reloads.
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

// Picks the targets from the ticks or, with none ticked, from the selected item, asks once for all
// of them, then hands the deleting to the runner. Everything up to the confirmation only reads, so
// a refusal at any point leaves the list, the ticks and the button as they were.
void PoDelete::delete_selected_po() {
    if (!module_.allowed("action.purchase_order.delete_po")) return;
    if (delete_running_) return;
    const QString title = app_.t("delete_po_title");
    const QString undone = QStringLiteral("\n\nThis action cannot be undone.");
    // What the user confirms comes from the list; the store is only asked by the worker.
    const data::Snapshot rows = module_.store().snapshot();
    // Gives a pointer borrowed from the snapshot, so `rows` has to outlive every use of it. Null
    // means that no row of the list has this base order id.
    auto order_row = [&rows](std::int64_t order_id) -> const Record* {
        for (const data::StoredRecord& candidate : rows->rows)
            if (orders::po_base_order_id(*candidate) == order_id) return candidate.get();
        return nullptr;
    };
    std::vector<DeleteTarget> targets;
    if (const std::set<std::int64_t> ticked = module_.checked_order_ids(); !ticked.empty()) {
        // One target per history group. The set runs in ascending order, so with orders 4 and 9
        // ticked in the same group, 4 becomes the target and 9 is skipped. An order without a row
        // is grouped under its own id and keeps an empty number; the texts below then show an id
        // instead.
        std::set<std::string> groups;
        for (std::int64_t order_id : ticked) {
            const Record* row = order_row(order_id);
            const std::string group = row ? orders::purchase_order_history_group_key(*row) : std::to_string(order_id);
            if (!groups.insert(group).second) continue;
            targets.push_back({order_id, row ? record_trimmed(*row, "po_number") : "",
                               module_.list_.version_ids_for_order(order_id)});
        }
    } else {
        const std::string item = module_.selected_item_id();
        const std::optional<std::int64_t> order_id = item.empty() ? std::nullopt : orders::po_tree_item_order_id(item);
        const Record* row = order_id ? order_row(*order_id) : nullptr;
        // Unlike a ticked order, a selection must have a row in the list: no selection, an item
        // without an order id and an order without a row all end here.
        if (!row) {
            QMessageBox::warning(app_.main_window(), app_.t("error_title"), app_.t("delete_po_missing"));
            return;
        }
        targets.push_back(
            {*order_id, record_trimmed(*row, "po_number"), module_.list_.version_ids_for_order(*order_id)});
    }
    QString question;
    if (targets.size() == 1) {
        question = app_.t("delete_po_message", {{"po_number", targets[0].po_number}}) + undone;
    } else {
        // Names at most five orders: seven targets give five names followed by ", ...", while
        // exactly five give no ellipsis. The names and the ellipsis go through one two-argument
        // arg() call, so a percent sequence inside a PO number is not taken for a placeholder.
        QStringList names;
        for (std::size_t i = 0; i < targets.size() && i < 5; ++i)
            names << qs(targets[i].po_number.empty() ? std::to_string(targets[i].order_id) : targets[i].po_number);
        question =
            QStringLiteral("Are you sure you want to delete %1 purchase orders?\n\n%2%3")
                .arg(targets.size())
                .arg(names.join(QStringLiteral(", ")), targets.size() > 5 ? QStringLiteral(", ...") : QString()) +
            undone;
    }
    if (QMessageBox::question(app_.main_window(), title, question) != QMessageBox::Yes) return;

    // Set only after the Yes, since finish_delete_worker is the one place that clears it and it
    // runs only after a started run.
    delete_running_ = true;
    if (auto* push = module_.button("delete_po_button")) push->setEnabled(false);
    // The worker gets its own context and the targets by move and doesn't capture `this`, so it
    // touches neither module nor widgets; all it learned travels back in the DeleteResult.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), targets = std::move(targets)]() mutable {
            DeleteResult result;
            for (const DeleteTarget& target : targets) {
                // Each version is tried even after another failed. If 12 fails among versions 11,
                // 12 and 13, then 11 and 13 are recorded as deleted, one failure line is added,
                // and the order stays out of `deleted`.
                bool whole = true;
                for (std::int64_t version : target.version_ids) {
                    try {
                        data::delete_purchase_order_from_source(*ctx, version);
                        result.deleted_versions.push_back(version);
                    } catch (const std::exception& failure) {
                        whole = false;
                        result.failures.push_back(
                            (target.po_number.empty() ? std::to_string(version) : target.po_number) + ": " +
                            failure.what());
                    }
                }
                if (whole) result.deleted.push_back(target);
            }
            // Moved only after the loop, which still reads the targets; `deleted` holds copies of
            // its own.
            result.requested = std::move(targets);
            return result;
        },
        [this](DeleteResult result) { finish_delete_worker(std::move(result)); }, BackgroundRunner::AtClose::Finish);
}

// Takes the result back in the interface: frees the command, drops ticks and rows of what is gone,
// starts the reload and reports.
void PoDelete::finish_delete_worker(DeleteResult result) {
    delete_running_ = false;
    if (auto* push = module_.button("delete_po_button"))
        push->setEnabled(module_.allowed("action.purchase_order.delete_po"));
    std::set<std::int64_t> ticked = module_.checked_order_ids();
    // Version ids are erased too, so a partly deleted order loses a tick standing on a version
    // that is gone, while its other ticks stay for another try.
    for (std::int64_t version : result.deleted_versions) ticked.erase(version);
    for (const DeleteTarget& target : result.deleted) ticked.erase(target.order_id);
    module_.set_checked_order_ids(ticked);
    module_.clear_order_details();
    // The deleted rows leave at once; the reload that follows shows what the store holds.
    std::set<std::int64_t> orders, versions(result.deleted_versions.begin(), result.deleted_versions.end());
    for (const DeleteTarget& target : result.deleted) orders.insert(target.order_id);
    module_.remove_deleted_orders(orders, versions);
    // Stays empty when any version failed, which keeps the reload's callback from announcing
    // success.
    QString done_text;
    if (result.failures.empty())
        done_text = result.requested.size() == 1
                        ? app_.t("delete_po_done", {{"po_number", result.requested[0].po_number}})
                        : QStringLiteral("Deleted %1 purchase orders.").arg(result.requested.size());
    module_.refresh_orders(true, [this, done_text] {
        if (!done_text.isEmpty()) app_.set_status(done_text);
    });
    const QString title = app_.t("delete_po_title");
    if (!result.failures.empty()) {
        QStringList lines;
        for (std::size_t i = 0; i < result.failures.size() && i < 10; ++i) lines << qs(result.failures[i]);
        QMessageBox::warning(
            app_.main_window(), title,
            QStringLiteral("Some purchase orders could not be deleted:\n\n") + lines.join(QLatin1Char('\n')));
    } else {
        app_.set_status(done_text);
    }
}

}  // namespace moravel::gui
