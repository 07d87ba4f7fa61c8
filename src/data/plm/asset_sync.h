#pragma once
// Bringing a PLM download's files into the style's tech-pack record on the
// server: the wait for the server's import of the report PDF, comment reports
// and pattern files as attachments, artwork previews as thumbnails of the
// BOM's ARTWORK section, and sample decisions read from comment reports.
//
// Every save sends only what it adds or changes (appends, and cells with the
// values read as their bases), so that what other users change meanwhile
// stays. Only files of the run's manifest go, each while it still has the
// digest recorded when it was downloaded. They run on the caller's worker;
// `stop` (may be null) ends them between files: a request already sent
// finishes, and what was uploaded is still saved.
#include "core/record.h"
#include "data/context.h"
#include "domain/plm/asset_merge.h"
#include "domain/plm/comment_quality.h"
#include "domain/plm/run_log.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::plm {

using ::moravel::plm::StatusCallback;

// Limits of the import wait, seconds. Tests shorten them.
struct ImportWaitTimings {
    double timeout = 180.0;
    double poll = 1.0;  // pause between asks, in steps of at most 0.2 s
};

// The import job once its status is "done" or "error" (lower case). Fails
// with "Tech Pack import {job_id} is still pending; attachment files remain
// in the download folder." after the time-out, with the stop text
// (moravel::plm::STOP_TEXT) at a stop, and at once when a request fails.
Record wait_for_tech_pack_import(const DataContext& ctx, const std::string& job_id, const std::atomic<bool>* stop,
                                 const ImportWaitTimings& timings = {});

struct AttachmentSyncResult {
    Record record;  // the record as saved, or as read when nothing changed
    int uploaded = 0;
    int skipped = 0;
    std::vector<std::string> failed;  // "{style} / {kind} / {file name}: {error}"
    bool stopped = false;             // the stop came before every file was looked at
};

// The style's record by its style code from the server; nullopt when it has none.
std::optional<Record> fetch_tech_pack_record_by_style(const DataContext& ctx, const std::string& style_code);

// Uploads the manifest entries of kind "comment" and "pattern" (others are
// ignored) to the bucket "tech-pack-attachments" and appends one attachment
// per file to the record; a file of the same kind and digest already there
// is skipped. `preserved_attachments` (those the record had before an import
// that may have dropped them) are appended when the record lacks their
// source file. `status` is given each file name. Fails with "Tech Pack
// {style} was not found after import." when the record is missing, "Could not
// verify saved attachments for {style}." when the saved record lacks one.
AttachmentSyncResult upload_sync_attachments(const DataContext& ctx, const std::string& style_code,
                                             const std::vector<Record>& assets,
                                             const std::vector<Record>& preserved_attachments,
                                             const StatusCallback& status, const std::atomic<bool>* stop);

struct ArtworkSyncResult {
    Record record;  // the record as saved, or as read when nothing changed
    int uploaded = 0;
    int updated = 0;
    int skipped = 0;
    std::vector<std::string> failed;  // "{style} / artwork / {file name}: {error}"
    bool stopped = false;
};

// Uploads the previews of the manifest entries of kind "artwork" whose digest
// the record's ARTWORK items lack to the bucket "tech-pack-bom" and merges
// them into the record (moravel::plm::artwork_merge_record_edits); a known
// preview whose item links a source file has the link dropped. Master files
// ("original_path") are never uploaded. Fails with "Tech Pack {style} was not
// found after import." when the record is missing.
ArtworkSyncResult upload_sync_artwork(const DataContext& ctx, const std::string& style_code,
                                      const std::vector<Record>& assets, const StatusCallback& status,
                                      const std::atomic<bool>* stop);

// ---- sample decisions

// The record's "sample_quality" text as a cell with the value of
// `record_as_read` as its base: the saved record (409 when it moved on).
Record save_tech_pack_quality_summary(const DataContext& ctx, const Record& record_as_read, const std::string& summary);

// One sample's quality as a cell with the value read as its base, through the
// sample edits route: the saved record. A quality another user changed
// meanwhile is net::ApiStatusError 409; a remark they changed stays.
Record save_sample_quality_cell(const DataContext& ctx, const Record& sample_as_read, const std::string& quality);

struct SampleQualitySyncResult {
    std::vector<Record> saved;           // the sample records as stored
    std::vector<std::string> unmatched;  // "{style}: {type}"
    std::vector<std::string> failed;     // "{style} / sample quality / {sample}: {error}"
};

// The decisions applied to the style's samples among `samples` (the sample
// records as read once for the whole sync), one cell per changed sample.
SampleQualitySyncResult sync_sample_quality_decisions(
    const DataContext& ctx, const std::string& style_code, const std::vector<Record>& samples,
    const std::vector<::moravel::plm::SampleQualityDecision>& decisions, const std::atomic<bool>* stop);

// The decisions of the style's "comment" manifest entries; each report that
// cannot be read gives "{style} / comment quality / {file name}: {error}".
::moravel::plm::CommentQualityRead read_style_comment_quality(const std::string& style_code,
                                                             const std::vector<Record>& assets);

// The sample as a failure line names it: its request number, else its id, with its type.
std::string sample_quality_label(const Record& sample);

}  // namespace moravel::data::plm
