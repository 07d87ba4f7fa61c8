#pragma once
// Importing purchase-order PDFs: each file read into a record and stored as a
// version where orders are stored, which decides duplicates; a file whose
// content an earlier file of the same run had is skipped without a request.
// The run works on its own thread over copies and reports through callbacks.
#include "core/record.h"
#include "core/text_catalog.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::domain::orders {

// Every file below the folder whose name ends in ".pdf" or ".PDF", each once,
// sorted folder by folder. Unreadable folders are passed over and a folder
// reached again through a link is not walked twice.
std::vector<std::filesystem::path> collect_pdf_files(const std::filesystem::path& folder);

struct ImportStoreResult {
    std::int64_t order_id = 0;
    bool duplicate = false;
};

// A record's store in a batch: its result, or what it failed with.
struct ImportStoreOutcome {
    ImportStoreResult result;
    std::exception_ptr failure;
};

// How a run reads a file and stores a record. `store_batch`, when set, stores
// several records at once (one outcome each, in order) and is used instead of
// `store`, so that a run makes a request per batch rather than per file.
struct ImportSteps {
    std::function<Record(const std::filesystem::path&)> parse;
    std::function<ImportStoreResult(Record&)> store;
    std::function<std::vector<ImportStoreOutcome>(std::vector<Record>&)> store_batch = {};
};

struct ImportResult {
    int success = 0;
    std::vector<std::string> skipped_lines;
    std::vector<std::string> failed_lines;
    std::optional<std::int64_t> last_order_id;
};

struct ImportCallbacks {
    // "Importing {name} ..." before each file.
    std::function<void(const std::string& status_line)> on_status;
    // Once, at the end.
    std::function<void(ImportResult)> on_result;
};


// What the run ends with: the box and the status line.
struct ImportSummary {
    bool warning = false;     // a warning box (a file failed), else information
    std::string title;        // import_done_title or warning_title
    std::string status_line;  // the summary text alone
    std::string message;      // the box: the summary and the first lines
};
ImportSummary import_summary(const ImportResult& result, const TextCatalog& texts);

}  // namespace moravel::domain::orders
