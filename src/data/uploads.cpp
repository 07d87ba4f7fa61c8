/*
 * Swaps local picture paths in tech-pack, sample and costing records for the URLs the server
 * returns, and tells which records still hold a path to upload. The prepare functions send each
 * picture through upload_shared_file_reference, which gives the text back unchanged when it cannot
 * upload. Both that function and the pending checks ask is_uploadable_local_file, so they agree on
 * which files qualify. The set of files picked by the user is shared by the whole process and
 * guarded by a mutex.
 */
#include "data/uploads.h"

#include "core/paths.h"
#include "core/text.h"
#include "data/sample_source.h"
#include "domain/techpack/tech_pack_record.h"
#include "net/server_api.h"

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;

namespace moravel::data {

namespace {

// Guards the set below; callers lock it before they call picked_files().
std::mutex picked_mutex;
std::set<fs::path>& picked_files() {
    static std::set<fs::path> files;
    return files;
}

// Brings different spellings of a file to one form, so that paths can be compared.
// weakly_canonical also accepts a path whose last parts do not exist; on an error the path is
// tidied as text, "a/../b.png" becoming "b.png".
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

// Compares part by part, so "/data2/a.png" is not under "/data", though its text begins that way.
// The file has to be resolved already; the root is resolved here.
bool is_under(const fs::path& file, const fs::path& root) {
    // An empty root has no parts to compare, so without this test it would contain every file.
    if (root.empty()) return false;
    fs::path base = resolved(root);
    auto f = file.begin();
    for (auto r = base.begin(); r != base.end(); ++r, ++f) {
        if (r->empty()) continue;  // trailing separator
        if (f == file.end() || *f != *r) return false;
    }
    return true;
}

bool existing_file(const std::string& text) {
    // With an error_code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    return !text.empty() && fs::is_regular_file(text, ec);
}

// A local path that still waits for its upload.
bool pending_local_file(const Json& value) {
    std::string text = value.is_string() ? trim(value.get<std::string>()) : "";
    // The text tests come before those that touch the disk. A reference that is already remote is
    // done and not pending.
    return !text.empty() && !is_remote_file_reference(text) && existing_file(text) && is_uploadable_local_file(text);
}

}  // namespace

void allow_user_picked_upload(const fs::path& path) {
    std::lock_guard lock(picked_mutex);
    // Stored in resolved form, as is_uploadable_local_file looks it up that way. Entries stay
    // until the process ends.
    picked_files().insert(resolved(path));
}

bool is_uploadable_local_file(const fs::path& path) {
    fs::path file = resolved(path);
    {
        std::lock_guard lock(picked_mutex);
        // A picked file qualifies wherever it lies.
        if (picked_files().count(file)) return true;
    }
    const RuntimePaths& paths = runtime_paths();
    // The local database lives in the data folder too; it never leaves the machine.
    std::string database = resolved(paths.db_path).string();
    // A prefix test rather than equality, so files named after the database, such as
    // "app.db-journal" beside "app.db", are held back too. An empty database path is skipped
    // because every text begins with it.
    if (!database.empty() && file.string().rfind(database, 0) == 0) return false;
    for (const fs::path* root : {&paths.data_dir, &paths.costing_cache_dir, &paths.download_tech_pack_data_dir,
                                 &paths.shared_dir})
        if (is_under(file, *root)) return true;
    return false;
}

void UploadIssueNotes::note_shared_upload_issue(const std::string& bucket, const std::string& path,
                                                const std::string& kind, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        // Each combination of bucket, path, kind and error is shown once. The separator keeps the
        // parts distinct: "a" with "bc" and "ab" with "c" give different keys.
        if (!keys_.insert(bucket + "\x1f" + path + "\x1f" + kind + "\x1f" + error).second) return;
    }
    // The lock is released by now, so the callback may take its time or report another issue. An
    // exception from it is dropped, as a notice must not break the upload's caller.
    try {
        if (show_) show_("Image upload pending for " + bucket + ": " + error);
    } catch (...) {
    }
}

// The result is the trimmed text or the new URL. Empty, remote, missing and disallowed files
// return before any request, as does a session that does not use the server.
std::string upload_shared_file_reference(const UploadContext& up, const Json& value, const std::string& bucket) {
    std::string text = value.is_null() ? "" : trim(json_text(value));
    if (text.empty() || is_remote_file_reference(text)) return text;
    if (!existing_file(text) || !up.ctx.should_use_server_data_source()) return text;
    if (!is_uploadable_local_file(text)) return text;
    try {
        // Has to come before the upload, which needs a server to answer it.
        up.ctx.ensure_local_server_running();
        Record reply = net::upload_shared_file(up.ctx.server_settings(), text, bucket);
        std::string url = record_trimmed(reply, "url");
        // A reply without a URL keeps the local path, so the record still points at a picture.
        return url.empty() ? text : url;
    } catch (const std::exception& error) {
        // The path is kept after a failure, which lets the pending checks find the record again
        // later.
        if (up.notes) up.notes->note_shared_upload_issue(bucket, text, "error", error.what());
        return text;
    }
}

RecordList prepare_tech_pack_library_for_source(const UploadContext& up, const Json& records) {
    RecordList out;
    for (auto record : normalize_tech_pack_library(records)) {
        Json previews = Json::array();
        // Pairs of path before and after upload, so that the main image can reuse the result of a
        // preview.
        std::vector<std::pair<std::string, std::string>> uploaded;
        for (const auto& item : record["preview_images"]) {
            std::string before = trim(json_text(item));
            if (before.empty()) continue;
            std::string after = upload_shared_file_reference(up, before, "tech-pack-previews");
            uploaded.emplace_back(before, after);
            previews.push_back(after);
        }
        std::string image = record_trimmed(record, "image_path");
        if (!image.empty()) {
            auto it = std::find_if(uploaded.begin(), uploaded.end(), [&](const auto& p) { return p.first == image; });
            // If "a.png" is both a preview and the main image, it is uploaded once, to the preview
            // bucket, and both fields get the same URL.
            image = it != uploaded.end() ? it->second : upload_shared_file_reference(up, image, "tech-pack-images");
        } else if (!previews.empty()) {
            // A record without a main image takes its first preview, already in uploaded form.
            image = previews[0].get<std::string>();
        }
        record["preview_images"] = previews;
        record["image_path"] = image;
        Json sections = Json::array();
        for (const auto& section : record["bom_data"]) {
            // Sections that are not objects are dropped from the prepared record, and so are such
            // items below.
            if (!section.is_object()) continue;
            Json copy = section;
            // The field is written even if the section had none; it is then an empty text.
            copy["thumbnail_path"] =
                upload_shared_file_reference(up, section.value("thumbnail_path", Json("")), "tech-pack-bom");
            // An "items" value that is not an array is left as it was copied.
            if (copy.contains("items") && copy["items"].is_array()) {
                Json items = Json::array();
                for (const auto& item : copy["items"]) {
                    if (!item.is_object()) continue;
                    Json row = item;
                    row["thumbnail_path"] =
                        upload_shared_file_reference(up, item.value("thumbnail_path", Json("")), "tech-pack-bom");
                    items.push_back(std::move(row));
                }
                copy["items"] = std::move(items);
            }
            sections.push_back(std::move(copy));
        }
        record["bom_data"] = std::move(sections);
        out.push_back(std::move(record));
    }
    return out;
}

Record prepare_single_tech_pack_record_for_source(const UploadContext& up, const Json& record) {
    auto rows = prepare_tech_pack_library_for_source(up, Json::array({record}));
    // If normalisation drops the record, the caller gets it back as given, with no uploads done.
    return rows.empty() ? Record(record) : rows.front();
}

RecordList prepare_sample_records_for_source(const UploadContext& up, const Json& records) {
    RecordList out = normalize_sample_records(records);
    for (auto& row : out) row["image"] = upload_shared_file_reference(up, row.value("image", Json("")), "sample-images");
    return out;
}

Record prepare_single_sample_record_for_source(const UploadContext& up, const Json& record) {
    auto rows = prepare_sample_records_for_source(up, Json::array({record}));
    return rows.empty() ? Record(record) : rows.front();
}

Record prepare_costing_payload_for_source(const UploadContext& up, const Json& payload) {
    // Works on a copy, so the caller's payload keeps its local paths. A payload that is not an
    // object becomes an empty one.
    Record copy = payload.is_object() ? Json::parse(payload.dump()) : Record::object();
    // Missing items stay missing, but items of another type than an array become an empty array
    // further down.
    if (!copy.contains("items")) return copy;
    Json items = Json::array();
    if (copy["items"].is_array())
        for (const auto& item : copy["items"]) {
            if (!item.is_object()) continue;
            Json row = item;
            row["image_path"] = upload_shared_file_reference(up, item.value("image_path", Json("")), "costing-images");
            row["page_image_path"] =
                upload_shared_file_reference(up, item.value("page_image_path", Json("")), "costing-pages");
            items.push_back(std::move(row));
        }
    copy["items"] = std::move(items);
    return copy;
}

// Returns just the fields whose pictures differ between the two records; an empty object means
// there is nothing to send.
Record build_tech_pack_image_sync_changes(const Json& before, const Json& after) {
    Record changes = Record::object();
    auto text = [](const Json& r, const char* k) { return r.is_object() ? trim(json_text(r.value(k, Json("")))) : ""; };
    auto previews = [](const Json& r) {
        std::vector<std::string> out;
        if (r.is_object() && r.contains("preview_images") && r["preview_images"].is_array())
            for (const auto& item : r["preview_images"]) {
                std::string t = trim(json_text(item));
                if (!t.empty()) out.push_back(t);
            }
        return out;
    };
    if (text(before, "image_path") != text(after, "image_path")) changes["image_path"] = text(after, "image_path");
    // Order counts here: the same previews in another order are a change. Blank entries are left
    // out on both sides.
    if (previews(before) != previews(after)) changes["preview_images"] = previews(after);
    auto list = [](const Json& r) {
        return r.is_object() && r.contains("bom_data") && r["bom_data"].is_array() ? r["bom_data"] : Json::array();
    };
    Json old_bom = list(before), new_bom = list(after);
    bool changed = false;
    // With equal section counts, sections are compared by position and by their thumbnails, so a
    // changed text elsewhere in a section does not count as a picture change.
    if (old_bom.size() == new_bom.size()) {
        for (std::size_t i = 0; i < new_bom.size(); ++i) {
            const Json& section = new_bom[i];
            const Json& old_section = old_bom[i];
            if (!section.is_object()) continue;
            if (text(section, "thumbnail_path") != text(old_section, "thumbnail_path")) changed = true;
            Json items = section.value("items", Json::array());
            Json old_items = old_section.is_object() ? old_section.value("items", Json::array()) : Json::array();
            // Equal item counts again compare thumbnails alone; otherwise any difference in the
            // items counts.
            if (items.is_array() && old_items.is_array() && items.size() == old_items.size()) {
                for (std::size_t j = 0; j < items.size(); ++j)
                    if (text(items[j], "thumbnail_path") != text(old_items[j], "thumbnail_path")) changed = true;
            } else if (items != old_items) {
                changed = true;
            }
        }
    } else if (old_bom != new_bom) {
        changed = true;
    }
    // The whole list is sent, not the changed section: one new thumbnail among three sections
    // yields all three.
    if (changed) changes["bom_data"] = new_bom;
    return changes;
}

bool tech_pack_row_needs_image_sync(const Json& record, const std::set<std::string>& blocked_styles) {
    if (!record.is_object()) return false;
    Json normalized = normalize_tech_pack_record(record);
    // Blocked styles are matched by the normalised style code, so the set has to hold that form. A
    // record that cannot be normalised is not blocked and goes on to the checks.
    if (!normalized.is_null() && blocked_styles.count(normalized["style_code"].get<std::string>())) return false;
    // The checks stop at the first pending file, going from the main image through previews and
    // sections to items.
    if (pending_local_file(record.value("image_path", Json("")))) return true;
    if (auto it = record.find("preview_images"); it != record.end() && it->is_array())
        for (const auto& item : *it)
            if (pending_local_file(item)) return true;
    if (auto it = record.find("bom_data"); it != record.end() && it->is_array())
        for (const auto& section : *it) {
            if (!section.is_object()) continue;
            if (pending_local_file(section.value("thumbnail_path", Json("")))) return true;
            if (auto items = section.find("items"); items != section.end() && items->is_array())
                for (const auto& item : *items)
                    if (item.is_object() && pending_local_file(item.value("thumbnail_path", Json("")))) return true;
        }
    return false;
}

bool sample_row_needs_image_sync(const Json& record, const std::set<std::string>& blocked_ids) {
    if (!record.is_object()) return false;
    // The id is trimmed before the look-up; a record without one is looked up as an empty text.
    if (blocked_ids.count(trim(json_text(record.value("record_id", Json("")))))) return false;
    return pending_local_file(record.value("image", Json("")));
}

bool tech_pack_records_need_image_sync(const Json& records, const std::set<std::string>& blocked_styles) {
    if (!records.is_array()) return false;
    // Stops at the first record that needs a sync, which spares the disk checks for the rest.
    return std::any_of(records.begin(), records.end(),
                       [&](const Json& r) { return tech_pack_row_needs_image_sync(r, blocked_styles); });
}

bool sample_records_need_image_sync(const Json& records, const std::set<std::string>& blocked_ids) {
    if (!records.is_array()) return false;
    return std::any_of(records.begin(), records.end(),
                       [&](const Json& r) { return sample_row_needs_image_sync(r, blocked_ids); });
}

}  // namespace moravel::data
