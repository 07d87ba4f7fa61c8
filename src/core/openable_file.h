#pragma once
// The rule for opening a stored reference as a local file, the same for every
// module's attachments: a regular file of a document, picture or archive
// type, or any regular file inside the system's own folders.
#include <filesystem>
#include <vector>

namespace moravel {

// True when `path` lies inside `folder`, links resolved on both, and is not the folder itself.
bool path_lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

bool is_openable_local_file(const std::filesystem::path& file, const std::vector<std::filesystem::path>& own_folders);

}  // namespace moravel
