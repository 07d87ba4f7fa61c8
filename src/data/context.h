#pragma once
// What the data-source operations need of the application: the database path,
// the running server settings, the data mode and the local server control.
// The application owns one; workers may read it from any thread.
#include "core/record.h"
#include "data/local_server.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace moravel::data {

// What a read or save of records answers when no server address is set.
inline constexpr const char* NO_RECORD_SERVER_MESSAGE =
    "No server is set, so records cannot be read or saved. Choose local mode or enter the API Base URL in Settings.";

class DataContext {
public:
    DataContext(std::filesystem::path db_path, Record server_settings,
                std::shared_ptr<LocalServerControl> local_server = nullptr);

    const std::filesystem::path& db_path() const { return db_path_; }

    // A copy of the running server settings.
    Record server_settings() const;
    void set_server_settings(const Record& settings);

    // The settings page's data-mode choice; while it is empty the settings' own mode counts.
    void set_data_mode_selection(const std::string& mode);

    // Local mode: the mode in force is exactly "local" after trimming.
    bool is_local_data_mode() const;
    // A server is in use: the running settings hold a non-empty API base URL.
    bool should_use_server_data_source() const;
    // The settings of the server that keeps the records, the local server
    // ensured first in local mode. Records are never read from the store file
    // here: a context without a server address raises an AppError saying so.
    Record record_server() const;
    // In local mode, makes sure the local server runs (its result is not looked at).
    void ensure_local_server_running() const;

    std::shared_ptr<LocalServerControl> local_server() const { return local_server_; }

    // A context of a worker's own: the same store, running settings, data-mode
    // choice and local server control, unchanged by later settings changes here.
    std::shared_ptr<DataContext> snapshot() const;

private:
    std::filesystem::path db_path_;
    mutable std::mutex mutex_;
    Record settings_;
    std::string mode_selection_;
    std::shared_ptr<LocalServerControl> local_server_;
};

}  // namespace moravel::data
