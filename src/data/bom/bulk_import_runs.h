#pragma once
// The runs of the bulk fabric and bulk trims imports on one worker: each
// workbook read once, its items through the upsert in batches, a line per
// file, and the one result handed back to the page.
#include "core/record.h"
#include "core/task_runner.h"
#include "data/context.h"
#include "domain/bom/bulk_fabric_production.h"
#include "data/bom/bulk_fabric_production.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace moravel::data::bom {

struct BulkImportResult {
    int saved_total = 0;
    int imported_files = 0;
    int synced_styles = 0;               // bulk fabric: tech packs saved
    std::vector<std::string> failed;     // issue lines, in order
    std::vector<Record> saved;           // the stored items
    std::vector<Record> tech_packs;      // bulk fabric: the stored tech packs
};

using BomImportProgress = std::function<void(const std::string& file_name, int saved)>;

// `sync`: the production consumption inputs (the worker's library copy; its
// runner also carries the batches); `actor`: the user the local store audits
// the items in; `runner`: a batch is built and read back while another is on
// the server (none: one step after the other).
BulkImportResult run_bulk_fabric_import(const data::DataContext& ctx, const std::vector<std::filesystem::path>& paths,
                                        const ProductionSyncInputs& sync, const BomImportProgress& progress = {},
                                        const Record& actor = Record::object());
BulkImportResult run_bulk_trims_import(const data::DataContext& ctx, const std::vector<std::filesystem::path>& paths,
                                       const BomImportProgress& progress = {}, const Record& actor = Record::object(),
                                       TaskRunner* runner = nullptr);

// The status lines and closing boxes: (text, warning); "" for none.
std::string bulk_fabric_import_status_text(const BulkImportResult& result);
std::pair<std::string, bool> bulk_fabric_import_closing(const BulkImportResult& result);
std::string bulk_trims_import_status_text(const BulkImportResult& result);
std::pair<std::string, bool> bulk_trims_import_closing(const BulkImportResult& result);

// A folder's bulk fabric workbooks; an error text instead when there are
// none or their formats are mixed.
std::pair<std::vector<std::filesystem::path>, std::string> bulk_fabric_folder_files(const std::filesystem::path& folder);

}  // namespace moravel::data::bom
