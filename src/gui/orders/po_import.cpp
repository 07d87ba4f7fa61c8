// Import PDF and Import Folder: the folder walk and the reads and writes of
// the files run on the runner, the summary box follows the reload.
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

void PoImport::enable_buttons(bool enabled) {
    for (const auto& [key, right] : {std::pair{"import_pdf_button", "action.purchase_order.import_pdf"},
                                     std::pair{"import_folder_button", "action.purchase_order.import_folder"}})
        if (auto* push = module_.button(key)) push->setEnabled(enabled && module_.allowed(right));
}

void PoImport::import_pdf() {
    if (!module_.allowed("action.purchase_order.import_pdf")) return;
    const QString path = module_.choose_pdf_file(app_.t("choose_pdf"));
    if (path.isEmpty()) return;
    import_paths({std::filesystem::path(path.toStdString())});
}

void PoImport::import_folder() {
    if (!module_.allowed("action.purchase_order.import_folder")) return;
    const QString folder = module_.choose_folder(app_.t("choose_folder"));
    if (folder.isEmpty() || import_running_) return;
    // The walk of a large tree runs off the user-interface thread; the import buttons wait for it.
    enable_buttons(false);
    app_.runner().run(
        this, [root = folder.toStdString()] { return orders::collect_pdf_files(root); },
        [this](std::vector<std::filesystem::path> paths) {
            if (paths.empty()) {
                enable_buttons(true);
                QMessageBox::information(app_.main_window(), app_.t("no_pdf_title"), app_.t("no_pdf_message"));
                return;
            }
            import_paths(std::move(paths));
        });
}

void PoImport::import_paths(std::vector<std::filesystem::path> paths) {
    if (import_running_) return;
    import_running_ = true;
    orders::ImportCallbacks callbacks;
    callbacks.on_status = [this, post = app_.runner().poster(this)](const std::string& line) {
        post([this, line] { app_.set_status(qs(line)); });
    };
    struct Run {
        orders::ImportResult result;
        data::orders::StoredVersions stored;  // the versions stored, as the server keeps them
    };
    // The new versions' seasons: those the list knows, else as its load looks them up.
    data::orders::OrderListRead read;
    if (module_.seasons_) read.known_seasons = *module_.seasons_;
    read.cache = &app_.main_ui_cache();
    read.stopped = [stopping = &app_.runner().stopping()] { return stopping->load(); };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), paths = std::move(paths), texts = app_.texts(), callbacks,
         stopping = &app_.runner().stopping(), read = std::move(read)]() mutable {
            // The ids the server stored new versions under, for the store to take them.
            std::vector<std::int64_t> ids;
            orders::ImportSteps steps = data::orders::import_steps(*ctx);
            if (steps.store)
                steps.store = [store = steps.store, &ids](Record& record) {
                    orders::ImportStoreResult stored = store(record);
                    if (!stored.duplicate && stored.order_id > 0) ids.push_back(stored.order_id);
                    return stored;
                };
            if (steps.store_batch)
                steps.store_batch = [batch = steps.store_batch, &ids](std::vector<Record>& records) {
                    std::vector<orders::ImportStoreOutcome> outcomes = batch(records);
                    for (const auto& outcome : outcomes)
                        if (!outcome.failure && !outcome.result.duplicate && outcome.result.order_id > 0)
                            ids.push_back(outcome.result.order_id);
                    return outcomes;
                };
            Run run;
            // A closing application ends the run before its next file.
            run.result = data::orders::run_purchase_order_import(paths, steps, texts, callbacks,
                                                                 [stopping] { return stopping->load(); });
            run.stored = data::orders::read_stored_versions(*ctx, ids, std::move(read));
            return run;
        },
        [this](Run run) { finish_import(run.result, std::move(run.stored)); });
    enable_buttons(false);
}

void PoImport::finish_import(const orders::ImportResult& result, data::orders::StoredVersions stored) {
    import_running_ = false;
    enable_buttons(true);
    const orders::ImportSummary summary = orders::import_summary(result, app_.texts());
    auto follow = [this, result, summary] {
        if (result.success > 0 && result.last_order_id) {
            if (module_.select_order_row(*result.last_order_id)) module_.load_order(*result.last_order_id);
        }
        app_.set_status(qs(summary.status_line));
        // The Tech Pack list shows the styles of the orders: the new ones join it.
        if (result.success > 0 && app_.module_data_loaded("tech_pack")) {
            LoadRequest request;
            request.force = true;
            request.silent = true;
            app_.load_module_data("tech_pack", request);
        }
        if (summary.warning) {
            QMessageBox::warning(app_.main_window(), qs(summary.title), qs(summary.message));
        } else {
            QMessageBox::information(app_.main_window(), qs(summary.title), qs(summary.message));
        }
    };
    // Before the list's first load, or while one runs, the versions join with a load.
    if (!module_.data_loaded() || module_.loading()) return module_.refresh_orders(true, follow);
    // Every view of the store shows the new versions at once; the rest once this page took them.
    module_.take_stored_versions(std::move(stored.versions), std::move(stored.seasons));
    QMetaObject::invokeMethod(this, follow, Qt::QueuedConnection);
}

}  // namespace moravel::gui
