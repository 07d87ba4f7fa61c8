#pragma once
// What of costing import reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/costing_import.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace moravel::data::costing {

// A catalogue key's text in the user's language.
using WorksheetText = std::function<std::string(const std::string& key)>;
// A file the PDF library cannot read fails in the system's words (`text`'s,
// English without it); the library's go to the debug log.
domain::costing::CostingImportOutcome import_costing_linesheets(
    const data::DataContext& ctx, const std::vector<std::filesystem::path>& paths,
    const domain::costing::CostingImportFolders& folders, const domain::costing::CostingImportProgress& progress = {},
    const std::atomic<bool>* stopping = nullptr, const WorksheetText& text = {});
domain::costing::CostingImportOutcome import_costing_worksheets(
    const data::DataContext& ctx, const std::vector<std::filesystem::path>& paths,
    const domain::costing::CostingImportProgress& progress = {}, const std::atomic<bool>* stopping = nullptr,
    const WorksheetText& text = {});
// Removes the rows that earlier imports of the workbook stored from its
// "Costing Worksheet" sheet. Failures of the delete are raised.
void delete_stale_costing_fallback_sheet_import(const data::DataContext& ctx, const std::string& workbook_path);

}  // namespace moravel::data::costing
