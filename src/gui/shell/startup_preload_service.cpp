/*
 * Loads the shown page's module first and then the other permitted preloadable modules one at a
 * time, driven by delayed callbacks instead of a loop. start leads to initial_step, whose
 * completion callback or stale check hands over to the background step, and that step reschedules
 * itself while the preload runs. Which modules are done is not remembered here: each step asks the
 * load service again. running_ goes from true to false once, and step_after_id_ holds the pending
 * background step so that start_background does not add a second one.
 */
#include "gui/shell/startup_preload_service.h"

#include "data/main_ui_cache.h"
#include "gui/shell/app_update_service.h"
#include "gui/shell/main_window.h"
#include "gui/shell/module_load_service.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/startup.h"

#include <algorithm>

namespace moravel::gui {

namespace {

bool is_listed(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string preload_joined(const std::set<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) text += (text.empty() ? "" : ",") + key;
    return text;
}

}  // namespace

// Without a main window the list is empty, which is_complete takes as done and progress as 100
// percent.
std::vector<std::string> StartupPreloadService::module_keys() const {
    std::vector<std::string> keys;
    MainWindow* window = app_.main_window();
    if (!window) return keys;
    const std::vector<std::string>& allowed = window->allowed_module_order();
    // Only modules that can load: a key without a loader would never end loaded or failed.
    const std::vector<std::string> preloadable = app_.modules().keys_with(&ModuleDescriptor::preload);
    // The current module passes the same test as the others, so a shown page without a loader is
    // left out and cannot hold up the end.
    auto wanted = [&](const std::string& key) {
        if (!is_listed(preloadable, key) || !is_listed(allowed, key)) return false;
        ShellModule* module = app_.modules().find(key);
        return module && module->loader().has_value();
    };
    const std::string& current = window->current_module();
    if (wanted(current)) keys.push_back(current);
    // The current key is skipped because it already stands first; listed twice, it would count
    // twice in progress.
    for (const std::string& key : allowed)
        if (key != current && wanted(key)) keys.push_back(key);
    return keys;
}

bool StartupPreloadService::is_complete() const {
    const ModuleLoadService& loads = app_.loads();
    for (const std::string& key : module_keys()) {
        // A module being loaded again is still unfinished even if it also counts as loaded or
        // failed.
        if (loads.loading(key)) return false;
        // A failure counts as handled, so one broken module does not keep the preload open.
        if (!loads.loaded(key) && !loads.failed(key)) return false;
    }
    return true;
}

std::pair<int, QString> StartupPreloadService::progress() const {
    const std::vector<std::string> keys = module_keys();
    if (keys.empty()) return {100, app_.t("main_ui_loading_message")};
    const ModuleLoadService& loads = app_.loads();
    int handled = 0, loading = 0;
    std::string first_loading;
    for (const std::string& key : keys) {
        if (loads.loaded(key) || loads.failed(key)) ++handled;
        if (loads.loading(key)) {
            ++loading;
            if (first_loading.empty()) first_loading = key;
        }
    }
    // A module still loading counts as 0.35 of a handled one. With 10 modules, 4 handled and 1
    // loading, 4.35 / 10 * 48 is 20.88, cut to 20, which gives 68.
    int percentage = 48 + static_cast<int>((handled + 0.35 * loading) / double(keys.size()) * 48);
    // Handled modules that load again add to the sum: 2 of 2 handled with 1 loading would give
    // 104, held here at 98.
    percentage = std::clamp(percentage, 48, 98);
    // The formula alone stops at 96 when everything is handled, so the full 100 is set separately
    // and only while nothing loads.
    if (handled == int(keys.size()) && loading == 0) percentage = 100;
    QString message = first_loading.empty()
                          ? app_.t("main_ui_loading_message")
                          : app_.t("main_ui_loading_module", {{"module", app_.t("menu_" + first_loading).toStdString()}});
    return {percentage, message};
}

void StartupPreloadService::start() {
    app_.schedule_root_after(initial_delay_ms, [this] { initial_step(); });
}

void StartupPreloadService::initial_step() {
    // A user-interface load during the construction may have ended the preload already.
    MainWindow* window = app_.main_window();
    if (app_.app_closing() || !window || !running_) return;
    const std::string current = window->current_module();
    append_startup_debug_log("initial preload start module=" + current);
    app_.show_main_ui_loading_overlay();
    app_.loads().hydrate_if_blank(current);
    // This callback and the stale check below lead to the same two calls, finish_if_complete and
    // then start_background, which does nothing while a step is pending.
    app_.loads().ensure_loaded(current, false, [this] { initial_finish(); });
    app_.schedule_root_after(stale_check_ms, [this] { finish_initial_if_stale(); });
}

void StartupPreloadService::initial_finish() {
    MainWindow* window = app_.main_window();
    if (app_.app_closing() || !window) return;
    // Read again instead of carried over from initial_step, since another page may be shown by
    // now.
    const std::string current = window->current_module();
    append_startup_debug_log("initial preload finish module=" + current);
    app_.loads().hydrate_if_blank(current);
    app_.loads().refresh_thumbnails_if_limited(current);
    // finish_if_complete also returns true when the preload ended earlier, so no background step
    // is scheduled then.
    if (!finish_if_complete()) start_background();
}

void StartupPreloadService::finish_initial_if_stale() {
    MainWindow* window = app_.main_window();
    if (app_.app_closing() || !running_ || !window) return;
    const std::set<std::string>& running = app_.loads().running();
    const std::string current = window->current_module();
    append_startup_debug_log("initial preload timeout release overlay modules=" + preload_joined(running) +
                             " pending=" + (app_.loads().loading(current) ? current : std::string()));
    // While a load runs, only the progress is refreshed and the check comes back after another
    // interval. Once nothing runs it goes on as initial_finish does, so the preload moves on even
    // if the initial callback did not come.
    if (!running.empty()) {
        app_.update_main_ui_loading_overlay_progress();
        app_.schedule_root_after(stale_check_ms, [this] { finish_initial_if_stale(); });
        return;
    }
    if (!finish_if_complete()) start_background();
}

void StartupPreloadService::start_background() {
    if (app_.app_closing() || !running_ || step_after_id_) return;
    step_after_id_ = app_.schedule_root_after(background_delay_ms, [this] { run_background_step(); });
}

void StartupPreloadService::run_background_step() {
    // The id belongs to the callback now running. Cleared first, it cannot be cancelled as if
    // still pending by finish_if_complete.
    step_after_id_.reset();
    if (app_.app_closing()) return;
    auto next = [this](int ms) { step_after_id_ = app_.schedule_root_after(ms, [this] { run_background_step(); }); };
    ModuleLoadService& loads = app_.loads();
    // The preload gives way to a load in progress, whoever asked for it, and looks again after the
    // longer busy delay.
    if (loads.any_running()) return next(busy_delay_ms);
    std::string pick;
    for (const std::string& key : module_keys()) {
        if (!loads.loaded(key) && !loads.loading(key) && !loads.failed(key)) {
            pick = key;
            break;
        }
    }
    // No module left to pick should mean the end; if is_complete still disagrees, the step keeps
    // polling.
    if (pick.empty()) {
        if (finish_if_complete()) return;
        app_.update_main_ui_loading_overlay_progress();
        return next(step_delay_ms);
    }
    // Kept and put back after the call, so a status text set while the load starts does not stay
    // on screen.
    const QString status = app_.status_text();
    try {
        loads.ensure_loaded(pick, false);
    } catch (const std::exception& error) {
        append_startup_debug_log("preload step failed module=" + pick + ": " + error.what());
        // Without this mark the key could be picked again at every step and is_complete would not
        // become true.
        loads.mark_failed(pick);
    }
    app_.set_status(status);
    app_.update_main_ui_loading_overlay_progress();
    // The preload may have ended inside the load (a user-interface load).
    if (running_) next(step_delay_ms);
}

bool StartupPreloadService::finish_if_complete() {
    if (!running_) return true;
    if (!is_complete()) return false;
    // Set before the calls below, so a nested call reached from them returns at once and the
    // closing work is done a single time.
    running_ = false;
    if (step_after_id_) app_.cancel_after(*step_after_id_);
    step_after_id_.reset();
    append_startup_debug_log("startup preload complete");
    // An entry read ahead for a page that did not read it is of no further use.
    if (const auto& cache = app_.shared_main_ui_cache()) cache->drop_read_ahead();
    if (MainWindow* window = app_.main_window()) app_.loads().refresh_thumbnails_if_limited(window->current_module());
    emit app_.startup_preload_finished();
    app_.updates().run_startup_check();
    return true;
}

}  // namespace moravel::gui
