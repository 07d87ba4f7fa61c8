/*
 * Turns the online-setup form into a server settings record, stores it and decides whether it may
 * become the running one. The record goes first to the settings file, then to the local store, and
 * only then, if it is usable and its mode may apply now, into the context. The stored record can
 * therefore be ahead of the running one, which is the gap data_mode_pending looks for. Edits come
 * in through on_server_settings_changed, which stays silent without the permission, where
 * persist_server_settings reports the denial.
 */
#include "data/admin/online_setup.h"

#include "core/text.h"
#include "core/whole_number.h"
#include "domain/admin/permission_denied.h"
#include "store/app_settings.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace moravel::data::admin {

namespace {

// The URLs that local mode resets to their defaults; a further server URL in the record would need
// its key here too.
constexpr const char* URL_KEYS[] = {"api_base_url", "shared_files_base_url", "update_manifest_url"};

// Copies one part of a parsed URL. libcurl allocates the text it returns, so it is released with
// curl_free after the copy; a part that is absent or fails reads as "".
std::string url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

std::string local_host_name() {
    // Zero-filled and passed one byte short of its size, so the name ends in a null byte even if
    // the system cuts it off.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return trim(name);
}

int form_request_timeout(std::string_view text) {
    auto number = parse_whole_number(Json(trim(text)));
    if (!number) return net::DEFAULT_REQUEST_TIMEOUT_SECONDS;
    // Clamped while still 64 bits wide, so a huge number becomes INT_MAX instead of wrapping in
    // the cast; 0 becomes 1.
    return static_cast<int>(std::clamp<std::int64_t>(*number, 1, INT_MAX));
}

net::ServerSettings build_server_settings_payload(const ServerSettingsForm& form, const Record& running) {
    // Online needs exactly "online" after trimming. A form without the mode field, an empty mode
    // or "Online" all give local.
    const std::string mode = form.data_mode && trim(*form.data_mode) == "online" ? "online" : "local";
    std::string device_name = trim(form.device_name);
    // The typed name comes first, then the host name, then a fixed name, so the record's device
    // name is not empty.
    if (device_name.empty()) device_name = local_host_name();
    if (device_name.empty()) device_name = "desktop-client";
    std::string device_id = trim(form.device_id);
    // Clearing the field does not drop the device's identity; the id stays empty only when the
    // running record has none either.
    if (device_id.empty()) device_id = record_trimmed(running, "device_id");
    std::string health = trim(form.healthcheck_path);

    net::ServerSettings record = Record::object();
    record["data_mode"] = mode;
    record["api_base_url"] = trim(form.api_base_url);
    record["shared_files_base_url"] = trim(form.shared_files_base_url);
    record["healthcheck_path"] = health.empty() ? "/health" : health;
    record["update_manifest_url"] = trim(form.update_manifest_url);
    record["device_name"] = device_name;
    record["device_id"] = device_id;
    record["auto_check_updates"] = form.auto_check_updates;
    record["request_timeout_seconds"] = form_request_timeout(form.request_timeout);
    // Runs after the typed URLs were set and overwrites them, so URLs typed for online mode do not
    // survive a local payload.
    if (mode == "local")
        for (const char* key : URL_KEYS) record[key] = net::default_server_settings()[key];
    return record;
}

// The opposite of the payload builder, with the same fallbacks for the health path, the device
// name and the time-out, so saving an untouched form does not blank them.
ServerSettingsForm load_server_settings_into_form(const Record& running) {
    ServerSettingsForm form;
    form.data_mode = record_text(running, "data_mode");
    form.api_base_url = record_text(running, "api_base_url");
    form.shared_files_base_url = record_text(running, "shared_files_base_url");
    form.healthcheck_path = record_text(running, "healthcheck_path", "/health");
    form.update_manifest_url = record_text(running, "update_manifest_url");
    form.device_name = record_trimmed(running, "device_name");
    if (form.device_name.empty()) form.device_name = local_host_name();
    if (form.device_name.empty()) form.device_name = "desktop-client";
    form.device_id = record_text(running, "device_id");
    form.request_timeout = record_text(running, "request_timeout_seconds",
                                       std::to_string(net::DEFAULT_REQUEST_TIMEOUT_SECONDS));
    auto check = running.find("auto_check_updates");
    // A missing or null flag means the update check is on, as in a fresh form.
    form.auto_check_updates = check == running.end() || check->is_null() || parse_active_flag(*check, true);
    return form;
}

bool is_usable_base_url(std::string_view text) {
    const std::string trimmed = trim(text);
    // Refuses blanks and control characters inside the URL as well. The unsigned parameter
    // matters: as signed chars, bytes above 0x7F would be negative and count as blanks.
    if (trimmed.empty() || std::any_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return c <= 0x20; }))
        return false;
    // curl would take "https:///path" as the host "path"
    const auto authority = trimmed.find("://");
    if (authority == std::string::npos || authority + 3 >= trimmed.size() || trimmed[authority + 3] == '/') return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return false;
    const std::string scheme = to_lower_ascii(url_part(url.get(), CURLUPART_SCHEME));
    // The scheme is compared in lower case, so "HTTPS" passes, while other schemes that curl can
    // parse are refused.
    return (scheme == "http" || scheme == "https") && !url_part(url.get(), CURLUPART_HOST).empty();
}

// Returns a key for the text catalogue, not a message; an empty URL and a malformed one get
// different keys.
std::string unusable_server_settings_key(const Record& record) {
    if (record_trimmed(record, "data_mode") != "online") return {};
    const std::string url = record_trimmed(record, "api_base_url");
    if (url.empty()) return "online_setup_url_empty";
    if (!is_usable_base_url(url)) return "online_setup_url_invalid";
    return {};
}

OnlineSetupSave persist_server_settings(data::DataContext& ctx, const std::filesystem::path& settings_path,
                                        const std::filesystem::path& db_path, const ServerSettingsForm& form,
                                        const PermissionChecks& checks, const TextCatalog& texts,
                                        bool mode_applies_now) {
    OnlineSetupSave result;
    // Record and form start as the running record and the typed form, so the denial below can
    // return at once with both unchanged.
    result.record = ctx.server_settings();
    result.form = form;
    if (!checks.is_action_allowed(SAVE_ONLINE_SETUP_ACTION)) {
        result.status = domain::deny_permission_action(texts, SAVE_ONLINE_SETUP_ACTION).message;
        return result;
    }
    // The file follows the form at every change; the running record only
    // takes a record that can reach a server, so a half-typed URL never
    // sends this machine's requests elsewhere.
    net::ServerSettings payload = build_server_settings_payload(form, result.record);
    // From here on the record returned by the file save is used, not the payload, so the store
    // copy and the form follow what the file save handed back.
    net::ServerSettings saved = net::save_server_settings(settings_path, payload);
    store::set_app_setting(db_path, "server_settings", saved);
    result.saved = true;

    const std::string reason = unusable_server_settings_key(saved);
    // Compared while result.record is still the previous running record; applying the new one
    // below replaces it.
    const bool mode_changes = record_trimmed(saved, "data_mode") != record_trimmed(result.record, "data_mode");
    // Tested first, so a mode change that has to wait is announced as such whatever the URL check
    // said. Neither this branch nor the last one touches the running record.
    if (mode_changes && !mode_applies_now) {
        result.status = texts.t("online_setup_mode_next_sign_in");
    } else if (reason.empty()) {
        ctx.set_server_settings(saved);
        result.record = saved;
        result.applied = true;
        result.status = texts.t("online_setup_saved");
    } else {
        result.status = texts.t(reason);
    }

    // Shows the stored values in place of the typed ones, for example the host name where the
    // device name was left empty. The health path and the update flag keep what the form held.
    result.form.data_mode = record_text(saved, "data_mode");
    result.form.api_base_url = record_text(saved, "api_base_url");
    result.form.shared_files_base_url = record_text(saved, "shared_files_base_url");
    result.form.update_manifest_url = record_text(saved, "update_manifest_url");
    result.form.device_id = record_text(saved, "device_id");
    result.form.device_name = record_text(saved, "device_name");
    result.form.request_timeout = record_text(saved, "request_timeout_seconds");
    return result;
}

OnlineSetupSave on_server_settings_changed(data::DataContext& ctx, const std::filesystem::path& settings_path,
                                           const std::filesystem::path& db_path, const ServerSettingsForm& form,
                                           const PermissionChecks& checks, const TextCatalog& texts,
                                           bool mode_applies_now) {
    // Answers before persist_server_settings can set a denial text, so editing without the
    // permission does not fill the status line.
    if (!checks.is_action_allowed(SAVE_ONLINE_SETUP_ACTION)) return {ctx.server_settings(), form, {}, false, false};
    return persist_server_settings(ctx, settings_path, db_path, form, checks, texts, mode_applies_now);
}

// After a save, save.form holds the stored mode, so this compares stored with running; a save that
// was refused has nothing pending.
bool data_mode_pending(const data::DataContext& ctx, const OnlineSetupSave& save) {
    return save.saved && save.form.data_mode &&
           trim(*save.form.data_mode) != record_trimmed(ctx.server_settings(), "data_mode");
}

}  // namespace moravel::data::admin
