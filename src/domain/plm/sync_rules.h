#pragma once
// Rules of the PLM sync and of the download tool that need no window and no
// data source: the code a style is searched under, the overview patches a
// style's metadata gives, what a finished sync tells the user, and the final
// line of a download run.
#include "core/record.h"
#include "core/text_catalog.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::plm {

// The code a style is searched under on the PLM site: a code of capitals,
// digits and a final "P" ("AB123P") without that "P"; any other code as it is
// (normalised either way).
std::string get_tech_pack_sync_search_style_code(std::string_view style_code);

// One record patch of the overview metadata: the style and its changes.
struct MetadataPatch {
    std::string style_code;
    Record changes;
};
// The target's patch first, then one per baby style (never the target
// itself, never twice). Empty for an empty target or metadata that is not a
// map. `now_text` stamps `last_updated`.
std::vector<MetadataPatch> build_downloaded_tech_pack_metadata_patches(std::string_view target_style,
                                                                       const Json& metadata,
                                                                       std::string_view now_text);

// "{style}: {text}", "Sync failed" standing in for an empty text.
std::string sync_style_failure_line(std::string_view style_code, std::string_view text);
// "{style}: {type}" of a decided sample type without a sample record.
std::string sync_unmatched_sample_line(std::string_view style_code, std::string_view sample_type);

// What the sync's worker hands back. Records saved on the way are kept in
// the order they were saved (later ones of a style win).
struct TechPackSyncResult {
    std::string status = "success";  // "success" or "error"
    std::string message;             // with "error": the failure's text
    std::string result_text;         // the runs' summaries, a blank line between
    std::size_t downloaded = 0;
    std::size_t imported = 0;
    std::size_t attachments_uploaded = 0;
    std::size_t attachments_skipped = 0;
    std::vector<Record> saved_records;          // every tech-pack record a step stored
    std::vector<Record> attachment_records;     // a style's record after its attachments or artwork
    std::vector<Record> sample_quality_records;  // sample records stored with a new quality
    std::size_t sample_quality_updated = 0;
    std::vector<std::string> sample_quality_unmatched;
    std::vector<std::string> failed;
    std::vector<std::string> skipped_duplicates;
    std::vector<std::string> queued_job_ids;
    std::map<std::string, Record> queued_aliases;  // job id -> {target_style, search_style}
    std::vector<std::string> untick_styles;        // styles whose rows are unticked at the end
};

// A message box of the finish.
struct SyncBox {
    enum class Kind { Error, Warning, AutoInfo };
    Kind kind = Kind::Warning;
    std::string title;
    std::string text;
};
struct SyncFinish {
    std::vector<SyncBox> boxes;  // in the order they are shown
    std::string status;          // the status line; empty: unchanged
};
// The boxes and the status line of a finished sync.
SyncFinish tech_pack_sync_finish_messages(const TechPackSyncResult& result, const TextCatalog& texts);

// ---- the download tool

// "{style}: artwork uploaded={uploaded}, skipped={skipped}"
std::string artwork_summary_line(std::string_view style_code, std::size_t uploaded, std::size_t skipped);

// The last item of a download run.
struct DownloadToolOutcome {
    enum class Kind { Success, Stopped, Error };
    Kind kind = Kind::Success;
    std::string text;
};
// A failure's text as the run ended with it: a stop when it holds the stop
// text, else an error naming the run log.
DownloadToolOutcome download_tool_failure(std::string_view error_text, const std::filesystem::path& log_path);

}  // namespace moravel::plm
