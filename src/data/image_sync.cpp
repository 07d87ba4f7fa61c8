/*
 * Uploads the images that records still wait for, one record per run, through a chain of timed
 * ticks. A tick picks a scope and hands its rows to the worker step; the result returns to the
 * finish, which updates the lists, the blocked and waiting keys and the pending scopes, then
 * schedules the next tick. This state sits under one non-recursive mutex, so hooks, and methods
 * that lock it themselves, are called with it released. Shutdown ends the chain for good.
 */
#include "data/image_sync.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/uploads.h"

#include <algorithm>

namespace moravel::data {

namespace {

std::string sample_key(const Json& record) { return trim(json_text(record.value("record_id", Json("")))); }
std::string style_key(const Json& record) { return normalize_style_identifier(record.value("style_code", Json(""))); }

// The worker passes a failure on as text only, so the refusal for size has to be recognised from
// the message. It decides between blocking a record and retrying it.
bool too_large(const std::string& error) {
    return error.find("413") != std::string::npos ||
           to_lower_ascii(error).find("request entity too large") != std::string::npos;
}

}  // namespace

ImageSync::ImageSync(ImageSyncHooks hooks) : hooks_(std::move(hooks)) {
    // Without a worker hook the run happens inside the tick, on the caller's thread.
    if (!hooks_.start_worker) hooks_.start_worker = [](std::function<void()> fn) { fn(); };
}

// Tests against a copy of the blocked styles, so the mutex is free while the predicate runs.
// Styles merely waiting after a failure still count as needing a sync, which keeps their scope
// pending.
bool ImageSync::tech_pack_needs_sync(const Json& record) const {
    std::set<std::string> blocked;
    {
        std::lock_guard lock(mutex_);
        blocked = blocked_styles_;
    }
    return tech_pack_row_needs_image_sync(record, blocked);
}

bool ImageSync::sample_needs_sync(const Json& record) const {
    std::set<std::string> blocked;
    {
        std::lock_guard lock(mutex_);
        blocked = blocked_ids_;
    }
    return sample_row_needs_image_sync(record, blocked);
}

std::set<std::string> ImageSync::pending_scopes() const {
    std::lock_guard lock(mutex_);
    return pending_;
}
bool ImageSync::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}
bool ImageSync::tick_scheduled() const {
    std::lock_guard lock(mutex_);
    return tick_scheduled_;
}
std::set<std::string> ImageSync::blocked_styles() const {
    std::lock_guard lock(mutex_);
    return blocked_styles_;
}
std::set<std::string> ImageSync::blocked_sample_ids() const {
    std::lock_guard lock(mutex_);
    return blocked_ids_;
}

void ImageSync::schedule_tick(int ms) {
    unsigned generation;
    {
        std::lock_guard lock(mutex_);
        // Set even when there is no scheduler; the flag then stays set until a tick is run
        // directly or shutdown clears it.
        tick_scheduled_ = true;
        generation = generation_;
    }
    if (!hooks_.schedule_after) return;
    hooks_.schedule_after(ms, [this, generation] {
        {
            std::lock_guard lock(mutex_);
            // Shutdown raises the generation, so a callback queued before it finds a different
            // number and does nothing. The callback reads this object, which must therefore still
            // exist when it fires.
            if (generation != generation_) return;  // cancelled at shutdown
        }
        run_background_image_sync_tick();
    });
}

void ImageSync::request_background_image_sync(const std::vector<std::string>& scopes) {
    if (!hooks_.server_in_use || !hooks_.server_in_use()) return;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        for (const auto& scope : scopes)
            if (scope == "tech_pack" || scope == "samples") pending_.insert(scope);
        // One waiting tick serves all requests. It is not brought forward, so a request made
        // during the idle wait may take up to 12,000 ms to start.
        schedule = !tick_scheduled_;
    }
    if (schedule) schedule_tick(IMAGE_SYNC_REQUEST_DELAY_MS);
}

// Joins the permanently blocked keys with those whose waiting time has not passed. A slot
// "samples|42" yields the key "42" for the scope "samples"; slots of the other scope fail the
// prefix test.
std::set<std::string> ImageSync::skipped_keys(const std::string& scope) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> keys = scope == "tech_pack" ? blocked_styles_ : blocked_ids_;
    auto now = std::chrono::steady_clock::now();
    std::string prefix = scope + "|";
    for (const auto& [key, backoff] : backoff_)
        if (key.rfind(prefix, 0) == 0 && backoff.not_before > now) keys.insert(key.substr(prefix.size()));
    return keys;
}

void ImageSync::run_background_image_sync_tick() {
    {
        std::lock_guard lock(mutex_);
        tick_scheduled_ = false;
        if (closed_) return;
    }
    // No new tick is scheduled here, so the chain stops while no server is in use and a later
    // request starts it again.
    if (!hooks_.server_in_use || !hooks_.server_in_use()) return;
    // The test and the setting of running_ further down take the lock separately, so ticks must
    // come from one thread for runs not to overlap.
    if (running()) {
        schedule_tick(IMAGE_SYNC_BUSY_DELAY_MS);
        return;
    }
    auto pending = pending_scopes();
    std::string scope;
    RecordList rows;
    // A scope runs when a record of it can be tried now, or when it is pending
    // with nothing left to sync (the run clears it). Records waiting after failed
    // runs never hold up the other scope.
    auto eligible = [&](const std::string& name, const RecordList& list, auto needs) {
        auto skipped = skipped_keys(name);
        bool blocked_only_any = false, now_any = false;
        {
            std::set<std::string> blocked;
            {
                std::lock_guard lock(mutex_);
                blocked = name == "tech_pack" ? blocked_styles_ : blocked_ids_;
            }
            for (const auto& r : list) {
                if (needs(r, blocked)) blocked_only_any = true;
                if (needs(r, skipped)) now_any = true;
            }
        }
        // Example: a pending scope whose one unsynced record is waiting gives now_any false and
        // blocked_only_any true, so it is passed over and stays pending. With no unsynced record
        // both are false, and the run ends as idle, which lets the finish clear the scope.
        return now_any || (pending.count(name) && !blocked_only_any);
    };
    RecordList library = hooks_.tech_pack_library ? hooks_.tech_pack_library() : RecordList{};
    if (eligible("tech_pack", library, tech_pack_row_needs_image_sync)) {
        scope = "tech_pack";
        rows = std::move(library);
    } else {
        // Samples are fetched only when tech packs have nothing to run, which gives tech packs
        // their precedence.
        RecordList samples = hooks_.sample_rows ? hooks_.sample_rows() : RecordList{};
        if (eligible("samples", samples, sample_row_needs_image_sync)) {
            scope = "samples";
            rows = std::move(samples);
        }
    }
    if (scope.empty()) {
        schedule_tick(pending.empty() ? IMAGE_SYNC_IDLE_DELAY_MS : IMAGE_SYNC_PENDING_DELAY_MS);
        return;
    }
    auto skipped = skipped_keys(scope);
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    ImageSyncHooks hooks = hooks_;
    // The mutex must be free here: with neither a worker nor a scheduler hook, the finish runs
    // before this call returns and takes the lock itself.
    hooks_.start_worker([this, scope, rows = std::move(rows), skipped, hooks] {
        ImageSyncResult result = _run_background_image_sync_worker(scope, rows, skipped, hooks);
        if (hooks.schedule_after) hooks.schedule_after(0, [this, result] { finish_background_image_sync(result); });
        else finish_background_image_sync(result);
    });
}

ImageSyncResult ImageSync::_run_background_image_sync_worker(const std::string& scope, const RecordList& rows,
                                      const std::set<std::string>& skipped, const ImageSyncHooks& hooks) {
    ImageSyncResult result{scope, "idle", "", Record::object(), ""};
    try {
        if (scope == "tech_pack") {
            auto it = std::find_if(rows.begin(), rows.end(),
                                   [&](const Record& r) { return tech_pack_row_needs_image_sync(r, skipped); });
            if (it == rows.end()) return result;
            // Set before the upload, so that an exception still leaves the finish a key to block
            // or delay.
            result.entity_key = style_key(*it);
            Record prepared = hooks.prepare_tech_pack ? hooks.prepare_tech_pack(*it) : *it;
            Record changes = build_tech_pack_image_sync_changes(*it, prepared);
            Record saved = *it;
            // With no changes or no key nothing is sent, and the unchanged record is reported as
            // saved. The finish then finds it still in need and makes a keyed record wait.
            if (!changes.empty() && !result.entity_key.empty() && hooks.save_tech_pack_patch)
                saved = hooks.save_tech_pack_patch(result.entity_key, changes);
            result.status = "saved";
            result.saved_record = saved;
        } else {
            auto it = std::find_if(rows.begin(), rows.end(),
                                   [&](const Record& r) { return sample_row_needs_image_sync(r, skipped); });
            if (it == rows.end()) return result;
            result.entity_key = sample_key(*it);
            result.saved_record = hooks.save_sample_with_uploads ? hooks.save_sample_with_uploads(*it) : *it;
            result.status = "saved";
        }
    } catch (const std::exception& error) {
        result.status = "error";
        result.error_message = error.what();
    }
    return result;
}

// Drops the slot once the record needs no more images; otherwise counts one more failed run and
// moves its next attempt back. A record without a key has no slot.
void ImageSync::note_outcome(const std::string& scope, const std::string& key, bool still_pending) {
    if (key.empty()) return;
    std::lock_guard lock(mutex_);
    std::string slot = scope + "|" + key;
    if (!still_pending) {
        backoff_.erase(slot);
        return;
    }
    Backoff& backoff = backoff_[slot];
    // The cap bounds the shift below: nine failures give 1800 * 512 / 2 = 460,800 ms, and later
    // ones keep that wait.
    backoff.failures = std::min(backoff.failures + 1, 9);
    // 1.8 s, 3.6 s, 7.2 s ... at most about 15 minutes.
    auto wait = std::chrono::milliseconds(IMAGE_SYNC_PENDING_DELAY_MS) * (1 << backoff.failures) / 2;
    backoff.not_before = std::chrono::steady_clock::now() + wait;
}

void ImageSync::finish_background_image_sync(const ImageSyncResult& result) {
    if (hooks_.closing && hooks_.closing()) return;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // Cleared before the lists are updated; while it stays true, each tick only reschedules
        // itself.
        running_ = false;
    }
    // Only texts this sync wrote are replaced, recognised by their beginnings, so a status from
    // elsewhere stays. The prefixes must match the messages built in the error branch.
    auto reset_status = [&] {
        if (!hooks_.status_text || !hooks_.set_status) return;
        std::string text = hooks_.status_text();
        if (text.rfind("Image sync pending:", 0) == 0 || text.rfind("Image sync skipped for", 0) == 0)
            hooks_.set_status(hooks_.ready_text);
    };
    if (result.status == "idle" || result.status == "saved") {
        bool tech = result.scope == "tech_pack";
        if (result.status == "saved") {
            if (tech && hooks_.put_tech_pack) hooks_.put_tech_pack(result.saved_record);
            if (!tech && hooks_.put_sample) hooks_.put_sample(result.saved_record);
            // A save without an error can still leave images missing. That counts as a failed run,
            // or the same record would be picked again at the next tick.
            bool still = tech ? tech_pack_needs_sync(result.saved_record) : sample_needs_sync(result.saved_record);
            note_outcome(result.scope, result.entity_key, still);
        }
        RecordList rows = tech ? (hooks_.tech_pack_library ? hooks_.tech_pack_library() : RecordList{})
                               : (hooks_.sample_rows ? hooks_.sample_rows() : RecordList{});
        // Looks at the refreshed lists and leaves out blocked records alone, so the scope stays
        // pending while any record waits for its next attempt.
        bool any = std::any_of(rows.begin(), rows.end(), [&](const Record& r) {
            return tech ? tech_pack_needs_sync(r) : sample_needs_sync(r);
        });
        if (!any) {
            std::lock_guard lock(mutex_);
            pending_.erase(result.scope);
        }
        reset_status();
    } else {
        bool large = too_large(result.error_message);
        {
            std::lock_guard lock(mutex_);
            if (!large) pending_.insert(result.scope);
            // A record refused for its size is blocked until shutdown instead of being retried,
            // since sending the same images again would meet the same limit.
            if (large && !result.entity_key.empty())
                (result.scope == "tech_pack" ? blocked_styles_ : blocked_ids_).insert(result.entity_key);
        }
        if (!large) note_outcome(result.scope, result.entity_key, true);
        if (!result.error_message.empty() && hooks_.set_status) {
            hooks_.set_status(large && !result.entity_key.empty()
                                  ? "Image sync skipped for " + result.entity_key + ": " + result.error_message
                                  : "Image sync pending: " + result.error_message);
        }
    }
    schedule_tick(pending_scopes().empty() ? IMAGE_SYNC_IDLE_DELAY_MS : IMAGE_SYNC_PENDING_DELAY_MS);
}

void ImageSync::shutdown() {
    // Closing and raising the generation under one lock stops queued ticks and makes the finish
    // discard a late result.
    std::lock_guard lock(mutex_);
    ++generation_;
    closed_ = true;
    pending_.clear();
    blocked_styles_.clear();
    blocked_ids_.clear();
    backoff_.clear();
    running_ = false;
    tick_scheduled_ = false;
}

}  // namespace moravel::data
