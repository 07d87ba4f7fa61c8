#pragma once
// What every feature module gives the shell. The application object creates
// the modules in the fixed attaching order and owns them; the main window asks
// each for its page and relabels it at every change of language.
//
// A module with data declares its loader (loader()); the application object
// keeps the loaded / loading / failed marks, tokens and waiting callbacks and
// runs the load:
//   1. capture_load_scope() on the user-interface thread: copies of every
//      in-memory list the read needs, and the scope of a filtered refresh;
//   2. unless forced, the loader's unforced read (cache entry or cached rows);
//   3. otherwise the module_read() function over those copies, on a worker
//      (or in place for a user-interface load);
//   4. apply_module_data() with the payload on the user-interface thread.
#include "core/record.h"
#include "gui/shell/load_results.h"
#include "gui/shell/module_descriptor.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace moravel::data {
class DataContext;
class MainUiCache;
}  // namespace moravel::data

namespace moravel::gui {

struct ListStateDescriptor;

inline constexpr int MODULE_LOAD_TIMEOUT_MS = 30000;

// What an unforced load takes before it reads the data source.
enum class UnforcedRead {
    PayloadEntry,  // the module's cache entry: a hit is the payload, with session_cache_hit true
    RecordRows,    // the module's cached rows: a hit gives {cached_rows, sqlite_cache_hit true}
    Nothing,       // always reads the data source
};

enum class LoadThread {
    Worker,    // read_module_data runs on a worker thread
    UiThread,  // read and apply run in place, within the request
};

// What a forced request does while a load of the module runs.
enum class ForcedWhileRunning {
    Join,     // it waits for the running load; its callback runs when that load ends
    Replace,  // a new load starts; the older result is dropped, its callbacks wait for the new one
};

struct LoaderTraits {
    LoadThread thread = LoadThread::Worker;
    UnforcedRead unforced_read = UnforcedRead::PayloadEntry;
    // A worker load still running after this is marked failed and its late result dropped.
    std::optional<int> timeout_ms = MODULE_LOAD_TIMEOUT_MS;
    ForcedWhileRunning forced = ForcedWhileRunning::Join;
    // False: the read's result is written as the module's cache entry (from the
    // worker). True: the applier writes the entry itself; nothing is written for it.
    bool applier_writes_cache = false;
    // Text key of the status shown when a load starts ("Loading Costing..."); empty: none.
    std::string status_text_key;
};

struct LoadRequest {
    bool force = false;   // skips the unforced read: the data source is read
    bool silent = false;  // no status text from the load
    // The module's own request options (a filtered refresh, style codes...).
    Record options = Record::object();
};

// What the read gets. Everything here is a copy or thread-safe: a read touches
// nothing else of the application or the module.
struct LoadInput {
    const data::DataContext& data;     // a context of its own over copied settings
    const data::MainUiCache* cache;    // the account's cache (reads and writes are thread-safe), or none
    const Record& scope;               // what capture_load_scope took
    const LoadRequest& request;
    const std::string& module_key;
    LoadResults& results;              // the application's store of typed results
    const std::atomic<bool>& stopping; // set when the close begins: a long read may end early

    // Parks a typed result for the applier (see LoadResults); the read returns this.
    template <typename T>
    Record park(T value) const {
        return results.park(module_key, std::move(value));
    }
};

using ModuleRead = std::function<Record(const LoadInput&)>;

class ShellModule {
public:
    virtual ~ShellModule() = default;

    // One of the sidebar's module keys.
    virtual std::string_view key() const = 0;
    // What the shell knows of the module (see module_descriptor.h); its key is key().
    virtual ModuleDescriptor descriptor() const { return {}; }
    // Fills the page's content frame once; widgets are created without texts,
    // which translate() sets.
    virtual void build_page(QWidget* content) = 0;
    // Sets every text in the current language. Only relabels: chosen keys,
    // typed input and rows on screen stay as they are.
    virtual void translate() = 0;

    // ---- optional hooks; the defaults mean "this module has none"

    // Where the list's filter, sort and extra rows live, for the UI state.
    virtual ListStateDescriptor* list_state() { return nullptr; }

    // ---- data loading

    // None: a page without data; a request for it completes at once, unmarked.
    virtual std::optional<LoaderTraits> loader() const { return std::nullopt; }
    // User-interface thread, when a load starts: copies of what the read needs.
    virtual Record capture_load_scope(const LoadRequest& request) { return Record::object(); }
    // The read from the data source, run on a worker for worker loads. It may
    // outlive the module (Log out does not wait for a slow server), so it uses
    // only its input and what it holds by value, never the module. What it
    // throws fails the load with its text. A result that is not a map becomes
    // {"data": result}. None: the payload holds no data.
    virtual ModuleRead module_read() const { return {}; }
    // User-interface thread: makes the payload the module's data. The payload
    // is the read's result or the cache hit, with ok, module_key, token,
    // silent, force, options (the request's), scope (the captured one) and
    // session_cache_hit / sqlite_cache_hit on a hit.
    // What it throws shows after warning_title and marks the module failed.
    virtual void apply_module_data(const Record& payload) {}

    // Cached-view hydration: whether the list is blank, and filling it from
    // rows in memory or `cached` (the unforced read's answer, or none). Never
    // marks the module loaded.
    virtual bool view_blank() const { return false; }
    virtual void hydrate_view(const std::optional<Record>& cached) {}

    // The entry the cache autosave writes for this module, when it has data.
    virtual std::optional<Record> cache_snapshot() const { return std::nullopt; }

    // Redraws the list with every thumbnail, after the start-up limit cut it short.
    virtual void redraw_thumbnails() {}

    // ---- manual refresh (Refresh button and F5)

    // Whether the list shows a filtered view; only then is the selection kept.
    virtual bool is_filtered_for_manual_refresh() const { return false; }
    // The identity of the selected row (see row_identity), or null.
    virtual Json capture_selection() const { return Json(); }
    // Selects the first row of the filtered list with that identity; clears the
    // selection when none has it (or the identity is null).
    virtual void restore_selection(const Json& identity) {}
    // Options of the forced load of a manual refresh (a filtered refresh...).
    virtual Record manual_refresh_options(bool filtered) { return Record::object(); }
    // A refresh command of the module's own instead of the forced load (a
    // search refresh): true when it took the refresh and will call `done` once.
    virtual bool run_own_refresh(const std::function<void()>& done) { return false; }

    // The module's own status line, when it shows one.
    virtual std::optional<QString> status_line() const { return std::nullopt; }
};

// ---- selection by identity

// The values of `keys` in `row`, each as trimmed text ("" when absent); a
// list value stays a list of texts, compared element by element.
Json row_identity(const Record& row, const std::vector<std::string>& keys);
// The position of the first row whose identity equals `identity`.
std::optional<std::size_t> find_row_by_identity(const std::vector<Record>& rows, const std::vector<std::string>& keys,
                                                const Json& identity);

}  // namespace moravel::gui
