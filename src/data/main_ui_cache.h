#pragma once
// The main-UI cache: a small SQLite file beside the local store holding each
// module's list rows (record store) and cache entry (payload store), so lists
// fill at once after start-up. Data is valid only for the source it came from:
// the data mode, both base URLs and the signed-in account. Nothing here reports
// a failure: a failed read is a miss, a failed write keeps the earlier data.
#include "core/record.h"
#include "data/context.h"
#include "core/task_runner.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

inline constexpr const char* MAIN_UI_CACHE_DIR_NAME = "main_ui_local_cache";
inline constexpr const char* MAIN_UI_CACHE_FILE_NAME = "main_ui_cache.sqlite3";
inline constexpr int MAIN_UI_CACHE_AUTOSAVE_INTERVAL_MS = 300000;

// The modules whose cache entries the payload store keeps.
const std::vector<std::string>& main_ui_cacheable_modules();
bool is_main_ui_cacheable_module(std::string_view module_key);

// The first non-blank of record_id, item_id, style_code, po_number and id,
// else the row's 1-based position in its list.
std::string local_cache_record_key(const Record& row, std::size_t position);

// The in-memory lists a snapshot is taken from (copies, taken on the UI thread).
struct MainUiModuleData {
    RecordList order_versions;  // enriched order versions
    RecordList all_orders;      // purchase-order style rows
    RecordList costing_data;
    RecordList costing_items;
    RecordList tech_pack_library;
    std::vector<std::string> tech_pack_hidden_styles;
    RecordList tech_pack_rows;
    RecordList bom_source_items;  // as last read from the data source
    RecordList bom_items;         // as the BOM list shows them
    RecordList history_rows;
    RecordList production_rows;
    std::optional<bool> samples_hide_done_styles;  // once the check box exists
    RecordList hr_employee_rows;
    RecordList hr_attendance_rows;
    RecordList sample_rows;
};

// A module's cache entry read by one cache object for another of the same
// file: the source it was read for, and the entry (none: a miss).
struct MainUiCacheReadAhead {
    std::filesystem::path file;
    std::string module_key;
    Record source_context;
    std::optional<Record> payload;
};

class MainUiCache {
public:
    // `data_dir`: the data folder; `account_email`: the signed-in user, whose
    // cache this is (another account of the machine never reads it);
    // `writes`: the lane of its background writes (none: they run at once).
    MainUiCache(const DataContext& ctx, std::filesystem::path data_dir, std::string account_email,
                TaskLane writes = {});
    ~MainUiCache();
    MainUiCache(const MainUiCache&) = delete;
    MainUiCache& operator=(const MainUiCache&) = delete;

    // Creates the folder, the file and its tables; failures are ignored.
    void init_main_ui_local_cache_db();
    std::filesystem::path database_path() const { return db_file_; }

    // Sign-in's "Refresh Server Data": every read of the session misses, writes go on.
    void set_refresh_server_data_on_startup(bool on) { refresh_server_data_ = on; }

    const std::string& get_main_ui_boot_session_id() const { return session_id_; }
    // {api_base_url, data_mode, shared_files_base_url, user_email}, trimmed,
    // the URLs without trailing "/".
    Record get_main_ui_cache_source_context() const;
    // SHA-256 (hex) of the context as sorted JSON with every non-ASCII character escaped.
    std::string get_main_ui_cache_source_signature() const;

    // Record store.
    std::optional<RecordList> load_main_ui_local_cache_records(std::string_view module_key) const;
    void save_main_ui_local_cache_records(std::string_view module_key, const RecordList& rows) const;
    // Copies the rows now and writes them on a worker.
    void save_main_ui_local_cache_records_async(std::string_view module_key, const RecordList& rows);

    // Payload store (cacheable modules only).
    std::optional<Record> load_main_ui_session_cache(std::string_view module_key) const;
    void save_main_ui_session_cache(std::string_view module_key, const Record& payload) const;
    // Writes the module's entry on the one background writer of this cache:
    // the payload is made there, and a request finding an earlier one of the
    // same module still waiting replaces it, so only the newest is written.
    void save_main_ui_session_cache_coalesced(std::string_view module_key, std::function<Record()> make_payload);
    // `entry`: {module_key, session_id, source_context, source_signature, saved_at, payload}.
    void write_main_ui_session_cache_payload(std::string_view module_key, const Record& entry) const;
    Record make_cache_entry(std::string_view module_key, const Record& payload) const;

    // Reads the module's entry now, as load_main_ui_session_cache would (any thread).
    MainUiCacheReadAhead read_ahead(std::string_view module_key) const;
    // An entry being read ahead (while the sign-in was in flight): the next
    // read of its module waits for it and takes it instead of reading the file
    // again, once, when it was read from this file for this cache's source; a
    // write of the module, or a failed read ahead, drops it.
    void keep_read_ahead(std::string module_key, std::future<MainUiCacheReadAhead> pending);
    // Frees an entry read ahead that no read took.
    void drop_read_ahead();

    // The samples list's hide-done option: the stored truth value, off on a miss.
    bool load_samples_hide_done_styles() const;
    void save_samples_ui_state(bool hide_done_styles) const;

    // Module key -> cache entry for every module with data in memory.
    std::map<std::string, Record> build_main_ui_session_cache_snapshot(const MainUiModuleData& data) const;
    void flush_main_ui_session_cache_snapshot(const std::map<std::string, Record>& snapshot) const;
    // Writes the sample rows and the snapshot: on workers when `async_write`
    // (the snapshot skipped while an earlier snapshot writer runs), else at once.
    void flush_main_ui_session_cache(const MainUiModuleData& data, bool async_write = false);
    bool snapshot_writer_running() const { return writer_running_; }

    enum class AutosaveTurn { Stopped, Skipped, Flushed };
    // One autosave turn; the caller schedules the next one after
    // MAIN_UI_CACHE_AUTOSAVE_INTERVAL_MS unless it was Stopped.
    AutosaveTurn run_main_ui_session_cache_autosave(bool closing, bool module_load_running,
                                                    const std::function<MainUiModuleData()>& take_data);

    // Waits for the background writes handed over so far.
    void wait_for_writers();

private:
    bool entry_valid(void* db, std::string_view module_key, const char* store_kind) const;
    // The entry read ahead for the module, taken (outer none: nothing usable was read ahead).
    std::optional<std::optional<Record>> take_read_ahead(const std::string& module_key) const;

    const DataContext& ctx_;
    std::filesystem::path dir_;
    std::filesystem::path db_file_;
    std::string account_email_;
    std::string session_id_;
    std::atomic<bool> refresh_server_data_{false};
    std::atomic<bool> writer_running_{false};
    std::mutex coalesced_mutex_;
    std::map<std::string, std::function<Record()>> coalesced_;  // waiting payload makers by module
    bool coalesced_writer_ = false;                             // the writer job is draining them
    TaskLane writes_;
    mutable std::mutex read_ahead_mutex_;
    mutable std::string read_ahead_key_;
    mutable std::future<MainUiCacheReadAhead> read_ahead_;
};

}  // namespace moravel::data
