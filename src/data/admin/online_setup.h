#pragma once
// The settings page's online-setup form and the server settings record it
// saves: the file, the local store's copy and the running record.
#include "core/permission_checks.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "net/server_settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::data::admin {

inline constexpr std::string_view SAVE_ONLINE_SETUP_ACTION = "action.setting.save_online_setup";

// The form's fields as typed.
struct ServerSettingsForm {
    std::optional<std::string> data_mode;  // nullopt: the form has no mode field
    std::string api_base_url;
    std::string shared_files_base_url;
    std::string healthcheck_path;
    std::string update_manifest_url;
    std::string device_name;
    std::string device_id;
    std::string request_timeout;
    bool auto_check_updates = true;
};

// This machine's host name; "" when the system gives none.
std::string local_host_name();

// The form's time-out: a whole number, at least 1; 8 when empty or not a whole number.
int form_request_timeout(std::string_view text);

// The record of the form. Local mode takes the platform's default URLs; the
// device id falls back to the running record's.
net::ServerSettings build_server_settings_payload(const ServerSettingsForm& form, const Record& running);
// The form filled from the running record.
ServerSettingsForm load_server_settings_into_form(const Record& running);

// An http or https URL with a host.
bool is_usable_base_url(std::string_view text);
// The text key of why a record may not become the running one; "" when it may.
// Online needs a usable API base URL; local mode always has its own.
std::string unusable_server_settings_key(const Record& record);

struct OnlineSetupSave {
    net::ServerSettings record;  // the running record after the save
    ServerSettingsForm form;     // the form as the page shows it afterwards
    std::string status;          // the online-setup status line; "" leaves it as it is
    bool saved = false;          // the file and the store copy were written
    bool applied = false;        // the saved record became the running one
};

// Saves the form: merges it into the settings file, copies the record into
// the local store's app setting and writes the mode, URLs, device and
// time-out back into the form. The running record takes it only when it is
// usable; otherwise the previous one stays and the status says why. Without
// the permission nothing is written and the status holds the denial. File and
// store failures reach the caller.
// With `mode_applies_now` false, a record whose data mode differs from the
// running one is stored for the next sign-in and the running record stays:
// the lists, session and rights of the running session belong to its server.
OnlineSetupSave persist_server_settings(data::DataContext& ctx, const std::filesystem::path& settings_path,
                                        const std::filesystem::path& db_path, const ServerSettingsForm& form,
                                        const PermissionChecks& checks, const TextCatalog& texts,
                                        bool mode_applies_now = true);
// The save after every change of the form; without the permission it does
// nothing (saved false, the form and record unchanged, no status).
OnlineSetupSave on_server_settings_changed(data::DataContext& ctx, const std::filesystem::path& settings_path,
                                           const std::filesystem::path& db_path, const ServerSettingsForm& form,
                                           const PermissionChecks& checks, const TextCatalog& texts,
                                           bool mode_applies_now = true);
// The data mode stored for the next sign-in differs from the running one.
bool data_mode_pending(const data::DataContext& ctx, const OnlineSetupSave& save);

}  // namespace moravel::data::admin
