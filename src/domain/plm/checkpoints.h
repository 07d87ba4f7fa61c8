#pragma once
// Checkpoint folders (metadata.json, page.html, page.png), debug snapshots
// and the user's manual checkpoint request. Folders are the owner's alone:
// a page may show account details.
#include "core/record.h"
#include "domain/plm/run_log.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moravel::platform::browser {
class Page;
class Browser;
}  // namespace moravel::platform::browser

namespace moravel::plm {

namespace br = moravel::platform::browser;

// The checkpoint request a run carries through every step. The window sets
// `event`; the worker tests and clears it.
struct CheckpointRequest {
    std::atomic<bool>* event = nullptr;  // null: never asked
    std::string label = "manual-checkpoint";
    bool debug_mode = false;
};

// The process's checkpoints folder; runtime_paths()'s unless a test sets another.
std::filesystem::path checkpoints_dir();
void set_checkpoints_dir(const std::filesystem::path& dir);

// "{timestamp}-{safe label}" in the checkpoints folder with metadata.json,
// page.html (password values cleared) and page.png, in that order. Throws.
std::filesystem::path download_tech_pack_save_checkpoint(br::Page& page, const std::string& label,
                                                         const Record& extra = Record::object());
std::vector<std::filesystem::path> download_tech_pack_save_context_checkpoints(
    br::Browser& browser, const std::string& label_prefix, const Record& extra = Record::object());
Record build_download_tech_pack_debug_summary(br::Page& page);
std::optional<std::filesystem::path> save_download_tech_pack_debug_snapshot(br::Page& page, const std::string& label,
                                                                            const Record& extra,
                                                                            const StatusCallback& status);
// Serves a pending manual request on `page`; a failed save is raised.
void capture_requested_checkpoint(br::Page& page, CheckpointRequest* request, const StatusCallback& status);
std::optional<std::filesystem::path> auto_debug_snapshot(br::Page& page, const CheckpointRequest* request,
                                                         const std::string& label, const Record& extra,
                                                         const StatusCallback& status);

}  // namespace moravel::plm
