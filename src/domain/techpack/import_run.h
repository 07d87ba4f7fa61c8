#pragma once
// Bringing tech-pack PDFs into the library, by either road: without a server
// each file is read here and merged into its style's record in the local
// store; with one, each file is uploaded and the server reads it, at once or
// as a queued job that is polled. Everything here blocks: run it on a worker.
// The failure lines and the texts of the boxes that end a run live here too.
#include "core/record.h"
#include "core/text_catalog.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

// Files larger than this are neither read nor uploaded.
inline constexpr std::uintmax_t TECH_PACK_PDF_MAX_BYTES = 200ull * 1024 * 1024;
// Lines a box lists of failures, skipped files or missing jobs.
inline constexpr std::size_t TECH_PACK_IMPORT_SHOWN_LINES = 10;

// The file an import may read or upload: an existing regular file whose name
// ends in ".pdf" (any case) and that is within the size cap. Throws AppError
// with the reason otherwise.
std::filesystem::path resolve_tech_pack_import_pdf(const std::filesystem::path& path, const TextCatalog& texts);

// One file that did not come in, and why.
struct TechPackImportFailure {
    std::string file_name;  // as the user knows it; empty for a failure of the run
    std::string reason;
    bool missing_style_code = false;
};

// True for the reader's and the merge's texts of a file without a style code.
bool is_missing_style_code_reason(std::string_view reason);
TechPackImportFailure make_import_failure(std::string file_name, std::string reason);
// "{file}: {reason}"; the reason alone when it already begins with the file.
std::string import_failure_line(const TechPackImportFailure& failure);
// The first ten failures: the files without a style code under
// `tech_pack_import_failed` (their names), every other one under
// `tech_pack_import_failed_other` with its reason. Empty for none.
std::string import_failure_message(const std::vector<TechPackImportFailure>& failures, const TextCatalog& texts);
// The status line of a run that imported nothing and had failures.
std::string import_failure_status(const std::vector<TechPackImportFailure>& failures, const TextCatalog& texts);

// ---- reading a file ---------------------------------------------------------------

// The reader's record with `last_updated` and the file's one signature, or
// nothing when the file cannot be read; `error` then gets the reader's text.
// A file the PDF library could not read gets the catalogue's words instead of
// the library's, which go to the debug log.
std::optional<Record> infer_tech_pack_record_from_path(const std::filesystem::path& pdf_path,
                                                       const std::filesystem::path& preview_dir,
                                                       std::string* error, const TextCatalog& texts);

// The boxes that end a run, in the order they show; empty texts show nothing.
struct TechPackImportBoxes {
    std::string warning;  // waits for the user
    std::string skipped;  // closes itself
    std::string done;     // closes itself
    std::string status;   // the status line; empty: left as it is
};

// ---- the server road ----------------------------------------------------------------

struct TechPackUploadRun {
    int imported_now = 0;
    std::vector<std::string> skipped;  // file names the server found stored already
    std::vector<std::string> queued_job_ids;
    std::vector<TechPackImportFailure> failures;
    // Reloaded after files were stored at once (nothing when none was or the reload failed).
    std::optional<std::vector<Record>> library;
    std::optional<std::set<std::string>> hidden_styles;
};


TechPackImportBoxes upload_boxes(const TechPackUploadRun& run, const TextCatalog& texts);

struct TechPackImportPollResult {
    std::string status;  // "success" or "error"
    std::string message;
    std::vector<std::string> polled_job_ids;
    int completed = 0;  // jobs that stored their file
    std::vector<std::string> skipped;  // file names of jobs that ended as duplicates, in id order
    std::vector<std::string> active_job_ids;  // sorted
    std::vector<TechPackImportFailure> failed;  // one per job in "error"
    std::vector<std::string> missing_job_ids;
    std::optional<std::vector<Record>> library;
    std::optional<std::set<std::string>> hidden_styles;
};


// "{filename}: {detail}" lines of the failed jobs, and the missing ids, each
// box with its heading; empty texts for none.
std::string poll_failure_message(const TechPackImportPollResult& result, const TextCatalog& texts);
std::string poll_missing_message(const TechPackImportPollResult& result, const TextCatalog& texts);
// What a server import says once none of its jobs is pending: every failure
// of its upload and of its jobs in the one warning, the duplicates of both,
// the count the jobs stored, and a status line that always ends the run.
struct TechPackServerImportTally {
    std::vector<TechPackImportFailure> upload_failures;
    std::vector<TechPackImportFailure> job_failures;
    std::vector<std::string> missing_job_ids;
    std::vector<std::string> skipped;
    int completed = 0;
    void add_poll(const TechPackImportPollResult& result);
};
TechPackImportBoxes server_import_end_boxes(const TechPackServerImportTally& tally, const TextCatalog& texts);

// "Skipped duplicate Tech Pack file(s):", an empty line and the first ten
// names; empty for none.
std::string skipped_duplicates_message(const std::vector<std::string>& file_names, const TextCatalog& texts);
// The status line of a run or poll that only skipped duplicates; empty for none.
std::string skipped_duplicates_status(std::size_t count, const TextCatalog& texts);

}  // namespace moravel::domain::techpack
