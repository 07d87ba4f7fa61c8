/*
 * Moves the download tool's form between three shapes: the JSON file, a settings map and the form
 * struct. Loading parses the file into a map, and the struct is filled from that map; saving
 * builds a fresh map from the struct and writes it. The password travels apart from the map,
 * through the platform's secret calls under one account name. A load can itself write: a file that
 * still carries a password is migrated and saved again.
 */
#include "domain/admin/download_tech_pack_settings.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/fileutil.h"
#include "core/json_truth.h"
#include "core/shared_tables.h"
#include "core/text.h"

namespace moravel::domain {

namespace fs = std::filesystem;

namespace {

void write_settings(const fs::path& path, const Record& settings) {
    fs::create_directories(path.parent_path());
    // The replace handler turns invalid UTF-8 into the replacement character; the default handler
    // would make dump throw and the save fail.
    atomic_write_file(path, settings.dump(2, ' ', false, Json::error_handler_t::replace));
}

bool remember_password(std::string_view service, std::string_view password) {
    // An empty password deletes the stored entry, so saving a cleared field forgets it.
    if (password.empty()) return platform::delete_secret(service, PLM_PASSWORD_ACCOUNT);
    return platform::store_secret(service, PLM_PASSWORD_ACCOUNT, password);
}

std::string text_or(const Record& settings, std::string_view key, std::string_view fallback = "") {
    return settings.contains(key) ? json_text(settings[std::string(key)]) : std::string(fallback);
}

bool flag_or(const Record& settings, std::string_view key, bool fallback) {
    // The fallback stands in for an absent key only; a key that is present goes through
    // json_truth, even when it holds null.
    return settings.contains(key) ? json_truth(settings[std::string(key)]) : fallback;
}

}  // namespace

Record load_download_tech_pack_settings(const fs::path& path, std::string_view secret_service) {
    auto text = read_file(path);
    if (!text) return Record::object();
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into an empty map.
    Record settings = Record::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return Record::object();
    if (settings.contains("password")) {
        std::string legacy = json_text(settings["password"]);
        // An empty legacy value is skipped because remember_password would take it as a request to
        // delete the stored entry.
        if (!legacy.empty()) remember_password(secret_service, legacy);
        settings.erase("password");
        try {
            write_settings(path, settings);
        } catch (const std::exception& error) {
            append_debug_log("settings_debug.log",
                             "download tool settings: could not rewrite without the password: " +
                                 std::string(error.what()));
        }
    }
    return settings;
}

DownloadTechPackForm download_tech_pack_form(const Record& settings, std::string_view secret_service) {
    DownloadTechPackForm form;
    form.user = text_or(settings, "user");
    form.show_password = flag_or(settings, "show_password", false);
    form.download_folder = text_or(settings, "download_folder");
    if (trim(form.download_folder).empty()) form.download_folder = std::string(DEFAULT_DOWNLOAD_TECH_PACK_FOLDER);
    form.headless = flag_or(settings, "headless", false);
    form.tech_pack = flag_or(settings, "tech_pack", true);
    form.pattern_zip = flag_or(settings, "pattern_zip", false);
    form.comment = flag_or(settings, "comment", false);
    form.artwork = flag_or(settings, "artwork", false);
    form.styles_text = text_or(settings, "styles_text");
    form.password = platform::lookup_secret(secret_service, PLM_PASSWORD_ACCOUNT).value_or("");
    return form;
}

DownloadTechPackForm load_download_tech_pack_settings_into_form(const fs::path& path,
                                                                std::string_view secret_service) {
    // The load has to come first: it may move a legacy password into the secret service, where the
    // form then looks it up.
    return download_tech_pack_form(load_download_tech_pack_settings(path, secret_service), secret_service);
}

Record download_tech_pack_settings_payload(const DownloadTechPackForm& form) {
    std::string folder = trim(form.download_folder);
    if (folder.empty()) folder = std::string(DEFAULT_DOWNLOAD_TECH_PACK_FOLDER);
    Record settings = Record::object();
    settings["user"] = trim(form.user);
    settings["show_password"] = form.show_password;
    settings["download_folder"] = folder;
    settings["headless"] = form.headless;
    settings["tech_pack"] = form.tech_pack;
    settings["pattern_zip"] = form.pattern_zip;
    settings["comment"] = form.comment;
    settings["artwork"] = form.artwork;
    settings["styles_text"] = trim(form.styles_text);
    return settings;
}

DownloadTechPackSave persist_download_tech_pack_settings(const fs::path& path, const DownloadTechPackForm& form,
                                                         std::string_view secret_service) {
    DownloadTechPackSave saved;
    saved.settings = download_tech_pack_settings_payload(form);
    // The file goes first: if writing throws, the stored password keeps its old value.
    write_settings(path, saved.settings);
    saved.password_remembered = remember_password(secret_service, form.password);
    return saved;
}

}  // namespace moravel::domain
