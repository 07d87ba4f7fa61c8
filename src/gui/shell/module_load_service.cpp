/*
 * Fills the module pages with data, reading on a worker or on the user-interface thread as a
 * module's loader traits say, and hands the payload to the module to apply. A worker load passes
 * from load() or start_refresh() to start(), which gives it a token, and ends in finish() or
 * handle_timeout(), whichever comes first; the later one finds the token or the loading mark
 * changed and does nothing. Callers that join a running load wait in a queue per key and are
 * called when it ends, failed or not. The work on the runner touches none of the maps kept per
 * key; it has its own plan, a data snapshot and shared pointers.
 */
#include "gui/shell/module_load_service.h"

#include "core/record_room.h"
#include "core/text.h"
#include "data/main_ui_cache.h"
#include "data/record_store.h"
#include "gui/shell/main_window.h"
#include "gui/shell/latency_probe_service.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/notification_service.h"
#include "gui/shell/startup.h"
#include "gui/shell/startup_preload_service.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include <chrono>
#include <cstdio>

namespace moravel::gui {

namespace {

// A steady clock is not moved by changes of the system time, so the difference of two readings is
// a true duration; a single reading means nothing as a date.
qint64 steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The fields a load adds to its payload (ok, module_key, token, silent, force,
// options, scope and the cache entry).
constexpr std::size_t LOAD_FIELDS = 8;

// The unforced read of a load: a cache entry hit is flagged session_cache_hit,
// cached rows come as {cached_rows, sqlite_cache_hit}. Safe on any thread.
std::optional<Record> unforced_read(const data::MainUiCache* cache, const std::string& key, UnforcedRead what) {
    // An empty result means no hit here and below, and the caller goes on to the module's own
    // read.
    if (!cache) return std::nullopt;
    if (what == UnforcedRead::PayloadEntry) {
        std::optional<Record> entry = cache->load_main_ui_session_cache(key);
        if (entry) {
            // Room for nine keys: the flag set next and the eight that the load adds later.
            reserve_record_keys(*entry, 1 + LOAD_FIELDS);
            (*entry)["session_cache_hit"] = true;
        }
        return entry;
    }
    if (what == UnforcedRead::RecordRows) {
        // A list that is present but empty still counts as a hit, so the page gets zero
        // cached_rows and no fresh read follows.
        auto rows = cache->load_main_ui_local_cache_records(key);
        if (!rows) return std::nullopt;
        Json list = Json::array();
        for (Record& row : *rows)
            if (row.is_object()) list.push_back(std::move(row));
        return Record{{"cached_rows", std::move(list)}, {"sqlite_cache_hit", true}};
    }
    return std::nullopt;
}

// The cache entry a fresh read carries back to the user-interface thread.
constexpr const char* CACHE_ENTRY_FIELD = "_main_ui_cache_entry";

// The load sets its fields by name, so the payload must be an object. A read that returns [1,2]
// becomes {"data": [1,2]}; a null becomes {"data": null}.
Record as_map(Record value) {
    if (value.is_object()) return value;
    return Record{{"data", std::move(value)}};
}

}  // namespace

// What one started load needs, built on the user-interface thread.
struct ModuleLoadService::LoadPlan {
    // Empty means that the load starts without a status line.
    QString status_text;
    LoadRequest request;
    Record scope = Record::object();
    UnforcedRead unforced_read = UnforcedRead::Nothing;
    bool write_cache = false;
    // Without a value no timer is set, and the load stays marked as running until its result comes
    // back.
    std::optional<int> timeout_ms;
    bool replace_running = false;
    std::optional<Record> prepared_unforced;  // an unforced read already made on this thread
    // For a load through start() this runs on the worker, so what it needs of the page has to be
    // in the scope beforehand.
    std::function<Record(const LoadInput&)> read;
    std::function<void(const Record&)> applier;
};

ModuleLoadService::ModuleLoadService(MoravelApp& app) : app_(app) {}

ModuleLoadService::~ModuleLoadService() = default;

// A key that was never started has token 0, so its first load gets 1 and a payload without a
// usable token, read as 0, cannot match it.
std::uint64_t ModuleLoadService::load_token(const std::string& key) const {
    auto found = tokens_.find(key);
    return found == tokens_.end() ? 0 : found->second;
}

// Goes through the application's scheduler instead of a direct call, so a load that ends at once
// does not run the callback inside its caller.
void ModuleLoadService::schedule_callback(LoadCallback on_complete) {
    if (on_complete) app_.schedule_root_after(0, std::move(on_complete));
}

// Works on a list already taken out of callbacks_, so a callback may start a load of the same key
// and queue there without disturbing this loop. A std::exception from one callback is logged and
// the rest still run.
void ModuleLoadService::run_waiting(std::vector<LoadCallback> callbacks) {
    for (LoadCallback& callback : callbacks) {
        if (!callback) continue;
        try {
            callback();
        } catch (const std::exception& error) {
            append_startup_debug_log(std::string("load callback failed: ") + error.what());
        }
    }
}

std::optional<Record> ModuleLoadService::read_unforced(const std::string& key, UnforcedRead what) const {
    return unforced_read(app_.shared_main_ui_cache().get(), key, what);
}

void ModuleLoadService::ensure_loaded(const std::string& key, bool force, LoadCallback on_complete) {
    LoadRequest request;
    request.force = force;
    load(key, request, std::move(on_complete));
}

// Decides in this order: nothing to do, no loader, load on this thread, join the running load, or
// start a new one. In each case on_complete is scheduled, queued or passed on.
void ModuleLoadService::load(const std::string& raw_key, const LoadRequest& request, LoadCallback on_complete) {
    const std::string key = trim(raw_key);
    if (key.empty()) return schedule_callback(std::move(on_complete));
    // A loaded page that is being read again does not take this way out; its caller waits for the
    // newer result.
    if (!request.force && loaded(key) && !loading(key)) {
        app_.update_main_ui_loading_overlay_progress();
        return schedule_callback(std::move(on_complete));
    }
    ShellModule* module = app_.modules().find(key);
    std::optional<LoaderTraits> traits = module ? module->loader() : std::nullopt;
    // A page without data completes at once and is never marked.
    if (!traits) return schedule_callback(std::move(on_complete));
    // Comes before the check for a running load because a load on this thread is over when the
    // call returns and is never joined.
    if (traits->thread == LoadThread::UiThread) {
        load_on_ui_thread(key, *module, *traits, request, std::move(on_complete));
        return;
    }
    // Under Replace a forced load starts beside the running one. If that one has token 4, start()
    // sets 5 and finish() drops the payload carrying 4; the callbacks already queued stay and run
    // when load 5 ends.
    const bool replace = request.force && traits->forced == ForcedWhileRunning::Replace;
    if (loading(key) && !replace) {
        callbacks_[key].push_back(std::move(on_complete));
        return;
    }
    auto plan = std::make_shared<LoadPlan>();
    plan->status_text = traits->status_text_key.empty() ? QString() : app_.t(traits->status_text_key);
    plan->request = request;
    plan->unforced_read = traits->unforced_read;
    // An applier that writes the cache itself must not have its entry written a second time from
    // here.
    plan->write_cache = !traits->applier_writes_cache && data::is_main_ui_cacheable_module(key);
    plan->timeout_ms = traits->timeout_ms;
    plan->replace_running = replace;
    // The hydration's read serves the first unforced load; a forced load drops it.
    if (auto memo = unforced_reads_.find(key); memo != unforced_reads_.end()) {
        if (!request.force) plan->prepared_unforced = std::move(memo->second);
        unforced_reads_.erase(memo);
    }
    try {
        const MoravelApp::StatusOwner owner(app_, key);
        // Captured once, before the worker starts, so the read and the applier see the same scope
        // even if the page changes meanwhile.
        plan->scope = module->capture_load_scope(request);
        plan->read = module->module_read();
    } catch (const std::exception& error) {
        // The load cannot start: it ends failed like a load whose read failed.
        plan->read = [text = std::string(error.what())](const LoadInput&) -> Record {
            throw std::runtime_error(text);
        };
        // Both this and the force flag are needed: with a cached answer or an unforced request the
        // worker would never reach the throwing read, and the failure would be hidden.
        plan->prepared_unforced.reset();
        plan->request.force = true;
    }
    // Looks the module up again when the payload arrives. The signal follows the apply, so
    // listeners see the new data, and an applier that throws sends none.
    plan->applier = [this, key](const Record& payload) {
        if (ShellModule* target = app_.modules().find(key)) target->apply_module_data(payload);
        emit app_.module_data_applied(QString::fromStdString(key));
    };
    start(key, plan, std::move(on_complete));
}

// Returns true only when this call started a load of its own. On a joined load the given loader
// and applier are dropped and only on_complete is kept.
bool ModuleLoadService::start_refresh(const std::string& raw_key, const QString& status_text,
                                                 std::function<Record()> loader,
                                                 std::function<void(const Record&)> applier, bool silent, bool force,
                                                 LoadCallback on_complete, std::optional<int> timeout_ms) {
    const std::string key = trim(raw_key);
    if (key.empty()) {
        schedule_callback(std::move(on_complete));
        return false;
    }
    // Same rule as in load(): an unforced call for a page that is loaded and idle reads nothing.
    if (!force && loaded(key) && !loading(key)) {
        schedule_callback(std::move(on_complete));
        return false;
    }
    // Unlike load(), a forced call joins the running load too and never replaces it.
    if (loading(key)) {
        callbacks_[key].push_back(std::move(on_complete));
        return false;
    }
    auto plan = std::make_shared<LoadPlan>();
    plan->status_text = status_text;
    plan->request.force = force;
    plan->request.silent = silent;
    plan->unforced_read = UnforcedRead::PayloadEntry;
    plan->write_cache = data::is_main_ui_cacheable_module(key);
    plan->timeout_ms = timeout_ms;
    // Without a loader the payload is an empty object, which still ends as a successful load.
    plan->read = [loader = std::move(loader)](const LoadInput&) { return loader ? loader() : Record::object(); };
    plan->applier = std::move(applier);
    return start(key, plan, std::move(on_complete));
}

// Marks the key as loading and queues the callback before the work is handed over, since finish()
// and handle_timeout() ignore a key without that mark.
bool ModuleLoadService::start(const std::string& key, const std::shared_ptr<LoadPlan>& plan,
                                   LoadCallback on_complete) {
    // Each start takes the next number, which makes the result of any earlier load of this key
    // stale.
    const std::uint64_t token = load_token(key) + 1;
    tokens_[key] = token;
    loading_.insert(key);
    failed_.erase(key);
    started_at_[key] = steady_now_ms();
    app_.update_main_ui_loading_overlay_progress();
    // An empty callback may be queued as well; run_waiting() skips it.
    callbacks_[key].push_back(std::move(on_complete));
    if (!plan->request.silent && !plan->status_text.isEmpty()) {
        const MoravelApp::StatusOwner owner(app_, key);
        app_.set_status(plan->status_text);
    }
    if (plan->timeout_ms) {
        // The timer is not cancelled when the load ends, so it carries the token: a timer set for
        // load 3 does nothing once load 4 runs.
        app_.schedule_root_after(*plan->timeout_ms, [this, key, token] { handle_timeout(key, token); });
    }

    std::shared_ptr<data::MainUiCache> cache = app_.shared_main_ui_cache();
    // A plain pointer to the runner's own flag, so the runner has to outlive the work that reads
    // it.
    const std::atomic<bool>* stopping = &app_.runner().stopping();
    // The read runs meanwhile: a save the stores take before it lands is newer than its rows.
    const std::uint64_t read_mark = data::RecordStore::change_mark();
    // The captures are made here, on the calling thread: the worker reads from the snapshot, and
    // the shared pointers keep the cache and the results alive until it is done.
    auto work = [ctx = app_.data().snapshot(), cache, results = app_.shared_load_results(), stopping, plan, key, token] {
        Record payload = Record::object();
        std::optional<Record> entry;
        try {
            std::optional<Record> hit;
            if (!plan->request.force) {
                hit = plan->prepared_unforced ? plan->prepared_unforced
                                              : unforced_read(cache.get(), key, plan->unforced_read);
            }
            // A hit leaves the entry empty, so what came from the cache is not written back to it.
            if (hit) {
                payload = as_map(std::move(*hit));
            } else {
                LoadInput input{*ctx, cache.get(), plan->scope, plan->request, key, *results, *stopping};
                payload = plan->read ? as_map(plan->read(input)) : Record::object();
                // Written only once the result is taken (below): a late result
                // after a time-out must not become the next unforced load's answer.
                if (plan->write_cache && cache) entry = payload;
            }
            // The entry was copied before this point, so the cache stores the module's data
            // without the token, scope and other fields of this one load.
            reserve_record_keys(payload, LOAD_FIELDS);
            payload["ok"] = true;
        } catch (const std::exception& error) {
            // A failed read becomes an ordinary payload with ok false, so finish() still runs,
            // clears the loading mark and calls the waiting callbacks.
            payload = Record{{"ok", false}, {"error", std::string(error.what())}};
        } catch (...) {
            // There is no text to pass on here; finish() shows "-" for an empty error.
            payload = Record{{"ok", false}, {"error", std::string()}};
        }
        payload["module_key"] = key;
        // Stored as an unsigned number, the only kind finish() accepts as a token.
        payload["token"] = token;
        payload["silent"] = plan->request.silent;
        payload["force"] = plan->request.force;
        payload["options"] = plan->request.options;
        payload["scope"] = plan->scope;
        // The entry travels inside the payload, and only with a read that succeeded.
        if (entry && payload.value("ok", false)) payload[CACHE_ENTRY_FIELD] = std::move(*entry);
        return payload;
    };
    app_.runner().run(&app_, std::move(work), [this, plan, cache, key, token, read_mark](Record payload) {
        auto found = payload.find(CACHE_ENTRY_FIELD);
        if (found != payload.end()) {
            // Taken out before finish(), so the applier does not see or copy this second set of
            // the rows.
            Record entry = std::move(*found);
            payload.erase(found);
            // Has to be tested before finish() clears the loading mark. A replaced or timed-out
            // load fails the test and its entry is dropped.
            if (cache && token == load_token(key) && loading(key)) {
                // Saved in work of its own, which keeps the write off this thread; the cache is
                // captured so that it lives until the save is done.
                app_.runner().run([cache, key, entry = std::move(entry)] { cache->save_main_ui_session_cache(key, entry); },
                             BackgroundRunner::AtClose::Finish);
            }
        }
        finish(payload, plan->applier, read_mark);
    }, BackgroundRunner::AtClose::BreakOff);
    return true;
}

// Ends the wait, not the read: the worker goes on and its late payload is dropped in finish().
void ModuleLoadService::handle_timeout(const std::string& key, std::uint64_t expected_token) {
    if (!loading(key) || load_token(key) != expected_token) return;
    // Moving the token on makes the late result stale even if a new load has begun: load 3 times
    // out, the token becomes 4, and the next load runs as 5.
    tokens_[key] = expected_token + 1;
    loading_.erase(key);
    failed_.insert(key);
    failures_[key] = app_.t("module_load_timed_out", {{"module", module_title(key).toStdString()}}).toStdString();
    std::vector<LoadCallback> callbacks;
    // The swap empties the queue first, so a callback that loads the same key again queues for
    // that new load and is not called now.
    callbacks.swap(callbacks_[key]);
    // Without a recorded start the log shows about 0 seconds.
    const qint64 started = started_at_.count(key) ? started_at_[key] : steady_now_ms();
    started_at_.erase(key);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(steady_now_ms() - started) / 1000.0);
    append_startup_debug_log("module load timeout module=" + key + " seconds=" + seconds);
    app_.set_status(app_.t("module_load_timed_out", {{"module", module_title(key).toStdString()}}));
    app_.update_main_ui_loading_overlay_progress();
    // Runs after the marks and the queue are cleared, so a callback sees the key as failed and
    // idle and may load it again.
    run_waiting(std::move(callbacks));
    app_.preload().finish_if_complete();
}

void ModuleLoadService::finish(const Record& payload, const std::function<void(const Record&)>& applier,
                               std::uint64_t read_mark) {
    const std::string key = record_trimmed(payload, "module_key");
    const auto token_field = payload.find("token");
    const std::uint64_t token =
        token_field != payload.end() && token_field->is_number_unsigned() ? token_field->get<std::uint64_t>() : 0;
    // Drops a payload whose load was replaced or has timed out, before any state changes; its
    // callbacks were already run or belong to the newer load.
    if (key.empty() || token != load_token(key) || !loading(key)) return;
    loading_.erase(key);
    std::vector<LoadCallback> callbacks;
    callbacks.swap(callbacks_[key]);
    const auto ok = payload.find("ok");
    // Only a boolean true counts as success; a missing or differently typed ok is a failure.
    if (ok == payload.end() || !ok->is_boolean() || !ok->get<bool>()) {
        // The rows read before stay on the page; the line says what failed.
        std::string error = record_text(payload, "error");
        if (error.empty()) error = "-";
        app_.set_status(app_.t("module_load_failed", {{"module", module_title(key).toStdString()}, {"error", error}}));
        failed_.insert(key);
        failures_[key] = error;
    } else {
        // Goes through apply_and_mark(), so a payload that was read well but cannot be applied
        // also ends as failed.
        apply_and_mark(key, [&] {
            const data::RecordStore::ReadSince since(read_mark);
            if (applier) applier(payload);
        });
    }
    started_at_.erase(key);
    app_.update_main_ui_loading_overlay_progress();
    run_waiting(std::move(callbacks));
    app_.preload().finish_if_complete();
}

// The whole load happens inside this call, without a loading mark, new token or time limit, so
// there is nothing to join or to outdate.
void ModuleLoadService::load_on_ui_thread(const std::string& key, ShellModule& module,
                                          const LoaderTraits& traits, const LoadRequest& request,
                                          LoadCallback on_complete) {
    if (!request.silent && !traits.status_text_key.empty()) {
        const MoravelApp::StatusOwner owner(app_, key);
        app_.set_status(app_.t(traits.status_text_key));
    }
    auto load = [&] {
        Record payload = Record::object();
        std::optional<Record> hit;
        auto memo = unforced_reads_.find(key);
        // A remembered read may itself be a miss. It then leaves hit empty and the module's read
        // follows, without asking the cache a second time.
        if (memo != unforced_reads_.end()) {
            if (!request.force) hit = std::move(memo->second);
            unforced_reads_.erase(memo);
        } else if (!request.force) {
            hit = read_unforced(key, traits.unforced_read);
        }
        // Captured inside the lambda so that an exception here is also caught and marked by
        // apply_and_mark().
        const Record scope = module.capture_load_scope(request);
        if (hit) {
            payload = as_map(std::move(*hit));
        } else {
            ModuleRead read = module.module_read();
            LoadInput input{app_.data(), app_.shared_main_ui_cache().get(), scope, request, key, app_.load_results(), app_.runner().stopping()};
            payload = read ? as_map(read(input)) : Record::object();
            data::MainUiCache* cache = app_.shared_main_ui_cache().get();
            if (!traits.applier_writes_cache && cache && data::is_main_ui_cacheable_module(key)) {
                // Saved before the load's own fields are added and before the applier runs, so the
                // entry holds only the read's data.
                cache->save_main_ui_session_cache(key, payload);
            }
        }
        reserve_record_keys(payload, LOAD_FIELDS);
        payload["ok"] = true;
        payload["module_key"] = key;
        // The number of the key's last worker load, or 0 if there was none; this load takes none
        // of its own.
        payload["token"] = load_token(key);
        payload["silent"] = request.silent;
        payload["force"] = request.force;
        payload["options"] = request.options;
        payload["scope"] = scope;
        module.apply_module_data(payload);
        emit app_.module_data_applied(QString::fromStdString(key));
    };
    // A failure marks it failed, so the preload counts it as handled and a switch tries again.
    apply_and_mark(key, load);
    app_.update_main_ui_loading_overlay_progress();
    // Scheduled rather than called, so the caller's code after load() runs before its callback
    // does.
    schedule_callback(std::move(on_complete));
    app_.preload().finish_if_complete();
}

// Runs the apply step of both kinds of load and lets no exception out, so the callers can go on to
// their callbacks and the preload check.
void ModuleLoadService::apply_and_mark(const std::string& key, const std::function<void()>& apply) {
    try {
        // What the applier says is its page's; a failure is for whoever looks.
        const MoravelApp::StatusOwner owner(app_, key);
        apply();
        // Reached only when the apply step returned, so a half-applied page is not newly marked as
        // loaded.
        loaded_.insert(key);
        failed_.erase(key);
        return;
    } catch (const std::exception& error) {
        app_.set_status(app_.t("module_load_failed", {{"module", module_title(key).toStdString()}, {"error", std::string(error.what())}}));
        failures_[key] = error.what();
    } catch (...) {
        app_.set_status(app_.t("module_load_failed", {{"module", module_title(key).toStdString()}, {"error", "-"}}));
        failures_[key] = "-";
    }
    failed_.insert(key);
}

// ---------------------------------------------------------------- hydration and thumbnails

void ModuleLoadService::hydrate_if_blank(const std::string& key) {
    ShellModule* module = app_.modules().find(key);
    if (!module) return;
    try {
        std::optional<LoaderTraits> traits = module->loader();
        // Only a blank view is filled, so cached rows never replace what the page already shows.
        if (!module->view_blank()) return;
        std::optional<Record> cached;
        if (traits) {
            auto memo = unforced_reads_.find(key);
            if (memo != unforced_reads_.end()) {
                // A copy, because the remembered read still has to serve the first load.
                cached = memo->second;
            } else {
                cached = read_unforced(key, traits->unforced_read);
                // The first load of the module reuses this read instead of parsing the entry again.
                if (!loaded(key) && !loading(key)) unforced_reads_[key] = cached;
            }
        }
        // Also called on a miss or for a module without a loader, then with an empty value.
        module->hydrate_view(cached);
    } catch (...) {
        // The list stays as it was.
    }
}

bool ModuleLoadService::has_thumbnail_limit(const std::string& key) const {
    const ModuleDescriptor* described = app_.modules().descriptor(key);
    return described && described->startup_thumbnail_limit;
}

std::optional<int> ModuleLoadService::thumbnail_render_limit(const std::string& key) const {
    // No value means no limit, which differs from 0, a limit of no thumbnails.
    if (!app_.startup_preload_running() || !has_thumbnail_limit(key)) return std::nullopt;
    return std::max(0, STARTUP_THUMBNAIL_LIMIT);
}

void ModuleLoadService::note_thumbnail_render_state(const std::string& key, int total_rows, int rendered_rows) {
    // Only the modules that declare the limit are tracked. With 200 rows and 50 drawn the key is
    // noted; a later pass that draws all 200 removes it.
    if (!has_thumbnail_limit(key)) return;
    if (rendered_rows < total_rows) thumbnail_limited_.insert(key);
    else thumbnail_limited_.erase(key);
}

void ModuleLoadService::refresh_thumbnails_if_limited(const std::string& key) {
    // erase() tells whether the key was noted, and clears it before the redraw, so the redraw can
    // note the key again through note_thumbnail_render_state().
    if (!thumbnail_limited_.erase(key)) return;
    if (ShellModule* module = app_.modules().find(key)) {
        try {
            module->redraw_thumbnails();
        } catch (...) {
        }
    }
}


// ---------------------------------------------------------------- manual refresh

QString ModuleLoadService::module_title(const std::string& key) const {
    // A title that comes back equal to its text key counts as missing, and the module key is shown
    // instead: "module_abc_title" gives "abc".
    QString title = app_.t("module_" + key + "_title");
    return title == QString::fromStdString("module_" + key + "_title") ? QString::fromStdString(key) : title;
}

void ModuleLoadService::refresh_current_module() {
    MainWindow* window = app_.main_window();
    // One manual refresh at a time: the flag stays set until finish_manual_refresh(), also while a
    // worker load is under way.
    if (manual_refresh_in_progress_ || app_.app_closing() || !window) return;
    manual_refresh_in_progress_ = true;
    if (QPushButton* button = window->refresh_button()) button->setEnabled(false);
    const std::string key = window->current_module();
    ShellModule* module = app_.modules().find(key);
    bool filtered = false;
    Json selection;
    if (module) {
        try {
            filtered = module->is_filtered_for_manual_refresh();
            // The selection is kept only for a filtered page; for the others it stays null and is
            // not restored.
            if (filtered) selection = module->capture_selection();
        } catch (...) {
            selection = Json();
        }
    }
    QString title = app_.t("module_" + key + "_title");
    // Falls back to the application's title here, where module_title() would give the bare key.
    if (title == QString::fromStdString("module_" + key + "_title")) title = app_.t("app_title");
    const QString refresh_text = app_.t("refresh") + QStringLiteral(": ") + title;
    app_.set_status(refresh_text);

    std::optional<LoaderTraits> traits = module ? module->loader() : std::nullopt;
    // Holds the key and selection by value because it may run long after this call. If the user
    // has moved to another page meanwhile, the selection is dropped, as it would be applied to the
    // wrong list.
    auto done = [this, key, selection, filtered] {
        MainWindow* shown = app_.main_window();
        if (shown && shown->current_module() == key) finish_manual_refresh(selection, filtered);
        else finish_manual_refresh(Json(), false);
    };
    try {
        // A module that returns true has taken the refresh over and must call done itself; until
        // then the button stays disabled.
        if (module && module->run_own_refresh(done)) return;
        if (traits && traits->thread == LoadThread::Worker) {
            LoadRequest request;
            request.force = true;
            request.options = module->manual_refresh_options(filtered);
            load(key, request, done);
            return;
        }
        // Loads on this thread, so it is over when load() returns and needs no callback; the
        // finish at the end of this method serves it.
        if (traits) {
            LoadRequest request;
            request.force = true;
            request.options = module->manual_refresh_options(filtered);
            load(key, request);
        }
        app_.set_status(refresh_text);
    } catch (const std::exception& error) {
        app_.set_status(app_.t("module_load_failed", {{"module", module_title(key).toStdString()}, {"error", std::string(error.what())}}));
    }
    // Reached by a load on this thread, by a page without a loader and after an exception, so the
    // button is released in these cases too.
    finish_manual_refresh(selection, filtered);
}

// Frees the refresh button and brings the bell and the server latency up to date, whether the load
// succeeded or failed.
void ModuleLoadService::finish_manual_refresh(const Json& selection, bool filtered) {
    MainWindow* window = app_.main_window();
    if (app_.app_closing() || !window) return;
    if (filtered) {
        if (ShellModule* module = app_.modules().find(window->current_module())) {
            // A selection that cannot be restored must not keep the steps below from enabling the
            // button again.
            try {
                module->restore_selection(selection);
            } catch (...) {
            }
        }
    }
    manual_refresh_in_progress_ = false;
    if (QPushButton* button = window->refresh_button()) button->setEnabled(true);
    app_.notifications().refresh();
    app_.latency().measure_server_async(false);
}

}  // namespace moravel::gui
