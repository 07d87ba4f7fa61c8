#include "data/orders/import_run.h"

#include "core/debug_log.h"
#include "core/folder_files.h"
#include "core/text.h"
#include "data/order_gateways.h"
#include "docs/pdf/pdf_error.h"
#include "net/server_api.h"
#include "readers/po_parser.h"
#include "store/purchase_order_signature.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace moravel::domain::orders {

namespace {

constexpr const char* PO_IMPORT_DEBUG_LOG = "po_import_debug.log";

}  // namespace

ImportSteps import_steps(const data::DataContext& ctx) {
    const data::DataContext* context = &ctx;
    return {
        [](const fs::path& path) { return readers::parse_purchase_order(path.string()); },
        [context](Record& record) {
            auto saved = data::store_purchase_order_in_source(*context, record);
            return ImportStoreResult{saved.order_id, saved.duplicate};
        },
    };
}

ImportResult run_purchase_order_import(const std::vector<fs::path>& paths, const ImportSteps& steps,
                                       const TextCatalog& texts, const ImportCallbacks& callbacks,
                                       const std::function<bool()>& stopped) {
    ImportResult result;
    std::set<std::string> known;  // signatures of this run
    for (const auto& path : paths) {
        if (stopped && stopped()) break;
        std::string name = path.filename().string();
        if (callbacks.on_status) callbacks.on_status(texts.t("importing", {{"name", name}}));
        Record record;
        try {
            record = steps.parse(path);
        } catch (const docs::pdf::PdfError& error) {
            // The PDF library's words mean nothing to the user: they go to the debug log.
            append_debug_log(PO_IMPORT_DEBUG_LOG, "import " + path.string() + ": " + error.what());
            result.failed_lines.push_back(texts.t("po_import_unreadable_pdf", {{"name", name}}));
            continue;
        } catch (const std::exception& error) {
            result.failed_lines.push_back(name + ": " + error.what());  // the reader's own words
            continue;
        }
        try {
            std::string signature = store::purchase_order_duplicate_signature(record);
            if (known.count(signature)) {
                result.skipped_lines.push_back(texts.t("import_duplicate_po_skipped", {{"name", name}}));
                continue;
            }
            ImportStoreResult saved = steps.store(record);
            known.insert(signature);
            if (saved.duplicate) {
                result.skipped_lines.push_back(texts.t("import_duplicate_po_skipped", {{"name", name}}));
                continue;
            }
            result.last_order_id = saved.order_id;
            ++result.success;
        } catch (const net::ApiStatusError& error) {
            // The server's own explanation, without the status line.
            append_debug_log(PO_IMPORT_DEBUG_LOG, "store " + path.string() + ": " + error.what());
            const std::string reason = trim(error.detail());
            result.failed_lines.push_back(
                texts.t("po_import_not_stored", {{"name", name}, {"reason", reason.empty() ? "-" : reason}}));
        } catch (const std::exception& error) {
            result.failed_lines.push_back(name + ": " + error.what());
        }
    }
    if (callbacks.on_result) callbacks.on_result(result);
    return result;
}

bool PurchaseOrderImportRun::start(std::vector<fs::path> paths, ImportSteps steps, TextCatalog texts,
                                   ImportCallbacks callbacks) {
    return run_.start([paths = std::move(paths), steps = std::move(steps), texts = std::move(texts),
                       callbacks = std::move(callbacks)] {
        run_purchase_order_import(paths, steps, texts, callbacks);
    });
}

}  // namespace moravel::domain::orders
