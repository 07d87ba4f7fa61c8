#pragma once
// The purchase-order page's commands, each an object of its own as the
// tech-pack page's are: Import PDF / Import Folder, Delete, Quick status and
// Edit. Each runs its store work on the application's runner, keeps its
// button disabled while that runs, and applies the result to the module.
#include "core/record.h"
#include "domain/orders/import_run.h"
#include "data/orders/import_run.h"
#include "domain/orders/quick_status.h"
#include "data/orders/quick_status.h"
#include "data/orders/order_store.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace moravel {
class MoravelApp;
}
namespace moravel::data {
class EntityHistory;
}

namespace moravel::gui {

class PurchaseOrderModule;

class PoImport : public QObject {
public:
    PoImport(MoravelApp& app, PurchaseOrderModule& module) : app_(app), module_(module) {}
    void import_pdf();
    void import_folder();
    // Imports the paths on the runner; the summary box follows.
    void import_paths(std::vector<std::filesystem::path> paths);
    bool running() const { return import_running_; }

private:
    // The summary, once the versions stored (`stored`) show in the list.
    void finish_import(const domain::orders::ImportResult& result, data::orders::StoredVersions stored);
    // Enables both import buttons by the user's rights, or disables them.
    void enable_buttons(bool enabled);

    MoravelApp& app_;
    PurchaseOrderModule& module_;
    bool import_running_ = false;
};

class PoDelete : public QObject {
public:
    PoDelete(MoravelApp& app, PurchaseOrderModule& module) : app_(app), module_(module) {}
    void delete_selected_po();

private:
    struct DeleteTarget {
        std::int64_t order_id = 0;
        std::string po_number;
        std::vector<std::int64_t> version_ids;
    };
    struct DeleteResult {
        std::vector<DeleteTarget> requested, deleted;
        std::vector<std::int64_t> deleted_versions;
        std::vector<std::string> failures;
    };
    void finish_delete_worker(DeleteResult result);

    MoravelApp& app_;
    PurchaseOrderModule& module_;
    bool delete_running_ = false;
};

class PoQuickStatus : public QObject {
public:
    PoQuickStatus(MoravelApp& app, PurchaseOrderModule& module) : app_(app), module_(module) {}
    void quick_update_po_status();
    // Sets the status of the orders on the runner; a second run waits for the first.
    void start(std::vector<std::int64_t> order_ids, std::string status);
    bool running() const { return quick_status_running_; }

private:
    void finish_quick_po_status_worker(domain::orders::QuickStatusResult result);

    MoravelApp& app_;
    PurchaseOrderModule& module_;
    bool quick_status_running_ = false;
};

class PoEdit : public QObject {
public:
    PoEdit(MoravelApp& app, PurchaseOrderModule& module) : app_(app), module_(module) {}
    void edit_selected_po_item();

private:
    // After an edit was stored: reload the list, then the open detail.
    void finish_po_edit(std::int64_t order_id);
    // Runs on the save's worker; a failure is raised.
    static void record_edit_audit(data::EntityHistory& history, std::int64_t order_id, const Record& header,
                                  const std::string& status, bool active);

    MoravelApp& app_;
    PurchaseOrderModule& module_;
};

}  // namespace moravel::gui
