#pragma once
// App settings of the data source: the server's (the local server ensured
// first in local mode); a context without a server raises an AppError.
#include "core/record.h"
#include "data/context.h"
#include "net/operations_settings.h"

#include <mutex>
#include <string_view>

namespace moravel::data {

// Held across a read-change-write of one whole setting, so that two writers
// of this process never lose each other's change; while held, the key's reads
// on this thread always ask the server (net::HeldAppSettingKey).
struct AppSettingKeyLock {
    std::unique_lock<std::mutex> lock;
    net::HeldAppSettingKey held;
};
AppSettingKeyLock lock_app_setting_key(std::string_view setting_key);

// The running settings with the request time-out raised to at least `seconds`.
Record settings_with_min_timeout(const Record& settings, int seconds);

struct SettingRead {
    Json value;
    // The server's read failed, so the value is the caller's fallback: it
    // must never be written back over the server's.
    bool local_fallback = false;
};

// The server's value, or on a failure of that read the fallback, marked.
SettingRead read_app_setting_with_fallback(const DataContext& ctx, std::string_view setting_key,
                                           const Json& fallback, int min_timeout_seconds = 0);
// The server's value with its failures raised.
// A key that the server's list of stored keys lacks gives the fallback without
// a request of its own (net::app_setting_known_unset).
Json read_app_setting_from_source(const DataContext& ctx, std::string_view setting_key, const Json& fallback,
                                  int min_timeout_seconds = 0);
// Stores the value and gives what the store gives back; server failures are raised.
Json write_app_setting_to_source(const DataContext& ctx, std::string_view setting_key, const Json& value,
                                 int min_timeout_seconds = 0);

}  // namespace moravel::data
