/*
 * Saves the modules' cache snapshots on a repeating timer and on request at the close. Each turn
 * collects the entries on the calling thread, then writes them on the runner or, when closing,
 * directly.
 */
#include "gui/shell/cache_autosave_service.h"

#include "data/main_ui_cache.h"
#include "gui/shell/module_load_service.h"
#include "gui/shell/moravel_app.h"

#include <map>
#include <memory>

namespace moravel::gui {

void CacheAutosaveService::schedule() {
    if (app_.app_closing()) return;
    // Calling this again restarts the wait, so one timer at most is pending.
    if (after_id_) app_.cancel_after(*after_id_);
    after_id_ = app_.schedule_root_after(interval_ms, [this] {
        // This timer has fired, so its id is dropped before scheduling again would try to cancel
        // it.
        after_id_.reset();
        if (app_.app_closing()) return;
        run_turn(false);
        schedule();
    });
}

bool CacheAutosaveService::run_turn(bool closing) {
    std::shared_ptr<data::MainUiCache> cache = app_.shared_main_ui_cache();
    if (!cache) return false;
    // A load running now would write its own entry; a snapshot could overwrite it with older rows.
    if (!closing && app_.loads().any_running()) return false;
    std::map<std::string, Record> snapshot;
    for (const auto& module : app_.modules().modules()) {
        const std::string key(module->key());
        if (!data::is_main_ui_cacheable_module(key)) continue;
        // A module that throws here is left out, and the others are still saved.
        try {
            if (std::optional<Record> payload = module->cache_snapshot(); payload && payload->is_object()) {
                snapshot[key] = cache->make_cache_entry(key, *payload);
            }
        } catch (...) {
        }
    }
    if (snapshot.empty()) return true;
    if (closing) {
        cache->flush_main_ui_session_cache_snapshot(snapshot);
        return true;
    }
    app_.runner().run(
        [cache, snapshot = std::move(snapshot)] {
            try {
                cache->flush_main_ui_session_cache_snapshot(snapshot);
            } catch (...) {}
        },
        BackgroundRunner::AtClose::Finish);
    return true;
}

}  // namespace moravel::gui
