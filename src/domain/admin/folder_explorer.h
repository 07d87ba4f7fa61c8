#pragma once
// The rules of the administrator's folder explorer without its window: sizes,
// parent paths, where Up goes, and where a downloaded server file lands on
// this computer.
#include "core/record.h"

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace moravel::domain
