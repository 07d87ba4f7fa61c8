#pragma once
// Application settings kept on the central server.
#include "net/operations_common.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::net {

// The stored value (a stored null is null); `fallback` for an unset key.
std::optional<Json> fetch_app_setting(const ServerSettings& settings, std::string_view setting_key,
                                      const std::optional<Json>& fallback = std::nullopt);
Json save_app_setting(const ServerSettings& settings, std::string_view setting_key, const Json& value);
// The keys the server holds a value for; nothing from a server without the list.
std::optional<std::vector<std::string>> fetch_app_setting_keys(const ServerSettings& settings);

// How long a server's list of stored keys answers for unset keys.
inline constexpr int STORED_SETTING_KEYS_FRESH_MS = 2000;
// True when the server's list of stored keys lacks the key, so that a read of
// it would only answer 404: one list, read at most every
// STORED_SETTING_KEYS_FRESH_MS, answers for every key of a server (a server
// without the list is asked for it again only after ten minutes). False while
// this thread holds the key (HeldAppSettingKey). Keys saved through
// save_app_setting count as stored at once. Failures of the list are raised.
bool app_setting_known_unset(const ServerSettings& settings, std::string_view setting_key);

// While it lives, this thread reads `key` in order to write it back: the key's
// reads then always ask the server, so that a change made elsewhere a moment
// ago is never written over.
class HeldAppSettingKey {
public:
    explicit HeldAppSettingKey(std::string key);
    HeldAppSettingKey(HeldAppSettingKey&& other) noexcept;
    HeldAppSettingKey& operator=(HeldAppSettingKey&&) = delete;
    ~HeldAppSettingKey();

private:
    std::string key_;
    bool held_ = false;
};

}  // namespace moravel::net
