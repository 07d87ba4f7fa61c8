#pragma once
// The app-settings key/value store: one key, one JSON value, read and written whole.
#include "core/record.h"

#include <filesystem>
#include <string_view>

namespace moravel::store {

// The stored value, or `fallback` when the key has no row or its text is not
// JSON. A stored JSON null comes back as null, not as the fallback.
Json get_app_setting(const std::filesystem::path& db_path, std::string_view setting_key, const Json& fallback = nullptr);
// Stores the value under the trimmed key; returns it.
Json set_app_setting(const std::filesystem::path& db_path, std::string_view setting_key, const Json& value);

class Connection;
Json get_app_setting(Connection& conn, std::string_view setting_key, const Json& fallback = nullptr);
void set_app_setting(Connection& conn, std::string_view setting_key, const Json& value);

}  // namespace moravel::store
