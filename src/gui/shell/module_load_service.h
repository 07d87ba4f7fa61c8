#pragma once
// The modules' data loads of one session: the loaded / loading / failed marks,
// tokens and waiting callbacks, the worker and user-interface loads over the
// modules' loaders, time-outs, the cached view of a blank page, the start-up
// thumbnail limit and the manual refresh (Refresh button and F5).
#include "core/record.h"
#include "gui/shell/module_registry.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class ModuleLoadService {
public:
    static constexpr int STARTUP_THUMBNAIL_LIMIT = 10;
    // Runs once, when the load was applied, failed or timed out; a request with
    // nothing to do schedules it with delay 0.
    using LoadCallback = std::function<void()>;

    explicit ModuleLoadService(MoravelApp& app);
    ~ModuleLoadService();
    ModuleLoadService(const ModuleLoadService&) = delete;
    ModuleLoadService& operator=(const ModuleLoadService&) = delete;

    // Loads a module's data once per session; `force` reads the data source
    // again. A key without a loader (a page without data) completes at once.
    void ensure_loaded(const std::string& key, bool force = false, LoadCallback on_complete = {});
    // The same with the module's own request options and the silent flag.
    void load(const std::string& key, const LoadRequest& request, LoadCallback on_complete = {});
    // The generic worker load for a module's extra loads: `loader` runs on a
    // worker and must use only what it holds by value; `applier` gets the
    // payload on this thread. True when a new load started.
    bool start_refresh(const std::string& key, const QString& status_text, std::function<Record()> loader,
                       std::function<void(const Record&)> applier, bool silent = false, bool force = false,
                       LoadCallback on_complete = {}, std::optional<int> timeout_ms = MODULE_LOAD_TIMEOUT_MS);
    void handle_timeout(const std::string& key, std::uint64_t expected_token);

    bool loaded(const std::string& key) const { return loaded_.count(key) > 0; }
    bool loading(const std::string& key) const { return loading_.count(key) > 0; }
    bool failed(const std::string& key) const { return failed_.count(key) > 0; }
    // Why the module's last load failed, in the user's words ("" when it did not).
    std::string failure(const std::string& key) const {
        auto it = failures_.find(key);
        return failed(key) && it != failures_.end() ? it->second : std::string();
    }
    bool any_running() const { return !loading_.empty(); }
    const std::set<std::string>& running() const { return loading_; }
    std::uint64_t load_token(const std::string& key) const;
    // A module whose load could not even start counts as handled.
    void mark_failed(const std::string& key) { failed_.insert(key); }

    // Fills a blank module list at once from memory or the cache.
    void hydrate_if_blank(const std::string& key);
    // While the preload runs: how many rows of a list get a thumbnail (none: no limit), and how many did.
    bool has_thumbnail_limit(const std::string& key) const;
    std::optional<int> thumbnail_render_limit(const std::string& key) const;
    void note_thumbnail_render_state(const std::string& key, int total_rows, int rendered_rows);
    void refresh_thumbnails_if_limited(const std::string& key);

    // The Refresh button and F5: the shown page read again, a filtered page's selection kept.
    void refresh_current_module();
    bool manual_refresh_in_progress() const { return manual_refresh_in_progress_; }

private:
    struct LoadPlan;
    // The page's title in the current language ("module_<key>_title"), else the key.
    QString module_title(const std::string& key) const;
    bool start(const std::string& key, const std::shared_ptr<LoadPlan>& plan, LoadCallback on_complete);
    void finish(const Record& payload, const std::function<void(const Record&)>& applier, std::uint64_t read_mark);
    void load_on_ui_thread(const std::string& key, ShellModule& module, const LoaderTraits& traits,
                           const LoadRequest& request, LoadCallback on_complete);
    void run_waiting(std::vector<LoadCallback> callbacks);
    // Runs `apply`; marks the module loaded, or failed with the failure in the status bar.
    void apply_and_mark(const std::string& key, const std::function<void()>& apply);
    void schedule_callback(LoadCallback on_complete);
    std::optional<Record> read_unforced(const std::string& key, UnforcedRead what) const;
    // After a load ended: the loading window's progress and the preload's end.
    void after_load_ended();
    void finish_manual_refresh(const Json& selection, bool filtered);

    MoravelApp& app_;
    std::set<std::string> loaded_;
    std::set<std::string> loading_;
    std::set<std::string> failed_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, std::uint64_t> tokens_;
    std::map<std::string, std::vector<LoadCallback>> callbacks_;
    std::map<std::string, qint64> started_at_;
    std::set<std::string> thumbnail_limited_;
    // The current module's unforced read made for its first hydration, kept
    // for its initial load so the start reads that entry once.
    std::map<std::string, std::optional<Record>> unforced_reads_;
    bool manual_refresh_in_progress_ = false;
};

}  // namespace moravel::gui
