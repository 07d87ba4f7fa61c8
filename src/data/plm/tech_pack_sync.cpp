/*
 * Drives the downloader and stores what it fetched in the shared records, either as a plain
 * download with optional artwork upload or as a full sync of each style. The manifest links the
 * two halves: the downloader fills it under the code it searched, and the later steps pick their
 * files from it by that code and kind. In a sync, the PDF import comes first, then metadata,
 * quality decisions, attachments and artwork, as these build on the imported record. Failures
 * within a style are gathered as lines so that the next style can follow, while an error outside a
 * style's steps turns the whole result into an error.
 */
#include "data/plm/tech_pack_sync.h"

#include "core/errors.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/url.h"
#include "data/plm/asset_sync.h"
#include "data/samples/sample_store.h"
#include "data/tech_pack_source.h"
#include "data/techpack/import_run.h"
#include "domain/plm/comment_quality.h"
#include "domain/plm/run_log.h"
#include "domain/techpack/tech_pack_record.h"
#include "net/operations_common.h"
#include "net/operations_tech_packs.h"

#include <map>
#include <set>

namespace moravel::data::plm {

namespace fs = std::filesystem;
using ::moravel::plm::DownloadToolOutcome;
using ::moravel::plm::TechPackSyncResult;

namespace {

// The two per-style callbacks stay unset here; a caller that wants the run to survive a failed
// style has to add them. The checkpoint and manifest pointers are passed on as they are, so their
// objects must live until the run is over.
DownloadRunSettings run_settings_of(const PlmRunChoice& choice, const StatusCallback& progress,
                                    const std::atomic<bool>* stop, CheckpointRequest* checkpoint,
                                    MasterFileDownloads* masters, std::vector<Record>* manifest) {
    DownloadRunSettings settings;
    settings.styles = choice.styles;
    settings.download_dir = choice.download_dir;
    settings.headless = choice.headless;
    // Debug mode can still be on for the run, because the downloader also heeds the flag in the
    // checkpoint request.
    settings.debug_mode = false;
    settings.include_tech_pack_pdf = choice.include_tech_pack_pdf;
    settings.include_pattern_zip = choice.include_pattern_zip;
    settings.include_comment_report = choice.include_comment_report;
    settings.include_artwork = choice.include_artwork;
    settings.status_callback = progress;
    settings.stop_event = stop;
    settings.checkpoint_request = checkpoint;
    settings.download_manifest = manifest;
    settings.site = choice.site;
    settings.timings = choice.timings;
    settings.download_timings = choice.download_timings;
    settings.masters = masters;
    return settings;
}

// Returns copies in manifest order. The style must be spelled exactly as the run searched it,
// since no normalising happens here.
std::vector<Record> entries_of(const std::vector<Record>& manifest, const std::string& style, std::string_view kind) {
    std::vector<Record> found;
    for (const Record& entry : manifest)
        if (record_text(entry, "style_code") == style && record_text(entry, "kind") == kind) found.push_back(entry);
    return found;
}

// Looks for the stop text anywhere in the message, so an error that wraps it in more words still
// counts as a stop.
bool is_stop(const std::exception& error) {
    return std::string_view(error.what()).find(::moravel::plm::STOP_TEXT) != std::string_view::npos;
}

}  // namespace

// ---- the download tool ------------------------------------------------------------------

DownloadToolResult run_download_tool(const DataContext& ctx, const std::string& user, const std::string& password,
                                     const PlmRunChoice& choice, const StatusCallback& progress,
                                     const std::atomic<bool>* stop, CheckpointRequest* checkpoint,
                                     MasterFileDownloads* masters) {
    DownloadToolResult result;
    // Handed to the result only once every style is through. If a later upload fails, the records
    // of earlier styles are not returned, although their uploads have taken place.
    std::vector<Record> kept;
    try {
        std::vector<Record> manifest;
        std::string summary =
            run_download_tech_pack(user, password, run_settings_of(choice, progress, stop, checkpoint, masters, &manifest));
        // Uploads begin after the whole download has ended. The run used this same list of styles,
        // so the codes match those in the manifest.
        if (choice.include_artwork) {
            const data::DataContext& context = ctx;
            for (const std::string& style : choice.styles) {
                std::vector<Record> entries = entries_of(manifest, style, "artwork");
                // A style that was skipped or has no artwork adds neither an upload nor a summary
                // line.
                if (entries.empty()) continue;
                const ArtworkSyncResult stored = upload_sync_artwork(
                    context, style, entries,
                    [&](const std::string& file_name) {
                        if (progress) progress("Uploading artwork " + style + ": " + file_name);
                    },
                    nullptr);
                // The first style with a failed file ends the tool; its lines are joined, so "a"
                // and "b" become "a; b".
                if (!stored.failed.empty()) {
                    std::string joined;
                    for (const std::string& line : stored.failed) joined += (joined.empty() ? "" : "; ") + line;
                    throw AppError(joined);
                }
                if (stored.record.is_object() && !stored.record.empty()) kept.push_back(stored.record);
                summary += "\n" + ::moravel::plm::artwork_summary_line(style, std::size_t(stored.uploaded),
                                                                        std::size_t(stored.skipped));
            }
        }
        result.outcome = {DownloadToolOutcome::Kind::Success, summary};
        result.artwork_records = std::move(kept);
    } catch (const std::exception& error) {
        // A stop is the user's wish and is not logged as an error; the outcome below is still
        // built from its text.
        if (!is_stop(error)) {
            try {
                ::moravel::plm::download_tech_pack_log_exception(error, "Phien chay Download Tech Pack ket thuc voi loi.");
            } catch (const std::exception&) {
                // The box still names the log; what could not be written is lost.
            }
        }
        result.outcome = ::moravel::plm::download_tool_failure(error.what(), ::moravel::plm::latest_log_path());
    }
    return result;
}

// ---- the sync ---------------------------------------------------------------------------

std::vector<Record> reconcile_synced_tech_pack_style_alias(const DataContext& ctx, const std::string& target_style_code,
                                                           const std::string& search_style_code) {
    // Gives a style that was found under another code a record of its own. Returns the copy it
    // stored, or nothing when either code is empty, both are the same after normalising, or the
    // search code has no record.
    std::vector<Record> stored;
    const std::string target = normalize_style_identifier(Json(target_style_code));
    const std::string search = normalize_style_identifier(Json(search_style_code));
    if (target.empty() || search.empty() || target == search) return stored;
    std::optional<Record> source = fetch_tech_pack_record_by_style(ctx, search);
    if (!source) return stored;
    // An existing record under the target code is left as it is, so a sync cannot overwrite it
    // with the search code's data.
    if (!fetch_tech_pack_record_by_style(ctx, target)) {
        Record copy = *source;
        copy["style_code"] = target;
        // Blanked so that the copy does not claim the creation time of the record it came from.
        copy["created_at"] = "";
        TechPackSaveOptions options;
        options.upload_images = false;
        options.queue_image_sync = false;
        stored.push_back(save_tech_pack_record_to_source(ctx, copy, {}, options));
    }
    // Done whether the target record was just copied or was already there.
    change_tech_pack_hidden_styles_in_source(ctx, {}, {target});
    return stored;
}

namespace {

// The steps of one style after the download; failures go to `result.failed`.
class StyleSync {
public:
    // Keeps references, not copies, so everything passed in must outlive the object; a temporary
    // would leave it dangling.
    StyleSync(const DataContext& ctx, const PlmRunChoice& choice, const TextCatalog& texts,
              const TechPackSyncCallbacks& callbacks, const std::atomic<bool>* stop, TechPackSyncResult& result)
        : ctx_(ctx), choice_(choice), texts_(texts), callbacks_(callbacks), stop_(stop), result_(result) {}

    // The two codes play different parts: search finds the files in the manifest, style names the
    // record that they are stored under.
    void run(const std::string& style, const std::string& search, const std::vector<Record>& manifest);

private:
    void say(const std::string& line) const {
        if (callbacks_.status) callbacks_.status(line);
    }
    // Empty or non-object replies are ignored, so callers can pass a save's reply on unchecked.
    // The callback gets each record at once, without waiting for the end of the sync.
    void saved(const Record& record) {
        if (!record.is_object() || record.empty()) return;
        result_.saved_records.push_back(record);
        if (callbacks_.records_saved) callbacks_.records_saved({record});
    }
    void fail(const std::string& style, const std::string& text) {
        result_.failed.push_back(::moravel::plm::sync_style_failure_line(style, text));
    }
    // Whether the PDF counts as imported.
    bool import_report(const std::string& style, const std::string& search, const fs::path& path, bool waits);
    void queue_job(const std::string& job_id, const std::string& style, const std::string& search);
    const std::vector<Record>& sample_records();

    const DataContext& ctx_;
    const PlmRunChoice& choice_;
    const TextCatalog& texts_;
    const TechPackSyncCallbacks& callbacks_;
    // May be null, which means that the sync cannot be stopped.
    const std::atomic<bool>* stop_;
    TechPackSyncResult& result_;
    // Unset means not read yet; an empty list means read and nothing found, so it is not read
    // again.
    std::optional<std::vector<Record>> samples_;
};

const std::vector<Record>& StyleSync::sample_records() {
    // Read once per sync: every style's updates are decided over the same list.
    if (!samples_) samples_ = samples::SampleStore::read_records(ctx_);
    return *samples_;
}

// Notes a server job that this sync does not see through to its end. The alias keeps both codes
// when they differ, as the copy from search code to style cannot be made before the import is
// done.
void StyleSync::queue_job(const std::string& job_id, const std::string& style, const std::string& search) {
    result_.queued_job_ids.push_back(job_id);
    if (search != style) result_.queued_aliases[job_id] = Record{{"target_style", style}, {"search_style", search}};
}

// True when the server reports the import done, or has taken it as a job that is still open. The
// waits flag says that later steps will change the record, so the import should be finished before
// they start.
bool StyleSync::import_report(const std::string& style, const std::string& search, const fs::path& path, bool waits) {
    const std::string name = path.filename().string();
    say("Sync Tech Pack: importing " + style + " (" + name + ")");
    Record reply;
    try {
        // The file is imported under the style's own code, even when it was downloaded under a
        // search code.
        reply = net::import_tech_pack_source_file(ctx_.record_server(), path, style);
    } catch (const std::exception& error) {
        // An exception with blank text would give an empty failure line, so the file name stands
        // in for it.
        fail(style, trim(error.what()).empty() ? name : error.what());
        return false;
    }
    // Trimmed and lowercased so that a reply such as " Done " still matches the plain words tested
    // below.
    std::string status = to_lower_ascii(trim(record_text(reply, "status")));
    const std::string job_id = trim(record_text(reply, "job_id"));
    // An import still running could replace the record after metadata or attachments were added to
    // it. With nothing to add, the job may finish on its own.
    if (waits && !job_id.empty() && status != "done" && status != "error") {
        say(texts_.t("tech_pack_sync_wait_attachments", {{"style", style}}));
        try {
            reply = wait_for_tech_pack_import(ctx_, job_id, stop_);
            status = to_lower_ascii(trim(record_text(reply, "status")));
        } catch (const std::exception& error) {
            // The job exists on the server even though waiting for it failed, so its id is kept.
            // The report still counts as failed, which holds back the steps that need a finished
            // record.
            queue_job(job_id, style, search);
            fail(style, trim(error.what()).empty() ? name : error.what());
            return false;
        }
    }
    if (status == "done") {
        // The alias step comes before the fetch, so that a record stored only under the search
        // code already has its copy under the style by then.
        for (const Record& record : reconcile_synced_tech_pack_style_alias(ctx_, style, search)) saved(record);
        if (auto record = fetch_tech_pack_record_by_style(ctx_, style)) saved(*record);
        ++result_.imported;
        return true;
    }
    if (status == "error") {
        const std::string error = trim(record_text(reply, "error"));
        fail(style, error.empty() ? name : error);
        return false;
    }
    // Reached when no wait was needed, or when the wait ended in a status other than done or
    // error. The open job counts as imported, and its id lets it be followed later.
    if (!job_id.empty()) {
        queue_job(job_id, style, search);
        ++result_.imported;
        return true;
    }
    // No known status and no job id leave nothing to follow, so the report counts as failed under
    // its file name.
    result_.failed.push_back(name);
    return false;
}

// Sorts the manifest entries of one search code by kind, then applies them to the style in a fixed
// order. An early return leaves the style out of the untick list, so it stays ticked for another
// sync.
void StyleSync::run(const std::string& style, const std::string& search, const std::vector<Record>& manifest) {
    std::vector<fs::path> reports;
    for (const Record& entry : entries_of(manifest, search, "tech_pack")) reports.emplace_back(record_text(entry, "path"));
    std::vector<Record> attachments;
    for (const Record& entry : manifest) {
        if (record_text(entry, "style_code") != search) continue;
        const std::string kind = record_text(entry, "kind");
        // Patterns and comment reports share one upload and are taken only if the choice asks for
        // them. Artwork is listed apart, because another call uploads it.
        if ((kind == "pattern" && choice_.include_pattern_zip) || (kind == "comment" && choice_.include_comment_report))
            attachments.push_back(entry);
    }
    const std::vector<Record> artwork = entries_of(manifest, search, "artwork");
    std::vector<fs::path> comments;
    for (const Record& entry : entries_of(manifest, search, "comment")) comments.emplace_back(record_text(entry, "path"));
    std::optional<Record> metadata;
    // The first usable metadata entry wins; later ones are ignored.
    for (const Record& entry : entries_of(manifest, search, "metadata"))
        if (entry.contains("metadata") && entry["metadata"].is_object()) {
            metadata = entry["metadata"];
            break;
        }

    // The comment reports' decisions; a report that cannot be read keeps the style ticked.
    const ::moravel::plm::CommentQualityRead quality = ::moravel::plm::extract_comment_sample_quality_files(comments);
    // An unreadable comment report does not hold up the other steps; it only adds failure lines
    // and bars the untick at the end.
    bool comment_failed = false;
    for (const std::string& error : quality.errors) {
        result_.failed.push_back(style + " / comment quality / " + error);
        comment_failed = true;
    }

    // Leaves before anything is counted or uploaded: with the PDF asked for but absent, there is
    // no import for the attachments to follow.
    if (choice_.include_tech_pack_pdf && reports.empty()) {
        fail(style, texts_.t("tech_pack_sync_no_pdf"));
        return;
    }
    // Counted per style, so one report, two attachments and three artwork items add six. Styles
    // that share a search code each count the same files.
    result_.downloaded += reports.size() + attachments.size() + artwork.size();
    // The attachments the record holds before an import that may drop them.
    std::vector<Record> preserved;
    // Read now because the import may drop the list. Needed only when an import and an attachment
    // upload will both take place.
    if (!attachments.empty() && !reports.empty())
        if (std::optional<Record> before = fetch_tech_pack_record_by_style(ctx_, style)) {
            auto list = before->find("attachments_data");
            if (list != before->end() && list->is_array())
                for (const Json& item : *list)
                    if (item.is_object()) preserved.push_back(item);
        }
    // Starts true when no PDF was asked for, so the remaining steps work on the record as it
    // stands.
    bool imported = !choice_.include_tech_pack_pdf;
    // Quality decisions alone do not make the import wait; only attachments, artwork or metadata
    // do.
    const bool waits = !attachments.empty() || !artwork.empty() || metadata.has_value();
    // The call stands left of the || on purpose: the other way round, one success would skip the
    // reports after it. One imported report out of several is enough to go on.
    for (const fs::path& report : reports) imported = import_report(style, search, report, waits) || imported;
    if (!imported) return;

    // One metadata entry can yield several patches, and each is saved under the code it carries
    // itself.
    if (metadata)
        for (const auto& patch : ::moravel::plm::build_downloaded_tech_pack_metadata_patches(style, *metadata, now_local_text()))
            saved(save_tech_pack_record_patch_to_source(ctx_, Json(patch.style_code), patch.changes));

    if (!quality.decisions.empty()) {
        const std::string summary = ::moravel::plm::format_comment_sample_quality_summary(quality.decisions);
        // Fetched anew, so the summary is added to a record that already has the metadata patches
        // above. Without a record the summary is skipped, but the sample decisions are still
        // applied.
        if (std::optional<Record> record = fetch_tech_pack_record_by_style(ctx_, style))
            saved(save_tech_pack_quality_summary(ctx_, *record, summary));
        const SampleQualitySyncResult samples =
            sync_sample_quality_decisions(ctx_, style, sample_records(), quality.decisions, stop_);
        for (const Record& sample : samples.saved) result_.sample_quality_records.push_back(sample);
        result_.sample_quality_updated += samples.saved.size();
        // Decisions that fit no sample are kept apart from failures and do not stop the style from
        // being unticked.
        for (const std::string& line : samples.unmatched) result_.sample_quality_unmatched.push_back(line);
        for (const std::string& line : samples.failed) result_.failed.push_back(line);
    }

    if (!attachments.empty()) {
        // Passes the attachments saved before the import along with the new ones, so that the
        // upload can take the earlier ones into account.
        const AttachmentSyncResult uploaded = upload_sync_attachments(
            ctx_, style, attachments, preserved,
            [&](const std::string& name) {
                say(texts_.t("tech_pack_sync_upload_attachment", {{"style", style}, {"name", name}}));
            },
            stop_);
        result_.attachments_uploaded += std::size_t(uploaded.uploaded);
        result_.attachments_skipped += std::size_t(uploaded.skipped);
        for (const std::string& line : uploaded.failed) result_.failed.push_back(line);
        // An upload may come back without a record; only a filled one is listed and announced.
        if (uploaded.record.is_object() && !uploaded.record.empty()) {
            result_.attachment_records.push_back(uploaded.record);
            saved(uploaded.record);
        }
        // A failed attachment ends the style here: its artwork is not uploaded and it stays
        // ticked.
        if (!uploaded.failed.empty()) return;
    }

    if (!artwork.empty()) {
        const ArtworkSyncResult stored = upload_sync_artwork(
            ctx_, style, artwork,
            [&](const std::string& name) { say("Sync Tech Pack: uploading artwork " + style + " / " + name); }, stop_);
        result_.attachments_uploaded += std::size_t(stored.uploaded);
        result_.attachments_skipped += std::size_t(stored.skipped);
        for (const std::string& line : stored.failed) result_.failed.push_back(line);
        if (stored.record.is_object() && !stored.record.empty()) {
            result_.attachment_records.push_back(stored.record);
            saved(stored.record);
        }
    }
    // Styles that returned early never get here, so this list leaves them out, as it does those
    // with a comment report that could not be read.
    if (!comment_failed) result_.untick_styles.push_back(style);
}

}  // namespace

TechPackSyncResult run_tech_pack_sync(const DataContext& ctx, const std::string& user, const std::string& password,
                                      const PlmRunChoice& choice, const fs::path& /*preview_dir: the server's import makes them*/,
                                      const TextCatalog& texts,
                                      const TechPackSyncCallbacks& callbacks, const std::atomic<bool>* stop,
                                      MasterFileDownloads* masters) {
    // Filled step by step and shared with the per-style object, so whatever was saved before an
    // error can still be carried over below.
    TechPackSyncResult result;
    // Each style searched under its search code; repeats searched once.
    std::vector<std::pair<std::string, std::string>> styles;
    // Holds each search code once, in order of first use. If A and B are both searched as S,
    // styles holds (A, S) and (B, S), while this holds S alone.
    std::vector<std::string> searches;
    std::set<std::string> seen;
    for (const std::string& given : choice.styles) {
        const std::string style = normalize_style_identifier(Json(given));
        // A code that normalises to nothing cannot be searched or stored, so it is dropped without
        // a failure line.
        if (style.empty()) continue;
        const std::string search = ::moravel::plm::get_tech_pack_sync_search_style_code(style);
        styles.emplace_back(style, search);
        // insert reports true only for a code not seen before, which keeps repeats out of the
        // search list.
        if (seen.insert(search).second) searches.push_back(search);
    }
    const auto say = [&](const std::string& line) {
        if (callbacks.status) callbacks.status(line);
    };
    try {
        // Each style's line as its search starts (styles sharing a search code start together).
        const auto announce = [&](const std::string& started) {
            // The count goes by styles, not searches: if the first two of three styles share a
            // code, its start prints both "(1/3)" and "(2/3)".
            for (std::size_t i = 0; i < styles.size(); ++i) {
                const auto& [style, search] = styles[i];
                if (search != started) continue;
                say("Sync Tech Pack: downloading " + (search == style ? style : style + " (search " + search + ")") +
                    " (" + std::to_string(i + 1) + "/" + std::to_string(styles.size()) + ")");
            }
        };
        // One sign-in for every style; a style whose steps fail is told apart and the next follows.
        std::vector<Record> manifest;
        std::map<std::string, std::string> download_failures;
        // Only the run works from the search codes; the caller's choice is left as it is and goes
        // to the per-style steps.
        PlmRunChoice run_choice = choice;
        run_choice.styles = searches;
        DownloadRunSettings settings = run_settings_of(
            run_choice, [&](const std::string& message) { say("Sync Tech Pack: " + message); }, stop, nullptr, masters,
            &manifest);
        // Setting this callback is what lets the run go on after a failed style. Errors are kept
        // by search code, and a stop does not come this way.
        settings.on_style_failure = [&](const std::string& search, const std::string& error) {
            download_failures[search] = error;
        };
        settings.on_style_start = announce;
        // With no usable style there is no browser start and no sign-in, and the result comes back
        // without text.
        if (!styles.empty()) {
            const std::string summary = trim(run_download_tech_pack(user, password, settings));
            if (!summary.empty()) result.result_text = summary;
        }
        // One object serves all styles, so the sample list it reads is shared between them.
        StyleSync sync(ctx, choice, texts, callbacks, stop, result);
        for (const auto& [style, search] : styles) {
            // Throws past the loop into the outer catch, so a stop ends the sync as an error. A
            // stop raised inside a style is first caught as that style's failure line, then met
            // here before the next style.
            if (stop && stop->load()) throw AppError(::moravel::plm::STOP_TEXT);
            auto failed = download_failures.find(search);
            if (failed != download_failures.end()) {
                // A failed search hits each style that shares its code, so each gets its own line
                // with the same error.
                result.failed.push_back(::moravel::plm::sync_style_failure_line(style, failed->second));
                continue;
            }
            try {
                sync.run(style, search, manifest);
            } catch (const std::exception& error) {
                result.failed.push_back(::moravel::plm::sync_style_failure_line(style, error.what()));
            }
        }
    } catch (const std::exception& error) {
        // Starts from a fresh result so that half-finished counts do not look final. The saved
        // records are carried over because they are already stored and the caller may need to show
        // them.
        TechPackSyncResult failed;
        failed.status = "error";
        failed.message = error.what();
        failed.saved_records = std::move(result.saved_records);
        return failed;
    }
    return result;
}

// Fills in only what the form holds; site and timings keep their defaults unless the caller sets
// them afterwards.
PlmRunChoice plm_run_choice(const domain::DownloadTechPackForm& form, std::vector<std::string> styles) {
    PlmRunChoice choice;
    choice.styles = std::move(styles);
    choice.download_dir = trim(form.download_folder);
    // A folder field that is blank or only spaces falls back to the default folder.
    if (choice.download_dir.empty()) choice.download_dir = DEFAULT_DOWNLOAD_TECH_PACK_FOLDER;
    choice.headless = form.headless;
    choice.include_tech_pack_pdf = form.tech_pack;
    choice.include_pattern_zip = form.pattern_zip;
    choice.include_comment_report = form.comment;
    choice.include_artwork = form.artwork;
    return choice;
}

}  // namespace moravel::data::plm
