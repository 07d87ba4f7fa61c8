#pragma once
// The background image sync: one record per run, uploaded on a worker and saved
// again; tech packs before samples. The application owns one and drives it
// from its user-interface thread through the hooks. A record whose upload keeps
// failing waits longer after each failed run instead of holding up the others.
#include "core/record.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

inline constexpr int IMAGE_SYNC_REQUEST_DELAY_MS = 800;
inline constexpr int IMAGE_SYNC_BUSY_DELAY_MS = 1500;
inline constexpr int IMAGE_SYNC_PENDING_DELAY_MS = 1800;
inline constexpr int IMAGE_SYNC_IDLE_DELAY_MS = 12000;

struct ImageSyncResult {
    std::string scope;
    std::string status;  // "idle", "saved" or "error"
    std::string entity_key;
    Record saved_record;
    std::string error_message;
};

struct ImageSyncHooks {
    std::function<bool()> server_in_use;
    std::function<void(int ms, std::function<void()>)> schedule_after;  // on the user-interface thread
    std::function<void(std::function<void()>)> start_worker;             // the runner's image-sync lane; the caller's thread when unset
    std::function<RecordList()> tech_pack_library;
    std::function<RecordList()> sample_rows;
    // The finish's updates of the module lists (replace the record of that key, refilter).
    std::function<void(const Record&)> put_tech_pack;
    std::function<void(const Record&)> put_sample;
    std::function<std::string()> status_text;
    std::function<void(const std::string&)> set_status;
    std::string ready_text = "Ready.";
    // Worker steps: uploads of one tech pack, its patch save, a sample save with uploads.
    std::function<Record(const Record&)> prepare_tech_pack;
    std::function<Record(const std::string& style_code, const Record& changes)> save_tech_pack_patch;
    std::function<Record(const Record&)> save_sample_with_uploads;
    std::function<bool()> closing;
};

class ImageSync {
public:
    explicit ImageSync(ImageSyncHooks hooks);

    // Any thread; other scopes than "tech_pack" and "samples" are ignored.
    void request_background_image_sync(const std::vector<std::string>& scopes);
    void run_background_image_sync_tick();
    void finish_background_image_sync(const ImageSyncResult& result);
    // Shutdown: pending work dropped, scheduled ticks cancelled, a running worker's result ignored.
    void shutdown();

    bool tech_pack_needs_sync(const Json& record) const;
    bool sample_needs_sync(const Json& record) const;

    std::set<std::string> pending_scopes() const;
    bool running() const;
    bool tick_scheduled() const;
    std::set<std::string> blocked_styles() const;
    std::set<std::string> blocked_sample_ids() const;

    // One run on a worker: the first record of `rows` that needs a sync and is not skipped.
    static ImageSyncResult _run_background_image_sync_worker(const std::string& scope, const RecordList& rows,
                                      const std::set<std::string>& skipped, const ImageSyncHooks& hooks);

private:
    struct Backoff {
        int failures = 0;
        std::chrono::steady_clock::time_point not_before;
    };
    void schedule_tick(int ms);
    std::set<std::string> skipped_keys(const std::string& scope) const;
    void note_outcome(const std::string& scope, const std::string& key, bool still_pending);

    ImageSyncHooks hooks_;
    mutable std::mutex mutex_;
    std::set<std::string> pending_;
    bool running_ = false;
    bool tick_scheduled_ = false;
    unsigned generation_ = 0;
    bool closed_ = false;  // after shutdown nothing runs or is scheduled again
    std::set<std::string> blocked_styles_;
    std::set<std::string> blocked_ids_;
    std::map<std::string, Backoff> backoff_;  // "scope|key"
};

}  // namespace moravel::data
