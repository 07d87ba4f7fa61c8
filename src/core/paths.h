#pragma once
// Where the system keeps its files. Fixed once per process by
// init_runtime_paths(); tests build their own RuntimePaths.
#include <filesystem>
#include <string>
#include <string_view>

namespace moravel {

struct RuntimePaths {
    std::filesystem::path project_dir;   // program folder (source tree root in a development run)
    std::filesystem::path local_root;

    std::filesystem::path data_dir;
    std::filesystem::path settings_dir;
    std::filesystem::path debug_dir;
    std::filesystem::path language_dir;
    std::filesystem::path shared_dir;
    std::filesystem::path mail_outbox_dir;

    std::filesystem::path db_path;
    std::filesystem::path report_config_path;
    std::filesystem::path ui_state_path;
    std::filesystem::path server_settings_path;
    std::filesystem::path auth_settings_path;
    std::filesystem::path permissions_settings_path;
    std::filesystem::path download_tech_pack_settings_path;

    std::filesystem::path costing_cache_dir;
    std::filesystem::path download_tech_pack_data_dir;
    std::filesystem::path download_tech_pack_log_path;
    std::filesystem::path download_tech_pack_checkpoints_dir;
    std::filesystem::path download_tech_pack_downloads_dir;
    std::filesystem::path run_local_server_script;

    // Older layout, read only by the set-up step and remap_runtime_path.
    std::filesystem::path legacy_local_settings_dir;
    std::filesystem::path legacy_project_data_dir;
    std::filesystem::path legacy_project_debug_dir;
    std::filesystem::path legacy_project_shared_dir;
};

// The local root: ORLAN_ERP_LOCAL_ROOT whenever it is present (even empty, which
// means the working folder), else "orlan_erp_local" in the home folder.
std::filesystem::path default_local_root();

// Builds every path from the two roots. `windows_layout` keeps the settings and
// language folders beside the program; elsewhere they live in the local root,
// since a program folder under /usr is read-only.
RuntimePaths make_runtime_paths(const std::filesystem::path& project_dir,
                                const std::filesystem::path& local_root,
                                bool windows_layout = false);

// The program folder from the executable's path: links resolved; a build tree
// inside the source tree resolves to the source root (development run).
std::filesystem::path detect_project_dir(const char* argv0);

// Fixes the process-wide paths. Later calls replace them (tests use that).
void init_runtime_paths(const RuntimePaths& paths);
// The process-wide paths; built from the defaults on first use.
const RuntimePaths& runtime_paths();

// Creates the runtime folders and moves files of older installations into the
// current layout. Throws AppError when a folder cannot be created.
void ensure_runtime_storage(const RuntimePaths& paths);

// Maps a stored path of the older layout to the current one.
std::string remap_runtime_path(std::string_view raw_path, const RuntimePaths& paths);
std::string remap_runtime_path(std::string_view raw_path);

}  // namespace moravel
