#pragma once
// The download tool's form settings: download_tech_pack_settings.json in the
// settings folder. The PLM account's password lives in the secret service
// only, never in the file.
#include "core/record.h"
#include "platform/secrets.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace moravel::domain {

// Secret-service account of the PLM password (service PLM_SECRET_SERVICE).
inline constexpr const char* PLM_PASSWORD_ACCOUNT = "download_tech_pack";
// The runner lane that writes the form: saves land in the order they were made.
inline constexpr const char* DOWNLOAD_TECH_PACK_SETTINGS_LANE = "download-tool-settings";

struct DownloadTechPackForm {
    std::string user;
    std::string password;
    bool show_password = false;
    std::string download_folder;
    bool headless = false;
    bool tech_pack = true;
    bool pattern_zip = false;
    bool comment = false;
    bool artwork = false;
    std::string styles_text;
};

// The file's object; an empty map when it is missing, unreadable, not JSON or
// not an object. A file of an older installation that holds "password" is
// read once: the password moves into the secret service (dropped where none
// answers) and the file is rewritten without it.
Record load_download_tech_pack_settings(const std::filesystem::path& path,
                                        std::string_view secret_service = platform::PLM_SECRET_SERVICE);

// The form from a loaded map: missing keys (and an empty folder) take their
// defaults; the password comes from the secret service.
DownloadTechPackForm download_tech_pack_form(const Record& settings,
                                             std::string_view secret_service = platform::PLM_SECRET_SERVICE);
DownloadTechPackForm load_download_tech_pack_settings_into_form(
    const std::filesystem::path& path, std::string_view secret_service = platform::PLM_SECRET_SERVICE);

// The file's map built from the form (trimmed texts, the default folder when
// empty), in the file's key order; no password.
Record download_tech_pack_settings_payload(const DownloadTechPackForm& form);

struct DownloadTechPackSave {
    Record settings;  // the map written, kept as the loaded settings
    // The secret service took the password (or removed an emptied one); where
    // none answers the password is not remembered.
    bool password_remembered = false;
};
// Writes the form to the file (atomically) and the password to the secret
// service. File failures reach the caller as AppError.
DownloadTechPackSave persist_download_tech_pack_settings(
    const std::filesystem::path& path, const DownloadTechPackForm& form,
    std::string_view secret_service = platform::PLM_SECRET_SERVICE);

}  // namespace moravel::domain
