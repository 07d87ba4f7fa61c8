/*
 * Builds, loads and saves the client's server settings, and uses them to check that the server
 * answers. Defaults come first, the settings file is laid over them, and a save lays its payload
 * over that result before writing it back. The default record also fixes which keys exist, as load
 * and save ignore others. The connection test builds its address and timeout from the same
 * settings and reports failures in its result. Version comparison stands apart and uses no
 * settings.
 */
#include "net/server_settings.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "core/number_text.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/server_api.h"
#include "core/url.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace moravel::net {

namespace fs = std::filesystem;

// Taking the platform as a parameter lets either set be built on any system. A new setting must be
// added here, or load_server_settings and save_server_settings will drop its key.
ServerSettings make_default_server_settings(bool macos) {
    std::string base = macos ? CENTRAL_SERVER_BASE_URL : LOCAL_SERVER_BASE_URL;
    ServerSettings s = Record::object();
    s["data_mode"] = macos ? "online" : "local";
    s["api_base_url"] = base;
    s["shared_files_base_url"] = base + "/shared";
    s["healthcheck_path"] = "/health";
    s["update_manifest_url"] = base + "/manifests/desktop.json";
    s["device_name"] = "";
    s["device_id"] = "";
    s["auto_check_updates"] = true;
    s["request_timeout_seconds"] = DEFAULT_REQUEST_TIMEOUT_SECONDS;
    return s;
}

// Built once on first use and shared by reference; load_server_settings takes a copy before
// changing anything.
const ServerSettings& default_server_settings() {
#ifdef __APPLE__
    static const ServerSettings defaults = make_default_server_settings(true);
#else
    static const ServerSettings defaults = make_default_server_settings(false);
#endif
    return defaults;
}

int settings_timeout_seconds(const Record& settings) {
    double value = 0;
    auto it = settings.find("request_timeout_seconds");
    if (it != settings.end()) {
        if (it->is_boolean()) value = it->get<bool>() ? 1 : 0;
        else if (it->is_number()) value = it->get<double>();
        else if (it->is_string()) {
            std::string text = trim(it->get<std::string>());
            if (auto parsed = parse_decimal(text)) value = *parsed;
        }
    }
    if (!std::isfinite(value)) value = 0;
    // The clamp comes before the conversion because casting a double outside the integer's range
    // is undefined; it also keeps the result within int.
    long long whole = static_cast<long long>(std::trunc(std::clamp(value, -1e9, 1e9)));
    if (whole == 0) whole = DEFAULT_REQUEST_TIMEOUT_SECONDS;
    return static_cast<int>(std::max<long long>(whole, 1));
}

namespace {

bool blank(const Json& value) { return value.is_null() || trim(json_text(value)).empty(); }

// A missing, unreadable or malformed file, or one whose top level is not an object, gives {}, so
// loading falls back to the defaults. Parsing runs with exceptions off and reports failure through
// is_discarded.
Record read_settings_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Record::object();
    auto text = read_file(path);
    if (!text) return Record::object();
    Record parsed = Record::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Record::object();
    return parsed;
}

void write_settings_file(const fs::path& path, const Record& record) {
    // The replace handler substitutes invalid UTF-8, where the default handler would throw and
    // stop the save.
    write_private_file(path, record.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

ServerSettings load_server_settings(const fs::path& path) {
    ServerSettings settings = default_server_settings();
    Record file = read_settings_file(path);
    for (const auto& [key, value] : file.items()) {
        if (!settings.contains(key)) continue;
        if (key == "data_mode") {
            std::string mode = trim(json_text(value));
            // A mode other than local or online is skipped, which leaves the platform's default in
            // place.
            if (value.is_null() || (mode != "local" && mode != "online")) continue;
        }
        // A blank address would erase a working default, so it is ignored. Blank values for other
        // keys are taken over.
        if ((key == "api_base_url" || key == "update_manifest_url" || key == "shared_files_base_url") && blank(value))
            continue;
        settings[key] = value;
    }
    // A generated id lives only in the returned settings, since nothing is written here; it lasts
    // once save_server_settings stores it.
    if (blank(settings["device_id"])) settings["device_id"] = new_uuid();
    if (blank(settings["device_name"])) settings["device_name"] = "desktop-client";
    return settings;
}

// Starts from the loaded settings, so keys missing from the payload keep their values and a
// generated device_id is written too. Payload values are stored without the checks that loading
// applies.
ServerSettings save_server_settings(const fs::path& path, const Record& payload) {
    ServerSettings settings = load_server_settings(path);
    if (payload.is_object())
        for (const auto& [key, value] : payload.items())
            if (settings.contains(key)) settings[key] = value;
    write_settings_file(path, settings);
    return settings;
}

std::string build_healthcheck_url(const Record& settings) {
    std::string base = record_trimmed(settings, "api_base_url");
    if (base.empty()) return {};
    std::string path = record_trimmed(settings, "healthcheck_path");
    if (path.empty()) path = "/health";
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Exactly one slash ends up between the parts: "host/api//" and "//health" give "host/api/"
    // and "health". In standard URL resolution a leading slash would replace the base's own path.
    std::size_t lead = path.find_first_not_of('/');
    path = lead == std::string::npos ? std::string() : path.substr(lead);
    return resolve_url(base + "/", path);
}

namespace {

// Keeps the digits of each dotted part as text without leading zeros, so "v1.02.0" gives "1", "2"
// and "". Zero becomes empty text, which matches the padding in compare_versions.
std::vector<std::string> version_parts(std::string_view text) {
    std::vector<std::string> parts;
    for (const auto& raw : split(trim(text), '.')) {
        std::string digits;
        for (char c : raw)
            if (c >= '0' && c <= '9') digits.push_back(c);
        std::size_t nz = digits.find_first_not_of('0');
        parts.push_back(nz == std::string::npos ? std::string() : digits.substr(nz));
    }
    return parts;
}

// Without leading zeros a longer number is the larger one, so "10" beats "9", and equal lengths
// compare digit by digit. Working on text avoids overflow on long numbers.
int compare_digit_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Returns -1, 0 or 1. The shorter version is padded with empty parts that count as zero, so "1.2"
// equals "1.2.0" and "1.10" is above "1.9".
int compare_versions(std::string_view left, std::string_view right) {
    auto a = version_parts(left);
    auto b = version_parts(right);
    std::size_t n = std::max(a.size(), b.size());
    a.resize(n);
    b.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_digit_text(a[i], b[i])) return c;
    return 0;
}

Record fetch_json_object(const std::string& url, int timeout_seconds) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", USER_AGENT}};
    return read_json_response(open_url(request, std::max(timeout_seconds, 1)));
}

Record test_server_connection(const Record& settings) {
    std::string url = build_healthcheck_url(settings);
    Record result = Record::object();
    if (url.empty()) {
        result["ok"] = false;
        result["url"] = "";
        result["message"] = "API Base URL is empty.";
        return result;
    }
    try {
        Record payload = fetch_json_object(url, settings_timeout_seconds(settings));
        std::vector<std::string> keys;
        for (const auto& item : payload.items()) keys.push_back(item.key());
        // Sorting keeps the message the same whatever order the server sends its keys in.
        std::sort(keys.begin(), keys.end());
        result["ok"] = true;
        result["url"] = url;
        result["message"] = "Connected successfully. Health payload keys: " + (keys.empty() ? "(empty)" : join(keys, ", "));
        result["payload"] = payload;
        return result;
    } catch (const HttpStatusError& e) {
        result["message"] = "HTTP error " + std::to_string(e.status()) + ": " + e.reason();
    } catch (const ConnectionError& e) {
        result["message"] = std::string("Connection failed: ") + e.what();
    } catch (const std::exception& e) {
        result["message"] = std::string("Connection failed: ") + e.what();
    }
    // Builds a fresh record so that fields set before an exception, such as ok or payload, can't
    // appear in a failure; only the message is carried over.
    Record failure = Record::object();
    failure["ok"] = false;
    failure["url"] = url;
    failure["message"] = result["message"];
    return failure;
}

}  // namespace moravel::net
