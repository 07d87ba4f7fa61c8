// Module data loading: the loaded / loading / failed marks, tokens and waiting
// callbacks, the worker and user-interface loads over the modules' loaders,
// time-outs, cached-view hydration and the start-up thumbnail limit.
#include "core/text.h"
#include "data/main_ui_cache.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/startup.h"

#include <algorithm>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace moravel {

namespace {

// The steady clock cannot be set back or forward like the wall clock, so the difference of two
// readings is a real duration even if the system time changes during a load.
qint64 steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The unforced read of a load: a cache entry hit is flagged session_cache_hit,
// cached rows come as {cached_rows, sqlite_cache_hit}. Safe on any thread.
std::optional<Record> unforced_read(const data::MainUiCache* cache, const std::string& key, gui::UnforcedRead what) {
    // No value means a miss, and the caller then goes on to the module's own read.
    if (!cache) return std::nullopt;
    if (what == gui::UnforcedRead::PayloadEntry) {
        std::optional<Record> entry = cache->load_main_ui_session_cache(key);
        if (entry) (*entry)["session_cache_hit"] = true;
        return entry;
    }
    if (what == gui::UnforcedRead::RecordRows) {
        auto rows = cache->load_main_ui_local_cache_records(key);
        // No rows at all is a miss, but an empty row list still counts as a hit and yields an
        // empty cached_rows.
        if (!rows) return std::nullopt;
        Json list = Json::array();
        // Rows that are not objects are dropped, so three rows with one bare string among them
        // give a list of two.
        for (Record& row : *rows)
            if (row.is_object()) list.push_back(std::move(row));
        return Record{{"cached_rows", std::move(list)}, {"sqlite_cache_hit", true}};
    }
    return std::nullopt;
}

// The cache entry a fresh read carries back to the user-interface thread.
constexpr const char* CACHE_ENTRY_FIELD = "_main_ui_cache_entry";

// Makes sure the payload is an object, because the load writes fields such as ok and token into it
// by name. An array [1, 2] becomes {"data": [1, 2]}, while an object passes through unchanged.
Record as_map(Record value) {
    if (value.is_object()) return value;
    return Record{{"data", std::move(value)}};
}

}  // namespace

// What one started load needs, built on the user-interface thread.
struct MoravelApp::LoadPlan {
    QString status_text;
    gui::LoadRequest request;
    // Captured before the worker starts and put back into the payload, so the applier can see
    // which scope the result was read for.
    Record scope = Record::object();
    gui::UnforcedRead unforced_read = gui::UnforcedRead::Nothing;
    bool write_cache = false;
    // Without a value no timer is set, and the load stays marked as loading until its result
    // arrives.
    std::optional<int> timeout_ms;
    bool replace_running = false;
    std::optional<Record> prepared_unforced;  // an unforced read already made on this thread
    // Called on the worker, so it must not touch widgets; what it needs comes through LoadInput or
    // its own captures.
    std::function<Record(const gui::LoadInput&)> read;
    std::function<void(const Record&)> applier;
};

// A module that never started a load has token 0, so its first load gets 1.
std::uint64_t MoravelApp::module_load_token(const std::string& key) const {
    auto found = module_load_tokens_.find(key);
    return found == module_load_tokens_.end() ? 0 : found->second;
}

// An empty callback is dropped. The others go through a zero timer, so the requester has returned
// before its callback runs.
void MoravelApp::schedule_callback(LoadCallback on_complete) {
    if (on_complete) schedule_root_after(0, std::move(on_complete));
}

// Takes the list by value: callers have already emptied the stored one, so a callback that starts
// another load of the same module adds to the map and not to the list being walked. A standard
// exception from one callback is logged, and the rest still run.
void MoravelApp::run_waiting_callbacks(std::vector<LoadCallback> callbacks) {
    for (LoadCallback& callback : callbacks) {
        if (!callback) continue;
        try {
            callback();
        } catch (const std::exception& error) {
            gui::append_startup_debug_log(std::string("load callback failed: ") + error.what());
        }
    }
}

std::optional<Record> MoravelApp::read_unforced(const std::string& key, gui::UnforcedRead what) const {
    return unforced_read(main_ui_cache_.get(), key, what);
}

void MoravelApp::ensure_module_data_loaded(const std::string& key, bool force, LoadCallback on_complete) {
    gui::LoadRequest request;
    request.force = force;
    load_module_data(key, request, std::move(on_complete));
}

void MoravelApp::load_module_data(const std::string& raw_key, const gui::LoadRequest& request, LoadCallback on_complete) {
    const std::string key = trim(raw_key);
    if (key.empty()) return schedule_callback(std::move(on_complete));
    // Both marks are tested because a reload keeps the loaded mark. A request made during a reload
    // passes this exit, so on the worker path its callback waits for the new result.
    if (!request.force && module_data_loaded(key) && !module_data_loading(key)) {
        update_main_ui_loading_overlay_progress();
        return schedule_callback(std::move(on_complete));
    }
    gui::ShellModule* module = modules_.find(key);
    std::optional<gui::LoaderTraits> traits = module ? module->loader() : std::nullopt;
    // A page without data completes at once and is never marked.
    if (!traits) return schedule_callback(std::move(on_complete));
    // Branches off before the join and plan steps, because this kind of load is finished when the
    // call returns and leaves nothing to wait for.
    if (traits->thread == gui::LoadThread::UiThread) {
        load_module_on_ui_thread(key, *module, *traits, request, std::move(on_complete));
        return;
    }
    const bool replace = request.force && traits->forced == gui::ForcedWhileRunning::Replace;
    // The request joins the running load: its callback waits for that result, and its own options
    // are not used. A forced request does the same unless the module's traits say Replace.
    if (module_data_loading(key) && !replace) {
        module_load_callbacks_[key].push_back(std::move(on_complete));
        return;
    }
    // Shared because the worker and the completion step both hold it after this method has
    // returned.
    auto plan = std::make_shared<LoadPlan>();
    plan->status_text = traits->status_text_key.empty() ? QString() : t(traits->status_text_key);
    plan->request = request;
    plan->unforced_read = traits->unforced_read;
    // An applier that writes the cache itself is left out, so the entry is not written a second
    // time from here.
    plan->write_cache = !traits->applier_writes_cache && is_main_ui_cacheable_module_key(key);
    plan->timeout_ms = traits->timeout_ms;
    plan->replace_running = replace;
    // The hydration's read serves the first unforced load; a forced load drops it.
    if (auto memo = startup_unforced_reads_.find(key); memo != startup_unforced_reads_.end()) {
        // A remembered miss leaves prepared_unforced empty, and the worker then does the cache
        // lookup itself.
        if (!request.force) plan->prepared_unforced = std::move(memo->second);
        startup_unforced_reads_.erase(memo);
    }
    // The scope and the read function are fetched here on the user-interface thread, so the worker
    // does not have to call into the module object for them.
    try {
        const StatusOwner owner(*this, key);
        plan->scope = module->capture_load_scope(request);
        plan->read = module->module_read();
    } catch (const std::exception& error) {
        // The load cannot start: it ends failed like a load whose read failed.
        plan->read = [text = std::string(error.what())](const gui::LoadInput&) -> Record {
            throw std::runtime_error(text);
        };
        // Dropping the prepared read and forcing the load make the worker skip both cache paths
        // and reach the throwing read. Otherwise a cache hit would hide the error and the module
        // would be marked loaded.
        plan->prepared_unforced.reset();
        plan->request.force = true;
    }
    // Looks the module up again by key when the result arrives instead of holding a pointer across
    // the load. If the module's applier throws, the signal is not emitted and apply_and_mark
    // records the failure.
    plan->applier = [this, key](const Record& payload) {
        if (gui::ShellModule* target = modules_.find(key)) target->apply_module_data(payload);
        emit module_data_applied(QString::fromStdString(key));
    };
    start_module_load(key, plan, std::move(on_complete));
}

bool MoravelApp::is_main_ui_cacheable_module_key(const std::string& key) { return data::is_main_ui_cacheable_module(key); }

// Follows the same steps as load_module_data, but with the caller's loader and applier instead of
// the module's. The result is true just when this call started a worker load; when it is false,
// the callback was scheduled or joined a running load.
bool MoravelApp::start_module_data_refresh_async(const std::string& raw_key, const QString& status_text,
                                                 std::function<Record()> loader,
                                                 std::function<void(const Record&)> applier, bool silent, bool force,
                                                 LoadCallback on_complete, std::optional<int> timeout_ms) {
    const std::string key = trim(raw_key);
    if (key.empty()) {
        schedule_callback(std::move(on_complete));
        return false;
    }
    if (!force && module_data_loaded(key) && !module_data_loading(key)) {
        schedule_callback(std::move(on_complete));
        return false;
    }
    // Even a forced call joins the running load here; there is no replacing on this path.
    if (module_data_loading(key)) {
        module_load_callbacks_[key].push_back(std::move(on_complete));
        return false;
    }
    auto plan = std::make_shared<LoadPlan>();
    plan->status_text = status_text;
    plan->request.force = force;
    plan->request.silent = silent;
    // Without force, a stored session entry answers the load and the loader is not called.
    plan->unforced_read = gui::UnforcedRead::PayloadEntry;
    plan->write_cache = is_main_ui_cacheable_module_key(key);
    plan->timeout_ms = timeout_ms;
    plan->read = [loader = std::move(loader)](const gui::LoadInput&) { return loader ? loader() : Record::object(); };
    plan->applier = std::move(applier);
    return start_module_load(key, plan, std::move(on_complete));
}

bool MoravelApp::start_module_load(const std::string& key, const std::shared_ptr<LoadPlan>& plan,
                                   LoadCallback on_complete) {
    // Each start takes a new token, which is how a replaced load loses its right to finish. If
    // token 4 is running and a forced load starts as 5, the result carrying 4 is dropped on
    // arrival.
    const std::uint64_t token = module_load_token(key) + 1;
    module_load_tokens_[key] = token;
    module_data_loading_.insert(key);
    // The loaded mark is left alone, so a module being reloaded counts as loaded and loading at
    // once.
    module_data_failed_.erase(key);
    module_load_started_at_[key] = steady_now_ms();
    update_main_ui_loading_overlay_progress();
    // Added to the existing list, so callbacks that waited for a replaced load are kept and run
    // when its replacement ends.
    module_load_callbacks_[key].push_back(std::move(on_complete));
    if (!plan->request.silent && !plan->status_text.isEmpty()) {
        const StatusOwner owner(*this, key);
        set_status(plan->status_text);
    }
    if (plan->timeout_ms) {
        // The timer is not cancelled when the load ends; the captured token lets the handler
        // recognise that it is out of date.
        schedule_root_after(*plan->timeout_ms, [this, key, token] { handle_module_data_refresh_timeout(key, token); });
    }

    std::shared_ptr<data::MainUiCache> cache = main_ui_cache_;
    const std::atomic<bool>* stopping = &runner_->stopping();
    // The data snapshot is taken here, while the closure is built on the calling thread. The
    // worker reads that snapshot and not the live data_.
    auto work = [ctx = data_->snapshot(), cache, results = load_results_, stopping, plan, key, token] {
        Record payload = Record::object();
        std::optional<Record> entry;
        try {
            std::optional<Record> hit;
            if (!plan->request.force) {
                hit = plan->prepared_unforced ? plan->prepared_unforced
                                              : unforced_read(cache.get(), key, plan->unforced_read);
            }
            if (hit) {
                payload = as_map(std::move(*hit));
            } else {
                gui::LoadInput input{*ctx, cache.get(), plan->scope, plan->request, key, *results, *stopping};
                payload = plan->read ? as_map(plan->read(input)) : Record::object();
                // Written only once the result is taken (below): a late result
                // after a time-out must not become the next unforced load's answer.
                if (plan->write_cache && cache) entry = payload;
            }
            payload["ok"] = true;
        } catch (const std::exception& error) {
            // Failures travel as an ordinary payload, because the marks and the status bar must be
            // changed on the user-interface thread.
            payload = Record{{"ok", false}, {"error", std::string(error.what())}};
        } catch (...) {
            payload = Record{{"ok", false}, {"error", std::string()}};
        }
        // Written after the read, so these values replace fields of the same name in the module's
        // data. The completion step depends on module_key and token to match the result to its
        // load.
        payload["module_key"] = key;
        payload["token"] = token;
        payload["silent"] = plan->request.silent;
        payload["force"] = plan->request.force;
        payload["options"] = plan->request.options;
        payload["scope"] = plan->scope;
        if (entry && payload.value("ok", false)) payload[CACHE_ENTRY_FIELD] = std::move(*entry);
        return payload;
    };
    runner_->run(this, std::move(work), [this, plan, cache, key, token](Record payload) {
        auto found = payload.find(CACHE_ENTRY_FIELD);
        if (found != payload.end()) {
            // Moved out and erased before finishing, so the applier does not see the cache copy.
            Record entry = std::move(*found);
            payload.erase(found);
            // The same test that finishing makes, and it has to come first, because finishing
            // clears the loading mark and the entry would then not be saved.
            if (cache && token == module_load_token(key) && module_data_loading(key)) {
                runner_->run([cache, key, entry = std::move(entry)] { cache->save_main_ui_session_cache(key, entry); },
                             gui::BackgroundRunner::AtClose::Finish);
            }
        }
        finish_module_data_refresh_async(payload, plan->applier);
    }, gui::BackgroundRunner::AtClose::BreakOff);
    return true;
}

void MoravelApp::handle_module_data_refresh_timeout(const std::string& key, std::uint64_t expected_token) {
    // Does nothing if the load has already ended or a newer one has taken over the key.
    if (!module_data_loading(key) || module_load_token(key) != expected_token) return;
    // Raising the token shuts out the late result: after load 5 times out the token is 6, so a
    // payload carrying 5 no longer matches, and the next load gets 7.
    module_load_tokens_[key] = expected_token + 1;
    module_data_loading_.erase(key);
    module_data_failed_.insert(key);
    std::vector<LoadCallback> callbacks;
    callbacks.swap(module_load_callbacks_[key]);
    const qint64 started = module_load_started_at_.count(key) ? module_load_started_at_[key] : steady_now_ms();
    module_load_started_at_.erase(key);
    char seconds[32];
    // Milliseconds shown as seconds with three decimals, so 15023 becomes 15.023.
    std::snprintf(seconds, sizeof seconds, "%.3f", double(steady_now_ms() - started) / 1000.0);
    gui::append_startup_debug_log("module load timeout module=" + key + " seconds=" + seconds);
    set_status(t("warning_title") + QStringLiteral(": ") + QString::fromStdString(key) +
               QStringLiteral(" load timed out."));
    update_main_ui_loading_overlay_progress();
    run_waiting_callbacks(std::move(callbacks));
    finish_startup_preload_if_complete();
}

void MoravelApp::finish_module_data_refresh_async(const Record& payload,
                                                  const std::function<void(const Record&)>& applier) {
    const std::string key = record_trimmed(payload, "module_key");
    const auto token_field = payload.find("token");
    const std::uint64_t token =
        token_field != payload.end() && token_field->is_number_unsigned() ? token_field->get<std::uint64_t>() : 0;
    // Drops results of replaced or timed-out loads, as well as a second delivery of the same one,
    // since the first removed the loading mark.
    if (key.empty() || token != module_load_token(key) || !module_data_loading(key)) return;
    module_data_loading_.erase(key);
    std::vector<LoadCallback> callbacks;
    // Emptied before the applier runs, so a load started from inside it collects its own
    // callbacks.
    callbacks.swap(module_load_callbacks_[key]);
    const auto ok = payload.find("ok");
    // A missing or non-boolean ok counts as a failure.
    if (ok == payload.end() || !ok->is_boolean() || !ok->get<bool>()) {
        const std::string error = record_text(payload, "error");
        set_status(t("warning_title") + QStringLiteral(": ") +
                   (error.empty() ? QStringLiteral("Could not load %1.").arg(QString::fromStdString(key))
                                  : QString::fromStdString(error)));
        module_data_failed_.insert(key);
    } else {
        apply_and_mark(key, [&] {
            if (applier) applier(payload);
        });
    }
    module_load_started_at_.erase(key);
    update_main_ui_loading_overlay_progress();
    // Runs after success and failure alike, once the marks are set, so a callback can ask how the
    // load ended.
    run_waiting_callbacks(std::move(callbacks));
    finish_startup_preload_if_complete();
}

// Reads and applies in one go before returning. It sets no loading mark, takes no new token and
// starts no time-out; the callback is still deferred, as with other requests that end at once.
void MoravelApp::load_module_on_ui_thread(const std::string& key, gui::ShellModule& module,
                                          const gui::LoaderTraits& traits, const gui::LoadRequest& request,
                                          LoadCallback on_complete) {
    if (!request.silent && !traits.status_text_key.empty()) {
        const StatusOwner owner(*this, key);
        set_status(t(traits.status_text_key));
    }
    auto load = [&] {
        Record payload = Record::object();
        std::optional<Record> hit;
        auto memo = startup_unforced_reads_.find(key);
        if (memo != startup_unforced_reads_.end()) {
            // Unlike on the worker path, a remembered miss is not looked up again but leads
            // straight to the module's read.
            if (!request.force) hit = std::move(memo->second);
            startup_unforced_reads_.erase(memo);
        } else if (!request.force) {
            hit = read_unforced(key, traits.unforced_read);
        }
        const Record scope = module.capture_load_scope(request);
        if (hit) {
            payload = as_map(std::move(*hit));
        } else {
            gui::ModuleRead read = module.module_read();
            // Uses the live data_ and not a snapshot, which fits a read that runs on the thread
            // owning this object.
            gui::LoadInput input{*data_, main_ui_cache_.get(), scope, request, key, *load_results_, runner_->stopping()};
            payload = read ? as_map(read(input)) : Record::object();
            if (!traits.applier_writes_cache && main_ui_cache_ && is_main_ui_cacheable_module_key(key)) {
                main_ui_cache_->save_main_ui_session_cache(key, payload);
            }
        }
        payload["ok"] = true;
        payload["module_key"] = key;
        payload["token"] = module_load_token(key);
        payload["silent"] = request.silent;
        payload["force"] = request.force;
        payload["options"] = request.options;
        payload["scope"] = scope;
        module.apply_module_data(payload);
        emit module_data_applied(QString::fromStdString(key));
    };
    // A failure marks it failed, so the preload counts it as handled and a switch tries again.
    apply_and_mark(key, load);
    update_main_ui_loading_overlay_progress();
    schedule_callback(std::move(on_complete));
    finish_startup_preload_if_complete();
}

void MoravelApp::apply_and_mark(const std::string& key, const std::function<void()>& apply) {
    try {
        // What the applier says is its page's; a failure is for whoever looks.
        const StatusOwner owner(*this, key);
        // The loaded mark is set only if this returns. On an exception, owner is destroyed before
        // a handler runs, so the failure message is set outside the page's status scope.
        apply();
        module_data_loaded_.insert(key);
        module_data_failed_.erase(key);
        return;
    } catch (const std::exception& error) {
        set_status(t("warning_title") + QStringLiteral(": ") + QString::fromStdString(error.what()));
    } catch (...) {
        set_status(t("warning_title") + QStringLiteral(": ") + QString::fromStdString(key));
    }
    module_data_failed_.insert(key);
}

// ---------------------------------------------------------------- hydration and thumbnails

void MoravelApp::hydrate_cached_module_view_if_blank(const std::string& key) {
    gui::ShellModule* module = modules_.find(key);
    if (!module) return;
    try {
        std::optional<gui::LoaderTraits> traits = module->loader();
        // A list that already shows something is left alone, so cached rows cannot overwrite newer
        // ones.
        if (!module->view_blank()) return;
        std::optional<Record> cached;
        if (traits) {
            auto memo = startup_unforced_reads_.find(key);
            if (memo != startup_unforced_reads_.end()) {
                // Copied and not moved, because the module's first load still has to take this
                // entry.
                cached = memo->second;
            } else {
                cached = read_unforced(key, traits->unforced_read);
                // The first load of the module reuses this read instead of parsing the entry again.
                if (!module_data_loaded(key) && !module_data_loading(key)) startup_unforced_reads_[key] = cached;
            }
        }
        // Also called with no value, after a miss or for a module without a loader, so the module
        // decides what to show then.
        module->hydrate_view(cached);
    } catch (...) {
        // The list stays as it was.
    }
}

bool MoravelApp::has_startup_thumbnail_limit(const std::string& key) const {
    const gui::ModuleDescriptor* described = modules_.descriptor(key);
    return described && described->startup_thumbnail_limit;
}

std::optional<int> MoravelApp::get_startup_thumbnail_render_limit(const std::string& key) const {
    // No value means no limit, which is the case for every module once the preload is not running.
    if (!startup_preload_running_ || !has_startup_thumbnail_limit(key)) return std::nullopt;
    return std::max(0, STARTUP_THUMBNAIL_LIMIT);
}

void MoravelApp::note_startup_thumbnail_render_state(const std::string& key, int total_rows, int rendered_rows) {
    if (!has_startup_thumbnail_limit(key)) return;
    // With 40 rows and 10 rendered the module is remembered for a later redraw; with 10 of 10 it
    // is forgotten again.
    if (rendered_rows < total_rows) startup_limited_thumbnail_modules_.insert(key);
    else startup_limited_thumbnail_modules_.erase(key);
}

void MoravelApp::refresh_module_thumbnails_if_limited(const std::string& key) {
    // The mark is removed before the redraw, so a second call does nothing, and a redraw that
    // reports a limited state again can set it anew.
    if (!startup_limited_thumbnail_modules_.erase(key)) return;
    if (gui::ShellModule* module = modules_.find(key)) {
        try {
            module->redraw_thumbnails();
        } catch (...) {
        }
    }
}

std::optional<AfterId> MoravelApp::schedule_root_after_idle(std::function<void()> fn) {
    // A zero timer runs once the events already queued are handled.
    return schedule_root_after(0, std::move(fn));
}

}  // namespace moravel
