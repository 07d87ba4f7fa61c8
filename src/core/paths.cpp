/*
 * Works out where the program keeps its data, settings and other folders, and holds one such set
 * of paths for the whole process behind a mutex. ensure_runtime_storage creates the main folders
 * and then brings over files from the places listed as legacy, without replacing what is already
 * there. remap_runtime_path does the matching step for stored path texts, turning a path below a
 * legacy folder into one below its present folder.
 */
#include "core/paths.h"

#include "core/errors.h"
#include "core/text.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace moravel {

fs::path default_local_root() {
    if (const char* root = std::getenv("ORLAN_ERP_LOCAL_ROOT")) {
        // Present but empty means the working folder.
        return fs::path(root);
    }
#ifdef _WIN32
    if (const char* appdata = std::getenv("LOCALAPPDATA")) return fs::path(appdata) / "OrlanERP";
    return fs::path("C:/OrlanERP");
#else
    const char* home = std::getenv("HOME");
    // An unset and an empty HOME are treated alike: both give "./orlan_erp_local".
    return fs::path(home && *home ? home : ".") / "orlan_erp_local";
#endif
}

// Only joins paths and touches no disk. windows_layout decides whether settings and language lie
// in the project folder or the local root; it is separate from the _WIN32 check below, which picks
// the script by the platform built for.
RuntimePaths make_runtime_paths(const fs::path& project_dir, const fs::path& local_root, bool windows_layout) {
    RuntimePaths p;
    p.project_dir = project_dir;
    p.local_root = local_root;
    p.data_dir = local_root / "data";
    p.settings_dir = windows_layout ? project_dir / "settings" : local_root / "settings";
    p.debug_dir = local_root / "debug";
    p.language_dir = windows_layout ? project_dir / "language" : local_root / "language";
    p.shared_dir = local_root / "shared";
    p.mail_outbox_dir = local_root / "mail_outbox";
    p.db_path = p.data_dir / "moravel.sqlite3";
    p.report_config_path = p.settings_dir / "report_template.json";
    p.ui_state_path = p.settings_dir / "ui_state.json";
    p.server_settings_path = p.settings_dir / "server_settings.json";
    p.auth_settings_path = p.settings_dir / "auth_settings.json";
    p.permissions_settings_path = p.settings_dir / "permissions_settings.json";
    p.download_tech_pack_settings_path = p.settings_dir / "download_tech_pack_settings.json";
    p.costing_cache_dir = p.data_dir / "costing_cache";
    p.download_tech_pack_data_dir = p.data_dir / "download_tech_pack";
    p.download_tech_pack_log_path = p.download_tech_pack_data_dir / "latest_log.txt";
    p.download_tech_pack_checkpoints_dir = p.download_tech_pack_data_dir / "checkpoints";
    p.download_tech_pack_downloads_dir = p.download_tech_pack_data_dir / "downloads";
#ifdef _WIN32
    p.run_local_server_script = project_dir / "scripts" / "run_local_server.bat";
#else
    p.run_local_server_script = project_dir / "scripts" / "run_local_server.sh";
#endif
    // Without windows_layout this is the same folder as settings_dir. The moves out of it then
    // have equal source and target, and move_if_free leaves them alone.
    p.legacy_local_settings_dir = local_root / "settings";
    p.legacy_project_data_dir = project_dir / "data";
    p.legacy_project_debug_dir = project_dir / "debug";
    p.legacy_project_shared_dir = project_dir / "local_server" / "shared";
    return p;
}

fs::path detect_project_dir(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) exe = fs::weakly_canonical(fs::absolute(argv0 ? argv0 : "."), ec);
    fs::path exe_dir = exe.parent_path();
#ifdef MORAVEL_SOURCE_DIR
    // A development run from a build folder inside the source tree.
    fs::path source = fs::weakly_canonical(fs::path(MORAVEL_SOURCE_DIR), ec);
    if (!source.empty()) {
        auto rel = exe_dir.lexically_relative(source);
        // With source "/src", an exe in "/src/build" gives "build" and counts as inside; one in
        // "/opt" gives "../opt" and does not. An empty result means that no relative path exists.
        if (!rel.empty() && *rel.begin() != "..") return source;
    }
#endif
    return exe_dir;
}

namespace {
std::mutex g_paths_mutex;
std::shared_ptr<const RuntimePaths> g_paths;
}  // namespace

// Replaces the object that runtime_paths hands out references to, so it belongs before the first
// call of runtime_paths.
void init_runtime_paths(const RuntimePaths& paths) {
    std::lock_guard lock(g_paths_mutex);
    g_paths = std::make_shared<const RuntimePaths>(paths);
}

// The first call without init_runtime_paths builds the paths from the executable's place and the
// environment, and keeps them. The reference points into the object owned by g_paths; the lock
// covers only fetching it.
const RuntimePaths& runtime_paths() {
    std::lock_guard lock(g_paths_mutex);
    if (!g_paths) {
#ifdef _WIN32
        constexpr bool windows = true;
#else
        constexpr bool windows = false;
#endif
        g_paths = std::make_shared<const RuntimePaths>(
            make_runtime_paths(detect_project_dir(nullptr), default_local_root(), windows));
    }
    return *g_paths;
}

namespace {

// An existing target wins and the source then stays where it is, so repeated runs do not overwrite
// newer files. Failures are not reported to the caller.
void move_if_free(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(source, ec) || fs::exists(target, ec)) return;
    fs::create_directories(target.parent_path(), ec);
    fs::rename(source, target, ec);
    if (ec) {
        // Across file systems rename fails: copy, then remove the source.
        std::error_code copy_ec;
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copy_ec);
        // The source goes only after a copy without error; otherwise it remains as the full
        // original.
        if (!copy_ec) fs::remove_all(source, copy_ec);
    }
}

void merge_top_level(const fs::path& old_dir, const fs::path& new_dir) {
    std::error_code ec;
    if (!fs::is_directory(old_dir, ec)) return;
    if (fs::equivalent(old_dir, new_dir, ec)) return;
    // The names are collected first because moving entries out of a folder while iterating over it
    // leaves open which ones the iterator still returns.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(old_dir, ec)) entries.push_back(entry.path());
    // Only top-level names are compared: a subfolder present on both sides is not merged and stays
    // in the old folder.
    for (const auto& entry : entries) move_if_free(entry, new_dir / entry.filename());
}

// Unlike merge_top_level this leaves the old folder as it was. A name that already exists in the
// new folder is skipped, a subfolder with all its contents.
void copy_top_level(const fs::path& old_dir, const fs::path& new_dir) {
    std::error_code ec;
    if (!fs::is_directory(old_dir, ec)) return;
    for (const auto& entry : fs::directory_iterator(old_dir, ec)) {
        fs::path target = new_dir / entry.path().filename();
        std::error_code exists_ec;
        if (fs::exists(target, exists_ec)) continue;
        std::error_code copy_ec;
        if (entry.is_directory(copy_ec)) {
            fs::copy(entry.path(), target, fs::copy_options::recursive, copy_ec);
        } else {
            fs::copy_file(entry.path(), target, copy_ec);
            // The copy gets the source's modification time, which copy_file does not promise to
            // keep.
            if (!copy_ec) fs::last_write_time(target, fs::last_write_time(entry.path(), copy_ec), copy_ec);
        }
    }
}

}  // namespace

void ensure_runtime_storage(const RuntimePaths& p) {
    // Subfolders such as costing_cache_dir are not created here: move_if_free would then find the
    // target taken and leave the old contents behind.
    for (const auto& dir : {p.data_dir, p.settings_dir, p.debug_dir, p.language_dir, p.shared_dir, p.mail_outbox_dir}) {
        std::error_code ec;
        // Asked before creating, since afterwards the folder exists either way. Folders that were
        // already there keep their permissions.
        bool made = !fs::exists(dir, ec);
        fs::create_directories(dir, ec);
        if (ec && !fs::is_directory(dir)) throw AppError("Cannot create folder " + dir.string() + ": " + ec.message());
        // Settings, the store and the mail outbox hold secrets: new folders are the owner's alone.
        if (made) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    const fs::path& legacy_settings = p.legacy_local_settings_dir;
    const fs::path& legacy_data = p.legacy_project_data_dir;
    // The order sets the priority: if report_template.json lies both here and in the legacy
    // settings, this one is moved and the other stays.
    move_if_free(p.project_dir / "report_template.json", p.report_config_path);
    move_if_free(p.project_dir / "ui_state.json", p.ui_state_path);
    move_if_free(legacy_settings / "auth_settings.json", p.auth_settings_path);
    move_if_free(legacy_settings / "server_settings.json", p.server_settings_path);
    move_if_free(legacy_settings / "download_tech_pack_settings.json", p.download_tech_pack_settings_path);
    move_if_free(legacy_settings / "report_template.json", p.report_config_path);
    move_if_free(legacy_settings / "ui_state.json", p.ui_state_path);
    move_if_free(legacy_data / "costing_cache", p.costing_cache_dir);
    move_if_free(legacy_data / "download_tech_pack", p.download_tech_pack_data_dir);
    move_if_free(legacy_data / "moravel.sqlite3", p.db_path);
    move_if_free(legacy_data / "server_settings.json", p.server_settings_path);
    move_if_free(legacy_data / "download_tech_pack_settings.json", p.download_tech_pack_settings_path);
    // Must follow the single moves above. The merge takes whatever is left into data_dir, so
    // server_settings.json would land there instead of in settings_dir if it had not been moved
    // before.
    merge_top_level(legacy_data, p.data_dir);
    merge_top_level(p.legacy_project_debug_dir, p.debug_dir);
    copy_top_level(p.legacy_project_shared_dir, p.shared_dir);
}

namespace {
// `path` at or below `base`, compared by components without touching the disk.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& base) {
    // Normalizing first resolves ".." by text, so "/p/data/../x" is not taken as below "/p/data".
    fs::path a = path.lexically_normal();
    fs::path b = base.lexically_normal();
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi) {
        if (bi->empty()) continue;  // trailing separator
        if (ai == a.end() || *ai != *bi) return std::nullopt;
        ++ai;
    }
    fs::path rest;
    for (; ai != a.end(); ++ai)
        if (!ai->empty()) rest /= *ai;
    // Empty when the path is the base itself, which differs from nullopt for a path outside it.
    return rest;
}
}  // namespace

std::string remap_runtime_path(std::string_view raw_path, const RuntimePaths& p) {
    std::string text = trim(raw_path);
    if (text.empty()) return {};
    fs::path path(text);
    std::error_code ec;
    // A path that still exists is kept, even inside a legacy folder, and only normalized.
    if (fs::exists(path, ec)) return path.lexically_normal().make_preferred().string();
    const std::pair<fs::path, fs::path> pairs[] = {
        {p.legacy_project_data_dir, p.data_dir},
        {p.legacy_project_debug_dir, p.debug_dir},
        {p.legacy_project_shared_dir, p.shared_dir},
    };
    // With "/p/data" moved to "/l/data", "/p/data/a/b.pdf" becomes "/l/data/a/b.pdf". Whether the
    // new path exists is not checked.
    for (const auto& [old_base, new_base] : pairs) {
        if (auto rest = relative_below(path, old_base)) {
            // Joining an empty rest would add a trailing separator to the folder, so the base is
            // returned alone.
            return rest->empty() ? new_base.string() : (new_base / *rest).string();
        }
    }
    return text;
}

std::string remap_runtime_path(std::string_view raw_path) { return remap_runtime_path(raw_path, runtime_paths()); }

}  // namespace moravel
