/*
 * Brings what a PLM run downloaded for a style onto the server: comment and pattern files as
 * attachments, artwork previews as BOM items, and quality texts on tech pack and sample records.
 * Both uploads take the same path: read the stored record, check each file against its recorded
 * digest, skip what the record already has, upload the rest, then save the edits together. The
 * import has to be done before them, because the style's record must exist. Trouble with single
 * files is gathered as lines in the result, while a missing record is thrown.
 */
#include "data/plm/asset_sync.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/url.h"
#include "data/samples/sample_save.h"
#include "domain/plm/downloads.h"
#include "domain/plm/site.h"
#include "net/operations_common.h"
#include "net/operations_tech_packs.h"
#include "net/server_api.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace moravel::data::plm {

using namespace ::moravel::plm;

namespace fs = std::filesystem;

namespace {

// Counts the first save too: after a 409 the merge is made again at most twice.
constexpr int MERGE_ATTEMPTS = 3;

// A null flag means that the caller offers no way to stop.
bool sync_stop_set(const std::atomic<bool>* stop) { return stop && stop->load(); }

// The name in the entry goes first; without one, the last part of the path serves, so
// "dl/AB12/front.pdf" shows as "front.pdf".
std::string sync_file_name_of(const Record& entry) {
    std::string name = record_trimmed(entry, "file_name");
    if (name.empty()) name = fs::path(record_text(entry, "path")).filename().string();
    return name;
}

// The file of a manifest entry as this run downloaded it: present, with the
// digest recorded at the download. Throws AppError for the failure line.
std::string checked_digest(const Record& entry) {
    const std::string path = record_text(entry, "path");
    // Lower case, because the comparison with the fresh digest below is exact.
    const std::string recorded = to_lower_ascii(record_trimmed(entry, "sha256"));
    if (path.empty()) throw AppError("The download names no file.");
    // A SHA-256 digest has 64 hex digits; an entry without a full one cannot be tied to this run's
    // download.
    if (recorded.size() != 64) throw AppError("The file was not downloaded by this run; it was not uploaded.");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw AppError("File not found: " + path);
    const auto digest = file_size_and_digest(path);
    if (!digest) throw AppError("Cannot read file: " + path);
    // The digest is computed anew from the file on disk, so a file edited or replaced since the
    // download is refused before its upload.
    if (digest->second != recorded) throw AppError("The file changed after it was downloaded; it was not uploaded.");
    return digest->second;
}

// An answer without a server URL counts as a failed upload, so that no unusable link gets into the
// record.
std::string uploaded_url(const net::ServerSettings& settings, const std::string& path, const char* bucket) {
    const Record reply = net::upload_shared_file(settings, path, bucket);
    const std::string url = record_trimmed(reply, "url");
    if (!is_server_url(url)) throw AppError("Upload did not return a server URL.");
    return url;
}

// For callers that need the record: where the fetch gives nullopt, this throws. The text speaks of
// the import because the record is expected to exist after it.
Record record_of_style_or_throw(const DataContext& ctx, const std::string& style) {
    auto record = fetch_tech_pack_record_by_style(ctx, style);
    if (!record) throw AppError("Tech Pack " + style + " was not found after import.");
    return *record;
}

// Gives an empty text for a missing digest or an item that is no object; callers take that as "no
// digest known".
std::string sync_sha_of(const Json& item) { return trim(item.is_object() ? json_text(item.value("sha256", Json())) : ""); }

// Puts the items of each artwork section into one list. Section names are compared trimmed and in
// upper case, and anything of an unexpected shape is passed over, so a record without BOM data
// gives an empty array.
Json synced_artwork_items(const Record& record) {
    Json items = Json::array();
    auto bom = record.find("bom_data");
    if (bom == record.end() || !bom->is_array()) return items;
    for (const Json& section : *bom) {
        if (!section.is_object() || to_upper_ascii(trim(json_text(section.value("section", Json())))) != ARTWORK_SECTION)
            continue;
        auto list = section.find("items");
        if (list != section.end() && list->is_array())
            for (const Json& item : *list)
                if (item.is_object()) items.push_back(item);
    }
    return items;
}

// Tells "server not reached" from other errors: the former becomes failure lines, the latter are
// thrown on by the callers here.
bool is_connection_failure(const std::exception& error) {
    return dynamic_cast<const net::ServerUnreachableError*>(&error) != nullptr;
}

// The server and the style's stored record; when the server cannot be
// reached, each file is a failure line saying why and nothing is returned.
std::optional<std::pair<net::ServerSettings, Record>> server_and_record(
    const DataContext& ctx, const std::string& style, const std::vector<Record>& files,
    const std::function<void(const Record&, const std::string&)>& fail) {
    // Both the server lookup and the record read are inside, so losing the connection at either
    // gives the same failure lines. A style that is not found is no connection failure and is
    // thrown on.
    try {
        net::ServerSettings settings = ctx.record_server();
        Record record = record_of_style_or_throw(ctx, style);
        return std::make_pair(std::move(settings), std::move(record));
    } catch (const std::exception& error) {
        if (!is_connection_failure(error)) throw;
        for (const Record& entry : files) fail(entry, error.what());
        return std::nullopt;
    }
}

}  // namespace

// Asks for the job until it is done or has failed and returns it in both cases, so the caller has
// to look at the status. A job the server does not list is treated like one still pending. A stop
// and the timeout are thrown as AppError, and so is an error of the request itself passed on.
Record wait_for_tech_pack_import(const DataContext& ctx, const std::string& job_id, const std::atomic<bool>* stop,
                                 const ImportWaitTimings& timings) {
    using Clock = std::chrono::steady_clock;
    const std::string wanted = trim(job_id);
    // The steady clock keeps the limit right when the system time is changed meanwhile.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timings.timeout));
    const auto poll = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timings.poll));
    const net::ServerSettings settings = ctx.record_server();
    for (;;) {
        if (sync_stop_set(stop)) throw AppError(STOP_TEXT);
        for (const Record& job : net::fetch_tech_pack_import_jobs(settings, {wanted})) {
            // The id is compared again, so that another job in the answer cannot end the wait.
            if (trim(json_text(job.value("job_id", Json()))) != wanted) continue;
            const std::string status = to_lower_ascii(record_trimmed(job, "status"));
            if (status == "done" || status == "error") return job;
        }
        // Checked after the question, so even a timeout of zero asks once.
        if (Clock::now() >= deadline) break;
        // The pause between asks ends early at a stop.
        const auto resume = std::min(deadline, Clock::now() + poll);
        while (Clock::now() < resume) {
            if (sync_stop_set(stop)) throw AppError(STOP_TEXT);
            // Slices of at most 200 ms bound how long a stop goes unnoticed. A difference that has
            // just turned negative makes sleep_for return at once.
            std::this_thread::sleep_for(std::min<Clock::duration>(resume - Clock::now(), std::chrono::milliseconds(200)));
        }
    }
    throw AppError("Tech Pack import " + wanted + " is still pending; attachment files remain in the download folder.");
}

// Gives nullopt for a style code that normalises to nothing, without asking the server, and for an
// answer without an item object. Errors of the request are thrown on.
std::optional<Record> fetch_tech_pack_record_by_style(const DataContext& ctx, const std::string& style_code) {
    const std::string style = normalize_style_identifier(Json(style_code));
    if (style.empty()) return std::nullopt;
    const Record reply = net::operation_detail::get(ctx.record_server(),
                                                    "/api/tech-pack/record?style_code=" + net::form_quote(style));
    auto it = reply.find("item");
    if (it == reply.end() || !it->is_object()) return std::nullopt;
    return Record(*it);
}

// Uploads the comment and pattern files and appends them to the style's attachments in one patch,
// together with the preserved attachments the record lacks. A file that fails gives a line and the
// others go on; if the save fails, each uploaded file gets a line too. It throws when the record
// is gone or when the saved record does not show what was appended.
AttachmentSyncResult upload_sync_attachments(const DataContext& ctx, const std::string& style_code,
                                             const std::vector<Record>& assets,
                                             const std::vector<Record>& preserved_attachments,
                                             const StatusCallback& status, const std::atomic<bool>* stop) {
    AttachmentSyncResult result;
    const std::string style = normalize_style_identifier(Json(style_code));
    std::vector<Record> files;
    for (const Record& entry : assets) {
        const std::string kind = record_trimmed(entry, "kind");
        if (kind == "comment" || kind == "pattern") files.push_back(entry);
    }
    const auto fail = [&](const Record& entry, const std::string& error) {
        result.failed.push_back(style + " / " + record_trimmed(entry, "kind") + " / " + sync_file_name_of(entry) + ": " + error);
    };

    auto opened = server_and_record(ctx, style, files, fail);
    if (!opened) return result;
    net::ServerSettings settings = std::move(opened->first);
    Record record = std::move(opened->second);
    result.record = record;

    // A working copy of the stored list that grows with what this run adds, so that the duplicate
    // check below covers both.
    Json seen = record.value("attachments_data", Json::array());
    if (!seen.is_array()) seen = Json::array();
    std::set<std::string> sources;
    for (const Json& item : seen)
        if (item.is_object()) sources.insert(trim(json_text(item.value("source_file", Json()))));
    std::vector<Record> appended;
    // Puts back attachments that are no longer on the record, recognised by their source_file.
    // Inserting each one into sources also drops repeats within the preserved list.
    for (const Record& kept : preserved_attachments) {
        const std::string source = record_trimmed(kept, "source_file");
        if (source.empty() || sources.count(source)) continue;
        sources.insert(source);
        appended.push_back(kept);
        seen.push_back(kept);
    }
    std::vector<std::pair<Record, Record>> uploads;  // manifest entry, attachment
    for (const Record& entry : files) {
        if (sync_stop_set(stop)) {
            // Ends the uploads only: what was uploaded before the stop is still saved below, so
            // that no file is left on the server without its record entry.
            result.stopped = true;
            break;
        }
        const std::string kind = record_trimmed(entry, "kind");
        const std::string name = sync_file_name_of(entry);
        if (status) status(name);
        try {
            const std::string sha = checked_digest(entry);
            // Compared by kind and digest, not by name: a renamed copy of a stored comment file is
            // skipped without an upload, and so is a file listed twice in this run.
            if (has_synced_attachment(seen, kind, sha)) {
                ++result.skipped;
                continue;
            }
            const std::string url = uploaded_url(settings, record_text(entry, "path"), ATTACHMENT_BUCKET);
            Record attachment = sync_attachment_record(kind, name, url, sha, now_local_text());
            seen.push_back(attachment);
            appended.push_back(attachment);
            uploads.emplace_back(entry, attachment);
        } catch (const std::exception& error) {
            fail(entry, error.what());
        }
    }
    // With nothing to append, the result keeps the record as it was read.
    if (appended.empty()) return result;
    Record saved;
    try {
        saved = net::save_tech_pack_record_patch_edits(settings, style, attachment_append_edits(appended));
    } catch (const net::ApiStatusError& error) {
        // A 404 means that the whole record has gone, which no line about a single file could
        // tell.
        if (error.status() == 404) throw AppError("Tech Pack " + style + " was removed during upload.");
        for (const auto& [entry, attachment] : uploads) fail(entry, error.what());
        // When only preserved attachments were to be saved there is no file to blame, so one line
        // for the style stands in.
        if (uploads.empty()) result.failed.push_back(style + " / attachments: " + error.what());
        return result;
    } catch (const std::exception& error) {
        // Nothing reached the record: the files stay in their folder for another sync.
        for (const auto& [entry, attachment] : uploads) fail(entry, error.what());
        if (uploads.empty()) result.failed.push_back(style + " / attachments: " + error.what());
        return result;
    }
    // The server's answer is checked against what was sent: each appended link must be in the
    // saved list before the result counts as uploaded.
    std::set<std::string> stored;
    for (const Json& item : saved.value("attachments_data", Json::array()))
        if (item.is_object()) stored.insert(trim(json_text(item.value("source_file", Json()))));
    for (const Record& attachment : appended)
        if (!stored.count(record_trimmed(attachment, "source_file")))
            throw AppError("Could not verify saved attachments for " + style + ".");
    // Preserved attachments are not counted here, only files uploaded by this call.
    result.uploaded = static_cast<int>(uploads.size());
    result.record = saved;
    return result;
}

// Uploads previews the record does not know and merges them into the artwork items of the BOM.
// Known previews are recognised by digest and not uploaded again. Files are uploaded once, before
// the save; a conflict repeats only the merge and the save.
ArtworkSyncResult upload_sync_artwork(const DataContext& ctx, const std::string& style_code,
                                      const std::vector<Record>& assets, const StatusCallback& status,
                                      const std::atomic<bool>* stop) {
    ArtworkSyncResult result;
    const std::string style = normalize_style_identifier(Json(style_code));
    std::vector<Record> files;
    for (const Record& entry : assets)
        if (record_trimmed(entry, "kind") == "artwork") files.push_back(entry);
    const auto fail = [&](const Record& entry, const std::string& error) {
        result.failed.push_back(style + " / artwork / " + sync_file_name_of(entry) + ": " + error);
    };

    auto opened = server_and_record(ctx, style, files, fail);
    if (!opened) return result;
    net::ServerSettings settings = std::move(opened->first);
    Record record = std::move(opened->second);
    result.record = record;

    std::map<std::string, Json> known;  // digest -> the item of that preview (a later one wins)
    for (const Json& item : synced_artwork_items(record))
        if (const std::string sha = sync_sha_of(item); !sha.empty()) known[sha] = item;
    std::vector<ArtworkMergeAsset> prepared;
    std::vector<Record> uploaded_entries;
    int skipped = 0;
    for (const Record& entry : files) {
        // Previews prepared before the stop are still merged and saved below.
        if (sync_stop_set(stop)) {
            result.stopped = true;
            break;
        }
        try {
            const std::string sha = checked_digest(entry);
            ArtworkMergeAsset asset = ArtworkMergeAsset::from_manifest_entry(entry);
            asset.sha256 = sha;
            // Only the preview goes to the record: the local source fields are emptied and
            // remove_source_file is set for the merge.
            asset.source_file.clear();
            asset.source_file_name.clear();
            asset.remove_source_file = true;
            asset.uploaded_at = now_local_text();
            auto it = known.find(sha);
            if (it != known.end()) {
                const Json& item = it->second;
                // A known preview whose item has no source fields needs no change. One that still
                // has either field goes through the merge with the thumbnail it already has, so it
                // costs no upload.
                if (trim(json_text(item.value("source_file", Json()))).empty() &&
                    trim(json_text(item.value("source_file_name", Json()))).empty()) {
                    ++skipped;
                    continue;
                }
                asset.thumbnail_file = json_text(item.value("thumbnail_path", Json()));
            } else {
                if (status) status(sync_file_name_of(entry));
                asset.thumbnail_file = uploaded_url(settings, record_text(entry, "path"), ARTWORK_BUCKET);
                known[sha] = artwork_bom_item(asset);  // the same preview twice in one run goes once
                uploaded_entries.push_back(entry);
            }
            prepared.push_back(std::move(asset));
        } catch (const std::exception& error) {
            fail(entry, error.what());
        }
    }

    // Made over the record as read above; the prepared previews stay apart, so that the merge can
    // be made again over a newer record.
    ArtworkMergeEdits merge = artwork_merge_record_edits(record.value("bom_data", Json::array()), prepared);
    // Nothing to save: the stored record stays in the result, and skipped adds up both stages, so
    // one file skipped above and two by the merge give 3.
    if (merge.edits.empty()) {
        result.uploaded = static_cast<int>(uploaded_entries.size());
        result.skipped = skipped + merge.skipped;
        return result;
    }
    // Another user's change of the same items answers 409: the merge is made
    // again over the record as stored now, so that their change stays.
    for (int attempt = 1;; ++attempt) {
        try {
            result.record = net::save_tech_pack_record_patch_edits(settings, style, merge.edits);
            break;
        } catch (const net::ApiStatusError& error) {
            if (error.status() == 404) throw AppError("Tech Pack " + style + " was removed during artwork upload.");
            // Attempts 1 and 2 may merge again; a 409 at attempt 3 goes on to the failure lines
            // below.
            if (error.status() == 409 && attempt < MERGE_ATTEMPTS) {
                try {
                    record = record_of_style_or_throw(ctx, style);
                } catch (const std::exception& reread) {
                    // A server lost during the new read ends like a failed save, with a line for
                    // each uploaded file; a record that is gone is thrown.
                    if (!is_connection_failure(reread)) throw;
                    for (const Record& entry : uploaded_entries) fail(entry, reread.what());
                    return result;
                }
                merge = artwork_merge_record_edits(record.value("bom_data", Json::array()), prepared);
                result.record = record;
                // The other user's change may already hold what this merge wanted; the record just
                // read is then the result.
                if (merge.edits.empty()) break;
                continue;
            }
            for (const Record& entry : uploaded_entries) fail(entry, error.what());
            if (uploaded_entries.empty()) result.failed.push_back(style + " / artwork: " + error.what());
            return result;
        } catch (const std::exception& error) {
            for (const Record& entry : uploaded_entries) fail(entry, error.what());
            if (uploaded_entries.empty()) result.failed.push_back(style + " / artwork: " + error.what());
            return result;
        }
    }
    result.uploaded = static_cast<int>(uploaded_entries.size());
    result.updated = merge.updated;
    result.skipped = skipped + merge.skipped;
    return result;
}

// The edit carries the quality as read beside the new text, which lets the server notice a change
// made in between. Hence record_as_read must be the record as the server gave it, not a copy with
// the new summary already in it.
Record save_tech_pack_quality_summary(const DataContext& ctx, const Record& record_as_read, const std::string& summary) {
    const std::string style = normalize_style_identifier(record_as_read.value("style_code", Json()));
    if (style.empty()) throw AppError("Style code is required.");
    RecordEdits edits;
    edits.cells.push_back(CellEdit{Json::array({"sample_quality"}), record_as_read.value("sample_quality", Json()),
                                   Json(summary), "Sample Quality"});
    return net::save_tech_pack_record_patch_edits(ctx.record_server(), style, edits);
}

// The same pair of old and new value, for one sample record. The record id is checked first
// because it alone says which row is edited.
Record save_sample_quality_cell(const DataContext& ctx, const Record& sample_as_read, const std::string& quality) {
    const std::string id = record_trimmed(sample_as_read, "record_id");
    if (id.empty()) throw AppError("Record id is required.");
    RecordEdits edits;
    edits.cells.push_back(CellEdit{Json::array({"sample_quality"}), sample_as_read.value("sample_quality", Json()),
                                   Json(quality), "Sample Quality"});
    return samples::edit_sample_record_in_source(ctx, id, edits);
}

// Names a sample in failure lines by request number, or by record id without one, with the type
// behind it if known: "R-102 (Fit)".
std::string sample_quality_label(const Record& sample) {
    std::string name = record_trimmed(sample, "request_number");
    if (name.empty()) name = record_trimmed(sample, "record_id");
    const std::string type = record_trimmed(sample, "sample_type");
    return type.empty() ? name : name + " (" + type + ")";
}

// Turns the decisions into updates of the matching samples and saves them one by one. A failed
// save gives a line and the next one is tried; a stop ends the loop, with the samples already
// saved listed in the result.
SampleQualitySyncResult sync_sample_quality_decisions(const DataContext& ctx, const std::string& style_code,
                                                      const std::vector<Record>& samples,
                                                      const std::vector<SampleQualityDecision>& decisions,
                                                      const std::atomic<bool>* stop) {
    SampleQualitySyncResult result;
    const std::string style = normalize_style_identifier(Json(style_code));
    SampleQualityUpdates updates = build_sample_quality_record_updates(samples, style, decisions);
    for (const std::string& type : updates.unmatched) result.unmatched.push_back(style + ": " + type);
    // Points into samples, which outlives the map. Of two samples with the same id the first is
    // kept, as emplace does not overwrite.
    std::map<std::string, const Record*> read_by_id;
    for (const Record& sample : samples) read_by_id.emplace(record_trimmed(sample, "record_id"), &sample);
    for (const Record& update : updates.updates) {
        if (sync_stop_set(stop)) break;
        auto it = read_by_id.find(record_trimmed(update, "record_id"));
        // The sample as read supplies the old value of the edit; the update already carries the
        // new quality in that field.
        const Record& as_read = it != read_by_id.end() ? *it->second : update;
        try {
            result.saved.push_back(save_sample_quality_cell(ctx, as_read, record_text(update, "sample_quality")));
        } catch (const net::ApiStatusError& error) {
            // A conflict is not tried again here: the other user's quality stays, and the line
            // says so.
            const std::string why = error.status() == 409
                                        ? "another user changed its quality meanwhile; it was not changed."
                                        : std::string(error.what());
            result.failed.push_back(style + " / sample quality / " + sample_quality_label(as_read) + ": " + why);
        } catch (const std::exception& error) {
            result.failed.push_back(style + " / sample quality / " + sample_quality_label(as_read) + ": " + error.what());
        }
    }
    return result;
}

// Works on the local files alone, without the server. Only comment files with a path are read, and
// each error gets the style in front, so that lines of several styles can be told apart.
CommentQualityRead read_style_comment_quality(const std::string& style_code, const std::vector<Record>& assets) {
    const std::string style = normalize_style_identifier(Json(style_code));
    std::vector<fs::path> paths;
    for (const Record& entry : assets)
        if (record_trimmed(entry, "kind") == "comment" && !record_text(entry, "path").empty())
            paths.emplace_back(record_text(entry, "path"));
    CommentQualityRead read = extract_comment_sample_quality_files(paths);
    for (std::string& error : read.errors) error = style + " / comment quality / " + error;
    return read;
}

}  // namespace moravel::data::plm
