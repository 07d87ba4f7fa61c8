#pragma once
// Where the data lives: the server settings record and its file, the health
// check, and the reads and version order that the update check builds on.
#include "core/record.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace moravel::net {

// Exactly the nine keys of default_server_settings(), in its order.
using ServerSettings = Record;

// The central server's base URL of the macOS defaults; installations point
// their settings file at their own server.
inline constexpr const char* CENTRAL_SERVER_BASE_URL = "https://erp.palvor.example";
inline constexpr const char* LOCAL_SERVER_BASE_URL = "http://127.0.0.1:8000";
inline constexpr int DEFAULT_REQUEST_TIMEOUT_SECONDS = 8;

// The platform's defaults (DEFAULT_SERVER_SETTINGS): "online" against the
// central server on macOS, "local" against the local server elsewhere.
const ServerSettings& default_server_settings();
// The same for a chosen platform (tests check both).
ServerSettings make_default_server_settings(bool macos);

// The request time-out of a record in whole seconds: the fraction dropped, 8
// for a missing, null, empty, zero or non-numeric value, at least 1.
int settings_timeout_seconds(const Record& settings);

// The record from the file, completed from the defaults; a fresh device id
// and the name "desktop-client" where they are blank. Never fails.
ServerSettings load_server_settings(const std::filesystem::path& path);
// Merges the known keys of `payload` into the file's record, writes the file
// and returns it. Throws AppError when the file cannot be written.
ServerSettings save_server_settings(const std::filesystem::path& path, const Record& payload);

// The health URL of a record, or "" when it has no base URL.
std::string build_healthcheck_url(const Record& settings);
// -1, 0 or 1 as dotted version `left` is older than, equal to or newer than `right`.
int compare_versions(std::string_view left, std::string_view right);

// One GET with only the User-Agent header (no session token), redirects
// followed; the reply must be a JSON object. Throws like open_url, or
// AppError "Response JSON must be an object.".
Record fetch_json_object(const std::string& url, int timeout_seconds);

// One health request: {ok, url, message[, payload]}. Never throws.
Record test_server_connection(const Record& settings);

}  // namespace moravel::net
