#pragma once
// The two jobs that drive a PLM download from the client: the download tool's
// run (the files stay in the download folder; only artwork previews are
// stored in the styles' BOM) and the tech-pack library's sync, which signs in
// once for all its styles and brings each style's files into its records. Both
// run on the caller's worker and end at the stop flag; a style's failure ends
// only that style.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/plm/flows.h"
#include "domain/admin/download_tech_pack_settings.h"
#include "domain/plm/sync_rules.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::plm {

// What a run is given besides its account: the form's values.
struct PlmRunChoice {
    std::vector<std::string> styles;
    std::string download_dir;
    bool headless = false;
    bool include_tech_pack_pdf = true, include_pattern_zip = false, include_comment_report = false,
         include_artwork = false;
    // The site and its limits (tests shorten them).
    PlmSiteAddresses site;
    PlmTimings timings;
    DownloadTimings download_timings;
};

// The run's choice from the download form's values for `styles`; an empty
// folder is the default download folder.
PlmRunChoice plm_run_choice(const domain::DownloadTechPackForm& form, std::vector<std::string> styles);

// ---- the download tool

struct DownloadToolResult {
    ::moravel::plm::DownloadToolOutcome outcome;
    std::vector<Record> artwork_records;  // records saved with new artwork; none when the run failed
};

// The run, then the artwork previews of each style stored in its BOM. A stop
// before the artwork ends it as stopped; any failure is written to the run
// log and named with the log's path.
DownloadToolResult run_download_tool(const DataContext& ctx, const std::string& user, const std::string& password,
                                     const PlmRunChoice& choice, const StatusCallback& progress,
                                     const std::atomic<bool>* stop, CheckpointRequest* checkpoint,
                                     MasterFileDownloads* masters);

// ---- the sync

// The record of `search_style_code` copied onto `target_style_code` when the
// target has no record (a target with one already holds the file through the
// server's import merge: nothing is written over it); the target is shown
// again either way. Gives the records it stored.
std::vector<Record> reconcile_synced_tech_pack_style_alias(const DataContext& ctx, const std::string& target_style_code,
                                                           const std::string& search_style_code);

struct TechPackSyncCallbacks {
    StatusCallback status;  // a progress line for the status bar
    // Records stored on the way (an import, a patch), to show at once.
    std::function<void(const std::vector<Record>&)> records_saved;
};

// The whole sync of `choice.styles` (normalised codes). A failure outside the
// per-style work gives status "error".
::moravel::plm::TechPackSyncResult run_tech_pack_sync(const DataContext& ctx, const std::string& user,
                                                      const std::string& password, const PlmRunChoice& choice,
                                                      const std::filesystem::path& preview_dir,
                                                      const TextCatalog& texts, const TechPackSyncCallbacks& callbacks,
                                                      const std::atomic<bool>* stop, MasterFileDownloads* masters);

}  // namespace moravel::data::plm
