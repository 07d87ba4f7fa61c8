#pragma once
// The rules of the administrator's folder explorer without its window: sizes,
// parent paths, where Up goes, and where a downloaded server file lands on
// this computer.
#include "core/record.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::domain {

// "-" for a value that is not a whole number (a fraction is cut) or is
// negative, "0 B" for zero or empty, else one decimal and B, KB, MB, GB or TB.
std::string admin_folder_explorer_format_size(const Json& value);
// The parent of a server path with "/" separators ("" for none, "/" at the top).
std::string admin_folder_explorer_parent_path(const std::string& path);
// The folder Up loads from `current`, never above `root` ("" when none is known).
std::string admin_folder_explorer_up_target(const std::string& current, const std::string& root);

// A name this system can hold for a server file: reserved names, ":" and the
// other characters a file name cannot hold, and trailing dots or blanks are
// replaced. `changed` tells whether the name had to change.
std::string safe_local_file_name(const std::string& name, bool* changed = nullptr);
// The place below `local_root` of the file at `file_path` of a tree download
// of `remote_folder`, each part made safe; none for a place that would leave
// the folder. `renamed` collects nothing; it is set when a part had to change.
std::optional<std::filesystem::path> tree_download_place(const std::string& remote_folder, const std::string& file_path,
                                                         const std::string& file_name,
                                                         const std::filesystem::path& local_root, bool* renamed = nullptr);

// A folder download or delete that asks a second time: over 10,000 files or 5 GB.
bool folder_needs_second_confirmation(const Json& summary);

// What a tree download wrote.
struct FolderTreeDownload {
    std::filesystem::path local_folder;  // the chosen folder joined with the server folder's name
    int files = 0;                       // files written
    std::vector<std::string> renamed;    // server paths saved under a safe name
    std::int64_t not_listed = 0;         // entries past the listing bound, not fetched
};
// Walks `remote_folder` breadth first: `list(path)` gives a folder listing,
// `fetch(remote_path, local_file)` writes one file, `step(count)` follows each
// file. Places that would leave the local folder are skipped; a failure (or
// a cancel thrown by `fetch`) stops the walk and keeps what was written.
FolderTreeDownload download_admin_folder_tree(const std::string& remote_folder,
                                              const std::filesystem::path& destination_root,
                                              const std::function<Json(const std::string& path)>& list,
                                              const std::function<void(const std::string& remote_path,
                                                                       const std::filesystem::path& local_file)>& fetch,
                                              const std::function<void(int count)>& step = {});

// The files below a local folder, at any depth, with the path each takes on
// the server: the folder's name and the file's path inside it, joined with
// "/". Links are not followed; empty folders give nothing.
std::vector<std::pair<std::filesystem::path, std::string>> folder_upload_plan(const std::filesystem::path& local_folder);

}  // namespace moravel::domain
