#pragma once
// Application settings kept on the central server.
#include "net/operations_common.h"

#include <optional>
#include <string_view>

namespace moravel::net {

// The stored value (a stored null is null); `fallback` for an unset key.
std::optional<Json> fetch_app_setting(const ServerSettings& settings, std::string_view setting_key,
                                      const std::optional<Json>& fallback = std::nullopt);
Json save_app_setting(const ServerSettings& settings, std::string_view setting_key, const Json& value);

}  // namespace moravel::net
