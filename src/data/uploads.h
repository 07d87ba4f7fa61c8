#pragma once
// Local image paths of records uploaded to the server's shared-file store.
// Only files under the system's own data, preview and cache folders, or files
// the user picked, ever leave the machine.
#include "core/record.h"
#include "data/context.h"
#include "domain/common/uploads.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;


// A file the user chose (file dialog, drop, clipboard save) may be uploaded.
void allow_user_picked_upload(const std::filesystem::path& path);
// Under the runtime data, preview or cache folders, or picked by the user.
bool is_uploadable_local_file(const std::filesystem::path& path);

// Where an upload failure goes: bucket, path, error text. The default shows
// nothing; the application passes its status-bar note.
using UploadIssueSink = std::function<void(const std::string& bucket, const std::string& path, const std::string& error)>;

// Remembers issue keys so that each one is shown once.
class UploadIssueNotes {
public:
    explicit UploadIssueNotes(std::function<void(const std::string& text)> show) : show_(std::move(show)) {}
    void note_shared_upload_issue(const std::string& bucket, const std::string& path, const std::string& kind,
                                  const std::string& error);

private:
    std::mutex mutex_;
    std::set<std::string> keys_;
    std::function<void(const std::string&)> show_;
};

struct UploadContext {
    const DataContext& ctx;
    UploadIssueNotes* notes = nullptr;
};

// The URL, or the trimmed value when nothing was uploaded (remote, no file,
// not an allowed file, no server, or a failed upload, which is noted).
std::string upload_shared_file_reference(const UploadContext& up, const Json& value, const std::string& bucket);

RecordList prepare_tech_pack_library_for_source(const UploadContext& up, const Json& records);
Record prepare_single_tech_pack_record_for_source(const UploadContext& up, const Json& record);
RecordList prepare_sample_records_for_source(const UploadContext& up, const Json& records);
Record prepare_single_sample_record_for_source(const UploadContext& up, const Json& record);
Record prepare_costing_payload_for_source(const UploadContext& up, const Json& payload);

// The patch of the image fields that the uploads changed.
Record build_tech_pack_image_sync_changes(const Json& before, const Json& after);

bool tech_pack_row_needs_image_sync(const Json& record, const std::set<std::string>& blocked_styles);
bool sample_row_needs_image_sync(const Json& record, const std::set<std::string>& blocked_ids);
bool tech_pack_records_need_image_sync(const Json& records, const std::set<std::string>& blocked_styles);
bool sample_records_need_image_sync(const Json& records, const std::set<std::string>& blocked_ids);

}  // namespace moravel::data
