// The start-up preload with its loading window, the update check before the
// window closes, the manual refresh (Refresh button and F5) and the cache
// autosave.
#include "core/text.h"
#include "core/version.h"
#include "data/app_update.h"
#include "data/main_ui_cache.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/splash.h"
#include "gui/shell/startup.h"

#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace moravel {

namespace {

bool is_listed(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string preload_joined(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) text += (text.empty() ? "" : ",") + key;
    return text;
}

}  // namespace

// ---------------------------------------------------------------- preload order and progress

std::vector<std::string> MoravelApp::startup_preload_module_keys() const {
    // The result fixes the load order: the current module first, then the others in the user's
    // order. With no window it is empty, which the completion test below takes as complete.
    std::vector<std::string> keys;
    if (!window_) return keys;
    const std::vector<std::string>& allowed = window_->allowed_module_order();
    // Only modules that can load: a key without a loader would never end loaded or failed.
    const std::vector<std::string> preloadable = modules_.keys_with(&gui::ModuleDescriptor::preload);
    auto wanted = [&](const std::string& key) {
        if (!is_listed(preloadable, key) || !is_listed(allowed, key)) return false;
        gui::ShellModule* module = modules_.find(key);
        return module && module->loader().has_value();
    };
    const std::string& current = window_->current_module();
    if (wanted(current)) keys.push_back(current);
    for (const std::string& key : allowed)
        if (key != current && wanted(key)) keys.push_back(key);
    return keys;
}

bool MoravelApp::startup_preload_is_complete() const {
    for (const std::string& key : startup_preload_module_keys()) {
        // Tested before the loaded state, so a module that is being loaded again still holds the
        // preload open. A failed module counts as settled, otherwise one failure would keep the
        // loading window up for good.
        if (module_data_loading(key)) return false;
        if (!module_data_loaded(key) && !module_data_failed(key)) return false;
    }
    return true;
}

std::pair<int, QString> MoravelApp::get_startup_preload_progress() const {
    const std::vector<std::string> keys = startup_preload_module_keys();
    if (keys.empty()) return {100, t("main_ui_loading_message")};
    int handled = 0, loading = 0;
    std::string first_loading;
    for (const std::string& key : keys) {
        if (module_data_loaded(key) || module_data_failed(key)) ++handled;
        if (module_data_loading(key)) {
            ++loading;
            if (first_loading.empty()) first_loading = key;
        }
    }
    // The preload fills the range from 48 to 96, and a running load counts as 35 percent of a
    // finished one. With four modules, one finished and one running, (1 + 0.35) / 4 * 48 = 16.2,
    // so 64 is shown.
    int percentage = 48 + static_cast<int>((handled + 0.35 * loading) / double(keys.size()) * 48);
    // A module can be both loaded and loading again, which would push the sum past 96; four loaded
    // with one reloading gives 100, cut to 98. Only when nothing is running does the next line
    // allow 100.
    percentage = std::clamp(percentage, 48, 98);
    if (handled == int(keys.size()) && loading == 0) percentage = 100;
    QString message = first_loading.empty()
                          ? t("main_ui_loading_message")
                          : t("main_ui_loading_module", {{"module", t("menu_" + first_loading).toStdString()}});
    return {percentage, message};
}

void MoravelApp::update_main_ui_loading_overlay_progress(std::optional<int> percentage, std::optional<QString> message) {
    if (!splash_) return;
    // A caller may give just one of the two values; the other is taken from the present preload
    // state, and a given one is kept.
    if (!percentage || !message) {
        auto [value, text] = get_startup_preload_progress();
        if (!percentage) percentage = value;
        if (!message) message = text;
    }
    splash_->show_progress(std::clamp(*percentage, 0, 100), *message);
}

gui::StartupSplash* MoravelApp::loading_window() const { return splash_.data(); }

void MoravelApp::show_main_ui_loading_overlay() {
    if (app_closing_ || !startup_preload_running_) return;
    if (!splash_) {
        // The splash is gone (closed by the user): the application shows its own window.
        auto* own = new gui::StartupSplash(texts_.current_language(), window_.data());
        // The constructor fills in built-in texts, so the title and message are replaced by the
        // application's own before the window is shown.
        own->set_texts(t("main_ui_loading_title"), t("main_ui_loading_message"));
        splash_ = own;
    }
    gui::center_window(splash_.data(), gui::LOADING_POPUP_WIDTH, gui::LOADING_POPUP_HEIGHT);
    splash_->show();
    splash_->raise();
    update_main_ui_loading_overlay_progress();
}

// ---------------------------------------------------------------- preload

void MoravelApp::preload_initial_module_data() {
    schedule_root_after(preload_initial_delay_ms, [this] { initial_preload_step(); });
}

void MoravelApp::initial_preload_step() {
    // A user-interface load during the construction may have ended the preload already.
    if (app_closing_ || !window_ || !startup_preload_running_) return;
    const std::string current = window_->current_module();
    gui::append_startup_debug_log("initial preload start module=" + current);
    show_main_ui_loading_overlay();
    hydrate_cached_module_view_if_blank(current);
    ensure_module_data_loaded(current, false, [this] { initial_preload_finish(); });
    // A second way forward beside the completion callback above: if that has not moved the preload
    // on by then, the check does. Both may fire, which the guards in the functions they call allow
    // for.
    schedule_root_after(preload_stale_check_ms, [this] { finish_initial_module_preload_if_stale(); });
}

void MoravelApp::initial_preload_finish() {
    if (app_closing_ || !window_) return;
    const std::string current = window_->current_module();
    gui::append_startup_debug_log("initial preload finish module=" + current);
    hydrate_cached_module_view_if_blank(current);
    refresh_module_thumbnails_if_limited(current);
    // False means modules are still open, and the background steps take over. If the preload had
    // already ended, the call returns true and no step is scheduled.
    if (!finish_startup_preload_if_complete()) start_background_module_preload();
}

void MoravelApp::finish_initial_module_preload_if_stale() {
    if (app_closing_ || !startup_preload_running_ || !window_) return;
    std::vector<std::string> running(module_data_loading_.begin(), module_data_loading_.end());
    const std::string current = window_->current_module();
    gui::append_startup_debug_log("initial preload timeout release overlay modules=" + preload_joined(running) +
                                  " pending=" + (module_data_loading(current) ? current : std::string()));
    // While any load is running the window is not released: the progress is refreshed and the same
    // check is set again. The background steps start only once nothing runs.
    if (!running.empty()) {
        update_main_ui_loading_overlay_progress();
        schedule_root_after(preload_stale_check_ms, [this] { finish_initial_module_preload_if_stale(); });
        return;
    }
    if (!finish_startup_preload_if_complete()) start_background_module_preload();
}

void MoravelApp::start_background_module_preload() {
    // A pending timer id means a step is already scheduled. Without this test the completion
    // callback and the stale check could start two chains of steps side by side.
    if (app_closing_ || !startup_preload_running_ || startup_preload_after_id_) return;
    startup_preload_after_id_ = schedule_root_after(preload_background_delay_ms, [this] { run_background_module_preload_step(); });
}

void MoravelApp::run_background_module_preload_step() {
    // The timer has fired, so its id is dropped first; a stale id would block
    // start_background_module_preload and be cancelled later for nothing.
    startup_preload_after_id_.reset();
    if (app_closing_) return;
    auto next = [this](int ms) {
        startup_preload_after_id_ = schedule_root_after(ms, [this] { run_background_module_preload_step(); });
    };
    // Modules are loaded one after another: while any load runs, whoever started it, this step
    // only waits and tries again.
    if (any_module_load_running()) return next(preload_busy_delay_ms);
    std::string pick;
    // The keys are read afresh at each step, so a change of the current module or of the permitted
    // ones takes effect at the next pick.
    for (const std::string& key : startup_preload_module_keys()) {
        if (!module_data_loaded(key) && !module_data_loading(key) && !module_data_failed(key)) {
            pick = key;
            break;
        }
    }
    if (pick.empty()) {
        if (finish_startup_preload_if_complete()) return;
        update_main_ui_loading_overlay_progress();
        return next(preload_step_delay_ms);
    }
    // The status line is saved and put back after the load is started, so that a background load
    // does not replace the text the user was reading.
    const QString status = status_text_;
    try {
        ensure_module_data_loaded(pick, false);
    } catch (const std::exception& error) {
        gui::append_startup_debug_log("preload step failed module=" + pick + ": " + error.what());
        // Marked as failed so that the next step does not pick the same module again, and so that
        // the preload can still complete.
        module_data_failed_.insert(pick);
    }
    set_status(status);
    update_main_ui_loading_overlay_progress();
    // The preload may have ended inside the load (a user-interface load).
    if (startup_preload_running_) next(preload_step_delay_ms);
}

bool MoravelApp::finish_startup_preload_if_complete() {
    // True means the preload is over, whether it ends now or ended earlier; callers use it to stop
    // scheduling.
    if (!startup_preload_running_) return true;
    if (!startup_preload_is_complete()) return false;
    // Cleared before the signal and the update check, so a call that comes back in from there
    // returns at the top and the end is not announced twice.
    startup_preload_running_ = false;
    if (startup_preload_after_id_) cancel_after(*startup_preload_after_id_);
    startup_preload_after_id_.reset();
    gui::append_startup_debug_log("startup preload complete");
    if (window_) refresh_module_thumbnails_if_limited(window_->current_module());
    emit startup_preload_finished();
    run_startup_update_manifest_check_before_ready();
    return true;
}

// ---------------------------------------------------------------- update check

void MoravelApp::run_startup_update_manifest_check_before_ready() {
    // The check runs once per application object. Its paths lead to
    // finalize_main_ui_loading_overlay_when_ready, directly when no check is wanted and otherwise
    // after the result has been handled.
    if (startup_update_manifest_check_started_) return;
    startup_update_manifest_check_started_ = true;
    const Record settings = data_ ? data_->server_settings() : server_settings_;
    const auto auto_check = settings.find("auto_check_updates");
    // Checking is on by default: a missing setting or one that is not a boolean counts as yes, and
    // only an explicit false turns it off.
    const bool checks = auto_check == settings.end() || !auto_check->is_boolean() || auto_check->get<bool>();
    std::string mode = record_trimmed(settings, "data_mode");
    if (mode.empty()) mode = "local";
    // An empty mode was set to "local" above, so an installation without a data mode makes no
    // update request.
    if (!checks || mode == "local") return finalize_main_ui_loading_overlay_when_ready();

    const QString checking = t("online_setup_checking_updates");
    update_main_ui_loading_overlay_progress(98, checking);
    // The same verified check as Check Updates: an unsigned, foreign, plain-HTTP
    // or older manifest must not light the header button either.
    runner_->run([post = runner_->poster(this), this, settings, public_key = update_public_key] {
        const auto started = std::chrono::steady_clock::now();
        const Record result =
            domain::check_signed_update_manifest(settings, APP_VERSION, APP_RELEASE_CHANNEL, public_key);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The checking message stays for at least about 800 ms: a check that took 300 ms waits 500
        // more, one that took 1200 ms does not wait.
        const int delay = std::max<int>(0, 800 - static_cast<int>(took.count()));
        post([this, result, delay] {
            schedule_root_after(delay, [this, result] {
                set_update_app_button_state(result);
                // A missing field or one that is not a boolean reads as false, so an incomplete
                // result is reported as a failed check and never as an available update.
                const auto flag = [&](const char* key) {
                    auto it = result.find(key);
                    return it != result.end() && it->is_boolean() && it->get<bool>();
                };
                if (flag("ok") && flag("update_available")) {
                    std::string version = record_trimmed(result, "remote_version");
                    QStringList lines{t("online_setup_update_available",
                                        {{"version", version.empty() ? std::string(APP_VERSION) : version}})};
                    for (const char* key : {"download_url", "notes"}) {
                        std::string value = record_trimmed(result, key);
                        if (!value.empty()) lines << QString::fromStdString(value);
                    }
                    set_status(lines.join(QLatin1Char('\n')));
                } else if (!flag("ok")) {
                    std::string message = record_trimmed(result, "message");
                    set_status(message.empty() ? t("online_setup_update_failed") : QString::fromStdString(message));
                }
                finalize_main_ui_loading_overlay_when_ready();
            });
        });
    });
}

// ---------------------------------------------------------------- manual refresh

void MoravelApp::refresh_current_module() {
    // A second press or F5 during a refresh is dropped here. The flag is released in
    // finish_manual_refresh, so each path below has to reach that function, at once or through the
    // callback.
    if (manual_refresh_in_progress_ || app_closing_ || !window_) return;
    manual_refresh_in_progress_ = true;
    if (QPushButton* button = window_->refresh_button()) button->setEnabled(false);
    const std::string key = window_->current_module();
    gui::ShellModule* module = modules_.find(key);
    bool filtered = false;
    Json selection;
    if (module) {
        try {
            filtered = module->is_filtered_for_manual_refresh();
            if (filtered) selection = module->capture_selection();
        } catch (...) {
            // A module that cannot give its selection is still refreshed. If it had already
            // reported a filter, filtered stays true and an empty selection is passed on.
            selection = Json();
        }
    }
    QString title = t("module_" + key + "_title");
    // A title equal to its own text key is taken as missing, and the application's title is used
    // instead.
    if (title == QString::fromStdString("module_" + key + "_title")) title = t("app_title");
    const QString refresh_text = t("refresh") + QStringLiteral(": ") + title;
    set_status(refresh_text);

    std::optional<gui::LoaderTraits> traits = module ? module->loader() : std::nullopt;
    // The user may change modules while the load runs. The selection belongs to the module that
    // was refreshed, so it is restored only if that one is still current; the refresh is closed in
    // either case.
    auto done = [this, key, selection, filtered] {
        if (window_ && window_->current_module() == key) finish_manual_refresh(selection, filtered);
        else finish_manual_refresh(Json(), false);
    };
    try {
        // A module that returns true has taken the refresh over and closes it through the
        // callback; returning here prevents it from being closed twice.
        if (module && module->run_own_refresh(done)) return;
        if (traits && traits->thread == gui::LoadThread::Worker) {
            gui::LoadRequest request;
            request.force = true;
            request.options = module->manual_refresh_options(filtered);
            // The load ends later, so the callback closes the refresh. Falling through would
            // enable the button again while the worker is still busy.
            load_module_data(key, request, done);
            return;
        }
        if (traits) {
            gui::LoadRequest request;
            request.force = true;
            request.options = module->manual_refresh_options(filtered);
            // This load gets no callback; the refresh is closed directly at the end of the
            // function, and the same holds for a module without a loader.
            load_module_data(key, request);
        }
        set_status(refresh_text);
    } catch (const std::exception& error) {
        // The error goes to the status line and the code then runs on to the finish, so a failed
        // refresh does not leave the button disabled.
        set_status(t("warning_title") + QStringLiteral(": ") + QString::fromStdString(error.what()));
    }
    finish_manual_refresh(selection, filtered);
}

void MoravelApp::finish_manual_refresh(const Json& selection, bool filtered) {
    if (app_closing_ || !window_) return;
    if (filtered) {
        if (gui::ShellModule* module = modules_.find(window_->current_module())) {
            try {
                // The selection is a convenience: a failure to restore it is ignored so that the
                // flag and the button are still released below.
                module->restore_selection(selection);
            } catch (...) {
            }
        }
    }
    manual_refresh_in_progress_ = false;
    if (QPushButton* button = window_->refresh_button()) button->setEnabled(true);
    refresh_notifications();
    measure_server_latency_async(false);
}

// ---------------------------------------------------------------- cache autosave

void MoravelApp::schedule_main_ui_session_cache_autosave() {
    if (app_closing_) return;
    // Cancelling the earlier timer keeps a single chain running, however often this is called;
    // each call also starts the interval anew.
    if (cache_autosave_after_id_) cancel_after(*cache_autosave_after_id_);
    cache_autosave_after_id_ = schedule_root_after(cache_autosave_interval_ms, [this] {
        cache_autosave_after_id_.reset();
        if (app_closing_) return;
        run_main_ui_session_cache_autosave_turn(false);
        // Set again only after the turn has finished, so turns do not overlap in this chain. A
        // turn skipped because of a running load is simply tried at the next interval.
        schedule_main_ui_session_cache_autosave();
    });
}

// Returns false when there is no cache or a load is in the way, and true when the turn was carried
// out, even if no module had anything to save. With closing set, running loads do not hold it
// back.
bool MoravelApp::run_main_ui_session_cache_autosave_turn(bool closing) {
    if (!main_ui_cache_) return false;
    // A load running now would write its own entry; a snapshot could overwrite it with older rows.
    if (!closing && any_module_load_running()) return false;
    std::map<std::string, Record> snapshot;
    for (const auto& module : modules_.modules()) {
        const std::string key(module->key());
        if (!data::is_main_ui_cacheable_module(key)) continue;
        try {
            // Modules without a payload or with one that is not an object are left out, and an
            // exception leaves out just the module that threw it; the others are still saved.
            if (std::optional<Record> payload = module->cache_snapshot(); payload && payload->is_object()) {
                snapshot[key] = main_ui_cache_->make_cache_entry(key, *payload);
            }
        } catch (...) {
        }
    }
    if (snapshot.empty()) return true;
    if (closing) {
        // At closing the snapshot is written on the spot, so it is done when this function
        // returns.
        main_ui_cache_->flush_main_ui_session_cache_snapshot(snapshot);
        return true;
    }
    // The task holds its own share of the cache, which therefore lives until the write ends, even
    // if the application lets go of it first. The snapshot is moved into the task, so the worker
    // does not touch the modules.
    std::shared_ptr<data::MainUiCache> cache = main_ui_cache_;
    runner_->run(
        [cache, snapshot = std::move(snapshot)] {
            try {
                cache->flush_main_ui_session_cache_snapshot(snapshot);
            } catch (...) {}
        },
        gui::BackgroundRunner::AtClose::Finish);
    return true;
}

}  // namespace moravel
