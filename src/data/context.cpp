/*
 * Holds the settings, data mode and local server control that decide where data is read and saved.
 * A mutex guards the settings and the mode choice; getters hand out copies, so a caller can work
 * on without the lock.
 */
#include "data/context.h"

#include "core/errors.h"
#include "core/text.h"
#include "net/http_client.h"

namespace moravel::data {

DataContext::DataContext(std::filesystem::path db_path, Record server_settings,
                         std::shared_ptr<LocalServerControl> local_server)
    : db_path_(std::move(db_path)), settings_(std::move(server_settings)), local_server_(std::move(local_server)) {}

std::shared_ptr<DataContext> DataContext::snapshot() const {
    std::lock_guard lock(mutex_);
    // The copy gets its own mutex but shares the local server control.
    auto copy = std::make_shared<DataContext>(db_path_, settings_, local_server_);
    copy->mode_selection_ = mode_selection_;
    return copy;
}

Record DataContext::server_settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void DataContext::set_server_settings(const Record& settings) {
    // Compared before the settings are overwritten; the connections are dropped only after the
    // lock is released.
    bool moved = false;
    {
        std::lock_guard lock(mutex_);
        for (const char* key : {"api_base_url", "shared_files_base_url"})
            moved = moved || record_trimmed(settings_, key) != record_trimmed(settings, key);
        settings_ = settings;
    }
    // Connections kept to the old address must not serve the new settings.
    if (moved) net::forget_kept_connections();
}

void DataContext::set_data_mode_selection(const std::string& mode) {
    std::lock_guard lock(mutex_);
    mode_selection_ = mode;
}

bool DataContext::is_local_data_mode() const {
    std::lock_guard lock(mutex_);
    std::string mode = trim(mode_selection_);
    // The page's choice wins over the settings. " local " matches, "Local" does not.
    if (mode.empty()) mode = record_trimmed(settings_, "data_mode");
    return mode == "local";
}

bool DataContext::should_use_server_data_source() const {
    std::lock_guard lock(mutex_);
    return !record_trimmed(settings_, "api_base_url").empty();
}

Record DataContext::record_server() const {
    // One copy is both checked and returned, so a concurrent change cannot slip between.
    Record settings = server_settings();
    if (record_trimmed(settings, "api_base_url").empty())
        throw AppError(NO_RECORD_SERVER_MESSAGE);
    ensure_local_server_running();
    return settings;
}

void DataContext::ensure_local_server_running() const {
    // is_local_data_mode takes the mutex, which is not recursive, so callers must not hold it.
    if (local_server_ && is_local_data_mode()) local_server_->ensure_local_server_running();
}

}  // namespace moravel::data
