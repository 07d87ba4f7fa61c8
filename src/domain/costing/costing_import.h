#pragma once
// The costing imports without a window, run file after file on a worker: line
// sheets read, labelled, bundled for debugging, their pictures kept and pushed
// to the data source; worksheets pushed sheet by sheet, with the rows an older
// import stored from the fallback sheet removed.
#include "core/record.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace moravel::domain::costing {

// A member as trimmed text; empty when the record is no object, lacks it or holds null.
std::string costing_item_text(const Json& map, const char* key);

struct CostingImportFolders {
    std::filesystem::path costing_cache_dir;  // the readers' working folders
    std::filesystem::path debug_dir;          // debug bundles go to its "costing" folder
    std::filesystem::path kept_images_dir;    // the pictures stored records name
};
// The folders of the running program.
CostingImportFolders costing_import_folders();

struct CostingImportOutcome {
    int success = 0;
    // "{file name}: {error}", in file order.
    std::vector<std::string> failures;
    // Stored, but a later step failed: "{file name}: {error}".
    std::vector<std::string> warnings;
    long long inserted_rows = 0;
    long long skipped_duplicate_rows = 0;
    bool stopped = false;  // the application closed before every file was read
};

// Called before each file with its name.
using CostingImportProgress = std::function<void(const std::string& file_name)>;

// Every file below the folder, at any depth, whose name ends in ".pdf" or
// ".PDF", each once, in sorted order.
std::vector<std::filesystem::path> collect_costing_folder_pdfs(const std::filesystem::path& folder);


// Writes the bundle (crops, pages, manifest.json) of a line-sheet record in a
// folder of its own under `debug_dir`/costing and returns that folder. Two
// bundles of one file in the same second get different folders.
std::filesystem::path write_costing_debug_bundle(const Record& record, const std::filesystem::path& debug_dir);

// Copies the crops and pages that the record's items name inside
// `cache_folder` into a new folder of `kept_images_dir`, unique per import,
// and makes the items name the copies. Returns the folder (empty when nothing
// was copied).
std::filesystem::path keep_costing_import_images(Record& record, const std::filesystem::path& cache_folder,
                                                 const std::filesystem::path& kept_images_dir);


}  // namespace moravel::domain::costing
